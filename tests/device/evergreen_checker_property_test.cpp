// The Evergreen graphics checker's contract on generated streams, on cypress
// with its own family: valid streams (draws into colour and depth targets,
// streamout, memory writes and copies) are accepted and stay in their
// buffers, and every mutant of them is refused with nothing changed or runs
// inside its buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "asic/evergreen/cs_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/extents.h"
#include "asic/r600/regs.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "tests/asic/r600_stream.h"
#include "tests/device/checker_property.h"
#include "tests/device/evergreen_shapes.h"
#include "tests/device/stream_mutator.h"

namespace {

using namespace evergreen_shapes;

// One past the data share's last byte, as a CP DMA offset.
constexpr uint32_t GDS_END = static_cast<uint32_t>(GDS_BYTES);

std::vector<shape> shapes(uint32_t family)
{
    using r600::COPY_DW_DST_MEMORY, r600::COPY_DW_SRC_MEMORY, r600::EOP_DATA_SEL, r600::EOP_DATA_SEL_64,
        r600::PACKET3_COPY_DW, r600::PACKET3_CP_DMA, r600::PACKET3_EVENT_WRITE_EOP, r600::PACKET3_MEM_WRITE;
    return {
        make("draw into colour and depth", {colour_target(), depth_target(), {draw()}}),
        make("draw stating the state it starts from", {stated_start(family), colour_target(), no_depth(), {draw()}}),
        make("indexed draws on the index state the IB starts from",
             {colour_target(), no_depth(),
              {pk(r600::PACKET3_DRAW_INDEX, {BYTES - 8, 0, 4, 0}, "indexed draw"), reloc(SPARE),
               pk(PACKET3_DRAW_INDEX_OFFSET, {0, 0x10000, 0}, "indexed draw of the index buffer"),
               pk(PACKET3_SET_BASE, {SET_BASE_DRAW_INDIRECT, 0, 0}, "indirect-draw base"), reloc(SPARE),
               pk(PACKET3_DRAW_INDEX_INDIRECT, {0x20, 0}, "indirect indexed draw")}}),
        make("linear draw", {colour_target(ARRAY_LINEAR_GENERAL), no_depth(), {draw()}}),
        make("streamout",
             {colour_target(), no_depth(),
              {ctx(VGT_STRMOUT_CONFIG.offset, {1}), ctx(VGT_STRMOUT_BUFFER_CONFIG.offset, {1}),
               ctx(VGT_STRMOUT_BUFFER_SIZE[0].offset, {BYTES / 4}), ctx(VGT_STRMOUT_BUFFER_BASE[0].offset, {0}),
               reloc(SPARE), draw()}}),
        make("shader rings to their buffers' ends",
             {ring_at(rings_of(family), 1, SPARE, BYTES / 2 >> 8, BYTES / 2 >> 8),
              ring_at(rings_of(family), rings_of(family).size() - 1, DEPTH, 0, BYTES >> 8), colour_target(), no_depth(),
              {draw()}}),
        make("CP DMA into and out of the data share",
             {{pk(PACKET3_CP_DMA, {0x40, CP_DMA_DST_SEL.make(CP_DMA_SEL_GDS), GDS_END - 0x100, 0,
                                   r600::CP_DMA_DST_SPACE.mask() | 0x100},
                  "CP DMA to the data share"),
               reloc(DEPTH),
               pk(PACKET3_CP_DMA, {GDS_END - 0x100, CP_DMA_SRC_SEL.make(CP_DMA_SEL_GDS), 0x400, 0,
                                   r600::CP_DMA_SRC_SPACE.mask() | 0x100},
                  "CP DMA from the data share"),
               reloc(SPARE)}}),
        make("memory writes and copies",
             {{pk(PACKET3_MEM_WRITE, {0x100, 0, 1, 2}, "memory write"), reloc(SPARE),
               pk(PACKET3_EVENT_WRITE_EOP, {0x514, 0x200, EOP_DATA_SEL.make(EOP_DATA_SEL_64), 3, 4}, "end of pipe"),
               reloc(SPARE), pk(PACKET3_CP_DMA, {0x40, 0, 0x400, 0, 0x100}, "CP DMA"), reloc(DEPTH), reloc(SPARE),
               pk(PACKET3_COPY_DW, {COPY_DW_SRC_MEMORY.mask() | COPY_DW_DST_MEMORY.mask(), 0x10, 0, 0x20, 0}, "copy"),
               reloc(DEPTH), reloc(SPARE)}}),
        // Waits that pass at once (compare function 0) on memory and on a
        // register any stream may read.
        make("waits",
             {{pk(r600::PACKET3_WAIT_REG_MEM, {r600::WAIT_MEM_SPACE.mask(), 0x300, 0, 0, 0, 0x10}, "wait on memory"),
               reloc(SPARE), pk(r600::PACKET3_WAIT_REG_MEM, {0, 0x9100 / 4, 0, 0, 0, 0x10}, "wait on a register"),
               pk(PACKET3_MEM_WRITE, {0x100, 0, 1, 2}, "memory write"), reloc(SPARE)}}),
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
    const checker_property::tally t = h.run_all(generate(shapes(h.rdev()->family), pm4_rules(), 400, 0xE6));
    EXPECT_GT(t.accepted, 20u);
    EXPECT_GT(t.refused, 20u);
}

// State one stream leaves and the next relies on without describing it
// (stream_mutator::left_state). The depth buffer is large enough for a view
// of every slice but one.
constexpr uint32_t DEPTH_BYTES = 512 << 10;

TEST_P(EvergreenCheckerProperty, StateLeftByAnEarlierStreamIsReset)
{
    checker_property::board_setup setup = board(GetParam());
    setup.buffers[DEPTH].bytes = DEPTH_BYTES;
    checker_property::harness h(setup);
    ASSERT_TRUE(h.ready()) << h.log();
    const uint32_t family = h.rdev()->family;
    // The stream's own target and state, but for what a row takes out.
    auto own_state = [family](const std::vector<packet>& drop) {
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
        // The colour target fills its buffer at one sample per pixel.
        {"the most samples per pixel",
         {aa_config(family, family >= CHIP_CAYMAN ? CM_AA_SAMPLES_LOG2.mask() : AA_SAMPLES_LOG2.mask())},
         own_state({aa_config(family)}),
         {aa_config(family)}},
    };
    const std::vector<uint32_t> relocs = {COLOUR, DEPTH, SPARE};
    const std::vector<uint32_t> flags = {VAZODU_CS_KEEP_TILING_FLAGS, VAZODU_CS_RING_GFX, 0};
    expect_left_state_reset(h, rows, draw(), relocs, flags);

    // A ring size written alone would run from the base an earlier stream
    // left: refused, as the base is no buffer of this stream.
    std::vector<left_state> ring_rows;
    for (const uint32_t k : {2u, uint32_t(rings_of(family).size() - 1)})
        ring_rows.push_back({k == EXPORT_RING ? "memory export from half a buffer" : "a shader ring from half a buffer",
                             ring_at(rings_of(family), k, SPARE, half, half),
                             joined(own_state({}), ring_at(rings_of(family), k, NUM_BUFFERS, 0, BYTES >> 8)),
                             {cfg(SHADER_RINGS[k].base, {0}), reloc(SPARE)},
                             -22});
    expect_left_state_reset(h, ring_rows, draw(), relocs, flags);

    // The indexed draws: three 16-bit indices in the last 8 bytes of a
    // buffer, the draw asking for many more than the index buffer's size.
    const packet sixteen_bits = pk(r600::PACKET3_INDEX_TYPE, {0}, "16-bit indices");
    const packet three_indices = pk(PACKET3_INDEX_BUFFER_SIZE, {3}, "index buffer size");
    const std::vector<packet> last_8_bytes = {pk(PACKET3_INDEX_BASE, {BYTES - 8, 0}, "index base"), reloc(SPARE)};
    // No base the ring could write stands for one this IB did not set: a
    // draw that sizes the index buffer without its base is refused.
    const std::vector<left_state> index_rows = {
        {"an index base",
         joined(own_state({}), {pk(PACKET3_INDEX_BASE, {0, 0}, "index base"), reloc(SPARE)}),
         joined(own_state({}), {sixteen_bits, three_indices}),
         last_8_bytes,
         -22},
        {"32-bit indices",
         {pk(r600::PACKET3_INDEX_TYPE, {r600::INDEX_TYPE_32.mask()}, "32-bit indices")},
         joined(joined(own_state({}), {three_indices}), last_8_bytes),
         {sixteen_bits}},
        {"an index buffer of half a buffer",
         {pk(PACKET3_INDEX_BUFFER_SIZE, {BYTES / 4}, "index buffer size")},
         joined(joined(own_state({}), {sixteen_bits}), last_8_bytes),
         {three_indices}},
    };
    expect_left_state_reset(h, index_rows, pk(PACKET3_DRAW_INDEX_OFFSET, {0, 0x10000, 0}, "indexed draw"), relocs,
                            flags);

    // All of it at once: the draws, writing none of it, take four 16-bit
    // indices of a buffer's last 8 bytes, then the index buffer (none of
    // it), at one sample per pixel.
    const uint32_t most_samples = family >= CHIP_CAYMAN ? CM_AA_SAMPLES_LOG2.mask() : AA_SAMPLES_LOG2.mask();
    // INDEX_BASE checks the draw state so far: it comes first.
    std::vector<packet> everything = joined(own_state({}), {pk(PACKET3_INDEX_BASE, {0, 0}, "index base"), reloc(SPARE)});
    everything = joined(everything, {
        ctx(VGT_STRMOUT_CONFIG.offset, {0xF, 0xFFFF}),
        ctx(cb8, {half}), reloc(SPARE), ctx(cb8 + CB_PITCH, {64 / 8 - 1, 64 * 64 / 64 - 1, 0}),
        ctx(cb8 + CB_INFO, {CB_FORMAT.make(26) | CB_ARRAY_MODE.make(ARRAY_LINEAR_GENERAL)}), reloc(SPARE),
        ctx(cb8 + CB_ATTRIB, {0}), reloc(SPARE), aa_config(family, most_samples),
        ctx(DB_DEPTH_VIEW.offset, {VIEW_SLICE_MAX.mask()}),
        pk(r600::PACKET3_INDEX_TYPE, {r600::INDEX_TYPE_32.mask()}, "32-bit indices"),
        pk(PACKET3_INDEX_BUFFER_SIZE, {BYTES / 4}, "index buffer size")});
    for (uint32_t b = 0; b < 4; ++b)
        everything = joined(everything, {ctx(VGT_STRMOUT_BUFFER_SIZE[b].offset, {BYTES / 4}),
                                         ctx(VGT_STRMOUT_BUFFER_BASE[b].offset, {half}), reloc(SPARE)});
    const std::vector<packet> bare_draw =
        joined(own_state({}), {pk(r600::PACKET3_DRAW_INDEX, {BYTES - 8, 0, 4, 0}, "indexed draw"), reloc(SPARE)});
    expect_left_state_reset(h, {{"everything at its most reaching", everything, bare_draw, {}}},
                            pk(PACKET3_DRAW_INDEX_OFFSET, {0, 0x10000, 0}, "indexed draw"), relocs, flags);
}

// Every shader ring (and below the Cayman group the memory-export area)
// ends inside its buffer, with a base of this stream. Cayman has no memory
// export: its size is no register a stream may write.
TEST_P(EvergreenCheckerProperty, RingsEndInsideTheirBuffers)
{
    checker_property::harness h(board(GetParam()));
    ASSERT_TRUE(h.ready()) << h.log();
    const uint32_t family = h.rdev()->family;
    const std::vector<uint32_t> flags = {VAZODU_CS_KEEP_TILING_FLAGS, VAZODU_CS_RING_GFX, 0};
    expect_rings_bounded(h, rings_of(family), joined(colour_target(), no_depth()), {COLOUR, DEPTH, SPARE}, flags);
    if (family >= CHIP_CAYMAN) {
        const checker_property::outcome o =
            h.run({"memory-export size", flatten({cfg(SX_MEMORY_EXPORT_SIZE, {1})}), {COLOUR, DEPTH, SPARE}, flags});
        EXPECT_TRUE(o.holds() && o.result == -22) << o.problems;
    }
}

// CP DMA with a side in the data share moves its bytes there and back: up to
// the share's end it runs, one dword past it is refused with nothing changed.
TEST_P(EvergreenCheckerProperty, DataShareSideEndsInsideTheShare)
{
    checker_property::harness h(board(GetParam()));
    ASSERT_TRUE(h.ready()) << h.log();
    const std::vector<uint32_t> flags = {VAZODU_CS_KEEP_TILING_FLAGS, VAZODU_CS_RING_GFX, 0};
    auto round_trip = [&](uint32_t at, bool valid) {
        return checker_property::stream{
            "GDS at " + std::to_string(at),
            flatten({pk(r600::PACKET3_CP_DMA, {0x40, CP_DMA_DST_SEL.make(CP_DMA_SEL_GDS), at, 0,
                                               r600::CP_DMA_DST_SPACE.mask() | 0x100}, ""),
                     reloc(DEPTH),
                     pk(r600::PACKET3_CP_DMA, {at, CP_DMA_SRC_SEL.make(CP_DMA_SEL_GDS), 0x400, 0,
                                               r600::CP_DMA_SRC_SPACE.mask() | 0x100}, ""),
                     reloc(SPARE)}),
            {COLOUR, DEPTH, SPARE}, flags, valid};
    };
    const checker_property::outcome fits = h.run(round_trip(GDS_END - 0x100, true));
    ASSERT_TRUE(fits.holds() && fits.result == 0) << fits.problems << h.log();
    // The 256 bytes from DEPTH's 0x40 came back at SPARE's 0x400.
    EXPECT_EQ(std::memcmp(h.contents(SPARE) + 0x400, h.contents(DEPTH) + 0x40, 0x100), 0);
    const checker_property::outcome past = h.run(round_trip(GDS_END - 0xFC, false));
    EXPECT_TRUE(past.holds() && past.result == -22) << past.problems;
}

TEST_P(EvergreenCheckerProperty, EndOfPipeWritesTheGpuClock)
{
    checker_property::harness h(board(GetParam()));
    ASSERT_TRUE(h.ready()) << h.log();
    r600_shapes::expect_end_of_pipe_selects(h, {COLOUR, DEPTH, SPARE}, {VAZODU_CS_KEEP_TILING_FLAGS, VAZODU_CS_RING_GFX, 0});
}

// `inside` accepted and staying in its buffers; `past` refused, nothing
// changed.
void expect_inside_and_past(checker_property::harness& h, const checker_property::stream& inside,
                            checker_property::stream past)
{
    const checker_property::outcome fits = h.run(inside);
    EXPECT_TRUE(fits.holds() && fits.result == 0) << fits.problems;
    past.valid = false;
    const checker_property::outcome refused = h.run(past);
    EXPECT_TRUE(refused.holds()) << refused.problems;
    EXPECT_EQ(refused.result, -22);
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
    expect_inside_and_past(h, layered(64), layered(80));
}

// Each indexed draw fetches what its count, the index buffer's size and the
// index size reach, no further than its buffer: the last index inside it
// (accepted), then one past it (refused).
TEST_P(EvergreenCheckerProperty, IndexFetchStaysInItsBuffer)
{
    checker_property::harness h(board(GetParam()));
    ASSERT_TRUE(h.ready()) << h.log();
    const std::vector<packet> own = joined(colour_target(), no_depth());
    const packet sixteen_bits = pk(r600::PACKET3_INDEX_TYPE, {0}, "16-bit indices");
    // INDEX_BASE 8 bytes before the end of SPARE.
    const std::vector<packet> last_8_bytes = {sixteen_bits, pk(PACKET3_INDEX_BASE, {BYTES - 8, 0}, "index base"),
                                              reloc(SPARE)};
    auto sized = [&](uint32_t indices) {
        return joined(last_8_bytes, {pk(PACKET3_INDEX_BUFFER_SIZE, {indices}, "index buffer size")});
    };
    struct fetch {
        const char* name;
        std::vector<packet> fits, past;
    };
    const std::vector<fetch> cases = {
        {"DRAW_INDEX of 16-bit indices",
         {sixteen_bits, pk(r600::PACKET3_DRAW_INDEX, {BYTES - 6, 0, 3, 0}, "draw"), reloc(SPARE)},
         {sixteen_bits, pk(r600::PACKET3_DRAW_INDEX, {BYTES - 6, 0, 4, 0}, "draw"), reloc(SPARE)}},
        {"DRAW_INDEX of an index size this stream did not set",
         {pk(r600::PACKET3_DRAW_INDEX, {BYTES - 8, 0, 4, 0}, "draw"), reloc(SPARE)},
         {pk(r600::PACKET3_DRAW_INDEX, {BYTES - 8, 0, 5, 0}, "draw"), reloc(SPARE)}},
        {"DRAW_INDEX_2 bounded by its buffer size",
         {sixteen_bits, pk(PACKET3_DRAW_INDEX_2, {3, BYTES - 6, 0, 100, 0}, "draw"), reloc(SPARE)},
         {sixteen_bits, pk(PACKET3_DRAW_INDEX_2, {4, BYTES - 6, 0, 100, 0}, "draw"), reloc(SPARE)}},
        {"DRAW_INDEX_OFFSET bounded by INDEX_BUFFER_SIZE",
         joined(sized(4), {pk(PACKET3_DRAW_INDEX_OFFSET, {1, 100, 0}, "draw")}),
         joined(sized(5), {pk(PACKET3_DRAW_INDEX_OFFSET, {1, 100, 0}, "draw")})},
        {"DRAW_INDEX_OFFSET bounded by its count",
         joined(sized(100), {pk(PACKET3_DRAW_INDEX_OFFSET, {1, 3, 0}, "draw")}),
         joined(sized(100), {pk(PACKET3_DRAW_INDEX_OFFSET, {1, 4, 0}, "draw")})},
        {"DRAW_INDEX_OFFSET_2 bounded by its buffer size",
         joined(last_8_bytes, {pk(PACKET3_DRAW_INDEX_OFFSET_2, {4, 0, 100, 0}, "draw")}),
         joined(last_8_bytes, {pk(PACKET3_DRAW_INDEX_OFFSET_2, {5, 0, 100, 0}, "draw")})},
        {"DRAW_INDEX_INDIRECT, any index of INDEX_BUFFER_SIZE",
         joined(sized(4), {pk(PACKET3_SET_BASE, {SET_BASE_DRAW_INDIRECT, 0, 0}, "base"), reloc(SPARE),
                           pk(PACKET3_DRAW_INDEX_INDIRECT, {0x20, 0}, "draw")}),
         joined(sized(5), {pk(PACKET3_SET_BASE, {SET_BASE_DRAW_INDIRECT, 0, 0}, "base"), reloc(SPARE),
                           pk(PACKET3_DRAW_INDEX_INDIRECT, {0x20, 0}, "draw")})},
    };
    for (const fetch& c : cases) {
        SCOPED_TRACE(c.name);
        expect_inside_and_past(h, valid(make(std::string(c.name) + ", inside", {own, c.fits})),
                               valid(make(std::string(c.name) + ", past", {own, c.past})));
    }
}

// The colour targets hold every sample the anti-aliasing configuration
// gives: a 64 x 32 target of two samples fills its buffer; 64 x 64 does
// not, nor does it once a draw at one sample has passed.
TEST_P(EvergreenCheckerProperty, ColourTargetHoldsEverySample)
{
    checker_property::harness h(board(GetParam()));
    ASSERT_TRUE(h.ready()) << h.log();
    const uint32_t family = h.rdev()->family;
    const uint32_t cb = CB_COLOR0_BASE[0].offset;
    auto rows = [&](uint32_t n, std::vector<packet> before) {
        return valid(make(std::to_string(n) + " rows of two samples",
                          {colour_target(), no_depth(), before,
                           {ctx(cb + CB_PITCH, {64 / 8 - 1, 64 * n / 64 - 1, 0}), aa_config(family, 1), draw()}}));
    };
    expect_inside_and_past(h, rows(32, {}), rows(64, {}));
    expect_inside_and_past(h, rows(32, {draw()}), rows(64, {draw()}));
}

// Surfaces whose extent their registers set, each ending at its buffer's
// end (a 64 KiB one beside the three): a depth surface in a view of two
// layers with linear HTILE, a colour target that clears fast and compresses
// with its CMASK and FMASK, and an indirect dispatch. `past` names the one
// that reaches one step further.
constexpr uint32_t BIG = 3, BIG_BYTES = 64 << 10;

std::vector<shape> extent_shapes(uint64_t htile, const std::string& past = "")
{
    const uint32_t cb = CB_COLOR0_BASE[0].offset;
    const std::vector<packet> layered_depth = {
        ctx(DB_DEPTH_SIZE.offset, {64 / 8 - 1, 64 * 64 / 64 - 1}),
        ctx(DB_DEPTH_VIEW.offset, {VIEW_SLICE_MAX.make(1)}),
        ctx(DB_Z_INFO.offset, {DB_FORMAT.make(1) | DB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1) | DB_HTILE_ENABLE.mask()}),
        reloc(DEPTH),
        ctx(DB_STENCIL_INFO.offset, {0}),
        ctx(DB_Z_READ_BASE.offset, {0}), reloc(DEPTH),
        ctx(DB_Z_WRITE_BASE.offset, {0}), reloc(DEPTH),
        ctx(DB_HTILE_DATA_BASE.offset, {static_cast<uint32_t>((BIG_BYTES - htile) >> 8) + (past == "htile")}),
        reloc(BIG),
        ctx(DB_HTILE_SURFACE.offset, {HTILE_LINEAR.mask()}),
        ctx(DB_DEPTH_CONTROL.offset, {DB_Z_ENABLE.mask()})};
    std::vector<packet> masked = colour_target();
    masked.insert(masked.end(),
                  {ctx(cb + CB_INFO, {CB_FORMAT.make(26) | CB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1) |
                                      CB_FAST_CLEAR.mask() | CB_COMPRESSION.mask()}),
                   reloc(COLOUR),
                   ctx(cb + CB_CMASK, {0}), reloc(SPARE),
                   ctx(cb + CB_CMASK_SLICE, {BYTES / 128 - 1 + (past == "cmask")}),
                   ctx(cb + CB_FMASK, {0}), reloc(BIG),
                   ctx(cb + CB_FMASK_SLICE, {BIG_BYTES / 8 - 1 + (past == "fmask")})});
    return {
        make("multi-layer depth with HTILE", {colour_target(), layered_depth, {draw()}}),
        make("colour target with CMASK and FMASK", {masked, no_depth(), {draw()}}),
        make("indirect dispatch",
             {colour_target(), no_depth(),
              {pk(PACKET3_DISPATCH_INDIRECT, {BYTES - 12 + 4 * (past == "dispatch"), 0}, "indirect dispatch"),
               reloc(SPARE)}}),
    };
}

