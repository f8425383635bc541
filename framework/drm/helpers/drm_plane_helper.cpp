/*
 * Drives a plane in two ways. The built-in primary plane turns an update into a set_config call on
 * its crtc, reusing the crtc's current mode and connectors and changing the framebuffer and
 * offset. The commit helpers instead build a new plane state, pass it through the driver's check,
 * prepare, begin, update and flush hooks, and swap it into plane->state. Both ways report failures
 * as negative errno values, and the commit path releases whichever state ends up unused.
 */
#include "framework/drm/helpers/drm_plane_helper.h"

#include "framework/drm/core/drm_device.h"
#include "framework/drm/helpers/drm_atomic_helper.h"
#include "framework/drm/irq/drm_vblank.h"
#include "framework/drm/modeset/drm_atomic.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_encoder.h"
#include "framework/drm/modeset/drm_fourcc.h"
#include "framework/drm/modeset/drm_framebuffer.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"

namespace {

// drm_crtc_init_with_primary_plane passes this array's length as a literal 2, so a format added
// here needs that count changed too.
constexpr uint32_t primary_formats[] = {DRM_FORMAT_XRGB8888, DRM_FORMAT_ARGB8888};

// Counterpart of duplicate_plane_state: a state made by a driver's own hook may be larger than the
// plain one, so it has to go back through that driver's destroy hook.
void destroy_plane_state(drm_plane* plane, drm_plane_state* state)
{
    if (plane->funcs->atomic_destroy_state)
        plane->funcs->atomic_destroy_state(plane, state);
    else
        drm_atomic_helper_plane_destroy_state(plane, state);
}

drm_plane_state* duplicate_plane_state(drm_plane* plane)
{
    if (plane->funcs->atomic_duplicate_state)
        return plane->funcs->atomic_duplicate_state(plane);
    // The generic copy needs a current state to start from, so a plane that has none is reset
    // first.
    if (!plane->state)
        drm_atomic_helper_plane_reset(plane);
    return drm_atomic_helper_plane_duplicate_state(plane);
}

}  // namespace

// The initialiser is positional, so the entries must follow the member order of drm_plane_ops.
// Only update, disable and destroy are filled in.
constinit const drm_plane_ops drm_primary_plane_ops = {
    drm_primary_plane_update, drm_primary_plane_disable, drm_primary_plane_destroy, nullptr, nullptr,
    nullptr,                  nullptr,                   nullptr,                   nullptr,
};

int drm_plane_helper_check_update(drm_plane* plane, drm_crtc* crtc, drm_framebuffer* fb, drm_rect* src,
                                  drm_rect* dest, const drm_rect* clip, int min_scale, int max_scale,
                                  bool can_position, bool can_update_disabled, bool* visible)
{
    // No framebuffer or no crtc is a request to turn the plane off, which is valid and reported as
    // success with nothing visible.
    if (!fb || !crtc) {
        *visible = false;
        return 0;
    }
    if (!crtc->enabled && !can_update_disabled)
        return -EINVAL;
    int hscale = drm_rect_calc_hscale(src, dest, min_scale, max_scale);
    int vscale = drm_rect_calc_vscale(src, dest, min_scale, max_scale);
    // The scale helpers return a negative value when the ratio is outside min_scale to max_scale.
    // Clipping needs valid factors, so this test comes first.
    if (hscale < 0 || vscale < 0)
        return -ERANGE;
    *visible = drm_rect_clip_scaled(src, dest, clip, hscale, vscale);
    if (!*visible)
        return 0;
    // A plane that cannot be positioned must fill the clip after clipping: on a 1920x1080 clip, a
    // 1280x720 dest is refused.
    if (!can_position && !drm_rect_equals(dest, clip))
        return -EINVAL;
    return 0;
}

// Returns the full number of matches even when the list is null or too small, so a first call can
// size the array for a second one.
int drm_get_connectors_for_crtc(drm_crtc* crtc, drm_connector** connector_list, int num_connectors)
{
    int count = 0;
    for (drm_connector* connector :
         list_range<drm_connector, &drm_connector::head>(&crtc->dev->mode_config.connector_list)) {
        if (connector->encoder && connector->encoder->crtc == crtc) {
            if (connector_list && count < num_connectors)
                connector_list[count] = connector;
            ++count;
        }
    }
    return count;
}

