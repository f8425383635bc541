// The console framebuffer helper: which connector shows which mode on which
// CRTC (cloning, separate CRTCs, tiles), the framebuffer sizes and depths
// handed to fb_probe, and the framebuffer-device checks.
#include <gtest/gtest.h>

#include "framework/drm/helpers/drm_fb_helper.h"
#include "framework/drm/helpers/drm_probe_helper.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_cvt.h"
#include "framework/drm/modeset/drm_encoder.h"
#include "framework/drm/modeset/drm_framebuffer.h"
#include "framework/edid/edid_test_fixture.h"
#include "host/lib/format.h"

namespace {

using namespace edid_test;

// Puts fake monitors, encoders and CRTCs around a real drm_fb_helper and checks the mode sets and
// framebuffer sizes it chooses. A test adds its CRTCs and monitors first and then calls
// configure(), which sizes the helper from the CRTC list and registers the connectors that exist
// by then. The helper calls back into the monitor callbacks for status and modes and into
// test_fb_probe for a framebuffer. These callbacks and the CRTC ones leave their results in
// file-level variables, so SetUp resets the counters, the applied list and console_fb before each
// test.
struct test_monitor {
    // Must stay the first member: monitor_of casts a connector pointer straight to test_monitor,
    // which works only while both start at the same address.
    drm_connector connector{};
    drm_encoder* encoder = nullptr;
    drm_connector_status status = connector_status_connected;
    int pref_w = 1024, pref_h = 768;
    int max_w = 1280, max_h = 1024;
    int tile_h = -1;   // horizontal tile location of a 2x1 tiled monitor
};
test_monitor* monitor_of(drm_connector* c) { return reinterpret_cast<test_monitor*>(c); }

drm_connector_status monitor_detect(drm_connector* c, bool) { return monitor_of(c)->status; }

int monitor_get_modes(drm_connector* c)
{
    test_monitor* m = monitor_of(c);
    // The size limit keeps larger standard modes out, so with the defaults nothing above 1280x1024
    // is offered.
    int count = drm_add_modes_noedid(c, m->max_w, m->max_h);
    // Comes after the modes are added because it only marks matching modes already on the probed
    // list.
    drm_set_preferred_mode(c, m->pref_w, m->pref_h);
    // A negative location means an ordinary monitor, 0 the left half and 1 the right half.
    if (m->tile_h >= 0) {
        drm_display_mode* tile = drm_cvt_mode(c->dev, 1920, 2160, 60, true, false, false);
        // The 1024x768 mode was marked preferred too, so a tiled monitor has two preferred modes,
        // and the tile test expects the 2160-line one to be chosen.
        tile->type |= DRM_MODE_TYPE_PREFERRED;
        drm_mode_probed_add(c, tile);
        count++;
        c->has_tile = true;
        c->num_h_tile = 2;
        c->num_v_tile = 1;
        c->tile_h_loc = uint8_t(m->tile_h);
        c->tile_v_loc = 0;
    }
    return count;
}

drm_encoder* monitor_encoder(drm_connector* c) { return monitor_of(c)->encoder; }

// The library's own probe routine fills the mode list, so the fake modes go through the normal
// validation and sorting before the console helper sees them.
constexpr drm_connector_ops monitor_ops = {.detect = monitor_detect, .fill_modes = drm_helper_probe_connector_modes};
constexpr drm_connector_helper_ops monitor_helper_ops = {.get_modes = monitor_get_modes,
                                                         .best_encoder = monitor_encoder};
// The CRTC side of a restore: what was applied and whether the cursor was hidden.
std::vector<drm_mode_set> applied;
int cursors_hidden;
int record_set_config(drm_mode_set* set)
{
    // Stores a copy of the struct, but the mode, framebuffer and connector pointers inside it
    // still refer to the helper's live objects.
    applied.push_back(*set);
    return 0;
}
int hide_cursor(drm_crtc*, drm_file*, uint32_t handle, uint32_t, uint32_t, int32_t, int32_t)
{
    // A zero handle means no cursor image, so other cursor calls leave the count alone.
    cursors_hidden += handle == 0;
    return 0;
}
constexpr drm_crtc_ops crtc_ops = {.cursor_set2 = hide_cursor, .set_config = record_set_config};

drm_fb_helper_surface_size probed_sizes;
drm_framebuffer console_fb;
int probes;

// Plays the driver's part: records the requested sizes, shapes console_fb to match, and fills in
// the framebuffer device that the helper then registers.
int test_fb_probe(drm_fb_helper* helper, drm_fb_helper_surface_size* sizes)
{
    probes++;
    probed_sizes = *sizes;
    console_fb.width = sizes->surface_width;
    console_fb.height = sizes->surface_height;
    console_fb.bits_per_pixel = int32_t(sizes->surface_bpp);
    console_fb.depth = int32_t(sizes->surface_depth);
    // Attached before drm_fb_helper_fill_var, which describes the screen from the helper's
    // framebuffer.
    helper->fb = &console_fb;
    fb_info* info = drm_fb_helper_alloc_fb_info(helper);
    info->par = helper;
    ksnprintf(info->fix.id, sizeof(info->fix.id), "vazodudrmfb");
    // The second argument is the pitch in bytes: 1024 pixels at 32 bits give 4096, and at 16 bits
    // 2048.
    drm_fb_helper_fill_fix(info, sizes->surface_width * sizes->surface_bpp / 8, sizes->surface_depth);
    drm_fb_helper_fill_var(info, helper, sizes->fb_width, sizes->fb_height);
    return 0;
}
constexpr drm_fb_helper_ops helper_ops = {.fb_probe = test_fb_probe};

class FbHelper : public drm_fixture {
protected:
    void SetUp() override
    {
        drm_fixture::SetUp();
        // Needed before add_monitor, because drm_connector_init takes a number for the connector
        // from its type's id allocator.
        drm_connector_type_ids_init();
        // Leaves room for the widest layout tested here, two 1920-pixel tiles side by side.
        dev->mode_config.max_width = 8192;
        dev->mode_config.max_height = 8192;
        probes = 0;
        applied.clear();
        cursors_hidden = 0;
        console_fb = drm_framebuffer{};
    }
    void TearDown() override
    {
        // The helper goes first because its mode sets point at the connectors and CRTCs cleaned up
        // next, and the fixture's device must outlive them all.
        drm_fb_helper_fini(&helper);
        for (auto& mon : monitors)
            drm_connector_cleanup(&mon->connector);
        for (auto& crtc : crtcs)
            drm_crtc_cleanup(crtc.get());
        drm_fixture::TearDown();
    }

