/*
 * Serialises clock, voltage and memory descriptions into byte tables, choosing field offsets by
 * format and content revision. The fixed part of a table is written at constant offsets, while
 * variable parts start at the table's current end, which is read before they are written. Sizes,
 * counts and offsets stored in the bytes are derived from the vectors passed in. The functions do
 * not call each other or share state.
 */
#include "sim/bios/atom_tables.h"

#include <algorithm>

namespace sim::bios {

namespace {

constexpr size_t FIRMWARE_INFO_SIZE = 96;
constexpr size_t VRAM_MODULES = 20;
constexpr size_t MODULE_HEADER = 32;   // module bytes before the timing entries
constexpr uint8_t REG_PLACEHOLDER = 0x80;

}  // namespace

table_bytes firmware_info_table(uint8_t frev, uint8_t crev, const firmware_info& f)
{
    table_bytes t(frev, crev, FIRMWARE_INFO_SIZE);
    t.u32(8, f.engine_clock).u32(12, f.memory_clock).u32(20, f.vco_freq);
    t.u32(24, f.max_engine_pll_out).u32(28, f.max_memory_pll_out).u32(32, f.max_pixel_pll_out);
    t.u32(40, f.dispclk).u16(46, f.boot_vddc);
    if (crev >= 4)
        t.u16(48, f.lcd_min_pixel_pll_mhz).u16(50, f.lcd_max_pixel_pll_mhz);
    // Content revision 2 and later leave offset 78 free by storing this clock at 56, which lets
    // format 2 put boot_vddci there further down. The 16-bit form holds values up to 65535, so
    // 60000 fits.
    if (crev >= 2)
        t.u32(56, f.min_pixel_pll_out);
    else
        t.u16(78, static_cast<uint16_t>(f.min_pixel_pll_out));
    t.u16(60, f.min_engine_pll_in).u16(62, f.max_engine_pll_in).u16(64, f.min_engine_pll_out);
    t.u16(66, f.min_memory_pll_in).u16(68, f.max_memory_pll_in).u16(70, f.min_memory_pll_out);
    t.u16(72, f.max_pixel_clock).u16(74, f.min_pixel_pll_in).u16(76, f.max_pixel_pll_in);
    t.u16(80, f.capability).u16(82, f.reference_clock).u16(84, f.memory_reference_clock).u16(86, f.dp_ext_clock);
    if (frev == 2 && crev >= 2)
        t.u16(78, f.boot_vddci).u16(92, f.boot_mvdd);
    return t;
}

table_bytes vram_usage_table(uint16_t kib)
{
    return table_bytes(1, 1, 12).u16(8, kib);
}

table_bytes voltage_object_table(uint8_t frev, uint8_t crev, const std::vector<voltage_object>& objects)
{
    table_bytes t(frev, crev);
    for (const voltage_object& o : objects) {
        const size_t at = t.size();
        // Format 3 has to be tested before the content revision: a 3.1 table would otherwise take
        // the content 1 layout below.
        if (frev == 3) {
            const bool svi2 = o.mode == 7;
            // A rail with four levels takes 12 + 6 * 4 = 36 bytes; an SVI2 object stays at 12 and
            // its levels are ignored.
            const size_t size = svi2 ? 12 : 12 + 6 * o.levels.size();
            t.reserve(at + size).u8(at, o.type).u8(at + 1, o.mode).u16(at + 2, static_cast<uint16_t>(size));
            if (svi2) {
                t.u8(at + 6, o.svd).u8(at + 7, o.svc);
                continue;
            }
            t.u8(at + 5, static_cast<uint8_t>(o.levels.size())).u8(at + 6, o.phase_delay).u32(at + 8, o.gpio_mask);
            for (size_t i = 0; i < o.levels.size(); ++i)
                t.u32(at + 12 + 6 * i, o.levels[i].first).u16(at + 16 + 6 * i, o.levels[i].second);
        } else if (crev == 1) {
            t.reserve(at + 26 + o.entries).u8(at, o.type).u8(at + 2, o.control_id);
            t.u16(at + 18, o.base).u16(at + 20, o.step).u8(at + 22, o.entries).u8(at + 23, o.flags);
        } else {
            t.reserve(at + 22 + 4 * o.levels.size()).u8(at, o.type).u8(at + 2, o.control_id);
            t.u8(at + 18, static_cast<uint8_t>(o.levels.size()));
            for (size_t i = 0; i < o.levels.size(); ++i)
                t.u16(at + 22 + 4 * i, static_cast<uint16_t>(o.levels[i].first))
                    .u16(at + 24 + 4 * i, o.levels[i].second);
        }
    }
    return t;
}

table_bytes asic_profiling_table(const asic_profiling& p)
{
    table_bytes t(2, 1, 17);
    // Appends the values and returns the offset where they start. Two bins and three VDDC ids put
    // the bins at 17, the ids at 21 and the six levels at 27. The levels have no count of their
    // own; their number has to equal bins times ids.
    auto array = [&](const std::vector<uint16_t>& values) {
        const size_t at = t.size();
        for (uint16_t v : values)
            t.add16(v);
        return static_cast<uint16_t>(at);
    };
    t.u8(4, static_cast<uint8_t>(p.bins.size())).u16(5, array(p.bins));
    t.u8(7, static_cast<uint8_t>(p.vddc_ids.size())).u16(8, array(p.vddc_ids)).u16(10, array(p.vddc_levels));
    t.u8(12, static_cast<uint8_t>(p.vddci_ids.size())).u16(13, array(p.vddci_ids)).u16(15, array(p.vddci_levels));
    return t;
}

table_bytes vram_info_table(uint8_t frev, uint8_t crev, const std::vector<vram_module>& modules,
                            const mc_reg_patch& patch)
{
    table_bytes t(frev, crev, VRAM_MODULES);
    t.u8(frev == 2 ? 16 : 19, static_cast<uint8_t>(modules.size()));
    const bool old_layout = frev == 1 && crev == 3;
    for (const vram_module& m : modules) {
        const size_t at = t.size();
        const size_t entry = m.gddr5 ? 36 : 24;
        // A given size replaces the computed one in the size field; three GDDR5 ranges compute to
        // 32 + 36 * 3 = 140.
        const size_t size = m.size ? m.size : MODULE_HEADER + entry * m.mclk_ranges.size();
        // At least the module header is reserved even when a smaller size is given, so the vendor
        // and type bytes stay inside this module and the next one starts behind them.
        t.reserve(at + std::max(size, MODULE_HEADER)).u16(at + 4, static_cast<uint16_t>(size));
        if (old_layout)
            t.u8(at + 25, m.vendor & 0x0F).u8(at + 24, m.type & 0xF0);
        else
            t.u8(at + 28, m.vendor & 0x0F).u8(at + 11, m.type & 0xF0);
        for (size_t i = 0; i < m.mclk_ranges.size(); ++i)
            t.u32(at + MODULE_HEADER + entry * i, m.mclk_ranges[i]);
    }
    if (frev == 2) {
        const size_t at = t.size();
        // Blocks share one stride, sized for the longest value list, because a single block size
        // is stored for all of them.
        size_t values = 0;
        for (const auto& b : patch.blocks)
            values = std::max(values, b.values.size());
        // The extra entry is the closing placeholder. Three registers and two blocks of two values
        // give a list size of 12 and a block size of 12, with blocks at `at` + 16 and + 28 and the
        // final zero at + 40.
        const size_t list = 3 * (patch.regs.size() + 1);
        const size_t block = 4 + 4 * values;
        t.u16(6, static_cast<uint16_t>(at)).u16(at, static_cast<uint16_t>(list));
        t.u16(at + 2, static_cast<uint16_t>(block));
        size_t p = at + 4;
        for (const auto& [index, flags] : patch.regs) {
            t.u16(p, index).u8(p + 2, flags);
            p += 3;
        }
        t.u16(p, 0).u8(p + 2, REG_PLACEHOLDER);
        p += 3;
        for (const auto& b : patch.blocks) {
            // The module number fills the top 8 bits and the clock bound the low 24, so higher
            // bits of the bound are dropped.
            t.reserve(p + block).u32(p, uint32_t(b.module) << 24 | (b.bound & 0xFFFFFF));
            for (size_t i = 0; i < b.values.size(); ++i)
                t.u32(p + 4 + 4 * i, b.values[i]);
            p += block;
        }
        // A zero header word ends the blocks, so a block with module 0 and bound 0 would look the
        // same as the end. It is written for an empty patch too.
        t.u32(p, 0);
    }
    return t;
}

}  // namespace sim::bios
