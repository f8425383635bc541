// What the SI and CI MC-register-table tests share: the big-endian decoder
// of what the SMC's SRAM holds, and the test's own VRAM table carrying MC
// register blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/bios/atom_tables.h"

namespace mc_reg_test {

inline uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The MC register blocks of the test's VRAM table: registers (dword
// indices), memory-clock bounds and each bound's values.
struct mc_blocks {
    std::vector<uint16_t> regs;
    std::vector<uint32_t> bounds;
    std::vector<std::vector<uint32_t>> values;   // [bound][register]
};

// A BIOS table of `count` registers, MISC1 or MISC3 (if asked) last, with
// `entries` entries whose values (both halves) all differ from the entry
// before.
inline mc_blocks sized(uint32_t count, uint16_t misc, uint32_t entries = 2)
{
    mc_blocks t;
    for (uint32_t i = 0; i < count; ++i)
        t.regs.push_back(misc && i + 1 == count ? misc : uint16_t(0x0B00 + i));
    for (uint32_t k = 0; k < entries; ++k) {
        t.bounds.push_back(40000 + 10000 * k);
        t.values.push_back(std::vector<uint32_t>(count, 0x00010001 * (k + 1)));
    }
    return t;
}

// A VRAM table of one GDDR5 module whose MC register blocks are `mc`.
inline sim::bios::table_bytes vram_table(const mc_blocks& mc)
{
    sim::bios::vram_module module;
    module.vendor = 1;
    module.type = 0x50;
    module.gddr5 = true;
    module.mclk_ranges = {40000, 80000, 120000};
    sim::bios::mc_reg_patch patch;
    for (uint16_t r : mc.regs)
        patch.regs.push_back({r, 4});
    for (size_t k = 0; k < mc.bounds.size(); ++k)
        patch.blocks.push_back({0, mc.bounds[k], mc.values[k]});
    return sim::bios::vram_info_table(2, 1, {module}, patch);
}

}  // namespace mc_reg_test
