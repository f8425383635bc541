// Fences: the 32-to-64-bit rebuild of the completed sequence, emission, the
// waits and their results, the lockup check and the fence driver's life.
#include "core_fixture.h"

#include <cstring>
#include <string>

#include "framework/drm/irq/drm_irq_wait.h"

namespace {

using core_test::device_fixture;
using core_test::engine;
using core_test::LONG_WAIT;

class fence_test : public device_fixture {
protected:
    // Makes the state of ring 0 what the case says, as if that many fences
    // had been emitted and the engine had reported `location`.
    void set_ring_state(uint64_t last, uint64_t emitted, uint32_t location)
    {
        __atomic_store_n(&gfx_fences().last_seq, last, __ATOMIC_RELEASE);
        gfx_fences().sync_seq[VAZODU_RING_GFX] = emitted;
        *gfx_fences().cpu_addr = location;
    }
};

struct rebuild_case {
    const char* name;
    uint64_t last, emitted;
    uint32_t location;
    uint64_t expect_last;
    bool progress;
};
constexpr rebuild_case rebuild_cases[] = {
    {"plain progress", 5, 9, 7, 7, true},
    {"low half wrapped", 0xfffffffe, 0x100000002, 0x1, 0x100000001, true},
    {"wrap to the newest", 0x1fffffff0, 0x200000003, 0x3, 0x200000003, true},
    {"nothing new", 7, 9, 7, 7, false},
    {"above the newest emitted", 5, 9, 10, 5, false},
    {"wrapped value above the newest", 0xfffffffe, 0x100000002, 0x5, 0xfffffffe, false},
};

TEST_F(fence_test, processing_rebuilds_the_64_bit_sequence)
{
    for (const auto& c : rebuild_cases) {
        set_ring_state(c.last, c.emitted, c.location);
        // A waiter on the queue is woken exactly when processing saw progress.
        drm_event_waiter waiter{};
        list_init(&waiter.links);
        waiter.handle = CreateEvent(nullptr, HOST_EVENT_MANUAL_DESTROY, &waiter.id);
        list_add(&waiter.links, &rdev->fence_queue);
        vazodu_fence_process(rdev, VAZODU_RING_GFX);
        list_del_init(&waiter.links);
        const bool woken = WaitEventTimeout(waiter.handle, waiter.id, 0) != 0;
        DestroyEvent(waiter.handle, waiter.id);
        EXPECT_EQ(last_seq(), c.expect_last) << c.name;
        EXPECT_EQ(woken, c.progress) << c.name;
    }
}

TEST_F(fence_test, emitted_fences_number_from_one_and_signal_when_the_engine_passes_them)
{
    engine.running = false;
    vazodu_fence* a = emit();
    vazodu_fence* b = emit();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->seq, 1u);
    EXPECT_EQ(b->seq, 2u);
    EXPECT_EQ(a->base.context, rdev->fence_context + VAZODU_RING_GFX);
    EXPECT_STREQ(a->base.ops->get_timeline_name(&a->base), "vazodu.gfx");
    EXPECT_FALSE(vazodu_fence_signaled(a));
    EXPECT_EQ(vazodu_fence_count_emitted(rdev, VAZODU_RING_GFX), 2u);
    engine.consume();
    EXPECT_TRUE(vazodu_fence_signaled(a));
    EXPECT_TRUE(fence_is_signaled_flag(&a->base));
    EXPECT_TRUE(vazodu_fence_signaled(b));
    EXPECT_EQ(vazodu_fence_count_emitted(rdev, VAZODU_RING_GFX), 0u);
    vazodu_fence_unref(&a);
    vazodu_fence_unref(&b);
    EXPECT_EQ(a, nullptr);
}

TEST_F(fence_test, timeline_names_cover_every_ring_and_no_more)
{
    const char* expect[] = {"vazodu.gfx", "vazodu.cp1", "vazodu.cp2", "vazodu.dma", "vazodu.dma1",
                            "vazodu.uvd", "vazodu.vce1", "vazodu.vce2", "vazodu.unk", "vazodu.unk"};
    vazodu_fence f{};
    for (uint32_t ring = 0; ring < 10; ++ring) {
        f.ring = ring;
        EXPECT_STREQ(vazodu_fence_ops.get_timeline_name(&f.base), expect[ring]) << ring;
    }
    EXPECT_STREQ(vazodu_fence_ops.get_driver_name(&f.base), "vazodu");
}

