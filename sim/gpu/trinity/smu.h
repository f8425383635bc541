// The SMU of the TRINITY family (ARUBA, family 51) as the driver's power
// management meets it: the hardware lock at 0x220, the message register
// 0x22c with its response at 0x230 (cleared when a message is taken, then 1,
// 0xfe for an id it does not know, 0xff for one it refuses), the argument in
// SMC register 0xe0003040, and what the messages do: 0x102 starts or stops
// engine-clock DPM (0x678 bit 21), 0x104 forces a level, 0x41 releases it,
// 0x112 disables the top levels, 0x120/0x121 switch BAPM, 0x124 takes the
// UVD dividers of SMC 0x1f1a0. The running level (0x684 bits 7:4) is the
// forced one, else the load knob's among the levels whose enable byte in
// the records at SMC 0x1f000 + 32 * i is set and not disabled; 0 while DPM
// is stopped. The fuse-like SMC registers the driver reads (SVI mode
// 0x1f428, timer period 0x1f468, CAC window 0x1f920, minimum sclk divider
// 0xe0001004) are set at every reset from knobs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/gpu/device.h"

namespace sim::gpu {

class trinity_smu : public part {
public:
    static constexpr const char* PART = "trinity smu";

    void install(device& d) override;

    // ---- knobs (kept across resets) ----
    // The lock is never granted.
    void set_lock_never_granted(bool never) { lock_never_ = never; }
    // The SMU answers 0xff to this message and ignores it.
    void refuse(uint32_t message);
    // The SMU takes messages but never answers.
    void set_silent(bool silent) { silent_ = silent; }
    // The level the load estimate asks for when nothing is forced.
    void set_load_level(uint32_t level);
    // The SMC registers the driver reads as fuses: from now on and at
    // every reset.
    void set_svi_625_steps(bool on);
    void set_timer_period(uint32_t v);
    void set_cac_window(uint8_t bits);
    void set_min_sclk_divider_id(uint8_t did);

    // ---- what the SMU holds and did ----
    bool locked() const;
    bool dpm_running() const;
    bool bapm_on() const;
    uint32_t current_level() const;
    // Ids written to 0x22c in order, the argument each found and whether
    // the driver held the lock.
    struct message {
        uint32_t id, argument;
        bool locked;
    };
    std::vector<message> messages() const;
    // The UVD dividers the last 0x124 took (0 before any).
    uint32_t uvd_dividers() const;

    struct state;

private:
    void set_fuses();

    device* device_ = nullptr;
    bool lock_never_ = false;
    std::vector<uint32_t> refused_;
    bool silent_ = false;
    uint32_t load_level_ = 0;
    bool svi_625_ = false;
    uint32_t timer_period_ = 100;
    uint8_t cac_window_ = 16;
    uint8_t min_sclk_did_ = 8;
    std::shared_ptr<state> state_;
};

}  // namespace sim::gpu
