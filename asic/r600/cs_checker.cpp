// The R600 command-stream checker's walk: one pass over the IB, packet by
// packet, with a check per type 3 opcode, the texture and vertex-buffer
// resources, and the vertical-line wait (the only type 0 packet a user may
// send). Every address the GPU will use is rewritten from the relocation
// that follows its packet, after proving that what the GPU reads or writes
// there stays inside that buffer.
#include "asic/r600/cs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/cs_packets.h"
#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_mode_object.h"
#include "host/lib/errno.h"
#include "host/log.h"

namespace {

using namespace r600;
using ull = unsigned long long;

constexpr const char* PACKET3_CHECK = "r600_packet3_check";

constexpr uint32_t vline_start_end[] = {D_MODE_VLINE_START_END[0].offset, D_MODE_VLINE_START_END[1].offset};
constexpr uint32_t vline_status[] = {D_MODE_VLINE_STATUS[0].offset, D_MODE_VLINE_STATUS[1].offset};

uint32_t ib(const vazodu_cs_parser* p, uint32_t idx)
{
    return r600_cs_word(p, idx);
}

void patch(vazodu_cs_parser* p, uint32_t idx, uint32_t value)
{
    p->ib.ptr[idx] = value;
}

struct const_range {
    uint32_t first;
    uint32_t last;
    const char* message;
};

bool in_window(const vazodu_cs_packet& pkt, uint32_t v, const const_range& w)
{
    return r600_cs_in_window(pkt.count, v, w.first, w.last);
}

int set_regs(vazodu_cs_parser* p, const vazodu_cs_packet& pkt, uint32_t v, const const_range& w)
{
    return r600_cs_set_regs(p, pkt, v, w.first, w.last, w.message, r600_reg_safe_bm.data(), CHECKED_REG_END,
                            r600_cs_check_reg);
}


int check_resources(vazodu_cs_parser* p, const vazodu_cs_packet& pkt)
{
    constexpr const char* bad = "DRM Error bad SET_RESOURCE\n";
    const uint32_t resources = uint32_t(pkt.count) / RESOURCE_DWORDS;
    for (uint32_t i = 0; i < resources; ++i) {
        const uint32_t w = pkt.idx + 2 + RESOURCE_DWORDS * i;   // word 0
        vazodu_bo_list_entry* reloc;
        switch (RESOURCE_KIND.get(ib(p, w + 6))) {
        case RESOURCE_KIND_TEXTURE: {
            if (r600_cs_next_reloc(p, &reloc, bad))
                return -EINVAL;
            const uint32_t bits = r600_cs_tiling_bits(p, reloc);
            if (bits)
                patch(p, w, ib(p, w) | bits);
            vazodu_bo_list_entry* mip;
            if (r600_cs_next_reloc(p, &mip, bad))
                return -EINVAL;
            r600_cs_track* track = static_cast<r600_cs_track*>(p->track);
            uint32_t words[RESOURCE_DWORDS];
            uint32_t differ = !track->texture_passed || track->texture_bo != reloc->robj ||
                              track->texture_mip_bo != mip->robj;
            for (uint32_t k = 0; k < RESOURCE_DWORDS; ++k) {
                words[k] = r600_cs_word(p, w + k);
                differ |= words[k] ^ track->texture_words[k];
            }
            if (differ) {
                const int r = r600_check_texture_resource(p, w, reloc, mip);
                if (r)
                    return r;
                for (uint32_t k = 0; k < RESOURCE_DWORDS; ++k)
                    track->texture_words[k] = words[k];
                track->texture_bo = reloc->robj;
                track->texture_mip_bo = mip->robj;
                track->texture_passed = true;
            }
            patch(p, w + 2, ib(p, w + 2) + static_cast<uint32_t>(reloc->gpu_offset >> 8));
            patch(p, w + 3, ib(p, w + 3) + static_cast<uint32_t>(mip->gpu_offset >> 8));
            break;
        }
        case RESOURCE_KIND_VERTEX: {
            if (r600_cs_next_reloc(p, &reloc, bad))
                return -EINVAL;
            const uint64_t offset = ib(p, w);
            const uint64_t size = uint64_t(ib(p, w + 1)) + 1;
            const uint64_t have = vazodu_bo_size(reloc->robj);
            // No size would keep a buffer that starts at or past the end
            // inside it.
            if (offset >= have) {
                print_log("DRM Error bad SET_RESOURCE vertex buffer at 0x%llx past its bo (%llu)\n", ull(offset),
                          ull(have));
                return -EINVAL;
            }
            if (offset + size > have) {
                print_log("Warning %s vbo resource seems too big (%lld) for the bo (%lld)\n", PACKET3_CHECK,
                          static_cast<long long>(offset + size), static_cast<long long>(have));
                // Word 1 is the last byte's offset, not the byte count.
                patch(p, w + 1, static_cast<uint32_t>(have - offset - 1));
            }
            const uint64_t address = reloc->gpu_offset + offset;
            patch(p, w, static_cast<uint32_t>(address));
            patch(p, w + 2, (ib(p, w + 2) & ~PACKET_ADDRESS_HI.mask()) |
                                PACKET_ADDRESS_HI.make(static_cast<uint32_t>(address >> 32)));
            break;
        }
        default:
            return r600_cs_fail(bad);
        }
    }
    return 0;
}

// A register operand (a dword index in the stream) must be a safe register;
// an index whose byte offset passes 32 bits is none.
bool safe_operand(vazodu_cs_parser* p, uint32_t index, uint32_t idx)
{
    const uint64_t reg = uint64_t(index) << 2;
    if (reg >= CHECKED_REG_END) {
        print_log("Warning %s forbidden register 0x%08llx at %d\n", "r600_is_safe_reg", ull(reg), static_cast<int>(idx));
        return false;
    }
    return r600_is_safe_reg(p, static_cast<uint32_t>(reg), idx);
}

int draw_check(vazodu_cs_parser* p, const vazodu_cs_packet& pkt, int line, bool with_index)
{
    const int r = r600_cs_track_check(p);
    if (!r)
        return 0;
    return r600_cs_draw_refused(PACKET3_CHECK, line, pkt, with_index, r);
}

// DRAW_INDEX: `count` indices (dword idx + 2) at the relocated address in
// dwords idx and idx + 1, each `index_bytes` long. An index buffer that
// starts at or past its buffer's end is refused whatever the count.
int draw_index(vazodu_cs_parser* p, uint32_t idx, uint32_t index_bytes)
{
    vazodu_bo_list_entry* reloc;
    if (r600_cs_next_reloc(p, &reloc, "DRM Error bad DRAW_INDEX\n"))
        return -EINVAL;
    const uint64_t offset = r600_cs_offset40(p, idx);
    const uint64_t have = vazodu_bo_size(reloc->robj);
    if (offset >= have) {
        print_log("DRM Error bad DRAW_INDEX index buffer at 0x%llx past its bo (%llu)\n", ull(offset), ull(have));
        return -EINVAL;
    }
    // Below 2^40 + 2^34: no wrap.
    const uint64_t end = offset + uint64_t(ib(p, idx + 2)) * index_bytes;
    if (end > have) {
        print_log("DRM Error bad DRAW_INDEX index buffer too small: 0x%llx, 0x%llx\n", ull(end), ull(have));
        return -EINVAL;
    }
    r600_cs_patch40(p, idx, reloc->gpu_offset + offset, false);
    return 0;
}

int cp_dma(vazodu_cs_parser* p, const vazodu_cs_packet& pkt)
{
    const uint32_t idx = pkt.idx + 1;
    if (pkt.count != 4)
        return r600_cs_fail("DRM Error bad CP DMA\n");
    const uint32_t command = ib(p, idx + 4);
    const uint64_t bytes = CP_DMA_BYTE_COUNT.get(command);
    if (CP_DMA_SRC_SPACE.get(command))
        return r600_cs_fail("DRM Error CP DMA SAS not supported\n");
    if (CP_DMA_SRC_NO_INCREMENT.get(command))
        return r600_cs_fail("DRM Error CP DMA SAIC only supported for registers\n");
    if (r600_cs_relocate_access(p, idx, bytes, {.merge = true}, "DRM Error bad CP DMA SRC\n",
                        "Warning r600_packet3_check CP DMA src buffer too small (%llu %llu)\n"))
        return -EINVAL;
    if (CP_DMA_DST_SPACE.get(command))
        return r600_cs_fail("DRM Error CP DMA DAS not supported\n");
    if (CP_DMA_DST_NO_INCREMENT.get(command))
        return r600_cs_fail("DRM Error CP DMA DAIC only supported for registers\n");
    return r600_cs_relocate_access(p, idx + 2, bytes, {}, "DRM Error bad CP DMA DST\n",
                           "Warning r600_packet3_check CP DMA dst buffer too small (%llu %llu)\n")
               ? -EINVAL
               : 0;
}


int strmout_base_update(vazodu_cs_parser* p, const vazodu_cs_packet& pkt, uint32_t v)
{
    const r600_cs_track* track = static_cast<r600_cs_track*>(p->track);
    const uint32_t idx = pkt.idx + 1;
    if (p->family < CHIP_RS780)
        return r600_cs_fail("DRM Error STRMOUT_BASE_UPDATE only supported on 7xx\n");
    if (pkt.count != 1)
        return r600_cs_fail("DRM Error bad STRMOUT_BASE_UPDATE packet count\n");
    if (v > 3)
        return r600_cs_fail("DRM Error bad STRMOUT_BASE_UPDATE index\n");
    vazodu_bo_list_entry* reloc;
    if (r600_cs_next_reloc(p, &reloc, "DRM Error bad STRMOUT_BASE_UPDATE reloc\n"))
        return -EINVAL;
    if (reloc->robj != track->so_bo[v])
        return r600_cs_fail("DRM Error bad STRMOUT_BASE_UPDATE, bo does not match\n");
    const uint64_t offset = uint64_t(ib(p, idx + 1)) << 8;
    if (offset != track->so_offset[v]) {
        print_log("DRM Error bad STRMOUT_BASE_UPDATE, bo offset does not match: 0x%llx, 0x%llx\n", ull(offset),
                  ull(track->so_offset[v]));
        return -EINVAL;
    }
    if (!r600_cs_fits(reloc, offset, 4, "DRM Error bad STRMOUT_BASE_UPDATE bo too small: 0x%llx, 0x%llx\n"))
        return -EINVAL;
    patch(p, idx + 1, ib(p, idx + 1) + static_cast<uint32_t>(reloc->gpu_offset >> 8));
    return 0;
}

int packet3_check(vazodu_cs_parser* p, const vazodu_cs_packet& pkt)
{
    r600_cs_track* track = static_cast<r600_cs_track*>(p->track);
    const uint32_t idx = pkt.idx + 1;
    const uint32_t v = ib(p, idx);
    // Register and resource writes are most of a stream: two compares cost
    // less than the jump through the table of every opcode below.
    if (pkt.opcode == PACKET3_SET_CONTEXT_REG)
        return set_regs(p, pkt, v, {CONTEXT_REG_FIRST, CONTEXT_REG_LAST, "DRM Error bad PACKET3_SET_CONTEXT_REG\n"});
    if (pkt.opcode == PACKET3_SET_RESOURCE) {
        if (pkt.count % RESOURCE_DWORDS || !in_window(pkt, v, {RESOURCE_FIRST, RESOURCE_LAST, nullptr}))
            return r600_cs_fail("DRM Error bad SET_RESOURCE\n");
        return check_resources(p, pkt);
    }
    switch (pkt.opcode) {
    case PACKET3_NOP:
        return 0;
    case PACKET3_SET_PREDICATION:
    case PACKET3_MEM_WRITE:
    case PACKET3_SURFACE_SYNC:
    case PACKET3_EVENT_WRITE:
    case PACKET3_EVENT_WRITE_EOP:
        return r600_cs_common_packet3(p, pkt, "DRM Error bad EVENT_WRITE\n");
    case PACKET3_START_3D_CMDBUF:
        if (p->family >= CHIP_RV770 || pkt.count)
            return r600_cs_fail("DRM Error bad START_3D\n");
        return 0;
    case PACKET3_CONTEXT_CONTROL:
        if (pkt.count != 1)
            return r600_cs_fail("DRM Error bad CONTEXT_CONTROL\n");
        return 0;
    case PACKET3_INDEX_TYPE:
    case PACKET3_NUM_INSTANCES:
        if (pkt.count)
            return r600_cs_fail("DRM Error bad INDEX_TYPE/NUM_INSTANCES\n");
        if (pkt.opcode == PACKET3_INDEX_TYPE)
            track->index_bytes = INDEX_TYPE_32.get(v) ? 4 : 2;
        return 0;
    case PACKET3_DRAW_INDEX:
        if (pkt.count != 3)
            return r600_cs_fail("DRM Error bad DRAW_INDEX\n");
        if (draw_index(p, idx, track->index_bytes))
            return -EINVAL;
        return draw_check(p, pkt, 1723, false);
    case PACKET3_DRAW_INDEX_AUTO:
        if (pkt.count != 1)
            return r600_cs_fail("DRM Error bad DRAW_INDEX_AUTO\n");
        return draw_check(p, pkt, 1735, true);
    case PACKET3_DRAW_INDEX_IMMD_BE:
    case PACKET3_DRAW_INDEX_IMMD:
        if (pkt.count < 2)
            return r600_cs_fail("DRM Error bad DRAW_INDEX_IMMD\n");
        return draw_check(p, pkt, 1747, false);
    case PACKET3_STRMOUT_BUFFER_UPDATE:
        return r600_cs_strmout_buffer_update(p, pkt, v);
    case PACKET3_COPY_DW:
        return r600_cs_copy_dw(p, pkt, v, safe_operand);
    case PACKET3_WAIT_REG_MEM:
        return r600_cs_wait_reg_mem(p, pkt, v, {.mask = ~0xFu, .keep = 3}, safe_operand);
    case PACKET3_CP_DMA:
        return cp_dma(p, pkt);
    case PACKET3_SET_CONFIG_REG:
        return set_regs(p, pkt, v, {CONFIG_REG_FIRST, CONFIG_REG_LAST, "DRM Error bad PACKET3_SET_CONFIG_REG\n"});
    case PACKET3_SET_ALU_CONST:
        // Checked whatever the constant layout: the window is the same.
        if (!in_window(pkt, v, {ALU_CONST_FIRST, ALU_CONST_LAST, nullptr}))
            return r600_cs_fail("DRM Error bad SET_ALU_CONST\n");
        (void)track;
        return 0;
    case PACKET3_SET_BOOL_CONST:
        if (!in_window(pkt, v, {BOOL_CONST_FIRST, BOOL_CONST_LAST, nullptr}))
            return r600_cs_fail("DRM Error bad SET_BOOL_CONST\n");
        return 0;
    case PACKET3_SET_LOOP_CONST:
        if (!in_window(pkt, v, {LOOP_CONST_FIRST, LOOP_CONST_LAST, nullptr}))
            return r600_cs_fail("DRM Error bad SET_LOOP_CONST\n");
        return 0;
    case PACKET3_SET_SAMPLER:
        if (pkt.count % 3 || !in_window(pkt, v, {SAMPLER_FIRST, SAMPLER_LAST, nullptr}))
            return r600_cs_fail("DRM Error bad SET_SAMPLER\n");
        return 0;
    case PACKET3_SET_CTL_CONST:
        if (!in_window(pkt, v, {CTL_CONST_FIRST, CTL_CONST_LAST, nullptr}))
            return r600_cs_fail("DRM Error bad SET_CTL_CONST\n");
        return 0;
    case PACKET3_STRMOUT_BASE_UPDATE:
        return strmout_base_update(p, pkt, v);
    case PACKET3_SURFACE_BASE_UPDATE:
        if (p->family == CHIP_R600 || p->family >= CHIP_RV770 || pkt.count)
            return r600_cs_fail("DRM Error bad SURFACE_BASE_UPDATE\n");
        return 0;
    default:
        print_log("DRM Error Packet3 opcode %x not supported\n", pkt.opcode);
        return -EINVAL;
    }
}

// The tiling the engine set-up chose: the R600 chips keep it in their
// configuration, the RV7xx chips in theirs. Any other family has none here
// and leaves it 0, which no tiled surface passes.
void tiling_config(const vazodu_cs_parser* p, r600_cs_track* track)
{
    const vazodu_device* rdev = p->rdev;
    if (rdev->family < CHIP_RV770) {
        track->group_size = rdev->r600.tiling_group_size;
        track->bank_count = rdev->r600.tiling_nbanks;
        track->pipe_count = rdev->r600.tiling_npipes;
    } else if (rdev->family <= CHIP_RV740) {
        track->group_size = rdev->rv770.tiling_group_size;
        track->bank_count = rdev->rv770.tiling_nbanks;
        track->pipe_count = rdev->rv770.tiling_npipes;
    }
}

}  // namespace

