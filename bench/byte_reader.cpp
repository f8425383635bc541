// The bounded reader on a hot path: summing an indirect buffer's dwords
// through checked reads (at an offset, and front to back) beside a plain
// read-and-sum of the same words, and a packet walk that reads each header's
// count and jumps over the body as a command-stream checker does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/lib/byte_reader.h"

namespace {

std::vector<uint32_t> make_ib(size_t dwords)
{
    // Type-3-like packets: a header whose bits 16-29 give the body's dwords
    // minus one, then the body.
    std::vector<uint32_t> ib(dwords);
    size_t i = 0;
    uint32_t seed = 1;
    while (i < dwords) {
        const uint32_t body = 1 + seed % 6;
        seed = seed * 1103515245u + 12345u;
        const size_t room = dwords - i - 1;
        const uint32_t n = body <= room ? body : static_cast<uint32_t>(room);
        ib[i] = 0xC0000000u | (n ? (n - 1) << 16 : 0x3FFF0000u);
        for (uint32_t k = 1; k <= n; ++k)
            ib[i + k] = seed ^ k;
        i += 1 + n;
    }
    return ib;
}

// Runs `walk` over an IB of st.range(0) dwords; the walk returns its sum.
template <typename Walk>
void run(benchmark::State& st, Walk walk)
{
    const auto ib = make_ib(static_cast<size_t>(st.range(0)));
    for (auto _ : st) {
        const uint32_t sum = walk(ib);
        benchmark::DoNotOptimize(sum);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(ib.size() * 4));
}

void BM_PlainSum(benchmark::State& st)
{
    run(st, [](const std::vector<uint32_t>& ib) {
        uint32_t sum = 0;
        for (size_t i = 0; i < ib.size(); ++i)
            sum += ib[i];
        return sum;
    });
}

void BM_CheckedSumAtOffsets(benchmark::State& st)
{
    run(st, [&st](const std::vector<uint32_t>& ib) {
        const byte_reader r(ib.data(), ib.size() * 4);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < ib.size(); ++i)
            sum += r.le32(uint64_t{i} * 4);
        if (!r.ok())
            st.SkipWithError("read outside");
        return sum;
    });
}

void BM_CheckedSumFrontToBack(benchmark::State& st)
{
    run(st, [](const std::vector<uint32_t>& ib) {
        byte_reader r(ib.data(), ib.size() * 4);
        uint32_t sum = 0;
        while (r.remaining() >= 4)
            sum += r.next_le32();
        return sum;
    });
}

// Each packet: its header's count, the body checked whole, its first dword.
void BM_PlainPacketWalk(benchmark::State& st)
{
    run(st, [](const std::vector<uint32_t>& ib) {
        uint32_t sum = 0;
        for (size_t idx = 0; idx < ib.size();) {
            const uint32_t count = ((ib[idx] >> 16) & 0x3FFF) + 1;
            if (idx + 1 + count > ib.size())
                break;
            sum += ib[idx + 1];
            idx += 1 + count;
        }
        return sum;
    });
}

void BM_CheckedPacketWalk(benchmark::State& st)
{
    run(st, [](const std::vector<uint32_t>& ib) {
        const byte_reader r(ib.data(), ib.size() * 4);
        uint32_t sum = 0;
        for (uint32_t idx = 0; idx < ib.size();) {
            const uint32_t count = ((r.le32(uint64_t{idx} * 4) >> 16) & 0x3FFF) + 1;
            if (!r.has((uint64_t{idx} + 1) * 4, uint64_t{count} * 4))
                break;
            sum += r.le32((uint64_t{idx} + 1) * 4);
            idx += 1 + count;
        }
        return sum;
    });
}

BENCHMARK(BM_PlainSum)->Arg(4096)->Arg(65536);
BENCHMARK(BM_CheckedSumAtOffsets)->Arg(4096)->Arg(65536);
BENCHMARK(BM_CheckedSumFrontToBack)->Arg(4096)->Arg(65536);
BENCHMARK(BM_PlainPacketWalk)->Arg(4096)->Arg(65536);
BENCHMARK(BM_CheckedPacketWalk)->Arg(4096)->Arg(65536);

}  // namespace
