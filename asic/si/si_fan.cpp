// The fan controller of the Southern Islands chips: its PWM mode and
// minimum saved while the driver holds it in a static mode and put back for
// its default mode, the fan handed to the SMC (which then follows its fan
// table) or taken back, and the speed set and read as a share of duty100.
#include "asic/ni/ni_dpm.h"
#include "asic/si/si_dpm.h"
#include "asic/si/si_dpm_control.h"
#include "asic/si/si_pm_regs.h"
#include "asic/si/smc.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"

using namespace si_pm;

namespace {

// Doubles as the request to give the fan back in si_dpm_fan_ctrl_set_mode and as the answer of
// si_fan_mode_in while the SMC runs the fan.
constexpr uint32_t FAN_MODE_AUTO = 0;

uint32_t mmio_read(vazodu_device* rdev, uint32_t reg) { return rreg(rdev, reg); }
void mmio_write(vazodu_device* rdev, uint32_t reg, uint32_t value) { wreg(rdev, reg, value); }
// Initialised by position: CTRL0 holds the static duty, CTRL1 duty100, CTRL2 the PWM mode and
// TMIN, and the status register the duty now driven.
constexpr si_fan_regs SI_FAN{mmio_read, mmio_write, CG_FDO_CTRL0.offset, CG_FDO_CTRL1.offset, CG_FDO_CTRL2.offset,
                             CG_THERMAL_STATUS.offset};

// Hands out pointers into the power info, so the `_in` functions update the driver's own saved
// state through them.
si_fan_saved_mode saved_mode(si_power_info* si)
{
    return {&si->fan_ctrl_is_in_default_mode, &si->t_min, &si->fan_ctrl_default_mode};
}
constexpr uint32_t STATIC_MODE_SMC = 1;

// The fan table's fields (big-endian).
namespace fan_table {
constexpr uint32_t TEMP_MIN = 2, TEMP_MED = 4, TEMP_MAX = 6;
constexpr uint32_t SLOPE1 = 8, SLOPE2 = 10, FDO_MIN = 12;
constexpr uint32_t HYS_UP = 14, HYS_DOWN = 16, HYS_SLOPE = 18, TEMP_RESP_LIM = 20;
constexpr uint32_t REFRESH_PERIOD = 28, FDO_MAX = 32, TEMP_SRC = 34;
}  // namespace fan_table

// Keeps the low 16 bits, so a negative slope is stored in two's complement: -16 becomes FF F0.
void store_be16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

}  // namespace

// `table` must hold SI_FAN_TABLE_BYTES. It is left untouched when the curve is refused.
int si_fill_fan_table(const vazodu_dpm_fan& fan, uint32_t duty100, uint32_t xclk, uint32_t temp_source,
                      uint8_t* table)
{
    using namespace fan_table;
    // The slopes divide by the temperature steps: a table whose steps do not
    // rise describes no fan curve.
    if (duty100 == 0 || fan.t_med <= fan.t_min || fan.t_high <= fan.t_med)
        return -EINVAL;
    const int64_t t_diff1 = fan.t_med - fan.t_min, t_diff2 = fan.t_high - fan.t_med;
    // Widened before subtracting, so a curve whose PWM falls gives a negative difference instead
    // of a wrapped one.
    const int64_t pwm_diff1 = int64_t(fan.pwm_med) - fan.pwm_min, pwm_diff2 = int64_t(fan.pwm_high) - fan.pwm_med;
    // Sixteenths of a duty step per 100 temperature units, with 50 added to round. With duty100
    // 100, a PWM rise of 3000 over 2000 units gives 16 * 100 * 3000 / 2000 = 2400, and (50 + 2400)
    // / 100 = 24, which is 1.5 steps.
    const int64_t slope1 = (50 + 16 * int64_t(duty100) * pwm_diff1 / t_diff1) / 100;
    const int64_t slope2 = (50 + 16 * int64_t(duty100) * pwm_diff2 / t_diff2) / 100;
    for (uint32_t i = 0; i < SI_FAN_TABLE_BYTES; i++)
        table[i] = 0;
    // Rounded to the nearest hundred: 5449 gives 54, 5450 gives 55.
    store_be16(table + TEMP_MIN, (fan.t_min + 50u) / 100);
    store_be16(table + TEMP_MED, (fan.t_med + 50u) / 100);
    // This is t_max, not the t_high at which the second slope was measured.
    store_be16(table + TEMP_MAX, (fan.t_max + 50u) / 100);
    store_be16(table + SLOPE1, uint32_t(slope1));
    store_be16(table + SLOPE2, uint32_t(slope2));
    // PWM values are in ten-thousandths of full duty: 2000 with duty100 255 gives 51.
    store_be16(table + FDO_MIN, fan.pwm_min * duty100 / 10000);
    store_be16(table + HYS_UP, 1);
    store_be16(table + HYS_DOWN, fan.t_hyst);
    store_be16(table + HYS_SLOPE, 1);
    store_be16(table + TEMP_RESP_LIM, 5);
    // The product needs 64 bits: 10000 * 500000 is already past 32 bits, though the quotient,
    // 3125000, fits.
    ni_store_be32(table + REFRESH_PERIOD, uint32_t(uint64_t(xclk) * fan.cycle_delay / 1600));
    store_be16(table + FDO_MAX, duty100);
    table[TEMP_SRC] = uint8_t(temp_source);
    return 0;
}

