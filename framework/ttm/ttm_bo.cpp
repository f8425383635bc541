/*
 * Runs the life of buffer objects: creation, reservation, placement, fence waits and destruction.
 * ttm_bo_init sets up an object in system memory and passes it to ttm_bo_validate, which keeps a
 * fitting region or waits for the fences, finds a new region and moves the object. The reservation
 * lock covers that work, while short list changes run under irq_guard. When refs drops to zero,
 * ttm_bo_release frees an idle object's memory at once and puts a busy one on the device's
 * delayed-destroy list, which a work item retries. A second count, list_refs, covers users such as
 * the lists and that worker.
 */
#include "framework/ttm/ttm_bo.h"

#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/log.h"
#include "host/mutex.h"
#include "host/workqueue.h"
#include "host/ww_lock.h"
#include "platform/core.h"
#include "platform/cpu.h"

namespace {

constexpr uint32_t PAGE_BYTES = 4096;
constexpr uint32_t TTM_PLACE_TYPE_SEARCH_MASK = 0xff;   // types a place may name
constexpr uint32_t TTM_BO_TT_RECORD_SIZE = 44;
constexpr uint32_t TTM_BO_DMA_TT_RECORD_SIZE = 60;

ttm_mem_manager* manager_of(ttm_buffer_object* bo) { return &bo->ttm_dev->man[bo->mem.mem_type]; }

bool is_pinned(const ttm_buffer_object* bo) { return bo->mem.placement & TTM_PLACE_NO_EVICT; }

// Relaxed order is enough to add a reference: the object is already kept alive by another one when
// this runs.
void list_ref_get(ttm_buffer_object* bo) { __atomic_fetch_add(&bo->list_refs, 1, __ATOMIC_RELAXED); }

void resv_unlock(ttm_buffer_object* bo) { ww_lock_release(&bo->resv->lock); }

// Takes the lock with no acquire context: a plain wait for the holder. The
// context only lives for the wait, so the lock forgets it once taken.
void resv_lock_plain(ww_lock* lock)
{
    ww_acquire_context ctx{GetPid(), 0, 0};
    ww_lock_acquire(lock, &ctx);
    __atomic_store_n(&lock->ctx, static_cast<ww_acquire_context*>(nullptr), __ATOMIC_SEQ_CST);
}

// Frees the object's memory use; the reservation is held and released here.
void ttm_bo_cleanup_memtype_use(ttm_buffer_object* bo)
{
    // The driver hears of it, with no new region, while the page array and the old region still
    // exist. Both are given up only afterwards.
    if (bo->ttm_dev->driver->move_notify)
        bo->ttm_dev->driver->move_notify(bo, nullptr);
    if (bo->ttm) {
        ttm_tt_destroy(bo->ttm);
        bo->ttm = nullptr;
    }
    ttm_bo_mem_put(bo, &bo->mem);
    resv_unlock(bo);
}

// Fences the release path cannot test by itself must report their signal.
void enable_sw_signaling_untestable(reservation_object* resv)
{
    // A no-wait ttm_bo_wait sees a fence as done by its flag or by ops->signaled. Without that
    // operation, only the flag can tell the delayed worker that the object is idle.
    if (resv->fence_excl && !resv->fence_excl->ops->signaled)
        fence_enable_sw_signaling(resv->fence_excl);
    if (resv->shared_list) {
        for (uint32_t i = 0; i < resv->shared_list->shared_count; ++i) {
            fence* f = resv->shared_list->shared[i];
            if (!f->ops->signaled)
                fence_enable_sw_signaling(f);
        }
    }
}

// Runs when the last ordinary reference is gone. CPU access is cut off first, by removing the mmap
// offset and the mappings, before the memory itself is considered.
void ttm_bo_release(ttm_buffer_object* bo)
{
    ttm_device* dev = bo->ttm_dev;
    ttm_mem_manager* man = manager_of(bo);
    drm_mmap_offset_remove(&dev->mmap_offsets, &bo->mmap_node);
    ttm_mem_io_lock(man, false);
    ttm_bo_unmap_cpu_locked(bo);
    ttm_mem_io_unlock(man);

    const bool locked = ttm_bo_trylock(bo);
    // The wait does not sleep, so dropping a reference does not block on the GPU. A pending fence
    // sends the object down the delayed path.
    if (locked && ttm_bo_wait(bo, false, false, true) == 0) {
        uint32_t put = ttm_bo_del_from_lru(bo);
        ttm_bo_cleanup_memtype_use(bo);
        // put is the number of references the LRU lists held. The single one dropped after it is
        // the count that ttm_bo_init started with.
        ttm_bo_list_ref_sub(bo, put, true);
        ttm_bo_list_ref_sub(bo, 1, false);
        return;
    }
    if (locked) {
        enable_sw_signaling_untestable(bo->resv);
        if (is_pinned(bo)) {
            // An object awaiting destruction no longer has to stay in place. ttm_bo_init kept it
            // off the LRU because of this flag, so it is added now, while the reservation is still
            // held.
            bo->mem.placement &= ~TTM_PLACE_NO_EVICT;
            ttm_bo_lru_add(bo);
        }
        resv_unlock(bo);
    }
    // This reference belongs to the delayed list and is taken before the object becomes visible
    // there. cleanup_delayed accounts for it with put = 1.
    list_ref_get(bo);
    {
        irq_guard irqs;
        list_add_tail(&bo->delayed_destroy_list, &dev->delayed_destroy_list);
    }
    ttm_bo_queue_delayed_work(dev);
    // The initial reference goes last, so the record outlives the list insertion and the queueing
    // above.
    ttm_bo_list_ref_sub(bo, 1, false);
}

// One delayed-destroy entry: 0 when freed (or already gone), -16 when it must
// wait longer.
int cleanup_delayed(ttm_buffer_object* bo)
{
    if (!ttm_bo_trylock(bo))
        return -EBUSY;
    if (ttm_bo_wait(bo, false, false, true)) {
        resv_unlock(bo);
        return -EBUSY;
    }
    // Counts the list references to drop; UINT32_MAX marks an entry that is already off the list.
    // The link is tested and removed under one irq_guard, so an entry is taken off and accounted
    // for once.
    uint32_t put = 0;
    {
        irq_guard irqs;
        if (!list_is_linked(&bo->delayed_destroy_list)) {
            put = UINT32_MAX;
        } else {
            list_del_init(&bo->delayed_destroy_list);
            put = 1;
        }
    }
    if (put == UINT32_MAX) {
        resv_unlock(bo);
        return 0;
    }
    // The delayed list's reference is joined by those of the LRU lists. They are dropped after the
    // cleanup, which needs the object and also releases its reservation.
    put += ttm_bo_del_from_lru(bo);
    ttm_bo_cleanup_memtype_use(bo);
    ttm_bo_list_ref_sub(bo, put, true);
    return 0;
}

ttm_buffer_object* next_delayed(ttm_device* dev, list_links* after)
{
    // The reference is taken under the same guard that reads the link, so the entry cannot be
    // unlinked and freed in between. The caller has to drop it.
    irq_guard irqs;
    list_links* l = after->next;
    if (l == &dev->delayed_destroy_list)
        return nullptr;
    ttm_buffer_object* bo = container_of(l, ttm_buffer_object, delayed_destroy_list);
    list_ref_get(bo);
    return bo;
}

// Moves a reserved object into new_mem. On success the node of new_mem belongs to the object; on
// an error ttm_bo_validate gives it back.
int handle_move_mem(ttm_buffer_object* bo, ttm_mem_region* new_mem, bool evict, bool interruptible,
                    bool no_wait)
{
    ttm_device* dev = bo->ttm_dev;
    const ttm_driver_ops* drv = dev->driver;
    ttm_mem_manager* old_man = manager_of(bo);
    ttm_mem_manager* new_man = &dev->man[new_mem->mem_type];
    const bool old_fixed = old_man->flags & TTM_MEMTYPE_FLAG_FIXED;
    const bool new_fixed = new_man->flags & TTM_MEMTYPE_FLAG_FIXED;
    int err = 0;

    // CPU mappings must go when either region is reached as device memory, or when the two share
    // no caching mode. They would otherwise point to the old place or use the wrong caching.
    if (ttm_mem_region_is_pci(dev, &bo->mem) || ttm_mem_region_is_pci(dev, new_mem) ||
        !(bo->mem.placement & new_mem->placement & TTM_PLACE_CACHING_MASK)) {
        ttm_mem_io_lock(old_man, false);
        ttm_bo_unmap_cpu_locked(bo);
        ttm_mem_io_unlock(old_man);
    }

    bool moved = false;
    if (!new_fixed) {
        if (!bo->ttm) {
            // Zeroed pages are requested unless the object comes from fixed memory, in which case
            // its contents are copied into the new pages.
            err = ttm_bo_add_tt(bo, !old_fixed);
            if (err)
                return err;
        }
        // Caching is set before binding, so the pages already have their final attributes when the
        // device gets to see them. System memory needs no binding.
        err = ttm_tt_set_caching(bo->ttm, new_mem->placement);
        if (!err && new_mem->mem_type != TTM_MEM_SYSTEM)
            err = ttm_tt_bind(bo->ttm, new_mem);
        if (err)
            return err;
        // Pages leaving system memory stay the same pages and are now bound, so no data is copied
        // and taking over the region record completes the move.
        if (bo->mem.mem_type == TTM_MEM_SYSTEM) {
            if (drv->move_notify)
                drv->move_notify(bo, new_mem);
            bo->mem = *new_mem;
            // The node now belongs to bo->mem. Clearing it here keeps a second owner from
            // returning it.
            new_mem->mm_node = nullptr;
            moved = true;
        }
    }

    if (!moved) {
        if (drv->move_notify)
            drv->move_notify(bo, new_mem);
        // Fixed memory on either side means the contents must be copied, by the driver if it has a
        // move operation and by the CPU if not. Between two page-backed types a rebind is enough.
        if (old_fixed || new_fixed)
            err = drv->move ? drv->move(bo, evict, interruptible, no_wait, new_mem)
                            : ttm_bo_move_memcpy(bo, evict, no_wait, new_mem);
        else
            err = ttm_bo_move_rebind(bo, evict, no_wait, new_mem);
        if (err) {
            if (drv->move_notify) {
                // The driver was told the object goes to new_mem: tell it the
                // object comes from there back to where it really is.
                const ttm_mem_region actual = bo->mem;
                const ttm_mem_region attempted = *new_mem;
                bo->mem = attempted;
                *new_mem = actual;
                drv->move_notify(bo, new_mem);
                bo->mem = actual;
                *new_mem = attempted;
            }
            // bo->mem is still the old region here. If that is fixed memory, the page array
            // belonged to the failed move and is dropped.
            if ((manager_of(bo)->flags & TTM_MEMTYPE_FLAG_FIXED) && bo->ttm) {
                ttm_tt_unbind(bo->ttm);
                ttm_tt_destroy(bo->ttm);
                bo->ttm = nullptr;
            }
            return err;
        }
    }

    // The first move after an eviction asks the driver to invalidate its read caches. A failure is
    // logged and the move still counts as done.
    if (bo->evicted) {
        if (drv->invalidate_caches && drv->invalidate_caches(dev, bo->mem.placement))
            print_log("<3>[TTM] Can not flush read caches\n");
        bo->evicted = false;
    }
    if (bo->mem.mm_node) {
        // The cast comes before the multiplication: start 0x100000 gives 0x100000000, which 32
        // bits cannot hold.
        bo->offset = static_cast<uint64_t>(bo->mem.start) * PAGE_BYTES + manager_of(bo)->gpu_offset;
        bo->cur_placement = bo->mem.placement;
    } else {
        bo->offset = 0;
    }
    return 0;
}

// One pass of the placement search; `busy` is the second pass over the busy
// places. Returns 1 when a type was chosen, 0 to go on, or an error to stop.
int search_places(ttm_buffer_object* bo, const ttm_place* places, uint32_t count, ttm_mem_region* mem, bool busy,
                  bool* any_compatible, int* remembered)
{
    ttm_device* dev = bo->ttm_dev;
    for (uint32_t i = 0; i < count; ++i) {
        const ttm_place* place = &places[i];
        const uint32_t type_bits = place->flags & TTM_PLACE_TYPE_SEARCH_MASK;
        if (!type_bits)
            return -EINVAL;
        // The lowest type bit wins, so type bits 0x6 select type 1. The mask limits the index to
        // 0..7.
        const uint32_t type = static_cast<uint32_t>(__builtin_ctz(type_bits));
        ttm_mem_manager* man = &dev->man[type];
        if (!man->has_type || !man->use_type)
            continue;
        const uint32_t caching = place->flags & man->available_caching & TTM_PLACE_CACHING_MASK;
        if (!caching)
            continue;
        *any_compatible = true;
        // The type bit and the allowed caching bits go in, and one caching choice based on the
        // present placement comes out. The access bits are added separately because they play no
        // part in that choice.
        uint32_t flags = ttm_bo_select_caching(man, bo->mem.placement, (1u << type) | caching);
        flags |= place->flags & TTM_PLACE_ACCESS_MASK;
        if (type != TTM_MEM_SYSTEM) {
            int err = man->func->get_node(man, bo, place, mem);
            if (err) {
                // In the first pass an error ends the search. In the busy pass it is noted and the
                // next place is tried, -512 in a slot of its own because ttm_bo_find_space reports
                // it ahead of -ENOMEM.
                if (!busy)
                    return err;
                if (err == -512)
                    remembered[1] = err;
                else
                    remembered[0] = err;
                continue;
            }
            // Success without a node means the type had no room, so the search goes on. System
            // memory skips this step as it uses no nodes.
            if (!mem->mm_node)
                continue;
        }
        mem->mem_type = type;
        mem->placement = flags;
        return 1;
    }
    return 0;
}

}  // namespace

