/*
 * Creates, compares, checks, sorts and converts display modes. A mode is allocated zeroed and
 * registered for an id, then filled either by copying or from the external form, which is
 * validated before its crtc_ timings are derived. Those crtc_ fields are a second set of timings
 * computed from the plain ones by drm_mode_set_crtcinfo, so they must be recomputed after the
 * plain ones change. List functions work through the embedded head link, and the status field
 * decides what pruning removes.
 */
#include "framework/drm/modeset/drm_modes.h"

#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "host/lib/format.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"

namespace {

drm_display_mode* mode_of(list_links* l) { return container_of(l, drm_display_mode, head); }

constexpr int32_t INT32_MAX_VALUE = 0x7fffffff;

// The source may come from outside without a terminator: copy at most the
// field's size and always end it.
void copy_mode_name(char* dst, const char* src)
{
    int i = 0;
    // Stops after 31 characters, so the 32nd byte is left for the terminator.
    for (; i < DRM_DISPLAY_MODE_LEN - 1 && src[i]; ++i)
        dst[i] = src[i];
    // Clears the whole tail and not just one byte, so no old contents of the field go out with the
    // external form.
    for (; i < DRM_DISPLAY_MODE_LEN; ++i)
        dst[i] = '\0';
}

// Stable merge sort of a list by cmp, O(n log n) without allocation.
void list_sort(void* priv, list_links* head, int (*cmp)(void*, list_links*, list_links*))
{
    // Lists of zero or one entry are already sorted, and this ends the recursion.
    if (list_empty(head) || head->next->next == head)
        return;
    list_links left, right;
    list_init(&left);
    list_init(&right);
    size_t n = 0;
    for (list_links* l = head->next; l != head; l = l->next)
        ++n;
    // The first n/2 entries go left and the rest right: 5 entries split into 2 and 3. As n is at
    // least 2 here, both halves are non-empty and shorter than the input.
    for (size_t i = 0; i < n / 2; ++i)
        list_move_tail(head->next, &left);
    // Empties head as well, so the merge below can build the result in it.
    list_splice_tail_init(head, &right);
    list_sort(priv, &left, cmp);
    list_sort(priv, &right, cmp);
    while (!list_empty(&left) && !list_empty(&right)) {
        // Ties take from the left half, which keeps equal modes in order.
        if (cmp(priv, left.next, right.next) <= 0)
            list_move_tail(left.next, head);
        else
            list_move_tail(right.next, head);
    }
    // At most one half still has entries, all of them sorting after what was merged, so they are
    // appended in one go.
    list_splice_tail_init(&left, head);
    list_splice_tail_init(&right, head);
}

}  // namespace

drm_display_mode* drm_mode_create(drm_device* dev)
{
    auto* mode = static_cast<drm_display_mode*>(kzalloc(sizeof(drm_display_mode)));
    if (!mode)
        return nullptr;
    // The link starts out pointing at itself, because a mode is on no list until the caller adds
    // it.
    list_init(&mode->head);
    // Nonzero means no id was available; the error code is dropped and the caller sees only NULL,
    // as when memory runs out.
    if (drm_mode_object_get(dev, &mode->base, DRM_MODE_OBJECT_MODE)) {
        kfree(mode);
        return nullptr;
    }
    return mode;
}

// Does not unlink the mode: the caller takes it off its list first, as drm_mode_destroy_list does,
// or the list would keep a pointer to freed memory.
void drm_mode_destroy(drm_device* dev, drm_display_mode* mode)
{
    if (!mode)
        return;
    // The id goes before the memory, so a lookup cannot find a mode that has been freed.
    drm_mode_object_unregister(dev, &mode->base);
    kfree(mode);
}

drm_display_mode* drm_mode_duplicate(drm_device* dev, const drm_display_mode* mode)
{
    drm_display_mode* nmode = drm_mode_create(dev);
    if (!nmode)
        return nullptr;
    // nmode already has its own id and list link, which the copy must leave alone; otherwise
    // drm_mode_destroy would release the id of the source.
    drm_mode_copy(nmode, mode);
    return nmode;
}

