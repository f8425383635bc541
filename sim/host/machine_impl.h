// The machine's inner state, shared by the files of sim/host. Not for use
// outside sim/host: boards, models and tests use machine.h.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "sim/host/machine.h"

namespace sim {

inline constexpr uint32_t PAGE = 4096;
inline constexpr uint64_t NS_PER_TICK = 10'000'000;   // 100 Hz
inline constexpr uint32_t LOW_MEMORY = 1u << 20;      // never handed out by the page allocator
inline constexpr uint32_t IRQ_LINES = 256;
inline constexpr uint32_t DEVICE_WINDOW = 0xC0000000u;   // BARs without a fixed address go here
inline constexpr uint32_t IO_WINDOW = 0x1000;
// A level-triggered line still high after a delivery that a handler claimed
// interrupts again this long after that delivery: an interrupt storm goes on
// in virtual time instead of holding the clock at one instant.
inline constexpr uint64_t IRQ_REPEAT_NS = 1000;

struct participant;

// The one CPU: a recursive lock. A thread that wants it while the interrupt
// thread waits for it lets the interrupt thread go first, as an interrupt
// would preempt a running task whose interrupt flag is set. Its mutex `m` is
// also the lock of the clock's bookkeeping (participants, waits, jumps), and
// its condition variable `cv` wakes every waiting machine thread.
//
// Taking a free lock that the interrupt thread does not wait for, and a
// release, go without `m`: an interrupt-off section costs a few atomic steps,
// as cli/sti cost next to nothing on the host's CPU. A release wakes `cv`
// only while a waiter that a release may concern is counted: one waiting for
// the lock, or one whose wait ends on state that holders of the lock change
// (a task marked runnable, an event raised). The idle interrupt thread and a
// Delay are not among them: what ends their waits wakes `cv` by itself, and
// waking them at every interrupt-off section would cost a thread switch each.
class cpu_lock {
public:
    // `who` (may be NULL) is marked as acquiring while it waits for the lock.
    void acquire(participant* who, bool interrupt_thread = false);
    // The lock taken without waiting, when that can be done (held already by
    // the caller, or free with nobody waiting for it); false otherwise.
    bool try_acquire() { return try_acquire(self()); }
    void release() { release(self()); }
    // The same, for the calling thread `me` (see thread_state::id).
    using thread_key = pthread_t;   // 0 is no thread
    static thread_key self() { return pthread_self(); }
    bool try_acquire(thread_key me);
    void release(thread_key me);
    void release_all_mine();   // a thread that ends gives the CPU back
    bool held_by_me() const;
    bool held_by(thread_key who) const { return who != thread_key{} && owner_.load() == who; }
    // With `m` held: gives the lock up completely when the caller holds it
    // and returns the depth to restore; take_back waits for the lock and
    // restores that depth (0: nothing to take back).
    int give_up();
    void take_back(std::unique_lock<std::mutex>& l, int depth, participant* who);
    // Wakes every thread waiting on `cv`; the lock's state is unchanged.
    void wake_all();
    // With `m` held: a waiter on `cv` whom releases concern starts or ends
    // its wait.
    void count_waiter(int delta) { release_waiters_.fetch_add(delta); }

    std::mutex m;
    std::condition_variable cv;

private:
    bool try_take(thread_key me)
    {
        thread_key free{};
        return owner_.compare_exchange_strong(free, me);
    }
    void wake_releasers();

    std::atomic<thread_key> owner_{};        // no thread while free
    int depth_ = 0;                          // the owner's alone
    std::atomic<int> irq_waiting_{0};        // changed with `m` held
    std::atomic<int> release_waiters_{0};    // changed with `m` held
};

struct model_record;

// Where the accesses to a trapped range go: the model that owns the range and
// which of its BARs it is. Offsets run from the start of the range (or the
// first port); sizes are 1, 2 or 4 bytes.
struct mmio_ops {
    model_record* record;
    uint8_t function;
    int bar;
    bool ports;