// Final disposal of the record. The counter matches the increment in ttm_bo_init, and a destroy
// callback takes over the freeing from kfree.
void ttm_bo_release_list(ttm_buffer_object* bo)
{
    ttm_global* glob = bo->global;
    if (bo->ttm) {
        ttm_tt_destroy(bo->ttm);
        bo->ttm = nullptr;
    }
    __atomic_fetch_sub(&glob->bo_count, 1, __ATOMIC_RELAXED);
    // Only the embedded reservation object is torn down. One passed in to ttm_bo_init is shared
    // and belongs to someone else.
    if (bo->resv == &bo->ttm_resv)
        reservation_object_fini(&bo->ttm_resv);
    if (bo->destroy)
        bo->destroy(bo);
    else
        kfree(bo);
}

// ---- creation ----

namespace {

// The record, its page-array record and `arrays` page-pointer arrays rounded
// up to whole pages.
uint32_t accounting_size(uint32_t size, uint32_t record_size, uint32_t tt_record_size, uint32_t arrays)
{
    const uint32_t pages = (size + PAGE_BYTES - 1) / PAGE_BYTES;
    // Four bytes per page pointer, rounded up to whole pages: 5 MiB is 1280 pages, so 5120 bytes
    // of pointers count as 8192.
    const uint32_t array = (pages * 4 + PAGE_BYTES - 1) & ~(PAGE_BYTES - 1);
    return ttm_round_pot(record_size) + ttm_round_pot(tt_record_size) + arrays * array;
}

}  // namespace

