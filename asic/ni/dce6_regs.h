// The DCE6 line buffer, DMIF and display watermark registers (add the CRTC's
// register offset unless a helper takes the CRTC index).
#pragma once

#include "host/lib/reg.h"

namespace dce6_disp {

inline constexpr reg32 LB_MEMORY_CTRL{0x6B0C};
inline constexpr field LB_MEMORY_CONFIG{20, 2};
inline constexpr uint32_t LB_CONFIG_SHARED = 0;   // half of the pair's buffer
inline constexpr uint32_t LB_CONFIG_WHOLE = 2;    // the whole buffer: no partner
inline constexpr uint32_t LB_PIXELS_HALF = 8192;
inline constexpr uint32_t LB_PIXELS_WHOLE = 16384;

inline constexpr reg32 DMIF_BUFFER_CONTROL{0xCA0};
inline constexpr uint32_t DMIF_STRIDE = 0x20;
inline constexpr field DMIF_BUFFERS_ALLOCATED{0, 3};
inline constexpr field DMIF_BUFFERS_ALLOCATION_COMPLETED{4, 1};
inline constexpr reg32 dmif_buffer_control(uint32_t crtc) { return DMIF_BUFFER_CONTROL.at(crtc * DMIF_STRIDE); }

inline constexpr reg32 DPG_PIPE_ARBITRATION_CONTROL3{0x6CC8};
inline constexpr reg32 DPG_PIPE_LATENCY_CONTROL{0x6CCC};

// SI's memory channel code (bits 15:12 of the shared channel map).
inline constexpr reg32 MC_SHARED_CHMAP{0x2004};
inline constexpr field NOOFCHAN{12, 4};

}  // namespace dce6_disp
