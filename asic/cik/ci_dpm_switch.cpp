// Power-state switching of BONAIRE and HAWAII: the rules that fit a
// requested state to the displays, the power source and VCE; the switch,
// which freezes the SMC's engine or memory levels it changes, rebuilds and
// uploads them, trims the enabled levels to the new state and thaws them;
// the display notification, the vblank test and the forced levels with the
// SMC's level registers polled until they follow.
#include <algorithm>

#include "asic/cik/ci_dpm.h"
#include "asic/cik/ci_dpm_control.h"
#include "asic/cik/ci_mc_table.h"
#include "asic/cik/ci_smc.h"
#include "asic/cik/ci_smc_table.h"
#include "asic/cik/cik.h"
#include "asic/cik/regs.h"
#include "asic/cik/smc_regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/r600/dpm.h"
#include "asic/si/regs.h"
#include "asic/si/si_dpm_control.h"
#include "device/asic.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/lib/reg.h"
#include "host/time.h"

namespace {

namespace img = ci_smc_image;

// These are the values the caller passes as the level, and the one that succeeded is stored in
// forced_level.
constexpr int FORCED_LEVEL_AUTO = 0, FORCED_LEVEL_LOW = 1, FORCED_LEVEL_HIGH = 2;

// Display gap control: the gap the SMC keeps for the displays, and the
// pre-vblank time of a memory-clock change in reference-clock units.
constexpr uint32_t CG_DISPLAY_GAP_CNTL = 0xC0200060;
constexpr field DISP_GAP{0, 2};
constexpr uint32_t DISP_GAP_IGNORE = 3;
constexpr uint32_t CG_DISPLAY_GAP_CNTL2 = 0xC0200230;

// Soft registers (offsets into the SMC's soft-register block).
constexpr uint32_t SOFT_REG_PRE_VBLANK_GAP = 12;
constexpr uint32_t SOFT_REG_VBLANK_TIMEOUT = 16;
constexpr uint32_t PRE_VBLANK_GAP = 100;

constexpr uint32_t DEFAULT_REFRESH_HZ = 60;
constexpr uint32_t DEFAULT_VBLANK_US = 500;
constexpr uint32_t VBLANK_MARGIN_US = 200;
// The vblank time that stands for no active display. As the largest 32-bit number it is never
// below a limit, so the vblank test does not call it too short.
constexpr uint32_t NO_VBLANK = 0xffffffff;
constexpr uint32_t VBLANK_LIMIT_GDDR5_US = 450, VBLANK_LIMIT_US = 300;

// VCE's boot level: the first entry at or above this encoder clock.
constexpr uint32_t VCE_BOOT_MIN_EVCLK = 30000;
constexpr uint32_t VCE_BOOT_NONE = 0xFF;
// Bits 16 to 23 of the boot-level word. The SMC's bytes run from the top of the word, so this is
// its second byte, the same one that is written at UVD_BOOT_LEVEL + 1 in the local table.
constexpr field VCE_BOOT_LEVEL{16, 8};

constexpr uint32_t VOLTAGE_SCALE = 4;   // the SMC takes mV x 4

// Needs at least one level: with a count of 0 the subtraction would wrap to 0xffffffff. Callers
// test has_levels first.
uint32_t top_level(const ci_ps& ps) { return std::min<uint32_t>(ps.performance_level_count, CI_MAX_PS_LEVELS) - 1; }

bool has_levels(const ci_ps* ps) { return ps && ps->performance_level_count > 0; }

// Compares for equality, so a clock that lies between two levels counts as absent.
bool in_table(const ci_dpm_single_table& t, uint32_t clock)
{
    for (uint32_t i = 0; i < t.count && i < CI_MAX_DPM_LEVELS; i++)
        if (t.dpm_levels[i].value == clock)
            return true;
    return false;
}

// Like lowest_bit, needs a non-zero mask, as the builtins are undefined for 0. For the mask
// 0b10110 the highest bit is 4 and the lowest is 1.
uint32_t highest_bit(uint32_t mask) { return 31 - uint32_t(__builtin_clz(mask)); }
uint32_t lowest_bit(uint32_t mask) { return uint32_t(__builtin_ctz(mask)); }

// Every microsecond until the SMC register's field shows `index`; -EINVAL
// when it has not within the device time-out.
int wait_for_level(vazodu_device* rdev, uint32_t reg, field f, uint32_t index)
{
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (f.get(trinity_smc_rreg(rdev, reg)) == index)
            return 0;
        delay_us(1);
    }
    // One more look after the last delay, so a level reached in the final microsecond still
    // counts, and a time-out of 0 still reads the register once.
    return f.get(trinity_smc_rreg(rdev, reg)) == index ? 0 : -EINVAL;
}

