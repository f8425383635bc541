// The ATOM encoders' mode-set side: the encoder mode the BIOS tables take,
// the helper tables of DAC, digital and external encoders, the output,
// DAC, TV, DVO, LVDS/TMDS and external-encoder commands, CRTC source
// selection, load detection and the BIOS-driven backlight.
#pragma once

#include <cstdint>

struct drm_connector;
struct drm_encoder;
struct drm_encoder_helper_ops;
struct vazodu_device;
struct vazodu_encoder;

// The encoder modes of the BIOS tables.
inline constexpr int ATOM_ENCODER_MODE_DP = 0;
inline constexpr int ATOM_ENCODER_MODE_LVDS = 1;
inline constexpr int ATOM_ENCODER_MODE_DVI = 2;
inline constexpr int ATOM_ENCODER_MODE_HDMI = 3;
inline constexpr int ATOM_ENCODER_MODE_DP_MST = 5;
inline constexpr int ATOM_ENCODER_MODE_TV = 13;
inline constexpr int ATOM_ENCODER_MODE_CRT = 15;
inline constexpr int ATOM_ENCODER_MODE_DVO = 16;

// External-encoder actions.
inline constexpr int EXTERNAL_ENCODER_ACTION_V3_ENCODER_INIT = 7;
inline constexpr int EXTERNAL_ENCODER_ACTION_V3_ENCODER_SETUP = 15;
inline constexpr int EXTERNAL_ENCODER_ACTION_V3_DACLOAD_DETECTION = 18;
inline constexpr int EXTERNAL_ENCODER_ACTION_V3_DDC_SETUP = 20;

extern const drm_encoder_helper_ops atombios_dac_helper_ops;
extern const drm_encoder_helper_ops atombios_dig_helper_ops;
extern const drm_encoder_helper_ops atombios_ext_encoder_helper_ops;

int atombios_get_encoder_mode(drm_encoder* encoder);
// The bit-depth reduction (truncate or dither to the monitor's depth) of each
// display generation, run by the encoders' prepare step and defined with the
// family: the displays before the DIG blocks, families 18 to 30 (asic/r100);
// DCE3, families 31 to 38 (asic/r600); DCE4 to DCE6, families 39 to 56
// (asic/evergreen); DCE8, families 57 to 61, which reduces 10-bit sinks too
// (asic/cik).
void rs600_program_fmt(drm_encoder* encoder);
void r600_program_fmt(drm_encoder* encoder);
void evergreen_program_fmt(drm_encoder* encoder);
void cik_program_fmt(drm_encoder* encoder);
void atombios_encoder_dpms(drm_encoder* encoder, int mode);
// The bits-per-colour code of the encoder's CRTC (2 without one).
uint8_t atombios_bpc_code(drm_encoder* encoder);
void atombios_external_encoder_setup(drm_encoder* encoder, drm_encoder* ext_encoder, int action);
// Routes the encoder's CRTC to it (table 42).
void atombios_set_encoder_crtc_source(drm_encoder* encoder);

// Backlight: whether the BIOS lets the GPU drive it, and the level.
bool atombios_has_backlight_encoder(vazodu_device* rdev);
uint8_t atombios_get_backlight_level(vazodu_encoder* encoder);
void atombios_set_backlight_level(vazodu_encoder* encoder, uint8_t level);
void atombios_backlight_init(vazodu_encoder* encoder, drm_connector* connector);
