// The power data of the Sea Islands integrated board's BIOS: the integrated
// system information at revision 8 (boot clocks, thermal limits, the five
// available engine clocks with their voltage indices, the north bridge's
// P-state clocks, the DFS bypass and north-bridge DPM flags) and the power
// table whose states are engine-clock levels, with the engine-clock, UVD,
// VCE, SAMU and ACP dependency tables. Voltages in these tables are 8-bit
// voltage indices (6200 - index x 25, in 0.25 mV).
#pragma once

#include <cstdint>

#include "sim/bios/igp_info.h"
#include "sim/bios/powerplay.h"

namespace sim::bios {

struct kv_power_facts {
    uint32_t engine_clock = 0, memory_clock = 0;   // boot, 10 kHz
};

struct kv_power_variant {
    bool clocks_over_arrays = false;   // 9 engine-clock dependency entries (the SMC holds 8 levels)
    bool empty_video_tables = false;   // UVD, VCE, SAMU and ACP tables without records
};

// Revision 8; `crev` 7 writes the same figures in the older layout.
igp_info kv_igp_info(const kv_power_facts& f, uint8_t crev = 8);

// Battery, boot, performance (three levels), UVD, thermal and ACPI states.
powerplay kv_powerplay(const kv_power_facts& f, const kv_power_variant& v = {});

}  // namespace sim::bios
