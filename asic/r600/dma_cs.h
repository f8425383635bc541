// The packet under check of a DMA checker (R600's and later families'): its
// dwords are read from the user's words through a bounded view and patched in
// the IB that will run. DMA packets carry no relocation packet of their own:
// each buffer address in them is an offset into the next relocation's buffer.
#pragma once

#include <cstdint>

#include "asic/r600/r600.h"
#include "device/bo.h"
#include "device/cs.h"
#include "host/lib/byte_reader.h"
#include "host/lib/reg.h"

namespace r600 {

struct dma_cs_packet {
    // Bits 39-2 of a relocation's address: what a dword-addressed field gets.
    static constexpr uint64_t ADDRESS_LO_MASK = 0xFFFFFFFFFCull;
    static constexpr uint32_t TILED_SHIFT = 8;

    vazodu_cs_parser* p;
    const uint8_t* words;   // the packet's dwords as the user wrote them, inside the IB
    uint32_t idx;           // of the header in the IB
    // The packet's dwords in the IB that runs: taken once, as a patch could
    // alias the parser's fields as far as the compiler knows.
    uint32_t* out;

    // The packet of `dwords` at `at` of the user's words `ib`; the caller has
    // found that it ends inside the IB, so its reads need no further bound.
    dma_cs_packet(vazodu_cs_parser* parser, const byte_reader& ib, uint32_t at, uint64_t dwords)
        : p(parser), words(ib.ptr(uint64_t(at) * 4, dwords * 4)), idx(at), out(parser->ib.ptr + at)
    {
    }

    // The packet at `at` of the IB whose bytes, bounded by a reader, start at
    // `ib`; the caller has found that the packet ends inside the IB.
    dma_cs_packet(vazodu_cs_parser* parser, const uint8_t* ib, uint32_t at)
        : p(parser), words(ib + size_t(at) * 4), idx(at), out(parser->ib.ptr + at)
    {
    }

    uint32_t operator[](uint32_t k) const { return load_le32(words + size_t(k) * 4); }
    // Dword k of the IB as patched so far; the caller has checked the
    // packet's length against the IB's.
    uint32_t& patched(uint32_t k) const { return out[k]; }

    // A linear 40-bit offset: bits 31-0 in dword lo, bits 39-32 in the field
    // `hi` of dword hi_dw.
    uint64_t linear(uint32_t lo, uint32_t hi_dw, field hi) const
    {
        return (*this)[lo] | uint64_t(hi.get((*this)[hi_dw])) << 32;
    }
    // Relocates the offset read from there: both halves of the whole sum are
    // written back, so a carry out of the low dword reaches the high byte. The
    // high dword keeps its other bits as patched so far (one dword may hold
    // two high bytes). A byte-addressed field passes a mask of all ones.
    void relocate_linear(uint32_t lo, uint32_t hi_dw, field hi, uint64_t offset, uint64_t gpu,
                         uint64_t mask = ADDRESS_LO_MASK) const
    {
        const uint64_t address = offset + (gpu & mask);
        patched(lo) = static_cast<uint32_t>(address);
        patched(hi_dw) = hi.set(patched(hi_dw), static_cast<uint32_t>(address >> 32));
    }
    // A tiled surface's base: dword k holds the address >> 8.
    uint64_t tiled(uint32_t k) const { return uint64_t((*this)[k]) << TILED_SHIFT; }
    void relocate_tiled(uint32_t k, uint64_t gpu) const
    {
        patched(k) = (*this)[k] + static_cast<uint32_t>(gpu >> TILED_SHIFT);
    }
};

// The next `n` relocations of the list, taken in order; the checkers'
// reader (r600_dma_cs_next_reloc) says why when they are not all there.
inline bool dma_take_relocs(vazodu_cs_parser* p, uint32_t n, vazodu_bo_list_entry** out)
{
    if (p->chunk_relocs && p->dma_reloc_idx <= p->nrelocs && p->nrelocs - p->dma_reloc_idx >= n) {
        for (uint32_t i = 0; i < n; ++i)
            out[i] = &p->relocs[p->dma_reloc_idx++];
        return true;
    }
    for (uint32_t i = 0; i < n; ++i)
        if (r600_dma_cs_next_reloc(p, &out[i]))
            return false;
    return true;
}

// The relocations a DMA walk takes in order, kept in locals for the walk
// (the IB patches could alias the parser's fields as far as the compiler
// knows); store() brings the parser's position up to date, as the walk must
// before it returns or hands the parser to anything else.
struct dma_reloc_cursor {
    vazodu_bo_list_entry* next = nullptr;
    vazodu_bo_list_entry* end = nullptr;

    explicit dma_reloc_cursor(const vazodu_cs_parser* p)
    {
        if (p->chunk_relocs && p->relocs && p->dma_reloc_idx <= p->nrelocs) {
            next = p->relocs + p->dma_reloc_idx;
            end = p->relocs + p->nrelocs;
        }
    }
    void store(vazodu_cs_parser* p) const
    {
        if (next)
            p->dma_reloc_idx = static_cast<uint32_t>(next - p->relocs);
    }
    // The next `n` relocations, as dma_take_relocs takes them (and reports
    // their absence).
    bool take(vazodu_cs_parser* p, uint32_t n, vazodu_bo_list_entry** out)
    {
        if (uint32_t(end - next) >= n) [[likely]] {
            for (uint32_t i = 0; i < n; ++i)
                out[i] = next++;
            return true;
        }
        store(p);
        const bool taken = dma_take_relocs(p, n, out);
        *this = dma_reloc_cursor(p);
        return taken;
    }
};

inline uint64_t dma_reloc_bytes(const vazodu_bo_list_entry* reloc)
{
    return reloc->size;
}

// The user's words of the parser's IB (the chunk's kernel copy when there is
// one), bounded by the IB's length.
inline byte_reader dma_cs_user_words(const vazodu_cs_parser* p)
{
    const uint32_t* words = p->chunk_ib && p->chunk_ib->kdata ? p->chunk_ib->kdata : p->ib.ptr;
    return byte_reader(words, size_t(p->ib.length_dw) * 4);
}

}  // namespace r600
