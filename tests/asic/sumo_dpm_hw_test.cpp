// SUMO's engine-clock DPM on the sumo board's GPU model: enable and disable,
// switches between states of different level counts, forced levels and the
// boost level, judged by the level registers the model holds and the level
// it runs.
#include <gtest/gtest.h>

#include "asic/evergreen/sumo_dpm.h"
#include "display/atom/clock_control.h"
#include "host/lib/errno.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/knobs.h"
#include "tests/asic/evergreen_session.h"

namespace {

using evergreen_test::booted_evergreen;

constexpr reg32 LEVELS_0_3{0x684}, LEVELS_4_7{0x688}, FTV{0x690}, CTRL_3{0x6E0}, CTRL_4{0x71C};
constexpr reg32 PROFILE_INDEX{0x66C}, VOLTAGE_CNTL{0x788}, CG_VOLTAGE_CNTL{0x770}, BSP_0{0x750};
constexpr uint32_t DPM_ON = 1u << 18;

class SumoDpmHardware : public booted_evergreen {
protected:
    // The board boots with DPM off: each test drives the hardware itself
    // from a record of its own.
    void SetUp() override
    {
        saved_option = vazodu_dpm;
        // Set on the fresh machine: the session starts the driver's options over.
        boot("sumo", [](sim::gpu::device&) { vazodu_dpm = 0; });
        ASSERT_FALSE(HasFatalFailure());
        saved = rdev->pm.dpm.priv;
        pi.enable_sclk_ds = true;
        pi.enable_dpm = true;
        pi.enable_auto_thermal_throttling = true;
        pi.thermal_auto_throttling = 90;
        pi.boot_pl = {20000, 1, 0, 0, 1, 0};
        pi.acpi_pl = pi.boot_pl;
        rdev->pm.dpm.priv = &pi;
    }
    void TearDown() override
    {
        vazodu_dpm = saved_option;
        if (rdev)
            rdev->pm.dpm.priv = saved;
        booted_evergreen::TearDown();
    }
    int saved_option = -1;
    uint32_t level_byte(uint32_t i) { return (gpu().get(i < 4 ? LEVELS_0_3 : LEVELS_4_7) >> ((i % 4) * 8)) & 0xFF; }
    bool enabled(uint32_t i) { return level_byte(i) & 0x80; }
    uint32_t running() { return (gpu().get(PROFILE_INDEX) >> 15) & 7; }
    uint32_t post_divider(uint32_t sclk)
    {
        atom_clock_dividers d{};
        EXPECT_EQ(vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, sclk, false, &d), 0);
        return d.post_div & 0x7F;
    }
    // Switch to a state of these clocks and voltage indices.
    void switch_to(std::initializer_list<uint32_t> sclks, uint32_t flags = 0)
    {
        pi.requested_ps = {};
        uint32_t i = 0;
        for (const uint32_t s : sclks) {
            pi.requested_ps.levels[i] = {s, i & 3, 0, 0, 1, 0};
            sumo_apply_sleep_dividers(rdev, &pi.requested_ps.levels[i], 0);
            ++i;
        }
        pi.requested_ps.num_levels = i;
        pi.requested_ps.flags = flags;
        pi.requested_rps = pi.current_rps;
        pi.requested_rps.ps_priv = &pi.requested_ps;
        ASSERT_EQ(sumo_dpm_set_power_state(rdev), 0);
        sumo_dpm_post_set_power_state(rdev);
    }

    sumo_power_info pi{};
    void* saved = nullptr;
};

