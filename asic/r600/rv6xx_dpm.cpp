// RV6xx dynamic power management on the R600-class power controller: the
// states of the power table, the levels, steps, memory slots, thresholds and
// memory timing of a state, and the enable, disable, switch and force
// sequences.
//
// The controller has 20 engine-clock steps; a walk between two clocks that
// needs more is refused before anything is programmed. States whose levels
// lie outside the table or have no engine clock are not kept, so every state
// the core can pick carries its levels.
#include "asic/r600/rv6xx_dpm.h"

#include <algorithm>

#include "asic/r600/dpm.h"
#include "asic/r600/r600.h"
#include "asic/r600/dpm_regs.h"
#include "device/asic.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/atom/output_info.h"
#include "display/atom/powerplay_layout.h"
#include "display/atom/voltage.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/time.h"


using namespace r600_dpm;

namespace {

// Passed to the clock divider lookup in place of COMPUTE_ENGINE_PLL_PARAM to get the memory PLL's
// dividers instead of the engine PLL's.
constexpr uint8_t MEMORY_PLL_PARAM = 1;
// A marker that can stand in a level's voltage field; read_level swaps it for the maximum voltage
// the firmware reports, before the field is compared with anything.
constexpr uint16_t VDDC_LEAKAGE_ID = 0xFF01;
constexpr uint16_t PCIE_GEN2_MIN_VDDC = 1100;   // families 28 and 29
// In units of 10 kHz these are 400 MHz and 300 MHz; build_state gives them to every state classed
// as UVD, and zero to the others.
constexpr uint32_t UVD_VCLK = 40000, UVD_DCLK = 30000;
// Stands in for a voltage or back-bias response time that the platform data leaves at zero, so
// that the waits and timers derived from them are not zero.
constexpr uint32_t DEFAULT_RESPONSE_TIME_US = 1000;
constexpr uint32_t STEP_TIME_PER_REF_DIV = 64;
constexpr uint32_t MPLL_LOCK_PER_REF_DIV = 100;
constexpr uint32_t MPLL_RESET_TICKS = 150;
constexpr uint32_t SAMPLE_INTERVAL = 10000;
constexpr uint32_t SAMPLE_PERIOD_SHIFT = 16;
constexpr uint32_t STEP0_TREND = 36, STEP_TREND = 34;
constexpr uint32_t BSP_74C_ON = 0xC003;
// Passed for all four thresholds when the controller is to stay on its level.
constexpr uint32_t THRESHOLD_NONE = 0xFFFF;
constexpr uint32_t SS_CLK_V_DIVIDER = 5375;
constexpr uint32_t DISP_GAP_CRTC0 = 0xD, DISP_GAP_CRTC1 = 0x7, DISP_GAP_NONE = 0xF;
// Platform capability bits this family tests.
constexpr uint32_t CAP_BACKBIAS = 0x1;
constexpr uint32_t CAP_STEPVDDC = 0x80;
constexpr uint32_t CAP_ASPM_L0S = 0x8;
constexpr uint32_t CAP_ASPM_L1 = 0x10;
constexpr uint32_t CAP_TURNOFFPLL_ASPML1 = 0x400;
constexpr uint32_t THERMAL_SOURCE = 0x1;
// Levels a state has. The voltage and memory tables in the hardware state have a fourth entry,
// which mirrors the high level.
constexpr uint32_t STATE_LEVELS = 3;

using namespace powerplay;

// Null before init and after fini or a failed init. The enable, disable, switch and force entry
// points test for that; the static helpers use the result unchecked, so they may run only behind
// such a test.
rv6xx_power_info* pi_of(vazodu_device* rdev)
{
    return static_cast<rv6xx_power_info*>(rdev->pm.dpm.priv);
}

// Accepts a null state, so callers can test one pointer for both "no state" and "state without
// levels".
rv6xx_ps* ps_of(vazodu_ps* ps)
{
    return ps ? static_cast<rv6xx_ps*>(ps->ps_priv) : nullptr;
}

// The state's levels low, medium, high.
const rv6xx_pl* level_of(const rv6xx_ps& s, uint32_t level)
{
    // Valid for levels 0 to 2 only. Callers that take the level from the hardware compare it with
    // STATE_LEVELS first.
    const rv6xx_pl* l[STATE_LEVELS] = {&s.low, &s.medium, &s.high};
    return l[level];
}

// A zero divisor gives 0 rather than a fault, which matters for reference clocks and dividers that
// come from the BIOS. The operands are 64-bit so that products of clocks do not overflow before
// the division; the quotient is cut to 32 bits.
uint32_t div_or_zero(uint64_t a, uint64_t b)
{
    return b ? uint32_t(a / b) : 0;
}

// ---- the power table ----

bool read_level(vazodu_device* rdev, const byte_reader& ci, const vazodu_ps& ps, rv6xx_pl* pl)
{
    pl->sclk = r600_power_table_clock24(ci, CI_ENGINE_CLOCK);
    pl->mclk = r600_power_table_clock24(ci, CI_MEMORY_CLOCK);
    pl->vddc = ci.le(CI_VDDC);
    pl->flags = ci.le(CI_FLAGS);
    // One test after the four reads covers them all, so a level that runs past the table is
    // refused before its values are used.
    if (!ci.ok())
        return false;
    // When the lookup fails the marker stays in the level as its voltage.
    if (pl->vddc == VDDC_LEAKAGE_ID) {
        uint16_t vddc;
        if (vazodu_atom_get_max_vddc(rdev, 0, 0, &vddc) == 0)
            pl->vddc = vddc;
    }
    // On these two families a level loses its PCIe gen 2 flag when its voltage is below 1100: a
    // level at 1050 drops it, one at exactly 1100 keeps it. The test comes after the marker is
    // replaced, because 0xFF01 would otherwise pass as a very high voltage.
    if ((rdev->family == CHIP_RV610 || rdev->family == CHIP_RV630) && (pl->flags & ATOM_PPLIB_R600_FLAGS_PCIEGEN2) &&
        pl->vddc < PCIE_GEN2_MIN_VDDC)
        pl->flags &= ~ATOM_PPLIB_R600_FLAGS_PCIEGEN2;
    // Every level of the boot state takes the device's default clocks and voltage, whatever the
    // table says, so its three levels are equal. Only the flags still come from the table.
    if (ps.class_ & DPM_CLASSIFICATION_BOOT) {
        uint16_t vddc = 0, vddci = 0, mvdd = 0;
        vazodu_atom_get_default_voltages(rdev, &vddc, &vddci, &mvdd);
        pl->sclk = rdev->clock.default_sclk;
        pl->mclk = rdev->clock.default_mclk;
        pl->vddc = vddc;
    }
    return true;
}

// A state's three levels from its clock-info entries; NULL when one lies
// outside the table or has no engine clock (every level steps the engine
// clock from the one below).
void* build_state(vazodu_device* rdev, const r600_power_table& t, int i, vazodu_ps* ps)
{
    // The levels are gathered on the stack and copied to the heap once all are accepted, so the
    // early returns have nothing to free.
    rv6xx_ps s{};
    // Entry 0 is low, entry 1 medium and any later one high. With fewer than three entries the
    // untouched levels keep a zero engine clock, and the test after the loop refuses the state.
    for (int j = 0; j < r600_power_table_levels(t); j++) {
        byte_reader ci;
        rv6xx_pl* pl = j == 0 ? &s.low : j == 1 ? &s.medium : &s.high;
        if (r600_power_table_clock_info(t, i, j, &ci) || !read_level(rdev, ci, *ps, pl))
            return nullptr;
    }
    if (!s.low.sclk || !s.medium.sclk || !s.high.sclk)
        return nullptr;
    auto* priv = static_cast<rv6xx_ps*>(kzalloc(sizeof(rv6xx_ps)));
    if (!priv)
        return nullptr;
    *priv = s;
    // The UVD clocks belong to the core's state record, not to the private levels. The switch
    // compares them between states to decide whether the UVD clocks have to be set at all.
    const bool uvd = r600_is_uvd_state(ps->class_, ps->class2);
    ps->vclk = uvd ? UVD_VCLK : 0;
    ps->dclk = uvd ? UVD_DCLK : 0;
    return priv;
}

// ---- levels ----

void calculate_percentages(rv6xx_hw_state& hw)
{
    // For each pair of neighbouring levels this derives the load percentage for stepping up from
    // the lower one and down from the upper one, spread according to the ratio of their clocks.
    // With 30000 and 60000 in the first pair, a_n is 300000 and a_d 3150000, so lower[1] is 15 - 1
    // = 14 and raise[0] is 25 + 7 = 32.
    struct pair {
        uint32_t low_level;
        int32_t d_l, d_r;
    };
    constexpr pair PAIRS[] = {{0, 15, 25}, {1, 40, 65}};
    // The ends of the range: the low level has nothing below it and the high level nothing above.
    // program_level_thresholds does not pass these two on.
    hw.lower[0] = 0;
    hw.raise[2] = 100;
    for (const pair& p : PAIRS) {
        // Signed, because 5 - d_r is negative and a_n goes below zero when the clocks are close.
        // Two equal clocks of 30000 give a_n = -150000 in the first pair, and raise[0] becomes 25
        // - 4 = 21.
        const int32_t f_l = int32_t(hw.sclks[p.low_level]), f_h = int32_t(hw.sclks[p.low_level + 1]);
        const int32_t a_n = f_h * p.d_l + f_l * (5 - p.d_r);
        const int32_t a_d = f_l * (100 - p.d_r) + f_h * p.d_l;
        // Both clocks of the pair are zero; its two percentages keep their old values rather than
        // divide by zero.
        if (a_d == 0)
            continue;
        hw.lower[p.low_level + 1] = uint8_t(p.d_l - p.d_l * a_n / a_d);
        hw.raise[p.low_level] = uint8_t(p.d_r + (100 - p.d_r) * a_n / a_d);
    }
}

// Copies a state into the hardware record that the program_ functions read, so it has to run
// before them. Until the next call the record describes the previous state, which
// rv6xx_dpm_set_power_state relies on while it sets up the transition.
void calculate_levels(vazodu_device* rdev, const rv6xx_ps& s)
{
    rv6xx_hw_state& hw = pi_of(rdev)->hw;
    for (uint32_t l = 0; l < STATE_LEVELS; l++) {
        const rv6xx_pl& pl = *level_of(s, l);
        hw.sclks[l] = pl.sclk;
        hw.mclks[l] = pl.mclk;
        hw.vddc[l] = pl.vddc;
        hw.backbias[l] = pl.flags & ATOM_PPLIB_R600_FLAGS_BACKBIASENABLE;
        hw.pcie_gen2[l] = pl.flags & ATOM_PPLIB_R600_FLAGS_PCIEGEN2;
        // Provisional: generate_state_steps replaces these with the slots where the walks really
        // end, and must do so before program_levels writes them.
        hw.sclk_index[l] = uint8_t(l);
    }
    // Entry 3 repeats the high level. A state switch borrows memory slot 3 for its transition, and
    // program_upper_entries puts this value back afterwards.
    hw.mclks[3] = hw.mclks[2];
    hw.vddc[3] = hw.vddc[2];
    hw.backbias[3] = hw.backbias[2];
    hw.mclk_index[2] = 2;
    // Levels with the same memory clock share the highest slot among them, so moving between them
    // changes no memory slot. Clocks of 40000, 80000, 80000 give indices 0, 2, 2; three equal
    // clocks give 2, 2, 2; low equal to medium alone gives 1, 1, 2.
    hw.mclk_index[1] = hw.mclks[1] == hw.mclks[2] ? 2 : 1;
    hw.mclk_index[0] = hw.mclks[0] == hw.mclks[1] ? hw.mclk_index[1] : 0;
    // Two voltages count as one slot only when the back-bias setting matches as well; the sharing
    // then works as for the memory clocks.
    auto same_voltage = [&](uint32_t a, uint32_t b) { return hw.vddc[a] == hw.vddc[b] && hw.backbias[a] == hw.backbias[b]; };
    hw.vddc_index[2] = 2;
    hw.vddc_index[1] = same_voltage(1, 2) ? 2 : 1;
    hw.vddc_index[0] = same_voltage(0, 1) ? hw.vddc_index[1] : 0;
    calculate_percentages(hw);
}

// ---- engine-clock steps ----

int sclk_to_step(vazodu_device* rdev, uint32_t clock, rv6xx_sclk_stepping* step)
{
    atom_clock_dividers d;
    if (vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, clock, false, &d))
        return -EINVAL;
    // The post divider is coded as two nibbles, each one less than its half of the divider: 0x21
    // means 2 + 3 = 5. When it is off the divider is 1. The VCO frequency is the wanted clock
    // times this divider, so 30000 with a divider of 5 needs 150000.
    step->post_divider = d.enable_post_div ? (d.post_div & 0xF) + (d.post_div >> 4) + 2 : 1;
    step->vco_frequency = clock * step->post_divider;
    return 0;
}

