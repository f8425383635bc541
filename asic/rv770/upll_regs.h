// The UPLL of the RV740 and the discrete Evergreen chips: the VCLK/DCLK PLL
// behind 0x718, reprogrammed through the bypass.
#pragma once

#include <cstdint>

#include "host/lib/reg.h"

namespace rv740_upll {

inline constexpr reg32 CG_UPLL_FUNC_CNTL{0x718};
inline constexpr field UPLL_RESET{0, 1};
inline constexpr field UPLL_SLEEP{1, 1};
inline constexpr field UPLL_BYPASS_EN{2, 1};
inline constexpr field UPLL_VCO_MODE{9, 1};
inline constexpr field UPLL_REF_DIV{16, 6};
inline constexpr reg32 CG_UPLL_FUNC_CNTL_2{0x71C};
inline constexpr field UPLL_PDIV_A{0, 7};
inline constexpr field UPLL_PDIV_B{8, 7};
inline constexpr field UPLL_CLK_SOURCES{20, 10};
inline constexpr uint32_t UPLL_SOURCES_BYPASS = 0x021;
inline constexpr uint32_t UPLL_SOURCES_PLL = 0x042;
inline constexpr reg32 CG_UPLL_FUNC_CNTL_3{0x720};
inline constexpr field UPLL_FB_DIV{0, 25};
inline constexpr reg32 CG_UPLL_FUNC_CNTL_4{0x854};
inline constexpr field UPLL_SPARE_ISPARE9{17, 1};
inline constexpr uint32_t UPLL_FB_DIV_ISPARE9_MIN = 307200;
inline constexpr reg32 CG_UPLL_SPREAD_SPECTRUM{0x79C};
inline constexpr field UPLL_SSEN{0, 1};

}  // namespace rv740_upll
