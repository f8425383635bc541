// Moves of buffer contents between regions, io reservations of bus windows,
// and kernel mappings of buffer objects.
#include "framework/ttm/ttm_bo.h"

#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/memory.h"
#include "host/page_window.h"
#include "platform/core.h"
#include "platform/cpu.h"

namespace {

constexpr uint32_t PAGE_BYTES = 4096;
constexpr uint32_t MAP_FLAGS = PG_PRESENT | PG_WRITE;

ttm_mem_manager* manager_of(ttm_device* dev, const ttm_mem_region* mem) { return &dev->man[mem->mem_type]; }

// Copies one page as 1024 words of 32 bits. The volatile pointers make every load and store happen
// as written, one word at a time, so the compiler can't turn the loop into a memcpy with other
// access sizes when one side is a bus mapping.
void copy_words(volatile uint32_t* dst, const volatile uint32_t* src)
{
    for (uint32_t i = 0; i < PAGE_BYTES / 4; ++i)
        dst[i] = src[i];
}

// Copies one page between a bus mapping and a system page, mapping the system
// page for the copy only.
int copy_page_with_system(ttm_tt* ttm, uint32_t page, void* io, bool to_io)
{
    // A zero entry means the tt holds no page at this index, so the copy fails rather than mapping
    // physical address 0.
    const uint32_t phys = ttm->pages[page];
    if (!phys)
        return -ENOMEM;
    void* sys = MapIoMem(phys, PAGE_BYTES, MAP_FLAGS);
    if (!sys)
        return -ENOMEM;
    // io covers the whole region while sys covers a single page, so only io is advanced: page 3
    // starts at word 3 * 1024 = 3072, which is byte 12288.
    auto* io_page = static_cast<uint32_t*>(io) + page * (PAGE_BYTES / 4);
    if (to_io)
        copy_words(io_page, static_cast<uint32_t*>(sys));
    else
        copy_words(static_cast<uint32_t*>(sys), io_page);
    FreeKernelSpace(sys);
    return 0;
}

// Needs bo->ttm to be set, which both callers check. The pointer is cleared because ttm_bo_kmap
// and the moves read null as "no system pages".
void destroy_tt(ttm_buffer_object* bo)
{
    ttm_tt_unbind(bo->ttm);
    ttm_tt_destroy(bo->ttm);
    bo->ttm = nullptr;
}

}  // namespace

// ---- io reservations ----

int ttm_mem_io_lock(ttm_mem_manager* man, bool)
{
    // ttm_mem_io_unlock tests the same flag, so it must not change between the two calls, or the
    // mutex would stay held or be released without being taken.
    if (!man->io_reserve_lockless)
        MutexLock(&man->io_reserve_mutex);
    return 0;
}

void ttm_mem_io_unlock(ttm_mem_manager* man)
{
    if (!man->io_reserve_lockless)
        MutexUnlock(&man->io_reserve_mutex);
}

// Only the first reservation of a region reaches the driver: going from 0 to 1 calls the hook,
// going from 1 to 2 just counts. A lockless manager calls the driver each time and counts nothing.
// Otherwise the caller holds ttm_mem_io_lock, which guards both the count and the LRU. Without a
// driver hook there is nothing to reserve and the call succeeds.
int ttm_mem_io_reserve(ttm_device* dev, ttm_mem_region* mem)
{
    const ttm_driver_ops* drv = dev->driver;
    ttm_mem_manager* man = manager_of(dev, mem);
    if (!drv->io_mem_reserve)
        return 0;
    if (man->io_reserve_lockless)
        return drv->io_mem_reserve(dev, mem);
    int err = 0;
    if (mem->bus.io_reserved_count++ == 0) {
        for (;;) {
            err = drv->io_mem_reserve(dev, mem);
            if (err != -EAGAIN || !man->use_io_reserve_lru || list_empty(&man->io_reserve_lru))
                break;
            // The head is the buffer linked longest ago, since ttm_mem_io_reserve_vm adds at the
            // tail. Releasing its reservation may free the window the driver lacked, so the driver
            // is asked again.
            ttm_buffer_object* victim = container_of(man->io_reserve_lru.next, ttm_buffer_object, io_reserve_lru);
            ttm_bo_unmap_cpu_locked(victim);
        }
        // A failed first reservation holds nothing: the next user must call
        // the driver again.
        if (err)
            mem->bus.io_reserved_count = 0;
    }
    return err;
}

