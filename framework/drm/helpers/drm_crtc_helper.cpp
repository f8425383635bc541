/*
 * Runs legacy, non-atomic mode setting by calling optional driver hooks on CRTCs, encoders,
 * bridges and connectors. The routing lives in two links, connector->encoder and encoder->crtc,
 * and almost every function here reads or rewrites them. drm_crtc_helper_set_config works out new
 * links, has drm_crtc_helper_set_mode program the CRTC, then lets drm_helper_disable_unused_locked
 * switch off what no connector reaches; on failure it puts the old links back first and then the
 * old mode. Power changes follow the same links, taking the most awake connector as the level for
 * what feeds it. The last two functions with bodies let a driver with atomic-style hooks serve
 * these legacy calls by building state objects.
 */
#include "framework/drm/helpers/drm_crtc_helper.h"

#include "framework/drm/core/drm_device.h"
#include "framework/drm/helpers/drm_atomic_helper.h"
#include "framework/drm/helpers/drm_plane_helper.h"
#include "framework/drm/irq/drm_vblank.h"
#include "framework/drm/modeset/drm_atomic.h"
#include "framework/drm/modeset/drm_bridge.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_encoder.h"
#include "framework/drm/modeset/drm_framebuffer.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "framework/drm/modeset/drm_modeset_lock_all.h"
#include "framework/drm/modeset/drm_plane.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/log.h"

namespace {

using crtc_range = list_range<drm_crtc, &drm_crtc::head>;
using encoder_range = list_range<drm_encoder, &drm_encoder::head>;
using connector_range = list_range<drm_connector, &drm_connector::head>;

crtc_range crtcs(drm_device* dev) { return crtc_range(&dev->mode_config.crtc_list); }
encoder_range encoders(drm_device* dev) { return encoder_range(&dev->mode_config.encoder_list); }
connector_range connectors(drm_device* dev) { return connector_range(&dev->mode_config.connector_list); }

// An encoder whose driver gives it no helper table takes part in a mode set
// with nothing to program.
const drm_encoder_helper_ops* encoder_helpers(const drm_encoder* encoder)
{
    // With each hook null, callers need to test only the hook and not the table. It is static so
    // that the returned pointer outlives the call.
    static constexpr drm_encoder_helper_ops none{};
    return encoder->helper_private ? encoder->helper_private : &none;
}

// Null covers both a CRTC without a primary plane and a plane that shows nothing.
drm_framebuffer* primary_fb(const drm_crtc* crtc) { return crtc->primary ? crtc->primary->fb : nullptr; }

void set_primary_fb(drm_crtc* crtc, drm_framebuffer* fb)
{
    if (crtc->primary)
        crtc->primary->fb = fb;
}

void crtc_dpms_off(drm_crtc* crtc)
{
    const drm_crtc_helper_ops* funcs = crtc->helper_private;
    if (funcs->disable)
        funcs->disable(crtc);
    else if (funcs->dpms)
        funcs->dpms(crtc, DRM_MODE_DPMS_OFF);
}

// The routing a failed set_config puts back: which crtc each encoder feeds,
// which encoder each connector uses and each connector's power state. Only
// these fields: the records' own links, names and tables stay live.
struct saved_encoder {
    drm_crtc* crtc;
};
struct saved_connector {
    drm_encoder* encoder;
    int32_t dpms;
};

struct saved_routing {
    saved_encoder* encoders;
    saved_connector* connectors;
};

// On false nothing is left to free; on true the caller must end with free_routing on each way out.
bool save_routing(drm_device* dev, saved_routing* saved)
{
    drm_mode_config* config = &dev->mode_config;
    // At least one entry is requested even with no encoders, so a null result can only mean that
    // the allocation failed.
    saved->encoders = static_cast<saved_encoder*>(
        kcalloc(static_cast<size_t>(config->num_encoder ? config->num_encoder : 1), sizeof(saved_encoder)));
    saved->connectors = static_cast<saved_connector*>(
        kcalloc(static_cast<size_t>(config->num_connector ? config->num_connector : 1), sizeof(saved_connector)));
    if (!saved->encoders || !saved->connectors) {
        // One of the two allocations may have succeeded, so both pointers are released.
        kfree(saved->encoders);
        kfree(saved->connectors);
        return false;
    }
    // Entries are matched to objects by list position alone. The lists must keep their order and
    // length until restore_routing, and the counts used for the allocation must cover them.
    int i = 0;
    for (drm_encoder* encoder : encoders(dev))
        saved->encoders[i++].crtc = encoder->crtc;
    i = 0;
    for (drm_connector* connector : connectors(dev))
        saved->connectors[i++] = {connector->encoder, connector->dpms};
    return true;
}

// Writes back only the software links. Programming the hardware to match is left to the caller,
// and the arrays stay allocated until free_routing.
void restore_routing(drm_device* dev, const saved_routing* saved)
{
    int i = 0;
    for (drm_encoder* encoder : encoders(dev))
        encoder->crtc = saved->encoders[i++].crtc;
    i = 0;
    for (drm_connector* connector : connectors(dev)) {
        connector->encoder = saved->connectors[i].encoder;
        connector->dpms = saved->connectors[i].dpms;
        ++i;
    }
}

void free_routing(saved_routing* saved)
{
    kfree(saved->encoders);
    kfree(saved->connectors);
}

bool connector_in_set(const drm_mode_set* set, const drm_connector* connector)
{
    for (uint32_t i = 0; i < set->num_connectors; ++i)
        if (set->connectors[i] == connector)
            return true;
    return false;
}

// Only cuts the connectors loose from their encoders; the sweep at the end then finds those
// encoders and the CRTC unused and powers them down. The sweep covers the whole device, so other
// idle objects are switched off too.
void crtc_helper_disable(drm_crtc* crtc)
{
    drm_device* dev = crtc->dev;
    for (drm_connector* connector : connectors(dev)) {
        if (connector->encoder && connector->encoder->crtc == crtc) {
            connector->encoder = nullptr;
            connector->dpms = DRM_MODE_DPMS_OFF;
        }
    }
    drm_helper_disable_unused_locked(dev);
}

}  // namespace

