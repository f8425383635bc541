// The DMA checker per IB, on IBs of 1k and 16k dwords shaped like a
// program's uploads and buffer moves: linear writes of 32 dwords, linear
// copies, tiled copies either way and the odd NOP, each packet with its own
// relocations into 64 KiB buffers. Beside it, a plain read-and-sum of the
// same IB words: each case reports as `ratio` the checker's CPU time per IB
// over that of one read-and-sum, both taken by the same thread in the same
// run; the checker is meant to stay within two and a half such reads.
#include <benchmark/benchmark.h>

#include <vector>

#include "asic/r600/dma_regs.h"
#include "bench/checker_ratio.h"
#include "device/vazodu.h"
#include "tests/asic/dma_stream.h"

namespace {

using namespace r600;

constexpr uint32_t BUFFER_BYTES = 64 * 1024;
constexpr uint32_t WRITE_DWORDS = 32;
constexpr uint32_t COPY_DWORDS = 256;

// A mixed stream of `dw` words (NOP-padded to exactly that) and its buffers,
// one per relocation the stream takes.
struct shaped_ib {
    std::vector<uint32_t> words;
    std::vector<dma_test::buffer> buffers;

    explicit shaped_ib(uint32_t dw)
    {
        uint32_t n = 0;
        auto buffer = [&]() {
            buffers.push_back({BUFFER_BYTES, 0x100000000ull + uint64_t(buffers.size()) * BUFFER_BYTES});
        };
        auto fits = [&](uint32_t len) { return words.size() + len <= dw; };
        for (;; ++n) {
            const uint32_t offset = (n * 0x340) % (BUFFER_BYTES - COPY_DWORDS * 4);
            switch (n % 4) {
            case 0:
                if (!fits(DMA_WRITE_LINEAR_DWORDS + WRITE_DWORDS))
                    break;
                words.insert(words.end(), {dma_packet(DMA_PACKET_WRITE, false, false, WRITE_DWORDS), offset, 0});
                for (uint32_t i = 0; i < WRITE_DWORDS; ++i)
                    words.push_back(i * 0x01010101u);
                buffer();
                continue;
            case 1:
                if (!fits(DMA_COPY_LINEAR_DWORDS))
                    break;
                words.insert(words.end(), {dma_packet(DMA_PACKET_COPY, false, false, COPY_DWORDS), offset, offset + 4, 0});
                buffer();
                buffer();
                continue;
            case 2:
            case 3:
                if (!fits(DMA_COPY_TILED_DWORDS))
                    break;
                words.insert(words.end(), {dma_packet(DMA_PACKET_COPY, true, false, COPY_DWORDS), offset >> 8,
                                           n % 4 == 2 ? DMA_COPY_TILED_SOURCE.mask() : 0u, 0, 0, offset, 0});
                buffer();
                buffer();
                continue;
            }
            break;
        }
        while (words.size() < dw)
            words.push_back(dma_packet(DMA_PACKET_NOP, false, false, 0));
    }
};

void BM_r600_dma_cs_parse(benchmark::State& state)
{
    const shaped_ib shape(static_cast<uint32_t>(state.range(0)));
    dma_test::stream s(CHIP_R600, shape.words, shape.buffers);
    bench::checker_ratio(state, shape.words, [&] { return s.parse(); });
    state.counters["relocs"] = double(shape.buffers.size());
}

}  // namespace

BENCHMARK(BM_r600_dma_cs_parse)->Arg(1024)->Arg(16384);
