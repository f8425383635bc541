// What the pre-R600 checkers' files share inside the driver: the packet walk
// and the helpers the per-register checks call. The walk and the helpers a
// register write takes are inline, so that a checker's parse compiles into
// one function with its per-register check (calls are most of what a packet
// would otherwise cost).
#pragma once

#include "asic/r100/cs.h"
#include "asic/r100/cs_draw.h"
#include "asic/r100/cs_regs.h"
#include "asic/common/cs_walk.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"

// The type-0 packet whose header is at IB index hdr, as the decoder would
// give it: for the messages and dumps of a refusal.
vazodu_cs_packet r100_cs_packet0_at(const vazodu_cs_parser* p, uint32_t hdr);
// "No reloc" for the register write at idx of the packet at hdr; returns r.
[[gnu::cold]] int r100_cs_no_reloc(vazodu_cs_parser* p, uint32_t hdr, uint32_t idx, uint32_t reg, int r);

// The relocation that must follow the register write at IB index idx of the
// packet whose header is at hdr; its absence is reported with the register.
inline int r100_cs_reloc(vazodu_cs_parser* p, uint32_t hdr, uint32_t idx, uint32_t reg, vazodu_bo_list_entry** reloc)
{
    const int r = r600_cs_reloc(p, reloc);
    if (r) [[unlikely]]
        return r100_cs_no_reloc(p, hdr, idx, reg, r);
    return 0;
}
// The same from `at`, the walk's copy of the parser's position
// (r600_cs_reloc_from).
inline int r100_cs_reloc_from(vazodu_cs_parser* p, uint32_t& at, uint32_t hdr, uint32_t idx, uint32_t reg,
                              vazodu_bo_list_entry** reloc)
{
    const int r = r600_cs_reloc_from(p, at, reloc);
    if (r) [[unlikely]]
        return r100_cs_no_reloc(p, hdr, idx, reg, r);
    return 0;
}
inline int r100_cs_reloc(vazodu_cs_parser* p, const vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg,
                         vazodu_bo_list_entry** reloc)
{
    return r100_cs_reloc(p, pkt->idx, idx, reg, reloc);
}

// A relocated register: IB[idx] gets the buffer's address added.
inline int r100_cs_relocate(vazodu_cs_parser* p, uint32_t hdr, uint32_t idx, uint32_t reg,
                            vazodu_bo_list_entry** reloc)
{
    const int r = r100_cs_reloc(p, hdr, idx, reg, reloc);
    if (!r)
        p->ib.ptr[idx] = r600_cs_word(p, idx) + static_cast<uint32_t>((*reloc)->gpu_offset);
    return r;
}

// The base register of a colour, depth or AA surface: relocated, the buffer
// and the offset in it recorded, and the surface's `dirty` flag set.
inline int r100_cs_surface_base(vazodu_cs_parser* p, uint32_t hdr, uint32_t idx, uint32_t reg,
                                r100_cs_surface* surface, bool* dirty)
{
    const uint32_t v = r600_cs_word(p, idx);
    vazodu_bo_list_entry* reloc;
    const int r = r100_cs_relocate(p, hdr, idx, reg, &reloc);
    if (r)
        return r;
    surface->robj = reloc->robj;
    surface->offset = v;
    *dirty = true;
    return 0;
}

