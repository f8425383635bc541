// The encoder-side command tables of a board's ATOM BIOS, in bytecode on the
// model's output blocks (display/dig_regs.h): DIG encoder control (4), the
// UNIPHY transmitters (76), the DACs (24, 25) with their load detection into
// BIOS scratch 0 (21) and outputs (68, 69), and the AVIVO TMDS encoder (30)
// and its output (66).
#pragma once

#include <cstdint>

#include "sim/bios/atom_builder.h"

namespace sim::boards {
struct board;
}

namespace sim::bios {

void add_encoder_tables(atom_rom& rom, const boards::board& b);

command_table dig_encoder_table(uint32_t family);
command_table transmitter_table(uint32_t family);
command_table dac_encoder_table(uint32_t dac);
command_table dac_output_table(uint32_t dac);
command_table dac_load_detection_table(uint32_t family);
command_table tmds_encoder_table();
command_table tmds_output_table();

}  // namespace sim::bios
