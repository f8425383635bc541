// The Evergreen DMA checker per IB, on IBs of 1k and 16k dwords shaped like a
// program's uploads and buffer moves: linear writes of 32 dwords, linear
// copies, tiled copies either way, broadcasts, constant fills and the odd
// NOP, each packet with its own relocations into 64 KiB buffers. `ratio`:
// the checker's CPU time per IB over a plain read-and-sum of the same words
// (bench/checker_ratio.h); the goal is within 2.5.
#include <benchmark/benchmark.h>

#include <vector>

#include "asic/evergreen/dma_packets.h"
#include "asic/evergreen/evergreen.h"
#include "bench/checker_ratio.h"
#include "device/vazodu.h"
#include "tests/asic/dma_stream.h"

namespace {

using namespace evergreen_dma;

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
        auto packet = [&](std::initializer_list<uint32_t> p, uint32_t relocs) {
            if (words.size() + p.size() > dw)
                return false;
            words.insert(words.end(), p);
            for (uint32_t i = 0; i < relocs; ++i)
                buffers.push_back({BUFFER_BYTES, 0x100000000ull + uint64_t(buffers.size()) * BUFFER_BYTES});
            return true;
        };
        for (uint32_t n = 0;; ++n) {
            const uint32_t offset = (n * 0x340) % (BUFFER_BYTES - COPY_DWORDS * 4);
            const uint32_t tiled = offset >> 8;
            bool fitted = false;
            switch (n % 6) {
            case 0:
                fitted = words.size() + 3 + WRITE_DWORDS <= dw
                         && packet({dma_packet(DMA_PACKET_WRITE, DMA_WRITE_LINEAR, WRITE_DWORDS), offset, 0}, 1);
                if (fitted)
                    for (uint32_t i = 0; i < WRITE_DWORDS; ++i)
                        words.push_back(i * 0x01010101u);
                break;
            case 1:
                fitted = packet({dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR, COPY_DWORDS), offset, offset + 4, 0, 0}, 2);
                break;
            case 2:
            case 3:
                fitted = packet({dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED, COPY_DWORDS), tiled,
                                 n % 6 == 2 ? DMA_COPY_TILED_SOURCE.mask() : 0u, 0, 0, 0, 0, offset, 0},
                                2);
                break;
            case 4:
                fitted = packet({dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR_BROADCAST, COPY_DWORDS), offset, offset,
                                 offset + 8, 0, 0, 0},
                                3);
                break;
            case 5:
                fitted = packet({dma_packet(DMA_PACKET_CONSTANT_FILL, 0, COPY_DWORDS), offset, 0, 0}, 1)
                         && packet({dma_packet(DMA_PACKET_NOP, 0, 0)}, 0);
                break;
            }
            if (!fitted)
                break;
        }
        while (words.size() < dw)
            words.push_back(dma_packet(DMA_PACKET_NOP, 0, 0));
    }
};

void BM_evergreen_dma_cs_parse(benchmark::State& state)
{
    const shaped_ib shape(static_cast<uint32_t>(state.range(0)));
    dma_test::stream s(CHIP_CYPRESS, shape.words, shape.buffers);
    bench::checker_ratio(state, shape.words, [&] { return s.parse(evergreen_dma_cs_parse); });
    state.counters["relocs"] = double(shape.buffers.size());
}

}  // namespace

BENCHMARK(BM_evergreen_dma_cs_parse)->Arg(1024)->Arg(16384);
