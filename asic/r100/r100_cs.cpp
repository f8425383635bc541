// The R100/R200 checker r100_cs_parse: the per-register checks of R100
// (families 0 to 4) and R200 (families 5 to 8, six texture units and a
// two-word vertex format), with the registers both check alike.
#include "asic/r100/cs_common.h"

using namespace r100cs;

namespace {

r100_cs_track* track_of(vazodu_cs_parser* p)
{
    return static_cast<r100_cs_track*>(p->track);
}

constexpr r100_cs_format_rule r100_format(uint32_t f)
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
        return f >= 21 ? r100_cs_format_rule{0, 0} : r100_cs_format_rule{2, 0};
    }
}

// The cube-face offsets of the three R100 units: five faces each.
int r100_cube_face_unit(uint32_t reg, uint32_t* face)
{
    constexpr uint32_t firsts[] = {PP_CUBIC_OFFSET_T0, PP_CUBIC_OFFSET_T1, PP_CUBIC_OFFSET_T2};
    for (uint32_t u = 0; u < 3; ++u) {
        if (reg >= firsts[u] && reg < firsts[u] + 20) {
            *face = (reg - firsts[u]) / 4;
            return static_cast<int>(u);
        }
    }
    return -1;
}

}  // namespace

int r100_cs_texture_offset(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg,
                           r100_cs_texture* t)
{
    vazodu_bo_list_entry* reloc;
    const int r = r100_cs_reloc(p, pkt, idx, reg, &reloc);
    if (r)
        return r;
    const uint32_t v = r600_cs_word(p, idx);
    const uint32_t offset = static_cast<uint32_t>(reloc->gpu_offset);
    if (p->cs_flags & VAZODU_CS_KEEP_TILING_FLAGS) {
        p->ib.ptr[idx] = v + offset;
    } else {
        uint32_t tile = 0;
        if (reloc->tiling_flags & VAZODU_TILING_MACRO)
            tile |= TXOFFSET_MACRO;
        if (reloc->tiling_flags & VAZODU_TILING_MICRO)
            tile |= TXOFFSET_MICRO;
        p->ib.ptr[idx] = ((v & ~TXOFFSET_TILE_BITS) | tile) + offset;
    }
    // The low five bits are control bits; the texture starts at the rest.
    t->offset = v & ~0x1Fu;
    t->robj = reloc->robj;
    static_cast<r100_cs_track*>(p->track)->tex_dirty = true;
    return 0;
}

