// The self-tests: copies through GTT and VRAM checked word by word, and
// semaphores between rings checked for order. They only report.
#include "device/benchmark.h"
#include "device/sync.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/time.h"

namespace {

// Checks a device's copy engines and ring semaphores, and reports through the log. The copy tests
// send 1 MiB from each GTT buffer to a single VRAM buffer and back, with each word carrying a
// mapping address so that a missing or misplaced word shows up. The semaphore tests queue waits
// with fences behind them, signal from another ring and judge the order by which fences have
// signalled. Inside a test a step runs only while r is 0, and the cleanup at the end runs either
// way.
constexpr uint32_t MiB = 1u << 20;
// Room reserved for a single fence or semaphore command; each is locked and committed on its own.
constexpr uint32_t LOCK_DWORDS = 64;
// How long a fence is given to signal too early before the test accepts that the semaphore is
// holding it back.
constexpr uint32_t SEMAPHORE_WAIT_MS = 1000;
constexpr uint32_t POLL_MS = 100;
// 30 rounds of 100 ms allow about three seconds for a first fence to signal.
constexpr uint32_t POLL_ROUNDS = 30;
// Rings 5 to 7 get no fence from the tests, so they take no part in the
// semaphore tests: a wait queued on them could never be seen to finish.
constexpr uint32_t FIRST_FENCELESS_RING = VAZODU_RING_UVD;

using copy_fn = vazodu_fence* (*)(vazodu_device*, uint64_t, uint64_t, uint32_t, reservation_object*);

// The pattern of a word: the low 32 bits of its address (a word holds no
// more), distinct for every word of a mapping of a few MiB.
uint32_t word_address(const void* base, uint32_t k)
{
    // The addition counts 32-bit words, so k = 3 gives base + 12 bytes. The base is never
    // dereferenced, so it may be a mapping that is already gone.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(static_cast<const uint32_t*>(base) + k));
}

// The reservation covers only the kmap call; the caller uses the pointer after it is dropped and
// ends the mapping with unmap().
int map(vazodu_bo* bo, void** ptr)
{
    vazodu_bo_reserve(bo);
    const int r = vazodu_bo_kmap(bo, ptr);
    vazodu_bo_unreserve(bo);
    return r;
}

void unmap(vazodu_bo* bo)
{
    vazodu_bo_reserve(bo);
    vazodu_bo_kunmap(bo);
    vazodu_bo_unreserve(bo);
}

// Copies 1 MiB, passed to the copy function as a number of GPU pages, and blocks until the fence
// signals. The destination's reservation object goes along with the copy.
int copy_and_wait(vazodu_device* rdev, copy_fn copy, uint64_t src, uint64_t dst, vazodu_bo* dst_bo, const char* fail,
                  const char* wait_fail, uint32_t i)
{
    vazodu_fence* fence = copy(rdev, src, dst, MiB / VAZODU_GPU_PAGE_SIZE, dst_bo->tbo.resv);
    // A failed copy comes back as an error code inside the pointer, so there is no fence to
    // release on this path.
    if (IS_ERR(fence)) {
        print_log(fail, i);
        return PTR_ERR(fence);
    }
    const int r = vazodu_fence_wait(fence, false);
    // Dropped before r is looked at, so a failed wait does not leak the reference.
    vazodu_fence_unref(&fence);
    if (r)
        print_log(wait_fail, i);
    return r;
}

// Every word of `dst` must hold the address of the same word of `src`'s
// mapping; then each takes its own address.
int check_words(vazodu_bo* dst, void* src_map, uint64_t dst_offset, uint64_t src_offset, const char* message,
                uint32_t i, void** dst_map)
{
    void* ptr = nullptr;
    int r = map(dst, &ptr);
    *dst_map = ptr;
    if (r)
        return r;
    auto* words = static_cast<uint32_t*>(ptr);
    for (uint32_t k = 0; k < MiB / 4; k++) {
        // src_map has been unmapped by now; only its numeric value is used.
        const uint32_t expected = word_address(src_map, k);
        if (words[k] != expected) {
            print_log(message, i, reinterpret_cast<void*>(static_cast<uintptr_t>(words[k])),
                      reinterpret_cast<void*>(static_cast<uintptr_t>(expected)),
                      static_cast<unsigned long long>(src_offset + 4ull * k),
                      static_cast<unsigned long long>(dst_offset + 4ull * k));
            // Leaves the loop instead of returning, so that the mapping is still released below.
            // Only the first wrong word is reported.
            r = -EINVAL;
            break;
        }
        // Stamping dst with its own mapping's addresses prepares the next copy out of it, whose
        // check is given this mapping as src_map.
        words[k] = word_address(ptr, k);
    }
    unmap(dst);
    return r;
}

}  // namespace

