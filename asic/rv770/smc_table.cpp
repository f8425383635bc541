// The SMC's state table from the power states: the whole table at DPM
// enable (initial, ACPI and driver states) and the driver state at each
// switch, with RV770's own engine- and memory-clock records. Everything is
// built in host order inside the power information and copied as its
// big-endian image only at the end, so a failed build sends nothing.
#include "asic/rv770/dpm.h"
#include "asic/rv770/dpm_regs.h"
#include "asic/rv770/smc.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/atom/output_info.h"
#include "host/lib/errno.h"
#include "host/lib/string.h"

using namespace rv770_dpm;

namespace {

constexpr uint8_t ARB_INITIAL = 10;          // the initial and ACPI states' arbiter set
constexpr uint8_t ARB_DRIVER_FIRST = 11;     // 11, 12, 13 for the driver state's levels
// In the layout of a_t, with the lower threshold in the high half and the upper one in the low
// half, this is a lower threshold of 0 and the largest upper one.
constexpr uint32_t THRESHOLDS_NONE = 0x0000FFFF;
constexpr uint8_t MVDD_LOW_INDEX = 0, MVDD_HIGH_INDEX = 1;
constexpr uint16_t MVDD_LOW_VALUE = 0, MVDD_HIGH_VALUE = 0xFFFF;
// Platform capabilities of the power table and the table flags they set.
constexpr uint32_t PP_PLATFORM_CAP_GPIO_ACDC = 0x20;
constexpr uint32_t PP_PLATFORM_CAP_HARDWARE_DC = 0x80;
constexpr uint32_t PP_PLATFORM_CAP_ACDC_SWITCH = 0x2000;
constexpr uint32_t PP_PLATFORM_CAP_DC_REGULATOR_HOT = 0x4000;
constexpr uint8_t SYSTEMFLAG_GPIO_DC = 0x1;
constexpr uint8_t SYSTEMFLAG_HARDWARE_DC = 0x2;
constexpr uint8_t SYSTEMFLAG_GDDR5 = 0x4;
constexpr uint8_t EXTRAFLAGS_ACDC_SWITCH = 0x1;
constexpr uint8_t EXTRAFLAGS_DC_USE_REGULATOR_HOT = 0x8;
constexpr uint8_t THERMAL_PROTECT_NONE = 0xFF, THERMAL_PROTECT_INTERNAL = 0, THERMAL_PROTECT_EXTERNAL = 1;
constexpr uint32_t DPM_CAPS_NO_DC = 0x4000;
constexpr uint8_t STROBE_ENABLE = 0x10;
constexpr uint8_t MC_FLAGS_EDC = 0x3;
constexpr uint8_t SPLL_MUX_SEL = 2;
constexpr uint8_t COMPUTE_MEMORY_PLL_PARAM = 1;
// Entry 0 stands for divider 1, so rv770_populate_mclk_value must reject dividers outside 1 to 5
// before it indexes here.
constexpr uint32_t MEMORY_REFERENCE_DIVIDERS[] = {0, 16, 17, 20, 21};   // by divider - 1

// Reduced to 1 or 0 because a masked bit above bit 7 would be lost in the byte returned.
uint8_t flag(uint32_t flags, uint32_t bit) { return (flags & bit) ? 1 : 0; }

bool is_rv740(const vazodu_device* rdev) { return rdev->family == CHIP_RV740; }

rv770_mclk_layout layout_of(const vazodu_device* rdev) { return rv770_mclk_layout_of(rdev->family); }

// Level 0 of the initial state from the boot state's low level, the same
// for every RV7xx chip: the saved PLL words (RV770 has no memory
// spread-spectrum words to save, so they stay 0), the level's clocks.
void populate_initial_level(vazodu_device* rdev, const rv7xx_pl& pl, rv770_smc_hw_performance_level* level)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    const rv7xx_clock_registers& c = pi->clk_regs;
    // These are the words saved by rv770_read_clock_registers, not newly computed dividers, so
    // that snapshot must exist before the table is built. The clock goes last in each record.
    level->sclk = {c.cg_spll_func_cntl, c.cg_spll_func_cntl_2, c.cg_spll_func_cntl_3, c.cg_spll_spread_spectrum,
                   c.cg_spll_spread_spectrum_2, pl.sclk};
    level->mclk = {c.mpll_ad_func_cntl, c.mpll_ad_func_cntl_2, c.mpll_dq_func_cntl, c.mpll_dq_func_cntl_2,
                   c.mclk_pwrmgt_cntl, c.dll_cntl, c.mpll_ss1, c.mpll_ss2, pl.mclk};
    level->arb_refresh_state = ARB_INITIAL;
    level->seq_value = rv770_get_seq_value(rdev, &pl);
    (void)rv770_populate_vddc_value(rdev, pl.vddc, &level->vddc);
    (void)rv770_populate_initial_mvdd_value(rdev, &level->mvdd);
    level->a_t = THRESHOLDS_NONE;
    level->b_sp = pi->dsp;
    // The link speed found at boot is used here, whereas a driver level takes it from its own flag
    // and pi->pcie_gen2.
    level->pcie_gen2 = pi->boot_in_gen2;
    level->gen2xsp = flag(pl.flags, ATOM_PPLIB_R600_FLAGS_PCIEGEN2);
    if (is_rv740(rdev) && pi->mem_gddr5) {
        // The threshold itself still counts as strobe mode. The enable bit is ORed onto the
        // frequency ratio, and above the threshold the whole byte is 0.
        level->strobe_mode = pl.mclk <= pi->mclk_strobe_mode_threshold
                                 ? uint8_t(rv740_get_mclk_frequency_ratio(pl.mclk) | STROBE_ENABLE)
                                 : 0;
        level->mc_flags = pl.mclk >= pi->mclk_edc_enable_threshold ? MC_FLAGS_EDC : 0;
    }
}

