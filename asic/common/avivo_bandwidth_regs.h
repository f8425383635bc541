// The AVIVO display engine's memory requests (families 18 to 38): the
// line-buffer split, the request depth and the priority counts of each CRTC,
// and the display priority in the memory controller.
#pragma once

#include "host/lib/reg.h"

namespace avivo_bw {

inline constexpr reg32 DC_LB_MEMORY_SPLIT{0x6520};
inline constexpr field LB_MEMORY_SPLIT{0, 2};
inline constexpr field LB_MEMORY_SPLIT_SHIFT_MODE{2, 1};   // kept as the firmware set it
inline constexpr uint32_t LB_SPLIT_HALF = 0;
inline constexpr uint32_t LB_SPLIT_D1_THREE_QUARTERS = 1;
inline constexpr uint32_t LB_SPLIT_D1_ONLY = 2;
inline constexpr uint32_t LB_SPLIT_D2_THREE_QUARTERS = 3;

// Line-buffer requests each CRTC may keep outstanding: CRTC 0 in bits 0-15,
// CRTC 1 in bits 16-31.
inline constexpr reg32 LB_MAX_REQ_OUTSTANDING{0x6D58};
inline constexpr field LB_D1_MAX_REQ{0, 16};
inline constexpr field LB_D2_MAX_REQ{16, 16};

// Priority counts A and B of each CRTC.
inline constexpr reg32 D1MODE_PRIORITY_A_CNT{0x6548};
inline constexpr reg32 D1MODE_PRIORITY_B_CNT{0x654C};
inline constexpr reg32 D2MODE_PRIORITY_A_CNT{0x6D48};
inline constexpr reg32 D2MODE_PRIORITY_B_CNT{0x6D4C};
inline constexpr uint32_t PRIORITY_OFF = 0x10000;
inline constexpr uint32_t PRIORITY_ALWAYS_ON = 0x100000;

// The IGPs' display request control.
inline constexpr reg32 DCP_CONTROL{0x6C9C};

// Display priority in the memory controller: RV515 MC register 9, RS690
// MC register 0x104.
inline constexpr uint32_t RV515_MC_MISC_LAT_TIMER = 0x09;
inline constexpr uint32_t RS690_MC_INIT_MISC_LAT_TIMER = 0x104;

inline constexpr field MC_DISP_PRIORITY{8, 8};
inline constexpr uint32_t MC_DISP0_PRIORITY = 1u << 8;
inline constexpr uint32_t MC_DISP1_PRIORITY = 1u << 12;

}  // namespace avivo_bw
