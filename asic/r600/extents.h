// The bytes an engine of the R600 to Cayman groups touches through what a
// command stream sets up: HTILE, CMASK and FMASK, R600 textures with their
// mip chains and R600 constant buffers, each from the register values as
// the hardware decodes them. The command-stream checkers prove these extents
// inside the relocated buffers and the GPU model touches exactly them, so
// the bound and the access cannot drift apart. Every size is 64-bit; a
// product past 64 bits saturates, which no buffer holds.
#pragma once

#include <cstdint>

#include "asic/r600/cs_formats.h"
#include "asic/r600/cs_regs.h"
#include "host/lib/errno.h"

namespace r600_extents {

inline uint64_t mul_sat(uint64_t a, uint64_t b)
{
    // Nearly always both fit 32 bits: one 32 x 32 multiply then.
    if (!((a | b) >> 32))
        return uint64_t(uint32_t(a)) * uint32_t(b);
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

inline uint64_t add_sat(uint64_t a, uint64_t b)
{
    const uint64_t r = a + b;
    return r < a ? UINT64_MAX : r;
}

// x rounded up to a multiple of a (a > 0); alignments are nearly always
// powers of two, where a mask spares the 64-bit division.
inline uint64_t round_up(uint64_t x, uint64_t a)
{
    if (!(a & (a - 1)))
        return add_sat(x, a - 1) & ~(a - 1);
    return mul_sat((x + a - 1) / a, a);
}

// a / b for b > 0, in 32 bits when both fit, which spares a 64-bit division
// on 32-bit machines.
inline uint64_t quotient(uint64_t a, uint64_t b)
{
    if (!b)
        return 0;
    if (a <= UINT32_MAX && b <= UINT32_MAX)
        return uint32_t(a) / uint32_t(b);
    return a / b;
}

// ---- tiling configuration ----

// The R600 group's tiling: group bytes, banks and pipes. The engines decode
// banks and pipes from GB_TILING_CONFIG; the group is 256 bytes on every
// family of the group.
struct tiling {
    uint32_t group_size;
    uint32_t nbanks;
    uint32_t npipes;
};
inline constexpr uint32_t R600_TILING_GROUP_SIZE = 256;

inline tiling tiling_from_config(uint32_t gb_tiling_config)
{
    return {R600_TILING_GROUP_SIZE, 4u << r600::TILING_BANKS_LOG2.get(gb_tiling_config),
            1u << r600::TILING_PIPES_LOG2.get(gb_tiling_config)};
}

// ---- HTILE ----

// Four bytes per 8x8 tile, over the surface rounded up to whole HTILE
// blocks (of the pipe count when not linear), in whole per-pipe blocks.
inline constexpr uint64_t HTILE_BYTES_PER_TILE = 4;
inline constexpr uint64_t HTILE_PIPE_BYTES = 2048;
struct htile_block {
    uint32_t npipes, width, height;
};
inline constexpr htile_block HTILE_BLOCKS[] = {{1, 256, 128}, {2, 256, 256}, {4, 512, 256}, {8, 512, 512}};

// A pipe count the HTILE has a layout for.
inline const htile_block* htile_block_of(uint32_t npipes)
{
    for (const htile_block& b : HTILE_BLOCKS)
        if (b.npipes == npipes)
            return &b;
    return nullptr;
}

// The HTILE of a depth surface `pitch` pixels wide whose slice is
// `slice_tiles` 8x8 tiles, over `layers` layers: every row the slice
// reaches, a partial last one included, on every layer of the view. 0 for a
// pipe count with no layout (the checkers refuse it) or a zero pitch.
inline uint64_t htile_bytes(uint64_t pitch, uint64_t slice_tiles, uint64_t layers, uint32_t npipes, bool linear)
{
    const htile_block* block = htile_block_of(npipes);
    if (!block || !pitch)
        return 0;
    const uint64_t height = quotient(mul_sat(slice_tiles, 64) + pitch - 1, pitch);
    uint64_t x, y;
    if (linear) {
        x = round_up(pitch, 128);
        y = round_up(height, uint64_t(npipes) * 8);
    } else {
        x = round_up(pitch, block->width);
        y = round_up(height, block->height);
    }
    const uint64_t layer = round_up(mul_sat(mul_sat(x / 8, y / 8), HTILE_BYTES_PER_TILE), npipes * HTILE_PIPE_BYTES);
    return mul_sat(layer, layers);
}

// ---- CMASK and FMASK ----

// CMASK: 128 bytes per block of its slice register, on every layer.
inline constexpr uint64_t CMASK_BLOCK_BYTES = 128;
inline uint64_t cmask_bytes(uint64_t blocks, uint64_t layers)
{
    return mul_sat(mul_sat(blocks, CMASK_BLOCK_BYTES), layers);
}

// FMASK: per 8x8 tile, log2(samples) bits of each sample of each pixel (a
// bit at one sample), on every layer.
inline uint64_t fmask_bytes(uint64_t tiles, uint32_t samples, uint64_t layers)
{
    const uint64_t log = samples > 1 ? uint64_t(31 - __builtin_clz(samples)) : 1;
    const uint64_t tile = 8 * uint64_t(samples ? samples : 1) * log;
    return mul_sat(mul_sat(tiles, tile), layers);
}

// ---- R600 surfaces ----

inline uint32_t mip_minify(uint32_t size, uint32_t level)
{
    uint32_t v = level < 32 ? size >> level : 0;
    if (v < 1)
        v = 1;
    if (level == 0 || v == 1)
        return v;
    uint32_t pot = 1;
    while (pot < v && pot < 0x80000000u)
        pot <<= 1;
    return pot;
}

struct array_mode_params {
    uint32_t array_mode;
    uint32_t group_size;
    uint32_t nbanks;
    uint32_t npipes;
    uint32_t nsamples;
    uint32_t blocksize;
};

inline int array_mode_align(const array_mode_params* values, uint32_t* pitch_align, uint32_t* height_align,
                            uint32_t* depth_align, uint64_t* base_align)
{
    using namespace r600;
    const uint32_t tile_width = 8, tile_height = 8;
    const uint64_t tile_bytes = uint64_t(tile_width) * tile_height * values->blocksize * values->nsamples;
    // Divisors come from the stream (format, samples): a zero one makes
    // every alignment unsatisfiable rather than dividing by it.
    const uint64_t row_bytes = uint64_t(tile_width) * values->blocksize * values->nsamples;
    switch (values->array_mode) {
    case ARRAY_LINEAR_GENERAL:
        *pitch_align = 1;
        *height_align = 1;
        *depth_align = 1;
        *base_align = 1;
        return 0;
    case ARRAY_LINEAR_ALIGNED: {
        const uint32_t by_group = values->blocksize ? values->group_size / values->blocksize : 0;
        *pitch_align = by_group > 64 ? by_group : 64;
        *height_align = 1;
        *depth_align = 1;
        *base_align = values->group_size;
        return 0;
    }
    case ARRAY_1D_TILED_THIN1: {
        const uint64_t by_group = quotient(values->group_size, row_bytes);
        *pitch_align = static_cast<uint32_t>(by_group > 8 ? by_group : 8);
        *height_align = tile_height;
        *depth_align = 1;
        *base_align = values->group_size;
        return 0;
    }
    case ARRAY_2D_TILED_THIN1: {
        const uint64_t by_group = quotient(uint64_t(values->group_size) * values->nbanks, row_bytes);
        const uint64_t by_banks = uint64_t(tile_width) * values->nbanks;
        *pitch_align = static_cast<uint32_t>(by_group > by_banks ? by_group : by_banks);
        *height_align = tile_height * values->npipes;
        *depth_align = 1;
        const uint64_t by_tiles = uint64_t(values->nbanks) * values->npipes * tile_bytes;
        const uint64_t by_pitch = uint64_t(*pitch_align) * values->blocksize * *height_align * values->nsamples;
        *base_align = by_tiles > by_pitch ? by_tiles : by_pitch;
        return 0;
    }
    default:
        return -EINVAL;
    }
}

// An R600 texture descriptor's fields (seven dwords), decoded once.
struct texture_fields {
    uint32_t dim, tile_mode, pitch, width, height, depth, format, base_level, last_level, nsamples;
    uint64_t layers;
};

inline texture_fields texture_decode(const uint32_t* w, uint32_t family)
{
    using namespace r600;
    texture_fields t{};
    t.dim = TEX_DIM.get(w[0]);
    t.tile_mode = TEX_TILE_MODE.get(w[0]);
    t.pitch = (TEX_PITCH.get(w[0]) + 1) * 8;
    t.width = TEX_WIDTH.get(w[0]) + 1;
    t.height = TEX_HEIGHT.get(w[1]) + 1;
    t.depth = TEX_DEPTH.get(w[1]) + 1;
    t.format = TEX_FORMAT.get(w[1]);
    t.base_level = TEX_BASE_LEVEL.get(w[4]);
    t.last_level = TEX_LAST_LEVEL.get(w[5]);
    t.nsamples = 1;
    t.layers = 1;
    switch (t.dim) {
    case TEX_DIM_3D:
        t.layers = t.depth;
        break;
    case TEX_DIM_CUBE:
        t.layers = family < CHIP_RV770 ? 6 : 8;
        break;
    case TEX_DIM_1D_ARRAY:
    case TEX_DIM_2D_ARRAY:
        // Slices from the first up to the last: the base slice only moves
        // where the view starts, inside those.
        t.layers = uint64_t(TEX_LAST_ARRAY.get(w[5])) + 1;
        break;
    case TEX_DIM_2D_MSAA_ARRAY:
        t.layers = uint64_t(TEX_LAST_ARRAY.get(w[5])) + 1;
        [[fallthrough]];
    case TEX_DIM_2D_MSAA:
        t.nsamples = 1u << t.last_level;
        t.last_level = 0;
        break;
    default:
        break;
    }
    return t;
}

// What a texture's sampling may read: its first level (every layer, slice
// or face and sample, rows at the pitch) from the base address, and levels
// 1 to the last from the mip address, each level at the pitch minified and
// in whole tiles of the array mode. False when the format or array mode has
// no layout.
struct texture_extent {
    uint64_t base_bytes, mip_bytes;
};

inline bool texture_bytes(const texture_fields& t, const tiling& cfg, texture_extent* out)
{
    const uint32_t blocksize = r600_fmt_get_blocksize(t.format);
    const array_mode_params params{t.tile_mode, cfg.group_size, cfg.nbanks, cfg.npipes, t.nsamples, blocksize};
    uint32_t pitch_align = 0, height_align = 0, depth_align = 0;
    uint64_t base_align = 0;
    if (!blocksize || array_mode_align(&params, &pitch_align, &height_align, &depth_align, &base_align) ||
        !pitch_align || !height_align)
        return false;
    const uint64_t row = mul_sat(round_up(r600_fmt_get_nblocksx(t.format, t.pitch), pitch_align), blocksize);
    const uint64_t rows = round_up(r600_fmt_get_nblocksy(t.format, t.height), height_align);
    out->base_bytes = mul_sat(mul_sat(mul_sat(row, rows), t.nsamples), t.layers);
    out->mip_bytes = 0;
    for (uint32_t level = 1; level <= t.last_level; ++level) {
        const uint64_t across =
            mul_sat(round_up(r600_fmt_get_nblocksx(t.format, mip_minify(t.pitch, level)), pitch_align), blocksize);
        const uint64_t down = round_up(r600_fmt_get_nblocksy(t.format, mip_minify(t.height, level)), height_align);
        const uint64_t layers = t.dim == r600::TEX_DIM_3D ? mip_minify(t.depth, level) : t.layers;
        out->mip_bytes = add_sat(out->mip_bytes, mul_sat(mul_sat(across, down), layers));
    }
    return true;
}

// ---- R600 constant buffers ----

// The bytes a constant buffer's size register gives.
inline uint64_t const_buffer_bytes(uint32_t size)
{
    return uint64_t(r600::ALU_CONST_BUFFER_SIZE.get(size)) << r600::ALU_CONST_BUFFER_SIZE_SHIFT;
}

}  // namespace r600_extents
