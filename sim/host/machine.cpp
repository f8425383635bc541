// The machine's life: creation and teardown, the CPU lock, the virtual clock,
// the interrupt thread with its timers and interrupt lines, machine threads.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "host/lib/list.h"
#include "sim/host/driver_state.h"
#include "sim/host/machine_impl.h"

namespace sim {

namespace {
std::atomic<machine*> current_machine{nullptr};
uint64_t generations = 0;
}  // namespace

std::atomic<machine::impl*> current_impl{nullptr};
constinit thread_local thread_state current_thread_state;

trap_range traps[MAX_TRAPS];
std::atomic<int> trap_count{0};

std::mutex& live_lock()
{
    static std::mutex l;
    return l;
}

thread_state& renew_thread_state(uint64_t gen)
{
    thread_state& ts = current_thread_state;
    ts = thread_state{gen, false, nullptr, 0, nullptr, nullptr};
    ts.id = cpu_lock::self();
    return ts;
}

void exit_if_stopping()
{
    machine::impl* m = live();
    if (m && m->stopping.load(std::memory_order_relaxed) && this_thread_state().exit_point)
        end_thread();
}

void end_thread()
{
    thread_state& ts = this_thread_state();
    if (!ts.exit_point)
        std::abort();   // only machine threads can be ended
    std::longjmp(*ts.exit_point, 1);
}

// ---- the CPU lock ----

void cpu_lock::acquire(participant* who, bool interrupt_thread)
{
    if (!interrupt_thread && try_acquire())
        return;
    const auto me = self();
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++depth_;
        return;
    }
    std::unique_lock<std::mutex> l(m);
    if (who)
        who->acquiring = true;
    ++release_waiters_;
    if (interrupt_thread) {
        ++irq_waiting_;
        cv.notify_all();   // a settle() holding the CPU looks again
        cv.wait(l, [&] { return try_take(me); });
        --irq_waiting_;
    } else {
        if (owner_.load() != thread_key{} || irq_waiting_.load() != 0)
            cv.notify_all();
        cv.wait(l, [&] { return irq_waiting_.load() == 0 && try_take(me); });
    }
    --release_waiters_;
    if (who)
        who->acquiring = false;
    depth_ = 1;
}

void cpu_lock::wake_releasers()
{
    std::lock_guard<std::mutex> l(m);
    cv.notify_all();
}

void cpu_lock::release_all_mine()
{
    std::lock_guard<std::mutex> l(m);
    if (owner_.load() == self()) {
        depth_ = 0;
        owner_.store(thread_key{});
        cv.notify_all();
    }
}

bool cpu_lock::held_by_me() const { return owner_.load() == self(); }

int cpu_lock::give_up()
{
    if (owner_.load() != self())
        return 0;
    const int saved = depth_;
    depth_ = 0;
    owner_.store(thread_key{});
    cv.notify_all();
    return saved;
}

void cpu_lock::take_back(std::unique_lock<std::mutex>& l, int depth, participant* who)
{
    if (!depth)
        return;
    if (who)
        who->acquiring = true;
    const auto me = self();
    ++release_waiters_;
    cv.wait(l, [&] { return irq_waiting_.load() == 0 && try_take(me); });
    --release_waiters_;
    if (who)
        who->acquiring = false;
    depth_ = depth;
}

void cpu_lock::wake_all()
{
    std::lock_guard<std::mutex> l(m);
    cv.notify_all();
}

// ---- clock ----

uint64_t machine::impl::now()
{
    self();
    thread_state& ts = this_thread_state();
    uint64_t t = clock_ns.load(std::memory_order_acquire);
    // With interrupts off a pending timer cannot run: time goes on, as it
    // does on a CPU with interrupts disabled.
    const uint64_t pending = earliest.load(std::memory_order_acquire);
    if (!ts.irq_off && t >= pending)
        t = pending ? pending - 1 : 0;
    if (t < ts.last_seen)
        return ts.last_seen;
    ts.last_seen = t;
    return t;
}

void machine::impl::update_earliest()
{
    uint64_t e = running_deadline;
    for (auto& [h, t] : timers)
        e = std::min(e, t.deadline);
    for (auto& line : lines)
        if (line.repeats())
            e = std::min(e, line.repeat_at());
    earliest.store(e, std::memory_order_release);
}

// ---- timers ----

uint32_t machine::impl::add_timer(uint64_t deadline, uint64_t interval_ns, host_timer_fn fn, void* data,
                                  std::function<void()> callback)
{
    uint32_t handle;
    {
        std::lock_guard<std::mutex> l(lock);
        do {
            handle = next_timer++;
        } while (handle == 0 || timers.count(handle));
        timers[handle] = timer_entry{deadline, interval_ns, fn, data, std::move(callback)};
        update_earliest();
    }
    cpu.wake_all();
    return handle;
}

