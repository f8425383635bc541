// The monitor models on their own: the EEPROM's bus protocol pin by pin, the
// DisplayPort sink's DPCD and I2C-over-AUX, and the MST branch's mailboxes
// and payload table. A tiny master here drives them directly.
#include <gtest/gtest.h>

#include <vector>

#include "sim/monitor/dp_sink.h"
#include "sim/monitor/edid_eeprom.h"
#include "sim/monitor/mst_branch.h"

namespace {

// ---- a minimal bit-banging master ----
struct master {
    sim::edid_eeprom& e;

    // Both lines are released before SDA falls while SCL is high, which is the start condition.
    // SDA goes up first because raising it under a high clock would be a stop, so the same
    // sequence also serves as a repeated start in mid-transaction. SCL ends low, leaving SDA free
    // to change for the first bit.
    void start()
    {
        e.set_sda(true);
        e.set_scl(true);
        e.set_sda(false);
        e.set_scl(false);
    }
    // SDA is pulled low before the clock rises, so that its own rise under a high SCL is the stop
    // condition. Both lines end high, the idle state.
    void stop()
    {
        e.set_sda(false);
        e.set_scl(true);
        e.set_sda(true);
    }
    // A slave may hold the clock low after the master releases it, so the level is polled, up to
    // 1000 times. False means it never rose; write() and read() go on regardless.
    bool clock_high()
    {
        e.set_scl(true);
        for (int i = 0; i < 1000; ++i)
            if (e.read_scl())
                return true;
        return false;
    }
    // Sends the byte with the top bit first, changing SDA only while SCL is low, since a change
    // under a high clock would be a start or stop. True means the slave acknowledged on the ninth
    // clock.
    bool write(uint8_t byte)
    {
        for (int i = 7; i >= 0; --i) {
            e.set_sda((byte >> i) & 1);
            clock_high();
            e.set_scl(false);
        }
        // Releases SDA for the ninth clock, where the slave pulls it low to acknowledge. A last
        // data bit of 0 left on the line would look like an acknowledgement.
        e.set_sda(true);
        clock_high();
        const bool ack = !e.read_sda();
        e.set_scl(false);
        return ack;
    }
    // Samples eight bits under a high clock, top bit first, with SDA released so the slave can
    // drive it. Pass true while more bytes are wanted and false for the last one.
    uint8_t read(bool ack)
    {
        uint8_t v = 0;
        e.set_sda(true);
        for (int i = 0; i < 8; ++i) {
            clock_high();
            v = static_cast<uint8_t>((v << 1) | e.read_sda());
            e.set_scl(false);
        }
        e.set_sda(!ack);
        clock_high();
        e.set_scl(false);
        e.set_sda(true);
        return v;
    }
};

TEST(EdidEeprom, SegmentPointerServesOneTransaction)
{
    sim::edid_eeprom eeprom(sim::make_test_edid(3));
    master m{eeprom};
    const auto& edid = eeprom.contents();

    // Segment 1, offset 0x80: block 3.
    m.start();
    ASSERT_TRUE(m.write(0x30 << 1));
    ASSERT_TRUE(m.write(1));
    // A repeated start without a stop in between: the segment set above has to survive until the
    // read, and a stop puts it back to 0.
    m.start();
    ASSERT_TRUE(m.write(0x50 << 1));
    ASSERT_TRUE(m.write(0x80));
    m.start();
    ASSERT_TRUE(m.write((0x50 << 1) | 1));
    // Segment 1 begins at byte 256, and offset 0x80 adds 128: 384, which is 3 * 128.
    EXPECT_EQ(m.read(true), edid[3 * 128]);
    EXPECT_EQ(m.read(false), edid[3 * 128 + 1]);
    m.stop();
    EXPECT_EQ(eeprom.segment(), 0);

    // Without the pointer the same offset reads segment 0; the offset wraps at 256.
    m.start();
    ASSERT_TRUE(m.write(0x50 << 1));
    ASSERT_TRUE(m.write(0xFF));
    m.start();
    ASSERT_TRUE(m.write((0x50 << 1) | 1));
    EXPECT_EQ(m.read(true), edid[0xFF]);
    EXPECT_EQ(m.read(false), edid[0]);
    m.stop();
    // Repeated starts count too: three in the first transaction and two in the second, each ended
    // by one stop.
    EXPECT_EQ(eeprom.starts(), 5u);
    EXPECT_EQ(eeprom.stops(), 2u);
}

TEST(EdidEeprom, NaksAndFaultKnobs)
{
    sim::edid_eeprom eeprom(sim::make_test_edid(1));
    master m{eeprom};
    m.start();
    EXPECT_FALSE(m.write(0x37 << 1));   // nobody there
    m.stop();
    m.start();
    EXPECT_FALSE(m.write((0x30 << 1) | 1));   // the segment pointer is write-only
    m.stop();

    eeprom.attach(false);
    m.start();
    EXPECT_FALSE(m.write(0x50 << 1));
    m.stop();
    // One for the unused address, one for the read of the segment pointer and one for the detached
    // EEPROM.
    EXPECT_EQ(eeprom.address_naks(), 3u);
    eeprom.attach(true);

    const uint8_t original = eeprom.contents()[127];
    eeprom.bad_checksum(0);
    EXPECT_NE(eeprom.contents()[127], original);
    // Unlike the checksum knob, this shows only in what the bus returns: contents() keeps the true
    // byte, and the read gives its complement.
    eeprom.corrupt_block(1);
    ASSERT_TRUE(eeprom.start(0x50, false));
    ASSERT_TRUE(eeprom.write_byte(128 + 64));
    ASSERT_TRUE(eeprom.start(0x50, true));
    EXPECT_EQ(eeprom.read_byte(), static_cast<uint8_t>(~eeprom.contents()[128 + 64]));
    eeprom.stop();

    // A stretched clock stays low for the polls asked for.
    eeprom.stretch_clock(3);
    m.start();
    eeprom.set_sda(true);
    eeprom.set_scl(true);
    EXPECT_FALSE(eeprom.read_scl());
    EXPECT_FALSE(eeprom.read_scl());
    EXPECT_TRUE(eeprom.read_scl());
}

sim::aux_reply native_read(sim::dp_sink& s, uint32_t address, uint32_t size)
{
    sim::aux_request r;
    r.request = DP_AUX_NATIVE_READ;
    r.address = address;
    r.size = size;
    return s.aux_transfer(r);
}

// The length travels as the size of data; only reads fill in the size field.
sim::aux_reply native_write(sim::dp_sink& s, uint32_t address, std::vector<uint8_t> data)
{
    sim::aux_request r;
    r.request = DP_AUX_NATIVE_WRITE;
    r.address = address;
    r.data = std::move(data);
    return s.aux_transfer(r);
}

TEST(DpSink, DpcdRegistersAndWriteOneToClear)
{
    sim::dp_sink sink;
    auto caps = native_read(sink, DP_DPCD_REV.offset, 3);
    EXPECT_EQ(caps.data, (std::vector<uint8_t>{0x12, 0x0A, 0x84}));

    sink.set_dpcd_byte(DP_DEVICE_SERVICE_IRQ_VECTOR.offset, 0x46);
    // Writing 0x06 clears just those two bits: 0x46 becomes 0x40.
    native_write(sink, DP_DEVICE_SERVICE_IRQ_VECTOR.offset, {0x06});
    EXPECT_EQ(sink.dpcd_byte(DP_DEVICE_SERVICE_IRQ_VECTOR.offset), 0x40);

    native_write(sink, DP_LINK_BW_SET.offset, {DP_LINK_BW_2_7});
    native_write(sink, DP_LANE_COUNT_SET.offset, {2});
    native_write(sink, DP_TRAINING_PATTERN_SET.offset, {1});
    // Each lane has a nibble. Pattern 1 sets clock recovery for the two lanes in use (0x11);
    // pattern 2 adds equalization and symbol lock (0x77) and the alignment bit.
    EXPECT_EQ(sink.dpcd_byte(DP_LANE0_1_STATUS.offset), 0x11);
    native_write(sink, DP_TRAINING_PATTERN_SET.offset, {2});
    EXPECT_EQ(sink.dpcd_byte(DP_LANE0_1_STATUS.offset), 0x77);
    EXPECT_EQ(sink.dpcd_byte(DP_LANE_ALIGN_STATUS_UPDATED.offset), 1);

    sink.defer_next(2);
    EXPECT_EQ(native_read(sink, 0, 1).reply, DP_AUX_NATIVE_REPLY_DEFER);
    EXPECT_EQ(native_read(sink, 0, 1).reply, DP_AUX_NATIVE_REPLY_DEFER);
    EXPECT_EQ(native_read(sink, 0, 1).reply, DP_AUX_NATIVE_REPLY_ACK);
    sink.short_replies(1);
    EXPECT_EQ(native_read(sink, 0, 4).data.size(), 1u);
}

TEST(DpSink, I2cOverAuxKeepsTheTransactionWhileMot)
{
    sim::dp_sink sink;
    const auto& edid = sink.ddc().contents();
    auto i2c = [&](uint8_t request, std::vector<uint8_t> data, uint32_t size) {
        sim::aux_request r;
        r.request = request;
        r.address = 0x50;
        r.data = std::move(data);
        r.size = size;
        return sink.aux_transfer(r);
    };
    constexpr uint8_t I2C_WRITE = DP_AUX_I2C_WRITE, I2C_READ = DP_AUX_I2C_READ, I2C_MOT = DP_AUX_I2C_MOT;
    constexpr uint8_t ACK = DP_AUX_I2C_REPLY_ACK;
    EXPECT_EQ(i2c(I2C_WRITE | I2C_MOT, {}, 0).reply, ACK);
    EXPECT_EQ(i2c(I2C_WRITE | I2C_MOT, {0x10}, 0).reply, ACK);
    // Turns the open transaction round to reading; the offset 0x10 written before stays, and each
    // 16-byte read continues where the last one ended.
    EXPECT_EQ(i2c(I2C_READ | I2C_MOT, {}, 0).reply, ACK);
    auto first = i2c(I2C_READ | I2C_MOT, {}, 16);
    auto second = i2c(I2C_READ | I2C_MOT, {}, 16);
    EXPECT_EQ(first.data, std::vector<uint8_t>(edid.begin() + 0x10, edid.begin() + 0x20));
    EXPECT_EQ(second.data, std::vector<uint8_t>(edid.begin() + 0x20, edid.begin() + 0x30));
    EXPECT_EQ(i2c(I2C_READ, {}, 0).reply, ACK);   // the stop

    sink.ddc().attach(false);
    EXPECT_EQ(i2c(I2C_READ | I2C_MOT, {}, 0).reply, DP_AUX_I2C_REPLY_NACK);
}

// ---- the MST branch ----

void write_chunks(sim::mst_branch& b, uint32_t base, const std::vector<std::vector<uint8_t>>& chunks)
{
    // An AUX transfer carries at most 16 bytes, so a 20-byte chunk goes as 16 at base and 4 at
    // base + 16. Each chunk starts at base again, over the previous one.
    for (const auto& c : chunks)
        for (size_t off = 0; off < c.size(); off += 16)
            native_write(b, base + static_cast<uint32_t>(off),
                         std::vector<uint8_t>(c.begin() + off, c.begin() + std::min(c.size(), off + 16)));
}

// Collects a reply that may span several chunks, checking each body CRC and returning the bodies
// joined without headers or CRCs.
std::vector<uint8_t> read_reply(sim::mst_branch& b)
{
    std::vector<uint8_t> body;
    while (b.dpcd_byte(DP_DEVICE_SERVICE_IRQ_VECTOR_ESI0.offset) & DP_DOWN_REP_MSG_RDY.mask()) {
        auto bytes = native_read(b, DP_SIDEBAND_MSG_DOWN_REP.offset, 16).data;
        // The header grows with the link count in the top nibble: a count of 1 gives 3 bytes, 2
        // gives 4. The byte before its last holds the body length, CRC included.
        const size_t hdrlen = 3 + (bytes[0] >> 4) / 2;
        const size_t len = bytes[hdrlen - 2] & 0x3F;
        auto more = native_read(b, DP_SIDEBAND_MSG_DOWN_REP.offset + 16, 16).data;
        bytes.insert(bytes.end(), more.begin(), more.end());
        more = native_read(b, DP_SIDEBAND_MSG_DOWN_REP.offset + 32, 16).data;
        bytes.insert(bytes.end(), more.begin(), more.end());
        EXPECT_EQ(sim::sideband::crc8(bytes.data() + hdrlen, len - 1), bytes[hdrlen + len - 1]);
        body.insert(body.end(), bytes.begin() + hdrlen, bytes.begin() + hdrlen + len - 1);
        // Writing the ready bit back clears it, which lets the branch offer the next chunk or end
        // the loop.
        native_write(b, DP_DEVICE_SERVICE_IRQ_VECTOR_ESI0.offset, {DP_DOWN_REP_MSG_RDY.mask()});
    }
    return body;
}

TEST(MstBranch, AnswersLinkAddressThroughTheMailboxes)
{
    sim::mst_branch b;
    b.root().add_monitor(1);
    b.root().add_branch(2);
    sim::sideband::header h;
    write_chunks(b, DP_SIDEBAND_MSG_DOWN_REQ.offset, sim::sideband::make_chunks(h, {DP_LINK_ADDRESS}));
    EXPECT_EQ(b.requests(DP_LINK_ADDRESS), 1u);
    const auto reply = read_reply(b);
    ASSERT_GE(reply.size(), 18u);
    EXPECT_EQ(reply[0], DP_LINK_ADDRESS);
    EXPECT_EQ(reply[17], 3);                 // input port and two outputs
    EXPECT_EQ(reply[18], 0x80 | (1 << 4));   // port 0: input, a source
    // The input port takes 2 bytes and each output 20, 60 in all, more than one 48-byte mailbox
    // holds.
    EXPECT_EQ(reply.size(), 18u + 2 + 2 * 20);

    // A chunk with a broken body CRC is not taken.
    auto chunks = sim::sideband::make_chunks(h, {DP_LINK_ADDRESS});
    // The last byte of a chunk is its body CRC, so the header still checks out.
    chunks[0].back() ^= 1;
    write_chunks(b, DP_SIDEBAND_MSG_DOWN_REQ.offset, chunks);
    EXPECT_EQ(b.bad_chunks(), 1u);
    EXPECT_EQ(b.requests(DP_LINK_ADDRESS), 1u);
}

TEST(MstBranch, PayloadTableDeletionShiftsLaterEntries)
{
    sim::mst_branch b;
    // Clears the updated bit first, so the result tells whether this request was accepted and not
    // an earlier one.
    auto allocate = [&](uint8_t id, uint8_t start, uint8_t count) {
        native_write(b, DP_PAYLOAD_TABLE_UPDATE_STATUS.offset, {DP_PAYLOAD_TABLE_UPDATED.mask()});
        native_write(b, DP_PAYLOAD_ALLOCATE_SET.offset, {id, start, count});
        return (b.dpcd_byte(DP_PAYLOAD_TABLE_UPDATE_STATUS.offset) & DP_PAYLOAD_TABLE_UPDATED.mask()) != 0;
    };
    EXPECT_TRUE(allocate(1, 1, 10));
    EXPECT_TRUE(allocate(2, 11, 20));
    EXPECT_TRUE(allocate(3, 31, 5));
    EXPECT_TRUE(allocate(2, 11, 0));   // delete the middle one
    const auto table = b.payload_table();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[1].id, 3);
    // Entry 3 held slots 31 to 35 and moves down by the 20 freed slots, to 11 to 15.
    EXPECT_EQ(table[1].start, 11);
    EXPECT_EQ(b.dpcd_byte(DP_PAYLOAD_TABLE.offset + 10), 3);   // slot 11
    EXPECT_EQ(b.dpcd_byte(DP_PAYLOAD_TABLE.offset + 15), 0);   // slot 16
    EXPECT_FALSE(allocate(4, 16, 60));                          // 15 + 60 > 63
    // Id 0 over all 63 slots empties the table.
    EXPECT_TRUE(allocate(0, 0, 63));
    EXPECT_TRUE(b.payload_table().empty());

    EXPECT_EQ(b.dpcd_byte(DP_PAYLOAD_TABLE_UPDATE_STATUS.offset) & DP_PAYLOAD_ACT_HANDLED.mask(), 0);
    b.trigger_act();
    EXPECT_NE(b.dpcd_byte(DP_PAYLOAD_TABLE_UPDATE_STATUS.offset) & DP_PAYLOAD_ACT_HANDLED.mask(), 0);
}

}  // namespace
