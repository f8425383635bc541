// Framebuffers: reference-counted descriptions of memory a plane scans out.
#pragma once

#include <cstdint>

#include "framework/drm/modeset/drm_mode_object.h"
#include "platform/core.h"

// Declares the framebuffer object, the request that describes its layout and the driver callbacks.
// A framebuffer lives as long as its reference count is above zero, and its id can go earlier than
// the object itself.
struct drm_device;
struct drm_file;
struct drm_clip_rect;
struct drm_framebuffer;

struct drm_mode_fb_cmd2 {
    uint32_t fb_id;
    uint32_t width, height;
    uint32_t pixel_format;
    uint32_t flags;
    // Not copied by drm_fb_fill_from_mode_cmd, as the framebuffer has no field for them.
    uint32_t handles[4];
    uint32_t pitches[4];
    uint32_t offsets[4];
    uint64_t modifier[4];
};

struct drm_framebuffer_ops {
    // Required: called without a null check, and with fb_lock released.
    void (*destroy)(drm_framebuffer* fb);
    int (*create_handle)(drm_framebuffer* fb, drm_file* file, uint32_t* handle);
    int (*dirty)(drm_framebuffer* fb, drm_file* file, uint32_t flags, uint32_t color, drm_clip_rect* clips,
                 uint32_t num_clips);
};

struct drm_framebuffer {
    drm_device* dev;
    // Starts at 1 for the creator; reaching 0 in drm_framebuffer_unreference frees the object.
    int32_t refcount;
    list_links head;
    // An id of 0 here means that lookup can no longer find it.
    drm_mode_object base;
    const drm_framebuffer_ops* funcs;
    uint32_t pitches[4];
    uint32_t offsets[4];
    uint64_t modifier[4];
    uint32_t width, height;
    // 0 for YUV formats, like bits_per_pixel.
    int32_t depth;
    int32_t bits_per_pixel;
    uint32_t flags;
    uint32_t pixel_format;
    list_links filp_head;
};

int drm_framebuffer_init(drm_device* dev, drm_framebuffer* fb, const drm_framebuffer_ops* funcs);
drm_framebuffer* drm_framebuffer_lookup(drm_device* dev, uint32_t id);
void drm_framebuffer_reference(drm_framebuffer* fb);
void drm_framebuffer_unreference(drm_framebuffer* fb);
void drm_framebuffer_free(drm_framebuffer* fb);
void drm_framebuffer_unregister_private(drm_framebuffer* fb);
void drm_framebuffer_cleanup(drm_framebuffer* fb);
void drm_framebuffer_remove(drm_framebuffer* fb);
void drm_fb_fill_from_mode_cmd(drm_framebuffer* fb, const drm_mode_fb_cmd2* cmd);
