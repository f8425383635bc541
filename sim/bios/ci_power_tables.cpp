#include "sim/bios/ci_power_tables.h"

#include <algorithm>

#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/voltage.h"

namespace sim::bios {

namespace {

using namespace atom;

constexpr uint16_t leakage_id(uint32_t k)
{
    return uint16_t(ATOM_VIRTUAL_VOLTAGE_ID0 + k);
}
constexpr uint32_t LEAKAGE_IDS = ATOM_VIRTUAL_VOLTAGE_ID7 - ATOM_VIRTUAL_VOLTAGE_ID0 + 1;

// Platform capabilities: hardware DC switching, MVDD and VDDCI control,
// regulator hot, and EVV when the leakage voltages come from GetVoltageInfo.
constexpr uint32_t CAP_HARDWARE_DC = 0x20, CAP_MVDD_CONTROL = 0x1000, CAP_VDDCI_CONTROL = 0x8000;
constexpr uint32_t CAP_REGULATOR_HOT = 0x10000, CAP_EVV = 0x800000;
constexpr uint8_t THERMAL_TYPE_CI_INTERNAL = 18;
constexpr uint16_t UVD_CLASSES = DPM_CLASSIFICATION_UVDSTATE | DPM_CLASSIFICATION_HDSTATE;
constexpr uint32_t PCIE_X16 = 15u << 3;   // the state's PCIe lanes - 1

// The GPIO rails: VDDCI on pins 10-11 (850 to 1000 mV), MVDDC on pin 12.
constexpr uint32_t VDDCI_GPIO_SHIFT = 10, VDDCI_GPIO_MASK = 0xC00;
constexpr uint32_t MVDD_GPIO_MASK = 0x1000;
constexpr uint8_t MODE_GPIO_LUT = 0;
constexpr uint8_t SVI2_VDDC_SVD = 5, SVI2_VDDC_SVC = 6;
constexpr uint16_t OVERSIZED_BASE = 800, OVERSIZED_STEP = 10;

// EVV: the VDDC an engine clock needs, 750 mV plus 1 mV per 2.5 MHz.
constexpr uint32_t EVV_BASE_MV = 750, EVV_SCLK_PER_MV = 250;

// The profiling table's leakage bins; the chip's id falls into the second.
constexpr uint16_t PROFILING_BINS[] = {50, 100, 200};
constexpr uint32_t PROFILING_VDDCI_IDS = 2;

// The lowest engine and memory clocks of the levels (10 kHz).
constexpr uint32_t LOW_SCLK = 30000, LOW_MCLK = 15000, MID_SCLK = 60000, MID_MCLK = 80000, UPPER_SCLK = 80000;

powerplay_clock level(uint32_t sclk, uint32_t mclk, uint8_t gen, uint16_t lanes)
{
    powerplay_clock c;
    c.sclk = sclk;
    c.mclk = mclk;
    c.pcie_gen = gen;
    c.pcie_lanes = lanes;
    return c;
}

// `n` clocks from `low` to `high`, evenly apart.
std::vector<uint32_t> spread(uint32_t low, uint32_t high, uint32_t n)
{
    std::vector<uint32_t> out;
    for (uint32_t k = 0; k < n; ++k)
        out.push_back(n == 1 ? high : low + uint32_t(uint64_t(high - low) * k / (n - 1)));
    return out;
}

}  // namespace

powerplay ci_powerplay(const ci_power_facts& f, const ci_power_variant& v)
{
    const uint32_t s = f.engine_clock, m = f.memory_clock;
    const powerplay_clock low = level(LOW_SCLK, LOW_MCLK, 0, 16), battery_low = level(LOW_SCLK, LOW_MCLK, 0, 8),
                          battery_high = level(MID_SCLK, LOW_MCLK, 0, 8), mid = level(MID_SCLK, MID_MCLK, 1, 16),
                          upper = level(UPPER_SCLK, m, 2, 16), top = level(s, m, 2, 16), boot = level(s, m, 1, 16);
    powerplay p;
    p.frev = 6;
    p.family = f.family;
    p.layout = powerplay_layout::ci;
    p.thermal_type = THERMAL_TYPE_CI_INTERNAL;
    p.fan = 2;
    p.fan_min_rpm = 10;
    p.fan_max_rpm = 40;
    p.table_size = 88;
    p.voltage_time = 200;
    p.backbias_time = 0;
    p.platform_caps = CAP_HARDWARE_DC | CAP_MVDD_CONTROL | CAP_VDDCI_CONTROL | CAP_REGULATOR_HOT;
    if (!v.profiling_leakage)
        p.platform_caps |= CAP_EVV;

    powerplay_state battery{DPM_CLASSIFICATION_UI_BATTERY, DPM_CAPS_SINGLE_DISPLAY | PCIE_X16, {battery_low, battery_high}};
    battery.classification2 = DPM_CLASSIFICATION2_ULV;
    powerplay_state uvd{UVD_CLASSES, DPM_CAPS_VIDEO | PCIE_X16, {mid, upper}};
    uvd.vclk = 54000;
    uvd.dclk = 40000;
    // The performance state names one clock index more than CI DPM takes.
    p.states = {
        battery,
        {DPM_CLASSIFICATION_BOOT, PCIE_X16, {boot}},
        {DPM_CLASSIFICATION_UI_PERFORMANCE, PCIE_X16, {low, mid, top}},
        uvd,
        {DPM_CLASSIFICATION_ACPI, PCIE_X16, {low}},
    };

    // VDDC on the engine clock: one leakage id per level (the ids EVV
    // answers by their engine clock); nine clocks when asked.
    const std::vector<uint32_t> sclks = spread(LOW_SCLK, s, v.clocks_over_arrays ? LEAKAGE_IDS + 1 : LEAKAGE_IDS);
    for (uint32_t k = 0; k < sclks.size(); ++k)
        p.vddc_on_sclk.push_back({sclks[k], leakage_id(std::min(k, LEAKAGE_IDS - 1))});
    if (v.clocks_over_arrays) {
        const std::vector<uint32_t> mclks = spread(LOW_MCLK, m, 7);
        for (uint32_t k = 0; k < mclks.size(); ++k)
            p.vddc_on_mclk.push_back({mclks[k], k + 1 < mclks.size() ? uint16_t(900 + 40 * k) : leakage_id(7)});
    } else {
        p.vddc_on_mclk = {{LOW_MCLK, 900}, {MID_MCLK, leakage_id(3)}, {m, leakage_id(7)}};
    }
    if (v.vddc_levels) {
        p.vddc_on_mclk.clear();
        for (uint32_t i = 0; i < v.vddc_levels; ++i)
            p.vddc_on_mclk.push_back({uint32_t(uint64_t(m) * (i + 1) / v.vddc_levels), uint16_t(OVERSIZED_BASE + OVERSIZED_STEP * i)});
    }
    p.vddci_on_mclk = {{LOW_MCLK, 850}, {MID_MCLK, 900}, {m, f.vddci}};
    p.mvdd_on_mclk = {{LOW_MCLK, 1350}, {m, f.mvdd}};
    p.dc_limits = {{UPPER_SCLK - 10000, MID_MCLK, leakage_id(4), 950}};
    p.phase_shedding = {{leakage_id(2), 50000, MID_MCLK}, {leakage_id(5), UPPER_SCLK, m}, {1250, s, m}};

    p.tdp_limit = 100;
    p.near_tdp_limit = 90;
    p.tdp_od_limit = 20;
    p.cac_leakage = 50;
    p.load_line_slope = 10;
    p.sq_ramping_threshold = MID_SCLK;
    // One CAC leakage record per leakage id: EVV tables carry three VDDCs.
    for (uint32_t k = 0; k < LEAKAGE_IDS; ++k) {
        powerplay_leakage l;
        l.vddc = leakage_id(k);
        l.leakage = 40 + 8 * k;
        l.vddc2 = uint16_t(900 + 25 * k);
        l.vddc3 = uint16_t(950 + 25 * k);
        p.leakage.push_back(l);
    }

    // Revision 3, hysteresis 3: 45, 65 and 85 degrees at 20, 50 and 80 %.
    p.fan_table = {{3, 3, 4500, 6500, 8500, 2000, 5000, 8000, 10900, 1, 10000, 4836}};

    // VCE states name clock-info entries of the performance state (the
    // battery and boot states' three come first).
    constexpr uint8_t PERFORMANCE_FIRST_ENTRY = 3;
    powerplay_extended e;
    e.size = 22;
    e.vce = e.uvd = e.samu_table = e.acp_table = true;
    if (!v.empty_video_tables) {
        e.vce_clocks = {{30000, 30000}, {45000, 45000}, {60000, 60000}};
        e.vce_limits = {{leakage_id(1), 0}, {leakage_id(3), 1}, {leakage_id(5), 2}};
        e.uvd_clocks = {{uvd.vclk, uvd.dclk}, {72000, 54000}};
        e.uvd_limits = {{leakage_id(2), 0}, {leakage_id(5), 1}};
        e.samu = {{30000, leakage_id(0)}, {60000, leakage_id(4)}};
        e.acp = {{30000, 900}, {60000, leakage_id(4)}};
    }
    for (uint8_t i = 0; i < 6 && !v.empty_video_tables; ++i) {
        const uint8_t step = uint8_t(std::min(i / 2, 2));
        e.vce_states.push_back({step, uint8_t(PERFORMANCE_FIRST_ENTRY + step), uint8_t(i / 2)});
    }
    powerplay_ppm ppm;
    ppm.design = 1;
    ppm.cpu_cores = 2;
    const uint32_t ppm_values[8] = {45000, 30000, 40, 30, 15000, 30000, 500, 105};
    std::copy(std::begin(ppm_values), std::end(ppm_values), ppm.values);
    e.ppm = {ppm};
    powerplay_powertune tune;
    tune.revision = 1;
    const uint16_t tune_values[8] = {100, 90, 60, 50, 40, 20, 80, 120};
    std::copy(std::begin(tune_values), std::end(tune_values), tune.values);
    e.powertune = {tune};
    p.extended = {e};
    return p;
}

std::vector<voltage_object> ci_voltage_objects(const ci_power_facts& f, uint32_t gpio_levels)
{
    voltage_object vddc, vddci, mvdd;
    vddc.type = ATOM_VOLTAGE_VDDC;
    vddc.mode = ATOM_VOLTAGE_MODE_SVI2;
    vddc.svd = SVI2_VDDC_SVD;
    vddc.svc = SVI2_VDDC_SVC;
    vddci.type = ATOM_VOLTAGE_VDDCI;
    vddci.mode = MODE_GPIO_LUT;
    vddci.gpio_mask = VDDCI_GPIO_MASK;
    vddci.levels = {{0u << VDDCI_GPIO_SHIFT, 850}, {1u << VDDCI_GPIO_SHIFT, 900}, {2u << VDDCI_GPIO_SHIFT, 950},
                    {3u << VDDCI_GPIO_SHIFT, f.vddci}};
    mvdd.type = ATOM_VOLTAGE_MVDDC;
    mvdd.mode = MODE_GPIO_LUT;
    mvdd.gpio_mask = MVDD_GPIO_MASK;
    mvdd.levels = {{0, 1350}, {MVDD_GPIO_MASK, f.mvdd}};
    if (gpio_levels) {
        // More levels than a GPIO rail of the chip's tables holds, on wider pins.
        vddci.gpio_mask = mvdd.gpio_mask = 0xFF;
        vddci.levels.clear();
        mvdd.levels.clear();
        for (uint32_t i = 0; i < gpio_levels; ++i) {
            vddci.levels.push_back({i & 0xFF, uint16_t(OVERSIZED_BASE + OVERSIZED_STEP * i)});
            mvdd.levels.push_back({i & 0xFF, uint16_t(1200 + OVERSIZED_STEP * i)});
        }
    }
    return {vddc, vddci, mvdd};
}

asic_profiling ci_leakage_profiling(const ci_power_facts& f, bool unknown)
{
    asic_profiling p;
    p.bins.assign(std::begin(PROFILING_BINS), std::end(PROFILING_BINS));
    for (uint32_t i = 0; i < LEAKAGE_IDS; ++i)
        p.vddc_ids.push_back(leakage_id(i));
    for (uint32_t i = 0; i < PROFILING_VDDCI_IDS; ++i)
        p.vddci_ids.push_back(leakage_id(i));
    // A leakier bin runs the same clock at a lower voltage.
    for (uint32_t b = 0; b < std::size(PROFILING_BINS); ++b) {
        for (uint32_t i = 0; i < LEAKAGE_IDS; ++i)
            p.vddc_levels.push_back(unknown ? leakage_id(i) : uint16_t(860 + 40 * i - 10 * b));
        for (uint32_t i = 0; i < PROFILING_VDDCI_IDS; ++i)
            p.vddci_levels.push_back(unknown ? leakage_id(i) : uint16_t(f.vddci - 100 + 50 * i - 10 * b));
    }
    return p;
}

command_table ci_voltage_info(bool unknown)
{
    // In: byte 0 the rail, byte 1 the mode, u16 at 2 the virtual id, dword 1
    // the engine clock; out: the voltage in the first u16.
    atom_code c;
    const auto done = c.new_label();
    c.compare(ps(0, ALIGN_BYTE8), imm(ATOM_GET_VOLTAGE_EVV_VOLTAGE, ALIGN_BYTE0)).jump(OP_JUMP_NOT_EQUAL, done);
    if (unknown) {
        c.move(ps(0, ALIGN_WORD0), ps(0, ALIGN_WORD16));
    } else {
        c.move(ws(0), ps(1)).and_(ws(0), imm(0xFFFFFF)).div(ws(0), imm(EVV_SCLK_PER_MV)).move(ws(0), ws(WS_QUOTIENT));
        c.add(ws(0), imm(EVV_BASE_MV)).move(ps(0, ALIGN_WORD0), ws(0, ALIGN_WORD0));
    }
    c.bind(done).eot();
    return {1, 1, 1, 8, c.finish()};
}

std::vector<gpio_pin> ci_power_gpio_pins()
{
    // Pins of the chip's general-purpose GPIO register; 0x3E's shift 1
    // selects the second PCC setting.
    constexpr uint16_t GPIO_PAD_REG = 0x6518 / 4;
    return {{GPIO_PAD_REG, 6, 0x3C}, {GPIO_PAD_REG, 5, 0x3D}, {GPIO_PAD_REG, 1, 0x3E}};
}

}  // namespace sim::bios
