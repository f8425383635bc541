// Plane objects: sources of pixels for a crtc.
#pragma once

#include <cstdint>

#include "framework/drm/core/drm_modeset_lock.h"
#include "framework/drm/modeset/drm_mode_object.h"
#include "platform/core.h"

struct drm_device;
struct drm_plane;
struct drm_crtc;
struct drm_framebuffer;
struct drm_property;
struct drm_plane_state;

// The number doubles as the initial value of the plane's type property.
enum drm_plane_type : uint32_t {
    DRM_PLANE_TYPE_OVERLAY = 0,
    DRM_PLANE_TYPE_PRIMARY = 1,
    DRM_PLANE_TYPE_CURSOR = 2,
};

// Hooks with an int result report success as 0. update_plane and disable_plane are called without
// a null test, so a driver must supply them; set_property and atomic_destroy_state may be null.
struct drm_plane_ops {
    // The crtc_ rectangle counts whole pixels, while the src_ rectangle is in 16.16 fixed point.
    int (*update_plane)(drm_plane* plane, drm_crtc* crtc, drm_framebuffer* fb, int crtc_x, int crtc_y,
                        uint32_t crtc_w, uint32_t crtc_h, uint32_t src_x, uint32_t src_y, uint32_t src_w,
                        uint32_t src_h);
    int (*disable_plane)(drm_plane* plane);
    void (*destroy)(drm_plane* plane);
    void (*reset)(drm_plane* plane);
    int (*set_property)(drm_plane* plane, drm_property* property, uint64_t val);
    drm_plane_state* (*atomic_duplicate_state)(drm_plane* plane);
    void (*atomic_destroy_state)(drm_plane* plane, drm_plane_state* state);
    int (*atomic_set_property)(drm_plane* plane, drm_plane_state* state, drm_property* property, uint64_t val);
    int (*atomic_get_property)(drm_plane* plane, const drm_plane_state* state, drm_property* property,
                               uint64_t* val);
};

struct drm_plane_helper_ops {
    int (*prepare_fb)(drm_plane* plane, const drm_plane_state* new_state);
    void (*cleanup_fb)(drm_plane* plane, const drm_plane_state* old_state);
    int (*atomic_check)(drm_plane* plane, drm_plane_state* state);
    void (*atomic_update)(drm_plane* plane, drm_plane_state* old_state);
    void (*atomic_disable)(drm_plane* plane, drm_plane_state* old_state);
};

struct drm_plane {
    drm_device* dev;
    // Link in mode_config.plane_list.
    list_links head;
    // Heap string owned by the plane and freed in drm_plane_cleanup.
    char* name;
    struct drm_modeset_lock mutex;
    drm_mode_object base;
    // One bit per CRTC index: 0x5 allows the CRTCs with index 0 and 2.
    uint32_t possible_crtcs;
    // The plane's own copy, so the caller's table need not outlive the init call.
    uint32_t* format_types;
    uint32_t format_count;
    bool format_default;
    // Changes together with fb: both are set by a successful update and both are cleared by a
    // successful disable.
    drm_crtc* crtc;
    drm_framebuffer* fb;       // one reference held
    drm_framebuffer* old_fb;   // the one being replaced during a change
    const drm_plane_ops* funcs;
    drm_object_properties properties;
    drm_plane_type type;
    const drm_plane_helper_ops* helper_private;
    drm_plane_state* state;
};

// The request of a plane update by ids.
struct drm_mode_set_plane {
    uint32_t plane_id;
    uint32_t crtc_id;
    // 0 asks for the plane to be switched off.
    uint32_t fb_id;
    uint32_t flags;
    // Signed, so that a plane may start left of or above the visible area.
    int32_t crtc_x, crtc_y;
    uint32_t crtc_w, crtc_h;
    // Height comes before width here, unlike in crtc_w and crtc_h, which matters when the struct
    // is filled by position. 0x18000 is 1.5 pixels.
    uint32_t src_x, src_y, src_h, src_w;   // 16.16
};

// name_fmt NULL gives "plane-%d".
int drm_universal_plane_init(drm_device* dev, drm_plane* plane, uint32_t possible_crtcs,
                             const drm_plane_ops* funcs, const uint32_t* formats, uint32_t format_count,
                             drm_plane_type type, const char* name_fmt, ...)
    __attribute__((format(printf, 8, 9)));
int drm_plane_init(drm_device* dev, drm_plane* plane, uint32_t possible_crtcs, const drm_plane_ops* funcs,
                   const uint32_t* formats, uint32_t format_count, bool is_primary);
// Takes all mode-set locks itself, whereas drm_plane_force_disable takes none.
void drm_plane_cleanup(drm_plane* plane);
int drm_plane_check_pixel_format(const drm_plane* plane, uint32_t format);
void drm_plane_force_disable(drm_plane* plane);
int drm_plane_set_obj_prop(drm_plane* plane, drm_property* property, uint64_t value);
int drm_mode_setplane(drm_device* dev, const drm_mode_set_plane* req);
