// The ATOM image checks, the banner, the table look-ups, the index of the
// indirect I/O programs and the size of the firmware scratch buffer; images
// cut short or pointing outside themselves are refused or read as absent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/display/atom_fixture.h"

namespace {

using namespace atom;
using namespace atom_test;

// Builds images in memory, fills or spoils one part of each, and checks what the parser and the
// header look-ups make of them. The fixture's parse() drops the previous context, keeps a copy of
// the image alive and leaves the new context in ctx, where the later checks read it; the cut-short
// images go to atom_parse directly instead. Printed text gathers on the machine's board, so a loop
// that compares the whole board clears it before each case.
class AtomImage : public atom_fixture {};

struct check_case {
    const char* name;
    void (*spoil)(image&);
    const char* board;   // all the parse prints
};

TEST_F(AtomImage, ChecksAndBanner)
{
    const check_case cases[] = {
        {"a good image prints its banner up to a character outside '.' to 'z'", [](image&) {},
         "<6>ATOM BIOS: TEST\n"},
        {"bad ROM signature", [](image& i) { i.b[1] = 0xAB; }, "<6>Invalid BIOS magic.\n"},
        {"digits without the leading blank",
         [](image& i) { std::memcpy(&i.b[VZD_MAGIC_OFFSET], "761295520 ", 10); }, "<6>Invalid VZD magic.\n"},
        {"no ATOM text", [](image& i) { i.b[image::ROM_HEADER + 4] = 'X'; }, "<6>Invalid ATOM magic.\n"},
        {"ROM header beyond the image", [](image& i) { i.put16(ROM_HEADER_POINTER.offset, 0xFFF0); },
         "<6>Invalid ATOM magic.\n"},
        {"a blank ends the banner", [](image& i) { std::memcpy(&i.b[image::BANNER], "PN.113 board v2", 16); },
         "<6>ATOM BIOS: PN.113\n"},
        {"leading line breaks are skipped", [](image& i) { std::memcpy(&i.b[image::BANNER], "\r\nPN7", 6); },
         "<6>ATOM BIOS: PN7\n"},
        {"a banner at the end of the image stops there",
         [](image& i) {
             // The banner fills the last three bytes with no terminator after it, so only the
             // image size can end the copy.
             i.put16(image::ROM_HEADER + ROM_HEADER_BANNER.offset, uint32_t(i.b.size() - 3));
             std::memcpy(&i.b[i.b.size() - 3], "XYZ", 3);
         },
         "<6>ATOM BIOS: XYZ\n"},
    };
    for (const check_case& c : cases) {
        image img;
        c.spoil(img);
        m->clear_board();
        // rfind with position 0 is a prefix test: a case expects a context exactly when its
        // expected text starts with the banner line, so the table needs no separate flag.
        const bool good = std::string(c.board).rfind("<6>ATOM BIOS:", 0) == 0;
        EXPECT_EQ(parse(img) != nullptr, good) << c.name;
        EXPECT_EQ(m->board(), c.board) << c.name;
    }
}

TEST_F(AtomImage, LongBannerPrintsItsFirst511Characters)
{
    image img;
    // The terminator sits at index 600, well behind the cut, so the 511 characters come from the
    // parser's own limit and not from the end of the text.
    const std::string long_name(600, 'A');
    std::memcpy(&img.b[image::BANNER], long_name.c_str(), long_name.size() + 1);
    ASSERT_NE(parse(img), nullptr);
    EXPECT_EQ(m->board(), "<6>ATOM BIOS: " + std::string(511, 'A') + "\n");
}

TEST_F(AtomImage, ImagesCutShortAreRefusedWithoutReadingPastThem)
{
    image img;
    // The last size ends two bytes into the ATOM text, which starts 4 bytes into the ROM header.
    for (uint32_t size : {0u, 1u, 0x20u, 0x3Au, 0x49u, image::ROM_HEADER + 6}) {
        // Each cut gets a buffer of exactly its own size. Passing img.b with a smaller size would
        // let an overrun land in valid image bytes and go unnoticed by a sanitizer.
        std::vector<uint8_t> cut(img.b.begin(), img.b.begin() + size);
        EXPECT_EQ(atom_parse(&card.cb, cut.data(), size), nullptr) << size;
    }
    EXPECT_EQ(atom_parse(&card.cb, nullptr, 0), nullptr);
}

TEST_F(AtomImage, HeaderLookUps)
{
    image img;
    // The 20 payload bytes and the 4-byte header give the size of 24 expected below.
    const uint16_t fw = img.data(DATA_FIRMWARE_INFO, bytes(20), 1, 4);
    img.command(CMD_SET_VOLTAGE, bytes{OP_EOT});
    // A data entry that points past the end of the image is absent.
    img.put16(image::DATA_MASTER + MASTER_ENTRIES + 2 * DATA_VRAM_INFO, 0x3FFE);
    ASSERT_NE(parse(img), nullptr);

    uint16_t size = 0, start = 0;
    uint8_t frev = 0, crev = 0;
    EXPECT_TRUE(atom_parse_data_header(ctx, DATA_FIRMWARE_INFO, &size, &frev, &crev, &start));
    EXPECT_EQ(size, 24);
    EXPECT_EQ(frev, 1);
    EXPECT_EQ(crev, 4);
    EXPECT_EQ(start, fw);
    // Cleared so that the next look-up has to write it again; the other outputs are null there and
    // must be skipped.
    start = 0;
    EXPECT_TRUE(atom_parse_data_header(ctx, DATA_FIRMWARE_INFO, nullptr, nullptr, nullptr, &start));
    EXPECT_EQ(start, fw);

    // A marker value that shows whether a failed look-up touched its outputs.
    start = 0x1111;
    EXPECT_FALSE(atom_parse_data_header(ctx, DATA_LCD_INFO, &size, &frev, &crev, &start));
    EXPECT_FALSE(atom_parse_data_header(ctx, DATA_VRAM_INFO, &size, &frev, &crev, &start));
    EXPECT_EQ(start, 0x1111) << "nothing written for an absent table";
    EXPECT_TRUE(atom_parse_cmd_header(ctx, CMD_SET_VOLTAGE, &frev, &crev));
    EXPECT_FALSE(atom_parse_cmd_header(ctx, CMD_ASIC_INIT, nullptr, nullptr));
    EXPECT_FALSE(atom_parse_cmd_header(ctx, 20000, nullptr, nullptr)) << "an index far past any table";
    EXPECT_FALSE(atom_parse_cmd_header(ctx, -1, nullptr, nullptr));
}

TEST_F(AtomImage, FirmwareScratchSizeComesFromTheImage)
{
    struct scratch_case {
        const char* name;
        int kib;   // -1: no table
        int bytes;
    };
    const scratch_case cases[] = {
        {"no table", -1, 20480},
        {"0 KiB", 0, 20480},
        {"64 KiB", 64, 65536},
    };
    for (const scratch_case& c : cases) {
        image img;
        // The size in KiB is the word 4 bytes into the payload. A size of 0 falls back to the same
        // 20480 bytes as a missing table.
        if (c.kib >= 0)
            img.data(DATA_VRAM_USAGE_BY_FIRMWARE, u32(0) + u16(uint32_t(c.kib)) + u16(0));
        ASSERT_NE(parse(img), nullptr) << c.name;
        EXPECT_EQ(ctx->scratch_size_bytes, c.bytes) << c.name;
        ASSERT_NE(ctx->scratch, nullptr) << c.name;
        // Reads the last dword, index 16383 for 65536 bytes, to show that the buffer is zeroed up
        // to its stated size.
        EXPECT_EQ(ctx->scratch[c.bytes / 4 - 1], 0u) << c.name;
    }
}

TEST_F(AtomImage, ProgramIndexStaysInsideItsTable)
{
    image img;
    // The table's size covers only the first program; the second lies past it.
    const uint16_t at = img.data(DATA_INDIRECT_IO_ACCESS, bytes{IIO_START, 1, IIO_END, 0, 0, IIO_START, 2,
                                                                IIO_END, 0, 0});
    // The table's first word is its size. Each program takes 5 bytes, so 4 + 5 = 9 ends the table
    // right where program 2 starts, and its index entry stays 0.
    img.put16(at, TABLE_HEADER_SIZE + 5);
    ASSERT_NE(parse(img), nullptr);
    EXPECT_NE(ctx->iio[1], 0);
    EXPECT_EQ(ctx->iio[2], 0);
}

}  // namespace
