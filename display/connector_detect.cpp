// Connector detection and modes: the EDID of a connector and where it is
// read from, the detect routine of each connector kind (DDC probe, hot-plug
// sense, DAC load detection, DP sink), the mode lists and mode checks, the
// bits per colour to drive a sink with, and the BIOS scratch registers that
// mirror the result.
#include "device/vazodu.h"
#include "display/atom/bios_scratch.h"
#include "display/connector_tables.h"
#include "display/mode_limits.h"
#include "display/outputs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/edid/drm_edid.h"
#include "framework/drm/edid/drm_eld.h"
#include "framework/drm/modeset/drm_cvt.h"
#include "framework/drm/modeset/drm_property.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/log.h"
#include "host/memory.h"

namespace {

using connector_list = list_range<drm_connector, &drm_connector::head>;
using mode_list = list_range<drm_display_mode, &drm_display_mode::head>;

// Decides whether a monitor is attached to a connector, which modes it offers and which of them
// the hardware can show. A detect routine gathers evidence (DDC, hot-plug pin, analog load,
// DisplayPort link), settles on a status and mirrors it to the BIOS scratch registers. The EDID
// found on the way is cached in the connector, so a fresh read needs the old one dropped first;
// mode lists, colour depth and the HDMI test share that copy. The mode checks also rely on
// use_digital, dp_sink_type and the encoder's native_mode, which detection and the mode lists
// update.
constexpr uint32_t PANEL_MODE_TYPE = DRM_MODE_TYPE_PREFERRED | DRM_MODE_TYPE_DRIVER;
// A native mode smaller than this is no panel.
constexpr int PANEL_MIN_WIDTH = 320;
constexpr int PANEL_MIN_HEIGHT = 240;
constexpr uint8_t EDID_HDMI_DC_30 = 0x10;   // 30-bit deep colour

vazodu_device* device_of(drm_connector* connector)
{
    return vazodu_get_device(connector->dev);
}

// Answers false for a connector without con_priv, so it can be asked of connectors of other kinds.
bool is_dp_sink(const vazodu_connector* rc)
{
    return rc->con_priv && (rc->con_priv->dp_sink_type == CONNECTOR_OBJECT_ID_DISPLAYPORT
                            || rc->con_priv->dp_sink_type == CONNECTOR_OBJECT_ID_eDP);
}

bool is_panel(const drm_connector* connector)
{
    return connector->connector_type == DRM_MODE_CONNECTOR_LVDS
           || connector->connector_type == DRM_MODE_CONNECTOR_eDP;
}

// A hybrid-graphics device whose discrete GPU powers down has no BIOS EDID
// to fall back on, and its panel is the other GPU's.
bool runtime_powered_off(const vazodu_device* rdev)
{
    return (rdev->flags & VAZODU_IS_PX) && vazodu_runtime_pm != 0;
}

// The handle is emptied after the free because vazodu_connector_get_edid returns at once while
// rc->edid is set; a stale handle would both dangle and block the next read.
void drop_edid(vazodu_connector* rc)
{
    drm_edid_free(rc->edid);
    rc->edid = edid_view();
}

// A missing EDID counts as not digital, so a caller needs a separate test to tell an analog
// monitor from an unreadable one.
bool edid_is_digital(edid_view e)
{
    return e && (e->input & DRM_EDID_INPUT_DIGITAL);
}

// Goes through vazodu_connector_edid, so a call may copy the EDID from the connector's property
// blob into the cache.
bool hdmi_monitor(drm_connector* connector)
{
    return drm_detect_hdmi_monitor(vazodu_connector_edid(connector));
}

// A panel encoder's native mode makes the panel connected.
drm_connector_status panel_status(const vazodu_device* rdev, drm_encoder* encoder)
{
    if (!encoder)
        return connector_status_disconnected;
    // An encoder alone proves nothing: a size of 0 by 0, left when no native mode was filled in,
    // falls below the minimum and counts as no panel.
    const drm_display_mode& native = to_vazodu_encoder(encoder)->native_mode;
    if (native.hdisplay < PANEL_MIN_WIDTH || native.vdisplay < PANEL_MIN_HEIGHT)
        return connector_status_disconnected;
    return runtime_powered_off(rdev) ? connector_status_disconnected : connector_status_connected;
}

bool has_hardcoded_edid(const vazodu_device* rdev)
{
    return rdev->mode_info.bios_hardcoded_edid_size != 0;
}

// Precondition: has_detect returned true for this encoder, as both pointers are followed here. The
// result is a connector status carried in an int, which callers cast back.
int encoder_detect(drm_encoder* encoder, drm_connector* connector)
{
    const drm_encoder_helper_ops* helper = encoder->helper_private;
    return helper->detect(encoder, connector);
}

bool has_detect(const drm_encoder* encoder)
{
    return encoder->helper_private && encoder->helper_private->detect;
}

// Native size: the first probed mode, copied whole, is the encoder's panel
// mode; none clears it.
void native_mode_from_probed(drm_connector* connector)
{
    drm_encoder* encoder = vazodu_connector_best_single_encoder(connector);
    if (!encoder)
        return;
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    if (list_empty(&connector->probed_modes)) {
        // Just the clock is cleared. The panel code here reads a clock of 0 as a mode whose timing
        // is not known.
        re->native_mode.clock = 0;
        return;
    }
    for (drm_display_mode* mode : mode_list(&connector->probed_modes)) {
        drm_mode_copy(&re->native_mode, mode);
        break;
    }
}

// Reconciles the stored panel mode with the EDID's modes in two passes. The first lets a preferred
// mode of another size replace the stored one. The second runs when the clock is still unknown and
// borrows the timing of a mode with the same size. If neither yields a clock, scaling is switched
// off, since a scaled mode is shown at the panel's native timing.
void fixup_native_mode(drm_encoder* encoder, drm_connector* connector)
{
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    drm_display_mode* native = &re->native_mode;

    for (drm_display_mode* mode : mode_list(&connector->probed_modes)) {
        // native changes during the walk, so a later preferred mode is compared with the one taken
        // before it, and the last that differs is kept.
        if ((mode->type & DRM_MODE_TYPE_PREFERRED)
            && (mode->hdisplay != native->hdisplay || mode->vdisplay != native->vdisplay))
            drm_mode_copy(native, mode);
    }
    if (native->clock == 0) {
        for (drm_display_mode* mode : mode_list(&connector->probed_modes)) {
            if (mode->hdisplay == native->hdisplay && mode->vdisplay == native->vdisplay) {
                drm_mode_copy(native, mode);
                // Works out the crtc_ timing fields from the mode just copied; the flag halves the
                // vertical values of an interlaced mode.
                drm_mode_set_crtcinfo(native, CRTC_INTERLACE_HALVE_V);
                break;
            }
        }
    }
    if (native->clock == 0)
        re->rmx_type = RMX_OFF;
}

// Returns a new mode that the caller has to place on the connector's probed list, or null when the
// size is unknown or the mode cannot be made.
drm_display_mode* panel_native_mode(drm_encoder* encoder)
{
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    const drm_display_mode* native = &re->native_mode;
    drm_device* dev = encoder->dev;
    if (native->hdisplay == 0 || native->vdisplay == 0)
        return nullptr;
    drm_display_mode* mode;
    // With a known clock the stored timing is copied as it is. With a size alone, a 60 Hz CVT
    // timing with reduced blanking is computed instead.
    if (native->clock != 0) {
        mode = drm_mode_duplicate(dev, native);
        if (!mode)
            return nullptr;
        drm_mode_set_name(mode);
    } else {
        mode = drm_cvt_mode(dev, native->hdisplay, native->vdisplay, 60, true, false, false);
        if (!mode)
            return nullptr;
    }
    mode->type = PANEL_MODE_TYPE;
    return mode;
}

struct mode_size {
    int w, h;
};
constexpr mode_size common_modes[] = {
    {640, 480},   {720, 480},   {800, 600},   {848, 480},   {1024, 768},  {1152, 768},
    {1280, 720},  {1280, 800},  {1280, 854},  {1280, 960},  {1280, 1024}, {1440, 900},
    {1400, 1050}, {1680, 1050}, {1600, 1200}, {1920, 1080}, {1920, 1200},
};

// The usual sizes a scaler can show on a panel or TV that offers only its own.
void add_common_modes(drm_encoder* encoder, drm_connector* connector)
{
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    const drm_display_mode& native = re->native_mode;
    for (const mode_size& m : common_modes) {
        // For a TV, 1024 by 768 is the largest entry that stays; 1152 by 768 is already too wide.
        if ((re->devices & ATOM_DEVICE_TV_SUPPORT) && (m.w > 1024 || m.h > 768))
            continue;
        if (re->devices & ATOM_DEVICE_LCD_SUPPORT) {
            // Sizes beyond the panel are left out, and so is the panel's own. On a 1280 by 800
            // panel, 1280 by 720 is offered, 1280 by 854 is too tall and 1280 by 800 is skipped.
            if (m.w > native.hdisplay || m.h > native.vdisplay)
                continue;
            if (m.w == native.hdisplay && m.h == native.vdisplay)
                continue;
        }
        if (m.w < 320 || m.h < 200)
            continue;
        drm_display_mode* mode = drm_cvt_mode(encoder->dev, m.w, m.h, 60, false, false, false);
        // A mode that could not be made just drops that size from the list.
        if (mode)
            drm_mode_probed_add(connector, mode);
    }
}

// The panel's modes: the EDID's when it had some, else its native mode; then
// the common sizes below it.
int panel_get_modes(drm_connector* connector, int edid_modes)
{
    drm_encoder* encoder = vazodu_connector_best_single_encoder(connector);
    if (edid_modes > 0) {
        // fixup_native_mode has to come first: add_common_modes filters against the native size,
        // which the fixup may change.
        if (encoder) {
            fixup_native_mode(encoder, connector);
            add_common_modes(encoder, connector);
        }
        return edid_modes;
    }
    if (!encoder)
        return 0;
    drm_display_mode* mode = panel_native_mode(encoder);
    if (!mode)
        return 0;
    drm_mode_probed_add(connector, mode);
    connector->display_info.width_mm = static_cast<uint32_t>(mode->width_mm);
    connector->display_info.height_mm = static_cast<uint32_t>(mode->height_mm);
    add_common_modes(encoder, connector);
    // The common sizes are not counted in the result; 1 stands for the native mode.
    return 1;
}

// mode->clock is in kHz and max_pixel_clock in units of 10 kHz. With a limit of 40000, a mode of
// 400009 kHz still passes because the division drops the last digit; 400010 is refused.
drm_mode_status max_pixel_clock_check(drm_connector* connector, drm_display_mode* mode)
{
    const vazodu_device* rdev = device_of(connector);
    if (static_cast<uint32_t>(mode->clock / 10) <= rdev->clock.max_pixel_clock)
        return MODE_OK;
    return vazodu_refuse_mode(mode, mode_limits::BOARD_PIXEL_CLOCK, rdev->clock.max_pixel_clock * 10);
}

// A single TMDS link, or HDMI's faster one on the chips that drive it.
drm_mode_status refuse_past_tmds(drm_connector* connector, drm_display_mode* mode, bool hdmi)
{
    // Called once a mode is known to be too fast. It picks which limit the refusal names, not
    // whether to refuse.
    if (hdmi)
        return vazodu_refuse_mode(mode, mode_limits::HDMI);
    const uint32_t type = connector->connector_type;
    const bool hdmi_socket = type == DRM_MODE_CONNECTOR_HDMIA || type == DRM_MODE_CONNECTOR_HDMIB;
    return vazodu_refuse_mode(mode, hdmi_socket ? mode_limits::SINGLE_LINK_HDMI : mode_limits::SINGLE_LINK_DVI);
}

// A monitor holds its sync to a dot clock within half a percent of the mode's;
// further off it runs at another refresh, or not at all.
constexpr uint32_t DOT_CLOCK_TOLERANCE_PER_MILLE = 5;

// The legacy CRTCs' pixel PLLs reach fewer clocks than a mode may ask for:
// a mode they cannot make within the tolerance is refused, and the log says
// why.
drm_mode_status legacy_pll_check(drm_connector* connector, const drm_display_mode* mode, bool odd_post_div)
{
    vazodu_device* rdev = device_of(connector);
    if (rdev->family > CHIP_RS480 || mode->clock <= 0)
        return MODE_OK;
    const uint32_t want = uint32_t(mode->clock);
    const uint32_t made = vazodu_legacy_pll_clock(rdev, want, odd_post_div);
    // Both values are unsigned, so the smaller is taken from the larger.
    const uint32_t off = made > want ? made - want : want - made;
    // For 25175 kHz the right side is 125875, so the made clock may be up to 125 kHz off. A made
    // clock of 0 is refused whatever the difference, and the 64-bit products cannot wrap.
    if (made && uint64_t(off) * 1000 <= uint64_t(want) * DOT_CLOCK_TOLERANCE_PER_MILLE)
        return MODE_OK;
    print_log("vazodu: %s: %dx%d at %d kHz refused: the pixel PLL's nearest clock is %u kHz\n", connector->name,
              mode->hdisplay, mode->vdisplay, mode->clock, made);
    return MODE_CLOCK_RANGE;
}

// Switches an eDP panel on for a DPCD or EDID read unless it is on already;
// true when it must be switched off again afterwards.
bool edp_power_up(vazodu_connector* rc)
{
    // With the panel already on, false tells edp_power_down to leave it on, so a read made while
    // the panel is in use does not switch it off.
    if (rc->con_priv->edp_on)
        return false;
    atombios_set_edp_panel_power(&rc->base, ATOM_TRANSMITTER_ACTION_POWER_ON);
    return true;
}

// Takes the result of the matching edp_power_up instead of testing edp_on again, so the pair
// undoes just what it did.
void edp_power_down(vazodu_connector* rc, bool was_powered_up)
{
    if (was_powered_up)
        atombios_set_edp_panel_power(&rc->base, ATOM_TRANSMITTER_ACTION_POWER_OFF);
}

// To be called before vazodu_connector_get_edid, since the EDID behind a DP bridge is read through
// the DDC set up here. Without an encoder or a bridge it does nothing.
void bridge_setup_ddc(drm_connector* connector, drm_encoder* encoder)
{
    if (encoder && vazodu_connector_dp_bridge_id(connector))
        atombios_ext_encoder_setup_ddc(encoder);
}

}  // namespace

