// Southern Islands power-state switching: the rules that fit a requested
// state to the board's clock limits, the displays, VCE, the power source and
// the clock and voltage dependencies; the switch itself, which replaces the
// SMC's driver state while the SMC is halted, with power containment and
// CAC off around it; the display notification and the forced levels.
#include <algorithm>

#include "asic/ni/btc_dpm.h"
#include "asic/ni/ni_dpm.h"
#include "asic/si/si_dpm.h"
#include "asic/si/si_dpm_control.h"
#include "asic/si/si_mc_tables.h"
#include "asic/si/si_powertune.h"
#include "asic/si/si_pm_regs.h"
#include "asic/si/si_smc_table.h"
#include "asic/si/smc.h"
#include "device/vazodu.h"
#include "device/vce.h"
#include "display/vazodu_mode.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/pci.h"

using namespace si_pm;

namespace {

// Boards whose memory (and on one, engine) clock must stay below what their
// PowerPlay table offers; 0 is no limit.
struct clock_quirk {
    // A quirk applies only when all four ids are equal.
    uint16_t vendor, device, subsystem_vendor, subsystem_device;
    // In units of 10 kHz: 120000 is 1200 MHz.
    uint32_t max_sclk, max_mclk;
};
constexpr clock_quirk CLOCK_QUIRKS[] = {
    {0x1002, 0x6810, 0x1462, 0x3036, 0, 120000},     {0x1002, 0x6811, 0x174B, 0xE271, 0, 120000},
    {0x1002, 0x6811, 0x174B, 0x2015, 0, 120000},     {0x1002, 0x6810, 0x174B, 0xE271, 85000, 90000},
    {0x1002, 0x6811, 0x1462, 0x2015, 0, 120000},     {0x1002, 0x6811, 0x1043, 0x2015, 0, 120000},
    {0x1002, 0x6811, 0x148C, 0x2015, 0, 120000},     {0x1002, 0x6810, 0x1682, 0x9275, 0, 120000},
};
constexpr uint16_t LIMITED_MCLK_DEVICE = 0x6811;
constexpr uint8_t LIMITED_MCLK_REVISION = 0x81;
constexpr uint32_t LIMITED_MCLK = 120000;

// The arbiter-table sets of the driver state's levels follow the initial,
// ACPI and ULV ones.
constexpr uint32_t ARB_FIRST_DRIVER_SET = 3;

// Holds the lane count less one, so a field value of 15 means 16 lanes.
constexpr field CAPS_PCIE_LANES_MINUS_1{3, 5};
constexpr uint32_t VALID_LANE_COUNTS[] = {1, 2, 4, 8, 12, 16};

// Soft registers the switch writes.
constexpr uint16_t SOFT_REG_CRTC_INDEX = 0xC4;
constexpr uint16_t SOFT_REG_CRTC_HIGH_WATERMARK = 0xC8;
constexpr uint16_t SOFT_REG_CRTC_LOW_WATERMARK = 0xCC;
constexpr uint16_t SOFT_REG_NON_ULV_PCIE_LINK_WIDTH = 0xF4;

// The display gap field per number of lit displays.
constexpr uint32_t DISP_GAP_NO_DISPLAY = 0xF, DISP_GAP_ONE_DISPLAY = 0xC, DISP_GAP_MULTIPLE = 0;

// The level argument of si_dpm_force_performance_level, also stored as the DPM info's
// forced_level.
constexpr int FORCED_LEVEL_AUTO = 0, FORCED_LEVEL_LOW = 1, FORCED_LEVEL_HIGH = 2;

bool answered(uint8_t result)
{
    return result == SI_SMC_RESULT_OK;
}

void limit(uint32_t* clock, uint32_t cap)
{
    // A cap of 0 leaves the clock alone, which lets callers pass a maximum that was never found or
    // a quirk without that limit.
    if (cap && *clock > cap)
        *clock = cap;
}

// The lowest voltage the VCE clocks need: the first entry that covers both
// clocks (the last one when none does), held to the highest leakage VDDC.
uint16_t min_vce_voltage(vazodu_device* rdev, uint32_t evclk, uint32_t ecclk)
{
    const vazodu_vce_clock_voltage_dependency_table& t = rdev->pm.dpm.dyn_state.vce_clock_voltage_dependency_table;
    if ((evclk == 0 && ecclk == 0) || !t.entries || t.count == 0)
        return 0;
    // Start from the last entry, so that clocks above the whole table still get a voltage.
    uint16_t v = t.entries[t.count - 1].v;
    for (uint32_t i = 0; i < t.count; i++) {
        // Both clocks must be covered by the same entry. With entries of 10000/10000 at 900 mV and
        // 20000/20000 at 1000 mV, a request of 15000/8000 skips the first and takes 1000. The
        // first match is the lowest voltage only if the table ascends.
        if (t.entries[i].evclk >= evclk && t.entries[i].ecclk >= ecclk) {
            v = t.entries[i].v;
            break;
        }
    }
    const si_leakage_voltage& leakage = si_get_pi(rdev)->leakage_table;
    const uint32_t count = std::min<uint32_t>(leakage.count, SI_MAX_LEAKAGE_COUNT);
    if (count) {
        uint16_t highest = 0;
        for (uint32_t i = 0; i < count; i++)
            highest = std::max(highest, leakage.entries[i].voltage);
        // An empty leakage table must not reach this minimum, as its highest value of 0 would
        // erase the voltage. In the example above a highest leakage voltage of 950 turns 1000 into
        // 950.
        v = std::min(v, highest);
    }
    return v;
}

// One clock of a state's levels with the voltage that goes with it: with
// switching off every level at the highest clock and level 0's voltage,
// else each level at least the one below.
void order_levels(rv7xx_pl* pl, uint32_t n, uint32_t rv7xx_pl::*clock, uint16_t rv7xx_pl::*voltage, bool fixed)
{
    if (fixed) {
        uint32_t highest = 0;
        for (uint32_t i = 0; i < n; i++)
            highest = std::max(highest, pl[i].*clock);
        for (uint32_t i = 0; i < n; i++) {
            // The caller has already put the top level's clock and voltage into level 0 when
            // switching is off, so copying level 0's voltage gives every level the top one.
            pl[i].*clock = highest;
            pl[i].*voltage = pl[0].*voltage;
        }
        return;
    }
    // A running maximum going upwards: clocks of 300, 250, 500 become 300, 300, 500. Going upwards
    // matters, since each level is compared with the already raised one below it.
    for (uint32_t i = 1; i < n; i++) {
        pl[i].*clock = std::max(pl[i].*clock, pl[i - 1].*clock);
        pl[i].*voltage = std::max(pl[i].*voltage, pl[i - 1].*voltage);
    }
}

// The first lit CRTC's watermarks over its line time, for the SMC's
// memory-clock switch; nothing is reported.
void upload_display_data(vazodu_device* rdev)
{
    const uint32_t active = rdev->pm.dpm.new_active_crtcs;
    for (uint32_t i = 0; i < rdev->num_crtc && i < VAZODU_MAX_CRTCS; i++) {
        if (!(active & (1u << i)))
            continue;
        const vazodu_crtc* crtc = rdev->mode_info.crtcs[i];
        // The line time divides the watermarks below, so 0 has to be caught here. The search ends
        // at this CRTC even so; a later lit one is not tried.
        if (!crtc || !crtc->line_time)
            return;
        if (si_smc_write_soft_register(rdev, SOFT_REG_CRTC_INDEX, uint32_t(crtc->crtc_id)) ||
            si_smc_write_soft_register(rdev, SOFT_REG_CRTC_HIGH_WATERMARK, crtc->wm_high / crtc->line_time))
            return;
        (void)si_smc_write_soft_register(rdev, SOFT_REG_CRTC_LOW_WATERMARK, crtc->wm_low / crtc->line_time);
        return;
    }
}

void set_pcie_lanes(vazodu_device* rdev, const vazodu_ps* new_ps, const vazodu_ps* old_ps)
{
    // Compares only the lane field, so states that differ in other caps do not retrain the link.
    if (CAPS_PCIE_LANES_MINUS_1.get(new_ps->caps) == CAPS_PCIE_LANES_MINUS_1.get(old_ps->caps))
        return;
    const uint32_t lanes = si_pcie_lane_request(new_ps->caps);
    if (!lanes || !rdev->asic->pm.set_pcie_lanes)
        return;
    rdev->asic->pm.set_pcie_lanes(rdev, int(lanes));
    // The SMC is told the width read back from the link, not the one requested, since the two can
    // differ.
    if (rdev->asic->pm.get_pcie_lanes)
        (void)si_smc_write_soft_register(rdev, SOFT_REG_NON_ULV_PCIE_LINK_WIDTH,
                                         uint32_t(rdev->asic->pm.get_pcie_lanes(rdev)));
}

// Acts only on a change from the clocks of the last completed switch, which
// si_dpm_post_set_power_state records.
void set_vce_clocks(vazodu_device* rdev, const si_vce_clocks& new_clocks, const si_vce_clocks& old_clocks)
{
    if (new_clocks.evclk == old_clocks.evclk && new_clocks.ecclk == old_clocks.ecclk)
        return;
    // Gating goes on only when both clocks are 0, and is settled before the clocks are programmed.
    vce_set_clock_gating(rdev, new_clocks.evclk == 0 && new_clocks.ecclk == 0);
    if (rdev->asic->pm.set_vce_clocks)
        (void)rdev->asic->pm.set_vce_clocks(rdev, new_clocks.evclk, new_clocks.ecclk);
}

// Two level messages with their arguments, the second only when the first
// was taken.
int send_pair(vazodu_device* rdev, uint16_t first, uint32_t first_arg, uint16_t second, uint32_t second_arg)
{
    if (!answered(si_smc_send_message_with_arg(rdev, first, first_arg)) ||
        !answered(si_smc_send_message_with_arg(rdev, second, second_arg)))
        return -EINVAL;
    return 0;
}

}  // namespace

