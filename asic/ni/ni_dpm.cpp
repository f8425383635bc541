// CAYMAN DPM records: the BIOS power states of up to 16 levels parsed into
// their private records, the power info with its defaults, the getters, and
// the SMC tables' arithmetic over the BIOS dividers and the saved clock
// registers (the engine PLL's words, the divider table, the arbiter sets).
#include "asic/ni/ni_dpm.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "asic/ni/btc_dpm.h"
#include "asic/ni/ni_cac.h"
#include "asic/rv770/dpm_regs.h"
#include "asic/rv770/smc.h"
#include "device/vazodu.h"
#include "host/pci.h"
#include "display/atom/clock_control.h"
#include "display/atom/powerplay_layout.h"
#include "display/atom/voltage.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"

using namespace rv770_dpm;

namespace {

// Bit of class2, not of class_: note_level tests it to find the state whose level becomes ulv_pl.
constexpr uint32_t CLASS2_ULV = 0x2;
constexpr uint32_t UVD_DEFAULT_VCLK = 53300;
constexpr uint32_t UVD_DEFAULT_DCLK = 40000;
constexpr uint32_t DEFAULT_RESPONSE_TIME_US = 1000;
constexpr uint8_t VOLTAGE_OBJ_GPIO_LUT = 0;
// Upper bound handed to rv770_copy_bytes_to_smc with each SMC upload made here, through
// pi.sram_end.
constexpr uint16_t CAYMAN_SRAM_END = 0xC000;
// Byte offsets in a clock-info entry. Each clock is a 24-bit value, so the memory clock starts
// right after the engine clock's three bytes.
constexpr uint32_t CI_SCLK = 0;
constexpr uint32_t CI_MCLK = 3;
// The CAYMAN part whose memory switches strobe, EDC and RTT modes later.
constexpr uint16_t DEVICE_ID_HIGH_THRESHOLDS = 0x6707;
constexpr uint32_t THRESHOLD_HIGH = 55000, THRESHOLD_DEFAULT = 40000;
// The VDDC each display clock needs.
constexpr vazodu_clock_voltage_dependency_entry DISPCLK_VDDC[] = {{0, 0}, {36000, 720}, {54000, 810}, {72000, 900}};

// The SMC's engine-PLL feedback scale: the CAYMAN firmware decodes its
// words with 16834 rather than the RV740 family's 16384.
constexpr uint32_t NI_SPLL_FB_SCALE = 16834;
constexpr reg32 CG_SPLL_FUNC_CNTL_4{0x850};

constexpr reg32 MC_ARB_BURST_TIME{0x2808};
// The four arbiter sets share one burst-time register, five bits each, so changing one set means a
// read-modify-write that keeps the other three.
constexpr field BURST_TIME[4] = {field{0, 5}, field{5, 5}, field{10, 5}, field{15, 5}};
constexpr reg32 MC_CG_CONFIG{0x25BC};
constexpr uint32_t MC_CG_CONFIG_SWITCH = 0xF;
constexpr reg32 MC_ARB_CG{0x27E8};
constexpr field CG_ARB_REQ{0, 8};
// Indexed by set number from 0. The addresses are not evenly spaced: set 0 lies apart from the
// other three, so they can't be computed from the index.
constexpr reg32 TIMING[4] = {reg32{0x2774}, reg32{0x27F0}, reg32{0x27F4}, reg32{0x27F8}};
constexpr reg32 TIMING2[4] = {reg32{0x2778}, reg32{0x27FC}, reg32{0x2800}, reg32{0x2804}};

ni_power_info* pi_of(vazodu_device* rdev) { return static_cast<ni_power_info*>(rdev->pm.dpm.priv); }

// One level from its clock-info entry; false when the entry is short.
bool read_level(const byte_reader& ci, rv7xx_pl* pl)
{
    // The fields are read without a check after each one; the single ok() at the end decides
    // whether the entry was long enough, so the caller must drop the level on false.
    pl->sclk = r600_power_table_clock24(ci, CI_SCLK);
    pl->mclk = r600_power_table_clock24(ci, CI_MCLK);
    pl->vddc = ci.le(powerplay::CI_VDDC);
    pl->vddci = ci.le(powerplay::CI_VDDCI);
    pl->flags = ci.le(powerplay::CI_FLAGS);
    return ci.ok();
}

// What the whole table learns from a kept state's level.
void note_level(vazodu_device* rdev, const vazodu_ps& rps, rv7xx_pl* pl)
{
    // Runs only once every level of the state has been accepted, so a dropped state leaves no
    // limits behind and no pointer into a freed record. With several levels, the ACPI values,
    // ulv_pl and the AC limits end up as those of the last one.
    ni_power_info* ni = pi_of(rdev);
    rv7xx_power_info& pi = ni->eg.rv7xx;
    if (rps.class_ & DPM_CLASSIFICATION_ACPI) {
        pi.acpi_vddc = pl->vddc;
        ni->eg.acpi_vddci = pl->vddci;
        pi.acpi_pcie_gen2 = pl->flags & ATOM_PPLIB_R600_FLAGS_PCIEGEN2;
    }
    if (rps.class2 & CLASS2_ULV) {
        ni->eg.ulv_supported = true;
        // Points into the state's own record rather than copying it, so it is valid only as long
        // as the parsed power states are.
        ni->eg.ulv_pl = pl;
    }
    // The lowest VDDC any level names (not the 0 the record starts at).
    if (!pi.min_vddc_seen || pl->vddc < pi.min_vddc_in_table) {
        pi.min_vddc_in_table = pl->vddc;
        pi.min_vddc_seen = true;
    }
    if (pl->vddc > pi.max_vddc_in_table)
        pi.max_vddc_in_table = pl->vddc;
    ni_take_ac_limits(rdev, rps, *pl);
}

// State i's levels, or nullptr (the state dropped) when an entry lies
// outside the table or a level has no engine clock: the activity
// thresholds and pulse-skip limits divide by it.
void* build_state(vazodu_device* rdev, const r600_power_table& t, int i, vazodu_ps* rps)
{
    // The count comes from the table, so it is checked against the fixed array in ni_ps before
    // anything is written.
    const int levels = r600_power_table_levels(t);
    if (levels <= 0 || levels > int(NI_MAX_LEVELS))
        return nullptr;
    ni_ps* ps = static_cast<ni_ps*>(kzalloc(sizeof(ni_ps)));
    if (!ps)
        return nullptr;
    const uint16_t max_vddc = pi_of(rdev)->eg.rv7xx.max_vddc;
    // Boot voltages are fetched once per state and only for the boot state; they stay 0 and unused
    // otherwise.
    uint16_t boot_vddc = 0, boot_vddci = 0, boot_mvdd = 0;
    if (rps->class_ & DPM_CLASSIFICATION_BOOT)
        vazodu_atom_get_default_voltages(rdev, &boot_vddc, &boot_vddci, &boot_mvdd);
    for (int j = 0; j < levels; j++) {
        rv7xx_pl* pl = &ps->performance_levels[j];
        byte_reader ci;
        if (r600_power_table_clock_info(t, i, j, &ci) || !read_level(ci, pl)) {
            kfree(ps);
            return nullptr;
        }
        // The table may hold a placeholder id instead of a voltage. It is replaced before
        // note_level runs, so the lowest and highest VDDC are taken from real voltages; with no
        // known max_vddc the id stays.
        if (pl->vddc == ATOM_VIRTUAL_VOLTAGE_ID0 && max_vddc)
            pl->vddc = max_vddc;
        // The boot state describes what the board came up with, so its table values give way to
        // the default clocks and voltages. This comes before the zero check below, which therefore
        // tests the default engine clock.
        if (rps->class_ & DPM_CLASSIFICATION_BOOT) {
            pl->sclk = rdev->clock.default_sclk;
            pl->mclk = rdev->clock.default_mclk;
            pl->vddc = boot_vddc;
            pl->vddci = boot_vddci;
        }
        if (!pl->sclk) {
            kfree(ps);
            return nullptr;
        }
        ps->performance_level_count = uint16_t(j + 1);
    }
    // One missing clock replaces both, so the pair stays matched: a state with vclk 60000 and dclk
    // 0 gets 53300 and 40000.
    if (r600_is_uvd_state(rps->class_, rps->class2) && (!rps->vclk || !rps->dclk)) {
        rps->vclk = UVD_DEFAULT_VCLK;
        rps->dclk = UVD_DEFAULT_DCLK;
    }
    // A separate pass after the loop above, since that loop can still free the record halfway
    // through.
    for (int j = 0; j < levels; j++)
        note_level(rdev, *rps, &ps->performance_levels[j]);
    return ps;
}

// Deep copy: the levels go into the driver's own ni_ps and the copy's ps_priv is turned to it, so
// later adjustments never reach the parsed state. A state without a private record yields an empty
// one with zero levels, and ps_priv is still set.
void update_ps(vazodu_ps* rps_copy, ni_ps* ps_copy, vazodu_ps* rps)
{
    *rps_copy = *rps;
    if (const ni_ps* ps = rps->ps_priv ? ni_get_ps(rps) : nullptr)
        *ps_copy = *ps;
    else
        *ps_copy = {};
    rps_copy->ps_priv = ps_copy;
}

// Reads the state as it was parsed, not the adjusted copy in ni->requested_ps. Returns nullptr
// without a requested state or levels, which the getters report as 0.
const rv7xx_pl* requested_level(vazodu_device* rdev, bool low)
{
    vazodu_ps* rps = rdev->pm.dpm.requested_ps;
    if (!rps || !rps->ps_priv)
        return nullptr;
    const ni_ps* ps = ni_get_ps(rps);
    if (!ps->performance_level_count)
        return nullptr;
    return &ps->performance_levels[low ? 0 : ps->performance_level_count - 1];
}

const rv7xx_pl* current_level(vazodu_device* rdev)
{
    // The adjusted copy is what the SMC was given and runs.
    const ni_power_info* ni = pi_of(rdev);
    if (!ni)
        return nullptr;
    const ni_ps* ps = &ni->current_ps;
    // The index comes from hardware and may not match the copy, for instance before any state was
    // recorded, when the count is 0. Out of range gives nullptr instead of a read past the levels.
    const uint32_t index = CURRENT_PROFILE_INDEX.get(rreg(rdev, TARGET_AND_CURRENT_PROFILE_INDEX));
    return index < ps->performance_level_count ? &ps->performance_levels[index] : nullptr;
}

}  // namespace

