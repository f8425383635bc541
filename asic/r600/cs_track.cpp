// The draw-time half of the R600 checker: the surface formats and tiling
// alignments, and the proof, before each draw, that every enabled colour,
// depth, htile, streamout, shader-ring and memory-export buffer fits inside
// its buffer object. The colour and depth size registers are rewritten in
// the IB so the hardware never walks past what was proven.
#include <array>
#include <cstring>

#include "asic/r600/cs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/cs_packets.h"
#include "asic/r600/ib_start.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"

namespace {

using namespace r600;

// Alignments are nearly always powers of two: a mask then spares the
// 64-bit division.
bool aligned(uint64_t x, uint64_t a)
{
    // An alignment of 0 counts as not aligned, so alignments left at 0 lead to a refusal, and the
    // modulus below cannot divide by zero.
    if (!a)
        return false;
    // Clearing the lowest set bit leaves 0 only for a power of two. For a = 256, x = 0x1300 passes
    // because 0x1300 & 0xFF is 0; for a = 24 the test gives 24 & 23 = 16, so the modulus decides.
    if (!(a & (a - 1)))
        return !(x & (a - 1));
    return x % a == 0;
}

uint64_t bo_size(const vazodu_bo* bo)
{
    return vazodu_bo_size(bo);
}

using ull = unsigned long long;

// Overwrites one dword of the IB with a new size. tiles is a real count and must be at least 1,
// since the field stores it minus one and 0 would wrap. pitch_bits is the field value as already
// encoded, which both callers read back out of the old size.
void size_word(vazodu_cs_parser* p, uint32_t idx, uint32_t tiles, uint32_t pitch_bits)
{
    p->ib.ptr[idx] = SLICE_TILE_MAX.make(tiles - 1) | PITCH_TILE_MAX.make(pitch_bits);
}

// CMASK, and with more than one sample FMASK, of a colour target whose tile
// mode asks for them. A surface never given a buffer is refused: there is
// nothing to measure it against.
int validate_cb_masks(const r600_cs_track* track, uint32_t i)
{
    constexpr const char* fn = "r600_cs_track_validate_cb";
    const uint32_t tile_mode = CB_TILE_MODE.get(track->cb_info[i]);
    // Mode 0 needs neither mask. Mode 1, and mode 2 with a single sample, go straight to the CMASK
    // test; mode 2 with more samples must pass the FMASK test first and then the CMASK test as
    // well.
    if (tile_mode == 0)
        return 0;
    if (tile_mode == 3) {
        print_log("Warning %s %s invalid tile mode\n", fn, fn);
        return -EINVAL;
    }
    if (tile_mode == 2 && track->samples > 1) {
        const uint32_t tile_max = FMASK_TILE_MAX.get(track->cb_mask[i]);
        // The field holds the last tile, so one is added. With 4 samples, log_samples 2 and
        // tile_max 99 this gives 4 * 2 * 8 * 100 = 6400 bytes. The product is taken in 64 bits so
        // that it cannot wrap before the comparison.
        const uint64_t bytes = uint64_t(track->samples) * track->log_samples * 8 * (uint64_t(tile_max) + 1);
        if (!track->cb_fmask_bo[i]) {
            print_log("Warning %s %s FMASK without a buffer for %d\n", fn, fn, static_cast<int>(i));
            return -EINVAL;
        }
        const uint64_t size = bo_size(track->cb_fmask_bo[i]);
        if (track->cb_fmask_offset[i] + bytes > size) {
            print_log("Warning %s %s FMASK_TILE_MAX too large (tile_max=%u, bytes=%llu, offset=%llu, bo_size=%llu)\n",
                      fn, fn, tile_max, ull(bytes), ull(track->cb_fmask_offset[i]), ull(size));
            return -EINVAL;
        }
    }
    const uint32_t block_max = CMASK_BLOCK_MAX.get(track->cb_mask[i]);
    // Each CMASK block takes 128 bytes and the field holds the last block: block_max 3 means 4
    // blocks, or 512 bytes.
    const uint64_t bytes = (uint64_t(block_max) + 1) * 128;
    if (!track->cb_cmask_bo[i]) {
        print_log("Warning %s %s CMASK without a buffer for %d\n", fn, fn, static_cast<int>(i));
        return -EINVAL;
    }
    const uint64_t size = bo_size(track->cb_cmask_bo[i]);
    if (track->cb_cmask_offset[i] + bytes > size) {
        print_log("Warning %s %s CMASK_BLOCK_MAX too large (block_max=%u, bytes=%llu, offset=%llu, bo_size=%llu)\n",
                  fn, fn, block_max, ull(bytes), ull(track->cb_cmask_offset[i]), ull(size));
        return -EINVAL;
    }
    return 0;
}

// Rebuilds pitch and height from the tracked size register, checks format, tiling and alignment,
// then compares the bytes the target covers with its buffer. The accepted size is written back
// into the IB before the masks are checked. It leaves cb_dirty alone; the caller clears that once
// all targets have passed.
int validate_cb(vazodu_cs_parser* p, uint32_t i)
{
    constexpr const char* fn = "r600_cs_track_validate_cb";
    const r600_cs_track* track = static_cast<r600_cs_track*>(p->track);
    // During a resolve, target 1 is measured with one sample, while the other targets keep the
    // tracked sample count.
    const uint32_t s = (track->cb_resolve && i == 1) ? 1 : track->samples;
    const uint32_t info = track->cb_info[i];
    const uint32_t format = CB_FORMAT.get(info);
    if (!r600_fmt_is_valid_color(format)) {
        print_log("Warning %s %s:%d cb invalid format %d for %d (0x%08X)\n", fn, fn, 367, static_cast<int>(format),
                  static_cast<int>(i), info);
        return -EINVAL;
    }
    // The size is rewritten in place below: a target whose size register
    // this IB never wrote has no word of its own to rewrite (index 0 is the
    // IB's first header), and the engine would draw with a size nobody
    // checked.
    if (!track->cb_size_index[i]) {
        print_log("Warning %s %s cb size not set for %d\n", fn, fn, static_cast<int>(i));
        return -EINVAL;
    }
    const uint32_t cb_size = track->cb_size[i];
    // Both fields count 8x8 tiles minus one, and these are pixels. A pitch field of 79 gives 640,
    // a slice field of 4799 gives 307200, and the height is then 307200 / 640 = 480. The division
    // drops a last row of pixels that is not complete.
    const uint32_t pitch = (PITCH_TILE_MAX.get(cb_size) + 1) * 8;
    const uint32_t slice = (SLICE_TILE_MAX.get(cb_size) + 1) * 64;
    uint32_t height = slice / pitch;
    // The cap also limits what is proven: the tile count written back comes from this height, so
    // rows beyond 8192 are taken out of the register too.
    if (height > 8192)
        height = 8192;
    const uint32_t mode = CB_ARRAY_MODE.get(info);
    const uint32_t blocksize = r600_fmt_get_blocksize(format);
    const r600_array_mode_params params{mode, track->group_size, track->bank_count, track->pipe_count, s, blocksize};
    uint32_t pitch_align = 0, height_align = 0, depth_align = 0;
    uint64_t base_align = 0;
    // A non-zero result means there are no alignments for this mode. The four outputs start at 0,
    // which aligned() refuses, so an output that stayed unset could not let a surface through.
    if (r600_array_mode_align(&params, &pitch_align, &height_align, &depth_align, &base_align)) {
        print_log("Warning %s %s invalid tiling %d for %d (0x%08X)\n", fn, fn, static_cast<int>(mode),
                  static_cast<int>(i), info);
        return -EINVAL;
    }
    // Only whole tile rows count in this mode, so a height of 485 becomes 480. A height below 8
    // keeps its value: rounded to 0 it would be a multiple of every alignment and the height test
    // would say nothing.
    if (mode == ARRAY_1D_TILED_THIN1 && height >= 8)
        height &= ~7u;
    if (!aligned(pitch, pitch_align)) {
        print_log("Warning %s %s:%d cb pitch (%d, 0x%x, %d) invalid\n", fn, fn, 414, static_cast<int>(pitch),
                  pitch_align, static_cast<int>(mode));
        return -EINVAL;
    }
    if (!aligned(height, height_align)) {
        print_log("Warning %s %s:%d cb height (%d, 0x%x, %d) invalid\n", fn, fn, 419, static_cast<int>(height),
                  height_align, static_cast<int>(mode));
        return -EINVAL;
    }
    // A pitch wider than the slice leaves no whole row of tiles: the size
    // rewritten below would wrap to the largest slice there is.
    uint32_t tiles = static_cast<uint32_t>((uint64_t(height) * pitch) >> 6);
    // For 640 by 480 the count is 307200 >> 6 = 4800. It comes from the trimmed height and not
    // from the register, so it can be lower than what the IB asked for. Zero must stop here
    // because size_word stores the count minus one.
    if (tiles == 0) {
        print_log("Warning %s %s cb pitch %d above slice %d for %d\n", fn, fn, static_cast<int>(pitch),
                  static_cast<int>(slice), static_cast<int>(i));
        return -EINVAL;
    }
    // Alignment is a property of the final GPU address, so the buffer's own address is added to
    // the offset before the test.
    const uint64_t base = track->cb_bo_gpu[i] + track->cb_bo_offset[i];
    if (!aligned(base, base_align)) {
        print_log("Warning %s %s offset[%d] 0x%llx 0x%llx, %d not aligned\n", fn, fn, static_cast<int>(i), ull(base),
                  ull(base_align), static_cast<int>(mode));
        return -EINVAL;
    }
    const uint32_t nbx = r600_fmt_get_nblocksx(format, pitch);
    const uint32_t nby = r600_fmt_get_nblocksy(format, height);
    // Bytes of one slice with all its samples, counted in blocks of the format. If a block is one
    // pixel of 4 bytes, 640 by 480 with one sample comes to 1228800.
    uint64_t size = uint64_t(nby) * nbx * blocksize * s;
    const uint32_t slack = VIEW_LINEAR_SLACK.get(track->cb_view[i]);
    // The view register is read in two ways. For the tiled modes it gives the last slice, and
    // slices 0 up to that one are all counted, so a last slice of 5 multiplies the size by 6. For
    // the other modes it gives extra bytes that are added once.
    if (mode == ARRAY_1D_TILED_THIN1 || mode == ARRAY_2D_TILED_THIN1)
        size *= uint64_t(VIEW_SLICE_MAX.get(track->cb_view[i])) + 1;
    else
        size += slack;
    const uint64_t offset = track->cb_bo_offset[i];
    const uint64_t have = bo_size(track->cb_bo[i]);
    if (offset + size > have) {
        if (mode != ARRAY_LINEAR_GENERAL) {
            print_log("Warning %s %s offset[%d] %d %llu %d %llu too big (%d %d) (%d %d %d)\n", fn, fn,
                      static_cast<int>(i), static_cast<int>(mode), ull(offset), static_cast<int>(size), ull(have),
                      static_cast<int>(pitch), static_cast<int>(height), static_cast<int>(nbx), static_cast<int>(nby),
                      static_cast<int>(blocksize));
            return -EINVAL;
        }
        // A linear-general target may be larger than its buffer: it is
        // shrunk to the whole tiles that end inside it.
        const uint64_t tile_bytes = uint64_t(64) * blocksize * s;
        // The comparison comes first because the unsigned subtraction would wrap to a huge room if
        // offset and slack reached the end. With have 65536, offset 4096, no slack, 4-byte blocks
        // and one sample, room is 61440 and tile_bytes 256, so 240 tiles fit.
        const uint64_t room = offset + slack < have ? have - offset - slack : 0;
        const uint64_t fit = room / tile_bytes;
        if (fit == 0) {
            print_log("Warning %s %s offset[%d] %llu leaves no room in its bo (%llu)\n", fn, fn, static_cast<int>(i),
                      ull(offset), ull(have));
            return -EINVAL;
        }
        // The count is only ever lowered here, never raised to fill the buffer. Being below tiles,
        // fit is also certain to survive the cast to 32 bits.
        if (fit < tiles)
            tiles = static_cast<uint32_t>(fit);
    }
    // The word is written even when nothing was shrunk, since the height may have been capped or
    // rounded above. The pitch field goes back unchanged.
    size_word(p, track->cb_size_index[i], tiles, PITCH_TILE_MAX.get(cb_size));
    return validate_cb_masks(track, i);
}

// Works in two ways. If the size register holds the "no size" pattern, a slice size is worked out
// from the buffer and written into the IB. Otherwise the size given is checked for tiling,
// alignment and fit, and the IB is left as it is. The htile test at the end applies to both.
int validate_db(vazodu_cs_parser* p)
{
    constexpr const char* fn = "r600_cs_track_validate_db";
    r600_cs_track* track = static_cast<r600_cs_track*>(p->track);
    if (!track->db_bo) {
        print_log("Warning %s z/stencil with no depth buffer\n", fn);
        return -EINVAL;
    }
    uint32_t bpe;
    // Picks the bytes per pixel used in all the sums below: 2 for format 1, 8 for format 7, and 4
    // for the rest. The caller already skips format 0, so the refusal here guards against a call
    // from elsewhere.
    switch (DB_FORMAT.get(track->db_info)) {
    case 0:
        print_log("Warning %s z/stencil with invalid format %d\n", fn, static_cast<int>(DB_FORMAT.get(track->db_info)));
        return -EINVAL;
    case 1:
        bpe = 2;
        break;
    case 7:
        bpe = 8;
        break;
    default:
        bpe = 4;
        break;
    }
    const uint64_t have = bo_size(track->db_bo);
    // Only the upper 22 bits are compared, so the low ten, where the pitch is kept, may hold
    // anything. The value from r600_cs_track_init matches this pattern, so a size the IB never
    // wrote lands here as well.
    const bool no_size = (track->db_size & 0xFFFFFC00) == 0xFFFFFC00;
    uint32_t pitch, height;
    if (no_size) {
        // Index 0 means this IB has no size word, so there would be nowhere to put the computed
        // size.
        if (!track->db_size_index) {
            print_log("Warning %s z/stencil buffer size not set\n", fn);
            return -EINVAL;
        }
        // The engine writes every slice of the view, each with every sample:
        // the tiles of one slice are what the buffer holds of all of them.
        const uint64_t per_tile = uint64_t(bpe) * (uint64_t(VIEW_SLICE_MAX.get(track->db_view)) + 1) * track->samples;
        // With 4 bytes per pixel, one slice, one sample and 1 MiB left, 1048576 / 4 = 262144
        // pixels, and >> 6 gives 4096 tiles. An offset at or past the end gives 0 instead of a
        // wrapped difference, and is refused below.
        uint64_t n = track->db_offset < have ? ((have - track->db_offset) / per_tile) >> 6 : 0;
        // The field stores the count minus one, so the largest count it can express is its maximum
        // plus one. Anything greater is brought down to that, otherwise the encoded value would
        // not fit the field.
        if (n > SLICE_TILE_MAX.mask() >> SLICE_TILE_MAX.shift)
            n = (SLICE_TILE_MAX.mask() >> SLICE_TILE_MAX.shift) + 1;
        if (n == 0) {
            print_log("Warning %s z/stencil buffer too small (0x%08X %d %llu %llu)\n", fn, track->db_size,
                      static_cast<int>(bpe), ull(track->db_offset), ull(have));
            return -EINVAL;
        }
        size_word(p, track->db_size_index, static_cast<uint32_t>(n), PITCH_TILE_MAX.get(track->db_size));
        pitch = height = 8192;
    } else {
        pitch = (PITCH_TILE_MAX.get(track->db_size) + 1) * 8;
        // The same arithmetic as for colour targets. This height serves only the alignment test
        // and the cap does not weaken the size test, which takes the whole slice field further
        // down.
        height = (SLICE_TILE_MAX.get(track->db_size) + 1) * 64 / pitch;
        if (height > 8192)
            height = 8192;
        const uint32_t mode = DB_ARRAY_MODE.get(track->db_info);
        const r600_array_mode_params params{mode, track->group_size, track->bank_count, track->pipe_count,
                                            track->samples, bpe};
        uint32_t pitch_align = 0, height_align = 0, depth_align = 0;
        uint64_t base_align = 0;
        // Depth accepts just the two tiled modes, even where the alignment helper has an answer
        // for another one.
        if (r600_array_mode_align(&params, &pitch_align, &height_align, &depth_align, &base_align) ||
            (mode != ARRAY_1D_TILED_THIN1 && mode != ARRAY_2D_TILED_THIN1)) {
            print_log("Warning %s %s invalid tiling %d (0x%08X)\n", fn, fn, static_cast<int>(mode), track->db_info);
            return -EINVAL;
        }
        if (mode == ARRAY_1D_TILED_THIN1)
            height &= ~7u;
        if (!aligned(pitch, pitch_align)) {
            print_log("Warning %s %s:%d db pitch (%d, 0x%x, %d) invalid\n", fn, fn, 605, static_cast<int>(pitch),
                      pitch_align, static_cast<int>(mode));
            return -EINVAL;
        }
        if (!aligned(height, height_align)) {
            print_log("Warning %s %s:%d db height (%d, 0x%x, %d) invalid\n", fn, fn, 610, static_cast<int>(height),
                      height_align, static_cast<int>(mode));
            return -EINVAL;
        }
        const uint64_t base = track->db_bo_gpu + track->db_offset;
        if (!aligned(base, base_align)) {
            print_log("Warning %s %s offset 0x%llx, 0x%llx, %d not aligned\n", fn, fn, ull(base), ull(base_align),
                      static_cast<int>(mode));
            return -EINVAL;
        }
        const uint64_t ntiles = uint64_t(SLICE_TILE_MAX.get(track->db_size)) + 1;
        const uint64_t nviews = uint64_t(VIEW_SLICE_MAX.get(track->db_view)) + 1;
        // Counts every tile the slice field names, 64 pixels each, for every slice from 0 to the
        // last of the view. A slice field of 4799 with 4 bytes, one slice and one sample needs
        // 4800 * 4 * 64 = 1228800 bytes.
        const uint64_t size = ntiles * bpe * 64 * nviews * track->samples;
        if (track->db_offset + size > have) {
            print_log("Warning %s z/stencil buffer (%d) too small (0x%08X %d %d %d -> %llu have %llu)\n", fn,
                      static_cast<int>(mode), track->db_size, static_cast<int>(ntiles), static_cast<int>(nviews),
                      static_cast<int>(bpe), ull(track->db_offset + size), ull(have));
            return -EINVAL;
        }
    }
    if (DB_HTILE_ENABLE.get(track->db_info)) {
        if (!track->htile_bo) {
            print_log("Warning %s %s:%d htile enabled without htile surface 0x%08x\n", fn, fn, 638, track->db_info);
            return -EINVAL;
        }
        // The htile size is derived from the pitch and slice fields, and in the "no size" pattern
        // these do not describe the surface.
        if (no_size) {
            print_log("Warning %s %s:%d htile can't be enabled with bogus db_depth_size 0x%08x\n", fn, fn, 643,
                      track->db_size);
            return -EINVAL;
        }
        // Every row the slice reaches (the engine writes them all, however
        // tall), on every slice of the view.
        if (!r600_extents::htile_block_of(track->pipe_count)) {
            print_log("Warning %s %s:%d invalid num pipes %d\n", fn, fn, 682, static_cast<int>(track->pipe_count));
            return -EINVAL;
        }
        // The pitch is passed in pixels but the slice in tiles, so the two arguments are not in
        // the same unit. Both get their one added in 64 bits.
        const uint64_t bytes = r600_extents::htile_bytes(
            (uint64_t(PITCH_TILE_MAX.get(track->db_size)) + 1) * 8, uint64_t(SLICE_TILE_MAX.get(track->db_size)) + 1,
            uint64_t(VIEW_SLICE_MAX.get(track->db_view)) + 1, track->pipe_count,
            HTILE_LINEAR.get(track->htile_surface));
        const uint64_t needed = r600_extents::add_sat(bytes, track->htile_offset);
        const uint64_t htile_have = bo_size(track->htile_bo);
        if (needed > htile_have) {
            print_log("Warning %s %s:%d htile surface too small %llu for %llu\n", fn, fn, 696, ull(htile_have),
                      ull(needed));
            return -EINVAL;
        }
    }
    // Reached only when every test has passed. After a refusal the flag stays set, so the state is
    // not taken as proven.
    track->db_dirty = false;
    return 0;
}

// Every constant buffer of a size the shaders read: its base relocated by
// this IB (the IB starts with every size 0, so none is inherited), and all
// of its size inside that buffer.
int validate_const_buffers(r600_cs_track* track)
{
    constexpr const char* fn = "r600_cs_track_check";
    // Visits the set bits from the lowest up, clearing one each round: 0b1010 gives buffers 1 and
    // 3. The loop condition also keeps 0 away from __builtin_ctzll, whose result is undefined for
    // it.
    for (uint64_t sized = track->const_sized; sized; sized &= sized - 1) {
        const uint32_t k = static_cast<uint32_t>(__builtin_ctzll(sized));
        if (!track->const_bo[k]) {
            print_log("Warning %s constant buffer %d sized without a base\n", fn, static_cast<int>(k));
            return -EINVAL;
        }
        const uint64_t end = track->const_offset[k] + r600_extents::const_buffer_bytes(track->const_size[k]);
        const uint64_t have = bo_size(track->const_bo[k]);
        if (end > have) {
            print_log("Warning %s constant buffer %d bo too small: 0x%llx, 0x%llx\n", fn, static_cast<int>(k),
                      ull(end), ull(have));
            return -EINVAL;
        }
    }
    track->const_dirty = false;
    return 0;
}

}  // namespace

