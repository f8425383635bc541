// The Evergreen graphics checker's contract on generated streams, on cypress
// with its own family: valid streams (draws into colour and depth targets,
// streamout, memory writes and copies) are accepted and stay in their
// buffers, and every mutant of them is refused with nothing changed or runs
// inside its buffers.
#include <gtest/gtest.h>

#include <algorithm>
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

// State one stream leaves and the next relies on without describing it
// (stream_mutator::left_state). The depth buffer is large enough for a view
// of every slice but one.
constexpr uint32_t DEPTH_BYTES = 512 << 10;

TEST_P(EvergreenCheckerProperty, StateLeftByAnEarlierStreamIsNotTrusted)
{
    checker_property::board_setup setup = board(GetParam());
    setup.buffers[DEPTH].bytes = DEPTH_BYTES;
    checker_property::harness h(setup);
    ASSERT_TRUE(h.ready()) << h.log();
    // The stream's own target and state, but for what a row takes out.
    auto own_state = [](const std::vector<packet>& drop) {
        std::vector<packet> out;
        for (const packet& p : joined(colour_target(), no_depth()))
            if (std::none_of(drop.begin(), drop.end(), [&](const packet& d) { return d.w == p.w; }))
                out.push_back(p);
        return out;
    };
    const packet strmout_off = ctx(VGT_STRMOUT_CONFIG.offset, {0});
    const uint32_t cb8 = CB_COLOR8_BASE[0].offset;
    const packet target_8_off = ctx(cb8 + CB_INFO, {0});
    // Half a buffer in: a whole buffer's worth from there reaches past it.
    const uint32_t half = BYTES / 2 >> 8;
    // A 1D-tiled 8 x 8 depth surface of 4-byte elements, one 256-byte slice,
    // at 256 bytes into its buffer: 2047 slices end at its end.
    const std::vector<packet> small_depth = {
        ctx(DB_DEPTH_SIZE.offset, {0, 0}),
        ctx(DB_Z_INFO.offset, {DB_FORMAT.make(3) | DB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1)}), reloc(DEPTH),
        ctx(DB_STENCIL_INFO.offset, {0}), ctx(DB_Z_READ_BASE.offset, {1}), reloc(DEPTH),
        ctx(DB_Z_WRITE_BASE.offset, {1}), reloc(DEPTH), ctx(DB_DEPTH_CONTROL.offset, {DB_Z_ENABLE.mask()})};
    const std::vector<left_state> rows = {
        {"colour target 2, described and not enabled",
         {ctx(CB_COLOR0_BASE[2].offset + CB_INFO, {CB_FORMAT.make(26) | CB_ARRAY_MODE.make(ARRAY_LINEAR_GENERAL)})},
         joined(own_state({}), {ctx(CB_TARGET_MASK.offset, {0xF0F})}),
         {ctx(CB_COLOR0_BASE[2].offset + CB_INFO, {0})}},
        {"colour target 8",
         {ctx(cb8, {half}), reloc(SPARE), ctx(cb8 + CB_PITCH, {64 / 8 - 1, 64 * 64 / 64 - 1, 0}),
          ctx(cb8 + CB_INFO, {CB_FORMAT.make(26) | CB_ARRAY_MODE.make(ARRAY_LINEAR_GENERAL)}), reloc(SPARE),
          ctx(cb8 + CB_ATTRIB, {0}), reloc(SPARE)},
         own_state({target_8_off}),
         {target_8_off}},
        {"streamout on",
         {ctx(VGT_STRMOUT_CONFIG.offset, {1}), ctx(VGT_STRMOUT_BUFFER_CONFIG.offset, {1}),
          ctx(VGT_STRMOUT_BUFFER_SIZE[0].offset, {BYTES / 4}), ctx(VGT_STRMOUT_BUFFER_BASE[0].offset, {half}),
          reloc(SPARE)},
         own_state({strmout_off}),
         {strmout_off}},
        {"streamout buffer 1 enabled",
         {ctx(VGT_STRMOUT_BUFFER_CONFIG.offset, {2}), ctx(VGT_STRMOUT_BUFFER_SIZE[1].offset, {BYTES / 4}),
          ctx(VGT_STRMOUT_BUFFER_BASE[1].offset, {half}), reloc(SPARE)},
         joined(own_state({strmout_off}),
              {ctx(VGT_STRMOUT_CONFIG.offset, {1}), ctx(VGT_STRMOUT_BUFFER_SIZE[0].offset, {BYTES / 4}),
               ctx(VGT_STRMOUT_BUFFER_BASE[0].offset, {0}), reloc(SPARE)}),
         {ctx(VGT_STRMOUT_BUFFER_CONFIG.offset, {1})}},
        {"a streamout size of a whole buffer",
         {ctx(VGT_STRMOUT_BUFFER_SIZE[0].offset, {BYTES / 4})},
         joined(own_state({strmout_off}),
              {ctx(VGT_STRMOUT_CONFIG.offset, {1}), ctx(VGT_STRMOUT_BUFFER_CONFIG.offset, {1}),
               ctx(VGT_STRMOUT_BUFFER_BASE[0].offset, {half}), reloc(SPARE)}),
         {ctx(VGT_STRMOUT_BUFFER_SIZE[0].offset, {BYTES / 8})}},
        {"a depth view of every slice",
         {ctx(DB_DEPTH_VIEW.offset, {VIEW_SLICE_MAX.mask()})},
         joined(own_state({}), small_depth),
         {ctx(DB_DEPTH_VIEW.offset, {VIEW_SLICE_MAX.make(2046)})}},
    };
    expect_left_state_not_trusted(h, rows, draw(), {COLOUR, DEPTH, SPARE},
                                  {VAZODU_CS_KEEP_TILING_FLAGS, VAZODU_CS_RING_GFX, 0});
}

