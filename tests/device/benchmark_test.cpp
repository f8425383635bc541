// The buffer-move benchmark and the copy self-test on the test family's
// board: they copy through the model, find a copy engine that lies, and
// release what they made.
#include <gtest/gtest.h>

#include <string>

#include "asic/r600/r600.h"
#include "device/benchmark.h"
#include "host/lib/errno.h"
#include "tests/device/test_family.h"

namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A copy engine that reports each copy done and moves nothing.
vazodu_fence* lying_copy(vazodu_device* rdev, uint64_t, uint64_t, uint32_t, reservation_object*)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    vazodu_fence* fence = nullptr;
    if (vazodu_ring_lock(rdev, ring, 64))
        return ERR_PTR<vazodu_fence>(-EINVAL);
    vazodu_fence_emit(rdev, &fence, VAZODU_RING_GFX);
    vazodu_ring_unlock_commit(rdev, ring, false);
    return fence;
}

class SelfTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        rdev = b.load();
        ASSERT_TRUE(rdev && rdev->accel_working) << b.log();
    }
    // Leaves `bytes` of GTT unpinned for the move test.
    void limit_gtt(uint64_t bytes) { rdev->mc.gtt_size = rdev->mman.gart_pin_size + bytes; }
    uint64_t emitted() { return rdev->fence_drv[VAZODU_RING_GFX].sync_seq[VAZODU_RING_GFX]; }

    test_family::board b;
    vazodu_device* rdev = nullptr;
};

TEST_F(SelfTests, BenchmarkCopiesEachPairWithEveryEngine)
{
    const uint64_t before = emitted();
    vazodu_benchmark_move(rdev, 4096, VAZODU_GEM_DOMAIN_GTT, VAZODU_GEM_DOMAIN_VRAM);
    EXPECT_EQ(emitted() - before, 1024u) << "the family offers the blit copy only";
    vazodu_benchmark(rdev, 9);
    const std::string log = b.log();
    EXPECT_TRUE(contains(log, "DRM Error Unknown benchmark\n"));
    EXPECT_FALSE(contains(log, "Error while benchmarking BO move"));
}

// R600's table names its DMA copy, but the family never brings the DMA ring
// up: the benchmark times the engines that run, and fails on none.
TEST_F(SelfTests, BenchmarkLeavesOutAnEngineWhoseRingIsDown)
{
    ASSERT_FALSE(rdev->ring[VAZODU_RING_DMA].ready);
    rdev->asic->copy.dma = r600_copy_dma;
    const uint64_t before = emitted();
    vazodu_benchmark_move(rdev, 4096, VAZODU_GEM_DOMAIN_GTT, VAZODU_GEM_DOMAIN_VRAM);
    rdev->asic->copy.dma = nullptr;
    EXPECT_EQ(emitted() - before, 1024u) << "the blit copies alone";
    const std::string log = b.log();
    EXPECT_FALSE(contains(log, "moving bo")) << log;
    EXPECT_FALSE(contains(log, "Error while benchmarking BO move")) << log;
}

TEST_F(SelfTests, MoveTestPassesOnTheModelAndCatchesALyingEngine)
{
    limit_gtt(2 << 20);
    vazodu_test_moves(rdev);
    EXPECT_FALSE(contains(b.log(), "Error while testing BO move")) << b.log();

    const auto real = rdev->asic->copy.blit;
    rdev->asic->copy.blit = lying_copy;
    vazodu_test_moves(rdev);
    rdev->asic->copy.blit = real;
    const std::string log = b.log();
    EXPECT_TRUE(contains(log, "DRM Error Incorrect GTT->VRAM copy 0: Got 0x")) << log;
    EXPECT_TRUE(contains(log, "<4>Error while testing BO move.\n"));
}

// As with the benchmark: the move test leaves out the DMA copy R600 names
// but never brings up, and tests the blit copy alone.
TEST_F(SelfTests, MoveTestLeavesOutAnEngineWhoseRingIsDown)
{
    limit_gtt(1 << 20);
    rdev->asic->copy.dma = r600_copy_dma;
    const uint64_t before = emitted();
    vazodu_test_moves(rdev);
    rdev->asic->copy.dma = nullptr;
    EXPECT_EQ(emitted() - before, 2u) << "one buffer there and back by the blit copy";
    const std::string log = b.log();
    EXPECT_FALSE(contains(log, "moving bo")) << log;
    EXPECT_FALSE(contains(log, "Error while testing BO move")) << log;
}

TEST_F(SelfTests, MoveTestWithoutRoomMakesNoCopies)
{
    limit_gtt(1 << 19);
    const uint64_t before = emitted();
    vazodu_test_moves(rdev);
    EXPECT_EQ(emitted(), before);
    EXPECT_FALSE(contains(b.log(), "Error while testing BO move"));
}

TEST_F(SelfTests, SyncTestWithOneRingHasNoPairToTry)
{
    vazodu_test_syncing(rdev);
    EXPECT_FALSE(contains(b.log(), "Error while testing ring sync"));
}

}  // namespace