// Fills one engine-clock slot from a VCO frequency and a post divider. The slot is usable only by
// a level whose engine-clock index or walk reaches it.
void write_sclk_step(vazodu_device* rdev, uint32_t index, const rv6xx_sclk_stepping& step)
{
    const rv6xx_power_info* pi = pi_of(rdev);
    const uint32_t ref = rdev->clock.spll.reference_freq, r = pi->spll_ref_div;
    r600_pm_sclk_step_enable(rdev, index, true);
    r600_pm_sclk_step_bit30(rdev, index, false);
    if (step.post_divider == 1) {
        r600_pm_sclk_step_post_div_enable(rdev, index, false);
    } else {
        // Splits the divider back into the two nibbles that sclk_to_step added up: 5 gives lo = 1
        // and hi = 2, written as 0x21. For an even divider the nibbles are equal.
        const uint32_t lo = (step.post_divider - 2) / 2, hi = step.post_divider - 2 - lo;
        r600_pm_sclk_step_post_div_enable(rdev, index, true);
        r600_pm_sclk_step_set_post_div(rdev, index, lo | hi << 4);
    }
    // The feedback divider is VCO times reference divider over reference clock. A VCO of 120000
    // with divider 4 and reference 2700 gives 177, or 88 where fb_div_scale is 1. The product is
    // formed in 64 bits.
    r600_pm_sclk_step_set_fb_div(rdev, index, div_or_zero(uint64_t(step.vco_frequency) * r, ref) >> pi->fb_div_scale);
    // The register field holds the reference divider less one.
    r600_pm_sclk_step_set_ref_div(rdev, index, r - 1);
    // The time allowed for the step grows with the reference divider: 4 gives 256.
    r600_pm_sclk_step_set_time(rdev, index, r * STEP_TIME_PER_REF_DIV);
}

// Progress is judged on the VCO frequency alone, not on the output clock; equality counts as
// having arrived.
bool reached(const rv6xx_sclk_stepping& s, const rv6xx_sclk_stepping& target, bool increasing)
{
    return increasing ? s.vco_frequency >= target.vco_frequency : s.vco_frequency <= target.vco_frequency;
}

