// Registers and packets the pre-R600 command-stream checkers know by name
// (families 0 to 26). The GPU model's draw engine reads the same names.
#pragma once

#include <cstdint>

#include "host/lib/reg.h"

namespace r100cs {

// ---- PM4 packets as these families decode them ----
inline constexpr field PACKET_TYPE{30, 2};
inline constexpr field PACKET_COUNT{16, 14};
inline constexpr field PACKET0_REG{0, 13};          // dword index of the first register
inline constexpr field PACKET0_ONE_REG_WR{15, 1};
inline constexpr field PACKET3_OPCODE{8, 8};
inline constexpr uint32_t PACKET_TYPE0 = 0;
inline constexpr uint32_t PACKET_TYPE1 = 1;
inline constexpr uint32_t PACKET_TYPE2 = 2;
inline constexpr uint32_t PACKET_TYPE3 = 3;
inline constexpr uint32_t PACKET2_FILLER = 0x80000000;

// Headers are made by r100::packet0 and r100::packet3 (asic/r100/regs.h).

inline constexpr uint32_t PACKET3_NOP = 0x10;
inline constexpr uint32_t PACKET3_3D_RNDR_GEN_INDX_PRIM = 0x23;
inline constexpr uint32_t PACKET3_3D_DRAW_VBUF = 0x28;
inline constexpr uint32_t PACKET3_3D_DRAW_IMMD = 0x29;
inline constexpr uint32_t PACKET3_3D_DRAW_INDX = 0x2A;
inline constexpr uint32_t PACKET3_3D_LOAD_VBPNTR = 0x2F;
inline constexpr uint32_t PACKET3_3D_CLEAR_ZMASK = 0x32;
inline constexpr uint32_t PACKET3_INDX_BUFFER = 0x33;
inline constexpr uint32_t PACKET3_3D_DRAW_VBUF_2 = 0x34;
inline constexpr uint32_t PACKET3_3D_DRAW_IMMD_2 = 0x35;
inline constexpr uint32_t PACKET3_3D_DRAW_INDX_2 = 0x36;
inline constexpr uint32_t PACKET3_3D_CLEAR_HIZ = 0x37;
inline constexpr uint32_t PACKET3_3D_CLEAR_CMASK = 0x38;

// 3D_LOAD_VBPNTR: each half of a pair's descriptor word (the low half for
// the first array, the high half for the second) gives an array's element
// size, the dwords fetched of each element, and its stride in dwords.
inline constexpr field VBPNTR_SIZE{0, 7};
inline constexpr field VBPNTR_STRIDE{8, 7};

// INDX_BUFFER's first dword names where the fetched index dwords go, as a
// type-0 header does: the first register, and bit 31 for every dword to that
// one register. The bits between (a skip count among them) are the form's
// other options.
inline constexpr field INDX_BUFFER_REG{0, 13};     // register offset >> 2
inline constexpr field INDX_BUFFER_OPTIONS{13, 18};
inline constexpr field INDX_BUFFER_ONE_REG{31, 1};
// The vertex index port, which feeds an indexed draw its indices.
inline constexpr reg32 VAP_PORT_IDX0{0x2040};
// The one form clients write: every index dword to the vertex index port.
inline constexpr uint32_t INDX_BUFFER_TO_INDEX_PORT =
    INDX_BUFFER_ONE_REG.mask() | INDX_BUFFER_REG.make(VAP_PORT_IDX0.offset >> 2);

// The vertex-fetch control word a draw carries.
inline constexpr field VF_PRIM_WALK{4, 2};
inline constexpr field VF_ALT_NUM_VERTICES{14, 1};
inline constexpr field VF_NUM_VERTICES{16, 16};
inline constexpr uint32_t PRIM_WALK_IND = 1;
inline constexpr uint32_t PRIM_WALK_LIST = 2;
inline constexpr uint32_t PRIM_WALK_RING = 3;   // vertices in the packet

// Dwords of one vertex in the R100 vertex format word (SE_VTX_FMT, and the
// format a render-indexed packet carries): two for the position, then each
// bit of the word adds the dwords of its component (bits 15 to 17 are a count
// of extra dwords, worth 1, 2 and 4). The sum is linear in the bits, so it is
// read from one table row per byte of the word.
constexpr uint32_t vtx_fmt_bit_dwords(uint32_t bit)
{
    constexpr uint32_t one = (1u << 0) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6) | (1u << 9) | (1u << 11) |
                             (1u << 13) | (1u << 14) | (1u << 28) | (1u << 29) | (1u << 30) | (1u << 31);
    constexpr uint32_t three = (1u << 1) | (1u << 4) | (1u << 18);
    constexpr uint32_t two = (1u << 7) | (1u << 8) | (1u << 10) | (1u << 12) | (1u << 27);
    if (bit >= 15 && bit <= 17)
        return 1u << (bit - 15);
    return (one >> bit & 1) + 3 * (three >> bit & 1) + 2 * (two >> bit & 1);
}

