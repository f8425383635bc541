// The self-tests asked for by the option word vazodu_test_mode (3: buffer
// moves and ring syncing) at the end of a board's own bring-up. Each copy
// engine of the family moves 1 MiB buffers from GTT to VRAM and back through
// the model, and the test reads every word the engine moved. These boards'
// GTT is larger than the simulated machine's memory: the move test covers
// the part of it the memory can back and says how much.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "device/vazodu.h"
#include "sim/boards/board.h"
#include "tools/runner/session.h"

namespace {

struct board_case {
    const char* board;
    uint32_t gtt_mib;
};

constexpr board_case BOARDS[] = {
    {"cypress", 1024}, {"cayman", 1024}, {"tahiti", 2048}, {"bonaire", 2048}, {"kaveri", 2048},
};

class CopySelfTest : public ::testing::TestWithParam<board_case> {};

// The (tested, offered) MiB of each "MiB of GTT tested" line of the log.
std::vector<std::pair<unsigned, unsigned>> coverage(const std::string& log)
{
    const std::string head = "Info vazodu_test_copy_moves ";
    std::vector<std::pair<unsigned, unsigned>> out;
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        unsigned tested = 0, offered = 0;
        if (sscanf(log.c_str() + at + head.size(), "%u of %u MiB of GTT tested", &tested, &offered) == 2)
            out.emplace_back(tested, offered);
    }
    return out;
}

TEST_P(CopySelfTest, BothEnginesMoveEveryWordAndRingsSync)
{
    const board_case& c = GetParam();
    runner::session s(*sim::boards::find_board(c.board));
    // The machine puts the driver's option words back to their built-in
    // values when it starts: set after it.
    vazodu_test_mode = 3;
    const uint32_t handle = s.load("-l /boot.log");
    ASSERT_NE(handle, 0u) << s.board_text() << s.log_text();
    const std::string log = s.board_text() + s.log_text();
    ASSERT_NE(log.find("GTT: " + std::to_string(c.gtt_mib) + "M"), std::string::npos) << log;
    for (const char* fault : {"Error while testing BO move", "Incorrect", "Failed", "Error while testing ring sync",
                              "signaled without waiting", "has been signaled"})
        EXPECT_EQ(log.find(fault), std::string::npos) << fault << "\n" << log;
    // One line per engine, the DMA copy's and the CP's: each tested a good
    // part of the GTT the rings' own buffers leave free.
    const auto lines = coverage(log);
    EXPECT_EQ(lines.size(), 2u) << log;
    for (const auto& [tested, offered] : lines) {
        EXPECT_GE(tested, 32u) << log;
        EXPECT_LT(tested, offered);
        EXPECT_GT(offered, c.gtt_mib - 8);
        EXPECT_LE(offered, c.gtt_mib);
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, CopySelfTest, ::testing::ValuesIn(BOARDS),
                         [](const ::testing::TestParamInfo<board_case>& info) { return info.param.board; });

}  // namespace
