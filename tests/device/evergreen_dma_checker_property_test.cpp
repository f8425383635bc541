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

using dma_property::BYTES, dma_property::TILED_SLICE, dma_property::SRC, dma_property::DST, dma_property::DST2, dma_property::make;
using namespace dma_property::evergreen_packets;
// Each one reaches a buffer's last byte or first, so that a step either way
// leaves it.
std::vector<shape> shapes(bool partial)
{
    std::vector<shape> out = {
        make("write to the end", {write(BYTES - 16, {1, 2, 3, 4})}, {DST}),
        make("tiled write to the end of slice 1", {tiled_write(BYTES - 2 * TILED_SLICE, 1, {5, 6, 7, 8, 9, 10, 11, 12})},
             {DST2}),
        make("dword copy to the end", {copy(BYTES - 256, 0x40, 64)}, {SRC, DST}),
        make("byte copy, odd ends", {byte_copy(BYTES - 7, 0x41, 7)}, {SRC, DST2}),
        make("byte copy from the end", {byte_copy(0x3, BYTES - 5, 5)}, {SRC, DST}),
        make("tiled source", {tiled_copy(DMA_COPY_TILED, true, BYTES - TILED_SLICE, 0, 0x400, 64)}, {SRC, DST}),
        make("tiled destination", {tiled_copy(DMA_COPY_TILED_ALT, false, 0, 0, BYTES - 64, 16)}, {SRC, DST2}),
        make("tiled run past the surface's rows",
             {tiled_copy(DMA_COPY_TILED, false, BYTES - 2 * TILED_SLICE, 0, 0, 144)}, {SRC, DST2}),
        make("linear broadcast", {broadcast(BYTES - 64, 0, 0x100, 16)}, {SRC, DST, DST2}),
        make("tiled broadcast",
             {tiled_broadcast(DMA_COPY_TILED_BROADCAST, 0, BYTES - 2 * TILED_SLICE, 1, BYTES - 0x100, 64,
                              "tiled broadcast")},
             {SRC, DST, DST2}),
        make("frame to fields",
             {tiled_broadcast(DMA_COPY_FRAME_TO_FIELDS, 0x100, 0x200, 0, 0, 32, "frame to fields")}, {SRC, DST2, DST}),
        make("fill to the end", {fill(BYTES - 20, 0xC0FFEE11, 5)}, {DST}),
        make("a mix in turn",
             {nop(), write(0x100, {0xA, 0xB}), copy(0x200, 0x80, 32), fill(0x3000, 7, 9),
              tiled_copy(DMA_COPY_TILED, false, 0x1000, 0, 0x40, 8), byte_copy(0x11, 0x22, 0x33), nop()},
             {DST, SRC, DST2, DST, SRC, DST2, SRC, DST}),
    };
    if (!partial)
        return out;
    // Rectangles of 64-dword rows whose tiled side ends, in whole 8-row tile
    // rows, at its buffer's end.
    const uint32_t size = xy(16, 3);
    out.push_back(make("tiled rectangle from linear",
                       {tiled_partial(false, BYTES - 0x800, xy(0, 0), 0x100, xy(4, 1), 64, size)}, {SRC, DST}));
    out.push_back(make("tiled rectangle to linear",
                       {tiled_partial(true, BYTES - 0x800, xy(48, 5), 0, xy(0, 0), 64, size)}, {SRC, DST2}));
    out.push_back(make("tiled rectangle to tiled", {tiled_to_tiled_partial(0, xy(2, 1), BYTES - 0x800, xy(2, 1), 64, xy(8, 7))},
                       {SRC, DST}));
    return out;
}

class EvergreenDmaCheckerProperty : public ::testing::TestWithParam<dma_property::ring> {};

bool has_partial_copies(const dma_property::ring& r)
{
    return std::string(r.board) == "cayman";
}

TEST_P(EvergreenDmaCheckerProperty, RefusedChangesNothingAndAcceptedStaysInside)
{
    dma_property::run(GetParam(), NOP, shapes(has_partial_copies(GetParam())), dma_property::evergreen_rules(), 400,
                      0xE9D);
}

// A tiled side reaches the whole tile rows of its slice that its run or its
// surface's height reaches, a partial copy's tiled rectangle the whole tile
// rows of its rows: to the buffer's end it runs, one 256-byte step (or one
// slice) further it is refused.
TEST_P(EvergreenDmaCheckerProperty, TiledSideEndsInsideItsBuffer)
{
    const uint32_t two = 2 * TILED_SLICE;
    std::vector<dma_property::end_and_past> cases = {
        {tiled_write(BYTES - two, 1, {1, 2}), tiled_write(BYTES - two + 0x100, 1, {1, 2}), {DST}},
        {tiled_copy(DMA_COPY_TILED, true, BYTES - two, 0, 0, 144),
         tiled_copy(DMA_COPY_TILED, true, BYTES - two + 0x100, 0, 0, 144), {SRC, DST}},
        {tiled_copy(DMA_COPY_TILED_ALT, false, BYTES - TILED_SLICE, 0, 0, 4),
         tiled_copy(DMA_COPY_TILED_ALT, false, BYTES - TILED_SLICE, 1, 0, 4), {SRC, DST}},
        {tiled_broadcast(DMA_COPY_TILED_BROADCAST, 0, BYTES - TILED_SLICE, 0, 0, 4, "tiled broadcast"),
         tiled_broadcast(DMA_COPY_TILED_BROADCAST, 0, BYTES - TILED_SLICE, 1, 0, 4, "tiled broadcast past"),
         {SRC, DST, DST2}},
    };
    if (has_partial_copies(GetParam())) {
        // Three rows of a 64-dword tiled surface take a whole 8-row tile row.
        cases.push_back({tiled_partial(false, BYTES - 0x800, xy(0, 0), 0, xy(0, 0), 64, xy(16, 3)),
                         tiled_partial(false, BYTES - 0x700, xy(0, 0), 0, xy(0, 0), 64, xy(16, 3)), {SRC, DST}});
        cases.push_back({tiled_to_tiled_partial(0, xy(0, 0), BYTES - 0x800, xy(0, 5), 64, xy(8, 3)),
                         tiled_to_tiled_partial(0, xy(0, 0), BYTES - 0x800, xy(0, 6), 64, xy(8, 3)), {SRC, DST}});
    }
    dma_property::expect_end_and_past(GetParam(), NOP, cases);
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
