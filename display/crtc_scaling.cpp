/*
 * Decides how a CRTC stretches its picture to the panel and turns that into borders and 20.12
 * scale factors. The first encoder found on the CRTC supplies the scaling mode, the native mode
 * and the source and destination sizes; later ones can only make the fix-up fail. Underscan,
 * settled afterwards, overrides that choice. The factors are worked out last, from whatever sizes
 * the loop left behind.
 */
#include "display/crtc_hooks.h"

#include "device/fixed20_12.h"
#include "device/vazodu.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/edid/drm_eld.h"
#include "host/lib/list.h"
#include "host/log.h"

namespace {

// Only the 480-line case checks the width; 576, 720 and 1080 lines match at any width.
bool is_tv_size(const drm_display_mode* mode)
{
    return (mode->vdisplay == 480 && mode->hdisplay == 720) || mode->vdisplay == 576 || mode->vdisplay == 720
           || mode->vdisplay == 1080;
}


// 1.0 with 12 fraction bits (1 << 12), meaning no scaling.
constexpr uint32_t FIXED_ONE = 4096;

}  // namespace

bool vazodu_crtc_scaling_mode_fixup(drm_crtc* crtc, const drm_display_mode* mode, drm_display_mode*)
{
    drm_device* dev = crtc->dev;
    vazodu_device* rdev = vazodu_get_device(dev);
    vazodu_crtc* c = to_vazodu_crtc(crtc);
    c->h_border = 0;
    c->v_border = 0;
    int src_h = 1, src_v = 1, dst_h = 1, dst_v = 1;
    bool first = true;

    for (drm_encoder* encoder : list_range<drm_encoder, &drm_encoder::head>(&dev->mode_config.encoder_list)) {
        if (encoder->crtc != crtc)
            continue;
        vazodu_encoder* e = to_vazodu_encoder(encoder);
        if (!first) {
            if (e->rmx_type != c->rmx_type) {
                print_log("DRM Error Scaling not consistent across encoder.\n");
                return false;
            }
            continue;
        }
        first = false;
        drm_connector* connector = vazodu_get_connector_for_encoder(encoder);
        const drm_display_mode& native = e->native_mode;
        // A mode at least as large as the native one in both directions is not scaled, whatever
        // the encoder asks for.
        if (e->rmx_type == RMX_OFF || (mode->hdisplay >= native.hdisplay && mode->vdisplay >= native.vdisplay))
            c->rmx_type = RMX_OFF;
        else
            c->rmx_type = e->rmx_type;
        c->native_mode = native;
        src_h = crtc->mode.hdisplay;
        src_v = crtc->mode.vdisplay;
        dst_h = native.hdisplay;
        dst_v = native.vdisplay;

        if (rdev->family >= CHIP_RS600 && !(mode->flags & DRM_MODE_FLAG_INTERLACE)) {
            const bool underscan = e->underscan_type == UNDERSCAN_ON
                                   || (e->underscan_type == UNDERSCAN_AUTO && connector
                                       && drm_detect_hdmi_monitor(vazodu_connector_edid(connector))
                                       && is_tv_size(mode));
            if (underscan) {
                // A zero border setting means a default: 1920x1080 gives 60 + 16 = 76 and 33 + 16
                // = 49, so the picture shrinks to 1768x982.
                c->h_border = static_cast<uint8_t>(e->underscan_hborder ? e->underscan_hborder
                                                                        : (mode->hdisplay >> 5) + 16);
                c->v_border = static_cast<uint8_t>(e->underscan_vborder ? e->underscan_vborder
                                                                        : (mode->vdisplay >> 5) + 16);
                // Needed even when the mode is native, since RMX_OFF would return below with
                // factors of 1.0 and ignore the reduced size.
                c->rmx_type = RMX_FULL;
                src_h = crtc->mode.hdisplay;
                src_v = crtc->mode.vdisplay;
                dst_h = crtc->mode.hdisplay - 2 * c->h_border;
                dst_v = crtc->mode.vdisplay - 2 * c->v_border;
            }
        }
    }

    if (c->rmx_type == RMX_OFF) {
        c->vsc = c->hsc = FIXED_ONE;
        return true;
    }
    // Underscan borders as wide as the picture leave nothing to scale to
    // (and nothing to divide by).
    if (dst_h <= 0 || dst_v <= 0) {
        print_log("DRM Error Scaling to %dx%d leaves no picture.\n", dst_h, dst_v);
        return false;
    }
    // Source over destination, so shrinking 1920 to 1768 gives a factor of about 1.086.
    c->vsc = fixed20_12::ratio(static_cast<uint32_t>(src_v), static_cast<uint32_t>(dst_v));
    c->hsc = fixed20_12::ratio(static_cast<uint32_t>(src_h), static_cast<uint32_t>(dst_h));
    return true;
}

