#include "framework/drm/modeset/drm_mode_config.h"

#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_atomic.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_encoder.h"
#include "framework/drm/modeset/drm_framebuffer.h"
#include "framework/drm/modeset/drm_modeset_lock_all.h"
#include "framework/drm/modeset/drm_plane.h"
#include "framework/drm/modeset/drm_property.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/log.h"
#include "host/mutex.h"
#include "platform/core.h"

namespace {

constexpr drm_prop_enum_list dpms_list[] = {{0, "On"}, {1, "Standby"}, {2, "Suspend"}, {3, "Off"}};
constexpr drm_prop_enum_list plane_type_list[] = {{0, "Overlay"}, {1, "Primary"}, {2, "Cursor"}};

enum class kind { blob, enumeration, range, signed_range, object };

struct standard_property {
    drm_property* drm_mode_config::*slot;
    const char* name;
    kind k;
    uint32_t flags;
    int64_t min, max;                    // ranges; the object tag for objects
    const drm_prop_enum_list* entries;   // enums
    uint32_t count;
};

constexpr uint32_t ATOMIC = DRM_MODE_PROP_ATOMIC;
constexpr uint32_t IMMUTABLE = DRM_MODE_PROP_IMMUTABLE;

constexpr standard_property standard_properties[] = {
    {&drm_mode_config::edid_property, "EDID", kind::blob, IMMUTABLE, 0, 0, nullptr, 0},
    {&drm_mode_config::dpms_property, "DPMS", kind::enumeration, 0, 0, 0, dpms_list, 4},
    {&drm_mode_config::path_property, "PATH", kind::blob, IMMUTABLE, 0, 0, nullptr, 0},
    {&drm_mode_config::tile_property, "TILE", kind::blob, IMMUTABLE, 0, 0, nullptr, 0},
    {&drm_mode_config::plane_type_property, "type", kind::enumeration, IMMUTABLE, 0, 0, plane_type_list, 3},
    {&drm_mode_config::prop_src_x, "SRC_X", kind::range, ATOMIC, 0, 0xffffffff, nullptr, 0},
    {&drm_mode_config::prop_src_y, "SRC_Y", kind::range, ATOMIC, 0, 0xffffffff, nullptr, 0},
    {&drm_mode_config::prop_src_w, "SRC_W", kind::range, ATOMIC, 0, 0xffffffff, nullptr, 0},
    {&drm_mode_config::prop_src_h, "SRC_H", kind::range, ATOMIC, 0, 0xffffffff, nullptr, 0},
    {&drm_mode_config::prop_crtc_x, "CRTC_X", kind::signed_range, ATOMIC, -2147483648LL, 2147483647, nullptr, 0},
    {&drm_mode_config::prop_crtc_y, "CRTC_Y", kind::signed_range, ATOMIC, -2147483648LL, 2147483647, nullptr, 0},
    {&drm_mode_config::prop_crtc_w, "CRTC_W", kind::range, ATOMIC, 0, 0x7fffffff, nullptr, 0},
    {&drm_mode_config::prop_crtc_h, "CRTC_H", kind::range, ATOMIC, 0, 0x7fffffff, nullptr, 0},
    {&drm_mode_config::prop_fb_id, "FB_ID", kind::object, ATOMIC, DRM_MODE_OBJECT_FB, 0, nullptr, 0},
    {&drm_mode_config::prop_crtc_id, "CRTC_ID", kind::object, ATOMIC, DRM_MODE_OBJECT_CRTC, 0, nullptr, 0},
    {&drm_mode_config::prop_active, "ACTIVE", kind::range, ATOMIC, 0, 1, nullptr, 0},
    {&drm_mode_config::prop_mode_id, "MODE_ID", kind::blob, ATOMIC, 0, 0, nullptr, 0},
    {&drm_mode_config::degamma_lut_property, "DEGAMMA_LUT", kind::blob, 0, 0, 0, nullptr, 0},
    {&drm_mode_config::degamma_lut_size_property, "DEGAMMA_LUT_SIZE", kind::range, IMMUTABLE, 0, 0xffffffff,
     nullptr, 0},
    {&drm_mode_config::ctm_property, "CTM", kind::blob, 0, 0, 0, nullptr, 0},
    {&drm_mode_config::gamma_lut_property, "GAMMA_LUT", kind::blob, 0, 0, 0, nullptr, 0},
    {&drm_mode_config::gamma_lut_size_property, "GAMMA_LUT_SIZE", kind::range, IMMUTABLE, 0, 0xffffffff, nullptr,
     0},
};

drm_property* create_standard(drm_device* dev, const standard_property& p)
{
    switch (p.k) {
    case kind::blob:
        return drm_property_create(dev, p.flags | DRM_MODE_PROP_BLOB, p.name, 0);
    case kind::enumeration:
        return drm_property_create_enum(dev, p.flags, p.name, p.entries, p.count);
    case kind::range:
        return drm_property_create_range(dev, p.flags, p.name, static_cast<uint64_t>(p.min),
                                         static_cast<uint64_t>(p.max));
    case kind::signed_range:
        return drm_property_create_signed_range(dev, p.flags, p.name, p.min, p.max);
    case kind::object:
        return drm_property_create_object(dev, p.flags, p.name, static_cast<uint32_t>(p.min));
    }
    return nullptr;
}

}  // namespace

