// The generic atomic check and blocking commit for drivers programmed through
// the helper operation tables, default object states, and legacy requests
// expressed as atomic updates.
#pragma once

#include <cstdint>

#include "framework/drm/modeset/drm_atomic.h"

struct drm_mode_set;

// The legacy path in drm_crtc_helper.cpp calls this when crtc->state is still null, so that the
// duplicate call after it has a state to copy.
void drm_atomic_helper_crtc_reset(drm_crtc* crtc);
void __drm_atomic_helper_crtc_duplicate_state(drm_crtc* crtc, drm_crtc_state* state);
// A null result means the copy could not be allocated, and callers turn it into -ENOMEM. Until the
// copy is installed in crtc->state, the caller has to destroy it on each error path.
drm_crtc_state* drm_atomic_helper_crtc_duplicate_state(drm_crtc* crtc);
void __drm_atomic_helper_crtc_destroy_state(drm_crtc_state* state);
// The state is passed separately because it need not be the current one: callers hand in a
// rejected new state or the old one just replaced.
void drm_atomic_helper_crtc_destroy_state(drm_crtc* crtc, drm_crtc_state* state);
// Plays the same part as the crtc reset: it runs before the first duplicate when plane->state is
// null.
void drm_atomic_helper_plane_reset(drm_plane* plane);
void __drm_atomic_helper_plane_duplicate_state(drm_plane* plane, drm_plane_state* state);
drm_plane_state* drm_atomic_helper_plane_duplicate_state(drm_plane* plane);
void __drm_atomic_helper_plane_destroy_state(drm_plane_state* state);
void drm_atomic_helper_plane_destroy_state(drm_plane* plane, drm_plane_state* state);
void __drm_atomic_helper_connector_reset(drm_connector* connector, drm_connector_state* conn_state);
void drm_atomic_helper_connector_reset(drm_connector* connector);
void __drm_atomic_helper_connector_duplicate_state(drm_connector* connector, drm_connector_state* state);
drm_connector_state* drm_atomic_helper_connector_duplicate_state(drm_connector* connector);
void __drm_atomic_helper_connector_destroy_state(drm_connector_state* state);
void drm_atomic_helper_connector_destroy_state(drm_connector* connector, drm_connector_state* state);

int drm_atomic_helper_check_modeset(drm_device* dev, drm_atomic_state* state);
int drm_atomic_helper_check_planes(drm_device* dev, drm_atomic_state* state);
int drm_atomic_helper_check(drm_device* dev, drm_atomic_state* state);

int drm_atomic_helper_commit(drm_device* dev, drm_atomic_state* state, bool nonblock);
// Can fail, so it belongs before drm_atomic_helper_swap_state. The hardware steps after the swap
// return void and have no way to refuse the update.
int drm_atomic_helper_prepare_planes(drm_device* dev, drm_atomic_state* state);
// From here on the objects point at their new states and the drm_atomic_state holds the previous
// ones, which is why the later steps name their parameter old_state.
void drm_atomic_helper_swap_state(drm_device* dev, drm_atomic_state* state);
void drm_atomic_helper_commit_modeset_disables(drm_device* dev, drm_atomic_state* old_state);
void drm_atomic_helper_commit_planes(drm_device* dev, drm_atomic_state* old_state, bool active_only);
void drm_atomic_helper_commit_modeset_enables(drm_device* dev, drm_atomic_state* old_state);
void drm_atomic_helper_wait_for_vblanks(drm_device* dev, drm_atomic_state* old_state);
void drm_atomic_helper_cleanup_planes(drm_device* dev, drm_atomic_state* old_state);
void drm_atomic_helper_commit_planes_on_crtc(drm_crtc_state* old_crtc_state);
void drm_atomic_helper_disable_planes_on_crtc(drm_crtc* crtc, bool atomic);
void drm_atomic_helper_update_legacy_modeset_state(drm_device* dev, drm_atomic_state* old_state);

// The crtc rectangle is in whole pixels, while the src rectangle is in 16.16 fixed point: a source
// width of 1920 pixels is passed as 1920 << 16, or 125829120.
int drm_atomic_helper_update_plane(drm_plane* plane, drm_crtc* crtc, drm_framebuffer* fb, int crtc_x, int crtc_y,
                                   uint32_t crtc_w, uint32_t crtc_h, uint32_t src_x, uint32_t src_y,
                                   uint32_t src_w, uint32_t src_h);
int drm_atomic_helper_disable_plane(drm_plane* plane);
int __drm_atomic_helper_disable_plane(drm_plane* plane, drm_plane_state* plane_state);
int drm_atomic_helper_set_config(drm_mode_set* set);
int drm_atomic_helper_update_output_state(drm_mode_set* set, drm_atomic_state* state);
int drm_atomic_helper_disable_all(drm_device* dev, drm_acquire_ctx* ctx);
// The returned state is what drm_atomic_helper_resume takes to bring the display back, so the
// caller must keep it in between.
drm_atomic_state* drm_atomic_helper_suspend(drm_device* dev);
int drm_atomic_helper_resume(drm_device* dev, drm_atomic_state* state);
drm_atomic_state* drm_atomic_helper_duplicate_state(drm_device* dev, drm_acquire_ctx* ctx);
int drm_atomic_helper_crtc_set_property(drm_crtc* crtc, drm_property* property, uint64_t val);
int drm_atomic_helper_plane_set_property(drm_plane* plane, drm_property* property, uint64_t val);
int drm_atomic_helper_connector_set_property(drm_connector* connector, drm_property* property, uint64_t val);
int drm_atomic_helper_page_flip(drm_crtc* crtc, drm_framebuffer* fb, drm_pending_vblank_event* event,
                                uint32_t flags);
int drm_atomic_helper_connector_dpms(drm_connector* connector, int mode);
void drm_atomic_helper_legacy_gamma_set(drm_crtc* crtc, uint16_t* red, uint16_t* green, uint16_t* blue,
                                        uint32_t start, uint32_t size);
