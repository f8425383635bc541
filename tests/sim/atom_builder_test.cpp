// The ATOM BIOS assembler: the bytes it writes for instructions whose
// encoding the interpreter's operand rules fix, labels resolved to offsets
// from the table's start, and the image frame (option-ROM header, PCI data
// structure, checksum, ATOM magic) of every board's BIOS.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "host/lib/byte_reader.h"
#include "host/pci_rom_regs.h"
#include "sim/bios/atom_builder.h"
#include "sim/bios/atom_tables.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"

namespace {

using namespace sim::bios;
using bytes = std::vector<uint8_t>;

// One instruction sequence and the complete bytes expected for it, without a table header.
struct encoding_case {
    const char* name;
    atom_code code;
    bytes want;
};

TEST(AtomBuilder, EncodesOperandsAsTheInterpreterReadsThem)
{
    // Each operand instruction is an opcode, an attribute byte, the destination index and then the
    // source. The attribute holds the source kind in bits 2:0, an alignment in bits 5:3 and the
    // selector in bits 7:6. So 0xE5 is 11 100 101: selector 3, alignment 4, kind 5, an immediate.
    // Register numbers take two bytes, low byte first, while the other destinations here take one.
    const encoding_case cases[] = {
        // A 32-bit register source: attribute 0, both register numbers u16.
        {"MOVE_REG reg <- reg", atom_code().move(reg(0x1234), reg(0x0010)), {1, 0x00, 0x34, 0x12, 0x10, 0x00}},
        // Source [15:0] of an immediate into bits [15:0] of a register: kind 5, alignment 1, selector 0.
        {"MOVE_REG word <- imm16", atom_code().move(reg(0x0020, atom::ALIGN_WORD0), imm(0xBEEF, atom::ALIGN_WORD0)),
         {1, 0x0D, 0x20, 0x00, 0xEF, 0xBE}},
        // A 16-bit source placed at [31:0] uses selector 3.
        {"MOVE_PS dword <- ws word", atom_code().move(ps(2), ws(1, atom::ALIGN_WORD0)), {2, 0xCA, 0x02, 0x01}},
        // A byte source placed at [31:24]: selector 3 of the byte group.
        {"ADD_WS byte24 <- imm8", atom_code().add(ws(0x42, atom::ALIGN_BYTE24), imm(7, atom::ALIGN_BYTE0)),
         {45, 0xE5, 0x42, 0x07}},
        {"SHIFT_LEFT_FB keeps the alignment", atom_code().shift_left(fb(3, atom::ALIGN_BYTE8), 4), {22, 0x28, 3, 4}},
        {"MASK_MC byte", atom_code().mask(mc(0x10, atom::ALIGN_BYTE0), 0xF0, imm(0x05, atom::ALIGN_BYTE0)),
         {97, 0x25, 0x10, 0xF0, 0x05}},
        {"CLEAR_PLL", atom_code().clear(pll(0x21)), {88, 0x00, 0x21}},
        {"ID source", atom_code().move(ps(0), id(0x0108)), {2, 0x04, 0x00, 0x08, 0x01}},
        {"SET_PORT, CALL_TABLE, EOT", atom_code().set_port(0x81).call_table(48).eot(), {55, 0x81, 0x00, 82, 48, 91}},
    };
    for (const encoding_case& c : cases)
        EXPECT_EQ(c.code.finish(), c.want) << c.name;
}

TEST(AtomBuilder, LabelsAreOffsetsFromTheTableStart)
{
    atom_code c;
    // Labels exist before they have a place, which lets the code refer forward; finish() fills in
    // the offsets.
    const auto back = c.new_label(), ahead = c.new_label();
    c.bind(back).nop();                                           // code offset 0: table offset 6
    c.jump(atom::OP_JUMP_EQUAL, ahead);                           // 1..3
    c.switch_(ps(0, atom::ALIGN_BYTE0), {{5, back}, {9, ahead}}); // 4..: 66, attr, index, cases, end
    c.jump(atom::OP_JUMP, back);
    c.bind(ahead).eot();
    const bytes code = c.finish();
    // The end opcode is the last byte and the table header takes 6 bytes. The code is 21 bytes
    // long, so the label stands at 6 + 20 = 26.
    const uint16_t ahead_at = static_cast<uint16_t>(6 + code.size() - 1);
    EXPECT_EQ(load_le16(&code[2]), ahead_at);
    EXPECT_EQ(code[4], atom::OP_SWITCH);
    // The switch starts at 4, so its first case is at 7: a marker, a one-byte value and a two-byte
    // target at 9. The second case follows at 11 with its target at 13, the end mark is at 15, and
    // the last jump has its target at 18.
    EXPECT_EQ(code[7], atom::CASE_MAGIC);
    EXPECT_EQ(code[8], 5) << "a byte source takes one-byte case values";
    EXPECT_EQ(load_le16(&code[9]), 6);
    EXPECT_EQ(load_le16(&code[13]), ahead_at);
    EXPECT_EQ(load_le16(&code[15]), atom::CASE_END);
    EXPECT_EQ(load_le16(&code[18]), 6);

    atom_code unbound;
    unbound.jump(atom::OP_JUMP, unbound.new_label());
    // Only finish() can refuse this, since a label may be bound at any time before it.
    EXPECT_THROW(unbound.finish(), std::logic_error);
    EXPECT_THROW(atom_code().move(id(4), imm(1)), std::logic_error) << "an ID operand is no destination";
    // A byte destination cannot take a word source; the sizes must agree.
    EXPECT_THROW(atom_code().move(reg(4, atom::ALIGN_BYTE0), imm(1, atom::ALIGN_WORD0)), std::logic_error);
}

TEST(AtomBuilder, EveryBoardImageIsAnOptionRomWithTheAtomFrame)
{
    // Counts the boards that reach the ATOM checks, so the test cannot pass by skipping them all.
    int atom_boards = 0;
    for (const sim::boards::board& b : sim::boards::catalogue()) {
        const bytes rom = sim::boards::board_option_rom(b);
        byte_reader r(rom.data(), rom.size());
        SCOPED_TRACE(b.name);
        EXPECT_EQ(r.u8(0), PCI_ROM_SIGNATURE_0_VALUE);
        EXPECT_EQ(r.u8(1), PCI_ROM_SIGNATURE_1_VALUE);
        EXPECT_EQ(rom.size() % PCI_ROM_IMAGE_UNIT, 0u);
        // Eight bits wide on purpose: the sum wraps at 256, and a valid image ends at 0.
        uint8_t sum = 0;
        for (uint8_t v : rom)
            sum = static_cast<uint8_t>(sum + v);
        EXPECT_EQ(sum, 0);
        // The structure's place comes from the image itself, and its fields are read relative to
        // it.
        const uint16_t pcir = r.le(PCI_ROM_PCIR_POINTER);
        EXPECT_EQ(r.le(PCIR_SIGNATURE, pcir), PCIR_SIGNATURE_VALUE);
        EXPECT_EQ(r.le(PCIR_DEVICE, pcir), b.device_id);
        EXPECT_EQ(r.le(PCIR_IMAGE_LENGTH, pcir) * PCI_ROM_IMAGE_UNIT, rom.size());
        // Other boards only have to satisfy the option-ROM checks above.
        if (!has_atom_bios(b))
            continue;
        ++atom_boards;
        EXPECT_EQ(std::memcmp(&rom[atom::VZD_MAGIC_OFFSET], atom::VZD_MAGIC, atom::VZD_MAGIC_LEN), 0);
        // The pointer field is two bytes wide, so the structure may begin right behind it but no
        // earlier.
        EXPECT_GE(pcir, atom::ROM_HEADER_POINTER.offset + 2) << "the PCI data structure overlaps the ATOM fields";
        const uint16_t header = r.le(atom::ROM_HEADER_POINTER);
        EXPECT_EQ(std::memcmp(&rom[header + atom::ROM_HEADER_MAGIC_OFFSET], "ATOM", 4), 0);
        // A lookup gives 0 for an absent table, so any other offset shows that the table is there.
        for (uint8_t t : {atom::DATA_FIRMWARE_INFO, atom::DATA_VRAM_INFO, atom::DATA_VOLTAGE_OBJECT_INFO})
            EXPECT_NE(atom_rom::data_table_offset(rom, t), 0) << "data table " << int(t);
        EXPECT_NE(atom_rom::command_table_offset(rom, atom::CMD_ASIC_INIT), 0);
    }
    EXPECT_GT(atom_boards, 0);
}

TEST(AtomBuilder, TablesCarryTheirSizeAndRevisions)
{
    const bytes rom = atom_rom()
                          .data_table(atom::DATA_FIRMWARE_INFO, firmware_info_table(1, 3, {.engine_clock = 12345}))
                          .command_table(atom::CMD_ASIC_INIT, {1, 2, 3, 0x84, atom_code().eot().finish()})
                          .build();
    const uint16_t fw = atom_rom::data_table_offset(rom, atom::DATA_FIRMWARE_INFO);
    // A table starts with its whole size in two bytes, header included, followed by the two
    // revision bytes.
    EXPECT_EQ(load_le16(&rom[fw]), 96);
    EXPECT_EQ(rom[fw + 2], 1);
    EXPECT_EQ(rom[fw + 3], 3);
    EXPECT_EQ(load_le32(&rom[fw + 8]), 12345u);
    const uint16_t init = atom_rom::command_table_offset(rom, atom::CMD_ASIC_INIT);
    // Six header bytes and one end opcode make the size 7, stored as 7, 0. The revisions 1 and 2
    // and the bytes 3 and 0x84 follow as they were given.
    EXPECT_EQ(bytes(rom.begin() + init, rom.begin() + init + 7), (bytes{7, 0, 1, 2, 3, 0x84, atom::OP_EOT}));
    EXPECT_EQ(atom_rom::data_table_offset(rom, atom::DATA_VRAM_INFO), 0) << "an absent table has offset 0";
}

}  // namespace
