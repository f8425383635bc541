// The checkers of IBs that run in a GPU virtual address space (the graphics
// and DMA rings of the Cayman and later families): addresses need no
// relocation, so they refuse only what user space may not issue.
#pragma once

#include <cstdint>

#include "device/ib.h"
#include "device/vazodu.h"

// Whether the register (byte offset) is one a VM-mode graphics IB may write;
// prints the refusal for any other.
bool evergreen_vm_reg_allowed(uint32_t reg);
// Whether a VM-mode graphics IB may carry the type-3 opcode (in the form
// its test lets through, for the opcodes that have one).
bool evergreen_vm_opcode_allowed(uint32_t opcode);
// 0, or -22 after one message.
int evergreen_ib_parse(vazodu_device* rdev, vazodu_ib* ib);
int evergreen_dma_ib_parse(vazodu_device* rdev, vazodu_ib* ib);