// Call this only once level 0 is complete, since later changes to it do not reach levels 1 and 2.
// Three equal levels mean that the state runs the same whichever one is selected.
void copy_level0(rv770_smc_swstate* state)
{
    state->levels[1] = state->levels[0];
    state->levels[2] = state->levels[0];
}

int populate_initial_state(vazodu_device* rdev, vazodu_ps* boot_ps, rv770_smc_statetable* table)
{
    populate_initial_level(rdev, rv770_get_ps(boot_ps)->low, &table->initial_state.levels[0]);
    copy_level0(&table->initial_state);
    // ORed in, which relies on rv770_init_smc_table having cleared the table first.
    table->initial_state.flags |= PPSMC_SWSTATE_FLAG_DC;
    return 0;
}

// RV770's ACPI state: the initial state with the PLLs held in reset.
int populate_acpi_state(vazodu_device* rdev, rv770_smc_statetable* table)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    const rv7xx_clock_registers& c = pi->clk_regs;
    // Has to come first, because it overwrites the whole ACPI state. Whatever is not replaced
    // below, such as the arbiter set, the thresholds and the spread-spectrum words, stays as in
    // the initial state.
    rv770_acpi_state_from_initial(rdev, table);
    rv770_smc_hw_performance_level& l = table->acpi_state.levels[0];
    l.mclk.mpll_ad_func_cntl = c.mpll_ad_func_cntl;
    l.mclk.mpll_ad_func_cntl_2 = c.mpll_ad_func_cntl_2 | MPLL_BIAS_AND_RESET;
    l.mclk.mpll_dq_func_cntl = c.mpll_dq_func_cntl;
    l.mclk.mpll_dq_func_cntl_2 = c.mpll_dq_func_cntl_2 | MPLL_BIAS_AND_RESET;
    // This word and the next replace the saved register values outright, while the PLL words
    // around them add bits to the saved ones.
    l.mclk.mclk_pwrmgt_cntl = MRDCK_RESET_RV770;
    l.mclk.dll_cntl = MRDCK_BYPASS;
    l.mclk.mclk_value = 0;
    l.sclk.cg_spll_func_cntl = c.cg_spll_func_cntl | SPLL_RESET.mask() | SPLL_SLEEP.mask() | SPLL_BYPASS_EN.mask();
    // Mux input 4 goes with the bypassed, sleeping PLL; running levels built by
    // rv770_populate_sclk_value select SPLL_MUX_SEL, which is 2.
    l.sclk.cg_spll_func_cntl_2 = SCLK_MUX_SEL.set(c.cg_spll_func_cntl_2, 4);
    l.sclk.cg_spll_func_cntl_3 = c.cg_spll_func_cntl_3;
    l.sclk.sclk_value = 0;
    rv770_populate_acpi_mvdd(rdev, &l.mvdd);
    // Last on purpose: until now levels 1 and 2 still hold the initial state's running clocks.
    copy_level0(&table->acpi_state);
    return 0;
}


}  // namespace

