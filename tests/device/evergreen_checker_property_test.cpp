// The Evergreen graphics checker's contract on generated streams, on cypress
// with its own family: valid streams (draws into colour and depth targets,
// streamout, memory writes and copies) are accepted and stay in their
// buffers, and every mutant of them is refused with nothing changed or runs
// inside its buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/evergreen/cs_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "tests/asic/r600_stream.h"
#include "tests/device/checker_property.h"
#include "tests/device/evergreen_shapes.h"
#include "tests/device/stream_mutator.h"

namespace {

using namespace evergreen_shapes;

std::vector<shape> shapes()
{
    using r600::COPY_DW_DST_MEMORY, r600::COPY_DW_SRC_MEMORY, r600::EOP_DATA_SEL, r600::EOP_DATA_SEL_64,
        r600::PACKET3_COPY_DW, r600::PACKET3_CP_DMA, r600::PACKET3_EVENT_WRITE_EOP, r600::PACKET3_MEM_WRITE;
    return {
        make("draw into colour and depth", {colour_target(), depth_target(), {draw()}}),
        make("linear draw", {colour_target(ARRAY_LINEAR_GENERAL), no_depth(), {draw()}}),
        make("streamout",
             {colour_target(), no_depth(),
              {ctx(VGT_STRMOUT_CONFIG.offset, {1}), ctx(VGT_STRMOUT_BUFFER_CONFIG.offset, {1}),
               ctx(VGT_STRMOUT_BUFFER_SIZE[0].offset, {BYTES / 4}), ctx(VGT_STRMOUT_BUFFER_BASE[0].offset, {0}),
               reloc(SPARE), draw()}}),
        make("memory writes and copies",
             {{pk(PACKET3_MEM_WRITE, {0x100, 0, 1, 2}, "memory write"), reloc(SPARE),
               pk(PACKET3_EVENT_WRITE_EOP, {0x514, 0x200, EOP_DATA_SEL.make(EOP_DATA_SEL_64), 3, 4}, "end of pipe"),
               reloc(SPARE), pk(PACKET3_CP_DMA, {0x40, 0, 0x400, 0, 0x100}, "CP DMA"), reloc(DEPTH), reloc(SPARE),
               pk(PACKET3_COPY_DW, {COPY_DW_SRC_MEMORY.mask() | COPY_DW_DST_MEMORY.mask(), 0x10, 0, 0x20, 0}, "copy"),
               reloc(DEPTH), reloc(SPARE)}}),
    };
}

// The graphics ring with the three buffers in VRAM, the client keeping its
// tiling.
checker_property::board_setup board(const char* name)
{
    return {name,
            "gfx",
            VAZODU_RING_GFX,
            std::vector<checker_property::buffer_spec>(3, {BYTES, VAZODU_GEM_DOMAIN_VRAM}),
            {VAZODU_CS_KEEP_TILING_FLAGS, VAZODU_CS_RING_GFX, 0}};
}

class EvergreenCheckerProperty : public ::testing::TestWithParam<const char*> {};

TEST_P(EvergreenCheckerProperty, RefusedChangesNothingAndAcceptedStaysInside)
{
    checker_property::harness h(board(GetParam()));
    ASSERT_TRUE(h.ready()) << h.log();
    const checker_property::tally t = h.run_all(generate(shapes(), pm4_rules(), 400, 0xE6));
    EXPECT_GT(t.accepted, 20u);
    EXPECT_GT(t.refused, 20u);
}

// The context registers outlive the IB that set them: a colour target one
// stream described but left disabled is still there when the next stream
// enables it without describing it.
TEST_P(EvergreenCheckerProperty, TargetLeftByAnEarlierStreamIsNotDrawn)
{
    checker_property::harness h(board(GetParam()));
    ASSERT_TRUE(h.ready()) << h.log();
    const packet third_target =
        ctx(CB_COLOR0_BASE[2].offset + CB_INFO, {CB_FORMAT.make(26) | CB_ARRAY_MODE.make(ARRAY_LINEAR_GENERAL)});
    const checker_property::stream described =
        valid(make("a third target described, not enabled", {colour_target(), no_depth(), {third_target, draw()}}));
    checker_property::stream enabled =
        valid(make("the third target enabled, not described",
                   {colour_target(), no_depth(), {ctx(CB_TARGET_MASK.offset, {0xF0F}), draw()}}));
    enabled.valid = false;
    const checker_property::outcome first = h.run(described), second = h.run(enabled);
    EXPECT_TRUE(first.holds() && first.result == 0) << first.problems;
    EXPECT_TRUE(second.holds()) << second.problems;
    EXPECT_EQ(second.result, -22);
}

TEST_P(EvergreenCheckerProperty, EndOfPipeWritesTheGpuClock)
{
    checker_property::harness h(board(GetParam()));
    ASSERT_TRUE(h.ready()) << h.log();
    r600_shapes::expect_end_of_pipe_selects(h, {COLOUR, DEPTH, SPARE}, {VAZODU_CS_KEEP_TILING_FLAGS, VAZODU_CS_RING_GFX, 0});
}

INSTANTIATE_TEST_SUITE_P(Boards, EvergreenCheckerProperty, ::testing::Values("cypress", "cayman"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
