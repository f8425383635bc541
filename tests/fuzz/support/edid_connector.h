// A bare connector on the one DRM device and an EDID read from fuzzer bytes
// as a DDC read would serve them (bytes past the input read as zeros): what
// the EDID and ELD targets share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/edid/drm_edid.h"

namespace fuzz {

// The one DRM device with its mode configuration, set up on first use.
drm_device* edid_device();

class edid_connector {
public:
    edid_connector();
    ~edid_connector();   // drops modes, tile group and the EDID
    edid_connector(const edid_connector&) = delete;
    edid_connector& operator=(const edid_connector&) = delete;

    // The driver's copy of the EDID in `data` (header repair, block checks,
    // extension count fix-up), NULL when the base block is refused.
    edid_view read(const uint8_t* data, size_t size);
    drm_connector* get() { return &connector_; }

private:
    drm_connector connector_{};
    edid_view edid_;
};

}  // namespace fuzz
