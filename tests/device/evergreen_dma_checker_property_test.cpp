// The Evergreen DMA checker's contract on generated streams, on cypress with
// its own family: valid streams (linear and tiled writes, dword and byte
// copies, copies between linear and tiled either way, the broadcasts and the
// frame-to-fields copy, constant fills, NOPs, and a mix taking its
// relocations in turn) are accepted and stay in their buffers, and every
// mutant of them (the partial copies, which cypress lacks, among the
// sub-commands tried) is refused with nothing changed or runs inside its
// buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/evergreen/dma_packets.h"
#include "tests/device/dma_property.h"
#include "tests/device/stream_mutator.h"

namespace {

using namespace evergreen_dma;
using namespace stream_mutator;

using dma_property::BYTES, dma_property::SRC, dma_property::DST, dma_property::DST2, dma_property::make;
using namespace dma_property::evergreen_packets;
// Each one reaches a buffer's last byte or first, so that a step either way
// leaves it.
std::vector<shape> shapes()
{
    return {
        make("write to the end", {write(BYTES - 16, {1, 2, 3, 4})}, {DST}),
        make("tiled write", {tiled_write(BYTES - 0x100, {5, 6, 7, 8, 9, 10, 11, 12})}, {DST2}),
        make("dword copy to the end", {copy(BYTES - 256, 0x40, 64)}, {SRC, DST}),
        make("byte copy, odd ends", {byte_copy(BYTES - 7, 0x41, 7)}, {SRC, DST2}),
        make("byte copy from the end", {byte_copy(0x3, BYTES - 5, 5)}, {SRC, DST}),
        make("tiled source", {tiled_copy(DMA_COPY_TILED, true, BYTES - 0x100, 0x400, 64)}, {SRC, DST}),
        make("tiled destination", {tiled_copy(DMA_COPY_TILED_ALT, false, 0, BYTES - 64, 16)}, {SRC, DST2}),
        make("linear broadcast", {broadcast(BYTES - 64, 0, 0x100, 16)}, {SRC, DST, DST2}),
        make("tiled broadcast",
             {tiled_broadcast(DMA_COPY_TILED_BROADCAST, 0, BYTES - 0x100, BYTES - 0x100, 64, "tiled broadcast")},
             {SRC, DST, DST2}),
        make("frame to fields",
             {tiled_broadcast(DMA_COPY_FRAME_TO_FIELDS, 0x100, 0x200, 0, 32, "frame to fields")}, {SRC, DST2, DST}),
        make("fill to the end", {fill(BYTES - 20, 0xC0FFEE11, 5)}, {DST}),
        make("a mix in turn",
             {nop(), write(0x100, {0xA, 0xB}), copy(0x200, 0x80, 32), fill(0x3000, 7, 9),
              tiled_copy(DMA_COPY_TILED, false, 0x1000, 0x40, 8), byte_copy(0x11, 0x22, 0x33), nop()},
             {DST, SRC, DST2, DST, SRC, DST2, SRC, DST}),
    };
}

class EvergreenDmaCheckerProperty : public ::testing::TestWithParam<dma_property::ring> {};

TEST_P(EvergreenDmaCheckerProperty, RefusedChangesNothingAndAcceptedStaysInside)
{
    dma_property::run(GetParam(), NOP, shapes(), dma_property::evergreen_rules(), 400, 0xE9D);
}

// Cayman's two DMA rings each have their own engine: a priority above 0
// picks the first.
INSTANTIATE_TEST_SUITE_P(Boards, EvergreenDmaCheckerProperty,
                         ::testing::Values(dma_property::ring{"cypress"},
                                           dma_property::ring{"cayman", "dma0", VAZODU_RING_DMA, 1},
                                           dma_property::ring{"cayman", "dma1", VAZODU_RING_DMA1, 0}),
                         [](const ::testing::TestParamInfo<dma_property::ring>& info) {
                             return std::string(info.param.board) + "_" + info.param.engine;
                         });

}  // namespace
