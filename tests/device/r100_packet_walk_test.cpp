// Every packet the pre-R600 checkers accept runs on the families 0 to 17
// model: a stream of each kind the R100 and R300 checkers take, on r100 and
// r300, draws into its colour buffer or clears the chip's own memory, and
// leaves nothing unrun. The hyper-Z and CMASK clears are accepted only from
// the owner of those features, which the walk's user process becomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/r100/cs_regs.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "device/vazodu_ioctl.h"
#include "sim/gpu/device.h"
#include "sim/gpu/r100/knobs.h"
#include "tests/device/checker_property.h"
#include "tests/device/packet_walk.h"
#include "tests/device/r100_generated_streams.h"

namespace {

using namespace r100cs;
using namespace r100_stream;
using namespace r100_gen;
using checker_property::harness;
using state = sim::gpu::r100_clear_record;
using step = packet_walk::step<state>;
// The plain criterion from the walk itself, for packets that neither draw nor clear and so leave
// no result of their own to compare.
constexpr auto runs = &packet_walk::runs<state>;

// A draw counts only when the first dword of the colour buffer equals this value exactly.
constexpr uint32_t COLOUR_FILL = 0xC0C00000;
// Families from 9 up take the r300 steps and ask for CMASK; family 8 and below take the r100
// steps.
constexpr uint32_t FAMILY_R300 = 9;
constexpr uint32_t INFO_WANT_HYPERZ = 7, INFO_WANT_CMASK = 8;

// Returned by value, so the record taken before a stream stays as it was while the clear counters
// move on.
state snapshot(harness& h)
{
    return sim::gpu::r100_clears(h.gpu());
}

// The earlier record goes unused because a draw is judged by the colour buffer; the parameter
// keeps the signature that cleared has too, so either fits a step.
bool drew(harness& h, const state&)
{
    return reinterpret_cast<const uint32_t*>(h.contents(CB))[0] == COLOUR_FILL;
}

// The counter is a template argument, so each instance is an ordinary function that a step can
// hold. Exactly one more clear must be counted: 3 before and 4 after passes, 3 and 5 fails.
template <uint64_t state::*Count>
bool cleared(harness& h, const state& before)
{
    // These three dwords repeat the payload of the clear packets in the step tables, so a change
    // to one needs the same change in the other.
    return snapshot(h).*Count == before.*Count + 1 && snapshot(h).last == std::vector<uint32_t>{0, 0x40, 0};
}

// The user process takes the feature (hyper-Z or CMASK) for its streams.
bool own(harness& h, uint32_t feature)
{
    // The request carries an address, not a value, so the 1 sits in a user block that is read back
    // afterwards.
    auto* value = reinterpret_cast<uint32_t*>(h.client().user_block(sizeof(uint32_t)));
    *value = 1;
    vazodu_info info{feature, 0, user_test::display_client::address(value)};
    // Success takes both a zero return and a 1 still in the block; a request that returns 0 but
    // changes the value to 0 counts as not owned.
    return h.client().request(VAZODU_REQ_INFO, info) == 0 && *value == 1;
}

// Every stream gets the same RELOCS table, whichever buffers its packets name.
checker_property::stream stream(words ib)
{
    return {"", std::move(ib), RELOCS, {}, true};
}

// Streams of the R100 group: the arrays and the maximum index come from the
// render-indexed packet, which the indexed draws then use.
std::vector<step> r100_steps()
{
    const words targets = detail::r100_targets();
    const words format = detail::r100_vertex_format(group::r100);
    // Serves as a draw in its own right and as the setup for both indexed draws. It must be
    // followed by reloc(VB), since it carries a vertex buffer offset. The last dword packs two
    // 16-bit indices, 0 and 1, matching the count of 2.
    const words indexed = pkt3(PACKET3_3D_RNDR_GEN_INDX_PRIM, {0, 255, 0, vf(PRIM_WALK_IND, 2), 0x00010000});
    return {
        {PACKET3_3D_RNDR_GEN_INDX_PRIM, "3D_RNDR_GEN_INDX_PRIM", stream(cat({targets, indexed, reloc(VB)})), drew},
        {PACKET3_3D_DRAW_VBUF, "3D_DRAW_VBUF",
         stream(cat({targets, format, one_array(VB, 4), pkt3(PACKET3_3D_DRAW_VBUF, {0, vf(PRIM_WALK_LIST, 64)})})), drew},
        {PACKET3_3D_DRAW_IMMD, "3D_DRAW_IMMD",
         stream(cat({targets, format, pkt3(PACKET3_3D_DRAW_IMMD, {0, vf(PRIM_WALK_RING, 3), 1, 2, 3, 4, 5, 6})})), drew},
        {PACKET3_3D_DRAW_INDX, "3D_DRAW_INDX",
         stream(cat({targets, indexed, reloc(VB), pkt3(PACKET3_3D_DRAW_INDX, {0, vf(PRIM_WALK_IND, 2), 0x00010000})})),
         drew},
        {PACKET3_3D_DRAW_IMMD_2, "3D_DRAW_IMMD_2",
         stream(cat({targets, format, pkt3(PACKET3_3D_DRAW_IMMD_2, {vf(PRIM_WALK_RING, 3), 1, 2, 3, 4, 5, 6})})), drew},
        {PACKET3_3D_DRAW_INDX_2, "3D_DRAW_INDX_2",
         stream(cat({targets, indexed, reloc(VB), pkt3(PACKET3_INDX_BUFFER, {INDX_BUFFER_TO_INDEX_PORT, 0, 1}), reloc(IDX),
                     pkt3(PACKET3_3D_DRAW_INDX_2, {vf(PRIM_WALK_IND, 2)})})),
         drew},
    };
}

std::vector<step> r300_steps()
{
    const words targets = detail::r300_targets(group::r300);
    // Two dwords per vertex for the immediate draws: 3 vertices take the 6 dwords that follow the
    // vf word.
    const words size = regs(R300_VAP_VTX_SIZE.offset, {2});
    // Here registers and a separate array packet supply the index limit and the array that the
    // R100 streams get from the render-indexed packet. The vertex size of 4 agrees with the
    // array's 4.
    const words indices = cat({regs(R300_VAP_VF_MAX_VTX_INDX.offset, {255}), regs(R300_VAP_VTX_SIZE.offset, {4}),
                               one_array(VB, 4)});
    return {
        {PACKET3_3D_DRAW_VBUF, "3D_DRAW_VBUF",
         stream(cat({targets, regs(R300_VAP_VTX_SIZE.offset, {4}), one_array(VB, 4),
                     pkt3(PACKET3_3D_DRAW_VBUF, {0, vf(PRIM_WALK_LIST, 64)})})),
         drew},
        {PACKET3_3D_DRAW_IMMD, "3D_DRAW_IMMD",
         stream(cat({targets, size, pkt3(PACKET3_3D_DRAW_IMMD, {0, vf(PRIM_WALK_RING, 3), 1, 2, 3, 4, 5, 6})})), drew},
        {PACKET3_3D_DRAW_INDX, "3D_DRAW_INDX",
         stream(cat({targets, indices, pkt3(PACKET3_3D_DRAW_INDX, {0, vf(PRIM_WALK_IND, 2), 0x00010000})})), drew},
        {PACKET3_3D_DRAW_IMMD_2, "3D_DRAW_IMMD_2",
         stream(cat({targets, size, pkt3(PACKET3_3D_DRAW_IMMD_2, {vf(PRIM_WALK_RING, 3), 1, 2, 3, 4, 5, 6})})), drew},
        {PACKET3_3D_DRAW_INDX_2, "3D_DRAW_INDX_2",
         stream(cat({targets, indices, pkt3(PACKET3_INDX_BUFFER, {INDX_BUFFER_TO_INDEX_PORT, 0, 1}), reloc(IDX),
                     pkt3(PACKET3_3D_DRAW_INDX_2, {vf(PRIM_WALK_IND, 2)})})),
         drew},
        {PACKET3_3D_CLEAR_CMASK, "3D_CLEAR_CMASK", stream(pkt3(PACKET3_3D_CLEAR_CMASK, {0, 0x40, 0})),
         cleared<&state::cmask>},
    };
}

// What both groups' checkers take alike.
std::vector<step> common_steps(const std::vector<step>& group_steps, group g)
{
    // The group picks the register setup, so g has to agree with the family that chose
    // group_steps.
    const words targets = g == group::r100 ? detail::r100_targets() : detail::r300_targets(g);
    const words format = g == group::r100 ? detail::r100_vertex_format(g) : regs(R300_VAP_VTX_SIZE.offset, {4});
    // NOP and INDX_BUFFER only have to run, as no draw follows them. The 3D_LOAD_VBPNTR stream
    // splits the 4-dword vertex into two arrays of 2, each with its own relocation; 128 vertices
    // of 8 bytes take 1024 bytes, so the array at 0 ends before the one at 2048.
    std::vector<step> out{
        {PACKET3_NOP, "NOP", stream(pkt3(PACKET3_NOP, {0})), runs},
        {PACKET3_3D_LOAD_VBPNTR, "3D_LOAD_VBPNTR",
         stream(cat({targets, format, pkt3(PACKET3_3D_LOAD_VBPNTR, {2, vbpntr_pair(2, 2), 0, 2048}), reloc(VB),
                     reloc(VB), pkt3(PACKET3_3D_DRAW_VBUF_2, {vf(PRIM_WALK_LIST, 128)})})),
         drew},
        {PACKET3_INDX_BUFFER, "INDX_BUFFER", stream(cat({pkt3(PACKET3_INDX_BUFFER, {INDX_BUFFER_TO_INDEX_PORT, 0, 16}), reloc(IDX)})), runs},
        {PACKET3_3D_DRAW_VBUF_2, "3D_DRAW_VBUF_2",
         stream(cat({targets, format, one_array(VB, 4), pkt3(PACKET3_3D_DRAW_VBUF_2, {vf(PRIM_WALK_LIST, 64)})})), drew},
        {PACKET3_3D_CLEAR_ZMASK, "3D_CLEAR_ZMASK", stream(pkt3(PACKET3_3D_CLEAR_ZMASK, {0, 0x40, 0})),
         cleared<&state::zmask>},
        {PACKET3_3D_CLEAR_HIZ, "3D_CLEAR_HIZ", stream(pkt3(PACKET3_3D_CLEAR_HIZ, {0, 0x40, 0})), cleared<&state::hiz>},
    };
    out.insert(out.end(), group_steps.begin(), group_steps.end());
    return out;
}

struct board_case {
    // Also becomes the test name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* board;
    group g;
};

class R100PacketWalk : public ::testing::TestWithParam<board_case> {};

TEST_P(R100PacketWalk, EveryAcceptedPacketRuns)
{
    const board_case& c = GetParam();
    checker_property::board_setup setup{c.board, "gfx", VAZODU_RING_GFX, {}};
    // Buffers keep the order of BO_BYTES; drew later picks the colour buffer out by CB.
    for (uint32_t bytes : BO_BYTES)
        setup.buffers.push_back({bytes, VAZODU_GEM_DOMAIN_VRAM});
    harness h(setup);
    ASSERT_TRUE(h.ready()) << h.log();
    // Read from the device that came up, while c.g comes from the table; a new board needs a group
    // that matches its family.
    const bool r300 = h.rdev()->family >= FAMILY_R300;
    ASSERT_TRUE(own(h, INFO_WANT_HYPERZ));
    // Only the r300 steps hold a CMASK clear, so r100 does not ask for it.
    if (r300)
        ASSERT_TRUE(own(h, INFO_WANT_CMASK));
    const std::vector<step> steps = common_steps(r300 ? r300_steps() : r100_steps(), c.g);
    // Each group's own packets are named by the other's steps too, so an
    // opcode one group refuses is still a known one.
    std::vector<step> all = steps;
    // These entries carry an empty stream. Draws both groups share, such as 3D_DRAW_VBUF,
    // therefore appear twice in the list, first with their real stream.
    for (const step& s : r300 ? r100_steps() : r300_steps())
        all.push_back({s.opcode, s.name, {}, runs, 1, 0});
    // The lambda builds a minimal packet, one zero dword, for a given opcode, and the last
    // argument gives the log text that marks an opcode as unknown.
    packet_walk::walk<state>(h, h.rdev()->family, all, snapshot,
                             {256, [](uint32_t op) { return pkt3(op, {0}); }, RELOCS,
                              packet_walk::unknown_line("Packet3 opcode %x not supported")});
}

INSTANTIATE_TEST_SUITE_P(Boards, R100PacketWalk,
                         ::testing::Values(board_case{"r100", group::r100}, board_case{"r300", group::r300}),
                         [](const ::testing::TestParamInfo<board_case>& info) { return std::string(info.param.board); });

}  // namespace
