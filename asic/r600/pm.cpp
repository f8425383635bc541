// The R600 generation's answers to the profile and dynamic power methods:
// the next power state for a planned action, the seven profiles, the VDDC of
// the requested clock mode, the temperature and the PCI Express link width.

#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "device/vazodu.h"
#include "display/atom/voltage.h"
#include "host/log.h"
#include "host/pci.h"

namespace {

using namespace r600;

constexpr int TEMPERATURE_SCALE = 1000;   // degrees to millidegrees

bool single_display_only(const vazodu_power_state& ps) { return ps.flags & VAZODU_PM_STATE_SINGLE_DISPLAY_ONLY; }

// The range test comes first because callers do not check that the state has such a mode; a mode
// past the end counts as usable.
bool unusable_with_displays(const vazodu_power_state& ps, int mode)
{
    return mode < static_cast<int>(ps.num_clock_modes) && (ps.clock_info[mode].flags & VAZODU_PM_MODE_NO_DISPLAY);
}

void report_undefined_action() { print_log("DRM Error Requested mode for not defined action\n"); }

// IGPs and R600: states ordered from low to high, the default first.
void ordered_dynpm_state(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    const int last = pm.num_power_states - 1;
    // With three or more states the default in slot 0 lies outside the downclock range and state 1
    // is the floor; with one or two states the floor is 0.
    const int min = pm.num_power_states > 2 ? 1 : 0;
    const int current = pm.current_power_state_index;
    switch (pm.dynpm_planned_action) {
    case DYNPM_ACTION_MINIMUM:
        pm.requested_power_state_index = min;
        pm.requested_clock_mode_index = 0;
        pm.dynpm_can_downclock = false;
        break;
    case DYNPM_ACTION_DOWNCLOCK:
        if (current == min) {
            pm.requested_power_state_index = min;
            pm.dynpm_can_downclock = false;
        } else if (pm.active_crtc_count > 1) {
            // With several displays lit, takes the lowest state not reserved for a single display,
            // and never one above the current. With current 2 and only state 0 reserved, state 1
            // is requested. If every state is reserved, the request keeps its previous value.
            for (int i = 0; i <= last; i++) {
                if (single_display_only(pm.power_state[i]))
                    continue;
                pm.requested_power_state_index = i >= current ? current : i;
                break;
            }
        } else {
            // State 0 gets here only when there are more than two states, and stepping down from
            // it leads to the top one: with four states 0 goes to 3, and 3 goes to 2.
            pm.requested_power_state_index = current == 0 ? last : current - 1;
        }
        pm.requested_clock_mode_index = 0;
        // A state whose first mode cannot drive the displays is passed over
        // for the one above, when there is one.
        if (pm.active_crtc_count > 0 && pm.requested_power_state_index < last
            && unusable_with_displays(pm.power_state[pm.requested_power_state_index], 0))
            pm.requested_power_state_index++;
        break;
    case DYNPM_ACTION_UPCLOCK:
        if (current == last) {
            pm.requested_power_state_index = current;
            pm.dynpm_can_upclock = false;
        } else if (pm.active_crtc_count < 2) {
            pm.requested_power_state_index = current + 1;
        } else {
            // The downclock search mirrored: it scans from the top and never requests a state
            // below the current one.
            for (int i = last; i >= 0; i--) {
                if (single_display_only(pm.power_state[i]))
                    continue;
                pm.requested_power_state_index = i <= current ? current : i;
                break;
            }
        }
        pm.requested_clock_mode_index = 0;
        break;
    default:
        report_undefined_action();
        break;
    }
}

// The other families: one state for the head count, clock modes within it.
void moded_dynpm_state(vazodu_device* rdev)
{
    // The power state follows from the head count alone; the planned action then moves only the
    // clock mode inside that state.
    vazodu_pm& pm = rdev->pm;
    if (pm.active_crtc_count <= 1) {
        pm.requested_power_state_index = pm.num_power_states > 1 ? 1 : 0;
    } else {
        pm.requested_power_state_index = 0;
        for (int i = 1; i < pm.num_power_states; i++) {
            const vazodu_power_state& ps = pm.power_state[i];
            if (single_display_only(ps))
                continue;
            if (ps.type == POWER_STATE_TYPE_BATTERY || ps.type == POWER_STATE_TYPE_PERFORMANCE) {
                pm.requested_power_state_index = i;
                break;
            }
        }
    }

    const vazodu_power_state& ps = pm.power_state[pm.requested_power_state_index];
    // A state without modes gives -1 here. An upclock into such a state requests that -1, and
    // r600_pm_misc turns it away.
    const int last_mode = static_cast<int>(ps.num_clock_modes) - 1;
    const bool same_state = pm.requested_power_state_index == pm.current_power_state_index;
    switch (pm.dynpm_planned_action) {
    case DYNPM_ACTION_MINIMUM:
        pm.requested_clock_mode_index = 0;
        pm.dynpm_can_downclock = false;
        break;
    case DYNPM_ACTION_DOWNCLOCK:
        // The current mode index has a meaning only within the current state, so a change of state
        // starts at mode 0 instead of stepping down from an index of another table.
        if (same_state && pm.current_clock_mode_index != 0) {
            pm.requested_clock_mode_index = pm.current_clock_mode_index - 1;
        } else {
            pm.requested_clock_mode_index = 0;
            pm.dynpm_can_downclock = false;
        }
        // Moves up by one mode at most: from mode 2 the request is 1, and if mode 1 is flagged it
        // goes back to 2. The last mode is kept even when flagged, as nothing lies above it.
        if (pm.active_crtc_count > 0 && pm.requested_clock_mode_index < last_mode
            && unusable_with_displays(ps, pm.requested_clock_mode_index))
            pm.requested_clock_mode_index++;
        break;
    case DYNPM_ACTION_UPCLOCK:
        if (!same_state) {
            pm.requested_clock_mode_index = last_mode;
            pm.dynpm_can_upclock = false;
        } else if (pm.current_clock_mode_index == last_mode) {
            pm.requested_clock_mode_index = pm.current_clock_mode_index;
            pm.dynpm_can_upclock = false;
        } else {
            pm.requested_clock_mode_index = pm.current_clock_mode_index + 1;
        }
        break;
    default:
        report_undefined_action();
        break;
    }
}

void set_profile(vazodu_pm& pm, uint32_t index, int ps_off, int ps_on, int cm_off, int cm_on)
{
    pm.profiles[index] = {ps_off, ps_on, cm_off, cm_on};
}

// A profile never names a state the board does not have: the default state
// stands in (the tables below name states 1 to 3 whatever the state count).
void keep_profiles_in_states(vazodu_pm& pm)
{
    // Corrects the power states alone; the clock modes pass through as given. With two states, a
    // profile naming state 2 gets the default while one naming state 1 is kept.
    for (vazodu_pm_profile& p : pm.profiles) {
        if (p.dpms_off_ps_idx < 0 || p.dpms_off_ps_idx >= pm.num_power_states)
            p.dpms_off_ps_idx = pm.default_power_state_index;
        if (p.dpms_on_ps_idx < 0 || p.dpms_on_ps_idx >= pm.num_power_states)
            p.dpms_on_ps_idx = pm.default_power_state_index;
    }
}

// Boards whose link width must not be touched.
constexpr uint16_t FIXED_LINK_DEVICES[] = {0x9441, 0x9443, 0x944B, 0x689C, 0x689D, 0x9506, 0x9509, 0x950F};

bool link_width_fixed(vazodu_device* rdev)
{
    if (vazodu_is_igp(rdev) || !(rdev->flags & VAZODU_IS_PCIE))
        return true;
    for (uint16_t id : FIXED_LINK_DEVICES)
        if (rdev->pdev->device == id)
            return true;
    return false;
}

// Width codes 0 to 6 in lanes.
constexpr int LANES_OF_CODE[] = {0, 1, 2, 4, 8, 12, 16};

}  // namespace

