// The Sea Islands family's driver entry points, one block per subject.
#pragma once

#include <cstdint>

#include "device/ib.h"
#include "device/vazodu.h"

struct drm_encoder;
struct vazodu_crtc;

// ---- interrupts ----

// The interrupt ring off, the RLC started, the ring on with every source
// off: 0, -22 without RLC microcode (the ring's memory then released), or
// the allocation's failure.
int cik_irq_init(vazodu_device* rdev);
// Slot irq.set: the sources the device's requests want; -22 without an
// installed handler.
int cik_irq_set(vazodu_device* rdev);
// Slot irq.process: 1 when it drained the ring, 0 when the ring is off or
// another pass holds it.
int cik_irq_process(vazodu_device* rdev);
// The write pointer in bytes; an overflow moves the read pointer past the
// overwritten entries. Called only with the ring's lock held.
uint32_t cik_get_ih_wptr(vazodu_device* rdev);
void cik_ih_disable(vazodu_device* rdev);
void cik_irq_state_reset(vazodu_device* rdev);
// The ring stopped, the display's pending status acknowledged, every source
// off.
void cik_irq_disable(vazodu_device* rdev);
// cik_irq_disable and the RLC stopped; cik_irq_fini also frees the ring.
void cik_irq_suspend(vazodu_device* rdev);
void cik_irq_fini(vazodu_device* rdev);

// ---- GPU reset and lockup ----

// The hung blocks (VAZODU_RESET_*); a busy memory controller is not counted.
uint32_t cik_gpu_check_soft_reset(vazodu_device* rdev);
void cik_print_gpu_status_regs(vazodu_device* rdev);
void cik_gpu_soft_reset(vazodu_device* rdev, uint32_t reset_mask);
void cik_gpu_pci_config_reset(vazodu_device* rdev);
// Slot asic_reset: the soft reset of the hung blocks, then the
// configuration-space reset when the hard-reset switch is on and blocks are
// still hung: 0, or -5 when blocks stay hung (the engine-hung flag set).
int cik_asic_reset(vazodu_device* rdev);
// Slot is_lockup of rings 0 to 2: only a hung graphics, compute or CP block
// counts, and then only when the ring made no progress.
bool cik_gfx_is_lockup(vazodu_device* rdev, vazodu_ring* ring);

// ---- SDMA engines (rings 3 and 4) ----

extern const vazodu_ring_ops cik_sdma_ring_ops;
uint32_t cik_sdma_get_rptr(vazodu_device* rdev, vazodu_ring* ring);
uint32_t cik_sdma_get_wptr(vazodu_device* rdev, vazodu_ring* ring);
void cik_sdma_set_wptr(vazodu_device* rdev, vazodu_ring* ring);
void cik_sdma_ib_execute(vazodu_device* rdev, vazodu_ib* ib);
void cik_sdma_fence_emit(vazodu_device* rdev, vazodu_fence* fence);
bool cik_sdma_semaphore_emit(vazodu_device* rdev, vazodu_ring* ring, vazodu_semaphore* semaphore, bool emit_wait);
void cik_sdma_vm_flush(vazodu_device* rdev, vazodu_ring* ring, uint32_t vm_id, uint64_t pd_addr);
void cik_sdma_emit_hdp_flush(vazodu_device* rdev, uint32_t ring_index);
int cik_sdma_ring_test(vazodu_device* rdev, vazodu_ring* ring);
int cik_sdma_ib_test(vazodu_device* rdev, vazodu_ring* ring);
bool cik_sdma_is_lockup(vazodu_device* rdev, vazodu_ring* ring);
// Slots copy.dma and copy.copy: `num_gpu_pages` 4 KiB pages from `src` to
// `dst` on ring 3 after the fences of `resv`; the copy's fence, or an error.
vazodu_fence* cik_copy_dma(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                           reservation_object* resv);
// Page-table updates appended to `ib` as SDMA packets, `count` in 8-byte
// entries.
void cik_sdma_vm_copy_pages(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe, uint64_t src, uint32_t count);
void cik_sdma_vm_write_pages(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count,
                             uint32_t incr, uint32_t flags);
void cik_sdma_vm_set_pages(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count,
                           uint32_t incr, uint32_t flags);
void cik_sdma_vm_pad_ib(vazodu_ib* ib);
// Runs (true) or halts (false) both engines; halting marks rings 3 and 4 not
// ready and confines the buffer manager to CPU-visible VRAM.
void cik_sdma_enable(vazodu_device* rdev, bool enable);
// Microcode into both engines, then rings 3 and 4 started and tested: 0, -22
// without an image or with one shorter than what it uploads, or the failing
// ring test's error.
int cik_sdma_resume(vazodu_device* rdev);
void cik_sdma_fini(vazodu_device* rdev);

// ---- DCE8 line buffer, watermarks and FMT ----

// Slot display.bandwidth_update: each CRTC's line buffer by its width, then
// its two latency watermarks.
void cik_bandwidth_update(vazodu_device* rdev);
// The line-buffer pixels granted to the CRTC (0 when it is off).
uint32_t dce8_line_buffer_adjust(vazodu_device* rdev, vazodu_crtc* crtc);
void dce8_program_watermarks(vazodu_device* rdev, vazodu_crtc* crtc, uint32_t lb_size, uint32_t num_heads);
// The encoder's bit-depth reduction on DCE8 (10 bpc reduced too).
void cik_program_fmt(drm_encoder* encoder);
