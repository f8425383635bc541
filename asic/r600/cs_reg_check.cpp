// Register writes of R600 command streams: the safe-register bitmap, built at
// compile time from the ranges user streams may write unchecked, and the
// check of every other register a SET_CONFIG_REG or SET_CONTEXT_REG names
// (relocate it, record it for the draw-time track check, or forbid it).
#include <array>
#include <cstddef>

#include "asic/r600/cs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/cs_walk.h"
#include "device/bo.h"
#include "host/lib/errno.h"
#include "host/log.h"

namespace {

using namespace r600;

struct reg_range {
    uint32_t first;
    uint32_t last;   // inclusive
};

// Registers a user stream may write as it likes. The memory-export size
// (0x9014) is not among them: it bounds what the export base reaches, so
// the checker tracks it like the shader rings' sizes.
constexpr reg_range safe_ranges[] = {
    {0x08040, 0x08040}, {0x08490, 0x08490}, {0x085F0, 0x085F4}, {0x088B0, 0x088B0}, {0x088C4, 0x088CC},
    {0x088D4, 0x088D4}, {0x088E8, 0x088E8}, {0x08958, 0x0895C}, {0x08970, 0x08974}, {0x08A14, 0x08A14},
    {0x08B10, 0x08B10}, {0x08B20, 0x08B20}, {0x08B40, 0x08B4C}, {0x08BF0, 0x08BF0}, {0x08C04, 0x08C14},
    {0x08D8C, 0x08D8C},
    {0x09100, 0x09100}, {0x0913C, 0x0913C}, {0x09400, 0x0948C}, {0x09508, 0x09508}, {0x09604, 0x09604},
    {0x09700, 0x09700}, {0x09714, 0x09714}, {0x09830, 0x09830}, {0x09838, 0x09838},
    {0x0A400, 0x0A51C}, {0x0A600, 0x0A71C}, {0x0A800, 0x0A91C}, {0x0AA00, 0x0AA44},
    {0x28028, 0x28034}, {0x28120, 0x2812C}, {0x28140, 0x28230}, {0x28240, 0x28244}, {0x28250, 0x2834C},
    {0x28354, 0x28354}, {0x28380, 0x285B8}, {0x28614, 0x28638}, {0x28644, 0x286E4}, {0x28780, 0x287A0},
    {0x28804, 0x28804}, {0x2880C, 0x28820}, {0x28850, 0x28854}, {0x28868, 0x28868}, {0x2887C, 0x2887C},
    {0x28890, 0x28890}, {0x288A4, 0x288A4}, {0x288CC, 0x288E0},
    {0x28A00, 0x28A40}, {0x28A48, 0x28A50}, {0x28A6C, 0x28A6C}, {0x28A84, 0x28A84}, {0x28A94, 0x28A94},
    {0x28AA0, 0x28AA4}, {0x28AB4, 0x28AB8}, {0x28AD4, 0x28AD4}, {0x28AE4, 0x28AE4}, {0x28AF4, 0x28AF4},
    {0x28B04, 0x28B04}, {0x28B28, 0x28B30}, {0x28B38, 0x28B38},
    {0x28C00, 0x28C00}, {0x28C08, 0x28C20}, {0x28C30, 0x28C3C}, {0x28C48, 0x28C48}, {0x28D0C, 0x28D10},
    {0x28D28, 0x28D34}, {0x28D44, 0x28D44}, {0x28DF8, 0x28E7C},
    {0x3CFF4, 0x3CFF4},
};

constexpr std::array<uint32_t, R600_REG_SAFE_BM_WORDS> make_safe_bitmap()
{
    std::array<uint32_t, R600_REG_SAFE_BM_WORDS> bm{};
    for (uint32_t& w : bm)
        w = 0xFFFFFFFF;
    for (const reg_range& r : safe_ranges)
        for (uint32_t reg = r.first; reg <= r.last; reg += 4)
            bm[reg >> 7] &= ~(1u << ((reg >> 2) & 31));
    return bm;
}

constexpr auto safe_bitmap = make_safe_bitmap();

constexpr uint32_t count_clear_bits()
{
    uint32_t n = 0;
    for (uint32_t w : safe_bitmap)
        for (uint32_t b = 0; b < 32; ++b)
            n += !(w >> b & 1);
    return n;
}
// 755 registers less the memory-export size.
static_assert(count_clear_bits() == 754);
static_assert(R600_REG_SAFE_BM_WORDS * 128 == CHECKED_REG_END);

r600_cs_track* track_of(vazodu_cs_parser* p)
{
    return static_cast<r600_cs_track*>(p->track);
}

void patch(vazodu_cs_parser* p, uint32_t idx, uint32_t value)
{
    p->ib.ptr[idx] = value;
}

// Takes the relocation that must follow; its message names the register.
int take_reloc(vazodu_cs_parser* p, const char* message, uint32_t reg, vazodu_bo_list_entry** reloc)
{
    if (r600_cs_reloc(p, reloc)) {
        print_log(message, "r600_cs_check_reg", reg);
        return -EINVAL;
    }
    return 0;
}

// The register's value becomes its buffer's GPU address >> 8.
void add_gpu_shifted(vazodu_cs_parser* p, uint32_t idx, uint32_t value, const vazodu_bo_list_entry* reloc)
{
    patch(p, idx, value + static_cast<uint32_t>(reloc->gpu_offset >> 8));
}

constexpr const char* BAD_CONTEXT_REG = "Warning %s bad SET_CONTEXT_REG 0x%04X\n";

// A base the GPU reads from (shader programs, constant buffers): the
// length read is not known here, but it must start inside its buffer.
int relocate_read_base(vazodu_cs_parser* p, uint32_t reg, uint32_t idx, uint32_t value)
{
    vazodu_bo_list_entry* reloc;
    if (take_reloc(p, BAD_CONTEXT_REG, reg, &reloc))
        return -EINVAL;
    const uint64_t offset = uint64_t(value) << 8;
    const uint64_t size = vazodu_bo_size(reloc->robj);
    if (offset >= size) {
        print_log("Warning %s 0x%04X base 0x%llx past its bo (%llu)\n", "r600_cs_check_reg", reg,
                  static_cast<unsigned long long>(offset), static_cast<unsigned long long>(size));
        return -EINVAL;
    }
    add_gpu_shifted(p, idx, value, reloc);
    return 0;
}

// A shader ring or the memory-export area: relocated now, its extent proven
// at the draw once its size is known.
int relocate_ring(vazodu_cs_parser* p, uint32_t ring, uint32_t reg, uint32_t idx, uint32_t value, const char* message)
{
    r600_cs_track* track = track_of(p);
    vazodu_bo_list_entry* reloc;
    if (take_reloc(p, message, reg, &reloc))
        return -EINVAL;
    track->ring_bo[ring] = reloc->robj;
    track->ring_offset[ring] = uint64_t(value) << 8;
    track->ring_dirty = true;
    add_gpu_shifted(p, idx, value, reloc);
    return 0;
}

void size_ring(r600_cs_track* track, uint32_t ring, uint32_t value)
{
    track->ring_bytes[ring] = uint64_t(value) << SQ_RING_SIZE_SHIFT;
    track->ring_sized[ring] = true;
    track->ring_dirty = true;
}

constexpr uint32_t EXPORT_RING = 6;

bool tile_mode_set(const r600_cs_track* track, uint32_t i)
{
    return CB_TILE_MODE.get(track->cb_info[i]) != 0;
}

// CMASK and FMASK bases: their own relocation when one follows, else the
// colour buffer's.
int mask_surface(vazodu_cs_parser* p, uint32_t reg, uint32_t idx, uint32_t value, uint32_t i, bool fmask)
{
    r600_cs_track* track = track_of(p);
    vazodu_bo** bo = fmask ? &track->cb_fmask_bo[i] : &track->cb_cmask_bo[i];
    uint64_t* offset = fmask ? &track->cb_fmask_offset[i] : &track->cb_cmask_offset[i];
    if (r600_cs_next_is_nop(p)) {
        vazodu_bo_list_entry* reloc;
        if (take_reloc(p, "Error %s bad SET_CONTEXT_REG 0x%04X\n", reg, &reloc))
            return -EINVAL;
        *bo = reloc->robj;
        *offset = uint64_t(value) << 8;
        add_gpu_shifted(p, idx, value, reloc);
    } else if (track->cb_base_patched[i]) {
        *bo = track->cb_bo[i];
        *offset = track->cb_bo_offset[i];
        patch(p, idx, track->cb_base_patched[i]);
    } else {
        print_log("Error %s Broken old userspace ? no cb_color0_base supplied before trying to write 0x%08X\n",
                  "r600_cs_check_reg", reg);
        return -EINVAL;
    }
    if (tile_mode_set(track, i))
        track->cb_dirty = true;
    return 0;
}

bool keep_tiling(const vazodu_cs_parser* p)
{
    return p->cs_flags & VAZODU_CS_KEEP_TILING_FLAGS;
}

// The tiling of the buffer the next relocation names, when the kernel is
// to supply it (the client does not keep its own) and a relocation follows.
int kernel_tiling(vazodu_cs_parser* p, uint32_t reg, const char* message, vazodu_bo_list_entry** reloc)
{
    *reloc = nullptr;
    if (keep_tiling(p) || !r600_cs_next_is_nop(p))
        return 0;
    return take_reloc(p, message, reg, reloc);
}

int check_colour_reg(vazodu_cs_parser* p, uint32_t reg, uint32_t idx, uint32_t value)
{
    r600_cs_track* track = track_of(p);
    if (CB_COLOR_BASE.contains(reg)) {
        const uint32_t i = CB_COLOR_BASE.index_of(reg);
        vazodu_bo_list_entry* reloc;
        if (take_reloc(p, BAD_CONTEXT_REG, reg, &reloc))
            return -EINVAL;
        track->cb_bo_offset[i] = uint64_t(value) << 8;
        add_gpu_shifted(p, idx, value, reloc);
        track->cb_base_patched[i] = p->ib.ptr[idx];
        track->cb_bo[i] = reloc->robj;
        track->cb_bo_gpu[i] = reloc->gpu_offset;
        track->cb_dirty = true;
        return 0;
    }
    if (CB_COLOR_SIZE.contains(reg)) {
        const uint32_t i = CB_COLOR_SIZE.index_of(reg);
        track->cb_size[i] = value;
        track->cb_size_index[i] = idx;
        track->cb_dirty = true;
        return 0;
    }
    if (CB_COLOR_VIEW.contains(reg)) {
        track->cb_view[CB_COLOR_VIEW.index_of(reg)] = value;
        track->cb_dirty = true;
        return 0;
    }
    if (CB_COLOR_INFO.contains(reg)) {
        const uint32_t i = CB_COLOR_INFO.index_of(reg);
        vazodu_bo_list_entry* reloc;
        if (kernel_tiling(p, reg, "Error %s bad SET_CONTEXT_REG 0x%04X\n", &reloc))
            return -EINVAL;
        if (reloc) {
            if (reloc->tiling_flags & VAZODU_TILING_MACRO)
                value |= CB_INFO_2D_TILED;
            else if (reloc->tiling_flags & VAZODU_TILING_MICRO)
                value |= CB_INFO_1D_TILED;
            patch(p, idx, value);
        }
        track->cb_info[i] = value;
        track->cb_dirty = true;
        return 0;
    }
    if (CB_COLOR_CMASK.contains(reg))
        return mask_surface(p, reg, idx, value, CB_COLOR_CMASK.index_of(reg), false);
    if (CB_COLOR_FMASK.contains(reg))
        return mask_surface(p, reg, idx, value, CB_COLOR_FMASK.index_of(reg), true);
    if (CB_COLOR_MASK.contains(reg)) {
        const uint32_t i = CB_COLOR_MASK.index_of(reg);
        track->cb_mask[i] = value;
        if (tile_mode_set(track, i))
            track->cb_dirty = true;
        return 0;
    }
    return 1;
}

int check_depth_reg(vazodu_cs_parser* p, uint32_t reg, uint32_t idx, uint32_t value)
{
    r600_cs_track* track = track_of(p);
    vazodu_bo_list_entry* reloc;
    switch (reg) {
    case DB_DEPTH_SIZE.offset:
        track->db_size = value;
        track->db_size_index = idx;
        break;
    case DB_DEPTH_VIEW.offset:
        track->db_view = value;
        break;
    case DB_DEPTH_BASE.offset:
        if (take_reloc(p, BAD_CONTEXT_REG, reg, &reloc))
            return -EINVAL;
        track->db_offset = uint64_t(value) << 8;
        add_gpu_shifted(p, idx, value, reloc);
        track->db_bo = reloc->robj;
        track->db_bo_gpu = reloc->gpu_offset;
        break;
    case DB_DEPTH_INFO.offset:
        if (kernel_tiling(p, reg, BAD_CONTEXT_REG, &reloc))
            return -EINVAL;
        if (reloc) {
            value = DB_ARRAY_MODE.set(value, (reloc->tiling_flags & VAZODU_TILING_MACRO) ? ARRAY_2D_TILED_THIN1
                                                                                           : ARRAY_1D_TILED_THIN1);
            patch(p, idx, value);
        }
        track->db_info = value;
        break;
    case DB_HTILE_DATA_BASE.offset:
        if (take_reloc(p, BAD_CONTEXT_REG, reg, &reloc))
            return -EINVAL;
        track->htile_offset = uint64_t(value) << 8;
        add_gpu_shifted(p, idx, value, reloc);
        track->htile_bo = reloc->robj;
        break;
    case DB_DEPTH_CONTROL.offset:
        track->db_control = value;
        break;
    case DB_HTILE_SURFACE.offset:
        track->htile_surface = value;
        patch(p, idx, value | HTILE_SURFACE_FORCED);
        break;
    default:
        return 1;
    }
    track->db_dirty = true;
    return 0;
}

int check_streamout_reg(vazodu_cs_parser* p, uint32_t reg, uint32_t idx, uint32_t value)
{
    r600_cs_track* track = track_of(p);
    if (reg == VGT_STRMOUT_EN.offset) {
        track->so_enable = value;
    } else if (reg == VGT_STRMOUT_BUFFER_EN.offset) {
        track->so_buffer_enable = value;
    } else if (VGT_STRMOUT_BUFFER_SIZE.contains(reg) && (reg - VGT_STRMOUT_BUFFER_SIZE.offset) % 16 == 0) {
        track->so_size[VGT_STRMOUT_BUFFER_SIZE.index_of(reg)] = value << 2;
    } else if (VGT_STRMOUT_BUFFER_BASE.contains(reg) && (reg - VGT_STRMOUT_BUFFER_BASE.offset) % 16 == 0) {
        const uint32_t j = VGT_STRMOUT_BUFFER_BASE.index_of(reg);
        vazodu_bo_list_entry* reloc;
        if (take_reloc(p, BAD_CONTEXT_REG, reg, &reloc))
            return -EINVAL;
        track->so_offset[j] = uint64_t(value) << 8;
        add_gpu_shifted(p, idx, value, reloc);
        track->so_bo[j] = reloc->robj;
        track->so_bo_gpu[j] = reloc->gpu_offset;
    } else {
        return 1;
    }
    track->so_dirty = true;
    return 0;
}

int check_shader_reg(vazodu_cs_parser* p, uint32_t reg, uint32_t idx, uint32_t value)
{
    r600_cs_track* track = track_of(p);
    if (SQ_RING_BASE.contains(reg) && (reg - SQ_RING_BASE.offset) % SQ_RING_BASE.stride == 0)
        return relocate_ring(p, SQ_RING_BASE.index_of(reg), reg, idx, value, BAD_CONTEXT_REG);
    if (SQ_RING_SIZE.contains(reg) && (reg - SQ_RING_SIZE.offset) % SQ_RING_SIZE.stride == 0) {
        size_ring(track, SQ_RING_SIZE.index_of(reg), value);
        return 0;
    }
    if (SQ_ALU_CONST_CACHE.contains(reg))
        return relocate_read_base(p, reg, idx, value);
    switch (reg) {
    case SQ_RING_ITEM_SIZE_A.offset:
    case SQ_RING_ITEM_SIZE_B.offset:
        return 0;
    case SQ_CONFIG.offset:
        track->shader_config = value;
        return 0;
    case SX_MEMORY_EXPORT_BASE.offset:
        return relocate_ring(p, EXPORT_RING, reg, idx, value, "Warning %s bad SET_CONFIG_REG 0x%04X\n");
    case SX_MEMORY_EXPORT_SIZE.offset:
        size_ring(track, EXPORT_RING, value);
        return 0;
    case CP_COHER_BASE.offset: {
        vazodu_bo_list_entry* reloc;
        if (take_reloc(p, "Warning %s missing reloc for CP_COHER_BASE 0x%04X\n", reg, &reloc))
            return -EINVAL;
        add_gpu_shifted(p, idx, value, reloc);
        return 0;
    }
    case SQ_PGM_START_PS.offset:
    case SQ_PGM_START_VS.offset:
    case SQ_PGM_START_GS.offset:
    case SQ_PGM_START_ES.offset:
    case SQ_PGM_START_FS.offset:
        return relocate_read_base(p, reg, idx, value);
    case SQ_PGM_EXPORTS_MISC.offset:
        track->kill_all_prims = KILL_ALL_PRIMS.get(value);
        return 0;
    case CB_TARGET_MASK.offset:
        track->cb_target_mask = value;
        track->cb_dirty = true;
        return 0;
    case CB_SHADER_MASK.offset:
        track->cb_shader_mask = value;
        return 0;
    case CB_COLOR_CONTROL.offset:
        track->cb_resolve = CB_SPECIAL_OP.get(value) == CB_SPECIAL_OP_RESOLVE;
        track->cb_dirty = true;
        return 0;
    case PA_SC_AA_CONFIG.offset:
        track->log_samples = MSAA_NUM_SAMPLES.get(value);
        track->samples = 1u << track->log_samples;
        track->cb_dirty = true;
        return 0;
    default:
        if (SQ_RING_ITEMSIZE.contains(reg))
            return 0;
        return 1;
    }
}

}  // namespace

constexpr std::array<uint32_t, R600_REG_SAFE_BM_WORDS> r600_reg_safe_bm = safe_bitmap;

bool r600_is_safe_reg(vazodu_cs_parser*, uint32_t reg, uint32_t idx)
{
    if (r600_cs_reg_is_safe(reg))
        return true;
    print_log("Warning %s forbidden register 0x%08x at %d\n", "r600_is_safe_reg", reg, static_cast<int>(idx));
    return false;
}

// Flattened: the register checks run on every relocated register write, and
// calls are what they would cost most.
[[gnu::flatten]] int r600_cs_check_reg(vazodu_cs_parser* p, uint32_t reg, uint32_t idx)
{
    if (r600_cs_reg_is_safe(reg))
        return 0;
    if (reg < CHECKED_REG_END) {
        const uint32_t value = r600_cs_word(p, idx);
        int r = check_colour_reg(p, reg, idx, value);
        if (r > 0)
            r = check_depth_reg(p, reg, idx, value);
        if (r > 0)
            r = check_streamout_reg(p, reg, idx, value);
        if (r > 0)
            r = check_shader_reg(p, reg, idx, value);
        if (r <= 0)
            return r;
    }
    print_log("Warning %s forbidden register 0x%08x at %d\n", "r600_cs_check_reg", reg, static_cast<int>(idx));
    return -EINVAL;
}
