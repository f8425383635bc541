// The VM-mode DMA walker per IB, on IBs of 1k and 16k dwords of a VM client's
// DMA work: linear and tiled writes, every copy form, constant fills and
// NOPs. `ratio`: the walker's CPU time per IB over a plain read-and-sum of
// the same words (bench/checker_ratio.h); the goal is within 2.5.
#include <benchmark/benchmark.h>

#include <vector>

#include "asic/evergreen/dma_packets.h"
#include "asic/ni/vm_ib.h"
#include "bench/checker_ratio.h"

namespace {

using namespace evergreen_dma;

std::vector<uint32_t> shaped_ib(uint32_t dw)
{
    // Headers with the payload each packet carries after them.
    const struct {
        uint32_t header;
        uint32_t payload;
    } packets[] = {
        {dma_packet(DMA_PACKET_WRITE, DMA_WRITE_LINEAR, 16), 18}, {dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR, 4096), 4},
        {dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED, 4096), 8},  {dma_packet(DMA_PACKET_WRITE, DMA_WRITE_TILED, 8), 14},
        {dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR_BYTES, 100), 4},
        {dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED_BROADCAST, 4096), 9},
        {dma_packet(DMA_PACKET_COPY, DMA_COPY_T2T_PARTIAL, 0), 12},
        {dma_packet(DMA_PACKET_CONSTANT_FILL, 0, 4096), 3},      {dma_packet(DMA_PACKET_NOP, 0, 0), 0},
    };
    std::vector<uint32_t> words;
    for (size_t n = 0;; ++n) {
        const auto& p = packets[n % std::size(packets)];
        if (words.size() + 1 + p.payload > dw)
            break;
        words.push_back(p.header);
        for (uint32_t i = 0; i < p.payload; ++i)
            words.push_back(0x1000u * uint32_t(n) + i);
    }
    words.resize(dw, dma_packet(DMA_PACKET_NOP, 0, 0));
    return words;
}

void BM_evergreen_dma_ib_parse(benchmark::State& state)
{
    std::vector<uint32_t> words = shaped_ib(static_cast<uint32_t>(state.range(0)));
    bench::ib_parse_ratio(state, words, evergreen_dma_ib_parse);
}

}  // namespace

BENCHMARK(BM_evergreen_dma_ib_parse)->Arg(1024)->Arg(16384);
