// The simulated machine: a host kernel offering the core.dll exports and the
// CPU primitives of platform/ on Linux, with physical memory, a PCI bus,
// interrupt lines, a virtual clock and the host's services. Boards, device
// models, monitors and tests drive it through this class.
//
// One machine exists at a time (machine::current()); many may be created and
// destroyed in sequence in one process. Constructing a machine puts the
// driver's globals back to their load-time state, so each machine starts a
// fresh driver.
//
// Threads and teardown: threads started by CreateThread, spawn() and user
// processes are joined by the destructor. The owner should stop the driver
// first (set the driver's `driver_state` to 0) so its thread leaves by itself;
// a thread still running when the machine is destroyed is ended at its next
// blocking host call (Delay, ChangeTask, WaitEventTimeout, MutexLock,
// DownRead/DownWrite) or busy-wait step (cpu_relax).
//
// One CPU: each thread has an interrupt flag. irq_save takes the machine-wide
// recursive "CPU" lock when the flag was set; interrupt handlers, host timer
// callbacks, schedule() callbacks and device models' scheduled callbacks run
// on the machine's interrupt thread with that lock held, so they never run
// inside an interrupt-off section. Everything else runs concurrently. A line
// that a thread's device access raises is delivered, its handlers done,
// before that thread goes on: right after the access with interrupts
// enabled, else right after the interrupt-off section ends.
//
// Devices: a device model (device_model.h) is installed into a slot and owned
// by the machine, which stops it before the interrupt thread ends.
//
// Time: one virtual clock, which never follows real time. It moves only
//  - by busy-wait steps: each cpu_relax costs `relax_ns`;
//  - by advance(ns), the explicit step of a test or model;
//  - by a jump to the next deadline when every thread of the machine waits.
// A deadline is a timer or schedule() callback, the end of a Delay or of a
// WaitEventTimeout, or the bound of wait_for(). So a test gives the same
// result however the host schedules its threads, and a long wait costs no
// real time: a 10-second timeout passes as soon as nothing else can happen.
//
// The threads of the machine: the interrupt thread, threads started by
// CreateThread and spawn(), user processes, the thread that created the
// machine, and any other thread from the moment it first calls into the
// machine (a clock read, irq_save, a host wait) until it ends. Each one either
// runs or waits in one of the machine's waits: the sleep of a host mutex or
// semaphore, ChangeTask of a task marked sleeping, Delay, WaitEventTimeout,
// the interrupt thread with nothing due, a busy-wait stopped at a due timer,
// join(), run_as_user(), wait_for() and settle(). A thread that blocks any
// other way (std::thread::join, a real sleep, a condition variable of its
// own) counts as running and holds the clock still; a thread of the test
// that waits for the machine must use wait_for() or settle().
//
// What falls due at one instant runs in turns: timers and callbacks first
// (in deadline order), then the machine's own threads (together), then, once
// those wait again, the threads of the test. So a test thread that wakes at a
// tick sees the driver thread's pass of that tick done.
//
// Code running with interrupts enabled never sees the clock pass the deadline
// of a timer that has not run. A busy-wait or advance() with interrupts
// enabled stops at each deadline on its way (a timer, another thread's sleep
// or timeout) until what fell due has run and waits again, as a preempted
// busy-wait would, and takes a raised interrupt before it goes on. With
// interrupts off the clock moves on, and what fell due runs once the CPU is
// free.
//
// When every thread waits and none has a deadline, nothing can ever happen:
// the machine reports each thread's wait on stderr and aborts (after
// `deadlock_ms` of real time in that state, in case a thread is about to
// enlist).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/pci_regs.h"
#include "platform/core.h"
#include "sim/host/device_model.h"

