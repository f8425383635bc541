// Stand-ins for the crtc vblank services the mode-set helpers call, for test
// binaries linked without the vblank code. They are weak: when the vblank
// code is linked in, its definitions win.
#include <cstdint>

struct drm_crtc;
struct drm_display_mode;

__attribute__((weak)) void drm_calc_timestamping_constants(drm_crtc*, const drm_display_mode*) {}
__attribute__((weak)) int drm_crtc_vblank_get(drm_crtc*) { return -22; }
__attribute__((weak)) void drm_crtc_vblank_put(drm_crtc*) {}
__attribute__((weak)) uint32_t drm_crtc_vblank_count(drm_crtc*) { return 0; }
__attribute__((weak)) void drm_crtc_vblank_wait_one(drm_crtc*) {}
