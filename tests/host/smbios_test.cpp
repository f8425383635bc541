/*
 * Writes SMBIOS and DMI tables into a simulated machine's memory, runs scan_smbios() over them,
 * and checks what the driver printed, what it left in the global dmi, and what the string, device
 * and match lookups then return. The driver keeps its results in globals, so a test that scans
 * more than once calls fresh() before each further scan. The first test compares the driver with
 * the installed dmidecode over the whole board catalogue; the later ones use small handmade
 * tables, each aimed at one rule or one malformed input.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/smbios.h"
#include "sim/boards/board.h"
#include "sim/boards/smbios_tables.h"
#include "sim/host/machine.h"

namespace {

using namespace sim::boards;

// The SMBIOS standard has entry points searched for on 16-byte boundaries from 0xF0000 to 0xFFFFF,
// and this address meets both conditions. The table itself may lie elsewhere, because the entry
// point carries its address.
constexpr uint32_t ENTRY = 0xF4000;
constexpr uint32_t TABLE = 0x90000;

// Holds at most one machine at a time. The lookups read what the last scan left behind, so they
// belong after scan() and before the next fresh().
class Smbios : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override { m.reset(); }

    // A new machine: the driver starts from its load-time state.
    void fresh()
    {
        // The old machine must be gone before the next is built. Assigning the result of
        // make_unique alone would construct the new one while the old one still existed.
        m.reset();
        m = std::make_unique<sim::machine>();
    }

    // Places a table behind an entry point and scans; returns what it printed.
    std::string scan(const std::vector<uint8_t>& entry_point, const smbios_table_builder& table,
                     uint32_t entry_at = ENTRY)
    {
        // The board text accumulates for the life of the machine, so a test that compares the
        // whole returned text needs a machine that has not scanned before.
        place_smbios(*m, entry_at, entry_point, TABLE, table.bytes());
        scan_smbios();
        return m->board();
    }

    std::unique_ptr<sim::machine> m;
};

// A table with the identity strings of the edge cases.
smbios_table_builder identity_table(const char* vendor, const char* product, const char* board_name,
                                    uint8_t uuid_byte = 0x11)
{
    smbios_table_builder t;
    // The bytes listed are those after the four-byte structure header. A small number in a string
    // field is a 1-based index into the strings that follow: here 1 is the vendor, 2 the version
    // and 3 the release date.
    t.add(0, {1, 2, 0x00, 0xE8, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"Vendor", "1.0", "01/02/2015"});
    // Vendor is string 1 and product string 2; the two zeros are version and serial number, which
    // name no string. The UUID's 16 bytes come next.
    std::vector<uint8_t> sys{1, 2, 0, 0};
    sys.insert(sys.end(), 16, uuid_byte);
    sys.push_back(6);
    t.add(1, sys, {vendor, product});
    // A null board name leaves the type 2 structure out altogether, which is how tests get an
    // identity line without the "/board" part.
    if (board_name)
        t.add(2, {1, 2, 0, 0, 0}, {"BoardCo", board_name});
    t.end_of_table();
    return t;
}

// ---- against dmidecode ----

std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        pclose(p);
    }
    // The shell's output ends in a newline after the last separator. It is trimmed here, and the
    // caller adds one back before parsing.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Returns the whole line containing the given text, without its newline, or an empty string if the
// text does not occur.
std::string line_with(const std::string& text, const std::string& what)
{
    const size_t at = text.find(what);
    if (at == std::string::npos)
        return {};
    // On the first line rfind finds no newline and returns npos, and npos + 1 wraps to 0, the
    // start of the text. In the same way, a last line without a newline gives an oversized length,
    // which substr cuts to the end.
    const size_t start = text.rfind('\n', at) + 1;
    return text.substr(start, text.find('\n', at) - start);
}

// dmidecode's report of a dump: section title -> field -> value.
using dmi_report = std::map<std::string, std::map<std::string, std::string>>;

// Sorts each line by its shape: a separator opens a new report, a line with " present." is a
// version, an unindented line is a section title, and a line with one tab is a field. Deeper lines
// are list items and are dropped.
std::vector<dmi_report> parse_reports(const std::string& text, std::vector<std::string>* versions)
{
    std::vector<dmi_report> reports(1);
    std::string section;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line == "====") {
            reports.emplace_back();
        } else if (line.find(" present.") != std::string::npos) {
            versions->push_back(line);
        } else if (!line.empty() && line[0] != '\t' && line[0] != '#' && line.compare(0, 7, "Handle ") != 0) {
            section = line;
        } else if (line.size() > 1 && line[0] == '\t' && line[1] != '\t') {
            const size_t colon = line.find(": ");
            // Only the first value of a field is kept, so with several structures of one kind the
            // first wins, as it does in the driver. For "\tVendor: ACME" the colon is at 7, so the
            // key is the 6 characters from index 1 and the value starts at 9.
            if (colon != std::string::npos && !reports.back()[section].count(line.substr(1, colon - 1)))
                reports.back()[section][line.substr(1, colon - 1)] = line.substr(colon + 2);
        }
    }
    // The separator follows each board's output, so the last one opens a report that nothing
    // fills.
    reports.pop_back();
    return reports;
}

TEST_F(Smbios, EveryBoardLayoutReadsAsDmidecodeReadsIt)
{
    const char* dmidecode = "/usr/sbin/dmidecode";
    if (access(dmidecode, X_OK) != 0)
        GTEST_SKIP() << "dmidecode is not installed";

    // Scan every board's tables and write them as dump files for one run of
    // dmidecode over all of them.
    struct scanned {
        std::string printed, uuid, board_vendor, chassis_vendor, serial;
    };
    std::vector<scanned> ours;
    std::string command;
    for (const board& b : catalogue()) {
        fresh();
        const smbios_table_builder table = board_smbios_table(b);
        const std::vector<uint8_t> ep = board_smbios_entry_point(b, TABLE);
        const std::string printed = scan(ep, table);
        EXPECT_EQ(dmi.available, 1u) << b.name;
        // A slot the driver left null becomes empty text, so it can be stored and compared like
        // the others.
        auto text = [](int slot) { return std::string(smbios_get_string(slot) ? smbios_get_string(slot) : ""); };
        ours.push_back({printed, text(DMI_PRODUCT_UUID), text(DMI_BOARD_VENDOR), text(DMI_CHASSIS_VENDOR),
                        text(DMI_PRODUCT_SERIAL)});

        const std::string dump = testing::TempDir() + "smbios-" + b.name + ".bin";
        const std::vector<uint8_t> file = dump_bin(ep, table.bytes());
        std::ofstream(dump, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
        // The separator is echoed even if dmidecode fails on a dump, so reports stay in step with
        // the boards. One shell command then covers the whole catalogue.
        command += std::string(dmidecode) + " --from-dump " + dump + " -t 0,1,2,3 2>/dev/null; echo ====; ";
    }
    std::vector<std::string> versions;
    const std::vector<dmi_report> reports = parse_reports(run(command) + "\n", &versions);
    // The loop below pairs results by index. A board without a version line would shift all later
    // versions by one, so both counts must agree before anything is compared.
    ASSERT_EQ(reports.size(), ours.size());
    ASSERT_EQ(versions.size(), ours.size());

    for (size_t i = 0; i < ours.size(); ++i) {
        const char* name = catalogue()[i].name;
        const dmi_report& r = reports[i];
        // A field dmidecode did not report gets a visible marker instead of empty text. It
        // therefore cannot pass as equal to a slot the driver left null.
        auto field = [&](const char* section, const char* key) {
            auto s = r.find(section);
            if (s == r.end() || !s->second.count(key))
                return std::string("(missing)");
            return s->second.at(key);
        };
        // The version line, without the driver's level prefix.
        EXPECT_EQ(line_with(ours[i].printed, "present."), "<6>" + versions[i]) << name;
        const std::string identity =
            field("System Information", "Manufacturer") + " " + field("System Information", "Product Name") + "/"
            + field("Base Board Information", "Product Name") + ", BIOS " + field("BIOS Information", "Version") + " "
            + field("BIOS Information", "Release Date");
        EXPECT_EQ(line_with(ours[i].printed, "<7>DMI: "), "<7>DMI: " + identity) << name;
        const std::string uuid = field("System Information", "UUID");
        // dmidecode uses these two phrases where there is no usable UUID; the driver leaves the
        // slot null, which was stored as empty text.
        EXPECT_EQ(ours[i].uuid, uuid == "Not Settable" || uuid == "Not Present" ? "" : uuid) << name;
        EXPECT_EQ(ours[i].board_vendor, field("Base Board Information", "Manufacturer")) << name;
        EXPECT_EQ(ours[i].chassis_vendor, field("Chassis Information", "Manufacturer")) << name;
        EXPECT_EQ(ours[i].serial, field("System Information", "Serial Number")) << name;
    }
}

// ---- entry points ----

TEST_F(Smbios, Smbios2WithItsDmiPart)
{
    const auto table = identity_table("ACME", "Box", "B1");
    EXPECT_EQ(scan(smbios2_entry_point({2, 7, 0}, table, TABLE), table),
              "<6>SMBIOS 2.7 present.\n<7>DMI: ACME Box/B1, BIOS 1.0 01/02/2015\n");
    // The version is packed one byte per part: 2.7 becomes 0x02, 0x07, 0x00.
    EXPECT_EQ(dmi.version, 0x020700u);
    EXPECT_EQ(dmi.table_address, TABLE);
    EXPECT_EQ(dmi.structure_count, table.count());
}

// Some minor numbers are replaced by the version they stand for, and the replacement is printed
// first. The minor byte is shown in decimal, so 31 appears as 2.31 and becomes 2.3, while 51
// becomes 2.6.
TEST_F(Smbios, VersionFixups)
{
    struct {
        uint8_t minor;
        const char* printed;
    } cases[] = {
        {31, "<7>SMBIOS version fixup(2.31->2.3)\n<6>SMBIOS 2.3 present.\n"},
        {33, "<7>SMBIOS version fixup(2.33->2.3)\n<6>SMBIOS 2.3 present.\n"},
        {51, "<7>SMBIOS version fixup(2.51->2.6)\n<6>SMBIOS 2.6 present.\n"},
    };
    for (const auto& c : cases) {
        fresh();
        const auto table = identity_table("ACME", "Box", "B1");
        EXPECT_EQ(scan(smbios2_entry_point({2, c.minor, 0}, table, TABLE), table),
                  std::string(c.printed) + "<7>DMI: ACME Box/B1, BIOS 1.0 01/02/2015\n");
    }
}

TEST_F(Smbios, Smbios3StopsAtTheFirstEndOfTable)
{
    // A version 3 entry point gives a size in bytes rather than a structure count, and the size
    // passed below includes the late structures. Only the end-of-table structure can therefore
    // stop the walk before them. With no board in the identity table, a board name could only come
    // from the late type 2.
    smbios_table_builder t = identity_table("First", "One", nullptr);
    t.add(1, {1, 2}, {"Late", "Two"});   // after the end: never read
    t.add(2, {1, 2}, {"Late", "Board"});
    EXPECT_EQ(scan(smbios3_entry_point({3, 0, 0}, static_cast<uint32_t>(t.bytes().size()), TABLE), t),
              "<6>SMBIOS 3.0.0 present.\n<7>DMI: First One, BIOS 1.0 01/02/2015\n");
    EXPECT_EQ(smbios_get_string(DMI_BOARD_NAME), nullptr);
    EXPECT_LT(dmi.table_length, t.bytes().size()) << "the length used";
}

TEST_F(Smbios, LegacyDmiAlone)
{
    const auto table = identity_table("ACME", "Box", "B1");
    // The revision byte holds one digit in each half: 0x21 is 2.1, stored as 0x020100.
    EXPECT_EQ(scan(legacy_dmi_entry_point(0x21, table, TABLE), table),
              "<6>Legacy DMI 2.1 present.\n<7>DMI: ACME Box/B1, BIOS 1.0 01/02/2015\n");
    EXPECT_EQ(dmi.version, 0x020100u);
    EXPECT_EQ(std::memcmp(dmi.entry_point, "_DMI_", 5), 0);
}

TEST_F(Smbios, EntryPointsThatDoNotCount)
{
    const auto table = identity_table("ACME", "Box", "B1");
    // The address above 4 GiB has the valid TABLE in its low 32 bits, so a driver that cut it to
    // 32 bits would find a good table and fail the test. The next case starts below the limit but
    // ends at 0xFFFFF800 + 0x1000 = 0x100000800. The last entry point sits 16 bytes below 0xF0000,
    // where the search begins.
    struct {
        const char* what;
        std::vector<uint8_t> ep;
        uint32_t at;
    } cases[] = {
        {"bad checksum", smbios2_entry_point({2, 7, 0}, table, TABLE), ENTRY},
        {"table above 4 GiB", smbios3_entry_point({3, 0, 0}, 64, 0x100000000ull | TABLE), ENTRY},
        {"table running past 4 GiB", smbios3_entry_point({3, 0, 0}, 0x1000, 0xFFFFF800u), ENTRY},
        {"outside the BIOS area", legacy_dmi_entry_point(0x21, table, TABLE), 0xEFFF0},
    };
    // Damaging only the outer part could leave the embedded "_DMI_" part acceptable by itself, as
    // in the legacy test above.
    cases[0].ep[0x15] ^= 1;   // inside both checksummed parts
    for (auto& c : cases) {
        fresh();
        EXPECT_EQ(scan(c.ep, table, c.at), "<6>DMI not present or invalid.\n") << c.what;
        EXPECT_EQ(dmi.available, 0u) << c.what;
    }
}

// ---- strings and identity ----

TEST_F(Smbios, IdentityLine)
{
    // The cases cover a missing board, which drops the slash as well; control characters and 0x7f,
    // which are printed as \x escapes; and bytes from 0x80 up, which pass through unchanged.
    struct {
        const char* vendor;
        const char* product;
        const char* board_name;
        const char* line;
    } cases[] = {
        {"ACME", "Box", nullptr, "ACME Box, BIOS 1.0 01/02/2015"},
        {"AC\tME", "Box\x7f", "B\x01", "AC\\x09ME Box\\x7f/B\\x01, BIOS 1.0 01/02/2015"},
        {"\xe9t\xe9", "Box", "B1", "\xe9t\xe9 Box/B1, BIOS 1.0 01/02/2015"},
    };
    for (const auto& c : cases) {
        fresh();
        const auto table = identity_table(c.vendor, c.product, c.board_name);
        scan(smbios2_entry_point({2, 7, 0}, table, TABLE), table);
        EXPECT_STREQ(dmi.identity, c.line) << c.line;
    }

    // The line stops at 127 characters.
    const std::string long_name(200, 'n');
    const auto table = identity_table("ACME", long_name.c_str(), "B1");
    fresh();
    scan(smbios2_entry_point({2, 7, 0}, table, TABLE), table);
    // "ACME " takes 5 characters and leaves 122 of the 200 for the name, so the board and BIOS
    // parts no longer fit.
    EXPECT_EQ(std::string(dmi.identity), "ACME " + long_name.substr(0, 122));
}

TEST_F(Smbios, BlankEmptyAndRepeatedStrings)
{
    smbios_table_builder t;
    std::vector<uint8_t> sys{1, 2, 0, 0};
    sys.insert(sys.end(), 16, 0xFF);   // no UUID
    t.add(1, sys, {"          padded", "   "});
    // The slots are already taken by the first type 1 structure, even though its product name is
    // blank, so these strings must not replace them.
    t.add(1, {1, 2}, {"Second", "Ignored"});
    // The chassis type is 0x83. Its top bit is a separate flag and is masked off, so 3 remains and
    // is stored as decimal text.
    t.add(3, {1, 0x83, 2}, {"Case", "v2"});
    t.end_of_table();
    scan(smbios2_entry_point({2, 7, 0}, t, TABLE), t);
    EXPECT_STREQ(smbios_get_string(DMI_SYS_VENDOR), "        ") << "eight leading blanks count as blank";
    EXPECT_STREQ(smbios_get_string(DMI_PRODUCT_NAME), "   ");
    EXPECT_STREQ(smbios_get_string(DMI_PRODUCT_VERSION), "") << "string number 0";
    EXPECT_STREQ(smbios_get_string(DMI_PRODUCT_SERIAL), "");
    EXPECT_EQ(smbios_get_string(DMI_PRODUCT_UUID), nullptr);
    EXPECT_STREQ(smbios_get_string(DMI_CHASSIS_TYPE), "3");
    EXPECT_STREQ(smbios_get_string(DMI_CHASSIS_VERSION), "v2");
}

// From version 2.6 on, the first three UUID fields are stored little-endian: bytes 0 1 2 3 read as
// 03020100, and 4 5 as 0504. The last two groups keep their byte order in both versions.
TEST_F(Smbios, UuidByteOrderFollowsTheVersion)
{
    const uint8_t uuid[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    struct {
        smbios_version v;
        const char* text;
    } cases[] = {
        {{2, 5, 0}, "00010203-0405-0607-0809-0a0b0c0d0e0f"},
        {{2, 6, 0}, "03020100-0504-0706-0809-0a0b0c0d0e0f"},
    };
    for (const auto& c : cases) {
        fresh();
        smbios_table_builder t;
        std::vector<uint8_t> sys{1, 2, 0, 0};
        sys.insert(sys.end(), uuid, uuid + 16);
        t.add(1, sys, {"A", "B"});
        t.end_of_table();
        scan(smbios2_entry_point(c.v, t, TABLE), t);
        EXPECT_STREQ(smbios_get_string(DMI_PRODUCT_UUID), c.text);
    }
}

// ---- devices ----

TEST_F(Smbios, DeviceListAndMatching)
{
    smbios_table_builder t = identity_table("ACME", "Box", "B1");
    smbios_table_builder d;
    // Each device is a pair of bytes: bit 7 of the first means enabled, its low seven bits are the
    // type, and the second is the string number. So 0x83, 1 is type 3 named "Video", and 0x85, 1
    // is type 5 with the same name.
    d.add(10, {0x83, 1, 0x05, 2, 0x85, 1}, {"Video", "Sound"});   // video on, sound off, duplicate video
    // The byte 3 is the number of strings.
    d.add(11, {3}, {"oem one", "          ", "oem three"});
    d.add(38, {1, 0x20, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C});
    // In order: name string 1, type byte 0x87 (enabled, type 7), instance 2, a two-byte segment,
    // bus 1 and devfn 8. The next structure has 0x07, the same type without the enabled bit.
    d.add(41, {1, 0x87, 2, 0x00, 0x00, 0x01, 0x08}, {"Ext GPU"});
    d.add(41, {1, 0x07, 3, 0x00, 0x00, 0x02, 0x00}, {"Disabled"});
    d.end_of_table();
    // The device structures go before the identity table's end.
    std::vector<uint8_t> bytes(t.bytes().begin(), t.bytes().end() - 6);
    // The six bytes cut off are the end-of-table structure, four of header and two closing zeros.
    // If they stayed, the walk would stop there and the devices would never be listed.
    smbios_table_builder all;
    all.add_raw(bytes);
    all.add_raw(d.bytes());
    scan(smbios3_entry_point({3, 0, 0}, static_cast<uint32_t>(all.bytes().size()), TABLE), all);

    EXPECT_NE(smbios_find_device(3, "Video", nullptr), nullptr);
    EXPECT_NE(smbios_find_device(5, "Video", nullptr), nullptr);
    EXPECT_EQ(smbios_find_device(2, "Sound", nullptr), nullptr) << "disabled";
    EXPECT_NE(smbios_find_device(SMBIOS_DEV_OEM_STRING, "oem one", nullptr), nullptr);
    EXPECT_NE(smbios_find_device(SMBIOS_DEV_OEM_STRING, "oem three", nullptr), nullptr);
    EXPECT_EQ(smbios_find_device(SMBIOS_DEV_OEM_STRING, "          ", nullptr), nullptr) << "blank strings skipped";
    const smbios_device* ipmi = smbios_find_device(SMBIOS_DEV_IPMI, "IPMI controller", nullptr);
    ASSERT_NE(ipmi, nullptr);
    // The IPMI entry's data points at the structure itself, whose first byte is its type.
    EXPECT_EQ(static_cast<const uint8_t*>(ipmi->data)[0], 38);
    // A null name matches on the type alone. The same device is also listed under its own type, 7,
    // as the later lookup shows.
    const smbios_device* ext = smbios_find_device(SMBIOS_DEV_DEV_ONBOARD, nullptr, nullptr);
    ASSERT_NE(ext, nullptr);
    const auto* onboard = static_cast<const smbios_onboard_device*>(ext->data);
    EXPECT_STREQ(onboard->name, "Ext GPU");
    EXPECT_EQ(onboard->instance, 2u);
    EXPECT_EQ(onboard->bus, 1u);
    EXPECT_EQ(onboard->devfn, 8u);
    EXPECT_NE(smbios_find_device(7, "Ext GPU", nullptr), nullptr);
    EXPECT_EQ(smbios_find_device(0, "Disabled", nullptr), nullptr);

    // A lambda without captures, as a plain function pointer needs, can still use a static
    // variable. It is set to 0 separately because its value would survive a repeated run of the
    // test.
    static int calls;
    calls = 0;
    const smbios_match_entry table[] = {
        {[](const smbios_match_entry*) { return ++calls, 0; }, "vendor", {{DMI_SYS_VENDOR, "CM"}}, nullptr},
        {nullptr, "exact", {{DMI_SYS_VENDOR | SMBIOS_MATCH_EXACT, "ACME"}, {DMI_BOARD_NAME, "B"}}, nullptr},
        {nullptr, "miss", {{DMI_SYS_VENDOR | SMBIOS_MATCH_EXACT, "CM"}}, nullptr},
        {nullptr, "absent", {{DMI_CHASSIS_VENDOR, ""}}, nullptr},
        {},
    };
    // "vendor" matches since "CM" occurs within "ACME", and "exact" since both its conditions
    // hold, "B" being part of "B1". "miss" asks for equality and fails; "absent" names a chassis
    // slot that no structure filled. The callback's return value of 0 lets the walk go on to the
    // second match.
    EXPECT_EQ(smbios_match_system(table), 2);
    EXPECT_EQ(calls, 1);
}

// Lengths that lie end the walk instead of sending it outside the table.
TEST_F(Smbios, LyingLengthsEndTheWalk)
{
    // Each tail is a type 1 structure that breaks one length rule: 2 is less than the four-byte
    // header, 0xF0 is 240 bytes in a far shorter table, and the last two end too early. The
    // strings of the good structure before it must survive, and no vendor may be taken from the
    // bad one.
    struct {
        const char* what;
        std::vector<uint8_t> tail;   // after a good type 0 structure
    } cases[] = {
        {"formatted length below the header", {1, 2, 0x01, 0x00, 'X', 0, 0}},
        {"formatted length past the table", {1, 0xF0, 0x01, 0x00, 1, 2, 0, 0}},
        {"string set without its end", {1, 8, 0x01, 0x00, 1, 2, 0, 0, 'A', 'B'}},
        {"cut inside the header", {1, 8}},
    };
    for (const auto& c : cases) {
        fresh();
        smbios_table_builder t;
        t.add(0, {1, 2, 0, 0, 3}, {"V", "1.0", "D"});
        t.add_raw(c.tail);
        scan(smbios2_entry_point({2, 7, 0}, t, TABLE), t);
        EXPECT_STREQ(smbios_get_string(DMI_BIOS_VERSION), "1.0") << c.what;
        EXPECT_EQ(smbios_get_string(DMI_SYS_VENDOR), nullptr) << c.what;
        EXPECT_LE(dmi.table_length, t.bytes().size()) << c.what;
    }

    // A formatted area too short for a field leaves the field out, even when
    // the bytes behind it would name a string.
    fresh();
    smbios_table_builder t;
    // With its header this structure is 5 bytes long and ends after the vendor field at offset 4.
    // The product name would be at offset 5, which is already the "O" of "OnlyVendor".
    t.add(1, {1}, {"OnlyVendor", "X"});
    t.end_of_table();
    scan(smbios2_entry_point({2, 7, 0}, t, TABLE), t);
    EXPECT_STREQ(smbios_get_string(DMI_SYS_VENDOR), "OnlyVendor");
    EXPECT_EQ(smbios_get_string(DMI_PRODUCT_NAME), nullptr);
    EXPECT_EQ(smbios_get_string(DMI_PRODUCT_UUID), nullptr);
}

}  // namespace
