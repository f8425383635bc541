// The Evergreen generation's PCI Express link registers (behind the PCIe
// port pair), its clock-gating and PIF PHY index/data pairs, the UVD clock
// PLL of the discrete chips and the UVD clock dividers of the integrated
// ones, and the thermal sensors.
#pragma once

#include "host/lib/reg.h"

namespace evergreen_pm {

// ---- index/data pairs (the index keeps its low 16 bits) ----
struct indirect_pair {
    reg32 index, data;
};
inline constexpr uint32_t PAIR_INDEX_MASK = 0xFFFF;
inline constexpr indirect_pair CG_PAIR{{0x8F8}, {0x8FC}};
inline constexpr indirect_pair PIF_PHY0_PAIR{{0x8}, {0xC}};
inline constexpr indirect_pair PIF_PHY1_PAIR{{0x10}, {0x14}};
inline constexpr indirect_pair RCU_PAIR{{0x100}, {0x104}};
inline constexpr uint32_t RCU_INDEX_MASK = 0x1FFF;

// ---- PCIe port registers ----
inline constexpr uint32_t PCIE_LC_CNTL = 0xA0;
inline constexpr field LC_L0S_INACTIVITY{8, 4};
inline constexpr field LC_L1_INACTIVITY{12, 4};
inline constexpr field LC_PMI_TO_L1_DIS{16, 1};
inline constexpr uint32_t PCIE_LC_LINK_WIDTH_CNTL = 0xA2;
inline constexpr field LC_UPCONFIGURE_DIS{13, 1};
inline constexpr field LC_DYN_LANES_PWR_STATE{21, 2};
inline constexpr uint32_t PCIE_LC_SPEED_CNTL = 0xA4;
inline constexpr field LC_GEN2_EN_STRAP{0, 1};
inline constexpr field LC_TARGET_LINK_SPEED_OVERRIDE_EN{1, 1};
inline constexpr field LC_CURRENT_DATA_RATE{11, 1};     // 1: the link runs at gen2
inline constexpr field LC_CLR_FAILED_SPD_CHANGE_CNT{21, 1};
inline constexpr field LC_OTHER_SIDE_EVER_SENT_GEN2{23, 1};
inline constexpr field LC_OTHER_SIDE_SUPPORTS_GEN2{24, 1};

// ---- PIF PHY registers (either PHY) ----
inline constexpr uint32_t PB_PIF_CNTL = 0x10;
inline constexpr field LS2_EXIT_TIME{17, 3};
inline constexpr uint32_t PB_PIF_PAIRING = 0x11;
inline constexpr field MULTI_PIF{25, 1};
inline constexpr uint32_t PB_PIF_PWRDOWN_0 = 0x12;
inline constexpr uint32_t PB_PIF_PWRDOWN_1 = 0x13;
inline constexpr field PLL_POWER_STATE_IN_OFF{7, 6};    // bits 12:7, the power states
inline constexpr field PLL_RAMP_UP_TIME{24, 3};


// ---- UVD clocks of the integrated chips ----
inline constexpr reg32 CG_DCLK_CNTL{0x610};
inline constexpr reg32 CG_DCLK_STATUS{0x614};
inline constexpr reg32 CG_VCLK_CNTL{0x618};
inline constexpr reg32 CG_VCLK_STATUS{0x61C};
inline constexpr uint32_t UVD_DIVIDER_MASK = 0x17F;    // bit 8 and bits 6:0
inline constexpr field UVD_CLOCK_STATUS{0, 1};          // 1: locked
inline constexpr reg32 CG_SCRATCH1{0x820};
inline constexpr field SCRATCH_VCLK_MHZ{0, 16};
inline constexpr field SCRATCH_DCLK_MHZ{16, 16};

// ---- thermal sensors ----
inline constexpr reg32 TOFFSET_REG{0x72C};
inline constexpr field TOFFSET{5, 9};
inline constexpr field TOFFSET_SIGN{13, 1};
inline constexpr reg32 CG_TS0_STATUS{0x760};
inline constexpr field TS0_ADC_DOUT{1, 9};
inline constexpr reg32 CG_MULT_THERMAL_STATUS{0x740};
inline constexpr field ASIC_T{16, 11};
inline constexpr reg32 SUMO_CG_THERMAL_STATUS{0x678};
inline constexpr field SUMO_ASIC_T{0, 8};

// ---- what the information request may read ----
inline constexpr reg32 INFO_REGISTERS[] = {{0xE50}, {0xEC4}, {0x8010}, {0x8014}, {0x8018}, {0xD034}, {0xF6BC}};

}  // namespace evergreen_pm
