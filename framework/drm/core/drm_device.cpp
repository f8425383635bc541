// The one DRM device and client, and small device-level services.
#include <cstdarg>

#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "host/lib/format.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/memory.h"
#include "platform/core.h"

// Holds the storage of the shared device and client, and builds each DMA buffer from a heap record
// and separately allocated memory. Release drops the memory and clears its address, so repeating
// it does nothing; free releases first, then drops the record.
drm_device drm_static_device;
drm_file drm_static_file;
drm_device* display_drm_device;
drm_file* display_drm_file;

void drm_file_init(drm_file* file)
{
    id_map_init(&file->object_table);
    MutexInit(&file->table_lock);
}

drm_dma_buffer* drm_dma_buffer_alloc(drm_device*, uint32_t size, uint32_t align)
{
    if (align > size)
        return nullptr;
    auto* buffer = static_cast<drm_dma_buffer*>(kzalloc(sizeof(drm_dma_buffer)));
    if (!buffer)
        return nullptr;
    buffer->vaddr = alloc_dma_buffer(size, &buffer->bus_address);
    if (!buffer->vaddr) {
        kfree(buffer);
        return nullptr;
    }
    buffer->size = size;
    return buffer;
}

void drm_dma_buffer_release(drm_device*, drm_dma_buffer* buffer)
{
    if (buffer->vaddr) {
        KernelFree(buffer->vaddr);
        buffer->vaddr = nullptr;
    }
}

void drm_dma_buffer_free(drm_device* dev, drm_dma_buffer* buffer)
{
    if (!buffer)
        return;
    drm_dma_buffer_release(dev, buffer);
    kfree(buffer);
}

int drm_pcie_get_speed_cap_mask(drm_device*, uint32_t* mask)
{
    *mask = 0;
    return -EINVAL;
}

void drm_error_print(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // Wraps the caller's arguments so that %pV expands them inside the single print_log call,
    // which must finish before va_end.
    format_va nested{fmt, &args};
    print_log("<3>[drm:%pf] *ERROR* %pV", __builtin_return_address(0), &nested);
    va_end(args);
}

uint32_t drm_log2_ceil(uint32_t n)
{
    uint32_t k = 0;
    // Finds the smallest k with 2^k >= n: 5 gives 3, while 0 and 1 give 0. The 64-bit shift lets
    // values above 0x80000000 reach 32.
    while (k < 32 && (uint64_t{1} << k) < n)
        ++k;
    return k;
}

void drm_device_noop() {}
