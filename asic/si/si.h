// The Southern Islands family's driver entry points, one block per subject.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "device/ib.h"
#include "device/vazodu.h"
#include "device/vazodu_ucode.h"
#include "host/firmware.h"

// ---- the VM-mode IB checker of the graphics and compute rings ----

// Whether a register below the context registers (byte offset) may be
// written by a VM-mode IB; prints the refusal for any other.
bool si_vm_reg_valid(uint32_t reg);
// Whether si_ib_parse lets the type-3 opcode through on an IB of this kind
// (a constant IB, else by ring), in the form its check accepts.
bool si_vm_opcode_allowed(bool const_ib, uint32_t ring, uint32_t opcode);
// 0 when every packet of the IB may run on its ring (or as a constant IB),
// else -22 after the refusal and a dump of the IB with the failing place
// marked.
int si_ib_parse(vazodu_device* rdev, vazodu_ib* ib);

// ---- the CP rings ----

// The default context state every CP start writes into ring 0.
extern const uint32_t* const si_default_state;
extern const uint32_t si_default_size;
// ME initialisation and the constant engine's partition, the CP running,
// then the default state on ring 0, each within the dwords it reserved; 0 or
// the ring lock's failure.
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

// ---- the RLC, clock gating and power gating ----

// The clear-state sections of every SI chip and VERDE's save/restore list
// (the only chip that power-gates the graphics engine).
extern const cs_section_def si_cs_data[];
extern const uint32_t* const si_verde_rlc_save_restore_register_list;
extern const uint32_t si_verde_rlc_save_restore_register_list_size;   // dwords
// The clear-state buffer the RLC record's callbacks build: its size in
// dwords (0 without a usable section table) and its words.
uint32_t si_get_csb_size(vazodu_device* rdev);
void si_get_csb_buffer(vazodu_device* rdev, volatile uint32_t* buffer);
// The active compute units of one shader array (defined with the engine
// configuration).
uint32_t si_get_cu_active_bitmap(vazodu_device* rdev, uint32_t se, uint32_t sh);
// RLC primitives. si_halt_rlc returns the control word as it was, for
// si_restore_rlc to put back.
void si_wait_for_rlc_serdes(vazodu_device* rdev);
void si_wait_for_rlc_gfx_idle(vazodu_device* rdev);
uint32_t si_halt_rlc(vazodu_device* rdev);
void si_restore_rlc(vazodu_device* rdev, uint32_t rlc);
void si_enable_gui_idle_interrupt(vazodu_device* rdev, bool enable);
void si_rlc_stop(vazodu_device* rdev);
void si_rlc_reset(vazodu_device* rdev);
// Clock gating of the blocks in `block` (SI_CG_BLOCK_*), and its parts.
enum : uint32_t {
    SI_CG_BLOCK_GFX = 0x1,
    SI_CG_BLOCK_MC = 0x2,
    SI_CG_BLOCK_SDMA = 0x4,
    SI_CG_BLOCK_UVD = 0x8,
    SI_CG_BLOCK_HDP = 0x20,
    SI_CG_BLOCK_BIF = 0x40,
};
void si_update_cg(vazodu_device* rdev, uint32_t block, bool enable);
void si_enable_mgcg(vazodu_device* rdev, bool enable);
void si_enable_cgcg(vazodu_device* rdev, bool enable);
void si_enable_gfx_cgpg(vazodu_device* rdev, bool enable);
void si_init_uvd_internal_cg(vazodu_device* rdev);
void si_fini_cg(vazodu_device* rdev);
void si_fini_pg(vazodu_device* rdev);
// Stop, reset, gating set-up, microcode upload and start: 0, or -22 (the
// RLC untouched) without a usable RLC image.
int si_rlc_resume(vazodu_device* rdev);

// ---- the CP rings: microcode, resume, ring operations ----

// The words an engine's image uploads: the first `legacy_dwords` big-endian
// words of a legacy image, or the little-endian payload a new-format
// image's header names (its header printed through `print_hdr`). 0, or -22
// for a missing image, one shorter than those words, or a payload outside
// the image.
struct si_ucode_words {
    const uint8_t* data;
    uint32_t dwords;
    bool big_endian;
};
int si_ucode_image_words(const firmware_blob* fw, bool new_fw, uint32_t legacy_dwords,
                         void (*print_hdr)(const common_firmware_header*), si_ucode_words* words);
