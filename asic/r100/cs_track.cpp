// The pre-R600 track: what one IB has set up, reset to the family's
// defaults, and its check at each draw that every buffer the draw writes or
// reads holds what it touches. Sizes are computed in 64 bits: every factor
// comes from the stream.
#include <algorithm>
#include <bit>

#include "asic/r100/cs_common.h"
#include "asic/r100/cs_draw.h"
#include "asic/r100/cs_regs.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/lib/string.h"
#include "host/log.h"

namespace {

using namespace r100cs;

// Each caller tests its buffer pointer for null before asking for the size, and refuses the draw
// on null; keep that order in new checks.
uint64_t bo_bytes(const vazodu_bo* bo)
{
    return vazodu_bo_size(bo);
}

// Texture sizes can exceed 64 bits (a 2^32-texel row, thousands of rows,
// 2^31 slices): products and sums saturate at 2^62, far above any buffer,
// instead of wrapping to a small size.
constexpr uint64_t SIZE_CAP = uint64_t(1) << 62;

uint64_t mul_capped(uint64_t a, uint64_t b)
{
    // Two factors whose bit widths add up to 62 or less have a product below 2^62, so the plain
    // multiply further down cannot wrap. The test errs upward: 2^31 x 2^30 is 2^61, but the widths
    // 32 and 31 add up to 63, so the cap is returned. A zero factor still gives 0, however wide
    // the other is.
    if (std::bit_width(a) + std::bit_width(b) > 62)
        return a && b ? SIZE_CAP : 0;
    return std::min(a * b, SIZE_CAP);
}

uint64_t add_capped(uint64_t a, uint64_t b)
{
    // The sum is at most 2^63, which fits 64 bits, so it is formed first and capped after. That
    // holds only while both arguments respect the cap.
    return std::min(a + b, SIZE_CAP);   // both at most 2^62
}

// Bytes of a texture of `levels` + 1 levels from w x h x (1 << log2 depth):
// texels, or compressed blocks for kinds 1 and 2.
struct texture_shape {
    uint32_t width;
    uint32_t height;
    uint32_t pitch_width;   // texels a row holds when the texture has a pitch
    bool use_pitch;
    bool is_3d;
    uint32_t depth_log2;
    // Index of the last level, not a count: 0 means the base level alone.
    uint32_t levels;
    // 0 for plain texels, 1 for blocks of 8 bytes, any other value for blocks of 16.
    uint32_t compress;
    bool roundup_w;
    bool roundup_h;
    uint32_t cpp;
};

// Texels across and down level i, rounded up to powers of two where the
// unit rounds them.
void level_size(const texture_shape& t, uint32_t i, uint64_t* w, uint64_t* h)
{
    // A pitch replaces the width only; the height is the same either way. Both shifts need i below
    // 32, which the loop in texture_bytes ensures.
    const uint32_t across = t.use_pitch ? t.pitch_width >> i : t.width >> i;
    const uint32_t down = t.height >> i;
    *w = t.roundup_w ? r100_cs_round_pow2(across) : across;
    *h = t.roundup_h ? r100_cs_round_pow2(down) : down;
}

// Adds up all levels in texels or block bytes and multiplies by cpp once at the end. Each step
// goes through the capped helpers, so an absurd shape ends up at a huge size that no buffer can
// hold, not at a small wrapped one.
uint64_t texture_bytes(const texture_shape& t)
{
    uint64_t size = 0;
    // The bound of 32 is needed besides the level count, because shifting a 32-bit width or height
    // by 32 or more is undefined.
    for (uint32_t i = 0; i <= t.levels && i < 32; ++i) {
        uint64_t w, h;
        level_size(t, i, &w, &h);
        uint64_t d = 1;
        if (t.is_3d) {
            const uint32_t depth_log2 = std::min<uint32_t>(t.depth_log2, 31);
            // Depth halves with each level and stops at one slice: a log2 of 4 gives 16, 8, 4, 2,
            // 1, 1 and so on. The clamp to 31 above keeps this shift in range.
            d = depth_log2 > i ? uint64_t(1) << (depth_log2 - i) : 1;
        }
        if (t.compress) {
            // Both minimums make a row of blocks at least 32 bytes: 4 x 8 or 2 x 16. A 5 x 5 level
            // of kind 1 is 2 blocks across, raised to 4, and 2 down, so it takes 4 x 2 x 8 = 64
            // bytes.
            const uint64_t min_wblocks = t.compress == 1 ? 4 : 2;
            const uint64_t block_bytes = t.compress == 1 ? 8 : 16;
            const uint64_t wblocks = std::max<uint64_t>((w + 3) / 4, min_wblocks);
            const uint64_t hblocks = (h + 3) / 4;
            size = add_capped(size, mul_capped(mul_capped(d, wblocks), hblocks * block_bytes));
        } else {
            size = add_capped(size, mul_capped(mul_capped(w, h), d));
        }
    }
    // The factor applies to compressed levels as well, so a kind 1 block counts as 8 x cpp bytes.
    return mul_capped(size, t.cpp);
}

// Prints the track's raw fields, not the shape derived from them, so the width that was checked
// may differ from the one shown, for instance where width_11 was merged in.
[[gnu::cold]] void texture_print(const r100_cs_texture& t)
{
    print_log("DRM Error pitch                      %d\n", static_cast<int>(t.pitch));
    print_log("DRM Error use_pitch                  %d\n", static_cast<int>(t.use_pitch));
    print_log("DRM Error width                      %d\n", static_cast<int>(t.width));
    print_log("DRM Error width_11                   %d\n", static_cast<int>(t.width_11));
    print_log("DRM Error height                     %d\n", static_cast<int>(t.height));
    print_log("DRM Error height_11                  %d\n", static_cast<int>(t.height_11));
    print_log("DRM Error num levels                 %d\n", static_cast<int>(t.num_levels));
    print_log("DRM Error depth                      %d\n", static_cast<int>(t.txdepth));
    print_log("DRM Error bpp                        %d\n", static_cast<int>(t.cpp));
    print_log("DRM Error coordinate type            %d\n", static_cast<int>(t.tex_coord_type));
    print_log("DRM Error width round to power of 2  %d\n", static_cast<int>(t.roundup_w));
    print_log("DRM Error height round to power of 2 %d\n", static_cast<int>(t.roundup_h));
    print_log("DRM Error compress format            %d\n", static_cast<int>(t.compress_format));
}

// pitch x bytes x lines + offset, the bytes a render target's draw covers.
uint64_t surface_need(const r100_cs_surface& s, uint32_t cpp, uint32_t maxy)
{
    // The cast comes first so that the product is formed in 64 bits. With the defaults 8192 and 16
    // and 2048 lines it is 268435456 bytes, plus the offset.
    return uint64_t(s.pitch) * cpp * maxy + s.offset;
}

}  // namespace

