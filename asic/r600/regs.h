// The R600 register map as far as the device core's test family and the GPU
// model use it: the command processor and its ring, scratch registers, the
// interrupt ring, the VM context 0 GART, the framebuffer location, and the
// R600's PM4 packets with their interrupt source ids. The packet header and
// the GART entry, which older families share, are asic/common/regs.h.
#pragma once

#include "asic/common/regs.h"
#include "host/lib/reg.h"

namespace r600 {

// ---- memory controller ----
// VRAM in the GPU's address space, in 16 MiB units: start and last unit.
inline constexpr reg32 MC_VM_FB_LOCATION{0x2180};
inline constexpr field FB_LOCATION_START{0, 16};
inline constexpr field FB_LOCATION_TOP{16, 16};
inline constexpr uint32_t FB_LOCATION_SHIFT = 24;

// ---- VM context 0: the GART of R600 and later ----
inline constexpr reg32 VM_CONTEXT0_CNTL{0x1410};
inline constexpr field VM_CONTEXT_ENABLE{0, 1};
inline constexpr field VM_CONTEXT_RANGE_FAULT_DEFAULT{4, 1};
inline constexpr reg32 VM_CONTEXT0_REQUEST_RESPONSE{0x1470};
inline constexpr field VM_REQUEST_TYPE{0, 4};
inline constexpr field VM_RESPONSE_TYPE{4, 4};
inline constexpr uint32_t VM_REQUEST_INVALIDATE = 1;
inline constexpr uint32_t VM_RESPONSE_DONE = 1;
inline constexpr uint32_t VM_RESPONSE_FAILED = 2;
inline constexpr reg32 VM_CONTEXT0_INVALIDATION_LOW_ADDR{0x1490};
inline constexpr reg32 VM_CONTEXT0_INVALIDATION_HIGH_ADDR{0x14B0};
inline constexpr reg32 VM_CONTEXT0_PROTECTION_FAULT_DEFAULT_ADDR{0x1554};
// Page numbers (GPU address >> 12) of the table and of the range it maps.
inline constexpr reg32 VM_CONTEXT0_PAGE_TABLE_BASE_ADDR{0x1574};
inline constexpr reg32 VM_CONTEXT0_PAGE_TABLE_START_ADDR{0x1594};
inline constexpr reg32 VM_CONTEXT0_PAGE_TABLE_END_ADDR{0x15B4};
inline constexpr uint32_t GPU_PAGE_SHIFT = 12;

// ---- host data path ----
inline constexpr reg32 HDP_MEM_COHERENCY_FLUSH_CNTL{0x5480};

// ---- command processor ----
inline constexpr reg32 GRBM_STATUS{0x8010};
inline constexpr field GRBM_STATUS_CP_BUSY{29, 1};
inline constexpr field GRBM_STATUS_GUI_ACTIVE{31, 1};
inline constexpr reg32 CP_ME_CNTL{0x86D8};
inline constexpr field CP_ME_HALT{28, 1};
inline constexpr reg32 CP_RB_RPTR{0x8700};

// Ring base (GPU address >> 8), control, and the pointers in dwords.
inline constexpr reg32 CP_RB_BASE{0xC100};
inline constexpr uint32_t CP_RB_BASE_SHIFT = 8;
inline constexpr reg32 CP_RB_CNTL{0xC104};
inline constexpr field RB_BUFSZ{0, 6};          // ring bytes = 8 << RB_BUFSZ
inline constexpr field RB_BLKSZ{8, 6};
inline constexpr field RB_NO_UPDATE{27, 1};     // no read-pointer writeback
inline constexpr field RB_RPTR_WR_ENA{31, 1};   // CP_RB_RPTR_WR sets the read pointer
inline constexpr reg32 CP_RB_RPTR_WR{0xC108};
inline constexpr reg32 CP_RB_RPTR_ADDR{0xC10C};
inline constexpr reg32 CP_RB_RPTR_ADDR_HI{0xC110};
inline constexpr reg32 CP_RB_WPTR{0xC114};

inline constexpr reg32 CP_INT_CNTL{0xC124};
inline constexpr reg32 CP_INT_STATUS{0xC128};
// The same bits in CP_INT_CNTL (enable) and CP_INT_STATUS (raise).
inline constexpr field CP_INT_TIME_STAMP{26, 1};   // end-of-pipe events
inline constexpr field CP_INT_IB2{29, 1};
inline constexpr field CP_INT_IB1{30, 1};
inline constexpr field CP_INT_RB{31, 1};

// Scratch registers; the CP mirrors each one whose mask bit is set into
// memory at SCRATCH_ADDR << 8 + 4 i.
inline constexpr reg_array<uint32_t, 8> SCRATCH_REG{0x8500};
inline constexpr reg32 SCRATCH_UMSK{0x8540};
inline constexpr reg32 SCRATCH_ADDR{0x8544};
inline constexpr uint32_t SCRATCH_ADDR_SHIFT = 8;

// ---- interrupt ring ----
inline constexpr reg32 IH_RB_CNTL{0x3E00};
inline constexpr field IH_RB_ENABLE{0, 1};
inline constexpr field IH_IB_SIZE{1, 5};              // ring dwords = 1 << IH_IB_SIZE
inline constexpr field IH_WPTR_WRITEBACK_ENABLE{8, 1};
inline constexpr field IH_WPTR_OVERFLOW_ENABLE{16, 1};
inline constexpr field IH_WPTR_OVERFLOW_CLEAR{31, 1};
inline constexpr reg32 IH_RB_BASE{0x3E04};            // GPU address >> 8
inline constexpr uint32_t IH_RB_BASE_SHIFT = 8;
inline constexpr reg32 IH_RB_RPTR{0x3E08};            // bytes
inline constexpr reg32 IH_RB_WPTR{0x3E0C};            // bytes, with the overflow flag
inline constexpr field IH_RB_OVERFLOW{0, 1};
inline constexpr reg32 IH_RB_WPTR_ADDR_HI{0x3E10};
inline constexpr reg32 IH_RB_WPTR_ADDR_LO{0x3E14};
inline constexpr reg32 IH_CNTL{0x3E18};
inline constexpr field IH_ENABLE_INTR{0, 1};

// A 16-byte interrupt ring entry: the source id in dword 0, its data in dword 1.
inline constexpr uint32_t IH_ENTRY_BYTES = 16;
inline constexpr field IH_ENTRY_SOURCE_ID{0, 8};
inline constexpr field IH_ENTRY_SOURCE_DATA{0, 28};
inline constexpr field IH_ENTRY_RING_ID{0, 8};       // of the third dword
inline constexpr uint32_t IH_SRC_CP_RB = 176;     // CP interrupt raised from the ring
inline constexpr uint32_t IH_SRC_CP_IB1 = 177;
inline constexpr uint32_t IH_SRC_CP_IB2 = 178;
inline constexpr uint32_t IH_SRC_CP_EOP = 181;    // end-of-pipe event

// ---- PM4 packets (their header, NOP and addresses: asic/common/regs.h) ----
inline constexpr uint32_t PACKET3_INDIRECT_BUFFER = 0x32;
inline constexpr uint32_t PACKET3_MEM_WRITE = 0x3D;
inline constexpr uint32_t PACKET3_CP_DMA = 0x41;
inline constexpr uint32_t PACKET3_EVENT_WRITE_EOP = 0x47;
inline constexpr uint32_t PACKET3_SET_CONFIG_REG = 0x68;
inline constexpr uint32_t SET_CONFIG_REG_BASE = 0x8000;

inline constexpr field MEM_WRITE_32_BITS{18, 1};  // else data low and high
inline constexpr field EVENT_TYPE{0, 6};          // first payload dword of the event packets
inline constexpr field EVENT_INDEX{8, 4};
inline constexpr uint32_t EVENT_CACHE_FLUSH_AND_INV_TS = 0x14;
inline constexpr uint32_t EVENT_INDEX_TS = 5;
inline constexpr field EOP_INT_SEL{24, 2};        // 0 none, 1 interrupt, 2 after the write
inline constexpr field EOP_DATA_SEL{29, 3};       // 0 none, 1 data low, 2 data low and high
inline constexpr uint32_t EOP_DATA_SEL_NONE = 0;
inline constexpr uint32_t EOP_DATA_SEL_32 = 1;
inline constexpr uint32_t EOP_DATA_SEL_64 = 2;
inline constexpr uint32_t EOP_DATA_SEL_GPU_CLOCK = 3;   // the 64-bit GPU clock counter; the selects above are reserved
// The RLC's GPU clock counter: a capture write latches it into the two halves.
inline constexpr reg32 RLC_GPU_CLOCK_COUNT_LSB{0x3F38};
inline constexpr reg32 RLC_GPU_CLOCK_COUNT_MSB{0x3F3C};
inline constexpr reg32 RLC_CAPTURE_GPU_CLOCK_COUNT{0x3F40};
inline constexpr uint32_t EOP_INT_SEL_AFTER_WRITE = 2;
inline constexpr field IB_SIZE{0, 20};            // dwords
// CP DMA: source, its high dword with the sync bit, destination, its high
// dword, then the byte count.
inline constexpr field CP_DMA_SYNC{31, 1};
inline constexpr field CP_DMA_BYTE_COUNT{0, 21};

// ---- bring-up: memory configuration and status ----
inline constexpr reg32 RAMCFG{0x2408};
inline constexpr field RAMCFG_CHANSIZE{7, 1};        // 64-bit channels
inline constexpr field RAMCFG_CHANSIZE_OVERRIDE{10, 1};   // 16-bit channels
inline constexpr reg32 CHMAP{0x2004};
inline constexpr field NOOFCHAN{12, 2};             // 1, 2, 4 or 8 channels
inline constexpr reg32 CONFIG_MEMSIZE{0x5428};
inline constexpr reg32 SRBM_STATUS{0x0E50};
inline constexpr reg32 CC_GC_SHADER_PIPE_CONFIG{0x8950};   // disabled quad pipes 8-15, SIMDs 16-23
inline constexpr reg32 CC_RB_BACKEND_DISABLE{0x98F4};      // disabled render backends 16-23
inline constexpr uint32_t SRBM_STATUS_MC_BUSY_MASK = 0x3F00;
inline constexpr reg32 GRBM_STATUS2{0x8014};
inline constexpr reg32 GRBM_SOFT_RESET{0x8020};
inline constexpr field SOFT_RESET_CP{0, 1};
inline constexpr reg32 CP_STAT{0xF6BC};
inline constexpr reg32 BIF_FB_EN{0x5490};
inline constexpr uint32_t FB_READ_EN = 0x1;
inline constexpr uint32_t FB_WRITE_EN = 0x2;

// ---- memory controller programming ----
inline constexpr uint32_t HDP_SURFACE_COUNT = 32;
inline constexpr uint32_t HDP_SURFACE_BASE = 0x2C14;   // five registers per surface
inline constexpr uint32_t HDP_SURFACE_STRIDE = 0x18;
inline constexpr reg32 HDP_REG_COHERENCY_FLUSH_CNTL{0x54A0};
inline constexpr reg32 VGA_HDP_CONTROL{0x0328};
inline constexpr field VGA_MEMORY_DISABLE{4, 1};
inline constexpr reg32 VGA_RENDER_CONTROL{0x0300};
inline constexpr field VGA_VSTATUS_CNTL{16, 2};
inline constexpr reg32 VGA_MEMORY_BASE_ADDRESS{0x0310};
inline constexpr reg32 MC_VM_SYSTEM_APERTURE_LOW_ADDR{0x2190};
inline constexpr reg32 MC_VM_SYSTEM_APERTURE_HIGH_ADDR{0x2194};
inline constexpr reg32 MC_VM_SYSTEM_APERTURE_DEFAULT_ADDR{0x2198};
inline constexpr reg32 HDP_NONSURFACE_BASE{0x2C04};
inline constexpr reg32 HDP_NONSURFACE_INFO{0x2C08};
inline constexpr reg32 HDP_NONSURFACE_SIZE{0x2C0C};
inline constexpr reg32 MC_VM_AGP_TOP{0x2184};
inline constexpr reg32 MC_VM_AGP_BOT{0x2188};
inline constexpr reg32 MC_VM_AGP_BASE{0x218C};
inline constexpr reg32 D1VGA_CONTROL{0x0330};
inline constexpr reg32 MC_BLACKOUT_CNTL{0x200C};
// The RS780 class reaches VRAM through this K8 window (MC indirect space).
inline constexpr uint32_t MC_MISC_UMA_CNTL = 0x12;
inline constexpr uint32_t MC_MISC_FB_BASE = 0x11;

// ---- GART: VM L2 and the clients' L1 TLBs ----
inline constexpr reg32 VM_L2_CNTL{0x1400};
inline constexpr reg32 VM_L2_CNTL2{0x1404};
inline constexpr reg32 VM_L2_CNTL3{0x1408};
inline constexpr uint32_t VM_L2_CNTL_ENABLED = 0xE203;
inline constexpr uint32_t VM_L2_CNTL_DISABLED = 0xE002;
inline constexpr uint32_t VM_L2_CNTL3_VALUE = 0x20;
inline constexpr uint32_t VM_CONTEXT_COUNT = 7;        // 0x1410 .. 0x1428
inline constexpr uint32_t VM_CONTEXT0_CNTL_ENABLED = 0x11;
inline constexpr reg32 MC_VM_L1_TLB_MCB_RD_SYS_CNTL{0x2124};
inline constexpr reg32 MC_VM_L1_TLB_MCB_WR_SYS_CNTL{0x212C};
inline constexpr reg32 MC_VM_L1_TLB_MCD_RD_A_CNTL{0x219C};
inline constexpr reg32 MC_VM_L1_TLB_MCD_WR_A_CNTL{0x21A0};
inline constexpr reg32 MC_VM_L1_TLB_MCD_RD_B_CNTL{0x21A4};
inline constexpr reg32 MC_VM_L1_TLB_MCD_WR_B_CNTL{0x21A8};
inline constexpr reg32 MC_VM_L1_TLB_MCB_RD_GFX_CNTL{0x21FC};
inline constexpr reg32 MC_VM_L1_TLB_MCB_WR_GFX_CNTL{0x2200};
inline constexpr reg32 MC_VM_L1_TLB_MCB_RD_PDMA_CNTL{0x2204};
inline constexpr reg32 MC_VM_L1_TLB_MCB_WR_PDMA_CNTL{0x2208};
inline constexpr reg32 MC_VM_L1_TLB_MCB_RD_SEM_CNTL{0x220C};
inline constexpr reg32 MC_VM_L1_TLB_MCB_RD_UVD_CNTL{0x2210};
inline constexpr reg32 MC_VM_L1_TLB_MCB_WR_UVD_CNTL{0x2214};
inline constexpr reg32 MC_VM_L1_TLB_MCB_RD_HDP_CNTL{0x2218};
inline constexpr reg32 MC_VM_L1_TLB_MCB_WR_HDP_CNTL{0x221C};
inline constexpr reg32 MC_VM_L1_TLB_MCB_WR_SEM_CNTL{0x2220};
inline constexpr uint32_t L1_TLB_ENABLED = 0x2D8C3;
inline constexpr uint32_t L1_TLB_ENABLED_PDMA_READ = 0x2D8C7;
inline constexpr uint32_t L1_TLB_ENABLED_SEMAPHORE = 0x2DCC3;
inline constexpr uint32_t L1_TLB_DISABLED = 0x2D800;
inline constexpr reg32 HDP_DEBUG1{0x2F34};

// ---- command processor: microcode and set-up ----
inline constexpr reg32 CP_PFP_UCODE_ADDR{0xC150};
inline constexpr reg32 CP_PFP_UCODE_DATA{0xC154};
inline constexpr reg32 CP_ME_RAM_RADDR{0xC158};
inline constexpr reg32 CP_ME_RAM_WADDR{0xC15C};
inline constexpr reg32 CP_ME_RAM_DATA{0xC160};
inline constexpr uint32_t PFP_UCODE_DWORDS = 576;
inline constexpr uint32_t ME_UCODE_DWORDS = 5376;
inline constexpr uint32_t CP_RB_CNTL_LOADING = 0x08000F03;
inline constexpr reg32 CP_SEM_WAIT_TIMER{0x85BC};
inline constexpr reg32 CP_RB_WPTR_DELAY{0x8704};
inline constexpr reg32 CP_DEBUG{0xC1FC};
inline constexpr uint32_t CP_DEBUG_VALUE = 0x18000000;
inline constexpr uint32_t CP_ME_RUN = 0xFF;
inline constexpr reg32 WAIT_UNTIL{0x8040};
inline constexpr uint32_t WAIT_3D_IDLE = 0x8000;
inline constexpr uint32_t WAIT_3D_IDLECLEAN = 0x28000;
inline constexpr uint32_t WAIT_CP_DMA_IDLE = 0x100;

inline constexpr uint32_t PACKET3_ME_INITIALIZE = 0x44;
inline constexpr uint32_t PACKET3_EVENT_WRITE = 0x46;
inline constexpr uint32_t PACKET3_SURFACE_SYNC = 0x43;
inline constexpr uint32_t PACKET3_MEM_SEMAPHORE = 0x39;
inline constexpr uint32_t PACKET3_PFP_SYNC_ME = 0x42;
inline constexpr uint32_t PACKET3_WAIT_REG_MEM = 0x3C;
inline constexpr uint32_t PACKET3_COPY_DW = 0x3B;
inline constexpr uint32_t PACKET3_SET_CONTEXT_REG = 0x69;
inline constexpr uint32_t SET_CONTEXT_REG_BASE = 0x28000;
inline constexpr uint32_t EVENT_CACHE_FLUSH_AND_INV = 0x16;
inline constexpr field SEMAPHORE_SELECT{29, 3};
inline constexpr uint32_t SEMAPHORE_SIGNAL = 6;
inline constexpr uint32_t SEMAPHORE_WAIT = 7;
inline constexpr field SEMAPHORE_WAIT_ON_SIGNAL{12, 1};
inline constexpr uint32_t ME_INITIALIZE_DEVICE_ID = 0x10000;

}  // namespace r600

