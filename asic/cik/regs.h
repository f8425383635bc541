// The Sea Islands (CIK) register map: the driver's and the GPU model's
// shared names, one block per subject.
#pragma once

#include "host/lib/reg.h"

namespace cik {

// ---- GPU model and command streams: the CP, MEC, SDMA, VM and IH as both sides see them ----

// The register windows a user stream may write: context, SH and user-config
// registers. Any other register written from an IB under a VM id is dropped
// by the chip (CIK checks no stream).
struct register_window {
    uint32_t first, end;   // byte offsets, end exclusive
};
inline constexpr register_window SH_REGISTERS{0xB000, 0xC000};
inline constexpr register_window CONTEXT_REGISTERS{0x28000, 0x30000};
inline constexpr register_window UCONFIG_REGISTERS{0x30000, 0x40000};
inline constexpr register_window USER_REGISTER_WINDOWS[] = {SH_REGISTERS, CONTEXT_REGISTERS, UCONFIG_REGISTERS};
inline constexpr bool user_register(uint32_t reg)
{
    for (const register_window& w : USER_REGISTER_WINDOWS)
        if (reg >= w.first && reg < w.end)
            return reg % 4 == 0;
    return false;
}

// PM4 packets CIK adds; the NOP word fills one dword whatever its count.
inline constexpr uint32_t CP_NOP_WORD = 0xFFFF1000;
inline constexpr uint8_t PACKET3_INDIRECT_BUFFER_CONST = 0x33;
inline constexpr uint8_t PACKET3_INDIRECT_BUFFER = 0x3F;
inline constexpr uint8_t PACKET3_RELEASE_MEM = 0x49;
inline constexpr uint8_t PACKET3_DMA_DATA = 0x50;
inline constexpr uint8_t PACKET3_SET_UCONFIG_REG = 0x79;
inline constexpr uint32_t SET_UCONFIG_REG_BASE = 0x30000;
inline constexpr field IB_VMID{24, 4};
inline constexpr field IB_SIZE{0, 20};
// Event-write and release-memory selects: data in bits 31:29 (1: 32 bits,
// 2: 64 bits), interrupt in 25:24 (2: after the write).
inline constexpr field EOP_DATA_SEL{29, 3};
inline constexpr field EOP_INT_SEL{24, 2};
// WAIT_REG_MEM's operation bits 9:8: 0 wait, 1 write the reference to the
// first register and then wait on the second (the HDP flush form).
inline constexpr field WAIT_REG_MEM_OPERATION{8, 2};
inline constexpr uint32_t WAIT_REG_MEM_WRITE_WAIT = 1;
// DMA_DATA: byte count in bits 20:0 of the last word.
inline constexpr field DMA_DATA_BYTE_COUNT{0, 21};

// Scratch registers (user-config), the ring 0 base's high part, the GFX
// ring's interrupt control.
inline constexpr reg_array<uint32_t, 7> SCRATCH_REG{0x30100};
inline constexpr reg32 CP_RB0_BASE_HI{0xC2C4};
inline constexpr reg32 CP_INT_CNTL_RING0{0xC1A8};
inline constexpr field TIME_STAMP_INT_ENABLE{26, 1};
inline constexpr field GUI_IDLE_INT_ENABLE{19, 2};
inline constexpr uint32_t IH_SRC_CP_EOP = 181;
// The EOP entry's ring id: queue bits 2:0, pipe 4:3, me 6:5.
inline constexpr field EOP_RING_QUEUE{0, 3};
inline constexpr field EOP_RING_PIPE{3, 2};
inline constexpr field EOP_RING_ME{5, 2};

// HDP flush: bits written to the request register appear in the done register.
inline constexpr reg32 GPU_HDP_FLUSH_REQ{0x54DC};
inline constexpr reg32 GPU_HDP_FLUSH_DONE{0x54E0};

// The SRBM's queue and VMID select: the HQD registers and SH_MEM answer for
// the selected me, pipe and queue (VMID).
inline constexpr reg32 SRBM_GFX_CNTL{0xE44};
inline constexpr field SRBM_PIPE{0, 2};
inline constexpr field SRBM_ME{2, 2};
inline constexpr field SRBM_VMID{4, 4};
inline constexpr field SRBM_QUEUE{8, 3};
inline constexpr reg32 SH_MEM_BASES{0x8C28};
inline constexpr reg32 SH_MEM_APE1_BASE{0x8C2C};
inline constexpr reg32 SH_MEM_APE1_LIMIT{0x8C30};
inline constexpr reg32 SH_MEM_CONFIG{0x8C34};

// The compute micro engines (MEC): halt, microcode ports, per-pipe EOP
// buffer and interrupt control, and the hardware queue descriptor (HQD).
inline constexpr reg32 CP_MEC_CNTL{0x8234};
inline constexpr field MEC_ME1_HALT{28, 1};
inline constexpr field MEC_ME2_HALT{30, 1};
inline constexpr reg32 CP_MEC_ME1_UCODE_ADDR{0xC170};
inline constexpr reg32 CP_MEC_ME1_UCODE_DATA{0xC174};
inline constexpr reg32 CP_MEC_ME2_UCODE_ADDR{0xC178};
inline constexpr reg32 CP_MEC_ME2_UCODE_DATA{0xC17C};
inline constexpr reg32 CP_PQ_WPTR_POLL_CNTL{0xC20C};
inline constexpr field WPTR_POLL_EN{31, 1};
inline constexpr reg_array<uint32_t, 8> CP_ME_PIPE_INT_CNTL{0xC214};   // ME1 pipes 0-3, ME2 pipes 0-3
inline constexpr reg32 CP_HPD_EOP_BASE_ADDR{0xC904};
inline constexpr reg32 CP_HPD_EOP_BASE_ADDR_HI{0xC908};
inline constexpr reg32 CP_HPD_EOP_VMID{0xC90C};
inline constexpr reg32 CP_HPD_EOP_CONTROL{0xC910};
inline constexpr reg32 CP_MQD_BASE_ADDR{0xC914};
inline constexpr reg32 CP_HQD_ACTIVE{0xC91C};
inline constexpr field HQD_ACTIVE{0, 1};
inline constexpr reg32 CP_HQD_VMID{0xC920};
inline constexpr reg32 CP_HQD_PQ_BASE{0xC934};
inline constexpr reg32 CP_HQD_PQ_BASE_HI{0xC938};
inline constexpr reg32 CP_HQD_PQ_RPTR{0xC93C};
inline constexpr reg32 CP_HQD_PQ_RPTR_REPORT_ADDR{0xC940};
inline constexpr reg32 CP_HQD_PQ_RPTR_REPORT_ADDR_HI{0xC944};
inline constexpr reg32 CP_HQD_PQ_WPTR_POLL_ADDR{0xC948};
inline constexpr reg32 CP_HQD_PQ_WPTR_POLL_ADDR_HI{0xC94C};
inline constexpr reg32 CP_HQD_PQ_DOORBELL_CONTROL{0xC950};
inline constexpr field DOORBELL_OFFSET{2, 21};    // the doorbell's dword index
inline constexpr field DOORBELL_EN{30, 1};
inline constexpr reg32 CP_HQD_PQ_WPTR{0xC954};
inline constexpr reg32 CP_HQD_PQ_CONTROL{0xC958};
inline constexpr field PQ_QUEUE_SIZE{0, 6};      // ring bytes = 8 << n
inline constexpr field PQ_NO_UPDATE_RPTR{27, 1};
inline constexpr reg32 CP_HQD_DEQUEUE_REQUEST{0xC974};
inline constexpr reg32 CP_MQD_CONTROL{0xC99C};
inline constexpr uint32_t HQD_FIRST = 0xC914, HQD_LAST = 0xC99C;

// ---- SDMA engines: engine 0 at 0xD000 (ring 3), engine 1 at 0xD800 (ring 4) ----
inline constexpr uint32_t SDMA0_REGISTER_OFFSET = 0xD000;
inline constexpr uint32_t SDMA1_REGISTER_OFFSET = 0xD800;
inline constexpr reg32 SDMA_UCODE_ADDR{0x000};
inline constexpr reg32 SDMA_UCODE_DATA{0x004};
inline constexpr reg32 SDMA_F32_CNTL_HALT_REG{0x048};
inline constexpr field SDMA_HALT{0, 1};
inline constexpr reg32 SDMA_CNTL{0x010};
inline constexpr field SDMA_TRAP_ENABLE{0, 1};
inline constexpr field SDMA_AUTO_CTXSW_ENABLE{18, 1};
inline constexpr reg32 SDMA_STATUS_REG{0x034};
inline constexpr field SDMA_IDLE{0, 1};
inline constexpr reg32 SDMA_GFX_RB_CNTL{0x200};
inline constexpr field SDMA_RB_ENABLE{0, 1};
inline constexpr field SDMA_RB_SIZE{1, 5};        // ring dwords = 1 << n
inline constexpr field SDMA_RPTR_WRITEBACK_ENABLE{12, 1};
inline constexpr reg32 SDMA_GFX_RB_BASE{0x204};     // address >> 8
inline constexpr reg32 SDMA_GFX_RB_BASE_HI{0x208};  // address >> 40
inline constexpr reg32 SDMA_GFX_RB_RPTR{0x20C};     // bytes
inline constexpr reg32 SDMA_GFX_RB_WPTR{0x210};     // bytes
inline constexpr field SDMA_RB_PTR{2, 16};
inline constexpr reg32 SDMA_GFX_RB_RPTR_ADDR_HI{0x220};
inline constexpr reg32 SDMA_GFX_RB_RPTR_ADDR_LO{0x224};
inline constexpr reg32 SDMA_GFX_IB_CNTL{0x228};
inline constexpr field SDMA_IB_ENABLE{0, 1};
// The microcode is 1,050 words and the version word 64 after them.
inline constexpr uint32_t SDMA_UCODE_WORDS = 1050;
inline constexpr uint32_t SDMA_UCODE_VERSION = 64;
inline constexpr uint32_t IH_SRC_SDMA_TRAP = 224;   // ring id: engine bits 1:0, queue 3:2
inline constexpr uint32_t IH_SRC_SDMA_ILLEGAL = 241;
inline constexpr uint32_t IH_SRC_PRIV_REG = 184;
inline constexpr uint32_t IH_SRC_PRIV_INSTR = 185;

// An SDMA header: opcode bits 7:0, sub-opcode 15:8, extra bits 31:16.
inline constexpr field SDMA_OPCODE{0, 8};
inline constexpr field SDMA_SUB_OPCODE{8, 8};
inline constexpr field SDMA_IB_VMID{16, 4};
inline constexpr field SDMA_SEMAPHORE_SIGNAL{30, 1};
// The poll packet's extra bits: bit 31 polls memory, bits 30:28 the compare
// function, bits 27:26 the operation (1: write the reference to the first
// register, then poll the second, both byte offsets: the HDP flush form).
inline constexpr field SDMA_POLL_MEMORY{31, 1};
inline constexpr field SDMA_POLL_FUNCTION{28, 3};
inline constexpr field SDMA_POLL_HDP_FLUSH{26, 2};
inline constexpr uint8_t SDMA_OPCODE_NOP = 0;
inline constexpr uint8_t SDMA_OPCODE_COPY = 1;
inline constexpr uint8_t SDMA_OPCODE_WRITE = 2;
inline constexpr uint8_t SDMA_OPCODE_INDIRECT_BUFFER = 4;
inline constexpr uint8_t SDMA_OPCODE_FENCE = 5;
inline constexpr uint8_t SDMA_OPCODE_TRAP = 6;
inline constexpr uint8_t SDMA_OPCODE_SEMAPHORE = 7;
inline constexpr uint8_t SDMA_OPCODE_POLL_REG_MEM = 8;
inline constexpr uint8_t SDMA_OPCODE_GENERATE_PTE_PDE = 12;
inline constexpr uint8_t SDMA_OPCODE_SRBM_WRITE = 14;
inline constexpr uint32_t SDMA_IB_ALIGN_BYTES = 32;

}  // namespace cik
