// The R600 command-stream checker (families 27 to 38): it walks a user's
// graphics IB once, refuses every packet or register write that could reach
// memory or registers the submitter does not own, relocates every buffer
// address, and before each draw proves from the tracked target state that
// every enabled colour, depth, htile and streamout buffer fits its buffer.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "asic/r600/cs_formats.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/extents.h"
#include "device/cs.h"

struct vazodu_bo;

// The shader rings (and the memory-export area) as one IB sets them: the
// buffer and offset of each base relocated in this IB, and the bytes of each
// size it wrote. The ring writes every size 0 before the IB, so a ring this
// IB gives no size reaches nothing; one it sizes must have its base in this
// IB, as whatever base an earlier IB left is no buffer of this one.
struct r600_cs_rings {
    static constexpr uint32_t MAX = 9;
    vazodu_bo* bo[MAX];
    uint64_t offset[MAX];
    uint64_t bytes[MAX];
    bool sized[MAX];
    bool dirty;

    void relocate(uint32_t k, vazodu_bo* buffer, uint32_t value)
    {
        bo[k] = buffer;
        offset[k] = uint64_t(value) << r600::RING_BASE_SHIFT;
        dirty = true;
    }
    void size(uint32_t k, uint32_t value)
    {
        bytes[k] = r600::ring_bytes(value);
        sized[k] = true;
        dirty = true;
    }
};
static_assert(r600::RING_COUNT <= r600_cs_rings::MAX);

// Proves the first `count` rings at a draw: a base relocated without its size
// is refused, as is a size above 0 without a base in this IB and an extent
// past its buffer; `fn` names the checker in the messages.
int r600_cs_validate_rings(r600_cs_rings* rings, uint32_t count, const char* fn);

// What one IB has set up so far; lives for one call of r600_cs_parse.
struct r600_cs_track {
    uint32_t group_size;
    uint32_t bank_count;
    uint32_t pipe_count;
    uint32_t shader_config;
    uint32_t log_samples;
    uint32_t samples;
    uint32_t cb_base_patched[8];
    vazodu_bo* cb_bo[8];
    uint64_t cb_bo_gpu[8];
    uint64_t cb_bo_offset[8];
    vazodu_bo* cb_fmask_bo[8];
    uint64_t cb_fmask_offset[8];
    vazodu_bo* cb_cmask_bo[8];
    uint64_t cb_cmask_offset[8];
    uint32_t cb_mask[8];
    uint32_t cb_info[8];
    uint32_t cb_view[8];
    uint32_t cb_size_index[8];
    uint32_t cb_target_mask;
    uint32_t cb_shader_mask;
    bool cb_resolve;   // the colour control's special op resolves into target 1
    uint32_t cb_size[8];
    uint32_t so_enable;
    uint32_t so_buffer_enable;
    vazodu_bo* so_bo[4];
    uint64_t so_bo_gpu[4];
    uint64_t so_offset[4];
    uint64_t so_size[4];   // bytes
    uint32_t db_control;
    uint32_t db_info;
    uint32_t db_size_index;
    uint32_t db_view;
    uint32_t db_size;
    uint64_t db_offset;
    vazodu_bo* db_bo;
    uint64_t db_bo_gpu;
    bool kill_all_prims;
    bool cb_dirty;
    bool db_dirty;
    bool so_dirty;
    vazodu_bo* htile_bo;
    uint64_t htile_offset;
    uint32_t htile_surface;
    // The shader rings, then the memory-export area (r600::SHADER_RINGS).
    r600_cs_rings rings;
    // Bytes per index of DRAW_INDEX, from INDEX_TYPE.
    uint32_t index_bytes;
    // The constant buffers: the bases this IB relocated, the size
    // registers, and which sizes are not zero (those the shaders read).
    vazodu_bo* const_bo[48];
    uint64_t const_offset[48];
    uint32_t const_size[48];
    uint64_t const_sized;
    bool const_dirty;
    // The last texture descriptor that passed (its words as the stream gave
    // them) and its buffers: draws mostly load the same texture again, and
    // the same words on the same buffers pass again within one IB.
    bool texture_passed;
    uint32_t texture_words[r600::RESOURCE_DWORDS];
    const vazodu_bo* texture_bo;
    const vazodu_bo* texture_mip_bo;
};

// The depth view an IB starts from: slices 0 to 2046.
inline constexpr uint32_t R600_DB_VIEW_START = 0xFFFFC000;

// Zeroes the record and gives it the state of a fresh IB.
void r600_cs_track_init(r600_cs_track* track);
// The ring words that put the engine into that state, written before every
// user IB of the graphics ring.
extern const std::span<const uint32_t> r600_ib_start_state;

int r600_cs_parse(vazodu_cs_parser* p);
int r600_cs_check_reg(vazodu_cs_parser* p, uint32_t reg, uint32_t idx);
bool r600_is_safe_reg(vazodu_cs_parser* p, uint32_t reg, uint32_t idx);
// The wait-for-vline sequence at the parser's position (after its type 0
// header); the two tables hold the registers of `crtcs` display controllers.
// The type 0 packet of a vertical-line wait (the first controller's
// start/end register alone) and the sequence after it.
int r600_cs_vline_packet(vazodu_cs_parser* p, const vazodu_cs_packet& pkt, const uint32_t* vline_start_end,
                         const uint32_t* vline_status, uint32_t crtcs);
int r600_cs_common_vline_parse(vazodu_cs_parser* p, const uint32_t* vline_start_end, const uint32_t* vline_status,
                               uint32_t crtcs);
int r600_cs_track_check(vazodu_cs_parser* p);
// The texture resource whose first word is at idx, its base and mipmap in
// the two buffers: its format, tiling and alignments, and a base buffer
// that holds its first level.
int r600_check_texture_resource(vazodu_cs_parser* p, uint32_t idx, const vazodu_bo_list_entry* base_reloc,
                                const vazodu_bo_list_entry* mip_reloc);

// ---- surface formats and tiling, shared with the later checkers ----
inline uint32_t r600_mip_minify(uint32_t size, uint32_t level)
{
    return r600_extents::mip_minify(size, level);
}

using r600_array_mode_params = r600_extents::array_mode_params;
inline int r600_array_mode_align(const r600_array_mode_params* values, uint32_t* pitch_align, uint32_t* height_align,
                                 uint32_t* depth_align, uint64_t* base_align)
{
    return r600_extents::array_mode_align(values, pitch_align, height_align, depth_align, base_align);
}

// The safe-register bitmap: a clear bit lets a register through unchecked.
inline constexpr uint32_t R600_REG_SAFE_BM_WORDS = 1952;
extern const std::array<uint32_t, R600_REG_SAFE_BM_WORDS> r600_reg_safe_bm;
