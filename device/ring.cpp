// The ring core: reserve, write, commit or undo; free space and the wait for
// it; the stall test; saving and restoring unprocessed words around a reset.
#include "device/ring.h"

#include "device/vazodu.h"
#include "host/mutex.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/time.h"
#include "platform/cpu.h"

// Producers and the reset path share the circular word buffers here, under one device-wide mutex,
// ring_lock. A producer locks and reserves, which may wait on fences until the engine has drained
// enough words, then writes, and ends with either a commit that publishes wptr or an undo that
// rewinds it; both unlocking forms release the mutex. Free space is derived from the engine's read
// pointer, and the same pointer together with a timestamp drives the stall test. Around a reset,
// backup copies out the unconsumed words and restore feeds them back through the ordinary reserve,
// write and commit path.
int vazodu_lockup_timeout = 10000;

namespace {

// Saved words up to this size come from the driver heap, larger ones from the host.
constexpr uint32_t BACKUP_HEAP_LIMIT = 4096;
// Keeps size * 4 within 32 bits: 0x3fffffff words are 0xFFFFFFFC bytes.
constexpr uint32_t BACKUP_MAX_WORDS = 0x3fffffff;

// The table entry is not checked, so callers may pass only rings the family has.
const vazodu_ring_ops* ops_of(vazodu_device* rdev, const vazodu_ring* ring) { return rdev->asic->ring[ring->idx]; }

}  // namespace

void vazodu_ring_report_overrun()
{
    print_log("DRM Error vazodu: writing more dwords to the ring than expected!\n");
}

bool vazodu_ring_supports_scratch_reg(vazodu_device*, vazodu_ring* ring)
{
    // Relies on the numbering: rings 0 to 2 qualify, the DMA, UVD and VCE rings above them do not.
    return ring->idx <= VAZODU_RING_CP2;
}

void vazodu_ring_lockup_update(vazodu_device* rdev, vazodu_ring* ring)
{
    ring->last_rptr = ops_of(rdev, ring)->get_rptr(rdev, ring);
    // The release store comes after last_rptr, so a stall test that loads this time with acquire
    // also sees the position belonging to it.
    __atomic_store_n(&ring->last_activity, __atomic_load_n(&tick_count64, __ATOMIC_ACQUIRE), __ATOMIC_RELEASE);
}

void vazodu_ring_free_size(vazodu_device* rdev, vazodu_ring* ring)
{
    const uint32_t rptr = ops_of(rdev, ring)->get_rptr(rdev, ring);
    // Adding the ring's word count keeps the difference positive across a wrap. With 1024 words,
    // rptr 10 and wptr 1000 this gives (10 + 1024 - 1000) & 1023 = 34 free words.
    ring->ring_free_dw = (rptr + ring->ring_size / 4 - ring->wptr) & ring->ptr_mask;
    if (!ring->ring_free_dw) {
        // rptr == wptr: the engine consumed everything, which is progress.
        ring->ring_free_dw = ring->ring_size / 4;
        // An idle ring's rptr does not move, so without this refresh the time spent idle would
        // count towards a stall once new work arrives.
        vazodu_ring_lockup_update(rdev, ring);
    }
}

int vazodu_ring_alloc(vazodu_device* rdev, vazodu_ring* ring, uint32_t ndw)
{
    if (ndw > ring->ring_size / 4)
        return -ENOMEM;
    // Recomputed on entry because an undo rewinds wptr without giving its words back to
    // ring_free_dw.
    vazodu_ring_free_size(rdev, ring);
    // Rounding up reserves room for the commit's padding too: with align_mask 15, a request for 20
    // words becomes 32.
    ndw = (ndw + ring->align_mask) & ~ring->align_mask;
    // One word always stays free, so that a full ring never reads as empty.
    while (ndw > ring->ring_free_dw - 1) {
        vazodu_ring_free_size(rdev, ring);
        if (ndw < ring->ring_free_dw)
            break;
        // The ring mutex is not released here around the wait, so other producers stay out until
        // space appears or the wait fails.
        const int r = vazodu_fence_wait_next(rdev, ring->idx);
        if (r)
            return r;
    }
    ring->count_dw = static_cast<int32_t>(ndw);
    ring->wptr_old = ring->wptr;
    return 0;
}

int vazodu_ring_start_test(vazodu_device* rdev, uint32_t index)
{
    vazodu_ring* ring = &rdev->ring[index];
    ring->ready = true;
    const int r = rdev->asic->ring[index]->ring_test(rdev, ring);
    if (r)
        ring->ready = false;
    return r;
}

