// The state a user IB on the graphics ring starts from, R600 to Cayman
// without VM. The engine keeps its context from one IB to the next, whoever
// sent it, while a command-stream checker takes what an IB does not write at
// fixed values (its tracker's initial state). The ring writes those values
// before the IB, so the engine draws on the state that was checked and a
// stream may rely on it without writing it.
//
// A family group keeps one table of writes, data in the order written; the
// ring words are built from it once, at compile time, consecutive registers
// of one window sharing one SET_CONFIG_REG or SET_CONTEXT_REG.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "asic/r600/regs.h"
#include "device/ib.h"
#include "device/ring.h"

namespace r600 {

// A config or context register and its value, or (another opcode) a packet
// of one payload dword that sets draw state kept beside the registers (index
// type, index buffer size).
struct ib_start_write {
    uint32_t opcode;
    uint32_t reg;   // byte offset, for SET_CONFIG_REG and SET_CONTEXT_REG
    uint32_t value;
};

constexpr ib_start_write config_reg(reg32 reg, uint32_t value)
{
    return {PACKET3_SET_CONFIG_REG, reg.offset, value};
}

constexpr ib_start_write context_reg(reg32 reg, uint32_t value)
{
    return {PACKET3_SET_CONTEXT_REG, reg.offset, value};
}

constexpr ib_start_write state_packet(uint32_t opcode, uint32_t value)
{
    return {opcode, 0, value};
}

namespace ib_start_detail {

constexpr bool sets_registers(uint32_t opcode)
{
    return opcode == PACKET3_SET_CONFIG_REG || opcode == PACKET3_SET_CONTEXT_REG;
}

constexpr uint32_t window_base(uint32_t opcode)
{
    return opcode == PACKET3_SET_CONFIG_REG ? SET_CONFIG_REG_BASE : SET_CONTEXT_REG_BASE;
}

constexpr bool continues(const ib_start_write* w, size_t i)
{
    return i && sets_registers(w[i].opcode) && w[i - 1].opcode == w[i].opcode && w[i - 1].reg + 4 == w[i].reg;
}

}  // namespace ib_start_detail

// A table is a C array or a std::array of ib_start_write.
template <class Table>
consteval size_t ib_start_dwords(const Table& table)
{
    const ib_start_write* w = std::data(table);
    size_t n = 0;
    for (size_t i = 0; i < std::size(table); ++i) {
        if (ib_start_detail::continues(w, i))
            n += 1;   // the value
        else
            n += ib_start_detail::sets_registers(w[i].opcode) ? 3 : 2;   // header, offset, value; header, value
    }
    return n;
}

template <size_t Words, class Table>
consteval std::array<uint32_t, Words> ib_start_words(const Table& table)
{
    const ib_start_write* w = std::data(table);
    const size_t N = std::size(table);
    std::array<uint32_t, Words> out{};
    size_t at = 0;
    for (size_t i = 0; i < N;) {
        size_t run = 1;
        if (ib_start_detail::sets_registers(w[i].opcode)) {
            while (i + run < N && ib_start_detail::continues(w, i + run))
                ++run;
            out[at++] = packet3(w[i].opcode, uint32_t(run + 1));
            out[at++] = (w[i].reg - ib_start_detail::window_base(w[i].opcode)) >> 2;
        } else {
            out[at++] = packet3(w[i].opcode, 1);
        }
        for (size_t k = 0; k < run; ++k)
            out[at++] = w[i + k].value;
        i += run;
    }
    return out;
}

// Writes the words of a family's table; the schedule reserved room for them
// (VAZODU_IB_START_MAX_DW).
inline void ib_start_emit(vazodu_ring* ring, std::span<const uint32_t> words)
{
    for (const uint32_t w : words)
        vazodu_ring_write(ring, w);
}

// The ring words of a family's table (a constexpr array of ib_start_write).
template <const auto& Table>
inline constexpr auto ib_start_ring_words = ib_start_words<ib_start_dwords(Table)>(Table);

}  // namespace r600
