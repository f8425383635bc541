// The video BIOS behind a GPU: the legacy shadow at 0xC0000 when it belongs to
// the device, else the option ROM behind the ROM BAR. ROM contents are read
// only inside the mapped range, whatever lengths the image claims.
#include "host/log.h"
#include "host/memory.h"
#include "host/pci.h"
#include "platform/core.h"
#include "platform/cpu.h"

namespace {

// With SHADOW_SIZE this spans 0xC0000 to 0xDFFFF.
constexpr uint32_t SHADOW_BASE = 0xC0000;
constexpr uint32_t SHADOW_SIZE = 128 * 1024;
constexpr uint8_t ROM_SIGNATURE_0 = 0x55;
constexpr uint8_t ROM_SIGNATURE_1 = 0xAA;
constexpr uint32_t ROM_PCIR_POINTER = 0x18;
// As rom_view::u32 assembles it, lowest byte first: 0x50, 0x43, 0x49, 0x52.
constexpr uint32_t PCIR_SIGNATURE = 0x52494350;   // "PCIR"
constexpr uint32_t PCIR_VENDOR = 4;
constexpr uint32_t PCIR_DEVICE = 6;
constexpr uint32_t PCIR_IMAGE_LENGTH = 0x10;      // in 512-byte units
constexpr uint32_t PCIR_INDICATOR = 0x15;
constexpr uint8_t PCIR_LAST_IMAGE = 0x80;
constexpr uint32_t ROM_IMAGE_UNIT = 512;
constexpr size_t ROM_MIN_SIZE = 28;
// Bits 0-10 lie below the base address in the ROM register, so pci_enable_rom can keep them while
// it replaces the address.
constexpr uint32_t ROM_ENABLE_KEEP_BITS = 0x7FF;

// Bounded reads of a mapped ROM (device memory: byte accesses only).
class rom_view {
public:
    // The view borrows the mapping: it must not outlive unmap_io, and size must not exceed what
    // was mapped, as it is the only bound checked.
    rom_view(const void* base, size_t size) : base_(static_cast<const volatile uint8_t*>(base)), size_(size) {}

    // The wider reads are built from this one, so the bound is tested here alone. Offsets are
    // 64-bit so that a sum such as image + pointer cannot wrap back into range.
    bool u8(uint64_t offset, uint8_t* out) const
    {
        if (offset >= size_)
            return false;
        *out = readb(base_ + offset);
        return true;
    }
    // A value that straddles the end of the view fails on its second byte and leaves *out
    // unwritten.
    bool u16(uint64_t offset, uint16_t* out) const
    {
        uint8_t lo, hi;
        if (!u8(offset, &lo) || !u8(offset + 1, &hi))
            return false;
        *out = static_cast<uint16_t>(lo | hi << 8);
        return true;
    }
    bool u32(uint64_t offset, uint32_t* out) const
    {
        uint16_t lo, hi;
        if (!u16(offset, &lo) || !u16(offset + 2, &hi))
            return false;
        *out = lo | uint32_t(hi) << 16;
        return true;
    }
    bool has_signature(uint64_t offset) const
    {
        uint8_t a, b;
        return u8(offset, &a) && u8(offset + 1, &b) && a == ROM_SIGNATURE_0 && b == ROM_SIGNATURE_1;
    }
    size_t size() const { return size_; }

private:
    const volatile uint8_t* base_;
    size_t size_;
};

// The offset of the "PCIR" structure of the image at `image`, 0 when there is
// none inside the view.
uint64_t find_pcir(const rom_view& rom, uint64_t image)
{
    uint16_t pointer;
    uint32_t signature;
    if (!rom.u16(image + ROM_PCIR_POINTER, &pointer))
        return 0;
    // The pointer counts from the image's own start: an image at 0x10000 with pointer 0x40 has its
    // structure at 0x10040. A pointer that leads outside the view fails in the u32 read below.
    const uint64_t pcir = image + pointer;
    if (!rom.u32(pcir, &signature) || signature != PCIR_SIGNATURE)
        return 0;
    return pcir;
}

}  // namespace

// Compares the ids of the image at offset 0 only, and does not test the 0x55 0xAA signature;
// pci_map_rom does that first.
bool pci_check_rom_header(uint16_t vendor, uint16_t device, const void* image, size_t mapped_size)
{
    const rom_view rom(image, mapped_size);
    const uint64_t pcir = find_pcir(rom, 0);
    uint16_t v = 0, d = 0;
    // The first 8 bytes of the structure must lie inside the mapping.
    return pcir && rom.u16(pcir + PCIR_VENDOR, &v) && rom.u16(pcir + PCIR_DEVICE, &d) && v == vendor
           && d == device;
}

