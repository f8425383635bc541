// CAYMAN and ARUBA booted with their own code: the GPU comes up accelerated
// (built-in images, fences on rings 0 to 5, rings tested), the console lights
// a monitor, velmor-sim ends with the display registered, and a graphics ring
// that stops is a lockup on the virtual clock while a hung second DMA engine
// is not.
#include <gtest/gtest.h>
#include "tests/boot/extent_jobs.h"

#include <string>
#include <unistd.h>
#include <vector>

#include "tests/boot/error_lines.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "tests/boot/gfx_lockup.h"
#include "tests/run_command.h"
#include "tools/runner/session.h"
#include "tests/boot/model_records.h"

namespace {

using runner::session;

struct board_case {
    const char* board;
    const char* monitor;               // the output the console lights
    std::vector<const char*> images;   // built-in images the load names
};

const board_case BOARDS[] = {
    {"cayman", "hdmi", {"CAYMAN_pfp", "CAYMAN_me", "CAYMAN_rlc", "CAYMAN_mc", "CAYMAN_smc"}},
    {"aruba", "dp", {"ARUBA_pfp", "ARUBA_me", "ARUBA_rlc"}},
};

constexpr const char* FORBIDDEN[] = {"disabling GPU acceleration", "test failed",       "failed testing IB",
                                     "IH init failed",             "Failed to load",    "MC ucode required",
                                     "Failed to init rlc BOs",     "failed initializing UVD",
                                     "vm manager initialization failed"};

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

class CaymanBoot : public testing::TestWithParam<board_case> {};

TEST_P(CaymanBoot, ComesUpWithAccelerationAndItsDisplay)
{
    const board_case& c = GetParam();
    session s(*sim::boards::find_board(c.board));
    ASSERT_NE(s.load("-l /boot.log -m 1024x768"), 0u) << s.board_text() << s.log_text();
    const std::string log = s.board_text() + s.log_text();
    EXPECT_TRUE(s.display_registered());
    EXPECT_EQ(error_lines(log), "");
    EXPECT_TRUE(contains(log, "ATOM BIOS: ")) << log;
    for (const char* image : c.images)
        EXPECT_TRUE(contains(log, "using built-in firmware vazodu/" + std::string(image) + ".bin")) << image << log;
    for (int ring = 0; ring <= 5; ++ring)
        EXPECT_TRUE(contains(log, "fence driver on ring " + std::to_string(ring) + " use gpu addr")) << ring << log;
    for (const char* bad : FORBIDDEN)
        EXPECT_FALSE(contains(log, bad)) << bad << "\n" << log;

    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    EXPECT_TRUE(rdev->accel_working);
    for (uint32_t ring : {VAZODU_RING_GFX, VAZODU_RING_DMA, VAZODU_RING_DMA1})
        EXPECT_TRUE(rdev->ring[ring].ready) << ring;
    EXPECT_TRUE(rdev->vm_manager.enabled);
    expect_model_clean(s.gpu());
    EXPECT_EQ(s.gpu().monitor_signal(c.monitor), "1024x768@60 " + std::string(c.monitor) + " crtc 0");
}

// A graphics ring that stops consuming is a lockup once the timeout has
// passed on the virtual clock (the reset is refused, the fences forced
// complete); a hung second DMA engine alone is none.
TEST_P(CaymanBoot, StalledGraphicsRingIsALockup)
{
    session s(*sim::boards::find_board(GetParam().board));
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    boot_test::expect_stalled_gfx_ring_is_lockup(s, rdev, cayman_gfx_is_lockup, sim::gpu::r600_block::dma1);
}

// velmor-sim, as a user runs it, exits 0 with the display registered.
TEST_P(CaymanBoot, VelmorSimRegistersTheDisplay)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    int status = -1;
    const std::string out = run_command(VELMOR_SOURCE_DIR "/cmake/run " + binary + " --board "
                                            + GetParam().board + " --cmdline '-l /log.txt'",
                                        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(out.ends_with("DISPLAY registered\n")) << out;
    for (int ring = 0; ring <= 5; ++ring)
        EXPECT_TRUE(contains(out, "fence driver on ring " + std::to_string(ring) + " use gpu addr")) << ring << out;
    for (const char* bad : FORBIDDEN)
        EXPECT_FALSE(contains(out, bad)) << bad << "\n" << out;
}

// Through velmor-sim: shader rings, CP DMA through the global data share and
// tiled DMA surfaces (partial copies' rectangles too) run up to their
// buffers' ends and are refused one step past.
TEST(CaymanExtents, RunToTheirBuffersEndsAndNotPast)
{
    extent_jobs::expect_extents("cayman", extent_jobs::group::cayman);
}

INSTANTIATE_TEST_SUITE_P(CaymanGroup, CaymanBoot, testing::ValuesIn(BOARDS),
                         [](const testing::TestParamInfo<board_case>& info) { return std::string(info.param.board); });

}  // namespace
