// The R600 family group: R600 (27), the RV6xx chips (28 to 32) and the
// RS780 class (33, 34). Bring-up, command processor, GART, interrupt ring,
// reset, power profiles, checkers and the DMA ring; the three dispatch
// tables name every operation declared here. RV770 and later families reuse
// many of these routines by name.
#pragma once

#include <cstdint>

#include "asic/common/gart.h"
#include "asic/common/irq.h"
#include "asic/common/r600_audio.h"
#include "device/vazodu.h"

struct drm_encoder;
struct vazodu_cs_parser;
struct vazodu_bo_list_entry;

// ---- dispatch tables ----
extern vazodu_asic_ops r600_asic_ops;
extern vazodu_asic_ops rv6xx_asic_ops;
extern vazodu_asic_ops rs780_asic_ops;
extern const vazodu_ring_ops r600_gfx_ring_ops;
extern const vazodu_ring_ops r600_dma_ring_ops;

// ---- bring-up, memory controller ----
int r600_init(vazodu_device* rdev);
// The first steps of an R600-class init: the BIOS (ATOM only), its
// interpreter, and the card posted; 0 or an error, with messages naming
// `init_name` (and `gpu`, the kind of GPU an ATOM BIOS is expected for).
int r600_init_bios(vazodu_device* rdev, const char* init_name, const char* gpu = "R600");
// Scratch registers, surfaces, clocks, the fence driver and the AGP fallback.
int r600_init_fences(vazodu_device* rdev);
// The software half of an init after `r600_init_fences`: the memory
// controller (`mc_init`), the buffer layer, the CP microcode and power
// management; 0 or the error that ends the init.
int r600_init_software(vazodu_device* rdev, void (*mc_init)(vazodu_device*));
// A whole R600-class init: the BIOS, the golden registers (when the family
// has them), fences, the software half, the rings and the start.
struct r600_init_steps {
    const char* name;
    void (*golden)(vazodu_device* rdev);
    void (*mc_init)(vazodu_device* rdev);
    bool dma;
    int (*startup)(vazodu_device* rdev);
    void (*teardown)(vazodu_device* rdev);
};
int r600_init_with(vazodu_device* rdev, const r600_init_steps& steps);
// Sizes the CP ring, with `dma` the DMA ring, the UVD ring when the chip has
// the video engine and it comes up, then the interrupt ring.
void r600_size_rings(vazodu_device* rdev, bool dma);
// The GART table, then `r600_start_acceleration`; a GART that cannot be set
// up gives back what the init took (GART, video engine, microcode).
int r600_finish_init(vazodu_device* rdev, const char* init_name, int (*startup)(vazodu_device*),
                     void (*teardown)(vazodu_device*));
// The end of a family's init: start-up with acceleration on; a start-up that
// fails is torn down and leaves acceleration off (init still answers 0), as
// "Error <init_name> disabling GPU acceleration" says; then the IB test of
// every ready ring.
int r600_start_acceleration(vazodu_device* rdev, const char* init_name, int (*startup)(vazodu_device*),
                            void (*teardown)(vazodu_device*));
void r600_fini(vazodu_device* rdev);
// The gen2 switch: `vazodu_pcie_gen2` (-1 automatic, 0 off) and a discrete
// PCI Express board on a 5.0 GT/s bus; some dual-GPU boards keep their strap.
extern int vazodu_pcie_gen2;
// 0 skips ASPM; -1 (default) lets the chip decide.
extern int vazodu_aspm;
bool vazodu_pcie_gen2_allowed(vazodu_device* rdev);
void r600_pcie_gen2_enable(vazodu_device* rdev);
int r600_vram_scratch_init(vazodu_device* rdev);
void r600_vram_scratch_fini(vazodu_device* rdev);
int r600_wait_mc_idle(vazodu_device* rdev);

// ---- command processor, rings, fences ----
inline constexpr uint32_t R600_CP_RING_BYTES = 1024 * 1024;
inline constexpr uint32_t R600_IH_RING_BYTES = 64 * 1024;
inline constexpr uint32_t R600_DMA_RING_BYTES = 64 * 1024;
inline constexpr uint32_t R600_CP_RPTR_WB_OFFSET = 1024;