struct vtx_fmt_table {
    uint8_t dwords[4][256];   // [byte of the word][its value]
};

constexpr vtx_fmt_table make_vtx_fmt_table()
{
    vtx_fmt_table t{};
    for (uint32_t b = 0; b < 4; ++b)
        for (uint32_t v = 0; v < 256; ++v) {
            uint32_t n = 0;
            for (uint32_t i = 0; i < 8; ++i)
                if (v >> i & 1)
                    n += vtx_fmt_bit_dwords(8 * b + i);
            t.dwords[b][v] = static_cast<uint8_t>(n);
        }
    return t;
}

inline constexpr vtx_fmt_table VTX_FMT_TABLE = make_vtx_fmt_table();

constexpr uint32_t vtx_fmt_dwords(uint32_t fmt)
{
    return 2 + VTX_FMT_TABLE.dwords[0][fmt & 0xFF] + VTX_FMT_TABLE.dwords[1][(fmt >> 8) & 0xFF] +
           VTX_FMT_TABLE.dwords[2][(fmt >> 16) & 0xFF] + VTX_FMT_TABLE.dwords[3][fmt >> 24];
}

// ---- registers common to the groups ----
inline constexpr reg32 CRTC_GUI_TRIG_VLINE{0x0218};
inline constexpr reg32 CRTC2_GUI_TRIG_VLINE{0x0318};
inline constexpr reg32 AVIVO_D1MODE_VLINE_START_END{0x6538};
inline constexpr reg32 AVIVO_D2MODE_VLINE_START_END{0x6D38};
inline constexpr reg32 SRC_PITCH_OFFSET{0x1428};
inline constexpr reg32 DST_PITCH_OFFSET{0x142C};
inline constexpr reg32 WAIT_UNTIL{0x1720};
inline constexpr uint32_t WAIT_CRTC_VLINE = 0x8;
inline constexpr field PITCH_OFFSET_OFFSET{0, 22};   // 1 KiB units
inline constexpr uint32_t PITCH_OFFSET_MACRO = 1u << 30;
inline constexpr uint32_t PITCH_OFFSET_MICRO = 1u << 31;
// GUI DMA: one packet writes the source, the destination and the command,
// whose write starts the transfer.
inline constexpr reg32 DMA_GUI_SRC_ADDR{0x0720};
inline constexpr reg32 DMA_GUI_DST_ADDR{0x0724};
inline constexpr reg32 DMA_GUI_COMMAND{0x0728};
inline constexpr field DMA_GUI_BYTE_COUNT{0, 21};
inline constexpr uint32_t DMA_GUI_MAX_BYTES = 0x1FFFFF;
inline constexpr uint32_t DMA_GUI_SRC_DST_LINEAR = 0xC0000000;   // both addresses increment
inline constexpr uint32_t WAIT_2D_IDLECLEAN = 0x10000;
inline constexpr uint32_t WAIT_DMA_GUI_IDLE = 0x200;

