// The driver's PCI layer: its own list of the GPU functions found on the bus,
// their address ranges (BARs and option ROM), capabilities, bus mastering,
// BAR and ROM mapping and the PCI Express capability registers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/pci_regs.h"
#include "platform/core.h"

inline constexpr uint16_t VAZODU_PCI_VENDOR_ID = 0x1002;
inline constexpr uint32_t PCI_ANY_ID = 0xFFFFFFFFu;

// Where the PCI Express table of present registers has one past the
// capability's version 2 layout.
inline constexpr int PCI_EXP_REG_F0 = 0xF0;
inline constexpr int PCIBIOS_BAD_REGISTER_NUMBER = 0x87;

// Resource flags.
enum : uint32_t {
    IORESOURCE_ROM_ENABLE = 0x1,     // ROM: enabled at scan time
    IORESOURCE_ROM_SHADOW = 0x2,     // ROM: the mapped image is the legacy shadow
    IORESOURCE_ROM_COPY = 0xC,       // ROM: a copy in memory
    IORESOURCE_PCI_FIXED = 0x10,
    IORESOURCE_IO = 0x100,
    IORESOURCE_MEM = 0x200,
    IORESOURCE_PREFETCH = 0x2000,
    IORESOURCE_ROM = 0xE200,         // read-only, cacheable, memory
};

inline constexpr int PCI_NUM_RESOURCES = 11;
inline constexpr int PCI_ROM_RESOURCE = 6;

struct pci_resource {
    uint32_t start;
    uint32_t end;     // inclusive
    uint32_t flags;
};

// Flag bits of pci_device::flags.
enum : uint8_t {
    PCI_DEV_TRANSPARENT = 1 << 0,
    PCI_DEV_MULTIFUNCTION = 1 << 1,
    PCI_DEV_BUS_MASTER = 1 << 3,
};

struct pci_device {
    list_links links;
    void* bus;                    // no bus records are built: NULL
    uint32_t busnr;
    uint32_t devfn;               // slot * 8 + function
    uint16_t vendor;
    uint16_t device;
    uint16_t subsystem_vendor;
    uint16_t subsystem_device;
    uint32_t class_code;          // class, subclass, programming interface
    uint8_t revision;
    uint8_t hdr_type;             // without the multifunction bit
    uint8_t pcie_cap;             // the scan leaves it 0
    uint8_t rom_base_reg;         // 0x30, 0x38 or 0 for none
    uint8_t pin;
    const char* name;
    const char* alt_name;         // used when name is NULL
    uint32_t irq;
    pci_resource resource[PCI_NUM_RESOURCES];
    uint16_t pcie_flags_reg;      // the scan leaves it 0
    uint8_t flags;
};

struct pci_device_node {
    list_links links;
    pci_device dev;
};

// A table of supported devices ends with an entry whose vendor is 0.
struct pci_device_id {
    uint32_t vendor;
    uint32_t device;
    uint32_t subvendor;
    uint32_t subdevice;
    uint32_t class_code;
    uint32_t class_mask;
    uint32_t driver_data;
};
static_assert(sizeof(pci_device_id) == 28);

// Configuration accesses of a register of the map at its own width (the host
// has no 8-bit configuration write).
template <typename T>
T pci_config_read(uint32_t bus, uint32_t devfn, basic_reg<T> r)
{
    if constexpr (sizeof(T) == 1)
        return PciRead8(bus, devfn, r.offset);
    else if constexpr (sizeof(T) == 2)
        return PciRead16(bus, devfn, r.offset);
    else
        return PciRead32(bus, devfn, r.offset);
}

template <typename T>
void pci_config_write(uint32_t bus, uint32_t devfn, basic_reg<T> r, T value)
{
    static_assert(sizeof(T) != 1, "no 8-bit configuration writes");
    if constexpr (sizeof(T) == 2)
        PciWrite16(bus, devfn, r.offset, value);
    else
        PciWrite32(bus, devfn, r.offset, value);
}

template <typename T>
T pci_config_read(const pci_device* dev, basic_reg<T> r)
{
    return pci_config_read(dev->busnr, dev->devfn, r);
}

template <typename T>
void pci_config_write(const pci_device* dev, basic_reg<T> r, T value)
{
    pci_config_write(dev->busnr, dev->devfn, r, value);
}

// Kept functions, the last one found first.
extern list_links pci_device_list;

// 0, -ENODEV when the bus cannot be scanned, or -ENOMEM when a function to
// keep could not be recorded.
int pci_enumerate();
// Number of functions kept, or -ENOMEM.
int pci_scan_slot(uint32_t bus, uint32_t devfn);
bool pci_is_vazodu_display(uint32_t id, uint32_t bus, uint32_t devfn);
int pci_setup_device(pci_device* dev);
void pci_read_interrupt(pci_device* dev);
void pci_size_bars(pci_device* dev, int count, uint32_t rom_reg);
const char* pci_name(const pci_device* dev);

const pci_device_id* pci_find_listed_device(pci_device_node* dest, const pci_device_id* table);
pci_device* pci_get_device_by_id(uint32_t vendor, uint32_t device, pci_device* from);
pci_device* pci_get_device_by_slot(uint32_t bus, uint32_t devfn);
pci_device* pci_get_device_by_class(uint32_t class_code, pci_device* from);

int pci_lookup_capability(pci_device* dev, int cap);
void pci_enable_bus_master(pci_device* dev);
void pci_disable_bus_master(pci_device* dev);
void pci_change_bus_master(pci_device* dev, bool enable);

// A memory BAR gives an uncached mapping, an I/O BAR its port cookie.
void* pci_map_bar(pci_device* dev, int index, uint32_t max_length);
void pci_unmap_bar(pci_device* dev, void* address);
uint32_t pci_io_cookie(uint32_t port);

// The video BIOS: the legacy shadow when it belongs to the device, else the
// ROM BAR. *size receives the image's size within the mapping.
void* pci_map_rom(pci_device* dev, size_t* size);
void pci_unmap_rom(pci_device* dev, void* image);
int pci_enable_rom(pci_device* dev);
void pci_disable_rom(pci_device* dev);
size_t pci_get_rom_size(pci_device* dev, const void* image, size_t mapped_size);
bool pci_check_rom_header(uint16_t vendor, uint16_t device, const void* image, size_t mapped_size);

// The scan does not record the PCI Express capability: looks it up once into
// pcie_cap and pcie_flags_reg; false when the device has none.
bool pcie_find_capability(pci_device* dev);
int pcie_read_cap_word(pci_device* dev, int pos, uint16_t* value);
int pcie_read_cap_dword(pci_device* dev, int pos, uint32_t* value);
int pcie_write_cap_word(pci_device* dev, int pos, uint16_t value);
int pcie_write_cap_dword(pci_device* dev, int pos, uint32_t value);
int pcie_update_cap_word(pci_device* dev, int pos, uint16_t clear, uint16_t set);
bool pcie_cap_has_register(uint16_t flags, int pos);
int pcie_get_max_read_request(pci_device* dev);
// The fastest speed of the link above the device, as the upstream bridge's
// link capabilities give it: 0x14 (2.5 GT/s), 0x15 (5.0), 0x16 (8.0); 0 when
// no PCI Express bridge leads to the device's bus.
uint8_t pcie_bus_max_link_speed(const pci_device* dev);
// The bridge whose secondary bus is the device's, as a record for config
// access (no capability looked up yet): 0, or -19 when there is none.
int pci_upstream_bridge(const pci_device* dev, pci_device* bridge);
int pcie_set_max_read_request(pci_device* dev, int size);
