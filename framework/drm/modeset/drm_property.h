// Typed object properties, reference-counted byte blobs and tile groups.
#pragma once

#include <cstdint>

#include "framework/drm/modeset/drm_mode_object.h"
#include "platform/core.h"

struct drm_device;
struct drm_file;
struct drm_crtc;

// Legacy types are single bits that can be tested by masking. Extended types share the 0xffc0
// field and are numbers within it, so 0x40 and 0x80 have to be compared as whole values. IMMUTABLE
// and ATOMIC lie outside both type masks and can be combined with a type without changing what
// kind of property it is.
enum : uint32_t {
    DRM_MODE_PROP_PENDING = 0x1,
    DRM_MODE_PROP_RANGE = 0x2,
    DRM_MODE_PROP_IMMUTABLE = 0x4,
    DRM_MODE_PROP_ENUM = 0x8,
    DRM_MODE_PROP_BLOB = 0x10,
    DRM_MODE_PROP_BITMASK = 0x20,
    DRM_MODE_PROP_LEGACY_TYPE = DRM_MODE_PROP_RANGE | DRM_MODE_PROP_ENUM | DRM_MODE_PROP_BLOB |
                                DRM_MODE_PROP_BITMASK,
    DRM_MODE_PROP_EXTENDED_TYPE = 0xffc0,
    DRM_MODE_PROP_OBJECT = 0x40,
    DRM_MODE_PROP_SIGNED_RANGE = 0x80,
    DRM_MODE_PROP_ATOMIC = 0x80000000,
};

// Size of the whole array, so a terminated name has at most 31 characters.
inline constexpr int DRM_PROP_NAME_LEN = 32;

struct drm_property_enum {
    uint64_t value;
    // The links are embedded in the entry, so copying an entry by value would give links that its
    // neighbours do not point back to.
    list_links head;
    char name[DRM_PROP_NAME_LEN];
};

struct drm_property {
    list_links head;
    drm_mode_object base;
    uint32_t flags;
    char name[DRM_PROP_NAME_LEN];
    uint32_t num_values;
    uint64_t* values;
    drm_device* dev;
    list_links enum_list;
};

struct drm_property_blob {
    drm_mode_object base;
    drm_device* dev;
    int32_t refcount;
    // Two separate sets of links let one blob be on two lists at the same time.
    list_links head_global;
    list_links head_file;
    uint32_t length;
    // The bytes follow the header in the same allocation. sizeof does not count them, and
    // assigning one struct to another would copy the header without the data.
    uint8_t data[];
};

struct drm_tile_group {
    int32_t refcount;
    drm_device* dev;
    int32_t id;
    // Raw bytes, as many as the topology arguments below declare. They are not a string, so a zero
    // byte does not end them.
    uint8_t group_data[8];
};

struct drm_prop_enum_list {
    int type;   // value, or bit number for bitmasks
    const char* name;
};

// The first six values are shift counts, the two masks are already shifted. DRM_ROTATE_90 becomes
// 1u << 1 = 0x2, which is DRM_ROTATE_90_BIT in drm_rect.h, and 0x30 covers bits 4 and 5.
enum : uint32_t {
    DRM_ROTATE_0 = 0,   // bit numbers
    DRM_ROTATE_90 = 1,
    DRM_ROTATE_180 = 2,
    DRM_ROTATE_270 = 3,
    DRM_REFLECT_X = 4,
    DRM_REFLECT_Y = 5,
    DRM_ROTATE_MASK = 0xf,
    DRM_REFLECT_MASK = 0x30,
};

// With flags 0x84 (immutable signed range) the extended field is 0x80, so SIGNED_RANGE matches
// while RANGE (0x2) does not. Without an extended type, one shared bit is enough, so a mask of
// several legacy types also works there.
inline bool drm_property_type_is(const drm_property* property, uint32_t type)
{
    if (property->flags & DRM_MODE_PROP_EXTENDED_TYPE)
        return (property->flags & DRM_MODE_PROP_EXTENDED_TYPE) == type;
    return property->flags & type;
}

