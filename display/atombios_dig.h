// The ATOM BIOS's DIG encoder and transmitter commands and the DIG blocks
// they drive, as the DisplayPort MST code uses them: choosing and releasing a
// DIG block (front end), routing a front end to a CRTC, the encoder and
// transmitter set-up and DisplayPort link training.
#pragma once

#include <cstdint>

struct drm_connector;
struct drm_encoder;
struct vazodu_device;

// Actions of the DIG encoder command.
inline constexpr int ATOM_DISABLE = 0;
inline constexpr int ATOM_ENABLE = 1;
inline constexpr int ATOM_ENCODER_CMD_DP_LINK_TRAINING_START = 0x08;
inline constexpr int ATOM_ENCODER_CMD_DP_LINK_TRAINING_PATTERN1 = 0x09;
inline constexpr int ATOM_ENCODER_CMD_DP_LINK_TRAINING_PATTERN2 = 0x0A;
inline constexpr int ATOM_ENCODER_CMD_DP_LINK_TRAINING_COMPLETE = 0x0B;
inline constexpr int ATOM_ENCODER_CMD_DP_VIDEO_OFF = 0x0C;
inline constexpr int ATOM_ENCODER_CMD_DP_VIDEO_ON = 0x0D;
inline constexpr int ATOM_ENCODER_CMD_SETUP = 0x0F;
inline constexpr int ATOM_ENCODER_CMD_SETUP_PANEL_MODE = 0x10;
inline constexpr int ATOM_ENCODER_CMD_DP_LINK_TRAINING_PATTERN3 = 0x13;

// Actions of the transmitter command.
inline constexpr int ATOM_TRANSMITTER_ACTION_DISABLE = 0;
inline constexpr int ATOM_TRANSMITTER_ACTION_ENABLE = 1;
inline constexpr int ATOM_TRANSMITTER_ACTION_LCD_BLOFF = 2;
inline constexpr int ATOM_TRANSMITTER_ACTION_LCD_BLON = 3;
inline constexpr int ATOM_TRANSMITTER_ACTION_BL_BRIGHTNESS_CONTROL = 4;
inline constexpr int ATOM_TRANSMITTER_ACTION_INIT = 7;
inline constexpr int ATOM_TRANSMITTER_ACTION_SETUP = 10;
inline constexpr int ATOM_TRANSMITTER_ACTION_SETUP_VSEMPH = 11;

// Panel modes of the DIG set-up.
inline constexpr int DP_PANEL_MODE_EXTERNAL_DP = 0;
inline constexpr int DP_PANEL_MODE_INTERNAL_DP2 = 1;
inline constexpr int DP_PANEL_MODE_INTERNAL_DP1 = 0x11;

// A DIG block for the encoder (fe_idx: a hint, -1 none); -1 when none is free.
int atombios_pick_dig_encoder(drm_encoder* encoder, int fe_idx);
void atombios_release_dig_encoder(vazodu_device* rdev, int enc_idx);
void atombios_set_mst_crtc_source(drm_encoder* encoder, int fe);
void atombios_dig_encoder_setup(drm_encoder* encoder, int action, int panel_mode);
void atombios_dig_encoder_setup_override(drm_encoder* encoder, int action, int panel_mode, int enc_override);
void atombios_dig_transmitter_setup(drm_encoder* encoder, int action, uint8_t lane_num, uint8_t lane_set);
void atombios_dig_transmitter_setup_override(drm_encoder* encoder, int action, uint8_t lane_num, uint8_t lane_set,
                                             int fe);
void atombios_dp_link_train(drm_encoder* encoder, drm_connector* connector);
// The DIG part of the encoder dpms: link training and panel power included.
void atombios_dig_dpms(drm_encoder* encoder, int mode);