TEST_F(fence_test, count_emitted_is_capped)
{
    set_ring_state(3, 3 + 0x20000000ull, 3);
    EXPECT_EQ(vazodu_fence_count_emitted(rdev, VAZODU_RING_GFX), 0x10000000u);
}

// Waits measure their time on the virtual clock; the engine is told to move
// at a virtual instant by the machine's schedule.
TEST_F(fence_test, waits_return_remaining_ticks_zero_on_timeout_and_the_argument_when_already_done)
{
    engine.running = false;
    vazodu_fence* f = emit();
    ASSERT_TRUE(f);

    uint32_t start = GetTimerTicks();
    EXPECT_EQ(vazodu_fence_wait_timeout(f, false, 5), 0);
    EXPECT_GE(GetTimerTicks() - start, 5u);

    // The timeout is long: a starved interrupt thread lets the virtual clock
    // jump, and the point here is what comes back, not how soon.
    finish_when_waited(30'000'000);   // 3 ticks into the wait
    start = GetTimerTicks();
    const long timeout = LONG_WAIT;
    const long r = vazodu_fence_wait_timeout(f, false, timeout);
    const long elapsed = static_cast<long>(GetTimerTicks() - start);
    EXPECT_GT(r, 0);
    EXPECT_LE(r, timeout - 3);
    EXPECT_GE(r, timeout - elapsed);
    EXPECT_TRUE(fence_is_signaled_flag(&f->base));

    // Already completed: the timeout comes back as given, 0 included.
    EXPECT_EQ(vazodu_fence_wait_timeout(f, false, 0), 0);
    EXPECT_EQ(vazodu_fence_wait_timeout(f, false, 42), 42);
    EXPECT_EQ(vazodu_fence_wait(f, false), 0);
    vazodu_fence_unref(&f);
}

TEST_F(fence_test, a_needed_reset_turns_waits_into_minus_35_unless_the_target_was_done_at_entry)
{
    engine.running = false;
    vazodu_fence* done = emit();
    engine.consume();
    vazodu_fence* pending = emit();
    rdev->needs_reset = true;
    EXPECT_EQ(vazodu_fence_wait_timeout(pending, false, 50), -35);
    EXPECT_EQ(vazodu_fence_wait_timeout(done, false, 50), 50);
    uint64_t seq[VAZODU_NUM_RINGS] = {pending->seq};
    EXPECT_EQ(vazodu_fence_wait_seq_timeout(rdev, seq, false, VAZODU_WAIT_NO_TIMEOUT), -35);
    rdev->needs_reset = false;
    vazodu_fence_unref(&done);
    vazodu_fence_unref(&pending);
}

TEST_F(fence_test, wait_next_waits_for_a_single_outstanding_fence)
{
    EXPECT_EQ(vazodu_fence_wait_next(rdev, VAZODU_RING_GFX), -2) << "nothing emitted";
    engine.running = false;
    vazodu_fence* f = emit();
    // The one outstanding fence is the next one: waited for, not refused.
    finish_when_waited(20'000'000);
    EXPECT_EQ(vazodu_fence_wait_next(rdev, VAZODU_RING_GFX), 0);
    EXPECT_TRUE(vazodu_fence_signaled(f));
    EXPECT_EQ(vazodu_fence_wait_next(rdev, VAZODU_RING_GFX), -2) << "all done";
    vazodu_fence_unref(&f);
}

TEST_F(fence_test, wait_empty_and_wait_any)
{
    EXPECT_EQ(vazodu_fence_wait_empty(rdev, VAZODU_RING_DMA), 0) << "a ring that never emitted";
    vazodu_fence* none[VAZODU_NUM_RINGS] = {};
    EXPECT_EQ(vazodu_fence_wait_any(rdev, none, false), -2);

    engine.running = false;
    vazodu_fence* a = emit();
    vazodu_fence* b = emit();
    finish_when_waited(20'000'000);
    EXPECT_EQ(vazodu_fence_wait_empty(rdev, VAZODU_RING_GFX), 0);
    EXPECT_TRUE(vazodu_fence_signaled(b));
    vazodu_fence* some[VAZODU_NUM_RINGS] = {b};
    EXPECT_EQ(vazodu_fence_wait_any(rdev, some, false), 0);
    vazodu_fence_unref(&a);
    vazodu_fence_unref(&b);
}

