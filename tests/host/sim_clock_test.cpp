// The virtual clock: it jumps to the next deadline when every thread of the
// machine waits, stands still while one runs, stops at each due timer on a
// busy-wait or advance, and a machine that can never wake is reported.
#include <vector>

#include "sim_fixture.h"

namespace {

using sim_clock = sim_test;

constexpr uint64_t MS = 1'000'000;
constexpr uint64_t TICK = 10 * MS;

// Sleepers, a timed event wait, a device callback and the waiting test
// thread: each wakes exactly at its own deadline, however the host runs them.
TEST_F(sim_clock, EachWaitEndsExactlyAtItsDeadline)
{
    const uint64_t t0 = m->now_ns();
    uint64_t sleeper = 0, event_waiter = 0, callback = 0;
    const uint32_t a = m->spawn([&] {
        Delay(3);
        sleeper = GetClockNs();
    });
    const uint32_t b = m->spawn([&] {
        uint32_t id = 0;
        const uint32_t ev = CreateEvent(nullptr, HOST_EVENT_MANUAL_DESTROY, &id);
        EXPECT_EQ(WaitEventTimeout(ev, id, 7), 0u);
        event_waiter = GetClockNs();
        DestroyEvent(ev, id);
    });
    m->schedule(45 * MS, [&] { callback = m->now_ns(); });
    Delay(10);
    EXPECT_EQ(m->now_ns() - t0, 10 * TICK);
    m->join(a);
    m->join(b);
    EXPECT_EQ(sleeper - t0, 3 * TICK);
    EXPECT_EQ(event_waiter - t0, 7 * TICK);
    EXPECT_EQ(callback - t0, 45 * MS);
}

// Work takes no virtual time: while one thread computes, another one's
// sleep cannot end, and the worker reads the same time before and after.
TEST_F(sim_clock, ClockStandsStillWhileAThreadRuns)
{
    uint64_t before = 0, after = 0;
    const uint32_t worker = m->spawn([&] {
        before = GetClockNs();
        volatile uint32_t x = 0;
        for (uint32_t i = 0; i < 2'000'000; ++i)
            x = x + i;
        after = GetClockNs();
    });
    const uint64_t t0 = m->now_ns();
    Delay(1);
    EXPECT_EQ(m->now_ns() - t0, TICK);
    m->join(worker);
    EXPECT_EQ(after, before);
}

// What falls due at one instant runs in turns: the callback, then the
// machine's thread, then the test's thread, which sees both done.
TEST_F(sim_clock, WhatFallsDueTogetherRunsInTurn)
{
    std::vector<int> order;
    m->schedule(2 * TICK, [&] { order.push_back(0); });
    const uint32_t t = m->spawn([&] {
        Delay(2);
        order.push_back(1);
    });
    Delay(2);
    order.push_back(2);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    m->join(t);
}

// A busy-wait with interrupts enabled is preempted at each deadline on its
// way: a sleeping thread wakes on time, not when the busy-wait ends.
TEST_F(sim_clock, BusyWaitLetsSleepersWakeOnTime)
{
    std::vector<uint64_t> woke;
    const uint64_t t0 = m->now_ns();
    const uint32_t t = m->spawn([&] {
        for (int i = 0; i < 3; ++i) {
            Delay(1);
            woke.push_back(GetClockNs() - t0);
        }
    });
    m->settle();   // the sleeper waits for its first tick
    while (GetClockNs() - t0 < 35 * MS)
        cpu_relax();
    EXPECT_EQ(woke, (std::vector<uint64_t>{TICK, 2 * TICK, 3 * TICK}));
    m->join(t);
}

// Callbacks due on the way of an advance run at their own deadlines, in
// deadline order; inside an interrupt-off section they wait for its end and
// then run in the same order.
TEST_F(sim_clock, AdvanceStopsAtEachDueCallback)
{
    for (bool irqs_off : {false, true}) {
        std::vector<std::pair<int, uint64_t>> seen;
        const uint64_t t0 = m->now_ns();
        for (int i : {3, 1, 2})
            m->schedule(i * MS, [&, i] { seen.emplace_back(i, m->now_ns() - t0); });
        const uint32_t cancelled = m->schedule(2 * MS, [&] { seen.emplace_back(0, 0); });
        m->cancel_scheduled(cancelled);
        {
            const uint32_t flags = irqs_off ? irq_save() : 0;
            m->advance(10 * MS);
            EXPECT_EQ(m->now_ns() - t0, 10 * MS) << irqs_off;
            if (irqs_off) {
                EXPECT_TRUE(seen.empty());
                irq_restore(flags);
            }
        }
        ASSERT_TRUE(wait_for([&] { return seen.size() == 3; })) << irqs_off;
        const uint64_t late = irqs_off ? 10 * MS : 0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(seen[i].first, i + 1) << irqs_off;
            EXPECT_EQ(seen[i].second, late ? late : (i + 1) * MS) << irqs_off;
        }
    }
}

// wait_for moves the clock only as far as the machine needs to make the
// predicate true, and to the bound when it never holds.
TEST_F(sim_clock, WaitForEndsAtTheEventOrTheBound)
{
    std::atomic<bool> flag{false};
    const uint32_t t = m->spawn([&] {
        Delay(5);
        flag = true;
    });
    uint64_t t0 = m->now_ns();
    EXPECT_TRUE(m->wait_for([&] { return flag.load(); }, 1000 * TICK));
    EXPECT_EQ(m->now_ns() - t0, 5 * TICK);
    m->join(t);

    t0 = m->now_ns();
    EXPECT_FALSE(m->wait_for([] { return false; }, 20 * MS));
    EXPECT_EQ(m->now_ns() - t0, 20 * MS);
}

// Every thread waits and none has a deadline: the machine says so and stops
// rather than hang.
TEST(sim_clock_death, DeadlockIsReported)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_DEATH(
        {
            sim::machine m{sim::machine_config{.deadlock_ms = 50}};
            host_mutex mx;
            MutexInit(&mx);
            MutexLock(&mx);
            MutexLock(&mx);
        },
        "deadlock: every thread of the machine waits and none has a deadline(.|\n)*waits in ChangeTask");
}

}  // namespace
