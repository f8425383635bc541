// The R600 DMA checker's contract on generated streams, in its RV7xx form (the
// only one a user can submit: request 102 refuses the DMA ring before RV770),
// on the RV7xx boards with their own family: valid streams (linear and tiled
// writes, linear copies, tiled copies either way, constant fills, NOPs, and
// a mix taking its relocations in turn) are accepted and stay in their
// buffers, and every mutant of them is refused with nothing changed or runs
// inside its buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/r600/dma_regs.h"
#include "tests/device/dma_property.h"
#include "tests/device/stream_mutator.h"

namespace {

using namespace r600;
using namespace stream_mutator;

using dma_property::BYTES, dma_property::TILED_SLICE, dma_property::SRC, dma_property::DST, dma_property::DST2, dma_property::make;
using namespace dma_property::r600_packets;
// Each one reaches a buffer's last dword or first, so that a step either way
// leaves it.
std::vector<shape> shapes()
{
    return {
        make("write to the end", {write(BYTES - 16, {1, 2, 3, 4})}, {DST}),
        make("tiled write to the end of slice 1", {tiled_write(BYTES - 2 * TILED_SLICE, 1, {5, 6, 7, 8, 9, 10, 11, 12})},
             {DST2}),
        make("copy to the end", {copy(BYTES - 256, 0x40, 64)}, {SRC, DST}),
        make("copy from the end", {copy(0, BYTES - 64, 16)}, {SRC, DST2}),
        make("tiled source", {tiled_copy(true, BYTES - TILED_SLICE, 0, 0x400, 64)}, {SRC, DST}),
        make("tiled destination", {tiled_copy(false, 0, 0, BYTES - 64, 16)}, {SRC, DST2}),
        make("tiled run past the surface's rows", {tiled_copy(false, BYTES - 2 * TILED_SLICE, 0, 0, 144)}, {SRC, DST2}),
        make("fill to the end", {fill(BYTES - 20, 0xC0FFEE11, 5)}, {DST}),
        make("a mix in turn",
             {nop(), write(0x100, {0xA, 0xB}), copy(0x200, 0x80, 32), fill(0x3000, 7, 9),
              tiled_copy(false, 0x1000, 0, 0x40, 8), nop()},
             {DST, SRC, DST2, DST, SRC, DST2}),
    };
}

// A header changed to a command users may not submit (indirect buffer,
// semaphore, fence, trap), to none, or to the other forms of its own.
family_rules rules()
{
    return dma_rules(DMA_COUNT, {{DMA_COMMAND, {0x0, 0x1, DMA_PACKET_WRITE, DMA_PACKET_COPY, DMA_PACKET_INDIRECT_BUFFER,
                                                DMA_PACKET_SEMAPHORE, DMA_PACKET_FENCE, DMA_PACKET_TRAP, 0x8, 0x9, 0xC,
                                                DMA_PACKET_CONSTANT_FILL, 0xE, DMA_PACKET_NOP}},
                                 {DMA_TILED, {0, 1}},
                                 {DMA_SEMAPHORE_SIGNAL, {1}}});
}

class R600DmaCheckerProperty : public ::testing::TestWithParam<const char*> {};

TEST_P(R600DmaCheckerProperty, RefusedChangesNothingAndAcceptedStaysInside)
{
    dma_property::run({GetParam()}, NOP, shapes(), rules(), 400, 0xD770);
}

// A tiled side reaches the whole tile rows of its slice that its run or its
// surface's height reaches: to the buffer's end it runs, one 256-byte step
// further it is refused.
TEST_P(R600DmaCheckerProperty, TiledSideEndsInsideItsBuffer)
{
    const uint32_t two = 2 * TILED_SLICE;
    dma_property::expect_end_and_past(
        {GetParam()}, NOP,
        {{tiled_write(BYTES - two, 1, {1, 2}), tiled_write(BYTES - two + 0x100, 1, {1, 2}), {DST}},
         {tiled_copy(true, BYTES - two, 0, 0, 144), tiled_copy(true, BYTES - two + 0x100, 0, 0, 144), {SRC, DST}},
         {tiled_copy(false, BYTES - TILED_SLICE, 0, 0, 4), tiled_copy(false, BYTES - TILED_SLICE, 1, 0, 4), {SRC, DST}}});
}

INSTANTIATE_TEST_SUITE_P(Boards, R600DmaCheckerProperty, ::testing::Values("rv770", "rv730"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
