// Runs the driver's ATOM BIOS code on a file inside a simulated machine: the
// image checks and banner of the interpreter context, the tables the master
// tables list, and what the data-table readers make of them. Only data
// tables are read: no command table runs, so no image can make it hang.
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
#include "host/lib/byte_reader.h"
#include "host/lib/heap.h"
#include "host/pci_rom_regs.h"
#include "sim/host/machine.h"
#include "tools/read_file.h"

namespace {

// Table numbers the driver knows, with the names it gives them.
struct table_name {
    uint8_t index;
    const char* name;
};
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

// Command tables beyond the named list still count: the voltage information
// query is number 80.
constexpr uint32_t COMMAND_TABLES_KNOWN = 81;
constexpr uint32_t DATA_TABLES_KNOWN = 34;
constexpr uint32_t MAX_MODULES = 16;

const char* data_table_name(uint32_t index)
{
    for (const table_name& t : DATA_TABLES)
        if (t.index == index)
            return t.name;
    return "";
}

// Prints what the driver printed since the last call, indented.
void flush_driver(sim::machine& m)
{
    const std::string text = m.board();
    m.clear_board();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        printf("  driver: %s\n", text.substr(at, end - at).c_str());
        at = end + 1;
    }
}

// The chip family of the PCI device the image names, from the driver's id
// table; -1 when the image names none the driver knows.
int family_of(const std::vector<uint8_t>& image)
{
    byte_reader r(image.data(), image.size());
    const uint64_t pcir = r.le(PCI_ROM_PCIR_POINTER);
    const uint16_t vendor = r.le(PCIR_VENDOR, pcir), device = r.le(PCIR_DEVICE, pcir);
    if (!r.ok() || r.le(PCIR_SIGNATURE, pcir) != PCIR_SIGNATURE_VALUE)
        return -1;
    for (const pci_device_id& id : vazodu_pci_id_table)
        if (id.vendor == vendor && id.device == device && id.vendor)
            return int(id.driver_data & VAZODU_FAMILY_MASK);
    return -1;
}

// Entries a master table can hold by its own size, at most `known`.
uint32_t master_entries(const atom_interp_context* ctx, uint32_t master, uint32_t known)
{
    const byte_reader image = atom_image(ctx);
    const uint32_t size = image.le(atom::TABLE_SIZE, master);
    if (!image.ok() || size < atom::MASTER_ENTRIES)
        return 0;
    const uint32_t entries = (size - atom::MASTER_ENTRIES) / 2;
    return entries < known ? entries : known;
}

void print_tables(atom_interp_context* ctx)
{
    const uint32_t commands = master_entries(ctx, ctx->cmd_table, COMMAND_TABLES_KNOWN);
    printf("command tables (master table of %u entries):\n", commands);
    for (uint32_t i = 0; i < commands; ++i) {
        uint8_t frev, crev;
        if (atom_parse_cmd_header(ctx, int(i), &frev, &crev))
            printf("  %2u  revision %u.%u\n", i, frev, crev);
    }
    const uint32_t data = master_entries(ctx, ctx->data_table, DATA_TABLES_KNOWN);
    printf("data tables (master table of %u entries):\n", data);
    for (uint32_t i = 0; i < data; ++i) {
        uint16_t size, start;
        uint8_t frev, crev;
        if (atom_parse_data_header(ctx, int(i), &size, &frev, &crev, &start))
            printf("  %2u  revision %u.%u, %u bytes at 0x%04x  %s\n", i, frev, crev, size, start, data_table_name(i));
    }
}

double mhz(uint32_t ten_khz)
{
    return ten_khz / 100.0;
}

void print_pll(const char* name, const vazodu_pll& p)
{
    printf("  %s: reference %.2f MHz, input %.2f-%.2f MHz, output %.2f-%.2f MHz\n", name, mhz(p.reference_freq),
           mhz(p.pll_in_min), mhz(p.pll_in_max), mhz(p.pll_out_min), mhz(p.pll_out_max));
}

void print_clocks(sim::machine& m, vazodu_device* rdev)
{
    printf("firmware info:\n");
    if (!vazodu_atom_get_clock_info(rdev)) {
        printf("  refused (absent, of an unknown revision or cut short)\n");
        flush_driver(m);
        return;
    }
    const vazodu_clock& c = rdev->clock;
    printf("  default engine clock %.2f MHz, memory clock %.2f MHz, display-engine clock %.2f MHz\n",
           mhz(c.default_sclk), mhz(c.default_mclk), mhz(c.default_dispclk));
    printf("  reference clock %.2f MHz, largest pixel clock %.2f MHz, firmware flags 0x%04x\n",
           mhz(c.p1pll.reference_freq), mhz(c.max_pixel_clock), rdev->mode_info.firmware_flags);
    print_pll("pixel PLL", c.p1pll);
    printf("  pixel PLL for a panel: output %.2f-%.2f MHz\n", mhz(c.p1pll.lcd_pll_out_min),
           mhz(c.p1pll.lcd_pll_out_max));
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
    if (vazodu_atom_get_max_voltage(rdev, rail.type, &max) || vazodu_atom_get_min_voltage(rdev, rail.type, &min))
        return;
    printf("  %s rail: %u-%u mV", rail.name, min, max);
    if (!vazodu_atom_get_voltage_step(rdev, rail.type, &step))
        printf(" in steps of %u mV", step);
    printf("%s\n", vazodu_atom_is_voltage_gpio(rdev, rail.type, 0) ? ", GPIO controlled" : "");
}

