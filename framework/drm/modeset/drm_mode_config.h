// Operations on a device's whole mode configuration: set-up, reset and
// tear-down, and the requests that span several kinds of mode object.
#pragma once

#include "framework/drm/core/drm_device.h"

struct drm_framebuffer;
struct drm_mode_set_plane;

void drm_mode_config_init(drm_device* dev);
void drm_mode_config_reset(drm_device* dev);
void drm_mode_config_cleanup(drm_device* dev);

void drm_framebuffer_remove(drm_framebuffer* fb);
// Places a plane on a CRTC with a framebuffer, or takes it off (fb_id 0).
int drm_mode_setplane(drm_device* dev, const drm_mode_set_plane* req);
