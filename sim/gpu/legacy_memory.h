// The memory controller of the legacy chips (families 0..17) as their BIOS
// posting meets it: the memory reports its power-up through the strobe
// control, a RAM reset's mode-register load brings it up, and VRAM answers
// through MM_INDEX/MM_DATA with the index's top bit set (the memory probe).
// Addresses past the board's memory, or any while the memory is down, read
// all ones and keep nothing.
#pragma once

#include <cstdint>

#include "sim/gpu/device.h"

namespace sim::gpu {

class legacy_memory : public part {
public:
    static constexpr const char* PART = "legacy memory";

    void install(device& d) override;

    // Knob: the board as no firmware posted it, now and after every reset:
    // no memory size, no display running, the memory down until its RAM
    // reset runs.
    void set_unposted(device& d, bool unposted);
    // Whether the memory is up (under the model's lock).
    bool powered() const { return powered_; }

private:
    void power_on(device& d);
    uint32_t vram_read(device& d, uint32_t address) const;
    void vram_write(device& d, uint32_t address, uint32_t value) const;

    bool unposted_ = false;
    bool powered_ = true;
};

}  // namespace sim::gpu
