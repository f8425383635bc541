#include "driver/takeover.h"

#include <initializer_list>

#include "device/vazodu.h"
#include "display/fbdev.h"
#include "display/mode_limits.h"
#include "display/vazodu_mode.h"
#include "driver/cursor.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_gem.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_encoder.h"
#include "framework/drm/modeset/drm_fourcc.h"
#include "framework/drm/modeset/drm_modes.h"
#include "framework/drm/modeset/drm_modeset_lock_all.h"
#include "host/lib/format.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/log.h"
#include "host/memory.h"
#include "host/mutex.h"
#include "platform/core.h"
#include "platform/cpu.h"

namespace {

using connector_list = list_range<drm_connector, &drm_connector::head>;
using crtc_list = list_range<drm_crtc, &drm_crtc::head>;
using mode_list = list_range<drm_display_mode, &drm_display_mode::head>;

constexpr uint32_t NATIVE_MODE_MAX = 16384;
constexpr uint32_t BOOT_REFRESH = 60;

// The first CRTC in list order the encoder can take.
drm_crtc* first_possible_crtc(drm_device* dev, const drm_encoder* encoder)
{
    for (drm_crtc* crtc : crtc_list(&dev->mode_config.crtc_list))
        if (encoder->possible_crtcs & (1u << drm_crtc_index(crtc)))
            return crtc;
    return nullptr;
}

bool is_panel(const drm_connector* connector)
{
    return connector->connector_type == DRM_MODE_CONNECTOR_LVDS || connector->connector_type == DRM_MODE_CONNECTOR_eDP;
}

// A panel's preferred mode becomes its encoder's native mode, scaled to
// full screen. A monitor is left to take each listed mode at its own timing:
// scaling onto its preferred mode would light that mode's refresh instead of
// the one asked for.
void take_native_mode(drm_connector* connector)
{
    if (!is_panel(connector))
        return;
    for (drm_display_mode* mode : mode_list(&connector->modes)) {
        if (!(mode->type & DRM_MODE_TYPE_PREFERRED))
            continue;
        if (uint32_t(mode->hdisplay) > NATIVE_MODE_MAX || uint32_t(mode->vdisplay) > NATIVE_MODE_MAX)
            continue;
        vazodu_encoder* encoder = to_vazodu_encoder(connector->encoder);
        encoder->native_mode = *mode;
        list_init(&encoder->native_mode.head);
        encoder->rmx_type = RMX_FULL;
        return;
    }
}

uint32_t refresh_of(const drm_display_mode* m) { return uint32_t(drm_mode_vrefresh(m)); }
uint32_t refresh_distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }
bool interlaced(const drm_display_mode* m) { return m->flags & DRM_MODE_FLAG_INTERLACE; }
bool fits(drm_device* dev, const drm_display_mode* m)
{
    return mode_fits_framebuffer(dev, uint32_t(m->hdisplay), uint32_t(m->vdisplay));
}
bool same_record(const drm_display_mode* a, const drm_display_mode* b)
{
    return a->hdisplay == b->hdisplay && a->vdisplay == b->vdisplay && refresh_of(a) == refresh_of(b);
}

// The mode records of requests 1 and 2 carry size and refresh but no
// interlace flag: of the modes one record describes, the list offers one,
// the progressive mode before the interlaced one, else the first listed.
bool offered(drm_device* dev, drm_connector* connector, const drm_display_mode* mode)
{
    if (!fits(dev, mode))
        return false;
    bool earlier = true;
    for (drm_display_mode* m : mode_list(&connector->modes)) {
        if (m == mode) {
            earlier = false;
            continue;
        }
        if (!fits(dev, m) || !same_record(m, mode))
            continue;
        if (interlaced(mode) != interlaced(m) ? interlaced(mode) : earlier)
            return false;
    }
    return true;
}