// ---- the EDID ----

void vazodu_connector_get_edid(drm_connector* connector)
{
    vazodu_connector* rc = to_vazodu_connector(connector);
    vazodu_device* rdev = device_of(connector);
    // A cached EDID is kept, so repeated calls cost nothing. A routine that wants the monitor
    // asked again must call drop_edid first.
    if (rc->edid)
        return;

    // The router has to point at this connector before the read, or the read would go to whichever
    // port was selected last.
    if (rc->router.ddc_valid)
        vazodu_router_select_ddc_port(rc);

    vazodu_i2c_channel* ddc = rc->ddc_bus;
    if (ddc) {
        i2c_adapter* adapter = &ddc->adapter;
        const uint32_t type = connector->connector_type;
        const bool dp = type == DRM_MODE_CONNECTOR_DisplayPort || type == DRM_MODE_CONNECTOR_eDP;
        // The AUX channel is used behind a DP bridge and for a DisplayPort sink. All else goes
        // over plain i2c, including a DVI or HDMI monitor on an adapter in a DisplayPort socket.
        // dp_sink_type must therefore be current before this runs.
        if (vazodu_connector_dp_bridge_id(connector) && ddc->has_aux)
            adapter = &ddc->aux.ddc;
        else if (dp && is_dp_sink(rc) && ddc->has_aux)
            adapter = &ddc->aux.ddc;
        rc->edid = drm_get_edid(connector, adapter);
    }
    if (rc->edid)
        return;

    if (runtime_powered_off(rdev))
        return;
    // On a legacy board a connector of any kind may fall back on the BIOS EDID; with an ATOM BIOS
    // that is left to panels. The call hands back a copy, so drop_edid can free it like one read
    // from the monitor.
    if (!rdev->is_atom_bios || is_panel(connector))
        rc->edid = vazodu_combios_get_hardcoded_edid(rdev);
}

