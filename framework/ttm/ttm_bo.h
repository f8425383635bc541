// TTM buffer objects: GPU-visible memory that lives in one memory type at a
// time and moves between them; references, LRU lists, placement validation,
// waits, delayed destroy; moves, io reservations and kernel mappings.
#pragma once

#include <cstdint>

#include "framework/drm/fence/drm_reservation.h"
#include "framework/drm/gem/drm_mmap_offset.h"
#include "framework/ttm/ttm_device.h"
#include "framework/ttm/ttm_tt.h"
#include "host/lib/list.h"
#include "host/ww_lock.h"

enum : uint32_t {
    TTM_BO_TYPE_DEVICE = 0,
    TTM_BO_TYPE_KERNEL = 1,
    TTM_BO_TYPE_SG = 2,
};

// Placement flags.
enum : uint32_t {
    TTM_PLACE_SYSTEM = 0x1,
    TTM_PLACE_TT = 0x2,
    TTM_PLACE_VRAM = 0x4,
    TTM_PLACE_MEM_TYPE_MASK = 0xffff,
    TTM_PLACE_CACHED = 0x10000,
    TTM_PLACE_UNCACHED = 0x20000,
    TTM_PLACE_WC = 0x40000,
    TTM_PLACE_CACHING_MASK = 0x70000,
    TTM_PLACE_NO_EVICT = 0x200000,
    TTM_PLACE_TOPDOWN = 0x400000,
    TTM_PLACE_ACCESS_MASK = 0xfff80000,   // copied from the chosen place unchanged
};

enum : uint32_t {
    TTM_BO_MOVE_PENDING = 0x1,
};

inline constexpr long TTM_BO_WAIT_TICKS = 1500;

struct ttm_place {
    uint32_t fpfn;
    uint32_t lpfn;   // 0: the manager's size
    uint32_t flags;
};

struct ttm_placement {
    uint32_t num_placement;
    const ttm_place* placement;
    uint32_t num_busy_placement;
    const ttm_place* busy_placement;
};

struct ttm_bus_placement {
    void* addr;          // kernel address when the driver keeps it mapped
    uint32_t base;
    uint32_t size;
    uint32_t offset;
    bool is_iomem;
    bool io_reserved_vm;
    uint64_t io_reserved_count;
};

struct ttm_mem_region {
    void* mm_node;       // the manager's allocation; NULL for system memory
    uint32_t start;      // first page within the memory type
    uint32_t size;       // bytes
    uint32_t num_pages;
    uint32_t page_alignment;
    uint32_t mem_type;
    uint32_t placement;
    alignas(8) ttm_bus_placement bus;
};

struct ttm_buffer_object {
    ttm_global* global;
    ttm_device* ttm_dev;
    uint32_t type;
    void (*destroy)(ttm_buffer_object* bo);
    uint32_t num_pages;
    uint32_t accounting_size;
    volatile uint32_t refs;
    volatile uint32_t list_refs;
    ttm_mem_region mem;
    void* swap_backing;
    ttm_tt* ttm;
    bool evicted;
    volatile uint32_t cpu_writer_count;
    list_links lru;
    list_links delayed_destroy_list;
    list_links swap;
    list_links io_reserve_lru;
    uint32_t move_flags;
    drm_mmap_offset_node mmap_node;
    uint64_t offset;
    uint32_t cur_placement;
    void* sg;
    reservation_object* resv;
    reservation_object ttm_resv;
    host_mutex wait_unreserved_mutex;
};

// ---- creation, references, lists ----
int ttm_bo_init(ttm_device* dev, ttm_buffer_object* bo, uint32_t size, uint32_t type,
                const ttm_placement* placement, uint32_t page_alignment, bool interruptible, void* swap_backing,
                uint32_t accounting_size, void* sg, reservation_object* resv,
                void (*destroy)(ttm_buffer_object*));
int ttm_bo_create(ttm_device* dev, uint32_t size, uint32_t type, const ttm_placement* placement,
                  uint32_t page_alignment, bool interruptible, void* swap_backing, ttm_buffer_object** out);
uint32_t ttm_bo_accounting_size(ttm_device* dev, uint32_t size, uint32_t record_size);
uint32_t ttm_bo_accounting_size_dma(ttm_device* dev, uint32_t size, uint32_t record_size);

inline ttm_buffer_object* ttm_bo_reference(ttm_buffer_object* bo)
{
    __atomic_fetch_add(&bo->refs, 1, __ATOMIC_RELAXED);
    return bo;
}
void ttm_bo_unref(ttm_buffer_object** bo);

