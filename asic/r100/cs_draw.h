// The pre-R600 checkers' proof at each draw, inline in the type-3 handler:
// the usual draw (surfaces already proven, the same vertex arrays, plain 2D
// textures) is proven here without a call; everything else, and every
// refusal with its message, is out of line in cs_track.cpp.
#pragma once

#include <algorithm>
#include <bit>

#include "asic/r100/cs.h"
#include "asic/r100/cs_regs.h"
#include "device/bo.h"
#include "device/vazodu.h"

// The colour, depth and AA resolve buffers the draw covers (only called when
// one of them is dirty and in use).
int r100_cs_check_surfaces(vazodu_device* rdev, r100_cs_track* track);
// Texture unit u against its buffer(s), every shape.
int r100_cs_check_texture(vazodu_device* rdev, const r100_cs_track* track, uint32_t u);
// Refusals of the vertex check: array i of a walk without a buffer or
// shorter than `need` bytes, an immediate draw of the wrong size, an unknown
// walk.
[[gnu::cold]] int r100_cs_array_refused(const r100_cs_track* track, uint32_t walk, uint32_t i, uint64_t need);
[[gnu::cold]] int r100_cs_immd_refused(const r100_cs_track* track, uint32_t nverts, uint64_t need);
[[gnu::cold]] int r100_cs_walk_refused(uint32_t walk);

// A draw proves its textures again only when a texture register changed
// what the track holds for its unit (`tex_dirty`). Most streams give a unit's
// registers again before each draw, mostly with the values they hold; the
// checks see that without re-decoding the value in two ways:
// - a register whose check sets a few fields compares them (r100_cs_update);
// - a register whose check sets many keeps its last value in a slot of the
//   unit (`kept`), and the same value again is passed untouched
//   (r100_cs_tex_same). That holds while the check sets its fields from the
//   value alone (or leaves them) and no other register sets one of them: where
//   two registers set one field, the check that changes it forgets the other's
//   value (r100_cs_tex_forget).

// Sets `field` to v; 1 if that changed it, else 0 (a number, so that the
// updates of several fields combine with `|` and all take place).
template <typename T, typename V>
inline uint32_t r100_cs_update(T& field, V v)
{
    const uint32_t changed = field != static_cast<T>(v);
    field = static_cast<T>(v);
    return changed;
}

// Whether the texture register of slot `slot` of unit u is given the value it
// holds (its check would change nothing); if not, v is kept as its value.
inline bool r100_cs_tex_same(r100_cs_track* track, uint32_t u, uint32_t slot, uint32_t v)
{
    uint32_t& kept = track->textures[u].kept[slot];
    const uint32_t bit = 1u << u;
    if ((track->tex_kept[slot] & bit) && kept == v)
        return true;
    kept = v;
    track->tex_kept[slot] = static_cast<uint16_t>(track->tex_kept[slot] | bit);
    return false;
}

// The value of slot `slot` of unit u no longer says what the unit holds.
inline void r100_cs_tex_forget(r100_cs_track* track, uint32_t u, uint32_t slot)
{
    track->tex_kept[slot] = static_cast<uint16_t>(track->tex_kept[slot] & ~(1u << u));
}

// The power of two at or above v, in 64 bits: a width above 2^31 rounds to
// 2^32, which 32 bits cannot hold.
inline uint64_t r100_cs_round_pow2(uint32_t v)
{
    return v <= 1 ? v : uint64_t(1) << (32 - std::countl_zero(v - 1));
}

// On R100 and R200 a draw always writes colour buffer 0 (they have no
// channel mask the checker tracks); from R300 only when the tracked state
// says a channel is written or read.
inline bool r100_cs_colour_written(const vazodu_device* rdev, const r100_cs_track* track)
{
    if (rdev->family <= CHIP_RV280)
        return true;
    return track->zb_cb_clear || track->color_channel_mask || track->blend_read_enable;
}