// The SMC accepting the message does not mean the level is in force yet, hence the wait. Both a
// refusal and a time-out come back as -EINVAL.
int force_level(vazodu_device* rdev, uint16_t msg, uint32_t argument, uint32_t reg, field f, uint32_t index)
{
    if (!ci_smc_ok(ci_send_msg_to_smc_with_parameter(rdev, msg, argument)))
        return -EINVAL;
    return wait_for_level(rdev, reg, f, index);
}

int force_pcie(vazodu_device* rdev, uint32_t n)
{
    // PCIe takes the level number itself as the argument, unlike the two clocks, which take a
    // mask.
    return force_level(rdev, CI_SMC_MSG_PCIE_DPM_FORCE_LEVEL, n, cik_smc::TARGET_AND_CURRENT_PROFILE_INDEX_1,
                       cik_smc::CURR_PCIE_INDEX, n);
}
int force_sclk(vazodu_device* rdev, uint32_t n)
{
    // Forces a level by enabling nothing else: for level 3 the mask is 1 << 3 = 8. The mask stored
    // in the record is not changed, so the automatic mode can restore it later.
    return force_level(rdev, CI_SMC_MSG_SCLK_DPM_SET_ENABLED_MASK, 1u << n, cik_smc::TARGET_AND_CURRENT_PROFILE_INDEX,
                       cik_smc::CURR_SCLK_INDEX, n);
}
int force_mclk(vazodu_device* rdev, uint32_t n)
{
    return force_level(rdev, CI_SMC_MSG_MCLK_DPM_SET_ENABLED_MASK, 1u << n, cik_smc::TARGET_AND_CURRENT_PROFILE_INDEX,
                       cik_smc::CURR_MCLK_INDEX, n);
}

// Works through PCIe, engine and memory in turn and stops at the first failure; what was forced
// before that stays forced.
int force_high(vazodu_device* rdev, const ci_power_info* pi)
{
    int r;
    if (!pi->pcie_dpm_key_disabled && pi->pcie_dpm_enable_mask) {
        const uint32_t n = highest_bit(pi->pcie_dpm_enable_mask);
        if (n > 0 && (r = force_pcie(rdev, n)))
            return r;
    }
    // A mask above 1 has a level other than 0 enabled. Masks 0 and 1 need no message: nothing is
    // enabled, or level 0 is the only choice. The test also keeps 0 away from highest_bit.
    if (!pi->sclk_dpm_key_disabled && pi->sclk_dpm_enable_mask > 1 &&
        (r = force_sclk(rdev, highest_bit(pi->sclk_dpm_enable_mask))))
        return r;
    if (!pi->mclk_dpm_key_disabled && pi->mclk_dpm_enable_mask > 1 &&
        (r = force_mclk(rdev, highest_bit(pi->mclk_dpm_enable_mask))))
        return r;
    return 0;
}

// Takes the lowest enabled level, which need not be level 0: with the mask 0b110 it forces level
// 1.
int force_low(vazodu_device* rdev, const ci_power_info* pi)
{
    int r;
    if (!pi->sclk_dpm_key_disabled && pi->sclk_dpm_enable_mask &&
        (r = force_sclk(rdev, lowest_bit(pi->sclk_dpm_enable_mask))))
        return r;
    if (!pi->mclk_dpm_key_disabled && pi->mclk_dpm_enable_mask &&
        (r = force_mclk(rdev, lowest_bit(pi->mclk_dpm_enable_mask))))
        return r;
    if (!pi->pcie_dpm_key_disabled && pi->pcie_dpm_enable_mask &&
        (r = force_pcie(rdev, lowest_bit(pi->pcie_dpm_enable_mask))))
        return r;
    return 0;
}

// ---- the switch's steps ----

