// Atomic updates: per-object states collected, checked and committed together.
#pragma once

#include <cstdint>

#include "framework/drm/core/drm_modeset_lock.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_modes.h"
#include "framework/drm/modeset/drm_plane.h"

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

enum : uint32_t {
    DRM_ATOMIC_ALLOW_MODESET = 1u << 0,
    DRM_ATOMIC_LEGACY_CURSOR_UPDATE = 1u << 1,
    DRM_ATOMIC_LEGACY_SET_CONFIG = 1u << 2,
};

struct drm_atomic_state {
    drm_device* dev;
    uint32_t flags;
    drm_plane** planes;
    drm_plane_state** plane_states;
    drm_crtc** crtcs;
    drm_crtc_state** crtc_states;
    int32_t num_connector;
    drm_connector** connectors;
    drm_connector_state** connector_states;
    drm_acquire_ctx* acquire_ctx;
};

drm_atomic_state* drm_atomic_state_alloc(drm_device* dev);
int drm_atomic_state_init(drm_device* dev, drm_atomic_state* state);
void drm_atomic_state_default_clear(drm_atomic_state* state);
void drm_atomic_state_clear(drm_atomic_state* state);
void drm_atomic_state_free(drm_atomic_state* state);

// Each returns the state or ERR_PTR(code).
drm_crtc_state* drm_atomic_get_crtc_state(drm_atomic_state* state, drm_crtc* crtc);
drm_plane_state* drm_atomic_get_plane_state(drm_atomic_state* state, drm_plane* plane);
drm_connector_state* drm_atomic_get_connector_state(drm_atomic_state* state, drm_connector* connector);
// The state already in the update, NULL when the object is not in it.
drm_crtc_state* drm_atomic_get_existing_crtc_state(drm_atomic_state* state, drm_crtc* crtc);
drm_plane_state* drm_atomic_get_existing_plane_state(drm_atomic_state* state, drm_plane* plane);
int drm_atomic_add_affected_connectors(drm_atomic_state* state, drm_crtc* crtc);
int drm_atomic_add_affected_planes(drm_atomic_state* state, drm_crtc* crtc);

int drm_atomic_set_mode_for_crtc(drm_crtc_state* state, const drm_display_mode* mode);
int drm_atomic_set_mode_prop_for_crtc(drm_crtc_state* state, drm_property_blob* blob);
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
