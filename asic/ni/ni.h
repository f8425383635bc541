// The Northern Islands families: the BTC chips (BARTS, TURKS, CAICOS, 47 to
// 49), whose bring-up is the Evergreen group's with their own microcode and
// DPM, CAYMAN (50) and the integrated ARUBA (51). The dispatch tables of
// BTC, CAYMAN and ARUBA (trinity_asic_ops); Cayman's bring-up, CP, DMA
// engines, VM block and reset; ARUBA's data and TRINITY's SMC access. SI and
// CIK reuse many of these routines by name.
#pragma once

#include <cstdint>

#include "asic/evergreen/evergreen.h"

// ---- dispatch tables ----
extern vazodu_asic_ops btc_asic_ops;

// ---- Cayman bring-up, CP, VM ----
// CAYMAN (50) and the integrated ARUBA (51): one CP serving rings 0-2, two
// DMA engines, eight VM contexts.
extern vazodu_asic_ops cayman_asic_ops;
extern vazodu_asic_ops trinity_asic_ops;
extern const vazodu_ring_ops cayman_gfx_ring_ops;
// 0 also after a failed start-up (acceleration then off); -22 for a discrete
// chip without its memory controller's image.
int cayman_init(vazodu_device* rdev);
void cayman_fini(vazodu_device* rdev);
int cayman_read_info_register(vazodu_device* rdev, uint32_t reg, uint32_t* val);
// The video encoder at a start-up (ARUBA, SI and CIK): firmware, the cache
// windows `resume` sets, then its two fence rings, any failure leaving the encoder out
// with "<startup> VCE init error"; later its two rings and the engine.
void cayman_resume_vce(vazodu_device* rdev, const char* startup, int (*resume)(vazodu_device*) = si_vce_resume);
// The end of a Cayman or SI start-up: the IB pool, the VM manager (each
// failure returned after its message naming `startup`), the audio pins
// where the family has them.
int cayman_finish_startup(vazodu_device* rdev, const char* startup, bool audio = true);
void cayman_start_vce_rings(vazodu_device* rdev);
// The CP: microcode into both engines (halted), the three rings' registers,
// the engine initialisation with the default state; the CP halted and ring 0
// released.
int cayman_cp_load_microcode(vazodu_device* rdev);
void cayman_cp_resume(vazodu_device* rdev);
void cayman_cp_start(vazodu_device* rdev);
void cayman_cp_fini(vazodu_device* rdev);
extern const uint32_t* const cayman_default_state;
extern const uint32_t cayman_default_size;   // dwords
// Ring 0-2 operations (SI reuses the pointer ones).
void cayman_fence_emit(vazodu_device* rdev, vazodu_fence* fence);
void cayman_ib_execute(vazodu_device* rdev, vazodu_ib* ib);
uint32_t cayman_gfx_get_rptr(vazodu_device* rdev, vazodu_ring* ring);
uint32_t cayman_gfx_get_wptr(vazodu_device* rdev, vazodu_ring* ring);
void cayman_gfx_set_wptr(vazodu_device* rdev, vazodu_ring* ring);
void cayman_vm_flush(vazodu_device* rdev, vazodu_ring* ring, uint32_t vm_id, uint64_t pd_addr);
// GART (VM context 0) and the user contexts 1-7, whose page-table bases
// survive a disable/enable through the VM manager.
int cayman_pcie_gart_enable(vazodu_device* rdev);
void cayman_pcie_gart_disable(vazodu_device* rdev);
void cayman_pcie_gart_tlb_flush(vazodu_device* rdev);
// What tells Cayman's VM block from SI's: the name of its messages, the
// number of contexts, whether each user context has its own range registers,
// where a context's page-table base lies, and the TLB and L2 controls when
// on and off.
struct vm_block_form {
    const char* who;
    uint32_t contexts;
    bool range_per_context;
    uint32_t (*context_base)(uint32_t context);
    struct {
        uint32_t l1_tlb, l2, l2_2, l2_3;
    } on, off;
    // What a later family sets up once the contexts are on, before the TLB
    // flush (none: nothing), and its TLB flush (none: Cayman's).
    void (*contexts_on)(vazodu_device* rdev) = nullptr;
    void (*tlb_flush)(vazodu_device* rdev) = nullptr;
};
// The GART context and the user contexts on (0, or -22 without a table
// object, or the pin's error), and off with the user contexts' bases saved.
int vm_block_enable(vazodu_device* rdev, const vm_block_form& form);
void vm_block_disable(vazodu_device* rdev, const vm_block_form& form);
int cayman_vm_init(vazodu_device* rdev);
void cayman_vm_fini(vazodu_device* rdev);
void cayman_gpu_init(vazodu_device* rdev);
// ---- Cayman DMA engines and reset ----
// Rings 3 and 4: engine 0 serves ring 3, engine 1 every other ring. Their
// read pointers are written back at these offsets of the writeback page.
inline constexpr uint32_t CAYMAN_DMA0_RPTR_WB_OFFSET = 1792;
inline constexpr uint32_t CAYMAN_DMA1_RPTR_WB_OFFSET = 2304;
extern const vazodu_ring_ops cayman_dma_ring_ops;
uint32_t cayman_dma_get_rptr(vazodu_device* rdev, vazodu_ring* ring);
uint32_t cayman_dma_get_wptr(vazodu_device* rdev, vazodu_ring* ring);
void cayman_dma_set_wptr(vazodu_device* rdev, vazodu_ring* ring);
void cayman_dma_ib_execute(vazodu_device* rdev, vazodu_ib* ib);
bool cayman_dma_is_lockup(vazodu_device* rdev, vazodu_ring* ring);
void cayman_dma_vm_flush(vazodu_device* rdev, vazodu_ring* ring, uint32_t vm_id, uint64_t pd_addr);
// Both engines started and their rings tested: 0, or the first failing
// ring test's error (engine 1 is then left alone).
int cayman_dma_resume(vazodu_device* rdev);
void cayman_dma_stop(vazodu_device* rdev);
void cayman_dma_fini(vazodu_device* rdev);
// Page-table updates appended to `ib` as DMA packets; `count` in 8-byte
// entries, split into packets of at most 0x7ffff entries.
void cayman_dma_vm_copy_pages(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe, uint64_t src, uint32_t count);
void cayman_dma_vm_write_pages(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count,
                               uint32_t incr, uint32_t flags);
