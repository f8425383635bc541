// Building R600 graphics command streams in tests and benchmarks: packets,
// the relocation NOPs after them, register writes, and a parser over a
// stream and its relocation entries as the submission core hands it to the
// checker.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "device/bo.h"
#include "device/cs.h"

namespace r600_stream {

using words = std::vector<uint32_t>;

inline words cat(std::initializer_list<words> parts)
{
    words out;
    for (const words& w : parts)
        out.insert(out.end(), w.begin(), w.end());
    return out;
}
inline words pkt3(uint32_t opcode, words payload)
{
    words out{r600::packet3(opcode, static_cast<uint32_t>(payload.size()))};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
// The NOP naming relocation entry `i`.
inline words reloc(uint32_t i)
{
    return pkt3(r600::PACKET3_NOP, {i * VAZODU_CS_RELOC_DW});
}
inline words set_regs(uint32_t opcode, uint32_t base, reg32 first, words values)
{
    values.insert(values.begin(), (first.offset - base) >> 2);
    return pkt3(opcode, std::move(values));
}
inline words ctx(reg32 reg, words values)
{
    return set_regs(r600::PACKET3_SET_CONTEXT_REG, r600::CONTEXT_REG_FIRST, reg, std::move(values));
}
inline words cfg(reg32 reg, words values)
{
    return set_regs(r600::PACKET3_SET_CONFIG_REG, r600::CONFIG_REG_FIRST, reg, std::move(values));
}
inline words draw()
{
    return pkt3(r600::PACKET3_DRAW_INDEX_AUTO, {3, 2});
}
// A colour or depth size register for `pitch` x `height` pixels.
inline uint32_t surface_size(uint32_t pitch, uint32_t height)
{
    return r600::PITCH_TILE_MAX.make(pitch / 8 - 1) | r600::SLICE_TILE_MAX.make(pitch * height / 64 - 1);
}

// A parser over `ib` (patched in place) and the relocation entries.
struct parser {
    parser(vazodu_device* rdev, words& ib, vazodu_bo_list_entry* relocs, uint32_t count, uint32_t flags = 0)
        : reloc_words(size_t(count) * VAZODU_CS_RELOC_DW),
          ib_chunk{static_cast<uint32_t>(ib.size()), nullptr, 0},
          reloc_chunk{static_cast<uint32_t>(reloc_words.size()), reloc_words.data(), 0},
          p(std::make_unique<vazodu_cs_parser>())
    {
        p->rdev = rdev;
        p->family = rdev->family;
        p->ib.ptr = ib.data();
        p->ib.length_dw = static_cast<uint32_t>(ib.size());
        p->chunk_ib = &ib_chunk;
        p->chunk_relocs = &reloc_chunk;
        p->relocs = relocs;
        p->nrelocs = count;
        p->cs_flags = flags;
    }
    parser(const parser&) = delete;
    parser& operator=(const parser&) = delete;

    words reloc_words;
    vazodu_cs_chunk ib_chunk;
    vazodu_cs_chunk reloc_chunk;
    std::unique_ptr<vazodu_cs_parser> p;
};

}  // namespace r600_stream
