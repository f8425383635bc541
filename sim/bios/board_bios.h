// The ATOM video BIOS of each board of the catalogue that carries one: its
// firmware facts, voltage and VRAM tables, and command tables that post the
// model (ASIC_Init writes the memory size register and the clocks) and set
// and read back its clocks and voltage.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "host/lib/reg.h"
#include "sim/bios/atom_builder.h"
#include "sim/bios/powerplay.h"

namespace sim::boards {
struct board;
}

namespace sim::bios {

// The model has no clock generator: the board's tables keep the engine and
// memory clocks and the VDDC level they set in registers the model stores,
// at offsets no generation gives a meaning (the R600-class power controllers
// fill 0x600-0x800).
inline constexpr reg32 ENGINE_CLOCK_STATE{0x3F80};
inline constexpr reg32 MEMORY_CLOCK_STATE{0x3F84};
inline constexpr reg32 VDDC_STATE{0x3F88};

// Whether the board carries an ATOM BIOS (the legacy families do not).
bool has_atom_bios(const boards::board& b);
// The board's image as a description, for tests that change one table.
atom_rom board_atom_rom(const boards::board& b);
// Malformed variants of the board's tables, for the readers' bounds: its
// power table (data table 15) written with `fault`, its integrated system
// information cut to `truncate_to` bytes (0: whole). A test puts either
// into the image with atom_rom::data_table.
table_bytes board_power_table(const boards::board& b, powerplay_fault fault);
table_bytes board_igp_info(const boards::board& b, uint32_t truncate_to);
// The board's option ROM bytes.
std::vector<uint8_t> board_atom_bios(const boards::board& b);
// The registers the board's posting leaves set (register offset, value):
// the boot engine and memory clocks its tables keep. Empty without an ATOM
// BIOS.
std::vector<std::pair<uint32_t, uint32_t>> posted_registers(const boards::board& b);

}  // namespace sim::bios
