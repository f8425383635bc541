// Dynamic power management on the tahiti and hainan boards as a user boots
// them: the states printed (and on tahiti, whose display sets a mode, the
// switch) with the option, DPM by default without it; switches through the
// power-management core (battery, performance, UVD and back, forced levels)
// judged by what the SMC holds at the addresses its firmware's header gives,
// read with this test's own big-endian decoder, and by the level the SMC
// runs; displays coming and going; the fan set, read and handed to the SMC,
// which follows the temperature; the thermal state entered and left.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "asic/ni/ni_dpm.h"
#include "asic/si/powertune_regs.h"
#include "asic/si/regs.h"
#include "asic/si/si_dpm.h"
#include "asic/si/smc.h"
#include "device/vazodu.h"
#include "display/fbdev.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/helpers/drm_crtc_helper.h"
#include "framework/drm/helpers/drm_fb_helper.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_modeset_lock_all.h"
#include "host/firmware.h"
#include "host/lib/list.h"
#include "host/mutex.h"
#include "sim/gpu/evergreen/mc_sequencer.h"
#include "sim/gpu/si/power.h"
#include "sim/gpu/si/smc.h"
#include "sim/gpu/thermal.h"
#include "tests/boot/dpm_boot.h"
#include "tools/runner/session.h"

