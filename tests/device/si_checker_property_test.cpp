// The Southern Islands checkers' contract on generated streams, on tahiti
// with its own family (client VMs, page tables written by its first DMA
// ring): the VM-mode IB checker of the graphics and compute rings (memory
// and register writes, the state packets, COPY_DW, COPY_DATA and CP DMA
// between memory and whitelisted registers) and the DMA checker of both DMA
// rings (writes, fills, linear, tiled and partial copies). Valid VM streams are accepted, and
// every mutant of them is refused with nothing changed or runs without
// reaching past the client's mappings or setting a register the kernel keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/evergreen/dma_packets.h"
#include "asic/ni/vm_regs.h"
#include "asic/si/si.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "tests/device/checker_property.h"
#include "tests/device/dma_property.h"
#include "tests/device/si_streams.h"
#include "tests/device/stream_mutator.h"

namespace {

using dma_property::BYTES;
using namespace dma_property::vm;
using namespace stream_mutator;
using namespace si_stream;

checker_property::board_setup tahiti(uint32_t ring, uint32_t ring_type, uint32_t priority, const char* engine,
                                    uint32_t nop)
{
    return board("tahiti", ring, ring_type, priority, engine, nop);
}

packet pk(words w, const char* what)
{
    return {std::move(w), part::packet, what};
}

// Registers a VM stream may write: whitelisted ones below the context
// registers, and the context registers.
constexpr uint32_t WHITELISTED = 0x9100, WHITELISTED2 = 0x913c, CONFIG_RUN = 0x88c4, CONTEXT = 0x28350;

// SET_CONFIG_REG only on the graphics ring: a compute ring refuses it.
std::vector<shape> cp_shapes(bool graphics)
{
    const uint64_t d = va(DST), s = va(SRC), x = va(SPARE);
    const words skipped = write_memory(d + 0x60, {21});
    return {
        make("memory writes",
             {pk(write_memory(d + 0x100, {1, 2, 3, 4}), "write to memory"),
              pk(write_memory(x + BYTES - 8, {5, 6}), "write to the end"),
              pk(end_of_pipe(x + 0x200, 0x1122334455667788ull), "end of pipe")}),
        make("register writes",
             {pk(write_registers(WHITELISTED, {7}), "write to a register"),
              pk(write_registers(WHITELISTED2, {8, 9, 10}, true), "writes to one register"),
              pk(write_registers(CONTEXT, {11, 12}), "write to context registers"),
              graphics ? pk(set_config(CONFIG_RUN, {13}), "config register") : pk({0x80000000}, "filler"),
              pk(set_context(CONTEXT, {14, 15, 16}), "context registers"),
              pk({0x80000000}, "filler")}),
        make("copies",
             {pk(copy_dw(COPY_DW_SRC_MEMORY | COPY_DW_DST_MEMORY, s + 0x10, d + 0x20), "dword copy"),
              pk(copy_dw(0, WHITELISTED / 4, WHITELISTED2 / 4), "register to register"),
              pk(copy_data(s + 0x40, x + 0x80), "copy data"),
              pk(copy_data_to_register(s + 0x44, WHITELISTED), "copy data to a register"),
              pk(write_memory(d + 0x30, {17}), "write to memory")}),
        make("CP DMA",
             {pk(cp_dma(s, d + 0x400, 0x100), "memory to memory"),
              pk(cp_dma(s + 0x1000, x, BYTES - 0x1000), "to the end"),
              pk(cp_dma(WHITELISTED / 4, d + 0x40, CP_DMA_SRC_REGISTER | CP_DMA_SRC_NO_INCREMENT | 8), "one register to memory"),
              pk(cp_dma(s + 0x80, WHITELISTED2, CP_DMA_DST_REGISTER | CP_DMA_DST_NO_INCREMENT | 16),
                 "memory to one register")}),
        // Waits that pass at once (compare function 0), a predicated and a
        // conditional execution each over one whole write, and context
        // registers loaded from memory.
        make("waits, skips and registers from memory",
             {pk(pkt3(si::PACKET3_WAIT_REG_MEM, {si::WAIT_REG_MEM_MEMORY.mask(), si_stream::lo(s + 0x20), si_stream::hi(s), 0, 0, 0x10}),
                 "wait on memory"),
              pk(pkt3(si::PACKET3_WAIT_REG_MEM, {0, WHITELISTED / 4, 0, 0, 0, 0x10}), "wait on a register"),
              pk(pkt3(evergreen_vm::PACKET3_PRED_EXEC, {evergreen_vm::EXEC_COUNT.make(uint32_t(skipped.size()))}),
                 "predicated execution"),
              pk(skipped, "skipped write"),
              pk(pkt3(evergreen_vm::PACKET3_COND_EXEC, {si_stream::lo(s), si_stream::hi(s), uint32_t(skipped.size())}), "conditional execution"),
              pk(write_memory(d + 0x70, {22}), "conditional write"),
              pk(pkt3(evergreen_vm::PACKET3_SET_CONTEXT_REG_INDIRECT, {(CONTEXT - 0x28000) / 4, si_stream::lo(s + 0x100), si_stream::hi(s), 2}),
                 "context registers from memory")}),
    };
}

// The graphics ring and both compute rings, each with its own engine.
struct cp_ring {
    uint32_t ring, type, priority;
    const char* engine;
};

class SiCheckerProperty : public ::testing::TestWithParam<cp_ring> {};

TEST_P(SiCheckerProperty, RefusedChangesNothingAndAcceptedStaysInItsVm)
{
    const cp_ring& r = GetParam();
    checker_property::harness h(tahiti(r.ring, r.type, r.priority, r.engine, 0x80000000));
    ASSERT_TRUE(h.ready()) << h.log();
    const checker_property::tally t = h.run_all(generate(cp_shapes(r.ring == VAZODU_RING_GFX), pm4_rules(), 400, 0x51 + r.ring));
    EXPECT_GT(t.accepted, 20u);
    EXPECT_GT(t.refused, 20u);
}

INSTANTIATE_TEST_SUITE_P(Tahiti, SiCheckerProperty,
                         ::testing::Values(cp_ring{VAZODU_RING_GFX, VAZODU_CS_RING_GFX, 0, "gfx"},
                                           cp_ring{VAZODU_RING_CP1, VAZODU_CS_RING_COMPUTE, 1, "cp1"},
                                           cp_ring{VAZODU_RING_CP2, VAZODU_CS_RING_COMPUTE, 0, "cp2"}),
                         [](const ::testing::TestParamInfo<cp_ring>& info) {
                             return std::string(info.param.engine);
                         });

// Each opcode the ring's list lets through, from one payload dword up: a
// packet too short for the operands the engine reads is refused, and the
// first form accepted runs whole.
TEST_P(SiCheckerProperty, ShortPacketsRefusedOrRunWhole)
{
    const cp_ring& r = GetParam();
    checker_property::harness h(tahiti(r.ring, r.type, r.priority, r.engine, 0x80000000));
    ASSERT_TRUE(h.ready()) << h.log();
    using si::COPY_DATA_DST_SEL, si::COPY_DATA_SRC_SEL, si::WRITE_DATA_DST_SEL;
    // The forms whose operands their first dword picks.
    const std::vector<checker_property::short_form> selects = {
        {si::PACKET3_WRITE_DATA, WRITE_DATA_DST_SEL.make(si::WRITE_DATA_DST_MEMORY), "to memory"},
        {si::PACKET3_WRITE_DATA, WRITE_DATA_DST_SEL.make(si::WRITE_DATA_DST_MEMORY_SYNC), "to memory, synchronised"},
        {si::PACKET3_WRITE_DATA, WRITE_DATA_DST_SEL.make(2), "reserved destination"},
        {si::PACKET3_COPY_DATA, COPY_DATA_SRC_SEL.make(si::COPY_DATA_SRC_MEMORY), "memory to register"},
        {si::PACKET3_COPY_DATA, COPY_DATA_SRC_SEL.make(si::COPY_DATA_SRC_IMMEDIATE), "immediate to register"},
        {si::PACKET3_COPY_DATA, COPY_DATA_DST_SEL.make(si::WRITE_DATA_DST_MEMORY_SYNC), "register to memory"},
        {si::PACKET3_COPY_DATA,
         COPY_DATA_SRC_SEL.make(si::COPY_DATA_SRC_MEMORY) | COPY_DATA_DST_SEL.make(si::WRITE_DATA_DST_MEMORY),
         "memory to memory"},
        {si::PACKET3_COPY_DATA, COPY_DATA_SRC_SEL.make(3), "reserved source"},
        {PACKET3_COPY_DW, COPY_DW_SRC_MEMORY, "memory to register"},
        {PACKET3_COPY_DW, COPY_DW_DST_MEMORY, "register to memory"},
        {PACKET3_COPY_DW, COPY_DW_SRC_MEMORY | COPY_DW_DST_MEMORY, "memory to memory"},
        {si::PACKET3_WAIT_REG_MEM, si::WAIT_REG_MEM_MEMORY.mask(), "wait on memory"},
        {si::PACKET3_WAIT_REG_MEM, r600::WAIT_FUNCTION_RESERVED, "compare function 7"},
        {evergreen_vm::PACKET3_PRED_EXEC, evergreen_vm::EXEC_COUNT.make(1), "skip of one dword"},
    };
    const uint32_t accepted = checker_property::expect_short_forms_run(
        h, [&r](uint32_t opcode) { return si_vm_opcode_allowed(false, r.ring, opcode); }, 0, selects, 9);
    EXPECT_GT(accepted, 20u);
}

// Both DMA rings, each with its own engine: a priority above 0 picks the
// first.
class SiDmaCheckerProperty : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SiDmaCheckerProperty, RefusedChangesNothingAndAcceptedStaysInItsVm)
{
    const bool first = GetParam() == VAZODU_RING_DMA;
    checker_property::harness h(tahiti(GetParam(), VAZODU_CS_RING_DMA, first ? 1 : 0, first ? "dma0" : "dma1",
                                       evergreen_dma::dma_packet(evergreen_dma::DMA_PACKET_NOP, 0, 0)));
    ASSERT_TRUE(h.ready()) << h.log();
    const checker_property::tally t =
        h.run_all(generate(dma_property::vm_shapes(), dma_property::evergreen_rules(), 400, 0x5D3A + GetParam()));
    EXPECT_GT(t.accepted, 20u);
    EXPECT_GT(t.refused, 20u);    dma_property::expect_read_only_stops_writes(h);
}

INSTANTIATE_TEST_SUITE_P(Tahiti, SiDmaCheckerProperty, ::testing::Values(VAZODU_RING_DMA, VAZODU_RING_DMA1),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return "ring" + std::to_string(info.param);
                         });

}  // namespace
