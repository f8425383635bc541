// The pre-R600 checkers' property on generated streams, run on the GPU
// model through request 102: every valid stream is accepted and runs inside
// its buffers; every mutated one is either refused with nothing changed or
// accepted and still runs inside its buffers.
#include <gtest/gtest.h>

#include <string>

#include "device/ring.h"
#include "device/vazodu_ioctl.h"
#include "tests/device/checker_property.h"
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
constexpr uint32_t MUTATED = 2000;

TEST_P(R100CheckerProperty, GeneratedStreams)
{
    const board_case& c = GetParam();
    checker_property::board_setup setup{c.board, "gfx", VAZODU_RING_GFX, {}};
    for (uint32_t bytes : r100_gen::BO_BYTES)
        setup.buffers.push_back({bytes, VAZODU_GEM_DOMAIN_VRAM});
    checker_property::harness h(setup);
    ASSERT_TRUE(h.ready()) << h.log();
    const auto streams = r100_gen::generated_streams(c.g, c.seed, MUTATED);
    const checker_property::tally t = h.run_all(streams);
    // Some mutations keep a stream valid (a value the checker need not
    // look at), most must not.
    const size_t valid = r100_gen::valid_streams(c.g).size();
    EXPECT_GT(t.accepted, valid);
    EXPECT_GT(t.refused, MUTATED / 2);
}

INSTANTIATE_TEST_SUITE_P(Boards, R100CheckerProperty,
                         ::testing::Values(board_case{"r100", group::r100, 1}, board_case{"r200", group::r200, 2},
                                           board_case{"r300", group::r300, 3}, board_case{"rv380", group::r300, 4},
                                           board_case{"rv515", group::r500, 5},
                                           // each family's own board: the integrated ones through their
                                           // carve-out, the chips without TCL on the R100 checker
                                           board_case{"rv100", group::r100, 6}, board_case{"rs100", group::r100, 7},
                                           board_case{"rv200", group::r100, 8}, board_case{"rs200", group::r100, 9},
                                           board_case{"rv250", group::r200, 10}, board_case{"rs300", group::r200, 11},
                                           board_case{"rv280", group::r200, 12}, board_case{"r350", group::r300, 13}),
                         [](const ::testing::TestParamInfo<board_case>& info) { return std::string(info.param.board); });

}  // namespace
