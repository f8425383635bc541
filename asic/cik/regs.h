// The Sea Islands register map, one block per subject.
#pragma once

#include "host/lib/reg.h"

namespace cik {

// ---- SDMA engines: engine 1's registers lie 0x800 above engine 0's ----
inline constexpr uint32_t SDMA0_REGISTER_OFFSET = 0x0;
inline constexpr uint32_t SDMA1_REGISTER_OFFSET = 0x800;
inline constexpr reg32 SDMA0_UCODE_ADDR{0xD000};
inline constexpr reg32 SDMA0_UCODE_DATA{0xD004};   // advances by itself
inline constexpr reg32 SDMA0_CNTL{0xD010};
inline constexpr field SDMA_TRAP_ENABLE{0, 1};
inline constexpr field SDMA_AUTO_CTXSW_ENABLE{18, 1};   // set while the engine runs
inline constexpr reg32 SDMA0_SEM_INCOMPLETE_TIMER_CNTL{0xD020};
inline constexpr reg32 SDMA0_SEM_WAIT_FAIL_TIMER_CNTL{0xD024};
inline constexpr reg32 SDMA0_STATUS_REG{0xD034};
inline constexpr field SDMA_IDLE{0, 1};
inline constexpr reg32 SDMA0_ME_CNTL{0xD048};
inline constexpr field SDMA_HALT{0, 1};
inline constexpr reg32 SDMA0_GFX_RB_CNTL{0xD200};
inline constexpr field SDMA_RB_ENABLE{0, 1};
inline constexpr field SDMA_RB_SIZE{1, 5};             // log2 of the ring's dwords
inline constexpr field SDMA_RPTR_WRITEBACK_ENABLE{12, 1};
inline constexpr reg32 SDMA0_GFX_RB_BASE{0xD204};      // GPU address >> 8
inline constexpr reg32 SDMA0_GFX_RB_BASE_HI{0xD208};   // GPU address >> 40
inline constexpr uint32_t SDMA_RB_BASE_SHIFT = 8;
inline constexpr uint32_t SDMA_RB_BASE_HI_SHIFT = 40;
inline constexpr reg32 SDMA0_GFX_RB_RPTR{0xD20C};      // bytes
inline constexpr reg32 SDMA0_GFX_RB_WPTR{0xD210};      // bytes
inline constexpr field SDMA_RB_PTR_BYTES{2, 16};       // the pointer in dwords, at its byte place
inline constexpr reg32 SDMA0_GFX_RB_RPTR_ADDR_HI{0xD220};
inline constexpr reg32 SDMA0_GFX_RB_RPTR_ADDR_LO{0xD224};
inline constexpr reg32 SDMA0_GFX_IB_CNTL{0xD228};
inline constexpr field SDMA_IB_ENABLE{0, 1};
// SRBM_SOFT_RESET's engine bits.
inline constexpr uint32_t SOFT_RESET_SDMA = 0x100000;
inline constexpr uint32_t SOFT_RESET_SDMA1 = 0x40;
// The version word written after an engine's microcode.
inline constexpr uint32_t SDMA_UCODE_VERSION = 64;
inline constexpr uint32_t SDMA_LEGACY_UCODE_DWORDS = 1050;
// Writeback slots: each ring's read pointer, and the self-tests' words.
inline constexpr uint32_t SDMA0_RPTR_WB_OFFSET = 0x700;
inline constexpr uint32_t SDMA1_RPTR_WB_OFFSET = 0x900;
inline constexpr uint32_t SDMA0_TEST_WB_OFFSET = 0xE04;
inline constexpr uint32_t SDMA1_TEST_WB_OFFSET = 0xE08;

// SDMA packets: the opcode in bits 7:0, a sub-opcode in 15:8, extra bits in
// 31:16; addresses are byte addresses, low dword first.
inline constexpr field SDMA_OPCODE{0, 8};
inline constexpr field SDMA_SUB_OPCODE{8, 8};
inline constexpr field SDMA_EXTRA{16, 16};
inline constexpr uint32_t SDMA_OPCODE_NOP = 0;
inline constexpr uint32_t SDMA_OPCODE_COPY = 1;
inline constexpr uint32_t SDMA_OPCODE_WRITE = 2;
inline constexpr uint32_t SDMA_OPCODE_INDIRECT_BUFFER = 4;
inline constexpr uint32_t SDMA_OPCODE_FENCE = 5;
inline constexpr uint32_t SDMA_OPCODE_TRAP = 6;
inline constexpr uint32_t SDMA_OPCODE_SEMAPHORE = 7;
inline constexpr uint32_t SDMA_OPCODE_POLL_REG_MEM = 8;
inline constexpr uint32_t SDMA_OPCODE_GENERATE_PTE_PDE = 12;
inline constexpr uint32_t SDMA_OPCODE_SRBM_WRITE = 14;
inline constexpr uint32_t SDMA_COPY_SUB_OPCODE_LINEAR = 0;
inline constexpr uint32_t SDMA_WRITE_SUB_OPCODE_LINEAR = 0;
constexpr uint32_t sdma_packet(uint32_t op, uint32_t sub_op, uint32_t extra)
{
    return SDMA_OPCODE.make(op) | SDMA_SUB_OPCODE.make(sub_op) | SDMA_EXTRA.make(extra);
}
inline constexpr field SDMA_IB_VMID{16, 4};
inline constexpr uint32_t SDMA_IB_ADDRESS_LO_MASK = 0xFFFFFFE0;   // 32-byte aligned
inline constexpr uint32_t SDMA_SEMAPHORE_EXTRA_SIGNAL = 0x4000;     // bit 30 of the header
inline constexpr uint32_t SDMA_SEMAPHORE_ADDRESS_LO_MASK = 0xFFFFFFF8;
inline constexpr uint32_t SDMA_SRBM_WRITE_EXTRA = 0xF000;            // every byte of the register
// The poll's extra bits: the HDP form (equal, on registers given as byte
// offsets, with the engine's request written first).
inline constexpr uint32_t SDMA_POLL_HDP_EXTRA = 0x3400;
inline constexpr uint32_t SDMA_POLL_RETRY_INTERVAL = 0x0FFF000A;   // retries 0xfff, interval 10
inline constexpr uint32_t SDMA_MAX_COPY_BYTES = 0x1FFFFF;
inline constexpr uint32_t SDMA_MAX_PTE_COPY_BYTES = 0x1FFFF8;
inline constexpr uint32_t SDMA_MAX_WRITE_DWORDS = 0xFFFFE;
inline constexpr uint32_t SDMA_MAX_GENERATE_ENTRIES = 0x7FFFF;
inline constexpr uint32_t SDMA_IB_END_ALIGN_DWORDS = 8;

// The HDP flush the SDMA engines request and poll: the engine's bit
// written to the request register shows in the done register.
inline constexpr reg32 GPU_HDP_FLUSH_REQ{0x54DC};
inline constexpr reg32 GPU_HDP_FLUSH_DONE{0x54E0};
inline constexpr uint32_t HDP_FLUSH_SDMA0 = 0x400;
inline constexpr uint32_t HDP_FLUSH_SDMA1 = 0x800;

// The VM registers an SDMA VM flush writes.
inline constexpr reg32 SRBM_GFX_CNTL{0xE44};
inline constexpr field SRBM_GFX_VMID{4, 4};
inline constexpr reg32 SH_MEM_BASES{0x8C28};
inline constexpr reg32 SH_MEM_APE1_BASE{0x8C2C};
inline constexpr reg32 SH_MEM_APE1_LIMIT{0x8C30};
inline constexpr reg32 SH_MEM_CONFIG{0x8C34};
// (The page-table bases and the invalidate request are SI's: si::vm_page_table_base.)

// ---- interrupts ----
// The compute pipes' interrupt controls: ME 1 pipes 0-3, then ME 2's.
inline constexpr reg_array<uint32_t, 8> CP_ME_PIPE_INT_CNTL{0xC214};
inline constexpr reg32 CP_ME1_PIPE0_INT_CNTL = CP_ME_PIPE_INT_CNTL[0];
inline constexpr field TIME_STAMP_INT_ENABLE{26, 1};
// Ring 0's context busy and empty interrupts, kept on.
inline constexpr uint32_t CP_INT_CNTL_CNTX_BITS = 0xC00000;
inline constexpr reg32 VM_CONTEXT1_PROTECTION_FAULT_MCCLIENT{0x14E4};   // four characters
inline constexpr field VM_FAULT_CLIENT_ID_HAWAII{12, 9};   // other chips: si::VM_FAULT_CLIENT_ID
// Source ids of the IH entries CIK adds; the rest are SI's and R600's.
inline constexpr uint32_t IH_SRC_VCE = 167;              // data 0 ring 6, 1 ring 7
inline constexpr uint32_t IH_SRC_PRIV_REG = 184;
inline constexpr uint32_t IH_SRC_PRIV_INSTR = 185;
inline constexpr uint32_t IH_SRC_SDMA_TRAP = 224;        // ring id: engine bits 1:0, queue bits 3:2
inline constexpr uint32_t IH_SRC_SDMA_ILLEGAL = 241;
inline constexpr uint32_t IH_SRC_SDMA_ILLEGAL1 = 247;
inline constexpr field IH_RING_ID_ME{5, 2};              // of an EOP entry
inline constexpr field IH_RING_ID_PIPE{3, 2};
inline constexpr field IH_RING_ID_SDMA_ENGINE{0, 2};     // of an SDMA trap
inline constexpr field IH_RING_ID_SDMA_QUEUE{2, 2};

// ---- GPU reset and lockup (status and reset bits not named here are the
// Evergreen group's: evergreen::SRBM_STATUS, SRBM_SOFT_RESET ...) ----
inline constexpr uint32_t GRBM_GFX_BUSY_BITS = 0x47DEC000;   // the graphics blocks
inline constexpr uint32_t GRBM_CP_BUSY_BITS = 0x30000000;    // CP and CP coherency
inline constexpr field GRBM2_RLC_BUSY{24, 1};
inline constexpr reg32 SRBM_STATUS2{0x0E4C};
inline constexpr field SRBM2_SDMA_BUSY{5, 1};
inline constexpr field SRBM2_SDMA1_BUSY{6, 1};
inline constexpr reg32 GRBM_STATUS_SE2{0x8038};
inline constexpr reg32 GRBM_STATUS_SE3{0x803C};
inline constexpr reg32 CP_STALLED_STAT3{0x8670};
inline constexpr reg32 CP_CPC_STATUS{0x8210};
inline constexpr reg32 CP_CPC_BUSY_STAT{0x8214};
inline constexpr reg32 CP_CPC_STALLED_STAT1{0x8218};
inline constexpr reg32 CP_CPF_STATUS{0x821C};
inline constexpr reg32 CP_CPF_BUSY_STAT{0x8220};
inline constexpr reg32 CP_CPF_STALLED_STAT1{0x8224};
inline constexpr reg32 CP_MEC_CNTL{0x8234};
inline constexpr uint32_t CP_MEC_HALT_BOTH = 0x50000000;    // ME 1 and ME 2
inline constexpr uint32_t SOFT_RESET_GFX = 0x10000;          // beside the CP's bit 0
// The integrated chips' memory-controller power gating around a
// configuration-space reset: the replay's register engine and its sequence
// of {value, configuration} pairs.
inline constexpr reg32 GMCON_RENG_EXECUTE{0x3508};
inline constexpr field RENG_EXECUTE_ON_PWR_UP{0, 1};
inline constexpr reg32 GMCON_MISC{0x350C};
inline constexpr field RENG_EXECUTE_ON_REG_UPDATE{11, 1};
inline constexpr field STCTRL_STUTTER_EN{16, 1};
inline constexpr reg32 GMCON_PGFSM_CONFIG{0x3538};
inline constexpr reg32 GMCON_PGFSM_WRITE{0x353C};
inline constexpr reg32 GMCON_MISC3{0x3544};

// ---- DCE8 line buffer and watermarks (the DMIF controls, the latency
// register and the channel map are DCE6's: dce6_disp) ----
inline constexpr reg32 DCE8_LB_MEMORY_CTRL{0x6B04};
inline constexpr field DCE8_LB_MEMORY_CONFIG{20, 2};
inline constexpr field DCE8_LB_MEMORY_SIZE{0, 13};
inline constexpr uint32_t DCE8_LB_MEMORY_SIZE_VALUE = 0x6B0;
inline constexpr reg32 DCE8_DPG_WATERMARK_MASK_CONTROL{0x6CC8};
inline constexpr field DCE8_LATENCY_WATERMARK_MASK{8, 2};   // 1: set A (high clocks), 2: set B (low)

// FMT_BIT_DEPTH_CONTROL values of DCE8 for 6, 8 and 10 bits per colour.
inline constexpr uint32_t DCE8_FMT_TRUNCATE_6 = 0x1;
inline constexpr uint32_t DCE8_FMT_DITHER_6 = 0xA100;
inline constexpr uint32_t DCE8_FMT_TRUNCATE_8 = 0x11;
inline constexpr uint32_t DCE8_FMT_DITHER_8 = 0xE900;
inline constexpr uint32_t DCE8_FMT_TRUNCATE_10 = 0x21;
inline constexpr uint32_t DCE8_FMT_DITHER_10 = 0xF100;

}  // namespace cik
