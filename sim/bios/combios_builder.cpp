/*
 * Assembles a legacy combios option ROM image byte by byte. The script classes append encoded
 * entries to a buffer, and their bytes() returns a copy with the end marker added, ready to be
 * handed to combios_rom as a table. combios_rom only collects tables, pointers and overrides;
 * build() does the layout, first growing parents, then placing tables, then patching pointers and
 * the header, and finally padding and finishing the image. Offsets exist only once placement is
 * done, so each patching step has to follow it.
 */
#include "sim/bios/combios_builder.h"

#include <algorithm>
#include <cstring>

#include "host/lib/byte_reader.h"
#include "sim/boards/option_rom.h"

namespace sim::bios {

namespace {

using namespace combios;

// Beside the ROM-header pointer at 0x48, which the usual 0x40 would overlap.
constexpr uint32_t PCIR_OFFSET = 0x60;
constexpr reg16 ROM_HEADER_POINTER{0x48};
constexpr uint16_t HEADER_AT = 0x80;
// The header holds every id's word.
constexpr uint8_t FULL_HEADER_LENGTH = HEADER_SLOT[HEADER_TABLE_COUNT - 1] + 2;
// Since tables start here, no placed table has offset 0, and build() can take 0 to mean an absent
// one.
constexpr uint16_t FIRST_TABLE_AT = 0x100;
constexpr uint32_t ROM_UNIT = 512;
constexpr uint8_t PCIR_CODE_TYPE_X86 = 0;

void put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

// Low half first: 0x12345678 becomes 78 56 34 12.
void put32(std::vector<uint8_t>& v, uint32_t x)
{
    put16(v, static_cast<uint16_t>(x));
    put16(v, static_cast<uint16_t>(x >> 16));
}

// The command sits above the register field, and register bits outside the mask are dropped.
uint16_t mmio_id(uint8_t command, uint16_t reg)
{
    return static_cast<uint16_t>(command << MMIO_COMMAND_SHIFT | (reg & MMIO_REGISTER_MASK));
}

// Null means the table does not hang off a parent.
const sub_table* find_sub_table(uint8_t id)
{
    for (const sub_table& s : SUB_TABLES)
        if (s.id == id)
            return &s;
    return nullptr;
}

}  // namespace

// ---- scripts ----

mmio_script& mmio_script::write(uint16_t reg, uint32_t value)
{
    put16(data_, mmio_id(MMIO_WRITE, reg));
    put32(data_, value);
    return *this;
}

mmio_script& mmio_script::mask(uint16_t reg, uint32_t and_mask, uint32_t or_mask)
{
    put16(data_, mmio_id(MMIO_MASK, reg));
    put32(data_, and_mask);
    put32(data_, or_mask);
    return *this;
}

mmio_script& mmio_script::delay(uint16_t us)
{
    put16(data_, mmio_id(MMIO_DELAY, 0));
    put16(data_, us);
    return *this;
}

mmio_script& mmio_script::poll(uint16_t which, uint16_t count)
{
    put16(data_, mmio_id(MMIO_POLL, which));
    put16(data_, count);
    return *this;
}

mmio_script& mmio_script::skip(uint16_t reg)
{
    put16(data_, mmio_id(MMIO_SKIP, reg));
    return *this;
}

// Terminates a copy with a zero word, so the script can still be extended afterwards.
std::vector<uint8_t> mmio_script::bytes() const
{
    std::vector<uint8_t> v = data_;
    put16(v, 0);
    return v;
}

pll_script& pll_script::write(uint8_t reg, uint32_t value)
{
    data_.push_back(static_cast<uint8_t>(PLL_WRITE << PLL_OP_SHIFT | (reg & PLL_REGISTER_MASK)));
    put32(data_, value);
    return *this;
}

pll_script& pll_script::mask(uint8_t reg, uint8_t shift, uint8_t and_mask, uint8_t or_mask)
{
    data_.push_back(static_cast<uint8_t>(PLL_MASK << PLL_OP_SHIFT | (reg & PLL_REGISTER_MASK)));
    data_.insert(data_.end(), {shift, and_mask, or_mask});
    return *this;
}

// The wait kind takes the register field unmasked, so it must fit below the operation bits.
pll_script& pll_script::wait(pll_wait w)
{
    data_.push_back(static_cast<uint8_t>(PLL_WAIT << PLL_OP_SHIFT | w));
    return *this;
}

std::vector<uint8_t> pll_script::bytes() const
{
    std::vector<uint8_t> v = data_;
    v.push_back(0);
    return v;
}

ram_reset_script& ram_reset_script::wait()
{
    data_.push_back(RAM_RESET_WAIT);
    return *this;
}

// The top byte comes first, where the wait and end markers also stand, so it must differ from
// both. mode(0x01, 0x2345) gives 01 45 23.
ram_reset_script& ram_reset_script::mode(uint8_t top, uint16_t low)
{
    data_.push_back(top);
    put16(data_, low);
    return *this;
}

std::vector<uint8_t> ram_reset_script::bytes() const
{
    std::vector<uint8_t> v = data_;
    v.push_back(RAM_RESET_END);
    return v;
}

// ---- the image ----

combios_rom::combios_rom(uint16_t device_id, uint16_t vendor_id)
    : vendor_(vendor_id), device_(device_id), header_length_(FULL_HEADER_LENGTH)
{
}

// Ids out of range are ignored, and so is the RAM reset, whose place build() derives from the
// memory configuration table.
combios_rom& combios_rom::table(uint8_t id, std::vector<uint8_t> bytes)
{
    if (id <= LAST_TABLE && id != RAM_RESET)
        tables_[id] = std::move(bytes);
    return *this;
}

combios_rom& combios_rom::table(uint8_t id, pointing_table t)
{
    table(id, std::move(t.bytes));
    // Pointers are kept only beside a table, because build() patches them relative to that table's
    // offset.
    if (has(id))
        pointers_[id] = std::move(t.pointers);
    return *this;
}

combios_rom& combios_rom::remove(uint8_t id)
{
    tables_.erase(id);
    pointers_.erase(id);
    if (id == RAM_RESET)
        ram_reset_.clear();
    return *this;
}

// Gives the bytes as stored, before build() grows or relocates them. The pointer dangles once the
// table is removed.
const std::vector<uint8_t>* combios_rom::find(uint8_t id) const
{
    auto it = tables_.find(id);
    return it == tables_.end() ? nullptr : &it->second;
}

// Reaches the image only when there is a memory configuration table to follow; empty means none.
combios_rom& combios_rom::ram_reset(std::vector<uint8_t> bytes)
{
    ram_reset_ = std::move(bytes);
    return *this;
}

combios_rom& combios_rom::banner(std::string text)
{
    banner_ = std::move(text);
    return *this;
}

// A forced offset replaces the header word only; the table is still placed and linked as usual.
combios_rom& combios_rom::slot(uint8_t id, uint16_t offset)
{
    if (id < HEADER_TABLE_COUNT)
        forced_slots_[id] = offset;
    return *this;
}

combios_rom& combios_rom::header_length(uint8_t length)
{
    header_length_ = length;
    return *this;
}

combios_image combios_rom::build() const
{
    // Parents grow to hold the pointers of the tables placed behind them.
    std::map<uint8_t, std::vector<uint8_t>> tables = tables_;
    for (const auto& [id, bytes] : tables_) {
        const sub_table* s = find_sub_table(id);
        if (!s)
            continue;
        auto parent = tables.find(s->parent);
        // Growth must precede placement, since later tables would shift. A pointer at byte 16
        // needs a parent of 18 bytes; the added bytes are zero.
        if (parent != tables.end() && parent->second.size() < size_t(s->pointer) + 2)
            parent->second.resize(size_t(s->pointer) + 2);
    }

    combios_image out;
    out.header = HEADER_AT;
    std::vector<uint8_t>& img = out.bytes;
    img.assign(FIRST_TABLE_AT, 0);
    // Offsets are 16 bits wide, so a table has to start below 0x10000.
    auto place = [&img](const std::vector<uint8_t>& bytes) {
        const size_t at = img.size();
        img.insert(img.end(), bytes.begin(), bytes.end());
        return static_cast<uint16_t>(at);
    };
    if (!banner_.empty()) {
        place(std::vector<uint8_t>(banner_.begin(), banner_.end()));
        img.push_back(0);
    }
    for (const auto& [id, bytes] : tables) {
        out.at[id] = place(bytes);
        // Done while this table is still the last in the image, so extending it overlaps no other
        // table.
        if (id != MEM_CONFIG || ram_reset_.empty())
            continue;
        // The reader finds the RAM reset past the first zero byte.
        auto zero = std::find(bytes.begin(), bytes.end(), 0);
        if (zero == bytes.end()) {
            img.push_back(0);
            zero = bytes.end();
        }
        const size_t reset_at = out.at[id] + size_t(zero - bytes.begin()) + RAM_RESET_SKIP;
        // A table with bytes after its zero shares them with the RAM reset.
        img.resize(std::max(img.size(), reset_at + ram_reset_.size()));
        std::copy(ram_reset_.begin(), ram_reset_.end(), img.begin() + static_cast<ptrdiff_t>(reset_at));
        out.at[RAM_RESET] = static_cast<uint16_t>(reset_at);
    }

    // These words hold offsets within their own table and become image offsets: 0x12 in a table
    // placed at 0x140 becomes 0x152. Zero stays zero. This runs before the sub-table links, which
    // are already image offsets and must not have the base added.
    for (const auto& [id, at] : pointers_) {
        for (const uint16_t p : at) {
            uint8_t* word = &img[out.at[id] + p];
            if (const uint16_t offset = load_le16(word))
                store_le16(word, static_cast<uint16_t>(out.at[id] + offset));
        }
    }
    for (const auto& [id, bytes] : tables) {
        const sub_table* s = find_sub_table(id);
        // A sub-table whose parent is absent stays in the image unlinked.
        if (s && out.at[s->parent])
            store_le16(&img[out.at[s->parent] + s->pointer], out.at[id]);
    }

    uint8_t* header = &img[HEADER_AT];
    // The length is written as set, while the loop below fills every slot even beyond a shortened
    // length.
    header[HEADER_LENGTH] = header_length_;
    for (uint8_t id = 0; id < HEADER_TABLE_COUNT; ++id) {
        auto forced = forced_slots_.find(id);
        store_le16(header + HEADER_SLOT[id], forced != forced_slots_.end() ? forced->second : out.at[id]);
    }
    store_le16(&img[ROM_HEADER_POINTER.offset], HEADER_AT);

    // Room for the checksum byte, in whole ROM units.
    const size_t size = (img.size() + 1 + ROM_UNIT - 1) / ROM_UNIT * ROM_UNIT;
    // 1023 bytes pad to 1024, but 1024 pad to 1536, so the last byte is free. Resizing may move
    // the buffer, so pointers taken into it earlier, such as the header's, end here.
    img.resize(size, 0);
    boards::finish_rom_image(img.data(), {vendor_, device_, static_cast<uint32_t>(size), PCIR_CODE_TYPE_X86}, true,
                             PCIR_OFFSET);
    return out;
}

}  // namespace sim::bios
