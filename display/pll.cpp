/*
 * Finds the dividers that bring a PLL to a wanted clock, by clock = reference × feedback /
 * (reference divider × post divider). Two independent searches do it: one derives the other two
 * dividers from a reduced ratio for each post divider, the second walks post and reference
 * dividers and bisects the feedback divider. Both take limits and preference flags from the
 * vazodu_pll record, keep no state between calls and write their outputs on failure too. The
 * wanted clock counts in tenths of the reference's unit; the clock handed back is in the
 * reference's unit.
 */
#include "display/pll.h"

#include <algorithm>

#include "device/vazodu.h"
#include "host/lib/bits.h"

namespace {

// The legacy search keeps dot_clock in Hz until its last step; the fractional one fills it in the
// reference's unit.
struct pll_result {
    uint32_t dot_clock;
    uint32_t fb_div;
    uint32_t frac_fb_div;
    uint32_t ref_div;
    uint32_t post_div;
};

// Failure shows in the clock alone: the dividers are plain ones that belong to no request.
constexpr pll_result NOT_FOUND{VAZODU_PLL_NOT_FOUND_CLOCK, 1, 0, 1, 1};
// Marks the legacy search's best as still empty; it is turned into NOT_FOUND before anything is
// handed out.
constexpr uint32_t NO_FREQUENCY = 0xFFFFFFFFu;
// The legacy PLLs lock badly with a VCO floor above this.
constexpr uint32_t LEGACY_VCO_MIN_CAP = 64800;
// The fractional search keeps reference × post near this, so the reference
// divider shrinks as the post divider grows.
constexpr uint32_t FRAC_REF_POST_PRODUCT = 100;
// With a max_ref_div of 7 or more this is the tighter bound up to post divider 12; from 15 on the
// product rule is tighter (100 / 15 = 6).
constexpr uint32_t FRAC_SMALL_REF_DIV_MAX = 7;

void put(const pll_result& r, uint32_t* dot_clock, uint32_t* fb_div, uint32_t* frac_fb_div, uint32_t* ref_div,
         uint32_t* post_div)
{
    *dot_clock = r.dot_clock;
    *fb_div = r.fb_div;
    *frac_fb_div = r.frac_fb_div;
    *ref_div = r.ref_div;
    *post_div = r.post_div;
}

uint64_t round_div(uint64_t a, uint64_t b) { return (a + b / 2) / b; }
uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }
uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// The reference and feedback dividers that go with post divider p for the
// ratio num/den; ref comes back 0 when the feedback maximum cannot be met.
void fb_ref_for_post(uint64_t num, uint64_t den, uint32_t p, uint32_t fb_max, uint32_t ref_max, uint32_t* fb,
                     uint32_t* ref)
{
    // Post divider 8 leaves at most 100 / 8 = 12 for the reference divider, unless ref_max is
    // lower. Past post divider 100 the quotient is 0 and is raised to 1.
    const uint32_t ref_max_p = std::max(std::min(FRAC_REF_POST_PRODUCT / p, ref_max), 1u);
    uint64_t r = std::min<uint64_t>(std::max<uint64_t>(round_div(den, p), 1), ref_max_p);
    uint64_t f = round_div(num * r * p, den);
    // Both dividers shrink together to keep the ratio. If a reference divider of 1 needs a
    // feedback of 5000 against a maximum of 2047, the rounding gives 0 and the caller drops this
    // post divider.
    if (f > fb_max) {
        r = round_div(r * fb_max, f);
        f = fb_max;
    }
    *fb = static_cast<uint32_t>(f);
    *ref = static_cast<uint32_t>(r);
}

}  // namespace

// Reduces the ratio to lowest terms, then multiplies both sides by whole numbers until each
// minimum is met, so the ratio itself stays the same. 6/4 with minimums 10 and 20 becomes 3/2,
// then 12/8 (times 4), then 36/24 (times 3).
void vazodu_reduce_ratio(uint32_t* num, uint32_t* den, uint32_t num_min, uint32_t den_min)
{
    if (*num == 0 || *den == 0)
        return;
    const uint32_t gcd = greatest_common_divisor(*num, *den);
    *num /= gcd;
    *den /= gcd;
    if (*num < num_min) {
        const uint32_t scale = static_cast<uint32_t>(ceil_div(num_min, *num));
        *num *= scale;
        *den *= scale;
    }
    if (*den < den_min) {
        const uint32_t scale = static_cast<uint32_t>(ceil_div(den_min, *den));
        *num *= scale;
        *den *= scale;
    }
}

