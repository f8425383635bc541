// The device core's start-up: finds the GPU and brings it up.
#pragma once

// 0 when a device came up, else a negative error.
int vazodu_driver_init();
// The start-up's report of the current engine and memory clocks, through the
// family's dispatch table (a clock the family cannot read is left out).
void vazodu_print_current_clocks();
