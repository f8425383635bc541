/*
 * Manages CRTC objects and carries out mode sets on them. Initialisation registers a crtc, names
 * it, links it into the device list and ties its planes to it; cleanup undoes this and zeroes the
 * structure. The viewport check compares a mode's effective size with a framebuffer. A mode set
 * records the framebuffer of every primary plane, runs the driver's hook and then settles the
 * references from the difference. The formatting helpers supply the allocated names.
 */
#include "framework/drm/modeset/drm_crtc.h"

#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_atomic.h"
#include "framework/drm/modeset/drm_crtc_internal.h"
#include "framework/drm/modeset/drm_framebuffer.h"
#include "framework/drm/modeset/drm_plane.h"
#include "framework/drm/modeset/drm_property.h"
#include "host/lib/errno.h"
#include "host/lib/format.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"

// Formats twice, first to measure and then to fill. The caller frees the result with kfree.
char* drm_vasprintf(const char* fmt, va_list args)
{
    // A va_list can be walked just once, so the measuring pass uses a copy and leaves args for the
    // second pass.
    va_list measure;
    va_copy(measure, args);
    int len = kvsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (len < 0)
        return nullptr;
    // The measured length leaves out the terminating NUL, hence the + 1 here and below.
    auto* buf = static_cast<char*>(kmalloc(static_cast<size_t>(len) + 1));
    if (!buf)
        return nullptr;
    kvsnprintf(buf, static_cast<size_t>(len) + 1, fmt, args);
    return buf;
}

char* drm_asprintf(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char* s = drm_vasprintf(fmt, args);
    va_end(args);
    return s;
}

// Returns 0 or a negative errno; on failure the crtc is not in the device list and holds no object
// id.
int drm_crtc_init_with_planes(drm_device* dev, drm_crtc* crtc, drm_plane* primary, drm_plane* cursor,
                              const drm_crtc_ops* funcs, const char* name_fmt, ...)
{
    drm_mode_config* config = &dev->mode_config;
    crtc->dev = dev;
    crtc->funcs = funcs;
    drm_modeset_lock_init(&crtc->mutex);
    int ret = drm_mode_object_get(dev, &crtc->base, DRM_MODE_OBJECT_CRTC);
    if (ret)
        return ret;
    if (name_fmt) {
        va_list args;
        va_start(args, name_fmt);
        crtc->name = drm_vasprintf(name_fmt, args);
        va_end(args);
    } else {
        // num_crtc has not been raised yet, so the first crtc becomes "crtc-0".
        crtc->name = drm_asprintf("crtc-%d", config->num_crtc);
    }
    if (!crtc->name) {
        drm_mode_object_unregister(dev, &crtc->base);
        return -ENOMEM;
    }
    crtc->base.properties = &crtc->properties;
    list_add_tail(&crtc->head, &config->crtc_list);
    config->num_crtc++;
    crtc->primary = primary;
    crtc->cursor = cursor;
    // One bit per crtc, asked for after the crtc has joined the list: index 2 gives mask 4.
    // Assigning it below ties both planes to this crtc alone.
    uint32_t mask = 1u << drm_crtc_index(crtc);
    if (primary)
        primary->possible_crtcs = mask;
    if (cursor)
        cursor->possible_crtcs = mask;
    if (dev->driver->features & DRIVER_ATOMIC) {
        drm_object_attach_property(&crtc->base, config->prop_active, 0);
        drm_object_attach_property(&crtc->base, config->prop_mode_id, 0);
    }
    return 0;
}

// Leaves the planes alone and does not free crtc itself.
void drm_crtc_cleanup(drm_crtc* crtc)
{
    drm_device* dev = crtc->dev;
    kfree(crtc->gamma_store);
    crtc->gamma_store = nullptr;
    drm_mode_object_unregister(dev, &crtc->base);
    list_del_init(&crtc->head);
    dev->mode_config.num_crtc--;
    // Has to precede the memset, which clears the state pointer and the funcs table.
    if (crtc->state && crtc->funcs->atomic_destroy_state)
        crtc->funcs->atomic_destroy_state(crtc, crtc->state);
    kfree(crtc->name);
    memset(crtc, 0, sizeof(*crtc));
}

// One allocation holds three channels: size 256 gives 768 values, or 1536 bytes, all zero. The
// former table is dropped, not copied, and a failed allocation leaves size 0 with no table.
int drm_crtc_set_gamma_size(drm_crtc* crtc, uint32_t gamma_size)
{
    crtc->gamma_size = gamma_size;
    kfree(crtc->gamma_store);
    crtc->gamma_store = static_cast<uint16_t*>(kcalloc(static_cast<size_t>(gamma_size) * 3, sizeof(uint16_t)));
    if (!crtc->gamma_store) {
        crtc->gamma_size = 0;
        return -ENOMEM;
    }
    return 0;
}