void r600_pm_get_dynpm_state(vazodu_device* rdev)
{
    // Both flags start true on every call and the helpers only clear them, so a limit reached last
    // time does not stick. The planned action, the head count and the current indices must be up
    // to date before the call.
    vazodu_pm& pm = rdev->pm;
    pm.dynpm_can_upclock = true;
    pm.dynpm_can_downclock = true;
    if (pm.dynpm_planned_action == DYNPM_ACTION_DEFAULT) {
        pm.requested_power_state_index = pm.default_power_state_index;
        pm.requested_clock_mode_index = 0;
        pm.dynpm_can_upclock = false;
        return;
    }
    if (vazodu_is_igp(rdev) || rdev->family == CHIP_R600)
        ordered_dynpm_state(rdev);
    else
        moded_dynpm_state(rdev);
}

void r600_pm_init_profile(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    const int def = pm.default_power_state_index;
    // Every profile here is the default state in mode 0, so changing the profile changes neither
    // index.
    if (rdev->family == CHIP_R600) {
        for (uint32_t i = 0; i < PM_PROFILE_MAX; i++)
            set_profile(pm, i, def, def, 0, 0);
        return;
    }
    set_profile(pm, PM_PROFILE_DEFAULT_IDX, def, def, 0, 2);
    if (pm.num_power_states > 3) {
        // On desktop boards low_type is the performance type, so a and b come from the same
        // lookup, as do g and h. The profiles for one head count then differ only in the clock
        // mode used with displays on: 0, 1 or 2.
        const bool mobile = rdev->flags & VAZODU_IS_MOBILITY;
        const uint32_t low_type = mobile ? POWER_STATE_TYPE_BATTERY : POWER_STATE_TYPE_PERFORMANCE;
        const int a = vazodu_pm_find_state_index(rdev, low_type, 0);
        const int b = vazodu_pm_find_state_index(rdev, POWER_STATE_TYPE_PERFORMANCE, 0);
        const int g = vazodu_pm_find_state_index(rdev, low_type, 1);
        const int h = vazodu_pm_find_state_index(rdev, POWER_STATE_TYPE_PERFORMANCE, 1);
        set_profile(pm, PM_PROFILE_LOW_SH_IDX, a, a, 0, 0);
        set_profile(pm, PM_PROFILE_MID_SH_IDX, a, a, 0, 1);
        set_profile(pm, PM_PROFILE_HIGH_SH_IDX, b, b, 0, 2);
        set_profile(pm, PM_PROFILE_LOW_MH_IDX, g, g, 0, 0);
        set_profile(pm, PM_PROFILE_MID_MH_IDX, g, g, 0, 1);
        set_profile(pm, PM_PROFILE_HIGH_MH_IDX, h, h, 0, 2);
    } else {
        // With three states both indices exist. With two, keep_profiles_in_states turns state 2
        // into the default, and with one it does the same to state 1.
        set_profile(pm, PM_PROFILE_LOW_SH_IDX, 1, 1, 0, 0);
        set_profile(pm, PM_PROFILE_MID_SH_IDX, 1, 1, 0, 1);
        set_profile(pm, PM_PROFILE_HIGH_SH_IDX, 1, 1, 0, 2);
        set_profile(pm, PM_PROFILE_LOW_MH_IDX, 2, 2, 0, 0);
        set_profile(pm, PM_PROFILE_MID_MH_IDX, 2, 2, 0, 1);
        set_profile(pm, PM_PROFILE_HIGH_MH_IDX, 2, 2, 0, 2);
    }
    keep_profiles_in_states(pm);
}