// Unlike vazodu_connector_get_edid, this does not touch the bus. With nothing cached it copies the
// blob behind the connector's EDID property and keeps the copy, because the blob itself is not the
// cache's to free. The result is empty when there is no blob or no memory for the copy.
edid_view vazodu_connector_edid(drm_connector* connector)
{
    vazodu_connector* rc = to_vazodu_connector(connector);
    if (rc->edid)
        return rc->edid;
    drm_property_blob* blob = connector->edid_blob_ptr;
    if (blob) {
        void* copy = dup_memory(blob->data, blob->length);
        if (copy)
            rc->edid = edid_view(copy, blob->length);
    }
    return rc->edid;
}

// Works on the cached EDID, so vazodu_connector_get_edid has to run first. With none cached it
// returns 0 and also empties the property, so that an earlier monitor's EDID does not stay visible
// there.
int vazodu_connector_ddc_get_modes(drm_connector* connector)
{
    vazodu_connector* rc = to_vazodu_connector(connector);
    if (!rc->edid) {
        drm_connector_update_edid_property(connector, edid_view());
        return 0;
    }
    drm_connector_update_edid_property(connector, rc->edid);
    const int count = drm_add_edid_modes(connector, rc->edid);
    drm_edid_to_eld(connector, rc->edid);
    return count;
}