uint32_t count_usable_modes(drm_device* dev, drm_connector* connector)
{
    uint32_t count = 0;
    for (drm_display_mode* mode : mode_list(&connector->modes))
        if (offered(dev, connector, mode))
            ++count;
    return count;
}

// The first connected output with an encoder that has a CRTC and a mode to
// show, else the first with an encoder that has a CRTC; it is routed there.
drm_connector* choose_output(drm_device* dev, drm_crtc** crtc_out)
{
    for (const bool need_mode : {true, false}) {
        for (drm_connector* connector : connector_list(&dev->mode_config.connector_list)) {
            if (connector->status != connector_status_connected)
                continue;
            if (need_mode && count_usable_modes(dev, connector) == 0)
                continue;
            drm_encoder* encoder = connector->encoder;
            if (!encoder && connector->helper_private && connector->helper_private->best_encoder)
                encoder = connector->helper_private->best_encoder(connector);
            if (!encoder)
                continue;
            drm_crtc* crtc = encoder->crtc ? encoder->crtc : first_possible_crtc(dev, encoder);
            if (!crtc)
                continue;
            encoder->crtc = crtc;
            connector->encoder = encoder;
            *crtc_out = crtc;
            return connector;
        }
    }
    return nullptr;
}

void choose_boot_mode(drm_device* dev, drm_connector* connector, const host_display* display, video_mode* mode)
{
    if (mode->width && mode->height)
        return;
    for (drm_display_mode* m : mode_list(&connector->modes)) {
        if (uint32_t(m->hdisplay) == display->width && uint32_t(m->vdisplay) == display->height &&
            drm_mode_vrefresh(m) == int(BOOT_REFRESH)) {
            mode->width = display->width;
            mode->height = display->height;
            mode->refresh = BOOT_REFRESH;
            return;
        }
    }
    for (drm_display_mode* m : mode_list(&connector->modes)) {
        if (mode_fits_framebuffer(dev, uint32_t(m->hdisplay), uint32_t(m->vdisplay))) {
            mode->width = uint32_t(m->hdisplay);
            mode->height = uint32_t(m->vdisplay);
            mode->refresh = uint32_t(drm_mode_vrefresh(m));
            return;
        }
    }
}

// A refresh within this many Hz of the one asked for matches: listed
// refreshes are rounded, and 59.94 Hz is listed as 59 or 60.
constexpr uint32_t REFRESH_SLACK = 1;

// Of the modes of `list` of the requested size that `keep` takes, the one
// nearest the requested refresh; a strict search takes only one within the
// slack.
template <typename Keep>
drm_display_mode* nearest_mode(list_links* list, const video_mode* want, bool strict, Keep keep)
{
    drm_display_mode* best = nullptr;
    uint32_t best_distance = 0;
    for (drm_display_mode* m : mode_list(list)) {
        if (uint32_t(m->hdisplay) != want->width || uint32_t(m->vdisplay) != want->height || !keep(m))
            continue;
        const uint32_t distance = refresh_distance(refresh_of(m), want->refresh);
        if (strict && distance > REFRESH_SLACK)
            continue;
        if (!best || distance < best_distance) {
            best = m;
            best_distance = distance;
        }
    }
    return best;
}

// The offered mode of the requested size nearest the requested refresh.
drm_display_mode* find_mode(drm_device* dev, drm_connector* connector, const video_mode* want, bool strict)
{
    return nearest_mode(&connector->modes, want, strict,
                        [&](const drm_display_mode* m) { return offered(dev, connector, m); });
}

// Of the modes of a size that the last probe dropped for a clock or link
// limit, the one nearest the refresh.
const drm_display_mode* dropped_mode(drm_connector* connector, const video_mode* want, bool strict)
{
    return nearest_mode(&connector->pruned_modes, want, strict, [](const drm_display_mode* m) {
        uint32_t max_khz;
        return vazodu_mode_refused_by(m, &max_khz);
    });
}

