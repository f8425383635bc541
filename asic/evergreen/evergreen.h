// The Evergreen family group: the discrete Evergreen chips (CEDAR to the
// CYPRESS class, 39 to 43), the integrated SUMO class (PALM, SUMO, SUMO2, 44
// to 46) and the BTC chips (BARTS, TURKS, CAICOS, 47 to 49). Bring-up, memory
// controller and GART, interrupts, the gfx and DMA rings, reset and lockup,
// the RLC, the DCE4 display helpers and watermarks, PCIe and power hooks, the
// engine configuration and the command-stream checkers; the three dispatch
// tables name every operation declared here. Cayman, SI and CIK reuse many of
// these routines by name.
#pragma once

#include <cstdint>

#include "asic/r600/dce4_irq.h"
#include "asic/common/avivo_mc.h"
#include "asic/rv770/rv770.h"
#include "device/vazodu.h"
#include "device/vce.h"

struct drm_encoder;
struct vazodu_cs_parser;

// ---- dispatch tables ----
extern vazodu_asic_ops evergreen_asic_ops;
extern vazodu_asic_ops sumo_asic_ops;
extern const vazodu_ring_ops evergreen_gfx_ring_ops;
extern const vazodu_ring_ops evergreen_dma_ring_ops;

// ---- bring-up ----
int evergreen_init(vazodu_device* rdev);
void evergreen_fini(vazodu_device* rdev);
// The chip's golden register tables, in order.
void evergreen_init_golden_registers(vazodu_device* rdev);
// The CP microcode into its RAMs with the engines halted; 0, or -22 without
// the images.
int evergreen_cp_load_microcode(vazodu_device* rdev);
// The gfx ring's registers, after a CP reset.
void evergreen_cp_resume(vazodu_device* rdev);
// The micro engine's initialisation and the default state on the ring: 0,
// or the ring lock's error (the ring test then decides).
int evergreen_cp_start(vazodu_device* rdev);
// The default context state the CP start copies into the ring.
extern const uint32_t* const evergreen_default_state;
extern const uint32_t evergreen_default_size;   // dwords
// The integrated chips' RLC save/restore register list (byte offsets) and the
// clear-state sections the RLC buffers are built from.
extern const uint32_t* const sumo_rlc_save_restore_register_list;
extern const uint32_t sumo_rlc_save_restore_register_list_size;   // dwords
extern const cs_section_def evergreen_cs_data[];

// ---- memory controller and GART ----
// 0 idle, -1 when the memory controller stayed busy for the whole timeout.
int evergreen_wait_mc_idle(vazodu_device* rdev);
void evergreen_pcie_gart_tlb_flush(vazodu_device* rdev);
// Quiesces the display's memory traffic (every CRTC ends off) and blacks out
// the memory controller; evergreen_mc_resume lifts the blackout.
void evergreen_mc_stop(vazodu_device* rdev, rv515_mc_save* save);
void evergreen_mc_resume(vazodu_device* rdev, rv515_mc_save* save);
void evergreen_mc_program(vazodu_device* rdev);
// The same for a later family: `who` names it in the idle warning; a chip
// without a display engine leaves the VGA controls alone.
void evergreen_mc_program_as(vazodu_device* rdev, const char* who, bool display);
int evergreen_mc_init(vazodu_device* rdev);
int evergreen_pcie_gart_enable(vazodu_device* rdev);
void evergreen_pcie_gart_disable(vazodu_device* rdev);
void evergreen_agp_enable(vazodu_device* rdev);

// ---- gfx ring, reset and lockup ----
void evergreen_ib_execute(vazodu_device* rdev, vazodu_ib* ib);
// 0 when nothing is hung afterwards, else -5.
int evergreen_asic_reset(vazodu_device* rdev);
bool evergreen_gfx_is_lockup(vazodu_device* rdev, vazodu_ring* ring);
// The hung blocks (VAZODU_RESET_*); a busy memory controller is not counted.
uint32_t evergreen_gpu_check_soft_reset(vazodu_device* rdev);
void evergreen_print_gpu_status_regs(vazodu_device* rdev);
bool evergreen_is_display_hung(vazodu_device* rdev);
void evergreen_gpu_pci_config_reset(vazodu_device* rdev);
// The configuration-space reset itself, then the wait until the chip
// answers again (bounded by the device's timeout).
void evergreen_config_reset_and_wait(vazodu_device* rdev);

