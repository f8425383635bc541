// A DMA submission as the submission core hands it to the DMA checker: the
// user's IB words (the chunk's kernel copy), the IB the checker patches, and
// one relocation per buffer, each with its size and GPU address. Shared by
// the checker's tests, its benchmark and its fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "asic/r600/r600.h"
#include "device/bo.h"
#include "device/cs.h"
#include "device/gart.h"

namespace dma_test {

struct buffer {
    uint64_t bytes;   // whole pages
    uint64_t gpu;
};

class stream {
public:
    stream(uint32_t family, std::vector<uint32_t> words, const std::vector<buffer>& buffers, bool with_relocs = true)
        : user(std::move(words)), ib(user), bos_(new vazodu_bo[buffers.size() ? buffers.size() : 1]()),
          entries_(buffers.size()), with_relocs_(with_relocs), family_(family)
    {
        for (size_t i = 0; i < buffers.size(); ++i) {
            bos_[i].tbo.num_pages = static_cast<uint32_t>(buffers[i].bytes / VAZODU_GPU_PAGE_SIZE);
            entries_[i].robj = &bos_[i];
            entries_[i].gpu_offset = buffers[i].gpu;
            entries_[i].size = vazodu_bo_size(&bos_[i]);
        }
        reloc_words_.resize(buffers.size() * VAZODU_CS_RELOC_DW);
    }
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;

    // One run of the checker from the start of the stream.
    int parse(int (*checker)(vazodu_cs_parser*) = r600_dma_cs_parse)
    {
        p = vazodu_cs_parser{};
        p.family = family_;
        chunk_ib_ = {static_cast<uint32_t>(user.size()), user.data(), 0};
        chunk_relocs_ = {static_cast<uint32_t>(reloc_words_.size()), reloc_words_.data(), 0};
        p.chunk_ib = &chunk_ib_;
        p.chunk_relocs = with_relocs_ ? &chunk_relocs_ : nullptr;
        p.relocs = entries_.data();
        p.nrelocs = static_cast<uint32_t>(entries_.size());
        p.ib.ptr = ib.data();
        p.ib.length_dw = static_cast<uint32_t>(user.size());
        return checker(&p);
    }

    std::vector<uint32_t> user;   // what the program wrote
    std::vector<uint32_t> ib;     // what the engine would run
    vazodu_cs_parser p{};

private:
    std::unique_ptr<vazodu_bo[]> bos_;
    std::vector<vazodu_bo_list_entry> entries_;
    std::vector<uint32_t> reloc_words_;
    vazodu_cs_chunk chunk_ib_{};
    vazodu_cs_chunk chunk_relocs_{};
    bool with_relocs_;
    uint32_t family_;
};

// A fuzz input as the DMA checkers' targets read it: byte 0 picks one of four
// families, byte 1 the buffer count (low four bits) and whether the
// relocation chunk is missing (bit 7), then two bytes per buffer (its pages
// minus one, bits 39:32 of its address), then the IB words. False when the
// input is too short to name its buffers.
struct fuzz_case {
    uint32_t family;
    bool with_relocs;
    std::vector<buffer> buffers;
    std::vector<uint32_t> words;
};
inline bool decode_fuzz_case(const uint8_t* data, size_t size, const uint32_t (&families)[4], fuzz_case* c)
{
    if (size < 2)
        return false;
    c->family = families[data[0] & 3];
    const size_t count = data[1] & 0xF;
    c->with_relocs = !(data[1] & 0x80);
    size_t at = 2;
    if (size < at + 2 * count)
        return false;
    c->buffers.clear();
    for (size_t i = 0; i < count; ++i, at += 2)
        c->buffers.push_back({(uint64_t(data[at]) + 1) * 4096, uint64_t(data[at + 1]) << 32 | uint64_t(i) << 24});
    c->words.assign((size - at) / 4, 0);
    if (!c->words.empty())
        std::memcpy(c->words.data(), data + at, c->words.size() * 4);
    return true;
}

}  // namespace dma_test
