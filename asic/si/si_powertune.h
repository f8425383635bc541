// PowerTune on the Southern Islands SMC: the leakage estimate, the CAC
// configuration table with its 16 x 32 leakage table, the thermal model's
// (DTE) configuration, the TDP limit words of the state table, the hardware
// CAC manager's register sequences, and the messages that switch CAC, DTE
// and power containment on and off. The per-level containment and SQ ramping
// fields are declared with the state table (si_dpm.h).
#pragma once

#include <cstdint>

#include "asic/si/si_dpm.h"

struct vazodu_device;
struct vazodu_ps;

// The SMC's CAC configuration table (big-endian).
namespace si_cac_table {
inline constexpr uint32_t LEAKAGE_ROWS = 16;        // temperature T0 + Tstep x row
inline constexpr uint32_t LEAKAGE_COLUMNS = 32;     // voltage V0 + Vstep x column
inline constexpr uint32_t LEAKAGE = 0;              // 16-bit values, row by row
inline constexpr uint32_t V0 = 1024;
inline constexpr uint32_t VSTEP = 1028;
inline constexpr uint32_t WINDOW_TIME = 1032;
inline constexpr uint32_t R_LOAD_LINE = 1036;
inline constexpr uint32_t CALCULATION_REPEATS = 1040;
inline constexpr uint32_t L2_WINDOW_SIZE = 1044;
inline constexpr uint32_t DC_CAC = 1048;
inline constexpr uint32_t LTS_TRUNCATE = 1052;
inline constexpr uint32_t SHIFT_N = 1053;
inline constexpr uint32_t LOG2_PG_LEAKAGE_SCALE = 1054;
inline constexpr uint32_t CAC_TEMPERATURE = 1055;
inline constexpr uint32_t T0 = 1056;
inline constexpr uint32_t TSTEP = 1060;
inline constexpr uint32_t BYTES = 1064;
static_assert(LEAKAGE + 2 * LEAKAGE_ROWS * LEAKAGE_COLUMNS == V0);

inline constexpr uint32_t FIRST_TEMPERATURE = 60;   // degrees C
inline constexpr uint32_t TEMPERATURE_STEP = 4;
inline constexpr uint32_t CALCULATION_REPEATS_VALUE = 2;
inline constexpr uint8_t LOG2_PG_LEAKAGE_SCALE_VALUE = 12;
}  // namespace si_cac_table

// The SMC's DTE configuration table (big-endian).
namespace si_dte_table {
inline constexpr uint32_t TAU = 0;                  // SI_DTE_ITERATIONS words
inline constexpr uint32_t R = 20;
inline constexpr uint32_t K = 40;
inline constexpr uint32_t T0 = 44;
inline constexpr uint32_t MAX_T = 48;
inline constexpr uint32_t WINDOW_SIZE = 52;
inline constexpr uint32_t TDEP_COUNT = 53;
inline constexpr uint32_t TEMP_SELECT = 54;
inline constexpr uint32_t DTE_MODE = 55;
inline constexpr uint32_t T_LIMITS = 56;            // SI_DTE_TEMP_DEPENDENT bytes
inline constexpr uint32_t TDEP_TAU = 72;            // SI_DTE_TEMP_DEPENDENT words
inline constexpr uint32_t TDEP_R = 136;
inline constexpr uint32_t T_THRESHOLD = 200;
inline constexpr uint32_t BYTES = 204;
static_assert(R == TAU + 4 * SI_DTE_ITERATIONS && TDEP_TAU == T_LIMITS + SI_DTE_TEMP_DEPENDENT);
static_assert(TDEP_R == TDEP_TAU + 4 * SI_DTE_TEMP_DEPENDENT && T_THRESHOLD == TDEP_R + 4 * SI_DTE_TEMP_DEPENDENT);
}  // namespace si_dte_table

// Soft register the SMC reads the reference clock from (in MHz).
inline constexpr uint16_t SI_SOFT_REGISTER_XCLK_MHZ = 0xA8;

// The SQ power-throttle words of a level that ramps and of one that does not.
inline constexpr uint32_t SI_SQ_THROTTLE_RAMPING = 0x3FFF0012;
inline constexpr uint32_t SI_SQ_THROTTLE_2_RAMPING = 0x781E0015;
inline constexpr uint32_t SI_SQ_THROTTLE_OFF = 0x3FFF3FFF;
inline constexpr uint32_t SI_SQ_THROTTLE_2_OFF = 0x7BFF3FFF;

// Leakage of the chip at `voltage` mV and `temperature` millidegrees, with
// `cac_leakage` the BIOS's leakage value, in the units the CAC table holds
// before its scaling by 1/4. Never negative; saturates at 0xFFFFFFFF.
uint32_t si_calculate_leakage_for_v_and_t(const si_powertune_data& powertune, uint16_t voltage,
                                          int32_t temperature, uint32_t cac_leakage);
// The same at the record's fixed temperature factor.
uint32_t si_calculate_leakage_for_v(const si_powertune_data& powertune, uint16_t voltage, uint32_t cac_leakage);

// The CAC configuration table at its SMC address: 0, or -12 without memory.
// Any other problem (no voltage range, a failed copy) turns CAC and power
// containment off and still returns 0.
int si_initialize_smc_cac_tables(vazodu_device* rdev);
// The LCAC configuration, CAC override and CAC weights sequences: 0, or the
// first error.
int si_initialize_hardware_cac_manager(vazodu_device* rdev);
// Applies one register sequence: 0, or -22 without one.
int si_program_cac_registers(vazodu_device* rdev, const si_cac_config_reg* sequence);
// The DTE configuration table at its SMC address: 0, -22 with no filter
// stages, -12, or the copy's error.
int si_initialize_smc_dte_tables(vazodu_device* rdev);
// The TDP, near-TDP and safe power limits into the state table: -22 for
// limits that do not fit together.
int si_populate_smc_tdp_limits(vazodu_device* rdev);
// The near-TDP and safe power limits alone.
int si_populate_smc_tdp_limits_2(vazodu_device* rdev);
// Power containment and CAC on or off for `state`: -22 when the SMC refuses
// to turn them on (or containment off).
int si_enable_power_containment(vazodu_device* rdev, vazodu_ps* state, bool enable);
int si_enable_smc_cac(vazodu_device* rdev, vazodu_ps* state, bool enable);