// ---- shared by the detect routines ----

bool vazodu_connector_hpd_sensed(vazodu_connector* connector)
{
    vazodu_device* rdev = device_of(&connector->base);
    const int hpd = connector->hpd.hpd;
    // False covers both a low pin and a connector with no usable pin. A caller that must tell them
    // apart checks for the pin first, as vazodu_connector_hpd_status_unchanged does.
    return hpd != VAZODU_HPD_NONE && rdev->asic->hpd.sense && rdev->asic->hpd.sense(rdev, hpd);
}

bool vazodu_connector_hpd_status_unchanged(drm_connector* connector)
{
    vazodu_device* rdev = device_of(connector);
    vazodu_connector* rc = to_vazodu_connector(connector);
    // False here means that nothing can be concluded from the pin, and the caller goes on to a
    // full detection.
    if (rdev->family < CHIP_R600 || rc->hpd.hpd == VAZODU_HPD_NONE || !rdev->asic->hpd.sense)
        return false;
    const drm_connector_status now =
        vazodu_connector_hpd_sensed(rc) ? connector_status_connected : connector_status_disconnected;
    return now == connector->status;
}

void vazodu_connector_update_scratch_regs(drm_connector* connector, drm_connector_status status)
{
    vazodu_device* rdev = device_of(connector);
    vazodu_connector* rc = to_vazodu_connector(connector);
    drm_encoder* best = connector->helper_private->best_encoder(connector);

    vazodu_find_connector_encoder(connector, [&](drm_encoder* encoder) {
        // Just the encoder that best_encoder picks can be marked connected. The connector's other
        // encoders are marked disconnected, so a DVI-I socket does not show as digital and analog
        // at once.
        const bool connected = status == connector_status_connected && encoder == best;
        if (rdev->is_atom_bios)
            vazodu_atom_update_connected_scratch(rdev, to_vazodu_encoder(encoder)->devices, rc->devices, connected);
        else
            vazodu_combios_update_connected_scratch(connector, encoder, connected);
        return false;
    });
}

// One analog encoder drives one monitor: another connector on the same
// encoder that claims an analog monitor gives way (with priority) or wins.
drm_connector_status vazodu_connector_analog_encoder_conflict(drm_connector* connector, drm_encoder* encoder,
                                                              drm_connector_status current, bool priority)
{
    if (!encoder)
        return current;
    for (drm_connector* other : connector_list(&connector->dev->mode_config.connector_list)) {
        if (other == connector)
            continue;
        for (uint32_t id : other->encoder_ids) {
            // Ids fill the array from the front, and a 0 ends it.
            if (id == 0)
                break;
            if (id != encoder->base.id)
                continue;
            // A monitor driven digitally does not use the analog encoder, so it is no rival and
            // both connectors may stay connected.
            if (other->status != connector_status_connected || to_vazodu_connector(other)->use_digital)
                break;
            if (priority) {
                // The other connector's own detect routine is not running now, so its status and
                // its scratch bits are both changed from here; one without the other would leave
                // them out of step.
                other->status = connector_status_disconnected;
                vazodu_connector_update_scratch_regs(other, connector_status_disconnected);
            } else {
                current = connector_status_disconnected;
            }
            break;
        }
    }
    return current;
}

// Starts from 8 bits, takes the depth the sink reports where the connector kind allows it, then
// lowers it for HDMI's clock limits and last for the vazodu_deep_color switch. It reads
// pixelclock_for_modeset, so that field must already hold the clock of the mode being set.
int vazodu_connector_get_monitor_bpc(drm_connector* connector)
{
    vazodu_device* rdev = device_of(connector);
    vazodu_connector* rc = to_vazodu_connector(connector);
    const drm_display_info& info = connector->display_info;
    const int display_bpc = static_cast<int>(info.bpc);
    int bpc = 8;

    switch (connector->connector_type) {
    case DRM_MODE_CONNECTOR_DVII:
    case DRM_MODE_CONNECTOR_HDMIB:
        // A DVI-I socket may hold an analog monitor, so use_digital is asked as well; the
        // digital-only sockets below do without that test.
        if (rc->use_digital && hdmi_monitor(connector) && display_bpc)
            bpc = display_bpc;
        break;
    case DRM_MODE_CONNECTOR_DVID:
    case DRM_MODE_CONNECTOR_HDMIA:
        if (hdmi_monitor(connector) && display_bpc)
            bpc = display_bpc;
        break;
    case DRM_MODE_CONNECTOR_DisplayPort:
        if ((is_dp_sink(rc) || hdmi_monitor(connector)) && display_bpc)
            bpc = display_bpc;
        break;
    case DRM_MODE_CONNECTOR_eDP:
    case DRM_MODE_CONNECTOR_LVDS:
        if (display_bpc) {
            // When the sink gives no depth, the BIOS panel flags can still say 6 bits on these
            // chips. On the others the panel stays at 8.
            bpc = display_bpc;
        } else if ((rdev->family >= CHIP_PALM && rdev->family <= CHIP_SUMO2 && vazodu_is_igp(rdev))
                   || rdev->family >= CHIP_BARTS) {
            drm_encoder* encoder = connector->helper_private->best_encoder(connector);
            if (encoder) {
                auto* dig = static_cast<vazodu_encoder_dig*>(to_vazodu_encoder(encoder)->enc_priv);
                if (dig && (dig->lcd_misc & ATOM_PANEL_MISC_6BIT_PER_COLOR))
                    bpc = 6;
            }
        }
        break;
    default:
        break;
    }

    if (hdmi_monitor(connector)) {
        // The HDMI limits are applied in order: the chip first, then the cap of 12, then the
        // sink's clock, whose tests below look for exactly 12 or 10.
        if (bpc > 8 && rdev->family < CHIP_CEDAR)
            bpc = 8;
        if (bpc > 12)
            bpc = 12;
        if (connector->max_tmds_clock > 0) {
            // 64 bits: a mode clock near the top of int times 3 must not wrap.
            const int64_t clock = rc->pixelclock_for_modeset;
            const int64_t limit = int64_t(connector->max_tmds_clock) * 1000;
            // Deeper colour needs a faster link: 12 bits take 3/2 of the pixel clock, 10 bits 5/4.
            // At 148500 kHz that is 222750 and 185625. A sink limit of 225 MHz therefore keeps 12
            // bits, 200 MHz drops to 10 if the EDID lists 30-bit colour, and 165 MHz leaves 8.
            if (bpc == 12 && clock * 3 / 2 > limit) {
                bpc = (info.edid_hdmi_dc_modes & EDID_HDMI_DC_30) && clock * 5 / 4 <= limit ? 10 : 8;
            } else if (bpc == 10 && clock * 5 / 4 > limit) {
                bpc = 8;
            }
        } else if (bpc > 8) {
            // A sink that names no TMDS limit gives nothing to check deep colour against, so it
            // gets 8 bits.
            bpc = 8;
        }
    }
    // Applies to all connector kinds, not just HDMI.
    if (vazodu_deep_color == 0 && bpc > 8)
        bpc = 8;
    return bpc;
}

