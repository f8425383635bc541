// SUMO power management's records from the BIOS: the integrated system
// information (content revision 6) and the power table's counted state,
// clock and non-clock arrays, every read through the tables' bounded views;
// the record's lifetime, the dispatch slots that only read or print it.
#include "asic/evergreen/sumo_dpm.h"


#include "asic/r600/dpm.h"
#include "device/asic.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/data_table.h"
#include "display/atom/powerplay_layout.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/reg.h"
#include "host/log.h"

namespace {

// The integrated system information at content revision 6.
namespace igp6 {
constexpr uint8_t CONTENT_REVISION = 6;
constexpr reg32 BOOT_SCLK{4};
constexpr reg32 BOOT_UMA_CLOCK{12};
constexpr uint32_t DISPLAY_CLOCKS = 20, DISPLAY_CLOCK_STRIDE = 8;
constexpr reg8 HTC_LIMIT{66};
constexpr reg8 HTC_HYSTERESIS{67};
constexpr reg32 MIN_SCLK{68};
constexpr reg16 BOOT_NB_VOLTAGE_INDEX{84};
constexpr uint32_t M3_ARB_DEFAULT = 92, M3_ARB_UVD = 132, M3_ARB_FS3D = 172;
constexpr uint32_t AVAILABLE_SCLKS = 212, SCLK_ENTRY_SIZE = 8;
constexpr reg32 BOOST_MARGIN{288};
constexpr reg32 THROTTLE_MARGIN{292};
constexpr reg16 SCLK_TDP_LIMIT_PG{296};
constexpr reg16 SCLK_TDP_LIMIT_BOOST{298};
constexpr reg32 BOOST_SCLK{300};
constexpr reg8 BOOST_VID{304};
constexpr reg8 ENABLE_BOOST{305};
constexpr reg16 NB_TDP_LIMIT{306};
}  // namespace igp6

constexpr uint32_t DEFAULT_DISPLAY_CLOCK = 80000;
constexpr uint8_t DEFAULT_HTC_LIMIT = 203, DEFAULT_HTC_HYSTERESIS = 5;
constexpr uint32_t INITIAL_SAMPLE_INTERVAL = 1000, INITIAL_TOP_SAMPLE_INTERVAL = 400000;
constexpr reg32 HW_REV{0x5564};
constexpr field HW_REV_FIELD{28, 4};
constexpr uint32_t PALM_GATING_IN_UVD_BELOW_REV = 3;

// The level clock info of these chips: a 24-bit engine clock, the 2-bit
// voltage index, the level's TDP limit.
constexpr reg8 CI_VDDC_INDEX{3};
constexpr reg16 CI_TDP_LIMIT{4};
constexpr uint32_t DEEP_SLEEP_DIVIDER_ID = 5, SLEEP_DIVIDER_ID = 4;

// The integrated system information, or -EINVAL: another revision (with its
// message) or a table shorter than the revision's layout.
int read_sys_info(vazodu_device* rdev, sumo_sys_info* out)
{
    atom_interp_context* ctx = atom_context_of(rdev);
    atom_data_view v;
    *out = {};
    if (!ctx || !atom_data_table(ctx, atom::DATA_INTEGRATED_SYSTEM_INFO, &v))
        return 0;
    if (v.crev != igp6::CONTENT_REVISION) {
        print_log("DRM Error Unsupported IGP table: %d %d\n", v.frev, v.crev);
        return -EINVAL;
    }
    const byte_reader& t = v.table;
    sumo_sys_info s{};
    s.bootup_sclk = t.le(igp6::BOOT_SCLK);
    s.bootup_uma_clk = t.le(igp6::BOOT_UMA_CLOCK);
    for (uint32_t i = 0; i < SUMO_MAX_DISPLAY_CLOCKS; i++) {
        const uint32_t clock = t.le32(igp6::DISPLAY_CLOCKS + uint64_t(i) * igp6::DISPLAY_CLOCK_STRIDE);
        if (!clock)
            break;
        s.display_clocks[s.num_display_clocks++] = clock;
    }
    if (!s.num_display_clocks) {
        s.display_clocks[0] = DEFAULT_DISPLAY_CLOCK;
        s.num_display_clocks = 1;
    }
    s.htc_tmp_lmt = t.le(igp6::HTC_LIMIT);
    s.htc_hyst_lmt = t.le(igp6::HTC_HYSTERESIS);
    if (!s.htc_tmp_lmt)
        s.htc_tmp_lmt = DEFAULT_HTC_LIMIT;
    if (!s.htc_hyst_lmt)
        s.htc_hyst_lmt = DEFAULT_HTC_HYSTERESIS;
    s.min_sclk = t.le(igp6::MIN_SCLK);
    s.bootup_nb_voltage_index = t.le(igp6::BOOT_NB_VOLTAGE_INDEX);
    for (uint32_t i = 0; i < SUMO_M3ARB_PARAMS; i++) {
        s.csr_m3_arb_cntl_default[i] = t.le32(igp6::M3_ARB_DEFAULT + 4 * i);
        s.csr_m3_arb_cntl_uvd[i] = t.le32(igp6::M3_ARB_UVD + 4 * i);
        s.csr_m3_arb_cntl_fs3d[i] = t.le32(igp6::M3_ARB_FS3D + 4 * i);
    }
    s.sclk_dpm_boost_margin = t.le(igp6::BOOST_MARGIN);
    s.sclk_dpm_throttle_margin = t.le(igp6::THROTTLE_MARGIN);
    s.sclk_dpm_tdp_limit_pg = t.le(igp6::SCLK_TDP_LIMIT_PG);
    s.sclk_dpm_tdp_limit_boost = t.le(igp6::SCLK_TDP_LIMIT_BOOST);
    s.boost_sclk = t.le(igp6::BOOST_SCLK);
    s.boost_vid_2bit = t.le(igp6::BOOST_VID);
    s.enable_boost = t.le(igp6::ENABLE_BOOST) != 0;
    s.gnb_tdp_limit = t.le(igp6::NB_TDP_LIMIT);
    sumo_read_igp_sclk_entries(t, igp6::AVAILABLE_SCLKS, &s.sclk_voltage_mapping_table, &s.vid_mapping_table);
    // A table shorter than its revision's layout is not this table.
    if (!t.ok())
        return -EINVAL;
    if (s.htc_tmp_lmt <= s.htc_hyst_lmt)
        print_log("DRM Error The htcTmpLmt should be larger than htcHystLmt.\n");
    *out = s;
    return 0;
}

// The state whose entry starts at `at` of the state array, its levels from
// the clock-info entries it names; `next` is where the following entry
// starts. -EINVAL when the entry or an entry it names lies outside.
int parse_state(vazodu_device* rdev, const r600_counted_power_table& t, uint64_t at, uint64_t* next, vazodu_ps* rps,
                sumo_ps* ps)
{
    using namespace powerplay;
    sumo_power_info* pi = sumo_get_pi(rdev);
    const uint8_t levels = t.states.u8(at);
    const uint8_t non_clock_index = t.states.u8(at + 1);
    if (!t.states.ok() || !t.states.has(at + 2, levels))
        return -EINVAL;
    *next = at + 2 + levels;

    byte_reader nc;
    if (!t.non_clock(non_clock_index, &nc))
        return -EINVAL;
    rps->class_ = nc.le(NC_CLASSIFICATION);
    rps->caps = nc.le(NC_CAPABILITIES);
    rps->class2 = nc.le(NC_CLASSIFICATION2);
    if (t.non_clock_size > NC_SIZE_WITH_UVD) {
        rps->vclk = nc.le(NC_VCLK);
        rps->dclk = nc.le(NC_DCLK);
    }
    if (!nc.ok())
        return -EINVAL;

    *ps = {};
    for (uint32_t j = 0; j < levels && j < SUMO_MAX_HARDWARE_POWERLEVELS; j++) {
        byte_reader ci;
        if (!t.clock(t.states.u8(at + 2 + j), &ci))
            return -EINVAL;
        sumo_pl& pl = ps->levels[j];
        pl.sclk = r600_power_table_clock24(ci, CI_ENGINE_CLOCK);
        pl.vddc_index = ci.le(CI_VDDC_INDEX);
        pl.sclk_dpm_tdp_limit = ci.le(CI_TDP_LIMIT);
        if (!ci.ok())
            return -EINVAL;
        if (pi->enable_sclk_ds) {
            pl.ds_divider_index = DEEP_SLEEP_DIVIDER_ID;
            pl.ss_divider_index = SLEEP_DIVIDER_ID;
        }
        ps->num_levels = j + 1;
    }
    if (rps->class_ & DPM_CLASSIFICATION_BOOT) {
        *ps = {};
        ps->levels[0] = pi->boot_pl;
        ps->num_levels = 1;
    }
    return 0;
}

// The states of the power table. A state that names entries outside its
// arrays, or that the PM core's own reading found without clock modes,
// fails the table; a state without levels is left out, as no level of it
// could run; a table without a boot state fails.
int parse_power_states(vazodu_device* rdev)
{
    r600_counted_power_table t;
    if (int r = r600_counted_power_table_open(rdev, &t))
        return r;
    if (int r = r600_begin_power_states(rdev, t.num_states))
        return r;
    uint64_t at = 1;   // past the count byte
    for (uint32_t i = 0; i < t.num_states; i++) {
        if (int(i) >= rdev->pm.num_power_states || !rdev->pm.power_state ||
            !rdev->pm.power_state[i].num_clock_modes)
            return -EINVAL;
        vazodu_ps rps{};
        sumo_ps ps{};
        if (int r = parse_state(rdev, t, at, &at, &rps, &ps))
            return r;
        if (!ps.num_levels)
            continue;
        auto* priv = static_cast<sumo_ps*>(kzalloc(sizeof(sumo_ps)));
        if (!priv)
            return -ENOMEM;
        *priv = ps;
        rps.ps_priv = priv;
        r600_keep_power_state(rdev, rps);
    }
    return rdev->pm.dpm.boot_ps ? 0 : -EINVAL;
}

int init_records(vazodu_device* rdev)
{
    auto* pi = static_cast<sumo_power_info*>(kzalloc(sizeof(sumo_power_info)));
    if (!pi)
        return -ENOMEM;
    rdev->pm.dpm.priv = pi;
    const bool palm = rdev->family == CHIP_PALM;
    pi->disable_gfx_power_gating_in_uvd = palm && HW_REV_FIELD.get(rreg(rdev, HW_REV)) < PALM_GATING_IN_UVD_BELOW_REV;
    pi->driver_nbps_policy_disable = false;
    pi->enable_alt_vddnb = true;
    pi->enable_dynamic_m3_arbiter = false;
    pi->enable_gfx_clock_gating = true;
    pi->enable_gfx_power_gating = !palm;
    pi->enable_mg_clock_gating = true;
    pi->enable_sclk_ds = true;
    pi->enable_auto_thermal_throttling = true;
    pi->enable_dynamic_patch_ps = true;

    if (int r = read_sys_info(rdev, &pi->sys_info))
        return r;
    pi->enable_boost = pi->sys_info.enable_boost;
    pi->boot_pl = {pi->sys_info.bootup_sclk, pi->sys_info.bootup_nb_voltage_index, 0, 0, 1, 0};
    pi->acpi_pl = pi->boot_pl;
    pi->current_ps = {};
    pi->current_ps.levels[0] = pi->boot_pl;
    pi->current_ps.num_levels = 1;
    pi->current_rps.ps_priv = &pi->current_ps;

    if (int r = r600_get_platform_caps(rdev))
        return r;
    if (int r = parse_power_states(rdev))
        return r;

    pi->asi = INITIAL_SAMPLE_INTERVAL;
    pi->pasi = INITIAL_TOP_SAMPLE_INTERVAL;
    pi->enable_dpm = true;
    pi->thermal_auto_throttling = pi->sys_info.htc_tmp_lmt;
    return 0;
}

}  // namespace

