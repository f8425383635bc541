// RS780-class dynamic power management on the rs780 board, judged by the
// frequency/voltage controller model: the engine-clock range of the state
// the boot switches to, the feedback divider the load and forced levels give,
// the frame targets, and init at both revisions of the integrated system
// information (and without a usable one).
#include <gtest/gtest.h>

#include <string>

#include "asic/r600/dpm_regs.h"
#include "asic/r600/rs780_dpm.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/clock_control.h"
#include "sim/bios/igp_info.h"
#include "tests/asic/dpm_session.h"

namespace {

using namespace r600_dpm;
using dpm_test::contains;

class Rs780Dpm : public dpm_test::booted_dpm {
protected:
    void SetUp() override { boot("rs780"); }

    const rs780_ps& current() const { return *static_cast<rs780_ps*>(rdev->pm.dpm.current_ps->ps_priv); }
    const rs780_power_info& pi() const { return *static_cast<rs780_power_info*>(rdev->pm.dpm.priv); }
    // The feedback divider the board's BIOS gives for an engine clock.
    uint32_t fb_of(uint32_t sclk)
    {
        atom_clock_dividers d{};
        EXPECT_EQ(vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, sclk, false, &d), 0);
        return d.fb_div;
    }
    uint32_t running_fb() { return CURRENT_FEEDBACK_DIV.get(reg(FVTHROT_STATUS_REG0)); }
};

TEST_F(Rs780Dpm, BootSwitchesToARangeTheLoadMovesIn)
{
    EXPECT_TRUE(rdev->dpm_enabled) << log();
    EXPECT_TRUE(contains(log(), "switching to power state:")) << log();
    ASSERT_NE(rdev->pm.dpm.current_ps, nullptr);
    EXPECT_EQ(rdev->pm.dpm.current_ps->class_ & DPM_CLASSIFICATION_UI_MASK, uint32_t(DPM_CLASSIFICATION_UI_PERFORMANCE));
    ASSERT_LT(current().sclk_low, current().sclk_high);
    const uint32_t low = fb_of(current().sclk_low), high = fb_of(current().sclk_high);
    EXPECT_EQ(reg(FVTHROT_FBDIV_RANGE), high << 12 | low);
    EXPECT_FALSE(FORCE_FEEDBACK_DIV.get(reg(FVTHROT_FB_US_REG0))) << "the range, not a forced divider";
    EXPECT_TRUE(FVTHROT_FORCE_TREND_SEL.get(reg(FVTHROT_CNTRL_REG)) && FVTHROT_FORCE_TREND.get(reg(FVTHROT_CNTRL_REG)))
        << "clock scaling on for a range";
    EXPECT_TRUE(RANGE_PWM_ENABLE.get(reg(FVTHROT_PWM_FEEDBACK_DIV_REG1))) << "the voltage follows the range";

    EXPECT_EQ(running_fb(), low);
    const uint32_t ref = rdev->clock.spll.reference_freq;
    EXPECT_EQ(rs780_dpm_get_current_sclk(rdev), ref * low / 2);
    busy(true);
    EXPECT_EQ(running_fb(), high);
    EXPECT_EQ(rs780_dpm_get_current_sclk(rdev), ref * high / 2);
    EXPECT_EQ(rs780_dpm_get_current_mclk(rdev), pi().bootup_uma_clk);
}

TEST_F(Rs780Dpm, ForcedLevels)
{
    busy(true);
    const uint32_t low = fb_of(current().sclk_low), high = fb_of(current().sclk_high);
    struct force_case {
        int level;
        uint32_t fb;
        bool forced;
    };
    const force_case cases[] = {{1, low, true}, {2, high, true}, {0, high, false}};
    for (const force_case& c : cases) {
        SCOPED_TRACE(c.level);
        ASSERT_EQ(locked([&] { return rs780_dpm_force_performance_level(rdev, c.level); }), 0);
        EXPECT_EQ(bool(FORCE_FEEDBACK_DIV.get(reg(FVTHROT_FB_US_REG0))), c.forced);
        EXPECT_EQ(running_fb(), c.fb) << "forced, or the busy end of the range";
        EXPECT_EQ(rdev->pm.dpm.forced_level, uint32_t(c.level));
    }
    // Forcing the low level also forces the low voltage.
    ASSERT_EQ(locked([&] { return rs780_dpm_force_performance_level(rdev, 1); }), 0);
    EXPECT_EQ(PWM_STARTING_VOLTAGE.get(reg(FVTHROT_PWM_CTRL_REG0)), pi().min_voltage);
    EXPECT_TRUE(PWM_FORCE_STARTING_VOLTAGE.get(reg(FVTHROT_PWM_CTRL_REG0)));
}

