// Range allocator churn: remove a random node and insert a new one, with the
// allocator holding 1k, 10k and 100k nodes, first fit and best fit.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "framework/drm/mm/drm_range_allocator.h"

namespace {

void churn(benchmark::State& st, uint32_t sflags)
{
    const uint32_t count = static_cast<uint32_t>(st.range(0));
    const uint64_t space = uint64_t{count} * 64;   // about half full with sizes 1..64
    drm_range_allocator mm;
    drm_range_allocator_init(&mm, 0, space);
    std::vector<drm_range_node> nodes(count);
    std::mt19937 rng(42);
    for (auto& n : nodes)
        if (drm_range_insert_node(&mm, &n, 1 + rng() % 64, 0, 0, sflags, 0))
            st.SkipWithError("fill failed");
    for (auto _ : st) {
        drm_range_node& n = nodes[rng() % count];
        drm_range_remove_node(&n);
        if (drm_range_insert_node(&mm, &n, 1 + rng() % 64, 0, 0, sflags, 0)) {
            st.SkipWithError("no room");
            break;
        }
    }
    st.SetItemsProcessed(st.iterations());
    for (auto& n : nodes)
        drm_range_remove_node(&n);
}

void BM_RangeChurnFirstFit(benchmark::State& st) { churn(st, DRM_RANGE_SEARCH_DEFAULT); }
void BM_RangeChurnBestFit(benchmark::State& st) { churn(st, DRM_RANGE_SEARCH_BEST); }

BENCHMARK(BM_RangeChurnFirstFit)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_RangeChurnBestFit)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace
