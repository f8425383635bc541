// Tasks and the host's sleeping primitives: the sleeping/runnable protocol,
// mutexes, read/write semaphores, events, timers and cancel.
#include <vector>

#include "host/lib/list.h"
#include "sim_fixture.h"

namespace {

using sim_sync = sim_test;

// A task marked sleeping stays off in ChangeTask until another task marks it
// runnable, even though it entered with interrupts off (the CPU is given away
// while it sleeps).
TEST_F(sim_sync, SleepingTaskWaitsUntilMarkedRunnable)
{
    std::atomic<host_task*> task{nullptr};
    std::atomic<bool> woke{false};
    const uint32_t t = m->spawn([&] {
        irq_guard g;
        host_task* self = GetCurrSlot();
        self->state = HOST_TASK_SLEEPING;
        task = self;
        ChangeTask();
        woke = true;
    });
    ASSERT_TRUE(wait_for([&] { return task != nullptr; }));
    Delay(3);
    EXPECT_FALSE(woke);
    {
        irq_guard g;   // the sleeper gave the CPU up: this does not deadlock
        task.load()->state = HOST_TASK_RUNNABLE;
    }
    m->join(t);
    EXPECT_TRUE(woke);
    EXPECT_NE(task.load()->pid, GetPid());
}

// Contending threads: the mutex excludes, waiters sleep and are woken.
TEST_F(sim_sync, MutexExcludesAndWakesWaiters)
{
    host_mutex mx;
    MutexInit(&mx);
    EXPECT_EQ(mx.count, 1);
    EXPECT_TRUE(list_empty(&mx.wait_list));

    // A waiter on a held mutex sleeps with the count at -1 and its record on
    // the list; the unlock hands it the mutex.
    MutexLock(&mx);
    EXPECT_EQ(mx.count, 0);
    std::atomic<bool> got{false};
    const uint32_t waiter = m->spawn([&] {
        MutexLock(&mx);
        got = true;
        MutexUnlock(&mx);
    });
    ASSERT_TRUE(wait_for([&] { return mx.count == -1 && !list_empty(&mx.wait_list); }));
    Delay(2);
    EXPECT_FALSE(got);
    MutexUnlock(&mx);
    m->join(waiter);
    EXPECT_TRUE(got);
    EXPECT_EQ(mx.count, 1);
    EXPECT_TRUE(list_empty(&mx.wait_list));

    int counter = 0;
    std::vector<uint32_t> threads;
    for (int t = 0; t < 4; ++t)
        threads.push_back(m->spawn([&] {
            for (int i = 0; i < 200; ++i) {
                MutexLock(&mx);
                const int v = counter;
                if (i % 16 == 0)
                    ChangeTask();
                counter = v + 1;
                MutexUnlock(&mx);
            }
        }));
    for (uint32_t t : threads)
        m->join(t);
    EXPECT_EQ(counter, 800);
    EXPECT_EQ(mx.count, 1);
}

TEST_F(sim_sync, RwsemReadersShareWritersExclude)
{
    host_rwsem s;
    InitRwsem(&s);
    DownRead(&s);
    EXPECT_TRUE(sim::rwsem_try_read(&s));
    EXPECT_EQ(s.count, 2);

    std::atomic<bool> wrote{false};
    const uint32_t writer = m->spawn([&] {
        DownWrite(&s);
        wrote = true;
        UpWrite(&s);
    });
    ASSERT_TRUE(wait_for([&] { return !list_empty(&s.wait_list); }));
    // A writer is waiting: new readers queue behind it.
    EXPECT_FALSE(sim::rwsem_try_read(&s));
    UpRead(&s);
    Delay(2);
    EXPECT_FALSE(wrote);
    UpRead(&s);
    m->join(writer);
    EXPECT_TRUE(wrote);
    EXPECT_EQ(s.count, 0);

    DownWrite(&s);
    EXPECT_FALSE(sim::rwsem_try_read(&s));
    std::atomic<int> readers{0};
    std::vector<uint32_t> rs;
    for (int i = 0; i < 2; ++i)
        rs.push_back(m->spawn([&] {
            DownRead(&s);
            ++readers;
            UpRead(&s);
        }));
    Delay(2);
    EXPECT_EQ(readers, 0);
    UpWrite(&s);
    for (uint32_t t : rs)
        m->join(t);
    EXPECT_EQ(readers, 2);
}

struct raise_ctx {
    uint32_t handle, id;
};

void CORE_API raise_from_timer(void* data)
{
    auto* c = static_cast<raise_ctx*>(data);
    host_event_record r{0xFFFFFFFFu, {}};
    RaiseEvent(c->handle, c->id, 0, &r);
}

TEST_F(sim_sync, EventsWakeWaitersOrTimeOut)
{
    raise_ctx c{};
    c.handle = CreateEvent(nullptr, HOST_EVENT_MANUAL_DESTROY, &c.id);
    ASSERT_NE(c.handle, 0u);

    const uint32_t t0 = GetTimerTicks();
    EXPECT_EQ(WaitEventTimeout(c.handle, c.id, 5), 0u);
    EXPECT_GE(GetTimerTicks() - t0, 5u);

    // Raised before the wait: the wait returns at once, once.
    RaiseEvent(c.handle, c.id, 0, nullptr);
    EXPECT_EQ(WaitEventTimeout(c.handle, c.id, 1000), 1u);
    EXPECT_EQ(WaitEventTimeout(c.handle, c.id, 1), 0u);

    // Raised by a timer callback while the waiter holds interrupts off.
    TimerHS(2, 0, raise_from_timer, &c);
    {
        irq_guard g;
        EXPECT_EQ(WaitEventTimeout(c.handle, c.id, 1000), 1u);
    }

    // A stale id is ignored; a destroyed event no longer waits.
    RaiseEvent(c.handle, c.id + 1, 0, nullptr);
    EXPECT_EQ(WaitEventTimeout(c.handle, c.id, 1), 0u);
    DestroyEvent(c.handle, c.id);
    EXPECT_EQ(WaitEventTimeout(c.handle, c.id, 1000), 0u);
}

struct timer_probe {
    std::atomic<int> runs{0};
    uint32_t fired_at = 0;
};

void CORE_API count_fire(void* data)
{
    auto* p = static_cast<timer_probe*>(data);
    p->fired_at = GetTimerTicks();
    ++p->runs;
}

TEST_F(sim_sync, TimersFireOnceAndCancelledNeverFire)
{
    timer_probe soon, later, cancelled, raced;
    const uint32_t t0 = GetTimerTicks();
    const uint32_t h1 = TimerHS(0, 0, count_fire, &soon);
    const uint32_t h2 = TimerHS(3, 0, count_fire, &later);
    EXPECT_NE(h1, 0u);
    EXPECT_NE(h1, h2);
    CancelTimerHS(0);   // never a valid handle
    // Cancelled before they are due, and due at once but cancelled in the
    // same interrupt-off section.
    {
        irq_guard g;
        CancelTimerHS(TimerHS(2, 0, count_fire, &cancelled));
        CancelTimerHS(TimerHS(0, 0, count_fire, &raced));
    }
    EXPECT_TRUE(wait_for([&] { return later.runs == 1; }));
    Delay(5);
    EXPECT_EQ(soon.runs, 1);
    EXPECT_EQ(later.runs, 1);
    EXPECT_GE(later.fired_at - t0, 3u);
    EXPECT_EQ(cancelled.runs, 0);
    EXPECT_EQ(raced.runs, 0);
    CancelTimerHS(h1);   // already fired: harmless
}

// However late the interrupt thread gets the host CPU, code with interrupts
// enabled never sees the clock pass a timer that has not run.
TEST_F(sim_sync, ClockNeverPassesAPendingTimer)
{
    timer_probe probes[5];
    for (timer_probe& p : probes) {
        TimerHS(3, 0, count_fire, &p);
        // The deadline lies at most three ticks after this reading.
        const uint64_t bound = GetClockNs() + 3 * 10'000'000ull;
        while (GetClockNs() <= bound)
            cpu_relax();
        EXPECT_EQ(p.runs, 1) << &p - probes;
    }
}

}  // namespace
