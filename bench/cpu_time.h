// The calling thread's CPU time, for benchmarks that set two measurements
// taken in the same run side by side.
#pragma once

#include <time.h>

namespace bench {

inline double thread_cpu_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

}  // namespace bench
