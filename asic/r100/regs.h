// The register map of the pre-R600 families (0 to 17) as their bring-up,
// command processor, GARTs and interrupts use it, and as the GPU model
// decodes it: the bus interface, memory controller, command processor and
// ring, the 2D/3D engine's sync registers, the legacy interrupt controller,
// the PLL and PCIE index spaces, and the PM4 encoding of these chips.
#pragma once

#include "host/lib/reg.h"

namespace r100 {

// ---- bus interface ----
// A byte register: bit 1 enables the VGA RAM aperture.
inline constexpr reg8 GENMO_WT{0x03C2};
inline constexpr uint8_t GENMO_WT_VGA_RAM_EN = 0x02;
// On PCI and AGP boards; on PCI Express the pair below sits here and the bus
// control moves to 0x4C.
inline constexpr reg32 BUS_CNTL{0x0030};
inline constexpr reg32 PCIE_BUS_CNTL{0x004C};
inline constexpr field BUS_MASTER_DIS{6, 1};
// r100_bm_disable's steps: bus-master off with the read and write paths.
inline constexpr uint32_t BUS_STOP_STEP1 = 0x44;
inline constexpr uint32_t BUS_STOP_STEP2 = 0x42;
inline constexpr uint32_t BUS_STOP_STEP3 = 0x40;

inline constexpr reg32 CONFIG_CNTL{0x00E0};
inline constexpr field CONFIG_CNTL_VGA_DIS{8, 1};
inline constexpr field CONFIG_CNTL_VGA_DECODE_OFF{9, 1};
inline constexpr field CONFIG_CNTL_R300_REV{16, 4};   // 0 on the R300 parts with the clock-gating erratum
inline constexpr reg32 CONFIG_MEMSIZE{0x00F8};
inline constexpr reg32 CONFIG_APER_SIZE{0x0108};
inline constexpr reg32 HOST_PATH_CNTL{0x0130};
inline constexpr field HDP_READ_BUFFER_INVALIDATE{27, 1};
inline constexpr field HDP_APER_CNTL{23, 1};

// ---- memory controller ----
inline constexpr reg32 MEM_CNTL{0x0140};
inline constexpr field MEM_CNTL_R100_64BIT_HALF{3, 1};   // families 1, 2, 4: 32-bit memory
inline constexpr field MEM_CNTL_R100_128BIT{0, 1};       // families 0, 3, 5-8: 128-bit memory
inline constexpr field MEM_CNTL_R300_CHANNELS{0, 2};     // R300 group: 64, 128, 256, 128 bits
inline constexpr reg32 MC_FB_LOCATION{0x0148};
inline constexpr reg32 MC_AGP_LOCATION{0x014C};
inline constexpr uint32_t MC_AGP_LOCATION_NONE = 0x0FFFFFFF;
inline constexpr field MC_LOCATION_START{0, 16};   // GPU address >> 16
inline constexpr field MC_LOCATION_TOP{16, 16};    // the upper 16 bits of the last address
inline constexpr reg32 MC_STATUS{0x0150};
inline constexpr field MC_STATUS_R100_IDLE{2, 1};
inline constexpr field MC_STATUS_R300_IDLE{4, 1};
inline constexpr reg32 MEM_SDRAM_MODE_REG{0x0158};
inline constexpr field MEM_SDRAM_DDR{30, 1};
// AGP_BASE_2 on discrete chips, the top of system memory on IGPs.
inline constexpr reg32 AGP_BASE_2{0x015C};
inline constexpr reg32 NB_TOM{0x015C};
inline constexpr reg32 MSI_REARM_EN{0x0160};
inline constexpr reg32 AGP_BASE{0x0170};

// ---- PCI GART (the bus interface's translation) ----
inline constexpr reg32 AIC_CNTL{0x01D0};
inline constexpr field AIC_TRANSLATE_EN{0, 1};
inline constexpr field AIC_DIS_OUT_OF_RANGE{1, 1};
inline constexpr field AIC_RS400_MSI_REARM{3, 1};
inline constexpr reg32 AIC_PT_BASE{0x01D8};
inline constexpr reg32 AIC_LO_ADDR{0x01DC};
inline constexpr reg32 AIC_HI_ADDR{0x01E0};

// ---- PCIE index space (PCI Express boards) ----
inline constexpr uint32_t PCIE_TX_GART_CNTL = 0x10;
inline constexpr field GART_EN{0, 1};
inline constexpr field GART_UNMAPPED_ACCESS{1, 2};
inline constexpr uint32_t GART_UNMAPPED_DISCARD = 3;
inline constexpr field GART_INVALIDATE_TLB{8, 1};
inline constexpr uint32_t PCIE_TX_DISCARD_RD_ADDR_LO = 0x11;
inline constexpr uint32_t PCIE_TX_DISCARD_RD_ADDR_HI = 0x12;
inline constexpr uint32_t PCIE_TX_GART_BASE = 0x13;
inline constexpr uint32_t PCIE_TX_GART_START_LO = 0x14;
inline constexpr uint32_t PCIE_TX_GART_START_HI = 0x15;
inline constexpr uint32_t PCIE_TX_GART_END_LO = 0x16;
inline constexpr uint32_t PCIE_TX_GART_END_HI = 0x17;
inline constexpr uint32_t PCIE_TX_GART_ERROR = 0x18;
inline constexpr uint32_t PCIE_LC_LINK_WIDTH_CNTL = 0xA2;
inline constexpr field LC_LINK_WIDTH{0, 3};
inline constexpr field LC_LINK_WIDTH_RD{4, 3};
inline constexpr field LC_RECONFIG_NOW{8, 1};
inline constexpr field LC_RECONFIG_LATER{9, 1};
inline constexpr field LC_SHORT_RECONFIG_EN{10, 1};
// What the link-width register reads while the link retrains.
inline constexpr uint32_t LC_LINK_DOWN = 0xFFFFFFFF;
// A PCIE GART entry: bus address bits 8-39 with these flags.
inline constexpr uint32_t PCIE_GART_ENTRY_SHIFT = 8;
inline constexpr field PCIE_GART_UNSNOOPED{0, 1};
inline constexpr field PCIE_GART_WRITEABLE{2, 1};
inline constexpr field PCIE_GART_READABLE{3, 1};

// ---- display registers the memory-controller stop and the interrupts touch ----
inline constexpr reg32 DAC_CNTL2{0x007C};
inline constexpr reg32 CRTC_GEN_CNTL{0x0050};
inline constexpr reg32 CRTC2_GEN_CNTL{0x03F8};
inline constexpr field CRTC_CUR_EN{16, 1};
inline constexpr field CRTC_EN{25, 1};
inline constexpr field CRTC_DISP_REQ_EN_B{26, 1};   // set: the CRTC fetches nothing
inline constexpr field CRTC2_DISP_DIS{23, 1};
inline constexpr reg32 CRTC_EXT_CNTL{0x0054};
inline constexpr field CRTC_DISPLAY_DIS{10, 1};
inline constexpr reg32 CRTC_STATUS{0x005C};
inline constexpr reg32 CRTC2_STATUS{0x03FC};
inline constexpr field CRTC_VBLANK_CUR{0, 1};
inline constexpr reg32 CRTC_VLINE_CRNT_VLINE{0x0210};
inline constexpr reg32 CRTC2_VLINE_CRNT_VLINE{0x0310};
inline constexpr field CRTC_CRNT_VLINE{16, 11};
inline constexpr reg32 CRTC_FRAME_COUNT{0x0214};
inline constexpr reg32 CRTC2_FRAME_COUNT{0x0314};
inline constexpr reg32 CRTC_OFFSET{0x0224};
inline constexpr reg32 DISPLAY_BASE_ADDR{0x023C};
inline constexpr reg32 CRTC2_DISPLAY_BASE_ADDR{0x033C};
inline constexpr reg32 CUR_OFFSET{0x0260};
inline constexpr reg32 CUR2_OFFSET{0x0360};
inline constexpr field CUR_LOCK{31, 1};
inline constexpr reg32 FP_GEN_CNTL{0x0284};
inline constexpr reg32 FP2_GEN_CNTL{0x0288};
inline constexpr field FP_DETECT_SENSE{8, 1};
inline constexpr field FP_DETECT_INT_POL{9, 1};
inline constexpr reg32 I2C_CNTL_1{0x0094};
inline constexpr reg32 DVI_I2C_CNTL_1{0x02E4};
inline constexpr reg32 OV0_SCALE_CNTL{0x0420};
inline constexpr field OV0_OVERLAY_EN{30, 1};
inline constexpr reg32 SUBPIC_CNTL{0x0540};
inline constexpr reg32 TV_DAC_CNTL{0x088C};
inline constexpr reg32 CAP0_TRIG_CNTL{0x0950};
inline constexpr reg32 CAP1_TRIG_CNTL{0x09C0};
inline constexpr reg32 VIPH_CONTROL{0x0C40};
inline constexpr reg32 DISP_HW_DEBUG{0x0D14};

// ---- interrupts ----
inline constexpr reg32 GEN_INT_CNTL{0x0040};
inline constexpr reg32 GEN_INT_STATUS{0x0044};   // write 1 to acknowledge
inline constexpr field INT_CRTC_VBLANK{0, 1};
inline constexpr field INT_FP_DETECT{4, 1};
inline constexpr field INT_CRTC2_VBLANK{9, 1};
inline constexpr field INT_FP2_DETECT{10, 1};
inline constexpr field INT_SW_INT{25, 1};
// Written through the ring: fires the software interrupt.
inline constexpr field INT_SW_INT_FIRE{26, 1};
inline constexpr uint32_t INT_HANDLED_MASK = 0x2000611;   // vblank 0/1, hot-plug 0/1, software

// ---- surfaces ----
inline constexpr reg32 SURFACE_CNTL{0x0B00};
inline constexpr reg_array<uint32_t, 8, 16> SURFACE_LOWER_BOUND{0x0B04};
inline constexpr reg_array<uint32_t, 8, 16> SURFACE_UPPER_BOUND{0x0B08};
inline constexpr reg_array<uint32_t, 8, 16> SURFACE_INFO{0x0B0C};
inline constexpr uint32_t SURF_R100_TILE_MACRO = 0x10000;
inline constexpr uint32_t SURF_R200_TILE_MACRO = 0x10000;
inline constexpr uint32_t SURF_R200_TILE_MICRO = 0x20000;
inline constexpr uint32_t SURF_AP_SWAP_16BPP = 0x500000;
inline constexpr uint32_t SURF_AP_SWAP_32BPP = 0xA00000;

// ---- engine status and soft reset ----
inline constexpr reg32 RBBM_SOFT_RESET{0x00F0};
inline constexpr field SOFT_RESET_CP{0, 1};
inline constexpr field SOFT_RESET_HI{1, 1};
inline constexpr field SOFT_RESET_SE{2, 1};
inline constexpr field SOFT_RESET_RE{3, 1};
inline constexpr field SOFT_RESET_PP{4, 1};
inline constexpr field SOFT_RESET_E2{5, 1};
inline constexpr field SOFT_RESET_RB{6, 1};
inline constexpr field SOFT_RESET_HDP{7, 1};
inline constexpr field SOFT_RESET_MC{8, 1};
inline constexpr field SOFT_RESET_AIC{9, 1};
inline constexpr field SOFT_RESET_VAP{2, 1};   // R300 group: the vertex processor
inline constexpr field SOFT_RESET_GA{13, 1};   // R300 group: the geometry assembler
inline constexpr uint32_t R100_SOFT_RESET_3D = 0x5C;    // SE, RE, PP, RB
inline constexpr uint32_t R300_SOFT_RESET_3D = 0x2004;  // GA, VAP
inline constexpr reg32 RBBM_STATUS{0x0E40};
inline constexpr field RBBM_FIFOCNT{0, 7};
inline constexpr field RBBM_FIFO_64_FREE{6, 1};
inline constexpr field RBBM_CP_CMDSTRM_BUSY{16, 1};
inline constexpr field RBBM_E2_BUSY{17, 1};
inline constexpr field RBBM_RB2D_BUSY{18, 1};
inline constexpr field RBBM_RB3D_BUSY{19, 1};
inline constexpr field RBBM_VAP_BUSY{20, 1};
inline constexpr field RBBM_SE_BUSY{20, 1};
inline constexpr field RBBM_RE_BUSY{21, 1};
inline constexpr field RBBM_TAM_BUSY{22, 1};
inline constexpr field RBBM_TDM_BUSY{23, 1};
inline constexpr field RBBM_PB_BUSY{24, 1};
inline constexpr field RBBM_GA_BUSY{26, 1};
inline constexpr field RBBM_GUI_ACTIVE{31, 1};
inline constexpr uint32_t R100_RESET_STILL_BUSY = 0x1700000;   // SE, RE, TAM, PB
inline constexpr uint32_t R300_RESET_STILL_BUSY = 0x4100000;   // GA, VAP
inline constexpr reg32 CP_STAT{0x07C0};

// ---- command processor ----
inline constexpr reg32 CP_RB_BASE{0x0700};
inline constexpr reg32 CP_RB_CNTL{0x0704};
inline constexpr field RB_BUFSZ{0, 6};
inline constexpr field RB_BLKSZ{8, 6};
inline constexpr field RB_MAX_FETCH{18, 2};
inline constexpr field RB_NO_UPDATE{27, 1};
inline constexpr field RB_RPTR_WR_ENA{31, 1};
inline constexpr reg32 CP_RB_RPTR_ADDR{0x070C};
inline constexpr reg32 CP_RB_RPTR{0x0710};
inline constexpr reg32 CP_RB_WPTR{0x0714};
inline constexpr reg32 CP_RB_WPTR_DELAY{0x0718};
inline constexpr field RB_WPTR_DELAY_PRE_WRITE_TIMER{0, 28};
inline constexpr reg32 CP_RB_RPTR_WR{0x071C};
inline constexpr reg32 CP_IB_BASE{0x0738};
inline constexpr reg32 CP_IB_BUFSZ{0x073C};
inline constexpr reg32 CP_CSQ_CNTL{0x0740};
inline constexpr uint32_t CSQ_PRIBM_INDBM = 0x40000000;   // primary and indirect queues bus-mastered
inline constexpr reg32 CP_CSQ_MODE{0x0744};
inline constexpr uint32_t CSQ_MODE_START_INDIRECT = 0x1050;   // indirect-2 start 80, indirect-1 start 16
inline constexpr uint32_t CSQ_MODE_RUN = 0x4D4D;
inline constexpr reg32 SCRATCH_UMSK{0x0770};
inline constexpr reg32 SCRATCH_ADDR{0x0774};
inline constexpr reg_array<uint32_t, 8> SCRATCH_REG{0x15E0};
inline constexpr reg32 CP_ME_RAM_ADDR{0x07D4};
inline constexpr reg32 CP_ME_RAM_RADDR{0x07D8};
inline constexpr reg32 CP_ME_RAM_DATAH{0x07DC};
inline constexpr reg32 CP_ME_RAM_DATAL{0x07E0};
// Microcode RAM: 256 pairs of words.
inline constexpr uint32_t CP_UCODE_BYTES = 2048;

// ---- engine synchronisation ----
inline constexpr reg32 DSTCACHE_CTLSTAT{0x1714};   // 2D destination cache
inline constexpr uint32_t DSTCACHE_FLUSH_ALL = 0xF;
inline constexpr reg32 WAIT_UNTIL{0x1720};
inline constexpr uint32_t WAIT_2D_IDLECLEAN = 0x10000;
inline constexpr uint32_t WAIT_3D_IDLECLEAN = 0x20000;
inline constexpr uint32_t WAIT_HOST_IDLECLEAN = 0x40000;
inline constexpr uint32_t WAIT_DMA_GUI_IDLE = 0x200;
inline constexpr reg32 ISYNC_CNTL{0x1724};
inline constexpr uint32_t ISYNC_ALL = 0x33;   // 2D and 3D idle each other, wait GUI idle, CP scratch idles GUI
inline constexpr reg32 DST_PIPE_CONFIG{0x170C};
inline constexpr field PIPE_AUTO_CONFIG{31, 1};
inline constexpr reg32 RB3D_DSTCACHE_CTLSTAT{0x325C};
inline constexpr reg32 RB3D_ZCACHE_CTLSTAT{0x3254};
inline constexpr uint32_t RB3D_DC_FLUSH_ALL = 0xF;
inline constexpr uint32_t RB3D_ZC_FLUSH_ALL = 0x5;

// ---- R300 group engine set-up ----
inline constexpr reg32 GB_ENABLE{0x4008};
inline constexpr reg32 GB_MSPOS0{0x4010};
inline constexpr reg32 GB_MSPOS1{0x4014};
inline constexpr reg32 GB_TILE_CONFIG{0x4018};
inline constexpr uint32_t TILE_CONFIG_1_PIPE = 0x11;   // tiling on, 16x16 tiles
inline constexpr uint32_t TILE_CONFIG_2_PIPES = 0x17;
inline constexpr uint32_t TILE_CONFIG_3_PIPES = 0x1D;
inline constexpr uint32_t TILE_CONFIG_4_PIPES = 0x1F;
inline constexpr reg32 GB_SELECT{0x401C};
inline constexpr reg32 GB_AA_CONFIG{0x4020};
inline constexpr reg32 GA_ENHANCE{0x4274};
inline constexpr reg32 GA_POLY_MODE{0x4288};
inline constexpr reg32 GA_ROUND_MODE{0x428C};
inline constexpr reg32 VAP_PVS_STATE_FLUSH{0x3428};   // written 0x20100 at start-up
inline constexpr uint32_t VAP_START_UP_VALUE = 0x20100;
inline constexpr reg32 R300_SC_SCISSOR0{0x43E0};
inline constexpr reg32 R300_SC_SCISSOR1{0x43E4};
inline constexpr reg32 R300_RB3D_DSTCACHE_CTLSTAT{0x4E4C};
inline constexpr uint32_t R300_RB3D_DC_FLUSH = 0x2;
inline constexpr uint32_t R300_RB3D_DC_FLUSH_FREE = 0xA;
inline constexpr reg32 R300_ZB_ZCACHE_CTLSTAT{0x4F18};
inline constexpr uint32_t R300_ZC_FLUSH = 0x1;
inline constexpr uint32_t R300_ZC_FLUSH_FREE = 0x3;

// ---- PLL registers ----
inline constexpr uint32_t PLL_SCLK_CNTL = 0x0D;
inline constexpr uint32_t SCLK_FORCE_CP_VIP = 0x810000;
inline constexpr uint32_t SCLK_FORCE_CP_VIP_DISP = 0x858000;   // families 6 and 8: both display clocks too
inline constexpr uint32_t SCLK_FORCE_CP_VIP_VAP = 0xA10000;    // families 11 and 12
inline constexpr field SCLK_FORCE_HDP_DYN{17, 1};
inline constexpr uint32_t PLL_PWRMGT_CNTL = 0x15;
inline constexpr field PWRMGT_TVPLL_PWRMGT_OFF_ACPI{13, 1};
inline constexpr uint32_t PLL_SCLK_CNTL2 = 0x1E;

// ---- PM4 packets of these chips ----
inline constexpr field PACKET_TYPE{30, 2};
inline constexpr uint32_t PACKET_TYPE0 = 0;
inline constexpr uint32_t PACKET_TYPE2 = 2;
inline constexpr uint32_t PACKET_TYPE3 = 3;
inline constexpr field PACKET_COUNT{16, 14};     // payload dwords - 1
inline constexpr field PACKET0_REG{0, 13};       // register offset >> 2
inline constexpr field PACKET0_ONE_REG_WR{15, 1};   // every payload dword to the same register
inline constexpr field PACKET3_OPCODE{8, 8};
inline constexpr uint32_t PACKET2_NOP = 0x80000000;
inline constexpr uint8_t PACKET3_NOP = 0x10;
inline constexpr uint8_t PACKET3_BITBLT_MULTI = 0x9B;

// The headers of packets with `count` payload dwords, the family's one pair.
constexpr uint32_t packet0(reg32 reg, uint32_t count = 1)
{
    return PACKET0_REG.make(reg.offset >> 2) | PACKET_COUNT.make(count - 1);
}
constexpr uint32_t packet3(uint8_t opcode, uint32_t count)
{
    return PACKET_TYPE.make(PACKET_TYPE3) | PACKET_COUNT.make(count - 1) | PACKET3_OPCODE.make(opcode);
}

// BITBLT_MULTI's copy: GMC control of a page copy (source and destination
// pitch/offset, clipping, no brush, ARGB8888, source colour, ROP3 copy,
// source in memory, no colour compare, no write mask).
inline constexpr uint32_t GMC_PAGE_COPY = 0x52CC36FF;
// Pitch 64 (4096 bytes) in bits 22-31 of a pitch/offset word; the offset is
// in 1024-byte units.
inline constexpr uint32_t PITCH_OFFSET_4K_PITCH = 0x10000000;
inline constexpr uint32_t PITCH_OFFSET_SHIFT = 10;
inline constexpr uint32_t BLIT_MAX_ROWS = 8191;
// The width/height word: 1024 four-byte pixels (bits 16-31) by the rows.
inline constexpr uint32_t BLIT_PAGE_WIDTH = 0x4000000;
inline constexpr uint32_t BLIT_CLIP_MAX = 0x1FFF1FFF;

}  // namespace r100
