// PLL divider searches: the reference, feedback and post dividers (and a
// fractional feedback digit where the PLL has one) that make a requested dot
// clock within one PLL's limits, dot clock = reference × feedback /
// (reference divider × post divider). Pure computations on a vazodu_pll and
// the flags the caller put into it; no hardware is touched.
#pragma once

#include <cstdint>

struct vazodu_pll;

// vazodu_pll::flags.
enum vazodu_pll_flags : uint32_t {
    VAZODU_PLL_NO_ODD_POST_DIV = 0x2,
    VAZODU_PLL_USE_REF_DIV = 0x4,
    VAZODU_PLL_LEGACY = 0x8,   // no post dividers 5, 7, 9, 10, 11, 13, 14, 15
    VAZODU_PLL_PREFER_LOW_REF_DIV = 0x10,
    VAZODU_PLL_PREFER_HIGH_REF_DIV = 0x20,
    VAZODU_PLL_PREFER_LOW_FB_DIV = 0x40,
    VAZODU_PLL_PREFER_HIGH_FB_DIV = 0x80,
    VAZODU_PLL_PREFER_LOW_POST_DIV = 0x100,
    VAZODU_PLL_PREFER_HIGH_POST_DIV = 0x200,
    VAZODU_PLL_USE_FRAC_FB_DIV = 0x400,
    VAZODU_PLL_PREFER_CLOSEST_LOWER = 0x800,
    VAZODU_PLL_USE_POST_DIV = 0x1000,
    VAZODU_PLL_IS_LCD = 0x2000,
    VAZODU_PLL_PREFER_MINM_OVER_MAXP = 0x4000,
};

// What both searches answer when no divider set exists, or when the request
// or the record would make them divide by zero (a zero request, reference
// clock, reference divider or post divider): dividers 1, 0, 1, 1 and the
// dot clock of "no frequency", 0xFFFFFFFF Hz in 10 kHz units.
inline constexpr uint32_t VAZODU_PLL_NOT_FOUND_CLOCK = 0xFFFFFFFFu / 10000;

// freq in kHz; the dot clock comes back in 10 kHz units. The fractional
// digit (tenths of the feedback divider) is 0 without
// VAZODU_PLL_USE_FRAC_FB_DIV.
void vazodu_compute_pll_fractional(const vazodu_pll* pll, uint32_t freq, uint32_t* dot_clock, uint32_t* fb_div,
                                   uint32_t* frac_fb_div, uint32_t* ref_div, uint32_t* post_div);
void vazodu_compute_pll_legacy(const vazodu_pll* pll, uint64_t freq, uint32_t* dot_clock, uint32_t* fb_div,
                               uint32_t* frac_fb_div, uint32_t* ref_div, uint32_t* post_div);

// Divides num and den by their greatest common divisor, then scales both up
// until num is at least num_min and den at least den_min. A zero num or den
// is left as it is.
void vazodu_reduce_ratio(uint32_t* num, uint32_t* den, uint32_t num_min, uint32_t den_min);