// The counterpart of a counted reservation: going from 2 to 1 keeps the window, going from 1 to 0
// gives it back. The test of io_mem_reserve mirrors ttm_mem_io_reserve, which counts nothing
// without that hook.
void ttm_mem_io_release(ttm_device* dev, ttm_mem_region* mem)
{
    const ttm_driver_ops* drv = dev->driver;
    if (drv->io_mem_reserve && --mem->bus.io_reserved_count == 0 && drv->io_mem_free)
        drv->io_mem_free(dev, mem);
}

void ttm_mem_io_free(ttm_device* dev, ttm_mem_region* mem)
{
    // The fast path keeps no count, so there is nothing to give back.
    if (manager_of(dev, mem)->io_reserve_lockless)
        return;
    ttm_mem_io_release(dev, mem);
}

// Holds one reservation per buffer however often it is called, with io_reserved_vm as the record.
// Being on the LRU makes the buffer a candidate for reclaim when another reservation gets -EAGAIN.
// The caller holds the io lock.
int ttm_mem_io_reserve_vm(ttm_buffer_object* bo)
{
    ttm_mem_region* mem = &bo->mem;
    if (mem->bus.io_reserved_vm)
        return 0;
    int err = ttm_mem_io_reserve(bo->ttm_dev, mem);
    if (err)
        return err;
    // Set only after the reservation succeeded, so a failed call leaves nothing for
    // ttm_bo_unmap_cpu_locked to release.
    mem->bus.io_reserved_vm = true;
    ttm_mem_manager* man = manager_of(bo->ttm_dev, mem);
    if (man->use_io_reserve_lru)
        list_add_tail(&bo->io_reserve_lru, &man->io_reserve_lru);
    return 0;
}

// Undoes ttm_mem_io_reserve_vm; the flag makes a second call do nothing. ttm_mem_io_reserve calls
// this with the io lock already held, which is why no lock is taken here.
void ttm_bo_unmap_cpu_locked(ttm_buffer_object* bo)
{
    ttm_mem_region* mem = &bo->mem;
    if (!mem->bus.io_reserved_vm)
        return;
    mem->bus.io_reserved_vm = false;
    list_del_init(&bo->io_reserve_lru);
    ttm_mem_io_free(bo->ttm_dev, mem);
}

// Success with *virt null means the region is not bus memory. The reservation is held in that case
// too, so every successful call needs a ttm_mem_region_iounmap; after an error nothing is held.
int ttm_mem_region_ioremap(ttm_device* dev, ttm_mem_region* mem, void** virt)
{
    ttm_mem_manager* man = manager_of(dev, mem);
    *virt = nullptr;
    ttm_mem_io_lock(man, false);
    int err = ttm_mem_io_reserve(dev, mem);
    ttm_mem_io_unlock(man);
    if (err || !mem->bus.is_iomem)
        return err;
    void* addr = mem->bus.addr;
    if (!addr) {
        const uint32_t phys = mem->bus.base + mem->bus.offset;
        addr = (mem->placement & TTM_PLACE_WC) ? map_io_cached(phys, mem->bus.size)
                                               : map_io_uncached(phys, mem->bus.size);
        if (!addr) {
            ttm_mem_io_lock(man, false);
            ttm_mem_io_free(dev, mem);
            ttm_mem_io_unlock(man);
            return -ENOMEM;
        }
    }
    *virt = addr;
    return 0;
}

void ttm_mem_region_iounmap(ttm_device* dev, ttm_mem_region* mem, void* virt)
{
    ttm_mem_manager* man = manager_of(dev, mem);
    // With bus.addr set, virt is the driver's own lasting mapping and must stay; only a mapping
    // made by ttm_mem_region_ioremap is removed.
    if (virt && !mem->bus.addr)
        unmap_io(virt);
    ttm_mem_io_lock(man, false);
    ttm_mem_io_free(dev, mem);
    ttm_mem_io_unlock(man);
}

