// The RV740 forms of RV7xx DPM (also used by the later families): its
// engine PLL with a direct post divider, a fractional memory PLL with its
// own spread-spectrum registers and DLL speed, the ACPI state, and the
// memory strobe ratio.
#include "asic/rv770/dpm.h"
#include "asic/rv770/dpm_regs.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/atom/output_info.h"
#include "host/lib/errno.h"
#include "host/log.h"

using namespace rv770_dpm;

namespace {

// Turns clock requests into the PLL register words that the SMC state tables carry; only the
// spread-spectrum enable writes hardware directly. rv740_read_clock_registers takes a snapshot
// into clk_regs, and it has to run first, because the populate routines change selected fields of
// that snapshot and keep the rest. Engine and memory clocks follow the same path: fetch dividers,
// merge them into the snapshot words, then add spread spectrum if it is on and a usable entry
// exists. The ACPI state reuses the snapshot with reset and bypass bits added.
constexpr uint8_t COMPUTE_MEMORY_PLL_PARAM = 1;
constexpr uint8_t SPLL_MUX_SEL = 2;
// The feedback divider packs a 12-bit whole part above a 14-bit fraction: 0x66000 splits into
// whole 25 and fraction 0x2000, which is 25 and a half.
constexpr field FB_DIV_WHOLE{14, 12};
constexpr field FB_DIV_FRACTION{0, 14};

// Data rate bounds (exclusive low, inclusive high) of each DLL speed code.
struct dll_speed_row {
    uint16_t low, high;
    uint8_t code;
};
// Neighbouring rows share a bound, and the exclusive low end gives it to the slower row: a rate of
// 240 matches {200, 240} and yields 0x0D. Keep the rows free of gaps when editing.
constexpr dll_speed_row DLL_SPEEDS[] = {
    {270, 320, 0x0F}, {240, 270, 0x0E}, {200, 240, 0x0D}, {180, 200, 0x0C}, {160, 180, 0x0B}, {140, 160, 0x0A},
    {120, 140, 0x09}, {110, 120, 0x08}, {95, 110, 0x07},  {85, 95, 0x06},   {78, 85, 0x05},   {70, 78, 0x04},
    {65, 70, 0x03},   {60, 65, 0x02},   {42, 60, 0x01},   {0, 42, 0x00},
};
constexpr uint16_t DLL_SPEED_TOP = 320;
constexpr uint8_t DLL_SPEED_MAX = 0x0F;

}  // namespace

uint32_t rv740_get_decoded_reference_divider(uint32_t encoded_ref)
{
    switch (encoded_ref) {
    case 0: return 1;
    case 16:
    case 18: return 2;
    case 17:
    case 19: return 3;
    case 20: return 4;
    case 21: return 5;
    default:
        print_log("DRM Error Invalid encoded Reference Divider\n");
        return 0;
    }
}

// The data rate is four transfers per clock for GDDR5 and two otherwise, scaled down by 1000. A
// memory clock of 50000 gives 200 and code 0x0C with GDDR5, but 100 and code 0x07 without it.
uint8_t rv740_get_dll_speed(bool is_gddr5, uint32_t memory_clock)
{
    const uint16_t data_rate = uint16_t((is_gddr5 ? 4 : 2) * memory_clock / 1000);
    if (data_rate >= DLL_SPEED_TOP)
        return DLL_SPEED_MAX;
    for (const dll_speed_row& row : DLL_SPEEDS)
        if (data_rate > row.low && data_rate <= row.high)
            return row.code;
    // Only a rate of 0 gets here, since the rows cover 1 to 319 and every low bound is exclusive.
    return DLL_SPEED_MAX;
}

// Maps 10000 to 47500 onto 0 to 15 in steps of 2500, rounding down: 30000 gives 8 and 47500 gives
// 15.
uint8_t rv740_get_mclk_frequency_ratio(uint32_t memory_clock)
{
    // The lower check also keeps the unsigned subtraction below from wrapping around; the upper
    // one keeps the result within 15.
    if (memory_clock < 10000 || memory_clock > 47500)
        return 0;
    return uint8_t((memory_clock - 10000) / 2500);
}

void rv740_enable_mclk_spread_spectrum(vazodu_device* rdev, bool enable)
{
    // The bit is cleared in both cases and set again only when enabling, so the other mode bits
    // survive.
    wreg_mask(rdev, MPLL_CNTL_MODE, SS_SSEN.mask(), enable ? SS_SSEN.mask() : 0);
}

void rv740_read_clock_registers(vazodu_device* rdev)
{
    // The shared RV7xx registers are read first; the two spread-spectrum words exist only in this
    // form of the memory PLL and are added to the same snapshot.
    rv770_read_clock_registers(rdev);
    rv7xx_clock_registers& c = rv770_get_pi(rdev)->clk_regs;
    c.mpll_ss1 = rreg(rdev, RV740_MPLL_SS1);
    c.mpll_ss2 = rreg(rdev, RV740_MPLL_SS2);
}

