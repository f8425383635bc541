// The DCE4 display registers the Evergreen display helpers and watermark code
// program beside the CRTC and hot-plug maps (display/crtc_regs.h,
// display/hpd_regs.h): line-buffer split, DMIF buffers, the display
// arbiter's two watermark sets, priority marks, the CRTC's free-running
// position counter and the DP video stream of each DIG block. CRTC-bank
// registers are given at CRTC 0; a CRTC's copy is `reg.at(bank offset)`.
#pragma once

#include "host/lib/reg.h"

namespace dce4_disp {

// Per CRTC bank.
inline constexpr reg32 LB_MEMORY_SPLIT{0x6B0C};
inline constexpr uint32_t LB_SPLIT_ODD_CRTC = 4;     // the second half of the pair's buffer
inline constexpr reg32 PRIORITY_A_CNT{0x6B18};
inline constexpr reg32 PRIORITY_B_CNT{0x6B1C};
inline constexpr field PRIORITY_MARK{0, 15};
inline constexpr field PRIORITY_OFF{16, 1};
inline constexpr field PRIORITY_ALWAYS_ON{20, 1};
inline constexpr reg32 CRTC_STATUS_HV_COUNT{0x6EA0};

// Per CRTC by index: buffer allocation and the arbiter.
inline constexpr uint32_t DMIF_STRIDE = 0x20;
inline constexpr reg32 DMIF_BUFFER_CONTROL{0xCA0};
inline constexpr field DMIF_BUFFERS_ALLOCATED{0, 1};
inline constexpr field DMIF_BUFFERS_ALLOCATION_COMPLETED{4, 1};
inline constexpr uint32_t ARB_STRIDE = 0x10;
inline constexpr reg32 DPG_PIPE_ARBITRATION_CONTROL3{0xBF0};
inline constexpr field LATENCY_WATERMARK_MASK{16, 2};   // 1: set A (high clocks), 2: set B (low)
inline constexpr uint32_t WATERMARK_SET_A = 1;
inline constexpr uint32_t WATERMARK_SET_B = 2;
inline constexpr reg32 DPG_PIPE_LATENCY_CONTROL{0xBF4};
inline constexpr field LATENCY_LOW_WATERMARK{0, 16};
inline constexpr field LATENCY_HIGH_WATERMARK{16, 16};  // the line time

inline constexpr reg32 dmif_buffer_control(uint32_t crtc) { return DMIF_BUFFER_CONTROL.at(crtc * DMIF_STRIDE); }
inline constexpr reg32 arbitration_control(uint32_t crtc) { return DPG_PIPE_ARBITRATION_CONTROL3.at(crtc * ARB_STRIDE); }
inline constexpr reg32 latency_control(uint32_t crtc) { return DPG_PIPE_LATENCY_CONTROL.at(crtc * ARB_STRIDE); }

// Memory channels the display shares.
inline constexpr reg32 MC_SHARED_CHMAP{0x2004};
inline constexpr field NOOFCHAN{12, 2};                 // 0..3: 1, 2, 4, 8 channels

// Per DIG block (CRTC bank offsets): the DP video stream.
inline constexpr reg32 DP_VID_STREAM_CNTL{0x730C};
inline constexpr field DP_VID_STREAM_ENABLE{0, 1};
inline constexpr field DP_VID_STREAM_STATUS{16, 1};
inline constexpr reg32 DP_STEER_FIFO{0x7310};
inline constexpr field DP_STEER_FIFO_RESET{0, 1};

// Bit-depth reduction values of FMT_BIT_DEPTH_CONTROL.
inline constexpr uint32_t FMT_TRUNCATE_6 = 0x00000001;
inline constexpr uint32_t FMT_DITHER_6 = 0x0000A100;
inline constexpr uint32_t FMT_TRUNCATE_8 = 0x00000011;
inline constexpr uint32_t FMT_DITHER_8 = 0x0000F100;

}  // namespace dce4_disp
