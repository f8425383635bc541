// The thermal comparator and fan of the CIK chips (families 57 to 61), in
// the SMC register space as the driver's power management programs them:
// - BONAIRE and HAWAII: 0xC030000C holds the interrupt thresholds (high in
//   bits 15:8, low in 23:16, °C) with bits 24 and 25 masking the rise and the
//   fall; the chip comes up masked with the high threshold at 255. The fan
//   controller (sim/gpu/si/fan.h) sits at 0xC0300064 (static duty),
//   0xC0300068 (duty meaning 100 %), 0xC030006C (minimum, PWM mode) and
//   0xC0300008 bits 16:9 (the duty running); 0xC0300070 bits 2:0 keep the
//   tachometer's pulses per revolution less one;
// - KAVERI, KABINI and MULLINS: 0xC2100028 holds the thresholds as degrees
//   + 49 (high in bits 7:0, low in 15:8) with bits 24 and 25 enabling the
//   rise and the fall; they have no fan.
// BONAIRE's and HAWAII's memory sequencer keeps its I/O-debug words behind
// 0x2A44/0x2A48; their memory arbiter's timing sets are the Evergreen
// model's (sim/gpu/evergreen/mc_sequencer.h).
// A crossing of an armed threshold by the die temperature as the sensor
// reports it (sim/gpu/thermal.h) raises 230 or 231.
// The device adds this part to every chip of those families; its state
// starts afresh at each power-on, the knobs stay.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "sim/gpu/device.h"
#include "sim/gpu/si/fan.h"
#include "sim/gpu/si/power.h"

namespace sim::gpu {

class cik_power : public part {
public:
    static constexpr const char* PART = "cik power";
    static bool serves(uint32_t family);

    void install(device& d) override;

    // ---- for the CI SMC model ----
    // The SMC takes the fan (message 91, with its fan table's bytes as they
    // lie in its SRAM) or gives it back (92).
    void smc_fan_control(bool smc, std::span<const uint8_t> fan_table);

    // ---- knobs (kept across power-ons) ----
    // The board has no fan: nothing runs, the status reports no duty.
    void set_no_fan(bool none);
    // What the BIOS leaves in 0xC0300068 (255 unless set; 0: never programmed).
    void set_fan_duty100(uint8_t duty100);

    // ---- what the block does ----
    bool fan_under_smc() const;
    uint32_t fan_duty() const;
    std::optional<si_fan_table> fan_table() const;
    // The memory sequencer's I/O-debug word (0x2A44/0x2A48), 0 if never written.
    uint32_t io_debug_word(uint32_t index) const;

private:
    device* device_ = nullptr;
    fan_controller fan_;
    std::shared_ptr<mc_io_debug_words> io_debug_;
};

}  // namespace sim::gpu
