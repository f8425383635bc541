// Rings and fences of the device core on a board's GPU model: the ring test,
// fences the CP writes and announces through the interrupt ring, waits and
// their results, the 32-bit wrap, a stalled ring found as a lockup, and a
// boot whose interrupt the host cannot attach.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "asic/r600/regs.h"
#include "host/mutex.h"
#include "host/workqueue.h"
#include "platform/core.h"
#include "sim/boards/board.h"
#include "tests/device/test_family.h"

namespace {

constexpr uint32_t FENCE_DWORDS = 64;
constexpr long WAIT_TICKS = 200;

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

class BoardFences : public ::testing::Test {
protected:
    void SetUp() override { boot(); }
    // `knobs` sets the machine's fault knobs before the driver loads.
    void boot(const std::function<void(sim::machine&)>& knobs = {})
    {
        b = std::make_unique<test_family::board>("r600");
        if (knobs)
            knobs(b->m());
        rdev = b->load();
        ASSERT_NE(rdev, nullptr);
        ASSERT_TRUE(rdev->ring[VAZODU_RING_GFX].ready) << b->log();
    }

    vazodu_fence* emit()
    {
        vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
        vazodu_fence* fence = nullptr;
        EXPECT_EQ(vazodu_ring_lock(rdev, ring, FENCE_DWORDS), 0);
        EXPECT_EQ(vazodu_fence_emit(rdev, &fence, VAZODU_RING_GFX), 0);
        vazodu_ring_unlock_commit(rdev, ring, false);
        return fence;
    }
    // The fence word as the GPU wrote it.
    uint32_t fence_word()
    {
        uint32_t v = 0;
        EXPECT_TRUE(b->gpu().read_memory(rdev->fence_drv[VAZODU_RING_GFX].gpu_addr, &v, 4));
        return v;
    }
    bool ih_drained() { return b->gpu().read(r600::IH_RB_RPTR) == b->gpu().read(r600::IH_RB_WPTR); }

    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
};

TEST_F(BoardFences, RingTestWritesItsScratchRegisterThroughTheRing)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    const sim::gpu::engine_status before = b->gpu().engine("gfx");
    EXPECT_EQ(rdev->asic->ring[VAZODU_RING_GFX]->ring_test(rdev, ring), 0);
    const sim::gpu::engine_status after = b->gpu().engine("gfx");
    EXPECT_GT((after.rptr - before.rptr) & ring->ptr_mask, 0u) << "the CP ran new words";
    EXPECT_EQ(after.rptr, after.wptr);
    EXPECT_EQ(b->gpu().get(r600::SCRATCH_REG[0]), 0xDEADBEEFu) << "the first free scratch register";

    // An engine that takes no words fails the test, bounded by the device timeout.
    b->gpu().stall("gfx", true);
    EXPECT_EQ(rdev->asic->ring[VAZODU_RING_GFX]->ring_test(rdev, ring), -22);
    EXPECT_EQ(b->gpu().get(r600::SCRATCH_REG[0]), 0xCAFEDEADu);
    EXPECT_TRUE(contains(b->log(), "ring 0 test failed (scratch(0x8500)=0xCAFEDEAD)"));
    b->gpu().stall("gfx", false);
    EXPECT_EQ(b->gpu().get(r600::SCRATCH_REG[0]), 0xDEADBEEFu) << "released, the engine catches up";
}