// ---- moves ----

void ttm_bo_free_old_node(ttm_buffer_object* bo) { ttm_bo_mem_put(bo, &bo->mem); }

// Moves a buffer without copying: the same system pages are unbound from the old region and bound
// to the new one, with the caching change between the two. Once the old node is released, bo->mem
// is rewritten as system memory, so a later error leaves a record that matches the unbound pages.
int ttm_bo_move_rebind(ttm_buffer_object* bo, bool, bool, ttm_mem_region* new_mem)
{
    ttm_mem_region* old = &bo->mem;
    ttm_tt* ttm = bo->ttm;
    if (old->mem_type != TTM_MEM_SYSTEM) {
        ttm_tt_unbind(ttm);
        ttm_bo_free_old_node(bo);
        // Swaps only the memory type bits and keeps the rest: 0x10002 (cached, TT) becomes 0x10001
        // (cached, system).
        old->placement = (old->placement & ~TTM_PLACE_MEM_TYPE_MASK) | TTM_PLACE_SYSTEM;
        old->mem_type = TTM_MEM_SYSTEM;
    }
    int err = ttm_tt_set_caching(ttm, new_mem->placement);
    if (err)
        return err;
    if (new_mem->mem_type != TTM_MEM_SYSTEM) {
        err = ttm_tt_bind(ttm, new_mem);
        if (err)
            return err;
    }
    *old = *new_mem;
    // The node now belongs to bo->mem; clearing the caller's pointer keeps it from being released
    // twice.
    new_mem->mm_node = nullptr;
    return 0;
}

// Moves a buffer by CPU copy. A null iomap marks a side that is reached through the tt's system
// pages instead. If both are null, no data is copied and only the region record changes. An error
// before bo->mem is switched undoes both mappings and leaves the buffer in its old region.
int ttm_bo_move_memcpy(ttm_buffer_object* bo, bool, bool, ttm_mem_region* new_mem)
{
    ttm_device* dev = bo->ttm_dev;
    ttm_mem_manager* new_man = manager_of(dev, new_mem);
    ttm_tt* ttm = bo->ttm;
    void* old_iomap = nullptr;
    void* new_iomap = nullptr;

    int err = ttm_mem_region_ioremap(dev, &bo->mem, &old_iomap);
    if (err)
        return err;
    err = ttm_mem_region_ioremap(dev, new_mem, &new_iomap);
    if (err) {
        ttm_mem_region_iounmap(dev, &bo->mem, old_iomap);
        return err;
    }

    const uint32_t pages = new_mem->num_pages;
    if (old_iomap || new_iomap) {
        if (!old_iomap &&
            (!ttm || (ttm->state == TTM_TT_UNPOPULATED && !(ttm->page_flags & TTM_PAGE_FLAG_SWAPPED)))) {
            // Nothing was ever written: the destination only needs clearing.
            memset(new_iomap, 0, static_cast<size_t>(pages) * PAGE_BYTES);
        } else {
            // The page copies go through ttm->pages, which must be filled first. An unpopulated tt
            // gets here when the source is bus memory or when its contents are swapped out.
            if (ttm && ttm->state == TTM_TT_UNPOPULATED)
                err = dev->driver->ttm_tt_populate(ttm);
            for (uint32_t i = 0; !err && i < pages; ++i) {
                if (old_iomap && new_iomap)
                    copy_words(static_cast<uint32_t*>(new_iomap) + i * (PAGE_BYTES / 4),
                               static_cast<uint32_t*>(old_iomap) + i * (PAGE_BYTES / 4));
                else if (!ttm)
                    err = -ENOMEM;
                else if (old_iomap)
                    err = copy_page_with_system(ttm, i, old_iomap, false);
                else
                    err = copy_page_with_system(ttm, i, new_iomap, true);
            }
        }
    }
    if (err) {
        ttm_mem_region_iounmap(dev, new_mem, new_iomap);
        ttm_mem_region_iounmap(dev, &bo->mem, old_iomap);
        return err;
    }

    mb();
    // Kept by value because the old mapping and node are released only after bo->mem has been
    // overwritten. No step from here on reports failure.
    ttm_mem_region old_copy = bo->mem;
    bo->mem = *new_mem;
    new_mem->mm_node = nullptr;
    if ((new_man->flags & TTM_MEMTYPE_FLAG_FIXED) && ttm)
        destroy_tt(bo);
    // The new region's reservation count was copied into bo->mem, so it is dropped there and not
    // in new_mem.
    ttm_mem_region_iounmap(dev, &bo->mem, new_iomap);
    ttm_mem_region_iounmap(dev, &old_copy, old_iomap);
    ttm_bo_mem_put(bo, &old_copy);
    return 0;
}