void sumo_read_igp_sclk_entries(const byte_reader& t, uint64_t at, sumo_sclk_voltage_mapping_table* sclks,
                                sumo_vid_mapping_table* vids)
{
    sumo_bios_sclk_entry entries[SUMO_MAX_HARDWARE_POWERLEVELS];
    for (uint32_t i = 0; i < SUMO_MAX_HARDWARE_POWERLEVELS; i++) {
        const uint64_t e = at + uint64_t(i) * igp6::SCLK_ENTRY_SIZE;
        entries[i] = {t.le32(e), t.le16(e + 4), t.le16(e + 6)};
    }
    sumo_construct_sclk_voltage_mapping_table(nullptr, sclks, entries);
    sumo_construct_vid_mapping_table(nullptr, vids, entries);
}

void sumo_read_htc_limits(const byte_reader& t, uint64_t at, uint8_t* limit, uint8_t* hysteresis)
{
    *limit = t.u8(at);
    *hysteresis = t.u8(at + 1);
    if (!*limit)
        *limit = DEFAULT_HTC_LIMIT;
    if (!*hysteresis)
        *hysteresis = DEFAULT_HTC_HYSTERESIS;
    if (*limit <= *hysteresis)
        print_log("DRM Error The htcTmpLmt should be larger than htcHystLmt.\n");
}