int r100_cs_forbidden(uint32_t reg, uint32_t idx);
// The R300 checker's kind table (families 9 to 26).
std::span<const uint16_t> r300_cs_kinds();
// The Z-pass address (RB3D_ZPASS_ADDR, R300_ZB_ZPASS_ADDR), whose write has
// the chip write its Z-pass count there: relocated, the dword inside its
// buffer.
int r100_cs_zpass_addr(vazodu_cs_parser* p, uint32_t hdr, uint32_t idx, uint32_t reg);
// The vertical-line wait whose register write is the packet `pkt`.
int r100_cs_vline(vazodu_cs_parser* p, vazodu_cs_packet* pkt, uint32_t idx, uint32_t reg);
// The sequence after the vline register write `vline` (the parser stands
// right after it): the WAIT_UNTIL and the NOP with the CRTC id.
int r100_cs_packet_parse_vline(vazodu_cs_parser* p, vazodu_cs_packet* vline);
int r100_cs_packet3(vazodu_cs_parser* p, vazodu_cs_packet* pkt, bool r300);
// The vline wait and the 2D engine's pitch/offset registers for a write of
// the packet whose header is at hdr: rare, so their packet record is decoded
// only for them.
inline int r100_cs_vline_at(vazodu_cs_parser* p, uint32_t hdr, uint32_t idx, uint32_t reg)
{
    vazodu_cs_packet pkt = r100_cs_packet0_at(p, hdr);
    return r100_cs_vline(p, &pkt, idx, reg);
}
inline int r100_reloc_pitch_offset_at(vazodu_cs_parser* p, uint32_t hdr, uint32_t idx, uint32_t reg)
{
    vazodu_cs_packet pkt = r100_cs_packet0_at(p, hdr);
    return r100_reloc_pitch_offset(p, &pkt, idx, reg);
}
// The track `track` made ready for a walk and hung on the parser (0, or
// -EINVAL without a bitmap).
int r100_cs_track_start(vazodu_cs_parser* p, r100_cs_track* track);
// A texture offset relocated with the R100/R200 tiling bits; `at` is the
// walk's copy of the parser's position (r600_cs_reloc_from).
int r100_cs_texture_offset(vazodu_cs_parser* p, uint32_t& at, uint32_t hdr, uint32_t idx, uint32_t reg,
                           r100_cs_texture* t);
// The texel bytes and compression of the R100/R200 format codes.
struct r100_cs_format_rule {
    uint32_t cpp;           // 0: keeps the unit's previous bytes and compression
    uint32_t compress;
};

// The type-3 packets' refusals, with their messages.
[[gnu::cold]] int r100_cs_no_packet3_reloc(vazodu_cs_parser* p, vazodu_cs_packet* pkt, int r);
[[gnu::cold]] int r100_cs_packet3_cut_short(uint32_t opcode, uint32_t payload);
[[gnu::cold]] int r100_cs_too_many_arrays(vazodu_cs_parser* p, vazodu_cs_packet* pkt);
[[gnu::cold]] int r100_cs_vbpntr_cut_short(uint32_t cnt, uint32_t payload);
// The type-3 packets other than the vertex-buffer pointers and the draws
// from them.
int r100_cs_packet3_other(vazodu_cs_parser* p, vazodu_cs_packet* pkt, bool r300);

// The relocations that follow a packet, from `start` (the parser's position)
// on: the chunk's bounds are read once, each NOP of the usual form taken
// here; any other goes to the device core's reader, which reports what is
// wrong. The parser's position is brought up to date by `done` (or by a
// refusal).
struct r100_cs_reloc_reader {
    vazodu_cs_parser* p;
    const uint32_t* words;
    uint32_t end;     // a NOP of two words starts before it
    uint32_t at;
    uint32_t count;   // relocations in the chunk, 0 without one
    vazodu_bo_list_entry* relocs;

    r100_cs_reloc_reader(vazodu_cs_parser* parser, uint32_t start)
        : p(parser), words(parser->walk_words),
          end(parser->ib.length_dw > 1 ? parser->ib.length_dw - 1 : 0), at(start),
          count(parser->chunk_relocs ? parser->chunk_relocs->length_dw / VAZODU_CS_RELOC_DW : 0),
          relocs(parser->relocs)
    {
    }
    int next(vazodu_bo_list_entry** reloc)
    {
        if (at < end && words[at] == r600::packet3(r600::PACKET3_NOP, 1)) [[likely]] {
            const uint32_t index = words[at + 1] / VAZODU_CS_RELOC_DW;
            if (index < count) [[likely]] {
                *reloc = &relocs[index];
                at += 2;
                return 0;
            }
        }
        p->idx = at;
        const int r = vazodu_cs_packet_next_reloc(p, reloc, false);
        at = p->idx;
        return r;
    }
    void done() const { p->idx = at; }
};

