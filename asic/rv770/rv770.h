// The RV7xx chips: RV770 (35), RV730 (36), RV710 (37) and RV740 (38).
// Bring-up, memory controller, GART, engine configuration, clocks, sensors and
// the DMA copy; rv770_asic_ops names them. The Evergreen and later bring-ups
// reuse the memory placement, the CP stop and teardown, the clock bypass and
// the reference clock by name.
#pragma once

#include <cstdint>

#include "device/uvd.h"
#include "device/vazodu.h"

struct vazodu_mc;

extern vazodu_asic_ops rv770_asic_ops;

// ---- bring-up ----
int rv770_init(vazodu_device* rdev);
void rv770_fini(vazodu_device* rdev);
void rv770_init_golden_registers(vazodu_device* rdev);
int rv770_pcie_gart_enable(vazodu_device* rdev);
void rv770_pcie_gart_disable(vazodu_device* rdev);
void rv770_agp_enable(vazodu_device* rdev);
int rv770_cp_load_microcode(vazodu_device* rdev);
void rv770_gpu_init(vazodu_device* rdev);

// Start-up steps the later bring-ups share; messages name `startup`.
// Writeback, fences on rings 0 and 3, the decoder with its fences (a failure
// only leaves UVD out: ring 5 unsized), the interrupt handler and ring with
// its RLC, `irq_set`, then the gfx and DMA rings.
int rv770_start_rings(vazodu_device* rdev, const char* startup, int (*irq_set)(vazodu_device*));
// The last start-up steps: the DMA engine, ring 5 with the decoder when it
// is sized (a failure only prints "<uvd_verb> initializing UVD" with its
// code) and the IB pool; 0 or the error that fails the start-up.
int rv770_finish_startup(vazodu_device* rdev, const char* startup, const char* uvd_verb);
// The pieces of the two above the Cayman start-up shares: the decoder's
// resume with its fences (a failure unsizes ring 5), the interrupt handler
// and ring (`irq_init` starts the ring, `irq_set` its sources), and ring 5
// with the decoder started. `resume` copies the decoder's firmware and sets
// its cache windows.
void rv770_resume_uvd(vazodu_device* rdev, const char* startup, int (*resume)(vazodu_device*) = rv770_uvd_resume);
int rv770_start_interrupts(vazodu_device* rdev, int (*irq_set)(vazodu_device*), int (*irq_init)(vazodu_device*));
void rv770_start_uvd_ring(vazodu_device* rdev, const char* uvd_verb);

// VRAM where the chip was posted (integrated chips) or at 0, GTT in the
// larger gap beside it.
void r700_vram_gtt_location(vazodu_device* rdev, vazodu_mc* mc);
// Both micro engines halted, the gfx ring not ready.
void r700_cp_stop(vazodu_device* rdev);
void r700_cp_fini(vazodu_device* rdev);

// ---- clocks, sensors, copy ----
// The engine and memory clocks onto their bypass, before a configuration reset.
void rv770_set_clk_bypass_mode(vazodu_device* rdev);
int rv770_set_uvd_clocks(vazodu_device* rdev, uint32_t vclk, uint32_t dclk);
uint32_t rv770_get_ref_clock(vazodu_device* rdev);
int rv770_get_temperature(vazodu_device* rdev);
vazodu_fence* rv770_copy_dma(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                             reservation_object* resv);

// The UVD clocks of the RV740 and the discrete Evergreen chips (their UPLL
// behind 0x718).
int evergreen_set_uvd_clocks(vazodu_device* rdev, uint32_t vclk, uint32_t dclk);
