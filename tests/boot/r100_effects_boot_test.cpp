// velmor-sim --submit, as a user runs it, on a board of each pre-R600 checker
// group: the writes that make the chip write, fetch or resolve beyond a
// draw's targets (the Z-pass count, INDX_BUFFER's index dwords, vertex
// elements larger or smaller than their stride, the AA resolve) run inside
// their buffers with the bytes the model must write and no `model:` line;
// each past its buffer, or in a form no check bounds, is refused with one
// "DRM Error" line and every buffer as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/device/r100_generated_streams.h"
#include "tests/run_command.h"
#include "tools/submit.h"

namespace {

using r100_gen::group;

constexpr uint8_t UNTOUCHED = 0xEE;
// What the model's draw writes over its colour and depth targets.
constexpr uint32_t COLOUR_FILL = 0xC0C00000;
constexpr uint32_t DEPTH_FILL = 0xDE000000;
// The generator's targets: 64 lines of 64 4-byte pixels each.
constexpr uint32_t TARGET_BYTES = 64 * 64 * 4;

struct board_case {
    const char* board;
    group g;
};
constexpr board_case BOARDS[] = {{"r100", group::r100},  {"r200", group::r200},  {"r300", group::r300},
                                 {"r420", group::r300},  {"rv515", group::r500}, {"rs690", group::r300}};

using bytes = std::vector<uint8_t>;

bytes untouched(uint32_t buffer)
{
    return bytes(r100_gen::BO_BYTES[buffer], UNTOUCHED);
}
void fill(bytes& b, uint32_t from, uint32_t to, uint32_t word)
{
    for (uint32_t at = from; at < to; at += 4)
        std::memcpy(&b[at], &word, 4);
}

// The job file of stream `s`: the generator's buffers in VRAM, each named by
// its relocation entry.
std::string job_text(const checker_property::stream& s)
{
    std::string buffers, relocs, ib;
    for (uint32_t i = 0; i < r100_gen::NUM_BOS; ++i) {
        buffers += std::string(i ? ", " : "") + R"({"size": )" + std::to_string(r100_gen::BO_BYTES[i]) +
                   R"(, "domain": "vram", "fill": )" + std::to_string(UNTOUCHED) + "}";
        relocs += std::string(i ? ", " : "") + R"({"buffer": )" + std::to_string(i) + R"(, "write": "vram"})";
    }
    for (uint32_t w : s.ib)
        ib += (ib.empty() ? "" : ", ") + std::to_string(w);
    return R"({"ring": 0, "buffers": [)" + buffers + R"(], "ib": [)" + ib + R"(], "relocs": [)" + relocs + "]}";
}

class VelmorSimSubmitEffects : public ::testing::TestWithParam<board_case> {
protected:
    void SetUp() override
    {
        if (access(binary.c_str(), X_OK) != 0)
            GTEST_SKIP() << "velmor-sim is not built";
    }
    // The output of velmor-sim with the job of `s`, and its exit status.
    std::string submit(const checker_property::stream& s, int* status)
    {
        const std::string path = std::string(VELMOR_BINARY_DIR) + "/r100_effects_" + GetParam().board + ".json";
        std::ofstream(path) << job_text(s);
        return run_command(VELMOR_SOURCE_DIR "/cmake/run " + binary + " --board " + GetParam().board + " --submit " +
                               path + " 2>&1",
                           &status[0]);
    }
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
};

std::string crc_lines(const std::vector<bytes>& buffers)
{
    std::string lines;
    for (size_t i = 0; i < buffers.size(); ++i) {
        char line[48];
        std::snprintf(line, sizeof line, "buffer %zu: crc32 %08x\n", i, submit::crc32(buffers[i].data(), buffers[i].size()));
        lines += line;
    }
    return lines;
}

// The checker's reason for each refused shape, naming the value.
struct refusal {
    const char* stream;
    const char* reason;
};
constexpr refusal REASONS[] = {
    {"Z-pass count's dword past the depth buffer", "Z-pass address 0x00003ffd past its buffer of 16384 bytes"},
    {"Z-pass address wrapping 32 bits", "Z-pass address 0xfffffffc past"},
    {"Z-pass address 16 MiB into a 16 KiB buffer", "Z-pass address 0x01000000 past"},
    {"index dwords a dword past their buffer", "INDX_BUFFER (need 4100 have 4096)"},
    {"index dwords to the colour offset register", "INDX_BUFFER destination 0x80000710 is not"},
    {"index dwords to a run of registers", "INDX_BUFFER destination 0x00000810 is not"},
    {"index dwords with a skip", "INDX_BUFFER destination 0x80002810 is not"},
    {"a 127-dword element at the vertex buffer's last dword", "Vertex array 0 need 1150 dwords have 1024"},
    {"vertex elements of 8 dwords 4 apart, one past the buffer's end", "Vertex array 0 need 1028 dwords have 1024"},
    {"depth x/y offset", "No support for depth xy offset in kms (RB3D_CNTL 0x00001a00)"},
    {"AA resolve past its buffer", "Buffer too small for AA resolve buffer 1 (need 16384 have 4096)"},
};

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_P(VelmorSimSubmitEffects, RunInsideTheirBuffersAndAreRefusedPastThem)
{
    const group g = GetParam().g;
    std::vector<checker_property::stream> valid = r100_gen::effect_streams(g, true);
    if (!r100_gen::r100_checker(g))
        for (const checker_property::stream& s : r100_gen::valid_streams(g))
            if (s.name == "AA resolve")
                valid.push_back(s);
    ASSERT_GE(valid.size(), 4u);
    for (const checker_property::stream& s : valid) {
        SCOPED_TRACE(s.name);
        // A draw fills its colour and depth targets; the Z-pass count of its
        // 64 x 64 depth pixels goes over the depth buffer's last dword; the
        // resolve fills 64 lines of the texture buffer with the colour.
        std::vector<bytes> want;
        for (uint32_t i = 0; i < r100_gen::NUM_BOS; ++i)
            want.push_back(untouched(i));
        const bool draws = s.name.rfind("index dwords", 0) != 0;
        if (draws) {
            fill(want[r100_gen::CB], 0, TARGET_BYTES, COLOUR_FILL);
            fill(want[r100_gen::ZB], 0, TARGET_BYTES, DEPTH_FILL);
        }
        if (s.name.rfind("Z-pass", 0) == 0)
            fill(want[r100_gen::ZB], r100_gen::BO_BYTES[r100_gen::ZB] - 4, r100_gen::BO_BYTES[r100_gen::ZB], 64 * 64);
        if (s.name == "AA resolve")
            fill(want[r100_gen::TEX], 0, TARGET_BYTES, COLOUR_FILL);
        int status = -1;
        const std::string out = submit(s, &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("submit: result 0\n" + crc_lines(want)), std::string::npos) << out;
        EXPECT_EQ(out.find("model: "), std::string::npos) << out;
        EXPECT_EQ(out.find("fault: "), std::string::npos) << out;
    }
    std::vector<bytes> before;
    for (uint32_t i = 0; i < r100_gen::NUM_BOS; ++i)
        before.push_back(untouched(i));
    for (const checker_property::stream& s : r100_gen::effect_streams(g, false)) {
        SCOPED_TRACE(s.name);
        int status = -1;
        const std::string out = submit(s, &status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("submit: result -22\n" + crc_lines(before)), std::string::npos) << out;
        const refusal* why = nullptr;
        for (const refusal& r : REASONS)
            if (s.name == r.stream)
                why = &r;
        ASSERT_NE(why, nullptr);
        EXPECT_NE(out.find(why->reason), std::string::npos) << out;
        // One line of the checker's (the AA resolve's second gives its
        // shape), then the submission's own.
        const size_t lines = count_of(out, "driver: DRM Error") + count_of(out, "driver: Error ");
        EXPECT_EQ(lines, s.name == "AA resolve past its buffer" ? 3u : 2u) << out;
        EXPECT_EQ(count_of(out, "driver: DRM Error Invalid command stream !"), 1u) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, VelmorSimSubmitEffects, ::testing::ValuesIn(BOARDS),
                         [](const ::testing::TestParamInfo<board_case>& info) { return std::string(info.param.board); });

}  // namespace
