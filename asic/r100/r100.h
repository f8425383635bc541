// The pre-R600 families of the R100 (0 to 4), R200 (5 to 8) and R300 (9 to
// 12) groups: bring-up and register routines, command processor and ring,
// PCI and PCIE GARTs, the legacy interrupt controller, display and power
// hooks, and the command-stream checkers. The four dispatch tables name the
// operations declared here; the later pre-R600 groups reuse many by name.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "device/vazodu.h"

struct vazodu_cs_parser;

// ---- dispatch tables ----
extern vazodu_asic_ops r100_asic_ops;
extern vazodu_asic_ops r200_asic_ops;
extern vazodu_asic_ops r300_asic_ops;
extern vazodu_asic_ops r300_pcie_asic_ops;
extern const vazodu_ring_ops r100_gfx_ring_ops;
extern const vazodu_ring_ops r300_gfx_ring_ops;
// The GART slots a board falls back to when its AGP set-up fails.
extern const vazodu_gart_funcs r100_pci_gart_funcs;
extern const vazodu_gart_funcs rv370_pcie_gart_funcs;

// ---- bring-up and register routines ----
inline constexpr uint32_t R100_CP_RING_BYTES = 1024 * 1024;

// What a memory-controller stop saves for the resume.
struct r100_mc_save {
    uint32_t GENMO_WT;
    uint32_t CRTC_EXT_CNTL;
    uint32_t CRTC_GEN_CNTL;
    uint32_t CRTC2_GEN_CNTL;
    uint32_t CUR_OFFSET;
    uint32_t CUR2_OFFSET;
};

int r100_init(vazodu_device* rdev);
void r100_fini(vazodu_device* rdev);
void r100_mc_stop(vazodu_device* rdev, r100_mc_save* save);
void r100_mc_resume(vazodu_device* rdev, const r100_mc_save* save);
void r100_vram_init_sizes(vazodu_device* rdev);
// 0 idle, -1 when the device's poll limit ran out.
int r100_wait_mc_idle(vazodu_device* rdev);
int r100_gui_wait_for_idle(vazodu_device* rdev);
bool r100_is_gui_idle(vazodu_device* rdev);
void r100_enable_bm(vazodu_device* rdev);
void r100_bm_disable(vazodu_device* rdev);
void r100_set_common_regs(vazodu_device* rdev);
void r100_restore_sanity(vazodu_device* rdev);
void r100_vga_render_disable(vazodu_device* rdev);

// ---- steps the pre-R600 bring-ups share ----
using r100_step = void (*)(vazodu_device* rdev);
// The first steps of an init, up to a posted card (`who` names the init):
// 0, or the error that ends the init. By default the VGA renderer goes off
// first and only a legacy BIOS is accepted; the R420 group keeps the VGA
// renderer and takes either kind. The chips named by `atom_only` need an
// ATOM BIOS: no image ends the init, and so does a legacy one ("Expecting
// atombios for <atom_only> GPU").
struct r100_prologue_steps {
    bool vga_render_disable = true;
    bool atom_bios = false;
    const char* atom_only = nullptr;
};
int r100_init_prologue(vazodu_device* rdev, const char* who, const r100_prologue_steps& steps = {});
// MC_FB_LOCATION / MC_AGP_LOCATION: start >> 16, the top 16 bits of the end.
uint32_t r100_mc_location(uint64_t start, uint64_t end);
// Places VRAM at `base` and the GTT beside it (not on AGP boards).
void r100_mc_place(vazodu_device* rdev, uint64_t base);
// The AGP window, the MC idle wait and the framebuffer location, with the
// display stopped around them.
struct r100_mc_program_steps {
    int (*wait_idle)(vazodu_device* rdev);
    bool agp_base_2;           // the chip has the second AGP base
    const char* timeout_who;   // NULL: a timed-out wait is not reported
};
void r100_mc_program_with(vazodu_device* rdev, const r100_mc_program_steps& steps);
// The fence driver, then the buffer objects: 0 or the first error.
int r100_fence_bo_init(vazodu_device* rdev);
// Write-back, fences, interrupts, the CP and the IB pool, as the last steps
// of a start-up (`who` names it in the messages); `after_cp` runs once the
// CP is up, before the IB pool.
int r100_startup_rings(vazodu_device* rdev, const char* who, r100_step after_cp = nullptr);
// Start-up with acceleration on; when it fails the acceleration pieces are
// torn down ("Error <init_name> Disabling GPU acceleration") and the display
// kept. Then the IB test of the ring. Always 0.
int r100_start_acceleration(vazodu_device* rdev, const char* init_name, int (*startup)(vazodu_device*),
                            r100_step gart_fini);
