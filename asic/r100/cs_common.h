// What the pre-R600 checkers' files share inside the driver: the packet walk
// and the helpers the per-register checks call. The walk and the helpers a
// register write takes are inline, so that a checker's parse compiles into
// one function with its per-register check (calls are most of what a packet
// would otherwise cost).
#pragma once

#include "asic/r100/cs.h"
#include "asic/r100/cs_regs.h"
#include "asic/r600/cs_walk.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"

// The relocation that must follow the register write at IB index idx; its
// absence is reported with the register.
inline int r100_cs_reloc(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg,
                         vazodu_bo_list_entry** reloc)
{
    const int r = r600_cs_reloc(p, reloc);
    if (r) {
        print_log("DRM Error No reloc for ib[%d]=0x%04X\n", static_cast<int>(idx), reg);
        vazodu_cs_dump_packet(p, pkt);
    }
    return r;
}

// A relocated register: IB[idx] gets the buffer's address added.
inline int r100_cs_relocate(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg,
                            vazodu_bo_list_entry** reloc)
{
    const int r = r100_cs_reloc(p, pkt, idx, reg, reloc);
    if (!r)
        p->ib.ptr[idx] = r600_cs_word(p, idx) + static_cast<uint32_t>((*reloc)->gpu_offset);
    return r;
}

// The base register of a colour, depth or AA surface: relocated, the buffer
// and the offset in it recorded, and the surface's `dirty` flag set.
inline int r100_cs_surface_base(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg,
                                r100_cs_surface* surface, bool* dirty)
{
    const uint32_t v = r600_cs_word(p, idx);
    vazodu_bo_list_entry* reloc;
    const int r = r100_cs_relocate(p, pkt, idx, reg, &reloc);
    if (r)
        return r;
    surface->robj = reloc->robj;
    surface->offset = v;
    *dirty = true;
    return 0;
}

int r100_cs_forbidden(uint32_t reg, uint32_t idx);
// The vertical-line wait whose register write is the packet `pkt`.
int r100_cs_vline(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg);
// The sequence after the vline register write `vline` (the parser stands
// right after it): the WAIT_UNTIL and the NOP with the CRTC id.
int r100_cs_packet_parse_vline(vazodu_cs_parser* p, vazodu_cs_packet* vline);
int r100_cs_packet3(vazodu_cs_parser* p, vazodu_cs_packet* pkt, bool r300);
// The track `track` made ready for a walk and hung on the parser (0, or
// -EINVAL without a bitmap).
int r100_cs_track_start(vazodu_cs_parser* p, r100_cs_track* track);
// A texture offset relocated with the R100/R200 tiling bits.
int r100_cs_texture_offset(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg,
                           r100_cs_texture* t);
// The texel bytes and compression of the R100/R200 format codes.
struct r100_cs_format_rule {
    uint32_t cpp;           // 0: keeps the unit's previous bytes and compression
    uint32_t compress;
};

// The type-0 walk over the safe-register bitmap `auth` of n words: each
// register whose bit is set goes to `check`.
template <typename Check>
inline int r100_cs_packet0_walk(vazodu_cs_parser* p, vazodu_cs_packet* pkt, const uint32_t* auth, uint32_t n,
                                Check check)
{
    // The header's register and count fields are 16 bits at most: the last
    // register's offset cannot wrap in 32 bits.
    const uint32_t reg = pkt->reg;
    const uint32_t count = static_cast<uint32_t>(pkt->count) + 1;
    const uint32_t last = pkt->one_reg_wr ? reg : reg + 4 * (count - 1);
    if ((last >> 7) >= n)
        return -EINVAL;
    const uint32_t first = pkt->idx + 1;
    if (pkt->one_reg_wr || count == 1) {
        // Every dword goes to the one register (or there is one): all pass
        // unchecked, or each is checked.
        if (!(auth[reg >> 7] >> ((reg >> 2) & 31) & 1))
            return 0;
        for (uint32_t i = 0; i < count; ++i) {
            const int r = check(p, pkt, first + i, reg);
            if (r)
                return r;
        }
        return 0;
    }
    // Runs of safe registers are passed a bitmap word at a time.
    const uint32_t covered = n * 128;
    for (uint32_t i = r600_cs_next_checked(auth, covered, reg, count, 0); i < count;
         i = r600_cs_next_checked(auth, covered, reg, count, i + 1)) {
        const int r = check(p, pkt, first + i, reg + 4 * i);
        if (r)
            return r;
    }
    return 0;
}

