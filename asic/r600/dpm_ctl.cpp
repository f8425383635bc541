// The R600-class power controller, one operation per register field. Every
// operation is a read-modify-write of its field unless it writes the whole
// register; the waits poll once a microsecond up to the device's timeout and
// give up silently, as the controller's users expect.
#include <initializer_list>

#include "asic/r600/dpm.h"
#include "asic/r600/dpm_regs.h"
#include "device/asic.h"
#include "device/vazodu.h"
#include "host/time.h"

using namespace r600_dpm;

namespace {

// The read and the write are two separate register accesses with no lock taken here, so callers
// must not let two updates of the same register interleave, or the later write undoes the earlier
// one. Bits outside the field go back as they were read.
void set_field(vazodu_device* rdev, reg32 r, field f, uint32_t value)
{
    wreg(rdev, r, f.set(rreg(rdev, r), value));
}

// Writes the bit exactly as given. Fields that switch something off when set, such as
// SCLK_PWRMGT_OFF, therefore get the negated flag from their callers.
void set_bit(vazodu_device* rdev, reg32 r, field f, bool on)
{
    set_field(rdev, r, f, on ? 1 : 0);
}

// Polls until `done` holds or the timeout passes.
template <typename Done>
void poll(vazodu_device* rdev, Done done)
{
    // The condition is tested before each delay, so one that already holds costs no wait. With a
    // timeout of 0 it is not tested at all. The caller gets no result and must read the register
    // again if it needs to know whether the wait succeeded.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (done())
            return;
        delay_us(1);
    }
}

}  // namespace

void r600_pm_dynamic_enable(vazodu_device* rdev, bool enable)
{
    set_bit(rdev, GENERAL_PWRMGT, GLOBAL_PWRMGT_EN, enable);
}

// Reads back the bit that r600_pm_dynamic_enable and r600_pm_stop write, so it reports the
// hardware's setting and not a software flag.
bool r600_pm_dynamic_enabled(vazodu_device* rdev)
{
    return GLOBAL_PWRMGT_EN.get(rreg(rdev, GENERAL_PWRMGT));
}

void r600_pm_static_enable(vazodu_device* rdev)
{
    set_bit(rdev, GENERAL_PWRMGT, STATIC_PM_EN, true);
}

void r600_pm_thermal_protection_enable(vazodu_device* rdev, bool enable)
{
    // The register bit disables protection, hence the inversion: enable = true writes 0.
    set_bit(rdev, GENERAL_PWRMGT, THERMAL_PROTECTION_DIS, !enable);
}

void r600_pm_pcie_gen2_enable(vazodu_device* rdev, bool enable)
{
    set_bit(rdev, GENERAL_PWRMGT, ENABLE_GEN2PCIE, enable);
}

void r600_pm_stop(vazodu_device* rdev)
{
    // Clears only the global enable. The static enable, thermal protection and PCIe bits of the
    // same register keep their values.
    set_bit(rdev, GENERAL_PWRMGT, GLOBAL_PWRMGT_EN, false);
}

void r600_pm_sclk_control_enable(vazodu_device* rdev, bool enable)
{
    set_bit(rdev, SCLK_PWRMGT_CNTL, SCLK_PWRMGT_OFF, !enable);
}

void r600_pm_select_trend(vazodu_device* rdev, uint32_t mode)
{
    uint32_t v = rreg(rdev, SCLK_PWRMGT_CNTL);
    // Mode 0 drops the forced trend and leaves FIR_TREND_MODE alone. Mode 1 forces with the mode
    // bit at 0, mode 2 with it at 1, and a larger value forces whatever mode bit is already there.
    // Both fields are built in `v` and reach the register in a single write.
    if (mode == 0) {
        v = FIR_FORCE_TREND_SEL.set(v, 0);
    } else {
        v = FIR_FORCE_TREND_SEL.set(v, 1);
        if (mode == 1)
            v = FIR_TREND_MODE.set(v, 0);
        else if (mode == 2)
            v = FIR_TREND_MODE.set(v, 1);
    }
    wreg(rdev, SCLK_PWRMGT_CNTL, v);
}