drm_property* drm_property_create(drm_device* dev, uint32_t flags, const char* name, uint32_t num_values);
drm_property* drm_property_create_enum(drm_device* dev, uint32_t flags, const char* name,
                                       const drm_prop_enum_list* props, uint32_t num_values);
// An entry's type is a bit number here, 4 standing for 0x10, so it has to be 0 to 63 to name a bit
// of the 64-bit supported_bits.
drm_property* drm_property_create_bitmask(drm_device* dev, uint32_t flags, const char* name,
                                          const drm_prop_enum_list* props, uint32_t num_props,
                                          uint64_t supported_bits);
drm_property* drm_property_create_range(drm_device* dev, uint32_t flags, const char* name, uint64_t min,
                                        uint64_t max);
// The bounds are signed here. Passing -1 to the unsigned variant would turn it into the largest
// 64-bit value.
drm_property* drm_property_create_signed_range(drm_device* dev, uint32_t flags, const char* name, int64_t min,
                                               int64_t max);
drm_property* drm_property_create_object(drm_device* dev, uint32_t flags, const char* name, uint32_t type);
drm_property* drm_property_create_bool(drm_device* dev, uint32_t flags, const char* name);
int drm_property_add_enum(drm_property* property, int index, uint64_t value, const char* name);
void drm_property_destroy(drm_device* dev, drm_property* property);

bool drm_property_change_valid_get(drm_property* property, uint64_t value, drm_mode_object** ref);
void drm_property_change_valid_put(drm_property* property, drm_mode_object* ref);

// Length 0 or above 0xffffffd7: ERR_PTR(-22).
drm_property_blob* drm_property_create_blob(drm_device* dev, uint32_t length, const void* data);
drm_property_blob* drm_property_reference_blob(drm_property_blob* blob);
void drm_property_unreference_blob(drm_property_blob* blob);
drm_property_blob* drm_property_lookup_blob(drm_device* dev, uint32_t id);
// Per-client blobs live on a list of the client; the caller passes that list.
void drm_property_destroy_user_blobs(drm_device* dev, list_links* file_blobs);
// replace points to the caller's own blob pointer, so the call can put another blob in its place.
int drm_property_replace_global_blob(drm_device* dev, drm_property_blob** replace, uint32_t length,
                                     const void* data, drm_mode_object* obj_holds_id,
                                     drm_property* prop_holds_id);

// The 8 in the parameter is not enforced, since the array decays to a pointer. The caller must
// supply eight readable bytes.
drm_tile_group* drm_mode_create_tile_group(drm_device* dev, const uint8_t topology[8]);
drm_tile_group* drm_mode_get_tile_group(drm_device* dev, const uint8_t topology[8]);
void drm_mode_put_tile_group(drm_device* dev, drm_tile_group* tg);

int drm_mode_create_dvi_i_properties(drm_device* dev);
// The array arrives as a bare pointer, so num_modes is what tells its length.
int drm_mode_create_tv_properties(drm_device* dev, uint32_t num_modes, const char* const modes[]);
int drm_create_scaling_mode_property(drm_device* dev);
int drm_mode_create_aspect_ratio_property(drm_device* dev);
int drm_mode_create_dirty_info_property(drm_device* dev);
int drm_mode_create_suggested_offset_properties(drm_device* dev);
drm_property* drm_mode_create_rotation_property(drm_device* dev, uint32_t supported_rotations);
uint32_t drm_rotation_simplify(uint32_t rotation, uint32_t supported_rotations);

const char* drm_get_dpms_name(int val);
const char* drm_get_dvi_i_select_name(int val);
const char* drm_get_dvi_i_subconnector_name(int val);
const char* drm_get_tv_select_name(int val);
const char* drm_get_tv_subconnector_name(int val);
const char* drm_get_connector_status_name(int status);
const char* drm_get_subpixel_order_name(int order);
