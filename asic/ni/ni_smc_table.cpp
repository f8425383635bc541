// CAYMAN's SMC state table: the one-level initial, ACPI and ULV states
// built at enable from the boot state and the saved clock registers (the
// Cypress builders' levels, widened to CAYMAN's 148-byte layout), the
// driver state of up to 16 levels uploaded at each switch with its
// power-containment, SQ-ramping and activity-threshold values, and the
// arbiter register sets the SMC switches between.
#include <cstring>

#include "asic/evergreen/cypress_dpm.h"
#include "asic/ni/ni_cac.h"
#include "asic/ni/ni_dpm.h"
#include "asic/r600/dpm.h"
#include "asic/rv770/dpm.h"
#include "asic/rv770/smc.h"
#include "asic/rv770/smc_table.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"

namespace {

namespace img = ni_smc_image;

// ni_program_memory_timing_parameters reads this register and the next back after the ATOM call
// has set them, and they become the first eight bytes of an arbiter set.
constexpr reg32 MC_ARB_DRAM_TIMING{0x2774};
constexpr reg32 MC_ARB_DRAM_TIMING2{0x2778};
constexpr uint32_t SQ_THROTTLE_OFF = 0x3FFF3FFF, SQ_THROTTLE_2_OFF = 0x7BFF3FFF;
constexpr uint32_t SQ_THROTTLE_RAMP = 0x3FFF0012, SQ_THROTTLE_2_RAMP = 0x781E0015;
constexpr uint32_t THRESHOLDS_NONE = 0x0000FFFF;
constexpr uint32_t DPM_CAPS_NO_DC = 0x4000;
constexpr uint8_t STROBE_ENABLE = 0x10;
constexpr uint8_t MC_FLAG_RTT = 0x4;
constexpr uint8_t STATE_FLAG_POWER_BOOST = 0x2;
// Level i of the driver state points at arbiter set 3 + i, so level 2 uses set 5. Timings written
// for a driver state must start at the same set, while ni_init_smc_table writes the boot state's
// from set 0.
constexpr uint8_t ARB_REFRESH_DRIVER_FIRST = 3;
constexpr uint16_t SOFT_REG_WATERMARK_THRESHOLD = 0x80;
// The activity thresholds' words hold at most this many levels.
constexpr uint32_t MAX_THRESHOLD_LEVELS = 8;

// A level in host order: what the RV770-type level holds, and CAYMAN's own.
struct ni_smc_level {
    rv770_smc_hw_performance_level hw;
    uint32_t spll_func_cntl_4;
    rv770_smc_voltage_value std_vddc;
    uint8_t arb_refresh_set;
    uint32_t sq_throttle, sq_throttle_2;
    uint8_t pulse_skip_limit;
    uint8_t pc_steps[3];
};

// Writes three bytes, the value high byte first and then the index: value 0x044C with index 5
// becomes 04 4C 05. Whatever follows them keeps what encode_level's memset left.
void store_voltage(uint8_t* p, const rv770_smc_voltage_value& v)
{
    p[0] = uint8_t(v.value >> 8);
    p[1] = uint8_t(v.value);
    p[2] = v.index;
}

// Turns one host-order level into the SMC's big-endian layout. The whole record is cleared first,
// so bytes that no store below reaches go out as zero instead of as remains of an earlier state.
void encode_level(const ni_smc_level& l, uint8_t* p)
{
    memset(p, 0, img::LEVEL_BYTES);
    p[img::LEVEL_ARB] = l.hw.arb_refresh_state;
    p[img::LEVEL_MC_SET] = l.hw.seq_value;
    p[img::LEVEL_DISPLAY_WM] = l.hw.display_watermark;
    p[img::LEVEL_PCIE_GEN2] = l.hw.pcie_gen2;
    p[img::LEVEL_STROBE] = l.hw.strobe_mode;
    p[img::LEVEL_MC_FLAGS] = l.hw.mc_flags;
    ni_store_be32(p + img::LEVEL_A_T, l.hw.a_t);
    ni_store_be32(p + img::LEVEL_B_SP, l.hw.b_sp);
    const rv770_smc_sclk_value& s = l.hw.sclk;
    // The array order is the order of the words in the SMC's level. The fourth PLL word comes from
    // CAYMAN's own field because the RV770-type level has no place for it, and the loop bound must
    // follow the length of the array.
    const uint32_t sclk[] = {s.cg_spll_func_cntl,       s.cg_spll_func_cntl_2,       s.cg_spll_func_cntl_3,
                             l.spll_func_cntl_4,        s.cg_spll_spread_spectrum,   s.cg_spll_spread_spectrum_2,
                             s.sclk_value};
    for (uint32_t i = 0; i < 7; i++)
        ni_store_be32(p + img::LEVEL_SCLK + 4 * i, sclk[i]);
    const rv770_smc_mclk_value& m = l.hw.mclk;
    const uint32_t mclk[] = {m.mpll_ad_func_cntl, m.mpll_ad_func_cntl_2, m.mpll_dq_func_cntl,
                             m.mpll_dq_func_cntl_2, m.mclk_pwrmgt_cntl, m.dll_cntl,
                             m.mpll_ss,           m.mpll_ss2,           m.mclk_value};
    // The nine words begin 12 bytes into the memory-clock block; the loop leaves those first 12
    // bytes as the memset made them.
    for (uint32_t i = 0; i < 9; i++)
        ni_store_be32(p + img::LEVEL_MCLK + 12 + 4 * i, mclk[i]);
    store_voltage(p + img::LEVEL_VDDC, l.hw.vddc);
    store_voltage(p + img::LEVEL_MVDD, l.hw.mvdd);
    store_voltage(p + img::LEVEL_VDDCI, l.hw.vddci);
    store_voltage(p + img::LEVEL_STD_VDDC, l.std_vddc);
    p[img::LEVEL_STATE_FLAGS] = l.hw.state_flags;
    p[img::LEVEL_ARB_REFRESH] = l.arb_refresh_set;
    ni_store_be32(p + img::LEVEL_SQ_THROTTLE, l.sq_throttle);
    ni_store_be32(p + img::LEVEL_SQ_THROTTLE_2, l.sq_throttle_2);
    p[img::LEVEL_PULSE_SKIP] = l.pulse_skip_limit;
    memcpy(p + img::LEVEL_PC_STEPS, l.pc_steps, 3);
}

// The destination is not cleared beyond the levels written, so callers clear it beforehand, and it
// must have room for count levels. The one-level states have room for a single one.
void encode_state(const ni_smc_level* levels, uint32_t count, uint8_t flags, uint8_t* p)
{
    p[img::SWSTATE_FLAGS] = flags;
    p[img::SWSTATE_LEVEL_COUNT] = uint8_t(count);
    for (uint32_t i = 0; i < count; i++)
        encode_level(levels[i], p + img::SWSTATE_LEVELS + img::LEVEL_BYTES * i);
}

// The standard VDDC of a VDDC step: the CAC leakage table's at its index
// when the table has one, else the step's own.
rv770_smc_voltage_value standard_vddc(vazodu_device* rdev, const rv770_smc_voltage_value& vddc)
{
    const vazodu_cac_leakage_table& leakage = rdev->pm.dpm.dyn_state.cac_leakage_table;
    // Only the value is replaced; the index stays that of the step, so both results still name the
    // same voltage step.
    if (leakage.entries && vddc.index < leakage.count)
        return {leakage.entries[vddc.index].vddc, vddc.index};
    return vddc;
}

// A one-level state's level from the Cypress builders' level.
ni_smc_level one_level(vazodu_device* rdev, const rv770_smc_hw_performance_level& hw)
{
    // Value-initialised, so the pulse-skip limit, the containment steps and the arbiter set are
    // all 0. Set 0 is where ni_init_smc_table puts the boot state's timings.
    ni_smc_level l{};
    l.hw = hw;
    l.hw.arb_refresh_state = 0;
    l.spll_func_cntl_4 = ni_get_pi(rdev)->cg_spll_func_cntl_4;
    l.std_vddc = standard_vddc(rdev, hw.vddc);
    l.sq_throttle = SQ_THROTTLE_OFF;
    l.sq_throttle_2 = SQ_THROTTLE_2_OFF;
    return l;
}

// Level i of a new state as the SMC reads it, without the values that
// depend on the whole state.
int build_level(vazodu_device* rdev, const rv7xx_pl& pl, uint32_t i, uint32_t top_sclk, ni_smc_level* l)
{
    ni_power_info* ni = ni_get_pi(rdev);
    const rv7xx_power_info& pi = ni->eg.rv7xx;
    // With containment on, each level that reaches the top clock gets the high watermark;
    // otherwise levels from index 2 up do. For clocks 30000, 50000, 50000 the first rule marks the
    // last two and the second only the last.
    const bool watermark_high = ni->enable_power_containment ? pl.sclk >= top_sclk : i > 1;
    *l = {};
    if (const int r = cypress_build_smc_level(rdev, &pl, &l->hw, watermark_high ? 1 : 0))
        return r;
    // CAYMAN's firmware decodes its engine PLL words with its own scale.
    ni_smc_sclk_value s{};
    if (const int r = ni_calculate_sclk_params(rdev, pl.sclk, &s))
        return r;
    // This replaces the engine-clock words that cypress_build_smc_level has just stored, so it has
    // to come after that call. The memory-clock words and voltages of the Cypress level stay.
    l->hw.sclk = {s.vcg_spll_func_cntl,       s.vcg_spll_func_cntl_2,       s.vcg_spll_func_cntl_3,
                  s.vcg_spll_spread_spectrum, s.vcg_spll_spread_spectrum_2, s.sclk_value};
    l->spll_func_cntl_4 = s.vcg_spll_func_cntl_4;
    // The flag is added to those the Cypress builder chose, and only for GDDR5 levels that run
    // without strobe mode above the threshold clock.
    if (pi.mem_gddr5 && !(l->hw.strobe_mode & STROBE_ENABLE) && pl.mclk > ni->mclk_rtt_mode_threshold)
        l->hw.mc_flags |= MC_FLAG_RTT;
    // Copying the whole value first carries the index over and gives a usable default; with
    // voltage control on, only the value is then looked up again.
    l->std_vddc = l->hw.vddc;
    if (pi.voltage_control) {
        if (const int r = ni_get_std_voltage_value(rdev, pl.vddc, &l->std_vddc.value))
            return r;
    }
    l->hw.arb_refresh_state = 0;
    // The set number goes into CAYMAN's own field, while the RV770-type arb_refresh_state stays 0
    // for every level.
    l->arb_refresh_set = uint8_t(ARB_REFRESH_DRIVER_FIRST + i);
    // With dynamic AC timing each level names its own memory-controller register set, counted from
    // the first driver set; without it they all share set 0.
    l->hw.seq_value = ni->eg.dynamic_ac_timing ? uint8_t(cypress_smc::MC_SET_DRIVER_FIRST + i) : 0;
    return 0;
}

// Containment's pulse-skip limits and the boost limit the SMC reads at the
// state table's boost word; containment goes off when the state cannot
// take it.
void apply_power_containment(vazodu_device* rdev, const ni_ps& ps, ni_smc_level* levels)
{
    // Runs on levels that build_level has already filled and changes only their skip limit, steps
    // and state flags. Clearing enable_power_containment outlasts this call: nothing here sets it
    // again, and build_level's watermark rule reads it at the next upload.
    ni_power_info* ni = ni_get_pi(rdev);
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    if (!ni->enable_power_containment)
        return;
    // The adjustment is a percentage taken off the TDP limit. Above 100 it would make the limit
    // negative, and above the overdrive limit it is refused, so either case turns containment off.
    if (dpm.tdp_adjustment > dpm.tdp_od_limit || dpm.tdp_adjustment > 100) {
        ni->enable_power_containment = false;
        return;
    }
    // Both limits drop by the same amount. With a TDP limit of 200, a near limit of 180 and an
    // adjustment of 10, tdp is 180 and near is 180 + 180 - 200 = 160. The signed 64-bit sums let a
    // near limit below zero show up, and it is then passed on as 0.
    const int64_t tdp = int64_t(100 - dpm.tdp_adjustment) * dpm.tdp_limit / 100;
    const int64_t near = tdp + int64_t(dpm.near_tdp_limit) - int64_t(dpm.tdp_limit);
    uint32_t boost = ni_calculate_power_boost_limit(rdev, ps, near > 0 ? uint32_t(near) : 0);
    const rv7xx_power_info& pi = ni->eg.rv7xx;
    const uint64_t at = uint64_t(pi.state_table_start) + img::TABLE_BOOST_LIMIT;
    // The table address must fit the SMC's 16-bit SRAM addresses. If it does not, or the write
    // fails, the levels are worked out with a boost limit of 0, not with one the SMC never
    // received.
    if (at > 0xFFFF || rv770_write_smc_sram_dword(rdev, uint16_t(at),
                                                  ni_scale_power(boost, ni_device_power_scaling_factor(rdev)),
                                                  pi.sram_end))
        boost = 0;
    // Results go to a local array and reach the levels only on success, so a state that cannot
    // take containment keeps its levels unchanged.
    ni_level_containment c[NI_MAX_LEVELS]{};
    if (!ni_power_containment_levels(ps, ni->eg.uvd_enabled, boost, c)) {
        ni->enable_power_containment = false;
        return;
    }
    for (uint32_t i = 0; i < ps.performance_level_count; i++) {
        levels[i].pulse_skip_limit = c[i].pulse_skip_limit;
        memcpy(levels[i].pc_steps, c[i].steps, 3);
        if (c[i].power_boost)
            levels[i].hw.state_flags |= STATE_FLAG_POWER_BOOST;
    }
}

void apply_sq_ramping(vazodu_device* rdev, const ni_ps& ps, ni_smc_level* levels)
{
    ni_power_info* ni = ni_get_pi(rdev);
    const uint32_t threshold = rdev->pm.dpm.sq_ramping_threshold;
    if (!threshold) {
        ni->enable_sq_ramping = false;
        return;
    }
    for (uint32_t i = 0; i < ps.performance_level_count; i++) {
        // With a threshold of 75000 and clocks 30000, 50000 and 80000, only the third level gets
        // the ramp pair. When ramping is disabled, the levels all get the off pair.
        const bool ramp = ni->enable_sq_ramping && ps.performance_levels[i].sclk >= threshold;
        levels[i].sq_throttle = ramp ? SQ_THROTTLE_RAMP : SQ_THROTTLE_OFF;
        levels[i].sq_throttle_2 = ramp ? SQ_THROTTLE_2_RAMP : SQ_THROTTLE_2_OFF;
    }
}

// Each a_t word holds two thresholds: the upper half belongs to the step down from the level, the
// lower half to the step up. Step i of the loop fills the lower half of level i - 1 and all of
// level i, so the lowest level keeps 0 in its upper half and the highest keeps 0xFFFF in its lower
// half.
void apply_activity_thresholds(vazodu_device* rdev, const ni_ps& ps, ni_smc_level* levels)
{
    const evergreen_power_info& eg = ni_get_pi(rdev)->eg;
    const rv7xx_power_info& pi = eg.rv7xx;
    const uint32_t n = ps.performance_level_count;
    if (n == 1) {
        levels[0].hw.a_t = THRESHOLDS_NONE;
        return;
    }
    levels[0].hw.a_t = 0;
    for (uint32_t i = 1; i < n; i++) {
        uint32_t t = 1000 * i;
        // For levels 1, 2 and 3 the time is 1000, 2000, 3000 without UVD, 2000, 4000, 6000 with
        // UVD and its handshake, and 2000, 10000, 18000 with UVD alone.
        if (eg.uvd_enabled)
            t = eg.uvd_enabled_handshake ? (2 * (i - 1) + 2) * 1000 : (8 * (i - 1) + 2) * 1000;
        uint32_t tl = 0, th = 0;
        // A nonzero result means no thresholds could be calculated, and fixed ones 250 either side
        // of 1000 * i are used: 2250 and 1750 for level 2.
        if (r600_calculate_at(t, 500, ps.performance_levels[i].sclk, ps.performance_levels[i - 1].sclk, &tl, &th)) {
            tl = 1000 * i + 250;
            th = 1000 * i - 250;
        }
        // The top level scales its upper half by pbsp and the others by bsp; the lower half uses
        // bsp throughout. With bsp 40000 a tl of 1250 becomes 1250 * 40000 / 20000 = 2500.
        const uint32_t s = i == n - 1 ? pi.pbsp : pi.bsp;
        uint32_t& below = levels[i - 1].hw.a_t;
        below = (below & 0xFFFF0000) | (uint32_t(uint64_t(tl) * pi.bsp / 20000) & 0xFFFF);
        levels[i].hw.a_t = uint32_t(uint64_t(th) * s / 20000) << 16 | 0xFFFF;
    }
}

}  // namespace

