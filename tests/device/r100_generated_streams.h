// Generated command streams for the pre-R600 checkers: valid streams of each
// group (draws over colour and depth buffers, textures of every shape,
// vertex arrays, index buffers, immediate vertices, the 2D engine's fills,
// copies and lines, the Z-pass registers), then each packet of them mutated: counts, register
// fields and values at their edges and wrapping 32 bits, registers outside
// the safe set, relocations moved, out of range or missing, and streams cut
// short. The same seed gives the same streams.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "asic/r100/cs_regs.h"
#include "device/cs.h"
#include "tests/asic/r100_stream.h"
#include "tests/device/checker_property.h"
#include "tests/device/property_seed.h"

namespace r100_gen {

using r100_stream::words;

// The buffers every stream names, as relocation entries.
enum : uint32_t { CB, ZB, VB, IDX, TEX, NUM_BOS };
// Colour holds two 64 x 64 targets of 4-byte pixels, depth one; the texture
// buffer holds a 128 x 128 texture of 4-byte texels exactly.
inline constexpr uint32_t BO_BYTES[NUM_BOS] = {32 << 10, 16 << 10, 4 << 10, 4 << 10, 64 << 10};

// The checker a stream is written for, by the register set it uses.
enum class group { r100, r200, r300, r500 };

using checker_property::stream;
// Every stream names the buffers in order as its relocation entries.
inline const std::vector<uint32_t> RELOCS = {CB, ZB, VB, IDX, TEX};

namespace detail {

using namespace r100cs;
using namespace r100_stream;

inline constexpr uint32_t TARGET_LINES = 64;

// ---- R100 / R200 ----

inline words r100_targets()
{
    return cat({regs(RB3D_CNTL.offset, {RB3D_CNTL_COLOR_FORMAT.make(6) | RB3D_CNTL_Z_ENABLE.mask()}),
                regs(RE_WIDTH_HEIGHT.offset, {RE_HEIGHT.make(TARGET_LINES)}), regs(RB3D_COLOROFFSET.offset, {0}),
                reloc(CB), regs(RB3D_COLORPITCH.offset, {64}), reloc(CB), regs(RB3D_ZSTENCILCNTL.offset, {2}),
                regs(RB3D_DEPTHOFFSET.offset, {0}), reloc(ZB), regs(RB3D_DEPTHPITCH.offset, {64}),
                regs(PP_CNTL.offset, {0})});
}
inline words r100_vertex_format(group g)
{
    return g == group::r100 ? regs(SE_VTX_FMT.offset, {0}) : regs(R200_SE_VTX_FMT_0.offset, {0, 0});
}
// Texture unit 0: enabled, filter word `filter`, format word `format`.
inline words r100_texture(group g, uint32_t filter, uint32_t format, uint32_t format_x = 0)
{
    if (g == group::r100)
        return cat({regs(PP_CNTL.offset, {1u << 4}), regs(PP_TXFILTER[0].offset, {filter}),
                    regs(PP_TXFORMAT[0].offset, {format}), regs(PP_TXOFFSET[0].offset, {0}), reloc(TEX)});
    const uint32_t unit0 = R200_PP_TXFILTER_0.offset;
    return cat({regs(PP_CNTL.offset, {1u << 4}), regs(unit0 + R200_TXFILTER, {filter, format, format_x}),
                regs(R200_PP_TXOFFSET_0.offset, {0}), reloc(TEX)});
}
inline uint32_t pot(uint32_t log2_w, uint32_t log2_h)
{
    return 6 | TXFORMAT_WIDTH_LOG2.make(log2_w) | TXFORMAT_HEIGHT_LOG2.make(log2_h);
}
// A cube of 32 x 32 faces of 4-byte texels, face 0 at 0 of the texture
// buffer and face f at 4 KiB times f.
inline words r100_cube(group g)
{
    constexpr uint32_t faces_32 = 0x55555555;
    if (g == group::r100)
        return cat({r100_texture(g, 0, pot(5, 5) | TXFORMAT_CUBIC_R100.mask()),
                    regs(PP_CUBIC_FACES[0].offset, {faces_32}),
                    regs(PP_CUBIC_OFFSET_T0, {4 << 10, 8 << 10, 12 << 10, 16 << 10, 20 << 10}), reloc(TEX), reloc(TEX),
                    reloc(TEX), reloc(TEX), reloc(TEX)});
    return cat({r100_texture(g, 0, pot(5, 5), R200_TXFORMAT_X_TYPE.make(1)),
                regs(R200_PP_TXFILTER_0.offset + R200_CUBIC_FACES, {faces_32}),
                regs(R200_PP_TXOFFSET_0.offset + 4, {4 << 10, 8 << 10, 12 << 10, 16 << 10, 20 << 10}), reloc(TEX),
                reloc(TEX), reloc(TEX), reloc(TEX), reloc(TEX)});
}

inline std::vector<stream> r100_valid(group g)
{
    const words targets = r100_targets();
    // 256 vertices of 4 dwords fill the vertex buffer.
    const words list = cat({r100_vertex_format(g), one_array(VB, 4), pkt3(PACKET3_3D_DRAW_VBUF_2, {vf(PRIM_WALK_LIST, 64)})});
    std::vector<stream> out = {
        {"list draw", cat({targets, list})},
        {"list draw over the whole vertex buffer",
         cat({targets, r100_vertex_format(g), one_array(VB, 4),
              pkt3(PACKET3_3D_DRAW_VBUF, {0, vf(PRIM_WALK_LIST, 256)})})},
        {"two arrays, second at an offset",
         cat({targets, pkt3(PACKET3_3D_LOAD_VBPNTR, {2, vbpntr_pair(2, 2), 0, 2048}), reloc(VB), reloc(VB),
              pkt3(PACKET3_3D_DRAW_VBUF_2, {vf(PRIM_WALK_LIST, 128)})})},
        {"immediate draw",
         cat({targets, r100_vertex_format(g),
              pkt3(PACKET3_3D_DRAW_IMMD, {0, vf(PRIM_WALK_RING, 3), 1, 2, 3, 4, 5, 6})})},
        {"render-indexed draw",
         cat({targets, pkt3(PACKET3_3D_RNDR_GEN_INDX_PRIM, {0, 255, 0, vf(PRIM_WALK_IND, 6), 0x00010000, 0x00030002,
                                                            0x00050004}),
              reloc(VB)})},
        {"2D texture filling its buffer", cat({targets, r100_texture(g, 0, pot(7, 7)), list})},
        {"mipmapped texture", cat({targets, r100_texture(g, TXFILTER_MIP_LEVELS.make(6), pot(6, 6)), list})},
        {"cube texture", cat({targets, r100_cube(g), list})},
        {"2D engine and Z-pass addresses",
         cat({targets, regs(SRC_PITCH_OFFSET.offset, {(16u << 22) | 0}), reloc(TEX),
              regs(DST_PITCH_OFFSET.offset, {(16u << 22) | 15}), reloc(CB), regs(RB3D_ZPASS_ADDR.offset, {0}),
              reloc(ZB), list})},
    };
    if (g == group::r200) {
        out.push_back({"indexed draw from an index buffer",
                       cat({targets, regs(R200_SE_VF_MAX_VTX_INDX.offset, {255}), pkt3(PACKET3_INDX_BUFFER, {INDX_BUFFER_TO_INDEX_PORT, 0, 1024}),
                            reloc(IDX), one_array(VB, 4), pkt3(PACKET3_3D_DRAW_INDX_2, {vf(PRIM_WALK_IND, 2048)})})});
        out.push_back({"3D texture",
                       cat({targets, r100_texture(g, 0, pot(5, 5), R200_TXFORMAT_X_TYPE.make(2) | 3), list})});
        // The packet's maximum index is the one its draw fetches by, not a
        // larger one the register held before.
        out.push_back({"render-indexed draw after a larger maximum index",
                       cat({targets, regs(R200_SE_VF_MAX_VTX_INDX.offset, {R300_INDEX_MASK}),
                            pkt3(PACKET3_3D_RNDR_GEN_INDX_PRIM, {0, 255, 0, vf(PRIM_WALK_IND, 6), 0x00010000,
                                                                 0x00030002, 0x00050004}),
                            reloc(VB)})});
    }
    return out;
}

// ---- what a write makes the chip do beyond the draw ----

// The registers of a group's Z-pass counter and address, its vertex format.
struct effect_regs {
    reg32 zpass_data, zpass_addr;
    words vertex_format;
};

// A draw of `n` vertices from one array of elements `stride` dwords apart,
// each fetched over `size` dwords.
inline words sized_list(const effect_regs& e, uint32_t stride, uint32_t size, uint32_t n, uint32_t offset = 0)
{
    return cat({e.vertex_format, one_array(VB, stride, offset, size), pkt3(PACKET3_3D_DRAW_VBUF_2, {vf(PRIM_WALK_LIST, n)})});
}

// The Z-pass count after a draw at the depth buffer's last dword, the index
// dwords sent to the vertex index port, vertex elements smaller and larger
// than their stride (the last ending at the buffer's end).
inline std::vector<stream> effect_valid(const words& targets, const effect_regs& e)
{
    return {
        {"Z-pass count at the depth buffer's last dword",
         cat({targets, regs(e.zpass_data.offset, {0}), sized_list(e, 4, 4, 64),
              regs(e.zpass_addr.offset, {BO_BYTES[ZB] - 4}), reloc(ZB)})},
        {"index dwords to the vertex index port",
         cat({pkt3(PACKET3_INDX_BUFFER, {INDX_BUFFER_TO_INDEX_PORT, 0, BO_BYTES[IDX] / 4}), reloc(IDX)})},
        {"vertex elements of 2 dwords 4 apart", cat({targets, sized_list(e, 4, 2, 256)})},
        {"vertex elements of 8 dwords 4 apart to the buffer's end", cat({targets, sized_list(e, 4, 8, 255)})},
    };
}

// Each of those past its buffer, or in a form no check bounds: refused.
inline std::vector<stream> effect_refused(const words& targets, const effect_regs& e)
{
    const auto zpass_at = [&](uint32_t offset) {
        return cat({targets, regs(e.zpass_addr.offset, {offset}), reloc(ZB)});
    };
    const auto indices = [](uint32_t dest, uint32_t dwords = 16) {
        return cat({pkt3(PACKET3_INDX_BUFFER, {dest, 0, dwords}), reloc(IDX)});
    };
    return {
        {"Z-pass count's dword past the depth buffer", zpass_at(BO_BYTES[ZB] - 3)},
        {"Z-pass address wrapping 32 bits", zpass_at(0xFFFFFFFC)},
        {"Z-pass address 16 MiB into a 16 KiB buffer", zpass_at(0x1000000)},
        {"index dwords a dword past their buffer", indices(INDX_BUFFER_TO_INDEX_PORT, BO_BYTES[IDX] / 4 + 1)},
        {"index dwords to the colour offset register",
         indices(INDX_BUFFER_ONE_REG.mask() | INDX_BUFFER_REG.make(RB3D_COLOROFFSET.offset >> 2))},
        {"index dwords to a run of registers", indices(INDX_BUFFER_REG.make(VAP_PORT_IDX0.offset >> 2))},
        {"index dwords with a skip", indices(INDX_BUFFER_TO_INDEX_PORT | INDX_BUFFER_OPTIONS.make(1))},
        {"a 127-dword element at the vertex buffer's last dword",
         cat({targets, sized_list(e, 1, 127, 1, BO_BYTES[VB] - 4)})},
        {"vertex elements of 8 dwords 4 apart, one past the buffer's end", cat({targets, sized_list(e, 4, 8, 256)})},
    };
}

inline effect_regs r100_effect_regs(group g)
{
    return {RB3D_ZPASS_DATA, RB3D_ZPASS_ADDR, r100_vertex_format(g)};
}

// ---- R300 to R520 ----

inline uint32_t scissor_bias(group g)
{
    return g == group::r300 ? R300_SCISSOR_BIAS : 0;
}
inline words r300_targets(group g, uint32_t multiwrites = 0)
{
    words out = cat({regs(R300_RB3D_CCTL.offset, {R300_CCTL_NUM_MULTIWRITES.make(multiwrites)}),
                     regs(R300_SC_SCISSOR1.offset, {R300_SCISSOR_Y.make(TARGET_LINES + scissor_bias(g) - 1)})});
    for (uint32_t i = 0; i <= multiwrites; ++i)
        out = cat({out, regs(R300_RB3D_COLOROFFSET[i].offset, {i * (16u << 10)}), reloc(CB),
                   regs(R300_RB3D_COLORPITCH[i].offset, {64 | R300_COLORPITCH_FORMAT.make(6)}), reloc(CB)});
    return cat({out, regs(R300_RB3D_COLOR_CHANNEL_MASK.offset, {0xF}), regs(R300_ZB_CNTL.offset, {R300_ZB_Z_ENABLE.mask()}),
                regs(R300_ZB_FORMAT.offset, {2}), regs(R300_ZB_DEPTHOFFSET.offset, {0}), reloc(ZB),
                regs(R300_ZB_DEPTHPITCH.offset, {64}), reloc(ZB), regs(R300_TX_ENABLE.offset, {0})});
}
inline words r300_list(uint32_t n = 64)
{
    return cat({regs(R300_VAP_VTX_SIZE.offset, {4}), one_array(VB, 4), pkt3(PACKET3_3D_DRAW_VBUF_2, {vf(PRIM_WALK_LIST, n)})});
}
// Unit 0 of w x h texels, `levels` mip levels, format code `format`,
// coordinate type `coord`, depth log2 `depth`.
inline words r300_texture(uint32_t w, uint32_t h, uint32_t format = 4, uint32_t levels = 0, uint32_t coord = 0,
                          uint32_t depth = 0, uint32_t offset = 0)
{
    return cat({regs(R300_TX_ENABLE.offset, {1}), regs(R300_TX_FILTER0, {0}),
                regs(R300_TX_FORMAT0, {R300_TX_SIZE_W.make(w - 1) | R300_TX_SIZE_H.make(h - 1) |
                                       R300_TX_LEVELS.make(levels) | R300_TX_DEPTH.make(depth)}),
                regs(R300_TX_FORMAT1, {R300_TX_FORMAT.make(format) | R300_TX_COORD_TYPE.make(coord)}),
                regs(R300_TX_FORMAT2, {w - 1}), regs(R300_TX_OFFSET, {offset}), reloc(TEX)});
}

inline effect_regs r300_effect_regs()
{
    return {R300_ZB_ZPASS_DATA, R300_ZB_ZPASS_ADDR, regs(R300_VAP_VTX_SIZE.offset, {4})};
}

inline std::vector<stream> r300_valid(group g)
{
    const words targets = r300_targets(g);
    const words list = r300_list();
    std::vector<stream> out = {
        {"list draw", cat({targets, list})},
        {"list draw over the whole vertex buffer", cat({targets, r300_list(256)})},
        {"two colour buffers filling theirs", cat({r300_targets(g, 1), list})},
        {"indexed draw from an index buffer",
         cat({targets, regs(R300_VAP_VF_MAX_VTX_INDX.offset, {255}), pkt3(PACKET3_INDX_BUFFER, {INDX_BUFFER_TO_INDEX_PORT, 0, 1024}),
              reloc(IDX), regs(R300_VAP_VTX_SIZE.offset, {4}), one_array(VB, 4),
              pkt3(PACKET3_3D_DRAW_INDX_2, {vf(PRIM_WALK_IND, 2048)})})},
        {"immediate draw",
         cat({targets, regs(R300_VAP_VTX_SIZE.offset, {2}),
              pkt3(PACKET3_3D_DRAW_IMMD_2, {vf(PRIM_WALK_RING, 3), 1, 2, 3, 4, 5, 6})})},
        {"2D texture filling its buffer", cat({targets, r300_texture(128, 128), list})},
        {"mipmapped texture", cat({targets, r300_texture(64, 64, 4, 6), list})},
        {"cube texture", cat({targets, r300_texture(32, 32, 4, 0, 2), list})},
        {"3D texture", cat({targets, r300_texture(32, 32, 4, 0, 1, 3), list})},
        {"compressed mipmapped texture at an offset", cat({targets, r300_texture(64, 64, 0x0F, 6, 0, 0, 4096), list})},
        {"AA resolve",
         cat({targets, regs(R300_RB3D_AARESOLVE_OFFSET.offset, {0}), reloc(TEX),
              regs(R300_RB3D_AARESOLVE_PITCH.offset, {64}), regs(R300_RB3D_AARESOLVE_CTL.offset, {1}), list})},
        {"2D engine and Z-pass addresses",
         cat({targets, regs(SRC_PITCH_OFFSET.offset, {(16u << 22) | 0}), reloc(TEX),
              regs(DST_PITCH_OFFSET.offset, {(16u << 22) | 15}), reloc(CB), regs(R300_ZB_ZPASS_ADDR.offset, {0}),
              reloc(ZB), list})},
    };
    if (g == group::r500)
        out.push_back({"alternate vertex count",
                       cat({targets, regs(R500_VAP_INDEX_OFFSET_ALT.offset, {256}), regs(R300_VAP_VTX_SIZE.offset, {4}),
                            one_array(VB, 4),
                            pkt3(PACKET3_3D_DRAW_VBUF_2, {vf(PRIM_WALK_LIST, 0) | VF_ALT_NUM_VERTICES.mask()})})});
    return out;
}

// ---- the 2D engine ----

// A rectangle operation of a valid stream, as the reference applies it: w x
// h pixels of `bytes` from (x, y) of buffer `dst` (rows of `dst_pitch`
// bytes) through `rop`, the brush `colour` and, for a ROP that reads it, the
// source from (sx, sy) of buffer `src`. The stream walks it in the
// directions `dp_cntl`; a surface may be macro-tiled (the stream keeps its
// own tiling bits), and the stream may write a colour compare control and
// leave the compare on in DP_GUI_MASTER_CNTL.
struct blit {
    const char* name;
    uint32_t rop;
    uint32_t bytes;
    uint32_t dst, dst_pitch, x, y;
    uint32_t src, src_pitch, sx, sy;
    uint32_t w, h;
    uint32_t colour;
    uint32_t dp_cntl = DST_X_LEFT_TO_RIGHT | DST_Y_TOP_TO_BOTTOM;
    bool dst_tiled = false, src_tiled = false;
    uint32_t clr_cmp_cntl = 0;
    bool compare_on = false;
};

// The flags chunk of a stream that keeps its own tiling bits.
inline const std::vector<uint32_t> KEEP_TILING = {VAZODU_CS_KEEP_TILING_FLAGS, VAZODU_CS_RING_GFX, 0};

inline std::vector<uint32_t> blit_flags(const blit& b)
{
    return b.dst_tiled || b.src_tiled ? KEEP_TILING : std::vector<uint32_t>{};
}

inline uint32_t blit_datatype(uint32_t bytes)
{
    return bytes == 1 ? GMC_DST_8BPP_CI8 : bytes == 2 ? GMC_DST_16BPP : GMC_DST_32BPP;
}

// The words of `b`: its pitch/offset registers, brush, directions, master
// control, then the start corners of its walk and its size.
inline words blit_words(const blit& b)
{
    const bool ltr = b.dp_cntl & DST_X_LEFT_TO_RIGHT, ttb = b.dp_cntl & DST_Y_TOP_TO_BOTTOM;
    const uint32_t dx = ltr ? 0 : b.w - 1, dy = ttb ? 0 : b.h - 1;
    const bool copy = rop3_reads_source(b.rop);
    words dst = pitch_offset(DST_PITCH_OFFSET.offset, b.dst, b.dst_pitch);
    words src = copy ? pitch_offset(SRC_PITCH_OFFSET.offset, b.src, b.src_pitch) : words{};
    if (b.dst_tiled)
        dst[1] |= PITCH_OFFSET_MACRO;
    if (b.src_tiled && copy)
        src[1] |= PITCH_OFFSET_MACRO;
    uint32_t control = gmc(b.rop, blit_datatype(b.bytes), GMC_DST_PITCH_OFFSET_CNTL | (copy ? GMC_SRC_PITCH_OFFSET_CNTL : 0));
    if (b.compare_on)
        control &= ~GMC_CLR_CMP_CNTL_DIS;
    return cat({dst, src, b.clr_cmp_cntl || b.compare_on ? regs(CLR_CMP_CNTL.offset, {b.clr_cmp_cntl}) : words{},
                regs(DP_BRUSH_FRGD_CLR.offset, {b.colour}), regs(DP_CNTL.offset, {b.dp_cntl}),
                regs(DP_GUI_MASTER_CNTL.offset, {control}), regs(SRC_Y_X.offset, {y_x(b.sx + dx, b.sy + dy)}),
                rect_at(b.x + dx, b.y + dy, b.w, b.h)});
}

// The colour buffer as 64 x 128 pixels of 4 bytes (256-byte rows), the
// texture buffer as 128 x 128 (512-byte rows); macro-tiled, the same bytes
// in tiles of 256 bytes by 8 rows.
inline std::vector<blit> valid_blits()
{
    constexpr uint32_t RTL_BTT = 0, BTT = DST_X_LEFT_TO_RIGHT, LTR_TTB = DST_X_LEFT_TO_RIGHT | DST_Y_TOP_TO_BOTTOM;
    blit tiled_fill{"2D fill of a macro-tiled surface, 16-bit pixels", ROP_PATCOPY, 2, CB, 512, 5, 3, 0, 0, 0, 0,
                    200, 50, 0x1234ABCD};
    tiled_fill.dst_tiled = true;
    blit tiled_dst{"2D copy into a macro-tiled surface", ROP_SRCCOPY, 4, CB, 256, 0, 0, TEX, 512, 10, 3, 64, 125, 0};
    tiled_dst.dst_tiled = true;
    blit tiled_src{"2D copy from a macro-tiled surface XOR its destination", ROP_SRCINVERT, 4, TEX, 512, 0, 0, CB, 256,
                   0, 0, 64, 128, 0};
    tiled_src.src_tiled = true;
    blit tiled_both{"2D copy within a macro-tiled buffer, right to left", ROP_SRCCOPY, 4, CB, 256, 1, 0, CB, 256, 0, 0,
                    63, 128, 0, RTL_BTT};
    tiled_both.dst_tiled = tiled_both.src_tiled = true;
    blit compare_off{"2D fill, a colour compare the control turns off", ROP_PATCOPY, 4, CB, 256, 0, 0, 0, 0, 0, 0, 8,
                     8, 0x77665544, LTR_TTB};
    compare_off.clr_cmp_cntl = 0x01000004;
    blit compare_default{"2D fill, colour compare on at its default", ROP_PATINVERT, 4, CB, 256, 2, 2, 0, 0, 0, 0, 8,
                         8, 0x0F0F0F0F, LTR_TTB};
    compare_default.compare_on = true;
    return {
        tiled_fill,
        tiled_dst,
        tiled_src,
        tiled_both,
        compare_off,
        compare_default,
        {"2D fill to column 16383, 8-bit pixels", ROP_PATCOPY, 1, CB, 256, 16380, 0, 0, 0, 0, 0, 4, 1, 0xC3C3C3C3},
        {"2D fill of the whole colour buffer", ROP_PATCOPY, 4, CB, 256, 0, 0, 0, 0, 0, 0, 64, 128, 0x11223344},
        {"2D fill of 16-bit pixels, right to left and bottom to top", ROP_PATCOPY, 2, CB, 256, 3, 5, 0, 0, 0, 0, 100,
         90, 0xABCD1234, RTL_BTT},
        {"2D fill XOR its destination, 8-bit pixels", ROP_PATINVERT, 1, CB, 256, 7, 1, 0, 0, 0, 0, 249, 127, 0x5A5A5AC3},
        {"2D copy from the texture buffer", ROP_SRCCOPY, 4, CB, 256, 0, 0, TEX, 512, 64, 0, 64, 128, 0},
        {"2D copy within one buffer, bottom to top", ROP_SRCCOPY, 4, CB, 256, 0, 1, CB, 256, 0, 0, 64, 127, 0, BTT},
        {"2D copy within one buffer, right to left", ROP_SRCCOPY, 2, CB, 256, 2, 0, CB, 256, 0, 0, 126, 128, 0,
         RTL_BTT},
        {"2D copy XOR its destination, 16-bit pixels", ROP_SRCINVERT, 2, TEX, 512, 10, 100, CB, 256, 1, 2, 50, 28, 0},
    };
}

inline std::vector<stream> blit_valid()
{
    std::vector<stream> out;
    for (const blit& b : valid_blits())
        out.push_back({b.name, blit_words(b), {}, blit_flags(b)});
    out.push_back({"2D line corner to corner",
                   cat({pitch_offset(DST_PITCH_OFFSET.offset, CB, 256), regs(DP_BRUSH_FRGD_CLR.offset, {0x01020304}),
                        regs(DP_GUI_MASTER_CNTL.offset, {gmc(ROP_PATCOPY)}),
                        regs(DST_LINE_START.offset, {y_x(63, 0), y_x(0, 127)})})});
    return out;
}

// 2D operations each past its buffers, or on a surface the stream did not
// name, or of a form the checker cannot prove: every one refused.
inline std::vector<stream> blit_refused()
{
    const std::vector<blit> valid = valid_blits();
    const auto named = [&valid](const char* name) {
        return *std::find_if(valid.begin(), valid.end(), [name](const blit& b) { return std::string(b.name) == name; });
    };
    const blit fill = named("2D fill of the whole colour buffer");
    const blit copy = named("2D copy from the texture buffer");
    const auto refused = [](const char* name, blit b, auto change) {
        change(b);
        return stream{name, blit_words(b), {}, blit_flags(b)};
    };
    const auto with = [](blit b, auto change) {
        change(b);
        return blit_words(b);
    };
    const words fill_words = blit_words(fill);
    // The first packet of a blit's words is its destination's pitch/offset
    // and relocation (four words), the source's follow for a copy.
    const words no_dst(fill_words.begin() + 4, fill_words.end());
    words default_dst = fill_words;
    words default_src = blit_words(copy);
    for (words* w : {&default_dst, &default_src})
        for (size_t i = 0; i + 1 < w->size(); ++i)
            if ((*w)[i] == r100::packet0(DP_GUI_MASTER_CNTL))
                (*w)[i + 1] &= w == &default_dst ? ~GMC_DST_PITCH_OFFSET_CNTL : ~GMC_SRC_PITCH_OFFSET_CNTL;
    const words fill_start(fill_words.begin(), fill_words.end() - 3);   // all but the operation
    std::vector<stream> out = {
        refused("2D fill of a macro-tiled surface, its tile row past the buffer", fill,
                [](blit& b) { b.dst_tiled = true, b.dst_pitch = 768, b.y = 40, b.w = b.h = 1; }),
        refused("2D fill past a macro-tiled pitch", fill, [](blit& b) { b.dst_tiled = true, b.x = 1, b.h = 1; }),
        refused("2D fill of a macro-tiled pitch of no whole tiles", fill,
                [](blit& b) { b.dst_tiled = true, b.dst_pitch = 320, b.w = b.h = 1; }),
        refused("2D copy from a macro-tiled source past its pitch", copy,
                [](blit& b) { b.src_tiled = true, b.sx = 65, b.h = 1; }),
        refused("2D fill with a colour compare", fill, [](blit& b) { b.clr_cmp_cntl = 0x01000004, b.compare_on = true; }),
        {"2D fill at a DST_Y_X with bits outside its fields",
         cat({fill_start, regs(DST_Y_X.offset, {0xC000C000, COORD_HI.make(1) | COORD_LO.make(1)})}), {}, {}},
        {"2D fill of a DST_HEIGHT_WIDTH with bits outside its fields",
         cat({fill_start, regs(DST_Y_X.offset, {0, 0xC001C001})}), {}, {}},
    };
    const std::vector<stream> linear = {
        {"2D fill a row past", with(fill, [](blit& b) { b.h += 1; })},
        {"2D fill a pixel past", with(fill, [](blit& b) { b.x = 1; })},
        {"2D fill of 1 MiB", with(fill, [](blit& b) { b.dst_pitch = 1024, b.w = 256, b.h = 1024; })},
        {"2D fill with a pitch wider than its buffer", with(fill, [](blit& b) { b.dst_pitch = 16320, b.w = 1, b.h = 4; })},
        {"2D fill bottom to top below 0",
         cat({fill_words, regs(DP_CNTL.offset, {DST_X_LEFT_TO_RIGHT}), rect_at(0, 126, 64, 128)})},
        {"2D fill right to left below 0",
         cat({fill_words, regs(DP_CNTL.offset, {DST_Y_TOP_TO_BOTTOM}), rect_at(62, 0, 64, 128)})},
        {"2D copy reading past its source", with(copy, [](blit& b) { b.sx = 65; })},
        {"2D copy reading rows past its source", with(copy, [](blit& b) { b.sy = 1; })},
        {"2D fill on the default surface", default_dst},
        {"2D copy from the default surface", default_src},
        {"2D fill without its pitch/offset", no_dst},
        {"2D fill with its pitch/offset not relocated",
         cat({regs(DST_PITCH_OFFSET.offset, {PITCH_OFFSET_PITCH.make(4)}), no_dst})},
        {"2D line a pixel past",
         cat({pitch_offset(DST_PITCH_OFFSET.offset, CB, 256), regs(DP_GUI_MASTER_CNTL.offset, {gmc(ROP_PATCOPY)}),
              regs(DST_LINE_START.offset, {y_x(0, 127), y_x(64, 127)})})},
    };
    out.insert(out.end(), linear.begin(), linear.end());
    return out;
}

// ---- mutations ----

struct packet_span {
    uint32_t at;      // header index
    uint32_t words;   // header included
    bool reloc;       // a relocation NOP
};

inline std::vector<packet_span> packets_of(const words& ib)
{
    std::vector<packet_span> out;
    for (uint32_t at = 0; at < ib.size();) {
        const uint32_t h = ib[at];
        const uint32_t type = PACKET_TYPE.get(h);
        uint32_t n = type == PACKET_TYPE2 ? 1 : PACKET_COUNT.get(h) + 2;
        const bool reloc = type == PACKET_TYPE3 && PACKET3_OPCODE.get(h) == PACKET3_NOP && n == 2;
        n = std::min<uint32_t>(n, static_cast<uint32_t>(ib.size()) - at);   // one that runs past the end
        out.push_back({at, n, reloc && n == 2});
        at += n;
    }
    return out;
}

// The xorshift generator: the same numbers on every library.
struct rng {
    uint64_t s;
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 16);
    }
    uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

// A value at one of the edges of the word `w`: zero, all ones, the sign
// bits, one past or short of it, a run of bits set or cleared (a field at
// its largest or smallest), a value that wraps 32 bits when a size is added.
inline uint32_t edge_value(rng& r, uint32_t w, const char** what)
{
    const uint32_t lo = r.below(32);
    const uint32_t len = 1 + r.below(12);
    const uint32_t run = (len >= 32 ? ~0u : ((1u << len) - 1)) << lo;
    switch (r.below(12)) {
    case 0: *what = "zero"; return 0;
    case 1: *what = "all ones"; return ~0u;
    case 2: *what = "sign bit"; return 0x80000000;
    case 3: *what = "largest positive"; return 0x7FFFFFFF;
    case 4: *what = "one more"; return w + 1;
    case 5: *what = "one less"; return w - 1;
    case 6: *what = "a bit run set"; return w | run;
    case 7: *what = "a bit run cleared"; return w & ~run;
    case 8: *what = "one bit flipped"; return w ^ (1u << lo);
    case 9: *what = "negated"; return 0u - w;
    case 10: *what = "wrapping 32 bits"; return w - (4096u << r.below(6));
    default: *what = "doubled"; return w << 1;
    }
}

// A register write that names a register the checker must refuse or
// check: one past the group's bitmap, a 2D or CP register, a random one.
inline uint32_t unsafe_register(rng& r)
{
    constexpr uint32_t picks[] = {0x0000, 0x0040, 0x0700, 0x0720, 0x0728, 0x1400, 0x1704, 0x3200, 0x4F7C, 0x6D7C,
                                  0x7FFC};
    return r.below(2) ? picks[r.below(sizeof picks / sizeof picks[0])] : (r.next() & 0x7FFC);
}

// Packet `k` of `ib` (laid out as `pkts`) mutated in place; what was done.
inline std::string mutate_packet(rng& r, words& ib, const std::vector<packet_span>& pkts, uint32_t k)
{
    const packet_span s = pkts[k];
    const uint32_t h = ib[s.at];
    const uint32_t type = PACKET_TYPE.get(h);
    const auto word_edge = [&](uint32_t at) {
        const uint32_t i = at + 1 + r.below(s.words - 1);
        const char* edge = "";
        ib[i] = edge_value(r, ib[i], &edge);
        return std::string("word ") + std::to_string(i - at) + " " + edge;
    };
    if (s.reloc) {
        constexpr uint32_t dw = VAZODU_CS_RELOC_DW;
        switch (r.below(6)) {
        case 0:
        case 1: {
            const uint32_t to = r.below(NUM_BOS);
            ib[s.at + 1] = to * dw;
            return "relocation moved to buffer " + std::to_string(to);
        }
        case 2:
            ib[s.at + 1] = NUM_BOS * dw;
            return "relocation one past the list";
        case 3:
            ib[s.at + 1] = 0xFFFFFFFF - r.below(8);
            return "relocation index wrapping";
        case 4:
            ib.erase(ib.begin() + s.at, ib.begin() + s.at + 2);
            return "relocation missing";
        default:
            ib[s.at] = r100::packet3(PACKET3_NOP, 2 + r.below(3));
            return "relocation NOP of another length";
        }
    }
    if ((type != PACKET_TYPE0 && type != PACKET_TYPE3) || s.words < 2) {
        ib[s.at] = r.next();
        return "header replaced";
    }
    const uint32_t count = PACKET_COUNT.get(h);
    switch (r.below(12)) {
    case 0:
        ib[s.at] = PACKET_COUNT.set(h, count + 1);
        return "count one more";
    case 1:
        ib[s.at] = PACKET_COUNT.set(h, count ? count - 1 : PACKET_COUNT.mask() >> 16);
        return count ? "count one less" : "count at its largest";
    case 2:
        ib[s.at] = PACKET_COUNT.set(h, count + 1 + r.below(0x3FFF - count));
        return "count past the stream";
    case 3:
        if (type == PACKET_TYPE0) {
            ib[s.at] = PACKET0_REG.set(h, unsafe_register(r) >> 2);
            return "register outside the safe set";
        }
        ib[s.at] = PACKET3_OPCODE.set(h, r.below(256));
        return "another opcode";
    case 4:
        if (type == PACKET_TYPE0) {
            ib[s.at] = h ^ PACKET0_ONE_REG_WR.mask();
            return "one-register flag flipped";
        }
        ib.resize(s.at + 1 + r.below(s.words - 1));
        return "stream cut inside the packet";
    case 5:
        ib.resize(s.at + 1 + r.below(s.words - 1));
        return "stream cut inside the packet";
    case 6:
        ib.erase(ib.begin() + s.at, ib.begin() + s.at + s.words);
        return "packet dropped";
    case 7: {
        // Given again with another value: the later one must be what counts.
        words copy(ib.begin() + s.at, ib.begin() + s.at + s.words);
        const uint32_t after = s.at + s.words + (k + 1 < pkts.size() && pkts[k + 1].reloc ? 2 : 0);
        ib.insert(ib.begin() + after, copy.begin(), copy.end());
        return "packet repeated, then its " + word_edge(after);
    }
    default:
        return word_edge(s.at);
    }
}

// One or two mutations of `base`: the stream and what was done.
inline stream mutate(rng& r, const stream& base)
{
    words ib = base.ib;
    std::string what;
    const uint32_t n = r.below(4) == 0 ? 2 : 1;
    for (uint32_t m = 0; m < n; ++m) {
        const std::vector<packet_span> pkts = packets_of(ib);
        if (pkts.empty())
            break;
        const uint32_t k = r.below(static_cast<uint32_t>(pkts.size()));
        const uint32_t at = pkts[k].at;
        what += (m ? "; packet " : "packet ") + std::to_string(k) + " (at " + std::to_string(at) +
                "): " + mutate_packet(r, ib, pkts, k);
    }
    return {base.name + ", " + what, std::move(ib), RELOCS, base.flags, false};
}

}  // namespace detail