void machine::impl::cancel_timer(uint32_t handle)
{
    // The CPU lock orders the cancel against the interrupt thread, which picks
    // and runs due timers while holding it: a cancelled timer never fires.
    cpu.acquire(self());
    drop_timer(handle);
    cpu.release();
}

void machine::impl::drop_timer(uint32_t handle)
{
    std::lock_guard<std::mutex> l(lock);
    timers.erase(handle);
    update_earliest();
}

// ---- interrupt thread ----

bool machine::impl::line_raised()
{
    if (!raise_hint.load())
        return false;
    std::lock_guard<std::mutex> l(lock);
    for (auto& line : lines)
        if (line.raised())
            return true;
    raise_hint.store(false);
    return false;
}

void machine::impl::take_raised_interrupt(const char* what)
{
    if (this_thread_state().irq_off || !line_raised())
        return;
    // One CPU takes an interrupt before the instruction after the one that
    // raised it (or after the sti that allows it), so the handler's work is
    // done at one point of the program however the host schedules the
    // interrupt thread; a line that is still undelivered when the next raise
    // comes would take both raises in one delivery instead. The line counts
    // as delivered once the interrupt thread has marked it seen; the
    // delivery is over once that pass has given the CPU back.
    cpu.wake_all();
    wait(what, [this] { return !line_raised() && !cpu.held_by(irq_thread_key.load()); });
}

bool machine::impl::interrupt_due() { return stopping.load() || earliest.load() <= clock_ns.load() || line_raised(); }

void machine::impl::interrupt_loop()
{
    thread_state& ts = this_thread_state();
    ts.part = interrupt_part;
    irq_thread_key.store(ts.id);
    for (;;) {
        // Timers, raised lines, messages and clock moves past a deadline
        // wake it by themselves.
        wait("idle", [this] { return interrupt_due(); }, {.woken_by_release = false});
        if (stopping.load())
            return;

        cpu.acquire(interrupt_part, true);
        ts.irq_off = true;

        // Timers due now in the order of their deadlines, each once per pass
        // (a callback re-arming with delay 0 runs on the next pass).
        std::vector<std::pair<uint64_t, uint32_t>> due;
        const uint64_t t0 = clock_ns.load();
        {
            std::lock_guard<std::mutex> l(lock);
            for (auto& [h, t] : timers)
                if (t.deadline <= t0)
                    due.emplace_back(t.deadline, h);
        }
        std::sort(due.begin(), due.end());
        for (auto [deadline, h] : due) {
            timer_entry e;
            {
                std::lock_guard<std::mutex> l(lock);
                auto it = timers.find(h);
                if (it == timers.end())
                    continue;
                e = it->second;
                if (e.interval_ns)
                    it->second.deadline = std::max(it->second.deadline + e.interval_ns, t0);
                else
                    timers.erase(it);
                // The clock stays short of this deadline until the callback has run.
                running_deadline = e.deadline;
                update_earliest();
            }
            if (e.callback)
                e.callback();
            else
                e.fn(e.data);
            std::lock_guard<std::mutex> l(lock);
            running_deadline = UINT64_MAX;
            update_earliest();
        }

        for (uint32_t i = 0; i < IRQ_LINES; ++i) {
            std::vector<std::pair<host_irq_fn, void*>> handlers;
            {
                std::lock_guard<std::mutex> l(lock);
                irq_line& line = lines[i];
                if (!line.raised() && !(line.repeats() && line.repeat_at() <= t0))
                    continue;
                line.seen = line.raises;
                line.message = false;
                handlers = line.handlers;
            }
            bool claimed = false;
            for (auto& [fn, data] : handlers)
                claimed |= fn(data) != 0;
            std::lock_guard<std::mutex> l(lock);
            lines[i].claimed = claimed && lines[i].high();
            lines[i].last_delivery = t0;
            ++lines[i].delivered;
            update_earliest();
        }

        ts.irq_off = false;
        cpu.release();
    }
}

// ---- machine threads and tasks ----

host_task* machine::impl::new_task()
{
    std::lock_guard<std::mutex> l(lock);
    tasks.push_back(host_task{HOST_TASK_RUNNABLE, next_pid++, {0, 0}});
    return &tasks.back();
}

std::thread machine::impl::start_thread(std::function<void()> body, host_task* task, participant* part)
{
    return std::thread([this, body = std::move(body), task, part] {
        thread_state& ts = this_thread_state();
        ts.task = task;
        ts.part = part;
        jmp_buf exit_point;
        ts.exit_point = &exit_point;
        if (setjmp(exit_point) == 0)
            body();
        thread_state& after = this_thread_state();
        after.exit_point = nullptr;
        after.irq_off = false;
        cpu.release_all_mine();
        finish(part);
    });
}

