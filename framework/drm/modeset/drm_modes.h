// Display modes: one set of video timings, the operations on single modes and
// on mode lists, and the 68-byte external form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/drm/modeset/drm_mode_object.h"
#include "platform/core.h"

// Defines the internal mode, its status, type and flag values, and the fixed layout in which modes
// are exchanged with the outside. A drm_display_mode carries a list link and a mode object header,
// so it can sit on one mode list and be found by id at the same time. Its plain timings are the
// input, and drm_mode_set_crtcinfo derives the crtc_ group from them. The two convert functions go
// between this and drm_mode_modeinfo, which has no room for status, physical size or the crtc_
// values.
struct drm_device;

// MODE_OK is zero, so a freshly zeroed mode counts as valid until a check stores something else.
enum drm_mode_status : int32_t {
    MODE_OK = 0,
    MODE_H_ILLEGAL = 3,
    MODE_V_ILLEGAL = 4,
    MODE_NO_INTERLACE = 7,
    MODE_NO_DBLESCAN = 8,
    MODE_VIRTUAL_X = 11,
    MODE_VIRTUAL_Y = 12,
    MODE_CLOCK_HIGH = 15,
    MODE_CLOCK_LOW = 16,
    MODE_CLOCK_RANGE = 17,
    MODE_PANEL = 29,
    MODE_NO_STEREO = 35,
    MODE_STALE = -3,
};

// Bits that can be combined; DRM_MODE_TYPE_PREFERRED outranks size and rate when modes are sorted.
enum : uint32_t {
    DRM_MODE_TYPE_BUILTIN = 0x1,
    DRM_MODE_TYPE_CRTC_C = 0x4,
    DRM_MODE_TYPE_PREFERRED = 0x8,
    DRM_MODE_TYPE_USERDEF = 0x20,
    DRM_MODE_TYPE_DRIVER = 0x40,
};

enum : uint32_t {
    DRM_MODE_FLAG_PHSYNC = 0x1,
    DRM_MODE_FLAG_NHSYNC = 0x2,
    DRM_MODE_FLAG_PVSYNC = 0x4,
    DRM_MODE_FLAG_NVSYNC = 0x8,
    DRM_MODE_FLAG_INTERLACE = 0x10,
    DRM_MODE_FLAG_DBLSCAN = 0x20,
    DRM_MODE_FLAG_DBLCLK = 0x1000,
    // Bits 14 to 18 hold one layout number, not separate flags. Top-and-bottom is 7, which
    // contains the bit of frame packing (1), so mask first and compare the whole value.
    DRM_MODE_FLAG_3D_MASK = 0x7c000,
    DRM_MODE_FLAG_3D_NONE = 0,
    DRM_MODE_FLAG_3D_FRAME_PACKING = 1u << 14,
    DRM_MODE_FLAG_3D_TOP_AND_BOTTOM = 7u << 14,
    DRM_MODE_FLAG_3D_SIDE_BY_SIDE_HALF = 8u << 14,
};

enum drm_picture_aspect_ratio : uint32_t {
    HDMI_PICTURE_ASPECT_NONE = 0,
    HDMI_PICTURE_ASPECT_4_3 = 1,
    HDMI_PICTURE_ASPECT_16_9 = 2,
};

// Adjust bits of drm_mode_set_crtcinfo.
enum : uint32_t {
    // The first two bits switch an adjustment on and the last two switch one off. Passing 0
    // therefore leaves interlaced heights whole but still applies doublescan and vscan.
    CRTC_INTERLACE_HALVE_V = 1,
    CRTC_STEREO_DOUBLE = 2,
    CRTC_NO_DBLSCAN = 4,
    CRTC_NO_VSCAN = 8,
};

// Counts the terminator, so a name has at most 31 characters. It is also part of the 68-byte
// external layout and cannot change alone.
inline constexpr int DRM_DISPLAY_MODE_LEN = 32;

