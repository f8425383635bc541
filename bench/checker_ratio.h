// The measure of the command-stream checkers' benchmarks: CPU time per IB of
// one checker run beside that of a plain read-and-sum of the same words,
// both taken by the same thread in the same run, reported as the counter
// `ratio` (checker over sum).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/cpu_time.h"

namespace bench {

// CPU time of one plain read-and-sum of the words, over `rounds` reads.
inline double read_and_sum_ns(const std::vector<uint32_t>& words, uint64_t rounds)
{
    const double start = thread_cpu_ns();
    for (uint64_t r = 0; r < rounds; ++r) {
        uint32_t sum = 0;
        const uint32_t* w = words.data();
        benchmark::DoNotOptimize(w);
        for (size_t i = 0; i < words.size(); ++i)
            sum += w[i];
        benchmark::DoNotOptimize(sum);
    }
    return (thread_cpu_ns() - start) / double(rounds);
}

// Runs `check` (returning 0 for a pass) once per iteration over the IB
// `words` and sets `ratio`; a refusal ends the case with an error.
template <typename Check>
void checker_ratio(benchmark::State& state, const std::vector<uint32_t>& words, Check check)
{
    if (check() != 0) {
        state.SkipWithError("the shaped IB was refused");
        return;
    }
    uint64_t runs = 0;
    const double start = thread_cpu_ns();
    for (auto _ : state) {
        benchmark::DoNotOptimize(check());
        ++runs;
    }
    const double checker_ns = (thread_cpu_ns() - start) / double(runs);
    const double sum_ns = read_and_sum_ns(words, runs * 4 + 1000);
    state.counters["ratio"] = checker_ns / sum_ns;
    state.counters["sum_ns"] = sum_ns;
    state.SetItemsProcessed(int64_t(runs));
}

}  // namespace bench