ni_power_info* ni_get_pi(vazodu_device* rdev) { return pi_of(rdev); }

// Takes effect only for states of the performance UI class. Each call overwrites the last, so
// after parsing the limits are those of the last level seen, normally the highest.
void ni_take_ac_limits(vazodu_device* rdev, const vazodu_ps& rps, const rv7xx_pl& pl)
{
    if ((rps.class_ & DPM_CLASSIFICATION_UI_MASK) != DPM_CLASSIFICATION_UI_PERFORMANCE)
        return;
    vazodu_clock_and_voltage_limits& ac = rdev->pm.dpm.dyn_state.max_clock_voltage_on_ac;
    ac.sclk = pl.sclk;
    ac.mclk = pl.mclk;
    ac.vddc = pl.vddc;
    ac.vddci = pl.vddci;
}

ni_ps* ni_get_ps(vazodu_ps* rps) { return static_cast<ni_ps*>(rps->ps_priv); }

// Call once the SMC runs the state: current_level and the current-clock getters read this copy.
void ni_update_current_ps(vazodu_device* rdev, vazodu_ps* rps)
{
    ni_power_info* ni = ni_get_pi(rdev);
    update_ps(&ni->eg.current_rps, &ni->current_ps, rps);
}

void ni_update_requested_ps(vazodu_device* rdev, vazodu_ps* rps)
{
    ni_power_info* ni = ni_get_pi(rdev);
    update_ps(&ni->eg.requested_rps, &ni->requested_ps, rps);
}

