// The RS690 class of integrated chips: what their memory paths to the
// display are, which the RS780 class reads alike.
#pragma once

struct vazodu_device;

// Fills the IGP memory information of the device's power state from the
// BIOS's integrated system information (safe defaults without a usable one).
void rs690_get_integrated_system_info(vazodu_device* rdev);