// ---- the adjust rules ----

si_clock_limits si_board_clock_limits(vazodu_device* rdev)
{
    si_clock_limits limits{};
    const pci_device* pdev = rdev->pdev;
    // Without a PCI device both limits stay 0, which means unlimited.
    if (!pdev)
        return limits;
    for (const clock_quirk& q : CLOCK_QUIRKS) {
        if (q.vendor == pdev->vendor && q.device == pdev->device && q.subsystem_vendor == pdev->subsystem_vendor &&
            q.subsystem_device == pdev->subsystem_device) {
            limits = {q.max_sclk, q.max_mclk};
            break;
        }
    }
    // Applies to this revision whatever its subsystem ids are. It replaces only the memory limit;
    // an engine limit from the table above would stay.
    if (pdev->device == LIMITED_MCLK_DEVICE && pdev->revision == LIMITED_MCLK_REVISION)
        limits.max_mclk = LIMITED_MCLK;
    return limits;
}

// Turns the caps field into a lane count, or 0 for a width PCIe does not offer: a field of 11
// gives 12 lanes, a field of 2 would be 3 lanes and gives 0. set_pcie_lanes leaves the link alone
// on 0.
uint32_t si_pcie_lane_request(uint32_t caps)
{
    const uint32_t lanes = CAPS_PCIE_LANES_MINUS_1.get(caps) + 1;
    for (uint32_t valid : VALID_LANE_COUNTS)
        if (lanes == valid)
            return lanes;
    return 0;
}

