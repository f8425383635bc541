// The integrated system information table (data table 30) of the RS780-class
// boards, at content revision 1 or 2, from the figures the IGP's power
// management reads: the PWM that drives the northbridge voltage (high times
// in PWM cycles) and the memory clock the firmware left running. Revision 7
// is the ARUBA-class chips' table: boot clocks, the dentist VCO, the thermal
// limits and the north-bridge figures their power code reads; revision 6
// the SUMO-class chips': boot and display clocks, thermal limits, engine
// clocks with their voltages, boost and TDP figures. Revision 8 is the Sea
// Islands integrated chips': revision 7's clocks and thermal limits, with the
// north-bridge voltage index and DPM flag moved and the DFS bypass flag.
#pragma once

#include <array>
#include <cstdint>

#include "sim/bios/atom_builder.h"

namespace sim::bios {

struct igp_info {
    uint8_t crev = 2;
    uint16_t cycles_in_period = 0;
    uint16_t max_voltage = 0, min_voltage = 0, boot_voltage = 0;
    uint16_t intermediate_low = 0, intermediate_high = 0;   // revision 1
    uint32_t system_config = 0;                             // revision 2
    uint32_t bootup_uma_clock = 0;   // 10 kHz (revision 1 keeps it in MHz)
    uint32_t sideport_clock = 0;     // 10 kHz
    uint32_t ht_link_clock = 0;      // 10 kHz (revision 1 keeps it in MHz)
    uint16_t ht_link_width = 0;
    // Revision 7 (clocks in 10 kHz).
    uint32_t boot_sclk = 0, dentist_vco = 0, min_sclk = 0;
    uint8_t htc_limit = 0, htc_hysteresis = 0;
    uint16_t boot_nb_voltage_index = 0;
    uint8_t uma_channels = 0;
    // Revisions 6 and 7: the five available engine clocks (10 kHz) with their
    // 2-bit voltage index and 7-bit VID, from 212.
    struct sclk_entry {
        uint32_t sclk = 0;
        uint16_t voltage_index = 0, vid = 0;
    };
    std::array<sclk_entry, 5> sclks{};
    // Revision 6: display clocks (from 20, 8 bytes apart), the boost and
    // TDP figures of the SMU services.
    std::array<uint32_t, 4> display_clocks{};
    uint32_t boost_margin = 0, throttle_margin = 0, boost_sclk = 0;
    uint16_t sclk_tdp_limit_pg = 0, sclk_tdp_limit_boost = 0, nb_tdp_limit = 0;
    uint8_t boost_vid = 0, enable_boost = 0;
    // Revision 7: the north bridge's P-states (memory clocks, N clocks and
    // the voltage indices at 80, 82, 340, 342), whether it may switch them,
    // and the UVD clock dividers' ids (vclk, dclk) of four entries.
    std::array<uint32_t, 4> nbp_memory_clocks{}, nbp_n_clocks{};
    std::array<uint16_t, 4> nbp_voltage_indices{};
    uint8_t nb_dpm_allowed = 0;
    std::array<std::array<uint8_t, 2>, 4> uvd_divider_ids{};
    // Revision 8: whether the engine clock may bypass its divider at the
    // clocks the DFS runs directly (a GPU capability bit).
    bool dfs_bypass = false;
    // Bytes shorter than the revision's layout, for the readers' bound.
    uint32_t truncate_to = 0;
};

table_bytes igp_info_table(const igp_info& i);

}  // namespace sim::bios
