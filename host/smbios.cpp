/*
 * Finds the firmware's SMBIOS or DMI entry point in the BIOS area, walks the structure table it
 * points to and keeps the machine's identity strings and device records in the global dmi.
 * scan_smbios tries each paragraph; a matching entry point fills the version, count, length and
 * address in dmi, which smbios_walk_table then reads, so they must be set first. The walk hands
 * each complete structure to smbios_decode_structure while the table is mapped, and unmaps it at
 * the end, so whatever is kept has to be copied. Once the walk succeeds, the identity line is
 * built from the saved strings. The lookup and match functions afterwards work on dmi alone.
 */
#include "host/smbios.h"

#include "host/lib/format.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/log.h"
#include "host/memory.h"
#include "platform/core.h"
#include "platform/cpu.h"

// The device list is circular and starts out empty, its head linked to itself, so
// smbios_find_device ends at once when nothing has been added.
constinit dmi_info dmi = {.devices = {&dmi.devices, &dmi.devices}};

namespace {

constexpr uint32_t BIOS_AREA = 0xF0000;
constexpr uint32_t BIOS_AREA_SIZE = 0x10000;
constexpr uint32_t PARAGRAPH = 16;
constexpr uint32_t TABLE_MAP_FLAGS = PG_PRESENT | PG_WRITE;

constexpr uint32_t STRUCTURE_HEADER_SIZE = 4;
constexpr uint8_t TYPE_BIOS = 0;
constexpr uint8_t TYPE_SYSTEM = 1;
constexpr uint8_t TYPE_BASEBOARD = 2;
constexpr uint8_t TYPE_CHASSIS = 3;
constexpr uint8_t TYPE_ONBOARD_DEVICES = 10;
constexpr uint8_t TYPE_OEM_STRINGS = 11;
constexpr uint8_t TYPE_IPMI_DEVICE = 38;
constexpr uint8_t TYPE_ONBOARD_DEVICES_EXTENDED = 41;
constexpr uint8_t TYPE_END_OF_TABLE = 127;

constexpr uint32_t UUID_SIZE = 16;
constexpr uint32_t UUID_TEXT_SIZE = 37;
// Same packing as dmi.version, major << 16 | minor << 8 | revision, so this is 2.6.0.
constexpr uint32_t UUID_LE_FROM_VERSION = 0x020600;
constexpr uint8_t CHASSIS_TYPE_MASK = 0x7F;
constexpr uint8_t DEVICE_ENABLED = 0x80;
constexpr uint8_t DEVICE_TYPE_MASK = 0x7F;

// These two arrays double as markers: smbios_string_copy and decode_oem_strings compare against
// their addresses, not their text. They are not heap memory and must not be passed to kfree.
const char blank_string[] = "        ";
const char empty_string[] = "";

// What fills each identity slot, in slot order.
enum class field_kind : uint8_t { string, uuid, chassis_type };
// For a string field, offset locates the byte that holds the string's number; for the other kinds
// it locates the value itself.
struct identity_field {
    uint8_t type;
    uint8_t offset;
    uint8_t slot;
    field_kind kind;
};
constexpr identity_field identity_fields[] = {
    {TYPE_BIOS, 4, DMI_BIOS_VENDOR, field_kind::string},
    {TYPE_BIOS, 5, DMI_BIOS_VERSION, field_kind::string},
    {TYPE_BIOS, 8, DMI_BIOS_DATE, field_kind::string},
    {TYPE_SYSTEM, 4, DMI_SYS_VENDOR, field_kind::string},
    {TYPE_SYSTEM, 5, DMI_PRODUCT_NAME, field_kind::string},
    {TYPE_SYSTEM, 6, DMI_PRODUCT_VERSION, field_kind::string},
    {TYPE_SYSTEM, 7, DMI_PRODUCT_SERIAL, field_kind::string},
    {TYPE_SYSTEM, 8, DMI_PRODUCT_UUID, field_kind::uuid},
    {TYPE_BASEBOARD, 4, DMI_BOARD_VENDOR, field_kind::string},
    {TYPE_BASEBOARD, 5, DMI_BOARD_NAME, field_kind::string},
    {TYPE_BASEBOARD, 6, DMI_BOARD_VERSION, field_kind::string},
    {TYPE_BASEBOARD, 7, DMI_BOARD_SERIAL, field_kind::string},
    {TYPE_BASEBOARD, 8, DMI_BOARD_ASSET_TAG, field_kind::string},
    {TYPE_CHASSIS, 4, DMI_CHASSIS_VENDOR, field_kind::string},
    {TYPE_CHASSIS, 5, DMI_CHASSIS_TYPE, field_kind::chassis_type},
    {TYPE_CHASSIS, 6, DMI_CHASSIS_VERSION, field_kind::string},
    {TYPE_CHASSIS, 7, DMI_CHASSIS_SERIAL, field_kind::string},
    {TYPE_CHASSIS, 8, DMI_CHASSIS_ASSET_TAG, field_kind::string},
};

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t* p)
{
    return le16(p) | uint32_t(le16(p + 2)) << 16;
}