// The level count belongs to the whole table, so a bad one fails here before any state is built.
// On any error the states already built are freed, and the caller gets either a full set or none.
int ni_parse_power_states(vazodu_device* rdev, const r600_power_table& t)
{
    const int levels = r600_power_table_levels(t);
    int r = -EINVAL;
    if (levels > 0 && levels <= int(NI_MAX_LEVELS))
        r = r600_parse_power_states_of(rdev, t, build_state);
    if (r)
        r600_free_power_states(rdev);
    return r;
}

int ni_dpm_init(vazodu_device* rdev)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    ni_power_info* ni = static_cast<ni_power_info*>(kzalloc(sizeof(ni_power_info)));
    if (!ni)
        return -ENOMEM;
    // Attached before any parsing, because build_state and note_level reach the record through
    // rdev.
    dpm.priv = ni;
    evergreen_power_info& eg = ni->eg;
    rv7xx_power_info& pi = eg.rv7xx;
    (void)rv770_get_max_vddc(rdev);
    if (int r = r600_get_platform_caps(rdev))
        return r;
    r600_power_table t;
    if (r600_power_table_open(rdev, &t))
        return -EINVAL;
    if (int r = ni_parse_power_states(rdev, t))
        return r;
    if (int r = r600_parse_extended_power_table(rdev))
        return r;
    // Copied to the heap although the source is constant, because ni_dpm_fini frees this table's
    // entries with kfree.
    auto* dispclk = static_cast<vazodu_clock_voltage_dependency_entry*>(kzalloc(sizeof DISPCLK_VDDC));
    if (!dispclk)
        return -ENOMEM;
    std::copy(std::begin(DISPCLK_VDDC), std::end(DISPCLK_VDDC), dispclk);
    dpm.dyn_state.vddc_dependency_on_dispclk = {uint32_t(std::size(DISPCLK_VDDC)), dispclk};
    // The same placeholder substitution as in build_state, for the voltages of the two clock
    // dependency tables. Nothing is changed while max_vddc is 0, as that would write 0 volts.
    for (vazodu_clock_voltage_dependency_table* table :
         {&dpm.dyn_state.vddc_dependency_on_sclk, &dpm.dyn_state.vddc_dependency_on_mclk}) {
        for (uint32_t i = 0; table->entries && i < table->count && pi.max_vddc; i++)
            if (table->entries[i].v == ATOM_VIRTUAL_VOLTAGE_ID0)
                table->entries[i].v = pi.max_vddc;
    }
    // Only a response time still at 0 after the tables were read gets the default.
    if (!dpm.voltage_response_time)
        dpm.voltage_response_time = DEFAULT_RESPONSE_TIME_US;
    if (!dpm.backbias_response_time)
        dpm.backbias_response_time = DEFAULT_RESPONSE_TIME_US;
    pi.rlp = 10;
    pi.rmp = 25;
    pi.lhp = 25;
    pi.lmp = 10;
    const uint32_t targets[2][4] = {{10, 25, 25, 10}, {20, 50, 50, 20}};
    memcpy(eg.activity_targets, targets, sizeof(targets));
    eg.uvd_enabled_handshake = true;
    // One threshold serves strobe, both EDC settings and RTT. Without a PCI device the default
    // applies.
    const uint32_t threshold = rdev->pdev && rdev->pdev->device == DEVICE_ID_HIGH_THRESHOLDS ? THRESHOLD_HIGH : THRESHOLD_DEFAULT;
    pi.mclk_strobe_mode_threshold = threshold;
    pi.mclk_edc_enable_threshold = threshold;
    eg.mclk_edc_wr_enable_threshold = threshold;
    ni->mclk_rtt_mode_threshold = threshold;
    pi.voltage_control = vazodu_atom_is_voltage_gpio(rdev, ATOM_VOLTAGE_VDDC, VOLTAGE_OBJ_GPIO_LUT);
    pi.mvdd_control = vazodu_atom_is_voltage_gpio(rdev, ATOM_VOLTAGE_MVDDC, VOLTAGE_OBJ_GPIO_LUT);
    eg.vddci_control = vazodu_atom_is_voltage_gpio(rdev, ATOM_VOLTAGE_VDDCI, VOLTAGE_OBJ_GPIO_LUT);
    rv770_get_engine_memory_ss(rdev);
    pi.asi = 1000;
    pi.pasi = 400000;
    pi.vrc = 0xC00033;
    pi.thermal_protection = rdev->pm.int_thermal_type != THERMAL_TYPE_NONE;
    pi.mclk_stutter_mode_threshold = 0;
    pi.sram_end = CAYMAN_SRAM_END;
    pi.power_gating = false;
    pi.gfx_clock_gating = btc_clock_gating_known(rdev->family);
    pi.mg_clock_gating = pi.gfx_clock_gating;
    if (!pi.gfx_clock_gating)
        print_log("Info %s clock gating left off: no register sequences for this chip\n", "ni_dpm_init");
    pi.mgcgtssm = true;
    pi.dynamic_pcie_gen2 = true;
    pi.dcodt = true;
    pi.display_gap = true;
    pi.ulps = true;
    eg.dll_default_on = false;
    eg.dynamic_ac_timing = true;
    eg.ls_clock_gating = true;
    eg.sclk_deep_sleep = true;
    eg.memory_transition = true;
    ni->leakage_coefficients = {516, 18, 51, 2957};
    ni->cac_weights = &ni_cac_weights_for_device(rdev->pdev ? rdev->pdev->device : 0);
    // The SMC's power estimate, and containment on it, rest on the CAC
    // manager's weights; without the chip's own they stay off. SQ ramping
    // needs none.
    const bool tune = ni->cac_weights->w[ni_cac_word::ENABLE] != 0;
    const bool weights = ni->cac_weights->manager_known;
    // With an ENABLE word of 0 all three features stay off. With it set but manager_known false,
    // only SQ ramping is on.
    ni->enable_power_containment = tune && weights;
    ni->enable_cac = tune && weights;
    ni->enable_sq_ramping = tune;
    if (tune && !weights)
        print_log("vazodu: no CAC weights for this chip: CAC and power containment stay off\n");
    ni->driver_calculate_cac_leakage = false;
    ni->cac_configuration_required = true;
    ni->support_cac_long_term_average = true;
    ni->use_power_boost_limit = true;
    vazodu_dpm_dynamic_state& dyn = dpm.dyn_state;
    dyn.mclk_sclk_ratio = 3;
    dyn.vddc_vddci_delta = 200;
    // ni_dpm_pre_set_power_state strips the PCIe gen2 flag from levels below this: a level at 899
    // loses it, one at 900 keeps it.
    dyn.min_vddc_for_pcie_gen2 = 900;
    dyn.sclk_mclk_delta = 12500;
    dyn.valid_sclk_values = btc_valid_sclks(&dyn.valid_sclk_count);
    dyn.valid_mclk_values = nullptr;
    dyn.valid_mclk_count = 0;
    vazodu_clock_and_voltage_limits& dc = dpm.dyn_state.max_clock_voltage_on_dc;
    // Without usable DC limits the AC ones stand in. Left at 0, they would make cap_level pull
    // every clock down to 0 on battery.
    if (!dc.sclk || !dc.mclk)
        dc = dpm.dyn_state.max_clock_voltage_on_ac;
    return 0;
}

