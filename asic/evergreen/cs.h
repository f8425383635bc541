// The Evergreen and Northern Islands graphics command-stream checker
// (families 39 to 51): one pass over a user's IB that refuses any packet or
// register write reaching memory or registers the submitter does not own,
// relocates every buffer address, and before each draw or dispatch proves
// from the tracked state that every colour, depth, stencil, HTILE and
// streamout buffer, and each texture when it is loaded, fits its buffer.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "asic/evergreen/cs_regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/r600/cs.h"
#include "asic/r600/cs_packets.h"
#include "device/bo.h"
#include "device/cs.h"
#include "host/lib/errno.h"
#include "host/log.h"

// Every message of the checker refuses a stream or warns of a bad one: a
// path that prints is off the hot path, and laid out apart from it.
[[gnu::cold]] int print_log(const char* fmt, ...);

struct vazodu_bo;

// What one IB has set up so far; lives for one call of evergreen_cs_parse.
struct evergreen_cs_track {
    uint32_t group_size;
    uint32_t nbanks;
    uint32_t npipes;
    uint32_t row_size;
    uint32_t nsamples;   // of the colour targets
    vazodu_bo* cb_color_bo[eg_cs::CB_COUNT];
    uint32_t cb_color_bo_offset[eg_cs::CB_COUNT];   // 256-byte units, as written
    vazodu_bo* cb_color_fmask_bo[eg_cs::CB_WITH_MASKS];
    vazodu_bo* cb_color_cmask_bo[eg_cs::CB_WITH_MASKS];
    uint32_t cb_color_info[eg_cs::CB_COUNT];
    uint32_t cb_color_view[eg_cs::CB_COUNT];
    uint32_t cb_color_pitch[eg_cs::CB_COUNT];
    uint32_t cb_color_slice[eg_cs::CB_COUNT];
    uint32_t cb_color_slice_idx[eg_cs::CB_COUNT];
    uint32_t cb_color_attrib[eg_cs::CB_COUNT];
    uint32_t cb_color_cmask_slice[eg_cs::CB_WITH_MASKS];
    uint32_t cb_color_fmask_slice[eg_cs::CB_WITH_MASKS];
    uint64_t cb_color_cmask_offset[eg_cs::CB_WITH_MASKS];   // bytes
    uint64_t cb_color_fmask_offset[eg_cs::CB_WITH_MASKS];   // bytes
    uint32_t cb_target_mask;
    uint32_t cb_shader_mask;
    uint32_t vgt_strmout_config;
    uint32_t vgt_strmout_buffer_config;
    vazodu_bo* vgt_strmout_bo[4];
    uint64_t vgt_strmout_bo_offset[4];   // bytes
    uint64_t vgt_strmout_size[4];        // bytes
    uint32_t db_depth_control;
    uint32_t db_depth_view;
    uint32_t db_depth_slice;
    uint32_t db_depth_size;
    uint32_t db_z_info;
    uint32_t db_z_read_offset;
    uint32_t db_z_write_offset;
    vazodu_bo* db_z_read_bo;
    vazodu_bo* db_z_write_bo;
    uint32_t db_s_info;
    uint32_t db_s_read_offset;
    uint32_t db_s_write_offset;
    vazodu_bo* db_s_read_bo;
    vazodu_bo* db_s_write_bo;
    bool sx_misc_kill_all_prims;
    bool cb_dirty;
    bool db_dirty;
    bool streamout_dirty;
    uint32_t htile_offset;               // 256-byte units, as written
    uint32_t htile_surface;
    vazodu_bo* htile_bo;
    uint64_t indirect_draws_size;
    // What the indexed draws fetch from: the index size, the buffer of
    // INDEX_BASE (none until this IB sets it: a draw fetching from it is
    // refused) and INDEX_BUFFER_SIZE.
    uint32_t index_bytes;
    const vazodu_bo* index_bo;
    uint64_t index_offset;   // bytes
    uint64_t index_count;    // indices
    const uint32_t* reg_safe_bm;
    // The six shader rings, the two temporary rings and the memory-export
    // area (eg_cs::SHADER_RINGS), proven at the draw.
    r600_cs_rings rings;
    // The last texture descriptor that passed (its words as the hardware
    // gets them, tiling merged) and its buffers: draws mostly load the same
    // texture again, and the same words on the same buffers pass again.
    bool texture_passed;
    uint32_t texture_words[eg_cs::RESOURCE_DWORDS];
    const vazodu_bo* texture_bo;
    const vazodu_bo* texture_mip_bo;
};

static_assert(eg_cs::RING_COUNT <= r600_cs_rings::MAX);

// The number-of-banks code the tiling words carry, from the configured
// number of banks.
inline uint32_t evergreen_cs_banks_code(const evergreen_cs_track* track)
{
    switch (track->nbanks) {
    case 2: return 0;
    case 4: return 1;
    case 16: return 3;
    default: return 2;
    }
}

