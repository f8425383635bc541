// The boards of the Evergreen group, booted with the family's own code: the
// GPU comes up with acceleration (rings tested, fences on), the console lights
// a monitor at the mode asked for, and a graphics ring that stops is a lockup
// on the virtual clock while a hung DMA engine alone is not.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "tests/boot/error_lines.h"
#include "tests/boot/extent_jobs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/regs.h"
#include "device/asic.h"
#include "device/fence.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "host/time.h"
#include "host/lib/errno.h"
#include "sim/gpu/evergreen/afmt.h"
#include "sim/gpu/evergreen/dce4.h"
#include "sim/gpu/evergreen/knobs.h"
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
    const char* smc;       // and of its SMC image (NULL: none)
    bool mc;               // a memory sequencer image under `images`
    const char* monitor;   // the output the console lights
    const char* signal;    // what that output sends
    bool audio;            // and whether its monitor hears the console's audio
    // The engine set-up the chip's own limits give, over a model with no
    // unit fused off: the tiling configuration, the address configuration
    // the engine blocks got, and the SIMDs counted active.
    uint32_t tile_config, addr_config, active_simds;
    bool sequencer_program;   // the driver ran a program on the memory sequencer (GDDR5 BTC boards)
    bool mclk_stutter = false;   // DPM turned the memory's stutter mode on (the TURKS notebook parts)
    bool clock_gating_off = false;   // DPM left clock gating off (no sequences known for the chip)
};

const board_case BOARDS[] = {
    {"cedar", "CEDAR", "CEDAR", "CEDAR", false, "hdmi", "hdmi", true, 0x11, 0x02010001, 2, false},
    {"redwood", "REDWOOD", "REDWOOD", "REDWOOD", false, "edp", "dp", false, 0x12, 0x02010002, 5, false},
    {"juniper", "JUNIPER", "JUNIPER", "JUNIPER", false, "hdmi", "hdmi", true, 0x12, 0x02010002, 10, false},
    {"cypress", "CYPRESS", "CYPRESS", "CYPRESS", false, "hdmi", "hdmi", true, 0x13, 0x02011003, 20, false},
    {"hemlock", "CYPRESS", "CYPRESS", "CYPRESS", false, "hdmi", "hdmi", true, 0x13, 0x02011003, 20, false},
    {"palm", "PALM", "SUMO", nullptr, false, "edp", "dp", false, 0x11, 0x02010001, 2, false},
    {"sumo", "SUMO", "SUMO", nullptr, false, "dp", "dp", true, 0x12, 0x02010002, 5, false},
    {"sumo2", "SUMO2", "SUMO", nullptr, false, "dp", "dp", true, 0x12, 0x02010002, 2, false},
    {"barts", "BARTS", "BTC", "BARTS", true, "hdmi", "hdmi", true, 0x13, 0x02011003, 14, true},
    {"turks", "TURKS", "BTC", "TURKS", true, "edp", "dp", false, 0x12, 0x02010002, 6, true, true, true},
    // A DDR3 board: its sequencer takes no program.
    {"caicos", "CAICOS", "BTC", "CAICOS", true, "hdmi", "hdmi", true, 0x11, 0x02010001, 2, false, false, true},
};

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