// Each ring is in one of four states. Neither base nor bytes means it is unused and is skipped;
// bytes without a base, or a base without a size, is refused; with both, offset plus bytes must
// end inside the buffer. The first failure returns with dirty still set.
int r600_cs_validate_rings(r600_cs_rings* rings, uint32_t count, const char* fn)
{
    for (uint32_t k = 0; k < count; ++k) {
        if (!rings->bo[k]) {
            if (rings->bytes[k]) {
                print_log("Warning %s ring %d size without its base in this IB\n", fn, static_cast<int>(k));
                return -EINVAL;
            }
            continue;
        }
        // sized is kept apart from bytes because a byte count of 0 cannot tell a ring of size 0
        // from one whose size was never given.
        if (!rings->sized[k]) {
            print_log("Warning %s ring %d base without its size\n", fn, static_cast<int>(k));
            return -EINVAL;
        }
        const uint64_t have = bo_size(rings->bo[k]);
        const uint64_t end = rings->offset[k] + rings->bytes[k];
        if (end > have) {
            print_log("Warning %s ring %d bo too small: 0x%llx, 0x%llx\n", fn, static_cast<int>(k), ull(end), ull(have));
            return -EINVAL;
        }
    }
    rings->dirty = false;
    return 0;
}


void r600_cs_track_init(r600_cs_track* track)
{
    // Zero matters for much of the record: null buffers, size indices of 0 that mean "not written
    // in this IB", no sized constant buffers and streamout off. The rings and constant buffers
    // also start clean, so they are checked only after something marks them dirty.
    memset(track, 0, sizeof *track);
    // The registers of r600_ib_start_state hold, when the IB starts, what
    // this record takes for them; the rest is at its most reaching or needs
    // the IB's own buffer.
    track->shader_config = 4;
    // The two must stay in step, 16 being 2 to the power 4, because the FMASK size multiplies one
    // by the other.
    track->log_samples = 4;
    track->samples = 16;
    for (uint32_t i = 0; i < 8; ++i) {
        track->cb_bo_gpu[i] = 0xFFFFFFFF;
        track->cb_bo_offset[i] = 0xFFFFFFFF;
        track->cb_fmask_offset[i] = 0xFFFFFFFF;
        track->cb_cmask_offset[i] = 0xFFFFFFFF;
        track->cb_mask[i] = 0xFFFFFFFF;
        track->cb_view[i] = 0xFFFFFFFF;
    }
    // With every bit set no target is masked off, so any target given a format is checked until
    // the IB writes a narrower mask.
    track->cb_target_mask = 0xFFFFFFFF;
    track->cb_shader_mask = 0xFFFFFFFF;
    for (uint32_t j = 0; j < 4; ++j) {
        track->so_bo_gpu[j] = 0xFFFFFFFF;
        track->so_offset[j] = 0xFFFFFFFF;
    }
    // All ones reads as both stencil and depth enabled, so depth is checked at the first draw
    // unless the IB turns them off.
    track->db_control = 0xFFFFFFFF;
    track->db_info = 0x02000007;
    track->db_view = R600_DB_VIEW_START;
    // Matches the "no size" pattern in validate_db while db_size_index is still 0, so a depth draw
    // is refused until the IB writes a size of its own.
    track->db_size = 0xFFFFFFFF;
    track->db_bo_gpu = 0xFFFFFFFF;
    // Pairs with the INDEX_TYPE packet of value 0 at the end of IB_START; change them together.
    track->index_bytes = 2;
    track->cb_dirty = true;
    track->db_dirty = true;
    track->so_dirty = true;
    track->htile_offset = 0xFFFFFFFF;
}