void ni_dpm_fini(vazodu_device* rdev)
{
    vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;
    // Freed here because ni_dpm_init allocated it, then cleared so that nothing after this sees
    // the stale pointer or count.
    kfree(dyn.vddc_dependency_on_dispclk.entries);
    dyn.vddc_dependency_on_dispclk = {};
    // Only forgotten, not freed: the list came from btc_valid_sclks and was not allocated by
    // ni_dpm_init.
    dyn.valid_sclk_values = nullptr;
    dyn.valid_sclk_count = 0;
    r600_free_power_states(rdev);
    r600_free_extended_power_table(rdev);
    kfree(rdev->pm.dpm.priv);
    rdev->pm.dpm.priv = nullptr;
}

uint32_t ni_dpm_get_sclk(vazodu_device* rdev, bool low)
{
    const rv7xx_pl* pl = requested_level(rdev, low);
    return pl ? pl->sclk : 0;
}

uint32_t ni_dpm_get_mclk(vazodu_device* rdev, bool low)
{
    const rv7xx_pl* pl = requested_level(rdev, low);
    return pl ? pl->mclk : 0;
}

uint32_t ni_dpm_get_current_sclk(vazodu_device* rdev)
{
    const rv7xx_pl* pl = current_level(rdev);
    return pl ? pl->sclk : 0;
}

