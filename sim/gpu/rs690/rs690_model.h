// The pieces of the RS690 group's model (families 19 and 20) that sit on the
// model of families 18 to 26.
#pragma once

#include <cstdint>

#include "sim/gpu/device.h"

namespace sim::gpu {

// The memory controller behind the 0x78/0x7C pair, as the system firmware
// left it: VRAM is the UMA carve-out at 896 MiB of the GPU's address space
// (moved by a write of the framebuffer location), the K8 top-of-memory
// registers say where the carve-out is in system memory (the bus address of
// BAR 0, through which the CPU reaches it), and the controller reports idle.
// Behind it the IGP GART, its window in MC 0x101.
struct rs690_memory : part {
    static constexpr const char* PART = "rs690 memory";
    static bool serves(uint32_t family) { return family == 19 || family == 20; }
    void install(device& d) override;
};

}  // namespace sim::gpu