// Method 0 takes the DMA ring index from the copy table and method 1 the blit one. Each round does
// GTT to VRAM, check, VRAM to GTT, check. The GTT buffers stay pinned until the end, so each round
// covers a different part of the GTT while the one VRAM buffer is reused.
void vazodu_test_copy_moves(vazodu_device* rdev, int method)
{
    uint32_t ring;
    if (method == 0)
        ring = rdev->asic->copy.dma_ring_index;
    else if (method == 1)
        ring = rdev->asic->copy.blit_ring_index;
    else {
        print_log("DRM Error Unknown copy method\n");
        return;
    }
    // A table may name an engine whose ring the family never brought up
    // (R600's DMA ring): there is nothing to test on it.
    if (ring >= VAZODU_NUM_RINGS || !rdev->ring[ring].ready)
        return;
    // Chosen by ring, not by method: a blit entry that names the DMA ring is tested with copy.dma.
    const copy_fn copy = ring == VAZODU_RING_DMA ? rdev->asic->copy.dma : rdev->asic->copy.blit;
    // The comparison keeps the unsigned subtraction from wrapping when the pinned size exceeds the
    // GTT. With 512 MiB of GTT and 40 MiB pinned, n becomes 472; a remainder below 1 MiB is not
    // tested.
    const uint64_t free_gtt = rdev->mc.gtt_size > rdev->mman.gart_pin_size ? rdev->mc.gtt_size - rdev->mman.gart_pin_size : 0;
    const auto n = static_cast<uint32_t>(free_gtt / MiB);
    // Zeroed, so that the release loop finds NULL for buffers never created. With n = 0 there is
    // no array and the test loop does not run.
    auto** gtt = n ? static_cast<vazodu_bo**>(kzalloc(n * sizeof(vazodu_bo*))) : nullptr;
    if (n && !gtt) {
        print_log("<4>Error while testing BO move.\n");
        return;
    }
    vazodu_bo* vram = nullptr;
    uint64_t vram_addr = 0;
    // A negative result is reported as a failed creation and a positive one as a failed pin; both
    // skip the loop and go to the cleanup.
    int r = vazodu_test_bo_create_pinned(rdev, MiB, VAZODU_GEM_DOMAIN_VRAM, &vram, &vram_addr);
    if (r < 0)
        print_log("DRM Error Failed to create VRAM object\n");
    else if (r)
        print_log("DRM Error Failed to pin VRAM object\n");
    for (uint32_t i = 0; !r && i < n; i++) {
        uint64_t gtt_addr = 0;
        r = vazodu_test_bo_create_pinned(rdev, MiB, VAZODU_GEM_DOMAIN_GTT, &gtt[i], &gtt_addr);
        // The GTT may be larger than the memory there is to back it (a 2 GiB
        // aperture on a host with less): the buffers made so far are the
        // range the test can cover, and running out is no fault of a copy.
        if (r == -ENOMEM && i > 0) {
            print_log("Info %s %u of %u MiB of GTT tested, no memory for more\n", "vazodu_test_copy_moves", i, n);
            // Cleared so that running out of memory does not trigger the closing warning.
            r = 0;
            break;
        }
        if (r) {
            print_log(r < 0 ? "DRM Error Failed to create GTT object %d\n" : "DRM Error Failed to pin GTT object %d\n",
                      i);
            break;
        }
        void* gtt_map = nullptr;
        r = map(gtt[i], &gtt_map);
        if (r) {
            print_log("DRM Error Failed to map GTT object %d\n", i);
            break;
        }
        // The pattern has to be in place before the copy starts, as check_words() looks for these
        // same values in VRAM.
        for (uint32_t k = 0; k < MiB / 4; k++)
            static_cast<uint32_t*>(gtt_map)[k] = word_address(gtt_map, k);
        unmap(gtt[i]);
        // Offsets from the start of each aperture, used only in the error messages.
        const uint64_t gtt_offset = gtt_addr - rdev->mc.gtt_start;
        const uint64_t vram_offset = vram_addr - rdev->mc.vram_start;

        r = copy_and_wait(rdev, copy, gtt_addr, vram_addr, vram, "DRM Error Failed GTT->VRAM copy %d\n",
                          "DRM Error Failed to wait for GTT->VRAM fence %d\n", i);
        // Receives the VRAM mapping's address, which is the pattern expected after the copy back.
        void* vram_map = nullptr;
        if (!r)
            r = check_words(vram, gtt_map, gtt_offset, vram_offset,
                            "DRM Error Incorrect GTT->VRAM copy %d: Got 0x%p, expected 0x%p (GTT/VRAM offset "
                            "0x%16llx/0x%16llx)\n",
                            i, &vram_map);
        if (!r)
            r = copy_and_wait(rdev, copy, vram_addr, gtt_addr, gtt[i], "DRM Error Failed VRAM->GTT copy %d\n",
                              "DRM Error Failed to wait for VRAM->GTT fence %d\n", i);
        void* gtt_map_after = nullptr;
        if (!r)
            r = check_words(gtt[i], vram_map, vram_offset, gtt_offset,
                            "DRM Error Incorrect VRAM->GTT copy %d: Got 0x%p, expected 0x%p (VRAM/GTT offset "
                            "0x%16llx/0x%16llx)\n",
                            i, &gtt_map_after);
    }
    // Runs over all n entries, including those after an early stop, which are still NULL.
    for (uint32_t i = 0; i < n; i++)
        vazodu_test_bo_release(&gtt[i]);
    vazodu_test_bo_release(&vram);
    kfree(gtt);
    if (r)
        print_log("<4>Error while testing BO move.\n");
}