// The vertex-array pointers: each array's address relocated, its buffer,
// offset and element size tracked. An array given again as it stands keeps
// its proof. `at`: the parser's position (after the packet), passed on
// past the relocations read.
[[gnu::always_inline]] inline int r100_cs_load_vbpntr(vazodu_cs_parser* p, r100_cs_track* track, vazodu_cs_packet* pkt,
                                                     uint32_t idx, uint32_t& at)
{
    using namespace r100cs;
    const uint32_t cnt = r600_cs_word(p, idx) & 0x1F;
    if (cnt > R100_CS_MAX_ARRAYS) [[unlikely]]
        return r100_cs_too_many_arrays(p, pkt);
    // The count, then a descriptor and two addresses per pair, a descriptor
    // and one address for an odd last array: 1 + 3 cnt / 2 words, rounded up.
    const uint32_t payload = 1 + (3 * cnt + 1) / 2;
    if (uint32_t(pkt->count) + 1 < payload) [[unlikely]]
        return r100_cs_vbpntr_cut_short(cnt, uint32_t(pkt->count) + 1);
    bool changed = track->num_arrays != cnt;
    track->num_arrays = cnt;
    r100_cs_reloc_reader relocs(p, at);
    uint32_t* const ib = p->ib.ptr;
    // Each pair's descriptor has the first array's element size in bits
    // 0-6 and its stride in bits 8-14, the second's in bits 16-22 and 24-30;
    // the two addresses follow it.
    uint32_t d = 0;
    for (uint32_t i = 0, at = idx + 2; i < cnt; ++i, ++at) {
        const bool second = i & 1;
        if (!second)
            d = relocs.words[at - 1];
        vazodu_bo_list_entry* reloc;
        const int r = relocs.next(&reloc);
        if (r) [[unlikely]]
            return r100_cs_no_packet3_reloc(p, pkt, r);
        const uint32_t v = relocs.words[at];
        ib[at] = v + static_cast<uint32_t>(reloc->gpu_offset);
        r100_cs_array& a = track->arrays[i];
        const uint32_t half = second ? d >> 16 : d;
        const uint32_t stride = VBPNTR_STRIDE.get(half), size = VBPNTR_SIZE.get(half);
        if (a.robj != reloc->robj || a.offset != v || a.stride != stride || a.size != size) {
            a = {reloc->robj, v, static_cast<uint8_t>(stride), static_cast<uint8_t>(size)};
            changed = true;
        }
        // Past the next pair's descriptor to its first address.
        at += second;
    }
    relocs.done();
    at = relocs.at;
    track->arrays_dirty |= changed;
    return 0;
}


// The type-3 packet `pkt` with the track it works on. Most type-3 packets of
// a stream are the vertex-buffer pointers and the draw of each draw call:
// those are handled here with the draw's proof inline; the rest go to
// r100_cs_packet3_other. `at`: the parser's position (after the packet),
// passed on past what the packet's checks read.
[[gnu::always_inline]] inline int r100_cs_packet3_at(vazodu_cs_parser* p, r100_cs_track* track, vazodu_cs_packet* pkt,
                                                    bool r300, uint32_t& at)
{
    using namespace r100cs;
    const uint32_t opcode = pkt->opcode;
    const uint32_t idx = pkt->idx + 1;
    if (opcode == PACKET3_3D_LOAD_VBPNTR)
        return r100_cs_load_vbpntr(p, track, pkt, idx, at);
    uint32_t cntl_at;
    if (opcode == PACKET3_3D_DRAW_VBUF_2 || opcode == PACKET3_3D_DRAW_INDX_2) {
        cntl_at = idx;
    } else if (opcode == PACKET3_3D_DRAW_VBUF || opcode == PACKET3_3D_DRAW_INDX) {
        if (pkt->count < 1) [[unlikely]]
            return r100_cs_packet3_cut_short(opcode, uint32_t(pkt->count) + 1);
        cntl_at = idx + 1;
    } else {
        const int r = r100_cs_packet3_other(p, pkt, r300);
        at = p->idx;
        return r;
    }
    track->vap_vf_cntl = r600_cs_word(p, cntl_at);
    return r100_cs_draw_check(p->rdev, track, r300);
}

