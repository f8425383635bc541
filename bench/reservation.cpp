// Reserving a 1000-buffer list and fencing it; signalling a fence with 100
// callbacks.
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/drm/fence/drm_fence.h"
#include "framework/ttm/ttm_execbuf.h"
#include "host/deferred_free.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/ww_lock.h"
#include "sim/host/machine.h"

namespace {

// Measures two costs of buffer synchronisation: reserving and fencing a long validation list, and
// running a fence's callbacks on signal. Both use the stub fence operations here, which need no
// device. The list case allocates a fence per round and frees through the deferred queue, while
// the callback case reuses one fence on the stack.
const char* bench_name(fence*) { return "bench"; }
bool bench_enable(fence*) { return true; }
long bench_wait(fence*, bool, long t) { return t; }
constexpr fence_ops bench_ops = {bench_name, bench_name, bench_enable, nullptr, bench_wait, nullptr};
int lock_word;

// Buffer objects on a minimal device: only the fields the list code uses.
void BM_ReserveList1000(benchmark::State& st)
{
    sim::machine m;
    constexpr uint32_t N = 1000;
    ttm_global glob{};
    list_init(&glob.swap_lru);
    ttm_device dev{};
    list_init(&dev.man[0].lru);
    std::vector<ttm_buffer_object> bos(N);
    std::vector<ttm_validation_entry> entries(N);
    list_links list;
    list_init(&list);
    for (uint32_t i = 0; i < N; ++i) {
        ttm_buffer_object& bo = bos[i];
        bo.global = &glob;
        bo.ttm_dev = &dev;
        bo.list_refs = 1;
        bo.mem.placement = 0x10001;
        list_init(&bo.lru);
        list_init(&bo.swap);
        bo.resv = &bo.ttm_resv;
        reservation_object_init(&bo.ttm_resv);
        ttm_bo_lru_add(&bo);
        entries[i].bo = &bo;
        // Odd entries are shared and even ones exclusive, so 500 of each take their own path
        // through fencing.
        entries[i].shared = i % 2;
        list_add_tail(&entries[i].head, &list);
    }
    uint32_t seq = 0;
    for (auto _ : st) {
        ww_acquire_context ticket;
        if (ttm_val_list_reserve(&ticket, &list, false, nullptr)) {
            st.SkipWithError("reserve failed");
            break;
        }
        auto* f = static_cast<fence*>(kzalloc(sizeof(fence)));
        fence_init(f, &bench_ops, &lock_word, 1, ++seq);
        ttm_val_list_fence(&ticket, &list, f);
        // Drops the creator's reference, leaving the fence to the reservation objects it was
        // attached to.
        fence_put(f);
        // Draining is kept off the clock, yet done each round so that released fences don't pile
        // up.
        st.PauseTiming();
        drain_deferred_free();
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * N);
    // The objects leave the LRU lists while the device and global that hold the list heads still
    // exist. Finishing the reservations releases the last round's fence, hence one more drain.
    for (auto& bo : bos) {
        ttm_bo_del_from_lru(&bo);
        reservation_object_fini(&bo.ttm_resv);
    }
    drain_deferred_free();
}
BENCHMARK(BM_ReserveList1000);

int callbacks_run;
void count_cb(fence*, fence_cb*) { ++callbacks_run; }

void BM_FenceSignal100Callbacks(benchmark::State& st)
{
    sim::machine m;
    std::vector<fence_cb> cbs(100);
    fence f;
    for (auto _ : st) {
        // A fence signals only once, so it is initialised afresh each round before the callbacks
        // are added again.
        fence_init(&f, &bench_ops, &lock_word, 1, 1);
        for (auto& cb : cbs)
            fence_add_callback(&f, &cb, count_cb);
        fence_signal(&f);
    }
    st.SetItemsProcessed(st.iterations() * 100);
}
BENCHMARK(BM_FenceSignal100Callbacks);

}  // namespace
