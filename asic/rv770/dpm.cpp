// RV7xx DPM records: the BIOS power states parsed into their private level
// records, the chip's power information with its defaults, and the entries
// that read them (clocks of the requested state, of the level the SMC runs,
// the printers).
#include "asic/rv770/dpm.h"

#include "asic/r600/dpm.h"
#include "asic/rv770/dpm_regs.h"
#include "asic/rv770/smc_regs.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/atom/output_info.h"
#include "display/atom/powerplay_layout.h"
#include "display/atom/voltage.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"

using namespace rv770_dpm;

namespace {

constexpr uint32_t UI_CLASS_PERFORMANCE = DPM_CLASSIFICATION_UI_PERFORMANCE;
constexpr uint32_t CLASS_BOOT = DPM_CLASSIFICATION_BOOT;
constexpr uint32_t CLASS_UVD = 0x400;
constexpr uint32_t CLASS_ACPI = DPM_CLASSIFICATION_ACPI;
// These two are used as a pair: a UVD state that lacks either clock gets both defaults.
constexpr uint32_t UVD_DEFAULT_VCLK = 53300;
constexpr uint32_t UVD_DEFAULT_DCLK = 40000;
constexpr uint32_t LAST_RV7XX_FAMILY = CHIP_RV740;
constexpr uint32_t DEFAULT_RESPONSE_TIME_US = 1000;
constexpr uint32_t DEFAULT_REFERENCE_DIVIDER = 4;
constexpr uint8_t VOLTAGE_OBJ_GPIO_LUT = 0;
constexpr uint32_t LEVEL_COUNT = 3;

// The clock-info entry of an RV7xx level.
constexpr uint32_t CI_SCLK = 0;
// A byte offset: the engine clock's 24 bits take up bytes 0 to 2.
constexpr uint32_t CI_MCLK = 3;

// An index above 2 also lands on the high level, so code that reads an index from the hardware has
// to check it against LEVEL_COUNT first.
rv7xx_pl* level_of(rv7xx_ps* ps, uint32_t index)
{
    return index == 0 ? &ps->low : index == 1 ? &ps->medium : &ps->high;
}

// Level `index` (0 low, 1 medium, 2 or more high) of a state from its
// clock-info entry, with what the whole table learns from it.
int parse_level(vazodu_device* rdev, vazodu_ps* rps, uint32_t index, const byte_reader& ci)
{
    rv7xx_power_info* pi = rv770_get_pi(rdev);
    rv7xx_ps* ps = rv770_get_ps(rps);
    rv7xx_pl* pl = level_of(ps, index);
    pl->sclk = r600_power_table_clock24(ci, CI_SCLK);
    pl->mclk = r600_power_table_clock24(ci, CI_MCLK);
    pl->vddc = ci.le(powerplay::CI_VDDC);
    // For the chips up to RV740 the entry's VDDCI is not read, and the field keeps the 0 of the
    // zeroed record unless the boot case below fills it.
    if (rdev->family > LAST_RV7XX_FAMILY)
        pl->vddci = ci.le(powerplay::CI_VDDCI);
    pl->flags = ci.le(powerplay::CI_FLAGS);
    // One check covers the reads above. It comes before anything shared is changed, so a short
    // entry does not touch the power information or the AC limits.
    if (!ci.ok())
        return -EINVAL;
    // The table may hold a placeholder in place of a voltage. It is replaced by the maximum VDDC,
    // which rv770_get_max_vddc must have stored before parsing; if that is 0, the placeholder
    // stays.
    if (pl->vddc == ATOM_VIRTUAL_VOLTAGE_ID0 && pi->max_vddc)
        pl->vddc = pi->max_vddc;
    // This runs for each level, so the last one parsed decides the ACPI VDDC, while the PCIE flag
    // is taken from the low level, which is parsed first.
    if (rps->class_ & CLASS_ACPI) {
        pi->acpi_vddc = pl->vddc;
        pi->acpi_pcie_gen2 = ps->low.flags & ATOM_PPLIB_R600_FLAGS_PCIEGEN2;
    }
    if (pl->vddc > pi->max_vddc_in_table)
        pi->max_vddc_in_table = pl->vddc;
    // The minimum starts at 0, which no voltage could undercut, so the flag lets the first level
    // in: 1100 then 950 gives 1100, then 950. Levels of a state that parse_states drops later have
    // counted too.
    if (!pi->min_vddc_seen || pl->vddc < pi->min_vddc_in_table) {
        pi->min_vddc_in_table = pl->vddc;
        pi->min_vddc_seen = true;
    }
    // The boot state takes the device's default clocks and voltages in place of the table's. This
    // comes after the extremes, which therefore keep the table's own value.
    if (rps->class_ & CLASS_BOOT) {
        uint16_t vddc = 0, vddci = 0, mvdd = 0;
        vazodu_atom_get_default_voltages(rdev, &vddc, &vddci, &mvdd);
        pl->sclk = rdev->clock.default_sclk;
        pl->mclk = rdev->clock.default_mclk;
        pl->vddc = vddc;
        pl->vddci = vddci;
    }
    // Each level overwrites the limits, so those of the last level parsed remain, normally the
    // high one.
    if ((rps->class_ & DPM_CLASSIFICATION_UI_MASK) == UI_CLASS_PERFORMANCE) {
        vazodu_clock_and_voltage_limits& ac = rdev->pm.dpm.dyn_state.max_clock_voltage_on_ac;
        ac.sclk = pl->sclk;
        ac.mclk = pl->mclk;
        ac.vddc = pl->vddc;
        ac.vddci = pl->vddci;
    }
    return 0;
}

// Engine clocks divide the activity thresholds and the arbiter's ratios: a
// state with a level at 0 cannot be described to the SMC.
bool usable(const rv7xx_ps& ps)
{
    // A table with fewer than three levels per state fails here as well, because the levels it
    // does not fill keep an engine clock of 0.
    return ps.low.sclk && ps.medium.sclk && ps.high.sclk;
}

// Frees the parsed states; the power-management core then finds no boot
// state and no state to pick.
void release_states(vazodu_dpm_info& dpm)
{
    // The array is absent when its allocation failed or the states were already released, so a
    // repeated call has nothing to free.
    if (dpm.ps) {
        // num_ps bounds the records to free, which is why parse_states keeps it in step with each
        // record it attaches.
        for (int i = 0; i < dpm.num_ps; i++)
            kfree(dpm.ps[i].ps_priv);
        kfree(dpm.ps);
    }
    dpm.ps = nullptr;
    dpm.num_ps = 0;
    // These point into the array just freed and must not outlive it.
    dpm.boot_ps = dpm.uvd_ps = dpm.current_ps = dpm.requested_ps = nullptr;
}

// The field is four bits wide and can read 0 to 15, while only 0 to 2 name a level. Both users
// check the range.
uint32_t current_level(vazodu_device* rdev)
{
    return CURRENT_PROFILE_INDEX.get(rreg(rdev, TARGET_AND_CURRENT_PROFILE_INDEX));
}

// Joins the level index from the hardware with the driver's current state. It gives null when
// there is no state, no level record or an index above 2; the clock getters turn that into 0.
const rv7xx_pl* current_pl(vazodu_device* rdev)
{
    vazodu_ps* rps = rdev->pm.dpm.current_ps;
    const uint32_t index = current_level(rdev);
    if (!rps || !rps->ps_priv || index >= LEVEL_COUNT)
        return nullptr;
    return level_of(rv770_get_ps(rps), index);
}

}  // namespace