// Builds the complete table in the host copy, then writes the boot state's arbiter sets, and
// uploads the table last. A boot state without private data or levels is refused with -22, since
// level 0 is read unconditionally.
int ni_init_smc_table(vazodu_device* rdev)
{
    ni_power_info* ni = ni_get_pi(rdev);
    rv7xx_power_info* pi = &ni->eg.rv7xx;
    vazodu_ps* boot = rdev->pm.dpm.boot_ps;
    if (!boot || !boot->ps_priv || !ni_get_ps(boot)->performance_level_count)
        return -EINVAL;
    // The Cypress builders read the boot level as an RV7xx state's lowest.
    rv7xx_ps as_rv7xx{};
    as_rv7xx.low = ni_get_ps(boot)->performance_levels[0];
    // The copy points at a local rv7xx_ps, so it serves only the Cypress builders within this
    // call.
    vazodu_ps view = *boot;
    view.ps_priv = &as_rv7xx;
    rv770_smc_statetable t{};
    cypress_fill_smc_table_header(rdev, &t);
    // CAYMAN's SMC reads its own NI controller where Cypress's reads the
    // Evergreen one.
    t.thermal_protect_type =
        rv770_thermal_protect_type(rdev->pm.int_thermal_type, {THERMAL_TYPE_NI, THERMAL_TYPE_EMC2103_WITH_INTERNAL});
    if (const int r = cypress_build_initial_state(rdev, &view, &t))
        return r;
    if (const int r = cypress_build_acpi_state(rdev, &t))
        return r;
    rv770_smc_encode_statetable(t, rv770_mclk_layout::rv770, pi->smc_image);

    uint8_t* table = ni->smc_statetable;
    memset(table, 0, img::TABLE_BYTES);
    // Only the leading part of the RV770-type image, up to the end of its voltage tables, is
    // reused. Its states have narrower levels and are encoded again below.
    memcpy(table, pi->smc_image, img::TABLE_VOLTAGE_BYTES);
    const ni_smc_level initial = one_level(rdev, t.initial_state.levels[0]);
    const ni_smc_level acpi = one_level(rdev, t.acpi_state.levels[0]);
    encode_state(&initial, 1, t.initial_state.flags, table + img::TABLE_INITIAL);
    encode_state(&acpi, 1, t.acpi_state.flags, table + img::TABLE_ACPI);
    // The driver and ULV states start as copies of the initial state, so the SMC finds a valid
    // level in both; ni_upload_sw_state later replaces the driver state.
    memcpy(table + img::TABLE_DRIVER, table + img::TABLE_INITIAL, img::ONE_LEVEL_STATE_BYTES);
    memcpy(table + img::TABLE_ULV, table + img::TABLE_INITIAL, img::ONE_LEVEL_STATE_BYTES);
    pi->boot_sclk = as_rv7xx.low.sclk;
    // Takes the real boot state, not the view, because the function reads the private data as an
    // ni_ps.
    if (const int r = ni_program_memory_timing_parameters(rdev, boot, 0))
        return r;
    return rv770_copy_bytes_to_smc(rdev, pi->state_table_start, table, img::TABLE_BYTES, pi->sram_end);
}

