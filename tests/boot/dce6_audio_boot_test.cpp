// An HDMI monitor the console lights on a board with the DCE6 display
// engine hears audio: the AFMT block of its DIG front end plays an audio pin
// that the driver enabled for HDMI with the monitor's audio descriptors, and
// sends the audio and AVI infoframes with the clock regeneration the DTO
// feeds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/gpu/audio_dce6.h"
#include "sim/gpu/evergreen/afmt.h"
#include "tools/runner/session.h"

namespace {

using runner::session;

class Dce6AudioBoot : public testing::TestWithParam<const char*> {};

TEST_P(Dce6AudioBoot, LitHdmiMonitorGetsAudio)
{
    // The DisplayPort socket left empty, so the console lights the HDMI one.
    namespace boards = sim::boards;
    boards::board board = *boards::find_board(GetParam());
    std::vector<boards::board_output> outputs(board.outputs.begin(), board.outputs.end());
    for (boards::board_output& o : outputs)
        if (std::string(o.name) == "dp")
            o.monitor = {};
    board.outputs = outputs;
    session s(board);
    ASSERT_NE(s.load("-l /boot.log -m 1024x768"), 0u) << s.board_text() << s.log_text();
    const std::string signal = s.gpu().monitor_signal("hdmi");
    ASSERT_NE(signal.find(" hdmi crtc "), std::string::npos) << signal << "\n" << s.log_text();

    const std::optional<uint32_t> pin = sim::gpu::dce6_output_audio_pin(s.gpu(), "hdmi");
    ASSERT_TRUE(pin) << "no AFMT block plays the monitor";
    const std::optional<sim::gpu::audio_pin_state> state = sim::gpu::dce6_audio_pin(s.gpu(), *pin);
    ASSERT_TRUE(state) << "pin " << *pin;
    EXPECT_TRUE(state->connected) << "pin " << *pin << " is wired to no socket";
    EXPECT_TRUE(state->enabled);
    EXPECT_TRUE(state->hdmi);
    EXPECT_FALSE(state->dp);
    EXPECT_NE(state->descriptors[0], 0u) << "the monitor's PCM descriptor";

    EXPECT_TRUE(sim::gpu::monitor_gets_audio(s.gpu(), "hdmi")) << s.log_text();
    EXPECT_TRUE(sim::gpu::monitor_gets_infoframes(s.gpu(), "hdmi")) << s.log_text();
    EXPECT_FALSE(sim::gpu::monitor_gets_audio(s.gpu(), "dvi"));
}

INSTANTIATE_TEST_SUITE_P(Boards, Dce6AudioBoot, testing::Values("aruba"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
