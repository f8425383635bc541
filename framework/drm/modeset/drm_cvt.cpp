// CVT and GTF on 32-bit integers with truncating division; line periods are
// kept in nanoseconds so the formulas' microsecond constants become integers.
#include "framework/drm/modeset/drm_cvt.h"

#include <cstdint>

#include "framework/drm/modeset/drm_modes.h"

namespace {

// Pixels per character cell; horizontal timings are rounded to it.
constexpr int CVT_H_GRANULARITY = 8;
// Margin on each side, 1.8 % of the active size.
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
// Both sync positions count from the end of the active area: sync covers pixels 48 to 80 of the
// 160 blanked ones, which leaves 80 for the back porch.
constexpr int CVT_RB_H_SYNC_END = 80;
constexpr int CVT_RB_H_SYNC_START = 48;
constexpr int CVT_RB_VFPORCH = 3;
constexpr int CVT_RB_MIN_VBPORCH = 6;
// In kHz, so clocks are cut down to a multiple of 0.25 MHz.
constexpr int CVT_CLOCK_STEP = 250;

constexpr int GTF_MIN_VSYNC_BP_US = 550;
constexpr int GTF_MIN_V_PORCH = 1;
constexpr int GTF_VSYNC_WIDTH = 3;

// Vertical sync width tells the aspect ratio to a CVT-aware sink.
int cvt_vsync_width(int hdisplay, int vdisplay)
{
    struct aspect {
        int num, den, width;
    };
    constexpr aspect aspects[] = {{4, 3, 4}, {16, 9, 5}, {16, 10, 6}, {5, 4, 7}, {15, 9, 7}};
    // The first exact match wins, and the remainder test keeps truncation from faking one.
    // 1920x1080 matches 16:9 and gives 5 lines; 1366x768 matches nothing and gives 10.
    for (const auto& a : aspects)
        if (vdisplay % a.den == 0 && vdisplay * a.num / a.den == hdisplay)
            return a.width;
    return 10;
}

}  // namespace

