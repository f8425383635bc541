// A decode session through request 102 on the boards whose own start-up
// brings the UVD ring up (the R600 class with the first-generation engine,
// RV7xx and Evergreen): the ring is fenced, the session is created, a decode
// writes its buffers up to their ends and no further, and the destroy ends
// it, as the model's engine saw them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "sim/boards/board.h"
#include "sim/gpu/video.h"
#include "tests/device/video_client.h"
#include "tests/device/video_stream.h"
#include "tools/runner/session.h"

namespace {

using namespace video_test;

class UvdSubmit : public ::testing::TestWithParam<const char*> {};

TEST_P(UvdSubmit, ADecodeSessionRunsOnTheFamilysRing)
{
    runner::session session(*sim::boards::find_board(GetParam()));
    session.load("-l /boot.log");
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_TRUE(rdev && rdev->ring[VAZODU_RING_UVD].ready) << session.log_text();
    const std::string log = session.log_text();
    EXPECT_NE(log.find("fence driver on ring 5 use gpu addr"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    sim::gpu::video_engines& engines = sim::gpu::video_of(session.gpu());
    user_test::display_client client(session.m());

    constexpr uint32_t HANDLE = 5, W = 64, H = 64, DPB_BYTES = 157184, PICTURE = 6144;
    client_bo msg = client_buffer(client, 4096), dpb = client_buffer(client, 40 * 4096),
              target = client_buffer(client, 2 * 4096), feedback = client_buffer(client, 4096);
    ASSERT_TRUE(msg.cpu && dpb.cpu && target.cpu && feedback.cpu);
    session.gpu().clear_faults();

    std::vector<uint32_t> message;
    uvd_command(message, uvd::CMD_MSG, 0);
    put(msg, uvd_create_msg(HANDLE, uvd::CODEC_H264, W, H));
    ASSERT_EQ(client_submit(client, uvd_padded(message), {msg}, VAZODU_CS_RING_UVD), 0) << session.log_text();
    ASSERT_EQ(engines.uvd_sessions().size(), 1u);

    const std::vector<uint32_t> decode = uvd_decode_ib();
    put(msg, uvd_decode_msg(HANDLE, W, H, DPB_BYTES, W));
    ASSERT_EQ(client_submit(client, uvd_padded(decode), {msg, dpb, target, feedback}, VAZODU_CS_RING_UVD), 0)
        << session.log_text();
    EXPECT_EQ(engines.uvd_sessions()[0].decodes, 1u);
    EXPECT_EQ(dpb.cpu[DPB_BYTES - 1], 0xD1);
    EXPECT_EQ(dpb.cpu[DPB_BYTES], 0);
    EXPECT_EQ(target.cpu[PICTURE - 1], 0xD2);
    EXPECT_EQ(target.cpu[PICTURE], 0);

    put(msg, uvd_destroy_msg(HANDLE));
    ASSERT_EQ(client_submit(client, uvd_padded(message), {msg}, VAZODU_CS_RING_UVD), 0);
    EXPECT_TRUE(engines.uvd_sessions().empty());
    EXPECT_TRUE(session.gpu().faults().empty());
}

// A decoder that never starts leaves only itself out: the rest of the GPU
// comes up with acceleration and the display is registered.
class UvdStartFailure : public ::testing::TestWithParam<const char*> {};

TEST_P(UvdStartFailure, OnlyTheDecoderIsLeftOut)
{
    runner::session session(*sim::boards::find_board(GetParam()));
    sim::gpu::video_of(session.gpu()).set_vcpu_dead(true);
    ASSERT_NE(session.load("-l /boot.log"), 0u) << session.board_text() << session.log_text();
    EXPECT_TRUE(session.display_registered());
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    const std::string log = session.log_text();
    EXPECT_TRUE(rdev->accel_working) << log;
    EXPECT_TRUE(rdev->ring[VAZODU_RING_GFX].ready);
    EXPECT_FALSE(rdev->ring[VAZODU_RING_UVD].ready);
    EXPECT_NE(log.find("DRM Error UVD not responding, giving up!!!\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("disabling GPU acceleration"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Boards, UvdStartFailure, ::testing::Values("rv670", "cypress"));

INSTANTIATE_TEST_SUITE_P(Boards, UvdSubmit,
                         ::testing::Values("rv610", "rv630", "rv670", "rv620", "rv635", "rs780", "rs880", "rv770",
                                           "rv730", "rv710", "rv740", "cypress", "sumo"));

}  // namespace
