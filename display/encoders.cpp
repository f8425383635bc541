// What every encoder path shares, ATOM-driven or legacy: clones, the encoder
// object id of a BIOS device, linking encoders to the connectors they can
// drive, the connector an encoder drives, bridge chips, panel timings and
// dual link.
#include "device/vazodu.h"
#include "display/connector_tables.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/edid/drm_eld.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"

namespace {

using connector_list = list_range<drm_connector, &drm_connector::head>;
using encoder_list = list_range<drm_encoder, &drm_encoder::head>;

// LCD1, LCD2 and DFP2: outputs that cannot show another's picture.
constexpr uint32_t UNCLONEABLE_DEVICES = ATOM_DEVICE_LCD1_SUPPORT | ATOM_DEVICE_LCD2_SUPPORT | ATOM_DEVICE_DFP2_SUPPORT;

vazodu_device* device_of(drm_device* dev)
{
    return vazodu_get_device(dev);
}

// The base supplies the bits of the object enum beyond the id. vazodu_encoder_add_devices compares
// the whole value, so callers need this form and not the bare id.
constexpr uint32_t encoder_enum(uint32_t id)
{
    return ENCODER_OBJECT_ENUM_BASE | id;
}

// Both ids name external chips that turn DisplayPort into another signal. Any other external
// encoder is reported as no bridge by vazodu_encoder_get_dp_bridge_encoder_id.
bool is_dp_bridge_id(uint32_t id)
{
    return id == ENCODER_OBJECT_ID_NUTMEG || id == ENCODER_OBJECT_ID_TRAVIS;
}

}  // namespace

// Builds each encoder's clone mask, where bit n stands for the n-th encoder in the device's list.
// The masks depend on list positions and on the devices bits, so run this after all encoders are
// added and their devices merged.
void vazodu_setup_encoder_clones(drm_device* dev)
{
    vazodu_device* rdev = device_of(dev);
    for (drm_encoder* encoder : encoder_list(&dev->mode_config.encoder_list)) {
        vazodu_encoder* re = to_vazodu_encoder(encoder);
        encoder->possible_clones = 0;
        // From R600 on, and for an encoder with an uncloneable device, the mask stays 0 and the
        // encoder is never offered as a clone.
        if (rdev->family >= CHIP_R600 || (re->devices & UNCLONEABLE_DEVICES))
            continue;
        uint32_t index = 0;
        for (drm_encoder* other : encoder_list(&dev->mode_config.encoder_list)) {
            if (other != encoder && !(to_vazodu_encoder(other)->devices & UNCLONEABLE_DEVICES))
                encoder->possible_clones |= 1u << index;
            // The index advances for skipped encoders too, or later bits would name the wrong
            // encoder. With CRT1, LCD1 and CRT2 encoders in that order, the first gets 1 << 2 = 4,
            // the second 0 and the third 1 << 0 = 1.
            index++;
        }
    }
}

