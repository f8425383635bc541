// The clock registers of the legacy display generation (families 0 to 17)
// that the clock code reads and programs: PLL-space indexes, reached through
// the device's PLL index/data pair, and the revision register in MMIO.
#pragma once

#include "host/lib/reg.h"

namespace legacy_pll {

// ---- PLL space ----
inline constexpr uint32_t CLK_PIN_CNTL = 0x01;
inline constexpr uint32_t CLK_PIN_SCLK_FORCE = 0x10;        // engine clock held while it is switched
inline constexpr uint32_t CLK_PIN_ACCESS_REGS_IN_SUSPEND = 0x8000;

inline constexpr uint32_t PPLL_REF_DIV = 0x03;
inline constexpr field PPLL_REF_DIV_LOW{0, 10};              // families below 9
inline constexpr field PPLL_REF_DIV_HIGH{18, 10};            // families 9 to 17

inline constexpr uint32_t VCLK_ECP_CNTL = 0x08;
inline constexpr uint32_t VCLK_ECP_DYN = 0xC0;
inline constexpr uint32_t VCLK_ECP_KEEP_DISABLE = 0xFF7FFF3F;

inline constexpr uint32_t M_SPLL_REF_FB_DIV = 0x0A;
inline constexpr field M_SPLL_REF_DIV{0, 8};
inline constexpr field MPLL_FB_DIV{8, 8};
inline constexpr field SPLL_FB_DIV{16, 8};

inline constexpr uint32_t SPLL_CNTL = 0x0C;
inline constexpr uint32_t SPLL_SLEEP = 0x1;
inline constexpr uint32_t SPLL_RESET = 0x2;
inline constexpr field SPLL_PVG{11, 3};                      // VCO gain by the VCO speed
inline constexpr uint32_t SPLL_PVG_FAST = 7;
inline constexpr uint32_t SPLL_PVG_SLOW = 4;
inline constexpr uint32_t SPLL_FAST_VCO = 90000;             // 10 kHz units

inline constexpr uint32_t SCLK_CNTL = 0x0D;
inline constexpr field SCLK_SRC_SEL{0, 3};

inline constexpr uint32_t MCLK_CNTL = 0x12;
inline constexpr field MCLK_SRC_SEL{0, 3};

inline constexpr uint32_t CLK_PWRMGT_CNTL = 0x14;
inline constexpr uint32_t PLL_PWRMGT_CNTL = 0x15;
inline constexpr uint32_t SCLK_CNTL2 = 0x1E;
// Further dynamic-gating controls (bits 14-15, set by the gating of families 11 to 15).
inline constexpr uint32_t DYN_GATING_MORE_CNTL = 0x1F;
inline constexpr uint32_t PIXCLKS_CNTL = 0x2D;
// The engine clock's further controls: reduced speed and voltage delay of a
// power state, and bits 8-10 of the gating sequences.
inline constexpr uint32_t SCLK_MORE_CNTL = 0x35;

// The post-divider selects of SCLK_CNTL and MCLK_CNTL: 2 halves the clock,
// 3 quarters it, 4 divides it by 8; other values leave it undivided.
inline constexpr uint32_t SRC_SEL_DIV2 = 2;
inline constexpr uint32_t SRC_SEL_DIV4 = 3;
inline constexpr uint32_t SRC_SEL_DIV8 = 4;

// ---- MMIO ----
inline constexpr reg32 CONFIG_CNTL{0x00E0};
inline constexpr uint32_t CONFIG_CNTL_REV_MASK = 0xF0000;    // the chip revision

}  // namespace legacy_pll
