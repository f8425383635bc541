// Indirect buffers and the IB pool.
#include "device/ib.h"

#include "device/asic.h"
#include "device/cs.h"
#include "device/fence.h"
#include "device/ring.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/time.h"

namespace {

// Room one schedule needs on its ring: semaphore waits, a VM switch, the
// executions with the state each user IB starts from, and the fence.
constexpr uint32_t SCHEDULE_DW = 96 + VAZODU_IB_START_MAX_DW;

}  // namespace

// Takes size bytes from the shared pool and fills in every field except length_dw, which the
// producer sets before scheduling. On failure it returns before the sync object is set up, so
// vazodu_scratch_ib_test does not call vazodu_ib_free then.
int vazodu_ib_get(vazodu_device* rdev, uint32_t ring, vazodu_ib* ib, vazodu_vm* vm, uint32_t size)
{
    const int r = vazodu_sa_bo_new(rdev, &rdev->ring_tmp_bo, &ib->sa_bo, size, VAZODU_IB_ALIGN);
    if (r) {
        print_log("Error %s failed to get a new IB (%d)\n", "vazodu_ib_get", r);
        return r;
    }
    vazodu_sync_create(&ib->sync);
    ib->ring = ring;
    ib->fence = nullptr;
    ib->ptr = static_cast<uint32_t*>(vazodu_sa_bo_cpu_addr(ib->sa_bo));
    ib->vm = vm;
    // An IB with a VM is addressed through the window where every VM maps the pool: at pool offset
    // 0x300 it gets 0x100000 + 0x300 = 0x100300. Without a VM the sub-allocator's own GPU address
    // is used.
    ib->gpu_addr = vm ? VAZODU_VA_IB_OFFSET + ib->sa_bo->soffset : vazodu_sa_bo_gpu_addr(ib->sa_bo);
    ib->is_const_ib = false;
    return 0;
}

// The fence is handed to both releases before this IB's own reference is dropped, so the unref has
// to stay last. An IB that was never scheduled passes a null fence.
void vazodu_ib_free(vazodu_device* rdev, vazodu_ib* ib)
{
    vazodu_sync_free(rdev, &ib->sync, ib->fence);
    vazodu_sa_bo_free(rdev, &ib->sa_bo, ib->fence);
    vazodu_fence_unref(&ib->fence);
}

// Everything is written under one ring lock. Once the lock is taken, each way out must either undo
// or commit it, or the ring stays locked.
int vazodu_ib_schedule(vazodu_device* rdev, vazodu_ib* ib, vazodu_ib* const_ib, bool hdp_flush)
{
    vazodu_ring* ring = &rdev->ring[ib->ring];
    // An empty IB or a stopped ring is turned down before the lock, so there is nothing to undo
    // here.
    if (!ib->length_dw || !ring->ready) {
        print_log("Error %s couldn't schedule ib\n", "vazodu_ib_schedule");
        return -EINVAL;
    }
    // Reserves the worst case up front, 96 + 128 = 224 words, whatever this IB really needs.
    int r = vazodu_ring_lock(rdev, ring, SCHEDULE_DW);
    if (r) {
        print_log("Error %s scheduling IB failed (%d).\n", "vazodu_ib_schedule", r);
        return r;
    }
    // The fence that comes with the VM id joins the IB's sync object, so this must come before
    // vazodu_sync_rings turns that object into waits.
    if (ib->vm)
        vazodu_sync_fence(&ib->sync, vazodu_vm_grab_id(rdev, ib->vm, ib->ring));
    r = vazodu_sync_rings(rdev, &ib->sync, ib->ring);
    if (r) {
        print_log("Error %s failed to sync rings (%d)\n", "vazodu_ib_schedule", r);
        vazodu_ring_unlock_undo(rdev, ring);
        return r;
    }
    // The flush follows the waits and precedes the execution, so the IB runs with the VM's current
    // mappings.
    if (ib->vm)
        vazodu_vm_flush(rdev, ib->vm, ib->ring, ib->sync.last_vm_update);
    const vazodu_ring_ops* ops = rdev->asic->ring[ib->ring];
    // The const IB goes first on the ring. Only the main IB's sync object was used for the waits
    // above; the const IB's is released here without a fence.
    if (const_ib) {
        ops->ib_execute(rdev, const_ib);
        vazodu_sync_free(rdev, &const_ib->sync, nullptr);
    }
    ops->ib_execute(rdev, ib);
    // Emitted after both executions, so one fence covers the const IB and the main IB.
    r = vazodu_fence_emit(rdev, &ib->fence, ib->ring);
    if (r) {
        print_log("Error %s failed to emit fence for new IB (%d)\n", "vazodu_ib_schedule", r);
        vazodu_ring_unlock_undo(rdev, ring);
        return r;
    }
    // The const IB gets its own reference, because vazodu_ib_free drops one for each IB.
    if (const_ib)
        const_ib->fence = vazodu_fence_ref(ib->fence);
    if (ib->vm)
        vazodu_vm_fence(rdev, ib->vm, ib->fence);
    vazodu_ring_unlock_commit(rdev, ring, hdp_flush);
    return 0;
}