void vazodu_test_moves(vazodu_device* rdev)
{
    if (rdev->asic->copy.dma)
        vazodu_test_copy_moves(rdev, 0);
    if (rdev->asic->copy.blit)
        vazodu_test_copy_moves(rdev, 1);
}

// For a ring from FIRST_FENCELESS_RING up this returns 0 and leaves *fence alone, so a 0 does not
// prove that a fence exists.
int vazodu_test_emit_fence(vazodu_device* rdev, uint32_t ring, vazodu_fence** fence)
{
    if (ring >= FIRST_FENCELESS_RING)
        return 0;
    vazodu_ring* r = &rdev->ring[ring];
    const int err = vazodu_ring_lock(rdev, r, LOCK_DWORDS);
    if (err) {
        print_log("DRM Error Failed to lock ring A %d\n", ring);
        return err;
    }
    vazodu_fence_emit(rdev, fence, ring);
    vazodu_ring_unlock_commit(rdev, r, false);
    return 0;
}

namespace {

// Queues a semaphore wait (or signal) on the ring: 0 or the lock's error.
int emit_semaphore(vazodu_device* rdev, uint32_t ring, vazodu_semaphore* sem, bool wait, const char* lock_message,
                   bool by_record)
{
    vazodu_ring* r = &rdev->ring[ring];
    const int err = vazodu_ring_lock(rdev, r, LOCK_DWORDS);
    if (err) {
        // by_record must match the message: the ring B texts print the record with %p, the others
        // the index with %d.
        if (by_record)
            print_log(lock_message, static_cast<void*>(r));
        else
            print_log(lock_message, ring);
        return err;
    }
    if (wait)
        vazodu_semaphore_emit_wait(rdev, ring, sem);
    else
        vazodu_semaphore_emit_signal(rdev, ring, sem);
    vazodu_ring_unlock_commit(rdev, r, false);
    return 0;
}

// A semaphore wait on the ring, then a fence behind it.
int queue_wait(vazodu_device* rdev, uint32_t ring, vazodu_semaphore* sem, const char* lock_message,
               vazodu_fence** fence)
{
    // The order matters: the ring reaches the fence only after passing the wait, so a signalled
    // fence shows that the wait has ended.
    const int r = emit_semaphore(rdev, ring, sem, true, lock_message, false);
    return r ? r : vazodu_test_emit_fence(rdev, ring, fence);
}

// Shared ending for both semaphore tests. *sem is NULL if creation failed, and either fence may be
// NULL if an earlier step did.
void finish_sync_test(vazodu_device* rdev, vazodu_semaphore** sem, vazodu_fence** first, vazodu_fence** second,
                      int r)
{
    if (*sem)
        vazodu_semaphore_free(rdev, sem, nullptr);
    vazodu_fence_unref(first);
    vazodu_fence_unref(second);
    if (r)
        print_log("<4>Error while testing ring sync (%d).\n", r);
}

}  // namespace

