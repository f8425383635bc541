// Bridges: extra stages behind an encoder, told about fix-ups, mode sets and
// power changes in step with it.
#pragma once

#include "framework/drm/modeset/drm_modes.h"
#include "platform/core.h"

struct drm_device;
struct drm_bridge;

// Each hook may be null, since it is tested before the call, but the funcs pointer itself is
// dereferenced untested and must be set.
struct drm_bridge_funcs {
    int (*attach)(drm_bridge* bridge);
    // mode is the read-only request and adjusted_mode is what a bridge may alter, seeing the
    // changes of those before it. Returning false rejects the mode for the whole chain.
    bool (*mode_fixup)(drm_bridge* bridge, const drm_display_mode* mode, drm_display_mode* adjusted_mode);
    void (*disable)(drm_bridge* bridge);
    void (*post_disable)(drm_bridge* bridge);
    void (*mode_set)(drm_bridge* bridge, drm_display_mode* mode, drm_display_mode* adjusted_mode);
    void (*pre_enable)(drm_bridge* bridge);
    void (*enable)(drm_bridge* bridge);
};

struct drm_bridge {
    // Must be null before drm_bridge_attach, which takes any other value as already attached.
    drm_device* dev;
    // The next stage in the chain, null at the last; unrelated to list, which links registered
    // bridges.
    drm_bridge* next;
    list_links list;
    const drm_bridge_funcs* funcs;
    void* driver_private;
};

void drm_bridge_add(drm_bridge* bridge);
void drm_bridge_remove(drm_bridge* bridge);
int drm_bridge_attach(drm_device* dev, drm_bridge* bridge);
bool drm_bridge_mode_fixup(drm_bridge* bridge, const drm_display_mode* mode, drm_display_mode* adjusted_mode);
void drm_bridge_disable(drm_bridge* bridge);
void drm_bridge_post_disable(drm_bridge* bridge);
void drm_bridge_mode_set(drm_bridge* bridge, drm_display_mode* mode, drm_display_mode* adjusted_mode);
void drm_bridge_pre_enable(drm_bridge* bridge);
void drm_bridge_enable(drm_bridge* bridge);
