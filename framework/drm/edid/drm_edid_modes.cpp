// Turning a validated EDID into display modes and sink information: detailed
// timings, CVT codes, standard and established timings, the CEA-861 video
// data (with HDMI VICs and stereo), alternate CEA clocks, range-inferred
// modes, per-monitor quirks and the display information.
#include <cstdlib>

#include "framework/drm/core/drm_device.h"
#include "framework/drm/edid/drm_edid.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_cvt.h"
#include "framework/drm/modeset/drm_modes.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/log.h"

namespace {

// Fills a connector's probed_modes list and its display_info from an EDID that drm_add_edid_modes
// has validated. Each source of modes appends to the list and reports how many it added. Their
// order matters, because later sources read the list: standard timings skip sizes already there,
// stereo and alternate-clock modes derive from entries, and inferred modes must fit inside one.
// Descriptors are reached through one shared walk over the base block and its extensions. Quirks
// found by vendor and product alter detailed timings, the preferred mode and the final bpc. Other
// entry points match modes against the CEA and HDMI tables or supply modes without an EDID.
struct edid_quirk {
    char vendor[4];
    uint16_t product;
    uint32_t quirks;
};

// The first row matching both vendor and product wins, so a monitor that needs several quirks must
// have them ORed into one row, as FCM does. A product of 0x0000 is compared like any other value
// and is not a wildcard.
constexpr edid_quirk edid_quirk_list[] = {
    {"ACR", 0xAD46, EDID_QUIRK_PREFER_LARGE_60},
    {"API", 0x7602, EDID_QUIRK_PREFER_LARGE_60},
    {"MAX", 0x05EC, EDID_QUIRK_PREFER_LARGE_60},
    {"MAX", 0x077E, EDID_QUIRK_PREFER_LARGE_60},
    {"EPI", 0xE780, EDID_QUIRK_135_CLOCK_TOO_HIGH},
    {"EPI", 0x2028, EDID_QUIRK_PREFER_LARGE_60},
    {"FCM", 0x3520, EDID_QUIRK_PREFER_LARGE_75 | EDID_QUIRK_DETAILED_IN_CM},
    {"LPL", 0x0000, EDID_QUIRK_DETAILED_USE_MAXIMUM_SIZE},
    {"LPL", 0x2A00, EDID_QUIRK_DETAILED_USE_MAXIMUM_SIZE},
    {"SAM", 0x021D, EDID_QUIRK_DETAILED_SYNC_PP},
    {"SAM", 0x0254, EDID_QUIRK_PREFER_LARGE_60},
    {"SAM", 0x027E, EDID_QUIRK_PREFER_LARGE_60},
    {"SNY", 0x2541, EDID_QUIRK_FORCE_12BPC},
    {"VSC", 0x139C, EDID_QUIRK_FORCE_REDUCED_BLANKING},
    {"MED", 0x07B8, EDID_QUIRK_PREFER_LARGE_75},
    {"SEC", 0xD033, EDID_QUIRK_FORCE_8BPC},
};

// The clock the EDID of a quirky panel should have said, in 10 kHz units.
constexpr uint16_t EDID_QUIRK_135_CLOCK = 1088;
// Compared with a strict less-than, so a clock may be up to 4 kHz off. Detailed timings count in
// 10 kHz steps, so 74176 kHz can arrive as 74180, which still matches.
constexpr int CEA_CLOCK_TOLERANCE_KHZ = 5;
// Highest refresh, in Hz, that drm_add_modes_noedid offers to a sink that described nothing.
constexpr int NOEDID_MAX_REFRESH = 61;

// What drm_mode_std falls back on when the DMT table has no entry for a standard timing; dmt means
// there is no fallback.
enum class timing_level { dmt, gtf, gtf2, cvt };

using mode_list = list_range<drm_display_mode, &drm_display_mode::head>;

// Tests for EDID 1.rev or later. Any version above 1 passes whatever its revision byte says, and
// version 0 fails.
bool edid_rev_ge(const edid* e, int rev) { return e->version > 1 || (e->version == 1 && e->revision >= rev); }

// Builds a mode on the stack so that table rows can go through the refresh and blanking helpers
// without allocating. The result is on no list and must not be put on one.
drm_display_mode timing_as_mode(const drm_mode_timing& t)
{
    drm_display_mode m{};
    drm_mode_fill_from_timing(&m, t);
    return m;
}

// Recognises CVT reduced blanking by its fixed numbers: 160 pixels of horizontal blanking, a
// 32-pixel sync that ends 80 pixels after the active area, and a vertical front porch of 3 lines.
bool mode_is_rb(const drm_display_mode* mode)
{
    return mode->htotal - mode->hdisplay == 160 && mode->hsync_end - mode->hdisplay == 80 &&
           mode->hsync_end - mode->hsync_start == 32 && mode->vsync_start - mode->vdisplay == 3;
}

// Keeps the list and the caller's count in step. The mode must not be null, and it belongs to the
// connector's list afterwards.
void probed_add(drm_connector* connector, drm_display_mode* mode, int* count)
{
    drm_mode_probed_add(connector, mode);
    (*count)++;
}

// ---- descriptor walk ----

// First range-limits descriptor with the secondary-GTF flag and a break frequency.
const uint8_t* find_gtf2(const edid* e)
{
    // Points into the EDID itself, so the result lives only as long as the EDID does.
    const uint8_t* found = nullptr;
    // The walk has no early exit, so the test of found is what keeps the first match instead of
    // the last.
    for_each_edid_descriptor(e, [&](const uint8_t* d) {
        if (!found && edid_is_descriptor(d, EDID_DETAIL_MONITOR_RANGE) && d[10] == 0x02 && d[12])
            found = d;
    });
    return found;
}

bool drm_monitor_supports_rb(const edid* e)
{
    // Before 1.4 no descriptor bit is consulted, and a digital input is taken as able to handle
    // reduced blanking.
    if (!edid_rev_ge(e, 4))
        return (e->input & DRM_EDID_INPUT_DIGITAL) != 0;
    bool rb = false;
    // From 1.4 on, some range descriptor has to set bit 4 of byte 15; an EDID without such a
    // descriptor counts as not supporting it.
    for_each_edid_descriptor(e, [&](const uint8_t* d) {
        if (edid_is_descriptor(d, EDID_DETAIL_MONITOR_RANGE) && (d[15] & 0x10))
            rb = true;
    });
    return rb;
}

// The tests run from most to least specific. From 1.4 on, the feature bit selects CVT even if a
// secondary GTF curve is also present; below 1.4 the same bit has no effect here.
timing_level standard_timing_level(const edid* e)
{
    if (!edid_rev_ge(e, 2))
        return timing_level::dmt;
    if (edid_rev_ge(e, 4) && (e->features & DRM_EDID_FEATURE_DEFAULT_GTF))
        return timing_level::cvt;
    if (find_gtf2(e))
        return timing_level::gtf2;
    return timing_level::gtf;
}

// ---- CEA matching ----

int cea_mode_alternate_clock(const drm_mode_timing& t)
{
    int clock = t.clock;
    // Only rates divisible by 6, such as 24, 30 and 60 Hz, have a partner that is slower by
    // 1000/1001. For 25 or 50 Hz the same clock comes back, which callers read as having no
    // alternate.
    if (t.vrefresh % 6 != 0)
        return clock;
    if (t.hdisplay == 4096 && t.vdisplay == 2160)
        return clock;
    // 240- and 480-line modes carry the 59.94 Hz clock, the others the integer rate.
    if (t.vdisplay == 240 || t.vdisplay == 480)
        return int((int64_t(clock) * 1001 + 500) / 1000);
    // Adding 500 rounds to the nearest kHz: 74250 gives 74250500 / 1001 = 74176. In the branch
    // above, 25175 gives 25200. The 64-bit product cannot overflow for an int clock.
    return int((int64_t(clock) * 1000 + 500) / 1001);
}

// Clock period in picoseconds. The division drops the remainder, so neighbouring clocks can
// compare equal: 74249 and 74250 both give 13468, while 74176 gives 13481. A khz of 0 would divide
// by zero.
uint32_t khz_to_picos(int khz) { return 1000000000u / uint32_t(khz); }

// Returns the lowest VIC whose timings match and whose normal or alternate clock has the same
// period as the mode's. Row 0 is skipped because 0 is the answer for no match.
template <size_t N>
uint8_t match_table(const drm_display_mode* mode, const drm_mode_timing (&table)[N])
{
    // Has to come before khz_to_picos, which divides by the clock.
    if (mode->clock <= 0)
        return 0;
    for (size_t vic = 1; vic < N; vic++) {
        const drm_mode_timing& t = table[vic];
        uint32_t p = khz_to_picos(mode->clock);
        if ((khz_to_picos(t.clock) == p || khz_to_picos(cea_mode_alternate_clock(t)) == p) &&
            drm_mode_timing_equal_no_clocks(mode, t, false))
            return uint8_t(vic);
    }
    return 0;
}

// Looser counterpart of match_table for clocks rounded by the EDID. It compares kHz within
// CEA_CLOCK_TOLERANCE_KHZ instead of periods, and also serves only as a lookup: the mode is left
// unchanged.
template <size_t N>
uint8_t match_table_tolerance(const drm_display_mode* mode, const drm_mode_timing (&table)[N])
{
    if (mode->clock <= 0)
        return 0;
    for (size_t vic = 1; vic < N; vic++) {
        const drm_mode_timing& t = table[vic];
        if ((abs(t.clock - mode->clock) < CEA_CLOCK_TOLERANCE_KHZ ||
             abs(cea_mode_alternate_clock(t) - mode->clock) < CEA_CLOCK_TOLERANCE_KHZ) &&
            drm_mode_timing_equal_no_clocks(mode, t, true))
            return uint8_t(vic);
    }
    return 0;
}

// A detailed timing close to a CEA or HDMI mode takes its exact clock variant.
void fixup_detailed_cea_mode_clock(drm_display_mode* mode)
{
    const drm_mode_timing* t = nullptr;
    // The CEA table is asked first, so the HDMI 4K table matters only for modes CEA does not have.
    if (uint8_t vic = match_table_tolerance(mode, edid_cea_modes))
        t = &edid_cea_modes[vic];
    else if (uint8_t hvic = match_table_tolerance(mode, edid_4k_modes))
        t = &edid_4k_modes[hvic];
    if (!t)
        return;
    int clock1 = t->clock;
    int clock2 = cea_mode_alternate_clock(*t);
    // A clock that is already exact stays as it is, whichever of the two variants it is.
    if (mode->clock == clock1 || mode->clock == clock2)
        return;
    // Takes the nearer variant. With a table clock of 148500 the alternate is 148352, so a decoded
    // 148350 becomes 148352.
    mode->clock = abs(mode->clock - clock1) < abs(mode->clock - clock2) ? clock1 : clock2;
}

// ---- detailed timings ----

void do_interlace_quirk(drm_display_mode* mode)
{
    // Interlaced detailed timings give the height of one field, while a mode holds the whole
    // frame. For a table size of 1920x1080, a decoded 1920x540 with a total of 562 doubles to 1080
    // and 1124, and the OR makes the total 1125, the odd count interlacing needs. A size with no
    // row keeps its numbers and only gets the flag.
    for (const auto& s : cea_interlaced) {
        if (mode->hdisplay == s.w && mode->vdisplay == s.h / 2) {
            mode->vdisplay *= 2;
            mode->vsync_start *= 2;
            mode->vsync_end *= 2;
            mode->vtotal *= 2;
            mode->vtotal |= 1;
        }
    }
    mode->flags |= DRM_MODE_FLAG_INTERLACE;
}

// Decodes one 18-byte timing into a new mode that the caller owns, or returns null when the timing
// is unusable or no mode can be created. The caller must already have ruled out descriptors with a
// zero pixel clock.
drm_display_mode* drm_mode_detailed(drm_device* dev, const edid* e, const detailed_timing* pt, uint32_t quirks)
{
    // Active and blanking sizes have 12 bits, with the top four of each sharing a byte: active in
    // the high nibble, blanking in the low one. For 1920 (0x780) active and 280 (0x118) blank, the
    // low bytes are 0x80 and 0x18 and the shared byte is 0x71.
    int hactive = (pt->hactive_hblank_hi & 0xf0) << 4 | pt->hactive_lo;
    int vactive = (pt->vactive_vblank_hi & 0xf0) << 4 | pt->vactive_lo;
    int hblank = (pt->hactive_hblank_hi & 0xf) << 8 | pt->hblank_lo;
    int vblank = (pt->vactive_vblank_hi & 0xf) << 8 | pt->vblank_lo;
    // This byte carries the top two bits of four sync fields. The horizontal offset and width
    // become 10-bit values, the vertical ones 6-bit values.
    uint8_t hi = pt->hsync_vsync_offset_pulse_width_hi;
    int hsync_offset = (hi & 0xc0) << 2 | pt->hsync_offset_lo;
    int hsync_width = (hi & 0x30) << 4 | pt->hsync_pulse_width_lo;
    int vsync_offset = (hi & 0xc) << 2 | pt->vsync_offset_pulse_width_lo >> 4;
    int vsync_width = (hi & 0x3) << 4 | (pt->vsync_offset_pulse_width_lo & 0xf);

    // The three rejections come before anything is allocated, so returning null here leaves
    // nothing to free.
    if (hactive < 64 || vactive < 64)
        return nullptr;
    if (pt->misc & DRM_EDID_PT_STEREO)
        return nullptr;
    // A zero sync width leaves no pulse to generate, so the timing cannot be used.
    if (!hsync_width || !vsync_width)
        return nullptr;

    drm_display_mode* mode;
    // Under this quirk only the active size is taken from the timing. Clock, blanking, sync
    // positions and polarity all come from the CVT generator at 60 Hz.
    if (quirks & EDID_QUIRK_FORCE_REDUCED_BLANKING) {
        mode = drm_cvt_mode(dev, hactive, vactive, 60, true, false, false);
        if (!mode)
            return nullptr;
    } else {
        mode = drm_mode_create(dev);
        if (!mode)
            return nullptr;
        // Quirks correct what is decoded; the EDID bytes stay as the sink sent them.
        int pixel_clock = (quirks & EDID_QUIRK_135_CLOCK_TOO_HIGH) ? EDID_QUIRK_135_CLOCK
                                                                  : (pt->pixel_clock[0] | pt->pixel_clock[1] << 8);
        // A local copy, so the polarity quirk does not write into the EDID.
        uint8_t misc = pt->misc;
        if (quirks & EDID_QUIRK_DETAILED_SYNC_PP)
            misc |= DRM_EDID_PT_HSYNC_POSITIVE | DRM_EDID_PT_VSYNC_POSITIVE;

        // The field counts 10 kHz units and modes hold kHz, so 14850 becomes 148500.
        mode->clock = pixel_clock * 10;
        mode->hdisplay = hactive;
        mode->hsync_start = hactive + hsync_offset;
        mode->hsync_end = mode->hsync_start + hsync_width;
        mode->htotal = hactive + hblank;
        mode->vdisplay = vactive;
        mode->vsync_start = vactive + vsync_offset;
        mode->vsync_end = mode->vsync_start + vsync_width;
        mode->vtotal = vactive + vblank;
        // Some sinks put the sync end past the total.
        if (mode->hsync_end > mode->htotal)
            mode->htotal = mode->hsync_end + 1;
        // Same repair as for the horizontal total. It must precede the interlace step, which
        // doubles the vertical total.
        if (mode->vsync_end > mode->vtotal)
            mode->vtotal = mode->vsync_end + 1;
        if (misc & DRM_EDID_PT_INTERLACED)
            do_interlace_quirk(mode);
        mode->flags |= (misc & DRM_EDID_PT_HSYNC_POSITIVE) ? DRM_MODE_FLAG_PHSYNC : DRM_MODE_FLAG_NHSYNC;
        mode->flags |= (misc & DRM_EDID_PT_VSYNC_POSITIVE) ? DRM_MODE_FLAG_PVSYNC : DRM_MODE_FLAG_NVSYNC;
    }

    // The physical size is packed like the active size: 12 bits each, with the width's top bits in
    // the high nibble and the height's in the low one.
    mode->width_mm = pt->width_mm_lo | (pt->width_height_mm_hi & 0xf0) << 4;
    mode->height_mm = pt->height_mm_lo | (pt->width_height_mm_hi & 0xf) << 8;
    if (quirks & EDID_QUIRK_DETAILED_IN_CM) {
        mode->width_mm *= 10;
        mode->height_mm *= 10;
    }
    // Applied after the centimetre quirk, so the base block's overall size wins if both bits are
    // set.
    if (quirks & EDID_QUIRK_DETAILED_USE_MAXIMUM_SIZE) {
        mode->width_mm = e->width_cm * 10;
        mode->height_mm = e->height_cm * 10;
    }
    mode->type = DRM_MODE_TYPE_DRIVER;
    mode->vrefresh = drm_mode_vrefresh(mode);
    drm_mode_set_name(mode);
    return mode;
}

int add_detailed_modes(drm_connector* connector, const edid* e, uint32_t quirks)
{
    // From 1.4 on the first detailed timing is preferred by definition; older EDIDs have to set
    // the feature bit.
    bool preferred = edid_rev_ge(e, 4) || (e->features & DRM_EDID_FEATURE_PREFERRED_TIMING);
    int count = 0;
    drm_device* dev = connector->dev;
    for_each_edid_descriptor(e, [&](const uint8_t* d) {
        const auto* pt = reinterpret_cast<const detailed_timing*>(d);
        // A pixel clock of 0 marks a display descriptor, which the other add functions read.
        if (!(pt->pixel_clock[0] | pt->pixel_clock[1]))
            return;
        drm_display_mode* mode = drm_mode_detailed(dev, e, pt, quirks);
        // A rejected timing leaves preferred set, so the flag goes to the first timing that yields
        // a mode, not simply to the first slot.
        if (!mode)
            return;
        if (preferred)
            mode->type |= DRM_MODE_TYPE_PREFERRED;
        // Restores the exact clock that 10 kHz units cannot express, before the mode joins the
        // list and is matched by clock in add_alternate_cea_modes.
        fixup_detailed_cea_mode_clock(mode);
        probed_add(connector, mode, &count);
        preferred = false;
    });
    return count;
}

// ---- CVT 3-byte codes ----

int add_cvt_modes(drm_connector* connector, const edid* e)
{
    if (!edid_rev_ge(e, 3))
        return 0;
    // Rate bits 1..4 of the third byte; bit 0 (60 Hz reduced blanking) makes no mode.
    constexpr int rates[5] = {60, 85, 75, 60, 50};
    int count = 0;
    drm_device* dev = connector->dev;
    for_each_edid_descriptor(e, [&](const uint8_t* d) {
        if (!edid_is_descriptor(d, EDID_DETAIL_CVT_3BYTE))
            return;
        // A descriptor holds four codes of three bytes each, starting at byte 6; an all-zero code
        // is an empty slot.
        for (int c = 0; c < 4; c++) {
            const uint8_t* code = d + 6 + 3 * c;
            if (!code[0] && !code[1] && !code[2])
                continue;
            // Twelve bits hold half the height minus one, with the upper four in the high nibble
            // of the second byte. For 1080 the value is 539 (0x21B), stored as 0x1B and 0x2 in
            // that nibble: (27 + 512 + 1) * 2 = 1080.
            int height = (code[0] + (code[1] & 0xf0) * 16 + 1) * 2;
            int width;
            // The code stores no width, only an aspect ratio from which it is computed: 1080 lines
            // at 16:9 give 1920.
            switch ((code[1] & 0x0c) >> 2) {
            case 0: width = height * 4 / 3; break;
            case 1: width = height * 16 / 9; break;
            case 2: width = height * 16 / 10; break;
            default: width = height * 15 / 9; break;
            }
            // One code can ask for several rates, and each set bit adds a mode of its own.
            for (int j = 1; j < 5; j++) {
                if (!(code[2] & (1 << j)))
                    continue;
                drm_display_mode* mode = drm_cvt_mode(dev, width, height, rates[j], false, false, false);
                if (mode)
                    probed_add(connector, mode, &count);
            }
        }
    });
    return count;
}

// ---- standard timings ----

bool probed_has_size_refresh(drm_connector* connector, int w, int h, int refresh)
{
    // Refresh is recomputed from each mode's timings, so the result does not depend on the stored
    // vrefresh field.
    for (drm_display_mode* m : mode_list(&connector->probed_modes))
        if (m->hdisplay == w && m->vdisplay == h && drm_mode_vrefresh(m) == refresh)
            return true;
    return false;
}

// Turns a two-byte standard timing into a new mode owned by the caller. It tries the DMT table
// first and a formula second. Null covers unused slots, sizes already listed, creation failures
// and sizes the monitor's level gives no formula for.
drm_display_mode* drm_mode_std(drm_connector* connector, const edid* e, uint8_t b0, uint8_t b1)
{
    drm_device* dev = connector->dev;
    // These byte pairs are filler for unused slots and would otherwise decode into bogus sizes.
    if ((b0 == 0x00 && b1 == 0x00) || (b0 == 0x01 && b1 == 0x01) || (b0 == 0x20 && b1 == 0x20))
        return nullptr;

    // The bytes 0xD1 0xC0 decode as 209 * 8 + 248 = 1920 wide, 0 + 60 = 60 Hz and aspect code 3,
    // so 1920 * 9 / 16 = 1080 lines.
    int hsize = b0 * 8 + 248;
    int vrefresh = (b1 & 0x3f) + 60;
    int vsize;
    switch ((b1 & 0xc0) >> 6) {
    // Code 0 changed meaning: it is square before EDID 1.3 and 16:10 from 1.3 on.
    case 0: vsize = !edid_rev_ge(e, 3) ? hsize : hsize * 10 / 16; break;
    case 1: vsize = hsize * 3 / 4; break;
    case 2: vsize = hsize * 4 / 5; break;
    default: vsize = hsize * 9 / 16; break;
    }
    // 1366x768 cannot be expressed in a standard timing.
    if (vrefresh == 60 && ((hsize == 1360 && vsize == 765) || (hsize == 1368 && vsize == 769))) {
        // Widths come in steps of 8, so such a panel announces 1360 or 1368, and 16:9 then gives
        // 765 or 769 lines. The correction has to precede the duplicate check, or a listed
        // 1366x768 would not be recognised.
        hsize = 1366;
        vsize = 768;
    }
    // Detailed and CVT modes are already on the list and take precedence over a standard timing of
    // the same size and rate.
    if (probed_has_size_refresh(connector, hsize, vsize, vrefresh))
        return nullptr;

    if (hsize == 1366 && vsize == 768 && vrefresh == 60) {
        drm_display_mode* mode = drm_cvt_mode(dev, 1366, 768, vrefresh, false, false, false);
        if (!mode)
            return nullptr;
        // CVT works in 8-pixel cells and 1366 is not a multiple of 8, so the width is set by hand
        // afterwards and the sync moves by one pixel. The name is rebuilt because it was made for
        // the generated width.
        mode->hdisplay = 1366;
        mode->hsync_start--;
        mode->hsync_end--;
        drm_mode_set_name(mode);
        return mode;
    }

    drm_display_mode* mode = nullptr;
    // A reduced-blanking entry is preferred on monitors that accept one; the ordinary entry is the
    // fallback.
    if (drm_monitor_supports_rb(e))
        mode = drm_mode_find_dmt(dev, hsize, vsize, vrefresh, true);
    if (!mode)
        mode = drm_mode_find_dmt(dev, hsize, vsize, vrefresh, false);
    if (mode)
        return mode;

    switch (standard_timing_level(e)) {
    case timing_level::dmt:
        break;
    case timing_level::gtf:
        mode = drm_gtf_mode(dev, hsize, vsize, vrefresh, false, 0);
        break;
    case timing_level::cvt:
        mode = drm_cvt_mode(dev, hsize, vsize, vrefresh, false, false, false);
        break;
    // Which curve applies depends on the horizontal frequency, so the default GTF mode is built
    // first to measure it. Byte 12 is the break frequency in 2 kHz units: with a value of 40, a
    // mode above 80 kHz is destroyed and rebuilt from the secondary curve in bytes 13 to 17.
    case timing_level::gtf2: {
        mode = drm_gtf_mode(dev, hsize, vsize, vrefresh, false, 0);
        const uint8_t* r = find_gtf2(e);
        if (mode && r && drm_mode_hsync(mode) > r[12] * 2) {
            drm_mode_destroy(dev, mode);
            mode = drm_gtf_mode_complex(dev, hsize, vsize, vrefresh, false, 0, r[14] | r[15] << 8, r[13], r[16],
                                        r[17]);
        }
        break;
    }
    }
    return mode;
}

int add_standard_modes(drm_connector* connector, const edid* e)
{
    int count = 0;
    // Eight two-byte slots sit in the base block.
    for (int i = 0; i < 8; i++) {
        drm_display_mode* mode = drm_mode_std(connector, e, e->standard_timings[2 * i], e->standard_timings[2 * i + 1]);
        if (mode)
            probed_add(connector, mode, &count);
    }
    if (!edid_rev_ge(e, 1))
        return count;
    for_each_edid_descriptor(e, [&](const uint8_t* d) {
        if (!edid_is_descriptor(d, EDID_DETAIL_STD_MODES))
            return;
        // A descriptor of this kind carries six more pairs, starting at byte 5.
        for (int i = 0; i < 6; i++) {
            drm_display_mode* mode = drm_mode_std(connector, e, d[5 + 2 * i], d[6 + 2 * i]);
            if (mode)
                probed_add(connector, mode, &count);
        }
    });
    return count;
}

// ---- established timings ----

int add_established_modes(drm_connector* connector, const edid* e)
{
    drm_device* dev = connector->dev;
    // Gathers 17 flags so that bit i selects row i of edid_est_modes. Only the top bit of the
    // third byte is used, and the shift by 9 moves it from bit 7 to bit 16.
    uint32_t bits = e->established_timings[0] | e->established_timings[1] << 8 |
                    uint32_t(e->established_timings[2] & 0x80) << 9;
    int count = 0;
    for (size_t i = 0; i < DRM_EST_MODE_COUNT; i++) {
        if (!(bits & (1u << i)))
            continue;
        drm_display_mode* mode = drm_mode_from_timing(dev, edid_est_modes[i]);
        if (mode)
            probed_add(connector, mode, &count);
    }
    if (!edid_rev_ge(e, 1))
        return count;
    for_each_edid_descriptor(e, [&](const uint8_t* d) {
        if (!edid_is_descriptor(d, EDID_DETAIL_EST_TIMINGS))
            return;
        for (size_t i = 0; i < 6; i++) {
            // These flags run from the most significant bit down, unlike the base-block ones. Bit
            // 6 of the second byte has i = 1 and j = 6, which is row 8 + 1 = 9.
            for (int j = 7; j >= 0; j--) {
                size_t m = i * 8 + size_t(7 - j);
                // The table ends before the 48 bits do, so the remaining bits must not be used as
                // an index.
                if (m >= DRM_EST3_MODE_COUNT)
                    break;
                if (!(d[6 + i] & (1 << j)))
                    continue;
                const minimode& mm = est3_modes[m];
                // The table gives only size, rate and blanking; the timings come from the DMT
                // table, and a row without a DMT entry adds nothing.
                drm_display_mode* mode = drm_mode_find_dmt(dev, mm.w, mm.h, mm.refresh, mm.rb);
                if (mode)
                    probed_add(connector, mode, &count);
            }
        }
    });
    return count;
}

// ---- CEA-861 video data ----

// The short video descriptors of the video block.
struct svd_list {
    // Points into the EDID and is not owned. It stays null with a count of 0 until a video block
    // is found, which makes every index lookup fail.
    const uint8_t* svd = nullptr;
    int count = 0;
};

drm_display_mode* mode_from_vic_index(drm_device* dev, const svd_list& video, int index)
{
    // The index comes from the sink: it must name one of its descriptors.
    if (!video.svd || index < 0 || index >= video.count)
        return nullptr;
    // The low seven bits are the VIC; the top bit is a flag and is dropped.
    uint8_t vic = video.svd[index] & 0x7f;
    if (vic < 1 || vic >= DRM_CEA_MODE_COUNT)
        return nullptr;
    drm_display_mode* mode = drm_mode_from_timing(dev, edid_cea_modes[vic]);
    // Zero means the rate is not stored, so users such as edid_fixup_preferred compute it from the
    // timings.
    if (mode)
        mode->vrefresh = 0;
    return mode;
}

// Adds a stereo variant of the sink's descriptor at this index. A bad index counts as 0 added, so
// callers need no range check of their own.
int add_3d_mode(drm_connector* connector, const svd_list& video, int index, uint32_t stereo)
{
    drm_display_mode* mode = mode_from_vic_index(connector->dev, video, index);
    if (!mode)
        return 0;
    mode->flags |= stereo;
    drm_mode_probed_add(connector, mode);
    return 1;
}

int add_hdmi_mandatory_stereo_modes(drm_connector* connector)
{
    drm_device* dev = connector->dev;
    // Copies gather on a separate list and are spliced in after the walk. Appending them to
    // probed_modes directly would make the loop visit its own copies.
    list_links stereo_modes;
    list_init(&stereo_modes);
    int count = 0;
    for (drm_display_mode* mode : mode_list(&connector->probed_modes)) {
        for (const auto& s : stereo_mandatory_modes) {
            if (mode->hdisplay != s.width || mode->vdisplay != s.height ||
                (mode->flags & DRM_MODE_FLAG_INTERLACE) != (s.flags & DRM_MODE_FLAG_INTERLACE) ||
                drm_mode_vrefresh(mode) != s.vrefresh)
                continue;
            drm_display_mode* copy = drm_mode_duplicate(dev, mode);
            if (!copy)
                continue;
            // The 2D original stays on the list; only the copy gets the stereo layout.
            copy->flags |= s.flags;
            list_add_tail(&copy->head, &stereo_modes);
            count++;
        }
    }
    list_splice_tail_init(&stereo_modes, &connector->probed_modes);
    return count;
}

int add_hdmi_vic(drm_connector* connector, uint8_t vic)
{
    // The number comes from the sink and indexes edid_4k_modes, so it is checked first. Row 0 is
    // not a mode.
    if (vic < 1 || vic >= DRM_HDMI_MODE_COUNT) {
        print_log("DRM Error Unknown HDMI VIC: %d\n", vic);
        return 0;
    }
    drm_display_mode* mode = drm_mode_from_timing(connector->dev, edid_4k_modes[vic]);
    if (!mode)
        return 0;
    drm_mode_probed_add(connector, mode);
    return 1;
}

// db: the HDMI vendor block (header byte first), len its payload length.
int do_hdmi_vsdb_modes(drm_connector* connector, const uint8_t* db, int len, const svd_list& video)
{
    // The payload is db[1] to db[len], so byte 8 may be read only when len is at least 8. Its bit
    // 5 announces the video fields decoded below.
    if (len < 8 || !(db[8] & 0x20))
        return 0;
    // Each latency flag inserts two bytes ahead of the video fields and so shifts everything that
    // follows.
    int latency = 0;
    if (db[8] & 0x80)
        latency += 2;
    if (db[8] & 0x40)
        latency += 2;
    // Guarantees the two bytes read next. Without latency fields they are db[9] and db[10], so len
    // must be at least 10.
    if (len < 8 + latency + 2)
        return 0;

    int count = 0;
    int p = 9 + latency;
    // Copies from modes already listed, so the video block's modes must have been added before
    // this point.
    if (db[p] & 0x80)
        count += add_hdmi_mandatory_stereo_modes(connector);
    int multi_present = (db[p] & 0x60) >> 5;
    p++;
    int vic_len = db[p] >> 5;
    int hdmi_3d_len = db[p] & 0x1f;
    // The second condition stops at the end of the block when the announced count is larger than
    // what is there.
    for (int i = 0; i < vic_len && p + 1 + i <= len; i++)
        count += add_hdmi_vic(connector, db[p + 1 + i]);
    // Advances by the announced count even if the loop stopped early. The position then lies past
    // the payload and the next check ends the parsing.
    p += 1 + vic_len;

    int multi_len = multi_present == 1 ? 2 : multi_present == 2 ? 4 : 0;
    // p + hdmi_3d_len - 1 is the last 3D byte and must still be inside the payload. The 3D length
    // must also cover the two or four bytes of the shared fields, or remaining would go negative
    // below.
    if (!hdmi_3d_len || p + hdmi_3d_len - 1 > len || hdmi_3d_len < multi_len)
        return count;

    if (multi_len) {
        // Both fields are big-endian. The structures listed here apply to the first 16 video
        // descriptors, or to those the mask selects when multi_present is 2. Bits beyond the
        // sink's descriptor count are refused in mode_from_vic_index.
        uint16_t structure_all = uint16_t(db[p] << 8 | db[p + 1]);
        uint16_t mask = multi_present == 2 ? uint16_t(db[p + 2] << 8 | db[p + 3]) : 0xffff;
        for (int i = 0; i < 16; i++) {
            if (!(mask & (1 << i)))
                continue;
            if (structure_all & (1 << 0))
                count += add_3d_mode(connector, video, i, DRM_MODE_FLAG_3D_FRAME_PACKING);
            if (structure_all & (1 << 6))
                count += add_3d_mode(connector, video, i, DRM_MODE_FLAG_3D_TOP_AND_BOTTOM);
            if (structure_all & (1 << 8))
                count += add_3d_mode(connector, video, i, DRM_MODE_FLAG_3D_SIDE_BY_SIDE_HALF);
        }
    }

    // What is left are entries for single descriptors: index in the high nibble, structure in the
    // low one. The bytes 0x28 0x10 mean descriptor 2, structure 8 with detail 1, so side-by-side
    // half, and take up two bytes.
    const uint8_t* s = db + p + multi_len;
    int remaining = hdmi_3d_len - multi_len;
    for (int i = 0; i < remaining; i++) {
        int index = s[i] >> 4;
        int structure = s[i] & 0xf;
        uint32_t flag = 0;
        if (structure == 0)
            flag = DRM_MODE_FLAG_3D_FRAME_PACKING;
        else if (structure == 6)
            flag = DRM_MODE_FLAG_3D_TOP_AND_BOTTOM;
        else if (structure == 8 && i + 1 < remaining && (s[i + 1] >> 4) == 1)
            flag = DRM_MODE_FLAG_3D_SIDE_BY_SIDE_HALF;
        if (flag)
            count += add_3d_mode(connector, video, index, flag);
        // Structures from 8 on carry a detail byte.
        if (structure > 7)
            i++;
    }
    return count;
}

int add_cea_modes(drm_connector* connector, const edid* e)
{
    const uint8_t* cea = drm_find_cea_extension(e);
    // Extensions before revision 3 are not searched for data blocks.
    if (!cea || cea_revision(cea) < 3)
        return 0;
    int start, end;
    if (cea_db_offsets(cea, &start, &end))
        return 0;
    drm_device* dev = connector->dev;
    int count = 0;
    svd_list video;
    const uint8_t* hdmi = nullptr;
    for_each_cea_db(cea, start, end, [&](const uint8_t* db) {
        int len = cea_db_payload_len(db);
        if (cea_db_tag(db) == VIDEO_BLOCK) {
            video.svd = db + 1;
            video.count = len;
            for (int i = 0; i < len; i++) {
                uint8_t vic = db[1 + i] & 0x7f;
                if (vic < 1 || vic >= DRM_CEA_MODE_COUNT)
                    continue;
                drm_display_mode* mode = drm_mode_from_timing(dev, edid_cea_modes[vic]);
                if (!mode)
                    continue;
                mode->vrefresh = 0;
                probed_add(connector, mode, &count);
            }
        } else if (cea_db_is_hdmi_vsdb(db)) {
            // Only remembered here. Its stereo entries index the video descriptors and copy listed
            // modes, so it is parsed after the walk, whichever block comes first in the extension.
            hdmi = db;
        }
    });
    if (hdmi)
        count += do_hdmi_vsdb_modes(connector, hdmi, cea_db_payload_len(hdmi), video);
    return count;
}

int add_alternate_cea_modes(drm_connector* connector, const edid* e)
{
    if (!drm_find_cea_extension(e))
        return 0;
    drm_device* dev = connector->dev;
    // New modes wait on a local list. If they joined probed_modes during the walk, each would be
    // visited and would add its own alternate in turn, without end.
    list_links added;
    list_init(&added);
    int count = 0;
    for (drm_display_mode* mode : mode_list(&connector->probed_modes)) {
        const drm_mode_timing* t = nullptr;
        if (uint8_t vic = drm_match_cea_mode(mode))
            t = &edid_cea_modes[vic];
        else if (uint8_t hvic = drm_match_hdmi_mode(mode))
            t = &edid_4k_modes[hvic];
        if (!t)
            continue;
        int clock1 = t->clock;
        int clock2 = cea_mode_alternate_clock(*t);
        // Equal clocks mean the mode has no alternate, and a copy would only duplicate it.
        if (clock1 == clock2)
            continue;
        // Matching goes by period and accepts clocks slightly off the table. Only the two exact
        // clocks tell which variant is missing.
        if (mode->clock != clock1 && mode->clock != clock2)
            continue;
        drm_display_mode* copy = drm_mode_from_timing(dev, *t);
        if (!copy)
            continue;
        copy->clock = mode->clock == clock1 ? clock2 : clock1;
        // Table rows give the plain timing, so the stereo layout is carried over from the listed
        // mode.
        copy->flags |= mode->flags & DRM_MODE_FLAG_3D_MASK;
        list_add_tail(&copy->head, &added);
        count++;
    }
    list_splice_tail_init(&added, &connector->probed_modes);
    return count;
}

// ---- range-inferred modes ----

int range_pixel_clock(const edid* e, const uint8_t* t)
{
    // Returns the highest pixel clock in kHz, or 0 when the descriptor states no limit, which
    // mode_in_range takes as no check.
    if (t[9] == 0 || t[9] == 255)
        return 0;
    // With CVT data, byte 12 refines the 10 MHz steps downwards in units of 250 kHz. A byte 9 of
    // 17 and a refinement of 3 give 170000 - 750 = 169250.
    if (edid_rev_ge(e, 4) && t[10] == 0x04)
        return t[9] * 10000 - (t[12] >> 2) * 250;
    // Without the refinement the limit is only known to 10 MHz, so about half a step is allowed on
    // top: 17 gives 175001.
    return t[9] * 10000 + 5001;
}

bool mode_in_range(const drm_display_mode* mode, const edid* e, const uint8_t* t)
{
    bool v14 = edid_rev_ge(e, 4);
    int hsync = drm_mode_hsync(mode);
    int hmin = t[7], hmax = t[8];
    // The limits are single bytes. From 1.4 on, flags in byte 4 add 255 to each one separately, so
    // a maximum of 45 with its flag set means 300 kHz. The vertical limits work the same way with
    // the two lowest flags.
    if (v14 && (t[4] & 0x04))
        hmin += 255;
    if (v14 && (t[4] & 0x08))
        hmax += 255;
    if (hsync < hmin || hsync > hmax)
        return false;
    int vsync = drm_mode_vrefresh(mode);
    int vmin = t[5], vmax = t[6];
    if (v14 && (t[4] & 0x01))
        vmin += 255;
    if (v14 && (t[4] & 0x02))
        vmax += 255;
    if (vsync < vmin || vsync > vmax)
        return false;
    int max_clock = range_pixel_clock(e, t);
    if (max_clock && mode->clock > max_clock)
        return false;
    // CVT data can also cap the width, as a 10-bit count of 8-pixel units: 240 means 1920. A low
    // byte of 0 skips the check.
    if (v14 && t[10] == 0x04 && t[13] && mode->hdisplay > 8 * (t[13] + 256 * (t[12] & 0x3)))
        return false;
    if (mode_is_rb(mode) && !drm_monitor_supports_rb(e))
        return false;
    return true;
}

bool valid_inferred_mode(drm_connector* connector, const drm_display_mode* mode)
{
    // An inferred mode must fit, in both width and height, inside a mode the sink really
    // announced. With an empty list nothing qualifies, and inferred modes added earlier cannot
    // raise the limit because they passed the same test.
    bool ok = false;
    int refresh = drm_mode_vrefresh(mode);
    for (drm_display_mode* m : mode_list(&connector->probed_modes)) {
        if (mode->hdisplay == m->hdisplay && mode->vdisplay == m->vdisplay && drm_mode_vrefresh(m) == refresh)
            return false;
        if (mode->hdisplay <= m->hdisplay && mode->vdisplay <= m->vdisplay)
            ok = true;
    }
    return ok;
}

int add_range_modes(drm_connector* connector, const edid* e, const uint8_t* t)
{
    drm_device* dev = connector->dev;
    int count = 0;
    for (const drm_mode_timing& dmt : drm_dmt_modes) {
        // Tested on the stack first, so only rows that pass cost an allocation.
        drm_display_mode probe = timing_as_mode(dmt);
        if (!mode_in_range(&probe, e, t) || !valid_inferred_mode(connector, &probe))
            continue;
        drm_display_mode* mode = drm_mode_from_timing(dev, dmt);
        if (mode)
            probed_add(connector, mode, &count);
    }
    if (!edid_rev_ge(e, 2))
        return count;

    // Byte 10 names the formula: 0x00 and 0x02 mean GTF, and 0x04 means CVT from 1.4 on. Other
    // values allow no generated modes, only the table rows above.
    bool gtf = t[10] == 0x00 || t[10] == 0x02;
    bool cvt = t[10] == 0x04 && edid_rev_ge(e, 4);
    if (!gtf && !cvt)
        return count;
    bool rb = drm_monitor_supports_rb(e);
    for (const minimode& m : extra_modes) {
        drm_display_mode* mode = gtf ? drm_gtf_mode(dev, m.w, m.h, m.refresh, false, 0)
                                     : drm_cvt_mode(dev, m.w, m.h, m.refresh, rb, false, false);
        if (!mode)
            break;
        // The same 1366 correction as in drm_mode_std, made before the range and duplicate checks
        // so that they see the final width.
        if (mode->hdisplay == 1368 && mode->vdisplay == 768) {
            mode->hdisplay = 1366;
            mode->hsync_start--;
            mode->hsync_end--;
            drm_mode_set_name(mode);
        }
        // Generated modes must exist before they can be tested, so a rejected one has to be
        // destroyed here.
        if (!mode_in_range(mode, e, t) || !valid_inferred_mode(connector, mode)) {
            drm_mode_destroy(dev, mode);
            continue;
        }
        probed_add(connector, mode, &count);
    }
    return count;
}

int add_inferred_modes(drm_connector* connector, const edid* e)
{
    int count = 0;
    for_each_edid_descriptor(e, [&](const uint8_t* d) {
        if (edid_is_descriptor(d, EDID_DETAIL_MONITOR_RANGE))
            count += add_range_modes(connector, e, d);
    });
    return count;
}

// ---- preferred fix-up and display information ----

void edid_fixup_preferred(drm_connector* connector, uint32_t quirks)
{
    int target = (quirks & EDID_QUIRK_PREFER_LARGE_75) ? 75 : 60;
    if (list_empty(&connector->probed_modes))
        return;
    // Valid only because the list is not empty; otherwise the head itself would be taken for a
    // mode.
    drm_display_mode* preferred = container_of(connector->probed_modes.next, drm_display_mode, head);
    // Modes made from VICs carry a vrefresh of 0, so their rate is computed when needed.
    auto refresh = [](const drm_display_mode* m) { return m->vrefresh ? m->vrefresh : drm_mode_vrefresh(m); };
    for (drm_display_mode* cur : mode_list(&connector->probed_modes)) {
        // Clears the flag on every mode, including the current candidate, so that exactly one
        // carries it after the loop.
        cur->type &= ~DRM_MODE_TYPE_PREFERRED;
        if (cur == preferred)
            continue;
        int cur_size = cur->hdisplay * cur->vdisplay;
        int pref_size = preferred->hdisplay * preferred->vdisplay;
        // The larger area wins, and the refresh closest to the target settles ties. With a target
        // of 75, a 1280x1024 mode at 75 Hz beats the same size at 60 Hz. On equal distance the
        // earlier mode stays.
        if (cur_size > pref_size)
            preferred = cur;
        else if (cur_size == pref_size && abs(target - refresh(cur)) < abs(target - refresh(preferred)))
            preferred = cur;
    }
    preferred->type |= DRM_MODE_TYPE_PREFERRED;
}

void drm_add_display_info(const edid* e, drm_display_info* info)
{
    info->width_mm = e->width_cm * 10;
    info->height_mm = e->height_cm * 10;
    // Cleared first, so an analog sink or one before 1.3 ends up with 0, meaning unknown, and not
    // with values left from an earlier EDID.
    info->bpc = 0;
    info->color_formats = 0;
    if (!edid_rev_ge(e, 3))
        return;
    if (!(e->input & DRM_EDID_INPUT_DIGITAL))
        return;

    if (const uint8_t* cea = drm_find_cea_extension(e)) {
        info->cea_rev = cea[1];
        info->color_formats |= DRM_COLOR_FORMAT_RGB444;
        if (cea[3] & EDID_CEA_YCRCB444)
            info->color_formats |= DRM_COLOR_FORMAT_YCRCB444;
        if (cea[3] & EDID_CEA_YCRCB422)
            info->color_formats |= DRM_COLOR_FORMAT_YCRCB422;

        int start, end;
        if (!cea_db_offsets(cea, &start, &end)) {
            // The block walk cannot be stopped, so this flag makes later blocks be ignored once
            // one has supplied deep colour depths.
            bool done = false;
            for_each_cea_db(cea, start, end, [&](const uint8_t* db) {
                if (done || !cea_db_is_hdmi_vsdb(db))
                    return;
                // An HDMI sink is given 8 bits per component unless its deep colour flags say
                // more.
                info->bpc = 8;
                // Byte 6 holds the deep colour flags and exists only in payloads of at least 6
                // bytes.
                if (cea_db_payload_len(db) < 6)
                    return;
                struct deep_colour {
                    uint8_t bit, mode;
                    int bpc;
                };
                constexpr deep_colour dcs[] = {{1 << 4, 0x10, 10}, {1 << 5, 0x20, 12}, {1 << 6, 0x40, 16}};
                int dc_bpc = 0;
                // The rows ascend in depth, so the highest supported one is left in dc_bpc: with
                // bits 4 and 5 set it ends as 12, while both modes are recorded.
                for (const auto& dc : dcs) {
                    if (db[6] & dc.bit) {
                        info->edid_hdmi_dc_modes |= dc.mode;
                        dc_bpc = dc.bpc;
                    }
                }
                if (!dc_bpc)
                    return;
                info->bpc = uint32_t(dc_bpc);
                info->color_formats |= DRM_COLOR_FORMAT_RGB444;
                if (db[6] & (1 << 3))
                    info->color_formats |= DRM_COLOR_FORMAT_YCRCB444;
                done = true;
            });
        }
    }

    if (!edid_rev_ge(e, 4))
        return;
    constexpr uint32_t depth_bpc[8] = {0, 6, 8, 10, 12, 14, 16, 0};
    // From 1.4 on, the input byte's depth replaces the one derived from HDMI, even when its code
    // maps to 0. An input of 0xA5 has code 2, so 8 bits. Colour formats, by contrast, are only
    // added to.
    info->bpc = depth_bpc[(e->input & DRM_EDID_DIGITAL_DEPTH_MASK) >> 4];
    info->color_formats |= DRM_COLOR_FORMAT_RGB444;
    if (e->features & DRM_EDID_FEATURE_RGB_YCRCB444)
        info->color_formats |= DRM_COLOR_FORMAT_YCRCB444;
    if (e->features & DRM_EDID_FEATURE_RGB_YCRCB422)
        info->color_formats |= DRM_COLOR_FORMAT_YCRCB422;
}

}  // namespace