int vazodu_ib_pool_init(vazodu_device* rdev)
{
    if (rdev->ib_pool_ready)
        return 0;
    // From CHIP_BONAIRE on the pool is created with the GTT_WC flag; the test relies on the order
    // of the family values.
    const uint32_t flags = rdev->family >= CHIP_BONAIRE ? uint32_t(VAZODU_GEM_GTT_WC) : 0u;
    int r = vazodu_sa_bo_manager_init(rdev, &rdev->ring_tmp_bo, VAZODU_IB_POOL_SIZE, VAZODU_IB_POOL_ALIGN,
                                      VAZODU_GEM_DOMAIN_GTT, flags);
    if (r)
        return r;
    r = vazodu_sa_bo_manager_start(rdev, &rdev->ring_tmp_bo);
    if (r)
        return r;
    // Set only when both steps succeeded; vazodu_ib_pool_fini does nothing until then.
    rdev->ib_pool_ready = true;
    return 0;
}

void vazodu_ib_pool_fini(vazodu_device* rdev)
{
    if (!rdev->ib_pool_ready)
        return;
    vazodu_sa_bo_manager_suspend(rdev, &rdev->ring_tmp_bo);
    vazodu_sa_bo_manager_fini(rdev, &rdev->ring_tmp_bo);
    rdev->ib_pool_ready = false;
    vazodu_cs_scratch_fini(rdev);
}

// A failing ring is taken out of use and the loop goes on, so the result can be 0 with some rings
// disabled. Only a failure on the graphics ring ends the loop and is returned.
int vazodu_ib_ring_tests(vazodu_device* rdev)
{
    for (uint32_t i = 0; i < VAZODU_NUM_RINGS; ++i) {
        vazodu_ring* ring = &rdev->ring[i];
        const vazodu_ring_ops* ops = rdev->asic->ring[i];
        if (!ring->ready || !ops || !ops->ib_test)
            continue;
        const int r = ops->ib_test(rdev, ring);
        if (!r)
            continue;
        // Settles the fences still outstanding on the failed ring, so that nobody keeps waiting
        // for work that did not finish.
        vazodu_fence_driver_force_completion(rdev, i);
        ring->ready = false;
        rdev->needs_reset = false;
        if (i == VAZODU_RING_GFX) {
            print_log("DRM Error vazodu: failed testing IB on GFX ring (%d).\n", r);
            rdev->accel_working = false;
            return r;
        }
        print_log("DRM Error vazodu: failed testing IB on ring %d (%d).\n", static_cast<int>(i), r);
    }
    return 0;
}

namespace {

// 0 once the fence signalled, its error, or -110 after the message when the
// ticks ran out first.
int wait_bounded(vazodu_fence* fence, long timeout)
{
    // A positive result is the ticks left over: 40 left gives 0, none left gives -110, and a
    // negative code is passed on as it is.
    const long left = vazodu_fence_wait_timeout(fence, false, timeout);
    if (left > 0)
        return 0;
    if (left == 0) {
        print_log("DRM Error vazodu: fence wait timed out.\n");
        return -ETIMEDOUT;
    }
    return static_cast<int>(left);
}

}  // namespace

