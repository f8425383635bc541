/*
 * Builds SMBIOS and DMI tables as byte vectors and copies them into a simulated machine's RAM or
 * into a dump image. The table builder appends structures while tracking their count and largest
 * size, and an entry point is then filled from those totals and the address the table will have.
 * So the table has to be complete, end-of-table structure included, before an entry point is made
 * from it. Checksums come last, because a later change to a covered byte spoils the sum; dump_bin
 * therefore recomputes them after it moves the table address.
 */
#include "sim/boards/smbios_tables.h"

#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "host/lib/byte_reader.h"
#include "host/smbios_regs.h"
#include "sim/host/machine.h"

namespace sim::boards {

namespace {

// The longest of the three entry points, the SMBIOS 2 one, takes 31 bytes, so each of them fits in
// front of the table.
constexpr size_t DUMP_TABLE_OFFSET = 32;

// A field of the map in an entry point or structure that starts at `base`.
template <typename T>
void put(std::vector<uint8_t>& v, basic_reg<T> r, std::type_identity_t<T> x, size_t base = 0)
{
    const size_t at = base + r.offset;
    // The whole field has to fit, not just its first byte: a 4-byte field at 28 in a 31-byte
    // vector throws, since 28 + 4 is 32.
    if (at + sizeof(T) > v.size())
        throw std::out_of_range("smbios field");
    // The register's type alone sets the width, and the value converts to it. Widths other than 1
    // and 2 take the 32-bit branch, so a 64-bit address is written as two halves.
    if constexpr (sizeof(T) == 1)
        v[at] = x;
    else if constexpr (sizeof(T) == 2)
        store_le16(v.data() + at, x);
    else
        store_le32(v.data() + at, x);
}

// Copies the characters without the terminating zero. Unlike put(), it does not check the range,
// so the vector must already be long enough.
void put_anchor(std::vector<uint8_t>& v, size_t at, const char* anchor)
{
    std::memcpy(v.data() + at, anchor, std::strlen(anchor));
}

// The part of a structure after its header, as add() takes it.
std::vector<uint8_t> formatted_area(const std::vector<uint8_t>& structure)
{
    // Lets a structure be filled with put() at offsets counted from its start, then drops the
    // header because add() writes its own. The input needs at least the header's bytes.
    return {structure.begin() + SMBIOS_HEADER_SIZE, structure.end()};
}

constexpr uint8_t ONBOARD_VIDEO = 3;

uint8_t bcd(smbios_version v)
{
    // Version 2.8 gives 0x28. The mask keeps a large minor from spilling into the major's digit.
    return static_cast<uint8_t>(v.major << 4 | (v.minor & 0xF));
}

// The legacy "_DMI_" part, alone or inside an SMBIOS 2 entry point.
void fill_dmi_part(std::vector<uint8_t>& ep, size_t at, uint8_t bcd_revision, const smbios_table_builder& table,
                   uint32_t table_address)
{
    put_anchor(ep, at, "_DMI_");
    // The field has 16 bits, so a table described this way has to stay below 64 KiB.
    put(ep, DMI_TABLE_LENGTH, static_cast<uint16_t>(table.bytes().size()), at);
    put(ep, DMI_TABLE_ADDRESS, table_address, at);
    put(ep, DMI_STRUCTURE_COUNT, table.count(), at);
    put(ep, DMI_BCD_REVISION, bcd_revision, at);
    // Sums only the bytes from `at`, so the part checks out by itself whether or not a larger
    // entry point surrounds it.
    fix_checksum(ep, at, DMI_EP_SIZE, at + DMI_EP_CHECKSUM.offset);
}

void append(std::vector<uint8_t>& v, std::initializer_list<std::vector<uint8_t>> parts)
{
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
}

}  // namespace

void smbios_table_builder::add(uint8_t type, const std::vector<uint8_t>& formatted,
                               const std::vector<std::string>& strings)
{
    std::vector<uint8_t> s(SMBIOS_HEADER_SIZE);
    put(s, SMBIOS_TYPE, type);
    // Counts the header and the formatted area but not the strings, and has to fit in one byte.
    put(s, SMBIOS_LENGTH, static_cast<uint8_t>(SMBIOS_HEADER_SIZE + formatted.size()));
    // The count before this structure is added serves as its handle, so the first one gets 0.
    put(s, SMBIOS_HANDLE, count_);
    append(s, {formatted});
    for (const std::string& text : strings) {
        s.insert(s.end(), text.begin(), text.end());
        s.push_back(0);
    }
    // The string area ends with two zero bytes in either case. With strings, the last one's
    // terminator is the first of them: "ab" gives 61 62 00 00. Without strings, both are added
    // here.
    if (strings.empty())
        s.push_back(0);
    s.push_back(0);
    add_raw(s);
}

void smbios_table_builder::add_raw(const std::vector<uint8_t>& bytes)
{
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    // One call counts as one structure whatever the bytes hold, and it also moves on the handle
    // that add() gives next.
    ++count_;
    // The size compared is that of the whole structure, strings and terminators included, unlike
    // the length byte in its header.
    if (bytes.size() > max_size_)
        max_size_ = static_cast<uint16_t>(bytes.size());
}

void smbios_table_builder::end_of_table()
{
    add(SMBIOS_TYPE_END_OF_TABLE, {});
}

// The order of the add() calls sets the handles: BIOS 0, system 1, base board 2, chassis 3. The
// base board names its chassis by handle, so a structure inserted before the chassis would break
// that link.
smbios_table_builder standard_smbios_table(const smbios_identity& id, smbios_version version)
{
    const bool v24 = version.major > 2 || (version.major == 2 && version.minor >= 4);
    smbios_table_builder t;

    // BIOS: vendor 1, version 2, segment 0xE800, date 3, 64 KiB, characteristics.
    std::vector<uint8_t> bios{1, 2, 0x00, 0xE8, 3, 0x00, 0x80, 0x98, 0x0B, 0x7F, 0x00, 0x00, 0x00, 0x00};
    // These six bytes lengthen the structure from 18 to 24 bytes, header included.
    if (v24)
        append(bios, {{0x03, 0x0D, 1, 0, 0xFF, 0xFF}});
    t.add(SMBIOS_TYPE_BIOS, bios, {id.bios_vendor, id.bios_version, id.bios_date});

    // System: manufacturer 1, product 2, version 3, serial 4, UUID, wake-up
    // by power switch, then SKU and family (strings 5 and 6) from 2.4 on.
    std::vector<uint8_t> sys{1, 2, 3, 4};
    sys.insert(sys.end(), id.uuid, id.uuid + 16);
    sys.push_back(0x06);
    std::vector<std::string> sys_strings{id.sys_vendor, id.product, id.product_version, id.serial};
    // The bytes 5 and 6 are 1-based positions in the string list, so they and the two strings have
    // to be added together.
    if (v24) {
        append(sys, {{5, 6}});
        sys_strings.insert(sys_strings.end(), {"SKU-1", "Desktop"});
    }
    t.add(SMBIOS_TYPE_SYSTEM, sys, sys_strings);

    // Base board: manufacturer 1, product 2, version 3, serial 4, asset 5,
    // hosting board, location 6, chassis handle 3, motherboard.
    t.add(SMBIOS_TYPE_BASEBOARD, {1, 2, 3, 4, 5, 0x01, 6, 0x03, 0x00, 0x0A, 0x00},
          {id.board_vendor, id.board_name, id.board_version, "BSN-0001", "Asset-0001", "Main"});

    // Chassis: manufacturer 1, type, version 2, serial 3, asset 4, states safe.
    t.add(SMBIOS_TYPE_CHASSIS,
          {1, id.chassis_type, 2, 3, 4, 0x03, 0x03, 0x03, 0x03, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x03},
          {id.chassis_vendor, "1.0", "CSN-0001", "Asset-0002"});

    std::vector<uint8_t> oem(SMBIOS_HEADER_SIZE + 1);
    put(oem, SMBIOS_OEM_STRING_COUNT, 1);
    t.add(SMBIOS_TYPE_OEM_STRINGS, formatted_area(oem), {id.oem_string});

    // The GPU on the board: enabled video, instance 1, 0000:01:00.0.
    std::vector<uint8_t> gpu(SMBIOS_ONBOARD_EXT_DEVFN.offset + 1u);
    put(gpu, SMBIOS_ONBOARD_EXT_NAME, 1);
    put(gpu, SMBIOS_ONBOARD_EXT_TYPE,
        static_cast<uint8_t>(SMBIOS_DEVICE_TYPE_ENABLED.mask() | SMBIOS_DEVICE_TYPE_KIND.make(ONBOARD_VIDEO)));
    put(gpu, SMBIOS_ONBOARD_EXT_INSTANCE, 1);
    put(gpu, SMBIOS_ONBOARD_EXT_SEGMENT, 0);
    put(gpu, SMBIOS_ONBOARD_EXT_BUS, 0x01);
    put(gpu, SMBIOS_ONBOARD_EXT_DEVFN, 0x00);
    t.add(SMBIOS_TYPE_ONBOARD_DEVICES_EXTENDED, formatted_area(gpu), {"Onboard GPU"});

    t.end_of_table();
    return t;
}

void fix_checksum(std::vector<uint8_t>& bytes, size_t from, size_t length, size_t at)
{
    // The old checksum must not count towards the new sum.
    bytes[at] = 0;
    uint8_t sum = 0;
    for (size_t i = from; i < from + length; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    // The negated sum, modulo 256, brings the total to 0: a sum of 0xF0 stores 0x10.
    bytes[at] = static_cast<uint8_t>(-sum);
}

std::vector<uint8_t> smbios3_entry_point(smbios_version v, uint32_t table_length, uint64_t table_address)
{
    std::vector<uint8_t> ep(SMBIOS3_EP_SIZE);
    put_anchor(ep, 0, "_SM3_");
    put(ep, SMBIOS3_EP_LENGTH, SMBIOS3_EP_SIZE);
    put(ep, SMBIOS3_MAJOR, v.major);
    put(ep, SMBIOS3_MINOR, v.minor);
    put(ep, SMBIOS3_DOCREV, v.revision);
    put(ep, SMBIOS3_EP_REVISION, 1);
    // This entry point carries no structure count; a parser stops at the end-of-table structure or
    // at this length.
    put(ep, SMBIOS3_TABLE_MAX_SIZE, table_length);
    put(ep, SMBIOS3_TABLE_ADDRESS_LO, static_cast<uint32_t>(table_address));
    put(ep, SMBIOS3_TABLE_ADDRESS_HI, static_cast<uint32_t>(table_address >> 32));
    fix_checksum(ep, 0, SMBIOS3_EP_SIZE, SMBIOS3_EP_CHECKSUM.offset);
    return ep;
}

std::vector<uint8_t> smbios2_entry_point(smbios_version v, const smbios_table_builder& table, uint32_t table_address)
{
    std::vector<uint8_t> ep(SMBIOS2_EP_SIZE);
    put_anchor(ep, 0, "_SM_");
    put(ep, SMBIOS2_EP_LENGTH, SMBIOS2_EP_SIZE);
    put(ep, SMBIOS2_MAJOR, v.major);
    put(ep, SMBIOS2_MINOR, v.minor);
    put(ep, SMBIOS2_MAX_STRUCTURE_SIZE, table.max_structure_size());
    // Must come before the outer checksum, which also runs over these bytes.
    fill_dmi_part(ep, SMBIOS2_DMI_PART, bcd(v), table, table_address);
    fix_checksum(ep, 0, SMBIOS2_EP_SIZE, SMBIOS2_EP_CHECKSUM.offset);
    return ep;
}

std::vector<uint8_t> legacy_dmi_entry_point(uint8_t bcd_revision, const smbios_table_builder& table,
                                            uint32_t table_address)
{
    std::vector<uint8_t> ep(DMI_EP_SIZE);
    fill_dmi_part(ep, 0, bcd_revision, table, table_address);
    return ep;
}

std::vector<uint8_t> entry_point(smbios_layout layout, smbios_version v, const smbios_table_builder& table,
                                 uint32_t table_address)
{
    switch (layout) {
    case smbios_layout::smbios3:
        return smbios3_entry_point(v, static_cast<uint32_t>(table.bytes().size()), table_address);
    case smbios_layout::smbios2:
        return smbios2_entry_point(v, table, table_address);
    case smbios_layout::legacy_dmi:
        return legacy_dmi_entry_point(bcd(v), table, table_address);
    }
    // Reached only when `layout` holds a value that is none of the enumerators.
    throw std::logic_error("smbios layout");
}

std::vector<uint8_t> dump_bin(const std::vector<uint8_t>& entry_point, const std::vector<uint8_t>& table)
{
    std::vector<uint8_t> ep = entry_point;
    // The entry point must hold at least the five bytes compared here. One that matches neither
    // anchor is handled as a legacy one.
    if (std::memcmp(ep.data(), "_SM3_", 5) == 0) {
        put(ep, SMBIOS3_TABLE_ADDRESS_LO, DUMP_TABLE_OFFSET);
        put(ep, SMBIOS3_TABLE_ADDRESS_HI, 0);
        // The range comes from the entry point's own length byte, which must not exceed the
        // vector's size.
        fix_checksum(ep, 0, ep[SMBIOS3_EP_LENGTH.offset], SMBIOS3_EP_CHECKSUM.offset);
    } else if (std::memcmp(ep.data(), "_SM_", 4) == 0) {
        put(ep, DMI_TABLE_ADDRESS, DUMP_TABLE_OFFSET, SMBIOS2_DMI_PART);
        // The inner checksum goes first, because its byte is part of the outer sum.
        fix_checksum(ep, SMBIOS2_DMI_PART, DMI_EP_SIZE, SMBIOS2_DMI_PART + DMI_EP_CHECKSUM.offset);
        fix_checksum(ep, 0, ep[SMBIOS2_EP_LENGTH.offset], SMBIOS2_EP_CHECKSUM.offset);
    } else {
        put(ep, DMI_TABLE_ADDRESS, DUMP_TABLE_OFFSET);
        fix_checksum(ep, 0, DMI_EP_SIZE, DMI_EP_CHECKSUM.offset);
    }
    std::vector<uint8_t> file(DUMP_TABLE_OFFSET, 0);
    // A shorter entry point leaves zeros up to the table: 24 bytes are followed by 8 zeros.
    std::memcpy(file.data(), ep.data(), std::min(ep.size(), DUMP_TABLE_OFFSET));
    file.insert(file.end(), table.begin(), table.end());
    return file;
}

void place_smbios(machine& m, uint32_t entry_point_address, const std::vector<uint8_t>& entry_point,
                  uint32_t table_address, const std::vector<uint8_t>& table)
{
    // An empty vector is skipped, so either part can be placed alone. The addresses are offsets
    // from the start of RAM, and each part has to fit there.
    if (!table.empty())
        std::memcpy(m.ram() + table_address, table.data(), table.size());
    if (!entry_point.empty())
        std::memcpy(m.ram() + entry_point_address, entry_point.data(), entry_point.size());
}

}  // namespace sim::boards