    void add_crtcs(int n)
    {
        for (int i = 0; i < n; i++) {
            crtcs.push_back(std::make_unique<drm_crtc>());
            ASSERT_EQ(drm_crtc_init_with_planes(dev, crtcs.back().get(), nullptr, nullptr, &crtc_ops, nullptr), 0);
        }
    }
    // Bit n of the mask allows CRTC n, in the order add_crtcs created them: 1 means the first CRTC
    // only, 3 means either of two. It checks with EXPECT because an ASSERT cannot be used in a
    // function that returns a value.
    test_monitor* add_monitor(uint32_t possible_crtcs)
    {
        encoders.push_back(std::make_unique<drm_encoder>());
        encoders.back()->possible_crtcs = possible_crtcs;
        // Each monitor is allocated separately so its address survives growth of the vector; the
        // device keeps a pointer to the connector inside it.
        monitors.push_back(std::make_unique<test_monitor>());
        test_monitor* mon = monitors.back().get();
        mon->encoder = encoders.back().get();
        EXPECT_EQ(drm_connector_init(dev, &mon->connector, &monitor_ops, DRM_MODE_CONNECTOR_DVID), 0);
        mon->connector.helper_private = &monitor_helper_ops;
        return mon;
    }
    // The calls must run in this order, and the last one probes the connectors, picks the modes
    // and calls test_fb_probe. The 4 is the most connectors one CRTC may drive.
    int configure(int preferred_bpp = 32)
    {
        drm_fb_helper_prepare(dev, &helper, &helper_ops);
        EXPECT_EQ(drm_fb_helper_init(dev, &helper, int(crtcs.size()), 4), 0);
        EXPECT_EQ(drm_fb_helper_add_all_connectors(&helper), 0);
        return drm_fb_helper_initial_config(&helper, preferred_bpp);
    }
    // Meaningful only after configure(), since drm_fb_helper_init allocates crtc_info.
    drm_mode_set& set_of(int crtc) { return helper.crtc_info[crtc].mode_set; }

    drm_fb_helper helper{};
    std::vector<std::unique_ptr<drm_crtc>> crtcs;
    std::vector<std::unique_ptr<drm_encoder>> encoders;
    std::vector<std::unique_ptr<test_monitor>> monitors;
};

TEST_F(FbHelper, OneCrtcClonesTheCommonDmtMode)
{
    add_crtcs(1);
    // The comma operator finishes its left side first, so monitors.back() is the monitor just
    // added.
    add_monitor(1)->pref_w = 800, monitors.back()->pref_h = 600;
    add_monitor(1);
    ASSERT_EQ(configure(), 0);
    drm_mode_set& set = set_of(0);
    ASSERT_EQ(set.num_connectors, 2u);
    ASSERT_NE(set.mode, nullptr);
    // The monitors prefer 800x600 and 1024x768, but one CRTC has one timing, so both get the
    // standard 1024x768 mode at 65000 kHz.
    EXPECT_EQ(set.mode->hdisplay, 1024);
    EXPECT_EQ(set.mode->clock, 65000);
    EXPECT_EQ(set.fb, &console_fb);
    EXPECT_EQ(probed_sizes.fb_width, 1024u);
    EXPECT_EQ(probed_sizes.surface_depth, 24u);
    EXPECT_EQ(probed_sizes.surface_bpp, 32u);
    EXPECT_NE(m->board().find("Info drm_fb_helper_single_fb_probe fb0: vazodudrmfb frame buffer device"),
              std::string::npos);
}

TEST_F(FbHelper, TwoCrtcsGoToTwoConnectors)
{
    add_crtcs(2);
    add_monitor(3)->pref_w = 1280, monitors.back()->pref_h = 1024;
    add_monitor(3);
    ASSERT_EQ(configure(), 0);
    ASSERT_EQ(set_of(0).num_connectors, 1u);
    ASSERT_EQ(set_of(1).num_connectors, 1u);
    EXPECT_EQ(set_of(0).connectors[0], &monitors[0]->connector);
    EXPECT_EQ(set_of(1).connectors[0], &monitors[1]->connector);
    EXPECT_EQ(set_of(0).mode->hdisplay, 1280);
    EXPECT_EQ(set_of(1).mode->hdisplay, 1024);
    // The surface must hold the largest mode, max(1280, 1024) = 1280 wide, while the visible
    // console takes the smallest, min(1280, 1024) = 1024.
    EXPECT_EQ(probed_sizes.surface_width, 1280u);
    EXPECT_EQ(probed_sizes.surface_height, 1024u);
    EXPECT_EQ(probed_sizes.fb_width, 1024u) << "the console fits the smallest screen";
}

TEST_F(FbHelper, NothingConnectedGives1024x768)
{
    add_crtcs(1);
    add_monitor(1)->status = connector_status_disconnected;
    // A framebuffer is still requested with no monitor, at the default size and the depth asked
    // for: 8 bits here, where the default 32 gives depth 24.
    ASSERT_EQ(configure(8), 0);
    EXPECT_EQ(set_of(0).num_connectors, 0u);
    EXPECT_EQ(set_of(0).mode, nullptr);
    EXPECT_EQ(probed_sizes.fb_width, 1024u);
    EXPECT_EQ(probed_sizes.surface_height, 768u);
    EXPECT_EQ(probed_sizes.surface_bpp, 8u);
    EXPECT_EQ(probed_sizes.surface_depth, 8u);
    EXPECT_NE(m->board().find("Info drm_fb_helper_initial_config No connectors reported connected with modes"),
              std::string::npos);
}

TEST_F(FbHelper, TiledMonitorSpansBothCrtcs)
{
    add_crtcs(2);
    add_monitor(3)->tile_h = 1;   // listed first, but the right half
    add_monitor(3)->tile_h = 0;
    ASSERT_EQ(configure(), 0);
    // Either CRTC may drive either tile, so the right half is found by its connector rather than
    // by index.
    drm_fb_helper_crtc* right = nullptr;
    for (int i = 0; i < 2; i++)
        if (set_of(i).num_connectors && set_of(i).connectors[0] == &monitors[0]->connector)
            right = &helper.crtc_info[i];
    ASSERT_NE(right, nullptr);
    // The right tile starts where the left one ends, so its offset is one tile width even though
    // its connector was registered first.
    EXPECT_EQ(right->x, 1920);
    EXPECT_EQ(right->desired_mode->vdisplay, 2160);
    // Tile widths add up along the row, 1920 + 1920 = 3840, and the console spans both instead of
    // shrinking to the narrower screen.
    EXPECT_EQ(probed_sizes.surface_width, 3840u);
    EXPECT_EQ(probed_sizes.surface_height, 2160u);
    EXPECT_EQ(probed_sizes.fb_width, 3840u);
}

TEST_F(FbHelper, CommandLineDepthAndScreenInfo)
{
    add_crtcs(1);
    test_monitor* mon = add_monitor(1);
    mon->connector.cmdline_mode.bpp_specified = true;
    // The connector's command-line depth overrides the 32 passed by configure(). Fifteen colour
    // bits are stored in 16-bit pixels, hence depth 15 with bpp 16.
    mon->connector.cmdline_mode.bpp = 15;
    ASSERT_EQ(configure(), 0);
    EXPECT_EQ(probed_sizes.surface_depth, 15u);
    EXPECT_EQ(probed_sizes.surface_bpp, 16u);

    fb_info* info = helper.fbdev;
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->fix.visual, uint32_t(FB_VISUAL_TRUECOLOR));
    // In this layout blue, green and red take 5 bits each at offsets 0, 5 and 10, which leaves one
    // transparency bit at 15.
    EXPECT_EQ(info->var.red.offset, 10u);
    EXPECT_EQ(info->var.transp.length, 1u);

