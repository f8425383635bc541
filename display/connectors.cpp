// Connectors: one vazodu_connector per BIOS connector id, its operation and
// helper tables by connector type, its DDC, router and AUX channels, the
// driver's properties with their first values, and property changes.
#include "host/lib/errno.h"

#include "device/vazodu.h"
#include "display/connector_tables.h"
#include "display/outputs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/helpers/drm_crtc_helper.h"
#include "framework/drm/helpers/drm_probe_helper.h"
#include "framework/drm/modeset/drm_plane.h"
#include "framework/drm/modeset/drm_property.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/log.h"

namespace {

using connector_list = list_range<drm_connector, &drm_connector::head>;
using encoder_list = list_range<drm_encoder, &drm_encoder::head>;

// These numbers go unchanged into display_info.subpixel_order, so they have to match DRM's own
// subpixel enum, in which horizontal RGB is 1 and none is 5.
constexpr uint8_t SUBPIXEL_HORIZONTAL_RGB = 1;
constexpr uint8_t SUBPIXEL_NONE = 5;

// Declared ahead of their bodies because the constant tables below take their addresses.
void vazodu_connector_destroy(drm_connector* connector);
int vazodu_connector_set_property(drm_connector* connector, drm_property* property, uint64_t val);
int vazodu_lvds_set_property(drm_connector* connector, drm_property* property, uint64_t val);
void vazodu_connector_force(drm_connector* connector);

// Starts from a zeroed table, so a callback not set here stays null. Being constexpr, it lets the
// tables below be built at compile time, with no dependence on start-up order. Every connector
// shares the dpms, fill_modes and destroy entries, so vazodu_connector_destroy has to cope with
// every connector type.
constexpr drm_connector_ops make_ops(drm_connector_status (*detect)(drm_connector*, bool),
                                     void (*force)(drm_connector*),
                                     int (*set_property)(drm_connector*, drm_property*, uint64_t))
{
    drm_connector_ops o{};
    o.dpms = drm_helper_connector_dpms;
    o.detect = detect;
    o.force = force;
    o.fill_modes = drm_helper_probe_connector_modes;
    o.set_property = set_property;
    o.destroy = vazodu_connector_destroy;
    return o;
}

// A null force hook fits VGA, TV and LVDS: the hook only changes use_digital, and the helper
// tables of these three pick their encoder without reading it.
const drm_connector_ops vazodu_vga_connector_ops =
    make_ops(vazodu_vga_detect, nullptr, vazodu_connector_set_property);
const drm_connector_ops vazodu_dvi_connector_ops =
    make_ops(vazodu_dvi_detect, vazodu_connector_force, vazodu_connector_set_property);
const drm_connector_ops vazodu_tv_connector_ops = make_ops(vazodu_tv_detect, nullptr, vazodu_connector_set_property);
const drm_connector_ops vazodu_lvds_connector_ops = make_ops(vazodu_lvds_detect, nullptr, vazodu_lvds_set_property);
const drm_connector_ops vazodu_dp_connector_ops =
    make_ops(vazodu_dp_detect, vazodu_connector_force, vazodu_connector_set_property);
// DisplayPort detection paired with the panel's property handler, so on eDP only a change of the
// scaling mode has an effect.
const drm_connector_ops vazodu_edp_connector_ops =
    make_ops(vazodu_dp_detect, vazodu_connector_force, vazodu_lvds_set_property);
const drm_connector_ops vazodu_lvds_bridge_connector_ops =
    make_ops(vazodu_dp_detect, vazodu_connector_force, vazodu_lvds_set_property);

// Filled by position: get_modes, mode_valid, best_encoder, then a hook left null. best_encoder
// must be present in each table because property_encoder calls it without a check.
const drm_connector_helper_ops vazodu_vga_connector_helper_ops = {
    vazodu_vga_dvi_get_modes, vazodu_vga_mode_valid, vazodu_connector_best_single_encoder, nullptr};
const drm_connector_helper_ops vazodu_dvi_connector_helper_ops = {
    vazodu_vga_dvi_get_modes, vazodu_dvi_mode_valid, vazodu_dvi_best_encoder, nullptr};
const drm_connector_helper_ops vazodu_tv_connector_helper_ops = {
    vazodu_tv_get_modes, vazodu_tv_mode_valid, vazodu_connector_best_single_encoder, nullptr};
const drm_connector_helper_ops vazodu_lvds_connector_helper_ops = {
    vazodu_lvds_get_modes, vazodu_lvds_mode_valid, vazodu_connector_best_single_encoder, nullptr};
// Uses vazodu_dvi_best_encoder, so use_digital steers the choice here as it does for DVI.
// Connectors behind a bridge use this table too, whatever their socket type.
const drm_connector_helper_ops vazodu_dp_connector_helper_ops = {
    vazodu_dp_get_modes, vazodu_dp_mode_valid, vazodu_dvi_best_encoder, nullptr};

vazodu_device* device_of(drm_device* dev)
{
    return vazodu_get_device(dev);
}

// A property whose creation failed is left off; the others carry their value.
void attach(vazodu_connector* connector, drm_property* property, uint64_t value)
{
    if (property)
        drm_object_attach_property(&connector->base.base, property, value);
}

// Gives null in two cases: quietly when the BIOS record names no bus, and with a log line when it
// names one that can't be found. Callers keep the connector in both cases, so ddc_bus may be null
// later on. `kind` only labels the message.
vazodu_i2c_channel* lookup_ddc(vazodu_device* rdev, const vazodu_i2c_bus_record* bus, const char* kind)
{
    if (!bus->valid)
        return nullptr;
    vazodu_i2c_channel* ddc = vazodu_i2c_lookup(rdev, bus);
    if (!ddc)
        print_log("DRM Error %s: Failed to assign ddc bus! Check dmesg for i2c errors.\n", kind);
    return ddc;
}

bool is_dp_bridge(const vazodu_encoder* re)
{
    return re->encoder_id == ENCODER_OBJECT_ID_NUTMEG || re->encoder_id == ENCODER_OBJECT_ID_TRAVIS;
}

bool is_tv_type(int type)
{
    return type == DRM_MODE_CONNECTOR_Composite || type == DRM_MODE_CONNECTOR_SVIDEO
           || type == DRM_MODE_CONNECTOR_9PinDIN;
}

// A connector id seen again only widens the devices of the one it names.
bool widen_existing(drm_device* dev, uint32_t connector_id, uint32_t supported_device)
{
    for (drm_connector* c : connector_list(&dev->mode_config.connector_list)) {
        vazodu_connector* rc = to_vazodu_connector(c);
        if (rc->connector_id == connector_id) {
            // The BIOS may list one connector once per device it serves. With devices 0x1 stored
            // and 0x8 arriving, the mask becomes 0x9 and no second connector is made.
            rc->devices |= supported_device;
            return true;
        }
    }
    return false;
}

// Whether a (connector, device) pair makes a new connector: not for an
// unknown type or a TV output with TV off, and not for an id that exists
// (whose devices it widens).
bool new_connector(drm_device* dev, uint32_t connector_id, uint32_t supported_device, int connector_type)
{
    // The type tests come before widen_existing, so a rejected pair doesn't touch the device mask
    // of a connector already on the list.
    if (connector_type == DRM_MODE_CONNECTOR_Unknown)
        return false;
    if (is_tv_type(connector_type) && vazodu_tv == 0)
        return false;
    return !widen_existing(dev, connector_id, supported_device);
}

// The record comes back zeroed, so ddc_bus, router_bus and con_priv are null and use_digital is
// false until a later step sets them. The hot-plug record is copied, which lets the analog and TV
// paths overwrite rc->hpd without changing the caller's.
vazodu_connector* alloc_connector(uint32_t connector_id, uint32_t supported_device, uint16_t connector_object_id,
                                  const vazodu_hpd_record* hpd)
{
    auto* rc = static_cast<vazodu_connector*>(kzalloc(sizeof(vazodu_connector)));
    if (!rc)
        return nullptr;
    rc->connector_id = connector_id;
    rc->devices = supported_device;
    rc->connector_object_id = connector_object_id;
    rc->hpd = *hpd;
    return rc;
}

// Must run before init_connector: on failure the caller frees only rc, which is enough just as
// long as DRM doesn't know the connector. Once stored, the record belongs to rc and is released by
// vazodu_connector_destroy.
bool add_digital_record(vazodu_connector* rc, uint16_t igp_lane_info)
{
    rc->con_priv = static_cast<vazodu_connector_digital*>(kzalloc(sizeof(vazodu_connector_digital)));
    if (!rc->con_priv)
        return false;
    rc->con_priv->igp_lane_info = igp_lane_info;
    return true;
}

// The set every digital (DVI, HDMI, DP) socket carries from family 18 on.
void attach_digital_controls(vazodu_device* rdev, vazodu_connector* rc)
{
    const vazodu_display_info& info = rdev->mode_info;
    if (rdev->family < CHIP_RS600)
        return;
    attach(rc, info.underscan_property, UNDERSCAN_OFF);
    attach(rc, info.underscan_hborder_property, 0);
    attach(rc, info.underscan_vborder_property, 0);
    attach(rc, info.dither_property, VAZODU_FMT_DITHER_DISABLE);
    attach(rc, rdev->ddev->mode_config.scaling_mode_property, RMX_OFF);
}

void attach_audio(vazodu_device* rdev, vazodu_connector* rc)
{
    const uint32_t f = rdev->family;
    // Two separate ranges: CHIP_RS600 to CHIP_RS740, and CHIP_R600 upwards. The families numbered
    // between CHIP_RS740 and CHIP_R600 get no audio property.
    const bool has_audio = (f >= CHIP_RS600 && f <= CHIP_RS740) || f >= CHIP_R600;
    if (has_audio && vazodu_audio != 0) {
        attach(rc, rdev->mode_info.audio_property, VAZODU_AUDIO_AUTO);
        // The field must start equal to the property's first value, because
        // vazodu_connector_set_property compares against the field to decide whether anything
        // changed.
        rc->audio = VAZODU_AUDIO_AUTO;
    }
}

void attach_output_csc(vazodu_device* rdev, vazodu_connector* rc)
{
    // The same family limit as in the LUT loading code, which writes the output colour space
    // register only from CHIP_BARTS on.
    if (rdev->family >= CHIP_BARTS)
        attach(rc, rdev->mode_info.output_csc_property, VAZODU_OUTPUT_CSC_BYPASS);
}

// Keeps the field and the property's first value in step. A later property change alters only the
// field, without a mode set.
void enable_load_detect(vazodu_device* rdev, vazodu_connector* rc, bool on)
{
    rc->dac_load_detect = on;
    attach(rc, rdev->mode_info.load_detect_property, on ? 1 : 0);
}

// Properties can be attached only after this, since drm_connector_init sets up the mode object
// that holds them. It also puts the connector on the device's list, so from here on freeing rc
// alone would leave a dangling entry. The early exits that call kfree(rc) therefore all come
// before it.
void init_connector(drm_device* dev, vazodu_connector* rc, const drm_connector_ops* ops,
                    const drm_connector_helper_ops* helper, int type)
{
    drm_connector_init(dev, &rc->base, ops, static_cast<uint32_t>(type));
    rc->base.helper_private = helper;
}

// A VGA or DVI-A socket: no hot-plug pin, so a DDC line is polled for a
// monitor (a DVI-A socket without one is not polled at all).
void init_analog(vazodu_device* rdev, vazodu_connector* rc, int type, const vazodu_i2c_bus_record* bus)
{
    const bool dvia = type == DRM_MODE_CONNECTOR_DVIA;
    init_connector(rdev->ddev, rc, &vazodu_vga_connector_ops, &vazodu_vga_connector_helper_ops, type);
    rc->ddc_bus = lookup_ddc(rdev, bus, dvia ? "DVIA" : "VGA");
    enable_load_detect(rdev, rc, true);
    // Overrides whatever pin the BIOS record named, so vazodu_connector_hotplug returns early for
    // this connector.
    rc->hpd.hpd = VAZODU_HPD_NONE;
    // Without a valid bus a DVI-A socket gets 0, while VGA is still polled and can rely on load
    // detection. Callers pass polled_set as true so that finish_connector keeps this choice.
    rc->base.polled = dvia && !bus->valid ? 0 : DRM_CONNECTOR_POLL_CONNECT;
    rc->base.interlace_allowed = true;
    rc->base.doublescan_allowed = true;
}

// The polling a connector needs when its type chose none: hot-plug with a
// pin, a connect poll on a DDC line without one.
void finish_connector(vazodu_connector* rc, const vazodu_i2c_bus_record* bus, bool polled_set, uint8_t subpixel)
{
    // For example, a DVI socket with a pin gets DRM_CONNECTOR_POLL_HPD even when its bus is valid.
    // Without a pin it gets the connect poll if the bus is valid, and 0 if not.
    if (!polled_set) {
        if (rc->hpd.hpd == VAZODU_HPD_NONE)
            rc->base.polled = bus->valid ? DRM_CONNECTOR_POLL_CONNECT : 0;
        else
            rc->base.polled = DRM_CONNECTOR_POLL_HPD;
    }
    rc->base.display_info.subpixel_order = subpixel;
    // Registration makes the connector visible to user space, so the properties, flags and polling
    // mode have to be settled before it.
    drm_connector_register(&rc->base);
}

// The encoder of the connector that a property change reaches: the one it
// drives now, else the one it would choose.
drm_encoder* property_encoder(drm_connector* connector)
{
    if (connector->encoder)
        return connector->encoder;
    // May be null when no encoder is linked, so callers check the result. It relies on
    // helper_private, which init_connector sets for each connector made here.
    return connector->helper_private->best_encoder(connector);
}

// The "scaling mode" values (none, full, centre, full aspect) are the rmx
// types; `above` is what a larger value means.
int rmx_of_scaling(uint64_t val, int above)
{
    // RMX_ASPECT itself passes through; RMX_ASPECT + 1 gives `above`, which is RMX_OFF for
    // ordinary sockets and RMX_FULL for panels. The comparison is made in 64 bits, before the
    // cast, so a huge value can't be cut down to a valid one.
    return val <= RMX_ASPECT ? static_cast<int>(val) : above;
}

void vazodu_connector_destroy(drm_connector* connector)
{
    vazodu_connector* rc = to_vazodu_connector(connector);
    drm_edid_free(rc->edid);
    // Clears the view so that nothing called further down can reach the freed EDID through it.
    rc->edid = edid_view();
    kfree(rc->con_priv);
    drm_connector_unregister(connector);
    drm_connector_cleanup(connector);
    // Has to be last: the drm_connector handed to the two calls above is embedded in rc.
    kfree(rc);
}

void vazodu_connector_force(drm_connector* connector)
{
    vazodu_connector* rc = to_vazodu_connector(connector);
    // Plain ON means the analog side of the socket and ON_DIGITAL the digital one;
    // vazodu_dvi_best_encoder reads the result. Any other force state leaves use_digital as it
    // was.
    if (connector->force == DRM_FORCE_ON)
        rc->use_digital = false;
    if (connector->force == DRM_FORCE_ON_DIGITAL)
        rc->use_digital = true;
}

// Compares the property with each one the driver created and applies the first match. Most
// branches store the value in the encoder or connector record and then call
// vazodu_connector_property_mode_set to bring it to the hardware. The function returns 0
// throughout, also for an unknown property or when no fitting encoder exists, so a caller can't
// tell an ignored change from an applied one.
int vazodu_connector_set_property(drm_connector* connector, drm_property* property, uint64_t val)
{
    drm_device* dev = connector->dev;
    vazodu_device* rdev = device_of(dev);
    const vazodu_display_info& info = rdev->mode_info;
    vazodu_connector* rc = to_vazodu_connector(connector);
    const bool set = val != 0;

    if (property == info.coherent_mode_property) {
        // Coherent mode is kept in the digital encoder's private record, so a connector without a
        // TMDS encoder, or an encoder without that record, has nothing to change.
        drm_encoder* encoder = vazodu_connector_find_encoder_by_type(connector, DRM_MODE_ENCODER_TMDS);
        if (!encoder)
            return 0;
        vazodu_encoder* re = to_vazodu_encoder(encoder);
        auto* dig = static_cast<vazodu_encoder_dig*>(re->enc_priv);
        if (!dig)
            return 0;
        // Setting the value it already has skips the mode set, which would disturb the picture for
        // nothing. `set` folds every nonzero value to true, so 1 followed by 2 counts as no
        // change.
        if (dig->coherent_mode != set) {
            dig->coherent_mode = set;
            vazodu_connector_property_mode_set(encoder);
        }
        return 0;
    }

    if (property == info.audio_property || property == info.dither_property) {
        drm_encoder* encoder = vazodu_connector_find_encoder_by_type(connector, DRM_MODE_ENCODER_TMDS);
        if (!encoder)
            return 0;
        // Audio and dither live on the connector, not on the encoder. The encoder is looked up
        // only because the mode set needs one, and without it the new value isn't stored either.
        int& field = property == info.audio_property ? rc->audio : rc->dither;
        // Going through uint32_t first keeps a negative field from being sign-extended to 64 bits
        // before the comparison.
        if (static_cast<uint64_t>(static_cast<uint32_t>(field)) != val) {
            field = static_cast<int>(val);
            vazodu_connector_property_mode_set(encoder);
        }
        return 0;
    }

    if (property == info.underscan_property || property == info.underscan_hborder_property
        || property == info.underscan_vborder_property) {
        drm_encoder* encoder = vazodu_connector_find_encoder_by_type(connector, DRM_MODE_ENCODER_TMDS);
        if (!encoder)
            return 0;
        vazodu_encoder* re = to_vazodu_encoder(encoder);
        bool changed = false;
        // The three underscan settings belong to the encoder. Each is compared before it is
        // overwritten, and one mode set at the end serves whichever of them changed.
        if (property == info.underscan_property) {
            changed = static_cast<uint64_t>(re->underscan_type) != val;
            re->underscan_type = static_cast<int>(val);
        } else if (property == info.underscan_hborder_property) {
            changed = re->underscan_hborder != val;
            re->underscan_hborder = static_cast<uint32_t>(val);
        } else {
            changed = re->underscan_vborder != val;
            re->underscan_vborder = static_cast<uint32_t>(val);
        }
        if (changed)
            vazodu_connector_property_mode_set(encoder);
        return 0;
    }

    if (property == info.tv_std_property) {
        drm_encoder* encoder = vazodu_connector_find_encoder_by_type(connector, DRM_MODE_ENCODER_TVDAC);
        // The TV signal may come from a dedicated TV DAC or from an ordinary one, and the TV DAC
        // is preferred when both are linked.
        if (!encoder)
            encoder = vazodu_connector_find_encoder_by_type(connector, DRM_MODE_ENCODER_DAC);
        if (!encoder)
            return 0;
        vazodu_encoder* re = to_vazodu_encoder(encoder);
        if (!re->enc_priv)
            return 0;
        // enc_priv is untyped, and its layout depends on which BIOS path built the encoder. This
        // test must agree with that path, or tv_std would be written at an offset belonging to
        // another struct.
        if (rdev->family >= CHIP_RS600 || vazodu_r4xx_atom)
            static_cast<vazodu_encoder_dac*>(re->enc_priv)->tv_std = static_cast<int>(val);
        else
            static_cast<vazodu_encoder_tv_dac*>(re->enc_priv)->tv_std = static_cast<int>(val);
        // No comparison comes first, so writing the same standard again still causes a mode set.
        vazodu_connector_property_mode_set(encoder);
        return 0;
    }

    if (property == info.load_detect_property) {
        rc->dac_load_detect = set;
        return 0;
    }

    if (property == info.tmds_pll_property) {
        drm_encoder* encoder = vazodu_connector_find_encoder_by_type(connector, DRM_MODE_ENCODER_TMDS);
        if (!encoder)
            return 0;
        vazodu_encoder* re = to_vazodu_encoder(encoder);
        auto* tmds = static_cast<vazodu_encoder_tmds_int*>(re->enc_priv);
        if (!tmds)
            return 0;
        bool filled = false;
        // Value 0 asks for the PLL table from the BIOS, read through the ATOM or the COMBIOS
        // parser. Any other value goes straight to the built-in defaults.
        if (val == 0) {
            filled = rdev->is_atom_bios ? vazodu_atom_get_tmds_info(rdev, tmds)
                                        : vazodu_combios_get_tmds_info(re, tmds);
        }
        // Covers both a nonzero value and a BIOS without a usable table, so the PLL table is
        // filled in either case before the mode set uses it.
        if (!filled)
            vazodu_combios_default_tmds_info(re, tmds);
        vazodu_connector_property_mode_set(encoder);
        return 0;
    }

    if (property == dev->mode_config.scaling_mode_property) {
        drm_encoder* encoder = property_encoder(connector);
        if (!encoder)
            return 0;
        vazodu_encoder* re = to_vazodu_encoder(encoder);
        // An unknown value turns scaling off here, unlike the panel handler further down, which
        // takes it as full screen.
        const int rmx = rmx_of_scaling(val, RMX_OFF);
        if (re->rmx_type == rmx)
            return 0;
        // Scaling needs the panel's timing to scale to.
        if (rmx != RMX_OFF && re->native_mode.clock == 0)
            return 0;
        // Reached only for a real change that can be carried out. If a scaling mode is asked for
        // while the native clock is 0, rmx_type keeps its old value.
        re->rmx_type = rmx;
        vazodu_connector_property_mode_set(encoder);
        return 0;
    }

    if (property == info.output_csc_property) {
        drm_encoder* encoder = property_encoder(connector);
        if (!encoder)
            return 0;
        vazodu_encoder* re = to_vazodu_encoder(encoder);
        if (static_cast<uint64_t>(static_cast<uint32_t>(re->output_csc)) == val)
            return 0;
        // Stored on the encoder even when no CRTC is attached.
        re->output_csc = static_cast<int>(val);
        // Tests the attached encoder rather than `encoder`, which may be only the one that
        // best_encoder would pick and so may drive nothing.
        if (connector->encoder && connector->encoder->crtc) {
            drm_crtc* crtc = connector->encoder->crtc;
            // The CRTC has its own copy, which vazodu_crtc_load_lut writes to the output colour
            // space register from CHIP_BARTS on. Reloading the LUT is therefore enough, and no
            // mode set is needed. The copy must be updated before the reload, or the old value
            // would be programmed again.
            to_vazodu_crtc(crtc)->output_csc = static_cast<int>(val);
            if (crtc->helper_private && crtc->helper_private->load_lut)
                crtc->helper_private->load_lut(crtc);
        }
        return 0;
    }

    return 0;
}

// Serves LVDS, eDP and panels behind a bridge. Properties other than the scaling mode are accepted
// with 0 and ignored. Unlike the general handler, it stores the new scaling without looking at the
// native mode's clock.
int vazodu_lvds_set_property(drm_connector* connector, drm_property* property, uint64_t val)
{
    if (property != connector->dev->mode_config.scaling_mode_property)
        return 0;
    drm_encoder* encoder = property_encoder(connector);
    if (!encoder)
        return 0;
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    // A panel always scales: an unknown value means full screen.
    const int rmx = rmx_of_scaling(val, RMX_FULL);
    if (re->rmx_type == rmx)
        return 0;
    re->rmx_type = rmx;
    vazodu_connector_property_mode_set(encoder);
    return 0;
}

}  // namespace

