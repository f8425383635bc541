// The display controllers (CRTCs) with their scan-out surface, gamma LUT and
// hardware cursor, and the display interrupts, of the AVIVO (families 18 to
// 38) and DCE4-and-later (39 on) display engines. Every per-CRTC register is
// given at CRTC 0's address; CRTC n's copy is `reg.at(CRTC_OFFSETS[n])`.
//
// The raster: a running CRTC (master enable set, timing programmed, a pixel
// clock) counts pixels through lines of H_TOTAL + 1 pixels and frames of
// V_TOTAL + 1 lines. The position register holds the line in bits 0-12 and the
// pixel in bits 16-28. Lines [V_BLANK_END, V_BLANK_START) are active, the
// others are vertical blank; the frame counter steps and the vblank interrupt
// fires as the raster reaches V_BLANK_START.
//
// The pixel clock register stands in for the pixel PLL that feeds the CRTC:
// the board's clock tables keep the CRTC's pixel clock there, in 10 kHz units.
#pragma once

#include "host/lib/reg.h"

namespace crtc_regs {

// Fields shared by both engines.
inline constexpr field BLANK_START{0, 13};      // V/H_BLANK_START_END
inline constexpr field BLANK_END{16, 13};
inline constexpr field POSITION_LINE{0, 13};    // STATUS_POSITION
inline constexpr field POSITION_PIXEL{16, 13};
inline constexpr field TOTAL{0, 13};            // H/V_TOTAL: total - 1
inline constexpr field MASTER_EN{0, 1};         // CRTC_CONTROL
inline constexpr field READ_REQUESTS_DISABLE{24, 1};
inline constexpr field IN_VBLANK{0, 1};         // CRTC_STATUS
inline constexpr field SURFACE_ENABLE{0, 1};    // GRPH_ENABLE

// GRPH_CONTROL: the surface's pixel format.
inline constexpr field GRPH_DEPTH{0, 2};        // 0: 8 bpp, 1: 16 bpp, 2: 32 bpp
inline constexpr field GRPH_FORMAT{8, 3};       // within the depth, below
inline constexpr field GRPH_ARRAY_MODE{20, 4};  // 0 linear, 2 1-D tiled, 4 2-D tiled
inline constexpr uint32_t DEPTH_8BPP = 0;
inline constexpr uint32_t DEPTH_16BPP = 1;
inline constexpr uint32_t DEPTH_32BPP = 2;
inline constexpr uint32_t FORMAT_INDEXED = 0;   // 8 bpp: an index into the LUT
inline constexpr uint32_t FORMAT_ARGB1555 = 0;  // 16 bpp
inline constexpr uint32_t FORMAT_RGB565 = 1;
inline constexpr uint32_t FORMAT_ARGB4444 = 2;
inline constexpr uint32_t FORMAT_BGRA5551 = 5;  // DCE4 on
inline constexpr uint32_t FORMAT_ARGB8888 = 0;  // 32 bpp
inline constexpr uint32_t FORMAT_ARGB2101010 = 1;
inline constexpr uint32_t FORMAT_BGRA1010102 = 4;  // DCE4 on
inline constexpr uint32_t ARRAY_LINEAR = 0;

// GRPH_LUT_SEL: bit 0 picks LUT A or B (AVIVO), bit 8 bypasses the LUT
// (10-bit formats).
inline constexpr field LUT_SELECT{0, 1};
inline constexpr field LUT_BYPASS{8, 1};

// VIEWPORT_START / VIEWPORT_SIZE: x or width in bits 16-28, y or height in 0-12.
inline constexpr field VIEWPORT_X{16, 13};
inline constexpr field VIEWPORT_Y{0, 13};

// A LUT entry as DC_LUT_30_COLOR carries it: 10 bits per channel.
inline constexpr field LUT_RED{20, 10};
inline constexpr field LUT_GREEN{10, 10};
inline constexpr field LUT_BLUE{0, 10};
inline constexpr uint32_t LUT_ENTRIES = 256;
inline constexpr field LUT_WRITE_EN_RED{2, 1};  // DC_LUT_WRITE_EN_MASK
inline constexpr field LUT_WRITE_EN_GREEN{1, 1};
inline constexpr field LUT_WRITE_EN_BLUE{0, 1};

// The hardware cursor: a 32-bit ARGB image (not premultiplied) of
// CURSOR_PITCH pixels a row, drawn with its hot spot at the position.
inline constexpr field CUR_EN{0, 1};            // CUR_CONTROL
inline constexpr field CUR_MODE{8, 2};          // 2: 32-bit ARGB
inline constexpr uint32_t CUR_MODE_ARGB = 2;
inline constexpr field CUR_HEIGHT_M1{0, 7};     // CUR_SIZE: size - 1
inline constexpr field CUR_WIDTH_M1{16, 7};
inline constexpr field CUR_Y{0, 13};            // CUR_POSITION, CUR_HOT_SPOT
inline constexpr field CUR_X{16, 13};
inline constexpr field CUR_UPDATE_LOCK{16, 1};  // CUR_UPDATE
inline constexpr uint32_t CURSOR_PITCH = 64;

// Vblank and vline status registers: bit 0 an interrupt is pending, a write
// of bit 4 acknowledges it.
inline constexpr field VBLANK_OCCURRED{0, 1};
inline constexpr field VBLANK_ACK{4, 1};

}  // namespace crtc_regs

