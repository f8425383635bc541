// Connector probing and mode sets run under the mode-configuration mutex and
// all mode-set locks respectively; the list of registered helpers changes
// only during initial configuration.
#include "framework/drm/helpers/drm_fb_helper.h"

#include <algorithm>

#include "framework/drm/core/drm_device.h"
#include "framework/drm/core/drm_modeset_lock.h"
#include "framework/drm/edid/drm_edid.h"
#include "framework/drm/helpers/drm_atomic_helper.h"
#include "framework/drm/modeset/drm_atomic.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_encoder.h"
#include "framework/drm/modeset/drm_framebuffer.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "framework/drm/modeset/drm_modes.h"
#include "framework/drm/modeset/drm_plane.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/log.h"
#include "host/mutex.h"
#include "platform/core.h"

namespace {

// A circular list whose head points at itself is empty, so the list is usable without any run-time
// setup. single_fb_probe adds a helper once its framebuffer exists, and drm_fb_helper_fini takes
// it off again.
constinit list_links kernel_fb_helper_list = {&kernel_fb_helper_list, &kernel_fb_helper_list};

// Start value for the running minimums in single_fb_probe. If it is still there after the loop, no
// CRTC bounded that dimension.
constexpr uint32_t SIZE_NONE = 0xffffffffu;
// Width and height limit handed to fill_modes on a hotplug; the initial configuration passes the
// device's own maxima instead.
constexpr int HOTPLUG_PROBE_SIZE = 8192;
// Pass p of target_preferred handles tile location p - 1, so the last pass, 64, reaches location
// 63.
constexpr int MAX_TILE_PASSES = 65;   // tile locations run to 63
constexpr uint32_t DRM_ROTATE_0_BIT = 1;

using mode_list = list_range<drm_display_mode, &drm_display_mode::head>;

// The index must be below connector_count. The helper owns the connector_info entry but not the
// connector it points to.
drm_connector* helper_connector(drm_fb_helper* helper, int i) { return helper->connector_info[i]->connector; }

// Each bitfield starts with the offset of its lowest bit and then its length. Depth 16, for
// example, has five red bits at 11, six green bits at 5 and five blue bits at 0.
struct colour_layout {
    uint32_t depth;
    fb_bitfield red, green, blue, transp;
};
// Keyed by colour depth, not by bits per pixel: 15 and 16 differ in the width of green, and 24 and
// 32 differ only in whether the top eight bits carry transparency.
constexpr colour_layout colour_layouts[] = {
    {8, {0, 8, 0}, {0, 8, 0}, {0, 8, 0}, {0, 0, 0}},
    {15, {10, 5, 0}, {5, 5, 0}, {0, 5, 0}, {15, 1, 0}},
    {16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}, {0, 0, 0}},
    {24, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, {0, 0, 0}},
    {32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, {24, 8, 0}},
};

// Returns false and leaves var untouched when the depth is not in the table. Both callers ignore
// the result; the depths that drm_fb_helper_check_var passes are all listed.
bool set_colour_layout(fb_var_screeninfo* var, uint32_t depth)
{
    for (const auto& l : colour_layouts) {
        if (l.depth == depth) {
            var->red = l.red;
            var->green = l.green;
            var->blue = l.blue;
            var->transp = l.transp;
            return true;
        }
    }
    return false;
}

// The console framebuffer is what every scanning CRTC shows.
bool is_bound(drm_fb_helper* helper)
{
    // Counts the CRTCs whose primary plane shows some framebuffer, and how many of those show the
    // helper's own.
    int bound = 0, crtcs_bound = 0;
    for (drm_crtc* crtc : list_range<drm_crtc, &drm_crtc::head>(&helper->dev->mode_config.crtc_list)) {
        drm_framebuffer* fb = crtc->primary ? crtc->primary->fb : nullptr;
        if (fb)
            crtcs_bound++;
        if (fb && fb == helper->fb)
            bound++;
    }
    // bound counts a subset of crtcs_bound, so the test holds only when the two are equal. Two
    // scanning CRTCs with one on another framebuffer give 1 >= 2, which is false; no scanning CRTC
    // gives 0 >= 0, which counts as bound.
    return bound >= crtcs_bound;
}

// The first preferred mode in list order that fits both limits wins. The result still belongs to
// the connector's list, so callers must not free it.
drm_display_mode* has_preferred_mode(drm_connector* connector, int width, int height)
{
    for (drm_display_mode* mode : mode_list(&connector->modes))
        if ((mode->type & DRM_MODE_TYPE_PREFERRED) && mode->hdisplay <= width && mode->vdisplay <= height)
            return mode;
    return nullptr;
}

// Returns null when no mode was requested on the command line or none could be created. A result
// is always linked into connector->modes, whether it was found there or added here, so the list
// owns it and the caller only borrows it.
drm_display_mode* pick_cmdline_mode(drm_connector* connector)
{
    const drm_cmdline_mode& cmd = connector->cmdline_mode;
    if (!cmd.specified)
        return nullptr;
    drm_device* dev = connector->dev;
    // A request for reduced blanking or margins skips the search, because the size and refresh
    // comparison below cannot tell such modes apart.
    if (!cmd.rb && !cmd.margins) {
        // Without an interlace request, the first pass accepts progressive modes only and the
        // second also takes interlaced ones, so progressive wins wherever it stands in the list.
        // With an interlace request, only interlaced modes match and one pass is enough.
        for (int pass = 0; pass < 2; pass++) {
            for (drm_display_mode* mode : mode_list(&connector->modes)) {
                if (mode->hdisplay != cmd.xres || mode->vdisplay != cmd.yres)
                    continue;
                if (cmd.refresh_specified && mode->vrefresh != cmd.refresh)
                    continue;
                bool interlaced = (mode->flags & DRM_MODE_FLAG_INTERLACE) != 0;
                if (cmd.interlace ? !interlaced : (pass == 0 && interlaced))
                    continue;
                return mode;
            }
            if (cmd.interlace)
                break;
        }
    }
    drm_display_mode* mode = drm_mode_create_from_cmdline_mode(dev, &cmd);
    if (mode)
        list_add(&mode->head, &connector->modes);
    return mode;
}

