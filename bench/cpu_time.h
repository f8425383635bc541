// The calling thread's CPU time, for benchmarks that set two measurements
// taken in the same run side by side.
#pragma once

#include <time.h>

#include <algorithm>
#include <vector>

namespace bench {

inline double thread_cpu_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// The cost of one reading of the clock, measured once: a stretch timed
// between two readings also pays for one whole reading (the end of the first
// and the start of the second). Where the clock is a system call (under
// some hypervisors over a microsecond) that is as long as a small
// submission, so every stretch is measured without it.
inline double clock_read_ns()
{
    static const double cost = [] {
        std::vector<double> gaps;
        for (int i = 0; i < 65; ++i) {
            const double a = thread_cpu_ns();
            gaps.push_back(thread_cpu_ns() - a);
        }
        std::sort(gaps.begin(), gaps.end());
        return gaps[gaps.size() / 2];
    }();
    return cost;
}

// CPU time since `start` (a reading of thread_cpu_ns), less the readings' own cost.
inline double cpu_ns_since(double start) { return std::max(0.0, thread_cpu_ns() - start - clock_read_ns()); }

// The median of ratios taken in turns through a run (a load that changes
// within the run moves a few of them, not the middle one).
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench
