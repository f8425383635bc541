// RS780-class dynamic power management: the states' engine-clock ranges and
// voltage selectors from the power table, the PWM figures of the integrated
// system information (content revisions 1 and 2, read through the table's
// bounds), and the controller's enable, switch and force sequences.
#include "asic/r600/rs780_dpm.h"

#include <initializer_list>

#include "asic/r600/dpm.h"
#include "asic/r600/dpm_regs.h"
#include "device/asic.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/clock_control.h"
#include "display/atom/data_table.h"
#include "display/atom/igp_info_layout.h"
#include "display/atom/powerplay_layout.h"
#include "display/vazodu_mode.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_modes.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/pci.h"
#include "host/time.h"

using namespace r600_dpm;

namespace {

// Builds a private clock range and voltage pair for each power state, reads the PWM figures into a
// record at pm.dpm.priv, and drives the throttling controller from both. Init must come first:
// enable, state switching and level forcing return -EINVAL without the records, and disable does
// nothing. Enable starts the controller with the feedback divider forced to the one already
// running, and a later state switch programs a range and releases it. Clock changes happen with
// the voltage forced to its maximum where voltage control is usable. The display's refresh rate
// sets the controller's frame targets.
constexpr uint32_t UVD_VCLK = 53300, UVD_DCLK = 40000;
constexpr uint32_t DEFAULT_REFRESH = 60;
constexpr uint32_t BOOT_STEP_TIME = 200;
constexpr uint32_t SLOW_CLK_FEEDBACK_DIV = 110;
constexpr uint32_t FB_US_RATE_VALUE = 10000;
constexpr uint32_t DONT_RESET_VALUE = 15;
constexpr uint32_t UTC_VALUE = 0x4010040;
constexpr uint32_t BSP_74C_RS780 = 0x303000F;
constexpr uint32_t PWM_STEP_UP = 0x2001, PWM_STEP_DOWN = 0x4003;
constexpr uint32_t FB_DS_VALUES[] = {0x1001, 0x2002, 0x4001, 0x20010};
constexpr uint32_t THERMAL_TYPE_RS780 = THERMAL_TYPE_RV6XX;   // the sensor whose interrupt disable turns off
// The PWM's feedback figures by chip.
struct pwm_figures {
    // The PCI device id to match; program_voltage_scaling writes a to
    // FVTHROT_PWM_FEEDBACK_DIV_REG2 and b to the RANGE0_PWM_FEEDBACK_DIV field.
    uint16_t device;
    uint32_t a, b;
};
constexpr pwm_figures PWM_FIGURES[] = {{0x9614, 741516, 139}, {0x9714, 761998, 141}, {0x9715, 761998, 141}};
constexpr pwm_figures PWM_DEFAULT = {0, 569419, 55};
constexpr uint32_t PWM_RANGE_INVERTED = 0x1A000, PWM_RANGE_DEFAULT = 26;
// Frame targets: the controller's windows in us-derived counts per frame.
constexpr int32_t FRAME_TARGETS[] = {30000000, 5000000, 10000000, 30000000, 50000000};

using namespace powerplay;
using namespace igp_info;

// Null until init has stored the record and again after fini, so the entry points test it before
// use.
rs780_power_info* pi_of(vazodu_device* rdev)
{
    return static_cast<rs780_power_info*>(rdev->pm.dpm.priv);
}

// Null for a missing state as well as for a state without a private record, so callers need one
// test for both.
rs780_ps* ps_of(vazodu_ps* ps)
{
    return ps ? static_cast<rs780_ps*>(ps->ps_priv) : nullptr;
}

void set_field(vazodu_device* rdev, reg32 r, field f, uint32_t value)
{
    wreg_mask(rdev, r, f.mask(), f.make(value));
}

// Callers switch the bypass on before they change a divider or the starting voltage and off again
// afterwards, so the engine does not run from the PLL during the change.
void bypass(vazodu_device* rdev, bool on)
{
    set_field(rdev, GFX_MACRO_BYPASS_CNTL, SPLL_BYPASS_CNTL, on ? 1 : 0);
}

// A state's engine-clock range from its first clock-info entry; NULL when
// the entry lies outside the table or a range end has no clock.
void* build_state(vazodu_device* rdev, const r600_power_table& t, int i, vazodu_ps* ps)
{
    byte_reader ci;
    if (r600_power_table_clock_info(t, i, 0, &ci))
        return nullptr;
    rs780_ps s{};
    s.sclk_low = r600_power_table_clock24(ci, CI_ENGINE_CLOCK);
    s.sclk_high = r600_power_table_clock24(ci, CI_ENGINE_CLOCK_HIGH);
    const uint16_t selector = ci.le(CI_VOLTAGE_SELECTOR);
    s.flags = ci.le(CI_IGP_FLAGS);
    // One check covers the reads above, before any of the values is used.
    if (!ci.ok())
        return nullptr;
    // Selector 1 pins the state to the low level, 2 pins it to the high level, and 3 lets it range
    // from low to high. Any other value becomes UNKNOWN, which selector_voltage later treats as
    // the maximum voltage.
    switch (selector) {
    case 2:
        s.min_voltage = s.max_voltage = RS780_VDDC_LEVEL_HIGH;
        break;
    case 3:
        s.min_voltage = RS780_VDDC_LEVEL_LOW;
        s.max_voltage = RS780_VDDC_LEVEL_HIGH;
        break;
    case 1:
        s.min_voltage = s.max_voltage = RS780_VDDC_LEVEL_LOW;
        break;
    default:
        s.min_voltage = s.max_voltage = RS780_VDDC_LEVEL_UNKNOWN;
        break;
    }
    // The boot state ignores the table's clocks and selector: both ends become the default engine
    // clock at the high level. With equal ends there is no range to scale over.
    if (ps->class_ & DPM_CLASSIFICATION_BOOT) {
        s.min_voltage = s.max_voltage = RS780_VDDC_LEVEL_HIGH;
        s.sclk_low = s.sclk_high = rdev->clock.default_sclk;
    }
    // Tested after the boot override, so a boot entry with zero clocks in the table still passes
    // when the default clock is set.
    if (!s.sclk_low || !s.sclk_high)
        return nullptr;
    // If either UVD clock is missing, both are replaced, so the two always come from the same
    // source.
    if (r600_is_uvd_state(ps->class_, ps->class2) && (!ps->vclk || !ps->dclk)) {
        ps->vclk = UVD_VCLK;
        ps->dclk = UVD_DCLK;
    }
    // The record is built on the stack and copied only once it is complete; a failed allocation
    // returns null, just as a rejected entry does.
    auto* priv = static_cast<rs780_ps*>(kzalloc(sizeof(rs780_ps)));
    if (priv)
        *priv = s;
    return priv;
}

// The PWM figures of the integrated system information; false when the
// table lacks a field its revision names.
bool read_igp_info(const atom_data_view& v, rs780_power_info* pi)
{
    const byte_reader& t = v.table;
    // The fields are filled in a copy, so a table that turns out too short leaves the caller's
    // record untouched.
    rs780_power_info p = *pi;
    if (v.crev == 1) {
        // Revision 1 splits these figures into a low and a high byte: 0x34 and 0x12 join to
        // 0x1234. Revision 2 stores them whole.
        p.cycles_in_period = uint16_t(t.le(V1_CYCLES_IN_PERIOD) | t.le(V1_CYCLES_IN_PERIOD_HI) << 8);
        p.max_voltage = uint16_t(t.le(V1_MAX_VOLTAGE) | t.le(V1_MAX_VOLTAGE_HI) << 8);
        p.min_voltage = uint16_t(t.le(V1_MIN_VOLTAGE) | t.le(V1_MIN_VOLTAGE_HI) << 8);
        p.boot_voltage = t.le(V1_BOOT_VOLTAGE);
        p.inter_voltage_low = t.le(V1_INTERMEDIATE_LOW);
        p.inter_voltage_high = t.le(V1_INTERMEDIATE_HIGH);
        // Revision 1 gives the memory clock in a coarser unit, scaled here to match the one
        // revision 2 is stored in.
        p.bootup_uma_clk = t.le(V1_BOOTUP_UMA_CLOCK) * V1_UMA_CLOCK_SCALE;
    } else {
        p.cycles_in_period = t.le(V2_CYCLES_IN_PERIOD);
        p.max_voltage = t.le(V2_MAX_VOLTAGE);
        p.min_voltage = t.le(V2_MIN_VOLTAGE);
        p.boot_voltage = t.le(V2_BOOT_VOLTAGE);
        p.sys_config = t.le(V2_SYSTEM_CONFIG);
        // Only revision 2 sets this; for revision 1 it stays false from the zeroed allocation.
        p.pwm_voltage_control = p.sys_config & SYSTEM_CONFIG_PWM_VOLTAGE;
        p.bootup_uma_clk = t.le(V2_BOOTUP_UMA_CLOCK);
    }
    // Bit 15 of the period doubles as the inversion flag. It is not stripped from
    // cycles_in_period.
    p.invert_pwm_required = p.cycles_in_period & 0x8000;
    if (!t.ok())
        return false;
    // Reached only with a complete table; init_records may still turn it off when the figures are
    // unusable.
    p.voltage_control = true;
    *pi = p;
    return true;
}

// Writes the defaults first, so each early return leaves a usable CRTC number and refresh rate.
// The first CRTC that is enabled both in the DRM state and in the driver's own flag decides; later
// ones are not looked at. The caller must have checked that the record exists.
void get_display_parameters(vazodu_device* rdev)
{
    rs780_power_info* pi = pi_of(rdev);
    pi->crtc_id = 0;
    pi->refresh_rate = DEFAULT_REFRESH;
    if (!rdev->num_crtc || !rdev->mode_info.mode_config_initialized)
        return;
    for (uint32_t i = 0; i < rdev->num_crtc && i < VAZODU_MAX_CRTCS; i++) {
        vazodu_crtc* c = rdev->mode_info.crtcs[i];
        if (!c || !c->base.enabled || !c->enabled)
            continue;
        pi->crtc_id = uint32_t(c->crtc_id);
        const drm_display_mode& m = c->base.mode;
        // Without totals a refresh rate cannot be computed; the CRTC number is still taken and the
        // rate stays at the default.
        if (m.htotal && m.vtotal) {
            // A mode that works out at 0 Hz keeps the default: the frame
            // targets divide by it.
            const int refresh = drm_mode_vrefresh(&m);
            if (refresh > 0)
                pi->refresh_rate = uint32_t(refresh);
        }
        return;
    }
}

// Divides the fixed figures by the refresh rate: at 60 Hz the first target is 30000000 / 60 =
// 500000, at 75 Hz it is 400000. A zero rate falls back to the default, so the division is always
// defined.
void program_frame_targets(vazodu_device* rdev)
{
    const int32_t refresh = int32_t(pi_of(rdev)->refresh_rate ? pi_of(rdev)->refresh_rate : DEFAULT_REFRESH);
    const reg32 regs[] = {FVTHROT_TARGET_REG, FVTHROT_CB1, FVTHROT_CB2, FVTHROT_CB3, FVTHROT_CB4};
    for (uint32_t i = 0; i < 5; i++)
        wreg(rdev, regs[i], uint32_t(FRAME_TARGETS[i] / refresh));
}

void clk_scaling_on(vazodu_device* rdev)
{
    wreg_mask(rdev, FVTHROT_CNTRL_REG, 0, FVTHROT_FORCE_TREND_SEL.mask() | FVTHROT_FORCE_TREND.mask());
}

// Clears the PWM enable as well, which clk_scaling_on does not set again; a caller that wants the
// voltage to scale afterwards has to set that bit itself.
void clk_scaling_off(vazodu_device* rdev)
{
    wreg_mask(rdev, FVTHROT_CNTRL_REG, FVTHROT_FORCE_TREND_SEL.mask() | FVTHROT_FORCE_TREND.mask(), 0);
    wreg_mask(rdev, FVTHROT_CNTRL_REG, FVTHROT_PWM_ENABLE.mask(), 0);
}

// Such a state never leaves the high level, so both voltage routines skip their work for it.
bool both_high(const rs780_ps& s)
{
    return s.min_voltage == RS780_VDDC_LEVEL_HIGH && s.max_voltage == RS780_VDDC_LEVEL_HIGH;
}

// Looks at the current state, not the requested one: if it is pinned high, nothing is written.
// Otherwise the value is loaded and forced, and the PWM range is switched off so the controller
// cannot move away from it.
void force_voltage(vazodu_device* rdev, uint16_t voltage)
{
    const rs780_ps* current = ps_of(rdev->pm.dpm.current_ps);
    if (current && both_high(*current))
        return;
    bypass(rdev, true);
    delay_us(1);
    set_field(rdev, FVTHROT_PWM_CTRL_REG0, PWM_STARTING_VOLTAGE, voltage);
    set_field(rdev, FVTHROT_PWM_CTRL_REG0, PWM_FORCE_STARTING_VOLTAGE, 1);
    set_field(rdev, FVTHROT_PWM_FEEDBACK_DIV_REG1, RANGE_PWM_ENABLE, 0);
    delay_us(1);
    bypass(rdev, false);
}

// Loads the divider as both the starting and the forced value before setting the force bit, so the
// force never acts on an old divider. The 100 us pass before the bypass ends.
void force_fbdiv(vazodu_device* rdev, uint32_t fb_div)
{
    bypass(rdev, true);
    set_field(rdev, FVTHROT_FB_US_REG1, STARTING_FEEDBACK_DIV, fb_div);
    set_field(rdev, FVTHROT_FB_US_REG0, FORCED_FBDIV, fb_div);
    set_field(rdev, FVTHROT_FB_US_REG0, FORCE_FEEDBACK_DIV, 1);
    delay_us(100);
    bypass(rdev, false);
}

// Everything but the low level maps to the maximum, the unknown level included.
uint16_t selector_voltage(const rs780_power_info& pi, uint32_t selector)
{
    return selector == RS780_VDDC_LEVEL_LOW ? pi.min_voltage : pi.max_voltage;
}

// Hands the voltage back after a forced setting. With a minimum of 0x20 and a maximum of 0x40, a
// low-to-high state enables the range and drops the force, and a low-only state is pinned at 0x20.
// A state that resolves to 0x40 at both ends matches neither branch, so the voltage stays as the
// caller left it.
void enable_voltage_scaling(vazodu_device* rdev, const rs780_ps& s)
{
    const rs780_power_info& pi = *pi_of(rdev);
    delay_us(100);
    if (both_high(s))
        return;
    const uint16_t low = selector_voltage(pi, s.min_voltage), high = selector_voltage(pi, s.max_voltage);
    bypass(rdev, true);
    delay_us(1);
    if (low < high) {
        set_field(rdev, FVTHROT_PWM_FEEDBACK_DIV_REG1, RANGE_PWM_ENABLE, 1);
        set_field(rdev, FVTHROT_PWM_CTRL_REG0, PWM_FORCE_STARTING_VOLTAGE, 0);
    } else if (low == high && high != pi.max_voltage) {
        set_field(rdev, FVTHROT_PWM_CTRL_REG0, PWM_STARTING_VOLTAGE, high);
        set_field(rdev, FVTHROT_PWM_CTRL_REG0, PWM_FORCE_STARTING_VOLTAGE, 1);
    }
    bypass(rdev, false);
}

// Returns 0 on success; callers use the dividers only then.
int engine_dividers(vazodu_device* rdev, uint32_t clock, atom_clock_dividers* d)
{
    return vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, clock, false, d);
}

void program_voltage_scaling(vazodu_device* rdev)
{
    const rs780_power_info& pi = *pi_of(rdev);
    pwm_figures f = PWM_DEFAULT;
    for (const pwm_figures& c : PWM_FIGURES)
        if (rdev->pdev && rdev->pdev->device == c.device)
            f = c;
    // With PWM voltage control, both limits are packed into one word: a maximum of 0x40 and a
    // minimum of 0x20 give 0x40020. Otherwise one of two fixed values is used, depending on the
    // inversion flag. The word goes into both feedback registers 3 and 4.
    const uint32_t range = pi.pwm_voltage_control  ? uint32_t(pi.max_voltage) << 12 | pi.min_voltage
                           : pi.invert_pwm_required ? PWM_RANGE_INVERTED
                                                    : PWM_RANGE_DEFAULT;
    // The fields are gathered in one value and written together, so the maximum voltage, the
    // period and the force bit take effect at once. The PWM is enabled only after that.
    uint32_t v = rreg(rdev, FVTHROT_PWM_CTRL_REG0);
    v = PWM_STARTING_VOLTAGE.set(v, pi.max_voltage);
    v = PWM_CYCLES_IN_PERIOD.set(v, pi.cycles_in_period);
    v = PWM_FORCE_STARTING_VOLTAGE.set(v, 1);
    v = PWM_INVERT.set(v, pi.invert_pwm_required ? 1 : 0);
    wreg(rdev, FVTHROT_PWM_CTRL_REG0, v);
    wreg_mask(rdev, FVTHROT_CNTRL_REG, 0, FVTHROT_PWM_ENABLE.mask());
    wreg(rdev, FVTHROT_PWM_CTRL_REG1, uint32_t(pi.max_voltage) << 12 | pi.min_voltage);
    wreg(rdev, FVTHROT_PWM_US_REG0, PWM_STEP_UP);
    wreg(rdev, FVTHROT_PWM_US_REG1, PWM_STEP_DOWN);
    wreg(rdev, FVTHROT_PWM_DS_REG0, PWM_STEP_UP);
    wreg(rdev, FVTHROT_PWM_DS_REG1, PWM_STEP_DOWN);
    set_field(rdev, FVTHROT_PWM_FEEDBACK_DIV_REG1, RANGE0_PWM_FEEDBACK_DIV, f.b);
    wreg(rdev, FVTHROT_PWM_FEEDBACK_DIV_REG2, f.a);
    wreg(rdev, FVTHROT_PWM_FEEDBACK_DIV_REG3, range);
    wreg(rdev, FVTHROT_PWM_FEEDBACK_DIV_REG4, range);
}

}  // namespace

namespace {

// Unusable voltage figures are no error: they only clear voltage_control, and engine clock scaling
// still works without it. A missing table or an unknown revision does fail the init.
int init_records(vazodu_device* rdev)
{
    auto* pi = static_cast<rs780_power_info*>(kzalloc(sizeof(rs780_power_info)));
    if (!pi)
        return -ENOMEM;
    // Stored before the steps that can fail, so rs780_dpm_fini can free it.
    rdev->pm.dpm.priv = pi;
    if (int r = r600_get_platform_caps(rdev))
        return r;
    if (int r = r600_parse_power_states(rdev, build_state))
        return r;
    pi->voltage_control = false;
    pi->gfx_clock_gating = true;
    atom_data_view v;
    atom_interp_context* ctx = atom_context_of(rdev);
    if (!ctx || !atom_data_table(ctx, atom::DATA_INTEGRATED_SYSTEM_INFO, &v))
        return -EINVAL;
    if (v.crev != 1 && v.crev != 2) {
        print_log("DRM Error No integrated system info for your GPU\n");
        return -EINVAL;
    }
    if (!read_igp_info(v, pi))
        return -EINVAL;
    if (pi->min_voltage > pi->max_voltage)
        pi->voltage_control = false;
    // A zero minimum is rejected only with PWM voltage control; without it, a period and a maximum
    // are enough.
    if (pi->pwm_voltage_control) {
        if (!pi->cycles_in_period || !pi->max_voltage || !pi->min_voltage)
            pi->voltage_control = false;
    } else if (!pi->cycles_in_period || !pi->max_voltage) {
        pi->voltage_control = false;
    }
    return 0;
}

}  // namespace

// The core goes on to enable whatever init returns: a failed init frees what
// it built, so that enable finds no record and refuses.
int rs780_dpm_init(vazodu_device* rdev)
{
    const int r = init_records(rdev);
    if (r)
        rs780_dpm_fini(rdev);
    return r;
}

void rs780_dpm_setup_asic(vazodu_device*) {}

int rs780_dpm_enable(vazodu_device* rdev)
{
    rs780_power_info* pi = pi_of(rdev);
    const rs780_ps* boot = ps_of(rdev->pm.dpm.boot_ps);
    // An init that found no usable boot state leaves nothing to program.
    if (!pi || !boot)
        return -EINVAL;
    get_display_parameters(rdev);
    set_field(rdev, FVTHROT_CNTRL_REG2, FVTHROT_BITS_20_31, 0);
    // Refuses to program a controller that is already running dynamically.
    if (r600_pm_dynamic_enabled(rdev))
        return -EINVAL;

    r600_pm_set_sample_period(rdev, 2, 16875);
    r600_pm_set_level_thresholds(rdev, 0, 0, 0, 0);
    r600_pm_set_798(rdev, 512);
    for (uint32_t step = 0; step < R600_PM_NUMBER_OF_TREND_STEPS; step++)
        r600_pm_set_step_trend_counts(rdev, step, 0, 0);
    r600_pm_select_trend(rdev, 0);
    r600_pm_set_74c(rdev, 0);
    r600_pm_set_default_timers(rdev);
    r600_pm_set_voltage_time_unit(rdev, 3);
    r600_pm_set_voltage_time(rdev, 1000);
    r600_pm_set_6f8_bits16(rdev, 3);

    atom_clock_dividers d;
    // A failure is kept rather than returned at once: the power levels below are still set up, and
    // the error goes out just before the engine clock would be started.
    const int dividers = engine_dividers(rdev, boot->sclk_low, &d);
    if (dividers == 0) {
        r600_pm_sclk_step_set_ref_div(rdev, 0, d.ref_div);
        r600_pm_sclk_step_set_fb_div(rdev, 0, d.fb_div);
        r600_pm_sclk_step_set_post_div(rdev, 0, d.post_div);
        r600_pm_sclk_step_post_div_enable(rdev, 0, d.enable_post_div);
        r600_pm_sclk_step_set_time(rdev, 0, BOOT_STEP_TIME);
        r600_pm_sclk_step_bit30(rdev, 0, false);
        r600_pm_sclk_step_enable(rdev, 0, true);
        // Step 0 holds the boot clock and is the only one enabled, which is why the levels below
        // all use index 0.
        for (uint32_t step = 1; step < R600_PM_NUMBER_OF_SCLK_STEPS; step++)
            r600_pm_sclk_step_enable(rdev, step, false);
        r600_pm_mclk_control_enable(rdev, false);
        r600_pm_voltage_gpio_enable(rdev, 0, 0);
    }
    for (uint32_t level : {R600_POWER_LEVEL_LOW, R600_POWER_LEVEL_MEDIUM, R600_POWER_LEVEL_HIGH}) {
        r600_pm_level_set_voltage_index(rdev, level, 0);
        r600_pm_level_set_mclk_index(rdev, level, 0);
        r600_pm_level_set_sclk_index(rdev, level, 0);
        r600_pm_level_set_watermark(rdev, level, R600_DISPLAY_WATERMARK_HIGH);
    }
    // Only the low level is left enabled, and it is also the level the controller enters.
    for (uint32_t level : {R600_POWER_LEVEL_CTXSW, R600_POWER_LEVEL_HIGH, R600_POWER_LEVEL_MEDIUM})
        r600_pm_level_enable(rdev, level, false);
    r600_pm_level_enable(rdev, R600_POWER_LEVEL_LOW, true);
    r600_pm_set_enter_level(rdev, R600_POWER_LEVEL_LOW);
    r600_pm_set_74c(rdev, BSP_74C_RS780);
    if (dividers)
        return dividers;

    // The controller starts on the boot clock; memory clock control stays off
    // (the memory clock is the firmware's).
    r600_pm_start_sclk(rdev);

    uint32_t slow = rreg(rdev, FVTHROT_SLOW_CLK_FEEDBACK_DIV_REG1);
    slow = RANGE_SLOW_CLK_FEEDBACK_DIV_EN.set(slow, 1);
    wreg(rdev, FVTHROT_SLOW_CLK_FEEDBACK_DIV_REG1, RANGE0_SLOW_CLK_FEEDBACK_DIV.set(slow, SLOW_CLK_FEEDBACK_DIV));
    // Takes the feedback divider the PLL is using now and forces it, so that turning scaling on
    // below does not move the clock. A later state switch or automatic level releases the force.
    const uint32_t fb = SPLL_FB_DIV_START.get(rreg(rdev, CG_SPLL_FUNC_CNTL));
    set_field(rdev, FVTHROT_FB_US_REG0, FORCED_FBDIV, fb);
    set_field(rdev, FVTHROT_FB_US_REG1, STARTING_FEEDBACK_DIV, fb);
    set_field(rdev, FVTHROT_FB_US_REG0, FORCE_FEEDBACK_DIV, 1);

    if (pi->voltage_control)
        program_voltage_scaling(rdev);

    clk_scaling_on(rdev);
    set_field(rdev, FVTHROT_FB_US_REG1, FB_US_RATE, FB_US_RATE_VALUE);
    set_field(rdev, FVTHROT_CNTRL_REG, FVTHROT_DONT_RESET, DONT_RESET_VALUE);
    // The registers lie 4 bytes apart; index 2 is FVTHROT_UTC0 + 8.
    for (uint32_t i = 0; i < FVTHROT_UTC_COUNT; i++)
        wreg(rdev, FVTHROT_UTC0 + 4 * i, UTC_VALUE);
    program_frame_targets(rdev);
    set_field(rdev, FVTHROT_CNTRL_REG, FVTHROT_BITS_29_30, 0);
    const reg32 ds[] = {FVTHROT_FB_DS_REG0, FVTHROT_FB_DS_REG1, FVTHROT_FB_DS_REG2, FVTHROT_FB_DS_REG3};
    for (uint32_t i = 0; i < 4; i++)
        wreg(rdev, ds[i], FB_DS_VALUES[i]);
    set_field(rdev, FVTHROT_FB_US_REG0, FB_US_STEP, 1);

    if (pi->gfx_clock_gating)
        r600_pm_gfx_clock_gating_enable(rdev, true);
    return 0;
}

