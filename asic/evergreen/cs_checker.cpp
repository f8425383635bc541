// The Evergreen and Northern Islands checker's walk: one pass over the IB,
// packet by packet, with a check per type 3 opcode, the texture and
// vertex-buffer descriptors, and the vertical-line wait (the only type 0
// packet a user may send). Every address the GPU will use is rewritten from
// the relocation that follows its packet, after proving that what the GPU
// reads or writes there starts, and where its length is known ends, inside
// that buffer.
#include <algorithm>

#include "asic/evergreen/cs.h"
#include "asic/evergreen/cs_regs.h"
#include "asic/r600/cs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/cs_packets.h"
#include "asic/r600/regs.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"

namespace {

using namespace eg_cs;
using r600::PACKET_ADDRESS_HI;
using ull = unsigned long long;

constexpr const char* PACKET3_CHECK = "evergreen_packet3_check";

// Bytes the GPU reads or writes at a packet's address, for the packets whose
// access has a fixed length.
constexpr uint64_t EOS_BYTES = 4;

uint32_t ib(const vazodu_cs_parser* p, uint32_t idx)
{
    return r600_cs_word(p, idx);
}

void patch(vazodu_cs_parser* p, uint32_t idx, uint32_t value)
{
    p->ib.ptr[idx] = value;
}

evergreen_cs_track* track_of(vazodu_cs_parser* p)
{
    return static_cast<evergreen_cs_track*>(p->track);
}

bool in_window(const vazodu_cs_packet& pkt, uint32_t v, reg_window w)
{
    return r600_cs_in_window(pkt.count, v, w.first, w.last);
}

// A read base is relocated here, in the walk; every other register the
// bitmap marks takes the full register check.
int check_reg(vazodu_cs_parser* p, uint32_t reg, uint32_t idx)
{
    if (evergreen_reg_is_read_base(reg))
        return evergreen_cs_relocate_base(p, reg, idx, ib(p, idx), "Warning %s bad SET_CONTEXT_REG 0x%04X\n");
    return evergreen_cs_handle_reg(p, reg, idx);
}

int set_regs(vazodu_cs_parser* p, const vazodu_cs_packet& pkt, uint32_t v, reg_window w, const char* message)
{
    return r600_cs_set_regs(p, pkt, v, w.first, w.last, message, track_of(p)->reg_safe_bm, SAFE_BM_END, check_reg);
}

// Whether the descriptor and buffers are those of the last texture that
// passed in this IB (the tiling configuration and buffer sizes cannot change
// within it).
bool same_texture(const evergreen_cs_track* track, const uint32_t* words, const vazodu_bo* bo, const vazodu_bo* mip)
{
    if (!track->texture_passed || track->texture_bo != bo || track->texture_mip_bo != mip)
        return false;
    uint32_t differ = 0;
    for (uint32_t k = 0; k < RESOURCE_DWORDS; ++k)
        differ |= words[k] ^ track->texture_words[k];
    return !differ;
}

void remember_texture(evergreen_cs_track* track, const uint32_t* words, const vazodu_bo* bo, const vazodu_bo* mip)
{
    for (uint32_t k = 0; k < RESOURCE_DWORDS; ++k)
        track->texture_words[k] = words[k];
    track->texture_bo = bo;
    track->texture_mip_bo = mip;
    track->texture_passed = true;
}

int texture_resource(vazodu_cs_parser* p, uint32_t w)
{
    constexpr const char* bad = "DRM Error bad SET_RESOURCE (tex)\n";
    const evergreen_cs_track* track = track_of(p);
    vazodu_bo_list_entry* reloc;
    if (r600_cs_next_reloc(p, &reloc, bad))
        return -EINVAL;
    uint32_t words[RESOURCE_DWORDS];
    const uint32_t* src = p->walk_words + w;
    for (uint32_t k = 0; k < RESOURCE_DWORDS; ++k)
        words[k] = src[k];
    if (!(p->cs_flags & VAZODU_CS_KEEP_TILING_FLAGS)) {
        if (reloc->tiling_flags & VAZODU_TILING_MACRO) {
            uint32_t bankw, bankh, mtaspect, tile_split;
            evergreen_tiling_fields(reloc->tiling_flags, &bankw, &bankh, &mtaspect, &tile_split);
            words[1] |= TEX_WORD1_2D_TILED;
            words[6] |= tile_split << 29;
            words[7] |= TEX_BANK_WIDTH.make(bankw & 3) | TEX_BANK_HEIGHT.make(bankh & 3) |
                        ((mtaspect << 6) & 0xFF) | TEX_NUM_BANKS.make(evergreen_cs_banks_code(track));
        } else if (reloc->tiling_flags & VAZODU_TILING_MICRO) {
            words[1] |= TEX_WORD1_1D_TILED;
        }
        patch(p, w + 1, words[1]);
        patch(p, w + 6, words[6]);
        patch(p, w + 7, words[7]);
    }
    // A multisample texture with no mip-map base may come without its
    // second buffer.
    vazodu_bo_list_entry* mip = nullptr;
    if (TEX_DIM.get(words[0]) < TEX_DIM_MSAA || words[3] != 0 || r600_cs_next_is_nop(p)) {
        if (r600_cs_next_reloc(p, &mip, bad))
            return -EINVAL;
    }
    const vazodu_bo* mip_bo = mip ? mip->robj : nullptr;
    if (!same_texture(track, words, reloc->robj, mip_bo)) {
        const int r = evergreen_cs_track_validate_texture(p, words, reloc->robj, mip_bo);
        if (r)
            return r;
        remember_texture(track_of(p), words, reloc->robj, mip_bo);
    }
    patch(p, w + 2, words[2] + static_cast<uint32_t>(reloc->gpu_offset >> 8));
    patch(p, w + 3, words[3] + (mip ? static_cast<uint32_t>(mip->gpu_offset >> 8) : 0));
    return 0;
}

int vertex_resource(vazodu_cs_parser* p, uint32_t w)
{
    vazodu_bo_list_entry* reloc;
    if (r600_cs_next_reloc(p, &reloc, "DRM Error bad SET_RESOURCE (vtx)\n"))
        return -EINVAL;
    const uint64_t offset = ib(p, w);
    const uint64_t size = ib(p, w + 1);
    const uint64_t have = vazodu_bo_size(reloc->robj);
    // No size would keep a buffer that starts at or past the end inside it.
    if (offset >= have) {
        print_log("DRM Error bad SET_RESOURCE vertex buffer at 0x%llx past its bo (%llu)\n", ull(offset), ull(have));
        return -EINVAL;
    }
    if (offset + size > have) {
        print_log("Warning %s vbo resource seems too big for the bo\n", PACKET3_CHECK);
        patch(p, w + 1, static_cast<uint32_t>(have - offset));
    }
    const uint64_t address = reloc->gpu_offset + offset;
    patch(p, w, static_cast<uint32_t>(address));
    patch(p, w + 2, (ib(p, w + 2) & ~PACKET_ADDRESS_HI.mask()) |
                        PACKET_ADDRESS_HI.make(static_cast<uint32_t>(address >> 32)));
    return 0;
}

int set_resource(vazodu_cs_parser* p, const vazodu_cs_packet& pkt, uint32_t v)
{
    constexpr const char* bad = "DRM Error bad SET_RESOURCE\n";
    if (pkt.count % RESOURCE_DWORDS || !in_window(pkt, v, RESOURCE_WINDOW))
        return r600_cs_fail(bad);
    const uint32_t descriptors = uint32_t(pkt.count) / RESOURCE_DWORDS;
    for (uint32_t i = 0; i < descriptors; ++i) {
        const uint32_t w = pkt.idx + 2 + RESOURCE_DWORDS * i;   // word 0
        int r;
        switch (RESOURCE_KIND.get(ib(p, w + 7))) {
        case RESOURCE_KIND_TEXTURE:
            r = texture_resource(p, w);
            break;
        case RESOURCE_KIND_VERTEX:
            r = vertex_resource(p, w);
            break;
        default:
            r = r600_cs_fail(bad);
            break;
        }
        if (r)
            return r;
    }
    return 0;
}

// A register operand (a dword index in the stream) must be a register the
// bitmap leaves clear; the byte offset is formed in 64 bits, so an index
// past the register space names no register at all.
bool safe_operand(vazodu_cs_parser* p, uint32_t index, uint32_t idx)
{
    const uint64_t reg = uint64_t(index) << 2;
    if (evergreen_reg_is_safe(track_of(p)->reg_safe_bm, reg))
        return true;
    print_log("Warning %s forbidden register 0x%08llx at %d\n", PACKET3_CHECK, ull(reg), static_cast<int>(idx));
    return false;
}

int draw_check(vazodu_cs_parser* p, const vazodu_cs_packet& pkt, int line, bool with_index)
{
    const int r = evergreen_cs_track_check(p);
    if (!r)
        return 0;
    return r600_cs_draw_refused(PACKET3_CHECK, line, pkt, with_index, r);
}

// INDEX_BASE: where the indexed draws after it fetch from. It must start
// inside its buffer, which the draws then prove they stay in.
int index_base(vazodu_cs_parser* p, uint32_t lo)
{
    vazodu_bo_list_entry* reloc;
    if (r600_cs_next_reloc(p, &reloc, "DRM Error bad INDEX_BASE\n"))
        return -EINVAL;
    const uint64_t offset = r600_cs_offset40(p, lo);
    if (!r600_cs_fits(reloc, offset, 1, "DRM Error bad address 0x%llx past its bo (0x%llx)\n"))
        return -EINVAL;
    r600_cs_patch40(p, lo, reloc->gpu_offset + offset, false);
    evergreen_cs_track* track = track_of(p);
    track->index_bo = reloc->robj;
    track->index_offset = offset;
    return 0;
}

// Indices [first, first + count) of the INDEX_BASE buffer, whose size is
// `size` indices: the engine fetches none past the size, and none at all
// from a first index at or past it.
int fetch_indices(vazodu_cs_parser* p, uint64_t first, uint64_t count, uint64_t size)
{
    if (first >= size || !count)
        return 0;
    const evergreen_cs_track* track = track_of(p);
    if (!track->index_bo) {
        print_log("Warning %s indexed draw with no INDEX_BASE\n", PACKET3_CHECK);
        return -EINVAL;
    }
    const uint64_t end = track->index_offset + std::min(first + count, size) * track->index_bytes;
    if (end > vazodu_bo_size(track->index_bo)) {
        print_log("Warning %s index buffer too small: 0x%llx, 0x%llx\n", PACKET3_CHECK, ull(end),
                  ull(vazodu_bo_size(track->index_bo)));
        return -EINVAL;
    }
    return 0;
}

// DRAW_INDEX and DRAW_INDEX_2: `count` indices at the relocated address in
// dword lo, each of the size INDEX_TYPE last gave.
int draw_index(vazodu_cs_parser* p, uint32_t lo, uint64_t count, const char* message)
{
    const uint64_t bytes = std::max<uint64_t>(count * track_of(p)->index_bytes, 1);
    return r600_cs_relocate_access(p, lo, bytes, {}, message, "DRM Error index buffer too small: 0x%llx, 0x%llx\n");
}


// A side in the global data share (a GDS select with its address-space
// flag) names a byte offset inside it in its low address dword; the CP moves
// `bytes` from there.
int gds_side(vazodu_cs_parser* p, uint32_t idx, uint64_t bytes)
{
    if (ib(p, idx) + bytes <= GDS_BYTES)
        return 0;
    return r600_cs_fail("DRM Error CP DMA past the data share\n");
}

int cp_dma(vazodu_cs_parser* p, const vazodu_cs_packet& pkt)
{
    const uint32_t idx = pkt.idx + 1;
    if (pkt.count != 4)
        return r600_cs_fail("DRM Error bad CP DMA\n");
    const uint32_t info = ib(p, idx + 1);
    const uint32_t command = ib(p, idx + 4);
    const uint64_t bytes = r600::CP_DMA_BYTE_COUNT.get(command);
    const uint32_t src_sel = CP_DMA_SRC_SEL.get(info);
    const uint32_t dst_sel = CP_DMA_DST_SEL.get(info);
    bool src_memory = true;
    if (src_sel == CP_DMA_SEL_MEMORY && dst_sel == CP_DMA_SEL_MEMORY && !CP_DMA_SPACES.get(command)) {
        if (r600::CP_DMA_SRC_NO_INCREMENT.get(command))
            return r600_cs_fail("DRM Error CP DMA SAIC only supported for registers\n");
    } else {
        if (CP_DMA_DW_ALIGN.get(command))
            return r600_cs_fail("DRM Error CP DMA command requires dw count alignment\n");
        if (r600::CP_DMA_SRC_SPACE.get(command)) {
            if (src_sel != CP_DMA_SEL_GDS)
                return r600_cs_fail("DRM Error CP DMA SAS not supported\n");
            if (gds_side(p, idx, bytes))
                return -EINVAL;
            src_memory = false;
        } else {
            if (r600::CP_DMA_SRC_NO_INCREMENT.get(command))
                return r600_cs_fail("DRM Error CP DMA SAIC only supported for registers\n");
            if (src_sel == CP_DMA_SEL_DATA)
                src_memory = false;
            else if (src_sel != CP_DMA_SEL_MEMORY)
                return r600_cs_fail("DRM Error bad CP DMA SRC_SEL\n");
        }
    }
    if (src_memory &&
        r600_cs_relocate_access(p, idx, bytes, {.merge = true}, "DRM Error bad CP DMA SRC\n",
                        "Warning evergreen_packet3_check CP DMA src buffer too small (%llu %llu)\n"))
        return -EINVAL;
    if (r600::CP_DMA_DST_SPACE.get(command)) {
        if (dst_sel != CP_DMA_SEL_GDS)
            return r600_cs_fail("DRM Error CP DMA DAS not supported\n");
        return gds_side(p, idx + 2, bytes);
    }
    if (r600::CP_DMA_DST_NO_INCREMENT.get(command))
        return r600_cs_fail("DRM Error CP DMA DAIC only supported for registers\n");
    if (dst_sel != CP_DMA_SEL_MEMORY)
        return r600_cs_fail("DRM Error bad CP DMA DST_SEL\n");
    return r600_cs_relocate_access(p, idx + 2, bytes, {.merge = true}, "DRM Error bad CP DMA DST\n",
                           "Warning evergreen_packet3_check CP DMA dst buffer too small (%llu %llu)\n");
}


// A fixed payload count, or the packet's message.
bool count_is(const vazodu_cs_packet& pkt, int32_t count)
{
    return pkt.count == count;
}

// The indexed one fetches indices its arguments choose: any of the index
// buffer.
int indirect_draw(vazodu_cs_parser* p, const vazodu_cs_packet& pkt, uint64_t bytes, bool indexed)
{
    if (!count_is(pkt, 1))
        return r600_cs_fail("DRM Error bad DRAW_INDIRECT\n");
    const uint64_t offset = ib(p, pkt.idx + 1);
    const uint64_t size = track_of(p)->indirect_draws_size;
    if (indexed && fetch_indices(p, 0, track_of(p)->index_count, track_of(p)->index_count))
        return -EINVAL;
    if (offset + bytes > size) {
        print_log("Warning %s DRAW_INDIRECT buffer too small %u + %llu > %lu\n", PACKET3_CHECK,
                  static_cast<uint32_t>(offset), ull(bytes), static_cast<unsigned long>(size));
        return -EINVAL;
    }
    return draw_check(p, pkt, 2080, false);
}

int packet3_check(vazodu_cs_parser* p, const vazodu_cs_packet& pkt)
{
    const uint32_t idx = pkt.idx + 1;
    const uint32_t v = ib(p, idx);
    // Register and resource writes are most of a stream: two compares cost
    // less than the jump through the table of every opcode below.
    if (pkt.opcode == r600::PACKET3_SET_CONTEXT_REG)
        return set_regs(p, pkt, v, CONTEXT_WINDOW, "DRM Error bad PACKET3_SET_CONTEXT_REG\n");
    if (pkt.opcode == r600::PACKET3_SET_RESOURCE)
        return set_resource(p, pkt, v);
    switch (pkt.opcode) {
    case r600::PACKET3_NOP:
    case PACKET3_SET_ALU_CONST:
        return 0;
    case r600::PACKET3_SET_PREDICATION:
    case r600::PACKET3_MEM_WRITE:
    case r600::PACKET3_SURFACE_SYNC:
    case r600::PACKET3_EVENT_WRITE:
    case r600::PACKET3_EVENT_WRITE_EOP:
        return r600_cs_common_packet3(p, pkt, "DRM Error bad EVENT_WRITE_EOP\n");
    case PACKET3_SET_BASE: {
        if (!count_is(pkt, 2) || v != SET_BASE_DRAW_INDIRECT)
            return r600_cs_fail("DRM Error bad SET_BASE\n");
        vazodu_bo_list_entry* reloc;
        if (r600_cs_next_reloc(p, &reloc, "DRM Error bad SET_BASE\n"))
            return -EINVAL;
        track_of(p)->indirect_draws_size = vazodu_bo_size(reloc->robj);
        patch(p, idx + 1, static_cast<uint32_t>(reloc->gpu_offset));
        patch(p, idx + 2, static_cast<uint32_t>(reloc->gpu_offset >> 32) & 0xFF);
        return 0;
    }
    case PACKET3_DEALLOC_STATE:
        if (p->family < CHIP_CAYMAN)
            return r600_cs_fail("DRM Error bad PACKET3_DEALLOC_STATE\n");
        [[fallthrough]];
    case PACKET3_CLEAR_STATE:
    case r600::PACKET3_INDEX_TYPE:
    case r600::PACKET3_NUM_INSTANCES:
        if (pkt.count)
            return r600_cs_fail("DRM Error bad INDEX_TYPE/NUM_INSTANCES/CLEAR_STATE\n");
        if (pkt.opcode == r600::PACKET3_INDEX_TYPE)
            track_of(p)->index_bytes = r600::INDEX_TYPE_32.get(v) ? 4 : 2;
        if (pkt.opcode == PACKET3_CLEAR_STATE)
            evergreen_cs_track_clear_state(p);
        return 0;
    case PACKET3_INDEX_BUFFER_SIZE:
        if (pkt.count)
            return r600_cs_fail("DRM Error bad INDEX_BUFFER_SIZE\n");
        track_of(p)->index_count = v;
        return 0;
    case r600::PACKET3_CONTEXT_CONTROL:
        if (!count_is(pkt, 1))
            return r600_cs_fail("DRM Error bad CONTEXT_CONTROL\n");
        return 0;
    case PACKET3_INDEX_BASE:
        if (!count_is(pkt, 1))
            return r600_cs_fail("DRM Error bad INDEX_BASE\n");
        if (index_base(p, idx))
            return -EINVAL;
        return draw_check(p, pkt, 1990, false);
    case r600::PACKET3_DRAW_INDEX:
        if (!count_is(pkt, 3))
            return r600_cs_fail("DRM Error bad DRAW_INDEX\n");
        if (draw_index(p, idx, ib(p, idx + 2), "DRM Error bad DRAW_INDEX\n"))
            return -EINVAL;
        return draw_check(p, pkt, 2000, false);
    case PACKET3_DRAW_INDEX_2:
        // The buffer's size in indices, its address, the count.
        if (!count_is(pkt, 4))
            return r600_cs_fail("DRM Error bad DRAW_INDEX_2\n");
        if (draw_index(p, idx + 1, std::min(v, ib(p, idx + 3)), "DRM Error bad DRAW_INDEX_2\n"))
            return -EINVAL;
        return draw_check(p, pkt, 2010, false);
    case r600::PACKET3_DRAW_INDEX_AUTO:
        if (!count_is(pkt, 1))
            return r600_cs_fail("DRM Error bad DRAW_INDEX_AUTO\n");
        return draw_check(p, pkt, 2020, true);
    case PACKET3_DRAW_INDEX_MULTI_AUTO:
        if (!count_is(pkt, 2))
            return r600_cs_fail("DRM Error bad DRAW_INDEX_MULTI_AUTO\n");
        return draw_check(p, pkt, 2030, true);
    case r600::PACKET3_DRAW_INDEX_IMMD:
        if (pkt.count < 2)
            return r600_cs_fail("DRM Error bad DRAW_INDEX_IMMD\n");
        return draw_check(p, pkt, 2040, false);
    case PACKET3_DRAW_INDEX_OFFSET:
        // The first index and the count, of INDEX_BUFFER_SIZE's size.
        if (!count_is(pkt, 2))
            return r600_cs_fail("DRM Error bad DRAW_INDEX_OFFSET\n");
        if (fetch_indices(p, v, ib(p, idx + 1), track_of(p)->index_count))
            return -EINVAL;
        return draw_check(p, pkt, 2050, false);
    case PACKET3_DRAW_INDEX_OFFSET_2:
        // The buffer's size in indices, the first and the count.
        if (!count_is(pkt, 3))
            return r600_cs_fail("DRM Error bad DRAW_INDEX_OFFSET_2\n");
        if (fetch_indices(p, ib(p, idx + 1), ib(p, idx + 2), v))
            return -EINVAL;
        return draw_check(p, pkt, 2060, false);
    case PACKET3_DISPATCH_DIRECT:
        if (!count_is(pkt, 3))
            return r600_cs_fail("DRM Error bad DISPATCH_DIRECT\n");
        return draw_check(p, pkt, 2070, true);
    case PACKET3_DISPATCH_INDIRECT: {
        if (!count_is(pkt, 1))
            return r600_cs_fail("DRM Error bad DISPATCH_INDIRECT\n");
        vazodu_bo_list_entry* reloc;
        if (r600_cs_next_reloc(p, &reloc, "DRM Error bad DISPATCH_INDIRECT\n"))
            return -EINVAL;
        if (!r600_cs_fits(reloc, v, DISPATCH_INDIRECT_BYTES,
                          "DRM Error bad DISPATCH_INDIRECT address 0x%llx past its bo (0x%llx)\n"))
            return -EINVAL;
        patch(p, idx, static_cast<uint32_t>(v + reloc->gpu_offset));
        return draw_check(p, pkt, 2075, true);
    }
    case PACKET3_DRAW_INDIRECT:
        return indirect_draw(p, pkt, DRAW_INDIRECT_BYTES, false);
    case PACKET3_DRAW_INDEX_INDIRECT:
        return indirect_draw(p, pkt, DRAW_INDEX_INDIRECT_BYTES, true);
    case r600::PACKET3_STRMOUT_BUFFER_UPDATE:
        return r600_cs_strmout_buffer_update(p, pkt, v);
    case r600::PACKET3_COPY_DW:
        return r600_cs_copy_dw(p, pkt, v, safe_operand);
    case r600::PACKET3_WAIT_REG_MEM:
        return r600_cs_wait_reg_mem(p, pkt, v, {.mask = ~3u, .keep = 3}, safe_operand);
    case r600::PACKET3_CP_DMA:
        return cp_dma(p, pkt);
    case PACKET3_EVENT_WRITE_EOS:
        if (!count_is(pkt, 3))
            return r600_cs_fail("DRM Error bad EVENT_WRITE_EOS\n");
        return r600_cs_relocate_access(p, idx + 1, EOS_BYTES, {.mask = ~3u, .merge = true}, "DRM Error bad EVENT_WRITE_EOS\n",
                               "DRM Error bad EVENT_WRITE_EOS bo too small: 0x%llx, 0x%llx\n");
    case r600::PACKET3_SET_CONFIG_REG:
        return set_regs(p, pkt, v, CONFIG_WINDOW, "DRM Error bad PACKET3_SET_CONFIG_REG\n");
    case r600::PACKET3_SET_BOOL_CONST:
        return in_window(pkt, v, BOOL_CONST_WINDOW) ? 0 : r600_cs_fail("DRM Error bad SET_BOOL_CONST\n");
    case r600::PACKET3_SET_LOOP_CONST:
        return in_window(pkt, v, LOOP_CONST_WINDOW) ? 0 : r600_cs_fail("DRM Error bad SET_LOOP_CONST\n");
    case r600::PACKET3_SET_CTL_CONST:
        return in_window(pkt, v, CTL_CONST_WINDOW) ? 0 : r600_cs_fail("DRM Error bad SET_CTL_CONST\n");
    case r600::PACKET3_SET_SAMPLER:
        if (pkt.count % 3 || !in_window(pkt, v, SAMPLER_WINDOW))
            return r600_cs_fail("DRM Error bad SET_SAMPLER\n");
        return 0;
    default:
        print_log("DRM Error Packet3 opcode %x not supported\n", pkt.opcode);
        return -EINVAL;
    }
}

// The tiling configuration word of the family's engine set-up.
void tiling_config(const vazodu_cs_parser* p, evergreen_cs_track* track)
{
    const uint32_t word = p->family >= CHIP_CAYMAN ? p->rdev->cayman.tile_config : p->rdev->evergreen.tile_config;
    static constexpr uint8_t pipes[] = {1, 2, 4, 8};
    track->npipes = (word & 0xF) < 4 ? pipes[word & 0xF] : 2;
    switch ((word >> 4) & 0xF) {
    case 0: track->nbanks = 4; break;
    case 2: track->nbanks = 16; break;
    default: track->nbanks = 8; break;
    }
    track->group_size = (word >> 8) & 0xF ? 512 : 256;
    switch ((word >> 12) & 0xF) {
    case 0: track->row_size = 1; break;
    case 2: track->row_size = 4; break;
    default: track->row_size = 2; break;
    }
    track->reg_safe_bm = (p->family >= CHIP_CAYMAN ? cayman_reg_safe_bm : evergreen_reg_safe_bm).data();
}

}  // namespace

// Flattened: the walk and the per-packet checks are one function, since
// calls are most of what a packet would otherwise cost.
[[gnu::flatten]] int evergreen_cs_parse(vazodu_cs_parser* p)
{
    return r600_cs_walk_tracked<evergreen_cs_track>(
        p,
        [p](evergreen_cs_track* track) {
            evergreen_cs_track_init(track);
            tiling_config(p, track);
        },
        [](vazodu_cs_parser* p, const vazodu_cs_packet& pkt) {
            return r600_cs_vline_packet(p, pkt, VLINE_START_END, VLINE_STATUS, VLINE_CRTCS);
        },
        [](vazodu_cs_parser* p, const vazodu_cs_packet& pkt) { return packet3_check(p, pkt); });
}
