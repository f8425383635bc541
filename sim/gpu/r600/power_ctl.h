// The on-chip power controller of the RV6xx chips and the RS780 class
// (families 28 to 34), which the driver's DPM runs without an SMC:
// - the engine PLL's change-done bit 29 of 0x600, set by a write that moves
//   the bypass bit and clear after any other write;
// - the level status 0x70C: with dynamic power management on, the target and
//   current level are the lowest enabled of levels 0-2, or the highest when
//   the load knob says the chip is busy; off, both read 0;
// - the RLC handshake of 0x7C4 (a request for the graphics clock is answered
//   at once);
// - on the RS780 class, the frequency/voltage controller's feedback divider
//   in 0x3074: the forced divider while 0x3044 forces it, else the end of the
//   programmed range 0x3040 the load picks (the starting divider of 0x3048
//   while no range is programmed).
// Steps, memory slots, level registers and voltage GPIOs keep what the driver
// writes; a level's engine clock is what its step's dividers make of the
// 27 MHz reference (RV610 and RV630 take the step's whole feedback divider,
// the later chips half of it). The device adds this part itself; its knob
// stays across resets.
#pragma once

#include <cstdint>

#include "sim/gpu/device.h"

namespace sim::gpu {

class r600_power_controller : public part {
public:
    static constexpr const char* PART = "r600-power";

    void install(device& d) override;

    // ---- knob (kept across resets) ----
    // The activity the controller measures: busy runs the highest enabled
    // level (and the top of the RS780 range), idle the lowest.
    void set_busy(bool busy) { busy_ = busy; }
    bool busy() const { return busy_; }

    // ---- what a test reads (RV6xx) ----
    // The engine clock (10 kHz) of level 0-3 from the engine-clock step its
    // level register names; 0 when that step is not enabled.
    uint32_t level_engine_clock(uint32_t level) const;

private:
    bool busy_ = false;
    device* device_ = nullptr;
};

// The part of a device of families 28 to 34, NULL for the others.
r600_power_controller* power_controller_of(device& d);

}  // namespace sim::gpu
