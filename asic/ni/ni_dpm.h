// Dynamic power management of CAYMAN on its RV770-type SMC: power states of
// up to 16 levels, the chip's power information (which begins with the
// Evergreen record, so the Evergreen and RV7xx routines work on it), the
// BIOS states parsed into them, and the pieces of the SMC's tables that are
// pure arithmetic over the BIOS and the saved clock registers: the engine
// PLL words of a level, the engine-PLL divider table, and the memory
// arbiter's register sets. Clocks are in 10 kHz units, voltages in mV.
#pragma once

#include <cstddef>
#include <cstdint>

#include "asic/evergreen/dpm.h"
#include "asic/evergreen/mc_reg_table.h"
#include "asic/r600/dpm.h"

struct vazodu_device;
struct vazodu_ps;

inline constexpr uint32_t NI_MAX_LEVELS = 16;

// The SMC's state table (big-endian): voltage tables, power-containment
// limits, the one-level initial, ACPI and ULV states, and the driver state
// of up to 16 levels.
namespace ni_smc_image {
inline constexpr uint32_t LEVEL_ARB = 0;
inline constexpr uint32_t LEVEL_MC_SET = 1;
inline constexpr uint32_t LEVEL_DISPLAY_WM = 2;
inline constexpr uint32_t LEVEL_PCIE_GEN2 = 3;
inline constexpr uint32_t LEVEL_STROBE = 6;
inline constexpr uint32_t LEVEL_MC_FLAGS = 7;
inline constexpr uint32_t LEVEL_A_T = 8;
inline constexpr uint32_t LEVEL_B_SP = 12;
inline constexpr uint32_t LEVEL_SCLK = 16;       // seven words, the clock last
inline constexpr uint32_t LEVEL_MCLK = 44;       // three words 0, nine words, the clock last
inline constexpr uint32_t LEVEL_VDDC = 92;       // value (16-bit), index (8-bit), pad
inline constexpr uint32_t LEVEL_MVDD = 96;
inline constexpr uint32_t LEVEL_VDDCI = 100;
inline constexpr uint32_t LEVEL_STD_VDDC = 104;
inline constexpr uint32_t LEVEL_STATE_FLAGS = 114;
inline constexpr uint32_t LEVEL_ARB_REFRESH = 115;
inline constexpr uint32_t LEVEL_SQ_THROTTLE = 116;
inline constexpr uint32_t LEVEL_SQ_THROTTLE_2 = 120;
inline constexpr uint32_t LEVEL_PULSE_SKIP = 132;
inline constexpr uint32_t LEVEL_PC_STEPS = 137;
inline constexpr uint32_t LEVEL_BYTES = 148;

inline constexpr uint32_t SWSTATE_FLAGS = 0;
inline constexpr uint32_t SWSTATE_LEVEL_COUNT = 1;
inline constexpr uint32_t SWSTATE_LEVELS = 4;
inline constexpr uint32_t ONE_LEVEL_STATE_BYTES = SWSTATE_LEVELS + LEVEL_BYTES;
inline constexpr uint32_t DRIVER_STATE_BYTES = SWSTATE_LEVELS + NI_MAX_LEVELS * LEVEL_BYTES;

inline constexpr uint32_t TABLE_VOLTAGE_BYTES = 184;   // as the RV770-type table's first bytes
inline constexpr uint32_t TABLE_LIMITS = 184;          // TDP, near-TDP, safe, boost
inline constexpr uint32_t TABLE_BOOST_LIMIT = TABLE_LIMITS + 12;
inline constexpr uint32_t TABLE_INITIAL = 200;
inline constexpr uint32_t TABLE_ACPI = TABLE_INITIAL + ONE_LEVEL_STATE_BYTES;
inline constexpr uint32_t TABLE_ULV = TABLE_ACPI + ONE_LEVEL_STATE_BYTES;
inline constexpr uint32_t TABLE_DRIVER = TABLE_ULV + ONE_LEVEL_STATE_BYTES;
inline constexpr uint32_t TABLE_BYTES = TABLE_DRIVER + DRIVER_STATE_BYTES;
static_assert(TABLE_ACPI == 352 && TABLE_ULV == 504 && TABLE_DRIVER == 656);
static_assert(DRIVER_STATE_BYTES == 2372 && TABLE_BYTES == 3028);

// The arbiter table: the current set's index, then 12-byte register sets.
inline constexpr uint32_t ARB_CURRENT = 0;
inline constexpr uint32_t ARB_SETS = 4;
inline constexpr uint32_t ARB_SET_BYTES = 12;
}  // namespace ni_smc_image