    uint32_t read(uint32_t offset, unsigned size) const;
    void write(uint32_t offset, uint32_t value, unsigned size) const;
};

struct bar_region {
    enum kind_t { MEMORY, MMIO, IO, ROM } kind;
    pci_function* fn = nullptr;
    int bar = 0;                  // configuration BAR index (6 for the ROM)
    uint32_t size = 0;
    int memfd = -1;               // MEMORY, ROM
    uint8_t* host = nullptr;      // MEMORY, ROM: the machine's own mapping; MMIO: the trapped pseudo-mapping
    std::unique_ptr<mmio_ops> ops;   // MMIO, IO
};

struct trap_range {
    uintptr_t start;
    uintptr_t size;
    mmio_ops* ops;
};
inline constexpr int MAX_TRAPS = 16;
// The trapped address ranges, read on every MMIO access without a lock.
extern trap_range traps[MAX_TRAPS];
extern std::atomic<int> trap_count;

struct timer_entry {
    uint64_t deadline;
    uint64_t interval_ns;
    host_timer_fn fn;
    void* data;
    std::function<void()> callback;   // schedule()
};

struct event_entry {
    uint32_t id;
    bool raised;
    host_event_record record;
};

struct irq_line {
    bool level = false;       // held by raise_irq
    uint32_t driven = 0;      // model INTx pins driving it
    bool claimed = false;     // the last delivery found a handler that claimed it
    bool message = false;     // an interrupt message waits
    uint64_t raises = 0;      // rising edges (raise_irq calls, INTx assertions)
    uint64_t seen = 0;        // raises accounted for by a delivery
    uint64_t delivered = 0;
    uint64_t last_delivery = 0;   // virtual time of the last delivery
    std::vector<std::pair<host_irq_fn, void*>> handlers;

    bool high() const { return level || driven > 0; }
    // A raise no delivery has seen yet, or a message: due at once.
    bool raised() const { return !handlers.empty() && ((high() && raises != seen) || message); }
    // Held high after a claimed delivery: due again at repeat_at().
    bool repeats() const { return high() && !handlers.empty() && claimed; }
    uint64_t repeat_at() const { return last_delivery + IRQ_REPEAT_NS; }
};

struct kernel_space {
    uint32_t size;
    std::map<uintptr_t, uint32_t> pages;   // mapped linear page -> physical page
};

// A fault knob that counts calls: the nth call after arming fails, and
// `count` calls after it.
struct fault_window {
    uint32_t calls = 0;
    uint32_t from = 0;   // 0: no call fails
    uint32_t count = 0;

    void arm(uint32_t nth, uint32_t n)
    {
        from = nth ? calls + nth : 0;
        count = n;
    }
    bool next_fails()
    {
        const uint32_t c = ++calls;
        return from && c >= from && c - from < count;
    }
};

inline constexpr uint64_t NO_DEADLINE = UINT64_MAX;

inline uint64_t saturating_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Whether a wait also ends once every other participant waits; settle()
// inside an interrupt-off section keeps the CPU meanwhile, and then a thread
// waiting for the CPU has settled as far as it can.
enum class settle_mode : uint8_t { none, settle, settle_keeping_cpu };

struct wait_options {
    uint64_t deadline = NO_DEADLINE;     // on the waiting thread's view of the clock
    uint64_t moved_from = NO_DEADLINE;   // ends once the clock has passed this
    settle_mode settle = settle_mode::none;
    // Also ends after a moment of real time while another thread runs: for a
    // waiter that looks at state the machine's waits do not know (wait_for's
    // predicate, a yield).
    bool polls = false;
    // Whether a release of the CPU lock may end the wait (see cpu_lock).
    bool woken_by_release = true;
};

// A thread of the machine as the clock sees it: running, or waiting in one of
// the machine's waits for done(), a deadline on the virtual clock, the clock
// to move, or the rest of the machine to settle. Guarded by cpu.m.
struct participant {
    enum kind_t : uint8_t { INTERRUPT, MACHINE, GUEST } kind;
    uint32_t pid = 0;
    bool waiting = false;
    bool finished = false;     // a machine thread that has ended
    bool joinable = false;     // kept after it ends until join() takes it
    bool settling = false;     // released once every other thread waits
    bool polls = false;
    bool released = false;
    bool woken = false;        // its deadline came and its turn to run
    bool irq_off = false;      // waits with interrupts off: sees the raw clock
    bool acquiring = false;    // waits for the CPU lock
    bool woken_by_release = true;
    uint64_t deadline = NO_DEADLINE;
    uint64_t moved_from = NO_DEADLINE;   // ready once the clock passes this
    const char* what = "";
    bool (*done)(const void*) = nullptr;
    const void* done_ctx = nullptr;
};

struct machine::impl {
    machine_config cfg;
    uint64_t generation = 0;
    std::atomic<bool> stopping{false};

