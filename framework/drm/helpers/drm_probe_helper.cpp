// Probing runs under the mode-configuration mutex its caller holds; the poll
// pass and the hot-plug event take that mutex themselves and report changes
// only after releasing it.
#include "framework/drm/helpers/drm_probe_helper.h"

#include "framework/drm/core/drm_device.h"
#include "framework/drm/edid/drm_edid.h"
#include "framework/drm/edid/drm_eld.h"
#include "framework/drm/modeset/drm_cmdline_mode.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "framework/drm/modeset/drm_modes.h"
#include "framework/drm/modeset/drm_property.h"
#include "host/lib/list.h"
#include "host/mutex.h"
#include "host/workqueue.h"
#include "platform/core.h"

namespace {

using connector_list = list_range<drm_connector, &drm_connector::head>;
using mode_list = list_range<drm_display_mode, &drm_display_mode::head>;

// Returns the first mismatch, testing interlace, then doublescan, then stereo. A mode without any
// of these flags passes whatever the connector allows.
drm_mode_status validate_flags(const drm_display_mode* mode, uint32_t allowed)
{
    if ((mode->flags & DRM_MODE_FLAG_INTERLACE) && !(allowed & DRM_MODE_FLAG_INTERLACE))
        return MODE_NO_INTERLACE;
    if ((mode->flags & DRM_MODE_FLAG_DBLSCAN) && !(allowed & DRM_MODE_FLAG_DBLSCAN))
        return MODE_NO_DBLESCAN;
    if ((mode->flags & DRM_MODE_FLAG_3D_MASK) && !(allowed & DRM_MODE_FLAG_3D_MASK))
        return MODE_NO_STEREO;
    return MODE_OK;
}

// Modes from the EDID blob stored on the connector (override EDID).
int override_edid_modes(drm_connector* connector)
{
    // A result of 0, for no blob or an incomplete one, lets the probe fall back to its default
    // modes if the connector is connected.
    drm_property_blob* blob = connector->edid_blob_ptr;
    if (!blob)
        return 0;
    const edid_view e(blob->data, blob->length);
    // The blob is as long as it is: an EDID announcing extensions it does not
    // hold is not used.
    if (!e.complete())
        return 0;
    int count = drm_add_edid_modes(connector, e);
    drm_edid_to_eld(connector, e);
    return count;
}

}  // namespace

