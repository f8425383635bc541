/*
 * Registers planes with a device, checks and carries out requests to show a framebuffer on them,
 * and takes them down again. A request enters through drm_mode_setplane, which turns ids into
 * objects, takes the mode-set locks and then calls update_plane_locked or, for framebuffer id 0,
 * the driver's disable hook. Framebuffer references tie the steps together: plane->fb owns one,
 * and old_fb marks the outgoing one until the driver has answered. A plane's fb and crtc change
 * only after the driver hook has returned 0, so a refused request leaves both as they were.
 */
#include "framework/drm/modeset/drm_plane.h"

#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_atomic.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_crtc_internal.h"
#include "framework/drm/modeset/drm_framebuffer.h"
#include "framework/drm/modeset/drm_property.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/log.h"

namespace {

constexpr int64_t INT32_MAX_VALUE = 0x7fffffff;

// The caller holds every mode-set lock and a reference on fb.
int update_plane_locked(drm_plane* plane, drm_crtc* crtc, drm_framebuffer* fb, const drm_mode_set_plane* req)
{
    // Bit n stands for the CRTC with index n, so a CRTC with index 2 needs 0x4 in possible_crtcs.
    if (!(plane->possible_crtcs & (1u << drm_crtc_index(crtc))))
        return -EINVAL;
    if (drm_plane_check_pixel_format(plane, fb->pixel_format))
        return -EINVAL;
    // Signed: the destination must stay within the 32-bit coordinate space.
    if (static_cast<int32_t>(req->crtc_w) < 0 || static_cast<int32_t>(req->crtc_h) < 0 ||
        static_cast<int64_t>(req->crtc_x) + static_cast<int32_t>(req->crtc_w) > INT32_MAX_VALUE ||
        static_cast<int64_t>(req->crtc_y) + static_cast<int32_t>(req->crtc_h) > INT32_MAX_VALUE)
        return -ERANGE;
    // The source rectangle is in 16.16 fixed point, so the framebuffer size is scaled to match:
    // 1920 becomes 125829120. The 64-bit type keeps sizes of 65536 and more from overflowing.
    uint64_t fb_w = static_cast<uint64_t>(fb->width) << 16;
    uint64_t fb_h = static_cast<uint64_t>(fb->height) << 16;
    // The size is compared first so that the subtraction cannot wrap below zero. With a
    // framebuffer 1920 wide and a source 1280 wide, src_x may be at most 640.0.
    if (req->src_w > fb_w || req->src_x > fb_w - req->src_w || req->src_h > fb_h || req->src_y > fb_h - req->src_h)
        return -ENOSPC;
    plane->old_fb = plane->fb;
    int ret = plane->funcs->update_plane(plane, crtc, fb, req->crtc_x, req->crtc_y, req->crtc_w, req->crtc_h,
                                         req->src_x, req->src_y, req->src_w, req->src_h);
    // plane->fb still owns the old framebuffer's reference here, and the reference on the new one
    // stays with the caller, which drops it.
    if (ret) {
        plane->old_fb = nullptr;
        return ret;
    }
    // From here the plane owns the caller's reference on fb. When the same framebuffer is shown
    // again, the new reference replaces the old one and the count stays balanced.
    plane->crtc = crtc;
    plane->fb = fb;
    if (plane->old_fb)
        drm_framebuffer_unreference(plane->old_fb);
    plane->old_fb = nullptr;
    return 0;
}

}  // namespace

