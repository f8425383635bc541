// The register callbacks through which the AtomBIOS interpreter reaches the
// GPU, and the device-level set-up of either BIOS parser.
#pragma once

#include <cstdint>

struct drm_device;

// Registers are numbered in dwords, as the BIOS tables count them.
struct atom_card_callbacks {
    drm_device* dev;
    void (*reg_write)(atom_card_callbacks* info, uint32_t reg, uint32_t value);
    uint32_t (*reg_read)(atom_card_callbacks* info, uint32_t reg);
    void (*ioreg_write)(atom_card_callbacks* info, uint32_t reg, uint32_t value);
    uint32_t (*ioreg_read)(atom_card_callbacks* info, uint32_t reg);
    void (*mc_write)(atom_card_callbacks* info, uint32_t reg, uint32_t value);
    uint32_t (*mc_read)(atom_card_callbacks* info, uint32_t reg);
    void (*pll_write)(atom_card_callbacks* info, uint32_t reg, uint32_t value);
    uint32_t (*pll_read)(atom_card_callbacks* info, uint32_t reg);
};
static_assert(sizeof(atom_card_callbacks) == 9 * sizeof(void*));

uint32_t vazodu_atom_card_reg_read(atom_card_callbacks* info, uint32_t reg);
void vazodu_atom_card_reg_write(atom_card_callbacks* info, uint32_t reg, uint32_t value);
uint32_t vazodu_atom_card_io_read(atom_card_callbacks* info, uint32_t reg);
void vazodu_atom_card_io_write(atom_card_callbacks* info, uint32_t reg, uint32_t value);
uint32_t vazodu_atom_card_mc_read(atom_card_callbacks* info, uint32_t reg);
void vazodu_atom_card_mc_write(atom_card_callbacks* info, uint32_t reg, uint32_t value);
uint32_t vazodu_atom_card_pll_read(atom_card_callbacks* info, uint32_t reg);
void vazodu_atom_card_pll_write(atom_card_callbacks* info, uint32_t reg, uint32_t value);