TEST_F(Rs780Dpm, FrameTargetsAtSixtyHertz)
{
    EXPECT_EQ(pi().refresh_rate, 60u);
    EXPECT_EQ(reg(FVTHROT_TARGET_REG), 500000u);
    EXPECT_EQ(reg(FVTHROT_CB1), 83333u);
    EXPECT_EQ(reg(FVTHROT_CB2), 166666u);
    EXPECT_EQ(reg(FVTHROT_CB3), 500000u);
    EXPECT_EQ(reg(FVTHROT_CB4), 833333u);
}

// Init reads the PWM figures at either revision of the integrated system
// information; another revision, a table too short for its revision, or no
// table leaves DPM off and the board running.
struct igp_case {
    const char* name;
    int crev;           // 0: no table
    uint32_t truncate_to;
    bool dpm;
};
constexpr igp_case IGP_CASES[] = {
    {"revision1", 1, 0, true},
    {"revision2", 2, 0, true},
    {"revision3", 3, 0, false},
    {"revision2_cut_short", 2, 0x50, false},
    {"absent", 0, 0, false},
};

class Rs780IgpInfo : public dpm_test::booted_dpm, public testing::WithParamInterface<igp_case> {};

TEST_P(Rs780IgpInfo, InitAtEachRevision)
{
    const igp_case& c = GetParam();
    sim::bios::igp_info info;
    info.crev = uint8_t(c.crev);
    info.cycles_in_period = 0x1F0;
    info.max_voltage = 0x1A0;   // needs the high byte at revision 1
    info.min_voltage = 0x0C0;
    info.bootup_uma_clock = 40000;
    info.truncate_to = c.truncate_to;
    sim::bios::atom_rom rom = sim::bios::board_atom_rom(*sim::boards::find_board("rs780"));
    if (c.crev)
        rom.data_table(atom::DATA_INTEGRATED_SYSTEM_INFO, sim::bios::igp_info_table(info));
    else
        rom.remove_data_table(atom::DATA_INTEGRATED_SYSTEM_INFO);
    boot("rs780", rom.build());
    EXPECT_TRUE(s->display_registered());
    EXPECT_EQ(rdev->dpm_enabled, c.dpm) << log();
    EXPECT_EQ(contains(log(), "dpm initialization failed"), !c.dpm) << log();
    // Without a table of a known revision both of its readers say so (the
    // bring-up's takes the safe defaults).
    EXPECT_EQ(contains(log(), "No integrated system info for your GPU"), !c.dpm) << log();
    if (!c.dpm)
        return;
    const auto& pi = *static_cast<rs780_power_info*>(rdev->pm.dpm.priv);
    EXPECT_TRUE(pi.voltage_control);
    EXPECT_EQ(pi.max_voltage, 0x1A0);
    EXPECT_EQ(pi.min_voltage, 0x0C0);
    EXPECT_EQ(pi.cycles_in_period, 0x1F0);
    EXPECT_EQ(pi.bootup_uma_clk, 40000u);
    EXPECT_EQ(PWM_CYCLES_IN_PERIOD.get(reg(FVTHROT_PWM_CTRL_REG0)), 0x1F0u);
}

INSTANTIATE_TEST_SUITE_P(Rs780Dpm, Rs780IgpInfo, testing::ValuesIn(IGP_CASES),
                         [](const testing::TestParamInfo<igp_case>& info) { return std::string(info.param.name); });

}  // namespace
