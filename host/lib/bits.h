// Small integer routines.
#pragma once

#include <cstdint>

uint32_t greatest_common_divisor(uint32_t a, uint32_t b);
uint32_t count_bits(uint32_t v);
// The IEEE single-precision bits of v, rounded toward zero.
uint32_t uint_to_float_bits(uint32_t v);
