// Data tables of an ATOM image from descriptions, at the revisions the
// driver's readers accept: firmware info, the firmware's VRAM usage, voltage
// objects, ASIC profiling and VRAM info. A field a revision does not carry
// is left out; anything else a test needs it writes into the returned bytes.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sim/bios/atom_builder.h"

namespace sim::bios {

// Clocks in 10 kHz units unless noted.
struct firmware_info {
    uint32_t engine_clock = 0;
    uint32_t memory_clock = 0;
    uint32_t vco_freq = 0;
    uint32_t max_engine_pll_out = 0;
    uint32_t max_memory_pll_out = 0;
    uint32_t max_pixel_pll_out = 0;
    uint32_t dispclk = 0;
    uint16_t boot_vddc = 0;               // mV
    uint16_t lcd_min_pixel_pll_mhz = 0;   // content revision 4 and later
    uint16_t lcd_max_pixel_pll_mhz = 0;
    uint32_t min_pixel_pll_out = 0;       // u32 from content revision 2, u16 before
    uint16_t min_engine_pll_in = 0, max_engine_pll_in = 0, min_engine_pll_out = 0;
    uint16_t min_memory_pll_in = 0, max_memory_pll_in = 0, min_memory_pll_out = 0;
    uint16_t max_pixel_clock = 0;
    uint16_t min_pixel_pll_in = 0, max_pixel_pll_in = 0;
    uint16_t capability = 0;
    uint16_t reference_clock = 0;
    uint16_t memory_reference_clock = 0;
    uint16_t dp_ext_clock = 0;
    uint16_t boot_vddci = 0;              // format 2, content revision 2 and later
    uint16_t boot_mvdd = 0;
};
table_bytes firmware_info_table(uint8_t frev, uint8_t crev, const firmware_info& f);

// The VRAM the firmware keeps for itself (the interpreter's scratch buffer).
table_bytes vram_usage_table(uint16_t kib);

// One voltage rail. Format 1/2 content 1 use base, step, entries and flags;
// format 1/2 content 2 and format 3 use the levels (a GPIO code or pattern
// and a voltage each).
struct voltage_object {
    uint8_t type = 1;                     // 1 VDDC, 2 MVDDC, 4 VDDCI
    uint8_t mode = 0;                     // format 3: 7 is SVI2
    uint8_t control_id = 0;               // format 1/2: 0x80 = GPIO
    uint16_t base = 0, step = 0;
    uint8_t entries = 0;
    uint8_t flags = 0;
    std::vector<std::pair<uint32_t, uint16_t>> levels;
    uint32_t gpio_mask = 0;
    uint8_t phase_delay = 0;
    uint8_t svd = 0, svc = 0;
};
table_bytes voltage_object_table(uint8_t frev, uint8_t crev, const std::vector<voltage_object>& objects);

// Leakage bins and the voltages per bin and virtual id (format 2 content 1).
struct asic_profiling {
    std::vector<uint16_t> bins;
    std::vector<uint16_t> vddc_ids, vddc_levels;     // levels [bin x ids + id]
    std::vector<uint16_t> vddci_ids, vddci_levels;
};
table_bytes asic_profiling_table(const asic_profiling& p);

// One memory module of the VRAM info.
struct vram_module {
    uint8_t vendor = 0;                   // low 4 bits
    uint8_t type = 0;                     // high 4 bits
    std::vector<uint32_t> mclk_ranges;    // content 4: one timing entry each
    bool gddr5 = false;                   // 36-byte timing entries instead of 24
    uint16_t size = 0;                    // 0: what the layout needs
};
// The memory-clock patch block of format 2: register descriptions (index,
// flags) and data blocks (module, clock bound, values of the registers whose
// flags take a value from the block).
struct mc_reg_patch {
    std::vector<std::pair<uint16_t, uint8_t>> regs;
    struct block {
        uint8_t module;
        uint32_t bound;
        std::vector<uint32_t> values;
    };
    std::vector<block> blocks;
};
table_bytes vram_info_table(uint8_t frev, uint8_t crev, const std::vector<vram_module>& modules,
                            const mc_reg_patch& patch = {});

}  // namespace sim::bios
