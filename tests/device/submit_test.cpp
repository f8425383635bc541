// One submission as velmor-sim --submit makes it: the runner on a board with
// the test family, and the tool itself with a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "asic/r600/regs.h"
#include "tests/device/test_family.h"
#include "tests/run_command.h"
#include "tools/submit.h"

namespace {

using namespace r600;

constexpr uint32_t BYTES = 8192;

// A copy of the first page of buffer 0 into the second page of buffer 1.
submit::job copy_job()
{
    submit::job j;
    j.buffers = {{BYTES, VAZODU_GEM_DOMAIN_GTT, {1, 2, 3}, 0x11}, {BYTES, VAZODU_GEM_DOMAIN_VRAM, {}, 0xEE}};
    j.ib = {packet3(PACKET3_CP_DMA, 5), 0, CP_DMA_SYNC.make(1), 4096, 0, 4096,
            packet3(PACKET3_NOP, 1), 0, packet3(PACKET3_NOP, 1), 4};
    j.relocs = {{0, VAZODU_GEM_DOMAIN_GTT, 0, 0}, {1, 0, VAZODU_GEM_DOMAIN_VRAM, 0}};
    return j;
}

// The buffers' bytes after the copy, and their checksums by the standard
// polynomial (whose check value pins the runner's function).
void expected_crcs(uint32_t* src, uint32_t* dst)
{
    std::string a(BYTES, '\x11'), b(BYTES, '\xEE');
    a[0] = 1, a[1] = 2, a[2] = 3;
    b.replace(4096, 4096, a, 0, 4096);
    *src = submit::crc32(reinterpret_cast<const uint8_t*>(a.data()), a.size());
    *dst = submit::crc32(reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

TEST(SubmitRunner, CopiesBetweenBuffersAndReportsWhatTheyHold)
{
    EXPECT_EQ(submit::crc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
    test_family::board b;
    ASSERT_TRUE(b.load());
    const submit::outcome o = submit::run(b.session(), copy_job());
    uint32_t src, dst;
    expected_crcs(&src, &dst);
    EXPECT_EQ(o.result, 0) << o.failed_step;
    EXPECT_TRUE(o.faults.empty());
    ASSERT_EQ(o.crc32.size(), 2u);
    EXPECT_EQ(o.crc32[0], src);
    EXPECT_EQ(o.crc32[1], dst);
}

TEST(SubmitRunner, RefusedSubmissionLeavesTheBuffersAlone)
{
    test_family::board b;
    ASSERT_TRUE(b.load());
    submit::job j = copy_job();
    j.ib[9] = 8;   // a relocation past the chunk
    const submit::outcome o = submit::run(b.session(), j);
    EXPECT_EQ(o.result, -22);
    const std::string c(BYTES, '\xEE');
    ASSERT_EQ(o.crc32.size(), 2u);
    EXPECT_EQ(o.crc32[1], submit::crc32(reinterpret_cast<const uint8_t*>(c.data()), c.size()));
}

TEST(SubmitRunner, MalformedFilesAreNamed)
{
    const char* files[] = {
        "",
        "[]",
        R"({"ib": []})",
        R"({"buffers": [{"size": 0}], "ib": []})",
        R"({"buffers": [{"size": 4096, "domain": "disk"}], "ib": []})",
        R"({"buffers": [{"size": 4096, "bytes": [256]}], "ib": []})",
        R"({"buffers": [{"size": 4096}], "ib": [4294967296]})",
        R"({"buffers": [{"size": 4096}], "ib": [], "relocs": [{"buffer": 1}]})",
    };
    for (const char* text : files) {
        submit::job j;
        std::string error;
        EXPECT_FALSE(submit::parse(text, &j, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

std::string write_file(const char* name, const std::string& text)
{
    const std::string path = std::string(VELMOR_BINARY_DIR) + "/" + name;
    std::ofstream(path) << text;
    return path;
}

TEST(VelmorSim, SubmitRunsOneSubmission)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    const submit::job j = copy_job();
    std::string ib;
    for (uint32_t w : j.ib)
        ib += (ib.empty() ? "" : ", ") + std::to_string(w);
    const std::string text = R"({"ring": 0, "buffers": [{"size": 8192, "domain": "gtt", "fill": 17, "bytes": [1, 2, 3]},
        {"size": 8192, "domain": "vram", "fill": 238}], "ib": [)" + ib + R"(],
        "relocs": [{"buffer": 0, "read": "gtt"}, {"buffer": 1, "write": "vram"}]})";
    int status = -1;
    const std::string run = VELMOR_SOURCE_DIR "/cmake/run-i386 " + binary + " --submit ";
    std::string out = run_command(run + write_file("submit_copy.json", text) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    uint32_t src, dst;
    expected_crcs(&src, &dst);
    char lines[128];
    std::snprintf(lines, sizeof lines, "submit: result 0\nbuffer 0: crc32 %08x\nbuffer 1: crc32 %08x\n", src, dst);
    EXPECT_NE(out.find(lines), std::string::npos) << out;

    out = run_command(run + write_file("submit_bad.json", R"({"buffers": 3})") + " 2>&1", &status);
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find("submit_bad.json"), std::string::npos) << out;
}

}  // namespace
