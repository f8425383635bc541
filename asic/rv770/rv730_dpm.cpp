// The RV730 and RV710 forms of RV7xx DPM: their clock snapshot and
// memory-clock record (a post-divider PLL with its own spread spectrum),
// the ACPI state, the memory arbiter's timing sets per level, and the
// memory pads' on-die termination of mobility boards.
#include "asic/rv770/dpm.h"
#include "asic/rv770/dpm_regs.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/atom/output_info.h"
#include "host/lib/errno.h"

using namespace rv770_dpm;

namespace {

// Prepares memory-clock and low-power records from a saved copy of the clock registers, and
// programs the memory controller directly for timings and pad termination. The snapshot has to be
// taken first, because both record builders start from its words and change only selected fields.
// The builders write no registers themselves; they fill structures supplied by the caller. The
// termination pair shares the odt_value arrays in the power info, so the values must be collected
// before they are programmed.
constexpr uint8_t COMPUTE_MEMORY_PLL_PARAM = 1;
// Indexes into odt_value_0 and odt_value_1: slot 0 holds fixed values, slot 1 those read from the
// pads.
constexpr uint8_t DCODT_DC = 0, DCODT_AC = 1;
constexpr uint8_t ODT_DC_VALUE_0 = 0x00, ODT_DC_VALUE_1 = 0x80;

uint32_t with_low_byte(uint32_t value, uint8_t byte) { return PAD_ODT.set(value, byte); }

}  // namespace

void rv730_read_clock_registers(vazodu_device* rdev)
{
    // The common registers come from the shared RV770 reader; the two spread-spectrum registers
    // are added to the same snapshot.
    rv770_read_clock_registers(rdev);
    rv7xx_clock_registers& c = rv770_get_pi(rdev)->clk_regs;
    c.mpll_ss1 = rreg(rdev, RV730_MPLL_SS);
    c.mpll_ss2 = rreg(rdev, RV730_MPLL_SS2);
}

// The second parameter is unused. If the divider lookup fails, its error is returned and the
// caller's record is left untouched.
int rv730_populate_mclk_value(vazodu_device* rdev, uint32_t, uint32_t memory_clock, rv770_smc_mclk_value* mclk)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    const rv7xx_clock_registers& c = pi->clk_regs;
    const uint32_t reference_clock = rdev->clock.mpll.reference_freq;
    atom_clock_dividers d{};
    const int r = vazodu_atom_get_clock_dividers(rdev, COMPUTE_MEMORY_PLL_PARAM, memory_clock, false, &d);
    if (r)
        return r;
    // The divider is stored less one: the register field takes the raw number, while the spread
    // calculation needs the real divisor.
    const uint32_t ref = d.ref_div + 1;
    const uint32_t post = rv770_post_divider(d);
    uint32_t func = MPLL_DIVEN.set(c.mpll_ad_func_cntl, d.enable_post_div ? 1 : 0);
    func = MPLL_REF_DIV.set(func, d.ref_div);
    // The post divider packs two lengths in one byte: 0x21 gives a high length of 2 and a low
    // length of 1.
    func = MPLL_HILEN.set(func, (d.post_div >> 4) & 0xF);
    func = MPLL_LOLEN.set(func, d.post_div & 0xF);
    uint32_t func_3 = MPLL_FB_DIV.set(c.mpll_dq_func_cntl, d.fb_div);
    func_3 = MPLL_DITHEN.set(func_3, d.enable_dithen ? 1 : 0);
    uint32_t ss = c.mpll_ss1, ss2 = c.mpll_ss2;
    if (pi->mclk_ss) {
        vazodu_ss_info info{};
        // The lookup uses the frequency before the post divider, hence the multiplication. A zero
        // rate is rejected here because it is a divisor below.
        if (vazodu_atom_get_asic_ss_info(rdev, &info, ASIC_INTERNAL_MEMORY_SS, memory_clock * post) && info.rate) {
            // A zero step (no reference clock, or a rate above it) leaves the PLL without spread.
            const uint32_t clk_s = reference_clock * 5 / (ref * info.rate);
            if (clk_s) {
                // Multiplied in 64 bits so that a large feedback divider cannot wrap the product.
                // With a step of 45, a percentage of 50 and a divider of 100000, the result is
                // 5000000 / 450000 = 11.
                const uint32_t clk_v = uint32_t(uint64_t(info.percentage) * d.fb_div / (clk_s * 10000ull));
                ss = SSEN.set(CLK_S.set(ss, clk_s), 1);
                ss2 = CLK_V.set(ss2, clk_v);
            }
        }
    }
    *mclk = {};
    mclk->mclk_pwrmgt_cntl = c.mclk_pwrmgt_cntl;
    mclk->dll_cntl = c.dll_cntl;
    mclk->mpll_ad_func_cntl = func;
    mclk->mpll_ad_func_cntl_2 = c.mpll_ad_func_cntl_2;
    mclk->mpll_dq_func_cntl = func_3;
    mclk->mpll_ss = ss;
    mclk->mpll_ss2 = ss2;
    // Records the clock that was asked for, not one recalculated from the dividers.
    mclk->mclk_value = memory_clock;
    return 0;
}