void drm_mode_config_init(drm_device* dev)
{
    drm_mode_config* config = &dev->mode_config;
    MutexInit(&config->mutex);
    drm_modeset_lock_init(&config->connection_mutex);
    MutexInit(&config->idr_mutex);
    MutexInit(&config->fb_lock);
    MutexInit(&config->blob_lock);
    list_init(&config->fb_list);
    list_init(&config->crtc_list);
    list_init(&config->connector_list);
    list_init(&config->encoder_list);
    list_init(&config->property_list);
    list_init(&config->property_blob_list);
    list_init(&config->plane_list);
    id_map_init(&config->crtc_idr);
    id_map_init(&config->tile_idr);
    id_map_init(&config->connector_ida);
    config->atomic_get_property = drm_atomic_get_property;

    drm_modeset_lock_all(dev);
    for (const standard_property& p : standard_properties) {
        drm_property* property = create_standard(dev, p);
        if (!property)
            break;
        config->*p.slot = property;
    }
    drm_modeset_unlock_all(dev);

    config->num_fb = 0;
    config->num_connector = 0;
    config->num_crtc = 0;
    config->num_encoder = 0;
    config->num_overlay_plane = 0;
    config->num_total_plane = 0;
}

void drm_mode_config_reset(drm_device* dev)
{
    drm_mode_config* config = &dev->mode_config;
    for (drm_plane* plane : list_range<drm_plane, &drm_plane::head>(&config->plane_list))
        if (plane->funcs->reset)
            plane->funcs->reset(plane);
    for (drm_crtc* crtc : list_range<drm_crtc, &drm_crtc::head>(&config->crtc_list))
        if (crtc->funcs->reset)
            crtc->funcs->reset(crtc);
    for (drm_encoder* encoder : list_range<drm_encoder, &drm_encoder::head>(&config->encoder_list))
        if (encoder->funcs && encoder->funcs->reset)
            encoder->funcs->reset(encoder);
    mutex_guard lock(config->mutex);
    for (drm_connector* connector : list_range<drm_connector, &drm_connector::head>(&config->connector_list))
        if (connector->funcs->reset)
            connector->funcs->reset(connector);
}

void drm_mode_config_cleanup(drm_device* dev)
{
    drm_mode_config* config = &dev->mode_config;
    for (drm_encoder* encoder : list_range<drm_encoder, &drm_encoder::head>(&config->encoder_list))
        encoder->funcs->destroy(encoder);
    for (drm_connector* connector : list_range<drm_connector, &drm_connector::head>(&config->connector_list))
        connector->funcs->destroy(connector);
    for (drm_property* property : list_range<drm_property, &drm_property::head>(&config->property_list))
        drm_property_destroy(dev, property);
    for (drm_property_blob* blob :
         list_range<drm_property_blob, &drm_property_blob::head_global>(&config->property_blob_list))
        drm_property_unreference_blob(blob);
    // Nothing else runs now, so a framebuffer still listed is freed whatever
    // its count.
    for (drm_framebuffer* fb : list_range<drm_framebuffer, &drm_framebuffer::head>(&config->fb_list))
        drm_framebuffer_free(fb);
    for (drm_plane* plane : list_range<drm_plane, &drm_plane::head>(&config->plane_list))
        plane->funcs->destroy(plane);
    for (drm_crtc* crtc : list_range<drm_crtc, &drm_crtc::head>(&config->crtc_list))
        crtc->funcs->destroy(crtc);
    id_map_destroy(&config->connector_ida);
    id_map_destroy(&config->tile_idr);
    id_map_destroy(&config->crtc_idr);
}

