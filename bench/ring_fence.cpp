// The ring's reserve/write/commit and the fence's emit/process, on a device
// whose engine consumes every word the moment its write pointer is
// published: what is measured is the driver's own cost. Each is set beside
// a plain store of the same words.
#include <benchmark/benchmark.h>

#include <vector>

#include "device/vazodu.h"
#include "host/deferred_free.h"
#include "host/lib/heap.h"
#include "host/workqueue.h"
#include "sim/host/machine.h"

namespace {

constexpr uint32_t RING_BYTES = 64 * 1024;
constexpr uint32_t NOP = 0x80000000;

// The engine: consumes at once, stores fences at once.
struct instant_engine {
    uint32_t rptr = 0;
    volatile uint32_t fence_word = 0;
};
instant_engine engine;

uint32_t get_rptr(vazodu_device*, vazodu_ring*) { return engine.rptr; }
uint32_t get_wptr(vazodu_device*, vazodu_ring* ring) { return ring->wptr; }
void set_wptr(vazodu_device*, vazodu_ring* ring) { engine.rptr = ring->wptr; }
void emit_fence(vazodu_device* rdev, vazodu_fence* f)
{
    vazodu_ring* ring = &rdev->ring[f->ring];
    // The six words of an end-of-pipe event, as a family emits them.
    for (uint32_t w : {0xC0044700u, 0x514u, 0u, 0u, static_cast<uint32_t>(f->seq), 0u})
        vazodu_ring_write(ring, w);
    engine.fence_word = static_cast<uint32_t>(f->seq);
}
bool is_lockup(vazodu_device*, vazodu_ring*) { return false; }

constexpr vazodu_ring_ops ring_ops = {
    get_rptr, get_wptr, set_wptr, nullptr, nullptr, nullptr, emit_fence, nullptr,
    nullptr,  nullptr,  nullptr,  nullptr, is_lockup, nullptr, nullptr, nullptr,
};

struct bare_device {
    sim::machine m;
    vazodu_asic_ops asic{};
    vazodu_device* rdev = nullptr;
    std::vector<uint32_t> words = std::vector<uint32_t>(RING_BYTES / 4);

    bare_device()
    {
        engine = {};
        driver_workqueue = create_work_queue("bench");
        rdev = kzalloc_record<vazodu_device>();
        asic.ring[VAZODU_RING_GFX] = &ring_ops;
        rdev->asic = &asic;
        MutexInit(&rdev->ring_lock);
        rdev->wb.enabled = true;
        vazodu_ring& ring = rdev->ring[VAZODU_RING_GFX];
        ring.idx = VAZODU_RING_GFX;
        ring.ring = words.data();
        ring.ring_size = RING_BYTES;
        ring.ptr_mask = RING_BYTES / 4 - 1;
        ring.align_mask = 15;
        ring.nop = NOP;
        ring.ready = true;
        vazodu_fence_driver_init(rdev);
        vazodu_fence_driver& drv = rdev->fence_drv[VAZODU_RING_GFX];
        drv.cpu_addr = &engine.fence_word;
        drv.scratch_reg = 0;
        drv.initialized = true;
    }
    ~bare_device()
    {
        for (auto& drv : rdev->fence_drv)
            cancel_delayed_work_item(&drv.lockup_work);
        drain_deferred_free();
    }
};

// Reserve, write `n` words, commit (padding to 16) and publish.
void BM_RingEmitCommit(benchmark::State& st)
{
    bare_device dev;
    vazodu_ring* ring = &dev.rdev->ring[VAZODU_RING_GFX];
    const auto n = static_cast<uint32_t>(st.range(0));
    for (auto _ : st) {
        if (vazodu_ring_lock(dev.rdev, ring, n)) {
            st.SkipWithError("ring lock failed");
            break;
        }
        for (uint32_t i = 0; i < n; ++i)
            vazodu_ring_write(ring, i);
        vazodu_ring_unlock_commit(dev.rdev, ring, false);
    }
    st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_RingEmitCommit)->Arg(16)->Arg(256)->Arg(4096);

// The same words stored into a plain array: the floor of the above.
void BM_PlainStore(benchmark::State& st)
{
    std::vector<uint32_t> words(RING_BYTES / 4);
    volatile uint32_t* p = words.data();
    const auto n = static_cast<uint32_t>(st.range(0));
    uint32_t w = 0;
    for (auto _ : st) {
        for (uint32_t i = 0; i < n; ++i) {
            p[w] = i;
            w = (w + 1) & (RING_BYTES / 4 - 1);
        }
    }
    st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_PlainStore)->Arg(16)->Arg(256)->Arg(4096);

// One fence's life on the CPU side: emit on a locked ring, commit, the
// engine signals, processing publishes it, the last reference goes.
void BM_FenceEmitProcess(benchmark::State& st)
{
    bare_device dev;
    vazodu_ring* ring = &dev.rdev->ring[VAZODU_RING_GFX];
    uint32_t n = 0;
    for (auto _ : st) {
        vazodu_fence* f = nullptr;
        vazodu_ring_lock(dev.rdev, ring, 16);
        vazodu_fence_emit(dev.rdev, &f, VAZODU_RING_GFX);
        vazodu_ring_unlock_commit(dev.rdev, ring, false);
        vazodu_fence_process(dev.rdev, VAZODU_RING_GFX);
        if (!vazodu_fence_signaled(f)) {
            st.SkipWithError("fence not signalled");
            break;
        }
        vazodu_fence_unref(&f);
        if (++n % 1024 == 0)
            drain_deferred_free();
    }
}
BENCHMARK(BM_FenceEmitProcess);

// Processing alone, as the interrupt path runs it: the engine has moved on
// by one fence since the last look.
void BM_FenceProcess(benchmark::State& st)
{
    bare_device dev;
    vazodu_fence_driver& drv = dev.rdev->fence_drv[VAZODU_RING_GFX];
    uint64_t seq = 0;
    for (auto _ : st) {
        ++seq;
        drv.sync_seq[VAZODU_RING_GFX] = seq;
        engine.fence_word = static_cast<uint32_t>(seq);
        vazodu_fence_process(dev.rdev, VAZODU_RING_GFX);
    }
    if (__atomic_load_n(&drv.last_seq, __ATOMIC_ACQUIRE) != seq)
        st.SkipWithError("processing lost a fence");
}
BENCHMARK(BM_FenceProcess);

}  // namespace