// ---- the 2D engine ----
// A register write to DST_HEIGHT_WIDTH or DST_WIDTH_HEIGHT starts a rectangle
// (fill or copy), one to DST_LINE_END a line; everything else is state the
// next operation reads. Coordinates and sizes are 14-bit fields.
inline constexpr reg32 SRC_Y_X{0x1434};
inline constexpr reg32 DST_Y_X{0x1438};
inline constexpr reg32 DST_HEIGHT_WIDTH{0x143C};
inline constexpr reg32 DP_GUI_MASTER_CNTL{0x146C};
inline constexpr reg32 BRUSH_Y_X{0x1474};
inline constexpr reg32 DP_BRUSH_BKGD_CLR{0x1478};
inline constexpr reg32 DP_BRUSH_FRGD_CLR{0x147C};
inline constexpr reg32 BRUSH_DATA0{0x1480};
inline constexpr reg32 BRUSH_DATA1{0x1484};
inline constexpr reg32 DST_WIDTH_HEIGHT{0x1598};
inline constexpr reg32 CLR_CMP_CNTL{0x15C0};
inline constexpr reg32 CLR_CMP_CLR_SRC{0x15C4};
inline constexpr reg32 CLR_CMP_CLR_DST{0x15C8};
inline constexpr reg32 CLR_CMP_MSK{0x15CC};
inline constexpr reg32 DP_SRC_FRGD_CLR{0x15D8};
inline constexpr reg32 DP_SRC_BKGD_CLR{0x15DC};
inline constexpr reg32 DST_LINE_START{0x1600};
inline constexpr reg32 DST_LINE_END{0x1604};
inline constexpr reg32 DST_LINE_PATCOUNT{0x1608};
inline constexpr reg32 DP_CNTL{0x16C0};
inline constexpr reg32 DP_WRITE_MASK{0x16CC};
inline constexpr reg32 DP_CNTL_XDIR_YDIR_YMAJOR{0x16D0};
inline constexpr reg32 DEFAULT_PITCH_OFFSET{0x16E0};
inline constexpr reg32 DEFAULT_SC_BOTTOM_RIGHT{0x16E8};
inline constexpr reg32 SC_TOP_LEFT{0x16EC};
inline constexpr reg32 SC_BOTTOM_RIGHT{0x16F0};
inline constexpr reg32 SRC_SC_BOTTOM_RIGHT{0x16F4};

// (y << 16) | x in DST_Y_X, SRC_Y_X, BRUSH_Y_X, the line ends and the
// scissors; (height << 16) | width in DST_HEIGHT_WIDTH, the other way round
// in DST_WIDTH_HEIGHT.
inline constexpr field COORD_LO{0, 14};
inline constexpr field COORD_HI{16, 14};

// DP_GUI_MASTER_CNTL
inline constexpr uint32_t GMC_SRC_PITCH_OFFSET_CNTL = 1u << 0;   // clear: the default surface
inline constexpr uint32_t GMC_DST_PITCH_OFFSET_CNTL = 1u << 1;   // clear: the default surface
inline constexpr uint32_t GMC_SRC_CLIPPING = 1u << 2;            // SRC_SC_BOTTOM_RIGHT, else none
inline constexpr uint32_t GMC_DST_CLIPPING = 1u << 3;            // SC_TOP_LEFT/SC_BOTTOM_RIGHT, else the default
inline constexpr field GMC_BRUSH_DATATYPE{4, 4};
inline constexpr uint32_t GMC_BRUSH_8X8_MONO_FG_BG = 0;
inline constexpr uint32_t GMC_BRUSH_8X8_MONO_FG_LA = 1;
inline constexpr uint32_t GMC_BRUSH_SOLID_COLOR = 13;
inline constexpr uint32_t GMC_BRUSH_NONE = 15;
inline constexpr field GMC_DST_DATATYPE{8, 4};
inline constexpr uint32_t GMC_DST_8BPP_CI8 = 2;
inline constexpr uint32_t GMC_DST_15BPP = 3;
inline constexpr uint32_t GMC_DST_16BPP = 4;
inline constexpr uint32_t GMC_DST_32BPP = 6;
inline constexpr uint32_t GMC_DST_8BPP_RGB332 = 7;
// Bytes a pixel of a destination datatype takes; 0 for one of no known size.
constexpr uint32_t gmc_dst_bytes_per_pixel(uint32_t datatype)
{
    switch (datatype) {
    case GMC_DST_8BPP_CI8: case GMC_DST_8BPP_RGB332:
        return 1;
    case GMC_DST_15BPP: case GMC_DST_16BPP:
        return 2;
    case GMC_DST_32BPP:
        return 4;
    default:
        return 0;
    }
}
inline constexpr field GMC_SRC_DATATYPE{12, 2};
inline constexpr uint32_t GMC_SRC_MONO_FG_BG = 0;
inline constexpr uint32_t GMC_SRC_MONO_FG_LA = 1;
inline constexpr uint32_t GMC_SRC_COLOR = 3;                     // the destination's format
inline constexpr field GMC_ROP3{16, 8};
inline constexpr field GMC_DP_SRC_SOURCE{24, 3};
inline constexpr uint32_t GMC_DP_SRC_SOURCE_MEMORY = 2;
inline constexpr uint32_t GMC_DP_SRC_SOURCE_HOST_DATA = 3;
inline constexpr uint32_t GMC_CLR_CMP_CNTL_DIS = 1u << 28;
inline constexpr uint32_t GMC_WR_MSK_DIS = 1u << 30;

