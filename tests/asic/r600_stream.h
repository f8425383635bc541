// Building R600 graphics command streams in tests and benchmarks: packets,
// the relocation NOPs after them, register writes, and a parser over a
// stream and its relocation entries as the submission core hands it to the
// checker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "device/bo.h"
#include "device/cs.h"
#include "host/lib/errno.h"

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
// The seven words of a linear-aligned R600 texture of four-byte texels:
// `dim`, pitch and size in texels, `depth` slices, levels 1 to `last_level`
// at `mip_base` (256-byte units) into the mip buffer.
inline words texture_words(uint32_t dim, uint32_t pitch, uint32_t width, uint32_t height, uint32_t depth,
                           uint32_t last_level = 0, uint32_t mip_base = 0)
{
    using namespace r600;
    constexpr uint32_t FORMAT_32 = 26;
    return {TEX_DIM.make(dim) | TEX_TILE_MODE.make(ARRAY_LINEAR_ALIGNED) | TEX_PITCH.make(pitch / 8 - 1) |
                TEX_WIDTH.make(width - 1),
            TEX_HEIGHT.make(height - 1) | TEX_DEPTH.make(depth - 1) | TEX_FORMAT.make(FORMAT_32),
            0,
            mip_base,
            0,
            TEX_LAST_LEVEL.make(last_level),
            RESOURCE_KIND.make(RESOURCE_KIND_TEXTURE)};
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

// The buffers a test stream names: relocation entries with a size, a GPU
// offset and tiling flags, by relocation index.
struct bo_layout {
    uint32_t bytes;
    uint64_t gpu;
    uint32_t tiling;
};
struct buffers {
    template <size_t N>
    explicit buffers(const bo_layout (&layouts)[N])
    {
        for (const bo_layout& s : layouts) {
            auto bo = std::make_unique<vazodu_bo>();
            bo->tbo.num_pages = s.bytes / 4096;
            vazodu_bo_list_entry e{};
            e.robj = bo.get();
            e.gpu_offset = s.gpu;
            e.tiling_flags = s.tiling;
            relocs.push_back(e);
            bos.push_back(std::move(bo));
        }
    }
    std::vector<std::unique_ptr<vazodu_bo>> bos;
    std::vector<vazodu_bo_list_entry> relocs;
};

// Runs `checker` over `stream` copied into `ib` (patched in place); the
// checker must leave no track record behind.
template <typename Checker>
int check(Checker checker, vazodu_device* rdev, const words& stream, words& ib, buffers& b, uint32_t flags)
{
    ib = stream;
    parser ps(rdev, ib, b.relocs.data(), static_cast<uint32_t>(b.relocs.size()), flags);
    const int r = checker(ps.p.get());
    if (ps.p->track)
        return -EFAULT;
    return r;
}

// A fuzz input as the checker targets read it: the first dword selects
// family, configuration and flags, the rest is the IB, exactly its words so
// a read past its end is caught. False for an input without a selector.
inline bool fuzz_input(const uint8_t* data, size_t size, uint32_t* selector, words* ib)
{
    if (size < 4)
        return false;
    std::memcpy(selector, data, 4);
    ib->assign((size - 4) / 4, 0);
    if (!ib->empty())
        std::memcpy(ib->data(), data + 4, ib->size() * 4);
    return true;
}

}  // namespace r600_stream
