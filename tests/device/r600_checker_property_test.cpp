// The R600 graphics checker's contract on generated streams, on boards of
// the R600 and RV7xx groups with their own family: valid streams (draws
// into colour and depth targets with textures and vertex buffers, index
// fetch, streamout, memory writes, copies) are accepted and stay in their
// buffers, and every mutant of them is refused with nothing changed or runs
// inside its buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "tests/asic/r600_stream.h"
#include "tests/device/checker_property.h"
#include "tests/device/r600_shapes.h"
#include "tests/device/stream_mutator.h"

namespace {

using namespace r600_shapes;

// Valid streams of the R600 group; `rv7xx` drops what those chips refuse.
std::vector<shape> shapes()
{
    const std::vector<uint32_t> all{COLOUR, DEPTH, SPARE};
    const uint32_t texture_words[] = {1 | (ARRAY_LINEAR_ALIGNED << 3) | (15u << 8) | (63u << 19), 63 | (26u << 26), 0, 0,
                                      0, 0, RESOURCE_KIND_TEXTURE << 30};
    return {
        make("draw into colour and depth", {colour_target(), depth_target(), {draw()}}, all),
        make("linear draw", {colour_target(ARRAY_LINEAR_GENERAL), no_depth(), {draw()}}, all),
        make("streamout",
             {colour_target(), no_depth(),
              {ctx(VGT_STRMOUT_EN, {1}), ctx(VGT_STRMOUT_BUFFER_EN, {1}), ctx(VGT_STRMOUT_BUFFER_SIZE[0], {BYTES / 4}),
               ctx(VGT_STRMOUT_BUFFER_BASE[0], {0}), reloc(SPARE), draw(),
               pk(PACKET3_STRMOUT_BUFFER_UPDATE, {STRMOUT_STORE_FILLED_SIZE.mask(), 0x100, 0, 0, 0},
                  "streamout update"),
               reloc(SPARE)}},
             all),
        make("textured draw",
             {{pk(PACKET3_SET_RESOURCE, {0, texture_words[0], texture_words[1], texture_words[2], texture_words[3],
                                         texture_words[4], texture_words[5], texture_words[6]},
                  "texture"),
               reloc(SPARE), reloc(SPARE)},
              colour_target(), no_depth(), {draw()}},
             all),
        make("vertex fetch and indexed draw",
             {{pk(PACKET3_SET_RESOURCE, {7 * 160, 0x40, BYTES - 0x41, 0, 0, 0, 0, RESOURCE_KIND_VERTEX << 30},
                  "vertex buffer"),
               reloc(SPARE)},
              colour_target(), no_depth(),
              {pk(PACKET3_DRAW_INDEX, {0x200, 0, 3, 0}, "indexed draw"), reloc(SPARE)}},
             all),
        make("memory writes and copies",
             {{pk(PACKET3_MEM_WRITE, {0x100, 0, 1, 2}, "memory write"), reloc(SPARE),
               pk(PACKET3_EVENT_WRITE_EOP, {0x514, 0x200, EOP_DATA_SEL.make(EOP_DATA_SEL_64), 3, 4}, "end of pipe"),
               reloc(SPARE), pk(PACKET3_CP_DMA, {0x40, 0, 0x400, 0, 0x100}, "CP DMA"), reloc(DEPTH), reloc(SPARE),
               pk(PACKET3_COPY_DW, {COPY_DW_SRC_MEMORY.mask() | COPY_DW_DST_MEMORY.mask(), 0x10, 0, 0x20, 0}, "copy"),
               reloc(DEPTH), reloc(SPARE),
               pk(PACKET3_WAIT_REG_MEM, {WAIT_MEM_SPACE.mask(), 0x300, 0, 0, 0, 10}, "wait on memory"),
               reloc(SPARE)}},
             all),
        make("constants and samplers",
             {{reg(PACKET3_SET_ALU_CONST, ALU_CONST_FIRST, reg32{ALU_CONST_FIRST}, {0, 0, 0, 0}, "ALU constants"),
               reg(PACKET3_SET_SAMPLER, SAMPLER_FIRST, reg32{SAMPLER_FIRST}, {0, 0, 0}, "sampler")},
              colour_target(), no_depth(), {draw()}},
             all),
    };
}

// The graphics ring with the three buffers in VRAM.
checker_property::board_setup board(const char* name)
{
    return {name, "gfx", VAZODU_RING_GFX, std::vector<checker_property::buffer_spec>(NUM_BUFFERS, {BYTES, VAZODU_GEM_DOMAIN_VRAM}), {}};
}

class R600CheckerProperty : public ::testing::TestWithParam<const char*> {};

TEST_P(R600CheckerProperty, RefusedChangesNothingAndAcceptedStaysInside)
{
    checker_property::harness h(board(GetParam()));
    ASSERT_TRUE(h.ready()) << h.log();
    const checker_property::tally t = h.run_all(generate(shapes(), pm4_rules(), 200, 0x600));
    EXPECT_GT(t.accepted, 20u);
    EXPECT_GT(t.refused, 20u);
    RecordProperty("accepted", static_cast<int>(t.accepted));
    RecordProperty("refused", static_cast<int>(t.refused));
}

// The context registers outlive the IB that set them: a colour target one
// stream described but left disabled is still there when the next stream
// enables it without describing it, and the engine would draw into whatever
// that target's base was.
TEST_P(R600CheckerProperty, TargetLeftByAnEarlierStreamIsNotDrawn)
{
    checker_property::harness h(board(GetParam()));
    ASSERT_TRUE(h.ready()) << h.log();
    const packet third_target = ctx(CB_COLOR_INFO[2], {CB_FORMAT.make(13) | CB_ARRAY_MODE.make(ARRAY_LINEAR_GENERAL)});
    const std::vector<checker_property::stream> streams = {
        valid(make("a third target described, not enabled", {colour_target(), no_depth(), {third_target, draw()}},
                   {COLOUR, DEPTH, SPARE})),
        {"the third target enabled, not described",
         flatten(make("", {colour_target(), no_depth(), {ctx(CB_TARGET_MASK, {0xF0F}), draw()}}, {}).packets),
         {COLOUR, DEPTH, SPARE}},
    };
    const checker_property::outcome first = h.run(streams[0]), second = h.run(streams[1]);
    EXPECT_TRUE(first.holds() && first.result == 0) << first.problems;
    EXPECT_TRUE(second.holds()) << second.problems;
    EXPECT_EQ(second.result, -22);
}

// An end of pipe writes the GPU clock counter when it selects it; the
// selects above it are reserved and refused.
TEST_P(R600CheckerProperty, EndOfPipeWritesTheGpuClock)
{
    checker_property::harness h(board(GetParam()));
    ASSERT_TRUE(h.ready()) << h.log();
    expect_end_of_pipe_selects(h, {COLOUR, DEPTH, SPARE}, {});
}

INSTANTIATE_TEST_SUITE_P(Boards, R600CheckerProperty, ::testing::Values("r600", "rv670", "rv770"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