// An entry point is valid when its bytes, checksum byte included, add up to 0 modulo 256: 0xF0 +
// 0x10 = 0x100 gives 0.
uint8_t checksum(const uint8_t* p, size_t n)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum = static_cast<uint8_t>(sum + p[i]);
    return sum;
}

// Clearing first keeps the tail of a longer, earlier candidate from showing behind a shorter one.
// Callers pass at most 31 bytes.
void keep_entry_point(const uint8_t* p, size_t n)
{
    memset(dmi.entry_point, 0, sizeof dmi.entry_point);
    memcpy(dmi.entry_point, p, n);
}

// The window holds the previous paragraph in bytes 0-15 and the current one in
// 16-31: an entry point that starts in the previous paragraph is complete.
constexpr size_t WINDOW_SIZE = 32;
// "_DMI_" is looked for in the current paragraph, which covers both a bare DMI entry point and the
// one 16 bytes into an "_SM_" entry point that starts in the previous paragraph.
constexpr size_t DMI_ANCHOR = 16;
constexpr size_t DMI_ENTRY_SIZE = 15;

// Runs only after a successful walk, because the identity line is made from the strings the walk
// saved.
void report_found()
{
    smbios_format_identity();
    print_log("<7>DMI: %s\n", dmi.identity);
    dmi.available = 1;
}

bool try_smbios3(const uint8_t* w)
{
    // The length comes from the firmware, so it is held below WINDOW_SIZE before checksum and
    // keep_entry_point use it to read the window.
    const size_t length = w[6];
    if (memcmp(w, "_SM3_", 5) != 0 || length >= WINDOW_SIZE || checksum(w, length) != 0)
        return false;
    dmi.version = uint32_t(w[7]) << 16 | uint32_t(w[8]) << 8 | w[9];
    // This entry point gives no structure count. 0 makes the walk run until the end-of-table
    // structure or the end of the table.
    dmi.structure_count = 0;
    dmi.table_length = le32(w + 12);
    dmi.table_address = le32(w + 16);
    keep_entry_point(w, length);
    // A table above 4 GiB cannot be reached through a 32-bit mapping.
    if (le32(w + 20) != 0 || smbios_walk_table() != 0)
        return false;
    print_log("<6>SMBIOS %d.%d.%d present.\n", dmi.version >> 16, (dmi.version >> 8) & 0xFF, dmi.version & 0xFF);
    report_found();
    return true;
}

// The SMBIOS 2 version (major << 8 | minor), 0 without an entry point.
uint32_t smbios2_version(const uint8_t* w)
{
    const size_t length = w[5];
    if (memcmp(w, "_SM_", 4) != 0 || length >= WINDOW_SIZE || checksum(w, length) != 0)
        return 0;
    uint32_t version = uint32_t(w[6]) << 8 | w[7];
    keep_entry_point(w, length);
    // Some firmware wrote the minor version as a decimal fraction.
    struct fixup {
        uint32_t bad, good;
    };
    // The codes are hexadecimal but print in decimal: 0x021F shows as 2.31 and becomes 2.3, 0x0233
    // shows as 2.51 and becomes 2.6. No corrected value is itself in the bad column, so at most
    // one entry applies.
    constexpr fixup fixups[] = {{0x021F, 0x0203}, {0x0221, 0x0203}, {0x0233, 0x0206}};
    for (const fixup& f : fixups) {
        if (version == f.bad) {
            print_log("<7>SMBIOS version fixup(2.%d->2.%d)\n", f.bad & 0xFF, f.good & 0xFF);
            version = f.good;
        }
    }
    return version;
}

