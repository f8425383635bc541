// The power-management core: the choice between the profile method (the
// core reprograms clocks from the BIOS's power states, with the rings
// drained and inside a vertical blank) and dynamic power management (the
// family's DPM code switches, the core picks the state and holds the locks),
// and the life of either across init, suspend, resume and fini.
#include "device/vazodu.h"
#include "framework/drm/irq/drm_irq_wait.h"
#include "framework/drm/irq/drm_vblank.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_modes.h"
#include "framework/ttm/ttm_bo.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/mutex.h"
#include "host/pci.h"

// Defined with the ATOM voltage readers (display/atom/voltage.cpp).
void vazodu_atom_set_voltage(vazodu_device* rdev, uint16_t level, uint8_t type);

// Keeps clocks and voltages in step with the displays, the video engines and the temperature. Init
// settles pm_method, and the later entry points branch on it: the profile path turns the count of
// lit CRTCs into a requested state and clock mode, the DPM path turns dpm.state into a vazodu_ps
// and hands it to the family's hooks. Events record what changed under pm.mutex, release it and
// call vazodu_pm_compute_clocks, which takes it again. A switch nests its locks in the order
// pm.mutex, mclk_lock, ring_lock.
int vazodu_dpm = -1;

namespace {

constexpr uint8_t VOLTAGE_RAIL_VDDC = 1;
constexpr uint8_t VOLTAGE_RAIL_VDDCI = 4;
constexpr uint32_t VBLANK_WAIT_TICKS = 20;
constexpr uint32_t SINGLE_DISPLAY_MAX_VREFRESH = 119;
constexpr int FORCED_LEVEL_LOW = 1;

// Boards whose DPM misbehaves: they keep the profile method unless the
// option asks for DPM.
struct dpm_quirk {
    uint16_t vendor, device, subsystem_vendor, subsystem_device;
};
constexpr dpm_quirk DPM_QUIRKS[] = {
    {0x1002, 0x6759, 0x1682, 0x3195},
    {0x1002, 0x6840, 0x1179, 0xfb81},
};

// All four IDs have to match, so other boards with the same chip are unaffected. A device without
// a PCI function is never on the list.
bool on_dpm_quirk_list(const vazodu_device* rdev)
{
    if (!rdev->pdev)
        return false;
    for (const dpm_quirk& q : DPM_QUIRKS) {
        if (q.vendor == rdev->pdev->vendor && q.device == rdev->pdev->device &&
            q.subsystem_vendor == rdev->pdev->subsystem_vendor && q.subsystem_device == rdev->pdev->subsystem_device)
            return true;
    }
    return false;
}

// Weighs family, firmware and the vazodu_dpm option. Up to RV770 DPM is opt-in and needs the
// option at 1; later families use it unless the option is 0. With the option at -1 an RV770
// therefore keeps profiles, while a later board with its firmware loaded gets DPM.
bool dpm_possible(const vazodu_device* rdev)
{
    const uint32_t family = rdev->family;
    if (family < CHIP_RV610 || family > CHIP_MULLINS)
        return false;
    if (!rdev->rlc_fw)
        return false;
    if (family <= CHIP_RV770) {
        if (family == CHIP_RV770 && !vazodu_is_igp(rdev) && !rdev->smc_fw)
            return false;
        return vazodu_dpm == 1;
    }
    if (!vazodu_is_igp(rdev) && !rdev->smc_fw)
        return false;
    // The quirk only overrides the default of -1; an explicit 1 still turns DPM on.
    if (on_dpm_quirk_list(rdev) && vazodu_dpm == -1)
        return false;
    return vazodu_dpm != 0;
}

// The slots the core calls without looking; a family offers all of them or
// cannot run DPM.
bool has_dpm_code(const vazodu_asic_ops* a)
{
    // Hooks left out here, such as late_enable, force_performance_level, vblank_too_short and
    // print_power_state, are optional and are tested where they are called.
    return a && a->dpm.init && a->dpm.setup_asic && a->dpm.enable && a->dpm.disable && a->dpm.pre_set_power_state &&
           a->dpm.set_power_state && a->dpm.post_set_power_state && a->dpm.display_configuration_changed &&
           a->dpm.fini;
}

uint32_t choose_method(const vazodu_device* rdev)
{
    // A table without DPM code cannot run the method, whatever the option says.
    if (!has_dpm_code(rdev->asic))
        return VAZODU_PM_METHOD_PROFILE;
    return dpm_possible(rdev) ? VAZODU_PM_METHOD_DPM : VAZODU_PM_METHOD_PROFILE;
}

bool programs_bios_defaults(const vazodu_device* rdev)
{
    return rdev->family >= CHIP_BARTS && rdev->family <= CHIP_CAYMAN && rdev->mc_fw;
}

// Families 47 to 50 boot below their BIOS's defaults; without DPM the
// defaults are set once.
void set_bios_defaults(vazodu_device* rdev)
{
    // A default of 0 means there is nothing to set, and that step is skipped. Voltages go first
    // because the clocks are about to rise above their boot values and need the higher voltage
    // already in place.
    vazodu_pm& pm = rdev->pm;
    if (pm.default_vddc)
        vazodu_atom_set_voltage(rdev, pm.default_vddc, VOLTAGE_RAIL_VDDC);
    if (pm.default_vddci)
        vazodu_atom_set_voltage(rdev, pm.default_vddci, VOLTAGE_RAIL_VDDCI);
    if (pm.default_sclk && rdev->asic->pm.set_engine_clock)
        rdev->asic->pm.set_engine_clock(rdev, pm.default_sclk);
    if (pm.default_mclk && rdev->asic->pm.set_memory_clock)
        rdev->asic->pm.set_memory_clock(rdev, pm.default_mclk);
}

void take_default_clocks(vazodu_device* rdev)
{
    // Current and default start out equal, so switch_clocks has a real starting point to compare
    // its first target with.
    vazodu_pm& pm = rdev->pm;
    pm.default_sclk = pm.current_sclk = rdev->clock.default_sclk;
    pm.default_mclk = pm.current_mclk = rdev->clock.default_mclk;
}

// The CRTCs that are lit, as the driver (`driver_side`) or the framework
// records them.
void active_crtcs(vazodu_device* rdev, bool driver_side, uint32_t* mask, int* count)
{
    *mask = 0;
    *count = 0;
    // Before mode setting is up there are no CRTCs to ask, and the result stays an empty mask with
    // a count of 0.
    if (!rdev->num_crtc || !rdev->mode_info.mode_config_initialized || !vazodu_display.crtc_base)
        return;
    for (uint32_t i = 0; i < rdev->num_crtc && i < VAZODU_MAX_CRTCS; i++) {
        vazodu_crtc* c = rdev->mode_info.crtcs[i];
        if (!c)
            continue;
        const bool lit = driver_side ? vazodu_display.crtc_enabled && vazodu_display.crtc_enabled(c)
                                     : vazodu_display.crtc_base(c)->enabled;
        if (lit) {
            *mask |= 1u << i;
            ++*count;
        }
    }
}

// ---- profile method ----

int profile_init(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    pm.pm_method = VAZODU_PM_METHOD_PROFILE;
    pm.profile = 0;
    take_default_clocks(rdev);
    // Without a BIOS there is no power table to read; init still succeeds on the default clocks.
    if (!rdev->bios)
        return 0;
    if (rdev->is_atom_bios)
        vazodu_atom_get_power_modes(rdev);
    else
        vazodu_combios_get_power_modes(rdev);
    // Profiles name power states by index, so this hook runs after the table has been read.
    if (rdev->asic->pm.init_profile)
        rdev->asic->pm.init_profile(rdev);
    if (programs_bios_defaults(rdev))
        set_bios_defaults(rdev);
    return 0;
}

// Only records a request; set_clocks carries it out. active_crtc_count has to be current, since it
// chooses between the profile's dpms_on and dpms_off entries.
void update_profile(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    pm.profile_index = PM_PROFILE_DEFAULT_IDX;
    const vazodu_pm_profile& p = pm.profiles[pm.profile_index];
    if (pm.active_crtc_count) {
        pm.requested_power_state_index = p.dpms_on_ps_idx;
        pm.requested_clock_mode_index = p.dpms_on_cm_idx;
    } else {
        pm.requested_power_state_index = p.dpms_off_ps_idx;
        pm.requested_clock_mode_index = p.dpms_off_cm_idx;
    }
}

// Every VRAM buffer loses its CPU mapping: nothing may touch VRAM from the
// CPU while the memory clock moves. The list's writers hold the GEM mutex.
void unmap_vram_buffers(vazodu_device* rdev)
{
    // Taken while set_clocks already holds pm.mutex, mclk_lock and ring_lock, so a holder of the
    // GEM mutex must not wait for any of those.
    mutex_guard lock(rdev->gem.mutex);
    list_links* head = &rdev->gem.objects;
    for (list_links* l = head->next; l != head; l = l->next) {
        vazodu_bo* bo = container_of(l, vazodu_bo, list);
        if (bo->tbo.mem.mem_type == TTM_MEM_VRAM)
            ttm_bo_unmap_cpu(&bo->tbo);
    }
}

bool valid_request(const vazodu_pm& pm)
{
    if (pm.requested_power_state_index < 0 || pm.requested_power_state_index >= pm.num_power_states)
        return false;
    const vazodu_power_state& ps = pm.power_state[pm.requested_power_state_index];
    // The count is cast so that the comparison is signed. A state with no clock modes refuses
    // every index.
    return pm.requested_clock_mode_index >= 0 &&
           pm.requested_clock_mode_index < static_cast<int>(ps.num_clock_modes);
}

void wait_for_vblank(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    // Cleared before the wait, so that a vblank signalled earlier cannot end it. The tick limit
    // keeps a display that delivers no vblank from blocking the switch.
    pm.vblank_sync = false;
    drm_wait_on_queue(&rdev->irq.vblank_queue, VBLANK_WAIT_TICKS, [&] { return pm.vblank_sync; });
}

void switch_clocks(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    if (pm.requested_clock_mode_index == pm.current_clock_mode_index &&
        pm.requested_power_state_index == pm.current_power_state_index)
        return;
    // A busy engine postpones the switch. The current indices stay as they are, so the request is
    // still pending at the next call.
    if (rdev->asic->is_gui_idle && !rdev->asic->is_gui_idle(rdev))
        return;
    // A profile can name what the table does not have; such a request stays unmet.
    if (!valid_request(pm))
        return;
    const vazodu_pm_clock_info& mode =
        pm.power_state[pm.requested_power_state_index].clock_info[pm.requested_clock_mode_index];
    // A mode never runs above the defaults: one that asks for 80000 with default_sclk at 75000
    // gets 75000. The memory clock is capped the same way.
    const uint32_t sclk = mode.sclk > pm.default_sclk ? pm.default_sclk : mode.sclk;
    const uint32_t mclk = mode.mclk > pm.default_mclk ? pm.default_mclk : mode.mclk;
    // Lower the engine clock before the voltage, raise the voltage before it.
    const bool voltage_after = sclk < pm.current_sclk;
    // Waiting comes right before the hardware is touched, so that the change falls into the blank.
    // With no display lit there is nothing to wait for.
    if (pm.active_crtc_count)
        wait_for_vblank(rdev);
    vazodu_asic_ops& a = *rdev->asic;
    if (a.pm.prepare)
        a.pm.prepare(rdev);
    // The misc hook is the voltage step. Going from 60000 to 30000 it runs after the clocks, from
    // 30000 to 60000 before them; an unchanged engine clock also takes the early call.
    if (!voltage_after && a.pm.misc)
        a.pm.misc(rdev);
    if (sclk != pm.current_sclk) {
        if (a.pm.set_engine_clock)
            a.pm.set_engine_clock(rdev, sclk);
        pm.current_sclk = sclk;
    }
    if (a.pm.set_memory_clock && mclk != pm.current_mclk) {
        a.pm.set_memory_clock(rdev, mclk);
        pm.current_mclk = mclk;
    }
    if (voltage_after && a.pm.misc)
        a.pm.misc(rdev);
    if (a.pm.finish)
        a.pm.finish(rdev);
    // Recorded last: an early return above leaves the old indices, which is what marks the request
    // as unmet.
    pm.current_power_state_index = pm.requested_power_state_index;
    pm.current_clock_mode_index = pm.requested_clock_mode_index;
}

// The caller holds the pm mutex.
void set_clocks(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    // Tested before any lock is taken, so a request that changes nothing does not drain the rings
    // or unmap buffers.
    if (pm.requested_clock_mode_index == pm.current_clock_mode_index &&
        pm.requested_power_state_index == pm.current_power_state_index)
        return;
    // Both locks are held from the drain until the bandwidth update, which keeps new work off the
    // rings while the clocks move. They are released in the reverse order on both exits.
    DownWrite(&pm.mclk_lock);
    MutexLock(&rdev->ring_lock);
    for (uint32_t i = 0; i < VAZODU_NUM_RINGS; i++) {
        if (!rdev->ring[i].ready)
            continue;
        // Nonzero means the ring did not drain. The switch is given up with the request still
        // pending.
        if (vazodu_fence_wait_empty(rdev, i)) {
            // A reset is due: no register is touched.
            MutexUnlock(&rdev->ring_lock);
            UpWrite(&pm.mclk_lock);
            return;
        }
    }
    unmap_vram_buffers(rdev);
    if (rdev->irq.installed) {
        for (uint32_t i = 0; i < rdev->num_crtc; i++) {
            // req_vblank notes only the references that were really obtained. The loop after the
            // switch drops exactly those, so a failed get is not followed by a put.
            if ((pm.active_crtcs & (1u << i)) && drm_vblank_get(rdev->ddev, i) == 0)
                pm.req_vblank |= 1u << i;
        }
    }
    switch_clocks(rdev);
    if (rdev->irq.installed) {
        for (uint32_t i = 0; i < rdev->num_crtc; i++) {
            if (pm.req_vblank & (1u << i)) {
                pm.req_vblank &= ~(1u << i);
                drm_vblank_put(rdev->ddev, i);
            }
        }
    }
    // Runs even when switch_clocks returned early; the display's bandwidth hook follows it so that
    // it can use fresh figures.
    vazodu_update_bandwidth_info(rdev);
    if (pm.active_crtc_count && rdev->asic->display.bandwidth_update)
        rdev->asic->display.bandwidth_update(rdev);
    MutexUnlock(&rdev->ring_lock);
    UpWrite(&pm.mclk_lock);
}

void profile_compute_clocks(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    // With fewer than two states there is nothing to switch between.
    if (pm.num_power_states < 2)
        return;
    mutex_guard lock(pm.mutex);
    // Uses the driver's own record of lit CRTCs, where the DPM path uses the framework's. The mask
    // later selects the vblank references and the count selects the profile entry.
    active_crtcs(rdev, true, &pm.active_crtcs, &pm.active_crtc_count);
    update_profile(rdev);
    set_clocks(rdev);
}

// ---- dynamic power management ----

bool display_rule_allows(const vazodu_ps& ps, bool single)
{
    // A state marked for a single display is refused as soon as `single` is false; unmarked states
    // suit both cases.
    return single || !(ps.caps & DPM_CAPS_SINGLE_DISPLAY);
}

bool matches(const vazodu_ps& ps, uint32_t type, bool single)
{
    // The UI class is a field with several values, so it is compared whole. Thermal and ACPI are
    // separate bits, tested regardless of the UI class and the number of displays.
    const uint32_t ui = ps.class_ & DPM_CLASSIFICATION_UI_MASK;
    switch (type) {
    case POWER_STATE_TYPE_BATTERY:
        return ui == DPM_CLASSIFICATION_UI_BATTERY && display_rule_allows(ps, single);
    case POWER_STATE_TYPE_PERFORMANCE:
        return ui == DPM_CLASSIFICATION_UI_PERFORMANCE && display_rule_allows(ps, single);
    case POWER_STATE_TYPE_INTERNAL_THERMAL:
        return ps.class_ & DPM_CLASSIFICATION_THERMAL;
    case POWER_STATE_TYPE_INTERNAL_ACPI:
        return ps.class_ & DPM_CLASSIFICATION_ACPI;
    default:
        return false;
    }
}

// Where the search goes when no state has the type; 0 ends it.
uint32_t fallback_of(uint32_t type)
{
    // The longest chain is thermal, ACPI, battery, performance. Each step moves forward, so the
    // search loop cannot go round in circles.
    switch (type) {
    case POWER_STATE_TYPE_INTERNAL_THERMAL:
        return POWER_STATE_TYPE_INTERNAL_ACPI;
    case POWER_STATE_TYPE_INTERNAL_ACPI:
        return POWER_STATE_TYPE_BATTERY;
    case POWER_STATE_TYPE_BATTERY:
        return POWER_STATE_TYPE_PERFORMANCE;
    default:
        return 0;
    }
}

vazodu_ps* vazodu_dpm_pick_power_state(vazodu_device* rdev, uint32_t dpm_state, bool single)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    // The UVD state has a pointer of its own and is not searched for. It may be null, in which
    // case dpm_change_state leaves the current state alone.
    if (dpm_state == POWER_STATE_TYPE_INTERNAL_UVD)
        return dpm.uvd_ps;
    // Everything but thermal is searched as performance, including balanced and battery. For
    // balanced with two displays the result is the first performance state in the table without
    // the single-display mark, or null if there is none.
    uint32_t type = dpm_state == POWER_STATE_TYPE_INTERNAL_THERMAL ? POWER_STATE_TYPE_INTERNAL_THERMAL
                                                                   : POWER_STATE_TYPE_PERFORMANCE;
    while (type) {
        for (int i = 0; i < dpm.num_ps; i++) {
            if (matches(dpm.ps[i], type, single))
                return &dpm.ps[i];
        }
        type = fallback_of(type);
    }
    return nullptr;
}