// ---- interrupt sources, RLC, reset, thermal (the interrupt and reset code) ----
namespace r600 {

// The RLC, without which the interrupt controller delivers nothing: its
// microcode goes in word by word through the address/data pair.
inline constexpr reg32 RLC_CNTL{0x3F00};
inline constexpr field RLC_ENABLE{0, 1};
inline constexpr reg32 RLC_HB_BASE{0x3F10};
inline constexpr reg32 RLC_HB_CNTL{0x3F0C};
inline constexpr reg32 RLC_HB_RPTR{0x3F20};
inline constexpr reg32 RLC_HB_WPTR{0x3F1C};
inline constexpr reg32 RLC_HB_WPTR_LSB_ADDR{0x3F14};
inline constexpr reg32 RLC_HB_WPTR_MSB_ADDR{0x3F18};
inline constexpr reg32 RLC_MC_CNTL{0x3F44};
inline constexpr reg32 RLC_UCODE_CNTL{0x3F48};
inline constexpr reg32 RLC_UCODE_ADDR{0x3F2C};
inline constexpr reg32 RLC_UCODE_DATA{0x3F30};
inline constexpr uint32_t R600_RLC_UCODE_DWORDS = 768;    // up to the RS780 class
inline constexpr uint32_t R700_RLC_UCODE_DWORDS = 1024;

// Interrupt controls: the ring's copy of the writeback address, and the
// dummy-read and request-snoop bits.
inline constexpr reg32 INTERRUPT_CNTL{0x5468};
inline constexpr field IH_DUMMY_RD_OVERRIDE{0, 1};
inline constexpr field IH_REQ_NONSNOOP_EN{3, 1};
inline constexpr reg32 INTERRUPT_CNTL2{0x546C};
inline constexpr uint32_t IH_CNTL_DEFAULT = 0x01080000;   // write-request credit 16, write-clean count 16
inline constexpr field IH_MC_WRREQ_CREDIT{15, 5};
inline constexpr field IH_MC_WR_CLEAN_CNT{20, 5};

// DAC load-detection interrupt controls of DACs A and B.
inline constexpr reg32 R600_DAC_AUTODETECT_INT_CONTROL[2] = {{0x7838}, {0x7A38}};
inline constexpr reg32 DCE3_DAC_AUTODETECT_INT_CONTROL[2] = {{0x7038}, {0x7138}};
// Page-flip interrupts of the graphics surfaces, at the CRTC offsets.
inline constexpr field GRPH_PFLIP_INT_MASK{0, 1};      // in GRPH_INTERRUPT_CONTROL
inline constexpr field GRPH_PFLIP_INT_OCCURRED{0, 1};  // in GRPH_INTERRUPT_STATUS
inline constexpr field GRPH_PFLIP_INT_CLEAR{8, 1};
inline constexpr field LINE_STATUS_ACK{4, 1};          // in the vblank and vline status

inline constexpr reg32 GRBM_INT_CNTL{0x8060};
inline constexpr uint32_t CP_INT_CNTL_DEFAULT = 0x00180000;   // context busy and empty only

// Sources of ring entries besides the CP's and the display's (the display's
// are in display/crtc_regs.h).
inline constexpr uint32_t IH_SRC_HDMI = 21;         // data 4 HDMI0, 5 HDMI1 audio format
inline constexpr uint32_t IH_DATA_HDMI0 = 4;
inline constexpr uint32_t IH_SRC_UVD = 124;
inline constexpr uint32_t IH_SRC_THERMAL_LOW_TO_HIGH = 230;
inline constexpr uint32_t IH_SRC_THERMAL_HIGH_TO_LOW = 231;

// HDMI blocks: status (audio-format change) and the interrupt control of
// each block, by display generation.
inline constexpr field HDMI_AUDIO_FORMAT_CHANGED{28, 1};   // in the status
inline constexpr field HDMI_AUDIO_FORMAT_INT_EN{28, 1};    // in the control
inline constexpr field HDMI_AUDIO_FORMAT_INT_ACK{29, 1};
struct hdmi_interrupt_regs {
    reg32 status, control;
};
inline constexpr hdmi_interrupt_regs R600_HDMI_INTERRUPTS[2] = {{{0x7404}, {0x7408}}, {{0x7704}, {0x7708}}};
inline constexpr hdmi_interrupt_regs RV620_HDMI_INTERRUPTS[2] = {{{0x7404}, {0x7408}}, {{0x7804}, {0x7808}}};
inline constexpr hdmi_interrupt_regs DCE32_HDMI_INTERRUPTS[2] = {{{0x7600}, {0x7604}}, {{0x7A00}, {0x7A04}}};

// Thermal: the sensor (degrees Celsius, 9-bit two's complement) and the
// interrupt thresholds with their enables.
inline constexpr reg32 CG_THERMAL_STATUS{0x7F4};
inline constexpr field ASIC_T{0, 9};
inline constexpr reg32 CG_THERMAL_INT{0x7F8};
inline constexpr reg32 RV770_CG_THERMAL_INT{0x734};
inline constexpr field DIG_THERM_INTH{8, 8};
inline constexpr field DIG_THERM_INTL{16, 8};
inline constexpr field THERM_INT_MASK_HIGH{24, 1};   // set: the rise above INTH interrupts
inline constexpr field THERM_INT_MASK_LOW{25, 1};    // set: the fall below INTL interrupts

// PCI Express port (through the port index/data pair): the link width.
inline constexpr uint32_t PCIE_LC_LINK_WIDTH_CNTL = 0xA2;
inline constexpr field LC_LINK_WIDTH{0, 3};              // requested width code
inline constexpr field LC_LINK_WIDTH_RD{4, 3};           // current width code
inline constexpr field LC_RECONFIG_ARC_MISSING_ESCAPE{7, 1};
inline constexpr field LC_RECONFIG_NOW{8, 1};

// ---- status and soft reset ----
inline constexpr reg32 SRBM_SOFT_RESET{0xE60};
inline constexpr reg32 CP_STALLED_STAT1{0x8674};
inline constexpr reg32 CP_STALLED_STAT2{0x8678};
inline constexpr reg32 CP_BUSY_STAT{0x867C};
inline constexpr reg32 CP_STATUS{0x8680};                 // the CP's own status word
inline constexpr field CP_PFP_HALT{26, 1};            // in CP_ME_CNTL, from RV770 on
inline constexpr reg32 BIOS_SCRATCH_3{0x1730};
// The CRTC's raster position as the hang test samples it, at the CRTC offsets.
inline constexpr reg32 CRTC_STATUS_HV_COUNT{0x60AC};
inline constexpr field CRTC_MASTER_EN{0, 1};          // in the CRTC control
// PCI-configuration reset (the hard-reset switch's path).
inline constexpr reg32 BUS_CNTL{0x5420};
inline constexpr field VGA_COHE_SPEC_TIMER_DIS{9, 1};
inline constexpr reg32 BIF_SCRATCH0{0x5438};
inline constexpr field ATOM_S3_ASIC_GUI_ENGINE_HUNG{29, 1};

// GRBM_STATUS busy bits.
inline constexpr uint32_t GRBM_GFX_BUSY_BITS = 0x47730000;   // bits 16, 17, 20-22, 24-26, 30
inline constexpr field GRBM_STATUS_R600_GFX{18, 1};          // up to the RS780 class
inline constexpr field GRBM_STATUS_RV770_GFX{14, 1};         // from RV770 on
inline constexpr uint32_t GRBM_CP_BUSY_BITS = 0x30000180;    // bits 7, 8, 28, 29
inline constexpr field GRBM_STATUS_GRBM_EE_BUSY{10, 1};
// SRBM_STATUS busy bits.
inline constexpr uint32_t SRBM_RLC_BUSY_BITS = 0x8008;       // bits 3, 15
inline constexpr field SRBM_IH_BUSY{17, 1};
inline constexpr field SRBM_SEM_BUSY{14, 1};
inline constexpr field SRBM_GRBM_RQ_PENDING{5, 1};
inline constexpr field SRBM_VMC_BUSY{8, 1};
inline constexpr uint32_t SRBM_MC_BUSY_BITS = 0x3E00;        // bits 9-13

// GRBM_SOFT_RESET bits.
inline constexpr uint32_t GRBM_RESET_R600_GFX = 0x7FEE;      // up to the RS780 class
inline constexpr uint32_t GRBM_RESET_RV770_GFX = 0x7F6A;
inline constexpr uint32_t GRBM_RESET_CP = 0x4001;
// SRBM_SOFT_RESET bits.
inline constexpr field SOFT_RESET_BIF{1, 1};
inline constexpr uint32_t SRBM_RESET_CP = 0x100;            // with GRBM
inline constexpr uint32_t SRBM_RESET_IH = 0x400;
inline constexpr uint32_t SRBM_RESET_R600_DMA = 0x1000;
inline constexpr uint32_t SRBM_RESET_RV770_DMA = 0x100000;
inline constexpr uint32_t SRBM_RESET_RLC = 0x2000;
inline constexpr uint32_t SRBM_RESET_SEM = 0x8000;
inline constexpr uint32_t SRBM_RESET_VMC = 0x20000;

}  // namespace r600
