// The GART's CPU copy of its entries, binding and unbinding pages, and the
// table's two homes: system RAM (PCI GART families) or a pinned VRAM buffer.
#include "device/gart.h"

#include "device/vazodu.h"
#include "host/memory.h"
#include "host/lib/errno.h"
#include "host/lib/string.h"
#include "platform/cpu.h"

namespace {

// The IGP GARTs whose RAM table the GPU reads uncached.
bool table_needs_uncached(const vazodu_device* rdev)
{
    return rdev->family == CHIP_RS400 || rdev->family == CHIP_RS480 || rdev->family == CHIP_RS690 ||
           rdev->family == CHIP_RS740;
}

// The offset is rounded down to its page and the sum is taken in 64 bits, so a huge page count
// cannot wrap past the test. Offset 0x2000 with 3 pages gives 2 + 3 = 5, which fits a table of 5
// entries but not one of 4.
bool range_fits(const vazodu_gart& gart, uint32_t offset, uint32_t pages)
{
    return static_cast<uint64_t>(offset / VAZODU_GPU_PAGE_SIZE) + pages <= gart.num_gpu_pages;
}

void flush_if_mapped(vazodu_device* rdev)
{
    // Without a CPU view the change went only to the copy, so the GPU has nothing new to load.
    if (!rdev->gart.ptr)
        return;
    // The entries must reach memory before the flush, or the GPU could load the old ones again.
    mb();
    rdev->asic->gart.tlb_flush(rdev);
}

// Shared by vazodu_gart_unbind and the teardown. Unbound entries point at the dummy page, so a
// stray GPU access lands there and not in a page that has been given back. Pages already unbound
// are skipped, so a repeated unbind changes no entry.
void unbind_pages(vazodu_device* rdev, uint32_t offset, uint32_t pages)
{
    vazodu_gart& gart = rdev->gart;
    if (!range_fits(gart, offset, pages))
        return;
    const uint32_t first = offset / VAZODU_GPU_PAGE_SIZE;
    for (uint32_t t = first; t < first + pages; ++t) {
        if (!gart.pages[t])
            continue;
        gart.pages[t] = 0;
        gart.pages_entry[t] = rdev->dummy_page.entry;
        if (gart.ptr)
            rdev->asic->gart.set_page(rdev, t, rdev->dummy_page.entry);
    }
    flush_if_mapped(rdev);
}

}  // namespace

int vazodu_gart_init(vazodu_device* rdev)
{
    vazodu_gart& gart = rdev->gart;
    if (gart.pages)
        return 0;
    // Comes first because the copy is filled with the dummy page's entry below.
    int r = vazodu_dummy_page_init(rdev);
    if (r)
        return r;
    gart.num_cpu_pages = gart.num_gpu_pages = static_cast<uint32_t>(rdev->mc.gtt_size / VAZODU_GPU_PAGE_SIZE);
    // A 512 MiB aperture has 131072 pages, so this array takes 512 KiB and the entries 1 MiB. It
    // is zeroed because 0 means unbound; the other array is filled by the loop below.
    gart.pages = static_cast<uint32_t*>(alloc_kernel_zeroed(gart.num_cpu_pages * sizeof(uint32_t)));
    gart.pages_entry = static_cast<uint64_t*>(KernelAlloc(gart.num_gpu_pages * sizeof(uint64_t)));
    if (!gart.pages || !gart.pages_entry) {
        vazodu_gart_fini(rdev);
        return -ENOMEM;
    }
    for (uint32_t i = 0; i < gart.num_gpu_pages; ++i)
        gart.pages_entry[i] = rdev->dummy_page.entry;
    return 0;
}

void vazodu_gart_fini(vazodu_device* rdev)
{
    vazodu_gart& gart = rdev->gart;
    // Has to run before the arrays and the dummy page go, since unbinding uses all of them.
    if (gart.ready && gart.pages)
        unbind_pages(rdev, 0, gart.num_cpu_pages);
    gart.ready = false;
    free_kernel_memory(gart.pages);
    free_kernel_memory(gart.pages_entry);
    gart.pages = nullptr;
    gart.pages_entry = nullptr;
    vazodu_dummy_page_fini(rdev);
}

