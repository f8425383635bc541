/*
 * Turns the encoder and connector lists parsed from the BIOS tables into DRM encoders and
 * connectors. One entry point reads the object table and the other the supported-devices table,
 * and both work in the same order: encoders, connectors, release of the parsed lists, then
 * linking. An ATOM encoder passes through a table from object id to kind, and the kind together
 * with the device bits settles its DRM type, private record and helper table. A failure while
 * making such an encoder drops that encoder quietly, and the walk goes on to the next one.
 */
#include "display/atombios_outputs.h"

#include "device/vazodu.h"
#include "display/atom/atom_outputs.h"
#include "display/atom/output_info.h"
#include "display/atombios_encoder.h"
#include "display/atombios_i2c.h"
#include "display/crtc_hooks.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_encoder.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"

namespace {

// The two digital kinds get the same private record and differ for a CRT device, where
// dvo_or_uniphy becomes a DAC encoder and tmds_or_lvds stays TMDS. The external kind has no
// private record.
enum class encoder_kind { none, tmds_or_lvds, dvo_or_uniphy, dac, tv_dac, external };

// How each encoder id is made.
struct encoder_make {
    uint32_t id;
    encoder_kind kind;
};
// An id that is not listed here maps to none, and vazodu_add_atom_encoder then creates nothing for
// it.
constexpr encoder_make ENCODER_KINDS[] = {
    {ENCODER_OBJECT_ID_INTERNAL_LVDS, encoder_kind::tmds_or_lvds},
    {ENCODER_OBJECT_ID_INTERNAL_TMDS1, encoder_kind::tmds_or_lvds},
    {ENCODER_OBJECT_ID_INTERNAL_LVTM1, encoder_kind::tmds_or_lvds},
    {ENCODER_OBJECT_ID_INTERNAL_KLDSCP_TMDS1, encoder_kind::tmds_or_lvds},
    {ENCODER_OBJECT_ID_INTERNAL_DVO1, encoder_kind::dvo_or_uniphy},
    {ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DVO1, encoder_kind::dvo_or_uniphy},
    {ENCODER_OBJECT_ID_INTERNAL_DDI, encoder_kind::dvo_or_uniphy},
    {ENCODER_OBJECT_ID_INTERNAL_UNIPHY, encoder_kind::dvo_or_uniphy},
    {ENCODER_OBJECT_ID_INTERNAL_KLDSCP_LVTMA, encoder_kind::dvo_or_uniphy},
    {ENCODER_OBJECT_ID_INTERNAL_UNIPHY1, encoder_kind::dvo_or_uniphy},
    {ENCODER_OBJECT_ID_INTERNAL_UNIPHY2, encoder_kind::dvo_or_uniphy},
    {ENCODER_OBJECT_ID_INTERNAL_UNIPHY3, encoder_kind::dvo_or_uniphy},
    {ENCODER_OBJECT_ID_INTERNAL_DAC1, encoder_kind::dac},
    {ENCODER_OBJECT_ID_INTERNAL_DAC2, encoder_kind::tv_dac},
    {ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC1, encoder_kind::tv_dac},
    {ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC2, encoder_kind::tv_dac},
    {ENCODER_OBJECT_ID_SI170B, encoder_kind::external},
    {ENCODER_OBJECT_ID_CH7303, encoder_kind::external},
    {ENCODER_OBJECT_ID_EXTERNAL_SDVOA, encoder_kind::external},
    {ENCODER_OBJECT_ID_EXTERNAL_SDVOB, encoder_kind::external},
    {ENCODER_OBJECT_ID_TITFP513, encoder_kind::external},
    {ENCODER_OBJECT_ID_VT1623, encoder_kind::external},
    {ENCODER_OBJECT_ID_HDMI_SI1930, encoder_kind::external},
    {ENCODER_OBJECT_ID_NUTMEG, encoder_kind::external},
    {ENCODER_OBJECT_ID_TRAVIS, encoder_kind::external},
};

encoder_kind kind_of(uint32_t id)
{
    for (const encoder_make& m : ENCODER_KINDS)
        if (m.id == id)
            return m.kind;
    return encoder_kind::none;
}


void encoder_destroy(drm_encoder* encoder)
{
    vazodu_encoder_destroy(encoder);
}
const drm_encoder_ops atombios_encoder_ops = {nullptr, encoder_destroy};

vazodu_encoder_dac* dac_alloc(vazodu_device* rdev)
{
    auto* dac = static_cast<vazodu_encoder_dac*>(kzalloc(sizeof(vazodu_encoder_dac)));
    if (dac)
        dac->tv_std = vazodu_atom_get_tv_std(rdev);
    return dac;
}

// The LCD's digital record from the BIOS panel data; the panel mode goes to
// the encoder.
vazodu_encoder_dig* lvds_info(vazodu_device* rdev, vazodu_encoder* enc)
{
    vazodu_encoder_dig* dig = vazodu_encoder_dig_alloc(enc->encoder_enum);
    atom_panel_info panel;
    // When the panel lookup fails, the record keeps the defaults from vazodu_encoder_dig_alloc and
    // the encoder is still made. When it succeeds, linkb from the panel data replaces the one
    // derived from the object enum.
    if (dig && vazodu_atom_get_lvds_info(rdev, enc->encoder_enum, &panel)) {
        enc->native_mode = panel.native_mode;
        dig->lcd_misc = panel.lcd_misc;
        dig->panel_pwr_delay = uint16_t(panel.panel_pwr_delay);
        dig->lcd_ss_id = uint32_t(panel.lcd_ss_id);
        dig->linkb = panel.linkb;
    }
    return dig;
}

// An invalid DDC entry gives an all-zero record, the same as an id the lookup cannot find.
vazodu_i2c_bus_record bus_record(vazodu_device* rdev, const atom_ddc& ddc)
{
    return ddc.valid ? vazodu_atom_lookup_i2c_by_id(rdev, ddc.i2c_id) : vazodu_i2c_bus_record{};
}

vazodu_router_record router_record(vazodu_device* rdev, const atom_router& r)
{
    vazodu_router_record out{};
    out.router_id = r.router_id;
    // The parsed router names its bus by i2c id, so the id is resolved to a bus record here; the
    // other fields carry over unchanged.
    out.i2c_info = bus_record(rdev, r.i2c);
    out.i2c_addr = r.i2c_addr;
    out.ddc_valid = r.ddc_valid;
    out.ddc_mux_type = r.ddc_mux_type;
    out.ddc_mux_control_pin = r.ddc_mux_control_pin;
    out.ddc_mux_state = r.ddc_mux_state;
    out.cd_valid = r.cd_valid;
    out.cd_mux_type = r.cd_mux_type;
    out.cd_mux_control_pin = r.cd_mux_control_pin;
    out.cd_mux_state = r.cd_mux_state;
    return out;
}

void add_connectors(drm_device* dev, const atom_outputs& o)
{
    vazodu_device* rdev = vazodu_get_device(dev);
    for (uint32_t i = 0; i < o.connector_count; ++i) {
        const atom_connector_out& c = o.connectors[i];
        const vazodu_i2c_bus_record ddc = bus_record(rdev, c.ddc);
        const vazodu_router_record router = router_record(rdev, c.router);
        vazodu_add_atom_connector(dev, c.connector_id, c.devices, int(c.connector_type), &ddc, c.igp_lane_info,
                                  c.connector_object_id, &c.hpd, &router);
    }
}

}  // namespace