// DP_CNTL, and the same directions where DP_CNTL_XDIR_YDIR_YMAJOR keeps them
inline constexpr uint32_t DST_X_LEFT_TO_RIGHT = 1u << 0;
inline constexpr uint32_t DST_Y_TOP_TO_BOTTOM = 1u << 1;
inline constexpr uint32_t DST_Y_MAJOR = 1u << 2;
inline constexpr uint32_t XDIR_YDIR_X_LEFT_TO_RIGHT = 1u << 31;
inline constexpr uint32_t XDIR_YDIR_Y_TOP_TO_BOTTOM = 1u << 15;
inline constexpr uint32_t XDIR_YDIR_Y_MAJOR = 1u << 2;

// The pitch field of a pitch/offset word, in 64-byte units.
inline constexpr field PITCH_OFFSET_PITCH{22, 8};

// A raster operation reads the source or the destination when its result
// depends on that operand: ROP3 bit (P << 2 | S << 1 | D) is the result.
constexpr bool rop3_reads_source(uint32_t rop) { return ((rop ^ (rop >> 2)) & 0x33) != 0; }
constexpr bool rop3_reads_dest(uint32_t rop) { return ((rop ^ (rop >> 1)) & 0x55) != 0; }
constexpr bool rop3_reads_pattern(uint32_t rop) { return ((rop ^ (rop >> 4)) & 0x0F) != 0; }

