/*
 * Works out the reference data, divider limits and default clocks of the PLLs, and on legacy chips
 * also reads and sets the engine clock and switches dynamic clock gating. The clock info comes
 * from the BIOS tables, with gaps filled from registers or constants, and is kept in rdev->clock.
 * That step has to come first: the legacy clock functions compute from the reference frequency
 * stored there, and without it the getters return 0 and the setter does nothing. PLL register
 * changes mostly go through one read-modify-write helper, with delays between the steps that need
 * settling time.
 */
#include "display/clocks.h"

#include <initializer_list>

#include "device/vazodu.h"
#include "display/atom/clock_info.h"
#include "display/legacy_pll_regs.h"
#include "display/outputs.h"
#include "host/time.h"

using namespace legacy_pll;

namespace {

// Used where neither the BIOS nor a register gives a reference divider of at least 2, the smallest
// the limits below allow.
constexpr uint32_t DEFAULT_REF_DIV = 12;
constexpr uint32_t LEGACY_MAX_PIXEL_CLOCK = 35000;
constexpr uint32_t REFERENCE_FREQ = 2700;
constexpr uint32_t IGP_REFERENCE_FREQ = 1432;

// Splits the chips into those with the old display PLLs, whose dividers can be read back from
// registers, and the newer ones.
bool legacy_display(const vazodu_device* rdev) { return rdev->family <= CHIP_RS480; }

// The limits no BIOS table gives.
struct pll_limits {
    uint32_t min_post_div, max_post_div;
    uint32_t min_frac_feedback_div, max_frac_feedback_div;
    // When false, apply leaves the fractional limits as they were. That differs from true with a 0
    // to 0 range, as in the legacy pixel PLLs, which overwrites them with zeros.
    bool has_frac;
    uint32_t min_ref_div, max_ref_div;
    uint32_t min_feedback_div, max_feedback_div;
};
constexpr pll_limits PIXEL_PLL{2, 127, 0, 9, true, 2, 1023, 4, 2047};
constexpr pll_limits LEGACY_PIXEL_PLL1{1, 16, 0, 0, true, 2, 1023, 4, 2047};
constexpr pll_limits LEGACY_PIXEL_PLL2{1, 12, 0, 0, true, 2, 1023, 4, 2047};
constexpr pll_limits DISPLAY_CLOCK_PLL{2, 127, 0, 9, true, 2, 1023, 4, 4095};
// The post divider is fixed at 1.
constexpr pll_limits ENGINE_MEMORY_PLL{1, 1, 0, 0, false, 2, 255, 4, 255};

// Touches only the divider limits and best_vco, so it can run after the BIOS values are loaded
// without losing reference or frequency data.
void apply(vazodu_pll& pll, const pll_limits& l)
{
    pll.min_post_div = l.min_post_div;
    pll.max_post_div = l.max_post_div;
    if (l.has_frac) {
        pll.min_frac_feedback_div = l.min_frac_feedback_div;
        pll.max_frac_feedback_div = l.max_frac_feedback_div;
    }
    pll.min_ref_div = l.min_ref_div;
    pll.max_ref_div = l.max_ref_div;
    pll.min_feedback_div = l.min_feedback_div;
    pll.max_feedback_div = l.max_feedback_div;
    pll.best_vco = 0;
}

// The pixel PLL's reference divider as the legacy display left it.
uint32_t legacy_ppll_ref_div(vazodu_device* rdev)
{
    const uint32_t v = rreg_pll(rdev, PPLL_REF_DIV);
    // The divider sits in a different field of the same register from R300 on.
    return rdev->family >= CHIP_R300 ? PPLL_REF_DIV_HIGH.get(v) : PPLL_REF_DIV_LOW.get(v);
}

uint32_t spll_ref_div(vazodu_device* rdev) { return M_SPLL_REF_DIV.get(rreg_pll(rdev, M_SPLL_REF_FB_DIV)); }

// Stands in for the BIOS tables on legacy chips, using fixed limits and whatever dividers the
// hardware is running with.
void legacy_fallbacks(vazodu_device* rdev)
{
    vazodu_clock& c = rdev->clock;
    c.max_pixel_clock = LEGACY_MAX_PIXEL_CLOCK;
    const uint32_t ref = vazodu_is_igp(rdev) ? IGP_REFERENCE_FREQ : REFERENCE_FREQ;
    // Has to be stored before the default clocks are read below, because those getters multiply by
    // it.
    c.p1pll.reference_freq = c.p2pll.reference_freq = c.spll.reference_freq = c.mpll.reference_freq = ref;

    uint32_t ref_div = PPLL_REF_DIV_LOW.get(rreg_pll(rdev, PPLL_REF_DIV));
    if (ref_div < 2)
        ref_div = DEFAULT_REF_DIV;
    c.p1pll.reference_div = c.p2pll.reference_div = ref_div;

    // The R420 generation's pixel PLLs run faster.
    const bool fast = rdev->family >= CHIP_R420;
    for (vazodu_pll* p : {&c.p1pll, &c.p2pll}) {
        p->pll_in_min = fast ? 100 : 40;
        p->pll_in_max = fast ? 1350 : 500;
        p->pll_out_min = fast ? 20000 : 12500;
        p->pll_out_max = fast ? 50000 : 35000;
    }

    // The engine and memory PLLs share one reference divider field, so both get the same value.
    c.spll.reference_div = c.mpll.reference_div = spll_ref_div(rdev);
    c.default_sclk = vazodu_legacy_get_engine_clock(rdev);
    c.default_mclk = vazodu_legacy_get_memory_clock(rdev);
}

}  // namespace