// smbios_version is the result of smbios2_version for the same window; 0 means a bare DMI entry
// point, whose own version byte is then used.
bool try_legacy_dmi(const uint8_t* w, uint32_t smbios_version)
{
    const uint8_t* e = w + DMI_ANCHOR;
    if (memcmp(e, "_DMI_", 5) != 0 || checksum(e, DMI_ENTRY_SIZE) != 0)
        return false;
    // One decimal digit per nibble: 0x24 becomes 0x0204, and the shift below makes it 0x020400, in
    // line with the three-part SMBIOS 3 form.
    const uint8_t bcd = e[14];
    uint32_t version = smbios_version ? smbios_version : uint32_t(bcd >> 4) << 8 | (bcd & 0xF);
    dmi.version = version << 8;
    dmi.structure_count = le16(e + 12);
    dmi.table_length = le16(e + 6);
    dmi.table_address = le32(e + 8);
    if (smbios_walk_table() != 0)
        return false;
    if (smbios_version) {
        print_log("<6>SMBIOS %d.%d present.\n", dmi.version >> 16, (dmi.version >> 8) & 0xFF);
    } else {
        // With an "_SM_" entry point, smbios2_version has already kept that one, and it must not
        // be overwritten here.
        keep_entry_point(e, DMI_ENTRY_SIZE);
        print_log("<6>Legacy DMI %d.%d present.\n", dmi.version >> 16, (dmi.version >> 8) & 0xFF);
    }
    report_found();
    return true;
}

char* heap_text(const char* text)
{
    const size_t n = strlen(text) + 1;
    auto* copy = static_cast<char*>(kmalloc(n));
    if (copy)
        memcpy(copy, text, n);
    return copy;
}

// The first usable UUID wins. One that is all 0x00 or all 0xFF is passed over and leaves the slot
// empty, so a later structure can still fill it.
void save_uuid(const smbios_structure& s, uint32_t offset)
{
    if (dmi.strings[DMI_PRODUCT_UUID] || !s.has(offset, UUID_SIZE))
        return;
    const uint8_t* u = s.base + offset;
    bool all_zero = true, all_ones = true;
    for (uint32_t i = 0; i < UUID_SIZE; ++i) {
        all_zero &= u[i] == 0x00;
        all_ones &= u[i] == 0xFF;
    }
    if (all_zero || all_ones)
        return;
    // From 2.6 on the first three groups are little-endian.
    constexpr uint8_t in_order[UUID_SIZE] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    constexpr uint8_t swapped[UUID_SIZE] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    // With the swap, bytes 33 22 11 00 55 44 77 66 print as 00112233-4455-6677. This relies on
    // dmi.version being set before the walk.
    const uint8_t* order = dmi.version >= UUID_LE_FROM_VERSION ? swapped : in_order;
    auto* text = static_cast<char*>(kmalloc(UUID_TEXT_SIZE));
    if (!text)
        return;
    char* p = text;
    // 32 digits, 4 dashes and the NUL fill UUID_TEXT_SIZE exactly. Each step overwrites the NUL
    // left by the one before.
    for (uint32_t i = 0; i < UUID_SIZE; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *p++ = '-';
        p += ksnprintf(p, 3, "%02x", u[order[i]]);
    }
    dmi.strings[DMI_PRODUCT_UUID] = text;
}

void save_chassis_type(const smbios_structure& s, uint32_t offset)
{
    if (dmi.strings[DMI_CHASSIS_TYPE] || !s.has(offset))
        return;
    // The mask leaves at most 127, three digits and the NUL. A stored 0x83 becomes "3".
    constexpr size_t TEXT_SIZE = 4;
    auto* text = static_cast<char*>(kmalloc(TEXT_SIZE));
    if (!text)
        return;
    ksnprintf(text, TEXT_SIZE, "%u", s.base[offset] & CHASSIS_TYPE_MASK);
    dmi.strings[DMI_CHASSIS_TYPE] = text;
}

void decode_onboard_devices(const smbios_structure& s)
{
    // Without this check a shorter length would wrap the unsigned subtraction below into a huge
    // count.
    if (s.formatted_length < STRUCTURE_HEADER_SIZE)
        return;
    // Two bytes per device, flags with type and then a string number: a formatted length of 8
    // holds (8 - 4) / 2 = 2 devices. A first byte of 0x83 is an enabled device of type 3.
    const uint32_t count = (s.formatted_length - STRUCTURE_HEADER_SIZE) / 2;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* d = s.base + STRUCTURE_HEADER_SIZE + 2 * i;
        if (d[0] & DEVICE_ENABLED)
            smbios_add_device(d[0] & DEVICE_TYPE_MASK, smbios_string_ref(s, d[1]));
    }
}