void cayman_dma_vm_set_pages(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count,
                             uint32_t incr, uint32_t flags);
// NOPs until the IB's length is a multiple of 8 dwords.
void cayman_dma_vm_pad_ib(vazodu_ib* ib);
// The hung blocks (VAZODU_RESET_*, both DMA engines); a busy memory
// controller is not counted.
uint32_t cayman_gpu_check_soft_reset(vazodu_device* rdev);
// 0 when nothing is hung afterwards (also for an empty mask), else -5 with
// the engine-hung flag left set.
int cayman_asic_reset(vazodu_device* rdev);
bool cayman_gfx_is_lockup(vazodu_device* rdev, vazodu_ring* ring);

// ---- ARUBA data ----
// A table of {register, AND mask, OR value} triplets for
// vazodu_program_register_sequence.
struct vazodu_reg_table {
    const uint32_t* rows;
    uint32_t dwords;
};
// The golden sets (162 and 309 dwords) and the clock-gating table (12).
extern const vazodu_reg_table aruba_golden_set_a;
extern const vazodu_reg_table aruba_golden_set_b;
extern const vazodu_reg_table aruba_mgcg_init;
// The set a chip of that PCI device id takes.
vazodu_reg_table aruba_golden_set(uint16_t device_id);
// The chip's set, then the clock-gating table.
void aruba_init_golden_registers(vazodu_device* rdev);
// The RLC's save/restore register list (122 byte offsets) and clear-state
// sections (9 extents, 1004 values), for sumo_rlc_init.
extern const uint32_t* const aruba_rlc_save_restore_register_list;
extern const uint32_t aruba_rlc_save_restore_register_list_size;   // dwords
extern const cs_section_def aruba_cs_data[];

// ---- TRINITY SMC ----
// The SMC's registers through the 0x200/0x204 pair, interrupts off between
// the index write and the data access (ARUBA and later).
uint32_t trinity_smc_rreg(vazodu_device* rdev, uint32_t reg);
void trinity_smc_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value);
// The die temperature in thousandths of a degree Celsius.
int trinity_get_temperature(vazodu_device* rdev);
// The VCE clock (ecclk, 10 kHz) from the BIOS's dividers: 0, the divider
// computation's error, or -110 when the clock is not stable before or after
// the change. evclk is not used.
int trinity_set_vce_clocks(vazodu_device* rdev, uint32_t evclk, uint32_t ecclk);