void rs780_pm_init_profile(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    const int def = pm.default_power_state_index;
    set_profile(pm, PM_PROFILE_DEFAULT_IDX, def, def, 0, 0);
    // Per state count: low/mid single-head, high single-head, low/mid
    // multi-head, high multi-head as (state off, state on).
    struct row {
        int sh[2], sh_high[2], mh[2], mh_high[2];
    };
    static constexpr row TWO{{0, 0}, {0, 1}, {0, 0}, {0, 1}};
    static constexpr row THREE{{1, 1}, {1, 2}, {1, 1}, {1, 2}};
    static constexpr row MORE{{2, 2}, {2, 3}, {2, 0}, {2, 3}};
    // A count of one also lands on MORE: its states 2 and 3 are out of range and become the
    // default, while 0 stays. Low and mid get equal entries and the clock mode is 0 throughout, so
    // only the power state sets the high profiles apart.
    const row& r = pm.num_power_states == 2 ? TWO : pm.num_power_states == 3 ? THREE : MORE;
    set_profile(pm, PM_PROFILE_LOW_SH_IDX, r.sh[0], r.sh[1], 0, 0);
    set_profile(pm, PM_PROFILE_MID_SH_IDX, r.sh[0], r.sh[1], 0, 0);
    set_profile(pm, PM_PROFILE_HIGH_SH_IDX, r.sh_high[0], r.sh_high[1], 0, 0);
    set_profile(pm, PM_PROFILE_LOW_MH_IDX, r.mh[0], r.mh[1], 0, 0);
    set_profile(pm, PM_PROFILE_MID_MH_IDX, r.mh[0], r.mh[1], 0, 0);
    set_profile(pm, PM_PROFILE_HIGH_MH_IDX, r.mh_high[0], r.mh_high[1], 0, 0);
    keep_profiles_in_states(pm);
}