// ---- R100 / R200 3D ----
inline constexpr reg32 RB3D_DEPTHOFFSET{0x1C24};
inline constexpr reg32 RB3D_DEPTHPITCH{0x1C28};
inline constexpr reg32 RB3D_ZSTENCILCNTL{0x1C2C};
inline constexpr reg32 PP_CNTL{0x1C38};
inline constexpr reg32 RB3D_CNTL{0x1C3C};
inline constexpr reg32 RB3D_COLOROFFSET{0x1C40};
inline constexpr reg32 RE_WIDTH_HEIGHT{0x1C44};
inline constexpr reg32 RB3D_COLORPITCH{0x1C48};
inline constexpr reg32 SE_VTX_FMT{0x2080};
inline constexpr reg32 SE_VF_CNTL{0x2084};
// The Z-pass counter, and the address whose write has the chip write the
// count there (one dword).
inline constexpr reg32 RB3D_ZPASS_DATA{0x3290};
inline constexpr reg32 RB3D_ZPASS_ADDR{0x3294};
inline constexpr field RB3D_CNTL_COLOR_FORMAT{10, 5};
inline constexpr field RB3D_CNTL_Z_ENABLE{8, 1};
inline constexpr field RB3D_CNTL_DEPTHXY_OFFSET{9, 1};
inline constexpr field RE_HEIGHT{16, 11};
inline constexpr uint32_t PITCH_MASK = 0x1FF8;
inline constexpr field ZSTENCIL_FORMAT{0, 4};
inline constexpr uint32_t COLORPITCH_TILE_BITS = 0x70000;
inline constexpr uint32_t COLORPITCH_MACRO = 1u << 16;
inline constexpr uint32_t COLORPITCH_MICRO = 1u << 17;
inline constexpr uint32_t TXOFFSET_TILE_BITS = 0x1C;
inline constexpr uint32_t TXOFFSET_MACRO = 1u << 2;
inline constexpr uint32_t TXOFFSET_MICRO = 1u << 3;
// R100 texture units: three, 24 bytes apart for filter/format/offset, 8 for
// size/pitch, 4 for the cube-face sizes.
inline constexpr reg_array<uint32_t, 3, 24> PP_TXFILTER{0x1C54};
inline constexpr reg_array<uint32_t, 3, 24> PP_TXFORMAT{0x1C58};
inline constexpr reg_array<uint32_t, 3, 24> PP_TXOFFSET{0x1C5C};
inline constexpr reg_array<uint32_t, 3, 8> PP_TEX_SIZE{0x1D04};
inline constexpr reg_array<uint32_t, 3, 8> PP_TEX_PITCH{0x1D08};
inline constexpr reg_array<uint32_t, 3, 4> PP_CUBIC_FACES{0x1D24};
inline constexpr uint32_t PP_CUBIC_OFFSET_T0 = 0x1DD0;   // five faces per unit
inline constexpr uint32_t PP_CUBIC_OFFSET_T1 = 0x1E00;
inline constexpr uint32_t PP_CUBIC_OFFSET_T2 = 0x1E14;
inline constexpr field TXFILTER_MIP_LEVELS{16, 4};
inline constexpr field TXFILTER_CLAMP_S{23, 2};   // 2: no rounding of the width
inline constexpr field TXFILTER_CLAMP_T{27, 2};
inline constexpr field TXFORMAT_FORMAT{0, 5};
inline constexpr field TXFORMAT_NON_POWER2{7, 1};
inline constexpr field TXFORMAT_CUBIC_R100{30, 1};
inline constexpr field TXFORMAT_WIDTH_LOG2{16, 4};
inline constexpr field TXFORMAT_HEIGHT_LOG2{20, 4};
inline constexpr field TXFORMAT_LOOKUP_DISABLE_R200{27, 1};
inline constexpr field TEX_SIZE_W{0, 11};
inline constexpr field TEX_SIZE_H{16, 11};

// R200 register map.
inline constexpr reg32 R200_SE_VTX_FMT_0{0x2088};
inline constexpr reg32 R200_SE_VTX_FMT_1{0x208C};
inline constexpr reg32 R200_SE_VF_MAX_VTX_INDX{0x210C};
inline constexpr reg32 R200_PP_TXFILTER_0{0x2C00};   // six units, 32 bytes apart
inline constexpr uint32_t R200_TEX_STRIDE = 32;
inline constexpr uint32_t R200_TXFILTER = 0x0, R200_TXFORMAT = 0x4, R200_TXFORMAT_X = 0x8, R200_TXSIZE = 0xC,
                          R200_TXPITCH = 0x10, R200_CUBIC_FACES = 0x18, R200_TXMULTI_CTL = 0x1C;
inline constexpr reg32 R200_PP_TXOFFSET_0{0x2D00};   // offset, then five cube faces, 24 bytes a unit
inline constexpr uint32_t R200_TXOFFSET_STRIDE = 24;
inline constexpr field R200_TXFORMAT_X_DEPTH{0, 3};
inline constexpr field R200_TXFORMAT_X_TYPE{16, 2};

// Bytes per pixel of the R100/R200 colour formats (RB3D_CNTL), 0 for one
// the engine cannot write.
constexpr uint32_t r100_colour_format_bytes(uint32_t format)
{
    switch (format) {
    case 3: case 4: case 15:
        return 2;
    case 7: case 8: case 9: case 11: case 12:
        return 1;
    case 6:
        return 4;
    default:
        return 0;
    }
}