bool vazodu_wait_test_done(vazodu_device* rdev, uint32_t scratch, uint32_t* value)
{
    // With a timeout of 0 the register is not read and value stays untouched, which is why the
    // callers start it at 0.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        *value = rreg(rdev, scratch);
        if (*value == VAZODU_TEST_DONE)
            return true;
        delay_us(1);
    }
    return false;
}

int vazodu_scratch_ring_test(vazodu_device* rdev, vazodu_ring* ring, uint32_t (*fill)(uint32_t* words, uint32_t scratch))
{
    uint32_t scratch;
    int r = vazodu_scratch_get(rdev, &scratch);
    if (r) {
        print_log("DRM Error vazodu: cp failed to get scratch reg (%d).\n", r);
        return r;
    }
    // Overwrites whatever the register held, so a TEST_DONE left from an earlier test cannot pass
    // for a new one.
    wreg(rdev, scratch, VAZODU_TEST_START);
    uint32_t words[VAZODU_TEST_RING_MAX_DW];
    // Filled into a local array first, because the lock needs the word count before anything goes
    // on the ring.
    const uint32_t n = fill(words, scratch);
    r = vazodu_ring_lock(rdev, ring, n);
    if (r) {
        print_log("DRM Error vazodu: cp failed to lock ring %d (%d).\n", static_cast<int>(ring->idx), r);
        vazodu_scratch_free(rdev, scratch);
        return r;
    }
    for (uint32_t i = 0; i < n; i++)
        vazodu_ring_write(ring, words[i]);
    vazodu_ring_unlock_commit(rdev, ring, false);
    uint32_t value = 0;
    if (!vazodu_wait_test_done(rdev, scratch, &value)) {
        print_log("DRM Error vazodu: ring %d test failed (scratch(0x%04X)=0x%08X)\n", static_cast<int>(ring->idx),
                  scratch, value);
        r = -EINVAL;
    }
    vazodu_scratch_free(rdev, scratch);
    return r;
}

int vazodu_scratch_ib_test(vazodu_device* rdev, uint32_t ring, uint32_t (*fill)(uint32_t* words, uint32_t scratch),
                           long timeout)
{
    // 256 bytes are 64 words, the most a fill function may write.
    constexpr uint32_t TEST_IB_BYTES = 256;
    uint32_t scratch;
    int r = vazodu_scratch_get(rdev, &scratch);
    if (r) {
        print_log("DRM Error vazodu: failed to get scratch reg (%d).\n", r);
        return r;
    }
    wreg(rdev, scratch, VAZODU_TEST_START);
    vazodu_ib ib{};
    r = vazodu_ib_get(rdev, ring, &ib, nullptr, TEST_IB_BYTES);
    if (r) {
        print_log("DRM Error vazodu: failed to get ib (%d).\n", r);
        vazodu_scratch_free(rdev, scratch);
        return r;
    }
    // A count of 0 would make vazodu_ib_schedule refuse the IB with -EINVAL.
    ib.length_dw = fill(ib.ptr, scratch);
    r = vazodu_ib_schedule(rdev, &ib, nullptr, false);
    // r is assigned inside the conditions of this chain; only a successful schedule and a wait
    // that gives 0 reach the last branch.
    if (r) {
        print_log("DRM Error vazodu: failed to schedule ib (%d).\n", r);
    } else if (timeout == VAZODU_WAIT_NO_TIMEOUT ? (r = vazodu_fence_wait(ib.fence, false)) != 0
                                                  : (r = wait_bounded(ib.fence, timeout)) != 0) {
        // wait_bounded has already printed the message for a timeout.
        if (r != -ETIMEDOUT)
            print_log("DRM Error vazodu: fence wait failed (%d).\n", r);
    } else {
        // The signalled fence shows that the ring got past the IB; the register shows that the
        // IB's own words took effect.
        uint32_t value = 0;
        if (!vazodu_wait_test_done(rdev, scratch, &value)) {
            print_log("DRM Error vazodu: ib test failed (scratch(0x%04X)=0x%08X)\n", scratch, value);
            r = -EINVAL;
        }
    }
    // Success and the failures after vazodu_ib_get all come through here, so the IB and the
    // scratch register are released once each.
    vazodu_ib_free(rdev, &ib);
    vazodu_scratch_free(rdev, scratch);
    return r;
}
