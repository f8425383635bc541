// The pre-R600 command-stream checkers: the R100/R200 checker
// (r100_cs_parse, families 0 to 8) and the R300-to-R520 checker
// (r300_cs_parse, families 9 to 26). Both walk a user's graphics IB once,
// relocate every buffer address it names, refuse registers and packets that
// could reach memory outside those buffers, and at each draw prove from the
// tracked state that the colour, depth, vertex and texture buffers hold what
// the draw touches.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "asic/r100/cs_regs.h"
#include "asic/r100/r100.h"
#include "device/cs.h"

struct vazodu_bo;
struct vazodu_device;
struct vazodu_fence;
struct reservation_object;

struct r100_cs_cube_face {
    vazodu_bo* robj;
    uint32_t offset;
    uint32_t width;
    uint32_t height;
};

// Texture registers per unit whose last value the track keeps (cs_draw.h).
inline constexpr uint32_t R100_CS_TEX_KEPT = 3;

struct r100_cs_texture {
    vazodu_bo* robj;
    uint32_t offset;           // of level 0 in the buffer
    uint32_t pitch;
    uint32_t width;
    uint32_t height;
    uint32_t pot_width;        // the format word's size, for textures without pitch (up to family 8)
    uint32_t pot_height;
    uint32_t num_levels;
    uint32_t cpp;
    uint32_t tex_coord_type;   // 0 2D, 1 3D, 2 cube
    uint32_t txdepth;          // log2
    uint32_t width_11;
    uint32_t height_11;
    bool use_pitch;
    bool lookup_disable;
    bool roundup_w;
    bool roundup_h;
    uint32_t compress_format;  // 0 none, 1 8-byte blocks, 2 16-byte blocks
    // The last value of each of the unit's texture registers that keep one
    // (valid where the track's `tex_kept` says so; see cs_draw.h).
    uint32_t kept[R100_CS_TEX_KEPT];
};

struct r100_cs_surface {
    vazodu_bo* robj;
    uint32_t pitch;
    uint32_t cpp;
    uint32_t offset;
};

struct r100_cs_array {
    vazodu_bo* robj;
    uint32_t offset;           // of element 0 in the buffer
    uint8_t stride;            // dwords between elements (7 bits)
    uint8_t size;              // dwords the engine fetches of each element (7 bits)
};

inline constexpr uint32_t R100_CS_MAX_ARRAYS = 16;
inline constexpr uint32_t R100_CS_MAX_CB = 4;
inline constexpr uint32_t R100_CS_MAX_TEXTURES = 16;
// Units whose cube faces have buffers of their own (families 0 to 8).
inline constexpr uint32_t R100_CS_CUBE_UNITS = 6;

// A 2D pitch/offset register as this IB wrote it: the buffer it was
// relocated to (null until the IB writes it), the offset into that buffer,
// and the word as relocated (its pitch and tiling bits are what the engine
// takes).
struct r100_cs_2d_surface {
    vazodu_bo* robj;
    uint32_t offset;
    uint32_t word;
};

// The 2D engine's state an operation reads, as this IB leaves it; the
// values at IB start are those the ring writes ahead of every IB
// (asic/r100/ib_start.h).
struct r100_cs_2d {
    r100_cs_2d_surface src;
    r100_cs_2d_surface dst;
    uint32_t gmc;
    uint32_t dst_y_x;
    uint32_t src_y_x;
    uint32_t line_start;
    uint32_t clr_cmp_cntl;
    uint8_t dp_cntl;       // the direction bits
    bool line_start_set;   // the ring does not write it: unknown until the IB does
};

// What one IB has set up so far; lives for one checker call.
struct r100_cs_track {
    uint32_t num_cb;
    uint32_t num_texture;
    uint32_t maxy;
    uint32_t vtx_size;
    uint32_t vap_vf_cntl;
    uint32_t vap_alt_nverts;
    uint32_t immd_dwords;
    uint32_t num_arrays;
    uint32_t max_indx;
    uint32_t color_channel_mask;
    uint32_t tex_enabled;      // bit u: texture unit u samples at draws
    uint16_t tex_kept[R100_CS_TEX_KEPT];     // bit u of slot s: textures[u].kept[s] holds the register's value
    // Elements every one of the first num_arrays arrays was proven to hold
    // since arrays_dirty was last cleared: a draw reading no more is proven.
    uint64_t arrays_proven;
    r100_cs_array arrays[R100_CS_MAX_ARRAYS];
    r100_cs_surface cb[R100_CS_MAX_CB];
    r100_cs_surface zb;
    r100_cs_surface aa;
    r100_cs_texture textures[R100_CS_MAX_TEXTURES];
    r100_cs_cube_face cube[R100_CS_CUBE_UNITS][5];   // faces 1 to 5 of the units
    bool z_enabled;
    bool separate_cube;
    bool zb_cb_clear;
    bool blend_read_enable;
    bool cb_dirty;
    bool zb_dirty;
    bool tex_dirty;
    bool aa_dirty;
    bool aa_resolve;
    bool arrays_dirty;         // an array or num_arrays changed since the last proof
    r100_cs_2d blit;
};
// Lives on the stack of the checker's call: bounded for the real host's
// small kernel stack (a sim at 64 bits runs on a large one).
static_assert(!layout32 || sizeof(r100_cs_track) <= 2048);

// A per-register check of a type-0 packet: (parser, packet, IB index of the
// value, register) -> 0 or a negative error.
using r100_packet0_check_t = int (*)(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg);

