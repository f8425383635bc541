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

int tiled_pitch(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg, uint32_t v)
{
    if (p->cs_flags & VAZODU_CS_KEEP_TILING_FLAGS)
        return 0;
    vazodu_bo_list_entry* reloc;
    const int r = r100_cs_reloc(p, pkt, idx, reg, &reloc);
    if (r)
        return r;
    p->ib.ptr[idx] = (v & ~R300_PITCH_TILE_BITS) | pitch_tile_bits(reloc);
    return 0;
}

struct tex_format {
    uint8_t cpp;            // 0: an invalid code
    uint8_t compress;
};
constexpr tex_format tex_format_of(uint32_t code, uint32_t family)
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
        return family >= CHIP_R420 ? tex_format{1, 2} : tex_format{0, 0};
    default:
        return {0, 0};
    }
}

}  // namespace

int r300_packet0_check(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg)
{
    r100_cs_track* track = static_cast<r100_cs_track*>(p->track);
    const uint32_t family = p->rdev->family;
    const uint32_t v = r600_cs_word(p, idx);
    vazodu_bo_list_entry* reloc;
    int r;
    switch (reg) {
    case CRTC_GUI_TRIG_VLINE.offset:
    case AVIVO_D1MODE_VLINE_START_END.offset:
        return r100_cs_vline(p, pkt, idx, reg);
    case SRC_PITCH_OFFSET.offset:
    case DST_PITCH_OFFSET.offset:
        return r100_reloc_pitch_offset(p, pkt, idx, reg);
    case R300_VAP_VF_CNTL.offset:
        track->vap_vf_cntl = v;
        return 0;
    case R500_VAP_INDEX_OFFSET_ALT.offset:
        if (family < CHIP_RV515)
            return forbidden(reg, idx, v);
        track->vap_alt_nverts = v & R300_INDEX_MASK;
        return 0;
    case R300_VAP_VTX_SIZE.offset:
        track->vtx_size = v & 0x7F;
        return 0;
    case R300_VAP_VF_MAX_VTX_INDX.offset:
        track->max_indx = v & R300_INDEX_MASK;
        return 0;
    case R300_ZB_ZCACHE_CTLSTAT_GB.offset:
        if ((v && !owns_hyperz(p)) || family <= CHIP_R350)
            return forbidden(reg, idx, v);
        return 0;
    case R300_TX_ENABLE.offset:
        track->tex_enabled = v & 0xFFFF;
        track->tex_dirty = true;
        return 0;
    case R300_SC_HYPERZ.offset:
        if (!owns_hyperz(p) && (v & 1))
            p->ib.ptr[idx] = v & ~1u;
        return 0;
    case R300_SC_SCISSOR1.offset: {
        // The bottom edge carries the 1440-line guard band up to family 20;
        // one above it leaves nothing to draw, never a wrapped height.
        const uint32_t y = R300_SCISSOR_Y.get(v) + 1;
        track->maxy = family < CHIP_RV515 ? (y > R300_SCISSOR_BIAS ? y - R300_SCISSOR_BIAS : 0) : y;
        track->cb_dirty = track->zb_dirty = true;
        return 0;
    }
    case R300_RB3D_CCTL.offset:
        if (R300_CCTL_CMASK_ENABLE.get(v) && !(p->filp && p->filp == p->rdev->cmask_filp)) {
            print_log("DRM Error Invalid RB3D_CCTL: Cannot enable CMASK.\n");
            return -EINVAL;
        }
        track->num_cb = R300_CCTL_NUM_MULTIWRITES.get(v) + 1;
        track->cb_dirty = true;
        return 0;
    case R300_RB3D_BLENDCNTL.offset:
        track->blend_read_enable = R300_BLEND_READ_ENABLE.get(v);
        track->cb_dirty = true;
        return 0;
    case R300_RB3D_COLOR_CHANNEL_MASK.offset:
        track->color_channel_mask = v;
        track->cb_dirty = true;
        return 0;
    case R300_RB3D_AARESOLVE_OFFSET.offset:
        return r100_cs_surface_base(p, pkt, idx, reg, &track->aa, &track->aa_dirty);
    case R300_RB3D_AARESOLVE_PITCH.offset:
        track->aa.pitch = v & R300_AA_PITCH_MASK;
        track->aa_dirty = true;
        return 0;
    case R300_RB3D_AARESOLVE_CTL.offset:
        track->aa_resolve = v & 1;
        track->aa_dirty = true;
        return 0;
    case R300_ZB_CNTL.offset:
        track->z_enabled = R300_ZB_Z_ENABLE.get(v);
        track->zb_dirty = true;
        return 0;
    case R300_ZB_FORMAT.offset:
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
    case R300_ZB_ZCACHE_CTLSTAT.offset:
        track->zb_cb_clear = R300_ZCACHE_CLEAR_VIA_COLOUR.get(v);
        track->cb_dirty = track->zb_dirty = true;
        if (!owns_hyperz(p) && (v & R300_ZCACHE_HYPERZ_BITS))
            return forbidden(reg, idx, v);
        return 0;
    case R300_ZB_DEPTHOFFSET.offset:
        return r100_cs_surface_base(p, pkt, idx, reg, &track->zb, &track->zb_dirty);
    case R300_ZB_DEPTHPITCH.offset:
        r = tiled_pitch(p, pkt, idx, reg, v);
        if (r)
            return r;
        track->zb.pitch = v & R300_Z_PITCH_MASK;
        track->zb_dirty = true;
        return 0;
    case R300_ZB_HIZ_OFFSET.offset:
    case R300_ZB_HIZ_PITCH.offset:
    case R300_ZB_ZTOP.offset:
    case R300_ZB_HIZ_WRINDEX.offset:
        return v && !owns_hyperz(p) ? forbidden(reg, idx, v) : 0;
    case R300_ZB_ZPASS_ADDR.offset:
        return r100_cs_relocate(p, pkt, idx, reg, &reloc);
    case R500_GA_US_VECTOR_DATA_EX.offset:
        return family == CHIP_RV530 ? 0 : forbidden(reg, idx, v);
    default:
        break;
    }
    const uint32_t unit = (reg & 0x3F) / 4;
    if (reg >= R300_TX_FILTER0 && reg < R300_TX_OFFSET + 0x40) {
        r100_cs_texture& t = track->textures[unit];
        switch (reg & ~0x3Fu) {
        case R300_TX_FILTER0: {
            const uint32_t s = v & 7, tt = (v >> 3) & 7;
            if (s == 2 || s == 4 || s == 6)
                t.roundup_w = false;
            if (tt == 2 || tt == 4 || tt == 6)
                t.roundup_h = false;
            break;
        }
        case R300_TX_FORMAT0:
            t.width = R300_TX_SIZE_W.get(v) + 1;
            t.height = R300_TX_SIZE_H.get(v) + 1;
            t.num_levels = R300_TX_LEVELS.get(v);
            t.use_pitch = R300_TX_USE_PITCH.get(v);
            t.txdepth = R300_TX_DEPTH.get(v);
            break;
        case R300_TX_FORMAT1: {
            t.tex_coord_type = R300_TX_COORD_TYPE.get(v);
            const uint32_t code = R300_TX_FORMAT.get(v);
            const tex_format f = tex_format_of(code, family);
            if (!f.cpp) {
                print_log("DRM Error Invalid texture format %u\n", code);
                return -EINVAL;
            }
            t.cpp = f.cpp;
            t.compress_format = f.compress;
            break;
        }
        case R300_TX_FORMAT2:
            t.pitch = R300_TX_PITCH.get(v) + 1;
            if (family >= CHIP_RV515) {
                t.width_11 = R500_TX_WIDTH_11.get(v) << 11;
                t.height_11 = R500_TX_HEIGHT_11.get(v) << 11;
                if (R500_TX_FORMAT_MSB.get(v))
                    t.compress_format = 1;
            } else if (R500_TX_FORMAT_MSB.get(v)) {
                print_log("DRM Error Forbidden bit TXFORMAT_MSB\n");
                return -EINVAL;
            }
            break;
        case R300_TX_OFFSET: {
            r = r100_cs_reloc(p, pkt, idx, reg, &reloc);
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
            t.robj = reloc->robj;
            t.offset = v & ~R300_TXO_KEEP;
            break;
        }
        default:
            return forbidden(reg, idx, v);
        }
        track->tex_dirty = true;
        return 0;
    }
    if (R300_RB3D_COLOROFFSET.contains(reg))
        return r100_cs_surface_base(p, pkt, idx, reg, &track->cb[R300_RB3D_COLOROFFSET.index_of(reg)],
                                    &track->cb_dirty);
    if (R300_RB3D_COLORPITCH.contains(reg)) {
        r = tiled_pitch(p, pkt, idx, reg, v);
        if (r)
            return r;
        r100_cs_surface& cb = track->cb[R300_RB3D_COLORPITCH.index_of(reg)];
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
    return forbidden(reg, idx, v);
}

// Flattened: the walk and the per-register check are one function.
[[gnu::flatten]] int r300_cs_parse(vazodu_cs_parser* p)
{
    return r100_cs_walk(p, [](auto... a) { return r300_packet0_check(a...); }, true);
}
