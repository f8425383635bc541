// The sub-allocator's pieces move through three states: in use (no fence),
// freed behind a fence (on the fence's ring's free list) and gone. Space is
// found at the hole first; when the hole is too small the allocator wraps,
// reclaims the nearest freed piece whose fence has signalled, or waits.
#include "device/sa.h"

#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/mutex.h"

namespace {

// Each ring may give back its oldest piece this many times in one round, so
// one busy ring cannot keep the allocator spinning.
constexpr uint32_t MAX_RECLAIMS_PER_RING = 3;
// Records kept for reuse; more than a burst of submissions needs go back to
// the heap.
constexpr uint32_t MAX_SPARE_RECORDS = 128;

vazodu_sa_bo* piece_of(list_links* l) { return container_of(l, vazodu_sa_bo, olist); }

void remove_locked(vazodu_sa_bo* sa_bo)
{
    vazodu_sa_manager* m = sa_bo->manager;
    if (m->hole == &sa_bo->olist)
        m->hole = sa_bo->olist.prev;
    list_del_init(&sa_bo->olist);
    list_del_init(&sa_bo->flist);
    vazodu_fence_unref(&sa_bo->fence);
    if (m->spare_count < MAX_SPARE_RECORDS) {
        list_add(&sa_bo->olist, &m->spare);
        ++m->spare_count;
    } else {
        kfree(sa_bo);
    }
}

// A record for a new piece, unlinked and without a fence; NULL when the heap
// has none.
vazodu_sa_bo* take_record_locked(vazodu_sa_manager* m)
{
    vazodu_sa_bo* sa_bo;
    if (m->spare_count) {
        sa_bo = piece_of(m->spare.next);
        list_del_init(&sa_bo->olist);
        --m->spare_count;
        return sa_bo;
    }
    sa_bo = kzalloc_record<vazodu_sa_bo>();
    if (!sa_bo)
        return nullptr;
    sa_bo->manager = m;
    list_init(&sa_bo->olist);
    list_init(&sa_bo->flist);
    return sa_bo;
}

void free_spare_records(vazodu_sa_manager* m)
{
    while (!list_empty(&m->spare)) {
        list_links* l = m->spare.next;
        list_del_init(l);
        kfree(piece_of(l));
    }
    m->spare_count = 0;
}

void try_free(vazodu_sa_manager* m)
{
    for (list_links* l = m->hole->next; l != &m->olist;) {
        vazodu_sa_bo* sa_bo = piece_of(l);
        if (!sa_bo->fence || !vazodu_fence_signaled(sa_bo->fence))
            return;
        l = l->next;
        remove_locked(sa_bo);
    }
}

uint32_t hole_start(const vazodu_sa_manager* m)
{
    return m->hole == &m->olist ? 0 : piece_of(m->hole)->eoffset;
}

uint32_t hole_end(const vazodu_sa_manager* m)
{
    return m->hole->next == &m->olist ? m->size : piece_of(m->hole->next)->soffset;
}

uint32_t waste_at(uint32_t start, uint32_t align)
{
    return align ? (align - start % align) % align : 0;
}

bool fits_in_hole(const vazodu_sa_manager* m, uint32_t size, uint32_t align)
{
    const uint32_t start = hole_start(m);
    const uint64_t need = uint64_t(size) + waste_at(start, align);
    return hole_end(m) - start >= need;
}

// Removes the freed pieces after the hole whose fences have signalled, in
// order, until the hole holds the request; true when it does. Giving back no
// more than that moves the records and their fences on one piece at a time:
// a whole lap of pieces given back at once would overflow the spare records
// and the fence records kept for reuse, and the next lap would allocate.
bool free_until_fits(vazodu_sa_manager* m, uint32_t size, uint32_t align)
{
    for (;;) {
        if (fits_in_hole(m, size, align))
            return true;
        list_links* l = m->hole->next;
        if (l == &m->olist)
            return false;
        vazodu_sa_bo* sa_bo = piece_of(l);
        if (!sa_bo->fence || !vazodu_fence_signaled(sa_bo->fence))
            return false;
        remove_locked(sa_bo);
    }
}

// The hole holds the request (fits_in_hole).
void place_in_hole(vazodu_sa_manager* m, vazodu_sa_bo* sa_bo, uint32_t size, uint32_t align)
{
    const uint32_t start = hole_start(m);
    sa_bo->soffset = start + waste_at(start, align);
    sa_bo->eoffset = sa_bo->soffset + size;
    list_add(&sa_bo->olist, m->hole);
    m->hole = &sa_bo->olist;
}

// The link after which a gap holds the request, anywhere in the buffer;
// NULL when none does.
list_links* fitting_gap(vazodu_sa_manager* m, uint32_t size, uint32_t align)
{
    list_links* saved = m->hole;
    list_links* found = nullptr;
    for (list_links* l = &m->olist;; l = l->next) {
        m->hole = l;
        if (fits_in_hole(m, size, align)) {
            found = l;
            break;
        }
        if (l->next == &m->olist)
            break;
    }
    m->hole = saved;
    return found;
}

// Moves the hole in front of the nearest reclaimable freed piece (after the
// hole, wrapping) and removes that piece; false when none can be reclaimed.
// The unsignalled fences in the way are left in fences[].
bool reclaim_nearest(vazodu_sa_manager* m, vazodu_fence** fences, uint32_t* tries)
{
    const uint32_t soffset = hole_start(m);
    uint64_t best_distance = 2ull * m->size;
    vazodu_sa_bo* best = nullptr;
    for (uint32_t i = 0; i < VAZODU_NUM_RINGS; ++i) {
        if (list_empty(&m->flist[i]))
            continue;
        vazodu_sa_bo* sa_bo = container_of(m->flist[i].next, vazodu_sa_bo, flist);
        if (!vazodu_fence_signaled(sa_bo->fence)) {
            fences[i] = sa_bo->fence;
            continue;
        }
        if (tries[i] >= MAX_RECLAIMS_PER_RING)
            continue;
        uint64_t distance = sa_bo->soffset;
        if (distance < soffset)
            distance += m->size;
        distance -= soffset;
        if (distance < best_distance) {
            best_distance = distance;
            best = sa_bo;
        }
    }
    if (!best)
        return false;
    ++tries[best->fence->ring];
    m->hole = best->olist.prev;
    remove_locked(best);
    return true;
}

}  // namespace