// Tells the hardware about a new display layout without switching state. Copying the new mask and
// count to the current ones stops the next call from repeating the work.
void display_update(vazodu_device* rdev)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    if (rdev->asic->display.bandwidth_update)
        rdev->asic->display.bandwidth_update(rdev);
    rdev->asic->dpm.display_configuration_changed(rdev);
    dpm.current_active_crtcs = dpm.new_active_crtcs;
    dpm.current_active_crtc_count = dpm.new_active_crtc_count;
}

void print_state(vazodu_device* rdev, const char* what, vazodu_ps* ps)
{
    print_log("%s", what);
    if (ps && rdev->asic->dpm.print_power_state)
        rdev->asic->dpm.print_power_state(rdev, ps);
}

// The pm mutex is held.
void dpm_change_state(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    vazodu_dpm_info& dpm = pm.dpm;
    vazodu_asic_ops& a = *rdev->asic;
    if (!rdev->dpm_enabled)
        return;
    // Computed from new_active_crtc_count, so dpm_compute_clocks fills that in before calling
    // here.
    const bool single = vazodu_dpm_single_display(rdev);
    // This is also how the UVD state ends: disabling UVD clears only uvd_active, and this line
    // then brings the user's state back. While a thermal or UVD condition holds, the user's choice
    // waits.
    if (dpm.user_state != dpm.state && !dpm.thermal_active && !dpm.uvd_active)
        dpm.state = dpm.user_state;
    vazodu_ps* ps = vazodu_dpm_pick_power_state(rdev, dpm.state, single);
    if (!ps)
        return;
    dpm.requested_ps = ps;
    // The same state can still need a full switch, for instance when VCE was turned on or the
    // single-display answer changed.
    if (dpm.current_ps == ps && ps->vce_active == dpm.vce_active && single == dpm.single_display) {
        if (rdev->family <= CHIP_HEMLOCK || vazodu_is_igp(rdev)) {
            if (dpm.new_active_crtcs != dpm.current_active_crtcs)
                display_update(rdev);
            return;
        }
        if (dpm.new_active_crtcs == dpm.current_active_crtcs)
            return;
        // Going from two displays to three needs only the display update. Going from one 144 Hz
        // display to two leaves `single` false both times, yet falls through to a full switch
        // because the old count was 1.
        if (dpm.current_active_crtc_count > 1 && dpm.new_active_crtc_count > 1) {
            display_update(rdev);
            return;
        }
    }
    if (vazodu_dpm == 1) {
        print_state(rdev, "switching from power state:\n", dpm.current_ps);
        print_state(rdev, "switching to power state:\n", dpm.requested_ps);
    }
    DownWrite(&pm.mclk_lock);
    MutexLock(&rdev->ring_lock);
    // Stored before the hooks run so that they see the VCE setting they are to program.
    ps->vce_active = dpm.vce_active;
    // Nonzero stops the switch before current_ps or the display records change, so the next call
    // compares against the old state.
    if (a.dpm.pre_set_power_state(rdev) == 0) {
        if (a.display.bandwidth_update)
            a.display.bandwidth_update(rdev);
        a.dpm.display_configuration_changed(rdev);
        // Rings are drained after the display update and right before the state is programmed. The
        // result is ignored: unlike in set_clocks, a failed wait does not stop the switch.
        for (uint32_t i = 0; i < VAZODU_NUM_RINGS; i++)
            if (rdev->ring[i].ready)
                (void)vazodu_fence_wait_empty(rdev, i);
        a.dpm.set_power_state(rdev);
        // Updated between the two hooks, so post_set_power_state already finds the new state as
        // the current one.
        dpm.current_ps = dpm.requested_ps;
        a.dpm.post_set_power_state(rdev);
        dpm.current_active_crtcs = dpm.new_active_crtcs;
        dpm.current_active_crtc_count = dpm.new_active_crtc_count;
        dpm.single_display = single;
        if (a.dpm.force_performance_level) {
            // The thermal state runs at the lowest level; the user's choice
            // comes back when it ends.
            a.dpm.force_performance_level(rdev, dpm.thermal_active ? FORCED_LEVEL_LOW
                                                                   : static_cast<int>(dpm.forced_level));
        }
    }
    MutexUnlock(&rdev->ring_lock);
    UpWrite(&pm.mclk_lock);
}

