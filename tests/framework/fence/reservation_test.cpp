/*
 * Exercises a reservation object, which holds one exclusive fence and a list of shared ones,
 * against both its writer rules and its lockless readers. Writers hold the ww lock, which the
 * fixture takes for the whole test, and call reserve_shared before each add_shared_fence so that
 * the add has a slot. A full list is replaced by a larger staged one, and the old list waits on
 * the deferred-free list because readers may still be using it. Reference counts show who holds a
 * fence at each step: the test, the object or a snapshot.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "driver/driver_thread.h"
#include "framework/drm/fence/drm_reservation.h"
#include "framework/fence/fence_test_util.h"
#include "host/deferred_free.h"
#include "host/eventually.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/workqueue.h"
#include "host/ww_lock.h"
#include "platform/core.h"
#include "sim/host/machine.h"

namespace {

class Reservation : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = std::make_unique<sim::machine>();
        reservation_object_init(&obj);
        ww_acquire_init(&ctx, &reservation_ww_class);
        ASSERT_EQ(ww_lock_acquire(&obj.lock, &ctx), 0);
    }
    void TearDown() override
    {
        // The lock is released before the object is torn down. The drain comes after that, so
        // whatever the teardown queues is freed while the machine still exists.
        ww_lock_release(&obj.lock);
        reservation_object_fini(&obj);
        drain_deferred_free();
        m.reset();
    }
    // There is no shared list until the first shared fence is added, so null counts as zero
    // entries and zero capacity.
    uint32_t shared_count() const { return obj.shared_list ? obj.shared_list->shared_count : 0; }
    uint32_t capacity() const { return obj.shared_list ? obj.shared_list->shared_max : 0; }

    std::unique_ptr<sim::machine> m;
    reservation_object obj;
    ww_acquire_context ctx;
};

TEST_F(Reservation, SharedListGrowsByDoubling)
{
    // Four slots serve fences 1 to 4, the fifth needs 8 and the ninth needs 16.
    const uint32_t expected_capacity[] = {4, 4, 4, 4, 8, 8, 8, 8, 16, 16};
    // This reserve is followed by another at i = 0 with no add between them; the second must
    // accept the list already staged.
    EXPECT_EQ(reservation_object_reserve_shared(&obj), 0);
    ASSERT_TRUE(obj.staged);
    EXPECT_EQ(obj.staged->shared_max, 4u);
    reservation_object_list* previous = nullptr;
    for (uint32_t i = 0; i < 10; ++i) {
        ASSERT_EQ(reservation_object_reserve_shared(&obj), 0);
        fence* f = make_test_fence(100 + i);
        reservation_object_add_shared_fence(&obj, f);
        fence_put(f);
        EXPECT_EQ(capacity(), expected_capacity[i]) << "fence " << i + 1;
        EXPECT_EQ(shared_count(), i + 1);
        // The list pointer changes at i = 0, 4 and 8, where the add publishes the staged list and
        // clears staged. The other adds write into the current list.
        const bool replaced = i == 0 || expected_capacity[i] != expected_capacity[i - 1];
        EXPECT_EQ(obj.shared_list != previous, replaced) << "fence " << i + 1;
        previous = obj.shared_list;
        EXPECT_EQ(obj.staged, nullptr);
    }
    // An even sequence number means no write is in progress; left odd, it would keep lockless
    // readers retrying.
    EXPECT_EQ(obj.seq % 2, 0u);
}

TEST_F(Reservation, SameContextReplacesEntry)
{
    fence* old_f = make_test_fence(7, 1);
    fence* new_f = make_test_fence(7, 2);
    ASSERT_EQ(reservation_object_reserve_shared(&obj), 0);
    reservation_object_add_shared_fence(&obj, old_f);
    EXPECT_EQ(old_f->refcount, 2u);
    ASSERT_EQ(reservation_object_reserve_shared(&obj), 0);
    EXPECT_EQ(obj.staged, nullptr);   // a free slot: the add happens in place
    reservation_object_list* list = obj.shared_list;
    reservation_object_add_shared_fence(&obj, new_f);
    EXPECT_EQ(obj.shared_list, list);
    EXPECT_EQ(shared_count(), 1u);
    // Both fences have context 7, so the new one takes slot 0 instead of a second slot. The object
    // drops its reference to the old fence, whose count goes from 2 to 1.
    EXPECT_EQ(list->shared[0], new_f);
    EXPECT_EQ(old_f->refcount, 1u);
    EXPECT_EQ(new_f->refcount, 2u);
    fence_put(old_f);
    fence_put(new_f);
}

TEST_F(Reservation, ExclusiveFenceEmptiesSharedList)
{
    fence* shared[3];
    for (uint32_t i = 0; i < 3; ++i) {
        shared[i] = make_test_fence(i);
        ASSERT_EQ(reservation_object_reserve_shared(&obj), 0);
        reservation_object_add_shared_fence(&obj, shared[i]);
    }
    fence* excl = make_test_fence(9);
    reservation_object_add_excl_fence(&obj, excl);
    EXPECT_EQ(shared_count(), 0u);
    EXPECT_EQ(capacity(), 4u);   // emptied, not shrunk
    EXPECT_EQ(obj.fence_excl, excl);
    for (fence* f : shared) {
        EXPECT_EQ(f->refcount, 1u);
        fence_put(f);
    }
    EXPECT_EQ(excl->refcount, 2u);
    // Adding null clears the exclusive slot and gives back the object's reference.
    reservation_object_add_excl_fence(&obj, nullptr);
    EXPECT_EQ(excl->refcount, 1u);
    EXPECT_EQ(obj.fence_excl, nullptr);
    fence_put(excl);
}

TEST_F(Reservation, WaitsAndTests)
{
    // With no fences the timeout comes back unchanged, even -1. Once there is a fence to wait on,
    // a negative timeout gives -EINVAL, as the -5 case below shows.
    EXPECT_EQ(reservation_object_wait_timeout(&obj, true, false, 77), 77);
    EXPECT_EQ(reservation_object_wait_timeout(&obj, true, false, -1), -1);   // nothing to wait for
    EXPECT_TRUE(reservation_object_test_signaled(&obj, true));

    fence* excl = make_test_fence(1);
    fence_signal(excl);
    reservation_object_add_excl_fence(&obj, excl);
    fence* busy = make_test_fence(2);
    ASSERT_EQ(reservation_object_reserve_shared(&obj), 0);
    reservation_object_add_shared_fence(&obj, busy);

    // The second argument says whether shared fences count too. With false only the signalled
    // exclusive fence matters and all 50 remain; with true the busy fence brings the result to 0.
    EXPECT_EQ(reservation_object_wait_timeout(&obj, false, false, 50), 50);   // the exclusive fence's wait
    EXPECT_EQ(reservation_object_wait_timeout(&obj, true, false, 50), 0);     // the busy shared one times out
    EXPECT_EQ(reservation_object_wait_timeout(&obj, true, false, -5), -EINVAL);
    EXPECT_TRUE(reservation_object_test_signaled(&obj, false));
    EXPECT_FALSE(reservation_object_test_signaled(&obj, true));

    fence* got_excl = nullptr;
    uint32_t count = 0;
    fence** got = nullptr;
    // The snapshot takes a reference on each fence it returns, and the array belongs to the
    // caller, who must put the fences and then kfree the array.
    ASSERT_EQ(reservation_object_get_fences(&obj, &got_excl, &count, &got), 0);
    EXPECT_EQ(got_excl, excl);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(got[0], busy);
    EXPECT_EQ(busy->refcount, 3u);   // ours, the object's, the snapshot's
    fence_put(got[0]);
    fence_put(got_excl);
    kfree(got);
    EXPECT_EQ(busy->refcount, 2u);
    EXPECT_EQ(excl->refcount, 2u);
    fence_put(excl);
    fence_put(busy);
}

// Readers take no lock: while a writer replaces lists and fences, every
// snapshot is complete and consistent, and references balance at the end.
TEST_F(Reservation, SnapshotReadersDuringWrites)
{
    constexpr int ROUNDS = 300;
    std::atomic<bool> stop{false};
    std::atomic<long> snapshots{0};
    std::atomic<bool> bad{false};
    // Each pass takes a snapshot, checks its entries and gives everything back. A missed put here
    // would keep fences alive after the test.
    auto reader = [&] {
        while (!stop.load()) {
            fence* excl = nullptr;
            uint32_t count = 0;
            fence** shared = nullptr;
            if (reservation_object_get_fences(&obj, &excl, &count, &shared) != 0) {
                bad = true;
                break;
            }
            for (uint32_t i = 0; i < count; ++i) {
                if (!shared[i] || shared[i]->refcount < 1)
                    bad = true;
                fence_put(shared[i]);
            }
            // The exclusive fence is null until round 9 installs the first one, so this put also
            // receives null.
            fence_put(excl);
            kfree(shared);
            // The result is ignored because it depends on timing; the call runs a second lockless
            // read path against the writer.
            reservation_object_test_signaled(&obj, true);
            ++snapshots;
        }
    };
    const uint32_t r1 = m->spawn(reader), r2 = m->spawn(reader);
    for (int round = 0; round < ROUNDS; ++round) {
        // Rounds 9, 19, 29 and so on install an exclusive fence, which empties the shared list, so
        // readers also meet that change.
        if (round % 10 == 9) {
            fence* f = make_test_fence(1000 + round);
            reservation_object_add_excl_fence(&obj, f);
            fence_put(f);
            continue;
        }
        ASSERT_EQ(reservation_object_reserve_shared(&obj), 0);
        // Contexts repeat from 0 to 6, so adds replace entries as well as append them, and the
        // list can never hold more than seven fences.
        fence* f = make_test_fence(round % 7);
        reservation_object_add_shared_fence(&obj, f);
        fence_put(f);
    }
    // The writer may finish its 300 rounds before the readers have done much, so the test waits
    // for 50 snapshots before it stops them.
    EXPECT_TRUE(eventually([&] { return snapshots.load() >= 50; }));
    stop = true;
    m->join(r1);
    m->join(r2);
    EXPECT_FALSE(bad.load());
    EXPECT_LE(shared_count(), 7u);
}

list_links marker_order;
int marker_calls;
void marker_done(deferred_free_node*) { ++marker_calls; }

// A replaced list stays intact for readers until the driver thread's pass
// drains the deferred-free list.
TEST_F(Reservation, ReplacedListFreedAfterDriverThreadPass)
{
    fence* f[5];
    for (uint32_t i = 0; i < 4; ++i) {
        f[i] = make_test_fence(i);
        ASSERT_EQ(reservation_object_reserve_shared(&obj), 0);
        reservation_object_add_shared_fence(&obj, f[i]);
    }
    // The list now holds four fences in four slots, so the fifth add has to replace it. The raw
    // pointer stays readable only until the deferred-free list is drained.
    reservation_object_list* old = obj.shared_list;
    f[4] = make_test_fence(4);
    ASSERT_EQ(reservation_object_reserve_shared(&obj), 0);
    reservation_object_add_shared_fence(&obj, f[4]);
    ASSERT_NE(obj.shared_list, old);
    // A reader that fetched the old list before the switch still sees it whole.
    EXPECT_EQ(old->shared_count, 4u);
    EXPECT_EQ(old->shared[3], f[3]);
    EXPECT_EQ(old->free_node.callback != nullptr, true);

    deferred_free_node marker{};
    marker_calls = 0;
    queue_deferred_free(&marker, marker_done);
    // Queuing alone runs no callback; that takes a drain.
    EXPECT_EQ(marker_calls, 0);

    driver_workqueue = create_work_queue("vazodu");
    ASSERT_TRUE(driver_workqueue);
    // The state is set before the thread starts, and setting it to 0 later is what makes the
    // thread exit.
    driver_state = 1;
    ASSERT_NE(CreateThread(vazodu_driver_thread, 1, 0), 0u);
    EXPECT_TRUE(eventually([] { return __atomic_load_n(&marker_calls, __ATOMIC_SEQ_CST) != 0; }));
    EXPECT_EQ(marker_calls, 1);   // queued behind the old list, so the list went first
    driver_state = 0;
    // The thread must be gone before teardown drains the same list and destroys the machine.
    EXPECT_TRUE(eventually([] { return thread_exited != 0; }));
    for (fence* x : f)
        fence_put(x);
}

}  // namespace