// Fills rdev->clock and the current clocks. On a newer chip without BIOS clock data, only the
// limits and the default clocks are supplied here.
void vazodu_get_clock_info(vazodu_device* rdev)
{
    vazodu_clock& c = rdev->clock;
    const bool found = rdev->is_atom_bios ? vazodu_atom_get_clock_info(rdev) : vazodu_combios_get_clock_info(rdev);

    if (found) {
        if (c.p1pll.reference_div < 2) {
            // Newer chips pass 0 here and so drop to the default divider instead of reading a
            // legacy register.
            uint32_t ref_div = legacy_display(rdev) ? legacy_ppll_ref_div(rdev) : 0;
            c.p1pll.reference_div = ref_div < 2 ? DEFAULT_REF_DIV : ref_div;
        }
        if (c.p2pll.reference_div < 2)
            c.p2pll.reference_div = DEFAULT_REF_DIV;
        if (legacy_display(rdev) && c.spll.reference_div < 2)
            c.spll.reference_div = spll_ref_div(rdev);
        // Relies on the engine PLL's divider having been repaired just above.
        if (c.mpll.reference_div < 2)
            c.mpll.reference_div = c.spll.reference_div;
    } else if (legacy_display(rdev)) {
        legacy_fallbacks(rdev);
    }

    if (legacy_display(rdev)) {
        apply(c.p1pll, LEGACY_PIXEL_PLL1);
        apply(c.p2pll, LEGACY_PIXEL_PLL2);
    } else {
        apply(c.p1pll, PIXEL_PLL);
        apply(c.p2pll, PIXEL_PLL);
    }
    apply(c.dcpll, DISPLAY_CLOCK_PLL);
    apply(c.spll, ENGINE_MEMORY_PLL);
    apply(c.mpll, ENGINE_MEMORY_PLL);

    const vazodu_asic_ops* asic = rdev->asic;
    // Zero means unknown, so a clock from the BIOS or the fallback is never replaced by the one
    // read from the chip.
    if (!c.default_sclk && asic && asic->pm.get_engine_clock)
        c.default_sclk = asic->pm.get_engine_clock(rdev);
    if (!c.default_mclk && asic && asic->pm.get_memory_clock)
        c.default_mclk = asic->pm.get_memory_clock(rdev);

    rdev->current_sclk = c.default_sclk;
    rdev->current_mclk = c.default_mclk;
}

// ---- the legacy engine and memory PLLs ----

namespace {

// Computes feedback * 2 * reference / reference divider, then applies the source select's divider.
// With feedback 37, reference 2700 and divider 12 that is 16650, or 8325 behind the divide-by-2
// source. A select value that is not listed counts as undivided.
uint32_t legacy_pll_clock(vazodu_device* rdev, field fb_field, uint32_t ref_freq, uint32_t post_reg)
{
    const uint32_t v = rreg_pll(rdev, M_SPLL_REF_FB_DIV);
    const uint32_t ref_div = M_SPLL_REF_DIV.get(v);
    // Avoids dividing by zero; the 0 also tells vazodu_get_clock_info that the clock is unknown.
    if (!ref_div)
        return 0;
    // Multiplied in 64 bits and before the division, so that neither overflow nor early rounding
    // spoils the result.
    uint32_t clock = static_cast<uint32_t>(uint64_t(fb_field.get(v)) * 2 * ref_freq / ref_div);
    switch (SCLK_SRC_SEL.get(rreg_pll(rdev, post_reg))) {
    case SRC_SEL_DIV2:
        return clock >> 1;
    case SRC_SEL_DIV4:
        return clock >> 2;
    case SRC_SEL_DIV8:
        return clock >> 3;
    default:
        return clock;
    }
}

// The keep mask names the bits that survive, not those to clear, and set wins where the two
// overlap. All ones in keep means only setting bits; 0 in set means only clearing.
void pll_update(vazodu_device* rdev, uint32_t reg, uint32_t keep, uint32_t set)
{
    wreg_pll(rdev, reg, (rreg_pll(rdev, reg) & keep) | set);
}

void wait_ms(uint32_t ms)
{
    for (uint32_t i = 0; i < ms; ++i)
        delay_us(1000);
}

}  // namespace

