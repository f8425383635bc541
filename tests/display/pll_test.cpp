// The PLL divider searches: worked vectors, a sweep that judges every answer
// by the clock its dividers make and the limits and flags it had to keep, and
// requests that would make a search divide by zero.
#include <gtest/gtest.h>

#include <cstdlib>

#include "device/vazodu.h"
#include "display/pll.h"

namespace {

struct dividers {
    uint32_t dot_clock, fb, frac, ref, post;
    friend bool operator==(const dividers&, const dividers&) = default;
};

std::ostream& operator<<(std::ostream& os, const dividers& d)
{
    return os << "clock " << d.dot_clock << " fb " << d.fb << "." << d.frac << " ref " << d.ref << " post " << d.post;
}

dividers fractional(const vazodu_pll& pll, uint32_t khz)
{
    dividers d{};
    vazodu_compute_pll_fractional(&pll, khz, &d.dot_clock, &d.fb, &d.frac, &d.ref, &d.post);
    return d;
}

dividers legacy(const vazodu_pll& pll, uint64_t khz)
{
    dividers d{};
    vazodu_compute_pll_legacy(&pll, khz, &d.dot_clock, &d.fb, &d.frac, &d.ref, &d.post);
    return d;
}

constexpr dividers NOT_FOUND{VAZODU_PLL_NOT_FOUND_CLOCK, 1, 0, 1, 1};

// A display PLL of the newer display engines: 27 MHz reference, a VCO of
// 600..1200 MHz, fractional feedback available.
vazodu_pll dce_pll(uint32_t flags = 0)
{
    vazodu_pll p{};
    p.reference_freq = 2700;
    p.pll_in_min = 100;
    p.pll_in_max = 1350;
    p.pll_out_min = p.lcd_pll_out_min = 60000;
    p.pll_out_max = p.lcd_pll_out_max = 120000;
    p.min_post_div = 2;
    p.max_post_div = 127;
    p.min_ref_div = 2;
    p.max_ref_div = 1023;
    p.min_feedback_div = 4;
    p.max_feedback_div = 2047;
    p.min_frac_feedback_div = 0;
    p.max_frac_feedback_div = 9;
    p.flags = flags;
    return p;
}

// A pixel PLL of the legacy display: VCO 125..350 MHz, input 0.4..5 MHz (so
// up to 175 MHz with even post dividers only).
vazodu_pll legacy_pll(uint32_t flags = 0)
{
    vazodu_pll p{};
    p.reference_freq = 2700;
    p.pll_in_min = 40;
    p.pll_in_max = 500;
    p.pll_out_min = p.lcd_pll_out_min = 12500;
    p.pll_out_max = p.lcd_pll_out_max = 35000;
    p.min_post_div = 1;
    p.max_post_div = 16;
    p.min_ref_div = 2;
    p.max_ref_div = 1023;
    p.min_feedback_div = 4;
    p.max_feedback_div = 2047;
    p.flags = flags;
    return p;
}

// ---- worked vectors ----

TEST(PllFractional, Vectors)
{
    struct vector_case {
        const char* name;
        uint32_t flags, khz;
        dividers want;
    };
    // 148.5 MHz is 14850 in 10 kHz units; post dividers 6 and 8 both make it
    // exactly from the reduced ratio 33/6. Without a preference the larger
    // post divider wins; preferring a small reference divider keeps the
    // smaller one. The reference divider is then raised to the record's
    // minimum of 2.
    const vector_case cases[] = {
        {"148.5 MHz, ties to the largest post divider", 0, 148500, {14850, 88, 0, 2, 8}},
        {"148.5 MHz, small reference divider", VAZODU_PLL_PREFER_MINM_OVER_MAXP, 148500, {14850, 66, 0, 2, 6}},
    };
    for (const vector_case& c : cases)
        EXPECT_EQ(fractional(dce_pll(c.flags), c.khz), c.want) << c.name;
}

TEST(PllFractional, SmallReferenceDividerStaysAtMostSeven)
{
    vazodu_pll p = dce_pll(VAZODU_PLL_PREFER_MINM_OVER_MAXP);
    for (uint32_t khz = 25000; khz <= 300000; khz += 3331)
        EXPECT_LE(fractional(p, khz).ref, 7u) << khz;
}

TEST(PllFractional, EmptyPostRangeStillAnswersForTheStartingPostDivider)
{
    // The VCO floor asks for a post divider of at least ceil(60000 / 5000)
    // = 12, the record allows at most 10: no iteration, post maximum kept.
    vazodu_pll p = dce_pll();
    p.max_post_div = 10;
    const dividers d = fractional(p, 50000);
    EXPECT_EQ(d.post, 10u);
    EXPECT_NE(d.ref, 0u);
    EXPECT_EQ(d.dot_clock, uint64_t(p.reference_freq) * d.fb / (uint64_t(d.ref) * d.post));
}

TEST(PllLegacy, ExactMatchesFollowThePreferenceFlags)
{
    // 27 MHz from a 27 MHz reference: every fb = ref × post is exact, so the
    // first exact match in search order stands unless a flag prefers another.
    const dividers plain = legacy(legacy_pll(), 27000);
    ASSERT_EQ(plain.dot_clock, 2700u);
    ASSERT_EQ(plain.fb, plain.ref * plain.post);
    struct pref_case {
        const char* name;
        uint32_t flag;
        bool (*holds)(const dividers& d, const dividers& plain);
    };
    const pref_case cases[] = {
        {"lower post", VAZODU_PLL_PREFER_LOW_POST_DIV, [](const dividers& d, const dividers& p) { return d.post < p.post; }},
        {"higher reference", VAZODU_PLL_PREFER_HIGH_REF_DIV, [](const dividers& d, const dividers& p) { return d.ref > p.ref; }},
        {"higher feedback", VAZODU_PLL_PREFER_HIGH_FB_DIV, [](const dividers& d, const dividers& p) { return d.fb > p.fb; }},
    };
    for (const pref_case& c : cases) {
        const dividers d = legacy(legacy_pll(c.flag), 27000);
        EXPECT_EQ(d.dot_clock, 2700u) << c.name;
        EXPECT_EQ(d.fb, d.ref * d.post) << c.name << ": " << d;
        EXPECT_TRUE(c.holds(d, plain)) << c.name << ": " << d << " against " << plain;
    }
}

// ---- the sweep: every answer judged by what its dividers make ----

bool legacy_post_forbidden(uint32_t p)
{
    return p == 5 || p == 7 || p == 9 || p == 10 || p == 11 || p == 13 || p == 14 || p == 15;
}

TEST(PllFractional, SweepMakesTheRequestedClock)
{
    const uint32_t flag_sets[] = {0, VAZODU_PLL_USE_FRAC_FB_DIV, VAZODU_PLL_PREFER_MINM_OVER_MAXP,
                                  VAZODU_PLL_USE_FRAC_FB_DIV | VAZODU_PLL_PREFER_MINM_OVER_MAXP};
    for (uint32_t flags : flag_sets) {
        const vazodu_pll p = dce_pll(flags);
        const bool frac = flags & VAZODU_PLL_USE_FRAC_FB_DIV;
        for (uint32_t khz = 25000; khz <= 400000; khz += 977) {
            const dividers d = fractional(p, khz);
            SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags << std::dec << " " << khz << " kHz: " << d);
            // The clock reported is the clock the dividers make (10 kHz units).
            const uint64_t tenths = uint64_t(d.fb) * 10 + d.frac;
            ASSERT_NE(d.ref * d.post, 0u);
            EXPECT_EQ(d.dot_clock, p.reference_freq * tenths / (uint64_t(d.ref) * d.post * 10));
            // Within the PLL's limits.
            EXPECT_GE(d.post, p.min_post_div);
            EXPECT_LE(d.post, p.max_post_div);
            EXPECT_GE(d.ref, p.min_ref_div);
            EXPECT_GE(d.fb, p.min_feedback_div);
            EXPECT_LE(d.fb, p.max_feedback_div);
            if (!frac)
                EXPECT_EQ(d.frac, 0u);
            EXPECT_LE(d.frac, 9u);
            const uint64_t vco_tenths = p.reference_freq * tenths / d.ref;   // 10 kHz units × 10
            EXPECT_GE(vco_tenths, uint64_t(p.pll_out_min) * 10 * 99 / 100);
            EXPECT_LE(vco_tenths, uint64_t(p.pll_out_max) * 10 * 101 / 100);
            // Close to the request: 0.5 % (a whole-number search without the
            // fractional digit gets no closer on a 27 MHz reference).
            EXPECT_LE(std::llabs(int64_t(d.dot_clock) * 10 - khz), int64_t(khz) / 200 + 10);
        }
    }
}