int ni_upload_sw_state(vazodu_device* rdev, vazodu_ps* new_ps)
{
    ni_power_info* ni = ni_get_pi(rdev);
    rv7xx_power_info& pi = ni->eg.rv7xx;
    if (!new_ps || !new_ps->ps_priv)
        return -EINVAL;
    const ni_ps& ps = *ni_get_ps(new_ps);
    const uint32_t n = ps.performance_level_count;
    // A state without levels is never run; the activity thresholds hold at
    // most eight, so nothing is written for more.
    if (n == 0 || n > MAX_THRESHOLD_LEVELS)
        return -EINVAL;
    // Levels are expected in rising clock order: the last one's clock serves as the top clock for
    // the watermarks and for the soft register.
    const uint32_t top = ps.performance_levels[n - 1].sclk;
    ni_smc_level levels[NI_MAX_LEVELS]{};
    for (uint32_t i = 0; i < n; i++) {
        if (const int r = build_level(rdev, ps.performance_levels[i], i, top, &levels[i]))
            return r;
    }
    (void)rv770_write_smc_soft_register(rdev, SOFT_REG_WATERMARK_THRESHOLD, ni_top_sclk_soft_register_value(top));
    // The last level gets psp and those below it dsp; a state with one level therefore uses psp
    // alone.
    for (uint32_t i = 0; i < n; i++)
        levels[i].hw.b_sp = i + 1 < n ? pi.dsp : pi.psp;
    // These three passes need every level built, because build_level resets the level it fills and
    // the activity thresholds compare neighbouring clocks.
    apply_power_containment(rdev, ps, levels);
    apply_sq_ramping(rdev, ps, levels);
    apply_activity_thresholds(rdev, ps, levels);

    uint8_t* state = ni->smc_statetable + img::TABLE_DRIVER;
    // The full driver area is cleared and uploaded whatever the level count, so a state with three
    // levels leaves nothing of an earlier one with five.
    memset(state, 0, img::DRIVER_STATE_BYTES);
    encode_state(levels, n, (new_ps->caps & DPM_CAPS_NO_DC) ? 0 : PPSMC_SWSTATE_FLAG_DC, state);
    const uint64_t at = uint64_t(pi.state_table_start) + img::TABLE_DRIVER;
    if (at > 0xFFFF)
        return -EINVAL;
    return rv770_copy_bytes_to_smc(rdev, uint16_t(at), state, img::DRIVER_STATE_BYTES, pi.sram_end);
}

