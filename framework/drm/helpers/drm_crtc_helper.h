// Legacy mode setting: routing connectors to encoders and crtcs and driving
// the helper operation tables step by step.
#pragma once

#include "framework/drm/modeset/drm_crtc.h"

struct drm_device;
struct drm_encoder;
struct drm_connector;
struct drm_framebuffer;

bool drm_helper_encoder_in_use(drm_encoder* encoder);
bool drm_helper_crtc_in_use(drm_crtc* crtc);
void drm_encoder_disable(drm_encoder* encoder);
void drm_helper_encoder_dpms(drm_encoder* encoder, int mode);
int drm_helper_choose_crtc_dpms(drm_crtc* crtc);
int drm_helper_choose_encoder_dpms(drm_encoder* encoder);
void drm_helper_disable_unused_locked(drm_device* dev);
void drm_helper_disable_unused(drm_device* dev);
void drm_helper_move_panel_connectors_to_head(drm_device* dev);
bool drm_crtc_helper_set_mode(drm_crtc* crtc, drm_display_mode* mode, int x, int y, drm_framebuffer* old_fb);
int drm_crtc_helper_set_config(drm_mode_set* set);
int drm_helper_connector_dpms(drm_connector* connector, int mode);
void drm_crtc_helper_restore_modes(drm_device* dev);
int drm_helper_crtc_mode_set(drm_crtc* crtc, drm_display_mode* mode, drm_display_mode* adjusted_mode, int x,
                             int y, drm_framebuffer* old_fb);
int drm_helper_crtc_mode_set_base(drm_crtc* crtc, int x, int y, drm_framebuffer* old_fb);
// End of a legacy CRTC mode set: nothing to do on this host.
void crtc_mode_set_done(drm_crtc* crtc);