// A waiter's reference turns the end-of-pipe interrupt on; the CP writes the
// fence and an interrupt-ring entry; the host delivers the line and the
// handler drains the ring and processes the fence.
TEST_F(BoardFences, FenceSignalledThroughTheInterruptRing)
{
    vazodu_irq_kms_sw_irq_get(rdev, VAZODU_RING_GFX);
    EXPECT_TRUE(r600::CP_INT_TIME_STAMP.get(b->gpu().get(r600::CP_INT_CNTL)));
    const uint64_t entries = b->gpu().interrupts_written();
    const uint64_t delivered = b->m().irqs_delivered(sim::boards::GPU_IRQ_LINE);

    vazodu_fence* fence = emit();
    EXPECT_EQ(fence_word(), static_cast<uint32_t>(fence->seq)) << "the CP wrote the sequence";
    EXPECT_EQ(b->gpu().interrupts_written(), entries + 1);
    uint32_t source = 0;
    const uint32_t at = (b->gpu().read(r600::IH_RB_WPTR) - r600::IH_ENTRY_BYTES) & rdev->ih.ptr_mask;
    EXPECT_TRUE(b->gpu().read_memory(rdev->ih.gpu_addr + at, &source, 4));
    EXPECT_EQ(r600::IH_ENTRY_SOURCE_ID.get(source), r600::IH_SRC_CP_EOP);

    // Only the handler moves the interrupt ring's read pointer.
    // The machine counts a delivery once the handler has returned.
    for (int i = 0; i < 6000 && !(ih_drained() && b->m().irqs_delivered(sim::boards::GPU_IRQ_LINE) > delivered); ++i)
        Delay(1);
    EXPECT_TRUE(ih_drained());
    EXPECT_GT(b->m().irqs_delivered(sim::boards::GPU_IRQ_LINE), delivered);
    EXPECT_GE(__atomic_load_n(&rdev->fence_drv[VAZODU_RING_GFX].last_seq, __ATOMIC_ACQUIRE), fence->seq);
    EXPECT_TRUE(vazodu_fence_signaled(fence));
    vazodu_irq_kms_sw_irq_put(rdev, VAZODU_RING_GFX);
    EXPECT_FALSE(r600::CP_INT_TIME_STAMP.get(b->gpu().get(r600::CP_INT_CNTL))) << "no waiter, no interrupt";
    vazodu_fence_unref(&fence);
}

TEST_F(BoardFences, WaitsReturnTheTicksLeftOrZero)
{
    vazodu_fence* done = emit();
    EXPECT_EQ(vazodu_fence_wait_timeout(done, false, WAIT_TICKS), WAIT_TICKS) << "already signalled";

    b->gpu().stall("gfx", true);
    vazodu_fence* pending = emit();
    const uint32_t start = GetTimerTicks();
    EXPECT_EQ(vazodu_fence_wait_timeout(pending, false, 5), 0) << "the engine did not run";
    EXPECT_GE(GetTimerTicks() - start, 5u);
    EXPECT_NE(fence_word(), static_cast<uint32_t>(pending->seq));

    b->gpu().stall("gfx", false);
    const long left = vazodu_fence_wait_timeout(pending, false, WAIT_TICKS);
    EXPECT_GE(left, 1);
    EXPECT_LE(left, WAIT_TICKS);
    EXPECT_EQ(fence_word(), static_cast<uint32_t>(pending->seq));
    vazodu_fence_unref(&done);
    vazodu_fence_unref(&pending);
}

// The GPU writes 32 bits; the driver's 64-bit sequence goes on past the wrap.
TEST_F(BoardFences, SequenceWrapsFrom32To64Bits)
{
    constexpr uint64_t NEAR_WRAP = 0xFFFFFFFEull;
    {
        mutex_guard lock(rdev->ring_lock);
        vazodu_fence_driver& drv = rdev->fence_drv[VAZODU_RING_GFX];
        drv.sync_seq[VAZODU_RING_GFX] = NEAR_WRAP;
        __atomic_store_n(&drv.last_seq, NEAR_WRAP, __ATOMIC_RELEASE);
        vazodu_fence_write(rdev, static_cast<uint32_t>(NEAR_WRAP), VAZODU_RING_GFX);
    }
    vazodu_fence* a = emit();
    vazodu_fence* c = emit();
    vazodu_fence* d = emit();
    EXPECT_EQ(a->seq, 0xFFFFFFFFull);
    EXPECT_EQ(d->seq, 0x100000001ull);
    EXPECT_EQ(fence_word(), 1u) << "the GPU's word wrapped";
    EXPECT_GT(vazodu_fence_wait_timeout(d, false, WAIT_TICKS), 0);
    EXPECT_EQ(__atomic_load_n(&rdev->fence_drv[VAZODU_RING_GFX].last_seq, __ATOMIC_ACQUIRE), 0x100000001ull);
    EXPECT_TRUE(vazodu_fence_signaled(a));
    EXPECT_TRUE(vazodu_fence_signaled(c));
    vazodu_fence_unref(&a);
    vazodu_fence_unref(&c);
    vazodu_fence_unref(&d);
}

