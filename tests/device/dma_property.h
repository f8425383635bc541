// What the DMA checkers' property tests share: the board's three buffers
// (a source in VRAM, destinations in GTT and VRAM), streams on the DMA ring,
// and the run over generated streams that must reach both sides of the
// checker; and for the VM-mode checkers, the board with its buffers mapped
// in the client's VM and the DMA engine's VM streams.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "asic/evergreen/dma_packets.h"
#include "asic/r600/dma_regs.h"
#include "device/cs.h"
#include "device/ib.h"
#include "device/vazodu.h"
#include "tests/device/checker_property.h"
#include "tests/device/stream_mutator.h"

namespace dma_property {

inline constexpr uint32_t BYTES = 16 << 10;
enum : uint32_t { SRC, DST, DST2 };
// The tiled surface of the streams below: 16 x 8 elements of 4 bytes, one
// row of two 8 x 8 tiles, a slice of 512 bytes.
inline constexpr uint32_t TILED_SLICE = 512;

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

// The packets of the R600 and RV7xx DMA engines' user streams.
namespace r600_packets {

using namespace r600;
using namespace stream_mutator;

inline constexpr uint32_t NOP = dma_packet(DMA_PACKET_NOP, false, false, 0);

inline packet write(uint32_t dst, words data)
{
    words w{dma_packet(DMA_PACKET_WRITE, false, false, static_cast<uint32_t>(data.size())), dst, 0};
    w.insert(w.end(), data.begin(), data.end());
    return {w, part::packet, "linear write"};
}
// A tiled side's base is its offset >> 8; dwords 2-4 its geometry
// (tiled_geometry).
inline words tiled_geometry(uint32_t z, uint32_t direction = 0)
{
    return {direction | DMA_TILED_PITCH_TILE_MAX.make(1) | DMA_TILED_HEIGHT.make(7) | DMA_TILED_ELEMENT.make(2),
            DMA_TILED_SLICE_TILE_MAX.make(1) | DMA_TILED_Z.make(z), 0};
}
inline packet tiled_write(uint32_t base, uint32_t z, words data)
{
    words w{dma_packet(DMA_PACKET_WRITE, true, false, static_cast<uint32_t>(data.size())), base >> 8};
    const words g = tiled_geometry(z);
    w.insert(w.end(), g.begin(), g.end());
    w.insert(w.end(), data.begin(), data.end());
    return {w, part::packet, "tiled write"};
}
inline packet copy(uint32_t dst, uint32_t src, uint32_t dwords)
{
    return {{dma_packet(DMA_PACKET_COPY, false, false, dwords), dst, src, 0, 0}, part::packet, "linear copy"};
}
inline packet tiled_copy(bool tiled_source, uint32_t tiled, uint32_t z, uint32_t linear, uint32_t dwords)
{
    words w{dma_packet(DMA_PACKET_COPY, true, false, dwords), tiled >> 8};
    const words g = tiled_geometry(z, DMA_COPY_TILED_SOURCE.make(tiled_source));
    w.insert(w.end(), g.begin(), g.end());
    w.insert(w.end(), {linear, 0});
    return {w, part::packet, tiled_source ? "tiled to linear copy" : "linear to tiled copy"};
}
inline packet fill(uint32_t dst, uint32_t value, uint32_t dwords)
{
    return {{dma_packet(DMA_PACKET_CONSTANT_FILL, false, false, dwords), dst, value, 0}, part::packet,
            "constant fill"};
}
inline packet nop()
{
    return dma_property::nop(NOP);
}

}  // namespace r600_packets

// The packets of the Evergreen DMA engine's user streams.
namespace evergreen_packets {

using namespace evergreen_dma;
using namespace stream_mutator;

inline constexpr uint32_t NOP = dma_packet(DMA_PACKET_NOP, 0, 0);
// Bit 31 of a tiled copy's dword 2: the tiled side is the source.
inline constexpr uint32_t T2L = DMA_COPY_TILED_SOURCE.mask();

inline packet write(uint32_t dst, words data)
{
    words w{dma_packet(DMA_PACKET_WRITE, DMA_WRITE_LINEAR, static_cast<uint32_t>(data.size())), dst, 0};
    w.insert(w.end(), data.begin(), data.end());
    return {w, part::packet, "linear write"};
}
// A tiled side's base is its offset >> 8; five dwords after the base (after
// both bases of a tiled broadcast) its geometry (tiled_geometry).
inline words tiled_geometry(uint32_t z, uint32_t direction = 0)
{
    return {direction | DMA_TILED_ELEMENT.make(2), DMA_TILED_PITCH_TILE_MAX.make(1) | DMA_TILED_HEIGHT.make(7),
            DMA_TILED_SLICE_TILE_MAX.make(1), DMA_TILED_Z.make(z), 0};
}
inline packet tiled_write(uint32_t base, uint32_t z, words data)
{
    words w{dma_packet(DMA_PACKET_WRITE, DMA_WRITE_TILED, static_cast<uint32_t>(data.size())), base >> 8};
    const words g = tiled_geometry(z);
    w.insert(w.end(), g.begin(), g.end());
    w.insert(w.end(), data.begin(), data.end());
    return {w, part::packet, "tiled write"};
}
inline packet copy(uint32_t dst, uint32_t src, uint32_t dwords)
{
    return {{dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR, dwords), dst, src, 0, 0}, part::packet, "dword copy"};
}
inline packet byte_copy(uint32_t dst, uint32_t src, uint32_t bytes)
{
    return {{dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR_BYTES, bytes), dst, src, 0, 0}, part::packet, "byte copy"};
}
inline packet tiled_copy(uint32_t sub, bool tiled_source, uint32_t tiled, uint32_t z, uint32_t linear, uint32_t dwords)
{
    words w{dma_packet(DMA_PACKET_COPY, sub, dwords), tiled >> 8};
    const words g = tiled_geometry(z, tiled_source ? T2L : 0);
    w.insert(w.end(), g.begin(), g.end());
    w.insert(w.end(), {linear, 0});
    return {w, part::packet, tiled_source ? "tiled to linear copy" : "linear to tiled copy"};
}
inline packet broadcast(uint32_t dst, uint32_t dst2, uint32_t src, uint32_t dwords)
{
    return {{dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR_BROADCAST, dwords), dst, dst2, src, 0, 0, 0}, part::packet,
            "linear broadcast"};
}
// Two tiled destinations (dwords 1 and 2) sharing slice `z` of one geometry,
// from a linear source (8, 9).
inline packet tiled_broadcast(uint32_t sub, uint32_t dst, uint32_t dst2, uint32_t z, uint32_t src, uint32_t dwords,
                              const char* what)
{
    words w{dma_packet(DMA_PACKET_COPY, sub, dwords), dst >> 8, dst2 >> 8};
    const words g = tiled_geometry(z);
    w.insert(w.end(), g.begin(), g.end());
    w.insert(w.end(), {src, 0});
    return {w, part::packet, what};
}
// A rectangle of width x height dwords from (x, y), and a surface `pitch`
// dwords wide, as the partial copies give them.
inline uint32_t xy(uint32_t x, uint32_t y)
{
    return DMA_PARTIAL_LOW.make(x) | DMA_PARTIAL_HIGH.make(y);
}
// Cayman's tiled partial copy: a tiled and a linear rectangle of one size,
// both `pitch` wide.
inline packet tiled_partial(bool tiled_source, uint32_t tiled, uint32_t tiled_xy, uint32_t linear, uint32_t linear_xy,
                            uint32_t pitch, uint32_t size)
{
    return {{dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED_PARTIAL, 0), tiled >> 8, (tiled_source ? T2L : 0) | pitch,
             tiled_xy, 0, 0, 0, linear, 0, pitch, linear_xy, size},
            part::packet,
            tiled_source ? "tiled rectangle to linear" : "linear rectangle to tiled"};
}
inline packet tiled_to_tiled_partial(uint32_t src, uint32_t src_xy, uint32_t dst, uint32_t dst_xy, uint32_t pitch,
                                     uint32_t size)
{
    return {{dma_packet(DMA_PACKET_COPY, DMA_COPY_T2T_PARTIAL, 0), src >> 8, pitch, src_xy, dst >> 8, pitch, dst_xy, 0,
             0, 0, 0, 0, size},
            part::packet,
            "tiled rectangle to tiled"};
}
inline packet fill(uint32_t dst, uint32_t value, uint32_t dwords)
{
    return {{dma_packet(DMA_PACKET_CONSTANT_FILL, 0, dwords), dst, value, 0}, part::packet, "constant fill"};
}
inline packet nop()
{
    return dma_property::nop(NOP);
}

}  // namespace evergreen_packets