// Each enabled connector's choice when all can show the same mode on one CRTC.
bool target_cloned(drm_fb_helper* helper, drm_display_mode** modes, const bool* enabled, int width, int height)
{
    int count = helper->connector_count;
    // Cloning matters only when a single CRTC must feed several outputs. With more CRTCs,
    // pick_crtcs can give each connector its own.
    if (helper->crtc_count > 1)
        return false;
    int enabled_count = 0;
    for (int i = 0; i < count; i++)
        enabled_count += enabled[i];
    if (enabled_count <= 1)
        return false;

    // First attempt: every enabled connector must have a command-line mode, and each must equal
    // the first one found.
    bool can_clone = true;
    drm_display_mode* first = nullptr;
    for (int i = 0; i < count && can_clone; i++) {
        if (!enabled[i])
            continue;
        modes[i] = pick_cmdline_mode(helper_connector(helper, i));
        if (!modes[i])
            can_clone = false;
        else if (!first)
            first = modes[i];
        else if (!drm_mode_equal(first, modes[i]))
            can_clone = false;
    }
    if (can_clone)
        return true;

    // Second attempt: 1024x768 at 60 Hz, provided every enabled connector lists it.
    drm_display_mode* dmt = drm_mode_find_dmt(helper->dev, 1024, 768, 60, false);
    if (!dmt)
        return false;
    can_clone = true;
    for (int i = 0; i < count; i++) {
        if (!enabled[i])
            continue;
        // Drops whatever the command-line attempt left in this slot, so that a null afterwards
        // means the connector lacks the common mode.
        modes[i] = nullptr;
        // Stores the connector's own mode rather than dmt, which is destroyed below. There is no
        // break, so the last equal mode in the list is the one kept.
        for (drm_display_mode* mode : mode_list(&helper_connector(helper, i)->modes))
            if (drm_mode_equal(mode, dmt))
                modes[i] = mode;
        if (!modes[i])
            can_clone = false;
    }
    drm_mode_destroy(helper->dev, dmt);
    return can_clone;
}

// Places one tile by adding the widths of tiles with a smaller horizontal location and the heights
// of those with a smaller vertical one. For two 1920x1080 tiles side by side, the one at location
// 1 gets x = 1920 and y = 0.
void tile_offsets(drm_fb_helper* helper, drm_display_mode** modes, int* offset_x, int* offset_y, int idx, int h_loc,
                  int v_loc)
{
    int x = 0, y = 0;
    for (int i = 0; i < helper->connector_count; i++) {
        drm_connector* c = helper_connector(helper, i);
        // Tiles without a mode add nothing, so the tiles to the left and above must have their
        // modes chosen before this one is placed.
        if (!c->has_tile || !modes[i])
            continue;
        if (c->tile_h_loc < h_loc)
            x += modes[i]->hdisplay;
        if (c->tile_v_loc < v_loc)
            y += modes[i]->vdisplay;
    }
    offset_x[idx] = x;
    offset_y[idx] = y;
}

// Gives each enabled connector a mode and an offset, working outwards from tile location 0,0 so
// that tile_offsets finds the sizes it has to add up. If the scratch array cannot be allocated,
// the modes and offsets are left as they were.
void target_preferred(drm_fb_helper* helper, drm_display_mode** modes, int* offset_x, int* offset_y,
                      const bool* enabled, int width, int height)
{
    int count = helper->connector_count;
    // Connectors beyond 64 stay unconfigured rather than overflow the mask.
    auto done = static_cast<bool*>(kcalloc(size_t(count), sizeof(bool)));
    if (!done)
        return;
    // Pass 0 only marks disabled connectors as done. Pass 1 takes connectors at location 0,0, and
    // pass p from 2 on takes those with either coordinate equal to p - 1. A tile at 1,0 is thus
    // handled in pass 2, after the one at 0,0 has its mode.
    for (int pass = 0; pass < MAX_TILE_PASSES; pass++) {
        bool all = true;
        for (int i = 0; i < count; i++) {
            if (done[i])
                continue;
            if (!enabled[i]) {
                done[i] = true;
                continue;
            }
            // Cleared for a connector that was still open when the pass reached it, even if this
            // pass then finishes it. The loop therefore ends one pass after the last connector was
            // handled.
            all = false;
            drm_connector* c = helper_connector(helper, i);
            if (pass == 0)
                continue;
            if (pass == 1) {
                if (c->tile_h_loc != 0 || c->tile_v_loc != 0)
                    continue;
            } else if (c->tile_h_loc != pass - 1 && c->tile_v_loc != pass - 1) {
                continue;
            }
            tile_offsets(helper, modes, offset_x, offset_y, i, c->tile_h_loc, c->tile_v_loc);
            // Order of choice: the command-line mode, then a preferred mode that fits the limits,
            // then the first mode in the list whatever its size.
            modes[i] = pick_cmdline_mode(c);
            if (!modes[i])
                modes[i] = has_preferred_mode(c, width, height);
            if (!modes[i] && !list_empty(&c->modes))
                modes[i] = container_of(c->modes.next, drm_display_mode, head);
            // Marked done even if no mode was found; the slot then stays null and later steps skip
            // the connector.
            done[i] = true;
        }
        if (all)
            break;
    }
    kfree(done);
}