// Rebuilds the connector's mode list and returns how many modes were found before merging and
// pruning, so the list may be shorter than the result. It returns 0 when no mode survives.
int drm_helper_probe_connector_modes(drm_connector* connector, uint32_t max_width, uint32_t max_height)
{
    drm_device* dev = connector->dev;
    drm_mode_config* config = &dev->mode_config;

    // Mark and sweep: modes found again lose this mark in the list update, and those still stale
    // are pruned below. With nothing found the update is skipped, so the whole old list goes.
    for (drm_display_mode* mode : mode_list(&connector->modes))
        mode->status = MODE_STALE;

    drm_connector_status old_status = connector->status;
    // A forced connector is never asked to detect; its status follows the setting, and any force
    // value other than the two "on" ones means disconnected.
    if (connector->force) {
        connector->status = (connector->force == DRM_FORCE_ON || connector->force == DRM_FORCE_ON_DIGITAL)
                                ? connector_status_connected
                                : connector_status_disconnected;
        if (connector->funcs->force)
            connector->funcs->force(connector);
    } else {
        connector->status = connector->funcs->detect(connector, true);
    }

    if (old_status != connector->status) {
        // The caller holds the mutex, so the change is not reported here. The flag is left for the
        // poll work, which is queued at once and sends the event after releasing the lock.
        config->delayed_event = true;
        if (config->poll_enabled)
            schedule_delayed_work_item(&config->output_poll_work, 0);
    }
    // Starts the poll cycle on the first probe; later probes find poll_running set and leave the
    // cycle alone.
    if (!config->poll_running)
        drm_kms_helper_poll_enable_locked(dev);
    config->poll_running = true;

    int count = 0;
    if (connector->status == connector_status_disconnected) {
        drm_connector_update_edid_property(connector, {});
    } else {
        if (connector->override_edid)
            count = override_edid_modes(connector);
        else
            count = connector->helper_private->get_modes(connector);
        // Only a definite connection earns the fallback modes; with an unknown status the list may
        // stay empty.
        if (count == 0 && connector->status == connector_status_connected)
            count = drm_add_modes_noedid(connector, DRM_FALLBACK_MODE_WIDTH, DRM_FALLBACK_MODE_HEIGHT);
        if (connector->cmdline_mode.specified) {
            if (drm_display_mode* mode = drm_mode_create_from_cmdline_mode(dev, &connector->cmdline_mode)) {
                drm_mode_probed_add(connector, mode);
                count++;
            }
        }
    }

    if (count != 0) {
        drm_mode_connector_list_update(connector);
        uint32_t allowed = 0;
        if (connector->interlace_allowed)
            allowed |= DRM_MODE_FLAG_INTERLACE;
        if (connector->doublescan_allowed)
            allowed |= DRM_MODE_FLAG_DBLSCAN;
        if (connector->stereo_allowed)
            allowed |= DRM_MODE_FLAG_3D_MASK;
        for (drm_display_mode* mode : mode_list(&connector->modes)) {
            // Modes still marked stale are skipped, or a passing check would overwrite the mark
            // and keep them alive.
            if (mode->status != MODE_OK)
                continue;
            drm_mode_status status = drm_mode_validate_basic(mode);
            if (status == MODE_OK)
                status = drm_mode_validate_size(mode, int(max_width), int(max_height));
            if (status == MODE_OK)
                status = validate_flags(mode, allowed);
            // The driver's hook comes last and sees only modes that passed the generic checks. The
            // first failing check supplies the status, and anything but MODE_OK gets the mode
            // pruned.
            if (status == MODE_OK && connector->helper_private->mode_valid)
                status = connector->helper_private->mode_valid(connector, mode);
            mode->status = status;
        }
    }

    // Emptied before the prune below receives it again, so it holds only modes rejected by this
    // probe.
    drm_mode_destroy_list(dev, &connector->pruned_modes);
    drm_mode_prune_invalid(dev, &connector->modes, &connector->pruned_modes);
    if (list_empty(&connector->modes))
        return 0;

    // Refresh rates are filled in before the sort, so that the ordering can rely on them.
    for (drm_display_mode* mode : mode_list(&connector->modes))
        mode->vrefresh = drm_mode_vrefresh(mode);
    drm_mode_sort(&connector->modes);
    for (drm_display_mode* mode : mode_list(&connector->modes)) {
        // Halves the vertical crtc timings of interlaced modes: a 1080-line interlaced mode gets a
        // crtc height of 540 per field.
        drm_mode_set_crtcinfo(mode, CRTC_INTERLACE_HALVE_V);
        drm_mode_debug_print(mode);
    }
    return count;
}

// Queues the poll work only if some connector asks for connect or disconnect polling; connectors
// relying on hot-plug interrupts alone do not start it. The caller holds the mode-configuration
// mutex.
void drm_kms_helper_poll_enable_locked(drm_device* dev)
{
    drm_mode_config* config = &dev->mode_config;
    if (!config->poll_enabled)
        return;
    bool poll = false;
    for (drm_connector* connector : connector_list(&config->connector_list))
        if (connector->polled & (DRM_CONNECTOR_POLL_CONNECT | DRM_CONNECTOR_POLL_DISCONNECT))
            poll = true;
    if (poll)
        schedule_delayed_work_item(&config->output_poll_work, DRM_OUTPUT_POLL_PERIOD);
}

// Takes the mutex itself, so code already holding it, such as a probe, must call the _locked
// variant.
void drm_kms_helper_poll_enable(drm_device* dev)
{
    mutex_guard lock(dev->mode_config.mutex);
    if (dev->mode_config.poll_enabled)
        drm_kms_helper_poll_enable_locked(dev);
}