int vazodu_ring_lock(vazodu_device* rdev, vazodu_ring* ring, uint32_t ndw)
{
    MutexLock(&rdev->ring_lock);
    const int r = vazodu_ring_alloc(rdev, ring, ndw);
    if (r)
        MutexUnlock(&rdev->ring_lock);
    return r;
}

void vazodu_ring_commit(vazodu_device* rdev, vazodu_ring* ring, bool hdp_flush)
{
    const vazodu_ring_ops* ops = ops_of(rdev, ring);
    // Runs before the padding, so that words it adds to the ring are aligned and published with
    // the rest.
    if (hdp_flush && ops->hdp_flush)
        ops->hdp_flush(rdev, ring);
    // With align_mask 15 and wptr at 37, eleven nops bring it to 48. The next reservation
    // therefore starts aligned again.
    while (ring->wptr & ring->align_mask)
        vazodu_ring_write(ring, ring->nop);
    // The words must be in memory before the engine sees the new wptr.
    mb();
    if (hdp_flush && rdev->asic->flush_hdp)
        rdev->asic->flush_hdp(rdev);
    ops->set_wptr(rdev, ring);
}

void vazodu_ring_unlock_commit(vazodu_device* rdev, vazodu_ring* ring, bool hdp_flush)
{
    vazodu_ring_commit(rdev, ring, hdp_flush);
    MutexUnlock(&rdev->ring_lock);
}

// Words already written stay in the buffer but were never published; the next reservation
// overwrites them.
void vazodu_ring_undo(vazodu_ring* ring) { ring->wptr = ring->wptr_old; }

void vazodu_ring_unlock_undo(vazodu_device* rdev, vazodu_ring* ring)
{
    vazodu_ring_undo(ring);
    MutexUnlock(&rdev->ring_lock);
}

bool vazodu_ring_test_lockup(vazodu_device* rdev, vazodu_ring* ring)
{
    const uint32_t rptr = ops_of(rdev, ring)->get_rptr(rdev, ring);
    // Loaded before the tick counter below, so a concurrent update cannot make the unsigned
    // difference wrap to a huge value.
    const uint64_t last = __atomic_load_n(&ring->last_activity, __ATOMIC_ACQUIRE);
    if (rptr != ring->last_rptr) {
        vazodu_ring_lockup_update(rdev, ring);
        return false;
    }
    const uint64_t ticks = __atomic_load_n(&tick_count64, __ATOMIC_ACQUIRE) - last;
    const uint64_t elapsed = ticks * (1000 / TICKS_PER_SECOND);
    // Zero has to be tested separately: the comparison alone would report a stall at once. With
    // the default, 9999 ms passes and 10000 ms counts as stalled.
    if (vazodu_lockup_timeout <= 0 || elapsed < static_cast<uint64_t>(vazodu_lockup_timeout))
        return false;
    print_log("Error %s ring %d stalled for more than %llumsec\n", "vazodu_ring_test_lockup",
              static_cast<int>(ring->idx), static_cast<unsigned long long>(elapsed));
    return true;
}

uint32_t vazodu_ring_backup(vazodu_device* rdev, vazodu_ring* ring, uint32_t** data)
{
    mutex_guard lock(rdev->ring_lock);
    *data = nullptr;
    if (!ring->ring_obj)
        return 0;
    // With no emitted fence counted, nothing is saved, even if words remain between the two
    // pointers.
    if (!vazodu_fence_count_emitted(rdev, ring->idx))
        return 0;

    // The position comes from the save register if the ring has one, else from the writeback slot.
    // With neither, the resume point is unknown and nothing is saved.
    uint32_t ptr;
    if (ring->rptr_save_reg)
        ptr = rreg(rdev, ring->rptr_save_reg);
    else if (rdev->wb.enabled && ring->next_rptr_cpu_addr)
        ptr = *ring->next_rptr_cpu_addr;
    else
        return 0;
    // The position comes from the engine: keep it inside the ring.
    ptr &= ring->ptr_mask;

    // With 1024 words, wptr 5 and ptr 1020 this is (1024 + 5 - 1020) & 1023 = 9 words, copied
    // across the wrap. Equal pointers give 0.
    const uint32_t size = (ring->ring_size / 4 + ring->wptr - ptr) & ring->ptr_mask;
    if (!size || size > BACKUP_MAX_WORDS)
        return 0;
    const uint32_t bytes = size * 4;
    auto* saved = static_cast<uint32_t*>(bytes <= BACKUP_HEAP_LIMIT ? kzalloc(bytes) : KernelAlloc(bytes));
    if (!saved)
        return 0;
    for (uint32_t i = 0; i < size; ++i) {
        saved[i] = ring->ring[ptr];
        ptr = (ptr + 1) & ring->ptr_mask;
    }
    *data = saved;
    return size;
}

