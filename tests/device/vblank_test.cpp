// The device's view of its CRTCs: the information request finds a CRTC by
// its mode-object id, and the vblank timestamp hook answers from the raster
// of a running CRTC. The raster is the model's, on the virtual clock, so the
// timestamp is judged against the instant the model's CRTC left (or will
// leave) vertical blank.
#include <cstring>

#include "asic/common/avivo_display.h"
#include "device/kms.h"
#include "display/crtc_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/irq/drm_vblank.h"
#include "framework/drm/modeset/drm_plane.h"
#include "host/lib/errno.h"
#include "tests/device/test_family.h"
#include "tests/device/user_fixture.h"

namespace {

constexpr uint64_t NS_PER_S = 1'000'000'000ull;

// 640x480 with vertical blank at lines 480..524 (then line 0 is active
// again), at 25 MHz.
constexpr uint32_t HTOTAL = 800, VTOTAL = 525, VBLANK_START = 480, VBLANK_END = 0;
constexpr uint32_t CLOCK_KHZ = 25'000;

class CrtcView : public user_test::user_fixture {
protected:
    int ask_crtc(uint32_t id, uint32_t* index)
    {
        uint8_t* value = client->user_block(8);
        std::memcpy(value, &id, sizeof id);
        vazodu_info req{4, 0, user_test::display_client::address(value)};
        const int r = client->request(VAZODU_REQ_INFO, req);
        std::memcpy(index, value, sizeof *index);
        return r;
    }

    // Starts CRTC n's raster as a mode set would leave it: the timing in the
    // CRTC's registers and the pixel clock its PLL gives, then the master
    // enable, and the same mode as the CRTC's hardware mode. The raster's
    // line 0 begins at the returned instant.
    uint64_t run_crtc(uint32_t n)
    {
        drm_display_mode& mode = rdev->mode_info.crtcs[n]->base.hwmode;
        mode = {};
        mode.crtc_clock = CLOCK_KHZ;
        mode.crtc_htotal = HTOTAL;
        mode.crtc_vtotal = VTOTAL;
        mode.crtc_hdisplay = 640;
        mode.crtc_vdisplay = VBLANK_START;
        const uint32_t o = avivo::CRTC_OFFSETS[n];
        wreg(rdev, avivo::CRTC_H_TOTAL.at(o), crtc_regs::TOTAL.make(HTOTAL - 1));
        wreg(rdev, avivo::CRTC_V_TOTAL.at(o), crtc_regs::TOTAL.make(VTOTAL - 1));
        wreg(rdev, avivo::CRTC_V_BLANK_START_END.at(o),
             crtc_regs::BLANK_START.make(VBLANK_START) | crtc_regs::BLANK_END.make(VBLANK_END));
        wreg(rdev, avivo::CRTC_PIXEL_CLOCK.at(o), CLOCK_KHZ / 10);
        wreg(rdev, avivo::CRTC_CONTROL.at(o), crtc_regs::MASTER_EN.make(1));
        return board->m().now_ns();
    }