// Turns the unit's tracked state into a texture_shape, sizes it, and compares size plus offset
// with the bound buffer. It returns 0 or a negative value and does not test u against num_texture,
// so the caller must pass a valid unit.
int r100_cs_check_texture(vazodu_device* rdev, const r100_cs_track* track, uint32_t u)
{
    const uint32_t family = rdev->family;
    const r100_cs_texture& t = track->textures[u];
    if (!t.robj) {
        print_log("DRM Error No texture bound to unit %u\n", u);
        return -EINVAL;
    }
    texture_shape shape{};
    shape.use_pitch = t.use_pitch;
    // Up to RV280 the tracked pitch is in bytes and is divided into texels: 1024 at cpp 4 gives
    // 256. Later families track it in texels already. A cpp of 0 gives a width of 0 instead of a
    // division by zero.
    shape.pitch_width = family <= CHIP_RV280 ? (t.cpp ? t.pitch / t.cpp : 0) : t.pitch;
    if (family >= CHIP_RV515) {
        // The _11 fields hold a further size bit already in its place, so OR joins them: 100 with
        // 2048 gives 2148.
        shape.width = t.width | t.width_11;
        shape.height = t.height | t.height_11;
    } else if (family <= CHIP_RV280 && !t.use_pitch) {
        // Without a pitch these families take the size from the separate power-of-two fields; with
        // one they use width and height like the later families.
        shape.width = t.pot_width;
        shape.height = t.pot_height;
    } else {
        shape.width = t.width;
        shape.height = t.height;
    }
    shape.is_3d = t.tex_coord_type == 1;
    shape.depth_log2 = t.txdepth;
    shape.levels = t.num_levels;
    shape.compress = t.compress_format;
    shape.roundup_w = t.roundup_w;
    shape.roundup_h = t.roundup_h;
    shape.cpp = t.cpp;
    uint64_t size = texture_bytes(shape);
    if (t.tex_coord_type == 2) {
        // Here the unit's own buffer holds face 0 alone and is checked at the end like any other
        // texture. The loop covers the other five, which is why the message prints f + 1.
        if (track->separate_cube && u < R100_CS_CUBE_UNITS) {
            // Each face has a buffer of its own, checked over every level
            // as face 0 is.
            for (uint32_t f = 0; f < 5; ++f) {
                const r100_cs_cube_face& face = track->cube[u][f];
                if (!face.robj) {
                    print_log("DRM Error No buffer for cube face %u of unit %u\n", f + 1, u);
                    return -EINVAL;
                }
                // A face shares levels, format, rounding and cpp with its unit, but has its own
                // width, height and offset and is never pitched or 3D.
                texture_shape fs = shape;
                fs.use_pitch = false;
                fs.is_3d = false;
                fs.width = face.width;
                fs.height = face.height;
                const uint64_t need = add_capped(face.offset, texture_bytes(fs));
                if (need > bo_bytes(face.robj)) {
                    print_log("DRM Error Cube texture offset greater than object size %llu %llu\n",
                              static_cast<unsigned long long>(need),
                              static_cast<unsigned long long>(bo_bytes(face.robj)));
                    texture_print(t);
                    return -1;
                }
            }
        } else {
            // All six faces lie in one buffer, so the size is taken six times and the offset is
            // added once below. A single-level 64 x 64 cube at cpp 4 needs 16384 x 6 = 98304
            // bytes.
            size = mul_capped(size, 6);
        }
    } else if (t.tex_coord_type > 2) {
        print_log("DRM Error Invalid texture coordinate type %u for unit %u\n", t.tex_coord_type, u);
        return -EINVAL;
    }
    const uint64_t need = add_capped(size, t.offset);
    if (need > bo_bytes(t.robj)) {
        print_log("DRM Error Texture of unit %u needs %llu bytes but is %llu\n", u,
                  static_cast<unsigned long long>(need), static_cast<unsigned long long>(bo_bytes(t.robj)));
        texture_print(t);
        return -EINVAL;
    }
    return 0;
}