// The table updates the new state needs against the DPM tables and the
// displays of the state in force.
void find_pending_updates(vazodu_device* rdev, ci_power_info* pi, const ci_ps& ps)
{
    // Only the state's top clocks are compared with the tables, since the top table entry is the
    // one that the rebuild can replace.
    const ci_pl& top = ps.performance_levels[top_level(ps)];
    uint32_t pending = 0;
    if (!in_table(pi->dpm_table.sclk_table, top.sclk))
        pending |= CI_DPM_OD_UPDATE_SCLK;
    if (!in_table(pi->dpm_table.mclk_table, top.mclk))
        pending |= CI_DPM_OD_UPDATE_MCLK;
    // A changed number of displays asks for the memory levels to be rebuilt even though their
    // clocks stay the same.
    if (rdev->pm.dpm.current_active_crtc_count != rdev->pm.dpm.new_active_crtc_count)
        pending |= CI_DPM_UPDATE_MCLK;
    // Kept in the record because the freeze, the rebuild and the thaw must all act on the same set
    // of updates.
    pi->need_update_smu7_dpm_table = pending;
}

bool engine_pending(uint32_t pending) { return pending & (CI_DPM_OD_UPDATE_SCLK | CI_DPM_UPDATE_SCLK); }
bool memory_pending(uint32_t pending) { return pending & (CI_DPM_OD_UPDATE_MCLK | CI_DPM_UPDATE_MCLK); }

// Messages `engine_msg` and `memory_msg` for the levels the pending updates
// change (the memory one for a changed top clock only).
int freeze_or_unfreeze(vazodu_device* rdev, const ci_power_info* pi, uint16_t engine_msg, uint16_t memory_msg)
{
    // Freeze and thaw both decide from this field, so it has to keep its value between the two
    // calls; clearing it early would leave levels frozen.
    const uint32_t pending = pi->need_update_smu7_dpm_table;
    if (!pending)
        return 0;
    if (!pi->sclk_dpm_key_disabled && engine_pending(pending) && !ci_smc_ok(ci_send_msg_to_smc(rdev, engine_msg)))
        return -EINVAL;
    // A rebuild caused only by the number of displays sets CI_DPM_UPDATE_MCLK and sends no memory
    // message.
    if (!pi->mclk_dpm_key_disabled && (pending & CI_DPM_OD_UPDATE_MCLK) && !ci_smc_ok(ci_send_msg_to_smc(rdev, memory_msg)))
        return -EINVAL;
    return 0;
}

int ci_freeze_sclk_mclk_dpm(vazodu_device* rdev, const ci_power_info* pi)
{
    return freeze_or_unfreeze(rdev, pi, CI_SMC_MSG_SCLK_DPM_FREEZE_LEVEL, CI_SMC_MSG_MCLK_DPM_FREEZE_LEVEL);
}

int ci_unfreeze_sclk_mclk_dpm(vazodu_device* rdev, const ci_power_info* pi)
{
    return freeze_or_unfreeze(rdev, pi, CI_SMC_MSG_SCLK_DPM_UNFREEZE_LEVEL, CI_SMC_MSG_MCLK_DPM_UNFREEZE_LEVEL);
}

int ci_populate_and_upload_sclk_mclk_dpm_levels(vazodu_device* rdev, ci_power_info* pi, const ci_ps& ps)
{
    const uint32_t pending = pi->need_update_smu7_dpm_table;
    if (!pending)
        return 0;
    const ci_pl& top = ps.performance_levels[top_level(ps)];
    ci_dpm_single_table& sclk = pi->dpm_table.sclk_table;
    ci_dpm_single_table& mclk = pi->dpm_table.mclk_table;
    // The new top clock takes the place of the table's last entry: with three levels, index 2 is
    // overwritten. The minimum with CI_MAX_DPM_LEVELS keeps the index inside the array, and an
    // empty table is left alone.
    if ((pending & CI_DPM_OD_UPDATE_SCLK) && sclk.count)
        sclk.dpm_levels[std::min(sclk.count, CI_MAX_DPM_LEVELS) - 1].value = top.sclk;
    if ((pending & CI_DPM_OD_UPDATE_MCLK) && mclk.count)
        mclk.dpm_levels[std::min(mclk.count, CI_MAX_DPM_LEVELS) - 1].value = top.mclk;
    int r;
    // The table entries are changed above before the levels are rebuilt. An unchanged clock domain
    // is skipped.
    if (engine_pending(pending) && (r = ci_populate_all_graphic_levels(rdev)))
        return r;
    if (memory_pending(pending) && (r = ci_populate_all_memory_levels(rdev)))
        return r;
    return 0;
}

