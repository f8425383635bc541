// The video BIOS behind a GPU: the legacy shadow at 0xC0000 when it belongs to
// the device, else the option ROM behind the ROM BAR. ROM contents are read
// only inside the mapped range, whatever lengths the image claims.
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/memory.h"
#include "host/pci.h"
#include "host/pci_rom_regs.h"
#include "platform/core.h"

namespace {

constexpr uint32_t SHADOW_BASE = 0xC0000;
constexpr uint32_t SHADOW_SIZE = 128 * 1024;

bool has_signature(byte_reader& rom, uint64_t image)
{
    return rom.le(PCI_ROM_SIGNATURE_0, image) == PCI_ROM_SIGNATURE_0_VALUE
           && rom.le(PCI_ROM_SIGNATURE_1, image) == PCI_ROM_SIGNATURE_1_VALUE;
}

bool has_signature(const void* image, size_t size)
{
    byte_reader rom(image, size);
    return has_signature(rom, 0);
}

// The offset of the "PCIR" structure of the image at `image`, 0 when there is
// none inside the mapping.
uint64_t find_pcir(byte_reader& rom, uint64_t image)
{
    const uint64_t pcir = image + rom.le(PCI_ROM_PCIR_POINTER, image);
    if (rom.le(PCIR_SIGNATURE, pcir) != PCIR_SIGNATURE_VALUE || !rom.ok())
        return 0;
    return pcir;
}

}  // namespace

bool pci_check_rom_header(uint16_t vendor, uint16_t device, const void* image, size_t mapped_size)
{
    byte_reader rom(image, mapped_size);
    const uint64_t pcir = find_pcir(rom, 0);
    // The first 8 bytes of the structure must lie inside the mapping.
    return pcir && rom.le(PCIR_VENDOR, pcir) == vendor && rom.le(PCIR_DEVICE, pcir) == device && rom.ok();
}

size_t pci_get_rom_size(pci_device* dev, const void* image, size_t mapped_size)
{
    byte_reader rom(image, mapped_size);
    uint64_t pos = 0;
    while (rom.has(pos)) {
        if (rom.le(PCI_ROM_SIGNATURE_0, pos) != PCI_ROM_SIGNATURE_0_VALUE) {
            print_log("Error %s Invalid ROM contents\n", "pci_get_rom_size");
            break;
        }
        if (!has_signature(rom, pos))
            break;
        const uint64_t pcir = find_pcir(rom, pos);
        if (!pcir)
            break;
        const uint16_t length = rom.le(PCIR_IMAGE_LENGTH, pcir);
        const uint8_t indicator = rom.le(PCIR_INDICATOR, pcir);
        // A structure cut off by the end of the mapping ends the walk.
        if (!rom.ok())
            break;
        pos += uint64_t(length) * PCI_ROM_IMAGE_UNIT;
        if (PCIR_INDICATOR_LAST_IMAGE.get(indicator) || length == 0 || pos >= mapped_size)
            break;
    }
    return pos < mapped_size ? static_cast<size_t>(pos) : mapped_size;
}

int pci_enable_rom(pci_device* dev)
{
    const pci_resource& res = dev->resource[PCI_ROM_RESOURCE];
    if (!res.flags)
        return -ENODEV;
    const reg32 rom_reg{dev->rom_base_reg};
    const uint32_t old = pci_config_read(dev, rom_reg);
    pci_config_write(dev, rom_reg, (old & ~PCI_ROM_ADDRESS_BASE.mask()) | res.start | PCI_ROM_ADDRESS_ENABLE.mask());
    return 0;
}

void pci_disable_rom(pci_device* dev)
{
    const reg32 rom_reg{dev->rom_base_reg};
    pci_config_write(dev, rom_reg, PCI_ROM_ADDRESS_ENABLE.set(pci_config_read(dev, rom_reg), 0));
}

void* pci_map_rom(pci_device* dev, size_t* size)
{
    pci_resource& res = dev->resource[PCI_ROM_RESOURCE];
    if (res.flags & IORESOURCE_ROM_COPY) {
        *size = (res.start == 0 && res.end == 0) ? 0 : res.end - res.start + 1;
        return reinterpret_cast<void*>(static_cast<uintptr_t>(res.start));
    }

    void* shadow = map_io_uncached(SHADOW_BASE, SHADOW_SIZE);
    if (shadow) {
        if (has_signature(shadow, SHADOW_SIZE) && pci_check_rom_header(dev->vendor, dev->device, shadow, SHADOW_SIZE)) {
            res.flags |= IORESOURCE_ROM_SHADOW;
            *size = pci_get_rom_size(dev, shadow, SHADOW_SIZE);
            return shadow;
        }
        unmap_io(shadow);
    }

    if (res.flags && res.start && res.start != res.end) {
        res.flags &= ~IORESOURCE_ROM_SHADOW;
        if (pci_enable_rom(dev) != 0)
            return nullptr;
        const uint32_t rom_size = res.end - res.start + 1;
        void* rom_image = map_io_uncached(res.start, rom_size);
        if (!rom_image) {
            pci_disable_rom(dev);
            return nullptr;
        }
        if (rom_size >= PCI_ROM_MIN_SIZE && has_signature(rom_image, rom_size)
            && pci_check_rom_header(dev->vendor, dev->device, rom_image, rom_size)) {
            *size = pci_get_rom_size(dev, rom_image, rom_size);
            return rom_image;
        }
        print_log("Error %s expansion ROM has no valid VBIOS\n", "pci_map_rom");
        unmap_io(rom_image);
        pci_disable_rom(dev);
        return nullptr;
    }
    print_log("Error %s no VBIOS shadow and no ROM BAR assigned\n", "pci_map_rom");
    return nullptr;
}

void pci_unmap_rom(pci_device* dev, void* image)
{
    const pci_resource& res = dev->resource[PCI_ROM_RESOURCE];
    if (res.flags & IORESOURCE_ROM_COPY)
        return;
    unmap_io(image);
    if (!(res.flags & (IORESOURCE_ROM_ENABLE | IORESOURCE_ROM_SHADOW)))
        pci_disable_rom(dev);
}
