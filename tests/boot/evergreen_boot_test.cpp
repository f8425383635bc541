// The boards of the Evergreen group, booted with the family's own code: the
// GPU comes up with acceleration (rings tested, fences on), the console lights
// a monitor at the mode asked for, and a graphics ring that stops is a lockup
// on the virtual clock while a hung DMA engine alone is not.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "tests/boot/error_lines.h"
#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/regs.h"
#include "device/fence.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "host/time.h"
#include "host/lib/errno.h"
#include "sim/gpu/evergreen/afmt.h"
#include "sim/gpu/evergreen/dce4.h"
#include "sim/gpu/r600/knobs.h"
#include "tests/boot/gfx_lockup.h"
#include "tests/run_command.h"
#include "tools/runner/session.h"
#include "tests/boot/model_records.h"

namespace {

using runner::session;

struct board_case {
    const char* board;
    const char* images;    // the chip name of its PFP and ME images
    const char* rlc;       // and of its RLC image
    const char* monitor;   // the output the console lights
    bool mc_smc = false;   // the memory sequencer's and SMC's images under `images`
};

const board_case BOARDS[] = {
    {"cypress", "CYPRESS", "CYPRESS", "hdmi"},
    {"sumo", "SUMO", "SUMO", "dp"},
    {"barts", "BARTS", "BTC", "hdmi", true},
};

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

class EvergreenBoot : public testing::TestWithParam<board_case> {};

TEST_P(EvergreenBoot, ComesUpWithAccelerationAndItsDisplay)
{
    const board_case& c = GetParam();
    session s(*sim::boards::find_board(c.board));
    ASSERT_NE(s.load("-l /boot.log -m 1024x768"), 0u) << s.board_text() << s.log_text();
    const std::string log = s.board_text() + s.log_text();
    EXPECT_TRUE(s.display_registered());
    EXPECT_EQ(error_lines(log), "");
    EXPECT_TRUE(contains(log, "ATOM BIOS: ")) << log;
    for (const std::string kind : {"pfp", "me", "mc", "smc"}) {
        if (!c.mc_smc && (kind == "mc" || kind == "smc"))
            continue;
        EXPECT_TRUE(contains(log, "using built-in firmware vazodu/" + std::string(c.images) + "_" + kind + ".bin"))
            << kind << "\n" << log;
    }
    EXPECT_TRUE(contains(log, "using built-in firmware vazodu/" + std::string(c.rlc) + "_rlc.bin")) << log;
    for (const char* ring : {"0", "3", "5"})
        EXPECT_TRUE(contains(log, std::string("fence driver on ring ") + ring + " use gpu addr")) << ring << "\n" << log;
    EXPECT_TRUE(contains(log, "frame buffer device")) << log;
    for (const char* bad : {"disabling GPU acceleration", "test failed", "failed testing IB", "IH init failed",
                            "GPU reset failed", "error initializing UVD", "failed initializing UVD",
                            "Failed to init rlc BOs!", "flush TLB failed", "Failed to load", "MC ucode required",
                            "vm manager initialization failed"})
        EXPECT_FALSE(contains(log, bad)) << bad << "\n" << log;

    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    EXPECT_TRUE(rdev->accel_working);
    EXPECT_TRUE(rdev->ring[VAZODU_RING_GFX].ready);
    EXPECT_TRUE(rdev->ring[VAZODU_RING_DMA].ready);
    EXPECT_TRUE(rdev->gart.ready);
    expect_model_clean(s.gpu());
    EXPECT_EQ(s.gpu().monitor_signal(c.monitor), "1024x768@60 " + std::string(c.monitor) + " crtc 0");
    EXPECT_TRUE(sim::gpu::monitor_gets_audio(s.gpu(), c.monitor)) << "the console's monitor hears nothing";
}

// A graphics ring that stops consuming is a lockup once the timeout has
// passed on the virtual clock: the fence wait ends with -35, the reset is
// refused, the fences are forced complete. A hung DMA engine alone is no
// lockup of the graphics ring.
TEST_P(EvergreenBoot, StalledGraphicsRingIsALockup)
{
    session s(*sim::boards::find_board(GetParam().board));
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    boot_test::expect_stalled_gfx_ring_is_lockup(s, rdev, evergreen_gfx_is_lockup, sim::gpu::r600_block::dma);
}

// velmor-sim, as a user runs it, exits 0 with the display registered.
TEST_P(EvergreenBoot, VelmorSimRegistersTheDisplay)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    int status = -1;
    const std::string out = run_command(VELMOR_SOURCE_DIR "/cmake/run " + binary + " --board "
                                            + GetParam().board + " --cmdline '-l /log.txt -m 1024x768'",
                                        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(contains(out, "DISPLAY registered")) << out;
    EXPECT_TRUE(contains(out, "monitor " + std::string(GetParam().monitor) + ": 1024x768@60")) << out;
    for (const char* bad : {"disabling GPU acceleration", "test failed", "failed testing IB"})
        EXPECT_FALSE(contains(out, bad)) << bad << "\n" << out;
}

// The integrated chips' UVD clocks come from the BIOS's divider of their
// clock source and lock on their own; the scratch register tells the power
// firmware the clocks in force. A divider that never locks fails with -110.
TEST(SumoUvdClocks, LockOrTimeOut)
{
    session s(*sim::boards::find_board("sumo"));
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    ASSERT_EQ(sumo_set_uvd_clocks(rdev, 53300, 40000), 0) << s.log_text();
    EXPECT_EQ(s.gpu().get(reg32{0x820}), 400u << 16 | 533u) << "DCLK and VCLK in MHz";
    sim::gpu::withhold_uvd_clock_lock(s.gpu());
    EXPECT_EQ(sumo_set_uvd_clocks(rdev, 27000, 20000), -ETIMEDOUT);
}

// BARTS's memory runs on its own sequencer program: the model's sequencer
// ran BARTS's image to the end and reports the memory trained.
TEST(BartsBoot, MemorySequencerRunsItsProgram)
{
    session s(*sim::boards::find_board("barts"));
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
    EXPECT_TRUE(evergreen::MC_SEQ_RUN.get(s.gpu().get(evergreen::MC_SEQ_SUP_CNTL)));
    EXPECT_TRUE(evergreen::MC_SEQ_TRAINED.get(s.gpu().get(evergreen::MC_SEQ_TRAIN_WAKEUP_CNTL)));
    EXPECT_EQ(evergreen::MC_SEQ_MEMORY_TYPE.get(s.gpu().get(evergreen::MC_SEQ_MISC0)), evergreen::MC_SEQ_MEMORY_GDDR5);
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    EXPECT_TRUE(rdev->accel_working);
}

INSTANTIATE_TEST_SUITE_P(EvergreenGroup, EvergreenBoot, testing::ValuesIn(BOARDS),
                         [](const testing::TestParamInfo<board_case>& info) { return std::string(info.param.board); });

}  // namespace
