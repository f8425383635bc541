// The DMA ring of the R600 family on the r600 board, with the family's own
// dispatch table: the boot leaves ring 3 off, the test starts it; ring and IB
// tests, trap fences, semaphores with the graphics ring, the page copy, and
// user streams checked and run on the engine, judged by what the model did.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "asic/r600/dma_regs.h"
#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "device/fence.h"
#include "device/ib.h"
#include "device/irq.h"
#include "device/sync.h"
#include "host/lib/errno.h"
#include "platform/core.h"
#include "framework/drm/core/drm_device.h"
#include "sim/boards/board.h"
#include "tests/asic/dma_stream.h"
#include "tests/device/pinned_buffer.h"
#include "tests/device/user_fixture.h"
#include "tools/runner/session.h"

namespace {

using namespace r600;
using device_test::pinned;

// 64 KiB is 16384 dwords, 2 to the 14th, which is where the size field of 14 expected in
// DMA_RB_CNTL comes from. A change here has to change that expectation too.
constexpr uint32_t DMA_RING_BYTES = 64 * 1024;
// A one-dword packet without operands. It is the filler word given to the ring at init, and the
// tests also use it to move the write pointer or to give the engine harmless work.
constexpr uint32_t DMA_NOP = dma_packet(DMA_PACKET_NOP, false, false, 0);
// 8192 bytes. The stream tests derive their limits from it: four dwords at 0x1FF0 just fit, and a
// tiled base of 0x20 (in 256-byte units) is already the end.
constexpr uint32_t BUFFER_BYTES = 2 * 4096;

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

// Boots a fresh r600 session for each test and leaves ring 3 as the boot left it. A test that
// needs the engine calls start_dma() first; the ring pointer is set before that, but the ring is
// not ready yet. Buffers made through buffer() belong to the fixture.
class R600Dma : public ::testing::Test {
protected:
    void SetUp() override
    {
        s = std::make_unique<runner::session>(*sim::boards::find_board("r600"));
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->board_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        // The tests call the r600 functions directly, so the device must have been given that
        // family's table; on another one the expectations below would mean nothing.
        ASSERT_EQ(rdev->asic_table, &r600_asic_ops);
        ring = &rdev->ring[VAZODU_RING_DMA];
    }
    void TearDown() override
    {
        // The buffers belong to the device that the session holds, so they are released before the
        // session is reset.
        for (pinned& p : buffers)
            device_test::release(p);
        s.reset();
    }

