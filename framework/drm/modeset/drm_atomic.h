// Atomic updates: per-object states collected, checked and committed together.
#pragma once

#include <cstdint>

#include "framework/drm/core/drm_modeset_lock.h"
#include "framework/drm/modeset/drm_modes.h"

struct drm_device;
struct drm_crtc;
struct drm_plane;
struct drm_connector;
struct drm_encoder;
struct drm_framebuffer;
struct drm_property;
struct drm_property_blob;
struct drm_pending_vblank_event;
struct drm_mode_object;
struct drm_atomic_state;
struct fence;

// Each value is a separate bit, so flags can be combined in one 32-bit word: allow-modeset with
// legacy set-config is 1 | 4 = 5.
enum : uint32_t {
    DRM_ATOMIC_ALLOW_MODESET = 1u << 0,
    DRM_ATOMIC_LEGACY_CURSOR_UPDATE = 1u << 1,
    DRM_ATOMIC_LEGACY_SET_CONFIG = 1u << 2,
};

struct drm_crtc_state {
    drm_crtc* crtc;
    bool enable;
    bool active;
    // These bit-fields share storage, so no pointer to one can be taken, and writing one rewrites
    // its neighbours; two threads must not set different flags of the same state unlocked.
    bool planes_changed : 1;
    bool mode_changed : 1;
    bool active_changed : 1;
    bool connectors_changed : 1;
    bool color_mgmt_changed : 1;
    // A 32-bit mask has room for at most 32 objects of each kind.
    uint32_t plane_mask;
    uint32_t connector_mask;
    uint32_t encoder_mask;
    uint32_t last_vblank_count;
    drm_display_mode adjusted_mode;
    drm_display_mode mode;
    drm_property_blob* mode_blob;
    drm_property_blob* degamma_lut;
    drm_property_blob* ctm;
    drm_property_blob* gamma_lut;
    drm_pending_vblank_event* event;
    drm_atomic_state* state;
};

struct drm_plane_state {
    drm_plane* plane;
    drm_crtc* crtc;
    drm_framebuffer* fb;   // one reference held
    // The struct keyword is needed because the member has the same name as its type; without it
    // the name would change meaning inside the class, which GCC rejects.
    struct fence* fence;
    // Positions are signed but sizes are not. Cast before comparing them: a crtc_x of -16 compared
    // directly with a crtc_w of 64 turns into 4294967280 and counts as the larger.
    int32_t crtc_x, crtc_y;
    uint32_t crtc_w, crtc_h;
    // 1920 source pixels are stored as 1920 << 16 = 125829120, so shift right by 16 before
    // comparing with whole pixels. Height comes before width here, the reverse of crtc_w and
    // crtc_h, which matters for positional initialisers.
    uint32_t src_x, src_y, src_h, src_w;   // 16.16
    uint32_t rotation;
    drm_atomic_state* state;
};

struct drm_connector_state {
    drm_connector* connector;
    drm_crtc* crtc;
    drm_encoder* best_encoder;
    drm_atomic_state* state;
};

struct drm_atomic_state {
    drm_device* dev;
    uint32_t flags;
    drm_plane** planes;
    drm_plane_state** plane_states;
    drm_crtc** crtcs;
    drm_crtc_state** crtc_states;
    // The only length kept in this struct; the plane and CRTC arrays carry no count of their own.
    int32_t num_connector;
    drm_connector** connectors;
    drm_connector_state** connector_states;
    drm_acquire_ctx* acquire_ctx;
};

// Reads flags set earlier, so the answer is only as current as they are. A state with just
// planes_changed or color_mgmt_changed set gives false, and a change of enable counts only through
// one of the three flags tested.
inline bool drm_atomic_crtc_needs_modeset(const drm_crtc_state* state)
{
    return state->mode_changed || state->active_changed || state->connectors_changed;
}

drm_atomic_state* drm_atomic_state_alloc(drm_device* dev);
int drm_atomic_state_init(drm_device* dev, drm_atomic_state* state);
void drm_atomic_state_default_clear(drm_atomic_state* state);
void drm_atomic_state_clear(drm_atomic_state* state);
void drm_atomic_state_free(drm_atomic_state* state);

// Each returns the state or ERR_PTR(code).
drm_crtc_state* drm_atomic_get_crtc_state(drm_atomic_state* state, drm_crtc* crtc);
// A failure is an error code inside a non-null pointer, so test it with IS_ERR; a null check would
// let it through.
drm_plane_state* drm_atomic_get_plane_state(drm_atomic_state* state, drm_plane* plane);
drm_connector_state* drm_atomic_get_connector_state(drm_atomic_state* state, drm_connector* connector);
// The state already in the update, NULL when the object is not in it.
drm_crtc_state* drm_atomic_get_existing_crtc_state(drm_atomic_state* state, drm_crtc* crtc);
drm_plane_state* drm_atomic_get_existing_plane_state(drm_atomic_state* state, drm_plane* plane);
int drm_atomic_add_affected_connectors(drm_atomic_state* state, drm_crtc* crtc);
int drm_atomic_add_affected_planes(drm_atomic_state* state, drm_crtc* crtc);

int drm_atomic_set_mode_for_crtc(drm_crtc_state* state, const drm_display_mode* mode);
int drm_atomic_set_mode_prop_for_crtc(drm_crtc_state* state, drm_property_blob* blob);
// Takes the address of the blob slot so that the slot itself can be changed. replaced needs a real
// bool: color_mgmt_changed is a bit-field and cannot be passed by address, so use a local and copy
// it over.
void drm_atomic_replace_property_blob(drm_property_blob** blob, drm_property_blob* new_blob, bool* replaced);
int drm_atomic_set_crtc_for_plane(drm_plane_state* plane_state, drm_crtc* crtc);
void drm_atomic_set_fb_for_plane(drm_plane_state* plane_state, drm_framebuffer* fb);
int drm_atomic_set_crtc_for_connector(drm_connector_state* conn_state, drm_crtc* crtc);

int drm_atomic_crtc_set_property(drm_crtc* crtc, drm_crtc_state* state, drm_property* property, uint64_t val);
int drm_atomic_plane_set_property(drm_plane* plane, drm_plane_state* state, drm_property* property, uint64_t val);
int drm_atomic_connector_set_property(drm_connector* connector, drm_connector_state* state,
                                      drm_property* property, uint64_t val);
int drm_atomic_get_property(drm_mode_object* obj, drm_property* property, uint64_t* val);

int drm_atomic_check_only(drm_atomic_state* state);
int drm_atomic_commit(drm_atomic_state* state);
int drm_atomic_nonblocking_commit(drm_atomic_state* state);
void drm_atomic_legacy_backoff(drm_atomic_state* state);
void drm_atomic_clean_old_fb(drm_device* dev, uint32_t plane_mask, int ret);
