// The packets of the asynchronous DMA engine of the Evergreen and Northern
// Islands families (ring 3; its ring registers are R600's, asic/r600/dma_regs.h),
// shared by the driver's ring code and checkers and by the GPU model.
//
// A header carries the command in bits 31-28, a sub-command in bits 27-20 and
// a count in bits 19-0: dwords for writes, dword copies and fills, bytes for
// byte copies. Linear addresses are 40 bits: the low dword (bits 1-0 ignored
// except by the byte copy) and bits 39-32 in a byte of another dword. A tiled
// surface's base is one dword holding the address >> 8.
#pragma once

#include "asic/r600/dma_regs.h"
#include "asic/r600/dma_tiled.h"
#include "host/lib/reg.h"

namespace evergreen_dma {

// What the R600 engine's packets already had: the command numbers (SRBM_WRITE
// is new), the semaphore's signal bit and the address forms.
using r600::DMA_ADDRESS_HI;
using r600::DMA_ADDRESS_LO_MASK;
using r600::DMA_COMMAND;
using r600::DMA_IB_ADDRESS_LO_MASK;
using r600::DMA_PACKET_CONSTANT_FILL;
using r600::DMA_PACKET_COPY;
using r600::DMA_PACKET_FENCE;
using r600::DMA_PACKET_INDIRECT_BUFFER;
using r600::DMA_PACKET_NOP;
using r600::DMA_PACKET_SEMAPHORE;
using r600::DMA_PACKET_TRAP;
using r600::DMA_PACKET_WRITE;
using r600::DMA_SEMAPHORE_SIGNAL;
using r600::DMA_TILED_ADDRESS_SHIFT;
inline constexpr uint32_t DMA_PACKET_SRBM_WRITE = 0x9;

inline constexpr field DMA_SUB_COMMAND{20, 8};
inline constexpr field DMA_COUNT{0, 20};

// WRITE sub-commands: the data follows 2 header dwords (linear) or 6 (tiled).
inline constexpr uint32_t DMA_WRITE_LINEAR = 0x00;
inline constexpr uint32_t DMA_WRITE_TILED = 0x08;
using r600::DMA_WRITE_LINEAR_DWORDS;
inline constexpr uint32_t DMA_WRITE_TILED_DWORDS = 7;

// COPY sub-commands. The partial forms are families 50 and 51 only.
inline constexpr uint32_t DMA_COPY_LINEAR = 0x00;            // dwords
inline constexpr uint32_t DMA_COPY_LINEAR_BYTES = 0x40;
inline constexpr uint32_t DMA_COPY_TILED = 0x08;             // linear <-> tiled
inline constexpr uint32_t DMA_COPY_TILED_ALT = 0x4C;         // the same layout
inline constexpr uint32_t DMA_COPY_LINEAR_BROADCAST = 0x44;  // one source, two linear destinations
inline constexpr uint32_t DMA_COPY_FRAME_TO_FIELDS = 0x48;   // linear frame into two tiled fields
inline constexpr uint32_t DMA_COPY_TILED_BROADCAST = 0x4B;   // linear into two tiled destinations
inline constexpr uint32_t DMA_COPY_TILED_BROADCAST_ALT = 0x4F;
inline constexpr uint32_t DMA_COPY_LINEAR_PARTIAL = 0x41;
inline constexpr uint32_t DMA_COPY_TILED_PARTIAL = 0x49;
inline constexpr uint32_t DMA_COPY_T2T_PARTIAL = 0x4D;

// A tiled copy's direction (dword 2, set: the tiled side is the source) and
// the constant fill's bits 39-32 (dword 3) are where R600 had them.
using r600::DMA_COPY_TILED_SOURCE;
using r600::DMA_FILL_DST_HI;

// A tiled side's geometry, five dwords: from dword 2 of a tiled write and of
// the tiled copies 0x08 and 0x4C, from dword 3 of those with two tiled bases
// (0x48, 0x4B, 0x4F). The element size and tiling (geometry dword 0, beside
// the direction bit), the pitch and height (1), the slice (2), the element
// the run starts at and its slice (3, 4).
inline constexpr uint32_t DMA_TILED_GEOMETRY_DWORDS = 5;
inline constexpr field DMA_TILED_ELEMENT{24, 3};           // log2 bytes per element
inline constexpr field DMA_TILED_ARRAY_MODE{27, 4};
inline constexpr field DMA_TILED_PITCH_TILE_MAX{0, 11};    // pitch / 8 - 1
inline constexpr field DMA_TILED_HEIGHT{16, 14};           // rows - 1
inline constexpr field DMA_TILED_SLICE_TILE_MAX{0, 22};    // elements of a slice / 64 - 1
inline constexpr field DMA_TILED_X{0, 14};
inline constexpr field DMA_TILED_Z{18, 12};
inline constexpr field DMA_TILED_Y{0, 14};

constexpr r600::dma_tiled_geometry dma_tiled_geometry_of(const uint32_t (&g)[DMA_TILED_GEOMETRY_DWORDS])
{
    return {DMA_TILED_PITCH_TILE_MAX.get(g[1]), DMA_TILED_HEIGHT.get(g[1]) + 1, DMA_TILED_SLICE_TILE_MAX.get(g[2]),
            DMA_TILED_ELEMENT.get(g[0]),        DMA_TILED_X.get(g[3]),          DMA_TILED_Y.get(g[4]),
            DMA_TILED_Z.get(g[3])};
}

// Indirect buffer: the length in dwords beside bits 39-32 in dword 2. The
// packet must end on an 8-dword boundary.
inline constexpr field DMA_IB_LENGTH{12, 20};
inline constexpr uint32_t DMA_IB_END_ALIGN_DWORDS = 8;

// Register write: byte enables and the register's dword index in dword 1.
inline constexpr field DMA_SRBM_BYTE_ENABLE{16, 4};
inline constexpr uint32_t DMA_SRBM_ALL_BYTES = 0xF;
inline constexpr field DMA_SRBM_REGISTER{0, 16};

inline constexpr uint32_t DMA_MAX_COUNT = 0xFFFFF;

// The partial copies move a rectangle of dwords between two surfaces, each
// given by its base, its pitch in dwords and the rectangle's first dword
// (x, y); a size dword gives the rectangle's width in dwords and height in
// rows. Dwords by sub-command:
//   0x41 linear -> linear: source 1-2 (low dword, high byte), source x/y 3,
//        destination 4-5, destination x/y 6, pitches 7 (source in the low
//        field, destination in the high one), size 8;
//   0x49 tiled <-> linear: tiled base 1, direction and tiled pitch 2, tiled
//        x/y 3, linear 7-8, linear pitch 9, linear x/y 10, size 11;
//   0x4D tiled -> tiled: source base 1, source pitch 2, source x/y 3,
//        destination base 4, destination pitch 5, destination x/y 6, size 12.
inline constexpr field DMA_PARTIAL_LOW{0, 14};    // x, width, a pitch
inline constexpr field DMA_PARTIAL_HIGH{14, 14};  // y, height, 0x41's destination pitch

inline constexpr uint32_t dma_packet(uint32_t command, uint32_t sub_command, uint32_t count)
{
    return DMA_COMMAND.make(command) | DMA_SUB_COMMAND.make(sub_command) | DMA_COUNT.make(count);
}

// The length in dwords of a copy with this sub-command, 0 for one the engine
// does not know (the partial forms only from family 50, `partial`).
inline constexpr uint32_t dma_copy_dwords(uint32_t sub_command, bool partial)
{
    switch (sub_command) {
    case DMA_COPY_LINEAR:
    case DMA_COPY_LINEAR_BYTES:
        return 5;
    case DMA_COPY_LINEAR_BROADCAST:
        return 7;
    case DMA_COPY_TILED:
    case DMA_COPY_TILED_ALT:
        return 9;
    case DMA_COPY_FRAME_TO_FIELDS:
    case DMA_COPY_TILED_BROADCAST:
    case DMA_COPY_TILED_BROADCAST_ALT:
        return 10;
    case DMA_COPY_LINEAR_PARTIAL:
        return partial ? 9 : 0;
    case DMA_COPY_TILED_PARTIAL:
        return partial ? 12 : 0;
    case DMA_COPY_T2T_PARTIAL:
        return partial ? 13 : 0;
    default:
        return 0;
    }
}

// The length in dwords of a WRITE, 0 for an unknown sub-command (64-bit: a
// count near 2^20 plus the header dwords).
inline constexpr uint64_t dma_write_dwords(uint32_t header)
{
    switch (DMA_SUB_COMMAND.get(header)) {
    case DMA_WRITE_LINEAR:
        return uint64_t(DMA_WRITE_LINEAR_DWORDS) + DMA_COUNT.get(header);
    case DMA_WRITE_TILED:
        return uint64_t(DMA_WRITE_TILED_DWORDS) + DMA_COUNT.get(header);
    default:
        return 0;
    }
}

}  // namespace evergreen_dma