// The engine stops taking words: after 10 s of virtual time without progress
// the lockup check gives up on the ring, waits end with -35, and the reset
// (which this build does not have) forces the fences complete and fails.
TEST_F(BoardFences, StalledRingIsALockup)
{
    b->gpu().stall("gfx", true);
    vazodu_fence* fence = emit();
    // The ring's last progress, in ticks, as the stall test counts from it.
    const uint64_t since = __atomic_load_n(&rdev->ring[VAZODU_RING_GFX].last_activity, __ATOMIC_ACQUIRE);
    EXPECT_TRUE(r600::GRBM_STATUS_GUI_ACTIVE.get(b->gpu().read(r600::GRBM_STATUS))) << "words wait: busy";

    EXPECT_EQ(vazodu_fence_wait(fence, false), -35);
    EXPECT_GE(__atomic_load_n(&tick_count64, __ATOMIC_ACQUIRE) - since, 1000u) << "the lockup timeout is 10000 ms";
    EXPECT_TRUE(rdev->needs_reset);
    EXPECT_EQ(vazodu_fence_wait_timeout(fence, false, WAIT_TICKS), -35) << "every wait, until the reset";
    EXPECT_NE(fence_word(), static_cast<uint32_t>(fence->seq)) << "the GPU never wrote it";
    const std::string before = b->log();
    EXPECT_TRUE(contains(before, "ring 0 stalled for more than")) << before;
    EXPECT_TRUE(contains(before, "GPU lockup (current fence id")) << before;

    EXPECT_LT(vazodu_gpu_reset(rdev), 0);
    EXPECT_TRUE(contains(b->log(), "Error vazodu_gpu_reset GPU lockup: reset not supported by this build\n"));
    EXPECT_FALSE(rdev->needs_reset);
    EXPECT_EQ(fence_word(), static_cast<uint32_t>(fence->seq)) << "forced complete in the fence location";
    EXPECT_TRUE(vazodu_fence_signaled(fence));
    EXPECT_EQ(vazodu_fence_wait_timeout(fence, false, WAIT_TICKS), WAIT_TICKS);
    vazodu_fence_unref(&fence);
}

// The host refuses the handler: the device comes up without interrupts and
// its fences are found by polling; the GPU raises none.
TEST_F(BoardFences, BootWithTheInterruptAttachRefused)
{
    b.reset();
    boot([](sim::machine& m) { m.refuse_irq_attach(true); });
    EXPECT_TRUE(contains(b->log(), "DRM Error cannot attach IRQ 11, running without interrupts\n")) << b->log();
    EXPECT_TRUE(rdev->accel_working);

    vazodu_irq_kms_sw_irq_get(rdev, VAZODU_RING_GFX);
    EXPECT_EQ(b->gpu().get(r600::CP_INT_CNTL), 0u) << "requests are ignored";
    vazodu_fence* fence = emit();
    EXPECT_GT(vazodu_fence_wait_timeout(fence, false, WAIT_TICKS), 0) << "the wait polls each tick";

    // With nobody waiting, the lockup check's pass finds the next one.
    vazodu_fence* next = emit();
    EXPECT_EQ(fence_word(), static_cast<uint32_t>(next->seq));
    const uint32_t start = GetTimerTicks();
    while (__atomic_load_n(&rdev->fence_drv[VAZODU_RING_GFX].last_seq, __ATOMIC_ACQUIRE) < next->seq
           && GetTimerTicks() - start < 1000)
        Delay(1);
    EXPECT_EQ(__atomic_load_n(&rdev->fence_drv[VAZODU_RING_GFX].last_seq, __ATOMIC_ACQUIRE), next->seq);

    EXPECT_EQ(b->gpu().interrupts_written(), 0u);
    EXPECT_EQ(b->m().irqs_delivered(sim::boards::GPU_IRQ_LINE), 0u);
    vazodu_irq_kms_sw_irq_put(rdev, VAZODU_RING_GFX);
    vazodu_fence_unref(&fence);
    vazodu_fence_unref(&next);
}

}  // namespace