// The walk of rv6xx_generate_sclk_steps; with `write` false it only checks
// that the walk fits in the controller's slots.
int generate_steps(vazodu_device* rdev, uint32_t low, uint32_t high, uint32_t index, bool write)
{
    // Returns the slot that holds the target clock, or -EINVAL when a clock has no dividers or the
    // slots run out. From a VCO of 100000 to 150000 with equal post dividers, starting at slot 0,
    // it places 100000, 120000, 144000 and 150000 and returns 3.
    rv6xx_sclk_stepping cur, target;
    if (sclk_to_step(rdev, low, &cur) || sclk_to_step(rdev, high, &target))
        return -EINVAL;
    // Every slot goes through here, so the dry run and the real one apply the same limit and take
    // the same path; they differ only in the register writes.
    auto put = [&](uint32_t at, const rv6xx_sclk_stepping& s) {
        if (at >= R600_PM_NUMBER_OF_SCLK_STEPS)
            return false;
        if (write)
            write_sclk_step(rdev, at, s);
        return true;
    };
    if (!put(index, cur))
        return -EINVAL;
    const bool increasing = target.vco_frequency >= cur.vco_frequency;
    // Starting from the larger of the two post dividers means the loop only has to lower it, never
    // raise it. The start slot was already placed with its own divider.
    if (target.post_divider > cur.post_divider)
        cur.post_divider = target.post_divider;
    // Each pass that does not return takes a slot, so the limit in put also ends a walk whose
    // frequency stops growing because of integer rounding.
    for (;;) {
        rv6xx_sclk_stepping next = cur;
        // Lowering the post divider raises the output clock, so it is done only where the result
        // stays at or below the target clock. The division is cross-multiplied to stay exact. With
        // 100000 over 4 heading for 120000 over 2, the inner loop goes straight to a divider of 2,
        // since 50000 does not exceed 60000.
        if (cur.post_divider > target.post_divider &&
            uint64_t(cur.vco_frequency) * target.post_divider <=
                uint64_t(target.vco_frequency) * (cur.post_divider - 1)) {
            while (next.post_divider > target.post_divider &&
                   uint64_t(cur.vco_frequency) * target.post_divider <=
                       uint64_t(target.vco_frequency) * (next.post_divider - 1))
                next.post_divider--;
        } else {
            // Otherwise the VCO moves by a factor of 1.2 each step. Going down the result is
            // rounded up, so 100000 becomes 83334 and the step is not larger than that factor.
            next.vco_frequency = increasing ? uint32_t(uint64_t(cur.vco_frequency) * 120 / 100)
                                            : uint32_t((uint64_t(cur.vco_frequency) * 100 + 119) / 120);
        }
        // The next step would reach or overshoot, so the walk ends here with a small approach step
        // and the exact target in place of that step.
        if (reached(next, target, increasing)) {
            // The approach point lies 5% short of the target VCO: for 120000 that is 114286 on the
            // way up and 126000 on the way down.
            rv6xx_sclk_stepping tiny = {increasing ? uint32_t((uint64_t(target.vco_frequency) * 100 + 104) / 105)
                                                   : uint32_t(uint64_t(target.vco_frequency) * 105 / 100),
                                        next.post_divider};
            // If the walk is already at or beyond the approach point, that point would lead
            // backwards and is left out. With equal start and target this is the case, and the
            // walk takes just one further slot.
            const bool passed = increasing ? tiny.vco_frequency <= cur.vco_frequency
                                           : tiny.vco_frequency >= cur.vco_frequency;
            if (!passed && !put(++index, tiny))
                return -EINVAL;
            // When both the VCO and the post divider still differ, the VCO is brought to its
            // target first with the old divider, so the last step changes only the divider.
            if (next.post_divider != target.post_divider && next.vco_frequency != target.vco_frequency &&
                !put(++index, {target.vco_frequency, next.post_divider}))
                return -EINVAL;
            if (!put(++index, target))
                return -EINVAL;
            return int(index);
        }
        if (!put(++index, next))
            return -EINVAL;
        cur = next;
    }
}

// Whether a state's own steps fit, from slot 0.
int check_state_steps(vazodu_device* rdev, const rv6xx_ps& s)
{
    // The medium slot is both the end of the first walk and the start of the second, so it is
    // counted once. Nothing is written to the hardware.
    const int medium = generate_steps(rdev, s.low.sclk, s.medium.sclk, 0, false);
    if (medium < 0)
        return medium;
    const int high = generate_steps(rdev, s.medium.sclk, s.high.sclk, uint32_t(medium), false);
    return high < 0 ? high : 0;
}

// The results are stored without a test, and a negative one would turn into a bogus slot number.
// Callers must therefore have passed the same state through check_state_steps first, as enable and
// the state switch do.
void generate_state_steps(vazodu_device* rdev, const rv6xx_ps& s)
{
    rv6xx_hw_state& hw = pi_of(rdev)->hw;
    hw.sclk_index[0] = 0;
    hw.sclk_index[1] = uint8_t(rv6xx_generate_sclk_steps(rdev, s.low.sclk, s.medium.sclk, 0));
    hw.sclk_index[2] = uint8_t(rv6xx_generate_sclk_steps(rdev, s.medium.sclk, s.high.sclk, hw.sclk_index[1]));
}

// ---- memory, voltage and spread spectrum ----

void program_mclk(vazodu_device* rdev, uint32_t slot, uint32_t clock)
{
    atom_clock_dividers d;
    // With no dividers for the clock the slot keeps what it held.
    if (vazodu_atom_get_clock_dividers(rdev, MEMORY_PLL_PARAM, clock, false, &d))
        return;
    wreg(rdev, mpll_freq_level(slot),
         MPLL_REF_DIV.make(d.ref_div) | MPLL_FB_DIV.make(d.fb_div) | MPLL_POST_DIV.make(d.post_div) |
             MPLL_POST_DIV_EN.make(d.enable_post_div ? 1 : 0));
}

void program_voltage_gpio(vazodu_device* rdev, uint32_t level, uint16_t vddc)
{
    uint32_t value = 0, mask = 0;
    if (vazodu_atom_get_voltage_gpio_settings(rdev, vddc, ATOM_VOLTAGE_VDDC, &value, &mask) == 0)
        r600_pm_level_set_voltage_gpio(rdev, level, value);
}

// Joins the GPIO masks of all four voltage entries in the hardware record, so calculate_levels has
// to come first. A voltage without GPIO settings adds nothing.
uint32_t voltage_gpio_mask(vazodu_device* rdev)
{
    const rv6xx_hw_state& hw = pi_of(rdev)->hw;
    uint32_t all = 0;
    for (uint16_t vddc : hw.vddc) {
        uint32_t value = 0, mask = 0;
        if (vazodu_atom_get_voltage_gpio_settings(rdev, vddc, ATOM_VOLTAGE_VDDC, &value, &mask) == 0)
            all |= mask;
    }
    return all;
}

void sclk_ss_off(vazodu_device* rdev, uint32_t level)
{
    wreg_mask(rdev, sclk_ss_level(level), SSEN.mask(), 0);
}

void set_backbias_bit(vazodu_device* rdev, field f, bool on)
{
    wreg_mask(rdev, VID_UPPER_GPIO_CNTL, f.mask(), f.make(on ? 1 : 0));
}

// Programs what the low level uses. It is apart from program_upper_entries because a state switch
// rewrites slot 0 while the controller is on the medium level, and the upper slots only after it
// is back on the low one.
void program_lowest_entry(vazodu_device* rdev)
{
    const rv6xx_power_info* pi = pi_of(rdev);
    if (pi->hw.mclks[0])
        program_mclk(rdev, 0, pi->hw.mclks[0]);
    if (pi->voltage_control)
        program_voltage_gpio(rdev, 0, pi->hw.vddc[0]);
    set_backbias_bit(rdev, LOW_BACKBIAS_VALUE, pi->hw.backbias[0]);
    sclk_ss_off(rdev, 0);
}

// The memory VCO a clock runs at, 0 when its dividers are unknown.
uint32_t mclk_vco(vazodu_device* rdev, uint32_t clock, atom_clock_dividers* d)
{
    if (vazodu_atom_get_clock_dividers(rdev, MEMORY_PLL_PARAM, clock, false, d))
        return 0;
    const uint32_t ref_m = rdev->clock.mpll.reference_freq;
    // The lowest bit of the feedback divider is dropped before scaling. With a reference of 2700,
    // fb_div 101, a scale of 1 and ref_div 0, the VCO is 2700 * 200 / 1 = 540000.
    return div_or_zero(uint64_t(ref_m) * ((d->fb_div & ~1u) << pi_of(rdev)->fb_div_scale), d->ref_div + 1);
}

