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