// Enable runs the boot level alone with the trends, timers and voltage
// scaling set; a second enable is refused; disable stops DPM and voltage
// scaling, and a second disable changes nothing.
TEST_F(SumoDpmHardware, EnableAndDisable)
{
    ASSERT_FALSE(sumo_dpm_enabled(rdev));
    ASSERT_EQ(sumo_dpm_enable(rdev), 0);
    EXPECT_TRUE(gpu().get(CTRL_3) & DPM_ON);
    EXPECT_EQ(gpu().get(CTRL_3) >> 8 & 0x1FF, 90u + 49) << "thermal threshold";
    EXPECT_EQ(gpu().get(FTV), 0x00030033u);
    EXPECT_EQ(level_byte(0) & 0x7F, post_divider(20000)) << "the boot level's post divider";
    for (uint32_t i = 1; i < 8; i++)
        EXPECT_FALSE(enabled(i)) << i;
    EXPECT_EQ(gpu().get(VOLTAGE_CNTL) & 0x10003u, 0x10001u) << "scaling on, boot voltage index 1";
    EXPECT_EQ(gpu().get(reg32{0x694}), 72u | 72u << 10);
    EXPECT_EQ(gpu().get(reg32{0x6CC}), 68u | 68u << 10);
    EXPECT_EQ(gpu().get(reg32{0x728}), 0xFFFFu);
    EXPECT_EQ(running(), 0u);
    EXPECT_EQ(sumo_dpm_get_current_sclk(rdev), 20000u);
    EXPECT_EQ(sumo_dpm_enable(rdev), -EINVAL) << "already on";

    sumo_dpm_disable(rdev);
    EXPECT_FALSE(gpu().get(CTRL_3) & DPM_ON);
    EXPECT_EQ(gpu().get(FTV), 0u);
    EXPECT_TRUE(gpu().get(CG_VOLTAGE_CNTL) & 0x8);
    EXPECT_FALSE(gpu().get(VOLTAGE_CNTL) & 0x10000);
    gpu().set(FTV, 0x1234);
    sumo_dpm_disable(rdev);
    EXPECT_EQ(gpu().get(FTV), 0x1234u) << "off already: nothing";
}

// Four levels, then two: the levels past the new count are disabled, the
// mask names the top level, the top level's interval word is the last, and
// the model runs the level the load asks for.
TEST_F(SumoDpmHardware, SwitchesBetweenLevelCounts)
{
    ASSERT_EQ(sumo_dpm_enable(rdev), 0);
    switch_to({20000, 30000, 40000, 60000});
    for (uint32_t i = 0; i < 4; i++) {
        EXPECT_TRUE(enabled(i)) << i;
        EXPECT_EQ(level_byte(i) & 0x7F, post_divider(20000 + 10000 * i + (i == 3 ? 10000 : 0))) << i;
        EXPECT_EQ(gpu().get(VOLTAGE_CNTL) >> (2 * i) & 3, i & 3) << i;
    }
    EXPECT_FALSE(enabled(4));
    EXPECT_EQ(gpu().get(CTRL_4) & 0xFF, 0x08u);
    EXPECT_EQ(pi.asi, 6553500u / 60000);
    EXPECT_EQ(gpu().get(BSP_0), pi.dsp);
    EXPECT_EQ(gpu().get(reg32{0x75C}), pi.psp) << "the top level's interval";
    const uint32_t m = pi.pasi * 60000 / 100;
    EXPECT_EQ(gpu().get(reg32{0x738}), (m * 20 / 100) << 16 | m * 70 / 100) << "level 3's thresholds";
    EXPECT_FALSE(gpu().get(CTRL_3) & 0x8) << "out of forced mode";
    EXPECT_EQ(running(), 0u);
    sim::gpu::set_sumo_sclk_load(gpu(), true);
    EXPECT_EQ(running(), 3u);
    EXPECT_EQ(sumo_dpm_get_current_sclk(rdev), 60000u);

    switch_to({25000, 50000});
    EXPECT_TRUE(enabled(0));
    EXPECT_TRUE(enabled(1));
    EXPECT_FALSE(enabled(2)) << "levels 2 and 3 disabled";
    EXPECT_FALSE(enabled(3));
    EXPECT_EQ(gpu().get(CTRL_4) & 0xFF, 0x02u);
    EXPECT_EQ(running(), 1u);
    EXPECT_EQ(sumo_dpm_get_current_sclk(rdev), 50000u);

    switch_to({30000}, SUMO_POWERSTATE_FLAGS_FORCE_NB_PS1);
    EXPECT_FALSE(enabled(1));
    EXPECT_EQ(gpu().get(CTRL_4) & 0xFF, 0x01u);
    EXPECT_EQ(gpu().get(BSP_0), pi.psp) << "one level: the top interval";
    EXPECT_TRUE(gpu().get(CTRL_3) & (1u << 31)) << "north-bridge state 1 forced";
    EXPECT_EQ(sumo_dpm_get_current_sclk(rdev), 30000u);
}