// A clock in MHz, to the tenth where it has one.
int format_mhz(char* buf, size_t size, uint32_t khz)
{
    const uint32_t tenths = (khz + 50) / 100;
    if (tenths % 10)
        return ksnprintf(buf, size, "%u.%u", tenths / 10, tenths % 10);
    return ksnprintf(buf, size, "%u", tenths / 10);
}

// ": WxH@R needs a X MHz pixel clock, past the Y MHz of <limit>" for a
// dropped mode; nothing without one.
void format_limit(char* buf, size_t size, const drm_display_mode* dropped)
{
    uint32_t max_khz = 0;
    const vazodu_mode_limit* limit = dropped ? vazodu_mode_refused_by(dropped, &max_khz) : nullptr;
    if (!limit) {
        if (size)
            buf[0] = 0;
        return;
    }
    char clock[16], max[16];
    format_mhz(clock, sizeof clock, uint32_t(dropped->clock));
    format_mhz(max, sizeof max, max_khz);
    ksnprintf(buf, size, ": %dx%d@%d needs a %s MHz pixel clock, past the %s MHz of %s", dropped->hdisplay,
              dropped->vdisplay, drm_mode_vrefresh(dropped), clock, max, limit->what);
}

constexpr size_t REASON_SIZE = 256;

// Why no mode answers a request: the monitor lacks the size or the refresh
// (or the probe dropped it for a clock or link limit, which is named), or the
// mode is larger than the framebuffer the host's desktop lives in (the block
// held back at the start of VRAM).
void describe_refusal(drm_device* dev, drm_connector* connector, const video_mode* want, char (&why)[REASON_SIZE])
{
    char limit[REASON_SIZE];
    bool sized = false;
    for (drm_display_mode* m : mode_list(&connector->modes))
        sized |= uint32_t(m->hdisplay) == want->width && uint32_t(m->vdisplay) == want->height;
    if (!sized) {
        format_limit(limit, sizeof limit, dropped_mode(connector, want, false));
        ksnprintf(why, sizeof why, "%s offers no %ux%u mode%s", connector->name, want->width, want->height, limit);
        return;
    }
    if (!mode_fits_framebuffer(dev, want->width, want->height)) {
        const uint32_t bpp = get_desktop_bpp();
        const uint64_t bytes = uint64_t(vazodu_align_pitch(vazodu_get_device(dev), want->width, bpp, false)) *
                               (bpp / 8) * want->height;
        const uint64_t holds = main_framebuffer_object ? main_framebuffer_object->size : 0;
        ksnprintf(why, sizeof why, "%ux%u at %u bpp needs %llu bytes, the framebuffer holds %llu", want->width,
                  want->height, bpp, static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(holds));
        return;
    }
    format_limit(limit, sizeof limit, dropped_mode(connector, want, true));
    ksnprintf(why, sizeof why, "%s offers %ux%u at no refresh within %u Hz of %u%s", connector->name, want->width,
              want->height, REFRESH_SLACK, want->refresh, limit);
}

void log_refusal(drm_device* dev, drm_connector* connector, const video_mode* want)
{
    char why[REASON_SIZE];
    describe_refusal(dev, connector, want, why);
    print_log("DRM Error set_mode: %s\n", why);
}