// Whether unit t is a single-level 2D texture without compression, with
// sides of at most 2^15 texels and texels of at most 64 bytes, whose level 0
// fits its buffer (false: it needs the full check, which may still pass
// it). Textures with a pitch up to family 8 count their row in bytes and
// take the full check. `r300_group`: false when only families up to 8 come
// here (the R100 group's checker).
inline bool r100_cs_plain_texture_fits(bool r300_group, uint32_t family, const r100_cs_texture& t)
{
    const vazodu_bo* bo = t.robj;
    if (!bo || (t.tex_coord_type | t.num_levels | t.compress_format) != 0)
        return false;
    uint32_t w, h;
    if (!r300_group || family <= CHIP_RV280) {
        if (t.use_pitch)
            return false;
        w = t.pot_width;
        h = t.pot_height;
    } else {
        w = t.use_pitch ? t.pitch : t.width;
        h = t.height;
        if (family >= CHIP_RV515) {
            w = t.use_pitch ? w : w | t.width_11;
            h |= t.height_11;
        }
    }
    const uint32_t cpp = t.cpp;
    if (((w - 1) | (h - 1)) >= 0x8000 || cpp > 64)
        return false;
    if (t.roundup_w)
        w = 1u << std::bit_width(w - 1);
    if (t.roundup_h)
        h = 1u << std::bit_width(h - 1);
    // At most 2^30 texels of 64 bytes: no wrap in 64 bits.
    const uint64_t size = vazodu_bo_size(bo);
    const uint32_t offset = t.offset;
    return offset <= size && uint64_t(w * h) * cpp <= size - offset;
}

// The draw the tracked state describes: every buffer it writes or reads
// holds what it touches (0), or a negative error with its message. Buffers
// and arrays proven since their inputs last changed are not proven again.
// `r300_group`: as for r100_cs_plain_texture_fits.
[[gnu::always_inline]] inline int r100_cs_draw_check(vazodu_device* rdev, r100_cs_track* track, bool r300_group)
{
    using namespace r100cs;
    if ((track->cb_dirty && r100_cs_colour_written(rdev, track)) || (track->zb_dirty && track->z_enabled) ||
        (track->aa_dirty && track->aa_resolve)) [[unlikely]] {
        const int r = r100_cs_check_surfaces(rdev, track);
        if (r)
            return r;
    }
    const uint32_t cntl = track->vap_vf_cntl;
    const uint32_t walk = VF_PRIM_WALK.get(cntl);
    const uint32_t nverts = VF_ALT_NUM_VERTICES.get(cntl) ? track->vap_alt_nverts : VF_NUM_VERTICES.get(cntl);
    if (walk == PRIM_WALK_IND || walk == PRIM_WALK_LIST) [[likely]] {
        // Indices run from 0 to the maximum index; a list reads its
        // vertices 0 to n - 1. Each element is fetched whole, so an array
        // reaches its last element's start plus the element's size (which
        // may exceed the stride). An array's need grows with the elements,
        // so arrays that held more since they last changed hold these.
        const uint64_t elements = walk == PRIM_WALK_IND ? uint64_t(track->max_indx) + 1 : nverts;
        if (track->arrays_dirty || elements > track->arrays_proven) {
            const uint32_t n = std::min(track->num_arrays, R100_CS_MAX_ARRAYS);
            for (uint32_t i = 0; i < n; ++i) {
                const r100_cs_array& a = track->arrays[i];
                if (!a.robj) [[unlikely]]
                    return r100_cs_array_refused(track, walk, i, 0);
                const uint64_t need =
                    elements ? ((elements - 1) * a.stride + a.size) * 4 + a.offset : uint64_t(a.offset);
                if (need > vazodu_bo_size(a.robj)) [[unlikely]]
                    return r100_cs_array_refused(track, walk, i, need);
            }
            track->arrays_proven = elements;
            track->arrays_dirty = false;
        }
    } else if (walk == PRIM_WALK_RING) {
        const uint64_t need = uint64_t(track->vtx_size) * nverts;
        if (need != track->immd_dwords)
            return r100_cs_immd_refused(track, nverts, need);
    } else {
        return r100_cs_walk_refused(walk);
    }
    if (track->tex_dirty) {
        track->tex_dirty = false;
        const uint32_t family = rdev->family;
        for (uint32_t enabled = track->tex_enabled; enabled; enabled &= enabled - 1) {
            const uint32_t u = static_cast<uint32_t>(std::countr_zero(enabled));
            const r100_cs_texture& t = track->textures[u];
            if (t.lookup_disable || r100_cs_plain_texture_fits(r300_group, family, t)) [[likely]]
                continue;
            const int r = r100_cs_check_texture(rdev, track, u);
            if (r)
                return r;
        }
    }
    return 0;
}