uint32_t ttm_bo_accounting_size(ttm_device*, uint32_t size, uint32_t record_size)
{
    return accounting_size(size, record_size, TTM_BO_TT_RECORD_SIZE, 1);
}

// Counts two arrays per page rather than one, and a larger page-array record.
uint32_t ttm_bo_accounting_size_dma(ttm_device*, uint32_t size, uint32_t record_size)
{
    return accounting_size(size, record_size, TTM_BO_DMA_TT_RECORD_SIZE, 2);
}

// Takes over bo: on an error it has been handed to destroy, freed or queued for destruction, so
// the caller must not touch it again. A caller that passes resv must already hold it, because it
// is not locked here although the validation needs it.
int ttm_bo_init(ttm_device* dev, ttm_buffer_object* bo, uint32_t size, uint32_t type,
                const ttm_placement* placement, uint32_t page_alignment, bool interruptible, void* swap_backing,
                uint32_t accounting_size, void* sg, reservation_object* resv, void (*destroy)(ttm_buffer_object*))
{
    const uint32_t num_pages = static_cast<uint32_t>((static_cast<uint64_t>(size) + PAGE_BYTES - 1) / PAGE_BYTES);
    // Size 1 gives one page and 4097 gives two, so a zero count means a zero size. The object is
    // disposed of directly because its counts and lists are not set up yet.
    if (num_pages == 0) {
        print_log("<3>[TTM] Illegal buffer object size\n");
        if (destroy)
            destroy(bo);
        else
            kfree(bo);
        return -EINVAL;
    }
    bo->refs = 1;
    bo->list_refs = 1;
    bo->cpu_writer_count = 0;
    list_init(&bo->lru);
    list_init(&bo->delayed_destroy_list);
    list_init(&bo->swap);
    list_init(&bo->io_reserve_lru);
    bo->destroy = destroy;
    MutexInit(&bo->wait_unreserved_mutex);
    bo->ttm_dev = dev;
    bo->global = dev->global;
    bo->type = type;
    bo->num_pages = num_pages;
    bo->accounting_size = accounting_size;
    bo->sg = sg;
    bo->swap_backing = swap_backing;
    bo->ttm = nullptr;
    bo->evicted = false;
    bo->mem = {};
    bo->mem.size = num_pages * PAGE_BYTES;
    bo->mem.num_pages = num_pages;
    bo->mem.page_alignment = page_alignment;
    // The object starts as cached system memory without a node or pages. The first validation
    // either accepts that and adds the page array, or moves the object out of it.
    bo->mem.mem_type = TTM_MEM_SYSTEM;
    bo->mem.placement = TTM_PLACE_SYSTEM | TTM_PLACE_CACHED;
    bo->move_flags = 0;
    bo->offset = 0;
    bo->cur_placement = 0;
    if (resv) {
        bo->resv = resv;
    } else {
        bo->resv = &bo->ttm_resv;
        reservation_object_init(&bo->ttm_resv);
    }
    __atomic_fetch_add(&bo->global->bo_count, 1, __ATOMIC_RELAXED);
    memset(&bo->mmap_node, 0, sizeof bo->mmap_node);

    int err = 0;
    // Kernel objects get no mmap offset, so user space has no offset to map them by.
    if (type == TTM_BO_TYPE_DEVICE || type == TTM_BO_TYPE_SG)
        err = drm_mmap_offset_add(&dev->mmap_offsets, &bo->mmap_node, num_pages);

    const bool own_resv = !resv;
    if (own_resv)
        ttm_bo_trylock(bo);   // new, so nobody else holds it
    if (!err)
        err = ttm_bo_validate(bo, placement, interruptible, false);
    // A pinned object stays off the LRU. The others are added before the reservation is released.
    if (!is_pinned(bo))
        ttm_bo_lru_add(bo);
    if (own_resv)
        resv_unlock(bo);
    // Errors go through the normal release path, which also undoes the mmap offset and the LRU
    // entry. With a borrowed reservation that the caller holds, the trylock there fails and the
    // object is left to the delayed worker.
    if (err) {
        ttm_buffer_object* ref = bo;
        ttm_bo_unref(&ref);
    }
    return err;
}

