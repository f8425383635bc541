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

}  // namespace

int r100_cs_texture_offset(vazodu_cs_parser* p, uint32_t& at, uint32_t hdr, uint32_t idx, uint32_t reg,
                           r100_cs_texture* t)
{
    vazodu_bo_list_entry* reloc;
    const int r = r100_cs_reloc_from(p, at, hdr, idx, reg, &reloc);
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
    return 0;
}

vazodu_cs_packet r100_cs_packet0_at(const vazodu_cs_parser* p, uint32_t hdr)
{
    const uint32_t header = r600_cs_word(p, hdr);
    vazodu_cs_packet pkt;
    pkt.idx = hdr;
    pkt.type = PACKET_TYPE0;
    pkt.reg = PACKET0_REG.get(header) << 2;
    pkt.opcode = 0;
    pkt.count = static_cast<int32_t>(PACKET_COUNT.get(header));
    pkt.one_reg_wr = PACKET0_ONE_REG_WR.get(header);
    return pkt;
}

int r100_cs_no_reloc(vazodu_cs_parser* p, uint32_t hdr, uint32_t idx, uint32_t reg, int r)
{
    print_log("DRM Error No reloc for ib[%d]=0x%04X\n", static_cast<int>(idx), reg);
    vazodu_cs_packet pkt = r100_cs_packet0_at(p, hdr);
    vazodu_cs_dump_packet(p, &pkt);
    return r;
}

