#include "sim/boards/smbios_tables.h"

#include <cstring>
#include <stdexcept>

#include "sim/host/machine.h"

namespace sim::boards {

namespace {

constexpr uint8_t TYPE_BIOS = 0;
constexpr uint8_t TYPE_SYSTEM = 1;
constexpr uint8_t TYPE_BASEBOARD = 2;
constexpr uint8_t TYPE_CHASSIS = 3;
constexpr uint8_t TYPE_OEM_STRINGS = 11;
constexpr uint8_t TYPE_ONBOARD_DEVICE_EXTENDED = 41;
constexpr uint8_t TYPE_END_OF_TABLE = 127;

constexpr size_t SMBIOS3_EP_LENGTH = 0x18;
constexpr size_t SMBIOS2_EP_LENGTH = 0x1F;
constexpr size_t LEGACY_EP_LENGTH = 0x0F;
constexpr size_t SMBIOS2_DMI_PART = 0x10;
constexpr size_t DUMP_TABLE_OFFSET = 32;

void put16(std::vector<uint8_t>& v, size_t at, uint16_t x)
{
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    put16(v, at, static_cast<uint16_t>(x));
    put16(v, at + 2, static_cast<uint16_t>(x >> 16));
}

void put_anchor(std::vector<uint8_t>& v, size_t at, const char* anchor)
{
    std::memcpy(v.data() + at, anchor, std::strlen(anchor));
}

uint8_t bcd(smbios_version v)
{
    return static_cast<uint8_t>(v.major << 4 | (v.minor & 0xF));
}

// The legacy "_DMI_" part, alone or inside an SMBIOS 2 entry point.
void fill_dmi_part(std::vector<uint8_t>& ep, size_t at, uint8_t bcd_revision, const smbios_table_builder& table,
                   uint32_t table_address)
{
    put_anchor(ep, at, "_DMI_");
    put16(ep, at + 6, static_cast<uint16_t>(table.bytes().size()));
    put32(ep, at + 8, table_address);
    put16(ep, at + 12, table.count());
    ep[at + 14] = bcd_revision;
    fix_checksum(ep, at, LEGACY_EP_LENGTH, at + 5);
}

std::vector<uint8_t> u16le(uint16_t x)
{
    return {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8)};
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
    std::vector<uint8_t> s{type, static_cast<uint8_t>(4 + formatted.size())};
    append(s, {u16le(count_), formatted});
    for (const std::string& text : strings) {
        s.insert(s.end(), text.begin(), text.end());
        s.push_back(0);
    }
    if (strings.empty())
        s.push_back(0);
    s.push_back(0);
    add_raw(s);
}

void smbios_table_builder::add_raw(const std::vector<uint8_t>& bytes)
{
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    ++count_;
    if (bytes.size() > max_size_)
        max_size_ = static_cast<uint16_t>(bytes.size());
}

void smbios_table_builder::end_of_table()
{
    add(TYPE_END_OF_TABLE, {});
}

smbios_table_builder standard_smbios_table(const smbios_identity& id, smbios_version version)
{
    const bool v24 = version.major > 2 || (version.major == 2 && version.minor >= 4);
    smbios_table_builder t;

    // BIOS: vendor 1, version 2, segment 0xE800, date 3, 64 KiB, characteristics.
    std::vector<uint8_t> bios{1, 2, 0x00, 0xE8, 3, 0x00, 0x80, 0x98, 0x0B, 0x7F, 0x00, 0x00, 0x00, 0x00};
    if (v24)
        append(bios, {{0x03, 0x0D, 1, 0, 0xFF, 0xFF}});
    t.add(TYPE_BIOS, bios, {id.bios_vendor, id.bios_version, id.bios_date});

    // System: manufacturer 1, product 2, version 3, serial 4, UUID, wake-up
    // by power switch, then SKU and family (strings 5 and 6) from 2.4 on.
    std::vector<uint8_t> sys{1, 2, 3, 4};
    sys.insert(sys.end(), id.uuid, id.uuid + 16);
    sys.push_back(0x06);
    std::vector<std::string> sys_strings{id.sys_vendor, id.product, id.product_version, id.serial};
    if (v24) {
        append(sys, {{5, 6}});
        sys_strings.insert(sys_strings.end(), {"SKU-1", "Desktop"});
    }
    t.add(TYPE_SYSTEM, sys, sys_strings);

    // Base board: manufacturer 1, product 2, version 3, serial 4, asset 5,
    // hosting board, location 6, chassis handle 3, motherboard.
    t.add(TYPE_BASEBOARD, {1, 2, 3, 4, 5, 0x01, 6, 0x03, 0x00, 0x0A, 0x00},
          {id.board_vendor, id.board_name, id.board_version, "BSN-0001", "Asset-0001", "Main"});

    // Chassis: manufacturer 1, type, version 2, serial 3, asset 4, states safe.
    t.add(TYPE_CHASSIS,
          {1, id.chassis_type, 2, 3, 4, 0x03, 0x03, 0x03, 0x03, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x03},
          {id.chassis_vendor, "1.0", "CSN-0001", "Asset-0002"});

    t.add(TYPE_OEM_STRINGS, {1}, {id.oem_string});

    // The GPU on the board: enabled video, instance 1, 0000:01:00.0.
    t.add(TYPE_ONBOARD_DEVICE_EXTENDED, {1, 0x83, 1, 0x00, 0x00, 0x01, 0x00}, {"Onboard GPU"});

    t.end_of_table();
    return t;
}

void fix_checksum(std::vector<uint8_t>& bytes, size_t from, size_t length, size_t at)
{
    bytes[at] = 0;
    uint8_t sum = 0;
    for (size_t i = from; i < from + length; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    bytes[at] = static_cast<uint8_t>(-sum);
}

std::vector<uint8_t> smbios3_entry_point(smbios_version v, uint32_t table_length, uint64_t table_address)
{
    std::vector<uint8_t> ep(SMBIOS3_EP_LENGTH);
    put_anchor(ep, 0, "_SM3_");
    ep[6] = SMBIOS3_EP_LENGTH;
    ep[7] = v.major;
    ep[8] = v.minor;
    ep[9] = v.revision;
    ep[10] = 1;   // entry point revision
    put32(ep, 12, table_length);
    put32(ep, 16, static_cast<uint32_t>(table_address));
    put32(ep, 20, static_cast<uint32_t>(table_address >> 32));
    fix_checksum(ep, 0, SMBIOS3_EP_LENGTH, 5);
    return ep;
}

std::vector<uint8_t> smbios2_entry_point(smbios_version v, const smbios_table_builder& table, uint32_t table_address)
{
    std::vector<uint8_t> ep(SMBIOS2_EP_LENGTH);
    put_anchor(ep, 0, "_SM_");
    ep[5] = SMBIOS2_EP_LENGTH;
    ep[6] = v.major;
    ep[7] = v.minor;
    put16(ep, 8, table.max_structure_size());
    fill_dmi_part(ep, SMBIOS2_DMI_PART, bcd(v), table, table_address);
    fix_checksum(ep, 0, SMBIOS2_EP_LENGTH, 4);
    return ep;
}

std::vector<uint8_t> legacy_dmi_entry_point(uint8_t bcd_revision, const smbios_table_builder& table,
                                            uint32_t table_address)
{
    std::vector<uint8_t> ep(LEGACY_EP_LENGTH);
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
    throw std::logic_error("smbios layout");
}

std::vector<uint8_t> dump_bin(const std::vector<uint8_t>& entry_point, const std::vector<uint8_t>& table)
{
    std::vector<uint8_t> ep = entry_point;
    if (std::memcmp(ep.data(), "_SM3_", 5) == 0) {
        put32(ep, 16, DUMP_TABLE_OFFSET);
        put32(ep, 20, 0);
        fix_checksum(ep, 0, ep[6], 5);
    } else if (std::memcmp(ep.data(), "_SM_", 4) == 0) {
        put32(ep, SMBIOS2_DMI_PART + 8, DUMP_TABLE_OFFSET);
        fix_checksum(ep, SMBIOS2_DMI_PART, LEGACY_EP_LENGTH, SMBIOS2_DMI_PART + 5);
        fix_checksum(ep, 0, ep[5], 4);
    } else {
        put32(ep, 8, DUMP_TABLE_OFFSET);
        fix_checksum(ep, 0, LEGACY_EP_LENGTH, 5);
    }
    std::vector<uint8_t> file(DUMP_TABLE_OFFSET, 0);
    std::memcpy(file.data(), ep.data(), std::min(ep.size(), DUMP_TABLE_OFFSET));
    file.insert(file.end(), table.begin(), table.end());
    return file;
}

void place_smbios(machine& m, uint32_t entry_point_address, const std::vector<uint8_t>& entry_point,
                  uint32_t table_address, const std::vector<uint8_t>& table)
{
    if (!table.empty())
        std::memcpy(m.ram() + table_address, table.data(), table.size());
    if (!entry_point.empty())
        std::memcpy(m.ram() + entry_point_address, entry_point.data(), entry_point.size());
}

}  // namespace sim::boards
