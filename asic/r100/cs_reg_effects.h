// Every register a user IB may write on families 0 to 26, one table per
// checker group, with what the write does: a value the chip keeps, a wait,
// or what it makes the chip read, write or start. The GPU model consults the
// tables (a write whose effect it does not run is a `model:` line), and a
// test holds them against the safe-register bitmaps and the checkers' kind
// tables: every register a stream may write has an entry, and every entry
// with a memory effect is bounded by the checker and run by the model.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "asic/r100/cs_regs.h"

namespace r100cs {

enum class reg_effect : uint8_t {
    value,    // state the chip keeps; what it changes is reached through the memory effects below
    waits,    // the CP holds until a condition (the model's engines are idle at every packet)
    reads,    // makes the chip read memory
    writes,   // makes the chip write memory (and read what it blends or tests)
    starts,   // starts an operation on memory
};

constexpr bool reaches_memory(reg_effect e)
{
    return e == reg_effect::reads || e == reg_effect::writes || e == reg_effect::starts;
}

struct reg_effect_entry {
    uint32_t first, last;   // register offsets, inclusive
    reg_effect effect;
    bool run;               // the model runs it; false: a `model:` line on each write
    const char* what;       // the effect, as the model runs it
};

namespace effects_detail {

using E = reg_effect;

template <size_t... N>
constexpr auto join(const reg_effect_entry (&... parts)[N])
{
    std::array<reg_effect_entry, (N + ...)> out{};
    size_t at = 0;
    ((std::copy(parts, parts + N, out.begin() + at), at += N), ...);
    return out;
}

constexpr reg_effect_entry one(reg32 r, E e, const char* what, bool run = true)
{
    return {r.offset, r.offset, e, run, what};
}

// ---- the 2D engine (every group) ----
// The entries say what the model's 2D engine does.
inline constexpr reg_effect_entry TWO_D[] = {
    one(SRC_PITCH_OFFSET, E::reads, "2D source surface (relocated): copies read it, macro-tiled by the scan-out layout"),
    one(DST_PITCH_OFFSET, E::writes, "2D destination surface (relocated): every operation writes it, macro-tiled "
                                     "by the scan-out layout"),
    one(SRC_Y_X, E::value, "2D source corner of the next copy (the 14-bit fields)"),
    one(DST_Y_X, E::value, "2D destination corner of the next operation (the 14-bit fields)"),
    one(DST_HEIGHT_WIDTH, E::starts, "2D rectangle (fill or copy) from the 2D state, clipped by the scissors"),
    one(DP_GUI_MASTER_CNTL, E::value, "2D operation control: surfaces, clipping, brush, datatypes, ROP, source; "
                                      "a form the model has no rule for is not run"),
    one(BRUSH_Y_X, E::value, "2D brush origin: where the 8x8 mono pattern starts"),
    one(DP_BRUSH_BKGD_CLR, E::value, "2D brush background colour"),
    one(DP_BRUSH_FRGD_CLR, E::value, "2D brush foreground colour"),
    {BRUSH_DATA0.offset, BRUSH_DATA1.offset, E::value, true, "2D 8x8 mono brush pattern"},
    one(DST_WIDTH_HEIGHT, E::starts, "2D rectangle, its size the other way round"),
    one(CLR_CMP_CNTL, E::value, "2D colour compare: the checker refuses an operation with it on; the ring clears it"),
    {CLR_CMP_CLR_SRC.offset, CLR_CMP_MSK.offset, E::value, true, "2D colour compare's colours and mask"},
    one(DP_SRC_FRGD_CLR, E::value, "2D mono source foreground colour"),
    one(DP_SRC_BKGD_CLR, E::value, "2D mono source background colour"),
    one(DST_LINE_START, E::value, "2D line's first end"),
    one(DST_LINE_END, E::starts, "2D line to this end from the start, clipped by the scissors"),
    one(DST_LINE_PATCOUNT, E::value, "2D line pattern position"),
    one(DP_CNTL, E::value, "2D walk directions"),
    one(DP_WRITE_MASK, E::value, "2D pixel write mask"),
    one(DP_CNTL_XDIR_YDIR_YMAJOR, E::value, "2D walk directions (into DP_CNTL)"),
    one(DEFAULT_SC_BOTTOM_RIGHT, E::value, "2D default scissor, right and bottom inclusive"),
    one(SC_TOP_LEFT, E::value, "2D destination scissor's top left"),
    one(SC_BOTTOM_RIGHT, E::value, "2D destination scissor's bottom right, exclusive"),
    one(SRC_SC_BOTTOM_RIGHT, E::value, "2D source scissor's bottom right, exclusive"),
    {0x1714, 0x1714, E::value, true, "2D destination cache flush (the model keeps no cache)"},
    {0x342C, 0x342C, E::value, true, "2D destination cache control (the model keeps no cache)"},
};
// ---- the end of the 2D engine's block ----

// The CP's waits and the host interface (every group).
inline constexpr reg_effect_entry COMMON[] = {
    {0x172C, 0x172C, E::value, true, "host data byte swapping (the model takes no host data)"},
    one(WAIT_UNTIL, E::waits, "CP waits for the engines' idle or a CRTC's scan line"),
    one(CRTC_GUI_TRIG_VLINE, E::waits, "CP waits for a scan line of the CRTC the checker names"),
};

// ---- R100 / R200 (families 0 to 8) ----
inline constexpr reg_effect_entry R100_R200_3D[] = {
    one(RB3D_DEPTHOFFSET, E::writes, "depth buffer (relocated): a draw with Z on fills pitch x lines of it"),
    one(RB3D_DEPTHPITCH, E::value, "depth buffer pitch"),
    one(RB3D_ZSTENCILCNTL, E::value, "depth format"),
    one(PP_CNTL, E::value, "texture units a draw samples"),
    one(RB3D_CNTL, E::value, "colour format and Z enable (the depth x/y offset is refused)"),
    one(RB3D_COLOROFFSET, E::writes, "colour buffer (relocated): a draw fills pitch x lines of it"),
    one(RE_WIDTH_HEIGHT, E::value, "render height: the lines a draw fills"),
    one(RB3D_COLORPITCH, E::value, "colour buffer pitch and tiling"),
    {PP_TXFILTER[0].offset, PP_TXFILTER[0].offset, E::value, true, "texture unit 0 filter and mip levels"},
    {PP_TXFORMAT[0].offset, PP_TXFORMAT[0].offset, E::value, true, "texture unit 0 format and size"},
    {PP_TXOFFSET[0].offset, PP_TXOFFSET[0].offset, E::reads, true, "texture unit 0 (relocated): a draw reads its levels"},
    {PP_TXFILTER[1].offset, PP_TXFILTER[1].offset, E::value, true, "texture unit 1 filter and mip levels"},
    {PP_TXFORMAT[1].offset, PP_TXFORMAT[1].offset, E::value, true, "texture unit 1 format and size"},
    {PP_TXOFFSET[1].offset, PP_TXOFFSET[1].offset, E::reads, true, "texture unit 1 (relocated): a draw reads its levels"},
    {PP_TXFILTER[2].offset, PP_TXFILTER[2].offset, E::value, true, "texture unit 2 filter and mip levels"},
    {PP_TXFORMAT[2].offset, PP_TXFORMAT[2].offset, E::value, true, "texture unit 2 format and size"},
    {PP_TXOFFSET[2].offset, PP_TXOFFSET[2].offset, E::reads, true, "texture unit 2 (relocated): a draw reads its levels"},
    {PP_TEX_SIZE[0].offset, PP_TEX_PITCH[2].offset, E::value, true, "texture units' sizes and pitches"},
    {PP_CUBIC_FACES[0].offset, PP_CUBIC_FACES[2].offset, E::value, true, "texture units' cube face sizes"},
    {PP_CUBIC_OFFSET_T0, PP_CUBIC_OFFSET_T0 + 16, E::reads, true, "unit 0's cube faces (relocated): a draw reads them"},
    {PP_CUBIC_OFFSET_T1, PP_CUBIC_OFFSET_T1 + 16, E::reads, true, "unit 1's cube faces (relocated): a draw reads them"},
    {PP_CUBIC_OFFSET_T2, PP_CUBIC_OFFSET_T2 + 16, E::reads, true, "unit 2's cube faces (relocated): a draw reads them"},
    one(VAP_PORT_IDX0, E::value, "vertex index port: an index of the next indexed draw (INDX_BUFFER writes it); "
                                 "the draw fetches every element up to the maximum index"),
    one(SE_VTX_FMT, E::value, "R100 vertex format (R200: vertex-processing state)"),
    one(SE_VF_CNTL, E::value, "vertex-fetch control of the next draw"),
    one(R200_SE_VTX_FMT_0, E::value, "R200 vertex format, first word"),
    one(R200_SE_VTX_FMT_1, E::value, "R200 vertex format, texture coordinates"),
    one(R200_SE_VF_MAX_VTX_INDX, E::value, "R200 maximum index: the elements an indexed draw fetches"),
    // R200: six units of seven registers 32 bytes apart; the offsets and
    // cube faces, six to a unit, 24 bytes apart.
    {R200_PP_TXFILTER_0.offset, R200_PP_TXFILTER_0.offset + 6 * R200_TEX_STRIDE - 4, E::value, true,
     "R200 texture units' filters, formats, sizes, pitches and cube face sizes"},
    {R200_PP_TXOFFSET_0.offset, R200_PP_TXOFFSET_0.offset + 6 * R200_TXOFFSET_STRIDE - 4, E::reads, true,
     "R200 texture units and their cube faces (relocated): a draw reads them"},
    one(RB3D_ZPASS_DATA, E::value, "Z-pass counter: each draw adds the depth pixels it fills"),
    one(RB3D_ZPASS_ADDR, E::writes, "Z-pass address (relocated): the write has the chip write the count, one dword"),
    // The rest of the 3D register window is state the draw engine keeps and
    // the model's draw does not read.
    {0x1800, 0x1FFC, E::value, true, "rasteriser and pixel-pipeline state (blending, fog, stencil, texture "
                                     "colour and alpha combining)"},
    {0x2000, 0x32FC, E::value, true, "vertex setup and transform-and-lighting state (matrices, lights, "
                                     "clipping), and the R200 fragment and vertex-shader state"},
};

// ---- R300 to R520 (families 9 to 26) ----
inline constexpr reg_effect_entry R300_3D[] = {
    one(R300_VAP_VF_CNTL, E::value, "vertex-fetch control of the next draw"),
    one(R500_VAP_INDEX_OFFSET_ALT, E::value, "RV515 class: the alternate vertex count (refused before it)"),
    one(R300_VAP_VTX_SIZE, E::value, "vertex size of an immediate draw"),
    one(R300_VAP_VF_MAX_VTX_INDX, E::value, "maximum index: the elements an indexed draw fetches"),
    one(VAP_PORT_IDX0, E::value, "vertex index port: an index of the next indexed draw (INDX_BUFFER writes it); "
                                 "the draw fetches every element up to the maximum index"),
    one(R300_ZB_ZCACHE_CTLSTAT_GB, E::value, "hyper-Z cache control (on-chip)"),
    one(R300_TX_ENABLE, E::value, "texture units a draw samples"),
    one(R300_SC_HYPERZ, E::value, "hierarchical Z test (on-chip memory)"),
    one(R300_SC_SCISSOR1, E::value, "scissor's bottom right: the lines a draw fills"),
    {R300_TX_FILTER0, R300_TX_FILTER0 + 60, E::value, true, "texture units' filters"},
    {R300_TX_FORMAT0, R300_TX_FORMAT0 + 60, E::value, true, "texture units' sizes and levels"},
    {R300_TX_FORMAT1, R300_TX_FORMAT1 + 60, E::value, true, "texture units' formats and coordinate types"},
    {R300_TX_FORMAT2, R300_TX_FORMAT2 + 60, E::value, true, "texture units' pitches"},
    {R300_TX_OFFSET, R300_TX_OFFSET + 60, E::reads, true, "texture units (relocated): a draw reads their levels"},
    one(R500_GA_US_VECTOR_DATA_EX, E::value, "RV530: fragment shader constants (on-chip)"),
    one(R300_RB3D_CCTL, E::value, "colour buffers a draw writes (CMASK is on-chip)"),
    one(R300_RB3D_BLENDCNTL, E::value, "blending"),
    one(R300_RB3D_COLOR_CHANNEL_MASK, E::value, "colour channels a draw writes"),
    {R300_RB3D_COLOROFFSET[0].offset, R300_RB3D_COLOROFFSET[3].offset, E::writes, true,
     "colour buffers (relocated): a draw fills pitch x lines of each it writes"},
    {R300_RB3D_COLORPITCH[0].offset, R300_RB3D_COLORPITCH[3].offset, E::value, true,
     "colour buffers' pitches, formats and tiling"},
    one(R300_RB3D_AARESOLVE_OFFSET, E::writes, "AA resolve buffer (relocated): with the resolve on, a draw writes "
                                               "colour buffer 0 resolved there, pitch x lines"),
    one(R300_RB3D_AARESOLVE_PITCH, E::value, "AA resolve buffer's pitch"),
    one(R300_RB3D_AARESOLVE_CTL, E::value, "AA resolve on or off"),
    one(R300_ZB_CNTL, E::value, "Z enable"),
    one(R300_ZB_FORMAT, E::value, "depth format"),
    one(R300_ZB_ZCACHE_CTLSTAT, E::value, "Z cache control and Z clear through colour"),
    one(R300_ZB_DEPTHOFFSET, E::writes, "depth buffer (relocated): a draw with Z on fills pitch x lines of it"),
    one(R300_ZB_DEPTHPITCH, E::value, "depth buffer's pitch and tiling"),
    one(R300_ZB_HIZ_OFFSET, E::value, "hierarchical Z (on-chip memory)"),
    one(R300_ZB_HIZ_PITCH, E::value, "hierarchical Z (on-chip memory)"),
    one(R300_ZB_ZTOP, E::value, "early Z"),
    one(R300_ZB_HIZ_WRINDEX, E::value, "hierarchical Z (on-chip memory)"),
    one(R300_ZB_ZPASS_DATA, E::value, "Z-pass counter: each draw adds the depth pixels it fills"),
    one(R300_ZB_ZPASS_ADDR, E::writes, "Z-pass address (relocated): the write has the chip write the count, one dword"),
    // The rest of the 3D register window is state the draw engine keeps and
    // the model's draw does not read.
    {0x1C00, 0x1FFC, E::value, true, "3D state of the legacy register window"},
    {0x2000, 0x25FC, E::value, true, "vertex processor state (formats, program, clipping)"},
    {0x4000, 0x40FC, E::value, true, "graphics backend state (pipes, tiling, fog, sample positions)"},
    {0x4100, 0x41FC, E::value, true, "texture cache control"},
    {0x4200, 0x42FC, E::value, true, "geometry assembly state (points, lines, polygons, colour control)"},
    {0x4300, 0x43FC, E::value, true, "rasteriser and scissor state"},
    {0x4400, 0x45FC, E::value, true, "texture units' other state (border colours, chroma key)"},
    {0x4600, 0x4DFC, E::value, true, "fragment shader program, constants and control"},
    {0x4E00, 0x4EFC, E::value, true, "render backend state (blending, dither, cache control, clear colour)"},
    {0x4F00, 0x4FFC, E::value, true, "depth backend state (tests, stencil, cache control)"},
};

inline constexpr reg_effect_entry AVIVO_VLINE[] = {
    one(AVIVO_D1MODE_VLINE_START_END, E::waits, "CP waits for a scan line of the CRTC the checker names"),
};

}  // namespace effects_detail

// The tables: R100/R200 (families 0 to 8), R300/R420 with RS400 (9 to 17),
// the RS600 class (18 to 20), RV515/R520 (21 to 26). Looked up by the first
// entry that holds a register: the named registers come before the blocks
// of plain state around them.
inline constexpr auto R100_R200_REG_EFFECTS =
    effects_detail::join(effects_detail::TWO_D, effects_detail::COMMON, effects_detail::R100_R200_3D);
inline constexpr auto R300_R420_REG_EFFECTS =
    effects_detail::join(effects_detail::TWO_D, effects_detail::COMMON, effects_detail::R300_3D);
inline constexpr auto RS600_REG_EFFECTS = effects_detail::join(effects_detail::TWO_D, effects_detail::COMMON,
                                                               effects_detail::R300_3D, effects_detail::AVIVO_VLINE);
// The RV515 class writes what the RS600 class does (one kind table serves
// families 9 to 26; the RV515 bitmap opens more of the blocks of state).
inline constexpr auto RV515_R520_REG_EFFECTS = RS600_REG_EFFECTS;

constexpr std::span<const reg_effect_entry> reg_effects(uint32_t family)
{
    if (family <= 8)
        return R100_R200_REG_EFFECTS;
    if (family <= 17)
        return R300_R420_REG_EFFECTS;
    if (family <= 20)
        return RS600_REG_EFFECTS;
    return RV515_R520_REG_EFFECTS;
}

// The entry of register `reg`, or null when a stream of the group can never
// write it.
constexpr const reg_effect_entry* reg_effect_of(std::span<const reg_effect_entry> table, uint32_t reg)
{
    for (const reg_effect_entry& e : table)
        if (reg >= e.first && reg <= e.last)
            return &e;
    return nullptr;
}

}  // namespace r100cs