// Ring A gets wait, fence 1, wait, fence 2, all on one semaphore. Ring B then signals twice, and
// each signal may release one wait only: the semaphore's waiters count goes 2, 1, 0.
void vazodu_test_ring_sync(vazodu_device* rdev, uint32_t ring_a, uint32_t ring_b)
{
    vazodu_fence* fence1 = nullptr;
    vazodu_fence* fence2 = nullptr;
    vazodu_semaphore* sem = nullptr;
    int r = vazodu_semaphore_create(rdev, &sem);
    if (r)
        print_log("DRM Error Failed to create semaphore\n");
    if (!r)
        r = queue_wait(rdev, ring_a, sem, "DRM Error Failed to lock ring A %d\n", &fence1);
    if (!r)
        r = queue_wait(rdev, ring_a, sem, "DRM Error Failed to lock ring A %d\n", &fence2);
    if (!r) {
        sleep_ms(SEMAPHORE_WAIT_MS);
        if (vazodu_fence_signaled(fence1)) {
            print_log("DRM Error Fence 1 signaled without waiting for semaphore.\n");
            r = -EINVAL;
        }
    }
    if (!r)
        r = emit_semaphore(rdev, ring_b, sem, false, "DRM Error Failed to lock ring B %p\n", true);
    if (!r && (r = vazodu_fence_wait(fence1, false)))
        print_log("DRM Error Failed to wait for sync fence 1\n");
    // One signal has been used up by the first wait, so fence 2 must still be held back by the
    // second.
    if (!r) {
        sleep_ms(SEMAPHORE_WAIT_MS);
        if (vazodu_fence_signaled(fence2)) {
            print_log("DRM Error Fence 2 signaled without waiting for semaphore.\n");
            r = -EINVAL;
        }
    }
    if (!r)
        r = emit_semaphore(rdev, ring_b, sem, false, "DRM Error Failed to lock ring B %p\n", true);
    if (!r)
        r = vazodu_fence_wait(fence2, false);
    finish_sync_test(rdev, &sem, &fence1, &fence2, r);
}

