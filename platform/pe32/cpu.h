// CPU primitives of the real host: inline assembly and volatile accesses.
#pragma once

#include <cstdint>

// This is the interrupt-enable bit of EFLAGS, tested by irqs_enabled() in a pushed copy of the
// flags.
inline constexpr uint32_t X86_EFLAGS_IF = 0x200;

inline uint32_t irq_save()
{
    uint32_t flags;
    // The flags are pushed before cli, so the result holds the interrupt state from before the
    // call. In a nested save that state is already "off", and the inner restore leaves interrupts
    // off. The memory clobber stops the compiler from moving memory accesses out of the protected
    // stretch.
    asm volatile("pushfl; popl %0; cli" : "=r"(flags) : : "memory");
    return flags;
}
inline void irq_restore(uint32_t flags)
{
    // popfl loads the whole flags word, not just the interrupt bit, so pass only a value that
    // irq_save() returned.
    asm volatile("pushl %0; popfl" : : "r"(flags) : "memory", "cc");
}
inline bool irqs_enabled()
{
    uint32_t flags;
    asm volatile("pushfl; popl %0" : "=r"(flags));
    return flags & X86_EFLAGS_IF;
}

// In these six accessors volatile makes the compiler emit each access, at the width of the type.
inline uint8_t readb(const volatile void* a) { return *static_cast<const volatile uint8_t*>(a); }
inline uint16_t readw(const volatile void* a) { return *static_cast<const volatile uint16_t*>(a); }
inline uint32_t readl(const volatile void* a) { return *static_cast<const volatile uint32_t*>(a); }
inline void writeb(uint8_t v, volatile void* a) { *static_cast<volatile uint8_t*>(a) = v; }
inline void writew(uint16_t v, volatile void* a) { *static_cast<volatile uint16_t*>(a) = v; }
inline void writel(uint32_t v, volatile void* a) { *static_cast<volatile uint32_t*>(a) = v; }

inline uint8_t inb(uint16_t port)
{
    uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
inline uint16_t inw(uint16_t port)
{
    uint16_t v;
    asm volatile("inw %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
inline uint32_t inl(uint16_t port)
{
    uint32_t v;
    asm volatile("inl %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
inline void outb(uint8_t v, uint16_t port) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }
inline void outw(uint16_t v, uint16_t port) { asm volatile("outw %0, %1" : : "a"(v), "Nd"(port)); }
inline void outl(uint32_t v, uint16_t port) { asm volatile("outl %0, %1" : : "a"(v), "Nd"(port)); }

// A locked add of zero to the top of the stack is a full barrier on x86 and leaves the stack data
// unchanged.
inline void mb() { asm volatile("lock; addl $0,0(%%esp)" : : : "memory", "cc"); }
inline void rmb() { mb(); }
// x86 keeps ordinary stores in order, so only the compiler has to be held back here.
inline void wmb() { asm volatile("" : : : "memory"); }
inline void cpu_relax() { asm volatile("pause" : : : "memory"); }
inline void cpuid(uint32_t leaf, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d)
{
    // ECX is set to 0, so a leaf with subleaves answers for subleaf 0. All four pointers are
    // written.
    asm volatile("cpuid" : "=a"(*a), "=b"(*b), "=c"(*c), "=d"(*d) : "a"(leaf), "c"(0));
}
inline void clflush(const volatile void* p) { asm volatile("clflush %0" : "+m"(*(volatile char*)p)); }

inline void* low_mem(uint32_t phys) { return reinterpret_cast<void*>(0x80000000u + phys); }

inline uintptr_t user_range_base() { return 0; }
inline uintptr_t user_range_limit() { return 0x80000000u; }
