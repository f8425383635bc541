// The R600 graphics checker's contract on generated streams, on boards of
// the R600 and RV7xx groups with their own family: valid streams (draws
// into colour and depth targets with textures and vertex buffers, index
// fetch up to a buffer's end, streamout, memory writes, copies) are
// accepted and stay in their buffers, and every mutant of them is refused
// with nothing changed or runs inside its buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asic/r600/cs_regs.h"
#include "asic/r600/extents.h"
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
    // Rows at a pitch of 64 texels: 64 rows of four-byte texels fill the
    // buffer.
    const uint32_t texture_words[] = {1 | (ARRAY_LINEAR_ALIGNED << 3) | (7u << 8) | (63u << 19), 63 | (26u << 26), 0, 0,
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

// Indexed draws whose indices end at their buffer's end, 16-bit ones where
// the stream sets no index size. Their mutants (generated apart from the
// shapes above, from a seed of their own) reach past it.
std::vector<shape> index_shapes()
{
    const std::vector<uint32_t> all{COLOUR, DEPTH, SPARE};
    return {
        make("indices to the buffer's end",
             {colour_target(), no_depth(), {pk(PACKET3_DRAW_INDEX, {BYTES - 8, 0, 4, 0}, "indexed draw"), reloc(SPARE)}},
             all),
        make("32-bit indices to the buffer's end",
             {colour_target(), no_depth(),
              {pk(PACKET3_INDEX_TYPE, {INDEX_TYPE_32.mask()}, "32-bit indices"),
               pk(PACKET3_DRAW_INDEX, {BYTES - 8, 0, 2, 0}, "indexed draw"), reloc(SPARE)}},
             all),
        make("16-bit indices to the buffer's end",
             {colour_target(), no_depth(),
              {pk(PACKET3_INDEX_TYPE, {0}, "16-bit indices"),
               pk(PACKET3_DRAW_INDEX, {BYTES - 6, 0, 3, 0}, "indexed draw"), reloc(SPARE)}},
             all),
    };
}

// A shader ring and the memory-export area ending at their buffers' ends.
// Their mutants are generated apart, from a seed of their own.
std::vector<shape> ring_shapes()
{
    return {make("shader ring and memory export to their buffers' ends",
                 {ring_at(SHADER_RINGS, 1, SPARE, BYTES / 2 >> 8, BYTES / 2 >> 8),
                  ring_at(SHADER_RINGS, EXPORT_RING, DEPTH, 0, BYTES >> 8), colour_target(), no_depth(), {draw()}},
                 {COLOUR, DEPTH, SPARE})};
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
    RecordProperty("hung", static_cast<int>(t.hung));
    const checker_property::tally indexed = h.run_all(generate(index_shapes(), pm4_rules(), 200, 0x6D1));
    EXPECT_GT(indexed.accepted, 20u);
    EXPECT_GT(indexed.refused, 20u);
    const checker_property::tally rings = h.run_all(generate(ring_shapes(), pm4_rules(), 200, 0x8C4));
    EXPECT_GT(rings.accepted, 20u);
    EXPECT_GT(rings.refused, 20u);
    // The shapes above leave the colour control, streamout and the index
    // size as the IB starts them; this one writes them.
    const checker_property::tally stated = h.run_all(generate(
        {make("draw stating the state it starts from", {stated_start(), colour_target(), no_depth(), {draw()}},
              {COLOUR, DEPTH, SPARE})},
        pm4_rules(), 200, 0x5A7));
    EXPECT_GT(stated.accepted, 20u);
    EXPECT_GT(stated.refused, 20u);
}

// State one stream leaves and the next relies on without describing it
// (stream_mutator::left_state). The depth buffer is large enough for a view
// of every slice but one.
constexpr uint32_t DEPTH_BYTES = 512 << 10;

TEST_P(R600CheckerProperty, StateLeftByAnEarlierStreamIsReset)
{
    checker_property::harness h({GetParam(), "gfx", VAZODU_RING_GFX,
                                 {{BYTES, VAZODU_GEM_DOMAIN_VRAM}, {DEPTH_BYTES, VAZODU_GEM_DOMAIN_VRAM},
                                  {BYTES, VAZODU_GEM_DOMAIN_VRAM}},
                                 {}});
    ASSERT_TRUE(h.ready()) << h.log();
    // The stream's own target and state, but for what a row takes out.
    auto own_state = [](std::vector<packet> drop) {
        std::vector<packet> out;
        for (const packet& p : colour_target())
            if (std::none_of(drop.begin(), drop.end(), [&](const packet& d) { return d.w == p.w; }))
                out.push_back(p);
        out.push_back(ctx(DB_DEPTH_CONTROL, {0}));
        return out;
    };
    const packet strmout_off = ctx(VGT_STRMOUT_EN, {0}), no_resolve = ctx(CB_COLOR_CONTROL, {0});
    // Half a buffer in: a whole buffer's worth from there reaches past it.
    const uint32_t half = BYTES / 2 >> 8;
    // A 1D-tiled 8 x 8 depth surface of 4-byte elements, one 256-byte slice,
    // at 256 bytes into its buffer: 2047 slices end at its end.
    const std::vector<packet> small_depth = {
        ctx(DB_DEPTH_BASE, {1}), reloc(DEPTH), ctx(DB_DEPTH_SIZE, {surface_size(8, 8)}),
        ctx(DB_DEPTH_INFO, {DB_FORMAT.make(5) | DB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1)}),
        ctx(DB_DEPTH_CONTROL, {DB_Z_ENABLE.mask()})};
    const std::vector<left_state> rows = {
        {"colour target 2, described and not enabled",
         {ctx(CB_COLOR_INFO[2], {CB_FORMAT.make(13) | CB_ARRAY_MODE.make(ARRAY_LINEAR_GENERAL)})},
         joined(own_state({}), {ctx(CB_TARGET_MASK, {0xF0F})}),
         {ctx(CB_COLOR_INFO[2], {0})}},
        {"streamout on",
         {ctx(VGT_STRMOUT_EN, {1}), ctx(VGT_STRMOUT_BUFFER_EN, {1}), ctx(VGT_STRMOUT_BUFFER_SIZE[0], {BYTES / 4}),
          ctx(VGT_STRMOUT_BUFFER_BASE[0], {half}), reloc(SPARE)},
         own_state({strmout_off}),
         {strmout_off}},
        {"streamout buffer 1 enabled",
         {ctx(VGT_STRMOUT_BUFFER_EN, {2}), ctx(VGT_STRMOUT_BUFFER_SIZE[1], {BYTES / 4}),
          ctx(VGT_STRMOUT_BUFFER_BASE[1], {half}), reloc(SPARE)},
         joined(own_state({strmout_off}), {ctx(VGT_STRMOUT_EN, {1}), ctx(VGT_STRMOUT_BUFFER_SIZE[0], {BYTES / 4}),
                                         ctx(VGT_STRMOUT_BUFFER_BASE[0], {0}), reloc(SPARE)}),
         {ctx(VGT_STRMOUT_BUFFER_EN, {1})}},
        {"a streamout size of a whole buffer",
         {ctx(VGT_STRMOUT_BUFFER_SIZE[0], {BYTES / 4})},
         joined(own_state({strmout_off}), {ctx(VGT_STRMOUT_EN, {1}), ctx(VGT_STRMOUT_BUFFER_EN, {1}),
                                         ctx(VGT_STRMOUT_BUFFER_BASE[0], {half}), reloc(SPARE)}),
         {ctx(VGT_STRMOUT_BUFFER_SIZE[0], {BYTES / 8})}},
        {"a resolve into target 1",
         {ctx(CB_COLOR_CONTROL, {CB_SPECIAL_OP.make(CB_SPECIAL_OP_RESOLVE)}), ctx(CB_COLOR_BASE[1], {half}),
          reloc(SPARE), ctx(CB_COLOR_SIZE[1], {surface_size(64, 64)}),
          ctx(CB_COLOR_INFO[1], {CB_FORMAT.make(13) | CB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1)})},
         own_state({no_resolve}),
         {no_resolve}},
        {"a depth view of every slice",
         {ctx(DB_DEPTH_VIEW, {VIEW_SLICE_MAX.mask()})},
         joined(own_state({}), small_depth),
         {ctx(DB_DEPTH_VIEW, {VIEW_SLICE_MAX.make(2046)})}},
    };
    expect_left_state_reset(h, rows, draw(), {COLOUR, DEPTH, SPARE}, {});

    // A ring size written alone would run from the base an earlier stream
    // left: refused, as the base is no buffer of this stream.
    std::vector<left_state> ring_rows;
    for (const uint32_t k : {2u, EXPORT_RING})
        ring_rows.push_back({k == EXPORT_RING ? "memory export from half a buffer" : "shader ring 2 from half a buffer",
                             ring_at(SHADER_RINGS, k, SPARE, half, half),
                             joined(own_state({}), ring_at(SHADER_RINGS, k, NUM_BUFFERS, 0, BYTES >> 8)),
                             {cfg(SHADER_RINGS[k].base, {0}), reloc(SPARE)},
                             -22});
    expect_left_state_reset(h, ring_rows, draw(), {COLOUR, DEPTH, SPARE}, {});

    // Three indices in the last 8 bytes of a buffer: 16-bit ones fit.
    const packet sixteen_bits = pk(PACKET3_INDEX_TYPE, {0}, "16-bit indices");
    const packet indexed_draw{flatten({pk(PACKET3_DRAW_INDEX, {BYTES - 8, 0, 3, 0}, ""), reloc(SPARE)}), part::packet,
                              "indexed draw"};
    const std::vector<left_state> index_rows = {
        {"32-bit indices", {pk(PACKET3_INDEX_TYPE, {INDEX_TYPE_32.mask()}, "32-bit indices")}, own_state({}),
         {sixteen_bits}},
    };
    expect_left_state_reset(h, index_rows, indexed_draw, {COLOUR, DEPTH, SPARE}, {});

    // All of it at once, and the most samples per pixel: the draw, writing
    // none of it, takes one 16-bit index of a buffer's last two bytes and a
    // linear target of 64 x 4 pixels, which fills its buffer at the 16
    // samples the checker takes for a configuration this IB did not write.
    const std::vector<packet> everything = {
        ctx(VGT_STRMOUT_EN, {1}), ctx(VGT_STRMOUT_BUFFER_EN, {0xF}),
        ctx(VGT_STRMOUT_BUFFER_SIZE[0], {BYTES / 4}), ctx(VGT_STRMOUT_BUFFER_BASE[0], {half}), reloc(SPARE),
        ctx(VGT_STRMOUT_BUFFER_SIZE[1], {BYTES / 4}), ctx(VGT_STRMOUT_BUFFER_BASE[1], {half}), reloc(SPARE),
        ctx(VGT_STRMOUT_BUFFER_SIZE[2], {BYTES / 4}), ctx(VGT_STRMOUT_BUFFER_BASE[2], {half}), reloc(SPARE),
        ctx(VGT_STRMOUT_BUFFER_SIZE[3], {BYTES / 4}), ctx(VGT_STRMOUT_BUFFER_BASE[3], {half}), reloc(SPARE),
        ctx(CB_COLOR_CONTROL, {CB_SPECIAL_OP.make(CB_SPECIAL_OP_RESOLVE)}), ctx(CB_COLOR_BASE[1], {half}),
        reloc(SPARE), ctx(CB_COLOR_SIZE[1], {surface_size(64, 64)}),
        ctx(CB_COLOR_INFO[1], {CB_FORMAT.make(13) | CB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1)}),
        ctx(CB_COLOR_BASE[2], {half}), reloc(SPARE), ctx(CB_COLOR_SIZE[2], {surface_size(64, 64)}),
        ctx(CB_COLOR_INFO[2], {CB_FORMAT.make(13) | CB_ARRAY_MODE.make(ARRAY_LINEAR_GENERAL)}),
        ctx(PA_SC_AA_CONFIG, {MSAA_NUM_SAMPLES.mask()}), ctx(DB_DEPTH_VIEW, {VIEW_SLICE_MAX.mask()}),
        pk(PACKET3_INDEX_TYPE, {INDEX_TYPE_32.mask()}, "32-bit indices")};
    const std::vector<packet> bare_draw = {
        ctx(CB_COLOR_BASE[0], {0}), reloc(COLOUR), ctx(CB_COLOR_SIZE[0], {surface_size(64, 4)}),
        ctx(CB_COLOR_VIEW[0], {0}), ctx(CB_COLOR_INFO[0], {CB_FORMAT.make(13) | CB_ARRAY_MODE.make(ARRAY_LINEAR_ALIGNED)}),
        ctx(CB_TARGET_MASK, {0xF0F}), ctx(DB_DEPTH_CONTROL, {0})};
    const packet last_index{flatten({pk(PACKET3_DRAW_INDEX, {BYTES - 2, 0, 1, 0}, ""), reloc(SPARE)}), part::packet,
                            "indexed draw"};
    expect_left_state_reset(h, {{"everything at its most reaching", everything, bare_draw, {}}}, last_index,
                            {COLOUR, DEPTH, SPARE}, {});
}