int r100_cs_packet0_shared(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg)
{
    r100_cs_track* track = track_of(p);
    const uint32_t v = r600_cs_word(p, idx);
    vazodu_bo_list_entry* reloc;
    int r;
    switch (reg) {
    case CRTC_GUI_TRIG_VLINE.offset:
        return r100_cs_vline(p, pkt, idx, reg);
    case SRC_PITCH_OFFSET.offset:
    case DST_PITCH_OFFSET.offset:
        return r100_reloc_pitch_offset(p, pkt, idx, reg);
    case RB3D_DEPTHOFFSET.offset:
        return r100_cs_surface_base(p, pkt, idx, reg, &track->zb, &track->zb_dirty);
    case RB3D_DEPTHPITCH.offset:
        track->zb.pitch = v & PITCH_MASK;
        track->zb_dirty = true;
        return 0;
    case RB3D_ZSTENCILCNTL.offset:
        switch (ZSTENCIL_FORMAT.get(v)) {
        case 0:
            track->zb.cpp = 2;
            break;
        case 2: case 3: case 4: case 5: case 9: case 11:
            track->zb.cpp = 4;
            break;
        default:
            break;
        }
        track->zb_dirty = true;
        return 0;
    case PP_CNTL.offset:
        track->tex_enabled = (v >> 4) & ((1u << track->num_texture) - 1);
        track->tex_dirty = true;
        return 0;
    case RB3D_CNTL.offset: {
        const uint32_t f = RB3D_CNTL_COLOR_FORMAT.get(v);
        const uint32_t cpp = r100_colour_format_bytes(f);
        if (!cpp) {
            print_log("DRM Error Invalid color buffer format (%d) !\n", static_cast<int>(f));
            return -EINVAL;
        }
        track->cb[0].cpp = cpp;
        if (p->rdev->family > CHIP_RS200 && RB3D_CNTL_DEPTHXY_OFFSET.get(v)) {
            print_log("DRM Error No support for depth xy offset in kms\n");
            return -EINVAL;
        }
        track->z_enabled = RB3D_CNTL_Z_ENABLE.get(v);
        track->cb_dirty = track->zb_dirty = true;
        return 0;
    }
    case RB3D_COLOROFFSET.offset:
        return r100_cs_surface_base(p, pkt, idx, reg, &track->cb[0], &track->cb_dirty);
    case RE_WIDTH_HEIGHT.offset:
        track->maxy = RE_HEIGHT.get(v);
        track->cb_dirty = track->zb_dirty = true;
        return 0;
    case RB3D_COLORPITCH.offset: {
        r = r100_cs_reloc(p, pkt, idx, reg, &reloc);
        if (r)
            return r;
        if (!(p->cs_flags & VAZODU_CS_KEEP_TILING_FLAGS)) {
            uint32_t tile = 0;
            if (reloc->tiling_flags & VAZODU_TILING_MACRO)
                tile |= COLORPITCH_MACRO;
            if (reloc->tiling_flags & VAZODU_TILING_MICRO)
                tile |= COLORPITCH_MICRO;
            p->ib.ptr[idx] = (v & ~COLORPITCH_TILE_BITS) | tile;
        }
        track->cb[0].pitch = v & PITCH_MASK;
        track->cb_dirty = true;
        return 0;
    }
    case SE_VF_CNTL.offset:
        track->vap_vf_cntl = v;
        return 0;
    case RB3D_ZPASS_ADDR.offset:
        return r100_cs_relocate(p, pkt, idx, reg, &reloc);
    default:
        return 1;
    }
}

int r100_packet0_check(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg)
{
    const int r = r100_cs_packet0_shared(p, pkt, idx, reg);
    if (r <= 0)
        return r;
    r100_cs_track* track = track_of(p);
    const uint32_t v = r600_cs_word(p, idx);
    uint32_t face;
    if (reg == SE_VTX_FMT.offset) {
        track->vtx_size = r100_get_vtx_size(v);
        return 0;
    }
    if (PP_TXFILTER.contains(reg) && (reg - PP_TXFILTER.offset) % PP_TXFILTER.stride == 0) {
        r100_cs_texture& t = track->textures[PP_TXFILTER.index_of(reg)];
        t.num_levels = TXFILTER_MIP_LEVELS.get(v);
        t.roundup_w = TXFILTER_CLAMP_S.get(v) != 2;
        t.roundup_h = TXFILTER_CLAMP_T.get(v) != 2;
        track->tex_dirty = true;
        return 0;
    }
    if (PP_TXFORMAT.contains(reg) && (reg - PP_TXFORMAT.offset) % PP_TXFORMAT.stride == 0) {
        const uint32_t u = PP_TXFORMAT.index_of(reg);
        r100_cs_texture& t = track->textures[u];
        t.use_pitch = TXFORMAT_NON_POWER2.get(v);
        t.pot_width = 1u << TXFORMAT_WIDTH_LOG2.get(v);
        t.pot_height = 1u << TXFORMAT_HEIGHT_LOG2.get(v);
        if (TXFORMAT_CUBIC_R100.get(v))
            t.tex_coord_type = 2;
        const r100_cs_format_rule rule = r100_format(TXFORMAT_FORMAT.get(v));
        if (rule.cpp) {
            t.cpp = rule.cpp;
            t.compress_format = rule.compress;
        }
        track->cube[u][4].width = t.pot_width;
        track->cube[u][4].height = t.pot_height;
        track->tex_dirty = true;
        return 0;
    }
    if (PP_TXOFFSET.contains(reg) && (reg - PP_TXOFFSET.offset) % PP_TXOFFSET.stride == 0)
        return r100_cs_texture_offset(p, pkt, idx, reg, &track->textures[PP_TXOFFSET.index_of(reg)]);
    if (PP_TEX_SIZE.contains(reg) && (reg - PP_TEX_SIZE.offset) % PP_TEX_SIZE.stride == 0) {
        r100_cs_texture& t = track->textures[PP_TEX_SIZE.index_of(reg)];
        t.width = TEX_SIZE_W.get(v) + 1;
        t.height = TEX_SIZE_H.get(v) + 1;
        track->tex_dirty = true;
        return 0;
    }
    if (PP_TEX_PITCH.contains(reg) && (reg - PP_TEX_PITCH.offset) % PP_TEX_PITCH.stride == 0) {
        track->textures[PP_TEX_PITCH.index_of(reg)].pitch = v + 32;
        track->tex_dirty = true;
        return 0;
    }
    if (PP_CUBIC_FACES.contains(reg)) {
        r100_cs_cube_face* faces = track->cube[PP_CUBIC_FACES.index_of(reg)];
        for (uint32_t f = 0; f < 4; ++f) {
            faces[f].width = 1u << ((v >> (8 * f)) & 0xF);
            faces[f].height = 1u << ((v >> (8 * f + 4)) & 0xF);
        }
        track->tex_dirty = true;
        return 0;
    }
    const int unit = r100_cube_face_unit(reg, &face);
    if (unit >= 0) {
        vazodu_bo_list_entry* reloc;
        const int rr = r100_cs_relocate(p, pkt, idx, reg, &reloc);
        if (rr)
            return rr;
        track->cube[unit][face].robj = reloc->robj;
        track->cube[unit][face].offset = v;
        track->tex_dirty = true;
        return 0;
    }
    return r100_cs_forbidden(reg, idx);
}

