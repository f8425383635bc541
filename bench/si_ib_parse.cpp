// The SI VM-mode checker per IB, on IBs of 1k and 16k dwords shaped like a
// client's draws on the graphics ring: context-register blocks, whitelisted
// config registers, draws, WRITE_DATA to registers and memory, and CP DMA
// with large counts (memory moves of 2M, a whitelisted register read with no
// increment, a move over the context registers). `ratio`: the checker's CPU
// time per IB over a plain read-and-sum of the same words
// (bench/checker_ratio.h); the goal is within 2.5.
#include <benchmark/benchmark.h>

#include <vector>

#include "asic/r600/regs.h"
#include "asic/si/si.h"
#include "bench/checker_ratio.h"

namespace {

using r600::packet3;

constexpr uint32_t DRAW_INDEX_AUTO = 0x2D;
constexpr uint32_t SET_CONTEXT_REG = 0x69;
constexpr uint32_t SET_CONFIG_REG = 0x68;
constexpr uint32_t WRITE_DATA = 0x37;
constexpr uint32_t CP_DMA = 0x41;
constexpr uint32_t SRC_REG = 1u << 26, DST_REG = 1u << 27, SRC_NO_INCREMENT = 1u << 28;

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
            add({packet3(SET_CONFIG_REG, 4), (0x88c4 - 0x8000) / 4, 1, 2, 3})
            && add({packet3(WRITE_DATA, 7), 0, 0x90e0 / 4, 0, 1, 2, 3, 4})
            && add({packet3(WRITE_DATA, 5), 0x500, 0x1000, 0, n, n})
            && add({packet3(CP_DMA, 5), 0x1000, 0, 0x200000, 0, 0x1ffffc})
            && add({packet3(CP_DMA, 5), 0x9100 / 4, 0, 0x300000, 0, SRC_REG | SRC_NO_INCREMENT | 0x1ffffc})
            && add({packet3(CP_DMA, 5), 0x28000 / 4, 0, 0x30000, 0, SRC_REG | DST_REG | 0x4000})
            && add({packet3(DRAW_INDEX_AUTO, 2), 3 * (n + 1), 2});
        if (!fitted)
            break;
    }
    words.resize(dw, 0x80000000);   // type 2 filler
    return words;
}

void BM_si_ib_parse(benchmark::State& state)
{
    std::vector<uint32_t> words = shaped_ib(static_cast<uint32_t>(state.range(0)));
    bench::ib_parse_ratio(state, words, si_ib_parse);
}

}  // namespace

BENCHMARK(BM_si_ib_parse)->Arg(1024)->Arg(16384);