void rs780_dpm_disable(vazodu_device* rdev)
{
    rs780_power_info* pi = pi_of(rdev);
    if (!pi)
        return;
    // Dynamic control stops first, then clock scaling and finally the clock gating that enable
    // turned on last.
    r600_pm_dynamic_enable(rdev, false);
    clk_scaling_off(rdev);
    if (pi->gfx_clock_gating)
        r600_pm_gfx_clock_gating_enable(rdev, false);
    // Clearing the flag alone changes no hardware; the interrupt callback is then run to apply it.
    if (rdev->irq.installed && rdev->pm.int_thermal_type == THERMAL_TYPE_RS780) {
        rdev->irq.dpm_thermal = false;
        if (rdev->asic->irq.set)
            rdev->asic->irq.set(rdev);
    }
}

// Switches from the current to the requested state. UVD clocks change before the engine clock when
// its high end falls, and after it when that end rises or stays the same. From 50000 to 30000 they
// go first, from 30000 to 50000 last.
int rs780_dpm_set_power_state(vazodu_device* rdev)
{
    rs780_power_info* pi = pi_of(rdev);
    vazodu_ps* new_ps = rdev->pm.dpm.requested_ps;
    vazodu_ps* old_ps = rdev->pm.dpm.current_ps;
    rs780_ps* n = ps_of(new_ps);
    rs780_ps* o = ps_of(old_ps);
    if (!pi || !n || !o)
        return -EINVAL;
    get_display_parameters(rdev);
    const bool uvd_change = new_ps->vclk != old_ps->vclk || new_ps->dclk != old_ps->dclk;
    if (uvd_change && n->sclk_high < o->sclk_high && rdev->asic->pm.set_uvd_clocks)
        (void)rdev->asic->pm.set_uvd_clocks(rdev, new_ps->vclk, new_ps->dclk);
    // Goes to the highest voltage and waits 5 ms, so the clock changes below cannot run at too low
    // a voltage. enable_voltage_scaling later applies what the new state needs.
    if (pi->voltage_control) {
        force_voltage(rdev, pi->max_voltage);
        delay_us(5000);
    }
    if (n->sclk_low != o->sclk_low || n->sclk_high != o->sclk_high) {
        atom_clock_dividers low, high, old_high;
        if (int r = engine_dividers(rdev, n->sclk_low, &low))
            return r;
        if (int r = engine_dividers(rdev, n->sclk_high, &high))
            return r;
        if (int r = engine_dividers(rdev, o->sclk_high, &old_high))
            return r;
        // Only the feedback divider is changed during the switch, so the new low, new high and old
        // high clocks must share the same reference and post dividers. Otherwise the switch is
        // refused before any divider is written.
        if (low.ref_div != high.ref_div || low.ref_div != old_high.ref_div || low.post_div != high.post_div ||
            low.post_div != old_high.post_div)
            return -EINVAL;
        // If the old state had a range, its clock may be anywhere in it; it is pinned to the new
        // high end before the range is replaced.
        if (o->sclk_low != o->sclk_high)
            force_fbdiv(rdev, high.fb_div);
        // The range packs the high divider above bit 12: 0x64 and 0x32 give 0x64032. The force is
        // released only after the range is in place.
        if (low.fb_div < high.fb_div) {
            set_field(rdev, FVTHROT_FBDIV_RANGE, FBDIV_RANGE, high.fb_div << 12 | low.fb_div);
            set_field(rdev, FVTHROT_FB_US_REG0, FORCE_FEEDBACK_DIV, 0);
        }
        set_field(rdev, FVTHROT_CNTRL_REG2, FVTHROT_CRTC_ACTIVE, pi->crtc_id ? 1 : 0);
        if (n->sclk_low != n->sclk_high)
            clk_scaling_on(rdev);
    }
    if (pi->voltage_control)
        enable_voltage_scaling(rdev, *n);
    if (uvd_change && n->sclk_high >= o->sclk_high && rdev->asic->pm.set_uvd_clocks)
        (void)rdev->asic->pm.set_uvd_clocks(rdev, new_ps->vclk, new_ps->dclk);
    return 0;
}

