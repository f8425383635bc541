// The pre-R600 checkers' property on generated streams, run on the GPU
// model through request 102: every valid stream is accepted and runs inside
// its buffers; every mutated one is either refused with nothing changed or
// accepted and still runs inside its buffers.
#include <gtest/gtest.h>

#include <string>

#include "device/vazodu.h"
#include "tests/device/checker_property_r100.h"
#include "tests/device/r100_generated_streams.h"

namespace {

using r100_gen::group;

struct board_case {
    const char* board;
    group g;
    uint64_t seed;
};

class R100CheckerProperty : public ::testing::TestWithParam<board_case> {};

// Mutated streams per board: several hundred per checker over its boards.
constexpr uint32_t MUTATED = 4000;

TEST_P(R100CheckerProperty, GeneratedStreams)
{
    const board_case& c = GetParam();
    checker_property::board_under_test board(c.board, r100_gen::BO_BYTES);
    ASSERT_TRUE(board.ready());
    const auto streams = r100_gen::generated_streams(c.g, c.seed, MUTATED);
    const size_t valid = r100_gen::valid_streams(c.g).size();
    uint32_t accepted = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        const r100_gen::stream& st = streams[i];
        const checker_property::run run = board.submit(st.ib);
        if (i < valid)
            EXPECT_GE(run.result, 0) << st.name << " refused:\n" << board.log_tail();
        EXPECT_TRUE(run.holds()) << st.name << ": " << run.why() << "\n" << board.log_tail();
        accepted += run.result >= 0;
    }
    // Some mutations keep a stream valid (a value the checker need not
    // look at), most must not.
    EXPECT_GT(accepted, valid);
    EXPECT_LT(accepted, streams.size());
}

INSTANTIATE_TEST_SUITE_P(Boards, R100CheckerProperty,
                         ::testing::Values(board_case{"r100", group::r100, 1}, board_case{"r200", group::r200, 2},
                                           board_case{"r300", group::r300, 3}, board_case{"rv380", group::r300, 4},
                                           board_case{"rv515", group::r500, 5}),
                         [](const ::testing::TestParamInfo<board_case>& info) { return std::string(info.param.board); });

}  // namespace
