// velmor-sim --parse-bios on every board's image, on legacy and ATOM images
// inside larger dumps and on broken ones: an accepted image shows its whole
// banner, tables and the readers' results; any other ends in a message and
// status 2, never a crash or a hang.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/lib/byte_reader.h"
#include "sim/bios/atom_builder.h"
#include "sim/bios/atom_tables.h"
#include "sim/bios/board_bios.h"
#include "sim/bios/combios_tables.h"
#include "sim/boards/board.h"
#include "tests/run_command.h"

namespace {

using namespace sim::bios;
using bytes = std::vector<uint8_t>;

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

class ParseBios : public ::testing::Test {
protected:
    void SetUp() override
    {
        binary_ = VELMOR_BINARY_DIR "/bin/velmor-sim";
        if (access(binary_.c_str(), X_OK) != 0)
            GTEST_SKIP() << "velmor-sim is not built";
        char name[] = "/tmp/velmor-parse-bios-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        file_ = name;
    }
    void TearDown() override
    {
        if (!file_.empty())
            unlink(file_.c_str());
    }

    std::string parse(const bytes& image, int* status)
    {
        FILE* f = std::fopen(file_.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (!image.empty())
            std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
        std::string out =
            run_command(VELMOR_SOURCE_DIR "/cmake/run " + binary_ + " --parse-bios " + file_ + " 2>&1", status);
        // A sanitizer's report exits 1 too: it must not pass for a refusal.
        EXPECT_FALSE(contains(out, "Sanitizer") || contains(out, "runtime error")) << out;
        return out;
    }

    std::string binary_;
    std::string file_;
};

// Each reader is asked only about the revisions it reads, so the project's
// own images draw no refusal from the driver.
TEST_F(ParseBios, EveryLegacyBoardImage)
{
    for (const sim::boards::board& b : sim::boards::catalogue()) {
        if (!has_combios(b))
            continue;
        int status = 0;
        const std::string out = parse(board_combios(b), &status);
        SCOPED_TRACE(out);
        EXPECT_EQ(status, 0) << b.name;
        EXPECT_FALSE(contains(out, "DRM Error")) << b.name;
        EXPECT_TRUE(contains(out, "family: " + std::to_string(b.family) + "\nlegacy BIOS, BIOS header at 0x"))
            << b.name;
        EXPECT_TRUE(contains(out, "   5  at 0x")) << "PLL info listed";
        EXPECT_TRUE(contains(out, "pixel PLL: reference 27.00 MHz")) << b.name;
    }
}

TEST_F(ParseBios, EveryBoardImage)
{
    for (const sim::boards::board& b : sim::boards::catalogue()) {
        if (!has_atom_bios(b))
            continue;
        int status = 0;
        const std::string out = parse(board_atom_bios(b), &status);
        SCOPED_TRACE(out);
        EXPECT_EQ(status, 0) << b.name;
        EXPECT_FALSE(contains(out, "DRM Error")) << b.name;
        EXPECT_TRUE(contains(out, "family: " + std::to_string(b.family) + "\n")) << b.name;
        EXPECT_TRUE(contains(out, "accepted")) << b.name;
        EXPECT_TRUE(contains(out, "<6>ATOM BIOS: VELMOR_")) << b.name;
        // The driver's own line stops at the blank; the tool's shows it all.
        EXPECT_TRUE(contains(out, "\nbanner: VELMOR_")) << b.name;
        EXPECT_TRUE(contains(out, " velmor simulated board\n")) << b.name;
        EXPECT_TRUE(contains(out, "   0  revision 1.1\n")) << "ASIC_Init listed";
        EXPECT_TRUE(contains(out, "firmware info\n")) << b.name;
        EXPECT_TRUE(contains(out, "reference clock 27.00 MHz")) << b.name;
        EXPECT_TRUE(contains(out, "boot VDDC 1")) << b.name;
        // A rail by its range or SVI2 controller, or (format 3) by its GPIO levels.
        EXPECT_TRUE(contains(out, "VDDC rail: ") || contains(out, "VDDC GPIO levels")) << b.name;
        EXPECT_TRUE(contains(out, "module 0: vendor 1")) << b.name;
    }
}

TEST_F(ParseBios, BrokenImagesEndInAMessage)
{
    const bytes good = board_atom_bios(*sim::boards::find_board("cypress"));
    const uint16_t firmware = atom_rom::data_table_offset(good, atom::DATA_FIRMWARE_INFO);
    const uint16_t vram = atom_rom::data_table_offset(good, atom::DATA_VRAM_INFO);
    const uint16_t header = load_le16(&good[atom::ROM_HEADER_POINTER.offset]);

    struct broken_case {
        const char* name;
        bytes image;
        int status;
        const char* says;
    };
    std::vector<broken_case> cases;
    cases.push_back({"empty file", {}, 2, "is empty"});
    cases.push_back({"four bytes", {0x55, 0xAA, 0, 0}, 2, "refused"});
    bytes b = good;
    b[atom::VZD_MAGIC_OFFSET] = '7';
    cases.push_back({"digits without the blank", b, 2, "Invalid VZD magic"});
    b = good;
    store_le16(&b[atom::ROM_HEADER_POINTER.offset], 0xFFF0);
    cases.push_back({"ROM header beyond the image", b, 2, "refused"});
    b = bytes(good.begin(), good.begin() + header + 0x10);
    cases.push_back({"cut inside the ROM header", b, 2, "refused"});
    b = good;
    store_le16(&b[firmware], 0xFFFF);
    cases.push_back({"firmware info longer than the image", b, 0, "firmware info:\n  refused"});
    b = good;
    b[firmware + 2] = 9;
    cases.push_back({"firmware info of an unknown revision", b, 0,
                     "firmware info:\n  revision 9.4, which the driver does not read\nvoltages:"});
    b = good;
    store_le32(&b[firmware + 32], 0);   // the pixel PLL's largest output
    cases.push_back({"a pixel PLL without a largest output", b, 0,
                     "pixel PLL: reference 27.00 MHz, input 10.00-100.00 MHz, output n/a\n"});
    b = good;
    store_le16(&b[vram + 4 + 20], 0);   // the first module's size
    cases.push_back({"a zero-sized memory module", b, 0, "no module read"});
    b = good;
    store_le16(&b[load_le16(&b[header + atom::ROM_HEADER_MASTER_DATA.offset])], 0xFFFF);
    cases.push_back({"a master table that claims 64 KiB", b, 0, "accepted"});
    for (const broken_case& c : cases) {
        int status = -1;
        const std::string out = parse(c.image, &status);
        EXPECT_EQ(status, c.status) << c.name << "\n" << out;
        EXPECT_TRUE(contains(out, c.says)) << c.name << "\n" << out;
    }

    int status = 0;
    const std::string out = run_command(VELMOR_SOURCE_DIR "/cmake/run " + binary_ + " --parse-bios " +
                                            VELMOR_SOURCE_DIR "/tests/data 2>&1",
                                        &status);
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(contains(out, "parse-bios: cannot read")) << out;
}

// A legacy image is read by the legacy readers: its sign-on text, the tables
// they find and the PLL facts, the input limits only from the revisions that
// carry them.
TEST_F(ParseBios, LegacyImage)
{
    const sim::boards::board& r100 = *sim::boards::find_board("r100");
    const uint16_t connectors[] = {connector_entry(combios::LEGACY_CONNECTOR_CRT, combios::DDC_VGA)};
    struct legacy_case {
        int8_t revision;
        const char* pixel_pll;
    };
    for (const legacy_case& c : {legacy_case{9, "input n/a, output 125.00-350.00 MHz"},
                                 legacy_case{11, "input 0.40-5.00 MHz, output 125.00-350.00 MHz"}}) {
        const bytes image = combios_rom(r100.device_id)
                                .banner("VELMOR-R100 legacy BIOS 1.02 (C) velmor")
                                .table(combios::PLL_INFO, pll_info_table({.revision = c.revision}))
                                .table(combios::CONNECTOR_INFO, connector_table(connectors))
                                .build()
                                .bytes;
        int status = -1;
        const std::string out = parse(image, &status);
        SCOPED_TRACE(out);
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(contains(out, "Invalid VZD magic"));
        for (const std::string part : {std::string("family: 0\nlegacy BIOS, BIOS header at 0x"),
                                       std::string("\nbanner: VELMOR-R100 legacy BIOS 1.02 (C) velmor\n"),
                                       std::string("  revision ") + std::to_string(c.revision) + "\n",
                                       std::string("   5  at 0x"), std::string("  18  at 0x"),
                                       std::string("pixel PLL: reference 27.00 MHz, ") + c.pixel_pll})
            EXPECT_TRUE(contains(out, part)) << part;
    }
}

// A ROM dump larger than the video BIOS (a 512 KiB flash image) is read to
// the length its ROM header gives; the rest of the dump is not the driver's.
TEST_F(ParseBios, ImageInsideALargerDump)
{
    struct dump_case {
        const char* board;
        const char* says;
    };
    for (const dump_case& c : {dump_case{"cypress", "VRAM info:\n  module 0"}, dump_case{"r100", "PLL info:\n"}}) {
        const sim::boards::board& b = *sim::boards::find_board(c.board);
        bytes dump = has_atom_bios(b) ? board_atom_bios(b) : board_combios(b);
        const size_t image = dump.size();
        dump.resize(512 * 1024, 0xFF);
        int status = -1;
        const std::string out = parse(dump, &status);
        EXPECT_EQ(status, 0) << c.board << "\n" << out;
        EXPECT_TRUE(contains(out, "image: " + std::to_string(image) + " bytes, as its ROM header gives, of a 524288-byte file\n"))
            << c.board << "\n" << out;
        EXPECT_TRUE(contains(out, c.says)) << c.board << "\n" << out;
    }
}

}  // namespace