void decode_oem_strings(const smbios_structure& s)
{
    if (!s.has(4))
        return;
    const uint8_t count = s.base[4];
    // With a count of 255, n wraps from 255 to 0 while still <= count; the n != 0 test is what
    // ends the loop.
    for (uint8_t n = 1; n <= count && n != 0; ++n) {
        const char* text = smbios_string_copy(s, n);
        // A null text means that the copy could not be allocated; the next string is still tried.
        if (!text || text == blank_string)
            continue;
        auto* dev = kzalloc_record<smbios_device>();
        if (!dev)
            break;
        dev->kind = SMBIOS_DEV_OEM_STRING;
        dev->name = text;
        list_add(&dev->links, &dmi.devices);
    }
}

void decode_ipmi_device(const smbios_structure& s)
{
    // The record's data has to outlast the table mapping, so the formatted area is duplicated. The
    // strings behind it are not kept.
    void* copy = dup_memory(s.base, s.formatted_length);
    if (!copy)
        return;
    auto* dev = kzalloc_record<smbios_device>();
    if (!dev) {
        kfree(copy);
        return;
    }
    dev->kind = SMBIOS_DEV_IPMI;
    dev->name = "IPMI controller";
    dev->data = copy;
    list_add_tail(&dev->links, &dmi.devices);
}

void decode_onboard_device_extended(const smbios_structure& s)
{
    constexpr uint32_t LAST_FIELD = 10;
    // Asks for 7 bytes from offset 4, that is up to and including the devfn byte at 10, so the
    // fixed reads below need no checks of their own.
    if (!s.has(4, LAST_FIELD - 4 + 1) || !(s.base[5] & DEVICE_ENABLED))
        return;
    const char* name = smbios_string_ref(s, s.base[4]);
    const size_t name_size = strlen(name) + 1;
    // One allocation holds the record and, behind it, the name, which still points into the mapped
    // table at this point.
    auto* dev = static_cast<smbios_onboard_device*>(kzalloc(sizeof(smbios_onboard_device) + name_size));
    if (dev) {
        dev->dev.kind = SMBIOS_DEV_DEV_ONBOARD;
        // Lets code that finds the generic record through the device list get back to the whole
        // onboard record.
        dev->dev.data = dev;
        memcpy(dev->name, name, name_size);
        dev->dev.name = dev->name;
        dev->instance = s.base[6];
        dev->segment = le16(s.base + 7);
        dev->bus = s.base[9];
        dev->devfn = s.base[10];
        list_add(&dev->dev.links, &dmi.devices);
    }
    // The device is also listed under its plain type, even when the record above could not be
    // allocated.
    smbios_add_device(s.base[5] & DEVICE_TYPE_MASK, name);
}

// Appends to the identity line, cutting at what still fits.
class identity_writer {
public:
    // Writes a NUL at once, so size must be at least 1.
    identity_writer(char* buf, size_t size) : buf_(buf), size_(size) { buf_[0] = 0; }

    void text(const char* s)
    {
        while (*s)
            put(*s++);
    }
    // Control and other non-printing bytes show as "\xNN".
    void filtered(const char* s)
    {
        for (; *s; ++s) {
            // Unsigned, so that bytes from 0x80 up compare correctly and print as two hex digits.
            // The escape for 0x1B is \x1b, four characters plus the NUL.
            const auto c = static_cast<uint8_t>(*s);
            if ((c >= 0x20 && c <= 0x7E) || c >= 0xA0) {
                put(static_cast<char>(c));
            } else {
                char escape[5];
                ksnprintf(escape, sizeof escape, "\\x%02x", c);
                text(escape);
            }
        }
    }

private:
    void put(char c)
    {
        // Keeps the last byte for the NUL: a buffer of 80 takes 79 characters and drops the rest.
        // The text is terminated after every character, so it can be cut anywhere.
        if (len_ + 1 >= size_)
            return;
        buf_[len_++] = c;
        buf_[len_] = 0;
    }
    char* buf_;
    size_t size_;
    size_t len_ = 0;
};

}  // namespace

