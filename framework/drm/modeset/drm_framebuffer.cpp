/*
 * Manages the life of framebuffers: registration, lookup by id, reference counting, removal from
 * the screen and release. Init hands the caller the first reference, lookup adds one, and dropping
 * the last releases the id and calls the driver's destroy. The id, the device list and its count
 * are guarded by fb_lock, which several functions here take themselves, so callers must not
 * already hold it.
 */
#include "framework/drm/modeset/drm_framebuffer.h"

#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_fourcc.h"
#include "framework/drm/modeset/drm_plane.h"
#include "host/lib/list.h"
#include "host/log.h"
#include "host/mutex.h"
#include "platform/core.h"

namespace {

// The caller holds the framebuffer lock.
void release_id(drm_framebuffer* fb)
{
    // An id of 0 means it was already released, which lets drm_framebuffer_unregister_private run
    // before the final free.
    if (!fb->base.id)
        return;
    drm_mode_object_unregister(fb->dev, &fb->base);
    fb->base.id = 0;
}

}  // namespace

int drm_framebuffer_init(drm_device* dev, drm_framebuffer* fb, const drm_framebuffer_ops* funcs)
{
    drm_mode_config* config = &dev->mode_config;
    // Held until the framebuffer is listed, so that a lookup cannot find the new id halfway
    // through setup.
    mutex_guard lock(config->fb_lock);
    fb->refcount = 1;
    list_init(&fb->filp_head);
    fb->dev = dev;
    fb->funcs = funcs;
    int ret = drm_mode_object_get(dev, &fb->base, DRM_MODE_OBJECT_FB);
    // On failure the framebuffer is neither counted nor listed, so drm_framebuffer_cleanup must
    // not be called for it.
    if (ret)
        return ret;
    config->num_fb++;
    list_add(&fb->head, &config->fb_list);
    return 0;
}

drm_framebuffer* drm_framebuffer_lookup(drm_device* dev, uint32_t id)
{
    drm_mode_config* config = &dev->mode_config;
    mutex_guard lock(config->fb_lock);
    drm_mode_object* obj = drm_mode_object_find_counted(dev, id, DRM_MODE_OBJECT_FB);
    drm_framebuffer* fb = obj ? container_of(obj, drm_framebuffer, base) : nullptr;
    // The release of a dying framebuffer waits for the framebuffer lock
    // before it gives up its id, so a count of 0 here means it is going.
    if (!fb || fb->refcount == 0)
        return nullptr;
    // This reference belongs to the caller, who has to drop it with drm_framebuffer_unreference.
    fb->refcount++;
    return fb;
}

void drm_framebuffer_reference(drm_framebuffer* fb) { fb->refcount++; }

void drm_framebuffer_unreference(drm_framebuffer* fb)
{
    if (--fb->refcount == 0)
        drm_framebuffer_free(fb);
}

// Does not look at the count, which lets drm_mode_config_cleanup use it on framebuffers that are
// still referenced.
void drm_framebuffer_free(drm_framebuffer* fb)
{
    {
        // The inner scope drops the lock before destroy runs, since drm_framebuffer_cleanup takes
        // the same lock.
        mutex_guard lock(fb->dev->mode_config.fb_lock);
        release_id(fb);
    }
    fb->funcs->destroy(fb);
}

// Ends lookup by id but leaves the references and the list entry alone; a null pointer is
// accepted.
void drm_framebuffer_unregister_private(drm_framebuffer* fb)
{
    if (!fb)
        return;
    mutex_guard lock(fb->dev->mode_config.fb_lock);
    release_id(fb);
}

// Takes the framebuffer off the device list; the id, the count and the memory are handled
// elsewhere.
void drm_framebuffer_cleanup(drm_framebuffer* fb)
{
    drm_mode_config* config = &fb->dev->mode_config;
    mutex_guard lock(config->fb_lock);
    list_del_init(&fb->head);
    config->num_fb--;
}

// Uses up the caller's reference, after switching off whatever still shows the framebuffer.
void drm_framebuffer_remove(drm_framebuffer* fb)
{
    if (!fb)
        return;
    drm_device* dev = fb->dev;
    // A count of 1 is the caller's own reference, so no crtc or plane can hold one and the modeset
    // locks are not needed.
    if (fb->refcount > 1) {
        drm_modeset_lock_all(dev);
        for (drm_crtc* crtc : list_range<drm_crtc, &drm_crtc::head>(&dev->mode_config.crtc_list)) {
            if (!crtc->primary || crtc->primary->fb != fb)
                continue;
            // Only the crtc is filled in; with no framebuffer or mode, the request turns it off. A
            // failure is logged and the loop goes on.
            drm_mode_set set = {};
            set.crtc = crtc;
            if (drm_crtc_set_config(&set))
                print_log("DRM Error failed to reset crtc %p when fb was deleted\n", static_cast<void*>(crtc));
        }
        // Runs after the crtcs, to catch planes that still show the framebuffer.
        for (drm_plane* plane : list_range<drm_plane, &drm_plane::head>(&dev->mode_config.plane_list))
            if (plane->fb == fb)
                drm_plane_force_disable(plane);
        drm_modeset_unlock_all(dev);
    }
    drm_framebuffer_unreference(fb);
}

// Copies the layout without checking it, all four plane slots included. Handles and fb_id are not
// copied.
void drm_fb_fill_from_mode_cmd(drm_framebuffer* fb, const drm_mode_fb_cmd2* cmd)
{
    fb->width = cmd->width;
    fb->height = cmd->height;
    for (int i = 0; i < 4; ++i) {
        fb->pitches[i] = cmd->pitches[i];
        fb->offsets[i] = cmd->offsets[i];
        fb->modifier[i] = cmd->modifier[i];
    }
    uint32_t depth;
    int bpp;
    // Gives 0 for both with YUV formats; use drm_format_plane_cpp for their sizes.
    drm_fb_get_bpp_depth(cmd->pixel_format, &depth, &bpp);
    fb->depth = static_cast<int32_t>(depth);
    fb->bits_per_pixel = bpp;
    fb->pixel_format = cmd->pixel_format;
    fb->flags = cmd->flags;
}