// Counts a link from a connector as use whatever its power state, so a connector in DPMS off still
// keeps its encoder and CRTC assigned.
bool drm_helper_encoder_in_use(drm_encoder* encoder)
{
    for (drm_connector* connector : connectors(encoder->dev))
        if (connector->encoder == encoder)
            return true;
    return false;
}

// Needs both links: an encoder still pointing at the CRTC does not count once no connector uses
// that encoder.
bool drm_helper_crtc_in_use(drm_crtc* crtc)
{
    for (drm_encoder* encoder : encoders(crtc->dev))
        if (encoder->crtc == crtc && drm_helper_encoder_in_use(encoder))
            return true;
    return false;
}

// The bridge sits downstream of the encoder, so it is disabled while the encoder still runs and
// finishes its shutdown once the encoder has stopped.
void drm_encoder_disable(drm_encoder* encoder)
{
    const drm_encoder_helper_ops* funcs = encoder_helpers(encoder);
    drm_bridge_disable(encoder->bridge);
    if (funcs->disable)
        funcs->disable(encoder);
    else if (funcs->dpms)
        funcs->dpms(encoder, DRM_MODE_DPMS_OFF);
    drm_bridge_post_disable(encoder->bridge);
}

void drm_helper_encoder_dpms(drm_encoder* encoder, int mode)
{
    const drm_encoder_helper_ops* funcs = encoder_helpers(encoder);
    // Standby and suspend take the same bridge shutdown path as off; only DRM_MODE_DPMS_ON brings
    // the bridge up, around the encoder hook.
    if (mode == DRM_MODE_DPMS_ON) {
        drm_bridge_pre_enable(encoder->bridge);
        if (funcs->dpms)
            funcs->dpms(encoder, mode);
        drm_bridge_enable(encoder->bridge);
    } else {
        drm_bridge_disable(encoder->bridge);
        if (funcs->dpms)
            funcs->dpms(encoder, mode);
        drm_bridge_post_disable(encoder->bridge);
    }
}