    // CPU and clock
    cpu_lock cpu;
    // The virtual clock: it moves only by busy-wait steps, advance(), and
    // jumps to the next deadline when every participant waits.
    std::atomic<uint64_t> clock_ns{0};
    // The earliest deadline of a pending timer or repeating line. Threads
    // with interrupts enabled do not see the clock pass it until the
    // interrupt thread has run the timer, so a descheduled interrupt thread
    // cannot make a timer look late to the code waiting for it.
    std::atomic<uint64_t> earliest{UINT64_MAX};
    std::atomic<uint64_t> clflushes{0};
    // Set (with `lock` held) when a line may have been raised and not yet
    // delivered; cleared by line_raised() when none has.
    std::atomic<bool> raise_hint{false};
    // The earliest deadline of a waiting participant (cpu.m updates it).
    std::atomic<uint64_t> next_wake{NO_DEADLINE};

    // Participants and the clock's watchdog, guarded by cpu.m (clock.cpp).
    std::list<participant> participants;
    participant* interrupt_part = nullptr;
    participant* cpu_keeper = nullptr;     // settles with the CPU held: those acquiring it count as waiting
    uint64_t version = 0;                  // bumped when a participant waits, wakes, comes or goes
    uint64_t watched_version = 0;
    uint64_t watched_clock = 0;
    std::chrono::steady_clock::time_point watched_since{};
    bool stuck = false;                    // every participant waits and none has a deadline
    bool stall_reported = false;

    // state lock for everything below that is not atomic
    mutable std::mutex lock;
    std::thread irq_thread;
    std::thread::id irq_thread_id;
    std::atomic<cpu_lock::thread_key> irq_thread_key{};

    // memory
    int ram_fd = -1;
    uint8_t* ram = nullptr;
    std::vector<uint8_t> page_used;                 // one byte per RAM page
    uint32_t page_hint = 0;
    std::map<uint32_t, uint32_t> kernel_allocs;     // phys -> pages
    uint32_t pages_used = 0;
    std::map<uintptr_t, kernel_space> spaces;       // AllocKernelSpace reservations
    uint8_t* user = nullptr;
    std::map<uintptr_t, uint32_t> user_allocs;      // address -> bytes (page multiple)
    std::map<uintptr_t, uint32_t> user_pages;       // user page -> physical page MapPage put there
    fault_window alloc_faults;

    // PCI and devices
    std::deque<pci_function> functions;
    std::vector<std::unique_ptr<bar_region>> regions;
    uint32_t next_device_phys = DEVICE_WINDOW;
    uint16_t next_port = IO_WINDOW;
    bool fail_pci = false;
    fault_window pci_read_faults;
    bool pci_unavailable = false;
    std::vector<std::unique_ptr<model_record>> models;   // in install order
    std::vector<dma_fault> faults;
    uint64_t fault_count = 0;

    // interrupts and timers
    irq_line lines[IRQ_LINES];
    std::map<uint32_t, timer_entry> timers;
    bool refuse_attach = false;               // the fault knob
    uint64_t running_deadline = UINT64_MAX;   // of the timer whose callback runs now
    uint32_t next_timer = 1;

    // tasks, threads, events
    std::deque<host_task> tasks;
    uint32_t next_pid = 1;
    std::vector<std::thread> threads;                    // CreateThread
    std::map<uint32_t, std::pair<std::thread, participant*>> spawned;   // spawn(), until join()
    std::map<uint32_t, event_entry> events;
    uint32_t next_event = 1;
    uint32_t next_event_id = 1;

    // services, display, board, files, system calls
    std::vector<std::pair<std::string, host_service_fn>> services;
    host_display display{};
    screen_record screen{};
    std::vector<host_cursor*> cursors;
    uint32_t destroyed = 0;
    std::string board;
    std::string fs_root;
    bool fs_root_owned = false;
    std::vector<syscall_record> syscalls;

    // Draws the desktop picture into the linear framebuffer; the caller holds lock.
    void repaint_desktop(uint32_t width, uint32_t height, uint32_t pitch);

    // helpers (memory.cpp)
    void init_memory();
    void free_memory();
    bool alloc_fails();   // counts one allocation; true when the knob fails it
    uint32_t alloc_pages(uint32_t pages);   // physical address, 0 when none
    void free_pages(uint32_t phys, uint32_t pages);

    // Copies to or from RAM or plain device memory (and, for reads, enabled
    // ROMs when rom_too); false, with nothing copied, elsewhere.
    bool copy_phys(uint64_t phys, void* buf, size_t n, bool write, bool rom_too) const;