void r600_pm_gfx_clock_gating_enable(vazodu_device* rdev, bool enable)
{
    // Turning gating on needs just the enable bit. Turning it off also needs the RLC handshake and
    // the flush below.
    if (enable) {
        set_bit(rdev, SCLK_PWRMGT_CNTL, DYN_GFX_CLK_OFF_EN, true);
        return;
    }
    // Gating is switched off before the RLC is asked, so the clock cannot be gated again once the
    // RLC has answered.
    set_bit(rdev, SCLK_PWRMGT_CNTL, DYN_GFX_CLK_OFF_EN, false);
    // The RLC confirms the graphics clock is back before it is flushed.
    wreg(rdev, CG_RLC_REQ_AND_RSP, RLC_REQ.make(RLC_REQ_GFX_OFF));
    // If the answer does not come within the timeout, the request is still withdrawn and the flush
    // still issued.
    poll(rdev, [&] { return RLC_RSP.get(rreg(rdev, CG_RLC_REQ_AND_RSP)) == RLC_RSP_DONE; });
    wreg(rdev, CG_RLC_REQ_AND_RSP, 0);
    // The read that follows pushes the write out to the device before the function returns.
    wreg(rdev, RLC_GFX_FLUSH, 1);
    (void)rreg(rdev, RLC_GFX_FLUSH);
}

void r600_pm_mclk_control_enable(vazodu_device* rdev, bool enable)
{
    set_bit(rdev, MCLK_PWRMGT_CNTL, MPLL_PWRMGT_OFF, !enable);
}

void r600_pm_spll_bypass_on(vazodu_device* rdev)
{
    set_bit(rdev, CG_SPLL_FUNC_CNTL, SPLL_BYPASS_EN, true);
}

void r600_pm_spll_bypass_enable(vazodu_device* rdev, bool enable)
{
    set_bit(rdev, CG_SPLL_FUNC_CNTL, SPLL_BYPASS_EN, enable);
}

// Used after switching the bypass on and after switching it off, since the status reports a
// completed change and not its direction.
void r600_pm_wait_spll_change(vazodu_device* rdev)
{
    poll(rdev, [&] { return SPLL_CHG_STATUS.get(rreg(rdev, CG_SPLL_FUNC_CNTL)) != 0; });
}

void r600_pm_set_61c_count(vazodu_device* rdev, uint32_t value)
{
    set_field(rdev, CG_TPC, TPC_COUNT, value);
}

void r600_pm_set_61c_unit(vazodu_device* rdev, uint32_t value)
{
    set_field(rdev, CG_TPC, TPC_UNIT, value);
}

void r600_pm_set_mpll_lock_time(vazodu_device* rdev, uint32_t value)
{
    set_field(rdev, MPLL_TIME, MPLL_LOCK_TIME, value);
}

void r600_pm_set_mpll_reset_time(vazodu_device* rdev, uint32_t value)
{
    set_field(rdev, MPLL_TIME, MPLL_RESET_TIME, value);
}

void r600_pm_sclk_step_set_post_div(vazodu_device* rdev, uint32_t step, uint32_t value)
{
    // The three dividers and the step time share this register, so each setter keeps what the
    // others wrote and they can be called in any order.
    set_field(rdev, sclk_step_part1(step), STEP_POST_DIV, value);
}

void r600_pm_sclk_step_set_fb_div(vazodu_device* rdev, uint32_t step, uint32_t value)
{
    set_field(rdev, sclk_step_part1(step), STEP_FB_DIV, value);
}

void r600_pm_sclk_step_set_ref_div(vazodu_device* rdev, uint32_t step, uint32_t value)
{
    set_field(rdev, sclk_step_part1(step), STEP_REF_DIV, value);
}

void r600_pm_sclk_step_set_time(vazodu_device* rdev, uint32_t step, uint32_t value)
{
    set_field(rdev, sclk_step_part1(step), STEP_TIME, value);
}

void r600_pm_sclk_step_post_div_enable(vazodu_device* rdev, uint32_t step, bool enable)
{
    // The enable bits sit in the step's second register, so a step's dividers can be programmed
    // without enabling it.
    set_bit(rdev, sclk_step_part2(step), STEP_POST_DIV_EN, enable);
}

void r600_pm_sclk_step_bit30(vazodu_device* rdev, uint32_t step, bool on)
{
    set_bit(rdev, sclk_step_part2(step), STEP_BIT30, on);
}

void r600_pm_sclk_step_enable(vazodu_device* rdev, uint32_t step, bool enable)
{
    set_bit(rdev, sclk_step_part2(step), STEP_ENABLE, enable);
}

void r600_pm_set_voltage_time(vazodu_device* rdev, uint32_t value)
{
    set_field(rdev, VID_RT, VID_CRT, value);
}

void r600_pm_set_voltage_time_unit(vazodu_device* rdev, uint32_t value)
{
    set_field(rdev, VID_RT, VID_CRTU, value);
}

void r600_pm_set_6f8_bits16(vazodu_device* rdev, uint32_t value)
{
    set_field(rdev, VID_RT, SSTU, value);
}

void r600_pm_level_enable(vazodu_device* rdev, uint32_t level, bool enable)
{
    // The enable, the three indices, the watermark and the PCIe bit of a level share one register,
    // and each setter changes its own field only.
    set_bit(rdev, level_register(level), LEVEL_ENABLE, enable);
}