void ttm_bo_lru_add(ttm_buffer_object* bo);
void ttm_bo_lru_remove(ttm_buffer_object* bo);
uint32_t ttm_bo_del_from_lru(ttm_buffer_object* bo);
// The same with interrupts already off, for a walk over many buffers in one
// section (inline: a submission walks each of its buffers through them).
// Links the object into its LRU lists and returns how many it joined: each
// link needs a list reference, which the caller takes (or already holds).
inline uint32_t ttm_bo_lru_link_locked(ttm_buffer_object* bo)
{
    if (bo->mem.placement & TTM_PLACE_NO_EVICT)
        return 0;
    list_add_tail(&bo->lru, &bo->ttm_dev->man[bo->mem.mem_type].lru);
    if (bo->ttm && !(bo->ttm->page_flags & TTM_PAGE_FLAG_SG)) {
        list_add_tail(&bo->swap, &bo->global->swap_lru);
        return 2;
    }
    return 1;
}
inline void ttm_bo_lru_add_locked(ttm_buffer_object* bo)
{
    if (const uint32_t links = ttm_bo_lru_link_locked(bo))
        __atomic_fetch_add(&bo->list_refs, links, __ATOMIC_RELAXED);
}
inline uint32_t ttm_bo_del_from_lru_locked(ttm_buffer_object* bo)
{
    uint32_t put = 0;
    if (list_is_linked(&bo->swap)) {
        list_del_init(&bo->swap);
        ++put;
    }
    if (list_is_linked(&bo->lru)) {
        list_del_init(&bo->lru);
        ++put;
    }
    return put;
}
// Frees the object once its last list reference goes (see list_refs).
void ttm_bo_release_list(ttm_buffer_object* bo);
inline void ttm_bo_list_ref_sub(ttm_buffer_object* bo, uint32_t count, bool never_free)
{
    if (count && __atomic_sub_fetch(&bo->list_refs, count, __ATOMIC_ACQ_REL) == 0 && !never_free)
        ttm_bo_release_list(bo);
}

// ---- reservation ----
// Takes the reservation lock without waiting: true when taken.
bool ttm_bo_trylock(ttm_buffer_object* bo);
// Reserving takes the lock (without waiting when no_wait: -16 if held), then
// takes the object off its LRU; unreserving puts it back (unless pinned).
int ttm_bo_reserve(ttm_buffer_object* bo, bool interruptible, bool no_wait, ww_acquire_context* ticket);
void ttm_bo_unreserve(ttm_buffer_object* bo);
int ttm_bo_wait_unreserved(ttm_buffer_object* bo);

// ---- placement ----
int ttm_bo_validate(ttm_buffer_object* bo, const ttm_placement* placement, bool interruptible, bool no_wait);
int ttm_bo_find_space(ttm_buffer_object* bo, const ttm_placement* placement, ttm_mem_region* mem,
                      bool interruptible, bool no_wait);
bool ttm_bo_mem_compat(const ttm_placement* placement, const ttm_mem_region* mem, uint32_t* flags);
uint32_t ttm_bo_select_caching(const ttm_mem_manager* man, uint32_t cur_placement, uint32_t proposed);
int ttm_bo_add_tt(ttm_buffer_object* bo, bool zero_alloc);
void ttm_bo_mem_put(ttm_buffer_object* bo, ttm_mem_region* mem);
bool ttm_mem_region_is_pci(ttm_device* dev, const ttm_mem_region* mem);

// ---- waits and CPU access ----
int ttm_bo_wait(ttm_buffer_object* bo, bool lazy, bool interruptible, bool no_wait);
int ttm_bo_cpu_write_grab(ttm_buffer_object* bo, bool no_wait);
void ttm_bo_cpu_write_release(ttm_buffer_object* bo);
void ttm_bo_unmap_cpu(ttm_buffer_object* bo);

// ---- delayed destroy ----
void ttm_bo_queue_delayed_work(ttm_device* dev);
void ttm_bo_delayed_work(work_item* work);

// ---- io reservations and moves ----
int ttm_mem_io_lock(ttm_mem_manager* man, bool interruptible);
void ttm_mem_io_unlock(ttm_mem_manager* man);
int ttm_mem_io_reserve(ttm_device* dev, ttm_mem_region* mem);
void ttm_mem_io_free(ttm_device* dev, ttm_mem_region* mem);
void ttm_mem_io_release(ttm_device* dev, ttm_mem_region* mem);
int ttm_mem_io_reserve_vm(ttm_buffer_object* bo);
void ttm_bo_unmap_cpu_locked(ttm_buffer_object* bo);
int ttm_mem_region_ioremap(ttm_device* dev, ttm_mem_region* mem, void** virt);
void ttm_mem_region_iounmap(ttm_device* dev, ttm_mem_region* mem, void* virt);
void ttm_bo_free_old_node(ttm_buffer_object* bo);
int ttm_bo_move_rebind(ttm_buffer_object* bo, bool evict, bool no_wait, ttm_mem_region* new_mem);
int ttm_bo_move_memcpy(ttm_buffer_object* bo, bool evict, bool no_wait, ttm_mem_region* new_mem);
int ttm_bo_move_after_copy(ttm_buffer_object* bo, fence* f, bool evict, bool no_wait, ttm_mem_region* new_mem);
void ttm_ghost_destroy(ttm_buffer_object* bo);

// ---- kernel mappings ----
enum : uint32_t {
    ttm_bo_map_vmap = 2,
    ttm_bo_map_kmap = 3,
    ttm_bo_map_iomap = 129,
    ttm_bo_map_premapped = 132,
};

struct ttm_kmap {
    void* virtual_address;   // the mapping, NULL when none
    uint32_t page;
    uint32_t bo_kmap_type;
    ttm_buffer_object* bo;
};

int ttm_bo_kmap(ttm_buffer_object* bo, uint32_t start_page, uint32_t num_pages, ttm_kmap* map);
void ttm_bo_kunmap(ttm_kmap* map);
void* ttm_map_pages(const uint32_t* pages, uint32_t count);
void ttm_unmap_pages(void* addr);
uint32_t ttm_io_prot(uint32_t caching_flags, uint32_t prot);