namespace {

// Every state with levels whose engine clocks are all above 0 takes the next
// slot; a state or entry outside the table fails the whole parse.
int parse_states(vazodu_device* rdev, const r600_power_table& t)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    dpm.ps = static_cast<vazodu_ps*>(kcalloc(t.num_states, sizeof(vazodu_ps)));
    if (!dpm.ps)
        return -ENOMEM;
    dpm.num_ps = 0;
    const int levels = r600_power_table_levels(t);
    int n = 0;
    // With no levels per state the loop does not run and the parse succeeds with no states;
    // rv770_parse_power_table then refuses the table for want of a boot state.
    for (int i = 0; i < t.num_states && levels > 0; i++) {
        // n counts the states kept and never passes i, so the slot is within the array. If state 1
        // of 0 to 2 is dropped, state 2 goes into slot 1.
        vazodu_ps* rps = &dpm.ps[n];
        *rps = {};
        // On this return num_ps still excludes the slot, which has no record to free yet.
        if (r600_power_table_state(t, i, rps))
            return -EINVAL;
        if (r600_is_uvd_state(rps->class_, rps->class2) && (!rps->vclk || !rps->dclk)) {
            rps->vclk = UVD_DEFAULT_VCLK;
            rps->dclk = UVD_DEFAULT_DCLK;
        }
        // The record must be zeroed: usable() relies on levels without an entry having an engine
        // clock of 0.
        rv7xx_ps* ps = static_cast<rv7xx_ps*>(kzalloc(sizeof(rv7xx_ps)));
        if (!ps)
            return -ENOMEM;
        rps->ps_priv = ps;
        // The state counts from now on, so that its record is freed with the rest.
        dpm.num_ps = n + 1;
        for (int j = 0; j < levels; j++) {
            byte_reader ci;
            // The reader is set up by the first call and used by the second, so the order of the
            // two matters. The caller releases the states on failure.
            if (r600_power_table_clock_info(t, i, j, &ci) || parse_level(rdev, rps, uint32_t(j), ci))
                return -EINVAL;
        }
        // Dropping a state undoes its count together with its record; otherwise release_states
        // would reach the freed record through the slot.
        if (!usable(*ps)) {
            kfree(ps);
            *rps = {};
            dpm.num_ps = n;
            continue;
        }
        // Set only for states that were kept, since a dropped slot is reused. If several states
        // carry the class, the last one wins.
        if (rps->class_ & CLASS_BOOT)
            dpm.boot_ps = rps;
        if (rps->class_ & CLASS_UVD)
            dpm.uvd_ps = rps;
        n++;
    }
    dpm.num_ps = n;
    return 0;
}

}  // namespace