int r600_cs_vline_packet(vazodu_cs_parser* p, const vazodu_cs_packet& pkt, const uint32_t* vline_start_end,
                         const uint32_t* vline_status, uint32_t crtcs)
{
    if (pkt.reg != vline_start_end[0]) {
        print_log("<3>Forbidden register 0x%04X in cs at %d\n", pkt.reg, static_cast<int>(pkt.idx + 1));
        return -EINVAL;
    }
    // A second register would move the wait the CRTC patch below assumes at
    // a fixed place.
    if (pkt.count > 0) {
        print_log("<3>Forbidden register 0x%04X in cs at %d\n", vline_start_end[0] + 4, static_cast<int>(pkt.idx + 2));
        return -EINVAL;
    }
    const int r = r600_cs_common_vline_parse(p, vline_start_end, vline_status, crtcs);
    if (r)
        print_log("DRM Error No reloc for ib[%d]=0x%04X\n", static_cast<int>(pkt.idx + 1), pkt.reg);
    return r;
}

int r600_cs_common_vline_parse(vazodu_cs_parser* p, const uint32_t* vline_start_end, const uint32_t* vline_status,
                               uint32_t crtcs)
{
    vazodu_cs_packet wait;
    int r = vazodu_cs_packet_parse(p, &wait, p->idx);
    if (r)
        return r;
    const uint32_t h = p->idx - 2;   // the type 0 header
    const uint32_t w = wait.idx;
    if (wait.type != PACKET_TYPE3 || wait.opcode != PACKET3_WAIT_REG_MEM || wait.count != 5)
        return r600_cs_fail("DRM Error vline wait missing WAIT_REG_MEM segment\n");
    const uint32_t info = ib(p, w + 1);
    if (WAIT_MEM_SPACE.get(info))
        return r600_cs_fail("DRM Error vline WAIT_REG_MEM waiting on MEM instead of REG\n");
    if (WAIT_ENGINE_PFP.get(info))
        return r600_cs_fail("DRM Error vline WAIT_REG_MEM waiting on PFP instead of ME\n");
    if (WAIT_FUNCTION.get(info) != WAIT_FUNCTION_EQUAL)
        return r600_cs_fail("DRM Error vline WAIT_REG_MEM function not equal\n");
    if (uint64_t(ib(p, w + 2)) << 2 != vline_status[0])
        return r600_cs_fail("DRM Error vline WAIT_REG_MEM bad reg\n");
    if (ib(p, w + 5) != VLINE_STATUS_MASK)
        return r600_cs_fail("DRM Error vline WAIT_REG_MEM bad bit mask\n");
    p->idx += wait.count + 2;
    vazodu_cs_packet nop;
    r = vazodu_cs_packet_parse(p, &nop, p->idx);
    if (r)
        return r;
    p->idx += nop.count + 2;
    // The CRTC id is the NOP's payload: a filler word has none.
    if (nop.type != PACKET_TYPE3 || nop.opcode != PACKET3_NOP || h + 10 >= p->ib.length_dw)
        return r600_cs_fail("DRM Error vline wait missing its crtc id\n");
    const uint32_t crtc_id = ib(p, h + 10);
    drm_mode_object* obj = drm_mode_object_find(p->rdev->ddev, crtc_id, DRM_MODE_OBJECT_CRTC);
    if (!obj) {
        print_log("DRM Error cannot find crtc %d\n", static_cast<int>(crtc_id));
        return -ENOENT;
    }
    drm_crtc* crtc = container_of(obj, drm_crtc, base);
    if (!crtc->enabled) {
        for (uint32_t i = h + 2; i <= h + 8; ++i)
            patch(p, i, PACKET2_FILLER);
        return 0;
    }
    const uint32_t header = ib(p, h);
    const int c = to_vazodu_crtc(crtc)->crtc_id;
    if (uint64_t(header & 0xFFFF) << 2 != vline_start_end[0] || c < 0 || uint32_t(c) >= crtcs)
        return r600_cs_fail("DRM Error unknown crtc reloc\n");
    patch(p, h, (header & 0xFFFF0000) | (vline_start_end[c] >> 2));
    patch(p, h + 4, vline_status[c] >> 2);
    return 0;
}

// Flattened: the walk and the per-packet checks are one function, since
// calls are most of what a packet would otherwise cost.
[[gnu::flatten]] int r600_cs_parse(vazodu_cs_parser* p)
{
    return r600_cs_walk_tracked<r600_cs_track>(
        p,
        [p](r600_cs_track* track) {
            r600_cs_track_init(track);
            tiling_config(p, track);
        },
        [](vazodu_cs_parser* p, const vazodu_cs_packet& pkt) {
            return r600_cs_vline_packet(p, pkt, vline_start_end, vline_status, sizeof vline_status / sizeof *vline_status);
        },
        [](vazodu_cs_parser* p, const vazodu_cs_packet& pkt) { return packet3_check(p, pkt); });
}