// Picks the post divider whose rounded dividers come closest to the target, then adjusts that
// pair. With the fractional flag, a reference of 2700 and a freq of 148500, the ratio is 55/1;
// post divider 8 goes with reference divider 1 and a feedback of 440 tenths, and 2700 × 440 / 8 is
// 148500 again.
void vazodu_compute_pll_fractional(const vazodu_pll* pll, uint32_t freq, uint32_t* dot_clock, uint32_t* fb_div_p,
                                   uint32_t* frac_fb_div_p, uint32_t* ref_div_p, uint32_t* post_div_p)
{
    const uint32_t flags = pll->flags;
    const bool frac = flags & VAZODU_PLL_USE_FRAC_FB_DIV;
    // With a fractional digit every divider counts in tenths.
    const uint32_t tenths = frac ? 10 : 1;
    // freq in tenths matches a feedback divider in tenths. Without the fraction both are whole
    // units, and a freq below 10 becomes 0 and fails.
    const uint32_t target = frac ? freq : freq / 10;
    if (target == 0 || pll->reference_freq == 0) {
        put(NOT_FOUND, dot_clock, fb_div_p, frac_fb_div_p, ref_div_p, post_div_p);
        return;
    }

    const uint32_t fb_min = pll->min_feedback_div * tenths;
    const uint32_t fb_max = pll->max_feedback_div * tenths;

    // The search itself does not look at ref_min; the reduction after it meets this minimum by
    // scaling both dividers.
    const uint32_t ref_min = flags & VAZODU_PLL_USE_REF_DIV ? pll->reference_div : pll->min_ref_div;
    uint32_t ref_max = pll->max_ref_div;
    if ((flags & VAZODU_PLL_USE_FRAC_FB_DIV) && (flags & VAZODU_PLL_USE_REF_DIV))
        ref_max = pll->reference_div;
    else if (flags & VAZODU_PLL_PREFER_MINM_OVER_MAXP)
        ref_max = std::min(pll->max_ref_div, FRAC_SMALL_REF_DIV_MAX);

    uint32_t post_min, post_max;
    if (flags & VAZODU_PLL_USE_POST_DIV) {
        post_min = post_max = pll->post_div;
    } else {
        const bool lcd = flags & VAZODU_PLL_IS_LCD;
        const uint64_t vco_min = uint64_t(lcd ? pll->lcd_pll_out_min : pll->pll_out_min) * tenths;
        const uint64_t vco_max = uint64_t(lcd ? pll->lcd_pll_out_max : pll->pll_out_max) * tenths;
        // Rounding up here and down below keeps target × post divider inside the VCO range: 600000
        // to 1200000 with a target of 148500 gives 5 to 8.
        post_min = static_cast<uint32_t>(std::max<uint64_t>(ceil_div(vco_min, target), pll->min_post_div));
        post_max = static_cast<uint32_t>(std::min<uint64_t>(vco_max / target, pll->max_post_div));
    }

    uint32_t num = target;
    uint32_t den = pll->reference_freq;
    vazodu_reduce_ratio(&num, &den, fb_min, post_min);

    const bool small_ref = flags & VAZODU_PLL_PREFER_MINM_OVER_MAXP;
    // Stands when the range is empty. Without the small-reference flag, a target above the VCO
    // maximum makes it 0, which ends as not found.
    uint32_t best_post = small_ref ? post_min : post_max;
    uint64_t best_error = 0xFFFFFFFFu;
    for (uint32_t p = std::max(post_min, 1u); p && p <= post_max; ++p) {
        uint32_t fb, ref;
        fb_ref_for_post(num, den, p, fb_max, ref_max, &fb, &ref);
        if (ref == 0)
            continue;
        const uint64_t made = uint64_t(pll->reference_freq) * fb / (uint64_t(ref) * p);
        const uint64_t error = distance(target, made);
        // p rises, so on equal error the larger post divider wins; PREFER_MINM_OVER_MAXP keeps the
        // smaller one.
        if (error < best_error || (error == best_error && !small_ref)) {
            best_post = p;
            best_error = error;
        }
    }
    if (best_post == 0) {
        put(NOT_FOUND, dot_clock, fb_div_p, frac_fb_div_p, ref_div_p, post_div_p);
        return;
    }

    uint32_t fb, ref;
    // The loop keeps only the post divider, so its pair is worked out again. A start value that
    // was never tried can still give a 0 here.
    fb_ref_for_post(num, den, best_post, fb_max, ref_max, &fb, &ref);
    if (ref == 0 || fb == 0) {
        put(NOT_FOUND, dot_clock, fb_div_p, frac_fb_div_p, ref_div_p, post_div_p);
        return;
    }
    vazodu_reduce_ratio(&fb, &ref, fb_min, ref_min);

    // A fractional feedback divider jitters less when the whole divider is
    // large: the further the digit is from 9, the larger it has to be.
    if (frac && fb % 10) {
        // In tenths: 123 ends in 3, so the limit is 6 × 20 + 50 = 170 and both dividers are
        // doubled, to a feedback of 24.6.
        const uint32_t limit = std::max(fb_min, (9 - fb % 10) * 20 + 50);
        if (fb < limit) {
            const uint32_t scale = static_cast<uint32_t>(ceil_div(limit, fb));
            fb *= scale;
            ref *= scale;
        }
    }

    pll_result r{};
    r.fb_div = frac ? fb / 10 : fb;
    r.frac_fb_div = frac ? fb % 10 : 0;
    r.ref_div = ref;
    r.post_div = best_post;
    // Worked out from the final dividers, not echoed from the request, and rounded down: 2700 with
    // feedback 88.0, reference divider 2 and post divider 8 gives 14850.
    r.dot_clock = static_cast<uint32_t>(uint64_t(pll->reference_freq) * (uint64_t(r.fb_div) * 10 + r.frac_fb_div)
                                        / (uint64_t(ref) * best_post * 10));
    put(r, dot_clock, fb_div_p, frac_fb_div_p, ref_div_p, post_div_p);
}