void r100_cs_track_clear(vazodu_device* rdev, r100_cs_track* track);
int r100_cs_track_check(vazodu_device* rdev, r100_cs_track* track);
int r100_cs_parse_packet0(vazodu_cs_parser* p, vazodu_cs_packet* pkt, const uint32_t* auth, uint32_t n,
                          r100_packet0_check_t check);
int r100_reloc_pitch_offset(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg);

// The 2D engine's registers a checker tracks: the state an operation reads,
// the coordinate words it holds to their fields, and the writes that start
// an operation.
enum class r100_cs_2d_reg : uint32_t {
    gmc,
    dp_cntl,
    directions,       // DP_CNTL_XDIR_YDIR_YMAJOR
    dst_y_x,
    src_y_x,
    line_start,
    clr_cmp_cntl,
    brush_y_x,
    default_sc_bottom_right,
    sc_top_left,
    sc_bottom_right,
    src_sc_bottom_right,
    height_width,     // starts a rectangle
    width_height,     // starts a rectangle
    line_end,         // starts a line
};
struct r100_cs_2d_register {
    uint32_t offset;
    r100_cs_2d_reg which;
    const char* name;
};
inline constexpr r100_cs_2d_register R100_CS_2D_REGISTERS[] = {
    {r100cs::DP_GUI_MASTER_CNTL.offset, r100_cs_2d_reg::gmc, "DP_GUI_MASTER_CNTL"},
    {r100cs::DP_CNTL.offset, r100_cs_2d_reg::dp_cntl, "DP_CNTL"},
    {r100cs::DP_CNTL_XDIR_YDIR_YMAJOR.offset, r100_cs_2d_reg::directions, "DP_CNTL_XDIR_YDIR_YMAJOR"},
    {r100cs::DST_Y_X.offset, r100_cs_2d_reg::dst_y_x, "DST_Y_X"},
    {r100cs::SRC_Y_X.offset, r100_cs_2d_reg::src_y_x, "SRC_Y_X"},
    {r100cs::DST_LINE_START.offset, r100_cs_2d_reg::line_start, "DST_LINE_START"},
    {r100cs::CLR_CMP_CNTL.offset, r100_cs_2d_reg::clr_cmp_cntl, "CLR_CMP_CNTL"},
    {r100cs::BRUSH_Y_X.offset, r100_cs_2d_reg::brush_y_x, "BRUSH_Y_X"},
    {r100cs::DEFAULT_SC_BOTTOM_RIGHT.offset, r100_cs_2d_reg::default_sc_bottom_right, "DEFAULT_SC_BOTTOM_RIGHT"},
    {r100cs::SC_TOP_LEFT.offset, r100_cs_2d_reg::sc_top_left, "SC_TOP_LEFT"},
    {r100cs::SC_BOTTOM_RIGHT.offset, r100_cs_2d_reg::sc_bottom_right, "SC_BOTTOM_RIGHT"},
    {r100cs::SRC_SC_BOTTOM_RIGHT.offset, r100_cs_2d_reg::src_sc_bottom_right, "SRC_SC_BOTTOM_RIGHT"},
    {r100cs::DST_HEIGHT_WIDTH.offset, r100_cs_2d_reg::height_width, "DST_HEIGHT_WIDTH"},
    {r100cs::DST_WIDTH_HEIGHT.offset, r100_cs_2d_reg::width_height, "DST_WIDTH_HEIGHT"},
    {r100cs::DST_LINE_END.offset, r100_cs_2d_reg::line_end, "DST_LINE_END"},
};
// The write of `v` to the 2D register `which`: state is recorded, an
// operation it starts is checked against the buffers it reaches (0, or
// -EINVAL with the reason printed).
int r100_cs_2d_write(r100_cs_track* track, r100_cs_2d_reg which, uint32_t v);
// The 2D state at IB start.
void r100_cs_2d_clear(r100_cs_2d* blit);
int r100_packet3_load_vbpntr(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx);
int r100_cs_track_check_pkt3_indx_buffer(vazodu_cs_parser* p, vazodu_cs_packet* pkt, vazodu_bo* robj,
                                         uint32_t offset);
inline uint32_t r100_get_vtx_size(uint32_t vtx_fmt)
{
    return r100cs::vtx_fmt_dwords(vtx_fmt);
}
// The kind table the checker of `family` consults for registers whose safe
// bit is set: entry r >> 2 names the register's check (its low byte 0 for a
// register refused as forbidden).
std::span<const uint16_t> r100_cs_kinds(uint32_t family);
int r100_packet0_check(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg);
int r200_packet0_check(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg);
int r300_packet0_check(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg);

// The safe-register bitmaps beside those asic/r100/r100.h declares: register
// r is bit (r >> 2) & 31 of word r >> 7; a clear bit lets a write through
// unchecked.
inline constexpr uint32_t RV515_REG_SAFE_BM_WORDS = 219;
extern const std::array<uint32_t, R100_REG_SAFE_BM_WORDS> r200_reg_safe_bm;
extern const std::array<uint32_t, R300_REG_SAFE_BM_WORDS> r420_reg_safe_bm;
extern const std::array<uint32_t, RV515_REG_SAFE_BM_WORDS> rv515_reg_safe_bm;
// Families 18 to 20: the R420 ranges over the RV515 extent.
extern const std::array<uint32_t, RV515_REG_SAFE_BM_WORDS> rs600_reg_safe_bm;
