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

// ---- bring-up, microcode, engine configuration, PCIe, memory controller and VM ----

// TAHITI to HAINAN's dispatch table (the device core's si group).
extern vazodu_asic_ops si_asic_ops;
// 0 also after a failed start-up (acceleration then off); -22 without an MC
// image, or the first failure before start-up.
int si_init(vazodu_device* rdev);
// Start-up again on an initialised device: its result.
int si_resume(vazodu_device* rdev);
void si_fini(vazodu_device* rdev);
// The PFP, ME, CE, RLC, MC and SMC images, all in the new format (lower-case
// names, common header) or all legacy (upper-case names, fixed sizes): 0, or
// the failure with every slot empty again.
int si_init_microcode(vazodu_device* rdev);
// The MC image into a stopped memory sequencer: 0 (also when it already
// runs), -22 without an image or with one whose tables lie outside it, -110
// when the memory never trained.
int si_mc_load_microcode(vazodu_device* rdev);
// The chip's golden, RLC, clock-gating and power-gating register sequences.
void si_init_golden_registers(vazodu_device* rdev);
// Fills rdev->si and programs the graphics engine from it and the board's
// fuses.
void si_gpu_init(vazodu_device* rdev);
// Which shader engine and array later GRBM accesses reach; SI_ALL for all.
inline constexpr uint32_t SI_ALL = 0xFFFFFFFF;
void si_select_se_sh(vazodu_device* rdev, uint32_t se, uint32_t sh);
// The compute units left active in one shader array, one bit each.
uint32_t si_get_cu_active_bitmap(vazodu_device* rdev, uint32_t se, uint32_t sh);
// The link to its fastest common speed, then ASPM; neither can fail.
void si_pcie_gen3_enable(vazodu_device* rdev);
void si_program_aspm(vazodu_device* rdev);
// VRAM sizing, VRAM and GTT placement, the MC apertures.
int si_mc_init(vazodu_device* rdev);
void si_vram_gtt_location(vazodu_device* rdev, vazodu_mc* mc);
void si_mc_program(vazodu_device* rdev);
// VM context 0 over the GART and the user contexts 1 to 15, whose page-table
// bases survive a disable and enable.
int si_pcie_gart_enable(vazodu_device* rdev);
void si_pcie_gart_disable(vazodu_device* rdev);
void si_pcie_gart_tlb_flush(vazodu_device* rdev);
int si_vm_init(vazodu_device* rdev);
void si_vm_fini(vazodu_device* rdev);
// The vm_flush slot of the CP rings: the context's new directory, the host
// path flushed, the context invalidated and waited for.
void si_vm_flush(vazodu_device* rdev, vazodu_ring* ring, uint32_t vm_id, uint64_t pd_addr);