void drm_crtc_get_hv_timing(const drm_display_mode* mode, int* hdisplay, int* vdisplay)
{
    // Works on a copy, so the caller's crtc_ timings stay as they are. The flags count both eyes
    // of a stereo mode but ignore doublescan and vscan, which repeat lines without needing more
    // framebuffer.
    drm_display_mode adjusted = *mode;
    drm_mode_set_crtcinfo(&adjusted, CRTC_STEREO_DOUBLE | CRTC_NO_DBLSCAN | CRTC_NO_VSCAN);
    *hdisplay = adjusted.crtc_hdisplay;
    *vdisplay = adjusted.crtc_vdisplay;
}

// Returns -ENOSPC unless the whole mode fits at x, y. With a 1920 wide framebuffer and a 1280 wide
// mode, x may be at most 640.
int drm_crtc_check_viewport(const drm_crtc* crtc, int x, int y, const drm_display_mode* mode,
                            const drm_framebuffer* fb)
{
    int hdisplay, vdisplay;
    drm_crtc_get_hv_timing(mode, &hdisplay, &vdisplay);
    if (crtc->state && crtc->primary && crtc->primary->state &&
        (crtc->primary->state->rotation & ((1u << DRM_ROTATE_90) | (1u << DRM_ROTATE_270)))) {
        // A quarter turn makes the screen's width run along the framebuffer's height, so the sizes
        // trade places.
        int tmp = hdisplay;
        hdisplay = vdisplay;
        vdisplay = tmp;
    }
    // 16.16 like the plane source rectangles; 64-bit so nothing wraps.
    uint64_t fb_w = static_cast<uint64_t>(fb->width) << 16;
    uint64_t fb_h = static_cast<uint64_t>(fb->height) << 16;
    uint64_t w = static_cast<uint64_t>(static_cast<uint32_t>(hdisplay)) << 16;
    uint64_t h = static_cast<uint64_t>(static_cast<uint32_t>(vdisplay)) << 16;
    // Going through uint32_t turns a negative offset into a huge one, so -1 fails the test below.
    uint64_t ux = static_cast<uint64_t>(static_cast<uint32_t>(x)) << 16;
    uint64_t uy = static_cast<uint64_t>(static_cast<uint32_t>(y)) << 16;
    // The size is tested first so that fb_w - w and fb_h - h cannot wrap below zero.
    if (w > fb_w || ux > fb_w - w || h > fb_h || uy > fb_h - h)
        return -ENOSPC;
    return 0;
}

// Tables and matrix start at 0, meaning none; the two sizes are attached with their real values.
void drm_crtc_enable_color_mgmt(drm_crtc* crtc, uint32_t degamma_lut_size, uint32_t gamma_lut_size)
{
    drm_mode_config* config = &crtc->dev->mode_config;
    drm_object_attach_property(&crtc->base, config->degamma_lut_property, 0);
    drm_object_attach_property(&crtc->base, config->ctm_property, 0);
    drm_object_attach_property(&crtc->base, config->gamma_lut_property, 0);
    drm_object_attach_property(&crtc->base, config->degamma_lut_size_property, degamma_lut_size);
    drm_object_attach_property(&crtc->base, config->gamma_lut_size_property, gamma_lut_size);
}

int drm_crtc_set_config(drm_mode_set* set)
{
    drm_device* dev = set->crtc->dev;
    list_links* crtcs = &dev->mode_config.crtc_list;
    // Covers every crtc, not just the one being set, because the hook may change others as well.
    for (drm_crtc* crtc : list_range<drm_crtc, &drm_crtc::head>(crtcs))
        if (crtc->primary)
            crtc->primary->old_fb = crtc->primary->fb;
    int ret = set->crtc->funcs->set_config(set);
    // The new framebuffer is recorded on success only; after an error the loop below still runs
    // for whatever the hook changed.
    if (ret == 0 && set->crtc->primary) {
        set->crtc->primary->crtc = set->crtc;
        set->crtc->primary->fb = set->fb;
    }
    // Whatever the helper did to each primary plane, its references follow:
    // the shown framebuffer gains one, the replaced one loses one.
    for (drm_crtc* crtc : list_range<drm_crtc, &drm_crtc::head>(crtcs)) {
        drm_plane* primary = crtc->primary;
        if (!primary)
            continue;
        // Referencing before dropping matters when fb and old_fb are the same: the count goes up
        // and down again without touching zero.
        if (primary->fb)
            drm_framebuffer_reference(primary->fb);
        if (primary->old_fb)
            drm_framebuffer_unreference(primary->old_fb);
        primary->old_fb = nullptr;
    }
    return ret;
}
