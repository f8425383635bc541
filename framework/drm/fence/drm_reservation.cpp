/*
 * Keeps the fences of a buffer and lets readers copy them without a lock. Writers change the
 * published pointers between seq_begin and seq_end; readers go through take_snapshot, which
 * retries until the count is even and unchanged around the copy. Adding a shared fence needs a
 * successful reserve first, which provides a free slot in the current list or in a staged one. The
 * _owned variants consume the caller's reference; the plain ones take their own and call them.
 */
#include "framework/drm/fence/drm_reservation.h"

#include "host/deferred_free.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/ww_lock.h"
#include "platform/cpu.h"

constinit ww_class reservation_ww_class = {0, "reservation_ww_class_acquire", "reservation_ww_class_mutex"};

namespace {

constexpr uint32_t RESV_FIRST_CAPACITY = 4;

uint32_t list_bytes(uint32_t capacity) { return sizeof(reservation_object_list) + sizeof(fence*) * capacity; }

void free_list_deferred(deferred_free_node* node)
{
    kfree(container_of(node, reservation_object_list, free_node));
}

// A reader that sees any store made after seq_begin also sees the odd count
// (the release fence pairs with its acquire loads); one that sees the even
// count of seq_end sees every store made before it. The writers hold the
// reservation, so the count has one writer at a time and no store-load
// ordering is needed: plain stores, no locked instruction on the submission
// path.
void seq_begin(reservation_object* obj)
{
    __atomic_store_n(&obj->seq, obj->seq + 1, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
}

void seq_end(reservation_object* obj)
{
    __atomic_store_n(&obj->seq, obj->seq + 1, __ATOMIC_RELEASE);
}

// A referenced copy of the fences. Small snapshots live inline so that the
// common waits need no allocation.
struct fence_snapshot {
    static constexpr uint32_t INLINE = 8;
    fence* excl = nullptr;
    fence** shared = nullptr;
    uint32_t count = 0;
    fence* inline_shared[INLINE];

    // count covers only references really taken, so a half-filled snapshot can be dropped too.
    // Clearing the fields leaves a second drop nothing to put.
    void drop()
    {
        for (uint32_t i = 0; i < count; ++i)
            fence_put(shared[i]);
        fence_put(excl);
        if (shared != inline_shared)
            kfree(shared);
        excl = nullptr;
        shared = nullptr;
        count = 0;
    }
};

// Takes the snapshot without the lock: the sequence counter tells whether a
// writer changed the pointers meanwhile, and a fence whose count already hit
// 0 is being given back, so the copy is retried. Replaced lists and released
// fences are freed only after the driver thread's pass, so reading them here
// is safe. -12 when the array cannot be allocated.
int take_snapshot(reservation_object* obj, bool with_shared, bool heap_array, fence_snapshot* snap)
{
    for (;;) {
        snap->shared = snap->inline_shared;
        snap->count = 0;
        snap->excl = nullptr;
        // An odd count means a writer is in the middle of a change; an even one is compared again
        // after the copy. If it was 4 and a writer finished meanwhile, it is now 6 and the copy is
        // thrown away.
        uint32_t seq = __atomic_load_n(&obj->seq, __ATOMIC_ACQUIRE);
        if (seq & 1) {
            cpu_relax();
            continue;
        }
        bool ok = true;
        fence* excl = __atomic_load_n(&obj->fence_excl, __ATOMIC_ACQUIRE);
        if (excl) {
            snap->excl = fence_get_unless_zero(excl);
            ok = snap->excl != nullptr;
        }
        reservation_object_list* list = __atomic_load_n(&obj->shared_list, __ATOMIC_ACQUIRE);
        uint32_t n = (ok && with_shared && list) ? __atomic_load_n(&list->shared_count, __ATOMIC_ACQUIRE) : 0;
        if (list && n > list->shared_max)
            ok = false;
        if (ok && n) {
            // reservation_object_get_fences hands the array to its caller, so it asks for heap
            // memory even for one fence; otherwise 8 fences fit inline and a 9th forces an
            // allocation.
            if (heap_array || n > fence_snapshot::INLINE) {
                snap->shared = static_cast<fence**>(kcalloc(n, sizeof(fence*)));
                if (!snap->shared) {
                    snap->shared = snap->inline_shared;
                    snap->drop();
                    return -ENOMEM;
                }
            }
            for (uint32_t i = 0; i < n && ok; ++i) {
                fence* f = __atomic_load_n(&list->shared[i], __ATOMIC_ACQUIRE);
                f = f ? fence_get_unless_zero(f) : nullptr;
                if (!f)
                    ok = false;
                else
                    snap->shared[snap->count++] = f;
            }
        }
        // Keeps the pointer reads above ahead of the second read of seq; if they could move past
        // it, a change might go unnoticed.
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        if (ok && __atomic_load_n(&obj->seq, __ATOMIC_ACQUIRE) == seq)
            return 0;
        snap->drop();
    }
}

// Signalled by the flag, or by the fence's own test (which then signals it).
bool fence_counts_signaled(fence* f)
{
    if (fence_is_signaled_flag(f))
        return true;
    if (f->ops->signaled && f->ops->signaled(f)) {
        fence_signal(f);
        return true;
    }
    return false;
}

}  // namespace

void reservation_object_init(reservation_object* obj)
{
    ww_lock_init(&obj->lock);
    obj->seq = 0;
    obj->fence_excl = nullptr;
    obj->shared_list = nullptr;
    obj->staged = nullptr;
}

// Frees the list at once instead of deferring it, so no reader may still be walking it. The staged
// list holds no references yet, which is why only its memory is freed.
void reservation_object_fini(reservation_object* obj)
{
    fence_put(obj->fence_excl);
    obj->fence_excl = nullptr;
    if (obj->shared_list) {
        for (uint32_t i = 0; i < obj->shared_list->shared_count; ++i)
            fence_put(obj->shared_list->shared[i]);
        kfree(obj->shared_list);
        obj->shared_list = nullptr;
    }
    kfree(obj->staged);
    obj->staged = nullptr;
}

int reservation_object_reserve_shared_grow(reservation_object* obj)
{
    reservation_object_list* old = obj->shared_list;
    uint32_t capacity = RESV_FIRST_CAPACITY;
    if (old && old->shared_max) {
        if (old->shared_count < old->shared_max) {
            // With room in the current list a leftover staged one must go, because adding a fence
            // takes the staged path whenever staged is set. This arises when an exclusive fence
            // empties a full list after the larger one was prepared.
            if (obj->staged) {
                kfree(obj->staged);
                obj->staged = nullptr;
            }
            return 0;
        }
        capacity = old->shared_max * 2;
    }
    auto* staged = static_cast<reservation_object_list*>(krealloc(obj->staged, list_bytes(capacity)));
    if (!staged)
        return -ENOMEM;
    staged->shared_max = capacity;
    obj->staged = staged;
    return 0;
}

// Needs a list with a free slot, or one that already has a fence of the same context. A list keeps
// at most one fence per context, so a newcomer with a known context takes the old one's slot and
// the count stays.
void reservation_object_add_shared_inplace_owned(reservation_object* obj, reservation_object_list* list, fence* f,
                                                 fence_put_batch* puts)
{
    seq_begin(obj);
    for (uint32_t i = 0; i < list->shared_count; ++i) {
        fence* old = list->shared[i];
        if (old->context == f->context) {
            __atomic_store_n(&list->shared[i], f, __ATOMIC_RELEASE);
            seq_end(obj);
            puts->put(old);
            return;
        }
    }
    __atomic_store_n(&list->shared[list->shared_count], f, __ATOMIC_RELEASE);
    __atomic_store_n(&list->shared_count, list->shared_count + 1, __ATOMIC_RELEASE);
    seq_end(obj);
}

// Copying moves the old list's references into the staged list, so the old list is later freed
// without putting its fences. With contexts A and B, adding B2 to A1, B1 gives A1, B2 and hands
// only B1 to puts. The new list is complete before seq_begin, which leaves one pointer store in
// the odd window.
void reservation_object_add_shared_staged_owned(reservation_object* obj, fence* f, fence_put_batch* puts)
{
    reservation_object_list* staged = obj->staged;
    obj->staged = nullptr;
    reservation_object_list* old = obj->shared_list;
    fence* replaced = nullptr;
    uint32_t count = 0;
    if (old) {
        for (uint32_t i = 0; i < old->shared_count; ++i) {
            fence* e = old->shared[i];
            if (!replaced && e->context == f->context) {
                replaced = e;
                e = f;
            }
            staged->shared[count++] = e;
        }
    }
    if (!replaced)
        staged->shared[count++] = f;
    staged->shared_count = count;
    seq_begin(obj);
    __atomic_store_n(&obj->shared_list, staged, __ATOMIC_RELEASE);
    seq_end(obj);
    // Readers may still be walking the old list.
    if (old)
        queue_deferred_free(&old->free_node, free_list_deferred);
    if (replaced)
        puts->put(replaced);
}

void reservation_object_add_excl_fence_owned(reservation_object* obj, fence* f, fence_put_batch* puts)
{
    fence* old_excl = obj->fence_excl;
    reservation_object_list* list = obj->shared_list;
    uint32_t old_count = list ? list->shared_count : 0;
    seq_begin(obj);
    __atomic_store_n(&obj->fence_excl, f, __ATOMIC_RELEASE);
    // The exclusive fence replaces the shared ones as well. Both stores share one odd window, so
    // no accepted snapshot pairs the new writer with the old readers.
    if (list)
        __atomic_store_n(&list->shared_count, 0u, __ATOMIC_RELEASE);
    seq_end(obj);
    // Resetting the count left the pointers in their slots; they can still be read here because
    // the writer holds the lock and nobody else can refill them.
    for (uint32_t i = old_count; i-- > 0;)
        puts->put(list->shared[i]);
    if (old_excl)
        puts->put(old_excl);
}

void reservation_object_add_shared_inplace(reservation_object* obj, reservation_object_list* list, fence* f)
{
    fence_put_batch puts;
    reservation_object_add_shared_inplace_owned(obj, list, fence_get(f), &puts);
    // The batch holds back its last run of puts; without the flush the replaced fence's reference
    // would leak.
    puts.flush();
}

void reservation_object_add_shared_staged(reservation_object* obj, fence* f)
{
    fence_put_batch puts;
    reservation_object_add_shared_staged_owned(obj, fence_get(f), &puts);
    puts.flush();
}

void reservation_object_add_excl_fence(reservation_object* obj, fence* f)
{
    fence_put_batch puts;
    reservation_object_add_excl_fence_owned(obj, fence_get(f), &puts);
    puts.flush();
}

int reservation_object_get_fences(reservation_object* obj, fence** excl, uint32_t* count, fence*** shared)
{
    fence_snapshot snap;
    int err = take_snapshot(obj, true, true, &snap);
    if (err)
        return err;
    if (excl)
        *excl = snap.excl;
    else
        fence_put(snap.excl);
    snap.excl = nullptr;
    if (count)
        *count = snap.count;
    // The caller gets the array with a reference to every entry and has to free both; with no
    // shared fences it gets nullptr instead.
    if (shared) {
        *shared = snap.count ? snap.shared : nullptr;
        if (!snap.count && snap.shared != snap.inline_shared)
            kfree(snap.shared);
    } else {
        snap.drop();
    }
    return 0;
}

// Waits for the fences one after another on a single budget: with timeout 100, an exclusive wait
// that returns 60 leaves 60 ticks for the first shared one. A 0 or an error ends the loop and is
// returned. Fences added after the snapshot are not waited for.
long reservation_object_wait_timeout(reservation_object* obj, bool wait_all, bool interruptible, long timeout)
{
    fence_snapshot snap;
    if (take_snapshot(obj, wait_all, false, &snap))
        return -ENOMEM;
    long ret = timeout;
    if (timeout < 0 && (snap.excl || snap.count))
        ret = -EINVAL;
    else if (snap.excl)
        ret = snap.excl->ops->wait(snap.excl, interruptible, timeout);
    for (uint32_t i = 0; ret > 0 && i < snap.count; ++i)
        ret = snap.shared[i]->ops->wait(snap.shared[i], interruptible, ret);
    snap.drop();
    return ret;
}

bool reservation_object_test_signaled(reservation_object* obj, bool test_all)
{
    fence_snapshot snap;
    // A failed allocation counts as not signalled, so the buffer is not reported idle without its
    // fences being looked at.
    if (take_snapshot(obj, test_all, false, &snap))
        return false;
    bool signaled = !snap.excl || fence_counts_signaled(snap.excl);
    for (uint32_t i = 0; signaled && i < snap.count; ++i)
        signaled = fence_counts_signaled(snap.shared[i]);
    snap.drop();
    return signaled;
}
