// The Southern Islands checkers' contract on generated streams, on tahiti:
// the VM-mode IB checker of the graphics ring (memory and register writes,
// the state packets, COPY_DW, COPY_DATA and CP DMA between memory and
// whitelisted registers) and the DMA checker of the DMA ring (writes, fills,
// linear, tiled and partial copies). Valid VM streams are accepted, and
// every mutant of them is refused with nothing changed or runs without
// reaching past the client's mappings or setting a register the kernel keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/evergreen/dma_packets.h"
#include "asic/evergreen/vm_ib.h"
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

// Tahiti's rings are driven by the device tests' family with client VMs
// until its own table boots it; the checker on the ring is the family's.
checker_property::board_spec tahiti(uint32_t ring, uint32_t ring_type, uint32_t priority, const char* engine,
                                    uint32_t nop, int (*ib_parse)(vazodu_device*, vazodu_ib*))
{
    checker_property::board_spec b = board("tahiti", ring, ring_type, priority, engine, nop);
    b.test_family_ib_parse = ib_parse;
    return b;
}

packet pk(words w, const char* what)
{
    return {std::move(w), part::packet, what};
}

// Registers a VM stream may write: whitelisted ones below the context
// registers, and the context registers.
constexpr uint32_t WHITELISTED = 0x9100, WHITELISTED2 = 0x913c, CONFIG_RUN = 0x88c4, CONTEXT = 0x28350;

std::vector<shape> gfx_shapes()
{
    const uint64_t d = va(DST), s = va(SRC), x = va(SPARE);
    return {
        make("memory writes",
             {pk(write_memory(d + 0x100, {1, 2, 3, 4}), "write to memory"),
              pk(write_memory(x + BYTES - 8, {5, 6}), "write to the end"),
              pk(end_of_pipe(x + 0x200, 0x1122334455667788ull), "end of pipe")}),
        make("register writes",
             {pk(write_registers(WHITELISTED, {7}), "write to a register"),
              pk(write_registers(WHITELISTED2, {8, 9, 10}, true), "writes to one register"),
              pk(write_registers(CONTEXT, {11, 12}), "write to context registers"),
              pk(set_config(CONFIG_RUN, {13}), "config register"),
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
    };
}

TEST(SiCheckerProperty, GraphicsRefusedChangesNothingAndAcceptedStaysInItsVm)
{
    checker_property::harness h(tahiti(VAZODU_RING_GFX, VAZODU_CS_RING_GFX, 0, "gfx", 0x80000000, si_ib_parse));
    ASSERT_TRUE(h.ready()) << h.log();
    const checker_property::tally t = h.run_all(generate(gfx_shapes(), pm4_rules(), 75, 0x51));
    EXPECT_GT(t.accepted, 20u);
    EXPECT_GT(t.refused, 20u);
}

TEST(SiCheckerProperty, DmaRefusedChangesNothingAndAcceptedStaysInItsVm)
{
    checker_property::harness h(tahiti(VAZODU_RING_DMA, VAZODU_CS_RING_DMA, 1, "dma0",
                                       evergreen_dma::dma_packet(evergreen_dma::DMA_PACKET_NOP, 0, 0),
                                       evergreen_dma_ib_parse));
    ASSERT_TRUE(h.ready()) << h.log();
    const checker_property::tally t =
        h.run_all(generate(dma_property::vm_shapes(), dma_property::evergreen_rules(), 75, 0x5D3A));
    EXPECT_GT(t.accepted, 20u);
    EXPECT_GT(t.refused, 20u);
}

}  // namespace