// The levels of a table whose value lies within [low, high] enabled, the
// others not; the mask of the enabled ones.
uint32_t trim(ci_dpm_single_table& t, uint32_t low, uint32_t high)
{
    // Both ends are included. Levels 30000, 50000 and 80000 trimmed to 50000..80000 give the mask
    // 0b110. If low lies above high, no level matches and the mask is 0.
    uint32_t mask = 0;
    for (uint32_t i = 0; i < t.count && i < CI_MAX_DPM_LEVELS; i++) {
        ci_dpm_level& l = t.dpm_levels[i];
        l.enabled = l.value >= low && l.value <= high;
        if (l.enabled)
            mask |= 1u << i;
    }
    return mask;
}

// The PCIe levels whose generation and lanes both lie within the state's
// low and high levels' values, the first of equal ones only.
uint32_t trim_pcie(ci_dpm_single_table& t, const ci_pl& low, const ci_pl& high)
{
    const uint32_t count = std::min(t.count, CI_MAX_DPM_LEVELS);
    // The state's low level may have the faster or wider link of the two, so the ends are sorted
    // first; otherwise such a state would match no level.
    const uint32_t gen_low = std::min(low.pcie_gen, high.pcie_gen), gen_high = std::max(low.pcie_gen, high.pcie_gen);
    const uint32_t lanes_low = std::min(low.pcie_lane, high.pcie_lane);
    const uint32_t lanes_high = std::max(low.pcie_lane, high.pcie_lane);
    for (uint32_t i = 0; i < count; i++) {
        ci_dpm_level& l = t.dpm_levels[i];
        l.enabled = l.value >= gen_low && l.value <= gen_high && l.param1 >= lanes_low && l.param1 <= lanes_high;
    }
    uint32_t mask = 0;
    // A second pass, because the first one sets the enabled flags afresh. Each accepted level
    // switches off its later twins before the loop reaches them: in-range levels (0, 16), (2, 16),
    // (2, 16) give 0b011.
    for (uint32_t i = 0; i < count; i++) {
        if (!t.dpm_levels[i].enabled)
            continue;
        mask |= 1u << i;
        for (uint32_t j = i + 1; j < count; j++)
            if (t.dpm_levels[j].value == t.dpm_levels[i].value && t.dpm_levels[j].param1 == t.dpm_levels[i].param1)
                t.dpm_levels[j].enabled = false;
    }
    return mask;
}

// Has to follow the rebuild, which may have put the state's top clocks into the tables; before it,
// a new top clock would not be found between low and high.
int ci_generate_dpm_level_enable_mask(ci_power_info* pi, const ci_ps* ps)
{
    if (!has_levels(ps))
        return -EINVAL;
    const ci_pl& low = ps->performance_levels[0];
    const ci_pl& high = ps->performance_levels[top_level(*ps)];
    ci_dpm_table& t = pi->dpm_table;
    pi->sclk_dpm_enable_mask = trim(t.sclk_table, low.sclk, high.sclk);
    pi->mclk_dpm_enable_mask = trim(t.mclk_table, low.mclk, high.mclk);
    pi->pcie_dpm_enable_mask = trim_pcie(t.pcie_speed_table, low, high);
    // Saved before the UVD rule below, so it still holds the memory levels the state itself
    // allows.
    pi->last_mclk_dpm_enable_mask = pi->mclk_dpm_enable_mask;
    // While UVD runs, the lowest memory level is barred: 0b111 becomes 0b110.
    if (pi->uvd_enabled)
        pi->mclk_dpm_enable_mask &= ~1u;
    return 0;
}

// With encoder clocks 20000 and 35000 the answer is 1, the first that reaches 30000. If none does,
// the last entry is taken; without a table the answer is 0xFF.
uint8_t vce_boot_level(vazodu_device* rdev)
{
    const vazodu_vce_clock_voltage_dependency_table& t = rdev->pm.dpm.dyn_state.vce_clock_voltage_dependency_table;
    if (!t.entries || t.count == 0)
        return VCE_BOOT_NONE;
    for (uint32_t i = 0; i < t.count; i++)
        if (t.entries[i].evclk >= VCE_BOOT_MIN_EVCLK)
            return uint8_t(i);
    return uint8_t(t.count - 1);
}

