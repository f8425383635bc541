// Every packet the Evergreen graphics checker accepts runs on the Evergreen
// model: a stream of each kind the checker takes, on cypress, leaves its
// state or effect in the model and nothing unrun.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/evergreen/cs.h"
#include "asic/evergreen/cs_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "sim/gpu/device.h"
#include "sim/gpu/r600/knobs.h"
#include "tests/device/checker_property.h"
#include "tests/device/evergreen_shapes.h"
#include "tests/device/packet_walk.h"
#include "tests/device/r600_packet_walk.h"

namespace {

using namespace evergreen_shapes;
using namespace r600_packet_walk;
using r600::COPY_DW_DST_MEMORY, r600::COPY_DW_SRC_MEMORY, r600::EOP_DATA_SEL, r600::EOP_DATA_SEL_64;

// Builds one table of steps, each joining an opcode, a name, a stream and a check of what the
// stream left behind, and hands it to packet_walk::walk on a cypress harness. Streams come from
// the packet lists of evergreen_shapes through stream, or through draw_stream where a colour
// target and index state must come first. The checks read a snapshot of the model, a register
// value or a dword of a buffer; the steps that leave nothing to read use runs. The steps shared
// with r600 are built by the same stream function and stand ahead of the ones listed here.
constexpr uint32_t FAMILY_CAYMAN = 50;

// The first register of [first, last] a stream may name with no check.
uint32_t safe_register(uint32_t first, uint32_t last)
{
    // Register offsets are in bytes, so the scan moves by 4, and last is itself tested.
    for (uint32_t r = first; r <= last; r += 4)
        if (evergreen_reg_is_safe(evergreen_reg_safe_bm.data(), r))
            return r;
    // 0 tells that the range holds no safe register.
    return 0;
}

// Joins the parts in order into one stream. make names all three buffers and the graphics ring's
// flags, so a part may relocate against COLOUR, DEPTH or SPARE without listing them.
checker_property::stream stream(std::initializer_list<std::vector<packet>> parts)
{
    return valid(make("", parts));
}

// A draw packet after a colour target, and an index buffer where it fetches
// from one.
checker_property::stream draw_stream(std::vector<packet> draw_packets)
{
    // The index buffer lies 0x100 bytes into SPARE and holds 64 indices. The relocation must
    // directly follow the INDEX_BASE packet it belongs to.
    std::vector<packet> index{pk(PACKET3_INDEX_BUFFER_SIZE, {64}, "index buffer size"),
                              pk(PACKET3_INDEX_BASE, {0x100, 0}, "index base"), reloc(SPARE)};
    // The draw goes last, so the index size and base are already set when it is reached. With an
    // empty list only the set-up remains, which is all that the INDEX_BASE step needs.
    index.insert(index.end(), draw_packets.begin(), draw_packets.end());
    // Depth is switched off by a write of 0 to DB_DEPTH_CONTROL, so these draws need no depth
    // target.
    return stream({colour_target(), no_depth(), index});
}

// Holds when the model counts exactly one dispatch more than in before; a dispatch that ran twice
// fails as well as one that never ran.
bool dispatched(harness& h, const state& before)
{
    return snapshot(h).dispatches == before.dispatches + 1;
}

// Returns the table the walk runs. Packet addresses are in bytes while word and filled count
// dwords: EVENT_WRITE_EOS writes at 0x200, and its check reads word 0x80.
std::vector<step> steps()
{
    using namespace r600;
    // Looked up in the checker's bitmap rather than fixed, so the SET_CONFIG_REG steps keep to a
    // register that needs no relocation or value check.
    const uint32_t config = safe_register(CONFIG_WINDOW.first, CONFIG_WINDOW.last);
    // The last offset is included in the scan, hence SAFE_BM_END - 4. ctx and value_of take this
    // byte offset, but COPY_DW and WAIT_REG_MEM name the register by dword, as context / 4.
    const uint32_t context = safe_register(CONTEXT_WINDOW.first, SAFE_BM_END - 4);
    const uint32_t indirect = SET_BASE_DRAW_INDIRECT;
    // The selectors go in the second payload dword of CP_DMA, the source's and the destination's
    // alike.
    const uint32_t gds_src = eg_cs::CP_DMA_SRC_SEL.make(eg_cs::CP_DMA_SEL_GDS);
    const uint32_t gds_dst = eg_cs::CP_DMA_DST_SEL.make(eg_cs::CP_DMA_SEL_GDS);
    const uint32_t data_src = eg_cs::CP_DMA_SRC_SEL.make(eg_cs::CP_DMA_SEL_DATA);
    // These bits go in the command dword beside the byte count. The global data share steps set
    // the one for each end that lies in the share, along with that end's selector.
    const uint32_t sas = CP_DMA_SRC_SPACE.mask(), das = CP_DMA_DST_SPACE.mask();
    // common_steps takes the function itself, so the shared steps get this file's buffers and
    // flags.
    std::vector<step> out = common_steps(stream);
    // The checks run after this function has returned, so those that need config or context
    // capture them by value.
    out.insert(out.end(), {
        {PACKET3_SET_BASE, "SET_BASE", stream({{pk(PACKET3_SET_BASE, {indirect, 0, 0}, "base"), reloc(SPARE)}}),
         [](harness& h, const state&) { return snapshot(h).indirect_base == h.address(SPARE); }},
        // The context goes to the clear state the ring's preamble gave the
        // CP: the target mask to its 0xF, a register the preamble leaves out
        // to 0.
        {PACKET3_CLEAR_STATE, "CLEAR_STATE",
         stream({{ctx(eg_cs::CB_TARGET_MASK.offset, {0x3}), ctx(eg_cs::CB_COLOR0_BASE[0].offset + eg_cs::CB_PITCH, {7}),
                  pk(PACKET3_CLEAR_STATE, {0}, "clear state")}}),
         [](harness& h, const state&) {
             // The stream wrote 0x3 and 7 beforehand, so neither expected value can be left over
             // from its own writes.
             return value_of(h, eg_cs::CB_TARGET_MASK.offset) == 0xF &&
                    value_of(h, eg_cs::CB_COLOR0_BASE[0].offset + eg_cs::CB_PITCH) == 0;
         }},
        {PACKET3_INDEX_BUFFER_SIZE, "INDEX_BUFFER_SIZE", stream({{pk(PACKET3_INDEX_BUFFER_SIZE, {77}, "size")}}),
         [](harness& h, const state&) { return snapshot(h).index_count == 77; }},
        {PACKET3_DEALLOC_STATE, "DEALLOC_STATE", stream({{pk(PACKET3_DEALLOC_STATE, {0}, "dealloc")}}), runs,
         FAMILY_CAYMAN},
        {PACKET3_DISPATCH_DIRECT, "DISPATCH_DIRECT", draw_stream({pk(PACKET3_DISPATCH_DIRECT, {1, 1, 1, 1}, "dispatch")}),
         dispatched},
        {PACKET3_DISPATCH_INDIRECT, "DISPATCH_INDIRECT",
         draw_stream({pk(PACKET3_DISPATCH_INDIRECT, {0x40, 1}, "dispatch"), reloc(SPARE)}), dispatched},
        {PACKET3_SET_PREDICATION, "SET_PREDICATION",
         stream({{pk(PACKET3_SET_PREDICATION, {0x100, PREDICATION_OP.make(2)}, "predication"), reloc(SPARE)}}),
         [](harness& h, const state&) {
             // One snapshot serves both comparisons: the operation from the second payload dword,
             // and the address, which is the first dword's 0x100 added to SPARE's base.
             const state s = snapshot(h);
             return PREDICATION_OP.get(s.predication) == 2 && s.predication_address == h.address(SPARE) + 0x100;
         }},
        {PACKET3_DRAW_INDIRECT, "DRAW_INDIRECT",
         draw_stream({pk(PACKET3_SET_BASE, {indirect, 0, 0}, "base"), reloc(SPARE),
                      pk(PACKET3_DRAW_INDIRECT, {0x10, 0}, "indirect draw")}),
         drew},
        {PACKET3_DRAW_INDEX_INDIRECT, "DRAW_INDEX_INDIRECT",
         draw_stream({pk(PACKET3_SET_BASE, {indirect, 0, 0}, "base"), reloc(SPARE),
                      pk(PACKET3_DRAW_INDEX_INDIRECT, {0x20, 0}, "indexed indirect draw")}),
         drew},
        {PACKET3_INDEX_BASE, "INDEX_BASE", draw_stream({}),
         [](harness& h, const state&) { return snapshot(h).index_base == h.address(SPARE) + 0x100; }},
        {PACKET3_DRAW_INDEX_2, "DRAW_INDEX_2",
         draw_stream({pk(PACKET3_DRAW_INDEX_2, {64, 0x200, 0, 3, 0}, "indexed draw"), reloc(SPARE)}), drew},
        {PACKET3_DRAW_INDEX_OFFSET, "DRAW_INDEX_OFFSET", draw_stream({pk(PACKET3_DRAW_INDEX_OFFSET, {0, 3, 0}, "draw")}),
         drew},
        {PACKET3_DRAW_INDEX, "DRAW_INDEX",
         draw_stream({pk(PACKET3_DRAW_INDEX, {0x200, 0, 3, 0}, "indexed draw"), reloc(SPARE)}), drew},
        {PACKET3_DRAW_INDEX_AUTO, "DRAW_INDEX_AUTO", draw_stream({draw()}), drew},
        {PACKET3_DRAW_INDEX_IMMD, "DRAW_INDEX_IMMD", draw_stream({pk(PACKET3_DRAW_INDEX_IMMD, {3, 0, 0}, "draw")}),
         drew},
        {PACKET3_DRAW_INDEX_MULTI_AUTO, "DRAW_INDEX_MULTI_AUTO",
         draw_stream({pk(PACKET3_DRAW_INDEX_MULTI_AUTO, {1, 3, 0}, "draw")}), drew},
        {PACKET3_DRAW_INDEX_OFFSET_2, "DRAW_INDEX_OFFSET_2",
         draw_stream({pk(PACKET3_DRAW_INDEX_OFFSET_2, {64, 0, 3, 0}, "draw")}), drew},
        {PACKET3_COPY_DW, "COPY_DW memory to a context register",
         stream({{pk(PACKET3_COPY_DW, {COPY_DW_SRC_MEMORY.mask(), 0x10, 0, context / 4, 0}, "copy"), reloc(DEPTH)}}),
         [context](harness& h, const state&) { return value_of(h, context) == filled(DEPTH, 4); }},
        {PACKET3_COPY_DW, "COPY_DW a context register to memory",
         stream({{ctx(context, {0xC0FFEE}),
                  pk(PACKET3_COPY_DW, {COPY_DW_DST_MEMORY.mask(), context / 4, 0, 0x30, 0}, "copy"), reloc(SPARE)}}),
         [](harness& h, const state&) { return word(h, SPARE, 0xC) == 0xC0FFEE; }},
        {PACKET3_WAIT_REG_MEM, "WAIT_REG_MEM on a context register",
         stream({{ctx(context, {5}),
                  pk(PACKET3_WAIT_REG_MEM, {WAIT_FUNCTION.make(WAIT_FUNCTION_EQUAL), context / 4, 0, 5, 0xFF, 10}, "wait")}}),
         runs},
        {PACKET3_CP_DMA, "CP_DMA of the packet's data",
         stream({{pk(PACKET3_CP_DMA, {0xABCD, data_src, 0x400, 0, 0x40}, "CP DMA"), reloc(SPARE)}}),
         [](harness& h, const state&) {
             // 0x40 bytes at 0x400 are the 16 dwords 0x100 to 0x10F. The first and last must hold
             // the data, and dword 0x110 must keep its fill, which shows the write stopped at its
             // count.
             return word(h, SPARE, 0x100) == 0xABCD && word(h, SPARE, 0x10F) == 0xABCD &&
                    word(h, SPARE, 0x110) == filled(SPARE, 0x110);
         }},
        {PACKET3_CP_DMA, "CP_DMA through the global data share",
         stream({{pk(PACKET3_CP_DMA, {0x40, gds_dst, 0x80, 0, das | 0x40}, "to GDS"), reloc(DEPTH),
                  pk(PACKET3_CP_DMA, {0x80, gds_src | gds_dst, 0x100, 0, sas | das | 0x40}, "within GDS"),
                  pk(PACKET3_CP_DMA, {0x100, gds_src, 0x400, 0, sas | 0x40}, "from GDS"), reloc(SPARE)}}),
         [](harness& h, const state&) {
             // The data goes from DEPTH byte 0x40 to share offset 0x80, on to 0x100, then to SPARE
             // byte 0x400. DEPTH dwords 0x10 to 0x1F thus arrive as SPARE dwords 0x100 to 0x10F.
             // The middle copy touches no buffer and so has no relocation.
             return word(h, SPARE, 0x100) == filled(DEPTH, 0x10) && word(h, SPARE, 0x10F) == filled(DEPTH, 0x1F);
         }},
        {PACKET3_EVENT_WRITE_EOS, "EVENT_WRITE_EOS",
         stream({{pk(PACKET3_EVENT_WRITE_EOS, {0x1F, 0x200, 0, 9}, "end of stream"), reloc(SPARE)}}),
         [](harness& h, const state&) { return word(h, SPARE, 0x80) == 9; }},
        {PACKET3_SET_CONFIG_REG, "SET_CONFIG_REG",
         stream({{{r600_stream::cfg(reg32{config}, {0x1234}), part::packet, "config"}}}),
         [config](harness& h, const state&) { return value_of(h, config) == 0x1234; }},
        {PACKET3_SET_CONFIG_REG, "SET_CONFIG_REG of no register",
         stream({{{r600_stream::cfg(reg32{config}, {}), part::packet, "config"}}}), runs},
        {PACKET3_SET_CONTEXT_REG, "SET_CONTEXT_REG", stream({{ctx(eg_cs::CB_TARGET_MASK.offset, {0xA})}}),
         [](harness& h, const state&) { return value_of(h, eg_cs::CB_TARGET_MASK.offset) == 0xA; }},
        {PACKET3_SET_CONTEXT_REG, "SET_CONTEXT_REG of no register", stream({{ctx(eg_cs::CB_TARGET_MASK.offset, {})}}), runs},
        {eg_cs::PACKET3_SET_ALU_CONST, "SET_ALU_CONST", stream({{pk(eg_cs::PACKET3_SET_ALU_CONST, {0x10, 1, 2}, "ALU constants")}}),
         [](harness& h, const state&) {
             // The first payload dword is the offset and the rest are the constants, so {0x10, 1,
             // 2} leaves two constants at 0x10.
             const state s = snapshot(h);
             return s.alu_const_offset == 0x10 && s.alu_constants == std::vector<uint32_t>{1, 2};
         }},
        {eg_cs::PACKET3_SET_ALU_CONST, "SET_ALU_CONST of no constant",
         stream({{pk(eg_cs::PACKET3_SET_ALU_CONST, {0xFFFFFFFF}, "ALU constants")}}),
         [](harness& h, const state&) { return snapshot(h).alu_constants.empty(); }},
        {PACKET3_SET_BOOL_CONST, "SET_BOOL_CONST",
         stream({{pk(PACKET3_SET_BOOL_CONST, {1, 5}, "bool")}}),
         [](harness& h, const state&) { return value_of(h, BOOL_CONST_WINDOW.first + 4) == 5; }},
        {PACKET3_SET_LOOP_CONST, "SET_LOOP_CONST",
         stream({{pk(PACKET3_SET_LOOP_CONST, {1, 6}, "loop")}}),
         [](harness& h, const state&) { return value_of(h, LOOP_CONST_WINDOW.first + 4) == 6; }},
        {PACKET3_SET_RESOURCE, "SET_RESOURCE vertex buffer",
         stream({{pk(PACKET3_SET_RESOURCE, {8 * 160, 0x40, BYTES - 0x41, 0, 0, 0, 0, 0, eg_cs::RESOURCE_KIND_VERTEX << 30},
                     "vertex buffer"),
                  reloc(SPARE)}}),
         [](harness& h, const state&) {
             // A resource takes 8 dwords, so 8 * 160 is the first dword of resource 160, and times
             // 4 its byte offset in the window. That dword holds the low 32 bits of the relocated
             // address. The size dword is BYTES - 0x41 because, from offset 0x40, it reaches BYTES
             // - 1, the buffer's last byte.
             return value_of(h, RESOURCE_WINDOW.first + 8 * 160 * 4) == static_cast<uint32_t>(h.address(SPARE) + 0x40);
         }},
        {PACKET3_SET_SAMPLER, "SET_SAMPLER", stream({{pk(PACKET3_SET_SAMPLER, {0, 7, 8, 9}, "sampler")}}),
         [](harness& h, const state&) { return value_of(h, SAMPLER_WINDOW.first + 8) == 9; }},
        {PACKET3_SET_CTL_CONST, "SET_CTL_CONST", stream({{pk(PACKET3_SET_CTL_CONST, {0, 10}, "control")}}),
         [](harness& h, const state&) { return value_of(h, CTL_CONST_WINDOW.first) == 10; }},
    });
    return out;
}

// Walks the whole table on one harness, so the steps share its device and model.
TEST(EvergreenPacketWalk, EveryAcceptedPacketRunsOnCypress)
{
    // Three buffers of BYTES each in VRAM back COLOUR, DEPTH and SPARE. The flags are the same
    // ones make puts in the shapes.
    harness h({"cypress",
               "gfx",
               VAZODU_RING_GFX,
               {{BYTES, VAZODU_GEM_DOMAIN_VRAM}, {BYTES, VAZODU_GEM_DOMAIN_VRAM}, {BYTES, VAZODU_GEM_DOMAIN_VRAM}},
               {VAZODU_CS_KEEP_TILING_FLAGS, VAZODU_CS_RING_GFX, 0}});
    // Stops here if the board did not come up, since the next statement reads the family through
    // rdev.
    ASSERT_TRUE(h.ready()) << h.log();
    // Besides the steps, walk gets a builder that makes a packet of any opcode with a single zero
    // payload dword, and the log line for an opcode the checker does not know. That text has to
    // agree with the checker's own message.
    packet_walk::walk<state>(h, h.rdev()->family, steps(), snapshot,
                             {256, [](uint32_t op) { return r600_stream::pkt3(op, {0}); }, {COLOUR, DEPTH, SPARE},
                              packet_walk::unknown_line("Packet3 opcode %x not supported")});
}

}  // namespace
