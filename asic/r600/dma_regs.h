// The asynchronous DMA engine of R600 and later (ring 3): its registers and
// its packet encoding, shared by the driver and the GPU model.
#pragma once

#include "host/lib/reg.h"

namespace r600 {

// ---- registers ----
inline constexpr reg32 DMA_RB_CNTL{0xD000};
inline constexpr field DMA_RB_ENABLE{0, 1};
inline constexpr field DMA_RB_SIZE{1, 5};                   // ring dwords = 1 << DMA_RB_SIZE
inline constexpr field DMA_RPTR_WRITEBACK_ENABLE{12, 1};
inline constexpr reg32 DMA_RB_BASE{0xD004};                 // GPU address >> 8
inline constexpr uint32_t DMA_RB_BASE_SHIFT = 8;
inline constexpr reg32 DMA_RB_RPTR{0xD008};
inline constexpr reg32 DMA_RB_WPTR{0xD00C};
inline constexpr field DMA_RB_PTR{2, 16};                   // dword index in a byte offset
inline constexpr reg32 DMA_RB_RPTR_ADDR_HI{0xD01C};         // bits 39-32
inline constexpr reg32 DMA_RB_RPTR_ADDR_LO{0xD020};         // dword aligned
inline constexpr reg32 DMA_IB_CNTL{0xD024};
inline constexpr field DMA_IB_ENABLE{0, 1};
inline constexpr reg32 DMA_CNTL{0xD02C};
inline constexpr field DMA_TRAP_ENABLE{0, 1};
inline constexpr field DMA_CTXEMPTY_INT_ENABLE{28, 1};
inline constexpr reg32 DMA_STATUS_REG{0xD034};
inline constexpr field DMA_IDLE{0, 1};
inline constexpr reg32 DMA_SEM_INCOMPLETE_TIMER_CNTL{0xD044};
inline constexpr reg32 DMA_SEM_WAIT_FAIL_TIMER_CNTL{0xD048};
inline constexpr reg32 DMA_MODE{0xD0BC};                    // families from RV770 on

// The trap packet's interrupt-ring source.
inline constexpr uint32_t IH_SRC_DMA_TRAP = 224;

// Writeback slots of the engine: its read pointer, and the test values of
// ring 3 and of a second DMA ring.
inline constexpr uint32_t DMA_RPTR_WB_OFFSET = 0x700;
inline constexpr uint32_t DMA_RING_TEST_WB_OFFSET = 0xE04;
inline constexpr uint32_t DMA1_RING_TEST_WB_OFFSET = 0xE08;

// ---- packets ----
inline constexpr field DMA_COMMAND{28, 4};
inline constexpr field DMA_TILED{23, 1};
inline constexpr field DMA_SEMAPHORE_SIGNAL{22, 1};
inline constexpr field DMA_COUNT{0, 16};
inline constexpr uint32_t DMA_PACKET_WRITE = 0x2;
inline constexpr uint32_t DMA_PACKET_COPY = 0x3;
inline constexpr uint32_t DMA_PACKET_INDIRECT_BUFFER = 0x4;
inline constexpr uint32_t DMA_PACKET_SEMAPHORE = 0x5;
inline constexpr uint32_t DMA_PACKET_FENCE = 0x6;
inline constexpr uint32_t DMA_PACKET_TRAP = 0x7;
inline constexpr uint32_t DMA_PACKET_CONSTANT_FILL = 0xD;
inline constexpr uint32_t DMA_PACKET_NOP = 0xF;

// Packet lengths in dwords (a write adds its count).
inline constexpr uint32_t DMA_WRITE_LINEAR_DWORDS = 3;
inline constexpr uint32_t DMA_WRITE_TILED_DWORDS = 5;
inline constexpr uint32_t DMA_COPY_LINEAR_DWORDS = 4;       // before RV770
inline constexpr uint32_t DMA_COPY_LINEAR_RV770_DWORDS = 5;
inline constexpr uint32_t DMA_COPY_TILED_DWORDS = 7;
inline constexpr uint32_t DMA_INDIRECT_BUFFER_DWORDS = 3;
inline constexpr uint32_t DMA_SEMAPHORE_DWORDS = 3;
inline constexpr uint32_t DMA_FENCE_DWORDS = 4;
inline constexpr uint32_t DMA_CONSTANT_FILL_DWORDS = 4;

// Addresses: bits 31-2 (IB: 31-5) in one dword, bits 39-32 in a byte of the
// next. A tiled surface's base is dword 1 << 8.
inline constexpr field DMA_ADDRESS_HI{0, 8};
inline constexpr uint32_t DMA_ADDRESS_LO_MASK = 0xFFFFFFFC;
inline constexpr uint32_t DMA_IB_ADDRESS_LO_MASK = 0xFFFFFFE0;
inline constexpr field DMA_IB_LENGTH{16, 16};               // dwords, beside the high byte
inline constexpr uint32_t DMA_TILED_ADDRESS_SHIFT = 8;
// The linear copy before RV770: both high bytes in dword 3.
inline constexpr field DMA_COPY_SRC_HI{0, 8};
inline constexpr field DMA_COPY_DST_HI{16, 8};
// A tiled copy whose source is the tiled side (dword 2).
inline constexpr field DMA_COPY_TILED_SOURCE{31, 1};
// The tiled side's geometry, dwords 2 to 4 of a tiled write or copy: the
// pitch, height, element size and tiling (dword 2), the slice and the slice
// the run starts in (dword 3), the element it starts at (dword 4).
inline constexpr uint32_t DMA_TILED_GEOMETRY_DW = 2;
inline constexpr field DMA_TILED_PITCH_TILE_MAX{0, 10};    // pitch / 8 - 1
inline constexpr field DMA_TILED_HEIGHT{10, 14};           // rows - 1
inline constexpr field DMA_TILED_ELEMENT{24, 3};           // log2 bytes per element
inline constexpr field DMA_TILED_ARRAY_MODE{27, 4};
inline constexpr field DMA_TILED_Z{0, 12};                 // dword 3
inline constexpr field DMA_TILED_SLICE_TILE_MAX{12, 20};   // dword 3: elements of a slice / 64 - 1
inline constexpr field DMA_TILED_X{3, 14};                 // dword 4
inline constexpr field DMA_TILED_Y{17, 14};                // dword 4
// Constant fill: the high byte of the destination in dword 3.
inline constexpr field DMA_FILL_DST_HI{16, 8};

inline constexpr uint32_t DMA_MAX_COPY_DWORDS = 0xFFFE;

inline constexpr uint32_t dma_packet(uint32_t command, bool tiled, bool signal, uint32_t count)
{
    return DMA_COMMAND.make(command) | DMA_TILED.make(tiled) | DMA_SEMAPHORE_SIGNAL.make(signal)
           | DMA_COUNT.make(count);
}

// The length in dwords of the packet with this header, 0 for an unknown
// command; the linear copy has 5 dwords from RV770 on, 4 before.
inline constexpr uint32_t dma_packet_dwords(uint32_t header, bool five_dword_copy)
{
    const bool is_tiled = DMA_TILED.get(header);
    switch (DMA_COMMAND.get(header)) {
    case DMA_PACKET_WRITE:
        return (is_tiled ? DMA_WRITE_TILED_DWORDS : DMA_WRITE_LINEAR_DWORDS) + DMA_COUNT.get(header);
    case DMA_PACKET_COPY:
        if (is_tiled)
            return DMA_COPY_TILED_DWORDS;
        return five_dword_copy ? DMA_COPY_LINEAR_RV770_DWORDS : DMA_COPY_LINEAR_DWORDS;
    case DMA_PACKET_INDIRECT_BUFFER:
        return DMA_INDIRECT_BUFFER_DWORDS;
    case DMA_PACKET_SEMAPHORE:
        return DMA_SEMAPHORE_DWORDS;
    case DMA_PACKET_FENCE:
        return DMA_FENCE_DWORDS;
    case DMA_PACKET_CONSTANT_FILL:
        return DMA_CONSTANT_FILL_DWORDS;
    case DMA_PACKET_TRAP:
    case DMA_PACKET_NOP:
        return 1;
    default:
        return 0;
    }
}

}  // namespace r600