// Sensor types that are neither none nor in the caller's list count as external, so a chip with
// another internal sensor type has to list it.
uint8_t rv770_thermal_protect_type(uint32_t int_thermal_type, std::initializer_list<uint32_t> internal_types)
{
    if (int_thermal_type == THERMAL_TYPE_NONE)
        return THERMAL_PROTECT_NONE;
    for (uint32_t t : internal_types)
        if (t == int_thermal_type)
            return THERMAL_PROTECT_INTERNAL;
    return THERMAL_PROTECT_EXTERNAL;
}

bool rv770_is_rv730_class(uint32_t family)
{
    return family == CHIP_RV730 || family == CHIP_RV710;
}

rv770_mclk_layout rv770_mclk_layout_of(uint32_t family)
{
    return rv770_is_rv730_class(family) ? rv770_mclk_layout::rv730 : rv770_mclk_layout::rv770;
}

// Each nibble of post_div is a phase length less one, hence the 2 added to their sum. For example,
// 0x21 gives 1 + 2 + 2 = 5, and 0x00 gives 2. With the post divider disabled the factor is 1, so
// callers can multiply by it without a special case.
uint32_t rv770_post_divider(const atom_clock_dividers& d)
{
    return d.enable_post_div ? (d.post_div & 0xF) + ((d.post_div >> 4) & 0xF) + 2 : 1;
}

// Needs a finished initial state. Only level 0 gets the ACPI voltage and link settings, so the
// caller must copy it to the other levels once its own clock words are in. A voltage lookup that
// fails writes nothing, and the level then keeps the initial state's voltage.
void rv770_acpi_state_from_initial(vazodu_device* rdev, rv770_smc_statetable* table)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    table->acpi_state = table->initial_state;
    table->acpi_state.flags &= ~PPSMC_SWSTATE_FLAG_DC;
    rv770_smc_hw_performance_level& l = table->acpi_state.levels[0];
    if (pi->acpi_vddc) {
        (void)rv770_populate_vddc_value(rdev, pi->acpi_vddc, &l.vddc);
        // The level's link speed also depends on pi->pcie_gen2, while gen2xsp below carries the
        // ACPI setting by itself.
        l.pcie_gen2 = pi->pcie_gen2 ? pi->acpi_pcie_gen2 : 0;
        l.gen2xsp = pi->acpi_pcie_gen2;
    } else {
        (void)rv770_populate_vddc_value(rdev, pi->min_vddc_in_table, &l.vddc);
        // Only the link speed is cleared on this path; gen2xsp keeps the value copied from the
        // initial state.
        l.pcie_gen2 = 0;
    }
}

void rv770_populate_acpi_mvdd(vazodu_device* rdev, rv770_smc_voltage_value* mvdd)
{
    if (rv770_get_pi(rdev)->mvdd_control)
        *mvdd = {MVDD_LOW_VALUE, MVDD_LOW_INDEX};
    else
        *mvdd = {MVDD_HIGH_VALUE, MVDD_HIGH_INDEX};
}

// Takes the snapshot that the level builders start from, replacing just the fields they compute.
// The initial state pairs these words with the boot state's clocks, so they have to be read before
// the driver reprograms the PLLs.
void rv770_read_clock_registers(vazodu_device* rdev)
{
    rv7xx_clock_registers& c = rv770_get_pi(rdev)->clk_regs;
    c.cg_spll_func_cntl = rreg(rdev, CG_SPLL_FUNC_CNTL);
    c.cg_spll_func_cntl_2 = rreg(rdev, CG_SPLL_FUNC_CNTL_2);
    c.cg_spll_func_cntl_3 = rreg(rdev, CG_SPLL_FUNC_CNTL_3);
    c.cg_spll_spread_spectrum = rreg(rdev, CG_SPLL_SPREAD_SPECTRUM);
    c.cg_spll_spread_spectrum_2 = rreg(rdev, CG_SPLL_SPREAD_SPECTRUM_2);
    c.mpll_ad_func_cntl = rreg(rdev, MPLL_AD_FUNC_CNTL);
    c.mpll_ad_func_cntl_2 = rreg(rdev, MPLL_AD_FUNC_CNTL_2);
    c.mpll_dq_func_cntl = rreg(rdev, MPLL_DQ_FUNC_CNTL);
    c.mpll_dq_func_cntl_2 = rreg(rdev, MPLL_DQ_FUNC_CNTL_2);
    c.mclk_pwrmgt_cntl = rreg(rdev, MCLK_PWRMGT_CNTL);
    c.dll_cntl = rreg(rdev, DLL_CNTL);
}

