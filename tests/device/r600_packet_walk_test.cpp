// Every packet the R600 graphics checker accepts runs on the R600 and RV7xx
// models: a stream of each kind the checker takes, on r600, rv670 and rv770,
// leaves its state or effect in the model and nothing unrun.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/r600/cs_packets.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "sim/gpu/device.h"
#include "sim/gpu/r600/knobs.h"
#include "tests/device/checker_property.h"
#include "tests/device/packet_walk.h"
#include "tests/device/r600_packet_walk.h"
#include "tests/device/r600_shapes.h"

namespace {

using namespace r600_shapes;
using namespace r600_packet_walk;

// Bounds for packets that not all families take. A step carries them after its check, first family
// and then last; a first of 0 leaves the lower end open, and leaving out the last leaves the upper
// end open.
constexpr uint32_t FAMILY_RV610 = 28, FAMILY_RS780 = 33, FAMILY_RV670_LAST = 34;

// A configuration register a stream may set with no check.
uint32_t safe_config_register()
{
    // Registers are four bytes apart, and both ends of the range are included. The first one the
    // checker calls safe is as good as another.
    for (uint32_t r = CONFIG_REG_FIRST; r <= CONFIG_REG_LAST; r += 4)
        if (r600_cs_reg_is_safe(r))
            return r;
    // Zero means that none was found; the test asserts against it before it builds the steps.
    return 0;
}

// The buffers are always given in the order COLOUR, DEPTH, SPARE, the same order in which the test
// lists them for the harness.
checker_property::stream stream(std::initializer_list<std::vector<packet>> parts)
{
    return valid(make("", parts, {COLOUR, DEPTH, SPARE}));
}

std::vector<step> steps()
{
    // One register serves the copy to a register, the register wait and the SET_CONFIG_REG steps,
    // so the lambdas that check it capture it by value.
    const uint32_t config = safe_config_register();
    // 64 rows at a pitch of 64 four-byte texels: a whole buffer.
    const uint32_t texture[] = {1 | (ARRAY_LINEAR_ALIGNED << 3) | (7u << 8) | (63u << 19), 63 | (26u << 26), 0, 0, 0,
                                0, RESOURCE_KIND_TEXTURE << 30};
    // Wraps a draw that needs no relocation of its own in the state it depends on: a colour target
    // to draw into and depth turned off. The indexed draw is written out in full because its
    // relocation has to follow it.
    const auto target = [](packet draw_packet) {
        return stream({colour_target(), no_depth(), {draw_packet}});
    };
    // Sets up stream-out buffer 0 over the whole of SPARE, with the size in dwords, and appends
    // the packets under test. The base register takes the relocation right behind it, so the order
    // of these entries matters.
    const auto streamout = [](std::vector<packet> then) {
        std::vector<packet> p{ctx(VGT_STRMOUT_EN, {1}), ctx(VGT_STRMOUT_BUFFER_EN, {1}),
                              ctx(VGT_STRMOUT_BUFFER_SIZE[0], {BYTES / 4}), ctx(VGT_STRMOUT_BUFFER_BASE[0], {0}),
                              reloc(SPARE)};
        p.insert(p.end(), then.begin(), then.end());
        return p;
    };
    // The steps shared with the other group come first, built with this file's stream().
    std::vector<step> out = common_steps(stream);
    out.insert(out.end(), {
        {PACKET3_SET_PREDICATION, "SET_PREDICATION",
         stream({{pk(PACKET3_SET_PREDICATION, {0x100, PREDICATION_OP.make(1)}, "predication"), reloc(SPARE)}}),
         [](harness& h, const state&) {
             const state s = snapshot(h);
             // The address is compared in full, so the check covers both the relocation and the
             // packet's own offset of 0x100.
             return PREDICATION_OP.get(s.predication) == 1 && s.predication_address == h.address(SPARE) + 0x100;
         }},
        {PACKET3_START_3D_CMDBUF, "START_3D_CMDBUF", stream({{pk(PACKET3_START_3D_CMDBUF, {0}, "start 3D")}}),
         [](harness& h, const state& before) { return snapshot(h).starts_3d == before.starts_3d + 1; }, 0,
         FAMILY_RV670_LAST},
        {PACKET3_DRAW_INDEX_IMMD_BE, "DRAW_INDEX_IMMD_BE", target(pk(PACKET3_DRAW_INDEX_IMMD_BE, {3, 0, 0}, "draw")),
         drew},
        {PACKET3_DRAW_INDEX, "DRAW_INDEX",
         stream({colour_target(), no_depth(), {pk(PACKET3_DRAW_INDEX, {0x200, 0, 3, 0}, "indexed draw"), reloc(SPARE)}}),
         drew},
        {PACKET3_DRAW_INDEX_AUTO, "DRAW_INDEX_AUTO", target(draw()), drew},
        {PACKET3_DRAW_INDEX_IMMD, "DRAW_INDEX_IMMD", target(pk(PACKET3_DRAW_INDEX_IMMD, {3, 0, 0}, "draw")), drew},
        {PACKET3_COPY_DW, "COPY_DW memory to a register",
         stream({{pk(PACKET3_COPY_DW, {COPY_DW_SRC_MEMORY.mask(), 0x10, 0, config / 4, 0}, "copy"), reloc(DEPTH)}}),
         [config](harness& h, const state&) { return value_of(h, config) == filled(DEPTH, 4); }},
        {PACKET3_WAIT_REG_MEM, "WAIT_REG_MEM on a register",
         stream({{pk(PACKET3_WAIT_REG_MEM, {WAIT_FUNCTION.make(WAIT_FUNCTION_EQUAL), config / 4, 0, 0, 0, 10}, "wait")}}),
         runs},
        {PACKET3_SET_CONFIG_REG, "SET_CONFIG_REG",
         stream({{reg(PACKET3_SET_CONFIG_REG, CONFIG_REG_FIRST, reg32{config}, {0x1234}, "config")}}),
         [config](harness& h, const state&) { return value_of(h, config) == 0x1234; }},
        {PACKET3_SET_CONFIG_REG, "SET_CONFIG_REG of no register",
         stream({{reg(PACKET3_SET_CONFIG_REG, CONFIG_REG_FIRST, reg32{config}, {}, "config")}}),
         runs},
        {PACKET3_SET_CONTEXT_REG, "SET_CONTEXT_REG", stream({{ctx(CB_TARGET_MASK, {0xA})}}),
         [](harness& h, const state&) { return value_of(h, CB_TARGET_MASK.offset) == 0xA; }},
        {PACKET3_SET_CONTEXT_REG, "SET_CONTEXT_REG of no register", stream({{ctx(CB_TARGET_MASK, {})}}),
         runs},
        {PACKET3_SET_ALU_CONST, "SET_ALU_CONST",
         stream({{reg(PACKET3_SET_ALU_CONST, ALU_CONST_FIRST, reg32{ALU_CONST_FIRST + 16}, {0x3F800000}, "ALU")}}),
         [](harness& h, const state&) { return value_of(h, ALU_CONST_FIRST + 16) == 0x3F800000; }},
        {PACKET3_SET_BOOL_CONST, "SET_BOOL_CONST",
         stream({{reg(PACKET3_SET_BOOL_CONST, BOOL_CONST_FIRST, reg32{BOOL_CONST_FIRST}, {5}, "bool")}}),
         [](harness& h, const state&) { return value_of(h, BOOL_CONST_FIRST) == 5; }},
        {PACKET3_SET_LOOP_CONST, "SET_LOOP_CONST",
         stream({{reg(PACKET3_SET_LOOP_CONST, LOOP_CONST_FIRST, reg32{LOOP_CONST_FIRST + 4}, {6}, "loop")}}),
         [](harness& h, const state&) { return value_of(h, LOOP_CONST_FIRST + 4) == 6; }},
        {PACKET3_SET_RESOURCE, "SET_RESOURCE vertex buffer",
         stream({{pk(PACKET3_SET_RESOURCE, {7 * 160, 0x40, BYTES - 0x41, 0, 0, 0, 0, RESOURCE_KIND_VERTEX << 30},
                     "vertex buffer"),
                  reloc(SPARE)}}),
         [](harness& h, const state&) {
             // A resource takes seven dwords, so number 160 starts at dword 1120, byte 4480 of the
             // range. Its size word is one less than the size: starting at 0x40, BYTES - 0x41
             // makes the last byte fall on the buffer's last one.
             return value_of(h, RESOURCE_FIRST + 7 * 160 * 4) == static_cast<uint32_t>(h.address(SPARE) + 0x40);
         }},
        {PACKET3_SET_RESOURCE, "SET_RESOURCE texture",
         stream({{pk(PACKET3_SET_RESOURCE,
                     {0, texture[0], texture[1], texture[2], texture[3], texture[4], texture[5], texture[6]}, "texture"),
                  reloc(SPARE), reloc(SPARE)}}),
         [](harness& h, const state&) {
             // The texture's base is its third dword, 8 bytes in, and counts in units of 256
             // bytes. The packet takes two relocations, here both to SPARE.
             return value_of(h, RESOURCE_FIRST + 8) == static_cast<uint32_t>(h.address(SPARE) >> 8);
         }},
        {PACKET3_SET_SAMPLER, "SET_SAMPLER",
         stream({{reg(PACKET3_SET_SAMPLER, SAMPLER_FIRST, reg32{SAMPLER_FIRST}, {7, 8, 9}, "sampler")}}),
         [](harness& h, const state&) { return value_of(h, SAMPLER_FIRST + 8) == 9; }},
        {PACKET3_SET_CTL_CONST, "SET_CTL_CONST",
         stream({{reg(PACKET3_SET_CTL_CONST, CTL_CONST_FIRST, reg32{CTL_CONST_FIRST}, {10}, "control")}}),
         [](harness& h, const state&) { return value_of(h, CTL_CONST_FIRST) == 10; }},
        {PACKET3_STRMOUT_BASE_UPDATE, "STRMOUT_BASE_UPDATE",
         stream({streamout({pk(PACKET3_STRMOUT_BASE_UPDATE, {0, 0}, "base update"), reloc(SPARE)})}),
         [](harness& h, const state&) {
             // The stream set this register to offset 0 in SPARE before the update, so the value
             // expected is the buffer's address in 256-byte units.
             return value_of(h, VGT_STRMOUT_BUFFER_BASE[0].offset) == static_cast<uint32_t>(h.address(SPARE) >> 8);
         },
         FAMILY_RS780},
        {PACKET3_SURFACE_BASE_UPDATE, "SURFACE_BASE_UPDATE",
         stream({{pk(PACKET3_SURFACE_BASE_UPDATE, {0x3}, "surface base update")}}),
         [](harness& h, const state&) { return snapshot(h).surface_base_update == 0x3; }, FAMILY_RV610,
         FAMILY_RV670_LAST},
    });
    return out;
}

class R600PacketWalk : public ::testing::TestWithParam<const char*> {};

TEST_P(R600PacketWalk, EveryAcceptedPacketRuns)
{
    // Three buffers of BYTES in VRAM, which the streams refer to by position as COLOUR, DEPTH and
    // SPARE.
    harness h({GetParam(),
               "gfx",
               VAZODU_RING_GFX,
               {{BYTES, VAZODU_GEM_DOMAIN_VRAM}, {BYTES, VAZODU_GEM_DOMAIN_VRAM}, {BYTES, VAZODU_GEM_DOMAIN_VRAM}},
               {}});
    ASSERT_TRUE(h.ready()) << h.log();
    // Checked before steps() is called, since a register of 0 would go into several of its
    // streams.
    ASSERT_NE(safe_config_register(), 0u);
    // Beyond the steps, the walk is given the opcode count of 256, a maker of one-operand packets
    // for any opcode, the buffers to use and the line that reports an unknown opcode.
    packet_walk::walk<state>(h, h.rdev()->family, steps(), snapshot,
                             {256, [](uint32_t op) { return r600_stream::pkt3(op, {0}); }, {COLOUR, DEPTH, SPARE},
                              packet_walk::unknown_line("Packet3 opcode %x not supported")});
}

// Three boards, so that steps bounded by family meet devices on different sides of their bounds.
// The board's name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(Boards, R600PacketWalk, ::testing::Values("r600", "rv670", "rv770"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