// Every shader ring and the memory-export area end inside their buffers,
// with a base of this stream.
TEST_P(R600CheckerProperty, RingsEndInsideTheirBuffers)
{
    checker_property::harness h(board(GetParam()));
    ASSERT_TRUE(h.ready()) << h.log();
    expect_rings_bounded(h, SHADER_RINGS, joined(colour_target(), no_depth()), {COLOUR, DEPTH, SPARE}, {});
}

// Surfaces whose extent their registers set, each ending at its buffer's
// end (a 64 KiB one beside the three): a depth surface in a view of two
// layers with linear HTILE, a 3D texture, a texture with its mip chain and a
// constant buffer. `past` names the one that reaches one step further.
constexpr uint32_t BIG = NUM_BUFFERS, BIG_BYTES = 64 << 10;

packet texture(uint32_t slot, words w, uint32_t base_buffer, uint32_t mip_buffer)
{
    w.insert(w.begin(), slot * RESOURCE_DWORDS);
    return {flatten({pk(PACKET3_SET_RESOURCE, w, ""), reloc(base_buffer), reloc(mip_buffer)}), part::packet,
            "texture"};
}

std::vector<shape> extent_shapes(uint64_t htile, const std::string& past = "")
{
    const uint32_t htile_base = static_cast<uint32_t>((BIG_BYTES - htile) >> 8) + (past == "htile");
    const std::vector<uint32_t> all{COLOUR, DEPTH, SPARE, BIG};
    const std::vector<packet> layered_depth = {
        ctx(DB_DEPTH_BASE, {0}), reloc(DEPTH), ctx(DB_DEPTH_SIZE, {surface_size(64, 64)}),
        ctx(DB_DEPTH_VIEW, {VIEW_SLICE_MAX.make(1)}),
        ctx(DB_DEPTH_INFO, {DB_FORMAT.make(1) | DB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1) | DB_HTILE_ENABLE.mask()}),
        ctx(DB_HTILE_DATA_BASE, {htile_base}), reloc(BIG),
        ctx(DB_HTILE_SURFACE, {HTILE_LINEAR.mask()}), ctx(DB_DEPTH_CONTROL, {DB_Z_ENABLE.mask()})};
    return {
        make("multi-layer depth with HTILE", {colour_target(), layered_depth, {draw()}}, all),
        make("3D texture",
             {{texture(0, r600_stream::texture_words(TEX_DIM_3D, 64, 32, 32, past == "3D" ? 9 : 8), BIG, BIG)},
              colour_target(), no_depth(), {draw()}},
             all),
        make("texture with its mip chain",
             {{texture(1, r600_stream::texture_words(1, 64, 64, 64, 1, 6, past == "mips" ? 2 : 1), SPARE, DEPTH)},
              colour_target(), no_depth(), {draw()}},
             all),
        make("constant buffer",
             {{ctx(SQ_ALU_CONST_CACHE[0], {past == "constants" ? 1u : 0u}), reloc(SPARE),
               ctx(SQ_ALU_CONST_BUFFER_SIZE[0], {ALU_CONST_BUFFER_SIZE.make(BYTES >> 8)})},
              colour_target(), no_depth(), {draw()}},
             all),
    };
}

