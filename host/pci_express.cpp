// PCI Express capability registers. Registers a device's capability version
// and port type do not have read as 0 and ignore writes.
#include "host/lib/errno.h"
#include "host/pci.h"

namespace {

constexpr uint16_t EXP_FLAGS_VERSION = 0x000F;
constexpr uint16_t EXP_FLAGS_TYPE = 0x00F0;
constexpr uint16_t EXP_FLAGS_SLOT = 0x0100;
constexpr int EXP_TYPE_ENDPOINT = 0x0;
constexpr int EXP_TYPE_LEGACY_ENDPOINT = 0x1;
constexpr int EXP_TYPE_ROOT_PORT = 0x4;
constexpr int EXP_TYPE_DOWNSTREAM = 0x6;
constexpr int EXP_TYPE_ROOT_EVENT_COLLECTOR = 0xA;
constexpr int READRQ_SHIFT = 12;
constexpr int READRQ_MIN = 128;
constexpr int READRQ_MAX = 4096;

int cap_version(uint16_t flags)
{
    return flags & EXP_FLAGS_VERSION;
}

int port_type(uint16_t flags)
{
    return (flags & EXP_FLAGS_TYPE) >> 4;
}

bool has_link(uint16_t flags)
{
    const int type = port_type(flags);
    return cap_version(flags) > 1 || type == EXP_TYPE_ENDPOINT || type == EXP_TYPE_LEGACY_ENDPOINT
           || type == EXP_TYPE_ROOT_PORT;
}

bool has_slot(uint16_t flags)
{
    const int type = port_type(flags);
    return cap_version(flags) > 1 || type == EXP_TYPE_ROOT_PORT
           || (type == EXP_TYPE_DOWNSTREAM && (flags & EXP_FLAGS_SLOT));
}

bool has_root(uint16_t flags)
{
    const int type = port_type(flags);
    return cap_version(flags) > 1 || type == EXP_TYPE_ROOT_PORT || type == EXP_TYPE_ROOT_EVENT_COLLECTOR;
}

// What a read of a register the device lacks gives.
uint32_t missing_register_value(const pci_device* dev, int pos)
{
    if (pos == PCI_EXP_SLTSTA && port_type(dev->pcie_flags_reg) == EXP_TYPE_DOWNSTREAM)
        return PCI_EXP_SLTSTA_PDS;
    return 0;
}

void config_write(const pci_device* dev, uint32_t reg, uint16_t value)
{
    PciWrite16(dev->busnr, dev->devfn, reg, value);
}

void config_write(const pci_device* dev, uint32_t reg, uint32_t value)
{
    PciWrite32(dev->busnr, dev->devfn, reg, value);
}

void config_read(const pci_device* dev, uint32_t reg, uint16_t* value)
{
    *value = PciRead16(dev->busnr, dev->devfn, reg);
}

void config_read(const pci_device* dev, uint32_t reg, uint32_t* value)
{
    *value = PciRead32(dev->busnr, dev->devfn, reg);
}

// Where a capability register of this width lives: 0 with *present false when
// the device lacks it, -22 for a misaligned register, 0x87 when the sum with
// the capability offset is misaligned.
template <typename T>
int locate(const pci_device* dev, int pos, bool* present, uint32_t* reg)
{
    constexpr int width = sizeof(T);
    *present = false;
    if (pos & (width - 1))
        return -EINVAL;
    if (!dev->pcie_cap || !pcie_cap_has_register(dev->pcie_flags_reg, pos))
        return 0;
    *reg = dev->pcie_cap + static_cast<uint32_t>(pos);
    if (*reg & (width - 1))
        return PCIBIOS_BAD_REGISTER_NUMBER;
    *present = true;
    return 0;
}

template <typename T>
int read_cap(const pci_device* dev, int pos, T* value)
{
    *value = 0;
    bool present;
    uint32_t reg;
    const int err = locate<T>(dev, pos, &present, &reg);
    if (err)
        return err;
    if (present)
        config_read(dev, reg, value);
    else if (dev->pcie_cap)
        *value = static_cast<T>(missing_register_value(dev, pos));
    return 0;
}

template <typename T>
int write_cap(const pci_device* dev, int pos, T value)
{
    bool present;
    uint32_t reg;
    const int err = locate<T>(dev, pos, &present, &reg);
    if (!err && present)
        config_write(dev, reg, value);
    return err;
}

}  // namespace

bool pcie_cap_has_register(uint16_t flags, int pos)
{
    switch (pos) {
    case PCI_EXP_DEVCAP:
    case PCI_EXP_DEVCTL:
    case PCI_EXP_DEVSTA:
    case PCI_EXP_REG_F0:
        return true;
    case PCI_EXP_LNKCAP:
    case PCI_EXP_LNKCTL:
    case PCI_EXP_LNKSTA:
        return has_link(flags);
    case PCI_EXP_SLTCAP:
    case PCI_EXP_SLTCTL:
    case PCI_EXP_SLTSTA:
        return has_slot(flags);
    case PCI_EXP_RTCTL:
    case PCI_EXP_RTCAP:
    case PCI_EXP_RTSTA:
        return has_root(flags);
    case PCI_EXP_DEVCAP2:
    case PCI_EXP_DEVCTL2:
    case PCI_EXP_LNKCAP2:
    case PCI_EXP_LNKCTL2:
    case PCI_EXP_LNKSTA2:
        return cap_version(flags) > 1;
    default:
        return false;
    }
}

int pcie_read_cap_word(pci_device* dev, int pos, uint16_t* value)
{
    return read_cap(dev, pos, value);
}

int pcie_read_cap_dword(pci_device* dev, int pos, uint32_t* value)
{
    return read_cap(dev, pos, value);
}

int pcie_write_cap_word(pci_device* dev, int pos, uint16_t value)
{
    return write_cap(dev, pos, value);
}

int pcie_write_cap_dword(pci_device* dev, int pos, uint32_t value)
{
    return write_cap(dev, pos, value);
}

int pcie_update_cap_word(pci_device* dev, int pos, uint16_t clear, uint16_t set)
{
    uint16_t value;
    const int err = pcie_read_cap_word(dev, pos, &value);
    if (err)
        return err;
    return pcie_write_cap_word(dev, pos, static_cast<uint16_t>((value & ~clear) | set));
}

int pcie_get_max_read_request(pci_device* dev)
{
    uint16_t ctl;
    pcie_read_cap_word(dev, PCI_EXP_DEVCTL, &ctl);
    return READRQ_MIN << ((ctl & PCI_EXP_DEVCTL_READRQ) >> READRQ_SHIFT);
}

int pcie_set_max_read_request(pci_device* dev, int size)
{
    if (size < READRQ_MIN || size > READRQ_MAX || (size & (size - 1)))
        return -EINVAL;
    int log2 = 0;
    while ((1 << log2) < size)
        ++log2;
    const uint16_t field = static_cast<uint16_t>((log2 - 7) << READRQ_SHIFT);
    return pcie_update_cap_word(dev, PCI_EXP_DEVCTL, PCI_EXP_DEVCTL_READRQ, field);
}