// Full-screen, unscaled updates only: the same constant is passed as minimum and maximum scale,
// and can_position is false. An update that leaves nothing visible becomes a disable, which the
// built-in ops refuse with -EINVAL.
int drm_primary_plane_update(drm_plane* plane, drm_crtc* crtc, drm_framebuffer* fb, int crtc_x, int crtc_y,
                             uint32_t crtc_w, uint32_t crtc_h, uint32_t src_x, uint32_t src_y, uint32_t src_w,
                             uint32_t src_h)
{
    drm_rect src = {static_cast<int32_t>(src_x), static_cast<int32_t>(src_y), static_cast<int32_t>(src_x + src_w),
                    static_cast<int32_t>(src_y + src_h)};
    drm_rect dest = {crtc_x, crtc_y, crtc_x + static_cast<int32_t>(crtc_w), crtc_y + static_cast<int32_t>(crtc_h)};
    drm_rect clip = {0, 0, 0, 0};
    drm_crtc_get_hv_timing(&crtc->mode, &clip.x2, &clip.y2);
    bool visible;
    int ret = drm_plane_helper_check_update(plane, crtc, fb, &src, &dest, &clip, DRM_PLANE_HELPER_NO_SCALING,
                                            DRM_PLANE_HELPER_NO_SCALING, false, false, &visible);
    if (ret)
        return ret;
    if (!visible)
        return plane->funcs->disable_plane(plane);

    int num_connectors = drm_get_connectors_for_crtc(crtc, nullptr, 0);
    // A crtc without a routed connector has nothing to show the plane on.
    if (num_connectors == 0)
        return -EINVAL;
    // Sized from the counting call above; the second call fills it, so the connector routing must
    // not change between the two.
    auto* connector_list = static_cast<drm_connector**>(kcalloc(static_cast<size_t>(num_connectors), sizeof(void*)));
    if (!connector_list)
        return -ENOMEM;
    drm_get_connectors_for_crtc(crtc, connector_list, num_connectors);
    drm_mode_set set = {};
    set.fb = fb;
    set.crtc = crtc;
    // Passing the crtc's own mode and its present connectors leaves the timing and routing as they
    // are.
    set.mode = &crtc->mode;
    // Drops the 16-bit fraction, as set_config takes whole pixels: 0x00148000 (20.5) becomes 20.
    set.x = src_x >> 16;
    set.y = src_y >> 16;
    set.connectors = connector_list;
    set.num_connectors = static_cast<uint32_t>(num_connectors);
    ret = crtc->funcs->set_config(&set);
    kfree(connector_list);
    return ret;
}

int drm_primary_plane_disable(drm_plane* /*plane*/) { return -EINVAL; }

// Frees the plane itself, so these ops suit only a plane that is its own heap allocation, as
// drm_crtc_init_with_primary_plane makes it.
void drm_primary_plane_destroy(drm_plane* plane)
{
    drm_plane_cleanup(plane);
    kfree(plane);
}

int drm_crtc_init_with_primary_plane(drm_device* dev, drm_crtc* crtc, const drm_crtc_ops* funcs)
{
    auto* primary = static_cast<drm_plane*>(kzalloc(sizeof(drm_plane)));
    // A failed allocation or plane initialisation is not returned from here; the crtc
    // initialisation then receives a null primary plane, and its result is what the caller sees.
    if (primary) {
        primary->format_default = true;
        if (drm_universal_plane_init(dev, primary, 0, &drm_primary_plane_ops, primary_formats, 2,
                                     DRM_PLANE_TYPE_PRIMARY, nullptr)) {
            kfree(primary);
            primary = nullptr;
        }
    }
    return drm_crtc_init_with_planes(dev, crtc, primary, nullptr, funcs, nullptr);
}