void ttm_ghost_destroy(ttm_buffer_object* bo) { kfree(bo); }

// Finishes a move whose copy is tracked by fence f. An eviction waits for the copy and frees the
// old region at once. Otherwise the old region goes to a ghost object, and the caller continues
// without waiting.
int ttm_bo_move_after_copy(ttm_buffer_object* bo, fence* f, bool evict, bool, ttm_mem_region* new_mem)
{
    ttm_device* dev = bo->ttm_dev;
    ttm_mem_manager* new_man = manager_of(dev, new_mem);
    const bool new_fixed = new_man->flags & TTM_MEMTYPE_FLAG_FIXED;

    reservation_object_add_excl_fence(bo->resv, f);
    if (evict) {
        int err = ttm_bo_wait(bo, false, false, false);
        if (err)
            return err;
        if (new_fixed && bo->ttm)
            destroy_tt(bo);
        ttm_bo_free_old_node(bo);
    } else {
        bo->move_flags |= TTM_BO_MOVE_PENDING;
        // The ghost holds the old region until the copy's fence signals.
        auto* ghost = static_cast<ttm_buffer_object*>(kmalloc(sizeof(ttm_buffer_object)));
        if (!ghost)
            return -ENOMEM;
        // Brings over the old region and the tt, but also list links, counts and a mutex that
        // belong to the original. Those are reset below, before the ghost is unreserved, or list
        // operations on the ghost would damage the original's neighbours.
        memcpy(static_cast<void*>(ghost), bo, sizeof *ghost);
        list_init(&ghost->lru);
        list_init(&ghost->delayed_destroy_list);
        list_init(&ghost->swap);
        list_init(&ghost->io_reserve_lru);
        ghost->mem.bus.io_reserved_vm = false;
        memset(&ghost->mmap_node, 0, sizeof ghost->mmap_node);
        ghost->cpu_writer_count = 0;
        ghost->refs = 1;
        ghost->list_refs = 1;
        ghost->accounting_size = 0;
        ghost->destroy = ttm_ghost_destroy;
        MutexInit(&ghost->wait_unreserved_mutex);
        // The copied pointer still names the original's reservation. With its own, the ghost
        // depends on this copy's fence and not on fences added to the buffer later.
        ghost->resv = &ghost->ttm_resv;
        reservation_object_init(&ghost->ttm_resv);
        ttm_bo_trylock(ghost);
        reservation_object_add_excl_fence(&ghost->ttm_resv, f);
        __atomic_fetch_add(&bo->global->bo_count, 1, __ATOMIC_RELAXED);
        // Only one of the two may keep the tt. With a fixed target the ghost takes it, so the
        // pages last as long as the old region; otherwise the buffer goes on using it.
        if (new_fixed)
            bo->ttm = nullptr;
        else
            ghost->ttm = nullptr;
        ttm_bo_unreserve(ghost);
        // Drops the ghost's only reference, leaving its end to the release path.
        ttm_bo_unref(&ghost);
    }
    bo->mem = *new_mem;
    new_mem->mm_node = nullptr;
    return 0;
}

// ---- kernel mappings ----

void* ttm_map_pages(const uint32_t* pages, uint32_t count)
{
    // The limit is 1048575 pages, or 4294963200 bytes; one page more would wrap the 32-bit size to
    // 0.
    if (!count || count > 0xffffffffu / PAGE_BYTES)
        return nullptr;
    auto* base = static_cast<uint8_t*>(AllocKernelSpace(count * PAGE_BYTES));
    if (!base)
        return nullptr;
    for (uint32_t i = 0; i < count; ++i)
        MapPage(base + i * PAGE_BYTES, pages[i], MAP_FLAGS);
    return base;
}

