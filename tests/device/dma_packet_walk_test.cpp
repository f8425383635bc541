// Every packet the DMA checkers of the R600 and Evergreen groups accept runs
// on their DMA engines: a stream of each command (and of each copy form the
// Evergreen checker knows) on rv770 and cypress writes what it says into its
// buffers and leaves nothing unrun. An Evergreen copy is walked by its form:
// opcode 16 + the sub-command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/evergreen/dma_packets.h"
#include "asic/r600/dma_regs.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "tests/device/checker_property.h"
#include "tests/device/dma_property.h"
#include "tests/device/packet_walk.h"

namespace {

using checker_property::harness;
using dma_property::BYTES, dma_property::SRC, dma_property::DST, dma_property::DST2;
using packet_walk::filled, packet_walk::word;
// The walk looks at the buffers only.
struct nothing {};
using step = packet_walk::step<nothing>;
// The check for steps with no buffer contents of their own to look for, such as the NOP.
constexpr auto runs = &packet_walk::runs<nothing>;

// A step may end with a family, which limits the chips it is walked on; the tests pass the walk
// the family of their board.
constexpr uint32_t FAMILY_RV770 = 35, FAMILY_CAYMAN = 50;
// Numbers 0 to 15 are plain opcodes and those from 16 on are copy forms, so one number space
// covers both without overlap.
constexpr uint32_t COMMANDS = 16, COPY_FORM = 16;

// There is no state to save before a stream: the checks compare the buffers with their known fill
// pattern instead.
nothing snapshot(harness&)
{
    return {};
}

// Joins the packets into one stream for the DMA ring. The relocations are buffer numbers, listed
// source first where a packet has one.
checker_property::stream stream(std::vector<stream_mutator::packet> packets, std::vector<uint32_t> relocs)
{
    return {"", stream_mutator::flatten(packets), std::move(relocs), {0, VAZODU_CS_RING_DMA, 0}, true};
}

// Some dword of `buffer` no longer holds what the harness filled it with.
bool changed(harness& h, uint32_t buffer)
{
    // One differing dword is enough. This shows that a packet wrote to the buffer, not that it
    // wrote the right data, so it suits tiled results whose layout is not worked out here.
    for (uint32_t k = 0; k < BYTES / 4; ++k)
        if (word(h, buffer, k) != filled(buffer, k))
            return true;
    return false;
}

// Dwords [at, at + n) of `dst` hold those of `src` from `from`.
bool copied(harness& h, uint32_t dst, uint32_t at, uint32_t src, uint32_t from, uint32_t n)
{
    // Positions here are in dwords, while the packet helpers take byte addresses. For copy(0x200,
    // 0x80, 32) the destination starts at dword 0x80 and the source at 0x20. The source side is
    // the fill pattern, not the buffer's present contents.
    for (uint32_t k = 0; k < n; ++k)
        if (word(h, dst, at + k) != filled(src, from + k))
            return false;
    return true;
}

std::vector<step> r600_steps()
{
    using namespace dma_property::r600_packets;
    // Expected positions are byte addresses divided by 4: the write at 0x100 lands in dwords 0x40
    // and 0x41. The fill at 0x3000 puts the value 7 into 9 dwords, and the check looks at the
    // first, 0xC00, and the last, 0xC08.
    return {
        {DMA_PACKET_NOP, "NOP", stream({nop()}, {}), runs},
        {DMA_PACKET_WRITE, "linear write", stream({write(0x100, {1, 2})}, {DST}),
         [](harness& h, const nothing&) { return word(h, DST, 0x40) == 1 && word(h, DST, 0x41) == 2; }},
        {DMA_PACKET_WRITE, "tiled write", stream({tiled_write(0x1000, 0, {5, 6, 7, 8})}, {DST2}),
         [](harness& h, const nothing&) { return changed(h, DST2); }},
        {DMA_PACKET_COPY, "linear copy", stream({copy(0x200, 0x80, 32)}, {SRC, DST}),
         [](harness& h, const nothing&) { return copied(h, DST, 0x80, SRC, 0x20, 32); }},
        {DMA_PACKET_COPY, "tiled copy", stream({tiled_copy(false, 0x1000, 0, 0x40, 64)}, {SRC, DST2}),
         [](harness& h, const nothing&) { return changed(h, DST2); }},
        {DMA_PACKET_CONSTANT_FILL, "constant fill", stream({fill(0x3000, 7, 9)}, {DST}),
         [](harness& h, const nothing&) { return word(h, DST, 0xC00) == 7 && word(h, DST, 0xC08) == 7; },
         FAMILY_RV770},
    };
}

std::vector<step> evergreen_steps()
{
    using namespace dma_property::evergreen_packets;
    const auto copy_to_dst = [](harness& h, const nothing&) { return changed(h, DST); };
    // Both destinations must change, so a broadcast that reaches only one of them fails.
    const auto copy_to_both = [](harness& h, const nothing&) { return changed(h, DST) && changed(h, DST2); };
    const std::vector<uint32_t> broadcast_relocs{SRC, DST, DST2};
    // The partial copies, of the Cayman chips only: named, never walked here.
    const auto cayman = [](uint32_t sub, const char* name) {
        // The stream is empty, so only the family keeps these steps from being run. Walking a
        // Cayman board would first need real packets here.
        return step{COPY_FORM + sub, name, {}, runs, FAMILY_CAYMAN};
    };
    // The dword copy is listed twice, under its opcode and under its copy form, because the walk
    // numbers the two separately. The byte copy counts in bytes: 64 of them are the 16 dwords
    // checked, from byte 0x40 (dword 0x10) to byte 0x100 (dword 0x40).
    return {
        {DMA_PACKET_NOP, "NOP", stream({nop()}, {}), runs},
        {DMA_PACKET_WRITE, "linear write", stream({write(0x100, {1, 2})}, {DST}),
         [](harness& h, const nothing&) { return word(h, DST, 0x40) == 1 && word(h, DST, 0x41) == 2; }},
        {DMA_PACKET_WRITE, "tiled write", stream({tiled_write(0x1000, 0, {5, 6, 7, 8})}, {DST2}),
         [](harness& h, const nothing&) { return changed(h, DST2); }},
        {DMA_PACKET_CONSTANT_FILL, "constant fill", stream({fill(0x3000, 7, 9)}, {DST}),
         [](harness& h, const nothing&) { return word(h, DST, 0xC00) == 7 && word(h, DST, 0xC08) == 7; }},
        {DMA_PACKET_COPY, "dword copy", stream({copy(0x200, 0x80, 32)}, {SRC, DST}),
         [](harness& h, const nothing&) { return copied(h, DST, 0x80, SRC, 0x20, 32); }},
        {COPY_FORM + DMA_COPY_LINEAR, "dword copy", stream({copy(0x200, 0x80, 32)}, {SRC, DST}),
         [](harness& h, const nothing&) { return copied(h, DST, 0x80, SRC, 0x20, 32); }},
        {COPY_FORM + DMA_COPY_LINEAR_BYTES, "byte copy", stream({byte_copy(0x100, 0x40, 64)}, {SRC, DST}),
         [](harness& h, const nothing&) { return copied(h, DST, 0x40, SRC, 0x10, 16); }},
        {COPY_FORM + DMA_COPY_TILED, "linear to tiled copy",
         stream({tiled_copy(DMA_COPY_TILED, false, 0x1000, 0, 0x40, 64)}, {SRC, DST}), copy_to_dst},
        {COPY_FORM + DMA_COPY_TILED_ALT, "tiled to linear copy",
         stream({tiled_copy(DMA_COPY_TILED_ALT, true, 0x1000, 0, 0x400, 64)}, {SRC, DST}), copy_to_dst},
        {COPY_FORM + DMA_COPY_LINEAR_BROADCAST, "linear broadcast", stream({broadcast(0x100, 0, 0x100, 16)},
                                                                           broadcast_relocs),
         [](harness& h, const nothing&) {
             // The source starts at byte 0x100, dword 0x40. The first destination takes the 16
             // dwords at the same offset, the second at 0, so mixing up the two offsets would
             // show.
             return copied(h, DST, 0x40, SRC, 0x40, 16) && copied(h, DST2, 0, SRC, 0x40, 16);
         }},
        {COPY_FORM + DMA_COPY_FRAME_TO_FIELDS, "frame to fields",
         stream({tiled_broadcast(DMA_COPY_FRAME_TO_FIELDS, 0x100, 0x200, 0, 0, 32, "frame to fields")}, broadcast_relocs),
         copy_to_both},
        {COPY_FORM + DMA_COPY_TILED_BROADCAST, "tiled broadcast",
         stream({tiled_broadcast(DMA_COPY_TILED_BROADCAST, 0, 0x1000, 0, 0x100, 64, "tiled broadcast")}, broadcast_relocs),
         copy_to_both},
        {COPY_FORM + DMA_COPY_TILED_BROADCAST_ALT, "tiled broadcast, second form",
         stream({tiled_broadcast(DMA_COPY_TILED_BROADCAST_ALT, 0, 0x1000, 0, 0x100, 64, "tiled broadcast")},
                broadcast_relocs),
         copy_to_both},
        cayman(DMA_COPY_LINEAR_PARTIAL, "linear rectangle"),
        cayman(DMA_COPY_TILED_PARTIAL, "tiled rectangle"),
        cayman(DMA_COPY_T2T_PARTIAL, "tiled to tiled rectangle"),
    };
}

// The board's DMA ring with the three buffers, `nop` its engine's NOP.
checker_property::board_setup dma_ring(const char* board, uint32_t nop)
{
    // The order of the buffers has to agree with the numbers SRC, DST and DST2 that the
    // relocations use. One buffer lies in GTT and two in VRAM, so copies between them can cross
    // from one memory to the other.
    return {board,
            "dma",
            VAZODU_RING_DMA,
            {{BYTES, VAZODU_GEM_DOMAIN_VRAM}, {BYTES, VAZODU_GEM_DOMAIN_GTT}, {BYTES, VAZODU_GEM_DOMAIN_VRAM}},
            {0, VAZODU_CS_RING_DMA, 0},
            nop};
}

TEST(R600DmaPacketWalk, EveryAcceptedPacketRunsOnRv770)
{
    harness h(dma_ring("rv770", dma_property::r600_packets::NOP));
    ASSERT_TRUE(h.ready()) << h.log();
    // A header with a count of 1, padded with zeros so that the command has words to read. It need
    // not be a valid packet: the message given to the walk tells an unknown command from one
    // refused for its contents.
    const auto probe = [](uint32_t command) {
        return std::vector<uint32_t>{r600::dma_packet(command, false, false, 1), 0, 0, 0, 0, 0, 0, 0};
    };
    packet_walk::walk<nothing>(h, h.rdev()->family, r600_steps(), snapshot,
                               {COMMANDS, probe, {SRC, DST, DST2}, packet_walk::unknown_line("Unknown packet type %d at")});
}

TEST(EvergreenDmaPacketWalk, EveryAcceptedPacketRunsOnCypress)
{
    harness h(dma_ring("cypress", dma_property::evergreen_packets::NOP));
    ASSERT_TRUE(h.ready()) << h.log();
    using namespace evergreen_dma;
    // Turns a walk number back into a header: below 16 it is the opcode itself, above that a copy
    // with the rest as sub-command, so 20 becomes sub-command 4. The padding is longer than for
    // R600, as the broadcast forms take more words.
    const auto probe = [](uint32_t op) {
        const uint32_t header = op < COMMANDS ? dma_packet(op, 0, 1) : dma_packet(DMA_PACKET_COPY, op - COPY_FORM, 1);
        return std::vector<uint32_t>{header, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    };
    // The checker reports unknown opcodes and unknown copy forms with different messages. The
    // trailing " at" closes the number, or type 1 would also match a line about type 15. The
    // sub-command message is matched without a number.
    const auto unknown = [](uint32_t op) {
        return op < COMMANDS ? "Unknown packet type " + std::to_string(op) + " at" : std::string(" invalid sub cmd");
    };
    // 16 opcodes and 256 sub-commands give 272 numbers, so sub-commands 0 to 255 are all probed
    // and not just those with a step.
    packet_walk::walk<nothing>(h, h.rdev()->family, evergreen_steps(), snapshot,
                               {COPY_FORM + 256, probe, {SRC, DST, DST2}, unknown});
}

}  // namespace
