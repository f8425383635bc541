/*
 * Checks byte_reader against small arrays whose right answers can be worked out by hand. Tables
 * drive the fixed-offset reads and the sub-views, while separate tests follow the state a reader
 * carries: its ok() flag and its front-to-back position. A failed read answers 0 and drops the
 * flag for good, so ok() has to be checked before the first call meant to fail.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/lib/byte_reader.h"

namespace {

// Each byte is its offset plus one, so a result shows which bytes were read and in what order:
// 0x0302 can only be offsets 1 and 2, low byte first.
const uint8_t bytes8[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

enum class op { u8, le16, le32, le64, be16, be32, be64 };

struct read_case {
    const char* name;
    size_t size;          // how many of bytes8 the reader sees
    op kind;
    uint64_t at;
    uint64_t value;       // what the read returns (0 when it fails)
    bool ok;
};

// Widens each result to 64 bits so that one table can hold reads of every width.
uint64_t run(byte_reader& r, op kind, uint64_t at)
{
    switch (kind) {
    case op::u8: return r.u8(at);
    case op::le16: return r.le16(at);
    case op::le32: return r.le32(at);
    case op::le64: return r.le64(at);
    case op::be16: return r.be16(at);
    case op::be32: return r.be32(at);
    case op::be64: return r.be64(at);
    }
    return 0;
}

// The wrapping offsets are chosen to look valid if the arithmetic is careless: 0x100000000 cut to
// 32 bits is 0, and 2^64 - 2 plus the 4 bytes of a le32 wraps to 2, which is below the size of 8.
const read_case read_cases[] = {
    {"byte", 8, op::u8, 7, 0x08, true},
    {"little-endian 16", 8, op::le16, 1, 0x0302, true},
    {"little-endian 32", 8, op::le32, 4, 0x08070605, true},
    {"little-endian 64", 8, op::le64, 0, 0x0807060504030201ull, true},
    {"big-endian 16", 8, op::be16, 6, 0x0708, true},
    {"big-endian 32", 8, op::be32, 0, 0x01020304, true},
    {"big-endian 64", 8, op::be64, 0, 0x0102030405060708ull, true},
    {"empty", 0, op::u8, 0, 0, false},
    {"one past the end", 8, op::u8, 8, 0, false},
    {"straddles the end", 8, op::le32, 5, 0, false},
    {"short input", 3, op::le32, 0, 0, false},
    {"short for 64", 7, op::be64, 0, 0, false},
    {"offset that wraps in 32 bits", 8, op::le16, 0x100000000ull, 0, false},
    {"offset that wraps in 64 bits", 8, op::le32, ~uint64_t{0} - 1, 0, false},
};

TEST(ByteReader, ReadsInsideAndFailsOutside)
{
    for (const read_case& c : read_cases) {
        // A new reader for each case, since a failure in one would otherwise show in the next.
        byte_reader r(bytes8, c.size);
        EXPECT_EQ(run(r, c.kind, c.at), c.value) << c.name;
        EXPECT_EQ(r.ok(), c.ok) << c.name;
    }
}

TEST(ByteReader, FailureIsStickyAndLaterReadsStillAnswer)
{
    byte_reader r(bytes8, sizeof bytes8);
    EXPECT_EQ(r.le16(7), 0);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.u8(0), 1);   // a good read does not clear the flag
    EXPECT_FALSE(r.ok());
}

TEST(ByteReader, NullDataIsEmpty)
{
    byte_reader r(nullptr, 100);
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(r.u8(0), 0);
    EXPECT_FALSE(r.ok());
}

struct map_regs {
    static constexpr reg16 VENDOR{4};
    static constexpr reg32 SIGNATURE{0};
};

TEST(ByteReader, ReadsRegistersOfAMapAtABase)
{
    const uint8_t rom[] = {0, 0, 'P', 'C', 'I', 'R', 0x02, 0x10, 0xAA};
    byte_reader r(rom, sizeof rom);
    // The base is added to the register's offset: 2 + 0 reads 50 43 49 52, and VENDOR at 2 + 4
    // reads 02 10. With base 4 VENDOR starts at 8, the last of the nine bytes.
    EXPECT_EQ(r.le(map_regs::SIGNATURE, 2), 0x52494350u);
    EXPECT_EQ(r.le(map_regs::VENDOR, 2), 0x1002);
    EXPECT_EQ(r.be(map_regs::VENDOR, 2), 0x0210);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.le(map_regs::VENDOR, 4), 0);   // the field's second byte is past the end
    EXPECT_FALSE(r.ok());
}

struct sub_case {
    const char* name;
    uint64_t at, n;
    bool ok;
};

// In the last case the length is 2^64 - 3, so 4 plus it wraps to 1 and would pass a plain end <= 8
// check.
const sub_case sub_cases[] = {
    {"inside", 2, 4, true},
    {"all of it", 0, 8, true},
    {"empty at the end", 8, 0, true},
    {"longer than the rest", 6, 3, false},
    {"starts past the end", 9, 0, false},
    {"length that wraps", 4, ~uint64_t{0} - 2, false},
};

TEST(ByteReader, SubViewsKeepInsideTheirParent)
{
    for (const sub_case& c : sub_cases) {
        byte_reader parent(bytes8, sizeof bytes8);
        byte_reader v = parent.sub(c.at, c.n);
        EXPECT_EQ(parent.ok(), c.ok) << c.name;
        EXPECT_EQ(v.ok(), c.ok) << c.name;
        EXPECT_EQ(v.size(), c.ok ? c.n : 0) << c.name;
        if (c.ok && c.n) {
            EXPECT_EQ(v.u8(0), bytes8[c.at]) << c.name;
            // For the case "inside" the parent does have a byte here, at 2 + 4 = 6, but the view
            // must not reach it.
            EXPECT_EQ(v.u8(c.n), 0) << c.name << ": the view ends where it was cut";
            EXPECT_FALSE(v.ok()) << c.name;
            EXPECT_TRUE(parent.ok()) << c.name << ": a view's failure stays in the view";
        }
    }
}

TEST(ByteReader, FromCutsTheRest)
{
    byte_reader r(bytes8, sizeof bytes8);
    EXPECT_EQ(r.from(6).size(), 2u);
    EXPECT_EQ(r.from(8).size(), 0u);
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r.from(9).ok());
    EXPECT_FALSE(r.ok());
}

TEST(ByteReader, PointersAndRecordsOnlyWhenWhole)
{
    struct record {
        uint8_t a[3];
    };
    byte_reader r(bytes8, sizeof bytes8);
    EXPECT_EQ(r.ptr(5, 3), bytes8 + 5);
    // Three bytes from 5 end exactly at the size of 8; from 6 they would need offset 8.
    const record* rec = r.at<record>(5);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->a[2], 0x08);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.at<record>(6), nullptr);
    EXPECT_FALSE(r.ok());

    uint8_t out[4] = {9, 9, 9, 9};
    byte_reader c(bytes8, sizeof bytes8);
    EXPECT_FALSE(c.copy(6, out, 4));
    EXPECT_EQ(out[0], 9) << "a failed copy writes nothing";
    // The reader has already failed, yet a copy that fits still succeeds and reports so.
    EXPECT_TRUE(c.copy(4, out, 4));
    EXPECT_EQ(out[3], 0x08);
}

TEST(ByteReader, ReadsFrontToBackUntilTheEnd)
{
    const uint8_t msg[] = {0x11, 0x0A, 0x00, 0x01, 0x02, 0x03};
    byte_reader r(msg, sizeof msg);
    EXPECT_EQ(r.next_u8(), 0x11);
    EXPECT_EQ(r.next_be16(), 0x0A00);
    uint8_t two[2];
    EXPECT_TRUE(r.next_bytes(two, 2));
    EXPECT_EQ(two[1], 0x02);
    EXPECT_EQ(r.remaining(), 1u);
    EXPECT_EQ(r.next_le16(), 0) << "one byte left";
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.pos(), 5u) << "a failed read does not move";
    EXPECT_FALSE(r.skip(2));
    EXPECT_TRUE(r.skip(1));
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(ByteReader, StoresAndLoadsLittleEndian)
{
    // The three fields pack without padding, 2 + 4 + 8 = 14 bytes, which puts the wider stores at
    // offsets 2 and 6, not multiples of their widths.
    std::vector<uint8_t> image(14);
    store_le16(image.data(), 0xAA55);
    store_le32(image.data() + 2, 0x52494350);
    store_le64(image.data() + 6, 0x0102030405060708ull);
    EXPECT_EQ(image[0], 0x55);
    EXPECT_EQ(image[2], 'P');
    EXPECT_EQ(image[13], 0x01);
    EXPECT_EQ(load_le16(image.data()), 0xAA55);
    EXPECT_EQ(load_le32(image.data() + 2), 0x52494350u);
    EXPECT_EQ(load_le64(image.data() + 6), 0x0102030405060708ull);
    EXPECT_EQ(load_be16(image.data()), 0x55AA);
}

}  // namespace