// Assigns CRTCs to connectors n and up by exhaustive recursion. It returns the best total score
// and leaves the matching choice in best_crtcs; entries below n are the choices already made by
// the callers and are read to detect conflicts.
int pick_crtcs(drm_fb_helper* helper, drm_fb_helper_crtc** best_crtcs, drm_display_mode** modes, int n, int width,
               int height)
{
    int count = helper->connector_count;
    if (n == count)
        return 0;
    drm_connector* connector = helper_connector(helper, n);
    best_crtcs[n] = nullptr;
    // The baseline is the best result with connector n left dark. It stands if the connector has
    // no mode, no encoder or no usable CRTC.
    int best_score = pick_crtcs(helper, best_crtcs, modes, n + 1, width, height);
    if (!modes[n])
        return best_score;

    // A connector that gets a CRTC scores 1, plus 1 each for being connected, having a
    // command-line mode and having a preferred mode that fits. Two connected outputs with
    // preferred modes score 3 each, so lighting both (6) beats lighting one (3).
    int my_score = 1;
    if (connector->status == connector_status_connected)
        my_score++;
    if (connector->cmdline_mode.specified)
        my_score++;
    if (has_preferred_mode(connector, width, height))
        my_score++;

    drm_encoder* encoder =
        connector->helper_private && connector->helper_private->best_encoder ? connector->helper_private->best_encoder(connector) : nullptr;
    if (!encoder)
        return best_score;
    // Every recursion level needs its own trial array, because a losing attempt must not disturb
    // the best assignment found so far.
    auto crtcs = static_cast<drm_fb_helper_crtc**>(kcalloc(size_t(count), sizeof(drm_fb_helper_crtc*)));
    if (!crtcs)
        return best_score;
    for (int c = 0; c < helper->crtc_count; c++) {
        drm_fb_helper_crtc* crtc = &helper->crtc_info[c];
        // Bit c of possible_crtcs is matched against index c of crtc_info, which
        // drm_fb_helper_init fills in the order of the device's CRTC list. Changing that order
        // would break this test.
        if (!(encoder->possible_crtcs & (1u << c)))
            continue;
        // Looks for an earlier connector that already holds this CRTC; o ends below n only if
        // there is one.
        int o;
        for (o = 0; o < n; o++)
            if (best_crtcs[o] == crtc)
                break;
        if (o < n) {
            // Only a single CRTC is shared, and only for the same mode.
            if (helper->crtc_count > 1 || !drm_mode_equal(modes[o], modes[n]))
                continue;
        }
        // The deeper call checks for conflicts in the array it is given, so the earlier choices
        // must be copied in first.
        memcpy(crtcs, best_crtcs, size_t(n) * sizeof(*crtcs));
        crtcs[n] = crtc;
        int score = my_score + pick_crtcs(helper, crtcs, modes, n + 1, width, height);
        // The strict comparison keeps the earlier result on a tie, so the lower-numbered CRTC wins
        // among equal assignments.
        if (score > best_score) {
            best_score = score;
            memcpy(best_crtcs, crtcs, size_t(count) * sizeof(*crtcs));
        }
    }
    kfree(crtcs);
    return best_score;
}

// Decides which mode, position and CRTC each connector gets and writes the result into the CRTCs'
// mode sets. Nothing reaches the hardware here. drm_fb_helper_initial_config calls it with
// mode_config.mutex held, just after filling the mode lists it reads. If any scratch array cannot
// be allocated, the existing mode sets stay as they are.
void setup_crtcs(drm_fb_helper* helper)
{
    drm_device* dev = helper->dev;
    int count = helper->connector_count;
    int width = dev->mode_config.max_width, height = dev->mode_config.max_height;

    // The extra element keeps the allocation sizes above zero when there are no connectors.
    auto crtcs = static_cast<drm_fb_helper_crtc**>(kcalloc(size_t(count) + 1, sizeof(drm_fb_helper_crtc*)));
    auto modes = static_cast<drm_display_mode**>(kcalloc(size_t(count) + 1, sizeof(drm_display_mode*)));
    auto offset_x = static_cast<int*>(kcalloc(size_t(count) + 1, sizeof(int)));
    auto offset_y = static_cast<int*>(kcalloc(size_t(count) + 1, sizeof(int)));
    auto enabled = static_cast<bool*>(kcalloc(size_t(count) + 1, sizeof(bool)));
    if (crtcs && modes && offset_x && offset_y && enabled) {
        bool any = false;
        for (int i = 0; i < count; i++) {
            enabled[i] = helper_connector(helper, i)->status == connector_status_connected;
            any = any || enabled[i];
        }
        // If nothing is reported as connected, connectors in an unknown state are tried as well;
        // only those known to be disconnected stay off.
        if (!any)
            for (int i = 0; i < count; i++)
                enabled[i] = helper_connector(helper, i)->status != connector_status_disconnected;

        // The driver may supply the whole layout itself. If it declines, it may already have
        // written to the arrays, so they are cleared before the generic choice runs.
        if (!(helper->funcs->initial_config &&
              helper->funcs->initial_config(helper, crtcs, modes, offset_x, offset_y, enabled, width, height))) {
            memset(modes, 0, size_t(count) * sizeof(*modes));
            memset(crtcs, 0, size_t(count) * sizeof(*crtcs));
            memset(offset_x, 0, size_t(count) * sizeof(int));
            memset(offset_y, 0, size_t(count) * sizeof(int));
            if (!target_cloned(helper, modes, enabled, width, height))
                target_preferred(helper, modes, offset_x, offset_y, enabled, width, height);
            pick_crtcs(helper, crtcs, modes, 0, width, height);
        }

        // Resets every CRTC before the new assignment. The old mode_set.mode is kept for now and
        // is destroyed below, either when it is replaced or when the CRTC ends up unused.
        for (int i = 0; i < helper->crtc_count; i++) {
            drm_fb_helper_crtc* c = &helper->crtc_info[i];
            c->mode_set.num_connectors = 0;
            c->mode_set.fb = nullptr;
            c->desired_mode = nullptr;
        }
        for (int i = 0; i < count; i++) {
            drm_display_mode* mode = modes[i];
            drm_fb_helper_crtc* c = crtcs[i];
            if (!mode || !c)
                continue;
            drm_mode_set* set = &c->mode_set;
            // desired_mode borrows the mode from the connector's list, while set->mode is a
            // private duplicate owned by the mode set and destroyed by the helper.
            c->desired_mode = mode;
            c->x = offset_x[i];
            c->y = offset_y[i];
            drm_mode_destroy(dev, set->mode);
            set->mode = drm_mode_duplicate(dev, mode);
            // Cloned connectors arrive here one after another for the same CRTC and are appended.
            // The max_connectors given to drm_fb_helper_init must cover the largest number that
            // can share a CRTC.
            set->connectors[set->num_connectors++] = helper_connector(helper, i);
            // Still null during the first configuration; single_fb_probe fills it in once the
            // driver has created the framebuffer.
            set->fb = helper->fb;
            set->x = uint32_t(offset_x[i]);
            set->y = uint32_t(offset_y[i]);
        }
        // A CRTC left with no connectors must have no mode either, so that applying its set
        // switches it off.
        for (int i = 0; i < helper->crtc_count; i++) {
            drm_mode_set* set = &helper->crtc_info[i].mode_set;
            if (set->num_connectors == 0) {
                drm_mode_destroy(dev, set->mode);
                set->mode = nullptr;
            }
        }
    }
    kfree(crtcs);
    kfree(modes);
    kfree(offset_x);
    kfree(offset_y);
    kfree(enabled);
}

