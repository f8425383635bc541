// The power block of the Southern Islands chips (families 52 to 56) beside
// their SMC, as the driver's power management programs it:
// - the power-management registers 0x780-0x828 keep what the driver writes
//   (0x780 bit 0: DPM on);
// - thermal: 0x700 (DPM event source, DPM threshold) and the temperature
//   source in 0x710 bits 27:20 keep what is written; 0x708 holds the
//   interrupt thresholds (high in bits 15:8, low in 23:16, °C) and bits 24
//   and 25 mask the rise and the fall. A crossing of an unmasked threshold
//   by the die temperature as the sensor reports it (0x714, 0 to 511 °C,
//   sim/gpu/thermal.h) raises 230 or 231. The chip comes up masked with the
//   high threshold at 255;
// - what the board's BIOS leaves for the memory clocks: the I/O-debug words
//   behind 0x2A44/0x2A48 (word 0xB bit 1: x16 devices), 0x2A54 and 0x2A58
//   bit 1 (the DLL on at or above, and below, the strobe ratio threshold),
//   0x2A64 bits 19:16 (that threshold) and 0x6CD4 bit 0 (stutter allowed);
// - the fan controller (sim/gpu/si/fan.h): 0x754 static duty, 0x758 the duty
//   meaning 100 %, 0x75C bits 7:0 the minimum and bits 13:11 the PWM mode,
//   0x770 bits 2:0 tachometer pulses per revolution less one, 0x704 bits 16:9
//   the duty the fan runs at, following the SMC's table at the sensor's
//   temperature while the SMC controls the fan.
// The memory arbiter's timing sets are the Evergreen model's
// (sim/gpu/evergreen/mc_sequencer.h).
// The device adds this part to every chip of those families; its state
// starts afresh at each power-on, the knobs stay.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sim/gpu/device.h"
#include "sim/gpu/si/fan.h"

namespace sim::gpu {

// The memory sequencer's I/O-debug words, written and read through the
// index 0x2A44 and the data 0x2A48 (a word never written reads 0); SI and
// CIK alike.
using mc_io_debug_words = std::map<uint32_t, uint32_t>;
void install_mc_io_debug(register_file& r, std::shared_ptr<mc_io_debug_words> words);

// What the board's BIOS leaves in the memory controller for the driver's
// memory-clock levels.
struct si_memory_setup {
    uint32_t io_debug_b;     // I/O-debug word 0xB (0x2A44/0x2A48)
    uint32_t misc5, misc6;   // 0x2A54, 0x2A58
    uint32_t misc7;          // 0x2A64
    uint32_t stutter;        // 0x6CD4
};

class si_power : public part {
public:
    static constexpr const char* PART = "si power";
    static bool serves(uint32_t family);

    void install(device& d) override;

    // ---- for the SMC model ----
    // The SMC takes the fan (message 91, with its fan table's bytes as they
    // lie in its SRAM) or gives it back (92).
    void smc_fan_control(bool smc, const std::vector<uint8_t>& fan_table);

    // ---- knobs (kept across power-ons) ----
    // The board has no fan: nothing runs, 0x704 reports no duty.
    void set_no_fan(bool none);
    // What the BIOS leaves in 0x758 (255 unless set; 0: never programmed).
    void set_fan_duty100(uint8_t duty100);
    // The memory settings (each chip's own unless set), from now on.
    void set_memory_setup(const si_memory_setup& setup);
    static si_memory_setup default_memory_setup(uint32_t family);

    // ---- what the block does ----
    bool dpm_on() const;
    bool fan_under_smc() const;
    // The duty 0x704 reports.
    uint32_t fan_duty() const;
    // The SMC's fan table as decoded when it took the fan.
    std::optional<si_fan_table> fan_table() const;

private:
    void apply_memory_setup();

    device* device_ = nullptr;
    fan_controller fan_;
    std::optional<si_memory_setup> memory_;
    std::shared_ptr<mc_io_debug_words> io_debug_;
};

}  // namespace sim::gpu