int vazodu_gart_bind(vazodu_device* rdev, uint32_t offset, uint32_t pages, const uint32_t* pagelist,
                     const uint32_t* dma_addr, uint32_t flags)
{
    vazodu_gart& gart = rdev->gart;
    // The whole range is tested before the first entry changes, so a refused bind leaves the table
    // as it was. Pages already bound in the range are replaced without an unbind.
    if (!gart.ready || !range_fits(gart, offset, pages))
        return -EINVAL;
    const uint32_t first = offset / VAZODU_GPU_PAGE_SIZE;
    for (uint32_t i = 0; i < pages; ++i) {
        const uint32_t t = first + i;
        gart.pages[t] = pagelist[i];
        const uint64_t entry = rdev->asic->gart.get_page_entry(dma_addr[i], flags);
        gart.pages_entry[t] = entry;
        if (gart.ptr)
            rdev->asic->gart.set_page(rdev, t, entry);
    }
    flush_if_mapped(rdev);
    return 0;
}

void vazodu_gart_unbind(vazodu_device* rdev, uint32_t offset, uint32_t pages)
{
    if (!rdev->gart.ready)
        return;
    unbind_pages(rdev, offset, pages);
}

int vazodu_gart_table_ram_alloc(vazodu_device* rdev)
{
    vazodu_gart& gart = rdev->gart;
    uint32_t bus = 0;
    void* ptr = alloc_dma_buffer(gart.table_size, &bus);
    if (!ptr)
        return -ENOMEM;
    // Done before the table is cleared, so the zeros are written with the caching the GPU expects.
    if (table_needs_uncached(rdev))
        set_pages_uncached(ptr, gart.table_size / VAZODU_GPU_PAGE_SIZE);
    gart.ptr = ptr;
    gart.table_addr = bus;
    memset(ptr, 0, gart.table_size);
    return 0;
}

void vazodu_gart_table_ram_free(vazodu_device* rdev)
{
    vazodu_gart& gart = rdev->gart;
    if (!gart.ptr)
        return;
    if (table_needs_uncached(rdev))
        set_pages_write_back(gart.ptr, gart.table_size / VAZODU_GPU_PAGE_SIZE);
    // The host has no release for DMA buffers: the table stays allocated.
    gart.ptr = nullptr;
    gart.table_addr = 0;
}

int vazodu_gart_table_vram_alloc(vazodu_device* rdev)
{
    if (rdev->gart.robj)
        return 0;
    return vazodu_bo_create(rdev, rdev->gart.table_size, VAZODU_GPU_PAGE_SIZE, true, VAZODU_GEM_DOMAIN_VRAM, 0,
                            nullptr, nullptr, &rdev->gart.robj);
}

int vazodu_gart_table_vram_pin(vazodu_device* rdev)
{
    vazodu_gart& gart = rdev->gart;
    uint64_t gpu_addr = 0;
    vazodu_bo_reserve(gart.robj);
    int r = vazodu_bo_pin(gart.robj, VAZODU_GEM_DOMAIN_VRAM, &gpu_addr);
    if (r) {
        vazodu_bo_unreserve(gart.robj);
        return r;
    }
    void* ptr = nullptr;
    r = vazodu_bo_kmap(gart.robj, &ptr);
    // Undoes the pin while the reservation is still held, in the reverse order of the steps above.
    if (r) {
        vazodu_bo_unpin(gart.robj);
        vazodu_bo_unreserve(gart.robj);
        gart.table_addr = static_cast<uint32_t>(gpu_addr);
        return r;
    }
    gart.ptr = ptr;
    vazodu_bo_unreserve(gart.robj);
    gart.table_addr = static_cast<uint32_t>(gpu_addr);

    // Entries bound while the table was unmapped live only in the copy.
    for (uint32_t t = 0; t < gart.num_gpu_pages; ++t)
        rdev->asic->gart.set_page(rdev, t, gart.pages_entry[t]);
    mb();
    rdev->asic->gart.tlb_flush(rdev);
    return 0;
}

void vazodu_gart_table_vram_unpin(vazodu_device* rdev)
{
    vazodu_gart& gart = rdev->gart;
    if (!gart.robj)
        return;
    vazodu_bo_reserve(gart.robj);
    vazodu_bo_kunmap(gart.robj);
    vazodu_bo_unpin(gart.robj);
    vazodu_bo_unreserve(gart.robj);
    // From here on, binds and unbinds change only the copy; the next pin writes it to the table
    // again. The buffer itself stays allocated.
    gart.ptr = nullptr;
}

void vazodu_gart_table_vram_free(vazodu_device* rdev)
{
    // Drops only the reference. The CPU view and the pin are given back by
    // vazodu_gart_table_vram_unpin, which must come first because it works through robj.
    if (rdev->gart.robj)
        vazodu_bo_unref(&rdev->gart.robj);
}
