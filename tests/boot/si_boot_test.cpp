// TAHITI and HAINAN booted with their own code: the GPU comes up accelerated
// (built-in legacy images, fences on rings 0 to 5 or 0 to 4, rings tested,
// the memory sequencer trained), tahiti's console lights a monitor while
// hainan has no display engine at all, and velmor-sim ends with the display
// registered.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "tests/boot/error_lines.h"
#include "asic/si/regs.h"
#include "asic/si/si.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "tests/run_command.h"
#include "tools/runner/session.h"
#include "tests/boot/model_records.h"

namespace {

using runner::session;

struct board_case {
    const char* board;
    const char* chip;
    int last_fenced_ring;
    const char* monitor;   // the output the console lights, NULL: no display
};

const board_case BOARDS[] = {
    {"tahiti", "TAHITI", 5, "dp"},
    {"hainan", "HAINAN", 4, nullptr},
};

constexpr const char* FORBIDDEN[] = {
    "disabling GPU acceleration", "test failed",          "failed testing IB",     "IH init failed",
    "Failed to init rlc BOs",     "writing more dwords",  "failed initializing UVD", "GPU fault detected",
    "GPU lockup",                 "Failed to load",       "MC ucode required",     "vm manager initialization failed",
};

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

void expect_accelerated_boot(const board_case& c)
{
    session s(*sim::boards::find_board(c.board));
    ASSERT_NE(s.load("-l /boot.log -m 1024x768"), 0u) << s.board_text() << s.log_text();
    const std::string log = s.board_text() + s.log_text();
    EXPECT_TRUE(s.display_registered());
    EXPECT_EQ(error_lines(log), "");
    for (const char* kind : {"pfp", "me", "ce", "rlc", "mc2"}) {
        const std::string line = "using built-in firmware vazodu/" + std::string(c.chip) + "_" + kind + ".bin";
        EXPECT_TRUE(contains(log, line)) << line << log;
    }
    for (int ring = 0; ring <= 5; ++ring) {
        const bool fenced = contains(log, "fence driver on ring " + std::to_string(ring) + " use gpu addr");
        EXPECT_EQ(fenced, ring <= c.last_fenced_ring) << ring << log;
    }
    for (const char* bad : FORBIDDEN)
        EXPECT_FALSE(contains(log, bad)) << bad << "\n" << log;

    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    EXPECT_TRUE(rdev->accel_working);
    for (uint32_t ring : {VAZODU_RING_GFX, VAZODU_RING_DMA, VAZODU_RING_DMA1})
        EXPECT_TRUE(rdev->ring[ring].ready) << ring;
    EXPECT_TRUE(rdev->vm_manager.enabled);
    EXPECT_EQ(rdev->vm_manager.nvm, 16u);
    EXPECT_FALSE(rdev->new_fw);
    // What the model did: the sequencer runs its trained program, the GART
    // context is on over the GTT, the engine took its address configuration.
    EXPECT_TRUE(si::MC_SEQ_RUN.get(s.gpu().read(si::MC_SEQ_SUP_CNTL)));
    EXPECT_EQ(s.gpu().read(si::VM_CONTEXT0_PAGE_TABLE_START_ADDR), uint32_t(rdev->mc.gtt_start >> 12));
    EXPECT_EQ(s.gpu().read(si::GB_ADDR_CONFIG), rdev->si.gb_addr_config);
    EXPECT_GT(rdev->si.active_cus, 0u);
    expect_model_clean(s.gpu());
    if (c.monitor)
        EXPECT_EQ(s.gpu().monitor_signal(c.monitor), "1024x768@60 " + std::string(c.monitor) + " crtc 0");
    else
        EXPECT_EQ(rdev->num_crtc, 0u);
}

// velmor-sim, as a user runs it, exits 0 with the display registered.
void expect_velmor_sim_registers(const board_case& c)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        return;   // velmor-sim is not built
    int status = -1;
    const std::string out = run_command(VELMOR_SOURCE_DIR "/cmake/run " + binary + " --board " + c.board
                                            + " --cmdline '-l /log.txt -m 1024x768'",
                                        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(out.ends_with("DISPLAY registered\n")) << out;
    for (int ring = 0; ring <= c.last_fenced_ring; ++ring)
        EXPECT_TRUE(contains(out, "fence driver on ring " + std::to_string(ring) + " use gpu addr")) << ring << out;
    if (c.monitor)
        EXPECT_TRUE(contains(out, "monitor " + std::string(c.monitor) + ": 1024x768@60 ")) << out;
    for (const char* bad : FORBIDDEN)
        EXPECT_FALSE(contains(out, bad)) << bad << "\n" << out;
}

TEST(TahitiBoot, ComesUpWithAcceleration) { expect_accelerated_boot(BOARDS[0]); }
TEST(TahitiBoot, VelmorSimRegistersTheDisplay) { expect_velmor_sim_registers(BOARDS[0]); }
TEST(HainanBoot, ComesUpWithAcceleration) { expect_accelerated_boot(BOARDS[1]); }
TEST(HainanBoot, VelmorSimRegistersTheDisplay) { expect_velmor_sim_registers(BOARDS[1]); }

}  // namespace
