// The memory sequencer and arbiter of the discrete Evergreen, BTC and
// CAYMAN chips (families 39 to 43, 47 to 50), of the Southern Islands chips
// (52 to 56) and of BONAIRE and HAWAII (57, 60) as their power management
// drives them.
//
// Sequencer: a request written to 0x2A68 (bits 0-3: 4 suspend the memory
// clock, 5 switch to register set S1, 6 to S0, 10 resume; bits 24-31 the
// strobe code) is taken by every memory channel, and each answers it in
// bits 8-15 of 0x2A68 as read while that channel is selected (0x2000 bits
// 4-5, on families 42 and 43 0x20A0 bits 8-10): one channel on CEDAR, four on
// 42 and 43, two on the others. A set switch takes effect only while the
// memory clock is suspended; 0x29F4 bit 16 is set while S0 is in use.
// Arbiter: four register sets F0 to F3 (timing, timing 2 at 0x2774/0x2778,
// 0x27F0/0x27FC, 0x27F4/0x2800, 0x27F8/0x2804; burst times in 0x2808),
// the one in use chosen by 0x27E8 bits 0-7 (10 to 13) while 0x25BC bits
// 0-3 enable the switch.
// The state starts afresh at each power-on; the knob stays.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/gpu/device.h"

namespace sim::gpu {

class mc_sequencer : public part {
public:
    static constexpr const char* PART = "mc sequencer";
    static bool serves(uint32_t family);

    void install(device& d) override;

    // ---- knob (kept across power-ons) ----
    // The channels never answer and no set switch happens.
    void set_silent(bool silent);

    // ---- what the sequencer and arbiter did ----
    struct request {
        uint8_t code;
        uint8_t strobe;
    };
    std::vector<request> requests() const;
    bool using_s0() const;
    bool memory_clock_suspended() const;
    // 10 to 13: F0 to F3.
    uint32_t arbiter_set() const;
    // The DRAM timings the memory runs with: those of the set in use.
    struct timings {
        uint32_t dram_timing, dram_timing2, burst_time;
        bool operator==(const timings&) const = default;
    };
    timings in_force() const;

    struct state;

private:
    device* device_ = nullptr;
    bool silent_ = false;
    std::shared_ptr<state> state_;
};

}  // namespace sim::gpu