int r600_init_microcode(vazodu_device* rdev);
// Releases every microcode image of the device (PFP, ME, CE, RLC, SMC, MC,
// MEC, MEC2, SDMA).
void r600_free_microcode(vazodu_device* rdev);
// Loads "vazodu/<chip>_<kind>.bin" into *slot, releasing what the slot held:
// 0; the loader's code, printed as "<3><loader>: Failed to load firmware"
// unless it is -22 (no such image); or -22 for a size other than `bytes`,
// printed as "<3><engine>: Bogus length". The slot keeps what it got.
int r600_load_microcode_image(vazodu_device* rdev, const firmware_blob** slot, const char* chip, const char* kind,
                              uint32_t bytes, const char* engine, const char* loader);
// The optional SMC image "vazodu/<chip>_smc.bin" into smc_fw: 0 also when
// there is none (printed; the slot stays NULL), -22 for a wrong size.
int r600_load_smc_image(vazodu_device* rdev, const char* chip, uint32_t bytes);
int r600_cp_load_microcode(vazodu_device* rdev);
void r600_cp_stop(vazodu_device* rdev);
int r600_cp_start(vazodu_device* rdev);
int r600_cp_resume(vazodu_device* rdev);
void r600_cp_fini(vazodu_device* rdev);
// The gfx ring's buffer and read-pointer save register released.
void r600_gfx_ring_fini(vazodu_device* rdev);
void r600_ring_init(vazodu_device* rdev, vazodu_ring* ring, uint32_t ring_size);
void r600_scratch_init(vazodu_device* rdev);
uint32_t r600_gfx_get_rptr(vazodu_device* rdev, vazodu_ring* ring);
uint32_t r600_gfx_get_wptr(vazodu_device* rdev, vazodu_ring* ring);
void r600_gfx_set_wptr(vazodu_device* rdev, vazodu_ring* ring);
int r600_ring_test(vazodu_device* rdev, vazodu_ring* ring);
int r600_ib_test(vazodu_device* rdev, vazodu_ring* ring);
void r600_fence_emit(vazodu_device* rdev, vazodu_fence* fence);
bool r600_semaphore_emit(vazodu_device* rdev, vazodu_ring* ring, vazodu_semaphore* semaphore, bool wait);
void r600_ib_execute(vazodu_device* rdev, vazodu_ib* ib);
vazodu_fence* r600_copy_cpdma(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                              reservation_object* resv);
void r600_flush_hdp(vazodu_device* rdev);

// ---- GART ----
int r600_pcie_gart_init(vazodu_device* rdev);
int r600_pcie_gart_enable(vazodu_device* rdev);
void r600_pcie_gart_disable(vazodu_device* rdev);
void r600_pcie_gart_tlb_flush(vazodu_device* rdev);

// ---- graphics engine set-up ----
void r600_gpu_init(vazodu_device* rdev);
// The backend of each of the 1 << tiling_pipe_num pipes, `max_rb_num` backends
// of the family, `total_max_rb_num` of the widest chip, those in
// `disabled_rb_mask` (bits 0-7) off; 2-bit fields up to RV740, 4-bit after.
uint32_t r600_remap_render_backend(vazodu_device* rdev, uint32_t tiling_pipe_num, uint32_t max_rb_num,
                                   uint32_t total_max_rb_num, uint32_t disabled_rb_mask);
uint32_t r600_count_bits(uint32_t value);

// ---- hot-plug, register accessors, small operations ----
bool r600_hpd_sense(vazodu_device* rdev, int hpd);
void r600_hpd_set_polarity(vazodu_device* rdev, int hpd);
void r600_hpd_init(vazodu_device* rdev);
void r600_hpd_fini(vazodu_device* rdev);
bool r600_is_gui_idle(vazodu_device* rdev);
int r600_set_surface_reg(vazodu_device* rdev, int reg, uint32_t tiling_flags, uint32_t pitch, uint32_t offset,
                         uint32_t size);