// Maps one BIOS device bit to the encoder object that drives it on this family. The switch
// compares whole values, so a mask of several devices matches no case and gives 0, the answer for
// "no encoder". The dac number matters only for the analog and TV devices.
uint32_t vazodu_get_encoder_enum(drm_device* dev, uint32_t supported_device, uint8_t dac)
{
    const uint32_t f = device_of(dev)->family;
    const bool dce = f >= CHIP_RS600;
    // These IGPs wire their first DAC and their DFP differently.
    const bool rv200_class = f == CHIP_RS300 || f == CHIP_RS400 || f == CHIP_RS480;

    switch (supported_device) {
    case ATOM_DEVICE_CRT1_SUPPORT:
    case ATOM_DEVICE_TV1_SUPPORT:
    case ATOM_DEVICE_TV2_SUPPORT:
    case ATOM_DEVICE_CRT2_SUPPORT:
    case ATOM_DEVICE_CV_SUPPORT:
        // For analog outputs the BIOS's DAC number picks the encoder, not the device bit: CRT1 on
        // DAC 2 gets the second DAC's object. Number 3 means an analog output fed through the DVO
        // port.
        switch (dac) {
        case 1:
            if (rv200_class)
                return encoder_enum(ENCODER_OBJECT_ID_INTERNAL_DAC2);
            return encoder_enum(dce ? ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC1 : ENCODER_OBJECT_ID_INTERNAL_DAC1);
        case 2:
            return encoder_enum(dce ? ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC2 : ENCODER_OBJECT_ID_INTERNAL_DAC2);
        case 3:
            return encoder_enum(dce ? ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DVO1 : ENCODER_OBJECT_ID_INTERNAL_DVO1);
        default:
            return 0;
        }
    case ATOM_DEVICE_LCD1_SUPPORT:
        return encoder_enum(dce ? ENCODER_OBJECT_ID_INTERNAL_LVTM1 : ENCODER_OBJECT_ID_INTERNAL_LVDS);
    case ATOM_DEVICE_DFP1_SUPPORT:
        if (rv200_class)
            return encoder_enum(ENCODER_OBJECT_ID_INTERNAL_DVO1);
        return encoder_enum(dce ? ENCODER_OBJECT_ID_INTERNAL_KLDSCP_TMDS1 : ENCODER_OBJECT_ID_INTERNAL_TMDS1);
    case ATOM_DEVICE_LCD2_SUPPORT:
    case ATOM_DEVICE_DFP2_SUPPORT:
        // A range test on the family enum, so it relies on the order of its values. Families above
        // the range use the KLDSCP_DVO1 object and those below it DVO1.
        if (f >= CHIP_RS600 && f <= CHIP_RS740)
            return encoder_enum(ENCODER_OBJECT_ID_INTERNAL_DDI);
        return encoder_enum(dce ? ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DVO1 : ENCODER_OBJECT_ID_INTERNAL_DVO1);
    case ATOM_DEVICE_DFP3_SUPPORT:
        return encoder_enum(ENCODER_OBJECT_ID_INTERNAL_LVTM1);
    default:
        return 0;
    }
}

// A panel's backlight would be registered here; this host has no backlight
// devices, so there is nothing to register whatever vazodu_backlight says.
void vazodu_link_encoder_connector(drm_device* dev)
{
    // A pair is linked as soon as the two masks share one device bit, so a connector can get
    // several encoders, a DVI-I one for example a DAC and a digital encoder. Both lists and their
    // devices masks must be complete by now.
    for (drm_connector* connector : connector_list(&dev->mode_config.connector_list)) {
        const uint32_t devices = to_vazodu_connector(connector)->devices;
        for (drm_encoder* encoder : encoder_list(&dev->mode_config.encoder_list)) {
            if (to_vazodu_encoder(encoder)->devices & devices)
                drm_connector_attach_encoder(connector, encoder);
        }
    }
}

// Narrows the encoder's devices to those of the connector it is now assigned to;
// vazodu_get_connector_for_encoder depends on the result. Call it after connector->encoder is set:
// when no connector points at this encoder, active_device keeps its earlier value.
void vazodu_encoder_set_active_device(drm_encoder* encoder)
{
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    for (drm_connector* connector : connector_list(&encoder->dev->mode_config.connector_list)) {
        if (connector->encoder == encoder)
            re->active_device = re->devices & to_vazodu_connector(connector)->devices;
    }
}

// Finds the connector in use through active_device, so an ordinary encoder that has not been
// through vazodu_encoder_set_active_device, and has no active bits, yields null. MST encoders are
// matched by their parent port instead of by device bits.
drm_connector* vazodu_get_connector_for_encoder(drm_encoder* encoder)
{
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    for (drm_connector* connector : connector_list(&encoder->dev->mode_config.connector_list)) {
        vazodu_connector* rc = to_vazodu_connector(connector);
        if (re->is_mst_encoder) {
            // The MST encoder's stream belongs to a connector hanging under
            // the physical DP connector it was made for.
            auto* mst = static_cast<vazodu_encoder_mst*>(re->enc_priv);
            if (rc->is_mst_connector && mst && rc->mst_port == mst->connector)
                return connector;
        } else if (re->active_device & rc->devices) {
            return connector;
        }
    }
    return nullptr;
}

// Matches on every device the encoder could drive, which works before active_device is set. If
// several connectors share a bit, the first in the list wins, whether or not it is the one in use.
drm_connector* vazodu_get_connector_for_encoder_init(drm_encoder* encoder)
{
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    for (drm_connector* connector : connector_list(&encoder->dev->mode_config.connector_list)) {
        if (re->devices & to_vazodu_connector(connector)->devices)
            return connector;
    }
    return nullptr;
}

