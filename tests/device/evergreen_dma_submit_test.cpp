// User DMA streams on cypress, sumo, barts, cayman and aruba through request 102 from a user process: the
// Evergreen DMA checker, the DMA ring and the model's engine. Accepted
// streams move exactly their bytes; refused ones reach no ring (no fence, no
// ring write), and nothing is written outside the buffers a stream names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asic/evergreen/dma_packets.h"
#include "asic/evergreen/evergreen.h"
#include "device/bo.h"
#include "device/cs.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_gem.h"
#include "host/lib/errno.h"
#include "sim/boards/board.h"
#include "tests/device/user_fixture.h"
#include "tools/runner/session.h"

namespace {

using namespace evergreen_dma;
using words = std::vector<uint32_t>;

// 16 KiB is 0x40 units of 256 bytes, the unit in which the tiled addresses below are given. BYTES
// >> 8 is therefore the first unit past a buffer, which the refusal cases use.
constexpr uint32_t BYTES = 16 * 1024;
// Neighbouring bytes of the source pattern differ by 7, so four equal bytes never occur in it and
// a copied dword cannot pass for an untouched one.
constexpr uint32_t UNTOUCHED = 0xA5A5A5A5;
constexpr uint32_t NOP = dma_packet(DMA_PACKET_NOP, 0, 0);
// Goes in the dword after the tiled address, where it makes the tiled side the source; the
// linear-to-tiled packets leave that dword zero.
constexpr uint32_t T2L = DMA_COPY_TILED_SOURCE.mask();
// The buffers: a patterned source in VRAM, two destinations in GTT and VRAM.
enum { SRC, DST, DST2, NUM_BUFFERS };

// Each test runs on a session, a client and three buffers of its own, so nothing carries over
// between boards or tests. A test calls guard() first, then submit() for each stream, and reads
// the results through the CPU mappings.
class EvergreenDmaSubmit : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        session = std::make_unique<runner::session>(*sim::boards::find_board(GetParam()));
        session->load("-l /boot.log");
        rdev = vazodu_get_device(display_drm_device);
        // A fatal assertion here skips the test body, but TearDown still runs, so it has to cope
        // with a client that was never created.
        ASSERT_TRUE(rdev) << session->log_text();
        ASSERT_TRUE(rdev->accel_working) << session->log_text();
        ASSERT_TRUE(rdev->ring[VAZODU_RING_DMA].ready) << session->log_text();
        client = std::make_unique<user_test::display_client>(session->m());
        // Indexed by the buffer enum. submit() works out the same domains again from the buffer
        // number, so a change here needs one there too.
        const uint32_t domains[NUM_BUFFERS] = {VAZODU_GEM_DOMAIN_VRAM, VAZODU_GEM_DOMAIN_GTT, VAZODU_GEM_DOMAIN_VRAM};
        for (uint32_t i = 0; i < NUM_BUFFERS; ++i) {
            handles[i] = client->create(BYTES, domains[i]);
            maps[i] = client->map(handles[i]);
            ASSERT_TRUE(maps[i]);
        }
        reset_contents();
        // Faults from the driver's start and the buffers' setup are dropped here, so the tests can
        // expect a final count of exactly zero.
        session->gpu().clear_faults();
    }
    void TearDown() override
    {
        session->gpu().guard_writes("", {});
        // The client was built on the session's machine, so it goes first.
        client.reset();
        session.reset();
    }

    void reset_contents()
    {
        // Because 7 is odd, 256 successive bytes take 256 different values before the pattern
        // repeats. A copy that starts 1 to 255 bytes off therefore never matches.
        for (uint32_t i = 0; i < BYTES; ++i)
            maps[SRC][i] = static_cast<uint8_t>(i * 7 + 3);
        for (int b : {DST, DST2})
            std::fill(reinterpret_cast<uint32_t*>(maps[b]), reinterpret_cast<uint32_t*>(maps[b] + BYTES), UNTOUCHED);
    }
    static uint64_t gpu_address(uint32_t handle) { return user_test::gpu_address(handle); }
    // From here on the DMA engine may write only the two destinations and
    // the writeback page (its read pointer and fences).
    void guard()
    {
        session->gpu().guard_writes("dma", {{rdev->wb.gpu_addr, 4096},
                                            {gpu_address(handles[DST]), BYTES},
                                            {gpu_address(handles[DST2]), BYTES}});
    }
    // The stream on the DMA ring, its relocations naming the buffers in order.
    int submit(const words& ib, std::initializer_list<int> buffers)
    {
        words relocs;
        // Four dwords for each buffer, so {SRC, DST} gives eight. The order matters, as packets
        // take their relocations in turn.
        for (int b : buffers)
            relocs.insert(relocs.end(), {handles[b], 0, b == DST ? VAZODU_GEM_DOMAIN_GTT : VAZODU_GEM_DOMAIN_VRAM, 0});
        user_test::submission s{ib, relocs};
        s.flags = {0, VAZODU_CS_RING_DMA, 1};   // the first engine where there are two
        const int r = client->submit(s);
        // A refusal returns here with the request's own error and without any wait, which is the
        // value RefusedStreamsReachNoRing compares with -EINVAL.
        if (r)
            return r;
        // The engine runs apart from the CPU, so the mappings may be read only once it has
        // finished. Waiting on DST is enough because each accepted case names it; a new case
        // without DST would need a wait on another buffer.
        vazodu_gem_wait_idle w{handles[DST]};
        return client->request(VAZODU_REQ_GEM_WAIT_IDLE, w);
    }
    bool untouched(int b) const
    {
        const auto* w = reinterpret_cast<const uint32_t*>(maps[b]);
        return std::all_of(w, w + BYTES / 4, [](uint32_t v) { return v == UNTOUCHED; });
    }
    // The destination's bytes [at, at + n) equal the source's from `from`,
    // and the dwords either side of them are untouched.
    void expect_copied(int b, uint32_t at, uint32_t from, uint32_t n, const char* what)
    {
        EXPECT_EQ(std::memcmp(maps[b] + at, maps[SRC] + from, n), 0) << what;
        // Both start as UNTOUCHED, so a side with no neighbour inside the buffer passes. Otherwise
        // the nearest whole dwords outside the range are read: for 13 bytes at 0x203, which end at
        // 0x210, those are 0x1FC and 0x210.
        uint32_t before = UNTOUCHED, after = UNTOUCHED;
        if (at >= 4)
            std::memcpy(&before, maps[b] + (at & ~3u) - 4, 4);
        // BYTES is a multiple of 4, so this test on the unrounded end also keeps the rounded-up
        // dword inside the buffer.
        if (at + n + 4 <= BYTES)
            std::memcpy(&after, maps[b] + ((at + n + 3) & ~3u), 4);
        EXPECT_EQ(before, UNTOUCHED) << what << ": before";
        EXPECT_EQ(after, UNTOUCHED) << what << ": after";
    }

    std::unique_ptr<runner::session> session;
    vazodu_device* rdev = nullptr;
    std::unique_ptr<user_test::display_client> client;
    uint32_t handles[NUM_BUFFERS] = {};
    uint8_t* maps[NUM_BUFFERS] = {};
};

