// What the display core calls in the rest of the display code: the BIOS
// readers that create the outputs, the CRTC set-up of both BIOS kinds, the
// DisplayPort AUX and link code, the encoder, audio and console code, the
// legacy BIOS and the per-CRTC hooks. Some of these do nothing yet; they
// keep the order of the set-up in place until their code joins.
#pragma once

#include <cstdint>

#include "display/atombios_dp.h"
#include "display/atombios_outputs.h"
#include "display/crtc_hooks.h"
#include "display/vazodu_mode.h"
#include "framework/drm/modeset/drm_modes.h"

struct drm_device;
struct vazodu_device;
struct vazodu_crtc;
struct vazodu_connector;
struct vazodu_encoder;
struct vazodu_encoder_tmds_int;

// ---- ATOM BIOS outputs and CRTCs (display/atombios_outputs.h) ----
// Runs the INIT action of every transmitter and external encoder.
void atombios_encoder_init_all(vazodu_device* rdev);
// The display-engine clock (and its spread spectrum) from family 39 on.
void atombios_display_engine_clock_init(vazodu_device* rdev);
// Switches an external (bridge) encoder's DDC so the EDID can be read.
void atombios_ext_encoder_setup_ddc(drm_encoder* encoder);

// ---- DisplayPort ----
inline constexpr int ATOM_TRANSMITTER_ACTION_POWER_ON = 12;
inline constexpr int ATOM_TRANSMITTER_ACTION_POWER_OFF = 13;
// The AUX channel, sink type and receiver capabilities: display/atombios_dp.h.
drm_mode_status atombios_dp_mode_valid(drm_connector* connector, drm_display_mode* mode);
bool atombios_dp_needs_link_train(vazodu_connector* connector);
// An eDP panel's power (action 12 on, 13 off); true when it went through.
bool atombios_set_edp_panel_power(drm_connector* connector, int action);

// ---- MST ----
// 1 when the sink switched to MST (the connector then reports itself
// disconnected), 0 otherwise.
int vazodu_mst_probe(vazodu_connector* connector);
int vazodu_mst_init(vazodu_connector* connector);
int vazodu_mst_check_status(vazodu_connector* connector);

// ---- encoders, audio and console ----
// On a connected digital sink picks the encoder's audio and enables it, else
// disables it.
void vazodu_audio_detect(drm_connector* connector, drm_encoder* encoder, drm_connector_status status);
int vazodu_fbdev_init(vazodu_device* rdev);

// ---- the legacy BIOS (families 0 to 17) ----
// The legacy BIOS's PLL table into the device's clock record; false, with
// nothing written, when there is none.
bool vazodu_combios_get_clock_info(vazodu_device* rdev);
bool vazodu_combios_connectors_from_bios(vazodu_device* rdev);
bool vazodu_combios_connectors_from_board_table(vazodu_device* rdev);
bool vazodu_combios_read_hardcoded_edid(vazodu_device* rdev);
// A fresh copy of the BIOS's EDID (released with drm_edid_free); empty when none.
edid_view vazodu_combios_get_hardcoded_edid(vazodu_device* rdev);
int vazodu_combios_get_tv_std(vazodu_device* rdev);
void vazodu_combios_update_connected_scratch(drm_connector* connector, drm_encoder* encoder, bool connected);
bool vazodu_combios_get_tmds_info(vazodu_encoder* encoder, vazodu_encoder_tmds_int* tmds);
bool vazodu_combios_default_tmds_info(vazodu_encoder* encoder, vazodu_encoder_tmds_int* tmds);
// The register block and helper table of a legacy CRTC.
void vazodu_legacy_init_crtc(vazodu_device* rdev, vazodu_crtc* crtc);
// The dot clock in kHz that the first CRTC's pixel PLL makes for a mode's
// clock, by the search a mode set runs (`odd_post_div`: the output takes odd
// post dividers, as the DACs do); 0 when no dividers exist.
uint32_t vazodu_legacy_pll_clock(vazodu_device* rdev, uint32_t clock_khz, bool odd_post_div);

// ---- the per-CRTC hooks: display/crtc_hooks.h ----