    // helpers (pci.cpp)
    bar_region* region_at(uint64_t phys, uint64_t len, uint64_t* offset) const;
    bar_region* io_region_at(uint16_t port, uint16_t* offset) const;
    uint64_t region_base(const bar_region& r) const;
    pci_function* function_at(uint32_t bus, uint32_t devfn);   // with `lock` held
    pci_function& new_function(uint8_t bus, uint8_t devfn);   // aborts when taken
    // A plain memory BAR or the ROM (bar 6) of a function; empty otherwise.
    std::span<uint8_t> bar_bytes(const pci_function& f, int bar) const;
    // BARs; `phys` (port) 0 picks a free, naturally aligned place in the
    // device (port) window. A 64-bit BAR takes two slots.
    uint32_t add_memory_bar(pci_function& f, int bar, uint32_t size, bool is64, bool prefetch, uint32_t phys);
    uint32_t add_mmio_bar(pci_function& f, int bar, uint32_t size, mmio_ops ops, bool is64, uint32_t phys);
    uint16_t add_io_bar(pci_function& f, int bar, uint16_t size, mmio_ops ops, uint16_t port);
    uint32_t set_option_rom(pci_function& f, std::span<const uint8_t> image, uint32_t phys);
    // New contents of a function's ROM (the rest reads 0xFF); false without one.
    bool rewrite_rom(const pci_function& f, std::span<const uint8_t> image);

    // helpers (models.cpp)
    void stop_models();
    void record_fault(const dma_fault& f);
    // An INTx pin starts or stops driving a line.
    void drive_line(uint32_t line, bool up);
    // An interrupt message with this data; false when no line takes it.
    bool signal_message(uint32_t data);

    // helpers (machine.cpp)
    uint64_t now();                 // as the calling thread may see it
    void update_earliest();         // with `lock` held
    bool line_raised();             // a raised line waits for its delivery (takes `lock`)
    // With interrupts enabled: a line raised meanwhile (by the caller's own
    // access, or during the interrupt-off section it just left) is delivered,
    // its handlers done, before the caller goes on.
    void take_raised_interrupt(const char* what);
    bool interrupt_due();           // with cpu.m held: a timer is due or a line waits
    void interrupt_loop();
    uint32_t add_timer(uint64_t deadline, uint64_t interval_ns, host_timer_fn fn, void* data,
                       std::function<void()> callback);
    void cancel_timer(uint32_t handle);
    // Removes a timer without waiting for the CPU: for callers that may hold
    // a model's lock and make sure themselves that a removed callback that
    // already started does nothing.
    void drop_timer(uint32_t handle);
    std::thread start_thread(std::function<void()> body, host_task* task, participant* part);
    host_task* new_task();

    // helpers (clock.cpp)
    participant* self();            // the calling thread's record; a guest is enlisted
    participant* add_participant(participant::kind_t kind, uint32_t pid, bool joinable = false);
    void finish(participant* p);    // its thread ended
    void leave(participant* p);     // forget it (cpu.m not held)
    uint64_t view(const participant& p) const;
    bool due(const participant& p) const;     // its deadline has come (cpu.m held)
    bool ready(const participant& p) const;   // it can run now (cpu.m held)
    void update_next_wake();                  // cpu.m held
    void try_jump();                // cpu.m held
    void watch();                   // cpu.m held: the deadlock and stall watchdog
    bool run_wait(std::unique_lock<std::mutex>& l, participant& me);
    // Waits (the CPU lock given up, counted as waiting) until done() or what
    // the options allow; returns done().
    template <typename Pred>
    bool wait(const char* what, Pred done, const wait_options& opt = {});
    // ChangeTask of a runnable task.
    void yield_task();
    // Moves the clock by ns; with interrupts enabled it stops at each pending
    // timer until the interrupt thread has run it.
    void advance_by(uint64_t ns);
};

// An installed model and what the machine keeps for it. Its lock serialises
// every call into the model; lock order: CPU lock, model lock, impl::lock.
struct model_record {
    model_record(machine::impl& m, std::unique_ptr<device_model> model, const model_slot& slot);

    machine::impl& m;
    std::unique_ptr<device_model> model;
    const model_slot slot;
    model_host host{*this};
    std::recursive_mutex lock;
    bool stopped = false;

    struct function_state {
        pci_function* config = nullptr;
        uint8_t power_on[256] = {};   // configuration space after install
        bool intx_wanted = false;     // the model asserts its pin
        bool intx_driven = false;     // the pin drives the slot's line
    };
    function_state functions[8];

    struct callback {
        uint32_t timer;
        std::function<void()> fn;
    };
    std::map<uint32_t, callback> scheduled;
    uint32_t next_callback = 1;

    void install();
    void stop();
    void reset();

    // What the machine routes to the model.
    pci_function& function(uint8_t number);
    mmio_ops register_ops(uint8_t function, int bar, bool ports);
    uint32_t config_read(uint8_t function, uint32_t reg, unsigned size, uint32_t plain);
    void config_write(uint8_t function, uint32_t reg, uint32_t value, unsigned size);