void program_mclk_spread_spectrum(vazodu_device* rdev)
{
    const rv6xx_power_info* pi = pi_of(rdev);
    // Switched off first, so each early return below leaves it off, and the parameters are changed
    // while it is not running.
    wreg_mask(rdev, CG_MPLL_SPREAD_SPECTRUM, MPLL_SS_EN.mask(), 0);
    if (!pi->mclk_ss)
        return;
    uint32_t vco = 0;
    atom_clock_dividers best{};
    // The settings follow the fastest memory VCO among the three levels, together with the
    // dividers that produce it. On a tie the higher level is kept, as it is looked at first.
    for (uint32_t level : {2u, 1u, 0u}) {
        atom_clock_dividers d;
        const uint32_t v = mclk_vco(rdev, pi->hw.mclks[pi->hw.mclk_index[level]], &d);
        if (v > vco) {
            vco = v;
            best = d;
        }
    }
    vazodu_ss_info ss;
    if (!vco || !vazodu_atom_get_asic_ss_info(rdev, &ss, ASIC_INTERNAL_MEMORY_SS, vco))
        return;
    const uint32_t ref = rdev->clock.mpll.reference_freq / (best.ref_div + 1);
    const uint32_t vco_units = vco * 10 / (4096u >> pi->fb_div_scale);
    // A zero rate, reference or VCO from the BIOS leaves spread spectrum off.
    if (!ref || !ss.rate || !vco_units)
        return;
    // Whole multiples of the divided reference. The value is squared in the next line, which is
    // why the arithmetic there is in 64 bits.
    const uint64_t fb = vco / ref;
    const uint64_t clk_v = uint64_t(ss.percentage) * ss.rate * 4 * fb * fb / (uint64_t(vco_units) * SS_CLK_V_DIVIDER);
    // A reference of 2700 and a rate of 30 give 27000 / 60 = 450, then 449 / 4 = 112.
    const uint32_t clk_s = (ref * 10 / (uint32_t(ss.rate) * 2) - 1) / 4;
    uint32_t v = rreg(rdev, CG_MPLL_SPREAD_SPECTRUM);
    v = MPLL_SS_CLKV.set(v, uint32_t(clk_v));
    v = MPLL_SS_CLKS.set(v, clk_s);
    // Both parameters and the enable bit go out in the same write, so the feature does not run
    // with only one of them updated.
    wreg(rdev, CG_MPLL_SPREAD_SPECTRUM, MPLL_SS_EN.set(v, 1));
}

// Computes the refresh value for one engine clock from the memory density and refresh shift now in
// the registers, cut to the one byte it has in ARB_RFSH_RATE. With clock 30000, density 2 and
// shift 0: 300000 * 32 >> 10 is 9375, and (9375 - 32) / 64 is 145.
uint32_t refresh_rate(vazodu_device* rdev, uint32_t clock)
{
    const uint32_t density = MC_SEQ_DENSITY.get(rreg(rdev, MC_SEQ_RAS_TIMING));
    const uint32_t shift = MC_ARB_RFSH_SHIFT.get(rreg(rdev, MC_ARB_RFSH_RATE));
    return ((uint64_t(clock) * 10 * (1u << (3 + density)) >> (10 + shift)) - 32) / 64 & 0xFF;
}

void program_memory_timing(vazodu_device* rdev)
{
    const rv6xx_hw_state& hw = pi_of(rdev)->hw;
    const uint32_t low = hw.sclks[0], medium = hw.sclks[1], high = hw.sclks[2];
    // Caps the clock used for the timings at 255/64 of the low clock, so the ratio below fits in a
    // byte. With low 10000 and high 60000 the cap is 39843 and the low ratio is 254; uncapped it
    // would be 384, which the mask would turn into 128.
    const uint32_t high_clock = std::min<uint32_t>(high, div_or_zero(uint64_t(low) * 255, 64));
    vazodu_atom_set_engine_dram_timings(rdev, high_clock, 0);
    // Ratios are in units of 1/64, so 64 means a clock equal to the capped one. The fourth byte
    // repeats the high level, like entry 3 of the other tables.
    auto ratio = [&](uint32_t clock) { return div_or_zero(64ull * high_clock, clock) & 0xFF; };
    wreg(rdev, SQM_RATIO, ratio(low) | ratio(medium) << 8 | ratio(high) << 16 | ratio(high) << 24);
    wreg(rdev, ARB_RFSH_RATE,
         refresh_rate(rdev, low) | refresh_rate(rdev, medium) << 8 | refresh_rate(rdev, high) << 16 |
             refresh_rate(rdev, high) << 24);
}

// Rewrites the slots that the medium and high levels use, along with the spread spectrum and
// memory timing that depend on the whole state. The low level's memory slot 0 is left alone, since
// the controller may be running on it.
void program_upper_entries(vazodu_device* rdev)
{
    const rv6xx_power_info* pi = pi_of(rdev);
    for (uint32_t slot = 1; slot < R600_PM_NUMBER_OF_MCLK_SLOTS; slot++) {
        if (pi->hw.mclks[slot])
            program_mclk(rdev, slot, pi->hw.mclks[slot]);
        if (pi->voltage_control)
            program_voltage_gpio(rdev, slot, pi->hw.vddc[slot]);
    }
    set_backbias_bit(rdev, MEDIUM_BACKBIAS_VALUE, pi->hw.backbias[1]);
    set_backbias_bit(rdev, HIGH_BACKBIAS_VALUE, pi->hw.backbias[2]);
    sclk_ss_off(rdev, 2);
    sclk_ss_off(rdev, 1);
    program_mclk_spread_spectrum(rdev);
    program_memory_timing(rdev);
}

// A level holds only indices into the voltage, memory and engine-clock slots; the slots themselves
// should be filled before a level that points at them is used.
void program_level(vazodu_device* rdev, uint32_t level, uint32_t vddc_index, uint32_t mclk_index,
                   uint32_t sclk_index, uint32_t watermark, bool pcie_gen2)
{
    r600_pm_level_set_voltage_index(rdev, level, vddc_index);
    r600_pm_level_set_mclk_index(rdev, level, mclk_index);
    r600_pm_level_set_sclk_index(rdev, level, sclk_index);
    r600_pm_level_set_watermark(rdev, level, watermark);
    r600_pm_level_set_pcie_gen2(rdev, level, pcie_gen2);
}

void program_levels(vazodu_device* rdev)
{
    const rv6xx_hw_state& hw = pi_of(rdev)->hw;
    for (uint32_t l = 0; l < STATE_LEVELS; l++)
        program_level(rdev, l, hw.vddc_index[l], hw.mclk_index[l], hw.sclk_index[l],
                      l == R600_POWER_LEVEL_HIGH ? R600_DISPLAY_WATERMARK_HIGH : R600_DISPLAY_WATERMARK_LOW,
                      hw.pcie_gen2[l]);
}

void program_level_thresholds(vazodu_device* rdev)
{
    const rv6xx_power_info* pi = pi_of(rdev);
    const uint32_t p = pi->bsp;
    // Turns percentages into counts of the sampling period, where 100% is half of bsp: a raise of
    // 32 with a bsp of 1000 gives 160. The values come from calculate_levels and bsp from enable,
    // so both must have run. The two lower thresholds are passed high level first.
    r600_pm_set_level_thresholds(rdev, pi->hw.raise[0] * p / 200, pi->hw.raise[1] * p / 200,
                                 pi->hw.lower[2] * p / 200, pi->hw.lower[1] * p / 200);
}

void thresholds_off(vazodu_device* rdev)
{
    r600_pm_set_level_thresholds(rdev, THRESHOLD_NONE, THRESHOLD_NONE, THRESHOLD_NONE, THRESHOLD_NONE);
}

