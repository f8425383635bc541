// The legacy chips' registers the legacy BIOS's posting and output records
// touch: the memory controller's set-up and probe, the clock control in PLL
// space, the BIOS scratch words. The simulated memory controller uses the
// same names.
#pragma once

#include "host/lib/reg.h"

namespace combios_regs {

inline constexpr reg32 CONFIG_MEMSIZE{0x00F8};       // bytes of VRAM, as posting found them
inline constexpr reg32 MEM_CNTL{0x0140};
inline constexpr field MEM_CNTL_HALF_MODE{3, 1};      // halves the probed size
inline constexpr field MEM_CNTL_MAPPING{8, 8};        // the memory configuration's mapping byte
inline constexpr reg32 MEM_STR_CNTL{0x0150};
inline constexpr uint32_t MEM_STR_READY_R300 = 0xF;   // families 9..17: all four channels ready
inline constexpr uint32_t MEM_STR_READY = 0x3;
inline constexpr field MEM_STR_PWRUP_COMPLETE{4, 1};
inline constexpr reg32 MEM_INIT_LATENCY_TIMER{0x0154};
inline constexpr reg32 MEM_SDRAM_MODE_REG{0x0158};
inline constexpr field MEM_SDRAM_MODE_LOW{0, 16};
inline constexpr uint32_t MEM_SDRAM_MODE_KEEP = 0x6FFFFFFF;   // bits the RAM reset's top byte leaves
inline constexpr uint32_t MEM_SDRAM_MODE_TOP_SHIFT = 24;

// VRAM through MM_INDEX/MM_DATA: the index's top bit selects memory.
inline constexpr uint32_t MM_INDEX_APERTURE = 0x80000000u;

// PLL space.
inline constexpr uint32_t CLK_PWRMGT_CNTL = 0x14;
inline constexpr uint32_t CLK_PWRMGT_BUSY = 0x00010000;
inline constexpr uint32_t CLK_PWRMGT_MCLK_LOCKED = 0x00080000;
inline constexpr uint32_t CLK_PWRMGT_MCLK_RESET = 0x01000000;

// What the panel's set-up left in the display registers (a board whose BIOS
// has no LCD table).
inline constexpr reg32 CLOCK_CNTL_INDEX{0x0008};
inline constexpr field CLOCK_CNTL_PPLL_SELECT{8, 2};     // the pixel PLL divider register in use
inline constexpr reg32 CRTC_H_TOTAL_DISP{0x0200};
inline constexpr field CRTC_H_DISP{16, 16};               // characters - 1
inline constexpr reg32 CRTC_V_TOTAL_DISP{0x0208};
inline constexpr field CRTC_V_DISP{16, 16};               // lines - 1
inline constexpr reg32 FP_HORZ_STRETCH{0x028C};
inline constexpr field FP_HORZ_PANEL_SIZE{16, 9};         // characters - 1
inline constexpr reg32 FP_VERT_STRETCH{0x0290};
inline constexpr field FP_VERT_PANEL_SIZE{12, 12};        // lines - 1
inline constexpr field FP_STRETCH_ENABLE{25, 1};          // the panel size fields hold the panel
inline constexpr reg32 LVDS_GEN_CNTL{0x02D0};
inline constexpr reg32 LVDS_PLL_CNTL{0x02EC};
inline constexpr field LVDS_PLL_DIGON_DELAY{16, 4};
inline constexpr field LVDS_PLL_BLON_DELAY{20, 4};
// PLL space: the pixel PLL's reference divider and its four divider words.
inline constexpr uint32_t PPLL_REF_DIV = 0x03;
inline constexpr uint32_t PPLL_DIV_0 = 0x04;
inline constexpr uint32_t PPLL_REF_DIV_MASK = 0x3FF;
inline constexpr field PPLL_FB_DIV{0, 11};
inline constexpr field PPLL_POST_DIV{16, 3};
inline constexpr uint32_t PPLL_UNPROGRAMMED_MASK = 0x707FF;   // the dividers a BIOS that set none leaves
inline constexpr uint32_t PPLL_UNPROGRAMMED = 0x1BB;

// The legacy BIOS scratch words.
inline constexpr reg32 BIOS_0_SCRATCH{0x0010};
inline constexpr reg32 BIOS_4_SCRATCH{0x0020};
inline constexpr reg32 BIOS_5_SCRATCH{0x0024};
inline constexpr reg32 BIOS_6_SCRATCH{0x0028};
inline constexpr reg32 BIOS_7_SCRATCH{0x002C};

}  // namespace combios_regs
