// RV6xx dynamic power management on the rv670 board, judged by what the
// power controller model holds and runs: the boot's switch to the
// performance state, its level registers and engine-clock steps, forced
// levels, the controller's 20 step slots, and the voltage walk.
#include <gtest/gtest.h>

#include <vector>

#include "asic/r600/dpm.h"
#include "asic/r600/dpm_regs.h"
#include "asic/r600/rv6xx_dpm.h"
#include "display/atom/atom_bytecode.h"
#include "sim/bios/atom_tables.h"
#include "tests/asic/dpm_session.h"

namespace {

using namespace r600_dpm;
using dpm_test::contains;

constexpr uint32_t STEP_REF_DIV_VALUE = 4;   // the divider the board's BIOS implies

class Rv6xxDpm : public dpm_test::booted_dpm {
protected:
    void SetUp() override { boot("rv670"); }

    const rv6xx_ps& current() const { return *static_cast<rv6xx_ps*>(rdev->pm.dpm.current_ps->ps_priv); }
    uint32_t level_reg(uint32_t level) { return reg(level_register(level)); }
    bool level_enabled(uint32_t level) { return LEVEL_ENABLE.get(level_reg(level)); }
    uint32_t step_fb(uint32_t step) { return STEP_FB_DIV.get(reg(sclk_step_part1(step))); }
    // The feedback divider the driver must program for an engine clock
    // (post divider 2 from the board's dividers, scale 1 on RV670).
    uint32_t fb_of(uint32_t sclk) const { return sclk * 2 * STEP_REF_DIV_VALUE / rdev->clock.spll.reference_freq >> 1; }
    std::vector<uint32_t> controller_words()
    {
        std::vector<uint32_t> v;
        for (uint32_t step = 0; step < SCLK_STEPS; step++) {
            v.push_back(reg(sclk_step_part1(step)));
            v.push_back(reg(sclk_step_part2(step)));
        }
        for (uint32_t level = 0; level < LEVELS; level++)
            v.push_back(level_reg(level));
        return v;
    }
};

TEST_F(Rv6xxDpm, BootSwitchesToThePerformanceStateAndFollowsTheLoad)
{
    EXPECT_TRUE(rdev->dpm_enabled) << log();
    EXPECT_TRUE(contains(log(), "switching to power state:")) << log();
    EXPECT_FALSE(contains(log(), "dpm initialization failed")) << log();
    ASSERT_NE(rdev->pm.dpm.current_ps, nullptr);
    EXPECT_EQ(rdev->pm.dpm.current_ps->class_ & DPM_CLASSIFICATION_UI_MASK, uint32_t(DPM_CLASSIFICATION_UI_PERFORMANCE));
    EXPECT_TRUE(GLOBAL_PWRMGT_EN.get(reg(GENERAL_PWRMGT)));
    for (uint32_t level : {0u, 1u, 2u})
        EXPECT_TRUE(level_enabled(level)) << level;
    EXPECT_FALSE(level_enabled(R600_POWER_LEVEL_CTXSW));

    EXPECT_EQ(rv6xx_dpm_get_current_sclk(rdev), current().low.sclk) << "an idle chip runs the low level";
    EXPECT_EQ(rv6xx_dpm_get_current_mclk(rdev), current().low.mclk);
    busy(true);
    EXPECT_EQ(rv6xx_dpm_get_current_sclk(rdev), current().high.sclk);
    EXPECT_EQ(rv6xx_dpm_get_current_mclk(rdev), current().high.mclk);
}

TEST_F(Rv6xxDpm, LevelRegistersAndStepsOfTheState)
{
    // Performance: low (sclk/3, mclk/3, 950), medium (2 sclk/3, mclk, 1000),
    // high (sclk, mclk, 1100, PCIe gen 2).
    struct level_case {
        uint32_t level, vddc_index, mclk_index;
        bool watermark_high, pcie_gen2;
    };
    constexpr level_case cases[] = {{0, 0, 0, false, false}, {1, 1, 2, false, false}, {2, 2, 2, true, true}};
    for (const level_case& c : cases) {
        const uint32_t v = level_reg(c.level);
        EXPECT_EQ(LEVEL_VOLTAGE_INDEX.get(v), c.vddc_index) << c.level;
        EXPECT_EQ(LEVEL_MCLK_INDEX.get(v), c.mclk_index) << c.level;
        EXPECT_EQ(LEVEL_WATERMARK_HIGH.get(v), c.watermark_high ? 1u : 0u) << c.level;
        EXPECT_EQ(LEVEL_PCIE_GEN2.get(v), c.pcie_gen2 ? 1u : 0u) << c.level;
    }
    // The steps run from the low clock through the medium level's step to
    // the high level's, the VCO rising at each, every one enabled.
    const uint32_t medium = LEVEL_SCLK_INDEX.get(level_reg(1)), high = LEVEL_SCLK_INDEX.get(level_reg(2));
    EXPECT_EQ(LEVEL_SCLK_INDEX.get(level_reg(0)), 0u);
    ASSERT_LT(medium, high);
    ASSERT_LT(high, SCLK_STEPS);
    EXPECT_EQ(step_fb(0), fb_of(current().low.sclk));
    EXPECT_EQ(step_fb(medium), fb_of(current().medium.sclk));
    EXPECT_EQ(step_fb(high), fb_of(current().high.sclk));
    for (uint32_t step = 0; step <= high; step++) {
        EXPECT_TRUE(STEP_ENABLE.get(reg(sclk_step_part2(step)))) << step;
        EXPECT_EQ(STEP_REF_DIV.get(reg(sclk_step_part1(step))), STEP_REF_DIV_VALUE - 1) << step;
        if (step)
            EXPECT_GE(step_fb(step), step_fb(step - 1)) << step;
    }
    // The voltage GPIOs carry each level's VDDC pattern of the board's rail
    // (a level every 25 mV from 900 mV).
    for (uint32_t level : {0u, 1u, 2u}) {
        const rv6xx_pl& pl = level == 0 ? current().low : level == 1 ? current().medium : current().high;
        EXPECT_EQ(reg(level_voltage_gpio(level)), (pl.vddc - 900u) / 25) << level;
    }
    EXPECT_EQ(reg(LOWER_GPIO_ENABLE), 0xFu);
    // Memory slots 1-3 hold the medium, high and high clocks' dividers; the
    // thresholds follow the sample period.
    EXPECT_NE(reg(mpll_freq_level(2)), 0u);
    EXPECT_EQ(reg(mpll_freq_level(2)), reg(mpll_freq_level(3)));
    EXPECT_NE(reg(CG_LEVEL_THRESHOLDS_UP), 0xFFFFFFFFu);
    EXPECT_EQ(reg(CG_BSP_74C), 0xC003u);
}

TEST_F(Rv6xxDpm, ForcedLevels)
{
    struct force_case {
        int level;
        bool enabled[3];
        bool high_clock;
    };
    constexpr force_case cases[] = {
        {2, {false, false, true}, true},
        {1, {true, false, false}, false},
        {0, {true, true, true}, false},
    };
    for (const force_case& c : cases) {
        SCOPED_TRACE(c.level);
        ASSERT_EQ(locked([&] { return rv6xx_dpm_force_performance_level(rdev, c.level); }), 0);
        for (uint32_t level = 0; level < 3; level++)
            EXPECT_EQ(level_enabled(level), c.enabled[level]) << level;
        EXPECT_EQ(rdev->pm.dpm.forced_level, uint32_t(c.level));
        EXPECT_EQ(rv6xx_dpm_get_current_sclk(rdev), c.high_clock ? current().high.sclk : current().low.sclk);
    }
}

TEST_F(Rv6xxDpm, StepWalksFitTheTwentySlotsOrAreRefused)
{
    mutex_guard lock(rdev->pm.mutex);
    // Equal clocks: the start step and the target step, nothing between.
    const uint32_t sclk = current().medium.sclk;
    EXPECT_EQ(rv6xx_generate_sclk_steps(rdev, sclk, sclk, 10), 11);
    EXPECT_EQ(step_fb(10), fb_of(sclk));
    EXPECT_EQ(step_fb(11), fb_of(sclk));

    const std::vector<uint32_t> before = controller_words();
    struct walk_case {
        const char* name;
        uint32_t low, high, start;
    };
    const walk_case too_long[] = {
        {"a fiftyfold rise", 2000, 100000, 0},
        {"a fiftyfold fall", 100000, 2000, 0},
        {"a short walk started near the end", current().low.sclk, current().high.sclk, 15},
        {"a start past the slots", sclk, sclk, 20},
    };
    for (const walk_case& c : too_long)
        EXPECT_EQ(rv6xx_generate_sclk_steps(rdev, c.low, c.high, c.start), -EINVAL) << c.name;
    EXPECT_EQ(controller_words(), before) << "a refused walk writes no slot";

    // A state whose transition needs more steps than the controller holds is
    // refused before anything changes.
    rv6xx_ps far = current();
    far.low.sclk = 2000;
    vazodu_ps requested = *rdev->pm.dpm.current_ps;
    requested.ps_priv = &far;
    vazodu_ps* saved = rdev->pm.dpm.requested_ps;
    rdev->pm.dpm.requested_ps = &requested;
    EXPECT_EQ(rv6xx_dpm_set_power_state(rdev), -EINVAL);
    rdev->pm.dpm.requested_ps = saved;
    EXPECT_EQ(controller_words(), before);
    for (uint32_t level : {0u, 1u, 2u})
        EXPECT_TRUE(level_enabled(level)) << level;
}

TEST_F(Rv6xxDpm, DisplayGapFollowsTheActiveCrtcs)
{
    struct gap_case {
        uint32_t crtcs, gap;
    };
    constexpr gap_case cases[] = {{0x1, 0xD}, {0x3, 0xD}, {0x2, 0x7}, {0x0, 0xF}};
    mutex_guard lock(rdev->pm.mutex);
    const uint32_t saved = rdev->pm.dpm.new_active_crtcs;
    for (const gap_case& c : cases) {
        rdev->pm.dpm.new_active_crtcs = c.crtcs;
        rv6xx_dpm_display_configuration_changed(rdev);
        EXPECT_EQ(DISP_GAP.get(reg(CG_DISPLAY_GAP_CNTL)), c.gap) << c.crtcs;
    }
    rdev->pm.dpm.new_active_crtcs = saved;
}

// The voltage walk on a board whose VDDC rail has the given step: with a
// step of 0 it would never arrive, so it is refused.
class Rv6xxVoltageStep : public dpm_test::booted_dpm {
protected:
    void boot_with_step(uint16_t step)
    {
        sim::bios::voltage_object o;
        o.type = 1;
        o.control_id = 0x80;
        o.base = 900;
        o.step = step;
        o.entries = 9;
        boot("rv670", image_with("rv670", atom::DATA_VOLTAGE_OBJECT_INFO, sim::bios::voltage_object_table(1, 1, {o})));
    }
};

TEST_F(Rv6xxVoltageStep, ZeroStepIsRefused)
{
    boot_with_step(0);
    EXPECT_EQ(locked([&] { return rv6xx_step_voltage(rdev, 950, 1100); }), -EINVAL);
    boot_with_step(25);
    EXPECT_EQ(locked([&] { return rv6xx_step_voltage(rdev, 950, 1100); }), 0);
}

}  // namespace
