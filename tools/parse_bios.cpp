// Runs the driver's video BIOS code on a file inside a simulated machine: the
// image checks the driver makes of any copy, then for an ATOM BIOS the
// interpreter context's checks and banner, the tables the master tables list
// and what the data-table readers make of them, and for a legacy BIOS the
// tables its readers find and their clock facts. Only data tables are read:
// no command table or register script runs, so no image can make it hang.
#include "tools/parse_bios.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "device/pci_ids.h"
#include "device/vazodu.h"
#include "display/atom/atom.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/clock_info.h"
#include "display/atom/voltage.h"
#include "display/atom/vram_info.h"
#include "display/combios/combios_layout.h"
#include "display/combios/image.h"
#include "display/legacy_bios.h"
#include "display/outputs.h"
#include "host/lib/byte_reader.h"
#include "host/lib/heap.h"
#include "host/pci_rom_regs.h"
#include "sim/host/machine.h"
#include "tools/complain.h"
#include "tools/read_file.h"

namespace {

// ---- what a table's revision lets each reader read ----

struct revision {
    uint8_t frev, crev;
};

// Matches both numbers exactly: a list with {2, 1} does not cover 2.2. A reader that learns a new
// revision needs an entry here before its output is shown.
template <size_t N>
bool reads(const revision (&known)[N], uint8_t frev, uint8_t crev)
{
    for (const revision& r : known)
        if (r.frev == frev && r.crev == crev)
            return true;
    return false;
}

// Each reader is asked only about a table it reads: at any other revision
// it would only print its refusal.
constexpr revision FIRMWARE_INFO_READ[] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 1}, {2, 2}};
constexpr revision MEMORY_INFO_READ[] = {{1, 3}, {1, 4}, {2, 1}};
// This list and the next are consulted only after MEMORY_INFO_READ has let the table through, so a
// revision added here has no effect unless it stands there too.
constexpr revision MCLK_RANGES_READ[] = {{1, 4}};
constexpr revision MC_REGISTERS_READ[] = {{2, 1}};
constexpr revision RAIL_RANGES_READ[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
// Shares no revision with RAIL_RANGES_READ, so a voltage table takes one of the two paths and
// their order does not matter.
constexpr revision RAIL_OBJECTS_READ[] = {{3, 1}};

// Fields that only some firmware-info revisions and families carry.
constexpr uint8_t FIRMWARE_INFO_LCD_LIMITS_FROM_CREV = 4;
// Not an exact match like the lists above but a lower bound within one format revision: 2.2 and
// 2.3 qualify, 2.1 and 3.1 do not.
constexpr revision FIRMWARE_INFO_BOOT_VDDCI_FROM = {2, 2};
// Compared with >=, so it relies on the CHIP_ values being ordered by generation.
constexpr uint32_t FIRST_FAMILY_WITH_DISPLAY_CLOCK = CHIP_CEDAR;

// Table numbers the driver knows, with the names it gives them.
struct table_name {
    uint8_t index;
    const char* name;
};
// An index without an entry here is still listed by print_tables, only with an empty name.
constexpr table_name DATA_TABLES[] = {
    {atom::DATA_FIRMWARE_INFO, "firmware info"},
    {atom::DATA_LCD_INFO, "LCD panel info"},
    {atom::DATA_TMDS_INFO, "TMDS info"},
    {atom::DATA_ANALOG_TV_INFO, "analog TV info"},
    {atom::DATA_SUPPORTED_DEVICES, "supported devices"},
    {atom::DATA_GPIO_I2C_INFO, "GPIO i2c assignments"},
    {atom::DATA_VRAM_USAGE_BY_FIRMWARE, "VRAM used by the firmware"},
    {atom::DATA_GPIO_PIN_LUT, "GPIO pins"},
    {atom::DATA_POWERPLAY_INFO, "PowerPlay"},
    {atom::DATA_COMPASSIONATE, "DAC info"},
    {atom::DATA_PPLL_SS_INFO, "pixel-PLL spread spectrum"},
    {atom::DATA_XTMDS_INFO, "external TMDS info"},
    {atom::DATA_OBJECT_HEADER, "object header"},
    {atom::DATA_INDIRECT_IO_ACCESS, "indirect I/O programs"},
    {atom::DATA_ASIC_INTERNAL_SS_INFO, "ASIC internal spread spectrum"},
    {atom::DATA_VRAM_INFO, "VRAM info"},
    {atom::DATA_INTEGRATED_SYSTEM_INFO, "integrated system info"},
    {atom::DATA_ASIC_PROFILING_INFO, "ASIC profiling"},
    {atom::DATA_VOLTAGE_OBJECT_INFO, "voltage objects"},
};

constexpr table_name LEGACY_TABLES[] = {
    {combios::ASIC_INIT_1, "ASIC init 1 (register table)"},
    {combios::PLL_INFO, "PLL info"},
    {combios::TV_INFO, "TV info"},
    {combios::DFP_INFO, "DFP (TMDS) info"},
    {combios::LCD_INFO, "LCD panel info"},
    {combios::MOBILE_INFO, "mobile info"},
    {combios::PLL_INIT, "PLL init (PLL table)"},
    {combios::MEM_CONFIG, "memory configuration"},
    {combios::HARDCODED_EDID, "hard-coded EDID"},
    {combios::ASIC_INIT_2, "ASIC init 2 (register table)"},
    {combios::CONNECTOR_INFO, "connector info"},
    {combios::DYN_CLK_1, "dynamic clock 1 (PLL table)"},
    {combios::EXT_TMDS_INFO, "external TMDS info"},
    {combios::MISC_INFO, "misc info"},
    {combios::CRT_INFO, "CRT info"},
    {combios::INTEGRATED_SYSTEM_INFO, "integrated system info"},
    {combios::OVERDRIVE_INFO, "overdrive (thermal chip)"},
    {combios::I2C_INFO, "i2c info"},
    {combios::ASIC_INIT_3, "ASIC init 3"},
    {combios::ASIC_INIT_4, "ASIC init 4"},
    {combios::DETECTED_MEM, "detected memory"},
    {combios::ASIC_INIT_5, "ASIC init 5"},
    {combios::RAM_RESET, "RAM reset"},
    {combios::POWERPLAY_INFO, "power-play info"},
    {combios::GPIO_INFO, "GPIO info"},
    {combios::LCD_DDC_INFO, "LCD DDC info"},
    {combios::TMDS_POWER, "TMDS power"},
    {combios::TMDS_POWER_ON, "TMDS power-on"},
    {combios::TMDS_POWER_OFF, "TMDS power-off"},
};

// Command tables beyond the named list still count: the voltage information
// query is number 80.
constexpr uint32_t COMMAND_TABLES_KNOWN = 81;
// This and COMMAND_TABLES_KNOWN cap how many entries are walked, whatever size a damaged master
// table claims.
constexpr uint32_t DATA_TABLES_KNOWN = 34;
constexpr uint32_t MAX_MODULES = 16;
constexpr uint32_t BANNER_MAX = 511;
// A legacy image names no banner: its sign-on text is the first run of this
// many printable characters past the signature digits.
constexpr uint32_t LEGACY_BANNER_MIN = 8;

// Unknown indices give an empty string and never null, so the result can go straight to a %s.
template <size_t N>
const char* name_of(const table_name (&names)[N], uint32_t index)
{
    for (const table_name& t : names)
        if (t.index == index)
            return t.name;
    return "";
}

// Prints what the driver printed since the last call, indented; returns
// its lines joined by "; ".
std::string flush_driver(sim::machine& m)
{
    // The text is taken and then cleared, so each call shows only what came since the previous
    // one. A section that skips the flush leaves its lines to appear under the next section.
    const std::string text = m.board();
    m.clear_board();
    std::string lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line may lack its line end; it then runs to the end of the text. "a\nb" and
        // "a\nb\n" both return "a; b".
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        printf("  driver: %s\n", line.c_str());
        lines += (lines.empty() ? "" : "; ") + line;
        at = end + 1;
    }
    return lines;
}