// Finds the external chip behind an internal encoder by a shared device bit. An external encoder
// has no further partner, so asking for one gives null instead of leading back to another external
// encoder on the same device.
drm_encoder* vazodu_get_external_encoder(drm_encoder* encoder)
{
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    if (re->is_ext_encoder)
        return nullptr;
    for (drm_encoder* other : encoder_list(&encoder->dev->mode_config.encoder_list)) {
        if (other == encoder)
            continue;
        vazodu_encoder* ro = to_vazodu_encoder(other);
        if (ro->is_ext_encoder && (re->devices & ro->devices))
            return other;
    }
    return nullptr;
}

// Returns 0 both when there is no external encoder and when there is one that is not a DisplayPort
// bridge, so 0 does not mean that the output has no external chip.
uint16_t vazodu_encoder_get_dp_bridge_encoder_id(drm_encoder* encoder)
{
    drm_encoder* ext = vazodu_get_external_encoder(encoder);
    if (!ext)
        return 0;
    const uint32_t id = to_vazodu_encoder(ext)->encoder_id;
    return is_dp_bridge_id(id) ? static_cast<uint16_t>(id) : 0;
}

// Replaces the requested timing with the panel's native one. native_mode must already be filled
// in, since its clock and totals are copied unchecked.
void vazodu_panel_mode_fixup(drm_encoder* encoder, drm_display_mode* adjusted_mode)
{
    const bool dce = device_of(encoder->dev)->family >= CHIP_RS600;
    const drm_display_mode* native = &to_vazodu_encoder(encoder)->native_mode;
    // Blanking, sync offset and sync width are kept as distances from the visible area so they can
    // be added back below. A native line of 1920 visible, sync 1968 to 2000 and total 2080 gives
    // 160, 48 and 32.
    const int hblank = native->htotal - native->hdisplay;
    const int hover = native->hsync_start - native->hdisplay;
    const int hsync_width = native->hsync_end - native->hsync_start;
    const int vblank = native->vtotal - native->vdisplay;
    const int vover = native->vsync_start - native->vdisplay;
    const int vsync_width = native->vsync_end - native->vsync_start;

    adjusted_mode->clock = native->clock;
    adjusted_mode->flags = native->flags;
    if (dce) {
        adjusted_mode->hdisplay = native->hdisplay;
        adjusted_mode->vdisplay = native->vdisplay;
    }
    adjusted_mode->htotal = native->htotal;
    adjusted_mode->hsync_start = native->hsync_start;
    adjusted_mode->hsync_end = native->hsync_end;
    adjusted_mode->vtotal = native->vtotal;
    adjusted_mode->vsync_start = native->vsync_start;
    adjusted_mode->vsync_end = native->vsync_end;

    // This derives all the crtc_ fields from the plain ones, halving the vertical ones for an
    // interlaced mode. It must come before the assignments below, which would otherwise be
    // overwritten.
    drm_mode_set_crtcinfo(adjusted_mode, CRTC_INTERLACE_HALVE_V);

    // A panel runs at its own timing whatever the picture's size. Before
    // family 18 the CRTC shows the smaller picture inside the native totals
    // and the scaler stretches it; the totals rebuilt around the smaller
    // picture would drive the panel at the native clock over a shorter frame,
    // far above its refresh.
    if (!dce)
        return;
    // The hardware timing is rebuilt from the native size and the distances taken above: 1920 +
    // 160 = 2080 total, sync from 1920 + 48 = 1968 to 1968 + 32 = 2000.
    adjusted_mode->crtc_hdisplay = native->hdisplay;
    adjusted_mode->crtc_vdisplay = native->vdisplay;
    adjusted_mode->crtc_htotal = adjusted_mode->crtc_hdisplay + hblank;
    adjusted_mode->crtc_hsync_start = adjusted_mode->crtc_hdisplay + hover;
    adjusted_mode->crtc_hsync_end = adjusted_mode->crtc_hsync_start + hsync_width;
    adjusted_mode->crtc_vtotal = adjusted_mode->crtc_vdisplay + vblank;
    adjusted_mode->crtc_vsync_start = adjusted_mode->crtc_vdisplay + vover;
    adjusted_mode->crtc_vsync_end = adjusted_mode->crtc_vsync_start + vsync_width;
}

