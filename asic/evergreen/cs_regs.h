// The registers and packets of Evergreen and Northern Islands graphics
// command streams that the command-stream checker validates and the GPU
// model's draw engine acts on: the SET_* windows, colour, depth, stencil,
// HTILE and streamout targets, the shader rings, texture and vertex
// descriptors, and the type 3 opcodes user streams may carry. Opcodes the
// R600 group shares keep their names in asic/r600/regs.h and cs_regs.h.
#pragma once

#include "asic/r600/ring_extents.h"
#include "host/lib/reg.h"

namespace eg_cs {

// ---- register windows the SET_* packets write (first register, last byte) ----
struct reg_window {
    uint32_t first;
    uint32_t last;
};
inline constexpr reg_window CONFIG_WINDOW{0x8000, 0xABFF};
inline constexpr reg_window CONTEXT_WINDOW{0x28000, 0x28FFF};
inline constexpr reg_window BOOL_CONST_WINDOW{0x3A500, 0x3A517};
inline constexpr reg_window LOOP_CONST_WINDOW{0x3A200, 0x3A4FF};
inline constexpr reg_window SAMPLER_WINDOW{0x3C000, 0x3C5FF};
inline constexpr reg_window CTL_CONST_WINDOW{0x3CFF0, 0x3FF0B};
inline constexpr reg_window RESOURCE_WINDOW{0x30000, 0x37FFF};

// The safe-register bitmaps cover register offsets below this; anything at
// or past it is never safe.
inline constexpr uint32_t SAFE_BM_WORDS = 2047;
inline constexpr uint32_t SAFE_BM_END = SAFE_BM_WORDS * 128;   // 0x3FF80

// ---- type 3 opcodes of user streams not named by the R600 maps ----
inline constexpr uint32_t PACKET3_DEALLOC_STATE = 0x14;
inline constexpr uint32_t PACKET3_DISPATCH_DIRECT = 0x15;
inline constexpr uint32_t PACKET3_DISPATCH_INDIRECT = 0x16;
inline constexpr uint32_t PACKET3_SET_BASE = 0x11;
inline constexpr uint32_t PACKET3_CLEAR_STATE = 0x12;
inline constexpr uint32_t PACKET3_INDEX_BUFFER_SIZE = 0x13;
inline constexpr uint32_t PACKET3_DRAW_INDIRECT = 0x24;
inline constexpr uint32_t PACKET3_DRAW_INDEX_INDIRECT = 0x25;
inline constexpr uint32_t PACKET3_INDEX_BASE = 0x26;
inline constexpr uint32_t PACKET3_DRAW_INDEX_2 = 0x27;
inline constexpr uint32_t PACKET3_DRAW_INDEX_OFFSET = 0x29;
inline constexpr uint32_t PACKET3_DRAW_INDEX_MULTI_AUTO = 0x30;
inline constexpr uint32_t PACKET3_DRAW_INDEX_OFFSET_2 = 0x35;
inline constexpr uint32_t PACKET3_EVENT_WRITE_EOS = 0x48;
inline constexpr uint32_t PACKET3_SET_ALU_CONST = 0x6A;   // accepted as it stands on these families
// SET_BASE's first payload: the only base a stream may set, the indirect-draw buffer.
inline constexpr uint32_t SET_BASE_DRAW_INDIRECT = 1;
// Bytes of one indirect draw's arguments, without and with an index offset.
inline constexpr uint64_t DRAW_INDIRECT_BYTES = 16;
inline constexpr uint64_t DRAW_INDEX_INDIRECT_BYTES = 20;
// Bytes DISPATCH_INDIRECT reads at its address: three group counts.
inline constexpr uint64_t DISPATCH_INDIRECT_BYTES = 12;

// CP DMA: source and destination selects in the second payload, the
// command dword's flags and count (the R600 maps name the rest).
inline constexpr field CP_DMA_SRC_SEL{29, 2};
inline constexpr field CP_DMA_DST_SEL{20, 2};
inline constexpr uint32_t CP_DMA_SEL_MEMORY = 0;
inline constexpr uint32_t CP_DMA_SEL_GDS = 1;
inline constexpr uint32_t CP_DMA_SEL_DATA = 2;
inline constexpr field CP_DMA_SPACES{26, 2};      // both address-space flags
inline constexpr field CP_DMA_DW_ALIGN{0, 2};     // byte count bits a register or GDS transfer must leave clear
// The global data share a GDS select reaches: its offset is a byte offset
// in the side's low address dword.
inline constexpr uint64_t GDS_BYTES = 64 << 10;

// ---- SET_RESOURCE descriptors: eight dwords, the kind in the last one ----
inline constexpr uint32_t RESOURCE_DWORDS = 8;
inline constexpr field RESOURCE_KIND{30, 2};
inline constexpr uint32_t RESOURCE_KIND_TEXTURE = 2;
inline constexpr uint32_t RESOURCE_KIND_VERTEX = 3;
// Texture descriptor fields, by word.
inline constexpr field TEX_DIM{0, 3};
inline constexpr field TEX_PITCH{6, 12};           // blocks / 8 - 1
inline constexpr field TEX_WIDTH{18, 14};          // - 1
inline constexpr field TEX_HEIGHT{0, 14};          // word 1, - 1
inline constexpr field TEX_DEPTH{14, 13};          // word 1, - 1
inline constexpr field TEX_ARRAY_MODE{28, 4};      // word 1
inline constexpr uint32_t TEX_WORD1_2D_TILED = 0x40000000;
inline constexpr uint32_t TEX_WORD1_1D_TILED = 0x20000000;
inline constexpr field TEX_LAST_LEVEL{0, 4};       // word 5
inline constexpr field TEX_LAST_ARRAY{17, 13};     // word 5, layers - 1
inline constexpr field TEX_TILE_SPLIT{29, 3};      // word 6
inline constexpr field TEX_FORMAT{0, 6};           // word 7
inline constexpr field TEX_MACRO_ASPECT{6, 2};     // word 7
inline constexpr field TEX_BANK_WIDTH{8, 2};       // word 7
inline constexpr field TEX_BANK_HEIGHT{10, 2};     // word 7
inline constexpr field TEX_NUM_BANKS{16, 2};       // word 7
inline constexpr uint32_t TEX_DIM_3D = 2;
inline constexpr uint32_t TEX_DIM_MSAA = 6;        // 6 and 7: the level field counts samples

// ---- shader rings: base (>> 8) and size (256-byte units) pairs ----
inline constexpr reg_array<uint32_t, 6, 8> SQ_RING_BASE{0x8C40};
inline constexpr reg_array<uint32_t, 6, 8> SQ_RING_SIZE{0x8C44};
inline constexpr reg_array<uint32_t, 2, 8> SQ_TMP_RING_BASE{0x8E10};
inline constexpr reg_array<uint32_t, 2, 8> SQ_TMP_RING_SIZE{0x8E14};
inline constexpr reg32 CP_COHER_BASE{0x85F8};
// Memory export (families 39 to 49): base (>> 8) and size (256-byte units).
inline constexpr reg32 SX_MEMORY_EXPORT_BASE{0x9010};
inline constexpr reg32 SX_MEMORY_EXPORT_SIZE{0x9014};
// The six shader rings, the two temporary rings, then the memory-export
// area, which families 50 and 51 do not have: as the checker tracks them
// and the draw engine reaches them.
inline constexpr r600::ring_registers SHADER_RINGS[] = {
    {SQ_RING_BASE[0], SQ_RING_SIZE[0]},         {SQ_RING_BASE[1], SQ_RING_SIZE[1]},
    {SQ_RING_BASE[2], SQ_RING_SIZE[2]},         {SQ_RING_BASE[3], SQ_RING_SIZE[3]},
    {SQ_RING_BASE[4], SQ_RING_SIZE[4]},         {SQ_RING_BASE[5], SQ_RING_SIZE[5]},
    {SQ_TMP_RING_BASE[0], SQ_TMP_RING_SIZE[0]}, {SQ_TMP_RING_BASE[1], SQ_TMP_RING_SIZE[1]},
    {SX_MEMORY_EXPORT_BASE, SX_MEMORY_EXPORT_SIZE},
};
inline constexpr uint32_t RING_COUNT = sizeof SHADER_RINGS / sizeof SHADER_RINGS[0];
inline constexpr uint32_t EXPORT_RING = RING_COUNT - 1;
inline constexpr uint32_t CAYMAN_RING_COUNT = EXPORT_RING;
inline constexpr reg32 SQ_VTX_SEMANTIC_CLEAR{0x8988};

// ---- colour targets: 0-7 at 0x28C60 + 0x3C i, 8-11 at 0x28E40 + 0x1C j ----
inline constexpr uint32_t CB_COUNT = 12;
inline constexpr uint32_t CB_WITH_MASKS = 8;
inline constexpr reg_array<uint32_t, 8, 0x3C> CB_COLOR0_BASE{0x28C60};
inline constexpr reg_array<uint32_t, 4, 0x1C> CB_COLOR8_BASE{0x28E40};
inline constexpr uint32_t CB_PITCH = 0x04, CB_SLICE = 0x08, CB_VIEW = 0x0C, CB_INFO = 0x10, CB_ATTRIB = 0x14,
                          CB_DIM = 0x18, CB_CMASK = 0x1C, CB_CMASK_SLICE = 0x20, CB_FMASK = 0x24,
                          CB_FMASK_SLICE = 0x28;
inline constexpr field CB_FORMAT{2, 6};
inline constexpr field CB_ARRAY_MODE{8, 4};
inline constexpr field CB_FAST_CLEAR{17, 1};       // the target keeps CMASK
inline constexpr field CB_COMPRESSION{18, 1};      // the target keeps FMASK
inline constexpr field CMASK_SLICE_TILE_MAX{0, 14}; // CMASK blocks of a layer - 1
inline constexpr field FMASK_SLICE_TILE_MAX{0, 22}; // FMASK 8x8 tiles of a layer - 1
inline constexpr uint32_t CB_INFO_2D_TILED = 0x400;
inline constexpr uint32_t CB_INFO_1D_TILED = 0x200;
inline constexpr field CB_TILE_SPLIT{5, 4};        // attributes
inline constexpr field CB_NUM_BANKS{10, 2};
inline constexpr field CB_BANK_WIDTH{13, 2};
inline constexpr field CB_BANK_HEIGHT{16, 2};
inline constexpr field CB_MACRO_ASPECT{19, 2};
inline constexpr field VIEW_SLICE_MAX{13, 11};     // colour and depth views: layers - 1
inline constexpr reg32 CB_TARGET_MASK{0x28238};
inline constexpr reg32 CB_SHADER_MASK{0x2823C};
inline constexpr reg32 PA_SC_AA_CONFIG{0x28C04};   // families below 50
inline constexpr field AA_SAMPLES_LOG2{0, 2};      // samples per pixel, log2
inline constexpr reg32 CM_PA_SC_AA_CONFIG{0x28BE0}; // families 50 and 51
inline constexpr field CM_AA_SAMPLES_LOG2{0, 3};
inline constexpr reg32 SQ_PGM_EXPORTS_MISC{0x28350};
inline constexpr field KILL_ALL_PRIMS{0, 1};

// ---- depth, stencil and HTILE ----
inline constexpr reg32 DB_RENDER_CONTROL{0x28000};
inline constexpr reg32 DB_DEPTH_VIEW{0x28008};
inline constexpr reg32 DB_HTILE_DATA_BASE{0x28014};    // >> 8
inline constexpr reg32 DB_Z_INFO{0x28040};
inline constexpr reg32 DB_STENCIL_INFO{0x28044};
inline constexpr reg32 DB_Z_READ_BASE{0x28048};
inline constexpr reg32 DB_STENCIL_READ_BASE{0x2804C};
inline constexpr reg32 DB_Z_WRITE_BASE{0x28050};
inline constexpr reg32 DB_STENCIL_WRITE_BASE{0x28054};
inline constexpr reg32 DB_DEPTH_SIZE{0x28058};
inline constexpr reg32 DB_DEPTH_SLICE{0x2805C};
inline constexpr reg32 DB_DEPTH_CONTROL{0x28800};
inline constexpr reg32 DB_HTILE_SURFACE{0x28ABC};
inline constexpr reg32 CM_DB_RESERVED_A{0x2803C};      // families 50 and 51
inline constexpr reg32 CM_DB_RESERVED_B{0x28804};      // families 50 and 51
inline constexpr reg32 CM_DB_BASE_EXTRA{0x28358};      // families 50 and 51: relocated
inline constexpr field DB_FORMAT{0, 2};                // z info
inline constexpr field DB_ARRAY_MODE{4, 4};
inline constexpr field DB_TILE_SPLIT{8, 3};
inline constexpr field DB_NUM_BANKS{12, 2};
inline constexpr field DB_BANK_WIDTH{16, 2};
inline constexpr field DB_BANK_HEIGHT{20, 2};
inline constexpr field DB_MACRO_ASPECT{24, 2};
inline constexpr field DB_HTILE_ENABLE{29, 1};
inline constexpr uint32_t DB_Z_2D_TILED = 0x40;
inline constexpr uint32_t DB_Z_1D_TILED = 0x20;
inline constexpr field STENCIL_FORMAT{0, 1};          // stencil info
inline constexpr field STENCIL_TILE_SPLIT{8, 3};
inline constexpr field DB_STENCIL_ENABLE{0, 1};       // depth control
inline constexpr field DB_Z_ENABLE{1, 1};
inline constexpr field DEPTH_PITCH_TILE_MAX{0, 11};   // depth size: pitch / 8 - 1
inline constexpr field DEPTH_SLICE_TILE_MAX{0, 22};   // depth slice: 8x8 tiles of a layer - 1
inline constexpr field HTILE_LINEAR{2, 1};            // HTILE surface
inline constexpr uint32_t HTILE_SURFACE_FORCED = 3;
inline constexpr uint32_t DEPTH_FORMAT_16 = 1;        // z info format 1: 16-bit depth
// Colour-format codes the depth and stencil surfaces are checked as.
inline constexpr uint32_t SURF_FORMAT_8 = 1;
inline constexpr uint32_t SURF_FORMAT_16 = 5;
inline constexpr uint32_t SURF_FORMAT_32 = 26;

// ---- streamout ----
inline constexpr reg_array<uint32_t, 4, 16> VGT_STRMOUT_BUFFER_SIZE{0x28AD0};   // dwords
inline constexpr reg_array<uint32_t, 4, 16> VGT_STRMOUT_BUFFER_BASE{0x28AD8};   // >> 8
inline constexpr reg32 VGT_STRMOUT_CONFIG{0x28B94};
inline constexpr reg32 VGT_STRMOUT_BUFFER_CONFIG{0x28B98};

// Array modes of colour, depth and texture surfaces.
inline constexpr uint32_t ARRAY_LINEAR_GENERAL = 0;
inline constexpr uint32_t ARRAY_LINEAR_ALIGNED = 1;
inline constexpr uint32_t ARRAY_1D_TILED_THIN1 = 2;
inline constexpr uint32_t ARRAY_2D_TILED_THIN1 = 4;

// ---- vertical-line wait: the six controllers' registers ----
inline constexpr uint32_t VLINE_CRTCS = 6;
inline constexpr uint32_t VLINE_START_END[VLINE_CRTCS] = {0x6B08, 0x7708, 0x10308, 0x10F08, 0x11B08, 0x12708};
inline constexpr uint32_t VLINE_STATUS[VLINE_CRTCS] = {0x6BB8, 0x77B8, 0x103B8, 0x10FB8, 0x11BB8, 0x127B8};

}  // namespace eg_cs