void vazodu_ring_backup_free(uint32_t size, uint32_t* data)
{
    if (!data)
        return;
    // Must make the same choice as the backup did, so size has to be the count it returned: 1024
    // words still belong to the driver heap, 1025 to the host's.
    if (static_cast<uint64_t>(size) * 4 <= BACKUP_HEAP_LIMIT)
        kfree(data);
    else
        KernelFree(data);
}

int vazodu_ring_restore(vazodu_device* rdev, vazodu_ring* ring, uint32_t size, uint32_t* data)
{
    if (!size || !data)
        return 0;
    // The saved words are appended at the current wptr, not at their old position, and the
    // reservation may wait for space like any other.
    const int r = vazodu_ring_lock(rdev, ring, size);
    if (r)
        return r;
    for (uint32_t i = 0; i < size; ++i)
        vazodu_ring_write(ring, data[i]);
    vazodu_ring_unlock_commit(rdev, ring, false);
    vazodu_ring_backup_free(size, data);
    return 0;
}

int vazodu_ring_init(vazodu_device* rdev, vazodu_ring* ring, uint32_t ring_size, uint32_t rptr_offs, uint32_t nop)
{
    ring->rptr_offs = rptr_offs;
    ring->ring_size = ring_size;
    ring->nop = nop;

    // A repeated init keeps the existing buffer and its mapping, and only recomputes the fields
    // below.
    if (!ring->ring_obj) {
        int r = vazodu_bo_create(rdev, ring_size, 4096, true, VAZODU_GEM_DOMAIN_GTT, 0, nullptr, nullptr,
                                 &ring->ring_obj);
        if (r) {
            print_log("Error %s (%d) ring create failed\n", "vazodu_ring_init", r);
            return r;
        }
        vazodu_bo_reserve(ring->ring_obj);
        r = vazodu_bo_pin(ring->ring_obj, VAZODU_GEM_DOMAIN_GTT, &ring->gpu_addr);
        if (r) {
            vazodu_bo_unreserve(ring->ring_obj);
            print_log("Error %s (%d) ring pin failed\n", "vazodu_ring_init", r);
            return r;
        }
        void* ptr = nullptr;
        r = vazodu_bo_kmap(ring->ring_obj, &ptr);
        // Released before the result is checked, so success and failure both leave the buffer
        // unreserved.
        vazodu_bo_unreserve(ring->ring_obj);
        if (r) {
            print_log("Error %s (%d) ring map failed\n", "vazodu_ring_init", r);
            return r;
        }
        ring->ring = static_cast<volatile uint32_t*>(ptr);
    }

    // Works as a wrap mask only for a power of two: 65536 bytes are 16384 words, mask 0x3FFF.
    ring->ptr_mask = ring_size / 4 - 1;
    ring->ring_free_dw = ring_size / 4;
    if (rdev->wb.enabled && rdev->wb.wb) {
        // A byte offset, one 4-byte slot per ring; the CPU pointer counts words and so divides it
        // by 4. Ring 3 lies 12 bytes, or 3 words, past ring 0.
        const uint32_t index = VAZODU_WB_RING_NEXT_RPTR_OFFSET + 4 * ring->idx;
        ring->next_rptr_gpu_addr = rdev->wb.gpu_addr + index;
        ring->next_rptr_cpu_addr = rdev->wb.wb + index / 4;
    }
    // Starts the stall clock now, so that the first test does not measure from a stale or zero
    // time.
    vazodu_ring_lockup_update(rdev, ring);
    return 0;
}

void vazodu_ring_fini(vazodu_device* rdev, vazodu_ring* ring)
{
    vazodu_bo* obj;
    {
        // The buffer is detached under the mutex, so a backup sees either a complete ring or a
        // null ring_obj. The release then works on the local pointer, without holding up the other
        // rings.
        mutex_guard lock(rdev->ring_lock);
        ring->ready = false;
        ring->ring = nullptr;
        obj = ring->ring_obj;
        ring->ring_obj = nullptr;
    }
    if (!obj)
        return;
    vazodu_bo_reserve(obj);
    vazodu_bo_kunmap(obj);
    vazodu_bo_unpin(obj);
    vazodu_bo_unreserve(obj);
    vazodu_bo_unref(&obj);
}