namespace {

using dpm_boot::be;
using dpm_boot::contains;
using crtcs = list_range<drm_crtc, &drm_crtc::head>;

// The SMC state table's layout as the SI firmware reads it.
constexpr uint32_t TABLE_BYTES = 3012, DRIVER_STATE = 640, LEVEL_BYTES = 148, LEVELS_AT = 4;
constexpr uint32_t L_MC_SET = 0, L_PCIE_GEN = 2, L_SCLK = 40, L_MCLK = 80, L_VDDC = 84, L_STATE_FLAGS = 102,
                   L_ARB_SET = 103, L_MAX_POWERED_CU = 112;
constexpr uint8_t DEEP_SLEEP = 0x40;
// The firmware header's words naming the state and MC register tables.
constexpr uint32_t HEADER_STATE_TABLE = 0x10010, HEADER_MC_TABLE = 0x10024;
// The MC register table: count, 16 address pairs, then 20 sets of 16 values.
constexpr uint32_t MC_TABLE_BYTES = 1348, MC_DATA = 4 + 4 * 16, MC_SET_BYTES = 4 * 16;
constexpr uint16_t MSG_NO_DISPLAY = 93, MSG_HAS_DISPLAY = 94;

TEST(TahitiBootSim, PrintsTheDpmStatesAndSwitches)
{
    dpm_boot::expect_sim_boot_lines("tahiti");
}

// hainan has no display engine: no mode is set, so the core never switches
// at boot; the states print with the option and DPM runs without failures.
TEST(HainanBootSim, PrintsTheDpmStates)
{
    dpm_boot::expect_sim_boot_lines("hainan", {"== power state 0 ==", "\t\tpower level 2    sclk:"});
}

class SiBoot : public testing::TestWithParam<const char*> {
public:
    void SetUp() override
    {
        s = std::make_unique<runner::session>(*sim::boards::find_board(GetParam()));
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        smc = s->gpu().find_part<sim::gpu::si_smc>();
        power = s->gpu().find_part<sim::gpu::si_power>();
        ASSERT_NE(smc, nullptr);
        ASSERT_NE(power, nullptr);
    }
    void no_failures()
    {
        dpm_boot::expect_no_failure_lines(s->board_text() + s->log_text());
        for (const sim::gpu::si_smc_fault& f : smc->faults())
            ADD_FAILURE() << "the SMC refused a write to its " << f.what << " at 0x" << std::hex << f.address;
    }
    std::vector<uint8_t> state_table() { return smc->sram(smc->sram_dword(HEADER_STATE_TABLE), TABLE_BYTES); }
    size_t messages(uint16_t id)
    {
        const std::vector<sim::gpu::si_smc_message> m = smc->messages();
        return size_t(std::count_if(m.begin(), m.end(), [&](const sim::gpu::si_smc_message& x) { return x.id == id; }));
    }
    // The driver state in SMC memory and the state the SMC runs against the
    // state in force, as pre-set adjusted it.
    void expect_smc_holds_current_state()
    {
        const vazodu_ps* current = rdev->pm.dpm.current_ps;
        ASSERT_NE(current, nullptr);
        const ni_ps* ps = &ni_get_pi(rdev)->current_ps;
        const uint32_t n = ps->performance_level_count;
        ASSERT_GE(n, 1u);
        ASSERT_LE(n, 5u);
        const std::vector<uint8_t> table = state_table();
        EXPECT_EQ(table[DRIVER_STATE + 1], n);
        const sim::gpu::si_smc_sw_state running = smc->running_state();
        ASSERT_TRUE(running.valid);
        EXPECT_EQ(running.table_offset, DRIVER_STATE);
        ASSERT_EQ(running.level_count, n);
        const si_power_info* si = si_get_pi(rdev);
        const bool mc_sets = si->ni.eg.dynamic_ac_timing;
        for (uint32_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            const rv7xx_pl& pl = ps->performance_levels[i];
            const size_t l = DRIVER_STATE + LEVELS_AT + LEVEL_BYTES * i;
            EXPECT_EQ(be(table, l + L_SCLK, 4), pl.sclk);
            EXPECT_EQ(be(table, l + L_MCLK, 4), pl.mclk);
            EXPECT_GE(be(table, l + L_VDDC, 2), pl.vddc);
            EXPECT_EQ(table[l + L_PCIE_GEN], pl.pcie_gen);
            EXPECT_EQ(table[l + L_ARB_SET], 3 + i);
            EXPECT_EQ(table[l + L_MC_SET], mc_sets ? 3 + i : 0);
            EXPECT_EQ(table[l + L_STATE_FLAGS] & DEEP_SLEEP, i == 0 ? DEEP_SLEEP : 0) << "deep sleep on level 0 only";
            // The units the SMC may keep powered: VERDE 0x683F's eight, no
            // limit (0) on every other chip; the one word it reads least
            // significant byte first.
            const uint32_t max_cus = table[l + L_MAX_POWERED_CU] | table[l + L_MAX_POWERED_CU + 1] << 8
                                     | table[l + L_MAX_POWERED_CU + 2] << 16 | uint32_t(table[l + L_MAX_POWERED_CU + 3]) << 24;
            EXPECT_EQ(max_cus, GetParam() == std::string("verde") ? 8u : 0u);
            EXPECT_EQ(running.levels[i].sclk, pl.sclk);
            EXPECT_EQ(running.levels[i].mclk, pl.mclk);
        }
        if (!mc_sets)
            return;
        // The MC register table's driver sets: the band of each level's
        // memory clock from the BIOS's register table.
        const si_mc_timing_table& t = si->mc_timing_table;
        const std::vector<uint8_t> mc = smc->sram(smc->sram_dword(HEADER_MC_TABLE), MC_TABLE_BYTES);
        for (uint32_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            dpm_boot::expect_mc_set_of_level(mc, t, ps->performance_levels[i].mclk, MC_DATA, MC_SET_BYTES, 3 + i);
        }
    }
    bool current_has_class(uint32_t bits) { return (rdev->pm.dpm.current_ps->class_ & bits) != 0; }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
    sim::gpu::si_smc* smc = nullptr;
    sim::gpu::si_power* power = nullptr;
};

// Without the option DPM runs: the SMC executes, the power block has DPM on.
TEST_P(SiBoot, DpmRunsByDefault)
{
    EXPECT_EQ(rdev->pm.pm_method, VAZODU_PM_METHOD_DPM);
    ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
    EXPECT_TRUE(smc->executing());
    EXPECT_FALSE(smc->halted());
    EXPECT_TRUE(power->dpm_on());
    // Enable again while the SMC runs is refused before it touches anything.
    EXPECT_EQ(rdev->asic->dpm.enable(rdev), -22);
    EXPECT_TRUE(smc->executing());
    no_failures();
}

// The chips' CAC weights are not at hand: the start-up says once that CAC,
// containment and DTE stay off, and the SMC's CAC manager registers are left
// as the chip powered on, no enable message sent; SQ ramping runs.
TEST_P(SiBoot, PowerTuneWithoutWeightsStaysOff)
{
    ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
    const std::string log = s->log_text();
    const std::string line = "vazodu: no CAC weights for this chip: CAC, power containment and DTE stay off\n";
    const size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "once";
    const si_power_info* pi = si_get_pi(rdev);
    EXPECT_FALSE(pi->ni.enable_cac || pi->ni.enable_power_containment || pi->enable_dte);
    EXPECT_TRUE(pi->ni.enable_sq_ramping);
    // The block also holds the UVD clock-gating words, which are not CAC's.
    std::vector<uint32_t> cac =
        s->gpu().regs().held(sim::gpu::space::smc, si::SMC_CAC_REGISTERS, si::SMC_CAC_REGISTERS_END);
    std::erase_if(cac, [](uint32_t r) { return r == si::SMC_CG_IND_UVD_0 || r == si::SMC_CG_IND_UVD_1; });
    EXPECT_EQ(cac, std::vector<uint32_t>{});
    for (uint16_t msg : {SI_SMC_MSG_ENABLE_CAC, SI_SMC_MSG_ENABLE_POWER_CONTAINMENT, SI_SMC_MSG_ENABLE_DTE})
        EXPECT_EQ(messages(msg), 0u) << msg;
    no_failures();
}

// After enable, the tables the SMC was given, read from its SRAM at the
// addresses its firmware's header names: the initial state is the boot
// state's level over the clock registers as the BIOS left them, the ACPI
// state runs no clocks, the ULV state is the initial one; the fan table is
// the BIOS's fan data against duty100; the arbiter table names F1; the soft
// registers hold the enable's constants.
TEST_P(SiBoot, TablesAfterEnable)
{
    ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
    const si_power_info* si = si_get_pi(rdev);
    const std::vector<uint8_t> table = state_table();
    constexpr uint32_t INITIAL = 184, ACPI = 336, ULV = 488;
    const ni_ps* boot = ni_get_ps(rdev->pm.dpm.boot_ps);
    const rv7xx_pl& pl = boot->performance_levels[0];
    const size_t l = INITIAL + LEVELS_AT;
    EXPECT_EQ(table[INITIAL + 1], 1u);
    EXPECT_EQ(table[INITIAL] & 1, 1) << "DC-compatible";
    EXPECT_EQ(be(table, l + L_SCLK, 4), pl.sclk);
    EXPECT_EQ(be(table, l + L_MCLK, 4), pl.mclk);
    EXPECT_EQ(be(table, l + 16, 4), si->clock_registers.cg_spll_func_cntl);
    EXPECT_EQ(be(table, l + 44, 4), si->clock_registers.mpll_func_cntl);
    EXPECT_EQ(table[l + L_PCIE_GEN], si->boot_pcie_gen);
    EXPECT_EQ(be(table, l + 8, 4), 0x0000FFFFu) << "activity thresholds";
    EXPECT_EQ(be(table, l + 104, 4), 0x3FFF3FFFu);
    EXPECT_EQ(be(table, l + 108, 4), 0x7BFF3FFFu);
    const size_t a = ACPI + LEVELS_AT;
    EXPECT_EQ(table[ACPI] & 1, 0) << "the ACPI state is not DC-compatible";
    EXPECT_EQ(be(table, a + L_SCLK, 4), 0u);
    EXPECT_EQ(be(table, a + L_MCLK, 4), 0u);
    EXPECT_EQ(be(table, a + 20, 4) & 0x1FF, 4u) << "0x604 bits 8:0";
    EXPECT_TRUE(std::equal(table.begin() + INITIAL, table.begin() + ACPI, table.begin() + ULV)) << "ULV = initial";

    // The fan table, when the SMC holds the fan.
    if (power->fan_under_smc()) {
        const vazodu_dpm_fan& fan = rdev->pm.dpm.fan;
        const std::vector<uint8_t> f = smc->sram(smc->sram_dword(0x10014), 36);
        EXPECT_EQ(be(f, 2, 2), (fan.t_min + 50u) / 100);
        EXPECT_EQ(be(f, 4, 2), (fan.t_med + 50u) / 100);
        EXPECT_EQ(be(f, 6, 2), (fan.t_max + 50u) / 100);
        EXPECT_EQ(be(f, 32, 2), s->gpu().get(reg32{0x758}) & 0xFF) << "duty100";
        EXPECT_EQ(be(f, 14, 2), 1u);
        EXPECT_EQ(be(f, 20, 2), 5u);
    }
    // The SPLL table: entry i is engine clock 512 x i as post and feedback
    // dividers over the one reference divider, so feedback over post grows
    // with i; the spread-spectrum words follow.
    const std::vector<uint8_t> spll = smc->sram(smc->sram_dword(0x10038), 2048);
    auto fb_over_post = [&](uint32_t i) {
        const uint32_t word = be(spll, 4 * i, 4);
        const uint32_t post = word >> 25, fb = word >> 12 & 0x1FFF;
        return post ? double(fb) / post : 0.0;
    };
    const double per_step = fb_over_post(128) / 128;
    ASSERT_GT(per_step, 0.0);
    for (uint32_t i = 32; i < 256; ++i)
        EXPECT_NEAR(fb_over_post(i) / i, per_step, per_step * 0.02) << "SPLL entry " << i;
    // The arbiter table's current set is F1; the soft registers.
    EXPECT_EQ(smc->sram(smc->sram_dword(0x10030), 1)[0], 0x0Bu);
    const uint32_t soft = smc->sram_dword(0x1000C);
    EXPECT_EQ(smc->sram_dword(soft + 0x60), 1u);
    EXPECT_EQ(smc->sram_dword(soft + 0x98), 0xAAu);
    // The TDP words: the limit, then the near-TDP limit below it.
    const uint32_t tdp = be(table, 164, 4), near_tdp = be(table, 168, 4);
    if (si->ni.enable_power_containment) {
        EXPECT_GT(tdp, 0u);
        EXPECT_LE(near_tdp, tdp);
    }
    no_failures();
}

TEST_P(SiBoot, DpmSwitchesAndForcedLevels)
{
    ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
    dpm_boot::run_switch_steps(rdev, [&] { return s->log_text(); }, [&](uint32_t) { expect_smc_holds_current_state(); });

    const ni_ps* ps = &ni_get_pi(rdev)->current_ps;
    const uint32_t top = ps->performance_level_count - 1;
    ASSERT_GE(top, 1u);
    dpm_boot::expect_forced_levels(rdev, smc, top, [&](uint32_t i) { return ps->performance_levels[i].sclk; });
    // An unknown level is refused and the recorded one stays.
    const auto before = rdev->pm.dpm.forced_level;
    EXPECT_EQ(rdev->asic->dpm.force_performance_level(rdev, 7), -22);
    EXPECT_EQ(rdev->pm.dpm.forced_level, before);
    no_failures();
}

// The fan: the SMC follows its fan table against the temperature; a static
// speed set through the slots takes the fan back and reads back; automatic
// hands it to the SMC again.
TEST_P(SiBoot, FanFollowsTheSmcOrTheSpeedSet)
{
    ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
    ASSERT_TRUE(rdev->pm.dpm.fan.ucode_fan_control) << "the board's BIOS hands the fan to the SMC";
    ASSERT_TRUE(power->fan_under_smc());
    uint32_t cool = 0, hot = 0;
    sim::gpu::set_temperature(s->gpu(), 40);
    ASSERT_EQ(rdev->asic->dpm.get_fan_speed_percent(rdev, &cool), 0);
    sim::gpu::set_temperature(s->gpu(), 85);
    ASSERT_EQ(rdev->asic->dpm.get_fan_speed_percent(rdev, &hot), 0);
    EXPECT_LT(cool, hot) << "the fan table runs the fan faster when hot";
    sim::gpu::set_temperature(s->gpu(), 50);

    EXPECT_EQ(rdev->asic->dpm.set_fan_speed_percent(rdev, 60), -22) << "the SMC holds the fan";
    rdev->asic->dpm.fan_ctrl_set_mode(rdev, 1);
    EXPECT_FALSE(power->fan_under_smc());
    EXPECT_EQ(rdev->asic->dpm.fan_ctrl_get_mode(rdev), 1u);
    for (const uint32_t percent : {60u, 25u}) {
        SCOPED_TRACE(percent);
        ASSERT_EQ(rdev->asic->dpm.set_fan_speed_percent(rdev, percent), 0);
        uint32_t read = 0;
        ASSERT_EQ(rdev->asic->dpm.get_fan_speed_percent(rdev, &read), 0);
        EXPECT_NEAR(read, percent, 1u);
    }
    rdev->asic->dpm.fan_ctrl_set_mode(rdev, 0);
    EXPECT_TRUE(power->fan_under_smc());
    EXPECT_EQ(rdev->asic->dpm.fan_ctrl_get_mode(rdev), 0u);
    no_failures();
}

// Thermal: the comparator raises the interrupt the enable unmasked; the core
// switches to its thermal choice (the board has no thermal state, so the
// ACPI state) and back when the chip cools.
TEST_P(SiBoot, ThermalStateEnteredAndLeft)
{
    ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
    EXPECT_EQ(s->gpu().get(reg32{0x708}) & 0x03FFFF00, 90u << 16 | 120u << 8) << "120 and 90 degrees, unmasked";
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    sim::gpu::set_temperature(s->gpu(), 125);
    ASSERT_TRUE(s->m().wait_for([&] { return dpm.thermal_active && current_has_class(DPM_CLASSIFICATION_ACPI); },
                                1'000'000'000ull))
        << s->log_text();
    expect_smc_holds_current_state();
    sim::gpu::set_temperature(s->gpu(), 60);
    ASSERT_TRUE(s->m().wait_for([&] { return !dpm.thermal_active && !current_has_class(DPM_CLASSIFICATION_ACPI); },
                                1'000'000'000ull))
        << s->log_text();
    expect_smc_holds_current_state();
    no_failures();
}

INSTANTIATE_TEST_SUITE_P(Boards, SiBoot, testing::Values("tahiti", "pitcairn", "verde", "oland", "hainan"));

// The displays tell the SMC whether one is active, and the display gap
// follows: tahiti with its monitor says so at boot, and with every output
// unplugged says none is. At run time the monitor leaving (unplugged and its
// output turned off) and coming back (plugged and turned on) is told too.
TEST(TahitiBoot, DisplayNotificationFollowsTheMonitors)
{
    const sim::boards::board& b = *sim::boards::find_board("tahiti");
    auto last_display_message = [](const sim::gpu::si_smc& smc) -> uint16_t {
        const std::vector<sim::gpu::si_smc_message> m = smc.messages();
        const auto last = std::find_if(m.rbegin(), m.rend(), [](const sim::gpu::si_smc_message& x) {
            return x.id == MSG_NO_DISPLAY || x.id == MSG_HAS_DISPLAY;
        });
        return last == m.rend() ? 0 : last->id;
    };
    constexpr uint32_t GAP_NONE = 0xF, GAP_ONE = 0xC, GAP_MULTIPLE = 0;
    auto gap = [](runner::session& s) { return s.gpu().get(reg32{0x828}) & 0xF; };
    for (const bool monitors : {true, false}) {
        SCOPED_TRACE(monitors ? "monitor plugged" : "all unplugged");
        runner::session s(b);
        if (!monitors)
            for (const sim::boards::board_output& o : b.outputs)
                s.gpu().unplug_monitor(o.name);
        ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
        vazodu_device* rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        ASSERT_TRUE(rdev->dpm_enabled) << s.log_text();
        const auto* smc = s.gpu().find_part<sim::gpu::si_smc>();
        EXPECT_EQ(last_display_message(*smc), monitors ? MSG_HAS_DISPLAY : MSG_NO_DISPLAY);
        EXPECT_EQ(gap(s) == GAP_NONE, !monitors);
        if (!monitors) {
            dpm_boot::expect_no_failure_lines(s.board_text() + s.log_text());
            continue;
        }
        // The monitors leave: unplugged, their CRTCs switched off as the
        // user does once nothing is there; they come back: plugged, and the
        // desktop set again.
        for (const bool back : {false, true}) {
            SCOPED_TRACE(back ? "monitors back" : "monitors gone");
            for (const sim::boards::board_output& o : b.outputs) {
                if (o.monitor.kind == sim::boards::monitor_kind::none)
                    continue;
                if (back)
                    ASSERT_TRUE(s.gpu().plug_monitor(o.name, sim::boards::monitor_edid(o.monitor)));
                else
                    ASSERT_TRUE(s.gpu().unplug_monitor(o.name));
            }
            drm_device* dev = rdev->ddev;
            if (back) {
                ASSERT_EQ(drm_fb_helper_restore_mode(&rdev->mode_info.rfbdev->helper), 0);
            } else {
                drm_modeset_lock_all(dev);
                for (drm_crtc* crtc : crtcs(&dev->mode_config.crtc_list)) {
                    if (!crtc->enabled)
                        continue;
                    drm_mode_set off{};
                    off.crtc = crtc;
                    EXPECT_EQ(drm_crtc_helper_set_config(&off), 0);
                }
                drm_modeset_unlock_all(dev);
            }
            uint32_t lit = 0;
            for (drm_crtc* crtc : crtcs(&dev->mode_config.crtc_list))
                lit += crtc->enabled;
            EXPECT_EQ(lit != 0, back);
            EXPECT_EQ(last_display_message(*smc), back ? MSG_HAS_DISPLAY : MSG_NO_DISPLAY);
            EXPECT_EQ(gap(s), lit == 0 ? GAP_NONE : lit == 1 ? GAP_ONE : GAP_MULTIPLE) << lit << " displays";
        }
        dpm_boot::expect_no_failure_lines(s.board_text() + s.log_text());
    }
}

}  // namespace

namespace {

// tahiti over malformed BIOS tables: the board boots to "DISPLAY" every
// time, with DPM off or with the bad part left unused, and every state the
// core keeps has its levels; the model records no fault.
TEST(TahitiPowerTables, MalformedTablesLeaveABootingBoard)
{
    using sim::bios::powerplay_fault;
    const sim::boards::board& b = *sim::boards::find_board("tahiti");
    enum outcome { dpm_off, dpm_on, either };
    struct table_case {
        const char* what;
        sim::bios::bios_options options;
        outcome dpm;
    };
    auto power = [](powerplay_fault f) {
        sim::bios::bios_options o;
        o.power = f;
        return o;
    };
    sim::bios::bios_options ss0, equal_fan, big_vddc, mc17, mc16, mc15, unknown_leakage;
    ss0.ss_rate_zero = true;
    equal_fan.equal_fan_temperatures = true;
    big_vddc.vddc_levels = 40;
    mc17.mc_registers = 17;
    mc16.mc_registers = 16;
    mc15.mc_registers = 15;
    unknown_leakage.leakage_ids_unknown = true;
    const table_case cases[] = {
        {"truncated", power(powerplay_fault::truncated), dpm_off},
        {"clock index past the array", power(powerplay_fault::clock_index_past_array), dpm_off},
        {"arrays outside the table", power(powerplay_fault::arrays_outside_table), dpm_off},
        {"state count overstated", power(powerplay_fault::state_count_overstated), dpm_off},
        {"no boot state", power(powerplay_fault::no_boot_state), dpm_off},
        {"zero clocks", power(powerplay_fault::zero_clocks), either},
        {"a state without levels", power(powerplay_fault::state_without_levels), either},
        {"short clock entries", power(powerplay_fault::clock_entry_short), dpm_off},
        {"sub-table outside", power(powerplay_fault::sub_table_outside), either},
        {"spread spectrum at rate 0", ss0, dpm_on},
        {"equal fan temperatures", equal_fan, dpm_on},
        {"40 VDDC levels", big_vddc, either},
        {"MC table of 15 registers", mc15, dpm_on},
        {"MC table of 16 registers", mc16, dpm_on},
        {"MC table of 17 registers", mc17, dpm_on},
        {"leakage ids unknown", unknown_leakage, either},
    };
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.what);
        runner::session s(b);
        vazodu_device* rdev = dpm_boot::boot_over_rom(s, sim::bios::board_atom_rom(b, c.options).build());
        ASSERT_NE(rdev, nullptr);
        const std::string log = s.log_text();
        if (c.dpm != either)
            EXPECT_EQ(rdev->dpm_enabled, c.dpm == dpm_on) << log;
        for (const sim::gpu::si_smc_fault& f : s.gpu().find_part<sim::gpu::si_smc>()->faults())
            ADD_FAILURE() << "the SMC refused a write to its " << f.what << " at 0x" << std::hex << f.address;
        if (!rdev->dpm_enabled)
            continue;
        const vazodu_dpm_info& dpm = rdev->pm.dpm;
        ASSERT_NE(dpm.boot_ps, nullptr);
        for (int i = 0; i < dpm.num_ps; ++i) {
            const ni_ps* ps = ni_get_ps(&dpm.ps[i]);
            EXPECT_GE(ps->performance_level_count, 1u) << i;
            EXPECT_LE(ps->performance_level_count, 5u) << i;
        }
        if (c.options.equal_fan_temperatures)
            EXPECT_FALSE(s.gpu().find_part<sim::gpu::si_power>()->fan_under_smc()) << "the fan stays with the driver";
    }
}

// An enable step that fails (a message the SMC refuses, a BIOS voltage
// object too large to read) ends the enable with that step's line; DPM
// stays off, no SMC is left running, and the board boots.
TEST(TahitiBoot, FailingEnableStepPrintsItsLine)
{
    const sim::boards::board& b = *sim::boards::find_board("tahiti");
    struct refused {
        uint16_t message;        // the SMC refuses it, or 0
        uint32_t vddc_levels;    // the BIOS's VDDC object has this many levels, or 0
        const char* line;
    };
    const refused cases[] = {
        {MSG_NO_DISPLAY, 0, "DRM Error si_notify_smc_display_change failed\n"},
        {0, 40, "DRM Error si_construct_voltage_tables failed\n"},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(c.line);
        runner::session s(b);
        if (c.message)
            s.gpu().find_part<sim::gpu::si_smc>()->refuse(c.message);
        if (c.vddc_levels) {
            sim::bios::bios_options o;
            o.vddc_levels = c.vddc_levels;
            dpm_boot::install_rom(s, sim::bios::board_atom_rom(b, o).build());
        }
        ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
        const std::string log = s.log_text();
        EXPECT_TRUE(s.display_registered()) << log;
        vazodu_device* rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        EXPECT_FALSE(rdev->dpm_enabled);
        EXPECT_FALSE(s.gpu().find_part<sim::gpu::si_smc>()->executing()) << "no SMC left running";
        EXPECT_TRUE(contains(log, c.line)) << log;
        EXPECT_TRUE(contains(log, "dpm initialization failed")) << log;
    }
}

// Each enable step that can fail ends the enable with its own line, starts
// no SMC and turns no DPM on; the enable afterwards, with the cause gone,
// runs. The table steps are made to fail by an SMC image whose header puts
// that table where it does not fit below the SRAM's end; the others by the
// image, the SRAM limit or the record they read. Not here: the arbiter
// F0-to-F1 copy cannot fail; the arbiter index lies where the state table's
// arbiter sets were already written, and the second TDP step reads what the
// first has already refused; a CAC table that does not fit turns CAC off
// rather than failing; the voltage tables and the display notification have
// the boot test above.
TEST(TahitiBoot, EachEnableStepFailsWithItsLine)
{
    runner::session s(*sim::boards::find_board("tahiti"));
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    ASSERT_TRUE(rdev->dpm_enabled) << s.log_text();
    ASSERT_FALSE(rdev->new_fw) << "the SRAM image starts the file";
    auto* smc = s.gpu().find_part<sim::gpu::si_smc>();
    auto* power = s.gpu().find_part<sim::gpu::si_power>();
    si_power_info* si = si_get_pi(rdev);
    const firmware_blob* image = rdev->smc_fw;
    ASSERT_NE(image, nullptr);
    const std::vector<uint8_t> bytes(image->data, image->data + image->size);
    {
        mutex_guard lock(rdev->pm.mutex);
        rdev->asic->dpm.disable(rdev);
    }
    ASSERT_FALSE(smc->executing());

    // Header words (SRAM address 0x10000 + offset) and a place no table fits.
    constexpr uint32_t STATE = 0x10, MC = 0x24, SPLL = 0x38, DTE = 0x40;
    constexpr uint32_t PAST_THE_END = 0x1FFF0;
    std::vector<uint8_t> patched;
    firmware_blob blob{};
    auto header_points_past_the_end = [&](uint32_t word, uint32_t at) {
        patched = bytes;
        for (uint32_t i = 0; i < 4; ++i)
            patched[word + i] = uint8_t(at >> (24 - 8 * i));
        blob = {uint32_t(patched.size()), patched.data()};
        rdev->smc_fw = &blob;
    };
    const uint32_t limit = si->smc_sram_limit;
    const uint64_t near_tdp = rdev->pm.dpm.near_tdp_limit_adjusted;
    const si_cac_config_reg* cac_override = si->cac_override;
    const bool containment = si->ni.enable_power_containment, cac = si->ni.enable_cac, dte = si->enable_dte;
    struct step {
        const char* name;
        bool runs;
        std::function<void()> arrange;
    };
    const step steps[] = {
        {"si_upload_firmware", true,
         [&] {
             blob = {16, bytes.data()};
             rdev->smc_fw = &blob;
         }},
        {"si_process_firmware_header", true, [&] { si->smc_sram_limit = 0x10040; }},
        {"si_init_smc_table", true, [&] { header_points_past_the_end(STATE, PAST_THE_END); }},
        {"si_init_smc_spll_table", true, [&] { header_points_past_the_end(SPLL, PAST_THE_END); }},
        {"si_populate_mc_reg_table", si->ni.eg.dynamic_ac_timing,
         [&] { header_points_past_the_end(MC, PAST_THE_END); }},
        // The board runs without these three features (no CAC weights):
        // each is turned on for its own failure.
        {"si_initialize_hardware_cac_manager", si->ni.cac_configuration_required,
         [&] {
             si->ni.enable_cac = true;
             si->cac_override = nullptr;
         }},
        {"si_initialize_smc_dte_tables", true,
         [&] {
             si->enable_dte = true;
             header_points_past_the_end(DTE, PAST_THE_END);
         }},
        {"si_populate_smc_tdp_limits", true,
         [&] {
             si->ni.enable_power_containment = true;
             rdev->pm.dpm.near_tdp_limit_adjusted = 0;
         }},
    };
    for (const step& st : steps) {
        SCOPED_TRACE(st.name);
        EXPECT_TRUE(st.runs) << "the step runs on this board";
        if (!st.runs)
            continue;
        st.arrange();
        const std::string line = std::string("DRM Error ") + st.name + " failed\n";
        const size_t before = s.log_text().size();
        int r = 0;
        {
            mutex_guard lock(rdev->pm.mutex);
            rdev->asic->dpm.setup_asic(rdev);
            r = rdev->asic->dpm.enable(rdev);
        }
        EXPECT_EQ(r, -22);
        const std::string printed = s.log_text().substr(before);
        EXPECT_TRUE(contains(printed, line)) << printed;
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << "that line only: " << printed;
        EXPECT_FALSE(smc->executing());
        EXPECT_FALSE(power->dpm_on());
        rdev->smc_fw = image;
        si->smc_sram_limit = limit;
        rdev->pm.dpm.near_tdp_limit_adjusted = near_tdp;
        si->cac_override = cac_override;
        si->ni.enable_power_containment = containment;
        si->ni.enable_cac = cac;
        si->enable_dte = dte;
    }
    // With every cause gone the enable runs.
    {
        mutex_guard lock(rdev->pm.mutex);
        rdev->asic->dpm.setup_asic(rdev);
        ASSERT_EQ(rdev->asic->dpm.enable(rdev), 0) << s.log_text();
    }
    EXPECT_TRUE(smc->executing());
    EXPECT_TRUE(power->dpm_on());
    for (const sim::gpu::si_smc_fault& f : smc->faults())
        ADD_FAILURE() << "the SMC refused a write to its " << f.what << " at 0x" << std::hex << f.address;
}

// A switch goes in its order: the levels restricted (65, then 130), the SMC
// halted (16), the new state and MC sets uploaded while it stands still,
// resumed (128, 17), then told to run the new state (32).
TEST(TahitiBoot, SwitchSendsItsMessagesInOrder)
{
    runner::session s(*sim::boards::find_board("tahiti"));
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    ASSERT_TRUE(rdev->dpm_enabled) << s.log_text();
    auto* smc = s.gpu().find_part<sim::gpu::si_smc>();
    const size_t before = smc->messages().size();
    dpm_boot::switch_to_ui_class(rdev, DPM_CLASSIFICATION_UI_BATTERY, s.log_text());
    const std::vector<sim::gpu::si_smc_message> all = smc->messages();
    std::vector<uint16_t> ids;
    for (size_t i = before; i < all.size(); ++i)
        ids.push_back(all[i].id);
    const std::vector<uint16_t> order = {65, 130, 16, 128, 17, 32};
    size_t at = 0;
    for (uint16_t id : ids)
        if (at < order.size() && id == order[at])
            ++at;
    EXPECT_EQ(at, order.size()) << "messages after the switch began: " << testing::PrintToString(ids);
    EXPECT_TRUE(smc->faults().empty()) << "nothing written while the SMC ran";
    EXPECT_FALSE(smc->halted());
}

}  // namespace