namespace {

bool skipped_post_div(uint32_t flags, uint32_t p)
{
    if ((flags & VAZODU_PLL_NO_ODD_POST_DIV) && (p & 1))
        return true;
    // Of 1 to 15 this leaves 1, 2, 3, 4, 6, 8 and 12; larger ones pass.
    if (flags & VAZODU_PLL_LEGACY) {
        switch (p) {
        case 5: case 7: case 9: case 10: case 11: case 13: case 14: case 15:
            return true;
        default:
            break;
        }
    }
    return false;
}

// An exact match replaces the best exact match when a preference flag says so.
bool preferred(uint32_t flags, uint32_t p, uint32_t r, uint32_t fb, const pll_result& best)
{
    // One flag that favours the candidate is enough, even when another set flag favours the
    // current best.
    return ((flags & VAZODU_PLL_PREFER_LOW_REF_DIV) && r < best.ref_div)
           || ((flags & VAZODU_PLL_PREFER_HIGH_REF_DIV) && r > best.ref_div)
           || ((flags & VAZODU_PLL_PREFER_LOW_FB_DIV) && fb < best.fb_div)
           || ((flags & VAZODU_PLL_PREFER_HIGH_FB_DIV) && fb > best.fb_div)
           || ((flags & VAZODU_PLL_PREFER_LOW_POST_DIV) && p < best.post_div)
           || ((flags & VAZODU_PLL_PREFER_HIGH_POST_DIV) && p > best.post_div);
}

}  // namespace