// Adds up the image lengths, capped at the mapping: images of 0x80 and 0x40 units give 0x10000 +
// 0x8000 = 0x18000. A walk that breaks off early returns the bytes passed so far, 0 when the first
// image is bad.
size_t pci_get_rom_size(pci_device* dev, const void* image, size_t mapped_size)
{
    const rom_view rom(image, mapped_size);
    uint64_t pos = 0;
    for (;;) {
        uint8_t first;
        if (!rom.u8(pos, &first))
            break;
        if (first != ROM_SIGNATURE_0) {
            print_log("Error %s Invalid ROM contents\n", "pci_get_rom_size");
            break;
        }
        if (!rom.has_signature(pos))
            break;
        const uint64_t pcir = find_pcir(rom, pos);
        uint16_t length;
        uint8_t indicator;
        // A structure cut off by the end of the mapping ends the walk.
        if (!pcir || !rom.u16(pcir + PCIR_IMAGE_LENGTH, &length) || !rom.u8(pcir + PCIR_INDICATOR, &indicator))
            break;
        // Added before the tests below so that the last image counts too. A length of 0 would
        // leave pos in place and repeat the same image forever, so it also ends the walk.
        pos += uint64_t(length) * ROM_IMAGE_UNIT;
        if (indicator & PCIR_LAST_IMAGE || length == 0 || pos >= mapped_size)
            break;
    }
    return pos < mapped_size ? static_cast<size_t>(pos) : mapped_size;
}

// Fails only when the ROM resource has no flags. res.start is ORed over the kept low bits, so it
// must have bits 0-10 clear.
int pci_enable_rom(pci_device* dev)
{
    const pci_resource& res = dev->resource[PCI_ROM_RESOURCE];
    if (!res.flags)
        return -1;
    const uint32_t old = PciRead32(dev->busnr, dev->devfn, dev->rom_base_reg);
    PciWrite32(dev->busnr, dev->devfn, dev->rom_base_reg,
               (old & ROM_ENABLE_KEEP_BITS) | res.start | IORESOURCE_ROM_ENABLE);
    return 0;
}

void pci_disable_rom(pci_device* dev)
{
    const uint32_t reg = PciRead32(dev->busnr, dev->devfn, dev->rom_base_reg);
    PciWrite32(dev->busnr, dev->devfn, dev->rom_base_reg, reg & ~IORESOURCE_ROM_ENABLE);
}

// Tries an existing copy, then the shadow, then the ROM BAR. *size is written only on success, and
// the result goes back through pci_unmap_rom.
void* pci_map_rom(pci_device* dev, size_t* size)
{
    pci_resource& res = dev->resource[PCI_ROM_RESOURCE];
    // For a copy, res.start is itself the pointer to use. Start and end both 0 mean an empty copy,
    // which the inclusive formula would count as 1 byte.
    if (res.flags & IORESOURCE_ROM_COPY) {
        *size = (res.start == 0 && res.end == 0) ? 0 : res.end - res.start + 1;
        return reinterpret_cast<void*>(static_cast<uintptr_t>(res.start));
    }

    void* shadow = map_io_uncached(SHADOW_BASE, SHADOW_SIZE);
    if (shadow) {
        const rom_view rom(shadow, SHADOW_SIZE);
        if (rom.has_signature(0) && pci_check_rom_header(dev->vendor, dev->device, shadow, SHADOW_SIZE)) {
            // Tells pci_unmap_rom to leave the ROM register alone, since this path never enabled
            // the ROM.
            res.flags |= IORESOURCE_ROM_SHADOW;
            *size = pci_get_rom_size(dev, shadow, SHADOW_SIZE);
            return shadow;
        }
        unmap_io(shadow);
    }

    if (res.flags && res.start && res.start != res.end) {
        // A flag left from an earlier shadow mapping would make pci_unmap_rom skip the disable
        // this path needs.
        res.flags &= ~IORESOURCE_ROM_SHADOW;
        if (pci_enable_rom(dev) != 0)
            return nullptr;
        // The end is inclusive: 0xFE000000 to 0xFE01FFFF is 0x20000 bytes.
        const uint32_t rom_size = res.end - res.start + 1;
        void* rom_image = map_io_uncached(res.start, rom_size);
        if (!rom_image) {
            pci_disable_rom(dev);
            return nullptr;
        }
        const rom_view rom(rom_image, rom_size);
        if (rom_size >= ROM_MIN_SIZE && rom.has_signature(0)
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
    // Decoding is switched off only if the resource is neither marked as enabled nor served from
    // the shadow.
    if (!(res.flags & (IORESOURCE_ROM_ENABLE | IORESOURCE_ROM_SHADOW)))
        pci_disable_rom(dev);
}