// A bare cast without a check: the result is null for a state without a level record, so the
// getters and printers test ps_priv first.
rv7xx_ps* rv770_get_ps(vazodu_ps* rps)
{
    return static_cast<rv7xx_ps*>(rps->ps_priv);
}

// Valid between rv770_dpm_init storing the record and rv770_dpm_fini clearing it.
rv7xx_power_info* rv770_get_pi(vazodu_device* rdev)
{
    return static_cast<rv7xx_power_info*>(rdev->pm.dpm.priv);
}

// A failed lookup stores 0, which parse_level takes as no maximum known. The error is also
// returned, but rv770_dpm_read_power_tables goes on without it.
int rv770_get_max_vddc(vazodu_device* rdev)
{
    rv7xx_power_info* pi = rv770_get_pi(rdev);
    uint16_t vddc = 0;
    const int r = vazodu_atom_get_max_vddc(rdev, 0, 0, &vddc);
    pi->max_vddc = r ? 0 : vddc;
    return r;
}

// Only whether each lookup finds an entry is kept; the details in ss are discarded. Dynamic spread
// spectrum is on if either clock has an entry.
void rv770_get_engine_memory_ss(vazodu_device* rdev)
{
    rv7xx_power_info* pi = rv770_get_pi(rdev);
    vazodu_ss_info ss{};
    pi->sclk_ss = vazodu_atom_get_asic_ss_info(rdev, &ss, ASIC_INTERNAL_ENGINE_SS, 0);
    pi->mclk_ss = vazodu_atom_get_asic_ss_info(rdev, &ss, ASIC_INTERNAL_MEMORY_SS, 0);
    pi->dynamic_ss = pi->sclk_ss || pi->mclk_ss;
}

