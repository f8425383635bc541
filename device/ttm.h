// The driver side of TTM: memory types, eviction targets, moves (GPU copy on
// the copy ring, through GTT when one side is plain system memory, CPU copy
// as the fallback) and the page arrays bound through the GART.
#pragma once

#include <cstdint>

#include "framework/drm/core/drm_device.h"
#include "framework/ttm/ttm_bo.h"

struct vazodu_device;
struct vazodu_bo;
struct sg_table;

// The buffer layer's state in the device record.
struct vazodu_mman {
    drm_global_ref mem_global_ref;
    ttm_bo_global_ref bo_global_ref;
    ttm_device bdev;
    bool mem_global_referenced;
    bool initialized;
    // Bytes of buffers currently in VRAM and in GTT, and bytes moved; 64-bit
    // atomics, since moves and destruction also run on the driver thread.
    volatile uint64_t vram_usage;
    volatile uint64_t gtt_usage;
    volatile uint64_t num_bytes_moved;
    // Bytes pinned in VRAM and elsewhere: plain additions under a reservation.
    uint64_t vram_pin_size;
    uint64_t gart_pin_size;
    vazodu_bo* stolen_vga_memory;          // holds back the first 16 MiB of VRAM
};

// The page array of a buffer outside VRAM.
struct vazodu_ttm_tt {
    ttm_dma_tt ttm;                        // first
    vazodu_device* rdev;
    uint64_t offset;                       // GART byte offset of the current binding
};

extern ttm_driver_ops vazodu_bo_driver;
extern const ttm_tt_backend_ops vazodu_backend_ops;

vazodu_device* vazodu_get_rdev(ttm_device* bdev);

ttm_tt* vazodu_ttm_tt_create(ttm_device* bdev, uint32_t size, uint32_t page_flags, uint32_t dummy_read_page);
int vazodu_ttm_tt_populate(ttm_tt* ttm);
void vazodu_ttm_tt_unpopulate(ttm_tt* ttm);
int vazodu_ttm_invalidate_caches(ttm_device* bdev, uint32_t flags);
int vazodu_ttm_init_mem_type(ttm_device* bdev, uint32_t type, ttm_mem_manager* man);
void vazodu_ttm_evict_flags(ttm_buffer_object* bo, ttm_placement* placement);
int vazodu_ttm_move(ttm_buffer_object* bo, bool evict, bool interruptible, bool no_wait_gpu, ttm_mem_region* new_mem);
int vazodu_ttm_verify_access(ttm_buffer_object* bo, drm_file* file);
int vazodu_ttm_io_mem_reserve(ttm_device* bdev, ttm_mem_region* mem);
void vazodu_ttm_io_mem_free(ttm_device* bdev, ttm_mem_region* mem);

int vazodu_ttm_backend_bind(ttm_tt* ttm, ttm_mem_region* mem);
int vazodu_ttm_backend_unbind(ttm_tt* ttm);
void vazodu_ttm_backend_destroy(ttm_tt* ttm);

int vazodu_ttm_mem_global_init(drm_global_ref* ref);
void vazodu_ttm_mem_global_release(drm_global_ref* ref);

// Limits the VRAM that buffers may be placed in; nothing before the TTM
// device exists.
void vazodu_ttm_set_active_vram_size(vazodu_device* rdev, uint64_t size);
int vazodu_move_blit(ttm_buffer_object* bo, bool evict, bool no_wait_gpu, ttm_mem_region* new_mem,
                     ttm_mem_region* old_mem);
// Expands an imported scatter table into page and bus addresses: 0, or -1
// when it holds more than max_pages pages.
int vazodu_ttm_sg_to_pages(const sg_table* sgt, uint32_t* pages, uint32_t* addrs, uint32_t max_pages);
