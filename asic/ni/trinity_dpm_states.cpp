// TRINITY's power management as the power-management core drives it: the
// IGP table (revision 7) and the PowerPlay states read into the family's
// records, the adjustment of a requested state, the switch between states
// over the level records and SMU messages, forced levels and the queries.
#include <algorithm>

#include "asic/ni/ni.h"
#include "asic/evergreen/sumo_dpm.h"
#include "asic/ni/trinity_dpm.h"
#include "asic/ni/trinity_dpm_regs.h"
#include "asic/ni/trinity_smu.h"
#include "asic/r600/dpm.h"
#include "device/vazodu.h"
#include "device/vce.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/clock_control.h"
#include "display/atom/data_table.h"
#include "display/atom/powerplay_layout.h"
#include "host/lib/errno.h"
#include "host/lib/reg.h"
#include "host/log.h"
#include "host/pci.h"
#include "host/lib/heap.h"

// Fills TRINITY's private DPM record from the IGP and PowerPlay tables, then keeps two copies of a
// state in it, the requested and the current one. A switch runs in three steps: pre-set copies and
// adjusts the requested state, set writes it to the level records and messages the SMU under its
// lock, and post-set makes it the current one. The set step compares both copies to decide which
// levels to turn off and whether the UVD and VCE clocks change, so skipping post-set would leave
// the next switch with a stale picture. The clock queries answer from the same record.
int vazodu_bapm = -1;

using namespace trinity_dpm;

