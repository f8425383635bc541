// Register access in the mapped aperture and, beyond it, through the
// MM_INDEX/MM_DATA pair at its start.
#include "device/asic.h"
#include "device/mmio_regs.h"
#include "device/vazodu.h"
#include "host/time.h"
#include "host/log.h"
#include "platform/cpu.h"

namespace {

// Every aperture maps at least this much, so lower offsets never take the
// slow path.
constexpr uint32_t MIN_MMIO_SIZE = 0x10000;

volatile uint8_t* aperture(vazodu_device* rdev, uint32_t offset)
{
    return static_cast<volatile uint8_t*>(rdev->rmmio) + offset;
}

// With 0x20000 bytes mapped, offset 0x1fffc is accessed directly and 0x20000 goes through the
// index pair.
bool direct(const vazodu_device* rdev, uint32_t offset)
{
    return offset < rdev->rmmio_size || offset < MIN_MMIO_SIZE;
}

}  // namespace

uint32_t r100_mm_rreg_slow(vazodu_device* rdev, uint32_t offset)
{
    // The index and data accesses form one step: a handler using the pair in between would leave
    // MM_INDEX on another register, and the read would return that one's value.
    irq_guard irqs;
    writel(offset, aperture(rdev, vazodu_regs::MM_INDEX.offset));
    return readl(aperture(rdev, vazodu_regs::MM_DATA.offset));
}

void r100_mm_wreg_slow(vazodu_device* rdev, uint32_t offset, uint32_t value)
{
    irq_guard irqs;
    writel(offset, aperture(rdev, vazodu_regs::MM_INDEX.offset));
    writel(value, aperture(rdev, vazodu_regs::MM_DATA.offset));
}

uint32_t rreg(vazodu_device* rdev, uint32_t offset)
{
    if (direct(rdev, offset))
        return readl(aperture(rdev, offset));
    return r100_mm_rreg_slow(rdev, offset);
}

void wreg(vazodu_device* rdev, uint32_t offset, uint32_t value)
{
    if (direct(rdev, offset))
        writel(value, aperture(rdev, offset));
    else
        r100_mm_wreg_slow(rdev, offset, value);
}

uint32_t vazodu_invalid_reg_read(vazodu_device*, uint32_t reg)
{
    print_log("DRM Error Invalid callback to read register 0x%04X\n", reg);
    // A register space the family does not have: carrying on would program
    // the hardware from garbage.
    __builtin_trap();
}

void vazodu_invalid_reg_write(vazodu_device*, uint32_t reg, uint32_t value)
{
    print_log("DRM Error Invalid callback to write register 0x%04X with 0x%08X\n", reg, value);
    __builtin_trap();
}

// The access method is a per-device function pointer called without a test, so it must be set
// before the first PLL access. The MC and PCIe port accessors below work the same way.
uint32_t rreg_pll(vazodu_device* rdev, uint32_t reg)
{
    return rdev->pll_rreg(rdev, reg);
}

void wreg_pll(vazodu_device* rdev, uint32_t reg, uint32_t value)
{
    rdev->pll_wreg(rdev, reg, value);
}

uint32_t rreg_mc(vazodu_device* rdev, uint32_t reg)
{
    return rdev->mc_rreg(rdev, reg);
}

void wreg_mc(vazodu_device* rdev, uint32_t reg, uint32_t value)
{
    rdev->mc_wreg(rdev, reg, value);
}

uint32_t rreg_pcie_port(vazodu_device* rdev, uint32_t reg)
{
    return rdev->pciep_rreg(rdev, reg);
}

void wreg_pcie_port(vazodu_device* rdev, uint32_t reg, uint32_t value)
{
    rdev->pciep_wreg(rdev, reg, value);
}

bool vazodu_wait_reg(vazodu_device* rdev, reg32 r, uint32_t mask, uint32_t value)
{
    // With a timeout of 3 this reads and then waits 1 us up to three times. value must have no
    // bits outside mask, or it can never match.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if ((rreg(rdev, r) & mask) == value)
            return true;
        delay_us(1);
    }
    // One more read after the last delay, so a change during that delay still counts; with a
    // timeout of 0 it is the only read.
    return (rreg(rdev, r) & mask) == value;
}

uint8_t rreg_byte(vazodu_device* rdev, uint32_t offset)
{
    // There is no index-pair fallback for bytes, so offset must lie inside the mapped aperture;
    // the same holds for wreg_byte.
    return readb(static_cast<const volatile uint8_t*>(rdev->rmmio) + offset);
}

void wreg_byte(vazodu_device* rdev, uint32_t offset, uint8_t value)
{
    writeb(value, static_cast<volatile uint8_t*>(rdev->rmmio) + offset);
}