drm_encoder* vazodu_encoder_by_id(drm_device* dev, uint32_t id)
{
    // An empty slot in a connector's encoder_ids holds 0, so it gives null without a walk through
    // the list.
    if (id == 0)
        return nullptr;
    for (drm_encoder* e : encoder_list(&dev->mode_config.encoder_list)) {
        if (e->base.id == id)
            return e;
    }
    return nullptr;
}

// Applies a stored setting by setting the current mode again with the same position and
// framebuffer. If the encoder has no CRTC, or the CRTC is disabled, nothing is programmed and the
// value just stays in its record. A CRTC without a primary plane passes a null framebuffer.
void vazodu_connector_property_mode_set(drm_encoder* encoder)
{
    drm_crtc* crtc = encoder->crtc;
    if (crtc && crtc->enabled)
        drm_crtc_helper_set_mode(crtc, &crtc->mode, crtc->x, crtc->y, crtc->primary ? crtc->primary->fb : nullptr);
}

// Returns null when no linked encoder has the type; each caller in the property code checks for
// that.
drm_encoder* vazodu_connector_find_encoder_by_type(drm_connector* connector, uint32_t encoder_type)
{
    return vazodu_find_connector_encoder(connector,
                                         [&](drm_encoder* encoder) { return encoder->encoder_type == encoder_type; });
}