// A top level without a clock keeps the sample intervals in force rather
// than divide by it; a state without levels is refused before any register
// changes.
TEST_F(SumoDpmHardware, ZeroTopClockAndNoLevels)
{
    ASSERT_EQ(sumo_dpm_enable(rdev), 0);
    switch_to({20000, 40000});
    const uint32_t asi = pi.asi, dsp = pi.dsp, psp = pi.psp;
    switch_to({20000, 0});
    EXPECT_EQ(pi.asi, asi);
    EXPECT_EQ(pi.dsp, dsp);
    EXPECT_EQ(gpu().get(reg32{0x754}), psp) << "the top level's interval as before";
    EXPECT_EQ(gpu().get(CTRL_4) & 0xFF, 0x02u);

    const uint32_t levels = gpu().get(LEVELS_0_3), mask = gpu().get(CTRL_4);
    pi.requested_ps = {};
    pi.requested_rps.ps_priv = &pi.requested_ps;
    EXPECT_EQ(sumo_dpm_set_power_state(rdev), -EINVAL);
    EXPECT_EQ(gpu().get(LEVELS_0_3), levels);
    EXPECT_EQ(gpu().get(CTRL_4), mask);
}

// High keeps only the top level and low only level 0, both in force
// whatever the load; auto enables them all again. A one-level state has
// nothing to force.
TEST_F(SumoDpmHardware, ForcedLevels)
{
    ASSERT_EQ(sumo_dpm_enable(rdev), 0);
    switch_to({20000, 40000, 60000});
    ASSERT_EQ(sumo_dpm_force_performance_level(rdev, 2), 0);
    EXPECT_EQ(running(), 2u) << "at low load";
    EXPECT_FALSE(enabled(0));
    EXPECT_FALSE(enabled(1));
    EXPECT_EQ(rdev->pm.dpm.forced_level, 2u);
    EXPECT_EQ(sumo_dpm_get_current_sclk(rdev), 60000u);

    sim::gpu::set_sumo_sclk_load(gpu(), true);
    ASSERT_EQ(sumo_dpm_force_performance_level(rdev, 1), 0);
    EXPECT_EQ(running(), 0u) << "at high load";
    EXPECT_EQ(sumo_dpm_get_current_sclk(rdev), 20000u);

    ASSERT_EQ(sumo_dpm_force_performance_level(rdev, 0), 0);
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_TRUE(enabled(i)) << i;
    EXPECT_EQ(running(), 2u);

    switch_to({30000});
    rdev->pm.dpm.forced_level = 0;
    ASSERT_EQ(sumo_dpm_force_performance_level(rdev, 2), 0);
    EXPECT_EQ(rdev->pm.dpm.forced_level, 0u) << "one level: nothing";
}