// Rewrites the state's levels in place. Voltages and clocks are first cut to the limits, then
// level 0 is chosen and the levels above are ordered from it, and last the voltages are raised to
// what the clocks need. The later passes rely on the earlier ones, so their order matters.
void si_apply_state_adjust_rules(vazodu_device* rdev, vazodu_ps* rps)
{
    ni_ps* ps = ni_get_ps(rps);
    const uint32_t n = std::min<uint32_t>(ps->performance_level_count, NI_MAX_LEVELS);
    // An empty state must stop here: n is unsigned, so n - 1 below would wrap.
    if (n == 0)
        return;
    rv7xx_pl* pl = ps->performance_levels;
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    const vazodu_dpm_dynamic_state& dyn = dpm.dyn_state;
    const si_clock_limits board = si_board_clock_limits(rdev);

    const vazodu_vce_state* vce = nullptr;
    uint16_t vce_vddc = 0;
    // A reference into the power info, cleared first. A state without VCE thus requests clocks of
    // 0, which set_vce_clocks later turns into gating.
    si_vce_clocks& vce_clocks = si_get_pi(rdev)->requested_vce;
    vce_clocks = {};
    if (rps->vce_active && dpm.vce_level < VAZODU_MAX_VCE_LEVELS) {
        vce = &dpm.vce_states[dpm.vce_level];
        vce_clocks = {vce->evclk, vce->ecclk};
        vce_vddc = min_vce_voltage(rdev, vce->evclk, vce->ecclk);
    }

    // A memory-clock change has to fit into the vertical blank, so several lit displays or too
    // short a blank pin the memory clock to one value.
    bool disable_mclk_switching = dpm.new_active_crtc_count > 1 || ni_dpm_vblank_too_short(rdev);
    bool disable_sclk_switching = false;
    // With either UVD clock set, both the engine and the memory clock are pinned.
    if (rps->vclk || rps->dclk)
        disable_mclk_switching = disable_sclk_switching = true;
    const vazodu_clock_and_voltage_limits& max = dpm.ac_power ? dyn.max_clock_voltage_on_ac
                                                              : dyn.max_clock_voltage_on_dc;

    // Runs from the second highest level down and lowers any VDDC above its upper neighbour's:
    // 900, 1000, 950 becomes 900, 950, 950. With one level the loop does not run.
    for (uint32_t i = n - 1; i-- > 0;)
        pl[i].vddc = std::min(pl[i].vddc, pl[i + 1].vddc);
    if (!dpm.ac_power) {
        const vazodu_clock_and_voltage_limits& dc = dyn.max_clock_voltage_on_dc;
        for (uint32_t i = 0; i < n; i++) {
            pl[i].mclk = std::min(pl[i].mclk, dc.mclk);
            pl[i].sclk = std::min(pl[i].sclk, dc.sclk);
            pl[i].vddc = std::min(pl[i].vddc, dc.vddc);
            pl[i].vddci = std::min(pl[i].vddci, dc.vddci);
        }
    }

    // These start at 0, which limit() takes as no cap, so a table that yields no clock restricts
    // nothing.
    uint32_t max_sclk_vddc = 0, max_mclk_vddci = 0, max_mclk_vddc = 0;
    btc_get_max_clock_from_voltage_dependency_table(&dyn.vddc_dependency_on_sclk, &max_sclk_vddc);
    btc_get_max_clock_from_voltage_dependency_table(&dyn.vddci_dependency_on_mclk, &max_mclk_vddci);
    btc_get_max_clock_from_voltage_dependency_table(&dyn.vddc_dependency_on_mclk, &max_mclk_vddc);
    // The caps only ever lower a clock, so the tightest one wins whatever their order.
    for (uint32_t i = 0; i < n; i++) {
        limit(&pl[i].sclk, max_sclk_vddc);
        limit(&pl[i].mclk, max_mclk_vddci);
        limit(&pl[i].mclk, max_mclk_vddc);
        limit(&pl[i].sclk, board.max_sclk);
        limit(&pl[i].mclk, board.max_mclk);
    }

    // The lowest level: the top level's clocks where switching is off.
    const rv7xx_pl& top = pl[n - 1];
    // Read into locals before level 0 is written, as top is a reference and is level 0 itself in a
    // state with one level.
    uint32_t mclk = disable_mclk_switching ? top.mclk : pl[0].mclk;
    uint16_t vddci = disable_mclk_switching ? top.vddci : pl[0].vddci;
    uint32_t sclk = disable_sclk_switching ? top.sclk : pl[0].sclk;
    uint16_t vddc = disable_sclk_switching ? top.vddc : pl[0].vddc;
    if (vce) {
        // The VCE state's clocks are a floor for level 0. The ordering below carries them to the
        // higher levels.
        sclk = std::max(sclk, vce->sclk);
        mclk = std::max(mclk, vce->mclk);
    }
    pl[0].sclk = sclk;
    pl[0].mclk = mclk;
    pl[0].vddc = vddc;
    pl[0].vddci = vddci;

    // The engine clock is ordered together with VDDC and the memory clock with VDDCI; each pair is
    // held fixed only if its own switching is off.
    order_levels(pl, n, &rv7xx_pl::sclk, &rv7xx_pl::vddc, disable_sclk_switching);
    order_levels(pl, n, &rv7xx_pl::mclk, &rv7xx_pl::vddci, disable_mclk_switching);

    for (uint32_t i = 0; i < n; i++)
        btc_adjust_clock_combinations(rdev, &max, &pl[i]);
    for (uint32_t i = 0; i < n; i++) {
        // The VCE floor goes in before the dependency and delta rules, so that they work on the
        // raised VDDC.
        pl[i].vddc = std::max(pl[i].vddc, vce_vddc);
        btc_apply_level_dependency_rules(rdev, max, &pl[i]);
    }
    // Comes after the other voltage rules because it relates VDDC to VDDCI and so needs both
    // settled.
    for (uint32_t i = 0; i < n; i++)
        btc_apply_voltage_delta_rules(rdev, max.vddc, max.vddci, &pl[i].vddc, &pl[i].vddci);

    // Judged last, on the final voltages: one level above the DC limit is enough to make the state
    // unfit for battery.
    ps->dc_compatible = true;
    for (uint32_t i = 0; i < n; i++)
        if (pl[i].vddc > dyn.max_clock_voltage_on_dc.vddc)
            ps->dc_compatible = false;
}

