#include "framework/drm/modeset/drm_mode_object.h"

#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "host/lib/list.h"
#include "host/mutex.h"
#include "platform/core.h"

namespace {

// A reserved id holds this marker until the object is published, so the map
// never hands the id out twice while lookups still miss it.
constinit char reserved_marker;
void* const RESERVED = &reserved_marker;

}  // namespace

int drm_mode_object_add(drm_device* dev, drm_mode_object* obj, uint32_t type, bool publish)
{
    drm_mode_config* config = &dev->mode_config;
    int ret;
    {
        mutex_guard lock(config->idr_mutex);
        ret = id_map_alloc(&config->crtc_idr, publish ? static_cast<void*>(obj) : RESERVED, 1);
    }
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
    if (id_map_find(&config->crtc_idr, obj->id) != RESERVED)
        return;
    // The id was just freed and is the lowest free one at or above itself.
    id_map_remove(&config->crtc_idr, obj->id);
    id_map_alloc(&config->crtc_idr, obj, obj->id);
}

void drm_mode_object_unregister(drm_device* dev, drm_mode_object* obj)
{
    if (!obj->id)
        return;
    drm_mode_config* config = &dev->mode_config;
    mutex_guard lock(config->idr_mutex);
    id_map_remove(&config->crtc_idr, obj->id);
}

drm_mode_object* drm_mode_object_find_locked(drm_device* dev, uint32_t id)
{
    void* p = id_map_find(&dev->mode_config.crtc_idr, id);
    if (!p || p == RESERVED)
        return nullptr;
    auto* obj = static_cast<drm_mode_object*>(p);
    return obj->id == id ? obj : nullptr;
}

drm_mode_object* drm_mode_object_find_counted(drm_device* dev, uint32_t id, uint32_t type)
{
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
    if (obj->type == DRM_MODE_OBJECT_FB || obj->type == DRM_MODE_OBJECT_BLOB)
        return nullptr;
    return obj;
}