    // What model_host offers.
    bool dma(uint8_t function, uint64_t address, void* buf, size_t n, bool write);
    void set_intx(uint8_t function, bool asserted);
    bool msi_enabled(uint8_t function) const;
    bool send_msi(uint8_t function);
    uint32_t schedule_at(uint64_t when, std::function<void()> fn);
    void cancel(uint32_t id);

    void run_scheduled(uint32_t id);
    void drop_scheduled();
    void update_intx(uint8_t function);
    pci_function* config_of(uint8_t function) const;
};

// mmap for the machine's own mappings (see memory.cpp for the sanitizer's
// needs).
void* map_memory(void* at, size_t len, int prot, int flags, int fd, long offset);
// munmap of a whole mapping map_memory placed (at == nullptr).
void unmap_memory(void* p, size_t len);

// Per-thread state of the simulated CPU.
struct thread_state {
    uint64_t generation = 0;    // the machine it belongs to
    bool irq_off = false;       // interrupt flag clear
    host_task* task = nullptr;
    uint64_t last_seen = 0;     // the clock never goes back for one thread
    jmp_buf* exit_point = nullptr;   // set on machine threads: ending the thread jumps here
    participant* part = nullptr;     // its record with the clock
    cpu_lock::thread_key id = 0;     // the thread's own, once it belongs to a machine
};

// Interrupt-off sections are on every path of the driver, so the thread's
// state, the live machine and the CPU lock's uncontended steps are read
// inline; only a thread new to the machine goes out of line.
extern std::atomic<machine::impl*> current_impl;
extern constinit thread_local thread_state current_thread_state;
// The calling thread's state started afresh for machine generation `gen`.
thread_state& renew_thread_state(uint64_t gen);

// The current machine's state, NULL when none.
inline machine::impl* live() { return current_impl.load(std::memory_order_acquire); }

inline thread_state& this_thread_state()
{
    machine::impl* m = live();
    const uint64_t gen = m ? m->generation : 0;
    thread_state& ts = current_thread_state;
    if (ts.generation != gen) [[unlikely]]
        return renew_thread_state(gen);
    return ts;
}

inline bool cpu_lock::try_acquire(thread_key me)
{
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++depth_;
        return true;
    }
    // Free, and the interrupt thread does not wait for it: nobody to wake or
    // to let go first.
    if (irq_waiting_.load() == 0 && try_take(me)) {
        depth_ = 1;
        return true;
    }
    return false;
}

inline void cpu_lock::release(thread_key me)
{
    if (owner_.load(std::memory_order_relaxed) != me || --depth_ > 0)
        return;
    owner_.store(thread_key{});
    // A waiter counts itself before it looks at the lock (both sequentially
    // consistent), so either it sees the lock free or this sees it counted.
    if (release_waiters_.load() != 0) [[unlikely]]
        wake_releasers();
}
// After a device's register, port or configuration access: an interrupt the
// access raised is taken before the caller goes on (see take_raised_interrupt).
inline void after_device_access()
{
    machine::impl* m = live();
    if (m && m->raise_hint.load())
        m->take_raised_interrupt("a device access, for the interrupt it raised");
}

// Held while the live machine goes away and while a guest thread leaves it.
std::mutex& live_lock();
// Ends the calling machine thread when the machine is stopping.
void exit_if_stopping();
[[noreturn]] void end_thread();

template <typename Pred>
bool machine::impl::wait(const char* what, Pred done, const wait_options& opt)
{
    participant* me = self();
    const bool irq_off = this_thread_state().irq_off;
    std::unique_lock<std::mutex> l(cpu.m);
    me->what = what;
    me->done = [](const void* p) { return (*static_cast<const Pred*>(p))(); };
    me->done_ctx = &done;
    me->deadline = opt.deadline;
    me->moved_from = opt.moved_from;
    me->settling = opt.settle != settle_mode::none;
    me->polls = opt.polls;
    me->woken_by_release = opt.woken_by_release;
    me->woken = false;
    me->released = false;
    me->irq_off = irq_off;
    const bool keep = opt.settle == settle_mode::settle_keeping_cpu && cpu.held_by_me();
    const int depth = keep ? 0 : cpu.give_up();
    if (keep)
        cpu_keeper = me;
    const bool result = run_wait(l, *me);
    if (keep)
        cpu_keeper = nullptr;
    me->done = nullptr;
    me->done_ctx = nullptr;
    cpu.take_back(l, depth, me);
    return result;
}

}  // namespace sim