// ---- detect ----

drm_connector_status vazodu_vga_detect(drm_connector* connector, bool force)
{
    vazodu_device* rdev = device_of(connector);
    vazodu_connector* rc = to_vazodu_connector(connector);
    drm_encoder* encoder = vazodu_connector_best_single_encoder(connector);
    drm_connector_status ret = connector_status_disconnected;

    // The evidence is weighed in order: an answer on DDC, then, if the caller forces it, a load
    // test on the DAC. A monitor found either way has to pass the analog encoder conflict check.
    const bool answered = rc->ddc_bus && vazodu_ddc_probe(rc, false);
    if (answered) {
        // An answer on DDC replaces an earlier load result. The old EDID goes too, as another
        // monitor may have been plugged in since.
        rc->detected_by_load = false;
        drop_edid(rc);
        vazodu_connector_get_edid(connector);
        if (rc->edid) {
            rc->use_digital = edid_is_digital(rc->edid);
            // A digital monitor on a shared line belongs to the digital
            // connector beside this one.
            if (rc->use_digital && rc->shared_ddc) {
                drop_edid(rc);
                ret = connector_status_disconnected;
            } else {
                ret = vazodu_connector_analog_encoder_conflict(connector, encoder, connector_status_connected, true);
            }
        } else {
            print_log("DRM Error %s: probed a monitor but no|invalid EDID\n", connector->name);
            // Something answered on DDC, so the monitor counts as present even without a usable
            // EDID. use_digital keeps its former value.
            ret = vazodu_connector_analog_encoder_conflict(connector, encoder, connector_status_connected, true);
        }
    } else if (!force) {
        // An unforced poll must not run the load test, which can disturb a picture. If a load test
        // found the last monitor, silence on DDC says nothing new and the old status stands;
        // otherwise the result is disconnected. This path leaves the scratch registers alone.
        return rc->detected_by_load ? connector->status : connector_status_disconnected;
    } else if (rc->dac_load_detect && encoder && has_detect(encoder)) {
        const int r = encoder_detect(encoder, connector);
        // An unknown result sets the flag as well, so later unforced polls keep the status instead
        // of dropping to disconnected.
        if (r != connector_status_disconnected)
            rc->detected_by_load = true;
        ret = static_cast<drm_connector_status>(r);
        if (ret == connector_status_connected)
            ret = vazodu_connector_analog_encoder_conflict(connector, encoder, ret, true);
    }

    // On a legacy board whose BIOS carries an EDID, the connector counts as connected even when
    // nothing answered.
    if (ret == connector_status_disconnected && !rdev->is_atom_bios && has_hardcoded_edid(rdev))
        ret = connector_status_connected;

    vazodu_connector_update_scratch_regs(connector, ret);
    return ret;
}

