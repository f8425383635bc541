// The power-state hooks of families 0 to 17: display requests held off
// around a clock change, the voltage GPIO and engine-clock dividers of a
// state, the profile table and the dynamic method's next state.
#include "asic/r100/r100.h"

#include <initializer_list>

#include "asic/r100/regs.h"
#include "display/legacy_pll_regs.h"
#include "display/vazodu_mode.h"
#include "host/log.h"
#include "host/time.h"

using namespace r100;

namespace {

// The misc word of a legacy power state.
constexpr field MISC_VOLTAGE_DROP{2, 1};
constexpr field MISC_REDUCED_SPEED_SCLK{8, 1};
constexpr field MISC_DYNAMIC_VOLTAGE{9, 1};
constexpr field MISC_3D_IDLE_ONLY{22, 1};
constexpr field MISC_DIV_BY_2{23, 1};
constexpr field MISC_DIV_BY_4{24, 1};
constexpr field MISC_DYN_HDP_BLOCK{25, 1};

// SCLK_CNTL2 and SCLK_MORE_CNTL bits.
constexpr field SCLK2_REDUCED_SPEED{16, 1};
constexpr field SCLK2_DIV_BY_4{18, 1};
// Covers the divide-by-4 bit, so r100_pm_misc starts with no divider and adds one if the state
// asks for it.
constexpr uint32_t SCLK2_CLEARED = 0x60000;            // bits 17-18
constexpr field SCLK_MORE_REDUCED_SPEED{16, 1};
constexpr field SCLK_MORE_VOLTAGE_DROP_EN{17, 1};
constexpr field SCLK_MORE_VOLTAGE_DROP_SYNC{19, 1};
// Bit 16 is the reduced-speed bit; bits 20 and 21 hold the delay code from VOLTAGE_DELAYS. Bits 17
// and 19 are left out, so r100_pm_misc has to set or clear them itself.
constexpr uint32_t SCLK_MORE_CLEARED = 0x310000;       // bits 16, 20, 21
// Bits 17 and 19 together: the voltage-drop enable and its sync bit.
constexpr uint32_t SCLK_MORE_VOLTAGE_DELAY_ON = 0xA0000;
struct voltage_delay_code {
    uint32_t delay_us, bits;
};
// Matched exactly: a delay of 66, 99 or 132 gets its code, while another nonzero delay leaves bits
// 20 and 21 at zero.
constexpr voltage_delay_code VOLTAGE_DELAYS[] = {{66, 0x100000}, {99, 0x200000}, {132, 0x300000}};

// Sets (prepare) or clears (finish) the display-request hold of every lit CRTC.
void hold_display_requests(vazodu_device* rdev, bool hold)
{
    // Bounded by the array size as well as the reported count. Empty slots and dark CRTCs are
    // passed over.
    for (uint32_t i = 0; i < rdev->num_crtc && i < VAZODU_MAX_CRTCS; i++) {
        const vazodu_crtc* crtc = rdev->mode_info.crtcs[i];
        if (!crtc || !crtc->enabled)
            continue;
        const reg32 reg = crtc->crtc_id == 0 ? CRTC_GEN_CNTL : CRTC2_GEN_CNTL;
        wreg_mask(rdev, reg, CRTC_DISP_REQ_EN_B.mask(), hold ? CRTC_DISP_REQ_EN_B.mask() : 0);
    }
}

void set_profile(vazodu_pm_profile& p, int off, int on)
{
    p = {off, on, 0, 0};
}

}  // namespace

void r100_pm_set_gpio_voltage(vazodu_device* rdev, const vazodu_voltage& v, uint32_t misc)
{
    if (v.type != VOLTAGE_GPIO || !v.gpio.valid)
        return;
    uint32_t value = rreg(rdev, v.gpio.reg);
    // The GPIO's level that drops the voltage depends on its polarity.
    const bool drop = MISC_VOLTAGE_DROP.get(misc);
    // The bit is set when both are true or both are false. With active_high set, a drop sets the
    // bit and no drop clears it; with it clear, the two results swap.
    if (drop == v.active_high)
        value |= v.gpio.mask;
    else
        value &= ~v.gpio.mask;
    wreg(rdev, v.gpio.reg, value);
    // Waiting here gives the voltage time to change before r100_pm_misc goes on to the clock
    // registers.
    if (v.delay)
        delay_us(v.delay);
}