// ---- the machine ----

machine::machine(const machine_config& config) : impl_(std::make_unique<impl>())
{
    if (current_machine.load()) {
        std::fputs("sim::machine: only one machine may exist at a time\n", stderr);
        std::abort();
    }
    impl& m = *impl_;
    m.cfg = config;
    m.generation = ++generations;
    driver_state_reset();
    m.init_memory();

    if (m.cfg.fs_root.empty()) {
        char tmpl[] = "/tmp/velmor-fs-XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::perror("sim::machine: mkdtemp");
            std::abort();
        }
        m.fs_root = tmpl;
        m.fs_root_owned = true;
    } else {
        std::error_code ec;
        std::filesystem::create_directories(m.cfg.fs_root, ec);
        m.fs_root = std::filesystem::absolute(m.cfg.fs_root, ec).string();
    }

    host_display& d = m.display;
    d.width = m.cfg.display_width;
    d.height = m.cfg.display_height;
    d.bpp = m.cfg.display_bpp;
    d.refresh = m.cfg.display_refresh;
    list_init(&d.cursors);

    trap_count.store(0);
    m.interrupt_part = m.add_participant(participant::INTERRUPT, 0);
    current_impl.store(&m, std::memory_order_release);
    current_machine.store(this);
    // The creating thread belongs to the machine from now on: the clock
    // jumps only while it waits too.
    m.self();
    m.irq_thread = std::thread([&m] { m.interrupt_loop(); });
    m.irq_thread_id = m.irq_thread.get_id();

    if (host_cursor* boot = create_cursor(BOOT_CURSOR_HOT, BOOT_CURSOR_HOT)) {
        for (uint32_t y = 0; y < BOOT_CURSOR_SQUARE; ++y)
            for (uint32_t x = 0; x < BOOT_CURSOR_SQUARE; ++x)
                boot->image[y * 32 + x] = 0xFFFFFFFFu;
        d.current_cursor = boot;
    }
}

machine::~machine()
{
    impl& m = *impl_;
    // Models go first, while the interrupt thread still runs: a handler or
    // callback in the middle of a call into one finishes it, and nothing
    // reaches a model after it was stopped.
    m.stop_models();
    m.stopping.store(true);
    m.cpu.wake_all();
    {
        std::map<uint32_t, std::pair<std::thread, participant*>> spawned;
        {
            std::lock_guard<std::mutex> l(m.lock);
            spawned.swap(m.spawned);
        }
        for (auto& [pid, t] : spawned)
            t.first.join();
    }
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> l(m.lock);
            threads.swap(m.threads);
        }
        if (threads.empty())
            break;
        for (auto& t : threads) {
            m.cpu.wake_all();
            t.join();
        }
    }
    m.irq_thread.join();
    m.cpu.release_all_mine();
    while (!m.models.empty())
        m.models.pop_back();

    m.free_memory();
    trap_count.store(0);
    if (m.fs_root_owned) {
        std::error_code ec;
        std::filesystem::remove_all(m.fs_root, ec);
    }
    std::lock_guard<std::mutex> g(live_lock());
    current_machine.store(nullptr);
    current_impl.store(nullptr, std::memory_order_release);
}

machine* machine::current() { return current_machine.load(); }
const machine_config& machine::config() const { return impl_->cfg; }

uint64_t machine::now_ns() const { return impl_->now(); }
uint32_t machine::ticks() const { return static_cast<uint32_t>(impl_->now() / NS_PER_TICK); }

void machine::advance(uint64_t ns) { impl_->advance_by(ns); }

void machine::note_progress()
{
    std::lock_guard<std::mutex> l(impl_->cpu.m);
    ++impl_->version;
}

uint32_t machine::schedule(uint64_t delay_ns, std::function<void()> fn)
{
    return schedule_at(saturating_add(impl_->now(), delay_ns), std::move(fn));
}

uint32_t machine::schedule_at(uint64_t time_ns, std::function<void()> fn)
{
    return impl_->add_timer(time_ns, 0, nullptr, nullptr, std::move(fn));
}

void machine::cancel_scheduled(uint32_t id) { impl_->cancel_timer(id); }

bool machine::wait_for(const std::function<bool()>& pred, uint64_t timeout_ns)
{
    impl& m = *impl_;
    const uint64_t end = saturating_add(m.now(), timeout_ns);
    // pred is looked at once the machine has settled (or, while a thread runs
    // on without waiting, now and then); when it does not hold, the clock
    // moves on to the next deadline and the machine settles again.
    for (;;) {
        if (pred())
            return true;
        m.wait("wait_for", [] { return false; }, {.deadline = end, .settle = settle_mode::settle, .polls = true});
        if (pred())
            return true;
        const uint64_t t = m.now();
        if (t >= end || m.stopping.load())
            return false;
        if (m.self()->released)
            m.wait("wait_for", [] { return false; }, {.deadline = end, .moved_from = t, .polls = true});
    }
}