// Weighs each clock it computes as a candidate, not just the one where a bisection ends. Post
// dividers run downwards and reference dividers upwards, so without a best_vco an equal error
// keeps the larger post divider, unless a preference flag decides otherwise for an exact match.
void vazodu_compute_pll_legacy(const vazodu_pll* pll, uint64_t freq, uint32_t* dot_clock, uint32_t* fb_div_p,
                               uint32_t* frac_fb_div_p, uint32_t* ref_div_p, uint32_t* post_div_p)
{
    const uint32_t flags = pll->flags;
    const uint64_t freq_hz = freq * 1000;
    const uint64_t ref_freq = pll->reference_freq;

    const bool lcd = flags & VAZODU_PLL_IS_LCD;
    const uint64_t vco_min = std::min(lcd ? pll->lcd_pll_out_min : pll->pll_out_min, LEGACY_VCO_MIN_CAP);
    const uint64_t vco_max = lcd ? pll->lcd_pll_out_max : pll->pll_out_max;

    uint32_t ref_min, ref_max;
    if (flags & VAZODU_PLL_USE_REF_DIV) {
        ref_min = ref_max = pll->reference_div;
    } else {
        ref_min = pll->min_ref_div;
        ref_max = pll->max_ref_div;
        // Cuts off reference dividers whose PLL input is out of range, stopping at the first
        // midpoint that fits. With reference 2700, input 40 to 500 and dividers 2 to 1023, the
        // midpoints 512, 257 and 129 lower the top and 65 fits, leaving 2 to 129. Misfits can
        // remain, so the main loop tests each divider again.
        while (ref_min + 1 < ref_max) {
            const uint32_t mid = (ref_min + ref_max) / 2;
            const uint64_t in = ref_freq / mid;
            if (in < pll->pll_in_min)
                ref_max = mid;
            else if (in > pll->pll_in_max)
                ref_min = mid;
            else
                break;
        }
    }
    uint32_t post_min, post_max;
    if (flags & VAZODU_PLL_USE_POST_DIV)
        post_min = post_max = pll->post_div;
    else {
        post_min = pll->min_post_div;
        post_max = pll->max_post_div;
    }
    uint32_t frac_min = 0, frac_max = 0;
    if (flags & VAZODU_PLL_USE_FRAC_FB_DIV) {
        frac_min = pll->min_frac_feedback_div;
        frac_max = pll->max_frac_feedback_div;
    }

    // A zero reference or post divider would be divided by below.
    if (freq_hz == 0 || ref_min == 0 || post_min == 0) {
        put(NOT_FOUND, dot_clock, fb_div_p, frac_fb_div_p, ref_div_p, post_div_p);
        return;
    }

    pll_result best{NO_FREQUENCY, 1, 0, 1, 1};
    uint32_t best_error = 0xFFFFFFFFu;
    uint64_t best_vco_diff = 1;

    for (uint32_t p = post_max; p >= post_min && p > 0; --p) {
        if (skipped_post_div(flags, p))
            continue;
        for (uint32_t r = ref_min; r <= ref_max && r >= ref_min; ++r) {
            const uint64_t in = ref_freq / r;
            if (in < pll->pll_in_min || in > pll->pll_in_max)
                continue;
            uint64_t current = 0;
            uint32_t fb_low = pll->min_feedback_div;
            uint32_t fb_high = pll->max_feedback_div + 1;
            while (fb_low < fb_high) {
                const uint32_t fb = fb_low + (fb_high - fb_low) / 2;
                // The VCO rises with the feedback divider, so a value out of range tells which
                // half to drop.
                const uint64_t vco = round_div(ref_freq * fb, r);
                if (vco < vco_min) {
                    fb_low = fb + 1;
                    continue;
                }
                if (vco > vco_max) {
                    fb_high = fb;
                    continue;
                }
                uint32_t fr_low = frac_min;
                uint32_t fr_high = frac_max + 1;
                while (fr_low < fr_high) {
                    const uint32_t fr = fr_low + (fr_high - fr_low) / 2;
                    // In Hz, with the fraction in tenths of a feedback step: reference 2700,
                    // feedback 132, reference divider 12 and post divider 2 make 148500000.
                    current = static_cast<uint32_t>(
                        round_div(ref_freq * 10000 * fb + ref_freq * 1000 * fr, uint64_t(r) * p));
                    uint32_t error;
                    if (flags & VAZODU_PLL_PREFER_CLOSEST_LOWER)
                        error = current > freq_hz ? 0xFFFFFFFFu : static_cast<uint32_t>(freq_hz - current);
                    else
                        error = static_cast<uint32_t>(distance(current, freq_hz));
                    const uint64_t vco_diff = distance(vco, pll->best_vco);
                    const int64_t error_change = int64_t(error) - int64_t(best_error);

                    // Without a best_vco only the error counts. With one, a gain of more than 100
                    // Hz wins outright, and within 100 Hz either way the VCO nearer to best_vco
                    // wins: against a best error of 500, 300 wins at once but 450 needs the nearer
                    // VCO. The test for best_error > 100 keeps the unsigned subtraction from
                    // wrapping.
                    const bool better = pll->best_vco == 0
                                            ? error < best_error
                                            : (best_error > 100 && error < best_error - 100)
                                                  || ((error_change < 100 && error_change > -100)
                                                      && vco_diff < best_vco_diff);
                    const bool exact = current == freq_hz
                                       && (best.dot_clock == NO_FREQUENCY || preferred(flags, p, r, fb, best));
                    if (better || exact) {
                        best = {static_cast<uint32_t>(current), fb, fr, r, p};
                        best_error = error;
                        best_vco_diff = vco_diff;
                    }
                    if (current < freq_hz)
                        fr_low = fr + 1;
                    else
                        fr_high = fr;
                }
                // current still holds the clock of the last fraction tried, which steers the whole
                // divider.
                if (current < freq_hz)
                    fb_low = fb + 1;
                else
                    fb_high = fb;
            }
        }
    }

    if (best.dot_clock == NO_FREQUENCY) {
        put(NOT_FOUND, dot_clock, fb_div_p, frac_fb_div_p, ref_div_p, post_div_p);
        return;
    }
    // From Hz back to the reference's unit: 148500000 becomes 14850. It has to follow the test
    // above, which looks for the undivided marker.
    best.dot_clock /= 10000;
    put(best, dot_clock, fb_div_p, frac_fb_div_p, ref_div_p, post_div_p);
}
