// The CPU primitives of platform/cpu.h on the simulated machine: the
// interrupt flag (the machine's CPU lock), trapped MMIO, barriers, busy-wait
// steps on the virtual clock, cpuid and clflush, low memory, the user range.
#include <atomic>

#include "platform/cpu.h"
#include "sim/host/machine_impl.h"

namespace {

using sim::live;

constexpr uint32_t EFLAGS_IF = 0x200;
constexpr uint32_t CPUID_CLFLUSH = 1u << 19;
// FPU, TSC, CX8, CMOV, MMX, FXSR, SSE, SSE2
constexpr uint32_t CPUID_BASE_FEATURES = (1u << 0) | (1u << 4) | (1u << 8) | (1u << 15) | (1u << 23) | (1u << 24) |
                                         (1u << 25) | (1u << 26);

inline sim::mmio_ops* trapped(const volatile void* addr, uint32_t* offset)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    const int n = sim::trap_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        if (a - sim::traps[i].start < sim::traps[i].size) {
            *offset = static_cast<uint32_t>(a - sim::traps[i].start);
            return sim::traps[i].ops;
        }
    }
    return nullptr;
}

template <typename T>
T mmio_read(const volatile void* addr)
{
    uint32_t off;
    if (sim::mmio_ops* ops = trapped(addr, &off)) {
        const T value = static_cast<T>(ops->read(off, sizeof(T)));
        sim::after_device_access();
        return value;
    }
    return *static_cast<const volatile T*>(addr);
}

template <typename T>
void mmio_write(T value, volatile void* addr)
{
    uint32_t off;
    if (sim::mmio_ops* ops = trapped(addr, &off)) {
        ops->write(off, value, sizeof(T));
        sim::after_device_access();
        return;
    }
    *static_cast<volatile T*>(addr) = value;
}

}  // namespace

extern "C" {

// The interrupt flag is on every path of the driver: its two steps are kept
// with the other hot code (together, and off page boundaries where they can).
[[gnu::hot]] uint32_t irq_save()
{
    sim::thread_state& ts = sim::this_thread_state();
    if (ts.irq_off)
        return 0;
    // The clock's record of the thread is only needed when it has to wait.
    if (auto* m = live(); m && !m->cpu.try_acquire(ts.id))
        m->cpu.acquire(m->self());
    ts.irq_off = true;
    return EFLAGS_IF;
}

[[gnu::hot]] void irq_restore(uint32_t flags)
{
    sim::thread_state& ts = sim::this_thread_state();
    if (!(flags & EFLAGS_IF) || !ts.irq_off)
        return;
    ts.irq_off = false;
    if (auto* m = live()) {
        m->cpu.release(ts.id);
        if (m->raise_hint.load()) [[unlikely]]
            m->take_raised_interrupt("the end of an interrupt-off section, for an interrupt raised in it");
    }
}

bool irqs_enabled() { return !sim::this_thread_state().irq_off; }

uint8_t readb(const volatile void* addr) { return mmio_read<uint8_t>(addr); }
uint16_t readw(const volatile void* addr) { return mmio_read<uint16_t>(addr); }
uint32_t readl(const volatile void* addr) { return mmio_read<uint32_t>(addr); }
void writeb(uint8_t value, volatile void* addr) { mmio_write<uint8_t>(value, addr); }
void writew(uint16_t value, volatile void* addr) { mmio_write<uint16_t>(value, addr); }
void writel(uint32_t value, volatile void* addr) { mmio_write<uint32_t>(value, addr); }

void mb() { std::atomic_thread_fence(std::memory_order_seq_cst); }
void rmb() { std::atomic_thread_fence(std::memory_order_acquire); }
void wmb() { std::atomic_thread_fence(std::memory_order_release); }

void cpu_relax()
{
    auto* m = live();
    if (!m)
        return;
    m->advance_by(m->cfg.relax_ns);
    sim::exit_if_stopping();
}

void cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx)
{
    auto* m = live();
    const uint32_t line = m ? m->cfg.clflush_line : 64;
    uint32_t a = 0, b = 0, c = 0, d = 0;
    switch (leaf) {
    case 0:
        a = 1;
        b = 0x6D6C6556;   // "VelmorSimCPU"
        d = 0x6953726F;
        c = 0x5550436D;
        break;
    case 1:
        a = 0x000006F6;   // family 6
        b = line ? ((line / 8) & 0xFF) << 8 : 0;
        d = CPUID_BASE_FEATURES | (line ? CPUID_CLFLUSH : 0);
        break;
    case 0x80000000u:
        a = 0x80000000u;
        break;
    default:
        break;
    }
    *eax = a;
    *ebx = b;
    *ecx = c;
    *edx = d;
}

void clflush(const volatile void*)
{
    if (auto* m = live())
        m->clflushes.fetch_add(1, std::memory_order_relaxed);
}

void* low_mem(uint32_t phys)
{
    auto* m = live();
    if (!m || phys >= m->cfg.ram_bytes)
        return nullptr;
    return m->ram + phys;
}

uintptr_t user_range_base()
{
    auto* m = live();
    return m ? reinterpret_cast<uintptr_t>(m->user) : 0;
}

uintptr_t user_range_limit()
{
    auto* m = live();
    return m ? reinterpret_cast<uintptr_t>(m->user) + m->cfg.user_bytes : 0;
}

}  // extern "C"
