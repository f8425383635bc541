// Sync objects: the newest fence per ring a consumer depends on, turned into
// semaphore pairs just before the consumer's commands.
#include "device/sync.h"

#include "device/vazodu.h"
#include "framework/drm/fence/drm_reservation.h"
#include "host/lib/errno.h"
#include "host/log.h"

namespace {

vazodu_fence* later(vazodu_fence* a, vazodu_fence* b)
{
    if (!a)
        return b;
    return b && b->seq > a->seq ? b : a;
}

// A fence of this device is synced on the GPU; any other is waited for.
int sync_one(vazodu_device* rdev, vazodu_sync* sync, fence* f)
{
    if (f->ops == &vazodu_fence_ops && to_vazodu_fence(f)->rdev == rdev) {
        vazodu_sync_fence(sync, to_vazodu_fence(f));
        return 0;
    }
    const long r = fence_wait_timeout(f, true, FENCE_WAIT_FOREVER);
    return r < 0 ? static_cast<int>(r) : 0;
}

}  // namespace

void vazodu_sync_create(vazodu_sync* sync)
{
    *sync = {};
}

void vazodu_sync_fence(vazodu_sync* sync, vazodu_fence* fence)
{
    if (!fence)
        return;
    sync->sync_to[fence->ring] = later(sync->sync_to[fence->ring], fence);
    if (fence->is_vm_update)
        sync->last_vm_update = later(sync->last_vm_update, fence);
}

int vazodu_sync_resv(vazodu_device* rdev, vazodu_sync* sync, reservation_object* resv, bool shared)
{
    int r = 0;
    if (fence* excl = reservation_object_get_excl(resv))
        r = sync_one(rdev, sync, excl);
    reservation_object_list* list = reservation_object_get_list(resv);
    if (shared || !list || r)
        return r;
    for (uint32_t i = 0; i < list->shared_count; ++i) {
        r = sync_one(rdev, sync, list->shared[i]);
        if (r)
            return r;
    }
    return 0;
}

int vazodu_sync_rings(vazodu_device* rdev, vazodu_sync* sync, uint32_t ring)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < VAZODU_NUM_RINGS; ++i) {
        vazodu_fence* fence = sync->sync_to[i];
        if (!fence || !vazodu_fence_need_sync(fence, ring))
            continue;
        if (!rdev->ring[i].ready) {
            print_log("Error %s Syncing to a disabled ring!", "vazodu_sync_rings");
            return -EINVAL;
        }
        if (count >= VAZODU_NUM_SYNCS) {
            const int r = vazodu_fence_wait(fence, false);
            if (r)
                return r;
            continue;
        }
        vazodu_semaphore* semaphore = nullptr;
        int r = vazodu_semaphore_create(rdev, &semaphore);
        if (r)
            return r;
        sync->semaphores[count++] = semaphore;
        r = vazodu_ring_alloc(rdev, &rdev->ring[i], 16);
        if (r)
            return r;
        // The wait goes into the target ring's reservation, ahead of the
        // consumer's commands; the signal follows the source ring's work.
        // Where either ring cannot take part, the CPU waits instead.
        if (!vazodu_semaphore_emit_signal(rdev, i, semaphore) || !vazodu_semaphore_emit_wait(rdev, ring, semaphore)) {
            vazodu_ring_undo(&rdev->ring[i]);
            r = vazodu_fence_wait(fence, false);
            if (r)
                return r;
            continue;
        }
        vazodu_ring_commit(rdev, &rdev->ring[i], false);
        vazodu_fence_note_sync(fence, ring);
    }
    return 0;
}

void vazodu_sync_free(vazodu_device* rdev, vazodu_sync* sync, vazodu_fence* fence)
{
    for (vazodu_semaphore*& semaphore : sync->semaphores)
        if (semaphore)
            vazodu_semaphore_free(rdev, &semaphore, fence);
}
