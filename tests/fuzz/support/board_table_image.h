// A catalogue board's ATOM image with one data table made of the fuzz input
// (after its 4-byte common header), on the zero-reading card: the board's
// other tables (voltages, spread spectrum, firmware facts, memory) stay as
// the board carries them, so a reader that consults them beside the fuzzed
// one sees what it meets at boot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "fuzz/support/one_table_image.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"

namespace fuzz {

class board_table_image : public parsed_image {
public:
    board_table_image(const sim::boards::board& b, uint8_t index, uint8_t frev, uint8_t crev, const uint8_t* body,
                      size_t size)
        : parsed_image(sim::bios::atom_rom(rom_of(b)).data_table(index, table_of(frev, crev, body, size)).build())
    {
    }
    // The largest body a target passes: the board's own tables and this one
    // share the image's 16-bit offsets.
    static constexpr size_t MAX_BODY = 0x2000;

private:
    // The board's description, built once per board and process.
    static const sim::bios::atom_rom& rom_of(const sim::boards::board& b)
    {
        static std::map<std::string, sim::bios::atom_rom> roms;
        auto it = roms.find(b.name);
        if (it == roms.end())
            it = roms.emplace(b.name, sim::bios::board_atom_rom(b)).first;
        return it->second;
    }
};

}  // namespace fuzz