vazodu_encoder_dig* vazodu_encoder_dig_alloc(uint32_t encoder_enum)
{
    auto* dig = static_cast<vazodu_encoder_dig*>(kzalloc(sizeof(vazodu_encoder_dig)));
    if (!dig)
        return nullptr;
    // Object enum 2 selects link B: enum 1 gives false and enum 2 gives true.
    dig->linkb = atom_object_enum(encoder_enum) == 2;
    dig->coherent_mode = true;
    // kzalloc leaves 0, which would read as a real index, so -1 marks that none is assigned yet.
    dig->dig_encoder = -1;
    return dig;
}

void vazodu_add_atom_encoder(drm_device* dev, uint32_t encoder_enum, uint32_t supported_device, uint16_t caps)
{
    vazodu_device* rdev = vazodu_get_device(dev);
    // True means an encoder with this enum already exists and has taken the device bits, so a
    // second table entry for it must not create another.
    if (vazodu_encoder_add_devices(dev, encoder_enum, supported_device))
        return;

    const uint8_t id = atom_object_number(encoder_enum);
    const encoder_kind kind = kind_of(id);
    if (kind == encoder_kind::none)
        return;
    auto* enc = static_cast<vazodu_encoder*>(kzalloc(sizeof(vazodu_encoder)));
    if (!enc)
        return;
    enc->base.possible_crtcs = vazodu_encoder_possible_crtcs(rdev->num_crtc);
    enc->encoder_enum = encoder_enum;
    enc->encoder_id = id;
    enc->devices = supported_device;
    enc->caps = caps;
    enc->is_mst_encoder = false;
    enc->offset = 0;

    // The device bits, not the encoder id, decide whether this drives a panel: a UNIPHY with an
    // LCD bit becomes an LVDS encoder.
    const bool lcd = supported_device & ATOM_DEVICE_LCD_SUPPORT;
    // A panel shows every smaller mode through its scaler (the take-over
    // scales onto the native mode): the probe keeps them, as it does for a
    // legacy LVDS encoder.
    enc->rmx_type = lcd ? RMX_FULL : RMX_OFF;
    const bool crt = supported_device & ATOM_DEVICE_CRT_SUPPORT;
    uint32_t type = DRM_MODE_ENCODER_TMDS;
    switch (kind) {
    case encoder_kind::tmds_or_lvds:
    case encoder_kind::dvo_or_uniphy:
        if (lcd) {
            type = DRM_MODE_ENCODER_LVDS;
            enc->is_lvds = true;
            // lvds_info reads encoder_enum from enc and writes native_mode into it, so the enum
            // has to be stored before this call.
            enc->enc_priv = lvds_info(rdev, enc);
        } else {
            type = kind == encoder_kind::dvo_or_uniphy && crt ? DRM_MODE_ENCODER_DAC : DRM_MODE_ENCODER_TMDS;
            enc->enc_priv = vazodu_encoder_dig_alloc(encoder_enum);
        }
        break;
    case encoder_kind::dac:
        type = DRM_MODE_ENCODER_DAC;
        enc->enc_priv = dac_alloc(rdev);
        break;
    case encoder_kind::tv_dac:
        type = DRM_MODE_ENCODER_TVDAC;
        enc->enc_priv = dac_alloc(rdev);
        break;
    case encoder_kind::external:
        // LCD is tested before CRT, so an encoder with both device bits is typed as LVDS.
        type = lcd ? DRM_MODE_ENCODER_LVDS : crt ? DRM_MODE_ENCODER_DAC : DRM_MODE_ENCODER_TMDS;
        enc->is_ext_encoder = true;
        break;
    case encoder_kind::none:
        break;
    }
    // A private record that could not be allocated leaves the encoder out
    // rather than half made.
    if (kind != encoder_kind::external && !enc->enc_priv) {
        kfree(enc);
        return;
    }
    // Until this succeeds both records belong to this function, which frees them on failure;
    // afterwards the encoder is torn down through encoder_destroy.
    if (drm_encoder_init(dev, &enc->base, &atombios_encoder_ops, type, nullptr)) {
        kfree(enc->enc_priv);
        kfree(enc);
        return;
    }
    switch (kind) {
    case encoder_kind::dac:
    case encoder_kind::tv_dac: enc->base.helper_private = &atombios_dac_helper_ops; break;
    case encoder_kind::external: enc->base.helper_private = &atombios_ext_encoder_helper_ops; break;
    default: enc->base.helper_private = &atombios_dig_helper_ops; break;
    }
}

