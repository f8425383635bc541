/*
 * Checks the driver's work queue on a simulated machine, where a driver thread runs the queued
 * items. A test queues items, directly or through delays, timers and an interrupt handler, and
 * learns that they ran by polling counters that the callbacks change. The queue, the run flag and
 * the exit flag are globals shared with that thread, so the fixture creates the queue first,
 * starts the thread on request and stops it at the end. Starting the thread late keeps items
 * pending while a test looks at them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "driver/driver_thread.h"
#include "host/deferred_free.h"
#include "host/eventually.h"
#include "host/lib/list.h"
#include "host/time.h"
#include "host/workqueue.h"
#include "platform/core.h"
#include "platform/cpu.h"
#include "sim/host/machine.h"

namespace {

// The item is embedded so that its callback can find the counters around it. They are atomic
// because the driver thread writes them while the test polls.
struct counted_work {
    delayed_work_item item;
    std::atomic<int> runs{0};
    std::atomic<uint32_t> last_tick{0};
};

void count_run(work_item* w)
{
    auto* c = container_of(w, counted_work, item.work);
    // Stored before the count goes up, so a test that sees the new count also reads the tick of
    // that run.
    c->last_tick = GetTimerTicks();
    ++c->runs;
}

class WorkQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        driver_workqueue = create_work_queue("vazodu");
        ASSERT_NE(driver_workqueue, nullptr);
        init_delayed_work_item(&work.item, count_run);
    }
    void start_thread()
    {
        // Set before the thread exists, because the thread ends when it finds 0 here.
        driver_state = 1;
        ASSERT_NE(CreateThread(vazodu_driver_thread, 0, 0), 0u);
    }
    void TearDown() override
    {
        driver_state = 0;
        // Waits for the exit because the thread may still use the queued item, which dies with the
        // fixture. Without a started thread nothing would set the flag, so the wait is skipped.
        EXPECT_TRUE(!started() || eventually([] { return thread_exited == 1; }));
    }
    // Keeps no flag of its own: a keyboard call in the machine's system call log counts as a
    // started thread.
    bool started() const
    {
        for (auto& s : m.syscalls())
            if (s.number == SYSCALL_KEYBOARD)
                return true;
        return false;
    }
    // Sleeps this many ticks of virtual time on the calling (host) task.
    static void ticks(uint32_t n) { Delay(n); }

    // Declared before the work item, so the machine is built first and destroyed last.
    sim::machine m;
    counted_work work;
};

TEST_F(WorkQueue, ThreadAnnouncesItselfSetsKeysAndEndsOnStop)
{
    start_thread();
    ticks(3);
    ASSERT_TRUE(eventually([] { return tick_count != 0; }));
    const uint32_t seen = tick_count;
    // The thread's copy was read first, so the live counter can only be equal or ahead.
    EXPECT_LE(seen, GetTimerTicks());
    driver_state = 0;
    ASSERT_TRUE(eventually([] { return thread_exited == 1; }));
    // Compared only after the exit, when the thread can no longer change one value between the two
    // reads.
    EXPECT_EQ(tick_count64, tick_count);
    EXPECT_EQ(m.board(), "vazodu_driver_thread\n");
    auto calls = m.syscalls();
    ASSERT_EQ(calls.size(), 4u);
    const sim::syscall_record expected[] = {
        {66, 1, 1, 0}, {66, 4, 0x46, 0x330}, {66, 4, 0xC6, 0x330}, {SYSCALL_EXIT, 0, 0, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i].number, expected[i].number) << i;
        EXPECT_EQ(calls[i].ebx, expected[i].ebx) << i;
        // For the last record, the exit call, only the number and ebx are compared.
        if (i < 3) {
            EXPECT_EQ(calls[i].ecx, expected[i].ecx) << i;
            EXPECT_EQ(calls[i].edx, expected[i].edx) << i;
        }
    }
}

TEST_F(WorkQueue, QueueingTwiceRunsOnceAndCancelLeavesItIdle)
{
    // No thread runs yet, so the item stays pending and each return value is certain.
    EXPECT_TRUE(queue_work_item(driver_workqueue, &work.item.work));
    EXPECT_FALSE(queue_work_item(driver_workqueue, &work.item.work));
    EXPECT_TRUE(cancel_work_item(&work.item.work));
    EXPECT_FALSE(cancel_work_item(&work.item.work));
    EXPECT_TRUE(list_empty(&driver_workqueue->pending));
    EXPECT_TRUE(queue_work_item(driver_workqueue, &work.item.work));   // queueable again at once
    EXPECT_FALSE(queue_work_item(driver_workqueue, &work.item.work));
    start_thread();
    ASSERT_TRUE(eventually([&] { return work.runs == 1; }));
    // Gives a wrongly queued second run time to show.
    ticks(5);
    EXPECT_EQ(work.runs, 1);
}

// Items queued during a pass, also by a running item, run in the same pass in
// queue order.
std::vector<char> order;
work_item chain[4];

void record(work_item* w)
{
    // The item's place in the array is its name: chain[2] gives 'C'.
    const char name = static_cast<char>('A' + (w - chain));
    order.push_back(name);
    if (name == 'A')
        queue_work_item(driver_workqueue, &chain[3]);
}

TEST_F(WorkQueue, RunsInQueueOrderIncludingItemsQueuedMeanwhile)
{
    order.clear();
    for (auto& w : chain)
        init_work_item(&w, record);
    for (int i = 0; i < 3; ++i)
        queue_work_item(driver_workqueue, &chain[i]);
    // Started only now, so B and C are already pending when A queues D; otherwise D could overtake
    // them.
    start_thread();
    ASSERT_TRUE(eventually([] { return order.size() == 4; }));
    EXPECT_EQ(std::string(order.begin(), order.end()), "ABCD");
}

TEST_F(WorkQueue, DelayedWorkRunsAfterItsDelay)
{
    start_thread();
    EXPECT_TRUE(queue_delayed_work_item(driver_workqueue, &work.item, 0));   // delay 0 is plain queueing
    ASSERT_TRUE(eventually([&] { return work.runs == 1; }));
    // Read before the delay starts, which makes it a lower bound: if it is 100, a delay of 4 may
    // not run the item before tick 104.
    const uint32_t queued = GetTimerTicks();
    EXPECT_TRUE(schedule_delayed_work_item(&work.item, 4));
    ASSERT_TRUE(eventually([&] { return work.runs == 2; }));
    EXPECT_GE(work.last_tick - queued, 4u);
}

// The queue and cancel pairs run with interrupts off so no delay can end
// between them; one delay is even overdue when it is cancelled.
TEST_F(WorkQueue, CancelledDelayNeverRunsAndRepeatedCancelsLeaveNoTimers)
{
    start_thread();
    for (int i = 0; i < 50; ++i) {
        irq_guard irqs;
        EXPECT_TRUE(schedule_delayed_work_item(&work.item, 2));
        EXPECT_TRUE(cancel_delayed_work_item(&work.item));
    }
    {
        irq_guard irqs;
        EXPECT_TRUE(schedule_delayed_work_item(&work.item, 1));
        // Outlasts the one-tick delay while interrupts are off, so the cancel meets a delay that
        // is due but has not fired, and must still succeed.
        delay_us(30'000);
        EXPECT_TRUE(cancel_delayed_work_item(&work.item));
    }
    EXPECT_FALSE(cancel_delayed_work_item(&work.item));
    ticks(10);
    EXPECT_EQ(work.runs, 0);
    // A cancelled item can be delayed again and runs once.
    EXPECT_TRUE(schedule_delayed_work_item(&work.item, 1));
    ASSERT_TRUE(eventually([&] { return work.runs == 1; }));
    ticks(5);
    EXPECT_EQ(work.runs, 1);
}

// Delays are started with interrupts off, so none can end before the next
// call looks at it.
TEST_F(WorkQueue, OneDelayPerItemTheEarlierWins)
{
    start_thread();
    {
        irq_guard irqs;
        EXPECT_TRUE(schedule_delayed_work_item(&work.item, 100000));
        const uint32_t before = GetTimerTicks();
        EXPECT_TRUE(schedule_delayed_work_item(&work.item, 2));   // replaces the later delay
        const uint32_t after = GetTimerTicks();
        // The call happens between the two readings, so the expiry lies from before + 2 to after +
        // 2: with 100 and 101, it is 102 or 103.
        EXPECT_GE(work.item.expires - before, 2u);
        // Signed, so that an expiry already behind the second reading counts as negative and not
        // as a huge number.
        EXPECT_LE(static_cast<int32_t>(work.item.expires - after), 2);
    }
    ASSERT_TRUE(eventually([&] { return work.runs == 1; }));
    EXPECT_FALSE(cancel_delayed_work_item(&work.item));   // the replaced delay is gone

    {
        irq_guard irqs;
        const uint32_t before = GetTimerTicks();
        EXPECT_TRUE(schedule_delayed_work_item(&work.item, 3));
        const uint32_t after = GetTimerTicks();
        // Refused, and the checks below show that the expiry still belongs to the delay of 3.
        EXPECT_FALSE(schedule_delayed_work_item(&work.item, 100000));   // the running delay ends first
        EXPECT_GE(work.item.expires - before, 3u);
        EXPECT_LE(static_cast<int32_t>(work.item.expires - after), 3);
    }
    ASSERT_TRUE(eventually([&] { return work.runs == 2; }));
    EXPECT_FALSE(cancel_delayed_work_item(&work.item));
    ticks(10);
    EXPECT_EQ(work.runs, 2);
}

// A host timer callback and an interrupt handler queue work.
kernel_timer timer;
counted_work* timer_work;
constexpr uint32_t IRQ_LINE = 11;

void timer_fired(uintptr_t data)
{
    // The integer is the address of the work that was given to the timer at its initialisation.
    queue_work_item(driver_workqueue, &reinterpret_cast<counted_work*>(data)->item.work);
}

uint32_t CORE_API irq_handler(void* data)
{
    // Lowers the line the test raised, which goes with the single delivery checked at the end.
    sim::machine::current()->lower_irq(IRQ_LINE);
    queue_work_item(driver_workqueue, &static_cast<counted_work*>(data)->item.work);
    return 1;
}

TEST_F(WorkQueue, TimersAndInterruptHandlersQueueWork)
{
    start_thread();
    init_kernel_timer(&timer, timer_fired, reinterpret_cast<uintptr_t>(&work));
    EXPECT_FALSE(stop_timer(&timer));
    {
        irq_guard irqs;   // the long delay cannot end before it is replaced
        // The result tells whether the timer was already armed: false here, true for the
        // replacement below.
        EXPECT_FALSE(rearm_timer(&timer, GetTimerTicks() + 100000));
        EXPECT_TRUE(rearm_timer(&timer, GetTimerTicks() - 5));   // a past expiry fires at once
    }
    ASSERT_TRUE(eventually([&] { return work.runs == 1; }));
    EXPECT_FALSE(stop_timer(&timer));   // fired: no longer armed
    {
        irq_guard irqs;
        EXPECT_FALSE(rearm_timer(&timer, GetTimerTicks() + 100000));
        EXPECT_TRUE(stop_timer(&timer));
    }
    ticks(3);
    EXPECT_EQ(work.runs, 1);

    ASSERT_NE(AttachIntHandler(IRQ_LINE, irq_handler, &work), 0u);
    m.raise_irq(IRQ_LINE);
    ASSERT_TRUE(eventually([&] { return work.runs == 2; }));
    EXPECT_EQ(m.irqs_delivered(IRQ_LINE), 1u);
}

TEST_F(WorkQueue, DrainsDeferredFreesEachPass)
{
    // Static, so the callback reaches it without a capture; the reset below lets the test be
    // repeated in one process.
    static std::atomic<int> freed;
    freed = 0;
    static deferred_free_node nodes[3];
    // No work item is queued, so the frees must be drained by a pass that has no other work.
    for (auto& n : nodes)
        queue_deferred_free(&n, [](deferred_free_node*) { ++freed; });
    start_thread();
    ASSERT_TRUE(eventually([] { return freed == 3; }));
}

}  // namespace