void r600_pm_misc(vazodu_device* rdev)
{
    vazodu_pm& pm = rdev->pm;
    const int ps_index = pm.requested_power_state_index;
    const int cm_index = pm.requested_clock_mode_index;
    if (ps_index < 0 || ps_index >= pm.num_power_states)
        return;
    const vazodu_power_state& ps = pm.power_state[ps_index];
    if (cm_index < 0 || cm_index >= static_cast<int>(ps.num_clock_modes))
        return;
    const vazodu_voltage& voltage = ps.clock_info[cm_index].voltage;
    if (voltage.type != VOLTAGE_SW || !voltage.voltage)
        return;
    // A leakage id stands for a voltage the table does not give.
    if (voltage.voltage == ATOM_VIRTUAL_VOLTAGE_ID0 || voltage.voltage == pm.current_vddc)
        return;
    // The next request for the same voltage returns above without another table call, because
    // current_vddc remembers this one. Code that changes the voltage by another path must keep
    // that field in step.
    vazodu_atom_set_voltage(rdev, voltage.voltage, ATOM_VOLTAGE_VDDC);
    pm.current_vddc = voltage.voltage;
}

int r600_get_temperature(vazodu_device* rdev)
{
    const uint32_t t = ASIC_T.get(rreg(rdev, CG_THERMAL_STATUS));
    const uint32_t sign = 1u << (ASIC_T.width - 1);
    // Sign extension without a branch: flipping the sign bit and subtracting its weight maps the
    // upper half of the range to negative values. For a 9-bit field the weight is 256, so 0x1FF
    // becomes 255 - 256 = -1 and returns -1000, while 0x032 becomes 306 - 256 = 50 and returns
    // 50000.
    return (static_cast<int>(t ^ sign) - static_cast<int>(sign)) * TEMPERATURE_SCALE;
}

int r600_get_pcie_lanes(vazodu_device* rdev)
{
    if (link_width_fixed(rdev))
        return 0;
    if (rdev->asic->is_gui_idle)
        (void)rdev->asic->is_gui_idle(rdev);
    const uint32_t code = LC_LINK_WIDTH_RD.get(rreg_pcie_port(rdev, PCIE_LC_LINK_WIDTH_CNTL));
    // Codes 1 to 5 go through the table, so 4 gives 8 lanes; 0 and anything above 5 read as 16. A
    // result of 0 therefore comes only from the fixed-width return above.
    return code >= 1 && code <= 5 ? LANES_OF_CODE[code] : 16;
}

void r600_set_pcie_lanes(vazodu_device* rdev, int lanes)
{
    if (link_width_fixed(rdev))
        return;
    if (rdev->asic->is_gui_idle)
        (void)rdev->asic->is_gui_idle(rdev);
    // The code is the position of the lane count in the table: 8 lanes gives 4. A count of 3
    // matches nothing, so the search ends at 7, the table size, and the request is refused before
    // the register is touched.
    uint32_t code = 0;
    while (code < sizeof LANES_OF_CODE / sizeof LANES_OF_CODE[0] && LANES_OF_CODE[code] != lanes)
        code++;
    if (code == sizeof LANES_OF_CODE / sizeof LANES_OF_CODE[0]) {
        print_log("DRM Error invalid pcie lane request: %d\n", lanes);
        return;
    }
    uint32_t cntl = rreg_pcie_port(rdev, PCIE_LC_LINK_WIDTH_CNTL);
    // The new width and the reconfigure flag go out in a single write, so the reconfiguration
    // never starts with the old code.
    cntl = LC_LINK_WIDTH.set(cntl, code) | LC_RECONFIG_NOW.mask() | LC_RECONFIG_ARC_MISSING_ESCAPE.mask();
    wreg_pcie_port(rdev, PCIE_LC_LINK_WIDTH_CNTL, cntl);
}
