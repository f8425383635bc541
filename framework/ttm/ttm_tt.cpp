/*
 * Keeps the array of page addresses behind a buffer and steps it through three states:
 * unpopulated, unbound and bound. The init calls allocate just the pointer array; ttm_tt_bind then
 * asks the driver's populate hook for pages before the backend maps them, and ttm_tt_alloc_pages
 * can fill the array. Teardown runs the other way, unbind, unpopulate, then the backend's destroy.
 * The state field decides which of these steps still has work to do, so repeated calls mostly fall
 * through.
 */
#include "framework/ttm/ttm_tt.h"

#include "framework/drm/core/drm_cache.h"
#include "framework/ttm/ttm_bo.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/log.h"
#include "host/page_window.h"
#include "platform/core.h"

uint32_t ttm_page_count = 0;

namespace {

constexpr uint32_t PAGE_BYTES = 4096;

// Pointer arrays above a page come from the host allocator, smaller ones from
// the driver heap; the array remembers which, so that it goes back the same way.
void* alloc_pointer_array(ttm_tt* ttm, uint64_t bytes)
{
    // Both allocators are handed a 32-bit size below, so a larger request would be cut short and
    // succeed with too small a block.
    if (bytes > 0xffffffffu)
        return nullptr;
    void* p;
    // At 4 bytes per page, 1024 pages take 4096 bytes and stay on the driver heap, while 1025 go
    // to the host.
    if (bytes > PAGE_BYTES) {
        p = KernelAlloc(static_cast<uint32_t>(bytes));
        if (p)
            memset(p, 0, static_cast<size_t>(bytes));
        ttm->pages_from_host = true;
    } else {
        p = kzalloc(static_cast<size_t>(bytes));
        ttm->pages_from_host = false;
    }
    return p;
}

void free_pointer_array(ttm_tt* ttm)
{
    if (!ttm->pages)
        return;
    if (ttm->pages_from_host)
        KernelFree(ttm->pages);
    else
        kfree(ttm->pages);
    // Cleared so that a second fini returns at the first check instead of freeing twice.
    ttm->pages = nullptr;
}

void init_common(ttm_tt* ttm, ttm_device* dev, uint32_t size, uint32_t page_flags, uint32_t dummy_page)
{
    ttm->ttm_dev = dev;
    ttm->global = dev ? dev->global : nullptr;
    // Rounds up in 64 bits, because a size near 4 GiB would wrap in 32: 4097 gives 2 pages,
    // 0xFFFFFFFF gives 0x100000.
    ttm->num_pages = static_cast<uint32_t>((static_cast<uint64_t>(size) + PAGE_BYTES - 1) / PAGE_BYTES);
    ttm->caching_state = TTM_TT_CACHED;
    ttm->page_flags = page_flags;
    ttm->state = TTM_TT_UNPOPULATED;
    ttm->dummy_read_page = dummy_page;
    ttm->swap_storage = nullptr;
    ttm->pages = nullptr;
    ttm->pages_from_host = false;
}

// Ends in func->destroy, which frees the record, so func must be set before either init runs and
// the caller must not touch the record after -ENOMEM. The state is still unpopulated here, so no
// unbind or unpopulate hook runs.
int init_failed(ttm_tt* ttm)
{
    ttm_tt_destroy(ttm);
    print_board("Failed allocating page table\n");
    return -ENOMEM;
}

// A page fresh from the host may hold another user's data.
void clear_page(uint32_t phys)
{
    void* va = map_window_page(phys);
    if (va) {
        memset(va, 0, PAGE_BYTES);
        unmap_window_address(va);
    }
}

}  // namespace

int ttm_tt_init(ttm_tt* ttm, ttm_device* dev, uint32_t size, uint32_t page_flags, uint32_t dummy_page)
{
    init_common(ttm, dev, size, page_flags, dummy_page);
    ttm->pages = static_cast<uint32_t*>(alloc_pointer_array(ttm, static_cast<uint64_t>(ttm->num_pages) * 4));
    if (!ttm->pages)
        return init_failed(ttm);
    return 0;
}

int ttm_dma_tt_init(ttm_dma_tt* ttm_dma, ttm_device* dev, uint32_t size, uint32_t page_flags, uint32_t dummy_page)
{
    ttm_tt* ttm = &ttm_dma->ttm;
    init_common(ttm, dev, size, page_flags, dummy_page);
    list_init(&ttm_dma->pages_list);
    ttm_dma->cpu_address = nullptr;
    ttm_dma->dma_address = nullptr;
    // One block carries three arrays, 4 bytes per page each: page address, CPU pointer, DMA
    // address. For 10 pages that is 120 bytes, with cpu_address at byte 40 and dma_address at byte
    // 80. The 12 relies on 4-byte pointers.
    ttm->pages = static_cast<uint32_t*>(alloc_pointer_array(ttm, static_cast<uint64_t>(ttm->num_pages) * 12));
    if (!ttm->pages)
        return init_failed(ttm);
    ttm_dma->cpu_address = reinterpret_cast<void**>(ttm->pages + ttm->num_pages);
    ttm_dma->dma_address = ttm->pages + 2 * ttm->num_pages;
    return 0;
}