// Works out the surface size and format from the chosen modes, has the driver create the
// framebuffer, then attaches it to the mode sets and registers the helper. It must run after
// setup_crtcs, whose desired modes and offsets it reads. Returns the driver's error if fb_probe
// fails, with the helper not registered.
int single_fb_probe(drm_fb_helper* helper, int preferred_bpp)
{
    drm_fb_helper_surface_size sizes{};
    sizes.surface_depth = 24;
    sizes.surface_bpp = 32;
    sizes.fb_width = SIZE_NONE;
    sizes.fb_height = SIZE_NONE;
    // The default is depth 24 in 32 bits. Any other preferred value sets both fields, so 16 gives
    // depth 16 in 16 bits.
    if (preferred_bpp != int(sizes.surface_bpp))
        sizes.surface_depth = sizes.surface_bpp = uint32_t(preferred_bpp);

    struct bpp_depth {
        int bpp;
        uint32_t depth, surface_bpp;
    };
    // Maps a command-line value to depth and storage size: 15 is stored in 16 bits, and 32 means
    // depth 24 in 32 bits.
    constexpr bpp_depth cmdline_bpps[] = {{8, 8, 8}, {15, 15, 16}, {16, 16, 16}, {24, 24, 24}, {32, 24, 32}};
    for (int i = 0; i < helper->connector_count; i++) {
        const drm_cmdline_mode& cmd = helper_connector(helper, i)->cmdline_mode;
        if (!cmd.bpp_specified)
            continue;
        // The first connector with an explicit value decides, overriding preferred_bpp; later ones
        // are not looked at. A value missing from the table leaves the sizes alone.
        for (const auto& b : cmdline_bpps) {
            if (b.bpp == cmd.bpp) {
                sizes.surface_depth = b.depth;
                sizes.surface_bpp = b.surface_bpp;
            }
        }
        break;
    }

    int crtcs_used = 0;
    for (int i = 0; i < helper->crtc_count; i++) {
        drm_fb_helper_crtc* c = &helper->crtc_info[i];
        drm_display_mode* mode = c->desired_mode;
        if (!mode)
            continue;
        crtcs_used++;
        // The surface must reach the furthest edge of all outputs, hence the maximum, while the
        // visible console must fit on each of them, hence the minimum. Outputs of 1920x1080 and
        // 1280x1024, both at 0,0, give a 1920x1080 surface and a 1280x1024 console.
        uint32_t right = uint32_t(mode->hdisplay + c->x), bottom = uint32_t(mode->vdisplay + c->y);
        sizes.surface_width = std::max(sizes.surface_width, right);
        sizes.surface_height = std::max(sizes.surface_height, bottom);
        // Only tiles in the last column or row limit the console. With two 1920x2160 tiles side by
        // side, the left one's edge at 1920 is ignored and the right one gives a width of 3840;
        // without this the console would cover half the screen.
        bool last_h = true, last_v = true;
        for (uint32_t j = 0; j < c->mode_set.num_connectors; j++) {
            drm_connector* connector = c->mode_set.connectors[j];
            if (connector->has_tile) {
                last_h = connector->tile_h_loc == connector->num_h_tile - 1;
                last_v = connector->tile_v_loc == connector->num_v_tile - 1;
                break;
            }
        }
        if (last_h)
            sizes.fb_width = std::min(sizes.fb_width, right);
        if (last_v)
            sizes.fb_height = std::min(sizes.fb_height, bottom);
    }
    if (crtcs_used == 0 || sizes.fb_width == SIZE_NONE || sizes.fb_height == SIZE_NONE) {
        // Every output went away: assume the cable will come back.
        sizes.fb_width = sizes.surface_width = 1024;
        sizes.fb_height = sizes.surface_height = 768;
    }

    int ret = helper->funcs->fb_probe(helper, &sizes);
    if (ret < 0)
        return ret;
    // setup_crtcs ran before this framebuffer existed, so the mode sets in use get it now.
    for (int i = 0; i < helper->crtc_count; i++)
        if (helper->crtc_info[i].mode_set.num_connectors)
            helper->crtc_info[i].mode_set.fb = helper->fb;
    if (fb_info* info = helper->fbdev) {
        // drm_fb_helper_check_var and drm_fb_helper_set_par reject a non-zero pixel clock, so it
        // has to start at zero.
        info->var.pixclock = 0;
        print_log("Info %s fb%d: %s frame buffer device\n", "drm_fb_helper_single_fb_probe", info->node, info->fix.id);
    }
    list_add(&helper->kernel_fb_list, &kernel_fb_helper_list);
    return 0;
}