// A boost state programs the boost level as level 7 with the BIOS's boost
// clock, puts it in the mask and lifts the boost disable; under load the
// model runs it.
TEST_F(SumoDpmHardware, BoostLevel)
{
    pi.enable_boost = true;
    pi.sys_info.boost_sclk = 70000;
    pi.sys_info.boost_vid_2bit = 3;
    pi.sys_info.sclk_dpm_tdp_limit_boost = 0x55;
    ASSERT_EQ(sumo_dpm_enable(rdev), 0);
    switch_to({20000, 60000}, SUMO_POWERSTATE_FLAGS_BOOST_STATE);
    EXPECT_EQ(gpu().get(CTRL_4) & 0xFF, 0x82u);
    EXPECT_EQ(level_byte(7) & 0x7F, post_divider(70000));
    EXPECT_EQ(gpu().get(VOLTAGE_CNTL) >> 14 & 3, 3u) << "the boost VID at level 7";
    EXPECT_EQ(gpu().get(sim::gpu::space::rcu, 0x508) & 1, 0u) << "boost allowed";
    EXPECT_EQ(gpu().get(sim::gpu::space::rcu, 0x51C) & 0xFFF, 0x55u) << "the boost TDP limit";

    // The boost level runs once it is enabled as well.
    sumo_enable_level(rdev, 7, true);
    sim::gpu::set_sumo_sclk_load(gpu(), true);
    EXPECT_EQ(running(), 7u);
    EXPECT_EQ(sumo_dpm_get_current_sclk(rdev), 70000u);
}

}  // namespace