// The packet at the parser's position, which the walk could not pass from
// its header alone: decoded (every fault with its message), its registers
// whose bits are set handed to `check`, type-3 packets to the shared set.
template <typename Check>
inline int r100_cs_packet(vazodu_cs_parser* p, const uint32_t* words, const uint32_t* bm, uint32_t bm_words,
                          Check check, bool r300)
{
    using namespace r100cs;
    const uint32_t idx = p->idx;
    const uint32_t header = words[idx];
    const uint32_t count = header >> 16;
    vazodu_cs_packet pkt;
    if (header < (1u << 30) && count < p->ib.length_dw - idx - 1) {
        pkt.idx = idx;
        pkt.type = PACKET_TYPE0;
        pkt.count = static_cast<int32_t>(count);
        pkt.reg = PACKET0_REG.get(header) << 2;
        pkt.one_reg_wr = PACKET0_ONE_REG_WR.get(header);
        pkt.opcode = 0;
        p->idx = idx + count + 2;
        // One register inside the bitmap has its bit set, or the walk
        // would have passed it.
        if (count == 0 && pkt.reg >> 7 < bm_words)
            return check(p, &pkt, idx + 1, pkt.reg);
        return r100_cs_packet0_walk(p, &pkt, bm, bm_words, check);
    }
    int r = r600_cs_decode(p, &pkt, idx);
    if (r)
        return r;
    p->idx += pkt.count + 2;
    switch (pkt.type) {
    case PACKET_TYPE0:
        return r100_cs_packet0_walk(p, &pkt, bm, bm_words, check);
    case PACKET_TYPE2:
        return 0;
    case PACKET_TYPE3:
        return r100_cs_packet3(p, &pkt, r300);
    default:
        print_log("DRM Error Unknown packet type %d !\n", static_cast<int>(pkt.type));
        return -EINVAL;
    }
}

// A whole pre-R600 walk with a fresh track on the stack for the call (a
// submission never waits on the heap for it): type-0 packets through the
// bitmap to `check`, type-3 packets to the shared set (the R300 group's
// when `r300`).
//
// Most packets of a stream are type-0 writes, and most of those touch only
// registers the bitmap lets through: such a packet is taken from its header
// alone, with one bounds test and one bitmap word, before anything is
// decoded into a packet record.
template <typename Check>
inline int r100_cs_walk(vazodu_cs_parser* p, Check check, bool r300)
{
    using namespace r100cs;
    r100_cs_track track;
    int r = r100_cs_track_start(p, &track);
    if (r)
        return r;
    const uint32_t* bm = p->rdev->r100.reg_safe_bm;
    const uint32_t bm_words = p->rdev->r100.reg_safe_bm_size;
    const uint32_t* words = r600_cs_words(p);
    const uint32_t length = p->ib.length_dw;
    p->walk_words = words;
    uint32_t idx = p->idx;
    while (idx < length) {
        const uint32_t header = words[idx];
        // Type 0 has bits 30-31 clear, so the count is the rest above bit 16.
        const uint32_t count = header >> 16;
        if (header < (1u << 30) && count < length - idx - 1) {
            // A run inside one bitmap word whose bits are all clear passes
            // as it stands; a register field of 13 bits cannot run past its
            // word then.
            const uint32_t word = PACKET0_REG.get(header) >> 5;
            const uint32_t bit = header & 31;
            const uint32_t run = PACKET0_ONE_REG_WR.get(header) ? 0 : count;
            if (word < bm_words && bit + run < 32 && !((bm[word] >> bit) & ((2u << run) - 1))) {
                idx += count + 2;
                continue;
            }
        }
        p->idx = idx;
        r = r100_cs_packet(p, words, bm, bm_words, check, r300);
        if (r)
            break;
        idx = p->idx;
    }
    if (!r)
        p->idx = idx;
    p->track = nullptr;
    return r;
}
