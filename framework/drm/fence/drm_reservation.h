// Reservation objects: the fences a buffer must wait for (one exclusive
// writer, any number of shared readers) under the buffer's wound/wait lock.
// Writers hold the lock; the three readers take no lock and work on a
// referenced snapshot, validated by the sequence counter.
#pragma once

#include <cstdint>

#include "framework/drm/fence/drm_fence.h"
#include "host/deferred_free.h"
#include "host/ww_lock.h"
#include "platform/core.h"

struct reservation_object_list {
    deferred_free_node free_node;
    uint32_t shared_count;
    uint32_t shared_max;
    fence* shared[];
};
static_assert(!layout32 || sizeof(reservation_object_list) == 16);

struct reservation_object {
    ww_lock lock;
    volatile uint32_t seq;                 // odd while the fence pointers change
    fence* fence_excl;
    reservation_object_list* shared_list;
    reservation_object_list* staged;       // a larger list prepared by reserve_shared
};

extern ww_class reservation_ww_class;

void reservation_object_init(reservation_object* obj);
// Drops every fence and frees the lists (the object must be unused).
void reservation_object_fini(reservation_object* obj);

void reservation_object_add_excl_fence(reservation_object* obj, fence* f);
void reservation_object_add_shared_inplace(reservation_object* obj, reservation_object_list* list, fence* f);
// Out of line: the cases that prepare or install a larger list.
int reservation_object_reserve_shared_grow(reservation_object* obj);
void reservation_object_add_shared_staged(reservation_object* obj, fence* f);
// (The steps inline: a submission does them once per buffer it reads, and
// usually the list in place has room.)
inline int reservation_object_reserve_shared(reservation_object* obj)
{
    const reservation_object_list* list = obj->shared_list;
    if (list && !obj->staged && list->shared_count < list->shared_max)
        return 0;
    return reservation_object_reserve_shared_grow(obj);
}
inline void reservation_object_add_shared_fence(reservation_object* obj, fence* f)
{
    if (obj->staged)
        reservation_object_add_shared_staged(obj, f);
    else
        reservation_object_add_shared_inplace(obj, obj->shared_list, f);
}

// The same steps taking over a reference to f the caller holds, with the
// references to the fences they replace handed to `puts`: a submission
// fencing a list takes and gives up its references in one step each.
void reservation_object_add_excl_fence_owned(reservation_object* obj, fence* f, fence_put_batch* puts);
void reservation_object_add_shared_inplace_owned(reservation_object* obj, reservation_object_list* list, fence* f,
                                                 fence_put_batch* puts);
void reservation_object_add_shared_staged_owned(reservation_object* obj, fence* f, fence_put_batch* puts);
inline void reservation_object_add_shared_fence_owned(reservation_object* obj, fence* f, fence_put_batch* puts)
{
    if (obj->staged)
        reservation_object_add_shared_staged_owned(obj, f, puts);
    else
        reservation_object_add_shared_inplace_owned(obj, obj->shared_list, f, puts);
}

// Readers: no lock needed.
int reservation_object_get_fences(reservation_object* obj, fence** excl, uint32_t* count, fence*** shared);
long reservation_object_wait_timeout(reservation_object* obj, bool wait_all, bool interruptible, long timeout);
bool reservation_object_test_signaled(reservation_object* obj, bool test_all);

// Exclusive fence and list as seen under the lock.
inline fence* reservation_object_get_excl(reservation_object* obj) { return obj->fence_excl; }
inline reservation_object_list* reservation_object_get_list(reservation_object* obj) { return obj->shared_list; }
