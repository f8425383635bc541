// Connector objects: output sockets with their monitor, modes and status.
#pragma once

#include <cstdint>

#include "framework/drm/modeset/drm_cmdline_mode.h"
#include "framework/drm/modeset/drm_mode_object.h"
#include "framework/drm/modeset/drm_modes.h"
#include "host/lib/id_map.h"
#include "platform/core.h"

struct drm_device;
struct drm_connector;
struct drm_encoder;
struct drm_property;
struct drm_property_blob;
struct drm_connector_state;
struct drm_atomic_state;
struct drm_crtc;

// These numbers are part of the DRM user interface and also index the name table and the number
// pools in drm_connector.cpp. Keep them contiguous; a new type needs a name row and a higher
// count.
enum : uint32_t {
    DRM_MODE_CONNECTOR_Unknown = 0,
    DRM_MODE_CONNECTOR_VGA = 1,
    DRM_MODE_CONNECTOR_DVII = 2,
    DRM_MODE_CONNECTOR_DVID = 3,
    DRM_MODE_CONNECTOR_DVIA = 4,
    DRM_MODE_CONNECTOR_Composite = 5,
    DRM_MODE_CONNECTOR_SVIDEO = 6,
    DRM_MODE_CONNECTOR_LVDS = 7,
    DRM_MODE_CONNECTOR_Component = 8,
    DRM_MODE_CONNECTOR_9PinDIN = 9,
    DRM_MODE_CONNECTOR_DisplayPort = 10,
    DRM_MODE_CONNECTOR_HDMIA = 11,
    DRM_MODE_CONNECTOR_HDMIB = 12,
    DRM_MODE_CONNECTOR_TV = 13,
    DRM_MODE_CONNECTOR_eDP = 14,
    DRM_MODE_CONNECTOR_VIRTUAL = 15,
    DRM_MODE_CONNECTOR_DSI = 16,
    DRM_CONNECTOR_TYPE_COUNT = 17,
};

// Starts at 1, so a zeroed connector holds none of these until drm_connector_init sets unknown.
enum drm_connector_status : int32_t {
    connector_status_connected = 1,
    connector_status_disconnected = 2,
    connector_status_unknown = 3,
};

// The same numbers appear in drm_cmdline_mode.force, which drm_connector_init casts to this type.
enum drm_connector_force : int32_t {
    DRM_FORCE_UNSPECIFIED = 0,
    DRM_FORCE_OFF = 1,
    DRM_FORCE_ON = 2,
    DRM_FORCE_ON_DIGITAL = 3,
};

// Bits that may be combined in drm_connector.polled.
enum : uint8_t {
    DRM_CONNECTOR_POLL_HPD = 1,
    DRM_CONNECTOR_POLL_CONNECT = 2,
    DRM_CONNECTOR_POLL_DISCONNECT = 4,
};

// A larger value means a deeper power saving state.
enum : int32_t {
    DRM_MODE_DPMS_ON = 0,
    DRM_MODE_DPMS_STANDBY = 1,
    DRM_MODE_DPMS_SUSPEND = 2,
    DRM_MODE_DPMS_OFF = 3,
};

// Bits combined in drm_display_info.color_formats.
enum : uint32_t {
    DRM_COLOR_FORMAT_RGB444 = 1u << 0,
    DRM_COLOR_FORMAT_YCRCB444 = 1u << 1,
    DRM_COLOR_FORMAT_YCRCB422 = 1u << 2,
};

// Size of encoder_ids; a fourth drm_connector_attach_encoder on one connector fails with -ENOMEM.
inline constexpr int DRM_CONNECTOR_MAX_ENCODER = 3;
inline constexpr int MAX_ELD_BYTES = 128;

// What is known about the attached monitor, embedded in the connector and zeroed with it.
struct drm_display_info {
    uint32_t width_mm;
    uint32_t height_mm;
    uint32_t bpc;             // bits per colour, 0 when not stated
    int32_t subpixel_order;   // as drm_get_subpixel_order_name numbers them
    uint32_t color_formats;
    uint8_t cea_rev;
    uint8_t edid_hdmi_dc_modes;
    uint32_t* bus_formats;    // owned
    // Count of entries, not bytes; 0 whenever drm_display_info_set_bus_formats leaves bus_formats
    // NULL.
    uint32_t num_bus_formats;
};

// The driver's entry points for one connector. The connector keeps just the pointer, so the table
// must outlive it.
struct drm_connector_ops {
    int (*dpms)(drm_connector* connector, int mode);
    void (*reset)(drm_connector* connector);
    drm_connector_status (*detect)(drm_connector* connector, bool force);
    void (*force)(drm_connector* connector);
    int (*fill_modes)(drm_connector* connector, uint32_t max_width, uint32_t max_height);
    int (*set_property)(drm_connector* connector, drm_property* property, uint64_t val);
    void (*destroy)(drm_connector* connector);
    drm_connector_state* (*atomic_duplicate_state)(drm_connector* connector);
    // May be NULL: drm_connector_cleanup tests it and then leaves the state alone.
    void (*atomic_destroy_state)(drm_connector* connector, drm_connector_state* state);
    int (*atomic_set_property)(drm_connector* connector, drm_connector_state* state, drm_property* property,
                               uint64_t val);
    int (*atomic_get_property)(drm_connector* connector, const drm_connector_state* state,
                               drm_property* property, uint64_t* val);
};

