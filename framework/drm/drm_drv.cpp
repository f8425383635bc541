// Registration of the GPU's PCI function with the framework.
#include "framework/drm/drm_drv.h"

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
        if (err < 0)
            return err;
    }
    return 0;
}

