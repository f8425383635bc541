// The slots of the connector tables: detection, modes and mode checks by
// connector kind, and the encoder look-ups they share.
#pragma once

#include <cstdint>

#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_encoder.h"
#include "framework/drm/modeset/drm_modes.h"

struct drm_device;
struct vazodu_connector;

// The encoder with that mode-object id, NULL for 0 or none.
drm_encoder* vazodu_encoder_by_id(drm_device* dev, uint32_t id);
drm_encoder* vazodu_dvi_best_encoder(drm_connector* connector);

// Calls fn(encoder) for the existing encoders of the connector's ids in
// order, up to the first empty id; the first encoder for which fn returns
// true is the result (NULL when none).
template <typename F>
drm_encoder* vazodu_find_connector_encoder(drm_connector* connector, F fn)
{
    for (uint32_t id : connector->encoder_ids) {
        if (id == 0)
            break;
        drm_encoder* encoder = vazodu_encoder_by_id(connector->dev, id);
        if (encoder && fn(encoder))
            return encoder;
    }
    return nullptr;
}
// Re-runs the mode set of the encoder's enabled CRTC so a property change
// takes effect.
void vazodu_connector_property_mode_set(drm_encoder* encoder);

drm_connector_status vazodu_vga_detect(drm_connector* connector, bool force);
drm_connector_status vazodu_dvi_detect(drm_connector* connector, bool force);
drm_connector_status vazodu_tv_detect(drm_connector* connector, bool force);
drm_connector_status vazodu_lvds_detect(drm_connector* connector, bool force);
drm_connector_status vazodu_dp_detect(drm_connector* connector, bool force);

int vazodu_vga_dvi_get_modes(drm_connector* connector);
int vazodu_lvds_get_modes(drm_connector* connector);
int vazodu_tv_get_modes(drm_connector* connector);
int vazodu_dp_get_modes(drm_connector* connector);

drm_mode_status vazodu_vga_mode_valid(drm_connector* connector, drm_display_mode* mode);
drm_mode_status vazodu_dvi_mode_valid(drm_connector* connector, drm_display_mode* mode);
drm_mode_status vazodu_tv_mode_valid(drm_connector* connector, drm_display_mode* mode);
drm_mode_status vazodu_lvds_mode_valid(drm_connector* connector, drm_display_mode* mode);
drm_mode_status vazodu_dp_mode_valid(drm_connector* connector, drm_display_mode* mode);

// Shared by detection and the mode lists.
int vazodu_connector_ddc_get_modes(drm_connector* connector);
bool vazodu_connector_hpd_status_unchanged(drm_connector* connector);
// Whether the connector's hot-plug pin senses a sink (false without a pin).
bool vazodu_connector_hpd_sensed(vazodu_connector* connector);
drm_connector_status vazodu_connector_analog_encoder_conflict(drm_connector* connector, drm_encoder* encoder,
                                                              drm_connector_status current, bool priority);