namespace sim {

struct machine_config {
    uint32_t ram_bytes = 64u << 20;           // physical RAM from address 0 (the first MiB is low memory)
    uint32_t user_bytes = 32u << 20;          // the user address range
    uint32_t relax_ns = 1000;                 // virtual time one cpu_relax step costs
    uint32_t deadlock_ms = 10'000;            // real time all threads may wait with no deadline before
                                              // the machine reports a deadlock and aborts
    bool abort_on_stall = false;              // abort too when the clock has stood still for a minute
                                              // while a thread runs (a hang), instead of reporting it once
    uint64_t cpu_hz = 2'000'000'000ull;       // GetCpuFreq
    uint32_t clflush_line = 64;               // cpuid cache-line size; 0 reports no CLFLUSH
    bool echo_board = false;                  // copy the debug board to stderr
    std::string fs_root;                      // FS_Service sandbox; empty: a fresh temporary directory,
                                              // removed with the machine
    uint32_t display_width = 1024;            // the host display record's initial mode
    uint32_t display_height = 768;
    uint32_t display_bpp = 32;
    uint32_t display_refresh = 60;
};

// The host's interrupt controller takes a 32-bit write into this window as an
// interrupt message: vector MSI_VECTOR_BASE + n in its data raises line n once.
inline constexpr uint64_t MSI_WINDOW = 0xFEE00000u;
inline constexpr uint64_t MSI_WINDOW_SIZE = 0x00100000u;
inline constexpr uint32_t MSI_VECTOR_BASE = 0x20;

inline constexpr uint32_t make_devfn(uint32_t slot, uint32_t function) { return (slot << 3) | function; }

// One PCI function: 256 bytes of configuration space and the mask of bits the
// driver may write. A function belongs to a device model (which declares its
// BARs and option ROM and sees its configuration accesses) or, for bridges
// and bare headers, to the machine alone.
class pci_function {
public:
    pci_function(uint8_t bus, uint8_t devfn);

    uint8_t bus() const { return bus_; }
    uint8_t devfn() const { return devfn_; }

    // Identity and header. class_code is the 24-bit class/subclass/prog-if.
    void set_ids(uint16_t vendor, uint16_t device, uint32_t class_code, uint8_t revision);
    void set_subsystem(uint16_t vendor, uint16_t device);
    void set_interrupt(uint8_t line, uint8_t pin);
    // Adds a capability with `body` bytes after its id/next header; returns its offset.
    uint8_t add_capability(uint8_t id, std::span<const uint8_t> body);
    uint8_t add_pm_capability();
    uint8_t add_pcie_capability(uint8_t port_type, uint8_t max_link_speed = 2, uint8_t max_width = 16);
    uint8_t add_msi_capability();
    // Offset of the first capability with this id; 0 when none.
    uint8_t capability(uint8_t id) const;

    // Raw configuration space (no masks, no hooks): for boards and models.
    uint8_t& config8(uint32_t reg) { return config_[reg & 0xFF]; }
    uint32_t get(uint32_t reg, unsigned size) const;
    void set(uint32_t reg, uint32_t value, unsigned size);
    // Which bits a configuration write may change (default: COMMAND, cache
    // line, latency, interrupt line, and the address bits of BARs).
    void set_write_mask(uint32_t reg, uint32_t mask, unsigned size);
    // The same for a register of host/pci_regs.h, at its width.
    uint8_t& config8(reg8 r) { return config8(r.offset); }
    template <typename T>
    T get(basic_reg<T> r) const
    {
        return static_cast<T>(get(r.offset, sizeof(T)));
    }
    template <typename T>
    void set(basic_reg<T> r, uint32_t value)
    {
        set(r.offset, value, sizeof(T));
    }
    template <typename T>
    void set_write_mask(basic_reg<T> r, uint32_t mask)
    {
        set_write_mask(r.offset, mask, sizeof(T));
    }

    // Configuration accesses as the driver sees them (masks, BAR sizing, and
    // the owning model's config_read/config_write).
    uint32_t config_read(uint32_t reg, unsigned size);
    void config_write(uint32_t reg, uint32_t value, unsigned size);

private:
    friend class machine;
    friend struct model_record;
    model_record* owner_ = nullptr;   // the model it belongs to
    uint8_t number_ = 0;              // its function number within the model
    uint8_t bus_;
    uint8_t devfn_;
    uint8_t config_[256] = {};
    uint8_t wmask_[256] = {};
    uint8_t next_cap_ = 0x40;
    uint8_t last_cap_ = 0;
};

struct syscall_record {
    uint32_t number;
    uintptr_t ebx, ecx, edx;
};

struct screen_record {
    uint32_t width, height, pitch;   // as passed to SetScreen
    uint32_t calls;
};

// After each SetScreen the host repaints its desktop into the linear
// framebuffer (the start of the display controller's memory BAR) at the
// given pitch, in the desktop's depth (5-6-5 at 16 bpp, else 8-8-8 in 32
// bits): this colour at each pixel.
struct desktop_pixel {
    uint8_t red, green, blue;
};
desktop_pixel desktop_picture(uint32_t x, uint32_t y);

// The host's boot cursor, first in its list and current from power-on: 32 x
// 32 with its hot spot at (1, 1), an opaque white square of this size at
// its top left and transparent elsewhere.
inline constexpr int BOOT_CURSOR_HOT = 1;
inline constexpr uint32_t BOOT_CURSOR_SQUARE = 12;

class machine {
public:
    explicit machine(const machine_config& config = {});
    ~machine();
    machine(const machine&) = delete;
    machine& operator=(const machine&) = delete;