// A new mode changes the refresh rate, so the frame targets have to be computed again; the state
// itself is kept.
void rs780_dpm_display_configuration_changed(vazodu_device* rdev)
{
    if (!pi_of(rdev))
        return;
    get_display_parameters(rdev);
    program_frame_targets(rdev);
}

// Clearing the pointer is what makes the other entry points see that there is no record.
void rs780_dpm_fini(vazodu_device* rdev)
{
    r600_free_power_states(rdev);
    kfree(rdev->pm.dpm.priv);
    rdev->pm.dpm.priv = nullptr;
}

// Reports the requested state, not the one running; without a private record the answer is 0.
uint32_t rs780_dpm_get_sclk(vazodu_device* rdev, bool low)
{
    const rs780_ps* s = ps_of(rdev->pm.dpm.requested_ps);
    return s ? (low ? s->sclk_low : s->sclk_high) : 0;
}

// The memory clock is not controlled here, so both ends are the boot value from the system
// information.
uint32_t rs780_dpm_get_mclk(vazodu_device* rdev, bool)
{
    const rs780_power_info* pi = pi_of(rdev);
    return pi ? pi->bootup_uma_clk : 0;
}

uint32_t rs780_dpm_get_current_mclk(vazodu_device* rdev)
{
    return rs780_dpm_get_mclk(rdev, false);
}

