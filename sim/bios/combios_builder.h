// The legacy video BIOS assembler: an option ROM whose BIOS header (found
// through the u16 at 0x48) holds the offsets of the tables by id, the tables
// themselves as bytes, the tables reached through another table's pointers,
// and the RAM reset table behind the memory configuration. Tests build the
// image a case needs, malformed ones included (a header word pointing
// anywhere, a short header); boards build theirs in sim/bios/combios_tables.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "display/combios/combios_layout.h"

namespace sim::bios {

// A register table (ids 0, 17, 34, 35): records as the reader runs them.
class mmio_script {
public:
    mmio_script& write(uint16_t reg, uint32_t value);
    mmio_script& mask(uint16_t reg, uint32_t and_mask, uint32_t or_mask);
    mmio_script& delay(uint16_t us);
    // combios::MMIO_POLL_PLL_BUSY or MMIO_POLL_MEM_READY, up to `count` reads.
    mmio_script& poll(uint16_t which, uint16_t count);
    // A record the reader steps over (commands 6 and 7).
    mmio_script& skip(uint16_t reg = 0);
    // The records and the ending zero word.
    std::vector<uint8_t> bytes() const;

private:
    std::vector<uint8_t> data_;
};

// A PLL table (ids 13, 19).
class pll_script {
public:
    pll_script& write(uint8_t reg, uint32_t value);
    // Byte `shift` of the register: kept where `and_mask` has ones, then `or_mask` set.
    pll_script& mask(uint8_t reg, uint8_t shift, uint8_t and_mask, uint8_t or_mask);
    pll_script& wait(combios::pll_wait w);
    // The records and the ending zero byte.
    std::vector<uint8_t> bytes() const;

private:
    std::vector<uint8_t> data_;
};

// The RAM reset table (id 38).
class ram_reset_script {
public:
    // Wait for the memory to report ready.
    ram_reset_script& wait();
    // A write of the SDRAM mode register: `top` its top byte, `low` its low half.
    ram_reset_script& mode(uint8_t top, uint16_t low);
    // The records and the end byte.
    std::vector<uint8_t> bytes() const;

private:
    std::vector<uint8_t> data_;
};

// A table whose own pointers (u16 words at `pointers`, each an offset from
// the table's start, 0 for none) become image offsets when it is placed.
struct pointing_table {
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> pointers;
};

// A built image and where each table landed (0: absent), for tests that
// spoil a table in place.
struct combios_image {
    std::vector<uint8_t> bytes;
    uint16_t header = 0;
    std::array<uint16_t, combios::LAST_TABLE + 1> at{};
};

class combios_rom {
public:
    explicit combios_rom(uint16_t device_id, uint16_t vendor_id = 0x1002);

    // A table by id: 0..33 in the header, 34..37 and 39..44 behind their
    // parent's pointer (the parent must be placed too; it grows to hold the
    // pointer), 38 through ram_reset.
    combios_rom& table(uint8_t id, std::vector<uint8_t> bytes);
    combios_rom& table(uint8_t id, pointing_table t);
    combios_rom& remove(uint8_t id);
    bool has(uint8_t id) const { return tables_.count(id) != 0; }
    const std::vector<uint8_t>* find(uint8_t id) const;
    // The RAM reset table, placed RAM_RESET_SKIP bytes past the memory
    // configuration's first zero byte (the memory configuration must be
    // placed and hold one).
    combios_rom& ram_reset(std::vector<uint8_t> bytes);
    // The sign-on text, placed before the tables and ended by a zero byte.
    combios_rom& banner(std::string text);

    // ---- malformed images ----
    // The header word of id 0..33 holds `offset` whatever is placed.
    combios_rom& slot(uint8_t id, uint16_t offset);
    // The header's length byte (a short header hides the later ids).
    combios_rom& header_length(uint8_t length);

    combios_image build() const;

private:
    uint16_t vendor_, device_;
    uint8_t header_length_;
    std::map<uint8_t, std::vector<uint8_t>> tables_;
    std::map<uint8_t, std::vector<uint16_t>> pointers_;
    std::vector<uint8_t> ram_reset_;
    std::string banner_;
    std::map<uint8_t, uint16_t> forced_slots_;
};

}  // namespace sim::bios
