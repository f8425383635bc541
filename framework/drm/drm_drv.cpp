// The one DRM device and client, registration of the GPU's PCI function, and
// small device-level services.
#include <cstdarg>

#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_gem.h"
#include "framework/drm/modeset/drm_connector.h"
#include "host/lib/errno.h"
#include "host/lib/format.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/log.h"
#include "host/memory.h"
#include "host/pci.h"
#include "platform/core.h"

// Brings up a single statically allocated device and client record in a fixed order, and offers a
// few helpers beside it. Registration prepares the client's handle table, enables bus mastering,
// sets up the device's lists and locks, then hands control to the driver's load and open hooks,
// stopping at the first failure. The helpers hand out DMA buffers, print errors and round
// logarithms, while the notification hooks at the end do nothing.
drm_device drm_static_device;
drm_file drm_static_file;
drm_device* display_drm_device;
drm_file* display_drm_file;

void drm_file_init(drm_file* file)
{
    id_map_init(&file->object_table);
    MutexInit(&file->table_lock);
}

int drm_core_init()
{
    drm_global_init();
    drm_connector_type_ids_init();
    return 0;
}

int drm_fill_in_dev(drm_device* dev, const pci_device_id*, drm_driver* driver)
{
    list_init(&dev->filelist);
    list_init(&dev->ctxlist);
    list_init(&dev->vblank_event_list);
    // Set before drm_gem_init so that the device already points to its driver there.
    dev->driver = driver;
    MutexInit(&dev->device_mutex);
    MutexInit(&dev->ctx_mutex);
    if (driver->features & DRIVER_GEM) {
        int err = drm_gem_init(dev);
        if (err) {
            print_log("DRM Error Cannot initialize graphics execution manager (GEM)\n");
            return err;
        }
    }
    return 0;
}

// The client is initialised first because the open hook receives it. Both hooks are optional, and
// a null id_entry passes 0 as driver data to load.
int drm_register_pci_device(pci_device* pdev, const pci_device_id* id_entry, drm_driver* driver)
{
    display_drm_file = &drm_static_file;
    drm_file_init(&drm_static_file);
    pci_enable_bus_master(pdev);
    drm_device* dev = &drm_static_device;
    dev->pdev = pdev;
    int err = drm_fill_in_dev(dev, id_entry, driver);
    if (err) {
        print_log("<3>DRM: Fill_in_dev failed.\n");
        return err;
    }
    if (driver->load) {
        err = driver->load(dev, id_entry ? id_entry->driver_data : 0);
        if (err)
            return err;
    }
    if (driver->open) {
        err = driver->open(dev, &drm_static_file);
        // Only a negative result counts as failure here, whereas load fails on anything non-zero.
        if (err < 0)
            return err;
    }
    return 0;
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

// Frees the memory but keeps the descriptor. Clearing vaddr makes a second release do nothing, and
// drm_dma_buffer_free relies on this function before freeing the descriptor itself.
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
    // The caller's format and arguments travel as one nested %pV argument, so the prefix and
    // message come out in a single print.
    format_va nested{fmt, &args};
    print_log("<3>[drm:%pf] *ERROR* %pV", __builtin_return_address(0), &nested);
    va_end(args);
}

// Smallest k with 2^k >= n: 5 gives 3, 8 gives 3, and both 0 and 1 give 0. Values above 2^31 stop
// at 32.
uint32_t drm_log2_ceil(uint32_t n)
{
    uint32_t k = 0;
    while (k < 32 && (uint64_t{1} << k) < n)
        ++k;
    return k;
}

int drm_notify_connector_added(drm_connector*) { return 0; }
void drm_notify_connector_removed(drm_connector*) {}
void drm_notify_hotplug_event(drm_device*) {}
void drm_device_noop() {}
