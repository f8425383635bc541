// What the integrated chips of the RS690 and RS780 classes read of their
// memory paths to the display: the BIOS's integrated system information.
#pragma once

struct vazodu_device;

// 1: the RS690 and RS780 classes may reach VRAM through their K8 window (off
// by default).
extern int vazodu_fastfb;

// Fills the IGP memory information of the device's power state from the
// BIOS's integrated system information (safe defaults without a usable one).
void rs690_get_integrated_system_info(vazodu_device* rdev);