// Translates the set of active throttle sources into the controller's event selector, whose
// numbering differs: 1 selects 2, 2 selects 1, and both together select 4. Any other value, zero
// included, turns thermal protection off.
void set_event_sources(vazodu_device* rdev, uint32_t sources)
{
    uint32_t source;
    switch (sources) {
    case 1:
        source = 2;
        break;
    case 2:
        source = 1;
        break;
    case 3:
        source = 4;
        break;
    default:
        r600_pm_thermal_protection_enable(rdev, false);
        return;
    }
    wreg_mask(rdev, CG_THERMAL_CTRL, DPM_EVENT_SRC.mask(), DPM_EVENT_SRC.make(source));
    // Protection is turned on only when init found a thermal sensor type.
    if (pi_of(rdev)->thermal_protection)
        r600_pm_thermal_protection_enable(rdev, true);
}

// ---- PCI Express ----

void force_pcie_gen1(vazodu_device* rdev)
{
    uint32_t v = r600_pciep_rreg(rdev, PCIE_LC_SPEED_CNTL);
    v &= LC_GEN2_EN.mask();
    r600_pciep_wreg(rdev, PCIE_LC_SPEED_CNTL, v);
    v |= LC_FORCE_EN_HW_SPEED_CHANGE.mask();
    r600_pciep_wreg(rdev, PCIE_LC_SPEED_CNTL, v);
    // Waits for the link to finish changing speed, one microsecond per poll and at most
    // usec_timeout polls. The force bit is cleared afterwards in either case.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (!LC_SPEED_CHANGE_BUSY.get(r600_pciep_rreg(rdev, PCIE_LC_SPEED_CNTL)))
            break;
        delay_us(1);
    }
    v &= ~LC_FORCE_EN_HW_SPEED_CHANGE.mask();
    r600_pciep_wreg(rdev, PCIE_LC_SPEED_CNTL, v);
}

void dynamic_pcie_gen2(vazodu_device* rdev, const rv6xx_ps& s, bool enable)
{
    if (enable) {
        r600_pciep_wreg(rdev, PCIE_LC_SPEED_CNTL, LC_GEN2_EN_STRAP.set(r600_pciep_rreg(rdev, PCIE_LC_SPEED_CNTL), 1));
        // Read again after the strap bit is set. Gen 2 is enabled on the link only if the other
        // end both has sent gen 2 and supports it; otherwise the link keeps its setting, though
        // the power controller is still told that gen 2 is allowed.
        const uint32_t v = r600_pciep_rreg(rdev, PCIE_LC_SPEED_CNTL);
        if (LC_OTHER_SIDE_EVER_SENT_GEN2.get(v) && LC_OTHER_SIDE_SUPPORTS_GEN2.get(v))
            r600_pciep_wreg(rdev, PCIE_LC_SPEED_CNTL, LC_GEN2_EN.set(v, 1));
        r600_pm_pcie_gen2_enable(rdev, true);
        return;
    }
    // Only the disable path looks at the state: the link is forced down when the low level does
    // not call for gen 2, and this happens before the strap bit is withdrawn.
    if (!(s.low.flags & ATOM_PPLIB_R600_FLAGS_PCIEGEN2))
        force_pcie_gen1(rdev);
    r600_pciep_wreg(rdev, PCIE_LC_SPEED_CNTL, LC_GEN2_EN_STRAP.set(r600_pciep_rreg(rdev, PCIE_LC_SPEED_CNTL), 0));
    r600_pm_pcie_gen2_enable(rdev, false);
}

void set_general_bit(vazodu_device* rdev, field f, bool on)
{
    wreg_mask(rdev, GENERAL_PWRMGT, f.mask(), f.make(on ? 1 : 0));
}

// Holds the controller on the low level with nothing to move it: the
// sequences that reprogram levels 1 and 2 start here.
void hold_low_level(vazodu_device* rdev, bool stop_thermal)
{
    r600_pm_set_74c(rdev, 0);
    // The low level is enabled before the thresholds go and the wait begins, so the controller has
    // somewhere to settle.
    r600_pm_level_enable(rdev, R600_POWER_LEVEL_LOW, true);
    thresholds_off(rdev);
    if (stop_thermal)
        r600_pm_thermal_protection_enable(rdev, false);
    // The upper two levels are disabled only after the low one is reached, so the level in use is
    // not taken away.
    r600_pm_wait_level_reached(rdev, R600_POWER_LEVEL_LOW);
    r600_pm_level_enable(rdev, R600_POWER_LEVEL_HIGH, false);
    r600_pm_level_enable(rdev, R600_POWER_LEVEL_MEDIUM, false);
}

// Levels 1 and 2 back on as far as a forced level allows.
void enable_allowed_levels(vazodu_device* rdev)
{
    // 0 allows both levels, 2 allows neither and so leaves the low level alone, and 3 allows the
    // high level but not the medium one. A forced level sets 2 or 3; a state switch goes back to
    // 0.
    const uint32_t restricted = pi_of(rdev)->restricted_levels;
    if (restricted < 2)
        r600_pm_level_enable(rdev, R600_POWER_LEVEL_MEDIUM, true);
    if (restricted == 0 || restricted == 3)
        r600_pm_level_enable(rdev, R600_POWER_LEVEL_HIGH, true);
}

void sleep_voltage_response(vazodu_device* rdev)
{
    // Microseconds to milliseconds, rounded up so the wait is not cut short: 1000 gives 1, 1001
    // gives 2.
    sleep_ms((rdev->pm.dpm.voltage_response_time + 999) / 1000);
}

uint32_t current_level_clock(vazodu_device* rdev, bool memory)
{
    const rv6xx_ps* s = ps_of(rdev->pm.dpm.current_ps);
    const uint32_t level = r600_pm_get_current_level(rdev);
    // No current state, or a level number outside the three, is reported as a clock of 0.
    if (!s || level >= STATE_LEVELS)
        return 0;
    const rv6xx_pl& pl = *level_of(*s, level);
    return memory ? pl.mclk : pl.sclk;
}

}  // namespace

// Walks twice, first without writing, so a walk that does not fit leaves the slots as they were.
// Returns the slot of the high clock or a negative error.
int rv6xx_generate_sclk_steps(vazodu_device* rdev, uint32_t low, uint32_t high, uint32_t start)
{
    const int checked = generate_steps(rdev, low, high, start, false);
    return checked < 0 ? checked : generate_steps(rdev, low, high, start, true);
}

int rv6xx_step_voltage(vazodu_device* rdev, uint16_t from, uint16_t to)
{
    uint16_t step = 0, v = 0, target = 0;
    // Both ends are rounded to voltages the regulator can produce, so the comparison in the loop
    // is between like values. A step size of zero is refused, as the walk could not advance.
    if (vazodu_atom_get_voltage_step(rdev, ATOM_VOLTAGE_VDDC, &step) ||
        vazodu_atom_round_to_true_voltage(rdev, ATOM_VOLTAGE_VDDC, from, &v) ||
        vazodu_atom_round_to_true_voltage(rdev, ATOM_VOLTAGE_VDDC, to, &target) || step == 0)
        return -EINVAL;
    // Whole steps toward the target, the last one landing on it; a step that
    // does not divide the distance cannot make the walk run past it.
    while (v != target) {
        // With a step of 25, going from 1000 to 1060 sets 1025, 1050 and then 1060. Equal ends set
        // nothing.
        const uint32_t distance = v < target ? target - v : v - target;
        if (distance <= step)
            v = target;
        else
            v = v < target ? uint16_t(v + step) : uint16_t(v - step);
        program_voltage_gpio(rdev, R600_POWER_LEVEL_CTXSW, v);
        // Each step gets the full response time before the next one, the last step included.
        sleep_voltage_response(rdev);
    }
    return 0;
}