int rv730_populate_smc_acpi_state(vazodu_device* rdev, rv770_smc_statetable* table)
{
    const rv7xx_clock_registers& c = rv770_get_pi(rdev)->clk_regs;
    // Must run before the assignments below, which replace selected fields of the level it
    // prepares.
    rv770_acpi_state_from_initial(rdev, table);
    rv770_smc_hw_performance_level& l = table->acpi_state.levels[0];
    l.mclk.mclk_pwrmgt_cntl = MRDCK_RESET_RV730;
    l.mclk.dll_cntl = MRDCK_BYPASS;
    // Sets reset and bypass and clears sleep, leaving the other snapshot bits as they were. The
    // engine PLL gets the same treatment below.
    l.mclk.mpll_ad_func_cntl = (c.mpll_ad_func_cntl | MPLL_RESET.mask() | MPLL_BYPASS_EN.mask()) & ~MPLL_SLEEP.mask();
    l.mclk.mpll_ad_func_cntl_2 = MCLK_MUX_SEL.set(c.mpll_ad_func_cntl_2, 1);
    l.mclk.mpll_dq_func_cntl = c.mpll_dq_func_cntl;
    l.mclk.mclk_value = 0;
    l.sclk.cg_spll_func_cntl = (c.cg_spll_func_cntl | SPLL_RESET.mask() | SPLL_BYPASS_EN.mask()) & ~SPLL_SLEEP.mask();
    l.sclk.cg_spll_func_cntl_2 = SCLK_MUX_SEL.set(c.cg_spll_func_cntl_2, 4);
    l.sclk.cg_spll_func_cntl_3 = c.cg_spll_func_cntl_3;
    l.sclk.sclk_value = 0;
    (void)rv770_populate_mvdd_value(rdev, 0, &l.mvdd);
    // Copied only after level 0 is complete, so that all three levels are identical.
    table->acpi_state.levels[1] = l;
    table->acpi_state.levels[2] = l;
    return 0;
}

void rv730_program_memory_timing_parameters(vazodu_device* rdev, vazodu_ps* rps)
{
    const rv7xx_ps* ps = rv770_get_ps(rps);
    // The lowest byte keeps its current content; the rates for low, medium and high go into the
    // three bytes above it.
    const uint32_t refresh = (rreg(rdev, MC_ARB_RFSH_RATE) & 0xFF) |
                             rv770_calculate_memory_refresh_rate(rdev, ps->low.sclk) << 8 |
                             rv770_calculate_memory_refresh_rate(rdev, ps->medium.sclk) << 16 |
                             rv770_calculate_memory_refresh_rate(rdev, ps->high.sclk) << 24;
    wreg(rdev, MC_ARB_RFSH_RATE, refresh);
    // Saved because the loop uses the live timing registers as a work area; both are restored
    // after it.
    const uint32_t timing = rreg(rdev, MC_ARB_DRAM_TIMING), timing2 = rreg(rdev, MC_ARB_DRAM_TIMING2);
    const rv7xx_pl* levels[] = {&ps->low, &ps->medium, &ps->high};
    // Each pass has the timings for one level set, then copies the live registers into the set
    // with the same index. The copy must come before the next pass overwrites them.
    for (int i = 2; i >= 0; i--) {
        vazodu_atom_set_engine_dram_timings(rdev, levels[i]->sclk, levels[i]->mclk);
        wreg(rdev, MC_ARB_DRAM_TIMING_SET[uint32_t(i)], rreg(rdev, MC_ARB_DRAM_TIMING));
        wreg(rdev, MC_ARB_DRAM_TIMING2_SET[uint32_t(i)], rreg(rdev, MC_ARB_DRAM_TIMING2));
    }
    wreg(rdev, MC_ARB_DRAM_TIMING, timing);
    wreg(rdev, MC_ARB_DRAM_TIMING2, timing2);
}

void rv730_get_odt_values(vazodu_device* rdev)
{
    rv7xx_power_info* pi = rv770_get_pi(rdev);
    pi->odt_value_0[DCODT_DC] = ODT_DC_VALUE_0;
    pi->odt_value_1[DCODT_DC] = ODT_DC_VALUE_1;
    // Read from the pads as they stand, so this has to run before rv730_program_dcodt(rdev, true);
    // otherwise the fixed values would be saved as the AC ones.
    pi->odt_value_0[DCODT_AC] = uint8_t(PAD_ODT.get(rreg(rdev, MC_IO_DQ_PAD_CNTL_I0)));
    pi->odt_value_1[DCODT_AC] = uint8_t(PAD_ODT.get(rreg(rdev, MC_IO_QS_PAD_CNTL_I0)));
}

void rv730_program_dcodt(vazodu_device* rdev, bool use_dcodt)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    const uint8_t i = use_dcodt ? DCODT_DC : DCODT_AC;
    // Only the termination bits are replaced. The word is built from I0 and written to both I0 and
    // I1, so I1 takes over the other bits of I0 as well.
    const uint32_t dq = with_low_byte(rreg(rdev, MC_IO_DQ_PAD_CNTL_I0), pi->odt_value_0[i]);
    const uint32_t qs = with_low_byte(rreg(rdev, MC_IO_QS_PAD_CNTL_I0), pi->odt_value_1[i]);
    wreg(rdev, MC_IO_DQ_PAD_CNTL_I0, dq);
    wreg(rdev, MC_IO_DQ_PAD_CNTL_I1, dq);
    wreg(rdev, MC_IO_QS_PAD_CNTL_I0, qs);
    wreg(rdev, MC_IO_QS_PAD_CNTL_I1, qs);
}