// A refusal of the image, on stderr with the driver's reason.
int refused(const char* path, const char* by, const std::string& driver_lines)
{
    // The 2 returned here is passed up through parse_atom and parse_bios_main as their status, the
    // same value used for a file that cannot be read.
    complain(std::string("parse-bios: ") + path + ": refused by " + by +
             (driver_lines.empty() ? "" : ": " + driver_lines));
    return 2;
}

// ---- the image in the file ----

// A ROM dump may hold more than the video BIOS (a 512 KiB flash image, the
// ROM BAR read whole): the image ends where its ROM header's size says. A
// header that gives nothing, or more than the file holds, leaves the whole
// file to the driver's checks.
uint64_t image_length(const std::vector<uint8_t>& file)
{
    const byte_reader r(file.data(), file.size());
    // Without both signature bytes the size field means nothing, so the whole file is kept and the
    // driver's own checks get to refuse it.
    if (r.le(PCI_ROM_SIGNATURE_0) != PCI_ROM_SIGNATURE_0_VALUE || r.le(PCI_ROM_SIGNATURE_1) != PCI_ROM_SIGNATURE_1_VALUE)
        return file.size();
    // The size is counted in units of 512 bytes, so a size byte of 0x80 gives 65536 bytes. The
    // 64-bit product cannot overflow.
    const uint64_t length = uint64_t(r.le(PCI_ROM_INIT_SIZE)) * PCI_ROM_IMAGE_UNIT;
    // One ok() covers all the reads above, including those past the end of a very short file. A
    // length of zero, or one not below the file's size, falls back to the file.
    return r.ok() && length && length < file.size() ? length : file.size();
}

