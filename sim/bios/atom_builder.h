// The ATOM BIOS assembler: builds a video BIOS image from C++ descriptions.
// An image is the option-ROM header and PCI data structure, the ATOM ROM
// header with its banner, the master command and data tables, and the
// tables themselves: data tables as bytes at the offsets their readers use,
// command tables as bytecode written with `atom_code` (labels resolved when
// the table is placed). Tests build exactly the image a case needs; boards
// build theirs in sim/bios/board_bios.cpp.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "display/atom/atom_bytecode.h"

namespace sim::bios {

// ---- data tables ----

// A table's bytes, header included: offsets are the ones its reader uses
// (from the table's start). The size and revisions are filled when placed.
class table_bytes {
public:
    table_bytes(uint8_t frev, uint8_t crev, size_t size = 4);

    table_bytes& u8(size_t at, uint8_t v);
    table_bytes& u16(size_t at, uint16_t v);
    table_bytes& u32(size_t at, uint32_t v);
    table_bytes& bytes(size_t at, const std::vector<uint8_t>& v);
    // Appends at the end.
    table_bytes& add8(uint8_t v) { return u8(data_.size(), v); }
    table_bytes& add16(uint16_t v) { return u16(data_.size(), v); }
    table_bytes& add32(uint32_t v) { return u32(data_.size(), v); }
    // Grows (zero-filled) to at least n bytes.
    table_bytes& reserve(size_t n);

    uint8_t frev() const { return frev_; }
    uint8_t crev() const { return crev_; }
    size_t size() const { return data_.size(); }
    const std::vector<uint8_t>& data() const { return data_; }

private:
    uint8_t frev_, crev_;
    std::vector<uint8_t> data_;
};

// ---- command tables ----

// An operand: its kind, the bytes that name it (register number, index,
// data offset or immediate) and which bits of a dword it means.
struct operand {
    atom::arg_kind k;
    uint32_t value;
    atom::arg_align a = atom::ALIGN_DWORD;
};
inline operand reg(uint16_t r, atom::arg_align a = atom::ALIGN_DWORD) { return {atom::ARG_REG, r, a}; }
inline operand ps(uint8_t i, atom::arg_align a = atom::ALIGN_DWORD) { return {atom::ARG_PS, i, a}; }
inline operand ws(uint8_t i, atom::arg_align a = atom::ALIGN_DWORD) { return {atom::ARG_WS, i, a}; }
inline operand fb(uint8_t i, atom::arg_align a = atom::ALIGN_DWORD) { return {atom::ARG_FB, i, a}; }
inline operand id(uint16_t off, atom::arg_align a = atom::ALIGN_DWORD) { return {atom::ARG_ID, off, a}; }
inline operand imm(uint32_t v, atom::arg_align a = atom::ALIGN_DWORD) { return {atom::ARG_IMM, v, a}; }
inline operand pll(uint8_t r, atom::arg_align a = atom::ALIGN_DWORD) { return {atom::ARG_PLL, r, a}; }
inline operand mc(uint8_t r, atom::arg_align a = atom::ALIGN_DWORD) { return {atom::ARG_MC, r, a}; }
// Byte `n` of a parameter block or of the firmware scratch buffer.
inline operand ps_byte(uint32_t n)
{
    return ps(static_cast<uint8_t>(n / 4), static_cast<atom::arg_align>(atom::ALIGN_BYTE0 + n % 4));
}
inline operand fb_byte(uint32_t n)
{
    return fb(static_cast<uint8_t>(n / 4), static_cast<atom::arg_align>(atom::ALIGN_BYTE0 + n % 4));
}
// A register's number as the bytecode names it (its byte offset / 4).
inline uint16_t reg_number(reg32 r) { return static_cast<uint16_t>(r.offset / 4); }

// One command table's bytecode. Operations append; a label marks a place
// that jumps and SWITCH cases name before or after it is bound. Misuse (a
// destination that cannot be written, widths that do not match, a label
// never bound) throws std::logic_error: a test's table is wrong, not the
// driver.
class atom_code {
public:
    using label = int;

    label new_label();
    atom_code& bind(label l);

    atom_code& move(operand dst, operand src);
    atom_code& and_(operand dst, operand src);
    atom_code& or_(operand dst, operand src);
    atom_code& xor_(operand dst, operand src);
    atom_code& add(operand dst, operand src);
    atom_code& sub(operand dst, operand src);
    atom_code& mul(operand dst, operand src);
    atom_code& div(operand dst, operand src);
    atom_code& compare(operand dst, operand src);
    atom_code& test(operand dst, operand src);
    atom_code& shl(operand dst, operand src);
    atom_code& shr(operand dst, operand src);
    atom_code& shift_left(operand dst, uint8_t count);
    atom_code& shift_right(operand dst, uint8_t count);
    atom_code& clear(operand dst);
    atom_code& mask(operand dst, uint32_t keep, operand src);