// Applies the console's mode sets; the caller holds all mode-set locks.
int apply_mode_sets_locked(drm_fb_helper* helper)
{
    // Turns off every plane but the primary ones, so that nothing covers the console, then applies
    // each CRTC's mode set. A failing mode set does not stop the rest; the first error is the one
    // returned.
    drm_device* dev = helper->dev;
    int ret = 0;
    if (helper->atomic) {
        // One commit per CRTC through the atomic set_config helper.
        for (drm_plane* plane : list_range<drm_plane, &drm_plane::head>(&dev->mode_config.plane_list))
            if (plane->type != DRM_PLANE_TYPE_PRIMARY)
                drm_atomic_helper_disable_plane(plane);
        for (int i = 0; i < helper->crtc_count; i++) {
            int r = drm_atomic_helper_set_config(&helper->crtc_info[i].mode_set);
            if (r && !ret)
                ret = r;
        }
        return ret;
    }
    for (drm_plane* plane : list_range<drm_plane, &drm_plane::head>(&dev->mode_config.plane_list)) {
        if (plane->type != DRM_PLANE_TYPE_PRIMARY)
            drm_plane_force_disable(plane);
        // Clears any rotation left behind by an earlier user, on primary planes too, since the
        // console is laid out unrotated.
        if (dev->mode_config.rotation_property)
            drm_plane_set_obj_prop(plane, dev->mode_config.rotation_property, DRM_ROTATE_0_BIT);
    }
    for (int i = 0; i < helper->crtc_count; i++) {
        drm_mode_set* set = &helper->crtc_info[i].mode_set;
        drm_crtc* crtc = set->crtc;
        int r = 0;
        // A null file and a zero handle hide the cursor. Unlike a mode-set error, a failure here
        // ends the function at once, before this CRTC's mode set is applied.
        if (crtc->funcs->cursor_set2)
            r = crtc->funcs->cursor_set2(crtc, nullptr, 0, 0, 0, 0, 0);
        else if (crtc->funcs->cursor_set)
            r = crtc->funcs->cursor_set(crtc, nullptr, 0, 0, 0);
        if (r)
            return r;
        r = drm_crtc_set_config(set);
        if (r && !ret)
            ret = r;
    }
    return ret;
}

}  // namespace

// Must come before drm_fb_helper_init, whose error path calls drm_fb_helper_fini and so relies on
// the list links and dev set here.
void drm_fb_helper_prepare(drm_device* dev, drm_fb_helper* helper, const drm_fb_helper_ops* funcs)
{
    list_init(&helper->kernel_fb_list);
    helper->funcs = funcs;
    helper->dev = dev;
}

// Allocates the per-CRTC and per-connector tables and ties each entry to a CRTC. Connectors are
// added afterwards by separate calls. max_connectors sizes the connector array of each CRTC's mode
// set, not the helper's own table.
int drm_fb_helper_init(drm_device* dev, drm_fb_helper* helper, int crtc_count, int max_connectors)
{
    if (max_connectors <= 0 || crtc_count < 0)
        return -EINVAL;
    helper->crtc_info = static_cast<drm_fb_helper_crtc*>(kcalloc(size_t(crtc_count), sizeof(drm_fb_helper_crtc)));
    if (!helper->crtc_info && crtc_count)
        return -ENOMEM;
    // Set before the first call to drm_fb_helper_fini, which uses it to find the arrays to free.
    // Entries not yet reached are still zero from kcalloc.
    helper->crtc_count = crtc_count;
    int connectors = std::max(dev->mode_config.num_connector, 1);
    helper->connector_info =
        static_cast<drm_fb_helper_connector**>(kcalloc(size_t(connectors), sizeof(drm_fb_helper_connector*)));
    if (!helper->connector_info) {
        drm_fb_helper_fini(helper);
        return -ENOMEM;
    }
    helper->connector_info_alloc_count = connectors;
    helper->connector_count = 0;
    for (int i = 0; i < crtc_count; i++) {
        helper->crtc_info[i].mode_set.connectors =
            static_cast<drm_connector**>(kcalloc(size_t(max_connectors), sizeof(drm_connector*)));
        if (!helper->crtc_info[i].mode_set.connectors) {
            drm_fb_helper_fini(helper);
            return -ENOMEM;
        }
    }
    // Index i follows the device's CRTC list, the order pick_crtcs relies on. If the list is
    // shorter than crtc_count, the remaining entries keep a null crtc.
    int i = 0;
    for (drm_crtc* crtc : list_range<drm_crtc, &drm_crtc::head>(&dev->mode_config.crtc_list)) {
        if (i >= crtc_count)
            break;
        helper->crtc_info[i++].mode_set.crtc = crtc;
    }
    helper->atomic = dev->driver && (dev->driver->features & DRIVER_ATOMIC);
    return 0;
}

