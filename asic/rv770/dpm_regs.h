// The RV7xx power-management registers the DPM code programs: engine and
// memory PLLs with their spread spectrum, the power-management controls and
// timers, thermal control, the memory arbiter's timing sets and the memory
// pads' termination, and the PCIE port's link registers.
#pragma once

#include "host/lib/reg.h"

namespace rv770_dpm {

// ---- engine PLL ----
inline constexpr reg32 CG_SPLL_FUNC_CNTL{0x600};
// A field is given as its lowest bit and its width, so this one is bit 0 alone.
inline constexpr field SPLL_RESET{0, 1};
inline constexpr field SPLL_SLEEP{1, 1};
inline constexpr field SPLL_DIVEN{2, 1};
inline constexpr field SPLL_BYPASS_EN{3, 1};
// Bits 4 to 9, a mask of 0x3F0, for values from 0 to 63.
inline constexpr field SPLL_REF_DIV{4, 6};
// The post divider is kept as two four-bit halves, here and in SPLL_LOLEN, so neither half can
// exceed 15.
inline constexpr field SPLL_HILEN{12, 4};
inline constexpr field SPLL_LOLEN{16, 4};
inline constexpr field SPLL_PDIV_A{20, 7};        // RV740
inline constexpr reg32 CG_SPLL_FUNC_CNTL_2{0x604};
inline constexpr field SCLK_MUX_SEL{0, 9};
inline constexpr reg32 CG_SPLL_FUNC_CNTL_3{0x608};
// With the RV740 scale of 16384, the low 14 bits are the fraction and the upper 12 the whole part:
// a ratio of 100 is 1638400.
inline constexpr field SPLL_FB_DIV{0, 26};
inline constexpr field SPLL_DITHEN{28, 1};
inline constexpr reg32 CG_SPLL_SPREAD_SPECTRUM{0x790};
inline constexpr field SSEN{0, 1};
// Starts at bit 4, above the enable in bit 0, unlike RV740's memory counterpart RV740_CLKS, which
// starts at bit 0.
inline constexpr field CLK_S{4, 12};
inline constexpr reg32 CG_SPLL_SPREAD_SPECTRUM_2{0x794};
inline constexpr field CLK_V{0, 26};
inline constexpr reg32 CG_MPLL_SPREAD_SPECTRUM{0x798};

// ---- memory PLL (RV770 and RV740 names; RV730 and RV710 use the first three
// as MPLL_FUNC_CNTL, _2 and _3) ----
inline constexpr reg32 MPLL_AD_FUNC_CNTL{0x624};
// Bits 0 to 6, followed directly by CLKR in bits 7 to 11 and CLKFRAC in bits 12 to 14.
inline constexpr field CLKF{0, 7};
inline constexpr field CLKR{7, 5};
inline constexpr field CLKFRAC{12, 3};
inline constexpr field YCLK_POST_DIV{17, 3};
inline constexpr field IBIAS{20, 8};
inline constexpr uint32_t MPLL_AD_KEEP = 0xC0080000;   // bits 19 and 30-31 survive a new divider set
inline constexpr reg32 MPLL_AD_FUNC_CNTL_2{0x628};
inline constexpr field VCO_MODE{29, 1};
// Bits 24 and 25 taken together.
inline constexpr uint32_t MPLL_BIAS_AND_RESET = 0x03000000;
inline constexpr reg32 MPLL_DQ_FUNC_CNTL{0x62C};
inline constexpr reg32 MPLL_DQ_FUNC_CNTL_2{0x630};
inline constexpr uint32_t RV740_MPLL_DQ_ACPI = 0x03080000;
// RV730/RV710 fields of MPLL_FUNC_CNTL (0x624) and _3 (0x62C).
inline constexpr field MPLL_RESET{0, 1};
// These names apply to the same register as CLKF and CLKR but to other chips. On RV770 this bit is
// part of CLKF, so the family must be known before either set is used.
inline constexpr field MPLL_SLEEP{1, 1};
inline constexpr field MPLL_DIVEN{2, 1};
inline constexpr field MPLL_BYPASS_EN{3, 1};
inline constexpr field MPLL_REF_DIV{4, 6};
// The divider and control bits sit where the engine PLL has them, from reset in bit 0 to the low
// half in bits 16 to 19.
inline constexpr field MPLL_HILEN{12, 4};
inline constexpr field MPLL_LOLEN{16, 4};
inline constexpr field MCLK_MUX_SEL{0, 9};         // MPLL_FUNC_CNTL_2
inline constexpr field MPLL_FB_DIV{0, 26};
inline constexpr field MPLL_DITHEN{28, 1};
// The memory spread-spectrum pair has its own address on RV740, yet both variants are saved in the
// same mpll_ss1 and mpll_ss2 members, so a saved word has to be written back by family.
inline constexpr reg32 RV730_MPLL_SS{0x634};
inline constexpr reg32 RV730_MPLL_SS2{0x638};
inline constexpr reg32 RV740_MPLL_SS1{0x85C};
inline constexpr reg32 RV740_MPLL_SS2{0x860};
inline constexpr field RV740_CLKV{0, 26};
// Starts at bit 0, so CLK_S cannot stand in for it: a value of 0x10 would be written as 0x100.
inline constexpr field RV740_CLKS{0, 12};
inline constexpr reg32 MPLL_CNTL_MODE{0x61C};
inline constexpr field SS_SSEN{24, 1};
inline constexpr reg32 MPLL_TIME{0x654};
// The time is in the upper half of the word: 150 is 0x96, and shifted left by 16 it gives
// 0x960000.
inline constexpr uint32_t MPLL_RESET_TIME_150 = 0x960000;

inline constexpr reg32 MCLK_PWRMGT_CNTL{0x648};
inline constexpr field DLL_SPEED{0, 5};
inline constexpr field MPLL_PWRMGT_OFF{5, 1};
inline constexpr uint32_t MRDCK_RESET_RV770 = 0x00FF0000;
// Covers bits 8 to 23, where the RV770 mask covers only 16 to 23. Using the RV770 mask on an RV730
// would leave bits 8 to 15 out.
inline constexpr uint32_t MRDCK_RESET_RV730 = 0x00FFFF00;
inline constexpr reg32 DLL_CNTL{0x64C};
// The top eight bits, 24 to 31.
inline constexpr uint32_t MRDCK_BYPASS = 0xFF000000;

// ---- power-management control ----
inline constexpr reg32 CG_PWRMGT_AUX{0x610};
inline constexpr field PWRMGT_BIT5{5, 1};
inline constexpr reg32 GENERAL_PWRMGT{0x63C};
inline constexpr field GLOBAL_PWRMGT_EN{0, 1};
inline constexpr field STATIC_PM_EN{1, 1};
// The sense is inverted: setting the bit turns protection off, so enabling protection means
// clearing it.
inline constexpr field THERMAL_PROTECTION_DIS{2, 1};
inline constexpr field ENABLE_GEN2PCIE{4, 1};
// Two bits select one of four patterns, which matches the S0 register and the S1 to S3 array
// below.
inline constexpr field SW_SMIO_INDEX{6, 2};
inline constexpr field VOLT_PWRMGT_EN{10, 1};
inline constexpr field BACKBIAS_PAD_EN{18, 1};
inline constexpr field BACKBIAS_VALUE{19, 1};
inline constexpr field DYN_SPREAD_SPECTRUM_EN{23, 1};
inline constexpr reg32 CG_GIT{0x640};
inline constexpr reg32 SCLK_PWRMGT_CNTL{0x644};
inline constexpr field SCLK_PWRMGT_OFF{0, 1};
inline constexpr field SCLK_TREND_BIT5{5, 1};
inline constexpr field DYN_GFX_CLK_OFF_EN{7, 1};
inline constexpr field GFX_CLK_FORCE_ON{8, 1};
inline constexpr reg32 TARGET_AND_CURRENT_PROFILE_INDEX{0x66C};
// Bits 4 to 7: a register value of 0x20 means level 2. The field can hold up to 15, so readers
// must check it against the three levels.
inline constexpr field CURRENT_PROFILE_INDEX{4, 4};
inline constexpr reg32 S0_VID_LOWER_SMIO_CNTL{0x678};
// Element 0 is S1, so the index is one less than the number in the name; S0 has its own register
// just before, at 0x678.
inline constexpr reg_array<uint32_t, 3> S_VID_LOWER_SMIO_CNTL{0x67C};   // S1 to S3
inline constexpr reg32 CG_FTV{0x690};
// Fifteen words from 0x694 to 0x6CC, ending right before CG_BSP.
inline constexpr reg_array<uint32_t, 15> CG_FFCT{0x694};
// The up count, with the down count in the next ten bits; each holds 0 to 1023.
inline constexpr field UTC_0{0, 10};
inline constexpr field DTC_0{10, 10};
inline constexpr reg32 CG_BSP{0x6D0};
inline constexpr reg32 CG_SSP{0x6D8};
inline constexpr field SST{0, 16};
inline constexpr reg32 CG_TPC{0x6E8};
inline constexpr reg32 CG_DISPLAY_GAP_CNTL{0x714};
// Two bits for each display, 24 and 25 here and 26 and 27 for the second.
inline constexpr field DISP1_GAP_MCHG{24, 2};
inline constexpr field DISP2_GAP_MCHG{26, 2};
inline constexpr reg32 CG_THERMAL_CTRL{0x72C};
inline constexpr field DPM_EVENT_SRC{0, 3};
inline constexpr field DIG_THERM_DPM{14, 8};
inline constexpr reg32 CG_THERMAL_INT{0x734};
// The upper limit is in bits 8 to 15 and the lower in bits 16 to 23, so changing one must preserve
// the other.
inline constexpr field DIG_THERM_INTH{8, 8};
inline constexpr field DIG_THERM_INTL{16, 8};
inline constexpr reg32 CG_CGTT_LOCAL_0{0x7D0};
inline constexpr reg32 CG_CGTT_LOCAL_1{0x7D4};
inline constexpr reg32 CGTS_SM_CTRL_REG{0x9150};
inline constexpr reg32 GRBM_CLOCK_STATUS_READ{0x98F0};

// ---- memory controller ----
inline constexpr reg32 BIOS_SCRATCH_4{0x1734};
// Bits 16 to 23 of the scratch word: 0x00030000 gives module 3.
inline constexpr field MEMORY_MODULE_INDEX{16, 8};
inline constexpr reg32 MC_ARB_RAMCFG{0x2760};
inline constexpr field NOOFROWS{3, 3};
inline constexpr reg32 MC_ARB_SQM_RATIO{0x2770};
inline constexpr reg32 MC_ARB_DRAM_TIMING{0x2774};
inline constexpr reg32 MC_ARB_DRAM_TIMING2{0x2778};
inline constexpr reg32 MC_ARB_RFSH_RATE{0x27B0};
inline constexpr reg_array<uint32_t, 3> MC_ARB_DRAM_TIMING_SET{0x27F0};    // low, medium, high
// Follows directly on the first set, which fills 0x27F0 to 0x27F8. Both use the level order of
// low, medium and high, so one index serves the two.
inline constexpr reg_array<uint32_t, 3> MC_ARB_DRAM_TIMING2_SET{0x27FC};
inline constexpr reg32 MC_SEQ_MISC0{0x2A00};
inline constexpr field MC_SEQ_REFRESH_RATE{0, 2};
inline constexpr field MC_SEQ_MEMORY_TYPE{28, 4};
// Compared with the extracted MC_SEQ_MEMORY_TYPE, not the raw register: a word of 0x50000000 gives
// 5.
inline constexpr uint32_t MEMORY_TYPE_GDDR5 = 5;
inline constexpr reg32 MC_IO_DQ_PAD_CNTL_I0{0x2978};
inline constexpr reg32 MC_IO_DQ_PAD_CNTL_I1{0x297C};
inline constexpr reg32 MC_IO_QS_PAD_CNTL_I0{0x2980};
inline constexpr reg32 MC_IO_QS_PAD_CNTL_I1{0x2984};
// The low eight bits, shared by the four pad registers above.
inline constexpr field PAD_ODT{0, 8};

// ---- PCIE port ----
inline constexpr uint32_t PCIE_LC_CNTL = 0xA0;
inline constexpr field LC_L0S_INACTIVITY{8, 4};
inline constexpr field LC_L1_INACTIVITY{12, 4};
inline constexpr uint32_t LC_ASPM_L1_OFF_BITS = 0x0101F000;   // bits 12-16 and 24
inline constexpr field LC_PMI_TO_L1_DIS{14, 1};
inline constexpr uint32_t PCIE_LC_SPEED_CNTL = 0xA4;
inline constexpr field LC_GEN2_EN_STRAP{0, 1};
inline constexpr field LC_CURRENT_DATA_RATE{11, 1};
// Two bits, 12 and 13, directly above the current data rate in bit 11.
inline constexpr field LC_HW_SPEED_CHANGE{12, 2};
inline constexpr field LC_OTHER_SIDE_EVER_SENT_GEN2{23, 1};
inline constexpr field LC_OTHER_SIDE_SUPPORTS_GEN2{24, 1};

}  // namespace rv770_dpm