// The teardown of a whole device.
void r100_teardown(vazodu_device* rdev, r100_step gart_fini);
// The soft reset of the 3D blocks and then the CP, with the display stopped
// and bus mastering off around it: 0, or -1 when `still_busy` bits remain.
struct r100_reset_steps {
    const char* who;
    int lines[3];   // what the status messages print after the stop and each pulse
    uint32_t reset_3d;
    uint32_t still_busy;
};
int r100_soft_reset(vazodu_device* rdev, const r100_reset_steps& steps);
// Its steps: the CP stopped with its pointers back at the ring's start; one
// pulse of the soft-reset register (held 500 ms), after which the engine
// status is printed ("<who> (<who>:<line>)") and returned.
void r100_cp_stop_at_start(vazodu_device* rdev);
uint32_t r100_soft_reset_pulse(vazodu_device* rdev, uint32_t mask, const char* who, int line);
void r100_delay_ms(uint32_t ms);

// ---- command processor, ring, soft reset ----
int r100_cp_init(vazodu_device* rdev, uint32_t ring_size);
void r100_cp_disable(vazodu_device* rdev);
void r100_cp_fini(vazodu_device* rdev);
uint32_t r100_gfx_get_rptr(vazodu_device* rdev, vazodu_ring* ring);
uint32_t r100_gfx_get_wptr(vazodu_device* rdev, vazodu_ring* ring);
void r100_gfx_set_wptr(vazodu_device* rdev, vazodu_ring* ring);
void r100_ib_execute(vazodu_device* rdev, vazodu_ib* ib);
void r100_fence_emit(vazodu_device* rdev, vazodu_fence* fence);
bool r100_semaphore_emit(vazodu_device* rdev, vazodu_ring* ring, vazodu_semaphore* semaphore, bool wait);
void r100_ring_start(vazodu_device* rdev, vazodu_ring* ring);
// One register write, emitted as a type-0 packet of one value.
struct r100_reg_write {
    reg32 reg;
    uint32_t value;
};
void r100_ring_write_regs(vazodu_ring* ring, std::span<const r100_reg_write> writes);
int r100_ring_test(vazodu_device* rdev, vazodu_ring* ring);
int r100_ib_test(vazodu_device* rdev, vazodu_ring* ring);
bool r100_gfx_is_lockup(vazodu_device* rdev, vazodu_ring* ring);
// 0 (also when nothing was busy) or -1.
int r100_asic_reset(vazodu_device* rdev);
vazodu_fence* r100_copy_blit(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                             reservation_object* resv);

// ---- PCI GART ----
void r100_pci_gart_tlb_flush(vazodu_device* rdev);
uint64_t r100_pci_gart_get_page_entry(uint64_t addr, uint32_t flags);
void r100_pci_gart_set_page(vazodu_device* rdev, uint32_t i, uint64_t entry);
int r100_pci_gart_init(vazodu_device* rdev);
int r100_pci_gart_enable(vazodu_device* rdev);
void r100_pci_gart_disable(vazodu_device* rdev);
void r100_pci_gart_fini(vazodu_device* rdev);

// ---- interrupts, vblank, hot-plug, power hooks, surfaces ----
int r100_irq_set(vazodu_device* rdev);
// 1 when the interrupt was the device's.
int r100_irq_process(vazodu_device* rdev);
uint32_t r100_get_vblank_counter(vazodu_device* rdev, int crtc);
void r100_wait_for_vblank(vazodu_device* rdev, int crtc);
bool r100_hpd_sense(vazodu_device* rdev, int hpd);
void r100_hpd_set_polarity(vazodu_device* rdev, int hpd);
void r100_hpd_init(vazodu_device* rdev);
void r100_hpd_fini(vazodu_device* rdev);
void r100_pm_prepare(vazodu_device* rdev);
void r100_pm_finish(vazodu_device* rdev);
void r100_pm_misc(vazodu_device* rdev);
// Steps of the power-state switch the later pre-R600 groups share: the
// voltage GPIO of a state (by its misc word's voltage-drop bit), and the
// PCI Express lanes of the requested state when they differ.
void r100_pm_set_gpio_voltage(vazodu_device* rdev, const vazodu_voltage& v, uint32_t misc);
void r100_pm_set_requested_lanes(vazodu_device* rdev);
void r100_pm_init_profile(vazodu_device* rdev);
void r100_pm_get_dynpm_state(vazodu_device* rdev);
int r100_set_surface_reg(vazodu_device* rdev, int reg, uint32_t tiling_flags, uint32_t pitch, uint32_t offset,
                         uint32_t size);
