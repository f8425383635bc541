// A board boot on the GPU model with the test family (machine, model, driver
// load, bring-up with its ring test, teardown), and on the booted board a
// fence emitted, run by the model's command processor and read back: the
// costs every boot test of every family pays.
#include <benchmark/benchmark.h>

// The test family is test code, not part of a library: built in here.
#include "tests/device/test_family.cpp"

namespace {

void BM_BoardBoot(benchmark::State& st)
{
    for (auto _ : st) {
        test_family::board b("r600");
        vazodu_device* rdev = b.load("");
        if (!rdev || !rdev->ring[VAZODU_RING_GFX].ready)
            st.SkipWithError("the board did not come up");
    }
}
BENCHMARK(BM_BoardBoot)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_FenceThroughTheModel(benchmark::State& st)
{
    test_family::board b("r600");
    vazodu_device* rdev = b.load("");
    if (!rdev) {
        st.SkipWithError("the board did not come up");
        return;
    }
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    for (auto _ : st) {
        vazodu_fence* fence = nullptr;
        vazodu_ring_lock(rdev, ring, 16);
        vazodu_fence_emit(rdev, &fence, VAZODU_RING_GFX);
        vazodu_ring_unlock_commit(rdev, ring, false);
        if (!vazodu_fence_signaled(fence))
            st.SkipWithError("the model did not write the fence");
        vazodu_fence_unref(&fence);
    }
}
BENCHMARK(BM_FenceThroughTheModel)->Unit(benchmark::kMicrosecond);

}  // namespace