// ---- R200 ----

namespace {

constexpr r100_cs_format_rule r200_format(uint32_t f)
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
        return f >= 24 ? r100_cs_format_rule{0, 0} : r100_cs_format_rule{2, 0};
    }
}

uint32_t r200_vtx_size_0(uint32_t v)
{
    uint32_t size = 2;
    for (uint32_t bit : {0u, 1u, 5u, 7u, 8u, 9u, 10u, 29u, 30u})
        size += (v >> bit) & 1;
    size += (v >> 2) & 7;
    size += 3 * ((v >> 6) & 1) + 3 * ((v >> 31) & 1) + 2 * ((v >> 28) & 1);
    for (uint32_t c = 0; c < 8; ++c) {
        constexpr uint32_t colour_dwords[] = {0, 1, 3, 4};
        size += colour_dwords[(v >> (11 + 2 * c)) & 3];
    }
    return size;
}

uint32_t r200_vtx_size_1(uint32_t v)
{
    uint32_t size = 0;
    for (uint32_t t = 0; t < 6; ++t) {
        const uint32_t n = (v >> (3 * t)) & 7;
        if (n <= 4)
            size += n;
    }
    return size;
}

}  // namespace

int r200_packet0_check(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg)
{
    const int r = r100_cs_packet0_shared(p, pkt, idx, reg);
    if (r <= 0)
        return r;
    r100_cs_track* track = static_cast<r100_cs_track*>(p->track);
    const uint32_t v = r600_cs_word(p, idx);
    if (reg == R200_SE_VTX_FMT_0.offset) {
        track->vtx_size = r200_vtx_size_0(v);
        return 0;
    }
    if (reg == R200_SE_VTX_FMT_1.offset) {
        track->vtx_size += r200_vtx_size_1(v);
        return 0;
    }
    if (reg == R200_SE_VF_MAX_VTX_INDX.offset) {
        track->max_indx = v & 0xFFFFFF;
        return 0;
    }
    const uint32_t tex_end = R200_PP_TXFILTER_0.offset + 6 * R200_TEX_STRIDE;
    if (reg >= R200_PP_TXFILTER_0.offset && reg < tex_end) {
        const uint32_t u = (reg - R200_PP_TXFILTER_0.offset) / R200_TEX_STRIDE;
        r100_cs_texture& t = track->textures[u];
        r100_cs_cube_face* faces = track->cube[u];
        switch ((reg - R200_PP_TXFILTER_0.offset) % R200_TEX_STRIDE) {
        case R200_TXFILTER:
            t.num_levels = TXFILTER_MIP_LEVELS.get(v);
            t.roundup_w = TXFILTER_CLAMP_S.get(v) != 2;
            t.roundup_h = TXFILTER_CLAMP_T.get(v) != 2;
            break;
        case R200_TXFORMAT: {
            t.use_pitch = TXFORMAT_NON_POWER2.get(v);
            t.pot_width = 1u << TXFORMAT_WIDTH_LOG2.get(v);
            t.pot_height = 1u << TXFORMAT_HEIGHT_LOG2.get(v);
            t.lookup_disable = TXFORMAT_LOOKUP_DISABLE_R200.get(v);
            const r100_cs_format_rule rule = r200_format(TXFORMAT_FORMAT.get(v));
            if (rule.cpp) {
                t.cpp = rule.cpp;
                t.compress_format = rule.compress;
            }
            faces[4].width = t.pot_width;
            faces[4].height = t.pot_height;
            break;
        }
        case R200_TXFORMAT_X: {
            t.txdepth = R200_TXFORMAT_X_DEPTH.get(v);
            constexpr uint32_t types[] = {0, 2, 1, 0};
            t.tex_coord_type = types[R200_TXFORMAT_X_TYPE.get(v)];
            break;
        }
        case R200_TXSIZE:
            t.width = TEX_SIZE_W.get(v) + 1;
            t.height = TEX_SIZE_H.get(v) + 1;
            break;
        case R200_TXPITCH:
            t.pitch = v + 32;
            break;
        case R200_CUBIC_FACES:
            for (uint32_t f = 0; f < 4; ++f) {
                faces[f].width = 1u << ((v >> (8 * f)) & 0xF);
                faces[f].height = 1u << ((v >> (8 * f + 4)) & 0xF);
            }
            break;
        case R200_TXMULTI_CTL:
            return 0;
        default:
            return r100_cs_forbidden(reg, idx);
        }
        track->tex_dirty = true;
        return 0;
    }
    const uint32_t offset_end = R200_PP_TXOFFSET_0.offset + 6 * R200_TXOFFSET_STRIDE;
    if (reg >= R200_PP_TXOFFSET_0.offset && reg < offset_end) {
        const uint32_t unit = (reg - R200_PP_TXOFFSET_0.offset) / R200_TXOFFSET_STRIDE;
        const uint32_t word = (reg - R200_PP_TXOFFSET_0.offset) % R200_TXOFFSET_STRIDE / 4;
        r100_cs_texture& t = track->textures[unit];
        if (word == 0)
            return r100_cs_texture_offset(p, pkt, idx, reg, &t);
        vazodu_bo_list_entry* reloc;
        const int rr = r100_cs_reloc(p, pkt, idx, reg, &reloc);
        if (rr)
            return rr;
        p->ib.ptr[idx] = v + static_cast<uint32_t>(reloc->gpu_offset);
        track->cube[unit][word - 1].offset = v;
        track->cube[unit][word - 1].robj = reloc->robj;
        track->tex_dirty = true;
        return 0;
    }
    return r100_cs_forbidden(reg, idx);
}

// Flattened: the walk and the per-register check are one function.
[[gnu::flatten]] int r100_cs_parse(vazodu_cs_parser* p)
{
    if (p->rdev->family <= CHIP_RS200)
        return r100_cs_walk(p, [](auto... a) { return r100_packet0_check(a...); }, false);
    return r100_cs_walk(p, [](auto... a) { return r200_packet0_check(a...); }, false);
}
