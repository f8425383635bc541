// Rectangle math, the plane update check and the built-in primary plane.
#include "framework/modeset/modeset_test_driver.h"

#include "host/lib/errno.h"

namespace modeset_test {
namespace {

TEST(Rects, IntersectionAndScales)
{
    drm_rect r1 = {0, 0, 10, 10}, r2 = {10, 0, 20, 10};
    // Right and bottom edges are exclusive, so rectangles that merely touch at x = 10 do not
    // overlap. r1 is overwritten even then, with the empty range 10 to 10.
    EXPECT_FALSE(drm_rect_intersect(&r1, &r2));
    EXPECT_EQ(r1.x1, 10);
    EXPECT_EQ(r1.x2, 10);

    drm_rect src = {0, 0, 1920 << 16, 1080 << 16}, dst = {0, 0, 1920, 1080};
    // Source coordinates are 16.16 fixed point, so (1920 << 16) / 1920 is 0x10000, a scale of
    // exactly one. Equal minimum and maximum permit nothing else.
    EXPECT_EQ(drm_rect_calc_hscale(&src, &dst, 0x10000, 0x10000), 0x10000);
    drm_rect narrow = {0, 0, 1280, 1080};
    // 1920 / 1280 is 1.5, or 0x18000, which is above the maximum.
    EXPECT_EQ(drm_rect_calc_hscale(&src, &narrow, 0x10000, 0x10000), -ERANGE);
    drm_rect empty = {5, 0, 5, 0};
    // An empty destination gives scale 0 instead of a division by zero, and the minimum is not
    // applied to it.
    EXPECT_EQ(drm_rect_calc_vscale(&src, &empty, 0x10000, 0x10000), 0);
    drm_rect backwards = {10, 0, 0, 0};
    // The source width is 0 - 10 = -10; a negative size is an error of its own, not a range
    // failure.
    EXPECT_EQ(drm_rect_calc_hscale(&backwards, &dst, 0, 0x10000), -EINVAL);

    // Relaxed: a too small scale widens the destination around its middle.
    drm_rect s = {0, 0, 100, 1}, d = {0, 0, 200, 1};
    // 100 / 200 is 0 in whole numbers, below the minimum of 1. The destination is cut to 100 / 1 =
    // 100, taking 50 from each side, so 0 to 200 becomes 50 to 150.
    EXPECT_EQ(drm_rect_calc_hscale_relaxed(&s, &d, 1, 4), 1);
    EXPECT_EQ(drm_rect_width(&d), 100);
    EXPECT_EQ(d.x1, 50);
}

TEST(Rects, ClipMovesTheSourceEdges)
{
    drm_rect src = {0, 0, 100 << 16, 100 << 16}, dst = {-10, -20, 90, 80}, clip = {0, 0, 50, 50};
    // At scale one, each source edge moves by what the clip cuts off: 10 on the left, 20 at the
    // top, 90 - 50 = 40 on the right and 80 - 50 = 30 at the bottom. That leaves 10 to 60 across
    // and 20 to 70 down.
    EXPECT_TRUE(drm_rect_clip_scaled(&src, &dst, &clip, 0x10000, 0x10000));
    EXPECT_EQ(src.x1, 10 << 16);
    EXPECT_EQ(src.y1, 20 << 16);
    EXPECT_EQ(src.x2, 60 << 16);
    EXPECT_EQ(src.y2, 70 << 16);
    EXPECT_TRUE(drm_rect_equals(&dst, &clip));
}

TEST(Rects, RotateThenInverseGivesTheRectangleBack)
{
    const drm_rect r = {3, 5, 40, 17};
    // Runs through all combinations of the six rotation and reflection bits, including those with
    // no rotation bit or several.
    for (uint32_t rotation = 0; rotation < 64; ++rotation) {
        drm_rect t = r;
        drm_rect_rotate(&t, 100, 60, rotation);
        drm_rect_rotate_inv(&t, 100, 60, rotation);
        EXPECT_TRUE(drm_rect_equals(&t, &r)) << "rotation " << rotation;
    }
    drm_rect t = r;
    // In a 100 x 60 area the old y range 5 to 17 becomes the x range, and the new y range is 100 -
    // 40 = 60 to 100 - 3 = 97.
    drm_rect_rotate(&t, 100, 60, DRM_ROTATE_90_BIT);
    EXPECT_EQ(t.x1, 5);
    EXPECT_EQ(t.x2, 17);
    EXPECT_EQ(t.y1, 60);
    EXPECT_EQ(t.y2, 97);
}

// Starts with fb shown on crtc 0 through the first connector, then clears the log, so whatever a
// test finds in calls was caused by its own body.
class PrimaryPlane : public fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        mode = make_mode();
        fb = make_fb();
        ASSERT_EQ(set_config(fb, crtc[0], &mode, 0, 0, {conn[0]}), 0);
        calls.clear();
    }
    // Sizes are in whole pixels; the source size is shifted to 16.16 here and the source origin is
    // fixed at 0, 0.
    int update(drm_framebuffer* f, int x, int y, uint32_t w, uint32_t h, uint32_t sw, uint32_t sh)
    {
        drm_plane* p = crtc[0]->primary;
        return p->funcs->update_plane(p, crtc[0], f, x, y, w, h, 0, 0, sw << 16, sh << 16);
    }
    drm_display_mode mode;
    drm_framebuffer* fb = nullptr;
};

