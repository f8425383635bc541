// The ATOM power table (data table 15) from a description of power states,
// at any of its revisions: the legacy mode list (1 to 3) or the state arrays
// (4 and 5 with fixed-size state entries, 6 with counted arrays). Clock
// entries follow the layout of the family that reads them. A fault on
// request writes the table the way a broken BIOS would.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/bios/atom_builder.h"

namespace sim::bios {

// One legacy mode (clocks in 10 kHz units).
struct powerplay_mode {
    uint32_t misc = 0, misc2 = 0;
    uint32_t sclk = 0, mclk = 0;
    uint8_t voltage_drop_index = 0;
    uint8_t pcie_lanes = 16;
    uint8_t vddci_index = 0;      // revision 3
};

// One clock level of a state (clocks in 10 kHz units, voltages in mV).
struct powerplay_clock {
    uint32_t sclk = 0, mclk = 0;
    uint16_t vddc = 0, vddci = 0;
    uint32_t flags = 0;               // the rv6xx, rs780 and rv7xx layouts
    uint32_t sclk_high = 0;           // rs780: the range is sclk .. sclk_high
    uint16_t voltage_selector = 0;    // rs780
    // The SUMO and TRINITY levels: the 2-bit voltage index (byte 3) and
    // the level's TDP limit (16-bit at 4).
    uint8_t voltage_index = 0;
    uint16_t tdp_limit = 0;
    uint8_t pcie_gen = 0;             // the si and ci layouts
    uint16_t pcie_lanes = 0;          // the ci layout
};
// One state of the state arrays: its non-clock info and its levels.
struct powerplay_state {
    uint16_t classification = 0;
    uint32_t caps = 0;
    std::vector<powerplay_clock> clocks;
    uint16_t classification2 = 0;
    uint32_t vclk = 0, dclk = 0;
};

// Whose clock-info entries the state arrays hold. `generic` follows the
// family (see `powerplay::family`); the others are the layouts of the
// families that run DPM on the power controller (rv6xx), the IGP
// controller (rs780) and the SMC (rv7xx, and si: 16 bytes with the level's
// PCIe generation at 10 and its flags at 12; ci: 9 bytes, the clocks, then
// the PCIe generation at 6 and lane count at 7, no voltages).
enum class powerplay_layout : uint8_t { generic, rv6xx, rs780, rv7xx, si, ci };

// The sub-tables the header reaches at its larger sizes (46: fan and the
// extended header; 66: dependencies, DC limits, phase shedding; 88: TDP
// figures and CAC leakage). Clocks in 10 kHz, voltages in mV.
struct powerplay_dependency {
    uint32_t clk = 0;
    uint16_t v = 0;
};
struct powerplay_fan {
    uint8_t revision = 3, hysteresis = 0;
    uint16_t t_min = 0, t_med = 0, t_high = 0;
    uint16_t pwm_min = 0, pwm_med = 0, pwm_high = 0;
    uint16_t t_max = 0;                 // revision 2 on
    uint8_t control_mode = 0;           // revision 3 on
    uint16_t pwm_max = 0, sensitivity = 0;
};
struct powerplay_dc_limits {
    uint32_t sclk = 0, mclk = 0;
    uint16_t vddc = 0, vddci = 0;
};
struct powerplay_phase_shed {
    uint16_t voltage = 0;
    uint32_t sclk = 0, mclk = 0;
};
// With the EVV platform capability the record holds three VDDC values
// (vddc, vddc2, vddc3); otherwise vddc and leakage.
struct powerplay_leakage {
    uint16_t vddc = 0;
    uint32_t leakage = 0;
    uint16_t vddc2 = 0, vddc3 = 0;
};
struct powerplay_video_clock {
    uint32_t a = 0, b = 0;              // UVD: vclk, dclk; VCE: evclk, ecclk
};
struct powerplay_video_limit {
    uint16_t voltage = 0;
    uint8_t clock_index = 0;
};
struct powerplay_vce_state {
    uint8_t clock_index = 0, sclk_index = 0, mclk_pstate = 0;
};
struct powerplay_ppm {
    uint8_t design = 0;
    uint16_t cpu_cores = 0;
    uint32_t values[8] = {};
};
struct powerplay_powertune {
    uint8_t revision = 1;
    uint16_t values[8] = {};            // the eighth from revision 1 on
};
struct powerplay_extended {
    std::vector<powerplay_video_clock> vce_clocks;
    std::vector<powerplay_video_limit> vce_limits;
    std::vector<powerplay_vce_state> vce_states;
    bool vce = false, uvd = false;
    std::vector<powerplay_video_clock> uvd_clocks;
    std::vector<powerplay_video_limit> uvd_limits;
    std::vector<powerplay_dependency> samu, acp;   // written when not empty or flagged
    bool samu_table = false, acp_table = false;
    std::vector<powerplay_ppm> ppm;                // at most one
    std::vector<powerplay_powertune> powertune;    // at most one
    // Bytes of the extended header (2 .. 22): shorter headers hide the later
    // sub-tables.
    uint16_t size = 22;
};

enum class powerplay_fault : uint8_t {
    none,
    clock_index_past_array,    // the last state names a clock entry past the array
    arrays_outside_table,      // the array offsets point past the table's end
    zero_entry_size,           // revisions 4 and 5: state entries of 0 bytes
    state_count_overstated,    // more states than the array holds
    truncated,                 // the table ends in the middle of the states
    sub_table_outside,         // the first sub-table's offset points past the table
    sub_table_count_overstated,   // the first sub-table counts more records than the table holds
    non_clock_index_past_array,   // the last state names a non-clock entry past the array
    no_boot_state,             // no state is classified boot
    zero_clocks,               // the first state's levels run at engine and memory clock 0
    levels_over_16,            // the performance state has 17 levels
    state_without_levels,      // the performance state lists no clock index
    clock_entry_short,         // revision 6: clock entries of 8 bytes (no VDDCI, PCIe generation or flags)
    non_clock_entry_short,     // revision 6: the non-clock entry size says 12 (no UVD clocks)
};

struct powerplay {
    uint8_t frev = 6;
    // Whose clock layout the entries use: IGPs carry the engine clock only,
    // families 57 and later no voltages, families 39 to 56 a VDDCI.
    uint32_t family = 0;
    bool igp = false;
    uint8_t thermal_type = 0, thermal_i2c_id = 0, thermal_i2c_addr = 0;
    uint8_t fan = 0, fan_min_rpm = 0, fan_max_rpm = 0;
    std::vector<powerplay_mode> modes;      // revisions 1 to 3
    std::vector<powerplay_state> states;    // revisions 4 to 6
    powerplay_fault fault = powerplay_fault::none;
    powerplay_layout layout = powerplay_layout::generic;
    // The header's size field: 0 writes the short header (no sub-tables);
    // 46, 66 and 88 the steps at which more fields exist. Any other value is
    // written as given, with the fields it covers.
    uint16_t table_size = 0;
    uint16_t backbias_time = 0, voltage_time = 0;   // us
    uint32_t platform_caps = 0;
    std::vector<powerplay_fan> fan_table;           // at most one
    std::vector<powerplay_dependency> vddc_on_sclk, vddci_on_mclk, vddc_on_mclk, mvdd_on_mclk;
    std::vector<powerplay_dc_limits> dc_limits;     // at most one
    std::vector<powerplay_phase_shed> phase_shedding;
    uint32_t tdp_limit = 0, near_tdp_limit = 0, sq_ramping_threshold = 0, cac_leakage = 0;
    uint16_t tdp_od_limit = 0, load_line_slope = 0;
    std::vector<powerplay_leakage> leakage;
    std::vector<powerplay_extended> extended;       // at most one
};

// The size of a clock-info entry in each layout.
uint8_t powerplay_clock_entry_size(const powerplay& p);

table_bytes powerplay_table(const powerplay& p);

}  // namespace sim::bios