// Texel bytes and block compression (0 none, 1 8-byte blocks, 2 16-byte
// blocks) of a texture format code. A rule of 0 bytes on R100/R200 names a
// code whose bytes the unit takes from the format it had before.
struct tex_format_rule {
    uint8_t cpp;
    uint8_t compress;
};
constexpr tex_format_rule r100_tex_format(uint32_t f)
{
    switch (f) {
    case 0: case 2: case 8:
        return {1, 0};
    case 6: case 7: case 17: case 20:
        return {4, 0};
    case 12:
        return {1, 1};
    case 14: case 15:
        return {1, 2};
    case 9: case 13:
        return {0, 0};
    default:
        return f >= 21 ? tex_format_rule{0, 0} : tex_format_rule{2, 0};
    }
}
constexpr tex_format_rule r200_tex_format(uint32_t f)
{
    switch (f) {
    case 0: case 2: case 8:
        return {1, 0};
    case 6: case 7: case 20: case 22: case 23:
        return {4, 0};
    case 12: case 14: case 15:
        return {1, 1};
    case 13: case 16: case 17: case 21:
        return {0, 0};
    default:
        return f >= 24 ? tex_format_rule{0, 0} : tex_format_rule{2, 0};
    }
}

// ---- R300 to R520 ----
inline constexpr reg32 R300_VAP_VF_CNTL{0x2084};
inline constexpr reg32 R500_VAP_INDEX_OFFSET_ALT{0x2088};   // the alternate vertex count
inline constexpr reg32 R300_VAP_VTX_SIZE{0x20B4};
inline constexpr reg32 R300_VAP_VF_MAX_VTX_INDX{0x2134};
inline constexpr reg32 R300_ZB_ZCACHE_CTLSTAT_GB{0x4028};   // hyper-Z cache
inline constexpr reg32 R300_TX_ENABLE{0x4104};
inline constexpr reg32 R300_SC_HYPERZ{0x43A4};
inline constexpr reg32 R300_SC_SCISSOR1{0x43E4};
inline constexpr uint32_t R300_TX_FILTER0 = 0x4400, R300_TX_FORMAT0 = 0x4480, R300_TX_FORMAT1 = 0x44C0,
                          R300_TX_FORMAT2 = 0x4500, R300_TX_OFFSET = 0x4540;   // 16 units, 4 bytes apart