int drm_helper_choose_crtc_dpms(drm_crtc* crtc)
{
    // DPMS values grow from on (0) through standby (1) and suspend (2) to off (3), so the lowest
    // is the most awake. Connectors at 3 and 1 give 1, and a CRTC with no connector stays off.
    int dpms = DRM_MODE_DPMS_OFF;
    for (drm_connector* connector : connectors(crtc->dev))
        if (connector->encoder && connector->encoder->crtc == crtc && connector->dpms < dpms)
            dpms = connector->dpms;
    return dpms;
}

// Same minimum rule as for a CRTC, but over the connectors that use this encoder directly.
int drm_helper_choose_encoder_dpms(drm_encoder* encoder)
{
    int dpms = DRM_MODE_DPMS_OFF;
    for (drm_connector* connector : connectors(encoder->dev))
        if (connector->encoder == encoder && connector->dpms < dpms)
            dpms = connector->dpms;
    return dpms;
}

// Expects the modeset locks to be held. Encoders go down before the CRTCs that feed them. Hooks
// run for idle objects on each call, not just on a change, so driver disable hooks must cope with
// hardware that is already off.
void drm_helper_disable_unused_locked(drm_device* dev)
{
    for (drm_encoder* encoder : encoders(dev)) {
        if (!drm_helper_encoder_in_use(encoder)) {
            drm_encoder_disable(encoder);
            encoder->crtc = nullptr;
        }
    }
    for (drm_crtc* crtc : crtcs(dev)) {
        // Recomputed for each CRTC from the links, so this can also set enabled to true.
        crtc->enabled = drm_helper_crtc_in_use(crtc);
        if (!crtc->enabled) {
            crtc_dpms_off(crtc);
            set_primary_fb(crtc, nullptr);
        }
    }
}

// For callers that do not hold the modeset locks; code already under them uses the _locked form.
void drm_helper_disable_unused(drm_device* dev)
{
    drm_modeset_lock_all(dev);
    drm_helper_disable_unused_locked(dev);
    drm_modeset_unlock_all(dev);
}

void drm_helper_move_panel_connectors_to_head(drm_device* dev)
{
    list_links panels;
    list_init(&panels);
    for (drm_connector* connector : connectors(dev))
        if (connector->connector_type == DRM_MODE_CONNECTOR_LVDS || connector->connector_type == DRM_MODE_CONNECTOR_eDP)
            list_move_tail(&connector->head, &panels);
    // Put the panels, in their order, before everything else.
    list_splice_tail_init(&dev->mode_config.connector_list, &panels);
    // The splice above left the device list empty and the rest behind the panels, so this moves
    // the whole chain back. VGA, LVDS, HDMI, eDP becomes LVDS, eDP, VGA, HDMI.
    list_splice_tail_init(&panels, &dev->mode_config.connector_list);
}

