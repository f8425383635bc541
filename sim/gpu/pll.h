// The GPU model's pixel PLLs (display/pll_regs.h): each keeps the dividers
// and control word written to it, and its frequency counter reads the clock
// those dividers make from the board's crystal. The BIOS's pixel-clock table
// reads the counter back into the CRTC's pixel-clock register, so a CRTC runs
// at what its PLL was really programmed to, not at what was asked for.
#pragma once

#include <cstdint>

#include "display/pll_regs.h"

namespace sim::gpu {

class register_file;

// The clock (10 kHz units) of a PLL with these register values; 0 while it
// is held in reset or a divider is 0.
uint32_t pll_clock(uint32_t ref_div, uint32_t fb_div, uint32_t fb_frac, uint32_t post_div, uint32_t control);

// The pixel PLLs of the family's display engine (families 27 on).
void install_pixel_plls(register_file& r, uint32_t family);

}  // namespace sim::gpu