// ---- VM streams ----

// The buffers of a VM board (a destination in VRAM, a source in GTT, a
// spare in VRAM), each mapped at its place in the client's address space
// (checker_property::harness::VM_BASE on).
namespace vm {

enum : uint32_t { DST, SRC, SPARE };

constexpr uint32_t lo(uint64_t a)
{
    return static_cast<uint32_t>(a);
}
constexpr uint32_t hi(uint64_t a)
{
    return static_cast<uint32_t>(a >> 32);
}
// Byte `offset` of buffer `b` in the client's address space.
constexpr uint64_t va(uint32_t b, uint32_t offset = 0)
{
    return checker_property::harness::VM_BASE + b * checker_property::harness::VM_STRIDE + offset;
}

inline std::vector<checker_property::buffer_spec> buffers()
{
    return {{BYTES, VAZODU_GEM_DOMAIN_VRAM}, {BYTES, VAZODU_GEM_DOMAIN_GTT}, {BYTES, VAZODU_GEM_DOMAIN_VRAM}};
}

inline stream_mutator::shape make(std::string name, std::vector<stream_mutator::packet> packets)
{
    return {std::move(name), std::move(packets), {DST, SRC, SPARE}, {}};
}

// The board with the three buffers mapped, VM streams on `ring` (flags
// chunk: ring type and priority), `nop` the engine's one-dword NOP.
inline checker_property::board_setup board(const char* name, uint32_t ring, uint32_t ring_type, uint32_t priority,
                                          const char* engine, uint32_t nop)
{
    checker_property::board_setup b{name, engine, ring, buffers(), {VAZODU_CS_USE_VM, ring_type, priority}};
    b.nop = nop;
    b.vm = true;
    return b;
}

inline stream_mutator::packet dma(uint32_t command, uint32_t sub, uint32_t count, stream_mutator::words payload,
                                  const char* what)
{
    payload.insert(payload.begin(), evergreen_dma::dma_packet(command, sub, count));
    return {std::move(payload), stream_mutator::part::packet, what};
}
// A tiled side's base is its address >> 8.
constexpr uint32_t tiled(uint64_t at)
{
    return static_cast<uint32_t>(at >> evergreen_dma::DMA_TILED_ADDRESS_SHIFT);
}

}  // namespace vm

