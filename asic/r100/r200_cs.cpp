// The R200 per-register check (families 5 to 8): six texture units, the
// two-word vertex format, and the registers it shares with R100.
#include "asic/r100/cs_common.h"

using namespace r100cs;

namespace {

// Checks one register write of a command stream and records what it means for later draws. The
// shared R100 check goes first, and only a result above zero passes the register on to the R200
// cases. Those turn raw words into vertex and texture sizes in the parser's track and set
// tex_dirty when a texture changes. Buffer addresses are patched into the stream itself, while the
// track keeps offsets as submitted.
constexpr r100_cs_format_rule r200_format(uint32_t f)
{
    // A zero first value tells the caller to keep the unit's earlier cpp and compress_format.
    // Codes below 24 without a case of their own, such as 3, count as 2 bytes uncompressed.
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

// The size is in dwords and starts from 2 whatever the bits say. For 0x1001, bit 0 adds 1 and the
// first colour field holds 2, which adds 3, giving 6.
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
        // Field values 5 to 7 add nothing. 0x1A holds 2 and 3 in its first two fields, so it gives
        // 5.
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
        // This restarts the count and format 1 adds to it, so the total depends on format 0 being
        // written first.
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
        r100_cs_texture& t = track->textures[(reg - R200_PP_TXFILTER_0.offset) / R200_TEX_STRIDE];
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
            t.cube_info[4].width = t.pot_width;
            t.cube_info[4].height = t.pot_height;
            break;
        }
        case R200_TXFORMAT_X: {
            t.txdepth = R200_TXFORMAT_X_DEPTH.get(v);
            // Register codes 1 and 2 trade places in the track's numbering, and code 3 counts as
            // 0.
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
                // Each face takes one byte with the width exponent in the low nibble, so 0x78
                // gives 256 by 128. The size of cube_info[4] comes from TXFORMAT instead.
                t.cube_info[f].width = 1u << ((v >> (8 * f)) & 0xF);
                t.cube_info[f].height = 1u << ((v >> (8 * f + 4)) & 0xF);
            }
            break;
        // Nothing from this register is tracked, so tex_dirty stays as it was.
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
        // Word 0 is the unit's own offset, and a later word n belongs to cube_info[n - 1].
        const uint32_t word = (reg - R200_PP_TXOFFSET_0.offset) % R200_TXOFFSET_STRIDE / 4;
        r100_cs_texture& t = track->textures[unit];
        if (word == 0)
            return r100_cs_texture_offset(p, pkt, idx, reg, &t);
        vazodu_bo_list_entry* reloc;
        const int rr = r100_cs_reloc(p, pkt, idx, reg, &reloc);
        if (rr)
            return rr;
        p->ib.ptr[idx] = v + static_cast<uint32_t>(reloc->gpu_offset);
        t.cube_info[word - 1].offset = v;
        t.cube_info[word - 1].robj = reloc->robj;
        track->tex_dirty = true;
        return 0;
    }
    return r100_cs_forbidden(reg, idx);
}
