// KV power management's record from the BIOS: the integrated system
// information at content revision 8 (boot clocks, thermal limits, the
// north bridge's P-states, the engine clocks with their voltages), the
// extended power tables' clock/voltage dependencies, the power table's
// states; the voltage conversions and clock steps the firmware's level
// tables are built from; the record's lifetime.
#include <algorithm>

#include "asic/cik/kv_dpm.h"
#include "asic/r600/dpm.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/data_table.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/reg.h"
#include "host/log.h"
#include "host/pci.h"

using namespace kv_dpm;

namespace {

// The integrated system information at content revision 8, from the
// table's start.
namespace igp8 {
constexpr uint8_t CONTENT_REVISION = 8;
constexpr reg32 BOOT_SCLK{4};
constexpr reg32 BOOT_UMA_CLOCK{12};
constexpr reg8 SYSTEM_CONFIG{56};
constexpr field DFS_BYPASS{4, 1};
constexpr uint32_t HTC_LIMITS = 66;   // limit, then hysteresis
constexpr reg8 NB_DPM_CONFIG{72};
constexpr field NB_DPM_ALLOWED{3, 1};
constexpr uint32_t AVAILABLE_SCLKS = 212;
constexpr uint32_t NBP_MEMORY_CLOCKS = 324;
constexpr uint32_t NBP_N_CLOCKS = 344;
// Two bytes wide, so SIZE comes to 368 + 2 = 370 bytes, the least length read_igp_info accepts.
constexpr reg16 BOOT_NB_VOLTAGE_INDEX{368};
// The last field read ends here: a shorter table is not this revision's.
constexpr uint32_t SIZE = BOOT_NB_VOLTAGE_INDEX.offset + 2;
}  // namespace igp8

// Boards of this subsystem vendor run without north-bridge DPM.
constexpr uint16_t NO_NB_DPM_SUBSYSTEM_VENDOR = 0x1849;

// Runs before read_igp_info and the state parsing, because build_state hands
// enable_sclk_deep_sleep on to each state it builds. The DFS bypass switch is not set here; it
// comes from the BIOS table.
void set_switches(vazodu_device* rdev, kv_power_info* pi)
{
    for (uint32_t& t : pi->activity_thresholds)
        t = DEFAULT_ACTIVITY_THRESHOLD;
    pi->voltage_down_hysteresis = 0;
    pi->sram_limit = SRAM_LIMIT;
    pi->disable_nb_pstate3_on_battery = false;
    pi->enable_didt = false;
    pi->enable_auto_thermal_throttling = true;
    // A device without a pdev keeps north-bridge DPM on. When this is false, kv_switch_nb_dpm
    // returns 0 without messaging the firmware.
    pi->enable_nb_dpm = !(rdev->pdev && rdev->pdev->subsystem_vendor == NO_NB_DPM_SUBSYSTEM_VENDOR);
    pi->enable_cac = true;
    pi->enable_power_containment = true;
    // Without any ramping switch the DiDT programming never runs.
    pi->enable_sq_ramping = pi->enable_db_ramping = pi->enable_td_ramping = pi->enable_tcp_ramping = false;
    pi->enable_sclk_throttle_low_notification = false;
    pi->enable_fps = false;
    pi->enable_uvd_dpm = true;
    pi->enable_uvd_power_gating = true;
    pi->enable_vce_power_gating = pi->enable_samu_power_gating = pi->enable_acp_power_gating = false;
    pi->enable_stable_pstate = false;
    pi->enable_sclk_deep_sleep = true;
    const bool small_chip = rdev->family == CHIP_KABINI || rdev->family == CHIP_MULLINS;
    // A vazodu_bapm of -1 takes the family's default, on for KABINI and MULLINS; 0 turns it off
    // and any other value turns it on, whatever the family.
    pi->bapm_switch = vazodu_bapm == -1 ? small_chip : vazodu_bapm != 0;
}

// The integrated system information; an absent table leaves it zero. Another
// revision, or a table too short for this one, is refused with its line.
int read_igp_info(vazodu_device* rdev, kv_power_info* pi)
{
    atom_interp_context* ctx = atom_context_of(rdev);
    atom_data_view v;
    // Returning success here leaves the zeroes from kzalloc: DFS bypass stays off, the mapping
    // tables stay empty and the boot level gets a zero clock.
    if (!ctx || !atom_data_table(ctx, atom::DATA_INTEGRATED_SYSTEM_INFO, &v))
        return 0;
    // The content revision alone decides the layout; the format revision is just logged. The
    // length test covers the fixed fields up to byte 370.
    if (v.crev != igp8::CONTENT_REVISION || !v.table.has(0, igp8::SIZE)) {
        print_log("DRM Error Unsupported IGP table: %d %d\n", v.frev, v.crev);
        return -EINVAL;
    }
    const byte_reader& t = v.table;
    kv_igp_info& igp = pi->igp_info;
    igp.bootup_sclk = t.le(igp8::BOOT_SCLK);
    igp.bootup_uma_clk = t.le(igp8::BOOT_UMA_CLOCK);
    igp.bootup_nb_voltage_index = t.le(igp8::BOOT_NB_VOLTAGE_INDEX);
    sumo_read_htc_limits(t, igp8::HTC_LIMITS, &igp.htc_limit, &igp.htc_hysteresis);
    igp.nb_dpm_allowed = igp8::NB_DPM_ALLOWED.get(t.le(igp8::NB_DPM_CONFIG));
    for (uint32_t i = 0; i < NB_PSTATES; i++) {
        igp.nbp_memory_clock[i] = t.le32(igp8::NBP_MEMORY_CLOCKS + 4 * i);
        igp.nbp_n_clock[i] = t.le32(igp8::NBP_N_CLOCKS + 4 * i);
    }
    pi->enable_dfs_bypass = igp8::DFS_BYPASS.get(t.le(igp8::SYSTEM_CONFIG));
    sumo_read_igp_sclk_entries(t, igp8::AVAILABLE_SCLKS, &igp.sclk_voltage_mapping_table, &igp.vid_mapping_table);
    // Checked once for the whole run of reads, before any of the values reach the AC limits below.
    if (!t.ok())
        return -EINVAL;

    const sumo_sclk_voltage_mapping_table& sclks = igp.sclk_voltage_mapping_table;
    // Clamped to the array's capacity because n - 1 is used as an index; with n at 0 the AC limits
    // stay as they were.
    const uint32_t n = std::min(sclks.num_max_dpm_entries, SUMO_MAX_HARDWARE_POWERLEVELS);
    if (n) {
        vazodu_clock_and_voltage_limits& ac = rdev->pm.dpm.dyn_state.max_clock_voltage_on_ac;
        ac.sclk = sclks.entries[n - 1].sclk_frequency;
        // The conversion prefers the extended tables' sclk dependencies and falls back to the
        // mapping table filled just above, so both must be read before this point.
        ac.vddc = voltage_of_index(kv_vid2_to_vid7(rdev, sclks.entries[n - 1].vid_2bit));
        // memory_clock_needs_fast_nb later compares this clock with that of the last north-bridge
        // P-state.
        ac.mclk = igp.nbp_memory_clock[0];
    }
    return 0;
}

// The video and audio dependency tables name their voltages by 8-bit index.
template <typename Table>
void index_to_voltage(Table& t)
{
    // The index is overwritten in place by its voltage, so this may run just once per parsed
    // table: a second pass would take a voltage for an index.
    for (uint32_t i = 0; t.entries && i < t.count; i++)
        t.entries[i].v = voltage_of_index(t.entries[i].v);
}

// The sclk dependency table is left out on purpose: kv_vid7_to_vid2 matches its v against 7-bit
// voltage ids, so it must keep them unconverted.
void convert_video_voltages(vazodu_device* rdev)
{
    vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
    index_to_voltage(d.uvd_clock_voltage_dependency_table);
    index_to_voltage(d.vce_clock_voltage_dependency_table);
    index_to_voltage(d.samu_clock_voltage_dependency_table);
    index_to_voltage(d.acp_clock_voltage_dependency_table);
}

// Callback for trinity_parse_power_states, run for the power table's states. It reads the private
// record, so priv, the switches and boot_perf_level must be set beforehand.
int build_state(vazodu_device* rdev, const r600_counted_power_table& t, const byte_reader& clock_indices,
                vazodu_ps* rps)
{
    const kv_power_info* pi = kv_get_pi(rdev);
    return trinity_build_state<kv_ps>(t, clock_indices, pi->enable_sclk_deep_sleep, pi->boot_perf_level, rps);
}

int init_records(vazodu_device* rdev)
{
    auto* pi = static_cast<kv_power_info*>(kzalloc(sizeof(kv_power_info)));
    if (!pi)
        return -ENOMEM;
    // Published before anything else can fail: read_igp_info and build_state reach the record
    // through kv_get_pi, directly or through helpers, and kv_dpm_fini frees it from here when a
    // later step returns an error.
    rdev->pm.dpm.priv = pi;
    if (int r = r600_get_platform_caps(rdev))
        return r;
    if (int r = r600_parse_extended_power_table(rdev))
        return r;
    set_switches(rdev, pi);
    if (int r = read_igp_info(rdev, pi))
        return r;
    convert_video_voltages(rdev);
    const kv_igp_info& igp = pi->igp_info;
    // Must precede the parsing below, as build_state passes this level along.
    pi->boot_perf_level = {igp.bootup_sclk, uint8_t(igp.bootup_nb_voltage_index), 0, 0, 1, 0, 0, 0};
    if (int r = trinity_parse_power_states(rdev, build_state))
        return r;
    // Set last, once every table is parsed; while it is false, kv_dpm_set_power_state returns
    // before it touches any level.
    pi->enable_dpm = true;
    return 0;
}

// Null for an empty table as well as a missing one, so callers that get a pointer can use count -
// 1 without wrapping below zero.
const vazodu_clock_voltage_dependency_table* sclk_dependencies(vazodu_device* rdev)
{
    const vazodu_clock_voltage_dependency_table& t = rdev->pm.dpm.dyn_state.vddc_dependency_on_sclk;
    return t.count && t.entries ? &t : nullptr;
}

struct bypass_code {
    uint32_t clock;   // 10 kHz
    uint8_t code;
};
// Tried in order; a clock within 2 MHz of one takes its code.
constexpr bypass_code GRAPHICS_BYPASS[] = {{40000, 3}, {30000, 2}, {26600, 7}, {20000, 6}, {10000, 8}};
// Codes differ from the graphics list for the same clock: 200 MHz is 7 here but 6 there, so the
// two lists can't be merged.
constexpr bypass_code VIDEO_BYPASS[] = {{40000, 3}, {30000, 2}, {20000, 7}, {15000, 6}, {10000, 8}};
// The limit itself is excluded: around 40000 the clocks 39801 to 40199 match, while 39800 does
// not. Neighbouring entries lie at least 3400 apart, so no clock fits two of them.
constexpr uint32_t BYPASS_WINDOW = 200;

template <size_t N>
uint8_t bypass(vazodu_device* rdev, uint32_t clock, const bypass_code (&codes)[N])
{
    const kv_power_info* pi = kv_get_pi(rdev);
    if (!pi || !pi->enable_dfs_bypass)
        return 0;
    for (const bypass_code& c : codes) {
        // Subtracts the smaller from the larger, since an unsigned difference would wrap. A
        // graphics clock of 26750 is 3250 from 30000, then 150 from 26600, and so gets code 7.
        const uint32_t distance = clock > c.clock ? clock - c.clock : c.clock - clock;
        if (distance < BYPASS_WINDOW)
            return c.code;
    }
    return 0;
}

}  // namespace

