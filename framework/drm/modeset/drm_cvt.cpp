// CVT and GTF in integers with truncating division; line periods are kept in
// nanoseconds so the formulas' microsecond constants become integers. Sizes,
// rates and GTF parameters come from EDIDs and command lines, so products are
// formed in 64 bits and a timing that does not fit a mode record is refused.
#include "framework/drm/modeset/drm_cvt.h"

#include <cstdint>
#include <limits>

#include "framework/drm/modeset/drm_modes.h"

namespace {

constexpr int CVT_H_GRANULARITY = 8;
constexpr int CVT_MARGIN_PERMILLE = 18;
constexpr int CVT_MIN_V_PORCH = 3;
constexpr int CVT_MIN_VSYNC_BP_NS = 550000;
constexpr int CVT_HSYNC_PERCENT = 8;
constexpr int CVT_MIN_BLANK_SHARE = 20000;   // thousandths of a percent
// Offset 30 % and gradient 300 of the blanking share, from M 600, 2C 80, K 128, 2J 40.
constexpr int CVT_BLANK_OFFSET = 30000;
constexpr int CVT_BLANK_GRADIENT = 300;
constexpr int CVT_RB_MIN_VBLANK_NS = 460000;
constexpr int CVT_RB_H_BLANK = 160;
constexpr int CVT_RB_H_SYNC_END = 80;
constexpr int CVT_RB_H_SYNC_START = 48;
constexpr int CVT_RB_VFPORCH = 3;
constexpr int CVT_RB_MIN_VBPORCH = 6;
constexpr int CVT_CLOCK_STEP = 250;

constexpr int GTF_MIN_VSYNC_BP_US = 550;
constexpr int GTF_MIN_V_PORCH = 1;
constexpr int GTF_VSYNC_WIDTH = 3;

// Every timing field of a mode record is an int.
constexpr bool fits_mode(int64_t value) { return value >= 0 && value <= std::numeric_limits<int>::max(); }

// Vertical sync width tells the aspect ratio to a CVT-aware sink.
int cvt_vsync_width(int hdisplay, int vdisplay)
{
    struct aspect {
        int num, den, width;
    };
    constexpr aspect aspects[] = {{4, 3, 4}, {16, 9, 5}, {16, 10, 6}, {5, 4, 7}, {15, 9, 7}};
    for (const auto& a : aspects)
        if (vdisplay % a.den == 0 && int64_t(vdisplay) * a.num / a.den == hdisplay)
            return a.width;
    return 10;
}

}  // namespace

