#include "framework/drm/modeset/drm_plane.h"

#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_framebuffer.h"
#include "framework/drm/modeset/drm_modeset_lock_all.h"
#include "framework/drm/modeset/drm_property.h"
#include "host/lib/errno.h"
#include "host/lib/format.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/log.h"

int drm_universal_plane_init(drm_device* dev, drm_plane* plane, uint32_t possible_crtcs,
                             const drm_plane_ops* funcs, const uint32_t* formats, uint32_t format_count,
                             drm_plane_type type, const char* name_fmt, ...)
{
    drm_mode_config* config = &dev->mode_config;
    int ret = drm_mode_object_get(dev, &plane->base, DRM_MODE_OBJECT_PLANE);
    if (ret)
        return ret;
    drm_modeset_lock_init(&plane->mutex);
    plane->base.properties = &plane->properties;
    plane->dev = dev;
    plane->funcs = funcs;
    plane->format_types = static_cast<uint32_t*>(kmalloc(sizeof(uint32_t) * (format_count ? format_count : 1)));
    if (!plane->format_types) {
        drm_mode_object_unregister(dev, &plane->base);
        return -ENOMEM;
    }
    if (name_fmt) {
        va_list args;
        va_start(args, name_fmt);
        plane->name = kvasprintf(name_fmt, args);
        va_end(args);
    } else {
        plane->name = kasprintf("plane-%d", config->num_total_plane);
    }
    if (!plane->name) {
        kfree(plane->format_types);
        plane->format_types = nullptr;
        drm_mode_object_unregister(dev, &plane->base);
        return -ENOMEM;
    }
    if (format_count)
        memcpy(plane->format_types, formats, sizeof(uint32_t) * format_count);
    plane->format_count = format_count;
    plane->possible_crtcs = possible_crtcs;
    plane->type = type;
    list_add_tail(&plane->head, &config->plane_list);
    config->num_total_plane++;
    if (type == DRM_PLANE_TYPE_OVERLAY)
        config->num_overlay_plane++;

    drm_object_attach_property(&plane->base, config->plane_type_property, type);
    if (dev->driver->features & DRIVER_ATOMIC) {
        drm_property* atomic_props[] = {config->prop_fb_id,  config->prop_crtc_id, config->prop_crtc_x,
                                        config->prop_crtc_y, config->prop_crtc_w,  config->prop_crtc_h,
                                        config->prop_src_x,  config->prop_src_y,   config->prop_src_w,
                                        config->prop_src_h};
        for (drm_property* p : atomic_props)
            drm_object_attach_property(&plane->base, p, 0);
    }
    return 0;
}

int drm_plane_init(drm_device* dev, drm_plane* plane, uint32_t possible_crtcs, const drm_plane_ops* funcs,
                   const uint32_t* formats, uint32_t format_count, bool is_primary)
{
    return drm_universal_plane_init(dev, plane, possible_crtcs, funcs, formats, format_count,
                                    is_primary ? DRM_PLANE_TYPE_PRIMARY : DRM_PLANE_TYPE_OVERLAY, nullptr);
}

void drm_plane_cleanup(drm_plane* plane)
{
    drm_device* dev = plane->dev;
    drm_modeset_lock_all(dev);
    kfree(plane->format_types);
    drm_mode_object_unregister(dev, &plane->base);
    list_del_init(&plane->head);
    dev->mode_config.num_total_plane--;
    if (plane->type == DRM_PLANE_TYPE_OVERLAY)
        dev->mode_config.num_overlay_plane--;
    drm_modeset_unlock_all(dev);
    if (plane->state && plane->funcs->atomic_destroy_state)
        plane->funcs->atomic_destroy_state(plane, plane->state);
    kfree(plane->name);
    memset(plane, 0, sizeof(*plane));
}

int drm_plane_check_pixel_format(const drm_plane* plane, uint32_t format)
{
    for (uint32_t i = 0; i < plane->format_count; ++i)
        if (plane->format_types[i] == format)
            return 0;
    return -EINVAL;
}

void drm_plane_force_disable(drm_plane* plane)
{
    if (!plane->fb)
        return;
    plane->old_fb = plane->fb;
    int ret = plane->funcs->disable_plane(plane);
    if (ret) {
        print_log("DRM Error failed to disable plane with busy fb\n");
        plane->old_fb = nullptr;
        return;
    }
    drm_framebuffer_unreference(plane->old_fb);
    plane->old_fb = nullptr;
    plane->fb = nullptr;
    plane->crtc = nullptr;
}

int drm_plane_set_obj_prop(drm_plane* plane, drm_property* property, uint64_t value)
{
    if (!plane->funcs->set_property)
        return -EINVAL;
    int ret = plane->funcs->set_property(plane, property, value);
    if (ret == 0)
        drm_object_property_set_value(&plane->base, property, value);
    return ret;
}

int drm_plane_index(drm_plane* plane)
{
    return list_index<drm_plane, &drm_plane::head>(&plane->dev->mode_config.plane_list, plane);
}

drm_plane* drm_plane_from_index(drm_device* dev, int idx)
{
    int i = 0;
    for (drm_plane* plane : list_range<drm_plane, &drm_plane::head>(&dev->mode_config.plane_list))
        if (i++ == idx)
            return plane;
    return nullptr;
}