// Frees what the helper owns: its connector entries, the mode sets' connector arrays and
// duplicated modes, and the fb_info. The connectors themselves and helper->fb are not released.
// Pointers and counts are reset, so a second call finds nothing left to free.
void drm_fb_helper_fini(drm_fb_helper* helper)
{
    // The links are in use only if single_fb_probe succeeded; drm_fb_helper_init also comes here
    // on failure, before any registration.
    if (list_is_linked(&helper->kernel_fb_list))
        list_del_init(&helper->kernel_fb_list);
    for (int i = 0; i < helper->connector_count; i++)
        kfree(helper->connector_info[i]);
    kfree(helper->connector_info);
    helper->connector_info = nullptr;
    helper->connector_count = helper->connector_info_alloc_count = 0;
    if (helper->crtc_info) {
        for (int i = 0; i < helper->crtc_count; i++) {
            kfree(helper->crtc_info[i].mode_set.connectors);
            drm_mode_destroy(helper->dev, helper->crtc_info[i].mode_set.mode);
        }
    }
    kfree(helper->crtc_info);
    helper->crtc_info = nullptr;
    helper->crtc_count = 0;
    if (helper->fbdev)
        free_fb_info(helper->fbdev);
    helper->fbdev = nullptr;
}

int drm_fb_helper_add_one_connector(drm_fb_helper* helper, drm_connector* connector)
{
    // The table grows by one slot when full. If krealloc fails, the old table is still valid and
    // still owned by the helper, so nothing is lost.
    if (helper->connector_count == helper->connector_info_alloc_count) {
        int grown = helper->connector_info_alloc_count + 1;
        auto* info = static_cast<drm_fb_helper_connector**>(
            krealloc(helper->connector_info, size_t(grown) * sizeof(drm_fb_helper_connector*)));
        if (!info)
            return -ENOMEM;
        helper->connector_info = info;
        helper->connector_info_alloc_count = grown;
    }
    auto* entry = kzalloc_record<drm_fb_helper_connector>();
    if (!entry)
        return -ENOMEM;
    entry->connector = connector;
    helper->connector_info[helper->connector_count++] = entry;
    return 0;
}

// All or nothing: if one connector cannot be added, every entry is freed, including those
// registered before this call. The table itself keeps its size for another try.
int drm_fb_helper_add_all_connectors(drm_fb_helper* helper)
{
    drm_device* dev = helper->dev;
    mutex_guard lock(dev->mode_config.mutex);
    for (drm_connector* connector : list_range<drm_connector, &drm_connector::head>(&dev->mode_config.connector_list)) {
        int ret = drm_fb_helper_add_one_connector(helper, connector);
        if (ret) {
            for (int i = 0; i < helper->connector_count; i++) {
                kfree(helper->connector_info[i]);
                helper->connector_info[i] = nullptr;
            }
            helper->connector_count = 0;
            return ret;
        }
    }
    return 0;
}

// Returns -EINVAL if the connector was never added. Otherwise it removes the entry and also takes
// the connector out of every mode set, so that a later restore cannot use it.
int drm_fb_helper_remove_one_connector(drm_fb_helper* helper, drm_connector* connector)
{
    int i;
    for (i = 0; i < helper->connector_count; i++)
        if (helper->connector_info[i]->connector == connector)
            break;
    if (i == helper->connector_count)
        return -EINVAL;
    kfree(helper->connector_info[i]);
    for (int j = i + 1; j < helper->connector_count; j++)
        helper->connector_info[j - 1] = helper->connector_info[j];
    helper->connector_info[--helper->connector_count] = nullptr;

    for (int c = 0; c < helper->crtc_count; c++) {
        drm_mode_set* set = &helper->crtc_info[c].mode_set;
        uint32_t kept = 0;
        // Compacts the array in place. kept never runs ahead of j, so no entry is overwritten
        // before it has been read.
        for (uint32_t j = 0; j < set->num_connectors; j++)
            if (set->connectors[j] != connector)
                set->connectors[kept++] = set->connectors[j];
        set->num_connectors = kept;
        // A mode set that loses its last connector also loses its framebuffer and mode, as in
        // setup_crtcs, so applying it later turns the CRTC off.
        if (kept == 0) {
            set->fb = nullptr;
            drm_mode_destroy(helper->dev, set->mode);
            set->mode = nullptr;
        }
    }
    return 0;
}

// Failure comes back as an error pointer, not as null. On success helper->fbdev holds the same
// pointer and drm_fb_helper_fini frees it, so the caller must not.
fb_info* drm_fb_helper_alloc_fb_info(drm_fb_helper* helper)
{
    fb_info* info = alloc_fb_info(0);
    if (!info)
        return ERR_PTR<fb_info>(-ENOMEM);
    helper->fbdev = info;
    return info;
}

void drm_fb_helper_fill_fix(fb_info* info, uint32_t pitch, uint32_t depth)
{
    info->fix.type = FB_TYPE_PACKED_PIXELS;
    // Only depth 8 uses a hardware palette. drm_fb_helper_setcmap branches on this value to choose
    // between gamma entries and the software palette.
    info->fix.visual = depth == 8 ? FB_VISUAL_PSEUDOCOLOR : FB_VISUAL_TRUECOLOR;
    info->fix.type_aux = 0;
    info->fix.xpanstep = 1;
    info->fix.ypanstep = 1;
    info->fix.ywrapstep = 0;
    info->fix.line_length = pitch;
    info->fix.mmio_start = 0;
    info->fix.mmio_len = 0;
    info->fix.accel = 0;
}

