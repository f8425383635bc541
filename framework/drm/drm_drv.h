// Registration of the GPU's PCI function with the framework: the framework's
// start-up, and the one device filled in and loaded through the driver's hooks.
#pragma once

#include "framework/drm/core/drm_device.h"

int drm_core_init();
int drm_fill_in_dev(drm_device* dev, const pci_device_id* id_entry, drm_driver* driver);
int drm_register_pci_device(pci_device* pdev, const pci_device_id* id_entry, drm_driver* driver);