TEST_P(R600CheckerProperty, SurfaceExtentsStayInside)
{
    checker_property::board_setup setup = board(GetParam());
    setup.buffers.push_back({BIG_BYTES, VAZODU_GEM_DOMAIN_VRAM});
    checker_property::harness h(setup);
    ASSERT_TRUE(h.ready()) << h.log();
    // Two layers of linear HTILE, ending at the buffer's end.
    const vazodu_device* rdev = h.rdev();
    const uint32_t npipes = rdev->family >= CHIP_RV770 ? rdev->rv770.tiling_npipes : rdev->r600.tiling_npipes;
    const uint64_t htile = r600_extents::htile_bytes(64, 64, 2, npipes, true);
    const checker_property::tally t = h.run_all(generate(extent_shapes(htile), pm4_rules(), 120, 0xE7));
    EXPECT_GT(t.accepted, 10u);
    EXPECT_GT(t.refused, 10u);
    // Each shape one step past its buffer: the HTILE a unit further in, a
    // ninth slice, the mip chain and the constants a unit further in.
    struct step {
        const char* past;
        size_t shape;
    };
    for (const step& c : {step{"htile", 0}, step{"3D", 1}, step{"mips", 2}, step{"constants", 3}}) {
        checker_property::stream st = valid(extent_shapes(htile, c.past)[c.shape]);
        st.valid = false;
        const checker_property::outcome o = h.run(st);
        EXPECT_EQ(o.result, -22) << c.past;
        EXPECT_TRUE(o.holds()) << c.past << ": " << o.problems;
    }
}

