// The eight BIOS scratch registers, where an ATOM BIOS keeps its view of the
// display state; they moved with the R600 register map.
#pragma once

#include "host/lib/reg.h"

namespace bios_scratch_regs {

inline constexpr reg_array<uint32_t, 8> BIOS_SCRATCH_LEGACY{0x10};   // families before R600
inline constexpr reg_array<uint32_t, 8> BIOS_SCRATCH_R600{0x1724};

// Scratch 2: bits of the BIOS's own the driver clears when it takes over.
inline constexpr uint32_t S2_BRIGHTNESS_BY_BIOS = 0x20000000;
inline constexpr uint32_t S2_DPMS_BY_BIOS = 0x00010000;        // cleared from the Evergreen display on
// Scratch 6: the driver handles display switching; the output lock.
inline constexpr uint32_t S6_DRIVER_HANDLES_SWITCHING = 0x20000000;
inline constexpr uint32_t S6_OUTPUT_LOCKED = 0x00000100;
inline constexpr uint32_t S6_OUTPUT_UNLOCKED = 0x00000010;

}  // namespace bios_scratch_regs