drm_display_mode* drm_cvt_mode(drm_device* dev, int hdisplay, int vdisplay, int vrefresh, bool reduced,
                               bool interlaced, bool margins)
{
    if (!vrefresh)
        vrefresh = 60;
    int hdisplay_rnd = hdisplay - hdisplay % CVT_H_GRANULARITY;
    int vdisplay_rnd = interlaced ? vdisplay / 2 : vdisplay;
    // A zero size or rate would divide by zero below; a huge rate would make
    // the period negative.
    const int64_t field_rate = interlaced ? int64_t(vrefresh) * 2 : vrefresh;
    if (hdisplay_rnd <= 0 || vdisplay_rnd <= 0 || vrefresh < 0 || field_rate > 1000)
        return nullptr;

    int64_t hmargin = 0, vmargin = 0;
    if (margins) {
        hmargin = int64_t(hdisplay_rnd) * CVT_MARGIN_PERMILLE / 1000;
        hmargin -= hmargin % CVT_H_GRANULARITY;
        vmargin = int64_t(vdisplay_rnd) * CVT_MARGIN_PERMILLE / 1000;
    }
    const int64_t active_h = hdisplay_rnd + 2 * hmargin;
    const int vsync = cvt_vsync_width(hdisplay, vdisplay);
    const int64_t lines = vdisplay_rnd + 2 * vmargin;

    int64_t htotal, hsync_start, hsync_end, vtotal;
    int64_t hperiod;
    if (!reduced) {
        const int64_t interlace = interlaced ? 1 : 0;
        const int64_t num = 2 * (1000000000ll - int64_t(CVT_MIN_VSYNC_BP_NS) * field_rate);
        const int64_t den = ((lines + CVT_MIN_V_PORCH) * 2 + interlace) * field_rate;
        hperiod = num / den;
        if (!hperiod)
            return nullptr;
        int64_t vsync_bp = CVT_MIN_VSYNC_BP_NS / hperiod + 1;
        if (vsync_bp < vsync + CVT_MIN_V_PORCH)
            vsync_bp = vsync + CVT_MIN_V_PORCH;
        vtotal = lines + vsync_bp + CVT_MIN_V_PORCH;
        // Long line periods drive the share below zero, which is below the minimum too.
        const int64_t ideal = CVT_BLANK_OFFSET - int64_t(CVT_BLANK_GRADIENT) * hperiod / 1000;
        const int64_t share = ideal < CVT_MIN_BLANK_SHARE ? CVT_MIN_BLANK_SHARE : ideal;
        int64_t hblank = active_h * share / (100000 - share);
        hblank -= hblank % (2 * CVT_H_GRANULARITY);
        htotal = active_h + hblank;
        hsync_end = active_h + hblank / 2;
        hsync_start = hsync_end - htotal * CVT_HSYNC_PERCENT / 100;
        hsync_start += CVT_H_GRANULARITY - hsync_start % CVT_H_GRANULARITY;
    } else {
        const int64_t num = 1000000000ll - int64_t(CVT_RB_MIN_VBLANK_NS) * field_rate;
        hperiod = num / (lines * field_rate);
        if (!hperiod)
            return nullptr;
        int64_t vblank = CVT_RB_MIN_VBLANK_NS / hperiod + 1;
        if (vblank < vsync + CVT_RB_VFPORCH + CVT_RB_MIN_VBPORCH)
            vblank = vsync + CVT_RB_VFPORCH + CVT_RB_MIN_VBPORCH;
        vtotal = lines + vblank;
        htotal = active_h + CVT_RB_H_BLANK;
        hsync_end = active_h + CVT_RB_H_SYNC_END;
        hsync_start = active_h + CVT_RB_H_SYNC_START;
    }
    const int64_t vdisplay_total = vdisplay + 2 * vmargin;
    const int64_t clock = htotal * 1000000 / hperiod;
    if (!fits_mode(htotal) || !fits_mode(vdisplay_total + CVT_MIN_V_PORCH + vsync) ||
        !fits_mode(interlaced ? 2 * vtotal : vtotal) || !fits_mode(clock))
        return nullptr;

    drm_display_mode* mode = drm_mode_create(dev);
    if (!mode)
        return nullptr;
    mode->hdisplay = int(active_h);
    mode->hsync_start = int(hsync_start);
    mode->hsync_end = int(hsync_end);
    mode->htotal = int(htotal);
    mode->vdisplay = int(vdisplay_total);
    mode->vsync_start = mode->vdisplay + CVT_MIN_V_PORCH;
    mode->vsync_end = mode->vsync_start + vsync;
    mode->vtotal = int(vtotal);
    mode->clock = int32_t(clock - clock % CVT_CLOCK_STEP);
    if (interlaced) {
        mode->vtotal *= 2;
        mode->flags |= DRM_MODE_FLAG_INTERLACE;
    }
    drm_mode_set_name(mode);
    mode->flags |= reduced ? (DRM_MODE_FLAG_PHSYNC | DRM_MODE_FLAG_NVSYNC)
                           : (DRM_MODE_FLAG_NHSYNC | DRM_MODE_FLAG_PVSYNC);
    return mode;
}

