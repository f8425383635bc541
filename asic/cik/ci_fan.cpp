// The fan controller of BONAIRE and HAWAII, the Southern Islands one in the
// SMC register space: its PWM mode and minimum saved while the driver holds
// it in a static mode and put back for its default mode, the fan handed to
// the SMC (which then follows its fan table) or taken back, and the speed
// set and read as a share of duty100.
#include "asic/cik/ci_dpm.h"
#include "asic/cik/ci_dpm_control.h"
#include "asic/cik/ci_pm_regs.h"
#include "asic/cik/ci_smc.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/si/si_dpm_control.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"

using namespace ci_pm;

namespace {

constexpr uint32_t FAN_MODE_AUTO = 0;
constexpr uint32_t FAN_STATIC_MODE = 1;
constexpr uint32_t FAN_CONTROL_FUZZY = 0, FAN_CONTROL_TABLE = 1;

constexpr si_fan_regs CI_FAN{trinity_smc_rreg, trinity_smc_wreg, CG_FDO_CTRL0, CG_FDO_CTRL1, CG_FDO_CTRL2,
                             CG_THERMAL_STATUS};

si_fan_saved_mode saved_mode(ci_power_info* pi)
{
    return {&pi->fan_ctrl_is_in_default_mode, &pi->t_min, &pi->fan_ctrl_default_mode};
}

}  // namespace

int ci_fan_ctrl_start_smc_fan_control(vazodu_device* rdev)
{
    ci_power_info* pi = ci_get_pi(rdev);
    if (!pi)
        return -EINVAL;
    if (pi->caps_od_fuzzy_fan_control_support) {
        if (ci_send_msg_to_smc_with_parameter(rdev, CI_SMC_MSG_START_FAN_CONTROL, FAN_CONTROL_FUZZY) !=
                CI_SMC_RESULT_OK ||
            ci_send_msg_to_smc_with_parameter(rdev, CI_SMC_MSG_SET_FAN_MAX_PWM,
                                              rdev->pm.dpm.fan.default_max_fan_pwm) != CI_SMC_RESULT_OK)
            return -EINVAL;
    } else if (ci_send_msg_to_smc_with_parameter(rdev, CI_SMC_MSG_START_FAN_CONTROL, FAN_CONTROL_TABLE) !=
               CI_SMC_RESULT_OK) {
        return -EINVAL;
    }
    pi->fan_is_controlled_by_smc = true;
    return 0;
}

void ci_fan_ctrl_set_static_mode(vazodu_device* rdev, uint32_t mode)
{
    if (ci_power_info* pi = ci_get_pi(rdev))
        si_fan_static_mode_in(rdev, CI_FAN, saved_mode(pi), mode);
}

void ci_fan_ctrl_set_default_mode(vazodu_device* rdev)
{
    if (ci_power_info* pi = ci_get_pi(rdev))
        si_fan_default_mode_in(rdev, CI_FAN, saved_mode(pi));
}

void ci_dpm_fan_ctrl_set_mode(vazodu_device* rdev, uint32_t mode)
{
    ci_power_info* pi = ci_get_pi(rdev);
    if (!pi)
        return;
    const bool smc_fan = rdev->pm.dpm.fan.ucode_fan_control;
    if (mode == FAN_MODE_AUTO) {
        if (smc_fan) {
            (void)ci_fan_ctrl_start_smc_fan_control(rdev);
            ci_fan_ctrl_set_static_mode(rdev, FAN_STATIC_MODE);
        } else {
            ci_fan_ctrl_set_default_mode(rdev);
        }
        return;
    }
    if (smc_fan && ci_send_msg_to_smc(rdev, CI_SMC_MSG_STOP_FAN_CONTROL) == CI_SMC_RESULT_OK)
        pi->fan_is_controlled_by_smc = false;
    ci_fan_ctrl_set_static_mode(rdev, mode);
}

uint32_t ci_dpm_fan_ctrl_get_mode(vazodu_device* rdev)
{
    const ci_power_info* pi = ci_get_pi(rdev);
    return si_fan_mode_in(rdev, CI_FAN, pi && pi->fan_is_controlled_by_smc);
}

int ci_dpm_get_fan_speed_percent(vazodu_device* rdev, uint32_t* speed)
{
    return si_fan_get_speed_percent_in(rdev, CI_FAN, speed);
}

int ci_dpm_set_fan_speed_percent(vazodu_device* rdev, uint32_t speed)
{
    const ci_power_info* pi = ci_get_pi(rdev);
    return si_fan_set_speed_percent_in(rdev, CI_FAN, pi && pi->fan_is_controlled_by_smc, speed);
}
