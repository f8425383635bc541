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
#include <string>
#include <vector>

#include "asic/evergreen/ni_dpm.h"
#include "asic/si/si_dpm.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "sim/gpu/evergreen/mc_sequencer.h"
#include "sim/gpu/si/power.h"
#include "sim/gpu/si/smc.h"
#include "sim/gpu/thermal.h"
#include "tests/boot/dpm_boot.h"
#include "tools/runner/session.h"

namespace {

using dpm_boot::be;
using dpm_boot::contains;

// The SMC state table's layout as the SI firmware reads it.
constexpr uint32_t TABLE_BYTES = 3012, DRIVER_STATE = 640, LEVEL_BYTES = 148, LEVELS_AT = 4;
constexpr uint32_t L_MC_SET = 0, L_PCIE_GEN = 2, L_SCLK = 40, L_MCLK = 80, L_VDDC = 84, L_STATE_FLAGS = 102,
                   L_ARB_SET = 103;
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
    for (const bool option : {true, false}) {
        SCOPED_TRACE(option ? "vazodu_dpm=1" : "no option");
        int status = -1;
        const std::string out = dpm_boot::run_sim("hainan", option ? "--option vazodu_dpm=1" : "", &status);
        if (status == -1 && out.empty())
            GTEST_SKIP() << "velmor-sim is not built";
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(contains(out, "DISPLAY registered")) << out;
        EXPECT_EQ(contains(out, "== power state 0 =="), option) << out;
        EXPECT_EQ(contains(out, "\t\tpower level 2    sclk:"), option) << out;
        dpm_boot::expect_no_failure_lines(out);
    }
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

INSTANTIATE_TEST_SUITE_P(Boards, SiBoot, testing::Values("tahiti", "hainan"));

// The displays tell the SMC whether one is active: tahiti with its monitor
// says so at boot; with every output unplugged it says none is.
TEST(TahitiBoot, DisplayNotificationFollowsTheMonitors)
{
    const sim::boards::board& b = *sim::boards::find_board("tahiti");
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
        const std::vector<sim::gpu::si_smc_message> m = smc->messages();
        const auto last_display = std::find_if(m.rbegin(), m.rend(), [](const sim::gpu::si_smc_message& x) {
            return x.id == MSG_NO_DISPLAY || x.id == MSG_HAS_DISPLAY;
        });
        ASSERT_NE(last_display, m.rend());
        EXPECT_EQ(last_display->id, monitors ? MSG_HAS_DISPLAY : MSG_NO_DISPLAY);
        dpm_boot::expect_no_failure_lines(s.board_text() + s.log_text());
    }
}

}  // namespace
