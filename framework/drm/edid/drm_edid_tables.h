// The fixed mode tables of the EDID code: VESA DMT, the established timings
// (I, II and III), the CEA-861 and HDMI video codes, the sizes tried for
// range-limited monitors and the stereo modes every 3D-capable HDMI sink takes.
// Entries are compact timing records; drm_mode_from_timing turns one into a
// display mode (type driver).
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/drm/edid/drm_infoframe.h"

struct drm_device;
struct drm_display_mode;

struct drm_mode_timing {
    int32_t clock;   // kHz
    uint16_t hdisplay, hsync_start, hsync_end, htotal;
    uint16_t vdisplay, vsync_start, vsync_end, vtotal;
    uint32_t flags;
    uint8_t vrefresh;   // 0 in the DMT and established tables
    hdmi_picture_aspect picture_aspect_ratio;
};

inline constexpr size_t DRM_DMT_MODE_COUNT = 88;
inline constexpr size_t DRM_EST_MODE_COUNT = 17;
inline constexpr size_t DRM_EST3_MODE_COUNT = 44;
inline constexpr size_t DRM_CEA_MODE_COUNT = 65;    // entry 0 is empty
inline constexpr size_t DRM_HDMI_MODE_COUNT = 5;    // entry 0 is empty

extern const drm_mode_timing drm_dmt_modes[DRM_DMT_MODE_COUNT];
extern const drm_mode_timing edid_est_modes[DRM_EST_MODE_COUNT];
extern const drm_mode_timing edid_cea_modes[DRM_CEA_MODE_COUNT];
extern const drm_mode_timing edid_4k_modes[DRM_HDMI_MODE_COUNT];

struct minimode {
    uint16_t w, h;
    uint8_t refresh;
    bool rb;
};
extern const minimode est3_modes[DRM_EST3_MODE_COUNT];
extern const minimode extra_modes[7];

struct stereo_mandatory_mode {
    uint16_t width, height;
    uint8_t vrefresh;
    uint32_t flags;
};
extern const stereo_mandatory_mode stereo_mandatory_modes[8];

struct cea_interlaced_size {
    uint16_t w, h;
};
extern const cea_interlaced_size cea_interlaced[7];

// A new mode (type driver, name set) with the entry's timings, or NULL.
drm_display_mode* drm_mode_from_timing(drm_device* dev, const drm_mode_timing& t);
// Copies the entry's timings over an existing mode (no allocation).
void drm_mode_fill_from_timing(drm_display_mode* mode, const drm_mode_timing& t);
// True when the timings of the mode equal those of the entry (clocks aside).
bool drm_mode_timing_equal_no_clocks(const drm_display_mode* mode, const drm_mode_timing& t, bool with_stereo);
