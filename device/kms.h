// The driver record's client and vblank hooks (the information request is
// declared with the request blocks in device/vazodu_ioctl.h).
#pragma once

#include <cstdint>

#include "host/time.h"

struct drm_device;
struct drm_file;

// Request bits of the scan-out query (drm_driver's get_scanout_position; its
// result bits are DRM_SCANOUTPOS_*).
enum : uint32_t {
    VAZODU_SCANOUTPOS_DISTANCE_TO_VBLANK_START = 0x80000000u,
    VAZODU_SCANOUTPOS_USE_REAL_VBLANK_START = 0x40000000u,
};

// Gives the client its own GPU address space from family 50 on.
int vazodu_driver_open(drm_device* dev, drm_file* file);
void vazodu_driver_preclose(drm_device* dev, drm_file* file);
void vazodu_driver_postclose(drm_device* dev, drm_file* file);

// The CRTC's frame counter, one ahead from the start of vblank on: the
// hardware counts a frame only where the scan-out position wraps.
uint32_t vazodu_get_vblank_counter(drm_device* dev, int crtc);
int vazodu_enable_vblank(drm_device* dev, int crtc);
void vazodu_disable_vblank(drm_device* dev, int crtc);
int vazodu_get_vblank_timestamp(drm_device* dev, int crtc, int* max_error_ns, sec_usec* time, uint32_t flags);