void si_fan_static_mode_in(vazodu_device* rdev, const si_fan_regs& regs, const si_fan_saved_mode& saved,
                           uint32_t mode)
{
    const uint32_t v = regs.read(rdev, regs.mode);
    // Saved only on the way out of the default mode. A second static call would otherwise save the
    // static mode and the zero minimum as the defaults.
    if (*saved.in_default_mode) {
        *saved.default_mode = FDO_PWM_MODE.get(v);
        *saved.t_min = TMIN.get(v);
        *saved.in_default_mode = false;
    }
    regs.write(rdev, regs.mode, FDO_PWM_MODE.set(TMIN.set(v, 0), mode));
}

void si_fan_default_mode_in(vazodu_device* rdev, const si_fan_regs& regs, const si_fan_saved_mode& saved)
{
    // Still in the default mode, so the saved values may never have been filled in and must not be
    // written.
    if (*saved.in_default_mode)
        return;
    // Read afresh so that the register's other fields keep their present values.
    const uint32_t v = regs.read(rdev, regs.mode);
    regs.write(rdev, regs.mode, TMIN.set(FDO_PWM_MODE.set(v, *saved.default_mode), *saved.t_min));
    *saved.in_default_mode = true;
}

uint32_t si_fan_mode_in(vazodu_device* rdev, const si_fan_regs& regs, bool smc_fan)
{
    // The register cannot tell here: si_smc_fan_control_start leaves a static mode in it while the
    // SMC drives the fan.
    return smc_fan ? FAN_MODE_AUTO : FDO_PWM_MODE.get(regs.read(rdev, regs.mode));
}

int si_fan_get_speed_percent_in(vazodu_device* rdev, const si_fan_regs& regs, uint32_t* speed)
{
    if (rdev->pm.no_fan)
        return -ENOENT;
    const uint32_t duty100 = FMAX_DUTY100.get(regs.read(rdev, regs.duty100));
    const uint32_t duty = FDO_PWM_DUTY.get(regs.read(rdev, regs.status));
    if (duty100 == 0)
        return -EINVAL;
    // Truncated, then capped because the duty can read above duty100: 128 of 255 gives 50.
    const uint32_t percent = duty * 100 / duty100;
    *speed = percent > 100 ? 100 : percent;
    return 0;
}

int si_fan_set_speed_percent_in(vazodu_device* rdev, const si_fan_regs& regs, bool smc_fan, uint32_t speed)
{
    if (rdev->pm.no_fan)
        return -ENOENT;
    // While the SMC drives the fan the static duty is not the driver's to set.
    if (smc_fan || speed > 100)
        return -EINVAL;
    const uint32_t duty100 = FMAX_DUTY100.get(regs.read(rdev, regs.duty100));
    if (duty100 == 0)
        return -EINVAL;
    // Truncates, as the reading back does, so a speed may read one lower than set: 50 with duty100
    // 255 stores 127, which reads as 49.
    const uint32_t duty = uint32_t(uint64_t(speed) * duty100 / 100);
    regs.write(rdev, regs.static_duty, FDO_STATIC_DUTY.set(regs.read(rdev, regs.static_duty), duty));
    return 0;
}

void si_fan_static_mode(vazodu_device* rdev, uint32_t mode)
{
    if (si_power_info* si = si_get_pi(rdev))
        si_fan_static_mode_in(rdev, SI_FAN, saved_mode(si), mode);
}

void si_fan_default_mode(vazodu_device* rdev)
{
    if (si_power_info* si = si_get_pi(rdev))
        si_fan_default_mode_in(rdev, SI_FAN, saved_mode(si));
}

void si_smc_fan_control_start(vazodu_device* rdev)
{
    si_power_info* si = si_get_pi(rdev);
    if (!si)
        return;
    // The flag follows the SMC's answer, since the speed and mode functions rely on it. The static
    // mode below is set whatever the answer.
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
        // With SMC control configured, automatic means the SMC's fan table, and the saved default
        // mode is not restored.
        if (smc_fan)
            si_smc_fan_control_start(rdev);
        else
            si_fan_default_mode(rdev);
        return;
    }
    // If the SMC does not confirm the stop, the flag stays set, so setting a speed is still
    // refused and the mode still reads as automatic.
    if (smc_fan && si_smc_send_message(rdev, SI_SMC_MSG_STOP_FAN_CONTROL) == SI_SMC_RESULT_OK)
        si->fan_is_controlled_by_smc = false;
    si_fan_static_mode(rdev, mode);
}

uint32_t si_dpm_fan_ctrl_get_mode(vazodu_device* rdev)
{
    const si_power_info* si = si_get_pi(rdev);
    // Without power info the fan counts as not run by the SMC, and the mode comes from the
    // register.
    return si_fan_mode_in(rdev, SI_FAN, si && si->fan_is_controlled_by_smc);
}

int si_dpm_get_fan_speed_percent(vazodu_device* rdev, uint32_t* speed)
{
    return si_fan_get_speed_percent_in(rdev, SI_FAN, speed);
}

int si_dpm_set_fan_speed_percent(vazodu_device* rdev, uint32_t speed)
{
    const si_power_info* si = si_get_pi(rdev);
    return si_fan_set_speed_percent_in(rdev, SI_FAN, si && si->fan_is_controlled_by_smc, speed);
}
