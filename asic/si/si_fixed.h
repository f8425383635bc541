// Signed 32.32 fixed-point arithmetic (x * 2^32 in an int64_t), as the SI
// leakage estimate computes with it. The operations keep the precision
// trade-offs the SMC's tables were tuned with (operands are narrowed before
// a product, the divisor before a quotient), but never overflow and never
// divide by zero: a value past the range, a quotient by 0 and a product or
// sum that would wrap all saturate at +/-SI_FIXED_MAX with the true sign.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

using si_fixed = int64_t;

inline constexpr si_fixed SI_FIXED_ONE = si_fixed(1) << 32;
inline constexpr si_fixed SI_FIXED_MAX = std::numeric_limits<int64_t>::max();
// The series of the exponential stops at terms below a millionth.
inline constexpr si_fixed SI_FIXED_EXP_EPSILON = SI_FIXED_ONE / 1000000;

namespace si_fixed_detail {

constexpr si_fixed saturated(bool negative) { return negative ? -SI_FIXED_MAX : SI_FIXED_MAX; }

constexpr uint64_t magnitude(int64_t v) { return v < 0 ? 0 - uint64_t(v) : uint64_t(v); }

constexpr si_fixed with_sign(uint64_t m, bool negative)
{
    if (m > uint64_t(SI_FIXED_MAX))
        return saturated(negative);
    return negative ? -int64_t(m) : int64_t(m);
}

}  // namespace si_fixed_detail

// n / d as a fixed-point value, truncated toward zero.
constexpr si_fixed si_fixed_from_fraction(int64_t n, int64_t d)
{
    using namespace si_fixed_detail;
    if (d == 0)
        return n == 0 ? 0 : saturated(n < 0);
    const bool negative = (n < 0) != (d < 0);
    const uint64_t num = magnitude(n), den = magnitude(d);
    const uint64_t whole = num / den;
    if (whole > uint64_t(std::numeric_limits<int32_t>::max()))
        return saturated(negative);
    uint64_t rem = num % den, frac = 0;
    if (den <= 0xFFFFFFFFu) {
        frac = (rem << 32) / den;
    } else {
        // rem < den < 2^64: shifting one bit at a time cannot wrap.
        for (int i = 0; i < 32; ++i) {
            const bool carry = rem >> 63;
            rem <<= 1;
            frac <<= 1;
            if (carry || rem >= den) {
                rem -= den;
                frac |= 1;
            }
        }
    }
    return with_sign(whole << 32 | frac, negative);
}

constexpr si_fixed si_fixed_from_int(int64_t n) { return si_fixed_from_fraction(n, 1); }

// The highest bit position, 62 down to 1, whose bit differs from the sign
// bit; 0 when none does.
constexpr int si_fixed_msb(si_fixed a)
{
    const uint64_t differing = a < 0 ? ~uint64_t(a) : uint64_t(a);
    const int top = int(std::bit_width(differing)) - 1;
    return top >= 1 ? top : 0;
}

constexpr si_fixed si_fixed_mul(si_fixed a, si_fixed b)
{
    using namespace si_fixed_detail;
    const bool negative = (a < 0) != (b < 0);
    const int s = si_fixed_msb(a) + si_fixed_msb(b);
    int k = 0;
    if (s > 61) {
        k = s - 61;
        a >>= (k + 1) / 2;
        b >>= k / 2;
    }
    // The narrowed magnitudes' product is at most 2^63 (reached by two
    // negative operands), so it is taken unsigned and signed at the end.
    const uint64_t m = magnitude(a) * magnitude(b);
    if (k > 32) {
        const int up = k - 32;
        if (m > uint64_t(SI_FIXED_MAX) >> up)
            return saturated(negative);
        return with_sign(m << up, negative);
    }
    const int down = 32 - k;
    uint64_t q = m >> down;
    // A negative product rounds toward minus infinity, as its arithmetic
    // shift would.
    if (negative && (m & ((uint64_t(1) << down) - 1)))
        ++q;
    return with_sign(q, negative);
}

constexpr si_fixed si_fixed_div(si_fixed a, si_fixed b)
{
    using namespace si_fixed_detail;
    if (b == 0)
        return a == 0 ? 0 : saturated(a < 0);
    const int s = 62 - si_fixed_msb(a);
    a = int64_t(uint64_t(a) << s);   // |a| <= 2^63 by the choice of s
    if (s < 32)
        b >>= 32 - s;
    // A positive divisor narrowed to 0 leaves a quotient at the top of the
    // range or past it.
    if (b == 0)
        return saturated(a < 0);
    if (a == std::numeric_limits<int64_t>::min() && b == -1)
        return SI_FIXED_MAX;
    const int64_t r = a / b;
    return s > 32 ? r >> (s - 32) : r;
}

// e^x by its series over |x|, inverted for negative x. A sum past the range
// ends the series (e^x of that size is saturated, e^-x of it is 0).
constexpr si_fixed si_fixed_exp(si_fixed x)
{
    const si_fixed y = x < 0 ? (x == std::numeric_limits<int64_t>::min() ? SI_FIXED_MAX : -x) : x;
    si_fixed sum = SI_FIXED_ONE, term = y;
    int64_t n = 1;
    while (term >= SI_FIXED_EXP_EPSILON) {
        if (__builtin_add_overflow(sum, term, &sum)) {
            sum = SI_FIXED_MAX;
            break;
        }
        ++n;
        term = si_fixed_mul(term, y / n);
    }
    return x < 0 ? si_fixed_div(SI_FIXED_ONE, sum) : sum;
}

constexpr int64_t si_fixed_to_int(si_fixed a) { return a >> 32; }