// Looks at the first slot only, so it suits connectors with one encoder, and it serves as the
// fallback for vazodu_dvi_best_encoder.
drm_encoder* vazodu_connector_best_single_encoder(drm_connector* connector)
{
    return vazodu_encoder_by_id(connector->dev, connector->encoder_ids[0]);
}

// A DVI-I socket can be linked to both a TMDS encoder and a DAC, and use_digital decides between
// them. With use_digital false, a socket linked to TMDS and DAC yields the DAC. A digital-only
// socket has no DAC, so the search fails and its first encoder is used instead.
drm_encoder* vazodu_dvi_best_encoder(drm_connector* connector)
{
    const bool digital = to_vazodu_connector(connector)->use_digital;
    drm_encoder* match = vazodu_find_connector_encoder(connector, [&](drm_encoder* encoder) {
        const uint32_t type = encoder->encoder_type;
        return digital ? type == DRM_MODE_ENCODER_TMDS : type == DRM_MODE_ENCODER_DAC || type == DRM_MODE_ENCODER_TVDAC;
    });
    return match ? match : vazodu_connector_best_single_encoder(connector);
}

// Returns the object id of the bridge chip, or 0 when none is linked. It works through the
// connector's encoder links, so it is of use only once those exist.
uint16_t vazodu_connector_dp_bridge_id(drm_connector* connector)
{
    drm_encoder* bridge = vazodu_find_connector_encoder(
        connector, [](drm_encoder* encoder) { return is_dp_bridge(to_vazodu_encoder(encoder)); });
    return bridge ? static_cast<uint16_t>(to_vazodu_encoder(bridge)->encoder_id) : 0;
}