// Why a monitor offers no mode at all: each mode its probe dropped, with the
// clock or link limit that dropped it, and each mode larger than the
// framebuffer.
void log_no_mode(drm_device* dev, drm_connector* connector)
{
    uint32_t others = 0, scaled = 0;
    for (const drm_display_mode* m : mode_list(&connector->pruned_modes)) {
        uint32_t max_khz = 0;
        const vazodu_mode_limit* refused = vazodu_mode_refused_by(m, &max_khz);
        // A panel's smaller mode runs at the panel's own timing: its own
        // clock was not what the limit refused.
        if (refused && uint32_t(m->clock) <= max_khz) {
            ++scaled;
            continue;
        }
        char limit[REASON_SIZE];
        format_limit(limit, sizeof limit, m);
        if (limit[0])
            print_log("DRM Error set_mode: %s shows no mode%s\n", connector->name, limit);
        else
            ++others;
    }
    if (scaled)
        print_log("DRM Error set_mode: %s shows no mode: its %u smaller modes are scaled onto the panel's own timing, "
                  "refused with it\n",
                  connector->name, scaled);
    for (const drm_display_mode* m : mode_list(&connector->modes)) {
        if (fits(dev, m))
            continue;
        char why[REASON_SIZE];
        const video_mode want{uint32_t(m->hdisplay), uint32_t(m->vdisplay), 0, refresh_of(m)};
        describe_refusal(dev, connector, &want, why);
        print_log("DRM Error set_mode: %s shows no mode: %s\n", connector->name, why);
    }
    if (others)
        print_log("DRM Error set_mode: %s shows no mode: %u more of its modes refused by the output\n", connector->name,
                  others);
    if (list_empty(&connector->pruned_modes) && list_empty(&connector->modes))
        print_log("DRM Error set_mode: %s shows no mode: its monitor lists none\n", connector->name);
}

// A boot that lit another mode than the one asked for says so, and why.
void log_substitution(drm_device* dev, drm_connector* connector, const video_mode* asked, const host_display* lit)
{
    if (lit->width == asked->width && lit->height == asked->height &&
        refresh_distance(lit->refresh, asked->refresh) <= REFRESH_SLACK)
        return;
    char why[REASON_SIZE];
    {
        mutex_guard lock(dev->mode_config.mutex);
        if (find_mode(dev, connector, asked, true))
            ksnprintf(why, sizeof why, "setting it failed");
        else
            describe_refusal(dev, connector, asked, why);
    }
    print_log("Info set_mode: asked %ux%u@%u, lit %ux%u@%u: %s\n", asked->width, asked->height, asked->refresh,
              lit->width, lit->height, lit->refresh, why);
}

// The mode a boot falls back to when the one it was given cannot be set:
// the monitor's preferred mode, else the largest mode offered (of equal
// sizes the refresh nearest the boot's 60 Hz). False when none differs from
// the one that failed.
bool fallback_mode(drm_device* dev, drm_connector* connector, const video_mode* failed, video_mode* out)
{
    auto differs = [&](const drm_display_mode* m) {
        return uint32_t(m->hdisplay) != failed->width || uint32_t(m->vdisplay) != failed->height ||
               refresh_of(m) != failed->refresh;
    };
    auto area = [](const drm_display_mode* m) { return uint64_t(uint32_t(m->hdisplay)) * uint32_t(m->vdisplay); };
    auto off_boot_rate = [](const drm_display_mode* m) { return refresh_distance(refresh_of(m), BOOT_REFRESH); };
    const drm_display_mode* best = nullptr;
    for (drm_display_mode* m : mode_list(&connector->modes)) {
        if (!offered(dev, connector, m) || !differs(m))
            continue;
        if (m->type & DRM_MODE_TYPE_PREFERRED) {
            best = m;
            break;
        }
        if (!best || area(m) > area(best) || (area(m) == area(best) && off_boot_rate(m) < off_boot_rate(best)))
            best = m;
    }
    if (!best)
        return false;
    *out = {uint32_t(best->hdisplay), uint32_t(best->vdisplay), failed->bpp, refresh_of(best)};
    return true;
}

// What a mode set changes of the console framebuffer, kept to put back when
// it fails so that the record always describes what is scanned out.
struct framebuffer_shape {
    uint32_t width, height;
    uint32_t pitches[4];
    uint32_t pixel_format;
    int32_t bits_per_pixel, depth;
};

framebuffer_shape shape_of(const drm_framebuffer* fb)
{
    return {fb->width,
            fb->height,
            {fb->pitches[0], fb->pitches[1], fb->pitches[2], fb->pitches[3]},
            fb->pixel_format,
            fb->bits_per_pixel,
            fb->depth};
}