void r600_pm_level_set_voltage_index(vazodu_device* rdev, uint32_t level, uint32_t index)
{
    set_field(rdev, level_register(level), LEVEL_VOLTAGE_INDEX, index);
}

void r600_pm_level_set_mclk_index(vazodu_device* rdev, uint32_t level, uint32_t index)
{
    set_field(rdev, level_register(level), LEVEL_MCLK_INDEX, index);
}

void r600_pm_level_set_sclk_index(vazodu_device* rdev, uint32_t level, uint32_t index)
{
    set_field(rdev, level_register(level), LEVEL_SCLK_INDEX, index);
}

void r600_pm_level_set_watermark(vazodu_device* rdev, uint32_t level, uint32_t which)
{
    // Any value other than R600_DISPLAY_WATERMARK_HIGH selects the low watermark.
    set_bit(rdev, level_register(level), LEVEL_WATERMARK_HIGH, which == R600_DISPLAY_WATERMARK_HIGH);
}

void r600_pm_level_set_pcie_gen2(vazodu_device* rdev, uint32_t level, bool on)
{
    set_bit(rdev, level_register(level), LEVEL_PCIE_GEN2, on);
}

uint32_t r600_pm_get_target_level(vazodu_device* rdev)
{
    return TARGET_PROFILE_INDEX.get(rreg(rdev, TARGET_AND_CURRENT_PROFILE_INDEX));
}

uint32_t r600_pm_get_current_level(vazodu_device* rdev)
{
    return CURRENT_PROFILE_INDEX.get(rreg(rdev, TARGET_AND_CURRENT_PROFILE_INDEX));
}

void r600_pm_set_enter_level(vazodu_device* rdev, uint32_t level)
{
    set_field(rdev, TARGET_AND_CURRENT_PROFILE_INDEX, DYN_PWR_ENTER_INDEX, level);
}

void r600_pm_wait_level_reached(vazodu_device* rdev, uint32_t level)
{
    // The target is awaited first, then the current level. Each poll has its own timeout, so the
    // call can take twice the device's timeout before it gives up.
    poll(rdev, [&] { return r600_pm_get_target_level(rdev) == level; });
    poll(rdev, [&] { return r600_pm_get_current_level(rdev) == level; });
}

void r600_pm_wait_level_left(vazodu_device* rdev, uint32_t level)
{
    // The mirror of the wait above: it ends once neither index names `level`, whichever level the
    // controller moved to.
    poll(rdev, [&] { return r600_pm_get_target_level(rdev) != level; });
    poll(rdev, [&] { return r600_pm_get_current_level(rdev) != level; });
}

void r600_pm_voltage_gpio_enable(vazodu_device* rdev, uint32_t low, uint32_t high)
{
    wreg(rdev, LOWER_GPIO_ENABLE, low);
    wreg(rdev, UPPER_GPIO_ENABLE, high);
}

void r600_pm_level_set_voltage_gpio(vazodu_device* rdev, uint32_t level, uint64_t pins)
{
    wreg(rdev, level_voltage_gpio(level), uint32_t(pins));
    const uint32_t bits = (1u << VID_UPPER_GPIO_BITS) - 1;
    // The upper pins of all four levels are packed into one register, level 0 highest: level 3
    // shifts by 0, level 1 by two field widths. `level` must not exceed 3, or the unsigned
    // subtraction wraps.
    const uint32_t shift = VID_UPPER_GPIO_BITS * (3 - level);
    wreg_mask(rdev, VID_UPPER_GPIO_CNTL, bits << shift, (uint32_t(pins >> 32) & bits) << shift);
}

void r600_pm_voltage_gpio_release(vazodu_device* rdev, uint64_t mask)
{
    // Clears the pins named by the low 32 bits of the mask in each of the three pad registers.
    for (reg32 r : {GPIOPAD_MASK, GPIOPAD_EN, GPIOPAD_A})
        wreg_mask(rdev, r, uint32_t(mask), 0);
}

void r600_pm_set_74c(vazodu_device* rdev, uint32_t value)
{
    wreg(rdev, CG_BSP_74C, value);
}

void r600_pm_set_744_low(vazodu_device* rdev, uint32_t value)
{
    set_field(rdev, CG_FTV, FTV_LOW, value);
}

void r600_pm_set_744_high(vazodu_device* rdev, uint32_t value)
{
    set_field(rdev, CG_FTV, FTV_HIGH, value);
}

void r600_pm_set_748_low(vazodu_device* rdev, uint32_t value)
{
    set_field(rdev, CG_FFCT, FFCT_LOW, value);
}

void r600_pm_set_748_high(vazodu_device* rdev, uint32_t value)
{
    set_field(rdev, CG_FFCT, FFCT_HIGH, value);
}

