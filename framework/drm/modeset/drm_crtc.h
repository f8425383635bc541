// CRTC objects (one display controller scanning out a framebuffer with a
// timing), their operation tables and the mode-set argument.
#pragma once

#include <cstdint>

#include "framework/drm/core/drm_modeset_lock.h"
#include "framework/drm/modeset/drm_mode_object.h"
#include "framework/drm/modeset/drm_modes.h"
#include "platform/core.h"

struct drm_device;
struct drm_crtc;
struct drm_file;
struct drm_plane;
struct drm_connector;
struct drm_framebuffer;
struct drm_property;
struct drm_crtc_state;
struct drm_pending_vblank_event;

// Arguments of one mode set, read by drm_crtc_set_config, which passes the same structure on to
// the driver's hook.
struct drm_mode_set {
    drm_framebuffer* fb;   // NULL switches the crtc off
    drm_crtc* crtc;
    drm_display_mode* mode;
    // Where the top left corner of the screen lies within the framebuffer.
    uint32_t x, y;
    // Array of num_connectors pointers.
    drm_connector** connectors;
    uint32_t num_connectors;
};

// The driver's entry points for one crtc; the crtc keeps a pointer, so the table must outlive it.
struct drm_crtc_ops {
    void (*reset)(drm_crtc* crtc);
    int (*cursor_set)(drm_crtc* crtc, drm_file* file, uint32_t handle, uint32_t width, uint32_t height);
    // The same as cursor_set with the cursor's hot spot added.
    int (*cursor_set2)(drm_crtc* crtc, drm_file* file, uint32_t handle, uint32_t width, uint32_t height,
                       int32_t hot_x, int32_t hot_y);
    int (*cursor_move)(drm_crtc* crtc, int x, int y);
    void (*gamma_set)(drm_crtc* crtc, uint16_t* r, uint16_t* g, uint16_t* b, uint32_t start, uint32_t size);
    void (*destroy)(drm_crtc* crtc);
    // Call it through drm_crtc_set_config: that function adjusts the primary planes' framebuffer
    // references after the hook returns, which a direct call would miss.
    int (*set_config)(drm_mode_set* set);
    int (*page_flip)(drm_crtc* crtc, drm_framebuffer* fb, drm_pending_vblank_event* event, uint32_t flags);
    int (*set_property)(drm_crtc* crtc, drm_property* property, uint64_t val);
    drm_crtc_state* (*atomic_duplicate_state)(drm_crtc* crtc);
    // May be NULL; drm_crtc_cleanup tests it before the call.
    void (*atomic_destroy_state)(drm_crtc* crtc, drm_crtc_state* state);
    int (*atomic_set_property)(drm_crtc* crtc, drm_crtc_state* state, drm_property* property, uint64_t val);
    int (*atomic_get_property)(drm_crtc* crtc, const drm_crtc_state* state, drm_property* property,
                               uint64_t* val);
};

// Hooks for the helper layer, reached through helper_private and separate from funcs.
struct drm_crtc_helper_ops {
    void (*dpms)(drm_crtc* crtc, int mode);
    void (*prepare)(drm_crtc* crtc);
    void (*commit)(drm_crtc* crtc);
    // Returns false to refuse the mode; changes go into adjusted_mode, while mode is read-only.
    bool (*mode_fixup)(drm_crtc* crtc, const drm_display_mode* mode, drm_display_mode* adjusted_mode);
    int (*mode_set)(drm_crtc* crtc, drm_display_mode* mode, drm_display_mode* adjusted_mode, int x, int y,
                    drm_framebuffer* old_fb);
    void (*mode_set_nofb)(drm_crtc* crtc);
    int (*mode_set_base)(drm_crtc* crtc, int x, int y, drm_framebuffer* old_fb);
    int (*mode_set_base_atomic)(drm_crtc* crtc, drm_framebuffer* fb, int x, int y, int enter);
    void (*load_lut)(drm_crtc* crtc);
    void (*disable)(drm_crtc* crtc);
    void (*enable)(drm_crtc* crtc);
    int (*atomic_check)(drm_crtc* crtc, drm_crtc_state* state);
    // Runs before the plane updates of a commit, and atomic_flush after them. Both receive the
    // state being replaced; the new one is already in crtc->state.
    void (*atomic_begin)(drm_crtc* crtc, drm_crtc_state* old_state);
    void (*atomic_flush)(drm_crtc* crtc, drm_crtc_state* old_state);
};

struct drm_crtc {
    drm_device* dev;
    // Link in mode_config.crtc_list, which drm_crtc_set_config walks in full.
    list_links head;
    // Owned; allocated by drm_crtc_init_with_planes and freed by drm_crtc_cleanup.
    char* name;
    struct drm_modeset_lock mutex;
    drm_mode_object base;
    // May be NULL, as may cursor; code that follows these pointers has to test them first.
    drm_plane* primary;
    drm_plane* cursor;
    bool enabled;
    // The mode as requested, while hwmode is the timing programmed after adjustments.
    drm_display_mode mode;
    drm_display_mode hwmode;
    int32_t x, y;
    const drm_crtc_ops* funcs;
    // Entries per channel, so green starts at gamma_store[gamma_size] and blue at twice that; 0
    // when there is no table.
    uint32_t gamma_size;
    uint16_t* gamma_store;   // all red, then green, then blue
    const drm_crtc_helper_ops* helper_private;
    drm_object_properties properties;
    // May be NULL, which the viewport check and cleanup both allow for.
    drm_crtc_state* state;
    drm_acquire_ctx* acquire_ctx;
};

// name_fmt NULL gives "crtc-%d".
int drm_crtc_init_with_planes(drm_device* dev, drm_crtc* crtc, drm_plane* primary, drm_plane* cursor,
                              const drm_crtc_ops* funcs, const char* name_fmt, ...)
    __attribute__((format(printf, 6, 7)));
void drm_crtc_cleanup(drm_crtc* crtc);
// Throws away the present gamma table even when the size stays the same.
int drm_crtc_set_gamma_size(drm_crtc* crtc, uint32_t gamma_size);
void drm_crtc_get_hv_timing(const drm_display_mode* mode, int* hdisplay, int* vdisplay);
// Returns 0 when the mode fits and -ENOSPC otherwise.
int drm_crtc_check_viewport(const drm_crtc* crtc, int x, int y, const drm_display_mode* mode,
                            const drm_framebuffer* fb);
void drm_crtc_enable_color_mgmt(drm_crtc* crtc, uint32_t degamma_lut_size, uint32_t gamma_lut_size);
// The one entry for a mode set from outside; keeps the primary planes'
// framebuffer references.
int drm_crtc_set_config(drm_mode_set* set);