// Programs one CRTC and the encoders already routed to it. The fixup hooks come first, so a
// refusal there happens before any prepare or disable hook has run. Returns true without
// programming anything when no connector reaches the CRTC. The caller must set up the links
// beforehand.
bool drm_crtc_helper_set_mode(drm_crtc* crtc, drm_display_mode* mode, int x, int y, drm_framebuffer* old_fb)
{
    drm_device* dev = crtc->dev;
    const drm_crtc_helper_ops* crtc_funcs = crtc->helper_private;
    bool saved_enabled = crtc->enabled;
    crtc->enabled = drm_helper_crtc_in_use(crtc);
    if (!crtc->enabled)
        return true;

    // Fixup hooks may alter this copy to suit the hardware, while mode keeps what was requested;
    // later hooks receive both.
    drm_display_mode* adjusted_mode = drm_mode_duplicate(dev, mode);
    if (!adjusted_mode) {
        crtc->enabled = saved_enabled;
        return false;
    }
    drm_display_mode saved_mode = crtc->mode;
    drm_display_mode saved_hwmode = crtc->hwmode;
    int saved_x = crtc->x;
    int saved_y = crtc->y;
    drm_mode_copy(&crtc->mode, mode);
    crtc->x = x;
    crtc->y = y;

    bool ok = false;
    for (drm_encoder* encoder : encoders(dev)) {
        if (encoder->crtc != crtc)
            continue;
        if (!drm_bridge_mode_fixup(encoder->bridge, mode, adjusted_mode))
            goto done;
        const drm_encoder_helper_ops* funcs = encoder_helpers(encoder);
        if (funcs->mode_fixup && !funcs->mode_fixup(encoder, mode, adjusted_mode))
            goto done;
    }
    if (crtc_funcs->mode_fixup && !crtc_funcs->mode_fixup(crtc, mode, adjusted_mode))
        goto done;
    // Taken only after each fixup has agreed, because the timestamping constants at the end are
    // computed from hwmode.
    drm_mode_copy(&crtc->hwmode, adjusted_mode);

    for (drm_encoder* encoder : encoders(dev)) {
        if (encoder->crtc != crtc)
            continue;
        drm_bridge_disable(encoder->bridge);
        if (encoder_helpers(encoder)->prepare)
            encoder_helpers(encoder)->prepare(encoder);
        drm_bridge_post_disable(encoder->bridge);
    }
    for (drm_encoder* encoder : encoders(dev)) {
        if (!encoder->crtc)
            drm_encoder_disable(encoder);
        const drm_encoder_helper_ops* funcs = encoder_helpers(encoder);
        // The driver may report that the encoder is still tied to a different CRTC than the new
        // routing says. It is stopped before the timings change so it does not keep running from
        // the old one.
        if (funcs->get_crtc && funcs->get_crtc(encoder) != encoder->crtc)
            drm_encoder_disable(encoder);
    }
    if (crtc_funcs->prepare)
        crtc_funcs->prepare(crtc);
    // Here nonzero means failure, the reverse of the mode_fixup hooks, which return false to
    // refuse.
    if (crtc_funcs->mode_set && crtc_funcs->mode_set(crtc, mode, adjusted_mode, x, y, old_fb))
        goto done;
    for (drm_encoder* encoder : encoders(dev)) {
        if (encoder->crtc != crtc)
            continue;
        if (encoder_helpers(encoder)->mode_set)
            encoder_helpers(encoder)->mode_set(encoder, mode, adjusted_mode);
        drm_bridge_mode_set(encoder->bridge, mode, adjusted_mode);
    }
    // The CRTC starts before its encoders, so that they have a signal to pass on when their commit
    // hooks run.
    if (crtc_funcs->commit)
        crtc_funcs->commit(crtc);
    for (drm_encoder* encoder : encoders(dev)) {
        if (encoder->crtc != crtc)
            continue;
        drm_bridge_pre_enable(encoder->bridge);
        if (encoder_helpers(encoder)->commit)
            encoder_helpers(encoder)->commit(encoder);
        drm_bridge_enable(encoder->bridge);
    }
    drm_calc_timestamping_constants(crtc, &crtc->hwmode);
    ok = true;

// Success and failure both pass here to release adjusted_mode. On failure only the software fields
// are put back; drm_crtc_helper_set_config programs the old mode again.
done:
    drm_mode_destroy(dev, adjusted_mode);
    if (!ok) {
        crtc->enabled = saved_enabled;
        crtc->mode = saved_mode;
        crtc->hwmode = saved_hwmode;
        crtc->x = saved_x;
        crtc->y = saved_y;
    }
    return ok;
}