// Each write of a type-0 packet whose safe bit is set in the bitmap `bm` of
// `bm_words` words, handed to fn(write number, register): the packet writes
// `count` dwords from `reg`, or all of them to `reg` when `one_reg`. A
// register past the bitmap refuses the packet.
template <typename Fn>
inline int r100_cs_for_checked(uint32_t reg, uint32_t count, bool one_reg, const uint32_t* bm, uint32_t bm_words,
                               Fn fn)
{
    // The header's register and count fields are 16 bits at most: the last
    // register's offset cannot wrap in 32 bits.
    const uint32_t last = one_reg ? reg : reg + 4 * (count - 1);
    if ((last >> 7) >= bm_words)
        return -EINVAL;
    if (one_reg || count == 1) {
        // Every dword goes to the one register (or there is one): all pass
        // unchecked, or each is checked.
        if (!(bm[reg >> 7] >> ((reg >> 2) & 31) & 1))
            return 0;
        for (uint32_t i = 0; i < count; ++i) {
            const int r = fn(i, reg);
            if (r)
                return r;
        }
        return 0;
    }
    // Runs of safe registers are passed a bitmap word at a time.
    const uint32_t covered = bm_words * 128;
    for (uint32_t i = r600_cs_next_checked(bm, covered, reg, count, 0); i < count;
         i = r600_cs_next_checked(bm, covered, reg, count, i + 1)) {
        const int r = fn(i, reg + 4 * i);
        if (r)
            return r;
    }
    return 0;
}

// The type-0 walk over the safe-register bitmap `auth` of n words: each
// register whose bit is set goes to `check`.
template <typename Check>
inline int r100_cs_packet0_walk(vazodu_cs_parser* p, vazodu_cs_packet* pkt, const uint32_t* auth, uint32_t n,
                                Check check)
{
    return r100_cs_for_checked(pkt->reg, static_cast<uint32_t>(pkt->count) + 1, pkt->one_reg_wr, auth, n,
                               [&](uint32_t i, uint32_t reg) { return check(p, pkt, pkt->idx + 1 + i, reg); });
}

// What a checker does with each register whose safe bit is set, by
// register: the handler's kind in the low byte of the entry, the texture
// unit (or the unit and cube face) it names in the high byte. Kind 0 is a
// register no handler takes.
inline constexpr uint32_t R100_CS_KIND_BITS = 8;
constexpr uint16_t r100_cs_kind_entry(uint32_t kind, uint32_t index = 0)
{
    return static_cast<uint16_t>(kind | index << R100_CS_KIND_BITS);
}
template <size_t Words>
using r100_cs_kind_table = std::array<uint16_t, Words * 32>;

// The registers of the type-0 packet at hdr whose safe bit is set handed to
// `check` (parser, hdr, IB index of the value, register, its kind-table
// entry); 0 or the first refusal. The walk has checked that the packet lies
// inside the IB, and the parser stands after it. Out of the walk's loop: a
// stream's longer writes mostly pass a bitmap word at a time there.
template <typename Check>
[[gnu::noinline]] int r100_cs_checked_writes(vazodu_cs_parser* p, uint32_t hdr, uint32_t header, const uint32_t* bm,
                                  uint32_t bm_words, const uint16_t* kinds, Check check)
{
    using namespace r100cs;
    return r100_cs_for_checked(PACKET0_REG.get(header) << 2, (header >> 16) + 1, PACKET0_ONE_REG_WR.get(header), bm,
                               bm_words, [&](uint32_t i, uint32_t reg) {
                                   return check(p, hdr, hdr + 1 + i, reg, kinds[reg >> 2]);
                               });
}