void dpm_compute_clocks(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    if (!rdev->dpm_enabled)
        return;
    mutex_guard lock(pm.mutex);
    // Has to precede dpm_change_state, which compares these new values with the current ones.
    active_crtcs(rdev, false, &pm.dpm.new_active_crtcs, &pm.dpm.new_active_crtc_count);
    pm.dpm.ac_power = false;
    dpm_change_state(rdev);
}

// The caller holds the pm mutex. On failure dpm_enabled keeps the false that suspend left, so
// later clock requests return early although pm_method still says DPM.
void dpm_enable_or_restore(vazodu_device* rdev, const char* failure)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    // The hardware is back in its boot state at this point, so both pointers say so before the
    // hooks run.
    dpm.current_ps = dpm.requested_ps = dpm.boot_ps;
    rdev->asic->dpm.setup_asic(rdev);
    const int r = rdev->asic->dpm.enable(rdev);
    if (r == 0) {
        rdev->dpm_enabled = true;
        return;
    }
    print_log("%s", failure);
    if (programs_bios_defaults(rdev))
        set_bios_defaults(rdev);
}

int dpm_init(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    vazodu_asic_ops& a = *rdev->asic;
    pm.dpm.state = POWER_STATE_TYPE_BALANCED;
    pm.dpm.user_state = POWER_STATE_TYPE_BALANCED;
    pm.dpm.forced_level = 0;
    pm.pm_method = VAZODU_PM_METHOD_DPM;
    take_default_clocks(rdev);
    // pm_method is already DPM when this fails, but the thermal work item is not yet set up;
    // vazodu_pm_fini checks for that.
    if (!rdev->bios || !rdev->is_atom_bios)
        return -EINVAL;
    vazodu_atom_get_power_modes(rdev);
    // Set up before DPM is enabled, so that a thermal event has a valid item to queue.
    init_work_item(&pm.dpm.thermal.work, vazodu_dpm_thermal_work);
    int r;
    {
        mutex_guard lock(pm.mutex);
        (void)a.dpm.init(rdev);
        // Follows the init hook, since boot_ps belongs to the state table that the hook prepares.
        pm.dpm.current_ps = pm.dpm.requested_ps = pm.dpm.boot_ps;
        if (vazodu_dpm == 1 && a.dpm.print_power_state) {
            for (int i = 0; i < pm.dpm.num_ps; i++) {
                print_log("== power state %d ==\n", i);
                a.dpm.print_power_state(rdev, &pm.dpm.ps[i]);
            }
        }
        a.dpm.setup_asic(rdev);
        r = a.dpm.enable(rdev);
    }
    if (r == 0) {
        rdev->dpm_enabled = true;
        return 0;
    }
    // The error goes back to the caller; there is no switch to the profile method. The BIOS
    // defaults are still applied so that the board does not stay at its low boot clocks.
    rdev->dpm_enabled = false;
    if (programs_bios_defaults(rdev))
        set_bios_defaults(rdev);
    print_log("DRM Error vazodu: dpm initialization failed\n");
    return r;
}

}  // namespace

