// The UVD and VCE engines brought up by the test family on boards whose
// images are built in, judged by what the model did: the VCPU and ECPU boot
// (and the reset rounds when they do not), the rings' own tests, fences by
// the engines' interrupts, user sessions through request 102 written inside
// their buffers, and the clocks of a busy engine over virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/uvd.h"
#include "device/vce.h"
#include "sim/gpu/video.h"
#include "tests/device/test_family.h"
#include "tests/device/user_fixture.h"
#include "tests/device/video_client.h"
#include "tests/device/video_stream.h"

namespace {

using sim::gpu::video_of;

// The search resumes one character past each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". The log messages counted below cannot overlap themselves, so each logged line
// counts once.
size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Runs a ring's own tests again and counts what the engine raised.
void ring_tests(test_family::board& b, vazodu_device* rdev, uint32_t index)
{
    SCOPED_TRACE(testing::Message() << "ring " << index);
    vazodu_ring* ring = &rdev->ring[index];
    // A failed ASSERT leaves only this helper; the calling test goes on to its next ring, and the
    // trace message tells which ring failed.
    ASSERT_TRUE(ring->ready) << b.log();
    // Taken before both tests, so the comparison at the end asks for at least one interrupt from
    // the two together, not one from each.
    const uint64_t before = b.gpu().interrupts_written();
    EXPECT_EQ(rdev->asic->ring[index]->ring_test(rdev, ring), 0);
    EXPECT_EQ(rdev->asic->ring[index]->ib_test(rdev, ring), 0);
    EXPECT_GT(b.gpu().interrupts_written(), before) << "the fence's trap";
}

class VideoBoot : public ::testing::TestWithParam<const char*> {};

TEST_P(VideoBoot, EnginesComeUpAndTheirFencesArriveByInterrupt)
{
    test_family::board b{GetParam(), {}, true};
    vazodu_device* rdev = b.load();
    ASSERT_TRUE(rdev && rdev->accel_working) << b.log();
    EXPECT_TRUE(video_of(b.gpu()).vcpu_running());
    ring_tests(b, rdev, VAZODU_RING_UVD);
    // Both generations' images are built in; the first one's is placed with
    // the chip's signature, which the ECPU checks.
    EXPECT_TRUE(video_of(b.gpu()).ecpu_running());
    ring_tests(b, rdev, VAZODU_RING_VCE1);
    ring_tests(b, rdev, VAZODU_RING_VCE2);
    EXPECT_TRUE(video_of(b.gpu()).vce_sessions().empty());
    // The IB tests' sessions were created and destroyed.
    EXPECT_TRUE(video_of(b.gpu()).uvd_sessions().empty());
    EXPECT_TRUE(b.gpu().faults().empty());
    // This also rules out a boot that succeeded late: a single reset round logs a "DRM Error"
    // line, which would fail here although the ring ended up ready.
    EXPECT_EQ(b.log().find("DRM Error"), std::string::npos) << b.log();
}

INSTANTIATE_TEST_SUITE_P(Boards, VideoBoot, ::testing::Values("tahiti", "bonaire"));

TEST(VideoKnobs, AVcpuThatNeverRunsIsResetTenTimesAndLeftOut)
{
    test_family::board b{"bonaire", {}, true};
    // The knob has to be set before load(), because loading the driver is what boots the engines
    // and runs the reset rounds.
    video_of(b.gpu()).set_vcpu_dead(true);
    vazodu_device* rdev = b.load();
    ASSERT_TRUE(rdev && rdev->accel_working) << b.log();
    const std::string log = b.log();
    // The retry and the give-up messages begin alike, so each is matched through to its newline;
    // ten retries and one surrender are then counted apart.
    EXPECT_EQ(count(log, "DRM Error UVD not responding, trying to reset the VCPU!!!\n"), 10u) << log;
    EXPECT_EQ(count(log, "DRM Error UVD not responding, giving up!!!\n"), 1u);
    EXPECT_FALSE(rdev->ring[VAZODU_RING_UVD].ready);
    EXPECT_TRUE(rdev->ring[VAZODU_RING_VCE1].ready) << "VCE does not depend on UVD";
}

TEST(VideoKnobs, AnEcpuThatNeverRunsIsResetTenTimesAndLeftOut)
{
    test_family::board b{"bonaire", {}, true};
    video_of(b.gpu()).set_ecpu_dead(true);
    vazodu_device* rdev = b.load();
    ASSERT_TRUE(rdev && rdev->accel_working) << b.log();
    const std::string log = b.log();
    EXPECT_EQ(count(log, "DRM Error VCE not responding, trying to reset the ECPU!!!\n"), 10u) << log;
    EXPECT_EQ(count(log, "DRM Error VCE not responding, giving up!!!\n"), 1u);
    // Both VCE rings hang on the one ECPU, so neither may be ready, while the UVD ring with its
    // own VCPU still is.
    EXPECT_FALSE(rdev->ring[VAZODU_RING_VCE1].ready);
    EXPECT_FALSE(rdev->ring[VAZODU_RING_VCE2].ready);
    EXPECT_TRUE(rdev->ring[VAZODU_RING_UVD].ready);
}

// ---- user sessions ----

class VideoSubmit : public user_test::user_fixture {
protected:
    // The board's name and the engines are chosen before the base SetUp runs; set afterwards, they
    // would come too late for the board it prepares.
    void SetUp() override
    {
        board_name = "bonaire";
        video_engines = true;
        user_fixture::SetUp();
    }