drm_connector_status vazodu_dvi_detect(drm_connector* connector, bool force)
{
    vazodu_device* rdev = device_of(connector);
    vazodu_connector* rc = to_vazodu_connector(connector);
    drm_connector_status ret = connector_status_disconnected;
    bool broken_edid = false;

    // When the hot-plug pin agrees with the last status, an unforced poll stops here and spares
    // the DDC traffic.
    if (!force && vazodu_connector_hpd_status_unchanged(connector))
        return connector->status;

    const bool answered = rc->ddc_bus && vazodu_ddc_probe(rc, false);
    if (answered) {
        rc->detected_by_load = false;
        drop_edid(rc);
        vazodu_connector_get_edid(connector);
        if (!rc->edid) {
            print_log("DRM Error %s: probed a monitor but no|invalid EDID\n", connector->name);
            if ((rdev->family == CHIP_RS690 || rdev->family == CHIP_RS740) && connector->null_edid_counter) {
                // The bus floats high on these boards: every read looks like
                // a monitor of zeros. Stop trusting the line.
                print_log("DRM Error %s: detected RS690 floating bus bug, stopping ddc detect\n", connector->name);
                // ret stays disconnected, and with no bus the next detection skips the DDC probe.
                rc->ddc_bus = nullptr;
            } else {
                ret = connector_status_connected;
                // A broken EDID cannot say whether the monitor is analog or digital. The flag lets
                // the load test below settle that without giving up the connected status.
                broken_edid = true;
            }
        } else {
            rc->use_digital = edid_is_digital(rc->edid);
            // The reverse of the rule in vazodu_vga_detect: an analog monitor seen on a shared
            // line is left to the analog connector.
            if (!rc->use_digital && rc->shared_ddc) {
                drop_edid(rc);
                ret = connector_status_disconnected;
            } else {
                ret = connector_status_connected;
            }
            // The analog socket on the same line sees this monitor too; a
            // digital sink shows itself on the hot-plug pin, so a connector
            // whose pin senses nothing has only seen the other's monitor.
            if (rc->shared_ddc && ret == connector_status_connected) {
                for (drm_connector* other : connector_list(&connector->dev->mode_config.connector_list)) {
                    if (other == connector)
                        continue;
                    vazodu_connector* ro = to_vazodu_connector(other);
                    // A VGA neighbour was already settled by the digital bit above. What remains
                    // is two connectors that can both be digital, where the EDID cannot tell which
                    // one holds the monitor.
                    if (!ro->shared_ddc || !ro->ddc_bus || other->connector_type == DRM_MODE_CONNECTOR_VGA)
                        continue;
                    if (ro->ddc_bus->rec.i2c_id != rc->ddc_bus->rec.i2c_id)
                        continue;
                    if (!vazodu_connector_hpd_sensed(rc)) {
                        drop_edid(rc);
                        ret = connector_status_disconnected;
                    }
                }
            }
        }
    }

    const uint32_t type = connector->connector_type;
    // A load test has nothing to add once a digital monitor is found, or on a DVI-D or HDMI-A
    // socket, which has no analog output.
    const bool decided = (ret == connector_status_connected && rc->use_digital) || type == DRM_MODE_CONNECTOR_DVID
                         || type == DRM_MODE_CONNECTOR_HDMIA;
    if (!decided) {
        if (!force) {
            // As for VGA, an unforced poll runs no load test and keeps a status that such a test
            // produced.
            if (rc->detected_by_load)
                ret = connector->status;
        } else if (rc->dac_load_detect) {
            drm_encoder* chosen = nullptr;
            drm_encoder* last = nullptr;
            for (uint32_t id : connector->encoder_ids) {
                if (id == 0)
                    break;
                drm_encoder* encoder = vazodu_encoder_by_id(connector->dev, id);
                // Remembered so that the conflict check after the loop has an encoder even when
                // none of them qualifies for a load test.
                last = encoder;
                if (!encoder)
                    continue;
                // The first DAC or TV DAC that can test for a load is used, and the loop ends with
                // it.
                if (encoder->encoder_type != DRM_MODE_ENCODER_DAC && encoder->encoder_type != DRM_MODE_ENCODER_TVDAC)
                    continue;
                if (!has_detect(encoder))
                    continue;
                chosen = encoder;
                if (broken_edid) {
                    // ret is already connected and stays so. The monitor is taken as digital
                    // unless the load test finds an analog one, which corrects the flag.
                    rc->use_digital = true;
                    if (encoder_detect(encoder, connector) == connector_status_connected)
                        rc->use_digital = false;
                } else if (ret != connector_status_connected) {
                    // Finds an analog monitor that gives no answer on DDC. When DDC has already
                    // proved one, the load test is not run.
                    ret = static_cast<drm_connector_status>(encoder_detect(encoder, connector));
                    if (ret == connector_status_connected)
                        rc->use_digital = false;
                    if (ret != connector_status_disconnected)
                        rc->detected_by_load = true;
                }
                break;
            }
            drm_encoder* checked = chosen ? chosen : last;
            // Just an analog monitor occupies the shared DAC, so a digital one skips the conflict
            // check.
            if (ret == connector_status_connected && !rc->use_digital && checked)
                ret = vazodu_connector_analog_encoder_conflict(connector, checked, ret, true);
        }
    }

    if (!rdev->is_atom_bios && ret == connector_status_disconnected && has_hardcoded_edid(rdev)) {
        // Nothing answered to say which kind of monitor it is, so the BIOS EDID is taken to mean a
        // digital one.
        rc->use_digital = true;
        ret = connector_status_connected;
    }

    vazodu_connector_update_scratch_regs(connector, ret);

    // Comes after the last change to use_digital and ret, because audio follows both. The EDID
    // read returns at once if detection has cached it.
    if (vazodu_audio != 0 && rc->use_digital) {
        drm_encoder* encoder = connector->helper_private->best_encoder(connector);
        if (encoder && encoder->encoder_type == DRM_MODE_ENCODER_TMDS) {
            vazodu_connector_get_edid(connector);
            vazodu_audio_detect(connector, encoder, ret);
        }
    }
    return ret;
}

drm_connector_status vazodu_tv_detect(drm_connector* connector, bool)
{
    vazodu_connector* rc = to_vazodu_connector(connector);
    if (!rc->dac_load_detect)
        return connector_status_disconnected;
    drm_connector_status ret = connector_status_disconnected;
    drm_encoder* encoder = vazodu_connector_best_single_encoder(connector);
    if (encoder && has_detect(encoder)) {
        ret = static_cast<drm_connector_status>(encoder_detect(encoder, connector));
        // Load detection is the sole evidence for a TV. With priority false, an analog monitor
        // already connected on the same encoder wins and the TV is reported as disconnected.
        if (ret == connector_status_connected)
            ret = vazodu_connector_analog_encoder_conflict(connector, encoder, ret, false);
    }
    vazodu_connector_update_scratch_regs(connector, ret);
    return ret;
}

drm_connector_status vazodu_lvds_detect(drm_connector* connector, bool)
{
    vazodu_device* rdev = device_of(connector);
    vazodu_connector* rc = to_vazodu_connector(connector);
    // Either proof is enough: a plausible native size from the encoder or a readable EDID. The
    // EDID also overrides the disconnected status that panel_status gives on a hybrid machine.
    drm_connector_status ret = panel_status(rdev, vazodu_connector_best_single_encoder(connector));
    vazodu_connector_get_edid(connector);
    if (rc->edid)
        ret = connector_status_connected;
    vazodu_connector_update_scratch_regs(connector, ret);
    return ret;
}