// Without interrupts nothing processes the ring but the waiters and the
// lockup check: a wait still ends, and the check publishes on its own.
TEST_F(fence_test, fences_complete_without_interrupts)
{
    engine.running = false;
    engine.interrupts = false;
    vazodu_fence* f = emit();
    finish_when_waited(20'000'000);
    EXPECT_GT(vazodu_fence_wait_timeout(f, false, LONG_WAIT), 0);

    vazodu_fence* g = emit();
    engine.consume();
    // Nobody waits: the check, 50 ticks after arming, finds the progress.
    const uint32_t start = GetTimerTicks();
    while (last_seq() < g->seq && GetTimerTicks() - start < LONG_WAIT)
        Delay(1);
    EXPECT_EQ(last_seq(), g->seq);
    EXPECT_GE(GetTimerTicks() - start, 1u);
    vazodu_fence_unref(&f);
    vazodu_fence_unref(&g);
}

TEST_F(fence_test, lockup_check_runs_only_while_fences_are_outstanding)
{
    engine.running = false;
    vazodu_fence* f = emit();
    vazodu_fence_driver& drv = gfx_fences();
    EXPECT_TRUE(drv.lockup_flags & VAZODU_FENCE_LOCKUP_ARMED);
    engine.consume();
    // The next check sees the progress and, with nothing outstanding, does
    // not arm itself again.
    const uint32_t start = GetTimerTicks();
    while ((__atomic_load_n(&drv.lockup_flags, __ATOMIC_ACQUIRE) & VAZODU_FENCE_LOCKUP_ARMED) &&
           GetTimerTicks() - start < LONG_WAIT)
        Delay(1);
    EXPECT_FALSE(drv.lockup_flags & VAZODU_FENCE_LOCKUP_ARMED);
    EXPECT_EQ(drv.lockup_work.timer, 0u);
    EXPECT_FALSE(rdev->needs_reset);
    vazodu_fence_unref(&f);
}

TEST_F(fence_test, a_stalled_ring_is_found_by_the_lockup_check)
{
    vazodu_lockup_timeout = 10000;
    engine.running = false;
    vazodu_fence* f = emit();
    // Let the driver thread's check run until it gives up on the ring.
    const uint32_t start = GetTimerTicks();
    while (!rdev->needs_reset && GetTimerTicks() - start < LONG_WAIT)
        Delay(10);
    ASSERT_TRUE(rdev->needs_reset);
    EXPECT_GE(__atomic_load_n(&tick_count64, __ATOMIC_ACQUIRE) - gfx()->last_activity, 1000u)
        << "10000 ms without progress";
    const std::string board = m->board();
    EXPECT_NE(board.find("ring 0 stalled for more than"), std::string::npos);
    EXPECT_NE(board.find("GPU lockup (current fence id 0x0000000000000000 last fence id 0x0000000000000001 on ring 0)"),
              std::string::npos);
    EXPECT_EQ(vazodu_fence_wait(f, false), -35);
    // The reset's way out: every emitted fence reads as completed.
    vazodu_fence_driver_force_completion(rdev, VAZODU_RING_GFX);
    rdev->needs_reset = false;
    EXPECT_TRUE(vazodu_fence_signaled(f));
    vazodu_fence_unref(&f);
}

TEST_F(fence_test, restarting_a_ring_after_fini_never_gives_a_scratch_register_back_twice)
{
    rdev->wb.use_event = false;   // ring 0 then takes a scratch register
    ASSERT_EQ(vazodu_fence_driver_start_ring(rdev, VAZODU_RING_GFX), 0);
    const uint32_t mine = gfx_fences().scratch_reg;
    ASSERT_NE(mine, 0u);
    vazodu_fence_driver_fini(rdev);
    EXPECT_FALSE(gfx_fences().initialized);
    uint32_t other = 0;
    ASSERT_EQ(vazodu_scratch_get(rdev, &other), 0);
    EXPECT_EQ(other, mine) << "given back by fini";
    // The restart must not free the register the other user now holds.
    ASSERT_EQ(vazodu_fence_driver_start_ring(rdev, VAZODU_RING_GFX), 0);
    EXPECT_NE(gfx_fences().scratch_reg, other);
    uint32_t free_regs = 0;
    for (uint32_t i = 0; i < rdev->scratch.num_reg; ++i)
        free_regs += rdev->scratch.free[i];
    EXPECT_EQ(free_regs, rdev->scratch.num_reg - 2);
}

