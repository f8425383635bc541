// The registers the R420 group (families 13 to 15) adds to the pre-R600 map,
// which the later pre-R600 groups keep: the quad-pipe configuration, the CP's
// resynchronisation pair and the engine clock's forcing bits.
#pragma once

#include "host/lib/reg.h"

namespace r420 {

// ---- quad pipes ----
// The pipes the chip was built with (a strap the driver reads).
inline constexpr reg32 GB_PIPE_SELECT{0x402C};
inline constexpr field GB_PIPE_COUNT{12, 2};   // quad pipes - 1
// Family 23: bits 0 and 1 both set when the chip has a second Z pipe.
inline constexpr reg32 GB_PIPE_SELECT2{0x4124};
inline constexpr field GB_Z_PIPES{0, 2};
inline constexpr uint32_t GB_Z_PIPES_TWO = 3;
// The setup unit's destination pipes: one bit per quad pipe.
inline constexpr reg32 SU_REG_DEST{0x42C8};
// Deadlock and fast-sync control of the geometry assembler.
inline constexpr uint32_t GA_ENHANCE_PIPES = 0xF;
inline constexpr uint32_t VAP_PIPES_FLUSH = 0x20100;

// ---- CP resynchronisation ----
// A type-0 write of the pair names a scratch register and the word the CP
// stores there once it has resynchronised.
inline constexpr reg32 CP_RESYNC_ADDR{0x0778};
inline constexpr reg32 CP_RESYNC_DATA{0x077C};
inline constexpr uint32_t CP_RESYNC_MARK = 0xDEADBEEF;

// ---- engine clock (PLL space) ----
inline constexpr uint32_t SCLK_FORCE_PX_TX = 0xC000000;   // family 13 only

}  // namespace r420