namespace {

int init_records(vazodu_device* rdev)
{
    auto* pi = static_cast<rv6xx_power_info*>(kzalloc(sizeof(rv6xx_power_info)));
    if (!pi)
        return -ENOMEM;
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    // Stored before anything else can fail, so that the cleanup in rv6xx_dpm_init finds and frees
    // it.
    dpm.priv = pi;
    if (int r = r600_get_platform_caps(rdev))
        return r;
    if (int r = r600_parse_power_states(rdev, build_state))
        return r;
    if (dpm.voltage_response_time == 0)
        dpm.voltage_response_time = DEFAULT_RESPONSE_TIME_US;
    if (dpm.backbias_response_time == 0)
        dpm.backbias_response_time = DEFAULT_RESPONSE_TIME_US;
    atom_clock_dividers d;
    pi->spll_ref_div =
        vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, 0, false, &d) == 0 ? 4 : d.ref_div + 1;
    pi->mpll_ref_div = vazodu_atom_get_clock_dividers(rdev, MEMORY_PLL_PARAM, 0, false, &d) == 0 ? 4 : d.ref_div + 1;
    // From CHIP_RV670 on, feedback dividers are written to the engine-clock slots at half value,
    // and the memory VCO calculation doubles what it reads.
    pi->fb_div_scale = rdev->family >= CHIP_RV670 ? 1 : 0;
    pi->voltage_control = vazodu_atom_is_voltage_gpio(rdev, ATOM_VOLTAGE_VDDC, 0);
    pi->gfx_clock_gating = true;
    vazodu_ss_info ss;
    // Memory spread spectrum is used only if the firmware has data for it, and the controller's
    // dynamic spread spectrum follows the same answer.
    pi->mclk_ss = vazodu_atom_get_asic_ss_info(rdev, &ss, ASIC_INTERNAL_MEMORY_SS, 0);
    pi->sclk_ss = false;
    pi->dynamic_ss = pi->mclk_ss;
    pi->dynamic_pcie_gen2 = true;
    pi->thermal_protection = rdev->pm.int_thermal_type != THERMAL_TYPE_NONE;
    pi->display_gap = true;
    // Every step's feedback divider divides by the engine PLL's reference.
    return rdev->clock.spll.reference_freq ? 0 : -EINVAL;
}

}  // namespace

// The core goes on to enable whatever init returns: a failed init frees what
// it built, so that enable finds no record and refuses.
int rv6xx_dpm_init(vazodu_device* rdev)
{
    const int r = init_records(rdev);
    if (r)
        rv6xx_dpm_fini(rdev);
    return r;
}

void rv6xx_dpm_setup_asic(vazodu_device* rdev)
{
    r600_pm_static_enable(rdev);
    // With this setting at zero the PCIe link's power saving is left as it was; static power
    // management has been enabled by then regardless.
    if (vazodu_aspm == 0)
        return;
    const uint32_t caps = rdev->pm.dpm.platform_caps;
    // Only the settings the platform capabilities name are changed, and they reach the link in a
    // single write.
    uint32_t v = r600_pciep_rreg(rdev, PCIE_LC_CNTL);
    if (caps & CAP_ASPM_L0S)
        v = LC_L0S_INACTIVITY.set(v, 3);
    if (caps & CAP_ASPM_L1) {
        v = LC_L1_INACTIVITY_WIDE.set(v, 0);
        v &= ~LC_ASPM_TO_L1_DIS.mask();
        v = LC_PMI_TO_L1_DIS.set(v, 1);
    }
    if (caps & CAP_TURNOFFPLL_ASPML1)
        v = LC_L1_INACTIVITY.set(v, 8);
    r600_pciep_wreg(rdev, PCIE_LC_CNTL, v);
    if (caps & CAP_TURNOFFPLL_ASPML1)
        r600_pcie_pll_off_in_l1(rdev);
}

int rv6xx_dpm_enable(vazodu_device* rdev)
{
    rv6xx_power_info* pi = pi_of(rdev);
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    rv6xx_ps* boot = ps_of(dpm.boot_ps);
    // An init that found no usable boot state leaves nothing to program.
    if (!pi || !boot)
        return -EINVAL;
    // Refuses to run over a controller that is already on, since the code below writes slots and
    // timers as if nothing were using them.
    if (r600_pm_dynamic_enabled(rdev))
        return -EINVAL;
    // Checked while nothing has been touched, because generate_state_steps further down has no way
    // to report a walk that does not fit.
    if (int r = check_state_steps(rdev, *boot))
        return r;
    if (dpm.platform_caps & CAP_BACKBIAS) {
        set_general_bit(rdev, BACKBIAS_PAD_EN, true);
        set_general_bit(rdev, BACKBIAS_DPM_CNTL, true);
    }
    if (pi->dynamic_ss)
        set_general_bit(rdev, DYN_SPREAD_SPECTRUM_EN, true);
    r600_pm_set_mpll_lock_time(rdev, MPLL_LOCK_PER_REF_DIV * pi->mpll_ref_div);
    r600_pm_set_mpll_reset_time(rdev, MPLL_RESET_TICKS);
    const uint32_t ref = rdev->clock.spll.reference_freq;
    // Also stores bsp, which program_level_thresholds scales by here and on later switches and
    // forced levels.
    r600_calculate_u_and_p(SAMPLE_INTERVAL, ref, SAMPLE_PERIOD_SHIFT, &pi->bsp, &pi->bsu);
    r600_pm_set_sample_period(rdev, pi->bsu, pi->bsp);
    r600_pm_set_798(rdev, 512);
    for (uint32_t step = 0; step < R600_PM_NUMBER_OF_TREND_STEPS; step++) {
        const uint32_t count = step == 0 ? STEP0_TREND : STEP_TREND;
        r600_pm_set_step_trend_counts(rdev, step, count, count);
    }
    r600_pm_select_trend(rdev, 0);
    r600_pm_set_default_timers(rdev);
    r600_pm_set_voltage_time_unit(rdev, 3);
    // The response time in microseconds becomes reference clocks, then units of 64, rounded up.
    // With 1000 and a reference of 2700: 1000 * 27 = 27000, and (27000 + 63) >> 6 is 422. The
    // back-bias time is divided by a further 32, giving 14.
    r600_pm_set_voltage_time(rdev, (dpm.voltage_response_time * (ref / 100) + 63) >> 6);
    wreg_mask(rdev, VID_RT, BACKBIAS_RESPONSE_TIME.mask(),
              BACKBIAS_RESPONSE_TIME.make((((dpm.backbias_response_time * (ref / 100) + 63) >> 6) + 31) >> 5));
    r600_pm_set_6f8_bits16(rdev, 3);
    wreg_mask(rdev, CG_SPLL_CNTL_MODE, SPLL_DIV_SYNC.mask(), SPLL_DIV_SYNC.mask());
    wreg(rdev, CG_DISPLAY_GAP_CNTL, DISPLAY_GAP_DEFAULT);
    wreg_mask(rdev, MCLK_PWRMGT_CNTL, USE_DISPLAY_GAP.mask(), USE_DISPLAY_GAP.mask());
    if (!pi->display_gap)
        wreg_mask(rdev, MCLK_PWRMGT_CNTL, USE_DISPLAY_GAP.mask(), 0);
    r600_pm_set_enter_level(rdev, R600_POWER_LEVEL_MEDIUM);

    // Everything from here to the thresholds reads the record this fills, the GPIO mask included.
    calculate_levels(rdev, *boot);
    const uint32_t gpio_mask = pi->voltage_control ? voltage_gpio_mask(rdev) : 0;
    if (pi->voltage_control)
        r600_pm_voltage_gpio_enable(rdev, gpio_mask, 0);
    // Has to come before program_levels, which writes the engine-clock slots found here into the
    // levels.
    generate_state_steps(rdev, *boot);
    program_upper_entries(rdev);
    program_lowest_entry(rdev);
    program_levels(rdev);
    r600_pm_set_74c(rdev, BSP_74C_ON);
    program_level_thresholds(rdev);
    for (uint32_t l = 0; l < STATE_LEVELS; l++)
        r600_pm_level_enable(rdev, l, true);
    if (!(pi->active_auto_throttle_sources & THERMAL_SOURCE)) {
        pi->active_auto_throttle_sources |= THERMAL_SOURCE;
        set_event_sources(rdev, pi->active_auto_throttle_sources);
    }
    r600_pm_start(rdev);
    // The same pins that were claimed before programming are released once the controller has been
    // started.
    if (pi->voltage_control)
        r600_pm_voltage_gpio_release(rdev, gpio_mask);
    if (pi->dynamic_pcie_gen2)
        dynamic_pcie_gen2(rdev, *boot, true);
    if (pi->gfx_clock_gating)
        r600_pm_gfx_clock_gating_enable(rdev, true);
    return 0;
}