int rv740_populate_sclk_value(vazodu_device* rdev, uint32_t engine_clock, rv770_smc_sclk_value* sclk)
{
    return rv740_engine_clock_words(rdev, engine_clock, RV740_SPLL_FB_SCALE, sclk);
}

int rv740_engine_clock_words(vazodu_device* rdev, uint32_t engine_clock, uint32_t fb_scale, rv770_smc_sclk_value* sclk)
{
    const rv7xx_clock_registers& c = rv770_get_pi(rdev)->clk_regs;
    // The trailing 0 fills the clock value, which the callee does not read from its starting
    // words.
    const rv770_smc_sclk_value saved{c.cg_spll_func_cntl, c.cg_spll_func_cntl_2, c.cg_spll_func_cntl_3,
                                     c.cg_spll_spread_spectrum, c.cg_spll_spread_spectrum_2, 0};
    return rv740_engine_clock_words_from(rdev, saved, engine_clock, fb_scale, sclk);
}

// Works from the caller's starting words instead of the snapshot. On a divider error it returns
// before writing, so sclk keeps its old contents.
int rv740_engine_clock_words_from(vazodu_device* rdev, const rv770_smc_sclk_value& c, uint32_t engine_clock,
                                  uint32_t fb_scale, rv770_smc_sclk_value* sclk)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    const uint32_t reference_clock = rdev->clock.spll.reference_freq;
    atom_clock_dividers d;
    if (const int r = rv770_engine_dividers(rdev, engine_clock, &d))
        return r;
    // The register field takes ref_div as returned, while the arithmetic needs the real divisor,
    // which is one more.
    const uint32_t ref = d.ref_div + 1;
    // Multiplying before dividing keeps the fractional bits that fb_scale makes room for, and 64
    // bits hold the product. An engine clock of 75000 with ref 1, post divider 4 and reference
    // 10000 gives 30 times fb_scale.
    const uint32_t fb = uint32_t(uint64_t(engine_clock) * ref * d.post_div * fb_scale / reference_clock);
    const uint32_t spll = SPLL_PDIV_A.set(SPLL_REF_DIV.set(c.cg_spll_func_cntl, d.ref_div), d.post_div);
    const uint32_t spll_3 = SPLL_DITHEN.set(SPLL_FB_DIV.set(c.cg_spll_func_cntl_3, fb), 1);
    uint32_t ss = c.cg_spll_spread_spectrum, ss_2 = c.cg_spll_spread_spectrum_2;
    if (pi->sclk_ss) {
        vazodu_ss_info info{};
        // The lookup uses the frequency before the post divider. A rate of 0 counts as no entry,
        // because the rate is a divisor below.
        if (vazodu_atom_get_asic_ss_info(rdev, &info, ASIC_INTERNAL_ENGINE_SS, engine_clock * d.post_div) &&
            info.rate) {
            const uint32_t clk_s = reference_clock * 5 / (ref * info.rate);
            // A step that rounds down to 0 would divide by zero in the next formula, so the
            // snapshot's spread words are then left alone.
            if (clk_s) {
                // With clk_s 16 and a percentage of 50 this comes to fb / 800.
                const uint32_t clk_v = uint32_t(4ull * info.percentage * fb / (clk_s * 10000ull));
                ss = SSEN.set(CLK_S.set(ss, clk_s), 1);
                ss_2 = CLK_V.set(ss_2, clk_v);
            }
        }
    }
    *sclk = {spll, SCLK_MUX_SEL.set(c.cg_spll_func_cntl_2, SPLL_MUX_SEL), spll_3, ss, ss_2, engine_clock};
    return 0;
}

