// Sync objects: the newest fence per ring, the VM-update fence, and what
// turning them into waits for a ring does when no semaphore is needed or the
// source ring is down.
#include <gtest/gtest.h>

#include <memory>

#include "device/sync.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "tests/device/test_family.h"

namespace {

// Each test gets a fresh r600 board with its driver loaded, so sequence numbers changed in one
// test cannot reach the next.
class Sync : public ::testing::Test {
protected:
    void SetUp() override
    {
        b = std::make_unique<test_family::board>("r600");
        rdev = b->load();
        ASSERT_NE(rdev, nullptr);
        ASSERT_TRUE(rdev->ring[VAZODU_RING_GFX].ready) << b->log();
    }
    // A fence record as emission leaves it; sync objects only read these fields.
    vazodu_fence fence(uint32_t ring, uint64_t seq, bool vm_update = false)
    {
        // Zero-initialised and kept on the test's stack: these fences are never emitted to a ring,
        // so nothing will signal them and no test may wait on one.
        vazodu_fence f{};
        f.rdev = rdev;
        f.ring = ring;
        f.seq = seq;
        f.is_vm_update = vm_update;
        return f;
    }

    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
};

TEST_F(Sync, KeepsTheNewestFenceOfEachRingWhateverTheOrder)
{
    // Both DMA fences share a ring, so only seq 9 may survive in that slot, yet the older one is
    // the only VM update and must be remembered separately.
    vazodu_fence older = fence(VAZODU_RING_DMA, 5, true);
    vazodu_fence newer = fence(VAZODU_RING_DMA, 9);
    vazodu_fence other = fence(VAZODU_RING_CP1, 2);
    for (bool newer_first : {false, true}) {
        vazodu_sync s;
        vazodu_sync_create(&s);
        vazodu_sync_fence(&s, newer_first ? &newer : &older);
        vazodu_sync_fence(&s, &other);
        vazodu_sync_fence(&s, newer_first ? &older : &newer);
        // A null fence has to be accepted and must leave every slot as it was.
        vazodu_sync_fence(&s, nullptr);
        EXPECT_EQ(s.sync_to[VAZODU_RING_DMA], &newer) << "newer first: " << newer_first;
        EXPECT_EQ(s.sync_to[VAZODU_RING_CP1], &other);
        EXPECT_EQ(s.last_vm_update, &older) << "only that one carries a page-table update";
        vazodu_sync_free(rdev, &s, nullptr);
    }
}

TEST_F(Sync, WaitsForTheRingItselfOrForWhatItAlreadyWaitedForNeedNoSemaphore)
{
    vazodu_fence own = fence(VAZODU_RING_GFX, 100);
    vazodu_fence seen = fence(VAZODU_RING_DMA, 3);
    // Records that the gfx ring has already synced to DMA up to 3; the fence's seq 3 is not beyond
    // that, so no semaphore is needed.
    rdev->fence_drv[VAZODU_RING_GFX].sync_seq[VAZODU_RING_DMA] = 3;
    vazodu_sync s;
    vazodu_sync_create(&s);
    vazodu_sync_fence(&s, &own);
    vazodu_sync_fence(&s, &seen);
    EXPECT_EQ(vazodu_sync_rings(rdev, &s, VAZODU_RING_GFX), 0);
    for (vazodu_semaphore* sem : s.semaphores)
        EXPECT_EQ(sem, nullptr);
    vazodu_sync_free(rdev, &s, nullptr);
}

TEST_F(Sync, ADependencyOnARingThatIsDownIsRefused)
{
    // The test family starts a DMA ring only on chips with client VMs, so on r600 this fence's
    // source ring is not ready.
    ASSERT_FALSE(rdev->ring[VAZODU_RING_DMA].ready);
    vazodu_fence pending = fence(VAZODU_RING_DMA, 1);
    vazodu_sync s;
    vazodu_sync_create(&s);
    vazodu_sync_fence(&s, &pending);
    EXPECT_EQ(vazodu_sync_rings(rdev, &s, VAZODU_RING_GFX), -EINVAL);
    EXPECT_NE(b->log().find("Syncing to a disabled ring!"), std::string::npos);
    vazodu_sync_free(rdev, &s, nullptr);
}

}  // namespace