// ---- engine configuration ----
void evergreen_gpu_init(vazodu_device* rdev);
// The SIMDs the shader engines leave active, over every engine.
uint32_t evergreen_active_simds(vazodu_device* rdev, uint32_t num_ses, uint32_t max_simds);

// ---- interrupts ----
// The DCE4 display's share of the interrupt code, which SI's and CIK's (DCE8, with
// its own mask and status places) use too: the
// CRTCs' vblank, vline and flip interrupts and the six hot-plug pins. The
// acknowledgement latches the status words the entries then clear.
struct dce4_irq_display_stat {
    uint32_t disp_int[6];   // word n: CRTC n and hot-plug pin n
    uint32_t grph[6];       // page-flip status
};
bool dce4_crtc_present(const vazodu_device* rdev, uint32_t n);
// Vblank masks and flip controls of the CRTCs, DAC B's auto-detect and the
// pins' enables off.
void dce4_irq_display_off(vazodu_device* rdev);
// Vblank for the CRTCs with a request or a flip pending, flips on, the
// requested pins on.
void dce4_irq_display_set(vazodu_device* rdev);
void dce4_irq_display_ack(vazodu_device* rdev, dce4_irq_display_stat& st);
// A CRTC (1-6) or hot-plug (42) entry handled: true; false for any other source.
bool dce4_irq_display_entry(vazodu_device* rdev, dce4_irq_display_stat& st, uint32_t source, uint32_t data);
int evergreen_irq_set(vazodu_device* rdev);
int evergreen_irq_process(vazodu_device* rdev);
uint32_t evergreen_get_ih_wptr(vazodu_device* rdev);
void evergreen_irq_suspend(vazodu_device* rdev);

// ---- RLC ----
int sumo_rlc_init(vazodu_device* rdev);
// The integrated chips' start-up step: the RLC buffers from the family's
// lists; 0, or the error after "Failed to init rlc BOs!".
int sumo_rlc_init_with(vazodu_device* rdev, const uint32_t* reg_list, uint32_t reg_list_size,
                       const cs_section_def* cs_data);
void sumo_rlc_fini(vazodu_device* rdev);

// ---- DMA ring (ring 3) ----
void evergreen_dma_fence_emit(vazodu_device* rdev, vazodu_fence* fence);
void evergreen_dma_ib_execute(vazodu_device* rdev, vazodu_ib* ib);
vazodu_fence* evergreen_copy_dma(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                                 reservation_object* resv);
bool evergreen_dma_is_lockup(vazodu_device* rdev, vazodu_ring* ring);

// ---- DCE4 display helpers and watermarks ----
void evergreen_wait_for_vblank(vazodu_device* rdev, int crtc);
uint32_t evergreen_get_vblank_counter(vazodu_device* rdev, int crtc);
bool evergreen_hpd_sense(vazodu_device* rdev, int hpd);
void evergreen_hpd_set_polarity(vazodu_device* rdev, int hpd);
void evergreen_hpd_init(vazodu_device* rdev);
void evergreen_hpd_fini(vazodu_device* rdev);
void evergreen_bandwidth_update(vazodu_device* rdev);

// ---- PCIe, indirect registers, UVD clocks, power hooks ----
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
void evergreen_tiling_fields(uint32_t tiling_flags, uint32_t* bankw, uint32_t* bankh, uint32_t* mtaspect,
                             uint32_t* tile_split);