namespace {

// What r600_cs_track_init takes for the registers an IB does not write: no
// shader ring and no memory export of any size, no colour target has a
// format, the colour control does not resolve (a plain copy), streamout is
// off with no buffer enabled and each of size 0, the depth view's slices,
// 16-bit indices, and every constant buffer of size 0.
constexpr r600::ib_start_write no_const_buffer(uint32_t k)
{
    return context_reg(SQ_ALU_CONST_BUFFER_SIZE[k], 0);
}
// This table and r600_cs_track_init must agree. The checker skips a colour target whose tracked
// format is 0, for example, so the register has to hold 0 as well; a value remaining from earlier
// work would make the hardware use a target nobody measured. A new default in the one needs its
// entry in the other.
constexpr r600::ib_start_write IB_START[] = {
    config_reg(SHADER_RINGS[0].size, 0),
    config_reg(SHADER_RINGS[1].size, 0),
    config_reg(SHADER_RINGS[2].size, 0),
    config_reg(SHADER_RINGS[3].size, 0),
    config_reg(SHADER_RINGS[4].size, 0),
    config_reg(SHADER_RINGS[5].size, 0),
    config_reg(SHADER_RINGS[EXPORT_RING].size, 0),
    context_reg(DB_DEPTH_VIEW, VIEW_SLICE_MAX.make(VIEW_SLICE_MAX.get(R600_DB_VIEW_START))),
    no_const_buffer(0),  no_const_buffer(1),  no_const_buffer(2),  no_const_buffer(3),  no_const_buffer(4),
    no_const_buffer(5),  no_const_buffer(6),  no_const_buffer(7),  no_const_buffer(8),  no_const_buffer(9),
    no_const_buffer(10), no_const_buffer(11), no_const_buffer(12), no_const_buffer(13), no_const_buffer(14),
    no_const_buffer(15), no_const_buffer(16), no_const_buffer(17), no_const_buffer(18), no_const_buffer(19),
    no_const_buffer(20), no_const_buffer(21), no_const_buffer(22), no_const_buffer(23), no_const_buffer(24),
    no_const_buffer(25), no_const_buffer(26), no_const_buffer(27), no_const_buffer(28), no_const_buffer(29),
    no_const_buffer(30), no_const_buffer(31), no_const_buffer(32), no_const_buffer(33), no_const_buffer(34),
    no_const_buffer(35), no_const_buffer(36), no_const_buffer(37), no_const_buffer(38), no_const_buffer(39),
    no_const_buffer(40), no_const_buffer(41), no_const_buffer(42), no_const_buffer(43), no_const_buffer(44),
    no_const_buffer(45), no_const_buffer(46), no_const_buffer(47),
    context_reg(CB_COLOR_INFO[0], 0),
    context_reg(CB_COLOR_INFO[1], 0),
    context_reg(CB_COLOR_INFO[2], 0),
    context_reg(CB_COLOR_INFO[3], 0),
    context_reg(CB_COLOR_INFO[4], 0),
    context_reg(CB_COLOR_INFO[5], 0),
    context_reg(CB_COLOR_INFO[6], 0),
    context_reg(CB_COLOR_INFO[7], 0),
    context_reg(CB_COLOR_CONTROL, CB_ROP3.make(ROP3_COPY)),
    context_reg(VGT_STRMOUT_EN, 0),
    context_reg(VGT_STRMOUT_BUFFER_SIZE[0], 0),
    context_reg(VGT_STRMOUT_BUFFER_SIZE[1], 0),
    context_reg(VGT_STRMOUT_BUFFER_SIZE[2], 0),
    context_reg(VGT_STRMOUT_BUFFER_SIZE[3], 0),
    context_reg(VGT_STRMOUT_BUFFER_EN, 0),
    state_packet(PACKET3_INDEX_TYPE, 0),
};
constexpr auto& IB_START_WORDS = r600::ib_start_ring_words<IB_START>;
// Stops the build if a new entry makes the start state longer than the limit set for it.
static_assert(IB_START_WORDS.size() <= VAZODU_IB_START_MAX_DW);

}  // namespace