uint8_t rv770_get_seq_value(vazodu_device*, const rv7xx_pl* pl)
{
    return (pl->flags & ATOM_PPLIB_R600_FLAGS_LOWPOWER) ? 5 : 6;
}

// Picks the first band whose inclusive upper bound holds clkf: 0x19 still gives 0x5B, and 0x1A
// gives 0x2B. The codes do not rise steadily with clkf, so they cannot be interpolated.
uint32_t rv770_map_clkf_to_ibias(vazodu_device*, uint32_t clkf)
{
    if (clkf <= 0x10)
        return 0x4B;
    if (clkf <= 0x19)
        return 0x5B;
    if (clkf <= 0x21)
        return 0x2B;
    if (clkf <= 0x27)
        return 0x6C;
    if (clkf <= 0x31)
        return 0x9D;
    return 0xC6;
}

// Both register fields are exponents: a row field of 3 means 2^13 = 8192 rows, and a refresh field
// of 3 means 2^6 = 64. With an engine clock of 50000 that is 50000 * 10 * 64 / 8192 = 3906, less
// 32 is 3874, and the shift by 6 gives 60.
uint32_t rv770_calculate_memory_refresh_rate(vazodu_device* rdev, uint32_t engine_clock)
{
    const uint32_t dram_rows = 1u << (NOOFROWS.get(rreg(rdev, MC_ARB_RAMCFG)) + 10);
    const uint32_t dram_refresh_rate = 1u << (MC_SEQ_REFRESH_RATE.get(rreg(rdev, MC_SEQ_MISC0)) + 3);
    return (engine_clock * 10 * dram_refresh_rate / dram_rows - 32) >> 6;
}

// Finds the first table entry at or above the requested voltage, so the entries must be in
// ascending order. The result pairs the requested voltage, not the entry's, with that entry's
// index: with entries 900, 1000 and 1100, a request for 950 yields 950 and the index of 1000.
int rv770_populate_vddc_value(vazodu_device* rdev, uint16_t vddc, rv770_smc_voltage_value* voltage)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    // Without voltage control there is nothing to look up, and a zero pair counts as success, so
    // level building goes on.
    if (!pi->voltage_control) {
        *voltage = {0, 0};
        return 0;
    }
    for (uint32_t i = 0; i < pi->valid_vddc_entries && i < RV770_MAX_VDDC_ENTRIES; i++) {
        if (vddc <= pi->vddc_table[i].vddc) {
            *voltage = {vddc, pi->vddc_table[i].vddc_index};
            return 0;
        }
    }
    // The request lies above the last entry, or the table is empty. The output is left untouched,
    // which the callers that ignore this result depend on.
    return -EINVAL;
}

int rv770_populate_mvdd_value(vazodu_device* rdev, uint32_t mclk, rv770_smc_voltage_value* voltage)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    // The split frequency itself still takes the low voltage. A board without MVDD control is
    // reported as high at any clock.
    if (pi->mvdd_control && mclk <= pi->mvdd_split_frequency)
        *voltage = {MVDD_LOW_VALUE, MVDD_LOW_INDEX};
    else
        *voltage = {MVDD_HIGH_VALUE, MVDD_HIGH_INDEX};
    return 0;
}

int rv770_populate_initial_mvdd_value(vazodu_device* rdev, rv770_smc_voltage_value* voltage)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    // XOR leaves the pins that differ from the low-voltage pattern, and the mask drops unrelated
    // ones. With mask 0x6 and low pattern 0x14, a saved 0x15 differs only in bit 0 and reads as
    // low, while 0x12 differs in bits 1 and 2 and reads as high.
    if (((pi->s0_vid_lower_smio_cntl ^ pi->mvdd_low_smio[MVDD_LOW_INDEX]) & pi->mvdd_mask_low) == 0)
        *voltage = {MVDD_LOW_VALUE, MVDD_LOW_INDEX};
    else
        *voltage = {MVDD_HIGH_VALUE, MVDD_HIGH_INDEX};
    return 0;
}

// The split between levels 0 and 1 and level 2 matches the one in
// rv770_populate_smc_activity_thresholds, which scales by bsp for the first two and by pbsp for
// the last. Change both together.
void rv770_populate_smc_sample_periods(vazodu_device* rdev, vazodu_ps*, rv770_smc_swstate* state)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    state->levels[0].b_sp = pi->dsp;
    state->levels[1].b_sp = pi->dsp;
    state->levels[2].b_sp = pi->psp;
}

