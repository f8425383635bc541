// Ring 3 of cypress, booted through the Evergreen table: the IB packet's
// alignment, fences that end with the HDP flush and signal through the trap
// (source 224), page copies split at the packet's count, and the lockup
// test that counts only a busy engine. Judged by what the model did.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "asic/evergreen/dma_packets.h"
#include "asic/evergreen/evergreen.h"
#include "asic/r600/dma_regs.h"
#include "asic/r600/regs.h"
#include "device/fence.h"
#include "device/ib.h"
#include "device/irq.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "platform/core.h"
#include "sim/boards/board.h"
#include "tests/device/pinned_buffer.h"
#include "tools/runner/session.h"

namespace {

using namespace evergreen_dma;
using device_test::pinned;

constexpr uint32_t NOP = dma_packet(DMA_PACKET_NOP, 0, 0);
constexpr uint32_t PAGE = 4096;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class EvergreenDma : public ::testing::Test {
protected:
    void SetUp() override
    {
        s = std::make_unique<runner::session>(*sim::boards::find_board("cypress"));
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->board_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        ASSERT_EQ(rdev->asic_table, &evergreen_asic_ops);
        ring = &rdev->ring[VAZODU_RING_DMA];
        ASSERT_TRUE(ring->ready) << log();
    }
    void TearDown() override
    {
        for (pinned& p : buffers)
            device_test::release(p);
        s.reset();
    }
    pinned& buffer(uint32_t domain, uint32_t bytes)
    {
        buffers.push_back(device_test::create_pinned(rdev, bytes, domain));
        return buffers.back();
    }
    uint32_t ring_word(uint32_t at) const { return ring->ring[at & ring->ptr_mask]; }
    std::string log() const { return s->log_text(); }
    sim::gpu::device& gpu() { return s->gpu(); }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
    vazodu_ring* ring = nullptr;
    std::deque<pinned> buffers;
};

// From every position in an 8-dword group: the next read pointer's write,
// NOPs, and the IB packet ending on the boundary; the IB runs.
TEST_F(EvergreenDma, IbPacketEndsOnAnEightDwordBoundary)
{
    ASSERT_TRUE(rdev->wb.enabled);
    pinned& out = buffer(VAZODU_GEM_DOMAIN_GTT, PAGE);
    for (uint32_t slot = 0; slot < 8; ++slot) {
        SCOPED_TRACE(slot);
        vazodu_ib ib{};
        ASSERT_EQ(vazodu_ib_get(rdev, VAZODU_RING_DMA, &ib, nullptr, 256), 0);
        ib.ptr[0] = dma_packet(DMA_PACKET_WRITE, DMA_WRITE_LINEAR, 1);
        ib.ptr[1] = static_cast<uint32_t>(out.gpu);
        ib.ptr[2] = static_cast<uint32_t>(out.gpu >> 32) & 0xFF;
        ib.ptr[3] = 0x100 + slot;
        ib.length_dw = 4;

        ASSERT_EQ(vazodu_ring_lock(rdev, ring, 64), 0);
        while ((ring->wptr & 7) != slot)
            vazodu_ring_write(ring, NOP);
        const uint32_t start = ring->wptr;
        evergreen_dma_ib_execute(rdev, &ib);
        // Where the IB packet starts: the first slot 5 after the write packet.
        uint32_t ib_at = start + 4;
        while ((ib_at & 7) != 5)
            ++ib_at;
        EXPECT_EQ(ring_word(start), 0x20000001u);
        EXPECT_EQ(ring_word(start + 1), static_cast<uint32_t>(ring->next_rptr_gpu_addr) & ~3u);
        EXPECT_EQ(ring_word(start + 3), ib_at + 3) << "the read pointer after the IB packet";
        for (uint32_t i = start + 4; i < ib_at; ++i)
            EXPECT_EQ(ring_word(i), NOP) << i;
        EXPECT_EQ(ring_word(ib_at), 0x40000000u);
        EXPECT_EQ(ring_word(ib_at + 1), static_cast<uint32_t>(ib.gpu_addr) & ~31u);
        EXPECT_EQ(ring_word(ib_at + 2), 4u << 12 | (static_cast<uint32_t>(ib.gpu_addr >> 32) & 0xFF));
        EXPECT_EQ(ring->wptr & 7, 0u);
        vazodu_ring_unlock_commit(rdev, ring, false);
        uint32_t v = 0;
        std::memcpy(&v, out.cpu, 4);
        EXPECT_EQ(v, 0x100 + slot) << "the IB ran";
        vazodu_ib_free(rdev, &ib);
    }
    EXPECT_EQ(gpu().fault_count(), 0u);
}

// A fence: the value, the trap's entry (which the handler turns into the
// fence's signal) and the HDP flush written by the engine.
TEST_F(EvergreenDma, FencesSignalThroughTheTrapAndFlushTheHdp)
{
    vazodu_irq_kms_sw_irq_get(rdev, VAZODU_RING_DMA);
    EXPECT_TRUE(r600::DMA_TRAP_ENABLE.get(gpu().get(r600::DMA_CNTL)));
    gpu().set(r600::HDP_MEM_COHERENCY_FLUSH_CNTL, 0);
    const uint64_t entries = gpu().interrupts_written();
    vazodu_fence* fence = nullptr;
    ASSERT_EQ(vazodu_ring_lock(rdev, ring, 16), 0);
    const uint32_t start = ring->wptr;
    ASSERT_EQ(vazodu_fence_emit(rdev, &fence, VAZODU_RING_DMA), 0);
    EXPECT_EQ(ring->wptr - start, 8u);
    EXPECT_EQ(ring_word(start), 0x60000000u);
    EXPECT_EQ(ring_word(start + 4), 0x70000000u);
    EXPECT_EQ(ring_word(start + 5), 0x90000000u);
    EXPECT_EQ(ring_word(start + 6), 0x000F1520u);
    EXPECT_EQ(ring_word(start + 7), 1u);
    vazodu_ring_unlock_commit(rdev, ring, false);

    EXPECT_EQ(gpu().interrupts_written(), entries + 1);
    EXPECT_EQ(gpu().get(r600::HDP_MEM_COHERENCY_FLUSH_CNTL), 1u) << "written by the engine";
    EXPECT_GT(vazodu_fence_wait_timeout(fence, false, 100), 0) << log();
    vazodu_fence_unref(&fence);
    vazodu_irq_kms_sw_irq_put(rdev, VAZODU_RING_DMA);
    EXPECT_EQ(gpu().fault_count(), 0u);
}

// Copies of 0, 2 and 1024 pages: the packets (at most 0xfffff dwords each),
// the data that arrives and the fence that ends them.
TEST_F(EvergreenDma, CopiesSplitAtThePacketCount)
{
    struct copy_case {
        uint32_t pages;
        uint32_t counts[2];   // the copy packets' counts, 0: none
    };
    for (const copy_case& c : {copy_case{0, {0, 0}}, copy_case{2, {2048, 0}}, copy_case{1024, {0xFFFFF, 1}}}) {
        SCOPED_TRACE(c.pages);
        const uint32_t bytes = c.pages ? c.pages * PAGE : PAGE;
        pinned& src = buffer(VAZODU_GEM_DOMAIN_GTT, bytes);
        pinned& dst = buffer(VAZODU_GEM_DOMAIN_VRAM, bytes);
        ASSERT_NE(src.cpu, nullptr);
        ASSERT_NE(dst.cpu, nullptr);
        for (uint32_t i = 0; i < bytes; i += 4) {
            const uint32_t v = 0xC0000000 | i;
            std::memcpy(src.cpu + i, &v, 4);
        }
        std::memset(dst.cpu, 0, bytes);
        const uint32_t start = ring->wptr;
        vazodu_fence* fence = evergreen_copy_dma(rdev, src.gpu, dst.gpu, c.pages, dst.bo->tbo.resv);
        ASSERT_FALSE(IS_ERR(fence)) << log();
        EXPECT_GT(vazodu_fence_wait_timeout(fence, false, 100), 0) << log();
        vazodu_fence_unref(&fence);

        uint32_t at = start;
        for (uint32_t count : c.counts) {
            if (!count)
                continue;
            EXPECT_EQ(ring_word(at), 0x30000000u | count);
            EXPECT_EQ(ring_word(at + 1), static_cast<uint32_t>(dst.gpu + uint64_t(at - start) / 5 * 0xFFFFF * 4));
            at += 5;
        }
        EXPECT_EQ(ring_word(at), 0x60000000u) << "the fence follows";
        if (c.pages)
            EXPECT_EQ(std::memcmp(src.cpu, dst.cpu, bytes), 0);
        else
            EXPECT_EQ(dst.cpu[0], 0) << "nothing copied";
    }
    EXPECT_EQ(gpu().fault_count(), 0u);
}

// A stalled engine with work is a lockup once the time-out passed; an idle
// one never is, however long.
TEST_F(EvergreenDma, LockupOnlyWhileTheEngineIsBusyAndStuck)
{
    EXPECT_FALSE(evergreen_dma_is_lockup(rdev, ring));
    s->m().advance(11'000'000'000ull);
    EXPECT_FALSE(evergreen_dma_is_lockup(rdev, ring)) << "idle however long";

    gpu().stall("dma", true);
    ASSERT_EQ(vazodu_ring_lock(rdev, ring, 16), 0);
    for (int i = 0; i < 8; ++i)
        vazodu_ring_write(ring, NOP);
    vazodu_ring_unlock_commit(rdev, ring, false);
    EXPECT_FALSE(evergreen_dma_is_lockup(rdev, ring)) << "just stopped";
    s->m().advance(11'000'000'000ull);
    EXPECT_TRUE(evergreen_dma_is_lockup(rdev, ring));
    EXPECT_TRUE(contains(log(), "ring 3 stalled for more than")) << log();
    gpu().stall("dma", false);
}

}  // namespace
