// The Southern Islands family's driver entry points, one block per subject.
#pragma once

#include <cstdint>

#include "device/ib.h"
#include "device/vazodu.h"

// ---- the VM-mode IB checker of the graphics and compute rings ----

// Whether a register below the context registers (byte offset) may be
// written by a VM-mode IB; prints the refusal for any other.
bool si_vm_reg_valid(uint32_t reg);
// 0 when every packet of the IB may run on its ring (or as a constant IB),
// else -22 after the refusal and a dump of the IB with the failing place
// marked.
int si_ib_parse(vazodu_device* rdev, vazodu_ib* ib);

// ---- the CP rings ----

// The default context state every CP start writes into ring 0.
extern const uint32_t* const si_default_state;
extern const uint32_t si_default_size;
// ME initialisation, the constant engine's partition and the default state
// on ring 0, each run within the dwords it reserved; 0 or the ring lock's
// failure.
int si_cp_start(vazodu_device* rdev, uint32_t max_hw_contexts);
// Slots emit_fence and ib_execute of the graphics and compute rings.
void si_fence_emit(vazodu_device* rdev, vazodu_fence* fence);
void si_ib_execute(vazodu_device* rdev, vazodu_ib* ib);

// ---- interrupts ----

// The interrupt ring and its sources off, the RLC started, the ring on with
// every source off: 0, or the RLC's failure (the ring's memory is then
// released).
int si_irq_init(vazodu_device* rdev);
// Slot irq.set: the sources the device's requests want; -22 without an
// installed handler.
int si_irq_set(vazodu_device* rdev);
// Slot irq.process: 1 when it drained the ring, 0 when the ring is off, the
// device is going away or another pass holds the ring.
int si_irq_process(vazodu_device* rdev);
// The write pointer in bytes; an overflow moves the read pointer past the
// overwritten entries. Called only with the ring's lock held.
uint32_t si_get_ih_wptr(vazodu_device* rdev);
void si_disable_interrupts(vazodu_device* rdev);
void si_disable_interrupt_state(vazodu_device* rdev);
// Every source off and the display's pending status acknowledged.
void si_irq_disable(vazodu_device* rdev);
// si_irq_disable and the RLC stopped; si_irq_fini also frees the ring.
void si_irq_suspend(vazodu_device* rdev);
void si_irq_fini(vazodu_device* rdev);
// The "VM fault (...)" line of a VM-context fault's status and page.
void si_vm_decode_fault(vazodu_device* rdev, uint32_t status, uint32_t addr);

// ---- GPU reset ----

// The hung blocks (VAZODU_RESET_*); a busy memory controller is not counted.
uint32_t si_gpu_check_soft_reset(vazodu_device* rdev);
void si_gpu_soft_reset(vazodu_device* rdev, uint32_t reset_mask);
void si_gpu_pci_config_reset(vazodu_device* rdev);
// Slot asic_reset: the soft reset of the hung blocks, then the
// configuration-space reset when the hard-reset switch is on and blocks are
// still hung: 0, or -5 when blocks stay hung (the engine-hung flag set).
int si_asic_reset(vazodu_device* rdev);

// ---- DMA rings and page-table updates ----

extern const vazodu_ring_ops si_dma_ring_ops;
// Slots copy.dma and copy.copy: `num_gpu_pages` 4 KiB pages from `src` to
// `dst` on ring 3 after the fences of `resv`; the copy's fence, or an error.
vazodu_fence* si_copy_dma(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                          reservation_object* resv);
// Page-table updates appended to `ib` as DMA packets, `count` in 8-byte
// entries.
void si_dma_vm_copy_pages(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe, uint64_t src, uint32_t count);
void si_dma_vm_write_pages(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count,
                           uint32_t incr, uint32_t flags);
void si_dma_vm_set_pages(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count,
                         uint32_t incr, uint32_t flags);
void si_dma_vm_flush(vazodu_device* rdev, vazodu_ring* ring, uint32_t vm_id, uint64_t pd_addr);
bool si_dma_is_lockup(vazodu_device* rdev, vazodu_ring* ring);

// ---- clocks, sensors and info registers ----

// 0 and the value for the registers of the info request's whitelist, -22
// for any other.
int si_read_info_register(vazodu_device* rdev, uint32_t reg, uint32_t* val);
uint32_t si_get_ref_clock(vazodu_device* rdev);   // 10 kHz units
uint64_t si_get_gpu_clock_counter(vazodu_device* rdev);
int si_get_temperature(vazodu_device* rdev);       // millidegrees Celsius
// The video engines' PLLs (10 kHz units); a zero clock leaves the PLL on
// its bypass. 0, or the divider search's or the handshake's error.
int si_set_uvd_clocks(vazodu_device* rdev, uint32_t vclk, uint32_t dclk);
int si_set_vce_clocks(vazodu_device* rdev, uint32_t evclk, uint32_t ecclk);
