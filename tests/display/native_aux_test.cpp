// Native AUX on a TAHITI-generation model: the messages the engine sent to
// the DisplayPort sink, what came back into the caller's buffer, and the
// engine's failures (time-out, receive error, a completion that never comes).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "display/dp_aux_regs.h"
#include "host/time.h"
#include "sim/monitor/dp_sink.h"
#include "tests/display/bus_fixture.h"

namespace {

using namespace bus_test;
using sim::gpu::aux_fault;

// Sends AUX messages from the driver's channel to a modelled DisplayPort sink. SetUp builds the
// board, attaches sink to AUX instance 2 and completes chan; the tests then call the transfer hook
// directly or go through the DRM helpers. Afterwards they compare three views of the same message:
// the caller's buffer and reply, the bytes the engine sent, and the sink's DPCD.
class NativeAux : public bus_fixture {
protected:
    void SetUp() override
    {
        make(CHIP_TAHITI);
        buses->connect_aux(INSTANCE, &sink, &buses->line(INSTANCE));
        // The id becomes 0x90 | 2 = 0x92; its low four bits choose the AUX engine, as the 0x95 and
        // 0x96 cases further down show.
        chan = channel(pad_record(ddc::DCE4_PADS[INSTANCE], 0x90 | INSTANCE, true, HPD_PIN));
        ASSERT_NE(chan, nullptr);
        chan->aux.name = "aux";
        chan->aux.dev = &ddev;
        chan->aux.transfer = vazodu_dp_aux_transfer_native;
        ASSERT_EQ(drm_dp_aux_register(&chan->aux), 0);
        // Reached only when registration succeeded, because the ASSERT above returns from SetUp.
        chan->has_aux = true;
    }
    // Calls the hook without the DRM helpers, so the raw result is seen. The reply starts as 0xEE,
    // which is neither ACK nor NACK, so a reply the driver left alone can be recognised.
    int transfer(uint8_t request, uint32_t address, void* buffer, size_t size, uint8_t* reply = nullptr)
    {
        drm_dp_aux_msg msg{address, request, 0xEE, buffer, size};
        const int r = vazodu_dp_aux_transfer_native(&chan->aux, &msg);
        if (reply)
            *reply = msg.reply;
        return r;
    }
    // Holds just the latest request, so read it before the next transfer.
    std::vector<uint8_t> sent() { return buses->aux(INSTANCE).last_request; }

