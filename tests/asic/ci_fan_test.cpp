// The BONAIRE fan as the driver programs it on the model: the PWM mode and
// minimum saved for a static mode and put back for the default one; the
// speed slots against duty100 and the duty the model runs; the thermal
// controller start that writes the fan table (read back from SMC SRAM with
// the test's own big-endian decoder) and hands the fan to the SMC, which
// then runs it from the table against the temperature; the mode slot taking
// the fan back and handing it over again; and the boards whose table cannot
// be built or copied, which keep the fan with the driver.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "asic/cik/ci_dpm_control.h"
#include "asic/cik/cik.h"
#include "sim/gpu/thermal.h"
#include "tests/asic/ci_dpm_board.h"

namespace {

constexpr uint32_t THERMAL_STATUS = 0xC0300008;
constexpr uint32_t MULT_THERMAL_CTRL = 0xC0300010;
constexpr uint32_t FDO_CTRL0 = 0xC0300064, FDO_CTRL2 = 0xC030006C, TACH_CTRL = 0xC0300070;
constexpr uint32_t PWM_MODE_SHIFT = 11, PWM_MODE_MASK = 0x7u << PWM_MODE_SHIFT;
constexpr uint16_t START_FAN = 91, STOP_FAN = 92, SET_FAN_MAX_PWM = 410, THERMAL_ENABLE = 266;

uint32_t pwm_mode(uint32_t v) { return (v & PWM_MODE_MASK) >> PWM_MODE_SHIFT; }

uint32_t be16(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b[at]) << 8 | b[at + 1]; }
uint32_t be32(const std::vector<uint8_t>& b, size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

class CiFan : public ci_dpm_test::CiDpmBoard {
protected:
    // 30, 60 and 90 °C at 20, 50 and 100 %; the SMC may drive it.
    void board_fan()
    {
        vazodu_dpm_fan& f = rdev->pm.dpm.fan;
        f = {};
        f.t_min = 3000;
        f.t_med = 6000;
        f.t_high = 9000;
        f.t_max = 10500;
        f.pwm_min = 2000;
        f.pwm_med = 5000;
        f.pwm_high = 10000;
        f.t_hyst = 3;
        f.cycle_delay = 100000;
        f.default_max_fan_pwm = 0x6400;
        f.ucode_fan_control = true;
        rdev->pm.no_fan = false;
        rdev->pm.fan_pulses_per_revolution = 4;
    }
    uint32_t speed()
    {
        uint32_t s = 0;
        EXPECT_EQ(ci_dpm_get_fan_speed_percent(rdev, &s), 0);
        return s;
    }
};

TEST_F(CiFan, StaticModeSavesTheDefaultAndDefaultModePutsItBack)
{
    const uint32_t bios = 0x52000000u | (4u << PWM_MODE_SHIFT) | 0x3C;
    set_smc_reg(FDO_CTRL2, bios);

    ci_fan_ctrl_set_static_mode(rdev, 1);
    EXPECT_EQ(smc_reg(FDO_CTRL2), (bios & ~(PWM_MODE_MASK | 0xFFu)) | (1u << PWM_MODE_SHIFT));
    ci_fan_ctrl_set_static_mode(rdev, 2);   // keeps what the first one saved
    EXPECT_EQ(ci_dpm_fan_ctrl_get_mode(rdev), 2u);

    ci_fan_ctrl_set_default_mode(rdev);
    EXPECT_EQ(smc_reg(FDO_CTRL2), bios);
    set_smc_reg(FDO_CTRL2, 0);
    ci_fan_ctrl_set_default_mode(rdev);     // already there: untouched
    EXPECT_EQ(smc_reg(FDO_CTRL2), 0u);

    // The driver holding the fan: a static mode and back, no message.
    rdev->pm.dpm.fan.ucode_fan_control = false;
    set_smc_reg(FDO_CTRL2, bios);
    const size_t m = mark();
    ci_dpm_fan_ctrl_set_mode(rdev, 3);
    EXPECT_EQ(ci_dpm_fan_ctrl_get_mode(rdev), 3u);
    ci_dpm_fan_ctrl_set_mode(rdev, 0);
    EXPECT_EQ(smc_reg(FDO_CTRL2), bios);
    EXPECT_TRUE(ids_since(m).empty());
    // While the SMC drives the fan the slot reports automatic whatever the
    // register holds.
    pi->fan_is_controlled_by_smc = true;
    EXPECT_EQ(ci_dpm_fan_ctrl_get_mode(rdev), 0u);
}

TEST_F(CiFan, SpeedSlotsAgainstDuty100AndTheDutyTheFanRuns)
{
    board_fan();
    ci_fan_ctrl_set_static_mode(rdev, 1);
    struct {
        const char* what;
        bool no_fan, smc_fan;
        uint8_t duty100;
        uint32_t percent;
        int result;
        uint32_t duty;   // the static duty the model holds afterwards
    } cases[] = {
        {"full speed is duty100", false, false, 200, 100, 0, 200},
        {"a share of duty100, rounded down", false, false, 255, 33, 0, 84},
        {"above 100 % is refused untouched", false, false, 255, 101, -22, 0x5A},
        {"duty100 never programmed", false, false, 0, 50, -22, 0x5A},
        {"the SMC drives the fan", false, true, 255, 50, -22, 0x5A},
        {"no fan", true, false, 255, 50, -2, 0x5A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rdev->pm.no_fan = c.no_fan;
        pi->fan_is_controlled_by_smc = c.smc_fan;
        power->set_fan_duty100(c.duty100);
        set_smc_reg(FDO_CTRL0, 0x5A);
        EXPECT_EQ(ci_dpm_set_fan_speed_percent(rdev, c.percent), c.result);
        EXPECT_EQ(smc_reg(FDO_CTRL0) & 0xFF, c.duty);
    }
    rdev->pm.no_fan = false;
    pi->fan_is_controlled_by_smc = false;

    // The read is the duty the model runs as a share of duty100.
    power->set_fan_duty100(200);
    set_smc_reg(FDO_CTRL0, 150);
    EXPECT_EQ(power->fan_duty(), 150u);
    EXPECT_EQ(speed(), 75u);
    uint32_t s = 7;
    rdev->pm.no_fan = true;
    EXPECT_EQ(ci_dpm_get_fan_speed_percent(rdev, &s), -2);
    rdev->pm.no_fan = false;
    power->set_fan_duty100(0);
    EXPECT_EQ(ci_dpm_get_fan_speed_percent(rdev, &s), -22);
    EXPECT_EQ(s, 7u);
    power->set_fan_duty100(255);
}

TEST_F(CiFan, ThermalControllerHandsTheFanToTheSmcWithItsTable)
{
    board_fan();
    set_smc_reg(MULT_THERMAL_CTRL, 5u << 20);
    sim::gpu::set_temperature(b.gpu(), 40);
    const size_t m = mark();
    ASSERT_EQ(ci_thermal_start_thermal_controller(rdev), 0) << log();

    EXPECT_EQ(smc_reg(TACH_CTRL) & 7, 3u) << "pulses per revolution less one";
    const uint32_t ctrl2 = smc_reg(FDO_CTRL2);
    EXPECT_EQ(ctrl2 >> 25, 0x28u) << "tachometer response rate";
    EXPECT_EQ(pwm_mode(ctrl2), 1u);
    EXPECT_EQ(ctrl2 & 0xFF, 0u);
    const std::vector<sim::gpu::ci_smc_message> sent = messages_since(m);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, THERMAL_ENABLE);
    EXPECT_EQ(sent[1], (sim::gpu::ci_smc_message{START_FAN, 1})) << "fan table control";

    const std::vector<uint8_t> t = smc->sram(pi->fan_table_start, 36);
    const struct {
        const char* field;
        uint32_t at, value;
    } fields[] = {
        {"mode", 0, 0},          {"minimum", 2, 30},      {"medium", 4, 60},       {"maximum", 6, 105},
        {"slope 1", 8, 41},      {"slope 2", 10, 68},     {"minimum duty", 12, 51}, {"hysteresis up", 14, 1},
        {"hysteresis down", 16, 3}, {"hysteresis slope", 18, 1}, {"response limit", 20, 5}, {"maximum duty", 32, 255},
    };
    for (const auto& f : fields)
        EXPECT_EQ(be16(t, f.at), f.value) << f.field;
    EXPECT_EQ(be32(t, 28), cik_get_ref_clock(rdev) * 100000u / 1600) << "refresh period";
    EXPECT_EQ(t[34], 5u) << "temperature source";
    EXPECT_EQ(be16(t, 22) | be32(t, 24), 0u);

    // The SMC runs the fan from the table: faster when hot.
    ASSERT_TRUE(power->fan_under_smc());
    EXPECT_TRUE(pi->fan_is_controlled_by_smc);
    EXPECT_EQ(ci_dpm_fan_ctrl_get_mode(rdev), 0u);
    const uint32_t cool = speed();
    sim::gpu::set_temperature(b.gpu(), 85);
    const uint32_t hot = speed();
    EXPECT_LT(cool, hot);
    EXPECT_EQ(ci_dpm_set_fan_speed_percent(rdev, 40), -22) << "the SMC holds the fan";

    // A static mode takes the fan back; automatic hands it over again.
    ci_dpm_fan_ctrl_set_mode(rdev, 1);
    EXPECT_EQ(smc->messages().back().id, STOP_FAN);
    EXPECT_FALSE(power->fan_under_smc());
    ASSERT_EQ(ci_dpm_set_fan_speed_percent(rdev, 40), 0);
    EXPECT_EQ(speed(), 40u);
    ci_dpm_fan_ctrl_set_mode(rdev, 0);
    EXPECT_EQ(smc->messages().back(), (sim::gpu::ci_smc_message{START_FAN, 1}));
    EXPECT_TRUE(power->fan_under_smc());
    EXPECT_EQ(speed(), hot);
}

TEST_F(CiFan, BoardsWhoseTableCannotBeUsedKeepTheFan)
{
    struct {
        const char* what;
        void (*spoil)(vazodu_device*, ci_power_info*, sim::gpu::cik_power*);
        bool copy_error;
    } cases[] = {
        {"no fan table address", [](vazodu_device*, ci_power_info* pi, sim::gpu::cik_power*) { pi->fan_table_start = 0; },
         false},
        {"duty100 0", [](vazodu_device*, ci_power_info*, sim::gpu::cik_power* p) { p->set_fan_duty100(0); }, false},
        {"medium temperature equal to the minimum",
         [](vazodu_device* r, ci_power_info*, sim::gpu::cik_power*) { r->pm.dpm.fan.t_med = r->pm.dpm.fan.t_min; }, false},
        {"high temperature equal to the medium",
         [](vazodu_device* r, ci_power_info*, sim::gpu::cik_power*) { r->pm.dpm.fan.t_high = r->pm.dpm.fan.t_med; }, false},
        {"table address past the SRAM end",
         [](vazodu_device*, ci_power_info* pi, sim::gpu::cik_power*) { pi->fan_table_start = CI_SMC_SRAM_END - 8; }, true},
    };
    const uint32_t fan_table = pi->fan_table_start;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        board_fan();
        pi->fan_table_start = fan_table;
        power->set_fan_duty100(255);
        c.spoil(rdev, pi, power);
        const std::vector<uint8_t> before = smc->sram(fan_table, 36);
        const size_t m = mark();
        const std::string::size_type log_before = log().size();
        EXPECT_EQ(ci_thermal_start_thermal_controller(rdev), 0);
        EXPECT_FALSE(rdev->pm.dpm.fan.ucode_fan_control);
        EXPECT_EQ(ids_since(m), std::vector<uint16_t>{THERMAL_ENABLE});
        EXPECT_FALSE(power->fan_under_smc());
        EXPECT_EQ(smc->sram(fan_table, 36), before);
        EXPECT_EQ(log().find("DRM Error Failed to load fan table to the SMC.", log_before) != std::string::npos,
                  c.copy_error);
    }
    power->set_fan_duty100(255);

    // A thermal alert the SMC refuses ends the start before the fan.
    board_fan();
    pi->fan_table_start = fan_table;
    smc->refuse(THERMAL_ENABLE);
    const size_t m = mark();
    EXPECT_EQ(ci_thermal_start_thermal_controller(rdev), -22);
    EXPECT_EQ(ids_since(m), std::vector<uint16_t>{THERMAL_ENABLE});
    EXPECT_FALSE(power->fan_under_smc());
}

