// The draw and blit engine of families 0 to 17 (see draw.h).
#include "sim/gpu/r100/draw.h"

#include <algorithm>
#include <memory>
#include <span>

#include "asic/r100/cs_regs.h"
#include "sim/gpu/command_processor.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/r100/knobs.h"

namespace sim::gpu {

namespace {

using namespace r100cs;

constexpr uint32_t COLOUR_FILL = 0xC0C00000;
constexpr uint32_t DEPTH_FILL = 0xDE000000;

// The vertex arrays the last 3D_LOAD_VBPNTR (or render-indexed packet)
// loaded: their count, then an address and a stride in dwords per array,
// and the dwords fetched of each element.
constexpr uint32_t AOS_COUNT = 0x10000;
constexpr uint32_t AOS_ADDRESS = 0x10004;   // + 8 i
constexpr uint32_t AOS_STRIDE = 0x10008;    // + 8 i
constexpr uint32_t R100_MAX_INDEX = 0x10100;   // from the render-indexed packet
constexpr uint32_t AOS_SIZE = 0x10104;      // + 4 i
constexpr uint32_t MAX_ARRAYS = 16;

constexpr uint32_t BITBLT_MULTI = 0x9B;
constexpr field BLIT_Y{0, 16};
constexpr field BLIT_X{16, 16};

uint32_t reg(command_processor& cp, uint32_t r)
{
    return cp.read_register(r);
}

uint32_t r100_depth_bytes(uint32_t format)
{
    switch (format) {
    case 0: case 1:
        return 2;
    case 2: case 3: case 4: case 5: case 9: case 11:
        return 4;
    default:
        return 0;
    }
}

void fill_surface(command_processor& cp, uint32_t address, uint32_t pitch, uint32_t cpp, uint32_t lines,
                  uint32_t word)
{
    if (cpp)
        fill_gpu_range(cp, address, uint64_t(pitch) * cpp * lines, word);
}

// Every depth pixel a draw fills passes the depth test (the draw does not
// rasterise): the Z-pass counter counts them.
void count_z_pass(command_processor& cp, reg32 counter, uint64_t pixels)
{
    cp.write_register(counter.offset, static_cast<uint32_t>(reg(cp, counter.offset) + pixels));
}

void r100_targets(command_processor& cp)
{
    const uint32_t cntl = reg(cp, RB3D_CNTL.offset);
    const uint32_t lines = RE_HEIGHT.get(reg(cp, RE_WIDTH_HEIGHT.offset));
    fill_surface(cp, reg(cp, RB3D_COLOROFFSET.offset), reg(cp, RB3D_COLORPITCH.offset) & PITCH_MASK,
                 r100_colour_format_bytes(RB3D_CNTL_COLOR_FORMAT.get(cntl)), lines, COLOUR_FILL);
    if (RB3D_CNTL_Z_ENABLE.get(cntl)) {
        const uint32_t pitch = reg(cp, RB3D_DEPTHPITCH.offset) & PITCH_MASK;
        const uint32_t cpp = r100_depth_bytes(ZSTENCIL_FORMAT.get(reg(cp, RB3D_ZSTENCILCNTL.offset)));
        fill_surface(cp, reg(cp, RB3D_DEPTHOFFSET.offset), pitch, cpp, lines, DEPTH_FILL);
        if (cpp)
            count_z_pass(cp, RB3D_ZPASS_DATA, uint64_t(pitch) * lines);
    }
}

template <uint32_t Family>
void r300_targets(command_processor& cp)
{
    const uint32_t y = R300_SCISSOR_Y.get(reg(cp, R300_SC_SCISSOR1.offset)) + 1;
    const uint32_t lines = Family < 21 ? (y > R300_SCISSOR_BIAS ? y - R300_SCISSOR_BIAS : 0) : y;
    // With the resolve on, the colour buffer 0 the draw writes is resolved
    // into the AA resolve buffer: every sample of a pixel holds the draw's
    // colour, so the resolved pixel is that colour, in buffer 0's format.
    if (R300_AARESOLVE_ENABLE.get(reg(cp, R300_RB3D_AARESOLVE_CTL.offset))) {
        const uint32_t pitch0 = reg(cp, R300_RB3D_COLORPITCH[0].offset);
        fill_surface(cp, reg(cp, R300_RB3D_AARESOLVE_OFFSET.offset),
                     reg(cp, R300_RB3D_AARESOLVE_PITCH.offset) & R300_AA_PITCH_MASK,
                     r300_colour_format_bytes(R300_COLORPITCH_FORMAT.get(pitch0), Family), lines, COLOUR_FILL);
    }
    if (reg(cp, R300_RB3D_COLOR_CHANNEL_MASK.offset)) {
        const uint32_t n = R300_CCTL_NUM_MULTIWRITES.get(reg(cp, R300_RB3D_CCTL.offset)) + 1;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t pitch = reg(cp, R300_RB3D_COLORPITCH[i].offset);
            fill_surface(cp, reg(cp, R300_RB3D_COLOROFFSET[i].offset), pitch & R300_AA_PITCH_MASK,
                         r300_colour_format_bytes(R300_COLORPITCH_FORMAT.get(pitch), Family), lines, COLOUR_FILL | i);
        }
    }
    if (R300_ZB_Z_ENABLE.get(reg(cp, R300_ZB_CNTL.offset))) {
        const uint32_t format = R300_ZB_FORMAT_DEPTH.get(reg(cp, R300_ZB_FORMAT.offset));
        const uint32_t pitch = reg(cp, R300_ZB_DEPTHPITCH.offset) & R300_Z_PITCH_MASK;
        const uint32_t cpp = format <= 1 ? 2 : format == 2 ? 4 : 0;
        fill_surface(cp, reg(cp, R300_ZB_DEPTHOFFSET.offset), pitch, cpp, lines, DEPTH_FILL);
        if (cpp)
            count_z_pass(cp, R300_ZB_ZPASS_DATA, uint64_t(pitch) * lines);
    }
}

// The vertices a draw fetches: each array over the maximum index + 1
// elements (indexed) or the vertex count (a list), each element whole (its
// size in dwords from its start, a stride apart); the immediate form carries
// its vertices. The alternate count is the R500 class's. The elements are
// fetched as the one range from the first's start to the last's end.
void fetch_vertices(command_processor& cp, uint32_t vf_cntl, uint32_t max_index, uint32_t alt_count)
{
    const uint32_t walk = VF_PRIM_WALK.get(vf_cntl);
    if (walk != PRIM_WALK_IND && walk != PRIM_WALK_LIST)
        return;
    const uint32_t count = VF_ALT_NUM_VERTICES.get(vf_cntl) ? alt_count : VF_NUM_VERTICES.get(vf_cntl);
    const uint64_t elements = walk == PRIM_WALK_IND ? uint64_t(max_index) + 1 : count;
    const uint32_t arrays = std::min(reg(cp, AOS_COUNT), MAX_ARRAYS);
    if (!elements)
        return;
    for (uint32_t i = 0; i < arrays; ++i)
        cp.read_range(reg(cp, AOS_ADDRESS + 8 * i),
                      ((elements - 1) * reg(cp, AOS_STRIDE + 8 * i) + reg(cp, AOS_SIZE + 4 * i)) * 4);
}

// What a texture unit samples: level 0 of w x h texels (rows of `across`
// texels), its mip levels, slices, texel bytes or compressed blocks, at
// `address`.
struct texture_fetch {
    uint64_t address;
    uint32_t width, height, across;
    uint32_t levels;
    uint32_t depth_log2;   // slices of a 3D texture, log2
    bool round_w, round_h;  // sides rounded up to powers of two
    uint32_t cpp;
    uint32_t compress;     // 0 none, 1 8-byte blocks, 2 16-byte blocks
};

uint64_t pow2_at_least(uint64_t v)
{
    uint64_t p = 1;
    while (p < v)
        p <<= 1;
    return p;
}

// Bytes from the start of level 0 to the end of the last level: no level is
// smaller than one texel (or one block) each way.
uint64_t texture_bytes(const texture_fetch& t)
{
    uint64_t bytes = 0;
    for (uint32_t i = 0; i <= t.levels && i < 32; ++i) {
        uint64_t w = std::max<uint64_t>(t.across >> i, 1), h = std::max<uint64_t>(t.height >> i, 1);
        if (t.round_w)
            w = pow2_at_least(w);
        if (t.round_h)
            h = pow2_at_least(h);
        const uint64_t d = t.depth_log2 > i ? uint64_t(1) << std::min(t.depth_log2 - i, 31u) : 1;
        if (t.compress)
            bytes += (w + 3) / 4 * ((h + 3) / 4) * (t.compress == 1 ? 8 : 16) * d;
        else
            bytes += w * h * d * t.cpp;
    }
    return bytes;
}

void fetch_texture(command_processor& cp, const texture_fetch& t)
{
    if (t.cpp)
        cp.read_range(t.address, texture_bytes(t));
}

// R100 and R200: units with their own cube-face buffers; the bytes of a
// format code that gives none stay what they were (as the unit keeps them).
template <uint32_t Family>
void r100_textures(command_processor& cp)
{
    constexpr bool r200 = Family >= 5;
    constexpr uint32_t units = r200 ? 6 : 3;
    const uint32_t enabled = reg(cp, PP_CNTL.offset) >> 4;
    for (uint32_t u = 0; u < units; ++u) {
        if (!(enabled >> u & 1))
            continue;
        const uint32_t block = R200_PP_TXFILTER_0.offset + u * R200_TEX_STRIDE;
        const uint32_t filter = reg(cp, r200 ? block + R200_TXFILTER : PP_TXFILTER[u].offset);
        const uint32_t format = reg(cp, r200 ? block + R200_TXFORMAT : PP_TXFORMAT[u].offset);
        const uint32_t size = reg(cp, r200 ? block + R200_TXSIZE : PP_TEX_SIZE[u].offset);
        const uint32_t pitch = reg(cp, r200 ? block + R200_TXPITCH : PP_TEX_PITCH[u].offset) + 32;
        const uint32_t faces = reg(cp, r200 ? block + R200_CUBIC_FACES : PP_CUBIC_FACES[u].offset);
        const uint32_t format_x = r200 ? reg(cp, block + R200_TXFORMAT_X) : 0;
        const uint32_t offsets = r200 ? R200_PP_TXOFFSET_0.offset + u * R200_TXOFFSET_STRIDE : PP_TXOFFSET[u].offset;
        if (r200 && TXFORMAT_LOOKUP_DISABLE_R200.get(format))
            continue;
        const tex_format_rule rule = r200 ? r200_tex_format(TXFORMAT_FORMAT.get(format))
                                          : r100_tex_format(TXFORMAT_FORMAT.get(format));
        if (!rule.cpp)
            continue;
        const uint32_t type = r200 ? R200_TXFORMAT_X_TYPE.get(format_x) : TXFORMAT_CUBIC_R100.get(format) ? 1 : 0;
        texture_fetch t{};
        t.address = reg(cp, offsets) & ~0x1Fu;
        const bool npot = TXFORMAT_NON_POWER2.get(format);
        t.width = npot ? TEX_SIZE_W.get(size) + 1 : 1u << TXFORMAT_WIDTH_LOG2.get(format);
        t.height = npot ? TEX_SIZE_H.get(size) + 1 : 1u << TXFORMAT_HEIGHT_LOG2.get(format);
        t.across = npot ? pitch / rule.cpp : t.width;
        t.levels = TXFILTER_MIP_LEVELS.get(filter);
        t.round_w = TXFILTER_CLAMP_S.get(filter) != 2;
        t.round_h = TXFILTER_CLAMP_T.get(filter) != 2;
        t.cpp = rule.cpp;
        t.compress = rule.compress;
        t.depth_log2 = type == 2 ? R200_TXFORMAT_X_DEPTH.get(format_x) : 0;
        fetch_texture(cp, t);
        if (type != 1)
            continue;
        // Faces 1 to 5 of a cube: four sizes in the faces register, the
        // last the format's own.
        constexpr uint32_t r100_cube_offsets[] = {PP_CUBIC_OFFSET_T0, PP_CUBIC_OFFSET_T1, PP_CUBIC_OFFSET_T2};
        const uint32_t face_offsets = r200 ? offsets + 4 : r100_cube_offsets[u];
        for (uint32_t f = 0; f < 5; ++f) {
            texture_fetch face = t;
            face.address = reg(cp, face_offsets + 4 * f);
            if (f < 4) {
                face.width = 1u << ((faces >> (8 * f)) & 0xF);
                face.height = 1u << ((faces >> (8 * f + 4)) & 0xF);
            } else {
                face.width = 1u << TXFORMAT_WIDTH_LOG2.get(format);
                face.height = 1u << TXFORMAT_HEIGHT_LOG2.get(format);
            }
            face.across = face.width;
            fetch_texture(cp, face);
        }
    }
}

// R300 to R520: sixteen units, a cube's six faces one after another.
template <uint32_t Family>
void r300_textures(command_processor& cp)
{
    const uint32_t enabled = reg(cp, R300_TX_ENABLE.offset) & 0xFFFF;
    for (uint32_t u = 0; u < 16; ++u) {
        if (!(enabled >> u & 1))
            continue;
        const uint32_t filter = reg(cp, R300_TX_FILTER0 + 4 * u);
        const uint32_t f0 = reg(cp, R300_TX_FORMAT0 + 4 * u);
        const uint32_t f1 = reg(cp, R300_TX_FORMAT1 + 4 * u);
        const uint32_t f2 = reg(cp, R300_TX_FORMAT2 + 4 * u);
        // The units know code 0x1F where the family has it; a checker that let
        // it through elsewhere would see the fetch.
        tex_format_rule rule = r300_tex_format(R300_TX_FORMAT.get(f1), 26);
        if (Family >= 21 && R500_TX_FORMAT_MSB.get(f2))
            rule = {1, 1};
        if (!rule.cpp)
            continue;
        texture_fetch t{};
        t.address = reg(cp, R300_TX_OFFSET + 4 * u) & ~R300_TXO_KEEP;
        t.width = R300_TX_SIZE_W.get(f0) + 1;
        t.height = R300_TX_SIZE_H.get(f0) + 1;
        if (Family >= 21) {
            t.width |= R500_TX_WIDTH_11.get(f2) << 11;
            t.height |= R500_TX_HEIGHT_11.get(f2) << 11;
        }
        t.across = R300_TX_USE_PITCH.get(f0) ? R300_TX_PITCH.get(f2) + 1 : t.width;
        t.levels = R300_TX_LEVELS.get(f0);
        const uint32_t s = filter & 7, tt = (filter >> 3) & 7;
        t.round_w = s != 2 && s != 4 && s != 6;
        t.round_h = tt != 2 && tt != 4 && tt != 6;
        t.cpp = rule.cpp;
        t.compress = rule.compress;
        const uint32_t type = R300_TX_COORD_TYPE.get(f1);
        t.depth_log2 = type == 1 ? R300_TX_DEPTH.get(f0) : 0;
        const uint64_t bytes = texture_bytes(t) * (type == 2 ? 6 : 1);
        cp.read_range(t.address, bytes);
    }
}

// The register the vertex fetch takes its maximum index from; the
// render-indexed packet loads it, so the draws after it keep that index.
template <uint32_t Family>
constexpr uint32_t max_index_register()
{
    if (Family >= 9)
        return R300_VAP_VF_MAX_VTX_INDX.offset;
    if (Family >= 5)
        return R200_SE_VF_MAX_VTX_INDX.offset;
    return R100_MAX_INDEX;
}

template <uint32_t Family>
uint32_t max_index(command_processor& cp)
{
    const uint32_t v = reg(cp, max_index_register<Family>());
    return Family >= 5 ? v & R300_INDEX_MASK : v;
}

template <uint32_t Family>
void draw(command_processor& cp, uint32_t vf_cntl)
{
    if (Family >= 9) {
        r300_targets<Family>(cp);
        r300_textures<Family>(cp);
    } else {
        r100_targets(cp);
        r100_textures<Family>(cp);
    }
    const uint32_t alt_count = Family >= 21 ? reg(cp, R500_VAP_INDEX_OFFSET_ALT.offset) & R300_INDEX_MASK : 0;
    fetch_vertices(cp, vf_cntl, max_index<Family>(cp), alt_count);
}

// The draws with the control word in their second dword, and those with it
// in their first.
template <uint32_t Family>
void draw_second(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 2)
        return cp.bad_packet();
    draw<Family>(cp, p[1]);
}
template <uint32_t Family>
void draw_first(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.empty())
        return cp.bad_packet();
    draw<Family>(cp, p[0]);
}