namespace {

constexpr uint32_t DEFAULT_ACTIVITY_THRESHOLD = 30;
constexpr uint16_t BAPM_SUBSYSTEM_VENDOR = 0x1462;

// ---- the IGP table, revision 7 (offsets from the table's start) ----
constexpr uint8_t IGP_REVISION = 7;
constexpr uint32_t IGP_BOOT_SCLK = 4, IGP_DENTIST_VCO = 8, IGP_BOOT_UMA_CLOCK = 12, IGP_HTC_LIMIT = 66,
                   IGP_MIN_SCLK = 68, IGP_BOOT_NB_VOLTAGE_INDEX = 84, IGP_UMA_CHANNELS = 91,
                   IGP_AVAILABLE_SCLKS = 212, IGP_NBP_MEMORY_CLOCKS = 324,
                   IGP_NBP_N_CLOCKS = 344, IGP_NB_DPM_ALLOWED = 360, IGP_UVD_DIVIDER_IDS = 364;
// The four voltage indices do not lie in one run: two sit at 80 and 82, the others at 340 and 342,
// between the memory clocks (324 to 339) and the north-bridge clocks (344 to 359). Hence a list of
// offsets instead of a base and a stride.
constexpr uint32_t IGP_NBP_VOLTAGE_INDEX[4] = {80, 82, 340, 342};
// The last byte read lies at 371: a shorter table is refused.
constexpr uint32_t IGP_SIZE = 372;

// ---- the PowerPlay table's counted arrays ----
constexpr uint32_t CLOCK_SCLK = 0, CLOCK_VDDC_INDEX = 3, CLOCK_BYTES_READ = 4;
constexpr uint8_t DEEP_SLEEP_START_ID = 5;

// ---- registers ----
constexpr reg32 CG_GIT{0x6D8};
constexpr field CG_GICST{0, 16};
constexpr field CG_GIPOT{16, 16};
constexpr reg32 CG_GCOOR{0x68C};
constexpr reg32 CG_PG_CTRL{0x6E0};
constexpr reg32 CG_SSTP{0x6E8};
constexpr reg32 CG_MISC_REG{0x708};
constexpr field UVD_CLOCKS_STOPPED{1, 1};
constexpr reg32 CG_THERMAL_INT_CTRL{0x738};
constexpr field DIG_THERM_INTH{0, 8};
constexpr field DIG_THERM_INTL{8, 8};
constexpr uint32_t THERMAL_OFFSET_C = 49, THERMAL_HIGH_C = 120, THERMAL_LOW_C = 90;
constexpr uint32_t SMC_UVD_DIVIDERS = 0x1F1A0;
constexpr uint32_t SMC_PG_CONTROL = 0x1F38C;
constexpr uint32_t SMC_NB_PSTATE_CONFIG = 0x1F5F8;
constexpr field NB_PSTATE_CONFIG{0, 8};
constexpr uint32_t SMC_MIN_SCLK_DID = 0xE0001004;
constexpr field MIN_SCLK_DID{2, 7};
constexpr uint32_t PRESCALE_16 = 16, PRESCALE_14 = 14;
constexpr uint32_t GFX_PG_SCLK = 25000, UVD_DPM_INTERVAL_US = 3000;

// Forced levels (0 is automatic).
constexpr int FORCED_LOW = 1, FORCED_HIGH = 2;

uint32_t level_count(const trinity_ps& ps)
{
    // Keeps loops and the n - 1 lookups inside levels[5], whatever count the record holds. Callers
    // still have to handle 0 before they take the last level.
    return std::min(ps.level_count, MAX_LEVELS);
}

// A failing step of a switch: its line, and the switch stops there.
int failed(const char* step, int r)
{
    print_log("DRM Error %s failed\n", step);
    return r;
}

// ---- init ----

void read_sys_info(const byte_reader& t, trinity_sys_info* si)
{
    si->bootup_sclk = t.le32(IGP_BOOT_SCLK);
    si->dentist_vco_freq = t.le32(IGP_DENTIST_VCO);
    si->bootup_uma_clk = t.le32(IGP_BOOT_UMA_CLOCK);
    si->min_sclk = t.le32(IGP_MIN_SCLK);
    si->bootup_nb_voltage_index = t.le16(IGP_BOOT_NB_VOLTAGE_INDEX);
    sumo_read_htc_limits(t, IGP_HTC_LIMIT, &si->htc_tmp_lmt, &si->htc_hyst_lmt);
    si->nb_dpm_enable = t.u8(IGP_NB_DPM_ALLOWED) != 0;
    for (uint32_t i = 0; i < 4; i++) {
        // Without north-bridge DPM all four P-states are filled from entry 0, so code that picks
        // any of them finds the same clocks and voltage.
        const uint32_t k = si->nb_dpm_enable ? i : 0;
        si->nbp_memory_clock[i] = t.le32(IGP_NBP_MEMORY_CLOCKS + 4 * k);
        si->nbp_n_clock[i] = t.le32(IGP_NBP_N_CLOCKS + 4 * k);
        si->nbp_voltage_index[i] = t.le16(IGP_NBP_VOLTAGE_INDEX[k]);
    }
    si->uma_channel_number = t.u8(IGP_UMA_CHANNELS);
    sumo_read_igp_sclk_entries(t, IGP_AVAILABLE_SCLKS, &si->sclk_voltage_mapping_table, &si->vid_mapping_table);
    for (uint32_t i = 0; i < TRINITY_UVD_CLOCK_ENTRIES; i++) {
        trinity_uvd_clock_entry& e = si->uvd_clock_table_entries[i];
        // The ids come as byte pairs, vclk first: entry 0 reads bytes 364 and 365, entry 3 reads
        // 370 and 371. The clocks are derived from the VCO frequency, which therefore has to be
        // read before this loop.
        e.vclk_did = t.u8(IGP_UVD_DIVIDER_IDS + 2 * i);
        e.dclk_did = t.u8(IGP_UVD_DIVIDER_IDS + 2 * i + 1);
        e.vclk = trinity_did_to_freq(si->dentist_vco_freq, e.vclk_did);
        e.dclk = trinity_did_to_freq(si->dentist_vco_freq, e.dclk_did);
    }
}

int parse_sys_info(vazodu_device* rdev, trinity_power_info* pi)
{
    atom_data_view v;
    // A missing interpreter context or table is no error: sys_info keeps the zeros of its
    // allocation and init goes on. Only a table that is present but has another revision or is too
    // short makes init fail.
    atom_interp_context* ctx = atom_context_of(rdev);
    if (!ctx || !atom_data_table(ctx, atom::DATA_INTEGRATED_SYSTEM_INFO, &v))
        return 0;
    // Every field lies inside the revision's layout: a short table would
    // leave some of them unread, so it is refused like another revision.
    if (v.crev != IGP_REVISION || !v.table.has(0, IGP_SIZE)) {
        print_log("DRM Error Unsupported IGP table: %d %d\n", v.frev, v.crev);
        return -EINVAL;
    }
    read_sys_info(v.table, &pi->sys_info);
    return v.table.ok() ? 0 : -EINVAL;
}

// A clock-info entry that holds the fields read.
bool clock_of(const r600_counted_power_table& p, uint32_t j, byte_reader* out)
{
    // Four bytes cover what read_level takes: the clock starting at byte 0 and the voltage index
    // at byte 3. The size test comes first, so p.clock is not asked for entries too short to use.
    return p.clock_size >= CLOCK_BYTES_READ && p.clock(j, out);
}

void read_level(const byte_reader& ci, bool sclk_ds, trinity_pl* pl)
{
    *pl = {};
    pl->sclk = r600_power_table_clock24(ci, CLOCK_SCLK);
    pl->vddc_index = ci.u8(CLOCK_VDDC_INDEX);
    if (sclk_ds)
        pl->deep_sleep_divider_id = pl->sleep_divider_id = DEEP_SLEEP_START_ID;
}

int build_state(vazodu_device* rdev, const r600_counted_power_table& t, const byte_reader& clock_indices,
                vazodu_ps* rps)
{
    // Runs while init parses the states, so the private record must already be attached to the
    // device, with the boot level and the deep-sleep flag set.
    const trinity_power_info* pi = trinity_get_pi(rdev);
    return trinity_build_state<trinity_ps>(t, clock_indices, pi->enable_sclk_ds, pi->boot_perf_level, rps);
}

void copy_state(vazodu_ps* rps_copy, trinity_ps* ps_copy, const vazodu_ps* rps)
{
    *rps_copy = *rps;
    // A source without a TRINITY part gives an empty record with level_count 0.
    if (rps->ps_priv)
        *ps_copy = *static_cast<const trinity_ps*>(rps->ps_priv);
    else
        *ps_copy = {};
    // The plain copy above brought over the source's pointer. It is turned to the copy's own
    // record, so that later adjustments do not reach the source and the copy does not depend on
    // its lifetime. After this ps_priv is non-null even for a source without levels, and it points
    // into the private record, so it must not be freed by itself.
    rps_copy->ps_priv = ps_copy;
}

void current_becomes_boot(vazodu_device* rdev, trinity_power_info* pi)
{
    // Without a boot state the current copy stays as it was.
    if (rdev->pm.dpm.boot_ps)
        copy_state(&pi->current_rps, &pi->current_ps, rdev->pm.dpm.boot_ps);
}

uint8_t vid7_of(trinity_power_info* pi, uint32_t vddc_index)
{
    return uint8_t(sumo_vid2_to_vid7(nullptr, &pi->sys_info.vid_mapping_table, vddc_index));
}

// ---- pre-set ----

// The VCE voltage of the clocks: the first dependency entry that runs both,
// else the last; 0 without clocks or a table.
uint8_t vce_voltage_index(vazodu_device* rdev, uint32_t evclk, uint32_t ecclk)
{
    const auto& t = rdev->pm.dpm.dyn_state.vce_clock_voltage_dependency_table;
    if ((!evclk && !ecclk) || !t.entries || !t.count)
        return 0;
    // The result is the lowest sufficient voltage only when the entries rise. With entries
    // 30000/20000 at index 1 and 60000/40000 at index 2, a request for 40000/20000 fails the first
    // on evclk and gets 2; a request for 70000/40000 matches none and also gets 2, from the last
    // entry.
    for (uint32_t i = 0; i < t.count; i++)
        if (t.entries[i].evclk >= evclk && t.entries[i].ecclk >= ecclk)
            return uint8_t(t.entries[i].v);
    return uint8_t(t.entries[t.count - 1].v);
}

void adjust_thermal_state(vazodu_device* rdev, trinity_power_info* pi, trinity_ps* ps)
{
    if (!ps->level_count)
        return;
    // The pointer is null until copy_state has filled the current copy, and the count is 0 when
    // that copy came from a state without levels. In both cases the boot level stands in.
    const trinity_pl& cap = pi->current_rps.ps_priv && pi->current_ps.level_count ? pi->current_ps.levels[0]
                                                                                   : pi->boot_perf_level;
    const uint32_t min = std::max(pi->sys_info.min_sclk, SUMO_MINIMUM_ENGINE_CLOCK);
    trinity_pl& l = ps->levels[0];
    l.sclk = cap.sclk;
    l.vddc_index = cap.vddc_index;
    l.deep_sleep_divider_id = l.sleep_divider_id = uint8_t(sumo_sleep_divider_id(l.sclk, min));
    l.nb_slow_allowed = 1;
    l.force_nb_state = 0;
    l.display_watermark = 0;
    // The watermark is set here by hand because a thermal state does not pass through
    // trinity_set_watermarks.
    l.vce_watermark = l.sclk < 20000 ? 1 : 0;
    (void)rdev;
}

void adjust_state(vazodu_device* rdev, trinity_power_info* pi, vazodu_ps* rps, trinity_ps* ps)
{
    const trinity_sys_info& si = pi->sys_info;
    if (pi->uvd_dpm && r600_is_uvd_state(rps->class_, rps->class2))
        trinity_setup_uvd_dividers(si.uvd_clock_table_entries, rps->vclk, rps->dclk, ps);
    uint32_t evclk = 0, ecclk = 0, vce_sclk = 0;
    // The bound keeps vce_level inside vce_states. Past it the three clocks stay 0, and the
    // raising in the loop below then changes nothing, as 0 is also the voltage index for no
    // clocks.
    if (rps->vce_active && rdev->pm.dpm.vce_level < VAZODU_MAX_VCE_LEVELS) {
        const vazodu_vce_state& vs = rdev->pm.dpm.vce_states[rdev->pm.dpm.vce_level];
        evclk = vs.evclk;
        ecclk = vs.ecclk;
        vce_sclk = vs.sclk;
    }
    const uint32_t n = level_count(*ps);
    const sumo_sclk_voltage_mapping_table& map = si.sclk_voltage_mapping_table;
    for (uint32_t i = 0; i < n; i++) {
        trinity_pl& l = ps->levels[i];
        // A level below the minimum moves to the first mapped clock that reaches it. With a
        // minimum of 20000 and mapped clocks of 15000, 22000 and 30000, a level at 10000 becomes
        // 22000, not 20000. If no entry reaches the minimum, the clock becomes 0 after the error
        // line.
        if (l.sclk < si.min_sclk) {
            uint32_t k = 0;
            const uint32_t entries = std::min(map.num_max_dpm_entries, SUMO_MAX_HARDWARE_POWERLEVELS);
            while (k < entries && map.entries[k].sclk_frequency < si.min_sclk)
                k++;
            if (k < entries) {
                l.sclk = map.entries[k].sclk_frequency;
            } else {
                print_log("DRM Error engine clock out of range!\n");
                l.sclk = 0;
            }
        }
        if (rps->vce_active) {
            // VCE only raises a level: a clock or voltage index already above its need is kept.
            l.sclk = std::max(l.sclk, vce_sclk);
            l.vddc_index = std::max(l.vddc_index, vce_voltage_index(rdev, evclk, ecclk));
        }
        // The divider ids depend on the clock, so they are worked out after both the minimum and
        // the VCE need have been applied. This replaces the fixed id given when the state was
        // parsed.
        l.deep_sleep_divider_id = l.sleep_divider_id = uint8_t(sumo_sleep_divider_id(l.sclk, si.min_sclk));
        l.nb_slow_allowed = 1;
        l.force_nb_state = 0;
    }
    // Runs after the loop because the watermarks are computed from the levels' final clocks.
    trinity_set_watermarks(ps);
    trinity_adjust_nb_and_bapm(ps, rps->class_, si.nb_dpm_enable, si.uma_channel_number,
                               rdev->pm.dpm.new_active_crtc_count);
}

// ---- set ----

bool has_uvd_clocks(const vazodu_ps& rps)
{
    return rps.vclk || rps.dclk;
}

uint32_t top_sclk(const trinity_ps& ps)
{
    const uint32_t n = level_count(ps);
    return n ? ps.levels[n - 1].sclk : 0;
}

void set_uvd_clocks(vazodu_device* rdev, trinity_power_info* pi)
{
    const vazodu_ps& nrps = pi->requested_rps;
    const trinity_ps& nps = pi->requested_ps;
    if (has_uvd_clocks(nrps)) {
        // One byte for each divider id, from the low byte up: vclk low, vclk high, dclk low, dclk
        // high. Ids 0x10, 0x20, 0x30 and 0x40 give 0x40302010. An id above 255 would spill into
        // its neighbour.
        trinity_smc_wreg(rdev, SMC_UVD_DIVIDERS,
                         nps.uvd_vclk_low_did | nps.uvd_vclk_high_did << 8 | nps.uvd_dclk_low_did << 16 |
                             nps.uvd_dclk_high_did << 24);
        // Only a change from no UVD clocks to some clears the stop bit, sets the clocks and starts
        // the interval. When UVD was already running, just the divider ids are rewritten.
        if (!has_uvd_clocks(pi->current_rps)) {
            mask_bits(rdev, CG_MISC_REG, UVD_CLOCKS_STOPPED, 0);
            if (rdev->asic->pm.set_uvd_clocks)
                (void)rdev->asic->pm.set_uvd_clocks(rdev, nrps.vclk, nrps.dclk);
            trinity_smc_wreg(rdev, SMC_UVD_DPM_INTERVAL, trinity_program_interval(rdev, UVD_DPM_INTERVAL_US));
        }
    } else if (has_uvd_clocks(pi->current_rps)) {
        // The interval is set to 0 once, when the clocks go away; with none before and none now,
        // nothing is written.
        trinity_smc_wreg(rdev, SMC_UVD_DPM_INTERVAL, trinity_program_interval(rdev, 0));
    }
}

void set_vce_clocks(vazodu_device* rdev, trinity_power_info* pi)
{
    uint32_t evclk = 0, ecclk = 0, old_evclk = 0, old_ecclk = 0;
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    auto clocks_of = [&](const vazodu_ps& rps, uint32_t* e, uint32_t* c) {
        // A state without VCE, or a level outside the array, leaves its clocks at the 0 they
        // started with, which stands for VCE off.
        if (rps.vce_active && dpm.vce_level < VAZODU_MAX_VCE_LEVELS) {
            *e = dpm.vce_states[dpm.vce_level].evclk;
            *c = dpm.vce_states[dpm.vce_level].ecclk;
        }
    };
    clocks_of(pi->requested_rps, &evclk, &ecclk);
    clocks_of(pi->current_rps, &old_evclk, &old_ecclk);
    if (evclk == old_evclk && ecclk == old_ecclk)
        return;
    // Gating is turned on when both clocks are 0 and off as soon as one is needed, before the new
    // clocks are set.
    vce_set_clock_gating(rdev, !evclk && !ecclk);
    if (rdev->asic->pm.set_vce_clocks)
        (void)rdev->asic->pm.set_vce_clocks(rdev, evclk, ecclk);
}

int program_state(vazodu_device* rdev, trinity_power_info* pi)
{
    const trinity_ps& ps = pi->requested_ps;
    // The caller already holds the SMU lock, so the message is sent directly and not through
    // trinity_dpm_enable_bapm, which takes the lock itself. Its result is dropped: a refusal does
    // not stop the switch.
    if (pi->enable_bapm)
        (void)trinity_smu_bapm(rdev, rdev->pm.dpm.ac_power);
    // Level 0 is enabled before it is forced, and the poll below waits until it is the current
    // one. The SMU is thus parked on one known level while the records and enable bytes of the
    // others change.
    trinity_enable_level(rdev, 0, true);
    if (int r = trinity_smu_force_level(rdev, 0))
        return failed("trinity_smu_force_level", r);
    sumo_poll(rdev, [&] { return CURRENT_INDEX.get(rreg(rdev, TARGET_AND_CURRENT_PROFILE_INDEX)) == 0; });
    // Four 2-bit choices share the byte. Level 0 low 2 and high 3 with upper low 0 and high 1 give
    // 2 + 12 + 0 + 64 = 0x4E. A value above 3 would run into the next pair.
    if (pi->sys_info.nb_dpm_enable)
        smc_field(rdev, SMC_NB_PSTATE_CONFIG, NB_PSTATE_CONFIG,
                  uint32_t(ps.nb_pstate_level0_low) | ps.nb_pstate_level0_high << 2 | ps.nb_pstate_upper_low << 4 |
                      ps.nb_pstate_upper_high << 6);
    const uint32_t n = level_count(ps);
    // Without a current copy only level 0 counts as enabled before.
    const uint32_t old = pi->current_rps.ps_priv ? level_count(pi->current_ps) : 1;
    for (uint32_t i = 0; i < n; i++) {
        const trinity_pl& l = ps.levels[i];
        // Each record is written before its enable byte, so a level is not offered to the SMU with
        // old contents.
        trinity_program_level(rdev, l, i, {vid7_of(pi, l.vddc_index), uint8_t(pi->activity_thresholds[i])});
        trinity_enable_level(rdev, i, true);
    }
    // Turns off the levels that the old state had beyond the new one: going from 4 levels to 2
    // clears levels 2 and 3. When the new state has as many or more, the loop does not run.
    for (uint32_t i = n; i < old; i++)
        trinity_enable_level(rdev, i, false);
    // Levels are released only after the whole set is in place. An error here returns with the new
    // records already written, and nothing is rolled back.
    if (int r = trinity_smu_force_level(rdev, 0))
        return failed("trinity_smu_force_level", r);
    if (int r = trinity_smu_unforce_levels(rdev))
        return failed("trinity_smu_unforce_levels", r);
    if (top_sclk(ps) >= top_sclk(pi->current_ps)) {
        if (pi->enable_gfx_power_gating)
            trinity_gfx_power_gating(rdev, false);
        set_uvd_clocks(rdev, pi);
        // The result is held until power gating is back on, so a failed message does not leave
        // gating off.
        const int r = trinity_smu_uvd_dpm_config(rdev);
        if (pi->enable_gfx_power_gating)
            trinity_gfx_power_gating(rdev, true);
        if (r)
            return failed("trinity_smu_uvd_dpm_config", r);
    }
    set_vce_clocks(rdev, pi);
    return 0;
}

const trinity_pl* running_level(vazodu_device* rdev, trinity_power_info* pi)
{
    const uint32_t index = CURRENT_INDEX.get(rreg(rdev, TARGET_AND_CURRENT_PROFILE_INDEX));
    // The index field is 4 bits wide and can name levels up to 15, so it is checked against the
    // current state's count; null means that the hardware runs a level the record does not know. A
    // register value of 0x21 means current level 2 with target 1.
    return index < level_count(pi->current_ps) ? &pi->current_ps.levels[index] : nullptr;
}

}  // namespace