// ---- requests that span several kinds of mode object ----

namespace {

constexpr int64_t INT32_MAX_VALUE = 0x7fffffff;

// The caller holds every mode-set lock and a reference on fb.
int update_plane_locked(drm_plane* plane, drm_crtc* crtc, drm_framebuffer* fb, const drm_mode_set_plane* req)
{
    if (!(plane->possible_crtcs & (1u << drm_crtc_index(crtc))))
        return -EINVAL;
    if (drm_plane_check_pixel_format(plane, fb->pixel_format))
        return -EINVAL;
    // Signed: the destination must stay within the 32-bit coordinate space.
    if (static_cast<int32_t>(req->crtc_w) < 0 || static_cast<int32_t>(req->crtc_h) < 0 ||
        static_cast<int64_t>(req->crtc_x) + static_cast<int32_t>(req->crtc_w) > INT32_MAX_VALUE ||
        static_cast<int64_t>(req->crtc_y) + static_cast<int32_t>(req->crtc_h) > INT32_MAX_VALUE)
        return -ERANGE;
    uint64_t fb_w = static_cast<uint64_t>(fb->width) << 16;
    uint64_t fb_h = static_cast<uint64_t>(fb->height) << 16;
    if (req->src_w > fb_w || req->src_x > fb_w - req->src_w || req->src_h > fb_h || req->src_y > fb_h - req->src_h)
        return -ENOSPC;
    plane->old_fb = plane->fb;
    int ret = plane->funcs->update_plane(plane, crtc, fb, req->crtc_x, req->crtc_y, req->crtc_w, req->crtc_h,
                                         req->src_x, req->src_y, req->src_w, req->src_h);
    if (ret) {
        plane->old_fb = nullptr;
        return ret;
    }
    plane->crtc = crtc;
    plane->fb = fb;
    if (plane->old_fb)
        drm_framebuffer_unreference(plane->old_fb);
    plane->old_fb = nullptr;
    return 0;
}

}  // namespace

void drm_framebuffer_remove(drm_framebuffer* fb)
{
    if (!fb)
        return;
    drm_device* dev = fb->dev;
    if (fb->refcount > 1) {
        drm_modeset_lock_all(dev);
        for (drm_crtc* crtc : list_range<drm_crtc, &drm_crtc::head>(&dev->mode_config.crtc_list)) {
            if (!crtc->primary || crtc->primary->fb != fb)
                continue;
            drm_mode_set set = {};
            set.crtc = crtc;
            if (drm_crtc_set_config(&set))
                print_log("DRM Error failed to reset crtc %p when fb was deleted\n", static_cast<void*>(crtc));
        }
        for (drm_plane* plane : list_range<drm_plane, &drm_plane::head>(&dev->mode_config.plane_list))
            if (plane->fb == fb)
                drm_plane_force_disable(plane);
        drm_modeset_unlock_all(dev);
    }
    drm_framebuffer_unreference(fb);
}

int drm_mode_setplane(drm_device* dev, const drm_mode_set_plane* req)
{
    if (!(dev->driver->features & DRIVER_MODESET))
        return -EINVAL;
    drm_mode_object* obj = drm_mode_object_find(dev, req->plane_id, DRM_MODE_OBJECT_PLANE);
    if (!obj)
        return -ENOENT;
    drm_plane* plane = container_of(obj, drm_plane, base);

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
    if (ret)
        drm_framebuffer_unreference(fb);
    return ret;
}