// The span points at words of static storage, so it stays valid for the whole run. constinit makes
// the build fail if it would ever need setting up at run time.
constinit const std::span<const uint32_t> r600_ib_start_state{IB_START_WORDS};

// Returns 0 if the draw may go ahead and a negative errno at the first failure. Each group has a
// dirty flag, so a draw that changed nothing repeats no work. A flag is cleared only after its
// group passes, which keeps a failed or skipped group due for the next draw.
[[gnu::flatten]] int r600_cs_track_check(vazodu_cs_parser* p)
{
    constexpr const char* fn = "r600_cs_track_check";
    r600_cs_track* track = static_cast<r600_cs_track*>(p->track);
    // While streamout is off the flag is left set, so buffers bound earlier are still checked at
    // the first draw that turns it on.
    if (track->so_dirty && track->so_enable) {
        for (uint32_t j = 0; j < 4; ++j) {
            if (!(track->so_buffer_enable & (1u << j)))
                continue;
            if (!track->so_bo[j]) {
                print_log("Warning %s No buffer for streamout %d\n", fn, static_cast<int>(j));
                return -EINVAL;
            }
            const uint64_t end = track->so_offset[j] + track->so_size[j];
            const uint64_t have = bo_size(track->so_bo[j]);
            if (end > have) {
                print_log("DRM Error streamout %d bo too small: 0x%llx, 0x%llx\n", static_cast<int>(j), ull(end),
                          ull(have));
                return -EINVAL;
            }
        }
        track->so_dirty = false;
    }
    if (track->rings.dirty) {
        const int r = r600_cs_validate_rings(&track->rings, RING_COUNT, fn);
        if (r)
            return r;
    }
    if (track->const_dirty) {
        const int r = validate_const_buffers(track);
        if (r)
            return r;
    }
    // Streamout, rings and constant buffers are checked above this line and so apply to these
    // draws too. Colour and depth are skipped with their flags untouched, so the next draw that
    // keeps its primitives checks them.
    if (track->kill_all_prims)
        return 0;
    if (track->cb_dirty) {
        // Each target has four bits of the mask: 0x000000F0 enables target 1 alone. A resolve adds
        // 0xFF, which brings in targets 0 and 1 whatever the IB put in the mask. The shader mask
        // is only printed and does not decide anything.
        const uint32_t mask = track->cb_target_mask | (track->cb_resolve ? 0xFF : 0);
        for (uint32_t i = 0; i < 8; ++i) {
            if (!CB_FORMAT.get(track->cb_info[i]) || !((mask >> (4 * i)) & 0xF))
                continue;
            if (!track->cb_bo[i]) {
                print_log("Warning %s %s:%d mask 0x%08X | 0x%08X no cb for %d\n", fn, fn, 759, track->cb_target_mask,
                          track->cb_shader_mask, static_cast<int>(i));
                return -EINVAL;
            }
            const int r = validate_cb(p, i);
            if (r)
                return r;
        }
        // Cleared after the whole loop, because one passing target says nothing about the others.
        track->cb_dirty = false;
    }
    // Depth with no format, or with both stencil and depth off, is passed over and stays dirty, so
    // enabling it later still triggers the check. validate_db clears the flag itself.
    if (track->db_dirty && DB_FORMAT.get(track->db_info) &&
        (DB_STENCIL_ENABLE.get(track->db_control) || DB_Z_ENABLE.get(track->db_control))) {
        const int r = validate_db(p);
        if (r)
            return r;
    }
    return 0;
}

