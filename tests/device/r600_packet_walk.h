// The packet walk of the graphics checkers of the R600 and Evergreen groups:
// the model's state, and the steps both groups' checkers take alike, each
// stream made by the group's own builder (its relocation list and flags).
#pragma once

#include <functional>
#include <initializer_list>
#include <vector>

#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/r600/knobs.h"
#include "tests/device/checker_property.h"
#include "tests/device/packet_walk.h"
#include "tests/device/r600_shapes.h"

namespace r600_packet_walk {

using checker_property::harness;
using packet_walk::filled, packet_walk::value_of, packet_walk::word;
using state = sim::gpu::r600_packet_state;
using step = packet_walk::step<state>;
using stream_of = std::function<checker_property::stream(std::initializer_list<std::vector<stream_mutator::packet>>)>;
// The check for packets that leave no value worth comparing; the steps below use it for NOP, the
// waits, the sync and the event without an address.
inline constexpr auto runs = &packet_walk::runs<state>;
// The dword that drew() expects at the start of the colour target after a draw.
inline constexpr uint32_t COLOUR_FILL = 0xC0C00000;

// Reads the model's state at the time of the call. A check that looks for a change compares a new
// snapshot with the one it was handed from before the stream.
inline state snapshot(harness& h)
{
    return sim::gpu::r600_packets(h.gpu(), "gfx");
}

// One draw more, into the colour target.
inline bool drew(harness& h, const state& before)
{
    // Both halves matter: the count shows that exactly one draw was taken, the first dword that it
    // reached the target.
    return snapshot(h).draws == before.draws + 1 && word(h, r600_shapes::COLOUR, 0) == COLOUR_FILL;
}

// Gives the steps as opcode, name, stream and check. The builder is called while the list is made,
// so it need not outlive the call.
inline std::vector<step> common_steps(const stream_of& of)
{
    using namespace r600;
    using r600_shapes::DEPTH, r600_shapes::SPARE, r600_shapes::pk, r600_shapes::reloc;
    // Packets give byte offsets and word() takes dword indexes, so a write at 0x100 is looked up
    // at 0x40, and a COPY_DW from 0x10 to 0x20 compares dwords 4 and 8. The memory wait at 0x300
    // asks for the fill value of dword 0xC0, so it is met without another write. Relocations
    // follow their packet, the source's before the destination's.
    return {
        {PACKET3_NOP, "NOP", of({{pk(PACKET3_NOP, {0}, "NOP")}}), runs},
        {PACKET3_CONTEXT_CONTROL, "CONTEXT_CONTROL",
         of({{pk(PACKET3_CONTEXT_CONTROL, {0x80000001, 0x80000002}, "context control")}}),
         [](harness& h, const state&) {
             const state s = snapshot(h);
             return s.context_control[0] == 0x80000001 && s.context_control[1] == 0x80000002;
         }},
        {PACKET3_INDEX_TYPE, "INDEX_TYPE", of({{pk(PACKET3_INDEX_TYPE, {1}, "32-bit indices")}}),
         [](harness& h, const state&) { return snapshot(h).index_bytes == 4; }},
        {PACKET3_NUM_INSTANCES, "NUM_INSTANCES", of({{pk(PACKET3_NUM_INSTANCES, {3}, "instances")}}),
         [](harness& h, const state&) { return snapshot(h).instances == 3; }},
        {PACKET3_STRMOUT_BUFFER_UPDATE, "STRMOUT_BUFFER_UPDATE",
         of({{pk(PACKET3_STRMOUT_BUFFER_UPDATE, {STRMOUT_STORE_FILLED_SIZE.mask(), 0x100, 0, 0, 0}, "update"),
              reloc(SPARE)}}),
         [](harness& h, const state&) {
             // The register counts dwords and the packet stores bytes, hence the shift by two.
             return word(h, SPARE, 0x40) == value_of(h, VGT_STRMOUT_BUFFER_SIZE[0].offset) << 2;
         }},
        {PACKET3_COPY_DW, "COPY_DW memory to memory",
         of({{pk(PACKET3_COPY_DW, {COPY_DW_SRC_MEMORY.mask() | COPY_DW_DST_MEMORY.mask(), 0x10, 0, 0x20, 0}, "copy"),
              reloc(DEPTH), reloc(SPARE)}}),
         [](harness& h, const state&) { return word(h, SPARE, 8) == filled(DEPTH, 4); }},
        {PACKET3_WAIT_REG_MEM, "WAIT_REG_MEM on memory",
         of({{pk(PACKET3_WAIT_REG_MEM,
                 {WAIT_MEM_SPACE.mask() | WAIT_FUNCTION.make(WAIT_FUNCTION_EQUAL), 0x300, 0, filled(SPARE, 0xC0),
                  0xFFFFFFFF, 10},
                 "wait"),
              reloc(SPARE)}}),
         runs},
        {PACKET3_MEM_WRITE, "MEM_WRITE", of({{pk(PACKET3_MEM_WRITE, {0x100, 0, 1, 2}, "write"), reloc(SPARE)}}),
         [](harness& h, const state&) { return word(h, SPARE, 0x40) == 1 && word(h, SPARE, 0x41) == 2; }},
        {PACKET3_SURFACE_SYNC, "SURFACE_SYNC", of({{pk(PACKET3_SURFACE_SYNC, {0, 0xFFFFFFFF, 0, 10}, "sync")}}),
         runs},
        {PACKET3_EVENT_WRITE, "EVENT_WRITE",
         of({{pk(PACKET3_EVENT_WRITE, {0x14, 0x200, 0}, "event"), reloc(SPARE)}}),
         [](harness& h, const state&) { return word(h, SPARE, 0x80) == 0 && word(h, SPARE, 0x81) == 0x80000000; }},
        {PACKET3_EVENT_WRITE_EOP, "EVENT_WRITE_EOP",
         of({{pk(PACKET3_EVENT_WRITE_EOP, {0x514, 0x200, EOP_DATA_SEL.make(EOP_DATA_SEL_64), 3, 4}, "end of pipe"),
              reloc(SPARE)}}),
         [](harness& h, const state&) { return word(h, SPARE, 0x80) == 3 && word(h, SPARE, 0x81) == 4; }},
        {PACKET3_CP_DMA, "CP_DMA memory to memory",
         of({{pk(PACKET3_CP_DMA, {0x40, 0, 0x400, 0, 0x100}, "CP DMA"), reloc(DEPTH), reloc(SPARE)}}),
         [](harness& h, const state&) {
             // The source at 0x40 is dword 0x10, the destination at 0x400 is dword 0x100, and
             // 0x100 bytes are 64 dwords. Checking the first and the last (0x13F against 0x4F)
             // shows that the whole length was copied.
             return word(h, SPARE, 0x100) == filled(DEPTH, 0x10) && word(h, SPARE, 0x13F) == filled(DEPTH, 0x4F);
         }},
        {PACKET3_EVENT_WRITE, "EVENT_WRITE without an address", of({{pk(PACKET3_EVENT_WRITE, {0x16}, "event")}}),
         runs},
    };
}

}  // namespace r600_packet_walk