    static constexpr uint32_t INSTANCE = 2;
    static constexpr uint32_t HPD_PIN = 5;
    sim::dp_sink sink;
    vazodu_i2c_channel* chan = nullptr;
};

TEST_F(NativeAux, MessagesAsTheSinkSawThem)
{
    // The header is the request in the top four bits, then a 20-bit address, then size - 1. A read
    // of 1 byte at 0x20211 gives 0x92, 0x02, 0x11, 0. With size 0 the length byte is left out and
    // three bytes remain; a write appends its payload.
    struct message_case {
        const char* what;
        uint8_t request;
        uint32_t address;
        size_t size;
        int result;
        std::vector<uint8_t> sent;
    } cases[] = {
        {"native read of 16 at DPCD 0", DP_AUX_NATIVE_READ, 0x000, 16, 16, {0x90, 0x00, 0x00, 15}},
        {"native read high in the 20-bit space", DP_AUX_NATIVE_READ, 0x20211, 1, 1, {0x92, 0x02, 0x11, 0}},
        {"native write of 2", DP_AUX_NATIVE_WRITE, 0x100, 2, 2, {0x80, 0x01, 0x00, 1, 0xA0, 0xA1}},
        {"address-only i2c write", DP_AUX_I2C_WRITE, 0x50, 0, 0, {0x00, 0x00, 0x50}},
        {"middle of transaction counts as a write", DP_AUX_I2C_WRITE | DP_AUX_I2C_MOT, 0x50, 0, 0, {0x40, 0x00, 0x50}},
    };
    for (const message_case& c : cases) {
        // Filled anew for each case, since a read overwrites the buffer and the write case needs
        // 0xA0, 0xA1 as its payload.
        uint8_t buf[16] = {0xA0, 0xA1};
        uint8_t reply = 0xEE;
        EXPECT_EQ(transfer(c.request, c.address, buf, c.size, &reply), c.result) << c.what;
        EXPECT_EQ(reply, DP_AUX_NATIVE_REPLY_ACK) << c.what;
        EXPECT_EQ(sent(), c.sent) << c.what;
    }
    EXPECT_EQ(sink.dpcd_byte(0x100u), 0xA0);
    EXPECT_EQ(sink.dpcd_byte(0x101u), 0xA1);
}

TEST_F(NativeAux, RefusedMessagesNeverReachTheEngine)
{
    uint8_t buf[17] = {};
    uint8_t reply = 0xEE;
    // One byte over the 16 an AUX message can carry.
    EXPECT_EQ(transfer(DP_AUX_NATIVE_READ, 0, buf, 17, &reply), -E2BIG);
    EXPECT_EQ(transfer(DP_AUX_I2C_WRITE_STATUS_UPDATE, 0x50, buf, 1, &reply), -EINVAL);
    EXPECT_EQ(reply, 0xEE) << "a refused message keeps its reply";
    // A count of zero shows that both messages were turned away before the engine was started.
    EXPECT_EQ(buses->aux(INSTANCE).transactions, 0u);

    // Only instances 0..5 have an engine.
    vazodu_i2c_channel other{};
    other.rec.i2c_id = 0x96;
    EXPECT_FALSE(vazodu_dp_aux_native_capable(&other));
    other.rec.i2c_id = 0x95;
    EXPECT_TRUE(vazodu_dp_aux_native_capable(&other));
    // The low four bits are now 10, beyond the last engine, so the transfer itself must refuse the
    // id. The fixture is rebuilt for each test, so nothing needs restoring.
    chan->rec.i2c_id = 0x9A;
    EXPECT_EQ(transfer(DP_AUX_NATIVE_READ, 0, buf, 1), -EINVAL);
}

TEST_F(NativeAux, OversizedReplyStaysInsideTheMessage)
{
    sink.long_replies(3);
    // The message claims 4 of these 20 bytes; the other 16 are guard bytes that reveal an overrun.
    uint8_t buf[16 + 4];
    std::memset(buf, 0x5A, sizeof buf);
    EXPECT_EQ(transfer(DP_AUX_NATIVE_READ, 0, buf, 4), 4) << "the count is what the message holds";
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(buf[i], sink.dpcd_byte(uint32_t(i)));
    for (size_t i = 4; i < sizeof buf; ++i)
        EXPECT_EQ(buf[i], 0x5A) << "byte " << i << " past the message";

    // A reply to a write carries no data for the caller: the payload stays.
    sink.nack_next(1);
    uint8_t payload[2] = {0x11, 0x22};
    uint8_t reply = 0xEE;
    // A NACK still returns the byte count 2, so a caller has to look at the reply as well as the
    // result.
    EXPECT_EQ(transfer(DP_AUX_NATIVE_WRITE, 0x100, payload, 2, &reply), 2);
    EXPECT_EQ(reply, DP_AUX_NATIVE_REPLY_NACK) << "the reply code comes back with the count";
    EXPECT_EQ(payload[0], 0x11);
}

TEST_F(NativeAux, EngineFailures)
{
    struct failure_case {
        const char* what;
        aux_fault fault;
        int result;
    } cases[] = {
        {"receive time-out", aux_fault::timeout, -ETIMEDOUT},
        {"receive error", aux_fault::receive_error, -EIO},
    };
    uint8_t buf[4];
    for (const failure_case& c : cases) {
        buses->set_aux_fault(INSTANCE, c.fault);
        // Must survive the call: on an engine error there is no reply to report.
        uint8_t reply = 0xEE;
        EXPECT_EQ(transfer(DP_AUX_NATIVE_READ, 0, buf, 4, &reply), c.result) << c.what;
        EXPECT_EQ(reply, 0xEE) << c.what;
    }
    EXPECT_EQ(m->board(), "") << "only a completion that never comes is reported";

    buses->set_aux_fault(INSTANCE, aux_fault::never_done);
    const uint64_t start = get_time_ns();
    EXPECT_EQ(transfer(DP_AUX_NATIVE_READ, 0, buf, 4), -EIO);
    const uint64_t waited_us = (get_time_ns() - start) / 1000;
    EXPECT_GE(waited_us, 1000u * 100) << "1000 waits of at least 100 us";
    // Allows up to 200 us for each of the 1000 waits plus 20 ms of slack, 220000 us in all.
    EXPECT_LE(waited_us, 1000u * 200 + 20000);
    EXPECT_EQ(m->board(), "DRM Error auxch hw never signalled completion, error 00000000\n");

    // The channel is free again: the next message goes through.
    buses->set_aux_fault(INSTANCE, aux_fault::none);
    EXPECT_EQ(transfer(DP_AUX_NATIVE_READ, 0, buf, 4), 4);
}

TEST_F(NativeAux, DpcdEdidAndTheSharedPads)
{
    // Through the framework: the receiver capabilities, then the EDID over
    // I2C-over-AUX.
    uint8_t caps[DP_RECEIVER_CAP_SIZE];
    ASSERT_EQ(drm_dp_dpcd_read(&chan->aux, DP_DPCD_REV, caps, sizeof caps), int(sizeof caps));
    for (size_t i = 0; i < sizeof caps; ++i)
        EXPECT_EQ(caps[i], sink.dpcd_byte(uint32_t(i)));
    // The transfer has to program the hot-plug pin from the pad record into this instance's AUX
    // control register.
    EXPECT_EQ(dp_aux::AUX_HPD_SEL.get(gpu->get(dp_aux::instance_reg(dp_aux::AUX_CONTROL, INSTANCE))), HPD_PIN);
    EXPECT_TRUE(vazodu_ddc_probe_channel(chan, true));

    // The same pads bit-banged: the DDC monitor of a DP++ socket answers
    // once the pads are back on the DDC wire.
    monitor(INSTANCE, tagged_edid(0x71));
    // The AUX traffic above left the pads in AUX mode, so the bit-banged probe that follows has to
    // switch them itself.
    EXPECT_TRUE(ddc::PAD_AUX_MODE.get(gpu->get(ddc::DCE4_PADS[INSTANCE].mask)));
    EXPECT_TRUE(vazodu_ddc_probe_channel(chan, false));
    EXPECT_TRUE(vazodu_ddc_probe_channel(chan, true)) << "and AUX takes them back";
}

}  // namespace
