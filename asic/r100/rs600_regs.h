// The RS600 integrated GPU (family 18) and what the display interrupts of
// families 18 to 26 add to the legacy interrupt controller: the memory
// controller's registers behind the 0x70/0x74 pair, the GART the memory
// controller walks (64-bit entries in a VRAM table), the hot-plug and HDMI
// interrupt bits, the bit-depth controls of the outputs, the soft-reset
// pulses. The CRTC, hot-plug pin and display status registers are the AVIVO
// ones (display/crtc_regs.h, display/hpd_regs.h).
#pragma once

#include "host/lib/reg.h"

namespace rs600 {

// ---- memory controller (indices of the MC space) ----
inline constexpr uint32_t MC_STATUS = 0x000;
inline constexpr field MC_STATUS_IDLE{0, 1};
inline constexpr uint32_t MC_FB_LOCATION = 0x004;   // start >> 16 in 15:0, end's top 16 bits in 31:16
inline constexpr field MC_FB_START{0, 16};
inline constexpr field MC_FB_TOP{16, 16};
inline constexpr uint32_t MC_AGP_LOCATION = 0x005;
inline constexpr uint32_t MC_AGP_LOCATION_NONE = 0x0FFFFFFF;
inline constexpr uint32_t MC_AGP_BASE = 0x006;
inline constexpr uint32_t MC_AGP_BASE_2 = 0x007;
inline constexpr uint32_t MC_CNTL1 = 0x009;
inline constexpr field MC_CNTL1_ENABLE_PAGE_TABLES{26, 1};

// The GART: page-table context 0, flat, over [start, end] of the GPU address
// space; the system aperture lets the rest through to VRAM.
inline constexpr uint32_t MC_PT0_CNTL = 0x100;
inline constexpr field PT0_ENABLE{0, 1};
inline constexpr field PT0_INVALIDATE_L1_TLBS{28, 1};
inline constexpr field PT0_INVALIDATE_L2_CACHE{29, 1};
inline constexpr uint32_t PT0_INVALIDATE = 0x30000000;   // both
// Effective L2 cache size, queue size and the L2 cache's enable.
inline constexpr uint32_t PT0_CNTL_SETUP = 0xC30000;
inline constexpr uint32_t MC_PT0_CONTEXT0_CNTL = 0x102;
inline constexpr uint32_t PT0_CONTEXT0_ENABLE = 1;
inline constexpr uint32_t MC_PT0_CONTEXT1_CNTL = 0x103;   // to context 7 at 0x109
inline constexpr uint32_t PT0_OTHER_CONTEXTS = 7;
inline constexpr uint32_t MC_PT0_SYSTEM_APERTURE_LOW = 0x112;
inline constexpr uint32_t MC_PT0_SYSTEM_APERTURE_HIGH = 0x114;
inline constexpr uint32_t MC_PT0_CONTEXT0_DEFAULT_READ_ADDR = 0x11C;
inline constexpr uint32_t MC_PT0_CONTEXT0_FLAT_BASE_ADDR = 0x12C;
inline constexpr uint32_t MC_PT0_CONTEXT0_FLAT_START_ADDR = 0x13C;
inline constexpr uint32_t MC_PT0_CONTEXT0_FLAT_END_ADDR = 0x14C;
// The clients' L1 TLBs, each enabled with the same set-up.
inline constexpr uint32_t MC_PT0_CLIENT0_CNTL = 0x16C;
inline constexpr uint32_t PT0_CLIENTS = 19;
inline constexpr uint32_t PT0_CLIENT_SETUP = 0x1DB01;

// ---- registers of the MMIO aperture ----
inline constexpr reg32 BUS_CNTL{0x0030};
inline constexpr field BUS_MASTER_DIS{14, 1};
inline constexpr field BUS_MSI_REARM{20, 1};
inline constexpr reg32 HDP_FB_LOCATION{0x0134};

// General interrupt status (0x44): what the display adds to the legacy bits.
inline constexpr field GEN_INT_DISPLAY{0, 1};

// The display status word bits this generation reports (at 0x7EDC).
inline constexpr field DISP_HOT_PLUG1{18, 1};
inline constexpr field DISP_HOT_PLUG2{19, 1};

// HDMI block 0, families 18 to 20.
inline constexpr reg32 HDMI0_STATUS{0x7404};
inline constexpr field HDMI0_INT_PENDING{28, 1};
inline constexpr reg32 HDMI0_AUDIO_PACKET_CONTROL{0x7408};
inline constexpr field HDMI0_INT_EN{28, 1};
inline constexpr field HDMI0_INT_ACK{29, 1};

// The engine clock's power-state controls (PLL space).
inline constexpr uint32_t PLL_SCLK_DIVIDER_CNTL = 0x0C;
inline constexpr field SCLK_REDUCED_SPEED{8, 8};
inline constexpr uint32_t SCLK_FULL_SPEED = 0x11;
inline constexpr uint32_t SCLK_DIV_BY_2 = 0x22;
inline constexpr uint32_t SCLK_DIV_BY_4 = 0x44;
inline constexpr uint32_t PLL_DYN_BACKBIAS_CNTL = 0x0E;
inline constexpr field BACKBIAS_EN{0, 1};
inline constexpr field BACKBIAS_DIS_WAIT{2, 1};
inline constexpr field BACKBIAS_DELAY{3, 29};
inline constexpr uint32_t PLL_HDP_DYN_CNTL = 0x10;
inline constexpr field HDP_FORCE_ON{0, 1};
inline constexpr uint32_t PLL_VOLTAGE_DROP_CNTL = 0x29;
inline constexpr field VOLTAGE_DROP_EN{0, 1};

// The soft-reset pulses, in order: the geometry engine and vertex
// processor, the CP, the memory controller. A status with bit 20 or 26
// still set after them is a failed reset.
inline constexpr uint32_t SOFT_RESET_GA_VAP = 0x2004;
inline constexpr uint32_t SOFT_RESET_CP = 0x1;
inline constexpr uint32_t SOFT_RESET_MC = 0x100;
inline constexpr uint32_t RESET_STILL_BUSY = 0x4100000;

}  // namespace rs600
