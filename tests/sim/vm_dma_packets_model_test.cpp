// The DMA engines of Cayman and SI run every packet the DMA checkers let
// through. The checker's walker of VM IBs decides which command and
// sub-command pairs pass (it is asked about every one); each pair has a
// packet below, and the engine runs it from an IB with the effect named,
// read back from the bytes it moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "asic/evergreen/dma_packets.h"
#include "asic/ni/vm_ib.h"
#include "device/ib.h"
#include "tests/sim/packets_run.h"
#include "tests/sim/ring_model_fixture.h"

namespace {

using namespace evergreen_dma;
using words = std::vector<uint32_t>;

// VRAM offsets: the IB, a source filled with SOURCE + dword index, and two
// destinations (the second a broadcast's) filled with UNTOUCHED.
constexpr uint64_t IB_AT = 0x30000;
constexpr uint64_t SRC = 0x31000;
constexpr uint64_t DST = 0x32000;
// Lies 0x100 bytes past DST, well clear of the at most 24 bytes a case expects at DST, yet inside
// the 0x1000 bytes refilled from DST before each case.
constexpr uint64_t DST2 = DST + 0x100;
// Each source dword differs from its neighbours, so a value read back tells which dword was moved:
// 0x5A000003 can only be the fourth.
constexpr uint32_t SOURCE = 0x5A000000;
constexpr uint32_t UNTOUCHED = 0xEEEEEEEE;
constexpr uint32_t COUNT = 4;

struct dma_board {
    const char* board;
    uint32_t engine;
};

class VmDmaPackets : public test_sim::ring_model_test, public ::testing::WithParamInterface<dma_board> {};

// A dword the case expects at a destination: (VRAM offset, value).
using landing = std::pair<uint64_t, uint32_t>;

// What a plain copy leaves behind: dword i of the run lands at dst + 4 * i. With the defaults, DST
// to DST + 12 hold 0x5A000000 to 0x5A000003.
std::vector<landing> source_run(uint64_t dst, uint32_t first = 0, uint32_t dwords = COUNT)
{
    std::vector<landing> out;
    for (uint32_t i = 0; i < dwords; ++i)
        out.push_back({dst + 4 * i, SOURCE + first + i});
    return out;
}

TEST_P(VmDmaPackets, RunEveryPacketTheirCheckerAccepts)
{
    boot(GetParam().board);
    const uint32_t e = GetParam().engine;
    start_dma(e);
    auto gpu_at = [this](uint64_t offset) { return vram_base + offset; };
    // Tiled surfaces are addressed in units of 1 << DMA_TILED_ADDRESS_SHIFT bytes. The bits
    // shifted out are lost, so an offset passed here must be aligned to that unit or the packet
    // would name an earlier address.
    auto tiled = [&](uint64_t offset) { return lo(gpu_at(offset) >> DMA_TILED_ADDRESS_SHIFT); };
    const uint32_t S = lo(gpu_at(SRC)), D = lo(gpu_at(DST)), D2 = lo(gpu_at(DST2));
    // One high half serves every address in the packets. That holds as long as vram_base plus the
    // largest offset used here does not carry into bit 32.
    const uint32_t hi = static_cast<uint32_t>(gpu_at(0) >> 32);
    // A partial copy's rectangle: 2 dwords by 2 rows.
    const uint32_t size = DMA_PARTIAL_LOW.make(2) | DMA_PARTIAL_HIGH.make(2);
    // The landings follow from a pitch of 4 dwords on both sides: the second row starts at dword
    // 4, so SOURCE + 4 is due at byte 16, and dwords 2 and 3 stay out of the rectangle.
    const std::vector<landing> rectangle = {
        {DST, SOURCE}, {DST + 4, SOURCE + 1}, {DST + 16, SOURCE + 4}, {DST + 20, SOURCE + 5}};

    // The first dword of a packet must be its header, since the coverage check below decodes
    // command and sub-command from it. The landings may be a sample, such as the first dword of
    // one broadcast destination and the last of the other; the constant fill also names the dword
    // just past its end, which must stay UNTOUCHED.
    struct packet_case {
        const char* name;
        words packet;
        std::vector<landing> lands;
    } const cases[] = {
        {"linear write", {dma_packet(DMA_PACKET_WRITE, DMA_WRITE_LINEAR, COUNT), D, hi, 1, 2, 3, 4},
         {{DST, 1}, {DST + 4, 2}, {DST + 8, 3}, {DST + 12, 4}}},
        {"tiled write", {dma_packet(DMA_PACKET_WRITE, DMA_WRITE_TILED, COUNT), tiled(DST), 0, 0, 0, 0, 0, 5, 6, 7, 8},
         {{DST, 5}, {DST + 12, 8}}},
        {"dword copy", {dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR, COUNT), D, S, hi, hi}, source_run(DST)},
        {"byte copy", {dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR_BYTES, COUNT * 4), D, S, hi, hi}, source_run(DST)},
        {"linear to tiled", {dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED, COUNT), tiled(DST), 0, 0, 0, 0, 0, S, hi},
         source_run(DST)},
        {"tiled to linear",
         {dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED, COUNT), tiled(SRC), DMA_COPY_TILED_SOURCE.mask(), 0, 0, 0, 0, D, hi},
         source_run(DST)},
        {"linear to tiled, second form",
         {dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED_ALT, COUNT), tiled(DST), 0, 0, 0, 0, 0, S, hi}, source_run(DST)},
        {"broadcast", {dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR_BROADCAST, COUNT), D, D2, S, hi, hi, hi},
         {{DST, SOURCE}, {DST2 + 12, SOURCE + 3}}},
        {"frame to fields",
         {dma_packet(DMA_PACKET_COPY, DMA_COPY_FRAME_TO_FIELDS, COUNT), tiled(DST), tiled(DST2), 0, 0, 0, 0, 0, S, hi},
         {{DST, SOURCE}, {DST2 + 12, SOURCE + 3}}},
        {"tiled broadcast",
         {dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED_BROADCAST, COUNT), tiled(DST), tiled(DST2), 0, 0, 0, 0, 0, S, hi},
         {{DST, SOURCE}, {DST2 + 12, SOURCE + 3}}},
        {"tiled broadcast, second form",
         {dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED_BROADCAST_ALT, COUNT), tiled(DST), tiled(DST2), 0, 0, 0, 0, 0, S,
          hi},
         {{DST, SOURCE}, {DST2 + 12, SOURCE + 3}}},
        {"linear partial",
         {dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR_PARTIAL, 0), S, hi, 0, D, hi, 0,
          DMA_PARTIAL_LOW.make(4) | DMA_PARTIAL_HIGH.make(4), size},
         rectangle},
        {"linear to tiled partial",
         {dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED_PARTIAL, 0), tiled(DST), DMA_PARTIAL_LOW.make(4), 0, 0, 0, 0, S, hi,
          DMA_PARTIAL_LOW.make(4), 0, size},
         rectangle},
        {"tiled to tiled partial",
         {dma_packet(DMA_PACKET_COPY, DMA_COPY_T2T_PARTIAL, 0), tiled(SRC), DMA_PARTIAL_LOW.make(4), 0, tiled(DST),
          DMA_PARTIAL_LOW.make(4), 0, 0, 0, 0, 0, 0, size},
         rectangle},
        {"constant fill", {dma_packet(DMA_PACKET_CONSTANT_FILL, 0, COUNT), D, 0xF111, DMA_FILL_DST_HI.make(hi)},
         {{DST, 0xF111}, {DST + 12, 0xF111}, {DST + 16, UNTOUCHED}}},
        {"NOP", {dma_packet(DMA_PACKET_NOP, 0, 0)}, {}},
    };

    // The pairs the checker lets through, each followed by NOPs for its
    // operands; a command it takes whatever the sub-command counts once.
    std::map<uint32_t, std::vector<uint32_t>> accepted;
    for (uint32_t cmd = 0; cmd < 16; ++cmd)
        for (uint32_t sub = 0; sub < 256; ++sub) {
            // Sixteen dwords hold the longest packet above, the 13 of the tiled to tiled partial
            // copy. Whatever the probed packet does not take as operands is parsed as NOP packets,
            // so a refusal comes from the pair and not from leftover words.
            words probe(16, dma_packet(DMA_PACKET_NOP, 0, 0));
            probe[0] = dma_packet(cmd, sub, 1);
            vazodu_ib ib{};
            ib.ptr = probe.data();
            ib.length_dw = static_cast<uint32_t>(probe.size());
            if (evergreen_dma_ib_parse(nullptr, &ib) == 0)
                accepted[cmd].push_back(sub);
        }
    std::ostringstream missing;
    for (const auto& entry : accepted)
        for (uint32_t sub : entry.second) {
            const uint32_t cmd = entry.first;
            // A command accepted with all 256 sub-commands is taken to ignore the field, so one
            // case with any sub-command covers it, and the break below reports it at most once.
            const bool any_sub = entry.second.size() == 256;
            const bool carried = std::any_of(std::begin(cases), std::end(cases), [&](const packet_case& c) {
                return DMA_COMMAND.get(c.packet[0]) == cmd && (any_sub || DMA_SUB_COMMAND.get(c.packet[0]) == sub);
            });
            // Prints the command in decimal and the sub-command in hex, such as " 3/0x40";
            // std::dec puts the stream back for the next command.
            if (!carried)
                missing << " " << cmd << "/0x" << std::hex << sub << std::dec;
            if (any_sub)
                break;
        }
    EXPECT_EQ(missing.str(), "") << "command/sub-command pairs the checker accepts that no packet here runs";

    const std::string engine = e ? "dma1" : "dma0";
    for (const packet_case& c : cases) {
        SCOPED_TRACE(c.name);
        words ib = c.packet;
        vazodu_ib checked{};
        checked.ptr = ib.data();
        checked.length_dw = static_cast<uint32_t>(ib.size());
        ASSERT_EQ(evergreen_dma_ib_parse(nullptr, &checked), 0) << "the checker accepts the packet";

        // Both areas are refilled for each case, or a landing left by an earlier packet could pass
        // for this one's. 0x400 dwords are 0x1000 bytes, which is exactly the distance from SRC to
        // DST, so the source fill stops where the destination starts.
        for (uint32_t i = 0; i < 0x400; ++i) {
            at(SRC)[i] = SOURCE + i;
            at(DST)[i] = UNTOUCHED;
        }
        std::copy(ib.begin(), ib.end(), at(IB_AT));
        // Faults are cleared per case, so the count checked below belongs to this packet alone.
        gpu->clear_faults();
        // The indirect buffer packet is 3 dwords long and has to end on a multiple of 8, so it
        // starts at 5 modulo 8. From a write pointer of 8, five one-dword NOPs lead to 13 and the
        // packet ends at 16; from 6, seven NOPs are needed.
        while (dma_wptr[e] % 8 != 5)
            dma_ring(e, {dma_packet(DMA_PACKET_NOP, 0, 0)});
        // The third dword carries both the IB's length and the high half of its address, so hi
        // must fit in the bits below the length field.
        dma_ring(e, {dma_packet(DMA_PACKET_INDIRECT_BUFFER, 0, 0), lo(gpu_at(IB_AT)),
                     DMA_IB_LENGTH.make(checked.length_dw) | hi});
        // Equal pointers show that the engine consumed the ring up to the end of the IB packet;
        // the two checks after it rule out that it skipped a packet or faulted on the way.
        EXPECT_EQ(gpu->engine(engine).rptr, dma_wptr[e]);
        EXPECT_EQ(test_sim::packets_not_run(*gpu), "");
        EXPECT_EQ(gpu->fault_count(), 0u);
        for (const landing& l : c.lands)
            EXPECT_EQ(at(l.first)[0], l.second) << "at 0x" << std::hex << l.first;
    }
}

// Each board runs a different engine, so both instances are exercised, though not each on both
// boards. The generator names the tests cayman_dma0 and tahiti_dma1.
INSTANTIATE_TEST_SUITE_P(CaymanAndSi, VmDmaPackets, ::testing::Values(dma_board{"cayman", 0}, dma_board{"tahiti", 1}),
                         [](const ::testing::TestParamInfo<dma_board>& info) {
                             return std::string(info.param.board) + "_dma" + std::to_string(info.param.engine);
                         });

}  // namespace
