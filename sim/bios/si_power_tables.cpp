#include "sim/bios/si_power_tables.h"

#include <algorithm>

#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/voltage.h"

namespace sim::bios {

namespace {

using namespace atom;

// The mobile board drives its rails over SVI2; the others switch them by GPIO.
bool svi2_board(const si_power_facts& f)
{
    return f.family == CHIP_HAINAN;
}

constexpr uint16_t LEAKAGE_ID1 = ATOM_VIRTUAL_VOLTAGE_ID0, LEAKAGE_ID2 = LEAKAGE_ID1 + 1;
constexpr uint16_t LEAKAGE_ID3 = LEAKAGE_ID1 + 2, LEAKAGE_ID4 = LEAKAGE_ID1 + 3;

// GPIO pins of the desktop board's rails: VDDC on pins 0-2 (more when a
// table asks for more levels), phase shedding on 8-9, VDDCI on 10-11 and
// MVDDC on 12.
constexpr uint32_t VDDC_GPIO_MASK = 0x7;
constexpr uint32_t PHASE_GPIO_SHIFT = 8, PHASE_GPIO_MASK = 0x300;
constexpr uint32_t VDDCI_GPIO_SHIFT = 10, VDDCI_GPIO_MASK = 0xC00;
constexpr uint32_t MVDD_GPIO_MASK = 0x1000;
constexpr uint8_t PHASE_DELAY = 5;
constexpr uint8_t MODE_GPIO_LUT = 0, MODE_PHASE_LUT = 4;
constexpr uint16_t OVERSIZED_VDDC_BASE = 800, OVERSIZED_VDDC_STEP = 10;

constexpr uint32_t PCIE_X16 = 15u << 3;   // the state's PCIe lanes - 1
constexpr uint16_t UVD_CLASSES = DPM_CLASSIFICATION_UVDSTATE | DPM_CLASSIFICATION_HDSTATE;
constexpr uint8_t THERMAL_TYPE_SI_INTERNAL = 16;
// Platform capabilities the boards carry: hardware DC switching, stepped
// VDDC, regulator hot and its GPIO, the standard VDDC from the engine-clock
// dependency, the extra flag of the state table.
constexpr uint32_t CAP_HARDWARE_DC = 0x20, CAP_STEP_VDDC = 0x80, CAP_REGULATOR_HOT = 0x10000;
constexpr uint32_t CAP_STD_VDDC_FROM_SCLK = 0x40000, CAP_EXTRA_FLAG = 0x80000, CAP_REGULATOR_HOT_GPIO = 0x200000;

powerplay_clock level(uint32_t sclk, uint32_t mclk, uint16_t vddc, uint16_t vddci, uint8_t gen)
{
    powerplay_clock c;
    c.sclk = sclk;
    c.mclk = mclk;
    c.vddc = vddc;
    c.vddci = vddci;
    c.pcie_gen = gen;
    return c;
}

// The levels the states use, low to high: the desktop board's at its GDDR5
// clocks, the mobile board's at its DDR3 clocks.
struct board_levels {
    powerplay_clock low, battery_high, mid, upper, high, top, boot, uvd_low, uvd_high, acpi;
};

board_levels levels_of(const si_power_facts& f)
{
    const uint32_t s = f.engine_clock, m = f.memory_clock;
    if (svi2_board(f)) {
        return {level(s / 3, m / 3, 900, 900, 0),           level(s * 3 / 5, m / 3, LEAKAGE_ID4, 900, 0),
                level(s * 3 / 5, m * 2 / 3, 1000, 950, 1),  level(s * 4 / 5, m, LEAKAGE_ID3, 1000, 2),
                level(s * 14 / 15, m, LEAKAGE_ID2, 1000, 2), level(s, m, LEAKAGE_ID1, 1000, 2),
                level(s, m, f.vddc, 1000, 1),               level(s * 3 / 5, m * 2 / 3, 1000, 950, 1),
                level(s * 4 / 5, m, LEAKAGE_ID3, 1000, 2),  level(s / 3, m / 3, 900, 900, 0)};
    }
    const uint32_t low_m = 15000, mid_m = 80000;
    return {level(30000, low_m, 900, 950, 0),    level(50000, low_m, LEAKAGE_ID4, 950, 0),
            level(50000, mid_m, 1000, 1000, 1),  level(70000, m, LEAKAGE_ID3, 1050, 2),
            level(85000, m, LEAKAGE_ID2, 1050, 2), level(s, m, LEAKAGE_ID1, 1050, 2),
            level(s, m, f.vddc, 1050, 1),        level(50000, mid_m, 1000, 1000, 1),
            level(70000, m, LEAKAGE_ID2, 1050, 2), level(30000, low_m, 900, 950, 0)};
}

// The desktop board's VDDC steps (GPIO pattern = index).
std::vector<uint16_t> gpio_vddc_steps(const si_power_facts& f)
{
    return {850, 900, 950, 1000, 1050, 1100, 1150, f.vddc};
}

}  // namespace

std::array<uint16_t, 4> si_leakage_voltages(const si_power_facts& f)
{
    if (svi2_board(f))
        return {f.vddc, 1075, 1050, 950};
    return {1150, 1100, 1050, 1000};
}

powerplay si_powerplay(const si_power_facts& f, uint32_t vddc_levels, bool equal_fan_temperatures)
{
    const board_levels l = levels_of(f);
    const bool svi2 = svi2_board(f);
    powerplay p;
    p.frev = 6;
    p.family = f.family;
    p.layout = powerplay_layout::si;
    p.thermal_type = THERMAL_TYPE_SI_INTERNAL;
    p.fan = 2;
    p.fan_min_rpm = 10;
    p.fan_max_rpm = 40;
    p.table_size = 88;
    p.voltage_time = svi2 ? 150 : 200;
    p.backbias_time = svi2 ? 100 : 0;
    p.platform_caps = svi2 ? CAP_HARDWARE_DC | CAP_STD_VDDC_FROM_SCLK | CAP_EXTRA_FLAG | CAP_REGULATOR_HOT_GPIO
                           : CAP_STEP_VDDC | CAP_REGULATOR_HOT;

    powerplay_state uvd{UVD_CLASSES, DPM_CAPS_VIDEO | PCIE_X16, {l.uvd_low, l.uvd_high}};
    uvd.vclk = 54000;
    uvd.dclk = 40000;
    // The performance state names two more entries than SI DPM takes.
    p.states = {
        {DPM_CLASSIFICATION_UI_BATTERY, DPM_CAPS_SINGLE_DISPLAY | PCIE_X16, {l.low, l.battery_high}},
        {DPM_CLASSIFICATION_BOOT, PCIE_X16, {l.boot}},
        {DPM_CLASSIFICATION_UI_PERFORMANCE, PCIE_X16, {l.low, l.mid, l.upper, l.high, l.top, l.top, l.top}},
        uvd,
        {DPM_CLASSIFICATION_ACPI, PCIE_X16, {l.acpi}},
    };

    p.vddc_on_sclk = {{l.low.sclk, 900}, {l.mid.sclk, 1000}, {l.upper.sclk, LEAKAGE_ID3},
                      {l.high.sclk, LEAKAGE_ID2}, {l.top.sclk, LEAKAGE_ID1}};
    // TDP, near-TDP and overdrive limits (W, %), CAC leakage, load line.
    struct tdp_figures {
        uint32_t tdp, near_tdp;
        uint16_t overdrive;
        uint32_t cac_leakage;
        uint16_t load_line;
    };
    const tdp_figures tdp = svi2 ? tdp_figures{25, 20, 10, 40, 5} : tdp_figures{250, 220, 20, 60, 10};
    p.tdp_limit = tdp.tdp;
    p.near_tdp_limit = tdp.near_tdp;
    p.tdp_od_limit = tdp.overdrive;
    p.cac_leakage = tdp.cac_leakage;
    p.load_line_slope = tdp.load_line;
    p.sq_ramping_threshold = l.mid.sclk;
    if (svi2) {
        p.vddc_on_mclk = {{l.low.mclk, 900}, {f.memory_clock / 2, 950}, {l.mid.mclk, 1000},
                          {f.memory_clock * 5 / 6, LEAKAGE_ID3}, {f.memory_clock, LEAKAGE_ID1}};
        p.vddci_on_mclk = {{l.low.mclk, 900}, {l.mid.mclk, 950}, {f.memory_clock, 1000}};
        p.dc_limits = {{l.upper.sclk, f.memory_clock, 1050, 1000}};
        // Standard VDDCs by engine-clock dependency entry.
        p.leakage = {{890, 30}, {990, 38}, {1040, 44}, {1065, 48}, {1090, 52}};
    } else {
        p.vddc_on_mclk = {{l.low.mclk, 900}, {l.mid.mclk, 1000}, {f.memory_clock, LEAKAGE_ID3}};
        p.vddci_on_mclk = {{l.low.mclk, 950}, {l.mid.mclk, 1000}, {f.memory_clock, 1050}};
        p.mvdd_on_mclk = {{l.low.mclk, 1350}, {f.memory_clock, 1500}};
        p.dc_limits = {{l.upper.sclk, f.memory_clock, 1050, 1050}};
        // One record per VDDC step: its standard VDDC and leakage.
        const std::vector<uint16_t> steps = gpio_vddc_steps(f);
        for (size_t i = 0; i < steps.size(); ++i)
            p.leakage.push_back({uint16_t(steps[i] - 25), uint32_t(40 + 8 * i)});
        // Phase shedding: one limit fewer than the four phase patterns.
        p.phase_shedding = {{1000, l.mid.sclk, l.mid.mclk}, {1100, l.high.sclk, f.memory_clock},
                            {f.vddc, f.engine_clock, f.memory_clock}};
    }
    if (vddc_levels) {
        p.vddc_on_mclk.clear();
        for (uint32_t i = 0; i < vddc_levels; ++i)
            p.vddc_on_mclk.push_back({f.memory_clock * (i + 1) / vddc_levels,
                                      uint16_t(OVERSIZED_VDDC_BASE + OVERSIZED_VDDC_STEP * i)});
    }

    // Revision 3, hysteresis 3: 45, 65 and 85 degrees at 20, 50 and 80 %.
    powerplay_fan fan{3, 3, 4500, 6500, 8500, 2000, 5000, 8000, 10900, 1, 10000, 4836};
    if (equal_fan_temperatures)
        fan.t_min = fan.t_high = fan.t_med;
    p.fan_table = {fan};

    // VCE states name clock-info entries of the performance state (the
    // battery and boot states' three come first).
    constexpr uint8_t PERFORMANCE_FIRST_ENTRY = 3;
    powerplay_extended e;
    e.size = 14;
    e.vce_clocks = {{30000, 30000}, {50000, 50000}};
    e.vce_limits = {{900, 0}, {1000, 1}};
    for (uint8_t i = 0; i < 6; ++i)
        e.vce_states.push_back({uint8_t(i < 2 ? 0 : 1), uint8_t(PERFORMANCE_FIRST_ENTRY + std::min<uint8_t>(i, 4)),
                                uint8_t(std::min<uint8_t>(i / 2, 3))});
    e.uvd_clocks = {{uvd.vclk, uvd.dclk}, {72000, 54000}};
    e.uvd_limits = {{1000, 0}, {1050, 1}};
    p.extended = {e};
    return p;
}

std::vector<voltage_object> si_voltage_objects(const si_power_facts& f, uint32_t vddc_levels)
{
    if (svi2_board(f)) {
        voltage_object vddc, vddci;
        vddc.type = ATOM_VOLTAGE_VDDC;
        vddc.mode = ATOM_VOLTAGE_MODE_SVI2;
        vddc.svd = 5;
        vddc.svc = 6;
        vddci.type = ATOM_VOLTAGE_VDDCI;
        vddci.mode = ATOM_VOLTAGE_MODE_SVI2;
        vddci.svd = 3;
        vddci.svc = 4;
        return {vddc, vddci};
    }
    voltage_object vddc, phases, vddci, mvdd;
    vddc.type = ATOM_VOLTAGE_VDDC;
    vddc.mode = MODE_GPIO_LUT;
    vddc.gpio_mask = VDDC_GPIO_MASK;
    const std::vector<uint16_t> steps = gpio_vddc_steps(f);
    for (uint32_t i = 0; i < steps.size(); ++i)
        vddc.levels.push_back({i, steps[i]});
    if (vddc_levels) {
        vddc.levels.clear();
        vddc.gpio_mask = 0xFF;
        for (uint32_t i = 0; i < vddc_levels; ++i)
            vddc.levels.push_back({i & 0xFF, uint16_t(OVERSIZED_VDDC_BASE + OVERSIZED_VDDC_STEP * i)});
    }
    phases.type = ATOM_VOLTAGE_VDDC;
    phases.mode = MODE_PHASE_LUT;
    phases.gpio_mask = PHASE_GPIO_MASK;
    phases.phase_delay = PHASE_DELAY;
    phases.levels = {{0u << PHASE_GPIO_SHIFT, 900}, {1u << PHASE_GPIO_SHIFT, 1000}, {2u << PHASE_GPIO_SHIFT, 1100},
                     {3u << PHASE_GPIO_SHIFT, f.vddc}};
    vddci.type = ATOM_VOLTAGE_VDDCI;
    vddci.mode = MODE_GPIO_LUT;
    vddci.gpio_mask = VDDCI_GPIO_MASK;
    vddci.levels = {{1u << VDDCI_GPIO_SHIFT, 950}, {2u << VDDCI_GPIO_SHIFT, 1000}, {3u << VDDCI_GPIO_SHIFT, 1050}};
    mvdd.type = ATOM_VOLTAGE_MVDDC;
    mvdd.mode = MODE_GPIO_LUT;
    mvdd.gpio_mask = MVDD_GPIO_MASK;
    mvdd.levels = {{0, 1350}, {MVDD_GPIO_MASK, 1500}};
    return {vddc, phases, vddci, mvdd};
}

namespace {

constexpr uint32_t REFERENCE_CLOCK = 2700;   // 10 kHz
// The engine PLL: a VCO of 600 to 1200 MHz behind a reference divided by 2
// (the query reports the divider less one).
constexpr uint32_t ENGINE_VCO_MIN = 60000;
constexpr uint32_t MAX_POST_DIV = 127;
constexpr uint32_t ENGINE_PLL_INPUT = REFERENCE_CLOCK / (ENGINE_REF_DIV + 1);
constexpr uint32_t FB_FRACTION_ONE = 16384, MPLL_FRACTION_ONE = 4096;
// The memory PLL by clock range: post divider, VCO mode, bandwidth control.
struct mpll_range {
    uint32_t max_clock, post_div, vco_mode, bwcntl;
};
constexpr mpll_range MPLL_RANGES[] = {{40000, 4, 0, 0x10}, {80000, 2, 0, 0x14}, {0xFFFFFF, 1, 1, 0x18}};
constexpr uint32_t DLL_SPEED_STEP = 5000;
constexpr uint32_t MPLL_YCLK_SEL = 0x4;

}  // namespace

void engine_pll_dividers(atom_code& c)
{
    const operand quotient = ws(WS_QUOTIENT), remainder = ws(WS_REMAINDER);
    const auto have_post = c.new_label();
    // ws2 the post divider (the slowest for clock 0).
    c.move(ws(2), imm(MAX_POST_DIV));
    c.compare(ws(0), imm(0)).jump(OP_JUMP_EQUAL, have_post);
    c.move(ws(1), imm(ENGINE_VCO_MIN - 1)).add(ws(1), ws(0)).div(ws(1), ws(0)).move(ws(2), quotient);
    c.compare(ws(2), imm(MAX_POST_DIV)).jump(OP_JUMP_BELOW_OR_EQUAL, have_post).move(ws(2), imm(MAX_POST_DIV));
    c.bind(have_post);
    // Feedback divider of VCO = clock x post against reference / (ref_div + 1).
    c.move(ws(1), ws(0)).mul(ws(1), ws(2)).move(ws(1), quotient);
    c.div(ws(1), imm(ENGINE_PLL_INPUT)).move(ws(1), quotient).move(ws(3), remainder);
    c.mul(ws(3), imm(FB_FRACTION_ONE)).move(ws(3), quotient);
    c.div(ws(3), imm(ENGINE_PLL_INPUT)).move(ws(3), quotient);
}

void engine_pll_clock(atom_code& c)
{
    const operand quotient = ws(WS_QUOTIENT);
    c.move(ws(4), ws(1)).mul(ws(4), imm(ENGINE_PLL_INPUT)).move(ws(4), quotient);
    c.move(ws(5), ws(3)).mul(ws(5), imm(ENGINE_PLL_INPUT)).move(ws(5), quotient);
    c.div(ws(5), imm(FB_FRACTION_ONE)).add(ws(4), quotient).div(ws(4), ws(2)).move(ws(4), quotient);
}

command_table si_engine_dividers()
{
    atom_code c;
    c.move(ws(0), ps(0)).and_(ws(0), imm(0xFFFFFF));
    engine_pll_dividers(c);
    // Out: bytes 0-1 the fraction, 2-3 the whole part, 4 the reference
    // divider, 5 the post divider, 6 the flags.
    c.shift_left(ws(1), 16).or_(ws(1), ws(3)).move(ps(0), ws(1));
    c.shift_left(ws(2), 8).or_(ws(2), imm(ENGINE_PLL_FLAGS << 16 | ENGINE_REF_DIV)).move(ps(1), ws(2));
    c.eot();
    return {1, 5, 4, 12, c.finish()};
}

command_table si_memory_pll_params()
{
    atom_code c;
    const operand quotient = ws(WS_QUOTIENT), remainder = ws(WS_REMAINDER);
    const auto computed = c.new_label(), strobe = c.new_label();
    // In: dword 0 the clock, byte 6 the strobe flag. ws0 the clock; ws2 the
    // post divider, ws3 the flags, ws4 the bandwidth control of its range.
    c.move(ws(0), ps(0)).and_(ws(0), imm(0xFFFFFF)).move(ws(3), imm(0));
    c.compare(ps_byte(6), imm(0, ALIGN_BYTE0)).jump(OP_JUMP_NOT_EQUAL, strobe).move(ws(3), imm(MPLL_YCLK_SEL));
    c.bind(strobe);
    std::vector<atom_code::label> in_range;
    for (size_t k = 0; k < std::size(MPLL_RANGES); ++k)
        in_range.push_back(c.new_label());
    for (size_t k = 0; k + 1 < std::size(MPLL_RANGES); ++k)
        c.compare(ws(0), imm(MPLL_RANGES[k].max_clock)).jump(OP_JUMP_BELOW_OR_EQUAL, in_range[k]);
    c.jump(OP_JUMP, in_range.back());
    for (size_t k = 0; k < std::size(MPLL_RANGES); ++k) {
        const mpll_range& r = MPLL_RANGES[k];
        c.bind(in_range[k]).move(ws(2), imm(r.post_div)).or_(ws(3), imm(r.vco_mode)).move(ws(4), imm(r.bwcntl));
        c.jump(OP_JUMP, computed);
    }
    c.bind(computed);
    // Feedback divider of VCO = clock x post against the reference (12-bit fraction).
    c.move(ws(1), ws(0)).mul(ws(1), ws(2)).move(ws(1), quotient);
    c.div(ws(1), imm(REFERENCE_CLOCK)).move(ws(1), quotient).move(ws(5), remainder);
    c.mul(ws(5), imm(MPLL_FRACTION_ONE)).move(ws(5), quotient).div(ws(5), imm(REFERENCE_CLOCK)).move(ws(5), quotient);
    // DLL speed: the clock in 50 MHz steps.
    c.div(ws(0), imm(DLL_SPEED_STEP)).move(ws(0), quotient).and_(ws(0), imm(0x1F));
    // Out: bytes 0-1 the fraction, 2-3 the whole part, 4 the DLL speed, 5
    // the post divider, 6 the flags, 7 the bandwidth control.
    c.shift_left(ws(1), 16).or_(ws(1), ws(5)).move(ps(0), ws(1));
    c.shift_left(ws(4), 24).shift_left(ws(3), 16).shift_left(ws(2), 8);
    c.or_(ws(4), ws(3)).or_(ws(4), ws(2)).or_(ws(4), ws(0)).move(ps(1), ws(4));
    c.eot();
    return {2, 1, 6, 12, c.finish()};
}

std::array<uint32_t, 3> si_memory_ranges(const si_power_facts& f)
{
    return {40000, 80000, f.memory_clock};
}

mc_reg_patch si_mc_reg_patch(const si_power_facts& f, uint32_t registers)
{
    // Dword indices. 0x2a2c's value is the same in every range.
    constexpr uint16_t BOARD_REGS[] = {0xA28, 0xA29, 0xA2A, 0xA2B, 0xA2F, 0xA30, 0xA81, 0xA82, 0xAD5, 0xA8B};
    constexpr uint16_t CONSTANT_REG = 0xA8B;
    constexpr uint16_t MORE_REGS[] = {0xA2C, 0xA2D, 0xA2E, 0xA83, 0xAAB, 0xAD1, 0xAD7};
    constexpr uint8_t FROM_BLOCK = 4;
    std::vector<uint16_t> regs(std::begin(BOARD_REGS), std::end(BOARD_REGS));
    regs.insert(regs.end(), std::begin(MORE_REGS), std::end(MORE_REGS));
    regs.resize(registers ? registers : std::size(BOARD_REGS), 0);
    for (size_t i = std::size(BOARD_REGS) + std::size(MORE_REGS); i < regs.size(); ++i)
        regs[i] = uint16_t(0xB00 + i);
    mc_reg_patch patch;
    for (uint16_t r : regs)
        patch.regs.push_back({r, FROM_BLOCK});
    const std::array<uint32_t, 3> ranges = si_memory_ranges(f);
    for (uint32_t k = 0; k < ranges.size(); ++k) {
        mc_reg_patch::block b{0, ranges[k], {}};
        for (uint32_t i = 0; i < regs.size(); ++i) {
            const uint32_t range = regs[i] == CONSTANT_REG ? 0 : k + 1;
            b.values.push_back((0x10 + i) << 24 | range << 16 | (0x100 * (i + 1) + range));
        }
        patch.blocks.push_back(b);
    }
    return patch;
}

}  // namespace sim::bios