// helper->fb must already be set. The virtual size is the whole framebuffer, while fb_width and
// fb_height give the visible part, which may be smaller when outputs differ in size.
void drm_fb_helper_fill_var(fb_info* info, drm_fb_helper* helper, uint32_t fb_width, uint32_t fb_height)
{
    drm_framebuffer* fb = helper->fb;
    // Shares the helper's own array, so colours stored by drm_fb_helper_setcmap show up in info
    // without copying.
    info->pseudo_palette = helper->pseudo_palette;
    info->var.xres_virtual = fb->width;
    info->var.yres_virtual = fb->height;
    info->var.bits_per_pixel = uint32_t(fb->bits_per_pixel);
    info->var.accel_flags = FB_ACCELF_TEXT;
    info->var.xoffset = 0;
    info->var.yoffset = 0;
    info->var.activate = 0;
    info->var.height = 0xffffffffu;
    info->var.width = 0xffffffffu;
    set_colour_layout(&info->var, uint32_t(fb->depth));
    info->var.xres = fb_width;
    info->var.yres = fb_height;
}

// Runs the first setup: probes all connectors, plans the layout and creates the framebuffer. The
// connectors must have been added before. The mutex covers only probing and planning and is
// released before the driver's fb_probe runs.
int drm_fb_helper_initial_config(drm_fb_helper* helper, int preferred_bpp)
{
    drm_device* dev = helper->dev;
    {
        mutex_guard lock(dev->mode_config.mutex);
        int count = 0;
        for (int i = 0; i < helper->connector_count; i++) {
            drm_connector* c = helper_connector(helper, i);
            count += c->funcs->fill_modes(c, uint32_t(dev->mode_config.max_width),
                                          uint32_t(dev->mode_config.max_height));
        }
        // Having no modes is not an error: the setup goes on and single_fb_probe falls back to
        // 1024x768.
        if (count == 0)
            print_log("Info %s No connectors reported connected with modes\n", "drm_fb_helper_initial_config");
        setup_crtcs(helper);
    }
    return single_fb_probe(helper, preferred_bpp);
}

// Refreshes the connectors' mode lists but neither plans a new layout nor applies one.
int drm_fb_helper_hotplug_event(drm_fb_helper* helper)
{
    drm_device* dev = helper->dev;
    print_log("enter %s\n", "drm_fb_helper_hotplug_event");
    {
        mutex_guard lock(dev->mode_config.mutex);
        // Without a framebuffer, or while something else is on screen, the probe is put off.
        // drm_fb_helper_restore_mode sees the flag and runs it later.
        if (!helper->fb || !is_bound(helper)) {
            helper->delayed_hotplug = true;
            return 0;
        }
        for (int i = 0; i < helper->connector_count; i++) {
            drm_connector* c = helper_connector(helper, i);
            c->funcs->fill_modes(c, HOTPLUG_PROBE_SIZE, HOTPLUG_PROBE_SIZE);
        }
    }
    print_log("leave %s\n", "drm_fb_helper_hotplug_event");
    return 0;
}

int drm_fb_helper_restore_mode(drm_fb_helper* helper)
{
    drm_device* dev = helper->dev;
    drm_modeset_lock_all(dev);
    int ret = apply_mode_sets_locked(helper);
    drm_modeset_unlock_all(dev);
    // Runs after the locks are dropped, because the hotplug handler takes mode_config.mutex
    // itself. The flag is cleared first, since the handler sets it again if the console is still
    // not on screen.
    if (helper->delayed_hotplug) {
        helper->delayed_hotplug = false;
        drm_fb_helper_hotplug_event(helper);
    }
    return ret;
}

// Accepts only settings that fit the existing framebuffer, which is never reallocated here, then
// overwrites the caller's colour bitfields with the standard layout for the depth found.
int drm_fb_helper_check_var(fb_var_screeninfo* var, fb_info* info)
{
    auto* helper = static_cast<drm_fb_helper*>(info->par);
    drm_framebuffer* fb = helper->fb;
    if (var->pixclock != 0 || int(var->bits_per_pixel) > fb->bits_per_pixel || var->xres > fb->width ||
        var->yres > fb->height || var->xres_virtual > fb->width || var->yres_virtual > fb->height)
        return -EINVAL;
    uint32_t depth;
    switch (var->bits_per_pixel) {
    // Sixteen bits per pixel can hold two layouts: six green bits mean 5-6-5 (depth 16), anything
    // else is treated as 5-5-5 (depth 15). For 32 bits, the presence of transparency bits decides
    // in the same way.
    case 16: depth = var->green.length == 6 ? 16 : 15; break;
    case 32: depth = var->transp.length ? 32 : 24; break;
    case 8:
    case 15:
    case 24: depth = var->bits_per_pixel; break;
    default: return -EINVAL;
    }
    set_colour_layout(var, depth);
    return 0;
}

int drm_fb_helper_set_par(fb_info* info)
{
    if (info->var.pixclock != 0) {
        print_log("DRM Error PIXEL CLOCK SET\n");
        return -EINVAL;
    }
    drm_fb_helper_restore_mode(static_cast<drm_fb_helper*>(info->par));
    return 0;
}

int drm_fb_helper_blank(int blank, fb_info* info)
{
    // Indexed by the FB_BLANK_ value, from unblank at 0 to powerdown at 4. The range check below
    // keeps the index inside the table; other values are ignored and reported as success.
    constexpr int levels[] = {DRM_MODE_DPMS_ON, DRM_MODE_DPMS_STANDBY, DRM_MODE_DPMS_SUSPEND, DRM_MODE_DPMS_STANDBY,
                              DRM_MODE_DPMS_OFF};
    if (blank < FB_BLANK_UNBLANK || blank > FB_BLANK_POWERDOWN)
        return 0;
    int state = levels[blank];
    auto* helper = static_cast<drm_fb_helper*>(info->par);
    drm_device* dev = helper->dev;
    drm_modeset_lock_all(dev);
    // If another framebuffer is on screen, the displays belong to its user and their power state
    // is left alone.
    if (is_bound(helper)) {
        for (int i = 0; i < helper->crtc_count; i++) {
            drm_crtc* crtc = helper->crtc_info[i].mode_set.crtc;
            if (!crtc || !crtc->enabled)
                continue;
            for (int j = 0; j < helper->connector_count; j++) {
                drm_connector* c = helper_connector(helper, j);
                if (c->funcs->dpms)
                    c->funcs->dpms(c, state);
                // Keeps the value that clients read from the DPMS property in step with the state
                // just requested.
                if (dev->mode_config.dpms_property)
                    drm_object_property_set_value(&c->base, dev->mode_config.dpms_property, uint64_t(state));
            }
        }
    }
    drm_modeset_unlock_all(dev);
    return 0;
}