// Families 18 to 38: two CRTCs, LUT A and B shared through one write port.
namespace avivo {

inline constexpr uint32_t CRTC_COUNT = 2;
inline constexpr uint32_t CRTC_OFFSETS[CRTC_COUNT] = {0, 0x800};

inline constexpr reg32 CRTC_H_TOTAL{0x6000};
inline constexpr reg32 CRTC_H_BLANK_START_END{0x6004};
inline constexpr reg32 CRTC_V_TOTAL{0x6020};
inline constexpr reg32 CRTC_V_BLANK_START_END{0x6024};
inline constexpr reg32 CRTC_CONTROL{0x6080};
inline constexpr reg32 CRTC_STATUS{0x609C};
inline constexpr reg32 CRTC_STATUS_POSITION{0x60A0};
inline constexpr reg32 CRTC_FRAME_COUNT{0x60A4};
inline constexpr reg32 CRTC_MASTER_UPDATE_MODE{0x60E4};
inline constexpr reg32 CRTC_PIXEL_CLOCK{0x60F0};

inline constexpr reg32 GRPH_ENABLE{0x6100};
inline constexpr reg32 GRPH_CONTROL{0x6104};
inline constexpr reg32 GRPH_LUT_SEL{0x6108};
inline constexpr reg32 GRPH_SWAP_CONTROL{0x610C};
inline constexpr reg32 GRPH_PRIMARY_SURFACE_ADDRESS{0x6110};
inline constexpr reg32 GRPH_SECONDARY_SURFACE_ADDRESS{0x6118};
inline constexpr reg32 GRPH_PITCH{0x6120};
inline constexpr reg32 GRPH_SURFACE_OFFSET_X{0x6124};
inline constexpr reg32 GRPH_SURFACE_OFFSET_Y{0x6128};
inline constexpr reg32 GRPH_X_START{0x612C};
inline constexpr reg32 GRPH_Y_START{0x6130};
inline constexpr reg32 GRPH_X_END{0x6134};
inline constexpr reg32 GRPH_Y_END{0x6138};
inline constexpr reg32 GRPH_FLIP_CONTROL{0x6148};
inline constexpr reg32 DESKTOP_HEIGHT{0x652C};
inline constexpr reg32 VIEWPORT_START{0x6580};
inline constexpr reg32 VIEWPORT_SIZE{0x6584};
// The high address words of RV770 and later (families 35 to 38) sit outside
// the CRTC blocks: CRTC 0's at 0x6914/0x691C, CRTC 1's at 0x6114/0x611C.
inline constexpr reg32 GRPH_PRIMARY_SURFACE_ADDRESS_HIGH[CRTC_COUNT] = {{0x6914}, {0x6114}};
inline constexpr reg32 GRPH_SECONDARY_SURFACE_ADDRESS_HIGH[CRTC_COUNT] = {{0x691C}, {0x611C}};
inline constexpr reg32 VGA_CONTROL[CRTC_COUNT] = {{0x330}, {0x338}};

// The LUT write port (shared: RW_SELECT names the LUT, 0 A or 1 B) and the
// per-CRTC LUT controls.
inline constexpr reg32 DC_LUT_RW_SELECT{0x6480};
inline constexpr reg32 DC_LUT_RW_MODE{0x6484};
inline constexpr reg32 DC_LUT_RW_INDEX{0x6488};
inline constexpr reg32 DC_LUT_30_COLOR{0x6494};
inline constexpr reg32 DC_LUT_WRITE_EN_MASK{0x649C};
inline constexpr reg32 DC_LUT_CONTROL{0x64C0};
inline constexpr reg32 DC_LUT_BLACK_OFFSET_BLUE{0x64C4};
inline constexpr reg32 DC_LUT_BLACK_OFFSET_GREEN{0x64C8};
inline constexpr reg32 DC_LUT_BLACK_OFFSET_RED{0x64CC};
inline constexpr reg32 DC_LUT_WHITE_OFFSET_BLUE{0x64D0};
inline constexpr reg32 DC_LUT_WHITE_OFFSET_GREEN{0x64D4};
inline constexpr reg32 DC_LUT_WHITE_OFFSET_RED{0x64D8};

inline constexpr reg32 CUR_CONTROL{0x6400};
inline constexpr reg32 CUR_SURFACE_ADDRESS{0x6408};
inline constexpr reg32 CUR_SIZE{0x6410};
inline constexpr reg32 CUR_POSITION{0x6414};
inline constexpr reg32 CUR_HOT_SPOT{0x6418};
inline constexpr reg32 CUR_UPDATE{0x6424};
// The upper address bits of the cursor image from RV770 on (one register,
// CRTC 0's block).
inline constexpr reg32 CUR_SURFACE_ADDRESS_HIGH_RV770{0x6C0C};

// Interrupts: the mode mask enables vblank per CRTC; the status words latch
// what fired (read by the handler, acknowledged at the source).
inline constexpr reg32 DISP_INTERRUPT_MASK{0x6540};
inline constexpr field D1_VBLANK_INTERRUPT_EN{0, 1};
inline constexpr field D2_VBLANK_INTERRUPT_EN{8, 1};
inline constexpr reg32 CRTC_VBLANK_STATUS{0x6534};
inline constexpr reg32 CRTC_VLINE_STATUS{0x653C};
inline constexpr reg32 GRPH_INTERRUPT_STATUS{0x6158};
inline constexpr reg32 GRPH_INTERRUPT_CONTROL{0x615C};

// Where the display interrupt status words sit: R600 to RV670 (27-30) have
// two, RV620 on (31-38) three.
struct interrupt_status_regs {
    reg32 status, status_continue, status_continue2;   // offset 0: absent
};
inline constexpr interrupt_status_regs R600_INTERRUPT_STATUS{{0x7EDC}, {0x7EE8}, {0}};
inline constexpr interrupt_status_regs RV620_INTERRUPT_STATUS{{0x7DDC}, {0x7DE8}, {0x7DEC}};
inline constexpr field D1_VBLANK_INTERRUPT{4, 1};   // in `status`
inline constexpr field D2_VBLANK_INTERRUPT{5, 1};
inline constexpr field D1_VLINE_INTERRUPT{2, 1};
inline constexpr field D2_VLINE_INTERRUPT{3, 1};

// Interrupt-ring sources.
inline constexpr uint32_t IH_SRC_D1 = 1;      // data 0 vblank, 1 vline
inline constexpr uint32_t IH_SRC_D2 = 5;
inline constexpr uint32_t IH_SRC_HPD = 19;    // data: the pin's code (hpd_regs.h)
inline constexpr uint32_t IH_DATA_VBLANK = 0;

}  // namespace avivo

