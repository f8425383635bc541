// Scan-out pitches: the width rounded up to what the display fetches, which
// is coarser from family 18 on and for tiled surfaces; the console's list of
// connectors, which MST connectors join and leave.
#include <gtest/gtest.h>

#include <cstring>

#include "device/vazodu.h"
#include "display/fbdev.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_connector.h"
#include "host/lib/errno.h"
#include "host/lib/list.h"
#include "tests/device/test_family.h"

namespace {

struct pitch_case {
    uint32_t family;
    uint32_t width, bpp;
    bool tiled;
    uint32_t pitch;
};

constexpr pitch_case pitch_cases[] = {
    {CHIP_RV515, 1366, 32, false, 1408},   // multiple of 64
    {CHIP_RV380, 1366, 32, false, 1376},   // multiple of 16
    {CHIP_RV380, 1366, 32, true, 1408},    // tiled: the coarser rule
    {CHIP_RV515, 1366, 8, false, 1536},
    {CHIP_RV380, 1366, 8, false, 1408},
    {CHIP_CYPRESS, 1366, 16, false, 1408},
    {CHIP_RV380, 1366, 16, false, 1376},
    {CHIP_RV380, 1366, 24, false, 1376},
    {CHIP_TAHITI, 1024, 32, false, 1024},   // already aligned
    {CHIP_TAHITI, 1366, 40, false, 1366},   // no rule for this depth
};

TEST(FbdevPitch, AlignedToTheScanoutFetch)
{
    for (const pitch_case& c : pitch_cases) {
        vazodu_device rdev{};
        rdev.family = c.family;
        EXPECT_EQ(vazodu_align_pitch(&rdev, c.width, c.bpp, c.tiled), c.pitch)
            << "family " << c.family << " width " << c.width << " bpp " << c.bpp << (c.tiled ? " tiled" : "");
    }
}

bool listed(const drm_fb_helper& helper, const drm_connector* connector)
{
    for (int i = 0; i < helper.connector_count; ++i)
        if (helper.connector_info[i]->connector == connector)
            return true;
    return false;
}

TEST(FbdevConnectors, JoinAndLeaveTheConsole)
{
    test_family::board b("cypress");
    vazodu_device* rdev = b.load();
    ASSERT_NE(rdev, nullptr) << b.log();
    ASSERT_NE(rdev->mode_info.rfbdev, nullptr);
    const drm_fb_helper& helper = rdev->mode_info.rfbdev->helper;
    drm_connector* dvi = nullptr;
    for (drm_connector* c : list_range<drm_connector, &drm_connector::head>(&rdev->ddev->mode_config.connector_list))
        if (std::strcmp(c->name, "DVI-I-1") == 0)
            dvi = c;
    ASSERT_NE(dvi, nullptr);
    const int count = helper.connector_count;
    ASSERT_TRUE(listed(helper, dvi));

    EXPECT_EQ(vazodu_fbdev_remove_connector(rdev, dvi), 0);
    EXPECT_EQ(helper.connector_count, count - 1);
    EXPECT_FALSE(listed(helper, dvi));
    EXPECT_EQ(vazodu_fbdev_remove_connector(rdev, dvi), -EINVAL) << "not listed";
    EXPECT_EQ(vazodu_fbdev_add_connector(rdev, dvi), 0);
    EXPECT_EQ(helper.connector_count, count);
    EXPECT_TRUE(listed(helper, dvi));

    // Without a console there is nothing to keep in step.
    vazodu_fbdev* console = rdev->mode_info.rfbdev;
    rdev->mode_info.rfbdev = nullptr;
    EXPECT_EQ(vazodu_fbdev_add_connector(rdev, dvi), 0);
    EXPECT_EQ(vazodu_fbdev_remove_connector(rdev, dvi), 0);
    rdev->mode_info.rfbdev = console;
    EXPECT_EQ(helper.connector_count, count);
}

}  // namespace