uint32_t trinity_state_levels(const r600_counted_power_table& t, const byte_reader& clock_indices, uint32_t class_,
                              bool sclk_ds, const trinity_pl& boot, trinity_pl (&levels)[MAX_LEVELS])
{
    if (class_ & DPM_CLASSIFICATION_BOOT) {
        levels[0] = boot;
        return 1;
    }
    uint32_t n = 0;
    for (uint32_t j = 0; j < clock_indices.size() && n < MAX_LEVELS; j++) {
        byte_reader ci;
        // n grows only for a usable entry, so the levels stay packed. With indices 0, 9 and 2 and
        // an array of four entries, levels 0 and 1 come from entries 0 and 2. Indices left over
        // after five levels are ignored.
        if (clock_of(t, clock_indices.u8(j), &ci))
            read_level(ci, sclk_ds, &levels[n++]);
    }
    return n;
}

int trinity_parse_power_states(vazodu_device* rdev, r600_counted_state_builder build)
{
    r600_counted_power_table t;
    if (r600_counted_power_table_open(rdev, &t))
        return -EINVAL;
    // Every state needs the clock modes the core's own reading found.
    const vazodu_pm& pm = rdev->pm;
    // The loop below indexes the core's list by the table's state number, so that list must be at
    // least as long as the table.
    if (!pm.power_state || uint32_t(pm.num_power_states) < t.num_states)
        return -EINVAL;
    // All states are checked before the first is built, so this refusal leaves no half-made list.
    for (uint32_t i = 0; i < t.num_states; i++)
        if (!pm.power_state[i].num_clock_modes)
            return -EINVAL;
    if (int r = r600_parse_counted_power_states(rdev, t, build))
        return r;
    // The VCE states run at the engine clock of their clock-info entry; the
    // entries hold no memory clock.
    r600_counted_vce_state_clocks(rdev, &t);
    for (vazodu_vce_state& vs : rdev->pm.dpm.vce_states)
        vs.mclk = 0;
    return 0;
}

