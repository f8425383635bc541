// Per-output data of the ATOM BIOS: spread-spectrum settings of the pixel
// PLLs and of the internal clocks, IGP sideport memory, the LCD panel (with
// the BIOS's EDID for it), the internal TMDS PLL settings, the TV standard and
// TV timings, and the DAC adjustments.
#pragma once

#include <cstdint>

#include "framework/drm/modeset/drm_modes.h"

struct vazodu_device;

struct vazodu_ss_info {
    uint16_t percentage;
    uint16_t percentage_divider;   // 100 or 1000
    uint8_t type;
    uint16_t step;
    uint8_t delay;
    uint8_t range;
    uint8_t refdiv;
    uint16_t rate;
    uint16_t amount;
};

// The clocks the internal spread-spectrum table is asked for.
enum vazodu_internal_ss_id : uint8_t {
    ASIC_INTERNAL_MEMORY_SS = 1,
    ASIC_INTERNAL_ENGINE_SS = 2,
    ASIC_INTERNAL_SS_ON_TMDS = 4,
    ASIC_INTERNAL_SS_ON_HDMI = 5,
    ASIC_INTERNAL_SS_ON_LVDS = 6,
    ASIC_INTERNAL_SS_ON_DP = 7,
    ASIC_INTERNAL_SS_ON_DCPLL = 8,
};

bool vazodu_atom_get_ppll_ss_info(vazodu_device* rdev, vazodu_ss_info* ss, int id);
bool vazodu_atom_get_asic_ss_info(vazodu_device* rdev, vazodu_ss_info* ss, int id, uint32_t clock);
bool vazodu_atom_sideport_present(vazodu_device* rdev);

// The LCD panel as the BIOS describes it; the encoder code copies it into its
// own record.
struct atom_panel_info {
    drm_display_mode native_mode;
    uint32_t panel_pwr_delay;   // ms
    uint32_t lcd_misc;
    int lcd_ss_id;
    bool linkb;
};
// False without the LCD table. A valid EDID among the panel's records becomes
// the device's BIOS EDID (rdev->mode_info.bios_hardcoded_edid).
bool vazodu_atom_get_lvds_info(vazodu_device* rdev, uint32_t encoder_object_id, atom_panel_info* panel);

struct vazodu_tmds_pll {
    uint32_t freq;    // 10 kHz; 0xFFFFFFFF ends the list
    uint32_t value;
};
struct vazodu_encoder_tmds_int {
    vazodu_tmds_pll tmds_pll[4];
};
bool vazodu_atom_get_tmds_info(vazodu_device* rdev, vazodu_encoder_tmds_int* tmds);

// "tv standard" property values.
enum vazodu_tv_std : int {
    TV_STD_NTSC = 0,
    TV_STD_PAL = 1,
    TV_STD_PAL_M = 2,
    TV_STD_PAL_60 = 3,
    TV_STD_NTSC_J = 4,
    TV_STD_SCART_PAL = 5,
    TV_STD_SECAM = 6,
    TV_STD_PAL_CN = 7,
    TV_STD_PAL_N = 8,
};
int vazodu_atom_get_tv_std(vazodu_device* rdev);
bool vazodu_atom_get_tv_timings(vazodu_device* rdev, int index, drm_display_mode* mode);

struct vazodu_encoder_primary_dac {
    uint32_t ps2_pdac_adj;
};
struct vazodu_encoder_tv_dac {
    uint32_t ps2_tvdac_adj;
    uint32_t pal_tvdac_adj;
    uint32_t ntsc_tvdac_adj;
    int tv_std;
};
bool vazodu_atom_get_primary_dac_info(vazodu_device* rdev, vazodu_encoder_primary_dac* dac);
bool vazodu_atom_get_tv_dac_info(vazodu_device* rdev, vazodu_encoder_tv_dac* dac);