// There is nothing to free after a failed init: no destroy callback is given, so ttm_bo_init
// disposes of the zeroed record itself. *out stays null unless the object is ready.
int ttm_bo_create(ttm_device* dev, uint32_t size, uint32_t type, const ttm_placement* placement,
                  uint32_t page_alignment, bool interruptible, void* swap_backing, ttm_buffer_object** out)
{
    *out = nullptr;
    auto* bo = static_cast<ttm_buffer_object*>(kzalloc(sizeof(ttm_buffer_object)));
    if (!bo)
        return -ENOMEM;
    const uint32_t acc = ttm_bo_accounting_size(dev, size, sizeof(ttm_buffer_object));
    int err = ttm_bo_init(dev, bo, size, type, placement, page_alignment, interruptible, swap_backing, acc,
                          nullptr, nullptr, nullptr);
    if (!err)
        *out = bo;
    return err;
}

// ---- references and lists ----

void ttm_bo_unref(ttm_buffer_object** pbo)
{
    ttm_buffer_object* bo = *pbo;
    *pbo = nullptr;
    // Acquire-release order makes the writes of other threads, done before they dropped their
    // references, visible to the teardown.
    if (bo && __atomic_sub_fetch(&bo->refs, 1, __ATOMIC_ACQ_REL) == 0)
        ttm_bo_release(bo);
}

