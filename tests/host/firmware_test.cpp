/*
 * Checks the built-in firmware from three sides: lookup by name, the table against the image files
 * the build generated, and the contents of the images themselves. Lookups go through
 * load_firmware(), whose records the tests give back with free_firmware(); other checks read files
 * straight from the build folder. Messages land on the simulated machine's board, which the tests
 * compare as exact text, so an extra or missing line fails too.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/vazodu_ucode.h"
#include "firmware/builtin_firmware.h"
#include "host/firmware.h"
#include "sim/host/machine.h"

namespace {

// Each test gets its own machine, so board text from one test can't show up in another.
class Firmware : public ::testing::Test {
protected:
    void SetUp() override { m = std::make_unique<sim::machine>(); }
    void TearDown() override { m.reset(); }
    std::unique_ptr<sim::machine> m;
};

// Opening at the end makes tellg() the file's size. A file that can't be opened gives an empty
// vector, which the callers' size checks then report.
std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(f ? static_cast<size_t>(f.tellg()) : 0);
    f.seekg(0);
    f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

const std::string generated = VELMOR_BINARY_DIR "/generated/firmware/";

TEST_F(Firmware, LookupIsExactAndSharesTheImage)
{
    const firmware_blob* a = nullptr;
    ASSERT_EQ(load_firmware(&a, "vazodu/R600_me.bin", nullptr), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->size, 21504u);
    EXPECT_EQ(m->board(), "firmware: using built-in firmware vazodu/R600_me.bin\nfirmware size 21504\n");

    const firmware_blob* b = nullptr;
    ASSERT_EQ(load_firmware(&b, "vazodu/R600_me.bin", nullptr), 0);
    EXPECT_NE(a, b) << "each lookup gets its own record";
    EXPECT_EQ(a->data, b->data) << "... over the one image";
    free_firmware(a);
    free_firmware(b);
    free_firmware(nullptr);

    m->clear_board();
    const char* missing[] = {"vazodu/r600_me.bin", "vazodu/R600_mc.bin", "vazodu/R600_me.bin ", "R600_me.bin", ""};
    for (const char* name : missing) {
        // Starts as a non-null value to prove that a failed lookup clears the pointer rather than
        // leaving it alone.
        const firmware_blob* blob = reinterpret_cast<const firmware_blob*>(0x1);
        EXPECT_EQ(load_firmware(&blob, name, nullptr), -22) << name;
        EXPECT_EQ(blob, nullptr) << name;
    }
    EXPECT_EQ(m->board(), "") << "callers print their own messages";
    EXPECT_EQ(load_firmware(nullptr, "vazodu/R600_me.bin", nullptr), -22);
}

TEST_F(Firmware, TableMatchesTheGeneratedImages)
{
    size_t total = 0;
    for (const builtin_firmware_entry& e : builtin_firmware_table) {
        // The new-format sets (lower-case chip) lie apart, clear of the
        // legacy names on a file system that ignores case.
        const bool legacy = std::isupper(static_cast<unsigned char>(e.name[7]));
        // name[7] is the first character after the seven of "vazodu/": an upper-case R reads from
        // the folder itself, a lower-case b from builtin/ below it.
        const std::vector<uint8_t> file = read_file(generated + (legacy ? "" : "builtin/") + e.name);
        // Must stop the test on a mismatch, or memcmp could read past a shorter file.
        ASSERT_EQ(file.size(), e.size) << e.name;
        EXPECT_EQ(std::memcmp(file.data(), e.data, e.size), 0) << e.name;
        total += e.size;
    }
    EXPECT_EQ(total, 4092120u);
    // Asserted before the fixed indexes below are used, as 157 and 158 need a table at least that
    // long.
    ASSERT_EQ(builtin_firmware_table.size(), 174u);
    EXPECT_STREQ(builtin_firmware_table[0].name, "vazodu/BONAIRE_ce.bin");
    // The legacy images as listed, then BONAIRE's and HAWAII's new-format sets.
    EXPECT_STREQ(builtin_firmware_table[157].name, "vazodu/TAHITI_vce.bin");
    EXPECT_STREQ(builtin_firmware_table[158].name, "vazodu/bonaire_ce.bin");
    EXPECT_STREQ(builtin_firmware_table.back().name, "vazodu/hawaii_smc.bin");
    // Table order: kind by kind, as listed.
    EXPECT_STREQ(builtin_firmware_table[10].name, "vazodu/R100_cp.bin");
    EXPECT_STREQ(builtin_firmware_table[35].name, "vazodu/R600_me.bin");
}

// The built-in new-format MC images carry their own I/O-debug pairs between
// header and program, and the legacy image's program little-endian.
TEST_F(Firmware, NewFormatMcImagesCarryTheirPairs)
{
    struct mc_case {
        const char *name, *legacy;
        uint32_t pairs;
    };
    for (const mc_case& c : {mc_case{"vazodu/bonaire_mc.bin", "vazodu/BONAIRE_mc.bin", 36},
                             mc_case{"vazodu/hawaii_mc.bin", "vazodu/HAWAII_mc.bin", 22}}) {
        SCOPED_TRACE(c.name);
        const firmware_blob *mc = nullptr, *legacy = nullptr;
        ASSERT_EQ(load_firmware(&mc, c.name, nullptr), 0);
        ASSERT_EQ(load_firmware(&legacy, c.legacy, nullptr), 0);
        EXPECT_EQ(vazodu_ucode_validate(mc), 0);
        // Copies the word out, so the offset needs no alignment; the value is little-endian
        // because the host is.
        const auto le32 = [mc](uint32_t at) {
            uint32_t v;
            std::memcpy(&v, mc->data + at, 4);
            return v;
        };
        // Header words at fixed byte offsets: the pairs' size and place at 32 and 36, the
        // program's at 20 and 24. The last of them ends at 40, hence the lower bound for
        // io_offset.
        const uint32_t io_size = le32(32), io_offset = le32(36), size = le32(20), offset = le32(24);
        // A pair takes 8 bytes, so 36 pairs make 288 and 22 make 176.
        EXPECT_EQ(io_size, 8 * c.pairs);
        EXPECT_GE(io_offset, 40u);
        EXPECT_LE(io_offset + io_size, offset);
        ASSERT_EQ(size, legacy->size);
        ASSERT_EQ(offset + size, mc->size);
        for (uint32_t i = 0; i < size; i += 4) {
            const uint8_t* w = legacy->data + i;
            // The legacy image holds each word high byte first: bytes 12 34 56 78 there must
            // appear as 78 56 34 12 in the new image, which le32() reads as 0x12345678.
            ASSERT_EQ(le32(offset + i), uint32_t(w[0]) << 24 | uint32_t(w[1]) << 16 | uint32_t(w[2]) << 8 | w[3]) << i;
        }
        free_firmware(mc);
        free_firmware(legacy);
    }
}

// The VCE start-up reads its version from markers inside the image; each
// generation's image carries one it accepts.
TEST_F(Firmware, VceImagesCarryAcceptedVersionMarkers)
{
    struct vce_case {
        const char* name;
        uint32_t version;
    };
    // One byte each for major, minor and sub, with the lowest byte zero: 50.1.2 packs to
    // 0x32010200 and 40.2.2 to 0x28020200.
    constexpr vce_case cases[] = {{"vazodu/BONAIRE_vce.bin", 0x32010200}, {"vazodu/TAHITI_vce.bin", 0x28020200}};
    for (const vce_case& c : cases) {
        const firmware_blob* vce = nullptr;
        ASSERT_EQ(load_firmware(&vce, c.name, nullptr), 0) << c.name;
        // The string copy adds a terminator, which sscanf needs and raw image bytes don't promise;
        // find() also searches past zero bytes inside the image.
        const std::string image(reinterpret_cast<const char*>(vce->data), vce->size);
        // The comma matters: without it this could match the VCEFWSTATS marker looked up below.
        // The prefix is 15 characters long, so the version starts at at + 15.
        const size_t at = image.find("[VZD LIB=VCEFW,");
        ASSERT_NE(at, std::string::npos) << c.name;
        EXPECT_LE(at, vce->size - 25) << c.name;
        int major, minor, sub;
        ASSERT_EQ(std::sscanf(image.c_str() + at + 15, "%2d.%2d.%2d]", &major, &minor, &sub), 3) << c.name;
        EXPECT_EQ(uint32_t(major << 24 | minor << 16 | sub << 8), c.version) << c.name;
        const size_t stats = image.find("[VZD LIB=VCEFWSTATS,");
        ASSERT_NE(stats, std::string::npos) << c.name;
        unsigned feedback;
        EXPECT_EQ(std::sscanf(image.c_str() + stats + 20, "%2u]", &feedback), 1) << c.name;
        free_firmware(vce);
    }
}

TEST_F(Firmware, HeaderChecks)
{
    // The generated new-format images validate and carry version 1 headers.
    for (const char* kind : {"ce", "me", "mec", "mc", "mc2", "pfp", "rlc", "sdma", "smc"}) {
        const std::vector<uint8_t> image = read_file(generated + "new/vazodu/bonaire_" + kind + ".bin");
        ASSERT_GE(image.size(), sizeof(common_firmware_header)) << kind;
        const firmware_blob blob{static_cast<uint32_t>(image.size()), image.data()};
        EXPECT_EQ(vazodu_ucode_validate(&blob), 0) << kind;
        common_firmware_header h;
        std::memcpy(&h, image.data(), sizeof h);
        // The program must run right up to the end of the file, with nothing after it.
        EXPECT_EQ(h.ucode_array_offset_bytes + h.ucode_size_bytes, image.size()) << kind;
        // Prints nothing for a version 1 header, as the empty board after the loop shows.
        vazodu_ucode_print_gfx_hdr(&h);
    }
    EXPECT_EQ(m->board(), "");

    // Only the first word, the claimed size, is ever set. 8576 equals the blob's size and passes
    // even with the rest of the header zero; 8572 is refused.
    std::vector<uint8_t> image(8576, 0);
    const uint32_t sizes[] = {8576, 8572};
    for (uint32_t claimed : sizes) {
        std::memcpy(image.data(), &claimed, 4);
        const firmware_blob blob{8576, image.data()};
        EXPECT_EQ(vazodu_ucode_validate(&blob), claimed == 8576 ? 0 : -22) << claimed;
    }
    const uint8_t tiny[3] = {3, 0, 0};
    const firmware_blob short_blob{3, tiny};
    EXPECT_EQ(vazodu_ucode_validate(&short_blob), -22) << "too small to hold the size";
    // A size field that matches a blob too short for the rest of the header.
    const uint8_t cut[12] = {12, 0, 0, 0, 28, 0, 0, 0, 2, 0, 0, 0};
    const firmware_blob cut_blob{sizeof cut, cut};
    EXPECT_EQ(vazodu_ucode_validate(&cut_blob), -22) << "too small to hold the header";

    // Major version 2 is unknown to all five printers. The board was empty before, so the exact
    // text also shows that the refused blobs above printed nothing and that each printer names its
    // own kind.
    common_firmware_header h{};
    h.header_version_major = 2;
    h.header_version_minor = 0;
    vazodu_ucode_print_mc_hdr(&h);
    vazodu_ucode_print_smc_hdr(&h);
    vazodu_ucode_print_gfx_hdr(&h);
    vazodu_ucode_print_rlc_hdr(&h);
    vazodu_ucode_print_sdma_hdr(&h);
    EXPECT_EQ(m->board(), "DRM Error Unknown MC ucode version: 2.0\n"
                          "DRM Error Unknown SMC ucode version: 2.0\n"
                          "DRM Error Unknown GFX ucode version: 2.0\n"
                          "DRM Error Unknown RLC ucode version: 2.0\n"
                          "DRM Error Unknown SDMA ucode version: 2.0\n");
}

}  // namespace
