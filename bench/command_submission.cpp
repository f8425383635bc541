// Request 102 on a booted board with the test family: the device core's own
// cost per submission (chunk copies, relocation lookup, reservation and
// placement, sync, IB allocation and scheduling, fencing and release) with
// 1, 16 and 256 relocations and IBs of 1k, 4k and 16k words. The family's
// checker and the engine's run of the IB are left out (the checker accepts
// the stream unread, the IB is not put on the ring; the fence still goes
// through the model, in batches outside the timed part), so what is
// measured is the core. Beside it, a plain copy of the same IB words: the
// core's cost for 16 relocations and a 4k IB is meant to stay within three
// such copies: each case reports as `ratio` its CPU time per submission over
// that of one plain copy of its IB words, both taken by the same thread in
// the same run. And sub-allocator churn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

// The test family is test code, not part of a library: built in here.
#include "tests/device/test_family.cpp"

#include "bench/cpu_time.h"
#include "device/cs.h"
#include "device/gem.h"
#include "device/sa.h"
#include "framework/drm/core/drm_device.h"
#include "host/deferred_free.h"

namespace {

constexpr uint32_t BUFFER_BYTES = 4096;
constexpr uint32_t FILLER = 0x80000000;

// CPU time of one memcpy of `dw` words out of `from`, over `rounds` copies.
double plain_copy_ns(const uint32_t* from, uint32_t dw, uint64_t rounds)
{
    std::vector<uint32_t> to(dw);
    const double start = bench::thread_cpu_ns();
    for (uint64_t i = 0; i < rounds; ++i) {
        memcpy(to.data(), from, dw * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    return bench::cpu_ns_since(start) / double(rounds);
}

int accept_unread(vazodu_cs_parser*) { return 0; }
void run_nothing(vazodu_device*, vazodu_ib*) {}

struct submit_setup {
    test_family::board b{"r600"};
    vazodu_device* rdev = nullptr;
    vazodu_ring_ops ops = test_family::gfx_ring_ops;
    std::vector<uint32_t> handles;
    uint32_t* ib_words = nullptr;
    uint32_t* relocs = nullptr;
    vazodu_cs_request* request = nullptr;

    submit_setup(uint32_t nrelocs, uint32_t ib_dw)
    {
        rdev = b.load("");
        if (!rdev)
            return;
        ops.cs_parse = accept_unread;
        ops.ib_execute = run_nothing;
        test_family::ops.ring[VAZODU_RING_GFX] = &ops;
        sim::machine& m = b.m();
        ib_words = static_cast<uint32_t*>(m.user_alloc(ib_dw * 4));
        for (uint32_t i = 0; i < ib_dw; ++i)
            ib_words[i] = FILLER;
        relocs = static_cast<uint32_t*>(m.user_alloc(nrelocs * 16));
        for (uint32_t i = 0; i < nrelocs; ++i) {
            drm_gem_object* gobj = nullptr;
            uint32_t handle = 0;
            if (vazodu_gem_object_create(rdev, BUFFER_BYTES, 0, VAZODU_GEM_DOMAIN_GTT, 0, false, &gobj)
                || drm_gem_handle_create(display_drm_file, gobj, &handle)) {
                rdev = nullptr;
                return;
            }
            drm_gem_object_unreference_unlocked(gobj);
            const uint32_t reloc[4] = {handle, VAZODU_GEM_DOMAIN_GTT, i % 2 ? VAZODU_GEM_DOMAIN_GTT : 0u, i % 16};
            memcpy(&relocs[i * 4], reloc, sizeof reloc);
        }
        auto* headers = static_cast<vazodu_cs_chunk_header*>(m.user_alloc(2 * sizeof(vazodu_cs_chunk_header)));
        headers[0] = {VAZODU_CHUNK_ID_IB, ib_dw, reinterpret_cast<uintptr_t>(ib_words)};
        headers[1] = {VAZODU_CHUNK_ID_RELOCS, nrelocs * 4, reinterpret_cast<uintptr_t>(relocs)};
        auto* array = static_cast<uint64_t*>(m.user_alloc(2 * sizeof(uint64_t)));
        array[0] = reinterpret_cast<uintptr_t>(&headers[0]);
        array[1] = reinterpret_cast<uintptr_t>(&headers[1]);
        request = static_cast<vazodu_cs_request*>(m.user_alloc(sizeof(vazodu_cs_request)));
        *request = {2, 0, reinterpret_cast<uintptr_t>(array)};
    }
    ~submit_setup() { test_family::ops.ring[VAZODU_RING_GFX] = &test_family::gfx_ring_ops; }
};

// The engine's run of what a submission put on the ring (the fence packets)
// is the GPU's work, not the core's: the ring is held while a batch of
// submissions goes in and released between batches, outside the timed part.
// A batch stays small enough for the IB pool to hold all its IBs.
constexpr uint32_t BATCH = 8;

void BM_Submit(benchmark::State& st)
{
    submit_setup s(static_cast<uint32_t>(st.range(0)), static_cast<uint32_t>(st.range(1)));
    if (!s.rdev) {
        st.SkipWithError("the board or its buffers did not come up");
        return;
    }
    const auto dw = static_cast<uint32_t>(st.range(1));
    sim::gpu::device& gpu = s.b.gpu();
    gpu.stall("gfx", true);
    // Each batch's time per submission is set beside plain copies timed
    // right after it, while the ring is released: on a shared machine the
    // load changes within a run, and a change slows both sides of one pair
    // alike. `ratio` is the median of the batches'.
    std::vector<double> ratios, submits;
    double core_ns = 0;
    uint32_t in_batch = 0;
    double start = bench::thread_cpu_ns();
    for (auto _ : st) {
        if (vazodu_cs_ioctl(display_drm_device, s.request, display_drm_file)) {
            st.SkipWithError("the submission failed");
            break;
        }
        // The driver thread frees what was retired after each request it serves.
        drain_deferred_free();
        if (++in_batch == BATCH) {
            const double batch_ns = bench::cpu_ns_since(start);
            core_ns += batch_ns;
            st.PauseTiming();
            submits.push_back(batch_ns / BATCH);
            ratios.push_back(submits.back() / plain_copy_ns(s.ib_words, dw, BATCH * 4));
            gpu.stall("gfx", false);
            gpu.stall("gfx", true);
            st.ResumeTiming();
            in_batch = 0;
            start = bench::thread_cpu_ns();
        }
    }
    core_ns += bench::cpu_ns_since(start);
    gpu.stall("gfx", false);
    if (!ratios.empty()) {
        // Beside the ratio, the submission's own CPU time (the median batch's).
        st.counters["ratio"] = bench::median(ratios);
        st.counters["submit_ns"] = bench::median(submits);
        return;
    }
    // Too few submissions for a batch: the whole run beside copies after it.
    const double submit_ns = core_ns / double(std::max<uint64_t>(st.iterations(), 1));
    st.counters["ratio"] = submit_ns / plain_copy_ns(s.ib_words, dw, 1000);
    st.counters["submit_ns"] = submit_ns;
}
BENCHMARK(BM_Submit)
    ->ArgNames({"relocs", "ib_dw"})
    ->Args({1, 1024})
    ->Args({16, 1024})
    ->Args({256, 1024})
    ->Args({1, 16384})
    ->Args({16, 16384})
    ->Args({256, 16384})
    ->Args({16, 4096})
    ->Unit(benchmark::kMicrosecond);

// The yardstick: one plain copy of the IB's words out of user memory.
void BM_PlainCopy(benchmark::State& st)
{
    const auto dw = static_cast<uint32_t>(st.range(0));
    std::vector<uint32_t> from(dw, FILLER), to(dw);
    for (auto _ : st) {
        memcpy(to.data(), from.data(), dw * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainCopy)->ArgName("dw")->Arg(4096)->Unit(benchmark::kMicrosecond);

// IB-sized pieces got and freed behind fences that have signalled, as a
// stream of submissions uses the pool.
void BM_SubAllocatorChurn(benchmark::State& st)
{
    test_family::board b("r600");
    vazodu_device* rdev = b.load("");
    if (!rdev) {
        st.SkipWithError("the board did not come up");
        return;
    }
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    vazodu_fence* fence = nullptr;
    vazodu_ring_lock(rdev, ring, 16);
    vazodu_fence_emit(rdev, &fence, VAZODU_RING_GFX);
    vazodu_ring_unlock_commit(rdev, ring, false);
    constexpr int LIVE = 8;
    vazodu_sa_bo* live[LIVE] = {};
    uint32_t i = 0;
    for (auto _ : st) {
        const uint32_t size = 256u * (1 + (i * 37) % 64);
        vazodu_sa_bo_free(rdev, &live[i % LIVE], fence);
        if (vazodu_sa_bo_new(rdev, &rdev->ring_tmp_bo, &live[i % LIVE], size, VAZODU_IB_ALIGN)) {
            st.SkipWithError("allocation failed");
            break;
        }
        ++i;
    }
    for (vazodu_sa_bo*& p : live)
        vazodu_sa_bo_free(rdev, &p, nullptr);
    vazodu_fence_unref(&fence);
}
BENCHMARK(BM_SubAllocatorChurn);

}  // namespace