TEST_P(EvergreenDmaSubmit, WritesCopiesAndFillsMoveExactlyTheirBytes)
{
    guard();
    // Each case on a fresh pair of destinations.
    struct accepted {
        const char* name;
        words ib;
        // Only a view of its array, which lives as long as the cases because each one is
        // initialised in place by braces. An element copied out to outlive them would dangle.
        std::initializer_list<int> relocs;
        std::function<void()> expect;
    };
    // The header's last argument counts dwords, or bytes for the byte copy: 64 dwords move 256
    // bytes, 13 bytes move 13. Linear addresses are in bytes and tiled ones in 256-byte units, so
    // 0x20 is checked at 0x2000. Relocations name the source first, even where the packet puts the
    // destination address first. With the surface fields left zero, the tiled runs are expected in
    // plain linear order from their base.
    const accepted cases[] = {
        {"linear write ending at the buffer's end",
         {dma_packet(DMA_PACKET_WRITE, DMA_WRITE_LINEAR, 2), BYTES - 8, 0, 0x11111111, 0x22222222},
         {DST},
         [&] {
             // One dword before the write and the two written, which end exactly at BYTES.
             uint32_t tail[3];
             std::memcpy(tail, maps[DST] + BYTES - 12, sizeof tail);
             EXPECT_EQ(tail[0], UNTOUCHED);
             EXPECT_EQ(tail[1], 0x11111111u);
             EXPECT_EQ(tail[2], 0x22222222u);
         }},
        {"tiled write", {dma_packet(DMA_PACKET_WRITE, DMA_WRITE_TILED, 1), 0x10, 0, 0, 0, 0, 0, 0x33333333}, {DST},
         [&] {
             uint32_t v;
             std::memcpy(&v, maps[DST] + 0x1000, 4);
             EXPECT_EQ(v, 0x33333333u);
         }},
        {"dword copy", {dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR, 64), 0x200, 0x40, 0, 0}, {SRC, DST},
         [&] { expect_copied(DST, 0x200, 0x40, 256, "dword copy"); }},
        {"byte copy, unaligned", {dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR_BYTES, 13), 0x203, 0x41, 0, 0}, {SRC, DST},
         [&] { expect_copied(DST, 0x203, 0x41, 13, "byte copy"); }},
        {"linear to tiled", {dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED, 32), 0x20, 0, 0, 0, 0, 0, 0x80, 0}, {SRC, DST},
         [&] { expect_copied(DST, 0x2000, 0x80, 128, "L2T"); }},
        {"tiled to linear", {dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED_ALT, 32), 0x1, T2L, 0, 0, 0, 0, 0x300, 0},
         {SRC, DST}, [&] { expect_copied(DST, 0x300, 0x100, 128, "T2L"); }},
        {"linear broadcast", {dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR_BROADCAST, 16), 0x100, 0x200, 0x10, 0, 0, 0},
         {SRC, DST, DST2},
         [&] {
             expect_copied(DST, 0x100, 0x10, 64, "broadcast, first");
             expect_copied(DST2, 0x200, 0x10, 64, "broadcast, second");
         }},
        {"tiled broadcast", {dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED_BROADCAST, 16), 0x1, 0x2, 0, 0, 0, 0, 0, 0x20, 0},
         {SRC, DST, DST2},
         [&] {
             expect_copied(DST, 0x100, 0x20, 64, "tiled broadcast, first");
             expect_copied(DST2, 0x200, 0x20, 64, "tiled broadcast, second");
         }},
        {"constant fill", {dma_packet(DMA_PACKET_CONSTANT_FILL, 0, 5), 0x404, 0xC0FFEE11, 0}, {DST},
         [&] {
             // The window covers 0x400 to 0x41B. The fill takes five dwords from 0x404, leaving
             // the first and last as margins.
             uint32_t w[7];
             std::memcpy(w, maps[DST] + 0x400, sizeof w);
             EXPECT_EQ(w[0], UNTOUCHED);
             for (int i = 1; i <= 5; ++i)
                 EXPECT_EQ(w[i], 0xC0FFEE11u) << i;
             EXPECT_EQ(w[6], UNTOUCHED);
         }},
    };
    for (const accepted& c : cases) {
        SCOPED_TRACE(c.name);
        reset_contents();
        // Stops at the first failure, since the checks after it would read the results of a stream
        // that did not run.
        ASSERT_EQ(submit(c.ib, c.relocs), 0) << session->log_text();
        c.expect();
        // Only the broadcasts name three buffers, so in the other cases any change to DST2 is a
        // stray write.
        EXPECT_TRUE(untouched(DST2) || c.relocs.size() == 3) << "the second destination";
    }
    EXPECT_EQ(session->gpu().fault_count(), 0u) << "a stream reached past its buffers";
}

