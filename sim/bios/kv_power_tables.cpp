#include "sim/bios/kv_power_tables.h"

#include <algorithm>

#include "device/vazodu.h"

namespace sim::bios {

namespace {

constexpr uint8_t THERMAL_TYPE_KV_INTERNAL = 19;
constexpr uint8_t FAN_NONE = 0x80;
constexpr uint16_t UVD_CLASSES = DPM_CLASSIFICATION_UVDSTATE | DPM_CLASSIFICATION_HDSTATE;
constexpr uint32_t CAP_HARDWARE_DC = 0x20;

// The voltage steps of the chip: 8-bit indices of 1200, 1100, 1000, 900
// and 850 mV (6200 - index x 25 quarter-millivolts).
constexpr uint8_t VOLTAGE_1200 = 56, VOLTAGE_1100 = 72, VOLTAGE_1000 = 88, VOLTAGE_900 = 104, VOLTAGE_850 = 112;

// The five available engine clocks (10 kHz): the DFS runs 200, 300 and 400
// MHz directly (clock bypass), the two above through the divider. Their
// 2-bit voltage index and 7-bit VID.
struct available_sclk {
    uint32_t sclk;
    uint16_t index, vid;
};
constexpr available_sclk SCLKS[] = {
    {20000, 0, VOLTAGE_900}, {30000, 1, VOLTAGE_1000}, {40000, 1, VOLTAGE_1000},
    {60000, 2, VOLTAGE_1100}, {0, 3, VOLTAGE_1200},   // the last: the boot clock
};

}  // namespace

igp_info kv_igp_info(const kv_power_facts& f, uint8_t crev)
{
    igp_info i;
    i.crev = crev;
    i.boot_sclk = f.engine_clock;
    i.bootup_uma_clock = f.memory_clock;
    i.dentist_vco = 360000;
    i.htc_limit = 95;
    i.htc_hysteresis = 5;
    i.boot_nb_voltage_index = VOLTAGE_1000;
    i.nb_dpm_allowed = 1;
    i.dfs_bypass = true;
    i.uma_channels = 2;
    for (size_t k = 0; k < std::size(SCLKS); ++k)
        i.sclks[k] = {SCLKS[k].sclk ? SCLKS[k].sclk : f.engine_clock, SCLKS[k].index, SCLKS[k].vid};
    i.nbp_memory_clocks = {f.memory_clock, 66700, 53300, 40000};
    i.nbp_n_clocks = {180000, 160000, 140000, 120000};
    i.nbp_voltage_indices = {3, 2, 1, 0};
    return i;
}

powerplay kv_powerplay(const kv_power_facts& f, const kv_power_variant& v)
{
    // Level k: the k-th available engine clock at the k-th dependency entry.
    auto level = [&](uint32_t k) {
        powerplay_clock c;
        c.sclk = SCLKS[k].sclk ? SCLKS[k].sclk : f.engine_clock;
        c.voltage_index = uint8_t(k);
        return c;
    };
    powerplay p;
    p.frev = 6;
    p.family = CHIP_KAVERI;
    p.igp = true;
    p.thermal_type = THERMAL_TYPE_KV_INTERNAL;
    p.fan = FAN_NONE;
    p.table_size = 66;
    p.platform_caps = CAP_HARDWARE_DC;
    powerplay_state uvd{UVD_CLASSES, DPM_CAPS_VIDEO, {level(2), level(3)}};
    uvd.vclk = 53300;
    uvd.dclk = 40000;
    p.states = {
        {DPM_CLASSIFICATION_UI_BATTERY, DPM_CAPS_SINGLE_DISPLAY, {level(0), level(1)}},
        {DPM_CLASSIFICATION_BOOT, 0, {level(4)}},
        {DPM_CLASSIFICATION_UI_PERFORMANCE, 0, {level(0), level(2), level(4)}},
        uvd,
        {DPM_CLASSIFICATION_THERMAL, 0, {level(0)}},
        {DPM_CLASSIFICATION_ACPI, 0, {level(0)}},
    };
    for (size_t k = 0; k < std::size(SCLKS); ++k)
        p.vddc_on_sclk.push_back({SCLKS[k].sclk ? SCLKS[k].sclk : f.engine_clock, SCLKS[k].vid});
    if (v.clocks_over_arrays) {
        // Nine engine clocks between the lowest and the boot clock.
        p.vddc_on_sclk.clear();
        for (uint32_t k = 0; k < 9; ++k)
            p.vddc_on_sclk.push_back({SCLKS[0].sclk + (f.engine_clock - SCLKS[0].sclk) * k / 8,
                                      uint16_t(VOLTAGE_850 - 7 * k)});
    }

    // VCE states name clock-info entries of the performance state (the
    // battery and boot states' three come first).
    constexpr uint8_t PERFORMANCE_FIRST_ENTRY = 3;
    powerplay_extended e;
    e.size = 22;
    e.vce = e.uvd = e.samu_table = e.acp_table = true;
    if (!v.empty_video_tables) {
        e.uvd_clocks = {{uvd.vclk, uvd.dclk}, {72000, 54000}};
        e.uvd_limits = {{VOLTAGE_1000, 0}, {VOLTAGE_1100, 1}};
        e.vce_clocks = {{30000, 30000}, {40000, 40000}, {60000, 60000}};
        e.vce_limits = {{VOLTAGE_900, 0}, {VOLTAGE_1000, 1}, {VOLTAGE_1100, 2}};
        e.samu = {{20000, VOLTAGE_900}, {30000, VOLTAGE_1000}, {40000, VOLTAGE_1100}};
        e.acp = {{20000, VOLTAGE_900}, {30000, VOLTAGE_1000}};
    }
    for (uint8_t i = 0; i < 6 && !v.empty_video_tables; ++i) {
        const uint8_t step = uint8_t(std::min(i / 2, 2));
        e.vce_states.push_back({step, uint8_t(PERFORMANCE_FIRST_ENTRY + step), 0});
    }
    p.extended = {e};
    return p;
}

}  // namespace sim::bios