void ttm_bo_lru_add(ttm_buffer_object* bo)
{
    irq_guard irqs;
    ttm_bo_lru_add_locked(bo);
}

uint32_t ttm_bo_del_from_lru(ttm_buffer_object* bo)
{
    irq_guard irqs;
    return ttm_bo_del_from_lru_locked(bo);
}

void ttm_bo_lru_remove(ttm_buffer_object* bo)
{
    // Taking the object off the lists and dropping their references are separate steps, so the
    // references are dropped outside irq_guard.
    ttm_bo_list_ref_sub(bo, ttm_bo_del_from_lru(bo), true);
}

void ttm_bo_mem_put(ttm_buffer_object* bo, ttm_mem_region* mem)
{
    ttm_mem_manager* man = &bo->ttm_dev->man[mem->mem_type];
    // Regions without a node, such as system memory, have nothing to return to the manager.
    if (mem->mm_node)
        man->func->put_node(man, mem);
}

// ---- reservation ----

bool ttm_bo_trylock(ttm_buffer_object* bo)
{
    ww_lock* lock = &bo->resv->lock;
    // A count of 1 means free and 0 held. The exchange takes the lock only if it is free, so this
    // does not block.
    int32_t expected = 1;
    if (!__atomic_compare_exchange_n(&lock->base.count, &expected, 0, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST))
        return false;
    // No acquire context is involved, so the lock must not keep pointing to one.
    __atomic_store_n(&lock->ctx, static_cast<ww_acquire_context*>(nullptr), __ATOMIC_SEQ_CST);
    return true;
}

