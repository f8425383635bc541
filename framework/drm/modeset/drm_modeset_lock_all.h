// Locking sets of mode objects for the legacy requests: every mode object of
// a device at once, or one CRTC with a plane.
#pragma once

#include "framework/drm/core/drm_device.h"

struct drm_crtc;
struct drm_plane;

// Locks the connection mutex and every CRTC and plane. The context is kept
// in mode_config.acquire_ctx until drm_modeset_unlock_all; the locks are
// always taken, with a reserve context when none can be allocated.
int drm_modeset_lock_all_ctx(drm_device* dev, drm_acquire_ctx* ctx);
void drm_modeset_lock_all(drm_device* dev);
void drm_modeset_unlock_all(drm_device* dev);
void drm_warn_on_modeset_not_all_locked(drm_device* dev);

// Locks the CRTC, and the plane and the plane's CRTC when a plane is given;
// the context stays in crtc->acquire_ctx until drm_modeset_unlock_crtc.
void drm_modeset_lock_crtc(drm_crtc* crtc, drm_plane* plane);
void drm_modeset_unlock_crtc(drm_crtc* crtc);
// The context of the CRTC's lock, else that of drm_modeset_lock_all.
drm_acquire_ctx* drm_modeset_legacy_acquire_ctx(drm_crtc* crtc);
