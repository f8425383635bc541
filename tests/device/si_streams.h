// Building the graphics and compute streams of the Southern Islands rings in
// tests: every submission runs in the client's VM, so addresses are the
// client's and nothing is relocated. Shared by the checker property and the
// submission tests of the SI boards.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "tests/asic/r600_stream.h"

namespace si_stream {

using r600_stream::pkt3;
using r600_stream::words;

inline constexpr uint32_t CONFIG_REG_FIRST = 0x8000;
inline constexpr uint32_t CONTEXT_REG_FIRST = 0x28000;

inline constexpr uint8_t PACKET3_COPY_DW = 0x3b;
inline constexpr uint8_t PACKET3_COPY_DATA = 0x40;
inline constexpr uint8_t PACKET3_SET_CONFIG_REG = 0x68;
inline constexpr uint8_t PACKET3_SET_CONTEXT_REG = 0x69;
inline constexpr uint8_t PACKET3_EVENT_WRITE_EOP = 0x47;

// COPY_DW's control: source and destination in memory (else a register).
inline constexpr uint32_t COPY_DW_SRC_MEMORY = 1u << 0, COPY_DW_DST_MEMORY = 1u << 1;
// COPY_DATA's control: the source and destination selects.
inline constexpr uint32_t COPY_DATA_REGISTER = 0, COPY_DATA_MEMORY = 1;
inline constexpr field COPY_DATA_SRC_SEL{0, 4};
inline constexpr field COPY_DATA_DST_SEL{8, 4};
// CP DMA's command: register source or destination, and not stepping them.
inline constexpr uint32_t CP_DMA_SRC_REGISTER = 1u << 26, CP_DMA_DST_REGISTER = 1u << 27;
inline constexpr uint32_t CP_DMA_SRC_NO_INCREMENT = 1u << 28, CP_DMA_DST_NO_INCREMENT = 1u << 29;
// WRITE_DATA to one register over and over.
inline constexpr uint32_t WRITE_DATA_NO_INCREMENT = 1u << 16;

constexpr uint32_t lo(uint64_t a)
{
    return static_cast<uint32_t>(a);
}
constexpr uint32_t hi(uint64_t a)
{
    return static_cast<uint32_t>(a >> 32) & 0xff;
}

// WRITE_DATA of `data` to memory at `at`.
inline words write_memory(uint64_t at, words data)
{
    data.insert(data.begin(), {si::WRITE_DATA_DST_SEL.make(si::WRITE_DATA_DST_MEMORY), lo(at), hi(at)});
    return pkt3(si::PACKET3_WRITE_DATA, std::move(data));
}
// WRITE_DATA of `data` to the registers from `reg` (byte offset), or all to
// `reg` with `no_increment`.
inline words write_registers(uint32_t reg, words data, bool no_increment = false)
{
    data.insert(data.begin(), {si::WRITE_DATA_DST_SEL.make(si::WRITE_DATA_DST_REGISTER)
                                   | (no_increment ? WRITE_DATA_NO_INCREMENT : 0),
                               reg / 4, 0});
    return pkt3(si::PACKET3_WRITE_DATA, std::move(data));
}
// COPY_DATA of one dword from memory to memory or to the register `reg`.
inline words copy_data(uint64_t src, uint64_t dst)
{
    return pkt3(PACKET3_COPY_DATA, {COPY_DATA_SRC_SEL.make(COPY_DATA_MEMORY) | COPY_DATA_DST_SEL.make(COPY_DATA_MEMORY),
                                    lo(src), hi(src), lo(dst), hi(dst)});
}
inline words copy_data_to_register(uint64_t src, uint32_t reg)
{
    return pkt3(PACKET3_COPY_DATA, {COPY_DATA_SRC_SEL.make(COPY_DATA_MEMORY) | COPY_DATA_DST_SEL.make(COPY_DATA_REGISTER),
                                    lo(src), hi(src), reg / 4, 0});
}
// COPY_DW: a memory operand is an address, a register one its dword index.
inline words copy_dw(uint32_t control, uint64_t src, uint64_t dst)
{
    return pkt3(PACKET3_COPY_DW, {control, lo(src), hi(src), lo(dst), hi(dst)});
}
// CP DMA of `command`'s byte count; a register side is a byte offset for
// the destination and a dword index for the source.
inline words cp_dma(uint64_t src, uint64_t dst, uint32_t command)
{
    return pkt3(r600::PACKET3_CP_DMA, {lo(src), hi(src), lo(dst), hi(dst), command});
}
inline words set_config(uint32_t reg, words values)
{
    values.insert(values.begin(), (reg - CONFIG_REG_FIRST) / 4);
    return pkt3(PACKET3_SET_CONFIG_REG, std::move(values));
}
inline words set_context(uint32_t reg, words values)
{
    values.insert(values.begin(), (reg - CONTEXT_REG_FIRST) / 4);
    return pkt3(PACKET3_SET_CONTEXT_REG, std::move(values));
}
// An end-of-pipe event writing the 64-bit `value` at `at`, with an
// interrupt when `irq`.
inline words end_of_pipe(uint64_t at, uint64_t value, bool irq = false)
{
    using r600::EOP_DATA_SEL, r600::EOP_DATA_SEL_64, r600::EOP_INT_SEL, r600::PACKET_ADDRESS_HI;
    return pkt3(PACKET3_EVENT_WRITE_EOP, {0x514, lo(at),
                                          EOP_DATA_SEL.make(EOP_DATA_SEL_64) | EOP_INT_SEL.make(irq ? 2 : 0)
                                              | PACKET_ADDRESS_HI.make(hi(at)),
                                          lo(value), static_cast<uint32_t>(value >> 32)});
}

}  // namespace si_stream
