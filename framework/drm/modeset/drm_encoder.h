// Encoder objects: turn a crtc's pixel stream into a signal.
#pragma once

#include <cstdint>

#include "framework/drm/modeset/drm_mode_object.h"
#include "framework/drm/modeset/drm_modes.h"
#include "platform/core.h"

// Describes an encoder, the callbacks behind it and the type values that select its default name.
// The caller provides the storage, drm_encoder_init registers it, and drm_encoder_cleanup
// unregisters and clears it. The mode configuration code reaches encoders through their list links
// and calls reset and destroy through funcs.
struct drm_device;
struct drm_encoder;
struct drm_crtc;
struct drm_bridge;
struct drm_connector;
struct drm_crtc_state;
struct drm_connector_state;

// These values index the name table behind drm_get_encoder_type_name, so a new type needs a name
// at the same position.
enum : uint32_t {
    DRM_MODE_ENCODER_NONE = 0,
    DRM_MODE_ENCODER_DAC = 1,
    DRM_MODE_ENCODER_TMDS = 2,
    DRM_MODE_ENCODER_LVDS = 3,
    DRM_MODE_ENCODER_TVDAC = 4,
    DRM_MODE_ENCODER_VIRTUAL = 5,
    DRM_MODE_ENCODER_DSI = 6,
    DRM_MODE_ENCODER_DPMST = 7,
};

// reset is optional and skipped when null; destroy is called unchecked by drm_mode_config_cleanup,
// so it must be set.
struct drm_encoder_ops {
    void (*reset)(drm_encoder* encoder);
    void (*destroy)(drm_encoder* encoder);
};

struct drm_encoder_helper_ops {
    void (*dpms)(drm_encoder* encoder, int mode);
    bool (*mode_fixup)(drm_encoder* encoder, const drm_display_mode* mode, drm_display_mode* adjusted_mode);
    void (*prepare)(drm_encoder* encoder);
    void (*commit)(drm_encoder* encoder);
    void (*mode_set)(drm_encoder* encoder, drm_display_mode* mode, drm_display_mode* adjusted_mode);
    drm_crtc* (*get_crtc)(drm_encoder* encoder);
    int (*detect)(drm_encoder* encoder, drm_connector* connector);
    void (*disable)(drm_encoder* encoder);
    void (*enable)(drm_encoder* encoder);
    int (*atomic_check)(drm_encoder* encoder, drm_crtc_state* crtc_state, drm_connector_state* conn_state);
};

// drm_encoder_init leaves possible_crtcs, possible_clones, crtc, bridge and helper_private as it
// finds them.
struct drm_encoder {
    drm_device* dev;
    list_links head;
    drm_mode_object base;
    // Heap string owned by the encoder and freed in drm_encoder_cleanup.
    char* name;
    uint32_t encoder_type;
    uint32_t possible_crtcs;    // bit i: the crtc of index i
    uint32_t possible_clones;
    drm_crtc* crtc;             // the crtc it feeds, NULL when none
    drm_bridge* bridge;         // first bridge of its chain
    const drm_encoder_ops* funcs;
    const drm_encoder_helper_ops* helper_private;
};

// name_fmt NULL gives "<type name>-<object id>".
int drm_encoder_init(drm_device* dev, drm_encoder* encoder, const drm_encoder_ops* funcs,
                     uint32_t encoder_type, const char* name_fmt, ...) __attribute__((format(printf, 5, 6)));
// Does not free the struct itself.
void drm_encoder_cleanup(drm_encoder* encoder);
const char* drm_get_encoder_type_name(uint32_t encoder_type);