// Null once kv_dpm_fini has run, which is why many callers test the result.
kv_power_info* kv_get_pi(vazodu_device* rdev)
{
    return static_cast<kv_power_info*>(rdev->pm.dpm.priv);
}

kv_ps* kv_get_ps(vazodu_ps* rps)
{
    return static_cast<kv_ps*>(rps->ps_priv);
}

// On failure everything built so far is released here, so the caller gets the error with no record
// left to free.
int kv_dpm_init(vazodu_device* rdev)
{
    const int r = init_records(rdev);
    if (r)
        kv_dpm_fini(rdev);
    return r;
}

// Clearing priv makes kv_get_pi return null afterwards, and a repeated call then hands kfree a
// null pointer, which it ignores.
void kv_dpm_fini(vazodu_device* rdev)
{
    r600_free_power_states(rdev);
    kfree(rdev->pm.dpm.priv);
    rdev->pm.dpm.priv = nullptr;
    r600_free_extended_power_table(rdev);
}

uint32_t kv_vid2_to_vid7(vazodu_device* rdev, uint32_t vid_2bit)
{
    // With this table present, the 2-bit id is simply an index, clamped to the last entry: with 4
    // entries, id 7 reads entry 3.
    if (const vazodu_clock_voltage_dependency_table* t = sclk_dependencies(rdev))
        return t->entries[std::min(vid_2bit, t->count - 1)].v;
    const kv_power_info* pi = kv_get_pi(rdev);
    return pi ? sumo_vid2_to_vid7(rdev, &pi->igp_info.vid_mapping_table, vid_2bit) : 0;
}

