// The pre-R600 checkers' property on generated streams, run on the GPU
// model through request 102: every valid stream is accepted and runs inside
// its buffers; every mutated one is either refused with nothing changed or
// accepted and still runs inside its buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "asic/r100/cs_regs.h"
#include "device/ring.h"
#include "device/vazodu_ioctl.h"
#include "host/lib/errno.h"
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

// The board's graphics ring with the generator's buffers in VRAM.
checker_property::board_setup gfx_setup(const board_case& c)
{
    checker_property::board_setup setup{c.board, "gfx", VAZODU_RING_GFX, {}};
    for (uint32_t bytes : r100_gen::BO_BYTES)
        setup.buffers.push_back({bytes, VAZODU_GEM_DOMAIN_VRAM});
    return setup;
}

TEST_P(R100CheckerProperty, GeneratedStreams)
{
    const board_case& c = GetParam();
    checker_property::harness h(gfx_setup(c));
    ASSERT_TRUE(h.ready()) << h.log();
    const auto streams = r100_gen::generated_streams(c.g, c.seed, MUTATED);
    const checker_property::tally t = h.run_all(streams);
    // Some mutations keep a stream valid (a value the checker need not
    // look at), most must not.
    const size_t valid = r100_gen::valid_streams(c.g).size();
    EXPECT_GT(t.accepted, valid);
    EXPECT_GT(t.refused, MUTATED / 2);
}

// Byte `xb` of row `y` of a surface of `pitch` bytes a row: macro-tiled, in
// tiles of 256 bytes by 8 rows (2 KiB) that rows of pitch / 256 tiles hold.
size_t byte_at(uint32_t pitch, bool tiled, size_t xb, size_t y)
{
    if (!tiled)
        return y * pitch + xb;
    return ((y / 8) * (pitch / 256) + xb / 256) * 2048 + (y % 8) * 256 + xb % 256;
}

// The bytes a buffer holds after the operation `b`, by the rule of a raster
// operation (result bit = bit (P << 2 | S << 1 | D) of the ROP), from what
// the buffers held before it: the source as it was, however the walk
// overlaps it.
std::vector<uint8_t> after(const r100_gen::blit& b, const std::vector<std::vector<uint8_t>>& before)
{
    std::vector<uint8_t> out = before[b.dst];
    const auto rop3 = [&](uint8_t pat, uint8_t src, uint8_t dst) {
        uint8_t r = 0;
        for (uint32_t i = 0; i < 8; ++i)
            if (b.rop >> i & 1)
                r |= (i & 4 ? pat : ~pat) & (i & 2 ? src : ~src) & (i & 1 ? dst : ~dst);
        return r;
    };
    for (uint32_t row = 0; row < b.h; ++row)
        for (uint32_t col = 0; col < b.w; ++col)
            for (uint32_t k = 0; k < b.bytes; ++k) {
                const size_t d = byte_at(b.dst_pitch, b.dst_tiled, size_t(b.x + col) * b.bytes + k, b.y + row);
                const size_t s = byte_at(b.src_pitch, b.src_tiled, size_t(b.sx + col) * b.bytes + k, b.sy + row);
                const uint8_t src = r100cs::rop3_reads_source(b.rop) ? before[b.src][s] : 0;
                out[d] = rop3(uint8_t(b.colour >> (8 * k)), src, before[b.dst][d]);
            }
    return out;
}