// Flattened: it runs for every texture of every draw.
[[gnu::flatten]] int r600_check_texture_resource(vazodu_cs_parser* p, uint32_t idx, const vazodu_bo_list_entry* base_reloc,
                                                 const vazodu_bo_list_entry* mip_reloc)
{
    constexpr const char* fn = "r600_check_texture_resource";
    const r600_cs_track* track = static_cast<r600_cs_track*>(p->track);
    // The tiling bits that belong to the mip buffer are merged in before decoding, so the format,
    // pitch and alignment tests see the tile mode with those bits in place.
    const uint32_t word0 = r600_cs_word(p, idx) | r600_cs_tiling_bits(p, mip_reloc);
    const uint32_t word1 = r600_cs_word(p, idx + 1);
    const uint32_t word2 = r600_cs_word(p, idx + 2);
    const uint32_t word3 = r600_cs_word(p, idx + 3);
    const uint32_t word4 = r600_cs_word(p, idx + 4);
    const uint32_t word5 = r600_cs_word(p, idx + 5);
    const uint32_t words0[RESOURCE_DWORDS] = {word0, word1, word2, word3, word4, word5, 0};
    const r600_extents::texture_fields checked = r600_extents::texture_decode(words0, p->family);
    const uint32_t tile_mode = checked.tile_mode;
    const uint32_t pitch = checked.pitch;
    const uint32_t h0 = checked.height;
    const uint32_t format = checked.format;
    const uint32_t blevel = checked.base_level;
    const uint32_t llevel = checked.last_level;
    const uint32_t nsamples = checked.nsamples;
    if (!r600_fmt_is_valid_texture(format, p->family)) {
        print_log("Warning %s %s:%d texture invalid format %d\n", fn, fn, 1551, static_cast<int>(format));
        return -EINVAL;
    }
    const uint32_t blocksize = r600_fmt_get_blocksize(format);
    const r600_array_mode_params params{tile_mode, track->group_size, track->bank_count, track->pipe_count, nsamples,
                                        blocksize};
    uint32_t pitch_align = 0, height_align = 0, depth_align = 0;
    uint64_t base_align = 0;
    if (r600_array_mode_align(&params, &pitch_align, &height_align, &depth_align, &base_align)) {
        print_log("Warning %s %s:%d tex array mode (%d) invalid\n", fn, fn, 1558, static_cast<int>(tile_mode));
        return -EINVAL;
    }
    if (!aligned(pitch, pitch_align)) {
        print_log("Warning %s %s:%d tex pitch (%d, 0x%x, %d) invalid\n", fn, fn, 1566, static_cast<int>(pitch),
                  pitch_align, static_cast<int>(tile_mode));
        return -EINVAL;
    }
    // The resource holds addresses in units of 256 bytes. A buffer at 0x100000 with word2 = 0x10
    // gives (0x1000 + 0x10) << 8 = 0x101000.
    const uint64_t base = ((base_reloc->gpu_offset >> 8) + word2) << 8;
    if (!aligned(base, base_align)) {
        print_log("Warning %s %s:%d tex base offset (0x%llx, 0x%llx, %d) invalid\n", fn, fn, 1571, ull(base),
                  ull(base_align), static_cast<int>(tile_mode));
        return -EINVAL;
    }
    // The mip chain has its own buffer and offset but must meet the same base alignment as the
    // first level.
    const uint64_t mip = ((mip_reloc->gpu_offset >> 8) + word3) << 8;
    if (!aligned(mip, base_align)) {
        print_log("Warning %s %s:%d tex mip offset (0x%llx, 0x%llx, %d) invalid\n", fn, fn, 1576, ull(mip),
                  ull(base_align), static_cast<int>(tile_mode));
        return -EINVAL;
    }
    // The first level from the base and the rest of the chain from the mip
    // address, as the sampler reads them from the words the hardware gets.
    const uint32_t words[RESOURCE_DWORDS] = {p->ib.ptr[idx], word1, word2, word3, word4, word5,
                                             r600_cs_word(p, idx + 6)};
    // A second decode, this time with word 6 and with word 0 as it now stands in the IB. The sizes
    // below come from this one, while the earlier decode supplied the values for the format and
    // alignment tests.
    const r600_extents::texture_fields fields = r600_extents::texture_decode(words, p->family);
    r600_extents::texture_extent extent{};
    if (!r600_extents::texture_bytes(
            fields, {track->group_size, track->bank_count, track->pipe_count}, &extent)) {
        print_log("Warning %s %s:%d tex array mode (%d) invalid\n", fn, fn, 1558, static_cast<int>(fields.tile_mode));
        return -EINVAL;
    }
    const uint64_t mip_offset = uint64_t(word3) << 8;
    const uint64_t mip_have = vazodu_bo_size(mip_reloc->robj);
    // The offset is tested by itself first, so one that points exactly at the end of the buffer is
    // refused even when the chain has no bytes.
    if (mip_offset >= mip_have || r600_extents::add_sat(mip_offset, extent.mip_bytes) > mip_have) {
        print_log("Warning %s mipmap offset 0x%llx past its bo (%llu) with %llu bytes of levels\n", fn,
                  ull(mip_offset), ull(mip_have), ull(extent.mip_bytes));
        return -EINVAL;
    }
    if (blevel > llevel)
        print_log("Warning %s texture blevel %d > llevel %d\n", fn, static_cast<int>(blevel), static_cast<int>(llevel));
    // A base level one past the last samples nothing the hardware defines.
    const uint64_t size = llevel + 1 - blevel == 0 ? 0xFFFFFFFF : extent.base_bytes;
    // With base level 3 and last level 2 the size is 0xFFFFFFFF, so the test below refuses any
    // buffer smaller than that. The base level is measured against its own buffer, apart from the
    // mip chain.
    const uint64_t have = vazodu_bo_size(base_reloc->robj);
    if (r600_extents::add_sat(size, uint64_t(word2) << 8) > have) {
        print_log("Warning %s texture bo too small ((%d %d %d) (%d %d) %d %d %d -> %llu have %llu)\n", fn,
                  static_cast<int>(pitch), static_cast<int>(h0), static_cast<int>(fields.depth),
                  static_cast<int>(pitch_align), static_cast<int>(height_align), static_cast<int>(tile_mode),
                  static_cast<int>(format), static_cast<int>(word2 << 8), ull(size), ull(have));
        return -EINVAL;
    }
    return 0;
}
