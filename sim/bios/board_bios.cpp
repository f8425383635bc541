#include "sim/bios/board_bios.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "asic/evergreen/regs.h"
#include "device/mmio_regs.h"
#include "display/atom/voltage.h"
#include "sim/bios/atom_tables.h"
#include "sim/bios/ci_power_tables.h"
#include "sim/bios/display_tables.h"
#include "sim/bios/encoder_tables.h"
#include "device/vazodu.h"
#include "sim/bios/igp_info.h"
#include "sim/bios/kv_power_tables.h"
#include "sim/bios/powerplay.h"
#include "sim/bios/rv7xx_dividers.h"
#include "sim/bios/si_power_tables.h"
#include "sim/boards/board.h"

namespace sim::bios {

namespace {

using namespace atom;

constexpr uint32_t R600_FIRST_FAMILY = 27;
// The register-driven CRTCs' pixel PLLs (families up to 17) run their VCO
// from 200 to 500 MHz off an input of 1 to 13.5 MHz (10 kHz units): with
// post dividers up to 16 they reach down to 12.5 MHz, the slowest VGA modes
// included.
constexpr uint32_t LEGACY_DISPLAY_LAST_FAMILY = 17;
constexpr uint32_t LEGACY_PIXEL_PLL_OUT_MIN = 20000, LEGACY_PIXEL_PLL_OUT_MAX = 50000;
constexpr uint16_t LEGACY_PIXEL_PLL_IN_MIN = 100, LEGACY_PIXEL_PLL_IN_MAX = 1350;
constexpr uint16_t REFERENCE_CLOCK = 2700;   // 27 MHz
constexpr uint8_t MEMORY_TYPE_GDDR5 = 0x50;
constexpr uint8_t MEMORY_TYPE_GDDR3 = 0x30;
constexpr uint8_t MEMORY_TYPE_DDR2 = 0x20;
constexpr uint8_t MEMORY_TYPE_DDR3 = 0x40;
constexpr uint16_t FIRMWARE_SCRATCH_KIB = 32;
// The HyperTransport link of the RS690 boards: 1 GHz (10 kHz units), 16 bits.
constexpr uint32_t HT_LINK_CLOCK = 100000;
constexpr uint16_t HT_LINK_WIDTH = 16;
// The GPIO-switched VDDC rail of the older boards: a level every 25 mV from
// 900 mV, its GPIO pattern the level's number.
constexpr uint16_t LINEAR_VDDC_BASE = 900, LINEAR_VDDC_STEP = 25;
constexpr uint8_t LINEAR_VDDC_LEVELS = 9;
constexpr uint32_t LINEAR_VDDC_GPIO_MASK = 0xF;
// Firmware capabilities: memory and engine spread spectrum in the ASIC table.
constexpr uint16_t FIRMWARE_MEMORY_CLOCK_SS = 0x8, FIRMWARE_ENGINE_CLOCK_SS = 0x10;

// What a board's BIOS says about it, by revision of each table.
struct bios_facts {
    const char* board;
    const char* banner;
    uint8_t firmware_frev, firmware_crev;
    uint32_t engine_clock, memory_clock, dispclk;   // 10 kHz
    uint16_t vddc;                                  // boot VDDC, mV
    uint8_t voltage_frev, voltage_crev;
    uint8_t set_voltage_crev;
    uint8_t vram_frev, vram_crev;
    uint8_t memory_type;
};

constexpr bios_facts FACTS[] = {
    {"r423", "VELMOR_R423_ATOM_V1.00", 1, 4, 50000, 50000, 0, 1100, 1, 1, 1, 1, 3, MEMORY_TYPE_GDDR3},
    {"rs600", "VELMOR_RS600_ATOM_V1.00", 1, 4, 40000, 40000, 0, 1100, 1, 1, 1, 1, 3, MEMORY_TYPE_DDR2},
    {"rv515", "VELMOR_RV515_ATOM_V1.10", 1, 4, 50000, 40000, 0, 1100, 1, 1, 1, 1, 3, MEMORY_TYPE_GDDR3},
    {"r520", "VELMOR_R520_ATOM_V1.00", 1, 4, 62500, 72000, 0, 1100, 1, 1, 1, 1, 3, MEMORY_TYPE_GDDR3},
    {"rv530", "VELMOR_RV530_ATOM_V1.10", 1, 4, 50000, 70000, 0, 1100, 1, 1, 1, 1, 3, MEMORY_TYPE_GDDR3},
    {"rv560", "VELMOR_RV560_ATOM_V1.00", 1, 4, 55000, 70000, 0, 1100, 1, 1, 1, 1, 3, MEMORY_TYPE_GDDR3},
    {"rv570", "VELMOR_RV570_ATOM_V1.00", 1, 4, 57500, 69000, 0, 1100, 1, 1, 1, 1, 3, MEMORY_TYPE_GDDR3},
    {"r580", "VELMOR_R580_ATOM_V1.20", 1, 4, 65000, 77500, 0, 1100, 1, 1, 1, 1, 3, MEMORY_TYPE_GDDR3},
    {"r600", "VELMOR_R600_ATOM_V1.40", 1, 4, 74300, 82800, 0, 1100, 1, 1, 1, 1, 3, MEMORY_TYPE_GDDR3},
    {"rv610", "VELMOR_RV610_ATOM_V1.10", 1, 4, 52500, 40000, 0, 1100, 1, 1, 2, 1, 3, MEMORY_TYPE_DDR2},
    {"rv630", "VELMOR_RV630_ATOM_V1.20", 1, 4, 80000, 70000, 0, 1100, 1, 1, 2, 1, 3, MEMORY_TYPE_GDDR3},
    {"rv670", "VELMOR_RV670_ATOM_V1.30", 1, 4, 77500, 90000, 0, 1100, 1, 1, 2, 1, 3, MEMORY_TYPE_GDDR3},
    {"rv620", "VELMOR_RV620_ATOM_V1.10", 1, 4, 60000, 50000, 0, 1100, 1, 1, 2, 1, 3, MEMORY_TYPE_DDR2},
    {"rv635", "VELMOR_RV635_ATOM_V1.20", 1, 4, 72500, 80000, 0, 1100, 1, 1, 2, 1, 3, MEMORY_TYPE_GDDR3},
    {"rs690", "VELMOR_RS690_ATOM_V1.10", 1, 4, 50000, 53300, 0, 1100, 1, 1, 1, 1, 3, MEMORY_TYPE_DDR2},
    {"rs740", "VELMOR_RS740_ATOM_V1.00", 1, 4, 50000, 53300, 0, 1100, 1, 1, 1, 1, 3, MEMORY_TYPE_DDR2},
    {"rs780", "VELMOR_RS780_ATOM_V1.20", 1, 4, 50000, 40000, 0, 1100, 1, 1, 1, 1, 3, MEMORY_TYPE_DDR2},
    {"rs880", "VELMOR_RS880_ATOM_V1.10", 1, 4, 50000, 40000, 0, 1100, 1, 1, 1, 1, 3, MEMORY_TYPE_DDR2},
    {"rv770", "VELMOR_RV770_ATOM_V1.30", 1, 4, 75000, 90000, 0, 1100, 1, 1, 2, 1, 3, MEMORY_TYPE_GDDR5},
    {"rv730", "VELMOR_RV730_ATOM_V1.10", 1, 4, 66000, 80000, 0, 1100, 1, 1, 2, 1, 3, MEMORY_TYPE_GDDR3},
    {"rv710", "VELMOR_RV710_ATOM_V1.10", 1, 4, 60000, 80000, 0, 1100, 1, 1, 2, 1, 3, MEMORY_TYPE_DDR3},
    {"rv740", "VELMOR_RV740_ATOM_V1.20", 1, 4, 75000, 80000, 0, 1100, 1, 1, 2, 1, 3, MEMORY_TYPE_GDDR5},
    {"cedar", "VELMOR_CEDAR_ATOM_V1.10", 1, 4, 65000, 80000, 60000, 1125, 1, 2, 2, 1, 4, MEMORY_TYPE_DDR3},
    {"redwood", "VELMOR_REDWOOD_ATOM_V1.20", 1, 4, 65000, 100000, 60000, 1125, 1, 2, 2, 1, 4, MEMORY_TYPE_GDDR5},
    {"juniper", "VELMOR_JUNIPER_ATOM_V2.00", 1, 4, 85000, 120000, 60000, 1150, 1, 2, 2, 1, 4, MEMORY_TYPE_GDDR5},
    {"cypress", "VELMOR_CYPRESS_ATOM_V2.10", 1, 4, 85000, 120000, 60000, 1150, 1, 2, 2, 1, 4, MEMORY_TYPE_GDDR5},
    {"hemlock", "VELMOR_HEMLOCK_ATOM_V2.20", 1, 4, 72500, 100000, 60000, 1150, 1, 2, 2, 1, 4, MEMORY_TYPE_GDDR5},
    {"palm", "VELMOR_PALM_ATOM_V1.02", 1, 4, 49200, 53300, 60000, 1125, 1, 2, 2, 1, 4, MEMORY_TYPE_DDR3},
    {"sumo", "VELMOR_SUMO_ATOM_V1.10", 1, 4, 60000, 40000, 60000, 1125, 1, 2, 2, 1, 4, MEMORY_TYPE_DDR2},
    {"sumo2", "VELMOR_SUMO2_ATOM_V1.12", 1, 4, 44400, 53300, 60000, 1125, 1, 2, 2, 1, 4, MEMORY_TYPE_DDR3},
    {"barts", "VELMOR_BARTS_ATOM_V1.20", 2, 1, 77500, 105000, 54000, 1125, 1, 2, 2, 2, 1, MEMORY_TYPE_GDDR5},
    {"turks", "VELMOR_TURKS_ATOM_V1.20", 2, 1, 80000, 100000, 54000, 1125, 1, 2, 2, 2, 1, MEMORY_TYPE_GDDR5},
    {"caicos", "VELMOR_CAICOS_ATOM_V1.10", 2, 1, 65000, 80000, 54000, 1125, 1, 2, 2, 2, 1, MEMORY_TYPE_DDR3},
    {"cayman", "VELMOR_CAYMAN_ATOM_V1.40", 2, 1, 88000, 137500, 54000, 1175, 1, 2, 2, 2, 1, MEMORY_TYPE_GDDR5},
    {"aruba", "VELMOR_ARUBA_ATOM_V1.05", 2, 2, 80000, 80000, 60000, 1100, 1, 2, 2, 1, 4, MEMORY_TYPE_DDR2},
    {"tahiti", "VELMOR_TAHITI_ATOM_V3.00", 2, 2, 92500, 137500, 60000, 1175, 3, 1, 3, 2, 1, MEMORY_TYPE_GDDR5},
    {"pitcairn", "VELMOR_PITCAIRN_ATOM_V3.02", 2, 2, 100000, 120000, 60000, 1175, 3, 1, 3, 2, 1, MEMORY_TYPE_GDDR5},
    {"verde", "VELMOR_VERDE_ATOM_V3.04", 2, 2, 80000, 112500, 60000, 1150, 3, 1, 3, 2, 1, MEMORY_TYPE_GDDR5},
    {"oland", "VELMOR_OLAND_ATOM_V3.08", 2, 2, 78000, 112500, 60000, 1125, 3, 1, 3, 2, 1, MEMORY_TYPE_GDDR5},
    {"hainan", "VELMOR_HAINAN_ATOM_V3.10", 2, 2, 75000, 90000, 60000, 1100, 3, 1, 3, 2, 1, MEMORY_TYPE_DDR3},
    {"bonaire", "VELMOR_BONAIRE_ATOM_V4.20", 2, 2, 100000, 150000, 60000, 1150, 3, 1, 3, 2, 1, MEMORY_TYPE_GDDR5},
    {"kaveri", "VELMOR_KAVERI_ATOM_V4.30", 2, 2, 72000, 80000, 60000, 1100, 3, 1, 3, 2, 1, MEMORY_TYPE_DDR3},
    {"kabini", "VELMOR_KABINI_ATOM_V4.21", 2, 2, 60000, 80000, 60000, 1100, 3, 1, 3, 2, 1, MEMORY_TYPE_DDR3},
    {"hawaii", "VELMOR_HAWAII_ATOM_V4.40", 2, 2, 100000, 125000, 60000, 1200, 3, 1, 3, 2, 1, MEMORY_TYPE_GDDR5},
    {"mullins", "VELMOR_MULLINS_ATOM_V4.50", 2, 2, 50000, 80000, 60000, 1100, 3, 1, 3, 2, 1, MEMORY_TYPE_DDR3},
};

const bios_facts* find_facts(const boards::board& b)
{
    for (const bios_facts& f : FACTS)
        if (std::strcmp(f.board, b.name) == 0)
            return &f;
    return nullptr;
}

firmware_info firmware(const bios_facts& f)
{
    firmware_info fw;
    fw.engine_clock = f.engine_clock;
    fw.memory_clock = f.memory_clock;
    fw.dispclk = f.dispclk;
    fw.max_engine_pll_out = 120000;
    fw.max_memory_pll_out = 140000;
    fw.max_pixel_pll_out = 120000;
    fw.min_pixel_pll_out = 60000;
    fw.boot_vddc = f.vddc;
    fw.boot_vddci = f.firmware_frev == 2 ? 1000 : 0;
    fw.boot_mvdd = f.firmware_frev == 2 ? 1500 : 0;
    fw.min_engine_pll_in = 2700;
    fw.max_engine_pll_in = 10000;
    fw.min_engine_pll_out = 60000;
    fw.min_memory_pll_in = 2700;
    fw.max_memory_pll_in = 10000;
    fw.min_memory_pll_out = 60000;
    fw.max_pixel_clock = 40000;
    fw.min_pixel_pll_in = 1000;
    fw.max_pixel_pll_in = 10000;
    fw.reference_clock = REFERENCE_CLOCK;
    fw.memory_reference_clock = REFERENCE_CLOCK;
    fw.dp_ext_clock = 0;
    return fw;
}

// The discrete Evergreen, BTC and CAYMAN chips: DPM on the RV770-type SMC.
bool has_rv770_type_smc(uint32_t family)
{
    return (family >= CHIP_CEDAR && family <= CHIP_HEMLOCK) || (family >= CHIP_BARTS && family <= CHIP_CAYMAN);
}

// The Southern Islands chips: DPM on their own SMC, with the power data of
// si_power_tables.
bool has_si_power(uint32_t family)
{
    return family >= CHIP_TAHITI && family <= CHIP_HAINAN;
}

si_power_facts si_facts(const bios_facts& f, const boards::board& b)
{
    return {b.family, f.engine_clock, f.memory_clock, f.vddc, f.memory_type == MEMORY_TYPE_GDDR5};
}

// The Sea Islands chips: the discrete ones (CI) on their SMC with the power
// data of ci_power_tables, the integrated ones (KV) on their SMU with that
// of kv_power_tables.
bool has_ci_power(uint32_t family)
{
    return family == CHIP_BONAIRE || family == CHIP_HAWAII;
}
bool has_kv_power(uint32_t family)
{
    return family == CHIP_KAVERI || family == CHIP_KABINI || family == CHIP_MULLINS;
}

ci_power_facts ci_facts(const bios_facts& f, const boards::board& b)
{
    const firmware_info fw = firmware(f);
    return {b.family, f.engine_clock, f.memory_clock, f.vddc, fw.boot_vddci, fw.boot_mvdd};
}

ci_power_variant ci_variant(const bios_options& o)
{
    return {o.profiling_leakage, o.leakage_ids_unknown, o.clocks_over_arrays, o.empty_video_tables, o.vddc_levels,
            o.gpio_levels};
}

kv_power_variant kv_variant(const bios_options& o)
{
    return {o.clocks_over_arrays, o.empty_video_tables};
}

// Their GPIO-switched VDDCI (pins 4-5) and MVDDC (pin 6) rails: a VDDCI
// level every 50 mV from 900 mV, its pattern the level's number << 4; MVDDC
// low (1350 mV, pattern 0) or high (1500 mV, 0x40).
constexpr uint16_t VDDCI_BASE = 900, VDDCI_STEP = 50;
constexpr uint32_t VDDCI_SHIFT = 4, VDDCI_GPIO_MASK = 0x30;
constexpr uint16_t MVDD_LOW = 1350, MVDD_HIGH = 1500, MVDD_STEP = MVDD_HIGH - MVDD_LOW;
constexpr uint32_t MVDD_SHIFT = 6, MVDD_GPIO_MASK = 0x40;

std::vector<voltage_object> vddc_rail(const bios_facts& f, uint32_t family)
{
    if (f.voltage_frev == 1 && f.voltage_crev == 2 && has_rv770_type_smc(family)) {
        voltage_object vddc, vddci, mvdd;
        vddc.type = ATOM_VOLTAGE_VDDC;
        vddc.control_id = 0x80;
        vddc.levels = {{0, 900}, {2, 950}, {4, 1000}, {6, 1050}, {8, 1100}, {uint32_t(f.vddc - LINEAR_VDDC_BASE) / LINEAR_VDDC_STEP, f.vddc}};
        vddc.gpio_mask = LINEAR_VDDC_GPIO_MASK;
        vddci.type = ATOM_VOLTAGE_VDDCI;
        vddci.control_id = 0x80;
        vddci.levels = {{1 << VDDCI_SHIFT, 950}, {2 << VDDCI_SHIFT, 1000}, {3 << VDDCI_SHIFT, 1050}};
        mvdd.type = ATOM_VOLTAGE_MVDDC;
        mvdd.control_id = 0x80;
        mvdd.levels = {{0, MVDD_LOW}, {1 << MVDD_SHIFT, MVDD_HIGH}};
        return {vddc, vddci, mvdd};
    }
    voltage_object o;
    o.type = ATOM_VOLTAGE_VDDC;
    if (f.voltage_frev == 3) {
        // A GPIO-controlled rail and its SVI2 controller.
        o.mode = 1;
        o.gpio_mask = 0x3;
        o.levels = {{0, 900}, {1, 1000}, {2, 1100}, {3, f.vddc}};
        voltage_object svi2;
        svi2.type = ATOM_VOLTAGE_VDDC;
        svi2.mode = ATOM_VOLTAGE_MODE_SVI2;
        svi2.svd = 5;
        svi2.svc = 6;
        return {o, svi2};
    }
    o.control_id = 0x80;
    if (f.voltage_crev == 1) {
        o.base = LINEAR_VDDC_BASE;
        o.step = LINEAR_VDDC_STEP;
        o.entries = LINEAR_VDDC_LEVELS;
    } else {
        o.levels = {{0, 950}, {1, 1050}, {2, f.vddc}};
    }
    return {o};
}

// The memory-clock ranges of the boards' modules (10 kHz): the timing
// programs give each its own values.
std::array<uint32_t, 3> mclk_ranges(const bios_facts& f)
{
    return {40000, 80000, f.memory_clock};
}

table_bytes vram(const bios_facts& f, const boards::board& b, const bios_options& options)
{
    vram_module m;
    m.vendor = 1;
    m.type = f.memory_type;
    m.gddr5 = f.memory_type == MEMORY_TYPE_GDDR5;
    const std::array<uint32_t, 3> ranges = mclk_ranges(f);
    m.mclk_ranges.assign(ranges.begin(), ranges.end());
    mc_reg_patch patch;
    patch.regs = {{0x0A80, 4}, {0x0A81, 0}, {0x0A82, 4}};
    patch.blocks = {{0, 80000, {0x11, 0x22}}, {0, f.memory_clock, {0x33, 0x44}}};
    // The CI chips read the same memory-clock patch block.
    if (has_si_power(b.family) || has_ci_power(b.family))
        patch = si_mc_reg_patch(si_facts(f, b), options.mc_registers);
    return vram_info_table(f.vram_frev, f.vram_crev, {m}, patch);
}

// The families that run dynamic power management on their own controller
// or the SMC, by the clock layout of their power tables.
powerplay_layout dpm_layout(uint32_t family)
{
    if (family >= CHIP_RV610 && family <= CHIP_RV635)
        return powerplay_layout::rv6xx;
    if (family == CHIP_RS780 || family == CHIP_RS880)
        return powerplay_layout::rs780;
    if (family >= CHIP_RV770 && family <= CHIP_RV740)
        return powerplay_layout::rv7xx;
    if (has_rv770_type_smc(family))
        return powerplay_layout::rv7xx;
    return powerplay_layout::generic;
}

constexpr uint32_t LEVEL_PCIE_GEN2 = 0x1;
constexpr uint32_t PCIE_X16 = 15u << 3;   // the state's PCIe lanes - 1
constexpr uint16_t UVD_CLASSES = DPM_CLASSIFICATION_UVDSTATE | DPM_CLASSIFICATION_HDSTATE;

// The sensor the discrete Evergreen (12) and NI (15) power tables name.
uint8_t discrete_thermal_type(uint32_t family)
{
    return family >= CHIP_BARTS ? 15 : 12;
}

// The states of the SMC families' power tables, of three levels each:
// battery, boot, performance, UVD and ACPI.
std::vector<powerplay_state> three_level_states(const powerplay_clock& low, const powerplay_clock& mid,
                                                const powerplay_clock& high)
{
    return {
        {DPM_CLASSIFICATION_UI_BATTERY, DPM_CAPS_SINGLE_DISPLAY | PCIE_X16, {low, low, mid}},
        {DPM_CLASSIFICATION_BOOT, PCIE_X16, {high, high, high}},
        {DPM_CLASSIFICATION_UI_PERFORMANCE, PCIE_X16, {low, mid, high}},
        {UVD_CLASSES, DPM_CAPS_VIDEO | PCIE_X16, {mid, mid, high}},
        {DPM_CLASSIFICATION_ACPI, PCIE_X16, {low, low, low}},
    };
}

// ASIC_InternalSS_Info (format 2.1) of the SMC boards: memory (id 1) and
// engine (id 2) spread spectrum for every PLL output, 0.25 % at 30 kHz
// (the memory PLL) and 0.5 % at 40 kHz (the engine PLL).
constexpr uint32_t SS_ANY_CLOCK = 0xFFFFFFFF;
struct asic_ss {
    uint32_t max_clock;
    uint16_t percentage, rate;
    uint8_t id, mode;
};
constexpr asic_ss SMC_BOARD_SS[] = {{SS_ANY_CLOCK, 25, 30, 1, 0}, {SS_ANY_CLOCK, 50, 40, 2, 0}};
constexpr size_t SS_ENTRY_BYTES = 12;

// `rate_zero`: every entry at rate 0, as a broken BIOS gives it.
table_bytes asic_ss_table(bool rate_zero = false)
{
    table_bytes t(2, 1, 4 + SS_ENTRY_BYTES * std::size(SMC_BOARD_SS));
    for (size_t i = 0; i < std::size(SMC_BOARD_SS); ++i) {
        const asic_ss& e = SMC_BOARD_SS[i];
        const size_t at = 4 + SS_ENTRY_BYTES * i;
        t.u32(at, e.max_clock).u16(at + 4, e.percentage).u16(at + 6, rate_zero ? 0 : e.rate);
        t.u8(at + 8, e.id).u8(at + 9, e.mode);
    }
    return t;
}

// The power table of the discrete Evergreen, BTC and CAYMAN boards, from the
// three levels of the RV7xx states: VDDCI on every level (950, 1000, 1050
// mV from low to high), the header at 88 with dependency tables, DC limits,
// TDP figures and the extended header's UVD clocks. BARTS adds an
// ultra-low-voltage state (no UI class: never picked by itself); CAYMAN's states have a fourth level between
// medium and high, its top VDDC is the BIOS's maximum (0xFF01) and it
// carries CAC leakage figures per VDDC step.
table_bytes smc_power_table(powerplay p, const bios_facts& f, const boards::board& b,
                            std::array<powerplay_clock, 3> levels)
{
    auto [low, mid, high] = levels;
    low.vddci = 950;
    mid.vddci = 1000;
    high.vddci = 1050;
    const bool cayman = b.family == CHIP_CAYMAN;
    p.frev = 5;
    p.thermal_type = discrete_thermal_type(b.family);
    p.table_size = 88;
    const uint32_t sclk = f.engine_clock, mclk = f.memory_clock;
    p.vddc_on_sclk = {{low.sclk, low.vddc}, {mid.sclk, mid.vddc}, {sclk, f.vddc}};
    p.vddci_on_mclk = {{low.mclk, low.vddci}, {mclk, high.vddci}};
    p.vddc_on_mclk = {{low.mclk, low.vddc}, {mclk, f.vddc}};
    p.dc_limits = {{mid.sclk, mclk, mid.vddc, mid.vddci}};
    p.tdp_limit = 150;
    p.near_tdp_limit = 140;
    p.tdp_od_limit = 20;
    p.sq_ramping_threshold = mid.sclk;
    p.extended.resize(1);
    p.extended[0].size = 14;
    p.extended[0].uvd_clocks = {{53300, 40000}};
    p.extended[0].uvd_limits = {{mid.vddc, 0}};
    if (cayman) {
        powerplay_clock upper = high;
        upper.sclk = (mid.sclk + high.sclk) / 2;
        upper.vddc = 1100;
        powerplay_clock top = high;
        top.vddc = ATOM_VIRTUAL_VOLTAGE_ID0;
        p.states = {
            {DPM_CLASSIFICATION_UI_BATTERY, DPM_CAPS_SINGLE_DISPLAY | PCIE_X16, {low, low, mid, mid}},
            {DPM_CLASSIFICATION_BOOT, PCIE_X16, {high, high, high, high}},
            {DPM_CLASSIFICATION_UI_PERFORMANCE, PCIE_X16, {low, mid, upper, top}},
            {UVD_CLASSES, DPM_CAPS_VIDEO | PCIE_X16, {mid, mid, upper, high}},
            {DPM_CLASSIFICATION_ACPI, PCIE_X16, {low, low, low, low}},
        };
        p.vddc_on_sclk.back().v = ATOM_VIRTUAL_VOLTAGE_ID0;
        p.cac_leakage = 60;
        p.load_line_slope = 10;
        p.leakage = {{900, 40}, {950, 48}, {1000, 56}, {1050, 66}, {1100, 78}, {f.vddc, 92}};
        return powerplay_table(p);
    }
    p.states = three_level_states(low, mid, high);
    if (b.family >= CHIP_BARTS) {
        powerplay_clock ulv = low;
        ulv.vddc = 900;
        powerplay_state s{0, 0, {ulv, ulv, ulv}};
        s.classification2 = DPM_CLASSIFICATION2_ULV;
        p.states.push_back(s);
    }
    return powerplay_table(p);
}

// The power table of a DPM family: battery, boot, performance, UVD and ACPI
// states, with the header grown to the step the family's BIOSes use (RV6xx
// 46 with a fan table, the IGPs 66 with dependency tables, RV7xx 88 with
// TDP figures and the extended header's UVD table). RV6xx and RV7xx states
// have three levels; an IGP state is one engine-clock range.
table_bytes dpm_power_table(const bios_facts& f, const boards::board& b, powerplay_layout layout,
                            powerplay_fault fault)
{
    powerplay p;
    p.fault = fault;
    p.frev = 4;
    p.family = b.family;
    p.layout = layout;
    p.igp = layout == powerplay_layout::rs780;
    p.thermal_type = p.igp ? 7 : layout == powerplay_layout::rv6xx ? 7 : 8;
    p.fan = p.igp ? 0x80 : 2;
    p.fan_min_rpm = 10;
    p.fan_max_rpm = 40;
    p.voltage_time = 200;
    p.backbias_time = 0;   // the drivers fall back to their own figure
    const uint32_t sclk = f.engine_clock, mclk = f.memory_clock;
    const uint32_t low_sclk = sclk / 3, low_mclk = mclk / 3, mid_sclk = sclk * 2 / 3;
    const uint16_t v = f.vddc, low_v = 950, mid_v = 1000;
    if (p.igp) {
        p.table_size = 66;
        p.vddc_on_sclk = {{low_sclk, low_v}, {sclk, v}};
        auto range = [](uint32_t lo, uint32_t hi, uint16_t selector) {
            powerplay_clock c;
            c.sclk = lo;
            c.sclk_high = hi;
            c.voltage_selector = selector;
            return c;
        };
        p.states = {
            {DPM_CLASSIFICATION_UI_BATTERY, DPM_CAPS_SINGLE_DISPLAY, {range(low_sclk, mid_sclk, 1)}},
            {DPM_CLASSIFICATION_BOOT, 0, {range(sclk, sclk, 2)}},
            {DPM_CLASSIFICATION_UI_PERFORMANCE, 0, {range(low_sclk, sclk, 3)}},
            {UVD_CLASSES, 0, {range(mid_sclk, sclk, 2)}},
            {DPM_CLASSIFICATION_ACPI, 0, {range(low_sclk, low_sclk, 1)}},
        };
        return powerplay_table(p);
    }
    auto level = [](uint32_t s, uint32_t m, uint16_t vddc, uint32_t flags) {
        powerplay_clock c;
        c.sclk = s;
        c.mclk = m;
        c.vddc = vddc;
        c.flags = flags;
        return c;
    };
    powerplay_clock low = level(low_sclk, low_mclk, low_v, 0), mid = level(mid_sclk, mclk, mid_v, 0),
                    high = level(sclk, mclk, v, LEVEL_PCIE_GEN2);
    p.states = three_level_states(low, mid, high);
    if (has_rv770_type_smc(b.family))
        return smc_power_table(p, f, b, {low, mid, high});
    if (layout == powerplay_layout::rv6xx) {
        p.table_size = 46;
        p.fan_table = {{1, 3, 4500, 6000, 8000, 2500, 5000, 10000}};
        return powerplay_table(p);
    }
    p.table_size = 88;
    p.vddc_on_sclk = {{low_sclk, low_v}, {mid_sclk, mid_v}, {sclk, v}};
    p.vddc_on_mclk = {{low_mclk, low_v}, {mclk, v}};
    p.dc_limits = {{mid_sclk, mclk, mid_v, 0}};
    p.tdp_limit = 150;
    p.near_tdp_limit = 140;
    p.tdp_od_limit = 20;
    p.extended.resize(1);
    p.extended[0].size = 14;
    p.extended[0].uvd_clocks = {{53300, 40000}};
    p.extended[0].uvd_limits = {{mid_v, 0}};
    return powerplay_table(p);
}

// The integrated chips whose power code reads engine-clock levels with a
// voltage index (SUMO, TRINITY).
bool has_sumo_type_power(uint32_t family)
{
    return (family >= CHIP_PALM && family <= CHIP_SUMO2) || family == CHIP_ARUBA;
}

// Their engine clocks: a quarter, half, three quarters and all of the boot
// clock, at voltage indices 0 to 3 (VIDs 52, 44, 36, 28: 0.9 to 1.2 V).
std::array<igp_info::sclk_entry, 5> igp_sclks(const bios_facts& f)
{
    const uint32_t sclk = f.engine_clock;
    return {{{sclk / 4, 0, 52}, {sclk / 2, 1, 44}, {sclk * 3 / 4, 2, 36}, {sclk, 3, 28}, {0, 0, 0}}};
}

// ARUBA's dentist VCO and the UVD divider ids (vclk, dclk) of its IGP
// table's four entries; the clock of an id off the VCO (10 kHz).
constexpr uint32_t ARUBA_DENTIST_VCO = 360000;
constexpr std::array<std::array<uint8_t, 2>, 4> ARUBA_UVD_DIVIDER_IDS{{{0x28, 0x2C}, {0x30, 0x34}, {0x38, 0x3C}, {0x40, 0x44}}};
uint32_t aruba_did_clock(uint32_t did)
{
    uint32_t divider = 0;
    if (did >= 8 && did <= 63)
        divider = did * 25;
    else if (did >= 64 && did <= 95)
        divider = did * 50 - 1600;
    else if (did >= 96 && did <= 126)
        divider = did * 100 - 6400;
    else if (did == 127)
        divider = 12800;
    else
        return 10000;
    return (ARUBA_DENTIST_VCO * 100 + divider - 1) / divider;
}

// The power table of SUMO and ARUBA (format 6, counted states): battery,
// boot, a performance state of three levels, UVD, thermal and ACPI, each
// level an engine clock of the system table's list with its voltage index.
table_bytes igp_power_table(powerplay p, const bios_facts& f, const boards::board& b)
{
    const std::array<igp_info::sclk_entry, 5> sclks = igp_sclks(f);
    auto level = [&](uint32_t k) {
        powerplay_clock c;
        c.sclk = sclks[k].sclk;
        c.voltage_index = uint8_t(sclks[k].voltage_index);
        c.tdp_limit = uint16_t(10 + 5 * k);
        return c;
    };
    p.frev = 6;
    p.igp = true;
    p.thermal_type = b.family == CHIP_ARUBA ? 14 : 12;
    p.fan = 0x80;
    p.fan_min_rpm = 10;
    p.fan_max_rpm = 40;
    powerplay_state uvd{UVD_CLASSES, DPM_CAPS_VIDEO, {level(1), level(2)}};
    uvd.vclk = 53300;
    uvd.dclk = 40000;
    if (b.family == CHIP_ARUBA) {
        // ARUBA's firmware runs UVD only at the clocks of its IGP table's
        // divider entries: the state asks for entry 1's.
        uvd.vclk = aruba_did_clock(ARUBA_UVD_DIVIDER_IDS[1][0]);
        uvd.dclk = aruba_did_clock(ARUBA_UVD_DIVIDER_IDS[1][1]);
    }
    p.states = {
        {DPM_CLASSIFICATION_UI_BATTERY, DPM_CAPS_SINGLE_DISPLAY, {level(0), level(1)}},
        {DPM_CLASSIFICATION_BOOT, 0, {level(3)}},
        {DPM_CLASSIFICATION_UI_PERFORMANCE, 0, {level(0), level(1), level(3)}},
        uvd,
        {DPM_CLASSIFICATION_THERMAL, 0, {level(0)}},
        {DPM_CLASSIFICATION_ACPI, 0, {level(0)}},
    };
    return powerplay_table(p);
}

// The IGP's system information at the revision its BIOS carries. The RS690
// group's display fetches over the HyperTransport link, which its table
// describes; none of the boards has sideport memory. ARUBA's revision 7
// gives the boot clocks, thermal limits and north-bridge figures of its
// power code, the KV chips' revision 8 those of theirs (or, by option, the
// same figures at revision 7 or cut short).
table_bytes igp_system_info(const bios_facts& f, const boards::board& b, const bios_options& options = {})
{
    if (has_kv_power(b.family)) {
        igp_info i = kv_igp_info({f.engine_clock, f.memory_clock}, options.igp_revision ? options.igp_revision : 8);
        i.truncate_to = options.igp_truncate_to;
        return igp_info_table(i);
    }
    igp_info i;
    if (b.family == CHIP_ARUBA) {
        i.crev = 7;
        i.boot_sclk = f.engine_clock;
        i.dentist_vco = ARUBA_DENTIST_VCO;
        i.bootup_uma_clock = f.memory_clock;
        i.min_sclk = f.engine_clock / 4;
        i.htc_limit = 90;
        i.htc_hysteresis = 5;
        i.boot_nb_voltage_index = 2;
        i.uma_channels = 2;
        i.sclks = igp_sclks(f);
        i.nb_dpm_allowed = 1;
        i.nbp_memory_clocks = {f.memory_clock, 66700, 53300, 40000};
        i.nbp_n_clocks = {180000, 160000, 140000, 120000};
        i.nbp_voltage_indices = {3, 2, 1, 0};
        i.uvd_divider_ids = ARUBA_UVD_DIVIDER_IDS;
        return igp_info_table(i);
    }
    if (b.family >= CHIP_PALM && b.family <= CHIP_SUMO2) {
        i.crev = 6;
        i.boot_sclk = f.engine_clock;
        i.bootup_uma_clock = f.memory_clock;
        i.display_clocks = {f.dispclk, f.dispclk * 2 / 3, 0, 0};
        i.htc_limit = 90;
        i.htc_hysteresis = 5;
        i.min_sclk = f.engine_clock / 4;
        i.boot_nb_voltage_index = 2;
        i.sclks = igp_sclks(f);
        i.boost_margin = 5;
        i.throttle_margin = 10;
        i.sclk_tdp_limit_pg = 20;
        i.sclk_tdp_limit_boost = 25;
        i.boost_sclk = f.engine_clock * 11 / 10;
        i.boost_vid = 3;   // the 2-bit index of the top voltage
        i.enable_boost = 1;
        i.nb_tdp_limit = 10;
        return igp_info_table(i);
    }
    i.crev = 2;
    if (b.family == CHIP_RS690 || b.family == CHIP_RS740) {
        i.ht_link_clock = HT_LINK_CLOCK;
        i.ht_link_width = HT_LINK_WIDTH;
    }
    i.cycles_in_period = 0x200;
    i.max_voltage = 0x120;
    i.min_voltage = 0x0C0;
    i.boot_voltage = 0x120;
    i.bootup_uma_clock = f.memory_clock;
    return igp_info_table(i);
}

// The power table of the board at the revision its family's BIOSes carry:
// a low state for one display, the boot state at the firmware's clocks and
// a performance state; R600 the legacy modes (its performance mode above
// what the firmware allows), the IGP its engine clocks.
table_bytes power_table(const bios_facts& f, const boards::board& b, const bios_options& options = {})
{
    const powerplay_fault fault = options.power;
    if (has_si_power(b.family)) {
        powerplay p = si_powerplay(si_facts(f, b), options.vddc_levels, options.equal_fan_temperatures);
        p.fault = fault;
        return powerplay_table(p);
    }
    if (has_ci_power(b.family) || has_kv_power(b.family)) {
        powerplay p = has_ci_power(b.family) ? ci_powerplay(ci_facts(f, b), ci_variant(options))
                                             : kv_powerplay({f.engine_clock, f.memory_clock}, kv_variant(options));
        p.fault = fault;
        return powerplay_table(p);
    }
    if (const powerplay_layout layout = dpm_layout(b.family); layout != powerplay_layout::generic)
        return dpm_power_table(f, b, layout, fault);
    constexpr uint32_t ONE_DISPLAY = DPM_CAPS_SINGLE_DISPLAY;
    constexpr uint32_t X16 = 15u << 3;   // PCIe lanes - 1
    powerplay p;
    p.family = b.family;
    p.fault = fault;
    const uint32_t sclk = f.engine_clock, mclk = f.memory_clock;
    const uint32_t low_sclk = sclk / 3, low_mclk = mclk / 3;
    if (std::strcmp(f.board, "r600") == 0) {
        p.frev = 3;
        p.modes = {
            {0x1000 | 0x80, 0, low_sclk, low_mclk, 0, 16, 0},
            {0x8000 | 0x80, 0, sclk, mclk, 2, 16, 0},
            {0x8000000 | 0x80, 0, sclk + 5000, mclk + 5000, 2, 16, 0},
        };
        return powerplay_table(p);
    }
    const uint16_t low_v = 950, v = f.vddc;
    if (has_sumo_type_power(b.family))
        return igp_power_table(p, f, b);
    p.frev = std::strcmp(f.board, "rs780") == 0 ? 4 : std::strcmp(f.board, "cypress") == 0 ? 5 : 6;
    // ARUBA's states are engine-clock levels, as the IGP's power code reads
    // them; its sensor is the SUMO kind, the discrete NI chips' their own.
    const bool aruba = b.family == CHIP_ARUBA;
    p.igp = std::strcmp(f.board, "rs780") == 0 || aruba;
    p.thermal_type = std::strcmp(f.board, "rs780") == 0 ? 7
                     : aruba                            ? 14
                     : b.family >= 57                   ? 18
                     : b.family >= 52                   ? 16
                     : b.family >= CHIP_BARTS           ? 15
                                                        : 12;
    p.fan = p.igp ? 0x80 : 2;
    p.fan_min_rpm = 10;
    p.fan_max_rpm = 40;
    p.states = {
        {DPM_CLASSIFICATION_UI_BATTERY, ONE_DISPLAY | X16, {{low_sclk, low_mclk, low_v, 900}}},
        {DPM_CLASSIFICATION_BOOT, X16, {{sclk, mclk, v, 1000}}},
        {DPM_CLASSIFICATION_UI_PERFORMANCE, X16,
         {{low_sclk, low_mclk, low_v, 900}, {sclk * 2 / 3, mclk, 1000, 1000}, {sclk, mclk, v, 1000}}},
    };
    return powerplay_table(p);
}

// Registers reached through the MM_INDEX/MM_DATA pair, as the tables of a
// board with a narrow aperture reach them: program 1 reads, 0x81 writes; a
// table selects them with SET_PORT 1.
constexpr uint8_t MM_PORT = 1;

table_bytes mm_programs()
{
    const uint16_t index = reg_number(vazodu_regs::MM_INDEX), data = reg_number(vazodu_regs::MM_DATA);
    iio_program address;   // the register number as a byte address
    address.move_index(30, 0, 2).clear(2, 0).write(index);
    iio_program read = address;
    read.read(data);
    iio_program write = address;
    write.move_data(32, 0, 0).write(data);
    return iio_table({{MM_PORT, read}, {IO_INDIRECT | MM_PORT, write}});
}

command_table table(uint8_t ps_bytes, const atom_code& code, uint8_t crev = 1)
{
    return {1, crev, 0, ps_bytes, code.finish()};
}

// ASIC_Init: word 0 the engine clock, word 1 the memory clock. Posting sets
// the memory size the memory controller reports (through the indirect pair),
// then the clocks (a zero clock keeps the one already set).
command_table asic_init(const boards::board& b)
{
    const reg32 memsize =
        b.family >= R600_FIRST_FAMILY ? vazodu_regs::R600_CONFIG_MEMSIZE : vazodu_regs::CONFIG_MEMSIZE;
    // The discrete Evergreen, Northern Islands, Southern and Sea Islands
    // chips, ARUBA and the Sea Islands integrated chips report MiB, the others
    // (the older integrated ones included) bytes.
    const bool in_mib = b.family >= 39 && !(b.family >= 44 && b.family <= 46);
    const uint32_t size = in_mib ? b.vram_bytes >> 20 : b.vram_bytes;
    atom_code c;
    const auto memory = c.new_label();
    const auto done = c.new_label();
    c.set_port(MM_PORT).move(reg(reg_number(memsize)), imm(size)).set_port(0);
    c.compare(ps(0), imm(0)).jump(OP_JUMP_EQUAL, memory);
    c.move(reg(reg_number(ENGINE_CLOCK_STATE)), ps(0));
    c.bind(memory).compare(ps(1), imm(0)).jump(OP_JUMP_EQUAL, done);
    c.move(reg(reg_number(MEMORY_CLOCK_STATE)), ps(1));
    c.bind(done).eot();
    return table(16, c);
}

// Set clock: word 0 the clock in its low 24 bits.
command_table set_clock(reg32 state)
{
    atom_code c;
    c.move(ws(0), ps(0)).and_(ws(0), imm(0x00FFFFFF)).move(reg(reg_number(state)), ws(0)).eot();
    command_table t = table(4, c);
    t.ws_words = 1;
    return t;
}

command_table get_clock(reg32 state)
{
    atom_code c;
    c.move(ps(0), reg(reg_number(state))).eot();
    return table(4, c);
}

// ComputeMemoryEnginePLL at content 4, as the integrated chips' clock code
// and the Sea Islands video clocks ask it: dword 0 the wanted clock (10 kHz, bits 23:0) in; out, the divider
// of the chip's fixed-frequency clock source in byte 3 and the clock that
// divider gives in bits 23:0. The divider is the largest whose clock is not
// below the one asked, within 1..127; a clock of 0 gets the slowest.
constexpr uint32_t IGP_CLOCK_SOURCE_10KHZ = 160000;

// The divider of the fixed-frequency source for the clock in work word 0,
// in work word 2, and the clock it gives in the quotient. Uses work words 0
// to 2.
void fixed_source_divider(atom_code& c)
{
    const operand quotient = ws(WS_QUOTIENT);
    const auto at_least_one = c.new_label(), in_range = c.new_label(), small_enough = c.new_label();
    c.move(ws(1), imm(IGP_CLOCK_SOURCE_10KHZ)).div(ws(1), ws(0)).move(ws(2), quotient);
    c.compare(ws(0), imm(0)).jump(OP_JUMP_NOT_EQUAL, at_least_one).move(ws(2), imm(127));
    c.bind(at_least_one).compare(ws(2), imm(0)).jump(OP_JUMP_NOT_EQUAL, in_range).move(ws(2), imm(1));
    c.bind(in_range);
    c.compare(ws(2), imm(127)).jump(OP_JUMP_BELOW_OR_EQUAL, small_enough).move(ws(2), imm(127));
    c.bind(small_enough);
    c.move(ws(1), imm(IGP_CLOCK_SOURCE_10KHZ)).div(ws(1), ws(2));
}

command_table igp_clock_dividers()
{
    atom_code c;
    c.move(ws(0), ps(0)).and_(ws(0), imm(0xFFFFFF));
    fixed_source_divider(c);
    c.move(ps(0), ws(WS_QUOTIENT)).move(ps_byte(3), ws(2, ALIGN_BYTE0)).eot();
    return {1, 4, 3, 12, c.finish()};
}

// ComputeMemoryEnginePLL at content 6, as the Sea Islands discrete chips
// ask it: dword 0 the clock (10 kHz, bits 23:0) and its kind (byte 3: 1 the
// engine PLL; any other a clock off the fixed-frequency source, as the
// video clocks are) in. Out: the clock the dividers give in bits 23:0 and the
// post divider in byte 3; the feedback divider's fraction (u16 at 4) and
// whole part (u16 at 6), the reference divider (byte 8), the post divider
// again (byte 9) and the flags (byte 10). Off the fixed source the post
// divider is the source's divider, as at content 4, and there is no PLL.
constexpr uint32_t ENGINE_CLOCK_KIND = 1;

command_table ci_clock_dividers()
{
    atom_code c;
    const operand quotient = ws(WS_QUOTIENT);
    const auto engine = c.new_label(), done = c.new_label();
    c.move(ws(0), ps(0)).and_(ws(0), imm(0xFFFFFF));
    c.compare(ps_byte(3), imm(ENGINE_CLOCK_KIND, ALIGN_BYTE0)).jump(OP_JUMP_EQUAL, engine);
    fixed_source_divider(c);
    c.move(ps(0), quotient).move(ps_byte(3), ws(2, ALIGN_BYTE0)).move(ps(1), imm(0));
    c.shift_left(ws(2), 8).move(ps(2), ws(2)).jump(OP_JUMP, done);
    c.bind(engine);
    engine_pll_dividers(c);
    engine_pll_clock(c);
    c.move(ps(0), ws(4)).move(ps_byte(3), ws(2, ALIGN_BYTE0));
    c.shift_left(ws(1), 16).or_(ws(1), ws(3)).move(ps(1), ws(1));
    c.shift_left(ws(2), 8).or_(ws(2), imm(ENGINE_PLL_FLAGS << 16 | ENGINE_REF_DIV)).move(ps(2), ws(2));
    c.bind(done).eot();
    return {1, 6, 6, 12, c.finish()};
}

// ComputeMemoryEnginePLL at content 2, as the RV6xx and RS780 clock code
// asks it: dword 0 the clock (10 kHz) in, byte 4 the PLL; out, the reference
// divider in byte 4 (0: divide by 1), the feedback divider in bytes 5-6 and
// the post divider code in byte 7 (0, with bit 0 of the feedback divider
// set: divide by 2). The feedback divider is the clock in half-reference
// units, so the PLL runs at reference x feedback / 2.
command_table r600_clock_dividers()
{
    atom_code c;
    const operand result = ws(WS_QUOTIENT);
    c.move(ws(0), ps(0)).and_(ws(0), imm(0xFFFFFF));
    c.mul(ws(0), imm(2)).move(ws(0), result);
    c.div(ws(0), imm(REFERENCE_CLOCK)).move(ws(0), result);
    c.or_(ws(0), imm(1)).shift_left(ws(0), 8).move(ps(1), ws(0)).eot();
    return {1, 2, 1, 8, c.finish()};
}

// SetVoltage: byte 0 the rail, byte 1 the mode (content 1: an index in byte
// 2), u16 at 2 the level in or the answer out; content 2 asks for the
// maximum with byte 0 = 6. With `leakage_voltages`, the maximum asked for a leakage
// id 0xFF01..0xFF04 is that id's VDDC, or (`leakage_unknown`) the id
// itself, as a BIOS that does not know it answers. Mode 8 answers the
// chip's leakage id.
command_table set_voltage(const bios_facts& f, const std::array<uint16_t, 4>* leakage_voltages = nullptr,
                          bool leakage_unknown = false, uint16_t chip_leakage_id = ATOM_VIRTUAL_VOLTAGE_ID0)
{
    atom_code c;
    if (f.set_voltage_crev == 1) {
        c.move(reg(reg_number(VDDC_STATE), ALIGN_BYTE0), ps(0, ALIGN_BYTE16)).eot();
        return table(4, c, 1);
    }
    const auto set = c.new_label(), get_max = c.new_label(), leakage = c.new_label(), done = c.new_label();
    const auto gpio_value = c.new_label(), gpio_mask = c.new_label();
    // Content revision 2 asks for the maximum in byte 0 (no rail is 6).
    if (f.set_voltage_crev == 2)
        c.switch_(ps(0, ALIGN_BYTE0), {{ATOM_GET_MAX_VOLTAGE, get_max}});
    c.switch_(ps(0, ALIGN_BYTE8), {{ATOM_SET_VOLTAGE, set}, {ATOM_GET_MAX_VOLTAGE, get_max},
                                   {ATOM_GET_LEAKAGE_ID, leakage}, {ATOM_GET_VOLTAGE_GPIO_VALUE, gpio_value},
                                   {ATOM_GET_VOLTAGE_GPIO_MASK, gpio_mask}});
    c.jump(OP_JUMP, done);
    // The GPIO pattern of a level of the rail, and the pins it uses: the
    // linear VDDC rail, the VDDCI and MVDDC rails of the SMC boards.
    const auto vddci_value = c.new_label(), mvdd_value = c.new_label();
    const auto vddci_mask = c.new_label(), mvdd_mask = c.new_label();
    c.bind(gpio_value).switch_(ps(0, ALIGN_BYTE0), {{ATOM_VOLTAGE_VDDCI, vddci_value}, {ATOM_VOLTAGE_MVDDC, mvdd_value}});
    c.move(ws(0), ps(0, ALIGN_WORD16)).sub(ws(0), imm(LINEAR_VDDC_BASE));
    c.div(ws(0), imm(LINEAR_VDDC_STEP)).move(ps(0), ws(WS_QUOTIENT)).jump(OP_JUMP, done);
    c.bind(vddci_value).move(ws(0), ps(0, ALIGN_WORD16)).sub(ws(0), imm(VDDCI_BASE)).div(ws(0), imm(VDDCI_STEP));
    c.move(ws(0), ws(WS_QUOTIENT)).shift_left(ws(0), VDDCI_SHIFT).move(ps(0), ws(0)).jump(OP_JUMP, done);
    c.bind(mvdd_value).move(ws(0), ps(0, ALIGN_WORD16)).sub(ws(0), imm(MVDD_LOW)).div(ws(0), imm(MVDD_STEP));
    c.move(ws(0), ws(WS_QUOTIENT)).shift_left(ws(0), MVDD_SHIFT).move(ps(0), ws(0)).jump(OP_JUMP, done);
    c.bind(gpio_mask).switch_(ps(0, ALIGN_BYTE0), {{ATOM_VOLTAGE_VDDCI, vddci_mask}, {ATOM_VOLTAGE_MVDDC, mvdd_mask}});
    c.move(ps(0), imm(LINEAR_VDDC_GPIO_MASK)).jump(OP_JUMP, done);
    c.bind(vddci_mask).move(ps(0), imm(VDDCI_GPIO_MASK)).jump(OP_JUMP, done);
    c.bind(mvdd_mask).move(ps(0), imm(MVDD_GPIO_MASK)).jump(OP_JUMP, done);
    c.bind(set).move(reg(reg_number(VDDC_STATE), ALIGN_WORD0), ps(0, ALIGN_WORD16)).jump(OP_JUMP, done);
    c.bind(get_max);
    if (leakage_voltages) {
        std::vector<atom_code::case_entry> ids;
        std::vector<atom_code::label> voltages;
        for (uint16_t i = 0; i < leakage_voltages->size(); ++i) {
            voltages.push_back(leakage_unknown ? done : c.new_label());
            ids.push_back({uint32_t(ATOM_VIRTUAL_VOLTAGE_ID0 + i), voltages.back()});
        }
        c.switch_(ps(0, ALIGN_WORD16), ids);
        c.move(ps(0, ALIGN_WORD16), imm(f.vddc, ALIGN_WORD0)).jump(OP_JUMP, done);
        for (size_t i = 0; i < voltages.size() && !leakage_unknown; ++i)
            c.bind(voltages[i]).move(ps(0, ALIGN_WORD16), imm((*leakage_voltages)[i], ALIGN_WORD0)).jump(OP_JUMP, done);
    } else {
        c.move(ps(0, ALIGN_WORD16), imm(f.vddc, ALIGN_WORD0)).jump(OP_JUMP, done);
    }
    c.bind(leakage).move(ps(0, ALIGN_WORD16), imm(chip_leakage_id, ALIGN_WORD0));
    c.bind(done).eot();
    command_table t = table(4, c, f.set_voltage_crev);
    t.ws_words = 1;
    return t;
}

// DynamicMemorySettings of the SMC boards: word 0 the clock (bits 23:0) and
// the request (bits 31:24). Request 1 (AC timing) writes the memory
// sequencer's timing registers with the values of the memory-clock range
// that holds the clock (the last range above them all); request 2 (engine
// and memory) writes the arbiter's DRAM timings for the engine clock and
// the memory clock in word 1; request 0 (DLL update) changes nothing.
constexpr uint16_t AC_TIMING_REGS[] = {0x28A0, 0x28A4, 0x28A8, 0x28AC, 0x28B4, 0x28B8, 0x28BC,
                                       0x28C0, 0x2A0C, 0x2AAC, 0x2B44, 0x2A04, 0x2A08, 0x2A2C};
// Register i in range k reads AC_TIMING_BASE + i << 8 + k, except the last,
// which every range leaves alone at its base.
constexpr uint32_t AC_TIMING_BASE = 0x10000000;
constexpr uint32_t DYNAMIC_MEMORY_AC_TIMING = 1, DYNAMIC_MEMORY_ENGINE_AND_MEMORY = 2;
constexpr reg32 ARB_DRAM_TIMING{0x2774}, ARB_DRAM_TIMING2{0x2778}, ARB_BURST_TIME{0x2808};
// The Southern Islands program also sets the burst time of the arbiter's
// current set (bits 4:0): the memory clock in 100 MHz steps.
constexpr uint32_t BURST_TIME_MASK = 0x1F, BURST_TIME_STEP_MHZ = 100;

uint32_t ac_timing_value(uint32_t reg_index, uint32_t range)
{
    const bool fixed = reg_index + 1 == std::size(AC_TIMING_REGS);
    return AC_TIMING_BASE + (reg_index << 8) + (fixed ? 0 : range);
}

command_table dynamic_memory_settings(const bios_facts& f, bool burst_time = false)
{
    atom_code c;
    const auto ac = c.new_label(), arbiter = c.new_label(), done = c.new_label();
    c.switch_(ps(0, ALIGN_BYTE24), {{DYNAMIC_MEMORY_AC_TIMING, ac}, {DYNAMIC_MEMORY_ENGINE_AND_MEMORY, arbiter}});
    c.jump(OP_JUMP, done);
    c.bind(ac).move(ws(0), ps(0)).and_(ws(0), imm(0xFFFFFF));
    const std::array<uint32_t, 3> ranges = mclk_ranges(f);
    std::array<atom_code::label, 3> in_range{c.new_label(), c.new_label(), c.new_label()};
    for (size_t k = 0; k + 1 < ranges.size(); ++k)
        c.compare(ws(0), imm(ranges[k])).jump(OP_JUMP_BELOW_OR_EQUAL, in_range[k]);
    c.jump(OP_JUMP, in_range.back());
    for (size_t k = 0; k < ranges.size(); ++k) {
        c.bind(in_range[k]);
        for (uint32_t i = 0; i < std::size(AC_TIMING_REGS); ++i)
            c.move(reg(uint16_t(AC_TIMING_REGS[i] / 4)), imm(ac_timing_value(i, uint32_t(k))));
        c.jump(OP_JUMP, done);
    }
    // Timing: the memory clock in MHz above, the engine clock in MHz below;
    // timing 2: the memory clock in MHz.
    c.bind(arbiter).move(ws(0), ps(0)).and_(ws(0), imm(0xFFFFFF)).div(ws(0), imm(100)).move(ws(0), ws(WS_QUOTIENT));
    c.move(ws(1), ps(1)).and_(ws(1), imm(0xFFFFFF)).div(ws(1), imm(100)).move(ws(1), ws(WS_QUOTIENT));
    c.move(reg(reg_number(ARB_DRAM_TIMING2)), ws(1));
    if (burst_time) {
        c.move(ws(2), ws(1)).div(ws(2), imm(BURST_TIME_STEP_MHZ)).move(ws(2), ws(WS_QUOTIENT));
        c.and_(ws(2), imm(BURST_TIME_MASK)).and_(reg(reg_number(ARB_BURST_TIME)), imm(~BURST_TIME_MASK));
        c.or_(reg(reg_number(ARB_BURST_TIME)), ws(2));
    }
    c.shift_left(ws(1), 16).or_(ws(1), ws(0)).move(reg(reg_number(ARB_DRAM_TIMING)), ws(1));
    c.bind(done).eot();
    command_table t = table(8, c);
    t.ws_words = burst_time ? 3 : 2;
    return t;
}

}  // namespace

bool has_atom_bios(const boards::board& b)
{
    return find_facts(b) != nullptr;
}

atom_rom board_atom_rom(const boards::board& b)
{
    return board_atom_rom(b, bios_options{});
}

atom_rom board_atom_rom(const boards::board& b, const bios_options& options)
{
    const bios_facts* f = find_facts(b);
    atom_rom image;
    if (!f)
        return image;
    const bool si = has_si_power(b.family), ci = has_ci_power(b.family);
    image.pci({0x1002, b.device_id}).banner(std::string(f->banner) + " velmor simulated board");
    firmware_info fw = firmware(*f);
    if (b.family <= LEGACY_DISPLAY_LAST_FAMILY) {
        fw.min_pixel_pll_out = LEGACY_PIXEL_PLL_OUT_MIN;
        fw.max_pixel_pll_out = LEGACY_PIXEL_PLL_OUT_MAX;
        fw.min_pixel_pll_in = LEGACY_PIXEL_PLL_IN_MIN;
        fw.max_pixel_pll_in = LEGACY_PIXEL_PLL_IN_MAX;
    }
    if (has_rv770_type_smc(b.family) || si || ci)
        fw.capability |= FIRMWARE_MEMORY_CLOCK_SS | FIRMWARE_ENGINE_CLOCK_SS;
    image.data_table(DATA_FIRMWARE_INFO, firmware_info_table(f->firmware_frev, f->firmware_crev, fw));
    image.data_table(DATA_VRAM_USAGE_BY_FIRMWARE, vram_usage_table(FIRMWARE_SCRATCH_KIB));
    image.data_table(DATA_INDIRECT_IO_ACCESS, mm_programs());
    image.data_table(DATA_VOLTAGE_OBJECT_INFO,
                     voltage_object_table(f->voltage_frev, f->voltage_crev,
                                          si   ? si_voltage_objects(si_facts(*f, b), options.vddc_levels)
                                          : ci ? ci_voltage_objects(ci_facts(*f, b), options.gpio_levels)
                                               : vddc_rail(*f, b.family)));
    image.data_table(DATA_VRAM_INFO, vram(*f, b, options));
    image.data_table(DATA_POWERPLAY_INFO, power_table(*f, b, options));
    if (has_rv770_type_smc(b.family) || si || ci)
        image.data_table(DATA_ASIC_INTERNAL_SS_INFO, asic_ss_table(options.ss_rate_zero));
    if (dpm_layout(b.family) == powerplay_layout::rs780 || b.family == CHIP_RS690 || b.family == CHIP_RS740 ||
        has_sumo_type_power(b.family) || has_kv_power(b.family))
        image.data_table(DATA_INTEGRATED_SYSTEM_INFO, igp_system_info(*f, b, options));
    if (ci)
        image.data_table(DATA_ASIC_PROFILING_INFO,
                         asic_profiling_table(ci_leakage_profiling(ci_facts(*f, b), options.leakage_ids_unknown)));
    image.command_table(CMD_ASIC_INIT, asic_init(b));
    image.command_table(CMD_SET_ENGINE_CLOCK, set_clock(ENGINE_CLOCK_STATE));
    image.command_table(CMD_SET_MEMORY_CLOCK, set_clock(MEMORY_CLOCK_STATE));
    image.command_table(CMD_GET_ENGINE_CLOCK, get_clock(ENGINE_CLOCK_STATE));
    image.command_table(CMD_GET_MEMORY_CLOCK, get_clock(MEMORY_CLOCK_STATE));
    const std::array<uint16_t, 4> leakage = si ? si_leakage_voltages(si_facts(*f, b)) : std::array<uint16_t, 4>{};
    image.command_table(CMD_SET_VOLTAGE, set_voltage(*f, si ? &leakage : nullptr, options.leakage_ids_unknown,
                                                     ci ? CI_CHIP_LEAKAGE_ID : ATOM_VIRTUAL_VOLTAGE_ID0));
    if (ci)
        image.command_table(CMD_GET_VOLTAGE_INFO, ci_voltage_info(options.leakage_ids_unknown));
    // The Sea Islands integrated chips ask it the same way for their UVD and
    // VCE clocks.
    if ((b.family >= CHIP_PALM && b.family <= CHIP_SUMO2) || b.family == CHIP_ARUBA || has_kv_power(b.family))
        image.command_table(CMD_COMPUTE_MEMORY_ENGINE_PLL, igp_clock_dividers());
    // The discrete ones' content also carries the engine PLL's dividers.
    if (ci)
        image.command_table(CMD_COMPUTE_MEMORY_ENGINE_PLL, ci_clock_dividers());
    if (b.family >= CHIP_RV610 && b.family <= CHIP_RS880)
        image.command_table(CMD_COMPUTE_MEMORY_ENGINE_PLL, r600_clock_dividers());
    if ((b.family >= CHIP_RV770 && b.family <= CHIP_RV740) || has_rv770_type_smc(b.family))
        image.command_table(CMD_COMPUTE_MEMORY_ENGINE_PLL, rv7xx_clock_dividers(b.family));
    if (has_rv770_type_smc(b.family))
        image.command_table(CMD_DYNAMIC_MEMORY_SETTINGS, dynamic_memory_settings(*f));
    if (si)
        image.command_table(CMD_COMPUTE_MEMORY_ENGINE_PLL, si_engine_dividers());
    // The CI chips ask the memory PLL and the DRAM timings as SI does.
    if (si || ci) {
        image.command_table(CMD_SETUP_HW_ASSISTED_I2C_STATUS, si_memory_pll_params());
        image.command_table(CMD_DYNAMIC_MEMORY_SETTINGS, dynamic_memory_settings(*f, true));
    }
    add_display_tables(image, b, ci ? ci_power_gpio_pins() : std::vector<gpio_pin>{});
    add_encoder_tables(image, b);
    return image;
}

table_bytes board_power_table(const boards::board& b, powerplay_fault fault)
{
    const bios_facts* f = find_facts(b);
    bios_options options;
    options.power = fault;
    return f ? power_table(*f, b, options) : table_bytes(1, 1, 4);
}

table_bytes board_igp_info(const boards::board& b, uint32_t truncate_to)
{
    const bios_facts* f = find_facts(b);
    if (!f)
        return table_bytes(1, 1, 4);
    table_bytes t = igp_system_info(*f, b);
    if (!truncate_to || truncate_to >= t.size())
        return t;
    table_bytes cut(t.frev(), t.crev(), truncate_to);
    cut.bytes(0, std::vector<uint8_t>(t.data().begin(), t.data().begin() + truncate_to));
    return cut;
}

std::vector<uint8_t> board_atom_bios(const boards::board& b)
{
    return board_atom_rom(b).build();
}

std::vector<uint8_t> board_atom_bios(const boards::board& b, const bios_options& options)
{
    return board_atom_rom(b, options).build();
}

powerplay board_powerplay(const boards::board& b)
{
    const bios_facts* f = find_facts(b);
    if (f && has_si_power(b.family))
        return si_powerplay(si_facts(*f, b));
    if (f && has_ci_power(b.family))
        return ci_powerplay(ci_facts(*f, b));
    if (f && has_kv_power(b.family))
        return kv_powerplay({f->engine_clock, f->memory_clock});
    return {};
}

std::vector<std::pair<uint32_t, uint32_t>> posted_registers(const boards::board& b)
{
    const bios_facts* f = find_facts(b);
    if (!f)
        return {};
    std::vector<std::pair<uint32_t, uint32_t>> posted = {{ENGINE_CLOCK_STATE.offset, f->engine_clock},
                                                        {MEMORY_CLOCK_STATE.offset, f->memory_clock}};
    // The memory initialisation of the discrete Evergreen and NI boards
    // leaves the memory type in the sequencer.
    constexpr uint32_t SEQUENCER_DDR3 = 0xB;
    const uint32_t type = f->memory_type == MEMORY_TYPE_GDDR5  ? evergreen::MC_SEQ_MEMORY_GDDR5
                          : f->memory_type == MEMORY_TYPE_DDR3 ? SEQUENCER_DDR3
                                                               : 0;
    if (has_rv770_type_smc(b.family) && type)
        posted.push_back({evergreen::MC_SEQ_MISC0.offset, evergreen::MC_SEQ_MEMORY_TYPE.make(type)});
    return posted;
}

}  // namespace sim::bios