int ci_update_vce_dpm(vazodu_device* rdev, ci_power_info* pi)
{
    // Only the encoder clock decides. It is compared with the value that
    // ci_dpm_post_set_power_state stored after the last switch, so an unchanged clock costs no SMC
    // traffic.
    if (pi->requested_vce.evclk == pi->current_vce.evclk)
        return 0;
    // A clock of 0 means VCE is no longer wanted: its clock gating is turned on and its DPM off.
    // The other path turns gating off before DPM is enabled.
    if (!pi->requested_vce.evclk) {
        cik_update_cg(rdev, CIK_CG_BLOCK_VCE, true);
        return ci_enable_vce_dpm(rdev, false);
    }
    cik_update_cg(rdev, CIK_CG_BLOCK_VCE, false);
    const uint8_t level = vce_boot_level(rdev);
    pi->smc_state_table[img::UVD_BOOT_LEVEL + 1] = level;   // UVD, VCE, ACP, SAMU
    // The SMC's memory is accessed here in whole 32-bit words, so the word is read, the VCE byte
    // replaced and the word written back; the three neighbouring boot levels keep their values.
    const uint32_t at = pi->dpm_table_start + img::UVD_BOOT_LEVEL;
    uint32_t word = 0;
    if (ci_read_smc_sram_dword(rdev, at, &word, pi->sram_end) ||
        ci_write_smc_sram_dword(rdev, at, VCE_BOOT_LEVEL.set(word, level), pi->sram_end))
        return -EINVAL;
    return ci_enable_vce_dpm(rdev, true);
}

int ci_update_sclk_t(vazodu_device* rdev, ci_power_info* pi)
{
    // The capability is set to false when the record is built, and the function then reports
    // success without touching the SMC.
    if (!pi->caps_sclk_throttle_low_notification)
        return 0;
    return ci_write_smc_sram_dword(rdev, pi->dpm_table_start + img::LOW_SCLK_INTERRUPT_T, pi->low_sclk_interrupt_t,
                                   pi->sram_end)
               ? -EINVAL
               : 0;
}

// The highest PCIe generation of a state's levels.
uint32_t max_link_speed(const ci_ps& ps)
{
    // Starts at 0, the lowest generation code, and needs a state with at least one level because
    // of top_level.
    uint32_t gen = 0;
    for (uint32_t i = 0; i <= top_level(ps); i++)
        gen = std::max(gen, ps.performance_levels[i].pcie_gen);
    return gen;
}

uint32_t current_link_speed(vazodu_device* rdev)
{
    return si::LC_CURRENT_DATA_RATE.get(rreg_pcie_port(rdev, cik::PCIE_PORT_LC | si::PCIE_LC_SPEED_CNTL));
}

// Before the switch: a faster link than the one in force keeps the current
// speed forced (no platform request is made here); a slower one is noted
// for the notification after it.
void request_link_speed_before(vazodu_device* rdev, ci_power_info* pi, const ci_ps& new_ps)
{
    // The speed to compare with: the forced generation if there is one, else the fastest of the
    // current state, or 0 while no state has been recorded.
    const uint32_t current = pi->force_pcie_gen == CI_PCIE_GEN_NONE
                                 ? (has_levels(&pi->current_ps) ? max_link_speed(pi->current_ps) : 0)
                                 : pi->force_pcie_gen;
    const uint32_t target = max_link_speed(new_ps);
    // Both results of an earlier switch are cleared first, so a target equal to the current speed
    // leaves nothing forced and nothing to notify.
    pi->force_pcie_gen = CI_PCIE_GEN_NONE;
    pi->pspp_notify_required = false;
    if (target > current)
        pi->force_pcie_gen = current_link_speed(rdev);
    else if (target < current)
        pi->pspp_notify_required = true;
}

void notify_link_speed_after(vazodu_device* rdev, ci_power_info* pi)
{
    if (pi->pspp_notify_required)
        (void)current_link_speed(rdev);
}