// The core goes on to set up and enable whatever init returns: a failed
// init frees what it built, so that enable finds no record and refuses.
int sumo_dpm_init(vazodu_device* rdev)
{
    const int r = init_records(rdev);
    if (r)
        sumo_dpm_fini(rdev);
    return r;
}

void sumo_dpm_fini(vazodu_device* rdev)
{
    r600_free_power_states(rdev);
    kfree(rdev->pm.dpm.priv);
    rdev->pm.dpm.priv = nullptr;
}

void sumo_dpm_display_configuration_changed(vazodu_device* /*rdev*/) {}

// Before the first request the state in force stands for it.
uint32_t sumo_dpm_get_sclk(vazodu_device* rdev, bool low)
{
    const sumo_power_info* pi = sumo_get_pi(rdev);
    const sumo_ps* ps = sumo_level_count(&pi->requested_ps) ? &pi->requested_ps : &pi->current_ps;
    const uint32_t n = sumo_level_count(ps);
    if (!n)
        return 0;
    return ps->levels[low ? 0 : n - 1].sclk;
}

uint32_t sumo_dpm_get_mclk(vazodu_device* rdev, bool /*low*/)
{
    return sumo_get_pi(rdev)->sys_info.bootup_uma_clk;
}

uint32_t sumo_dpm_get_current_mclk(vazodu_device* rdev)
{
    return sumo_get_pi(rdev)->sys_info.bootup_uma_clk;
}