bool vazodu_atom_connectors_from_object_table(drm_device* dev)
{
    vazodu_device* rdev = vazodu_get_device(dev);
    atom_outputs o;
    if (!atom_outputs_from_object_table(rdev, &o))
        return false;
    for (uint32_t i = 0; i < o.encoder_count; ++i)
        vazodu_add_atom_encoder(dev, o.encoders[i].encoder_enum, o.encoders[i].devices, o.encoders[i].caps);
    add_connectors(dev, o);
    // add_connectors reads these lists and passes pointers into them, so they are released after
    // it returns.
    atom_outputs_free(&o);
    vazodu_link_encoder_connector(dev);
    vazodu_setup_mst_connectors(dev);
    return true;
}

bool vazodu_atom_connectors_from_supported_devices(drm_device* dev)
{
    vazodu_device* rdev = vazodu_get_device(dev);
    atom_outputs o;
    if (!atom_outputs_from_supported_devices(rdev, &o))
        return false;
    for (uint32_t i = 0; i < o.encoder_count; ++i) {
        const atom_encoder_out& e = o.encoders[i];
        // This table gives device bits and a DAC number instead of an object id, so the encoder
        // enum is worked out from those.
        const uint32_t object = vazodu_get_encoder_enum(dev, e.devices, e.dac);
        // Families before RS600 go to the legacy constructor. This path has no caps to hand on,
        // hence the 0.
        if (rdev->family >= CHIP_RS600)
            vazodu_add_atom_encoder(dev, object, e.devices, 0);
        else
            vazodu_add_legacy_encoder(dev, object, e.devices);
    }
    add_connectors(dev, o);
    atom_outputs_free(&o);
    vazodu_link_encoder_connector(dev);
    return true;
}

// The result is a mask with bit n for CRTC n: 4 gives 0xF and 6 gives 0x3F. A count other than 1,
// 4 or 6 gets 0x3, the first two CRTCs.
uint32_t vazodu_encoder_possible_crtcs(uint32_t num_crtc)
{
    switch (num_crtc) {
    case 1:
        return 0x1;
    case 4:
        return 0xF;
    case 6:
        return 0x3F;
    default:
        return 0x3;
    }
}