// The 2D engine's operations run on the model: each valid fill and copy,
// linear or macro-tiled, leaves in its destination what the operation must
// write and nothing elsewhere, and each operation past its buffers, on a
// surface its stream did not name, or of a form the checker cannot prove
// (a colour compare, a coordinate with bits outside its fields) is refused
// with nothing changed.
TEST_P(R100CheckerProperty, TwoDOperations)
{
    const board_case& c = GetParam();
    checker_property::harness h(gfx_setup(c));
    ASSERT_TRUE(h.ready()) << h.log();
    for (const r100_gen::blit& b : r100_gen::valid_blits()) {
        const checker_property::stream s{b.name, r100_gen::blit_words(b), r100_gen::RELOCS, r100_gen::blit_flags(b), true};
        // What every buffer holds before: the harness fills them anew for
        // each stream.
        std::vector<std::vector<uint8_t>> before;
        for (uint32_t i = 0; i < r100_gen::NUM_BOS; ++i) {
            std::vector<uint32_t> words(h.bytes(i) / 4);
            for (uint32_t k = 0; k < words.size(); ++k)
                words[k] = checker_property::harness::FILL + i * 0x10000 + k;
            const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
            before.emplace_back(bytes, bytes + h.bytes(i));
        }
        const checker_property::outcome o = h.run(s);
        ASSERT_EQ(o.result, 0) << b.name;
        EXPECT_TRUE(o.holds()) << b.name << ": " << o.problems;
        const std::vector<uint8_t> want = after(b, before);
        for (uint32_t i = 0; i < r100_gen::NUM_BOS; ++i) {
            const std::vector<uint8_t>& expected = i == b.dst ? want : before[i];
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), h.contents(i)))
                << b.name << ": buffer " << i << " holds other bytes";
        }
    }
    for (const checker_property::stream& s : r100_gen::refused_blits()) {
        const checker_property::outcome o = h.run(s);
        EXPECT_EQ(o.result, -EINVAL) << s.name;
        EXPECT_TRUE(o.holds()) << s.name << ": " << o.problems;
    }
}

// What a write makes the chip do beyond a draw's targets runs on the model
// inside its buffers: the Z-pass count lands at its address, the index
// dwords reach the vertex index port, the AA resolve fills its buffer; each
// such shape past its buffer (or in a form no check bounds) is refused with
// nothing changed.
TEST_P(R100CheckerProperty, EffectsBeyondTheDraw)
{
    const board_case& c = GetParam();
    checker_property::harness h(gfx_setup(c));
    ASSERT_TRUE(h.ready()) << h.log();
    const auto dword = [&h](uint32_t buffer, uint32_t offset) {
        uint32_t v;
        std::memcpy(&v, h.contents(buffer) + offset, 4);
        return v;
    };
    for (const checker_property::stream& s : r100_gen::effect_streams(c.g, true)) {
        const checker_property::outcome o = h.run(s);
        ASSERT_EQ(o.result, 0) << s.name << "\n" << h.log();
        EXPECT_TRUE(o.holds()) << s.name << ": " << o.problems;
        if (s.name.rfind("Z-pass", 0) == 0)
            EXPECT_EQ(dword(r100_gen::ZB, r100_gen::BO_BYTES[r100_gen::ZB] - 4), 64u * 64u)
                << "the count of the draw's 64 x 64 depth pixels";
        if (s.name.rfind("index dwords", 0) == 0)
            EXPECT_EQ(h.gpu().get(r100cs::VAP_PORT_IDX0), dword(r100_gen::IDX, r100_gen::BO_BYTES[r100_gen::IDX] - 4))
                << "the index port holds the last index";
    }
    if (!r100_gen::r100_checker(c.g)) {
        // The AA resolve of the valid streams: colour buffer 0's 64 lines of
        // 64 4-byte pixels, resolved into the texture buffer.
        for (const checker_property::stream& s : r100_gen::valid_streams(c.g)) {
            if (s.name != "AA resolve")
                continue;
            ASSERT_EQ(h.run(s).result, 0);
            for (uint32_t at = 0; at < 64 * 64 * 4; at += 4)
                ASSERT_EQ(dword(r100_gen::TEX, at), 0xC0C00000u) << at;
            EXPECT_NE(dword(r100_gen::TEX, 64 * 64 * 4), 0xC0C00000u) << "resolved past its lines";
        }
    }
    for (const checker_property::stream& s : r100_gen::effect_streams(c.g, false)) {
        const checker_property::outcome o = h.run(s);
        EXPECT_EQ(o.result, -EINVAL) << s.name;
        EXPECT_TRUE(o.holds()) << s.name << ": " << o.problems;
    }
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
