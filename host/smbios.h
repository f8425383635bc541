// The SMBIOS/DMI scan: finds the firmware's entry point in the BIOS area,
// keeps the identity strings and onboard devices of its structure table and
// prints the version and a one-line identity of the machine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/lib/byte_reader.h"
#include "host/smbios_regs.h"
#include "platform/core.h"

// String slots of dmi_info (0 means none).
enum smbios_slot : uint8_t {
    DMI_NONE = 0,
    DMI_BIOS_VENDOR = 1,
    DMI_BIOS_VERSION,
    DMI_BIOS_DATE,
    DMI_SYS_VENDOR,
    DMI_PRODUCT_NAME,
    DMI_PRODUCT_VERSION,
    DMI_PRODUCT_SERIAL,
    DMI_PRODUCT_UUID,
    DMI_BOARD_VENDOR,
    DMI_BOARD_NAME,
    DMI_BOARD_VERSION,
    DMI_BOARD_SERIAL,
    DMI_BOARD_ASSET_TAG,
    DMI_CHASSIS_VENDOR,
    DMI_CHASSIS_TYPE,
    DMI_CHASSIS_VERSION,
    DMI_CHASSIS_SERIAL,
    DMI_CHASSIS_ASSET_TAG,
    DMI_STRING_MAX,
};
static_assert(DMI_STRING_MAX == 19);

inline constexpr size_t DMI_IDENTITY_SIZE = 128;
inline constexpr size_t DMI_ENTRY_POINT_SIZE = 32;

struct dmi_info {
    const char* strings[DMI_STRING_MAX];
    char identity[DMI_IDENTITY_SIZE];
    uint8_t entry_point[DMI_ENTRY_POINT_SIZE];
    uint32_t table_address;
    uint32_t table_length;
    uint16_t structure_count;   // 0: not given (SMBIOS 3)
    uint32_t version;           // major << 16 | minor << 8 | revision
    uint32_t available;
    list_links devices;
};

extern dmi_info dmi;

// Kinds of smbios_device besides the SMBIOS onboard device types 1-127.
enum : int32_t {
    SMBIOS_DEV_IPMI = -1,
    SMBIOS_DEV_OEM_STRING = -2,
    SMBIOS_DEV_DEV_ONBOARD = -3,
};

struct smbios_device {
    list_links links;
    int32_t kind;
    const char* name;
    void* data;
};

struct smbios_onboard_device {
    smbios_device dev;
    uint32_t instance;
    uint32_t segment;
    uint32_t bus;
    uint32_t devfn;
    char name[];
};

// One rule of a match table entry: a slot (bits 0-6, 0 ends the rules; bit 7
// asks for an exact match) and the text.
struct smbios_match_rule {
    uint8_t slot;
    char text[79];
};
static_assert(sizeof(smbios_match_rule) == 80);
inline constexpr uint8_t SMBIOS_MATCH_EXACT = 0x80;

struct smbios_match_entry {
    int (*callback)(const smbios_match_entry* entry);
    const char* ident;
    smbios_match_rule matches[4];
    void* driver_data;
};

// A structure of the table, all inside the mapped table: its formatted area
// (header included, as long as the length byte says) and its string set,
// which runs from the end of the formatted area to the double NUL.
struct smbios_structure {
    byte_reader formatted;
    const char* strings;
    const char* strings_end;   // the second NUL of the double NUL

    uint8_t type() const { return formatted.le(SMBIOS_TYPE); }
};

void scan_smbios();
// Gives back the strings and devices a scan kept.
void smbios_release();
int smbios_walk_table();
void smbios_decode_structure(const smbios_structure& s);
const char* smbios_string_ref(const smbios_structure& s, uint8_t number);
const char* smbios_string_copy(const smbios_structure& s, uint8_t number);
void smbios_save_string(const smbios_structure& s, int slot, uint32_t offset);
void smbios_add_device(int32_t kind, const char* name);
const smbios_device* smbios_find_device(int32_t kind, const char* name, const smbios_device* start);
const char* smbios_get_string(int slot);
int smbios_match_system(const smbios_match_entry* table);
void smbios_format_identity();