uint32_t r600_dpm_get_vrefresh(vazodu_device* rdev)
{
    if (!rdev->num_crtc || !rdev->mode_info.mode_config_initialized || !vazodu_display.crtc_base ||
        !vazodu_display.crtc_enabled)
        return 0;
    for (uint32_t i = 0; i < rdev->num_crtc && i < VAZODU_MAX_CRTCS; i++) {
        vazodu_crtc* c = rdev->mode_info.crtcs[i];
        if (!c)
            continue;
        drm_crtc* base = vazodu_display.crtc_base(c);
        // Framework and driver must both call the CRTC lit, and a mode without a clock has no rate
        // to compute. The first match is returned, and 0 if there is none.
        if (base->enabled && vazodu_display.crtc_enabled(c) && base->hwmode.clock)
            return static_cast<uint32_t>(drm_mode_vrefresh(&base->hwmode));
    }
    return 0;
}

bool vazodu_dpm_single_display(vazodu_device* rdev)
{
    // No display at all also counts as single. One display at 60 or 119 Hz stays single, one at
    // 120 Hz does not, and the family's vblank test can refuse it as well.
    bool single = rdev->pm.dpm.new_active_crtc_count < 2;
    if (single && rdev->asic->dpm.vblank_too_short && rdev->asic->dpm.vblank_too_short(rdev))
        single = false;
    if (single && r600_dpm_get_vrefresh(rdev) > SINGLE_DISPLAY_MAX_VREFRESH)
        single = false;
    return single;
}