TEST_P(EvergreenDmaSubmit, RefusedStreamsReachNoRing)
{
    struct refused {
        const char* name;
        words ib;
        std::initializer_list<int> relocs;
        // The default is above any family number, so a case without a value runs on each board.
        uint32_t below_family = ~0u;   // refused only on families before this
    };
    // Most cases overrun by very little: three dwords from BYTES - 8 end 4 bytes past, five bytes
    // from BYTES - 4 end 1 past. In the wrapping case 0xFFFFF dwords are 0x3FFFFC bytes, and added
    // to 0xFFC00004 they make 2^32, which is 0 in 32 bits and would look like an end inside the
    // buffer. The cut-short copy has three dwords after its header, where the accepted
    // linear-to-tiled copy has eight.
    const refused cases[] = {
        {"write one dword past the end", {dma_packet(DMA_PACKET_WRITE, DMA_WRITE_LINEAR, 3), BYTES - 8, 0, 1, 2, 3}, {DST}},
        {"tiled write past the end", {dma_packet(DMA_PACKET_WRITE, DMA_WRITE_TILED, 1), BYTES >> 8, 0, 0, 0, 0, 0, 1},
         {DST}},
        {"dword copy past the source", {dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR, 2), 0, BYTES - 4, 0, 0}, {SRC, DST}},
        {"dword copy past the destination", {dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR, 2), BYTES - 4, 0, 0, 0},
         {SRC, DST}},
        {"byte copy past the destination", {dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR_BYTES, 5), BYTES - 4, 0, 0, 0},
         {SRC, DST}},
        {"L2T past the tiled side", {dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED, 2), BYTES >> 8, 0, 0, 0, 0, 0, 0, 0},
         {SRC, DST}},
        {"T2L past the tiled side", {dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED_ALT, 2), BYTES >> 8, T2L, 0, 0, 0, 0, 0, 0},
         {SRC, DST}},
        {"broadcast past the second destination",
         {dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR_BROADCAST, 2), 0, BYTES - 4, 0, 0, 0, 0}, {SRC, DST, DST2}},
        {"frame to fields past a field",
         {dma_packet(DMA_PACKET_COPY, DMA_COPY_FRAME_TO_FIELDS, 2), 0, BYTES >> 8, 0, 0, 0, 0, 0, 0, 0}, {SRC, DST, DST2}},
        {"tiled broadcast past the first destination",
         {dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED_BROADCAST_ALT, 2), BYTES >> 8, 0, 0, 0, 0, 0, 0, 0, 0},
         {SRC, DST, DST2}},
        {"a partial copy before family 50",
         {dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR_PARTIAL, 0), 0, 0, 0, 0, 0, 0, 0, 0}, {SRC, DST}, CHIP_CAYMAN},
        {"fill past the end", {dma_packet(DMA_PACKET_CONSTANT_FILL, 0, 2), BYTES - 4, 0, 0}, {DST}},
        {"count wrapping the end in 32 bits", {dma_packet(DMA_PACKET_COPY, DMA_COPY_LINEAR, 0xFFFFF), 0, 0xFFC00004, 0, 0},
         {SRC, DST}},
        {"packet cut short by the IB's end", {NOP, dma_packet(DMA_PACKET_COPY, DMA_COPY_TILED, 1), 0, 0, 0}, {SRC, DST}},
        {"a fence of the user's own", {dma_packet(DMA_PACKET_FENCE, 0, 0), 0, 0, 7}, {DST}},
        {"more packets than relocations",
         {dma_packet(DMA_PACKET_WRITE, DMA_WRITE_LINEAR, 1), 0, 0, 1, dma_packet(DMA_PACKET_WRITE, DMA_WRITE_LINEAR, 1), 0,
          0, 2},
         {DST}},
    };
    guard();
    // The ring's write pointer and the last fence number are taken once before the loop and
    // compared once after it, so a single stream that got through shows up in the totals.
    const sim::gpu::engine_status before = session->gpu().engine("dma");
    const uint64_t fence = rdev->fence_drv[VAZODU_RING_DMA].sync_seq[VAZODU_RING_DMA];
    for (const refused& c : cases) {
        if (rdev->family >= c.below_family)
            continue;
        SCOPED_TRACE(c.name);
        // The destinations are not reset between cases, so they must keep SetUp's fill throughout,
        // and a stream that ran would also fail the cases after it.
        EXPECT_EQ(submit(c.ib, c.relocs), -EINVAL);
        EXPECT_TRUE(untouched(DST) && untouched(DST2)) << "a refused stream ran";
    }
    const sim::gpu::engine_status after = session->gpu().engine("dma");
    EXPECT_EQ(after.wptr, before.wptr) << "nothing was written to the ring";
    EXPECT_EQ(rdev->fence_drv[VAZODU_RING_DMA].sync_seq[VAZODU_RING_DMA], fence) << "no fence was emitted";
    EXPECT_EQ(session->gpu().fault_count(), 0u);
}

// Each name is both the board looked up in SetUp and the test's suffix, so it may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Boards, EvergreenDmaSubmit, ::testing::Values("cypress", "sumo", "barts", "cayman", "aruba"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
