// Facts about the CPU, read once at load by detect_cpu.
#pragma once

#include <cstdint>

extern uint32_t cache_line_size;   // 0 without CLFLUSH
extern uint32_t cpu_khz;
void detect_cpu();
