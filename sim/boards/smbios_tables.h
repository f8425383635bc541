// SMBIOS/DMI tables as a board's firmware leaves them in low memory: a
// structure table and one of three entry points (SMBIOS 3 "_SM3_", SMBIOS 2
// "_SM_" with its "_DMI_" part, or a legacy "_DMI_" alone).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {
class machine;
}

namespace sim::boards {

enum class smbios_layout { smbios3, smbios2, legacy_dmi };

// Builds a structure table; handles are numbered in order of addition.
class smbios_table_builder {
public:
    // `formatted` is the formatted area after the 4-byte header.
    void add(uint8_t type, const std::vector<uint8_t>& formatted, const std::vector<std::string>& strings = {});
    // Raw bytes, for tables that lie about their own structure.
    void add_raw(const std::vector<uint8_t>& bytes);
    void end_of_table();

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    uint16_t count() const { return count_; }
    uint16_t max_structure_size() const { return max_size_; }

private:
    std::vector<uint8_t> bytes_;
    uint16_t count_ = 0;
    uint16_t max_size_ = 0;
};

struct smbios_version {
    uint8_t major, minor, revision;
};

// The identity a board's firmware describes.
struct smbios_identity {
    const char* bios_vendor;
    const char* bios_version;
    const char* bios_date;
    const char* sys_vendor;
    const char* product;
    const char* product_version;
    const char* serial;
    uint8_t uuid[16];
    const char* board_vendor;
    const char* board_name;
    const char* board_version;
    const char* chassis_vendor;
    uint8_t chassis_type;
    const char* oem_string;
};

// BIOS, system, base board, chassis, OEM strings, the GPU as an onboard
// device (extended) and the end-of-table structure.
smbios_table_builder standard_smbios_table(const smbios_identity& id, smbios_version version);

// Entry points for a table at `table_address`.
std::vector<uint8_t> smbios3_entry_point(smbios_version v, uint32_t table_length, uint64_t table_address);
std::vector<uint8_t> smbios2_entry_point(smbios_version v, const smbios_table_builder& table, uint32_t table_address);
std::vector<uint8_t> legacy_dmi_entry_point(uint8_t bcd_revision, const smbios_table_builder& table,
                                            uint32_t table_address);
std::vector<uint8_t> entry_point(smbios_layout layout, smbios_version v, const smbios_table_builder& table,
                                 uint32_t table_address);

// Sets the checksum byte at `at` so that bytes [from, from + length) sum to 0.
void fix_checksum(std::vector<uint8_t>& bytes, size_t from, size_t length, size_t at);

// The file `dmidecode --dump-bin` writes: the entry point at 0 with its
// table address moved to 32, the table at 32.
std::vector<uint8_t> dump_bin(const std::vector<uint8_t>& entry_point, const std::vector<uint8_t>& table);

// Copies both into low memory.
void place_smbios(machine& m, uint32_t entry_point_address, const std::vector<uint8_t>& entry_point,
                  uint32_t table_address, const std::vector<uint8_t>& table);

}  // namespace sim::boards
