// The console framebuffer helper: one framebuffer spanning the device's
// displays, chosen at start-up from the connectors' modes, with the
// framebuffer-device operations, the console restore and a hot-plug re-probe.
#pragma once

#include <cstdint>

#include "framework/drm/modeset/drm_crtc.h"
#include "platform/core.h"

struct drm_device;
struct drm_connector;
struct drm_display_mode;
struct drm_framebuffer;
struct drm_fb_helper;

// ---- the framebuffer-device records (allocated by alloc_fb_info) ----
inline constexpr int FB_TYPE_PACKED_PIXELS = 0;
inline constexpr int FB_VISUAL_TRUECOLOR = 2;
inline constexpr int FB_VISUAL_PSEUDOCOLOR = 3;
inline constexpr int FB_ACCELF_TEXT = 1;
enum : int {
    FB_BLANK_UNBLANK = 0,
    FB_BLANK_NORMAL = 1,
    FB_BLANK_VSYNC_SUSPEND = 2,
    FB_BLANK_HSYNC_SUSPEND = 3,
    FB_BLANK_POWERDOWN = 4,
};

struct fb_bitfield {
    uint32_t offset;
    uint32_t length;
    uint32_t msb_right;
};

struct fb_fix_screeninfo {
    char id[16];
    uint32_t smem_start;   // physical start of the frame buffer memory
    uint32_t smem_len;
    uint32_t type;
    uint32_t type_aux;
    uint32_t visual;
    uint16_t xpanstep;
    uint16_t ypanstep;
    uint16_t ywrapstep;
    uint32_t line_length;
    uint32_t mmio_start;
    uint32_t mmio_len;
    uint32_t accel;
};

struct fb_var_screeninfo {
    uint32_t xres, yres;
    uint32_t xres_virtual, yres_virtual;
    uint32_t xoffset, yoffset;
    uint32_t bits_per_pixel;
    fb_bitfield red, green, blue, transp;
    uint32_t activate;
    uint32_t height, width;   // mm, -1 when unknown
    uint32_t accel_flags;
    uint32_t pixclock;
};

struct fb_cmap {
    uint32_t start;
    uint32_t len;
    uint16_t* red;
    uint16_t* green;
    uint16_t* blue;
    uint16_t* transp;   // may be NULL
};

struct fb_info;

// The framebuffer device's operations; an empty slot is not offered.
struct fb_ops {
    int (*check_var)(fb_var_screeninfo* var, fb_info* info);
    int (*set_par)(fb_info* info);
    int (*setcmap)(fb_cmap* cmap, fb_info* info);
    int (*blank)(int blank, fb_info* info);
};

inline constexpr uint32_t FBINFO_CAN_FORCE_OUTPUT = 0x200000;

struct fb_aperture {
    uint32_t base;
    uint32_t size;
};

struct fb_info {
    int node;
    uint32_t flags;
    fb_fix_screeninfo fix;
    fb_var_screeninfo var;
    const fb_ops* fbops;
    uint8_t* screen_base;      // the kernel mapping of the frame buffer memory
    uint32_t screen_size;
    fb_aperture aperture;      // the PCI aperture the memory lies in
    bool skip_vt_switch;
    void* pseudo_palette;
    void* par;   // the helper
};

// ---- the helper ----
struct drm_fb_helper_crtc {
    drm_mode_set mode_set;
    drm_display_mode* desired_mode;
    int x, y;
};

struct drm_fb_helper_connector {
    drm_connector* connector;
};

struct drm_fb_helper_surface_size {
    uint32_t fb_width, fb_height;
    uint32_t surface_width, surface_height;
    uint32_t surface_bpp, surface_depth;
};

struct drm_fb_helper_ops {
    void (*gamma_set)(drm_crtc* crtc, uint16_t red, uint16_t green, uint16_t blue, int regno);
    void (*gamma_get)(drm_crtc* crtc, uint16_t* red, uint16_t* green, uint16_t* blue, int regno);
    int (*fb_probe)(drm_fb_helper* helper, drm_fb_helper_surface_size* sizes);
    bool (*initial_config)(drm_fb_helper* helper, drm_fb_helper_crtc** crtcs, drm_display_mode** modes,
                           int* offsets_x, int* offsets_y, bool* enabled, int width, int height);
};

struct drm_fb_helper {
    drm_framebuffer* fb;
    drm_device* dev;
    int crtc_count;
    drm_fb_helper_crtc* crtc_info;
    int connector_count;
    int connector_info_alloc_count;
    drm_fb_helper_connector** connector_info;
    const drm_fb_helper_ops* funcs;
    fb_info* fbdev;
    uint32_t pseudo_palette[17];
    list_links kernel_fb_list;
    bool delayed_hotplug;
    bool atomic;
};

void drm_fb_helper_prepare(drm_device* dev, drm_fb_helper* helper, const drm_fb_helper_ops* funcs);
int drm_fb_helper_init(drm_device* dev, drm_fb_helper* helper, int crtc_count, int max_connectors);
void drm_fb_helper_fini(drm_fb_helper* helper);
int drm_fb_helper_add_one_connector(drm_fb_helper* helper, drm_connector* connector);
int drm_fb_helper_add_all_connectors(drm_fb_helper* helper);
int drm_fb_helper_remove_one_connector(drm_fb_helper* helper, drm_connector* connector);
// The new record (also stored in fbdev), or ERR_PTR(-ENOMEM).
// A zeroed record; with a private size, a zeroed private area behind it that
// the record's private pointer names. NULL when memory is short.
fb_info* alloc_fb_info(uint32_t private_size);
void free_fb_info(fb_info* info);
fb_info* drm_fb_helper_alloc_fb_info(drm_fb_helper* helper);
void drm_fb_helper_fill_fix(fb_info* info, uint32_t pitch, uint32_t depth);
void drm_fb_helper_fill_var(fb_info* info, drm_fb_helper* helper, uint32_t fb_width, uint32_t fb_height);
int drm_fb_helper_initial_config(drm_fb_helper* helper, int preferred_bpp);
int drm_fb_helper_hotplug_event(drm_fb_helper* helper);
int drm_fb_helper_restore_mode(drm_fb_helper* helper);
int drm_fb_helper_check_var(fb_var_screeninfo* var, fb_info* info);
int drm_fb_helper_set_par(fb_info* info);
int drm_fb_helper_setcmap(fb_cmap* cmap, fb_info* info);
int drm_fb_helper_blank(int blank, fb_info* info);
int drm_fb_helper_pan_display(fb_var_screeninfo* var, fb_info* info);
int drm_fb_helper_module_init();
