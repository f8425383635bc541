// The DIG registers that carry DisplayPort multi-stream: the back end's MST
// mode and front-end routing, each front end's stream rate, and the back
// end's slot allocation table of up to six streams. Back-end registers are
// given at DIG block 0 (add the primary encoder's DIG offset), front-end
// registers at front end 0 (add DIG_FE_OFFSETS[fe]).
#pragma once

#include "host/lib/reg.h"

namespace dp_mst {

inline constexpr uint32_t DIG_FE_COUNT = 7;
inline constexpr uint32_t DIG_FE_OFFSETS[DIG_FE_COUNT] = {0x0, 0xC00, 0x9800, 0xA400, 0xB000, 0xBC00, 0xC800};

// ---- front end ----
inline constexpr reg32 DIG_FE_CNTL{0x7000};
inline constexpr field DIG_SYMCLK_FE_ON{24, 1};     // still clocked by the previous back end

inline constexpr reg32 DP_MSE_RATE_CNTL{0x7384};
inline constexpr field DP_MSE_RATE_X{26, 6};        // whole time slots per MTP
inline constexpr field DP_MSE_RATE_Y{0, 26};        // and the fraction, in 2^-26
inline constexpr reg32 DP_MSE_RATE_UPDATE{0x738C};
inline constexpr field DP_MSE_RATE_UPDATE_PENDING{0, 1};

// ---- back end ----
inline constexpr reg32 DIG_BE_CNTL{0x7140};
inline constexpr field DIG_FE_SOURCE_SELECT{8, 7};  // bit per front end fed by this back end
inline constexpr field DIG_BE_MODE{16, 3};
inline constexpr uint32_t DIG_BE_MODE_DP_MST = 5;
inline constexpr field DIG_HPD_SELECT{28, 3};

// Stream i's half of SAT word i / 2: its front end and its slot count.
inline constexpr reg32 DP_MSE_SAT0{0x7390};
inline constexpr field DP_MSE_SAT_SRC{0, 3};
inline constexpr field DP_MSE_SAT_SLOT_COUNT{8, 6};
inline constexpr uint32_t DP_MSE_SAT_STREAM_BITS = 16;
inline constexpr reg32 DP_MSE_SAT_UPDATE{0x739C};
inline constexpr uint32_t DP_MSE_SAT_UPDATE_REQUEST = 0x1;
inline constexpr uint32_t DP_MSE_SAT_UPDATE_BUSY = 0x103;   // both update bits and the pending bit

}  // namespace dp_mst