void drm_kms_helper_poll_init(drm_device* dev)
{
    // The work item is set up before poll_enabled is raised, because that flag is what lets other
    // code schedule or cancel it.
    init_delayed_work_item(&dev->mode_config.output_poll_work, drm_output_poll_work);
    dev->mode_config.poll_enabled = true;
    drm_kms_helper_poll_enable(dev);
}

// Leaves poll_enabled set, so drm_kms_helper_poll_enable can start the polling again later.
void drm_kms_helper_poll_disable(drm_device* dev)
{
    if (dev->mode_config.poll_enabled)
        cancel_delayed_work_item(&dev->mode_config.output_poll_work);
}

void drm_kms_helper_poll_fini(drm_device* dev) { drm_kms_helper_poll_disable(dev); }

// Call without the mode-configuration mutex, as both callers here do, so that the driver's
// callback is free to take it.
void drm_helper_hotplug_event(drm_device* dev)
{
    drm_notify_hotplug_event(dev);
    if (dev->mode_config.funcs && dev->mode_config.funcs->output_poll_changed)
        dev->mode_config.funcs->output_poll_changed(dev);
}

void drm_output_poll_work(work_item* work)
{
    // Steps outwards from the embedded work item to the delayed item, the mode configuration and
    // the device, so each must stay embedded by value in the next.
    delayed_work_item* delayed = container_of(work, delayed_work_item, work);
    drm_mode_config* config = container_of(delayed, drm_mode_config, output_poll_work);
    drm_device* dev = container_of(config, drm_device, mode_config);

    // Picks up a change recorded by an earlier probe, so an event is sent even if no connector
    // changes in this pass.
    bool changed = config->delayed_event;
    config->delayed_event = false;
    bool repoll = false;
    {
        mutex_guard lock(config->mutex);
        for (drm_connector* connector : connector_list(&config->connector_list)) {
            if (connector->force)
                continue;
            // Nothing to poll, or hot-plug only.
            if (!connector->polled || connector->polled == DRM_CONNECTOR_POLL_HPD)
                continue;
            // A connector polled only for connection is checked until something is plugged in,
            // then left alone.
            if (connector->status == connector_status_connected &&
                !(connector->polled & DRM_CONNECTOR_POLL_DISCONNECT))
                continue;
            repoll = true;
            drm_connector_status old_status = connector->status;
            // Passes false where a probe passes true, which lets the driver tell a background
            // check from an explicit one.
            drm_connector_status status = connector->funcs->detect(connector, false);
            if (status == old_status)
                continue;
            // An uncertain answer keeps the last status: connected followed by unknown stays
            // connected and raises no event.
            if (status == connector_status_unknown)
                continue;
            connector->status = status;
            changed = true;
        }
    }
    if (changed)
        drm_helper_hotplug_event(dev);
    // Re-arms only if some connector was actually checked. Otherwise polling stops until the work
    // is scheduled again from elsewhere.
    if (repoll)
        schedule_delayed_work_item(delayed, DRM_OUTPUT_POLL_PERIOD);
}

// Checks the connectors that signal hot-plug and returns whether any status changed. It returns
// false without checking while poll_enabled is unset.
bool drm_helper_hpd_irq_event(drm_device* dev)
{
    drm_mode_config* config = &dev->mode_config;
    if (!config->poll_enabled)
        return false;
    bool changed = false;
    {
        mutex_guard lock(config->mutex);
        for (drm_connector* connector : connector_list(&config->connector_list)) {
            if (!(connector->polled & DRM_CONNECTOR_POLL_HPD))
                continue;
            drm_connector_status old_status = connector->status;
            // Unlike the poll pass, this stores the detected status as it is, so a change to
            // unknown counts and is reported.
            connector->status = connector->funcs->detect(connector, false);
            if (old_status != connector->status)
                changed = true;
        }
    }
    if (changed)
        drm_helper_hotplug_event(dev);
    return changed;
}

// Nothing on this host listens for hot-plug events.
void drm_notify_hotplug_event(drm_device*) {}