// A stored rate wins; otherwise it is computed in Hz but not stored. Clock 148500 with totals 2200
// x 1125 gives 148500000 / 2200 = 67500 lines per second, then (67500 + 562) / 1125 = 60.
int drm_mode_vrefresh(const drm_display_mode* mode)
{
    if (mode->vrefresh > 0)
        return mode->vrefresh;
    if (mode->htotal <= 0 || mode->vtotal <= 0)
        return 0;
    uint32_t htotal = static_cast<uint32_t>(mode->htotal);
    uint32_t vtotal = static_cast<uint32_t>(mode->vtotal);
    uint32_t calc = static_cast<uint32_t>(mode->clock) * 1000u / htotal;
    uint32_t refresh = (calc + vtotal / 2) / vtotal;
    // Interlaced modes count fields, two per frame: clock 74250 with the same totals gives 30
    // frames and so 60.
    if (mode->flags & DRM_MODE_FLAG_INTERLACE)
        refresh *= 2;
    if (mode->flags & DRM_MODE_FLAG_DBLSCAN)
        refresh /= 2;
    if (mode->vscan > 1)
        refresh /= static_cast<uint32_t>(mode->vscan);
    return static_cast<int>(refresh);
}

int drm_mode_hsync(const drm_display_mode* mode)
{
    if (mode->hsync)
        return mode->hsync;
    if (mode->htotal <= 0)
        return 0;
    int calc = mode->clock * 1000 / mode->htotal;
    // Adding 500 rounds to the nearest kHz: 67500 lines per second gives 68.
    return (calc + 500) / 1000;
}

void drm_mode_set_crtcinfo(drm_display_mode* p, uint32_t adjust_flags)
{
    if (!p)
        return;
    // A built-in mode without the CRTC_C bit keeps whatever crtc_ values it already has.
    if ((p->type & DRM_MODE_TYPE_BUILTIN) && !(p->type & DRM_MODE_TYPE_CRTC_C))
        return;
    p->crtc_clock = p->clock;
    p->crtc_hdisplay = p->hdisplay;
    p->crtc_hsync_start = p->hsync_start;
    p->crtc_hsync_end = p->hsync_end;
    p->crtc_htotal = p->htotal;
    p->crtc_hskew = p->hskew;
    p->crtc_vdisplay = p->vdisplay;
    p->crtc_vsync_start = p->vsync_start;
    p->crtc_vsync_end = p->vsync_end;
    p->crtc_vtotal = p->vtotal;

    int32_t* vertical[] = {&p->crtc_vdisplay, &p->crtc_vsync_start, &p->crtc_vsync_end, &p->crtc_vtotal};
    // The adjustments run in a fixed order, and halving truncates: a vtotal of 1125 becomes 562,
    // and a later doubling would make it 1124, not 1125.
    if ((p->flags & DRM_MODE_FLAG_INTERLACE) && (adjust_flags & CRTC_INTERLACE_HALVE_V))
        for (int32_t* v : vertical)
            *v /= 2;
    if ((p->flags & DRM_MODE_FLAG_DBLSCAN) && !(adjust_flags & CRTC_NO_DBLSCAN))
        for (int32_t* v : vertical)
            *v *= 2;
    if (!(adjust_flags & CRTC_NO_VSCAN) && p->vscan > 1)
        for (int32_t* v : vertical)
            *v *= p->vscan;
    if ((adjust_flags & CRTC_STEREO_DOUBLE) &&
        (p->flags & DRM_MODE_FLAG_3D_MASK) == DRM_MODE_FLAG_3D_FRAME_PACKING) {
        // Frame packing puts the second eye's picture one full vtotal below the first. With
        // vdisplay 1080 and vtotal 1125, vdisplay becomes 2205 and vtotal 2250, and the doubled
        // clock keeps the frame rate. The old vtotal is saved before it is doubled.
        int32_t vactive_space = p->crtc_vtotal;
        p->crtc_vdisplay += vactive_space;
        p->crtc_vsync_start += vactive_space;
        p->crtc_vsync_end += vactive_space;
        p->crtc_vtotal *= 2;
        p->crtc_clock *= 2;
    }
    // Computed last, from the adjusted values. Blanking starts at the earlier of sync start and
    // end of picture, and ends at the later of sync end and total.
    p->crtc_vblank_start = p->crtc_vsync_start < p->crtc_vdisplay ? p->crtc_vsync_start : p->crtc_vdisplay;
    p->crtc_vblank_end = p->crtc_vsync_end > p->crtc_vtotal ? p->crtc_vsync_end : p->crtc_vtotal;
    p->crtc_hblank_start = p->crtc_hsync_start < p->crtc_hdisplay ? p->crtc_hsync_start : p->crtc_hdisplay;
    p->crtc_hblank_end = p->crtc_hsync_end > p->crtc_htotal ? p->crtc_hsync_end : p->crtc_htotal;
}

