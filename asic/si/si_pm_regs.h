// The Southern Islands power-management registers that the DPM start, stop,
// switch and fan code programs: global power-management control, the
// activity and trend timers, the display gap, thermal control and the fan
// controller. The thermal interrupt register and its fields are the R600
// ones at SI's offset (si::CG_THERMAL_INT).
#pragma once

#include "host/lib/reg.h"

namespace si_pm {

// ---- power-management control ----
inline constexpr reg32 GENERAL_PWRMGT{0x780};
inline constexpr field GLOBAL_PWRMGT_EN{0, 1};
inline constexpr field STATIC_PM_EN{1, 1};
inline constexpr field THERMAL_PROTECTION_DIS{2, 1};
inline constexpr field VOLT_PWRMGT_EN{10, 1};
inline constexpr field DYN_SPREAD_SPECTRUM_EN{23, 1};
inline constexpr reg32 CG_GIT{0x784};
inline constexpr reg32 SCLK_PWRMGT_CNTL{0x788};
inline constexpr field SCLK_PWRMGT_OFF{0, 1};
inline constexpr field SCLK_TREND_BIT5{5, 1};
inline constexpr reg32 CG_FTV{0x7BC};
inline constexpr reg_array<uint32_t, 15> CG_FFCT{0x7C0};
inline constexpr reg32 CG_BSP{0x7FC};
inline constexpr reg32 CG_SSP{0x804};
inline constexpr field SST{0, 16};
inline constexpr reg32 CG_TPC{0x80C};
inline constexpr reg32 CG_DISPLAY_GAP_CNTL{0x828};
inline constexpr field DISP_GAP{0, 4};
inline constexpr field DISP_GAP_MCHG{24, 4};

// ---- the engine and memory PLLs as the BIOS left them (0x600 is si::CG_SPLL_FUNC_CNTL) ----
inline constexpr reg32 CG_SPLL_FUNC_CNTL_2{0x604};
inline constexpr reg32 CG_SPLL_FUNC_CNTL_3{0x608};
inline constexpr reg32 CG_SPLL_FUNC_CNTL_4{0x60C};
inline constexpr reg32 CG_SPLL_SPREAD_SPECTRUM{0x620};
inline constexpr field SSEN{0, 1};
inline constexpr reg32 CG_SPLL_SPREAD_SPECTRUM_2{0x624};
inline constexpr reg32 MCLK_PWRMGT_CNTL{0x2BA0};
inline constexpr reg32 DLL_CNTL{0x2BA4};
inline constexpr reg32 MPLL_FUNC_CNTL{0x2BB4};
inline constexpr reg32 MPLL_FUNC_CNTL_1{0x2BB8};
inline constexpr reg32 MPLL_FUNC_CNTL_2{0x2BBC};
inline constexpr reg32 MPLL_AD_FUNC_CNTL{0x2BC0};
inline constexpr reg32 MPLL_DQ_FUNC_CNTL{0x2BC4};
inline constexpr reg32 MPLL_SS1{0x2BCC};
inline constexpr reg32 MPLL_SS2{0x2BD0};
// Their fields a memory level rewrites.
inline constexpr field BWCTRL{20, 8};                       // MPLL_FUNC_CNTL
inline constexpr field CLKF{16, 12};                        // MPLL_FUNC_CNTL_1
inline constexpr field CLKFRAC{4, 12};
inline constexpr field VCO_MODE{0, 2};
inline constexpr uint32_t MPLL_FUNC_CNTL_1_KEEP = 0xF000000C;
inline constexpr field YCLK_POST_DIV{0, 3};                 // MPLL_AD_FUNC_CNTL, MPLL_DQ_FUNC_CNTL
inline constexpr field YCLK_SEL{4, 1};                      // MPLL_DQ_FUNC_CNTL
inline constexpr field MPLL_SS1_CLKV{0, 26};
inline constexpr field MPLL_SS2_CLKS{0, 12};
inline constexpr field DLL_SPEED{0, 5};                     // MCLK_PWRMGT_CNTL
inline constexpr field MRDCK_PDNB{8, 2};
inline constexpr uint32_t MPLL_FB_WHOLE_MASK = 0xFFF;       // the BIOS's memory feedback divider
inline constexpr uint32_t MPLL_FB_FRACTION_SHIFT = 12;

// ---- the memory sequencer's DLL and strobe straps, the display's stutter ----
inline constexpr reg32 MC_SEQ_MISC5{0x2A54};
inline constexpr reg32 MC_SEQ_MISC6{0x2A58};
inline constexpr reg32 MC_SEQ_MISC7{0x2A64};
inline constexpr field SEQ_DLL_ON{1, 1};
inline constexpr field MC_SEQ_STROBE_SWITCH{16, 4};
inline constexpr reg32 DPG_PIPE_STUTTER_CONTROL{0x6CD4};
inline constexpr field STUTTER_ENABLE{0, 1};

// ---- deep sleep (the clock select is a field of si::MISC_CLK_CNTL) ----
inline constexpr reg32 CG_SPLL_AUTOSCALE_CNTL{0x62C};
inline constexpr field AUTOSCALE_ON_SS_CLEAR{9, 1};
inline constexpr field DEEP_SLEEP_CLK_SEL{0, 8};

// ---- display pipe the memory-clock switch watches ----
inline constexpr reg32 DCCG_DISP_SLOW_SELECT{0x4FC};
inline constexpr field DISP1_SLOW_SELECT{0, 3};

// ---- thermal control ----
inline constexpr reg32 CG_THERMAL_CTRL{0x700};
inline constexpr field DPM_EVENT_SRC{0, 3};
inline constexpr field DIG_THERM_DPM{14, 8};
inline constexpr uint32_t DPM_EVENT_SRC_EXTERNAL = 1;
inline constexpr uint32_t DPM_EVENT_SRC_DIGITAL = 2;
inline constexpr uint32_t DPM_EVENT_SRC_DIGITAL_OR_EXTERNAL = 4;
inline constexpr reg32 CG_MULT_THERMAL_CTRL{0x710};
inline constexpr field TEMP_SEL{20, 8};

// ---- fan controller ----
inline constexpr reg32 CG_FDO_CTRL0{0x754};
inline constexpr field FDO_STATIC_DUTY{0, 8};
inline constexpr reg32 CG_FDO_CTRL1{0x758};
inline constexpr field FMAX_DUTY100{0, 8};
inline constexpr reg32 CG_FDO_CTRL2{0x75C};
inline constexpr field TMIN{0, 8};
inline constexpr field FDO_PWM_MODE{11, 3};
inline constexpr field TACH_PWM_RESP_RATE{25, 7};
inline constexpr reg32 CG_THERMAL_STATUS{0x704};
inline constexpr field FDO_PWM_DUTY{9, 8};
inline constexpr reg32 CG_TACH_CTRL{0x770};
inline constexpr field EDGE_PER_REV{0, 3};

}  // namespace si_pm