// Loads palette entries for every CRTC, stopping at the first error. Truecolour modes only update
// the software palette; other visuals write the gamma table through the driver's callbacks.
// Returns -EBUSY while the console is not what is on screen.
int drm_fb_helper_setcmap(fb_cmap* cmap, fb_info* info)
{
    auto* helper = static_cast<drm_fb_helper*>(info->par);
    drm_device* dev = helper->dev;
    drm_modeset_lock_all(dev);
    int ret = 0;
    if (!is_bound(helper)) {
        drm_modeset_unlock_all(dev);
        return -EBUSY;
    }
    drm_framebuffer* fb = helper->fb;
    for (int c = 0; c < helper->crtc_count && !ret; c++) {
        drm_crtc* crtc = helper->crtc_info[c].mode_set.crtc;
        for (uint32_t i = 0; i < cmap->len && !ret; i++) {
            uint32_t regno = cmap->start + i;
            uint16_t red = cmap->red[i], green = cmap->green[i], blue = cmap->blue[i];
            if (info->fix.visual == FB_VISUAL_TRUECOLOR) {
                if (regno > 16) {
                    ret = -EINVAL;
                    break;
                }
                const fb_var_screeninfo& v = info->var;
                // Keeps the top bits of each 16-bit component and moves them into place. In a
                // 5-6-5 layout, full red gives 0xffff >> 11 = 0x1f, shifted left by 11 to 0xf800.
                uint32_t value = uint32_t(red >> (16 - v.red.length)) << v.red.offset |
                                 uint32_t(green >> (16 - v.green.length)) << v.green.offset |
                                 uint32_t(blue >> (16 - v.blue.length)) << v.blue.offset;
                // Sets all transparency bits so the colour is opaque: eight bits at offset 24 add
                // 0xff000000.
                if (v.transp.length > 0)
                    value |= ((1u << v.transp.length) - 1) << v.transp.offset;
                helper->pseudo_palette[regno] = value;
                continue;
            }
            if (!helper->funcs->gamma_set || !helper->funcs->gamma_get)
                continue;
            int index = int(regno);
            // A five-bit component has 32 levels spread over the gamma table, eight entries apart.
            // Depth 16 has 64 green levels, hence the higher register limit.
            if (fb->bits_per_pixel == 16) {
                index *= 8;
                if ((fb->depth == 16 && regno > 63) || (fb->depth == 15 && regno > 31)) {
                    ret = -EINVAL;
                    break;
                }
                if (fb->depth == 16) {
                    // Red and blue have only 32 levels, each filling eight entries, while green
                    // has 64 levels of four entries. Register 10 writes all colours to entries 80
                    // to 87, then green alone to entries 40 to 43.
                    if (regno < 32)
                        for (int j = 0; j < 8; j++)
                            helper->funcs->gamma_set(crtc, red, green, blue, index + j);
                    uint16_t r, g, b;
                    for (int j = 0; j < 4; j++) {
                        // Reads the entry back so that changing green keeps the red and blue that
                        // another register stored there.
                        helper->funcs->gamma_get(crtc, &r, &g, &b, int(regno) * 4 + j);
                        helper->funcs->gamma_set(crtc, r, green, b, int(regno) * 4 + j);
                    }
                    continue;
                }
            }
            helper->funcs->gamma_set(crtc, red, green, blue, index);
        }
        if (!ret && crtc->helper_private && crtc->helper_private->load_lut)
            crtc->helper_private->load_lut(crtc);
    }
    drm_modeset_unlock_all(dev);
    return ret;
}

// Moves every active CRTC to the new offset by applying its mode set again. Returns -EBUSY if the
// console is not on screen, and stops at the first CRTC that fails.
int drm_fb_helper_pan_display(fb_var_screeninfo* var, fb_info* info)
{
    auto* helper = static_cast<drm_fb_helper*>(info->par);
    drm_device* dev = helper->dev;
    drm_modeset_lock_all(dev);
    if (!is_bound(helper)) {
        drm_modeset_unlock_all(dev);
        return -EBUSY;
    }
    int ret = 0;
    for (int i = 0; i < helper->crtc_count && !ret; i++) {
        drm_mode_set* set = &helper->crtc_info[i].mode_set;
        // On atomic devices an unused CRTC still records the offset, but nothing is committed for
        // it; on legacy ones it is skipped altogether.
        if (!set->num_connectors && !helper->atomic)
            continue;
        set->x = var->xoffset;
        set->y = var->yoffset;
        if (set->num_connectors)
            ret = helper->atomic ? drm_atomic_helper_set_config(set) : drm_crtc_set_config(set);
    }
    // info reports the new offset only once every CRTC has accepted it.
    if (!ret) {
        info->var.xoffset = var->xoffset;
        info->var.yoffset = var->yoffset;
    }
    drm_modeset_unlock_all(dev);
    return ret;
}

// There is nothing to set up at load time, as the helper list is initialised statically.
int drm_fb_helper_module_init() { return 0; }