// Writes the words to one data port, in order.
void si_ucode_write(vazodu_device* rdev, uint32_t data_reg, const si_ucode_words& words);

// Runs (on) or halts (off) the three CP rings; halting marks them not ready.
void si_cp_enable(vazodu_device* rdev, bool enable);
// Halts the CP and uploads the PFP, CE and ME images: 0, or -22 (before the
// CP is touched) when one is missing or shorter than what it uploads.
int si_cp_load_microcode(vazodu_device* rdev);
// Programs and starts rings 0 to 2 and tests them: 0, or the failure of the
// ring lock or of ring 0's test.
int si_cp_resume(vazodu_device* rdev);
void si_cp_fini(vazodu_device* rdev);
// Slot vm_flush of rings 0 to 2 (defined with the VM contexts).
void si_vm_flush(vazodu_device* rdev, vazodu_ring* ring, uint32_t vm_id, uint64_t pd_addr);
// Slot is_lockup of rings 0 to 2: only a hung graphics, compute or CP block
// counts, and then only when the ring made no progress.
bool si_gfx_is_lockup(vazodu_device* rdev, vazodu_ring* ring);
// The ring operations of rings 0 to 2.
extern const vazodu_ring_ops si_gfx_ring_ops;

// ---- bring-up, microcode, engine configuration, PCIe, memory controller and VM ----

// TAHITI to HAINAN's dispatch table (the device core's si group).
extern vazodu_asic_ops si_asic_ops;
// 0 also after a failed start-up (acceleration then off); -22 without an MC
// image, or the first failure before start-up.
int si_init(vazodu_device* rdev);
// Start-up again on an initialised device: its result.
int si_resume(vazodu_device* rdev);
void si_fini(vazodu_device* rdev);
// Pieces of the start-up the Sea Islands chips share: the fence drivers of
// rings 0 to 2, then 3 and 4 (a failure returned after "<startup> failed
// initializing CP/DMA fences"), and the sizing of the video rings (UVD only
// when its set-up succeeds, both VCE rings only when the encoder's does) and
// of the interrupt ring.
int si_start_fences(vazodu_device* rdev, const char* startup);
void si_size_video_rings(vazodu_device* rdev);
// The PFP, ME, CE, RLC, MC and SMC images, all in the new format (lower-case
// names, common header) or all legacy (upper-case names, fixed sizes): 0, or
// the failure with every slot empty again.
int si_init_microcode(vazodu_device* rdev);
// The MC image into a stopped memory sequencer: 0 (also when it already
// runs), -22 without an image or with one whose tables lie outside it, -110
// when the memory never trained.
int si_mc_load_microcode(vazodu_device* rdev);
// The loader both families share: a legacy image gets the `legacy` lists'
// I/O-debug pairs in order, a new-format image its own; `extra` pairs
// follow either. Results as si_mc_load_microcode.
struct mc_io_debug_pair {
    uint32_t index, value;
};
struct mc_io_debug_list {
    const mc_io_debug_pair* pairs;
    uint32_t count;
};
int si_mc_load_sequencer(vazodu_device* rdev, std::initializer_list<mc_io_debug_list> legacy, mc_io_debug_list extra);
// The chip's golden, RLC, clock-gating and power-gating register sequences.
void si_init_golden_registers(vazodu_device* rdev);
// A chip's limits in the graphics configuration (SI and CIK): 256 GPRs,
// 8 contexts and the scan converter's FIFOs but the back end's given.
inline constexpr si_config si_chip_limits(uint32_t ses, uint32_t pipes, uint32_t cus, uint32_t shs, uint32_t rbs,
                                          uint32_t tccs, uint32_t gs_threads, uint32_t fifo_backend,
                                          uint32_t addr_config)
{
    si_config c{};
    c.max_shader_engines = ses;
    c.max_tile_pipes = pipes;
    c.max_cu_per_sh = cus;
    c.max_sh_per_se = shs;
    c.max_backends_per_se = rbs;
    c.max_texture_channel_caches = tccs;
    c.max_gprs = 256;
    c.max_gs_threads = gs_threads;
    c.max_hw_contexts = 8;
    c.sc_prim_fifo_size_frontend = 0x20;
    c.sc_prim_fifo_size_backend = fifo_backend;
    c.sc_hiz_tile_fifo_size = 0x30;
    c.sc_earlyz_tile_fifo_size = 0x130;
    c.gb_addr_config = addr_config;
    return c;
}