drm_connector_status vazodu_dp_detect(drm_connector* connector, bool force)
{
    vazodu_device* rdev = device_of(connector);
    vazodu_connector* rc = to_vazodu_connector(connector);
    vazodu_connector_digital* dig = rc->con_priv;
    drm_encoder* encoder = vazodu_connector_best_single_encoder(connector);
    drm_connector_status ret = connector_status_disconnected;

    // The displays behind a multi-stream sink have connectors of their own, so the physical one
    // reads as disconnected. The cached EDID and the scratch registers are left as they are.
    if (dig && dig->is_mst)
        return connector_status_disconnected;
    if (!force && vazodu_connector_hpd_status_unchanged(connector))
        return connector->status;
    drop_edid(rc);

    if (is_panel(connector)) {
        ret = panel_status(rdev, encoder);
        // The sink type must be set before the EDID is read, because vazodu_connector_get_edid
        // picks the AUX channel on an eDP connector by it.
        dig->dp_sink_type = CONNECTOR_OBJECT_ID_DISPLAYPORT;
        // The panel needs power to answer the DPCD read, and an answer proves the panel even where
        // its native size did not.
        const bool powered_up = edp_power_up(rc);
        if (atombios_dp_get_dpcd(&rc->base))
            ret = connector_status_connected;
        edp_power_down(rc, powered_up);
    } else if (vazodu_connector_dp_bridge_id(connector)) {
        dig->dp_sink_type = CONNECTOR_OBJECT_ID_DISPLAYPORT;
        atombios_dp_get_dpcd(&rc->base);
        // Without an encoder neither the bridge's DDC nor a load test can be used, so the result
        // is recorded and detection ends here.
        if (!encoder) {
            vazodu_connector_update_scratch_regs(connector, connector_status_disconnected);
            return connector_status_disconnected;
        }
        // The bridge's DDC has to be set up before the probe. The load test comes second, for an
        // analog monitor that gives no DDC answer.
        atombios_ext_encoder_setup_ddc(encoder);
        if (vazodu_ddc_probe(rc, true))
            ret = connector_status_connected;
        else if (rc->dac_load_detect && has_detect(encoder))
            ret = static_cast<drm_connector_status>(encoder_detect(encoder, connector));
    } else {
        dig->dp_sink_type = atombios_dp_get_sink_type(&rc->base);
        const bool dp_sink = dig->dp_sink_type == CONNECTOR_OBJECT_ID_DISPLAYPORT;
        // A raised pin is enough for connected. A result of 1 from the multi-stream probe takes
        // that back, in keeping with the is_mst test at the top.
        if (vazodu_connector_hpd_sensed(rc)) {
            ret = connector_status_connected;
            if (dp_sink) {
                atombios_dp_get_dpcd(&rc->base);
                if (vazodu_mst_probe(rc) == 1)
                    ret = connector_status_disconnected;
            }
        } else if (dp_sink) {
            // With the pin low or absent, a DisplayPort sink has to prove itself by a DPCD read,
            // and a DVI or HDMI monitor on an adapter by answering on DDC.
            if (atombios_dp_get_dpcd(&rc->base))
                ret = vazodu_mst_probe(rc) == 1 ? connector_status_disconnected : connector_status_connected;
        } else if (rc->ddc_bus && vazodu_ddc_probe(rc, false)) {
            ret = connector_status_connected;
        }
    }

    vazodu_connector_update_scratch_regs(connector, ret);
    if (vazodu_audio != 0 && encoder) {
        vazodu_connector_get_edid(connector);
        vazodu_audio_detect(connector, encoder, ret);
    }
    return ret;
}

// ---- modes ----

int vazodu_vga_dvi_get_modes(drm_connector* connector)
{
    // The three steps depend on each other: the read fills the cache, the cached EDID fills the
    // probed list, and the first mode on that list becomes the encoder's native mode.
    vazodu_connector_get_edid(connector);
    const int count = vazodu_connector_ddc_get_modes(connector);
    native_mode_from_probed(connector);
    return count;
}

int vazodu_lvds_get_modes(drm_connector* connector)
{
    vazodu_connector_get_edid(connector);
    return panel_get_modes(connector, vazodu_connector_ddc_get_modes(connector));
}

int vazodu_tv_get_modes(drm_connector* connector)
{
    vazodu_device* rdev = device_of(connector);
    drm_encoder* encoder = vazodu_connector_best_single_encoder(connector);
    if (!encoder)
        return 0;
    // No EDID is read for a TV, so its modes are made up here. The result is 1 however many sizes
    // were added.
    if (rdev->family >= CHIP_RS600) {
        add_common_modes(encoder, connector);
    } else {
        // The legacy TV encoder has one timing of its own.
        drm_display_mode* mode = drm_cvt_mode(connector->dev, 800, 600, 60, false, false, false);
        if (!mode)
            return 0;
        mode->type = PANEL_MODE_TYPE;
        drm_mode_probed_add(connector, mode);
    }
    return 1;
}

int vazodu_dp_get_modes(drm_connector* connector)
{
    vazodu_connector* rc = to_vazodu_connector(connector);
    drm_encoder* encoder = vazodu_connector_best_single_encoder(connector);
    const uint32_t type = connector->connector_type;

    if (type == DRM_MODE_CONNECTOR_eDP) {
        // Power is needed for the EDID read. It can be dropped before panel_get_modes, which works
        // from the modes already probed and the stored native mode.
        const bool powered_up = edp_power_up(rc);
        vazodu_connector_get_edid(connector);
        const int count = vazodu_connector_ddc_get_modes(connector);
        edp_power_down(rc, powered_up);
        return panel_get_modes(connector, count);
    }
    if (type == DRM_MODE_CONNECTOR_LVDS) {
        // An LVDS panel can sit behind a DP bridge, whose DDC has to be ready before the EDID is
        // read.
        bridge_setup_ddc(connector, encoder);
        vazodu_connector_get_edid(connector);
        return panel_get_modes(connector, vazodu_connector_ddc_get_modes(connector));
    }
    bridge_setup_ddc(connector, encoder);
    vazodu_connector_get_edid(connector);
    const int count = vazodu_connector_ddc_get_modes(connector);
    native_mode_from_probed(connector);
    return count;
}