// Reports an array the caller has already found unfit, and returns an error on every path. The
// need is in bytes and is divided by 4 for the message; r100_cs_immd_refused takes its need in
// dwords.
int r100_cs_array_refused(const r100_cs_track* track, uint32_t walk, uint32_t i, uint64_t need)
{
    const r100_cs_array& a = track->arrays[i];
    if (!a.robj) {
        print_log("DRM Error (PW %u) Vertex array %u no buffer bound\n", walk, i);
        return -EINVAL;
    }
    print_log("Error %s (PW %u) Vertex array %u need %llu dwords have %llu dwords\n", "r100_cs_track_check", walk, i,
              static_cast<unsigned long long>(need / 4), static_cast<unsigned long long>(bo_bytes(a.robj) / 4));
    if (walk == PRIM_WALK_IND)
        print_log("DRM Error Max indices %u\n", track->max_indx);
    return -EINVAL;
}

int r100_cs_immd_refused(const r100_cs_track* track, uint32_t nverts, uint64_t need)
{
    print_log("DRM Error IMMD draw %u dwors but needs %llu dwords\n", track->immd_dwords,
              static_cast<unsigned long long>(need));
    print_log("DRM Error VAP_VF_CNTL.NUM_VERTICES %u, VTX_SIZE %u\n", nverts, track->vtx_size);
    return -EINVAL;
}

