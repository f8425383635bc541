// The Evergreen generation's PCI Express link (gen2 speed, ASPM, the read
// request size), its clock-gating and PIF PHY index/data pairs, the
// information request's whitelist, tiling-field decoding, UVD clocks,
// temperatures and the power-management profile and switch hooks.
#pragma once

#include <cstdint>

struct vazodu_device;


void evergreen_pcie_gen2_enable(vazodu_device* rdev);
void evergreen_program_aspm(vazodu_device* rdev);
void evergreen_aspm_if_enabled(vazodu_device* rdev);
void evergreen_fix_pci_max_read_req_size(vazodu_device* rdev);

uint32_t evergreen_cg_rreg(vazodu_device* rdev, uint32_t reg);
void evergreen_cg_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value);
uint32_t evergreen_pif_phy0_rreg(vazodu_device* rdev, uint32_t reg);
void evergreen_pif_phy0_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value);
uint32_t evergreen_pif_phy1_rreg(vazodu_device* rdev, uint32_t reg);
void evergreen_pif_phy1_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value);

int evergreen_read_info_register(vazodu_device* rdev, uint32_t reg, uint32_t* val);
// Bank width, bank height and macro-tile aspect come back as the hardware's
// codes (2 -> 1, 4 -> 2, 8 -> 3, else 0); the tile split as stored.
void evergreen_tiling_fields(uint32_t tiling_flags, uint32_t* bankw, uint32_t* bankh, uint32_t* mtaspect,
                             uint32_t* tile_split);

// Clocks in 10 kHz units.
int sumo_set_uvd_clocks(vazodu_device* rdev, uint32_t vclk, uint32_t dclk);
int sumo_set_uvd_clock(vazodu_device* rdev, uint32_t clock, uint32_t cntl_reg, uint32_t status_reg);

int evergreen_get_temperature(vazodu_device* rdev);
int sumo_get_temperature(vazodu_device* rdev);

void sumo_pm_init_profile(vazodu_device* rdev);
void btc_pm_init_profile(vazodu_device* rdev);
void evergreen_pm_misc(vazodu_device* rdev);
void evergreen_pm_prepare(vazodu_device* rdev);
void evergreen_pm_finish(vazodu_device* rdev);
