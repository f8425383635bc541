// KV power-state switching: the requested state adjusted (a floor under
// its engine clocks, the video and battery flags, the north bridge's
// P-states), the firmware's engine-clock levels narrowed to it with their
// deep-sleep dividers, north-bridge flags and display watermark, the
// levels rewritten in the SMC's DPM table while the firmware is held off
// (KAVERI freezes it; KABINI and MULLINS force the lowest level), VCE DPM
// following the state's VCE clocks, and the forced performance levels.
#include <algorithm>

#include "asic/cik/cik.h"
#include "asic/cik/kv_dpm.h"
#include "asic/cik/kv_smc.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"

using namespace kv_dpm;

namespace {

constexpr int FORCED_AUTO = 0, FORCED_LOW = 1, FORCED_HIGH = 2;

// No level of a state runs the engine below 100 MHz.
constexpr uint32_t MIN_SCLK = 10000;
// Deep sleep divides a level's clock by 2^id down to no less than this.
constexpr uint32_t DEEP_SLEEP_MIN_SCLK = 10000;
constexpr uint32_t MAX_DEEP_SLEEP_DIVIDER_ID = 5;
// The up hysteresis that keeps the lowest level on battery.
constexpr uint8_t BATTERY_UP_HYSTERESIS = 40;
// From this many displays on the north bridge stays fast.
constexpr int MANY_DISPLAYS = 3;
// KABINI and MULLINS always keep the north bridge fast on levels 1 up to
// (not including) this one.
constexpr uint32_t SMALL_CHIP_FIRST_SLOW_LEVEL = 5;

// The north bridge's P-state choice of KAVERI, in SMC SRAM: level 0's low
// and high P-state, then the upper levels'.
constexpr uint32_t NB_PSTATE_CONFIG = 0x3F9E8;
constexpr uint8_t NB_PSTATE_SMALL_CHIP = 1;   // KABINI, MULLINS
constexpr uint8_t NB_PSTATE_KAVERI = 3;
constexpr uint8_t NB_PSTATE_KAVERI_FORCED_HIGH = 2;
constexpr uint8_t NB_PSTATE_KAVERI_HIGH = 2;

// Where the table's parts lie in the DPM table.
constexpr uint32_t TABLE_GRAPHICS_LEVELS = 84;
constexpr uint32_t TABLE_VCE_BOOT_LEVEL = 745;
constexpr uint8_t NO_ACP_LEVEL = 0xff;

bool is_kaveri(const vazodu_device* rdev)
{
    return rdev->family == CHIP_KAVERI;
}

uint32_t level_count(const kv_ps& ps)
{
    return std::min(ps.level_count, MAX_STATE_LEVELS);
}

// The VCE clocks a state runs: the device's VCE state at its level when the
// state is VCE-active, else none.
const vazodu_vce_state* vce_state_of(vazodu_device* rdev, const vazodu_ps& rps)
{
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    return rps.vce_active && dpm.vce_level < VAZODU_MAX_VCE_LEVELS ? &dpm.vce_states[dpm.vce_level] : nullptr;
}

uint32_t evclk_of(vazodu_device* rdev, const vazodu_ps& rps)
{
    const vazodu_vce_state* vs = vce_state_of(rdev, rps);
    return vs ? vs->evclk : 0;
}

bool memory_clock_needs_fast_nb(vazodu_device* rdev, const kv_power_info& pi)
{
    return rdev->pm.dpm.dyn_state.max_clock_voltage_on_ac.mclk >= pi.igp_info.nbp_memory_clock[NB_PSTATES - 1];
}

void apply_state_adjust_rules(vazodu_device* rdev, kv_power_info* pi, const vazodu_ps& rps, kv_ps* ps)
{
    const vazodu_vce_state* vs = vce_state_of(rdev, rps);
    const uint32_t evclk = vs ? vs->evclk : 0, ecclk = vs ? vs->ecclk : 0;
    const uint32_t min_sclk = vs ? std::max(MIN_SCLK, vs->sclk) : MIN_SCLK;

    ps->dfs_bypass_needed = true;
    for (uint32_t i = 0; i < level_count(*ps); i++)
        ps->levels[i].sclk = std::max(ps->levels[i].sclk, min_sclk);

    pi->video_active = rps.vclk || rps.dclk || evclk || ecclk;
    pi->on_battery = (rps.class_ & DPM_CLASSIFICATION_UI_MASK) == DPM_CLASSIFICATION_UI_BATTERY;

    if (!is_kaveri(rdev)) {
        ps->nb_pstate_level0_low = ps->nb_pstate_upper_low = NB_PSTATE_SMALL_CHIP;
        ps->nb_pstate_level0_high = ps->nb_pstate_upper_high = 0;
        return;
    }
    ps->nb_pstate_level0_low = ps->nb_pstate_upper_low = NB_PSTATE_KAVERI;
    ps->nb_pstate_level0_high = ps->nb_pstate_upper_high = 0;
    if (pi->igp_info.nb_dpm_allowed) {
        const bool force_high = memory_clock_needs_fast_nb(rdev, *pi) || pi->video_active ||
                                rdev->pm.dpm.new_active_crtc_count >= MANY_DISPLAYS ||
                                pi->disable_nb_pstate3_on_battery;
        ps->nb_pstate_level0_low = ps->nb_pstate_upper_low =
            force_high ? NB_PSTATE_KAVERI_FORCED_HIGH : NB_PSTATE_KAVERI;
        ps->nb_pstate_level0_high = ps->nb_pstate_upper_high = NB_PSTATE_KAVERI_HIGH;
    }
}

// ---- the level range of the new state and its levels' bytes ----

// -EINVAL when there are no graphics levels to choose from.
int kv_find_valid_level_range(vazodu_device* rdev, kv_power_info* pi, const kv_ps& ps)
{
    const uint32_t count = std::min<uint32_t>(pi->graphics_level_count, kv_sclk_step_count(rdev));
    const uint32_t n = level_count(ps);
    if (!count || !n)
        return -EINVAL;
    const int64_t low_sclk = ps.levels[0].sclk, top_sclk = ps.levels[n - 1].sclk;

    uint32_t lowest = count - 1;
    for (uint32_t i = 0; i < count; i++) {
        if (kv_sclk_step(rdev, i) >= low_sclk) {
            lowest = i;
            break;
        }
    }
    uint32_t highest = 0;
    for (uint32_t i = count - 1; i > 0; i--) {
        if (kv_sclk_step(rdev, i) <= top_sclk) {
            highest = i;
            break;
        }
    }
    // A range that collapsed takes the side nearer the state's clocks.
    if (lowest > highest) {
        const int64_t above = int64_t(kv_sclk_step(rdev, lowest)) - top_sclk;
        const int64_t below = low_sclk - int64_t(kv_sclk_step(rdev, highest));
        if (above < below)
            highest = lowest;
        else
            lowest = highest;
    }
    pi->lowest_valid_level = lowest;
    pi->highest_valid_level = highest;
    return 0;
}

// The boot level's bypass byte in the firmware's table, as the new state
// needs it.
void kv_upload_boot_bypass(vazodu_device* rdev, kv_power_info* pi, const kv_ps& ps)
{
    if (!pi->enable_dfs_bypass || pi->graphics_boot_level >= MAX_LEVELS)
        return;
    const uint8_t code = ps.dfs_bypass_needed ? pi->graphics_levels[pi->graphics_boot_level].clk_bypass_cntl : 0;
    const uint32_t offset = TABLE_GRAPHICS_LEVELS + sizeof(kv_smc_graphics_level) * pi->graphics_boot_level +
                            offsetof(kv_smc_graphics_level, clk_bypass_cntl);
    (void)kv_smc_copy_to_sram(rdev, pi->dpm_table_address + offset, &code, 1, pi->sram_limit);
}

uint8_t deep_sleep_divider_id(const kv_power_info& pi, uint32_t sclk)
{
    if (!pi.enable_sclk_deep_sleep || sclk < DEEP_SLEEP_MIN_SCLK)
        return 0;
    for (uint32_t id = MAX_DEEP_SLEEP_DIVIDER_ID; id > 0; id--)
        if ((sclk >> id) >= DEEP_SLEEP_MIN_SCLK)
            return uint8_t(id);
    return 0;
}

int kv_calculate_ds_divider(kv_power_info* pi)
{
    if (pi->lowest_valid_level > pi->highest_valid_level)
        return -EINVAL;
    for (uint32_t i = pi->lowest_valid_level; i <= pi->highest_valid_level; i++)
        pi->graphics_levels[i].deep_sleep_div_id = deep_sleep_divider_id(*pi, pi->graphics_levels[i].sclk.get());
    return 0;
}

void kv_set_nb_level_flags(vazodu_device* rdev, kv_power_info* pi)
{
    const uint32_t lowest = pi->lowest_valid_level, highest = pi->highest_valid_level;
    for (uint32_t i = lowest; i <= highest; i++) {
        kv_smc_graphics_level& l = pi->graphics_levels[i];
        l.gnb_slow = 1;
        l.force_nbp_state = 0;
        l.up_hyst = 0;
    }
    if (!pi->igp_info.nb_dpm_allowed)
        return;
    if (is_kaveri(rdev)) {
        if (!pi->on_battery)
            return;
        kv_smc_graphics_level& l = pi->graphics_levels[lowest];
        l.up_hyst = BATTERY_UP_HYSTERESIS;
        l.gnb_slow = 0;
        if (highest > lowest)
            l.force_nbp_state = 1;
        return;
    }
    if (memory_clock_needs_fast_nb(rdev, *pi) || rdev->pm.dpm.new_active_crtc_count >= MANY_DISPLAYS ||
        pi->video_active) {
        for (uint32_t i = lowest; i <= highest; i++)
            pi->graphics_levels[i].gnb_slow = 0;
        return;
    }
    // Otherwise levels 1 to 4 keep the north bridge fast, and on battery
    // level 0 forces its state 1.
    if (pi->on_battery)
        pi->graphics_levels[0].force_nbp_state = 1;
    for (uint32_t i = 1; i < SMALL_CHIP_FIRST_SLOW_LEVEL; i++)
        pi->graphics_levels[i].gnb_slow = 0;
}

void kv_set_display_watermarks(kv_power_info* pi)
{
    for (uint32_t i = pi->lowest_valid_level; i <= pi->highest_valid_level; i++)
        pi->graphics_levels[i].display_watermark = i == pi->highest_valid_level;
}

// ---- the firmware's view ----

uint32_t range_mask(const kv_power_info& pi)
{
    uint32_t mask = 0;
    for (uint32_t i = pi.lowest_valid_level; i <= pi.highest_valid_level; i++)
        mask |= 1u << i;
    return mask;
}

int kv_send_level_mask(vazodu_device* rdev, const kv_power_info& pi)
{
    return kv_smc_send_message_arg(rdev, KV_SMC_MSG_SCLK_DPM_SET_ENABLED_MASK, range_mask(pi));
}

// KABINI and MULLINS force a level by its index, KAVERI by a one-level mask.
int force_level(vazodu_device* rdev, uint32_t level)
{
    if (is_kaveri(rdev))
        return kv_smc_send_message_arg(rdev, KV_SMC_MSG_SCLK_DPM_SET_ENABLED_MASK, 1u << level);
    return kv_smc_send_message_arg(rdev, KV_SMC_MSG_FORCE_LEVEL, level);
}

// The lowest enabled level, or 8 when the firmware enables none.
int kv_force_lowest_level(vazodu_device* rdev)
{
    uint32_t mask = 0;
    if (int r = kv_smc_get_enabled_mask(rdev, &mask))
        return r;
    uint32_t i = 0;
    while (i < MAX_LEVELS && !(mask & (1u << i)))
        i++;
    return force_level(rdev, i);
}

// The highest enabled level above 0, else level 0.
int force_highest_level(vazodu_device* rdev)
{
    uint32_t mask = 0;
    if (int r = kv_smc_get_enabled_mask(rdev, &mask))
        return r;
    uint32_t n = MAX_LEVELS - 1;
    while (n > 0 && !(mask & (1u << n)))
        n--;
    return force_level(rdev, n);
}

int kv_release_forced_level(vazodu_device* rdev, const kv_power_info& pi)
{
    if (is_kaveri(rdev))
        return kv_send_level_mask(rdev, pi);
    return kv_smc_send_message(rdev, KV_SMC_MSG_NO_FORCED_LEVEL);
}

void kv_write_nb_pstate_config(vazodu_device* rdev, const kv_power_info& pi, const kv_ps& ps)
{
    if (!is_kaveri(rdev) || !pi.igp_info.nb_dpm_allowed)
        return;
    trinity_smc_wreg(rdev, NB_PSTATE_CONFIG,
                     uint32_t(ps.nb_pstate_level0_low) | uint32_t(ps.nb_pstate_level0_high) << 8 |
                         uint32_t(ps.nb_pstate_upper_low) << 16 | uint32_t(ps.nb_pstate_upper_high) << 24);
}

// The VCE level the firmware starts VCE DPM on: the first that runs
// `evclk`, else the highest there is.
uint8_t vce_boot_level(vazodu_device* rdev, uint32_t evclk)
{
    const vazodu_vce_clock_voltage_dependency_table& t = rdev->pm.dpm.dyn_state.vce_clock_voltage_dependency_table;
    const uint32_t n = t.entries ? kv_level_count(t.count) : 0;
    for (uint32_t i = 0; i < n; i++)
        if (t.entries[i].evclk >= evclk)
            return uint8_t(i);
    return uint8_t(n ? n - 1 : 0);
}

// VCE DPM on when the new state starts running VCE, off when it stops.
int kv_update_vce_dpm(vazodu_device* rdev, kv_power_info* pi, const vazodu_ps& new_rps, const vazodu_ps& old_rps)
{
    const uint32_t new_evclk = evclk_of(rdev, new_rps), old_evclk = evclk_of(rdev, old_rps);
    if (new_evclk && !old_evclk) {
        kv_gate_vce(rdev, false);
        cik_update_cg(rdev, CIK_CG_BLOCK_VCE, false);
        pi->vce_boot_level = vce_boot_level(rdev, new_evclk);
        if (int r = kv_smc_copy_to_sram(rdev, pi->dpm_table_address + TABLE_VCE_BOOT_LEVEL, &pi->vce_boot_level, 1,
                                        pi->sram_limit))
            return r;
        (void)kv_smc_send_message(rdev, KV_SMC_MSG_ENABLE_VCE_DPM);
    } else if (!new_evclk && old_evclk) {
        (void)kv_smc_send_message(rdev, KV_SMC_MSG_DISABLE_VCE_DPM);
        cik_update_cg(rdev, CIK_CG_BLOCK_VCE, true);
        kv_gate_vce(rdev, true);
    }
    return 0;
}

int update_vce_dpm_or_say(vazodu_device* rdev, kv_power_info* pi)
{
    const int r = kv_update_vce_dpm(rdev, pi, pi->requested_state_copy, pi->current_state_copy);
    if (r)
        print_log("DRM Error kv_update_vce_dpm failed\n");
    return r;
}

// KAVERI: the levels rewritten with the firmware frozen, then the new
// range, VCE, the ACP mask when the ACP table changed its mind, and the
// north bridge's DPM.
int program_kaveri(vazodu_device* rdev, kv_power_info* pi)
{
    (void)kv_smc_send_message(rdev, KV_SMC_MSG_FREEZE_SCLK_DPM);
    (void)kv_upload_dpm_settings(rdev);
    kv_write_nb_pstate_config(rdev, *pi, pi->requested_private_copy);
    (void)kv_smc_send_message(rdev, KV_SMC_MSG_UNFREEZE_SCLK_DPM);
    (void)kv_send_level_mask(rdev, *pi);
    if (int r = update_vce_dpm_or_say(rdev, pi))
        return r;
    const uint8_t acp_level = rdev->pm.dpm.dyn_state.acp_clock_voltage_dependency_table.count ? 0 : NO_ACP_LEVEL;
    if (acp_level != pi->acp_boot_level) {
        pi->acp_boot_level = acp_level;
        (void)kv_smc_send_message_arg(rdev, KV_SMC_MSG_ACP_DPM_SET_ENABLED_MASK, 1u << (acp_level & 31));
    }
    (void)kv_switch_nb_dpm(rdev, true);
    return 0;
}

// KABINI and MULLINS: the levels rewritten with the lowest one forced.
int program_small_chip(vazodu_device* rdev, kv_power_info* pi)
{
    (void)kv_force_lowest_level(rdev);
    for (uint32_t i = pi->lowest_valid_level; i <= pi->highest_valid_level; i++)
        pi->graphics_levels[i].enabled_for_activity = 1;
    (void)kv_upload_dpm_settings(rdev);
    (void)kv_release_forced_level(rdev, *pi);
    (void)kv_send_level_mask(rdev, *pi);
    (void)kv_force_lowest_level(rdev);
    (void)kv_release_forced_level(rdev, *pi);
    if (int r = update_vce_dpm_or_say(rdev, pi))
        return r;
    if (rdev->family == CHIP_MULLINS)
        (void)kv_switch_nb_dpm(rdev, true);
    return 0;
}

}  // namespace

