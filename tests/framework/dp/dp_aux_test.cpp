// DPCD access and I2C-over-AUX against the DisplayPort sink model.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "framework/dp/dp_channel_test.h"
#include "framework/drm/dp/drm_dp_helper.h"
#include "sim/host/machine.h"
#include "sim/monitor/dp_sink.h"

namespace {

using test::sink_channel;

// Fixture with one sink behind one AUX channel. SetUp attaches a sink with the default
// configuration; a test that needs another calls attach again, which replaces the sink and points
// the same channel at the new one. The record of read sizes in ch is not cleared by attach.
class DpAux : public ::testing::Test {
protected:
    void SetUp() override { attach(sim::dp_sink_config{}); }

    void attach(const sim::dp_sink_config& config)
    {
        sink = std::make_unique<sim::dp_sink>(config);
        test::attach_channel(ch, *sink, "DP-test");
    }

    // An EDID offset is one byte, so it reaches only two 128-byte blocks; later ones need a
    // segment number written to 0x30 first. Block 1 gives segment 0 and offset 128, block 2 gives
    // segment 1 and offset 0. Segment 0 is not sent, so success is 3 messages with a segment and 2
    // without.
    int read_edid_block(uint32_t block, uint8_t* out)
    {
        uint8_t segment = static_cast<uint8_t>(block / 2);
        uint8_t offset = static_cast<uint8_t>((block % 2) * 128);
        i2c_msg msgs[] = {{0x30, 0, 1, &segment}, {0x50, 0, 1, &offset}, {0x50, I2C_M_RD, 128, out}};
        return segment ? i2c_transfer(&ch.aux.ddc, msgs, 3) : i2c_transfer(&ch.aux.ddc, msgs + 1, 2);
    }