// The SMC's tables are big-endian.
inline void ni_store_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

struct ni_ps {
    uint16_t performance_level_count;
    bool dc_compatible;
    rv7xx_pl performance_levels[NI_MAX_LEVELS];   // 0 the lowest
};
static_assert(sizeof(rv7xx_pl) == 20);

struct ni_leakage_coefficients {
    uint32_t at, bt, av, bv;
};

struct ni_cac_data {
    uint32_t leakage;                 // from the PowerPlay CAC leakage
    uint32_t pwr_const;
    uint32_t dc_cac_value;
    uint32_t bif_cac_value;
    uint8_t mc_wr_weight;
    uint8_t mc_rd_weight;
    uint8_t lts_truncate_n;
    uint8_t shift_n;
    uint8_t log2_pg_lkg_table_size;
    uint32_t dc_cac[8];
};

struct ni_cac_weights;

struct ni_power_info {
    evergreen_power_info eg;
    // The engine PLL's fourth control word (0x850); the other saved clock
    // registers are the RV7xx record's.
    uint32_t cg_spll_func_cntl_4;
    ni_mc_reg_table mc_reg_table;
    uint32_t mclk_rtt_mode_threshold;
    // power tune
    bool enable_power_containment;
    bool enable_cac;
    bool enable_sq_ramping;
    bool use_power_boost_limit;
    bool support_cac_long_term_average;
    bool cac_configuration_required;
    bool driver_calculate_cac_leakage;
    bool pc_enabled;
    bool cac_enabled;
    // SMC table locations
    uint16_t arb_table_start;
    uint16_t fan_table_start;
    uint16_t cac_table_start;
    uint16_t spll_table_start;
    ni_leakage_coefficients leakage_coefficients;
    ni_cac_data cac_data;
    const ni_cac_weights* cac_weights;
    ni_ps current_ps;
    ni_ps requested_ps;
    // What the SMC was last given: the state table and the MC register table.
    uint8_t smc_statetable[ni_smc_image::TABLE_BYTES];
    uint8_t smc_mc_reg_table[mc_reg_image::NI_BYTES];
};
static_assert(offsetof(ni_power_info, eg) == 0, "the Evergreen and RV7xx routines read the record's start");

ni_power_info* ni_get_pi(vazodu_device* rdev);
ni_ps* ni_get_ps(vazodu_ps* rps);
// The state's copy (and its levels') into the current or requested copy of
// the power info, the copied state's private part pointing at the copy.
void ni_update_current_ps(vazodu_device* rdev, vazodu_ps* rps);
void ni_update_requested_ps(vazodu_device* rdev, vazodu_ps* rps);

// The BIOS states into the device's state array. A state whose entries lie
// outside the table, or which has a level without an engine clock, is
// dropped; a table whose states name more than 16 levels, or none, and one
// without a usable boot state, is refused (-22, no state kept).
int ni_parse_power_states(vazodu_device* rdev, const r600_power_table& t);
// A level of a state of the performance UI class: its clocks and voltages
// become the maximum on AC power (the last such level read wins).
void ni_take_ac_limits(vazodu_device* rdev, const vazodu_ps& rps, const rv7xx_pl& pl);
// The power info with its defaults and the parsed states: 0, -22 without a
// usable power table, -12.
int ni_dpm_init(vazodu_device* rdev);
void ni_dpm_fini(vazodu_device* rdev);

// The requested state's lowest (low) or highest level's clock; 0 without one.
uint32_t ni_dpm_get_sclk(vazodu_device* rdev, bool low);
uint32_t ni_dpm_get_mclk(vazodu_device* rdev, bool low);
// The current state's level the SMC runs (0x66C bits 4-7); 0 past its levels.
uint32_t ni_dpm_get_current_sclk(vazodu_device* rdev);
uint32_t ni_dpm_get_current_mclk(vazodu_device* rdev);
void ni_dpm_print_performance_level(vazodu_device* rdev, void* out);

