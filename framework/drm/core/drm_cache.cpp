// CPU cache flushing line by line with CLFLUSH. A CPU without CLFLUSH reports
// a line size of 0; there the flushes fall back to a full barrier.
#include "framework/drm/core/drm_cache.h"

#include "host/cpu_info.h"
#include "host/page_window.h"
#include "platform/core.h"
#include "platform/cpu.h"

namespace {

// Flushes single pages, page lists and scatter tables through a temporary mapping of one page at a
// time, and virtual ranges directly at their own addresses. The list, table and range flushes put
// a barrier on both sides of their loop; the single-page flush issues one only when there is no
// CLFLUSH.
constexpr uint32_t PAGE_SIZE = 4096;

// The line size must be non-zero, or the offset would never advance; callers check it first.
void flush_mapped_page(const uint8_t* p, uint32_t line)
{
    for (uint32_t off = 0; off < PAGE_SIZE; off += line)
        clflush(p + off);
}

void flush_page(uint32_t page, uint32_t line)
{
    if (!page)
        return;
    void* p = map_window_page(page);
    flush_mapped_page(static_cast<const uint8_t*>(p), line);
    unmap_window_address(p);
}

}  // namespace

void drm_clflush_page(uint32_t page)
{
    const uint32_t line = cache_line_size;
    if (!line) {
        mb();
        return;
    }
    flush_page(page, line);
}

void drm_clflush_pages(const uint32_t* pages, uint32_t count)
{
    const uint32_t line = cache_line_size;
    mb();
    if (line)
        for (uint32_t i = 0; i < count; ++i)
            flush_page(pages[i], line);
    mb();
}

void drm_clflush_sg(const sg_table* table)
{
    const uint32_t line = cache_line_size;
    mb();
    if (line)
        for (sg_page_iter it(table->sgl, table->nents); it.next();)
            flush_page(it.page(), line);
    mb();
}

void drm_clflush_virt_range(const void* addr, size_t length)
{
    const uint32_t line = cache_line_size;
    mb();
    // With a zero length, end - 1 would lie before the range.
    if (line && length) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(addr);
        const uint64_t end = static_cast<uint64_t>(start) + length;
        // Rounding down covers a partly touched first line: with 64-byte lines, 0x1030 and length
        // 0x20 flush 0x1000 and 0x1040.
        for (uint64_t p = start - start % line; p < end; p += line)
            clflush(reinterpret_cast<const void*>(static_cast<uintptr_t>(p)));
        clflush(reinterpret_cast<const void*>(static_cast<uintptr_t>(end - 1)));
    }
    mb();
}
