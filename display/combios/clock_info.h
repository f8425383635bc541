// The legacy BIOS's PLL table: reference clocks, PLL limits and the default
// engine and memory clocks, copied into the device's clock record.
#pragma once

struct vazodu_device;

// False, with nothing written, when the BIOS has no PLL table.
bool vazodu_combios_get_clock_info(vazodu_device* rdev);