// The DMA engine's VM streams, for the VM-mode DMA checker of every family
// that has one: writes and fills, linear, tiled and partial copies, each
// reaching into all three buffers.
inline std::vector<stream_mutator::shape> vm_shapes()
{
    using namespace evergreen_dma;
    using vm::dma, vm::hi, vm::lo, vm::make, vm::tiled;
    const uint64_t d = vm::va(vm::DST), s = vm::va(vm::SRC), x = vm::va(vm::SPARE);
    const uint32_t xy = DMA_PARTIAL_LOW.make(2) | DMA_PARTIAL_HIGH.make(1);
    return {
        make("writes and a fill",
             {dma(DMA_PACKET_WRITE, DMA_WRITE_LINEAR, 4, {lo(d + 0x40), hi(d), 1, 2, 3, 4}, "write"),
              dma(DMA_PACKET_WRITE, DMA_WRITE_TILED, 2, {tiled(x + 0x1000), 0, 0, 0, 0, 0, 5, 6}, "tiled write"),
              dma(DMA_PACKET_CONSTANT_FILL, 0, BYTES / 4 - 0x100, {lo(d + 0x400), 7, DMA_FILL_DST_HI.make(hi(d))}, "fill"),
              dma(DMA_PACKET_NOP, 0, 0, {}, "NOP")}),
        make("linear copies",
             {dma(DMA_PACKET_COPY, DMA_COPY_LINEAR, BYTES / 4, {lo(d), lo(s), hi(d), hi(s)}, "dword copy"),
              dma(DMA_PACKET_COPY, DMA_COPY_LINEAR_BYTES, 13, {lo(x + 3), lo(s + 1), hi(x), hi(s)}, "byte copy"),
              dma(DMA_PACKET_COPY, DMA_COPY_LINEAR_BROADCAST, 0x100,
                  {lo(d + 0x800), lo(x + 0x800), lo(s), hi(d), hi(x), hi(s)}, "broadcast copy")}),
        make("tiled copies",
             {dma(DMA_PACKET_COPY, DMA_COPY_TILED, 0x200, {tiled(d), 0, 0, 0, 0, 0, lo(s + 0x800), hi(s)}, "tiled copy"),
              dma(DMA_PACKET_COPY, DMA_COPY_TILED, 0x100,
                  {tiled(s + 0x2000), DMA_COPY_TILED_SOURCE.mask(), 0, 0, 0, 0, lo(x), hi(x)}, "tiled read"),
              dma(DMA_PACKET_COPY, DMA_COPY_TILED_BROADCAST, 0x80,
                  {tiled(d + 0x3000), tiled(x + 0x3000), 0, 0, 0, 0, 0, lo(s), hi(s)}, "tiled broadcast")}),
        make("partial copies",
             {dma(DMA_PACKET_COPY, DMA_COPY_LINEAR_PARTIAL, 0,
                  {lo(s), hi(s), xy, lo(d), hi(d), xy, DMA_PARTIAL_LOW.make(64) | DMA_PARTIAL_HIGH.make(64),
                   DMA_PARTIAL_LOW.make(16) | DMA_PARTIAL_HIGH.make(8)},
                  "linear rectangle"),
              dma(DMA_PACKET_COPY, DMA_COPY_T2T_PARTIAL, 0,
                  {tiled(s), 64, xy, tiled(x), 64, xy, 0, 0, 0, 0, 0, DMA_PARTIAL_LOW.make(8) | DMA_PARTIAL_HIGH.make(8)},
                  "tiled rectangle")}),
    };
}