TEST(PllLegacy, SweepMakesTheRequestedClockWithinTheFlags)
{
    const uint32_t flag_sets[] = {0, VAZODU_PLL_LEGACY, VAZODU_PLL_NO_ODD_POST_DIV, VAZODU_PLL_PREFER_CLOSEST_LOWER,
                                  VAZODU_PLL_LEGACY | VAZODU_PLL_PREFER_CLOSEST_LOWER};
    for (uint32_t flags : flag_sets) {
        const vazodu_pll p = legacy_pll(flags);
        for (uint32_t khz = 20000; khz <= 170000; khz += 1013) {
            const dividers d = legacy(p, khz);
            SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags << std::dec << " " << khz << " kHz: " << d);
            ASSERT_NE(d.dot_clock, VAZODU_PLL_NOT_FOUND_CLOCK);
            // dot clock = reference × fb / (ref × post), in Hz rounded, then 10 kHz.
            const uint64_t hz = (uint64_t(p.reference_freq) * 10000 * d.fb + d.ref * d.post / 2) / (d.ref * d.post);
            EXPECT_EQ(d.dot_clock, hz / 10000);
            EXPECT_EQ(d.frac, 0u);
            // Input and VCO in range.
            const uint32_t in = p.reference_freq / d.ref;
            EXPECT_GE(in, p.pll_in_min);
            EXPECT_LE(in, p.pll_in_max);
            const uint64_t vco = (uint64_t(p.reference_freq) * d.fb + d.ref / 2) / d.ref;
            EXPECT_GE(vco, p.pll_out_min);
            EXPECT_LE(vco, p.pll_out_max);
            // The flags.
            if (flags & VAZODU_PLL_LEGACY)
                EXPECT_FALSE(legacy_post_forbidden(d.post));
            if (flags & VAZODU_PLL_NO_ODD_POST_DIV)
                EXPECT_EQ(d.post % 2, 0u);
            if (flags & VAZODU_PLL_PREFER_CLOSEST_LOWER)
                EXPECT_LE(hz, uint64_t(khz) * 1000);
            // Close: 0.5 % (the bisections do not visit every divider).
            EXPECT_LE(std::llabs(int64_t(hz) - int64_t(khz) * 1000), int64_t(khz) * 5);
        }
    }
}

