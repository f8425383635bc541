// The registers and packets of R600 command streams that the command-stream
// checker validates and the GPU model's draw engine acts on: colour, depth,
// htile and streamout targets, the shader rings and memory export, the
// vertical-line wait, and the type 3 opcodes user streams may carry.
#pragma once

#include "asic/r600/ring_extents.h"
#include "host/lib/reg.h"

namespace r600 {

// ---- register windows the SET_* packets write (first register, last byte) ----
inline constexpr uint32_t CONFIG_REG_FIRST = 0x8000, CONFIG_REG_LAST = 0xABFF;
inline constexpr uint32_t CONTEXT_REG_FIRST = 0x28000, CONTEXT_REG_LAST = 0x28FFF;
inline constexpr uint32_t ALU_CONST_FIRST = 0x30000, ALU_CONST_LAST = 0x31FFF;
inline constexpr uint32_t RESOURCE_FIRST = 0x38000, RESOURCE_LAST = 0x3BFFF;
inline constexpr uint32_t SAMPLER_FIRST = 0x3C000, SAMPLER_LAST = 0x3CFEF;
inline constexpr uint32_t CTL_CONST_FIRST = 0x3CFF0, CTL_CONST_LAST = 0x3E1FF;
inline constexpr uint32_t LOOP_CONST_FIRST = 0x3E200, LOOP_CONST_LAST = 0x3E37F;
inline constexpr uint32_t BOOL_CONST_FIRST = 0x3E380, BOOL_CONST_LAST = 0x3FFFF;
// Registers a command stream can name at all end here.
inline constexpr uint32_t CHECKED_REG_END = 0x3D000;

// ---- type 3 opcodes of user streams (the ring's own are in regs.h) ----
inline constexpr uint32_t PACKET3_SET_PREDICATION = 0x20;
inline constexpr uint32_t PACKET3_START_3D_CMDBUF = 0x24;
inline constexpr uint32_t PACKET3_CONTEXT_CONTROL = 0x28;
inline constexpr uint32_t PACKET3_DRAW_INDEX_IMMD_BE = 0x29;
inline constexpr uint32_t PACKET3_INDEX_TYPE = 0x2A;
inline constexpr uint32_t PACKET3_DRAW_INDEX = 0x2B;
inline constexpr uint32_t PACKET3_DRAW_INDEX_AUTO = 0x2D;
inline constexpr uint32_t PACKET3_DRAW_INDEX_IMMD = 0x2E;
inline constexpr uint32_t PACKET3_NUM_INSTANCES = 0x2F;
inline constexpr uint32_t PACKET3_STRMOUT_BUFFER_UPDATE = 0x34;
inline constexpr uint32_t PACKET3_SET_ALU_CONST = 0x6A;
inline constexpr uint32_t PACKET3_SET_BOOL_CONST = 0x6B;
inline constexpr uint32_t PACKET3_SET_LOOP_CONST = 0x6C;
inline constexpr uint32_t PACKET3_SET_RESOURCE = 0x6D;
inline constexpr uint32_t PACKET3_SET_SAMPLER = 0x6E;
inline constexpr uint32_t PACKET3_SET_CTL_CONST = 0x6F;
inline constexpr uint32_t PACKET3_STRMOUT_BASE_UPDATE = 0x72;
inline constexpr uint32_t PACKET3_SURFACE_BASE_UPDATE = 0x73;

// INDEX_TYPE's payload: 32-bit indices, else 16-bit.
inline constexpr field INDEX_TYPE_32{0, 1};
// WAIT_REG_MEM's first payload dword.
inline constexpr field WAIT_FUNCTION{0, 3};       // 3: equal
inline constexpr field WAIT_MEM_SPACE{4, 1};      // poll memory, not a register
inline constexpr field WAIT_ENGINE_PFP{8, 1};
inline constexpr uint32_t WAIT_FUNCTION_EQUAL = 3;
inline constexpr uint32_t WAIT_FUNCTION_RESERVED = 7;   // no compare the CP runs
// COPY_DW's first payload dword: source and destination are memory.
inline constexpr field COPY_DW_SRC_MEMORY{0, 1};
inline constexpr field COPY_DW_DST_MEMORY{1, 1};
// STRMOUT_BUFFER_UPDATE's first payload dword.
inline constexpr field STRMOUT_STORE_FILLED_SIZE{0, 1};
inline constexpr field STRMOUT_SOURCE_SELECT{1, 2};   // 2: the offset comes from memory
inline constexpr uint32_t STRMOUT_SOURCE_MEMORY = 2;
inline constexpr field STRMOUT_BUFFER_SELECT{8, 2};
// CP DMA command dword: address spaces and increments the checker refuses.
inline constexpr field CP_DMA_SRC_SPACE{26, 1};
inline constexpr field CP_DMA_DST_SPACE{27, 1};
inline constexpr field CP_DMA_SRC_NO_INCREMENT{28, 1};
inline constexpr field CP_DMA_DST_NO_INCREMENT{29, 1};
// SET_PREDICATION's second payload dword.
inline constexpr field PREDICATION_OP{16, 3};
// SET_RESOURCE: seven dwords per resource, the kind in the last one.
inline constexpr uint32_t RESOURCE_DWORDS = 7;
inline constexpr field RESOURCE_KIND{30, 2};
inline constexpr uint32_t RESOURCE_KIND_TEXTURE = 2;
inline constexpr uint32_t RESOURCE_KIND_VERTEX = 3;
// Texture descriptor fields, by word.
inline constexpr field TEX_DIM{0, 3};
inline constexpr field TEX_TILE_MODE{3, 4};
inline constexpr field TEX_PITCH{8, 11};           // pixels / 8 - 1
inline constexpr field TEX_WIDTH{19, 13};          // - 1
inline constexpr field TEX_HEIGHT{0, 13};          // word 1, - 1
inline constexpr field TEX_DEPTH{13, 13};          // word 1, - 1
inline constexpr field TEX_FORMAT{26, 6};          // word 1
inline constexpr field TEX_BASE_LEVEL{28, 4};      // word 4
inline constexpr field TEX_LAST_LEVEL{0, 4};       // word 5
inline constexpr field TEX_BASE_ARRAY{4, 13};      // word 5
inline constexpr field TEX_LAST_ARRAY{17, 13};     // word 5
inline constexpr uint32_t TEX_DIM_3D = 2;
inline constexpr uint32_t TEX_DIM_CUBE = 3;
inline constexpr uint32_t TEX_DIM_1D_ARRAY = 4;
inline constexpr uint32_t TEX_DIM_2D_ARRAY = 5;
inline constexpr uint32_t TEX_DIM_2D_MSAA = 6;     // 6 and 7: the level field counts samples
inline constexpr uint32_t TEX_DIM_2D_MSAA_ARRAY = 7;

// ---- shader set-up ----
inline constexpr reg32 SQ_CONFIG{0x8C00};
inline constexpr field SQ_CONFIG_DX9_CONSTS{2, 1};
// Six shader rings: base (GPU address >> 8) and size (256-byte units) pairs.
inline constexpr reg_array<uint32_t, 6, 8> SQ_RING_BASE{0x8C40};
inline constexpr reg_array<uint32_t, 6, 8> SQ_RING_SIZE{0x8C44};
inline constexpr reg32 SQ_RING_ITEM_SIZE_A{0x8C74};
inline constexpr reg32 SQ_RING_ITEM_SIZE_B{0x8C7C};
inline constexpr reg_array<uint32_t, 9> SQ_RING_ITEMSIZE{0x288A8};
inline constexpr reg32 CP_COHER_BASE{0x85F8};
// Memory export: base (>> 8) and size (256-byte units).
inline constexpr reg32 SX_MEMORY_EXPORT_BASE{0x9010};
inline constexpr reg32 SX_MEMORY_EXPORT_SIZE{0x9014};
// The six shader rings, then the memory-export area, as the checker tracks
// them and the draw engine reaches them.
inline constexpr ring_registers SHADER_RINGS[] = {
    {SQ_RING_BASE[0], SQ_RING_SIZE[0]}, {SQ_RING_BASE[1], SQ_RING_SIZE[1]}, {SQ_RING_BASE[2], SQ_RING_SIZE[2]},
    {SQ_RING_BASE[3], SQ_RING_SIZE[3]}, {SQ_RING_BASE[4], SQ_RING_SIZE[4]}, {SQ_RING_BASE[5], SQ_RING_SIZE[5]},
    {SX_MEMORY_EXPORT_BASE, SX_MEMORY_EXPORT_SIZE},
};
inline constexpr uint32_t RING_COUNT = sizeof SHADER_RINGS / sizeof SHADER_RINGS[0];
inline constexpr uint32_t EXPORT_RING = RING_COUNT - 1;
// Program starts of the five shader stages (GPU address >> 8).
inline constexpr reg32 SQ_PGM_START_PS{0x28840};
inline constexpr reg32 SQ_PGM_START_VS{0x28858};
inline constexpr reg32 SQ_PGM_START_GS{0x2886C};
inline constexpr reg32 SQ_PGM_START_ES{0x28880};
inline constexpr reg32 SQ_PGM_START_FS{0x28894};
// Constant-buffer bases (>> 8) and sizes (256-byte units): 16 each of the
// pixel, vertex and geometry shaders.
inline constexpr reg_array<uint32_t, 48> SQ_ALU_CONST_CACHE{0x28940};
inline constexpr reg_array<uint32_t, 48> SQ_ALU_CONST_BUFFER_SIZE{0x28140};
inline constexpr field ALU_CONST_BUFFER_SIZE{0, 9};
inline constexpr uint32_t ALU_CONST_BUFFER_SIZE_SHIFT = 8;
// The engines' tiling: log2 of the pipes and banks.
inline constexpr reg32 GB_TILING_CONFIG{0x98F0};
inline constexpr field TILING_PIPES_LOG2{1, 3};
inline constexpr field TILING_BANKS_LOG2{4, 2};
inline constexpr reg32 SQ_PGM_EXPORTS_MISC{0x28350};
inline constexpr field KILL_ALL_PRIMS{0, 1};

// ---- colour targets ----
inline constexpr reg_array<uint32_t, 8> CB_COLOR_BASE{0x28040};   // >> 8
inline constexpr reg_array<uint32_t, 8> CB_COLOR_SIZE{0x28060};
inline constexpr field PITCH_TILE_MAX{0, 10};    // pitch / 8 - 1
inline constexpr field SLICE_TILE_MAX{10, 20};   // pixels of a slice / 64 - 1
inline constexpr reg_array<uint32_t, 8> CB_COLOR_VIEW{0x28080};
inline constexpr field VIEW_SLICE_MAX{13, 11};
inline constexpr field VIEW_LINEAR_SLACK{0, 8};  // bytes added to a linear target's size
inline constexpr reg_array<uint32_t, 8> CB_COLOR_INFO{0x280A0};
inline constexpr field CB_FORMAT{2, 6};
inline constexpr field CB_ARRAY_MODE{8, 4};
inline constexpr field CB_TILE_MODE{18, 2};      // 0 none, 1 CMASK, 2 CMASK and FMASK
inline constexpr reg_array<uint32_t, 8> CB_COLOR_CMASK{0x280C0};  // >> 8
inline constexpr reg_array<uint32_t, 8> CB_COLOR_FMASK{0x280E0};  // >> 8
inline constexpr reg_array<uint32_t, 8> CB_COLOR_MASK{0x28100};
inline constexpr field CMASK_BLOCK_MAX{0, 12};
inline constexpr field FMASK_TILE_MAX{12, 20};
inline constexpr reg32 CB_TARGET_MASK{0x28238};
inline constexpr reg32 CB_SHADER_MASK{0x2823C};
inline constexpr reg32 CB_COLOR_CONTROL{0x28808};
inline constexpr field CB_SPECIAL_OP{4, 3};
inline constexpr uint32_t CB_SPECIAL_OP_RESOLVE = 7;
inline constexpr field CB_ROP3{16, 8};
inline constexpr uint32_t ROP3_COPY = 0xCC;
inline constexpr reg32 PA_SC_AA_CONFIG{0x28C04};
inline constexpr field MSAA_NUM_SAMPLES{0, 2};   // log2

// Array modes of colour, depth and texture surfaces.
inline constexpr uint32_t ARRAY_LINEAR_GENERAL = 0;
inline constexpr uint32_t ARRAY_LINEAR_ALIGNED = 1;
inline constexpr uint32_t ARRAY_1D_TILED_THIN1 = 2;
inline constexpr uint32_t ARRAY_2D_TILED_THIN1 = 4;
// The tiling the kernel knows of a buffer, ORed into a colour info value.
inline constexpr uint32_t CB_INFO_2D_TILED = 0x400;
inline constexpr uint32_t CB_INFO_1D_TILED = 0x200;

// ---- depth and htile ----
inline constexpr reg32 DB_DEPTH_SIZE{0x28000};
inline constexpr reg32 DB_DEPTH_VIEW{0x28004};
inline constexpr reg32 DB_DEPTH_BASE{0x2800C};   // >> 8
inline constexpr reg32 DB_DEPTH_INFO{0x28010};
inline constexpr field DB_FORMAT{0, 3};
inline constexpr field DB_ARRAY_MODE{15, 4};
inline constexpr field DB_HTILE_ENABLE{25, 1};
inline constexpr reg32 DB_HTILE_DATA_BASE{0x28014};   // >> 8
inline constexpr reg32 DB_DEPTH_CONTROL{0x28800};
inline constexpr field DB_STENCIL_ENABLE{0, 1};
inline constexpr field DB_Z_ENABLE{1, 1};
inline constexpr reg32 DB_HTILE_SURFACE{0x28D24};
inline constexpr field HTILE_LINEAR{2, 1};
inline constexpr uint32_t HTILE_SURFACE_FORCED = 3;

// ---- streamout ----
inline constexpr reg32 VGT_STRMOUT_EN{0x28AB0};
inline constexpr reg32 VGT_STRMOUT_BUFFER_EN{0x28B20};
inline constexpr reg_array<uint32_t, 4, 16> VGT_STRMOUT_BUFFER_SIZE{0x28AD0};   // dwords
inline constexpr reg_array<uint32_t, 4, 16> VGT_STRMOUT_BUFFER_BASE{0x28AD8};   // >> 8

// ---- vertical-line wait ----
inline constexpr reg_array<uint32_t, 2, 0x800> D_MODE_VLINE_START_END{0x6538};
inline constexpr reg_array<uint32_t, 2, 0x800> D_MODE_VLINE_STATUS{0x653C};
inline constexpr uint32_t VLINE_STATUS_MASK = 0x1000;

}  // namespace r600