trinity_power_info* trinity_get_pi(vazodu_device* rdev)
{
    return static_cast<trinity_power_info*>(rdev->pm.dpm.priv);
}

trinity_ps* trinity_get_ps(vazodu_ps* rps)
{
    return static_cast<trinity_ps*>(rps->ps_priv);
}

uint32_t trinity_voltage_from_index(vazodu_device* rdev, uint32_t index)
{
    // Needs the private record: trinity_get_pi is not checked for null here.
    return trinity_voltage_from_vid7(rdev, vid7_of(trinity_get_pi(rdev), index));
}

int trinity_dpm_init(vazodu_device* rdev)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    trinity_power_info* pi = static_cast<trinity_power_info*>(kzalloc(sizeof(trinity_power_info)));
    if (!pi)
        return -ENOMEM;
    // Attached before anything can fail, because build_state finds the record through the device
    // and trinity_dpm_fini frees it from there. An error return below leaves it attached with
    // enable_dpm still false, which is what makes trinity_dpm_enable refuse.
    dpm.priv = pi;
    for (uint32_t& t : pi->activity_thresholds)
        t = DEFAULT_ACTIVITY_THRESHOLD;
    // A device without a PCI record counts as another vendor's board and gets no BAPM.
    if (vazodu_bapm == -1)
        pi->enable_bapm = rdev->pdev && rdev->pdev->subsystem_vendor == BAPM_SUBSYSTEM_VENDOR;
    else
        pi->enable_bapm = vazodu_bapm != 0;
    pi->enable_nbps_policy = true;
    pi->enable_gfx_clock_gating = true;
    pi->enable_gfx_power_gating = true;
    pi->enable_auto_thermal_throttling = true;
    pi->enable_sclk_ds = true;
    pi->uvd_dpm = true;

    if (int r = parse_sys_info(rdev, pi))
        return r;
    const trinity_sys_info& si = pi->sys_info;
    pi->htc_hysteresis = si.htc_hyst_lmt;
    // Must come before the power states are parsed, since the boot state is built from this level.
    // The single 1 is nb_slow_allowed; dividers and watermarks start at 0.
    pi->boot_perf_level = {si.bootup_sclk, uint8_t(si.bootup_nb_voltage_index), 0, 0, 1, 0, 0, 0};
    pi->boot_vid7 = vid7_of(pi, pi->boot_perf_level.vddc_index);
    pi->current_ps.level_count = 1;
    pi->current_ps.levels[0] = pi->boot_perf_level;

    if (int r = r600_get_platform_caps(rdev))
        return r;
    if (int r = r600_parse_extended_power_table(rdev))
        return r;
    if (int r = trinity_parse_power_states(rdev, build_state))
        return r;
    pi->throttle_temperature = si.htc_tmp_lmt;
    pi->enable_dpm = true;
    return 0;
}