uint32_t vazodu_legacy_get_engine_clock(vazodu_device* rdev)
{
    return legacy_pll_clock(rdev, SPLL_FB_DIV, rdev->clock.spll.reference_freq, SCLK_CNTL);
}

uint32_t vazodu_legacy_get_memory_clock(vazodu_device* rdev)
{
    return legacy_pll_clock(rdev, MPLL_FB_DIV, rdev->clock.mpll.reference_freq, MCLK_CNTL);
}

// Moves the engine to the closest clock the feedback divider can reach. The reference divider is
// used but not written, so the stored one must match the hardware. rdev->current_sclk is not
// updated here.
void vazodu_legacy_set_engine_clock(vazodu_device* rdev, uint32_t eng_clock)
{
    const uint32_t ref_freq = rdev->clock.spll.reference_freq;
    uint32_t ref_div = rdev->clock.spll.reference_div;
    if (!ref_div)
        ref_div = spll_ref_div(rdev);
    // Nothing to compute the dividers from: a wrong clock would be worse
    // than the one running.
    if (!ref_div || !ref_freq)
        return;

    uint32_t post, src_sel;
    // Lower clocks take a larger post divider to keep the VCO up: from 7500 to just under 60000
    // the product stays at 60000 or more and below 120000.
    if (eng_clock < 15000) {
        post = 8;
        src_sel = 4;
    } else if (eng_clock < 30000) {
        post = 4;
        src_sel = 3;
    } else if (eng_clock < 60000) {
        post = 2;
        src_sel = 2;
    } else {
        post = 1;
        src_sel = 1;
    }
    const uint64_t vco = uint64_t(eng_clock) * post;
    // Adding ref_freq, half of the divisor, rounds to nearest. For 20000 with post 4, divider 12
    // and reference 2700, 962700 / 5400 gives 178, and the clock achieved is 20025.
    const uint64_t fb = (vco * ref_div + ref_freq) / (2ull * ref_freq);
    const uint64_t achieved = ((fb & 0xFFFF) * 2 * ref_freq / ref_div) / post;

    pll_update(rdev, CLK_PIN_CNTL, ~CLK_PIN_SCLK_FORCE, 0);
    // Select 0 is none of the four divider choices. The engine has to leave the PLL's divided
    // outputs before the PLL is put to sleep and reset.
    pll_update(rdev, SCLK_CNTL, ~SCLK_SRC_SEL.mask(), 0);
    delay_us(10);
    pll_update(rdev, SPLL_CNTL, ~0u, SPLL_SLEEP);
    delay_us(2);
    pll_update(rdev, SPLL_CNTL, ~0u, SPLL_RESET);
    delay_us(200);
    // Only this field may change, as the register also holds the shared reference divider and the
    // memory PLL's feedback divider.
    pll_update(rdev, M_SPLL_REF_FB_DIV, ~SPLL_FB_DIV.mask(), SPLL_FB_DIV.make(static_cast<uint32_t>(fb)));
    // Chosen from the VCO frequency really reached after rounding, not from the requested one.
    const uint32_t pvg = achieved * post >= SPLL_FAST_VCO ? SPLL_PVG_FAST : SPLL_PVG_SLOW;
    pll_update(rdev, SPLL_CNTL, ~SPLL_PVG.mask(), SPLL_PVG.make(pvg));
    // Brought back in the reverse order, sleep and then reset, with 200 us to settle before the
    // engine is switched onto the new clock.
    pll_update(rdev, SPLL_CNTL, ~SPLL_SLEEP, 0);
    delay_us(2);
    pll_update(rdev, SPLL_CNTL, ~SPLL_RESET, 0);
    delay_us(200);
    pll_update(rdev, SCLK_CNTL, ~SCLK_SRC_SEL.mask(), SCLK_SRC_SEL.make(src_sel));
    delay_us(20);
    pll_update(rdev, CLK_PIN_CNTL, ~0u, CLK_PIN_SCLK_FORCE);
    delay_us(10);
}

// ---- dynamic clock gating ----

