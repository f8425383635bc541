// PCI Express capability registers. Registers a device's capability version
// and port type do not have read as 0 and ignore writes.
#include "host/lib/errno.h"
#include "host/pci.h"

namespace {

// The control field counts doublings of 128 bytes, so 0 to 5 covers 128 to 4096.
constexpr int READRQ_MIN = 128;
constexpr int READRQ_MAX = 4096;

uint32_t cap_version(uint16_t flags)
{
    return PCI_EXP_FLAGS_VERS.get(flags);
}

uint32_t port_type(uint16_t flags)
{
    return PCI_EXP_FLAGS_TYPE.get(flags);
}

// From version 2 on, the capability's layout has the link, slot and root registers for all port
// types; in version 1 the type decides which exist.
bool has_link(uint16_t flags)
{
    const uint32_t type = port_type(flags);
    return cap_version(flags) > 1 || type == PCI_EXP_TYPE_ENDPOINT || type == PCI_EXP_TYPE_LEG_END
           || type == PCI_EXP_TYPE_ROOT_PORT;
}

bool has_slot(uint16_t flags)
{
    const uint32_t type = port_type(flags);
    // A version 1 downstream port has slot registers only if its flags say that a slot is
    // implemented.
    return cap_version(flags) > 1 || type == PCI_EXP_TYPE_ROOT_PORT
           || (type == PCI_EXP_TYPE_DOWNSTREAM && PCI_EXP_FLAGS_SLOT.get(flags));
}

bool has_root(uint16_t flags)
{
    const uint32_t type = port_type(flags);
    return cap_version(flags) > 1 || type == PCI_EXP_TYPE_ROOT_PORT || type == PCI_EXP_TYPE_RC_EC;
}

// What a read of a register the device lacks gives.
uint32_t missing_register_value(const pci_device* dev, int pos)
{
    // A downstream port without slot registers reports a device as present, so a caller testing
    // that bit does not take it for an empty slot.
    if (pos == int(PCI_EXP_SLTSTA.offset) && port_type(dev->pcie_flags_reg) == PCI_EXP_TYPE_DOWNSTREAM)
        return PCI_EXP_SLTSTA_PDS.mask();
    return 0;
}

// Where a capability register of this width lives: 0 with *present false when
// the device lacks it, -22 for a misaligned register, 0x87 when the sum with
// the capability offset is misaligned.
template <typename T>
int locate(const pci_device* dev, int pos, bool* present, uint32_t* reg)
{
    constexpr int width = sizeof(T);
    *present = false;
    // A word may sit at offset 0x0A, but a dword there fails, since 0x0A & 3 is 2.
    if (pos & (width - 1))
        return -EINVAL;
    // An offset of 0 means that no capability has been found, so pcie_find_capability must run
    // first; until then reads give 0 and writes are dropped without an error.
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
    // The value is zeroed before this, so a caller that ignores the error still sees 0. *reg is
    // set only when the register is present.
    const int err = locate<T>(dev, pos, &present, &reg);
    if (err)
        return err;
    if (present)
        *value = pci_config_read(dev, basic_reg<T>{reg});
    else if (dev->pcie_cap)
        *value = static_cast<T>(missing_register_value(dev, pos));
    return 0;
}

// Returns 0 for a dropped write too, so success does not prove that the device was written.
template <typename T>
int write_cap(const pci_device* dev, int pos, T value)
{
    bool present;
    uint32_t reg;
    const int err = locate<T>(dev, pos, &present, &reg);
    if (!err && present)
        pci_config_write(dev, basic_reg<T>{reg}, value);
    return err;
}

}  // namespace

// Takes the cached flags word, not a device. Offsets not listed count as absent, including that of
// the flags register itself.
bool pcie_cap_has_register(uint16_t flags, int pos)
{
    switch (pos) {
    case PCI_EXP_DEVCAP.offset:
    case PCI_EXP_DEVCTL.offset:
    case PCI_EXP_DEVSTA.offset:
    case PCI_EXP_REG_F0:
        return true;
    case PCI_EXP_LNKCAP.offset:
    case PCI_EXP_LNKCTL.offset:
    case PCI_EXP_LNKSTA.offset:
        return has_link(flags);
    case PCI_EXP_SLTCAP.offset:
    case PCI_EXP_SLTCTL.offset:
    case PCI_EXP_SLTSTA.offset:
        return has_slot(flags);
    case PCI_EXP_RTCTL.offset:
    case PCI_EXP_RTCAP.offset:
    case PCI_EXP_RTSTA.offset:
        return has_root(flags);
    case PCI_EXP_DEVCAP2.offset:
    case PCI_EXP_DEVCTL2.offset:
    case PCI_EXP_LNKCAP2.offset:
    case PCI_EXP_LNKCTL2.offset:
    case PCI_EXP_LNKSTA2.offset:
        return cap_version(flags) > 1;
    default:
        return false;
    }
}

// Fills pcie_cap and pcie_flags_reg together, as the register checks need both. A device without
// the capability is searched again on each call, because 0 also stands for not looked up.
bool pcie_find_capability(pci_device* dev)
{
    if (dev->pcie_cap)
        return true;
    const int cap = pci_lookup_capability(dev, PCI_CAP_ID_EXP);
    if (cap <= 0)
        return false;
    dev->pcie_cap = uint8_t(cap);
    dev->pcie_flags_reg = pci_config_read(dev, PCI_EXP_FLAGS.at(uint32_t(cap)));
    return true;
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

// Clears before setting, so a bit in both masks ends up set. Bits in neither mask are written back
// as read. If the register is absent, the read gives 0, the write is dropped and the result is 0.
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
    pcie_read_cap_word(dev, PCI_EXP_DEVCTL.offset, &ctl);
    // A field of 2 gives 128 << 2 = 512. A failed or absent read leaves ctl at 0, which reports
    // 128.
    return READRQ_MIN << PCI_EXP_DEVCTL_READRQ.get(ctl);
}

int pcie_set_max_read_request(pci_device* dev, int size)
{
    // Of the sizes in range only powers of two can be encoded; size & (size - 1) is nonzero for
    // the others, such as 384.
    if (size < READRQ_MIN || size > READRQ_MAX || (size & (size - 1)))
        return -EINVAL;
    int log2 = 0;
    while ((1 << log2) < size)
        ++log2;
    // 128 is 2 to the 7th, so 512 has log2 9 and becomes field value 2, and 4096 becomes 5.
    const auto readrq = static_cast<uint16_t>(PCI_EXP_DEVCTL_READRQ.make(uint32_t(log2 - 7)));
    return pcie_update_cap_word(dev, PCI_EXP_DEVCTL.offset, static_cast<uint16_t>(PCI_EXP_DEVCTL_READRQ.mask()), readrq);
}
