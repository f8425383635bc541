// Helpers shared by the mode-object files, not used outside them.
#pragma once

#include <cstdarg>

// An owned copy of the formatted text, NULL without memory.
char* drm_vasprintf(const char* fmt, va_list args);
char* drm_asprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#include <cstdint>

struct drm_crtc;
struct drm_display_mode;

// Vblank services of a crtc, kept by the vblank code.
void drm_calc_timestamping_constants(drm_crtc* crtc, const drm_display_mode* mode);
int drm_crtc_vblank_get(drm_crtc* crtc);
void drm_crtc_vblank_put(drm_crtc* crtc);
uint32_t drm_crtc_vblank_count(drm_crtc* crtc);
void drm_crtc_vblank_wait_one(drm_crtc* crtc);