// Second table of driver hooks, reached through helper_private and separate from funcs.
struct drm_connector_helper_ops {
    int (*get_modes)(drm_connector* connector);
    drm_mode_status (*mode_valid)(drm_connector* connector, drm_display_mode* mode);
    drm_encoder* (*best_encoder)(drm_connector* connector);
    // Unlike best_encoder it also receives the connector state, so the choice can depend on the
    // update being prepared.
    drm_encoder* (*atomic_best_encoder)(drm_connector* connector, drm_connector_state* state);
};

// Monitors built of several tiles share one group, found by the topology
// bytes of their DisplayID.
struct drm_tile_group {
    // Starts at 1 for the creator; a successful lookup adds one, and the group is freed when a put
    // brings it to 0.
    int32_t refcount;
    drm_device* dev;
    // Allocated from 1, which leaves 0 in the tile property's text to mean no group.
    int32_t id;
    // Raw bytes compared over the full length of 8; there is no terminator.
    uint8_t group_data[8];
};

// A connector's part of an atomic update.
struct drm_connector_state {
    drm_connector* connector;
    drm_crtc* crtc;
    drm_encoder* best_encoder;
    drm_atomic_state* state;
};

// drm_connector_init fills some of these fields and leaves others, such as encoder_ids and
// tile_group, untouched. The memory therefore has to arrive zeroed, or attaching encoders and
// cleanup would act on garbage.
struct drm_connector {
    drm_device* dev;
    // Link in the device's mode_config.connector_list.
    list_links head;
    drm_mode_object base;   // reserved at init, published by drm_connector_register
    // Owned; built by drm_connector_init and freed by drm_connector_cleanup.
    char* name;
    int32_t connector_id;   // index from the device's connector pool
    uint32_t connector_type;
    // Counted from 1 within the type, and the number that ends the name.
    int32_t connector_type_id;
    bool interlace_allowed;
    bool doublescan_allowed;
    bool stereo_allowed;
    // The merged result of probing; the modes on it belong to the connector.
    list_links modes;
    drm_connector_status status;
    // Staging list for one probe, emptied by drm_mode_connector_list_update.
    list_links probed_modes;
    // The modes the last probe dropped, each with the status that dropped
    // it: kept until the next probe so that a refused request can say why.
    list_links pruned_modes;
    drm_display_info display_info;
    const drm_connector_ops* funcs;
    drm_property_blob* edid_blob_ptr;
    drm_object_properties properties;
    // Swapped by drm_connector_set_path_property, as tile_blob_ptr is by
    // drm_connector_set_tile_property.
    drm_property_blob* path_blob_ptr;
    drm_property_blob* tile_blob_ptr;
    uint8_t polled;
    int32_t dpms;
    const drm_connector_helper_ops* helper_private;
    // Written by drm_connector_init when an option is found for this connector's name.
    drm_cmdline_mode cmdline_mode;
    drm_connector_force force;
    bool override_edid;
    // Object ids rather than pointers, filled from the front; 0 marks a free slot.
    uint32_t encoder_ids[DRM_CONNECTOR_MAX_ENCODER];
    // Once this is set, drm_connector_attach_encoder accepts no more encoders.
    drm_encoder* encoder;
    uint8_t eld[MAX_ELD_BYTES];
    bool dvi_dual;
    int32_t max_tmds_clock;       // MHz
    bool latency_present[2];      // progressive, interlaced
    int32_t video_latency[2];
    int32_t audio_latency[2];
    int32_t null_edid_counter;
    int32_t bad_edid_counter;
    bool edid_corrupt;
    drm_connector_state* state;
    // Decides whether the tile fields below are used for the tile property.
    bool has_tile;
    // Holds a counted reference that drm_connector_cleanup drops; NULL without a group.
    drm_tile_group* tile_group;
    bool tile_is_single_monitor;
    uint8_t num_h_tile, num_v_tile;
    uint8_t tile_h_loc, tile_v_loc;
    uint16_t tile_h_size, tile_v_size;
};

int drm_connector_init(drm_device* dev, drm_connector* connector, const drm_connector_ops* funcs,
                       uint32_t connector_type);
int drm_connector_register(drm_connector* connector);
void drm_connector_unregister(drm_connector* connector);
void drm_connector_unregister_all(drm_device* dev);
void drm_connector_cleanup(drm_connector* connector);
int drm_connector_attach_encoder(drm_connector* connector, drm_encoder* encoder);
int drm_display_info_set_bus_formats(drm_display_info* info, const uint32_t* formats, uint32_t num_formats);
const char* drm_get_connector_name(uint32_t connector_type);
void drm_connector_type_ids_init();
void drm_connector_type_ids_destroy();

// Blob-backed connector properties.
int drm_connector_set_path_property(drm_connector* connector, const char* path);
int drm_connector_set_tile_property(drm_connector* connector);

int drm_notify_connector_added(drm_connector* connector);
void drm_notify_connector_removed(drm_connector* connector);

drm_tile_group* drm_mode_create_tile_group(drm_device* dev, const uint8_t topology[8]);
// Returns NULL when no group matches, whereas drm_mode_create_tile_group reports failure as an
// ERR_PTR, so the two results need different tests.
drm_tile_group* drm_mode_get_tile_group(drm_device* dev, const uint8_t topology[8]);
void drm_mode_put_tile_group(drm_device* dev, drm_tile_group* tg);

void drm_mode_probed_add(drm_connector* connector, drm_display_mode* mode);
void drm_mode_connector_list_update(drm_connector* connector);
