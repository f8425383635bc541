// The output blocks of the AVIVO displays before the DIG blocks (families 18
// to 26): the two DACs, the TMDS encoder with its transmitter (TMDSA), the
// LVDS/TMDS encoder (LVTMA), the DVO port and the DDI output. Each block has
// its own enable and source-select registers; the BIOS's encoder tables
// program them, the driver writes only their bit-depth reduction. The map is
// shared so the BIOS images and the model agree.
#pragma once

#include "host/lib/reg.h"

namespace avivo_out {

// Source select of every block: the CRTC whose raster it takes.
inline constexpr field SOURCE_CRTC{0, 2};

// ---- DACs (A, B) ----
inline constexpr uint32_t DAC_COUNT = 2;
inline constexpr uint32_t DAC_STRIDE = 0x200;
inline constexpr reg32 DAC_ENABLE{0x7800};
inline constexpr field DAC_ON{0, 1};
inline constexpr reg32 DAC_SOURCE_SELECT{0x7804};
// The load comparators: on while the mode is non-zero; the status has a bit
// per colour line that sees a load.
inline constexpr reg32 DAC_AUTODETECT_CONTROL{0x7828};
inline constexpr field DAC_AUTODETECT_MODE{0, 2};
inline constexpr reg32 DAC_AUTODETECT_STATUS{0x7834};
inline constexpr field DAC_SENSE_BLUE{0, 1};
inline constexpr field DAC_SENSE_GREEN{8, 1};
inline constexpr field DAC_SENSE_RED{16, 1};
// Each colour line's driver: a set bit powers it down.
inline constexpr reg32 DAC_POWERDOWN{0x7850};
inline constexpr uint32_t DAC_POWERDOWN_ALL = 0x01010101;

constexpr reg32 dac_reg(reg32 r, uint32_t dac)
{
    return r.at(dac * DAC_STRIDE);
}

// ---- TMDS-type encoders: TMDSA and LVTMA (add the block's base) ----
inline constexpr uint32_t TMDSA = 0x7880;
inline constexpr uint32_t LVTMA = 0x7A80;
inline constexpr reg32 TMDS_CNTL{0x0};
inline constexpr field TMDS_ENABLE{0, 1};
inline constexpr field TMDS_HDMI{4, 1};         // HDMI packets on the link
inline constexpr field TMDS_LVDS{16, 1};        // LVTMA: LVDS to a panel, else TMDS
inline constexpr field TMDS_DUAL_LINK{24, 1};
inline constexpr reg32 TMDS_SOURCE_SELECT{0x4};
inline constexpr reg32 TMDS_BIT_DEPTH_CONTROL{0x14};
// The transmitter: the clock and three data lanes of link 0 (bits 0-3) and
// of link 1 (bits 8-11), and its PLL.
inline constexpr reg32 TMDS_TRANSMITTER_ENABLE{0x84};
inline constexpr uint32_t TMDS_LINK0_LANES = 0x0F;
inline constexpr uint32_t TMDS_LINK1_LANES = 0xF00;
inline constexpr reg32 TMDS_TRANSMITTER_CONTROL{0x90};
inline constexpr field TMDS_PLL_ENABLE{0, 1};

// ---- DVO port and DDI output (add the block's base) ----
inline constexpr uint32_t DVOA = 0x7980;
inline constexpr uint32_t DDIA = 0x7200;
inline constexpr reg32 PORT_ENABLE{0x0};
inline constexpr field PORT_ON{0, 1};            // the encoder (encoder table)
inline constexpr field PORT_OUTPUT{8, 1};        // the pins driven (output table)
inline constexpr field PORT_DUAL_LINK{16, 1};
inline constexpr reg32 PORT_SOURCE_SELECT{0x4};

// ---- bit-depth reduction ----
inline constexpr reg32 TMDSA_BIT_DEPTH_CONTROL = TMDS_BIT_DEPTH_CONTROL.at(TMDSA);
inline constexpr reg32 LVTMA_BIT_DEPTH_CONTROL = TMDS_BIT_DEPTH_CONTROL.at(LVTMA);
inline constexpr reg32 DVOA_BIT_DEPTH_CONTROL{0x7988};
inline constexpr reg32 DDIA_BIT_DEPTH_CONTROL{0x7214};
inline constexpr field BIT_DEPTH_TRUNCATE_EN{0, 1};
inline constexpr field BIT_DEPTH_TRUNCATE_DEPTH{4, 1};       // 0: 6 bits, 1: 8 bits
inline constexpr field BIT_DEPTH_SPATIAL_DITHER_EN{8, 1};
inline constexpr field BIT_DEPTH_SPATIAL_DITHER_DEPTH{12, 1};

}  // namespace avivo_out