void r100_pm_set_requested_lanes(vazodu_device* rdev)
{
    const vazodu_pm& pm = rdev->pm;
    const vazodu_power_state& ps = pm.power_state[pm.requested_power_state_index];
    // The current index must still name the old state at this point. If it were updated first,
    // both lane counts would match and the link would keep its width. The hook is optional, hence
    // the null test.
    if ((rdev->flags & VAZODU_IS_PCIE) && !vazodu_is_igp(rdev) && rdev->asic->pm.set_pcie_lanes
        && ps.pcie_lanes != pm.power_state[pm.current_power_state_index].pcie_lanes)
        rdev->asic->pm.set_pcie_lanes(rdev, static_cast<int>(ps.pcie_lanes));
}

void r100_pm_prepare(vazodu_device* rdev)
{
    hold_display_requests(rdev, true);
}

void r100_pm_finish(vazodu_device* rdev)
{
    // The hold bit is cleared outright, not restored from a saved value, on the CRTCs that are lit
    // at this moment.
    hold_display_requests(rdev, false);
}

void r100_pm_misc(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    const vazodu_power_state& ps = pm.power_state[pm.requested_power_state_index];
    const uint32_t misc = ps.misc;
    const vazodu_voltage& voltage = ps.clock_info[0].voltage;
    // Voltage is handled first, then the three clock registers are read, edited in local copies
    // and written once each, and the link width comes last.
    r100_pm_set_gpio_voltage(rdev, voltage, misc);

    uint32_t sclk_cntl = rreg_pll(rdev, PLL_SCLK_CNTL);
    uint32_t sclk_cntl2 = rreg_pll(rdev, PLL_SCLK_CNTL2) & ~SCLK2_CLEARED;
    uint32_t sclk_more = rreg_pll(rdev, legacy_pll::SCLK_MORE_CNTL) & ~SCLK_MORE_CLEARED;
    if (MISC_REDUCED_SPEED_SCLK.get(misc)) {
        sclk_more |= SCLK_MORE_REDUCED_SPEED.mask();
        // The idle-only choice is written both ways here, because this bit is not part of
        // SCLK2_CLEARED and an old value would otherwise survive.
        sclk_cntl2 = SCLK2_REDUCED_SPEED.set(sclk_cntl2, MISC_3D_IDLE_ONLY.get(misc));
        // Divide by 2 wins if both flags are set, and it is expressed by leaving bits 17 and 18 at
        // zero.
        if (!MISC_DIV_BY_2.get(misc) && MISC_DIV_BY_4.get(misc))
            sclk_cntl2 |= SCLK2_DIV_BY_4.mask();
    }
    if (MISC_DYNAMIC_VOLTAGE.get(misc)) {
        if (voltage.delay) {
            // A delay of 99 ends up as 0xA0000 | 0x200000 = 0x2A0000.
            sclk_more |= SCLK_MORE_VOLTAGE_DELAY_ON;
            for (const voltage_delay_code& d : VOLTAGE_DELAYS)
                if (voltage.delay == d.delay_us)
                    sclk_more |= d.bits;
        } else {
            // With no delay the drop is enabled without sync. The sync bit may still be set from
            // the value read, so it is cleared explicitly.
            sclk_more &= ~SCLK_MORE_VOLTAGE_DROP_SYNC.mask();
            sclk_more |= SCLK_MORE_VOLTAGE_DROP_EN.mask();
        }
    } else {
        sclk_more &= ~SCLK_MORE_VOLTAGE_DROP_EN.mask();
    }
    // The sense is inverted: the HDP clock is forced unless the state allows that block to be
    // dynamic.
    sclk_cntl = SCLK_FORCE_HDP_DYN.set(sclk_cntl, !MISC_DYN_HDP_BLOCK.get(misc));
    wreg_pll(rdev, PLL_SCLK_CNTL, sclk_cntl);
    wreg_pll(rdev, PLL_SCLK_CNTL2, sclk_cntl2);
    wreg_pll(rdev, legacy_pll::SCLK_MORE_CNTL, sclk_more);

    r100_pm_set_requested_lanes(rdev);
}