// Stops at the first entry point whose table can be walked; a candidate that fails only lets the
// search go on. The zeroed first half of the window stands in for the paragraph before the area.
void scan_smbios()
{
    const auto* area = static_cast<const uint8_t*>(low_mem(BIOS_AREA));
    uint8_t window[WINDOW_SIZE] = {};
    for (uint32_t offset = 0; area && offset < BIOS_AREA_SIZE; offset += PARAGRAPH) {
        memcpy(window + PARAGRAPH, area + offset, PARAGRAPH);
        if (try_smbios3(window))
            return;
        if (try_legacy_dmi(window, smbios2_version(window)))
            return;
        memcpy(window, window + PARAGRAPH, PARAGRAPH);
    }
    print_log("<6>DMI not present or invalid.\n");
}

// Returns -1, with nothing decoded, when the table would run past 4 GiB or cannot be mapped. A
// damaged structure merely ends the walk, and the result is still 0.
int smbios_walk_table()
{
    const uint32_t length = dmi.table_length;
    // The sum is taken in 64 bits, as it would wrap in 32. A table that ends exactly at 4 GiB
    // passes: 0xFFFFF000 + 0x1000.
    if (uint64_t(dmi.table_address) + length > 0x100000000ull)
        return -1;
    auto* table = static_cast<const uint8_t*>(MapIoMem(dmi.table_address, length, TABLE_MAP_FLAGS));
    if (!table)
        return -1;
    uint64_t p = 0;
    for (uint32_t i = 0; (dmi.structure_count == 0 || i < dmi.structure_count) && p + STRUCTURE_HEADER_SIZE <= length;
         ++i) {
        const uint8_t type = table[p];
        const uint32_t formatted = table[p + 1];
        // A formatted area shorter than the header, or one that leaves no room
        // for its string set, cannot be trusted: the walk ends there.
        if (formatted < STRUCTURE_HEADER_SIZE || p + formatted + 2 > length)
            break;
        // Searches for the double NUL that closes the string set. With a formatted length of 24
        // and the single string "A", the NULs are at 25 and 26: cursor stops at 25, strings_end is
        // 26 and the next structure starts at 27.
        uint64_t cursor = p + formatted;
        while (cursor < length - 1 && (table[cursor] != 0 || table[cursor + 1] != 0))
            ++cursor;
        // If no double NUL was found, the structure is not decoded, and p then lies beyond length,
        // which ends the loop.
        if (cursor < length - 1)
            smbios_decode_structure({table + p, formatted, table + cursor + 1});
        p = cursor + 2;
        if (dmi.structure_count == 0 && type == TYPE_END_OF_TABLE)
            break;
    }
    // Trims the recorded length to the bytes actually walked; it is not raised when p ran past the
    // end.
    if (p < length)
        dmi.table_length = static_cast<uint32_t>(p);
    FreeKernelSpace(const_cast<uint8_t*>(table));
    return 0;
}

void smbios_decode_structure(const smbios_structure& s)
{
    switch (s.type()) {
    case TYPE_BIOS:
    case TYPE_SYSTEM:
    case TYPE_BASEBOARD:
    case TYPE_CHASSIS:
        for (const identity_field& f : identity_fields) {
            if (f.type != s.type())
                continue;
            switch (f.kind) {
            case field_kind::string:
                smbios_save_string(s, f.slot, f.offset);
                break;
            case field_kind::uuid:
                save_uuid(s, f.offset);
                break;
            case field_kind::chassis_type:
                save_chassis_type(s, f.offset);
                break;
            }
        }
        break;
    case TYPE_ONBOARD_DEVICES:
        decode_onboard_devices(s);
        break;
    case TYPE_OEM_STRINGS:
        decode_oem_strings(s);
        break;
    case TYPE_IPMI_DEVICE:
        decode_ipmi_device(s);
        break;
    case TYPE_ONBOARD_DEVICES_EXTENDED:
        decode_onboard_device_extended(s);
        break;
    default:
        break;
    }
}

// Strings are numbered from 1. Number 0, or one beyond the set, gives empty_string, never null.
// Other results may point into the mapped table and are valid only while it is mapped.
const char* smbios_string_ref(const smbios_structure& s, uint8_t number)
{
    if (number == 0)
        return empty_string;
    // The string set lies between the formatted area and the double NUL, so
    // every string in it is terminated inside the table.
    const char* p = reinterpret_cast<const char*>(s.base + s.formatted_length);
    const char* end = reinterpret_cast<const char*>(s.strings_end);
    for (uint8_t n = 1; n < number && p < end && *p; ++n)
        p += strlen(p) + 1;
    if (p >= end || !*p)
        return empty_string;
    // Compares at most 8 bytes and never reads past the text's NUL. A text shorter than eight
    // characters differs at its NUL and is returned as it is.
    const size_t compare = strlen(p) + 1 < sizeof blank_string - 1 ? strlen(p) + 1 : sizeof blank_string - 1;
    if (memcmp(p, blank_string, compare) == 0)
        return blank_string;
    return p;
}