struct drm_display_mode {
    list_links head;
    drm_mode_object base;
    char name[DRM_DISPLAY_MODE_LEN];
    int32_t status;   // drm_mode_status
    uint32_t type;
    int32_t clock;    // kHz
    // Positions in pixels from the start of the line, each including the ones before it, not
    // widths: hdisplay <= hsync_start <= hsync_end <= htotal. The vertical row counts lines in the
    // same way.
    int32_t hdisplay, hsync_start, hsync_end, htotal, hskew;
    int32_t vdisplay, vsync_start, vsync_end, vtotal, vscan;
    uint32_t flags;
    int32_t width_mm, height_mm;
    // From here to crtc_vtotal the values are derived; editing a plain timing leaves them stale
    // until drm_mode_set_crtcinfo runs again.
    int32_t crtc_clock;
    int32_t crtc_hdisplay, crtc_hblank_start, crtc_hblank_end;
    int32_t crtc_hsync_start, crtc_hsync_end, crtc_htotal, crtc_hskew;
    int32_t crtc_vdisplay, crtc_vblank_start, crtc_vblank_end;
    int32_t crtc_vsync_start, crtc_vsync_end, crtc_vtotal;
    void* private_data;
    int32_t private_flags;
    // drm_mode_vrefresh returns a computed rate without saving it here, so a caller that wants it
    // kept must store it.
    int32_t vrefresh;   // Hz, 0 until computed
    int32_t hsync;      // kHz, 0 until computed
    drm_picture_aspect_ratio picture_aspect_ratio;
};
// The layout is checked only where pointers have 4 bytes. There the link takes 8 bytes and the
// object header 12, which puts name at 20.
static_assert(sizeof(void*) != 4 || sizeof(drm_display_mode) == 192);
static_assert(sizeof(void*) != 4 || offsetof(drm_display_mode, name) == 20);
static_assert(sizeof(void*) != 4 || offsetof(drm_display_mode, clock) == 60);
static_assert(sizeof(void*) != 4 || offsetof(drm_display_mode, crtc_clock) == 116);
static_assert(sizeof(void*) != 4 || offsetof(drm_display_mode, vrefresh) == 180);

// The external form, content of "MODE_ID" blobs; little-endian.
struct drm_mode_modeinfo {
    uint32_t clock;
    uint16_t hdisplay, hsync_start, hsync_end, htotal, hskew;
    uint16_t vdisplay, vsync_start, vsync_end, vtotal, vscan;
    uint32_t vrefresh;
    uint32_t flags;
    uint32_t type;
    char name[DRM_DISPLAY_MODE_LEN];
};
// 4 bytes of clock, 20 of timings, 12 for the next three fields and 32 of name make 68 with no
// padding, so the struct can be copied as raw bytes.
static_assert(sizeof(drm_mode_modeinfo) == 68);
static_assert(offsetof(drm_mode_modeinfo, hdisplay) == 4);
static_assert(offsetof(drm_mode_modeinfo, vdisplay) == 14);
static_assert(offsetof(drm_mode_modeinfo, vrefresh) == 24);
static_assert(offsetof(drm_mode_modeinfo, flags) == 28);
static_assert(offsetof(drm_mode_modeinfo, type) == 32);
static_assert(offsetof(drm_mode_modeinfo, name) == 36);

drm_display_mode* drm_mode_create(drm_device* dev);
// Accepts NULL; the mode must already be off any list.
void drm_mode_destroy(drm_device* dev, drm_display_mode* mode);
void drm_mode_set_name(drm_display_mode* mode);
void drm_mode_copy(drm_display_mode* dst, const drm_display_mode* src);
// Returns NULL when memory or ids run out; the result has to be released with drm_mode_destroy.
drm_display_mode* drm_mode_duplicate(drm_device* dev, const drm_display_mode* mode);
int drm_mode_vrefresh(const drm_display_mode* mode);
int drm_mode_hsync(const drm_display_mode* mode);
void drm_mode_set_crtcinfo(drm_display_mode* mode, uint32_t adjust_flags);
bool drm_mode_equal(const drm_display_mode* a, const drm_display_mode* b);
bool drm_mode_equal_no_clocks(const drm_display_mode* a, const drm_display_mode* b);
bool drm_mode_equal_no_clocks_no_stereo(const drm_display_mode* a, const drm_display_mode* b);
drm_mode_status drm_mode_validate_basic(const drm_display_mode* mode);
drm_mode_status drm_mode_validate_size(const drm_display_mode* mode, int max_width, int max_height);
// Destroys the invalid modes of the list, or with `pruned` moves them there.
void drm_mode_prune_invalid(drm_device* dev, list_links* mode_list, list_links* pruned = nullptr);
// Leaves the list head itself empty and ready for use again.
void drm_mode_destroy_list(drm_device* dev, list_links* mode_list);
// Positive when a sorts after b.
int drm_mode_compare(void* priv, list_links* a, list_links* b);
// Stable, so modes that compare equal keep the order in which they were added.
void drm_mode_sort(list_links* mode_list);
void drm_mode_convert_to_umode(drm_mode_modeinfo* out, const drm_display_mode* in);
// Returns 0, -ERANGE for a clock or rate too large for a signed field, or -EINVAL for an unknown
// stereo layout or impossible timings.
int drm_mode_convert_umode(drm_display_mode* out, const drm_mode_modeinfo* in);
void drm_mode_debug_print(const drm_display_mode* mode);