void rv6xx_dpm_disable(vazodu_device* rdev)
{
    rv6xx_power_info* pi = pi_of(rdev);
    rv6xx_ps* boot = ps_of(rdev->pm.dpm.boot_ps);
    // A device that was not initialised, has no boot state or is not running dynamically has
    // nothing to undo.
    if (!pi || !boot || !r600_pm_dynamic_enabled(rdev))
        return;
    // With the low and medium levels enabled the controller can come down from a forced high
    // level, which had both of them off.
    r600_pm_level_enable(rdev, R600_POWER_LEVEL_LOW, true);
    r600_pm_level_enable(rdev, R600_POWER_LEVEL_MEDIUM, true);
    wreg_mask(rdev, MCLK_PWRMGT_CNTL, USE_DISPLAY_GAP.mask(), 0);
    hold_low_level(rdev, pi->thermal_protection);
    if (rdev->pm.dpm.platform_caps & CAP_BACKBIAS)
        wreg_mask(rdev, GENERAL_PWRMGT, BACKBIAS_PAD_EN.mask() | BACKBIAS_VALUE.mask() | BACKBIAS_DPM_CNTL.mask(), 0);
    for (uint32_t l = 0; l < STATE_LEVELS; l++)
        sclk_ss_off(rdev, l);
    set_general_bit(rdev, DYN_SPREAD_SPECTRUM_EN, false);
    wreg_mask(rdev, CG_MPLL_SPREAD_SPECTRUM, MPLL_SS_EN.mask(), 0);
    // The controller is resting on the low level by now, so the voltage can be set directly to
    // that of the boot state's low level.
    if (pi->voltage_control)
        vazodu_atom_set_voltage(rdev, boot->low.vddc, ATOM_VOLTAGE_VDDC);
    if (pi->dynamic_pcie_gen2)
        dynamic_pcie_gen2(rdev, *boot, false);
    // Clears the thermal interrupt request and lets the chip's handler rewrite its interrupt
    // setup, if it has one.
    if (rdev->irq.installed && r600_is_internal_thermal_sensor(rdev->pm.int_thermal_type)) {
        rdev->irq.dpm_thermal = false;
        if (rdev->asic->irq.set)
            rdev->asic->irq.set(rdev);
    }
    if (pi->gfx_clock_gating)
        r600_pm_gfx_clock_gating_enable(rdev, false);
    // Last, so that the steps above still work on a running controller.
    r600_pm_stop(rdev);
}

// Moves from the current to the requested state in three phases: park on the old low level, cross
// to the new low clock on the medium level while the low level is rewritten, then return to the
// low level and rewrite the upper two.
int rv6xx_dpm_set_power_state(vazodu_device* rdev)
{
    rv6xx_power_info* pi = pi_of(rdev);
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    vazodu_ps* new_ps = dpm.requested_ps;
    vazodu_ps* old_ps = dpm.current_ps;
    rv6xx_ps* n = ps_of(new_ps);
    rv6xx_ps* o = ps_of(old_ps);
    if (!pi || !n || !o)
        return -EINVAL;
    // The walk to the new low clock and the new state's own steps must fit
    // the controller before anything changes.
    if (generate_steps(rdev, o->low.sclk, n->low.sclk, 0, false) < 0 || check_state_steps(rdev, *n))
        return -EINVAL;
    const bool uvd_change = new_ps->vclk != old_ps->vclk || new_ps->dclk != old_ps->dclk;
    // A switch drops any forced level, so all three levels are enabled again at the end.
    pi->restricted_levels = 0;
    // When the high engine clock falls, the UVD clocks change before the switch; when it rises or
    // stays equal they change after it. The two conditions exclude each other, so one switch sets
    // them at most once.
    if (uvd_change && n->high.sclk < o->high.sclk && rdev->asic->pm.set_uvd_clocks)
        (void)rdev->asic->pm.set_uvd_clocks(rdev, new_ps->vclk, new_ps->dclk);

    hold_low_level(rdev, pi->thermal_protection);

    // The transition runs on the medium level, from the old low clock to the
    // new one.
    const uint32_t medium_step = uint32_t(rv6xx_generate_sclk_steps(rdev, o->low.sclk, n->low.sclk, 0));
    // The hardware record still describes the old state, so the transition keeps the old low
    // level's memory clock and PCIe setting. Slot 3 is used because no level of a state points at
    // it.
    program_mclk(rdev, 3, pi->hw.mclks[pi->hw.mclk_index[0]]);
    program_level(rdev, R600_POWER_LEVEL_MEDIUM, 1, 3, medium_step, R600_DISPLAY_WATERMARK_LOW, pi->hw.pcie_gen2[0]);
    sclk_ss_off(rdev, R600_POWER_LEVEL_MEDIUM);

    const uint32_t caps = dpm.platform_caps;
    if (pi->voltage_control) {
        // The higher of the two low voltages, so that it is enough for both ends of the clock
        // walk.
        const uint16_t vddc = std::max(n->low.vddc, o->low.vddc);
        program_voltage_gpio(rdev, R600_POWER_LEVEL_CTXSW, vddc);
        wreg_mask(rdev, GENERAL_PWRMGT, 0, LOW_VOLT_D2_ACPI.mask() | LOW_VOLT_D3_ACPI.mask());
        if (caps & CAP_STEPVDDC) {
            // With stepping, the level starts from the old voltage instead, and rv6xx_step_voltage
            // raises it gradually below.
            program_voltage_gpio(rdev, R600_POWER_LEVEL_CTXSW, o->low.vddc);
            wreg_mask(rdev, GENERAL_PWRMGT, 0, LOW_VOLT_D2_ACPI.mask() | LOW_VOLT_D3_ACPI.mask());
        }
    }
    // Back bias stays on during the crossing only if both low levels want it.
    if (caps & CAP_BACKBIAS)
        set_general_bit(rdev, BACKBIAS_VALUE,
                        (n->low.flags & ATOM_PPLIB_R600_FLAGS_BACKBIASENABLE) &&
                            (o->low.flags & ATOM_PPLIB_R600_FLAGS_BACKBIASENABLE));
    // The low levels differ in gen 2, so the link goes to gen 1 for the crossing;
    // dynamic_pcie_gen2 may allow gen 2 again afterwards.
    if (pi->dynamic_pcie_gen2 &&
        ((n->low.flags ^ o->low.flags) & ATOM_PPLIB_R600_FLAGS_PCIEGEN2))
        force_pcie_gen1(rdev);
    if (pi->voltage_control)
        set_general_bit(rdev, VOLT_PWRMGT_EN, false);
    if (caps & CAP_BACKBIAS)
        set_general_bit(rdev, BACKBIAS_DPM_CNTL, false);
    if (pi->voltage_control) {
        // An increase is made, and given time to settle, before the clock walk begins; a decrease
        // waits until the walk is over.
        if ((caps & CAP_STEPVDDC) && n->low.vddc > o->low.vddc)
            (void)rv6xx_step_voltage(rdev, o->low.vddc, n->low.vddc);
        sleep_voltage_response(rdev);
    }

    // Taking away the low level with the medium one enabled is what starts the walk. Only once the
    // low level has been left may its slots be rewritten.
    r600_pm_level_enable(rdev, R600_POWER_LEVEL_MEDIUM, true);
    r600_pm_level_enable(rdev, R600_POWER_LEVEL_LOW, false);
    r600_pm_wait_level_left(rdev, R600_POWER_LEVEL_LOW);

    rv6xx_sclk_stepping low;
    if (sclk_to_step(rdev, n->low.sclk, &low) == 0)
        write_sclk_step(rdev, 0, low);
    // Slot medium_step stays enabled because the controller is running on it. If it is 3, slots 1
    // and 2 are disabled, while slots 0 and 3 both hold the new low clock, so the return to the
    // low level does not change the engine clock.
    for (uint32_t step = 1; step < medium_step; step++)
        r600_pm_sclk_step_enable(rdev, step, false);
    // From here on the record describes the new state.
    calculate_levels(rdev, *n);
    program_lowest_entry(rdev);
    // Uses index 0 throughout rather than the merged indices of the record, which may name slot 1
    // or 2 while those still hold the old state. program_levels writes the merged ones after the
    // upper slots are filled.
    program_level(rdev, R600_POWER_LEVEL_LOW, 0, 0, 0, R600_DISPLAY_WATERMARK_LOW, pi->hw.pcie_gen2[0]);

    r600_pm_level_enable(rdev, R600_POWER_LEVEL_LOW, true);
    r600_pm_wait_level_reached(rdev, R600_POWER_LEVEL_LOW);
    // With the medium level off again, the slots it used are free to be rewritten.
    r600_pm_level_enable(rdev, R600_POWER_LEVEL_MEDIUM, false);

    if (pi->voltage_control) {
        // A lower voltage is approached only now, when the controller already runs at the new low
        // clock.
        if ((caps & CAP_STEPVDDC) && n->low.vddc < o->low.vddc) {
            if (int r = rv6xx_step_voltage(rdev, o->low.vddc, n->low.vddc))
                return r;
        }
        set_general_bit(rdev, VOLT_PWRMGT_EN, true);
    }
    if (caps & CAP_BACKBIAS)
        set_general_bit(rdev, BACKBIAS_DPM_CNTL, true);
    if (pi->dynamic_pcie_gen2)
        dynamic_pcie_gen2(rdev, *n, true);
    const reg32 gate = rdev->family > CHIP_RV670 ? D1GRPH_FLIP_CONTROL_LATE : D1GRPH_FLIP_CONTROL_RV6XX;
    wreg_mask(rdev, gate, GRPH_FLIP_GATE.mask(), GRPH_FLIP_GATE.mask());

    generate_state_steps(rdev, *n);
    // Slots first, then the levels that point at them, and only then are the levels enabled.
    program_upper_entries(rdev);
    program_levels(rdev);
    enable_allowed_levels(rdev);
    // Restores the protection that hold_low_level turned off for the switch.
    if (pi->thermal_protection && pi->active_auto_throttle_sources)
        r600_pm_thermal_protection_enable(rdev, true);
    r600_pm_set_74c(rdev, BSP_74C_ON);
    // Thresholds come back last, computed from the new state's percentages, so the controller
    // starts moving between levels only when all of them are complete.
    program_level_thresholds(rdev);
    if (uvd_change && n->high.sclk >= o->high.sclk && rdev->asic->pm.set_uvd_clocks)
        (void)rdev->asic->pm.set_uvd_clocks(rdev, new_ps->vclk, new_ps->dclk);
    return 0;
}

