// Register writes of R600 command streams: the safe-register bitmap, built at
// compile time from the ranges user streams may write unchecked, and the
// check of every other register a SET_CONFIG_REG or SET_CONTEXT_REG names
// (relocate it, record it for the draw-time track check, or forbid it).
#include <array>
#include <cstddef>

#include "asic/r600/cs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/cs_packets.h"
#include "device/bo.h"
#include "host/lib/errno.h"
#include "host/log.h"

namespace {

using namespace r600;

using reg_range = r600_cs_reg_range;

// Registers a user stream may write as it likes. The memory-export size
// (0x9014) is not among them: it bounds what the export base reaches, so
// the checker tracks it like the shader rings' sizes; nor are the
// constant-buffer sizes (0x28140-0x281FC), which bound what their bases
// reach.
constexpr reg_range safe_ranges[] = {
    {0x08040, 0x08040}, {0x08490, 0x08490}, {0x085F0, 0x085F4}, {0x088B0, 0x088B0}, {0x088C4, 0x088CC},
    {0x088D4, 0x088D4}, {0x088E8, 0x088E8}, {0x08958, 0x0895C}, {0x08970, 0x08974}, {0x08A14, 0x08A14},
    {0x08B10, 0x08B10}, {0x08B20, 0x08B20}, {0x08B40, 0x08B4C}, {0x08BF0, 0x08BF0}, {0x08C04, 0x08C14},
    {0x08D8C, 0x08D8C},
    {0x09100, 0x09100}, {0x0913C, 0x0913C}, {0x09400, 0x0948C}, {0x09508, 0x09508}, {0x09604, 0x09604},
    {0x09700, 0x09700}, {0x09714, 0x09714}, {0x09830, 0x09830}, {0x09838, 0x09838},
    {0x0A400, 0x0A51C}, {0x0A600, 0x0A71C}, {0x0A800, 0x0A91C}, {0x0AA00, 0x0AA44},
    {0x28028, 0x28034}, {0x28120, 0x2812C}, {0x28200, 0x28230}, {0x28240, 0x28244}, {0x28250, 0x2834C},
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

constexpr auto safe_bitmap = r600_cs_make_safe_bitmap<R600_REG_SAFE_BM_WORDS>(safe_ranges);

constexpr uint32_t count_clear_bits()
{
    uint32_t n = 0;
    for (uint32_t w : safe_bitmap)
        for (uint32_t b = 0; b < 32; ++b)
            n += !(w >> b & 1);
    return n;
}
// 755 registers less the memory-export size and the 48 constant-buffer
// sizes.
static_assert(count_clear_bits() == 706);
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

// A base the GPU reads from (shader programs, constant buffers): it must
// start inside its buffer; a constant buffer's length is proven at the draw.
int relocate_read_base(vazodu_cs_parser* p, uint32_t reg, uint32_t idx, uint32_t value,
                       vazodu_bo_list_entry** taken = nullptr)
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
    if (taken)
        *taken = reloc;
    return 0;
}

// A shader ring or the memory-export area: relocated now, its extent proven
// at the draw once its size is known.
int relocate_ring(vazodu_cs_parser* p, uint32_t ring, uint32_t reg, uint32_t idx, uint32_t value, const char* message)
{
    vazodu_bo_list_entry* reloc;
    if (take_reloc(p, message, reg, &reloc))
        return -EINVAL;
    track_of(p)->rings.relocate(ring, reloc->robj, value);
    add_gpu_shifted(p, idx, value, reloc);
    return 0;
}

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

// What a register with a set bit does, and which target (colour buffer,
// streamout buffer, ring) it belongs to.
enum reg_kind : uint8_t {
    FORBIDDEN,
    ACCEPTED,
    SHADER_CONFIG,
    RING_BASE,
    RING_SIZE,
    COHER_BASE,
    READ_BASE,
    CONST_BASE,
    CONST_SIZE,
    DEPTH_SIZE,
    DEPTH_VIEW,
    DEPTH_BASE,
    DEPTH_INFO,
    HTILE_BASE,
    DEPTH_CONTROL,
    HTILE_SURFACE,
    COLOUR_BASE,
    COLOUR_SIZE,
    COLOUR_VIEW,
    COLOUR_INFO,
    CMASK_BASE,
    FMASK_BASE,
    COLOUR_MASK,
    TARGET_MASK,
    SHADER_MASK,
    COLOUR_CONTROL,
    AA_CONFIG,
    EXPORTS_MISC,
    STREAMOUT_ENABLE,
    STREAMOUT_BUFFERS,
    STREAMOUT_SIZE,
    STREAMOUT_BASE,
};

using reg_rule = r600_cs_reg_rule<reg_kind>;

constexpr reg_rule reg_rules[] = {
    {SQ_CONFIG.offset, 1, 4, SHADER_CONFIG, 0},
    {SQ_RING_BASE.offset, SQ_RING_BASE.count, SQ_RING_BASE.stride, RING_BASE, 0},
    {SQ_RING_SIZE.offset, SQ_RING_SIZE.count, SQ_RING_SIZE.stride, RING_SIZE, 0},
    {SQ_RING_ITEM_SIZE_A.offset, 1, 4, ACCEPTED, 0},
    {SQ_RING_ITEM_SIZE_B.offset, 1, 4, ACCEPTED, 0},
    {SQ_RING_ITEMSIZE.offset, SQ_RING_ITEMSIZE.count, 4, ACCEPTED, 0},
    {SX_MEMORY_EXPORT_BASE.offset, 1, 4, RING_BASE, EXPORT_RING},
    {SX_MEMORY_EXPORT_SIZE.offset, 1, 4, RING_SIZE, EXPORT_RING},
    {CP_COHER_BASE.offset, 1, 4, COHER_BASE, 0},
    {SQ_PGM_START_PS.offset, 1, 4, READ_BASE, 0},
    {SQ_PGM_START_VS.offset, 1, 4, READ_BASE, 0},
    {SQ_PGM_START_GS.offset, 1, 4, READ_BASE, 0},
    {SQ_PGM_START_ES.offset, 1, 4, READ_BASE, 0},
    {SQ_PGM_START_FS.offset, 1, 4, READ_BASE, 0},
    {SQ_ALU_CONST_CACHE.offset, SQ_ALU_CONST_CACHE.count, 4, CONST_BASE, 0},
    {SQ_ALU_CONST_BUFFER_SIZE.offset, SQ_ALU_CONST_BUFFER_SIZE.count, 4, CONST_SIZE, 0},
    {SQ_PGM_EXPORTS_MISC.offset, 1, 4, EXPORTS_MISC, 0},
    {DB_DEPTH_SIZE.offset, 1, 4, DEPTH_SIZE, 0},
    {DB_DEPTH_VIEW.offset, 1, 4, DEPTH_VIEW, 0},
    {DB_DEPTH_BASE.offset, 1, 4, DEPTH_BASE, 0},
    {DB_DEPTH_INFO.offset, 1, 4, DEPTH_INFO, 0},
    {DB_HTILE_DATA_BASE.offset, 1, 4, HTILE_BASE, 0},
    {DB_DEPTH_CONTROL.offset, 1, 4, DEPTH_CONTROL, 0},
    {DB_HTILE_SURFACE.offset, 1, 4, HTILE_SURFACE, 0},
    {CB_COLOR_BASE.offset, CB_COLOR_BASE.count, 4, COLOUR_BASE, 0},
    {CB_COLOR_SIZE.offset, CB_COLOR_SIZE.count, 4, COLOUR_SIZE, 0},
    {CB_COLOR_VIEW.offset, CB_COLOR_VIEW.count, 4, COLOUR_VIEW, 0},
    {CB_COLOR_INFO.offset, CB_COLOR_INFO.count, 4, COLOUR_INFO, 0},
    {CB_COLOR_CMASK.offset, CB_COLOR_CMASK.count, 4, CMASK_BASE, 0},
    {CB_COLOR_FMASK.offset, CB_COLOR_FMASK.count, 4, FMASK_BASE, 0},
    {CB_COLOR_MASK.offset, CB_COLOR_MASK.count, 4, COLOUR_MASK, 0},
    {CB_TARGET_MASK.offset, 1, 4, TARGET_MASK, 0},
    {CB_SHADER_MASK.offset, 1, 4, SHADER_MASK, 0},
    {CB_COLOR_CONTROL.offset, 1, 4, COLOUR_CONTROL, 0},
    {PA_SC_AA_CONFIG.offset, 1, 4, AA_CONFIG, 0},
    {VGT_STRMOUT_EN.offset, 1, 4, STREAMOUT_ENABLE, 0},
    {VGT_STRMOUT_BUFFER_EN.offset, 1, 4, STREAMOUT_BUFFERS, 0},
    {VGT_STRMOUT_BUFFER_SIZE.offset, VGT_STRMOUT_BUFFER_SIZE.count, VGT_STRMOUT_BUFFER_SIZE.stride, STREAMOUT_SIZE, 0},
    {VGT_STRMOUT_BUFFER_BASE.offset, VGT_STRMOUT_BUFFER_BASE.count, VGT_STRMOUT_BUFFER_BASE.stride, STREAMOUT_BASE, 0},
};

// The registers of the two windows SET_CONFIG_REG and SET_CONTEXT_REG write,
// one entry per dword register.
using reg_entry = r600_cs_reg_entry<reg_kind>;
constexpr auto reg_kinds = r600_cs_make_reg_table(reg_rules);

constexpr uint32_t count_checked()
{
    uint32_t n = 0;
    for (const reg_rule& r : reg_rules) {
        n += r.count;
        for (uint32_t i = 0; i < r.count; ++i) {
            const uint32_t reg = r.first + i * r.stride;
            // A register the table acts on must reach it: its safe bit clear
            // would let it through unchecked.
            if (!(safe_bitmap[reg >> 7] >> ((reg >> 2) & 31) & 1))
                return 0;
        }
    }
    return n;
}
// The 157 registers of the check, the memory-export size and the 48
// constant-buffer sizes.
static_assert(count_checked() == 206);


// Colour and depth info: the kernel's tiling of the buffer goes in.
uint32_t colour_info_tiling(uint32_t value, const vazodu_bo_list_entry* reloc)
{
    if (reloc->tiling_flags & VAZODU_TILING_MACRO)
        return value | CB_INFO_2D_TILED;
    if (reloc->tiling_flags & VAZODU_TILING_MICRO)
        return value | CB_INFO_1D_TILED;
    return value;
}
uint32_t depth_info_tiling(uint32_t value, const vazodu_bo_list_entry* reloc)
{
    return DB_ARRAY_MODE.set(value, (reloc->tiling_flags & VAZODU_TILING_MACRO) ? ARRAY_2D_TILED_THIN1
                                                                              : ARRAY_1D_TILED_THIN1);
}

// A register write the table names; FORBIDDEN comes back as 1.
int check_named_reg(vazodu_cs_parser* p, uint32_t reg, uint32_t idx, reg_entry e)
{
    r600_cs_track* track = track_of(p);
    const uint32_t value = r600_cs_word(p, idx);
    const uint32_t i = e.index;
    vazodu_bo_list_entry* reloc;
    switch (e.kind) {
    case FORBIDDEN:
        return 1;
    case ACCEPTED:
        return 0;
    case SHADER_CONFIG:
        track->shader_config = value;
        return 0;
    case RING_BASE:
        return relocate_ring(p, i, reg, idx, value,
                             i == EXPORT_RING ? "Warning %s bad SET_CONFIG_REG 0x%04X\n" : BAD_CONTEXT_REG);
    case RING_SIZE:
        track->rings.size(i, value);
        return 0;
    case COHER_BASE:
        if (take_reloc(p, "Warning %s missing reloc for CP_COHER_BASE 0x%04X\n", reg, &reloc))
            return -EINVAL;
        add_gpu_shifted(p, idx, value, reloc);
        return 0;
    case READ_BASE:
        return relocate_read_base(p, reg, idx, value);
    case CONST_BASE:
        if (relocate_read_base(p, reg, idx, value, &reloc))
            return -EINVAL;
        track->const_bo[i] = reloc->robj;
        track->const_offset[i] = uint64_t(value) << 8;
        track->const_dirty = true;
        return 0;
    case CONST_SIZE:
        track->const_size[i] = value;
        track->const_sized = (track->const_sized & ~(uint64_t(1) << i)) |
                             uint64_t(r600_extents::const_buffer_bytes(value) != 0) << i;
        track->const_dirty = true;
        return 0;
    case EXPORTS_MISC:
        track->kill_all_prims = KILL_ALL_PRIMS.get(value);
        return 0;
    case DEPTH_SIZE:
        track->db_size = value;
        track->db_size_index = idx;
        break;
    case DEPTH_VIEW:
        track->db_view = value;
        break;
    case DEPTH_BASE:
        if (take_reloc(p, BAD_CONTEXT_REG, reg, &reloc))
            return -EINVAL;
        track->db_offset = uint64_t(value) << 8;
        add_gpu_shifted(p, idx, value, reloc);
        track->db_bo = reloc->robj;
        track->db_bo_gpu = reloc->gpu_offset;
        break;
    case DEPTH_INFO:
        if (kernel_tiling(p, reg, BAD_CONTEXT_REG, &reloc))
            return -EINVAL;
        track->db_info = reloc ? depth_info_tiling(value, reloc) : value;
        if (reloc)
            patch(p, idx, track->db_info);
        break;
    case HTILE_BASE:
        if (take_reloc(p, BAD_CONTEXT_REG, reg, &reloc))
            return -EINVAL;
        track->htile_offset = uint64_t(value) << 8;
        add_gpu_shifted(p, idx, value, reloc);
        track->htile_bo = reloc->robj;
        break;
    case DEPTH_CONTROL:
        track->db_control = value;
        break;
    case HTILE_SURFACE:
        track->htile_surface = value;
        patch(p, idx, value | HTILE_SURFACE_FORCED);
        break;
    case COLOUR_BASE:
        if (take_reloc(p, BAD_CONTEXT_REG, reg, &reloc))
            return -EINVAL;
        track->cb_bo_offset[i] = uint64_t(value) << 8;
        add_gpu_shifted(p, idx, value, reloc);
        track->cb_base_patched[i] = p->ib.ptr[idx];
        track->cb_bo[i] = reloc->robj;
        track->cb_bo_gpu[i] = reloc->gpu_offset;
        track->cb_dirty = true;
        return 0;
    case COLOUR_SIZE:
        track->cb_size[i] = value;
        track->cb_size_index[i] = idx;
        track->cb_dirty = true;
        return 0;
    case COLOUR_VIEW:
        track->cb_view[i] = value;
        track->cb_dirty = true;
        return 0;
    case COLOUR_INFO:
        if (kernel_tiling(p, reg, "Error %s bad SET_CONTEXT_REG 0x%04X\n", &reloc))
            return -EINVAL;
        track->cb_info[i] = reloc ? colour_info_tiling(value, reloc) : value;
        if (reloc)
            patch(p, idx, track->cb_info[i]);
        track->cb_dirty = true;
        return 0;
    case CMASK_BASE:
    case FMASK_BASE:
        return mask_surface(p, reg, idx, value, i, e.kind == FMASK_BASE);
    case COLOUR_MASK:
        track->cb_mask[i] = value;
        if (tile_mode_set(track, i))
            track->cb_dirty = true;
        return 0;
    case TARGET_MASK:
        track->cb_target_mask = value;
        track->cb_dirty = true;
        return 0;
    case SHADER_MASK:
        track->cb_shader_mask = value;
        return 0;
    case COLOUR_CONTROL:
        track->cb_resolve = CB_SPECIAL_OP.get(value) == CB_SPECIAL_OP_RESOLVE;
        track->cb_dirty = true;
        return 0;
    case AA_CONFIG:
        track->log_samples = MSAA_NUM_SAMPLES.get(value);
        track->samples = 1u << track->log_samples;
        track->cb_dirty = true;
        return 0;
    case STREAMOUT_ENABLE:
        track->so_enable = value;
        track->so_dirty = true;
        return 0;
    case STREAMOUT_BUFFERS:
        track->so_buffer_enable = value;
        track->so_dirty = true;
        return 0;
    case STREAMOUT_SIZE:
        track->so_size[i] = uint64_t(value) << 2;
        track->so_dirty = true;
        return 0;
    case STREAMOUT_BASE:
        if (take_reloc(p, BAD_CONTEXT_REG, reg, &reloc))
            return -EINVAL;
        track->so_offset[i] = uint64_t(value) << 8;
        add_gpu_shifted(p, idx, value, reloc);
        track->so_bo[i] = reloc->robj;
        track->so_bo_gpu[i] = reloc->gpu_offset;
        track->so_dirty = true;
        return 0;
    }
    // The depth registers.
    track->db_dirty = true;
    return 0;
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
    const int r = check_named_reg(p, reg, idx, reg_kinds.of(reg));
    if (r <= 0)
        return r;
    print_log("Warning %s forbidden register 0x%08x at %d\n", "r600_cs_check_reg", reg, static_cast<int>(idx));
    return -EINVAL;
}
