// The tiled side of a DMA transfer, R600 to Cayman: the bytes the engine
// reaches from the tiled base, computed once from the packet's geometry, in
// 64 bits, for the checkers that prove them inside the relocated buffer and
// for the GPU model that touches exactly them.
//
// A tiled surface is laid out in 8 x 8 tiles, a row of tiles spanning eight
// rows of the pitch, and slice z starts z slices from the base. A transfer
// runs `run` bytes in row order from element (x, y) of slice z; where the
// tiles put each byte depends on the tiling, but every byte of the rows the
// run or the surface's height reaches lies in the whole tile rows from the
// slice's start. A partial copy (Cayman) moves a rectangle, bounded the
// same way by whole tile rows.
#pragma once

#include <cstdint>

#include "asic/r600/dma_regs.h"

namespace r600 {

inline constexpr uint64_t DMA_TILE_ROWS = 8;
inline constexpr uint64_t DMA_TILE_ELEMENTS = 64;

struct dma_tiled_geometry {
    uint32_t pitch_tile_max;   // pitch / 8 - 1, in elements
    uint32_t height;           // rows of the surface
    uint32_t slice_tile_max;   // elements of a slice / 64 - 1
    uint32_t log2_element;     // bytes per element
    uint32_t x, y, z;          // where the run starts
};

// From the tiled base: [start, start + bytes) is what the engine reaches;
// the run's first byte is run_at past start when the bytes are taken in row
// order (what the model does, knowing no tiling).
struct dma_tiled_extent {
    uint64_t start;
    uint64_t bytes;
    uint64_t run_at;
};

constexpr uint64_t dma_round_up(uint64_t x, uint64_t unit)
{
    return (x + unit - 1) / unit * unit;
}

constexpr dma_tiled_extent dma_tiled_extent_of(const dma_tiled_geometry& g, uint64_t run)
{
    if (!run)
        return {0, 0, 0};
    const uint64_t element = uint64_t(1) << g.log2_element;
    const uint64_t pitch = (uint64_t(g.pitch_tile_max) + 1) * 8;
    const uint64_t slice = (uint64_t(g.slice_tile_max) + 1) * DMA_TILE_ELEMENTS * element;
    const uint64_t first = uint64_t(g.y) * pitch + g.x;
    const uint64_t last = first + (run + element - 1) / element - 1;
    const uint64_t rows = last / pitch + 1 > g.height ? last / pitch + 1 : g.height;
    return {uint64_t(g.z) * slice, dma_round_up(rows, DMA_TILE_ROWS) * pitch * element, first * element};
}

// A partial copy's tiled side: a rectangle of width x height dwords from
// dword (x, y) of a surface `pitch` dwords wide, its rows `pitch` apart in
// row order (run_at is the first row's). A rectangle wider than the pitch
// from x widens the rows it reaches.
struct dma_partial_rectangle {
    uint32_t pitch, x, y, width, height;
};

constexpr dma_tiled_extent dma_partial_tiled_extent(const dma_partial_rectangle& r)
{
    if (!r.width || !r.height)
        return {0, 0, 0};
    const uint64_t row = uint64_t(r.x) + r.width > r.pitch ? uint64_t(r.x) + r.width : r.pitch;
    const uint64_t start = uint64_t(r.y) / DMA_TILE_ROWS * DMA_TILE_ROWS * r.pitch * 4;
    const uint64_t end = dma_round_up(uint64_t(r.y) + r.height, DMA_TILE_ROWS) * row * 4;
    return {start, end - start, (uint64_t(r.y) * r.pitch + r.x) * 4 - start};
}

// The geometry in dwords 2 to 4 of an R600 tiled write or copy.
constexpr dma_tiled_geometry dma_tiled_geometry_of(uint32_t dw2, uint32_t dw3, uint32_t dw4)
{
    return {DMA_TILED_PITCH_TILE_MAX.get(dw2), DMA_TILED_HEIGHT.get(dw2) + 1, DMA_TILED_SLICE_TILE_MAX.get(dw3),
            DMA_TILED_ELEMENT.get(dw2),        DMA_TILED_X.get(dw4),          DMA_TILED_Y.get(dw4),
            DMA_TILED_Z.get(dw3)};
}

}  // namespace r600