void trinity_dpm_fini(vazodu_device* rdev)
{
    r600_free_power_states(rdev);
    kfree(rdev->pm.dpm.priv);
    // With the pointer cleared, the entry points that test the private record return early. The
    // current and requested records lie inside it and went with it.
    rdev->pm.dpm.priv = nullptr;
    r600_free_extended_power_table(rdev);
}

void trinity_dpm_setup_asic(vazodu_device* rdev)
{
    trinity_power_info* pi = trinity_get_pi(rdev);
    if (!pi)
        return;
    trinity_smu_lock(rdev);
    uint32_t p = 0, u = 0;
    r600_calculate_u_and_p(8, rdev->asic->get_ref_clock(rdev), PRESCALE_16, &p, &u);
    wreg(rdev, CG_SSTP, p | u << 16);
    pi->min_sclk_did = MIN_SCLK_DID.get(trinity_smc_rreg(rdev, SMC_MIN_SCLK_DID));
    trinity_smu_unlock(rdev);
}

int trinity_dpm_enable(vazodu_device* rdev)
{
    trinity_power_info* pi = trinity_get_pi(rdev);
    // The core goes on to enable after a failed init: nothing to run on.
    if (!pi || !pi->enable_dpm || !rdev->pm.dpm.boot_ps)
        return -EINVAL;
    if (int r = trinity_dpm_enable_steps(rdev, *pi))
        return r;
    // Done only after a successful start, so that the first switch compares against the level DPM
    // was started on.
    current_becomes_boot(rdev, pi);
    return 0;
}