// fini cancels a pending check; a restarted ring must be able to arm it again.
TEST_F(fence_test, a_restarted_ring_arms_its_lockup_check_again)
{
    vazodu_fence* f = emit();
    ASSERT_NE(gfx_fences().lockup_work.timer, 0u);
    vazodu_fence_driver_fini(rdev);
    EXPECT_EQ(gfx_fences().lockup_work.timer, 0u);
    ASSERT_EQ(vazodu_fence_driver_start_ring(rdev, VAZODU_RING_GFX), 0);
    engine.running = false;
    vazodu_fence* g = emit();
    EXPECT_NE(gfx_fences().lockup_work.timer, 0u);
    engine.consume();
    vazodu_fence_unref(&f);
    vazodu_fence_unref(&g);
}

// The driver thread's deferred-free pass is what makes a released record
// unreachable; here the test runs it.
class fence_record_test : public fence_test {
protected:
    fence_record_test() { driver_thread = false; }
};

// A released record serves a later emission, but never before its deferred
// free ran (a lockless reader may still hold it until then); fini gives the
// kept records back to the heap, as it does a record released after it.
TEST_F(fence_record_test, released_records_come_back_only_after_their_deferred_free)
{
    vazodu_fence* first = emit();
    ASSERT_TRUE(vazodu_fence_signaled(first));
    const vazodu_fence* released = first;
    vazodu_fence_unref(&first);
    vazodu_fence* second = emit();
    EXPECT_NE(second, released) << "taken again before its deferred free";
    drain_deferred_free();
    // Had the record gone back to the heap, this block would be it.
    void* block = kzalloc(sizeof(vazodu_fence));
    vazodu_fence* third = emit();
    kfree(block);
    ASSERT_EQ(third, released) << "the released record was not taken again";
    EXPECT_EQ(third->seq, 3u);
    EXPECT_EQ(third->base.refcount, 1u);
    EXPECT_FALSE(fence_is_signaled_flag(&third->base));
    vazodu_fence_unref(&second);
    vazodu_fence_unref(&third);
    drain_deferred_free();

    const uint32_t blocks = kheap_in_use().blocks;
    vazodu_fence* late = emit();
    vazodu_fence_driver_fini(rdev);
    EXPECT_EQ(kheap_in_use().blocks, blocks - 1) << "fini kept a record";
    vazodu_fence_unref(&late);
    drain_deferred_free();
    EXPECT_EQ(kheap_in_use().blocks, blocks - 2) << "a record released after fini was kept";
}

// A ring that never started has no fence location: processing it reads no
// register and reports what is known.
TEST_F(fence_test, a_ring_that_never_started_reads_no_register)
{
    rdev->wb.enabled = false;
    EXPECT_EQ(rdev->fence_drv[VAZODU_RING_CP1].scratch_reg, 0xffffffffu);
    EXPECT_EQ(vazodu_fence_count_emitted(rdev, VAZODU_RING_CP1), 0u);
    EXPECT_TRUE(vazodu_fence_seq_signaled(rdev, 0, VAZODU_RING_CP1));
    rdev->wb.enabled = true;
}

TEST_F(fence_test, sync_bookkeeping_between_rings)
{
    engine.running = false;
    vazodu_fence* f = emit();
    EXPECT_FALSE(vazodu_fence_need_sync(f, VAZODU_RING_GFX)) << "own ring";
    EXPECT_TRUE(vazodu_fence_need_sync(f, VAZODU_RING_DMA));
    rdev->fence_drv[VAZODU_RING_GFX].sync_seq[VAZODU_RING_CP1] = 9;
    vazodu_fence_note_sync(f, VAZODU_RING_DMA);
    EXPECT_FALSE(vazodu_fence_need_sync(f, VAZODU_RING_DMA));
    EXPECT_EQ(rdev->fence_drv[VAZODU_RING_DMA].sync_seq[VAZODU_RING_CP1], 9u);
    EXPECT_EQ(rdev->fence_drv[VAZODU_RING_DMA].sync_seq[VAZODU_RING_DMA], 0u) << "its own entry stays";
    EXPECT_FALSE(vazodu_fence_need_sync(nullptr, VAZODU_RING_DMA));
    engine.consume();
    vazodu_fence_unref(&f);
}

}  // namespace