drm_mode_status vazodu_vga_mode_valid(drm_connector* connector, drm_display_mode* mode)
{
    // The board's limit is tested first, so a mode that breaks both rules is refused with that
    // limit as the reason. The analog path passes true for odd_post_div.
    const drm_mode_status status = max_pixel_clock_check(connector, mode);
    return status == MODE_OK ? legacy_pll_check(connector, mode, true) : status;
}

drm_mode_status vazodu_tv_mode_valid(drm_connector*, drm_display_mode* mode)
{
    // The same bounds that add_common_modes applies to a TV.
    return mode->hdisplay > 1024 || mode->vdisplay > 768 ? MODE_CLOCK_RANGE : MODE_OK;
}

drm_mode_status vazodu_lvds_mode_valid(drm_connector* connector, drm_display_mode* mode)
{
    // Judges size, not clock, because a smaller mode is shown at the panel's native timing.
    // Without an encoder just the minimum size is checked.
    if (mode->hdisplay < PANEL_MIN_WIDTH || mode->vdisplay < PANEL_MIN_HEIGHT)
        return MODE_PANEL;
    drm_encoder* encoder = vazodu_connector_best_single_encoder(connector);
    if (encoder) {
        const vazodu_encoder* re = to_vazodu_encoder(encoder);
        const drm_display_mode& native = re->native_mode;
        if (mode->hdisplay > native.hdisplay || mode->vdisplay > native.vdisplay)
            return MODE_PANEL;
        // Without a scaler only the panel's own size shows.
        if (re->rmx_type == RMX_OFF && (mode->hdisplay != native.hdisplay || mode->vdisplay != native.vdisplay))
            return MODE_PANEL;
    }
    return MODE_OK;
}

drm_mode_status vazodu_dvi_mode_valid(drm_connector* connector, drm_display_mode* mode)
{
    vazodu_device* rdev = device_of(connector);
    vazodu_connector* rc = to_vazodu_connector(connector);
    if (rc->use_digital) {
        // The TMDS transmitter of this chip tops out early.
        if (rdev->family == CHIP_RV100 && uint32_t(mode->clock) > mode_limits::RV100_TMDS.khz)
            return vazodu_refuse_mode(mode, mode_limits::RV100_TMDS);
        if (uint32_t(mode->clock) > mode_limits::SINGLE_LINK_DVI.khz) {
            // These sockets carry two links, so the single-link limit does not bind them.
            const uint16_t obj = rc->connector_object_id;
            if (obj == CONNECTOR_OBJECT_ID_DUAL_LINK_DVI_I || obj == CONNECTOR_OBJECT_ID_DUAL_LINK_DVI_D
                || obj == CONNECTOR_OBJECT_ID_HDMI_TYPE_B)
                return MODE_OK;
            // From ARUBA on, an HDMI monitor may run past the single-link rate up to HDMI's own
            // limit. The flag is passed on so that the refusal names the limit that was exceeded.
            const bool hdmi = rdev->family >= CHIP_ARUBA && hdmi_monitor(connector);
            if (hdmi && uint32_t(mode->clock) <= mode_limits::HDMI.khz)
                return MODE_OK;
            return refuse_past_tmds(connector, mode, hdmi);
        }
    }
    const drm_mode_status status = max_pixel_clock_check(connector, mode);
    // odd_post_div is true for the analog path alone. Digital modes reach this point when their
    // clock is within the single-link limit.
    return status == MODE_OK ? legacy_pll_check(connector, mode, !rc->use_digital) : status;
}

drm_mode_status vazodu_dp_mode_valid(drm_connector* connector, drm_display_mode* mode)
{
    vazodu_device* rdev = device_of(connector);
    vazodu_connector* rc = to_vazodu_connector(connector);
    if (is_panel(connector)) {
        // An eDP panel is a DisplayPort sink: the link must carry its modes,
        // each at the panel's own timing, which a scaled mode takes on.
        const drm_mode_status status = vazodu_lvds_mode_valid(connector, mode);
        if (status != MODE_OK || connector->connector_type != DRM_MODE_CONNECTOR_eDP || !is_dp_sink(rc))
            return status;
        // The link is tested on a copy with the clock raised to the panel's own. On a panel of
        // 148500 kHz, a mode of 25175 kHz is judged at 148500, the rate at which the scaler sends
        // it.
        drm_display_mode timing = *mode;
        if (drm_encoder* encoder = vazodu_connector_best_single_encoder(connector)) {
            const drm_display_mode& native = to_vazodu_encoder(encoder)->native_mode;
            if (native.clock > timing.clock)
                timing.clock = native.clock;
        }
        const drm_mode_status timing_status = atombios_dp_mode_valid(connector, &timing);
        // The refusal was recorded on the copy, so it has to be carried back to the mode the
        // caller holds.
        vazodu_copy_refusal(mode, &timing);
        return timing_status;
    }
    if (is_dp_sink(rc))
        return atombios_dp_mode_valid(connector, mode);
    // What is left is a DVI or HDMI monitor on an adapter, so the TMDS limits apply instead of the
    // DisplayPort link's.
    const bool hdmi = rdev->family >= CHIP_ARUBA && hdmi_monitor(connector);
    const uint32_t limit = hdmi ? mode_limits::HDMI.khz : mode_limits::SINGLE_LINK_DVI.khz;
    return uint32_t(mode->clock) > limit ? refuse_past_tmds(connector, mode, hdmi) : MODE_OK;
}
