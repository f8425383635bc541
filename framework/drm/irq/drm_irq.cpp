// Installing the GPU's interrupt handler.
#include "framework/drm/irq/drm_vblank.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/pci.h"

uint32_t CORE_API drm_irq_entry(void* data)
{
    auto* dev = static_cast<drm_device*>(data);
    // Between an uninstall and the next install the line is not ours.
    if (!dev->irq_enabled)
        return 0;
    return dev->driver->irq_handler(0, dev);
}

int drm_irq_install(drm_device* dev, int irq)
{
    if (!(dev->driver->features & DRIVER_HAVE_IRQ) || irq == 0 || !dev->dev_private)
        return -EINVAL;
    if (dev->irq_enabled)
        return -EBUSY;
    dev->irq_enabled = true;
    if (dev->driver->irq_preinstall)
        dev->driver->irq_preinstall(dev);

    // The host keeps a handler attached for good: an install after an
    // uninstall uses the attachment it already has.
    if (dev->irq_attached != irq) {
        if (!AttachIntHandler(static_cast<uint32_t>(irq), drm_irq_entry, dev)) {
            // Not a failure of the device: it runs on without interrupts
            // (irq_enabled stays false), its fences found by polling.
            print_log("DRM Error cannot attach IRQ %d, running without interrupts\n", irq);
            dev->irq_enabled = false;
            return 0;
        }
        dev->irq_attached = irq;
    }

    int ret = 0;
    if (dev->driver->irq_postinstall) {
        ret = dev->driver->irq_postinstall(dev);
        if (ret < 0)
            dev->irq_enabled = false;
        else
            ret = 0;
    }

    // The legacy line is only delivered with INTx enabled in the command register.
    dev->irq = irq;
    if (pci_device* pdev = dev->pdev) {
        const uint16_t command = pci_config_read(pdev, PCI_COMMAND);
        pci_config_write(pdev, PCI_COMMAND, static_cast<uint16_t>(PCI_COMMAND_INTX_DISABLE.set(command, 0)));
    }
    return ret;
}

int drm_irq_uninstall(drm_device* dev)
{
    if (!dev->irq_enabled)
        return -EINVAL;
    dev->irq_enabled = false;
    if (dev->driver->irq_uninstall)
        dev->driver->irq_uninstall(dev);
    return 0;
}
