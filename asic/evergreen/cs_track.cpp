// The draw-time half of the Evergreen checker: one surface model (register
// codes converted, then pitch, height and base alignments and the layer size
// per array mode), and the proof, before each draw or dispatch, that every
// enabled streamout, shader-ring, colour, stencil, depth and HTILE buffer,
// and each texture with its mip chain, fits inside its buffer object. A
// linear-general colour target a few rows too large is shrunk by rewriting
// its slice register in the IB.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "asic/evergreen/cs.h"
#include "asic/evergreen/cs_regs.h"
#include "asic/r600/cs.h"
#include "asic/r600/extents.h"
#include "asic/r600/ib_start.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"

namespace {

using namespace eg_cs;
using ull = unsigned long long;

evergreen_cs_track* track_of(vazodu_cs_parser* p)
{
    return static_cast<evergreen_cs_track*>(p->track);
}

// Sizes from the stream can exceed 64 bits only by saturating here, which
// no buffer then holds.
uint64_t mul_sat(uint64_t a, uint64_t b)
{
    // Nearly always both fit 32 bits: one 32 x 32 multiply then.
    if (!((a | b) >> 32))
        return uint64_t(uint32_t(a)) * uint32_t(b);
    // At least one operand passes 32 bits here. The builtin reports a product past 64 bits, and
    // UINT64_MAX then fails the size test, where a wrapped product could look small enough to fit.
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
uint64_t add_sat(uint64_t a, uint64_t b)
{
    // An unsigned sum that wraps comes out below either operand, so the one comparison detects it:
    // UINT64_MAX + 2 wraps to 1 and is returned as UINT64_MAX.
    const uint64_t r = a + b;
    return r < a ? UINT64_MAX : r;
}

// Alignments are powers of two wherever the hardware defines them; others
// (from a zero or odd divisor) take the division.
uint64_t round_up(uint64_t x, uint64_t a)
{
    // For a power of two, adding a - 1 and clearing the low bits rounds up: 13 to a multiple of 8
    // is (13 + 7) & ~7 = 16. Zero also passes the a & (a - 1) test, so it is excluded first; its
    // mask would turn every x into 0.
    if (a && !(a & (a - 1)))
        return (x + a - 1) & ~(a - 1);
    // A zero alignment leaves x as it is; others divide, so 10 to a multiple of 3 is 12 / 3 * 3 =
    // 12.
    return a ? (x + a - 1) / a * a : x;
}

// Most divisors here are powers of two; a shift spares the 64-bit division
// on 32-bit machines.
uint64_t divide(uint64_t a, uint64_t b)
{
    // b must not be zero: zero passes the power-of-two test and __builtin_ctz(0) is undefined. The
    // caller, the 2D case of evergreen_surface_check, tests palign and halign first.
    if (b <= UINT32_MAX && !(b & (b - 1)))
        return a >> __builtin_ctz(static_cast<uint32_t>(b));
    // Not a power of two, but when both fit 32 bits a 32-bit division gives the same quotient more
    // cheaply.
    if (a <= UINT32_MAX && b <= UINT32_MAX)
        return uint32_t(a) / uint32_t(b);
    return a / b;
}

// The log lines print these fixed names because several of the checks, such as validate_cb and
// depth_buffer, go by other names here. The numbers printed beside them are literals as well.
constexpr const char* CONV_CHECK = "evergreen_surface_value_conv_check";
constexpr const char* SURFACE_CHECK = "evergreen_surface_check";
constexpr const char* TRACK_CHECK = "evergreen_cs_track_check";
constexpr const char* VALIDATE_CB = "evergreen_cs_track_validate_cb";
constexpr const char* VALIDATE_STENCIL = "evergreen_cs_track_validate_stencil";
constexpr const char* VALIDATE_DEPTH = "evergreen_cs_track_validate_depth";
constexpr const char* VALIDATE_HTILE = "evergreen_cs_track_validate_htile";
constexpr const char* VALIDATE_TEXTURE = "evergreen_cs_track_validate_texture";

// The surface of a colour or depth target from its pitch and slice words:
// widths and heights that pass 32 bits, or a zero width, describe nothing
// the checker can prove and are refused.
bool target_dims(uint64_t pitch_tiles, uint64_t slice_tiles, evergreen_surface* surf)
{
    // Both words count 8x8 tiles less one: pitch 31 and slice 1023 give 32 * 8 = 256 wide and 1024
    // * 64 / 256 = 256 high. The + 1 is done in 64 bits, so nbx is at least 8 for a 32-bit word
    // and the division is defined. A slice shorter than one row gives nby 0, which
    // evergreen_surface_check refuses as empty.
    const uint64_t nbx = (pitch_tiles + 1) * 8;
    const uint64_t nby = ((slice_tiles + 1) * 64) / nbx;
    // The test comes before the narrowing below: pitch 0 with slice 0xFFFFFFFF gives 2^38 / 8 =
    // 2^35 rows, which would otherwise be cut to 0.
    if (nbx > UINT32_MAX || nby > UINT32_MAX)
        return false;
    surf->nbx = static_cast<uint32_t>(nbx);
    surf->nby = static_cast<uint32_t>(nby);
    return true;
}

// offset + layers x layer_size inside the buffer.
bool layers_fit(uint64_t offset, uint64_t layers, uint64_t layer_size, const vazodu_bo* bo)
{
    // Both helpers saturate, so an extent past 64 bits becomes UINT64_MAX and fails. A surface
    // that ends exactly at the end of the buffer passes.
    return add_sat(offset, mul_sat(layers, layer_size)) <= vazodu_bo_size(bo);
}

bool base_aligned(uint64_t offset, uint64_t align)
{
    // A zero alignment is refused whatever the offset, since align - 1 would wrap to all ones and
    // still let offset 0 through. With align 256, offset 512 passes and 640 leaves 128 and fails.
    return align && !(offset & (align - 1));
}

// A layer as the engine writes it: every tile the slice register counts,
// which is more than nbx x nby when the slice is not whole rows of the
// pitch.
uint64_t written_layer(const evergreen_surface& surf, uint32_t slice)
{
    // slice must be the same word target_dims was given, because nby was rounded down from it. For
    // a linear surface 256 wide at 4 bytes, slice 1030 counts 1031 * 64 = 65984 pixels, while nby
    // is 257 and covers 65792: the layer is 263936 bytes, not 263168.
    const uint64_t written = mul_sat((uint64_t(slice) + 1) * 64, uint64_t(surf.bpe) * surf.nsamples);
    return written > surf.layer_size ? written : surf.layer_size;
}

// Proves one colour target, each step feeding the next: dimensions, register codes, their
// conversion, the layout with its base alignment and layer size, then the fit. Returns 0 if the
// target fits, possibly after shortening it in the IB, and a negative errno otherwise. The caller
// has already made sure that cb_color_bo[id] is set.
int validate_cb_surface(vazodu_cs_parser* p, uint32_t id)
{
    evergreen_cs_track* track = track_of(p);
    const uint32_t pitch = track->cb_color_pitch[id];
    const uint32_t slice = track->cb_color_slice[id];
    const uint32_t info = track->cb_color_info[id];
    const uint32_t attrib = track->cb_color_attrib[id];
    evergreen_surface surf{};
    if (!target_dims(pitch, slice, &surf)) {
        print_log("Warning %s %s:%d cb[%d] invalid pitch %u slice %u\n", VALIDATE_CB, VALIDATE_CB, 471,
                  static_cast<int>(id), pitch, slice);
        return -EINVAL;
    }
    // These are still register codes. The tile split field has four bits and can hold up to 15,
    // which is why the conversion has to refuse codes above 6.
    surf.mode = CB_ARRAY_MODE.get(info);
    surf.format = CB_FORMAT.get(info);
    surf.tsplit = CB_TILE_SPLIT.get(attrib);
    surf.nbanks = CB_NUM_BANKS.get(attrib);
    surf.bankw = CB_BANK_WIDTH.get(attrib);
    surf.bankh = CB_BANK_HEIGHT.get(attrib);
    surf.mtilea = CB_MACRO_ASPECT.get(attrib);
    surf.nsamples = 1;
    if (!r600_fmt_is_valid_color(surf.format)) {
        print_log("Warning %s %s:%d cb invalid format %d for %d (0x%08x)\n", VALIDATE_CB, VALIDATE_CB, 480,
                  static_cast<int>(surf.format), static_cast<int>(id), info);
        return -EINVAL;
    }
    // The conversion replaces the codes in surf with the counts and byte sizes that
    // evergreen_surface_check multiplies. It must come first and run once per surface, as a second
    // pass would take converted values for codes.
    int r = evergreen_surface_value_conv_check(p, &surf, "cb");
    if (!r)
        r = evergreen_surface_check(p, &surf, "cb");
    if (r) {
        print_log("Warning %s %s:%d cb[%d] invalid (0x%08x 0x%08x 0x%08x 0x%08x)\n", VALIDATE_CB, VALIDATE_CB, 493,
                  static_cast<int>(id), pitch, slice, attrib, info);
        return r;
    }
    const vazodu_bo* bo = track->cb_color_bo[id];
    // Widened before the shift, so the start value 0xFFFFFFFF becomes 0xFFFFFFFF00 rather than
    // losing its top byte and pointing back into a buffer.
    const uint64_t offset = uint64_t(track->cb_color_bo_offset[id]) << 8;
    if (!base_aligned(offset, surf.base_align)) {
        print_log("Warning %s %s:%d cb[%d] bo base %llu not aligned with %llu\n", VALIDATE_CB, VALIDATE_CB, 500,
                  static_cast<int>(id), ull(offset), ull(surf.base_align));
        return -EINVAL;
    }
    // The engine writes every sample of the context's anti-aliasing
    // configuration over the layout of one.
    const uint64_t samples = track->nsamples;
    // Layers are counted from layer 0 to the last one the view names, so a last slice of 5 means
    // six layers. The start value of all ones means 2048.
    const uint64_t layers = uint64_t(VIEW_SLICE_MAX.get(track->cb_color_view[id])) + 1;
    if (layers_fit(offset, layers, mul_sat(written_layer(surf, slice), samples), bo))
        return 0;
    uint64_t reported_slice = slice;
    // A linear-general target may be a few rows taller than its buffer: the
    // hardware is then told the rows that fit, through the slice register.
    // A slice the stream never wrote has no dword to rewrite.
    if (surf.mode == ARRAY_LINEAR_GENERAL && track->cb_color_slice_idx[id]) {
        // The bytes that one row of blocks adds over all samples and layers, which is what each
        // removed row saves.
        const uint64_t row = mul_sat(mul_sat(mul_sat(surf.nbx, surf.bpe), samples), layers);
        // At most seven shorter heights are tried: for 100 rows the floor is 92 and h runs from 99
        // down to 93. With 8 rows or fewer the floor is 0, so a height of 0 is not tried. The h <
        // surf.nby test in the loop stops a wrapped start value.
        const uint32_t floor = surf.nby > 8 ? surf.nby - 8 : 0;
        uint32_t nby = surf.nby;
        for (uint32_t h = surf.nby - 1; h > floor && h < surf.nby; --h) {
            // Heights are tried from the tallest down, so the first that fits keeps as many rows
            // as possible.
            if (add_sat(offset, mul_sat(row, h)) <= vazodu_bo_size(bo)) {
                nby = h;
                break;
            }
        }
        if (nby != surf.nby) {
            const uint64_t pixels = uint64_t(surf.nbx) * nby;
            // The inverse of target_dims, in tiles less one: 256 x 93 pixels give 23808 / 64 - 1 =
            // 371. The division rounds down, so the register does not count a tile that is only
            // partly covered. Below 64 pixels the subtraction wraps, and the value then only
            // reaches the log.
            reported_slice = pixels / 64 - 1;
            surf.nby = nby;
            // Fewer than one tile of pixels has no slice value that says so.
            if (pixels >= 64 && !evergreen_surface_check(p, &surf, "cb") &&
                layers_fit(offset, layers, mul_sat(surf.layer_size, samples), bo)) {
                // The stream's own dword is changed only after the shorter surface has passed the
                // layout check, which recomputes layer_size, and the fit again.
                p->ib.ptr[track->cb_color_slice_idx[id]] = static_cast<uint32_t>(reported_slice);
                return 0;
            }
        }
    }
    // If a shorter height was tried, surf and reported_slice now describe that height, so these
    // lines can show numbers the stream did not write.
    print_log("Warning %s %s:%d cb[%d] bo too small (layer size %llu, offset %llu, max layer %llu, bo size %llu, "
              "slice %llu)\n",
              VALIDATE_CB, VALIDATE_CB, 534, static_cast<int>(id), ull(mul_sat(surf.layer_size, samples)), ull(offset),
              ull(layers), ull(vazodu_bo_size(bo)), ull(reported_slice));
    print_log("Warning %s %s:%d problematic surf: (%d %d) (%d %d %d %d %d %d %d)\n", VALIDATE_CB, VALIDATE_CB, 537,
              static_cast<int>(surf.nbx), static_cast<int>(surf.nby), static_cast<int>(surf.mode),
              static_cast<int>(surf.bpe), static_cast<int>(surf.nsamples), static_cast<int>(surf.bankw),
              static_cast<int>(surf.bankh), static_cast<int>(surf.tsplit), static_cast<int>(surf.mtilea));
    return -EINVAL;
}

// CMASK of a target that clears fast, FMASK of one that compresses: the
// mask's base relocated by this IB (the IB starts with no target, so none is
// inherited) and every layer of the view inside its buffer.
int mask_fits(const char* what, uint32_t id, const vazodu_bo* bo, uint64_t offset, uint64_t bytes)
{
    // Checked before the size test below, which needs a buffer to measure.
    if (!bo) {
        print_log("Warning %s %s:%d cb[%d] %s without a buffer\n", VALIDATE_CB, VALIDATE_CB, 545, static_cast<int>(id),
                  what);
        return -EINVAL;
    }
    // offset is taken in bytes and added as it stands. The saturating sum keeps a huge offset from
    // wrapping to a small end.
    if (add_sat(offset, bytes) > vazodu_bo_size(bo)) {
        print_log("Warning %s %s:%d cb[%d] %s bo too small (offset %llu, %llu bytes, bo size %llu)\n", VALIDATE_CB,
                  VALIDATE_CB, 546, static_cast<int>(id), what, ull(offset), ull(bytes), ull(vazodu_bo_size(bo)));
        return -EINVAL;
    }
    return 0;
}

// Proves the surface first, then the masks its info word turns on. The first failure is returned,
// and a mask is not looked at once the surface has failed.
int validate_cb(vazodu_cs_parser* p, uint32_t id)
{
    int r = validate_cb_surface(p, id);
    const evergreen_cs_track* track = track_of(p);
    const uint32_t info = track->cb_color_info[id];
    // Targets 8 to 11 leave here whatever their info bits say, as only the first CB_WITH_MASKS
    // targets have mask state.
    if (r || id >= CB_WITH_MASKS || !(CB_FAST_CLEAR.get(info) | CB_COMPRESSION.get(info)))
        return r;
    // The masks cover the same layers as the colour surface, so this count must be derived as in
    // validate_cb_surface.
    const uint64_t layers = uint64_t(VIEW_SLICE_MAX.get(track->cb_color_view[id])) + 1;
    // The slice field holds a count less one, so 0 still means one block per layer. The mask
    // offsets are passed without the shift by 8 that the colour base gets, which means the record
    // has to hold them in bytes.
    if (CB_FAST_CLEAR.get(info))
        r = mask_fits("CMASK", id, track->cb_color_cmask_bo[id], track->cb_color_cmask_offset[id],
                      r600_extents::cmask_bytes(uint64_t(CMASK_SLICE_TILE_MAX.get(track->cb_color_cmask_slice[id])) + 1,
                                                layers));
    // The FMASK size also depends on the sample count, unlike that of CMASK.
    if (!r && CB_COMPRESSION.get(info))
        r = mask_fits("FMASK", id, track->cb_color_fmask_bo[id], track->cb_color_fmask_offset[id],
                      r600_extents::fmask_bytes(uint64_t(FMASK_SLICE_TILE_MAX.get(track->cb_color_fmask_slice[id])) + 1,
                                                track->nsamples, layers));
    return r;
}

// The common surface of the depth and stencil buffers.
bool depth_surface(const evergreen_cs_track* track, evergreen_surface* surf)
{
    // The pitch is cut to its 11-bit field, but the slice word goes in whole, as it later does to
    // written_layer, so both see the same tile count. The start values of all ones give a width of
    // 2048 * 8 = 16384.
    if (!target_dims(DEPTH_PITCH_TILE_MAX.get(track->db_depth_size), track->db_depth_slice, surf))
        return false;
    // The stencil takes its array mode, banks and aspect from the depth info word too. Only the
    // format and tile split differ, and the callers fill those in after this returns.
    surf->mode = DB_ARRAY_MODE.get(track->db_z_info);
    surf->nbanks = DB_NUM_BANKS.get(track->db_z_info);
    surf->bankw = DB_BANK_WIDTH.get(track->db_z_info);
    surf->bankh = DB_BANK_HEIGHT.get(track->db_z_info);
    surf->mtilea = DB_MACRO_ASPECT.get(track->db_z_info);
    surf->nsamples = 1;
    return true;
}

// One read or write buffer of the depth or stencil surface.
int depth_buffer(const char* fn, int line, const char* what, uint32_t offset_units, const vazodu_bo* bo,
                 const evergreen_surface& surf, uint32_t slice, uint64_t layers)
{
    // line is the number logged for a missing buffer; the alignment and size failures below log
    // line + 1 and line + 2, so a base of 650 uses 650 to 652. Callers should space their numbers
    // accordingly.
    if (!bo) {
        print_log("Warning %s %s:%d %s bo never set\n", fn, fn, line, what);
        return -EINVAL;
    }
    const uint64_t offset = uint64_t(offset_units) << 8;
    if (!base_aligned(offset, surf.base_align)) {
        print_log("Warning %s %s:%d %s bo base %llu not aligned with %llu\n", fn, fn, line + 1, what, ull(offset),
                  ull(surf.base_align));
        return -EINVAL;
    }
    // surf must have passed evergreen_surface_check, which sets the bpe, base_align and layer_size
    // used here.
    const uint64_t layer = written_layer(surf, slice);
    if (!layers_fit(offset, layers, layer, bo)) {
        print_log("Warning %s %s:%d %s bo too small (layer size %llu, offset %llu, max layer %llu, bo size %llu)\n",
                  fn, fn, line + 2, what, ull(layer), ull(offset), ull(layers), ull(vazodu_bo_size(bo)));
        return -EINVAL;
    }
    return 0;
}

// Proves the stencil read and write buffers under whichever of two layouts passes, then HTILE if
// the depth info word enables it. The depth registers supply everything but the tile split and
// format.
int validate_stencil(vazodu_cs_parser* p)
{
    evergreen_cs_track* track = track_of(p);
    evergreen_surface surf{};
    if (!depth_surface(track, &surf)) {
        print_log("Warning %s %s:%d stencil invalid size 0x%08x slice 0x%08x\n", VALIDATE_STENCIL, VALIDATE_STENCIL,
                  560, track->db_depth_size, track->db_depth_slice);
        return -EINVAL;
    }
    surf.tsplit = STENCIL_TILE_SPLIT.get(track->db_s_info);
    surf.format = SURF_FORMAT_8;
    // Converted once, ahead of both layout attempts, since the second attempt reuses the converted
    // values.
    int r = evergreen_surface_value_conv_check(p, &surf, "stencil");
    if (r)
        return r;
    // The null prefix keeps this attempt quiet, because a failure here may still be settled by the
    // second layout.
    r = evergreen_surface_check(p, &surf, nullptr);
    if (r) {
        // Some clients describe the stencil with the depth's 32-bit layout.
        surf.format = SURF_FORMAT_32;
        // The wider format can pass where one byte per pixel fails: 1D tiled with 256-byte groups,
        // 8-bit needs a pitch aligned to 256 / 8 = 32 but 32-bit only to 8, so a pitch of 40
        // passes here. The check recomputes bpe, base_align and layer_size, so nothing of the
        // first attempt remains, and the buffers must then hold four bytes per pixel.
        r = evergreen_surface_check(p, &surf, "stencil");
        if (r) {
            print_log("Warning %s %s:%d stencil invalid (0x%08x 0x%08x 0x%08x 0x%08x)\n", VALIDATE_STENCIL,
                      VALIDATE_STENCIL, 576, track->db_depth_size, track->db_depth_slice, track->db_s_info,
                      track->db_z_info);
            return r;
        }
    }
    // Whichever layout passed, the buffers must hold it.
    const uint64_t layers = uint64_t(VIEW_SLICE_MAX.get(track->db_depth_view)) + 1;
    // Read and write bases are separate registers and may name different buffers, so each is
    // proved by itself.
    r = depth_buffer(VALIDATE_STENCIL, 590, "stencil read", track->db_s_read_offset, track->db_s_read_bo, surf,
                     track->db_depth_slice, layers);
    if (!r)
        r = depth_buffer(VALIDATE_STENCIL, 600, "stencil write", track->db_s_write_offset, track->db_s_write_bo, surf,
                         track->db_depth_slice, layers);
    if (r) {
        print_log("Warning %s %s:%d stencil invalid (0x%08x 0x%08x 0x%08x 0x%08x)\n", VALIDATE_STENCIL,
                  VALIDATE_STENCIL, 610, track->db_depth_size, track->db_depth_slice, track->db_s_info,
                  track->db_z_info);
        return r;
    }
    // Also done here because a draw can enable the stencil while depth is off, in which case
    // validate_depth does not run. With both on, HTILE is simply proved twice.
    if (DB_HTILE_ENABLE.get(track->db_z_info))
        return evergreen_cs_track_validate_htile(p);
    return 0;
}

int validate_depth(vazodu_cs_parser* p)
{
    evergreen_cs_track* track = track_of(p);
    evergreen_surface surf{};
    // Starts as a failure so that dimensions refused by depth_surface share the message below with
    // the layout failures.
    int r = -EINVAL;
    if (depth_surface(track, &surf)) {
        surf.tsplit = DB_TILE_SPLIT.get(track->db_z_info);
        // The caller has ruled out format 0, so the codes left besides 1 are 2 and 3, and both are
        // measured at 32 bits.
        surf.format = DB_FORMAT.get(track->db_z_info) == DEPTH_FORMAT_16 ? SURF_FORMAT_16 : SURF_FORMAT_32;
        r = evergreen_surface_value_conv_check(p, &surf, "depth");
        if (!r)
            r = evergreen_surface_check(p, &surf, "depth");
    }
    if (r) {
        print_log("Warning %s %s:%d depth invalid (0x%08x 0x%08x 0x%08x)\n", VALIDATE_DEPTH, VALIDATE_DEPTH, 640,
                  track->db_depth_size, track->db_depth_slice, track->db_z_info);
        return r;
    }
    const uint64_t layers = uint64_t(VIEW_SLICE_MAX.get(track->db_depth_view)) + 1;
    // Both buffers are required whenever depth is enabled, whatever the depth control word says
    // about writing.
    r = depth_buffer(VALIDATE_DEPTH, 650, "depth read", track->db_z_read_offset, track->db_z_read_bo, surf,
                     track->db_depth_slice, layers);
    if (!r)
        r = depth_buffer(VALIDATE_DEPTH, 660, "depth write", track->db_z_write_offset, track->db_z_write_bo, surf,
                         track->db_depth_slice, layers);
    if (r)
        return r;
    if (DB_HTILE_ENABLE.get(track->db_z_info))
        return evergreen_cs_track_validate_htile(p);
    return 0;
}

}  // namespace

// Resets the record for a new IB. The memset also clears group_size and npipes, which
// evergreen_surface_check reads, so they have to be filled in after this call. A value changed
// here that stands for a register in IB_START must be changed there too, or the record and the
// hardware disagree at the start of the IB.
void evergreen_cs_track_init(evergreen_cs_track* track)
{
    memset(track, 0, sizeof *track);
    // The registers of evergreen_ib_start_state (cayman_ib_start_state)
    // hold, when the IB starts, what this record takes for them; the rest is
    // at its most reaching or needs the IB's own buffer.
    for (uint32_t i = 0; i < CB_COUNT; ++i) {
        // The buffer pointers stay null from the memset, so a target the stream enables without
        // giving it a base is refused at the draw.
        track->cb_color_bo_offset[i] = 0xFFFFFFFF;
        track->cb_color_view[i] = 0xFFFFFFFF;
        // Large, yet still within target_dims even at the narrowest pitch: 2^28 tiles * 64 / 8 =
        // 2^31 rows. The slice index stays 0, so this value is not a candidate for shrinking.
        track->cb_color_slice[i] = 0x0FFFFFFF;
    }
    // Every target counts as unmasked until the stream says otherwise; the zero formats left by
    // the memset are what keep them off.
    track->cb_target_mask = 0xFFFFFFFF;
    track->cb_shader_mask = 0xFFFFFFFF;
    for (uint32_t i = 0; i < 4; ++i)
        track->vgt_strmout_bo_offset[i] = 0xFFFFFFFF;
    // All ones mean depth and stencil enabled, with array mode 15 from db_z_info, which
    // evergreen_surface_value_conv_check refuses. A stream therefore has to set up or disable
    // depth and stencil before a draw that reaches the depth check.
    track->db_depth_control = 0xFFFFFFFF;
    // Taken from the same constant as the DB_DEPTH_VIEW write in IB_START, so the layer count
    // checked is the one the hardware holds.
    track->db_depth_view = EVERGREEN_DB_VIEW_START;
    track->db_depth_slice = 0xFFFFFFFF;
    track->db_depth_size = 0xFFFFFFFF;
    track->db_z_info = 0xFFFFFFFF;
    track->db_z_read_offset = 0xFFFFFFFF;
    track->db_z_write_offset = 0xFFFFFFFF;
    track->db_s_info = 0xFFFFFFFF;
    track->db_s_read_offset = 0xFFFFFFFF;
    track->db_s_write_offset = 0xFFFFFFFF;
    // Set so that the first draw proves these groups even if the stream wrote none of their
    // registers. The rings flag stays clear from the memset, in keeping with the ring sizes of 0
    // in the start state.
    track->cb_dirty = true;
    track->db_dirty = true;
    track->streamout_dirty = true;
    track->htile_offset = 0xFFFFFFFF;
    track->index_bytes = 2;
    // One sample per pixel: the colour targets are checked for every sample
    // of the anti-aliasing configuration.
    track->nsamples = 1;
}

namespace {

// Colour target i's info register.
constexpr reg32 cb_info(uint32_t i)
{
    // The two groups have different strides: target 1 is at 0x28C60 + 0x3C + 0x10 = 0x28CAC, and
    // target 9 at 0x28E40 + 0x1C + 0x10 = 0x28E6C.
    return {(i < CB_WITH_MASKS ? CB_COLOR0_BASE[i] : CB_COLOR8_BASE[i - CB_WITH_MASKS]).offset + CB_INFO};
}

// What evergreen_cs_track_init takes for the registers an IB does not
// write: no shader ring (nor, on families 39 to 49, memory export) of any
// size, no colour target has a format (targets 8 to 11 have no field in the
// target mask, so their format alone enables them), one sample per pixel,
// streamout off for every stream and buffer and each buffer of size 0, the
// depth view's slices, 16-bit indices and an index buffer of no index (an
// indexed draw on it fetches nothing; one that names its own size needs this
// IB's INDEX_BASE). Families 50 and 51 have their anti-aliasing
// configuration elsewhere.
template <uint32_t AaConfig>
constexpr r600::ib_start_write IB_START[] = {
    r600::config_reg(SHADER_RINGS[0].size, 0),
    r600::config_reg(SHADER_RINGS[1].size, 0),
    r600::config_reg(SHADER_RINGS[2].size, 0),
    r600::config_reg(SHADER_RINGS[3].size, 0),
    r600::config_reg(SHADER_RINGS[4].size, 0),
    r600::config_reg(SHADER_RINGS[5].size, 0),
    r600::config_reg(SHADER_RINGS[6].size, 0),
    r600::config_reg(SHADER_RINGS[7].size, 0),
    r600::context_reg(DB_DEPTH_VIEW, VIEW_SLICE_MAX.make(VIEW_SLICE_MAX.get(EVERGREEN_DB_VIEW_START))),
    r600::context_reg(VGT_STRMOUT_BUFFER_SIZE[0], 0),
    r600::context_reg(VGT_STRMOUT_BUFFER_SIZE[1], 0),
    r600::context_reg(VGT_STRMOUT_BUFFER_SIZE[2], 0),
    r600::context_reg(VGT_STRMOUT_BUFFER_SIZE[3], 0),
    r600::context_reg(VGT_STRMOUT_CONFIG, 0),
    r600::context_reg(VGT_STRMOUT_BUFFER_CONFIG, 0),
    r600::context_reg(reg32{AaConfig}, 0),
    r600::context_reg(cb_info(0), 0),
    r600::context_reg(cb_info(1), 0),
    r600::context_reg(cb_info(2), 0),
    r600::context_reg(cb_info(3), 0),
    r600::context_reg(cb_info(4), 0),
    r600::context_reg(cb_info(5), 0),
    r600::context_reg(cb_info(6), 0),
    r600::context_reg(cb_info(7), 0),
    r600::context_reg(cb_info(8), 0),
    r600::context_reg(cb_info(9), 0),
    r600::context_reg(cb_info(10), 0),
    r600::context_reg(cb_info(11), 0),
    r600::state_packet(r600::PACKET3_INDEX_TYPE, 0),
    r600::state_packet(PACKET3_INDEX_BUFFER_SIZE, 0),
};
// Families 39 to 49 also have the memory export, whose size goes first.
constexpr auto EVERGREEN_IB_START = [] {
    // The array is sized from the common list plus one, so an entry added to IB_START reaches both
    // family lists without a count to adjust.
    constexpr auto& common = IB_START<PA_SC_AA_CONFIG.offset>;
    std::array<r600::ib_start_write, std::size(common) + 1> out{};
    // Kept out of the shared template because families 50 and 51 do not have this register.
    out[0] = r600::config_reg(SHADER_RINGS[EXPORT_RING].size, 0);
    std::copy(std::begin(common), std::end(common), out.begin() + 1);
    return out;
}();
// The register lists are turned into ring words at compile time, one set per family group; the two
// sets differ in the export size and the anti-aliasing register.
constexpr auto& EVERGREEN_WORDS = r600::ib_start_ring_words<EVERGREEN_IB_START>;
constexpr auto& CAYMAN_WORDS = r600::ib_start_ring_words<IB_START<CM_PA_SC_AA_CONFIG.offset>>;
// Both word lists must stay within the limit set for an IB's start state, so a list that grows too
// long stops the build here.
static_assert(EVERGREEN_WORDS.size() <= VAZODU_IB_START_MAX_DW && CAYMAN_WORDS.size() <= VAZODU_IB_START_MAX_DW);

}  // namespace

// constinit guarantees these views are ready before any dynamic initialisation runs, so other
// static objects may use them.
constinit const std::span<const uint32_t> evergreen_ib_start_state{EVERGREEN_WORDS};
constinit const std::span<const uint32_t> cayman_ib_start_state{CAYMAN_WORDS};

// Turns the register codes of a 2D tiled surface into real values, in place. Linear and 1D
// surfaces return with their codes untouched, because their layout does not use them; unknown
// array modes are refused. Nothing is converted unless all the codes are in range.
int evergreen_surface_value_conv_check(vazodu_cs_parser*, evergreen_surface* surf, const char* prefix)
{
    const char* fn = CONV_CHECK;
    switch (surf->mode) {
    case ARRAY_LINEAR_GENERAL:
    case ARRAY_LINEAR_ALIGNED:
    case ARRAY_1D_TILED_THIN1:
        return 0;
    case ARRAY_2D_TILED_THIN1:
        break;
    default:
        print_log("Warning %s %s:%d %s invalid array mode %d\n", fn, fn, 218, prefix, static_cast<int>(surf->mode));
        return -EINVAL;
    }
    const char* bad = nullptr;
    uint32_t code = 0;
    // The bank, width, height and aspect codes come from two-bit fields in the callers here, so
    // the tile split is the one that can be out of range. Only the first bad code is reported.
    if (surf->nbanks > 3) {
        bad = "number of banks";
        code = surf->nbanks;
    } else if (surf->bankw > 3) {
        bad = "bankw";
        code = surf->bankw;
    } else if (surf->bankh > 3) {
        bad = "bankh";
        code = surf->bankh;
    } else if (surf->mtilea > 3) {
        bad = "macro tile aspect";
        code = surf->mtilea;
    } else if (surf->tsplit > 6) {
        bad = "tile split";
        code = surf->tsplit;
    }
    if (bad) {
        print_log("Warning %s %s:%d %s invalid %s %d\n", fn, fn, 230, prefix, bad, static_cast<int>(code));
        return -EINVAL;
    }
    // Codes are base-2 logarithms, with banks starting at 2 and the split at 64 bytes: bank code 2
    // means 8 banks, width code 0 means 1, and split code 4 means 1024 bytes.
    surf->nbanks = 2u << surf->nbanks;
    surf->bankw = 1u << surf->bankw;
    surf->bankh = 1u << surf->bankh;
    surf->mtilea = 1u << surf->mtilea;
    surf->tsplit = 64u << surf->tsplit;
    return 0;
}

// Computes bpe, the pitch and height alignments, the base alignment and the layer size from mode,
// format and nbx x nby, then tests the dimensions against them. In a known array mode the results
// are stored even when the check fails, and the texture code relies on that to learn the
// alignments first. A null prefix silences the messages. 2D surfaces must have been converted
// beforehand.
int evergreen_surface_check(vazodu_cs_parser* p, evergreen_surface* surf, const char* prefix)
{
    const evergreen_cs_track* track = track_of(p);
    const uint32_t group = track->group_size;
    surf->bpe = r600_fmt_get_blocksize(surf->format);
    const uint32_t bpe = surf->bpe;
    const uint64_t samples = surf->nsamples;
    const uint64_t pixels = uint64_t(surf->nbx) * surf->nby;
    const char* fn = SURFACE_CHECK;
    switch (surf->mode) {
    case ARRAY_LINEAR_GENERAL:
        // The only demands here are a base on a whole block and a surface that is not empty:
        // alignments of 1 make the pitch and height masks below zero.
        surf->base_align = bpe;
        surf->palign = 1;
        surf->halign = 1;
        surf->layer_size = mul_sat(pixels, samples * bpe);
        break;
    case ARRAY_LINEAR_ALIGNED:
        fn = "evergreen_surface_check_linear_aligned";
        // The pitch covers at least one pipe group and at least 64 blocks: a 512-byte group at 4
        // bytes gives 128, a 256-byte group gives 64. The bpe test avoids dividing by zero for a
        // format without a size, which is refused further down.
        surf->palign = bpe && group / bpe > 64 ? group / bpe : 64;
        surf->halign = 1;
        surf->base_align = group;
        surf->layer_size = mul_sat(pixels, samples * bpe);
        break;
    case ARRAY_1D_TILED_THIN1: {
        fn = "evergreen_surface_check_1d";
        // Bytes of one 8-pixel row of a tile with all its samples. A group must be filled by whole
        // tiles across: 256-byte groups at 2 bytes per pixel give 256 / 16 = 16 pixels.
        const uint32_t tile_row = 8 * bpe * surf->nsamples;
        surf->palign = tile_row && group / tile_row > 8 ? group / tile_row : 8;
        surf->halign = 8;
        surf->base_align = group;
        // A 1D tile holds every sample of its pixels.
        surf->layer_size = mul_sat(pixels, samples * bpe);
        break;
    }
    case ARRAY_2D_TILED_THIN1: {
        fn = "evergreen_surface_check_2d";
        const uint32_t tile_bytes = 64 * bpe * surf->nsamples;
        // A tile larger than the split is stored in several pieces: 16 bytes per pixel at 8
        // samples is 8192 bytes, and a split of 1024 makes 8 slices. A smaller tile stays in one.
        const uint32_t slices = surf->tsplit && surf->tsplit < tile_bytes ? tile_bytes / surf->tsplit : 1;
        // The size in pixels of a macro tile. With 8 pipes, bank width 1, bank height 2, 8 banks
        // and aspect 2, it is 8 * 1 * 8 * 2 = 128 wide and 2 * 8 * 8 / 2 = 64 high.
        surf->palign = track->npipes * surf->bankw * 8 * surf->mtilea;
        surf->halign = (surf->bankh * surf->nbanks * 8) / surf->mtilea;
        // Micro tiles in a macro tile: 8 * 1 * 2 * (64 / 8) = 128 in the same example, which at 4
        // bytes per pixel gives a base alignment of 128 * 256 = 32768.
        const uint64_t macro = uint64_t(track->npipes) * surf->bankw * surf->mtilea * (surf->halign / 8);
        surf->base_align = macro * (tile_bytes / slices);
        // Whole macro tiles times their bytes: 256 x 128 in the same example is 128 * (256 / 128)
        // / 64 = 4 macro tiles, or 131072 bytes. The test keeps zero divisors away from divide.
        // Dimensions that are not whole macro tiles round down here, but the alignment tests below
        // refuse them.
        surf->layer_size = surf->palign && surf->halign
                               ? mul_sat(mul_sat(slices, surf->base_align),
                                         divide(uint64_t(surf->nby) * divide(surf->nbx, surf->palign), surf->halign))
                               : 0;
        break;
    }
    default:
        if (prefix)
            print_log("Warning %s %s:%d %s invalid array mode %d\n", fn, fn, 395, prefix, static_cast<int>(surf->mode));
        return -EINVAL;
    }
    // line doubles as the failure flag, so every refusal below must set it even when the null
    // prefix suppresses the message. Emptiness is tested first, as a zero dimension would pass
    // both alignment masks.
    int line = 0;
    if (!bpe || !surf->nbx || !surf->nby) {
        line = 340;
        if (prefix)
            print_log("Warning %s %s:%d %s empty surface (%u x %u, %u bytes per block)\n", fn, fn, line, prefix,
                      surf->nbx, surf->nby, surf->bpe);
    } else if (surf->nbx & (surf->palign - 1)) {
        line = 350;
        if (prefix && surf->mode == ARRAY_1D_TILED_THIN1)
            print_log("Warning %s %s:%d %s pitch %d invalid must be aligned with %d (%d %d %d)\n", fn, fn, line, prefix,
                      static_cast<int>(surf->nbx), static_cast<int>(surf->palign), static_cast<int>(group),
                      static_cast<int>(surf->bpe), static_cast<int>(surf->nsamples));
        else if (prefix)
            print_log("Warning %s %s:%d %s pitch %d invalid must be aligned with %d\n", fn, fn, line, prefix,
                      static_cast<int>(surf->nbx), static_cast<int>(surf->palign));
    } else if (surf->nby & (surf->halign - 1)) {
        line = 360;
        if (prefix)
            print_log("Warning %s %s:%d %s height %d invalid must be aligned with %d\n", fn, fn, line, prefix,
                      static_cast<int>(surf->nby), static_cast<int>(surf->halign));
    } else if (surf->mode == ARRAY_2D_TILED_THIN1 && surf->halign < 8) {
        // Less than one micro tile of height per macro tile has no base
        // alignment or layer size.
        line = 370;
        // For example, bank height 1, 2 banks and aspect 8 give 1 * 2 * 8 / 8 = 2 rows, so halign
        // / 8 is 0 and the base alignment with it.
        if (prefix)
            print_log("Warning %s %s:%d %s height alignment %d below a tile\n", fn, fn, line, prefix,
                      static_cast<int>(surf->halign));
    }
    return line ? -EINVAL : 0;
}

// Proves the HTILE buffer from the depth registers alone, so validate_depth and validate_stencil
// can both call it, once they have seen the enable bit in the depth info word.
int evergreen_cs_track_validate_htile(vazodu_cs_parser* p)
{
    const evergreen_cs_track* track = track_of(p);
    const char* fn = VALIDATE_HTILE;
    if (!track->htile_bo) {
        print_log("Warning %s %s:%d htile enabled without htile surface 0x%08x\n", fn, fn, 700, track->db_z_info);
        return -EINVAL;
    }
    // The block size depends on the pipe count; a count without one is refused before htile_bytes
    // uses it.
    if (!r600_extents::htile_block_of(track->npipes)) {
        print_log("Warning %s %s:%d invalid num pipes %d\n", fn, fn, 720, static_cast<int>(track->npipes));
        return -EINVAL;
    }
    // Every row the slice reaches, a partial last one included, on every
    // layer of the view: what the depth block writes.
    const uint64_t bytes = r600_extents::htile_bytes(
        (uint64_t(DEPTH_PITCH_TILE_MAX.get(track->db_depth_size)) + 1) * 8,
        uint64_t(DEPTH_SLICE_TILE_MAX.get(track->db_depth_slice)) + 1,
        uint64_t(VIEW_SLICE_MAX.get(track->db_depth_view)) + 1, track->npipes, HTILE_LINEAR.get(track->htile_surface));
    // The offset is in 256-byte units, so the start value of all ones lands near 1 TiB and does
    // not fit an ordinary buffer.
    const uint64_t size = add_sat(bytes, uint64_t(track->htile_offset) << 8);
    if (vazodu_bo_size(track->htile_bo) < size) {
        print_log("Warning %s %s:%d htile surface too small %llu for %llu\n", fn, fn, 730,
                  ull(vazodu_bo_size(track->htile_bo)), ull(size));
        return -EINVAL;
    }
    return 0;
}

// Run before a draw or dispatch. A dirty group is proved again, and the streamout, colour and
// depth flags are cleared only once their whole group has passed, so a failure leaves them set.
// Streamout and rings come first because they are needed even when no primitive reaches the colour
// and depth stages.
[[gnu::flatten]] int evergreen_cs_track_check(vazodu_cs_parser* p)
{
    evergreen_cs_track* track = track_of(p);
    // With streamout off the flag stays set, so buffers written now are still checked when a later
    // draw turns streamout on.
    if (track->streamout_dirty && track->vgt_strmout_config) {
        uint32_t buffers = 0;
        // Each enabled stream contributes its four-bit set of buffers. Config 0x5 enables streams
        // 0 and 2; with buffer config 0x0321 they name 0x1 and 0x3, so buffers 0 and 1 are checked
        // and stream 1's field is ignored.
        for (uint32_t i = 0; i < 4; ++i)
            if (track->vgt_strmout_config & (1u << i))
                buffers |= (track->vgt_strmout_buffer_config >> (4 * i)) & 0xF;
        for (uint32_t b = 0; b < 4; ++b) {
            if (!(buffers & (1u << b)))
                continue;
            const vazodu_bo* bo = track->vgt_strmout_bo[b];
            if (!bo) {
                print_log("Warning %s No buffer for streamout %d\n", TRACK_CHECK, static_cast<int>(b));
                return -EINVAL;
            }
            // The sum is compared with a size in bytes, so the record must hold both offset and
            // size in bytes, although the size register counts dwords.
            const uint64_t end = track->vgt_strmout_bo_offset[b] + track->vgt_strmout_size[b];
            if (end > vazodu_bo_size(bo)) {
                print_log("DRM Error streamout %d bo too small: 0x%llx, 0x%llx\n", static_cast<int>(b), ull(end),
                          ull(vazodu_bo_size(bo)));
                return -EINVAL;
            }
        }
        track->streamout_dirty = false;
    }
    // The export area is the last entry of SHADER_RINGS, so passing 8 instead of 9 is enough to
    // leave it out for families 50 and 51.
    if (track->rings.dirty) {
        const int r = r600_cs_validate_rings(&track->rings, p->family >= CHIP_CAYMAN ? CAYMAN_RING_COUNT : RING_COUNT,
                                            TRACK_CHECK);
        if (r)
            return r;
    }
    // No primitive reaches the colour or depth blocks. Their dirty flags are left alone, so the
    // next draw without the kill bit still proves them.
    if (track->sx_misc_kill_all_prims)
        return 0;
    if (track->cb_dirty) {
        for (uint32_t i = 0; i < CB_COUNT; ++i) {
            // Format 0 means the target is off. For targets 0 to 7 the mask must agree as well,
            // with four bits each: 0x00000F0F leaves only targets 0 and 2 enabled.
            if (!CB_FORMAT.get(track->cb_color_info[i]))
                continue;
            // Targets 8 to 11 have no field in the target mask: a format
            // alone enables them.
            if (i < CB_WITH_MASKS && !((track->cb_target_mask >> (4 * i)) & 0xF))
                continue;
            if (!track->cb_color_bo[i]) {
                print_log("Warning %s %s:%d mask 0x%08X | 0x%08X no cb for %d\n", TRACK_CHECK, TRACK_CHECK, 880,
                          track->cb_target_mask, track->cb_shader_mask, static_cast<int>(i));
                return -EINVAL;
            }
            const int r = validate_cb(p, i);
            if (r)
                return r;
        }
        track->cb_dirty = false;
    }
    if (track->db_dirty) {
        // Both the surface format and the enable bit are needed, so a stencil that is described
        // but not enabled needs no buffer.
        if (STENCIL_FORMAT.get(track->db_s_info) && DB_STENCIL_ENABLE.get(track->db_depth_control)) {
            const int r = validate_stencil(p);
            if (r)
                return r;
        }
        if (DB_FORMAT.get(track->db_z_info) && DB_Z_ENABLE.get(track->db_depth_control)) {
            const int r = validate_depth(p);
            if (r)
                return r;
        }
        track->db_dirty = false;
    }
    return 0;
}

// Proves a texture descriptor of eight words against its buffers: the top level in texture, then
// the smaller levels in mipmap. Its dimensions are handled less strictly than a target's, since
// heights and mip sizes are rounded up to the alignment, but the top level's pitch must already be
// aligned.
[[gnu::flatten]] int evergreen_cs_track_validate_texture(vazodu_cs_parser* p, const uint32_t* w,
                                                         const vazodu_bo* texture, const vazodu_bo* mipmap)
{
    const char* fn = VALIDATE_TEXTURE;
    const uint32_t dim = TEX_DIM.get(w[0]);
    const uint32_t width = TEX_WIDTH.get(w[0]) + 1;
    const uint32_t height = TEX_HEIGHT.get(w[1]) + 1;
    uint32_t depth = TEX_DEPTH.get(w[1]) + 1;
    const uint32_t pitch = (TEX_PITCH.get(w[0]) + 1) * 8;
    evergreen_surface surf{};
    surf.mode = TEX_ARRAY_MODE.get(w[1]);
    surf.format = TEX_FORMAT.get(w[7]);
    surf.tsplit = TEX_TILE_SPLIT.get(w[6]);
    surf.nbanks = TEX_NUM_BANKS.get(w[7]);
    surf.bankw = TEX_BANK_WIDTH.get(w[7]);
    surf.bankh = TEX_BANK_HEIGHT.get(w[7]);
    surf.mtilea = TEX_MACRO_ASPECT.get(w[7]);
    surf.nsamples = 1;
    uint32_t last_level = TEX_LAST_LEVEL.get(w[5]);
    const uint64_t layers = uint64_t(TEX_LAST_ARRAY.get(w[5])) + 1;
    if (!r600_fmt_is_valid_texture(surf.format, p->family)) {
        print_log("Warning %s %s:%d texture invalid format %d\n", fn, fn, 925, static_cast<int>(surf.format));
        return -EINVAL;
    }
    // The top level is measured by its pitch, which can exceed the width, and both dimensions are
    // turned into format blocks. The plain width is used only for the mip levels.
    surf.nbx = r600_fmt_get_nblocksx(surf.format, pitch);
    surf.nby = r600_fmt_get_nblocksy(surf.format, height);
    if (dim >= TEX_DIM_MSAA) {
        // For these dimensions the level field is the log2 of the samples: 2 means 4 samples.
        // Clearing last_level then keeps the mip loop from reading it as a chain.
        surf.nsamples = 1u << last_level;
        last_level = 0;
        depth = 1;
    } else if (dim != TEX_DIM_3D) {
        depth = 1;
    }
    int r = evergreen_surface_value_conv_check(p, &surf, "texture");
    if (r)
        return r;
    // Called only for halign, so its result is ignored: an unaligned height is expected to fail
    // here. A height of 100 with a macro tile 64 high becomes 128, and the second call computes
    // the layer size for that.
    evergreen_surface_check(p, &surf, nullptr);
    surf.nby = static_cast<uint32_t>(round_up(surf.nby, surf.halign));
    r = evergreen_surface_check(p, &surf, "texture");
    if (r) {
        print_log("Warning %s %s:%d texture invalid 0x%08x 0x%08x 0x%08x 0x%08x 0x%08x 0x%08x\n", fn, fn, 960, w[0],
                  w[1], w[4], w[5], w[6], w[7]);
        return r;
    }
    const uint64_t base = uint64_t(w[2]) << 8;
    const uint64_t mip_base = uint64_t(w[3]) << 8;
    if (!base_aligned(base, surf.base_align)) {
        print_log("Warning %s %s:%d texture bo base %llu not aligned with %llu\n", fn, fn, 967, ull(base),
                  ull(surf.base_align));
        return -EINVAL;
    }
    // Multisampled textures have no mip levels, so their second address is not held to the
    // alignment.
    if (surf.nsamples <= 1 && !base_aligned(mip_base, surf.base_align)) {
        print_log("Warning %s %s:%d mipmap bo base %llu not aligned with %llu\n", fn, fn, 972, ull(mip_base),
                  ull(surf.base_align));
        return -EINVAL;
    }
    // A 3D texture stores depth slices and the others array layers, so just one of the two counts
    // multiplies the layer size.
    const uint64_t count = dim == TEX_DIM_3D ? depth : layers;
    if (!layers_fit(base, count, surf.layer_size, texture)) {
        print_log("Warning %s %s:%d texture bo too small (layer size %llu, offset %llu, max layer %llu, depth %d, "
                  "bo size %llu) (%d %d)\n",
                  fn, fn, 980, ull(surf.layer_size), ull(base), ull(layers), static_cast<int>(depth),
                  ull(vazodu_bo_size(texture)), static_cast<int>(surf.nbx), static_cast<int>(surf.nby));
        return -EINVAL;
    }
    if (!mipmap || !last_level)
        return 0;
    // The levels lie one after another from the mip base; moffset is the end of the current level
    // and the start of the next.
    uint64_t moffset = mip_base;
    for (uint32_t level = 1; level <= last_level; ++level) {
        const uint32_t w_l = r600_mip_minify(width, level);
        const uint32_t h_l = r600_mip_minify(height, level);
        const uint32_t d_l = r600_mip_minify(depth, level);
        surf.nbx = r600_fmt_get_nblocksx(surf.format, w_l);
        surf.nby = r600_fmt_get_nblocksy(surf.format, h_l);
        // Once a level has switched to 1D this branch is skipped, so every smaller level stays 1D.
        if (surf.mode > ARRAY_1D_TILED_THIN1) {
            if (surf.mode != ARRAY_2D_TILED_THIN1) {
                print_log("Warning %s %s:%d invalid array mode %d\n", fn, fn, 1000, static_cast<int>(surf.mode));
                return -EINVAL;
            }
            // Levels smaller than a macro tile are stored 1D tiled.
            if (surf.nbx < surf.palign || surf.nby < surf.halign) {
                // With a macro tile of 128 x 64, a 256 x 256 texture keeps level 1 (128 x 128) in
                // 2D, and level 2 (64 x 64) is narrower than 128 and switches.
                surf.mode = ARRAY_1D_TILED_THIN1;
                // Refreshes palign and halign for the new mode before they are used for rounding;
                // the result is ignored because the level is not rounded yet.
                evergreen_surface_check(p, &surf, nullptr);
            }
        }
        surf.nbx = static_cast<uint32_t>(round_up(surf.nbx, surf.palign));
        surf.nby = static_cast<uint32_t>(round_up(surf.nby, surf.halign));
        // Run on the padded dimensions, so layer_size is what the level really occupies rather
        // than its visible size.
        r = evergreen_surface_check(p, &surf, "mipmap");
        if (r)
            return r;
        // The depth of a 3D texture shrinks with the level, while an array keeps its full layer
        // count at every level. The saturating sum makes an oversized chain fail the test below.
        moffset = add_sat(moffset, mul_sat(surf.layer_size, dim == TEX_DIM_3D ? d_l : layers));
        if (moffset > vazodu_bo_size(mipmap)) {
            print_log("Warning %s %s:%d mipmap [%d] bo too small (layer size %llu, offset %llu, coffset %llu, max "
                      "layer %llu, depth %d, bo size %llu) level0 (%d %d %d)\n",
                      fn, fn, 1020, static_cast<int>(level), ull(surf.layer_size), ull(mip_base), ull(moffset),
                      ull(layers), static_cast<int>(d_l), ull(vazodu_bo_size(mipmap)), static_cast<int>(width),
                      static_cast<int>(height), static_cast<int>(depth));
            print_log("Warning %s %s:%d problematic surf: (%d %d) (%d %d %d %d %d %d %d)\n", fn, fn, 1025,
                      static_cast<int>(surf.nbx), static_cast<int>(surf.nby), static_cast<int>(surf.mode),
                      static_cast<int>(surf.bpe), static_cast<int>(surf.nsamples), static_cast<int>(surf.bankw),
                      static_cast<int>(surf.bankh), static_cast<int>(surf.tsplit), static_cast<int>(surf.mtilea));
            return -EINVAL;
        }
    }
    return 0;
}
