// Kernel memory and mappings, and copies to and from user memory.
#include "host/memory.h"

#include "host/lib/heap.h"
#include "host/lib/string.h"
#include "platform/core.h"
#include "platform/cpu.h"

namespace {

constexpr uint32_t DMA_GRANULE = 32 * 1024;

}  // namespace

// ---- memory and mappings ----

void* alloc_kernel_zeroed(uint32_t size)
{
    void* p = KernelAlloc(size);
    if (p)
        memset(p, 0, size);
    return p;
}

void free_kernel_memory(void* p) { KernelFree(p); }

void* alloc_dma_buffer(uint32_t size, uint32_t* phys)
{
    const uint64_t rounded = (static_cast<uint64_t>(size) + DMA_GRANULE - 1) / DMA_GRANULE * DMA_GRANULE;
    if (rounded == 0 || rounded > UINT32_MAX)
        return nullptr;
    void* p = alloc_kernel_zeroed(static_cast<uint32_t>(rounded));
    if (p && phys)
        *phys = GetPgAddr(p);
    return p;
}

void* map_io_uncached(uint32_t phys, uint32_t size) { return MapIoMem(phys, size, PG_UNCACHED); }
void* map_io_cached(uint32_t phys, uint32_t size) { return MapIoMem(phys, size, PG_CACHED); }
void unmap_io(void* addr) { FreeKernelSpace(addr); }

int set_pages_uncached(void* addr, uint32_t pages) { return 0; }
int set_pages_write_back(void* addr, uint32_t pages) { return 0; }

void* dup_memory(const void* src, size_t len)
{
    void* p = kmalloc(len);
    if (p)
        memcpy(p, src, len);
    return p;
}

char* dup_string(const char* s)
{
    return static_cast<char*>(dup_memory(s, strlen(s) + 1));
}

// ---- user memory ----

namespace {

// Moves nothing unless every byte of the user side lies in the user range, so
// a caller can never make the driver copy kernel memory on its behalf.
uint32_t copy_user(void* dst, const void* src, uint32_t len, const void* user_side)
{
    if (len == 0)
        return 0;
    if (!user_range_ok(reinterpret_cast<uintptr_t>(user_side), len))
        return len;
    memcpy(dst, src, len);
    return 0;
}

}  // namespace

uint32_t copy_to_user(void* user_dst, const void* src, uint32_t len) { return copy_user(user_dst, src, len, user_dst); }

uint32_t copy_from_user(void* dst, const void* user_src, uint32_t len)
{
    return copy_user(dst, user_src, len, user_src);
}