// Builds a CVT timing, with reduced blanking on request; a refresh of 0 means 60. Returns NULL for
// sizes or rates the formulas cannot handle, or when no mode can be allocated.
drm_display_mode* drm_cvt_mode(drm_device* dev, int hdisplay, int vdisplay, int vrefresh, bool reduced,
                               bool interlaced, bool margins)
{
    if (!vrefresh)
        vrefresh = 60;
    // Rounds down to whole cells, so 1366 becomes 1360.
    int hdisplay_rnd = hdisplay - hdisplay % CVT_H_GRANULARITY;
    int vdisplay_rnd = interlaced ? vdisplay / 2 : vdisplay;
    // A zero size or rate would divide by zero below; a huge rate would make
    // the period negative.
    uint32_t field_rate = uint32_t(interlaced ? vrefresh * 2 : vrefresh);
    if (hdisplay_rnd <= 0 || vdisplay_rnd <= 0 || vrefresh < 0 || field_rate > 1000)
        return nullptr;

    int hmargin = 0, vmargin = 0;
    if (margins) {
        // For 1920x1080 this gives 34 cut to 32 pixels left and right, and 19 lines above and
        // below.
        hmargin = hdisplay_rnd * CVT_MARGIN_PERMILLE / 1000;
        hmargin -= hmargin % CVT_H_GRANULARITY;
        vmargin = vdisplay_rnd * CVT_MARGIN_PERMILLE / 1000;
    }
    int active_h = hdisplay_rnd + 2 * hmargin;
    // Takes the size as requested, before cell rounding, field halving and margins, since those
    // would spoil the aspect ratio.
    int vsync = cvt_vsync_width(hdisplay, vdisplay);
    uint32_t lines = uint32_t(vdisplay_rnd + 2 * vmargin);

    int htotal, hsync_start, hsync_end, vtotal;
    uint32_t hperiod;
    if (!reduced) {
        uint32_t interlace = interlaced ? 1 : 0;
        // Numerator and denominator are both doubled so that the half line of an interlaced field
        // becomes the integer 1. For 1920x1080 at 60 this is 1934000000 / 129960 = 14881 ns.
        uint32_t num = 2 * (1000000000u - uint32_t(CVT_MIN_VSYNC_BP_NS) * field_rate);
        uint32_t den = ((lines + CVT_MIN_V_PORCH) * 2 + interlace) * field_rate;
        hperiod = num / den;
        if (!hperiod)
            return nullptr;
        // Sync and back porch together must last at least 550 us: 550000 / 14881 + 1 = 37 lines,
        // for a total of 1080 + 37 + 3 = 1120.
        int vsync_bp = int(uint32_t(CVT_MIN_VSYNC_BP_NS) / hperiod + 1);
        if (vsync_bp < vsync + CVT_MIN_V_PORCH)
            vsync_bp = vsync + CVT_MIN_V_PORCH;
        vtotal = int(lines) + vsync_bp + CVT_MIN_V_PORCH;
        // Long line periods drive the share below zero, which is below the minimum too.
        int64_t ideal = int64_t(CVT_BLANK_OFFSET) - int64_t(CVT_BLANK_GRADIENT) * hperiod / 1000;
        uint32_t share = ideal < CVT_MIN_BLANK_SHARE ? uint32_t(CVT_MIN_BLANK_SHARE) : uint32_t(ideal);
        // The share lies between 20000 and 30000, so the divisor stays positive. In the example a
        // share of 25536 gives 658 pixels, cut to 656 so that half of it is still whole cells.
        uint32_t hblank = uint32_t(active_h) * share / (100000 - share);
        hblank -= hblank % (2 * CVT_H_GRANULARITY);
        htotal = active_h + int(hblank);
        hsync_end = active_h + int(hblank / 2);
        // Sync ends in the middle of the blanking and reaches back 8 % of the line: 2248 - 206 =
        // 2042 here.
        hsync_start = hsync_end - htotal * CVT_HSYNC_PERCENT / 100;
        // Moves up to the next cell boundary, 2042 to 2048; a value already on a boundary still
        // moves by 8.
        hsync_start += CVT_H_GRANULARITY - hsync_start % CVT_H_GRANULARITY;
    } else {
        // Here the minimum covers the whole vertical blanking. 1920x1080 at 60 gives 15006 ns, 31
        // blank lines and a total of 1111.
        uint32_t num = 1000000000u - uint32_t(CVT_RB_MIN_VBLANK_NS) * field_rate;
        hperiod = num / (lines * field_rate);
        if (!hperiod)
            return nullptr;
        int vblank = int(uint32_t(CVT_RB_MIN_VBLANK_NS) / hperiod + 1);
        // The blanking must at least hold the front porch, the sync and the smallest back porch.
        if (vblank < vsync + CVT_RB_VFPORCH + CVT_RB_MIN_VBPORCH)
            vblank = vsync + CVT_RB_VFPORCH + CVT_RB_MIN_VBPORCH;
        vtotal = int(lines) + vblank;
        htotal = active_h + CVT_RB_H_BLANK;
        hsync_end = active_h + CVT_RB_H_SYNC_END;
        hsync_start = active_h + CVT_RB_H_SYNC_START;
    }

    drm_display_mode* mode = drm_mode_create(dev);
    if (!mode)
        return nullptr;
    mode->hdisplay = active_h;
    mode->hsync_start = hsync_start;
    mode->hsync_end = hsync_end;
    mode->htotal = htotal;
    // Uses the full height even when interlaced, since the mode describes a frame; vtotal counts
    // one field until it is doubled below.
    mode->vdisplay = vdisplay + 2 * vmargin;
    mode->vsync_start = mode->vdisplay + CVT_MIN_V_PORCH;
    mode->vsync_end = mode->vsync_start + vsync;
    mode->vtotal = vtotal;
    // Needs 64 bits: a total above 2147 pixels times 1000000 no longer fits in 32. 2576 at 14881
    // ns gives 173106 kHz, cut to 173000.
    int64_t clock = int64_t(htotal) * 1000000 / hperiod;
    mode->clock = int32_t(clock - clock % CVT_CLOCK_STEP);
    if (interlaced) {
        mode->vtotal *= 2;
        mode->flags |= DRM_MODE_FLAG_INTERLACE;
    }
    drm_mode_set_name(mode);
    // The sync polarities differ by formula, which lets a sink tell reduced blanking from the
    // normal kind.
    mode->flags |= reduced ? (DRM_MODE_FLAG_PHSYNC | DRM_MODE_FLAG_NVSYNC)
                           : (DRM_MODE_FLAG_NHSYNC | DRM_MODE_FLAG_PVSYNC);
    return mode;
}