template <uint32_t Family>
void render_indexed(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 4)
        return cp.bad_packet();
    cp.write_register(AOS_COUNT, 1);
    cp.write_register(AOS_ADDRESS, p[0]);
    cp.write_register(AOS_STRIDE, vtx_fmt_dwords(p[2]));
    cp.write_register(AOS_SIZE, vtx_fmt_dwords(p[2]));
    cp.write_register(max_index_register<Family>(), p[1]);
    draw<Family>(cp, p[3]);
}

void load_vbpntr(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.empty())
        return cp.bad_packet();
    const uint32_t count = std::min<uint32_t>(p[0] & 0x1F, MAX_ARRAYS);
    if (p.size() < 1 + 3 * (count / 2) + 2 * (count & 1))
        return cp.bad_packet();
    cp.write_register(AOS_COUNT, count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t d = p[1 + 3 * (i / 2)];
        cp.write_register(AOS_ADDRESS + 8 * i, p[2 + 3 * (i / 2) + i % 2]);
        const uint32_t half = i % 2 ? d >> 16 : d;
        cp.write_register(AOS_STRIDE + 8 * i, VBPNTR_STRIDE.get(half));
        cp.write_register(AOS_SIZE + 4 * i, VBPNTR_SIZE.get(half));
    }
}

