// The AtomBIOS card callbacks, and the device-level set-up of the legacy
// BIOS parser the families' start-up calls once the BIOS is read.
#include "device/atom_card.h"

#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "host/log.h"
#include "host/pci.h"
#include "platform/cpu.h"

namespace {

vazodu_device* card_device(atom_card_callbacks* info)
{
    return vazodu_get_device(info->dev);
}

// The I/O BAR is known by its port cookie; its registers are ports.
uint16_t io_port(const vazodu_device* rdev, uint32_t offset)
{
    return static_cast<uint16_t>(rdev->rio_mem - pci_io_cookie(0) + offset);
}

}  // namespace

uint32_t vazodu_atom_card_reg_read(atom_card_callbacks* info, uint32_t reg)
{
    return rreg(card_device(info), reg * 4);
}

void vazodu_atom_card_reg_write(atom_card_callbacks* info, uint32_t reg, uint32_t value)
{
    wreg(card_device(info), reg * 4, value);
}

// Offsets beyond the I/O BAR go through its index/data pair: the offset to
// the first port, the value at the port 4 above it.
uint32_t vazodu_atom_card_io_read(atom_card_callbacks* info, uint32_t reg)
{
    vazodu_device* rdev = card_device(info);
    const uint32_t offset = reg * 4;
    if (offset < rdev->rio_mem_size)
        return inl(io_port(rdev, offset));
    outl(offset, io_port(rdev, 0));
    return inl(io_port(rdev, 4));
}

void vazodu_atom_card_io_write(atom_card_callbacks* info, uint32_t reg, uint32_t value)
{
    vazodu_device* rdev = card_device(info);
    const uint32_t offset = reg * 4;
    if (offset < rdev->rio_mem_size) {
        outl(value, io_port(rdev, offset));
    } else {
        outl(offset, io_port(rdev, 0));
        outl(value, io_port(rdev, 4));
    }
}

uint32_t vazodu_atom_card_mc_read(atom_card_callbacks* info, uint32_t reg)
{
    return rreg_mc(card_device(info), reg);
}

void vazodu_atom_card_mc_write(atom_card_callbacks* info, uint32_t reg, uint32_t value)
{
    wreg_mc(card_device(info), reg, value);
}

uint32_t vazodu_atom_card_pll_read(atom_card_callbacks* info, uint32_t reg)
{
    return rreg_pll(card_device(info), reg);
}

void vazodu_atom_card_pll_write(atom_card_callbacks* info, uint32_t reg, uint32_t value)
{
    wreg_pll(card_device(info), reg, value);
}