// Unpacks three 5-bit letters, stored high bits first with 1 standing for A. The bytes 0x4C 0x2D
// give 19, 1 and 13, which is SAM.
void edid_vendor_name(const edid* e, char out[4])
{
    out[0] = char(((e->mfg_id[0] & 0x7c) >> 2) + '@');
    out[1] = char((((e->mfg_id[0] & 0x3) << 3) | ((e->mfg_id[1] & 0xe0) >> 5)) + '@');
    out[2] = char((e->mfg_id[1] & 0x1f) + '@');
    out[3] = 0;
}

uint32_t edid_get_quirks(const edid* e)
{
    char vendor[4];
    edid_vendor_name(e, vendor);
    // The product code is little-endian, unlike the vendor id.
    uint16_t product = uint16_t(e->prod_code[0] | e->prod_code[1] << 8);
    for (const auto& q : edid_quirk_list)
        if (!memcmp(q.vendor, vendor, 3) && q.product == product)
            return q.quirks;
    return 0;
}

// Passes every 18-byte slot to the callback, timings and descriptors alike, so callbacks must tell
// them apart by the pixel clock. The pointers refer to the EDID itself, whose buffer must hold all
// the extension blocks it announces.
void drm_for_each_detailed_block(const edid* e, detailed_cb cb, void* closure)
{
    if (!e)
        return;
    for (const auto& t : e->detailed_timings)
        cb(&t, closure);
    const uint8_t* raw = edid_bytes(e);
    for (int i = 1; i <= e->extensions; i++) {
        const uint8_t* ext = raw + size_t(i) * EDID_LENGTH;
        int first, count;
        if (ext[0] == CEA_EXT) {
            // Below 4 the offset would point into the block's own header.
            first = ext[2];
            // Timings may fill the block up to its checksum at byte 127. With an offset of 4, 123
            // / 18 gives 6 slots.
            count = first >= 4 ? (127 - first) / 18 : 0;
        } else if (ext[0] == VTB_EXT && ext[1] == 1) {
            first = 5;
            // The count comes from the block, and six slots are the most that fit: 5 + 6 * 18 =
            // 113.
            count = ext[2] < 6 ? ext[2] : 6;
        } else {
            continue;
        }
        for (int n = 0; n < count; n++)
            cb(reinterpret_cast<const detailed_timing*>(ext + first + 18 * n), closure);
    }
}