// The index dwords from the buffer, each written as a type-0 packet would
// write it to the registers the first dword names (the vertex index port,
// in the form clients use).
void index_buffer(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 3)
        return cp.bad_packet();
    if (INDX_BUFFER_OPTIONS.get(p[0]))
        return cp.operation_not_run("INDX_BUFFER (options beside the register and one-register mode)");
    const uint32_t first = INDX_BUFFER_REG.get(p[0]) << 2;
    const bool one_reg = INDX_BUFFER_ONE_REG.get(p[0]);
    uint32_t words[256];
    for (uint64_t done = 0, n = p[2]; done < n;) {
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(n - done, std::size(words)));
        if (!cp.read(p[1] + done * 4, words, piece * 4))
            return;
        for (uint32_t i = 0; i < piece; ++i)
            cp.packet_write_register(one_reg ? first : static_cast<uint32_t>(first + 4 * (done + i)), words[i]);
        done += piece;
    }
}

// Rows of w pixels from (x, y) of the source to the same place of the
// destination, both given as pitch/offset words.
void bitblt_multi(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.size() < 9)
        return cp.bad_packet();
    uint32_t cpp;
    switch (GMC_DST_DATATYPE.get(p[0])) {
    case 2:
        cpp = 1;
        break;
    case 3: case 4:
        cpp = 2;
        break;
    case 6:
        cpp = 4;
        break;
    default:
        return cp.bad_packet();
    }
    const uint64_t src = uint64_t(PITCH_OFFSET_OFFSET.get(p[1])) << 10;
    const uint64_t dst = uint64_t(PITCH_OFFSET_OFFSET.get(p[2])) << 10;
    const uint64_t src_pitch = uint64_t(PITCH_OFFSET_PITCH.get(p[1])) * 64;
    const uint64_t dst_pitch = uint64_t(PITCH_OFFSET_PITCH.get(p[2])) * 64;
    const uint32_t width = p[8] >> 16, height = p[8] & 0xFFFF;
    for (uint32_t row = 0; row < height; ++row) {
        const uint64_t from = src + (BLIT_Y.get(p[6]) + uint64_t(row)) * src_pitch + uint64_t(BLIT_X.get(p[6])) * cpp;
        const uint64_t to = dst + (BLIT_Y.get(p[7]) + uint64_t(row)) * dst_pitch + uint64_t(BLIT_X.get(p[7])) * cpp;
        cp.copy(from, to, uint64_t(width) * cpp);
    }
}