// ---- the dispatch slots ----

int si_dpm_pre_set_power_state(vazodu_device* rdev)
{
    si_power_info* si = si_get_pi(rdev);
    vazodu_ps* requested = rdev->pm.dpm.requested_ps;
    if (!si || !si_dpm_has_levels(requested))
        return -EINVAL;
    // The rules work on the power info's requested_rps, which si_dpm_set_power_state then switches
    // to. This slot therefore has to run before the switch.
    ni_update_requested_ps(rdev, requested);
    si_apply_state_adjust_rules(rdev, &si->ni.eg.requested_rps);
    return 0;
}

// Makes the requested state and VCE clocks the current ones. It belongs after the switch, which
// still needs the old values to tell what changes.
void si_dpm_post_set_power_state(vazodu_device* rdev)
{
    if (si_power_info* si = si_get_pi(rdev)) {
        ni_update_current_ps(rdev, &si->ni.eg.requested_rps);
        si->current_vce = si->requested_vce;
    }
}

// Drops a forced level first, then leaves one level enabled, so the SMC cannot move between levels
// while its tables are replaced.
int si_restrict_performance_levels_before_switch(vazodu_device* rdev)
{
    if (!answered(si_smc_send_message(rdev, SI_SMC_MSG_NO_FORCED_LEVEL)) ||
        !answered(si_smc_send_message_with_arg(rdev, SI_SMC_MSG_SET_ENABLED_LEVELS, 1)))
        return -EINVAL;
    return 0;
}