using detail::blit;
using detail::blit_flags;
using detail::blit_words;
using detail::valid_blits;

inline bool r100_checker(group g)
{
    return g == group::r100 || g == group::r200;
}

// The streams of a group whose writes make the chip write, fetch or resolve
// beyond the draw's targets: inside their buffers (`valid`), or each past
// them or in a form no check bounds.
inline std::vector<stream> effect_streams(group g, bool valid)
{
    using namespace detail;
    const words targets = r100_checker(g) ? r100_targets() : r300_targets(g);
    const effect_regs e = r100_checker(g) ? r100_effect_regs(g) : r300_effect_regs();
    std::vector<stream> out = valid ? effect_valid(targets, e) : effect_refused(targets, e);
    if (!valid && r100_checker(g)) {
        out.push_back({"depth x/y offset",
                       regs(RB3D_CNTL.offset, {RB3D_CNTL_COLOR_FORMAT.make(6) | RB3D_CNTL_DEPTHXY_OFFSET.mask()})});
    } else if (!valid) {
        // The resolve of 64 lines of 64 4-byte pixels into the 4 KiB vertex
        // buffer.
        out.push_back({"AA resolve past its buffer",
                       cat({targets, regs(R300_RB3D_AARESOLVE_OFFSET.offset, {0}), reloc(VB),
                            regs(R300_RB3D_AARESOLVE_PITCH.offset, {64}), regs(R300_RB3D_AARESOLVE_CTL.offset, {1}),
                            r300_list()})});
    }
    for (stream& s : out)
        s.relocs = RELOCS;
    return out;
}