// Takes ownership of plane_state whatever the result. old_fb is compared with the new framebuffer
// to decide whether prepare, the vblank wait and cleanup are needed.
int drm_plane_helper_commit(drm_plane* plane, drm_plane_state* plane_state, drm_framebuffer* old_fb)
{
    const drm_plane_helper_ops* funcs = plane->helper_private;
    // Moving a plane from one crtc to another involves both, so each gets begin and flush. When
    // they are the same, the second entry is cleared so that the hooks run once.
    drm_crtc* crtcs[2] = {plane->crtc, plane_state->crtc};
    if (crtcs[0] == crtcs[1])
        crtcs[1] = nullptr;
    int ret = 0;
    // The state to destroy at the end. Until the swap it is the new one, so a failed check or
    // prepare discards that and leaves plane->state untouched.
    drm_plane_state* leftover = plane_state;

    if (funcs && funcs->atomic_check) {
        ret = funcs->atomic_check(plane, plane_state);
        if (ret)
            goto out;
    }
    if (funcs && funcs->prepare_fb && plane_state->fb && plane_state->fb != old_fb) {
        ret = funcs->prepare_fb(plane, plane_state);
        if (ret)
            goto out;
    }
    // From here on nothing fails: the old state becomes the leftover, and the hooks below find the
    // new one in plane->state.
    leftover = plane->state;
    plane->state = plane_state;

    for (drm_crtc* crtc : crtcs)
        if (crtc && crtc->helper_private && crtc->helper_private->atomic_begin)
            crtc->helper_private->atomic_begin(crtc, crtc->state);
    if (funcs) {
        // True only on the change from on to off, or when there was no earlier state. Without an
        // atomic_disable hook, atomic_update gets the call and must cope with a null crtc.
        bool disabling = !plane_state->crtc && (!leftover || leftover->crtc);
        if (disabling && funcs->atomic_disable)
            funcs->atomic_disable(plane, leftover);
        else if (funcs->atomic_update)
            funcs->atomic_update(plane, leftover);
    }
    for (drm_crtc* crtc : crtcs)
        if (crtc && crtc->helper_private && crtc->helper_private->atomic_flush)
            crtc->helper_private->atomic_flush(crtc, crtc->state);

    // The old framebuffer may still be scanned out until the next vblank, so the wait comes before
    // cleanup_fb. A crtc's cursor plane skips the wait, as does a crtc whose vblank reference
    // cannot be taken.
    if (plane_state->fb != old_fb) {
        for (drm_crtc* crtc : crtcs) {
            if (!crtc || crtc->cursor == plane)
                continue;
            if (drm_crtc_vblank_get(crtc) == 0) {
                drm_crtc_vblank_wait_one(crtc);
                drm_crtc_vblank_put(crtc);
            }
        }
        if (funcs && funcs->cleanup_fb && leftover)
            funcs->cleanup_fb(plane, leftover);
    }
out:
    if (leftover)
        destroy_plane_state(plane, leftover);
    return ret;
}

// Works on a copy of the current state, so fields not set here keep their values. With an
// unchanged framebuffer, such as a plain move, the commit skips prepare, wait and cleanup.
int drm_plane_helper_update(drm_plane* plane, drm_crtc* crtc, drm_framebuffer* fb, int crtc_x, int crtc_y,
                            uint32_t crtc_w, uint32_t crtc_h, uint32_t src_x, uint32_t src_y, uint32_t src_w,
                            uint32_t src_h)
{
    drm_plane_state* plane_state = duplicate_plane_state(plane);
    if (!plane_state)
        return -ENOMEM;
    plane_state->plane = plane;
    plane_state->crtc = crtc;
    drm_atomic_set_fb_for_plane(plane_state, fb);
    plane_state->crtc_x = crtc_x;
    plane_state->crtc_y = crtc_y;
    plane_state->crtc_w = crtc_w;
    plane_state->crtc_h = crtc_h;
    plane_state->src_x = src_x;
    plane_state->src_y = src_y;
    plane_state->src_w = src_w;
    plane_state->src_h = src_h;
    return drm_plane_helper_commit(plane, plane_state, plane->fb);
}

// Commits a state with neither crtc nor framebuffer; a plane without a crtc is already off and
// returns 0.
int drm_plane_helper_disable(drm_plane* plane)
{
    if (!plane->crtc)
        return 0;
    drm_plane_state* plane_state = duplicate_plane_state(plane);
    if (!plane_state)
        return -ENOMEM;
    plane_state->plane = plane;
    plane_state->crtc = nullptr;
    drm_atomic_set_fb_for_plane(plane_state, nullptr);
    return drm_plane_helper_commit(plane, plane_state, plane->fb);
}