int vazodu_sa_bo_manager_init(vazodu_device* rdev, vazodu_sa_manager* manager, uint32_t size, uint32_t align,
                              uint32_t domain, uint32_t flags)
{
    MutexInit(&manager->lock);
    manager->bo = nullptr;
    manager->size = size;
    manager->domain = domain;
    manager->align = align;
    manager->gpu_addr = 0;
    manager->cpu_ptr = nullptr;
    list_init(&manager->olist);
    list_init(&manager->spare);
    manager->spare_count = 0;
    manager->hole = &manager->olist;
    for (list_links& l : manager->flist)
        list_init(&l);
    const int r = vazodu_bo_create(rdev, size, align, true, domain, flags, nullptr, nullptr, &manager->bo);
    if (r)
        print_log("Error %s (%d) failed to allocate bo for manager\n", "vazodu_sa_bo_manager_init", r);
    return r;
}

void vazodu_sa_bo_manager_fini(vazodu_device*, vazodu_sa_manager* manager)
{
    {
        mutex_guard lock(manager->lock);
        if (!list_empty(&manager->olist)) {
            manager->hole = &manager->olist;
            try_free(manager);
            if (!list_empty(&manager->olist))
                print_log("Error %s sa_manager is not empty, clearing anyway\n", "vazodu_sa_bo_manager_fini");
        }
        while (!list_empty(&manager->olist))
            remove_locked(piece_of(manager->olist.next));
        free_spare_records(manager);
    }
    vazodu_bo_unref(&manager->bo);
    manager->size = 0;
}