// Either leaves a list with a boot state or, once parsing has begun, releases everything it built,
// so that later code does not meet a half-read table.
int rv770_parse_power_table(vazodu_device* rdev)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    r600_power_table t;
    if (r600_power_table_open(rdev, &t))
        return -EINVAL;
    const int r = parse_states(rdev, t);
    if (r) {
        // Nothing of a table the driver refused may be used.
        release_states(dpm);
        return r;
    }
    if (!dpm.boot_ps) {
        print_log("DRM Error rv770_parse_power_table: no usable boot state\n");
        release_states(dpm);
        return -EINVAL;
    }
    return 0;
}

int rv770_dpm_read_power_tables(vazodu_device* rdev)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    rv7xx_power_info* pi = rv770_get_pi(rdev);
    // Cleared before the parse because parse_states sets these only when it meets such a state,
    // and a null boot state is how a table without one is detected.
    dpm.boot_ps = nullptr;
    dpm.uvd_ps = nullptr;
    (void)rv770_get_max_vddc(rdev);
    pi->acpi_vddc = 0;
    pi->min_vddc_in_table = 0;
    pi->max_vddc_in_table = 0;
    int r = r600_get_platform_caps(rdev);
    if (r)
        return r;
    r = rv770_parse_power_table(rdev);
    if (r)
        return r;
    // Checked last, so that only a time still at 0 after the tables were read gets the 1000
    // microseconds.
    if (!dpm.voltage_response_time)
        dpm.voltage_response_time = DEFAULT_RESPONSE_TIME_US;
    if (!dpm.backbias_response_time)
        dpm.backbias_response_time = DEFAULT_RESPONSE_TIME_US;
    return 0;
}

int rv770_dpm_init(vazodu_device* rdev)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    rv7xx_power_info* pi = static_cast<rv7xx_power_info*>(kzalloc(sizeof(rv7xx_power_info)));
    if (!pi)
        return -ENOMEM;
    // Attached before the tables are read, because that code reaches the record through
    // rv770_get_pi. After a later error it stays attached, and rv770_dpm_fini frees it.
    dpm.priv = pi;
    if (const int r = rv770_dpm_read_power_tables(rdev))
        return r;
    atom_clock_dividers dividers{};
    if (vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, 0, false, &dividers))
        pi->ref_div = dividers.ref_div + 1;
    else
        pi->ref_div = DEFAULT_REFERENCE_DIVIDER;
    // In the 10 kHz units of the level clocks, 30000 is 300 MHz.
    pi->mclk_strobe_mode_threshold = 30000;
    pi->mclk_edc_enable_threshold = 30000;
    pi->rlp = 10;
    pi->rmp = 25;
    pi->lhp = 25;
    pi->lmp = 10;
    // Voltage control is enabled only where the BIOS tables describe the voltage as switched by
    // GPIO pins; VDDC and MVDD are decided separately.
    pi->voltage_control = vazodu_atom_is_voltage_gpio(rdev, ATOM_VOLTAGE_VDDC, VOLTAGE_OBJ_GPIO_LUT);
    pi->mvdd_control = vazodu_atom_is_voltage_gpio(rdev, ATOM_VOLTAGE_MVDDC, VOLTAGE_OBJ_GPIO_LUT);
    rv770_get_engine_memory_ss(rdev);
    // The activity sample periods; rv770_calculate_sample_periods turns them into reference-clock
    // ticks.
    pi->asi = 1000;
    pi->pasi = 200000;
    pi->vrc = 63;
    pi->power_gating = false;
    pi->gfx_clock_gating = true;
    pi->mg_clock_gating = true;
    pi->mgcgtssm = true;
    pi->thermal_protection = rdev->pm.int_thermal_type != THERMAL_TYPE_NONE;
    pi->dcodt = rdev->flags & VAZODU_IS_MOBILITY;
    pi->mclk_stutter_mode_threshold = 0;
    pi->sram_end = rv770_smc::SRAM_END;
    pi->state_table_start = rv770_smc::STATE_TABLE_START;
    pi->soft_regs_start = rv770_smc::SOFT_REGS_START;
    pi->dynamic_pcie_gen2 = true;
    pi->display_gap = true;
    pi->ulps = true;
    return 0;
}