void r600_clear_surface_reg(vazodu_device* rdev, int reg);
int r600_read_info_register(vazodu_device* rdev, uint32_t reg, uint32_t* val);
uint32_t r600_get_ref_clock(vazodu_device* rdev);
uint64_t r600_get_gpu_clock_counter(vazodu_device* rdev);
// The counter latched through `capture`, then read low and high half.
uint64_t r600_read_gpu_clock_counter(vazodu_device* rdev, reg32 capture, reg32 lsb, reg32 msb);
uint32_t r600_rcu_rreg(vazodu_device* rdev, uint32_t reg);
void r600_rcu_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value);
uint32_t r600_uvd_ctx_rreg(vazodu_device* rdev, uint32_t reg);
void r600_uvd_ctx_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value);

// ---- interrupt ring (the interrupt code) ----
// The ring's size rounded up to a power of two; no memory yet.
void r600_ih_ring_init(vazodu_device* rdev, uint32_t ring_size);
int r600_ih_ring_alloc(vazodu_device* rdev);
void r600_ih_ring_fini(vazodu_device* rdev);
void r600_rlc_stop(vazodu_device* rdev);
// The first `dwords` words of the RLC image (big-endian) through the RLC's
// microcode port; the caller checked the image's size.
void r600_rlc_upload(vazodu_device* rdev, uint32_t dwords);
// The ring off (its pointers back to 0), and every source off.
void r600_disable_interrupts(vazodu_device* rdev);
void r600_disable_interrupt_state(vazodu_device* rdev);
// The ring, the RLC and bus mastering on, every source off: 0 or an error.
int r600_irq_init(vazodu_device* rdev);
// The ring's registers from rdev->ih (base, size, write-pointer writeback,
// overflow), both pointers 0, the ring still off.
void r600_ih_program(vazodu_device* rdev);
// The ring and its interrupt on.
void r600_enable_interrupts(vazodu_device* rdev);
void r600_irq_fini(vazodu_device* rdev);
void r600_irq_disable(vazodu_device* rdev);
void r600_irq_suspend(vazodu_device* rdev);
// The sources the device's requests want, with interrupts off: 0, or -22
// without an installed handler.
int r600_irq_set(vazodu_device* rdev);
// Reads and acknowledges the display's interrupt status into rdev->irq.
void r600_irq_ack(vazodu_device* rdev);
// A thermal entry: which way the temperature crossed and, while DPM runs,
// the power-management core's thermal work queued.
void r600_irq_handle_thermal(vazodu_device* rdev, bool high_to_low);
// The write pointer in bytes; after an overflow the read pointer moves past
// the overwritten entries. Called with the ring's lock held.
uint32_t r600_get_ih_wptr(vazodu_device* rdev);
// Drains the ring: 1 when it did, 0 when another drainer holds it or the
// ring is off.
int r600_irq_process(vazodu_device* rdev);
// The write pointer as r600_get_ih_wptr reads it, the overflow warning
// naming `who`.
uint32_t r600_ih_wptr(vazodu_device* rdev, const char* who);
// The drain of a family's handler: under the ring's lock, the write pointer,
// the acknowledgement, then each entry to `dispatch`; again while entries
// came meanwhile. 1 when it drained, 0 when another drainer holds the lock.
struct r600_ih_drainer {
    uint32_t (*get_wptr)(vazodu_device* rdev);
    void (*ack)(vazodu_device* rdev);
    // `ring_id`: the entry's ring id (its third dword).
    void (*dispatch)(vazodu_device* rdev, uint32_t source, uint32_t data, uint32_t ring_id);
};
int r600_ih_drain(vazodu_device* rdev, const r600_ih_drainer& d);

// ---- reset and lockup (the reset code) ----
// The hung blocks (VAZODU_RESET_*, asic/r600/reset.h); a busy memory
// controller is not counted.
uint32_t r600_gpu_check_soft_reset(vazodu_device* rdev);
// 0 when nothing is hung afterwards, else -5.
int r600_asic_reset(vazodu_device* rdev);
bool r600_gfx_is_lockup(vazodu_device* rdev, vazodu_ring* ring);
void r600_print_gpu_status_regs(vazodu_device* rdev);
void r600_set_bios_scratch_engine_hung(vazodu_device* rdev, bool hung);