    // The live machine, NULL when none.
    static machine* current();
    const machine_config& config() const;

    // ---- physical memory ----
    // RAM at physical 0..ram_bytes; a kernel pointer to RAM is ram() + phys.
    uint8_t* ram() const;
    uint32_t ram_size() const;
    // Host pointer of a physical address in RAM or in plain device memory
    // (VRAM), NULL elsewhere (MMIO, holes).
    void* phys_to_virt(uint64_t phys) const;
    // Physical address of a kernel pointer (RAM, mapped kernel space, device
    // memory) or of a user page the driver mapped with MapPage; ~0u when it
    // has none.
    uint32_t virt_to_phys(const void* p) const;
    // Copies to/from RAM or plain device memory (reads: the ROM too) as a test
    // pokes memory; false (nothing copied) when any byte of the range lies
    // elsewhere. Device models use model_host DMA instead.
    bool read_phys(uint64_t phys, void* dst, size_t n) const;
    bool write_phys(uint64_t phys, const void* src, size_t n);
    // Pages handed out by KernelAlloc/AllocPage and not freed.
    uint32_t pages_in_use() const;

    // ---- user processes ----
    void* user_alloc(uint32_t size);   // UserAlloc
    void user_free(void* p);
    uintptr_t user_base() const;
    uintptr_t user_limit() const;
    // Runs fn on a new user process (own task and pid) and returns its result.
    int run_as_user(const std::function<int()>& fn);
    // Calls a registered service from a user process with `request` as given
    // (its addresses are the caller's business). -1 when there is no such service.
    int call_service(const char* name, const service_request& request);
    // The same from the calling thread, which is the user process (one of
    // run_as_user or spawn) that makes the call.
    int call_service_here(const char* name, const service_request& request);
    // Calls a service with the input copied into user memory and the output
    // copied back from it; handle is the service's handle.
    int call_service(const char* name, uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output);

    // ---- PCI ----
    // A bare function the machine keeps (a header without BARs; devices with
    // BARs are models); the one already there when it is not a model's.
    pci_function& add_pci_function(uint8_t bus, uint8_t devfn);
    pci_function* find_pci(uint8_t bus, uint8_t devfn);
    // A host bridge at 0:0.0 (class 0x060000).
    pci_function& add_host_bridge(uint16_t vendor = 0x8086, uint16_t device = 0x29C0);
    // A PCI-to-PCI (PCIe port) bridge with a type 1 header forwarding to `secondary`..`subordinate`.
    pci_function& add_pci_bridge(uint8_t bus, uint8_t devfn, uint8_t secondary, uint8_t subordinate,
                                 uint8_t port_type = PCI_EXP_TYPE_UPSTREAM);
    // Host pointer of a plain memory BAR or of the ROM (bar 6); NULL otherwise.
    uint8_t* bar_memory(pci_function& f, int bar) const;

    // ---- device models ----
    // Installs a model in a slot: it declares its functions there and is
    // reset; the machine owns it until it is destroyed (see device_model.h for
    // the threading contract and the order of teardown).
    template <typename Model>
    Model& install(std::unique_ptr<Model> model, const model_slot& at)
    {
        Model& m = *model;
        install_model(std::move(model), at);
        return m;
    }
    void install_model(std::unique_ptr<device_model> model, const model_slot& at);
    // A reset of the device: its pending callbacks are dropped, its INTx
    // released, its functions' configuration spaces put back as they were
    // after install (bus mastering and MSI off), then the model's reset().
    void reset_device(device_model& model);
    // DMA and interrupt messages of models that were refused, oldest first
    // (the first MAX_DMA_FAULTS); dma_fault_count() counts all.
    static constexpr size_t MAX_DMA_FAULTS = 1024;
    std::vector<dma_fault> dma_faults() const;
    uint64_t dma_fault_count() const;