// Three conditions must hold together: a family from CHIP_BARTS on, a default display clock of at
// least 53900, and a linked encoder whose BIOS record has the HBR2 capability. A clock of 53899
// already fails.
bool vazodu_connector_is_dp12_capable(drm_connector* connector)
{
    vazodu_device* rdev = device_of(connector->dev);
    if (rdev->family < CHIP_BARTS || rdev->clock.default_dispclk < 53900)
        return false;
    return vazodu_find_connector_encoder(connector, [](drm_encoder* encoder) {
               return (to_vazodu_encoder(encoder)->caps & ATOM_ENCODER_CAP_RECORD_HBR2) != 0;
           }) != nullptr;
}

// Builds one connector from an ATOM BIOS entry: filter the pair, work out DDC sharing and
// bridging, allocate, set up by type, then register. The encoders must already be on the device's
// list, because the bridge test reads them. Nothing is returned, so a skipped entry or a failed
// allocation just leaves no new connector.
void vazodu_add_atom_connector(drm_device* dev, uint32_t connector_id, uint32_t supported_device,
                               int connector_type, const vazodu_i2c_bus_record* i2c_bus, uint16_t igp_lane_info,
                               uint16_t connector_object_id, const vazodu_hpd_record* hpd,
                               const vazodu_router_record* router)
{
    vazodu_device* rdev = device_of(dev);
    const vazodu_display_info& info = rdev->mode_info;

    // A false result isn't always a plain rejection: the device bits may have just been merged
    // into an existing connector, which needs no further work.
    if (!new_connector(dev, connector_id, supported_device, connector_type))
        return;

    // Two connectors on one i2c id share their DDC, unless one router's mux
    // keeps them apart.
    bool shared_ddc = false;
    for (drm_connector* c : connector_list(&dev->mode_config.connector_list)) {
        vazodu_connector* other = to_vazodu_connector(c);
        if (!other->ddc_bus || !i2c_bus->valid)
            continue;
        if (other->ddc_bus->rec.i2c_id == i2c_bus->i2c_id) {
            other->shared_ddc = true;
            shared_ddc = true;
        }
        // Example: an existing connector and the new one both use i2c id 5, so both are marked
        // shared. If both also sit behind router 2 and the new record has ddc_valid, the mux
        // selects one at a time and both marks are cleared again.
        if (other->router_bus && router->ddc_valid && other->router.router_id == router->router_id) {
            other->shared_ddc = false;
            shared_ddc = false;
        }
    }

    bool behind_bridge = false;
    // Goes by device masks because the new connector doesn't exist yet and has no encoder links
    // for vazodu_connector_dp_bridge_id to search.
    for (drm_encoder* e : encoder_list(&dev->mode_config.encoder_list)) {
        vazodu_encoder* re = to_vazodu_encoder(e);
        if ((re->devices & supported_device) && is_dp_bridge(re))
            behind_bridge = true;
    }

    // The types without a table of their own stand only behind a bridge.
    if (!behind_bridge
        && (connector_type == DRM_MODE_CONNECTOR_Component || connector_type == DRM_MODE_CONNECTOR_TV))
        return;

    vazodu_connector* rc = alloc_connector(connector_id, supported_device, connector_object_id, hpd);
    if (!rc)
        return;
    rc->shared_ddc = shared_ddc;
    rc->router = *router;
    // Either kind of mux, for DDC or for clock and data, is switched over the router's own i2c
    // bus. If that bus is missing, the connector is still built, with router_bus null.
    if (router->ddc_valid || router->cd_valid) {
        rc->router_bus = vazodu_i2c_lookup(rdev, &router->i2c_info);
        if (!rc->router_bus)
            print_log("DRM Error Failed to assign router i2c bus! Check dmesg for i2c errors.\n");
    }

    drm_device* d = dev;
    bool polled_set = false;
    bool has_aux = false;
    uint8_t subpixel = SUBPIXEL_NONE;
    drm_property* scaling = d->mode_config.scaling_mode_property;

    // Behind a bridge the source side speaks DisplayPort whatever the socket looks like, so each
    // type here uses DisplayPort detection and gets a digital record.
    if (behind_bridge) {
        if (!add_digital_record(rc, igp_lane_info)) {
            kfree(rc);
            return;
        }
        if (i2c_bus->valid) {
            rc->ddc_bus = vazodu_i2c_lookup(rdev, i2c_bus);
            if (rc->ddc_bus)
                has_aux = true;
            else
                print_log("DRM Error DP: Failed to assign ddc bus! Check dmesg for i2c errors.\n");
        }
        switch (connector_type) {
        case DRM_MODE_CONNECTOR_VGA:
        case DRM_MODE_CONNECTOR_DVIA:
        default:
            // Also takes the TV, component and other types that have no case of their own. They
            // end in an analog signal, hence the load detection.
            init_connector(d, rc, &vazodu_dp_connector_ops, &vazodu_dp_connector_helper_ops, connector_type);
            rc->base.interlace_allowed = true;
            rc->base.doublescan_allowed = true;
            enable_load_detect(rdev, rc, true);
            attach(rc, scaling, RMX_OFF);
            attach_output_csc(rdev, rc);
            break;
        case DRM_MODE_CONNECTOR_DVII:
        case DRM_MODE_CONNECTOR_DVID:
        case DRM_MODE_CONNECTOR_HDMIA:
        case DRM_MODE_CONNECTOR_HDMIB:
        case DRM_MODE_CONNECTOR_DisplayPort:
            init_connector(d, rc, &vazodu_dp_connector_ops, &vazodu_dp_connector_helper_ops, connector_type);
            // Attached here without the family tests of attach_digital_controls and attach_audio,
            // and without the coherent mode property that sockets with no bridge get.
            attach(rc, info.underscan_property, UNDERSCAN_OFF);
            attach(rc, info.underscan_hborder_property, 0);
            attach(rc, info.underscan_vborder_property, 0);
            attach(rc, scaling, RMX_OFF);
            attach(rc, info.dither_property, VAZODU_FMT_DITHER_DISABLE);
            if (vazodu_audio != 0) {
                attach(rc, info.audio_property, VAZODU_AUDIO_AUTO);
                rc->audio = VAZODU_AUDIO_AUTO;
            }
            attach_output_csc(rdev, rc);
            subpixel = SUBPIXEL_HORIZONTAL_RGB;
            rc->base.interlace_allowed = true;
            rc->base.doublescan_allowed = connector_type == DRM_MODE_CONNECTOR_HDMIB;
            // Of these types only DVI-I has analog pins on which a load could be sensed.
            if (connector_type == DRM_MODE_CONNECTOR_DVII)
                enable_load_detect(rdev, rc, true);
            break;
        case DRM_MODE_CONNECTOR_LVDS:
        case DRM_MODE_CONNECTOR_eDP:
            init_connector(d, rc, &vazodu_lvds_bridge_connector_ops, &vazodu_dp_connector_helper_ops,
                           connector_type);
            // A panel starts with full-screen scaling, where external sockets start with scaling
            // off.
            attach(rc, scaling, RMX_FULL);
            subpixel = SUBPIXEL_HORIZONTAL_RGB;
            break;
        }
    } else {
        switch (connector_type) {
        case DRM_MODE_CONNECTOR_VGA:
        case DRM_MODE_CONNECTOR_DVIA: {
            init_analog(rdev, rc, connector_type, i2c_bus);
            // Families before CHIP_RS600 get no scaling property on an analog socket.
            if (rdev->family >= CHIP_RS600)
                attach(rc, scaling, RMX_OFF);
            attach_output_csc(rdev, rc);
            polled_set = true;
            break;
        }
        case DRM_MODE_CONNECTOR_DVII:
        case DRM_MODE_CONNECTOR_DVID:
        case DRM_MODE_CONNECTOR_HDMIA:
        case DRM_MODE_CONNECTOR_HDMIB:
        case DRM_MODE_CONNECTOR_DisplayPort: {
            const bool hdmi = connector_type == DRM_MODE_CONNECTOR_HDMIA || connector_type == DRM_MODE_CONNECTOR_HDMIB;
            const bool dp = connector_type == DRM_MODE_CONNECTOR_DisplayPort;
            // Done before init_connector so that freeing rc is all the cleanup a failure needs.
            if (!add_digital_record(rc, igp_lane_info)) {
                kfree(rc);
                return;
            }
            if (dp)
                init_connector(d, rc, &vazodu_dp_connector_ops, &vazodu_dp_connector_helper_ops, connector_type);
            else
                init_connector(d, rc, &vazodu_dvi_connector_ops, &vazodu_dvi_connector_helper_ops, connector_type);
            rc->ddc_bus = lookup_ddc(rdev, i2c_bus, dp ? "DP" : hdmi ? "HDMI" : "DVI");
            // Only a DisplayPort socket talks over AUX. DVI and HDMI use the same bus lookup
            // purely for DDC.
            has_aux = dp && rc->ddc_bus;
            subpixel = SUBPIXEL_HORIZONTAL_RGB;
            attach(rc, info.coherent_mode_property, 1);
            attach_digital_controls(rdev, rc);
            attach_audio(rdev, rc);
            if (connector_type == DRM_MODE_CONNECTOR_DVII)
                enable_load_detect(rdev, rc, true);
            attach_output_csc(rdev, rc);
            rc->base.interlace_allowed = true;
            // Gives doublescan to DVI-I and HDMI-B; DVI-D, HDMI-A and DisplayPort are left without
            // it.
            rc->base.doublescan_allowed =
                connector_type == DRM_MODE_CONNECTOR_DVII || connector_type == DRM_MODE_CONNECTOR_HDMIB;
            break;
        }
        // Gets only the scaling property, which matches its handler, vazodu_lvds_set_property,
        // since that one ignores the rest.
        case DRM_MODE_CONNECTOR_eDP:
            if (!add_digital_record(rc, igp_lane_info)) {
                kfree(rc);
                return;
            }
            init_connector(d, rc, &vazodu_edp_connector_ops, &vazodu_dp_connector_helper_ops, connector_type);
            rc->ddc_bus = lookup_ddc(rdev, i2c_bus, "DP");
            has_aux = rc->ddc_bus != nullptr;
            attach(rc, scaling, RMX_FULL);
            subpixel = SUBPIXEL_HORIZONTAL_RGB;
            break;
        case DRM_MODE_CONNECTOR_LVDS:
            if (!add_digital_record(rc, igp_lane_info)) {
                kfree(rc);
                return;
            }
            init_connector(d, rc, &vazodu_lvds_connector_ops, &vazodu_lvds_connector_helper_ops, connector_type);
            rc->ddc_bus = lookup_ddc(rdev, i2c_bus, "LVDS");
            attach(rc, scaling, RMX_FULL);
            subpixel = SUBPIXEL_HORIZONTAL_RGB;
            break;
        case DRM_MODE_CONNECTOR_Composite:
        case DRM_MODE_CONNECTOR_SVIDEO:
        case DRM_MODE_CONNECTOR_9PinDIN:
            init_connector(d, rc, &vazodu_tv_connector_ops, &vazodu_tv_connector_helper_ops, connector_type);
            enable_load_detect(rdev, rc, true);
            attach(rc, info.tv_std_property, static_cast<uint64_t>(vazodu_atom_get_tv_std(rdev)));
            // A TV output has no hot-plug pin. polled_set stays false, so finish_connector selects
            // the connect poll if the bus is valid and 0 otherwise.
            rc->hpd.hpd = VAZODU_HPD_NONE;
            break;
        default:
            // init_connector hasn't run for an unlisted type and con_priv is still null, so
            // freeing rc releases everything.
            kfree(rc);
            return;
        }
    }

    finish_connector(rc, i2c_bus, polled_set, subpixel);
    if (has_aux)
        atombios_dp_aux_init(&rc->base);
}