// The valid streams of a group: each is accepted and runs inside its buffers.
inline std::vector<stream> valid_streams(group g)
{
    std::vector<stream> out = r100_checker(g) ? detail::r100_valid(g) : detail::r300_valid(g);
    for (stream& s : effect_streams(g, true))
        out.push_back(std::move(s));
    for (stream& s : detail::blit_valid())
        out.push_back(std::move(s));
    for (stream& s : out) {
        s.relocs = RELOCS;
        s.valid = true;
    }
    return out;
}

// 2D operations past their buffers or on surfaces their stream did not
// name: each must be refused.
inline std::vector<stream> refused_blits()
{
    std::vector<stream> out = detail::blit_refused();
    for (stream& s : out)
        s.relocs = RELOCS;
    return out;
}

// The valid streams, then `mutated` streams drawn from `seed` (moved by
// VELMOR_PROPERTY_SEED when it is set: property_seed.h): each a valid
// stream with one packet mutated (a quarter with two), the valid streams
// taken in turn.
inline std::vector<stream> generated_streams(group g, uint64_t seed, uint32_t mutated)
{
    std::vector<stream> out = valid_streams(g);
    const size_t valid = out.size();
    detail::rng r{property_seed(seed) * 0x9E3779B97F4A7C15ull + 1};
    for (uint32_t n = 0; n < mutated; ++n)
        out.push_back(detail::mutate(r, out[n % valid]));
    return out;
}

}  // namespace r100_gen
