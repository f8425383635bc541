// The device core's start-up: finds the GPU and brings it up.
#pragma once

// 0 when a device came up, else a negative error.
int vazodu_driver_init();
