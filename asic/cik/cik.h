// The Sea Islands family's driver entry points, one block per subject.
#pragma once

#include <cstdint>

#include "device/ib.h"
#include "device/ring.h"
#include "device/vazodu.h"
#include "host/firmware.h"

struct drm_device;
struct drm_encoder;
struct reservation_object;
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

// ---- the CP gfx ring, the compute queues, the RLC and gating (cp.cpp, compute.cpp, rlc.cpp) ----

// The default context state the gfx CP's start writes into ring 0.
extern const uint32_t* const cik_default_state;
extern const uint32_t cik_default_size;   // dwords

// The words an engine's image uploads and its jump table: a legacy image
// gives `legacy_dwords` big-endian words and its table of 96 dwords at
// `legacy_jt_dword`; a new-format image its little-endian payload and the
// table its header names (dwords 9 and 10: offset and size in dwords).
// 0, or -22 for a missing image, one shorter than what it uploads, or a
// payload or table outside the image.
struct cik_ucode {
    const uint8_t* words;
    uint32_t dwords;
    const uint8_t* jt;
    uint32_t jt_dwords;
    bool big_endian;
    uint32_t version;   // 0 for legacy images
};
inline constexpr uint32_t CIK_JT_DWORDS = 96;        // one legacy jump table
inline constexpr uint32_t CIK_CP_TABLE_BYTES = 1920;  // five of them
inline constexpr uint32_t CIK_GFX_HDR_JT_OFFSET_DWORD = 9, CIK_GFX_HDR_JT_SIZE_DWORD = 10;
int cik_ucode_parse(const firmware_blob* fw, bool new_fw, uint32_t legacy_dwords, uint32_t legacy_jt_dword,
                    cik_ucode* out);

// Runs (on) or halts (off, ring 0 then not ready) ME, PFP and CE.
void cik_cp_gfx_enable(vazodu_device* rdev, bool enable);
// Halts the CP and uploads PFP, CE and ME: 0, or -22 (the CP untouched)
// when one is missing or refused by cik_ucode_parse.
int cik_cp_gfx_load_microcode(vazodu_device* rdev);
// Ring 0 programmed, started with the default state and tested: 0 or the
// test's failure (the ring then not ready).
int cik_cp_gfx_resume(vazodu_device* rdev);
// The gfx CP halted, ring 0 released, then the compute queues'.
void cik_cp_fini(vazodu_device* rdev);
uint32_t cik_gfx_get_rptr(vazodu_device* rdev, vazodu_ring* ring);
uint32_t cik_gfx_get_wptr(vazodu_device* rdev, vazodu_ring* ring);
void cik_gfx_set_wptr(vazodu_device* rdev, vazodu_ring* ring);
int cik_ring_test(vazodu_device* rdev, vazodu_ring* ring);
int cik_ib_test(vazodu_device* rdev, vazodu_ring* ring);
void cik_gfx_fence_emit(vazodu_device* rdev, vazodu_fence* fence);
void cik_compute_fence_emit(vazodu_device* rdev, vazodu_fence* fence);
bool cik_semaphore_emit(vazodu_device* rdev, vazodu_ring* ring, vazodu_semaphore* semaphore, bool wait);
void cik_ib_execute(vazodu_device* rdev, vazodu_ib* ib);
// Accepts every IB: these rings have no command-stream checker, the GPU's VM
// keeps a user IB inside its own address space.
int cik_ib_parse(vazodu_device* rdev, vazodu_ib* ib);
// Slot copy.blit: `num_gpu_pages` 4 KiB pages on ring 0 by DMA-data packets
// after the fences of `resv`; the copy's fence or an error.
vazodu_fence* cik_copy_cpdma(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                             reservation_object* resv);
// Slot vm_flush of rings 0 to 2 (defined with the VM contexts).
void cik_vm_flush(vazodu_device* rdev, vazodu_ring* ring, uint32_t vm_id, uint64_t pd_addr);
extern const vazodu_ring_ops cik_gfx_ring_ops;
extern const vazodu_ring_ops cik_compute_ring_ops;

