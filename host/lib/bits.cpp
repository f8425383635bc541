/*
 * Stateless integer helpers: a divisor loop, a bit count and a float encoding done with shifts.
 */
#include "host/lib/bits.h"

#include <bit>

// A zero argument yields the other one; two zeros yield 0.
uint32_t greatest_common_divisor(uint32_t a, uint32_t b)
{
    while (b) {
        uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

uint32_t count_bits(uint32_t v) { return static_cast<uint32_t>(std::popcount(v)); }

uint32_t uint_to_float_bits(uint32_t v)
{
    if (v == 0)
        return 0;
    constexpr uint32_t MANTISSA_BITS = 23;
    constexpr uint32_t EXPONENT_BIAS = 127;
    const uint32_t msb = 31 - static_cast<uint32_t>(std::countl_zero(v));
    const uint32_t mantissa = msb > MANTISSA_BITS ? v >> (msb - MANTISSA_BITS) : v << (MANTISSA_BITS - msb);
    // The mask drops the implicit leading one: 5 has msb 2 and gives 0x40A00000.
    return (msb + EXPONENT_BIAS) << MANTISSA_BITS | (mantissa & ((1u << MANTISSA_BITS) - 1));
}