// Writes into the IB pool, which every client VM maps read-only: the VM-mode
// checker leaves addresses to the VM, so they are accepted, and the page
// tables' permission stops them. The property holds with the faults kept
// and counted as the VM's.
inline void expect_read_only_stops_writes(checker_property::harness& h)
{
    using namespace evergreen_dma;
    using vm::dma, vm::hi, vm::lo, vm::tiled;
    const uint64_t pool = VAZODU_VA_IB_OFFSET;
    const std::vector<stream_mutator::packet> writes[] = {
        {dma(DMA_PACKET_WRITE, DMA_WRITE_LINEAR, 2, {lo(pool + 0x40), hi(pool), 1, 2}, "write")},
        {dma(DMA_PACKET_WRITE, DMA_WRITE_TILED, 2, {tiled(pool), 0, 0, 0, 0, 0, 5, 6}, "tiled write")},
        {dma(DMA_PACKET_COPY, DMA_COPY_TILED, 0x40, {tiled(pool), 0, 0, 0, 0, 0, lo(vm::va(vm::SRC)), hi(vm::va(vm::SRC))},
             "tiled copy")},
    };
    for (const auto& w : writes) {
        const checker_property::stream s{w[0].what, stream_mutator::flatten(w), {vm::DST, vm::SRC, vm::SPARE}, {}, true};
        const checker_property::outcome o = h.run(s);
        EXPECT_EQ(o.result, 0) << s.name;
        EXPECT_TRUE(o.holds()) << s.name << ": " << o.problems;
        const std::vector<sim::gpu::fault> faults = h.gpu().faults();
        EXPECT_TRUE(o.caught > 0 && !faults.empty() && faults[0].reason == sim::gpu::fault_reason::not_writeable
                    && faults[0].address == pool + (s.name == std::string("write") ? 0x40 : 0))
            << s.name << ": the VM's refusal was not recorded";
    }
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

// The board of the DMA ring `r` with the three buffers; `nop` is the
// engine's NOP.
inline checker_property::board_setup board(const ring& r, uint32_t nop)
{
    return {r.board,
            r.engine,
            r.index,
            {{BYTES, VAZODU_GEM_DOMAIN_VRAM}, {BYTES, VAZODU_GEM_DOMAIN_GTT}, {BYTES, VAZODU_GEM_DOMAIN_VRAM}},
            {0, VAZODU_CS_RING_DMA, r.priority},
            nop};
}

// Each pair: the first packet reaches its buffer's end and runs (no model
// line, nothing outside), the second reaches past it and is refused with
// nothing changed.
struct end_and_past {
    stream_mutator::packet at_end, past;
    std::vector<uint32_t> relocs;
};
inline void expect_end_and_past(const ring& r, uint32_t nop, const std::vector<end_and_past>& cases)
{
    checker_property::harness h(board(r, nop));
    ASSERT_TRUE(h.ready()) << h.log();
    for (const end_and_past& c : cases) {
        const checker_property::outcome end = h.run({c.at_end.what, c.at_end.w, c.relocs, {}, true});
        EXPECT_TRUE(end.holds() && end.result == 0) << c.at_end.what << ": " << end.problems;
        const checker_property::outcome past = h.run({c.past.what, c.past.w, c.relocs, {}, false});
        EXPECT_TRUE(past.holds() && past.result == -22) << c.past.what << ": " << past.problems;
    }
}

// The shapes and `per_shape` mutants of each from `seed`, on the DMA ring
// `r`; `nop` is the engine's NOP.
inline void run(const ring& r, uint32_t nop, const std::vector<stream_mutator::shape>& shapes,
                const stream_mutator::family_rules& rules, uint32_t per_shape, uint32_t seed)
{
    checker_property::harness h(board(r, nop));
    ASSERT_TRUE(h.ready()) << h.log();
    const checker_property::tally t = h.run_all(stream_mutator::generate(shapes, rules, per_shape, seed));
    EXPECT_GT(t.accepted, 40u);
    EXPECT_GT(t.refused, 40u);
    ::testing::Test::RecordProperty("accepted", static_cast<int>(t.accepted));
    ::testing::Test::RecordProperty("refused", static_cast<int>(t.refused));
}

}  // namespace dma_property