void reshape(drm_framebuffer* fb, const framebuffer_shape& s)
{
    fb->width = s.width;
    fb->height = s.height;
    for (int i = 0; i < 4; ++i)
        fb->pitches[i] = s.pitches[i];
    fb->pixel_format = s.pixel_format;
    fb->bits_per_pixel = s.bits_per_pixel;
    fb->depth = s.depth;
}

// The desktop's shape at a new size: 16-bit desktops scan out 5-6-5, all
// others 8-8-8 with the top byte unused.
framebuffer_shape desktop_shape(const vazodu_device* rdev, uint32_t width, uint32_t height)
{
    const uint32_t bpp = get_desktop_bpp();
    const uint32_t pitch = vazodu_align_pitch(rdev, width, bpp, false) * (bpp / 8);
    if (bpp == 16)
        return {width, height, {pitch, pitch, pitch, pitch}, DRM_FORMAT_RGB565, 16, 16};
    return {width, height, {pitch, pitch, pitch, pitch}, DRM_FORMAT_XRGB8888, 32, 24};
}

}  // namespace

uint32_t get_desktop_bpp()
{
    const host_display* display = GetDisplay();
    return display ? display->bpp : 0;
}

bool mode_fits_framebuffer(drm_device* dev, uint32_t width, uint32_t height)
{
    if (!main_framebuffer_object)
        return false;
    const uint32_t bpp = get_desktop_bpp();
    const uint64_t pitch = vazodu_align_pitch(vazodu_get_device(dev), width, bpp, false);
    return uint64_t(bpp / 8) * height * pitch <= main_framebuffer_object->size;
}

int set_mode(drm_device* dev, drm_connector* connector, drm_crtc* crtc, const video_mode* want, bool strict)
{
    static constexpr const char* self = "set_mode";
    drm_modeset_lock_all(dev);
    drm_display_mode* mode = find_mode(dev, connector, want, strict);
    if (!mode) {
        print_log("DRM Error %s: no usable mode %dx%d@%d\n", self, want->width, want->height, want->refresh);
        log_refusal(dev, connector, want);
        drm_modeset_unlock_all(dev);
        return -1;
    }
    drm_mode_set_crtcinfo(mode, CRTC_INTERLACE_HALVE_V);

    drm_framebuffer* fb = main_framebuffer;
    const framebuffer_shape before = shape_of(fb);
    const framebuffer_shape after = desktop_shape(vazodu_get_device(dev), want->width, want->height);
    reshape(fb, after);

    crtc->enabled = true;
    host_display_record->crtc = crtc;
    drm_connector* connectors[] = {connector};
    drm_mode_set set{fb, crtc, mode, 0, 0, connectors, 1};
    const int r = drm_crtc_set_config(&set);
    if (r) {
        print_log("DRM Error failed to set mode %d_%d on crtc %p\n", fb->width, fb->height, crtc);
        reshape(fb, before);
    }
    drm_modeset_unlock_all(dev);

    select_crtc_cursor(host_display_record->current_cursor);
    show_crtc_cursor(crtc);
    if (r)
        return r;

    host_display_record->width = want->width;
    host_display_record->height = want->height;
    host_display_record->refresh = uint32_t(drm_mode_vrefresh(mode));
    SetScreen(want->width - 1, want->height - 1, after.pitches[0]);
    return 0;
}

