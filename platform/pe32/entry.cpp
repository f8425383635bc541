// The image's entry point on the real host and its system-call gate.
#include "platform/core.h"

extern "C" uint32_t CORE_API driver_entry(uint32_t action, const char* cmdline);

extern "C" uint32_t CORE_API driver_entry_pe(uint32_t action, const char* cmdline)
{
    return driver_entry(action, cmdline);
}

extern "C" uint32_t host_syscall(uint32_t number, uintptr_t ebx, uintptr_t ecx, uintptr_t edx)
{
    uint32_t result;
    asm volatile("int $0x40" : "=a"(result) : "a"(number), "b"(ebx), "c"(ecx), "d"(edx) : "memory");
    return result;
}