namespace {

// The rules of the 32 codes of the format field, as tables: a draw's
// texture registers look one up without a branch.
template <tex_format_rule (*Rule)(uint32_t)>
constexpr std::array<r100_cs_format_rule, 32> format_table = [] {
    std::array<r100_cs_format_rule, 32> t{};
    for (uint32_t f = 0; f < 32; ++f)
        t[f] = {Rule(f).cpp, Rule(f).compress};
    return t;
}();
constexpr const std::array<r100_cs_format_rule, 32>& r100_formats = format_table<r100_tex_format>;
constexpr const std::array<r100_cs_format_rule, 32>& r200_formats = format_table<r200_tex_format>;

// The dwords of an R200 vertex by its two format words: out of line, so that
// the walk's loop and its common checks fit one page.
[[gnu::noinline]] uint32_t r200_vtx_size_0(uint32_t v)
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

[[gnu::noinline]] uint32_t r200_vtx_size_1(uint32_t v)
{
    uint32_t size = 0;
    for (uint32_t t = 0; t < 6; ++t) {
        const uint32_t n = (v >> (3 * t)) & 7;
        if (n <= 4)
            size += n;
    }
    return size;
}

// What both groups' format words give a unit: pitch or power-of-two size
// (the last cube face's too), texel bytes and compression by `rule`.
void set_format(r100_cs_texture& t, r100_cs_cube_face& last_face, uint32_t v, r100_cs_format_rule rule)
{
    t.use_pitch = TXFORMAT_NON_POWER2.get(v);
    t.pot_width = 1u << TXFORMAT_WIDTH_LOG2.get(v);
    t.pot_height = 1u << TXFORMAT_HEIGHT_LOG2.get(v);
    if (rule.cpp) {
        t.cpp = rule.cpp;
        t.compress_format = rule.compress;
    }
    last_face.width = t.pot_width;
    last_face.height = t.pot_height;
}

// What the R100/R200 check does with a register whose safe bit is set.
enum r100_kind : uint32_t {
    K_FORBIDDEN,
    K_VLINE,
    K_PITCH_OFFSET,
    K_DEPTH_OFFSET,
    K_DEPTH_PITCH,
    K_ZSTENCIL,
    K_PP_CNTL,
    K_RB3D_CNTL,
    K_COLOR_OFFSET,
    K_WIDTH_HEIGHT,
    K_COLOR_PITCH,
    K_VF_CNTL,
    K_ZPASS_ADDR,
    K_TX_FILTER,        // the entry's index: the unit
    K_TX_SIZE,
    K_TX_PITCH,
    K_TX_OFFSET,
    K_CUBIC_FACES,
    K_CUBE_OFFSET,      // the unit times 8 plus the face (0 for face 1)
    K_R100_VTX_FMT,
    K_R100_TX_FORMAT,
    K_R200_VTX_FMT_0,
    K_R200_VTX_FMT_1,
    K_R200_MAX_VTX_INDX,
    K_R200_TX_FORMAT,
    K_R200_TX_FORMAT_X,
    K_2D,               // the entry's index: which 2D register (r100_cs_2d_reg)
    K_PASS,             // checked and let through as written
    K_COUNT,
};

// The slot of the texture registers whose last value a unit keeps, by kind;
// R100_CS_TEX_KEPT for the other kinds.
constexpr std::array<uint8_t, K_COUNT> kept_slots = [] {
    std::array<uint8_t, K_COUNT> t{};
    t.fill(R100_CS_TEX_KEPT);
    t[K_TX_FILTER] = 0;
    t[K_R100_TX_FORMAT] = t[K_R200_TX_FORMAT] = 1;
    t[K_R200_TX_FORMAT_X] = 2;
    return t;
}();
static_assert(2 < R100_CS_TEX_KEPT);

using r100_kinds_t = r100_cs_kind_table<R100_REG_SAFE_BM_WORDS>;

constexpr void set_kind(r100_kinds_t& t, uint32_t reg, uint32_t kind, uint32_t index = 0)
{
    t[reg >> 2] = r100_cs_kind_entry(kind, index);
}

// The registers both groups check alike.
constexpr r100_kinds_t shared_kinds()
{
    r100_kinds_t t{};
    set_kind(t, CRTC_GUI_TRIG_VLINE.offset, K_VLINE);
    set_kind(t, SRC_PITCH_OFFSET.offset, K_PITCH_OFFSET);
    set_kind(t, DST_PITCH_OFFSET.offset, K_PITCH_OFFSET);
    set_kind(t, RB3D_DEPTHOFFSET.offset, K_DEPTH_OFFSET);
    set_kind(t, RB3D_DEPTHPITCH.offset, K_DEPTH_PITCH);
    set_kind(t, RB3D_ZSTENCILCNTL.offset, K_ZSTENCIL);
    set_kind(t, PP_CNTL.offset, K_PP_CNTL);
    set_kind(t, RB3D_CNTL.offset, K_RB3D_CNTL);
    set_kind(t, RB3D_COLOROFFSET.offset, K_COLOR_OFFSET);
    set_kind(t, RE_WIDTH_HEIGHT.offset, K_WIDTH_HEIGHT);
    set_kind(t, RB3D_COLORPITCH.offset, K_COLOR_PITCH);
    set_kind(t, SE_VF_CNTL.offset, K_VF_CNTL);
    set_kind(t, RB3D_ZPASS_ADDR.offset, K_ZPASS_ADDR);
    for (const r100_cs_2d_register& r : R100_CS_2D_REGISTERS)
        set_kind(t, r.offset, K_2D, static_cast<uint32_t>(r.which));
    return t;
}

// R100 (families 0 to 4): three units.
constexpr r100_kinds_t r100_kinds = [] {
    r100_kinds_t t = shared_kinds();
    set_kind(t, SE_VTX_FMT.offset, K_R100_VTX_FMT);
    constexpr uint32_t cube_offsets[] = {PP_CUBIC_OFFSET_T0, PP_CUBIC_OFFSET_T1, PP_CUBIC_OFFSET_T2};
    for (uint32_t u = 0; u < 3; ++u) {
        set_kind(t, PP_TXFILTER[u].offset, K_TX_FILTER, u);
        set_kind(t, PP_TXFORMAT[u].offset, K_R100_TX_FORMAT, u);
        set_kind(t, PP_TXOFFSET[u].offset, K_TX_OFFSET, u);
        set_kind(t, PP_TEX_SIZE[u].offset, K_TX_SIZE, u);
        set_kind(t, PP_TEX_PITCH[u].offset, K_TX_PITCH, u);
        set_kind(t, PP_CUBIC_FACES[u].offset, K_CUBIC_FACES, u);
        for (uint32_t f = 0; f < 5; ++f)
            set_kind(t, cube_offsets[u] + 4 * f, K_CUBE_OFFSET, u * 8 + f);
    }
    return t;
}();

// R200 (families 5 to 8): six units, each with its block of texture
// registers and its block of offsets (the texture's, then five cube faces').
constexpr r100_kinds_t r200_kinds = [] {
    r100_kinds_t t = shared_kinds();
    set_kind(t, R200_SE_VTX_FMT_0.offset, K_R200_VTX_FMT_0);
    set_kind(t, R200_SE_VTX_FMT_1.offset, K_R200_VTX_FMT_1);
    set_kind(t, R200_SE_VF_MAX_VTX_INDX.offset, K_R200_MAX_VTX_INDX);
    for (uint32_t u = 0; u < 6; ++u) {
        const uint32_t tex = R200_PP_TXFILTER_0.offset + u * R200_TEX_STRIDE;
        set_kind(t, tex + R200_TXFILTER, K_TX_FILTER, u);
        set_kind(t, tex + R200_TXFORMAT, K_R200_TX_FORMAT, u);
        set_kind(t, tex + R200_TXFORMAT_X, K_R200_TX_FORMAT_X, u);
        set_kind(t, tex + R200_TXSIZE, K_TX_SIZE, u);
        set_kind(t, tex + R200_TXPITCH, K_TX_PITCH, u);
        set_kind(t, tex + R200_CUBIC_FACES, K_CUBIC_FACES, u);
        set_kind(t, tex + R200_TXMULTI_CTL, K_PASS, u);
        const uint32_t offsets = R200_PP_TXOFFSET_0.offset + u * R200_TXOFFSET_STRIDE;
        set_kind(t, offsets, K_TX_OFFSET, u);
        for (uint32_t f = 0; f < 5; ++f)
            set_kind(t, offsets + 4 * (f + 1), K_CUBE_OFFSET, u * 8 + f);
    }
    return t;
}();

// The checks of the registers a stream sets once in a while (its targets,
// the 2D engine, the vline wait): out of the walk's loop.
[[gnu::noinline]] int check_rare_register(vazodu_cs_parser* p, uint32_t hdr, uint32_t idx, uint32_t reg, uint32_t entry)
{
    r100_cs_track* track = track_of(p);
    const uint32_t v = r600_cs_word(p, idx);
    const uint32_t u = entry >> R100_CS_KIND_BITS;
    vazodu_bo_list_entry* reloc;
    int r;
    switch (entry & ((1u << R100_CS_KIND_BITS) - 1)) {
    case K_VLINE:
        return r100_cs_vline_at(p, hdr, idx, reg);
    case K_PITCH_OFFSET:
        return r100_reloc_pitch_offset_at(p, hdr, idx, reg);
    case K_DEPTH_OFFSET:
        return r100_cs_surface_base(p, hdr, idx, reg, &track->zb, &track->zb_dirty);
    case K_DEPTH_PITCH:
        track->zb.pitch = v & PITCH_MASK;
        track->zb_dirty = true;
        return 0;
    case K_ZSTENCIL:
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
    case K_RB3D_CNTL: {
        const uint32_t f = RB3D_CNTL_COLOR_FORMAT.get(v);
        const uint32_t cpp = r100_colour_format_bytes(f);
        if (!cpp) {
            print_log("DRM Error Invalid color buffer format (%d) !\n", static_cast<int>(f));
            return -EINVAL;
        }
        track->cb[0].cpp = cpp;
        // The depth x/y offset moves depth accesses by an offset no check
        // bounds, on every family of the group.
        if (RB3D_CNTL_DEPTHXY_OFFSET.get(v)) {
            print_log("DRM Error No support for depth xy offset in kms (RB3D_CNTL 0x%08x)\n", v);
            return -EINVAL;
        }
        track->z_enabled = RB3D_CNTL_Z_ENABLE.get(v);
        track->cb_dirty = track->zb_dirty = true;
        return 0;
    }
    case K_COLOR_OFFSET:
        return r100_cs_surface_base(p, hdr, idx, reg, &track->cb[0], &track->cb_dirty);
    case K_WIDTH_HEIGHT:
        track->maxy = RE_HEIGHT.get(v);
        track->cb_dirty = track->zb_dirty = true;
        return 0;
    case K_COLOR_PITCH: {
        r = r100_cs_reloc(p, hdr, idx, reg, &reloc);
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
    case K_ZPASS_ADDR:
        return r100_cs_zpass_addr(p, hdr, idx, reg);
    case K_CUBIC_FACES:
        for (uint32_t f = 0; f < 4; ++f) {
            track->cube[u][f].width = 1u << ((v >> (8 * f)) & 0xF);
            track->cube[u][f].height = 1u << ((v >> (8 * f + 4)) & 0xF);
        }
        break;
    case K_CUBE_OFFSET: {
        r = r100_cs_relocate(p, hdr, idx, reg, &reloc);
        if (r)
            return r;
        r100_cs_cube_face& face = track->cube[u / 8][u % 8];
        face.robj = reloc->robj;
        face.offset = v;
        break;
    }
    case K_2D:
        return r100_cs_2d_write(track, static_cast<r100_cs_2d_reg>(u), v);
    case K_PASS:
        return 0;
    default:
        return r100_cs_forbidden(reg, idx);
    }
    // The texture registers: the next draw proves the textures again.
    track->tex_dirty = true;
    return 0;
}

// The check of the register write at idx (of the packet at hdr) by its kind
// entry: the registers a draw sets here, the others out of line. `at`: the
// parser's position, passed on past the relocations the check reads.
int check_register(vazodu_cs_parser* p, r100_cs_track* track, uint32_t hdr, uint32_t idx, uint32_t reg,
                   uint32_t entry, uint32_t& at)
{
    const uint32_t v = r600_cs_word(p, idx);
    const uint32_t u = entry >> R100_CS_KIND_BITS;
    const uint32_t kind = entry & ((1u << R100_CS_KIND_BITS) - 1);
    // A texture register given the value its unit holds changes nothing.
    if (const uint32_t slot = kept_slots[kind]; slot < R100_CS_TEX_KEPT && r100_cs_tex_same(track, u, slot, v))
        return 0;
    switch (kind) {
    case K_PP_CNTL:
        if (!r100_cs_update(track->tex_enabled, (v >> 4) & ((1u << track->num_texture) - 1)))
            return 0;
        break;
    case K_VF_CNTL:
        track->vap_vf_cntl = v;
        return 0;
    case K_TX_FILTER: {
        r100_cs_texture& t = track->textures[u];
        t.num_levels = TXFILTER_MIP_LEVELS.get(v);
        t.roundup_w = TXFILTER_CLAMP_S.get(v) != 2;
        t.roundup_h = TXFILTER_CLAMP_T.get(v) != 2;
        break;
    }
    case K_TX_SIZE:
        if (!(r100_cs_update(track->textures[u].width, TEX_SIZE_W.get(v) + 1) |
              r100_cs_update(track->textures[u].height, TEX_SIZE_H.get(v) + 1)))
            return 0;
        break;
    case K_TX_PITCH:
        if (!r100_cs_update(track->textures[u].pitch, v + 32))
            return 0;
        break;
    case K_TX_OFFSET: {
        r100_cs_texture& t = track->textures[u];
        const vazodu_bo* robj = t.robj;
        const uint32_t offset = t.offset;
        const int r = r100_cs_texture_offset(p, at, hdr, idx, reg, &t);
        if (r)
            return r;
        if (t.robj == robj && t.offset == offset)
            return 0;
        break;
    }
    case K_R100_VTX_FMT:
        track->vtx_size = vtx_fmt_dwords(v);
        return 0;
    case K_R100_TX_FORMAT: {
        r100_cs_texture& t = track->textures[u];
        set_format(t, track->cube[u][4], v, r100_formats[TXFORMAT_FORMAT.get(v)]);
        if (TXFORMAT_CUBIC_R100.get(v))
            t.tex_coord_type = 2;
        break;
    }
    case K_R200_VTX_FMT_0:
        track->vtx_size = r200_vtx_size_0(v);
        return 0;
    case K_R200_VTX_FMT_1:
        track->vtx_size += r200_vtx_size_1(v);
        return 0;
    case K_R200_MAX_VTX_INDX:
        track->max_indx = v & 0xFFFFFF;
        return 0;
    case K_R200_TX_FORMAT: {
        r100_cs_texture& t = track->textures[u];
        set_format(t, track->cube[u][4], v, r200_formats[TXFORMAT_FORMAT.get(v)]);
        t.lookup_disable = TXFORMAT_LOOKUP_DISABLE_R200.get(v);
        break;
    }
    case K_R200_TX_FORMAT_X: {
        r100_cs_texture& t = track->textures[u];
        t.txdepth = R200_TXFORMAT_X_DEPTH.get(v);
        constexpr uint32_t types[] = {0, 2, 1, 0};
        t.tex_coord_type = types[R200_TXFORMAT_X_TYPE.get(v)];
        break;
    }
    default: {
        const int r = check_rare_register(p, hdr, idx, reg, entry);
        at = p->idx;
        return r;
    }
    }
    // A texture register changed what the unit holds: the next draw proves
    // the textures again.
    track->tex_dirty = true;
    return 0;
}

// The check of a register write the kind table `kinds` describes.
int check_in(const r100_kinds_t& kinds, vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg)
{
    if (reg >> 2 >= kinds.size())
        return r100_cs_forbidden(reg, idx);
    uint32_t at = p->idx;
    return check_register(p, track_of(p), pkt->idx, idx, reg, kinds[reg >> 2], at);
}

// The same check for the registers of longer writes, which are rare: kept
// out of the walk's loop.
[[gnu::noinline]] int check_register_out_of_line(vazodu_cs_parser* p, uint32_t hdr, uint32_t idx, uint32_t reg,
                                                 uint32_t entry)
{
    uint32_t at = p->idx;
    return check_register(p, track_of(p), hdr, idx, reg, entry, at);
}

}  // namespace

std::span<const uint16_t> r100_cs_kinds(uint32_t family)
{
    if (family > CHIP_RV280)
        return r300_cs_kinds();
    return family <= CHIP_RS200 ? std::span<const uint16_t>(r100_kinds) : std::span<const uint16_t>(r200_kinds);
}

int r100_packet0_check(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg)
{
    return check_in(r100_kinds, p, pkt, idx, reg);
}

int r200_packet0_check(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg)
{
    return check_in(r200_kinds, p, pkt, idx, reg);
}

// Flattened: the walk and the per-register check are one function, which
// starts a page so that its loop and the common checks share one.
[[gnu::flatten, gnu::aligned(4096)]] int r100_cs_parse(vazodu_cs_parser* p)
{
    const r100_kinds_t& kinds = p->rdev->family <= CHIP_RS200 ? r100_kinds : r200_kinds;
    return r100_cs_walk(p, kinds.data(), R100_REG_SAFE_BM_WORDS, [](auto&&... a) { return check_register(a...); },
                        check_register_out_of_line, false);
}
