/*
 * Hands out device-wide ids for mode objects, resolves ids back to objects, and keeps each
 * object's table of property values. An object enters the id map either at once or as a
 * reservation that drm_mode_object_publish later swaps for the real pointer, and it leaves through
 * drm_mode_object_unregister. The map is changed under idr_mutex, and the lookups differ in which
 * types they are willing to return. The index helpers at the end derive an object's number from
 * its place in the device lists.
 */
#include "framework/drm/modeset/drm_mode_object.h"

#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_atomic.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_encoder.h"
#include "framework/drm/modeset/drm_plane.h"
#include "framework/drm/modeset/drm_property.h"
#include "host/lib/errno.h"
#include "host/lib/list.h"
#include "host/mutex.h"
#include "platform/core.h"

namespace {

// A reserved id holds this marker until the object is published, so the map
// never hands the id out twice while lookups still miss it.
constinit char reserved_marker;
void* const RESERVED = &reserved_marker;

// Linear search by pointer; -1 means the property was never attached, which the callers turn into
// -EINVAL.
int find_property(const drm_object_properties* props, const drm_property* property)
{
    for (int i = 0; i < props->count; ++i)
        if (props->properties[i] == property)
            return i;
    return -1;
}

// Counts entries up to obj and gives -1 when it is not on the list. The index is not stored, so
// removing an earlier entry lowers it by one.
template <typename T, list_links T::*Member>
int list_index(list_links* head, const T* obj)
{
    int index = 0;
    for (T* cur : list_range<T, Member>(head)) {
        if (cur == obj)
            return index;
        ++index;
    }
    return -1;
}

}  // namespace

int drm_mode_object_add(drm_device* dev, drm_mode_object* obj, uint32_t type, bool publish)
{
    drm_mode_config* config = &dev->mode_config;
    int ret;
    {
        mutex_guard lock(config->idr_mutex);
        // Allocation starts at 1, which keeps 0 free to mean "no id".
        ret = id_map_alloc(&config->crtc_idr, publish ? static_cast<void*>(obj) : RESERVED, 1);
    }
    // On failure obj is left untouched, so its id does not change.
    if (ret < 0)
        return ret;
    obj->id = static_cast<uint32_t>(ret);
    obj->type = type;
    return 0;
}

int drm_mode_object_get(drm_device* dev, drm_mode_object* obj, uint32_t type)
{
    return drm_mode_object_add(dev, obj, type, true);
}

void drm_mode_object_publish(drm_device* dev, drm_mode_object* obj)
{
    drm_mode_config* config = &dev->mode_config;
    mutex_guard lock(config->idr_mutex);
    // Only a reservation is replaced; an object already published, or an id no longer in the map,
    // is left as it is.
    if (id_map_find(&config->crtc_idr, obj->id) != RESERVED)
        return;
    // The id was just freed and is the lowest free one at or above itself.
    id_map_remove(&config->crtc_idr, obj->id);
    id_map_alloc(&config->crtc_idr, obj, obj->id);
}

void drm_mode_object_unregister(drm_device* dev, drm_mode_object* obj)
{
    // Lets callers unregister an object that never got an id.
    if (!obj->id)
        return;
    drm_mode_config* config = &dev->mode_config;
    mutex_guard lock(config->idr_mutex);
    id_map_remove(&config->crtc_idr, obj->id);
}

drm_mode_object* drm_mode_object_find_locked(drm_device* dev, uint32_t id)
{
    void* p = id_map_find(&dev->mode_config.crtc_idr, id);
    // A reserved id looks the same to the caller as an unknown one.
    if (!p || p == RESERVED)
        return nullptr;
    auto* obj = static_cast<drm_mode_object*>(p);
    // The map entry can exist before the object's own id field is written, so an object whose
    // field does not match yet is treated as missing.
    return obj->id == id ? obj : nullptr;
}

drm_mode_object* drm_mode_object_find_counted(drm_device* dev, uint32_t id, uint32_t type)
{
    // The mutex is dropped on return and no reference is taken, so the caller's own lock must keep
    // the object alive until it has counted it.
    mutex_guard lock(dev->mode_config.idr_mutex);
    drm_mode_object* obj = drm_mode_object_find_locked(dev, id);
    return obj && obj->type == type ? obj : nullptr;
}

drm_mode_object* drm_mode_object_find(drm_device* dev, uint32_t id, uint32_t type)
{
    mutex_guard lock(dev->mode_config.idr_mutex);
    drm_mode_object* obj = drm_mode_object_find_locked(dev, id);
    if (!obj)
        return nullptr;
    if (type != DRM_MODE_OBJECT_ANY && obj->type != type)
        return nullptr;
    // Tested on the object, not on the requested type, so asking for a framebuffer or blob by its
    // exact type also gives NULL.
    if (obj->type == DRM_MODE_OBJECT_FB || obj->type == DRM_MODE_OBJECT_BLOB)
        return nullptr;
    return obj;
}

void drm_object_attach_property(drm_mode_object* obj, drm_property* property, uint64_t init_val)
{
    drm_object_properties* props = obj->properties;
    // With all 24 slots used the property is not added, and later set or get calls for it return
    // -EINVAL.
    if (props->count == DRM_OBJECT_MAX_PROPERTY)
        return;
    props->properties[props->count] = property;
    props->values[props->count] = init_val;
    props->count++;
    if (property->flags & DRM_MODE_PROP_ATOMIC)
        props->atomic_count++;
}

int drm_object_property_set_value(drm_mode_object* obj, drm_property* property, uint64_t val)
{
    int i = find_property(obj->properties, property);
    if (i < 0)
        return -EINVAL;
    obj->properties->values[i] = val;
    return 0;
}

int drm_object_property_get_value(drm_mode_object* obj, drm_property* property, uint64_t* val)
{
    int i = find_property(obj->properties, property);
    if (i < 0)
        return -EINVAL;
    drm_device* dev = property->dev;
    // For atomic drivers a changeable property is read through drm_atomic_get_property; the values
    // array answers only for immutable ones and for drivers without DRIVER_ATOMIC.
    if ((dev->driver->features & DRIVER_ATOMIC) && !(property->flags & DRM_MODE_PROP_IMMUTABLE))
        return drm_atomic_get_property(obj, property, val);
    *val = obj->properties->values[i];
    return 0;
}

int drm_crtc_index(drm_crtc* crtc)
{
    return list_index<drm_crtc, &drm_crtc::head>(&crtc->dev->mode_config.crtc_list, crtc);
}

int drm_encoder_index(drm_encoder* encoder)
{
    return list_index<drm_encoder, &drm_encoder::head>(&encoder->dev->mode_config.encoder_list, encoder);
}

int drm_plane_index(drm_plane* plane)
{
    return list_index<drm_plane, &drm_plane::head>(&plane->dev->mode_config.plane_list, plane);
}

// Inverse of drm_plane_index: it walks the same list in the same order. A negative index or one
// past the end matches nothing and gives NULL.
drm_plane* drm_plane_from_index(drm_device* dev, int idx)
{
    int i = 0;
    for (drm_plane* plane : list_range<drm_plane, &drm_plane::head>(&dev->mode_config.plane_list))
        if (i++ == idx)
            return plane;
    return nullptr;
}
