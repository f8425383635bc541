// Page arrays: the host pages behind a buffer object that lives outside fixed
// memory, their caching state, binding through a backend, and the size
// rounding and memory accounting of the buffer-object layer.
#pragma once

#include <cstdint>

#include "platform/core.h"

struct ttm_device;
struct ttm_global;
struct ttm_tt;
struct ttm_mem_region;

enum : uint32_t {
    TTM_PAGE_FLAG_SWAPPED = 0x10,
    TTM_PAGE_FLAG_ZERO_ALLOC = 0x40,
    TTM_PAGE_FLAG_DMA32 = 0x80,
    TTM_PAGE_FLAG_SG = 0x100,
};

enum : uint32_t {
    TTM_TT_UNCACHED = 0,
    TTM_TT_WC = 1,
    TTM_TT_CACHED = 2,
};

enum : uint32_t {
    TTM_TT_BOUND = 0,
    TTM_TT_UNBOUND = 1,
    TTM_TT_UNPOPULATED = 2,
};

struct ttm_tt_backend_ops {
    int (*bind)(ttm_tt* ttm, ttm_mem_region* mem);
    int (*unbind)(ttm_tt* ttm);   // must succeed
    void (*destroy)(ttm_tt* ttm); // frees the record
};

struct ttm_tt {
    ttm_device* ttm_dev;
    const ttm_tt_backend_ops* func;
    uint32_t dummy_read_page;
    uint32_t* pages;              // physical page addresses, 0 when not allocated
    uint32_t page_flags;
    uint32_t num_pages;
    void* sg;
    ttm_global* global;
    void* swap_storage;
    uint32_t caching_state;
    uint32_t state;
    // How the pointer array was allocated, so that it goes back the same way.
    bool pages_from_host;
};

struct ttm_dma_tt {
    ttm_tt ttm;
    void** cpu_address;
    uint32_t* dma_address;
    list_links pages_list;
};

// Host pages held by page arrays.
extern uint32_t ttm_page_count;

int ttm_tt_init(ttm_tt* ttm, ttm_device* dev, uint32_t size, uint32_t page_flags, uint32_t dummy_page);
int ttm_dma_tt_init(ttm_dma_tt* ttm_dma, ttm_device* dev, uint32_t size, uint32_t page_flags,
                    uint32_t dummy_page);
void ttm_tt_fini(ttm_tt* ttm);
void ttm_dma_tt_fini(ttm_dma_tt* ttm_dma);
void ttm_tt_destroy(ttm_tt* ttm);
int ttm_tt_alloc_pages(ttm_tt* ttm);
void ttm_tt_free_pages(ttm_tt* ttm);
int ttm_tt_set_caching(ttm_tt* ttm, uint32_t placement);
int ttm_tt_bind(ttm_tt* ttm, ttm_mem_region* mem);
void ttm_tt_unbind(ttm_tt* ttm);
void ttm_tt_depopulate(ttm_tt* ttm);

uint32_t ttm_round_pot(uint32_t size);

// Memory accounting: this system accounts nothing, every charge succeeds.
struct ttm_mem_accounting {
    uint32_t reserved[18];
};
int ttm_mem_accounting_init(ttm_mem_accounting* glob);
void ttm_mem_accounting_release(ttm_mem_accounting* glob);
int ttm_mem_accounting_setup();
int ttm_mem_accounting_charge(ttm_mem_accounting* glob, uint64_t size, bool no_wait, bool interruptible);
void ttm_mem_accounting_uncharge(ttm_mem_accounting* glob, uint64_t size);
void ttm_mem_accounting_page_uncharge(ttm_mem_accounting* glob, uint32_t page);