namespace {

// One read-modify-write of a PLL register: keep the `keep` bits, set `set`,
// then wait `wait` ms.
struct gating_step {
    uint32_t reg;
    uint32_t keep;
    uint32_t set;
    uint32_t wait;
};

// Runs the steps in table order, which matters as later ones build on earlier ones; a wait of 0
// adds no delay.
template <size_t N>
void run(vazodu_device* rdev, const gating_step (&steps)[N])
{
    for (const gating_step& s : steps) {
        pll_update(rdev, s.reg, s.keep, s.set);
        wait_ms(s.wait);
    }
}

constexpr uint32_t ALL = 0xFFFFFFFFu;

constexpr gating_step ENABLE_RS400[] = {
    {SCLK_CNTL, 0x01007FFF, 0x00887FF8, 0},
    {SCLK_MORE_CNTL, ~0x700u, 0x7, 0},
    {VCLK_ECP_CNTL, ALL, VCLK_ECP_DYN, 0},
    {PIXCLKS_CNTL, ALL, 0xFFEC0, 0},
};
// In SCLK_CNTL the keep mask preserves bits 0 to 14 and bit 24 and clears the rest, and the set
// value then turns on bits 3 to 14.
constexpr gating_step ENABLE_R300[] = {
    {SCLK_CNTL2, ~0xE000u, 0x1C00, 0},
    {SCLK_CNTL, 0x01007FFF, 0x7FF8, 0},
    {SCLK_MORE_CNTL, ~0x700u, 0x7, 0},
    {VCLK_ECP_CNTL, ALL, VCLK_ECP_DYN, 0},
    {PIXCLKS_CNTL, ALL, 0xFFEC0, 0},
    {DYN_GATING_MORE_CNTL, ALL, 0xC000, 0},
};
// Clears bit 21 of SCLK_CNTL, sets bit 16, and waits 15 ms before touching the second register.
constexpr gating_step ENABLE_R300_EARLY[] = {
    {SCLK_CNTL, 0xFFDFFFFF, 0x10000, 15},
    {SCLK_CNTL2, ~0xE000u, 0, 0},
};
constexpr gating_step DISABLE_RS400[] = {
    {SCLK_CNTL, ALL, 0xFEFF8000, 0},
    {SCLK_MORE_CNTL, ALL, 0x700, 0},
    {VCLK_ECP_CNTL, VCLK_ECP_KEEP_DISABLE, 0, 0},
    {PIXCLKS_CNTL, 0xFF70013F, 0, 0},
};
// Mirrors ENABLE_R300: 0xFEFF8000 is exactly the set of SCLK_CNTL bits which that table clears,
// and the PIXCLKS_CNTL mask drops all the bits it sets, plus bit 23. A change to one table usually
// needs its counterpart here.
constexpr gating_step DISABLE_R300[] = {
    {SCLK_CNTL2, ALL, 0xE000, 0},
    {SCLK_CNTL, ALL, 0xFEFF8000, 0},
    {SCLK_MORE_CNTL, ALL, 0x700, 0},
    {MCLK_CNTL, ALL, 0x1F0000, 0},
    {VCLK_ECP_CNTL, VCLK_ECP_KEEP_DISABLE, 0, 0},
    {PIXCLKS_CNTL, 0xFF70013F, 0, 0},
};

// Memory-clock force bits and the two channel-disable bits some BIOSes leave set.
constexpr uint32_t MCLK_FORCE_KEEP = 0xFFE3FFFF;
constexpr uint32_t MCLK_CHANNELS = 0x30000;
constexpr uint32_t MCLK_DISABLE_MC = 0x200000;

bool family_in(const vazodu_device* rdev, uint32_t first, uint32_t last)
{
    return rdev->family >= first && rdev->family <= last;
}

bool family_one_of(const vazodu_device* rdev, std::initializer_list<uint32_t> families)
{
    for (uint32_t f : families)
        if (rdev->family == f)
            return true;
    return false;
}

// The single-CRTC flag is tested before the family, so it overrides the family tables. Chips past
// the legacy range match no branch and are left alone.
void enable_gating(vazodu_device* rdev, uint32_t rev)
{
    if (rdev->flags & VAZODU_SINGLE_CRTC) {
        uint32_t v = rreg_pll(rdev, SCLK_CNTL);
        // Later revisions also release bits 16 and 28; earlier ones keep them as they were, since
        // the mask below preserves both.
        if (rev > 0x20000)
            v &= ~0x10010000u;
        wreg_pll(rdev, SCLK_CNTL, v & 0xF091FFFF);
    } else if (family_in(rdev, CHIP_RS400, CHIP_RS480)) {
        run(rdev, ENABLE_RS400);
    } else if (family_in(rdev, CHIP_RV350, CHIP_RV410)) {
        run(rdev, ENABLE_R300);
        // While bit 21 is clear, this switches bits 18 to 20 off and bits 16 and 17 on.
        uint32_t v = (rreg_pll(rdev, MCLK_CNTL) & MCLK_FORCE_KEEP) | MCLK_CHANNELS;
        if (v & MCLK_DISABLE_MC)
            v = rreg_pll(rdev, MCLK_CNTL) & ~MCLK_DISABLE_MC;
        wreg_pll(rdev, MCLK_CNTL, v);
    } else if (family_in(rdev, CHIP_R300, CHIP_R350)) {
        run(rdev, ENABLE_R300_EARLY);
    } else if (legacy_display(rdev)) {
        pll_update(rdev, CLK_PWRMGT_CNTL, 0xFF1F8FFF, 0x3000);
        wait_ms(15);
        pll_update(rdev, CLK_PIN_CNTL, ALL, CLK_PIN_ACCESS_REGS_IN_SUSPEND);
        wait_ms(15);
        // Clears everything above bit 14; the early RV250 and RV100 revisions then get bits 16 and
        // 23 set again.
        uint32_t v = rreg_pll(rdev, SCLK_CNTL) & 0x7FFF;
        if ((rdev->family == CHIP_RV250 && rev <= 0x1FFFF) || (rdev->family == CHIP_RV100 && rev <= 0x20000))
            v |= 0x810000;
        wreg_pll(rdev, SCLK_CNTL, v);
        const bool early_rev = family_one_of(rdev, {CHIP_RV200, CHIP_RV250}) && rev <= 0x1FFFF;
        if (family_one_of(rdev, {CHIP_RV200, CHIP_RV250, CHIP_RV280})) {
            // The early RV200 and RV250 revisions keep these three bits set, while later ones and
            // RV280 have them cleared.
            pll_update(rdev, SCLK_MORE_CNTL, ~0x700u, early_rev ? 0x700 : 0);
            wait_ms(15);
        }
        if (early_rev)
            pll_update(rdev, PLL_PWRMGT_CNTL, ALL, 0x100000);
        wait_ms(15);
        pll_update(rdev, PIXCLKS_CNTL, ALL, 0xF8C0);
        wait_ms(15);
        pll_update(rdev, VCLK_ECP_CNTL, ALL, VCLK_ECP_DYN);
        wait_ms(15);
    }
}

// Undoes enable_gating with the same order of tests, so a chip takes the matching branch both
// ways. No revision is needed, because the bits are forced alike on all of them.
void disable_gating(vazodu_device* rdev)
{
    if (rdev->flags & VAZODU_SINGLE_CRTC) {
        pll_update(rdev, SCLK_CNTL, ALL, 0x1FFF0000);
    } else if (family_in(rdev, CHIP_RS400, CHIP_RS480)) {
        run(rdev, DISABLE_RS400);
    } else if (family_in(rdev, CHIP_RV350, CHIP_RV410)) {
        run(rdev, DISABLE_R300);
    } else if (legacy_display(rdev)) {
        const bool r300 = family_in(rdev, CHIP_R300, CHIP_R350);
        pll_update(rdev, SCLK_CNTL, ALL, r300 ? 0xFF8000 : 0x310000);
        wait_ms(16);
        if (r300) {
            pll_update(rdev, SCLK_CNTL2, ALL, 0xE000);
            wait_ms(16);
        }
        if (vazodu_is_igp(rdev)) {
            // Clears bits 16 and 18 on integrated chips only.
            pll_update(rdev, MCLK_CNTL, 0xFFFAFFFF, 0);
            wait_ms(16);
        }
        if (family_one_of(rdev, {CHIP_RV200, CHIP_RV250, CHIP_RV280})) {
            pll_update(rdev, SCLK_MORE_CNTL, ALL, 0x700);
            wait_ms(16);
        }
        pll_update(rdev, PIXCLKS_CNTL, ~0xF8C0u, 0);
        wait_ms(16);
        pll_update(rdev, VCLK_ECP_CNTL, ~VCLK_ECP_DYN, 0);
    }
}

}  // namespace

void vazodu_legacy_set_clock_gating(vazodu_device* rdev, int enable)
{
    // The revision is masked but not shifted down, so the limits it is compared with, such as
    // 0x20000, are in register position too.
    const uint32_t rev = rreg(rdev, CONFIG_CNTL) & CONFIG_CNTL_REV_MASK;
    if (enable)
        enable_gating(rdev, rev);
    else
        disable_gating(rdev);
}
