// The measure of the command-stream checkers' benchmarks: CPU time per IB of
// one checker run beside that of a plain read-and-sum of the same words,
// both taken by the same thread in the same run, reported as the counter
// `ratio` (checker over sum).
//
// The two are taken in turns, a batch of checker runs and then a batch of
// sums, and `ratio` is the median of the batches' ratios: on a shared
// machine the load changes within a run, and a change slows both sides of
// one pair alike, where timing all checker runs first and all sums after
// would set a busy stretch of one beside a quiet stretch of the other.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/cpu_time.h"
#include "device/ib.h"

namespace bench {

// CPU time of one plain read-and-sum of the words, over `rounds` reads.
inline double read_and_sum_ns(const std::vector<uint32_t>& words, uint64_t rounds)
{
    const double start = thread_cpu_ns();
    for (uint64_t r = 0; r < rounds; ++r) {
        // The words may have changed as far as the compiler knows, so each
        // round reads them all again; the sum is only looked at (read-only
        // operands: an in-out one in memory is miscompiled here).
        benchmark::ClobberMemory();
        uint32_t sum = 0;
        const uint32_t* w = words.data();
        for (size_t i = 0; i < words.size(); ++i)
            sum += w[i];
        benchmark::DoNotOptimize(static_cast<const uint32_t&>(sum));
    }
    return cpu_ns_since(start) / double(rounds);
}

// Checker runs per batch, and sums per batch for each of them (a sum is
// shorter, so more of them make a batch long enough to time well).
constexpr uint32_t RATIO_BATCH = 16;
constexpr uint32_t SUMS_PER_RUN = 4;

// Runs `check` (returning 0 for a pass) once per iteration over the IB
// `words` and sets `ratio`; a refusal ends the case with an error.
template <typename Check>
void checker_ratio(benchmark::State& state, const std::vector<uint32_t>& words, Check check)
{
    if (check() != 0) {
        state.SkipWithError("the shaped IB was refused");
        return;
    }
    std::vector<double> ratios;
    double checker_ns = 0;   // all runs, for when no batch completes
    uint64_t runs = 0;
    uint32_t in_batch = 0;
    double start = thread_cpu_ns();
    for (auto _ : state) {
        benchmark::DoNotOptimize(check());
        ++runs;
        if (++in_batch < RATIO_BATCH)
            continue;
        const double batch_ns = cpu_ns_since(start);
        checker_ns += batch_ns;
        state.PauseTiming();
        ratios.push_back(batch_ns / RATIO_BATCH / read_and_sum_ns(words, RATIO_BATCH * SUMS_PER_RUN));
        state.ResumeTiming();
        in_batch = 0;
        start = thread_cpu_ns();
    }
    checker_ns += cpu_ns_since(start);
    const double sum_ns = read_and_sum_ns(words, RATIO_BATCH * SUMS_PER_RUN);
    state.counters["ratio"] = ratios.empty() ? checker_ns / double(runs) / sum_ns : median(ratios);
    state.counters["sum_ns"] = sum_ns;
    state.SetItemsProcessed(int64_t(runs));
}

// checker_ratio for an IB checker of the VM families, given the IB's words.
inline void ib_parse_ratio(benchmark::State& state, std::vector<uint32_t>& words,
                           int (*parse)(vazodu_device*, vazodu_ib*))
{
    vazodu_ib ib{};
    ib.ptr = words.data();
    ib.length_dw = static_cast<uint32_t>(words.size());
    checker_ratio(state, words, [&] { return parse(nullptr, &ib); });
}

}  // namespace bench
