// The checkers' hot path, inline, as the relocated-stream checkers of every
// generation walk a stream: the IB word, the decode of a well-formed packet,
// the relocation NOP of the usual form, the relocated 40-bit access, the
// safe-register bitmaps and the register windows.
// Anything out of the ordinary (a packet that runs past the IB, an unknown
// type, a relocation NOP of another form or out of the chunk) goes to the
// device core's decoder and relocation reader, which print what is wrong.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "asic/common/regs.h"
#include "device/bo.h"
#include "device/cs.h"
#include "host/lib/errno.h"
#include "host/log.h"

// The IB words as the checkers read them: the kernel copy of the chunk when
// there is one, else the IB itself.
inline const uint32_t* r600_cs_words(const vazodu_cs_parser* p)
{
    const vazodu_cs_chunk* chunk = p->chunk_ib;
    return chunk && chunk->kdata ? chunk->kdata : p->ib.ptr;
}

// The IB word at idx during a walk (see r600_cs_walk); the caller has checked
// idx against the IB's length.
inline uint32_t r600_cs_word(const vazodu_cs_parser* p, uint32_t idx)
{
    return p->walk_words[idx];
}

// Whether `words` more words from idx lie inside the IB of `length` words.
inline bool r600_cs_inside(uint32_t length, uint32_t idx, uint32_t words)
{
    return idx < length && length - idx >= words;
}

// The relocation named by the NOP at `at`, the parser's position as a walk
// holds it in a register: `at` and the parser's position both pass the NOP.
// The walk carries on from `at`, so that the next packet's header is not
// loaded through a store to the parser and its reload (on the chain of loads
// each header's count starts).
inline int r600_cs_reloc_from(vazodu_cs_parser* p, uint32_t& at, vazodu_bo_list_entry** reloc)
{
    const vazodu_cs_chunk* relocs = p->chunk_relocs;
    if (relocs && r600_cs_inside(p->ib.length_dw, at, 2) &&
        r600_cs_word(p, at) == r600::packet3(r600::PACKET3_NOP, 1)) {
        const uint32_t index = r600_cs_word(p, at + 1) / VAZODU_CS_RELOC_DW;
        if (index < relocs->length_dw / VAZODU_CS_RELOC_DW) {
            *reloc = &p->relocs[index];
            at += 2;
            p->idx = at;
            return 0;
        }
    }
    p->idx = at;
    const int r = vazodu_cs_packet_next_reloc(p, reloc, false);
    at = p->idx;
    return r;
}

// The relocation named by the NOP at the parser's position, which it passes.
inline int r600_cs_reloc(vazodu_cs_parser* p, vazodu_bo_list_entry** reloc)
{
    uint32_t at = p->idx;
    return r600_cs_reloc_from(p, at, reloc);
}

// Whether the packet at the parser's position is a NOP, as
// vazodu_cs_next_is_nop_packet answers.
inline bool r600_cs_next_is_nop(vazodu_cs_parser* p)
{
    const uint32_t at = p->idx;
    if (at < p->ib.length_dw) {
        const uint32_t header = r600_cs_word(p, at);
        const uint32_t type = r600::PACKET_TYPE.get(header);
        if (type == r600::PACKET_TYPE2)
            return false;
        if (type == r600::PACKET_TYPE3 && p->ib.length_dw - at > r600::PACKET_COUNT.get(header) + 1)
            return r600::PACKET3_OPCODE.get(header) == r600::PACKET3_NOP;
    }
    return vazodu_cs_next_is_nop_packet(p);
}

// The tiling bits the kernel puts into a texture's first word for its
// buffer, unless the client keeps its own.
inline uint32_t r600_cs_tiling_bits(const vazodu_cs_parser* p, const vazodu_bo_list_entry* reloc)
{
    if (p->cs_flags & VAZODU_CS_KEEP_TILING_FLAGS)
        return 0;
    if (reloc->tiling_flags & VAZODU_TILING_MACRO)
        return 0x20;
    if (reloc->tiling_flags & VAZODU_TILING_MICRO)
        return 0x10;
    return 0;
}