    // What the family's start-up of later chips does for ring 3.
    int start_dma()
    {
        // This comes first because the next call takes its size from ring->ring_size.
        r600_ring_init(rdev, ring, DMA_RING_BYTES);
        int r = vazodu_ring_init(rdev, ring, ring->ring_size, DMA_RPTR_WB_OFFSET, DMA_NOP);
        if (!r)
            r = vazodu_fence_driver_start_ring(rdev, VAZODU_RING_DMA);
        // Resume comes last: it tests the ring on the engine, which needs the ring memory and the
        // fence driver set up above. After an earlier failure it is not reached, and that first
        // error is returned.
        return r ? r : r600_dma_resume(rdev);
    }
    // The fixture keeps the buffer and TearDown releases it, so a test must not release it itself.
    pinned& buffer(uint32_t domain, uint32_t bytes = BUFFER_BYTES)
    {
        buffers.push_back(device_test::create_pinned(rdev, bytes, domain));
        return buffers.back();
    }
    // Offsets into the writeback page are in bytes while the array holds dwords: byte offset 8 is
    // index 2.
    uint32_t wb(uint32_t offset) const { return rdev->wb.wb[offset / 4]; }
    sim::gpu::device& gpu() { return s->gpu(); }
    std::string log() const { return s->log_text(); }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
    vazodu_ring* ring = nullptr;
    std::deque<pinned> buffers;   // references to them stay valid
};

TEST_F(R600Dma, BootLeavesRingThreeOffAndTheTestsPassOnceStarted)
{
    // Nothing may have touched the ring during the boot: it is not ready, the engine is halted and
    // the log does not mention it.
    EXPECT_FALSE(ring->ready);
    EXPECT_TRUE(gpu().engine("dma").halted);
    EXPECT_FALSE(contains(log(), "ring 3"));

    ASSERT_EQ(start_dma(), 0) << log();
    EXPECT_TRUE(ring->ready);
    EXPECT_FALSE(gpu().engine("dma").halted);
    EXPECT_EQ(wb(DMA_RING_TEST_WB_OFFSET), 0xDEADBEEFu) << "written by the engine";
    // The whole register is compared, so a stray extra bit fails as well as a missing one.
    EXPECT_EQ(gpu().get(DMA_RB_CNTL),
              DMA_RB_ENABLE.mask() | DMA_RB_SIZE.make(14) | DMA_RPTR_WRITEBACK_ENABLE.mask());
    // The engine's read position equals the driver's write position, so it has taken all that was
    // submitted.
    EXPECT_EQ(wb(DMA_RPTR_WB_OFFSET), DMA_RB_PTR.make(ring->wptr)) << "read pointer written back";

    // The ring test has just left 0xDEADBEEF in this word. Without clearing it, the IB test's
    // check below would pass even if the IB had written nothing.
    rdev->wb.wb[DMA_RING_TEST_WB_OFFSET / 4] = 0;
    EXPECT_EQ(r600_dma_ib_test(rdev, ring), 0) << log();
    EXPECT_EQ(wb(DMA_RING_TEST_WB_OFFSET), 0xDEADBEEFu);
    EXPECT_EQ(gpu().fault_count(), 0u);

    // An engine that takes nothing fails the test; resuming leaves the ring off.
    gpu().stall("dma", true);
    EXPECT_EQ(r600_dma_ring_test(rdev, ring), -22);
    EXPECT_TRUE(contains(log(), "DRM Error vazodu: ring 3 test failed (0xCAFEDEAD)\n")) << log();
    // Resume runs into the same failing ring test, hands its error on and must not leave the ring
    // marked ready.
    EXPECT_EQ(r600_dma_resume(rdev), -22);
    EXPECT_FALSE(ring->ready);
    gpu().stall("dma", false);
    // Starting over on a ring that was already set up once has to work, since the stall is gone.
    EXPECT_EQ(start_dma(), 0);

    r600_dma_fini(rdev);
    EXPECT_FALSE(ring->ready);
    EXPECT_TRUE(gpu().engine("dma").halted);
}

TEST_F(R600Dma, IndirectBufferPacketEndsOnAnEightDwordBoundary)
{
    ASSERT_EQ(start_dma(), 0) << log();
    pinned& out = buffer(VAZODU_GEM_DOMAIN_GTT);
    vazodu_ib ib{};
    ASSERT_EQ(vazodu_ib_get(rdev, VAZODU_RING_DMA, &ib, nullptr, 256), 0);
    // The IB holds one write packet: a header with a count of one dword, the low 32 address bits,
    // the upper 8 bits and the value.
    ib.ptr[0] = dma_packet(DMA_PACKET_WRITE, false, false, 1);
    ib.ptr[1] = static_cast<uint32_t>(out.gpu);
    ib.ptr[2] = static_cast<uint32_t>(out.gpu >> 32) & 0xFF;
    ib.ptr[3] = 0x1B;
    ib.length_dw = 4;

    ASSERT_EQ(vazodu_ring_lock(rdev, ring, 64), 0);
    const uint32_t start = ring->wptr;
    // The positions below are counted from here. They show alignment in the ring only if the start
    // is itself a multiple of 8.
    ASSERT_EQ(start % 16, 0u);
    // Thirteen NOPs put the write pointer off the boundary on purpose. The four-dword read pointer
    // write then ends at 17, and the three-dword IB packet has to start at 5 modulo 8, so four
    // NOPs are needed to reach 21.
    for (int i = 0; i < 13; ++i)
        vazodu_ring_write(ring, DMA_NOP);
    r600_dma_ib_execute(rdev, &ib);
    // At 13: the read pointer the ring will have after the IB packet (24),
    // NOPs from 17 to 20, the IB packet at 21 to 23.
    EXPECT_EQ(ring->ring[start + 13], dma_packet(DMA_PACKET_WRITE, false, false, 1));
    EXPECT_EQ(ring->ring[start + 14], static_cast<uint32_t>(ring->next_rptr_gpu_addr) & DMA_ADDRESS_LO_MASK);
    // This value is written before the padding that follows it, so it has to count the four NOPs
    // and the IB packet ahead of time. It must match the write pointer checked below.
    EXPECT_EQ(ring->ring[start + 16], start + 24);
    for (uint32_t i = 17; i < 21; ++i)
        EXPECT_EQ(ring->ring[start + i], DMA_NOP) << i;
    EXPECT_EQ(ring->ring[start + 21], dma_packet(DMA_PACKET_INDIRECT_BUFFER, false, false, 0));
    // The last dword carries two things: the IB's length in dwords and the upper 8 bits of its
    // address.
    EXPECT_EQ(ring->ring[start + 23], DMA_IB_LENGTH.make(4) | (static_cast<uint32_t>(ib.gpu_addr >> 32) & 0xFF));
    EXPECT_EQ(ring->wptr, start + 24);
    vazodu_ring_unlock_commit(rdev, ring, false);
    uint32_t v = 0;
    // No wait is needed: the model has run the ring by the time the commit returns.
    std::memcpy(&v, out.cpu, 4);
    EXPECT_EQ(v, 0x1Bu) << "the IB ran";
    EXPECT_EQ(*ring->next_rptr_cpu_addr, start + 24);
    vazodu_ib_free(rdev, &ib);
    EXPECT_EQ(gpu().fault_count(), 0u);
}

// With a waiter the trap after each fence leaves an entry of source 224;
// the handler drains it and processes ring 3's fences.
TEST_F(R600Dma, TrapFencesSignalThroughTheInterruptRing)
{
    ASSERT_EQ(start_dma(), 0) << log();
    // Stands in for a waiter, which turns the trap interrupt on. It is paired with the put after
    // the loop, where the interrupt must go off again.
    vazodu_irq_kms_sw_irq_get(rdev, VAZODU_RING_DMA);
    EXPECT_TRUE(DMA_TRAP_ENABLE.get(gpu().get(DMA_CNTL)));
    for (int i = 0; i < 3; ++i) {
        // Both counts are taken before the submission, so that the entry and the delivery it
        // causes can be told from earlier ones.
        const uint64_t entries = gpu().interrupts_written();
        const uint64_t delivered = s->m().irqs_delivered(sim::boards::GPU_IRQ_LINE);
        vazodu_fence* fence = nullptr;
        ASSERT_EQ(vazodu_ring_lock(rdev, ring, 16), 0);
        ASSERT_EQ(vazodu_fence_emit(rdev, &fence, VAZODU_RING_DMA), 0);
        vazodu_ring_unlock_commit(rdev, ring, false);
        uint32_t written = 0;
        EXPECT_TRUE(gpu().read_memory(rdev->fence_drv[VAZODU_RING_DMA].gpu_addr, &written, 4));
        // The fence location is read as 32 bits, so the sequence number is cut to its low half for
        // the comparison.
        EXPECT_EQ(written, static_cast<uint32_t>(fence->seq));
        EXPECT_EQ(gpu().interrupts_written(), entries + 1);
        uint32_t source = 0;
        // The write pointer stands just past the newest entry, so one entry is taken off. When the
        // pointer has wrapped to 0 the subtraction underflows, and the mask brings it back to the
        // last entry of the ring.
        const uint32_t at = (gpu().read(IH_RB_WPTR) - IH_ENTRY_BYTES) & rdev->ih.ptr_mask;
        EXPECT_TRUE(gpu().read_memory(rdev->ih.gpu_addr + at, &source, 4));
        EXPECT_EQ(IH_ENTRY_SOURCE_ID.get(source), IH_SRC_DMA_TRAP);

        // The machine counts a delivery once the handler has returned.
        for (int t = 0; t < 6000 && s->m().irqs_delivered(sim::boards::GPU_IRQ_LINE) == delivered; ++t)
            Delay(1);
        // The interrupt handler advances last_seq, hence the atomic load. Any value at or beyond
        // this fence's number means it was processed.
        EXPECT_GE(__atomic_load_n(&rdev->fence_drv[VAZODU_RING_DMA].last_seq, __ATOMIC_ACQUIRE), fence->seq);
        EXPECT_TRUE(vazodu_fence_signaled(fence));
        vazodu_fence_unref(&fence);
    }
    vazodu_irq_kms_sw_irq_put(rdev, VAZODU_RING_DMA);
    EXPECT_FALSE(DMA_TRAP_ENABLE.get(gpu().get(DMA_CNTL))) << "no waiter, no trap interrupt";
    EXPECT_EQ(gpu().fault_count(), 0u);
}

// A lockup needs both pending work and more than 10 s without progress. The test takes the
// conditions one at a time: idle, idle for long, stuck but too briefly, stuck too long, and
// released.
TEST_F(R600Dma, LockupOnlyWhileTheEngineIsBusyAndStuck)
{
    ASSERT_EQ(start_dma(), 0) << log();
    vazodu_ring* gfx = &rdev->ring[VAZODU_RING_GFX];
    EXPECT_FALSE(r600_dma_is_lockup(rdev, ring)) << "idle";
    // Time is in nanoseconds, so this is 11 s, beyond the limit. The idle time must not count
    // against the work submitted later either.
    s->m().advance(11'000'000'000ull);
    EXPECT_FALSE(r600_dma_is_lockup(rdev, ring)) << "idle however long";

    gpu().stall("dma", true);
    ASSERT_EQ(vazodu_ring_lock(rdev, ring, 16), 0);
    // Work the stalled engine cannot take, which keeps its read pointer behind the write pointer.
    for (int i = 0; i < 4; ++i)
        vazodu_ring_write(ring, DMA_NOP);
    vazodu_ring_unlock_commit(rdev, ring, false);
    EXPECT_FALSE(r600_dma_is_lockup(rdev, ring));
    s->m().advance(5'000'000'000ull);
    EXPECT_FALSE(r600_dma_is_lockup(rdev, ring)) << "not yet 10 s";
    // 5.0 s and 5.1 s make 10.1 s since the work was submitted, just over the limit.
    s->m().advance(5'100'000'000ull);
    EXPECT_TRUE(r600_dma_is_lockup(rdev, ring));
    EXPECT_FALSE(r600_gfx_is_lockup(rdev, gfx)) << "a DMA hang is not the graphics ring's";

    gpu().stall("dma", false);
    EXPECT_FALSE(r600_dma_is_lockup(rdev, ring)) << "caught up";
}

TEST_F(R600Dma, SemaphoreHoldsTheDmaRingUntilTheGraphicsRingSignals)
{
    ASSERT_EQ(start_dma(), 0) << log();
    pinned& out = buffer(VAZODU_GEM_DOMAIN_GTT);
    vazodu_semaphore* sem = nullptr;
    ASSERT_EQ(vazodu_semaphore_create(rdev, &sem), 0);

    ASSERT_EQ(vazodu_ring_lock(rdev, ring, 16), 0);
    // The wait goes into the ring ahead of the write, so the write below cannot run until the
    // semaphore is signalled.
    EXPECT_TRUE(vazodu_semaphore_emit_wait(rdev, VAZODU_RING_DMA, sem));
    vazodu_ring_write(ring, dma_packet(DMA_PACKET_WRITE, false, false, 1));
    vazodu_ring_write(ring, static_cast<uint32_t>(out.gpu));
    vazodu_ring_write(ring, static_cast<uint32_t>(out.gpu >> 32) & 0xFF);
    vazodu_ring_write(ring, 0x5EA);
    vazodu_ring_unlock_commit(rdev, ring, false);
    EXPECT_TRUE(gpu().engine("dma").waiting);
    uint32_t v = 0;
    std::memcpy(&v, out.cpu, 4);
    // The buffer still holds its initial zero, so the write behind the wait has not run.
    EXPECT_EQ(v, 0u);

    vazodu_ring* gfx = &rdev->ring[VAZODU_RING_GFX];
    ASSERT_EQ(vazodu_ring_lock(rdev, gfx, 16), 0);
    EXPECT_TRUE(vazodu_semaphore_emit_signal(rdev, VAZODU_RING_GFX, sem));
    vazodu_ring_unlock_commit(rdev, gfx, false);
    EXPECT_FALSE(gpu().engine("dma").waiting);
    // The signal alone lets the DMA ring go on; nothing more is committed to it.
    std::memcpy(&v, out.cpu, 4);
    EXPECT_EQ(v, 0x5EAu);
    vazodu_semaphore_free(rdev, &sem, nullptr);
    EXPECT_EQ(gpu().fault_count(), 0u);
}

TEST_F(R600Dma, CopyMovesPagesInPacketsOfAtMost0xFFFEDwords)
{
    ASSERT_EQ(start_dma(), 0) << log();
    // 64 is the smallest page count that needs two packets: 63 pages are 64512 dwords and fit in
    // 0xFFFE (65534), 64 pages are 65536 and do not.
    constexpr uint32_t PAGES = 64;
    pinned& src = buffer(VAZODU_GEM_DOMAIN_VRAM, PAGES * 4096);
    pinned& dst = buffer(VAZODU_GEM_DOMAIN_GTT, PAGES * 4096);
    // The page number is added because i * 7 repeats every 256 bytes, which would make all pages
    // alike and hide a copy that mixes them up.
    for (uint32_t i = 0; i < PAGES * 4096; ++i)
        src.cpu[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    // The copy's first packet is expected exactly here, so nothing else may be put on the ring in
    // between.
    const uint32_t start = ring->wptr;
    vazodu_fence* fence = r600_copy_dma(rdev, src.gpu, dst.gpu, PAGES, dst.bo->tbo.resv);
    ASSERT_FALSE(IS_ERR_OR_NULL(fence)) << log();
    EXPECT_EQ(vazodu_fence_wait(fence, false), 0);
    EXPECT_EQ(std::memcmp(src.cpu, dst.cpu, PAGES * 4096), 0);
    // 64 pages are 0x10000 dwords: a packet of 0xFFFE and one of 2.
    EXPECT_EQ(ring->ring[start], dma_packet(DMA_PACKET_COPY, false, false, 0xFFFE));
    EXPECT_EQ(ring->ring[start + 4], dma_packet(DMA_PACKET_COPY, false, false, 2));
    // A copy packet takes four dwords, with the destination right after the header. The second one
    // continues 0xFFFE * 4 = 0x3FFF8 bytes into the buffer.
    EXPECT_EQ(ring->ring[start + 5], static_cast<uint32_t>(dst.gpu + 0xFFFE * 4));
    vazodu_fence_unref(&fence);
    EXPECT_EQ(gpu().fault_count(), 0u);
}

// A user's DMA stream through the checker and onto the engine, its buffers
// named by the relocations in order.
class R600DmaStream : public R600Dma {
protected:
    void SetUp() override
    {
        R600Dma::SetUp();
        ASSERT_EQ(start_dma(), 0) << log();
        // Buffer a is the patterned source and b the zeroed destination, so a byte that arrives in
        // b can be told from one that was never written.
        a = &buffer(VAZODU_GEM_DOMAIN_VRAM);
        b = &buffer(VAZODU_GEM_DOMAIN_GTT);
        for (uint32_t i = 0; i < BUFFER_BYTES; ++i)
            a->cpu[i] = static_cast<uint8_t>(i + 1);
        std::memset(b->cpu, 0, BUFFER_BYTES);
    }
    // Checks the stream and, when it passes, runs it as an IB on ring 3.
    int submit(const std::vector<uint32_t>& words, const std::vector<pinned*>& relocs)
    {
        // The checker gets each buffer's size and GPU address in relocation order; a buffer used
        // twice is listed twice.
        std::vector<dma_test::buffer> named;
        for (const pinned* p : relocs)
            named.push_back({vazodu_bo_size(p->bo), p->gpu});
        dma_test::stream stream(rdev->family, words, named);
        int r = stream.parse();
        // A refused stream ends here, before an IB exists, so nothing can reach the engine.
        if (r)
            return r;
        vazodu_ib ib{};
        r = vazodu_ib_get(rdev, VAZODU_RING_DMA, &ib, nullptr, static_cast<uint32_t>(words.size() * 4));
        if (r)
            return r;
        // The copy comes from the checked stream and not from the words passed in, because those
        // hold offsets into the buffers and the engine needs addresses.
        std::memcpy(ib.ptr, stream.ib.data(), words.size() * 4);
        ib.length_dw = static_cast<uint32_t>(words.size());
        r = vazodu_ib_schedule(rdev, &ib, nullptr, false);
        // The fence is waited on only if scheduling worked; the IB is freed either way.
        if (!r)
            r = vazodu_fence_wait(ib.fence, false);
        vazodu_ib_free(rdev, &ib);
        return r;
    }
    // Both buffers' contents in one vector, a first, for comparing before and after.
    std::vector<uint8_t> snapshot() const
    {
        std::vector<uint8_t> all(a->cpu, a->cpu + BUFFER_BYTES);
        all.insert(all.end(), b->cpu, b->cpu + BUFFER_BYTES);
        return all;
    }

    pinned* a = nullptr;
    pinned* b = nullptr;
};

TEST_F(R600DmaStream, WritesAndCopiesRunInsideTheirBuffers)
{
    // The engine may write the destination and the writeback page (fences,
    // read pointers) and nothing else.
    gpu().guard_writes("dma", {{b->gpu, BUFFER_BYTES}, {rdev->wb.gpu_addr, VAZODU_GPU_PAGE_SIZE}});
    // 8192 - 16 = 0x1FF0, where a write of four dwords ends exactly at the buffer's end.
    const uint32_t end = BUFFER_BYTES - 16;
    // The relocations are taken in packet order: b for the write, then a and b for each copy. A
    // copy names its source first there, although the linear packet carries the destination offset
    // first. The NOP takes none.
    ASSERT_EQ(submit({dma_packet(DMA_PACKET_WRITE, false, false, 4), end, 0, 1, 2, 3, 4,
                      dma_packet(DMA_PACKET_COPY, false, false, 32), 0x100, 0x40, 0,
                      DMA_NOP,
                      dma_packet(DMA_PACKET_COPY, true, false, 16), 0x10, DMA_COPY_TILED_SOURCE.mask(), 0, 0, 0x400, 0},
                     {b, a, b, a, b}),
              0)
        << log();
    uint32_t tail[4];
    std::memcpy(tail, b->cpu + end, sizeof tail);
    EXPECT_EQ(tail[3], 4u) << "the last dword of the buffer";
    // The count of 32 dwords is 128 bytes.
    EXPECT_EQ(std::memcmp(b->cpu + 0x100, a->cpu + 0x40, 128), 0);
    EXPECT_EQ(std::memcmp(b->cpu + 0x400, a->cpu + 0x1000, 64), 0) << "tiled base 0x10 << 8";
    EXPECT_EQ(b->cpu[0x100 + 128], 0) << "nothing past the count";
    EXPECT_EQ(gpu().fault_count(), 0u);
    gpu().guard_writes("", {});
}

TEST_F(R600DmaStream, StreamsReachingPastABufferOrTheIbAreRefusedUnrun)
{
    struct refused {
        const char* name;
        std::vector<uint32_t> words;
        const char* message;
    };
    // Where each case goes over: five dwords at 0x1FF0 end at 8196, 4 bytes too far, as do two
    // dwords copied from or to 8188. The tiled base 0x20 << 8 is 8192, the end itself. The write
    // in the short IB needs seven dwords and has four left.
    const refused cases[] = {
        {"write past the buffer", {dma_packet(DMA_PACKET_WRITE, false, false, 5), BUFFER_BYTES - 16, 0, 1, 2, 3, 4, 5},
         "DMA write buffer too small"},
        {"copy from past the source", {dma_packet(DMA_PACKET_COPY, false, false, 2), 0, BUFFER_BYTES - 4, 0},
         "DMA copy src buffer too small"},
        {"copy to past the destination", {dma_packet(DMA_PACKET_COPY, false, false, 2), BUFFER_BYTES - 4, 0, 0},
         "DMA write dst buffer too small"},
        {"tiled copy past the tiled side", {dma_packet(DMA_PACKET_COPY, true, false, 2), BUFFER_BYTES >> 8, 0, 0, 0, 0, 0},
         "DMA write dst buffer too small"},
        {"write past the IB's end", {DMA_NOP, dma_packet(DMA_PACKET_WRITE, false, false, 4), 0, 0, 1},
         "ends after CS end"},
        {"a fence of the user's own", {dma_packet(DMA_PACKET_FENCE, false, false, 0), 0, 0, 7}, "Unknown packet type 6"},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> before = snapshot();
        // Together with the snapshot this shows that a refusal happens before anything runs:
        // memory and the engine's read pointer both stay put.
        const uint32_t rptr = gpu().engine("dma").rptr;
        EXPECT_EQ(submit(c.words, {a, b}), -22);
        EXPECT_TRUE(contains(s->m().board() + log(), c.message)) << log();
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(gpu().engine("dma").rptr, rptr) << "nothing reached the engine";
    }
    EXPECT_EQ(gpu().fault_count(), 0u);
}

TEST_F(R600DmaStream, SubmissionsToTheDmaRingAreRefusedBeforeRv770)
{
    user_test::display_client client(s->m());
    const uint32_t handle = client.create(BUFFER_BYTES, VAZODU_GEM_DOMAIN_GTT);
    ASSERT_NE(handle, 0u);
    user_test::submission sub;
    // The stream itself is in order, one dword at offset 0 of a large enough buffer, so the
    // refusal comes from the choice of ring and not from the packet.
    sub.ib = {dma_packet(DMA_PACKET_WRITE, false, false, 1), 0, 0, 9};
    sub.relocs = {handle, VAZODU_GEM_DOMAIN_GTT, VAZODU_GEM_DOMAIN_GTT, 0};
    sub.flags = {0, VAZODU_CS_RING_DMA};
    const uint32_t rptr = gpu().engine("dma").rptr;
    EXPECT_EQ(client.submit(sub), -22);
    EXPECT_EQ(gpu().engine("dma").rptr, rptr);
    EXPECT_EQ(gpu().fault_count(), 0u);
}

}  // namespace
