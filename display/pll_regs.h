// The pixel PLLs of the AVIVO (families 18 to 38) and DCE4-and-later (39 on)
// display engines as the BIOS's pixel-clock tables program them: reference,
// feedback (with a fractional part in millionths) and post dividers, a
// control word (reset, deep-colour ratio), spread-spectrum control, and a
// frequency counter that reads the clock the PLL makes from its crystal:
//   clock = reference × (feedback + fraction / 10^6) / (ref_div × post_div),
// in 10 kHz units, 0 while the PLL is held in reset or a divider is 0.
// Each CRTC takes its pixel clock from the PLL its source register names.
#pragma once

#include "host/lib/reg.h"

namespace pll_regs {

struct ppll_block {
    reg32 ref_div, fb_div, fb_frac, post_div, control, ss_control, ss_amount, ss_step, freq_counter;
};

inline constexpr field FB_DIV{16, 12};              // fb_div
inline constexpr field PLL_RESET{0, 1};             // control: held off
inline constexpr field PLL_DEEP_COLOR{4, 2};        // control: 0 8 bpc, 1 10, 2 12, 3 16
inline constexpr field DCE4_SS_EN{12, 1};           // ss_control
inline constexpr field AVIVO_SS_EN{0, 1};
inline constexpr field SS_CENTRE{1, 1};
inline constexpr field PLL_SOURCE{0, 2};            // CRTC source: the PLL id
inline constexpr uint32_t CRYSTAL_10KHZ = 2700;     // the board's 27 MHz reference

namespace dce4 {
inline constexpr ppll_block PPLL1{{0x400}, {0x404}, {0x408}, {0x40C}, {0x410}, {0x414}, {0x418}, {0x41C}, {0x420}};
inline constexpr ppll_block PPLL2{{0x440}, {0x444}, {0x448}, {0x44C}, {0x450}, {0x454}, {0x458}, {0x45C}, {0x460}};
// PPLL0 on DCE6 and later, the display-clock PLL (DCPLL) before.
inline constexpr ppll_block PPLL0{{0x4A0}, {0x4A4}, {0x4A8}, {0x4AC}, {0x4B0}, {0x4B4}, {0x4B8}, {0x4BC}, {0x4C0}};
inline constexpr reg32 CRTC_PIXCLK_SOURCE[6] = {{0x4C4}, {0x4C8}, {0x4CC}, {0x4D0}, {0x4D4}, {0x4D8}};
inline constexpr reg32 DISPLAY_ENGINE_CLOCK{0x4DC};  // 10 kHz
}  // namespace dce4

namespace avivo {
inline constexpr ppll_block PPLL1{{0x400}, {0x404}, {0x408}, {0x40C}, {0x410}, {0x458}, {0x414}, {0x418}, {0x41C}};
inline constexpr ppll_block PPLL2{{0x420}, {0x424}, {0x428}, {0x42C}, {0x430}, {0x45C}, {0x434}, {0x438}, {0x43C}};
inline constexpr reg32 CRTC_PIXCLK_SOURCE[2] = {{0x440}, {0x444}};
}  // namespace avivo

}  // namespace pll_regs