// The walk of a relocated-stream checker: every packet from the parser's
// position decoded once, type 0 and type 3 packets handed to the family's
// checks, until one refuses or the IB ends. The IB's words, its length and
// the position are held here, so that a packet costs no reloads through the
// parser; a check sees the parser's position after its packet and passes on
// the relocations it reads there.
template <typename Type0, typename Type3>
inline int r600_cs_walk(vazodu_cs_parser* p, Type0 type0, Type3 type3)
{
    const uint32_t* const words = r600_cs_words(p);
    const uint32_t length = p->ib.length_dw;
    p->walk_words = words;
    uint32_t idx = p->idx;
    int r;
    for (;;) {
        vazodu_cs_packet pkt;
        if (idx < length) [[likely]] {
            // Type 3 and filler packets, most of a stream, as
            // vazodu_cs_packet_parse decodes them.
            const uint32_t header = words[idx];
            const uint32_t type = r600::PACKET_TYPE.get(header);
            const uint32_t count = r600::PACKET_COUNT.get(header);
            if (type == r600::PACKET_TYPE3 && length - idx > count + 1) [[likely]] {
                pkt.idx = idx;
                pkt.type = type;
                pkt.count = static_cast<int32_t>(count);
                pkt.reg = 0;
                pkt.opcode = r600::PACKET3_OPCODE.get(header);
                pkt.one_reg_wr = 0;
                p->idx = idx + count + 2;
                r = type3(p, pkt);
                idx = p->idx;
                if (r || idx >= length)
                    break;
                continue;
            }
            if (type == r600::PACKET_TYPE2) {
                p->idx = ++idx;
                r = 0;
                if (idx >= length)
                    break;
                continue;
            }
        }
        r = vazodu_cs_packet_parse(p, &pkt, idx);
        if (r)
            break;
        p->idx = idx + pkt.count + 2;
        switch (pkt.type) {
        case r600::PACKET_TYPE0:
            r = type0(p, pkt);
            break;
        case r600::PACKET_TYPE2:
            break;
        case r600::PACKET_TYPE3:
            r = type3(p, pkt);
            break;
        default:
            print_log("DRM Error Unknown packet type %d !\n", static_cast<int>(pkt.type));
            r = -EINVAL;
            break;
        }
        idx = p->idx;
        if (r || idx >= length)
            break;
    }
    return r;
}

// The walk with a track record of type Track on the stack for the call,
// made ready by `setup`, unless the parser comes with a record of its own;
// a submission never waits on the heap for it.
template <typename Track, typename Setup, typename Type0, typename Type3>
inline int r600_cs_walk_tracked(vazodu_cs_parser* p, Setup setup, Type0 type0, Type3 type3)
{
    Track local;
    const bool own_track = !p->track;
    if (own_track) {
        setup(&local);
        p->track = &local;
    }
    const int r = r600_cs_walk(p, type0, type3);
    if (own_track)
        p->track = nullptr;
    return r;
}

// ---- what every relocated-stream checker does with an address ----

// Prints `message` and refuses.
inline int r600_cs_fail(const char* message)
{
    print_log("%s", message);
    return -EINVAL;
}

// The relocation that must follow, or `message`.
inline int r600_cs_next_reloc(vazodu_cs_parser* p, vazodu_bo_list_entry** reloc, const char* message)
{
    if (r600_cs_reloc(p, reloc))
        return r600_cs_fail(message);
    return 0;
}

// A 40-bit buffer offset: the low dword (masked) and bits 39-32 in the low
// byte of the next.
inline uint64_t r600_cs_offset40(const vazodu_cs_parser* p, uint32_t lo, uint32_t lo_mask = 0xFFFFFFFF)
{
    return (r600_cs_word(p, lo) & lo_mask) | uint64_t(r600::PACKET_ADDRESS_HI.get(r600_cs_word(p, lo + 1))) << 32;
}