int vazodu_sa_bo_manager_start(vazodu_device*, vazodu_sa_manager* manager)
{
    if (!manager->bo) {
        print_log("Error %s no bo for sa manager\n", "vazodu_sa_bo_manager_start");
        return -EINVAL;
    }
    vazodu_bo_reserve(manager->bo);
    int r = vazodu_bo_pin(manager->bo, manager->domain, &manager->gpu_addr);
    if (r) {
        vazodu_bo_unreserve(manager->bo);
        print_log("Error %s (%d) failed to pin manager bo\n", "vazodu_sa_bo_manager_start", r);
        return r;
    }
    r = vazodu_bo_kmap(manager->bo, &manager->cpu_ptr);
    vazodu_bo_unreserve(manager->bo);
    return r;
}

int vazodu_sa_bo_manager_suspend(vazodu_device*, vazodu_sa_manager* manager)
{
    if (!manager->bo) {
        print_log("Error %s no bo for sa manager\n", "vazodu_sa_bo_manager_suspend");
        return -EINVAL;
    }
    vazodu_bo_reserve(manager->bo);
    vazodu_bo_kunmap(manager->bo);
    manager->cpu_ptr = nullptr;
    const int r = vazodu_bo_unpin(manager->bo);
    vazodu_bo_unreserve(manager->bo);
    return r;
}

int vazodu_sa_bo_new(vazodu_device* rdev, vazodu_sa_manager* manager, vazodu_sa_bo** out, uint32_t size,
                     uint32_t align)
{
    *out = nullptr;
    // A request the buffer can never hold would wait forever.
    if (align > manager->align || size > manager->size || size == 0)
        return -EINVAL;
    MutexLock(&manager->lock);
    for (;;) {
        vazodu_fence* fences[VAZODU_NUM_RINGS] = {};
        uint32_t tries[VAZODU_NUM_RINGS] = {};
        bool room = false;
        for (;;) {
            if (free_until_fits(manager, size, align)) {
                room = true;
                break;
            }
            if (manager->hole->next == &manager->olist && manager->hole != &manager->olist) {
                manager->hole = &manager->olist;   // wrap around
                continue;
            }
            if (!reclaim_nearest(manager, fences, tries))
                break;
        }
        if (room) {
            // The record is taken only now: the pieces given back on the way
            // to the room left theirs on the spare list.
            vazodu_sa_bo* sa_bo = take_record_locked(manager);
            if (sa_bo)
                place_in_hole(manager, sa_bo, size, align);
            MutexUnlock(&manager->lock);
            *out = sa_bo;
            return sa_bo ? 0 : -ENOMEM;
        }
        // Wait without the lock: the pieces in the way are given back by
        // other submissions, and the fences may need their rings' progress.
        for (vazodu_fence*& f : fences)
            f = f ? vazodu_fence_ref(f) : nullptr;
        MutexUnlock(&manager->lock);
        int r = vazodu_fence_wait_any(rdev, fences, false);
        for (vazodu_fence*& f : fences)
            vazodu_fence_unref(&f);
        if (r == -ENOENT) {
            // Nothing fenced stands in the way: the pieces are still in use.
            // Their owners free them at any place in the buffer, not only
            // next to the hole, so look at every gap.
            for (;;) {
                Delay(1);
                mutex_guard lock(manager->lock);
                bool fenced = false;
                for (const list_links& l : manager->flist)
                    fenced |= !list_empty(&l);
                if (fenced)
                    break;
                if (list_links* gap = fitting_gap(manager, size, align)) {
                    manager->hole = gap;
                    break;
                }
            }
            r = 0;
        }
        if (r)
            return r;
        MutexLock(&manager->lock);
    }
}

void vazodu_sa_bo_free(vazodu_device*, vazodu_sa_bo** sa_bo_ptr, vazodu_fence* fence)
{
    if (!sa_bo_ptr || !*sa_bo_ptr)
        return;
    vazodu_sa_bo* sa_bo = *sa_bo_ptr;
    vazodu_sa_manager* m = sa_bo->manager;
    {
        mutex_guard lock(m->lock);
        if (fence && !vazodu_fence_signaled(fence)) {
            sa_bo->fence = vazodu_fence_ref(fence);
            list_add_tail(&sa_bo->flist, &m->flist[fence->ring]);
        } else {
            remove_locked(sa_bo);
        }
    }
    *sa_bo_ptr = nullptr;
}
