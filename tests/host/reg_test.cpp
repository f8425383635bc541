/*
 * Pins down the arithmetic of register offsets, bit fields, register arrays and indexed registers.
 * The static_asserts check addresses, masks and sizes at compile time, while the two tests run
 * field access and array decoding on concrete values. Both draw on the constants at the top, so
 * changing one means recomputing the expected numbers below.
 */
#include <gtest/gtest.h>

#include "host/lib/reg.h"

namespace {

inline constexpr reg32 STATUS{0x8010};
inline constexpr field STATUS_BUSY{31, 1};
inline constexpr field STATUS_LEVEL{4, 3};
inline constexpr field WHOLE{0, 32};
inline constexpr reg_array<uint32_t, 6> BARS{0x10};
// Sixty-three one-byte elements from 0x2C1 end at 0x2FF, so 0x300 is the first offset outside.
inline constexpr reg_array<uint8_t, 63> SLOTS{0x2C1};
inline constexpr index_data MM{{0x0}, {0x4}};
inline constexpr ireg32 CLOCK_CNTL{MM, 0x1234};

// A map is a constant: every use folds to the numbers it names.
static_assert(STATUS.offset == 0x8010 && STATUS.at(0x100).offset == 0x8110);
static_assert(STATUS_BUSY.mask() == 0x80000000u && STATUS_LEVEL.mask() == 0x70u && WHOLE.mask() == 0xFFFFFFFFu);
// Elements are four bytes apart: 0x10 + 5 * 4 is 0x24, and the end is one past the last, 0x10 + 6
// * 4.
static_assert(BARS[5].offset == 0x24 && BARS.end() == 0x28);
static_assert(CLOCK_CNTL.port.data.offset == 4 && CLOCK_CNTL.index == 0x1234);
static_assert(sizeof(reg32) == 4 && sizeof(field) == 2);

struct field_case {
    const char* name;
    field f;
    uint32_t value;     // a register value
    uint32_t get;       // the field in it
    uint32_t x;         // a new field value
    uint32_t set;       // the register after setting it
};

const field_case field_cases[] = {
    {"top bit set", STATUS_BUSY, 0x80000001u, 1, 0, 0x00000001u},
    {"top bit clear", STATUS_BUSY, 0x7FFFFFFFu, 0, 1, 0xFFFFFFFFu},
    {"middle bits", STATUS_LEVEL, 0xFFFFFF5Fu, 5, 2, 0xFFFFFF2Fu},
    {"value wider than the field", STATUS_LEVEL, 0, 0, 0xF, 0x70u},
    {"whole register", WHOLE, 0xDEADBEEFu, 0xDEADBEEFu, 0x12345678u, 0x12345678u},
};

TEST(RegisterVocabulary, FieldsReadAndReplaceOnlyTheirBits)
{
    for (const field_case& c : field_cases) {
        EXPECT_EQ(c.f.get(c.value), c.get) << c.name;
        EXPECT_EQ(c.f.set(c.value, c.x), c.set) << c.name;
        // make yields the field alone, so the neighbours are masked off: 0xFFFFFF2F & 0x70 is
        // 0x20, or 2 << 4.
        EXPECT_EQ(c.f.make(c.x), c.set & c.f.mask()) << c.name;
    }
}

TEST(RegisterVocabulary, ArraysDecodeTheElementAnAccessHits)
{
    EXPECT_FALSE(SLOTS.contains(0x2C0));
    EXPECT_TRUE(SLOTS.contains(0x2C1));
    EXPECT_TRUE(SLOTS.contains(0x2FF));
    EXPECT_FALSE(SLOTS.contains(0x300));
    EXPECT_EQ(SLOTS.index_of(0x2C1 + 9), 9u);
    EXPECT_EQ(BARS.index_of(0x1C), 3u);
    EXPECT_EQ(BARS[BARS.index_of(0x1C)], (reg32{0x1C}));
}

}  // namespace