// Reserves the object and takes it off the LRU. no_wait comes first and makes ticket irrelevant; a
// ticket is passed to the ww lock, whose errors are returned with the LRU untouched.
int ttm_bo_reserve(ttm_buffer_object* bo, bool interruptible, bool no_wait, ww_acquire_context* ticket)
{
    int err = 0;
    if (no_wait) {
        if (!ttm_bo_trylock(bo))
            return -EBUSY;
    } else if (ticket) {
        err = interruptible ? ww_lock_acquire_interruptible(&bo->resv->lock, ticket)
                            : ww_lock_acquire(&bo->resv->lock, ticket);
    } else {
        resv_lock_plain(&bo->resv->lock);
    }
    if (err)
        return err;
    ttm_bo_lru_remove(bo);
    return 0;
}

void ttm_bo_unreserve(ttm_buffer_object* bo)
{
    // Added back while still reserved. After an early unlock another thread could reserve the
    // object and take it off the LRU, and this call would then put a reserved object back.
    ttm_bo_lru_add(bo);
    resv_unlock(bo);
}

int ttm_bo_wait_unreserved(ttm_buffer_object* bo)
{
    // Locking and unlocking at once serves to wait for the current holder. The mutex lets one such
    // waiter at a time compete for the lock. The object may be reserved again by the time this
    // returns.
    mutex_guard guard(bo->wait_unreserved_mutex);
    resv_lock_plain(&bo->resv->lock);
    resv_unlock(bo);
    return 0;
}

// ---- placement ----

uint32_t ttm_bo_select_caching(const ttm_mem_manager* man, uint32_t cur_placement, uint32_t proposed)
{
    // Picks from the proposed modes in a fixed order: the current one, the manager's default, then
    // cached, write-combined and uncached. An object that is cached now and may be cached or
    // write-combined stays cached, which spares a change of page attributes.
    const uint32_t caching = proposed & TTM_PLACE_CACHING_MASK;
    uint32_t result = proposed & ~TTM_PLACE_CACHING_MASK;
    if (cur_placement & caching)
        result |= cur_placement & caching;
    else if (man->default_caching & caching)
        result |= man->default_caching;
    else if (caching & TTM_PLACE_CACHED)
        result |= TTM_PLACE_CACHED;
    else if (caching & TTM_PLACE_WC)
        result |= TTM_PLACE_WC;
    else if (caching & TTM_PLACE_UNCACHED)
        result |= TTM_PLACE_UNCACHED;
    return result;
}

bool ttm_bo_mem_compat(const ttm_placement* placement, const ttm_mem_region* mem, uint32_t* flags)
{
    auto matches = [mem](const ttm_place& place) {
        // The page range matters only for regions with a node. lpfn is exclusive and 0 means no
        // upper limit: start 100 with 50 pages fits lpfn 150 but not 149.
        if (mem->mm_node &&
            (mem->start < place.fpfn ||
             (place.lpfn && static_cast<uint64_t>(mem->start) + mem->num_pages > place.lpfn)))
            return false;
        return (place.flags & mem->placement & TTM_PLACE_MEM_TYPE_MASK) &&
               (place.flags & mem->placement & TTM_PLACE_CACHING_MASK);
    };
    for (uint32_t i = 0; i < placement->num_placement; ++i) {
        if (matches(placement->placement[i])) {
            *flags = placement->placement[i].flags;
            return true;
        }
    }
    for (uint32_t i = 0; i < placement->num_busy_placement; ++i) {
        if (matches(placement->busy_placement[i])) {
            *flags = placement->busy_placement[i].flags;
            return true;
        }
    }
    return false;
}

