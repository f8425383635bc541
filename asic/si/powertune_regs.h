// The SI registers PowerTune programs: the CAC window and the SMC-space
// block the hardware CAC manager's register sequences address.
#pragma once

#include "host/lib/reg.h"

namespace si {

inline constexpr reg32 CG_CAC_CTRL{0x8B8};
inline constexpr field CAC_WINDOW{0, 24};
inline constexpr field CAC_WINDOW_PERIOD{0, 16};     // the window as the SMC's timer counts it
inline constexpr field CAC_WINDOW_SCALE{16, 8};

// A type-1 entry of a CAC register sequence names a register of this block
// of the SMC's space; the block ends at SMC_CAC_REGISTERS_END.
inline constexpr uint32_t SMC_CAC_REGISTERS = 0xC0030000;
inline constexpr uint32_t SMC_CAC_REGISTERS_END = 0xC0040000;

}  // namespace si
