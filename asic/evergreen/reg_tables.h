// Building blocks of the family data tables: golden-register tables of
// {register, AND mask, OR value} triplets, and clear-state extents whose
// values come from a function of the register's dword index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "device/rlc.h"

namespace eg_tables {

struct golden_row {
    uint32_t reg, and_mask, or_value;
};

inline constexpr uint32_t ALL = 0xFFFFFFFF;   // a plain write of the OR value

// A table of `Rows` rows: `head` first, `tail` last, `filler` between. The
// filler repeats one of the table's own settings, so a table whose middle
// rows are not known never writes a register it does not name.
template <size_t Rows, size_t Head, size_t Tail = 0>
constexpr std::array<uint32_t, Rows * 3> golden(const golden_row (&head)[Head], golden_row filler,
                                                const golden_row (&tail)[Tail == 0 ? 1 : Tail] = {})
{
    static_assert(Head + Tail <= Rows);
    std::array<uint32_t, Rows * 3> t{};
    for (size_t i = 0; i < Rows; ++i) {
        golden_row row = filler;
        if (i < Head)
            row = head[i];
        else if (Tail && i >= Rows - Tail)
            row = tail[i - (Rows - Tail)];
        t[3 * i] = row.reg;
        t[3 * i + 1] = row.and_mask;
        t[3 * i + 2] = row.or_value;
    }
    return t;
}

// The depth-block debug and colour-block control settings the golden sets of
// the SI and CIK chips begin with (what their engine set-up keeps).
inline constexpr golden_row ENGINE_DEFAULT_ROWS[] = {
    {0x9a10, 0x00010000, 0x00018208},
    {0x9830, ALL, 0x0},
    {0x9834, 0xf00fffff, 0x400},
    {0x9838, 0x0002021c, 0x00020200},
};

// A built table as the register-sequence routine takes it.
struct table_ref {
    const uint32_t* rows;
    uint32_t dwords;
};

template <size_t N>
constexpr table_ref ref(const std::array<uint32_t, N>& t)
{
    return {t.data(), static_cast<uint32_t>(N)};
}

// A register's value in a clear-state table of its non-zero values.
struct keyed_value {
    uint32_t key, value;
};
template <size_t N>
constexpr uint32_t value_of(const keyed_value (&values)[N], uint32_t key, uint32_t otherwise)
{
    for (const keyed_value& v : values) {
        if (v.key == key)
            return v.value;
    }
    return otherwise;
}

inline constexpr uint32_t ONE_F = 0x3F800000;   // 1.0f

// What the clear states of the Evergreen and NI chips set in the viewports
// (by register dword index): each scissor's top-left and bottom-right, then
// each depth range's maximum; 0 elsewhere.
constexpr uint32_t viewport_clear_state(uint32_t index)
{
    if (index >= 0xA094 && index <= 0xA0B3)
        return index % 2 == 0 ? 0x80000000 : 0x40004000;
    if (index >= 0xA0B5 && index <= 0xA0D3 && index % 2 == 1)
        return ONE_F;
    return 0;
}

// The values of the `Count` registers from dword index `First` on.
template <uint32_t First, uint32_t Count, typename Value>
constexpr std::array<uint32_t, Count> extent_values(Value value)
{
    std::array<uint32_t, Count> v{};
    for (uint32_t i = 0; i < Count; i++)
        v[i] = value(First + i);
    return v;
}

// An extent of those values starting at dword index `first`.
template <size_t N>
constexpr cs_extent_def extent(const std::array<uint32_t, N>& values, uint32_t first)
{
    return {values.data(), first, static_cast<uint32_t>(N)};
}

}  // namespace eg_tables