// Decides from the connector, its sink and the clock in kHz whether a TMDS output needs both
// links. DisplayPort sinks answer false at any clock, because that link scales by lanes and rate.
bool vazodu_dig_monitor_is_duallink(drm_encoder* encoder, uint32_t pixel_clock)
{
    drm_connector* connector = vazodu_get_connector_for_encoder(encoder);
    // Before an active device is chosen the first lookup finds nothing, so any connector the
    // encoder could serve stands in.
    if (!connector)
        connector = vazodu_get_connector_for_encoder_init(encoder);
    // An encoder that serves no connector drives a single link.
    if (!connector)
        return false;
    vazodu_connector* rc = to_vazodu_connector(connector);

    switch (connector->connector_type) {
    case DRM_MODE_CONNECTOR_DVID:
    case DRM_MODE_CONNECTOR_DisplayPort:
    case DRM_MODE_CONNECTOR_HDMIA:
        if (rc->is_mst_connector)
            return false;
        if (rc->con_priv && (rc->con_priv->dp_sink_type == CONNECTOR_OBJECT_ID_DISPLAYPORT
                             || rc->con_priv->dp_sink_type == CONNECTOR_OBJECT_ID_eDP))
            return false;
        break;
    case DRM_MODE_CONNECTOR_DVII:
    case DRM_MODE_CONNECTOR_HDMIB:
        // These connectors can also carry an analog signal, for which link count has no meaning.
        if (!rc->use_digital)
            return false;
        break;
    default:
        return false;
    }
    // From this family on an HDMI monitor may run one link up to 340 MHz; other sinks stay at 165
    // MHz. A 268500 kHz mode thus needs dual link on a DVI monitor but not on such an HDMI one.
    // Exactly 165000 is still single link.
    if (device_of(encoder->dev)->family >= CHIP_ARUBA && drm_detect_hdmi_monitor(vazodu_connector_edid(connector)))
        return pixel_clock > 340000;
    return pixel_clock > 165000;
}

// Goes by the encoder's object id, not by what is attached. DACs and the external bridge ids fall
// to the default and count as not digital.
bool vazodu_encoder_is_digital(drm_encoder* encoder)
{
    switch (to_vazodu_encoder(encoder)->encoder_id) {
    case ENCODER_OBJECT_ID_INTERNAL_LVDS:
    case ENCODER_OBJECT_ID_INTERNAL_TMDS1:
    case ENCODER_OBJECT_ID_INTERNAL_DVO1:
    case ENCODER_OBJECT_ID_INTERNAL_LVTM1:
    case ENCODER_OBJECT_ID_INTERNAL_KLDSCP_TMDS1:
    case ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DVO1:
    case ENCODER_OBJECT_ID_INTERNAL_DDI:
    case ENCODER_OBJECT_ID_INTERNAL_UNIPHY:
    case ENCODER_OBJECT_ID_INTERNAL_KLDSCP_LVTMA:
    case ENCODER_OBJECT_ID_INTERNAL_UNIPHY1:
    case ENCODER_OBJECT_ID_INTERNAL_UNIPHY2:
    case ENCODER_OBJECT_ID_INTERNAL_UNIPHY3:
        return true;
    default:
        return false;
    }
}

void vazodu_encoder_destroy(drm_encoder* encoder)
{
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    // The private data goes first because its pointer lives in the encoder. The structure itself
    // goes last, since drm_encoder_cleanup still works on the drm_encoder that belongs to it.
    kfree(re->enc_priv);
    drm_encoder_cleanup(encoder);
    kfree(re);
}

// Merges devices into an encoder that already has this enum and returns true; false tells the
// caller that none exists yet. This keeps one encoder per object: CRT1 and then CRT2 on the same
// DAC end as one encoder with both bits.
bool vazodu_encoder_add_devices(drm_device* dev, uint32_t encoder_enum, uint32_t devices)
{
    for (drm_encoder* e : encoder_list(&dev->mode_config.encoder_list)) {
        vazodu_encoder* enc = to_vazodu_encoder(e);
        if (enc->encoder_enum == encoder_enum) {
            enc->devices |= devices;
            return true;
        }
    }
    return false;
}