uint32_t ni_dpm_get_current_mclk(vazodu_device* rdev)
{
    const rv7xx_pl* pl = current_level(rdev);
    return pl ? pl->mclk : 0;
}

void ni_dpm_print_performance_level(vazodu_device* rdev, void* out)
{
    btc_print_running_level(rdev, current_level(rdev), out);
}

namespace {

constexpr reg32 SMC_MSG_ARG{0x81C};
constexpr rv770_smc::smc_message MSG_ENABLE_LEVELS_UP_TO = rv770_smc::smc_message(130);
constexpr rv770_smc::smc_message MSG_FORCE_LEVELS_FROM = rv770_smc::smc_message(131);

bool send_with_argument(vazodu_device* rdev, rv770_smc::smc_message msg, uint32_t argument)
{
    // The argument register has to be written before the message goes out, since the message is
    // what makes the SMC look at it.
    wreg(rdev, SMC_MSG_ARG, argument);
    return rv770_send_msg_to_smc(rdev, msg) == rv770_smc::SMC_RESULT_OK;
}

}  // namespace

// Each case sends two messages, and the second is skipped when the SMC refuses the first.
// forced_level is updated only after success, so on -EINVAL it still names the previous setting,
// though the first message may already have taken effect.
int ni_dpm_force_performance_level(vazodu_device* rdev, uint32_t level)
{
    bool ok = true;
    switch (level) {
    case 0:
        ok = send_with_argument(rdev, MSG_FORCE_LEVELS_FROM, 0) && send_with_argument(rdev, MSG_ENABLE_LEVELS_UP_TO, 0);
        break;
    case 1:
        // The force is reset with 0 first, then the enabled levels are limited to 1.
        ok = send_with_argument(rdev, MSG_FORCE_LEVELS_FROM, 0) && send_with_argument(rdev, MSG_ENABLE_LEVELS_UP_TO, 1);
        break;
    case 2:
        // The reverse order of the case above: the limit on enabled levels is reset before the
        // force is applied, so an earlier limit of 1 doesn't stand against it.
        ok = send_with_argument(rdev, MSG_ENABLE_LEVELS_UP_TO, 0) && send_with_argument(rdev, MSG_FORCE_LEVELS_FROM, 1);
        break;
    default:
        break;
    }
    if (!ok)
        return -EINVAL;
    rdev->pm.dpm.forced_level = level;
    return 0;
}

// ---- the SMC's tables' arithmetic ----

void ni_read_clock_registers(vazodu_device* rdev)
{
    rv740_read_clock_registers(rdev);
    // Kept in the CAYMAN record and copied unchanged into every engine-clock value, so this has to
    // run before ni_calculate_sclk_params.
    ni_get_pi(rdev)->cg_spll_func_cntl_4 = rreg(rdev, CG_SPLL_FUNC_CNTL_4);
}

// Computes on a local set of words and fills *sclk only on success; on an error the caller's value
// is untouched.
int ni_calculate_sclk_params(vazodu_device* rdev, uint32_t engine_clock, ni_smc_sclk_value* sclk)
{
    rv770_smc_sclk_value words{};
    if (const int r = rv740_engine_clock_words(rdev, engine_clock, NI_SPLL_FB_SCALE, &words))
        return r;
    *sclk = {words.cg_spll_func_cntl,       words.cg_spll_func_cntl_2,
             words.cg_spll_func_cntl_3,     ni_get_pi(rdev)->cg_spll_func_cntl_4,
             words.cg_spll_spread_spectrum, words.cg_spll_spread_spectrum_2,
             words.sclk_value};
    return 0;
}

