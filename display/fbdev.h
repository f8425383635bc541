// The console framebuffer: the device's main framebuffer buffer object (the
// start of VRAM) wrapped in one framebuffer for the console, which the host
// desktop's mode sets reuse at each new size.
#pragma once

#include <cstdint>

#include "display/vazodu_mode.h"
#include "framework/drm/helpers/drm_fb_helper.h"

struct drm_connector;
struct drm_gem_object;
struct vazodu_bo;
struct vazodu_device;

struct vazodu_fbdev {
    drm_fb_helper helper;   // first: the helper's callbacks find the record by it
    vazodu_framebuffer rfb;
    vazodu_device* rdev;
};

// Set when the console framebuffer exists; the desktop's mode sets resize it.
extern drm_framebuffer* main_framebuffer;
extern drm_gem_object* main_framebuffer_object;

int vazodu_fbdev_init(vazodu_device* rdev);
int vazodu_fbdev_probe(drm_fb_helper* helper, drm_fb_helper_surface_size* sizes);
void vazodu_fbdev_fini(vazodu_device* rdev);
bool vazodu_fbdev_robj_is_fb(vazodu_device* rdev, vazodu_bo* robj);
// The console's connectors: MST connectors join and leave as their ports come
// and go.
int vazodu_fbdev_add_connector(vazodu_device* rdev, drm_connector* connector);
int vazodu_fbdev_remove_connector(vazodu_device* rdev, drm_connector* connector);

// The width rounded up to what scan-out can fetch, in pixels; 0 for a depth
// it cannot.
uint32_t vazodu_align_pitch(const vazodu_device* rdev, uint32_t width, uint32_t bpp, bool tiled);
