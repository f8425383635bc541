/*
 * Checks software fences through context numbers, callbacks, signalling, waits and release, on a
 * new simulated machine for each test. A fence from make_test_fence starts with one reference,
 * which the test gives back with fence_put. The last put only queues the fence, so teardown drains
 * the deferred-free list before it destroys the machine. The test fence's own ops count enables
 * and waits, which shows whether the fence code reached them.
 */
#include <gtest/gtest.h>

#include <memory>

#include "framework/drm/fence/drm_fence.h"
#include "framework/fence/fence_test_util.h"
#include "host/deferred_free.h"
#include "host/lib/errno.h"
#include "host/lib/list.h"
#include "platform/cpu.h"
#include "sim/host/machine.h"

namespace {

class Fence : public ::testing::Test {
protected:
    void SetUp() override { m = std::make_unique<sim::machine>(); }
    void TearDown() override
    {
        drain_deferred_free();
        m.reset();
    }
    std::unique_ptr<sim::machine> m;
};

struct counting_cb {
    fence_cb cb;
    int calls = 0;
};

// The cast from fence_cb to counting_cb holds only while cb is the first member of counting_cb.
void count_call(fence*, fence_cb* cb) { ++reinterpret_cast<counting_cb*>(cb)->calls; }

TEST_F(Fence, ContextsAreConsecutiveBlocks)
{
    // Each call returns the first number of its block: 0 to 7, then 8 to 15, then 16.
    EXPECT_EQ(fence_context_alloc(8), 0u);
    EXPECT_EQ(fence_context_alloc(8), 8u);
    EXPECT_EQ(fence_context_alloc(1), 16u);
}

TEST_F(Fence, SignalRunsCallbacksOnce)
{
    fence* f = make_test_fence(1);
    counting_cb a, b;
    EXPECT_EQ(fence_add_callback(f, &a.cb, count_call), 0);
    EXPECT_EQ(fence_add_callback(f, &b.cb, count_call), 0);
    EXPECT_EQ(to_test_fence(f)->enables, 1);   // signalling enabled once
    EXPECT_TRUE(fence_remove_callback(f, &b.cb));
    EXPECT_EQ(fence_signal(f), 0);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 0);
    EXPECT_TRUE(list_empty(&f->cb_list));
    EXPECT_EQ(fence_signal(f), -EINVAL);
    EXPECT_EQ(a.calls, 1);
    // Adding to a signalled fence is refused with -ENOENT, so a caller has to treat the work as
    // done instead of waiting for its callback.
    counting_cb late;
    EXPECT_EQ(fence_add_callback(f, &late.cb, count_call), -ENOENT);
    EXPECT_EQ(fence_signal(nullptr), -EINVAL);
    fence_put(f);
}

TEST_F(Fence, SignalLockedRunsLeftoverCallbacks)
{
    fence* f = make_test_fence(1);
    counting_cb a;
    ASSERT_EQ(fence_add_callback(f, &a.cb, count_call), 0);
    // Bit 0 set behind the list's back: a locked signal still runs what is registered.
    __atomic_fetch_or(&f->flags, FENCE_FLAG_SIGNALED, __ATOMIC_SEQ_CST);
    {
        irq_guard irqs;
        EXPECT_EQ(fence_signal_locked(f), -EINVAL);
    }
    EXPECT_EQ(a.calls, 1);
    fence_put(f);
}

TEST_F(Fence, EnableSignalingThatFindsWorkDoneSignals)
{
    // Returning false from the enable hook means the work is already finished, so the fence code
    // must signal the fence itself.
    static constexpr fence_ops done_ops = {
        test_fence_driver_name, test_fence_timeline_name, [](fence*) { return false; }, nullptr, test_fence_wait,
        nullptr,
    };
    fence* f = make_test_fence(1, 1, &done_ops);
    fence_enable_sw_signaling(f);
    EXPECT_TRUE(fence_is_signaled_flag(f));
    EXPECT_TRUE(f->flags & FENCE_FLAG_ENABLE_SIGNAL);
    fence_put(f);
}

TEST_F(Fence, WaitRejectsNegativeTimeout)
{
    fence* f = make_test_fence(1);
    // The negative timeout is refused before the ops' wait runs, so waits stays 0. A timeout of 10
    // then gives 0 while unsignalled and 10 once signalled.
    EXPECT_EQ(fence_wait_timeout(f, false, -1), -EINVAL);
    EXPECT_EQ(to_test_fence(f)->waits, 0);
    EXPECT_EQ(fence_wait_timeout(f, false, 10), 0);
    fence_signal(f);
    EXPECT_EQ(fence_wait_timeout(f, false, 10), 10);
    fence_put(f);
}

// The last reference queues the fence; its memory stays readable until the
// deferred-free list is drained.
TEST_F(Fence, LastReferenceDefersTheFree)
{
    fence* f = make_test_fence(3, 42);
    fence_get(f);
    fence_put(f);
    EXPECT_EQ(f->refcount, 1u);
    fence_put(f);
    EXPECT_EQ(f->seqno, 42u);
    EXPECT_EQ(fence_get_unless_zero(f), nullptr);   // a snapshot reader cannot revive it
    EXPECT_NE(f->free_node.callback, nullptr);
    drain_deferred_free();
}

}  // namespace