TEST(PllLegacy, FixedDividersAreKept)
{
    vazodu_pll p = legacy_pll(VAZODU_PLL_USE_REF_DIV | VAZODU_PLL_USE_POST_DIV);
    p.reference_div = 12;
    p.post_div = 4;
    const dividers d = legacy(p, 65000);
    EXPECT_EQ(d.ref, 12u);
    EXPECT_EQ(d.post, 4u);
    EXPECT_EQ(d.dot_clock, 2700u * d.fb / 48);
}

// ---- requests that would divide by zero ----

TEST(Pll, ZeroRequestsAndDividersGiveNotFound)
{
    struct zero_case {
        const char* name;
        bool legacy_search;
        uint32_t khz;
        void (*edit)(vazodu_pll& p);
    };
    const zero_case cases[] = {
        {"fractional, 0 kHz", false, 0, [](vazodu_pll&) {}},
        {"fractional, below 10 kHz without a fractional digit", false, 9, [](vazodu_pll&) {}},
        {"fractional, 0 kHz with a fractional digit", false, 0, [](vazodu_pll& p) { p.flags = VAZODU_PLL_USE_FRAC_FB_DIV; }},
        {"fractional, zero reference clock", false, 148500, [](vazodu_pll& p) { p.reference_freq = 0; }},
        {"fractional, fixed post divider 0", false, 148500,
         [](vazodu_pll& p) { p.flags = VAZODU_PLL_USE_POST_DIV; p.post_div = 0; }},
        {"fractional, request above the VCO leaves no post divider", false, 1300000,
         [](vazodu_pll& p) { p.min_post_div = 0; }},
        {"legacy, 0 kHz", true, 0, [](vazodu_pll&) {}},
        {"legacy, minimum reference divider 0", true, 65000,
         [](vazodu_pll& p) { p.min_ref_div = 0; p.max_ref_div = 1; }},
        {"legacy, fixed reference divider 0", true, 65000,
         [](vazodu_pll& p) { p.flags = VAZODU_PLL_USE_REF_DIV; p.reference_div = 0; }},
        {"legacy, minimum post divider 0", true, 65000, [](vazodu_pll& p) { p.min_post_div = 0; }},
        {"legacy, fixed post divider 0", true, 65000, [](vazodu_pll& p) { p.flags = VAZODU_PLL_USE_POST_DIV; p.post_div = 0; }},
        {"legacy, nothing in range", true, 65000, [](vazodu_pll& p) { p.pll_in_min = p.pll_in_max = 0; }},
    };
    for (const zero_case& c : cases) {
        vazodu_pll p = c.legacy_search ? legacy_pll() : dce_pll();
        c.edit(p);
        EXPECT_EQ(c.legacy_search ? legacy(p, c.khz) : fractional(p, c.khz), NOT_FOUND) << c.name;
    }
}

TEST(Pll, ReduceRatio)
{
    struct ratio_case {
        uint32_t num, den, num_min, den_min, want_num, want_den;
    };
    constexpr ratio_case cases[] = {
        {14850, 2700, 4, 5, 33, 6},   // 11/2, den raised by 3
        {51, 10, 210, 0, 255, 50},    // num raised by ceil(210 / 51) = 5
        {0, 7, 4, 2, 0, 7},           // nothing to scale
        {7, 0, 4, 2, 7, 0},
    };
    for (const ratio_case& c : cases) {
        uint32_t num = c.num, den = c.den;
        vazodu_reduce_ratio(&num, &den, c.num_min, c.den_min);
        EXPECT_EQ(num, c.want_num) << c.num << "/" << c.den;
        EXPECT_EQ(den, c.want_den) << c.num << "/" << c.den;
    }
}

}  // namespace