// The states go first with their private records, then the chip's own record. The cleared pointers
// keep later getters from reading freed memory.
void rv770_dpm_fini(vazodu_device* rdev)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    release_states(dpm);
    kfree(dpm.priv);
    dpm.priv = nullptr;
}

// Answers for the requested state, not the one running, and gives 0 when there is none. The medium
// level is not reported.
uint32_t rv770_dpm_get_sclk(vazodu_device* rdev, bool low)
{
    vazodu_ps* rps = rdev->pm.dpm.requested_ps;
    if (!rps || !rps->ps_priv)
        return 0;
    const rv7xx_ps* ps = rv770_get_ps(rps);
    return low ? ps->low.sclk : ps->high.sclk;
}

uint32_t rv770_dpm_get_mclk(vazodu_device* rdev, bool low)
{
    vazodu_ps* rps = rdev->pm.dpm.requested_ps;
    if (!rps || !rps->ps_priv)
        return 0;
    const rv7xx_ps* ps = rv770_get_ps(rps);
    return low ? ps->low.mclk : ps->high.mclk;
}

// Follows the level the hardware reports now, so the value can change between calls while the
// state stays the same.
uint32_t rv770_dpm_get_current_sclk(vazodu_device* rdev)
{
    const rv7xx_pl* pl = current_pl(rdev);
    return pl ? pl->sclk : 0;
}

uint32_t rv770_dpm_get_current_mclk(vazodu_device* rdev)
{
    const rv7xx_pl* pl = current_pl(rdev);
    return pl ? pl->mclk : 0;
}

void rv770_dpm_print_power_state(vazodu_device* rdev, vazodu_ps* rps)
{
    r600_dpm_print_class_info(rps->class_, rps->class2);
    r600_dpm_print_cap_info(rps->caps);
    print_log("\tuvd    vclk: %d dclk: %d\n", rps->vclk, rps->dclk);
    // A state without a level record still gets its class, capability, UVD and status lines.
    if (rps->ps_priv) {
        rv7xx_ps* ps = rv770_get_ps(rps);
        for (uint32_t i = 0; i < LEVEL_COUNT; i++) {
            const rv7xx_pl* pl = level_of(ps, i);
            if (rdev->family > LAST_RV7XX_FAMILY)
                print_log("\t\tpower level %u    sclk: %u mclk: %u vddc: %u vddci: %u\n", i, pl->sclk, pl->mclk,
                          pl->vddc, pl->vddci);
            else
                print_log("\t\tpower level %u    sclk: %u mclk: %u vddc: %u\n", i, pl->sclk, pl->mclk, pl->vddc);
        }
    }
    r600_dpm_print_ps_status(rdev, rps);
}

void rv770_dpm_print_performance_level(vazodu_device* rdev, void* out)
{
    const uint32_t index = current_level(rdev);
    vazodu_ps* rps = rdev->pm.dpm.current_ps;
    // One message serves both an index out of range and a missing state, so an index of 0 to 2 in
    // it means that the state was missing.
    if (index >= LEVEL_COUNT || !rps || !rps->ps_priv) {
        print_to_debug_file(out, "invalid dpm profile %d\n", index);
        return;
    }
    const rv7xx_pl* pl = level_of(rv770_get_ps(rps), index);
    print_to_debug_file(out, "uvd    vclk: %d dclk: %d\n", rps->vclk, rps->dclk);
    if (rdev->family > LAST_RV7XX_FAMILY)
        print_to_debug_file(out, "power level %d    sclk: %u mclk: %u vddc: %u vddci: %u\n", index, pl->sclk,
                            pl->mclk, pl->vddc, pl->vddci);
    else
        print_to_debug_file(out, "power level %d    sclk: %u mclk: %u vddc: %u\n", index, pl->sclk, pl->mclk,
                            pl->vddc);
}