void r600_pm_set_748_unit(vazodu_device* rdev, uint32_t value)
{
    set_field(rdev, CG_FFCT, FFCT_UNIT, value);
}

void r600_pm_set_step_trend_counts(vazodu_device* rdev, uint32_t step, uint32_t up, uint32_t down)
{
    // Writes the whole register without masking, so `up` must stay below the bit where the down
    // count starts or it would corrupt that count.
    wreg(rdev, step_trend_counts(step), up | down << TREND_DOWN.shift);
}

void r600_pm_set_sample_period(vazodu_device* rdev, uint32_t unit, uint32_t period)
{
    // The period takes the low bits and the unit sits above it, the reverse of the argument order.
    // The period must fit below the unit's shift.
    wreg(rdev, CG_SAMPLE_PERIOD, period | unit << SAMPLE_UNIT.shift);
}

void r600_pm_set_level_thresholds(vazodu_device* rdev, uint32_t low_to_medium, uint32_t medium_to_high,
                                  uint32_t high_to_medium, uint32_t medium_to_low)
{
    // One register holds both upward thresholds and the other both downward ones. In each, the
    // first argument of the pair takes the low part and must fit below THRESHOLD_HI's shift.
    wreg(rdev, CG_LEVEL_THRESHOLDS_UP, low_to_medium | medium_to_high << THRESHOLD_HI.shift);
    wreg(rdev, CG_LEVEL_THRESHOLDS_DOWN, high_to_medium | medium_to_low << THRESHOLD_HI.shift);
}

void r600_pm_set_798(vazodu_device* rdev, uint32_t value)
{
    set_field(rdev, CG_798, CG_798_VALUE, value);
}

void r600_pm_set_7a8_count(vazodu_device* rdev, uint32_t value)
{
    set_field(rdev, CG_7A8, CG_7A8_COUNT, value);
}

void r600_pm_set_7a8_unit(vazodu_device* rdev, uint32_t value)
{
    set_field(rdev, CG_7A8, CG_7A8_UNIT, value);
}

void r600_pm_set_7cc_count(vazodu_device* rdev, uint32_t value)
{
    set_field(rdev, CG_7CC, CG_7CC_COUNT, value);
}

void r600_pm_set_7cc_unit(vazodu_device* rdev, uint32_t value)
{
    set_field(rdev, CG_7CC, CG_7CC_UNIT, value);
}

void r600_pm_set_default_timers(vazodu_device* rdev)
{
    // Each call updates one field, so other bits in these five registers survive. A family that
    // needs different values can override single fields afterwards.
    r600_pm_set_61c_unit(rdev, 0);
    r600_pm_set_61c_count(rdev, 512);
    r600_pm_set_7a8_unit(rdev, 0);
    r600_pm_set_7a8_count(rdev, 200);
    r600_pm_set_7cc_unit(rdev, 0);
    r600_pm_set_7cc_count(rdev, 1024);
    r600_pm_set_748_unit(rdev, 0);
    r600_pm_set_748_low(rdev, 256);
    r600_pm_set_748_high(rdev, 7);
    r600_pm_set_744_low(rdev, 32);
    r600_pm_set_744_high(rdev, 64);
}

void r600_pm_start_sclk(vazodu_device* rdev)
{
    // Engine and memory clock control are both off before the controller is enabled, so it does
    // not change clocks while the PLL is being switched below.
    r600_pm_sclk_control_enable(rdev, false);
    r600_pm_mclk_control_enable(rdev, false);
    r600_pm_dynamic_enable(rdev, true);
    // The PLL changes land between frames of both CRTCs.
    if (rdev->asic->display.wait_for_vblank) {
        // The hook is optional; without it the sequence goes straight on to the PLL.
        rdev->asic->display.wait_for_vblank(rdev, 0);
        rdev->asic->display.wait_for_vblank(rdev, 1);
    }
    // Two full rounds of bypass on and off, each change followed by its wait, ending with the
    // bypass off. A wait that times out does not stop the sequence.
    for (int i = 0; i < 2; i++) {
        r600_pm_spll_bypass_on(rdev);
        r600_pm_wait_spll_change(rdev);
        r600_pm_spll_bypass_enable(rdev, false);
        r600_pm_wait_spll_change(rdev);
    }
    // Handed to the controller only now that the PLL is out of bypass. Memory clock control stays
    // off.
    r600_pm_sclk_control_enable(rdev, true);
}

void r600_pm_start(vazodu_device* rdev)
{
    r600_pm_start_sclk(rdev);
    // Has to come last, because r600_pm_start_sclk turns memory clock control off.
    r600_pm_mclk_control_enable(rdev, true);
}
