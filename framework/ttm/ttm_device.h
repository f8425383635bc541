// The TTM device: the memory-type managers of one GPU, the driver's hooks, the
// mmap-offset space of its buffer objects and the delayed-destroy list; and
// the range manager, the one allocator behind the managers.
#pragma once

#include <cstdint>

#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_mmap_offset.h"
#include "framework/ttm/ttm_tt.h"
#include "host/workqueue.h"
#include "platform/core.h"

struct ttm_buffer_object;
struct ttm_mem_manager;
struct ttm_mem_region;
struct ttm_place;
struct ttm_placement;
struct ttm_global;

enum : uint32_t {
    TTM_MEM_SYSTEM = 0,
    TTM_MEM_TT = 1,
    TTM_MEM_VRAM = 2,
    TTM_NUM_MEM_TYPES = 8,
};

enum : uint32_t {
    TTM_MEMTYPE_FLAG_FIXED = 0x1,
    TTM_MEMTYPE_FLAG_MAPPABLE = 0x2,
    TTM_MEMTYPE_FLAG_CMA = 0x8,
};

struct ttm_mem_manager_ops {
    int (*init)(ttm_mem_manager* man, uint64_t size);
    int (*takedown)(ttm_mem_manager* man);
    // 0 with mem->mm_node set when there was room, 0 with it NULL when not.
    int (*get_node)(ttm_mem_manager* man, ttm_buffer_object* bo, const ttm_place* place, ttm_mem_region* mem);
    void (*put_node)(ttm_mem_manager* man, ttm_mem_region* mem);
    void (*debug)(ttm_mem_manager* man, const char* prefix);
};

struct ttm_mem_manager {
    ttm_device* ttm_dev;
    bool has_type;
    bool use_type;
    uint32_t flags;
    uint64_t gpu_offset;
    uint64_t size;                 // pages
    uint32_t available_caching;
    uint32_t default_caching;
    const ttm_mem_manager_ops* func;
    void* priv;
    host_mutex io_reserve_mutex;
    bool use_io_reserve_lru;
    bool io_reserve_lockless;
    list_links io_reserve_lru;
    list_links lru;                // unreserved buffer objects, oldest first
};

struct ttm_driver_ops {
    ttm_tt* (*ttm_tt_create)(ttm_device* dev, uint32_t size, uint32_t page_flags, uint32_t dummy_page);
    int (*ttm_tt_populate)(ttm_tt* ttm);
    void (*ttm_tt_unpopulate)(ttm_tt* ttm);
    int (*invalidate_caches)(ttm_device* dev, uint32_t flags);
    int (*init_mem_type)(ttm_device* dev, uint32_t type, ttm_mem_manager* man);
    void (*evict_flags)(ttm_buffer_object* bo, ttm_placement* placement);
    int (*move)(ttm_buffer_object* bo, bool evict, bool interruptible, bool no_wait, ttm_mem_region* new_mem);
    int (*verify_access)(ttm_buffer_object* bo, drm_file* file);
    void (*move_notify)(ttm_buffer_object* bo, ttm_mem_region* new_mem);
    void* unused_slot10;
    void* unused_slot11;
    int (*io_mem_reserve)(ttm_device* dev, ttm_mem_region* mem);   // -11: retry after freeing one
    void (*io_mem_free)(ttm_device* dev, ttm_mem_region* mem);
};
static_assert(sizeof(ttm_driver_ops) == 13 * sizeof(void*));

struct ttm_device {
    list_links device_list;
    ttm_global* global;
    const ttm_driver_ops* driver;
    ttm_mem_manager man[TTM_NUM_MEM_TYPES];
    drm_mmap_offset_manager mmap_offsets;
    list_links delayed_destroy_list;
    uint32_t val_seq;
    void* device_mapping;
    delayed_work_item wq;
    volatile uint32_t pending;     // bit 0: the delayed-destroy work is queued
    bool need_dma32;
};

// The mmap-offset space of a device's buffer objects: 0x10000000 pages.
inline constexpr uint64_t TTM_MMAP_OFFSET_PAGES = 0x10000000;

int ttm_device_init(ttm_device* dev, ttm_global* global, const ttm_driver_ops* driver, void* device_mapping,
                    uint64_t file_page_offset, bool need_dma32);
int ttm_mem_manager_init(ttm_device* dev, uint32_t type, uint64_t size);

// The buffer-object global (global item 1) and the reference that carries the
// memory-accounting global into its init.
struct ttm_global {
    ttm_mem_accounting* mem_glob;
    uint32_t dummy_read_page;
    host_mutex device_list_mutex;
    list_links device_list;
    list_links swap_lru;
    volatile uint32_t bo_count;
};

struct ttm_bo_global_ref {
    drm_global_ref ref;
    ttm_mem_accounting* mem_glob;
};

int ttm_global_init(drm_global_ref* ref);
void ttm_global_release(drm_global_ref* ref);

extern const ttm_mem_manager_ops ttm_range_manager_ops;
int ttm_range_init(ttm_mem_manager* man, uint64_t size);
int ttm_range_takedown(ttm_mem_manager* man);
int ttm_range_get_node(ttm_mem_manager* man, ttm_buffer_object* bo, const ttm_place* place, ttm_mem_region* mem);
void ttm_range_put_node(ttm_mem_manager* man, ttm_mem_region* mem);
void ttm_range_debug(ttm_mem_manager* man, const char* prefix);