// The depth view an IB starts from: slices 0 to 2046.
inline constexpr uint32_t EVERGREEN_DB_VIEW_START = 0xFFFFC000;

// Zeroes the record and gives it the state of a fresh IB (the tiling
// configuration and bitmap come from the device at the parse).
void evergreen_cs_track_init(evergreen_cs_track* track);
// The ring words that put the engine into that state, written before every
// user IB of the graphics ring: families 39 to 49, and 50 and 51 without VM.
extern const std::span<const uint32_t> evergreen_ib_start_state;
extern const std::span<const uint32_t> cayman_ib_start_state;

int evergreen_cs_handle_reg(vazodu_cs_parser* p, uint32_t reg, uint32_t idx);
// CLEAR_STATE: the track takes the context the engine is cleared to (the
// device's clear state, every other register at its reset value), with no
// buffer behind any base.
void evergreen_cs_track_clear_state(vazodu_cs_parser* p);

// The context registers that hold the base of a buffer the GPU reads for an
// unknown length (shader programs, constant buffers), one bit each from the
// window's first: the most frequent relocated registers, which the walk
// relocates without the full register check.
inline constexpr uint32_t READ_BASE_BM_WORDS = (eg_cs::CONTEXT_WINDOW.last + 1 - eg_cs::CONTEXT_WINDOW.first) / 128;
extern const std::array<uint32_t, READ_BASE_BM_WORDS> evergreen_read_base_bm;

inline bool evergreen_reg_is_read_base(uint32_t reg)
{
    const uint32_t i = (reg - eg_cs::CONTEXT_WINDOW.first) >> 2;
    return i < READ_BASE_BM_WORDS * 32 && evergreen_read_base_bm[i >> 5] >> (i & 31) & 1;
}

// A base register (value in 256-byte units at IB index idx) relocated by the
// NOP that follows: it must start inside its buffer. `message` names the
// register when the relocation is missing; the buffer goes to *bo if asked.
inline int evergreen_cs_relocate_base(vazodu_cs_parser* p, uint32_t reg, uint32_t idx, uint32_t value,
                                      const char* message, vazodu_bo** bo = nullptr)
{
    constexpr const char* fn = "evergreen_cs_handle_reg";
    vazodu_bo_list_entry* reloc;
    if (r600_cs_reloc(p, &reloc)) {
        print_log(message, fn, reg);
        return -EINVAL;
    }
    const uint64_t offset = uint64_t(value) << 8;
    const uint64_t size = vazodu_bo_size(reloc->robj);
    if (offset >= size) {
        print_log("Warning %s 0x%04X base 0x%llx past its bo (%llu)\n", fn, reg, static_cast<unsigned long long>(offset),
                  static_cast<unsigned long long>(size));
        return -EINVAL;
    }
    p->ib.ptr[idx] = value + static_cast<uint32_t>(reloc->gpu_offset >> 8);
    if (bo)
        *bo = reloc->robj;
    return 0;
}
int evergreen_cs_track_check(vazodu_cs_parser* p);
// The texture descriptor at idx (eight words as submitted, tiling merged),
// its base and mip-map buffers (mip may be NULL for a multisample one).
int evergreen_cs_track_validate_texture(vazodu_cs_parser* p, const uint32_t* words, const vazodu_bo* texture,
                                        const vazodu_bo* mipmap);

// One surface as the draw-time checks see it: the register codes, then the
// alignments and layer size the check computes.
struct evergreen_surface {
    uint32_t nbx;
    uint32_t nby;
    uint32_t format;
    uint32_t mode;
    uint32_t nbanks;
    uint32_t bankw;
    uint32_t bankh;
    uint32_t tsplit;
    uint32_t mtilea;
    uint32_t nsamples;
    uint32_t bpe;
    uint64_t layer_size;
    uint32_t palign;
    uint32_t halign;
    uint64_t base_align;
};
int evergreen_surface_value_conv_check(vazodu_cs_parser* p, evergreen_surface* surf, const char* prefix);
// With no prefix it only fills the computed fields and prints nothing.
int evergreen_surface_check(vazodu_cs_parser* p, evergreen_surface* surf, const char* prefix);
int evergreen_cs_track_validate_htile(vazodu_cs_parser* p);

// The safe-register bitmaps: a clear bit lets a register through unchecked.
extern const std::array<uint32_t, eg_cs::SAFE_BM_WORDS> evergreen_reg_safe_bm;
extern const std::array<uint32_t, eg_cs::SAFE_BM_WORDS> cayman_reg_safe_bm;

inline bool evergreen_reg_is_safe(const uint32_t* bm, uint64_t reg)
{
    return reg < eg_cs::SAFE_BM_END && !(bm[reg >> 7] >> ((reg >> 2) & 31) & 1);
}