// Computes the clock from the live dividers. The registers hold each divider part less one, hence
// the added 1 and 2, which also keep the divisor from being zero. With a reference of 10000,
// feedback 40, a reference field of 1 and post fields of 1 and 1, the result is 10000 * 40 / (2 *
// 4) = 50000.
uint32_t rs780_dpm_get_current_sclk(vazodu_device* rdev)
{
    const uint32_t fb = CURRENT_FEEDBACK_DIV.get(rreg(rdev, FVTHROT_STATUS_REG0));
    const uint32_t spll = rreg(rdev, CG_SPLL_FUNC_CNTL);
    const uint32_t ref_div = SPLL_REF_DIV.get(spll) + 1;
    const uint32_t post_div = SPLL_POST_DIV_LO.get(spll) + SPLL_POST_DIV_HI.get(spll) + 2;
    return rdev->clock.spll.reference_freq * fb / (ref_div * post_div);
}

// The state itself must exist, since its class and clocks are read; only its private record may be
// missing.
void rs780_dpm_print_power_state(vazodu_device* rdev, vazodu_ps* ps)
{
    const rs780_ps* s = ps_of(ps);
    r600_dpm_print_class_info(ps->class_, ps->class2);
    r600_dpm_print_cap_info(ps->caps);
    print_log("\tuvd    vclk: %d dclk: %d\n", int(ps->vclk), int(ps->dclk));
    if (s) {
        print_log("\t\tpower level 0    sclk: %u vddc_index: %d\n", s->sclk_low, int(s->min_voltage));
        print_log("\t\tpower level 1    sclk: %u vddc_index: %d\n", s->sclk_high, int(s->max_voltage));
    }
    r600_dpm_print_ps_status(rdev, ps);
}

