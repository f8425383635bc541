// The register behaviour of each chip generation: a generation installs its
// defaults, the handlers of the registers that act and its engines on a
// device. Families without a generation get the common part only (index/data
// pairs, posted defaults, the ROM switch) and no engines.
#pragma once

#include <cstdint>

namespace sim::gpu {

class device;

struct generation {
    const char* name;
    uint32_t first_family, last_family;
    void (*install)(device& d);
};

// NULL when the family has no generation yet.
const generation* find_generation(uint32_t family);

void install_r600(device& d);
// The interrupt ring's registers, which every family from R600 on shares.
void install_interrupt_ring(device& d);

}  // namespace sim::gpu
