// The pieces of the RS690 group's model (families 19 and 20) that sit on the
// model of families 18 to 26.
#pragma once

namespace sim::gpu {

class device;

// The memory controller behind the 0x78/0x7C pair, as the system firmware
// left it: VRAM is the UMA carve-out at 896 MiB of the GPU's address space
// (moved by a write of the framebuffer location), the K8 top-of-memory
// registers say where the carve-out is in system memory (the bus address of
// BAR 0, through which the CPU reaches it), and the controller reports idle.
void install_rs690_mc(device& d);

}  // namespace sim::gpu
