// The option is read from its last character backwards, so that each marker
// ('@', '-', 'x') finds its number right after it and the flags at the end
// are checked against what has already been seen.
#include "framework/drm/modeset/drm_cmdline_mode.h"

#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_cvt.h"
#include "framework/drm/modeset/drm_modes.h"
#include "host/lib/string.h"
#include "host/log.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Base-10 signed parse from s; *end gets the first character not used.
int32_t parse_int(const char* s, const char** end)
{
    bool negative = false;
    // Either sign is consumed, but only '-' makes the result negative. With no digits after it the
    // result is 0.
    if (*s == '-' || *s == '+')
        negative = *s++ == '-';
    int64_t value = 0;
    while (is_digit(*s)) {
        // Growth stops once the limit is reached, so the 64-bit value cannot overflow however many
        // digits follow. They are still consumed, leaving *end past the whole number: 99999999999
        // yields 2147483647.
        if (value < 0x7fffffff)
            value = value * 10 + (*s - '0');
        s++;
    }
    if (value > 0x7fffffff)
        value = 0x7fffffff;
    *end = s;
    return int32_t(negative ? -value : value);
}

}  // namespace

bool drm_mode_parse_command_line_for_connector(const char* mode_option, const drm_connector* connector,
                                               drm_cmdline_mode* mode)
{
    // Cleared first, so that a null option also leaves it false.
    mode->specified = false;
    if (!mode_option)
        return false;

    const char* name = mode_option;
    int len = int(strlen(name));
    bool yres_seen = false, bpp_seen = false, refresh_seen = false;
    // was_digit means that digits to the right have not yet been claimed by a marker. A marker
    // needs it set and clears it; a flag letter needs it clear, so "M60" is rejected.
    bool cvt = false, rb = false, interlace = false, margins = false, was_digit = false;
    int32_t xres = 0, yres = 0, bpp = 32, refresh = 0;
    int32_t force = DRM_FORCE_UNSPECIFIED;
    bool res_specified = false;
    // Doubles as the loop's stop signal: -1 means no error, otherwise it is the position of the
    // rightmost one.
    int error_at = -1;
    const char* end;

    // For "1024x768MR-24@60" the scan meets '@' and reads 60, '-' and reads 24, then R and M, then
    // 'x' and reads 768. The leading 1024 has no marker before it and is parsed after the loop.
    for (int i = len - 1; i >= 0 && error_at < 0; i--) {
        char c = name[i];
        switch (c) {
        case '@':
            // Anything already seen lies further right, so these tests fix the order: "-24@60"
            // passes and "@60-24" fails. M and R must likewise stand before the bpp and refresh
            // parts.
            if (!refresh_seen && !bpp_seen && !yres_seen && !cvt && !rb && was_digit) {
                refresh = parse_int(&name[i + 1], &end);
                refresh_seen = true;
                was_digit = false;
            } else {
                error_at = i;
            }
            break;
        case '-':
            if (!bpp_seen && !yres_seen && !cvt && !rb && was_digit) {
                bpp = parse_int(&name[i + 1], &end);
                bpp_seen = true;
                was_digit = false;
            } else {
                error_at = i;
            }
            break;
        case 'x':
            if (!yres_seen && was_digit) {
                yres = parse_int(&name[i + 1], &end);
                yres_seen = true;
                was_digit = false;
            } else {
                error_at = i;
            }
            break;
        case 'M':
            if (yres_seen || cvt || was_digit)
                error_at = i;
            else
                cvt = true;
            break;
        case 'R':
            // Testing cvt here forces R to follow M: "MR" passes, while in "RM" the M is seen
            // first and R is an error.
            if (yres_seen || cvt || rb || was_digit)
                error_at = i;
            else
                rb = true;
            break;
        case 'm':
            if (cvt || yres_seen || was_digit)
                error_at = i;
            else
                margins = true;
            break;
        case 'i':
            if (cvt || yres_seen || was_digit)
                error_at = i;
            else
                interlace = true;
            break;
        case 'e':
        case 'd':
        case 'D':
            // A force letter must stand to the right of every number, and only one may appear:
            // "1024x768@60e" passes, "1024x768e@60" does not.
            if (yres_seen || bpp_seen || refresh_seen || was_digit || force != DRM_FORCE_UNSPECIFIED) {
                error_at = i;
            } else if (c == 'e') {
                force = DRM_FORCE_ON;
            } else if (c == 'd') {
                force = DRM_FORCE_OFF;
            } else {
                // Only connectors with both signals can be told to use the digital one.
                bool digital_capable = connector && (connector->connector_type == DRM_MODE_CONNECTOR_DVII ||
                                                     connector->connector_type == DRM_MODE_CONNECTOR_HDMIB);
                force = digital_capable ? DRM_FORCE_ON_DIGITAL : DRM_FORCE_ON;
            }
            break;
        default:
            if (is_digit(c))
                was_digit = true;
            else
                error_at = i;
            break;
        }
    }

    if (error_at < 0) {
        if (yres_seen) {
            xres = parse_int(name, &end);
            if (*end == 'x')
                res_specified = true;
            else
                error_at = int(end - name);
        } else if (len > 0 && is_digit(name[0])) {
            // A leading number with no 'x' after it, as in "1024" or "1024@60", is not a
            // resolution and is rejected.
            error_at = 0;
        }
    }

    if (error_at >= 0) {
        print_log("<4>[drm] parse error at position %i in video mode '%s'\n", error_at, name);
        mode->specified = false;
        return false;
    }

    // Flags alone are a valid option: "e" returns true with specified false, so callers must check
    // both. Sizes, refresh and bpp are written only when given and otherwise keep their old
    // values, so read them only after their flags.
    mode->specified = res_specified;
    if (res_specified) {
        mode->xres = xres;
        mode->yres = yres;
    }
    mode->refresh_specified = refresh_seen;
    if (refresh_seen)
        mode->refresh = refresh;
    mode->bpp_specified = bpp_seen;
    if (bpp_seen)
        mode->bpp = bpp;
    mode->rb = rb;
    mode->cvt = cvt;
    mode->interlace = interlace;
    mode->margins = margins;
    mode->force = force;
    return true;
}

drm_display_mode* drm_mode_create_from_cmdline_mode(drm_device* dev, const drm_cmdline_mode* cmd)
{
    // Without a given refresh rate, 60 is used. The sizes are taken without looking at specified,
    // so the caller must have checked it.
    int refresh = cmd->refresh_specified ? cmd->refresh : 60;
    drm_display_mode* mode;
    // Only the CVT path receives rb, so R without M does not change the timings.
    if (cmd->cvt)
        mode = drm_cvt_mode(dev, cmd->xres, cmd->yres, refresh, cmd->rb, cmd->interlace, cmd->margins);
    else
        mode = drm_gtf_mode(dev, cmd->xres, cmd->yres, refresh, cmd->interlace, cmd->margins);
    if (!mode)
        return nullptr;
    // Or-ed in to keep the type bits that the timing function has set.
    mode->type |= DRM_MODE_TYPE_USERDEF;
    // Has to follow the timing calculation, as it derives the crtc_ fields from it; for interlaced
    // modes the vertical ones are halved, 1080 lines becoming 540.
    drm_mode_set_crtcinfo(mode, CRTC_INTERLACE_HALVE_V);
    return mode;
}

// Returns 1 for every output and leaves *option unwritten, so a caller must initialise its pointer
// before the call.
int get_output_mode_option(const char* output, char** option) { return 1; }
