/*
 * Sets up, resets and tears down a device's mode configuration, the shared home of its crtcs,
 * planes, encoders, connectors, framebuffers and properties. Init has to run before any object is
 * registered, because it prepares the locks, lists and id maps and then creates the standard
 * properties from a table. Reset and cleanup walk the same lists and call each object's own
 * callbacks. Cleanup expects that nothing else is using the device.
 */
#include "framework/drm/modeset/drm_mode_config.h"

#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_encoder.h"
#include "framework/drm/modeset/drm_framebuffer.h"
#include "framework/drm/modeset/drm_plane.h"
#include "framework/drm/modeset/drm_property.h"
#include "host/lib/list.h"
#include "host/mutex.h"
#include "platform/core.h"

namespace {

// The length is repeated by hand in standard_properties, so adding an entry here means raising the
// count there, 4 for this list and 3 for the next.
constexpr drm_prop_enum_list dpms_list[] = {{0, "On"}, {1, "Standby"}, {2, "Suspend"}, {3, "Off"}};
constexpr drm_prop_enum_list plane_type_list[] = {{0, "Overlay"}, {1, "Primary"}, {2, "Cursor"}};

// Chooses which creation function create_standard calls and which of the fields below it reads.
enum class kind { blob, enumeration, range, signed_range, object };

// One row describes one property. Fields that its kind does not use are 0 or null.
struct standard_property {
    // A pointer to member rather than an address, so that one constant table serves every device.
    drm_property* drm_mode_config::*slot;
    const char* name;
    kind k;
    // For blobs, create_standard adds the blob flag itself, so the rows leave it out.
    uint32_t flags;
    int64_t min, max;                    // ranges; the object tag for objects
    const drm_prop_enum_list* entries;   // enums
    uint32_t count;
};

constexpr uint32_t ATOMIC = DRM_MODE_PROP_ATOMIC;
constexpr uint32_t IMMUTABLE = DRM_MODE_PROP_IMMUTABLE;

// Rows are created in this order. CRTC_X and CRTC_Y are signed, so that a plane can start left of
// or above the screen, while CRTC_W and CRTC_H stop at 0x7fffffff, the largest signed 32-bit
// value. ACTIVE is a range from 0 to 1, that is, a switch.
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

// Returns null when creation fails, which makes drm_mode_config_init stop.
drm_property* create_standard(drm_device* dev, const standard_property& p)
{
    switch (p.k) {
    case kind::blob:
        return drm_property_create(dev, p.flags | DRM_MODE_PROP_BLOB, p.name, 0);
    case kind::enumeration:
        return drm_property_create_enum(dev, p.flags, p.name, p.entries, p.count);
    case kind::range:
        // The casts keep the value, as the plain range rows have no negative limits and 0xffffffff
        // fits in int64_t. A row with a negative minimum must use signed_range: cast to unsigned,
        // -2147483648 would become 0xffffffff80000000.
        return drm_property_create_range(dev, p.flags, p.name, static_cast<uint64_t>(p.min),
                                         static_cast<uint64_t>(p.max));
    case kind::signed_range:
        return drm_property_create_signed_range(dev, p.flags, p.name, p.min, p.max);
    case kind::object:
        // For this kind min is not a limit but the type of object the property may refer to, such
        // as DRM_MODE_OBJECT_FB.
        return drm_property_create_object(dev, p.flags, p.name, static_cast<uint32_t>(p.min));
    }
    // Reached only if k holds none of the five kinds; the switch has no default, so compilers can
    // warn about a kind without a case.
    return nullptr;
}

}  // namespace

void drm_mode_config_init(drm_device* dev)
{
    drm_mode_config* config = &dev->mode_config;
    // Locks, lists and id maps come first, since the code below takes the modeset locks and
    // creates objects.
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

    drm_modeset_lock_all(dev);
    for (const standard_property& p : standard_properties) {
        drm_property* property = create_standard(dev, p);
        // The first failure ends the loop, so later slots keep the value they had before; the
        // function returns nothing to tell the caller.
        if (!property)
            break;
        // Stores the property in the field of this device's configuration that the row names.
        config->*p.slot = property;
    }
    drm_modeset_unlock_all(dev);

    // The counts start at 0 here, so an object registered before this point would drop out of
    // them; drm_encoder_init, for one, adds to num_encoder.
    config->num_fb = 0;
    config->num_connector = 0;
    config->num_crtc = 0;
    config->num_encoder = 0;
    config->num_overlay_plane = 0;
    config->num_total_plane = 0;
}

// Runs the reset callbacks for planes, crtcs, encoders and finally connectors. The callback is
// optional for each, and an object without one is skipped.
void drm_mode_config_reset(drm_device* dev)
{
    drm_mode_config* config = &dev->mode_config;
    for (drm_plane* plane : list_range<drm_plane, &drm_plane::head>(&config->plane_list))
        if (plane->funcs->reset)
            plane->funcs->reset(plane);
    for (drm_crtc* crtc : list_range<drm_crtc, &drm_crtc::head>(&config->crtc_list))
        if (crtc->funcs->reset)
            crtc->funcs->reset(crtc);
    // Encoders may also lack funcs altogether, which the other three loops do not allow for.
    for (drm_encoder* encoder : list_range<drm_encoder, &drm_encoder::head>(&config->encoder_list))
        if (encoder->funcs && encoder->funcs->reset)
            encoder->funcs->reset(encoder);
    // Covers the connector loop only, so connector callbacks run with this mutex held and the
    // earlier ones run without it.
    mutex_guard lock(config->mutex);
    for (drm_connector* connector : list_range<drm_connector, &drm_connector::head>(&config->connector_list))
        if (connector->funcs->reset)
            connector->funcs->reset(connector);
}

// Destroys everything still registered. Encoders and connectors go first, then properties, blobs
// and framebuffers, and planes and crtcs after the framebuffers. Each destroy callback is called
// without a null check, so drivers have to supply it.
void drm_mode_config_cleanup(drm_device* dev)
{
    drm_mode_config* config = &dev->mode_config;
    for (drm_encoder* encoder : list_range<drm_encoder, &drm_encoder::head>(&config->encoder_list))
        encoder->funcs->destroy(encoder);
    for (drm_connector* connector : list_range<drm_connector, &drm_connector::head>(&config->connector_list))
        connector->funcs->destroy(connector);
    for (drm_property* property : list_range<drm_property, &drm_property::head>(&config->property_list))
        drm_property_destroy(dev, property);
    // Drops one reference per blob, so a blob with further references outlives this loop.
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
    // The id maps go last, when the objects destroyed above have no more ids to give back.
    id_map_destroy(&config->connector_ida);
    id_map_destroy(&config->tile_idr);
    id_map_destroy(&config->crtc_idr);
}
