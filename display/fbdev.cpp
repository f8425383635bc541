// The console framebuffer on the device's main framebuffer buffer object.
// No buffer is allocated for the console: the memory the device core holds
// back at the start of VRAM is what the console and the host desktop show.
#include "display/fbdev.h"

#include "device/bo.h"
#include "device/ttm.h"
#include "device/vazodu.h"
#include "display/crtc_hooks.h"
#include "display/outputs.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_gem.h"
#include "framework/drm/helpers/drm_crtc_helper.h"
#include "framework/drm/modeset/drm_fourcc.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/log.h"
#include "host/mutex.h"
#include "host/pci.h"

// Puts the console on memory that the device already owns and publishes the resulting framebuffer
// and its GEM object in two globals. vazodu_fbdev_init creates the per-device state and starts the
// DRM helper, whose initial configuration calls back into vazodu_fbdev_probe to describe the
// surface. That state hangs on rdev->mode_info.rfbdev, and the connector hooks, the teardown and
// the buffer test treat a null there as "no console".
drm_framebuffer* main_framebuffer;
drm_gem_object* main_framebuffer_object;

namespace {

constexpr uint32_t CONSOLE_CONNECTORS = 4;
constexpr uint32_t SMALL_VRAM = 0x2000000;           // 32 MiB and less: an 8-bpp console
constexpr uint16_t EIGHT_BPP_CONSOLE_DEVICES[] = {0x515E, 0x5969};
constexpr uint64_t LEGACY_SCANOUT_LIMIT = 0x8000000;  // families 0-17 scan out of the first 128 MiB
constexpr uint32_t LARGE_PITCH_FAMILY = CHIP_RS600;   // from here pitches are fetched in larger units
constexpr const char* CONSOLE_ID = "vazodudrmfb";

// With no initial_config hook the DRM helper chooses the connectors' modes and CRTCs itself.
const drm_fb_helper_ops vazodu_fb_helper_ops = {
    .gamma_set = vazodu_fb_gamma_set,
    .gamma_get = vazodu_fb_gamma_get,
    .fb_probe = vazodu_fbdev_probe,
    .initial_config = nullptr,
};

const fb_ops vazodu_fbdev_ops = {
    .check_var = drm_fb_helper_check_var,
    .set_par = drm_fb_helper_set_par,
    .setcmap = drm_fb_helper_setcmap,
    .blank = drm_fb_helper_blank,
};

// The result is the preferred bits per pixel handed to the helper. A listed device gets 8 whatever
// its memory size, and exactly 32 MiB still counts as small.
uint32_t console_depth(const vazodu_device* rdev)
{
    for (uint16_t id : EIGHT_BPP_CONSOLE_DEVICES)
        if (rdev->pdev->device == id)
            return 8;
    return rdev->mc.mc_vram_size <= SMALL_VRAM ? 8 : 32;
}

// The cast is valid only while helper is the first member, which the assertion below enforces.
vazodu_fbdev* fbdev_of(drm_fb_helper* helper) { return reinterpret_cast<vazodu_fbdev*>(helper); }
static_assert(offsetof(vazodu_fbdev, helper) == 0);

}  // namespace

// Rounds a width up to the pitch the display hardware can fetch, in pixels and not bytes. For 1366
// pixels at 32 bpp the large mask 63 gives 1408 and the small mask 15 gives 1376. The masks are
// one less than a power of two, which the rounding needs; an unknown depth has mask 0 and keeps
// the width.
uint32_t vazodu_align_pitch(const vazodu_device* rdev, uint32_t width, uint32_t bpp, bool tiled)
{
    const bool large = rdev->family >= LARGE_PITCH_FAMILY || tiled;
    uint32_t mask;
    switch (bpp / 8) {
    case 1: mask = large ? 255 : 127; break;
    case 2: mask = large ? 127 : 31; break;
    case 3:
    case 4: mask = large ? 63 : 15; break;
    default: mask = 0; break;
    }
    return (width + mask) & ~mask;
}