// Applies a legacy configuration request in stages: compare framebuffer, position and mode,
// reroute connectors to encoders and encoders to CRTCs, then do a full mode set, a cheaper base
// move or nothing. A null fb means switch the CRTC off. The links are edited in place, so each
// failure after save_routing must go through the fail label.
int drm_crtc_helper_set_config(drm_mode_set* set)
{
    drm_crtc* crtc = set->crtc;
    drm_device* dev = crtc->dev;
    const drm_crtc_helper_ops* crtc_funcs = crtc->helper_private;

    if (!set->fb) {
        crtc_helper_disable(crtc);
        return 0;
    }

    saved_routing saved;
    if (!save_routing(dev, &saved))
        return -ENOMEM;
    drm_framebuffer* saved_fb = primary_fb(crtc);
    // Points at the live mode instead of copying it. That works because drm_crtc_helper_set_mode
    // restores crtc->mode when it fails, so the old mode is there again at the fail label.
    drm_display_mode* saved_mode = &crtc->mode;
    int saved_x = crtc->x;
    int saved_y = crtc->y;

    bool mode_changed = false;
    bool fb_changed = false;
    int ret = 0;

    if (primary_fb(crtc) != set->fb) {
        // Going from no framebuffer, or to another pixel format, needs a full mode set. A new
        // buffer of the same format needs only a base update.
        if (!primary_fb(crtc) || set->fb->pixel_format != primary_fb(crtc)->pixel_format)
            mode_changed = true;
        else
            fb_changed = true;
    }
    if (static_cast<int>(set->x) != crtc->x || static_cast<int>(set->y) != crtc->y)
        fb_changed = true;
    if (!drm_mode_equal(set->mode, &crtc->mode))
        mode_changed = true;

    bool no_encoder = false;
    // Connectors outside the set keep their encoder in this pass. A missing encoder is only noted
    // here, and the request is refused after the loop.
    for (drm_connector* connector : connectors(dev)) {
        drm_encoder* new_encoder = connector->encoder;
        if (connector_in_set(set, connector)) {
            new_encoder = connector->helper_private->best_encoder(connector);
            if (!new_encoder)
                no_encoder = true;
            // A full mode set is forced even if nothing else differs, since that path ends by
            // turning the set's connectors on.
            if (connector->dpms != DRM_MODE_DPMS_ON)
                mode_changed = true;
        }
        if (new_encoder != connector->encoder) {
            mode_changed = true;
            if (connector->encoder)
                connector->encoder->crtc = nullptr;
            connector->encoder = new_encoder;
        }
    }
    if (no_encoder) {
        ret = -EINVAL;
        goto fail;
    }

    for (drm_connector* connector : connectors(dev)) {
        drm_encoder* encoder = connector->encoder;
        if (!encoder)
            continue;
        // Connectors of this CRTC that are not in the set lose it, those in the set gain it, and
        // connectors on other CRTCs are left as they are.
        drm_crtc* new_crtc = encoder->crtc == crtc ? nullptr : encoder->crtc;
        if (connector_in_set(set, connector))
            new_crtc = crtc;
        // possible_crtcs has one bit per CRTC index: index 1 tests 1 << 1 = 2, so a mask of 1
        // refuses it with -EINVAL.
        if (new_crtc && !(encoder->possible_crtcs & (1u << drm_crtc_index(new_crtc)))) {
            ret = -EINVAL;
            goto fail;
        }
        if (new_crtc != encoder->crtc) {
            encoder->crtc = new_crtc;
            mode_changed = true;
        }
    }

    // Without a mode_set_base hook a driver cannot move the scanout alone, so even a simple buffer
    // or position change becomes a full mode set.
    if (fb_changed && !crtc_funcs->mode_set_base)
        mode_changed = true;

    if (mode_changed) {
        // False when the request leaves the CRTC without connectors; the sweep below then turns it
        // off.
        if (drm_helper_crtc_in_use(crtc)) {
            // Must come before the mode set, because drm_helper_crtc_mode_set_base reads the new
            // buffer from the primary plane. The old one travels as an argument.
            set_primary_fb(crtc, set->fb);
            if (!drm_crtc_helper_set_mode(crtc, set->mode, static_cast<int>(set->x), static_cast<int>(set->y),
                                          saved_fb)) {
                print_log("DRM Error failed to set mode on [CRTC:%d:%s]\n", crtc->base.id, crtc->name);
                set_primary_fb(crtc, saved_fb);
                ret = -EINVAL;
                goto fail;
            }
            for (uint32_t i = 0; i < set->num_connectors; ++i)
                set->connectors[i]->funcs->dpms(set->connectors[i], DRM_MODE_DPMS_ON);
        }
        // Switches off encoders and CRTCs that the rerouting left without a connector, including a
        // CRTC whose only connector was taken over by this one.
        drm_helper_disable_unused_locked(dev);
    } else if (fb_changed) {
        crtc->x = static_cast<int>(set->x);
        crtc->y = static_cast<int>(set->y);
        set_primary_fb(crtc, set->fb);
        ret = crtc_funcs->mode_set_base(crtc, crtc->x, crtc->y, saved_fb);
        if (ret) {
            crtc->x = saved_x;
            crtc->y = saved_y;
            set_primary_fb(crtc, saved_fb);
            goto fail;
        }
    }
    free_routing(&saved);
    return 0;

fail:
    // The links go back first, since both recovery branches below find their encoders and
    // connectors through them.
    restore_routing(dev, &saved);
    if (mode_changed) {
        // A CRTC that showed nothing has no mode to go back to: it goes dark
        // again with what the failed set routed to it, and the others keep
        // theirs.
        if (saved_mode->clock == 0)
            crtc_helper_disable(crtc);
        else if (!drm_crtc_helper_set_mode(crtc, saved_mode, saved_x, saved_y, saved_fb))
            print_log("DRM Error failed to restore config after modeset failure\n");
    }
    free_routing(&saved);
    return ret;
}

