// The register vocabulary. A register is an offset in its space (an MMIO
// aperture, configuration space, the DPCD, a table in a ROM, an index space)
// with the width of its value; a field is a run of bits of a value. Register
// maps (`*_regs.h`) include nothing but this header, so the driver and the
// simulated machine read one definition:
//
//     inline constexpr reg32 GRBM_STATUS{0x8010};
//     inline constexpr field GRBM_STATUS_GUI_ACTIVE{31, 1};
//
//     if (rreg(dev, GRBM_STATUS) & GRBM_STATUS_GUI_ACTIVE.mask()) ...
//     if (offset == GRBM_STATUS.offset) ...                // a model's decode
//
// Everything is constexpr and as small as the numbers it names.
#pragma once

#include <cstdint>

template <typename T>
struct basic_reg {
    using value_type = T;
    uint32_t offset;

    // The same register in a block that starts `base` further on: a
    // capability in configuration space, a structure inside a ROM image, one
    // engine's copy of a register block.
    constexpr basic_reg at(uint32_t base) const { return {base + offset}; }
    friend constexpr bool operator==(basic_reg, basic_reg) = default;
};

using reg8 = basic_reg<uint8_t>;
using reg16 = basic_reg<uint16_t>;
using reg32 = basic_reg<uint32_t>;

// `Count` registers of one width `Stride` bytes apart: BARs, per-lane bytes,
// the slots of a table.
template <typename T, uint32_t Count, uint32_t Stride = sizeof(T)>
struct reg_array {
    using value_type = T;
    static constexpr uint32_t count = Count;
    static constexpr uint32_t stride = Stride;
    uint32_t offset;

    constexpr basic_reg<T> operator[](uint32_t index) const { return {offset + index * Stride}; }
    constexpr uint32_t end() const { return offset + Count * Stride; }
    // For a model decoding an access: whether `address` falls inside the
    // array, and which element it falls in.
    constexpr bool contains(uint32_t address) const { return address >= offset && address - offset < Count * Stride; }
    constexpr uint32_t index_of(uint32_t address) const { return (address - offset) / Stride; }
};

// An index/data pair: a register space reached by writing an index to one
// register and then reading or writing the other (MM_INDEX/MM_DATA, the PLL
// and PCIE port spaces). The pair is data, so the model decodes the same
// definition the driver programs.
struct index_data {
    reg32 index;
    reg32 data;
    friend constexpr bool operator==(index_data, index_data) = default;
};

// A register of an index space.
template <typename T>
struct basic_ireg {
    using value_type = T;
    index_data port;
    uint32_t index;
};

using ireg32 = basic_ireg<uint32_t>;

namespace reg_detail {
void field_out_of_range();   // never defined: naming it in a constant expression stops the build
}

// `width` bits from bit `shift` of a value (at most 32 bits).
struct field {
    uint8_t shift;
    uint8_t width;

    consteval field(unsigned first_bit, unsigned bits) : shift(uint8_t(first_bit)), width(uint8_t(bits))
    {
        if (bits == 0 || first_bit + bits > 32)
            reg_detail::field_out_of_range();
    }

    constexpr uint32_t mask() const { return uint32_t(~uint64_t{0} >> (64 - width)) << shift; }
    // The field's value in `value`.
    constexpr uint32_t get(uint32_t value) const { return (value & mask()) >> shift; }
    // `x` in the field's place; bits of `x` beyond the field's width are dropped.
    constexpr uint32_t make(uint32_t x) const { return (x << shift) & mask(); }
    // `value` with the field replaced by `x`.
    constexpr uint32_t set(uint32_t value, uint32_t x) const { return (value & ~mask()) | make(x); }
    friend constexpr bool operator==(field, field) = default;
};
