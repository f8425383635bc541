// The bit-banged bus against the EEPROM model, pin by pin.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "framework/drm/i2c/i2c_algo_bit.h"
#include "framework/drm/i2c/i2c_core.h"
#include "host/lib/heap.h"
#include "sim/host/machine.h"
#include "sim/monitor/edid_eeprom.h"

namespace {

// The pin table a GPU model would wire to its GPIO registers.
void pin_setsda(void* d, int level) { static_cast<sim::edid_eeprom*>(d)->set_sda(level != 0); }
void pin_setscl(void* d, int level) { static_cast<sim::edid_eeprom*>(d)->set_scl(level != 0); }
int pin_getsda(void* d) { return static_cast<sim::edid_eeprom*>(d)->read_sda(); }
// Reading the clock back lets the bus code see a slave holding it low, which the stretching test
// depends on.
int pin_getscl(void* d) { return static_cast<sim::edid_eeprom*>(d)->read_scl(); }

class I2cBit : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests read blocks 0 to 3, which takes a base block and three extensions, 512 bytes
        // in all.
        eeprom.set_contents(sim::make_test_edid(3));
        bit.data = &eeprom;
        bit.setsda = pin_setsda;
        bit.setscl = pin_setscl;
        bit.getsda = pin_getsda;
        bit.getscl = pin_getscl;
        // Half a clock period in microseconds, so a full cycle is about 20 and the bus runs near
        // 50 kHz.
        bit.udelay = 10;
        bit.timeout = 2;
        adapter.algo_data = &bit;
        adapter.timeout = 2;
        // Comes after the pins are wired because it gives the adapter its bit-banging algorithm,
        // which works through them.
        ASSERT_EQ(__i2c_bit_add_bus(&adapter), 0);
    }

    // Block n of the EDID: the segment pointer selects each pair of blocks.
    int read_block(uint32_t n, uint8_t* out)
    {
        // Block 3 becomes segment 1 and offset 128; block 2 is segment 1 and offset 0.
        uint8_t segment = static_cast<uint8_t>(n / 2);
        uint8_t offset = static_cast<uint8_t>((n % 2) * 128);
        i2c_msg msgs[] = {
            {sim::DDC_SEGMENT_ADDR, 0, 1, &segment},
            {sim::DDC_ADDR, 0, 1, &offset},
            {sim::DDC_ADDR, I2C_M_RD, 128, out},
        };
        // Blocks 0 and 1 need no segment message, so the transfer starts at the second entry.
        // Success returns the number of messages, 2 or 3, and failure a negative error.
        i2c_msg* first = segment ? msgs : msgs + 1;
        const int count = segment ? 3 : 2;
        return i2c_transfer(&adapter, first, count);
    }

    // Declared first, so it is built before the EEPROM and the adapter and destroyed after them.
    sim::machine machine;
    sim::edid_eeprom eeprom;
    i2c_bit_data bit{};
    i2c_adapter adapter{};
};

TEST_F(I2cBit, ReadsEdidBlocksThroughTheSegmentPointer)
{
    const auto& edid = eeprom.contents();
    for (uint32_t block : {0u, 1u, 2u, 3u}) {
        uint8_t buf[128] = {};
        const int expected = block >= 2 ? 3 : 2;
        EXPECT_EQ(read_block(block, buf), expected) << "block " << block;
        EXPECT_EQ(memcmp(buf, edid.data() + block * 128, 128), 0) << "block " << block;
        // The pointer served one transaction and is back at segment 0.
        EXPECT_EQ(eeprom.segment(), 0) << "block " << block;
    }
    // Every address byte was acknowledged, including the one for the segment pointer.
    EXPECT_EQ(eeprom.address_naks(), 0u);
}

TEST_F(I2cBit, NoMonitorIsTriedFourTimesThenFailsWithStop)
{
    eeprom.attach(false);
    uint8_t buf[128];
    EXPECT_EQ(read_block(0, buf), -ENXIO);
    // The address is tried once and then retried three times. Each failed attempt ends with a
    // stop, so starts and stops match.
    EXPECT_EQ(eeprom.starts(), 4u);
    EXPECT_EQ(eeprom.stops(), 4u);
    // Both lines released at the end.
    EXPECT_TRUE(eeprom.read_sda());
    EXPECT_TRUE(eeprom.read_scl());
}

TEST_F(I2cBit, NakMidTransferEndsWithIoError)
{
    // Write bytes count from 0, which is the address byte, so the slave is found and then refuses
    // data. That gives -EIO instead of -ENXIO, and the single stop shows the transfer was not
    // repeated.
    eeprom.nak_write_byte(1);   // the offset byte
    uint8_t buf[128];
    EXPECT_EQ(read_block(0, buf), -EIO);
    EXPECT_EQ(eeprom.stops(), 1u);
}

