// The mode configuration of a device: its locks, id maps, object lists and
// counts, size limits, output-poll state and the standard properties.
#pragma once

#include <cstdint>

#include "framework/drm/core/drm_modeset_lock.h"
#include "host/lib/id_map.h"
#include "host/workqueue.h"
#include "platform/core.h"

// Declares the state that mode setting shares across one device: the lock and id maps behind mode
// object lookup, the lists that fix object order, and the driver's entry points. Objects get their
// ids from crtc_idr under idr_mutex, while drm_modeset_lock_all takes mutex first and then
// connection_mutex and the CRTC and plane locks, walking crtc_list and plane_list. Property
// pointers kept here are the keys by which an object's property values are found.
struct drm_device;
struct drm_framebuffer;
struct drm_mode_fb_cmd2;
struct drm_atomic_state;
struct drm_property;
struct drm_file;

// Table of driver callbacks, reached through the const funcs pointer of drm_mode_config, so the
// core can read the table but not patch it.
struct drm_mode_config_ops {
    drm_framebuffer* (*fb_create)(drm_device* dev, drm_file* file, const drm_mode_fb_cmd2* cmd);
    void (*output_poll_changed)(drm_device* dev);
    int (*atomic_check)(drm_device* dev, drm_atomic_state* state);
    int (*atomic_commit)(drm_device* dev, drm_atomic_state* state, bool nonblock);
    drm_atomic_state* (*atomic_state_alloc)(drm_device* dev);
    void (*atomic_state_clear)(drm_atomic_state* state);
    void (*atomic_state_free)(drm_atomic_state* state);
};

struct drm_mode_config {
    // Stays held from drm_modeset_lock_all until drm_modeset_unlock_all, not just for one list
    // walk.
    host_mutex mutex;
    // First lock drm_modeset_lock_all_ctx takes, ahead of every CRTC and plane lock.
    struct drm_modeset_lock connection_mutex;
    drm_acquire_ctx* acquire_ctx;   // of drm_modeset_lock_all, NULL when none

    host_mutex idr_mutex;   // guards both id maps
    // Ids start at 1, and an entry may be a reservation marker instead of an object, so read it
    // through the drm_mode_object_find functions.
    id_map crtc_idr;        // every mode object
    id_map tile_idr;

    host_mutex fb_lock;
    int32_t num_fb;
    list_links fb_list;

    int32_t num_connector;
    id_map connector_ida;   // indexes from 0
    list_links connector_list;
    int32_t num_encoder;
    list_links encoder_list;
    int32_t num_overlay_plane;
    int32_t num_total_plane;
    // Order matters here and in crtc_list and encoder_list: an object's index is its position in
    // the list.
    list_links plane_list;
    int32_t num_crtc;
    list_links crtc_list;
    list_links property_list;

    int32_t min_width, min_height;
    int32_t max_width, max_height;
    const drm_mode_config_ops* funcs;
    uint32_t fb_base;

    bool poll_enabled;
    bool poll_running;
    bool delayed_event;
    delayed_work_item output_poll_work;

    host_mutex blob_lock;
    list_links property_blob_list;

    // Properties are matched by address, so attach, set and get must all be given the same
    // pointer.
    drm_property* edid_property;
    drm_property* dpms_property;
    drm_property* path_property;
    drm_property* tile_property;
    drm_property* plane_type_property;
    drm_property* rotation_property;
    drm_property* prop_src_x;
    drm_property* prop_src_y;
    drm_property* prop_src_w;
    drm_property* prop_src_h;
    drm_property* prop_crtc_x;
    drm_property* prop_crtc_y;
    drm_property* prop_crtc_w;
    drm_property* prop_crtc_h;
    drm_property* prop_fb_id;
    drm_property* prop_crtc_id;
    drm_property* prop_active;
    drm_property* prop_mode_id;
    drm_property* dvi_i_subconnector_property;
    drm_property* dvi_i_select_subconnector_property;
    drm_property* tv_subconnector_property;
    drm_property* tv_select_subconnector_property;
    drm_property* tv_mode_property;
    drm_property* tv_left_margin_property;
    drm_property* tv_right_margin_property;
    drm_property* tv_top_margin_property;
    drm_property* tv_bottom_margin_property;
    drm_property* tv_brightness_property;
    drm_property* tv_contrast_property;
    drm_property* tv_flicker_reduction_property;
    drm_property* tv_overscan_property;
    drm_property* tv_saturation_property;
    drm_property* tv_hue_property;
    drm_property* scaling_mode_property;
    drm_property* aspect_ratio_property;
    drm_property* dirty_info_property;
    drm_property* degamma_lut_property;
    drm_property* degamma_lut_size_property;
    drm_property* ctm_property;
    drm_property* gamma_lut_property;
    drm_property* gamma_lut_size_property;
    drm_property* suggested_x_property;
    drm_property* suggested_y_property;
};

void drm_mode_config_init(drm_device* dev);
void drm_mode_config_reset(drm_device* dev);
void drm_mode_config_cleanup(drm_device* dev);
