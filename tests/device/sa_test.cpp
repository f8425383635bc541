// The sub-allocator on a board's GPU model: pieces in address order, the
// wrap to the start, pieces freed behind fences, the wait for pieces still in
// use, and concurrent users.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "device/ib.h"
#include "device/sa.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "tests/device/test_family.h"

namespace {

// Runs the sub-allocator against a pool of its own, 64 KiB of GTT memory, on a simulated r600
// board. Each test takes pieces with vazodu_sa_bo_new, checks their offsets or the error returned,
// and hands them back either at once or behind a fence. Fences come from the GFX ring of the same
// board, whose engine can be stalled to keep a fence pending for as long as a test needs. The last
// test turns to the device's own IB pool, which hands out pieces in the same way.
constexpr uint32_t POOL_BYTES = 64 << 10;
constexpr uint32_t POOL_ALIGN = 4096;

class SubAllocator : public ::testing::Test {
protected:
    void SetUp() override
    {
        b = std::make_unique<test_family::board>("r600");
        rdev = b->load();
        ASSERT_NE(rdev, nullptr);
        ASSERT_TRUE(rdev->ring[VAZODU_RING_GFX].ready) << b->log();
        ASSERT_EQ(vazodu_sa_bo_manager_init(rdev, &sa, POOL_BYTES, POOL_ALIGN, VAZODU_GEM_DOMAIN_GTT, 0), 0);
        ASSERT_EQ(vazodu_sa_bo_manager_start(rdev, &sa), 0);
    }
    // Also runs when an assertion stopped SetUp early, so a missing device or a pool that was
    // never created is skipped. The manager is taken down here, while the board that b owns still
    // exists.
    void TearDown() override
    {
        if (rdev && sa.bo) {
            vazodu_sa_bo_manager_suspend(rdev, &sa);
            vazodu_sa_bo_manager_fini(rdev, &sa);
        }
    }