// Forces the SMC's levels (0 automatic, 1 the lowest, 2 the highest) through
// messages 130 and 131 with their argument; recorded only when the SMC
// answered 1 to each (-22 otherwise). Other levels are only recorded.
int ni_dpm_force_performance_level(vazodu_device* rdev, uint32_t level);

// ---- switching ----
// The requested state adjusted to the limits, the memory-clock switching the
// displays allow and the voltage rules: always 0.
int ni_dpm_pre_set_power_state(vazodu_device* rdev);
void ni_dpm_post_set_power_state(vazodu_device* rdev);
// GDDR5 with a vertical blank too short for a memory-clock switch.
bool ni_dpm_vblank_too_short(vazodu_device* rdev);
// The UVD clocks of the new state, before the engine clock when it falls,
// after it when it rises; nothing when the UVD clocks stay.
void ni_set_uvd_clock_before_set_eng_clock(vazodu_device* rdev, vazodu_ps* new_ps, vazodu_ps* old_ps);
void ni_set_uvd_clock_after_set_eng_clock(vazodu_device* rdev, vazodu_ps* new_ps, vazodu_ps* old_ps);
void ni_dpm_print_power_state(vazodu_device* rdev, vazodu_ps* rps);

// ---- the SMC's tables' arithmetic ----
// The engine and memory clock registers the table builders start from.
void ni_read_clock_registers(vazodu_device* rdev);
struct ni_smc_sclk_value {
    uint32_t vcg_spll_func_cntl;
    uint32_t vcg_spll_func_cntl_2;
    uint32_t vcg_spll_func_cntl_3;
    uint32_t vcg_spll_func_cntl_4;
    uint32_t vcg_spll_spread_spectrum;
    uint32_t vcg_spll_spread_spectrum_2;
    uint32_t sclk_value;
};
// 0, or the divider query's error (-22 without a reference clock).
int ni_calculate_sclk_params(vazodu_device* rdev, uint32_t engine_clock, ni_smc_sclk_value* sclk);

namespace ni_spll_table {
inline constexpr uint32_t ENTRIES = 256;
inline constexpr uint32_t CLOCK_STEP = 512;
inline constexpr uint32_t BYTES = 2 * 4 * ENTRIES;
}  // namespace ni_spll_table
// The 2,048-byte divider table: frequency words for 512 x i, then the
// spread-spectrum words, big-endian. 0 or the first level's error.
int ni_build_spll_table(vazodu_device* rdev, uint8_t* table);
// Entry i (below ENTRIES) of such a table from the engine PLL's control,
// control 3 and spread-spectrum words: only their divider fields are kept.
void ni_store_spll_table_entry(uint8_t* table, uint32_t i, uint32_t func_cntl, uint32_t func_cntl_3,
                               uint32_t spread_spectrum, uint32_t spread_spectrum_2);
// The table at the SPLL table address: -22 without one.
int ni_init_smc_spll_table(vazodu_device* rdev);

// Memory arbiter register sets F0 to F3.
inline constexpr uint32_t NI_ARB_F0 = 10, NI_ARB_F1 = 11, NI_ARB_F2 = 12, NI_ARB_F3 = 13;
// Set `from`'s timings and burst time into set `to`, then `to` active:
// -22 (nothing written) for an index outside F0..F3.
int ni_copy_and_switch_arb_sets(vazodu_device* rdev, uint32_t from, uint32_t to);

// Set `first` onwards of the SMC's arbiter table: per level of the state
// its timings after the BIOS programmed them and its refresh rate. 0 or the
// first failing copy's error.
int ni_program_memory_timing_parameters(vazodu_device* rdev, vazodu_ps* state, uint32_t first_set);
// The SMC's arbiter table names F1 as the current set: 0 or the SRAM error.
int ni_init_arb_table_index(vazodu_device* rdev);

// ---- the SMC state table ----
// The initial, ACPI and ULV states and the voltage tables at the state-table
// address, from the boot state and the saved clock registers.
int ni_init_smc_table(vazodu_device* rdev);
// The new state as the SMC's driver state: -22 past 8 levels (the activity
// thresholds) or without a VDDC entry for a level.
int ni_upload_sw_state(vazodu_device* rdev, vazodu_ps* new_ps);

// The soft register that tells the SMC the top engine clock: the value in
// its byte order.
uint32_t ni_top_sclk_soft_register_value(uint32_t top_sclk);
