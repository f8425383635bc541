// The built-in primary plane of a crtc and the plane commit helpers.
#pragma once

#include <cstdint>

#include "framework/drm/modeset/drm_plane.h"
#include "framework/drm/modeset/drm_rect.h"

struct drm_crtc_ops;
struct drm_connector;

// The factor 1.0 in 16.16 fixed point, 65536: a source width of 1920 << 16 over a destination
// width of 1920 gives exactly this.
inline constexpr int DRM_PLANE_HELPER_NO_SCALING = 1 << 16;

// Read *visible only when the result is 0; some error returns leave it unset.
int drm_plane_helper_check_update(drm_plane* plane, drm_crtc* crtc, drm_framebuffer* fb, drm_rect* src,
                                  drm_rect* dest, const drm_rect* clip, int min_scale, int max_scale,
                                  bool can_position, bool can_update_disabled, bool* visible);
int drm_primary_plane_update(drm_plane* plane, drm_crtc* crtc, drm_framebuffer* fb, int crtc_x, int crtc_y,
                             uint32_t crtc_w, uint32_t crtc_h, uint32_t src_x, uint32_t src_y, uint32_t src_w,
                             uint32_t src_h);
int drm_primary_plane_disable(drm_plane* plane);
void drm_primary_plane_destroy(drm_plane* plane);
extern const drm_plane_ops drm_primary_plane_ops;
// Pass a null list to count only. A result above num_connectors means the list was cut short.
int drm_get_connectors_for_crtc(drm_crtc* crtc, drm_connector** connector_list, int num_connectors);
int drm_crtc_init_with_primary_plane(drm_device* dev, drm_crtc* crtc, const drm_crtc_ops* funcs);

// The caller must not use or free plane_state afterwards, even on failure; on success the plane
// holds it as its current state.
int drm_plane_helper_commit(drm_plane* plane, drm_plane_state* plane_state, drm_framebuffer* old_fb);
int drm_plane_helper_update(drm_plane* plane, drm_crtc* crtc, drm_framebuffer* fb, int crtc_x, int crtc_y,
                            uint32_t crtc_w, uint32_t crtc_h, uint32_t src_x, uint32_t src_y, uint32_t src_w,
                            uint32_t src_h);
int drm_plane_helper_disable(drm_plane* plane);