    // The instant the raster started at `origin` is at pixel `p` of its run.
    static uint64_t time_of_pixel(uint64_t origin, uint64_t p)
    {
        return origin + (p * NS_PER_S + CLOCK_KHZ * 1000ull - 1) / (CLOCK_KHZ * 1000ull);
    }
};

TEST_F(CrtcView, InformationFindsEachCrtcByItsObjectId)
{
    ASSERT_EQ(rdev->num_crtc, 2u);
    uint32_t ids[2] = {};
    for (uint32_t n = 0; n < 2; ++n) {
        ASSERT_NE(rdev->mode_info.crtcs[n], nullptr);
        ids[n] = rdev->mode_info.crtcs[n]->base.base.id;
        uint32_t index = 99;
        EXPECT_EQ(ask_crtc(ids[n], &index), 0) << "CRTC " << n;
        EXPECT_EQ(index, n);
    }
    // The id of another kind of mode object, and ids no object has.
    uint32_t index = 99;
    const uint32_t plane = rdev->mode_info.crtcs[0]->base.primary->base.id;
    for (uint32_t id : {0u, plane, ids[0] + ids[1] + 1000})
        EXPECT_EQ(ask_crtc(id, &index), -EINVAL) << "id " << id;
}

TEST_F(CrtcView, TimestampIsTheEndOfVblankOnTheModelsRaster)
{
    ASSERT_NE(rdev->mode_info.crtcs[0], nullptr);
    drm_device* dev = rdev->ddev;
    ASSERT_EQ(dev->driver->get_vblank_timestamp, vazodu_get_vblank_timestamp);
    const uint64_t origin = run_crtc(0);
    const uint64_t frame = HTOTAL * VTOTAL;
    struct at_case {
        uint32_t frame, line, pixel;
        bool in_blank;
    };
    // Active lines give the start of their own frame's active part; lines
    // in vblank give the next frame's.
    const at_case cases[] = {
        {0, 10, 0, false}, {1, 240, 400, false}, {2, 479, 799, false}, {2, 480, 0, true}, {3, 524, 700, true},
    };
    for (const at_case& c : cases) {
        const uint64_t pixel = c.frame * frame + c.line * HTOTAL + c.pixel;
        const uint64_t at = time_of_pixel(origin, pixel);
        ASSERT_GE(at, board->m().now_ns());
        board->m().advance(at - board->m().now_ns());
        const uint64_t active_start = time_of_pixel(origin, (c.frame + (c.in_blank ? 1 : 0)) * frame);

        int max_error = 1000;
        sec_usec t{-1, -1};
        const int r = dev->driver->get_vblank_timestamp(dev, 0, &max_error, &t, 0);
        EXPECT_EQ(r, c.in_blank ? VBLANK_TIME_FROM_SCANOUT | VBLANK_TIME_IN_BLANK : VBLANK_TIME_FROM_SCANOUT)
            << "line " << c.line << " of frame " << c.frame;
        const int64_t got_us = int64_t(t.sec) * 1'000'000 + t.usec;
        // The pixel clock's nanoseconds round to whole microseconds.
        EXPECT_NEAR(double(got_us), double(active_start / 1000), 1.0) << "line " << c.line << " of frame " << c.frame;
    }
}

// The hook counts a frame from the start of its vblank, though the model's
// counter (as the chip's) steps only where the position wraps to line 0:
// each count comes once, at vblank start, and never twice.
TEST_F(CrtcView, VblankCounterStepsAtTheStartOfVblank)
{
    ASSERT_NE(rdev->mode_info.crtcs[0], nullptr);
    drm_device* dev = rdev->ddev;
    // The R600 display's frame counter, which the test family's table
    // leaves out.
    rdev->asic->display.get_vblank_counter = rs600_get_vblank_counter;
    const uint64_t origin = run_crtc(0);
    const uint32_t first = vazodu_get_vblank_counter(dev, 0);
    const uint64_t frame = HTOTAL * VTOTAL;
    struct at_case {
        uint32_t frame, line, pixel, counted;
    };
    const at_case cases[] = {
        {0, 479, 799, 0}, {0, VBLANK_START, 0, 1}, {0, 524, 799, 1}, {1, 0, 0, 1},
        {1, 479, 799, 1}, {1, VBLANK_START, 1, 2}, {2, 100, 0, 2},
    };
    for (const at_case& c : cases) {
        const uint64_t at = time_of_pixel(origin, c.frame * frame + c.line * HTOTAL + c.pixel);
        ASSERT_GE(at, board->m().now_ns());
        board->m().advance(at - board->m().now_ns());
        EXPECT_EQ(vazodu_get_vblank_counter(dev, 0) - first, c.counted) << "line " << c.line << " of frame " << c.frame;
    }
    // CRTC 1 runs nothing: its raw counter stands.
    EXPECT_EQ(vazodu_get_vblank_counter(dev, 1), rs600_get_vblank_counter(rdev, 1));
    rdev->asic->display.get_vblank_counter = nullptr;
}

TEST_F(CrtcView, TimestampRefusesCrtcsWithoutARunningRaster)
{
    drm_device* dev = rdev->ddev;
    int max_error = 1000;
    sec_usec t{};
    // CRTC 1 exists but runs no mode: the framework finds no pixel clock.
    EXPECT_EQ(vazodu_get_vblank_timestamp(dev, 1, &max_error, &t, 0), -EAGAIN);
    EXPECT_EQ(vazodu_get_vblank_timestamp(dev, -1, &max_error, &t, 0), -EINVAL);
    EXPECT_EQ(vazodu_get_vblank_timestamp(dev, static_cast<int>(dev->num_crtcs), &max_error, &t, 0), -EINVAL);
}

// Without mode setting the device has no CRTC records: both answer -22.
class HeadlessCrtcView : public CrtcView {
protected:
    void SetUp() override
    {
        cmdline = "-l /boot.log -n";
        CrtcView::SetUp();
    }
};

TEST_F(HeadlessCrtcView, NoCrtcToFindOrToTimestamp)
{
    uint32_t index = 0;
    for (uint32_t id = 0; id < 64; ++id)
        EXPECT_EQ(ask_crtc(id, &index), -EINVAL) << "id " << id;
    int max_error = 1000;
    sec_usec t{};
    EXPECT_EQ(vazodu_get_vblank_timestamp(rdev->ddev, 0, &max_error, &t, 0), -EINVAL);
}

}  // namespace