int vazodu_pm_init(vazodu_device* rdev)
{
    if (choose_method(rdev) == VAZODU_PM_METHOD_DPM)
        return dpm_init(rdev);
    // An option that asks for what the family cannot do is told, not dropped.
    if (vazodu_dpm == 1 && (rdev->family < CHIP_RV610 || !has_dpm_code(rdev->asic)))
        print_log("Info vazodu_dpm=1: this chip family has no dynamic power management; using profiles\n");
    return profile_init(rdev);
}

int vazodu_pm_late_init(vazodu_device* rdev)
{
    // A no-op that reports success for the profile method and for families without the hook.
    if (rdev->pm.pm_method != VAZODU_PM_METHOD_DPM || !rdev->asic->dpm.late_enable)
        return 0;
    mutex_guard lock(rdev->pm.mutex);
    return rdev->asic->dpm.late_enable(rdev);
}

void vazodu_pm_free_power_states(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    // Each clock_info array hangs off its state and goes before the table itself. Clearing the
    // pointer and count lets a second call find nothing to free.
    if (pm.power_state) {
        for (int i = 0; i < pm.num_power_states; i++)
            kfree(pm.power_state[i].clock_info);
        kfree(pm.power_state);
    }
    pm.power_state = nullptr;
    pm.num_power_states = 0;
}

