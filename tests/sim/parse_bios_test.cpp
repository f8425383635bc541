// velmor-sim --parse-bios on every board's image and on broken ones: an
// accepted image shows its banner, tables and the readers' results; any other
// ends in a message and a non-zero status, never a crash or a hang.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/lib/byte_reader.h"
#include "sim/bios/atom_builder.h"
#include "sim/bios/atom_tables.h"
#include "sim/bios/board_bios.h"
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
            run_command(VELMOR_SOURCE_DIR "/cmake/run-i386 " + binary_ + " --parse-bios " + file_ + " 2>&1", status);
        // A sanitizer's report exits 1 too: it must not pass for a refusal.
        EXPECT_FALSE(contains(out, "Sanitizer") || contains(out, "runtime error")) << out;
        return out;
    }

    std::string binary_;
    std::string file_;
};

TEST_F(ParseBios, EveryBoardImage)
{
    for (const sim::boards::board& b : sim::boards::catalogue()) {
        if (!has_atom_bios(b))
            continue;
        int status = 0;
        const std::string out = parse(board_atom_bios(b), &status);
        SCOPED_TRACE(out);
        EXPECT_EQ(status, 0) << b.name;
        EXPECT_TRUE(contains(out, "accepted")) << b.name;
        EXPECT_TRUE(contains(out, "<6>ATOM BIOS: VELMOR_")) << b.name;
        EXPECT_TRUE(contains(out, "family: " + std::to_string(b.family) + "\n")) << b.name;
        EXPECT_TRUE(contains(out, "   0  revision 1.1\n")) << "ASIC_Init listed";
        EXPECT_TRUE(contains(out, "firmware info\n")) << b.name;
        EXPECT_TRUE(contains(out, "reference clock 27.00 MHz")) << b.name;
        EXPECT_TRUE(contains(out, "boot VDDC 1")) << b.name;
        EXPECT_TRUE(contains(out, "VDDC rail: ")) << b.name;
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
    cases.push_back({"empty file", {}, 1, "Invalid BIOS magic"});
    cases.push_back({"four bytes", {0x55, 0xAA, 0, 0}, 1, "refused"});
    bytes b = good;
    b[atom::VZD_MAGIC_OFFSET] = '7';
    cases.push_back({"digits without the blank", b, 1, "Invalid VZD magic"});
    b = good;
    store_le16(&b[atom::ROM_HEADER_POINTER.offset], 0xFFF0);
    cases.push_back({"ROM header beyond the image", b, 1, "refused"});
    b = bytes(good.begin(), good.begin() + header + 0x10);
    cases.push_back({"cut inside the ROM header", b, 1, "refused"});
    b = good;
    store_le16(&b[firmware], 0xFFFF);
    cases.push_back({"firmware info longer than the image", b, 0, "firmware info:\n  refused"});
    b = good;
    b[firmware + 2] = 9;
    cases.push_back({"firmware info of an unknown revision", b, 0, "Unknown table version 9, 4"});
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
    const std::string out = run_command(VELMOR_SOURCE_DIR "/cmake/run-i386 " + binary_ + " --parse-bios " +
                                            VELMOR_SOURCE_DIR "/tests/data 2>&1",
                                        &status);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(contains(out, "parse-bios: cannot read")) << out;
}

}  // namespace
