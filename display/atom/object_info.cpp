/*
 * Decodes the board's output description from BIOS data tables into plain structs. A reader here
 * gets its table through atom_data_table, picks fields at fixed offsets from a byte_reader and
 * takes ok() as the verdict on the reads so far. The object table has an order of calls:
 * atom_object_table_read fills an atom_object_table first, then atom_object_table_next_path walks
 * its paths, while its object lists hand out record walks. Hot-plug detection runs in two steps,
 * with atom_gpio_pin_lookup producing the pin record that atom_hpd_from_gpio matches against the
 * chip family's register.
 */
#include "display/atom/object_info.h"

#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"

namespace {

// Object header, from the table's start (every offset inside is too).
constexpr reg16 OBJ_DEVICE_SUPPORT{4};
constexpr reg16 OBJ_CONNECTOR_TABLE{6};
constexpr reg16 OBJ_ROUTER_TABLE{8};
constexpr reg16 OBJ_ENCODER_TABLE{10};
constexpr reg16 OBJ_PATH_TABLE{14};
constexpr uint32_t OBJ_CONTENT_REV_MIN = 2;

// A list (object or path table): a count byte, the entries from offset 4.
constexpr uint32_t LIST_ENTRIES = 4;
constexpr uint32_t OBJECT_SIZE = 8;
constexpr reg16 OBJECT_ID{0};
constexpr reg16 OBJECT_SRC_DST{2};
constexpr reg16 OBJECT_RECORDS{4};

constexpr reg16 PATH_DEVICE_TAG{0};
constexpr reg16 PATH_SIZE{2};
constexpr reg16 PATH_CONNECTOR{4};
constexpr reg16 PATH_GPU{6};
// Four 16-bit fields; the path's object ids start right behind them.
constexpr uint32_t PATH_HEAD = 8;

constexpr reg8 RECORD_TYPE{0};
constexpr reg8 RECORD_SIZE{1};
constexpr reg16 CAP_RECORD_CAPS{2};

// Integrated system info: the slot configurations of enum ids 1 and 2.
constexpr reg32 IGP_SLOT_CONFIG_1{0x40};
constexpr reg32 IGP_SLOT_CONFIG_2{0x44};
constexpr uint8_t IGP_CONTENT_REV_MIN = 2;

// Supported devices.
constexpr reg16 SD_DEVICE_SUPPORT{4};
constexpr uint32_t SD_ENTRIES = 6;
// Directly behind sixteen 2-byte entries: 6 + 16 * 2 = 38.
constexpr uint32_t SD_HPD_SOURCES = 38;
constexpr uint32_t SD_ENTRIES_V1 = 10;

// External TMDS: byte 8 bit 1 is dual link.
constexpr reg8 XTMDS_MISC{8};
constexpr uint8_t XTMDS_DUAL_LINK = 0x2;

// GPIO pins: 16-bit register number, shift, id.
constexpr uint32_t GPIO_PIN_SIZE = 4;
constexpr reg16 GPIO_PIN_REG{0};
constexpr reg8 GPIO_PIN_SHIFT{2};
constexpr reg8 GPIO_PIN_ID{3};

// The hot-plug pins' GPIO register by generation, and the bit of each pin.
struct hpd_gpio_reg {
    uint32_t last_family;
    uint32_t reg;
};
// Rows must stay in ascending family order, because the lookup takes the first row whose
// last_family is not below the device's family.
constexpr hpd_gpio_reg HPD_GPIO_REGS[] = {
    {CHIP_RV740, 0x7E94},
    {CHIP_CAYMAN, 0x64B4},
    {CHIP_LAST, 0x65B4},
};
// The position in this array is the pin number returned, so the order must match VAZODU_HPD_1 (0)
// to VAZODU_HPD_6 (5).
constexpr uint32_t HPD_PIN_MASKS[] = {0x1, 0x100, 0x10000, 0x1000000, 0x4000000, 0x10000000};

}  // namespace

// ---- record lists and object lists ----

bool atom_record_walk::next(atom_object_record* out)
{
    // Checking the two header bytes with has() lets the walk end at the table's edge without a
    // refused read.
    if (!table_.has(at_, RECORD_SIZE.offset + 1))
        return false;
    const uint8_t type = table_.u8(at_ + RECORD_TYPE.offset);
    const uint8_t size = table_.u8(at_ + RECORD_SIZE.offset);
    // Size 0 must end the walk, since at_ would otherwise never move and the same record would
    // come back forever.
    if (size == 0 || type == 0 || type > ATOM_MAX_OBJECT_RECORD_NUMBER || !table_.has(at_, size))
        return false;
    *out = {type, table_.sub(at_, size)};
    // The position moves only on success, so once next() has returned false, further calls return
    // false too.
    at_ += size;
    return true;
}

