// Facts about the CPU.
#include "host/cpu_info.h"

#include "platform/core.h"
#include "platform/cpu.h"

uint32_t cache_line_size;
uint32_t cpu_khz;

void detect_cpu()
{
    constexpr uint32_t EDX_CLFLUSH = 1u << 19;
    uint32_t eax, ebx, ecx, edx;
    cpuid(1, &eax, &ebx, &ecx, &edx);
    // EBX bits 15:8 give the CLFLUSH line size in 8-byte units.
    cache_line_size = (edx & EDX_CLFLUSH) ? ((ebx >> 8) & 0xFF) * 8 : 0;
    cpu_khz = static_cast<uint32_t>(GetCpuFreq() / 1000);
}
