// What the VM-mode graphics checker decodes beside the R600 packet format
// (asic/r600/regs.h), shared with the GPU model's command processor, which
// decodes the register operands the same way.
#pragma once

#include "host/lib/reg.h"

namespace evergreen_vm {

// Registers at or above this offset are the context registers, which a
// VM-mode IB may write freely.
inline constexpr uint64_t VM_CONTEXT_REG_START = 0x28000;

inline constexpr uint32_t PACKET3_SET_BASE = 0x11;
inline constexpr uint32_t SET_BASE_VM_INDEX = 1;          // the only base a VM-mode IB may set
inline constexpr uint32_t PACKET3_COND_WRITE = 0x45;      // writes memory or a register when a test holds
inline constexpr field COND_WRITE_TO_REGISTER{8, 1};      // payload 0
inline constexpr uint32_t COND_WRITE_REGISTER_DW = 5;     // payload of the register's dword index
inline constexpr uint32_t COPY_DW_DST_DW = 3;             // COPY_DW's destination register's dword index

// CP DMA: payload 1 carries the selects, payload 4 the command.
inline constexpr field CP_DMA_SRC_SELECT{29, 2};          // 0: the address (or register) in payloads 0-1
inline constexpr field CP_DMA_DST_SELECT{20, 2};          // 0: the address (or register) in payloads 2-3
inline constexpr field CP_DMA_BYTES{0, 21};
inline constexpr field CP_DMA_SPACES{26, 2};              // either side in register space
inline constexpr field CP_DMA_DWORD_ALIGNED{0, 2};        // the count's low bits, 0 for register or
                                                          // selected transfers
inline constexpr uint32_t CP_DMA_INFO = 1;
inline constexpr uint32_t CP_DMA_COMMAND = 4;

}  // namespace evergreen_vm
