// CPU primitives the driver stands on: the interrupt flag, MMIO and port I/O,
// barriers, cpuid, clflush and the fixed kernel mapping of low memory.
// platform/pe32/cpu.h implements them for the real host with inline assembly;
// the simulated machine implements them in sim/host (the register apertures
// of its GPU are trapped, so a register is only ever reached through these).
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include "platform/pe32/cpu.h"
#else
extern "C" {
// interrupt flag
uint32_t irq_save();                 // disables interrupts, returns the previous flags
void irq_restore(uint32_t flags);
bool irqs_enabled();

// MMIO
uint8_t readb(const volatile void* addr);
uint16_t readw(const volatile void* addr);
uint32_t readl(const volatile void* addr);
void writeb(uint8_t value, volatile void* addr);
void writew(uint16_t value, volatile void* addr);
void writel(uint32_t value, volatile void* addr);

// port I/O
uint8_t inb(uint16_t port);
uint16_t inw(uint16_t port);
uint32_t inl(uint16_t port);
void outb(uint8_t value, uint16_t port);
void outw(uint16_t value, uint16_t port);
void outl(uint32_t value, uint16_t port);

// barriers and the like
void mb();
void rmb();
void wmb();
void cpu_relax();                    // pause: one step of a busy-wait
void cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
void clflush(const volatile void* addr);

// kernel address of low physical memory (the first MiB)
void* low_mem(uint32_t phys);

// the range of addresses that belongs to user processes
uintptr_t user_range_base();
uintptr_t user_range_limit();        // one past the last user address
}
#endif

// Interrupts off for the life of the guard; the previous state comes back at
// scope end, whatever path leaves it.
class irq_guard {
public:
    irq_guard() : flags_(irq_save()) {}
    ~irq_guard() { irq_restore(flags_); }
    irq_guard(const irq_guard&) = delete;
    irq_guard& operator=(const irq_guard&) = delete;

private:
    uint32_t flags_;
};

// True when [addr, addr + len) lies inside the user range, without overflow.
inline bool user_range_ok(uintptr_t addr, uint64_t len)
{
    const uint64_t base = user_range_base();
    const uint64_t limit = user_range_limit();
    return addr >= base && addr <= limit && len <= limit - addr;
}