// Entry i holds the PLL settings for an engine clock of CLOCK_STEP * i, starting at clock 0. The
// buffer must hold BYTES. The first clock that can't be computed ends the build with a partly
// filled table, which must not be uploaded.
int ni_build_spll_table(vazodu_device* rdev, uint8_t* table)
{
    using namespace ni_spll_table;
    memset(table, 0, BYTES);
    for (uint32_t i = 0; i < ENTRIES; i++) {
        ni_smc_sclk_value s{};
        if (const int r = ni_calculate_sclk_params(rdev, CLOCK_STEP * i, &s))
            return r;
        ni_store_spll_table_entry(table, i, s.vcg_spll_func_cntl, s.vcg_spll_func_cntl_3, s.vcg_spll_spread_spectrum,
                                  s.vcg_spll_spread_spectrum_2);
    }
    return 0;
}

// The table is two arrays in a row: ENTRIES frequency words, then ENTRIES spread-spectrum words,
// all big-endian for the SMC. An index past the end is ignored.
void ni_store_spll_table_entry(uint8_t* table, uint32_t i, uint32_t func_cntl, uint32_t func_cntl_3,
                               uint32_t spread_spectrum, uint32_t spread_spectrum_2)
{
    using namespace ni_spll_table;
    if (i >= ENTRIES)
        return;
    // The post divider over the feedback divider's integer part; the
    // spread-spectrum step over its amount.
    const uint32_t freq = ((func_cntl_3 & 0x3FFE000) >> 1) | ((func_cntl & 0x7F00000) << 5);
    // Bits 4 to 15 of the first register land in bits 20 to 31, and bits 6 to 25 of the second in
    // bits 0 to 19. In the word above, the post divider goes to bits 25 to 31 and the feedback
    // divider to 12 to 24: a post field of 4 and a feedback field of 200 give 0x080C8000.
    const uint32_t ss = ((spread_spectrum & 0xFFF0) << 16) | ((spread_spectrum_2 & 0x3FFFFFF) >> 6);
    ni_store_be32(table + 4 * i, freq);
    ni_store_be32(table + 4 * (ENTRIES + i), ss);
}

int ni_init_smc_spll_table(vazodu_device* rdev)
{
    ni_power_info* ni = ni_get_pi(rdev);
    // A start of 0 means the table's SMC address was never filled in, so there is nowhere to copy
    // to.
    if (!ni->spll_table_start)
        return -EINVAL;
    uint8_t* table = static_cast<uint8_t*>(kzalloc(ni_spll_table::BYTES));
    if (!table)
        return -ENOMEM;
    int r = ni_build_spll_table(rdev, table);
    // A failed build is never uploaded; the scratch buffer is freed either way.
    if (!r)
        r = rv770_copy_bytes_to_smc(rdev, ni->spll_table_start, table, ni_spll_table::BYTES, ni->eg.rv7xx.sram_end);
    kfree(table);
    return r;
}

// Copies the memory timings of one arbiter set to another, then asks the memory controller to use
// the copy. Both arguments are NI_ARB_F0 to NI_ARB_F3; anything else gives -EINVAL with no
// register touched.
int ni_copy_and_switch_arb_sets(vazodu_device* rdev, uint32_t from, uint32_t to)
{
    if (from < NI_ARB_F0 || from > NI_ARB_F3 || to < NI_ARB_F0 || to > NI_ARB_F3)
        return -EINVAL;
    const uint32_t f = from - NI_ARB_F0, t = to - NI_ARB_F0;
    const uint32_t timing = rreg(rdev, TIMING[f]);
    const uint32_t timing2 = rreg(rdev, TIMING2[f]);
    const uint32_t burst = BURST_TIME[f].get(rreg(rdev, MC_ARB_BURST_TIME));
    wreg(rdev, TIMING[t], timing);
    wreg(rdev, TIMING2[t], timing2);
    // The register is read again so that only the target's five bits change: copying set 0 to set
    // 1 moves bits 0 to 4 into bits 5 to 9.
    wreg(rdev, MC_ARB_BURST_TIME, BURST_TIME[t].set(rreg(rdev, MC_ARB_BURST_TIME), burst));
    wreg(rdev, MC_CG_CONFIG, rreg(rdev, MC_CG_CONFIG) | MC_CG_CONFIG_SWITCH);
    // Comes last, when the target set is complete; an earlier request could run memory on stale
    // timings. The field takes the set's own number, not the zero-based index.
    wreg(rdev, MC_ARB_CG, CG_ARB_REQ.set(rreg(rdev, MC_ARB_CG), to));
    return 0;
}

uint32_t ni_top_sclk_soft_register_value(uint32_t top_sclk)
{
    // Multiplied in 64 bits so that large clocks can't overflow. For 80000 the result is 8000000 /
    // 51200 = 156, or 0x9C, and the byte swap below returns 0x9C000000 for the big-endian SMC.
    const uint32_t v = uint32_t(uint64_t(top_sclk) * 100 / 51200);
    return (v & 0xFF) << 24 | (v & 0xFF00) << 8 | (v >> 8 & 0xFF00) | v >> 24;
}