int vazodu_fbdev_probe(drm_fb_helper* helper, drm_fb_helper_surface_size* sizes)
{
    vazodu_fbdev* rfbdev = fbdev_of(helper);
    vazodu_device* rdev = rfbdev->rdev;
    drm_device* dev = rdev->ddev;

    // Packed 24-bit pixels are widened before the format is chosen, so that the format, the pitch
    // and the size the helper sees all agree.
    if (sizes->surface_bpp == 24 && rdev->family >= LARGE_PITCH_FAMILY)
        sizes->surface_bpp = 32;

    drm_mode_fb_cmd2 mode_cmd{};
    mode_cmd.width = sizes->surface_width;
    mode_cmd.height = sizes->surface_height;
    mode_cmd.pixel_format = drm_legacy_fb_format(sizes->surface_bpp, sizes->surface_depth);
    uint32_t depth = 0;
    int bpp = 0;
    drm_fb_get_bpp_depth(mode_cmd.pixel_format, &depth, &bpp);
    const uint32_t bytes_per_pixel = (static_cast<uint32_t>(bpp) + 1) / 8;
    // The aligned pitch is in pixels, while the framebuffer wants bytes: 1408 pixels at 32 bpp
    // become 5632.
    mode_cmd.pitches[0] = vazodu_align_pitch(rdev, mode_cmd.width, static_cast<uint32_t>(bpp), false) * bytes_per_pixel;

    vazodu_bo* rbo = rdev->mman.stolen_vga_memory;
    if (!rbo)
        return -ENOMEM;
    drm_gem_object* gobj = &rbo->gem_base;
    {
        mutex_guard lock(rdev->gem.mutex);
        // The device's buffer may already be on the GEM list; adding a linked node again would
        // corrupt the list, so the test and the insertion share one lock.
        if (list_empty(&rbo->list))
            list_add_tail(&rbo->list, &rdev->gem.objects);
    }
    vazodu_bo_reserve(rbo);
    // A limit of 0 means no restriction. The pin has to happen with the buffer reserved.
    const uint64_t limit = rdev->family < CHIP_RS600 ? LEGACY_SCANOUT_LIMIT : 0;
    int r = vazodu_bo_pin_restricted(rbo, VAZODU_GEM_DOMAIN_VRAM, limit, nullptr);
    vazodu_bo_unreserve(rbo);
    if (r) {
        // The buffer is the device's own, pinned since its memory came up: a
        // failed extra pin leaves its pin and its reference as they were.
        print_log("DRM Error failed to create fbcon object %d\n", r);
        return r;
    }

    fb_info* info = drm_fb_helper_alloc_fb_info(helper);
    if (IS_ERR(info))
        return PTR_ERR(info);
    info->par = helper;
    info->skip_vt_switch = true;

    r = vazodu_framebuffer_init(dev, &rfbdev->rfb, &mode_cmd, gobj);
    if (r) {
        print_log("DRM Error failed to initialize framebuffer %d\n", r);
        return r;
    }
    drm_framebuffer* fb = &rfbdev->rfb.base;
    helper->fb = fb;

    kstrlcpy(info->fix.id, CONSOLE_ID, sizeof info->fix.id);
    drm_fb_helper_fill_fix(info, fb->pitches[0], static_cast<uint32_t>(fb->depth));
    info->fbops = &vazodu_fbdev_ops;
    info->flags = FBINFO_CAN_FORCE_OUTPUT;
    // Turns the buffer's GPU address into its address in the CPU-visible aperture, by taking its
    // offset within VRAM. A buffer at the very start of VRAM lands exactly on aper_base.
    const uint64_t start = uint64_t(rdev->mc.aper_base) + vazodu_bo_gpu_offset(rbo) - rdev->mc.vram_start;
    info->fix.smem_start = static_cast<uint32_t>(start);
    info->fix.smem_len = static_cast<uint32_t>(vazodu_bo_size(rbo));
    info->screen_size = info->fix.smem_len;
    info->screen_base = static_cast<uint8_t*>(rbo->kptr);
    drm_fb_helper_fill_var(info, helper, sizes->fb_width, sizes->fb_height);
    info->aperture = {dev->mode_config.fb_base, rdev->mc.aper_size};

    // The globals are set only once everything above has succeeded, so a failing probe leaves them
    // as they were.
    main_framebuffer = fb;
    main_framebuffer_object = gobj;
    return 0;
}

// Returns 0 without creating anything when the device has no connectors, so success does not imply
// that a console exists.
int vazodu_fbdev_init(vazodu_device* rdev)
{
    drm_device* dev = rdev->ddev;
    if (list_empty(&dev->mode_config.connector_list))
        return 0;

    const uint32_t depth = console_depth(rdev);
    auto* rfbdev = static_cast<vazodu_fbdev*>(kzalloc(sizeof(vazodu_fbdev)));
    if (!rfbdev)
        return -ENOMEM;
    // Must be set before the initial configuration, because vazodu_fbdev_probe reaches the device
    // through this pointer.
    rfbdev->rdev = rdev;
    rdev->mode_info.rfbdev = rfbdev;

    drm_fb_helper* helper = &rfbdev->helper;
    drm_fb_helper_prepare(dev, helper, &vazodu_fb_helper_ops);
    int r = drm_fb_helper_init(dev, helper, static_cast<int>(rdev->num_crtc), CONSOLE_CONNECTORS);
    if (r == 0) {
        r = drm_fb_helper_add_all_connectors(helper);
        if (r == 0) {
            // Outputs left on without a user are switched off before the console picks its
            // configuration.
            drm_helper_disable_unused(dev);
            r = drm_fb_helper_initial_config(helper, static_cast<int>(depth));
        }
        if (r)
            drm_fb_helper_fini(helper);
    }
    if (r) {
        // Clearing the pointer along with the free makes the other functions here see no console
        // instead of freed memory.
        rdev->mode_info.rfbdev = nullptr;
        kfree(rfbdev);
    }
    return r;
}

void vazodu_fbdev_fini(vazodu_device* rdev)
{
    vazodu_fbdev* rfbdev = rdev->mode_info.rfbdev;
    if (!rfbdev)
        return;
    // rfb.obj is null when no framebuffer was ever built, and then there is nothing to clean up.
    if (rfbdev->rfb.obj)
        drm_framebuffer_cleanup(&rfbdev->rfb.base);
    kfree(rfbdev);
    rdev->mode_info.rfbdev = nullptr;
}

// Without a console there is no list to keep in step.
int vazodu_fbdev_add_connector(vazodu_device* rdev, drm_connector* connector)
{
    vazodu_fbdev* rfbdev = rdev->mode_info.rfbdev;
    return rfbdev ? drm_fb_helper_add_one_connector(&rfbdev->helper, connector) : 0;
}

int vazodu_fbdev_remove_connector(vazodu_device* rdev, drm_connector* connector)
{
    vazodu_fbdev* rfbdev = rdev->mode_info.rfbdev;
    return rfbdev ? drm_fb_helper_remove_one_connector(&rfbdev->helper, connector) : 0;
}

// Tells whether a buffer is the one under the console. Without a console, or before its
// framebuffer has an object, the answer is false for every buffer, null included.
bool vazodu_fbdev_robj_is_fb(vazodu_device* rdev, vazodu_bo* robj)
{
    const vazodu_fbdev* rfbdev = rdev->mode_info.rfbdev;
    return rfbdev && rfbdev->rfb.obj && robj == vazodu_bo_from_gem(rfbdev->rfb.obj);
}
