// The calling thread's CPU time, for benchmarks that set two measurements
// taken in the same run side by side.
#pragma once

#include <time.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace bench {

inline double thread_cpu_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// Nanoseconds per round of a plain read-and-sum of `words`, over `rounds`
// rounds: what a checker's time per IB is set beside.
inline double plain_sum_ns(const std::vector<uint32_t>& words, uint64_t rounds)
{
    uint32_t sum = 0;
    const double start = thread_cpu_ns();
    for (uint64_t r = 0; r < rounds; ++r) {
        for (uint32_t w : words)
            sum += w;
        benchmark::DoNotOptimize(sum);
    }
    return (thread_cpu_ns() - start) / double(rounds);
}

}  // namespace bench
