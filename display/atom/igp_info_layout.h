// The integrated system information table (data table 30) as the RS780-class
// power management and the integrated chips' bandwidth code read it, at content revisions 1 and 2. Offsets are from
// the table's start; the BIOS builder writes the same layout.
#pragma once

#include <cstdint>

#include "host/lib/reg.h"

namespace igp_info {

// Revision 1: the PWM figures are split into a low byte and a high byte.
inline constexpr reg32 V1_SIDEPORT_CLOCK{0x08};
inline constexpr reg8 V1_CYCLES_IN_PERIOD_HI{0x14};
inline constexpr reg16 V1_INTERMEDIATE_LOW{0x18};
inline constexpr reg16 V1_INTERMEDIATE_HIGH{0x1A};
inline constexpr reg16 V1_BOOTUP_UMA_CLOCK{0x2A};     // in MHz: times 100 gives 10 kHz
inline constexpr reg8 V1_MAX_VOLTAGE{0x30};
inline constexpr reg8 V1_MIN_VOLTAGE{0x31};
inline constexpr reg8 V1_CYCLES_IN_PERIOD{0x33};
inline constexpr reg8 V1_BOOT_VOLTAGE{0x34};
inline constexpr reg8 V1_MAX_VOLTAGE_HI{0x36};
inline constexpr reg8 V1_MIN_VOLTAGE_HI{0x37};
inline constexpr reg16 V1_HT_LINK_CLOCK{0x24};        // MHz
inline constexpr reg16 V1_K8_MEMORY_CLOCK{0x2A};      // MHz, the boot-up UMA clock; 0 = not given
inline constexpr reg8 V1_HT_LINK_WIDTH{0x35};
inline constexpr uint32_t V1_SIZE = 0x38;
inline constexpr uint32_t V1_UMA_CLOCK_SCALE = 100;

// Revision 2.
inline constexpr reg32 V2_BOOTUP_UMA_CLOCK{0x10};     // 10 kHz
inline constexpr reg32 V2_SIDEPORT_CLOCK{0x14};
inline constexpr reg32 V2_SYSTEM_CONFIG{0x34};
inline constexpr reg32 V2_SLOT_CONFIG_1{0x40};
inline constexpr reg32 V2_SLOT_CONFIG_2{0x44};
inline constexpr reg16 V2_CYCLES_IN_PERIOD{0x54};
inline constexpr reg16 V2_MAX_VOLTAGE{0x56};
inline constexpr reg16 V2_MIN_VOLTAGE{0x58};
inline constexpr reg16 V2_BOOT_VOLTAGE{0x5A};
inline constexpr reg32 V2_HT_LINK_FREQUENCY{0x5C};    // 10 kHz
inline constexpr reg16 V2_MIN_HT_LINK_WIDTH{0x60};
inline constexpr uint32_t V2_SIZE = 0x62;
inline constexpr uint32_t SYSTEM_CONFIG_PWM_VOLTAGE = 0x4;   // the NB voltage is a PWM

}  // namespace igp_info
