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