int r100_cs_walk_refused(uint32_t walk)
{
    print_log("DRM Error [drm] Invalid primitive walk %d for VAP_VF_CNTL\n", static_cast<int>(walk));
    return -EINVAL;
}

namespace {

[[gnu::always_inline]] inline void track_clear(vazodu_device* rdev, r100_cs_track* track)
{
    // Every field a check or a register handler reads gets its value here
    // (the track is not zeroed first): a new field needs its default too.
    const uint32_t family = rdev->family;
    // Everything starts dirty, so the first draw that uses a surface has it checked. Nothing
    // proven for an earlier stream carries over.
    track->cb_dirty = track->zb_dirty = track->tex_dirty = track->aa_dirty = true;
    track->arrays_dirty = true;
    track->arrays_proven = 0;
    track->aa_resolve = false;
    track->aa = {nullptr, 0, 0, 0};
    track->zb_cb_clear = false;
    track->blend_read_enable = false;
    // The engine keeps the channel mask an earlier stream set: until this
    // stream sets it, every channel counts as written.
    track->color_channel_mask = 0xF;
    for (uint16_t& kept : track->tex_kept)
        kept = 0;
    track->vap_vf_cntl = 0;
    // From RV515 the engine keeps the alternate vertex count an earlier
    // stream set: until this stream sets it, it counts as the largest.
    // Earlier families have no such count.
    track->vap_alt_nverts = family >= CHIP_RV515 ? R300_INDEX_MASK : 0;
    r100_cs_2d_clear(&track->blit);
    if (family <= CHIP_RV280) {
        track->num_cb = 1;
        track->num_texture = family <= CHIP_RS200 ? 3 : 6;
        track->maxy = 2048;
        track->separate_cube = true;
    } else {
        track->num_cb = 4;
        track->num_texture = 16;
        track->maxy = 4096;
        track->separate_cube = false;
    }
    // The texture enables too: until this stream sets them, every unit
    // counts as sampled, so a draw needs a texture in each.
    track->tex_enabled = (1u << track->num_texture) - 1;
    // Just the first num_cb entries get defaults, so code that raises num_cb must fill in the
    // added ones itself. The null buffer makes a colour-writing draw fail until the stream binds
    // one.
    for (uint32_t i = 0; i < track->num_cb; ++i)
        track->cb[i] = {nullptr, 8192, 16, 0};
    // Depth counts as enabled with no buffer bound, so a stream must either bind a z buffer or
    // turn depth off before its first draw.
    track->z_enabled = true;
    track->zb = {nullptr, 8192, 4, 0};
    track->vtx_size = 0x7F;
    track->immd_dwords = 0xFFFFFFFF;
    track->num_arrays = 11;
    track->max_indx = 0xFFFFFF;
    for (r100_cs_array& a : track->arrays)
        a = {nullptr, 0, 0x7F, 0x7F};
    for (uint32_t u = 0; u < track->num_texture; ++u) {
        r100_cs_texture& t = track->textures[u];
        t.compress_format = 0;
        // The defaults are deliberately oversized, so a field the stream leaves unset raises the
        // computed need. On the oldest families 16536 rounds up to 32768, and 32768 x 32768 x 64
        // is 2^36 bytes for level 0 alone.
        t.pitch = t.width = t.height = 16536;
        t.pot_width = t.pot_height = 16536;
        t.width_11 = t.height_11 = 2048;
        t.num_levels = 12;
        t.cpp = 64;
        t.robj = nullptr;
        t.offset = 0;
        t.use_pitch = false;
        t.lookup_disable = false;
        t.roundup_w = t.roundup_h = true;
        t.tex_coord_type = family <= CHIP_RS200 ? 0 : 1;
        t.txdepth = family <= CHIP_RS200 ? 0 : 16;
        if (track->separate_cube && u < R100_CS_CUBE_UNITS)
            for (r100_cs_cube_face& f : track->cube[u])
                f = {nullptr, 0, 16536, 16536};
    }
}

}  // namespace

void r100_cs_track_clear(vazodu_device* rdev, r100_cs_track* track)
{
    track_clear(rdev, track);
}

