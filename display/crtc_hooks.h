// The hooks every CRTC shares whatever its display generation: the 256-entry
// gamma LUT and its load into the hardware, the scaling and underscan fix-up
// before a mode set, the scan-out position behind the vblank timestamps, and
// the vblank hook of the interrupt handlers.
#pragma once

#include <cstdint>

#include "device/kms.h"   // the request bits of the scan-out query

struct drm_crtc;
struct drm_device;
struct drm_display_mode;
struct vazodu_crtc;
struct vazodu_device;

// Entries start .. min(start + size, 256) - 1 of 16-bit colours, kept as 10
// bits, then loaded.
void vazodu_crtc_gamma_set(drm_crtc* crtc, uint16_t* red, uint16_t* green, uint16_t* blue,
                           uint32_t start, uint32_t size);
// Writes the LUT into the CRTC's hardware; nothing on a disabled CRTC.
void vazodu_crtc_load_lut(drm_crtc* crtc);
// The console's colour map, one entry at a time; a register number outside
// 0..255 is ignored (nothing stored, nothing written back).
void vazodu_fb_gamma_set(drm_crtc* crtc, uint16_t red, uint16_t green, uint16_t blue, int regno);
void vazodu_fb_gamma_get(drm_crtc* crtc, uint16_t* red, uint16_t* green, uint16_t* blue, int regno);

// Sets the CRTC's scaling, borders and scale factors for a mode; false when
// the encoders on the CRTC disagree about scaling or the borders leave no
// picture.
bool vazodu_crtc_scaling_mode_fixup(drm_crtc* crtc, const drm_display_mode* mode, drm_display_mode* adjusted_mode);

// The beam's position on a pipe: result bits DRM_SCANOUTPOS_*; the
// drm_driver's get_scanout_position.
uint32_t vazodu_get_crtc_scanoutpos(drm_device* dev, int pipe, uint32_t flags, int* vpos, int* hpos,
                                    uint64_t* stime, uint64_t* etime, const drm_display_mode* mode);

// The framework's record of a CRTC; the device's vblank hooks reach the
// CRTCs through it (vazodu_display_hooks).
drm_crtc* vazodu_crtc_base(vazodu_crtc* crtc);
bool vazodu_crtc_enabled(vazodu_crtc* crtc);

// Called by the families' interrupt handlers for each vblank of a CRTC.
void vazodu_crtc_handle_vblank(vazodu_device* rdev, int crtc_id);