// Families 39 on: up to six CRTCs, each with its own LUT.
namespace dce4 {

inline constexpr uint32_t MAX_CRTCS = 6;
inline constexpr uint32_t CRTC_OFFSETS[MAX_CRTCS] = {0, 0xC00, 0x9800, 0xA400, 0xB000, 0xBC00};

inline constexpr reg32 CRTC_H_TOTAL{0x6E00};
inline constexpr reg32 CRTC_H_BLANK_START_END{0x6E04};
inline constexpr reg32 CRTC_V_TOTAL{0x6E1C};
inline constexpr reg32 CRTC_V_BLANK_START_END{0x6E34};
inline constexpr reg32 CRTC_CONTROL{0x6E70};
inline constexpr reg32 CRTC_STATUS{0x6E8C};
inline constexpr reg32 CRTC_STATUS_POSITION{0x6E90};
inline constexpr reg32 CRTC_FRAME_COUNT{0x6E98};
inline constexpr reg32 CRTC_MASTER_UPDATE_MODE{0x6EF8};
inline constexpr reg32 CRTC_PIXEL_CLOCK{0x6EFC};
inline constexpr reg32 FMT_BIT_DEPTH_CONTROL{0x6FC8};

inline constexpr reg32 GRPH_ENABLE{0x6800};
inline constexpr reg32 GRPH_CONTROL{0x6804};
inline constexpr reg32 GRPH_LUT_SEL{0x6808};
inline constexpr reg32 GRPH_SWAP_CONTROL{0x680C};
inline constexpr reg32 GRPH_PRIMARY_SURFACE_ADDRESS{0x6810};
inline constexpr reg32 GRPH_SECONDARY_SURFACE_ADDRESS{0x6814};
inline constexpr reg32 GRPH_PITCH{0x6818};
inline constexpr reg32 GRPH_PRIMARY_SURFACE_ADDRESS_HIGH{0x681C};
inline constexpr reg32 GRPH_SECONDARY_SURFACE_ADDRESS_HIGH{0x6820};
inline constexpr reg32 GRPH_SURFACE_OFFSET_X{0x6824};
inline constexpr reg32 GRPH_SURFACE_OFFSET_Y{0x6828};
inline constexpr reg32 GRPH_X_START{0x682C};
inline constexpr reg32 GRPH_Y_START{0x6830};
inline constexpr reg32 GRPH_X_END{0x6834};
inline constexpr reg32 GRPH_Y_END{0x6838};
inline constexpr reg32 GRPH_UPDATE{0x6844};
inline constexpr field GRPH_SURFACE_UPDATE_PENDING{2, 1};
inline constexpr reg32 GRPH_FLIP_CONTROL{0x6848};
inline constexpr reg32 DESKTOP_HEIGHT{0x6B04};
inline constexpr reg32 DCE8_DESKTOP_HEIGHT{0x6B0C};
inline constexpr reg32 VIEWPORT_START{0x6D70};
inline constexpr reg32 VIEWPORT_SIZE{0x6D74};
inline constexpr reg32 VGA_CONTROL[MAX_CRTCS] = {{0x330}, {0x338}, {0x3E0}, {0x3E4}, {0x3E8}, {0x3EC}};

// The LUT of each CRTC and the colour pipeline around it (DCE5 on adds the
// input CSC, prescale, degamma, gamut remap, regamma and output CSC stages;
// the model keeps what they are given and treats them as pass-through).
inline constexpr reg32 DC_LUT_RW_MODE{0x69E0};
inline constexpr reg32 DC_LUT_RW_INDEX{0x69E4};
inline constexpr reg32 DC_LUT_30_COLOR{0x69F0};
inline constexpr reg32 DC_LUT_WRITE_EN_MASK{0x69F8};
inline constexpr reg32 DC_LUT_CONTROL{0x6A00};
inline constexpr reg32 DC_LUT_BLACK_OFFSET_BLUE{0x6A04};
inline constexpr reg32 DC_LUT_BLACK_OFFSET_GREEN{0x6A08};
inline constexpr reg32 DC_LUT_BLACK_OFFSET_RED{0x6A0C};
inline constexpr reg32 DC_LUT_WHITE_OFFSET_BLUE{0x6A10};
inline constexpr reg32 DC_LUT_WHITE_OFFSET_GREEN{0x6A14};
inline constexpr reg32 DC_LUT_WHITE_OFFSET_RED{0x6A18};
inline constexpr reg32 GRPH_INPUT_GAMMA_CONTROL{0x6840};
inline constexpr reg32 GRPH_PRESCALE_CONTROL{0x68B4};
inline constexpr reg32 OVL_PRESCALE_CONTROL{0x68C4};
inline constexpr reg32 INPUT_CSC_CONTROL{0x68D4};
inline constexpr reg32 OUTPUT_CSC_CONTROL{0x68F0};
inline constexpr reg32 GRPH_OUTPUT_CONTROL{0x6940};
inline constexpr reg32 DEGAMMA_CONTROL{0x6960};
inline constexpr reg32 GAMUT_REMAP_CONTROL{0x6964};
inline constexpr reg32 REGAMMA_CONTROL{0x6A80};
inline constexpr reg32 DCE8_ALPHA_CONTROL{0x6AF0};

inline constexpr reg32 CUR_CONTROL{0x6998};
inline constexpr reg32 CUR_SURFACE_ADDRESS{0x699C};
inline constexpr reg32 CUR_SIZE{0x69A0};
inline constexpr reg32 CUR_SURFACE_ADDRESS_HIGH{0x69A4};
inline constexpr reg32 CUR_POSITION{0x69A8};
inline constexpr reg32 CUR_HOT_SPOT{0x69AC};
inline constexpr reg32 CUR_UPDATE{0x69B8};

// Interrupts: the line-buffer mask enables vblank per CRTC; vblank and vline
// are acknowledged at their status registers; the six status words latch
// what fired (word n: CRTC n and hot-plug pin n).
inline constexpr reg32 LB_INTERRUPT_MASK{0x6B40};
inline constexpr reg32 DCE8_LB_INTERRUPT_MASK{0x6B20};
inline constexpr field VBLANK_INTERRUPT_EN{0, 1};
inline constexpr reg32 CRTC_VLINE_STATUS{0x6BB8};
inline constexpr reg32 CRTC_VBLANK_STATUS{0x6BBC};
inline constexpr reg32 DCE8_CRTC_VLINE_STATUS{0x6B24};
inline constexpr reg32 DCE8_CRTC_VBLANK_STATUS{0x6B2C};
inline constexpr reg32 GRPH_INTERRUPT_STATUS{0x6858};
inline constexpr reg32 GRPH_INTERRUPT_CONTROL{0x685C};
inline constexpr reg32 DISP_INTERRUPT_STATUS[MAX_CRTCS] = {{0x60F4}, {0x60F8}, {0x60FC}, {0x6100}, {0x614C}, {0x6150}};
inline constexpr field VLINE_INTERRUPT{2, 1};
inline constexpr field VBLANK_INTERRUPT{3, 1};
inline constexpr field HPD_INTERRUPT{17, 1};
inline constexpr field HPD_RX_INTERRUPT{18, 1};

// Interrupt-ring sources: CRTC n's vblank is source n + 1 with data 0; a
// hot-plug of pin n is source 42 with data n (n + 6 for the receive interrupt).
inline constexpr uint32_t IH_SRC_CRTC_FIRST = 1;
inline constexpr uint32_t IH_DATA_VBLANK = 0;
inline constexpr uint32_t IH_DATA_VLINE = 1;
inline constexpr uint32_t IH_SRC_HPD = 42;
inline constexpr uint32_t IH_DATA_HPD_RX_FIRST = 6;

}  // namespace dce4

