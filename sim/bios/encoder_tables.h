// The encoder-side command tables of a board's ATOM BIOS, in bytecode on the
// model's output blocks (display/dig_regs.h): DIG encoder control (4 from
// DCE4 on, one table per DIG before: 74, 75), the UNIPHY transmitters (76),
// the DACs (24, 25) with their load detection into BIOS scratch 0 (21) and
// outputs (68, 69), the AVIVO TMDS encoder (30) and its output (66), and the
// AVIVO CRTCs' YUV switch (73). Before R600 the tables program the output
// blocks of that display (display/avivo_output_regs.h) instead: the DACs,
// TMDSA, LVTMA (its TMDS and LVDS encoder tables, DFP2 and LCD1 outputs) and
// the DVO port or the DDI output (the DVO encoder and output tables).
#pragma once

#include <cstdint>

#include "sim/bios/atom_builder.h"

namespace sim::boards {
struct board;
}

namespace sim::bios {

void add_encoder_tables(atom_rom& rom, const boards::board& b);
// Whether the board's DVO-type output is the DDI output (families 18 to 26
// have either the DVO port or the DDI output behind the DVO tables).
bool board_has_ddi(const boards::board& b);

// `front_end`: the DIG a table of its own drives (before DCE4); -1: the one
// the block's config names.
command_table dig_encoder_table(uint32_t family, int front_end = -1);
command_table transmitter_table(uint32_t family);
command_table dac_encoder_table(uint32_t dac, bool drives_output);
command_table dac_output_table(uint32_t dac);
command_table dac_load_detection_table(uint32_t family);
command_table tmds_encoder_table();
command_table tmds_output_table();
command_table yuv_table();
// The DP encoder service's training actions (2 to 4) before DCE4, for the
// service table to run ahead of its other actions; other actions continue
// after it, those done jump to `out`.
void dp_training_actions(atom_code& c, uint32_t family, atom_code::label out);

}  // namespace sim::bios