TEST_F(PrimaryPlane, UpdatesGoThroughSetConfig)
{
    drm_plane* p = crtc[0]->primary;
    EXPECT_EQ(p->format_count, 2u);
    EXPECT_EQ(p->format_types[0], DRM_FORMAT_XRGB8888);
    EXPECT_EQ(p->type, DRM_PLANE_TYPE_PRIMARY);
    EXPECT_TRUE(p->format_default);

    EXPECT_EQ(update(fb, 0, 0, 1280, 720, 1280, 720), -EINVAL);     // smaller than the mode
    EXPECT_EQ(update(fb, 0, 0, 1920, 1080, 1280, 1080), -ERANGE);   // scaled
    EXPECT_EQ(update(fb, 4000, 0, 1920, 1080, 1920, 1080), -EINVAL);   // off screen: cannot disable
    EXPECT_EQ(p->funcs->disable_plane(p), -EINVAL);
    // All four refusals came before any helper was called, so the hardware state was not touched.
    EXPECT_TRUE(calls.empty());

    drm_framebuffer* other = make_fb();
    EXPECT_EQ(update(other, 0, 0, 1920, 1080, 1920, 1080), 0);
    // Mode and connectors are unchanged and just the framebuffer differs, so the base is moved
    // without a full mode set.
    EXPECT_EQ(calls, std::vector<std::string>{"crtc-0:mode_set_base"});
    drm_connector* list[2];
    // The update has to pass on the crtc's current connectors; this checks that the link survived
    // it.
    EXPECT_EQ(drm_get_connectors_for_crtc(crtc[0], list, 2), 1);
    EXPECT_EQ(list[0], conn[0]);
}

TEST_F(PrimaryPlane, SetPlaneChecks)
{
    drm_mode_set_plane req = {};
    req.plane_id = crtc[0]->primary->base.id;
    req.crtc_id = crtc[0]->base.id;
    req.fb_id = fb->base.id;
    req.crtc_w = 1920;
    req.crtc_h = 1080;
    req.src_w = 1920u << 16;
    req.src_h = 1080u << 16;

    // Each case starts from the valid request and changes one field, so the error can be put down
    // to that field.
    drm_mode_set_plane r = req;
    r.plane_id = 9999;
    EXPECT_EQ(drm_mode_setplane(dev, &r), -ENOENT);
    r = req;
    // The id exists but names an encoder, which is reported just like an unknown id.
    r.crtc_id = enc[0]->base.id;
    EXPECT_EQ(drm_mode_setplane(dev, &r), -ENOENT);
    r = req;
    r.crtc_id = crtc[1]->base.id;   // not a possible crtc of this plane
    EXPECT_EQ(drm_mode_setplane(dev, &r), -EINVAL);
    r = req;
    // 0x7fffff00 + 1920 is more than a signed 32-bit integer can hold, so the right edge could not
    // be represented.
    r.crtc_x = 0x7fffff00;
    EXPECT_EQ(drm_mode_setplane(dev, &r), -ERANGE);
    r = req;
    // Even 1/65536 of a pixel past the framebuffer's edge is refused.
    r.src_w = (1920u << 16) + 1;
    EXPECT_EQ(drm_mode_setplane(dev, &r), -ENOSPC);
    drm_framebuffer* rgb565 = make_fb(DRM_FORMAT_RGB565);
    r = req;
    r.fb_id = rgb565->base.id;
    EXPECT_EQ(drm_mode_setplane(dev, &r), -EINVAL);
    // Every failure gave the looked-up reference back.
    EXPECT_EQ(fb->refcount, 2);
    EXPECT_EQ(rgb565->refcount, 1);
}

}  // namespace
}  // namespace modeset_test