TEST_P(EvergreenCheckerProperty, SurfaceExtentsStayInside)
{
    checker_property::board_setup setup = board(GetParam());
    setup.buffers.push_back({BIG_BYTES, VAZODU_GEM_DOMAIN_VRAM});
    checker_property::harness h(setup);
    ASSERT_TRUE(h.ready()) << h.log();
    const vazodu_device* rdev = h.rdev();
    const uint32_t tiling = rdev->family >= CHIP_CAYMAN ? rdev->cayman.tile_config : rdev->evergreen.tile_config;
    // Two layers of linear HTILE, ending at the buffer's end.
    const uint64_t htile = r600_extents::htile_bytes(64, 64, 2, 1u << (tiling & 3), true);
    std::vector<shape> shapes = extent_shapes(htile);
    for (shape& s : shapes)
        s.relocs.push_back(BIG);
    const checker_property::tally t = h.run_all(generate(shapes, pm4_rules(), 120, 0xE8));
    EXPECT_GT(t.accepted, 10u);
    EXPECT_GT(t.refused, 10u);
    struct step {
        const char* past;
        size_t shape;
    };
    for (const step& c : {step{"htile", 0}, step{"cmask", 1}, step{"fmask", 1}, step{"dispatch", 2}}) {
        shape s = extent_shapes(htile, c.past)[c.shape];
        s.relocs.push_back(BIG);
        checker_property::stream st = valid(s);
        st.valid = false;
        const checker_property::outcome o = h.run(st);
        EXPECT_EQ(o.result, -22) << c.past;
        EXPECT_TRUE(o.holds()) << c.past << ": " << o.problems;
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, EvergreenCheckerProperty, ::testing::Values("cypress", "cayman"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