void ttm_unmap_pages(void* addr) { FreeKernelSpace(addr); }

uint32_t ttm_io_prot(uint32_t, uint32_t prot) { return prot; }

// Maps a page range for the kernel and holds an io reservation until ttm_bo_kunmap, for system
// pages as well. The range must lie inside the buffer: with 8 pages, a start of 6 and a count of 3
// fail because 6 > 8 - 3.
int ttm_bo_kmap(ttm_buffer_object* bo, uint32_t start_page, uint32_t num_pages, ttm_kmap* map)
{
    map->virtual_address = nullptr;
    map->page = 0;
    map->bo = bo;
    // One check of the whole range, in a form that cannot wrap.
    if (num_pages == 0 || num_pages > bo->num_pages || start_page > bo->num_pages - num_pages)
        return -EINVAL;
    ttm_device* dev = bo->ttm_dev;
    ttm_mem_region* mem = &bo->mem;
    ttm_mem_manager* man = manager_of(dev, mem);
    ttm_mem_io_lock(man, false);
    int err = ttm_mem_io_reserve(dev, mem);
    ttm_mem_io_unlock(man);
    if (err)
        return err;

    if (mem->bus.is_iomem) {
        const uint32_t offset = start_page * PAGE_BYTES;
        if (mem->bus.addr) {
            map->bo_kmap_type = ttm_bo_map_premapped;
            map->virtual_address = static_cast<uint8_t*>(mem->bus.addr) + offset;
        } else {
            map->bo_kmap_type = ttm_bo_map_iomap;
            const uint32_t phys = mem->bus.base + mem->bus.offset + offset;
            const uint32_t size = num_pages * PAGE_BYTES;
            map->virtual_address =
                (mem->placement & TTM_PLACE_WC) ? map_io_cached(phys, size) : map_io_uncached(phys, size);
        }
    } else {
        ttm_tt* ttm = bo->ttm;
        if (!ttm) {
            err = -EINVAL;
        } else if (ttm->state == TTM_TT_UNPOPULATED) {
            err = dev->driver->ttm_tt_populate(ttm);
        }
        if (!err) {
            // A single cached page can use a window slot; longer ranges need contiguous addresses,
            // and other caching also takes the ttm_map_pages path.
            if (num_pages == 1 && (mem->placement & TTM_PLACE_CACHED)) {
                map->bo_kmap_type = ttm_bo_map_kmap;
                map->page = ttm->pages[start_page];
                map->virtual_address = map_window_page(map->page);
            } else {
                map->bo_kmap_type = ttm_bo_map_vmap;
                map->virtual_address = ttm_map_pages(&ttm->pages[start_page], num_pages);
            }
        }
    }
    if (!err && !map->virtual_address)
        err = -ENOMEM;
    if (err) {
        ttm_mem_io_lock(man, false);
        ttm_mem_io_free(dev, mem);
        ttm_mem_io_unlock(man);
    }
    return err;
}

// A null address means no mapping and no reservation, as after a failed ttm_bo_kmap, so the call
// does nothing. A premapped address falls to the default case: it stays mapped, but its
// reservation is still returned.
void ttm_bo_kunmap(ttm_kmap* map)
{
    if (!map->virtual_address)
        return;
    switch (map->bo_kmap_type) {
    case ttm_bo_map_vmap:
        ttm_unmap_pages(map->virtual_address);
        break;
    case ttm_bo_map_kmap:
        unmap_window_address(map->virtual_address);
        break;
    case ttm_bo_map_iomap:
        unmap_io(map->virtual_address);
        break;
    default:
        break;
    }
    ttm_buffer_object* bo = map->bo;
    // The reservation is returned to the region bo->mem describes now, so the buffer must stay in
    // place while it is mapped.
    ttm_mem_manager* man = manager_of(bo->ttm_dev, &bo->mem);
    ttm_mem_io_lock(man, false);
    ttm_mem_io_free(bo->ttm_dev, &bo->mem);
    ttm_mem_io_unlock(man);
    map->virtual_address = nullptr;
    map->page = 0;
}