// Reverse of kv_vid2_to_vid7, using the same order of sources. The first exact match wins; an
// unmatched voltage takes the last entry's id, and 0 is returned when there is no source at all.
uint32_t kv_vid7_to_vid2(vazodu_device* rdev, uint32_t vid_7bit)
{
    if (const vazodu_clock_voltage_dependency_table* t = sclk_dependencies(rdev)) {
        for (uint32_t i = 0; i < t->count; i++)
            if (t->entries[i].v == vid_7bit)
                return i;
        return t->count - 1;
    }
    const kv_power_info* pi = kv_get_pi(rdev);
    if (!pi)
        return 0;
    const sumo_vid_mapping_table& vids = pi->igp_info.vid_mapping_table;
    const uint32_t n = std::min(vids.num_entries, SUMO_MAX_NUMBER_VOLTAGES);
    if (!n)
        return 0;
    for (uint32_t i = 0; i < n; i++)
        if (vids.entries[i].vid_7bit == vid_7bit)
            return vids.entries[i].vid_2bit;
    return vids.entries[n - 1].vid_2bit;
}

// Bounds the indices kv_sclk_step accepts, so both must pick their source in the same order: sclk
// dependencies first, then the BIOS mapping table.
uint32_t kv_sclk_step_count(vazodu_device* rdev)
{
    if (const vazodu_clock_voltage_dependency_table* t = sclk_dependencies(rdev))
        return kv_level_count(t->count);
    const kv_power_info* pi = kv_get_pi(rdev);
    return pi ? kv_level_count(std::min(pi->igp_info.sclk_voltage_mapping_table.num_max_dpm_entries,
                                        SUMO_MAX_HARDWARE_POWERLEVELS))
              : 0;
}

uint32_t kv_sclk_step(vazodu_device* rdev, uint32_t i)
{
    if (i >= kv_sclk_step_count(rdev))
        return 0;
    if (const vazodu_clock_voltage_dependency_table* t = sclk_dependencies(rdev))
        return t->entries[i].clk;
    // The record can't be null here: without a dependency table, a null record gives a step count
    // of 0 and the check above has already returned.
    return kv_get_pi(rdev)->igp_info.sclk_voltage_mapping_table.entries[i].sclk_frequency;
}

uint8_t kv_graphics_bypass_code(vazodu_device* rdev, uint32_t sclk)
{
    return bypass(rdev, sclk, GRAPHICS_BYPASS);
}

// A clock of 26600 returns 0 here, being 3400 away from the nearest entry, though
// kv_graphics_bypass_code gives it 7.
uint8_t kv_video_bypass_code(vazodu_device* rdev, uint32_t clock)
{
    return bypass(rdev, clock, VIDEO_BYPASS);
}