// Returns a new mode that the caller owns, or null. Blanking must match exactly, so a caller that
// would accept either kind has to ask twice, as drm_mode_std does.
drm_display_mode* drm_mode_find_dmt(drm_device* dev, int hsize, int vsize, int fresh, bool rb)
{
    for (const drm_mode_timing& t : drm_dmt_modes) {
        if (t.hdisplay != hsize || t.vdisplay != vsize)
            continue;
        drm_display_mode probe = timing_as_mode(t);
        // The wanted rate is a whole number, so it is compared with the rate computed from the
        // row's timings.
        if (drm_mode_vrefresh(&probe) != fresh || mode_is_rb(&probe) != rb)
            continue;
        return drm_mode_from_timing(dev, t);
    }
    return nullptr;
}

// Returns 0 when no CEA mode has these timings at its normal or alternate clock.
uint8_t drm_match_cea_mode(const drm_display_mode* mode) { return match_table(mode, edid_cea_modes); }

uint8_t drm_match_hdmi_mode(const drm_display_mode* mode) { return match_table(mode, edid_4k_modes); }

drm_picture_aspect_ratio drm_get_cea_aspect_ratio(uint8_t video_code)
{
    // Codes beyond the table report no aspect ratio instead of reading past its end.
    if (video_code >= DRM_CEA_MODE_COUNT)
        return HDMI_PICTURE_ASPECT_NONE;
    return edid_cea_modes[video_code].picture_aspect_ratio;
}