drm_display_mode* drm_gtf_mode_complex(drm_device* dev, int hdisplay, int vdisplay, int vrefresh,
                                       bool interlaced, int margins, int m, int c2, int k, int j2)
{
    const int64_t hdisplay_rnd = (int64_t(hdisplay) + CVT_H_GRANULARITY / 2) / CVT_H_GRANULARITY * CVT_H_GRANULARITY;
    const int64_t vdisplay_rnd = interlaced ? vdisplay / 2 : vdisplay;
    const int64_t field_rate = interlaced ? int64_t(vrefresh) * 2 : vrefresh;
    // The line rate divides the gradient term: a zero rate or size has none.
    if (hdisplay_rnd <= 0 || vdisplay_rnd <= 0 || vrefresh <= 0 || field_rate >= 1000000 / GTF_MIN_VSYNC_BP_US)
        return nullptr;

    const int64_t top_margin = margins ? (vdisplay_rnd * CVT_MARGIN_PERMILLE + 500) / 1000 : 0;
    const int64_t interlace = interlaced ? 1 : 0;
    const int64_t t1 = (1000000 - GTF_MIN_VSYNC_BP_US * field_rate) / 500;
    const int64_t t2 = (vdisplay_rnd + 2 * top_margin + GTF_MIN_V_PORCH) * 2 + interlace;
    const int64_t hfreq = t2 * 1000 * field_rate / t1;
    if (!hfreq || !fits_mode(hfreq))
        return nullptr;
    const int64_t vsync_bp = (hfreq * GTF_MIN_VSYNC_BP_US / 1000 + 500) / 1000;
    const int64_t vtotal_lines = vdisplay_rnd + 2 * top_margin + vsync_bp + GTF_MIN_V_PORCH;

    const int64_t left_margin = margins ? (hdisplay_rnd * CVT_MARGIN_PERMILLE + 500) / 1000 : 0;
    const int64_t active = hdisplay_rnd + 2 * left_margin;

    // M and K come from a monitor's range descriptor (up to 65535 and 255).
    const int64_t offset = ((int64_t(c2) - j2) * k / 256 + j2) / 2;
    const int64_t gradient = int64_t(k) * m / 256;
    const int64_t ideal_duty = offset * 1000 - gradient * 1000000 / hfreq;
    // At line rates this low the formula has no blanking to give.
    if (ideal_duty <= 0 || ideal_duty >= 100000)
        return nullptr;
    const int64_t duty = ideal_duty;
    int64_t hblank = active * duty / (100000 - duty);
    hblank = (hblank + CVT_H_GRANULARITY) / (2 * CVT_H_GRANULARITY) * (2 * CVT_H_GRANULARITY);
    const int64_t total = active + hblank;
    int64_t hsync = total * CVT_HSYNC_PERCENT / 100;
    hsync = (hsync + CVT_H_GRANULARITY / 2) / CVT_H_GRANULARITY * CVT_H_GRANULARITY;
    if (!fits_mode(total) || !fits_mode(interlaced ? 2 * vtotal_lines : vtotal_lines))
        return nullptr;
    const int64_t clock = total * hfreq / 1000;
    if (!fits_mode(clock))
        return nullptr;

    drm_display_mode* mode = drm_mode_create(dev);
    if (!mode)
        return nullptr;
    mode->hdisplay = int(hdisplay_rnd);
    mode->hsync_start = int(hdisplay_rnd + hblank / 2 - hsync);
    mode->hsync_end = mode->hsync_start + int(hsync);
    mode->htotal = int(total);
    mode->vdisplay = int(vdisplay_rnd);
    mode->vsync_start = mode->vdisplay + GTF_MIN_V_PORCH;
    mode->vsync_end = mode->vsync_start + GTF_VSYNC_WIDTH;
    mode->vtotal = int(vtotal_lines);
    mode->clock = int(clock);
    if (interlaced) {
        mode->vtotal *= 2;
        mode->flags |= DRM_MODE_FLAG_INTERLACE;
    }
    drm_mode_set_name(mode);
    if (m == 600 && c2 == 80 && k == 128 && j2 == 40)
        mode->flags |= DRM_MODE_FLAG_NHSYNC | DRM_MODE_FLAG_PVSYNC;
    else
        mode->flags |= DRM_MODE_FLAG_PHSYNC | DRM_MODE_FLAG_NVSYNC;
    return mode;
}

drm_display_mode* drm_gtf_mode(drm_device* dev, int hdisplay, int vdisplay, int vrefresh, bool interlaced,
                               int margins)
{
    return drm_gtf_mode_complex(dev, hdisplay, vdisplay, vrefresh, interlaced, margins, 600, 80, 128, 40);
}
