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

// The median of ratios taken in turns through a run (a load that changes
// within the run moves a few of them, not the middle one).
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench
