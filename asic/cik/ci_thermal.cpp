// The thermal side of BONAIRE and HAWAII DPM: the comparator's thresholds
// and interrupts, the thermal source of automatic throttling, thermal
// engine-clock DPM, spread spectrum, and the thermal controller start that
// sets up the tachometer and hands the fan to the SMC with its fan table.
#include "asic/cik/ci_dpm.h"
#include "asic/cik/ci_dpm_control.h"
#include "asic/cik/ci_pm_regs.h"
#include "asic/cik/ci_smc.h"
#include "asic/cik/cik.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/rv770/dpm.h"
#include "asic/si/si_dpm_control.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"

using namespace ci_pm;

namespace {

// The comparator's thresholds (°C) and the device's thermal range.
constexpr uint32_t THERMAL_HIGH_C = 120;
constexpr uint32_t THERMAL_LOW_C = 90;
constexpr uint32_t TACH_PWM_RESP_RATE_DEFAULT = 0x28;
constexpr uint32_t FAN_STATIC_MODE = 1;
constexpr uint32_t THERMAL_SOURCE = 1u << RV770_AUTO_THROTTLE_SOURCE_THERMAL;

uint32_t smc_rreg(vazodu_device* rdev, uint32_t reg) { return trinity_smc_rreg(rdev, reg); }

void smc_wreg_mask(vazodu_device* rdev, uint32_t reg, uint32_t clear, uint32_t set)
{
    trinity_smc_wreg(rdev, reg, (trinity_smc_rreg(rdev, reg) & ~clear) | set);
}

// Throttle protection follows the active sources: on (when the record
// protects) for the thermal and external sources, off for any other set.
void set_dpm_event_sources(vazodu_device* rdev, const ci_power_info* pi, uint32_t sources)
{
    const bool protect = (sources == 1 || sources == 2 || sources == 3) && pi->thermal_protection;
    smc_wreg_mask(rdev, GENERAL_PWRMGT, THERMAL_PROTECTION_DIS.mask(), protect ? 0 : THERMAL_PROTECTION_DIS.mask());
}

// The fan table into the SMC's memory; a board whose table cannot be built
// (no table address, no duty100, temperatures that do not rise) or copied
// keeps its fan with the driver.
bool upload_fan_table(vazodu_device* rdev, const ci_power_info* pi)
{
    vazodu_dpm_fan& fan = rdev->pm.dpm.fan;
    uint8_t table[SI_FAN_TABLE_BYTES];
    const uint32_t duty100 = FMAX_DUTY100.get(smc_rreg(rdev, CG_FDO_CTRL1));
    if (!pi->fan_table_start ||
        si_fill_fan_table(fan, duty100, cik_get_ref_clock(rdev), TEMP_SEL.get(smc_rreg(rdev, CG_MULT_THERMAL_CTRL)),
                          table)) {
        fan.ucode_fan_control = false;
        return false;
    }
    if (ci_copy_bytes_to_smc(rdev, pi->fan_table_start, table, SI_FAN_TABLE_BYTES, pi->sram_end)) {
        print_log("DRM Error Failed to load fan table to the SMC.\n");
        fan.ucode_fan_control = false;
        return false;
    }
    return true;
}

}  // namespace

int ci_thermal_set_temperature_range(vazodu_device* rdev)
{
    const uint32_t v = smc_rreg(rdev, CG_THERMAL_INT);
    trinity_smc_wreg(rdev, CG_THERMAL_INT, DIG_THERM_INTL.set(DIG_THERM_INTH.set(v, THERMAL_HIGH_C), THERMAL_LOW_C));
    rdev->pm.dpm.thermal.min_temp = int(THERMAL_LOW_C * 1000);
    rdev->pm.dpm.thermal.max_temp = int(THERMAL_HIGH_C * 1000);
    return 0;
}

int ci_thermal_enable_alert(vazodu_device* rdev, bool enable)
{
    if (enable) {
        smc_wreg_mask(rdev, CG_THERMAL_INT, THERM_INT_MASKS, 0);
        rdev->irq.dpm_thermal = false;
        return ci_smc_answer(ci_send_msg_to_smc(rdev, CI_SMC_MSG_THERMAL_CONTROL_ENABLE));
    }
    smc_wreg_mask(rdev, CG_THERMAL_INT, 0, THERM_INT_MASKS);
    rdev->irq.dpm_thermal = true;
    return ci_smc_answer(ci_send_msg_to_smc(rdev, CI_SMC_MSG_THERMAL_CONTROL_DISABLE));
}

void ci_enable_auto_throttle_source(vazodu_device* rdev, bool enable)
{
    ci_power_info* pi = ci_get_pi(rdev);
    if (!pi || bool(pi->active_auto_throttle_sources & THERMAL_SOURCE) == enable)
        return;
    if (enable)
        pi->active_auto_throttle_sources |= THERMAL_SOURCE;
    else
        pi->active_auto_throttle_sources &= ~THERMAL_SOURCE;
    set_dpm_event_sources(rdev, pi, pi->active_auto_throttle_sources);
}

int ci_enable_thermal_based_sclk_dpm(vazodu_device* rdev, bool enable)
{
    const ci_power_info* pi = ci_get_pi(rdev);
    if (!pi || !pi->thermal_sclk_dpm_enabled)
        return 0;
    return ci_smc_answer(ci_send_msg_to_smc(rdev, enable ? CI_SMC_MSG_ENABLE_THERMAL_DPM : CI_SMC_MSG_DISABLE_THERMAL_DPM));
}

void ci_enable_spread_spectrum(vazodu_device* rdev, bool enable)
{
    const ci_power_info* pi = ci_get_pi(rdev);
    if (enable) {
        if (pi && pi->caps_sclk_ss_support)
            smc_wreg_mask(rdev, GENERAL_PWRMGT, 0, DYN_SPREAD_SPECTRUM_EN.mask());
        return;
    }
    smc_wreg_mask(rdev, CG_SPLL_SPREAD_SPECTRUM, SSEN.mask(), 0);
    smc_wreg_mask(rdev, GENERAL_PWRMGT, DYN_SPREAD_SPECTRUM_EN.mask(), 0);
}

int ci_thermal_start_thermal_controller(vazodu_device* rdev)
{
    const ci_power_info* pi = ci_get_pi(rdev);
    if (!pi)
        return -EINVAL;
    if (const uint8_t pulses = rdev->pm.fan_pulses_per_revolution)
        smc_wreg_mask(rdev, CG_TACH_CTRL, EDGE_PER_REV.mask(), EDGE_PER_REV.make(pulses - 1u));
    smc_wreg_mask(rdev, CG_FDO_CTRL2, TACH_PWM_RESP_RATE.mask(), TACH_PWM_RESP_RATE.make(TACH_PWM_RESP_RATE_DEFAULT));
    (void)ci_thermal_set_temperature_range(rdev);
    if (const int r = ci_thermal_enable_alert(rdev, true))
        return r;
    if (rdev->pm.dpm.fan.ucode_fan_control && upload_fan_table(rdev, pi)) {
        (void)ci_fan_ctrl_start_smc_fan_control(rdev);
        ci_fan_ctrl_set_static_mode(rdev, FAN_STATIC_MODE);
    }
    return 0;
}
