// The encodings that families of every generation share: the PM4 packet
// header (the pre-R600 command processors read the same one) with the
// packets' 40-bit addresses, and the 64-bit GART entry that RS600 introduced
// and every later family's table holds. They keep the r600 namespace of the
// map they were first named in, which includes this one.
#pragma once

#include "host/lib/reg.h"

namespace r600 {

// ---- GART entries ----
// A GART entry: 64 bits per 4096-byte GPU page, the page address in bits
// 63-12 and these flags in the low bits.
inline constexpr field GART_ENTRY_VALID{0, 1};
inline constexpr field GART_ENTRY_SYSTEM{1, 1};
inline constexpr field GART_ENTRY_SNOOPED{2, 1};
inline constexpr field GART_ENTRY_READABLE{5, 1};
inline constexpr field GART_ENTRY_WRITEABLE{6, 1};
inline constexpr uint64_t GART_ENTRY_ADDRESS_MASK = ~uint64_t(0xFFF);
inline constexpr uint32_t GART_ENTRY_BYTES = 8;

// ---- PM4 packets ----
inline constexpr field PACKET_TYPE{30, 2};
inline constexpr field PACKET_COUNT{16, 14};      // payload dwords - 1
inline constexpr field PACKET3_OPCODE{8, 8};
inline constexpr field PACKET0_REG{0, 16};        // register offset >> 2
inline constexpr uint32_t PACKET_TYPE0 = 0;
inline constexpr uint32_t PACKET_TYPE2 = 2;
inline constexpr uint32_t PACKET_TYPE3 = 3;
inline constexpr uint32_t PACKET2_FILLER = 0x80000000u;

inline constexpr uint32_t PACKET3_NOP = 0x10;

// Addresses in packets and register pairs: bits 31-2 in one dword, bits 39-32
// in the low byte of the next.
inline constexpr field PACKET_ADDRESS_HI{0, 8};
inline constexpr uint64_t address_of(uint32_t lo, uint32_t hi)
{
    return (lo & ~uint64_t(3)) | uint64_t(PACKET_ADDRESS_HI.get(hi)) << 32;
}

// Headers of packets with `count` payload dwords.
inline constexpr uint32_t packet0(reg32 reg, uint32_t count)
{
    return PACKET0_REG.make(reg.offset >> 2) | PACKET_COUNT.make(count - 1);
}
inline constexpr uint32_t packet3(uint32_t opcode, uint32_t count)
{
    return PACKET_TYPE.make(PACKET_TYPE3) | PACKET_COUNT.make(count - 1) | PACKET3_OPCODE.make(opcode);
}

}  // namespace r600