// The compute micro-engine: counts, the end-of-pipe buffer (0 or -12-style
// codes after the "Warning" line), its release.
int cik_mec_init(vazodu_device* rdev);
void cik_mec_fini(vazodu_device* rdev);
// Halts the MEC and uploads the mec image (KAVERI: both engines, the second
// from mec2 when the set is new-format): 0, or -22 untouched.
int cik_cp_compute_load_microcode(vazodu_device* rdev);
// Run both MEC engines, or dequeue rings 1 and 2, halt and mark them not
// ready.
void cik_cp_compute_enable(vazodu_device* rdev, bool enable);
// The end-of-pipe buffer, then each compute ring's MQD and HQD, the queue
// active and its ring tested (a failing ring stays not ready alone): 0 or
// an MQD buffer's failure.
int cik_cp_compute_resume(vazodu_device* rdev);
void cik_cp_compute_fini(vazodu_device* rdev);
uint32_t cik_compute_get_rptr(vazodu_device* rdev, vazodu_ring* ring);
uint32_t cik_compute_get_wptr(vazodu_device* rdev, vazodu_ring* ring);
void cik_compute_set_wptr(vazodu_device* rdev, vazodu_ring* ring);
// Which me, pipe, queue and VMID the banked registers reach (0: default);
// the caller holds the SRBM mutex.
void cik_srbm_select(vazodu_device* rdev, uint32_t me, uint32_t pipe, uint32_t queue, uint32_t vmid);

// The RLC: stop, halt (the old control word back), serdes wait, resume
// (0, or -22 untouched without a usable image), safe mode.
void cik_rlc_stop(vazodu_device* rdev);
uint32_t cik_halt_rlc(vazodu_device* rdev);
void cik_wait_for_rlc_serdes(vazodu_device* rdev);
int cik_rlc_resume(vazodu_device* rdev);
void cik_rlc_enter_safe_mode(vazodu_device* rdev);
void cik_rlc_exit_safe_mode(vazodu_device* rdev);
// Clock gating of the blocks named (CIK_CG_BLOCK_*).
enum : uint32_t {
    CIK_CG_BLOCK_GFX = 0x1,
    CIK_CG_BLOCK_MC = 0x2,
    CIK_CG_BLOCK_SDMA = 0x4,
    CIK_CG_BLOCK_UVD = 0x8,
    CIK_CG_BLOCK_VCE = 0x10,
    CIK_CG_BLOCK_HDP = 0x20,
    CIK_CG_BLOCK_BIF = 0x40,
};
void cik_update_cg(vazodu_device* rdev, uint32_t blocks, bool enable);
void cik_cg_fini(vazodu_device* rdev);
void cik_pg_fini(vazodu_device* rdev);
// Which shader engine and array later GRBM accesses reach; CIK_ALL for all.
// The caller holds the GRBM-index mutex.
inline constexpr uint32_t CIK_ALL = 0xFFFFFFFF;
void cik_select_se_sh(vazodu_device* rdev, uint32_t se, uint32_t sh);
uint32_t cik_get_cu_active_bitmap(vazodu_device* rdev, uint32_t se, uint32_t sh);
// The RLC record's callbacks: clear-state buffer and CP table.
uint32_t cik_get_csb_size(vazodu_device* rdev);
void cik_get_csb_buffer(vazodu_device* rdev, volatile uint32_t* buffer);
void cik_init_cp_pg_table(vazodu_device* rdev);
// The clear-state sections of every CIK chip.
extern const cs_section_def ci_cs_data[];

// ---- engine configuration, golden registers, PCIe link (gpu_init.cpp, golden.cpp, pcie.cpp) ----

// The chip's shader-engine limits into rdev->si, the address and tiling
// configuration in every block that decodes it, the tile-mode tables, the
// enabled render backends and compute units, the raster configuration and
// the engine's fixed settings; rdev->config mirrors what the RLC and the
// information request read.
void cik_gpu_init(vazodu_device* rdev);
// The chip's clock-gating, golden, common and SPM register sequences, in
// that order; the caller holds the GRBM-index mutex.
void cik_init_golden_registers(vazodu_device* rdev);
// The link raised to the fastest speed both ends support (discrete chips
// only); cik_pcie_gen3_enable_for takes the speed-capability query.
void cik_pcie_gen3_enable(vazodu_device* rdev);
void cik_pcie_gen3_enable_for(vazodu_device* rdev, int (*speed_cap_mask)(drm_device* dev, uint32_t* mask));
// Active-state power management of the GPU's PCIe interface (discrete chips
// only).
void cik_program_aspm(vazodu_device* rdev);