void vazodu_pm_fini(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    if (pm.pm_method == VAZODU_PM_METHOD_DPM) {
        // A thermal event queued late must not run on a device going away.
        if (pm.dpm.thermal.work.func)
            cancel_work_item_sync(&pm.dpm.thermal.work);
        if (pm.num_power_states > 1) {
            mutex_guard lock(pm.mutex);
            rdev->asic->dpm.disable(rdev);
        }
        rdev->asic->dpm.fini(rdev);
        rdev->dpm_enabled = false;
    } else if (pm.num_power_states > 1) {
        // Returns the hardware to the default profile. This has to precede the freeing below,
        // because set_clocks reads the power-state table.
        mutex_guard lock(pm.mutex);
        pm.profile = 0;
        update_profile(rdev);
        set_clocks(rdev);
    }
    vazodu_pm_free_power_states(rdev);
    kfree(rdev->pm.thermal_client);
    rdev->pm.thermal_client = nullptr;
}

void vazodu_pm_suspend(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    mutex_guard lock(pm.mutex);
    if (pm.pm_method != VAZODU_PM_METHOD_DPM)
        return;
    // Only DPM needs stopping; the profile method has returned above. With dpm_enabled cleared,
    // clock requests and thermal work return early until resume.
    rdev->asic->dpm.disable(rdev);
    pm.dpm.current_ps = pm.dpm.requested_ps = pm.dpm.boot_ps;
    rdev->dpm_enabled = false;
}