// Sets up a plane in memory that the caller provides. fb, crtc and state are left untouched
// although later code tests them for null, so the plane must come in zeroed. A failure gives back
// the object id and the format table.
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
    // Room for at least one entry is requested, so that a null result means lack of memory even
    // when format_count is 0.
    plane->format_types = static_cast<uint32_t*>(kmalloc(sizeof(uint32_t) * (format_count ? format_count : 1)));
    if (!plane->format_types) {
        drm_mode_object_unregister(dev, &plane->base);
        return -ENOMEM;
    }
    if (name_fmt) {
        va_list args;
        va_start(args, name_fmt);
        plane->name = drm_vasprintf(name_fmt, args);
        va_end(args);
    } else {
        // The count is read before it is raised below, so the first plane becomes "plane-0".
        plane->name = drm_asprintf("plane-%d", config->num_total_plane);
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
    // Atomic drivers also get the placement as properties, each starting at 0.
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

// A cursor plane cannot be made here, only through drm_universal_plane_init; the null name selects
// the numbered default.
int drm_plane_init(drm_device* dev, drm_plane* plane, uint32_t possible_crtcs, const drm_plane_ops* funcs,
                   const uint32_t* formats, uint32_t format_count, bool is_primary)
{
    return drm_universal_plane_init(dev, plane, possible_crtcs, funcs, formats, format_count,
                                    is_primary ? DRM_PLANE_TYPE_PRIMARY : DRM_PLANE_TYPE_OVERLAY, nullptr);
}

// Undoes the init but does not free the plane itself or drop the reference in plane->fb, so a
// plane that still shows something has to be disabled first.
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
    // This wipes the lock, the name pointer and the state pointer as well, so it must stay behind
    // the unlock and the frees.
    memset(plane, 0, sizeof(*plane));
}

// Returns 0 for a listed format, so a non-zero result means refusal. An empty table refuses every
// format.
int drm_plane_check_pixel_format(const drm_plane* plane, uint32_t format)
{
    for (uint32_t i = 0; i < plane->format_count; ++i)
        if (plane->format_types[i] == format)
            return 0;
    return -EINVAL;
}

// Takes no lock itself. If the driver refuses, the plane keeps its framebuffer together with the
// reference.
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

// The driver is asked first, and the value is stored on the object only if it agreed, so the
// stored value follows what the driver accepted.
int drm_plane_set_obj_prop(drm_plane* plane, drm_property* property, uint64_t value)
{
    if (!plane->funcs->set_property)
        return -EINVAL;
    int ret = plane->funcs->set_property(plane, property, value);
    if (ret == 0)
        drm_object_property_set_value(&plane->base, property, value);
    return ret;
}

int drm_mode_setplane(drm_device* dev, const drm_mode_set_plane* req)
{
    if (!(dev->driver->features & DRIVER_MODESET))
        return -EINVAL;
    drm_mode_object* obj = drm_mode_object_find(dev, req->plane_id, DRM_MODE_OBJECT_PLANE);
    if (!obj)
        return -ENOENT;
    drm_plane* plane = container_of(obj, drm_plane, base);

    // Framebuffer id 0 means switch off; the CRTC id and the rectangles are then not looked at.
    if (!req->fb_id) {
        drm_modeset_lock_all(dev);
        plane->old_fb = plane->fb;
        int ret = plane->funcs->disable_plane(plane);
        if (ret == 0) {
            plane->crtc = nullptr;
            plane->fb = nullptr;
            // The plane no longer holds the framebuffer it showed.
            if (plane->old_fb)
                drm_framebuffer_unreference(plane->old_fb);
        }
        plane->old_fb = nullptr;
        drm_modeset_unlock_all(dev);
        return ret;
    }

    // The lookup hands back a counted reference, which each failure path below has to drop.
    drm_framebuffer* fb = drm_framebuffer_lookup(dev, req->fb_id);
    if (!fb)
        return -ENOENT;
    obj = drm_mode_object_find(dev, req->crtc_id, DRM_MODE_OBJECT_CRTC);
    if (!obj) {
        drm_framebuffer_unreference(fb);
        return -ENOENT;
    }
    drm_crtc* crtc = container_of(obj, drm_crtc, base);
    drm_modeset_lock_all(dev);
    int ret = update_plane_locked(plane, crtc, fb, req);
    drm_modeset_unlock_all(dev);
    // On success the reference now belongs to plane->fb and must not be dropped here.
    if (ret)
        drm_framebuffer_unreference(fb);
    return ret;
}