TEST_P(EvergreenCheckerProperty, EndOfPipeWritesTheGpuClock)
{
    checker_property::harness h(board(GetParam()));
    ASSERT_TRUE(h.ready()) << h.log();
    r600_shapes::expect_end_of_pipe_selects(h, {COLOUR, DEPTH, SPARE}, {VAZODU_CS_KEEP_TILING_FLAGS, VAZODU_CS_RING_GFX, 0});
}

// The engine writes every tile the slice register counts, whole rows of the
// pitch or not: a linear target 24 pixels wide with a one-tile slice (64
// pixels, two rows and a part) of 4-byte pixels, 64 layers fill a buffer,
// 80 do not.
TEST_P(EvergreenCheckerProperty, SliceOfPartRowsIsWrittenWhole)
{
    checker_property::harness h(board(GetParam()));
    ASSERT_TRUE(h.ready()) << h.log();
    const uint32_t cb = CB_COLOR0_BASE[0].offset;
    auto layered = [&](uint32_t layers) {
        return valid(make(std::to_string(layers) + " layers",
                          {colour_target(), no_depth(),
                           {ctx(cb + CB_PITCH, {24 / 8 - 1, 0, VIEW_SLICE_MAX.make(layers - 1)}),
                            ctx(cb + CB_INFO, {CB_FORMAT.make(26) | CB_ARRAY_MODE.make(ARRAY_LINEAR_GENERAL)}),
                            draw()}}));
    };
    const checker_property::outcome fits = h.run(layered(64));
    EXPECT_TRUE(fits.holds() && fits.result == 0) << fits.problems;
    checker_property::stream over = layered(80);
    over.valid = false;
    const checker_property::outcome refused = h.run(over);
    EXPECT_TRUE(refused.holds()) << refused.problems;
    EXPECT_EQ(refused.result, -22);
}

INSTANTIATE_TEST_SUITE_P(Boards, EvergreenCheckerProperty, ::testing::Values("cypress", "cayman"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