void rv770_populate_smc_activity_thresholds(vazodu_device* rdev, vazodu_ps* rps, rv770_smc_swstate* state)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    const rv7xx_ps* ps = rv770_get_ps(rps);
    // The parse keeps only states whose engine clocks are all above 0, so
    // the denominators below are positive.
    const int32_t lo = int32_t(ps->low.sclk), mid = int32_t(ps->medium.sclk), hi = int32_t(ps->high.sclk);
    const int32_t rlp = int32_t(pi->rlp), rmp = int32_t(pi->rmp), lhp = int32_t(pi->lhp), lmp = int32_t(pi->lmp);
    // a_n / a_d weighs the step between low and medium, b_n / b_d the one between medium and high.
    // With clocks 300, 500 and 750, rlp 10, rmp 15 and lhp and lmp 25, they are 11000 / 39500 and
    // 13750 / 61250. The factors 5 - rlp and 5 - rmp can be negative, which is why the arithmetic
    // is signed.
    const int32_t a_n = mid * lmp + lo * (5 - rlp);
    const int32_t a_d = lo * (100 - rlp) + mid * lmp;
    const int32_t b_n = hi * lhp + mid * (5 - rmp);
    const int32_t b_d = mid * (100 - rmp) + hi * lhp;
    uint8_t l[3], r[3];
    // There is no level below the first or above the last, so these two ends are pinned at 0 and
    // 100 percent.
    l[0] = 0;
    r[2] = 100;
    // Multiplying before dividing keeps the fraction from truncating to 0. The numbers above give
    // l[1] = 25 - 6 = 19, r[0] = 10 + 25 = 35, l[2] = 25 - 5 = 20 and r[1] = 15 + 19 = 34.
    l[1] = uint8_t(lmp - lmp * a_n / a_d);
    r[0] = uint8_t(rlp + (100 - rlp) * a_n / a_d);
    l[2] = uint8_t(lhp - lhp * b_n / b_d);
    r[1] = uint8_t(rmp + (100 - rmp) * b_n / b_d);
    for (uint32_t i = 0; i < RV770_SMC_PERFORMANCE_LEVELS; i++) {
        const uint32_t p = i < 2 ? pi->bsp : pi->pbsp;
        // Turns percentages into shares of half the period, so 100 percent becomes p / 2. With p =
        // 1000, level 0 (0 and 35) packs to 0x000000AF and level 1 (19 and 34) to 0x005F00AA. The
        // upper value must fit in 16 bits or it would run into the lower threshold's half.
        state->levels[i].a_t = (uint32_t(l[i]) * p / 200) << 16 | (uint32_t(r[i]) * p / 200);
    }
}

int rv770_engine_dividers(vazodu_device* rdev, uint32_t engine_clock, atom_clock_dividers* d)
{
    // rv770_populate_sclk_value divides by this frequency after the call and relies on the check
    // here.
    if (!rdev->clock.spll.reference_freq)
        return -EINVAL;
    *d = {};
    return vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, engine_clock, false, d);
}