// The lines of `log` that hold both `a` and `b`.
int count(const std::string& log, const std::string& a, const std::string& b)
{
    int n = 0;
    for (size_t at = 0, end = 0; at < log.size(); at = end + 1) {
        end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(at, end - at);
        n += contains(line, a) && contains(line, b);
    }
    return n;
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
    // Each image the chip takes, and no other chip's.
    const auto image = [](const std::string& chip, const char* kind) {
        return "using built-in firmware vazodu/" + chip + "_" + kind + ".bin";
    };
    for (const char* kind : {"pfp", "me", "mc"}) {
        if (kind != std::string("mc") || c.mc)
            EXPECT_TRUE(contains(log, image(c.images, kind))) << kind << "\n" << log;
    }
    EXPECT_TRUE(contains(log, image(c.rlc, "rlc"))) << log;
    if (c.smc)
        EXPECT_TRUE(contains(log, image(c.smc, "smc"))) << log;
    for (const char* kind : {"pfp", "me", "rlc", "mc", "smc"})
        EXPECT_EQ(count(log, "built-in firmware vazodu/", std::string("_") + kind + ".bin"),
                  kind == std::string("mc") ? int(c.mc) : kind == std::string("smc") ? int(c.smc != nullptr) : 1)
            << kind << "\n" << log;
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
    EXPECT_EQ(s.gpu().monitor_signal(c.monitor), "1024x768@60 " + std::string(c.signal) + " crtc 0");
    EXPECT_EQ(sim::gpu::monitor_gets_audio(s.gpu(), c.monitor), c.audio);

    EXPECT_EQ(rdev->evergreen.tile_config, c.tile_config);
    EXPECT_EQ(rdev->evergreen.active_simds, c.active_simds);
    EXPECT_EQ(s.gpu().get(evergreen::GB_ADDR_CONFIG), c.addr_config);
    EXPECT_EQ(s.gpu().get(evergreen::GB_BACKEND_MAP), rdev->evergreen.backend_map);
    EXPECT_EQ(evergreen::MC_SEQ_TRAINED.get(s.gpu().get(evergreen::MC_SEQ_TRAIN_WAKEUP_CNTL)), c.sequencer_program);
    constexpr reg32 MC_SEQ_STUTTER{0x28D4};
    constexpr uint32_t STUTTER_ENABLED = 1u << 9;
    EXPECT_EQ((s.gpu().get(MC_SEQ_STUTTER) & STUTTER_ENABLED) != 0, c.mclk_stutter);
    // The chip's own sensor: JUNIPER's reading against its offset, the
    // integrated chips' biased one, the others' half degrees.
    ASSERT_NE(rdev->asic->pm.get_temperature, nullptr);
    for (const int celsius : {45, 90}) {
        sim::gpu::set_evergreen_temperature(s.gpu(), celsius);
        EXPECT_EQ(rdev->asic->pm.get_temperature(rdev), celsius * 1000);
    }
    EXPECT_EQ(count(log, "clock gating left off", ""), int(c.clock_gating_off)) << log;
    // The BTC chips' medium-grain defaults set 0x5448 first thing; a chip
    // that leaves clock gating off applies none of its sequences.
    constexpr reg32 MGCG_DEFAULTS_FIRST{0x5448};
    if (c.mc)
        EXPECT_EQ(s.gpu().get(MGCG_DEFAULTS_FIRST) == 0x100, !c.clock_gating_off);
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

// Units the chip reports fused off are left out of the engine set-up: their
// SIMDs are not counted and no pipe maps to a disabled render backend. The
// chips up to HEMLOCK report backends in the RCU's efuse words, the BTC chips
// per shader engine; a chip that reports every backend off uses them all.
struct fuse_case {
    const char* board;
    uint32_t se, backends, simds;   // what shader engine `se` reports fused off
    uint32_t active_simds;
    int disabled_backend;           // the chip-wide backend no pipe may use, -1 for none
};

const fuse_case FUSES[] = {
    {"juniper", 0, 0x2, 0x3, 8, 1},
    {"cypress", 1, 0x1, 0x1, 19, 4},
    {"turks", 0, 0x1, 0x20, 5, 0},
    {"cedar", 0, 0x1, 0, 2, -1},
};

TEST(EvergreenFuses, FusedUnitsAreLeftOut)
{
    for (const fuse_case& c : FUSES) {
        SCOPED_TRACE(c.board);
        session s(*sim::boards::find_board(c.board));
        sim::gpu::set_shader_engine_fuses(s.gpu(), c.se, c.backends, c.simds);
        ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
        vazodu_device* rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        EXPECT_TRUE(rdev->accel_working);
        EXPECT_EQ(rdev->evergreen.active_simds, c.active_simds);
        const uint32_t map = s.gpu().get(evergreen::GB_BACKEND_MAP);
        const uint32_t pipes = 1u << (s.gpu().get(evergreen::GB_ADDR_CONFIG) & 0xF);
        for (uint32_t pipe = 0; pipe < pipes; ++pipe) {
            const uint32_t backend = map >> (4 * pipe) & 0xF;
            EXPECT_LT(backend, rdev->evergreen.max_backends) << "pipe " << pipe << " map " << std::hex << map;
            EXPECT_NE(int(backend), c.disabled_backend) << "pipe " << pipe << " map " << std::hex << map;
        }
    }
}

// Through velmor-sim: shader rings and memory export, CP DMA through the
// global data share and tiled DMA surfaces run up to their buffers' ends and
// are refused one step past.
TEST(EvergreenExtents, RunToTheirBuffersEndsAndNotPast)
{
    for (const char* board : {"cypress", "barts", "sumo"})
        extent_jobs::expect_extents(board, extent_jobs::group::evergreen);
}

INSTANTIATE_TEST_SUITE_P(EvergreenGroup, EvergreenBoot, testing::ValuesIn(BOARDS),
                         [](const testing::TestParamInfo<board_case>& info) { return std::string(info.param.board); });

}  // namespace