// Writes one arbiter set per level, starting at first_set. A failure part way leaves the sets
// already written in place and returns the error.
int ni_program_memory_timing_parameters(vazodu_device* rdev, vazodu_ps* state, uint32_t first_set)
{
    ni_power_info* ni = ni_get_pi(rdev);
    if (!state || !state->ps_priv)
        return -EINVAL;
    const ni_ps& ps = *ni_get_ps(state);
    for (uint32_t i = 0; i < ps.performance_level_count && i < NI_MAX_LEVELS; i++) {
        const rv7xx_pl& pl = ps.performance_levels[i];
        const uint32_t refresh = rv770_calculate_memory_refresh_rate(rdev, pl.sclk);
        // The timings pass through the hardware registers: this call sets them for one level and
        // the reads below collect them, so it must come first in each round.
        vazodu_atom_set_engine_dram_timings(rdev, pl.sclk, pl.mclk);
        uint8_t set[img::ARB_SET_BYTES] = {};
        ni_store_be32(set, rreg(rdev, MC_ARB_DRAM_TIMING));
        ni_store_be32(set + 4, rreg(rdev, MC_ARB_DRAM_TIMING2));
        set[8] = uint8_t(refresh);
        const uint64_t at = uint64_t(ni->arb_table_start) + img::ARB_SETS + uint64_t(img::ARB_SET_BYTES) * (first_set + i);
        if (at > 0xFFFF)
            return -EINVAL;
        if (const int r = rv770_copy_bytes_to_smc(rdev, uint16_t(at), set, img::ARB_SET_BYTES, ni->eg.rv7xx.sram_end))
            return r;
    }
    return 0;
}

int ni_init_arb_table_index(vazodu_device* rdev)
{
    ni_power_info* ni = ni_get_pi(rdev);
    uint32_t v = 0;
    // The current set's index occupies the top byte of the table's first dword. Reading it first
    // lets the other 24 bits survive: 0x0A123456 keeps 123456 and gets F1 on top.
    if (const int r = rv770_read_smc_sram_dword(rdev, ni->arb_table_start, &v, ni->eg.rv7xx.sram_end))
        return r;
    return rv770_write_smc_sram_dword(rdev, ni->arb_table_start, (v & 0x00FFFFFF) | NI_ARB_F1 << 24,
                                      ni->eg.rv7xx.sram_end);
}