// The list keeps its own view of the table, so a read the image refuses
// fails that view alone, not the table's other lists and paths.
atom_object_list::atom_object_list(const byte_reader& table, uint32_t offset) : table_(table), offset_(offset)
{
    // An offset outside the table leaves count_ at 0, which makes the accessors below turn down
    // each index.
    if (!table.has(offset))
        return;
    const uint32_t declared = table.u8(offset);
    // Objects past the table's end do not exist.
    const uint64_t first = uint64_t(offset) + LIST_ENTRIES;
    uint32_t n = 0;
    // With offset 100, a declared count of 5 and a 130-byte table, objects start at 104, 112 and
    // 120; a fourth would end at 136, so the count becomes 3.
    while (n < declared && table.has(first + uint64_t(n) * OBJECT_SIZE, OBJECT_SIZE))
        ++n;
    count_ = n;
}

uint16_t atom_object_list::id(uint32_t i) const
{
    return i < count_ ? table_.le(OBJECT_ID, offset_ + LIST_ENTRIES + uint64_t(i) * OBJECT_SIZE) : 0;
}

atom_record_walk atom_object_list::records(uint32_t i) const
{
    // An index past the count gets a walk over a default reader instead of one at a made-up
    // offset.
    if (i >= count_)
        return atom_record_walk(byte_reader(), 0);
    return atom_record_walk(table_, table_.le(OBJECT_RECORDS, offset_ + LIST_ENTRIES + uint64_t(i) * OBJECT_SIZE));
}

int atom_object_list::destination_index(uint32_t i, uint16_t id) const
{
    if (i >= count_)
        return -1;
    const byte_reader t = table_;   // a refused read fails this copy only
    const uint64_t at = t.le(OBJECT_SRC_DST, offset_ + LIST_ENTRIES + uint64_t(i) * OBJECT_SIZE);
    const uint8_t sources = t.u8(at);
    // The layout is a count byte, that many 2-byte source ids, a second count byte, then the
    // destination ids. With the table at 200 and one source, the destination count is at 203 and
    // the first destination id at 204.
    const uint64_t dst = at + 1 + uint64_t(sources) * 2;
    const uint8_t destinations = t.u8(dst);
    for (uint32_t n = 0; n < destinations && t.ok(); ++n) {
        const uint16_t d = t.le16(dst + 1 + uint64_t(n) * 2);
        // Testing ok() first keeps the value of a refused read from being taken for a match.
        if (t.ok() && d == id)
            return static_cast<int>(n);
    }
    return -1;
}

uint16_t atom_encoder_caps(const atom_object_list& encoders, uint32_t i)
{
    uint16_t caps = 0;
    atom_record_walk walk = encoders.records(i);
    atom_object_record r;
    while (walk.next(&r)) {
        if (r.type != ATOM_ENCODER_CAP_RECORD_TYPE)
            continue;
        // The read is bounded by the record's own declared size, so a capability record under 4
        // bytes leaves caps as it was.
        const uint16_t v = r.bytes.le(CAP_RECORD_CAPS);
        if (r.bytes.ok())
            caps = v;
    }
    return caps;
}

// ---- the object table ----

bool atom_object_table_read(atom_interp_context* ctx, atom_object_table* out)
{
    atom_data_view v;
    if (!atom_data_table(ctx, atom::DATA_OBJECT_HEADER, &v) || v.crev < OBJ_CONTENT_REV_MIN)
        return false;
    const byte_reader& t = v.table;
    out->view = v;
    out->device_support = t.le(OBJ_DEVICE_SUPPORT);
    const uint16_t connectors = t.le(OBJ_CONNECTOR_TABLE);
    const uint16_t routers = t.le(OBJ_ROUTER_TABLE);
    const uint16_t encoders = t.le(OBJ_ENCODER_TABLE);
    const uint16_t paths = t.le(OBJ_PATH_TABLE);
    out->path_count = t.u8(paths);
    out->path_offset = paths + LIST_ENTRIES;
    // One check covers all the header reads above. On false *out is already partly written and
    // must not be used.
    if (!t.ok())
        return false;
    // The lists copy the reader, so they are built after the check and start from one that has not
    // failed.
    out->connectors = atom_object_list(t, connectors);
    // A board without routers may leave the offset 0 (the header), which
    // reads as a list of no objects only when its count byte is 0.
    out->routers = routers ? atom_object_list(t, routers) : atom_object_list();
    out->encoders = atom_object_list(t, encoders);
    return true;
}

