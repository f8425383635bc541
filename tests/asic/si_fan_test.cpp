// The SI fan controller as the driver programs it on tahiti's model: the
// PWM mode and minimum saved for a static mode and put back for the default
// one, the modes the slot takes and reports, and the speed written into the
// static duty and read from the current duty as a share of duty100.
#include <gtest/gtest.h>

#include <cstdint>

#include "asic/si/si_dpm_control.h"
#include "tests/asic/si_dpm_board.h"
#include "tests/asic/si_fixture.h"

namespace {

constexpr uint32_t FDO_CTRL0 = 0x754, FDO_CTRL1 = 0x758, FDO_CTRL2 = 0x75C;
constexpr uint32_t PWM_MODE_SHIFT = 11, PWM_MODE_MASK = 0x7u << PWM_MODE_SHIFT;

uint32_t pwm_mode(uint32_t v) { return (v & PWM_MODE_MASK) >> PWM_MODE_SHIFT; }

using SiFan = si_dpm_test::SiDpmBoard;

TEST_F(SiFan, StaticModeSavesTheDefaultAndDefaultModePutsItBack)
{
    // The BIOS left PWM mode 4 and a minimum of 0x3C beside other bits.
    const uint32_t bios = 0x52000000u | (4u << PWM_MODE_SHIFT) | 0x3C;
    set_reg(FDO_CTRL2, bios);

    si_fan_static_mode(rdev, 1);
    EXPECT_EQ(reg(FDO_CTRL2), (bios & ~(PWM_MODE_MASK | 0xFFu)) | (1u << PWM_MODE_SHIFT));
    EXPECT_FALSE(si->fan_ctrl_is_in_default_mode);
    // A second static mode keeps what the first one saved.
    si_fan_static_mode(rdev, 2);
    EXPECT_EQ(pwm_mode(reg(FDO_CTRL2)), 2u);
    EXPECT_EQ(si_dpm_fan_ctrl_get_mode(rdev), 2u);

    si_fan_default_mode(rdev);
    EXPECT_EQ(reg(FDO_CTRL2), bios);
    EXPECT_TRUE(si->fan_ctrl_is_in_default_mode);
    // Already in default mode: the register is left as it is.
    set_reg(FDO_CTRL2, 0);
    si_fan_default_mode(rdev);
    EXPECT_EQ(reg(FDO_CTRL2), 0u);
}

TEST_F(SiFan, ModeSlotWithTheDriverHoldingTheFan)
{
    rdev->pm.dpm.fan.ucode_fan_control = false;
    const uint32_t bios = (5u << PWM_MODE_SHIFT) | 0x20;
    set_reg(FDO_CTRL2, bios);
    si_test::write_trace mailbox(b.gpu(), {0x22C});

    si_dpm_fan_ctrl_set_mode(rdev, 3);
    EXPECT_EQ(si_dpm_fan_ctrl_get_mode(rdev), 3u);
    EXPECT_EQ(reg(FDO_CTRL2) & 0xFFu, 0u);
    // Automatic: the controller's own mode again.
    si_dpm_fan_ctrl_set_mode(rdev, 0);
    EXPECT_EQ(reg(FDO_CTRL2), bios);
    EXPECT_EQ(si_dpm_fan_ctrl_get_mode(rdev), 5u);
    EXPECT_TRUE(mailbox.writes.empty()) << "a fan the SMC never had is not taken back from it";

    // While the SMC drives the fan the slot reports automatic.
    si->fan_is_controlled_by_smc = true;
    EXPECT_EQ(si_dpm_fan_ctrl_get_mode(rdev), 0u);
}

TEST_F(SiFan, SpeedWrittenAsShareOfDuty100)
{
    const struct {
        const char* what;
        bool no_fan, smc_fan;
        uint32_t duty100, percent;
        int result;
        uint32_t duty;   // the static duty written (when result is 0)
    } cases[] = {
        {"full speed", false, false, 255, 100, 0, 255},
        {"half speed rounds down", false, false, 255, 50, 0, 127},
        {"stopped", false, false, 200, 0, 0, 0},
        {"above 100 %", false, false, 255, 101, -22, 0},
        {"duty100 not programmed", false, false, 0, 50, -22, 0},
        {"the SMC drives the fan", false, true, 255, 50, -22, 0},
        {"no fan", true, false, 255, 50, -2, 0},
    };
    for (const auto& c : cases) {
        rdev->pm.no_fan = c.no_fan;
        si->fan_is_controlled_by_smc = c.smc_fan;
        set_reg(FDO_CTRL1, 0xAB00u | c.duty100);
        set_reg(FDO_CTRL0, 0x12345600u | 0x77);
        EXPECT_EQ(si_dpm_set_fan_speed_percent(rdev, c.percent), c.result) << c.what;
        const uint32_t expected = c.result ? 0x12345677u : 0x12345600u | c.duty;
        EXPECT_EQ(reg(FDO_CTRL0), expected) << c.what;
    }
}

TEST_F(SiFan, SpeedReadFromTheCurrentDuty)
{
    const struct {
        const char* what;
        bool no_fan;
        uint32_t duty100, duty;
        int result;
        uint32_t percent;
    } cases[] = {
        {"half", false, 200, 100, 0, 50},
        {"a duty above duty100 reads 100 %", false, 200, 250, 0, 100},
        {"duty100 not programmed", false, 0, 100, -22, 0},
        {"no fan", true, 200, 100, -2, 0},
    };
    for (const auto& c : cases) {
        rdev->pm.no_fan = c.no_fan;
        set_reg(FDO_CTRL1, c.duty100);
        // The fan in static mode runs at the duty the controller was given.
        set_reg(FDO_CTRL2, 1u << PWM_MODE_SHIFT);
        set_reg(FDO_CTRL0, c.duty);
        uint32_t percent = 0xDEAD;
        EXPECT_EQ(si_dpm_get_fan_speed_percent(rdev, &percent), c.result) << c.what;
        EXPECT_EQ(percent, c.result ? 0xDEADu : c.percent) << c.what;
    }
}

}  // namespace
