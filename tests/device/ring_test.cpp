// Rings: reservation and its rounding, the commit's padding, the wait for
// space, undo, the stall test, and saving unprocessed words for a reset.
#include "core_fixture.h"

#include <string>

namespace {

using core_test::device_fixture;
using core_test::engine;
using core_test::NOP;
using core_test::RING_BYTES;

constexpr uint32_t RING_WORDS = RING_BYTES / 4;

class ring_test : public device_fixture {
protected:
    uint32_t word(uint32_t i) { return gfx()->ring[i & gfx()->ptr_mask]; }
    // Commits n words of filler; false when the ring could not be had.
    bool fill(uint32_t n)
    {
        if (vazodu_ring_lock(rdev, gfx(), n))
            return false;
        for (uint32_t i = 0; i < n; ++i)
            vazodu_ring_write(gfx(), 0x1000 + i);
        vazodu_ring_unlock_commit(rdev, gfx(), false);
        return true;
    }
};

TEST_F(ring_test, init_sizes_the_ring_and_a_second_init_keeps_its_buffer)
{
    vazodu_ring* ring = gfx();
    EXPECT_EQ(ring->ptr_mask, RING_WORDS - 1);
    EXPECT_EQ(ring->ring_free_dw, RING_WORDS);
    EXPECT_EQ(ring->next_rptr_gpu_addr, rdev->wb.gpu_addr + 256);
    EXPECT_TRUE(ring->ring_obj->pin_count);
    EXPECT_GE(ring->gpu_addr, rdev->mc.gtt_start);
    vazodu_bo* obj = ring->ring_obj;
    const uint64_t addr = ring->gpu_addr;
    ASSERT_EQ(vazodu_ring_init(rdev, ring, RING_BYTES / 2, 512, 0x1234), 0);
    EXPECT_EQ(ring->ring_obj, obj);
    EXPECT_EQ(ring->gpu_addr, addr);
    EXPECT_EQ(ring->ptr_mask, RING_WORDS / 2 - 1);
    EXPECT_EQ(ring->nop, 0x1234u);
    EXPECT_EQ(ring->rptr_offs, 512u);
}

TEST_F(ring_test, fini_gives_the_buffer_back_and_a_failed_init_keeps_none)
{
    vazodu_ring* ring = gfx();
    vazodu_ring_fini(rdev, ring);
    EXPECT_EQ(ring->ring_obj, nullptr);
    EXPECT_EQ(ring->ring, nullptr);
    EXPECT_FALSE(ring->ready);
    rdev->gart.ready = false;   // GTT cannot be bound: no buffer for the ring
    EXPECT_EQ(vazodu_ring_init(rdev, ring, RING_BYTES, 0, NOP), -22);
    rdev->gart.ready = true;
    EXPECT_EQ(ring->ring_obj, nullptr);
    EXPECT_NE(m->board().find("Error vazodu_ring_init (-22) ring create failed\n"), std::string::npos);
    ASSERT_EQ(vazodu_ring_init(rdev, ring, RING_BYTES, 0, NOP), 0);
    EXPECT_TRUE(ring->ring_obj->pin_count);
    EXPECT_TRUE(ring->ring);
}

TEST_F(ring_test, a_reservation_rounds_to_the_alignment_and_the_commit_pads_with_nops)
{
    vazodu_ring* ring = gfx();
    const uint32_t start = ring->wptr;
    ASSERT_EQ(vazodu_ring_lock(rdev, ring, 1), 0);
    EXPECT_EQ(ring->count_dw, 16);
    vazodu_ring_write(ring, 0xABCD);
    vazodu_ring_unlock_commit(rdev, ring, false);
    EXPECT_EQ(ring->wptr, start + 16);
    EXPECT_EQ(engine.published_wptr, start + 16);
    EXPECT_EQ(word(start), 0xABCDu);
    for (uint32_t i = 1; i < 16; ++i)
        EXPECT_EQ(word(start + i), NOP) << i;
    EXPECT_EQ(ring->count_dw, 0);
    EXPECT_EQ(m->board().find("more dwords"), std::string::npos);
}

TEST_F(ring_test, writing_past_the_reservation_is_reported_and_still_written)
{
    vazodu_ring* ring = gfx();
    const uint32_t start = ring->wptr;
    ASSERT_EQ(vazodu_ring_lock(rdev, ring, 16), 0);
    for (uint32_t i = 0; i < 17; ++i)
        vazodu_ring_write(ring, i);
    vazodu_ring_unlock_commit(rdev, ring, false);
    EXPECT_EQ(word(start + 16), 16u);
    const std::string board = m->board();
    const std::string msg = "DRM Error vazodu: writing more dwords to the ring than expected!\n";
    const size_t first = board.find(msg);
    ASSERT_NE(first, std::string::npos);
    // One for the 17th word and one for each padding word after it.
    size_t count = 0;
    for (size_t at = first; at != std::string::npos; at = board.find(msg, at + 1))
        ++count;
    EXPECT_EQ(count, 16u);
}

TEST_F(ring_test, undo_forgets_what_was_written)
{
    vazodu_ring* ring = gfx();
    const uint32_t start = ring->wptr;
    const uint32_t published = engine.published_wptr;
    ASSERT_EQ(vazodu_ring_lock(rdev, ring, 8), 0);
    vazodu_ring_write(ring, 1);
    vazodu_ring_write(ring, 2);
    vazodu_ring_unlock_undo(rdev, ring);
    EXPECT_EQ(ring->wptr, start);
    EXPECT_EQ(engine.published_wptr, published);
    // The mutex was released: the ring can be had again.
    ASSERT_EQ(vazodu_ring_lock(rdev, ring, 8), 0);
    vazodu_ring_unlock_undo(rdev, ring);
}

TEST_F(ring_test, too_large_a_reservation_fails_and_a_full_empty_ring_only_through_the_fence_wait)
{
    EXPECT_EQ(vazodu_ring_lock(rdev, gfx(), RING_WORDS + 1), -12);
    // One word always stays free: the whole ring can never be had, and with
    // no fence to wait for the wait says so.
    EXPECT_EQ(vazodu_ring_lock(rdev, gfx(), RING_WORDS), -2);
    ASSERT_EQ(vazodu_ring_lock(rdev, gfx(), RING_WORDS - 16), 0);
    vazodu_ring_unlock_undo(rdev, gfx());
}

TEST_F(ring_test, a_full_ring_with_one_fence_outstanding_waits_for_it)
{
    engine.running = false;
    vazodu_fence* f = emit();                       // 16 words
    ASSERT_TRUE(fill(RING_WORDS - 64));             // leaves 48 free
    // 64 more words need the engine to move on; it does so 5 ticks into the wait.
    const uint32_t start = GetTimerTicks();
    finish_when_waited(50'000'000);
    ASSERT_EQ(vazodu_ring_lock(rdev, gfx(), 64), 0);
    EXPECT_GE(GetTimerTicks() - start, 5u);
    EXPECT_TRUE(vazodu_fence_signaled(f));
    vazodu_ring_unlock_undo(rdev, gfx());
    vazodu_fence_unref(&f);
}

TEST_F(ring_test, a_full_ring_without_fences_cannot_wait)
{
    engine.running = false;
    ASSERT_TRUE(fill(RING_WORDS - 32));
    EXPECT_EQ(vazodu_ring_lock(rdev, gfx(), 64), -2);
}

TEST_F(ring_test, backup_saves_the_unconsumed_words_and_restore_writes_them_back)
{
    uint32_t* data = nullptr;
    EXPECT_EQ(vazodu_ring_backup(rdev, gfx(), &data), 0u) << "no fence outstanding";
    EXPECT_EQ(data, nullptr);

    engine.running = false;
    // The engine's own record of where it is: the next-rptr slot.
    *gfx()->next_rptr_cpu_addr = gfx()->wptr;
    const uint32_t from = gfx()->wptr;
    vazodu_fence* f = emit();
    ASSERT_TRUE(fill(32));
    const uint32_t size = vazodu_ring_backup(rdev, gfx(), &data);
    ASSERT_EQ(size, 48u);
    ASSERT_TRUE(data);
    for (uint32_t i = 0; i < size; ++i)
        ASSERT_EQ(data[i], word(from + i)) << i;

    // A position beyond the ring (the engine's word is not trusted) reads
    // as the same place in it.
    *gfx()->next_rptr_cpu_addr = from + 4 * RING_WORDS;
    uint32_t* again = nullptr;
    ASSERT_EQ(vazodu_ring_backup(rdev, gfx(), &again), size);
    EXPECT_EQ(again[0], data[0]);
    vazodu_ring_backup_free(size, again);

    // After the reset the words go in again, behind whatever is there.
    const uint32_t at = gfx()->wptr;
    ASSERT_EQ(vazodu_ring_restore(rdev, gfx(), size, data), 0);
    for (uint32_t i = 0; i < size; ++i)
        EXPECT_EQ(word(at + i), word(from + i)) << i;
    engine.consume();
    vazodu_fence_unref(&f);
}

class stall_test : public ring_test {
protected:
    void SetUp() override
    {
        driver_thread = false;   // the test owns tick_count64
        ring_test::SetUp();
    }
};

TEST_F(stall_test, a_ring_is_stalled_after_the_timeout_without_progress)
{
    vazodu_ring* ring = gfx();
    tick_count64 = 5000;
    vazodu_ring_lockup_update(rdev, ring);
    struct step {
        uint64_t now;
        int timeout;
        bool stalled;
    };
    constexpr step steps[] = {
        {5999, 10000, false},   // 9990 ms
        {6000, 10000, true},    // 10000 ms
        {9000, 0, false},       // the test is off
        {9000, -1, false},
    };
    for (const auto& s : steps) {
        tick_count64 = s.now;
        vazodu_lockup_timeout = s.timeout;
        EXPECT_EQ(vazodu_ring_test_lockup(rdev, ring), s.stalled) << s.now << " " << s.timeout;
    }
    EXPECT_NE(m->board().find("Error vazodu_ring_test_lockup ring 0 stalled for more than 10000msec\n"),
              std::string::npos);

    // Progress of the read pointer is activity.
    vazodu_lockup_timeout = 10000;
    engine.rptr += 16;
    tick_count64 = 20000;
    EXPECT_FALSE(vazodu_ring_test_lockup(rdev, ring));
    EXPECT_EQ(ring->last_activity, 20000u);
    EXPECT_EQ(ring->last_rptr, engine.rptr);
}

TEST_F(stall_test, an_empty_ring_has_all_its_words_free_and_counts_as_active)
{
    engine.running = false;
    ASSERT_TRUE(fill(32));
    vazodu_ring_free_size(rdev, gfx());
    EXPECT_EQ(gfx()->ring_free_dw, RING_WORDS - 32);
    engine.consume();
    gfx()->last_activity = 0;
    tick_count64 = 777;
    vazodu_ring_free_size(rdev, gfx());
    EXPECT_EQ(gfx()->ring_free_dw, RING_WORDS);
    EXPECT_EQ(gfx()->last_rptr, engine.rptr);
    EXPECT_EQ(gfx()->last_activity, 777u);
}

}  // namespace