// The same steps as vazodu_add_atom_connector for boards with a COMBIOS, but without bridges,
// routers, AUX or DDC sharing. No digital record is allocated, so con_priv stays null for these
// connectors and code that reads it has to check. HDMI, DisplayPort and eDP aren't handled and end
// in the default case.
void vazodu_add_legacy_connector(drm_device* dev, uint32_t connector_id, uint32_t supported_device,
                                 int connector_type, const vazodu_i2c_bus_record* i2c_bus,
                                 uint16_t connector_object_id, const vazodu_hpd_record* hpd)
{
    vazodu_device* rdev = device_of(dev);
    const vazodu_display_info& info = rdev->mode_info;

    if (!new_connector(dev, connector_id, supported_device, connector_type))
        return;

    vazodu_connector* rc = alloc_connector(connector_id, supported_device, connector_object_id, hpd);
    if (!rc)
        return;

    bool polled_set = false;
    uint8_t subpixel = SUBPIXEL_NONE;
    switch (connector_type) {
    case DRM_MODE_CONNECTOR_VGA:
    case DRM_MODE_CONNECTOR_DVIA: {
        init_analog(rdev, rc, connector_type, i2c_bus);
        polled_set = true;
        break;
    }
    case DRM_MODE_CONNECTOR_DVII:
    case DRM_MODE_CONNECTOR_DVID:
        init_connector(dev, rc, &vazodu_dvi_connector_ops, &vazodu_dvi_connector_helper_ops, connector_type);
        rc->ddc_bus = lookup_ddc(rdev, i2c_bus, "DVI");
        // DVI-I carries analog pins as well, so it alone gets load detection and doublescan.
        if (connector_type == DRM_MODE_CONNECTOR_DVII) {
            enable_load_detect(rdev, rc, true);
            rc->base.doublescan_allowed = true;
        }
        rc->base.interlace_allowed = true;
        subpixel = SUBPIXEL_HORIZONTAL_RGB;
        break;
    case DRM_MODE_CONNECTOR_Composite:
    case DRM_MODE_CONNECTOR_SVIDEO:
    case DRM_MODE_CONNECTOR_9PinDIN:
        init_connector(dev, rc, &vazodu_tv_connector_ops, &vazodu_tv_connector_helper_ops, connector_type);
        // The DAC of these two cannot tell a load from none.
        enable_load_detect(rdev, rc, rdev->family != CHIP_RS400 && rdev->family != CHIP_RS480);
        attach(rc, info.tv_std_property, static_cast<uint64_t>(vazodu_combios_get_tv_std(rdev)));
        rc->hpd.hpd = VAZODU_HPD_NONE;
        // ddc_bus isn't looked up for a TV output; the bus record only decides whether the
        // connector is polled.
        rc->base.polled = i2c_bus->valid ? DRM_CONNECTOR_POLL_CONNECT : 0;
        polled_set = true;
        break;
    case DRM_MODE_CONNECTOR_LVDS:
        init_connector(dev, rc, &vazodu_lvds_connector_ops, &vazodu_lvds_connector_helper_ops, connector_type);
        rc->ddc_bus = lookup_ddc(rdev, i2c_bus, "LVDS");
        attach(rc, dev->mode_config.scaling_mode_property, RMX_FULL);
        subpixel = SUBPIXEL_HORIZONTAL_RGB;
        break;
    default:
        // No type-specific setup has run at this point, so rc isn't on any DRM list and can simply
        // be freed.
        kfree(rc);
        return;
    }
    finish_connector(rc, i2c_bus, polled_set, subpixel);
}

