// The CRTC and pixel-clock command tables of a board's ATOM BIOS, in
// bytecode that programs the GPU model's display registers: CRTC on/off (35),
// blank (34), double-buffer lock (44), memory requests (6), power gating
// (13, DCE6 on), timing (39) and detailed timing (49), overscan (40), scaler
// (33), the pixel clock and display-engine clock (12, at the revision of the
// board's generation), spread spectrum (65) and the pixel-clock adjustment
// (17, DCE4 on), and the CRTC a DAC, output block or DIG front end takes its
// raster from (42: content 2 on DCE4 and later, 1 before).
#pragma once

#include <cstdint>

#include "sim/bios/atom_builder.h"

namespace sim::bios {

// Adds the tables to the image of a board of `family` (18 on); `ddi`: the
// board's DVO-type output is the DDI output (families 18 to 26).
void add_crtc_tables(atom_rom& rom, uint32_t family, bool ddi = false);

// The pixel-clock table's content revision for a family: 3 before DCE4, 5 on
// DCE4 and DCE5, 6 from DCE6 on.
uint8_t pixel_clock_revision(uint32_t family);

command_table pixel_clock_table(uint32_t family, uint8_t crev);

}  // namespace sim::bios
