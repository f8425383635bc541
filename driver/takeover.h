// The host display take-over: once the GPU is up the driver takes the host's
// desktop record, its cursors and hooks, sets the boot mode, and serves the
// mode list and mode set requests.
#pragma once

#include <cstdint>

#include "driver/entry.h"

struct drm_connector;
struct drm_crtc;
struct drm_device;
struct vazodu_device;

uint32_t get_desktop_bpp();

// 0, or -1 when no connected output has a CRTC.
int init_modeset_display(drm_device* dev, video_mode* mode);
// Mode setting off ("-n"): only the cursor hooks, on CRTC 0.
bool init_display(vazodu_device* rdev, video_mode* mode);
// The display hook of the device's load: one of the two above.
void vazodu_display_takeover(vazodu_device* rdev);

bool mode_fits_framebuffer(drm_device* dev, uint32_t width, uint32_t height);
// 0, -1 when no mode fits, or the mode set's error.
int set_mode(drm_device* dev, drm_connector* connector, drm_crtc* crtc, const video_mode* mode, bool strict);

// Request 2: the mode in a kernel copy.
int set_user_mode(const video_mode* mode);
// Request 1: `modes` and `count` are the caller's (user) addresses.
int get_video_modes(void* modes, void* count);