int drm_add_edid_modes(drm_connector* connector, edid* e)
{
    if (!e)
        return 0;
    if (!drm_edid_is_valid(e)) {
        print_log("Warning %s %s: EDID invalid.\n", "drm_add_edid_modes", connector->name);
        return 0;
    }
    uint32_t quirks = edid_get_quirks(e);
    // Detailed timings go first so that they head the list, and later sources give way to them.
    int count = add_detailed_modes(connector, e, quirks);
    count += add_cvt_modes(connector, e);
    count += add_standard_modes(connector, e);
    count += add_established_modes(connector, e);
    count += add_cea_modes(connector, e);
    count += add_alternate_cea_modes(connector, e);
    // Only sinks that set this bit accept modes they did not list, so range limits alone are not
    // enough to infer any.
    if (e->features & DRM_EDID_FEATURE_DEFAULT_GTF)
        count += add_inferred_modes(connector, e);
    // Runs once all sources are in, since it picks the largest mode of the whole list.
    if (quirks & (EDID_QUIRK_PREFER_LARGE_60 | EDID_QUIRK_PREFER_LARGE_75))
        edid_fixup_preferred(connector, quirks);
    drm_add_display_info(e, &connector->display_info);
    // The forced depths come after drm_add_display_info, which would overwrite them.
    if (quirks & EDID_QUIRK_FORCE_8BPC)
        connector->display_info.bpc = 8;
    if (quirks & EDID_QUIRK_FORCE_12BPC)
        connector->display_info.bpc = 12;
    return count;
}

int drm_add_modes_noedid(drm_connector* connector, int hdisplay, int vdisplay)
{
    drm_device* dev = connector->dev;
    int count = 0;
    for (const drm_mode_timing& t : drm_dmt_modes) {
        // The size limit applies only when both dimensions are positive; otherwise modes of every
        // size are offered.
        if (hdisplay > 0 && vdisplay > 0 && (t.hdisplay > hdisplay || t.vdisplay > vdisplay))
            continue;
        drm_display_mode probe = timing_as_mode(t);
        if (drm_mode_vrefresh(&probe) > NOEDID_MAX_REFRESH)
            continue;
        drm_display_mode* mode = drm_mode_from_timing(dev, t);
        if (mode)
            probed_add(connector, mode, &count);
    }
    return count;
}

// Only sets the flag: every mode of this size gets it, whatever its refresh, and modes already
// preferred stay so. If the size is not listed, nothing changes.
void drm_set_preferred_mode(drm_connector* connector, int hpref, int vpref)
{
    for (drm_display_mode* mode : mode_list(&connector->probed_modes))
        if (mode->hdisplay == hpref && mode->vdisplay == vpref)
            mode->type |= DRM_MODE_TYPE_PREFERRED;
}