// The relocated address into dword lo (its `keep` bits left as they were,
// the rest the address's bits under `mask`) and bits 39-32 into dword
// lo + 1, either replacing it or merged into its other bits.
inline void r600_cs_patch40(vazodu_cs_parser* p, uint32_t lo, uint64_t address, bool merge,
                            uint32_t mask = 0xFFFFFFFF, uint32_t keep = 0)
{
    p->ib.ptr[lo] = (r600_cs_word(p, lo) & keep) | (static_cast<uint32_t>(address) & mask);
    const uint32_t hi = r600::PACKET_ADDRESS_HI.make(static_cast<uint32_t>(address >> 32));
    p->ib.ptr[lo + 1] = merge ? (r600_cs_word(p, lo + 1) & ~r600::PACKET_ADDRESS_HI.mask()) | hi : hi;
}

// offset + bytes inside the relocation's buffer; prints `message` with the
// end and the buffer size otherwise.
inline bool r600_cs_fits(const vazodu_bo_list_entry* reloc, uint64_t offset, uint64_t bytes, const char* message)
{
    const uint64_t size = vazodu_bo_size(reloc->robj);
    if (offset + bytes <= size)
        return true;
    print_log(message, static_cast<unsigned long long>(offset + bytes), static_cast<unsigned long long>(size));
    return false;
}

struct r600_cs_access {
    uint32_t mask = 0xFFFFFFFF;   // of the offset's low dword
    uint32_t keep = 0;            // bits of the low dword that are not address
    bool merge = false;           // bits 39-32 merged into the high dword's other bits
};

// A relocated memory access of a fixed length: the offset is checked, then
// the 40-bit address patched.
inline int r600_cs_relocate_access(vazodu_cs_parser* p, uint32_t lo, uint64_t bytes, r600_cs_access a,
                                   const char* missing, const char* too_small)
{
    vazodu_bo_list_entry* reloc;
    if (r600_cs_next_reloc(p, &reloc, missing))
        return -EINVAL;
    const uint64_t offset = r600_cs_offset40(p, lo, a.mask);
    if (!r600_cs_fits(reloc, offset, bytes, too_small))
        return -EINVAL;
    r600_cs_patch40(p, lo, reloc->gpu_offset + offset, a.merge, a.mask, a.keep);
    return 0;
}

// A safe-register bitmap of `Words` words from the inclusive ranges of
// registers a stream may write unchecked; every other bit is set.
struct r600_cs_reg_range {
    uint32_t first;
    uint32_t last;   // inclusive
};
template <size_t Words, size_t N>
constexpr std::array<uint32_t, Words> r600_cs_make_safe_bitmap(const r600_cs_reg_range (&ranges)[N])
{
    std::array<uint32_t, Words> bm{};
    for (uint32_t& w : bm)
        w = 0xFFFFFFFF;
    for (const r600_cs_reg_range& r : ranges)
        for (uint32_t reg = r.first; reg <= r.last; reg += 4)
            bm[reg >> 7] &= ~(1u << ((reg >> 2) & 31));
    return bm;
}

// The message of a draw the track check refused (`r`), from `fn` at `line`,
// with the packet's index when `with_index`.
inline int r600_cs_draw_refused(const char* fn, int line, const vazodu_cs_packet& pkt, bool with_index, int r)
{
    if (with_index)
        print_log("Warning %s %s:%d invalid cmd stream %d\n", fn, fn, line, static_cast<int>(pkt.idx + 1));
    else
        print_log("Warning %s %s:%d invalid cmd stream\n", fn, fn, line);
    return r;
}

// ---- register windows ----

// A SET_* packet's `count` registers from dword `v` of the window
// [first, last] lie inside it. In dwords, so that no sum can wrap: the first
// bound keeps v below 2^30, count is 14 bits wide.
inline bool r600_cs_in_window(int32_t count, uint32_t v, uint32_t first, uint32_t last)
{
    const uint32_t window_dwords = (last - first) / 4 + 1;
    return v < window_dwords && static_cast<uint32_t>(count) <= window_dwords - v;
}