// ---- power profiles, clocks, sensors (the power code) ----
void r600_pm_misc(vazodu_device* rdev);
void r600_pm_init_profile(vazodu_device* rdev);
void rs780_pm_init_profile(vazodu_device* rdev);
void r600_pm_get_dynpm_state(vazodu_device* rdev);
int r600_get_pcie_lanes(vazodu_device* rdev);
void r600_set_pcie_lanes(vazodu_device* rdev, int lanes);
int r600_get_temperature(vazodu_device* rdev);
int r600_set_uvd_clocks(vazodu_device* rdev, uint32_t vclk, uint32_t dclk);

// ---- the graphics command-stream checker ----
int r600_cs_parse(vazodu_cs_parser* p);

// ---- the asynchronous DMA ring (ring 3) ----
uint32_t r600_dma_get_rptr(vazodu_device* rdev, vazodu_ring* ring);
uint32_t r600_dma_get_wptr(vazodu_device* rdev, vazodu_ring* ring);
void r600_dma_set_wptr(vazodu_device* rdev, vazodu_ring* ring);
void r600_dma_ib_execute(vazodu_device* rdev, vazodu_ib* ib);
void r600_dma_fence_emit(vazodu_device* rdev, vazodu_fence* fence);
bool r600_dma_semaphore_emit(vazodu_device* rdev, vazodu_ring* ring, vazodu_semaphore* semaphore, bool emit_wait);
int r600_dma_ring_test(vazodu_device* rdev, vazodu_ring* ring);
int r600_dma_ib_test(vazodu_device* rdev, vazodu_ring* ring);
bool r600_dma_is_lockup(vazodu_device* rdev, vazodu_ring* ring);
// Starts ring 3 (initialised by the caller) and tests it: 0 or the test's error.
int r600_dma_resume(vazodu_device* rdev);
// Starts one engine on its ring (initialised by the caller) and tests the
// ring: 0, or the test's error with the ring not ready. The engines differ
// in where their registers and read-pointer slot lie, the IB control word,
// and whether the mode register is written (RV770 to BTC).
struct r600_dma_engine {
    uint32_t reg_offset;       // from ring 3's registers
    uint32_t rptr_wb_offset;   // in the writeback page
    uint32_t ib_cntl;
    bool mode_write;
};
int r600_dma_start_engine(vazodu_device* rdev, vazodu_ring* ring, const r600_dma_engine& engine);
void r600_dma_engine_stop(vazodu_device* rdev);
void r600_dma_fini(vazodu_device* rdev);
int r600_dma_cs_parse(vazodu_cs_parser* p);
// The next relocation of the list for a DMA packet (they are taken in order).
int r600_dma_cs_next_reloc(vazodu_cs_parser* p, vazodu_bo_list_entry** cs_reloc);
vazodu_fence* r600_copy_dma(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                            reservation_object* resv);
// The IB packet of the DMA ring, ending on an 8-dword boundary, after the
// next read pointer's write-back; `length` is where the packet's second
// address dword carries the IB's length; `header_bits` are what a family
// adds to the packet's header (Cayman's VM id).
void r600_dma_emit_ib(vazodu_device* rdev, vazodu_ib* ib, field length, uint32_t header_bits = 0);
// A page copy on the copy-DMA ring (or the blit ring): copy packets of at
// most `max_dwords` each, then a fence of `fence_dwords`; a copy that cannot
// fit the ring fails with -12.
struct r600_dma_copy_form {
    uint32_t max_dwords;        // of one packet, in units of unit_bytes
    uint32_t packet_dwords;
    uint32_t fence_dwords;
    void (*emit)(vazodu_ring* ring, uint64_t src, uint64_t dst, uint32_t count);
    uint32_t unit_bytes = 4;    // what a packet's count counts: dwords, or bytes (SI)
    // The last packet's form where it differs (the CP's DMA-data packet
    // syncs on it); NULL: `emit`.
    void (*emit_last)(vazodu_ring* ring, uint64_t src, uint64_t dst, uint32_t count) = nullptr;
    bool blit_ring = false;     // the copy.blit ring in place of copy.dma's
};
vazodu_fence* r600_dma_copy_pages(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                                  reservation_object* resv, const r600_dma_copy_form& form);

// Puts the engine and memory clocks on their bypass before a configuration-
// space reset of families 35 on. It lives with the RV7xx clocks
// (asic/rv770/clocks.cpp), which build on this group; the reset here needs it.
void rv770_set_clk_bypass_mode(vazodu_device* rdev);
