// The Southern Islands register map as far as the device core's test family
// and the GPU model use it: the sixteen VM contexts and their two-level page
// tables, the two asynchronous DMA engines with their packet encoding, and
// the command-processor packets of semaphores, VM flushes and VM IBs.
#pragma once

#include "host/lib/reg.h"

namespace si {

// ---- VM contexts: 0 maps the GART, 1 to 15 the clients' address spaces ----
inline constexpr reg32 VM_CONTEXT0_CNTL{0x1410};
inline constexpr reg32 VM_CONTEXT1_CNTL{0x1414};      // shared by contexts 1 to 15
inline constexpr field VM_CONTEXT_ENABLE{0, 1};
inline constexpr field VM_CONTEXT_PAGE_TABLE_DEPTH{1, 2};
inline constexpr field VM_CONTEXT_RANGE_FAULT_DEFAULT{4, 1};
inline constexpr field VM_CONTEXT_BLOCK_SIZE{24, 4};  // log2 of entries per table, less 9
inline constexpr uint32_t VM_BLOCK_SIZE_BASE = 9;
// Fault redirection and enables of every kind for contexts 1 to 15, one level
// of page tables below the directory.
inline constexpr uint32_t VM_CONTEXT1_FAULT_BITS = 0xdb6db;
inline constexpr reg32 VM_CONTEXT0_CNTL2{0x1430};
inline constexpr reg32 VM_CONTEXT1_CNTL2{0x1434};
inline constexpr field VM_CLEAR_PROTECTION_FAULT{0, 1};
inline constexpr uint32_t VM_CONTEXT1_CNTL2_VALUE = 4;
inline constexpr reg32 VM_INVALIDATE_REQUEST{0x1478};  // bit k invalidates context k
inline constexpr reg32 VM_CONTEXT1_PROTECTION_FAULT_STATUS{0x14DC};
inline constexpr field VM_FAULT_PROTECTIONS{0, 4};
inline constexpr field VM_FAULT_WRITE{24, 1};
inline constexpr field VM_FAULT_VMID{25, 4};
inline constexpr reg32 VM_CONTEXT1_PROTECTION_FAULT_ADDR{0x14FC};   // page number
inline constexpr reg32 VM_CONTEXT0_PROTECTION_FAULT_DEFAULT_ADDR{0x1518};
inline constexpr reg32 VM_CONTEXT1_PROTECTION_FAULT_DEFAULT_ADDR{0x151C};
// Page numbers (GPU address >> 12): the table of context 0, the directory of
// contexts 1 to 15, and the ranges they map.
inline constexpr reg_array<uint32_t, 8> VM_CONTEXT0_7_PAGE_TABLE_BASE_ADDR{0x153C};
inline constexpr reg_array<uint32_t, 8> VM_CONTEXT8_15_PAGE_TABLE_BASE_ADDR{0x1438};
inline constexpr reg32 VM_CONTEXT0_PAGE_TABLE_BASE_ADDR = VM_CONTEXT0_7_PAGE_TABLE_BASE_ADDR[0];
inline constexpr reg32 VM_CONTEXT0_PAGE_TABLE_START_ADDR{0x155C};
inline constexpr reg32 VM_CONTEXT1_PAGE_TABLE_START_ADDR{0x1560};
inline constexpr reg32 VM_CONTEXT0_PAGE_TABLE_END_ADDR{0x157C};
inline constexpr reg32 VM_CONTEXT1_PAGE_TABLE_END_ADDR{0x1580};
inline constexpr uint32_t NUM_VM_CONTEXTS = 16;
inline constexpr reg32 vm_page_table_base(uint32_t context)
{
    return context < 8 ? VM_CONTEXT0_7_PAGE_TABLE_BASE_ADDR[context] : VM_CONTEXT8_15_PAGE_TABLE_BASE_ADDR[context - 8];
}
inline constexpr uint32_t GPU_PAGE_SHIFT = 12;

// A directory or table entry: 64 bits, the address in bits 39-12.
inline constexpr field PTE_VALID{0, 1};
inline constexpr field PTE_SYSTEM{1, 1};
inline constexpr field PTE_SNOOPED{2, 1};
inline constexpr field PTE_READABLE{5, 1};
inline constexpr field PTE_WRITEABLE{6, 1};
inline constexpr uint64_t PTE_ADDRESS_MASK = 0xFFFFFFF000ull;
inline constexpr uint32_t PTE_BYTES = 8;

inline constexpr reg32 HDP_MEM_COHERENCY_FLUSH_CNTL{0x5480};

// ---- asynchronous DMA engines ----
// Engine 0 (ring 3) at DMA0, engine 1 (ring 4) at DMA1; registers are
// offsets from the engine's base.
inline constexpr uint32_t DMA0_REGISTER_OFFSET = 0xD000;
inline constexpr uint32_t DMA1_REGISTER_OFFSET = 0xD800;
inline constexpr reg32 DMA_RB_CNTL{0x00};
inline constexpr field DMA_RB_ENABLE{0, 1};
inline constexpr field DMA_RB_SIZE{1, 5};                   // ring dwords = 1 << DMA_RB_SIZE
inline constexpr field DMA_RPTR_WRITEBACK_ENABLE{12, 1};
inline constexpr reg32 DMA_RB_BASE{0x04};                   // GPU address >> 8
inline constexpr uint32_t DMA_RB_BASE_SHIFT = 8;
inline constexpr reg32 DMA_RB_RPTR{0x08};
inline constexpr reg32 DMA_RB_WPTR{0x0C};
inline constexpr field DMA_RB_PTR{2, 16};                   // dword index of a byte offset
inline constexpr reg32 DMA_RB_RPTR_ADDR_HI{0x1C};
inline constexpr reg32 DMA_RB_RPTR_ADDR_LO{0x20};
inline constexpr reg32 DMA_IB_CNTL{0x24};
inline constexpr uint32_t DMA_IB_ENABLE = 0x80000001;
inline constexpr reg32 DMA_CNTL{0x2C};
inline constexpr field DMA_TRAP_ENABLE{0, 1};
inline constexpr field DMA_CTXEMPTY_INT_ENABLE{28, 1};
inline constexpr reg32 DMA_STATUS_REG{0x34};
inline constexpr field DMA_IDLE{0, 1};
inline constexpr reg32 DMA_SEM_INCOMPLETE_TIMER_CNTL{0x44};
inline constexpr reg32 DMA_SEM_WAIT_FAIL_TIMER_CNTL{0x48};
inline constexpr uint32_t IH_SRC_DMA0_TRAP = 224;
inline constexpr uint32_t IH_SRC_DMA1_TRAP = 244;

// A DMA packet header: command, sub-command and flags, count.
inline constexpr field DMA_COMMAND{28, 4};
inline constexpr field DMA_SUB_COMMAND{20, 8};
inline constexpr field DMA_COUNT{0, 20};
inline constexpr field DMA_IB_VMID{20, 4};                  // of the indirect-buffer packet
inline constexpr field DMA_SEMAPHORE_SIGNAL{22, 1};
inline constexpr uint32_t DMA_PACKET_WRITE = 0x2;
inline constexpr uint32_t DMA_PACKET_COPY = 0x3;
inline constexpr uint32_t DMA_PACKET_INDIRECT_BUFFER = 0x4;
inline constexpr uint32_t DMA_PACKET_SEMAPHORE = 0x5;
inline constexpr uint32_t DMA_PACKET_FENCE = 0x6;
inline constexpr uint32_t DMA_PACKET_TRAP = 0x7;
inline constexpr uint32_t DMA_PACKET_SRBM_WRITE = 0x9;
inline constexpr uint32_t DMA_PACKET_CONSTANT_FILL = 0xD;
inline constexpr uint32_t DMA_PACKET_POLL_REG_MEM = 0xE;
inline constexpr uint32_t DMA_PACKET_NOP = 0xF;
inline constexpr uint32_t DMA_WRITE_PTE_PDE = 0x42;         // sub-command: the engine generates entries
inline constexpr uint32_t DMA_COPY_LINEAR_BYTES = 0x40;     // sub-command: the count is in bytes
inline constexpr field DMA_ADDRESS_HI{0, 8};
inline constexpr field DMA_IB_LENGTH{12, 20};                // dwords, beside the address's high byte
inline constexpr uint32_t DMA_IB_ALIGN_MASK = 0x1F;
inline constexpr field DMA_SRBM_BYTE_ENABLE{16, 4};
inline constexpr uint32_t DMA_SRBM_ALL_BYTES = 0xF;
inline constexpr field DMA_SRBM_REGISTER{0, 16};            // byte offset >> 2
inline constexpr field DMA_POLL_RETRY_COUNT{16, 12};
inline constexpr uint32_t DMA_POLL_RETRIES = 0xFF;
inline constexpr field DMA_POLL_FUNCTION{28, 3};            // 0 always, 3 equal
inline constexpr uint32_t DMA_PTE_PDE_DWORDS = 9;
inline constexpr uint32_t DMA_MAX_COUNT = 0xFFFFE;
inline constexpr uint32_t DMA_MAX_COPY_BYTES = 0xFFFF8;      // whole entries

inline constexpr uint32_t dma_packet(uint32_t command, uint32_t sub_command, uint32_t count)
{
    return DMA_COMMAND.make(command) | DMA_SUB_COMMAND.make(sub_command) | DMA_COUNT.make(count);
}

// ---- command-processor packets beside the R600 ones ----
inline constexpr uint32_t PACKET3_WRITE_DATA = 0x37;
inline constexpr field WRITE_DATA_DST_SEL{8, 4};
inline constexpr uint32_t WRITE_DATA_DST_REGISTER = 0;
inline constexpr uint32_t WRITE_DATA_DST_MEMORY_SYNC = 1;
inline constexpr uint32_t WRITE_DATA_DST_MEMORY = 5;
// COPY_DATA: the source select in bits 3:0 of its control, the destination
// in bits 11:8 (the WRITE_DATA destinations).
inline constexpr uint32_t PACKET3_COPY_DATA = 0x40;
inline constexpr field COPY_DATA_SRC_SEL{0, 4};
inline constexpr field COPY_DATA_DST_SEL{8, 4};
inline constexpr uint32_t COPY_DATA_SRC_REGISTER = 0;
inline constexpr uint32_t COPY_DATA_SRC_MEMORY = 1;
inline constexpr uint32_t COPY_DATA_SRC_IMMEDIATE = 5;
inline constexpr field WRITE_DATA_ENGINE_SEL{30, 2};
inline constexpr uint32_t WRITE_DATA_ENGINE_PFP = 1;
inline constexpr uint32_t PACKET3_MEM_SEMAPHORE = 0x39;
inline constexpr field SEMAPHORE_SELECT{29, 3};
inline constexpr uint32_t SEMAPHORE_SIGNAL = 6;
inline constexpr uint32_t SEMAPHORE_WAIT = 7;
inline constexpr uint32_t PACKET3_WAIT_REG_MEM = 0x3C;
inline constexpr field WAIT_REG_MEM_FUNCTION{0, 3};          // 0 always, 3 equal, 4 not equal
inline constexpr field WAIT_REG_MEM_MEMORY{4, 1};            // else a register
inline constexpr uint32_t WAIT_REG_MEM_POLL_INTERVAL = 0x20;
inline constexpr uint32_t PACKET3_PFP_SYNC_ME = 0x42;
inline constexpr uint32_t PACKET3_SET_SH_REG = 0x76;
inline constexpr uint32_t PACKET3_SET_SH_REG_OFFSET = 0x77;
// The register windows of the SET_* packets: first register, last byte.
struct set_window {
    uint32_t first, last;
};
inline constexpr set_window SET_CONFIG_WINDOW{0x8000, 0xAFFF};
inline constexpr set_window SET_CONTEXT_WINDOW{0x28000, 0x28FFF};
inline constexpr set_window SET_SH_WINDOW{0xB000, 0xBFFF};
inline constexpr field IB_VMID{24, 4};                       // beside the IB's size in dwords

// ---- interrupts, reset, clocks and sensors ----
// The CP rings' interrupt controls; ring 0's also holds the RLC's GUI-idle
// enables, which keep their value.
inline constexpr reg32 CP_INT_CNTL_RING[3] = {{0xC1A8}, {0xC1AC}, {0xC1B0}};
inline constexpr field TIME_STAMP_INT_ENABLE{26, 1};
inline constexpr uint32_t CP_INT_CNTL_GUI_IDLE_BITS = 0x180000;
inline constexpr reg32 SRBM_INT_CNTL{0x0EA0};
inline constexpr reg32 SRBM_INT_ACK{0x0EA8};
inline constexpr reg32 SRBM_READ_ERROR{0x0E98};
inline constexpr reg32 CG_THERMAL_INT{0x0708};
inline constexpr reg32 DACB_AUTODETECT_INT_CONTROL{0x67C8};
inline constexpr uint32_t IH_SRC_SRBM_READ_ERROR = 96;
inline constexpr uint32_t IH_SRC_VM_FAULT = 146;
inline constexpr uint32_t IH_SRC_VM_FAULT2 = 147;
inline constexpr uint32_t IH_SRC_CP_RING0 = 176;   // 177 and 178 rings 1 and 2
inline constexpr uint32_t IH_SRC_CP_EOP = 181;     // the entry's ring id names the ring
inline constexpr field VM_FAULT_CLIENT_ID{12, 8};   // of VM_CONTEXT1_PROTECTION_FAULT_STATUS

// Block status and soft reset beside the Evergreen group's.
inline constexpr uint32_t GRBM_GFX_BUSY_BITS = 0x47DEC000;
inline constexpr uint32_t SOFT_RESET_GFX = 0xDDFA;       // CB, DB, GDS, PA, SC, BCI, SPI, SX, TC, TA, VGT, IA
inline constexpr uint32_t CP_HALT_ALL = 0x15000000;      // ME, PFP and CE

// Engine clock bypass before a configuration-space reset.
inline constexpr reg32 CG_SPLL_FUNC_CNTL{0x0600};
inline constexpr field SPLL_RESET{0, 1};
inline constexpr field SPLL_SLEEP{1, 1};
inline constexpr field SPLL_BYPASS_EN{3, 1};
inline constexpr reg32 CG_SPLL_FUNC_CNTL_2{0x0604};
inline constexpr field SPLL_CTLREQ_CHG{23, 1};
inline constexpr field SCLK_MUX_UPDATE{26, 1};
inline constexpr reg32 CG_SPLL_STATUS{0x0614};
inline constexpr field SPLL_CHG_STATUS{1, 1};
inline constexpr reg32 SPLL_CNTL_MODE{0x0618};
inline constexpr field SPLL_SW_DIR_CONTROL{0, 1};
inline constexpr reg32 MC_SEQ_MISC0_CNTL{0x2BB0};   // bit 11: the memory clock's PLL select
inline constexpr field MPLL_MCLK_SEL{11, 1};

// The reference clock's straps, the GPU clock counter and the sensor.
inline constexpr reg32 CG_CLKPIN_CNTL{0x0660};
inline constexpr field XTALIN_DIVIDE{1, 1};
inline constexpr reg32 CG_CLKPIN_CNTL_2{0x0664};
inline constexpr field MUX_TCLK_TO_XCLK{8, 1};
inline constexpr uint32_t TCLK_REF_CLOCK = 1000;   // 10 kHz units
inline constexpr reg32 RLC_GPU_CLOCK_COUNT_LSB{0xC338};
inline constexpr reg32 RLC_GPU_CLOCK_COUNT_MSB{0xC33C};
inline constexpr reg32 RLC_CAPTURE_GPU_CLOCK_COUNT{0xC340};
inline constexpr reg32 CG_MULT_THERMAL_STATUS{0x0714};
inline constexpr field CTF_TEMP{9, 9};

// The UVD PLL (direct registers) and the VCE PLL (SMC space), one layout.
inline constexpr reg32 CG_UPLL_FUNC_CNTL{0x0634};
inline constexpr reg32 CG_UPLL_FUNC_CNTL_2{0x0638};
inline constexpr reg32 CG_UPLL_FUNC_CNTL_3{0x063C};
inline constexpr reg32 CG_UPLL_FUNC_CNTL_4{0x0644};
inline constexpr reg32 CG_UPLL_FUNC_CNTL_5{0x0648};
inline constexpr reg32 CG_UPLL_SPREAD_SPECTRUM{0x0650};
inline constexpr uint32_t CG_VCEPLL_FUNC_CNTL = 0xC0030600;
inline constexpr uint32_t CG_VCEPLL_FUNC_CNTL_2 = 0xC0030601;
inline constexpr uint32_t CG_VCEPLL_FUNC_CNTL_3 = 0xC0030602;
inline constexpr uint32_t CG_VCEPLL_FUNC_CNTL_5 = 0xC0030604;
inline constexpr uint32_t CG_VCEPLL_SPREAD_SPECTRUM = 0xC0030606;
inline constexpr field PLL_RESET{0, 1};
inline constexpr field PLL_SLEEP{1, 1};
inline constexpr field PLL_BYPASS_EN{2, 1};
inline constexpr field PLL_CTLREQ{3, 1};
inline constexpr field PLL_VCO_MODE{9, 2};
inline constexpr field PLL_REF_DIV{16, 6};
inline constexpr field PLL_CTLACK{30, 1};
inline constexpr field PLL_CTLACK2{31, 1};
inline constexpr field PLL_PDIV{0, 15};            // post dividers A (bits 6:0) and B (14:8)
inline constexpr uint32_t PLL_PDIV_MASK = 0x7F7F;
inline constexpr field PLL_FB_DIV{0, 25};
inline constexpr field UPLL_SPARE_ISPARE9{17, 1};   // for feedback dividers from 307200
inline constexpr uint32_t UPLL_FB_DIV_HIGH = 307200;
inline constexpr field PLL_RESET_ANTI_MUX{9, 1};
inline constexpr field SSEN{0, 1};
// The two clocks' source selects in control 2: 1 the bypass clock, 2 the
// UVD PLL's outputs, 16 the VCE PLL's.
inline constexpr field PLL_SEL_A{20, 5};
inline constexpr field PLL_SEL_B{25, 5};

// ---- the RLC, clock gating and power gating ----
inline constexpr reg32 GRBM_SOFT_RESET{0x8020};
inline constexpr field SOFT_RESET_RLC{2, 1};
inline constexpr reg32 GRBM_GFX_INDEX{0x802C};
inline constexpr reg32 CP_INT_CNTL_RING0{0xC1A8};
inline constexpr uint32_t CNTX_IDLE_INTS = 0x180000;                    // the GUI-idle interrupt pair
inline constexpr reg32 CP_MEM_SLP_CNTL{0xC1E4};
inline constexpr field CP_MEM_LS_EN{0, 1};
inline constexpr reg32 RLC_CNTL{0xC300};
inline constexpr field RLC_ENABLE{0, 1};
inline constexpr reg32 RLC_RL_BASE{0xC304};
inline constexpr reg32 RLC_RL_SIZE{0xC308};
inline constexpr reg32 RLC_LB_CNTL{0xC30C};
inline constexpr field LOAD_BALANCE_ENABLE{0, 1};
inline constexpr reg32 RLC_SAVE_AND_RESTORE_BASE{0xC310};
inline constexpr reg32 RLC_LB_CNTR_MAX{0xC314};
inline constexpr reg32 RLC_LB_CNTR_INIT{0xC318};
inline constexpr reg32 RLC_CLEAR_STATE_RESTORE_BASE{0xC320};
inline constexpr reg32 RLC_UCODE_ADDR{0xC32C};
inline constexpr reg32 RLC_UCODE_DATA{0xC330};
inline constexpr reg32 RLC_GPU_CLOCK_COUNT{0xC340};
inline constexpr reg32 RLC_MC_CNTL{0xC344};
inline constexpr reg32 RLC_UCODE_CNTL{0xC348};
inline constexpr reg32 RLC_STAT{0xC34C};
inline constexpr field RLC_STAT_GFX_STATE{0, 4};
inline constexpr uint32_t RLC_GFX_IDLE = 6;    // clock on, power on, busy clear
inline constexpr reg32 RLC_PG_CNTL{0xC35C};
inline constexpr field GFX_PG_ENABLE{0, 1};
inline constexpr field GFX_PG_SRC{1, 1};
inline constexpr reg32 RLC_CGTT_MGCG_OVERRIDE{0xC400};
inline constexpr reg32 RLC_CGCG_CGLS_CTRL{0xC404};
inline constexpr uint32_t CGCG_EN_AND_CGLS_EN = 0x3;
inline constexpr reg32 RLC_TTOP_D{0xC414};
inline constexpr reg32 RLC_LB_INIT_CU_MASK{0xC41C};
inline constexpr reg32 RLC_PG_AO_CU_MASK{0xC42C};
inline constexpr reg32 RLC_MAX_PG_CU{0xC430};
inline constexpr field MAX_PU_CU{0, 8};
inline constexpr reg32 RLC_AUTO_PG_CTRL{0xC434};
inline constexpr field AUTO_PG_EN{0, 1};
inline constexpr uint32_t AUTO_PG_KEEP = 0x7;             // the enable bits the set-up keeps
inline constexpr uint32_t GRBM_REG_SGIT_DEFAULT = 0x3800; // the idle threshold, bits 18:3
inline constexpr reg32 RLC_SERDES_WR_MASTER_MASK_0{0xC454};
inline constexpr reg32 RLC_SERDES_WR_MASTER_MASK_1{0xC458};
inline constexpr reg32 RLC_SERDES_WR_CTRL{0xC45C};
inline constexpr uint32_t SERDES_WR_MGCG_ON = 0x00D000FF;
inline constexpr uint32_t SERDES_WR_MGCG_OFF = 0x00E000FF;
inline constexpr uint32_t SERDES_WR_CGCG_ON = 0x00B000FF;
inline constexpr uint32_t SERDES_WR_CGCG_LS = 0x007000FF;
inline constexpr reg32 RLC_SERDES_MASTER_BUSY_0{0xC464};
inline constexpr reg32 RLC_SERDES_MASTER_BUSY_1{0xC468};
inline constexpr reg32 RLC_GCPM_GENERAL_3{0xC478};
inline constexpr uint32_t RLC_GCPM_DEFAULT = 0x80;
inline constexpr reg32 CB_CGTT_SCLK_CTRL{0x9A60};
inline constexpr reg32 CGTS_SM_CTRL_REG{0x9150};
inline constexpr uint32_t CGTS_SM_CTRL_MGCG = 0x96940200;
inline constexpr uint32_t CGTS_SM_CTRL_OVERRIDE = 0x600000;   // LS override and SM mode
inline constexpr reg32 SPI_LB_CU_MASK{0x9354};                // no load balancing: every CU
inline constexpr reg32 DB_RENDER_CONTROL{0x28000};
inline constexpr reg32 DB_DEPTH_INFO{0x2803C};
inline constexpr reg32 MC_SEQ_MISC0{0x2A00};
inline constexpr field MC_SEQ_MISC0_MEM_TYPE{28, 4};
inline constexpr uint32_t MC_SEQ_MEM_TYPE_GDDR5 = 0xB;
inline constexpr reg32 HDP_HOST_PATH_CNTL{0x2C00};
inline constexpr field HDP_CLOCK_GATING_DIS{23, 1};
inline constexpr reg32 HDP_MEM_POWER_LS{0x2F50};
inline constexpr field HDP_LS_ENABLE{0, 1};
inline constexpr uint32_t PCIE_CNTL2 = 0x1C;                  // PCIe index
inline constexpr uint32_t PCIE_CNTL2_MEM_LS = 0xF0000;        // slave, master and replay memory light sleep
inline constexpr reg32 UVD_CGC_CTRL{0xF4B0};
inline constexpr field UVD_DCM{0, 1};
inline constexpr uint32_t UVD_CGC_CTRL_KEEP = 0xFFFFF803;
inline constexpr uint32_t UVD_CGC_CTRL_INTERNAL = 0x7FFFF905;
inline constexpr uint32_t UVD_CGC_MEM_CTRL = 0xC0;            // UVD context registers
inline constexpr uint32_t UVD_CGC_CTRL2 = 0xC1;
inline constexpr uint32_t UVD_CGC_MEM_LS = 0x3FFF;
inline constexpr uint32_t SMC_CG_IND_UVD_0 = 0xC0030400;      // SMC clock-gating words of UVD
inline constexpr uint32_t SMC_CG_IND_UVD_1 = 0xC0030401;
// MC gating registers: bit 18 light sleep, bit 19 clock gating.
inline constexpr uint32_t MC_CG_REGISTERS[9] = {0x20B8, 0x20C0, 0x20BC, 0x2478, 0x3350, 0x264C, 0x2648, 0x2650, 0x15C0};
inline constexpr field MC_LS_ENABLE{18, 1};
inline constexpr field MC_CG_ENABLE{19, 1};
// Per DMA engine (offsets from its base).
inline constexpr reg32 DMA_POWER_CNTL{0xBC};
inline constexpr field DMA_MEM_POWER_OVERRIDE{8, 1};
inline constexpr reg32 DMA_CLK_CTRL{0xC0};
inline constexpr uint32_t DMA_CLK_GATED = 0x100;
inline constexpr uint32_t DMA_CLK_UNGATED = 0xFF000000;
inline constexpr reg32 DMA_PG{0xD0D4};
inline constexpr field DMA_PG_EN{0, 1};
inline constexpr reg32 DMA_PGFSM_CONFIG{0xD0D8};
inline constexpr reg32 DMA_PGFSM_WRITE{0xD0DC};
inline constexpr uint32_t DMA_PGFSM_POWER_UP = 0x2000;
inline constexpr uint32_t DMA_PGFSM_CONFIG_VALUE = 0x100010FF;
inline constexpr uint32_t RLC_UCODE_DWORDS = 2048;   // legacy image
// Clock- and power-gating support words (rdev->cg_flags, rdev->pg_flags).
inline constexpr uint32_t CG_SUPPORT_GFX_MGCG = 0x1;
inline constexpr uint32_t CG_SUPPORT_GFX_CGCG = 0x4;
inline constexpr uint32_t CG_SUPPORT_GFX_CP_LS = 0x40;
inline constexpr uint32_t CG_SUPPORT_MC_MGCG = 0x100;
inline constexpr uint32_t CG_SUPPORT_MC_LS = 0x200;
inline constexpr uint32_t CG_SUPPORT_SDMA_MGCG = 0x800;
inline constexpr uint32_t CG_SUPPORT_BIF_LS = 0x1000;
inline constexpr uint32_t CG_SUPPORT_UVD_MGCG = 0x2000;
inline constexpr uint32_t CG_SUPPORT_HDP_LS = 0x8000;
inline constexpr uint32_t CG_SUPPORT_HDP_MGCG = 0x10000;
inline constexpr uint32_t PG_SUPPORT_GFX_PG = 0x1;
inline constexpr uint32_t PG_SUPPORT_SDMA = 0x100;

// ---- the CP rings ----
inline constexpr reg32 CP_ME_CNTL{0x86D8};
inline constexpr uint32_t CP_ME_HALT_ALL = 0x15000000;   // CE, PFP and ME halted
inline constexpr reg32 SCRATCH_UMSK{0x8540};
inline constexpr reg32 SCRATCH_ADDR{0x8544};
inline constexpr reg32 CP_SEM_WAIT_TIMER{0x85BC};
inline constexpr reg32 CP_SEM_INCOMPLETE_TIMER_CNTL{0x85C8};
inline constexpr reg32 CP_RB_WPTR_DELAY{0x8704};
inline constexpr reg32 CP_DEBUG{0xC1FC};
inline constexpr reg32 CP_PFP_UCODE_ADDR{0xC150};
inline constexpr reg32 CP_PFP_UCODE_DATA{0xC154};
inline constexpr reg32 CP_ME_RAM_RADDR{0xC158};
inline constexpr reg32 CP_ME_RAM_WADDR{0xC15C};
inline constexpr reg32 CP_ME_RAM_DATA{0xC160};
inline constexpr reg32 CP_CE_UCODE_ADDR{0xC168};
inline constexpr reg32 CP_CE_UCODE_DATA{0xC16C};
inline constexpr uint32_t PFP_UCODE_DWORDS = 2144;   // legacy images, each engine alike
inline constexpr uint32_t ME_UCODE_DWORDS = 2144;
inline constexpr uint32_t CE_UCODE_DWORDS = 2144;
struct cp_ring_regs {
    uint32_t cntl, base, rptr, wptr, rptr_addr, rptr_addr_hi, wb_offset;
};
inline constexpr cp_ring_regs CP_RING[3] = {
    {0xC104, 0xC100, 0x8700, 0xC114, 0xC10C, 0xC110, 0x400},
    {0xC184, 0xC180, 0x86FC, 0xC190, 0xC188, 0xC18C, 0x500},
    {0xC198, 0xC194, 0x86F8, 0xC1A4, 0xC19C, 0xC1A0, 0x600},
};
inline constexpr field RB_BUFSZ{0, 6};
inline constexpr uint32_t RB_CNTL_BLOCK = 0x900;     // 2^9 x 8 bytes between read-pointer updates
inline constexpr field RB_NO_UPDATE{27, 1};          // no read-pointer writeback
inline constexpr field RB_RPTR_WR_ENA{31, 1};
// ---- memory controller, MC sequencer, engine configuration, PCIe ----
inline constexpr reg32 MC_SHARED_CHMAP{0x2004};
inline constexpr field MC_NOOFCHAN{12, 4};
inline constexpr reg32 MC_ARB_RAMCFG{0x2760};
inline constexpr field RAMCFG_NOOFBANK{0, 2};
inline constexpr field RAMCFG_NOOFCOLS{6, 2};           // row size: 1 KiB << this
inline constexpr field RAMCFG_CHANSIZE{8, 1};
inline constexpr field RAMCFG_CHANSIZE_OVERRIDE{11, 1};
inline constexpr reg32 CONFIG_MEMSIZE{0x5428};           // MiB
inline constexpr uint64_t MAX_MC_ADDRESS = 0xFFC0000000ull;   // 1023 GiB: the 40-bit space less the GTT
inline constexpr reg32 MC_SEQ_SUP_CNTL{0x28C8};
inline constexpr field MC_SEQ_RUN{0, 1};
inline constexpr uint32_t MC_SEQ_RUN_BIT = 0x1;
inline constexpr uint32_t MC_SEQ_LOAD_DONE = 0x4;
inline constexpr uint32_t MC_SEQ_RESET = 0x8;
inline constexpr uint32_t MC_SEQ_LOAD_START = 0x10;
inline constexpr reg32 MC_SEQ_SUP_PGM{0x28CC};
inline constexpr reg32 MC_SEQ_TRAIN_WAKEUP_CNTL{0x28E8};
inline constexpr field MC_SEQ_TRAIN_DONE_D0{30, 1};
inline constexpr field MC_SEQ_TRAIN_DONE_D1{31, 1};
inline constexpr reg32 MC_SEQ_IO_DEBUG_INDEX{0x2A44};
inline constexpr reg32 MC_SEQ_IO_DEBUG_DATA{0x2A48};
inline constexpr reg32 MC_VM_MX_L1_TLB_CNTL{0x2064};
inline constexpr reg32 VM_L2_CNTL{0x1400};
inline constexpr reg32 VM_L2_CNTL2{0x1404};
inline constexpr reg32 VM_L2_CNTL3{0x1408};

inline constexpr field GFX_INDEX_SH{8, 8};
inline constexpr field GFX_INDEX_SE{16, 8};
inline constexpr uint32_t GFX_INDEX_SH_BROADCAST = 1u << 29;
inline constexpr uint32_t GFX_INDEX_SE_BROADCAST = 1u << 31;
inline constexpr uint32_t GFX_INDEX_INSTANCE_BROADCAST = 1u << 30;
inline constexpr reg32 GRBM_CNTL{0x8000};
inline constexpr uint32_t GRBM_READ_TIMEOUT = 0xFF;
inline constexpr reg32 BIF_FB_EN{0x5490};
inline constexpr uint32_t FB_READ_WRITE_EN = 3;
inline constexpr reg32 GB_ADDR_CONFIG{0x98F8};
inline constexpr field ADDR_ROW_SIZE{28, 2};
inline constexpr field ADDR_PIPE_INTERLEAVE{4, 3};
// The copies of the address configuration in the blocks that decode tiles.
inline constexpr uint32_t ADDR_CONFIG_COPIES[] = {0x98F8, 0xBD4, 0xC00, 0x2F48, 0xD0B8, 0xD8B8};
inline constexpr uint32_t ADDR_CONFIG_UVD_COPIES[] = {0xEF4C, 0xEF50, 0xEF54};
inline constexpr reg_array<uint32_t, 32> GB_TILE_MODE{0x9910};
inline constexpr reg32 CC_RB_BACKEND_DISABLE{0x98F4};
inline constexpr reg32 GC_USER_RB_BACKEND_DISABLE{0x9B7C};
inline constexpr reg32 CC_GC_SHADER_ARRAY_CONFIG{0x89BC};
inline constexpr reg32 GC_USER_SHADER_ARRAY_CONFIG{0x89C0};
inline constexpr field FUSE_VALID{0, 1};                 // the upper half of a CC_ register counts
inline constexpr reg32 PA_SC_RASTER_CONFIG_SE{0x28350};   // written per shader engine
inline constexpr reg32 SPI_STATIC_THREAD_MGMT_CU{0x90E8};   // CUs kept from fixed-function waves
inline constexpr reg32 PA_SC_FIFO_SIZE{0x8BCC};
inline constexpr reg32 HDP_MISC_CNTL{0x2F4C};
inline constexpr reg32 HDP_NONSURFACE_BASE{0x2C04};

// PCIe port registers (0x38/0x3C pair) and PCIe registers (0x30/0x34).
inline constexpr uint32_t PCIE_LC_CNTL = 0xA0;
inline constexpr uint32_t PCIE_LC_LINK_WIDTH_CNTL = 0xA2;
inline constexpr uint32_t PCIE_LC_N_FTS_CNTL = 0xA3;
inline constexpr uint32_t PCIE_LC_SPEED_CNTL = 0xA4;
inline constexpr uint32_t PCIE_LC_CNTL2 = 0xB1;
inline constexpr uint32_t PCIE_LC_CNTL3 = 0xB5;
inline constexpr uint32_t PCIE_LC_CNTL4 = 0xB6;
inline constexpr field LC_CURRENT_DATA_RATE{13, 2};
inline constexpr field LC_INITIATE_LINK_SPEED_CHANGE{9, 1};
inline constexpr field LC_RENEGOTIATE_EN{9, 1};
inline constexpr field LC_SET_QUIESCE{13, 1};
inline constexpr field LC_REDO_EQ{5, 1};
inline constexpr uint32_t PCIE_LC_STATUS1 = 0x28;
inline constexpr field LC_DETECTED_LINK_WIDTH{5, 3};
inline constexpr field LC_OPERATING_LINK_WIDTH{2, 3};
inline constexpr uint32_t PCIE_P_CNTL = 0x40;
inline constexpr uint32_t PIF_PAIRING = 0x10;
inline constexpr uint32_t PB_PWRDOWN_0 = 0x12, PB_PWRDOWN_1 = 0x13, PB_PWRDOWN_2 = 0x17, PB_PWRDOWN_3 = 0x18;
inline constexpr reg32 THM_CLK_CNTL{0x66C};
inline constexpr reg32 MISC_CLK_CNTL{0x670};
inline constexpr reg32 MPLL_BYPASSCLK_SEL{0x65C};

}  // namespace si
