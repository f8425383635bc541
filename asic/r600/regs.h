// The R600 register map as far as the device core's test family and the GPU
// model use it: the command processor and its ring, scratch registers, the
// interrupt ring, the VM context 0 GART, the framebuffer location, and the
// PM4 packet encoding with its interrupt source ids.
#pragma once

#include "host/lib/reg.h"

namespace r600 {

// ---- memory controller ----
// VRAM in the GPU's address space, in 16 MiB units: start and last unit.
inline constexpr reg32 MC_VM_FB_LOCATION{0x2180};
inline constexpr field FB_LOCATION_START{0, 16};
inline constexpr field FB_LOCATION_TOP{16, 16};
inline constexpr uint32_t FB_LOCATION_SHIFT = 24;

// ---- VM context 0: the GART of R600 and later ----
inline constexpr reg32 VM_CONTEXT0_CNTL{0x1410};
inline constexpr field VM_CONTEXT_ENABLE{0, 1};
inline constexpr field VM_CONTEXT_RANGE_FAULT_DEFAULT{4, 1};
inline constexpr reg32 VM_CONTEXT0_REQUEST_RESPONSE{0x1470};
inline constexpr field VM_REQUEST_TYPE{0, 4};
inline constexpr field VM_RESPONSE_TYPE{4, 4};
inline constexpr uint32_t VM_REQUEST_INVALIDATE = 1;
inline constexpr uint32_t VM_RESPONSE_DONE = 1;
inline constexpr uint32_t VM_RESPONSE_FAILED = 2;
inline constexpr reg32 VM_CONTEXT0_INVALIDATION_LOW_ADDR{0x1490};
inline constexpr reg32 VM_CONTEXT0_INVALIDATION_HIGH_ADDR{0x14B0};
inline constexpr reg32 VM_CONTEXT0_PROTECTION_FAULT_DEFAULT_ADDR{0x1554};
// Page numbers (GPU address >> 12) of the table and of the range it maps.
inline constexpr reg32 VM_CONTEXT0_PAGE_TABLE_BASE_ADDR{0x1574};
inline constexpr reg32 VM_CONTEXT0_PAGE_TABLE_START_ADDR{0x1594};
inline constexpr reg32 VM_CONTEXT0_PAGE_TABLE_END_ADDR{0x15B4};
inline constexpr uint32_t GPU_PAGE_SHIFT = 12;

// A GART entry: 64 bits per 4096-byte GPU page, the page address in bits
// 63-12 and these flags in the low bits.
inline constexpr field GART_ENTRY_VALID{0, 1};
inline constexpr field GART_ENTRY_SYSTEM{1, 1};
inline constexpr field GART_ENTRY_SNOOPED{2, 1};
inline constexpr field GART_ENTRY_READABLE{5, 1};
inline constexpr field GART_ENTRY_WRITEABLE{6, 1};
inline constexpr uint64_t GART_ENTRY_ADDRESS_MASK = ~uint64_t(0xFFF);
inline constexpr uint32_t GART_ENTRY_BYTES = 8;

// ---- host data path ----
inline constexpr reg32 HDP_MEM_COHERENCY_FLUSH_CNTL{0x5480};

// ---- command processor ----
inline constexpr reg32 GRBM_STATUS{0x8010};
inline constexpr field GRBM_STATUS_CP_BUSY{29, 1};
inline constexpr field GRBM_STATUS_GUI_ACTIVE{31, 1};
inline constexpr reg32 CP_ME_CNTL{0x86D8};
inline constexpr field CP_ME_HALT{28, 1};
inline constexpr reg32 CP_RB_RPTR{0x8700};

// Ring base (GPU address >> 8), control, and the pointers in dwords.
inline constexpr reg32 CP_RB_BASE{0xC100};
inline constexpr uint32_t CP_RB_BASE_SHIFT = 8;
inline constexpr reg32 CP_RB_CNTL{0xC104};
inline constexpr field RB_BUFSZ{0, 6};          // ring bytes = 8 << RB_BUFSZ
inline constexpr field RB_BLKSZ{8, 6};
inline constexpr field RB_NO_UPDATE{27, 1};     // no read-pointer writeback
inline constexpr field RB_RPTR_WR_ENA{31, 1};   // CP_RB_RPTR_WR sets the read pointer
inline constexpr reg32 CP_RB_RPTR_WR{0xC108};
inline constexpr reg32 CP_RB_RPTR_ADDR{0xC10C};
inline constexpr reg32 CP_RB_RPTR_ADDR_HI{0xC110};
inline constexpr reg32 CP_RB_WPTR{0xC114};

inline constexpr reg32 CP_INT_CNTL{0xC124};
inline constexpr reg32 CP_INT_STATUS{0xC128};
// The same bits in CP_INT_CNTL (enable) and CP_INT_STATUS (raise).
inline constexpr field CP_INT_TIME_STAMP{26, 1};   // end-of-pipe events
inline constexpr field CP_INT_IB2{29, 1};
inline constexpr field CP_INT_IB1{30, 1};
inline constexpr field CP_INT_RB{31, 1};

// Scratch registers; the CP mirrors each one whose mask bit is set into
// memory at SCRATCH_ADDR << 8 + 4 i.
inline constexpr reg_array<uint32_t, 8> SCRATCH_REG{0x8500};
inline constexpr reg32 SCRATCH_UMSK{0x8540};
inline constexpr reg32 SCRATCH_ADDR{0x8544};
inline constexpr uint32_t SCRATCH_ADDR_SHIFT = 8;

// ---- interrupt ring ----
inline constexpr reg32 IH_RB_CNTL{0x3E00};
inline constexpr field IH_RB_ENABLE{0, 1};
inline constexpr field IH_IB_SIZE{1, 5};              // ring dwords = 1 << IH_IB_SIZE
inline constexpr field IH_WPTR_WRITEBACK_ENABLE{8, 1};
inline constexpr field IH_WPTR_OVERFLOW_ENABLE{16, 1};
inline constexpr field IH_WPTR_OVERFLOW_CLEAR{31, 1};
inline constexpr reg32 IH_RB_BASE{0x3E04};            // GPU address >> 8
inline constexpr uint32_t IH_RB_BASE_SHIFT = 8;
inline constexpr reg32 IH_RB_RPTR{0x3E08};            // bytes
inline constexpr reg32 IH_RB_WPTR{0x3E0C};            // bytes, with the overflow flag
inline constexpr field IH_RB_OVERFLOW{0, 1};
inline constexpr reg32 IH_RB_WPTR_ADDR_HI{0x3E10};
inline constexpr reg32 IH_RB_WPTR_ADDR_LO{0x3E14};
inline constexpr reg32 IH_CNTL{0x3E18};
inline constexpr field IH_ENABLE_INTR{0, 1};

// A 16-byte interrupt ring entry: the source id in dword 0, its data in dword 1.
inline constexpr uint32_t IH_ENTRY_BYTES = 16;
inline constexpr field IH_ENTRY_SOURCE_ID{0, 8};
inline constexpr field IH_ENTRY_SOURCE_DATA{0, 28};
inline constexpr uint32_t IH_SRC_CP_RB = 176;     // CP interrupt raised from the ring
inline constexpr uint32_t IH_SRC_CP_IB1 = 177;
inline constexpr uint32_t IH_SRC_CP_IB2 = 178;
inline constexpr uint32_t IH_SRC_CP_EOP = 181;    // end-of-pipe event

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
inline constexpr uint32_t PACKET3_INDIRECT_BUFFER = 0x32;
inline constexpr uint32_t PACKET3_MEM_WRITE = 0x3D;
inline constexpr uint32_t PACKET3_CP_DMA = 0x41;
inline constexpr uint32_t PACKET3_EVENT_WRITE_EOP = 0x47;
inline constexpr uint32_t PACKET3_SET_CONFIG_REG = 0x68;
inline constexpr uint32_t SET_CONFIG_REG_BASE = 0x8000;

// Addresses in packets and register pairs: bits 31-2 in one dword, bits 39-32
// in the low byte of the next.
inline constexpr field PACKET_ADDRESS_HI{0, 8};
inline constexpr uint64_t address_of(uint32_t lo, uint32_t hi)
{
    return (lo & ~uint64_t(3)) | uint64_t(PACKET_ADDRESS_HI.get(hi)) << 32;
}
inline constexpr field MEM_WRITE_32_BITS{18, 1};  // else data low and high
inline constexpr field EVENT_TYPE{0, 6};          // first payload dword of the event packets
inline constexpr field EVENT_INDEX{8, 4};
inline constexpr uint32_t EVENT_CACHE_FLUSH_AND_INV_TS = 0x14;
inline constexpr uint32_t EVENT_INDEX_TS = 5;
inline constexpr field EOP_INT_SEL{24, 2};        // 0 none, 1 interrupt, 2 after the write
inline constexpr field EOP_DATA_SEL{29, 3};       // 0 none, 1 data low, 2 data low and high
inline constexpr uint32_t EOP_DATA_SEL_NONE = 0;
inline constexpr uint32_t EOP_DATA_SEL_32 = 1;
inline constexpr uint32_t EOP_DATA_SEL_64 = 2;
inline constexpr uint32_t EOP_INT_SEL_AFTER_WRITE = 2;
inline constexpr field IB_SIZE{0, 20};            // dwords
// CP DMA: source, its high dword with the sync bit, destination, its high
// dword, then the byte count.
inline constexpr field CP_DMA_SYNC{31, 1};
inline constexpr field CP_DMA_BYTE_COUNT{0, 21};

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