int rv770_populate_sclk_value(vazodu_device* rdev, uint32_t engine_clock, rv770_smc_sclk_value* sclk)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    const uint32_t reference_clock = rdev->clock.spll.reference_freq;
    atom_clock_dividers d;
    if (const int r = rv770_engine_dividers(rdev, engine_clock, &d))
        return r;
    const uint32_t ref = d.ref_div + 1;
    const uint32_t post = rv770_post_divider(d);
    // The feedback divider in fixed point with 14 fractional bits. For clock 50000, reference
    // 2700, ref 2 and post 2 it is 200000 * 16384 / 2700 = 1213629, about 74.07. The product there
    // is already 3276800000, and a ref of 3 would overflow 32 bits, hence the 64-bit arithmetic.
    const uint32_t fb = uint32_t(uint64_t(engine_clock) * ref * post * 16384 / reference_clock);
    const rv7xx_clock_registers& c = pi->clk_regs;
    uint32_t spll = SPLL_DIVEN.set(c.cg_spll_func_cntl, d.enable_post_div ? 1 : 0);
    spll = SPLL_REF_DIV.set(spll, d.ref_div);
    spll = SPLL_HILEN.set(spll, (d.post_div >> 4) & 0xF);
    spll = SPLL_LOLEN.set(spll, d.post_div & 0xF);
    uint32_t spll_3 = SPLL_FB_DIV.set(c.cg_spll_func_cntl_3, fb);
    spll_3 = SPLL_DITHEN.set(spll_3, 1);
    uint32_t ss = c.cg_spll_spread_spectrum, ss_2 = c.cg_spll_spread_spectrum_2;
    if (pi->sclk_ss) {
        vazodu_ss_info info{};
        // The BIOS spread entry is looked up by the frequency before the post divider. If there is
        // no entry, or its rate is 0 and could not be divided by, the saved spread words go out
        // unchanged.
        const uint32_t vco_freq = engine_clock * post;
        if (vazodu_atom_get_asic_ss_info(rdev, &info, ASIC_INTERNAL_ENGINE_SS, vco_freq) && info.rate) {
            // A BIOS rate large enough to make the step 0 leaves the PLL without spread.
            const uint32_t clk_s = reference_clock * 5 / (ref * info.rate);
            if (clk_s) {
                // Depends on fb and clk_s as computed above. With reference 2700, ref 2, rate 33,
                // percentage 50 and fb 1213629, clk_s is 13500 / 66 = 204 and clk_v is 60681450 /
                // 2040000 = 29.
                const uint32_t clk_v = uint32_t(uint64_t(info.percentage) * fb / (clk_s * 10000ull));
                ss = SSEN.set(CLK_S.set(ss, clk_s), 1);
                ss_2 = CLK_V.set(ss_2, clk_v);
            }
        }
    }
    *sclk = {spll, SCLK_MUX_SEL.set(c.cg_spll_func_cntl_2, SPLL_MUX_SEL), spll_3, ss, ss_2, engine_clock};
    return 0;
}

// The engine clock is unused here; the parameter keeps the argument list in line with the RV730
// and RV740 builders that rv770_convert_power_level_to_smc chooses between.
int rv770_populate_mclk_value(vazodu_device* rdev, uint32_t, uint32_t memory_clock, rv770_smc_mclk_value* mclk)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    const uint32_t reference_clock = rdev->clock.mpll.reference_freq;
    if (!reference_clock)
        return -EINVAL;
    atom_clock_dividers d{};
    const int r = vazodu_atom_get_clock_dividers(rdev, COMPUTE_MEMORY_PLL_PARAM, memory_clock, false, &d);
    if (r)
        return r;
    if (d.ref_div < 1 || d.ref_div > 5)
        return -EINVAL;
    const uint32_t encoded_ref = MEMORY_REFERENCE_DIVIDERS[d.ref_div - 1];
    uint32_t post_code;
    // The code is the base-2 logarithm of the divider. Other dividers have no encoding and fail
    // the whole level.
    switch (d.post_div) {
    case 1: post_code = 0; break;
    case 2: post_code = 1; break;
    case 4: post_code = 2; break;
    case 8: post_code = 3; break;
    case 16: post_code = 4; break;
    default: return -EINVAL;
    }
    const rv7xx_clock_registers& c = pi->clk_regs;
    // f8 counts eighths: the upper bits form the integer divider and the low three the fraction.
    // For clk 80000, both dividers 1 and reference 2700, f8 is 1280000 / 2700 = 474, so clkf is
    // 59, the fraction 2 and the bias code 0xC6.
    auto pll_word = [&](uint32_t snapshot, uint32_t clk) {
        const uint32_t f8 = clk * d.ref_div * d.post_div * 16 / reference_clock;
        const uint32_t clkf = f8 >> 3;
        return (snapshot & MPLL_AD_KEEP) | CLKF.make(clkf) | CLKR.make(encoded_ref) | CLKFRAC.make(f8 & 7) |
               YCLK_POST_DIV.make(post_code) | IBIAS.make(rv770_map_clkf_to_ibias(rdev, clkf));
    };
    *mclk = {};
    mclk->mpll_ad_func_cntl = pll_word(c.mpll_ad_func_cntl, pi->mem_gddr5 ? 2 * memory_clock : memory_clock);
    mclk->mpll_ad_func_cntl_2 = VCO_MODE.set(c.mpll_ad_func_cntl_2, d.vco_mode ? 1 : 0);
    mclk->mpll_dq_func_cntl = c.mpll_dq_func_cntl;
    mclk->mpll_dq_func_cntl_2 = c.mpll_dq_func_cntl_2;
    // Only GDDR5 gets a computed DQ PLL word, at twice the memory clock like its AD word. Other
    // memory keeps the saved DQ words.
    if (pi->mem_gddr5) {
        mclk->mpll_dq_func_cntl = pll_word(c.mpll_dq_func_cntl, 2 * memory_clock);
        mclk->mpll_dq_func_cntl_2 = VCO_MODE.set(c.mpll_dq_func_cntl_2, d.vco_mode ? 1 : 0);
    }
    mclk->mclk_pwrmgt_cntl = c.mclk_pwrmgt_cntl;
    mclk->dll_cntl = c.dll_cntl;
    mclk->mclk_value = memory_clock;
    return 0;
}

