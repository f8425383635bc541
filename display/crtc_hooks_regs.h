// What the shared CRTC hooks need beyond the display controllers' maps
// (display/crtc_regs.h): the values they program into the LUT set-up of the
// newer engines, and the palette and beam-position registers of the legacy
// display (families 0 to 17).
#pragma once

#include "host/lib/reg.h"

namespace crtc_hooks {

// ---- LUT set-up values ----
inline constexpr uint32_t DCE4_LUT_WRITE_ALL = 7;        // DC_LUT_WRITE_EN_MASK: red, green, blue
inline constexpr uint32_t AVIVO_LUT_WRITE_ALL = 0x3F;    // both halves of the shared port
inline constexpr uint32_t LUT_OFFSET_WHITE = 0xFFFF;     // DC_LUT_WHITE_OFFSET_*: nothing clipped
inline constexpr uint32_t PRESCALE_BYPASS = 0x10;        // GRPH/OVL_PRESCALE_CONTROL
inline constexpr field OUTPUT_CSC_GRPH_MODE{0, 3};       // OUTPUT_CSC_CONTROL
inline constexpr uint32_t CURSOR_ALPHA_BLEND_ENABLE = 2; // DCE8_ALPHA_CONTROL

// ---- legacy display ----
inline constexpr reg32 DAC_CNTL2{0x007C};
inline constexpr uint32_t DAC2_PALETTE_ACCESS_CRTC2 = 0x20;
inline constexpr reg8 PALETTE_INDEX{0x00B0};
inline constexpr reg32 PALETTE_30_DATA{0x00B8};

// Vertical totals (display end in bits 16-26), the current line (bits
// 16-26) and the status whose bit 0 is vertical blank, per CRTC.
inline constexpr reg32 CRTC_V_TOTAL_DISP[2] = {{0x0208}, {0x0308}};
inline constexpr reg32 CRTC_VLINE_CRNT_VLINE[2] = {{0x0210}, {0x0310}};
inline constexpr reg32 CRTC_STATUS[2] = {{0x005C}, {0x03FC}};
inline constexpr field LEGACY_CRTC_LINE{16, 11};
inline constexpr field CRTC_VBLANK_CUR{0, 1};

}  // namespace crtc_hooks