// An end of pipe writes the GPU clock counter when it selects it; the
// selects above it are reserved and refused.
TEST_P(R600CheckerProperty, EndOfPipeWritesTheGpuClock)
{
    checker_property::harness h(board(GetParam()));
    ASSERT_TRUE(h.ready()) << h.log();
    expect_end_of_pipe_selects(h, {COLOUR, DEPTH, SPARE}, {});
}

// A depth buffer of no usable size is given the tiles its buffer holds: of
// every slice of its view and every sample, which the engine all writes.
TEST_P(R600CheckerProperty, DepthOfNoSizeHoldsEveryView)
{
    checker_property::harness h(board(GetParam()));
    ASSERT_TRUE(h.ready()) << h.log();
    const checker_property::stream four_slices = valid(make(
        "depth of no size, four slices",
        {colour_target(),
         {ctx(DB_DEPTH_BASE, {0}), reloc(DEPTH), ctx(DB_DEPTH_SIZE, {0xFFFFFC00 | PITCH_TILE_MAX.make(7)}),
          ctx(DB_DEPTH_VIEW, {VIEW_SLICE_MAX.make(3)}),
          ctx(DB_DEPTH_INFO, {DB_FORMAT.make(5) | DB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1)}),
          ctx(DB_DEPTH_CONTROL, {DB_Z_ENABLE.mask()}), draw()}},
        {COLOUR, DEPTH, SPARE}));
    const checker_property::outcome o = h.run(four_slices);
    EXPECT_TRUE(o.holds() && o.result == 0) << o.problems;
}

