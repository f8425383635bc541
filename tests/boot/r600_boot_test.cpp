// The boards of the R600 group, booted with the family's own code: the GPU
// comes up with acceleration (rings tested, fences on), the display is
// registered, and each output's monitor is seen.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "tests/boot/error_lines.h"
#include "tests/boot/extent_jobs.h"
#include "asic/r600/regs.h"
#include "device/vazodu.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_connector.h"
#include "host/lib/list.h"
#include "host/mutex.h"
#include "sim/boards/board.h"
#include "sim/gpu/evergreen/afmt.h"
#include "tests/run_command.h"
#include "tools/runner/session.h"
#include "tests/boot/model_records.h"

namespace {

using runner::session;
using connector_list = list_range<drm_connector, &drm_connector::head>;

struct board_case {
    const char* board;
    bool uvd;   // the chip has the video decoder, its ring tested at start-up
};
constexpr board_case BOARDS[] = {
    {"r600", false}, {"rv610", true}, {"rv630", true}, {"rv670", true},
    {"rv620", true}, {"rv635", true}, {"rs780", true}, {"rs880", true},
};

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

class BoardBoot : public testing::TestWithParam<board_case> {};

TEST_P(BoardBoot, ComesUpWithAccelerationAndItsDisplay)
{
    const board_case& c = GetParam();
    session s(*sim::boards::find_board(c.board));
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.board_text() << s.log_text();
    const std::string log = s.log_text();
    EXPECT_TRUE(s.display_registered());
    EXPECT_TRUE(contains(log, "fence driver on ring 0 use gpu addr")) << log;
    for (const char* bad : {"disabling GPU acceleration", "test failed", "failed testing IB", "flush TLB failed"})
        EXPECT_FALSE(contains(log, bad)) << bad << "\n" << log;
    EXPECT_EQ(error_lines(s.board_text() + log), "");

    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    EXPECT_TRUE(rdev->accel_working);
    EXPECT_TRUE(rdev->ring[VAZODU_RING_GFX].ready);
    EXPECT_FALSE(rdev->ring[VAZODU_RING_DMA].ready) << "bring-up leaves the DMA ring off";
    EXPECT_EQ(rdev->ring[VAZODU_RING_UVD].ready, c.uvd);
    EXPECT_EQ(contains(log, "fence driver on ring 5 use gpu addr"), c.uvd) << log;
    EXPECT_TRUE(rdev->gart.ready);
    EXPECT_TRUE(rdev->ih.enabled);
    EXPECT_EQ(s.gpu().get(r600::IH_RB_RPTR), rdev->ih.rptr) << "drained";
    expect_model_clean(s.gpu());

    // Every output of the board has a monitor plugged in.
    drm_device* dev = rdev->ddev;
    mutex_guard lock(dev->mode_config.mutex);
    size_t connected = 0;
    for (drm_connector* c : connector_list(&dev->mode_config.connector_list)) {
        c->funcs->fill_modes(c, 8192, 8192);
        EXPECT_EQ(c->status, connector_status_connected) << c->name;
        connected += c->status == connector_status_connected;
    }
    EXPECT_EQ(connected, s.installed().outputs.size());
}

// velmor-sim, as a user runs it, exits 0 with the display registered.
TEST_P(BoardBoot, VelmorSimRegistersTheDisplay)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    int status = -1;
    const std::string out = run_command(VELMOR_SOURCE_DIR "/cmake/run " + binary + " --board " + GetParam().board
                                            + " --cmdline '-l /log.txt'",
                                        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(contains(out, "DISPLAY registered")) << out;
    EXPECT_TRUE(contains(out, "fence driver on ring 0 use gpu addr")) << out;
    for (const char* bad : {"disabling GPU acceleration", "test failed", "failed testing IB"})
        EXPECT_FALSE(contains(out, bad)) << bad << "\n" << out;
}

// An RS690 board whose DVI-I socket is an HDMI socket with an HDMI monitor:
// the chip's HDMI block sends the monitor audio and the AVI infoframe with
// its picture, as the HDMI block of an R600 does.
TEST(Rs690Hdmi, TheMonitorGetsAudioAndInfoframes)
{
    namespace boards = sim::boards;
    const boards::board& rs690 = *boards::find_board("rs690");
    std::vector<boards::board_output> outputs(rs690.outputs.begin(), rs690.outputs.end());
    ASSERT_EQ(outputs[0].encoder_id & 0xFF, boards::ENCODER_KLDSCP_TMDS1);
    outputs[0].name = "hdmi";
    outputs[0].connector_type = DRM_MODE_CONNECTOR_HDMIA;
    outputs[0].connector_id = boards::connector_object(boards::CONNECTOR_HDMI_A);
    outputs[0].monitor = {boards::monitor_kind::ddc, boards::edid_kind::hdmi, "VELMOR HDMI"};
    boards::board board = rs690;
    board.outputs = outputs;
    session s(board);
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.board_text() << s.log_text();
    const std::string signal = s.gpu().monitor_signal("hdmi");
    ASSERT_TRUE(contains(signal, " hdmi crtc ")) << signal << "\n" << s.log_text();
    EXPECT_TRUE(sim::gpu::monitor_gets_audio(s.gpu(), "hdmi")) << s.log_text();
    EXPECT_TRUE(sim::gpu::monitor_gets_infoframes(s.gpu(), "hdmi")) << s.log_text();
    EXPECT_FALSE(sim::gpu::monitor_gets_audio(s.gpu(), "vga"));
}

// The DCE3 boards (RV620, RV635 and the RS780 class) with the VGA monitor
// unplugged: the console lights the HDMI monitor, and the HDMI block of the
// DIG front end feeding it sends the monitor audio and the AVI infoframe with
// its picture. (RV770 and the DCE3.2 chips start no audio.)
class HdmiBoot : public testing::TestWithParam<const char*> {};

TEST_P(HdmiBoot, TheHdmiMonitorGetsAudioAndInfoframes)
{
    namespace boards = sim::boards;
    const boards::board& b = *boards::find_board(GetParam());
    std::vector<boards::board_output> outputs(b.outputs.begin(), b.outputs.end());
    for (boards::board_output& o : outputs)
        if (std::string(o.name) == "vga")
            o.monitor = {};
    boards::board board = b;
    board.outputs = outputs;
    session s(board);
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.board_text() << s.log_text();
    EXPECT_EQ(s.gpu().monitor_signal("hdmi"), "1024x768@60 hdmi crtc 0") << s.log_text();
    EXPECT_TRUE(sim::gpu::monitor_gets_audio(s.gpu(), "hdmi")) << s.log_text();
    EXPECT_TRUE(sim::gpu::monitor_gets_infoframes(s.gpu(), "hdmi")) << s.log_text();
    EXPECT_EQ(error_lines(s.board_text() + s.log_text()), "");
    expect_model_clean(s.gpu());
}

// Through velmor-sim: shader rings and memory export, and on rv770 tiled DMA
// surfaces, run up to their buffers' ends and are refused one step past.
TEST(R600Extents, RunToTheirBuffersEndsAndNotPast)
{
    extent_jobs::expect_extents("r600", extent_jobs::group::r600);
    extent_jobs::expect_extents("rv770", extent_jobs::group::rv770);
}

INSTANTIATE_TEST_SUITE_P(Dce3, HdmiBoot, testing::Values("rv620", "rv635", "rs780", "rs880"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

INSTANTIATE_TEST_SUITE_P(R600Group, BoardBoot, testing::ValuesIn(BOARDS),
                         [](const testing::TestParamInfo<board_case>& info) { return std::string(info.param.board); });

}  // namespace
