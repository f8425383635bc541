// A user IB that waits for memory, on each family whose rings take
// WAIT_REG_MEM in an IB: the engine stops at the wait inside the IB, with
// the ring's read pointer at the IB's call, for as long as the word is not
// there; once the CPU writes it, the engine goes on from the wait on the
// clock (not from the IB's start), writes the marker after it, and the fence
// after the IB signals. Nothing is a packet the model did not run. A word
// that never comes is a lockup, after which the ring runs again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asic/r600/cs_regs.h"
#include "asic/r600/regs.h"
#include "device/cs.h"
#include "device/fence.h"
#include "device/vazodu.h"
#include "sim/host/machine.h"
#include "tests/asic/r600_stream.h"
#include "tests/device/checker_property.h"
#include "tests/device/dma_property.h"

namespace {

using checker_property::harness;
using r600_stream::cat;
using r600_stream::pkt3;
using r600_stream::words;

constexpr uint32_t BYTES = 16 << 10;
// In buffer 0: the word waited for, and the values written before and
// after the wait.
constexpr uint32_t WORD_AT = 0x100, BEFORE_AT = 0x180, MARKER_AT = 0x200;
constexpr uint32_t RELEASE = 1, BEFORE = 0xBEF0, MARKER = 0x600D;

struct board_case {
    const char* name;
    checker_property::board_setup setup;
    bool relocated;   // the stream names its buffer through relocations (no VM)
};

checker_property::board_setup relocated_board(const char* name, std::vector<uint32_t> flags)
{
    return {name, "gfx", VAZODU_RING_GFX, std::vector<checker_property::buffer_spec>(1, {BYTES, VAZODU_GEM_DOMAIN_VRAM}),
            std::move(flags)};
}

checker_property::board_setup vm_board(const char* name, bool chip_guards)
{
    checker_property::board_setup b =
        dma_property::vm::board(name, VAZODU_RING_GFX, VAZODU_CS_RING_GFX, 0, "gfx", 0x80000000);
    b.model_guard = chip_guards;
    return b;
}

std::vector<board_case> boards()
{
    const std::vector<uint32_t> evergreen_flags{VAZODU_CS_KEEP_TILING_FLAGS, VAZODU_CS_RING_GFX, 0};
    return {
        {"r600", relocated_board("r600", {}), true},
        {"rv770", relocated_board("rv770", {}), true},
        {"cypress", relocated_board("cypress", evergreen_flags), true},
        {"cayman", vm_board("cayman", false), false},
        {"tahiti", vm_board("tahiti", false), false},
        {"bonaire", vm_board("bonaire", true), false},
    };
}

// A 32-bit MEM_WRITE.
words write(uint64_t at, uint32_t value)
{
    using namespace r600;
    return pkt3(PACKET3_MEM_WRITE,
                {static_cast<uint32_t>(at), MEM_WRITE_32_BITS.mask() | static_cast<uint32_t>(at >> 32), value, 0});
}

// BEFORE written, WAIT_REG_MEM until buffer 0's word equals RELEASE, then
// the marker written: `base` is buffer 0's address in the stream (0 when
// relocated).
words wait_then_mark(uint64_t base, bool relocated)
{
    using namespace r600;
    const uint64_t word = base + WORD_AT;
    const words reloc = relocated ? r600_stream::reloc(0) : words{};
    return cat({write(base + BEFORE_AT, BEFORE), reloc,
                pkt3(PACKET3_WAIT_REG_MEM, {WAIT_MEM_SPACE.mask() | WAIT_FUNCTION.make(WAIT_FUNCTION_EQUAL),
                                            static_cast<uint32_t>(word), static_cast<uint32_t>(word >> 32), RELEASE,
                                            ~0u, 10}),
                reloc, write(base + MARKER_AT, MARKER), reloc});
}

uint32_t word_at(const harness& h, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, h.contents(0) + offset, sizeof v);
    return v;
}