TEST_F(CiFan, FuzzyFanControlAndARefusedStart)
{
    board_fan();
    pi->caps_od_fuzzy_fan_control_support = true;
    size_t m = mark();
    ASSERT_EQ(ci_fan_ctrl_start_smc_fan_control(rdev), 0);
    EXPECT_EQ(messages_since(m), (std::vector<sim::gpu::ci_smc_message>{{START_FAN, 0}, {SET_FAN_MAX_PWM, 0x6400}}));
    EXPECT_TRUE(pi->fan_is_controlled_by_smc);
    EXPECT_TRUE(power->fan_under_smc());
    ci_dpm_fan_ctrl_set_mode(rdev, 1);
    ASSERT_FALSE(power->fan_under_smc());

    pi->fan_is_controlled_by_smc = false;
    smc->refuse(SET_FAN_MAX_PWM);
    EXPECT_EQ(ci_fan_ctrl_start_smc_fan_control(rdev), -22);
    EXPECT_FALSE(pi->fan_is_controlled_by_smc);
    pi->caps_od_fuzzy_fan_control_support = false;
    smc->refuse(START_FAN);
    m = mark();
    EXPECT_EQ(ci_fan_ctrl_start_smc_fan_control(rdev), -22);
    EXPECT_EQ(ids_since(m), std::vector<uint16_t>{START_FAN});
    EXPECT_FALSE(pi->fan_is_controlled_by_smc);
}

}  // namespace
