// GPU semaphores: 8-byte words in the IB pool that one ring signals and
// another waits on. The words are written by the GPU only; the memory goes
// back to the pool behind the fence of the work that waited.
#include "device/sync.h"

#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/string.h"
#include "host/log.h"

namespace {

// Pairs an 8-byte piece of rdev->ring_tmp_bo with a small CPU-side record, and leaves the actual
// commands to each ring's emit_semaphore hook. An emitted wait raises the waiters count and an
// emitted signal lowers it, which lets the free function warn about waits that nobody signalled.
constexpr uint32_t SEMAPHORE_BYTES = 8;

bool emit(vazodu_device* rdev, uint32_t ring, vazodu_semaphore* semaphore, bool wait)
{
    vazodu_ring* r = &rdev->ring[ring];
    const vazodu_ring_ops* ops = rdev->asic->ring[ring];
    // A missing or refusing hook returns before the count and the ring's last-address fields
    // change, so a caller can fall back to a CPU wait.
    if (!ops || !ops->emit_semaphore || !ops->emit_semaphore(rdev, r, semaphore, wait))
        return false;
    if (wait) {
        ++semaphore->waiters;
        r->last_semaphore_wait_addr = semaphore->gpu_addr;
    } else {
        --semaphore->waiters;
        r->last_semaphore_signal_addr = semaphore->gpu_addr;
    }
    return true;
}

}  // namespace

int vazodu_semaphore_create(vazodu_device* rdev, vazodu_semaphore** semaphore)
{
    *semaphore = kzalloc_record<vazodu_semaphore>();
    if (!*semaphore)
        return -ENOMEM;
    const int r = vazodu_sa_bo_new(rdev, &rdev->ring_tmp_bo, &(*semaphore)->sa_bo, SEMAPHORE_BYTES, SEMAPHORE_BYTES);
    if (r) {
        kfree(*semaphore);
        *semaphore = nullptr;
        return r;
    }
    (*semaphore)->gpu_addr = vazodu_sa_bo_gpu_addr((*semaphore)->sa_bo);
    // A reused piece may still hold its former owner's value, which could let a wait pass without
    // a signal.
    memset(vazodu_sa_bo_cpu_addr((*semaphore)->sa_bo), 0, SEMAPHORE_BYTES);
    return 0;
}

bool vazodu_semaphore_emit_signal(vazodu_device* rdev, uint32_t ring, vazodu_semaphore* semaphore)
{
    return emit(rdev, ring, semaphore, false);
}

bool vazodu_semaphore_emit_wait(vazodu_device* rdev, uint32_t ring, vazodu_semaphore* semaphore)
{
    return emit(rdev, ring, semaphore, true);
}

void vazodu_semaphore_free(vazodu_device* rdev, vazodu_semaphore** semaphore, vazodu_fence* fence)
{
    if (!semaphore || !*semaphore)
        return;
    if ((*semaphore)->waiters > 0)
        print_log("Error %s semaphore %p has more waiters than signalers, hardware lockup imminent!\n",
                  "vazodu_semaphore_free", static_cast<void*>(*semaphore));
    // Only the piece has to outlast the GPU's work; the record is freed at once.
    vazodu_sa_bo_free(rdev, &(*semaphore)->sa_bo, fence);
    kfree(*semaphore);
    *semaphore = nullptr;
}
