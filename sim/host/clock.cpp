// The virtual clock and the threads it waits for: which threads belong to the
// machine, whether each runs or waits, the jump to the next deadline once all
// of them wait, busy-wait steps and explicit advances, and the watchdog that
// reports a machine whose threads all wait for something that cannot come.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/host/machine_impl.h"

namespace sim {

namespace {

// Real time a waiting thread sleeps between looks at the machine when nothing
// wakes it. Only a safety net: every change that can end a wait notifies.
constexpr auto WAIT_SLICE = std::chrono::milliseconds(100);
// Real time between looks of a polling waiter at its own state.
constexpr auto POLL_SLICE = std::chrono::milliseconds(1);
// The clock and every participant standing still this long while one of
// them counts as running is reported once (a thread blocked outside the
// machine's waits stops the clock).
constexpr auto STALL_AFTER = std::chrono::seconds(60);

// A guest leaves the machine when its thread ends.
struct guest_record {
    uint64_t generation = 0;
    participant* part = nullptr;
    ~guest_record()
    {
        std::lock_guard<std::mutex> g(live_lock());
        machine::impl* m = live();
        if (m && part && m->generation == generation)
            m->leave(part);
    }
};
thread_local guest_record guest;

const char* kind_name(participant::kind_t kind)
{
    switch (kind) {
    case participant::INTERRUPT:
        return "interrupt thread";
    case participant::MACHINE:
        return "machine thread";
    default:
        return "guest thread";
    }
}

}  // namespace

participant* machine::impl::add_participant(participant::kind_t kind, uint32_t pid, bool joinable)
{
    std::lock_guard<std::mutex> l(cpu.m);
    participant& p = participants.emplace_back();
    p.kind = kind;
    p.pid = pid;
    p.joinable = joinable;
    ++version;
    return &p;
}

participant* machine::impl::self()
{
    thread_state& ts = this_thread_state();
    if (!ts.part) {
        ts.part = add_participant(participant::GUEST, ts.task ? ts.task->pid : 0);
        guest.generation = generation;
        guest.part = ts.part;
    }
    return ts.part;
}

void machine::impl::finish(participant* p)
{
    {
        std::lock_guard<std::mutex> l(cpu.m);
        p->finished = true;
        p->waiting = false;
        ++version;
        if (!p->joinable)
            participants.remove_if([p](const participant& q) { return &q == p; });
        update_next_wake();
        try_jump();
    }
    cpu.cv.notify_all();
}

void machine::impl::leave(participant* p)
{
    {
        std::lock_guard<std::mutex> l(cpu.m);
        participants.remove_if([p](const participant& q) { return &q == p; });
        ++version;
        update_next_wake();
        try_jump();
    }
    cpu.cv.notify_all();
}

uint64_t machine::impl::view(const participant& p) const
{
    uint64_t t = clock_ns.load(std::memory_order_acquire);
    if (!p.irq_off) {
        const uint64_t pending = earliest.load(std::memory_order_acquire);
        if (t >= pending)
            t = pending ? pending - 1 : 0;
    }
    return t;
}

bool machine::impl::due(const participant& p) const { return p.deadline != NO_DEADLINE && view(p) >= p.deadline; }

bool machine::impl::ready(const participant& p) const
{
    if (stopping.load() || p.released || p.woken)
        return true;
    if (p.done && p.done(p.done_ctx))
        return true;
    return p.moved_from != NO_DEADLINE && view(p) > p.moved_from;
}

void machine::impl::update_next_wake()
{
    uint64_t next = NO_DEADLINE;
    for (const participant& p : participants)
        if (!p.finished && p.waiting && !p.woken)
            next = std::min(next, p.deadline);
    next_wake.store(next, std::memory_order_release);
}

void machine::impl::try_jump()
{
    if (stopping.load())
        return;
    for (const participant& p : participants)
        if (!p.finished && !p.waiting && !(p.acquiring && cpu_keeper)) {
            stuck = false;
            return;
        }
    for (const participant& p : participants)
        if (!p.finished && p.waiting && ready(p)) {
            stuck = false;
            return;
        }
    // The machine is idle. What is due now runs first: the machine's own
    // threads together, and once they wait again the threads of the test, so
    // a test sees what fell due at its own deadline done. Then those who
    // asked to see the machine settle go on; then the clock moves to the next
    // deadline.
    stuck = false;
    for (bool jumped = false;; jumped = true) {
        bool machine_due = false;
        for (const participant& p : participants)
            if (!p.finished && p.waiting && p.kind != participant::GUEST && due(p))
                machine_due = true;
        bool woke = false;
        for (participant& p : participants)
            if (!p.finished && p.waiting && (p.kind != participant::GUEST) == machine_due && due(p)) {
                p.woken = true;
                woke = true;
            }
        if (woke) {
            update_next_wake();
            break;
        }
        if (jumped)
            break;
        bool released = false;
        for (participant& p : participants)
            if (!p.finished && p.waiting && p.settling) {
                p.released = true;
                released = true;
            }
        if (released)
            break;
        uint64_t next = earliest.load();
        for (const participant& p : participants)
            if (!p.finished && p.waiting)
                next = std::min(next, p.deadline);
        if (next == NO_DEADLINE) {
            stuck = true;
            return;
        }
        uint64_t t = clock_ns.load();
        while (t < next && !clock_ns.compare_exchange_weak(t, next)) {
        }
        // A timer due now goes first: the interrupt thread is ready.
        if (earliest.load() <= clock_ns.load())
            break;
    }
    cpu.cv.notify_all();
}

void machine::impl::watch()
{
    const auto real = std::chrono::steady_clock::now();
    const uint64_t t = clock_ns.load();
    if (version != watched_version || t != watched_clock || watched_since == decltype(watched_since){}) {
        watched_version = version;
        watched_clock = t;
        watched_since = real;
        return;
    }
    const auto still = real - watched_since;
    const bool deadlock = stuck && still >= std::chrono::milliseconds(cfg.deadlock_ms);
    if (!deadlock && (stuck || stall_reported || still < STALL_AFTER))
        return;
    std::fprintf(stderr,
                 deadlock ? "sim::machine: deadlock: every thread of the machine waits and none has a deadline\n"
                          : "sim::machine: the clock has stood still for a minute while a thread of the machine "
                            "runs; is a thread blocked outside the machine's waits?\n");
    for (const participant& p : participants) {
        if (p.finished)
            continue;
        std::fprintf(stderr, "  %s", kind_name(p.kind));
        if (p.pid)
            std::fprintf(stderr, " (pid %u)", p.pid);
        std::fprintf(stderr, ": %s%s", p.waiting ? "waits in " : "runs", p.waiting ? p.what : "");
        if (p.waiting && p.deadline != NO_DEADLINE)
            std::fprintf(stderr, " until %llu ns", static_cast<unsigned long long>(p.deadline));
        std::fputc('\n', stderr);
    }
    std::fprintf(stderr, "  virtual time %llu ns\n", static_cast<unsigned long long>(t));
    if (deadlock || cfg.abort_on_stall)
        std::abort();
    stall_reported = true;
}

bool machine::impl::run_wait(std::unique_lock<std::mutex>& l, participant& me)
{
    me.waiting = true;
    ++version;
    update_next_wake();
    if (me.woken_by_release)
        cpu.count_waiter(+1);
    for (;;) {
        if (ready(me))
            break;
        try_jump();
        if (ready(me))
            break;
        if (cpu.cv.wait_for(l, me.polls ? POLL_SLICE : WAIT_SLICE) == std::cv_status::timeout) {
            if (me.polls)
                break;
            watch();
        }
    }
    if (me.woken_by_release)
        cpu.count_waiter(-1);
    me.waiting = false;
    ++version;
    update_next_wake();
    return me.done && me.done(me.done_ctx);
}

void machine::impl::yield_task()
{
    // Every other thread that can run now runs (or the clock moves) before
    // the yielding task goes on, and the yield costs a busy-wait step, so a
    // task that polls by yielding sees time go by.
    wait("ChangeTask, yielding", [] { return false; },
         {.moved_from = now(), .settle = settle_mode::settle, .polls = true});
    advance_by(cfg.relax_ns);
}

void machine::impl::advance_by(uint64_t ns)
{
    const thread_state& ts = this_thread_state();
    if (ts.irq_off) {
        // No timer can run now: time goes on, and the interrupt thread takes
        // what fell due once the CPU is free.
        const uint64_t before = clock_ns.fetch_add(ns);
        const uint64_t pending = earliest.load();
        if (before < pending && before + ns >= pending)
            cpu.wake_all();
        return;
    }
    // Interrupts enabled: a raised line is taken before time goes on, and at
    // each deadline on the way (a timer, another thread's sleep or timeout)
    // the clock stops until what fell due has run and waits again, as a
    // preempted busy-wait would let it.
    take_raised_interrupt("a busy-wait, for a raised interrupt");
    while (ns && !stopping.load()) {
        uint64_t t = clock_ns.load();
        const uint64_t next = std::min(earliest.load(), next_wake.load());
        const uint64_t target = saturating_add(t, ns);
        if (next > target) {
            if (clock_ns.compare_exchange_weak(t, target))
                return;
            continue;
        }
        const uint64_t stop = std::max(t, next);
        if (!clock_ns.compare_exchange_weak(t, stop))
            continue;
        ns -= stop - t;
        cpu.wake_all();
        wait("a busy-wait, preempted at a deadline", [] { return false; }, {.settle = settle_mode::settle});
    }
}

}  // namespace sim