// Fills in clocks, voltages and link flags only; rv770_upload_sw_state adds the arbiter set,
// sequence value, sample periods and thresholds. An error can leave the level half written, so the
// caller must discard it.
int rv770_convert_power_level_to_smc(vazodu_device* rdev, const rv7xx_pl* pl,
                                     rv770_smc_hw_performance_level* level, uint8_t watermark)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    level->pcie_gen2 = pi->pcie_gen2 ? flag(pl->flags, ATOM_PPLIB_R600_FLAGS_PCIEGEN2) : 0;
    level->gen2xsp = flag(pl->flags, ATOM_PPLIB_R600_FLAGS_PCIEGEN2);
    level->display_watermark = watermark;
    level->backbias = flag(pl->flags, ATOM_PPLIB_R600_FLAGS_BACKBIASENABLE);
    int r;
    if (is_rv740(rdev))
        r = rv740_populate_sclk_value(rdev, pl->sclk, &level->sclk);
    else
        r = rv770_populate_sclk_value(rdev, pl->sclk, &level->sclk);
    if (r)
        return r;
    if (is_rv740(rdev) && pi->mem_gddr5) {
        level->strobe_mode = pl->mclk <= pi->mclk_strobe_mode_threshold
                                 ? uint8_t(rv740_get_mclk_frequency_ratio(pl->mclk) | STROBE_ENABLE)
                                 : 0;
        level->mc_flags = pl->mclk > pi->mclk_edc_enable_threshold ? MC_FLAGS_EDC : 0;
    }
    if (is_rv740(rdev))
        r = rv740_populate_mclk_value(rdev, pl->sclk, pl->mclk, &level->mclk);
    else if (rv770_is_rv730_class(rdev->family))
        r = rv730_populate_mclk_value(rdev, pl->sclk, pl->mclk, &level->mclk);
    else
        r = rv770_populate_mclk_value(rdev, pl->sclk, pl->mclk, &level->mclk);
    if (r)
        return r;
    // Unlike in the initial state, a voltage the table cannot supply is an error here and stops
    // the upload.
    r = rv770_populate_vddc_value(rdev, pl->vddc, &level->vddc);
    if (r)
        return r;
    return rv770_populate_mvdd_value(rdev, pl->mclk, &level->mvdd);
}