int r100_cs_track_start(vazodu_cs_parser* p, r100_cs_track* track)
{
    // Tested before anything is changed: on failure neither the track nor the parser's pointer to
    // it has been touched.
    if (!p->rdev->r100.reg_safe_bm) {
        print_log("DRM Error no safe-register bitmap for this chip\n");
        return -EINVAL;
    }
    track_clear(p->rdev, track);
    // The parser keeps a plain pointer, so the track must stay alive for as long as the parser
    // uses it.
    p->track = track;
    return 0;
}

// Checks each surface only when it is dirty and in use, and clears its flag only after it passes,
// so a refused surface is looked at again. Whatever changes an input must set the flags of the
// surfaces it affects; maxy feeds all three checks.
int r100_cs_check_surfaces(vazodu_device* rdev, r100_cs_track* track)
{
    // The minimum keeps the loop inside the cb array whatever num_cb holds.
    uint32_t num_cb = std::min(track->num_cb, R100_CS_MAX_CB);
    // When the draw writes no colour the flag stays set, which puts the check off until a draw
    // that does. Depth and AA resolve below work the same way with their enables.
    if (track->cb_dirty && r100_cs_colour_written(rdev, track)) {
        for (uint32_t i = 0; i < num_cb; ++i) {
            const r100_cs_surface& cb = track->cb[i];
            if (!cb.robj) {
                print_log("DRM Error [drm] No buffer for color buffer %d !\n", static_cast<int>(i));
                return -EINVAL;
            }
            const uint64_t need = surface_need(cb, cb.cpp, track->maxy);
            if (need > bo_bytes(cb.robj)) {
                print_log("DRM Error [drm] Buffer too small for color buffer %d (need %llu have %llu) !\n",
                          static_cast<int>(i), static_cast<unsigned long long>(need),
                          static_cast<unsigned long long>(bo_bytes(cb.robj)));
                print_log("DRM Error [drm] color buffer %d (%u %u %u %u)\n", static_cast<int>(i), cb.pitch, cb.cpp,
                          cb.offset, track->maxy);
                return -EINVAL;
            }
        }
        track->cb_dirty = false;
    }
    if (track->zb_dirty && track->z_enabled) {
        const r100_cs_surface& zb = track->zb;
        if (!zb.robj) {
            print_log("DRM Error [drm] No buffer for z buffer !\n");
            return -EINVAL;
        }
        const uint64_t need = surface_need(zb, zb.cpp, track->maxy);
        if (need > bo_bytes(zb.robj)) {
            print_log("DRM Error [drm] Buffer too small for z buffer (need %llu have %llu) !\n",
                      static_cast<unsigned long long>(need), static_cast<unsigned long long>(bo_bytes(zb.robj)));
            print_log("DRM Error [drm] zbuffer (%u %u %u %u)\n", zb.pitch, zb.cpp, zb.offset, track->maxy);
            return -EINVAL;
        }
        track->zb_dirty = false;
    }
    if (track->aa_dirty && track->aa_resolve) {
        const r100_cs_surface& aa = track->aa;
        if (!aa.robj) {
            print_log("DRM Error [drm] No buffer for AA resolve buffer %d !\n", static_cast<int>(num_cb));
            return -EINVAL;
        }
        // The resolve target is sized with the bytes per pixel of colour buffer 0, not its own, so
        // a change of that format must mark the AA state dirty too.
        const uint64_t need = surface_need(aa, track->cb[0].cpp, track->maxy);
        if (need > bo_bytes(aa.robj)) {
            print_log("DRM Error [drm] Buffer too small for AA resolve buffer %d (need %llu have %llu) !\n",
                      static_cast<int>(num_cb), static_cast<unsigned long long>(need),
                      static_cast<unsigned long long>(bo_bytes(aa.robj)));
            print_log("DRM Error [drm] AA resolve buffer %d (%u %u %u %u)\n", static_cast<int>(num_cb), aa.pitch,
                      track->cb[0].cpp, aa.offset, track->maxy);
            return -EINVAL;
        }
        track->aa_dirty = false;
    }
    return 0;
}

int r100_cs_track_check(vazodu_device* rdev, r100_cs_track* track)
{
    return r100_cs_draw_check(rdev, track, true);
}