    // Checks with EXPECT because ASSERT cannot be used in a function that returns a value.
    vazodu_sa_bo* get(uint32_t size, uint32_t align = 256)
    {
        vazodu_sa_bo* piece = nullptr;
        EXPECT_EQ(vazodu_sa_bo_new(rdev, &sa, &piece, size, align), 0);
        return piece;
    }
    // A fence the stalled engine has not yet passed.
    vazodu_fence* pending_fence()
    {
        // The stall comes before the fence is emitted, so the engine cannot pass it first. It
        // stays in force after the return: the caller must lift it or force the fence complete,
        // and must drop the reference it receives.
        b->gpu().stall("gfx", true);
        vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
        vazodu_fence* fence = nullptr;
        EXPECT_EQ(vazodu_ring_lock(rdev, ring, 16), 0);
        EXPECT_EQ(vazodu_fence_emit(rdev, &fence, VAZODU_RING_GFX), 0);
        vazodu_ring_unlock_commit(rdev, ring, false);
        return fence;
    }

    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    vazodu_sa_manager sa{};
};

// 1000 bytes are not a multiple of 256, so each following piece starts at the next one: 1000
// becomes 1024, then 2000 becomes 2048.
TEST_F(SubAllocator, PiecesFollowEachOtherAtTheirAlignment)
{
    vazodu_sa_bo* pieces[3];
    for (vazodu_sa_bo*& p : pieces)
        p = get(1000);
    EXPECT_EQ(pieces[0]->soffset, 0u);
    EXPECT_EQ(pieces[1]->soffset, 1024u);
    EXPECT_EQ(pieces[2]->soffset, 2048u);
    EXPECT_EQ(vazodu_sa_bo_gpu_addr(pieces[1]), sa.gpu_addr + 1024);
    for (vazodu_sa_bo*& p : pieces)
        vazodu_sa_bo_free(rdev, &p, nullptr);
    EXPECT_EQ(pieces[0], nullptr);
}

TEST_F(SubAllocator, WrapsToTheStartWhenTheEndIsTooSmall)
{
    // The first two pieces cover 0 to 24 KiB and 24 to 48 KiB. Freeing the first leaves 24 KiB at
    // the start, which the third request fills exactly.
    vazodu_sa_bo* first = get(24 << 10);
    vazodu_sa_bo* second = get(24 << 10);
    vazodu_sa_bo_free(rdev, &first, nullptr);
    vazodu_sa_bo* third = get(24 << 10);   // 16 KiB left at the end
    EXPECT_EQ(third->soffset, 0u);
    vazodu_sa_bo_free(rdev, &second, nullptr);
    vazodu_sa_bo_free(rdev, &third, nullptr);
}

TEST_F(SubAllocator, RequestsItCanNeverHoldAreRefused)
{
    struct limit_case {
        const char* what;
        uint32_t size, align;
        int result;
    };
    constexpr limit_case cases[] = {
        {"larger than the pool", POOL_BYTES + 1, 256, -EINVAL},
        {"stricter alignment than the pool's", 256, POOL_ALIGN * 2, -EINVAL},
        {"the whole pool", POOL_BYTES, 256, 0},
    };
    for (const limit_case& c : cases) {
        // A non-null start value shows that a refused request clears the pointer itself. The free
        // at the end of the loop therefore also runs with a null piece.
        vazodu_sa_bo* piece = reinterpret_cast<vazodu_sa_bo*>(1);
        EXPECT_EQ(vazodu_sa_bo_new(rdev, &sa, &piece, c.size, c.align), c.result) << c.what;
        EXPECT_EQ(piece == nullptr, c.result != 0) << c.what;
        vazodu_sa_bo_free(rdev, &piece, nullptr);
    }
}

TEST_F(SubAllocator, FencedPieceIsReusedOnlyAfterItsFence)
{
    vazodu_fence* fence = pending_fence();
    vazodu_sa_bo* fenced = get(32 << 10);
    vazodu_sa_bo_free(rdev, &fenced, fence);
    // The fenced piece covers the first 32 KiB, so this one takes the second half and the pool is
    // full until the fence signals.
    vazodu_sa_bo* next = get(32 << 10);
    EXPECT_EQ(next->soffset, 32u << 10) << "the fenced piece still holds the start";

    b->gpu().stall("gfx", false);
    ASSERT_EQ(vazodu_fence_wait(fence, false), 0);
    vazodu_sa_bo* reused = get(32 << 10);
    EXPECT_EQ(reused->soffset, 0u);

    // A fence that has signalled gives the piece back at once.
    vazodu_sa_bo_free(rdev, &reused, fence);
    vazodu_sa_bo* again = get(32 << 10);
    EXPECT_EQ(again->soffset, 0u);
    vazodu_sa_bo_free(rdev, &again, nullptr);
    vazodu_sa_bo_free(rdev, &next, nullptr);
    vazodu_fence_unref(&fence);
}

TEST_F(SubAllocator, ALockupWhileWaitingEndsTheAllocation)
{
    vazodu_fence* fence = pending_fence();
    // With the whole pool behind a fence that the stalled engine cannot pass, even 256 bytes have
    // to wait. The wait ends in a detected lockup, not in memory.
    vazodu_sa_bo* whole = get(POOL_BYTES);
    vazodu_sa_bo_free(rdev, &whole, fence);
    vazodu_sa_bo* piece = reinterpret_cast<vazodu_sa_bo*>(1);
    EXPECT_EQ(vazodu_sa_bo_new(rdev, &sa, &piece, 256, 256), -EDEADLK);
    EXPECT_EQ(piece, nullptr);
    EXPECT_TRUE(rdev->needs_reset);
    // The engine never passed this fence, so it is forced complete, and the pending reset is
    // cleared by hand, before the pool is torn down.
    vazodu_fence_driver_force_completion(rdev, VAZODU_RING_GFX);
    rdev->needs_reset = false;
    b->gpu().stall("gfx", false);
    vazodu_fence_unref(&fence);
}

TEST_F(SubAllocator, AllocationWaitsForAPieceInUseAndFindsItsRoom)
{
    // 16, 32 and 16 KiB fill the 64 KiB pool exactly. None of the pieces has a fence, so only a
    // free can end the wait of the process spawned below.
    vazodu_sa_bo* head = get(16 << 10);
    vazodu_sa_bo* middle = get(32 << 10);
    vazodu_sa_bo* tail = get(16 << 10);
    std::atomic<vazodu_sa_bo*> waited{nullptr};
    const uint32_t pid = b->m().spawn([&] {
        vazodu_sa_bo* p = nullptr;
        EXPECT_EQ(vazodu_sa_bo_new(rdev, &sa, &p, 32 << 10, 256), 0);
        waited = p;
    });
    b->m().advance(50'000'000);
    b->m().settle();
    EXPECT_EQ(waited.load(), nullptr) << "every piece is in use";
    // Freed away from the allocator's hole, which sits at the buffer's start.
    vazodu_sa_bo_free(rdev, &middle, nullptr);
    b->m().join(pid);
    ASSERT_NE(waited.load(), nullptr);
    // The freed middle piece spans 16 to 48 KiB, just the 32 KiB asked for.
    EXPECT_EQ(waited.load()->soffset, 16u << 10);
    vazodu_sa_bo* p = waited.load();
    vazodu_sa_bo_free(rdev, &p, nullptr);
    vazodu_sa_bo_free(rdev, &head, nullptr);
    vazodu_sa_bo_free(rdev, &tail, nullptr);
}

// Submissions of several processes allocate and free at once: no two live
// pieces may share a byte, and the lists must survive.
TEST_F(SubAllocator, ConcurrentUsersNeverShareBytes)
{
    constexpr int ROUNDS = 400;
    std::atomic<int> overlaps{0};
    auto user = [&](uint8_t mark) {
        for (int i = 0; i < ROUNDS; ++i) {
            vazodu_sa_bo* p = nullptr;
            // Sizes run from 256 to 6144 bytes in steps of 256. The two marks start the sequence
            // at different points: 5632 bytes for 0xA5 and 4864 for 0x5A.
            const uint32_t size = 256u * (1 + (i * 7 + mark) % 24);
            if (vazodu_sa_bo_new(rdev, &sa, &p, size, 256))
                return;
            auto* bytes = static_cast<uint8_t*>(vazodu_sa_bo_cpu_addr(p));
            memset(bytes, mark, size);
            // Pieces are aligned to 256 bytes and sized in multiples of it, so one probe every 64
            // bytes is enough to meet another user's mark.
            for (uint32_t k = 0; k < size; k += 64)
                if (bytes[k] != mark)
                    ++overlaps;
            vazodu_sa_bo_free(rdev, &p, nullptr);
        }
    };
    const uint32_t a = b->m().spawn([&] { user(0xA5); });
    const uint32_t c = b->m().spawn([&] { user(0x5A); });
    b->m().join(a);
    b->m().join(c);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_TRUE(list_empty(&sa.olist));
}

TEST_F(SubAllocator, IbPoolServesIbsAtTheirAddresses)
{
    ASSERT_TRUE(rdev->ib_pool_ready);
    vazodu_ib first{}, second{};
    ASSERT_EQ(vazodu_ib_get(rdev, VAZODU_RING_GFX, &first, nullptr, 1000), 0);
    ASSERT_EQ(vazodu_ib_get(rdev, VAZODU_RING_GFX, &second, nullptr, 1000), 0);
    // Both IBs come from one pool, and 1000 bytes again take up 1024.
    EXPECT_EQ(second.sa_bo->soffset - first.sa_bo->soffset, 1024u);
    EXPECT_EQ(first.gpu_addr, rdev->ring_tmp_bo.gpu_addr + first.sa_bo->soffset);
    // No length was set after vazodu_ib_get, so the IB holds no dwords to schedule.
    EXPECT_EQ(vazodu_ib_schedule(rdev, &first, nullptr, false), -EINVAL) << "nothing to run";
    EXPECT_NE(b->log().find("couldn't schedule ib"), std::string::npos);
    vazodu_ib_free(rdev, &first);
    vazodu_ib_free(rdev, &second);
}

}  // namespace