// Runs over the finished list, so it must be called after the connectors have been added. It does
// nothing before CHIP_BARTS or with the vazodu_mst option off, and it passes over eDP.
void vazodu_setup_mst_connectors(drm_device* dev)
{
    vazodu_device* rdev = device_of(dev);
    if (rdev->family < CHIP_BARTS || !vazodu_mst)
        return;
    for (drm_connector* c : connector_list(&dev->mode_config.connector_list)) {
        if (c->connector_type == DRM_MODE_CONNECTOR_DisplayPort)
            vazodu_mst_init(to_vazodu_connector(c));
    }
}

// Reacts to a hot-plug event in stages: MST connectors are sorted out first, then the pin's
// polarity is updated, and only a lit DisplayPort socket with a DisplayPort sink goes on to the
// link check.
void vazodu_connector_hotplug(drm_connector* connector)
{
    vazodu_device* rdev = device_of(connector->dev);
    vazodu_connector* rc = to_vazodu_connector(connector);

    if (connector->connector_type == DRM_MODE_CONNECTOR_DisplayPort) {
        if (rc->is_mst_connector)
            return;
        // While the socket runs in MST mode, the MST code handles the event, and neither the
        // polarity nor the single-stream link is touched here. con_priv is checked because legacy
        // connectors have none.
        if (rc->con_priv && rc->con_priv->is_mst) {
            vazodu_mst_check_status(rc);
            return;
        }
    }
    if (rc->hpd.hpd == VAZODU_HPD_NONE)
        return;
    // Comes before the dpms test, so the pin is kept in step with the plug state for connectors
    // that are switched off too. The hook is optional per ASIC.
    if (rdev->asic->hpd.set_polarity)
        rdev->asic->hpd.set_polarity(rdev, rc->hpd.hpd);

    if (connector->dpms != DRM_MODE_DPMS_ON || connector->connector_type != DRM_MODE_CONNECTOR_DisplayPort)
        return;
    vazodu_connector_digital* dig = rc->con_priv;
    // A passive adapter can put a DVI or HDMI monitor on this socket, and such a sink has no
    // DisplayPort link to retrain.
    if (!dig || dig->dp_sink_type != CONNECTOR_OBJECT_ID_DISPLAYPORT)
        return;
    // The sink may have been swapped since the last look, so the type is read again and tested a
    // second time before anything is done to the link.
    dig->dp_sink_type = atombios_dp_get_sink_type(&rc->base);
    if (dig->dp_sink_type != CONNECTOR_OBJECT_ID_DISPLAYPORT)
        return;
    if (!vazodu_connector_hpd_sensed(rc)) {
        drm_helper_connector_dpms(connector, DRM_MODE_DPMS_OFF);
    } else if (atombios_dp_needs_link_train(rc) && atombios_dp_get_dpcd(&rc->base)) {
        // Off and on again retrains the link; the caller's dpms state stays.
        const int saved = connector->dpms;
        // The connector is ON here, and drm_helper_connector_dpms returns at once if the requested
        // state is the current one. ON by itself would do nothing, so OFF has to come first.
        drm_helper_connector_dpms(connector, DRM_MODE_DPMS_OFF);
        drm_helper_connector_dpms(connector, DRM_MODE_DPMS_ON);
        connector->dpms = saved;
    }
}
