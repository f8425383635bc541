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
