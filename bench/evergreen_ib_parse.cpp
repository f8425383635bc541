// The VM-mode graphics checker per IB, on IBs of 1k and 16k dwords shaped
// like a VM client's draws: context-register blocks, config registers from
// the whitelist, draws, COPY_DW, and CP DMA with large counts (memory moves
// of up to 2 MiB, register reads over a whitelisted run and over the context
// registers). `ratio`: the checker's CPU time per IB over a plain
// read-and-sum of the same words (bench/checker_ratio.h); the goal is within 2.5.
#include <benchmark/benchmark.h>

#include <vector>

#include "asic/ni/vm_ib.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "bench/checker_ratio.h"

namespace {

using r600::packet3;

constexpr uint32_t DRAW_INDEX_AUTO = 0x2D;
constexpr uint32_t SET_CONTEXT_REG = 0x69;
constexpr uint32_t SAS = r600::CP_DMA_SRC_SPACE.mask();

std::vector<uint32_t> shaped_ib(uint32_t dw)
{
    std::vector<uint32_t> words;
    auto add = [&](std::initializer_list<uint32_t> p) {
        if (words.size() + p.size() > dw)
            return false;
        words.insert(words.end(), p);
        return true;
    };
    for (uint32_t n = 0;; ++n) {
        std::vector<uint32_t> ctx = {packet3(SET_CONTEXT_REG, 17), 0x100 + n % 64};
        ctx.resize(18, n);
        if (words.size() + ctx.size() > dw)
            break;
        words.insert(words.end(), ctx.begin(), ctx.end());
        const bool fitted =
            add({packet3(r600::PACKET3_SET_CONFIG_REG, 5), (0x8c40 - 0x8000) / 4, 1, 2, 3, 4})
            && add({packet3(r600::PACKET3_CP_DMA, 5), 0x1000, 0, 0x200000, 0, 0x1FFFFC})
            && add({packet3(r600::PACKET3_CP_DMA, 5), 0xa400 / 4, 0, 0x300000, 0, SAS | 28})
            // Over the context registers to the end of the register space.
            && add({packet3(r600::PACKET3_CP_DMA, 5), 0x28000 / 4, 0, 0x300000, 0, SAS | 0x6000})
            && add({packet3(r600::PACKET3_COPY_DW, 5), r600::COPY_DW_SRC_MEMORY.mask(), 0x400000, 0, 0x28A00 / 4, 0})
            && add({packet3(DRAW_INDEX_AUTO, 2), 3 * (n + 1), 2});
        if (!fitted)
            break;
    }
    words.resize(dw, 0x80000000);   // type 2 filler
    return words;
}

void BM_evergreen_ib_parse(benchmark::State& state)
{
    std::vector<uint32_t> words = shaped_ib(static_cast<uint32_t>(state.range(0)));
    bench::ib_parse_ratio(state, words, evergreen_ib_parse);
}

}  // namespace

BENCHMARK(BM_evergreen_ib_parse)->Arg(1024)->Arg(16384);