int drm_helper_connector_dpms(drm_connector* connector, int mode)
{
    int old_dpms = connector->dpms;
    if (mode == old_dpms)
        return 0;
    // Stored before the levels are chosen, because the choose functions read connector->dpms. If
    // two connectors share an encoder and one stays on (0) while the other goes off (3), the
    // minimum is 0 and the encoder stays on.
    connector->dpms = mode;
    drm_encoder* encoder = connector->encoder;
    drm_crtc* crtc = encoder ? encoder->crtc : nullptr;
    int encoder_dpms = encoder ? drm_helper_choose_encoder_dpms(encoder) : DRM_MODE_DPMS_OFF;

    auto crtc_step = [&] {
        if (crtc && crtc->helper_private->dpms)
            crtc->helper_private->dpms(crtc, drm_helper_choose_crtc_dpms(crtc));
    };
    auto encoder_step = [&] {
        if (encoder)
            drm_helper_encoder_dpms(encoder, encoder_dpms);
    };
    // A lower value means more awake, so this is the power-up case: the CRTC comes first and the
    // encoder follows. Powering down runs in reverse, so the encoder is not left without its
    // source.
    if (mode < old_dpms) {
        crtc_step();
        encoder_step();
    } else {
        encoder_step();
        crtc_step();
    }
    return 0;
}

// Programs the hardware again from the software state that is still recorded, for example after it
// lost its registers. A CRTC that fails is logged and the loop goes on to the next.
void drm_crtc_helper_restore_modes(drm_device* dev)
{
    drm_modeset_lock_all(dev);
    for (drm_crtc* crtc : crtcs(dev)) {
        if (!crtc->enabled)
            continue;
        if (!drm_crtc_helper_set_mode(crtc, &crtc->mode, crtc->x, crtc->y, primary_fb(crtc)))
            print_log("DRM Error failed to set mode on crtc %p\n", static_cast<void*>(crtc));
        int crtc_dpms = drm_helper_choose_crtc_dpms(crtc);
        // The mode set leaves the pipe running, so only a CRTC whose connectors are all below on
        // has to be lowered again, encoders first.
        if (crtc_dpms == DRM_MODE_DPMS_ON)
            continue;
        for (drm_encoder* encoder : encoders(dev))
            if (encoder->crtc == crtc)
                drm_helper_encoder_dpms(encoder, drm_helper_choose_encoder_dpms(encoder));
        if (crtc->helper_private->dpms)
            crtc->helper_private->dpms(crtc, crtc_dpms);
    }
    drm_helper_disable_unused_locked(dev);
    drm_modeset_unlock_all(dev);
}

