// The R420 group (families 13 to 15) and the RS400 group (families 16 and
// 17): their bring-ups and dispatch tables, and the pieces the later pre-R600
// groups reuse by name: the quad-pipe configuration, the power profiles of
// the families with one clock mode per state, and the IGP GART (which the
// RS690 group keeps).
#pragma once

#include <cstdint>

#include "device/vazodu.h"

// ---- dispatch tables ----
extern vazodu_asic_ops r420_asic_ops;
extern vazodu_asic_ops rs400_asic_ops;
extern const vazodu_gart_funcs rs400_gart_funcs;
// What the R420 table gets when the device has no BIOS image at binding.
void r420_no_bios_patch(vazodu_asic_ops* table);

// ---- R420 group ----
int r420_init(vazodu_device* rdev);
void r420_fini(vazodu_device* rdev);
// The quad pipes: how many the chip has (rdev->num_gb_pipes, and
// rdev->num_z_pipes), the tiling and pipe masks for them, the pipes' sync.
void r420_pipes_init(vazodu_device* rdev);
void r420_pm_init_profile(vazodu_device* rdev);

// ---- RS400 group ----
int rs400_init(vazodu_device* rdev);
void rs400_fini(vazodu_device* rdev);
// 0 idle, -1 when the device's poll limit ran out.
int rs400_wait_mc_idle(vazodu_device* rdev);

// ---- IGP GART (RS400 and RS690 groups) ----
// A GTT size the GART cannot map is replaced by 32 MiB, with a message.
void rs400_gart_adjust_size(vazodu_device* rdev);
// 0, -22 for a GTT size it cannot map, or the GART layer's error.
int rs400_gart_init(vazodu_device* rdev);
// 0, or -22 for a GTT size it cannot map.
int rs400_gart_enable(vazodu_device* rdev);
void rs400_gart_disable(vazodu_device* rdev);
void rs400_gart_fini(vazodu_device* rdev);
void rs400_gart_tlb_flush(vazodu_device* rdev);
uint64_t rs400_gart_get_page_entry(uint64_t addr, uint32_t flags);
void rs400_gart_set_page(vazodu_device* rdev, uint32_t i, uint64_t entry);