void ttm_tt_fini(ttm_tt* ttm)
{
    free_pointer_array(ttm);
}

void ttm_dma_tt_fini(ttm_dma_tt* ttm_dma)
{
    free_pointer_array(&ttm_dma->ttm);
    // Both point into the block just released, so they go with it.
    ttm_dma->cpu_address = nullptr;
    ttm_dma->dma_address = nullptr;
}

void ttm_tt_destroy(ttm_tt* ttm)
{
    if (!ttm)
        return;
    // Unbinding first turns BOUND into UNBOUND, which is what lets the next test release the
    // pages. The destroy hook comes last because the record is gone after it.
    if (ttm->state == TTM_TT_BOUND)
        ttm_tt_unbind(ttm);
    if (ttm->state == TTM_TT_UNBOUND && ttm->ttm_dev && ttm->ttm_dev->driver->ttm_tt_unpopulate)
        ttm->ttm_dev->driver->ttm_tt_unpopulate(ttm);
    ttm->swap_storage = nullptr;
    ttm->func->destroy(ttm);
}

int ttm_tt_alloc_pages(ttm_tt* ttm)
{
    if (ttm->state != TTM_TT_UNPOPULATED)
        return 0;
    for (uint32_t i = 0; i < ttm->num_pages; ++i) {
        uint32_t page = AllocPage();
        if (!page) {
            // The array starts zeroed, so the walk over all entries frees just those filled so
            // far: a failure at i = 3 gives back pages 0 to 2.
            ttm_tt_free_pages(ttm);
            return -ENOMEM;
        }
        clear_page(page);
        ttm->pages[i] = page;
        ++ttm_page_count;
    }
    ttm->state = TTM_TT_UNBOUND;
    return 0;
}

void ttm_tt_free_pages(ttm_tt* ttm)
{
    for (uint32_t i = 0; i < ttm->num_pages; ++i) {
        if (ttm->pages[i]) {
            FreePage(ttm->pages[i]);
            ttm->pages[i] = 0;
            --ttm_page_count;
        }
    }
    ttm->state = TTM_TT_UNPOPULATED;
}

int ttm_tt_set_caching(ttm_tt* ttm, uint32_t placement)
{
    // Write-combining wins when both bits are set; with neither, the pages are cached.
    uint32_t state = TTM_TT_CACHED;
    if (placement & TTM_PLACE_WC)
        state = TTM_TT_WC;
    else if (placement & TTM_PLACE_UNCACHED)
        state = TTM_TT_UNCACHED;
    if (state == ttm->caching_state)
        return 0;
    // Leaving the cached state may strand dirty lines in the CPU cache, so they are flushed first.
    // A change between WC and uncached needs no flush, and an unpopulated array has no pages to
    // flush.
    if (ttm->state != TTM_TT_UNPOPULATED && ttm->caching_state == TTM_TT_CACHED)
        drm_clflush_pages(ttm->pages, ttm->num_pages);
    ttm->caching_state = state;
    return 0;
}

int ttm_tt_bind(ttm_tt* ttm, ttm_mem_region* mem)
{
    if (!ttm)
        return -EINVAL;
    if (ttm->state == TTM_TT_BOUND)
        return 0;
    // Runs on every attempt while not bound. If the backend's bind fails, the pages stay, so the
    // hook must accept an array that is already populated, as ttm_tt_alloc_pages does by returning
    // 0.
    int err = ttm->ttm_dev->driver->ttm_tt_populate(ttm);
    if (err)
        return err;
    err = ttm->func->bind(ttm, mem);
    if (err)
        return err;
    ttm->state = TTM_TT_BOUND;
    return 0;
}

void ttm_tt_unbind(ttm_tt* ttm)
{
    if (ttm->state == TTM_TT_BOUND) {
        ttm->func->unbind(ttm);
        ttm->state = TTM_TT_UNBOUND;
    }
}

void ttm_tt_depopulate(ttm_tt* ttm)
{
    // The state is not changed here; that is left to the hook, for instance through
    // ttm_tt_free_pages.
    if (ttm->state != TTM_TT_UNPOPULATED)
        ttm->ttm_dev->driver->ttm_tt_unpopulate(ttm);
}

// The result is a power of two just up to a page; above that it is a multiple of 4096. So 0 and 3
// give 4, 100 gives 128, 5000 gives 8192 and 12000 gives 12288.
uint32_t ttm_round_pot(uint32_t size)
{
    if (size && (size & (size - 1)) == 0)
        return size;
    if (size > PAGE_BYTES)
        return (size + PAGE_BYTES - 1) & ~(PAGE_BYTES - 1);
    if (size < 5)
        return 4;
    uint32_t pot = 8;
    while (pot < size)
        pot <<= 1;
    return pot;
}

int ttm_mem_accounting_init(ttm_mem_accounting*) { return 0; }
void ttm_mem_accounting_release(ttm_mem_accounting*) {}
int ttm_mem_accounting_setup() { return 0; }
int ttm_mem_accounting_charge(ttm_mem_accounting*, uint64_t, bool, bool) { return 0; }
void ttm_mem_accounting_uncharge(ttm_mem_accounting*, uint64_t) {}
void ttm_mem_accounting_page_uncharge(ttm_mem_accounting*, uint32_t) {}