// The Z mask, hierarchical Z and CMASK live on the chip: a clear resets
// that memory and reaches none of the GPU's.
template <uint64_t r100_clear_record::*Count>
void clear_on_chip(command_processor& cp, std::span<const uint32_t> p)
{
    if (p.empty())
        return cp.bad_packet();
    r100_clear_record& r = *cp.context<r100_clear_record>();
    ++(r.*Count);
    r.last.assign(p.begin(), p.end());
}

template <uint32_t Family>
void install(command_processor& cp)
{
    cp.set_context(std::make_shared<r100_clear_record>());
    cp.set_packet(PACKET3_3D_CLEAR_ZMASK, clear_on_chip<&r100_clear_record::zmask>);
    cp.set_packet(PACKET3_3D_CLEAR_HIZ, clear_on_chip<&r100_clear_record::hiz>);
    if (Family >= 9)
        cp.set_packet(PACKET3_3D_CLEAR_CMASK, clear_on_chip<&r100_clear_record::cmask>);
    cp.set_packet(PACKET3_3D_RNDR_GEN_INDX_PRIM, render_indexed<Family>);
    cp.set_packet(PACKET3_3D_DRAW_VBUF, draw_second<Family>);
    cp.set_packet(PACKET3_3D_DRAW_IMMD, draw_second<Family>);
    cp.set_packet(PACKET3_3D_DRAW_INDX, draw_second<Family>);
    cp.set_packet(PACKET3_3D_LOAD_VBPNTR, load_vbpntr);
    cp.set_packet(PACKET3_INDX_BUFFER, index_buffer);
    cp.set_packet(PACKET3_3D_DRAW_VBUF_2, draw_first<Family>);
    cp.set_packet(PACKET3_3D_DRAW_IMMD_2, draw_first<Family>);
    cp.set_packet(PACKET3_3D_DRAW_INDX_2, draw_first<Family>);
    cp.set_packet(BITBLT_MULTI, bitblt_multi);
}

}  // namespace

void install_r100_draw(command_processor& cp, uint32_t family)
{
    // The groups differ in their register sets, the R300 group also in the
    // guard band of its scissor (up to family 20).
    if (family >= 21)
        install<21>(cp);
    else if (family >= 9)
        install<9>(cp);
    else if (family >= 5)
        install<5>(cp);
    else
        install<0>(cp);
}

r100_clear_record r100_clears(device& d)
{
    return d.engine_state<r100_clear_record>("gfx");
}

void r100_zpass_write(command_processor& cp, reg32 counter, uint32_t address)
{
    const uint32_t count = reg(cp, counter.offset);
    cp.write(address, &count, sizeof count);
}

void r100_gui_dma(command_processor& cp, uint32_t command)
{
    const uint32_t bytes = DMA_GUI_BYTE_COUNT.get(command);
    cp.copy(reg(cp, DMA_GUI_SRC_ADDR.offset), reg(cp, DMA_GUI_DST_ADDR.offset), bytes);
}

}  // namespace sim::gpu
