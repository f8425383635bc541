// The Evergreen group's register map for its bring-up: the memory controller
// and its apertures, the VM context 0 GART, the command processor's microcode
// and ring set-up, the status and soft-reset registers, and the graphics
// engine configuration. Registers the R600 group shares at the same offset
// (the CP ring, scratch registers, the interrupt ring) stay in asic/r600/regs.h.
#pragma once

#include "host/lib/reg.h"

namespace evergreen {

// ---- memory controller ----
inline constexpr reg32 MC_SHARED_CHMAP{0x2004};
inline constexpr field NOOFCHAN{12, 2};             // 1, 2, 4 or 8 channels
inline constexpr reg32 MC_ARB_RAMCFG{0x2760};
inline constexpr reg32 FUS_MC_ARB_RAMCFG{0x2768};   // the integrated chips
inline constexpr field RAMCFG_NOOFBANK{0, 2};
inline constexpr field RAMCFG_CHANSIZE{8, 1};
inline constexpr field RAMCFG_CHANSIZE_OVERRIDE{11, 1};
inline constexpr reg32 CONFIG_MEMSIZE{0x5428};      // MiB, bytes on the integrated chips
inline constexpr uint32_t CONFIG_MEMSIZE_IN_RESET = 0xFFFFFFFF;

inline constexpr reg32 MC_VM_FB_LOCATION{0x2024};   // 16 MiB units
inline constexpr field FB_LOCATION_START{0, 16};
inline constexpr field FB_LOCATION_TOP{16, 16};
inline constexpr uint32_t FB_LOCATION_SHIFT = 24;
inline constexpr reg32 MC_VM_AGP_TOP{0x2028};
inline constexpr reg32 MC_VM_AGP_BOT{0x202C};
inline constexpr reg32 MC_VM_AGP_BASE{0x2030};
inline constexpr reg32 MC_VM_SYSTEM_APERTURE_LOW_ADDR{0x2034};
inline constexpr reg32 MC_VM_SYSTEM_APERTURE_HIGH_ADDR{0x2038};
inline constexpr reg32 MC_VM_SYSTEM_APERTURE_DEFAULT_ADDR{0x203C};
// The integrated chips' framebuffer window into system memory: bits 19:0 the
// offset, 23:20 and 27:24 the VRAM start and end bits 23:20.
inline constexpr reg32 MC_FUS_VM_FB_OFFSET{0x2898};
inline constexpr field FB_OFFSET_KEEP{0, 20};
inline constexpr field FB_OFFSET_START{20, 4};
inline constexpr field FB_OFFSET_END{24, 4};

inline constexpr reg32 MC_SHARED_BLACKOUT_CNTL{0x20AC};
inline constexpr field BLACKOUT_MODE{0, 3};
inline constexpr uint32_t BLACKOUT_ON = 1;
inline constexpr reg32 BIF_FB_EN{0x5490};
inline constexpr uint32_t FB_READ_WRITE_EN = 3;

inline constexpr reg32 SRBM_STATUS{0x0E50};
inline constexpr field SRBM_MC_BUSY{8, 5};          // the memory controller's five busy bits

inline constexpr reg32 HDP_HOST_PATH_CNTL{0x2C00};
inline constexpr reg32 HDP_NONSURFACE_BASE{0x2C04};
inline constexpr reg32 HDP_NONSURFACE_INFO{0x2C08};
inline constexpr reg32 HDP_NONSURFACE_SIZE{0x2C0C};
inline constexpr uint32_t HDP_NONSURFACE_INFO_DEFAULT = 0x40000100;
inline constexpr uint32_t HDP_NONSURFACE_SIZE_ALL = 0x3FFFFFFF;
// 32 surfaces of five registers each.
inline constexpr reg32 HDP_SURFACE_BASE{0x2C14};
inline constexpr uint32_t HDP_SURFACE_COUNT = 32;
inline constexpr uint32_t HDP_SURFACE_REGS = 5;
inline constexpr uint32_t HDP_SURFACE_STRIDE = 0x18;
inline constexpr reg32 HDP_MISC_CNTL{0x2F4C};
inline constexpr field HDP_FLUSH_INVALIDATE_CACHE{0, 1};
inline constexpr reg32 HDP_REG_COHERENCY_FLUSH_CNTL{0x54A0};
inline constexpr reg32 HDP_MEM_COHERENCY_FLUSH_CNTL{0x5480};

inline constexpr reg32 VGA_RENDER_CONTROL{0x0300};
inline constexpr reg32 VGA_MEMORY_BASE_ADDRESS{0x0310};
inline constexpr reg32 VGA_MEMORY_BASE_ADDRESS_HIGH{0x0324};
inline constexpr reg32 VGA_HDP_CONTROL{0x0328};
inline constexpr uint32_t VGA_MEMORY_DISABLE = 0x10;

// ---- CRTCs and DisplayPort streams, as the memory-controller stop sees them ----
inline constexpr reg32 CRTC_CONTROL{0x6E70};
inline constexpr field CRTC_MASTER_EN{0, 1};
inline constexpr field CRTC_DISP_READ_REQUEST_DISABLE{24, 1};
inline constexpr reg32 CRTC_BLANK_CONTROL{0x6E74};
inline constexpr field CRTC_BLANK_DATA_EN{8, 1};
inline constexpr reg32 CRTC_STATUS_HV_COUNT{0x6EA0};
inline constexpr reg32 CRTC_UPDATE_LOCK{0x6ED4};
inline constexpr reg32 GRPH_PRIMARY_SURFACE_ADDRESS{0x6810};
inline constexpr reg32 GRPH_SECONDARY_SURFACE_ADDRESS{0x6814};
inline constexpr reg32 GRPH_PRIMARY_SURFACE_ADDRESS_HIGH{0x681C};
inline constexpr reg32 GRPH_SECONDARY_SURFACE_ADDRESS_HIGH{0x6820};

inline constexpr reg32 DIG_FE_CNTL{0x7000};
inline constexpr field DIG_FE_SOURCE_SELECT{0, 2};
inline constexpr field DIG_FE_ENABLE{24, 1};
inline constexpr reg32 DIG_BE_CNTL{0x7140};
inline constexpr field DIG_BE_FE_SOURCE_SELECT{8, 6};
inline constexpr field DIG_BE_MODE{16, 3};
inline constexpr uint32_t DIG_BE_MODE_DP_SST = 0;
inline constexpr reg32 DIG_BE_EN_CNTL{0x7144};
inline constexpr uint32_t DIG_BE_ENABLED = 0x101;
inline constexpr reg32 DP_VID_STREAM_CNTL{0x730C};
inline constexpr field DP_VID_STREAM_ENABLE{0, 1};
inline constexpr field DP_VID_STREAM_STATUS{16, 1};
inline constexpr reg32 DP_STEER_FIFO{0x7310};
inline constexpr field DP_STEER_FIFO_RESET{0, 1};
inline constexpr reg32 UNIPHY_LINK_CNTL{0x6618};
inline constexpr field UNIPHY_LINK_ENABLE{0, 1};
inline constexpr uint32_t UNIPHY_LINK_OFFSETS[6] = {0, 0x40, 0x80, 0xC0, 0x100, 0x140};
inline constexpr uint32_t DIG_BLOCKS = 6;

// ---- VM context 0: the GART ----
inline constexpr reg32 VM_L2_CNTL{0x1400};
inline constexpr reg32 VM_L2_CNTL2{0x1404};
inline constexpr reg32 VM_L2_CNTL3{0x1408};
inline constexpr uint32_t VM_L2_CNTL_ENABLED = 0x1C203;
inline constexpr uint32_t VM_L2_CNTL_DISABLED = 0x1C002;
inline constexpr uint32_t VM_L2_CNTL3_DEFAULT = 0x80;
inline constexpr reg32 VM_L2_STATUS{0x140C};
inline constexpr field VM_L2_BUSY{0, 1};
inline constexpr reg32 VM_CONTEXT0_CNTL{0x1410};
inline constexpr reg32 VM_CONTEXT1_CNTL{0x1414};
inline constexpr uint32_t VM_CONTEXT0_ENABLED = 0x11;   // enabled, range faults to the default page
inline constexpr reg32 VM_CONTEXT0_REQUEST_RESPONSE{0x1470};
inline constexpr field VM_REQUEST_TYPE{0, 4};
inline constexpr field VM_RESPONSE_TYPE{4, 4};
inline constexpr uint32_t VM_RESPONSE_PENDING = 0;
inline constexpr uint32_t VM_RESPONSE_FAILED = 2;
inline constexpr reg32 VM_CONTEXT0_PROTECTION_FAULT_DEFAULT_ADDR{0x1518};
// What a VM context latched of its first fault (Cayman).
inline constexpr reg32 VM_CONTEXT0_PROTECTION_FAULT_STATUS{0x14D8};
inline constexpr reg32 VM_CONTEXT1_PROTECTION_FAULT_STATUS{0x14DC};
inline constexpr reg32 VM_CONTEXT0_PROTECTION_FAULT_ADDR{0x14F8};
inline constexpr reg32 VM_CONTEXT1_PROTECTION_FAULT_ADDR{0x14FC};
inline constexpr reg32 VM_CONTEXT0_PAGE_TABLE_BASE_ADDR{0x153C};
inline constexpr reg32 VM_CONTEXT0_PAGE_TABLE_START_ADDR{0x155C};
inline constexpr reg32 VM_CONTEXT0_PAGE_TABLE_END_ADDR{0x157C};
// The L1 TLB controls: the three memory-client blocks (FUS_ the integrated
// chips' set), the fourth of the widest chips, and the four hub TLBs.
inline constexpr reg32 MC_VM_MD_L1_TLB0_CNTL{0x2654};
inline constexpr reg32 MC_VM_MD_L1_TLB1_CNTL{0x2658};
inline constexpr reg32 MC_VM_MD_L1_TLB2_CNTL{0x265C};
inline constexpr reg32 FUS_MC_VM_MD_L1_TLB0_CNTL{0x265C};
inline constexpr reg32 FUS_MC_VM_MD_L1_TLB1_CNTL{0x2660};
inline constexpr reg32 FUS_MC_VM_MD_L1_TLB2_CNTL{0x2664};
inline constexpr reg32 MC_VM_MD_L1_TLB3_CNTL{0x2698};
inline constexpr reg32 MC_VM_MB_L1_TLB0_CNTL{0x2234};
inline constexpr reg32 MC_VM_MB_L1_TLB1_CNTL{0x2238};
inline constexpr reg32 MC_VM_MB_L1_TLB2_CNTL{0x223C};
inline constexpr reg32 MC_VM_MB_L1_TLB3_CNTL{0x2240};
inline constexpr uint32_t L1_TLB_ENABLED = 0x16801B;
inline constexpr uint32_t L1_TLB_DISABLED = 0x168000;

// ---- command processor ----
inline constexpr reg32 CP_ME_CNTL{0x86D8};
inline constexpr uint32_t CP_ME_PFP_HALT = 0x14000000;   // both micro engines
inline constexpr uint32_t CP_ME_RUN = 0xFF;
inline constexpr reg32 CP_RB_CNTL{0xC104};
inline constexpr uint32_t CP_RB_CNTL_LOADING = 0x08000F03;
inline constexpr field RB_BUFSZ{0, 6};
inline constexpr field RB_BLKSZ{8, 6};
inline constexpr field RB_NO_UPDATE{27, 1};
inline constexpr field RB_RPTR_WR_ENA{31, 1};
inline constexpr reg32 CP_RB_RPTR_WR{0xC108};
inline constexpr reg32 CP_RB_RPTR_ADDR{0xC10C};
inline constexpr reg32 CP_RB_RPTR_ADDR_HI{0xC110};
inline constexpr reg32 CP_RB_WPTR{0xC114};
inline constexpr reg32 CP_RB_BASE{0xC100};
inline constexpr reg32 CP_PFP_UCODE_ADDR{0xC150};
inline constexpr reg32 CP_PFP_UCODE_DATA{0xC154};
inline constexpr reg32 CP_ME_RAM_RADDR{0xC158};
inline constexpr reg32 CP_ME_RAM_WADDR{0xC15C};
inline constexpr reg32 CP_ME_RAM_DATA{0xC160};
inline constexpr reg32 CP_SEM_WAIT_TIMER{0x85BC};
inline constexpr reg32 CP_SEM_INCOMPLETE_TIMER_CNTL{0x85C8};
inline constexpr reg32 CP_RB_WPTR_DELAY{0x8704};
inline constexpr reg32 CP_DEBUG{0xC1FC};
inline constexpr uint32_t CP_DEBUG_DEFAULT = 0x18000000;
inline constexpr reg32 SCRATCH_UMSK{0x8540};
inline constexpr reg32 SCRATCH_ADDR{0x8544};
inline constexpr uint32_t PFP_UCODE_DWORDS = 1120;
inline constexpr uint32_t ME_UCODE_DWORDS = 1376;

// ---- status and soft reset ----
inline constexpr reg32 GRBM_STATUS{0x8010};
inline constexpr reg32 GRBM_STATUS_SE0{0x8014};
inline constexpr reg32 GRBM_STATUS_SE1{0x8018};
inline constexpr uint32_t GRBM_GFX_BUSY_BITS = 0x47734000;   // PA, SC, SH, VGT, TA, DB, CB, GDS, SPI, BCI, SX
inline constexpr uint32_t GRBM_CP_BUSY_BITS = 0x30000180;    // CP, CF, PF
inline constexpr field GRBM_EE_BUSY{10, 1};
inline constexpr reg32 GRBM_STATUS2{0x8008};
inline constexpr uint32_t GRBM2_RLC_BUSY_BITS = 0x101;   // SI on: RLC and its request pending
inline constexpr reg32 SRBM_STATUS2{0x0EC4};
inline constexpr field SRBM2_DMA_BUSY{5, 1};
inline constexpr field SRBM2_DMA1_BUSY{6, 1};        // Cayman's second engine
inline constexpr uint32_t SRBM_RLC_BUSY_BITS = 0x8008;
inline constexpr field SRBM_IH_BUSY{17, 1};
inline constexpr field SRBM_SEM_BUSY{14, 1};
inline constexpr field SRBM_GRBM_RQ_PENDING{5, 1};
inline constexpr field SRBM_VMC_BUSY{8, 1};
inline constexpr field SRBM_MCB_BUSY{9, 4};
inline constexpr reg32 CP_STALLED_STAT1{0x8674};
inline constexpr reg32 CP_STALLED_STAT2{0x8678};
inline constexpr reg32 CP_BUSY_STAT{0x867C};
inline constexpr reg32 CP_STAT{0x8680};
inline constexpr reg32 DMA_STATUS_REG{0xD034};
inline constexpr field DMA_IDLE{0, 1};
inline constexpr reg32 DMA_RB_CNTL{0xD000};
inline constexpr field DMA_RB_ENABLE{0, 1};
inline constexpr uint32_t DMA1_REGISTER_OFFSET = 0x800;   // Cayman's second engine
inline constexpr reg32 GRBM_SOFT_RESET{0x8020};
inline constexpr uint32_t SOFT_RESET_CP = 0x1;
inline constexpr uint32_t SOFT_RESET_GFX = 0x7F6A;     // CB, DB, PA, SC, SPI, SH, SX, TC, TA, VC, VGT
inline constexpr uint32_t SOFT_RESET_CP_AND_FRONT = 0x4001;   // CP and VGT
inline constexpr uint32_t SOFT_RESET_RLC_GRBM = 0x4;          // SI on: the RLC's reset is the GRBM's
inline constexpr uint32_t CP_RESUME_SOFT_RESET = 0x4721;      // CP, PA, SH, VGT, SPI, SX
inline constexpr reg32 SRBM_SOFT_RESET{0x0E60};
inline constexpr uint32_t SOFT_RESET_GRBM = 0x100;
inline constexpr uint32_t SOFT_RESET_DMA = 0x100000;
inline constexpr uint32_t SOFT_RESET_DMA1 = 0x40;
inline constexpr uint32_t SOFT_RESET_DC = 0x20;
inline constexpr uint32_t SOFT_RESET_RLC = 0x2000;
inline constexpr uint32_t SOFT_RESET_SEM = 0x8000;
inline constexpr uint32_t SOFT_RESET_IH = 0x400;
inline constexpr uint32_t SOFT_RESET_VMC = 0x20000;
inline constexpr uint32_t SOFT_RESET_MC = 0x800;

// ---- graphics engine configuration ----
inline constexpr reg32 GRBM_CNTL{0x8000};
inline constexpr uint32_t GRBM_READ_TIMEOUT_MAX = 0xFF;
inline constexpr reg32 SRBM_INT_CNTL{0x0EA0};
inline constexpr reg32 SRBM_INT_ACK{0x0EA8};
inline constexpr reg32 GRBM_GFX_INDEX{0x802C};
inline constexpr reg32 RLC_GFX_INDEX{0x3FC4};
inline constexpr uint32_t SE_BROADCAST = 0xC0000000;   // every instance, every shader engine
inline constexpr uint32_t SE_SELECT_ONE = 0x40000000;  // every instance of engine INSTANCE_SE
inline constexpr field INSTANCE_SE{16, 8};
inline constexpr reg32 CC_RB_BACKEND_DISABLE{0x98F4};
inline constexpr field BACKEND_DISABLE{16, 8};
inline constexpr reg32 CC_GC_SHADER_PIPE_CONFIG{0x8950};
inline constexpr field INACTIVE_SIMDS{16, 16};
inline constexpr uint32_t RCU_EFUSE_RB_DISABLE_LO = 0x203;   // bits 31:28
inline constexpr uint32_t RCU_EFUSE_RB_DISABLE_HI = 0x204;   // bits 3:0
inline constexpr reg32 GB_ADDR_CONFIG{0x98F8};
inline constexpr reg32 DMIF_ADDR_CONFIG{0x0BD4};
inline constexpr reg32 HDP_ADDR_CONFIG{0x2F48};
inline constexpr reg32 DMA_TILING_CONFIG{0xD0B8};
inline constexpr reg32 UVD_UDEC_ADDR_CONFIG{0xEF4C};
inline constexpr reg32 UVD_UDEC_DB_ADDR_CONFIG{0xEF50};
inline constexpr reg32 UVD_UDEC_DBW_ADDR_CONFIG{0xEF54};
inline constexpr field ADDR_NUM_PIPES{0, 4};
inline constexpr reg32 GB_BACKEND_MAP{0x98FC};
inline constexpr reg32 CGTS_SYS_TCC_DISABLE{0x3F90};
inline constexpr reg32 CGTS_TCC_DISABLE{0x9148};
inline constexpr reg32 CGTS_USER_SYS_TCC_DISABLE{0x3F94};
inline constexpr reg32 CGTS_USER_TCC_DISABLE{0x914C};
inline constexpr reg32 CP_QUEUE_THRESHOLDS{0x8760};
inline constexpr uint32_t CP_QUEUE_THRESHOLDS_DEFAULT = 0x2B16;   // ROQ IB1 0x16, IB2 0x2b
inline constexpr reg32 CP_MEQ_THRESHOLDS{0x8764};
inline constexpr uint32_t CP_MEQ_THRESHOLDS_DEFAULT = 0x30;
inline constexpr reg32 TA_CNTL_AUX{0x9508};
inline constexpr uint32_t TA_CNTL_AUX_DEFAULT = 0x07000002;   // disable cube wrap, sync walker and aniso
inline constexpr reg32 VGT_CACHE_INVALIDATION{0x88C4};
inline constexpr reg32 VGT_GS_VERTEX_REUSE{0x88D4};
inline constexpr reg32 SX_DEBUG_1{0x9058};
inline constexpr field ENABLE_NEW_SMX_ADDRESS{16, 1};
inline constexpr reg32 SX_EXPORT_BUFFER_SIZES{0x900C};
inline constexpr reg32 SMX_DC_CTL0{0xA020};
inline constexpr field NUMBER_OF_SETS{1, 9};
inline constexpr reg32 SMX_EVENT_CTL{0xA008};
inline constexpr uint32_t SMX_EVENT_CTL_DEFAULT = 0x10000;
inline constexpr reg32 PA_SC_FIFO_SIZE{0x8BCC};
inline constexpr reg32 VGT_NUM_INSTANCES{0x8974};
inline constexpr reg32 SPI_CONFIG_CNTL{0x9100};
inline constexpr reg32 SPI_CONFIG_CNTL_1{0x913C};
inline constexpr reg32 CP_PERFMON_CNTL{0x87FC};
inline constexpr reg32 SQ_MS_FIFO_SIZES{0x8CF0};
inline constexpr uint32_t SQ_MS_FIFO_SIZES_DEFAULT = 0x08E00400;   // cache fifo 16, done fifo hiwater 0xe0, alu update 8
inline constexpr reg32 SQ_CONFIG{0x8C00};
inline constexpr reg32 SQ_GPR_RESOURCE_MGMT_1{0x8C04};
inline constexpr reg32 SQ_GPR_RESOURCE_MGMT_2{0x8C08};
inline constexpr reg32 SQ_GPR_RESOURCE_MGMT_3{0x8C0C};
inline constexpr reg32 SQ_THREAD_RESOURCE_MGMT{0x8C18};
inline constexpr reg32 SQ_THREAD_RESOURCE_MGMT_2{0x8C1C};
inline constexpr reg32 SQ_STACK_RESOURCE_MGMT_1{0x8C20};
inline constexpr reg32 SQ_STACK_RESOURCE_MGMT_2{0x8C24};
inline constexpr reg32 SQ_STACK_RESOURCE_MGMT_3{0x8C28};
inline constexpr reg32 SQ_DYN_GPR_CNTL_PS_FLUSH_REQ{0x8D8C};
inline constexpr reg32 SQ_LDS_RESOURCE_MGMT{0x8E2C};
inline constexpr reg32 SQ_EXPORT_CLAMP_OR_SHADER_PIPE{0x8B24};   // the SQ's resource word written last
inline constexpr uint32_t SQ_EXPORT_DEFAULT = 0x00FF0FFF;
inline constexpr reg32 VGT_OUT_DEALLOC_CNTL{0x8A60};
inline constexpr reg32 VGT_STRMOUT_BUFFER_CONFIG{0x8B10};
inline constexpr reg32 PA_CL_ENHANCE{0x8A14};
inline constexpr uint32_t PA_CL_ENHANCE_DEFAULT = 7;   // clip vertex reorder, three clip sequences
inline constexpr reg32 PA_SC_LINE_STIPPLE_STATE{0x9A20};   // eight registers up to 0x9A3C
inline constexpr uint32_t PA_SC_LINE_STIPPLE_REGS = 8;

// The context registers the configuration zeroes; offsets past the directly
// mapped registers go through the indirect path.
inline constexpr reg32 VGT_VERTEX_REUSE_BLOCK_CNTL{0x28C58};
inline constexpr reg32 VGT_OUT_DEALLOC_CNTL_CTX{0x28C5C};
inline constexpr uint32_t VERTEX_REUSE_DEPTH_DEFAULT = 14;
inline constexpr uint32_t DEALLOC_DIST_DEFAULT = 16;
inline constexpr uint32_t CB_COLOR_ATTRIB_REGS[12] = {0x28C60, 0x28C9C, 0x28CD8, 0x28D14, 0x28D50, 0x28D8C,
                                                     0x28DC8, 0x28E04, 0x28E40, 0x28E5C, 0x28E78, 0x28E94};
inline constexpr uint32_t CONTEXT_ZERO_RANGES[2][2] = {{0x28140, 0x281FC}, {0x28F80, 0x28FFC}};

// ---- BTC memory-controller microcode port ----
inline constexpr reg32 MC_SEQ_SUP_CNTL{0x28C8};
inline constexpr field MC_SEQ_RUN{0, 1};
inline constexpr uint32_t MC_SEQ_LOAD_DONE = 4;     // the program is complete
inline constexpr uint32_t MC_SEQ_RESET = 8;         // stop the sequencer
inline constexpr uint32_t MC_SEQ_LOAD_START = 0x10; // open the program port at word 0
inline constexpr reg32 MC_SEQ_SUP_PGM{0x28CC};
inline constexpr reg32 MC_SEQ_TRAIN_WAKEUP_CNTL{0x29D0};
inline constexpr field MC_SEQ_TRAINED{8, 1};       // the loaded program has trained the memory
inline constexpr field TRAIN_DONE_D0{30, 1};
inline constexpr field TRAIN_DONE_D1{31, 1};
inline constexpr reg32 MC_SEQ_MISC0{0x2A00};
inline constexpr field MC_SEQ_MEMORY_TYPE{28, 4};
inline constexpr uint32_t MC_SEQ_MEMORY_GDDR5 = 5;
inline constexpr reg32 MC_SEQ_IO_DEBUG_INDEX{0x2A44};
inline constexpr reg32 MC_SEQ_IO_DEBUG_DATA{0x2A48};

// ---- PM4 ----
inline constexpr uint32_t packet3(uint32_t opcode, uint32_t count)
{
    return 0xC0000000u | (count & 0x3FFF) << 16 | (opcode & 0xFF) << 8;
}
inline constexpr uint32_t PACKET3_NOP = 0x10;
inline constexpr uint32_t PACKET3_CLEAR_STATE = 0x12;
inline constexpr uint32_t PACKET3_MODE_CONTROL = 0x18;
inline constexpr uint32_t PACKET3_INDIRECT_BUFFER = 0x32;
inline constexpr uint32_t PACKET3_MEM_WRITE = 0x3D;
inline constexpr uint32_t PACKET3_ME_INITIALIZE = 0x44;
inline constexpr uint32_t PACKET3_PREAMBLE_CNTL = 0x4A;
inline constexpr uint32_t PACKET3_SET_CONFIG_REG = 0x68;
inline constexpr uint32_t PACKET3_SET_CONTEXT_REG = 0x69;
inline constexpr uint32_t PACKET3_SET_CTL_CONST = 0x6F;
inline constexpr uint32_t PREAMBLE_BEGIN_CLEAR_STATE = 0x20000000;
inline constexpr uint32_t PREAMBLE_END_CLEAR_STATE = 0x30000000;
inline constexpr uint32_t SET_CONFIG_REG_BASE = 0x8000;
inline constexpr uint32_t SET_CONTEXT_REG_BASE = 0x28000;
inline constexpr uint32_t SET_CTL_CONST_BASE = 0x3CFF0;
inline constexpr uint32_t MEM_WRITE_32BIT = 0x40000;   // the data word alone
inline constexpr uint32_t ME_INITIALIZE_DEVICE_ID = 0x10000;

}  // namespace evergreen