int trinity_dpm_late_enable(vazodu_device* rdev)
{
    trinity_power_info* pi = trinity_get_pi(rdev);
    if (!pi || !pi->enable_dpm)
        return 0;
    const uint32_t xclk = rdev->asic->get_ref_clock(rdev);
    uint32_t p = 0, u = 0;
    trinity_smu_lock(rdev);
    if (pi->enable_gfx_clock_gating) {
        // p and u are reused for each register, so every write has to follow its own calculation:
        // the first p goes to CG_GIT, the second pair to CG_GCOOR with p from bit 9 and u from bit
        // 23.
        r600_calculate_u_and_p(19, xclk, PRESCALE_16, &p, &u);
        mask_bits(rdev, CG_GIT, CG_GICST, p);
        r600_calculate_u_and_p(1, xclk, PRESCALE_14, &p, &u);
        wreg(rdev, CG_GCOOR, p << 9 | u << 23 | 0x40);
    }
    if (pi->enable_gfx_power_gating) {
        atom_clock_dividers dividers{};
        // A return of 0 means that the dividers were found. The SMC word then keeps its upper
        // half, and its lower half becomes 0x100 with the post divider: a divider of 0x10 gives
        // 0x0110.
        if (!vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, GFX_PG_SCLK, false, &dividers)) {
            trinity_smc_wreg(rdev, SMC_PG_CONTROL,
                             (trinity_smc_rreg(rdev, SMC_PG_CONTROL) & 0xFFFF0000) | 0x100 | dividers.post_div);
            r600_calculate_u_and_p(500, xclk, PRESCALE_16, &p, &u);
            wreg(rdev, CG_PG_CTRL, p | u << 16);
            mask_bits(rdev, CG_GIT, CG_GIPOT, p);
        }
    }
    // Gating is switched on last, once its timing registers above are written.
    if (pi->enable_gfx_clock_gating)
        mask_bits(rdev, SCLK_PWRMGT_CNTL, GFX_CLK_GATING_ENABLE, 1);
    if (pi->enable_gfx_power_gating)
        trinity_gfx_power_gating(rdev, true);
    trinity_smu_unlock(rdev);
    if (sumo_thermal_interrupt_in_use(rdev)) {
        // The register takes degrees with 49 added: 120 is written as 169 and 90 as 139, both
        // within the 8-bit fields.
        wreg(rdev, CG_THERMAL_INT_CTRL,
             DIG_THERM_INTL.set(DIG_THERM_INTH.set(rreg(rdev, CG_THERMAL_INT_CTRL), THERMAL_HIGH_C + THERMAL_OFFSET_C),
                                THERMAL_LOW_C + THERMAL_OFFSET_C));
        sumo_take_thermal_interrupt(rdev);
    }
    return 0;
}

