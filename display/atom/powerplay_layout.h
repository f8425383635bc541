// The layout of the ATOM power table (data table 15) in its three
// generations: the legacy table of mode entries (format revisions 1 to 3),
// and the state-array tables with fixed-size state entries (4 and 5) or with
// counted state, clock and non-clock arrays (6). Offsets are from the
// table's start; the BIOS builder writes the same layout.
#pragma once

#include <cstdint>

#include "host/lib/reg.h"

namespace powerplay {

// ---- legacy table ----
inline constexpr reg8 LEGACY_THERMAL_TYPE{4};
inline constexpr reg8 LEGACY_THERMAL_I2C_ID{5};
inline constexpr reg8 LEGACY_THERMAL_I2C_ADDR{7};
inline constexpr reg8 LEGACY_NUM_MODES{9};
inline constexpr uint32_t LEGACY_MODES = 10;
inline constexpr uint32_t LEGACY_MODE_SIZE_V1 = 21;   // format revisions 1 and 2
inline constexpr uint32_t LEGACY_MODE_SIZE_V3 = 22;
inline constexpr uint32_t LEGACY_MAX_MODES = 8;
// One mode entry.
inline constexpr reg32 MODE_MISC{0};
inline constexpr reg32 MODE_MISC2{4};                 // revisions 2 and 3
inline constexpr reg32 MODE_ENGINE_CLOCK{8};
inline constexpr reg32 MODE_MEMORY_CLOCK{12};
inline constexpr reg16 MODE_V1_ENGINE_CLOCK{12};
inline constexpr reg16 MODE_V1_MEMORY_CLOCK{14};
inline constexpr reg8 MODE_VOLTAGE_DROP_INDEX{16};
inline constexpr reg8 MODE_PCIE_LANES{20};
inline constexpr reg8 MODE_VDDCI_INDEX{21};           // revision 3
// The misc words.
inline constexpr uint32_t MISC_VOLTAGE_GPIO = 0x4;
inline constexpr uint32_t MISC_VOLTAGE_GPIO_ACTIVE_HIGH = 0x8;
inline constexpr uint32_t MISC_VOLTAGE_VDDC_INDEX = 0x80;
inline constexpr uint32_t MISC_POWER_SAVING = 0x40000;
inline constexpr uint32_t MISC_BATTERY = 0x1000;
inline constexpr uint32_t MISC_BATTERY_LOW = 0x2000;
inline constexpr uint32_t MISC_BALANCED = 0x800;
inline constexpr uint32_t MISC_PERFORMANCE = 0x8000000;
inline constexpr uint32_t MISC_DEFAULT = 0x8000;
inline constexpr uint32_t MISC2_BALANCED = 0x1;
inline constexpr uint32_t MISC2_VDDCI_INDEX = 0x20;

// ---- state-array tables ----
inline constexpr reg8 NUM_STATES{5};
inline constexpr reg8 STATE_ENTRY_SIZE{6};
inline constexpr reg8 CLOCK_INFO_SIZE{7};
inline constexpr reg8 NON_CLOCK_INFO_SIZE{8};
inline constexpr reg16 STATE_ARRAY{9};
inline constexpr reg16 CLOCK_INFO_ARRAY{11};
inline constexpr reg16 NON_CLOCK_INFO_ARRAY{13};
inline constexpr reg16 BACKBIAS_TIME{15};            // us
inline constexpr reg16 VOLTAGE_TIME{17};             // us
inline constexpr reg16 TABLE_SIZE{19};               // of the header: says which fields below exist
inline constexpr reg32 PLATFORM_CAPS{21};
inline constexpr uint32_t THERMAL_CONTROLLER = 25;
inline constexpr uint32_t THERMAL_CONTROLLER_SIZE = 8;
inline constexpr uint32_t HEADER_SIZE = THERMAL_CONTROLLER + THERMAL_CONTROLLER_SIZE;
// The thermal controller.
inline constexpr reg8 THERMAL_TYPE{0};
inline constexpr reg8 THERMAL_I2C_ID{1};
inline constexpr reg8 THERMAL_I2C_ADDR{2};
inline constexpr reg8 THERMAL_FAN{3};
inline constexpr reg8 THERMAL_MIN_RPM{4};
inline constexpr reg8 THERMAL_MAX_RPM{5};
inline constexpr uint8_t FAN_NONE = 0x80;
inline constexpr uint8_t FAN_PULSES_MASK = 0x0F;
// Header fields by table size; a sub-table offset of 0 means none.
inline constexpr uint32_t TABLE_SIZE_FAN = 46;
inline constexpr reg16 FAN_TABLE{42};
inline constexpr reg16 EXTENDED_HEADER{44};
inline constexpr uint32_t TABLE_SIZE_DEPENDENCIES = 66;
inline constexpr reg16 VDDC_ON_SCLK_TABLE{54};
inline constexpr reg16 VDDCI_ON_MCLK_TABLE{56};
inline constexpr reg16 VDDC_ON_MCLK_TABLE{58};
inline constexpr reg16 DC_LIMITS_TABLE{60};
inline constexpr reg16 PHASE_SHEDDING_TABLE{62};
inline constexpr reg16 MVDD_ON_MCLK_TABLE{64};
inline constexpr uint32_t TABLE_SIZE_TDP = 88;
inline constexpr reg32 TDP_LIMIT{66};
inline constexpr reg32 NEAR_TDP_LIMIT{70};
inline constexpr reg32 SQ_RAMPING_THRESHOLD{74};
inline constexpr reg16 CAC_LEAKAGE_TABLE{78};
inline constexpr reg32 CAC_LEAKAGE{80};
inline constexpr reg16 TDP_OD_LIMIT{84};
inline constexpr reg16 LOAD_LINE_SLOPE{86};
inline constexpr uint32_t PLATFORM_CAP_EVV = 0x800000;
// The fan sub-table.
inline constexpr reg8 FAN_REVISION{0};
inline constexpr reg8 FAN_T_HYST{1};
inline constexpr reg16 FAN_T_MIN{2};
inline constexpr reg16 FAN_T_MED{4};
inline constexpr reg16 FAN_T_HIGH{6};
inline constexpr reg16 FAN_PWM_MIN{8};
inline constexpr reg16 FAN_PWM_MED{10};
inline constexpr reg16 FAN_PWM_HIGH{12};
inline constexpr reg16 FAN_T_MAX{14};                 // revision 2 on
inline constexpr reg8 FAN_CONTROL_MODE{16};          // revision 3 on
inline constexpr reg16 FAN_PWM_MAX{17};
inline constexpr reg16 FAN_OUTPUT_SENSITIVITY{19};
// Dependency, limits and leakage sub-tables: a count byte, then records.
inline constexpr uint32_t DEPENDENCY_RECORD_SIZE = 5;      // clock24, voltage16
inline constexpr uint32_t PHASE_SHEDDING_RECORD_SIZE = 8;  // voltage16, sclk24, mclk24
inline constexpr uint32_t CAC_LEAKAGE_RECORD_SIZE = 6;     // vddc16, leakage32 (EVV: three vddc16)
// The extended header: its size, then sub-table offsets that exist when it is long enough.
inline constexpr reg16 EXT_SIZE{0};
inline constexpr reg16 EXT_VCE_TABLE{10};
inline constexpr reg16 EXT_UVD_TABLE{12};
inline constexpr reg16 EXT_SAMU_TABLE{14};
inline constexpr reg16 EXT_PPM_TABLE{16};
inline constexpr reg16 EXT_ACP_TABLE{18};
inline constexpr reg16 EXT_POWERTUNE_TABLE{20};
inline constexpr uint32_t EXT_SIZE_VCE = 12;
inline constexpr uint32_t EXT_SIZE_UVD = 14;
inline constexpr uint32_t EXT_SIZE_SAMU = 16;
inline constexpr uint32_t EXT_SIZE_PPM = 18;
inline constexpr uint32_t EXT_SIZE_ACP = 20;
inline constexpr uint32_t EXT_SIZE_POWERTUNE = 22;
// UVD and VCE: revision byte, clock-info array (count, 6-byte records), limits
// array (count, 3-byte records: voltage16, clock-info index); VCE then a
// state array (count, 2-byte records).
inline constexpr uint32_t VIDEO_CLOCK_RECORD_SIZE = 6;
inline constexpr uint32_t VIDEO_LIMIT_RECORD_SIZE = 3;
inline constexpr uint32_t VCE_STATE_RECORD_SIZE = 2;
inline constexpr field VCE_STATE_SCLK_INDEX{0, 6};
inline constexpr field VCE_STATE_MCLK_PSTATE{6, 2};
// SAMU and ACP: revision, count, records of voltage16 then clock24.
inline constexpr uint32_t VOLTAGE_CLOCK_RECORD_SIZE = 5;
// PPM: revision, design, core count16, eight u32.
inline constexpr reg8 PPM_DESIGN{1};
inline constexpr reg16 PPM_CPU_CORES{2};
inline constexpr uint32_t PPM_VALUES = 4;
// PowerTune: revision, seven u16, the delivery limit (revision 1 on).
inline constexpr reg8 POWERTUNE_REVISION{0};
inline constexpr uint32_t POWERTUNE_VALUES = 1;
inline constexpr reg16 POWERTUNE_MAX_DELIVERY{15};
// Non-clock info beyond the classification and caps.
inline constexpr reg16 NC_CLASSIFICATION2{9};
inline constexpr reg32 NC_VCLK{11};                   // when the entry is longer than 12 bytes
inline constexpr reg32 NC_DCLK{15};
inline constexpr uint32_t NC_SIZE_WITH_UVD = 12;
// Clock info of the families that run DPM without an SMC and of RV7xx:
// a flags word after the clocks and VDDC. The IGPs of the RS780 class carry
// an engine-clock range and a voltage selector instead.
inline constexpr reg32 CI_FLAGS{12};
inline constexpr uint32_t CI_ENGINE_CLOCK_HIGH = 3;
inline constexpr reg16 CI_VOLTAGE_SELECTOR{10};
inline constexpr reg32 CI_IGP_FLAGS{16};

// Revision 6: the arrays carry their own counts.
inline constexpr uint32_t V6_ARRAY_HEADER = 2;        // count, entry size
inline constexpr uint32_t V6_NON_CLOCK_SIZE = 24;
// Non-clock info.
inline constexpr reg16 NC_CLASSIFICATION{0};
inline constexpr reg32 NC_CAPABILITIES{4};
inline constexpr uint32_t CAPS_SINGLE_DISPLAY = 0x1;
inline constexpr field CAPS_PCIE_LANES_MINUS_1{3, 5};
// Clock info: clocks are 24 bits, a u16 with the byte above it.
inline constexpr uint32_t CI_ENGINE_CLOCK = 0;
inline constexpr uint32_t CI_MEMORY_CLOCK = 3;
inline constexpr reg16 CI_VDDC{6};
inline constexpr reg16 CI_VDDCI{8};

}  // namespace powerplay
