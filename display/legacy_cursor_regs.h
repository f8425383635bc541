// The hardware cursor of the legacy display generation (families 0 to 17):
// CRTC 1's copy of each register lies 0x100 above CRTC 0's, except the
// general controls, which sit apart.
#pragma once

#include "host/lib/reg.h"

namespace legacy_cursor {

inline constexpr reg32 CRTC_GEN_CNTL{0x0050};    // CRTC 0
inline constexpr reg32 CRTC2_GEN_CNTL{0x03F8};   // CRTC 1
inline constexpr field CRTC_CUR_EN{16, 1};
inline constexpr field CRTC_CUR_MODE{20, 3};
inline constexpr uint32_t CRTC_CUR_MODE_ARGB = 2;

// The image's offset from the start of VRAM; bit 31 holds the cursor's
// registers while they change.
inline constexpr reg32 CUR_OFFSET{0x0260};
inline constexpr field CUR_LOCK{31, 1};
// The position (bit 31 set with every write) and the origin inside the
// image, which clips a cursor that reaches past the left or top edge.
inline constexpr reg32 CUR_HORZ_VERT_POSN{0x0264};
inline constexpr reg32 CUR_HORZ_VERT_OFF{0x0268};
inline constexpr field CUR_VERT{0, 12};
inline constexpr field CUR_HORZ{16, 12};
inline constexpr field CUR_POSN_LOCK{31, 1};

inline constexpr uint32_t CURSOR_ROW_BYTES = 256;

}  // namespace legacy_cursor