int kv_switch_nb_dpm(vazodu_device* rdev, bool enable)
{
    kv_power_info* pi = kv_get_pi(rdev);
    if (!pi || !pi->enable_nb_dpm || enable == pi->nb_dpm_running)
        return 0;
    const int r =
        kv_smc_send_message(rdev, enable ? KV_SMC_MSG_ENABLE_NB_DPM : KV_SMC_MSG_DISABLE_NB_DPM);
    if (!r)
        pi->nb_dpm_running = enable;
    return r;
}

int kv_dpm_pre_set_power_state(vazodu_device* rdev)
{
    kv_power_info* pi = kv_get_pi(rdev);
    const vazodu_ps* requested = rdev->pm.dpm.requested_ps;
    if (!pi || !requested)
        return -EINVAL;
    kv_copy_state(&pi->requested_state_copy, &pi->requested_private_copy, requested);
    apply_state_adjust_rules(rdev, pi, pi->requested_state_copy, &pi->requested_private_copy);
    return 0;
}

int kv_dpm_set_power_state(vazodu_device* rdev)
{
    kv_power_info* pi = kv_get_pi(rdev);
    if (!pi)
        return -EINVAL;
    if (pi->bapm_switch) {
        if (int r = kv_smc_bapm_enable(rdev, rdev->pm.dpm.ac_power)) {
            print_log("DRM Error kv_smc_bapm_enable failed\n");
            return r;
        }
    }
    if (!pi->enable_dpm)
        return 0;
    // A state without levels, or no levels to run it on: nothing changes.
    if (int r = kv_find_valid_level_range(rdev, pi, pi->requested_private_copy))
        return r;
    kv_upload_boot_bypass(rdev, pi, pi->requested_private_copy);
    if (int r = kv_calculate_ds_divider(pi)) {
        print_log("DRM Error kv_calculate_ds_divider failed\n");
        return r;
    }
    kv_set_nb_level_flags(rdev, pi);
    kv_set_display_watermarks(pi);
    return is_kaveri(rdev) ? program_kaveri(rdev, pi) : program_small_chip(rdev, pi);
}

void kv_dpm_post_set_power_state(vazodu_device* rdev)
{
    kv_power_info* pi = kv_get_pi(rdev);
    if (pi)
        kv_copy_state(&pi->current_state_copy, &pi->current_private_copy, &pi->requested_state_copy);
}

int kv_dpm_force_performance_level(vazodu_device* rdev, int level)
{
    kv_power_info* pi = kv_get_pi(rdev);
    if (!pi)
        return -EINVAL;
    int r = 0;
    switch (level) {
    case FORCED_HIGH: r = force_highest_level(rdev); break;
    case FORCED_LOW: r = kv_force_lowest_level(rdev); break;
    case FORCED_AUTO: r = kv_release_forced_level(rdev, *pi); break;
    default: return -EINVAL;
    }
    if (r)
        return r;
    rdev->pm.dpm.forced_level = uint32_t(level);
    return 0;
}

void kv_copy_state(vazodu_ps* rps_copy, kv_ps* ps_copy, const vazodu_ps* rps)
{
    *rps_copy = *rps;
    if (rps->ps_priv)
        *ps_copy = *static_cast<const kv_ps*>(rps->ps_priv);
    else
        *ps_copy = {};
    rps_copy->ps_priv = ps_copy;
}
