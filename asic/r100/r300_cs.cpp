// The R300-to-R520 checker (families 9 to 26): the shared walk with its own
// per-register check and packet set.
#include "asic/r100/cs_common.h"

using namespace r100cs;

namespace {

bool owns_hyperz(const vazodu_cs_parser* p)
{
    return p->filp && p->filp == p->rdev->hyperz_filp;
}

int forbidden(uint32_t reg, uint32_t idx, uint32_t v)
{
    print_log("<3>Forbidden register 0x%04X in cs at %d (val=%08x)\n", reg, static_cast<int>(idx), v);
    return -EINVAL;
}

// The pitch registers' tiling bits for a relocated buffer.
uint32_t pitch_tile_bits(const vazodu_bo_list_entry* reloc)
{
    uint32_t tile = 0;
    if (reloc->tiling_flags & VAZODU_TILING_MACRO)
        tile |= R300_PITCH_MACRO;
    if (reloc->tiling_flags & VAZODU_TILING_MICRO)
        tile |= R300_PITCH_MICRO;
    else if (reloc->tiling_flags & TILING_MICRO_SQUARE)
        tile |= R300_PITCH_MICRO_SQUARE;
    return tile;
}

int tiled_pitch(vazodu_cs_parser* p, uint32_t hdr, uint32_t idx, uint32_t reg, uint32_t v)
{
    if (p->cs_flags & VAZODU_CS_KEEP_TILING_FLAGS)
        return 0;
    vazodu_bo_list_entry* reloc;
    const int r = r100_cs_reloc(p, hdr, idx, reg, &reloc);
    if (r)
        return r;
    p->ib.ptr[idx] = (v & ~R300_PITCH_TILE_BITS) | pitch_tile_bits(reloc);
    return 0;
}

// The codes that mean the same on every family, as a table: a draw's
// texture registers look one up without a branch.
constexpr std::array<tex_format_rule, 32> tex_formats = [] {
    std::array<tex_format_rule, 32> t{};
    for (uint32_t code = 0; code < 32; ++code)
        t[code] = r300_tex_format(code, CHIP_R300);
    return t;
}();

// What the R300 check does with a register whose safe bit is set.
enum r300_kind : uint32_t {
    K_FORBIDDEN,
    K_VLINE,
    K_PITCH_OFFSET,
    K_VF_CNTL,
    K_INDEX_OFFSET_ALT,
    K_VTX_SIZE,
    K_MAX_VTX_INDX,
    K_ZCACHE_GB,
    K_TX_ENABLE,
    K_SC_HYPERZ,
    K_SCISSOR1,
    K_CCTL,
    K_BLENDCNTL,
    K_CHANNEL_MASK,
    K_AA_OFFSET,
    K_AA_PITCH,
    K_AA_CTL,
    K_ZB_CNTL,
    K_ZB_FORMAT,
    K_ZCACHE_CTLSTAT,
    K_DEPTH_OFFSET,
    K_DEPTH_PITCH,
    K_HIZ,
    K_ZPASS_ADDR,
    K_US_VECTOR_DATA_EX,
    K_TX_FILTER,        // the entry's index: the unit
    K_TX_FORMAT0,
    K_TX_FORMAT1,
    K_TX_FORMAT2,
    K_TX_OFFSET,
    K_COLOR_OFFSET,     // the entry's index: the colour buffer
    K_COLOR_PITCH,
    K_2D,               // the entry's index: which 2D register (r100_cs_2d_reg)
};

// The texture registers whose last value a unit keeps: FORMAT0 to FORMAT2,
// in slots 0 to 2.
enum r300_kept : uint32_t { KEPT_FORMAT0, KEPT_FORMAT1, KEPT_FORMAT2 };
static_assert(KEPT_FORMAT2 < R100_CS_TEX_KEPT && K_TX_FORMAT1 - K_TX_FORMAT0 == KEPT_FORMAT1 &&
              K_TX_FORMAT2 - K_TX_FORMAT0 == KEPT_FORMAT2);

// One table for families 9 to 26: it covers the largest of their bitmaps,
// and the checks tell the families apart where they differ.
using r300_kinds_t = r100_cs_kind_table<RV515_REG_SAFE_BM_WORDS>;
static_assert(R300_REG_SAFE_BM_WORDS <= RV515_REG_SAFE_BM_WORDS);

constexpr r300_kinds_t r300_kinds = [] {
    r300_kinds_t t{};
    auto set = [&t](uint32_t reg, uint32_t kind, uint32_t index = 0) {
        t[reg >> 2] = r100_cs_kind_entry(kind, index);
    };
    set(CRTC_GUI_TRIG_VLINE.offset, K_VLINE);
    set(AVIVO_D1MODE_VLINE_START_END.offset, K_VLINE);
    set(SRC_PITCH_OFFSET.offset, K_PITCH_OFFSET);
    set(DST_PITCH_OFFSET.offset, K_PITCH_OFFSET);
    set(R300_VAP_VF_CNTL.offset, K_VF_CNTL);
    set(R500_VAP_INDEX_OFFSET_ALT.offset, K_INDEX_OFFSET_ALT);
    set(R300_VAP_VTX_SIZE.offset, K_VTX_SIZE);
    set(R300_VAP_VF_MAX_VTX_INDX.offset, K_MAX_VTX_INDX);
    set(R300_ZB_ZCACHE_CTLSTAT_GB.offset, K_ZCACHE_GB);
    set(R300_TX_ENABLE.offset, K_TX_ENABLE);
    set(R300_SC_HYPERZ.offset, K_SC_HYPERZ);
    set(R300_SC_SCISSOR1.offset, K_SCISSOR1);
    set(R300_RB3D_CCTL.offset, K_CCTL);
    set(R300_RB3D_BLENDCNTL.offset, K_BLENDCNTL);
    set(R300_RB3D_COLOR_CHANNEL_MASK.offset, K_CHANNEL_MASK);
    set(R300_RB3D_AARESOLVE_OFFSET.offset, K_AA_OFFSET);
    set(R300_RB3D_AARESOLVE_PITCH.offset, K_AA_PITCH);
    set(R300_RB3D_AARESOLVE_CTL.offset, K_AA_CTL);
    set(R300_ZB_CNTL.offset, K_ZB_CNTL);
    set(R300_ZB_FORMAT.offset, K_ZB_FORMAT);
    set(R300_ZB_ZCACHE_CTLSTAT.offset, K_ZCACHE_CTLSTAT);
    set(R300_ZB_DEPTHOFFSET.offset, K_DEPTH_OFFSET);
    set(R300_ZB_DEPTHPITCH.offset, K_DEPTH_PITCH);
    for (const reg32 hiz : {R300_ZB_HIZ_OFFSET, R300_ZB_HIZ_PITCH, R300_ZB_ZTOP, R300_ZB_HIZ_WRINDEX})
        set(hiz.offset, K_HIZ);
    set(R300_ZB_ZPASS_ADDR.offset, K_ZPASS_ADDR);
    set(R500_GA_US_VECTOR_DATA_EX.offset, K_US_VECTOR_DATA_EX);
    for (uint32_t u = 0; u < 16; ++u) {
        set(R300_TX_FILTER0 + 4 * u, K_TX_FILTER, u);
        set(R300_TX_FORMAT0 + 4 * u, K_TX_FORMAT0, u);
        set(R300_TX_FORMAT1 + 4 * u, K_TX_FORMAT1, u);
        set(R300_TX_FORMAT2 + 4 * u, K_TX_FORMAT2, u);
        set(R300_TX_OFFSET + 4 * u, K_TX_OFFSET, u);
    }
    for (uint32_t i = 0; i < 4; ++i) {
        set(R300_RB3D_COLOROFFSET[i].offset, K_COLOR_OFFSET, i);
        set(R300_RB3D_COLORPITCH[i].offset, K_COLOR_PITCH, i);
    }
    for (const r100_cs_2d_register& r : R100_CS_2D_REGISTERS)
        set(r.offset, K_2D, static_cast<uint32_t>(r.which));
    return t;
}();

// The checks of the registers a stream sets once in a while (its targets,
// the 2D engine, the vline wait): out of the walk's loop.
[[gnu::noinline]] int check_rare_register(vazodu_cs_parser* p, uint32_t hdr, uint32_t idx, uint32_t reg, uint32_t entry)
{
    r100_cs_track* track = static_cast<r100_cs_track*>(p->track);
    const uint32_t family = p->rdev->family;
    const uint32_t v = r600_cs_word(p, idx);
    const uint32_t unit = entry >> R100_CS_KIND_BITS;
    int r;
    switch (entry & ((1u << R100_CS_KIND_BITS) - 1)) {
    case K_VLINE:
        return r100_cs_vline_at(p, hdr, idx, reg);
    case K_PITCH_OFFSET:
        return r100_reloc_pitch_offset_at(p, hdr, idx, reg);
    case K_ZCACHE_GB:
        if ((v && !owns_hyperz(p)) || family <= CHIP_R350)
            return forbidden(reg, idx, v);
        return 0;
    case K_SC_HYPERZ:
        if (!owns_hyperz(p) && (v & 1))
            p->ib.ptr[idx] = v & ~1u;
        return 0;
    case K_SCISSOR1: {
        // The bottom edge carries the 1440-line guard band up to family 20;
        // one above it leaves nothing to draw, never a wrapped height.
        const uint32_t y = R300_SCISSOR_Y.get(v) + 1;
        track->maxy = family < CHIP_RV515 ? (y > R300_SCISSOR_BIAS ? y - R300_SCISSOR_BIAS : 0) : y;
        track->cb_dirty = track->zb_dirty = true;
        return 0;
    }
    case K_CCTL:
        if (R300_CCTL_CMASK_ENABLE.get(v) && !(p->filp && p->filp == p->rdev->cmask_filp)) {
            print_log("DRM Error Invalid RB3D_CCTL: Cannot enable CMASK.\n");
            return -EINVAL;
        }
        track->num_cb = R300_CCTL_NUM_MULTIWRITES.get(v) + 1;
        track->cb_dirty = true;
        return 0;
    case K_BLENDCNTL:
        track->blend_read_enable = R300_BLEND_READ_ENABLE.get(v);
        track->cb_dirty = true;
        return 0;
    case K_CHANNEL_MASK:
        track->color_channel_mask = v;
        track->cb_dirty = true;
        return 0;
    case K_AA_OFFSET:
        return r100_cs_surface_base(p, hdr, idx, reg, &track->aa, &track->aa_dirty);
    case K_AA_PITCH:
        track->aa.pitch = v & R300_AA_PITCH_MASK;
        track->aa_dirty = true;
        return 0;
    case K_AA_CTL:
        track->aa_resolve = R300_AARESOLVE_ENABLE.get(v);
        track->aa_dirty = true;
        return 0;
    case K_ZB_CNTL:
        track->z_enabled = R300_ZB_Z_ENABLE.get(v);
        track->zb_dirty = true;
        return 0;
    case K_ZB_FORMAT:
        switch (R300_ZB_FORMAT_DEPTH.get(v)) {
        case 0: case 1:
            track->zb.cpp = 2;
            break;
        case 2:
            track->zb.cpp = 4;
            break;
        default:
            print_log("DRM Error Invalid z buffer format (%d) !\n", static_cast<int>(R300_ZB_FORMAT_DEPTH.get(v)));
            return -EINVAL;
        }
        track->zb_dirty = true;
        return 0;
    case K_ZCACHE_CTLSTAT:
        track->zb_cb_clear = R300_ZCACHE_CLEAR_VIA_COLOUR.get(v);
        track->cb_dirty = track->zb_dirty = true;
        if (!owns_hyperz(p) && (v & R300_ZCACHE_HYPERZ_BITS))
            return forbidden(reg, idx, v);
        return 0;
    case K_DEPTH_OFFSET:
        return r100_cs_surface_base(p, hdr, idx, reg, &track->zb, &track->zb_dirty);
    case K_DEPTH_PITCH:
        r = tiled_pitch(p, hdr, idx, reg, v);
        if (r)
            return r;
        track->zb.pitch = v & R300_Z_PITCH_MASK;
        track->zb_dirty = true;
        return 0;
    case K_HIZ:
        return v && !owns_hyperz(p) ? forbidden(reg, idx, v) : 0;
    case K_ZPASS_ADDR:
        return r100_cs_zpass_addr(p, hdr, idx, reg);
    case K_US_VECTOR_DATA_EX:
        return family == CHIP_RV530 ? 0 : forbidden(reg, idx, v);
    case K_2D:
        return r100_cs_2d_write(track, static_cast<r100_cs_2d_reg>(unit), v);
    case K_COLOR_OFFSET:
        return r100_cs_surface_base(p, hdr, idx, reg, &track->cb[unit], &track->cb_dirty);
    case K_COLOR_PITCH: {
        r = tiled_pitch(p, hdr, idx, reg, v);
        if (r)
            return r;
        r100_cs_surface& cb = track->cb[unit];
        cb.pitch = v & R300_AA_PITCH_MASK;
        const uint32_t code = R300_COLORPITCH_FORMAT.get(v);
        const uint32_t cpp = r300_colour_format_bytes(code, family);
        if (!cpp) {
            print_log(code == 5 ? "DRM Error Invalid color buffer format (%d)!\n"
                                : "DRM Error Invalid color buffer format (%d) !\n",
                      static_cast<int>(code));
            return -EINVAL;
        }
        cb.cpp = cpp;
        track->cb_dirty = true;
        return 0;
    }
    default:
        return forbidden(reg, idx, v);
    }
}

// The check of the register write at idx (of the packet at hdr) by its kind
// entry: the registers a draw sets here, the others out of line. `at`: the
// parser's position, passed on past the relocations the check reads.
int check_register(vazodu_cs_parser* p, r100_cs_track* track, uint32_t hdr, uint32_t idx, uint32_t reg,
                   uint32_t entry, uint32_t& at)
{
    const uint32_t v = r600_cs_word(p, idx);
    const uint32_t unit = entry >> R100_CS_KIND_BITS;
    const uint32_t kind = entry & ((1u << R100_CS_KIND_BITS) - 1);
    // A texture register given the value its unit holds changes nothing.
    if (const uint32_t slot = kind - K_TX_FORMAT0; slot < R100_CS_TEX_KEPT && r100_cs_tex_same(track, unit, slot, v))
        return 0;
    vazodu_bo_list_entry* reloc;
    int r;
    switch (kind) {
    case K_VF_CNTL:
        track->vap_vf_cntl = v;
        return 0;
    case K_INDEX_OFFSET_ALT:
        if (p->rdev->family < CHIP_RV515)
            return forbidden(reg, idx, v);
        track->vap_alt_nverts = v & R300_INDEX_MASK;
        return 0;
    case K_VTX_SIZE:
        track->vtx_size = v & 0x7F;
        return 0;
    case K_MAX_VTX_INDX:
        track->max_indx = v & R300_INDEX_MASK;
        return 0;
    case K_TX_ENABLE:
        if (!r100_cs_update(track->tex_enabled, v & 0xFFFF))
            return 0;
        break;
    case K_TX_FILTER: {
        r100_cs_texture& t = track->textures[unit];
        const uint32_t s = v & 7, tt = (v >> 3) & 7;
        // Clamped sides are not rounded up (and stay so for the IB).
        if (!(r100_cs_update(t.roundup_w, t.roundup_w && s != 2 && s != 4 && s != 6) |
              r100_cs_update(t.roundup_h, t.roundup_h && tt != 2 && tt != 4 && tt != 6)))
            return 0;
        break;
    }
    case K_TX_FORMAT0: {
        r100_cs_texture& t = track->textures[unit];
        t.width = R300_TX_SIZE_W.get(v) + 1;
        t.height = R300_TX_SIZE_H.get(v) + 1;
        t.num_levels = R300_TX_LEVELS.get(v);
        t.use_pitch = R300_TX_USE_PITCH.get(v);
        t.txdepth = R300_TX_DEPTH.get(v);
        break;
    }
    case K_TX_FORMAT1: {
        r100_cs_texture& t = track->textures[unit];
        t.tex_coord_type = R300_TX_COORD_TYPE.get(v);
        const uint32_t code = R300_TX_FORMAT.get(v);
        const tex_format_rule f = code == 0x1F ? r300_tex_format(code, p->rdev->family) : tex_formats[code];
        if (!f.cpp) {
            print_log("DRM Error Invalid texture format %u\n", code);
            return -EINVAL;
        }
        t.cpp = f.cpp;
        // The compression is also set by FORMAT2's top format bit.
        if (r100_cs_update(t.compress_format, f.compress))
            r100_cs_tex_forget(track, unit, KEPT_FORMAT2);
        break;
    }
    case K_TX_FORMAT2: {
        r100_cs_texture& t = track->textures[unit];
        t.pitch = R300_TX_PITCH.get(v) + 1;
        if (p->rdev->family >= CHIP_RV515) {
            t.width_11 = R500_TX_WIDTH_11.get(v) << 11;
            t.height_11 = R500_TX_HEIGHT_11.get(v) << 11;
            if (R500_TX_FORMAT_MSB.get(v) && r100_cs_update(t.compress_format, 1u))
                r100_cs_tex_forget(track, unit, KEPT_FORMAT1);
        } else if (R500_TX_FORMAT_MSB.get(v)) {
            print_log("DRM Error Forbidden bit TXFORMAT_MSB\n");
            return -EINVAL;
        }
        break;
    }
    case K_TX_OFFSET: {
        r = r100_cs_reloc_from(p, at, hdr, idx, reg, &reloc);
        if (r)
            return r;
        const uint32_t offset = static_cast<uint32_t>(reloc->gpu_offset);
        if (p->cs_flags & VAZODU_CS_KEEP_TILING_FLAGS) {
            p->ib.ptr[idx] = (v & R300_TXO_KEEP) | ((v & ~R300_TXO_KEEP) + offset);
        } else {
            uint32_t tile = 0;
            if (reloc->tiling_flags & VAZODU_TILING_MACRO)
                tile |= R300_TXO_MACRO;
            if (reloc->tiling_flags & VAZODU_TILING_MICRO)
                tile |= R300_TXO_MICRO;
            else if (reloc->tiling_flags & TILING_MICRO_SQUARE)
                tile |= R300_TXO_MICRO_SQUARE;
            p->ib.ptr[idx] = (v + offset) | tile;
        }
        r100_cs_texture& t = track->textures[unit];
        if (!(r100_cs_update(t.robj, reloc->robj) | r100_cs_update(t.offset, v & ~R300_TXO_KEEP)))
            return 0;
        break;
    }
    default:
        r = check_rare_register(p, hdr, idx, reg, entry);
        at = p->idx;
        return r;
    }
    // A texture register changed what the unit holds: the next draw proves
    // the textures again.
    track->tex_dirty = true;
    return 0;
}

// The same check for the registers of longer writes, which are rare: kept
// out of the walk's loop.
[[gnu::noinline]] int check_register_out_of_line(vazodu_cs_parser* p, uint32_t hdr, uint32_t idx, uint32_t reg,
                                                 uint32_t entry)
{
    uint32_t at = p->idx;
    return check_register(p, static_cast<r100_cs_track*>(p->track), hdr, idx, reg, entry, at);
}

}  // namespace

std::span<const uint16_t> r300_cs_kinds()
{
    return r300_kinds;
}

int r300_packet0_check(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg)
{
    if (reg >> 2 >= r300_kinds.size())
        return forbidden(reg, idx, r600_cs_word(p, idx));
    uint32_t at = p->idx;
    return check_register(p, static_cast<r100_cs_track*>(p->track), pkt->idx, idx, reg, r300_kinds[reg >> 2], at);
}

// Flattened: the walk and the per-register check are one function, which
// starts a page so that its loop and the common checks share one.
[[gnu::flatten, gnu::aligned(4096)]] int r300_cs_parse(vazodu_cs_parser* p)
{
    return r100_cs_walk(p, r300_kinds.data(), RV515_REG_SAFE_BM_WORDS,
                        [](auto&&... a) { return check_register(a...); }, check_register_out_of_line, true);
}