// Registers the ATOM CRTC code writes around the BIOS's tables and the model
// keeps for the tables: blanking, the double-buffer lock, the interlace and
// power-gating controls of each CRTC block.
namespace avivo {
inline constexpr reg32 CRTC_BLANK_CONTROL{0x6084};
inline constexpr reg32 CRTC_INTERLACE_CONTROL{0x6088};
inline constexpr reg32 CRTC_UPDATE_LOCK{0x60E8};
}  // namespace avivo
namespace dce4 {
inline constexpr reg32 CRTC_BLANK_CONTROL{0x6E74};
inline constexpr reg32 CRTC_INTERLACE_CONTROL{0x6E44};
inline constexpr reg32 CRTC_UPDATE_LOCK{0x6EE8};
inline constexpr reg32 CRTC_POWER_GATE{0x6EF0};   // DCE6 on
}  // namespace dce4
namespace crtc_regs {
inline constexpr field BLANK_DATA_EN{8, 1};       // CRTC_BLANK_CONTROL
inline constexpr field INTERLACE_ENABLE{0, 1};    // CRTC_INTERLACE_CONTROL
inline constexpr field UPDATE_LOCK{0, 1};         // CRTC_UPDATE_LOCK
inline constexpr field POWER_GATED{0, 1};         // CRTC_POWER_GATE
inline constexpr field VGA_MODE_ENABLE{0, 1};     // VGA_CONTROL
inline constexpr field LUT_BYPASS_BIT{8, 1};      // GRPH_LUT_SEL
inline constexpr field SURFACE_UPDATE_H_RETRACE{0, 1};   // GRPH_FLIP_CONTROL
inline constexpr uint32_t MASTER_UPDATE_MODE_VSYNC_AND_HRETRACE = 3;
}  // namespace crtc_regs

