// The register-driven display of families 0 to 17: the two CRTCs (the second
// CRTC's timing block lies 0x100 above the first's), the pixel PLLs in the PLL
// space, the flat-panel scaler, the DACs, the TMDS and LVDS transmitters, the
// TV encoder and the interrupt controller the display reports through.
#pragma once

#include "host/lib/reg.h"

namespace legacy_disp {

// Names the registers, fields and flag bits through which the display code programs these chips. A
// reg32 is an MMIO address, a field is a first bit and a width that get, make, set and mask work
// from, and a plain number is a ready mask, a whole value or an index in PLL space. CRTC 1's
// timing registers are reached by adding this offset, so 0x0200 becomes 0x0300, but the general
// controls, the status and the tile origin have addresses of their own. Several routing choices
// exist in two encodings, and the caller must pick the one that fits the chip family.
inline constexpr uint32_t CRTC2_OFFSET = 0x100;

// ---- interrupts ----
inline constexpr reg32 GEN_INT_CNTL{0x0040};
inline constexpr reg32 GEN_INT_STATUS{0x0044};
// One set of masks is defined for both interrupt registers, with CRTC 0's vertical blank at bit 0
// and CRTC 1's at bit 9, so the second cannot be had by shifting the first by one.
inline constexpr uint32_t INT_CRTC_VBLANK = 1u << 0;
inline constexpr uint32_t INT_FP_DETECT = 1u << 4;
inline constexpr uint32_t INT_CRTC2_VBLANK = 1u << 9;
inline constexpr uint32_t INT_FP2_DETECT = 1u << 10;
inline constexpr uint32_t INT_SW = 1u << 25;
inline constexpr uint32_t INT_SW_TRIGGER = 1u << 26;   // written to the status register

// ---- CRTC 0 and CRTC 1 control ----
inline constexpr reg32 CRTC_GEN_CNTL{0x0050};
inline constexpr field CRTC_DBL_SCAN_EN{0, 1};
inline constexpr field CRTC_INTERLACE_EN{1, 1};
inline constexpr field CRTC_C_SYNC_EN{4, 1};
inline constexpr field CRTC_PIX_WIDTH{8, 4};
inline constexpr field CRTC_ICON_EN{15, 1};            // kept across a mode set
inline constexpr field CRTC_VSTAT_MODE{17, 2};
inline constexpr field CRTC_EXT_DISP_EN{24, 1};
inline constexpr field CRTC_EN{25, 1};
inline constexpr field CRTC_DISP_REQ_EN_B{26, 1};
// 0x718000 is bits 15, 16 and 20 to 22: the icon enable here, plus the cursor enable and cursor
// mode that the cursor header defines in the same register. Dropping them in a mode set would
// switch the cursor off.
inline constexpr uint32_t CRTC_GEN_CNTL_KEEP = 0x718000;
// Adds bit 7, CRTC2_CRT2_ON, to the bits kept for CRTC 0. That bit is the TV DAC's power switch,
// which belongs to the encoder's DPMS step and not to the CRTC.
inline constexpr uint32_t CRTC2_GEN_CNTL_KEEP = 0x718080;

inline constexpr reg32 CRTC_EXT_CNTL{0x0054};
// CRTC 0's sync and display disables sit here, apart from its enable in CRTC_GEN_CNTL. CRTC 1 has
// its own in CRTC2_GEN_CNTL at bits 23, 28 and 29, next to its enable.
inline constexpr uint32_t CRTC_HSYNC_DIS = 1u << 8;
inline constexpr uint32_t CRTC_VSYNC_DIS = 1u << 9;
inline constexpr uint32_t CRTC_DISPLAY_DIS = 1u << 10;
inline constexpr uint32_t CRTC_SYNC_TRISTATE = 1u << 11;
inline constexpr uint32_t CRTC_EXT_VGA_XOVERSCAN = 1u << 6;
// Shares the register with the blanking bits above, so the primary DAC's DPMS step changes it with
// a masked write.
inline constexpr uint32_t CRTC_CRT_ON = 1u << 15;

inline constexpr reg32 CRTC_STATUS{0x005C};
inline constexpr reg32 CRTC2_STATUS{0x03FC};
inline constexpr field CRTC_VBLANK_CUR{0, 1};

inline constexpr reg32 CRTC2_GEN_CNTL{0x03F8};
inline constexpr field CRTC2_DBL_SCAN_EN{0, 1};
inline constexpr field CRTC2_INTERLACE_EN{1, 1};
inline constexpr field CRTC2_CRT2_ON{7, 1};
inline constexpr field CRTC2_PIX_WIDTH{8, 4};
inline constexpr uint32_t CRTC2_DISP_DIS = 1u << 23;
inline constexpr uint32_t CRTC2_DISP_REQ_EN_B = 1u << 26;
inline constexpr uint32_t CRTC2_VSYNC_DIS = 1u << 28;
inline constexpr uint32_t CRTC2_HSYNC_DIS = 1u << 29;
inline constexpr field CRTC2_EN{25, 1};
inline constexpr field CRTC2_C_SYNC_EN{27, 1};

// ---- CRTC timing and scan-out (CRTC 1: + CRTC2_OFFSET) ----
inline constexpr reg32 CRTC_H_TOTAL_DISP{0x0200};
// A total of 1600 pixels is stored as 1600 / 8 - 1 = 199. The ten bits end at 1023, which is 8192
// pixels.
inline constexpr field CRTC_H_TOTAL{0, 10};            // characters (8 pixels) - 1
inline constexpr field CRTC_H_DISP{16, 9};
inline constexpr reg32 CRTC_H_SYNC_STRT_WID{0x0204};
// Start and width share a register but not a unit: a start at pixel 1048 is stored as 1048, while
// a width of 136 pixels is stored as 136 / 8 = 17.
inline constexpr field CRTC_H_SYNC_STRT{0, 13};        // pixels
inline constexpr field CRTC_H_SYNC_WID{16, 6};         // characters
inline constexpr uint32_t CRTC_H_SYNC_POL = 1u << 23;
inline constexpr reg32 CRTC_V_TOTAL_DISP{0x0208};
// A frame of 1125 lines is stored as 1124.
inline constexpr field CRTC_V_TOTAL{0, 16};            // lines - 1
inline constexpr field CRTC_V_DISP{16, 16};
inline constexpr reg32 CRTC_V_SYNC_STRT_WID{0x020C};
inline constexpr field CRTC_V_SYNC_STRT{0, 12};
inline constexpr field CRTC_V_SYNC_WID{16, 5};
inline constexpr uint32_t CRTC_V_SYNC_POL = 1u << 23;
inline constexpr reg32 CRTC_VLINE_CRNT_VLINE{0x0210};
inline constexpr field CRTC_CRNT_VLINE{16, 11};
inline constexpr reg32 CRTC_CRNT_FRAME{0x0214};
inline constexpr reg32 CRTC_OFFSET{0x0224};
inline constexpr field CRTC_OFFSET_BASE{0, 27};
inline constexpr reg32 CRTC_OFFSET_CNTL{0x0228};
inline constexpr uint32_t CRTC_OFFSET_CNTL_DEFAULT = 0x10000000;
inline constexpr uint32_t CRTC_OFFSET_CNTL_TILE_EN = 0x8000;
// Already holds CRTC_OFFSET_CNTL_DEFAULT and CRTC_OFFSET_CNTL_TILE_EN, with 0xE00 added, so it is
// a whole register value and needs neither of them ORed in.
inline constexpr uint32_t CRTC_OFFSET_CNTL_R300_TILED = 0x10008E00;
inline constexpr reg32 CRTC_PITCH{0x022C};
// A pitch of 1920 pixels is stored as 240, so a pitch that is not a multiple of 8 pixels cannot be
// expressed.
inline constexpr field CRTC_PITCH_UNITS{0, 11};        // units of 8 pixels
inline constexpr reg32 OVR_CLR{0x0230};
inline constexpr reg32 OVR_WID_LEFT_RIGHT{0x0234};
inline constexpr reg32 OVR_WID_TOP_BOTTOM{0x0238};
inline constexpr reg32 DISPLAY_BASE_ADDR{0x023C};
inline constexpr reg32 CRTC_TILE_X0_Y0{0x0350};
// Lies 8 bytes above CRTC 0's register, not 0x100, so CRTC2_OFFSET must not be used to reach it.
inline constexpr reg32 CRTC2_TILE_X0_Y0{0x0358};
// The legacy CRTC offset has 27 bits: a scan-out buffer lies below this.
inline constexpr uint64_t SCANOUT_LIMIT = 1ull << 27;

// Pixel width codes of CRTC_PIX_WIDTH.
inline constexpr uint32_t PIX_8BPP = 2, PIX_15BPP = 3, PIX_16BPP = 4, PIX_24BPP = 5, PIX_32BPP = 6;

// ---- flat-panel scaler (CRTC 0) and panel timing ----
inline constexpr reg32 FP_CRTC_H_TOTAL_DISP{0x0250};
inline constexpr reg32 FP_CRTC_V_TOTAL_DISP{0x0254};
inline constexpr reg32 FP_H_VERT_ACTIVE{0x0278};       // wrongly named: vertical in bits 0-11, horizontal 16-24
inline constexpr field FP_VERT_ACTIVE{0, 12};
inline constexpr field FP_HORZ_ACTIVE{16, 9};
inline constexpr reg32 FP_GEN_CNTL{0x0284};
inline constexpr uint32_t FP_FPON = 1u << 0;
inline constexpr uint32_t FP_TMDS_EN = 1u << 2;
inline constexpr field FP_DETECT_SENSE{8, 1};
inline constexpr field FP_DETECT_INT_POL{9, 1};
// The older families choose CRTC 1 with this single bit; the others use the two-bit FP_SOURCE_SEL,
// which can also name the scaler. FP2_GEN_CNTL repeats both encodings at the same bits.
inline constexpr uint32_t FP_SEL_CRTC2 = 1u << 13;
inline constexpr field FP_SOURCE_SEL{10, 2};           // families 5 and 9 to 17: 0 CRTC 0, 1 CRTC 1, 2 RMX
inline constexpr reg32 FP2_GEN_CNTL{0x0288};
inline constexpr uint32_t FP2_BLANK_EN = 1u << 1;
inline constexpr uint32_t FP2_ON = 1u << 2;
inline constexpr uint32_t FP2_DVO_EN = 1u << 25;
inline constexpr field FP2_SOURCE_SEL{10, 2};
inline constexpr uint32_t FP2_SRC_SEL_CRTC2 = 1u << 13;
inline constexpr reg32 FP_HORZ_STRETCH{0x028C};
inline constexpr field FP_HORZ_STRETCH_RATIO{0, 16};
// Nine bits end at 511, so a width such as 1024 does not fit as a pixel count, whereas the twelve
// bits of the vertical size reach 4095.
inline constexpr field FP_HORZ_PANEL_SIZE{16, 9};
inline constexpr uint32_t FP_HORZ_STRETCH_ENABLE = 0x2000000;
inline constexpr uint32_t FP_HORZ_AUTO_STRETCH = 0x4000000;
inline constexpr reg32 FP_VERT_STRETCH{0x0290};
inline constexpr field FP_VERT_STRETCH_RATIO{0, 12};
// Starts at bit 12, right above a twelve-bit ratio, while the horizontal register has a
// sixteen-bit ratio and its size at bit 16. The enable and auto bits are the same in both.
inline constexpr field FP_VERT_PANEL_SIZE{12, 12};
inline constexpr uint32_t FP_VERT_STRETCH_ENABLE = 0x2000000;
inline constexpr uint32_t FP_VERT_AUTO_STRETCH = 0x4000000;
inline constexpr reg32 CRTC_MORE_CNTL{0x027C};
inline constexpr uint32_t CRTC_AUTO_HORZ_CENTER_EN = 0x4;
inline constexpr uint32_t CRTC_AUTO_VERT_CENTER_EN = 0x8;
inline constexpr uint32_t CRTC_H_CUTOFF_ACTIVE_EN = 0x10;
inline constexpr reg32 FP_H_SYNC_STRT_WID{0x02C4};
inline constexpr reg32 FP_V_SYNC_STRT_WID{0x02C8};
// The second panel timing pair does follow the CRTC 1 rule: 0x02C4 + 0x100 = 0x03C4.
inline constexpr reg32 FP_H2_SYNC_STRT_WID{0x03C4};
inline constexpr reg32 FP_V2_SYNC_STRT_WID{0x03C8};

inline constexpr reg32 DISP_PWR_MAN{0x0D08};
inline constexpr uint32_t DISP_PWR_MAN_AUTO_PWRUP = 1u << 26;

// ---- TMDS ----
inline constexpr reg32 TMDS_TRANSMITTER_CNTL{0x02A4};
// The polarity depends on the chip: tmds_int_mode_set leaves this bit clear on R100, R200 and the
// R300 class and sets it on the others.
inline constexpr uint32_t TMDS_PLLEN = 1u << 0;
inline constexpr uint32_t TMDS_PLLRST = 1u << 1;
inline constexpr reg32 TMDS_PLL_CNTL{0x02A8};
// Covers the low 20 bits only; what becomes of the upper twelve is decided by family in
// tmds_int_mode_set.
inline constexpr field TMDS_PLL_VALUE{0, 20};

// ---- LVDS ----
inline constexpr reg32 LVDS_GEN_CNTL{0x02D0};
inline constexpr uint32_t LVDS_ON = 1u << 0;
inline constexpr uint32_t LVDS_DISPLAY_DIS = 1u << 1;
inline constexpr uint32_t LVDS_PANEL_TYPE = 1u << 2;
inline constexpr uint32_t LVDS_EN = 1u << 7;
inline constexpr field LVDS_BL_MOD_LEVEL{8, 8};
inline constexpr uint32_t LVDS_BL_MOD_EN = 1u << 16;
inline constexpr uint32_t LVDS_DIGON = 1u << 18;
inline constexpr uint32_t LVDS_BLON = 1u << 19;
inline constexpr uint32_t LVDS_SEL_CRTC2 = 1u << 23;
inline constexpr reg32 LVDS_PLL_CNTL{0x02D4};
inline constexpr uint32_t LVDS_PLL_EN = 1u << 16;
inline constexpr uint32_t LVDS_PLL_RESET = 1u << 17;
inline constexpr field LVDS_SRC_SEL{18, 2};            // families 9 to 17: 0 CRTC 0, 1 CRTC 1, 2 RMX
inline constexpr reg32 LVDS_SS_GEN_CNTL{0x02EC};
// The two four-bit delays fill bits 16 to 23 exactly, which is the byte that lvds_mode_set clears
// before it puts new ones in. Each holds 0 to 15.
inline constexpr field LVDS_PWRSEQ_DELAY1{16, 4};
inline constexpr field LVDS_PWRSEQ_DELAY2{20, 4};

// ---- DACs ----
inline constexpr reg32 DAC_CNTL{0x0058};
inline constexpr uint32_t DAC_RANGE_CNTL_MASK = 0x3;
inline constexpr uint32_t DAC_RANGE_CNTL_PS2 = 0x2;
inline constexpr uint32_t DAC_CMP_EN = 1u << 3;
inline constexpr field DAC_CMP_OUTPUT{7, 1};
inline constexpr uint32_t DAC_8BIT_EN = 1u << 8;
inline constexpr uint32_t DAC_TVO_EN = 1u << 10;
inline constexpr uint32_t DAC_VGA_ADR_EN = 1u << 13;
inline constexpr uint32_t DAC_PDWN = 1u << 15;
inline constexpr uint32_t DAC_MASK_ALL = 0xFF000000;
inline constexpr reg32 DAC_CNTL2{0x007C};
inline constexpr uint32_t DAC2_DAC_CLK_SEL = 1u << 0;
inline constexpr uint32_t DAC2_DAC2_CLK_SEL = 1u << 1;
inline constexpr uint32_t DAC2_CMP_EN = 1u << 7;
inline constexpr field DAC2_CMP_OUT_R300{10, 1};       // families 9 to 17
inline constexpr field DAC2_CMP_OUT{11, 1};            // the others
inline constexpr reg32 DAC_EXT_CNTL{0x0280};
inline constexpr reg32 DAC_MACRO_CNTL{0x0D04};
inline constexpr uint32_t DAC_PDWN_RGB = 0x70000;      // bits 16 to 18: the three channels off
inline constexpr reg32 TV_DAC_CNTL{0x088C};
inline constexpr uint32_t TV_DAC_NBLANK = 1u << 0;
inline constexpr uint32_t TV_DAC_NHOLD = 1u << 1;
inline constexpr uint32_t TV_DAC_PEDESTAL = 1u << 2;
inline constexpr uint32_t TV_DAC_BGSLEEP = 1u << 6;
inline constexpr uint32_t TV_DAC_STD_NTSC = 1u << 8;
// A code in bits 8 and 9, not a flag: NTSC is 1, this is 2, and 0 is what the PAL path leaves.
// Clear both bits before setting one, since 0x100 | 0x200 would make a different code.
inline constexpr uint32_t TV_DAC_STD_PS2 = 2u << 8;
inline constexpr uint32_t TV_DAC_PDWN = 0x07000000;    // R, G and B off
// The same three channel bits moved up by one, from bits 24 to 26 to bits 25 to 27, so the plain
// mask would miss one channel here.
inline constexpr uint32_t TV_DAC_PDWN_R420 = 0x0E000000;
inline constexpr field TV_DAC_GDACDET{30, 1};
inline constexpr field TV_DAC_BDACDET{31, 1};
inline constexpr reg32 DISP_HW_DEBUG{0x0D14};
inline constexpr uint32_t CRT2_DISP1_SEL = 1u << 5;
inline constexpr reg32 DISP_OUTPUT_CNTL{0x0D64};
inline constexpr field DISP_DAC_SOURCE{0, 2};          // 1: CRTC 1
inline constexpr field DISP_TVDAC_SOURCE{2, 2};        // 1: CRTC 1
// Feeds the TV DAC from the TV path whichever CRTC is in use; DISP_TV_PATH_SRC_CRTC2 then says
// which CRTC supplies that path.
inline constexpr uint32_t DISP_TV_SOURCE_CRTC = 1u << 16;
inline constexpr reg32 DISP_TV_OUT_CNTL{0x0D6C};
inline constexpr uint32_t DISP_TV_PATH_SRC_CRTC2 = 1u << 16;
inline constexpr reg32 DISP_MERGE_CNTL{0x0D60};
inline constexpr reg32 DISP2_MERGE_CNTL{0x0D68};
inline constexpr uint32_t DISP_RGB_OFFSET_EN = 1u << 8;
inline constexpr reg32 FP2_GPIO_PAD_A{0x019C};         // bit 0: the TV DAC's routing pad
inline constexpr reg32 GPIO_MONID{0x0068};
inline constexpr field GPIO_MONID_Y_1{8, 1};
inline constexpr reg32 CONFIG_CNTL{0x00E0};
inline constexpr field CFG_CHIP_REV_ID{16, 4};
// Listed one by one because the spacing breaks at the end: five steps of 4 from 0x0D80 would give
// 0x0D94, but the last register is at 0x0D98.
inline constexpr reg32 DISP_LIN_TRANS[6] = {{0x0D80}, {0x0D84}, {0x0D88}, {0x0D8C}, {0x0D90}, {0x0D98}};
// The same address as CRTC_H_TOTAL_DISP + CRTC2_OFFSET, under a name of its own; the three below
// follow the same pattern.
inline constexpr reg32 CRTC2_H_TOTAL_DISP{0x0300};
inline constexpr reg32 CRTC2_H_SYNC_STRT_WID{0x0304};
inline constexpr reg32 CRTC2_V_TOTAL_DISP{0x0308};
inline constexpr reg32 CRTC2_V_SYNC_STRT_WID{0x030C};

// ---- TV encoder ----
inline constexpr reg32 TV_MASTER_CNTL{0x0800};
inline constexpr uint32_t TV_ASYNC_RST = 1u << 0;
inline constexpr uint32_t TV_CRT_ASYNC_RST = 1u << 1;
inline constexpr uint32_t TV_RESTART_PHASE_FIX = 1u << 3;
inline constexpr uint32_t TV_FIFO_ASYNC_RST = 1u << 4;
inline constexpr uint32_t TV_ON = 1u << 31;
inline constexpr reg32 TV_RGB_CNTL{0x0804};
inline constexpr reg32 TV_SYNC_CNTL{0x0808};
inline constexpr reg32 TV_HTOTAL{0x080C};
inline constexpr reg32 TV_HDISP{0x0810};
inline constexpr reg32 TV_HSTART{0x0818};
inline constexpr reg32 TV_VTOTAL{0x0820};
inline constexpr reg32 TV_VDISP{0x0824};
inline constexpr reg32 TV_FTOTAL{0x082C};
inline constexpr reg32 TV_FRESTART{0x0834};
inline constexpr reg32 TV_HRESTART{0x0838};
inline constexpr reg32 TV_VRESTART{0x083C};
inline constexpr reg32 TV_HOST_WRITE_DATA{0x0844};
inline constexpr reg32 TV_HOST_RD_WT_CNTL{0x0848};
// The request and acknowledge bits start right above the address, so an address over 0x3FFF would
// spill into the handshake.
inline constexpr field TV_HOST_ADDR{0, 14};
inline constexpr uint32_t TV_HOST_WT_REQ = 1u << 14;
inline constexpr uint32_t TV_HOST_WT_ACK = 1u << 15;
inline constexpr reg32 TV_VSCALER_CNTL1{0x084C};
inline constexpr reg32 TV_TIMING_CNTL{0x0850};
inline constexpr reg32 TV_VSCALER_CNTL2{0x0854};
inline constexpr reg32 TV_Y_FALL_CNTL{0x0858};
inline constexpr reg32 TV_Y_RISE_CNTL{0x085C};
inline constexpr reg32 TV_Y_SAW_TOOTH_CNTL{0x0860};
inline constexpr reg32 TV_UPSAMP_AND_GAIN_CNTL{0x0868};
inline constexpr reg32 TV_GAIN_LIMIT_SETTINGS{0x086C};
inline constexpr reg32 TV_MODULATOR_CNTL1{0x0870};
inline constexpr reg32 TV_MODULATOR_CNTL2{0x0874};
inline constexpr reg32 TV_PRE_DAC_MUX_CNTL{0x0888};
inline constexpr reg32 TV_CRC_CNTL{0x0890};
inline constexpr reg32 TV_UV_ADR{0x08AC};
inline constexpr field TV_HCODE_TABLE_SEL{25, 2};
inline constexpr field TV_VCODE_TABLE_SEL{27, 2};
inline constexpr uint32_t TV_FIFO_WORDS = 512;        // the encoder's code-table memory
inline constexpr reg32 TV_PLL_FINE_CNTL{0x0124};      // the lock test runs through it

// ---- PLL space ----
inline constexpr uint32_t PPLL_CNTL = 0x02;
inline constexpr uint32_t PPLL_RESET = 1u << 0;
inline constexpr uint32_t PPLL_SLEEP = 1u << 1;
inline constexpr uint32_t PPLL_ATOMIC_UPDATE_EN = 1u << 16;
inline constexpr uint32_t PPLL_VGA_ATOMIC_UPDATE_EN = 1u << 17;
inline constexpr field PPLL_PVG{11, 3};
inline constexpr uint32_t PPLL_REF_DIV = 0x03;
inline constexpr field PPLL_REF_DIV_LOW{0, 10};
// The reference divider moves from bits 0 to 9 up to bits 18 to 27 on these families, so the
// family must be checked before the divider is read or replaced.
inline constexpr field PPLL_REF_DIV_HIGH{18, 10};       // families 7 and 9 to 17
inline constexpr uint32_t PPLL_ATOMIC_UPDATE_W = 1u << 15;
inline constexpr uint32_t PPLL_DIV_3 = 0x07;
inline constexpr field PPLL_FB_DIV{0, 11};
inline constexpr field PPLL_POST_DIV{16, 3};
inline constexpr uint32_t VCLK_ECP_CNTL = 0x08;
inline constexpr field VCLK_SRC_SEL{0, 2};             // 3: the pixel PLL
inline constexpr uint32_t VCLK_SRC_PPLL = 3;
inline constexpr uint32_t HTOTAL_CNTL = 0x09;
inline constexpr uint32_t TV_PLL_CNTL = 0x21;
inline constexpr uint32_t TV_PLL_CNTL1 = 0x22;
inline constexpr uint32_t TVPLL_RESET = 1u << 1;
inline constexpr uint32_t TVCLK_SRC_SEL_TVPLL = 1u << 30;
inline constexpr uint32_t P2PLL_CNTL = 0x2A;
inline constexpr uint32_t P2PLL_REF_DIV = 0x2B;
inline constexpr uint32_t P2PLL_DIV_0 = 0x2C;
inline constexpr uint32_t PIXCLKS_CNTL = 0x2D;
inline constexpr field PIX2CLK_SRC_SEL{0, 2};
inline constexpr uint32_t PIXCLK_TV_SRC_SEL = 1u << 8;
// lvds_update clears this bit while it shuts the panel down and then puts the saved register value
// back.
inline constexpr uint32_t PIXCLK_LVDS_ALWAYS_ON = 1u << 14;
inline constexpr uint32_t PIXCLK_DAC_ALWAYS_ON = 0xC0;  // bits 6 and 7 (also of VCLK_ECP_CNTL)
inline constexpr uint32_t HTOTAL2_CNTL = 0x2E;
inline constexpr uint32_t PLL_TEST_CNTL = 0x13;
inline constexpr uint32_t PLL_TEST_MASK_READ = 1u << 9;

// MMIO: the clock index register, written whole for the divider select and
// as a byte for the TV PLL's lock test, and the byte of the data register
// that holds the lock counter.
inline constexpr reg32 CLOCK_CNTL_INDEX{0x0008};
// Bits 8 and 9 lie outside the lowest byte of the register, so a byte write of the index leaves
// the divider choice alone.
inline constexpr field PPLL_DIV_SEL{8, 2};
// Not a multiple of four, so it takes a byte access; that is why it is a plain number and not a
// reg32.
inline constexpr uint32_t PLL_LOCK_BYTE = 0x000F;

}  // namespace legacy_disp