inline constexpr reg32 R500_GA_US_VECTOR_DATA_EX{0x4BE8};
inline constexpr reg32 R300_RB3D_CCTL{0x4E00};
inline constexpr reg32 R300_RB3D_BLENDCNTL{0x4E04};
inline constexpr reg32 R300_RB3D_COLOR_CHANNEL_MASK{0x4E0C};
inline constexpr reg_array<uint32_t, 4> R300_RB3D_COLOROFFSET{0x4E28};
inline constexpr reg_array<uint32_t, 4> R300_RB3D_COLORPITCH{0x4E38};
inline constexpr reg32 R300_RB3D_AARESOLVE_OFFSET{0x4E80};
inline constexpr reg32 R300_RB3D_AARESOLVE_PITCH{0x4E84};
inline constexpr reg32 R300_RB3D_AARESOLVE_CTL{0x4E88};
inline constexpr reg32 R300_ZB_CNTL{0x4F00};
inline constexpr reg32 R300_ZB_FORMAT{0x4F10};
inline constexpr reg32 R300_ZB_ZCACHE_CTLSTAT{0x4F1C};   // Z clear and hyper-Z cache bits
inline constexpr reg32 R300_ZB_DEPTHOFFSET{0x4F20};
inline constexpr reg32 R300_ZB_DEPTHPITCH{0x4F24};
inline constexpr reg32 R300_ZB_HIZ_OFFSET{0x4F30};
inline constexpr reg32 R300_ZB_HIZ_PITCH{0x4F34};
inline constexpr reg32 R300_ZB_ZTOP{0x4F44};
inline constexpr reg32 R300_ZB_HIZ_WRINDEX{0x4F54};
inline constexpr reg32 R300_ZB_ZPASS_DATA{0x4F58};   // as RB3D_ZPASS_DATA and _ADDR
inline constexpr reg32 R300_ZB_ZPASS_ADDR{0x4F5C};
inline constexpr field R300_AARESOLVE_ENABLE{0, 1};
inline constexpr field R300_SCISSOR_Y{13, 13};
inline constexpr uint32_t R300_SCISSOR_BIAS = 1440;   // families up to 20
inline constexpr field R300_CCTL_NUM_MULTIWRITES{5, 2};
inline constexpr field R300_CCTL_CMASK_ENABLE{10, 1};
inline constexpr field R300_BLEND_READ_ENABLE{2, 1};
inline constexpr field R300_COLORPITCH_PITCH{1, 13};   // v & 0x3FFE
inline constexpr field R300_COLORPITCH_FORMAT{21, 4};
inline constexpr uint32_t R300_PITCH_TILE_BITS = 0x70000;
inline constexpr uint32_t R300_PITCH_MACRO = 0x10000;
inline constexpr uint32_t R300_PITCH_MICRO = 0x20000;
inline constexpr uint32_t R300_PITCH_MICRO_SQUARE = 0x40000;
inline constexpr uint32_t R300_AA_PITCH_MASK = 0x3FFE;
inline constexpr uint32_t R300_Z_PITCH_MASK = 0x3FFC;
inline constexpr field R300_ZB_Z_ENABLE{1, 1};
inline constexpr field R300_ZB_FORMAT_DEPTH{0, 4};
inline constexpr field R300_ZCACHE_CLEAR_VIA_COLOUR{5, 1};
inline constexpr uint32_t R300_ZCACHE_HYPERZ_BITS = 0x1D;
inline constexpr field R300_TX_SIZE_W{0, 11};
inline constexpr field R300_TX_SIZE_H{11, 11};
inline constexpr field R300_TX_DEPTH{22, 4};
inline constexpr field R300_TX_LEVELS{26, 4};
inline constexpr field R300_TX_USE_PITCH{31, 1};
inline constexpr field R300_TX_FORMAT{0, 5};
inline constexpr field R300_TX_COORD_TYPE{25, 2};
inline constexpr field R300_TX_PITCH{0, 14};
inline constexpr field R500_TX_FORMAT_MSB{14, 1};
inline constexpr field R500_TX_WIDTH_11{15, 1};
inline constexpr field R500_TX_HEIGHT_11{16, 1};
// A relocation's tiling flag for square micro tiles (beside macro and micro).
inline constexpr uint32_t TILING_MICRO_SQUARE = 0x20;
inline constexpr uint32_t R300_TXO_KEEP = 0x1F;
inline constexpr uint32_t R300_TXO_MACRO = 0x4;
inline constexpr uint32_t R300_TXO_MICRO = 0x8;
inline constexpr uint32_t R300_TXO_MICRO_SQUARE = 0x10;
inline constexpr uint32_t R300_INDEX_MASK = 0xFFFFFF;

// The R300-to-R520 texture format codes; 0 bytes for an invalid one (code
// 0x1F exists from family 13).
constexpr tex_format_rule r300_tex_format(uint32_t code, uint32_t family)
{
    switch (code) {
    case 0x00: case 0x02: case 0x05:
        return {1, 0};
    case 0x01: case 0x03: case 0x06: case 0x07: case 0x0A: case 0x0B: case 0x12: case 0x14: case 0x15: case 0x18:
        return {2, 0};
    case 0x04: case 0x08: case 0x09: case 0x0C: case 0x0D: case 0x17: case 0x19: case 0x1B: case 0x1E:
        return {4, 0};
    case 0x0E: case 0x1A: case 0x1C:
        return {8, 0};
    case 0x1D:
        return {16, 0};
    case 0x0F:
        return {1, 1};
    case 0x10: case 0x11:
        return {1, 2};
    case 0x1F:
        return family >= 13 ? tex_format_rule{1, 2} : tex_format_rule{0, 0};
    default:
        return {0, 0};
    }
}

// Bytes per pixel of the R300 colour-buffer formats (RB3D_COLORPITCH bits
// 21-24), 0 for an invalid one; format 5 exists from family 21.
constexpr uint32_t r300_colour_format_bytes(uint32_t format, uint32_t family)
{
    switch (format) {
    case 3: case 4: case 13: case 15:
        return 2;
    case 9: case 11: case 12:
        return 1;
    case 6:
        return 4;
    case 5:
        return family >= 21 ? 4 : 0;
    case 10:
        return 8;
    case 7:
        return 16;
    default:
        return 0;
    }
}

}  // namespace r100cs