void vazodu_pm_resume(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    if (pm.pm_method == VAZODU_PM_METHOD_DPM) {
        mutex_guard lock(pm.mutex);
        dpm_enable_or_restore(rdev, "DRM Error vazodu: dpm resume failed\n");
        return;
    }
    if (programs_bios_defaults(rdev))
        set_bios_defaults(rdev);
    {
        mutex_guard lock(pm.mutex);
        // The board wakes at its default clocks, so the records are reset to match. Stale indices
        // from before suspend could make a needed switch look already done.
        pm.current_clock_mode_index = 0;
        pm.current_power_state_index = pm.default_power_state_index;
        pm.current_sclk = pm.default_sclk;
        pm.current_mclk = pm.default_mclk;
        if (pm.power_state && pm.default_power_state_index >= 0) {
            const vazodu_voltage& v = pm.power_state[pm.default_power_state_index].clock_info[0].voltage;
            pm.current_vddc = v.voltage;
            pm.current_vddci = v.vddci;
        }
    }
    // Called after the block has released the pm mutex, which this function takes again.
    vazodu_pm_compute_clocks(rdev);
}

void vazodu_pm_power_source_changed(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    if (pm.pm_method != VAZODU_PM_METHOD_DPM || !rdev->dpm_enabled)
        return;
    mutex_guard lock(pm.mutex);
    pm.dpm.ac_power = false;
    if (rdev->family == CHIP_ARUBA && rdev->asic->dpm.enable_bapm)
        rdev->asic->dpm.enable_bapm(rdev, false);
}

