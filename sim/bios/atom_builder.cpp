/*
 * Assembles ATOM BIOS images in memory, from single bytecode instructions up to a complete ROM.
 * Code is appended to a byte vector with jump targets left as zero placeholders, which finish()
 * patches once the labels are bound. The finished code goes into a command_table, while data
 * tables and indirect I/O programs become table_bytes. atom_rom keeps both sorts of table in maps
 * by number, and build() lays them out behind fixed headers, enters their 16-bit offsets in the
 * master tables and pads the result to whole ROM units. Misuse that the builders detect is thrown
 * as an exception.
 */
#include "sim/bios/atom_builder.h"

#include <cstring>
#include <initializer_list>
#include <stdexcept>

#include "host/lib/byte_reader.h"
#include "host/pci_rom_regs.h"
#include "sim/boards/option_rom.h"

namespace sim::bios {

using namespace atom;

namespace {

// Image layout. The PCI data structure sits past the ATOM magic at 0x30 and
// the ROM-header pointer at 0x48, which the usual 0x40 would overlap.
constexpr uint32_t PCIR_OFFSET = 0x60;
// The ROM header occupies 0x100 to 0x147, so the first block that build() places, the banner,
// starts at 0x148.
constexpr uint32_t ROM_HEADER_SIZE = 0x48;
constexpr uint32_t MAX_IMAGE = 64 << 10;   // every offset is 16 bits

uint8_t first_of_group(opcode first, arg_kind dst)
{
    const uint8_t op = group_op(first, dst);
    // A zero from group_op means that this operation has no opcode for the destination kind, an
    // immediate for instance.
    if (!op)
        throw std::logic_error("atom_code: operand cannot be a destination");
    return op;
}

// The destination selector that puts a source of alignment `src` at `dst`.
uint8_t selector(arg_align src, arg_align dst)
{
    // The lowest selector whose entry in the source's row equals the wanted alignment wins. A pair
    // with no such entry ends in the throw below.
    for (uint8_t sel = 0; sel < 4; ++sel)
        if (dst_align[src][sel] == dst)
            return sel;
    throw std::logic_error("atom_code: source and destination widths differ");
}

uint8_t attribute(operand src, arg_align dst)
{
    // The destination's alignment is not stored itself. It is expressed by the selector, which has
    // meaning only together with the source alignment beside it.
    return attr(src.k, src.a, selector(src.a, dst));
}

}  // namespace

// ---- table_bytes ----

table_bytes::table_bytes(uint8_t frev, uint8_t crev, size_t size) : frev_(frev), crev_(crev), data_(size < 4 ? 4 : size)
{
}

table_bytes& table_bytes::reserve(size_t n)
{
    // The table grows but never shrinks, and new bytes are zero. A u16 written at offset 10 of a
    // 4-byte table gives 12 bytes, with 4 to 9 zero.
    if (data_.size() < n)
        data_.resize(n);
    return *this;
}

table_bytes& table_bytes::u8(size_t at, uint8_t v)
{
    reserve(at + 1);
    data_[at] = v;
    return *this;
}

table_bytes& table_bytes::u16(size_t at, uint16_t v)
{
    reserve(at + 2);
    store_le16(&data_[at], v);
    return *this;
}

table_bytes& table_bytes::u32(size_t at, uint32_t v)
{
    reserve(at + 4);
    store_le32(&data_[at], v);
    return *this;
}

table_bytes& table_bytes::bytes(size_t at, const std::vector<uint8_t>& v)
{
    reserve(at + v.size());
    // An empty vector still grows the table to `at` bytes, but there is nothing to copy and
    // &data_[at] could lie one past the end.
    if (!v.empty())
        std::memcpy(&data_[at], v.data(), v.size());
    return *this;
}

// ---- atom_code ----

atom_code::label atom_code::new_label()
{
    // A label is an index into labels_, and -1 marks it as not yet bound.
    labels_.push_back(-1);
    return static_cast<label>(labels_.size() - 1);
}

atom_code& atom_code::bind(label l)
{
    // The position counts from the start of the code, without the table header, which finish()
    // adds. Binding a label again moves it for every reference, earlier ones included. at() throws
    // for a label that new_label() did not hand out.
    labels_.at(l) = static_cast<long>(code_.size());
    return *this;
}

void atom_code::put16(uint16_t v)
{
    code_.push_back(static_cast<uint8_t>(v));
    code_.push_back(static_cast<uint8_t>(v >> 8));
}

void atom_code::put_imm(uint32_t v, arg_align a)
{
    // The alignment sets how many bytes are written, low byte first. With a two-byte alignment
    // 0x1234 becomes 34 12, and bits above that width are dropped.
    for (unsigned i = 0; i < align_size[a]; ++i)
        code_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void atom_code::put_dst(operand dst)
{
    // A register number takes two bytes and any other destination one, so the kind decides where
    // the next operand begins.
    if (dst.k == ARG_REG)
        put16(static_cast<uint16_t>(dst.value));
    else
        code_.push_back(static_cast<uint8_t>(dst.value));
}

void atom_code::put_src(operand src)
{
    // The length of a source depends on its kind: two bytes for a register or data offset, the
    // width of the alignment for an immediate, one byte for the rest.
    switch (src.k) {
    case ARG_REG:
    case ARG_ID:
        put16(static_cast<uint16_t>(src.value));
        break;
    case ARG_IMM:
        put_imm(src.value, src.a);
        break;
    default:
        code_.push_back(static_cast<uint8_t>(src.value));
        break;
    }
}

void atom_code::put_target(label l)
{
    // This lookup is only a bounds check. It throws on an unknown label before a fixup is
    // recorded, which lets finish() index labels_ unchecked.
    labels_.at(l);
    // The position is taken before the placeholder is appended, so it points at the target's low
    // byte.
    fixups_.push_back({code_.size(), l});
    put16(0);
}

atom_code& atom_code::two_operand(opcode first, operand dst, operand src)
{
    // The order is opcode, attribute, destination, source. move(reg(0x10), imm(5)) gives the
    // opcode and attribute, then 10 00, then 05 00 00 00, eight bytes in all.
    code_.push_back(first_of_group(first, dst.k));
    code_.push_back(attribute(src, dst.a));
    put_dst(dst);
    put_src(src);
    return *this;
}

atom_code& atom_code::move(operand dst, operand src) { return two_operand(OP_MOVE, dst, src); }
atom_code& atom_code::and_(operand dst, operand src) { return two_operand(OP_AND, dst, src); }
atom_code& atom_code::or_(operand dst, operand src) { return two_operand(OP_OR, dst, src); }
atom_code& atom_code::xor_(operand dst, operand src) { return two_operand(OP_XOR, dst, src); }
atom_code& atom_code::add(operand dst, operand src) { return two_operand(OP_ADD, dst, src); }
atom_code& atom_code::sub(operand dst, operand src) { return two_operand(OP_SUB, dst, src); }
atom_code& atom_code::mul(operand dst, operand src) { return two_operand(OP_MUL, dst, src); }
atom_code& atom_code::div(operand dst, operand src) { return two_operand(OP_DIV, dst, src); }
atom_code& atom_code::compare(operand dst, operand src) { return two_operand(OP_COMPARE, dst, src); }
atom_code& atom_code::test(operand dst, operand src) { return two_operand(OP_TEST, dst, src); }
atom_code& atom_code::shl(operand dst, operand src) { return two_operand(OP_SHL, dst, src); }
atom_code& atom_code::shr(operand dst, operand src) { return two_operand(OP_SHR, dst, src); }

atom_code& atom_code::one_operand(opcode first, operand dst)
{
    // The attribute carries only the destination's alignment.
    code_.push_back(first_of_group(first, dst.k));
    code_.push_back(attr(ARG_REG, dst.a));
    put_dst(dst);
    return *this;
}

atom_code& atom_code::shift_left(operand dst, uint8_t count)
{
    // The count is a plain byte after the destination, whereas shl() and shr() take theirs as a
    // full source operand.
    return one_operand(OP_SHIFT_LEFT, dst).bytes_op({count});
}

atom_code& atom_code::shift_right(operand dst, uint8_t count)
{
    return one_operand(OP_SHIFT_RIGHT, dst).bytes_op({count});
}

atom_code& atom_code::clear(operand dst)
{
    return one_operand(OP_CLEAR, dst);
}

atom_code& atom_code::mask(operand dst, uint32_t keep, operand src)
{
    code_.push_back(first_of_group(OP_MASK, dst.k));
    code_.push_back(attribute(src, dst.a));
    put_dst(dst);
    // The mask comes before the source and has the source's width, so a byte-wide source takes a
    // one-byte mask.
    put_imm(keep, src.a);
    put_src(src);
    return *this;
}

atom_code& atom_code::set_port(uint16_t port)
{
    code_.push_back(OP_SET_PORT);
    put16(port);
    return *this;
}

atom_code& atom_code::set_pci_port()
{
    return bytes_op({OP_SET_PCI_PORT, 0});
}

atom_code& atom_code::set_sysio_port()
{
    return bytes_op({OP_SET_SYSIO_PORT, 0});
}

atom_code& atom_code::set_reg_block(uint16_t base)
{
    code_.push_back(OP_SET_REG_BLOCK);
    put16(base);
    return *this;
}

atom_code& atom_code::set_fb_base(operand src)
{
    code_.push_back(OP_SET_FB_BASE);
    // There is no destination operand, so the source's own alignment stands in for it when the
    // selector is chosen. switch_() does the same.
    code_.push_back(attribute(src, src.a));
    put_src(src);
    return *this;
}

atom_code& atom_code::set_data_block(uint8_t table)
{
    return bytes_op({OP_SET_DATA_BLOCK, table});
}

atom_code& atom_code::jump(opcode op, label target)
{
    // The range test relies on the jump opcodes being contiguous. It runs before anything is
    // appended, so a rejected opcode leaves the code unchanged.
    if (op < OP_JUMP || op > OP_JUMP_NOT_EQUAL)
        throw std::logic_error("atom_code: not a jump");
    code_.push_back(op);
    put_target(target);
    return *this;
}

atom_code& atom_code::switch_(operand src, const std::vector<case_entry>& cases)
{
    code_.push_back(OP_SWITCH);
    code_.push_back(attribute(src, src.a));
    put_src(src);
    // Each case is a marker byte, a value as wide as the source and a 16-bit target, which makes 1
    // + 4 + 2 = 7 bytes for a dword source. An empty list leaves just the end marker.
    for (const case_entry& c : cases) {
        code_.push_back(CASE_MAGIC);
        put_imm(c.value, src.a);
        put_target(c.target);
    }
    put16(CASE_END);
    return *this;
}

atom_code& atom_code::call_table(uint8_t table)
{
    return bytes_op({OP_CALL_TABLE, table});
}

atom_code& atom_code::delay_ms(uint8_t ms)
{
    return bytes_op({OP_DELAY_MILLISEC, ms});
}

atom_code& atom_code::delay_us(uint8_t us)
{
    return bytes_op({OP_DELAY_MICROSEC, us});
}

atom_code& atom_code::post_card(uint8_t code)
{
    return bytes_op({OP_POST_CARD, code});
}

atom_code& atom_code::nop()
{
    return bytes_op({OP_NOP});
}

atom_code& atom_code::beep()
{
    return bytes_op({OP_BEEP});
}

atom_code& atom_code::eot()
{
    return bytes_op({OP_EOT});
}

atom_code& atom_code::raw(const std::vector<uint8_t>& bytes)
{
    // Raw bytes move the labels bound after them like any other code, but a jump target written
    // inside them gets no fixup and must already count from the table's start.
    code_.insert(code_.end(), bytes.begin(), bytes.end());
    return *this;
}

atom_code& atom_code::bytes_op(std::initializer_list<uint8_t> bytes)
{
    code_.insert(code_.end(), bytes);
    return *this;
}

std::vector<uint8_t> atom_code::finish() const
{
    // Patching a copy keeps the placeholders in code_, so finish() can be called again after more
    // code or another bind().
    std::vector<uint8_t> out = code_;
    for (const auto& [at, l] : fixups_) {
        // Only labels that are referenced matter here; one that was created but never used does
        // not throw.
        if (labels_[l] < 0)
            throw std::logic_error("atom_code: label never bound");
        // Targets count from the table's start. With the code beginning at offset 6, a label bound
        // at code offset 10 is stored as 16.
        store_le16(&out[at], static_cast<uint16_t>(COMMAND_CODE_START + labels_[l]));
    }
    return out;
}

// ---- indirect I/O programs ----

iio_program& iio_program::nop()
{
    return raw({IIO_NOP});
}

iio_program& iio_program::read(uint16_t io_reg)
{
    return raw({IIO_READ, static_cast<uint8_t>(io_reg), static_cast<uint8_t>(io_reg >> 8)});
}

iio_program& iio_program::write(uint16_t io_reg)
{
    return raw({IIO_WRITE, static_cast<uint8_t>(io_reg), static_cast<uint8_t>(io_reg >> 8)});
}

iio_program& iio_program::clear(uint8_t count, uint8_t shift)
{
    return raw({IIO_CLEAR, count, shift});
}

iio_program& iio_program::set(uint8_t count, uint8_t shift)
{
    return raw({IIO_SET, count, shift});
}

iio_program& iio_program::move_index(uint8_t count, uint8_t src_shift, uint8_t dst_shift)
{
    return raw({IIO_MOVE_INDEX, count, src_shift, dst_shift});
}

iio_program& iio_program::move_attr(uint8_t count, uint8_t src_shift, uint8_t dst_shift)
{
    return raw({IIO_MOVE_ATTR, count, src_shift, dst_shift});
}

iio_program& iio_program::move_data(uint8_t count, uint8_t src_shift, uint8_t dst_shift)
{
    return raw({IIO_MOVE_DATA, count, src_shift, dst_shift});
}

iio_program& iio_program::raw(const std::vector<uint8_t>& bytes)
{
    code_.insert(code_.end(), bytes.begin(), bytes.end());
    return *this;
}

std::vector<uint8_t> iio_program::finish() const
{
    std::vector<uint8_t> out = code_;
    // The end marker is followed by two zero bytes, so a program grows by three bytes here, in a
    // copy that leaves code_ open for more.
    out.insert(out.end(), {IIO_END, 0, 0});
    return out;
}

table_bytes iio_table(const std::vector<std::pair<uint8_t, iio_program>>& programs)
{
    table_bytes t(1, 1);
    for (const auto& [number, program] : programs) {
        t.add8(IIO_START).add8(number);
        // Writing at t.size() appends. A table with one program made of a single read has 4 header
        // bytes, 2 for marker and number, 3 for the read, 3 for the end and 1 closing zero: 13 in
        // all.
        t.bytes(t.size(), program.finish());
    }
    t.add8(0);   // anything but a start marker ends the list
    return t;
}

// ---- the image ----

atom_rom& atom_rom::pci(pci_identity id)
{
    pci_ = id;
    return *this;
}

atom_rom& atom_rom::banner(std::string text)
{
    banner_ = std::move(text);
    return *this;
}

atom_rom& atom_rom::data_table(uint8_t index, table_bytes t)
{
    if (index >= MASTER_DATA_ENTRIES)
        throw std::logic_error("atom_rom: data table number beyond the master table");
    // A second table with the same number replaces the first, so a prepared ROM can have single
    // tables overridden.
    data_.insert_or_assign(index, std::move(t));
    return *this;
}

atom_rom& atom_rom::command_table(uint8_t index, sim::bios::command_table t)
{
    if (index >= MASTER_COMMAND_ENTRIES)
        throw std::logic_error("atom_rom: command table number beyond the master table");
    commands_.insert_or_assign(index, std::move(t));
    return *this;
}

atom_rom& atom_rom::remove_data_table(uint8_t index)
{
    // Removing an absent table does nothing. In the built image the master entry of a removed
    // table is 0.
    data_.erase(index);
    return *this;
}

atom_rom& atom_rom::remove_command_table(uint8_t index)
{
    commands_.erase(index);
    return *this;
}

std::vector<uint8_t> atom_rom::build() const
{
    // The image starts zero-filled up to the end of the ROM header, so the fixed fields are
    // written in place and everything else is appended through place().
    std::vector<uint8_t> img(ROM_HEADER + ROM_HEADER_SIZE);
    auto place = [&](const std::vector<uint8_t>& bytes) {
        // Blocks start at even offsets. The returned offset is cut to 16 bits, which holds because
        // the size check near the end rejects any image too large for it.
        if (img.size() & 1)
            img.push_back(0);
        const size_t at = img.size();
        img.insert(img.end(), bytes.begin(), bytes.end());
        return static_cast<uint16_t>(at);
    };

    std::memcpy(&img[VZD_MAGIC_OFFSET], VZD_MAGIC, VZD_MAGIC_LEN);
    store_le16(&img[ROM_HEADER_POINTER.offset], ROM_HEADER);
    // This pointer is good only until place() grows the vector, which may move its storage; it is
    // fetched again below before the header's last fields are written.
    uint8_t* header = &img[ROM_HEADER];
    store_le16(header + TABLE_SIZE.offset, ROM_HEADER_SIZE);
    header[TABLE_FORMAT_REV.offset] = 1;
    header[TABLE_CONTENT_REV.offset] = 1;
    std::memcpy(header + ROM_HEADER_MAGIC_OFFSET, ROM_HEADER_MAGIC, 4);

    std::vector<uint8_t> text(banner_.begin(), banner_.end());
    text.insert(text.end(), {'\r', '\n', 0});
    const uint16_t banner_at = place(text);

    // The master tables are placed before the tables they list, so their entries have fixed
    // positions to patch. Entries start at zero, which is how an absent table reads.
    std::vector<uint8_t> master_commands(MASTER_ENTRIES + 2 * MASTER_COMMAND_ENTRIES);
    std::vector<uint8_t> master_data(MASTER_ENTRIES + 2 * MASTER_DATA_ENTRIES);
    const uint16_t commands_at = place(master_commands);
    const uint16_t data_at = place(master_data);

    for (const auto& [index, t] : data_) {
        // Header fields are filled in a copy, so build() leaves the stored table alone and can be
        // repeated. The constructor's minimum of 4 bytes guarantees room for them, and whatever
        // the caller wrote there is overwritten.
        std::vector<uint8_t> bytes = t.data();
        store_le16(&bytes[TABLE_SIZE.offset], static_cast<uint16_t>(bytes.size()));
        bytes[TABLE_FORMAT_REV.offset] = t.frev();
        bytes[TABLE_CONTENT_REV.offset] = t.crev();
        const uint16_t at = place(bytes);   // placing may move the image: index it after
        store_le16(&img[data_at + MASTER_ENTRIES + 2 * index], at);
    }
    for (const auto& [index, t] : commands_) {
        // The header must be exactly COMMAND_CODE_START bytes long, because atom_code::finish()
        // has already added that length to every jump target.
        std::vector<uint8_t> bytes(COMMAND_CODE_START);
        bytes.insert(bytes.end(), t.code.begin(), t.code.end());
        store_le16(&bytes[TABLE_SIZE.offset], static_cast<uint16_t>(bytes.size()));
        bytes[TABLE_FORMAT_REV.offset] = t.frev;
        bytes[TABLE_CONTENT_REV.offset] = t.crev;
        bytes[COMMAND_WS_SIZE.offset] = t.ws_words;
        bytes[COMMAND_PS_SIZE.offset] = t.ps_bytes;
        const uint16_t at = place(bytes);
        store_le16(&img[commands_at + MASTER_ENTRIES + 2 * index], at);
    }
    // Both master tables get their own headers straight in the image; the two local vectors are
    // still all zero and now serve only for their sizes.
    for (uint16_t at : {commands_at, data_at}) {
        store_le16(&img[at + TABLE_SIZE.offset],
                   static_cast<uint16_t>((at == data_at ? master_data : master_commands).size()));
        img[at + TABLE_FORMAT_REV.offset] = img[at + TABLE_CONTENT_REV.offset] = 1;
    }

    header = &img[ROM_HEADER];
    store_le16(header + ROM_HEADER_BANNER.offset, banner_at);
    store_le16(header + ROM_HEADER_MASTER_COMMAND.offset, commands_at);
    store_le16(header + ROM_HEADER_MASTER_DATA.offset, data_at);

    // Room for the checksum byte, then whole ROM units.
    const size_t units = (img.size() + 1 + PCI_ROM_IMAGE_UNIT - 1) / PCI_ROM_IMAGE_UNIT;
    // With 512-byte units, 1023 bytes of content round up to 1024, while 1024 bytes need 1536
    // because the checksum byte no longer fits.
    const size_t size = units * PCI_ROM_IMAGE_UNIT;
    // Exactly 64 KiB is still accepted. Beyond it the 16-bit offsets stored above could have
    // wrapped, so the image is given up instead of returned.
    if (size > MAX_IMAGE)
        throw std::logic_error("atom_rom: tables beyond 64 KiB");
    img.resize(size);
    // This comes last because it needs the final size, and changing a byte afterwards would upset
    // the image's zero sum.
    boards::finish_rom_image(img.data(), {pci_.vendor, pci_.device, static_cast<uint32_t>(size), PCIR_CODE_TYPE_X86},
                             true, PCIR_OFFSET);
    return img;
}

namespace {

uint16_t master_entry(const std::vector<uint8_t>& image, reg16 header_field, uint8_t index)
{
    byte_reader r(image.data(), image.size());
    // Two steps lead to the master table: the pointer in the image gives the ROM header, and the
    // chosen field of that header gives the master's offset.
    const uint16_t master = r.le(header_field, r.le(ROM_HEADER_POINTER));
    // The index is not compared with the number of entries, so the caller keeps it below 34 for
    // data and 81 for commands.
    return r.le16(uint64_t(master) + MASTER_ENTRIES + 2u * index);
}

}  // namespace

uint16_t atom_rom::data_table_offset(const std::vector<uint8_t>& image, uint8_t index)
{
    return master_entry(image, ROM_HEADER_MASTER_DATA, index);
}

uint16_t atom_rom::command_table_offset(const std::vector<uint8_t>& image, uint8_t index)
{
    return master_entry(image, ROM_HEADER_MASTER_COMMAND, index);
}

}  // namespace sim::bios