void trinity_dpm_disable(vazodu_device* rdev)
{
    trinity_power_info* pi = trinity_get_pi(rdev);
    if (!pi)
        return;
    trinity_dpm_disable_steps(rdev);
    sumo_release_thermal_interrupt(rdev);
    // Resets the comparison base, so that a switch after a later enable does not measure itself
    // against the state that ran before the stop.
    current_becomes_boot(rdev, pi);
}

int trinity_dpm_pre_set_power_state(vazodu_device* rdev)
{
    trinity_power_info* pi = trinity_get_pi(rdev);
    vazodu_ps* requested = rdev->pm.dpm.requested_ps;
    if (!pi || !requested)
        return -EINVAL;
    // The adjustments work on a copy. The state in the device's list keeps its parsed values, so
    // repeated switches to it do not build on earlier adjustments.
    copy_state(&pi->requested_rps, &pi->requested_ps, requested);
    if (pi->requested_rps.class_ & DPM_CLASSIFICATION_THERMAL)
        adjust_thermal_state(rdev, pi, &pi->requested_ps);
    else
        adjust_state(rdev, pi, &pi->requested_rps, &pi->requested_ps);
    return 0;
}

int trinity_dpm_set_power_state(vazodu_device* rdev)
{
    trinity_power_info* pi = trinity_get_pi(rdev);
    // DPM that is absent or off counts as success with nothing to do; DPM that is on with no
    // requested levels gives -EINVAL. Passing this test means that program_state has at least one
    // level.
    if (!pi || !pi->enable_dpm || !level_count(pi->requested_ps))
        return pi && pi->enable_dpm ? -EINVAL : 0;
    trinity_smu_lock(rdev);
    const int r = program_state(rdev, pi);
    trinity_smu_unlock(rdev);
    return r;
}