// Has the arguments of the CRTC mode_set hook, so a driver can plug it in there. It builds a new
// CRTC state, lets atomic_check refuse it, installs it, then programs timings through
// mode_set_nofb and the primary plane through drm_helper_crtc_mode_set_base.
int drm_helper_crtc_mode_set(drm_crtc* crtc, drm_display_mode* mode, drm_display_mode* adjusted_mode, int x,
                             int y, drm_framebuffer* old_fb)
{
    drm_crtc_state* crtc_state;
    if (crtc->funcs->atomic_duplicate_state) {
        crtc_state = crtc->funcs->atomic_duplicate_state(crtc);
    } else {
        if (!crtc->state)
            drm_atomic_helper_crtc_reset(crtc);
        crtc_state = drm_atomic_helper_crtc_duplicate_state(crtc);
    }
    if (!crtc_state)
        return -ENOMEM;
    // The duplicate and destroy hooks are picked independently, so a driver that allocates its own
    // state type must supply both.
    auto destroy = [crtc](drm_crtc_state* state) {
        if (crtc->funcs->atomic_destroy_state)
            crtc->funcs->atomic_destroy_state(crtc, state);
        else
            drm_atomic_helper_crtc_destroy_state(crtc, state);
    };
    crtc_state->planes_changed = true;
    crtc_state->mode_changed = true;
    int ret = drm_atomic_set_mode_for_crtc(crtc_state, mode);
    if (ret) {
        destroy(crtc_state);
        return ret;
    }
    drm_mode_copy(&crtc_state->adjusted_mode, adjusted_mode);
    const drm_crtc_helper_ops* funcs = crtc->helper_private;
    if (funcs->atomic_check) {
        ret = funcs->atomic_check(crtc, crtc_state);
        if (ret) {
            destroy(crtc_state);
            return ret;
        }
    }
    drm_crtc_state* old = crtc->state;
    // Installed before mode_set_nofb because that hook gets only the CRTC and has to find the new
    // mode through crtc->state. The old state is kept until the plane update has finished.
    crtc->state = crtc_state;
    if (funcs->mode_set_nofb)
        funcs->mode_set_nofb(crtc);
    ret = drm_helper_crtc_mode_set_base(crtc, x, y, old_fb);
    if (old)
        destroy(old);
    return ret;
}

// Shows the primary plane's current buffer over the full active area of crtc->mode, scrolled to x,
// y. It fits the mode_set_base hook and needs crtc->primary to exist and plane->fb to hold the new
// buffer already.
int drm_helper_crtc_mode_set_base(drm_crtc* crtc, int x, int y, drm_framebuffer* old_fb)
{
    drm_plane* plane = crtc->primary;
    drm_plane_state* plane_state;
    if (plane->funcs->atomic_duplicate_state) {
        plane_state = plane->funcs->atomic_duplicate_state(plane);
    } else {
        if (!plane->state)
            drm_atomic_helper_plane_reset(plane);
        plane_state = drm_atomic_helper_plane_duplicate_state(plane);
    }
    if (!plane_state)
        return -ENOMEM;
    plane_state->plane = plane;
    plane_state->crtc = crtc;
    drm_atomic_set_fb_for_plane(plane_state, plane->fb);
    plane_state->crtc_x = 0;
    plane_state->crtc_y = 0;
    plane_state->crtc_w = static_cast<uint32_t>(crtc->mode.hdisplay);
    plane_state->crtc_h = static_cast<uint32_t>(crtc->mode.vdisplay);
    // Source coordinates are 16.16 fixed point: x = 100 becomes 100 << 16 = 6553600. Source and
    // destination sizes match in pixels, so no scaling is asked for.
    plane_state->src_x = static_cast<uint32_t>(x) << 16;
    plane_state->src_y = static_cast<uint32_t>(y) << 16;
    plane_state->src_w = static_cast<uint32_t>(crtc->mode.hdisplay) << 16;
    plane_state->src_h = static_cast<uint32_t>(crtc->mode.vdisplay) << 16;
    return drm_plane_helper_commit(plane, plane_state, old_fb);
}

void crtc_mode_set_done(drm_crtc* crtc) {}
