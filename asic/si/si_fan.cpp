// The fan controller of the Southern Islands chips: its PWM mode and
// minimum saved while the driver holds it in a static mode and put back for
// its default mode, the fan handed to the SMC (which then follows its fan
// table) or taken back, and the speed set and read as a share of duty100.
#include "asic/si/si_dpm.h"
#include "asic/si/si_dpm_control.h"
#include "asic/si/si_pm_regs.h"
#include "asic/si/smc.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"

using namespace si_pm;

namespace {

constexpr uint32_t FAN_MODE_AUTO = 0;
constexpr uint32_t STATIC_MODE_SMC = 1;

}  // namespace

void si_fan_static_mode(vazodu_device* rdev, uint32_t mode)
{
    si_power_info* si = si_get_pi(rdev);
    if (!si)
        return;
    const uint32_t v = rreg(rdev, CG_FDO_CTRL2);
    if (si->fan_ctrl_is_in_default_mode) {
        si->fan_ctrl_default_mode = FDO_PWM_MODE.get(v);
        si->t_min = TMIN.get(v);
        si->fan_ctrl_is_in_default_mode = false;
    }
    wreg(rdev, CG_FDO_CTRL2, FDO_PWM_MODE.set(TMIN.set(v, 0), mode));
}

void si_fan_default_mode(vazodu_device* rdev)
{
    si_power_info* si = si_get_pi(rdev);
    if (!si || si->fan_ctrl_is_in_default_mode)
        return;
    const uint32_t v = rreg(rdev, CG_FDO_CTRL2);
    wreg(rdev, CG_FDO_CTRL2, TMIN.set(FDO_PWM_MODE.set(v, si->fan_ctrl_default_mode), si->t_min));
    si->fan_ctrl_is_in_default_mode = true;
}

void si_smc_fan_control_start(vazodu_device* rdev)
{
    si_power_info* si = si_get_pi(rdev);
    if (!si)
        return;
    if (si_smc_send_message(rdev, SI_SMC_MSG_START_FAN_CONTROL) == SI_SMC_RESULT_OK)
        si->fan_is_controlled_by_smc = true;
    si_fan_static_mode(rdev, STATIC_MODE_SMC);
}

void si_dpm_fan_ctrl_set_mode(vazodu_device* rdev, uint32_t mode)
{
    si_power_info* si = si_get_pi(rdev);
    if (!si)
        return;
    const bool smc_fan = rdev->pm.dpm.fan.ucode_fan_control;
    if (mode == FAN_MODE_AUTO) {
        if (smc_fan)
            si_smc_fan_control_start(rdev);
        else
            si_fan_default_mode(rdev);
        return;
    }
    if (smc_fan && si_smc_send_message(rdev, SI_SMC_MSG_STOP_FAN_CONTROL) == SI_SMC_RESULT_OK)
        si->fan_is_controlled_by_smc = false;
    si_fan_static_mode(rdev, mode);
}

uint32_t si_dpm_fan_ctrl_get_mode(vazodu_device* rdev)
{
    const si_power_info* si = si_get_pi(rdev);
    if (si && si->fan_is_controlled_by_smc)
        return FAN_MODE_AUTO;
    return FDO_PWM_MODE.get(rreg(rdev, CG_FDO_CTRL2));
}

int si_dpm_get_fan_speed_percent(vazodu_device* rdev, uint32_t* speed)
{
    if (rdev->pm.no_fan)
        return -ENOENT;
    const uint32_t duty100 = FMAX_DUTY100.get(rreg(rdev, CG_FDO_CTRL1));
    const uint32_t duty = FDO_PWM_DUTY.get(rreg(rdev, CG_THERMAL_STATUS));
    if (duty100 == 0)
        return -EINVAL;
    const uint32_t percent = duty * 100 / duty100;
    *speed = percent > 100 ? 100 : percent;
    return 0;
}

int si_dpm_set_fan_speed_percent(vazodu_device* rdev, uint32_t speed)
{
    if (rdev->pm.no_fan)
        return -ENOENT;
    const si_power_info* si = si_get_pi(rdev);
    if ((si && si->fan_is_controlled_by_smc) || speed > 100)
        return -EINVAL;
    const uint32_t duty100 = FMAX_DUTY100.get(rreg(rdev, CG_FDO_CTRL1));
    if (duty100 == 0)
        return -EINVAL;
    const uint32_t duty = uint32_t(uint64_t(speed) * duty100 / 100);
    wreg(rdev, CG_FDO_CTRL0, FDO_STATIC_DUTY.set(rreg(rdev, CG_FDO_CTRL0), duty));
    return 0;
}