int ttm_bo_find_space(ttm_buffer_object* bo, const ttm_placement* placement, ttm_mem_region* mem, bool, bool)
{
    // search_places reads this field to tell whether a manager found room, so it has to start out
    // null.
    mem->mm_node = nullptr;
    bool any_compatible = false;
    int remembered[2] = {0, 0};
    int r = search_places(bo, placement->placement, placement->num_placement, mem, false, &any_compatible,
                          remembered);
    if (r == 0)
        r = search_places(bo, placement->busy_placement, placement->num_busy_placement, mem, true,
                          &any_compatible, remembered);
    if (r == 1)
        return 0;
    if (r < 0)
        return r;
    // Tells a request that no memory type can satisfy (-EINVAL) from one that merely found no room
    // (-ENOMEM, or the -512 kept from the busy pass).
    if (!any_compatible) {
        print_log("<3>[TTM] No compatible memory type found.\n");
        return -EINVAL;
    }
    return remembered[1] ? remembered[1] : -ENOMEM;
}

int ttm_bo_add_tt(ttm_buffer_object* bo, bool zero_alloc)
{
    ttm_device* dev = bo->ttm_dev;
    uint32_t page_flags = dev->need_dma32 ? uint32_t{TTM_PAGE_FLAG_DMA32} : 0u;
    // Zeroed pages are given to device objects on request; kernel objects ignore zero_alloc. SG
    // objects are flagged here and get their existing table attached once the page array exists.
    switch (bo->type) {
    case TTM_BO_TYPE_DEVICE:
        if (zero_alloc)
            page_flags |= TTM_PAGE_FLAG_ZERO_ALLOC;
        break;
    case TTM_BO_TYPE_KERNEL:
        break;
    case TTM_BO_TYPE_SG:
        page_flags |= TTM_PAGE_FLAG_SG;
        break;
    default:
        print_log("<3>[TTM] Illegal buffer object type\n");
        return -EINVAL;
    }
    bo->ttm = dev->driver->ttm_tt_create(dev, bo->num_pages * PAGE_BYTES, page_flags,
                                         bo->global->dummy_read_page);
    if (!bo->ttm)
        return -ENOMEM;
    if (bo->type == TTM_BO_TYPE_SG)
        bo->ttm->sg = bo->sg;
    return 0;
}

// True for fixed memory, and for non-system memory that is neither CMA nor cached. handle_move_mem
// uses it to decide whether CPU mappings have to go.
bool ttm_mem_region_is_pci(ttm_device* dev, const ttm_mem_region* mem)
{
    const ttm_mem_manager* man = &dev->man[mem->mem_type];
    if (man->flags & TTM_MEMTYPE_FLAG_FIXED)
        return true;
    return mem->mem_type != TTM_MEM_SYSTEM && !(man->flags & TTM_MEMTYPE_FLAG_CMA) &&
           !(mem->placement & TTM_PLACE_CACHED);
}

// Puts a reserved object into one of the allowed places. A region that already fits is kept
// without waiting for fences.
int ttm_bo_validate(ttm_buffer_object* bo, const ttm_placement* placement, bool interruptible, bool no_wait)
{
    uint32_t flags = 0;
    if (ttm_bo_mem_compat(placement, &bo->mem, &flags)) {
        // Only the access bits are taken from the matching place. Type and caching keep describing
        // the memory as it really is.
        bo->mem.placement = (bo->mem.placement & ~TTM_PLACE_ACCESS_MASK) | (flags & TTM_PLACE_ACCESS_MASK);
        if (bo->mem.mem_type == TTM_MEM_SYSTEM && !bo->ttm)
            return ttm_bo_add_tt(bo, true);
        return 0;
    }
    // The contents may still be in use by the device, so the fences have to finish before they are
    // moved.
    int err = ttm_bo_wait(bo, false, interruptible, no_wait);
    if (err)
        return err;
    ttm_mem_region mem{};
    mem.num_pages = bo->num_pages;
    mem.size = bo->num_pages * PAGE_BYTES;
    mem.page_alignment = bo->mem.page_alignment;
    err = ttm_bo_find_space(bo, placement, &mem, interruptible, no_wait);
    if (err)
        return err;
    err = handle_move_mem(bo, &mem, false, interruptible, no_wait);
    if (err) {
        // The object did not take over the new region, so its node goes back to the manager here.
        ttm_bo_mem_put(bo, &mem);
        return err;
    }
    if (bo->mem.mem_type == TTM_MEM_SYSTEM && !bo->ttm)
        return ttm_bo_add_tt(bo, true);
    return 0;
}

// ---- waits ----