    // ---- interrupts ----
    // Level-triggered lines: a raised line is delivered to the handlers
    // attached to it when the CPU's interrupt flag allows; delivery repeats,
    // 1 us of virtual time after the last one, while the line stays high and
    // a handler claims it (non-zero result). A line is high while raise_irq
    // holds it or a model's INTx drives it. An interrupt message (MSI) is
    // delivered once.
    void raise_irq(uint32_t line);
    void lower_irq(uint32_t line);
    bool irq_level(uint32_t line) const;
    uint64_t irqs_delivered(uint32_t line) const;

    // ---- time ----
    uint64_t now_ns() const;
    uint32_t ticks() const;   // GetTimerTicks (100 Hz)
    // Moves the clock on by ns, as a busy-wait of that length would: with
    // interrupts enabled, each timer falling due on the way runs at its own
    // deadline before the clock goes further.
    void advance(uint64_t ns);
    // Tells the hang watch that the calling thread got on without waiting
    // (a fuzz harness between two inputs of a reader that never waits).
    void note_progress();
    // Runs fn on the interrupt thread (CPU lock held, interrupts off) once the
    // virtual clock reaches now + delay_ns, or time_ns: device models use it
    // for raster and engine timing. Callbacks due together run in the order
    // of their deadlines. Returns an id for cancel_scheduled; a callback
    // cancelled before it started never runs.
    uint32_t schedule(uint64_t delay_ns, std::function<void()> fn);
    uint32_t schedule_at(uint64_t time_ns, std::function<void()> fn);
    void cancel_scheduled(uint32_t id);
    // Waits, as a thread of the machine, until pred() holds or timeout_ns of
    // virtual time have passed; pred is looked at once the rest of the
    // machine has settled and whenever the clock has moved. Returns pred().
    bool wait_for(const std::function<bool()>& pred, uint64_t timeout_ns);
    // Waits until every other thread of the machine waits, without moving
    // the clock: whatever can happen now has happened. Called inside an
    // interrupt-off section it keeps the CPU, and a thread waiting for the
    // CPU counts as settled.
    void settle();

    // ---- threads ----
    // Runs fn on a new thread of the machine (a task of its own) and returns
    // its pid; it counts as a thread of the machine from this call on.
    uint32_t spawn(std::function<void()> fn);
    // Waits (a machine wait) until the spawned thread has ended.
    void join(uint32_t pid);

    // ---- services, display, board, files, system calls ----
    host_service_fn service(const char* name) const;
    uint32_t service_handle(const char* name) const;
    host_display& display();
    // A host cursor object (32 x 32 ARGB image, both from KernelAlloc) linked
    // into the display record's cursor list; DestroyObject frees it.
    host_cursor* create_cursor(int hot_x, int hot_y);
    screen_record screen() const;
    std::string board() const;
    void clear_board();
    std::string fs_root() const;
    // Sandbox path of a host path ("/log.txt" -> <root>/log.txt); empty when it
    // would leave the sandbox.
    std::string fs_path(const char* host_path) const;
    std::vector<syscall_record> syscalls() const;
    uint32_t destroyed_objects() const;   // DestroyObject calls

    // ---- CPU ----
    uint64_t clflush_count() const;
    bool cpu_held_by_me() const;          // the calling thread holds the CPU lock

    // ---- fault knobs ----
    // The nth allocation from now (1 = the next) fails, and `count` after it;
    // counts KernelAlloc, AllocPage, AllocKernelSpace and UserAlloc.
    void fail_allocations(uint32_t nth, uint32_t count = 1);
    uint32_t allocation_calls() const;
    // PCI configuration reads return all ones.
    void fail_pci_reads(bool fail);
    // The nth configuration read from now (1 = the next) returns all ones,
    // and `count` after it; counts every PciRead8/16/32.
    void fail_pci_read(uint32_t nth, uint32_t count = 1);
    uint32_t pci_read_calls() const;
    // PciApi reports that the bus cannot be scanned (-1).
    void set_pci_unavailable(bool unavailable);
    // AttachIntHandler refuses every handler (returns 0), as a host whose
    // interrupt controller cannot route the device's line.
    void refuse_irq_attach(bool refuse);

    struct impl;   // defined and used inside sim/host only

private:
    std::unique_ptr<impl> impl_;
};

// Try-read on a host read/write semaphore: true when taken for reading.
bool rwsem_try_read(host_rwsem* s);

}  // namespace sim