TEST_F(I2cBit, SmbusBlockReadTakesItsLengthFromTheFirstByte)
{
    struct block_case {
        uint8_t length;
        int result;
        uint16_t len_after;
    };
    // A valid length grows the message to 1 + length, so 32 becomes 33 and 1 becomes 2. Lengths 0
    // and 33 fall outside 1 to 32 and leave it at 1.
    constexpr block_case cases[] = {{32, 2, 33}, {1, 2, 2}, {33, -EPROTO, 1}, {0, -EPROTO, 1}};
    for (const auto& c : cases) {
        std::vector<uint8_t> contents(256);
        // Consecutive bytes differ, so data read from a shifted position would fail the
        // comparison.
        for (size_t i = 0; i < contents.size(); ++i)
            contents[i] = static_cast<uint8_t>(i ^ 0xA5);
        contents[0x10] = c.length;
        eeprom.set_contents(contents);
        uint8_t offset = 0x10;
        uint8_t buf[1 + I2C_SMBUS_BLOCK_MAX] = {};
        // The read message asks for one byte, the length, and the flag lets the bus code extend
        // it, so buf must already have room for the largest block.
        i2c_msg msgs[] = {{sim::DDC_ADDR, 0, 1, &offset}, {sim::DDC_ADDR, I2C_M_RD | I2C_M_RECV_LEN, 1, buf}};
        EXPECT_EQ(i2c_transfer(&adapter, msgs, 2), c.result) << "length " << int(c.length);
        EXPECT_EQ(msgs[1].len, c.len_after) << "length " << int(c.length);
        if (c.result > 0)
            EXPECT_EQ(memcmp(buf, contents.data() + 0x10, msgs[1].len), 0) << "length " << int(c.length);
    }
}

TEST_F(I2cBit, ClockStretchingIsWaitedOutUntilTheTimeout)
{
    // A slave that holds the clock for a while: waited for (the generous
    // timeout keeps a loaded machine from turning the wait into a failure).
    bit.timeout = 50;
    eeprom.stretch_clock(20);
    uint8_t buf[128];
    EXPECT_EQ(read_block(1, buf), 2);
    EXPECT_EQ(memcmp(buf, eeprom.contents().data() + 128, 128), 0);

    // A slave that never lets go: the address phase gives up.
    bit.timeout = 1;
    eeprom.stretch_clock(~0u);
    EXPECT_EQ(read_block(0, buf), -ENXIO);
}

TEST_F(I2cBit, TenBitAddressWithoutAnswerDiesAtTheExtendedCode)
{
    uint8_t buf[4];
    // The top two bits of 0x250 go into the first byte, 0xF0 | 2 << 1 = 0xF4. Nobody acknowledges
    // it, so the low byte 0x50 is not sent.
    i2c_msg msg{0x250, I2C_M_TEN | I2C_M_RD, sizeof buf, buf};
    EXPECT_EQ(i2c_transfer(&adapter, &msg, 1), -ENXIO);
    EXPECT_EQ(i2c_bit_functionality(&adapter), 0x0FFF801Fu);
}

int busy_calls;
// Returns the one error that i2c_transfer retries, and counts how often it was asked.
int always_busy(i2c_adapter*, i2c_msg*, int)
{
    ++busy_calls;
    return -EAGAIN;
}

TEST(I2cTransfer, RetriesBusyOncePerTickUpToRetriesPlusOne)
{
    sim::machine machine;
    static const i2c_algorithm busy_algo = {always_busy, nullptr, nullptr};
    i2c_adapter adapter{};
    adapter.algo = &busy_algo;
    // An empty message with no buffer is enough, as always_busy does not look at it.
    i2c_msg msg{0x50, 0, 0, nullptr};

    busy_calls = 0;
    adapter.retries = 3;
    // Long enough that the retry count, not the time limit, ends the loop: one try plus 3 retries
    // gives 4 calls.
    adapter.timeout = 100;
    EXPECT_EQ(i2c_transfer(&adapter, &msg, 1), -EAGAIN);
    EXPECT_EQ(busy_calls, 4);

    busy_calls = 0;
    // With -1 the retry loop does not run even once, so the algorithm is not called and the
    // initial result 0 comes back.
    adapter.retries = -1;
    EXPECT_EQ(i2c_transfer(&adapter, &msg, 1), 0);
    EXPECT_EQ(busy_calls, 0);

    // An adapter with no algorithm cannot transfer at all, which is reported as unsupported.
    i2c_adapter bare{};
    EXPECT_EQ(i2c_transfer(&bare, &msg, 1), -EOPNOTSUPP);
}

TEST(I2cClient, TakesTheBoardInfo)
{
    sim::machine machine;
    i2c_adapter adapter{};
    int platform = 0;
    // All 20 characters of the type used, no terminator.
    i2c_board_info info{{}, 0x8, 0x2E, &platform};
    // Fills the whole array, so the copied name must be cut to 19 characters to make room for its
    // terminator.
    memcpy(info.type, "a-type-of-20-letters", sizeof info.type);
    i2c_client* client = i2c_new_client(&adapter, &info);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->adapter, &adapter);
    EXPECT_EQ(client->addr, 0x2E);
    EXPECT_EQ(client->flags, 0x8);
    EXPECT_EQ(client->platform_data, &platform);
    EXPECT_STREQ(client->name, "a-type-of-20-letter");
    // The client is a heap object that the test owns, so it is released here.
    kfree(client);
}

}  // namespace