bool printable(uint8_t c)
{
    return c >= 0x20 && c < 0x7F;
}

// The text at `at`: leading line ends skipped, up to the first character
// that is not printable, trailing blanks dropped.
std::string text_at(const byte_reader& image, uint64_t at)
{
    // has() is asked before each u8(), so text that runs to the last byte of the image ends there.
    // "\r\nBOARD V1  \r\n" comes out as "BOARD V1".
    while (image.has(at) && (image.u8(at) == '\n' || image.u8(at) == '\r'))
        ++at;
    std::string text;
    while (text.size() < BANNER_MAX && image.has(at) && printable(image.u8(at)))
        text += char(image.u8(at++));
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string legacy_banner(const byte_reader& image)
{
    // Walks the image run by run. A run of fewer than 8 printable characters is skipped together
    // with the character that ended it, so the scan moves on by at least one byte each time and
    // ends with the image.
    for (uint64_t at = atom::VZD_MAGIC_OFFSET + atom::VZD_MAGIC_LEN; image.has(at);) {
        uint64_t end = at;
        while (image.has(end) && printable(image.u8(end)))
            ++end;
        if (end - at >= LEGACY_BANNER_MIN)
            return text_at(image, at);
        at = end + 1;
    }
    return "";
}

void print_banner(const std::string& text)
{
    printf("banner: %s\n", text.empty() ? "none" : text.c_str());
}

// The PCI id the image names, with the driver's flags for it (family and
// kind); 0 when the driver knows no such device.
uint32_t flags_of(const byte_reader& image)
{
    // The ROM header points to the PCI data structure, and both ids are read relative to it. The
    // single ok() below is enough for all three reads, as nothing uses the ids before it.
    const uint64_t pcir = image.le(PCI_ROM_PCIR_POINTER);
    const uint16_t vendor = image.le(PCIR_VENDOR, pcir), device = image.le(PCIR_DEVICE, pcir);
    if (!image.ok())
        return 0;
    // The test for a nonzero vendor keeps an image with ids 0:0 from matching an all-zero row,
    // such as the one that customarily ends a PCI id table.
    for (const pci_device_id& id : vazodu_pci_id_table)
        if (id.vendor == vendor && id.device == device && id.vendor)
            return uint32_t(id.driver_data);
    return 0;
}

// ---- what the readers give ----

double mhz(uint32_t ten_khz)
{
    // Clocks are held in units of 10 kHz: 2700 prints as 27.00 MHz.
    return ten_khz / 100.0;
}

// A range of clocks in 10 kHz; one whose end is missing (0) or lies below
// its start is no range the table gives.
std::string clock_range(uint32_t low, uint32_t high)
{
    // For example, 60000 and 120000 give "600.00-1200.00 MHz". A start of 0 is printed as it is;
    // only the end decides whether the range is absent.
    char text[96];
    if (high == 0)
        return "n/a";
    if (low > high)
        snprintf(text, sizeof text, "n/a (minimum %.2f above maximum %.2f MHz)", mhz(low), mhz(high));
    else
        snprintf(text, sizeof text, "%.2f-%.2f MHz", mhz(low), mhz(high));
    return text;
}

std::string clock(uint32_t ten_khz, bool present = true)
{
    char text[32];
    snprintf(text, sizeof text, "%.2f MHz", mhz(ten_khz));
    // The buffer is local, but the return type is std::string, so the characters are copied before
    // it goes away.
    return present ? text : "n/a";
}

// has_input is false for table revisions that carry no input limits; "n/a" is then printed instead
// of whatever the fields hold.
void print_pll(const char* name, const vazodu_pll& p, bool has_input = true)
{
    printf("  %s: reference %s, input %s, output %s\n", name, clock(p.reference_freq).c_str(),
           has_input ? clock_range(p.pll_in_min, p.pll_in_max).c_str() : "n/a",
           clock_range(p.pll_out_min, p.pll_out_max).c_str());
}

// Entries a master table can hold by its own size, at most `known`.
uint32_t master_entries(const atom_interp_context* ctx, uint32_t master, uint32_t known)
{
    const byte_reader image = atom_image(ctx);
    const uint32_t size = image.le(atom::TABLE_SIZE, master);
    // Guards the subtraction below: a size smaller than the offset of the first entry would wrap
    // around to a huge count.
    if (!image.ok() || size < atom::MASTER_ENTRIES)
        return 0;
    // Entries are 2 bytes each and the size includes what precedes them. With entries starting at
    // offset 4, a size of 72 gives 34. The count is the table's capacity, not the number of tables
    // present.
    const uint32_t entries = (size - atom::MASTER_ENTRIES) / 2;
    return entries < known ? entries : known;
}

void print_tables(atom_interp_context* ctx)
{
    const uint32_t commands = master_entries(ctx, ctx->cmd_table, COMMAND_TABLES_KNOWN);
    printf("command tables (master table of %u entries):\n", commands);
    for (uint32_t i = 0; i < commands; ++i) {
        uint8_t frev, crev;
        // Entries whose header cannot be parsed are left out, so the printed numbers may have
        // gaps. frev and crev are set only when the call succeeds, and must not be read otherwise.
        if (atom_parse_cmd_header(ctx, int(i), &frev, &crev))
            printf("  %2u  revision %u.%u\n", i, frev, crev);
    }
    const uint32_t data = master_entries(ctx, ctx->data_table, DATA_TABLES_KNOWN);
    printf("data tables (master table of %u entries):\n", data);
    for (uint32_t i = 0; i < data; ++i) {
        uint16_t size, start;
        uint8_t frev, crev;
        if (atom_parse_data_header(ctx, int(i), &size, &frev, &crev, &start))
            printf("  %2u  revision %u.%u, %u bytes at 0x%04x  %s\n", i, frev, crev, size, start,
                   name_of(DATA_TABLES, i));
    }
}

// The data table's revision; false (with a line saying so) when it is
// absent.
bool data_revision(vazodu_device* rdev, int index, revision* out)
{
    // The start offset is not used here, but the call takes a place to put it; only the size is
    // passed as null. The revision in out counts only when this returns true.
    uint16_t start;
    if (atom_parse_data_header(rdev->mode_info.atom_context, index, nullptr, &out->frev, &out->crev, &start))
        return true;
    printf("  no %s table\n", name_of(DATA_TABLES, uint32_t(index)));
    return false;
}

void not_read(const revision& r)
{
    printf("  revision %u.%u, which the driver does not read\n", r.frev, r.crev);
}

void print_clocks(sim::machine& m, vazodu_device* rdev)
{
    printf("firmware info:\n");
    revision r;
    if (!data_revision(rdev, atom::DATA_FIRMWARE_INFO, &r))
        return;
    // The revision is checked before the reader runs, so a failure of the reader further down can
    // be put down to a table that is too short.
    if (!reads(FIRMWARE_INFO_READ, r.frev, r.crev))
        return not_read(r);
    if (!vazodu_atom_get_clock_info(rdev)) {
        printf("  refused (cut short)\n");
        flush_driver(m);
        return;
    }
    // The reader has just filled rdev->clock and the firmware flags. Everything below prints from
    // there and not from the table itself.
    const vazodu_clock& c = rdev->clock;
    printf("  default engine clock %s, memory clock %s, display-engine clock %s\n", clock(c.default_sclk).c_str(),
           clock(c.default_mclk).c_str(),
           clock(c.default_dispclk, rdev->family >= FIRST_FAMILY_WITH_DISPLAY_CLOCK).c_str());
    // These two clocks go through mhz() directly, without the "n/a" case: each revision that gets
    // this far is taken to have them.
    printf("  reference clock %.2f MHz, largest pixel clock %.2f MHz, firmware flags 0x%04x\n",
           mhz(c.p1pll.reference_freq), mhz(c.max_pixel_clock), rdev->mode_info.firmware_flags);
    print_pll("pixel PLL", c.p1pll);
    printf("  pixel PLL for a panel: output %s\n",
           r.crev >= FIRMWARE_INFO_LCD_LIMITS_FROM_CREV
               ? clock_range(c.p1pll.lcd_pll_out_min, c.p1pll.lcd_pll_out_max).c_str()
               : "n/a");
    print_pll("engine PLL", c.spll);
    print_pll("memory PLL", c.mpll);
    flush_driver(m);
}

struct rail_name {
    uint8_t type;
    const char* name;
};
constexpr rail_name RAILS[] = {
    {ATOM_VOLTAGE_VDDC, "VDDC"}, {ATOM_VOLTAGE_MVDDC, "MVDDC"}, {ATOM_VOLTAGE_VDDCI, "VDDCI"}};

// A rail of the older layouts: its range and step.
void print_rail_range(vazodu_device* rdev, const rail_name& rail)
{
    uint16_t min, max, step;
    // The voltage readers return nonzero on failure, the opposite of the clock and table-header
    // calls. Both limits must be read before the line is begun, so a rail without them prints
    // nothing.
    if (vazodu_atom_get_max_voltage(rdev, rail.type, &max) || vazodu_atom_get_min_voltage(rdev, rail.type, &min))
        return;
    printf("  %s rail: %u-%u mV", rail.name, min, max);
    // The step is optional: when it cannot be read, the line simply goes on without it. The line
    // end comes with the last printf, whichever parts were printed.
    if (!vazodu_atom_get_voltage_step(rdev, rail.type, &step))
        printf(" in steps of %u mV", step);
    printf("%s\n", vazodu_atom_is_voltage_gpio(rdev, rail.type, 0) ? ", GPIO controlled" : "");
}

// A rail of format 3: its SVI2 controller and its GPIO levels. (The older
// layouts take a level's GPIO pattern from a command table run.)
void print_rail_objects(vazodu_device* rdev, const rail_name& rail)
{
    uint8_t svd, svc;
    // Zero means that the rail has an SVI2 entry. This does not exclude GPIO levels, so the loop
    // below runs in either case.
    if (!vazodu_atom_get_svi2_info(rdev, rail.type, &svd, &svc))
        printf("  %s rail: SVI2, SVD GPIO %u, SVC GPIO %u\n", rail.name, svd, svc);
    auto table = std::make_unique<atom_voltage_table>();
    // Tries each mode numbered below the SVI2 one, which was dealt with above. A rail may match
    // several modes and then gets a line for each.
    for (uint8_t mode = 0; mode < ATOM_VOLTAGE_MODE_SVI2; ++mode) {
        // The same table object is reused for each mode. An empty one is skipped even after a
        // successful read, or a heading without levels would be printed.
        if (vazodu_atom_get_voltage_table(rdev, rail.type, mode, table.get()) || !table->count)
            continue;
        printf("  %s GPIO levels (mask 0x%08x):", rail.name, table->mask_low);
        for (uint32_t i = 0; i < table->count; ++i)
            printf(" %u mV=0x%x", table->entries[i].value, table->entries[i].smio_low);
        printf("\n");
    }
}

void print_voltages(sim::machine& m, vazodu_device* rdev)
{
    printf("voltages:\n");
    // Zeroed because the firmware table may be absent: the revision then stays 0.0, and the
    // comparison below gives "n/a" for VDDCI and MVDD.
    revision fw{};
    uint16_t start;
    const bool boot = atom_parse_data_header(rdev->mode_info.atom_context, atom::DATA_FIRMWARE_INFO, nullptr,
                                             &fw.frev, &fw.crev, &start);
    uint16_t vddc, vddci, mvdd;
    vazodu_atom_get_default_voltages(rdev, &vddc, &vddci, &mvdd);
    // VDDC only needs the table to be there, while the other two need revision 2.2 or later of
    // format 2. A 2.1 table therefore prints a VDDC value and two "n/a".
    const bool later = fw.frev == FIRMWARE_INFO_BOOT_VDDCI_FROM.frev && fw.crev >= FIRMWARE_INFO_BOOT_VDDCI_FROM.crev;
    auto mv = [](uint16_t v, bool present) { return present ? std::to_string(v) + " mV" : std::string("n/a"); };
    // The strings made by mv live until the printf statement ends, so their c_str() pointers stay
    // valid for the call.
    printf("  boot VDDC %s, VDDCI %s, MVDD %s\n", mv(vddc, boot).c_str(), mv(vddci, later).c_str(),
           mv(mvdd, later).c_str());
    revision r;
    if (data_revision(rdev, atom::DATA_VOLTAGE_OBJECT_INFO, &r)) {
        // The table's revision selects one layout for all rails: ranges for formats 1 and 2,
        // objects for format 3. Calling the other layout's printer would only bring refusals from
        // its readers.
        if (reads(RAIL_RANGES_READ, r.frev, r.crev))
            for (const rail_name& rail : RAILS)
                print_rail_range(rdev, rail);
        else if (reads(RAIL_OBJECTS_READ, r.frev, r.crev))
            for (const rail_name& rail : RAILS)
                print_rail_objects(rdev, rail);
        else
            not_read(r);
    }
    flush_driver(m);
}

void print_vram(sim::machine& m, vazodu_device* rdev)
{
    printf("VRAM info:\n");
    revision r;
    if (!data_revision(rdev, atom::DATA_VRAM_INFO, &r))
        return;
    if (!reads(MEMORY_INFO_READ, r.frev, r.crev))
        return not_read(r);
    bool any = false;
    // Modules are taken to be numbered from 0 without gaps: the first one that cannot be read ends
    // the list, and MAX_MODULES bounds it if none fails.
    for (uint8_t module = 0; module < MAX_MODULES; ++module) {
        atom_memory_info info;
        if (vazodu_atom_get_memory_info(rdev, module, &info))
            break;
        any = true;
        printf("  module %u: vendor %u, type 0x%02x\n", module, info.mem_vendor, info.mem_type);
        atom_memory_clock_range_table ranges;
        // The revision test comes first, so && keeps the range reader from being called at a
        // revision it does not know. ranges is read only after the call has returned 0.
        if (reads(MCLK_RANGES_READ, r.frev, r.crev)
            && !vazodu_atom_get_mclk_range_table(rdev, info.mem_type == 0x50, module, &ranges)) {
            printf("    memory-clock ranges:");
            for (uint32_t i = 0; i < ranges.num_entries; ++i)
                printf(" %.2f", mhz(ranges.mclk[i]));
            printf(" MHz\n");
        }
        // Needs revision 2.1, while the clock ranges above need 1.4, so a module shows at most one
        // of the two lines.
        auto regs = std::make_unique<atom_mc_reg_table>();
        if (reads(MC_REGISTERS_READ, r.frev, r.crev) && !vazodu_atom_init_mc_reg_table(rdev, module, regs.get()))
            printf("    memory-controller registers: %u, for %u memory-clock ranges\n", regs->last,
                   regs->num_entries);
    }
    if (!any)
        printf("  no module read\n");
    flush_driver(m);
}

int parse_atom(sim::machine& machine, vazodu_device* rdev, const char* path)
{
    // The callbacks are all zero, so nothing run with this context may depend on reaching a card
    // through them. card is declared before the context is made and outlives it, as the context is
    // destroyed before the function returns.
    atom_card_callbacks card{};
    atom_interp_context* ctx = atom_parse(&card, rdev->bios, rdev->bios_size);
    if (!ctx) {
        printf("refused by the ATOM image checks:\n");
        return refused(path, "the ATOM image checks", flush_driver(machine));
    }
    printf("ATOM BIOS, accepted (ROM signature, \" 761295520\", \"ATOM\"):\n");
    flush_driver(machine);
    const byte_reader image(rdev->bios, rdev->bios_size);
    // Two steps lead to the banner: a fixed offset gives the ROM header, and a field in that
    // header gives the text's offset. Both count from the start of the image.
    const uint16_t rom_header = image.le(atom::ROM_HEADER_POINTER);
    print_banner(text_at(image, image.le(atom::ROM_HEADER_BANNER, rom_header)));
    // Has to be set before the printers run, since data_revision and the table readers find the
    // context through rdev and not through an argument.
    rdev->mode_info.atom_context = ctx;

    print_tables(ctx);
    print_clocks(machine, rdev);
    print_voltages(machine, rdev);
    print_vram(machine, rdev);
    // Cleared before the context is destroyed, so that rdev does not keep a pointer to freed
    // memory after this returns.
    rdev->mode_info.atom_context = nullptr;
    atom_destroy(ctx);
    return 0;
}

void print_legacy_clocks(sim::machine& m, vazodu_device* rdev)
{
    printf("PLL info:\n");
    // Opened here for two things only, to tell an absent table from a refused one and to read the
    // revision byte; the clocks come from the driver's reader.
    const byte_reader t = combios::table(rdev, vazodu_combios_get_table_offset(rdev, combios::PLL_INFO));
    if (t.empty()) {
        printf("  no PLL info table\n");
        return;
    }
    if (!vazodu_combios_get_clock_info(rdev)) {
        printf("  refused (cut short)\n");
        flush_driver(m);
        return;
    }
    // The revision is a signed byte: 0xFF reads as -1 and so ranks below revision 0, where an
    // unsigned reading would make it the newest.
    const int revision = static_cast<int8_t>(t.u8(0));
    const vazodu_clock& c = rdev->clock;
    printf("  revision %d\n", revision);
    printf("  default engine clock %.2f MHz, memory clock %.2f MHz, largest pixel clock %.2f MHz\n",
           mhz(c.default_sclk), mhz(c.default_mclk), mhz(c.max_pixel_clock));
    // The pixel PLL and the other two gained their input limits at different revisions, hence the
    // separate thresholds. Below its threshold a PLL shows its input as "n/a".
    print_pll("pixel PLL", c.p1pll, revision >= combios::PLL_INFO_P1PLL_INPUT_FROM);
    print_pll("engine PLL", c.spll, revision >= combios::PLL_INFO_SPLL_MPLL_INPUT_FROM);
    print_pll("memory PLL", c.mpll, revision >= combios::PLL_INFO_SPLL_MPLL_INPUT_FROM);
    flush_driver(m);
}

int parse_legacy(sim::machine& machine, vazodu_device* rdev)
{
    printf("legacy BIOS, BIOS header at 0x%04x\n", rdev->bios_header_start);
    print_banner(legacy_banner(byte_reader(rdev->bios, rdev->bios_size)));
    printf("tables:\n");
    // An offset of 0 means that the image has no such table. id is 8 bits wide, so LAST_TABLE must
    // stay below 255 or the loop would never end.
    for (uint8_t id = 0; id <= combios::LAST_TABLE; ++id)
        if (const uint16_t at = vazodu_combios_get_table_offset(rdev, id))
            printf("  %2u  at 0x%04x  %s\n", id, at, name_of(LEGACY_TABLES, id));
    flush_driver(machine);
    print_legacy_clocks(machine, rdev);
    if (vazodu_combios_read_hardcoded_edid(rdev))
        printf("hard-coded EDID: %u bytes\n", rdev->mode_info.bios_hardcoded_edid_size);
    // The kind bits come from the PCI id table. An image whose device is unknown gets only a
    // family number from the caller, so this line depends on the id having been recognised.
    if (rdev->flags & VAZODU_IS_IGP)
        printf("sideport memory: %s\n", vazodu_combios_sideport_present(rdev) ? "yes" : "no");
    // The EDID copy was stored in rdev by the reader above and is released here, since the caller
    // only drops the device structure. Clearing the pointer keeps a later user of rdev from
    // reading freed memory.
    kfree(rdev->mode_info.bios_hardcoded_edid);
    rdev->mode_info.bios_hardcoded_edid = nullptr;
    flush_driver(machine);
    return 0;
}

}  // namespace