int rv770_init_smc_table(vazodu_device* rdev, vazodu_ps* boot_ps)
{
    rv7xx_power_info* pi = rv770_get_pi(rdev);
    rv770_smc_statetable* table = &pi->smc_statetable;
    *table = {};
    pi->boot_sclk = rv770_get_ps(boot_ps)->low.sclk;
    for (uint32_t i = 0; i < pi->valid_vddc_entries && i < RV770_MAX_VDDC_ENTRIES; i++) {
        const rv770_vddc_entry& e = pi->vddc_table[i];
        // The entry's index is its slot in the SMIO arrays, so one past the last step is skipped
        // rather than written out of bounds.
        if (e.vddc_index < RV770_SMC_VOLTAGE_STEPS) {
            table->high_smio[e.vddc_index] = e.high_smio;
            table->low_smio[e.vddc_index] = e.low_smio;
        }
    }
    table->voltage_mask_high[SMC_VOLTAGEMASK_VDDC] = 0;
    table->voltage_mask_low[SMC_VOLTAGEMASK_VDDC] = pi->vddc_mask_low;
    // Takes the first entry that reaches the maximum, which again needs ascending order. If none
    // does, the index stays 0 from the cleared table.
    for (uint32_t i = 0; i < pi->valid_vddc_entries && i < RV770_MAX_VDDC_ENTRIES; i++) {
        if (pi->vddc_table[i].vddc >= pi->max_vddc_in_table) {
            table->max_vddc_index_in_ppt = pi->vddc_table[i].vddc_index;
            break;
        }
    }
    // The MVDD pins share slots 0 and 1 with VDDC steps, and the separate masks tell the two
    // apart. This must follow the VDDC loop, whose plain assignments would wipe out the bits ORed
    // in here.
    if (pi->mvdd_control) {
        table->low_smio[MVDD_HIGH_INDEX] |= pi->mvdd_low_smio[MVDD_HIGH_INDEX];
        table->low_smio[MVDD_LOW_INDEX] |= pi->mvdd_low_smio[MVDD_LOW_INDEX];
        table->voltage_mask_high[SMC_VOLTAGEMASK_MVDD] = 0;
        table->voltage_mask_low[SMC_VOLTAGEMASK_MVDD] = pi->mvdd_mask_low;
    }
    table->thermal_protect_type =
        rv770_thermal_protect_type(rdev->pm.int_thermal_type, {THERMAL_TYPE_RV770, THERMAL_TYPE_ADT7473_WITH_INTERNAL});
    const uint32_t caps = rdev->pm.dpm.platform_caps;
    // The two extra flags count only together with the GPIO capability: caps 0x2020 sets system
    // flag 0x1 and extra flag 0x1, while 0x4080 sets just system flag 0x2.
    if (caps & PP_PLATFORM_CAP_GPIO_ACDC) {
        table->system_flags |= SYSTEMFLAG_GPIO_DC;
        if (caps & PP_PLATFORM_CAP_DC_REGULATOR_HOT)
            table->extra_flags |= EXTRAFLAGS_DC_USE_REGULATOR_HOT;
        if (caps & PP_PLATFORM_CAP_ACDC_SWITCH)
            table->extra_flags |= EXTRAFLAGS_ACDC_SWITCH;
    }
    if (caps & PP_PLATFORM_CAP_HARDWARE_DC)
        table->system_flags |= SYSTEMFLAG_HARDWARE_DC;
    if (pi->mem_gddr5)
        table->system_flags |= SYSTEMFLAG_GDDR5;
    // Must precede the ACPI state and the driver state, which both start as copies of this one.
    int r = populate_initial_state(rdev, boot_ps, table);
    if (r)
        return r;
    if (rv770_is_rv730_class(rdev->family))
        r = rv730_populate_smc_acpi_state(rdev, table);
    else if (is_rv740(rdev))
        r = rv740_populate_smc_acpi_state(rdev, table);
    else
        r = populate_acpi_state(rdev, table);
    if (r)
        return r;
    // Gives the SMC a usable driver state until the first rv770_upload_sw_state replaces it.
    table->driver_state = table->initial_state;
    rv770_smc_encode_statetable(*table, layout_of(rdev), pi->smc_image);
    return rv770_copy_bytes_to_smc(rdev, pi->state_table_start, pi->smc_image, rv770_smc_image::TABLE_BYTES,
                                   pi->sram_end);
}

int rv770_upload_sw_state(vazodu_device* rdev, vazodu_ps* rps)
{
    rv7xx_power_info* pi = rv770_get_pi(rdev);
    rv7xx_ps* ps = rv770_get_ps(rps);
    rv770_smc_swstate state{};
    // The capability is a negative one: the DC flag is set unless the state rules DC out.
    if (!(rps->caps & DPM_CAPS_NO_DC))
        state.flags |= PPSMC_SWSTATE_FLAG_DC;
    const rv7xx_pl* levels[] = {&ps->low, &ps->medium, &ps->high};
    for (uint32_t i = 0; i < RV770_SMC_PERFORMANCE_LEVELS; i++) {
        // The watermark argument is 1 for the high level alone. A failure returns before the image
        // or SMC memory is touched, so the previous driver state stays in place.
        const int r = rv770_convert_power_level_to_smc(rdev, levels[i], &state.levels[i], i == 2 ? 1 : 0);
        if (r)
            return r;
        state.levels[i].arb_refresh_state = uint8_t(ARB_DRIVER_FIRST + i);
        state.levels[i].seq_value = rv770_get_seq_value(rdev, levels[i]);
    }
    rv770_populate_smc_sample_periods(rdev, rps, &state);
    rv770_populate_smc_activity_thresholds(rdev, rps, &state);
    // Encoded at its own offset within the full table image, so pi->smc_image keeps matching what
    // was sent. The same offset is added to the SMC address below; the two have to agree.
    uint8_t* image = pi->smc_image + rv770_smc_image::TABLE_DRIVER;
    rv770_smc_encode_swstate(state, layout_of(rdev), image);
    return rv770_copy_bytes_to_smc(rdev, uint16_t(pi->state_table_start + rv770_smc_image::TABLE_DRIVER), image,
                                   rv770_smc_image::SWSTATE_BYTES, pi->sram_end);
}