int ttm_bo_wait(ttm_buffer_object* bo, bool, bool interruptible, bool no_wait)
{
    reservation_object* resv = bo->resv;
    // One time budget covers all the fences: what remains after one wait becomes the limit for the
    // next. A finished fence leaves it unchanged.
    long timeout = TTM_BO_WAIT_TICKS;
    auto wait_one = [&](fence* f) -> long {
        if (fence_is_signaled_flag(f))
            return timeout;
        // The driver may know of completion before the flag is set. Signalling the fence here lets
        // later checks stop at the flag.
        if (f->ops->signaled && f->ops->signaled(f)) {
            fence_signal(f);
            return timeout;
        }
        if (no_wait)
            return -EBUSY;
        return fence_wait_timeout(f, interruptible, timeout);
    };
    if (resv->fence_excl)
        timeout = wait_one(resv->fence_excl);
    reservation_object_list* list = resv->shared_list;
    for (uint32_t i = 0; list && timeout > 0 && i < list->shared_count; ++i)
        timeout = wait_one(list->shared[i]);
    if (timeout < 0)
        return static_cast<int>(timeout);
    // An exhausted budget is reported as -EBUSY, the same as a pending fence with no_wait.
    if (timeout == 0)
        return -EBUSY;
    // Reached once all fences are done, so the exclusive fence is cleared and no move is pending
    // any more. This changes the reservation object, which must therefore be held.
    reservation_object_add_excl_fence(resv, nullptr);
    bo->move_flags &= ~TTM_BO_MOVE_PENDING;
    return 0;
}

// The reservation is held just long enough to wait for the fences and count the writer; the count
// stays up afterwards. Pair each success with ttm_bo_cpu_write_release, and do not call that after
// an error, which leaves the count alone.
int ttm_bo_cpu_write_grab(ttm_buffer_object* bo, bool no_wait)
{
    if (no_wait) {
        if (!ttm_bo_trylock(bo))
            return -EBUSY;
    } else {
        resv_lock_plain(&bo->resv->lock);
    }
    ttm_bo_lru_remove(bo);
    int err = ttm_bo_wait(bo, false, true, no_wait);
    if (!err)
        __atomic_fetch_add(&bo->cpu_writer_count, 1, __ATOMIC_RELAXED);
    ttm_bo_unreserve(bo);
    return err;
}

void ttm_bo_cpu_write_release(ttm_buffer_object* bo)
{
    __atomic_fetch_sub(&bo->cpu_writer_count, 1, __ATOMIC_RELAXED);
}

// For callers that do not hold the manager's io lock. Those that do must use the _locked variant,
// as ttm_bo_release does.
void ttm_bo_unmap_cpu(ttm_buffer_object* bo)
{
    ttm_mem_manager* man = manager_of(bo);
    ttm_mem_io_lock(man, false);
    ttm_bo_unmap_cpu_locked(bo);
    ttm_mem_io_unlock(man);
}

// ---- delayed destroy ----

void ttm_bo_queue_delayed_work(ttm_device* dev)
{
    // Without a workqueue the objects simply stay on the list.
    if (!driver_workqueue)
        return;
    // Bit 0 says that a run is already queued. The atomic exchange lets only the first of several
    // callers queue the item.
    if (__atomic_fetch_or(&dev->pending, 1u, __ATOMIC_ACQ_REL) & 1)
        return;
    queue_delayed_work_item(driver_workqueue, &dev->wq, 1);
}

void ttm_bo_delayed_work(work_item* work)
{
    ttm_device* dev = container_of(work, ttm_device, wq.work);
    // Cleared before the walk, so an object added while it runs can queue another run and does not
    // have to rely on this one.
    __atomic_fetch_and(&dev->pending, ~1u, __ATOMIC_ACQ_REL);
    bool remaining = false;
    ttm_buffer_object* entry = next_delayed(dev, &dev->delayed_destroy_list);
    while (entry) {
        // The successor is fetched and referenced first, because cleanup_delayed unlinks the entry
        // and with it the way to the next one.
        ttm_buffer_object* next = next_delayed(dev, &entry->delayed_destroy_list);
        const int err = cleanup_delayed(entry);
        ttm_bo_list_ref_sub(entry, 1, false);
        if (err) {
            // Leaving the loop early would leak the reference already taken on the successor.
            // Entries behind a busy one wait for the next run.
            if (next)
                ttm_bo_list_ref_sub(next, 1, false);
            remaining = true;
            break;
        }
        entry = next;
    }
    // Busy entries are still on the list, so another run is queued to try them again.
    if (remaining)
        ttm_bo_queue_delayed_work(dev);
}
