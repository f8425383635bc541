#include "framework/ttm/ttm_execbuf.h"

#include "host/lib/errno.h"
#include "host/lib/list.h"
#include "host/ww_lock.h"
#include "platform/cpu.h"

namespace {

ttm_validation_entry* entry_of(list_links* l) { return container_of(l, ttm_validation_entry, head); }

int lock_one(ttm_buffer_object* bo, ww_acquire_context* ticket, bool interruptible)
{
    if (!ticket)
        return ttm_bo_trylock(bo) ? 0 : -EBUSY;
    return interruptible ? ww_lock_acquire_interruptible(&bo->resv->lock, ticket)
                         : ww_lock_acquire(&bo->resv->lock, ticket);
}

// Releases the entries before `entry`, walking back towards the head.
void release_before(list_links* list, list_links* entry)
{
    for (list_links* l = entry->prev; l != list; l = l->prev)
        ww_lock_release(&entry_of(l)->bo->resv->lock);
}

}  // namespace

int ttm_val_list_reserve(ww_acquire_context* ticket, list_links* list, bool interruptible, list_links* dups)
{
    if (list_empty(list))
        return 0;
    if (ticket)
        ww_acquire_init(ticket, &reservation_ww_class);

    list_links* l = list->next;
    while (l != list) {
        list_links* next = l->next;
        ttm_validation_entry* entry = entry_of(l);
        ttm_buffer_object* bo = entry->bo;
        int err = lock_one(bo, ticket, interruptible);
        if (!err && __atomic_load_n(&bo->cpu_writer_count, __ATOMIC_RELAXED) > 0) {
            ww_lock_release(&bo->resv->lock);
            err = -EBUSY;
        }
        if (err == -EALREADY && dups) {
            list_del_init(l);
            list_add(l, dups);
            l = next;
            continue;
        }
        if (!err && entry->shared) {
            err = reservation_object_reserve_shared(bo->resv);
            if (err)
                ww_lock_release(&bo->resv->lock);   // nothing of the list stays reserved on failure
        }
        if (!err) {
            l = next;
            continue;
        }

        release_before(list, l);
        if (err != -EDEADLK)
            return err;
        // This context now holds nothing, so the acquire waits for the older
        // holder instead of backing off again.
        err = ww_lock_acquire_slow(&bo->resv->lock, ticket);
        if (!err && entry->shared) {
            err = reservation_object_reserve_shared(bo->resv);
            if (err)
                ww_lock_release(&bo->resv->lock);
        }
        if (err)
            return err;
        // The contended entry goes first, already held; the walk restarts at
        // the entry that was first before it.
        list_links* old_first = list->next;
        list_del_init(l);
        list_add(l, list);
        l = old_first == l ? l->next : old_first;
    }

    irq_guard irqs;
    for (list_links* e = list->next; e != list; e = e->next) {
        ttm_validation_entry* entry = entry_of(e);
        entry->lru_refs = ttm_bo_del_from_lru_locked(entry->bo);
    }
    return 0;
}

void ttm_val_list_backoff(ww_acquire_context*, list_links* list)
{
    {
        irq_guard irqs;
        for (list_links* e = list->next; e != list; e = e->next) {
            ttm_validation_entry* entry = entry_of(e);
            ttm_buffer_object* bo = entry->bo;
            const uint32_t links = ttm_bo_lru_link_locked(bo);
            const uint32_t held = entry->lru_refs;
            entry->lru_refs = 0;
            // The caller still holds the buffer: a drop never frees it here.
            if (links > held)
                __atomic_fetch_add(&bo->list_refs, links - held, __ATOMIC_RELAXED);
            else
                ttm_bo_list_ref_sub(bo, held - links, true);
        }
    }
    for (list_links* e = list->next; e != list; e = e->next)
        ww_lock_release(&entry_of(e)->bo->resv->lock);
}

void ttm_val_list_fence(ww_acquire_context*, list_links* list, fence* f)
{
    // The buffers' references to f are taken in one step after the walk: the
    // caller's own reference keeps f alive meanwhile, and every buffer is
    // reserved, so none of them gives f up before then.
    uint32_t entries = 0;
    fence_put_batch puts;
    for (list_links* e = list->next; e != list; e = e->next, ++entries) {
        ttm_validation_entry* entry = entry_of(e);
        if (entry->shared)
            reservation_object_add_shared_fence_owned(entry->bo->resv, f, &puts);
        else
            reservation_object_add_excl_fence_owned(entry->bo->resv, f, &puts);
    }
    fence_get_many(f, entries);
    puts.flush();
    // Fenced, they go back on the LRU and are unreserved as after a backoff.
    ttm_val_list_backoff(nullptr, list);
}