// ---- bring-up, firmware, dispatch tables (cik.cpp, firmware.cpp, cik_asic.cpp) ----

// Slot init: BIOS, golden registers, memory layout, microcode, rings and
// GART table, then the hardware start; a failed start only turns
// acceleration off. 0, or the failure of a software step (-22 also for a
// discrete chip left without MC microcode).
int cik_init(vazodu_device* rdev);
// Slot fini: everything init and start-up created, released.
void cik_fini(vazodu_device* rdev);
// The chip's nine images, each in the new form or the legacy one, all of one
// form: 0, or a negative code with every image released.
int cik_load_firmware(vazodu_device* rdev);
extern vazodu_asic_ops ci_asic_ops;   // BONAIRE, HAWAII
extern vazodu_asic_ops kv_asic_ops;   // KAVERI, KABINI, MULLINS

// ---- memory controller, GART and VM (mc.cpp) ----

// cik_init's memory sizing: bus width, aperture, VRAM size, then VRAM and
// GTT placed as on SI. Always 0.
int cik_mc_init(vazodu_device* rdev);
// The MC apertures over the placed VRAM, with the memory clients stopped
// meanwhile (an idle timeout only warns).
void cik_mc_program(vazodu_device* rdev);
// VM context 0 over the GART, the user contexts 1 to 15 with the tables
// they had before a disable, every VMID's shader apertures: 0, -22 without
// a table object, or the pin's error.
int cik_pcie_gart_enable(vazodu_device* rdev);
// The contexts off with the user contexts' tables saved; the table unpinned.
void cik_pcie_gart_disable(vazodu_device* rdev);
// HDP flush, then context 0's TLB invalidated.
void cik_pcie_gart_tlb_flush(vazodu_device* rdev);
// Slots vm.init (8 VMs; an IGP's VRAM named by its bus address) and vm.fini.
int cik_vm_init(vazodu_device* rdev);
void cik_vm_fini(vazodu_device* rdev);

// ---- clocks, sensors, indirect registers and MC microcode (clocks.cpp) ----

// A new-format MC image, with its own I/O-debug pairs, into a stopped memory
// sequencer: 0 (also when it already runs), -22 without an image or with
// tables outside it, -110 when the memory never trained. A legacy image is
// never loaded: 0 with an info line on BONAIRE and HAWAII, -22 elsewhere.
int cik_mc_load_microcode(vazodu_device* rdev);
// The DIDT block's index/data pair, with interrupts off.
uint32_t cik_didt_rreg(vazodu_device* rdev, uint32_t reg);
void cik_didt_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value);
// Slot get_ref_clock: the SPLL reference (10 kHz units) after the chip's
// crystal divider.
uint32_t cik_get_ref_clock(vazodu_device* rdev);
// Slot get_gpu_clock_counter: the 64-bit count captured at once.
uint64_t cik_get_gpu_clock_counter(vazodu_device* rdev);
// Slot pm.get_temperature of the discrete (ci) and integrated (kv) chips,
// millidegrees Celsius.
int ci_get_temperature(vazodu_device* rdev);
int kv_get_temperature(vazodu_device* rdev);
// Slots pm.set_uvd_clocks and pm.set_vce_clocks (10 kHz units): 0, -110
// when a clock never reports stable, or the divider query's error. A VCLK
// failure leaves DCLK alone; only ECLK is programmed for VCE.
int cik_set_uvd_clocks(vazodu_device* rdev, uint32_t vclk, uint32_t dclk);
int cik_set_vce_clocks(vazodu_device* rdev, uint32_t evclk, uint32_t ecclk);
// Slot read_info_register: 0 and the value for the whitelisted status
// registers, -22 for any other.
int cik_read_info_register(vazodu_device* rdev, uint32_t reg, uint32_t* val);