bool drm_mode_equal_no_clocks_no_stereo(const drm_display_mode* a, const drm_display_mode* b)
{
    return a->hdisplay == b->hdisplay && a->hsync_start == b->hsync_start && a->hsync_end == b->hsync_end &&
           a->htotal == b->htotal && a->hskew == b->hskew && a->vdisplay == b->vdisplay &&
           a->vsync_start == b->vsync_start && a->vsync_end == b->vsync_end && a->vtotal == b->vtotal &&
           a->vscan == b->vscan &&
           (a->flags & ~DRM_MODE_FLAG_3D_MASK) == (b->flags & ~DRM_MODE_FLAG_3D_MASK);
}

bool drm_mode_equal_no_clocks(const drm_display_mode* a, const drm_display_mode* b)
{
    // The stereo layout is compared here because the function below masks it out of the flags.
    if ((a->flags & DRM_MODE_FLAG_3D_MASK) != (b->flags & DRM_MODE_FLAG_3D_MASK))
        return false;
    return drm_mode_equal_no_clocks_no_stereo(a, b);
}

bool drm_mode_equal(const drm_display_mode* a, const drm_display_mode* b)
{
    if (!a && !b)
        return true;
    if (!a || !b)
        return false;
    // The zero test also guards the divisions. Clocks 148480 and 148500 both give 6734 and match,
    // while 148501 gives 6733 and does not. When one clock is zero, only two zero clocks match.
    if (a->clock && b->clock) {
        // Whole picoseconds per pixel: clocks a few kHz apart in rounding
        // still describe the same timing.
        if (1000000000u / static_cast<uint32_t>(a->clock) != 1000000000u / static_cast<uint32_t>(b->clock))
            return false;
    } else if (a->clock != b->clock) {
        return false;
    }
    return drm_mode_equal_no_clocks(a, b);
}

drm_mode_status drm_mode_validate_basic(const drm_display_mode* mode)
{
    if (mode->clock == 0)
        return MODE_CLOCK_LOW;
    // Requires display <= sync start <= sync end <= total; equal neighbours pass, so a sync pulse
    // of zero width is accepted.
    if (mode->hdisplay == 0 || mode->hsync_start < mode->hdisplay || mode->hsync_end < mode->hsync_start ||
        mode->htotal < mode->hsync_end)
        return MODE_H_ILLEGAL;
    if (mode->vdisplay == 0 || mode->vsync_start < mode->vdisplay || mode->vsync_end < mode->vsync_start ||
        mode->vtotal < mode->vsync_end)
        return MODE_V_ILLEGAL;
    return MODE_OK;
}

drm_mode_status drm_mode_validate_size(const drm_display_mode* mode, int max_width, int max_height)
{
    // A limit of zero or less means no limit.
    if (max_width > 0 && mode->hdisplay > max_width)
        return MODE_VIRTUAL_X;
    if (max_height > 0 && mode->vdisplay > max_height)
        return MODE_VIRTUAL_Y;
    return MODE_OK;
}

void drm_mode_prune_invalid(drm_device* dev, list_links* mode_list, list_links* pruned)
{
    for (drm_display_mode* mode : list_range<drm_display_mode, &drm_display_mode::head>(mode_list)) {
        // Any status other than MODE_OK counts as invalid, including the negative MODE_STALE.
        if (mode->status == MODE_OK)
            continue;
        if (pruned) {
            list_move_tail(&mode->head, pruned);
            continue;
        }
        // The current entry is unlinked and freed inside the loop, so the walk relies on
        // list_range having fetched the next entry beforehand.
        list_del_init(&mode->head);
        drm_mode_destroy(dev, mode);
    }
}

