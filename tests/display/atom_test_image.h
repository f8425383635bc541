// A small ATOM image for the interpreter's tests: the signatures, a ROM
// header, both master tables and whatever command and data tables a case
// adds, each table placed after the last. Bytecode is written as bytes with
// the opcode names of display/atom/atom_bytecode.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "display/atom/atom_bytecode.h"

namespace atom_test {

using bytes = std::vector<uint8_t>;

inline bytes operator+(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline bytes u16(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

struct image {
    static constexpr uint32_t ROM_HEADER = 0x80;
    static constexpr uint32_t CMD_MASTER = 0x100;
    static constexpr uint32_t DATA_MASTER = 0x200;
    static constexpr uint32_t BANNER = 0x300;
    static constexpr uint32_t FIRST_TABLE = 0x600;

    bytes b = bytes(0x4000);
    uint32_t next = FIRST_TABLE;

    explicit image(const std::string& banner = "TEST-ATOM")
    {
        put16(0, atom::ROM_SIGNATURE_VALUE);
        std::memcpy(&b[atom::VZD_MAGIC_OFFSET], atom::VZD_MAGIC, atom::VZD_MAGIC_LEN);
        put16(atom::ROM_HEADER_POINTER.offset, ROM_HEADER);
        std::memcpy(&b[ROM_HEADER + atom::ROM_HEADER_MAGIC_OFFSET], "ATOM", 4);
        put16(ROM_HEADER + atom::ROM_HEADER_BANNER.offset, BANNER);
        put16(ROM_HEADER + atom::ROM_HEADER_MASTER_COMMAND.offset, CMD_MASTER);
        put16(ROM_HEADER + atom::ROM_HEADER_MASTER_DATA.offset, DATA_MASTER);
        std::memcpy(&b[BANNER], banner.c_str(), banner.size() + 1);
    }

    void put16(uint32_t at, uint32_t v)
    {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    }

    // Command table `index` with its bytecode; returns its offset. Jump
    // targets count from the table's start: the code starts at 6.
    uint16_t command(int index, const bytes& code, uint8_t ws = 0, uint8_t ps = 0)
    {
        const uint32_t at = next;
        put16(at, uint32_t(code.size() + atom::COMMAND_CODE_START));
        b[at + 2] = 1;
        b[at + 3] = 1;
        b[at + 4] = ws;
        b[at + 5] = ps;
        std::memcpy(&b[at + atom::COMMAND_CODE_START], code.data(), code.size());
        put16(CMD_MASTER + atom::MASTER_ENTRIES + 2 * index, at);
        next = (at + atom::COMMAND_CODE_START + uint32_t(code.size()) + 15) & ~15u;
        return uint16_t(at);
    }

    // Data table `index`: its body after the 4-byte header; returns its offset.
    uint16_t data(int index, const bytes& body, uint8_t frev = 1, uint8_t crev = 1)
    {
        const uint32_t at = next;
        put16(at, uint32_t(body.size() + atom::TABLE_HEADER_SIZE));
        b[at + 2] = frev;
        b[at + 3] = crev;
        std::memcpy(&b[at + atom::TABLE_HEADER_SIZE], body.data(), body.size());
        put16(DATA_MASTER + atom::MASTER_ENTRIES + 2 * index, at);
        next = (at + atom::TABLE_HEADER_SIZE + uint32_t(body.size()) + 15) & ~15u;
        return uint16_t(at);
    }
};

}  // namespace atom_test
