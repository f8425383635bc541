/*
 * Turns raw input bytes into an EDID held by a connector. The DRM core pulls the bytes block by
 * block through byte_source, and the connector keeps the result until the next read or its own
 * destruction.
 */
#include "fuzz/support/edid_connector.h"

#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "framework/drm/modeset/drm_modes.h"
#include "fuzz/support/fuzz_machine.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"

namespace fuzz {

namespace {

struct byte_source {
    const uint8_t* data;
    size_t size;
    static int read(void* ctx, uint8_t* buf, unsigned block, size_t len)
    {
        const auto* src = static_cast<const byte_source*>(ctx);
        for (size_t i = 0; i < len; i++) {
            // Block 1 with i = 3 gives offset 131; an input of 130 bytes has ended by then, so a
            // zero is served.
            const size_t at = size_t(block) * EDID_LENGTH + i;
            buf[i] = at < src->size ? src->data[at] : 0;
        }
        return 0;
    }
};

}  // namespace

drm_device* edid_device()
{
    static drm_device* dev = [] {
        machine();
        drm_mode_config_init(&drm_static_device);
        return &drm_static_device;
    }();
    return dev;
}

namespace {

void clear_list(drm_device* dev, list_links* l)
{
    for (drm_display_mode* mode : list_range<drm_display_mode, &drm_display_mode::head>(l)) {
        list_del_init(&mode->head);
        drm_mode_destroy(dev, mode);
    }
}

}  // namespace

edid_connector::edid_connector()
{
    connector_.dev = edid_device();
    connector_.name = const_cast<char*>("HDMI-A-1");
    list_init(&connector_.head);
    // The destructor walks both mode lists even if no EDID was read, so their heads must be valid
    // from the start.
    list_init(&connector_.modes);
    list_init(&connector_.probed_modes);
}

edid_connector::~edid_connector()
{
    clear_list(connector_.dev, &connector_.probed_modes);
    clear_list(connector_.dev, &connector_.modes);
    if (connector_.tile_group)
        drm_mode_put_tile_group(connector_.dev, connector_.tile_group);
    drm_edid_free(edid_);
}

edid_view edid_connector::read(const uint8_t* data, size_t size)
{
    byte_source src{data, size};
    // Frees the EDID an earlier read returned, so callers must not keep that view across reads.
    drm_edid_free(edid_);
    edid_ = drm_do_get_edid(&connector_, byte_source::read, &src);
    return edid_;
}

}  // namespace fuzz
