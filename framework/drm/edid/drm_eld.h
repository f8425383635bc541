// Audio and HDMI facts of a sink from the CEA-861 extension of its EDID: the
// ELD handed to audio codecs, short audio descriptors, speaker allocation,
// HDMI and audio detection, and the audio/video sync delay.
#pragma once

#include <cstdint>

struct drm_connector;
struct drm_display_mode;
struct drm_encoder;
struct edid;

// ELD offsets.
enum : int {
    DRM_ELD_VER = 0,
    DRM_ELD_BASELINE_ELD_LEN = 2,
    DRM_ELD_CEA_EDID_VER_MNL = 4,
    DRM_ELD_SAD_COUNT_CONN_TYPE = 5,
    DRM_ELD_SPEAKER = 7,
    DRM_ELD_MANUFACTURER_NAME0 = 16,
    DRM_ELD_PRODUCT_CODE0 = 18,
    DRM_ELD_CEA_SAD = 20,   // monitor name first, then the SADs
};

// CEA revisions below 3 carry no data blocks we can read.
inline constexpr int ENOTSUPP = 524;

struct cea_sad {
    uint8_t format;
    uint8_t channels;   // count - 1
    uint8_t freq;
    uint8_t byte2;
};

void drm_edid_to_eld(drm_connector* connector, const edid* e);
// Count of descriptors in a new array (*sads, caller frees), 0 when none, or
// -ENOENT, -ENOTSUPP, -EPROTO, -ENOMEM.
int drm_edid_to_sad(const edid* e, cea_sad** sads);
int drm_edid_to_speaker_allocation(const edid* e, uint8_t** sadb);
bool drm_detect_hdmi_monitor(const edid* e);
bool drm_detect_monitor_audio(const edid* e);
bool drm_rgb_quant_range_selectable(const edid* e);
int drm_av_sync_delay(drm_connector* connector, const drm_display_mode* mode);
drm_connector* drm_select_eld(drm_encoder* encoder);
