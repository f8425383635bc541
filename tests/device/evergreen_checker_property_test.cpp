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
#include "tests/device/stream_mutator.h"

namespace {

using namespace eg_cs;
using namespace stream_mutator;

constexpr uint32_t BYTES = 16 << 10;
enum : uint32_t { COLOUR, DEPTH, SPARE };

packet pk(uint32_t opcode, words payload, const char* what)
{
    return {r600_stream::pkt3(opcode, std::move(payload)), part::packet, what};
}
packet ctx(uint32_t reg, words values, const char* what = "context register")
{
    return {r600_stream::set_regs(r600::PACKET3_SET_CONTEXT_REG, CONTEXT_WINDOW.first, reg32{reg}, std::move(values)),
            part::packet, what};
}
packet reloc(uint32_t i)
{
    return {r600_stream::reloc(i), part::reloc, "relocation"};
}
packet draw()
{
    return pk(r600::PACKET3_DRAW_INDEX_AUTO, {3, 2}, "draw");
}

std::vector<packet> colour_target(uint32_t mode = ARRAY_1D_TILED_THIN1)
{
    const uint32_t cb = CB_COLOR0_BASE[0].offset;
    return {ctx(cb, {0}),
            reloc(COLOUR),
            ctx(cb + CB_PITCH, {64 / 8 - 1, 64 * 64 / 64 - 1, 0}),
            ctx(cb + CB_INFO, {CB_FORMAT.make(26) | CB_ARRAY_MODE.make(mode)}),
            reloc(COLOUR),
            ctx(cb + CB_ATTRIB, {0}),
            reloc(COLOUR),
            ctx(CB_TARGET_MASK.offset, {0xF})};
}
std::vector<packet> depth_target()
{
    return {ctx(DB_DEPTH_SIZE.offset, {64 / 8 - 1, 64 * 64 / 64 - 1}),
            ctx(DB_DEPTH_VIEW.offset, {0}),
            ctx(DB_Z_INFO.offset, {DB_FORMAT.make(3) | DB_ARRAY_MODE.make(ARRAY_1D_TILED_THIN1)}),
            reloc(DEPTH),
            ctx(DB_STENCIL_INFO.offset, {0}),
            ctx(DB_Z_READ_BASE.offset, {0}),
            reloc(DEPTH),
            ctx(DB_Z_WRITE_BASE.offset, {0}),
            reloc(DEPTH),
            ctx(DB_DEPTH_CONTROL.offset, {DB_Z_ENABLE.mask()})};
}
std::vector<packet> no_depth()
{
    return {ctx(DB_DEPTH_CONTROL.offset, {0})};
}

shape make(std::string name, std::initializer_list<std::vector<packet>> parts)
{
    shape s{std::move(name), {}, {COLOUR, DEPTH, SPARE}, {VAZODU_CS_KEEP_TILING_FLAGS, VAZODU_CS_RING_GFX, 0}};
    for (const auto& p : parts)
        s.packets.insert(s.packets.end(), p.begin(), p.end());
    return s;
}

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

class EvergreenCheckerProperty : public ::testing::TestWithParam<const char*> {};

TEST_P(EvergreenCheckerProperty, RefusedChangesNothingAndAcceptedStaysInside)
{
    checker_property::harness h({GetParam(),
                                 "gfx",
                                 VAZODU_RING_GFX,
                                 {{BYTES, VAZODU_GEM_DOMAIN_VRAM}, {BYTES, VAZODU_GEM_DOMAIN_VRAM},
                                  {BYTES, VAZODU_GEM_DOMAIN_VRAM}},
                                 {VAZODU_CS_KEEP_TILING_FLAGS, VAZODU_CS_RING_GFX, 0}});
    ASSERT_TRUE(h.ready()) << h.log();
    const checker_property::tally t = h.run_all(generate(shapes(), pm4_rules(), 75, 0xE6));
    EXPECT_GT(t.accepted, 20u);
    EXPECT_GT(t.refused, 20u);
}

INSTANTIATE_TEST_SUITE_P(Boards, EvergreenCheckerProperty, ::testing::Values("cypress", "cayman"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
