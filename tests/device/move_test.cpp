// Buffer moves on a board: the family's copy on its ring does the work
// (through a GTT stop when one side is plain system memory), the CPU copy
// when the ring is down; either way the bytes arrive and are counted once.
#include <gtest/gtest.h>

#include <cstring>

#include "device/vazodu.h"
#include "test_family.h"

namespace {

// Creates buffers on a booted board, fills them with a counting pattern, validates them into
// another domain and reads the pattern back. The fixture's fill, holds and validate take and drop
// the buffer's reservation themselves, so a test calls them without holding it. A test reads both
// counters just before validate and compares them afterwards, which shows whether the ring or the
// CPU made the copy. SIZE is 12288 bytes, the size of each buffer and also the amount one move has
// to add to the byte counter.
constexpr uint32_t SIZE = 3 * 4096;

class board_moves : public ::testing::Test {
protected:
    void SetUp() override
    {
        rdev = b.load();
        ASSERT_TRUE(rdev);
    }

    void fill(vazodu_bo* bo, uint32_t salt)
    {
        void* p = nullptr;
        vazodu_bo_reserve(bo);
        ASSERT_EQ(vazodu_bo_kmap(bo, &p), 0);
        auto* words = static_cast<uint32_t*>(p);
        for (uint32_t i = 0; i < SIZE / 4; ++i)
            words[i] = salt + i;
        vazodu_bo_kunmap(bo);
        vazodu_bo_unreserve(bo);
    }
    bool holds(vazodu_bo* bo, uint32_t salt)
    {
        void* p = nullptr;
        // The ring copies while the test thread goes on, so the wait must come before the CPU
        // reads the buffer.
        EXPECT_EQ(vazodu_bo_wait(bo, nullptr, false), 0);
        vazodu_bo_reserve(bo);
        EXPECT_EQ(vazodu_bo_kmap(bo, &p), 0);
        // A failed map leaves p null; same then starts false, the loop does not run and the helper
        // returns false.
        bool same = p != nullptr;
        for (uint32_t i = 0; same && i < SIZE / 4; ++i)
            same = static_cast<uint32_t*>(p)[i] == salt + i;
        vazodu_bo_kunmap(bo);
        vazodu_bo_unreserve(bo);
        return same;
    }
    int validate(vazodu_bo* bo, uint32_t domain)
    {
        vazodu_bo_reserve(bo);
        vazodu_ttm_placement_from_domain(bo, domain);
        const int r = ttm_bo_validate(&bo->tbo, &bo->placement, false, false);
        vazodu_bo_unreserve(bo);
        return r;
    }
    uint64_t moved() { return __atomic_load_n(&rdev->mman.num_bytes_moved, __ATOMIC_ACQUIRE); }
    // A rise by one is taken as one copy, so nothing else may be submitted on this ring between
    // two readings.
    uint64_t copies_emitted() { return rdev->fence_drv[VAZODU_RING_GFX].sync_seq[VAZODU_RING_GFX]; }

    test_family::board b;
    vazodu_device* rdev = nullptr;
};

TEST_F(board_moves, every_pair_of_domains_moves_by_gpu_copy)
{
    struct move_case {
        const char* name;
        uint32_t from, to, mem_type;
    };
    constexpr move_case cases[] = {
        {"vram to system, through gtt", VAZODU_GEM_DOMAIN_VRAM, VAZODU_GEM_DOMAIN_CPU, TTM_MEM_SYSTEM},
        {"system to vram, through gtt", VAZODU_GEM_DOMAIN_CPU, VAZODU_GEM_DOMAIN_VRAM, TTM_MEM_VRAM},
        {"vram to gtt", VAZODU_GEM_DOMAIN_VRAM, VAZODU_GEM_DOMAIN_GTT, TTM_MEM_TT},
        {"gtt to vram", VAZODU_GEM_DOMAIN_GTT, VAZODU_GEM_DOMAIN_VRAM, TTM_MEM_VRAM},
    };
    uint32_t salt = 0x10000;
    for (const auto& c : cases) {
        vazodu_bo* bo = nullptr;
        ASSERT_EQ(vazodu_bo_create(rdev, SIZE, 0, false, c.from, VAZODU_GEM_CPU_ACCESS, nullptr, nullptr, &bo), 0)
            << c.name;
        fill(bo, salt);
        const uint64_t before = moved();
        const uint64_t copies = copies_emitted();
        ASSERT_EQ(validate(bo, c.to), 0) << c.name;
        EXPECT_EQ(bo->tbo.mem.mem_type, c.mem_type) << c.name;
        // The cases that go through GTT have the same bound: their stop there may add neither a
        // second copy nor a second SIZE to the bytes moved.
        EXPECT_EQ(copies_emitted(), copies + 1) << c.name << ": one copy on the ring";
        EXPECT_EQ(moved() - before, SIZE) << c.name;
        EXPECT_TRUE(holds(bo, salt)) << c.name;
        vazodu_bo_unref(&bo);
        // The pattern spans 12288 / 4 = 3072 values, fewer than this step, so leftovers of one
        // case cannot pass for the next case's data.
        salt += 0x10000;
    }
    EXPECT_TRUE(b.gpu().faults().empty());
}

TEST_F(board_moves, with_the_copy_ring_down_the_cpu_copies)
{
    vazodu_bo* bo = nullptr;
    ASSERT_EQ(vazodu_bo_create(rdev, SIZE, 0, false, VAZODU_GEM_DOMAIN_VRAM, VAZODU_GEM_CPU_ACCESS, nullptr, nullptr,
                               &bo),
              0);
    fill(bo, 0xAB000);
    rdev->ring[rdev->asic->copy.copy_ring_index].ready = false;
    const uint64_t before = moved();
    const uint64_t copies = copies_emitted();
    ASSERT_EQ(validate(bo, VAZODU_GEM_DOMAIN_CPU), 0);
    // The bytes count on both paths, so the unchanged ring counter is what shows that the CPU
    // copied.
    EXPECT_EQ(copies_emitted(), copies);
    EXPECT_EQ(moved() - before, SIZE);
    EXPECT_TRUE(holds(bo, 0xAB000));
    rdev->ring[rdev->asic->copy.copy_ring_index].ready = true;
    vazodu_bo_unref(&bo);
}

}  // namespace