namespace {

// Late enable on SUMO: the power-gating sequence takes three SMU steps and
// leaves the sequencer at its last control, gating switches on; disable
// turns the gating off again.
TEST_F(SumoDpmHardware, GatingOnAndOff)
{
    pi.enable_gfx_clock_gating = pi.enable_gfx_power_gating = pi.enable_mg_clock_gating = true;
    ASSERT_EQ(sumo_dpm_enable(rdev), 0);
    sim::gpu::clear_sumo_smu_messages(gpu());
    gpu().set(reg32{0x7D0}, 0xFFFFFFFF);
    ASSERT_EQ(sumo_dpm_late_enable(rdev), 0);
    EXPECT_EQ(sim::gpu::sumo_smu_messages(gpu()), (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(gpu().get(sim::gpu::space::rcu, 0x408), 0x76543210u);
    EXPECT_EQ(gpu().get(sim::gpu::space::rcu, 0x410) & 0xF00000FFu, 0x50000059u);
    EXPECT_EQ(gpu().get(reg32{0x7D0}), 0x1A400000u);
    EXPECT_TRUE(gpu().get(reg32{0x644}) & 0x80) << "gfx clock gating on";
    EXPECT_TRUE(gpu().get(reg32{0x7AC}) & 1) << "gfx power gating on";

    sumo_dpm_disable(rdev);
    EXPECT_FALSE(gpu().get(reg32{0x644}) & 0x180);
    EXPECT_FALSE(gpu().get(reg32{0x7AC}) & 1);
    EXPECT_EQ(gpu().get(reg32{0x7D0}), 0xFFFFFFFFu);
}

// Setup takes the SMU's firmware version and programs the ACPI level's
// post divider with its voltage off, and static power management on.
TEST_F(SumoDpmHardware, Setup)
{
    sim::gpu::set_sumo_smu_firmware_version(gpu(), 0x00010C00);
    gpu().set(reg32{0x780}, 0x100);
    sumo_dpm_setup_asic(rdev);
    EXPECT_EQ(pi.fw_version, 0x00010C00u);
    EXPECT_EQ(gpu().get(reg32{0x70C}) & 0x7F, post_divider(20000));
    EXPECT_EQ(gpu().get(reg32{0x780}) & 0x100, 0u);
    EXPECT_TRUE(gpu().get(reg32{0x63C}) & 0x2);
}

class SumoDpmPatching : public SumoDpmHardware {
protected:
    // Pre-set of a state of these clocks and classes.
    const sumo_ps& patch(std::initializer_list<uint32_t> sclks, uint32_t class_, uint32_t class2 = 0)
    {
        state = {};
        for (const uint32_t s : sclks)
            state.levels[state.num_levels++] = {s, 2, 0, 0, 0, 0};
        rps = {};
        rps.class_ = class_;
        rps.class2 = class2;
        rps.ps_priv = &state;
        rdev->pm.dpm.requested_ps = &rps;
        sumo_dpm_pre_set_power_state(rdev);
        rdev->pm.dpm.requested_ps = nullptr;
        return pi.requested_ps;
    }
    sumo_ps state{};
    vazodu_ps rps{};
};

TEST_F(SumoDpmPatching, Rules)
{
    pi.enable_dynamic_patch_ps = true;
    pi.enable_boost = true;
    pi.sys_info.min_sclk = 20000;
    pi.sys_info.sclk_voltage_mapping_table = {3, {{15000, 0}, {25000, 1}, {40000, 2}}};

    // Balanced (3) with boost still boosts and, bit 0 set, forces
    // north-bridge state 1 (every level may slow it); levels below the
    // minimum take the first mapped clock at or above it.
    const sumo_ps& balanced = patch({10000, 30000, 60000}, DPM_CLASSIFICATION_UI_BALANCED);
    EXPECT_EQ(balanced.flags, uint32_t(SUMO_POWERSTATE_FLAGS_BOOST_STATE | SUMO_POWERSTATE_FLAGS_FORCE_NB_PS1));
    EXPECT_EQ(balanced.levels[0].sclk, 25000u);
    EXPECT_EQ(balanced.levels[2].allow_gnb_slow, 1u);
    EXPECT_EQ(balanced.levels[2].ss_divider_index, 1u) << "60000 >> 1 >= 20000";
    EXPECT_EQ(balanced.levels[2].ds_divider_index, 2u);

    // Without a UI class: no boost, and the top level keeps the north
    // bridge at speed.
    const sumo_ps& plain = patch({30000, 60000}, DPM_CLASSIFICATION_3D_PERFORMANCE);
    EXPECT_EQ(plain.flags, 0u);
    EXPECT_EQ(plain.levels[0].allow_gnb_slow, 1u);
    EXPECT_EQ(plain.levels[1].allow_gnb_slow, 0u);

    // Battery forces north-bridge state 1 and lets every level slow it.
    const sumo_ps& battery = patch({30000, 60000}, DPM_CLASSIFICATION_UI_BATTERY);
    EXPECT_EQ(battery.flags, uint32_t(SUMO_POWERSTATE_FLAGS_BOOST_STATE | SUMO_POWERSTATE_FLAGS_FORCE_NB_PS1));
    EXPECT_EQ(battery.levels[1].allow_gnb_slow, 1u);

    // UVD: no level slows the north bridge.
    const sumo_ps& uvd = patch({30000, 60000}, DPM_CLASSIFICATION_UVDSTATE);
    EXPECT_EQ(uvd.levels[0].allow_gnb_slow, 0u);
    EXPECT_EQ(uvd.flags, 0u);

    // Thermal: level 0 alone, down to the running level 0's clock and its
    // voltage index.
    pi.current_ps = {};
    pi.current_ps.levels[0] = {18000, 1, 0, 0, 1, 0};
    pi.current_ps.num_levels = 1;
    const sumo_ps& thermal = patch({30000, 60000}, DPM_CLASSIFICATION_THERMAL);
    EXPECT_EQ(thermal.levels[0].sclk, 18000u);
    EXPECT_EQ(thermal.levels[0].vddc_index, 1u);
    EXPECT_EQ(thermal.levels[1].sclk, 60000u) << "nothing else changes";
    EXPECT_EQ(thermal.flags, 0u);

    // An empty mapping table leaves a low clock where it is.
    pi.sys_info.sclk_voltage_mapping_table = {};
    const sumo_ps& unmapped = patch({10000}, DPM_CLASSIFICATION_UI_PERFORMANCE);
    EXPECT_EQ(unmapped.levels[0].sclk, 10000u);
    // None at or above the minimum: the last entry's.
    pi.sys_info.sclk_voltage_mapping_table = {2, {{12000, 0}, {15000, 1}}};
    EXPECT_EQ(patch({10000}, DPM_CLASSIFICATION_UI_PERFORMANCE).levels[0].sclk, 15000u);
}

}  // namespace