// Returns a marker array, a heap copy, or null when the allocation fails.
const char* smbios_string_copy(const smbios_structure& s, uint8_t number)
{
    const char* text = smbios_string_ref(s, number);
    if (text == blank_string || text == empty_string)
        return text;
    return heap_text(text);
}

// The first structure to fill a slot wins, and an empty or blank marker fills it too. A failed
// copy leaves null, so a later structure may still supply the string.
void smbios_save_string(const smbios_structure& s, int slot, uint32_t offset)
{
    if (dmi.strings[slot] || !s.has(offset))
        return;
    dmi.strings[slot] = smbios_string_copy(s, s.base[offset]);
}

void smbios_add_device(int32_t kind, const char* name)
{
    // The same kind and name can turn up in several structures; it is listed once.
    if (smbios_find_device(kind, name, nullptr))
        return;
    const size_t name_size = strlen(name) + 1;
    auto* dev = static_cast<smbios_device*>(kzalloc(sizeof(smbios_device) + name_size));
    if (!dev)
        return;
    // The name is stored right behind the record, in the same allocation.
    char* text = reinterpret_cast<char*>(dev + 1);
    memcpy(text, name, name_size);
    dev->kind = kind;
    dev->name = text;
    list_add(&dev->links, &dmi.devices);
}

// A kind of 0 matches any kind and a null name any name. Passing the previous result as start
// continues after it, so repeated calls visit all matches.
const smbios_device* smbios_find_device(int32_t kind, const char* name, const smbios_device* start)
{
    const list_links* pos = start ? start->links.next : dmi.devices.next;
    for (; pos != &dmi.devices; pos = pos->next) {
        const auto* dev = container_of(const_cast<list_links*>(pos), smbios_device, links);
        if ((kind == 0 || dev->kind == kind) && (!name || strcmp(dev->name, name) == 0))
            return dev;
    }
    return nullptr;
}

// Slot 0 is not a valid slot: match rules use it as their end mark.
const char* smbios_get_string(int slot)
{
    return slot > 0 && slot < DMI_STRING_MAX ? dmi.strings[slot] : nullptr;
}

// The table ends at an entry whose first rule has slot 0. The rules of an entry must all hold, by
// whole text if SMBIOS_MATCH_EXACT is set and by substring otherwise, and a missing string fails
// its rule. Returns the number of matching entries, including one whose callback stopped the
// search with a nonzero result.
int smbios_match_system(const smbios_match_entry* table)
{
    int count = 0;
    for (const smbios_match_entry* e = table; e->matches[0].slot & ~SMBIOS_MATCH_EXACT; ++e) {
        bool match = true;
        for (const smbios_match_rule& rule : e->matches) {
            const int slot = rule.slot & ~SMBIOS_MATCH_EXACT;
            if (slot == 0)
                break;
            const char* text = smbios_get_string(slot);
            if (!text || ((rule.slot & SMBIOS_MATCH_EXACT) ? strcmp(text, rule.text) != 0
                                                             : strstr(text, rule.text) == nullptr)) {
                match = false;
                break;
            }
        }
        if (!match)
            continue;
        ++count;
        if (e->callback && e->callback(e))
            break;
    }
    return count;
}

// The separators are written even when their strings are missing, so with no strings at all the
// line is " , BIOS  ". Only the slash depends on its string, the board name.
void smbios_format_identity()
{
    identity_writer w(dmi.identity, sizeof dmi.identity);
    auto slot = [](int s) { return dmi.strings[s]; };
    if (slot(DMI_SYS_VENDOR))
        w.filtered(slot(DMI_SYS_VENDOR));
    w.text(" ");
    if (slot(DMI_PRODUCT_NAME))
        w.filtered(slot(DMI_PRODUCT_NAME));
    if (slot(DMI_BOARD_NAME)) {
        w.text("/");
        w.filtered(slot(DMI_BOARD_NAME));
    }
    w.text(", BIOS ");
    if (slot(DMI_BIOS_VERSION))
        w.filtered(slot(DMI_BIOS_VERSION));
    w.text(" ");
    if (slot(DMI_BIOS_DATE))
        w.filtered(slot(DMI_BIOS_DATE));
}
