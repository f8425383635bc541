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

// A board's BIOS the way a broken or unusual one would carry it: its power
// table written with `power`, and for the Southern and Sea Islands boards
// (the others ignore the rest) the power data spoiled as named.
struct bios_options {
    powerplay_fault power = powerplay_fault::none;
    bool ss_rate_zero = false;              // the engine and memory spread spectrum at rate 0
    bool equal_fan_temperatures = false;    // the fan table's three temperatures one value (SI)
    // SetVoltage (SI) or GetVoltageInfo and the profiling table (CI) answer
    // a leakage id with the id.
    bool leakage_ids_unknown = false;
    // 0: the board's own. Otherwise the VDDC table gets this many levels (the
    // GPIO rail's object, or the VDDC-on-mclk dependency the SVI2 boards
    // build their table from), the MC register table this many registers.
    uint32_t vddc_levels = 0;
    uint32_t mc_registers = 0;
    // The Sea Islands boards.
    bool profiling_leakage = false;         // CI: no EVV capability, leakage by the profiling table
    uint32_t gpio_levels = 0;               // CI: the GPIO VDDCI and MVDDC objects get this many levels
    bool clocks_over_arrays = false;        // 9 distinct engine clocks (CI also 7 memory clocks)
    bool empty_video_tables = false;        // VCE (no states), UVD, SAMU and ACP tables without records
    uint8_t igp_revision = 0;               // KV: 0 the board's own (8); 7 the older layout
    uint32_t igp_truncate_to = 0;           // KV: the IGP table cut to this many bytes (0: whole)
};

// The board's image as a description, for tests that change one table.
atom_rom board_atom_rom(const boards::board& b);
atom_rom board_atom_rom(const boards::board& b, const bios_options& options);
// A Southern or Sea Islands board's power table as a description, for tests
// that change one state or sub-table and write it with powerplay_table(); an
// empty description (no states) for the other boards.
powerplay board_powerplay(const boards::board& b);
// Malformed variants of the board's tables, for the readers' bounds: its
// power table (data table 15) written with `fault`, its integrated system
// information cut to `truncate_to` bytes (0: whole). A test puts either
// into the image with atom_rom::data_table.
table_bytes board_power_table(const boards::board& b, powerplay_fault fault);
table_bytes board_igp_info(const boards::board& b, uint32_t truncate_to);
// The board's option ROM bytes.
std::vector<uint8_t> board_atom_bios(const boards::board& b);
std::vector<uint8_t> board_atom_bios(const boards::board& b, const bios_options& options);
// The registers the board's posting leaves set (register offset, value):
// the boot engine and memory clocks its tables keep. Empty without an ATOM
// BIOS.
std::vector<std::pair<uint32_t, uint32_t>> posted_registers(const boards::board& b);

}  // namespace sim::bios
