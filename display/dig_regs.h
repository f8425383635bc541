// The output blocks behind the BIOS's encoder tables: the DIG front ends
// (the source CRTC, what they encode and the link they feed), the
// transmitters (PHYs) that put a front end on a socket, and the DACs with
// their load comparator. The driver reaches them only through the command
// tables; the map is shared so the BIOS images and the model agree.
#pragma once

#include "host/lib/reg.h"

namespace dig {

// ---- front ends (add dp_mst::DIG_FE_OFFSETS[fe]) ----
// dp_mst::DIG_FE_CNTL: bits 0-2 the CRTC the front end takes its raster from.
inline constexpr field FE_SOURCE_SELECT{0, 3};

inline constexpr reg32 DIG_FE_CONFIG{0x7004};
inline constexpr field FE_ENABLE{0, 1};
inline constexpr field FE_MODE{4, 5};               // encoder mode: 0 DP, 1 LVDS, 2 DVI, 3 HDMI, 5 DP-MST
inline constexpr field FE_LANES{12, 4};
inline constexpr field FE_LINK_RATE{16, 2};         // 0 1.62, 1 2.7, 2 5.4, 3 3.24 Gb/s
inline constexpr field FE_VIDEO_ON{20, 1};
inline constexpr field FE_TRAINING{24, 2};          // 0 none, 1..3 the pattern sent
inline constexpr field FE_BPC{28, 3};               // bits-per-colour code

// ---- transmitters: PHY n = UNIPHY n/2, link A (even) or B (odd); 6 UNIPHY3;
// 7 the AVIVO TMDS transmitter (TMDS1 encoder and DFP1 output) ----
inline constexpr uint32_t TX_COUNT = 8;
inline constexpr uint32_t TX_TMDSA = 7;
inline constexpr uint32_t TX_STRIDE = 0x10;
inline constexpr reg32 TX_CONTROL{0x7F00};
inline constexpr field TX_ENABLE{0, 1};             // PHY powered and initialised
inline constexpr field TX_OUTPUT{1, 1};             // driving the socket
inline constexpr field TX_LANES{4, 4};
inline constexpr field TX_FE{8, 3};                 // the front end it carries
inline constexpr field TX_BACKLIGHT{12, 1};
inline constexpr field TX_PANEL_POWER{13, 1};
inline constexpr field TX_BRIGHTNESS{16, 8};
inline constexpr reg32 TX_LANE_SET{0x7F04};         // drive level of lane n in byte n
inline constexpr reg32 TX_SYMBOL_CLOCK{0x7F08};     // 10 kHz

// The CRTC the AVIVO TMDS transmitter takes its raster from (it has no DIG
// front end).
inline constexpr reg32 TMDSA_SOURCE_SELECT{0x7F80};
// Bit n: AVIVO CRTC n sends YUV (for a TV encoder) instead of RGB.
inline constexpr reg32 CRTC_YUV_OUTPUT{0x7F84};

constexpr reg32 tx_reg(reg32 r, uint32_t phy)
{
    return r.at(phy * TX_STRIDE);
}

// ---- DACs (A, B) ----
inline constexpr uint32_t DAC_COUNT = 2;
inline constexpr uint32_t DAC_STRIDE = 0x100;
inline constexpr reg32 DAC_ENABLE{0x7800};
inline constexpr field DAC_ON{0, 1};                // encoder enabled (table 24/25)
inline constexpr field DAC_OUTPUT{1, 1};            // output driven (output control)
inline constexpr field DAC_STANDARD{8, 5};
inline constexpr reg32 DAC_SOURCE_SELECT{0x7804};   // the CRTC
inline constexpr reg32 DAC_COMPARATOR_ENABLE{0x7808};
inline constexpr reg32 DAC_COMPARATOR_OUTPUT{0x780C};
inline constexpr field DAC_LOAD_SENSED{0, 1};       // a load is on the analog lines

constexpr reg32 dac_reg(reg32 r, uint32_t dac)
{
    return r.at(dac * DAC_STRIDE);
}

}  // namespace dig