// The display's minimum VDDC as an SMC request: the engine-clock entry
// whose voltage first covers the voltage of the current display clock.
void request_display_voltage(vazodu_device* rdev)
{
    const vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
    const vazodu_clock_voltage_dependency_table& disp = d.vddc_dependency_on_dispclk;
    const vazodu_clock_voltage_dependency_table& sclk = d.vddc_dependency_on_sclk;
    if (!disp.entries || disp.count == 0)
        return;
    // Stays 0 when the display clock matches no entry exactly; the first engine entry then covers
    // it, and the lowest voltage is requested.
    uint32_t wanted = 0;
    for (uint32_t i = 0; i < disp.count; i++)
        if (disp.entries[i].clk == rdev->clock.current_dispclk)
            wanted = disp.entries[i].v;
    for (uint32_t i = 0; sclk.entries && i < sclk.count; i++) {
        // A display clock of 54000 needs 810 mV; with engine entries of 800 and 900 mV the second
        // is chosen and 900 x 4 = 3600 is sent. If no entry is high enough, no request is made.
        if (sclk.entries[i].v >= wanted) {
            (void)ci_send_msg_to_smc_with_parameter(rdev, CI_SMC_MSG_VDDC_REQUEST,
                                                    uint32_t(sclk.entries[i].v) * VOLTAGE_SCALE);
            return;
        }
    }
}

}  // namespace

// ---- the dispatch slots ----

int ci_dpm_pre_set_power_state(vazodu_device* rdev)
{
    ci_power_info* pi = ci_get_pi(rdev);
    vazodu_ps* requested = rdev->pm.dpm.requested_ps;
    if (!pi || !requested || !has_levels(ci_get_ps(requested)))
        return -EINVAL;
    // From here on the work is done on the record's own copy, so the limits below do not alter the
    // state it came from, and the next switch starts from unmodified levels.
    ci_update_requested_ps(rdev, requested);
    vazodu_ps& rps = pi->requested_rps;
    ci_ps& ps = pi->requested_ps;
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    const uint32_t n = top_level(ps) + 1;

    const vazodu_vce_state* vce = nullptr;
    // Cleared on each call: a state without VCE leaves an encoder clock of 0, which makes
    // ci_update_vce_dpm turn VCE off.
    pi->requested_vce = {};
    if (rps.vce_active && dpm.vce_level < VAZODU_MAX_VCE_LEVELS) {
        vce = &dpm.vce_states[dpm.vce_level];
        pi->requested_vce = {vce->evclk, vce->ecclk};
    }

    // With several displays, or a vblank too short to hide a memory-clock change, the memory clock
    // has to stay put while the state is in force.
    const bool disable_mclk_switching = dpm.new_active_crtc_count > 1 || ci_dpm_vblank_too_short(rdev);
    // On battery each level is capped to the DC limits: a level at 100000 with a DC limit of 80000
    // drops to 80000. Levels below the limit are untouched.
    if (!dpm.ac_power) {
        const vazodu_clock_and_voltage_limits& dc = dpm.dyn_state.max_clock_voltage_on_dc;
        for (uint32_t i = 0; i < n; i++) {
            ps.performance_levels[i].mclk = std::min(ps.performance_levels[i].mclk, dc.mclk);
            ps.performance_levels[i].sclk = std::min(ps.performance_levels[i].sclk, dc.sclk);
        }
    }

    ci_pl* pl = ps.performance_levels;
    // Without memory switching the lowest level takes the top level's memory clock, so moving
    // between the two does not change it.
    uint32_t mclk = disable_mclk_switching ? pl[n - 1].mclk : pl[0].mclk;
    uint32_t sclk = pl[0].sclk;
    // VCE's needs are a floor for the lowest level: it is raised where necessary and never
    // lowered.
    if (vce) {
        sclk = std::max(sclk, vce->sclk);
        mclk = std::max(mclk, vce->mclk);
    }
    pl[0].sclk = sclk;
    pl[0].mclk = mclk;
    // Level 1 must not end up below level 0 after the raise: with level 0 lifted to 60000, a level
    // 1 of 50000 also becomes 60000.
    if (n > 1) {
        pl[1].sclk = std::max(pl[1].sclk, pl[0].sclk);
        if (disable_mclk_switching)
            pl[0].mclk = std::max(pl[0].mclk, pl[1].mclk);
        else
            pl[1].mclk = std::max(pl[1].mclk, pl[0].mclk);
    }
    return 0;
}