    fb_var_screeninfo var = info->var;
    var.bits_per_pixel = 16;
    // At 16 bits per pixel the green length tells the two layouts apart: 5 selects 5-5-5 and 6
    // selects 5-6-5.
    var.green.length = 5;
    ASSERT_EQ(drm_fb_helper_check_var(&var, info), 0);
    EXPECT_EQ(var.red.offset, 10u);
    EXPECT_EQ(var.transp.offset, 15u);
    EXPECT_EQ(var.transp.length, 1u);
    var.bits_per_pixel = 32;
    EXPECT_EQ(drm_fb_helper_check_var(&var, info), -EINVAL) << "deeper than the framebuffer";
    // Starts again from the accepted settings, so the next failure comes from the width alone,
    // 1025 against a 1024-pixel framebuffer.
    var = info->var;
    var.xres = console_fb.width + 1;
    EXPECT_EQ(drm_fb_helper_check_var(&var, info), -EINVAL);

    // The pixel clock cannot be set through this interface, so a nonzero value is refused before
    // any mode is applied.
    info->var.pixclock = 1;
    EXPECT_EQ(drm_fb_helper_set_par(info), -EINVAL);
    EXPECT_NE(m->board().find("DRM Error PIXEL CLOCK SET"), std::string::npos);
}

TEST_F(FbHelper, RemovingAConnectorEmptiesItsModeSet)
{
    add_crtcs(1);
    add_monitor(1);
    ASSERT_EQ(configure(), 0);
    ASSERT_EQ(set_of(0).num_connectors, 1u);
    EXPECT_EQ(drm_fb_helper_remove_one_connector(&helper, &monitors[0]->connector), 0);
    EXPECT_EQ(set_of(0).num_connectors, 0u);
    EXPECT_EQ(set_of(0).mode, nullptr);
    EXPECT_EQ(set_of(0).fb, nullptr);
    // The connector has already left the helper's list, so a second removal finds nothing.
    EXPECT_EQ(drm_fb_helper_remove_one_connector(&helper, &monitors[0]->connector), -EINVAL);
}

TEST_F(FbHelper, RestoreAppliesEveryModeSetAndRunsADelayedHotplug)
{
    add_crtcs(2);
    add_monitor(3);
    add_monitor(3);
    ASSERT_EQ(configure(), 0);
    // Set by hand, as if a hot-plug had arrived while the console could not handle it.
    helper.delayed_hotplug = true;
    // Drops the log of the initial configuration, so the hot-plug message found below must come
    // from the restore.
    m->clear_board();
    ASSERT_EQ(drm_fb_helper_restore_mode(&helper), 0);
    // The list was last cleared in SetUp, so two entries also show that configure() applied
    // nothing itself.
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(cursors_hidden, 2);
    for (const auto& set : applied) {
        EXPECT_EQ(set.fb, &console_fb);
        EXPECT_EQ(set.num_connectors, 1u);
        ASSERT_NE(set.mode, nullptr);
        EXPECT_EQ(set.mode->hdisplay, 1024);
    }
    EXPECT_FALSE(helper.delayed_hotplug);
    // No CRTC scans out another framebuffer, so the re-probe runs now.
    EXPECT_NE(m->board().find("leave drm_fb_helper_hotplug_event"), std::string::npos);

    helper.fbdev->var.pixclock = 0;
    EXPECT_EQ(drm_fb_helper_set_par(helper.fbdev), 0);
    // Setting parameters with a zero pixel clock restores both CRTCs again: 2 + 2 = 4.
    EXPECT_EQ(applied.size(), 4u);
}

}  // namespace
