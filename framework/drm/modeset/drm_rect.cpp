/*
 * Integer geometry for scan-out rectangles: clipping, scale factors, and rotation with its
 * inverse. Sources are 16.16 and destinations whole pixels, so dividing one by the other gives a
 * 16.16 scale directly. A caller gets a scale from the strict or the relaxed functions and hands
 * it to drm_rect_clip_scaled, which trims the source in step with the destination. The functions
 * keep no state and change the rectangles they are given in place.
 */
#include "framework/drm/modeset/drm_rect.h"

#include "host/lib/errno.h"

namespace {

// Saturates instead of wrapping, so an edge pushed out of range stays at the limit and does not
// change sign.
int32_t clamp32(int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A 32 pixel source is 0x200000; over 16 destination pixels that gives 0x20000, a scale of 2.0.
// The division rounds down. An empty destination yields 0 so that nothing is divided by zero.
int calc_scale(int src, int dst)
{
    if (src < 0 || dst < 0)
        return -EINVAL;
    if (dst == 0)
        return 0;
    return src / dst;
}

int checked_scale(int src, int dst, int min, int max)
{
    int scale = calc_scale(src, dst);
    // An empty destination returns 0 before the range test, so it is not reported as -ERANGE even
    // when min is above 0.
    if (scale < 0 || dst == 0)
        return scale;
    if (scale < min || scale > max)
        return -ERANGE;
    return scale;
}

// One axis of the relaxed calculation: grows dst or src so the scale fits.
int relax(int32_t* src1, int32_t* src2, int32_t* dst1, int32_t* dst2, int min, int max)
{
    int src = *src2 - *src1;
    int dst = *dst2 - *dst1;
    int scale = calc_scale(src, dst);
    if (scale < 0 || dst == 0)
        return scale;
    // Moves both edges by half of the difference, the second edge taking the odd unit. For 0..10
    // and target 7, diff is -3 and the result is 1..8. Both calls below pass a target smaller than
    // the present size, so the span shrinks around its centre.
    auto grow = [](int32_t* a1, int32_t* a2, int64_t target) {
        int64_t diff = target - (*a2 - *a1);
        *a1 = clamp32(*a1 - diff / 2);
        *a2 = clamp32(*a2 + (diff - diff / 2));
    };
    if (scale < min) {
        // scale is not negative here, so being below min means min is at least 1 and the division
        // is defined.
        grow(dst1, dst2, min ? src / min : dst);
        return min;
    }
    if (scale > max) {
        // Widened before multiplying, because dst * max can exceed 32 bits.
        grow(src1, src2, static_cast<int64_t>(dst) * max);
        return max;
    }
    return scale;
}

}  // namespace

// r1 is overwritten even when there is no overlap. Its edges are then crossed or equal, so use it
// only when the result is true.
bool drm_rect_intersect(drm_rect* r1, const drm_rect* r2)
{
    r1->x1 = r1->x1 > r2->x1 ? r1->x1 : r2->x1;
    r1->y1 = r1->y1 > r2->y1 ? r1->y1 : r2->y1;
    r1->x2 = r1->x2 < r2->x2 ? r1->x2 : r2->x2;
    r1->y2 = r1->y2 < r2->y2 ? r1->y2 : r2->y2;
    return r1->x2 > r1->x1 && r1->y2 > r1->y1;
}

bool drm_rect_clip_scaled(drm_rect* src, drm_rect* dst, const drm_rect* clip, int hscale, int vscale)
{
    // The source edges are adjusted first because the overshoot is measured against the unclipped
    // dst; the intersection at the end overwrites it. With dst.x1 = -10, clip.x1 = 0 and hscale
    // 0x10000, src.x1 moves right by 10 * 65536, which is ten source pixels. Edges already inside
    // the clip leave src alone.
    int64_t diff = static_cast<int64_t>(clip->x1) - dst->x1;
    if (diff > 0)
        src->x1 = clamp32(src->x1 + diff * hscale);
    diff = static_cast<int64_t>(clip->y1) - dst->y1;
    if (diff > 0)
        src->y1 = clamp32(src->y1 + diff * vscale);
    diff = static_cast<int64_t>(dst->x2) - clip->x2;
    if (diff > 0)
        src->x2 = clamp32(src->x2 - diff * hscale);
    diff = static_cast<int64_t>(dst->y2) - clip->y2;
    if (diff > 0)
        src->y2 = clamp32(src->y2 - diff * vscale);
    return drm_rect_intersect(dst, clip);
}

int drm_rect_calc_hscale(const drm_rect* src, const drm_rect* dst, int min_hscale, int max_hscale)
{
    return checked_scale(drm_rect_width(src), drm_rect_width(dst), min_hscale, max_hscale);
}

int drm_rect_calc_vscale(const drm_rect* src, const drm_rect* dst, int min_vscale, int max_vscale)
{
    return checked_scale(drm_rect_height(src), drm_rect_height(dst), min_vscale, max_vscale);
}

int drm_rect_calc_hscale_relaxed(drm_rect* src, drm_rect* dst, int min_hscale, int max_hscale)
{
    return relax(&src->x1, &src->x2, &dst->x1, &dst->x2, min_hscale, max_hscale);
}

int drm_rect_calc_vscale_relaxed(drm_rect* src, drm_rect* dst, int min_vscale, int max_vscale)
{
    return relax(&src->y1, &src->y2, &dst->y1, &dst->y2, min_vscale, max_vscale);
}

namespace {

void reflect(drm_rect* r, int width, int height, uint32_t rotation)
{
    // The copy is needed because each new edge comes from the opposite old one. In a width of 100,
    // 10..30 becomes 70..90, still in ascending order.
    drm_rect tmp = *r;
    if (rotation & DRM_REFLECT_X_BIT) {
        r->x1 = width - tmp.x2;
        r->x2 = width - tmp.x1;
    }
    if (rotation & DRM_REFLECT_Y_BIT) {
        r->y1 = height - tmp.y2;
        r->y2 = height - tmp.y1;
    }
}

uint32_t rotate_bit(uint32_t rotation)
{
    uint32_t bits = rotation & 0xf;
    // 0xa gives 0x2. With no rotate bit set the result is 0, which the switches treat as no
    // rotation.
    return bits & (~bits + 1);   // the lowest rotate bit
}

}  // namespace

void drm_rect_rotate(drm_rect* r, int width, int height, uint32_t rotation)
{
    reflect(r, width, height, rotation);
    // Taken after the reflection, so the rotation works on the mirrored rectangle. In a 100x50
    // area, x 10..30 and y 5..15 turn by the 90 case into x 5..15 and y 70..90.
    drm_rect tmp = *r;
    switch (rotate_bit(rotation)) {
    case DRM_ROTATE_90_BIT:
        r->x1 = tmp.y1;
        r->x2 = tmp.y2;
        r->y1 = width - tmp.x2;
        r->y2 = width - tmp.x1;
        break;
    case DRM_ROTATE_180_BIT:
        reflect(r, width, height, DRM_REFLECT_X_BIT | DRM_REFLECT_Y_BIT);
        break;
    case DRM_ROTATE_270_BIT:
        r->x1 = height - tmp.y2;
        r->x2 = height - tmp.y1;
        r->y1 = tmp.x1;
        r->y2 = tmp.x2;
        break;
    default:
        break;
    }
}

// Undoes drm_rect_rotate when given the same width, height and rotation; the sizes are those of
// the area before rotation. The 90 case takes x 5..15, y 70..90 in a 100x50 area back to x 10..30,
// y 5..15.
void drm_rect_rotate_inv(drm_rect* r, int width, int height, uint32_t rotation)
{
    drm_rect tmp = *r;
    switch (rotate_bit(rotation)) {
    case DRM_ROTATE_90_BIT:
        r->x1 = width - tmp.y2;
        r->x2 = width - tmp.y1;
        r->y1 = tmp.x1;
        r->y2 = tmp.x2;
        break;
    case DRM_ROTATE_180_BIT:
        reflect(r, width, height, DRM_REFLECT_X_BIT | DRM_REFLECT_Y_BIT);
        break;
    case DRM_ROTATE_270_BIT:
        r->x1 = tmp.y1;
        r->x2 = tmp.y2;
        r->y1 = height - tmp.x2;
        r->y2 = height - tmp.x1;
        break;
    default:
        break;
    }
    // The forward call reflects first, so the inverse has to reflect last. A reflection is its own
    // inverse.
    reflect(r, width, height, rotation);
}