    sim::machine machine;
    std::unique_ptr<sim::dp_sink> sink;
    sink_channel ch;
};

TEST_F(DpAux, DpcdReadRetriesDeferThirtyOneTimesButNotThirtyTwo)
{
    struct defer_case {
        uint32_t defers;
        int result;
    };
    // Thirty-two attempts are the limit. With 31 DEFERs the 32nd attempt succeeds; with 32 every
    // attempt is used up and the read fails, again after 32 transactions.
    for (const auto& c : {defer_case{0, 3}, defer_case{31, 3}, defer_case{32, -EIO}}) {
        sink->defer_next(c.defers);
        const uint32_t before = sink->transactions();
        uint8_t caps[3] = {};
        EXPECT_EQ(drm_dp_dpcd_read(&ch.aux, DP_DPCD_REV, caps, sizeof caps), c.result) << c.defers;
        EXPECT_EQ(sink->transactions() - before, std::min(c.defers + 1, 32u)) << c.defers;
        if (c.result > 0)
            EXPECT_EQ(caps[0], 0x12) << c.defers;
        sink->defer_next(0);
    }
}

TEST_F(DpAux, DpcdReplyCodesAndLengths)
{
    uint8_t buf[4] = {};
    sink->nack_next(1);
    EXPECT_EQ(drm_dp_dpcd_read(&ch.aux, DP_DPCD_REV, buf, 4), -EIO);
    // The mutex came back after the failure: the next access goes through.
    EXPECT_EQ(drm_dp_dpcd_read(&ch.aux, DP_DPCD_REV, buf, 4), 4);

    sink->short_replies(2);
    EXPECT_EQ(drm_dp_dpcd_read(&ch.aux, DP_DPCD_REV, buf, 4), -EPROTO);
    sink->short_replies(0);

    // A sink claiming more than was asked counts as the size asked.
    sink->long_replies(12);
    EXPECT_EQ(drm_dp_dpcd_read(&ch.aux, DP_DPCD_REV, buf, 4), 4);
    sink->long_replies(0);

    const uint8_t d3 = DP_SET_POWER_D3;
    EXPECT_EQ(drm_dp_dpcd_write(&ch.aux, DP_SET_POWER, &d3, 1), 1);
    EXPECT_EQ(sink->dpcd_byte(DP_SET_POWER), DP_SET_POWER_D3);
}

TEST_F(DpAux, EdidOverI2cOverAuxInSixteenByteChunks)
{
    sim::dp_sink_config config;
    config.edid = sim::make_test_edid(3);
    attach(config);
    for (uint32_t block : {0u, 1u, 2u}) {
        uint8_t buf[128] = {};
        ch.i2c_read_sizes.clear();
        EXPECT_EQ(read_edid_block(block, buf), block >= 2 ? 3 : 2) << block;
        EXPECT_EQ(memcmp(buf, config.edid.data() + block * 128, 128), 0) << block;
        // 128 bytes at 16 a chunk make 8 reads. The hook records only reads that carry data, so
        // address-only messages do not count.
        EXPECT_EQ(ch.i2c_read_sizes, std::vector<size_t>(8, 16)) << block;
    }
}

TEST_F(DpAux, ShortI2cRepliesShrinkTheFollowingChunks)
{
    sink->i2c_reply_limit(8);
    uint8_t buf[128] = {};
    EXPECT_EQ(read_edid_block(0, buf), 2);
    EXPECT_EQ(memcmp(buf, sink->ddc().contents().data(), 128), 0);
    // The first request asks for 16 bytes and gets 8. From then on 8 are asked for, and the
    // remaining 120 bytes take 15 reads: one 16 followed by fifteen 8s.
    std::vector<size_t> expected = {16};
    expected.resize(16, 8);
    EXPECT_EQ(ch.i2c_read_sizes, expected);
}

TEST_F(DpAux, I2cDeferIsRetriedAndNackRefused)
{
    sink->i2c_defer_next(9);   // beyond the 7 base tries: each DEFER earns one more
    uint8_t buf[128] = {};
    EXPECT_EQ(read_edid_block(1, buf), 2);
    EXPECT_EQ(ch.aux.i2c_defer_count, 9u);

    uint8_t byte = 0;
    i2c_msg msg{0x37, I2C_M_RD, 1, &byte};
    EXPECT_EQ(i2c_transfer(&ch.aux.ddc, &msg, 1), -EREMOTEIO);
    // The address phase and the closing address-only message are both refused.
    EXPECT_EQ(ch.aux.i2c_nack_count, 2u);

    sink->ddc().attach(false);
    EXPECT_EQ(read_edid_block(0, buf), -EREMOTEIO);
}

TEST_F(DpAux, TransferSizeOptionIsClamped)
{
    uint8_t buf[128];
    // Each pair is the option as set and the value in use. The transfer writes the clamped value
    // back into the option: 0 becomes 1, 64 becomes 16, 5 stays.
    for (auto [set, used] : {std::pair{0, 1}, std::pair{64, 16}, std::pair{5, 5}}) {
        dp_aux_i2c_transfer_size = set;
        ch.i2c_read_sizes.clear();
        EXPECT_EQ(read_edid_block(0, buf), 2);
        EXPECT_EQ(dp_aux_i2c_transfer_size, used);
        EXPECT_EQ(ch.i2c_read_sizes.front(), static_cast<size_t>(used));
    }
    // The option is global, so the 16 that other tests count on has to be put back.
    dp_aux_i2c_transfer_size = 16;
}

TEST(DpI2cRetries, FollowTheBusTimeAtTenKilohertz)
{
    struct retry_case {
        uint8_t request;
        size_t size;
        int tries;
    };
    // At 10 kHz a bit lasts 100 microseconds, so 16 bytes with their acknowledge bits, 144 bits,
    // keep the bus busy for 14.4 ms, and the tries have to span that time: hence 22. Short and
    // empty requests keep the base of 7.
    constexpr retry_case cases[] = {{DP_AUX_I2C_READ, 1, 7}, {DP_AUX_I2C_WRITE, 16, 22}, {DP_AUX_I2C_READ, 0, 7}};
    for (const auto& c : cases) {
        drm_dp_aux_msg msg{0x50, c.request, 0, nullptr, c.size};
        EXPECT_EQ(drm_dp_i2c_retry_count(&msg, 10), c.tries) << c.size;
    }
}

TEST_F(DpAux, LinkProbeConfigureAndTraining)
{
    drm_dp_link link{};
    ASSERT_EQ(drm_dp_link_probe(&ch.aux, &link), 0);
    EXPECT_EQ(link.revision, 0x12);
    EXPECT_EQ(link.rate, 270000u);
    EXPECT_EQ(link.num_lanes, 4u);
    EXPECT_EQ(link.capabilities, DP_LINK_CAP_ENHANCED_FRAMING);
    ASSERT_EQ(drm_dp_link_configure(&ch.aux, &link), 0);
    EXPECT_EQ(sink->dpcd_byte(DP_LINK_BW_SET), DP_LINK_BW_2_7);
    // 0x84 is four lanes plus the enhanced framing bit, 0x80, which the probe found in the
    // capabilities.
    EXPECT_EQ(sink->dpcd_byte(DP_LANE_COUNT_SET), 0x84);

    uint8_t status[DP_LINK_STATUS_SIZE];
    for (uint8_t pattern : {1, 2}) {
        ASSERT_EQ(drm_dp_dpcd_writeb(&ch.aux, DP_TRAINING_PATTERN_SET, pattern), 1);
        ASSERT_EQ(drm_dp_dpcd_read_link_status(&ch.aux, status), 6);
        EXPECT_TRUE(drm_dp_clock_recovery_ok(status, 4));
        EXPECT_EQ(drm_dp_channel_eq_ok(status, 4), pattern == 2);
    }

    ASSERT_EQ(drm_dp_link_power_down(&ch.aux, &link), 0);
    EXPECT_EQ(sink->dpcd_byte(DP_SET_POWER), DP_SET_POWER_D3);
    ASSERT_EQ(drm_dp_link_power_up(&ch.aux, &link), 0);
    EXPECT_EQ(sink->dpcd_byte(DP_SET_POWER), DP_SET_POWER_D0);

    // Revision 1.0 sinks have no power register: nothing is sent.
    link.revision = 0x10;
    const uint32_t before = sink->transactions();
    EXPECT_EQ(drm_dp_link_power_up(&ch.aux, &link), 0);
    EXPECT_EQ(sink->transactions(), before);
}

TEST(DpLinkHelpers, RateCodesAndAdjustRequests)
{
    EXPECT_EQ(drm_dp_link_rate_to_bw_code(162000), DP_LINK_BW_1_62);
    // A rate without a code of its own falls back to the lowest, and so does an unknown code in
    // the other direction.
    EXPECT_EQ(drm_dp_link_rate_to_bw_code(100000), DP_LINK_BW_1_62);
    EXPECT_EQ(drm_dp_link_rate_to_bw_code(540000), DP_LINK_BW_5_4);
    EXPECT_EQ(drm_dp_bw_code_to_link_rate(DP_LINK_BW_2_7), 270000u);
    EXPECT_EQ(drm_dp_bw_code_to_link_rate(0x55), 162000u);

    // Lane 1: swing 2, pre-emphasis 3; lane 2: swing 1, pre-emphasis 0.
    const uint8_t status[DP_LINK_STATUS_SIZE] = {0, 0, 0, 0, 0xE0, 0x01};
    // Each lane has four bits from byte 4 on, the swing in the low two and the pre-emphasis above.
    // Lane 1 is the high half of 0xE0: binary 1110 gives swing 2 and pre-emphasis 3. Pre-emphasis
    // comes back shifted left by 3.
    EXPECT_EQ(drm_dp_adjust_request_voltage(status, 1), 2);
    EXPECT_EQ(drm_dp_adjust_request_pre_emphasis(status, 1), 3 << 3);
    EXPECT_EQ(drm_dp_adjust_request_voltage(status, 2), 1);
    EXPECT_EQ(drm_dp_adjust_request_pre_emphasis(status, 2), 0);
}

}  // namespace
