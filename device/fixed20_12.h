// Unsigned 20.12 fixed point, the display bandwidth code's number format:
// 32-bit values with 12 fraction bits; products and quotients go through 64
// bits and round to nearest.
#pragma once

#include <cstdint>

namespace fixed20_12 {

constexpr uint32_t make(uint32_t x) { return x << 12; }
constexpr uint32_t trunc(uint32_t a) { return a >> 12; }
// Up to the next whole number.
constexpr uint32_t ceil(uint32_t a) { return (a + 0xFFF) & ~0xFFFu; }
constexpr uint32_t mul(uint32_t a, uint32_t b) { return uint32_t((uint64_t(a) * b + 2048) >> 12); }
// A zero divisor has no quotient: 0, which callers guard against where it
// would matter.
constexpr uint32_t div(uint32_t a, uint32_t b) { return b ? uint32_t(((uint64_t(a) << 13) / b + 1) >> 1) : 0; }
// num / den for whole numbers: div(make(num), make(den)) without the wrap of
// make() for values from 2^20 on (clocks in kHz reach it).
constexpr uint32_t ratio(uint32_t num, uint32_t den)
{
    return den ? uint32_t(((uint64_t(num) << 13) / den + 1) >> 1) : 0;
}

}  // namespace fixed20_12