int si_set_sw_state(vazodu_device* rdev)
{
    return answered(si_smc_send_message(rdev, SI_SMC_MSG_SWITCH_TO_SW_STATE)) ? 0 : -EINVAL;
}

// Writes the TDP limits while the SMC is halted, then resumes it and switches to the driver state
// again. The chain stops at the first error, so a step runs only if those before it succeeded.
int si_power_control_set_level(vazodu_device* rdev)
{
    int r;
    if ((r = si_restrict_performance_levels_before_switch(rdev)) || (r = si_halt_smc(rdev)) ||
        (r = si_populate_smc_tdp_limits(rdev)) || (r = si_populate_smc_tdp_limits_2(rdev)) ||
        (r = si_resume_smc(rdev)) || (r = si_set_sw_state(rdev)))
        return r;
    return 0;
}

int si_dpm_set_power_state(vazodu_device* rdev)
{
    si_power_info* si = si_get_pi(rdev);
    if (!si)
        return -EINVAL;
    evergreen_power_info* eg = &si->ni.eg;
    vazodu_ps* new_ps = &eg->requested_rps;
    vazodu_ps* old_ps = &eg->current_rps;
    // The current state is checked as well, because the UVD and lane steps compare the two.
    if (!si_dpm_has_levels(new_ps) || !si_dpm_has_levels(old_ps))
        return -EINVAL;
    int r;
    if ((r = si_dpm_step(si_restrict_performance_levels_before_switch(rdev),
                  "si_restrict_performance_levels_before_switch")))
        return r;
    // Paired with the call after the switch: the two sit on either side of the engine-clock
    // change, so each can act on its own direction of change.
    ni_set_uvd_clock_before_set_eng_clock(rdev, new_ps, old_ps);
    // The SMC is halted from here until its resume; a halt that did not
    // take leaves the driver state as the SMC runs it.
    if ((r = si_dpm_step(si_enable_power_containment(rdev, new_ps, false), "si_enable_power_containment")) ||
        (r = si_dpm_step(si_enable_smc_cac(rdev, new_ps, false), "si_enable_smc_cac")) ||
        (r = si_dpm_step(si_halt_smc(rdev), "si_halt_smc")) ||
        (r = si_dpm_step(si_upload_sw_state(rdev, new_ps), "si_upload_sw_state")))
        return r;
    upload_display_data(rdev);
    // The MC register table is uploaded only with dynamic AC timing on; otherwise r keeps the 0 of
    // the steps before.
    if (eg->dynamic_ac_timing && (r = si_dpm_step(si_upload_mc_reg_table(rdev, new_ps), "si_upload_mc_reg_table")))
        return r;
    // The driver levels use arbiter sets from 3 up; a lower start would overwrite the initial,
    // ACPI and ULV sets.
    if ((r = si_dpm_step(si_program_memory_timing_parameters(rdev, new_ps, ARB_FIRST_DRIVER_SET),
                  "si_program_memory_timing_parameters")))
        return r;
    set_pcie_lanes(rdev, new_ps, old_ps);
    if ((r = si_dpm_step(si_resume_smc(rdev), "si_resume_smc")) ||
        (r = si_dpm_step(si_set_sw_state(rdev), "si_set_sw_state")))
        return r;
    ni_set_uvd_clock_after_set_eng_clock(rdev, new_ps, old_ps);
    set_vce_clocks(rdev, si->requested_vce, si->current_vce);
    // CAC returns before power containment, the reverse of the order they went off in, because
    // containment relies on the power CAC estimates. The TDP limits follow last and halt the SMC
    // once more.
    if ((r = si_dpm_step(si_enable_smc_cac(rdev, new_ps, true), "si_enable_smc_cac")) ||
        (r = si_dpm_step(si_enable_power_containment(rdev, new_ps, true), "si_enable_power_containment")) ||
        (r = si_dpm_step(si_power_control_set_level(rdev), "si_power_control_set_level")))
        return r;
    return 0;
}