// A whole pre-R600 walk with a fresh track on the stack for the call (a
// submission never waits on the heap for it): type-0 packets through the
// bitmap and the kind table `kinds` (covering `kinds_words` bitmap words) to
// the register checks, type-3 packets to the shared set (the R300 group's
// when `r300`). `check` takes the single-register writes, which are most of
// the checked ones, with the walk's track and its position (which the
// parser's position equals, and which the check passes on past the
// relocations it reads), and `check_run` the registers of longer writes.
//
// Most packets of a stream are type-0 writes, and most of those touch only
// registers the bitmap lets through: such a packet is taken from its header
// alone, with one bounds test and one bitmap word, before anything is
// decoded into a packet record.
template <typename Check, typename CheckRun>
inline int r100_cs_walk(vazodu_cs_parser* p, const uint16_t* kinds, uint32_t kinds_words, Check check,
                        CheckRun check_run, bool r300)
{
    using namespace r100cs;
    r100_cs_track track;
    int r = r100_cs_track_start(p, &track);
    if (r)
        return r;
    const uint32_t* bm = p->rdev->r100.reg_safe_bm;
    // A register past the kind table is outside the bitmap as the walk sees it.
    const uint32_t bm_words =
        p->rdev->r100.reg_safe_bm_size < kinds_words ? p->rdev->r100.reg_safe_bm_size : kinds_words;
    const uint32_t* words = r600_cs_words(p);
    const uint32_t length = p->ib.length_dw;
    p->walk_words = words;
    uint32_t idx = p->idx;
    // The record of a type-3 packet, for its checks and their messages: what
    // every such packet has in common is set once.
    vazodu_cs_packet pkt3;
    pkt3.type = PACKET_TYPE3;
    pkt3.reg = 0;
    pkt3.one_reg_wr = 0;
    while (idx < length) {
        const uint32_t header = words[idx];
        // Type 0 has bits 30-31 clear, so the count is the rest above bit 16.
        const uint32_t count = header >> 16;
        if (header < (1u << 30) && count < length - idx - 1) [[likely]] {
            const uint32_t hdr = idx;
            idx += count + 2;
            const uint32_t word = PACKET0_REG.get(header) >> 5;
            const uint32_t bit = header & 31;
            if (word < bm_words) [[likely]] {
                const uint32_t bits = bm[word] >> bit;
                if (count == 0) {
                    // One register: its bit alone decides.
                    if (!(bits & 1))
                        continue;
                    // The checks pass the relocation NOPs they read, in
                    // idx and the parser's position alike.
                    p->idx = idx;
                    const uint32_t reg = PACKET0_REG.get(header);
                    r = check(p, &track, hdr, hdr + 1, reg << 2, kinds[reg], idx);
                    if (r)
                        break;
                    continue;
                }
                // A run inside one bitmap word whose bits are all clear
                // passes as it stands; a register field of 13 bits cannot
                // run past its word then.
                const uint32_t run = PACKET0_ONE_REG_WR.get(header) ? 0 : count;
                if (bit + run < 32 && !(bits & ((2u << run) - 1)))
                    continue;
            }
            p->idx = idx;
            r = r100_cs_checked_writes(p, hdr, header, bm, bm_words, kinds, check_run);
            if (r)
                break;
            idx = p->idx;
            continue;
        }
        if (header >> 30 == PACKET_TYPE2) {
            // Fillers come in runs (an IB padded to its end, most often):
            // passed together.
            do
                ++idx;
            while (idx < length && words[idx] >> 30 == PACKET_TYPE2);
            continue;
        }
        const uint32_t payload = PACKET_COUNT.get(header);
        if (header >> 30 == PACKET_TYPE3 && payload < length - idx - 1) [[likely]] {
            pkt3.idx = idx;
            pkt3.opcode = PACKET3_OPCODE.get(header);
            pkt3.count = static_cast<int32_t>(payload);
            idx += payload + 2;
            p->idx = idx;
            r = r100_cs_packet3_at(p, &track, &pkt3, r300, idx);
            if (r)
                break;
            continue;
        }
        // Whatever is left, a packet that runs past the IB or one of type 1,
        // is refused with the decoder's message.
        vazodu_cs_packet pkt;
        r = vazodu_cs_packet_parse(p, &pkt, idx);
        if (!r) {
            print_log("DRM Error Unknown packet type %d !\n", static_cast<int>(pkt.type));
            r = -EINVAL;
        }
        break;
    }
    if (!r)
        p->idx = idx;
    p->track = nullptr;
    return r;
}