// Rings A and B both wait on one semaphore. Ring C's first signal must release exactly one of
// them, no matter which, and its second the other.
void vazodu_test_ring_sync3(vazodu_device* rdev, uint32_t ring_a, uint32_t ring_b, uint32_t ring_c)
{
    vazodu_fence* fence_a = nullptr;
    vazodu_fence* fence_b = nullptr;
    vazodu_semaphore* sem = nullptr;
    int r = vazodu_semaphore_create(rdev, &sem);
    if (r)
        print_log("DRM Error Failed to create semaphore\n");
    if (!r)
        r = queue_wait(rdev, ring_a, sem, "DRM Error Failed to lock ring A %d\n", &fence_a);
    if (!r)
        r = queue_wait(rdev, ring_b, sem, "DRM Error Failed to lock ring B %d\n", &fence_b);
    if (!r) {
        sleep_ms(SEMAPHORE_WAIT_MS);
        if (vazodu_fence_signaled(fence_a)) {
            print_log("DRM Error Fence A signaled without waiting for semaphore.\n");
            r = -EINVAL;
        } else if (vazodu_fence_signaled(fence_b)) {
            print_log("DRM Error Fence B signaled without waiting for semaphore.\n");
            r = -EINVAL;
        }
    }
    if (!r)
        r = emit_semaphore(rdev, ring_c, sem, false, "DRM Error Failed to lock ring C %d\n", false);
    if (!r) {
        bool a = false, b = false;
        // Stops at the first round that sees either fence. Both are sampled in each round, so a
        // signal that released both rings at once is caught below.
        for (uint32_t i = 0; i < POLL_ROUNDS && !a && !b; i++) {
            sleep_ms(POLL_MS);
            a = vazodu_fence_signaled(fence_a);
            b = vazodu_fence_signaled(fence_b);
        }
        if (!a && !b) {
            print_log("DRM Error Neither fence A nor B has been signaled\n");
            r = -EINVAL;
        } else if (a && b) {
            print_log("DRM Error Both fence A and B has been signaled\n");
            r = -EINVAL;
        }
    }
    if (!r) {
        // Releases the ring still waiting; without it one of the two fence waits below could not
        // finish.
        r = emit_semaphore(rdev, ring_c, sem, false, "DRM Error Failed to lock ring C %d\n", false);
        if (!r)
            sleep_ms(SEMAPHORE_WAIT_MS);
    }
    if (!r && (r = vazodu_fence_wait(fence_a, false)))
        print_log("DRM Error Failed to wait for sync fence A\n");
    if (!r && (r = vazodu_fence_wait(fence_b, false)))
        print_log("DRM Error Failed to wait for sync fence B\n");
    finish_sync_test(rdev, &sem, &fence_a, &fence_b, r);
}

// Keeping k < j < i visits each pair and each triple of ready rings once, and the calls inside run
// through the argument orders. With only rings 0, 1 and 2 ready, that is six two-ring tests and
// six three-ring tests.
void vazodu_test_syncing(vazodu_device* rdev)
{
    for (uint32_t i = 1; i < FIRST_FENCELESS_RING; ++i) {
        if (!rdev->ring[i].ready)
            continue;
        for (uint32_t j = 0; j < i; ++j) {
            if (!rdev->ring[j].ready)
                continue;
            vazodu_test_ring_sync(rdev, i, j);
            vazodu_test_ring_sync(rdev, j, i);
            for (uint32_t k = 0; k < j; ++k) {
                if (!rdev->ring[k].ready)
                    continue;
                // The last argument is the signalling ring: each of the three takes that part
                // twice, with the two waiters queued in either order.
                vazodu_test_ring_sync3(rdev, i, j, k);
                vazodu_test_ring_sync3(rdev, i, k, j);
                vazodu_test_ring_sync3(rdev, j, i, k);
                vazodu_test_ring_sync3(rdev, j, k, i);
                vazodu_test_ring_sync3(rdev, k, i, j);
                vazodu_test_ring_sync3(rdev, k, j, i);
            }
        }
    }
}
