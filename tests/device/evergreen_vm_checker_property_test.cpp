// The VM-mode IB checkers' contract on generated streams, on cayman with its
// own VM manager (client VMs, page tables written by its first DMA ring):
// valid VM streams (state, memory writes, copies; the DMA engine's writes, copies
// and fills) are accepted, and every mutant of them is refused with nothing
// changed or runs without reaching past the client's mappings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/evergreen/dma_packets.h"
#include "asic/ni/vm_ib.h"
#include "asic/ni/vm_regs.h"
#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "tests/asic/r600_stream.h"
#include "tests/device/checker_property.h"
#include "tests/device/dma_property.h"
#include "tests/device/stream_mutator.h"

namespace {

using checker_property::harness;
using namespace stream_mutator;

using dma_property::BYTES;
using namespace dma_property::vm;

checker_property::board_setup vm_board(uint32_t ring, uint32_t ring_type, uint32_t priority, const char* engine,
                                      uint32_t nop)
{
    return dma_property::vm::board("cayman", ring, ring_type, priority, engine, nop);
}

// ---- graphics ----

packet pk(uint32_t opcode, words payload, const char* what)
{
    return {r600_stream::pkt3(opcode, std::move(payload)), part::packet, what};
}
packet mem_write(uint64_t at, bool dword, const char* what = "memory write")
{
    using r600::MEM_WRITE_32_BITS, r600::PACKET_ADDRESS_HI;
    return pk(r600::PACKET3_MEM_WRITE, {lo(at), PACKET_ADDRESS_HI.make(hi(at)) | MEM_WRITE_32_BITS.make(dword), 1, 2},
              what);
}
packet end_of_pipe(uint64_t at)
{
    using r600::EOP_DATA_SEL, r600::EOP_DATA_SEL_64, r600::PACKET_ADDRESS_HI;
    return pk(r600::PACKET3_EVENT_WRITE_EOP,
              {0x514, lo(at), EOP_DATA_SEL.make(EOP_DATA_SEL_64) | PACKET_ADDRESS_HI.make(hi(at)), 3, 4}, "end of pipe");
}
packet cp_dma(uint64_t src, uint64_t dst, uint32_t command)
{
    using r600::PACKET_ADDRESS_HI;
    return pk(r600::PACKET3_CP_DMA, {lo(src), PACKET_ADDRESS_HI.make(hi(src)), lo(dst), PACKET_ADDRESS_HI.make(hi(dst)),
                                     command},
              "CP DMA");
}
packet config(uint32_t reg, words values)
{
    return {r600_stream::cfg(reg32{reg}, std::move(values)), part::packet, "config register"};
}

// COND_WRITE's payload 0: the polled dword is in memory (compare function
// 0, always).
constexpr uint32_t COND_POLL_MEMORY = 1u << 4;
// A register any stream may read, and the length of mem_write's packet.
constexpr uint32_t WAITED_REG = 0x9100;
constexpr uint32_t MEM_WRITE_DWORDS = 5;

std::vector<shape> gfx_shapes()
{
    using namespace evergreen_vm;
    using r600::COPY_DW_DST_MEMORY, r600::COPY_DW_SRC_MEMORY, r600::PACKET_ADDRESS_HI;
    return {
        make("memory writes", {mem_write(va(DST, 0x100), false), mem_write(va(SPARE, BYTES - 4), true),
                               end_of_pipe(va(SPARE, 0x200))}),
        make("CP DMA copies", {cp_dma(va(SRC), va(DST, 0x400), 0x100), cp_dma(va(SRC, 0x1000), va(SPARE), BYTES - 0x1000),
                               {{0x80000000}, part::packet, "filler"}, mem_write(va(DST), true)}),
        make("whitelisted state then a copy",
             {config(0x8c40, {1, 2, 3}), config(0xa400, {0}), pk(r600::PACKET3_NOP, {0}, "NOP"),
              cp_dma(va(DST, 0x100), va(SPARE, 0x100), 0x40)}),
        // Packets whose fields the checker reads: the base, a write of
        // memory when a dword in memory passes the compare, a dword copy.
        make("base, conditional write and dword copy",
             {pk(PACKET3_SET_BASE, {SET_BASE_VM_INDEX, lo(va(SRC)), hi(va(SRC))}, "set base"),
              pk(PACKET3_COND_WRITE, {COND_POLL_MEMORY, lo(va(SRC)), hi(va(SRC)), 0, 0, lo(va(DST, 8)), hi(va(DST, 8)), 0x77},
                 "cond write"),
              pk(r600::PACKET3_COPY_DW,
                 {COPY_DW_SRC_MEMORY.mask() | COPY_DW_DST_MEMORY.mask(), lo(va(SRC, 0x10)),
                  PACKET_ADDRESS_HI.make(hi(va(SRC))), lo(va(DST, 0x20)), PACKET_ADDRESS_HI.make(hi(va(DST)))},
                 "copy dword"),
              mem_write(va(DST, 0x30), true)}),
        // Waits that pass at once (compare function 0), a predicated and a
        // conditional execution each over one whole write, and context
        // registers loaded from memory.
        make("waits, skips and registers from memory",
             {pk(r600::PACKET3_WAIT_REG_MEM, {r600::WAIT_MEM_SPACE.mask(), lo(va(SRC, 0x20)), hi(va(SRC)), 0, 0, 0x10},
                 "wait on memory"),
              pk(r600::PACKET3_WAIT_REG_MEM, {0, WAITED_REG / 4, 0, 0, 0, 0x10}, "wait on a register"),
              pk(PACKET3_PRED_EXEC, {EXEC_COUNT.make(MEM_WRITE_DWORDS)}, "predicated execution"),
              mem_write(va(DST, 0x40), true, "skipped write"),
              pk(PACKET3_COND_EXEC, {lo(va(SRC)), hi(va(SRC)), MEM_WRITE_DWORDS}, "conditional execution"),
              mem_write(va(DST, 0x50), true, "conditional write"),
              pk(PACKET3_SET_CONTEXT_REG_INDIRECT, {0x350 / 4, lo(va(SRC, 0x100)), hi(va(SRC)), 2},
                 "context registers from memory")}),
    };
}

TEST(EvergreenVmCheckerProperty, GraphicsRefusedChangesNothingAndAcceptedStaysInItsVm)
{
    harness h(vm_board(VAZODU_RING_GFX, VAZODU_CS_RING_GFX, 0, "gfx", 0x80000000));
    ASSERT_TRUE(h.ready()) << h.log();
    const checker_property::tally t = h.run_all(generate(gfx_shapes(), pm4_rules(), 400, 0x56));
    EXPECT_GT(t.accepted, 20u);
    EXPECT_GT(t.refused, 20u);
}

// The GPU clock's end of pipe, which the VM checker accepts.
TEST(EvergreenVmCheckerProperty, EndOfPipeWritesTheGpuClock)
{
    using r600::EOP_DATA_SEL, r600::PACKET_ADDRESS_HI;
    harness h(vm_board(VAZODU_RING_GFX, VAZODU_CS_RING_GFX, 0, "gfx", 0x80000000));
    ASSERT_TRUE(h.ready()) << h.log();
    const uint64_t at = va(SPARE, 0x200);
    h.expect_clock_end_of_pipe({"end of pipe of the GPU clock",
                                r600_stream::pkt3(r600::PACKET3_EVENT_WRITE_EOP,
                                                  {0x514, lo(at),
                                                   EOP_DATA_SEL.make(r600::EOP_DATA_SEL_GPU_CLOCK) | PACKET_ADDRESS_HI.make(hi(at)),
                                                   3, 4}),
                                {DST, SRC, SPARE}},
                               SPARE, 0x200);
}

// Each opcode the checker lets through, from one payload dword up: a packet
// too short for the operands the engine reads is refused, and the first form
// accepted runs whole, on both boards whose graphics ring takes VM streams.
class EvergreenVmShortPackets : public ::testing::TestWithParam<const char*> {};

TEST_P(EvergreenVmShortPackets, RefusedOrRunWhole)
{
    harness h(dma_property::vm::board(GetParam(), VAZODU_RING_GFX, VAZODU_CS_RING_GFX, 0, "gfx", 0x80000000));
    ASSERT_TRUE(h.ready()) << h.log();
    using evergreen_vm::COND_WRITE_TO_REGISTER, r600::COPY_DW_DST_MEMORY, r600::COPY_DW_SRC_MEMORY, r600::WAIT_MEM_SPACE;
    // The forms whose operands their first dword picks.
    const std::vector<checker_property::short_form> selects = {
        {r600::PACKET3_COPY_DW, COPY_DW_SRC_MEMORY.mask(), "memory to register"},
        {r600::PACKET3_COPY_DW, COPY_DW_DST_MEMORY.mask(), "register to memory"},
        {r600::PACKET3_COPY_DW, COPY_DW_SRC_MEMORY.mask() | COPY_DW_DST_MEMORY.mask(), "memory to memory"},
        {r600::PACKET3_WAIT_REG_MEM, WAIT_MEM_SPACE.mask(), "wait on memory"},
        {r600::PACKET3_WAIT_REG_MEM, r600::WAIT_FUNCTION_RESERVED, "compare function 7"},
        {evergreen_vm::PACKET3_COND_WRITE, evergreen_vm::COND_POLL_MEMORY.mask(), "poll memory"},
        {evergreen_vm::PACKET3_COND_WRITE, COND_WRITE_TO_REGISTER.mask(), "write a register"},
        {evergreen_vm::PACKET3_COND_WRITE, evergreen_vm::COND_WRITE_FUNCTION_RESERVED, "compare function 7"},
        {evergreen_vm::PACKET3_PRED_EXEC, evergreen_vm::EXEC_COUNT.make(1), "skip of one dword"},
    };
    const uint32_t accepted = checker_property::expect_short_forms_run(h, evergreen_vm_opcode_allowed,
                                                                       evergreen_vm::SET_BASE_VM_INDEX, selects, 9);
    EXPECT_GT(accepted, 20u);
}

INSTANTIATE_TEST_SUITE_P(Boards, EvergreenVmShortPackets, ::testing::Values("cayman", "aruba"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// ---- DMA ----

// Both DMA rings, each with its own engine: a priority above 0 picks the
// first.
class EvergreenVmDmaCheckerProperty : public ::testing::TestWithParam<uint32_t> {};

TEST_P(EvergreenVmDmaCheckerProperty, RefusedChangesNothingAndAcceptedStaysInItsVm)
{
    const bool first = GetParam() == VAZODU_RING_DMA;
    harness h(vm_board(GetParam(), VAZODU_CS_RING_DMA, first ? 1 : 0, first ? "dma0" : "dma1",
                       evergreen_dma::dma_packet(evergreen_dma::DMA_PACKET_NOP, 0, 0)));
    ASSERT_TRUE(h.ready()) << h.log();
    const checker_property::tally t = h.run_all(generate(dma_property::vm_shapes(), dma_property::evergreen_rules(), 400, 0xD3A));
    EXPECT_GT(t.accepted, 20u);
    EXPECT_GT(t.refused, 20u);
    dma_property::expect_read_only_stops_writes(h);
}

INSTANTIATE_TEST_SUITE_P(Cayman, EvergreenVmDmaCheckerProperty, ::testing::Values(VAZODU_RING_DMA, VAZODU_RING_DMA1),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return "ring" + std::to_string(info.param);
                         });

}  // namespace