// Both *index and *cursor start at 0 and belong to the walk: the first counts paths against
// path_count, the second is the byte distance from the first path. They move together, and only
// when a path was read.
bool atom_object_table_next_path(const atom_object_table& t, uint32_t* index, uint64_t* cursor,
                                 atom_display_path* out)
{
    if (*index >= t.path_count)
        return false;
    const byte_reader& table = t.view.table;
    const uint64_t at = uint64_t(t.path_offset) + *cursor;
    const uint16_t size = table.le(PATH_SIZE, at);
    // The minimum size keeps the subtraction below from wrapping and guarantees that the cursor
    // advances.
    if (!table.ok() || size < PATH_HEAD || !table.has(at, size))
        return false;
    out->device_tag = table.le(PATH_DEVICE_TAG, at);
    out->connector_id = table.le(PATH_CONNECTOR, at);
    out->gpu_id = table.le(PATH_GPU, at);
    // A 14-byte path holds (14 - 8) / 2 = 3 ids; an odd last byte is dropped.
    out->object_count = (size - PATH_HEAD) / 2;
    out->objects = table.sub(at + PATH_HEAD, uint64_t(out->object_count) * 2);
    *cursor += size;
    ++*index;
    return true;
}

// An enum_id other than 1 reads the second word. *config is meaningful only when the result is
// true.
bool atom_igp_slot_config(atom_interp_context* ctx, uint8_t enum_id, uint32_t* config)
{
    atom_data_view v;
    if (!atom_data_table(ctx, atom::DATA_INTEGRATED_SYSTEM_INFO, &v) || v.crev < IGP_CONTENT_REV_MIN)
        return false;
    *config = v.table.le(enum_id == 1 ? IGP_SLOT_CONFIG_1 : IGP_SLOT_CONFIG_2);
    return v.table.ok();
}

// ---- supported devices, external TMDS ----

bool atom_supported_devices_read(atom_interp_context* ctx, atom_supported_devices* out)
{
    atom_data_view v;
    if (!atom_data_table(ctx, atom::DATA_SUPPORTED_DEVICES, &v))
        return false;
    const byte_reader& t = v.table;
    *out = {};
    out->device_support = t.le(SD_DEVICE_SUPPORT);
    out->entries = v.frev >= 2 ? ATOM_MAX_SUPPORTED_DEVICE : SD_ENTRIES_V1;
    for (uint32_t i = 0; i < out->entries; ++i) {
        const uint16_t e = t.le16(SD_ENTRIES + i * 2);
        // For example, 0x9123 gives connector type 2, DAC 3 and i2c id 0x91. With 10 entries, the
        // remaining devices keep the zeros set above.
        out->device[i] = {uint8_t((e >> 4) & 0xF), uint8_t(e & 0xF), uint8_t(e >> 8)};
    }
    // Format revision 2 also implies 16 entries, which is what puts the sources at SD_HPD_SOURCES.
    out->has_hpd_sources = v.frev >= 2 && v.crev >= 2;
    if (out->has_hpd_sources)
        t.copy(SD_HPD_SOURCES, out->hpd_source, ATOM_MAX_SUPPORTED_DEVICE);
    return t.ok();
}

int atom_xtmds_dual_link(atom_interp_context* ctx)
{
    atom_data_view v;
    if (!atom_data_table(ctx, atom::DATA_XTMDS_INFO, &v))
        return -1;
    const uint8_t misc = v.table.le(XTMDS_MISC);
    return v.table.ok() ? (misc & XTMDS_DUAL_LINK) != 0 : -1;
}

// ---- GPIO i2c entries ----

uint32_t atom_gpio_i2c_count(atom_interp_context* ctx)
{
    atom_data_view v;
    if (!atom_data_table(ctx, atom::DATA_GPIO_I2C_INFO, &v))
        return 0;
    // The division drops a partial last entry: 60 bytes after the header make 2 entries, with 6
    // bytes ignored.
    return (v.table.size() - atom::TABLE_HEADER_SIZE) / ATOM_GPIO_I2C_ENTRY_SIZE;
}