// The CRTC registers of the ATOM boards before AVIVO (families 0 to 17)
// that the timing fix-up touches after the BIOS's timing tables.
namespace pre_avivo_atom {
inline constexpr reg32 CRTC_MORE_CNTL[2] = {{0xD60}, {0xD68}};
inline constexpr field CRTC_H_CUTOFF_ACTIVE_EN{8, 1};
inline constexpr reg32 CRTC2_H_TOTAL_DISP{0x304};
inline constexpr reg32 CRTC2_V_TOTAL_DISP{0x30C};
inline constexpr reg32 FP_H2_SYNC_STRT_WID{0x3C4};
inline constexpr reg32 FP_V2_SYNC_STRT_WID{0x3C8};
}  // namespace pre_avivo_atom

// Overscan borders and the scaler mode the BIOS's tables keep per CRTC.
namespace avivo {
inline constexpr reg32 CRTC_OVERSCAN_LEFT_RIGHT{0x6588};
inline constexpr reg32 CRTC_OVERSCAN_TOP_BOTTOM{0x658C};
inline constexpr reg32 SCL_MODE{0x6590};
}  // namespace avivo
namespace dce4 {
inline constexpr reg32 CRTC_OVERSCAN_LEFT_RIGHT{0x6D78};
inline constexpr reg32 CRTC_OVERSCAN_TOP_BOTTOM{0x6D7C};
inline constexpr reg32 SCL_MODE{0x6D80};
}  // namespace dce4
namespace crtc_regs {
inline constexpr field OVERSCAN_FIRST{16, 13};    // left or top
inline constexpr field OVERSCAN_SECOND{0, 13};    // right or bottom
inline constexpr field SCL_SCALER_MODE{0, 2};     // the scaler table's mode byte
inline constexpr field SCL_TV_STANDARD{8, 4};
}  // namespace crtc_regs

// The bit-depth reduction (FMT) block after each CRTC, DCE3 on: truncation
// or spatial dithering of each colour to the sink's depth. DCE8 widens both
// depth fields for 10-bit sinks (0: 6 bits, 1: 8, 2: 10); before it they are
// one bit (0: 6 bits, 1: 8).
namespace avivo {
inline constexpr reg32 FMT_BIT_DEPTH_CONTROL{0x6710};   // DCE3
}  // namespace avivo
namespace crtc_regs {
inline constexpr field FMT_TRUNCATE_EN{0, 1};
inline constexpr field FMT_TRUNCATE_DEPTH{4, 1};
inline constexpr field FMT_SPATIAL_DITHER_EN{8, 1};
inline constexpr field FMT_SPATIAL_DITHER_DEPTH{12, 1};
inline constexpr field DCE8_FMT_TRUNCATE_DEPTH{4, 2};
inline constexpr field DCE8_FMT_SPATIAL_DITHER_DEPTH{11, 2};
}  // namespace crtc_regs