    using bo = video_test::client_bo;
    // Inside the tests a plain "buffer" finds these members before the struct of that name in
    // video_test, even with the using directive, because class scope is searched before namespace
    // scope.
    bo buffer(uint32_t bytes) { return buffer(*client, bytes); }
    static bo buffer(user_test::display_client& c, uint32_t bytes) { return video_test::client_buffer(c, bytes); }
    int submit(const std::vector<uint32_t>& ib, const std::vector<bo>& bos, uint32_t ring)
    {
        return video_test::client_submit(*client, ib, bos, ring);
    }
    // A buffer's position in `bos` is the relocation index the IB builders take: client_submit
    // appends one relocation per buffer in list order. Reordering the list without changing the
    // indices in the IB points commands at the wrong buffers.
    static int submit(user_test::display_client& c, const std::vector<uint32_t>& ib, const std::vector<bo>& bos,
                      uint32_t ring)
    {
        return video_test::client_submit(c, ib, bos, ring);
    }

    sim::gpu::video_engines& model() { return video_of(board->gpu()); }
};

TEST_F(VideoSubmit, ADecodeSessionWritesInsideItsBuffers)
{
    using namespace video_test;
    // A 64 x 64 picture takes 4096 bytes of luma and half as much chroma, which makes 6144. The
    // DPB and target buffers are larger than what is decoded into them (163840 against 157184
    // bytes, 8192 against 6144), so the byte just past the end is mapped and can show an overrun.
    constexpr uint32_t HANDLE = 7, W = 64, H = 64, DPB_BYTES = 157184, PICTURE = 6144;
    bo msg = buffer(4096), dpb = buffer(40 * 4096), target = buffer(2 * 4096), feedback = buffer(4096);
    ASSERT_TRUE(msg.cpu && dpb.cpu && target.cpu && feedback.cpu);

    std::vector<uint32_t> create;
    // The IB only points at the message in buffer 0; whether it creates or destroys is decided by
    // the message's type word. The same IB therefore serves again for the destroy at the end.
    uvd_command(create, uvd::CMD_MSG, 0);
    put(msg, uvd_create_msg(HANDLE, uvd::CODEC_H264, W, H));
    ASSERT_EQ(submit(uvd_padded(create), {msg}, VAZODU_CS_RING_UVD), 0) << board->log();
    // An assertion, not an expectation, since the lines below index the first session. It also
    // shows that the create message was consumed, so its buffer can be overwritten for the decode.
    ASSERT_EQ(model().uvd_sessions().size(), 1u);
    EXPECT_EQ(model().uvd_sessions()[0].handle, HANDLE);

    const std::vector<uint32_t> decode = uvd_decode_ib();
    put(msg, uvd_decode_msg(HANDLE, W, H, DPB_BYTES, W));
    // uvd_decode_ib numbers its relocations 0 to 3 as message, DPB, target and feedback, and the
    // list keeps that order.
    ASSERT_EQ(submit(uvd_padded(decode), {msg, dpb, target, feedback}, VAZODU_CS_RING_UVD), 0) << board->log();
    EXPECT_EQ(model().uvd_sessions()[0].decodes, 1u);
    // The decode wrote each buffer up to its end and no further.
    EXPECT_EQ(dpb.cpu[0], 0xD1);
    EXPECT_EQ(dpb.cpu[DPB_BYTES - 1], 0xD1);
    EXPECT_EQ(dpb.cpu[DPB_BYTES], 0);
    EXPECT_EQ(target.cpu[PICTURE - 1], 0xD2);
    EXPECT_EQ(target.cpu[PICTURE], 0);
    EXPECT_EQ(feedback.cpu[0], 0xD3);

    // Refused: a decode of a session never created. Nothing runs.
    const uint32_t wptr = board->gpu().engine("uvd").wptr;
    put(msg, uvd_decode_msg(HANDLE + 1, W, H, DPB_BYTES, W));
    // Handle 8 has no session. The IB and the buffers are those of the decode that just passed, so
    // the handle in the message is the sole reason for the refusal.
    EXPECT_EQ(submit(uvd_padded(decode), {msg, dpb, target, feedback}, VAZODU_CS_RING_UVD), -ENOENT);
    // An unmoved write pointer shows that the refused IB never reached the ring, which the return
    // value alone would not prove.
    EXPECT_EQ(board->gpu().engine("uvd").wptr, wptr);
    EXPECT_EQ(model().uvd_sessions()[0].decodes, 1u);

    put(msg, uvd_destroy_msg(HANDLE));
    ASSERT_EQ(submit(uvd_padded(create), {msg}, VAZODU_CS_RING_UVD), 0);
    EXPECT_TRUE(model().uvd_sessions().empty());
    // The driver keeps its own table of handles beside the model's sessions; the first session
    // took slot 0, and the destroy must clear it there as well.
    EXPECT_EQ(rdev->uvd.handles[0], 0u);
    EXPECT_TRUE(board->gpu().faults().empty());
}

TEST_F(VideoSubmit, AnEncodeSessionWritesInsideItsBuffers)
{
    using namespace video_test;
    constexpr uint32_t HANDLE = 9;
    bo luma = buffer(9 * 4096), chroma = buffer(3 * 4096), context = buffer(18 * 4096), bitstream = buffer(4 * 4096),
       feedback = buffer(4096);
    // The indices used in the commands below follow this order: luma 0, chroma 1, context 2,
    // bitstream 3, feedback 4.
    const std::vector<bo> bos{luma, chroma, context, bitstream, feedback};

    std::vector<uint32_t> create;
    vce_session(create, HANDLE);
    vce_create(create);
    vce_buffer(create, vce::IB_FEEDBACK_BUFFER, 4);
    ASSERT_EQ(submit(create, bos, VAZODU_CS_RING_VCE), 0) << board->log();
    ASSERT_EQ(model().vce_sessions().size(), 1u);
    // The size follows from the create's operands 8 and 10: 0x100 times 0x0c is 3072, and twelve
    // times that is 36864, the nine pages given to luma.
    EXPECT_EQ(model().vce_sessions()[0].image_bytes, 36864u);

    std::vector<uint32_t> encode;
    vce_session(encode, HANDLE);
    vce_buffer(encode, vce::IB_CONTEXT_BUFFER, 2);
    // The command carries the whole buffer's size, 16384 bytes, so the checks below expect the
    // encoder's mark in the first byte and in byte 16383.
    vce_buffer(encode, vce::IB_BITSTREAM_BUFFER, 3, 0, 4 * 4096);
    vce_buffer(encode, vce::IB_FEEDBACK_BUFFER, 4);
    vce_encode(encode, 0, 1);
    ASSERT_EQ(submit(encode, bos, VAZODU_CS_RING_VCE), 0) << board->log();
    EXPECT_EQ(model().vce_sessions()[0].encodes, 1u);
    EXPECT_EQ(bitstream.cpu[0], 0xE5);
    EXPECT_EQ(bitstream.cpu[4 * 4096 - 1], 0xE5);
    EXPECT_EQ(feedback.cpu[4095], 0xE5);

    // Refused: a create of the session that exists. Nothing runs.
    const uint32_t wptr = board->gpu().engine("vce1").wptr;
    // The very IB that succeeded above is sent again; only the session now open under handle 9
    // makes it invalid.
    EXPECT_EQ(submit(create, bos, VAZODU_CS_RING_VCE), -EINVAL);
    EXPECT_EQ(board->gpu().engine("vce1").wptr, wptr);

    std::vector<uint32_t> destroy;
    vce_session(destroy, HANDLE);
    vce_destroy(destroy);
    ASSERT_EQ(submit(destroy, bos, VAZODU_CS_RING_VCE), 0);
    EXPECT_TRUE(model().vce_sessions().empty());
    EXPECT_TRUE(board->gpu().faults().empty());
}

TEST_F(VideoSubmit, AClientsSessionsEndWhenItsHandlesAreFreed)
{
    using namespace video_test;
    auto other = another_client();
    bo msg = buffer(*other, 4096), feedback = buffer(*other, 4096);
    ASSERT_TRUE(msg.cpu);
    std::memcpy(msg.cpu, uvd_create_msg(11).data(), uvd::DECODE_WORDS * 4);
    std::vector<uint32_t> decode_session;
    uvd_command(decode_session, uvd::CMD_MSG, 0);
    ASSERT_EQ(submit(*other, uvd_padded(decode_session), {msg}, VAZODU_CS_RING_UVD), 0) << board->log();
    std::vector<uint32_t> encode_session;
    vce_session(encode_session, 12);
    vce_create(encode_session);
    vce_buffer(encode_session, vce::IB_FEEDBACK_BUFFER, 1);
    ASSERT_EQ(submit(*other, encode_session, {msg, feedback}, VAZODU_CS_RING_VCE), 0) << board->log();
    ASSERT_EQ(model().uvd_sessions().size(), 1u);
    ASSERT_EQ(model().vce_sessions().size(), 1u);

    // What the client's close does: the driver's own destroy messages.
    drm_file* const closing = rdev->uvd.filp[0];
    ASSERT_TRUE(closing);
    vazodu_uvd_free_handles(rdev, closing);
    vazodu_vce_free_handles(rdev, closing);
    EXPECT_TRUE(model().uvd_sessions().empty());
    EXPECT_TRUE(model().vce_sessions().empty());
    // The whole table is walked, so a handle left behind in a later slot would be noticed too.
    for (uint32_t h : rdev->uvd.handles)
        EXPECT_EQ(h, 0u);
    for (uint32_t h : rdev->vce.handles)
        EXPECT_EQ(h, 0u);
}

// ---- clocks over virtual time ----

std::vector<std::pair<uint32_t, uint32_t>> clock_calls;

// Stands in for both the UVD and the VCE clock hook, so a recorded pair does not tell which engine
// asked. The tests clear the list between engines to keep them apart.
int record_clocks(vazodu_device*, uint32_t a, uint32_t b)
{
    clock_calls.emplace_back(a, b);
    return 0;
}

TEST(VideoIdle, ABusyPeriodRaisesTheClocksOnceAndTheIdleWorkLowersThem)
{
    test_family::board b{"bonaire", {}, true};
    vazodu_device* rdev = b.load();
    ASSERT_TRUE(rdev && rdev->ring[VAZODU_RING_UVD].ready) << b.log();
    // The hooks are replaced only after load(), so clock changes made while the board comes up are
    // not recorded.
    rdev->asic->pm.set_uvd_clocks = record_clocks;
    rdev->asic->pm.set_vce_clocks = record_clocks;
    clock_calls.clear();
    using calls = std::vector<std::pair<uint32_t, uint32_t>>;

    // Uses are noted at 0, 0.5 and 1.0 s, and the loop ends at 1.5 s. Idle work still timed from
    // the first use would have run at 1.0 s and lowered the clocks; a single entry shows that each
    // use puts it off.
    for (int i = 0; i < 3; ++i) {
        vazodu_uvd_note_usage(rdev);
        b.m().advance(500'000'000);   // 50 ticks: the idle work is not due yet
    }
    EXPECT_EQ(clock_calls, (calls{{53300, 40000}}));
    // This reaches 2.6 s, past the 2.0 s at which the work put off by the last use falls due.
    b.m().advance(1'100'000'000);
    EXPECT_EQ(clock_calls, (calls{{53300, 40000}, {0, 0}}));

    clock_calls.clear();
    vazodu_vce_note_usage(rdev);
    vazodu_vce_note_usage(rdev);
    b.m().advance(1'100'000'000);
    EXPECT_EQ(clock_calls, (calls{{53300, 40000}, {0, 0}}));
}

}  // namespace

// ---- with dynamic power management ----

std::vector<bool> gate_calls;

// The sessions a submission leaves open choose the UVD power state: the DPM
// code hears of the engine's use (counts of SD and HD streams, the engine
// ungated on the first submission of a busy period, gated by the idle work),
// and the clocks are never set behind its back.
TEST_F(VideoSubmit, UnderDpmTheOpenSessionsPickThePowerState)
{
    using namespace video_test;
    vazodu_asic_ops& table = *rdev->asic;
    // A copy, not a second reference: the hooks are written into the driver's own table, and the
    // last line of the test puts the saved contents back.
    const vazodu_asic_ops saved = table;
    table.dpm.powergate_uvd = [](vazodu_device*, bool gate) { gate_calls.push_back(gate); };
    table.pm.set_uvd_clocks = record_clocks;
    table.pm.set_vce_clocks = record_clocks;
    gate_calls.clear();
    clock_calls.clear();
    const uint32_t saved_method = rdev->pm.pm_method;
    // DPM is switched on only after the recording hooks are in place, so that the submissions
    // below reach those and not the board's real ones.
    rdev->pm.pm_method = VAZODU_PM_METHOD_DPM;
    rdev->dpm_enabled = true;

    bo msg = buffer(4096), feedback = buffer(4096);
    ASSERT_TRUE(msg.cpu && feedback.cpu);
    std::vector<uint32_t> message;
    uvd_command(message, uvd::CMD_MSG, 0);
    struct step {
        std::vector<uint32_t> msg;
        uint32_t sd, hd;
    };
    // Each step lists the counts expected after its message. One line of height separates the two
    // streams, so the boundary itself is tested, and destroying the HD stream first shows that the
    // right count falls.
    const step steps[] = {
        {uvd_create_msg(21, uvd::CODEC_H264, 720, 576), 0, 1},   // 720 x 576 is HD
        {uvd_create_msg(22, uvd::CODEC_H264, 720, 575), 1, 1},
        {uvd_destroy_msg(21), 1, 0},
        {uvd_destroy_msg(22), 0, 0},
    };
    for (const step& s : steps) {
        put(msg, s.msg);
        ASSERT_EQ(submit(uvd_padded(message), {msg}, VAZODU_CS_RING_UVD), 0) << board->log();
        EXPECT_EQ(rdev->pm.dpm.sd, s.sd);
        EXPECT_EQ(rdev->pm.dpm.hd, s.hd);
    }
    // Four submissions went in, yet the engine was ungated once: those after the first found the
    // busy period already begun.
    EXPECT_EQ(gate_calls, std::vector<bool>{false}) << "ungated once for the busy period";
    board->m().advance(1'100'000'000);   // past the idle work's 100 ticks
    EXPECT_EQ(gate_calls, (std::vector<bool>{false, true}));

    std::vector<uint32_t> encode_session;
    vce_session(encode_session, 23);
    vce_create(encode_session);
    vce_buffer(encode_session, vce::IB_FEEDBACK_BUFFER, 1);
    ASSERT_EQ(submit(encode_session, {msg, feedback}, VAZODU_CS_RING_VCE), 0) << board->log();
    EXPECT_TRUE(rdev->pm.dpm.vce_active);
    board->m().advance(1'100'000'000);
    EXPECT_FALSE(rdev->pm.dpm.vce_active);
    // Neither the UVD steps nor the VCE session may have called a clock hook, since the list was
    // last cleared before the first of them.
    EXPECT_TRUE(clock_calls.empty()) << "the power state sets the engines' clocks";

    rdev->dpm_enabled = false;
    rdev->pm.pm_method = saved_method;
    table = saved;
}
