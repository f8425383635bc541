// Registers that hide or expose the video BIOS ROM, by generation: a board
// whose system firmware disabled the ROM gets it back for one read through
// these.
#pragma once

#include "host/lib/reg.h"

namespace bios_regs {

// ---- families 0 to 26 ----
inline constexpr reg32 SEPROM_CNTL1{0x01C0};
inline constexpr field SEPROM_SCK_PRESCALE{24, 8};
inline constexpr uint32_t SEPROM_SCK_PRESCALE_ROM_READ = 0x0C;
inline constexpr reg32 VIPH_CONTROL{0x0C40};
inline constexpr field VIPH_EN{21, 1};
inline constexpr reg32 BUS_CNTL{0x0030};            // PCI and AGP boards
inline constexpr field BUS_BIOS_DIS_ROM{12, 1};
inline constexpr reg32 RV370_BUS_CNTL{0x004C};      // PCI Express boards and families 18 to 26
inline constexpr field RV370_BUS_BIOS_DIS_ROM{2, 1};
inline constexpr reg32 CRTC_GEN_CNTL{0x0050};
inline constexpr field CRTC_EXT_DISP_EN{24, 1};
inline constexpr field CRTC_EN{25, 1};
inline constexpr field CRTC_DISP_REQ_EN_B{26, 1};
inline constexpr reg32 CRTC_EXT_CNTL{0x0054};
inline constexpr field CRTC_DISPLAY_DIS{10, 1};
inline constexpr field CRTC_SYNC_TRISTATE{11, 1};
inline constexpr field CRTC_CRT_ON{15, 1};
inline constexpr reg32 CRTC2_GEN_CNTL{0x03F8};
inline constexpr field CRTC2_EN{25, 1};
inline constexpr field CRTC2_DISP_REQ_EN_B{26, 1};
inline constexpr reg32 FP2_GEN_CNTL{0x0288};
inline constexpr field FP2_ON{2, 1};
// The one device whose second panel output must be off for the ROM read.
inline constexpr uint16_t FP2_DEVICE = 0x5159;

// ---- families 18 to 26 ----
inline constexpr reg32 GPIOPAD_MASK{0x0198};
inline constexpr reg32 GPIOPAD_A{0x019C};
inline constexpr reg32 GPIOPAD_EN{0x01A0};

// ---- families 18 and on ----
inline constexpr reg32 D1VGA_CONTROL{0x0330};
inline constexpr reg32 D2VGA_CONTROL{0x0338};
inline constexpr field DVGA_CONTROL_MODE_ENABLE{0, 1};
inline constexpr field DVGA_CONTROL_TIMING_SELECT{8, 1};
inline constexpr reg32 VGA_RENDER_CONTROL{0x0300};
inline constexpr field VGA_VSTATUS_CNTL{16, 2};

// ---- families 27 and on ----
inline constexpr reg32 R600_BUS_CNTL{0x5420};
inline constexpr field R600_BIOS_ROM_DIS{1, 1};
inline constexpr reg32 ROM_CNTL{0x1600};
inline constexpr field SCK_OVERWRITE{1, 1};
inline constexpr field SCK_PRESCALE_CRYSTAL_CLK{28, 4};
inline constexpr reg32 GENERAL_PWRMGT{0x0618};
inline constexpr field OPEN_DRAIN_PADS{11, 1};
inline constexpr reg32 LOWER_GPIO_ENABLE{0x0710};
inline constexpr reg32 CTXSW_VID_LOWER_GPIO_CNTL{0x0718};
inline constexpr reg32 HIGH_VID_LOWER_GPIO_CNTL{0x071C};
inline constexpr reg32 MEDIUM_VID_LOWER_GPIO_CNTL{0x0720};
inline constexpr reg32 LOW_VID_LOWER_GPIO_CNTL{0x0724};
inline constexpr field VID_LOWER_GPIO_PIN10{10, 1};

// ---- RV730 (family 36): the engine PLL is bypassed for the ROM read ----
inline constexpr reg32 CG_SPLL_FUNC_CNTL{0x0600};
inline constexpr field SPLL_BYPASS_EN{3, 1};
inline constexpr reg32 CG_SPLL_STATUS{0x060C};
inline constexpr field SPLL_CHG_STATUS{1, 1};

}  // namespace bios_regs