// Returns 0 when the image was accepted and printed, 2 when the file could not be read or was
// refused. The image check must run before the rest: it determines is_atom_bios, which selects
// both the fallback family and the parser.
int parse_bios_main(const char* path)
{
    std::vector<uint8_t> file;
    if (!read_whole_file("parse-bios", path, &file))
        return 2;
    if (file.empty()) {
        complain(std::string("parse-bios: ") + path + " is empty");
        return 2;
    }
    const uint64_t length = image_length(file);
    // Also keeps the length within 32 bits for the cast to bios_size below. A large flash dump
    // passes when its ROM header gives a small enough image.
    if (length > VAZODU_MAX_BIOS_SIZE) {
        complain(std::string("parse-bios: ") + path + " holds " + std::to_string(file.size()) +
                 " bytes and no ROM header that sizes a video BIOS in them (at most " +
                 std::to_string(VAZODU_MAX_BIOS_SIZE) + ")");
        return 2;
    }
    if (length < file.size())
        printf("image: %llu bytes, as its ROM header gives, of a %zu-byte file\n",
               static_cast<unsigned long long>(length), file.size());
    else
        printf("image: %zu bytes\n", file.size());

    sim::machine machine{sim::machine_config{}};
    // Drops whatever was printed while the machine was set up, so the first "driver:" lines
    // concern the image.
    machine.clear_board();
    auto rdev = std::make_unique<vazodu_device>();
    // Borrowed, not copied: the vector owns the bytes and must neither be resized nor destroyed
    // while rdev points into it. The pointer is taken back before the return.
    rdev->bios = file.data();
    rdev->bios_size = uint32_t(length);
    if (!vazodu_check_bios_image(rdev.get())) {
        printf("refused by the image checks (ROM signature, PCI data structure, x86 code, BIOS header):\n");
        return refused(path, "the image checks", flush_driver(machine));
    }
    // Zero stands for "unknown device", so a table row whose flags were 0 could not be told apart
    // from no match.
    const uint32_t flags = flags_of(byte_reader(rdev->bios, rdev->bios_size));
    // Some family is needed because the readers and the display clock line depend on it. The
    // fallback follows the kind of BIOS, and the printed line says that it was assumed.
    const uint32_t default_family = rdev->is_atom_bios ? CHIP_CYPRESS : CHIP_R100;
    if (!flags)
        printf("family: the image names no device the driver knows; read as family %u\n", default_family);
    else
        printf("family: %u\n", flags & VAZODU_FAMILY_MASK);
    // The full flags are kept for the kind bits, such as VAZODU_IS_IGP, while family holds the
    // masked number alone. Both must be set before either parser runs.
    rdev->flags = flags ? flags : default_family;
    rdev->family = rdev->flags & VAZODU_FAMILY_MASK;

    const int status = rdev->is_atom_bios ? parse_atom(machine, rdev.get(), path) : parse_legacy(machine, rdev.get());
    rdev->bios = nullptr;
    return status;
}