// ---- switching ----

namespace {

constexpr uint32_t VBLANK_LIMIT_GDDR5_US = 450;

// Only ever lowers a value, so a limit of 0 would force 0.
void cap_level(rv7xx_pl* pl, const vazodu_clock_and_voltage_limits& max)
{
    pl->sclk = std::min(pl->sclk, max.sclk);
    pl->mclk = std::min(pl->mclk, max.mclk);
    pl->vddc = std::min(pl->vddc, max.vddc);
    pl->vddci = std::min(pl->vddci, max.vddci);
}

// The last level's engine clock, taken as the state's highest; 0 for a missing or empty state,
// which then counts as the slowest in the comparison below.
uint32_t top_sclk(const vazodu_ps* rps)
{
    const ni_ps* ps = rps && rps->ps_priv ? static_cast<const ni_ps*>(rps->ps_priv) : nullptr;
    return ps && ps->performance_level_count ? ps->performance_levels[ps->performance_level_count - 1].sclk : 0;
}

// The UVD clocks of the new state, when they change and the engine clock
// moves the way the caller's moment wants.
void set_uvd_clocks_if(vazodu_device* rdev, vazodu_ps* new_ps, vazodu_ps* old_ps, bool when_rising)
{
    if (!new_ps || !old_ps || (new_ps->vclk == old_ps->vclk && new_ps->dclk == old_ps->dclk))
        return;
    // Equal engine clocks count as rising. For the same pair of states exactly one of the two
    // public calls gets past this: going from 50000 to 80000 it is the one after the engine clock
    // change, going from 80000 to 50000 the one before it.
    if ((top_sclk(new_ps) >= top_sclk(old_ps)) != when_rising)
        return;
    if (rdev->asic && rdev->asic->pm.set_uvd_clocks)
        (void)rdev->asic->pm.set_uvd_clocks(rdev, new_ps->vclk, new_ps->dclk);
}

}  // namespace

// Builds the state the SMC will be given, in ni->requested_ps, leaving the parsed state as it is.
// The order of steps matters: caps first, then clocks and voltages made non-decreasing across
// levels, then the rules that look at a level's clocks together, then voltages derived from
// clocks, and last the flags that depend on the final voltage.
int ni_dpm_pre_set_power_state(vazodu_device* rdev)
{
    ni_power_info* ni = ni_get_pi(rdev);
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    // A state without levels is never switched to.
    if (!ni || !dpm.requested_ps || !dpm.requested_ps->ps_priv)
        return -EINVAL;
    // Must come before the first edit, since ps and pl below point into this copy.
    ni_update_requested_ps(rdev, dpm.requested_ps);
    ni_ps* ps = &ni->requested_ps;
    rv7xx_pl* pl = ps->performance_levels;
    const uint32_t n = std::min<uint32_t>(ps->performance_level_count, NI_MAX_LEVELS);
    const vazodu_dpm_dynamic_state& dyn = dpm.dyn_state;
    // With more than one display active, or a vertical blank too short for GDDR5, all levels will
    // share one memory clock so that no level change has to switch it.
    const bool disable_mclk_switching = dpm.new_active_crtc_count > 1 || ni_dpm_vblank_too_short(rdev);
    const vazodu_clock_and_voltage_limits& max = dpm.ac_power ? dyn.max_clock_voltage_on_ac : dyn.max_clock_voltage_on_dc;
    if (!dpm.ac_power)
        for (uint32_t i = 0; i < n; i++)
            cap_level(&pl[i], dyn.max_clock_voltage_on_dc);
    // With no levels there is nothing to adjust, and nothing that exceeds the DC limit. This also
    // guards the pl[0] and pl[n - 1] uses below.
    if (n == 0) {
        ps->dc_compatible = true;
        return 0;
    }
    // Level 0 takes the top level's memory clock now, so that the blacklist step right after sees
    // a pair close to the one that will run.
    if (disable_mclk_switching) {
        pl[0].mclk = pl[n - 1].mclk;
        pl[0].vddci = pl[n - 1].vddci;
    }
    // Level 0 is settled before the loop below because its engine clock is the floor for every
    // higher level.
    btc_skip_blacklist_clocks(rdev, max.sclk, max.mclk, &pl[0].sclk, &pl[0].mclk);
    // No level may be slower or lower in voltage than the one before it: engine clocks of 30000,
    // 25000 and 60000 become 30000, 30000 and 60000.
    for (uint32_t i = 1; i < n; i++) {
        pl[i].sclk = std::max(pl[i].sclk, pl[i - 1].sclk);
        pl[i].vddc = std::max(pl[i].vddc, pl[i - 1].vddc);
    }
    if (disable_mclk_switching) {
        uint32_t mclk = 0;
        uint16_t vddci = 0;
        // The highest memory clock and VDDCI of any level go to all of them: 15000, 60000 and
        // 120000 become 120000 throughout. The top level alone isn't enough, as the table need not
        // be sorted.
        for (uint32_t i = 0; i < n; i++) {
            mclk = std::max(mclk, pl[i].mclk);
            vddci = std::max(vddci, pl[i].vddci);
        }
        for (uint32_t i = 0; i < n; i++) {
            pl[i].mclk = mclk;
            pl[i].vddci = vddci;
        }
    } else {
        for (uint32_t i = 1; i < n; i++) {
            pl[i].mclk = std::max(pl[i].mclk, pl[i - 1].mclk);
            pl[i].vddci = std::max(pl[i].vddci, pl[i - 1].vddci);
        }
    }
    // Runs after the raising above, which can itself create a blacklisted pair of clocks. Level 0
    // was done earlier.
    for (uint32_t i = 1; i < n; i++)
        btc_skip_blacklist_clocks(rdev, max.sclk, max.mclk, &pl[i].sclk, &pl[i].mclk);
    for (uint32_t i = 0; i < n; i++)
        btc_adjust_clock_combinations(rdev, &max, &pl[i]);
    // Works on the final clocks, so it follows every step that changes them; the VDDC to VDDCI gap
    // is then corrected on the voltages this leaves.
    for (uint32_t i = 0; i < n; i++)
        btc_apply_level_dependency_rules(rdev, max, &pl[i]);
    for (uint32_t i = 0; i < n; i++)
        btc_apply_voltage_delta_rules(rdev, max.vddc, max.vddci, &pl[i].vddc, &pl[i].vddci);
    ps->dc_compatible = true;
    // Decided last because the steps above can raise VDDC. A single level above the DC limit makes
    // the whole state unfit for DC, while the gen2 flag is cleared level by level.
    for (uint32_t i = 0; i < n; i++) {
        if (pl[i].vddc > dyn.max_clock_voltage_on_dc.vddc)
            ps->dc_compatible = false;
        if (pl[i].vddc < dyn.min_vddc_for_pcie_gen2)
            pl[i].flags &= ~ATOM_PPLIB_R600_FLAGS_PCIEGEN2;
    }
    return 0;
}