void r100_pm_init_profile(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    const int def = pm.default_power_state_index;
    set_profile(pm.profiles[PM_PROFILE_DEFAULT_IDX], def, def);
    set_profile(pm.profiles[PM_PROFILE_LOW_SH_IDX], 0, 0);
    set_profile(pm.profiles[PM_PROFILE_MID_SH_IDX], 0, 0);
    // These four pair state 0 with the default state, whereas the low and mid single-head profiles
    // above stay at state 0 for both.
    for (uint32_t i : {PM_PROFILE_HIGH_SH_IDX, PM_PROFILE_LOW_MH_IDX, PM_PROFILE_MID_MH_IDX, PM_PROFILE_HIGH_MH_IDX})
        set_profile(pm.profiles[i], 0, def);
}

void r100_pm_get_dynpm_state(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    pm.dynpm_can_upclock = true;
    pm.dynpm_can_downclock = true;
    // Such states are passed over while more than one CRTC is active.
    auto single_only = [&pm](int i) { return pm.power_state[i].flags & VAZODU_PM_STATE_SINGLE_DISPLAY_ONLY; };
    switch (pm.dynpm_planned_action) {
    case DYNPM_ACTION_MINIMUM:
        pm.requested_power_state_index = 0;
        pm.dynpm_can_downclock = false;
        break;
    case DYNPM_ACTION_DOWNCLOCK:
        if (pm.current_power_state_index == 0) {
            pm.requested_power_state_index = 0;
            pm.dynpm_can_downclock = false;
        } else if (pm.active_crtc_count > 1) {
            // With several displays this does not step by one: it takes the lowest state allowed
            // for them, and never one above the current. If states 0 and 1 are single-display,
            // current state 4 goes straight to 2.
            for (int i = 0; i < pm.num_power_states; i++) {
                if (single_only(i))
                    continue;
                pm.requested_power_state_index = i < pm.current_power_state_index ? i : pm.current_power_state_index;
                break;
            }
        } else {
            pm.requested_power_state_index = pm.current_power_state_index - 1;
        }
        // A state whose clocks cannot drive a lit display is skipped upwards.
        if (pm.active_crtc_count > 0
            && (pm.power_state[pm.requested_power_state_index].clock_info[0].flags & VAZODU_PM_MODE_NO_DISPLAY))
            pm.requested_power_state_index++;
        break;
    case DYNPM_ACTION_UPCLOCK:
        if (pm.current_power_state_index == pm.num_power_states - 1) {
            pm.requested_power_state_index = pm.current_power_state_index;
            pm.dynpm_can_upclock = false;
        } else if (pm.active_crtc_count > 1) {
            // The mirror of the downclock search: it jumps to the highest allowed state. With five
            // states, the top one single-display, current state 1 goes to 3, and state 3 stays.
            for (int i = pm.num_power_states - 1; i >= 0; i--) {
                if (single_only(i))
                    continue;
                pm.requested_power_state_index = i > pm.current_power_state_index ? i : pm.current_power_state_index;
                break;
            }
        } else {
            pm.requested_power_state_index = pm.current_power_state_index + 1;
        }
        break;
    case DYNPM_ACTION_DEFAULT:
        pm.requested_power_state_index = pm.default_power_state_index;
        pm.dynpm_can_upclock = false;
        break;
    default:
        print_log("DRM Error Requested mode for not defined action\n");
        // Leaves both requested indices as they were; the two can-clock flags have already been
        // set to true.
        return;
    }
    pm.requested_clock_mode_index = 0;
}