// A correction applies only if the entry still holds the register (and, for the later two, the i2c
// id) it expects, so tables with other values pass through unchanged.
void vazodu_atom_i2c_quirks(uint32_t family, atom_gpio_i2c_entry* e, uint32_t index)
{
    if (family >= CHIP_R420 && family <= CHIP_RV410 &&
        (e->clk_mask_reg == 0x18 || e->clk_mask_reg == 0x19 || e->clk_mask_reg == 0x1A)) {
        e->clk_mask_shift = 0x19;
        e->data_mask_shift = 0x18;
    }
    if (family >= CHIP_CEDAR && index == 7 && e->clk_mask_reg == 0x1936 && e->i2c_id == 0) {
        e->i2c_id = 0x97;
        e->data_mask_shift = e->data_en_shift = e->data_y_shift = e->data_a_shift = 8;
    }
    if (family >= CHIP_RV620 && index == 4 && e->clk_mask_reg == 0x1FDA && e->i2c_id == 0x94)
        e->i2c_id = 0x14;
}

bool atom_gpio_i2c_entry_read(atom_interp_context* ctx, uint32_t family, uint32_t i, atom_gpio_i2c_entry* out)
{
    atom_data_view v;
    if (!atom_data_table(ctx, atom::DATA_GPIO_I2C_INFO, &v))
        return false;
    byte_reader e = v.table.sub(atom::TABLE_HEADER_SIZE + uint64_t(i) * ATOM_GPIO_I2C_ENTRY_SIZE, ATOM_GPIO_I2C_ENTRY_SIZE);
    // A refused sub() fails the table's reader, so this is the check that rejects an index past
    // the last whole entry.
    if (!v.table.ok())
        return false;
    // Eight words and nine bytes are consumed in struct order, 25 of the entry's 27 bytes. Braced
    // initialisation evaluates left to right, which the next_u8() sequence below relies on.
    uint16_t regs[8];
    for (uint16_t& r : regs)
        r = e.next_le16();
    *out = {regs[0], regs[1], regs[2], regs[3], regs[4], regs[5], regs[6], regs[7], e.next_u8(),
            e.next_u8(), e.next_u8(), e.next_u8(), e.next_u8(), e.next_u8(), e.next_u8(), e.next_u8(), e.next_u8()};
    vazodu_atom_i2c_quirks(family, out, i);
    return e.ok();
}

// ---- GPIO pins ----

vazodu_gpio_record atom_gpio_pin_lookup(atom_interp_context* ctx, uint8_t id)
{
    atom_data_view v;
    if (!atom_data_table(ctx, atom::DATA_GPIO_PIN_LUT, &v))
        return {};
    const byte_reader& t = v.table;
    const uint64_t count = (t.size() - atom::TABLE_HEADER_SIZE) / GPIO_PIN_SIZE;
    for (uint64_t n = 0; n < count; ++n) {
        const uint64_t at = atom::TABLE_HEADER_SIZE + n * GPIO_PIN_SIZE;
        if (t.le(GPIO_PIN_ID, at) != id)
            continue;
        const uint32_t shift = t.le(GPIO_PIN_SHIFT, at);
        // The register number becomes a byte offset: 0x1FA5 * 4 = 0x7E94. The mask keeps the shift
        // below 32, where shifting a 32-bit value is defined; the record still carries the raw
        // shift.
        return {true, id, uint32_t(t.le(GPIO_PIN_REG, at)) * 4, 1u << (shift & 31), shift};
    }
    return {};
}

int atom_hpd_from_gpio(uint32_t family, const vazodu_gpio_record& gpio)
{
    uint32_t reg = 0;
    for (const hpd_gpio_reg& r : HPD_GPIO_REGS)
        if (family <= r.last_family) {
            reg = r.reg;
            break;
        }
    // Register and bit must both match. On a family up to CHIP_RV740, register 0x7E94 with mask
    // 0x100 gives pin 1, VAZODU_HPD_2.
    if (!gpio.valid || gpio.reg != reg)
        return VAZODU_HPD_NONE;
    for (int pin = 0; pin < int(sizeof HPD_PIN_MASKS / sizeof HPD_PIN_MASKS[0]); ++pin)
        if (gpio.mask == HPD_PIN_MASKS[pin])
            return pin;
    return VAZODU_HPD_NONE;
}