void r100_clear_surface_reg(vazodu_device* rdev, int reg);

// ---- R300 group ----
int r300_init(vazodu_device* rdev);
void r300_fini(vazodu_device* rdev);
int r300_asic_reset(vazodu_device* rdev);
int r300_wait_mc_idle(vazodu_device* rdev);
void r300_fence_emit(vazodu_device* rdev, vazodu_fence* fence);
void r300_ring_start(vazodu_device* rdev, vazodu_ring* ring);
void r300_mc_init(vazodu_device* rdev);
void r300_mc_program(vazodu_device* rdev);
void r300_clock_startup(vazodu_device* rdev);
void r300_set_safe_registers(vazodu_device* rdev);
// The GART of the board's bus: PCIE on PCI Express, PCI on plain PCI
// (none on AGP).
int r300_gart_init(vazodu_device* rdev);
void r300_gart_fini(vazodu_device* rdev);

// ---- PCIE registers, PCIE GART, link width ----
void rv370_pcie_gart_tlb_flush(vazodu_device* rdev);
uint64_t rv370_pcie_gart_get_page_entry(uint64_t addr, uint32_t flags);
void rv370_pcie_gart_set_page(vazodu_device* rdev, uint32_t i, uint64_t entry);
int rv370_pcie_gart_init(vazodu_device* rdev);
int rv370_pcie_gart_enable(vazodu_device* rdev);
void rv370_pcie_gart_disable(vazodu_device* rdev);
void rv370_pcie_gart_fini(vazodu_device* rdev);
int rv370_get_pcie_lanes(vazodu_device* rdev);
void rv370_set_pcie_lanes(vazodu_device* rdev, int lanes);

// ---- command-stream checkers and the R200 DMA copy (asic/r100/cs*.cpp) ----
int r100_cs_parse(vazodu_cs_parser* p);
int r300_cs_parse(vazodu_cs_parser* p);
// The safe-register bitmaps, 102 words for R100 and R200, 159 for R300.
inline constexpr uint32_t R100_REG_SAFE_BM_WORDS = 102;
inline constexpr uint32_t R300_REG_SAFE_BM_WORDS = 159;
extern const std::array<uint32_t, R100_REG_SAFE_BM_WORDS> r100_reg_safe_bm;
extern const std::array<uint32_t, R100_REG_SAFE_BM_WORDS> r100_quirk_reg_safe_bm;
extern const std::array<uint32_t, R300_REG_SAFE_BM_WORDS> r300_reg_safe_bm;
// Families 5 to 8: stores their bitmap and length in rdev->r100.
void r200_set_safe_registers(vazodu_device* rdev);
vazodu_fence* r200_copy_dma(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                            reservation_object* resv);

// ---- the graphics ring's operations ----
// The R100 ring with a group's checker, fence and ring start.
constexpr vazodu_ring_ops r100_gfx_ring(int (*cs_parse)(vazodu_cs_parser*),
                                        void (*emit_fence)(vazodu_device*, vazodu_fence*),
                                        void (*ring_start)(vazodu_device*, vazodu_ring*))
{
    vazodu_ring_ops o{};
    o.get_rptr = r100_gfx_get_rptr;
    o.get_wptr = r100_gfx_get_wptr;
    o.set_wptr = r100_gfx_set_wptr;
    o.cs_parse = cs_parse;
    o.ib_execute = r100_ib_execute;
    o.emit_fence = emit_fence;
    o.emit_semaphore = r100_semaphore_emit;
    o.ring_test = r100_ring_test;
    o.ib_test = r100_ib_test;
    o.is_lockup = r100_gfx_is_lockup;
    o.ring_start = ring_start;
    return o;
}
