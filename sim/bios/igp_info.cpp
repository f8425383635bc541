/*
 * Serialises an igp_info description into the bytes of the integrated-graphics info table, laid
 * out by its content revision. igp_info_table picks one layout from crev, reserves that layout's
 * size, then writes each field at a fixed byte offset. Revisions 6, 7 and 8 share available_sclks
 * for the engine clock list, and revision 8 reuses many revision 7 offsets, so changing a V7
 * constant can move revision 8 fields too. An optional cut at the end shortens the finished table.
 */
#include "sim/bios/igp_info.h"

#include "display/atom/igp_info_layout.h"

namespace sim::bios {

using namespace igp_info;

// Revision 7's fields, from the table's start.
constexpr uint32_t V7_BOOT_SCLK = 4, V7_DENTIST_VCO = 8, V7_BOOT_UMA_CLOCK = 12, V7_HTC_LIMIT = 66,
                   V7_HTC_HYSTERESIS = 67, V7_MIN_SCLK = 68, V7_BOOT_NB_VOLTAGE_INDEX = 84, V7_UMA_CHANNELS = 91;
// Up to the UVD divider ids, the last bytes its readers take.
constexpr uint32_t V7_SIZE = 372;
// The four indices are not contiguous: the last two fill bytes 340 to 343, between the memory
// clocks (324 to 339) and the N clocks (from 344), so they need a lookup instead of a stride.
constexpr uint32_t V7_NBP_VOLTAGE_INDEX[4] = {80, 82, 340, 342};
constexpr uint32_t V7_NBP_MEMORY_CLOCKS = 324, V7_NBP_N_CLOCKS = 344, V7_NB_DPM_ALLOWED = 360,
                   V7_UVD_DIVIDER_IDS = 364;
// Revision 8: revision 7's clocks, thermal limits, engine clocks and north-
// bridge P-state clocks where they were; the flags in the GPU capability
// and system configuration words, the boot north-bridge voltage index last.
constexpr uint32_t V8_GPU_CAP_INFO = 56, V8_SYSTEM_CONFIG = 72, V8_BOOT_NB_VOLTAGE_INDEX = 368, V8_SIZE = 372;
// Both masks fit in the low byte of their word, so a single byte write at the word's offset sets
// them.
constexpr uint8_t V8_CAP_DFS_BYPASS = 0x10, V8_CONFIG_NB_DPM = 0x8;
// Revision 6 (SUMO), from the table's start.
constexpr uint32_t V6_BOOT_SCLK = 4, V6_BOOT_UMA_CLOCK = 12, V6_DISPLAY_CLOCKS = 20, V6_HTC_LIMIT = 66,
                   V6_HTC_HYSTERESIS = 67, V6_MIN_SCLK = 68, V6_BOOT_NB_VOLTAGE_INDEX = 84, V6_BOOST_MARGIN = 288,
                   V6_THROTTLE_MARGIN = 292, V6_SCLK_TDP_PG = 296, V6_SCLK_TDP_BOOST = 298, V6_BOOST_SCLK = 300,
                   V6_BOOST_VID = 304, V6_ENABLE_BOOST = 305, V6_NB_TDP = 306, V6_SIZE = 308;
// The five available engine clocks of revisions 6 and 7.
constexpr uint32_t AVAILABLE_SCLKS = 212, SCLK_ENTRY_BYTES = 8;

// Writes one 8-byte entry per element: the clock in four bytes, then the voltage index and the vid
// in two each. The count comes from the container and is not checked here; five entries occupy
// bytes 212 to 251.
void available_sclks(table_bytes& t, const igp_info& i)
{
    for (uint32_t k = 0; k < i.sclks.size(); ++k) {
        // Entry 2 starts at 212 + 8 * 2 = 228, with its voltage index at 232 and its vid at 234.
        const uint32_t at = AVAILABLE_SCLKS + SCLK_ENTRY_BYTES * k;
        t.u32(at, i.sclks[k].sclk).u16(at + 4, i.sclks[k].voltage_index).u16(at + 6, i.sclks[k].vid);
    }
}

// Returns the table by value. A crev other than 1, 6, 7 or 8 takes the revision 2 layout, though
// the header still gets the crev passed in.
table_bytes igp_info_table(const igp_info& i)
{
    table_bytes t(1, i.crev, 4);
    if (i.crev == 1) {
        t.reserve(V1_SIZE);
        // Revision 1 splits 16-bit values into separate low and high bytes: 0x1234 is stored as
        // 0x34 here and 0x12 in the HI field.
        t.u8(V1_CYCLES_IN_PERIOD.offset, uint8_t(i.cycles_in_period));
        t.u8(V1_CYCLES_IN_PERIOD_HI.offset, uint8_t(i.cycles_in_period >> 8));
        t.u8(V1_MAX_VOLTAGE.offset, uint8_t(i.max_voltage));
        t.u8(V1_MAX_VOLTAGE_HI.offset, uint8_t(i.max_voltage >> 8));
        t.u8(V1_MIN_VOLTAGE.offset, uint8_t(i.min_voltage));
        t.u8(V1_MIN_VOLTAGE_HI.offset, uint8_t(i.min_voltage >> 8));
        t.u8(V1_BOOT_VOLTAGE.offset, uint8_t(i.boot_voltage));
        t.u16(V1_INTERMEDIATE_LOW.offset, i.intermediate_low);
        t.u16(V1_INTERMEDIATE_HIGH.offset, i.intermediate_high);
        // Stored in units of V1_UMA_CLOCK_SCALE; the integer division drops any remainder, so only
        // multiples of the scale read back exactly.
        t.u16(V1_BOOTUP_UMA_CLOCK.offset, uint16_t(i.bootup_uma_clock / V1_UMA_CLOCK_SCALE));
        t.u32(V1_SIDEPORT_CLOCK.offset, i.sideport_clock);
        t.u16(V1_HT_LINK_CLOCK.offset, uint16_t(i.ht_link_clock / V1_UMA_CLOCK_SCALE));
        t.u8(V1_HT_LINK_WIDTH.offset, uint8_t(i.ht_link_width));
    } else if (i.crev == 7) {
        t.reserve(V7_SIZE);
        t.u32(V7_BOOT_SCLK, i.boot_sclk).u32(V7_DENTIST_VCO, i.dentist_vco).u32(V7_BOOT_UMA_CLOCK, i.bootup_uma_clock);
        t.u8(V7_HTC_LIMIT, i.htc_limit).u8(V7_HTC_HYSTERESIS, i.htc_hysteresis).u32(V7_MIN_SCLK, i.min_sclk);
        t.u16(V7_BOOT_NB_VOLTAGE_INDEX, i.boot_nb_voltage_index).u8(V7_UMA_CHANNELS, i.uma_channels);
        available_sclks(t, i);
        for (uint32_t k = 0; k < 4; ++k) {
            t.u16(V7_NBP_VOLTAGE_INDEX[k], i.nbp_voltage_indices[k]);
            t.u32(V7_NBP_MEMORY_CLOCKS + 4 * k, i.nbp_memory_clocks[k]).u32(V7_NBP_N_CLOCKS + 4 * k, i.nbp_n_clocks[k]);
            // Each P-state has two adjacent id bytes; state 3 uses 370 and 371, which ends exactly
            // at V7_SIZE.
            t.u8(V7_UVD_DIVIDER_IDS + 2 * k, i.uvd_divider_ids[k][0]).u8(V7_UVD_DIVIDER_IDS + 2 * k + 1, i.uvd_divider_ids[k][1]);
        }
        t.u8(V7_NB_DPM_ALLOWED, i.nb_dpm_allowed);
    } else if (i.crev == 8) {
        t.reserve(V8_SIZE);
        t.u32(V7_BOOT_SCLK, i.boot_sclk).u32(V7_DENTIST_VCO, i.dentist_vco).u32(V7_BOOT_UMA_CLOCK, i.bootup_uma_clock);
        t.u8(V8_GPU_CAP_INFO, i.dfs_bypass ? V8_CAP_DFS_BYPASS : 0);
        t.u8(V7_HTC_LIMIT, i.htc_limit).u8(V7_HTC_HYSTERESIS, i.htc_hysteresis);
        // Here the permission becomes one flag, any nonzero value giving 0x8, whereas revision 7
        // stores the value itself in a byte.
        t.u8(V8_SYSTEM_CONFIG, i.nb_dpm_allowed ? V8_CONFIG_NB_DPM : 0);
        available_sclks(t, i);
        for (uint32_t k = 0; k < 4; ++k)
            t.u32(V7_NBP_MEMORY_CLOCKS + 4 * k, i.nbp_memory_clocks[k]).u32(V7_NBP_N_CLOCKS + 4 * k, i.nbp_n_clocks[k]);
        t.u16(V8_BOOT_NB_VOLTAGE_INDEX, i.boot_nb_voltage_index);
    } else if (i.crev == 6) {
        t.reserve(V6_SIZE);
        t.u32(V6_BOOT_SCLK, i.boot_sclk).u32(V6_BOOT_UMA_CLOCK, i.bootup_uma_clock);
        // Clocks sit 8 bytes apart but only the first four bytes of each slot are written: clock 1
        // goes to 28, clock 2 to 36.
        for (uint32_t k = 0; k < i.display_clocks.size(); ++k)
            t.u32(V6_DISPLAY_CLOCKS + 8 * k, i.display_clocks[k]);
        t.u8(V6_HTC_LIMIT, i.htc_limit).u8(V6_HTC_HYSTERESIS, i.htc_hysteresis).u32(V6_MIN_SCLK, i.min_sclk);
        t.u16(V6_BOOT_NB_VOLTAGE_INDEX, i.boot_nb_voltage_index);
        available_sclks(t, i);
        t.u32(V6_BOOST_MARGIN, i.boost_margin).u32(V6_THROTTLE_MARGIN, i.throttle_margin);
        t.u16(V6_SCLK_TDP_PG, i.sclk_tdp_limit_pg).u16(V6_SCLK_TDP_BOOST, i.sclk_tdp_limit_boost);
        t.u32(V6_BOOST_SCLK, i.boost_sclk).u8(V6_BOOST_VID, i.boost_vid).u8(V6_ENABLE_BOOST, i.enable_boost);
        t.u16(V6_NB_TDP, i.nb_tdp_limit);
    } else {
        t.reserve(V2_SIZE);
        t.u32(V2_BOOTUP_UMA_CLOCK.offset, i.bootup_uma_clock);
        t.u32(V2_SYSTEM_CONFIG.offset, i.system_config);
        t.u16(V2_CYCLES_IN_PERIOD.offset, i.cycles_in_period);
        t.u16(V2_MAX_VOLTAGE.offset, i.max_voltage);
        t.u16(V2_MIN_VOLTAGE.offset, i.min_voltage);
        t.u16(V2_BOOT_VOLTAGE.offset, i.boot_voltage);
        t.u32(V2_SIDEPORT_CLOCK.offset, i.sideport_clock);
        t.u32(V2_HT_LINK_FREQUENCY.offset, i.ht_link_clock);
        t.u16(V2_MIN_HT_LINK_WIDTH.offset, i.ht_link_width);
    }
    // Zero means no cut, and a length at or beyond the table's size leaves it whole.
    if (i.truncate_to && i.truncate_to < t.size()) {
        table_bytes cut(1, i.crev, i.truncate_to);
        // Copying from offset 0 brings the header bytes along, so the remaining fields keep their
        // offsets.
        cut.bytes(0, std::vector<uint8_t>(t.data().begin(), t.data().begin() + i.truncate_to));
        return cut;
    }
    return t;
}

}  // namespace sim::bios
