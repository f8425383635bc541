// The header every mode object begins with: a device-wide id, a type tag and
// the values of the properties attached to it.
#pragma once

#include <cstdint>

struct drm_device;
struct drm_property;
struct drm_crtc;
struct drm_encoder;
struct drm_plane;

// Each tag repeats one byte four times so a stray id is easy to spot in a dump.
enum : uint32_t {
    DRM_MODE_OBJECT_CRTC = 0xcccccccc,
    DRM_MODE_OBJECT_CONNECTOR = 0xc0c0c0c0,
    DRM_MODE_OBJECT_ENCODER = 0xe0e0e0e0,
    DRM_MODE_OBJECT_MODE = 0xdededede,
    DRM_MODE_OBJECT_PROPERTY = 0xb0b0b0b0,
    DRM_MODE_OBJECT_FB = 0xfbfbfbfb,
    DRM_MODE_OBJECT_BLOB = 0xbbbbbbbb,
    DRM_MODE_OBJECT_PLANE = 0xeeeeeeee,
    DRM_MODE_OBJECT_ANY = 0,
};

inline constexpr int DRM_OBJECT_MAX_PROPERTY = 24;

struct drm_object_properties {
    int32_t count;
    int32_t atomic_count;
    drm_property* properties[DRM_OBJECT_MAX_PROPERTY];
    uint64_t values[DRM_OBJECT_MAX_PROPERTY];
};

struct drm_mode_object {
    uint32_t id;     // 0 while the object has none
    uint32_t type;
    drm_object_properties* properties;   // NULL for objects without properties
};

// Lowest free id from 1; with publish false the id is only reserved and
// lookups miss the object until drm_mode_object_publish.
int drm_mode_object_add(drm_device* dev, drm_mode_object* obj, uint32_t type, bool publish);
int drm_mode_object_get(drm_device* dev, drm_mode_object* obj, uint32_t type);
void drm_mode_object_publish(drm_device* dev, drm_mode_object* obj);
void drm_mode_object_unregister(drm_device* dev, drm_mode_object* obj);
// Never returns framebuffers or blobs: those are counted and have lookups of
// their own that take a reference under the lock.
drm_mode_object* drm_mode_object_find(drm_device* dev, uint32_t id, uint32_t type);
// The object under id whatever its type, NULL when none is published; the
// caller holds the id mutex.
drm_mode_object* drm_mode_object_find_locked(drm_device* dev, uint32_t id);
// The published object of exactly this type, under the id mutex, for the
// counted lookups (framebuffers, blobs) that take their reference under a
// lock of their own.
drm_mode_object* drm_mode_object_find_counted(drm_device* dev, uint32_t id, uint32_t type);

void drm_object_attach_property(drm_mode_object* obj, drm_property* property, uint64_t init_val);
int drm_object_property_set_value(drm_mode_object* obj, drm_property* property, uint64_t val);
int drm_object_property_get_value(drm_mode_object* obj, drm_property* property, uint64_t* val);

int drm_crtc_index(drm_crtc* crtc);
int drm_encoder_index(drm_encoder* encoder);
int drm_plane_index(drm_plane* plane);
drm_plane* drm_plane_from_index(drm_device* dev, int idx);