void si_dpm_display_configuration_changed(vazodu_device* rdev)
{
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    const uint32_t active = dpm.new_active_crtcs;
    const int count = dpm.new_active_crtc_count;
    // A count below 0 is treated like no display.
    const uint32_t gap = count <= 0 ? DISP_GAP_NO_DISPLAY : count == 1 ? DISP_GAP_ONE_DISPLAY : DISP_GAP_MULTIPLE;
    wreg_mask(rdev, CG_DISPLAY_GAP_CNTL, DISP_GAP.mask(), DISP_GAP.make(gap));
    if (count > 0) {
        const uint32_t v = rreg(rdev, DCCG_DISP_SLOW_SELECT);
        // The selection is changed only when the pipe it names is dark; a lit one is kept even if
        // a lower pipe is lit too.
        if (!(active & (1u << DISP1_SLOW_SELECT.get(v)))) {
            // Pipe 0 remains the choice if no active bit falls within the CRTCs searched.
            uint32_t pipe = 0;
            for (uint32_t i = 0; i < rdev->num_crtc && i < VAZODU_MAX_CRTCS; i++) {
                if (active & (1u << i)) {
                    pipe = i;
                    break;
                }
            }
            // Written from the value read above, so the register's other fields survive.
            wreg(rdev, DCCG_DISP_SLOW_SELECT, DISP1_SLOW_SELECT.set(v, pipe));
        }
    }
    (void)si_smc_send_message(rdev, count > 0 ? SI_SMC_MSG_HAS_DISPLAY : SI_SMC_MSG_NO_DISPLAY);
}

int si_dpm_force_performance_level(vazodu_device* rdev, int level)
{
    const si_power_info* si = si_get_pi(rdev);
    if (!si)
        return -EINVAL;
    // The level count comes from the current state, so forcing refers to what the SMC runs now,
    // not to a pending request.
    const uint32_t levels = si->ni.current_ps.performance_level_count;
    int r;
    switch (level) {
    case FORCED_LEVEL_HIGH:
        // High opens the full range of levels before it forces, whereas low and auto drop the
        // forcing before they set the range.
        r = send_pair(rdev, SI_SMC_MSG_SET_ENABLED_LEVELS, levels, SI_SMC_MSG_SET_FORCED_LEVELS, 1);
        break;
    case FORCED_LEVEL_LOW:
        r = send_pair(rdev, SI_SMC_MSG_SET_FORCED_LEVELS, 0, SI_SMC_MSG_SET_ENABLED_LEVELS, 1);
        break;
    case FORCED_LEVEL_AUTO:
        r = send_pair(rdev, SI_SMC_MSG_SET_FORCED_LEVELS, 0, SI_SMC_MSG_SET_ENABLED_LEVELS, levels);
        break;
    default:
        return -EINVAL;
    }
    if (r)
        return r;
    // Recorded only once both messages were taken, so a refused request leaves the previous value
    // in place.
    rdev->pm.dpm.forced_level = uint32_t(level);
    return 0;
}
