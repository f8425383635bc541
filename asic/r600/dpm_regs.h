// The R600-class on-chip power controller that RV6xx and the RS780 class run
// dynamic power management on (no SMC): engine PLL and its steps, memory PLL
// slots, the four performance levels, activity thresholds and trend
// counters, voltage GPIOs, spread spectrum, the thermal event sources; and
// the RS780 class's frequency/voltage controller at 0x3000.
#pragma once

#include "host/lib/reg.h"

namespace r600_dpm {

// ---- engine PLL ----
inline constexpr reg32 CG_SPLL_FUNC_CNTL{0x600};
inline constexpr field SPLL_REF_DIV{2, 3};        // the RS780 class reads these three
inline constexpr field SPLL_FB_DIV_START{2, 8};
// A field is given as its lowest bit and its width: this one is bits 16 to 19, and the next, {20,
// 4}, bits 20 to 23.
inline constexpr field SPLL_POST_DIV_LO{16, 4};
inline constexpr field SPLL_POST_DIV_HI{20, 4};
inline constexpr field SPLL_BYPASS_EN{25, 1};
inline constexpr field SPLL_CHG_STATUS{29, 1};    // read only: the PLL took the last change
inline constexpr reg32 CG_SPLL_CNTL_MODE{0x60C};
inline constexpr field SPLL_DIV_SYNC{5, 1};

// ---- general power management ----
inline constexpr reg32 GENERAL_PWRMGT{0x618};
inline constexpr field GLOBAL_PWRMGT_EN{0, 1};
inline constexpr field STATIC_PM_EN{1, 1};
inline constexpr field THERMAL_PROTECTION_DIS{3, 1};
inline constexpr field ENABLE_GEN2PCIE{5, 1};
inline constexpr field LOW_VOLT_D2_ACPI{6, 1};
inline constexpr field LOW_VOLT_D3_ACPI{7, 1};
inline constexpr field VOLT_PWRMGT_EN{10, 1};
inline constexpr field BACKBIAS_PAD_EN{16, 1};
inline constexpr field BACKBIAS_VALUE{17, 1};
inline constexpr field BACKBIAS_DPM_CNTL{18, 1};
inline constexpr field DYN_SPREAD_SPECTRUM_EN{21, 1};
inline constexpr reg32 CG_TPC{0x61C};
// Count and unit go into one word: a count of 100 with unit 2 packs as 100 | 2 << 23 = 0x01000064.
// A count above 0x7FFFFF does not fit.
inline constexpr field TPC_COUNT{0, 23};
inline constexpr field TPC_UNIT{23, 5};
inline constexpr reg32 SCLK_PWRMGT_CNTL{0x620};
inline constexpr field SCLK_PWRMGT_OFF{0, 1};
inline constexpr field FIR_FORCE_TREND_SEL{8, 1};
inline constexpr field FIR_TREND_MODE{9, 1};
inline constexpr field DYN_GFX_CLK_OFF_EN{10, 1};
inline constexpr reg32 MCLK_PWRMGT_CNTL{0x624};
inline constexpr field MPLL_PWRMGT_OFF{0, 1};
inline constexpr field USE_DISPLAY_GAP{25, 1};
inline constexpr reg32 MPLL_TIME{0x634};
// The two times share the register as 16-bit halves, so changing one alone has to preserve the
// other, and neither may exceed 0xFFFF.
inline constexpr field MPLL_LOCK_TIME{0, 16};
inline constexpr field MPLL_RESET_TIME{16, 16};

// ---- engine-clock steps: 20 pairs from 0x648 ----
inline constexpr uint32_t SCLK_FREQ_SETTING_STEP_0_PART1 = 0x648;
inline constexpr uint32_t SCLK_FREQ_SETTING_STEP_0_PART2 = 0x64C;
inline constexpr uint32_t SCLK_STEP_STRIDE = 8;
// The last pair, step 19, sits at 0x6E0 and 0x6E4, right below the memory PLL slots at 0x6E8, so
// the count cannot grow without running into them.
inline constexpr uint32_t SCLK_STEPS = 20;
// The four fields from here to STEP_TIME take 8 + 8 + 3 + 13 bits and so fill one whole word of
// the pair.
inline constexpr field STEP_POST_DIV{0, 8};
inline constexpr field STEP_FB_DIV{8, 8};
inline constexpr field STEP_REF_DIV{16, 3};
inline constexpr field STEP_TIME{19, 13};
// This bit and the two after it overlap the four fields above (bit 9 lies in STEP_FB_DIV, bits 30
// and 31 in STEP_TIME), so they belong to the other word of the pair and must not be mixed into
// the same value.
inline constexpr field STEP_POST_DIV_EN{9, 1};
inline constexpr field STEP_BIT30{30, 1};
inline constexpr field STEP_ENABLE{31, 1};
// The step is not checked and must stay below SCLK_STEPS: step 20 gives 0x648 + 8 x 20 = 0x6E8,
// which is memory PLL slot 0.
inline constexpr reg32 sclk_step_part1(uint32_t step)
{
    return reg32{SCLK_FREQ_SETTING_STEP_0_PART1 + SCLK_STEP_STRIDE * step};
}
inline constexpr reg32 sclk_step_part2(uint32_t step)
{
    return reg32{SCLK_FREQ_SETTING_STEP_0_PART2 + SCLK_STEP_STRIDE * step};
}

// ---- memory PLL slots ----
inline constexpr uint32_t MPLL_FREQ_LEVEL_0 = 0x6E8;
// The slots run upwards from 0x6E8 to 0x6F4; a slot number of 4 would address VID_RT at 0x6F8.
inline constexpr uint32_t MCLK_SLOTS = 4;
inline constexpr field MPLL_POST_DIV{0, 8};
inline constexpr field MPLL_FB_DIV{8, 12};
inline constexpr field MPLL_REF_DIV{20, 6};
inline constexpr field MPLL_POST_DIV_EN{28, 1};
inline constexpr reg32 mpll_freq_level(uint32_t slot)
{
    return reg32{MPLL_FREQ_LEVEL_0 + 4 * slot};
}

// ---- performance levels: level L at base + 4 x (3 - L) ----
inline constexpr reg32 VID_RT{0x6F8};
inline constexpr field VID_CRT{0, 13};
inline constexpr field VID_CRTU{13, 3};
inline constexpr field SSTU{16, 3};
inline constexpr field BACKBIAS_RESPONSE_TIME{24, 8};
inline constexpr uint32_t CTXSW_PROFILE_INDEX = 0x6FC;
inline constexpr field LEVEL_VOLTAGE_INDEX{0, 2};
inline constexpr field LEVEL_MCLK_INDEX{2, 2};
// Five bits can hold 0 to 31, but there are 20 engine-clock steps, so a value of 20 or more names
// a step that has no registers.
inline constexpr field LEVEL_SCLK_INDEX{4, 5};
inline constexpr field LEVEL_ENABLE{10, 1};
inline constexpr field LEVEL_WATERMARK_HIGH{11, 1};
inline constexpr field LEVEL_PCIE_GEN2{12, 1};
inline constexpr uint32_t LEVELS = 4;
// Levels run downwards in the register space: level 0 is at 0x6FC + 12 = 0x708, level 3 at 0x6FC.
// The level must be 0 to 3; at 4 the unsigned 3 - level wraps and the sum comes out as 0x6F8,
// which is VID_RT.
inline constexpr reg32 level_register(uint32_t level)
{
    return reg32{CTXSW_PROFILE_INDEX + 4 * (3 - level)};
}
inline constexpr reg32 TARGET_AND_CURRENT_PROFILE_INDEX{0x70C};
// Target and current sit side by side, so a single read gives a matching pair: a low nibble of 6
// is target 2 and current 1, which still differ.
inline constexpr field TARGET_PROFILE_INDEX{0, 2};
inline constexpr field CURRENT_PROFILE_INDEX{2, 2};
inline constexpr field DYN_PWR_ENTER_INDEX{4, 2};

// ---- voltage GPIOs ----
inline constexpr reg32 LOWER_GPIO_ENABLE{0x710};
inline constexpr reg32 UPPER_GPIO_ENABLE{0x714};
inline constexpr uint32_t CTXSW_VID_LOWER_GPIO_CNTL = 0x718;
// Same reversed order as level_register: level 3 at 0x718, level 0 at 0x724. Level 4 would wrap
// round to 0x714, UPPER_GPIO_ENABLE.
inline constexpr reg32 level_voltage_gpio(uint32_t level)
{
    return reg32{CTXSW_VID_LOWER_GPIO_CNTL + 4 * (3 - level)};
}
inline constexpr reg32 VID_UPPER_GPIO_CNTL{0x740};
inline constexpr uint32_t VID_UPPER_GPIO_BITS = 3;
inline constexpr field CTXSW_BACKBIAS_VALUE{12, 1};   // bits 13-15: high, medium, low levels
inline constexpr field HIGH_BACKBIAS_VALUE{13, 1};
inline constexpr field MEDIUM_BACKBIAS_VALUE{14, 1};
inline constexpr field LOW_BACKBIAS_VALUE{15, 1};
inline constexpr reg32 GPIOPAD_MASK{0x1798};
inline constexpr reg32 GPIOPAD_A{0x179C};
inline constexpr reg32 GPIOPAD_EN{0x17A0};

// ---- activity thresholds, trend and timers ----
inline constexpr reg32 CG_FTV{0x744};
inline constexpr field FTV_LOW{0, 9};
inline constexpr field FTV_HIGH{9, 14};
inline constexpr reg32 CG_FFCT{0x748};
// The low and high parts lie as in CG_FTV, but this register also has a unit in bits 23 to 26, so
// a value built for one is not complete for the other.
inline constexpr field FFCT_LOW{0, 9};
inline constexpr field FFCT_HIGH{9, 14};
inline constexpr field FFCT_UNIT{23, 4};
inline constexpr reg32 CG_BSP_74C{0x74C};
inline constexpr uint32_t CG_FFCT_STEP_0 = 0x750;
// There is room for 15 words here: step 14 is at 0x788, and step 15 would be CG_SAMPLE_PERIOD at
// 0x78C. The bound is thus lower than SCLK_STEPS, and the function does not check it.
inline constexpr reg32 step_trend_counts(uint32_t step)
{
    return reg32{CG_FFCT_STEP_0 + 4 * step};
}
inline constexpr field TREND_UP{0, 10};
inline constexpr field TREND_DOWN{10, 10};
inline constexpr reg32 CG_SAMPLE_PERIOD{0x78C};
inline constexpr field SAMPLE_PERIOD{0, 16};
inline constexpr field SAMPLE_UNIT{16, 16};
inline constexpr reg32 CG_LEVEL_THRESHOLDS_UP{0x790};      // low to medium, medium to high
inline constexpr reg32 CG_LEVEL_THRESHOLDS_DOWN{0x794};    // high to medium, medium to low
inline constexpr field THRESHOLD_LO{0, 16};
inline constexpr field THRESHOLD_HI{16, 16};
inline constexpr reg32 CG_798{0x798};
inline constexpr field CG_798_VALUE{0, 16};
inline constexpr reg32 CG_7A8{0x7A8};
inline constexpr field CG_7A8_COUNT{0, 16};
inline constexpr field CG_7A8_UNIT{16, 4};
inline constexpr reg32 CG_RLC_REQ_AND_RSP{0x7C4};
// Request and response are neighbouring nibbles: 0x12 reads as request 2 (RLC_REQ_GFX_OFF) with
// response 1 (RLC_RSP_DONE), so a poll has to extract RLC_RSP rather than compare the whole word.
inline constexpr field RLC_REQ{0, 4};
inline constexpr field RLC_RSP{4, 4};
inline constexpr uint32_t RLC_REQ_GFX_OFF = 2;
inline constexpr uint32_t RLC_RSP_DONE = 1;
inline constexpr reg32 CG_7CC{0x7CC};
inline constexpr field CG_7CC_COUNT{0, 16};
// One bit wider than CG_7A8_UNIT: a unit of 16 to 31 fits here but not in CG_7A8.
inline constexpr field CG_7CC_UNIT{16, 5};
inline constexpr reg32 CG_DISPLAY_GAP_CNTL{0x7DC};
inline constexpr field DISP_GAP{24, 4};
// A whole register value with DISP_GAP already filled in: bits 24 to 27 of 0x0F73FFF0 are 0xF.
// Another gap must replace that field, since or-ing bits into 0xF changes nothing.
inline constexpr uint32_t DISPLAY_GAP_DEFAULT = 0xF73FFF0;
inline constexpr reg32 RLC_GFX_FLUSH{0x800C};

// ---- thermal ----
inline constexpr reg32 CG_THERMAL_CTRL{0x7F0};
inline constexpr field DPM_EVENT_SRC{0, 3};
inline constexpr field DIG_THERM_DPM{12, 8};
inline constexpr reg32 CG_THERMAL_INT{0x7F8};
inline constexpr field DIG_THERM_INTH{8, 8};
inline constexpr field DIG_THERM_INTL{16, 8};

// ---- spread spectrum ----
inline constexpr uint32_t CG_SSEN_LEVEL_0 = 0x820;
inline constexpr field SSEN{0, 1};
// Unlike level_register this counts upwards: level 0 at 0x820, level 3 at 0x82C. Level 4 would be
// 0x830, the memory PLL's spread spectrum register.
inline constexpr reg32 sclk_ss_level(uint32_t level)
{
    return reg32{CG_SSEN_LEVEL_0 + 4 * level};
}
inline constexpr reg32 CG_MPLL_SPREAD_SPECTRUM{0x830};
inline constexpr field MPLL_SS_EN{0, 1};
inline constexpr field MPLL_SS_CLKS{3, 8};
inline constexpr field MPLL_SS_CLKV{11, 11};

// ---- memory timing ----
inline constexpr reg32 MC_ARB_RFSH_RATE{0x2408};
inline constexpr field MC_ARB_RFSH_SHIFT{2, 3};
inline constexpr reg32 SQM_RATIO{0x2424};
inline constexpr reg32 ARB_RFSH_RATE{0x2464};
inline constexpr reg32 MC_SEQ_RAS_TIMING{0x2894};
inline constexpr field MC_SEQ_DENSITY{0, 2};

// The display's request gate, by family (above RV670 at 0x7F98).
inline constexpr reg32 D1GRPH_FLIP_CONTROL_RV6XX{0x7ADC};
inline constexpr reg32 D1GRPH_FLIP_CONTROL_LATE{0x7F98};
inline constexpr field GRPH_FLIP_GATE{8, 1};

// ---- PCI Express (port registers, and one through the PCIE pair) ----
inline constexpr uint32_t PCIE_LC_CNTL = 0xA0;
inline constexpr field LC_L0S_INACTIVITY{8, 4};
inline constexpr field LC_L1_INACTIVITY{12, 4};
inline constexpr field LC_L1_INACTIVITY_WIDE{12, 5};
inline constexpr field LC_PMI_TO_L1_DIS{14, 1};
inline constexpr field LC_ASPM_TO_L1_DIS{24, 1};
inline constexpr uint32_t PCIE_LC_SPEED_CNTL = 0xA4;
inline constexpr field LC_GEN2_EN{0, 1};
inline constexpr field LC_FORCE_EN_HW_SPEED_CHANGE{7, 1};
inline constexpr field LC_SPEED_CHANGE_BUSY{11, 1};   // the forced change is under way
inline constexpr field LC_GEN2_EN_STRAP{12, 2};
inline constexpr field LC_OTHER_SIDE_EVER_SENT_GEN2{23, 1};
inline constexpr field LC_OTHER_SIDE_SUPPORTS_GEN2{24, 1};
// A plain number rather than a reg32, like the two LC registers above: these index the PCIe
// register spaces, and used as an ordinary register offset 0x40 would reach something else.
inline constexpr uint32_t PCIE_P_CNTL = 0x40;
inline constexpr field P_PLL_PWRDN_IN_L1L23{3, 1};
inline constexpr field P_PLL_BUF_PDNB{4, 1};
inline constexpr field P_PLL_PDNB{9, 1};
inline constexpr field P_ALLOW_PRX_FRONTEND_SHUTOFF{12, 1};

// ---- the RS780 class's frequency/voltage controller ----
inline constexpr reg32 FVTHROT_CNTRL_REG{0x3000};
// Bits 1 to 26 are handled as one block. Together with the four fields below, the register is
// covered from bit 1 to bit 31.
inline constexpr field FVTHROT_DONT_RESET{1, 26};
inline constexpr field FVTHROT_FORCE_TREND_SEL{27, 1};
inline constexpr field FVTHROT_FORCE_TREND{28, 1};
inline constexpr field FVTHROT_BITS_29_30{29, 2};
inline constexpr field FVTHROT_PWM_ENABLE{31, 1};
inline constexpr reg32 FVTHROT_TARGET_REG{0x3004};
inline constexpr reg32 FVTHROT_CB1{0x3008};
inline constexpr reg32 FVTHROT_CB2{0x300C};
inline constexpr reg32 FVTHROT_CB3{0x3010};
inline constexpr reg32 FVTHROT_CB4{0x3014};
inline constexpr uint32_t FVTHROT_UTC0 = 0x3018;
// Ten consecutive words, 0x3018 to 0x303C; the next word is already FVTHROT_FBDIV_RANGE.
inline constexpr uint32_t FVTHROT_UTC_COUNT = 10;
inline constexpr reg32 FVTHROT_FBDIV_RANGE{0x3040};
// The whole of the two 12-bit halves below, for writing both at once: 0x40 in the low half and
// 0x80 in the high half make 0x80040.
inline constexpr field FBDIV_RANGE{0, 24};
inline constexpr field FBDIV_RANGE_LOW{0, 12};
inline constexpr field FBDIV_RANGE_HIGH{12, 12};
inline constexpr reg32 FVTHROT_FB_US_REG0{0x3044};
inline constexpr field FB_US_STEP{0, 12};
inline constexpr field FORCED_FBDIV{12, 12};
inline constexpr field FORCE_FEEDBACK_DIV{24, 1};
inline constexpr reg32 FVTHROT_FB_US_REG1{0x3048};
inline constexpr field STARTING_FEEDBACK_DIV{0, 12};
inline constexpr field FB_US_RATE{12, 16};
inline constexpr reg32 FVTHROT_FB_DS_REG0{0x304C};
inline constexpr reg32 FVTHROT_FB_DS_REG1{0x3050};
inline constexpr reg32 FVTHROT_FB_DS_REG2{0x3054};
inline constexpr reg32 FVTHROT_FB_DS_REG3{0x3058};
inline constexpr reg32 FVTHROT_PWM_CTRL_REG0{0x305C};
inline constexpr field PWM_STARTING_VOLTAGE{0, 12};
inline constexpr field PWM_CYCLES_IN_PERIOD{12, 12};
inline constexpr field PWM_FORCE_STARTING_VOLTAGE{24, 1};
inline constexpr field PWM_INVERT{25, 1};
inline constexpr reg32 FVTHROT_PWM_CTRL_REG1{0x3060};
inline constexpr reg32 FVTHROT_PWM_US_REG0{0x3064};
inline constexpr reg32 FVTHROT_PWM_US_REG1{0x3068};
inline constexpr reg32 FVTHROT_PWM_DS_REG0{0x306C};
inline constexpr reg32 FVTHROT_PWM_DS_REG1{0x3070};
inline constexpr reg32 FVTHROT_STATUS_REG0{0x3074};
inline constexpr field CURRENT_FEEDBACK_DIV{0, 12};
inline constexpr reg32 FVTHROT_CNTRL_REG2{0x3080};
inline constexpr field FVTHROT_CRTC_ACTIVE{9, 1};
inline constexpr field FVTHROT_BITS_20_31{20, 12};
inline constexpr reg32 FVTHROT_PWM_FEEDBACK_DIV_REG1{0x308C};
inline constexpr field RANGE0_PWM_FEEDBACK_DIV{0, 12};
// The enable sits directly above the 12-bit divider: divider 0x50 with its range enabled is
// 0x1050. The slow-clock range register further down has the same layout.
inline constexpr field RANGE_PWM_ENABLE{12, 1};
inline constexpr reg32 FVTHROT_PWM_FEEDBACK_DIV_REG2{0x3090};
inline constexpr reg32 FVTHROT_PWM_FEEDBACK_DIV_REG3{0x3094};
inline constexpr reg32 FVTHROT_PWM_FEEDBACK_DIV_REG4{0x3098};
inline constexpr reg32 FVTHROT_SLOW_CLK_FEEDBACK_DIV_REG1{0x30AC};
inline constexpr field RANGE0_SLOW_CLK_FEEDBACK_DIV{0, 12};
inline constexpr field RANGE_SLOW_CLK_FEEDBACK_DIV_EN{12, 1};
inline constexpr reg32 GFX_MACRO_BYPASS_CNTL{0x30C0};
inline constexpr field SPLL_BYPASS_CNTL{0, 1};

}  // namespace r600_dpm