namespace {

uint32_t level_millivolts(vazodu_device* rdev, uint32_t vddc_index)
{
    constexpr uint32_t LAST_VID = 125;
    const uint32_t vid7 = sumo_vid2_to_vid7(rdev, &sumo_get_pi(rdev)->sys_info.vid_mapping_table, vddc_index);
    return vid7 < LAST_VID ? (15500 - vid7 * 125 + 5) / 10 : 0;
}

}  // namespace

void sumo_dpm_print_power_state(vazodu_device* rdev, vazodu_ps* rps)
{
    r600_dpm_print_class_info(rps->class_, rps->class2);
    r600_dpm_print_cap_info(rps->caps);
    print_log("\tuvd    vclk: %d dclk: %d\n", rps->vclk, rps->dclk);
    const auto* ps = static_cast<const sumo_ps*>(rps->ps_priv);
    for (uint32_t i = 0; i < sumo_level_count(ps); i++)
        print_log("\t\tpower level %d    sclk: %u vddc: %u\n", i, ps->levels[i].sclk,
                  level_millivolts(rdev, ps->levels[i].vddc_index));
    r600_dpm_print_ps_status(rdev, rps);
}

void sumo_dpm_print_performance_level(vazodu_device* rdev, void* out)
{
    const sumo_power_info* pi = sumo_get_pi(rdev);
    const uint32_t index = sumo_current_level_index(rdev);
    const sumo_pl* pl = index == SUMO_BOOST_LEVEL                       ? &pi->boost_pl
                        : index < sumo_level_count(&pi->current_ps) ? &pi->current_ps.levels[index]
                                                                     : nullptr;
    if (!pl) {
        print_to_debug_file(out, "invalid dpm profile %d\n", index);
        return;
    }
    print_to_debug_file(out, "uvd    vclk: %d dclk: %d\n", pi->current_rps.vclk, pi->current_rps.dclk);
    print_to_debug_file(out, "power level %d    sclk: %u vddc: %u\n", index, pl->sclk,
                        level_millivolts(rdev, pl->vddc_index));
}
