// The register map of the RV515 (family 21) and R520 group (22 to 26) where
// it differs from the R300 group's: the memory controller behind the 0x70/0x74
// pair, the VGA and host-path registers the MC programming moves, the engine
// set-up of the ring start, the clock start-up's PLL registers and the
// display scaler with its coefficient RAM (CRTC-relative, CRTC 1 at +0x800).
#pragma once

#include "host/lib/reg.h"

namespace rv515 {

// ---- memory controller (MC index space) ----
// The MC registers that move between the RV515 and the R520 group.
struct mc_layout {
    uint32_t status;
    field status_idle;
    uint32_t fb_location, agp_location, agp_base, agp_base_2;
};
inline constexpr mc_layout RV515_MC{0x08, {4, 1}, 0x01, 0x02, 0x03, 0x04};
inline constexpr mc_layout R520_MC{0x00, {1, 1}, 0x04, 0x05, 0x06, 0x07};
// RV515: 64 bits wide with 0 channels, 128 with any other value.
inline constexpr uint32_t RV515_MC_CNTL = 0x05;
inline constexpr field RV515_MEM_NUM_CHANNELS{0, 2};
// R520 group: 32 << channels bits, doubled with the dual-channel bit.
inline constexpr uint32_t R520_MC_CNTL0 = 0x08;
inline constexpr field R520_MEM_NUM_CHANNELS{24, 2};
inline constexpr field R520_MC_CHANNEL_SIZE{23, 1};
inline constexpr field MC_LOCATION_START{0, 16};   // GPU address >> 16
inline constexpr field MC_LOCATION_TOP{16, 16};    // the upper 16 bits of the last address
inline constexpr uint32_t MC_AGP_LOCATION_NONE = 0xFFFFFFFF;

// ---- bus interface, host path, VGA ----
inline constexpr reg32 CONFIG_MEMSIZE{0x00F8};
inline constexpr reg32 HDP_FB_LOCATION{0x0134};    // VRAM start >> 16
inline constexpr reg32 VGA_RENDER_CONTROL{0x0300};
inline constexpr field VGA_VSTATUS_CNTL{16, 2};
inline constexpr reg32 VGA_MEMORY_BASE_ADDRESS{0x0310};
inline constexpr reg32 VGA_HDP_CONTROL{0x0328};
// Families 27 and above: CPU access to the framebuffer, and the MC blackout.
inline constexpr reg32 BIF_FB_EN{0x5490};
inline constexpr uint32_t FB_READ_EN = 0x1;
inline constexpr uint32_t FB_WRITE_EN = 0x2;
inline constexpr reg32 MC_BLACKOUT{0x200C};
inline constexpr reg32 MC_BLACKOUT_RV770{0x25C0};
inline constexpr field BLACKOUT_MODE{0, 2};

// ---- engine set-up ----
inline constexpr reg32 GB_PIPE_SELECT{0x402C};
inline constexpr field GB_PIPE_ENABLES{8, 4};          // moved into the engine clock's pipe bits
inline constexpr field DST_PIPE_SELECT{2, 2};          // of DST_PIPE_CONFIG: the pipe the 2D engine uses
inline constexpr reg32 GB_PIPE_SELECT2{0x4128};        // family 23: every pipe on
inline constexpr uint32_t GB_PIPE_SELECT2_ALL = 0xFF;
inline constexpr reg32 SU_REG_DEST{0x42C8};            // the quad pipes the setup unit writes to
inline constexpr reg32 VAP_INDEX_OFFSET{0x208C};
inline constexpr reg32 VAP_STATE_RESET{0x20C8};        // cleared when the ring starts

// ---- PLL registers ----
// The engine clock's pipe enables: one bit for the 2D pipe, the quad pipes
// in bits 4 to 7.
inline constexpr uint32_t PLL_SCLK_PIPE_CNTL = 0x0D;
inline constexpr field SCLK_PIPE_ENABLES{4, 4};
// Clock start-up: bit 0 of each turns a block's clock on.
inline constexpr uint32_t PLL_CLOCK_STARTUP[] = {0x0F, 0x11, 0x13};
inline constexpr uint32_t PLL_CLOCK_ON = 0x1;

// ---- display update locks (at the CRTC's register offset) ----
inline constexpr reg32 MASTER_UPDATE_LOCK{0x60E0};
inline constexpr field MASTER_UPDATE_LOCK_BIT{0, 1};
inline constexpr field MASTER_UPDATE_MODE_FIELD{0, 3};   // of the CRTC's master update mode
inline constexpr uint32_t MASTER_UPDATE_MODE_VALUE = 3;   // updates wait for the lock's release
inline constexpr reg32 CRTC_UPDATE_LOCK{0x60E8};
inline constexpr reg32 GRPH_UPDATE{0x6144};
inline constexpr field GRPH_UPDATE_LOCK{16, 1};
inline constexpr field GRPH_SURFACE_UPDATE_PENDING{2, 1};

// ---- display scaler (at the CRTC's register offset) ----
inline constexpr reg32 SCL_COEF_RAM_SELECT{0x6578};
inline constexpr field SCL_COEF_TABLE{16, 8};
inline constexpr field SCL_COEF_PHASE{8, 8};
inline constexpr field SCL_COEF_WORD{0, 8};
inline constexpr reg32 SCL_COEF_RAM_DATA{0x657C};
inline constexpr reg32 SCL_TAP_CONTROL{0x6594};
inline constexpr reg32 SCL_BYPASS_CONTROL{0x659C};
inline constexpr reg32 SCL_MANUAL_REPLICATE_CONTROL{0x65A4};
inline constexpr reg32 SCL_HORZ_FILTER_CONTROL{0x65B0};
inline constexpr reg32 SCL_VERT_FILTER_CONTROL{0x65C0};
inline constexpr reg32 SCL_DITHER_CONTROL{0x65D4};
inline constexpr reg32 SCL_AUTOMATIC_MODE_CONTROL{0x65D8};
// The coefficient RAM: four tables of nine phases, 3, 3, 4 and 2 words each.
inline constexpr uint32_t SCL_COEF_TABLES = 4;
inline constexpr uint32_t SCL_COEF_PHASES = 9;
inline constexpr uint32_t SCL_COEF_WORDS[SCL_COEF_TABLES] = {3, 3, 4, 2};
inline constexpr uint32_t SCL_COEF_MAX_WORDS = 4;

}  // namespace rv515