int init_modeset_display(drm_device* dev, video_mode* boot)
{
    drm_connector* connector;
    drm_crtc* crtc = nullptr;
    const bool asked = boot->width && boot->height;
    const video_mode asked_mode = *boot;
    {
        mutex_guard lock(dev->mode_config.mutex);
        connector = choose_output(dev, &crtc);
        if (!connector)
            return -1;
        if (vazodu_get_device(dev)->family >= CHIP_RS600)
            take_native_mode(connector);

        host_display* display = GetDisplay();
        display->crtc = crtc;
        display->drm_device = dev;
        display->connector = connector;
        host_display_record = display;
        display->mode_count = count_usable_modes(dev, connector);

        install_cursor_hooks(display, select_crtc_cursor, move_crtc_cursor);
        choose_boot_mode(dev, connector, display, boot);
    }
    // A mode nobody can show must not leave the desktop dark: the fallback
    // is taken at once, and the line that says what was lit says why.
    video_mode fallback;
    bool usable, found;
    {
        mutex_guard lock(dev->mode_config.mutex);
        usable = boot->width && boot->height && find_mode(dev, connector, boot, false);
        found = fallback_mode(dev, connector, boot, &fallback);
    }
    bool lit = false;
    if (usable || (!found && boot->width && boot->height)) {
        lit = set_mode(dev, connector, crtc, boot, false) == 0;
    } else if (!found) {
        mutex_guard lock(dev->mode_config.mutex);
        log_no_mode(dev, connector);
    }
    if (!lit && found) {
        print_log("Info set_mode: falling back to %dx%d@%d\n", fallback.width, fallback.height, fallback.refresh);
        lit = set_mode(dev, connector, crtc, &fallback, false) == 0;
        if (lit)
            *boot = fallback;
    }
    if (lit && asked)
        log_substitution(dev, connector, &asked_mode, host_display_record);
    show_crtc_cursor(crtc);
    return 0;
}

bool init_display(vazodu_device* rdev, video_mode*)
{
    static constexpr const char* self = "init_display";
    print_log("enter %s\n", self);
    host_display* display = GetDisplay();
    host_display_record = display;
    display->drm_device = rdev->ddev;
    {
        irq_guard irqs;
        install_cursor_hooks(display, select_cursor_crtc0, move_cursor_crtc0);
        show_cursor_crtc0();
    }
    print_log("leave %s\n", self);
    return true;
}

void vazodu_display_takeover(vazodu_device* rdev)
{
    if (modeset_enabled)
        init_modeset_display(rdev->ddev, &boot_mode);
    else
        init_display(rdev, &boot_mode);
}

int set_user_mode(const video_mode* mode)
{
    const host_display* display = host_display_record;
    if (!display || !display->connector || !mode->width || !mode->height || !mode->refresh)
        return -1;
    if (mode->width == display->width && mode->height == display->height && mode->refresh == display->refresh)
        return -1;
    return set_mode(static_cast<drm_device*>(display->drm_device), static_cast<drm_connector*>(display->connector),
                    static_cast<drm_crtc*>(display->crtc), mode, true);
}

int get_video_modes(void* modes, void* user_count)
{
    host_display* display = host_display_record;
    uint32_t count;
    if (!display || !display->connector || read_user_block(user_count, &count))
        return -1;
    if (count == 0)
        return write_user_block(user_count, display->mode_count) ? -1 : 0;
    if (!modes)
        return -1;
    if (count > display->mode_count)
        count = display->mode_count;
    // The whole array must be the caller's before any record is written.
    if (!user_range_ok(reinterpret_cast<uintptr_t>(modes), uint64_t(count) * sizeof(video_mode)))
        return -1;

    auto* records = static_cast<video_mode*>(kcalloc(count ? count : 1, sizeof(video_mode)));
    if (!records)
        return -1;
    drm_device* dev = static_cast<drm_device*>(display->drm_device);
    auto* connector = static_cast<drm_connector*>(display->connector);
    const uint32_t bpp = get_desktop_bpp();
    uint32_t written = 0;
    {
        mutex_guard lock(dev->mode_config.mutex);
        for (drm_display_mode* m : mode_list(&connector->modes)) {
            if (written == count)
                break;
            if (!offered(dev, connector, m))
                continue;
            records[written++] = {uint32_t(m->hdisplay), uint32_t(m->vdisplay), bpp, refresh_of(m)};
        }
    }
    int r = 0;
    if (copy_to_user(modes, records, written * sizeof(video_mode)) ||
        write_user_block(user_count, written))
        r = -1;
    kfree(records);
    return r;
}
