// The register map of the RS690 group (families 19 and 20) beyond what the
// RS600 and RV515 display engine and the IGP GART name: the memory
// controller behind the 0x78/0x7C pair (its registers are MC indices) and
// the host path's view of the framebuffer.
#pragma once

#include "host/lib/reg.h"

namespace rs690 {

// ---- memory controller (MC index space) ----
inline constexpr uint32_t MC_STATUS = 0x90;
inline constexpr field MC_STATUS_IDLE{0, 1};
// Where VRAM sits in the GPU's address space: start >> 16 in the low half,
// the upper 16 bits of the last address in the high half. The system
// firmware leaves the UMA carve-out's place here.
inline constexpr uint32_t MC_FB_LOCATION = 0x100;
inline constexpr field MC_FB_START{0, 16};
inline constexpr field MC_FB_TOP{16, 16};
// The display's memory-read latency timers.
inline constexpr uint32_t MC_INIT_MISC_LAT_TIMER = 0x104;
// The top of system memory as the K8 memory controller places the UMA
// framebuffer: bits 31-0, and bits 39-32 in the low byte of the other.
inline constexpr uint32_t MC_K8_FB_LOCATION = 0x1E;
inline constexpr uint32_t MC_MISC_UMA_CNTL = 0x5F;
inline constexpr field MC_K8_FB_LOCATION_HI{0, 8};

// ---- host path ----
// Where the host data path finds the framebuffer: GPU address >> 16.
inline constexpr reg32 HDP_FB_LOCATION{0x0134};
inline constexpr field HDP_FB_START{0, 16};

}  // namespace rs690
