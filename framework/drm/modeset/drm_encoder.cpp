/*
 * Encoder objects are registered with and removed from the device's mode configuration, and
 * encoder types get printable names. Init obtains an object id, fills the caller's struct, builds
 * a name and links the encoder into the device list; cleanup undoes this. Both change the list and
 * its count under the modeset locks, so the two agree for anyone holding those locks.
 */
#include "framework/drm/modeset/drm_encoder.h"

#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_crtc_internal.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"

namespace {

// Indexed by encoder type, so the order must follow the DRM_MODE_ENCODER_* values: type 7 gives
// "DP MST", while 8 is past the end and gives "(unknown)".
constexpr const char* encoder_type_names[] = {"None", "DAC", "TMDS", "LVDS", "TV", "Virtual", "DSI", "DP MST"};

}  // namespace

const char* drm_get_encoder_type_name(uint32_t encoder_type)
{
    if (encoder_type >= sizeof(encoder_type_names) / sizeof(encoder_type_names[0]))
        return "(unknown)";
    return encoder_type_names[encoder_type];
}

int drm_encoder_init(drm_device* dev, drm_encoder* encoder, const drm_encoder_ops* funcs, uint32_t encoder_type,
                     const char* name_fmt, ...)
{
    drm_modeset_lock_all(dev);
    // The id must exist before naming, because the default name contains it: a TMDS encoder with
    // id 34 becomes "TMDS-34".
    int ret = drm_mode_object_get(dev, &encoder->base, DRM_MODE_OBJECT_ENCODER);
    if (ret) {
        drm_modeset_unlock_all(dev);
        return ret;
    }
    encoder->dev = dev;
    encoder->encoder_type = encoder_type;
    encoder->funcs = funcs;
    if (name_fmt) {
        va_list args;
        va_start(args, name_fmt);
        encoder->name = drm_vasprintf(name_fmt, args);
        va_end(args);
    } else {
        encoder->name = drm_asprintf("%s-%u", drm_get_encoder_type_name(encoder_type), encoder->base.id);
    }
    if (!encoder->name) {
        // Gives the id back, as the encoder is not yet on the list and nothing else needs undoing.
        drm_mode_object_unregister(dev, &encoder->base);
        drm_modeset_unlock_all(dev);
        return -ENOMEM;
    }
    list_add_tail(&encoder->head, &dev->mode_config.encoder_list);
    dev->mode_config.num_encoder++;
    drm_modeset_unlock_all(dev);
    return 0;
}

void drm_encoder_cleanup(drm_encoder* encoder)
{
    drm_device* dev = encoder->dev;
    drm_modeset_lock_all(dev);
    drm_mode_object_unregister(dev, &encoder->base);
    kfree(encoder->name);
    list_del_init(&encoder->head);
    dev->mode_config.num_encoder--;
    drm_modeset_unlock_all(dev);
    // Clears the id, name pointer and dev as well, so this has to follow the last use of the
    // encoder's fields.
    memset(encoder, 0, sizeof(*encoder));
}