void ni_dpm_post_set_power_state(vazodu_device* rdev)
{
    ni_power_info* ni = ni_get_pi(rdev);
    // Takes the adjusted copy made by ni_dpm_pre_set_power_state, not dpm.requested_ps, so the
    // current state matches what was prepared for the SMC. It therefore relies on that call having
    // come first.
    ni_update_current_ps(rdev, &ni->eg.requested_rps);
}

bool ni_dpm_vblank_too_short(vazodu_device* rdev)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    // The limit is in microseconds and applies only to GDDR5: a blank of 449 is too short, 450 is
    // enough. Other memory types and a missing power record give false.
    return pi && pi->mem_gddr5 && r600_dpm_get_vblank_time(rdev) < VBLANK_LIMIT_GDDR5_US;
}

void ni_set_uvd_clock_before_set_eng_clock(vazodu_device* rdev, vazodu_ps* new_ps, vazodu_ps* old_ps)
{
    // Acts only when the top engine clock is about to fall.
    set_uvd_clocks_if(rdev, new_ps, old_ps, false);
}

void ni_set_uvd_clock_after_set_eng_clock(vazodu_device* rdev, vazodu_ps* new_ps, vazodu_ps* old_ps)
{
    // Acts when the top engine clock has risen or stayed the same.
    set_uvd_clocks_if(rdev, new_ps, old_ps, true);
}

void ni_dpm_print_power_state(vazodu_device* rdev, vazodu_ps* rps)
{
    r600_dpm_print_class_info(rps->class_, rps->class2);
    r600_dpm_print_cap_info(rps->caps);
    print_log("\tuvd    vclk: %d dclk: %d\n", rps->vclk, rps->dclk);
    if (const ni_ps* ps = rps->ps_priv ? ni_get_ps(rps) : nullptr) {
        // Bounded by the array size as well as the count, so a bad count can't read past the
        // record.
        for (uint32_t i = 0; i < ps->performance_level_count && i < NI_MAX_LEVELS; i++) {
            const rv7xx_pl& pl = ps->performance_levels[i];
            // pcie_gen is stored from 0, hence the + 1 in the output: a stored 0 prints as gen 1.
            // It is printed only for families after ARUBA.
            if (rdev->family > CHIP_ARUBA)
                print_log("\t\tpower level %u    sclk: %u mclk: %u vddc: %u vddci: %u pcie gen: %u\n", i, pl.sclk,
                          pl.mclk, pl.vddc, pl.vddci, pl.pcie_gen + 1);
            else
                print_log("\t\tpower level %u    sclk: %u mclk: %u vddc: %u vddci: %u\n", i, pl.sclk, pl.mclk,
                          pl.vddc, pl.vddci);
        }
    }
    r600_dpm_print_ps_status(rdev, rps);
}

