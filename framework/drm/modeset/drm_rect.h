// Rectangles: x2 and y2 lie just past the edge. Plane sources are 16.16
// fixed point, destinations and clips whole pixels.
#pragma once

#include <cstdint>

struct drm_rect {
    int32_t x1, y1, x2, y2;
};

inline int drm_rect_width(const drm_rect* r) { return r->x2 - r->x1; }
inline int drm_rect_height(const drm_rect* r) { return r->y2 - r->y1; }
inline bool drm_rect_equals(const drm_rect* a, const drm_rect* b)
{
    return a->x1 == b->x1 && a->x2 == b->x2 && a->y1 == b->y1 && a->y2 == b->y2;
}

// Rotation bits as the "rotation" property carries them.
enum : uint32_t {
    DRM_ROTATE_0_BIT = 0x1,
    DRM_ROTATE_90_BIT = 0x2,
    DRM_ROTATE_180_BIT = 0x4,
    DRM_ROTATE_270_BIT = 0x8,
    DRM_REFLECT_X_BIT = 0x10,
    DRM_REFLECT_Y_BIT = 0x20,
};

bool drm_rect_intersect(drm_rect* r1, const drm_rect* r2);
bool drm_rect_clip_scaled(drm_rect* src, drm_rect* dst, const drm_rect* clip, int hscale, int vscale);
int drm_rect_calc_hscale(const drm_rect* src, const drm_rect* dst, int min_hscale, int max_hscale);
int drm_rect_calc_vscale(const drm_rect* src, const drm_rect* dst, int min_vscale, int max_vscale);
int drm_rect_calc_hscale_relaxed(drm_rect* src, drm_rect* dst, int min_hscale, int max_hscale);
int drm_rect_calc_vscale_relaxed(drm_rect* src, drm_rect* dst, int min_vscale, int max_vscale);
void drm_rect_rotate(drm_rect* r, int width, int height, uint32_t rotation);
void drm_rect_rotate_inv(drm_rect* r, int width, int height, uint32_t rotation);
