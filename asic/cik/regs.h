// The Sea Islands register map, one block per subject.
#pragma once

#include "host/lib/reg.h"

namespace cik {

// ---- the CP gfx ring, the compute queues and the RLC ----

// Type-3 packets: 0xC0000000 | (payload dwords - 1) << 16 | opcode << 8.
inline constexpr uint32_t packet3(uint32_t opcode, uint32_t payload_dwords)
{
    return 0xC0000000u | ((payload_dwords - 1) & 0x3FFF) << 16 | (opcode & 0xFF) << 8;
}
inline constexpr uint32_t PACKET3_SET_BASE = 0x11, PACKET3_CLEAR_STATE = 0x12, PACKET3_CONTEXT_CONTROL = 0x28;
inline constexpr uint32_t PACKET3_INDIRECT_BUFFER_CONST = 0x33, PACKET3_WRITE_DATA = 0x37;
inline constexpr uint32_t PACKET3_MEM_SEMAPHORE = 0x39, PACKET3_INDIRECT_BUFFER = 0x3F, PACKET3_PFP_SYNC_ME = 0x42;
inline constexpr uint32_t PACKET3_EVENT_WRITE_EOP = 0x47, PACKET3_RELEASE_MEM = 0x49, PACKET3_PREAMBLE_CNTL = 0x4A;
inline constexpr uint32_t PACKET3_DMA_DATA = 0x50, PACKET3_SET_CONTEXT_REG = 0x69, PACKET3_SET_UCONFIG_REG = 0x79;
inline constexpr uint32_t PACKET3_SWITCH_BUFFER = 0x8B;
inline constexpr uint32_t PREAMBLE_BEGIN_CLEAR_STATE = 0x20000000, PREAMBLE_END_CLEAR_STATE = 0x30000000;
inline constexpr uint32_t CONTEXT_REG_BASE = 0xA000;   // dword index of 0x28000
inline constexpr uint32_t UCONFIG_REG_BASE = 0x30000;  // byte offset
// EVENT_WRITE_EOP and RELEASE_MEM: cache flush and timestamp event, the
// 32-bit data selector without (0x20000000) and with (0x22000000) the
// interrupt.
inline constexpr uint32_t EOP_EVENT = 0x30514;
inline constexpr uint32_t EOP_DATA_32 = 0x20000000, EOP_DATA_32_INT = 0x22000000;
inline constexpr uint32_t WRITE_DATA_TO_MEMORY_CONFIRMED = 0x100;
inline constexpr uint32_t SEMAPHORE_SIGNAL = 0xC0000000, SEMAPHORE_WAIT = 0xE0000000;
inline constexpr uint32_t IB_VALID = 0x800000;          // IB control word
inline constexpr field IB_VMID{24, 4};
inline constexpr uint32_t DMA_DATA_CP_SYNC = 0x80000000;
inline constexpr uint32_t DMA_DATA_MAX_BYTES = 0x1FFFFF;

// Ring 0 of the graphics CP.
inline constexpr reg32 CP_RB0_BASE{0xC100};
inline constexpr reg32 CP_RB0_CNTL{0xC104};
inline constexpr field RB_BUFSZ{0, 6};
inline constexpr uint32_t RB_BLKSZ_DEFAULT = 9u << 8;
inline constexpr field RB_NO_UPDATE{27, 1};
inline constexpr field RB_RPTR_WR_ENA{31, 1};
inline constexpr reg32 CP_RB0_RPTR_ADDR{0xC10C};
inline constexpr reg32 CP_RB0_RPTR_ADDR_HI{0xC110};
inline constexpr reg32 CP_RB0_WPTR{0xC114};
inline constexpr reg32 CP_RB_WPTR_POLL_CNTL{0x8708};
inline constexpr reg32 CP_RB0_RPTR{0x8700};
inline constexpr reg32 CP_RB_WPTR_DELAY{0x8704};
inline constexpr reg32 CP_RB_VMID{0xC144};
inline constexpr reg32 CP_RB0_BASE_HI{0xC2C4};
inline constexpr reg32 CP_MAX_CONTEXT{0xC2B8};
inline constexpr reg32 CP_ENDIAN_SWAP{0xC140};
inline constexpr reg32 CP_DEVICE_ID{0xC12C};
inline constexpr reg32 CP_SEM_WAIT_TIMER{0x301BC};
inline constexpr reg32 CP_SEM_INCOMPLETE_TIMER_CNTL{0x301C8};
inline constexpr reg32 SCRATCH_ADDR{0x30144};
inline constexpr reg32 SCRATCH_UMSK{0x30140};
inline constexpr reg32 SCRATCH_REG0{0x30100};
inline constexpr reg32 CP_ME_CNTL{0x86D8};
inline constexpr uint32_t CP_ME_HALT_ALL = 0x15000000;   // ME, PFP and CE
// Microcode ports: address, data (ME also its version register).
inline constexpr reg32 CP_PFP_UCODE_ADDR{0xC150};
inline constexpr reg32 CP_PFP_UCODE_DATA{0xC154};
inline constexpr reg32 CP_ME_RAM_RADDR{0xC158};
inline constexpr reg32 CP_ME_RAM_WADDR{0xC15C};
inline constexpr reg32 CP_ME_RAM_DATA{0xC160};
inline constexpr reg32 CP_CE_UCODE_ADDR{0xC168};
inline constexpr reg32 CP_CE_UCODE_DATA{0xC16C};
inline constexpr reg32 CP_MEC_ME1_UCODE_ADDR{0xC170};
inline constexpr reg32 CP_MEC_ME1_UCODE_DATA{0xC174};
inline constexpr reg32 CP_MEC_ME2_UCODE_ADDR{0xC178};
inline constexpr reg32 CP_MEC_ME2_UCODE_DATA{0xC17C};
inline constexpr reg32 CP_INT_CNTL_RING0{0xC1A8};
inline constexpr uint32_t CNTX_IDLE_INTS = 0x3u << 19;   // busy and empty
inline constexpr reg32 CP_MEM_SLP_CNTL{0xC1E4};
inline constexpr field CP_MEM_LS_EN{0, 1};

// The compute micro-engines and their hardware queues.
inline constexpr reg32 CP_MEC_CNTL{0x8234};
inline constexpr uint32_t MEC_HALT_ALL = 0x50000000;     // both MEC engines
inline constexpr reg32 CP_CPF_DEBUG{0xC200};
inline constexpr field CPF_DEBUG_BIT23{23, 1};
inline constexpr reg32 CP_PQ_WPTR_POLL_CNTL{0xC20C};
inline constexpr field WPTR_POLL_EN{31, 1};
// 0xE44 banks the HQD and SH_MEM registers per me, pipe, queue and VMID.
inline constexpr reg32 SRBM_GFX_CNTL{0x0E44};
inline constexpr field SRBM_PIPEID{0, 2};
inline constexpr field SRBM_MEID{2, 2};
inline constexpr field SRBM_VMID{4, 4};
inline constexpr field SRBM_QUEUEID{8, 3};
inline constexpr uint32_t srbm_select(uint32_t me, uint32_t pipe, uint32_t queue, uint32_t vmid)
{
    return SRBM_PIPEID.make(pipe) | SRBM_MEID.make(me) | SRBM_VMID.make(vmid) | SRBM_QUEUEID.make(queue);
}
inline constexpr reg32 CP_HPD_EOP_BASE_ADDR{0xC904};
inline constexpr reg32 CP_HPD_EOP_BASE_ADDR_HI{0xC908};
inline constexpr reg32 CP_HPD_EOP_VMID{0xC90C};
inline constexpr reg32 CP_HPD_EOP_CONTROL{0xC910};
inline constexpr field EOP_SIZE{0, 6};
// The HQD registers; MQD dword 51 + k mirrors 0xC914 + 4k.
inline constexpr reg32 CP_MQD_BASE_ADDR{0xC914};
inline constexpr reg32 CP_MQD_BASE_ADDR_HI{0xC918};
inline constexpr reg32 CP_HQD_ACTIVE{0xC91C};
inline constexpr reg32 CP_HQD_VMID{0xC920};
inline constexpr reg32 CP_HQD_PQ_BASE{0xC934};
inline constexpr reg32 CP_HQD_PQ_BASE_HI{0xC938};
inline constexpr reg32 CP_HQD_PQ_RPTR{0xC93C};
inline constexpr reg32 CP_HQD_PQ_RPTR_REPORT_ADDR{0xC940};
inline constexpr reg32 CP_HQD_PQ_RPTR_REPORT_ADDR_HI{0xC944};
inline constexpr reg32 CP_HQD_PQ_WPTR_POLL_ADDR{0xC948};
inline constexpr reg32 CP_HQD_PQ_WPTR_POLL_ADDR_HI{0xC94C};
inline constexpr reg32 CP_HQD_PQ_DOORBELL_CONTROL{0xC950};
inline constexpr field DOORBELL_OFFSET{2, 21};
inline constexpr field DOORBELL_EN{30, 1};
inline constexpr uint32_t DOORBELL_CONTROL_KEEP = 0xFF800003;
inline constexpr uint32_t DOORBELL_CONTROL_CLEAR = 0x90000000;   // source, hit
inline constexpr reg32 CP_HQD_PQ_WPTR{0xC954};
inline constexpr reg32 CP_HQD_PQ_CONTROL{0xC958};
inline constexpr field QUEUE_SIZE{0, 6};
inline constexpr field RPTR_BLOCK_SIZE{8, 6};
inline constexpr uint32_t PQ_CONTROL_CLEAR = 1u << 26 | 1u << 28 | 1u << 29;   // swap, ATC, privileged off
inline constexpr uint32_t PQ_CONTROL_SET = 0xC0000900;   // no update, unordered, block size 9
inline constexpr reg32 CP_HQD_DEQUEUE_REQUEST{0xC974};
inline constexpr reg32 CP_MQD_CONTROL{0xC99C};
inline constexpr uint32_t MQD_VMID_MASK = 0xF;
inline constexpr uint32_t MQD_HEADER = 0xC0310800;
inline constexpr uint32_t MQD_DWORDS = 151;
inline constexpr uint32_t MQD_BYTES = 604;
inline constexpr uint32_t MQD_HQD_FIRST = 51;   // the dword that mirrors 0xC914
inline constexpr uint32_t mqd_dword(reg32 hqd) { return MQD_HQD_FIRST + (hqd.offset - CP_MQD_BASE_ADDR.offset) / 4; }
inline constexpr uint32_t MQD_CU_MASKS[] = {23, 24, 26, 27};   // static thread management per shader engine

// The RLC.
inline constexpr reg32 RLC_CNTL{0xC300};
inline constexpr field RLC_ENABLE{0, 1};
inline constexpr reg32 RLC_MC_CNTL{0xC30C};
inline constexpr reg32 RLC_MEM_SLP_CNTL{0xC318};
inline constexpr field RLC_MEM_LS_EN{0, 1};
inline constexpr reg32 RLC_LB_CNTR_MAX{0xC348};
inline constexpr reg32 RLC_LB_CNTL{0xC364};
inline constexpr field LOAD_BALANCE_ENABLE{0, 1};
inline constexpr reg32 RLC_LB_CNTR_INIT{0xC36C};
inline constexpr reg32 RLC_SAVE_AND_RESTORE_BASE{0xC374};
inline constexpr reg32 RLC_JUMP_TABLE_RESTORE{0xC378};
inline constexpr reg32 RLC_GPM_UCODE_ADDR{0xC388};
inline constexpr reg32 RLC_GPM_UCODE_DATA{0xC38C};
inline constexpr reg32 RLC_UCODE_CNTL{0xC39C};
inline constexpr reg32 RLC_GPM_STAT{0xC400};
inline constexpr field RLC_GPM_BUSY{0, 1};
inline constexpr uint32_t RLC_GFX_POWER_CLOCK_STATUS = 0x6;   // bits 1 and 2
inline constexpr reg32 RLC_CGTT_MGCG_OVERRIDE{0xC420};
inline constexpr reg32 RLC_CGCG_CGLS_CTRL{0xC424};
inline constexpr uint32_t CGCG_EN_AND_CGLS_EN = 0x3;
inline constexpr reg32 RLC_LB_INIT_CU_MASK{0xC43C};
inline constexpr reg32 RLC_LB_PARAMS{0xC444};
inline constexpr uint32_t RLC_LB_PARAMS_DEFAULT = 0x600408;
inline constexpr uint32_t RLC_LB_CNTL_DEFAULT = 0x80000004;
inline constexpr reg32 RLC_SERDES_WR_CU_MASTER_MASK{0xC474};
inline constexpr reg32 RLC_SERDES_WR_NONCU_MASTER_MASK{0xC478};
inline constexpr reg32 RLC_SERDES_WR_CTRL{0xC47C};
inline constexpr uint32_t SERDES_WR_MGCG_ON = 0x4000FF, SERDES_WR_MGCG_OFF = 0x8000FF;
inline constexpr reg32 RLC_SERDES_CU_MASTER_BUSY{0xC484};
inline constexpr reg32 RLC_SERDES_NONCU_MASTER_BUSY{0xC488};
inline constexpr uint32_t SERDES_NONCU_BUSY_MASK = 0x7FFFF;   // bits 0-18
inline constexpr reg32 RLC_GPR_REG2{0xC4E8};                // the safe-mode message
inline constexpr uint32_t RLC_SAFE_MODE_ENTER = 3, RLC_SAFE_MODE_EXIT = 1;
inline constexpr field RLC_SAFE_MODE_REQ{0, 1};
inline constexpr reg32 GRBM_GFX_INDEX{0x30800};
inline constexpr uint32_t GRBM_BROADCAST = 0xE0000000;   // every instance, SE and SH
inline constexpr uint32_t GRBM_SE_BROADCAST = 0x80000000, GRBM_SH_BROADCAST = 0x20000000;
inline constexpr uint32_t GRBM_INSTANCE_BROADCAST = 0x40000000;
inline constexpr field GRBM_SH_INDEX{8, 8};
inline constexpr field GRBM_SE_INDEX{16, 8};
inline constexpr reg32 CC_GC_SHADER_ARRAY_CONFIG{0x89BC};
inline constexpr reg32 GC_USER_SHADER_ARRAY_CONFIG{0x89C0};
inline constexpr uint32_t INACTIVE_CUS_SHIFT = 16;
inline constexpr reg32 CGTS_SM_CTRL_REG{0x3C000};
inline constexpr uint32_t CGTS_SM_CTRL_OVERRIDE = 0x600000;
inline constexpr reg32 CB_CGTT_SCLK_CTRL{0x3C2A0};
// Memory-controller gating: bit 18 clock gating, bit 19 light sleep.
inline constexpr uint32_t MC_CG_REGISTERS[] = {0x20B8, 0x20C0, 0x20BC, 0x2478, 0x3350, 0x264C, 0x2648, 0x2650, 0x15C0};
inline constexpr field MC_CG_ENABLE{18, 1};
inline constexpr field MC_LS_ENABLE{19, 1};
inline constexpr reg32 SDMA0_CLK_CTRL{0xD00C};
inline constexpr reg32 SDMA1_CLK_CTRL{0xD80C};
inline constexpr uint32_t SDMA_CLK_GATED = 0x100, SDMA_CLK_SOFT_OVERRIDES = 0xFF000000;
inline constexpr reg32 SDMA0_POWER_CNTL{0xD008};
inline constexpr reg32 SDMA1_POWER_CNTL{0xD808};
inline constexpr field SDMA_MEM_POWER_OVERRIDE{8, 1};
inline constexpr uint32_t PCIE_CNTL2 = 0x1001001C;   // PCIe-port index
inline constexpr uint32_t PCIE_CNTL2_LS = 0xFu << 16;
inline constexpr uint32_t UVD_CGC_MEM_CTRL = 0xC0;  // UVD context index
inline constexpr uint32_t UVD_CGC_MEM_LS = 0xFFF;
inline constexpr reg32 UVD_CGC_CTRL{0xF4B0};
inline constexpr field UVD_DCM{0, 1};
inline constexpr reg32 HDP_HOST_PATH_CNTL{0x2C00};
inline constexpr field HDP_CLOCK_GATING_DIS{23, 1};
inline constexpr reg32 HDP_MEM_POWER_LS{0x2F50};
inline constexpr field HDP_LS_ENABLE{0, 1};
inline constexpr reg32 VCE_CGTT_CLK_OVERRIDE{0x207A0};
inline constexpr reg32 VCE_CLOCK_GATING_A{0x202FC};
inline constexpr reg32 VCE_UENC_CLOCK_GATING{0x207BC};
inline constexpr reg32 VCE_UENC_REG_CLOCK_GATING{0x207C0};

}  // namespace cik