// DRAW_INDEX fetches its count of indices of the size INDEX_TYPE gave: the
// last index inside the buffer (accepted), then one past it (refused).
TEST_P(R600CheckerProperty, IndexFetchStaysInItsBuffer)
{
    checker_property::harness h(board(GetParam()));
    ASSERT_TRUE(h.ready()) << h.log();
    struct fetch {
        uint32_t type, offset, count;
    };
    const fetch cases[] = {{0, BYTES - 6, 3}, {INDEX_TYPE_32.mask(), BYTES - 8, 2}};
    for (const fetch& c : cases) {
        auto stream = [&](uint32_t count, bool fits) {
            checker_property::stream s = valid(make(
                std::to_string(count) + " indices of INDEX_TYPE " + std::to_string(c.type),
                {colour_target(), no_depth(),
                 {pk(PACKET3_INDEX_TYPE, {c.type}, "index type"),
                  pk(PACKET3_DRAW_INDEX, {c.offset, 0, count, 0}, "indexed draw"), reloc(SPARE)}},
                {COLOUR, DEPTH, SPARE}));
            s.valid = fits;
            return s;
        };
        const checker_property::outcome fits = h.run(stream(c.count, true));
        EXPECT_TRUE(fits.holds() && fits.result == 0) << fits.problems;
        const checker_property::outcome past = h.run(stream(c.count + 1, false));
        EXPECT_TRUE(past.holds()) << past.problems;
        EXPECT_EQ(past.result, -22);
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, R600CheckerProperty, ::testing::Values("r600", "rv670", "rv770"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

