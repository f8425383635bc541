// The simulated CPU: interrupt-off sections exclude interrupt handlers and
// timer callbacks; level-triggered lines; virtual time; cpuid and clflush.
#include "sim_fixture.h"

namespace {

struct probe {
    std::atomic<int> runs{0};
    std::atomic<bool> saw_irqs_enabled{false};
    std::atomic<bool> ran_with_cpu{false};
    sim::machine* machine = nullptr;
    bool lower_line = true;
    uint32_t line = 0;
};

uint32_t CORE_API count_irq(void* data)
{
    auto* p = static_cast<probe*>(data);
    p->saw_irqs_enabled = p->saw_irqs_enabled || irqs_enabled();
    p->ran_with_cpu = p->machine->cpu_held_by_me();
    if (p->lower_line)
        p->machine->lower_irq(p->line);
    ++p->runs;
    return 1;
}

void CORE_API count_timer(void* data)
{
    auto* p = static_cast<probe*>(data);
    p->saw_irqs_enabled = p->saw_irqs_enabled || irqs_enabled();
    p->ran_with_cpu = p->machine->cpu_held_by_me();
    ++p->runs;
}

using sim_cpu = sim_test;

// Nothing delivered inside an interrupt-off section runs before the section
// ends; then it runs on the interrupt thread with interrupts off and the CPU
// held.
TEST_F(sim_cpu, InterruptOffSectionHoldsBackHandlersAndTimers)
{
    probe irq, timer;
    irq.machine = timer.machine = m.get();
    irq.line = 11;
    ASSERT_NE(AttachIntHandler(11, count_irq, &irq), 0u);

    const uint32_t flags = irq_save();
    EXPECT_FALSE(irqs_enabled());
    m->raise_irq(11);
    ASSERT_NE(TimerHS(0, 0, count_timer, &timer), 0u);
    // The interrupt thread is due now; let it try (settling inside the
    // section keeps the CPU).
    m->settle();
    EXPECT_EQ(irq.runs, 0);
    EXPECT_EQ(timer.runs, 0);
    irq_restore(flags);
    EXPECT_TRUE(irqs_enabled());

    EXPECT_TRUE(wait_for([&] { return irq.runs == 1 && timer.runs == 1; }));
    EXPECT_FALSE(irq.saw_irqs_enabled);
    EXPECT_FALSE(timer.saw_irqs_enabled);
    EXPECT_TRUE(irq.ran_with_cpu);
    EXPECT_TRUE(timer.ran_with_cpu);
}

// Another thread's interrupt-off section excludes handlers as well (one CPU).
TEST_F(sim_cpu, HandlersNeverOverlapAnySection)
{
    probe irq;
    irq.machine = m.get();
    irq.line = 3;
    AttachIntHandler(3, count_irq, &irq);
    std::atomic<bool> overlap{false}, stop{false};
    std::atomic<int> inside{0};
    const uint32_t worker = m->spawn([&] {
        while (!stop) {
            irq_guard g;
            ++inside;
            const int before = irq.runs;
            for (int i = 0; i < 50; ++i)
                cpu_relax();
            if (irq.runs != before)
                overlap = true;
            --inside;
        }
    });
    for (int i = 0; i < 20; ++i) {
        m->raise_irq(3);
        if (!wait_for([&] { return irq.runs > i; })) {
            ADD_FAILURE() << "interrupt " << i << " not delivered";
            break;
        }
    }
    stop = true;
    m->join(worker);
    EXPECT_FALSE(overlap);
    EXPECT_EQ(irq.runs, 20);
}

// A line held high is delivered again while a handler claims it; an
// unclaimed or lowered line is not delivered again until the next raise.
TEST_F(sim_cpu, LevelTriggeredLineRepeatsWhileHigh)
{
    probe irq;
    irq.machine = m.get();
    irq.line = 5;
    irq.lower_line = false;
    AttachIntHandler(5, count_irq, &irq);
    m->raise_irq(5);
    EXPECT_TRUE(wait_for([&] { return irq.runs >= 3; }));
    m->lower_irq(5);
    Delay(2);
    const int settled = irq.runs;
    Delay(3);
    EXPECT_EQ(irq.runs, settled);
    EXPECT_EQ(m->irqs_delivered(5), static_cast<uint64_t>(settled));

    EXPECT_EQ(AttachIntHandler(4096, count_irq, &irq), 0u);
}

// A raised line with no handler yet is delivered once a handler attaches.
TEST_F(sim_cpu, PendingLineDeliveredOnAttach)
{
    probe irq;
    irq.machine = m.get();
    irq.line = 9;
    m->raise_irq(9);
    Delay(2);
    AttachIntHandler(9, count_irq, &irq);
    EXPECT_TRUE(wait_for([&] { return irq.runs == 1; }));
}

// Busy-waits push the virtual clock; a 10-second host timeout passes in well
// under a second of real time.
TEST_F(sim_cpu, VirtualTimeSkipsRealWaits)
{
    const uint64_t t0 = GetClockNs();
    for (int i = 0; i < 1000; ++i)
        cpu_relax();
    EXPECT_GE(GetClockNs() - t0, 1000u * m->config().relax_ns);

    uint32_t id = 0;
    const uint32_t ev = CreateEvent(nullptr, HOST_EVENT_MANUAL_DESTROY, &id);
    ASSERT_NE(ev, 0u);
    const uint32_t ticks0 = GetTimerTicks();
    EXPECT_EQ(WaitEventTimeout(ev, id, 1000), 0u);
    EXPECT_EQ(GetTimerTicks() - ticks0, 1000u);
    DestroyEvent(ev, id);

    const uint64_t before = m->now_ns();
    m->advance(5'000'000'000ull);
    EXPECT_GE(m->now_ns() - before, 5'000'000'000ull);
}

struct cpuid_case {
    uint32_t line;
    bool clflush;
};

TEST(sim_cpuid, ReportsClflushLineSizeAsConfigured)
{
    for (const cpuid_case c : {cpuid_case{64, true}, cpuid_case{32, true}, cpuid_case{0, false}}) {
        sim::machine_config cfg;
        cfg.clflush_line = c.line;
        sim::machine m(cfg);
        uint32_t a, b, cx, d;
        cpuid(1, &a, &b, &cx, &d);
        EXPECT_EQ((d >> 19) & 1, c.clflush ? 1u : 0u) << c.line;
        EXPECT_EQ(((b >> 8) & 0xFF) * 8, c.line);
        int x[4];
        clflush(&x[0]);
        clflush(&x[2]);
        EXPECT_EQ(m.clflush_count(), 2u);
    }
}

}  // namespace