void drm_mode_destroy_list(drm_device* dev, list_links* mode_list)
{
    for (drm_display_mode* mode : list_range<drm_display_mode, &drm_display_mode::head>(mode_list)) {
        list_del_init(&mode->head);
        drm_mode_destroy(dev, mode);
    }
}

int drm_mode_compare(void* /*priv*/, list_links* lh_a, list_links* lh_b)
{
    const drm_display_mode* a = mode_of(lh_a);
    const drm_display_mode* b = mode_of(lh_b);
    // Each difference is b minus a, so the preferred, larger, faster mode comes out negative and
    // sorts first. For 1920x1080 against 1280x720 the area step gives 921600 - 2073600 = -1152000.
    int diff = static_cast<int>((b->type & DRM_MODE_TYPE_PREFERRED) != 0) -
               static_cast<int>((a->type & DRM_MODE_TYPE_PREFERRED) != 0);
    if (diff)
        return diff;
    diff = b->hdisplay * b->vdisplay - a->hdisplay * a->vdisplay;
    if (diff)
        return diff;
    // Uses the stored rate and does not compute one, so a mode still at 0 goes behind modes of
    // equal area that have theirs filled in.
    diff = b->vrefresh - a->vrefresh;
    if (diff)
        return diff;
    return b->clock - a->clock;
}

void drm_mode_sort(list_links* mode_list) { list_sort(nullptr, mode_list, drm_mode_compare); }

void drm_mode_convert_to_umode(drm_mode_modeinfo* out, const drm_display_mode* in)
{
    out->clock = static_cast<uint32_t>(in->clock);
    // The external timings have 16 bits, so only the low 16 bits of each value survive the casts.
    out->hdisplay = static_cast<uint16_t>(in->hdisplay);
    out->hsync_start = static_cast<uint16_t>(in->hsync_start);
    out->hsync_end = static_cast<uint16_t>(in->hsync_end);
    out->htotal = static_cast<uint16_t>(in->htotal);
    out->hskew = static_cast<uint16_t>(in->hskew);
    out->vdisplay = static_cast<uint16_t>(in->vdisplay);
    out->vsync_start = static_cast<uint16_t>(in->vsync_start);
    out->vsync_end = static_cast<uint16_t>(in->vsync_end);
    out->vtotal = static_cast<uint16_t>(in->vtotal);
    out->vscan = static_cast<uint16_t>(in->vscan);
    out->vrefresh = static_cast<uint32_t>(in->vrefresh);
    out->flags = in->flags;
    out->type = in->type;
    copy_mode_name(out->name, in->name);
}

int drm_mode_convert_umode(drm_display_mode* out, const drm_mode_modeinfo* in)
{
    // Both fields become signed in the internal mode, so values that would turn negative are
    // refused before anything is written to out.
    if (in->clock > static_cast<uint32_t>(INT32_MAX_VALUE) || in->vrefresh > static_cast<uint32_t>(INT32_MAX_VALUE))
        return -ERANGE;
    // The mask leaves room for layout numbers 0 to 31, and those above 8, the last one defined,
    // are rejected.
    if ((in->flags & DRM_MODE_FLAG_3D_MASK) > DRM_MODE_FLAG_3D_SIDE_BY_SIDE_HALF)
        return -EINVAL;
    out->clock = static_cast<int32_t>(in->clock);
    out->hdisplay = in->hdisplay;
    out->hsync_start = in->hsync_start;
    out->hsync_end = in->hsync_end;
    out->htotal = in->htotal;
    out->hskew = in->hskew;
    out->vdisplay = in->vdisplay;
    out->vsync_start = in->vsync_start;
    out->vsync_end = in->vsync_end;
    out->vtotal = in->vtotal;
    out->vscan = in->vscan;
    out->vrefresh = static_cast<int32_t>(in->vrefresh);
    out->flags = in->flags;
    out->type = in->type;
    copy_mode_name(out->name, in->name);
    // Here out is already filled in, so after this -EINVAL its status still tells which check
    // failed, while its crtc_ fields have not been derived.
    out->status = drm_mode_validate_basic(out);
    if (out->status != MODE_OK)
        return -EINVAL;
    drm_mode_set_crtcinfo(out, CRTC_INTERLACE_HALVE_V);
    return 0;
}

void drm_mode_debug_print(const drm_display_mode* /*mode*/) {}