// A rail of format 3: its SVI2 controller and its GPIO levels. (The older
// layouts take a level's GPIO pattern from a command table run.)
void print_rail_objects(vazodu_device* rdev, const rail_name& rail)
{
    uint8_t svd, svc;
    if (!vazodu_atom_get_svi2_info(rdev, rail.type, &svd, &svc))
        printf("  %s rail: SVI2, SVD GPIO %u, SVC GPIO %u\n", rail.name, svd, svc);
    auto table = std::make_unique<atom_voltage_table>();
    for (uint8_t mode = 0; mode < ATOM_VOLTAGE_MODE_SVI2; ++mode) {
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
    uint16_t vddc, vddci, mvdd;
    vazodu_atom_get_default_voltages(rdev, &vddc, &vddci, &mvdd);
    printf("  boot VDDC %u mV, VDDCI %u mV, MVDD %u mV\n", vddc, vddci, mvdd);
    uint8_t frev = 0;
    uint16_t start;
    if (!atom_parse_data_header(rdev->mode_info.atom_context, atom::DATA_VOLTAGE_OBJECT_INFO, nullptr, &frev, nullptr,
                                &start))
        printf("  no voltage object table\n");
    else
        for (const rail_name& rail : RAILS)
            (frev == 3 ? print_rail_objects : print_rail_range)(rdev, rail);
    flush_driver(m);
}

void print_vram(sim::machine& m, vazodu_device* rdev)
{
    printf("VRAM info:\n");
    bool any = false;
    for (uint8_t module = 0; module < MAX_MODULES; ++module) {
        atom_memory_info info;
        if (vazodu_atom_get_memory_info(rdev, module, &info))
            break;
        any = true;
        printf("  module %u: vendor %u, type 0x%02x\n", module, info.mem_vendor, info.mem_type);
        atom_memory_clock_range_table ranges;
        if (!vazodu_atom_get_mclk_range_table(rdev, info.mem_type == 0x50, module, &ranges)) {
            printf("    memory-clock ranges:");
            for (uint32_t i = 0; i < ranges.num_entries; ++i)
                printf(" %.2f", mhz(ranges.mclk[i]));
            printf(" MHz\n");
        }
        auto regs = std::make_unique<atom_mc_reg_table>();
        if (!vazodu_atom_init_mc_reg_table(rdev, module, regs.get()))
            printf("    memory-controller registers: %u, for %u memory-clock ranges\n", regs->last,
                   regs->num_entries);
    }
    if (!any)
        printf("  no module read\n");
    flush_driver(m);
}

}  // namespace

int parse_bios_main(const char* path)
{
    std::vector<uint8_t> image;
    if (!read_whole_file("parse-bios", path, &image))
        return 1;
    if (image.size() > VAZODU_MAX_BIOS_SIZE) {
        fprintf(stderr, "parse-bios: %s holds %zu bytes, more than a video BIOS (%u)\n", path, image.size(),
                VAZODU_MAX_BIOS_SIZE);
        return 1;
    }
    printf("image: %zu bytes\n", image.size());

    sim::machine machine{sim::machine_config{}};
    machine.clear_board();
    atom_card_callbacks card{};
    atom_interp_context* ctx = atom_parse(&card, image.data(), uint32_t(image.size()));
    if (!ctx) {
        printf("refused by the image checks:\n");
        flush_driver(machine);
        return 1;
    }
    printf("accepted (ROM signature, \" 761295520\", \"ATOM\"):\n");
    flush_driver(machine);

    auto rdev = std::make_unique<vazodu_device>();
    const int family = family_of(image);
    if (family < 0)
        printf("family: the image names no device the driver knows; read as family %u\n", CHIP_CYPRESS);
    else
        printf("family: %d\n", family);
    rdev->family = family < 0 ? CHIP_CYPRESS : uint32_t(family);
    rdev->flags = rdev->family;
    rdev->mode_info.atom_context = ctx;

    print_tables(ctx);
    print_clocks(machine, rdev.get());
    print_voltages(machine, rdev.get());
    print_vram(machine, rdev.get());
    atom_destroy(ctx);
    return 0;
}