int ci_dpm_set_power_state(vazodu_device* rdev)
{
    ci_power_info* pi = ci_get_pi(rdev);
    if (!pi)
        return -EINVAL;
    // Works on the copy prepared by ci_dpm_pre_set_power_state, which therefore has to run first.
    const ci_ps& ps = pi->requested_ps;
    if (!has_levels(&ps))
        return si_dpm_step(-EINVAL, "ci_generate_dpm_level_enable_mask");

    // Must come before the rebuild, which writes the new top clocks into the tables; afterwards
    // the comparison would find no difference.
    find_pending_updates(rdev, pi, ps);
    if (pi->pcie_performance_request)
        request_link_speed_before(rdev, pi, ps);
    int r;
    // The steps run strictly in this order and the first failure ends the switch: the levels are
    // frozen before they are rebuilt, and the masks are worked out from the rebuilt tables.
    if ((r = si_dpm_step(ci_freeze_sclk_mclk_dpm(rdev, pi), "ci_freeze_sclk_mclk_dpm")) ||
        (r = si_dpm_step(ci_populate_and_upload_sclk_mclk_dpm_levels(rdev, pi, ps),
                         "ci_populate_and_upload_sclk_mclk_dpm_levels")) ||
        (r = si_dpm_step(ci_generate_dpm_level_enable_mask(pi, &ps), "ci_generate_dpm_level_enable_mask")) ||
        (r = si_dpm_step(ci_update_vce_dpm(rdev, pi), "ci_update_vce_dpm")) ||
        (r = si_dpm_step(ci_update_sclk_t(rdev, pi), "ci_update_sclk_t")))
        return r;
    // The memory controller's register table depends on the memory clocks, so it is renewed only
    // when the top memory clock is new.
    if (pi->caps_dynamic_ac_timing && (pi->need_update_smu7_dpm_table & CI_DPM_OD_UPDATE_MCLK) &&
        (r = si_dpm_step(ci_update_and_upload_mc_reg_table(rdev), "ci_update_and_upload_mc_reg_table")))
        return r;
    if (pi->need_update_smu7_dpm_table) {
        // The timings are programmed while the levels are still frozen, so the thaw comes after
        // them.
        if ((r = si_dpm_step(ci_program_memory_timing_parameters(rdev), "ci_program_memory_timing_parameters")) ||
            (r = si_dpm_step(ci_unfreeze_sclk_mclk_dpm(rdev, pi), "ci_unfreeze_sclk_mclk_dpm")))
            return r;
        // Cleared only once the thaw has succeeded, since the thaw reads it to know what to
        // release.
        pi->need_update_smu7_dpm_table = 0;
    }
    // The masks were only computed above; this sends them, after the thaw, so that the SMC chooses
    // among the rebuilt levels.
    if ((r = si_dpm_step(ci_upload_dpm_level_enable_mask(rdev), "ci_upload_dpm_level_enable_mask")))
        return r;
    if (pi->pcie_performance_request)
        notify_link_speed_after(rdev, pi);
    return 0;
}

void ci_dpm_post_set_power_state(vazodu_device* rdev)
{
    ci_power_info* pi = ci_get_pi(rdev);
    if (!pi)
        return;
    // The requested copy becomes the current state together with its levels. The next switch
    // compares link speed and VCE clock with what is stored here.
    ci_update_current_ps(rdev, &pi->requested_rps);
    pi->current_vce = pi->requested_vce;
}