void machine::settle()
{
    impl_->wait("settle", [] { return false; }, {.settle = settle_mode::settle_keeping_cpu});
}

uint32_t machine::spawn(std::function<void()> fn)
{
    impl& m = *impl_;
    host_task* task = m.new_task();
    participant* part = m.add_participant(participant::MACHINE, task->pid, true);
    std::thread t = m.start_thread(std::move(fn), task, part);
    std::lock_guard<std::mutex> l(m.lock);
    m.spawned.emplace(task->pid, std::make_pair(std::move(t), part));
    return task->pid;
}

void machine::join(uint32_t pid)
{
    impl& m = *impl_;
    std::thread t;
    participant* part;
    {
        std::lock_guard<std::mutex> l(m.lock);
        auto it = m.spawned.find(pid);
        if (it == m.spawned.end())
            return;
        t = std::move(it->second.first);
        part = it->second.second;
        m.spawned.erase(it);
    }
    m.wait("join", [part] { return part->finished; });
    t.join();
    m.leave(part);
}

void machine::raise_irq(uint32_t line)
{
    if (line >= IRQ_LINES)
        return;
    {
        std::lock_guard<std::mutex> l(impl_->lock);
        impl_->lines[line].level = true;
        ++impl_->lines[line].raises;
        impl_->raise_hint.store(true);
    }
    impl_->cpu.wake_all();
}

void machine::lower_irq(uint32_t line)
{
    if (line >= IRQ_LINES)
        return;
    std::lock_guard<std::mutex> l(impl_->lock);
    irq_line& il = impl_->lines[line];
    il.level = false;
    if (!il.high())
        il.claimed = false;
    impl_->update_earliest();
}

bool machine::irq_level(uint32_t line) const
{
    std::lock_guard<std::mutex> l(impl_->lock);
    return line < IRQ_LINES && impl_->lines[line].high();
}

void machine::refuse_irq_attach(bool refuse)
{
    std::lock_guard<std::mutex> l(impl_->lock);
    impl_->refuse_attach = refuse;
}

uint64_t machine::irqs_delivered(uint32_t line) const
{
    std::lock_guard<std::mutex> l(impl_->lock);
    return line < IRQ_LINES ? impl_->lines[line].delivered : 0;
}

uint64_t machine::clflush_count() const { return impl_->clflushes.load(); }
bool machine::cpu_held_by_me() const { return impl_->cpu.held_by_me(); }

}  // namespace sim

using sim::live;
using sim::NS_PER_TICK;

extern "C" {

uint32_t CORE_API GetTimerTicks()
{
    auto* m = live();
    return m ? static_cast<uint32_t>(m->now() / NS_PER_TICK) : 0;
}

uint64_t CORE_API GetClockNs()
{
    auto* m = live();
    return m ? m->now() : 0;
}

uint64_t CORE_API GetCpuFreq()
{
    auto* m = live();
    return m ? m->cfg.cpu_hz : 0;
}

void CORE_API Delay(uint32_t ticks)
{
    auto* m = live();
    if (!m)
        return;
    if (ticks == 0) {
        m->yield_task();
        sim::exit_if_stopping();
        return;
    }
    // Only its deadline ends it, and the jump to a deadline wakes by itself.
    m->wait("Delay", [] { return false; },
            {.deadline = m->now() + uint64_t(ticks) * NS_PER_TICK, .woken_by_release = false});
    sim::exit_if_stopping();
}

uint32_t CORE_API TimerHS(uint32_t delay_ticks, uint32_t interval_ticks, host_timer_fn fn, void* data)
{
    auto* m = live();
    if (!m || !fn)
        return 0;
    return m->add_timer(m->now() + uint64_t(delay_ticks) * NS_PER_TICK, uint64_t(interval_ticks) * NS_PER_TICK, fn,
                        data, {});
}

void CORE_API CancelTimerHS(uint32_t handle)
{
    auto* m = live();
    if (m && handle)
        m->cancel_timer(handle);
}

uint32_t CORE_API AttachIntHandler(uint32_t irq, host_irq_fn handler, void* data)
{
    auto* m = live();
    if (!m || !handler || irq >= sim::IRQ_LINES)
        return 0;
    {
        std::lock_guard<std::mutex> l(m->lock);
        if (m->refuse_attach)
            return 0;
        m->lines[irq].handlers.emplace_back(handler, data);
        m->raise_hint.store(true);
    }
    m->cpu.wake_all();
    return 1;
}

}  // extern "C"