// The first of registers first + 4 i (from i = `from` to `count`) whose bit
// in the safe-register bitmap `bm` (covering registers below `bm_end`) is
// set, or `count`: a bitmap word at a time, so a run of safe registers costs
// a test per 32 registers.
inline uint32_t r600_cs_next_checked(const uint32_t* bm, uint32_t bm_end, uint32_t first, uint32_t count,
                                     uint32_t from)
{
    for (uint32_t i = from; i < count;) {
        const uint32_t reg = first + 4 * i;
        if (reg >= bm_end)
            return i;
        const uint32_t bit = (reg >> 2) & 31;
        const uint32_t set = bm[reg >> 7] >> bit;
        if (set) [[likely]] {
            const uint32_t k = static_cast<uint32_t>(__builtin_ctz(set));
            return k < count - i ? i + k : count;
        }
        i += 32 - bit;
    }
    return count;
}

// SET_CONFIG_REG and SET_CONTEXT_REG: the registers inside the window, each
// whose safe bit is set handed to the family's `check` (parser, register,
// IB index of its value).
template <typename Check>
inline int r600_cs_set_regs(vazodu_cs_parser* p, const vazodu_cs_packet& pkt, uint32_t v, uint32_t first,
                            uint32_t last, const char* message, const uint32_t* bm, uint32_t bm_end, Check check)
{
    if (!r600_cs_in_window(pkt.count, v, first, last))
        return r600_cs_fail(message);
    const uint32_t start = (v << 2) + first;
    const uint32_t count = static_cast<uint32_t>(pkt.count);
    for (uint32_t i = r600_cs_next_checked(bm, bm_end, start, count, 0); i < count;
         i = r600_cs_next_checked(bm, bm_end, start, count, i + 1)) {
        const int r = check(p, start + 4 * i, pkt.idx + 2 + i);
        if (r)
            return r;
    }
    return 0;
}

// ---- conditional and predicated execution ----

// Where the dwords that conditional and predicated executions may pass over
// end: the CP takes the stream up there, so each end must be the start of a
// packet the walk checks, or the IB's end. Past a boundary the walk meets,
// an end it did not meet lies inside a packet, whose payload the CP would
// run as packets nobody checked. The walk calls `reached` at every packet
// boundary and at the IB's end; a handful of skips pending at once is all a
// stream nests, and more are refused rather than stored on the heap.
class cs_skip_ends {
public:
    static constexpr uint32_t MAX_PENDING = 16;

    // A packet `opcode` at `at` whose skip ends at `end`, in an IB of
    // `length` dwords; prints why and returns false when it cannot be taken.
    bool add(const char* fn, const char* name, uint32_t at, uint64_t end, uint32_t length)
    {
        if (end > length) {
            print_log("DRM Error %s %s at %u skips past the IB's end (%llu of %u)\n", fn, name, at,
                      static_cast<unsigned long long>(end), length);
            return false;
        }
        if (count_ == MAX_PENDING) {
            print_log("DRM Error %s %s at %u: more than %u skips pending\n", fn, name, at, MAX_PENDING);
            return false;
        }
        pending_[count_++] = {static_cast<uint32_t>(end), at, name};
        next_ = end < next_ ? static_cast<uint32_t>(end) : next_;
        return true;
    }

    // At the packet boundary (or the IB's end) `idx`: false, printed, when
    // a pending skip ends inside the packet before it.
    [[gnu::always_inline]] bool reached(const char* fn, uint32_t idx) { return idx < next_ || settle(fn, idx); }

private:
    struct skip {
        uint32_t end, at;
        const char* name;
    };
    bool settle(const char* fn, uint32_t idx)
    {
        uint32_t kept = 0;
        next_ = UINT32_MAX;
        for (uint32_t i = 0; i < count_; ++i) {
            const skip& s = pending_[i];
            if (s.end < idx) {
                print_log("DRM Error %s %s at %u skips to dword %u, inside a packet\n", fn, s.name, s.at, s.end);
                return false;
            }
            if (s.end == idx)
                continue;
            next_ = s.end < next_ ? s.end : next_;
            pending_[kept++] = s;
        }
        count_ = kept;
        return true;
    }
    skip pending_[MAX_PENDING];
    uint32_t count_ = 0;
    uint32_t next_ = UINT32_MAX;
};
