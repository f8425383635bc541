// CAYMAN's power estimate and cap: the per-chip CAC weight tables, the SMC's
// CAC table (bus-interface values, the leakage table per temperature step
// and VDDC entry, the constants the SMC reads), the power scaling the SMC
// takes its powers in, and the TDP and power-boost limits of the state
// table. Powers are in the units of the PowerPlay tables.
#pragma once

#include <cstdint>

#include "asic/ni/ni_dpm.h"

struct vazodu_device;

inline constexpr uint32_t NI_CAC_WEIGHT_WORDS = 80;
// Words of a weight table: 0..52 the hardware CAC manager's fields, then
// the words the SMC's CAC table and the power registers take.
namespace ni_cac_word {
inline constexpr uint32_t MC_WEIGHTS = 56;      // byte 0 read weight, byte 1 write weight
inline constexpr uint32_t POWER_SCALE_LOW = 57, POWER_SCALE_HIGH = 58;
inline constexpr uint32_t WINDOW = 59, TRUNCATE = 60;
inline constexpr uint32_t DC_CAC = 61;          // eight values
inline constexpr uint32_t BIF_CAC = 69;         // four values
inline constexpr uint32_t ENABLE = 73;
}  // namespace ni_cac_word

struct ni_cac_weights {
    uint32_t w[NI_CAC_WEIGHT_WORDS];
    // Whether the hardware CAC manager's fields (words 0 to 55) are the
    // chip's own; the manager is never programmed from a table without them.
    bool manager_known;
};

// The weight table of a PCI device id.
const ni_cac_weights& ni_cac_weights_for_device(uint16_t device_id);

namespace ni_cac_table {
inline constexpr uint32_t BYTES = 1152;
inline constexpr uint32_t BIF = 0;
inline constexpr uint32_t LEAKAGE = 16;
inline constexpr uint32_t ROWS = 16, COLUMNS = 16;
inline constexpr uint32_t PWR_CONST = 1040, DC_CAC = 1044, BIF_CAC = 1048;
inline constexpr uint32_t MC_WR_WEIGHT = 1065, MC_RD_WEIGHT = 1066;
inline constexpr uint32_t WINDOW = 1078, TRUNCATE = 1144;
}  // namespace ni_cac_table

// The SMC's power scaling factor from the power scale register (0x88C) and
// the reference clock; 0 without a reference clock.
uint32_t ni_power_scaling_factor(uint32_t power_scale_register, uint32_t reference_clock);
// The factor of this device, from its register and reference clock.
uint32_t ni_device_power_scaling_factor(vazodu_device* rdev);
// A power as the SMC takes it.
inline uint32_t ni_scale_power(uint32_t power, uint32_t scaling_factor)
{
    return uint32_t(uint64_t(power) * scaling_factor) << 2;
}

// The SMC CAC table from the weights and the device's CAC leakage and VDDC
// tables, and the CAC data kept in the power info: false (nothing to give
// the SMC; CAC and containment go off) without leakage or VDDC entries.
bool ni_build_smc_cac_table(vazodu_device* rdev, const ni_cac_weights& weights, uint32_t scaling_factor,
                            uint8_t* table);

// The standard VDDC of a voltage: the first VDDC entry at or above it, the
// CAC leakage table's value at that index when there is one; -22 with an
// empty table or none high enough.
int ni_get_std_voltage_value(vazodu_device* rdev, uint16_t vddc, uint16_t* std_vddc);
// near-TDP x V1^2 x 90 / (V2^2 x 100) for the top two levels' standard
// VDDCs; 0 with containment or the boost limit off, two levels or fewer,
// a VDDC without an entry, V2 = 0 or a result past 32 bits.
uint32_t ni_calculate_power_boost_limit(vazodu_device* rdev, const ni_ps& state, uint32_t near_tdp_limit);

// The four limits (TDP, near-TDP, safe, boost), scaled and big-endian, as
// the 16 bytes at state-table offset 184: -22 with a scaling factor of 0 or
// an adjustment past the overdrive limit.
int ni_build_tdp_limits(vazodu_device* rdev, const ni_ps& state, uint32_t scaling_factor, uint8_t* limits);

// Power containment's per-level values in the driver state: how far the SMC
// may skip clock pulses below each level's engine clock, its steps, and
// whether the level may run to the boost limit.
struct ni_level_containment {
    uint8_t pulse_skip_limit;
    uint8_t steps[3];
    bool power_boost;
};
// False (containment goes off) when the engine clocks fall from one level
// to the next, or a level's floor or engine clock is 0.
bool ni_power_containment_levels(const ni_ps& state, bool uvd_enabled, uint32_t boost_limit,
                                 ni_level_containment* levels);

// ---- at enable and around each switch ----
// The CAC table at its SMC address; never fails: without leakage data or
// when the copy fails, CAC and power containment go off.
void ni_initialize_smc_cac_tables(vazodu_device* rdev);
// The weights into the hardware CAC manager: -22 without a weight table.
int ni_initialize_hardware_cac_manager(vazodu_device* rdev);
// The state's TDP limits into the state table: 0 without containment.
int ni_populate_smc_tdp_limits(vazodu_device* rdev, vazodu_ps* rps);
// Power containment and CAC on or off: -22 when the SMC refuses; UVD states
// never turn them on.
int ni_enable_power_containment(vazodu_device* rdev, vazodu_ps* rps, bool enable);
int ni_enable_smc_cac(vazodu_device* rdev, vazodu_ps* rps, bool enable);