TEST(IbWait, AWaitInsideAnIbHoldsTheRingUntilTheCpuWritesTheWord)
{
    for (const board_case& c : boards()) {
        SCOPED_TRACE(c.name);
        harness h(c.setup);
        ASSERT_TRUE(h.ready()) << h.log();
        sim::machine& m = *sim::machine::current();
        const uint32_t ring = c.setup.ring;
        const checker_property::stream s{"wait then mark", wait_then_mark(c.relocated ? 0 : h.address(0), c.relocated),
                                          {0}, c.setup.flags, true};
        uint64_t fence = 0;
        const checker_property::outcome o = h.run(s, [&] {
            fence = h.rdev()->fence_drv[ring].sync_seq[ring];
            const sim::gpu::engine_status held = h.gpu().engine("gfx");
            // Long past any poll interval: the engine stays at the wait.
            m.advance(50'000'000);
            const sim::gpu::engine_status still = h.gpu().engine("gfx");
            EXPECT_TRUE(held.waiting && still.waiting);
            EXPECT_EQ(still.rptr, held.rptr) << "the ring's read pointer stays at the IB's call";
            EXPECT_NE(still.rptr, still.wptr);
            EXPECT_EQ(word_at(h, BEFORE_AT), BEFORE);
            EXPECT_NE(word_at(h, MARKER_AT), MARKER) << "nothing after the wait ran";
            EXPECT_FALSE(vazodu_fence_seq_signaled(h.rdev(), fence, ring));
            EXPECT_EQ(h.gpu().model_gap_count(), 0u);

            // Taken back by the CPU: the engine going on from the IB's start
            // would write it again.
            const uint32_t taken = 0, release = RELEASE;
            std::memcpy(h.contents(0) + BEFORE_AT, &taken, sizeof taken);
            std::memcpy(h.contents(0) + WORD_AT, &release, sizeof release);
            EXPECT_TRUE(m.wait_for([&] { return word_at(h, MARKER_AT) == MARKER; }, 20'000'000))
                << "the engine went on from the wait at its next look";
        });
        EXPECT_EQ(o.result, 0);
        EXPECT_TRUE(o.holds()) << o.problems;
        EXPECT_TRUE(vazodu_fence_seq_signaled(h.rdev(), fence, ring)) << "the fence after the IB";
        EXPECT_FALSE(h.gpu().engine("gfx").waiting);
        EXPECT_EQ(word_at(h, BEFORE_AT), 0u) << "what came before the wait ran once";
    }
}

// The word never comes: the driver meets a lockup on the virtual clock, its
// reset forces the stream's fence complete, and the ring, brought back,
// runs the next stream whole. An engine that stops for no wait still
// breaks the property. (The harness brings no Sea Islands ring back.)
TEST(IbWait, AWaitThatNeverHoldsEndsAsALockupAndTheRingGoesOn)
{
    for (const board_case& c : boards()) {
        if (std::string(c.name) == "bonaire")
            continue;
        SCOPED_TRACE(c.name);
        harness h(c.setup);
        ASSERT_TRUE(h.ready()) << h.log();
        const uint64_t base = c.relocated ? 0 : h.address(0);
        const words reloc = c.relocated ? r600_stream::reloc(0) : words{};
        const uint32_t resets = h.rdev()->gpu_reset_counter;
        // A VM stream names no buffer: no wait for one meets the lockup, the
        // harness's wait for the ring's fences does.
        const std::vector<uint32_t> named = c.relocated ? std::vector<uint32_t>{0} : std::vector<uint32_t>{};
        const checker_property::outcome held =
            h.run({"a wait never released", wait_then_mark(base, c.relocated), named, c.setup.flags, true});
        EXPECT_TRUE(held.result == 0 && held.hung && held.holds()) << held.problems;
        EXPECT_EQ(h.rdev()->gpu_reset_counter, resets + 1) << h.log();
        EXPECT_EQ(word_at(h, BEFORE_AT), BEFORE);
        EXPECT_NE(word_at(h, MARKER_AT), MARKER) << "nothing after the wait ran";

        const checker_property::stream mark{"a mark", cat({write(base + MARKER_AT, MARKER), reloc}), {0}, c.setup.flags, true};
        const checker_property::outcome next = h.run(mark);
        EXPECT_TRUE(next.result == 0 && !next.hung && next.holds()) << next.problems;
        EXPECT_EQ(word_at(h, MARKER_AT), MARKER) << "the ring runs again";

        h.gpu().stall("gfx", true);
        const checker_property::outcome stalled = h.run(mark);
        EXPECT_FALSE(stalled.hung);
        EXPECT_NE(stalled.problems.find("did not finish"), std::string::npos) << stalled.problems;
        h.gpu().stall("gfx", false);
    }
}

}  // namespace
