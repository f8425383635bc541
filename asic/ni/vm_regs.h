// What the VM-mode graphics checker decodes beside the R600 packet format
// (asic/r600/regs.h), shared with the GPU model's command processor, which
// decodes the register operands the same way.
#pragma once

#include "asic/evergreen/cs_regs.h"
#include "host/lib/reg.h"

namespace evergreen_vm {

// Registers at or above this offset are the context registers, which a
// VM-mode IB may write freely.
inline constexpr uint64_t VM_CONTEXT_REG_START = 0x28000;
// One past the registers the CP addresses: an operand there names no
// register, whatever the checker would take it for.
inline constexpr uint64_t VM_REGISTER_SPACE_END = 0x40000;

inline constexpr uint32_t PACKET3_SET_BASE = 0x11;
inline constexpr uint32_t SET_BASE_VM_INDEX = 1;          // the only base a VM-mode IB may set
inline constexpr uint32_t PACKET3_SET_RESOURCE_OFFSET = 0x70;   // resource descriptors, as SET_RESOURCE
inline constexpr uint32_t PACKET3_COND_WRITE = 0x45;      // writes memory or a register when a test holds
inline constexpr field COND_WRITE_TO_REGISTER{8, 1};      // payload 0
inline constexpr uint32_t COND_WRITE_REGISTER_DW = 5;     // payload of the register's dword index
inline constexpr uint32_t COND_WRITE_DATA_DW = 7;         // payload of the data written
inline constexpr field COND_WRITE_FUNCTION{0, 3};         // the compare; 7 is reserved
inline constexpr uint32_t COND_WRITE_FUNCTION_RESERVED = 7;
inline constexpr field COND_POLL_MEMORY{4, 1};            // payload 0: the polled dword is in memory
inline constexpr uint32_t COPY_DW_DST_DW = 3;             // COPY_DW's destination register's dword index

// Conditional and predicated execution: when its condition fails the CP
// passes over the EXEC_COUNT dwords that follow the packet, wherever that
// ends. COND_EXEC holds the count in its last payload dword, PRED_EXEC in
// its first, beside the devices it selects.
inline constexpr uint32_t PACKET3_COND_EXEC = 0x22;
inline constexpr uint32_t PACKET3_PRED_EXEC = 0x23;
inline constexpr field EXEC_COUNT{0, 14};
inline constexpr field PRED_DEVICE_SELECT{24, 8};

// Registers loaded from memory: payload 0 the first register's dword offset
// in the window of SET_CONTEXT_REG (SET_RESOURCE), payloads 1-2 the
// address, payload 3 the count.
inline constexpr uint32_t PACKET3_SET_CONTEXT_REG_INDIRECT = 0x73;
inline constexpr uint32_t PACKET3_SET_RESOURCE_INDIRECT = 0x74;
inline constexpr uint32_t REG_INDIRECT_COUNT_DW = 3;

// CP DMA: payload 1 carries the selects, payload 4 the command.
inline constexpr field CP_DMA_SRC_SELECT{29, 2};          // 0: the address (or register) in payloads 0-1
inline constexpr field CP_DMA_DST_SELECT{20, 2};          // 0: the address (or register) in payloads 2-3
inline constexpr field CP_DMA_BYTES{0, 21};
inline constexpr field CP_DMA_SPACES{26, 2};              // either side in register space
inline constexpr field CP_DMA_DWORD_ALIGNED{0, 2};        // the count's low bits, 0 for register or
                                                          // selected transfers
// The selects the CP decodes: a source in memory, the global data share or
// the packet's data; a destination in memory or the global data share.
inline constexpr uint32_t CP_DMA_LAST_SRC_SELECT = 2;
inline constexpr uint32_t CP_DMA_LAST_DST_SELECT = 1;
using eg_cs::GDS_BYTES;                                   // the global data share a select reaches
inline constexpr uint32_t CP_DMA_INFO = 1;
// Payload dwords the CP reads from packets a VM IB carries with no further
// test (a dispatch, a draw of several instances, the poll, the end-of-pipe
// and end-of-shader writes): a shorter one is no packet the CP can run.
struct packet_operands {
    uint8_t opcode, dwords;
};
inline constexpr packet_operands VM_PACKET_OPERANDS[] = {{0x15, 4}, {0x30, 3}, {0x3C, 6}, {0x47, 5}, {0x48, 4}};
// The packets whose length differs between the generations, as the Cayman
// CP reads them: the base, indirect and indexed draws, predication, the
// conditional execution, streamout, surface sync, memory writes and the
// registers loaded from memory. A shorter packet is refused.
inline constexpr packet_operands CAYMAN_PACKET_OPERANDS[] = {
    {0x11, 3}, {0x16, 2}, {0x20, 2}, {0x22, 3}, {0x24, 2}, {0x25, 2}, {0x26, 2}, {0x27, 5}, {0x28, 2}, {0x29, 3}, {0x2B, 4},
    {0x2D, 2}, {0x2E, 3}, {0x34, 5}, {0x35, 4}, {0x36, 2}, {0x3A, 2}, {0x3D, 4}, {0x43, 4}, {0x73, 4}, {0x74, 4},
};
inline constexpr uint32_t CP_DMA_COMMAND = 4;

}  // namespace evergreen_vm