void rv6xx_dpm_display_configuration_changed(vazodu_device* rdev)
{
    const uint32_t crtcs = rdev->pm.dpm.new_active_crtcs;
    // The first display controller takes precedence: a mask of 3 selects the same gap as 1. A mask
    // without the two lowest bits selects none.
    const uint32_t gap = crtcs & 1 ? DISP_GAP_CRTC0 : crtcs & 2 ? DISP_GAP_CRTC1 : DISP_GAP_NONE;
    wreg_mask(rdev, CG_DISPLAY_GAP_CNTL, DISP_GAP.mask(), DISP_GAP.make(gap));
}

void rv6xx_dpm_fini(vazodu_device* rdev)
{
    r600_free_power_states(rdev);
    kfree(rdev->pm.dpm.priv);
    // With the pointer cleared, the entry points that check the record refuse or do nothing.
    rdev->pm.dpm.priv = nullptr;
}

uint32_t rv6xx_dpm_get_sclk(vazodu_device* rdev, bool low)
{
    // Answers for the requested state, which may not be the one running;
    // rv6xx_dpm_get_current_sclk answers for the latter.
    const rv6xx_ps* s = ps_of(rdev->pm.dpm.requested_ps);
    return s ? (low ? s->low.sclk : s->high.sclk) : 0;
}

uint32_t rv6xx_dpm_get_mclk(vazodu_device* rdev, bool low)
{
    const rv6xx_ps* s = ps_of(rdev->pm.dpm.requested_ps);
    return s ? (low ? s->low.mclk : s->high.mclk) : 0;
}

void rv6xx_dpm_print_power_state(vazodu_device* rdev, vazodu_ps* ps)
{
    // A state without levels still prints its class, capabilities and UVD clocks. The state
    // pointer itself must not be null.
    const rv6xx_ps* s = ps_of(ps);
    r600_dpm_print_class_info(ps->class_, ps->class2);
    r600_dpm_print_cap_info(ps->caps);
    print_log("\tuvd    vclk: %d dclk: %d\n", int(ps->vclk), int(ps->dclk));
    if (s) {
        for (uint32_t l = 0; l < STATE_LEVELS; l++) {
            const rv6xx_pl& pl = *level_of(*s, l);
            print_log("\t\tpower level %u    sclk: %u mclk: %u vddc: %u\n", l, pl.sclk, pl.mclk, unsigned(pl.vddc));
        }
    }
    r600_dpm_print_ps_status(rdev, ps);
}

void rv6xx_dpm_print_performance_level(vazodu_device* rdev, void* out)
{
    vazodu_ps* ps = rdev->pm.dpm.current_ps;
    const rv6xx_ps* s = ps_of(ps);
    const uint32_t level = r600_pm_get_current_level(rdev);
    // Without a current state, or with a level outside the three, only the raw level number is
    // printed.
    if (!s || level >= STATE_LEVELS) {
        print_to_debug_file(out, "invalid dpm profile %d\n", int(level));
        return;
    }
    const rv6xx_pl& pl = *level_of(*s, level);
    print_to_debug_file(out, "uvd    vclk: %d dclk: %d\n", int(ps->vclk), int(ps->dclk));
    print_to_debug_file(out, "power level %d    sclk: %u mclk: %u vddc: %u\n", int(level), pl.sclk, pl.mclk,
                        unsigned(pl.vddc));
}

int rv6xx_dpm_force_performance_level(vazodu_device* rdev, int level)
{
    rv6xx_power_info* pi = pi_of(rdev);
    if (!pi)
        return -EINVAL;
    // Level 2 keeps only the high level, level 1 only the low one, and any other value lifts the
    // restriction.
    pi->restricted_levels = level == 2 ? 3 : level == 1 ? 2 : 0;
    // Thermal protection is left running here, unlike during a state switch.
    hold_low_level(rdev, false);
    enable_allowed_levels(rdev);
    // The low level is removed only after the high one has been enabled, so the controller has a
    // level to go to.
    if (pi->restricted_levels == 3)
        r600_pm_level_enable(rdev, R600_POWER_LEVEL_LOW, false);
    // Undoes the stop made by hold_low_level; the thresholds that it cleared are written again
    // next.
    r600_pm_set_74c(rdev, BSP_74C_ON);
    program_level_thresholds(rdev);
    rdev->pm.dpm.forced_level = uint32_t(level);
    return 0;
}

uint32_t rv6xx_dpm_get_current_sclk(vazodu_device* rdev)
{
    return current_level_clock(rdev, false);
}

uint32_t rv6xx_dpm_get_current_mclk(vazodu_device* rdev)
{
    return current_level_clock(rdev, true);
}
