// What the DMA checkers' property tests share: the board's three buffers
// (a source in VRAM, destinations in GTT and VRAM), streams on the DMA ring,
// and the run over generated streams that must reach both sides of the
// checker.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "asic/evergreen/dma_packets.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "tests/device/checker_property.h"
#include "tests/device/stream_mutator.h"

namespace dma_property {

inline constexpr uint32_t BYTES = 16 << 10;
enum : uint32_t { SRC, DST, DST2 };

inline stream_mutator::shape make(std::string name, std::vector<stream_mutator::packet> packets,
                                  std::vector<uint32_t> relocs)
{
    // The ring is the board's (dma_property::ring).
    return {std::move(name), std::move(packets), std::move(relocs), {}};
}

inline stream_mutator::packet nop(uint32_t header)
{
    return {{header}, stream_mutator::part::packet, "NOP"};
}

// The Evergreen DMA engine's rules, for its VM-mode checker too: a header
// changed to a command users may not submit (indirect buffer, semaphore,
// fence, trap, register write), to none, or to another sub-command: the
// known ones, the partial copies of later chips, and some nobody knows.
inline stream_mutator::family_rules evergreen_rules()
{
    using namespace evergreen_dma;
    return stream_mutator::dma_rules(
        DMA_COUNT, {{DMA_COMMAND, {0x0, 0x1, DMA_PACKET_WRITE, DMA_PACKET_COPY, DMA_PACKET_INDIRECT_BUFFER,
                                   DMA_PACKET_SEMAPHORE, DMA_PACKET_FENCE, DMA_PACKET_TRAP, 0x8, DMA_PACKET_SRBM_WRITE,
                                   0xC, DMA_PACKET_CONSTANT_FILL, 0xE, DMA_PACKET_NOP}},
                    {DMA_SUB_COMMAND,
                     {DMA_COPY_LINEAR, DMA_COPY_LINEAR_BYTES, DMA_COPY_TILED, DMA_COPY_TILED_ALT,
                      DMA_COPY_LINEAR_BROADCAST, DMA_COPY_FRAME_TO_FIELDS, DMA_COPY_TILED_BROADCAST,
                      DMA_COPY_TILED_BROADCAST_ALT, DMA_COPY_LINEAR_PARTIAL, DMA_COPY_TILED_PARTIAL,
                      DMA_COPY_T2T_PARTIAL, 0x01, 0x09, 0x42, 0x80, 0xFF}}});
}

// A board's DMA ring: the model's engine behind it and the priority that
// picks it on a chip with two.
struct ring {
    const char* board;
    const char* engine = "dma";
    uint32_t index = VAZODU_RING_DMA;
    uint32_t priority = 0;
};

inline void PrintTo(const ring& r, std::ostream* os)
{
    *os << r.board << " " << r.engine;
}

// The shapes and `per_shape` mutants of each from `seed`, on the DMA ring
// `r`; `nop` is the engine's NOP.
inline void run(const ring& r, uint32_t nop, const std::vector<stream_mutator::shape>& shapes,
                const stream_mutator::family_rules& rules, uint32_t per_shape, uint32_t seed)
{
    checker_property::harness h({r.board,
                                 r.engine,
                                 r.index,
                                 {{BYTES, VAZODU_GEM_DOMAIN_VRAM}, {BYTES, VAZODU_GEM_DOMAIN_GTT},
                                  {BYTES, VAZODU_GEM_DOMAIN_VRAM}},
                                 {0, VAZODU_CS_RING_DMA, r.priority},
                                 nop});
    ASSERT_TRUE(h.ready()) << h.log();
    const checker_property::tally t = h.run_all(stream_mutator::generate(shapes, rules, per_shape, seed));
    EXPECT_GT(t.accepted, 40u);
    EXPECT_GT(t.refused, 40u);
    ::testing::Test::RecordProperty("accepted", static_cast<int>(t.accepted));
    ::testing::Test::RecordProperty("refused", static_cast<int>(t.refused));
}

}  // namespace dma_property
