// The GPUs this driver supports, and the boards whose hybrid graphics need a
// quirk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/pci.h"

// 699 entries and the terminating one. The driver data is the chip family
// ORed with the flag bits of device/vazodu.h.
inline constexpr size_t VAZODU_PCI_ID_COUNT = 699;
extern const pci_device_id vazodu_pci_id_table[VAZODU_PCI_ID_COUNT + 1];

struct vazodu_px_quirk {
    uint32_t chip_vendor;
    uint32_t chip_device;
    uint32_t subsys_vendor;
    uint32_t subsys_device;
    uint32_t px_quirk_flags;
};
// Ends at an entry whose device is 0.
extern const vazodu_px_quirk vazodu_px_quirk_list[];