// Callers must not hold pm.mutex, as both branches lock it.
void vazodu_pm_compute_clocks(vazodu_device* rdev)
{
    if (rdev->pm.pm_method == VAZODU_PM_METHOD_DPM)
        dpm_compute_clocks(rdev);
    else
        profile_compute_clocks(rdev);
}

void vazodu_dpm_enable_uvd(vazodu_device* rdev, bool enable)
{
    vazodu_pm& pm = rdev->pm;
    if (rdev->asic->dpm.powergate_uvd) {
        mutex_guard lock(pm.mutex);
        // With enable false but one SD stream still counted, busy is true and UVD stays powered.
        // It is gated only when both stream counts are zero as well.
        const bool busy = enable || pm.dpm.sd > 0 || pm.dpm.hd > 0;
        rdev->asic->dpm.powergate_uvd(rdev, !busy);
        return;
    }
    {
        mutex_guard lock(pm.mutex);
        pm.dpm.uvd_active = enable;
        if (enable)
            pm.dpm.state = POWER_STATE_TYPE_INTERNAL_UVD;
    }
    vazodu_pm_compute_clocks(rdev);
}

void vazodu_dpm_enable_vce(vazodu_device* rdev, bool enable)
{
    vazodu_pm& pm = rdev->pm;
    {
        mutex_guard lock(pm.mutex);
        // dpm.state is left alone. dpm_change_state notices the difference from the flag stored in
        // the power state and makes a full switch even if the same state is picked.
        pm.dpm.vce_active = enable;
        if (enable)
            pm.dpm.vce_level = 0;
    }
    vazodu_pm_compute_clocks(rdev);
}

void vazodu_dpm_thermal_work(work_item* work)
{
    // The work item is embedded in the device, so its address leads back to the device.
    vazodu_device* rdev = container_of(work, vazodu_device, pm.dpm.thermal.work);
    vazodu_pm& pm = rdev->pm;
    if (!rdev->dpm_enabled)
        return;
    uint32_t target = POWER_STATE_TYPE_INTERNAL_THERMAL;
    // A measured temperature takes precedence over the direction of the event. With min_temp at
    // 90, a reading of 89 returns to the user's state and 90 stays thermal. Without the hook,
    // high_to_low decides.
    if (rdev->asic->pm.get_temperature) {
        if (rdev->asic->pm.get_temperature(rdev) < pm.dpm.thermal.min_temp)
            target = pm.dpm.user_state;
    } else if (pm.dpm.thermal.high_to_low) {
        target = pm.dpm.user_state;
    }
    {
        mutex_guard lock(pm.mutex);
        // This flag keeps dpm_change_state from restoring the user's state and makes it force the
        // lowest level.
        pm.dpm.thermal_active = target == POWER_STATE_TYPE_INTERNAL_THERMAL;
        pm.dpm.state = target;
    }
    vazodu_pm_compute_clocks(rdev);
}

int vazodu_pm_find_state_index(vazodu_device* rdev, uint32_t ps_type, int instance)
{
    int found = 0;
    for (int i = 0; i < rdev->pm.num_power_states; i++) {
        if (rdev->pm.power_state[i].type != ps_type)
            continue;
        // Instances count from 0 among states of the same type. For types A, B, A, instance 1 of A
        // is index 2; instance 2 does not exist and yields the default index.
        if (found++ == instance)
            return i;
    }
    return rdev->pm.default_power_state_index;
}