int sumo_set_uvd_clocks(vazodu_device* rdev, uint32_t vclk, uint32_t dclk);
int evergreen_get_temperature(vazodu_device* rdev);
int sumo_get_temperature(vazodu_device* rdev);
void sumo_pm_init_profile(vazodu_device* rdev);
void btc_pm_init_profile(vazodu_device* rdev);
void evergreen_pm_misc(vazodu_device* rdev);
void evergreen_pm_prepare(vazodu_device* rdev);
void evergreen_pm_finish(vazodu_device* rdev);

// ---- command-stream checkers ----
int evergreen_cs_parse(vazodu_cs_parser* p);
int evergreen_dma_cs_parse(vazodu_cs_parser* p);

// What tells the Evergreen group's reset from Cayman's: the name its
// messages carry, the GRBM_STATUS bits that count as graphics and the
// GRBM_SOFT_RESET bits that reset it, the second DMA engine, the VM fault
// registers in the report, and the configuration-space fallback without
// the hard-reset switch.
struct evergreen_reset_form {
    const char* who;
    uint32_t gfx_busy;          // GRBM_STATUS bits of the graphics blocks
    uint32_t gfx_reset;         // and their GRBM_SOFT_RESET bits
    uint32_t gfx_reset_for;     // the reset-mask bits that take gfx_reset
    uint32_t cp_halt;           // the CP_ME_CNTL value halting the CP's engines
    bool second_dma;
    bool vm_fault_regs;         // the report prints VM context 1's fault registers
    bool vm_context0_regs;      // and context 0's before them
    bool rlc_in_grbm;           // the RLC's busy bits in GRBM_STATUS2, its reset bit in GRBM_SOFT_RESET
    bool config_reset_always;   // the configuration reset without the hard-reset switch
    // Before the CP halts: clock and power gating and the RLC off (NULL: nothing).
    void (*quiesce)(vazodu_device* rdev);
    void (*config_reset)(vazodu_device* rdev);
};
uint32_t evergreen_hung_blocks(vazodu_device* rdev, const evergreen_reset_form& form);
// The soft reset of the blocks `mask` names (VAZODU_RESET_*), with the
// status report before and after.
void evergreen_soft_reset(vazodu_device* rdev, uint32_t mask, const evergreen_reset_form& form);
// Soft reset of the hung blocks, then the configuration-space reset when
// blocks are still hung: 0, or -5 when some stay hung (the engine-hung
// flag then stays set).
int evergreen_reset_hung_blocks(vazodu_device* rdev, const evergreen_reset_form& form);
// The lockup test of a ring whose engine the reset mask may name: progress
// is recorded while `hung` is false, else the device core's stall test runs.
bool evergreen_ring_lockup(vazodu_device* rdev, vazodu_ring* ring, bool hung);

// ---- Northern Islands steps this group's code calls ----
// The BTC chips start through evergreen_init and the interrupt code serves
// CAYMAN and ARUBA too; these steps are theirs, defined with them (asic/ni),
// and declared here so the shared code needs nothing above.
// The microcode of BARTS to ARUBA (families 47-51): the PFP, ME, RLC, MC
// (discrete chips) and SMC (47-50, optional) images at their exact sizes:
// 0, the loader's code, or -22 for a wrong size or another family; on
// failure every image is released.
int ni_init_microcode(vazodu_device* rdev);
// The MC image into a stopped GDDR5 memory sequencer, which must then
// report its training: 0 (also when no load was due), -22 without a
// fitting image, -110 when the memory never trained.
int ni_mc_load_microcode(vazodu_device* rdev);
// The load at a start-up, unless dynamic power management's set-up does it:
// 0, or the load's error after "Failed to load MC firmware!". SI passes its
// own loader.
int ni_startup_mc_microcode(vazodu_device* rdev, int (*load)(vazodu_device* rdev) = ni_mc_load_microcode);
// The VM fault report of the interrupt handler.
void cayman_vm_decode_fault(vazodu_device* rdev, uint32_t status, uint32_t addr);
// Selects the ring (0-2) and writes its CP interrupt control.
void cayman_cp_int_cntl_setup(vazodu_device* rdev, int ring, uint32_t cp_int_cntl);
