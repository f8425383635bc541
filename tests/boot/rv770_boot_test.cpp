// The RV7xx boards, booted with the family's own code: the GPU comes up with
// acceleration (the gfx and DMA rings tested, fences on both), the family's
// microcode images are what run, the engine set-up reads the chip's fuses,
// and velmor-sim registers the display.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "tests/boot/error_lines.h"
#include "asic/rv770/regs.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "tests/run_command.h"
#include "tools/runner/session.h"
#include "tests/boot/model_records.h"

namespace {

using runner::session;

struct board_case {
    const char* board;
    const char* images;     // the chip name of its PFP and ME images
    uint32_t active_simds;  // what the chip's fuses leave
    const char* monitor;    // the output the console lights
};

const board_case BOARDS[] = {
    {"rv770", "RV770", 10, "hdmi"},
    {"rv730", "RV730", 8, "vga"},
    {"rv710", "RV710", 2, "vga"},
    {"rv740", "RV730", 8, "hdmi"},
};

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

class Rv770Boot : public testing::TestWithParam<board_case> {};

TEST_P(Rv770Boot, ComesUpWithAccelerationAndItsDisplay)
{
    const board_case& c = GetParam();
    session s(*sim::boards::find_board(c.board));
    ASSERT_NE(s.load("-l /boot.log -m 1024x768"), 0u) << s.board_text() << s.log_text();
    const std::string log = s.board_text() + s.log_text();
    EXPECT_TRUE(s.display_registered());
    EXPECT_EQ(error_lines(log), "");
    for (const std::string kind : {"pfp", "me"})
        EXPECT_TRUE(contains(log, "using built-in firmware vazodu/" + std::string(c.images) + "_" + kind + ".bin"))
            << kind << "\n" << log;
    EXPECT_TRUE(contains(log, "using built-in firmware vazodu/R700_rlc.bin")) << log;
    for (const char* ring : {"0", "3"})
        EXPECT_TRUE(contains(log, std::string("fence driver on ring ") + ring + " use gpu addr")) << ring << "\n" << log;
    for (const char* bad : {"disabling GPU acceleration", "test failed", "failed testing IB", "IH init failed",
                            "flush TLB failed", "Wait for MC idle timedout"})
        EXPECT_FALSE(contains(log, bad)) << bad << "\n" << log;

    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    EXPECT_TRUE(rdev->accel_working);
    EXPECT_TRUE(rdev->ring[VAZODU_RING_GFX].ready);
    EXPECT_TRUE(rdev->ring[VAZODU_RING_DMA].ready);
    EXPECT_TRUE(rdev->gart.ready);
    EXPECT_TRUE(rdev->ih.enabled);
    EXPECT_EQ(rdev->mc.real_vram_size, s.installed().vram_bytes) << "the memory size register is in bytes";
    EXPECT_EQ(rdev->rv770.active_simds, c.active_simds);
    EXPECT_EQ(s.gpu().get(rv770::GB_TILING_CONFIG), rdev->rv770.tile_config);
    expect_model_clean(s.gpu());
    EXPECT_EQ(s.gpu().monitor_signal(c.monitor), "1024x768@60 " + std::string(c.monitor) + " crtc 0");
}

// velmor-sim, as a user runs it, exits 0 with the display registered and
// fences on the gfx and DMA rings.
TEST_P(Rv770Boot, VelmorSimRegistersTheDisplay)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    int status = -1;
    const std::string out = run_command(VELMOR_SOURCE_DIR "/cmake/run " + binary + " --board "
                                            + GetParam().board + " --cmdline '-l /log.txt'",
                                        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(contains(out, "DISPLAY registered")) << out;
    for (const char* ring : {"0", "3"})
        EXPECT_TRUE(contains(out, std::string("fence driver on ring ") + ring + " use gpu addr")) << out;
    for (const char* bad : {"disabling GPU acceleration", "test failed", "failed testing IB"})
        EXPECT_FALSE(contains(out, bad)) << bad << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Rv770Group, Rv770Boot, testing::ValuesIn(BOARDS),
                         [](const testing::TestParamInfo<board_case>& info) { return std::string(info.param.board); });

}  // namespace
