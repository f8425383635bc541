// CLEAR_STATE on the Evergreen, BTC and Cayman boards, discrete and
// integrated, through velmor-sim --submit as a user runs it: the packet puts
// the engine's context back to the clear state the CP holds, colour target
// bases included. A stream that sets up and relocates colour target 0, then
// clears the state and draws with the target's format written again, would
// draw at the cleared base (GPU address 0): it is refused. A stream that
// clears the state first and then states everything it draws with is
// accepted, runs clean and writes its targets (on the integrated chips the
// RLC's read of the kernel's clear-state buffer is the kernel's, not the
// job's).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "asic/evergreen/regs.h"
#include "sim/boards/board.h"
#include "tests/device/gfx_streams.h"
#include "tests/run_command.h"

namespace clear_state_boot {

using namespace gfx_submit_test;
using r600_stream::cat;

const std::string BINARY = VELMOR_BINARY_DIR "/bin/velmor-sim";

// Three VRAM buffers filled with 0xEE, relocation i naming buffer i, the
// stream run with the client's tiling flags kept.
std::string job_text(const std::vector<uint32_t>& ib)
{
    std::string words;
    for (uint32_t w : ib)
        words += (words.empty() ? "" : ", ") + std::to_string(w);
    const std::string buffer = R"({"size": )" + std::to_string(TARGET_BYTES) + R"(, "domain": "vram", "fill": 238})";
    return R"({"ring": 0, "flags": )" + std::to_string(VAZODU_CS_KEEP_TILING_FLAGS) + R"(, "buffers": [)" + buffer +
           ", " + buffer + ", " + buffer + R"(], "ib": [)" + words +
           R"(], "relocs": [{"buffer": 0, "write": "vram"}, {"buffer": 1, "write": "vram"}, {"buffer": 2, "write": "vram"}]})";
}

struct run_result {
    int status = -1;
    std::string out;
};

run_result submit(const std::string& board, const char* name, const std::vector<uint32_t>& ib)
{
    const std::string path = std::string(VELMOR_BINARY_DIR) + "/clear_state_" + board + "_" + name + ".json";
    std::ofstream(path) << job_text(ib);
    run_result r;
    r.out = run_command(VELMOR_SOURCE_DIR "/cmake/run " + BINARY + " --board " + board + " --submit " + path + " 2>&1",
                        &r.status);
    return r;
}

// The CRC velmor-sim prints for buffer n.
std::string crc_line(const std::string& out, int n)
{
    const std::string key = "buffer " + std::to_string(n) + ": crc32 ";
    const size_t at = out.find(key);
    return at == std::string::npos ? std::string() : out.substr(at + key.size(), 8);
}

bool has_line(const std::string& out, const char* start)
{
    return out.rfind(start, 0) == 0 || out.find(std::string("\n") + start) != std::string::npos;
}

words clear_state()
{
    return r600_stream::pkt3(evergreen::PACKET3_CLEAR_STATE, {0});
}

// CB_COLOR0_INFO as colour_target writes it: a format, so target 0 draws.
words colour0_info_again()
{
    using namespace eg_cs;
    return evergreen_draw::ctx(CB_COLOR0_BASE[0].offset + CB_INFO,
                               {CB_FORMAT.make(26) | CB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1)});
}

class ClearStateThroughVelmorSim : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (access(BINARY.c_str(), X_OK) != 0)
            GTEST_SKIP() << "velmor-sim is not built";
    }
};

TEST_P(ClearStateThroughVelmorSim, BasesSetBeforeItAreGoneAndAStreamThatStatesThemDraws)
{
    const std::string board = GetParam();
    const uint32_t family = sim::boards::find_board(GetParam())->family;

    const run_result stale = submit(board, "stale",
                                    cat({evergreen_draw::colour_target(family), clear_state(), colour0_info_again(),
                                         evergreen_draw::draw()}));
    EXPECT_EQ(stale.status, 1) << stale.out;
    EXPECT_TRUE(has_line(stale.out, "submit: result -22")) << stale.out;
    EXPECT_NE(stale.out.find("no cb for 0"), std::string::npos) << stale.out;
    EXPECT_FALSE(has_line(stale.out, "fault:")) << stale.out;
    EXPECT_FALSE(has_line(stale.out, "model:")) << stale.out;

    const run_result fresh = submit(board, "fresh",
                                    cat({clear_state(), evergreen_draw::colour_target(family),
                                         evergreen_draw::depth_target(), evergreen_draw::draw()}));
    EXPECT_EQ(fresh.status, 0) << fresh.out;
    EXPECT_TRUE(has_line(fresh.out, "submit: result 0")) << fresh.out;
    EXPECT_FALSE(has_line(fresh.out, "fault:")) << fresh.out;
    EXPECT_FALSE(has_line(fresh.out, "model:")) << fresh.out;
    EXPECT_FALSE(has_line(fresh.out, "faults: only")) << "the guard was on\n" << fresh.out;
    // The refused job left every buffer as it was made: the colour and depth
    // targets of the drawn one changed, the spare buffer did not.
    const std::string untouched = crc_line(stale.out, SPARE);
    ASSERT_EQ(untouched.size(), 8u) << stale.out;
    EXPECT_EQ(crc_line(stale.out, COLOUR), untouched) << stale.out;
    EXPECT_NE(crc_line(fresh.out, COLOUR), untouched) << fresh.out;
    EXPECT_NE(crc_line(fresh.out, DEPTH), untouched) << fresh.out;
    EXPECT_EQ(crc_line(fresh.out, SPARE), untouched) << fresh.out;
    // Written as the same draw without CLEAR_STATE writes them.
    const run_result plain = submit(board, "plain",
                                    cat({evergreen_draw::colour_target(family), evergreen_draw::depth_target(),
                                         evergreen_draw::draw()}));
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(crc_line(fresh.out, COLOUR), crc_line(plain.out, COLOUR)) << fresh.out << plain.out;
    EXPECT_EQ(crc_line(fresh.out, DEPTH), crc_line(plain.out, DEPTH)) << fresh.out << plain.out;
}

INSTANTIATE_TEST_SUITE_P(EvergreenBtcCayman, ClearStateThroughVelmorSim,
                         ::testing::Values("sumo", "palm", "aruba", "cypress", "barts", "cayman"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace clear_state_boot