    atom_code& set_port(uint16_t port);   // 0: memory-mapped; else indirect program `port`
    atom_code& set_pci_port();
    atom_code& set_sysio_port();
    atom_code& set_reg_block(uint16_t base);
    atom_code& set_fb_base(operand src);
    atom_code& set_data_block(uint8_t table);   // 0: none, 255: this table

    // OP_JUMP or one of the conditional jumps after it.
    atom_code& jump(atom::opcode op, label target);
    struct case_entry {
        uint32_t value;
        label target;
    };
    atom_code& switch_(operand src, const std::vector<case_entry>& cases);
    atom_code& call_table(uint8_t table);
    atom_code& delay_ms(uint8_t ms);
    atom_code& delay_us(uint8_t us);
    atom_code& post_card(uint8_t code);
    atom_code& nop();
    atom_code& beep();
    atom_code& eot();
    // Bytes as they are, for what the assembler will not write (bad opcodes,
    // stray case bytes, cut-off operands).
    atom_code& raw(const std::vector<uint8_t>& bytes);

    // The bytecode with every label resolved to its offset from the table's
    // start (the code begins at offset 6, after the header).
    std::vector<uint8_t> finish() const;
    size_t size() const { return code_.size(); }

private:
    atom_code& two_operand(atom::opcode first, operand dst, operand src);
    atom_code& one_operand(atom::opcode first, operand dst);
    atom_code& bytes_op(std::initializer_list<uint8_t> bytes);
    void put_dst(operand dst);
    void put_src(operand src);
    void put_imm(uint32_t v, atom::arg_align a);
    void put16(uint16_t v);
    void put_target(label l);

    std::vector<uint8_t> code_;
    std::vector<long> labels_;                          // code offset, -1 when unbound
    std::vector<std::pair<size_t, label>> fixups_;      // where a u16 target goes
};

struct command_table {
    uint8_t frev = 1, crev = 1;
    uint8_t ws_words = 0;
    uint8_t ps_bytes = 0;
    std::vector<uint8_t> code;   // atom_code::finish()
};

// ---- indirect I/O programs (data table 23) ----

// One program; the bytes follow the start marker and end with END.
class iio_program {
public:
    iio_program& nop();
    iio_program& read(uint16_t io_reg);
    iio_program& write(uint16_t io_reg);
    iio_program& clear(uint8_t count, uint8_t shift);
    iio_program& set(uint8_t count, uint8_t shift);
    iio_program& move_index(uint8_t count, uint8_t src_shift, uint8_t dst_shift);
    iio_program& move_attr(uint8_t count, uint8_t src_shift, uint8_t dst_shift);
    iio_program& move_data(uint8_t count, uint8_t src_shift, uint8_t dst_shift);
    iio_program& raw(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> finish() const;   // with END

private:
    std::vector<uint8_t> code_;
};

// Data table 23 from numbered programs, in order.
table_bytes iio_table(const std::vector<std::pair<uint8_t, iio_program>>& programs);

// ---- the image ----

struct pci_identity {
    uint16_t vendor = 0x1002;
    uint16_t device = 0;
};

class atom_rom {
public:
    atom_rom& pci(pci_identity id);
    // The BIOS message text the driver prints as its banner.
    atom_rom& banner(std::string text);
    atom_rom& data_table(uint8_t index, table_bytes t);
    atom_rom& command_table(uint8_t index, command_table t);
    atom_rom& remove_data_table(uint8_t index);
    atom_rom& remove_command_table(uint8_t index);

    // The whole ROM: a multiple of 512 bytes that sums to 0.
    std::vector<uint8_t> build() const;

    // Where the build puts things, for tests that spoil an image.
    static constexpr uint32_t ROM_HEADER = 0x100;
    static constexpr uint32_t MASTER_COMMAND_ENTRIES = 81;
    static constexpr uint32_t MASTER_DATA_ENTRIES = 34;
    // Offsets of the tables in a built image (0 when absent).
    static uint16_t data_table_offset(const std::vector<uint8_t>& image, uint8_t index);
    static uint16_t command_table_offset(const std::vector<uint8_t>& image, uint8_t index);

private:
    pci_identity pci_;
    std::string banner_ = "VELMOR-ATOM";
    std::map<uint8_t, table_bytes> data_;
    std::map<uint8_t, sim::bios::command_table> commands_;
};

}  // namespace sim::bios