// Fills rdev->si and programs the graphics engine from it and the board's
// fuses.
void si_gpu_init(vazodu_device* rdev);
// Which shader engine and array later GRBM accesses reach; SI_ALL for all.
inline constexpr uint32_t SI_ALL = 0xFFFFFFFF;
void si_select_se_sh(vazodu_device* rdev, uint32_t se, uint32_t sh);
// The selection word of GRBM_GFX_INDEX (SI and CIK alike).
uint32_t si_gfx_index(uint32_t se, uint32_t sh);
// Where a family selects an array and reads its backend fuses, and the
// raster word each engine takes; rb_width: bits per array in the disabled
// mask.
struct si_gfx_banks {
    void (*select)(vazodu_device* rdev, uint32_t se, uint32_t sh);
    reg32 rb_fused, rb_user, raster;
    uint32_t rb_width;
};
// The enabled backends over the chip: each array's fused (when the fuses
// are valid) or user-disabled ones, cleared from the chip's backends. Leaves
// every engine selected.
uint32_t si_enabled_backends(vazodu_device* rdev, const si_config& c, const si_gfx_banks& banks);
// Per engine, the sum of `map` over its arrays, each taking the next two
// bits of `enabled`, written to the engine's raster word; `index` counts
// arrays over the chip. Leaves every engine selected.
void si_write_raster_configs(vazodu_device* rdev, const si_config& c, const si_gfx_banks& banks, uint32_t enabled,
                             uint32_t (*map)(uint32_t pair, uint32_t sh, uint32_t index));
// rdev->config from rdev->si: what the information request and the RLC read.
void si_publish_config(vazodu_device* rdev);
// The link to its fastest common speed, then ASPM; neither can fail.
void si_pcie_gen3_enable(vazodu_device* rdev);
// The same with the slot's speed mask (bit 1 5 GT/s, bit 2 8 GT/s) from
// `speed_cap_mask` instead of the framework.
void si_pcie_gen3_enable_for(vazodu_device* rdev, int (*speed_cap_mask)(drm_device* dev, uint32_t* mask));
void si_program_aspm(vazodu_device* rdev);
// Where a family reaches the registers of its link: the link controller's
// (by their SI index), the PCIe core's (link status, PHY control), PCIE_CNTL2,
// each PHY's, and the clocks ASPM moves to the bypass when the reference
// clock may stop (full addresses in `clocks`; spll_mode 0 when absent).
// `si_phy`: the SI PHY timings (PLL ramp-up and LS2 exit by chip).
struct si_reg_space {
    uint32_t (*read)(vazodu_device* rdev, uint32_t reg);
    void (*write)(vazodu_device* rdev, uint32_t reg, uint32_t value);
};
struct si_pcie_link {
    si_reg_space port, core, cntl2, phy0, phy1, clock;
    struct {
        uint32_t thm_clk, misc_clk, clkpin, clkpin_2, mpll_bypass, spll_mode;
    } clocks;
    bool si_phy;
};
// The two sequences over a family's link registers.
void si_pcie_link_gen3(vazodu_device* rdev, const si_pcie_link& link,
                       int (*speed_cap_mask)(drm_device* dev, uint32_t* mask));
void si_pcie_link_aspm(vazodu_device* rdev, const si_pcie_link& link);
// VRAM sizing, VRAM and GTT placement, the MC apertures.
int si_mc_init(vazodu_device* rdev);
// The same for the Sea Islands chips (`si_quirks` false): no 16-bit channel
// override, the size register's value taken whole.
int si_mc_init_as(vazodu_device* rdev, bool si_quirks);
void si_vram_gtt_location(vazodu_device* rdev, vazodu_mc* mc);
void si_mc_program(vazodu_device* rdev);
// VM context 0 over the GART and the user contexts 1 to 15, whose page-table
// bases survive a disable and enable.
int si_pcie_gart_enable(vazodu_device* rdev);
void si_pcie_gart_disable(vazodu_device* rdev);
void si_pcie_gart_tlb_flush(vazodu_device* rdev);
int si_vm_init(vazodu_device* rdev);
void si_vm_fini(vazodu_device* rdev);