void rs780_dpm_print_performance_level(vazodu_device* rdev, void* out)
{
    vazodu_ps* ps = rdev->pm.dpm.current_ps;
    const rs780_ps* s = ps_of(ps);
    if (!s)
        return;
    const uint32_t sclk = rs780_dpm_get_current_sclk(rdev);
    print_to_debug_file(out, "uvd    vclk: %d dclk: %d\n", int(ps->vclk), int(ps->dclk));
    // The measured clock rarely equals the table value, so a margin is allowed: with a low end of
    // 20000, 20499 still counts as level 0 and 20500 as level 1.
    if (sclk < s->sclk_low + 500)
        print_to_debug_file(out, "power level 0    sclk: %u vddc_index: %d\n", s->sclk_low, int(s->min_voltage));
    else
        print_to_debug_file(out, "power level 1    sclk: %u vddc_index: %d\n", s->sclk_high, int(s->max_voltage));
}

// Level 2 pins the high clock, 1 the low clock, and any other value returns to automatic scaling.
// Going high raises the voltage before the clock; going low drops the clock before the voltage, so
// the voltage is enough at each step. A divider failure returns with forced_level unchanged.
int rs780_dpm_force_performance_level(vazodu_device* rdev, int level)
{
    rs780_power_info* pi = pi_of(rdev);
    rs780_ps* s = ps_of(rdev->pm.dpm.current_ps);
    if (!pi || !s)
        return -EINVAL;
    clk_scaling_off(rdev);
    atom_clock_dividers d;
    if (level == 2) {
        if (pi->voltage_control)
            force_voltage(rdev, pi->max_voltage);
        if (int r = engine_dividers(rdev, s->sclk_high, &d))
            return r;
        // A state with equal ends has just one clock, so there is nothing to pin.
        if (s->sclk_low != s->sclk_high)
            force_fbdiv(rdev, d.fb_div);
    } else if (level == 1) {
        if (int r = engine_dividers(rdev, s->sclk_low, &d))
            return r;
        if (s->sclk_low != s->sclk_high)
            force_fbdiv(rdev, d.fb_div);
        if (pi->voltage_control)
            force_voltage(rdev, pi->min_voltage);
    } else {
        if (pi->voltage_control)
            force_voltage(rdev, pi->max_voltage);
        if (s->sclk_low != s->sclk_high) {
            set_field(rdev, FVTHROT_FB_US_REG0, FORCE_FEEDBACK_DIV, 0);
            clk_scaling_on(rdev);
        }
        if (pi->voltage_control) {
            // clk_scaling_off above cleared the PWM enable, so it has to be set again before the
            // voltage range can work.
            wreg_mask(rdev, FVTHROT_CNTRL_REG, 0, FVTHROT_PWM_ENABLE.mask());
            enable_voltage_scaling(rdev, *s);
        }
    }
    rdev->pm.dpm.forced_level = uint32_t(level);
    return 0;
}