// The engine clock argument is unnamed because the memory words do not depend on it. A divider
// error returns before mclk is cleared.
int rv740_populate_mclk_value(vazodu_device* rdev, uint32_t, uint32_t memory_clock, rv770_smc_mclk_value* mclk)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    const rv7xx_clock_registers& c = pi->clk_regs;
    atom_clock_dividers d{};
    const int r = vazodu_atom_get_clock_dividers(rdev, COMPUTE_MEMORY_PLL_PARAM, memory_clock, false, &d);
    if (r)
        return r;
    const uint32_t whole = FB_DIV_WHOLE.get(d.fb_div), fraction = FB_DIV_FRACTION.get(d.fb_div);
    const uint32_t ibias = rv770_map_clkf_to_ibias(rdev, whole);
    // Builds the main control word for either PLL half: only the MPLL_AD_KEEP bits of the snapshot
    // survive, and all divider fields come from the new setting.
    auto pll_word = [&](uint32_t snapshot) {
        return (snapshot & MPLL_AD_KEEP) | CLKF.make(whole) | CLKR.make(d.ref_div) | CLKFRAC.make(fraction) |
               YCLK_POST_DIV.make(d.post_div) | IBIAS.make(ibias);
    };
    *mclk = {};
    mclk->mpll_ad_func_cntl = pll_word(c.mpll_ad_func_cntl);
    mclk->mpll_ad_func_cntl_2 = VCO_MODE.set(c.mpll_ad_func_cntl_2, d.vco_mode ? 1 : 0);
    mclk->mpll_dq_func_cntl = c.mpll_dq_func_cntl;
    mclk->mpll_dq_func_cntl_2 = c.mpll_dq_func_cntl_2;
    // Without GDDR5 the DQ words stay as read at start-up; with it the DQ half runs on the same
    // dividers and VCO mode as the AD half.
    if (pi->mem_gddr5) {
        mclk->mpll_dq_func_cntl = pll_word(c.mpll_dq_func_cntl);
        mclk->mpll_dq_func_cntl_2 = VCO_MODE.set(c.mpll_dq_func_cntl_2, d.vco_mode ? 1 : 0);
    }
    mclk->mpll_ss = c.mpll_ss1;
    mclk->mpll_ss2 = c.mpll_ss2;
    if (pi->mclk_ss) {
        vazodu_ss_info info{};
        if (vazodu_atom_get_asic_ss_info(rdev, &info, ASIC_INTERNAL_MEMORY_SS, memory_clock * d.post_div) &&
            info.rate) {
            // An encoding the PLL does not have decodes to 0: no spread then.
            const uint32_t divider = rv740_get_decoded_reference_divider(d.ref_div);
            const uint32_t clk_s = divider ? rdev->clock.mpll.reference_freq * 5 / (divider * info.rate) : 0;
            if (clk_s) {
                const uint64_t clk_v =
                    uint64_t(info.percentage) * 0x40000 * (whole + (fraction >> 3)) / (clk_s * 10000ull);
                // Only the spread amounts go in here. Unlike the engine words, no enable bit is
                // set; rv740_enable_mclk_spread_spectrum switches that separately.
                mclk->mpll_ss = RV740_CLKV.set(mclk->mpll_ss, uint32_t(clk_v));
                mclk->mpll_ss2 = RV740_CLKS.set(mclk->mpll_ss2, clk_s);
            }
        }
    }
    mclk->mclk_pwrmgt_cntl = DLL_SPEED.set(c.mclk_pwrmgt_cntl, rv740_get_dll_speed(pi->mem_gddr5, memory_clock));
    mclk->dll_cntl = c.dll_cntl;
    mclk->mclk_value = memory_clock;
    return 0;
}

int rv740_populate_smc_acpi_state(vazodu_device* rdev, rv770_smc_statetable* table)
{
    const rv7xx_clock_registers& c = rv770_get_pi(rdev)->clk_regs;
    // This has to come before the overrides below, which replace the clock words it leaves in
    // level 0.
    rv770_acpi_state_from_initial(rdev, table);
    rv770_smc_hw_performance_level& l = table->acpi_state.levels[0];
    l.mclk.mpll_ad_func_cntl = c.mpll_ad_func_cntl;
    l.mclk.mpll_ad_func_cntl_2 = c.mpll_ad_func_cntl_2 | MPLL_BIAS_AND_RESET;
    l.mclk.mpll_dq_func_cntl = c.mpll_dq_func_cntl;
    l.mclk.mpll_dq_func_cntl_2 = c.mpll_dq_func_cntl_2 | RV740_MPLL_DQ_ACPI;
    l.mclk.mclk_pwrmgt_cntl = c.mclk_pwrmgt_cntl | MRDCK_RESET_RV770;
    l.mclk.dll_cntl = c.dll_cntl | MRDCK_BYPASS;
    l.mclk.mclk_value = 0;
    l.sclk.cg_spll_func_cntl = c.cg_spll_func_cntl | SPLL_RESET.mask() | SPLL_SLEEP.mask() | SPLL_BYPASS_EN.mask();
    // The running states select SPLL_MUX_SEL here; the ACPI state picks input 4 while the PLL is
    // held in reset, asleep and bypassed.
    l.sclk.cg_spll_func_cntl_2 = SCLK_MUX_SEL.set(c.cg_spll_func_cntl_2, 4);
    l.sclk.cg_spll_func_cntl_3 = c.cg_spll_func_cntl_3;
    l.sclk.sclk_value = 0;
    rv770_populate_acpi_mvdd(rdev, &l.mvdd);
    // Copied last, once level 0 has its voltage too, so that all three levels are identical.
    table->acpi_state.levels[1] = l;
    table->acpi_state.levels[2] = l;
    return 0;
}