void ci_dpm_display_configuration_changed(vazodu_device* rdev)
{
    ci_power_info* pi = ci_get_pi(rdev);
    const int displays = rdev->pm.dpm.new_active_crtc_count;
    const uint32_t gap = trinity_smc_rreg(rdev, CG_DISPLAY_GAP_CNTL);
    trinity_smc_wreg(rdev, CG_DISPLAY_GAP_CNTL, DISP_GAP.set(gap, displays > 0 ? 0 : DISP_GAP_IGNORE));

    // No display, or one whose refresh rate reads 0, is timed as the default.
    uint32_t refresh = r600_dpm_get_vrefresh(rdev);
    if (refresh == 0)
        refresh = DEFAULT_REFRESH_HZ;
    uint32_t vblank = r600_dpm_get_vblank_time(rdev);
    if (vblank == NO_VBLANK)
        vblank = DEFAULT_VBLANK_US;
    // Microseconds per frame, less the margin: at 60 Hz that is 16666 - 200 = 16466. A vblank of
    // 500 then leaves 15966 before it.
    const uint32_t frame = 1000000 / refresh;
    const uint32_t gap_base = frame > VBLANK_MARGIN_US ? frame - VBLANK_MARGIN_US : 0;
    // A vblank longer than the frame leaves no time before it.
    const uint32_t pre_vblank = gap_base > vblank ? gap_base - vblank : 0;
    // The reference clock is in units of 10 kHz, so dividing by 100 gives ticks per microsecond: a
    // 2700 reference gives 27, and 15966 us become 431082 ticks.
    trinity_smc_wreg(rdev, CG_DISPLAY_GAP_CNTL2, pre_vblank * (rdev->clock.spll.reference_freq / 100));
    // The soft registers are found through the record, so they are skipped without one. The
    // time-out is normally the vblank plus the margin: 16466 - 15966 + 200 = 700. When the vblank
    // exceeds the frame it is gap_base plus the margin.
    if (pi) {
        (void)ci_write_smc_sram_dword(rdev, pi->soft_regs_start + SOFT_REG_PRE_VBLANK_GAP, PRE_VBLANK_GAP,
                                      pi->sram_end);
        (void)ci_write_smc_sram_dword(rdev, pi->soft_regs_start + SOFT_REG_VBLANK_TIMEOUT,
                                      gap_base - pre_vblank + VBLANK_MARGIN_US, pi->sram_end);
    }
    (void)ci_send_msg_to_smc(rdev, displays == 1 ? CI_SMC_MSG_HAS_DISPLAY : CI_SMC_MSG_NO_DISPLAY);
}

bool ci_dpm_vblank_too_short(vazodu_device* rdev)
{
    const ci_power_info* pi = ci_get_pi(rdev);
    // GDDR5 needs the longer vblank, 450 us against 300. Without a record the shorter limit
    // applies; a vblank exactly at the limit is long enough.
    const uint32_t limit = pi && pi->mem_gddr5 ? VBLANK_LIMIT_GDDR5_US : VBLANK_LIMIT_US;
    return r600_dpm_get_vblank_time(rdev) < limit;
}

int ci_dpm_force_performance_level(vazodu_device* rdev, int level)
{
    const ci_power_info* pi = ci_get_pi(rdev);
    if (!pi)
        return -EINVAL;
    int r;
    switch (level) {
    case FORCED_LEVEL_HIGH:
        r = force_high(rdev, pi);
        break;
    case FORCED_LEVEL_LOW:
        r = force_low(rdev, pi);
        break;
    // Undoes a forced level: PCIe has a message of its own for this, while the clocks are released
    // by sending the record's full masks over the one-bit masks.
    case FORCED_LEVEL_AUTO:
        r = 0;
        if (!pi->pcie_dpm_key_disabled && !ci_smc_ok(ci_send_msg_to_smc(rdev, CI_SMC_MSG_PCIE_DPM_UNFORCE_LEVEL)))
            r = -EINVAL;
        if (!r)
            r = ci_upload_dpm_level_enable_mask(rdev);
        break;
    default:
        return -EINVAL;
    }
    if (r)
        return r;
    // Recorded only after success, so a failed attempt leaves the previously stored level in
    // place.
    rdev->pm.dpm.forced_level = uint32_t(level);
    return 0;
}

int ci_upload_dpm_level_enable_mask(vazodu_device* rdev)
{
    const ci_power_info* pi = ci_get_pi(rdev);
    if (!pi)
        return -EINVAL;
    // The voltage request for the displays goes out ahead of the masks, and its outcome does not
    // affect the result.
    request_display_voltage(rdev);
    // A mask of 0 is not sent, so the SMC then keeps the mask it already has. The PCIe mask is not
    // sent here; it is used when a level is forced.
    if (!pi->sclk_dpm_key_disabled && pi->sclk_dpm_enable_mask &&
        !ci_smc_ok(ci_send_msg_to_smc_with_parameter(rdev, CI_SMC_MSG_SCLK_DPM_SET_ENABLED_MASK, pi->sclk_dpm_enable_mask)))
        return -EINVAL;
    if (!pi->mclk_dpm_key_disabled && pi->mclk_dpm_enable_mask &&
        !ci_smc_ok(ci_send_msg_to_smc_with_parameter(rdev, CI_SMC_MSG_MCLK_DPM_SET_ENABLED_MASK, pi->mclk_dpm_enable_mask)))
        return -EINVAL;
    return 0;
}