void trinity_dpm_post_set_power_state(vazodu_device* rdev)
{
    trinity_power_info* pi = trinity_get_pi(rdev);
    if (pi)
        copy_state(&pi->current_rps, &pi->current_ps, &pi->requested_rps);
}

void trinity_dpm_display_configuration_changed(vazodu_device* rdev)
{
    trinity_program_display_cac(rdev);
}

int trinity_dpm_force_performance_level(vazodu_device* rdev, int level)
{
    trinity_power_info* pi = trinity_get_pi(rdev);
    if (!pi)
        return -EINVAL;
    const uint32_t n = level_count(pi->current_ps);
    // With one level or none there is nothing to force. This returns 0 even for the high level and
    // leaves forced_level unchanged.
    if (n <= 1)
        return 0;
    if (level == FORCED_HIGH)
        return -EINVAL;
    if (level == FORCED_LOW) {
        // Disabling all but one level leaves the lowest: with 4 levels the message carries 3.
        if (int r = trinity_smu_disable_levels(rdev, n - 1))
            return r;
    } else {
        // Back to automatic: the message with 0 disabled levels is sent once for each level, and
        // the first error ends the loop before forced_level is changed.
        for (uint32_t i = 0; i < n; i++)
            if (int r = trinity_smu_disable_levels(rdev, 0))
                return r;
    }
    rdev->pm.dpm.forced_level = uint32_t(level);
    return 0;
}

void trinity_dpm_enable_bapm(vazodu_device* rdev, bool enable)
{
    trinity_power_info* pi = trinity_get_pi(rdev);
    if (!pi || !pi->enable_bapm)
        return;
    trinity_smu_lock(rdev);
    (void)trinity_smu_bapm(rdev, enable);
    trinity_smu_unlock(rdev);
}

uint32_t trinity_dpm_get_sclk(vazodu_device* rdev, bool low)
{
    trinity_power_info* pi = trinity_get_pi(rdev);
    if (!pi)
        return 0;
    // Answers from the requested state, which pre-set has already adjusted, and so may differ from
    // what runs until the switch is done.
    const trinity_ps& ps = pi->requested_ps;
    const uint32_t n = level_count(ps);
    if (!n)
        return 0;
    return low ? ps.levels[0].sclk : ps.levels[n - 1].sclk;
}

uint32_t trinity_dpm_get_mclk(vazodu_device* rdev, bool /*low*/)
{
    trinity_power_info* pi = trinity_get_pi(rdev);
    // One memory clock serves both the low and the high query: the boot UMA clock from the IGP
    // table.
    return pi ? pi->sys_info.bootup_uma_clk : 0;
}

uint32_t trinity_dpm_get_current_sclk(vazodu_device* rdev)
{
    trinity_power_info* pi = trinity_get_pi(rdev);
    // The hardware gives only an index; the clock comes from the current copy, so the answer is
    // right only while that copy matches the programmed records. An unknown index gives 0.
    const trinity_pl* l = pi ? running_level(rdev, pi) : nullptr;
    return l ? l->sclk : 0;
}

uint32_t trinity_dpm_get_current_mclk(vazodu_device* rdev)
{
    return trinity_dpm_get_mclk(rdev, false);
}

void trinity_dpm_print_power_state(vazodu_device* rdev, vazodu_ps* rps)
{
    r600_dpm_print_class_info(rps->class_, rps->class2);
    r600_dpm_print_cap_info(rps->caps);
    print_log("\tuvd    vclk: %d dclk: %d\n", rps->vclk, rps->dclk);
    if (const trinity_ps* ps = static_cast<const trinity_ps*>(rps->ps_priv)) {
        for (uint32_t i = 0; i < level_count(*ps); i++)
            print_log("\t\tpower level %u    sclk: %u vddc: %u\n", i, ps->levels[i].sclk,
                      trinity_voltage_from_index(rdev, ps->levels[i].vddc_index));
    }
    r600_dpm_print_ps_status(rdev, rps);
}

void trinity_dpm_print_performance_level(vazodu_device* rdev, void* out)
{
    trinity_power_info* pi = trinity_get_pi(rdev);
    const uint32_t index = CURRENT_INDEX.get(rreg(rdev, TARGET_AND_CURRENT_PROFILE_INDEX));
    const trinity_pl* l = pi ? running_level(rdev, pi) : nullptr;
    if (!l) {
        print_to_debug_file(out, "invalid dpm profile %d\n", index);
        return;
    }
    print_to_debug_file(out, "uvd    vclk: %d dclk: %d\n", pi->current_rps.vclk, pi->current_rps.dclk);
    print_to_debug_file(out, "power level %d    sclk: %u vddc: %u\n", index, l->sclk,
                        trinity_voltage_from_index(rdev, l->vddc_index));
}
