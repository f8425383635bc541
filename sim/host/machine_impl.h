// The machine's inner state, shared by the files of sim/host. Not for use
// outside sim/host: boards, models and tests use machine.h.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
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

// The one CPU: a recursive lock. A thread that wants it while the interrupt
// thread waits for it lets the interrupt thread go first, as an interrupt
// would preempt a running task whose interrupt flag is set.
class cpu_lock {
public:
    void acquire(bool interrupt_thread = false);
    void release();
    void release_all_mine();   // a thread that ends gives the CPU back
    bool held_by_me() const;
    // Gives the lock up completely (remembering the depth), waits until
    // `done()` is true (or, unless until_done, `wait_slice` passes), returns
    // with the lock as before. `done` runs under `m`. Used by every blocking
    // host call.
    template <typename Pred>
    void block(Pred done, std::chrono::nanoseconds wait_slice, bool until_done = false);
    // Wakes every thread blocked in block(); the lock's state is unchanged.
    void wake_all();

    std::mutex m;
    std::condition_variable cv;

private:
    std::thread::id owner_;
    int depth_ = 0;
    int irq_waiting_ = 0;
};

template <typename Pred>
void cpu_lock::block(Pred done, std::chrono::nanoseconds wait_slice, bool until_done)
{
    std::unique_lock<std::mutex> l(m);
    int saved = 0;
    if (depth_ > 0 && owner_ == std::this_thread::get_id()) {
        saved = depth_;
        depth_ = 0;
        owner_ = {};
        cv.notify_all();
    }
    if (until_done) {
        while (!done())
            cv.wait_for(l, wait_slice);
    } else if (!done()) {
        cv.wait_for(l, wait_slice);
    }
    if (saved) {
        cv.wait(l, [&] { return depth_ == 0 && irq_waiting_ == 0; });
        owner_ = std::this_thread::get_id();
        depth_ = saved;
    }
}

struct bar_region {
    enum kind_t { MEMORY, MMIO, IO, ROM, FIXED_MMIO, FIXED_IO } kind;
    pci_function* fn = nullptr;   // NULL for FIXED_*
    int bar = 0;                  // configuration BAR index (6 for the ROM)
    uint32_t size = 0;
    uint32_t fixed_base = 0;      // FIXED_*: the address or first port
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
    bool level = false;
    bool claimed = false;     // the last delivery found a handler that claimed it
    uint64_t raises = 0;      // raise_irq calls
    uint64_t seen = 0;        // raises accounted for by a delivery
    uint64_t delivered = 0;
    std::vector<std::pair<host_irq_fn, void*>> handlers;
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

struct machine::impl {
    machine_config cfg;
    uint64_t generation = 0;
    std::atomic<bool> stopping{false};

    // CPU and clock
    cpu_lock cpu;
    std::chrono::steady_clock::time_point real_start;
    std::atomic<uint64_t> skipped_ns{0};
    // The earliest deadline of a pending timer. Threads with interrupts
    // enabled do not see the clock pass it until the interrupt thread has run
    // the timer, so a descheduled interrupt thread cannot make a timer look
    // late to the code waiting for it.
    std::atomic<uint64_t> earliest{UINT64_MAX};
    std::atomic<uint64_t> clflushes{0};

    // state lock for everything below that is not atomic
    mutable std::mutex lock;
    std::condition_variable irq_cv;   // wakes the interrupt thread
    std::thread irq_thread;
    std::thread::id irq_thread_id;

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
    fault_window alloc_faults;

    // PCI and devices
    std::deque<pci_function> functions;
    std::vector<std::unique_ptr<bar_region>> regions;
    uint32_t next_device_phys = DEVICE_WINDOW;
    uint16_t next_port = IO_WINDOW;
    bool fail_pci = false;
    fault_window pci_read_faults;
    bool pci_unavailable = false;

    // interrupts and timers
    irq_line lines[IRQ_LINES];
    std::map<uint32_t, timer_entry> timers;
    uint64_t running_deadline = UINT64_MAX;   // of the timer whose callback runs now
    uint32_t next_timer = 1;

    // tasks, threads, events
    std::deque<host_task> tasks;
    uint32_t next_pid = 1;
    std::vector<std::thread> threads;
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

    // helpers (memory.cpp)
    void init_memory();
    void free_memory();
    bool alloc_fails();   // counts one allocation; true when the knob fails it
    uint32_t alloc_pages(uint32_t pages);   // physical address, 0 when none
    void free_pages(uint32_t phys, uint32_t pages);

    // helpers (pci.cpp)
    bar_region* region_at(uint64_t phys, uint64_t len, uint64_t* offset) const;
    bar_region* io_region_at(uint16_t port, uint16_t* offset) const;
    uint64_t region_base(const bar_region& r) const;

    // helpers (machine.cpp)
    uint64_t raw_now() const;
    uint64_t now() const;           // as the calling thread may see it
    void update_earliest();         // with `lock` held
    void interrupt_loop();
    uint32_t add_timer(uint64_t delay_ns, uint64_t interval_ns, host_timer_fn fn, void* data,
                       std::function<void()> callback);
    void cancel_timer(uint32_t handle);
    // Waits (CPU lock given up) until done() or the virtual clock reaches
    // deadline; ends the calling machine thread when the machine stops.
    template <typename Pred>
    bool wait_until(Pred done, uint64_t deadline);
    std::thread start_thread(std::function<void()> body, host_task* task);
    host_task* new_task();
};

// mmap for the machine's own mappings (see memory.cpp for the sanitizer's
// needs).
void* map_memory(void* at, size_t len, int prot, int flags, int fd, long offset);

// Per-thread state of the simulated CPU.
struct thread_state {
    uint64_t generation = 0;    // the machine it belongs to
    bool irq_off = false;       // interrupt flag clear
    host_task* task = nullptr;
    uint64_t last_seen = 0;     // the clock never goes back for one thread
    jmp_buf* exit_point = nullptr;   // set on machine threads: ending the thread jumps here
};
thread_state& this_thread_state();
machine::impl* live();   // the current machine's state, NULL when none
// Ends the calling machine thread when the machine is stopping.
void exit_if_stopping();
[[noreturn]] void end_thread();

template <typename Pred>
bool machine::impl::wait_until(Pred done, uint64_t deadline)
{
    for (;;) {
        if (done())
            return true;
        exit_if_stopping();
        const uint64_t t = now();
        if (t >= deadline)
            return done();
        // Real time to wait: virtual distance over the warp factor, in slices
        // so that a moved clock (advance, busy-waits) is noticed.
        uint64_t real = (deadline - t) / (cfg.warp ? cfg.warp : 1);
        if (real > 2'000'000)
            real = 2'000'000;
        if (real < 20'000)
            real = 20'000;
        cpu.block(done, std::chrono::nanoseconds(real));
    }
}

}  // namespace sim