// Builds a GTF timing from a blanking curve given by m, c2, k and j2, where c2 and j2 are twice
// the formula's C and J so that half steps stay integers. Returns NULL when the input yields no
// usable timing or no mode can be allocated.
drm_display_mode* drm_gtf_mode_complex(drm_device* dev, int hdisplay, int vdisplay, int vrefresh,
                                       bool interlaced, int margins, int m, int c2, int k, int j2)
{
    // Rounds to the nearest cell, unlike the CVT code: 1366 becomes 1368.
    int hdisplay_rnd = (hdisplay + CVT_H_GRANULARITY / 2) / CVT_H_GRANULARITY * CVT_H_GRANULARITY;
    int vdisplay_rnd = interlaced ? vdisplay / 2 : vdisplay;
    uint32_t field_rate = uint32_t(interlaced ? vrefresh * 2 : vrefresh);
    // The line rate divides the gradient term: a zero rate or size has none.
    if (hdisplay_rnd <= 0 || vdisplay_rnd <= 0 || vrefresh <= 0 || field_rate >= 1000000 / GTF_MIN_VSYNC_BP_US)
        return nullptr;

    uint32_t top_margin = margins ? (uint32_t(vdisplay_rnd) * CVT_MARGIN_PERMILLE + 500) / 1000 : 0;
    uint32_t interlace = interlaced ? 1 : 0;
    // The rate limit above keeps this at 1 or more, so the division below is defined. At 60 Hz it
    // is 967000 / 500 = 1934.
    uint32_t t1 = (1000000 - GTF_MIN_VSYNC_BP_US * field_rate) / 500;
    uint32_t t2 = (uint32_t(vdisplay_rnd) + 2 * top_margin + GTF_MIN_V_PORCH) * 2 + interlace;
    // Line rate in Hz; 1024x768 at 60 gives 1538 * 60000 / 1934 = 47714.
    uint32_t hfreq = t2 * 1000 * field_rate / t1;
    if (!hfreq)
        return nullptr;
    // Lines in 550 us, rounded to nearest: 26 in the example, for a total of 768 + 26 + 1 = 795.
    uint32_t vsync_bp = (hfreq * GTF_MIN_VSYNC_BP_US / 1000 + 500) / 1000;
    uint32_t vtotal_lines = uint32_t(vdisplay_rnd) + 2 * top_margin + vsync_bp + GTF_MIN_V_PORCH;

    uint32_t left_margin = margins ? (uint32_t(hdisplay_rnd) * CVT_MARGIN_PERMILLE + 500) / 1000 : 0;
    uint32_t active = uint32_t(hdisplay_rnd) + 2 * left_margin;

    // The final halving undoes the doubled c2 and j2. 80, 128 and 40 give offset 30, and m 600
    // gives gradient 300.
    int offset = ((c2 - j2) * k / 256 + j2) / 2;
    int gradient = k * m / 256;
    int64_t ideal_duty = int64_t(offset) * 1000 - int64_t(uint32_t(gradient * 1000000) / hfreq);
    // At line rates this low the formula has no blanking to give.
    if (ideal_duty <= 0 || ideal_duty >= 100000)
        return nullptr;
    uint32_t duty = uint32_t(ideal_duty);
    uint32_t hblank = active * duty / (100000 - duty);
    // Rounds to the nearest 16 pixels, so the half used for the sync position is whole cells. The
    // example's 318 becomes 320 and the total 1344.
    hblank = (hblank + CVT_H_GRANULARITY) / (2 * CVT_H_GRANULARITY) * (2 * CVT_H_GRANULARITY);
    uint32_t total = active + hblank;
    uint32_t hsync = total * CVT_HSYNC_PERCENT / 100;
    hsync = (hsync + CVT_H_GRANULARITY / 2) / CVT_H_GRANULARITY * CVT_H_GRANULARITY;

    drm_display_mode* mode = drm_mode_create(dev);
    if (!mode)
        return nullptr;
    mode->hdisplay = hdisplay_rnd;
    // Sync ends at the middle of the blanking: 1024 + 160 - 104 = 1080, ending at 1184.
    mode->hsync_start = hdisplay_rnd + int(hblank / 2) - int(hsync);
    mode->hsync_end = mode->hsync_start + int(hsync);
    mode->htotal = int(total);
    mode->vdisplay = vdisplay_rnd;
    mode->vsync_start = vdisplay_rnd + GTF_MIN_V_PORCH;
    mode->vsync_end = mode->vsync_start + GTF_VSYNC_WIDTH;
    mode->vtotal = int(vtotal_lines);
    mode->clock = int(total * hfreq / 1000);
    if (interlaced) {
        mode->vtotal *= 2;
        mode->flags |= DRM_MODE_FLAG_INTERLACE;
    }
    drm_mode_set_name(mode);
    // The polarities tell a sink whether the default curve or another one was used.
    if (m == 600 && c2 == 80 && k == 128 && j2 == 40)
        mode->flags |= DRM_MODE_FLAG_NHSYNC | DRM_MODE_FLAG_PVSYNC;
    else
        mode->flags |= DRM_MODE_FLAG_PHSYNC | DRM_MODE_FLAG_NVSYNC;
    return mode;
}

// GTF with the default curve, that is C 40 and J 20 passed in doubled form.
drm_display_mode* drm_gtf_mode(drm_device* dev, int hdisplay, int vdisplay, int vrefresh, bool interlaced,
                               int margins)
{
    return drm_gtf_mode_complex(dev, hdisplay, vdisplay, vrefresh, interlaced, margins, 600, 80, 128, 40);
}
