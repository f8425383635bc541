// The Sea Islands register map, one block per subject.
#pragma once

#include "host/lib/reg.h"

namespace cik {

// ---- what the chip enforces on user streams (the GPU model's side) ----

// The register windows a user stream may write: context, SH and user-config
// registers (less the kernel's among them: USER_REGISTER_EFFECTS). Any other
// register written from an IB under a VM id is dropped by the chip (CIK
// checks no stream).
struct register_window {
    uint32_t first, end;   // byte offsets, end exclusive
};
inline constexpr register_window SH_REGISTERS{0xB000, 0xC000};
inline constexpr register_window CONTEXT_REGISTERS{0x28000, 0x30000};
inline constexpr register_window UCONFIG_REGISTERS{0x30000, 0x40000};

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
inline constexpr uint32_t SDMA_OPCODE_CONSTANT_FILL = 11;
inline constexpr uint32_t SDMA_OPCODE_GENERATE_PTE_PDE = 12;
inline constexpr uint32_t SDMA_OPCODE_SRBM_WRITE = 14;
inline constexpr uint32_t SDMA_COPY_SUB_OPCODE_LINEAR = 0;
inline constexpr uint32_t SDMA_WRITE_SUB_OPCODE_LINEAR = 0;
constexpr uint32_t sdma_packet(uint32_t op, uint32_t sub_op, uint32_t extra)
{
    return SDMA_OPCODE.make(op) | SDMA_SUB_OPCODE.make(sub_op) | SDMA_EXTRA.make(extra);
}
inline constexpr field SDMA_IB_VMID{16, 4};
// Constant fill: the destination (low, high), the data, the byte count; the
// header's bits 31:30 give the size of the element repeated (log2 bytes: a
// byte, a word or the whole data dword).
inline constexpr field SDMA_FILL_SIZE{30, 2};
inline constexpr uint32_t SDMA_FILL_SIZE_DWORD = 2;
inline constexpr field SDMA_FILL_BYTES{0, 22};
inline constexpr uint32_t SDMA_IB_ADDRESS_LO_MASK = 0xFFFFFFE0;   // 32-byte aligned
inline constexpr field SDMA_SEMAPHORE_SIGNAL{30, 1};                 // else wait
inline constexpr uint32_t SDMA_SEMAPHORE_EXTRA_SIGNAL = SDMA_SEMAPHORE_SIGNAL.mask() >> 16;
inline constexpr uint32_t SDMA_SEMAPHORE_ADDRESS_LO_MASK = 0xFFFFFFF8;
inline constexpr uint32_t SDMA_SRBM_WRITE_EXTRA = 0xF000;            // every byte of the register
// The poll packet's header bits: bit 31 polls memory, bits 30:28 the compare
// function, bits 27:26 the operation (1: write the reference to the first
// register, then poll the second, both byte offsets: the HDP flush form).
inline constexpr field SDMA_POLL_MEMORY{31, 1};
inline constexpr field SDMA_POLL_FUNCTION{28, 3};
inline constexpr field SDMA_POLL_HDP_FLUSH{26, 2};
inline constexpr uint32_t SDMA_POLL_FUNCTION_EQUAL = 3;
// The poll's extra bits for the HDP flush: equal, with the request written first.
inline constexpr uint32_t SDMA_POLL_HDP_EXTRA =
    (SDMA_POLL_FUNCTION.make(SDMA_POLL_FUNCTION_EQUAL) | SDMA_POLL_HDP_FLUSH.make(1)) >> 16;
static_assert(SDMA_POLL_HDP_EXTRA == 0x3400);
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
inline constexpr field IH_RING_ID_QUEUE{0, 3};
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
inline constexpr field MEC_ME1_HALT{28, 1};
inline constexpr field MEC_ME2_HALT{30, 1};
inline constexpr uint32_t CP_MEC_HALT_BOTH = MEC_ME1_HALT.mask() | MEC_ME2_HALT.mask();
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
inline constexpr field IB_SIZE{0, 20};
// The NOP word fills one dword whatever its count.
inline constexpr uint32_t CP_NOP_WORD = 0xFFFF1000;
// Event-write and release-memory selects: data in bits 31:29 (1: 32 bits,
// 2: 64 bits), interrupt in 25:24 (2: after the write).
inline constexpr field EOP_DATA_SEL{29, 3};
inline constexpr field EOP_INT_SEL{24, 2};
static_assert(EOP_DATA_32 == EOP_DATA_SEL.make(1) && EOP_DATA_32_INT == (EOP_DATA_SEL.make(1) | EOP_INT_SEL.make(2)));
// WAIT_REG_MEM's operation bits 9:8: 0 wait, 1 write the reference to the
// first register and then wait on the second (the HDP flush form).
inline constexpr field WAIT_REG_MEM_OPERATION{8, 2};
inline constexpr uint32_t WAIT_REG_MEM_WRITE_WAIT = 1;
inline constexpr uint32_t DMA_DATA_CP_SYNC = 0x80000000;
inline constexpr field DMA_DATA_BYTE_COUNT{0, 21};   // of DMA_DATA's last word
inline constexpr uint32_t DMA_DATA_MAX_BYTES = DMA_DATA_BYTE_COUNT.mask();
// DMA_DATA's payload: the control (selects), the source (or the data) low
// and high, the destination low and high, the command with the count.
inline constexpr uint32_t DMA_DATA_DWORDS = 6;
inline constexpr field DMA_DATA_DST_SEL{20, 2};
inline constexpr field DMA_DATA_SRC_SEL{29, 2};
// A select of 0 takes the address in the space the command's bit names
// (memory or a register: a source register as a dword index, a destination
// one as a byte offset, as CP DMA reads them); 1 the global data share at a
// byte offset; 2 (source only) the data dword itself, repeated; 3 memory
// through the L2.
inline constexpr uint32_t DMA_DATA_SEL_SPACE = 0, DMA_DATA_SEL_GDS = 1, DMA_DATA_SEL_DATA = 2, DMA_DATA_SEL_L2 = 3;
inline constexpr field DMA_DATA_SRC_SWAP{22, 2};
inline constexpr field DMA_DATA_DST_SWAP{24, 2};
inline constexpr field DMA_DATA_SRC_REGISTER{26, 1};
inline constexpr field DMA_DATA_DST_REGISTER{27, 1};
inline constexpr field DMA_DATA_SRC_NO_INCREMENT{28, 1};
inline constexpr field DMA_DATA_DST_NO_INCREMENT{29, 1};
// ACQUIRE_MEM: the surface sync (the caches its control names made coherent
// over a range, polled until done): control, size low and high, base low
// and high, poll interval.
inline constexpr uint32_t PACKET3_ACQUIRE_MEM = 0x58;
inline constexpr uint32_t ACQUIRE_MEM_DWORDS = 6;
// RELEASE_MEM's data control: the write goes to memory directly (0) or
// through the L2 (1); the GPU clock counter as the data select.
inline constexpr field RELEASE_MEM_DST_SEL{16, 2};
inline constexpr uint32_t RELEASE_MEM_DST_LAST = 1;
inline constexpr uint32_t EOP_DATA_SEL_GPU_CLOCK = 3;
inline constexpr uint32_t RELEASE_MEM_DWORDS = 6;
inline constexpr uint32_t PACKET3_SET_CONTEXT_REG_INDIRECT = 0x73;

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
inline constexpr uint32_t SCRATCH_ADDR_SHIFT = 8;   // holds the write-back address >> 8
inline constexpr reg32 SCRATCH_UMSK{0x30140};
inline constexpr reg_array<uint32_t, 7> SCRATCH_REG{0x30100};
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
inline constexpr reg32 CP_CPF_DEBUG{0xC200};
inline constexpr field CPF_DEBUG_BIT23{23, 1};
inline constexpr reg32 CP_PQ_WPTR_POLL_CNTL{0xC20C};
inline constexpr field WPTR_POLL_EN{31, 1};
// SRBM_GFX_CNTL banks the HQD and SH_MEM registers per me, pipe, queue and
// VMID.
inline constexpr field SRBM_PIPEID{0, 2};
inline constexpr field SRBM_MEID{2, 2};
inline constexpr field SRBM_QUEUEID{8, 3};
inline constexpr uint32_t srbm_select(uint32_t me, uint32_t pipe, uint32_t queue, uint32_t vmid)
{
    return SRBM_PIPEID.make(pipe) | SRBM_MEID.make(me) | SRBM_GFX_VMID.make(vmid) | SRBM_QUEUEID.make(queue);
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
inline constexpr field DOORBELL_OFFSET{2, 21};
inline constexpr field DOORBELL_EN{30, 1};
inline constexpr uint32_t DOORBELL_CONTROL_KEEP = 0xFF800003;
inline constexpr uint32_t DOORBELL_CONTROL_CLEAR = 0x90000000;   // source, hit
inline constexpr reg32 CP_HQD_PQ_WPTR{0xC954};
inline constexpr reg32 CP_HQD_PQ_CONTROL{0xC958};
inline constexpr field QUEUE_SIZE{0, 6};   // ring bytes = 8 << n
inline constexpr field PQ_NO_UPDATE_RPTR{27, 1};
inline constexpr field RPTR_BLOCK_SIZE{8, 6};
inline constexpr uint32_t PQ_CONTROL_CLEAR = 1u << 26 | 1u << 28 | 1u << 29;   // swap, ATC, privileged off
inline constexpr uint32_t PQ_CONTROL_SET = 0xC0000900;   // no update, unordered, block size 9
inline constexpr reg32 CP_HQD_DEQUEUE_REQUEST{0xC974};
inline constexpr reg32 CP_MQD_CONTROL{0xC99C};
inline constexpr uint32_t HQD_FIRST = CP_MQD_BASE_ADDR.offset, HQD_LAST = CP_MQD_CONTROL.offset;   // the banked HQD registers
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

// ---- engine configuration and the PCIe link ----

// The PCIe spaces behind the port pair: an SI link-controller index lies at
// PCIE_PORT_LC | index, the core's at PCIE_CORE | index, each PHY's at its
// base | index.
inline constexpr uint32_t PCIE_PORT_LC = 0x10010000;
inline constexpr uint32_t PCIE_CORE = 0x01400000;
inline constexpr uint32_t PCIE_PHY0 = 0x01100000, PCIE_PHY1 = 0x02100000;
// The clocks ASPM moves to the bypass (SMC indices).
inline constexpr uint32_t SMC_MPLL_BYPASSCLK_SEL = 0xC050019C;
inline constexpr uint32_t SMC_CG_CLKPIN_CNTL = 0xC05001A0, SMC_CG_CLKPIN_CNTL_2 = 0xC05001A4;
inline constexpr uint32_t SMC_THM_CLK_CNTL = 0xC05001A8, SMC_MISC_CLK_CNTL = 0xC05001AC;

inline constexpr reg32 GB_ADDR_CONFIG{0x98F8};
inline constexpr reg32 CC_RB_BACKEND_DISABLE{0x98F4};
inline constexpr reg32 GC_USER_RB_BACKEND_DISABLE{0x9B7C};
inline constexpr field BACKEND_FUSES_VALID{0, 1};
inline constexpr reg32 MC_ARB_RAMCFG{0x2760};
inline constexpr field RAMCFG_NOOFBANK{0, 2};
inline constexpr field RAMCFG_NOOFCOLS{6, 2};
inline constexpr reg32 PA_SC_RASTER_CONFIG_SE{0x28350};   // of the selected engine
inline constexpr reg32 GB_TILE_MODE0{0x9910};
inline constexpr reg32 GB_MACROTILE_MODE0{0x9990};
inline constexpr reg32 PA_SC_FIFO_SIZE{0x8BCC};
// The blocks that decode the address configuration beside GB_ADDR_CONFIG.
inline constexpr uint32_t ADDR_CONFIG_COPIES[] = {0x98F8, 0x2F48, 0xC00, 0xEF4C, 0xEF50, 0xEF54};
inline constexpr uint32_t SDMA_TILING_CONFIGS[] = {0xD018, 0xD818};

// ---- memory controller, GART and VM ----
// KAVERI's hub: set, the VM is bypassed for the display's reads.
inline constexpr reg32 CHUB_CONTROL{0x1864};
inline constexpr field CHUB_BYPASS_VM{0, 1};
// Each SDMA engine's aperture registers (engine 1 at +0x800).
inline constexpr reg32 SDMA0_GFX_VIRTUAL_ADDR{0xD29C};
inline constexpr reg32 SDMA0_GFX_APE1_CNTL{0xD2A0};
// The shader apertures of VMIDs 8-15 (the compute clients'): unaligned
// accesses allowed, private and shared apertures at 0x6000 << 48.
inline constexpr uint32_t SH_MEM_CONFIG_COMPUTE_VMID = 0x3C;
inline constexpr uint32_t SH_MEM_BASES_COMPUTE_VMID = 0x60006000;
inline constexpr uint32_t FIRST_COMPUTE_VMID = 8;
inline constexpr uint32_t NUM_VMIDS = 16;
inline constexpr uint32_t NUM_GFX_VMS = 8;

// ---- clocks, sensors, indirect registers and MC microcode ----
inline constexpr reg32 DIDT_IND_INDEX{0xCA00};
inline constexpr reg32 DIDT_IND_DATA{0xCA04};
inline constexpr index_data DIDT_IND{DIDT_IND_INDEX, DIDT_IND_DATA};
inline constexpr reg32 RLC_GPU_CLOCK_COUNT_LSB{0xC390};
inline constexpr reg32 RLC_GPU_CLOCK_COUNT_MSB{0xC394};
inline constexpr reg32 RLC_CAPTURE_GPU_CLOCK_COUNT{0xC398};
// MC_SEQ_MISC0 (SI's map): the board's memory revision.
inline constexpr field MC_SEQ_MISC0_REVISION{8, 8};
// SMC space (trinity_smc_rreg/wreg).
inline constexpr uint32_t GENERAL_PWRMGT = 0xC0200000;
inline constexpr field GPU_COUNTER_CLK{15, 1};           // IGP: reference halved
inline constexpr uint32_t CG_CLKPIN_CNTL = 0xC05001A0;
inline constexpr field XTALIN_DIVIDE{1, 1};              // discrete: reference quartered
inline constexpr uint32_t CG_MULT_THERMAL_STATUS = 0xC0300014;
inline constexpr field CTF_TEMP{9, 9};
inline constexpr uint32_t KV_TEMPERATURE = 0xC0300E0C;
inline constexpr uint32_t CG_DCLK_CNTL = 0xC050009C, CG_DCLK_STATUS = 0xC05000A0;
inline constexpr uint32_t CG_VCLK_CNTL = 0xC05000A4, CG_VCLK_STATUS = 0xC05000A8;
inline constexpr uint32_t CG_ECLK_CNTL = 0xC05000AC, CG_ECLK_STATUS = 0xC05000B0;
inline constexpr uint32_t CLK_DIVIDER_MASK = 0x17F;      // divider and its direct-control bit
inline constexpr field CLK_STATUS{0, 1};                  // the clock runs at its new divider

// ---- what user streams reach ----

// What the registers of the user windows do:
// - value: kept, for what runs later to read (the draw, dispatch and
//   shader state; the model records draws and dispatches, renders none);
// - scratch: kept, and written back to memory at SCRATCH_ADDR, in the
//   kernel's address space, while its bit in SCRATCH_UMSK is set;
// - kernel: steers the kernel's own accesses or reaches outside the
//   client's VM: the scratch write-back's mask and address, the engine and
//   array select GRBM_GFX_INDEX (which banks what the kernel reads and
//   writes), the semaphore timers of the kernel's rings, the performance
//   counters' control and the clock gating. The chip keeps user streams off
//   these as off every register outside the windows: the write is dropped.
// A user-config register named nowhere here is kept, but what it does is
// not modelled.
enum class register_effect : uint8_t { value, scratch, kernel };
struct register_effect_row {
    register_window at;
    register_effect effect;
};
inline constexpr register_window single(reg32 r) { return {r.offset, r.offset + 4}; }
inline constexpr reg32 VGT_NUM_INSTANCES{0x30934};
inline constexpr reg32 PA_SC_LINE_STIPPLE_STATE{0x30A04};
inline constexpr reg32 CP_PERFMON_CNTL{0x36020};
inline constexpr register_effect_row USER_REGISTER_EFFECTS[] = {
    {SH_REGISTERS, register_effect::value},
    {CONTEXT_REGISTERS, register_effect::value},
    {{SCRATCH_REG[0].offset, SCRATCH_REG[SCRATCH_REG.count - 1].offset + 4}, register_effect::scratch},
    {single(SCRATCH_UMSK), register_effect::kernel},
    {single(SCRATCH_ADDR), register_effect::kernel},
    {single(CP_SEM_WAIT_TIMER), register_effect::kernel},
    {single(CP_SEM_INCOMPLETE_TIMER_CNTL), register_effect::kernel},
    {single(GRBM_GFX_INDEX), register_effect::kernel},
    {single(VGT_NUM_INSTANCES), register_effect::value},
    {single(PA_SC_LINE_STIPPLE_STATE), register_effect::value},
    {single(CP_PERFMON_CNTL), register_effect::kernel},
    {single(CGTS_SM_CTRL_REG), register_effect::kernel},
    {single(CB_CGTT_SCLK_CTRL), register_effect::kernel},
};
// The row of a register, null for one of no row.
inline constexpr const register_effect_row* register_effect_of(uint32_t reg)
{
    for (const register_effect_row& row : USER_REGISTER_EFFECTS)
        if (reg >= row.at.first && reg < row.at.end)
            return &row;
    return nullptr;
}
// A register a user stream may write: a dword of the windows, not the kernel's.
inline constexpr bool user_register(uint32_t reg)
{
    if (reg % 4)
        return false;
    if (const register_effect_row* row = register_effect_of(reg))
        return row->effect != register_effect::kernel;
    return reg >= UCONFIG_REGISTERS.first && reg < UCONFIG_REGISTERS.end;
}
// A user-config register whose effect the model does not run.
inline constexpr bool unmodelled_user_register(uint32_t reg)
{
    return reg >= UCONFIG_REGISTERS.first && reg < UCONFIG_REGISTERS.end && !register_effect_of(reg);
}

}  // namespace cik
