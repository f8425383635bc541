// The system management controller of BONAIRE and HAWAII (families 57 and
// 60): 256 KiB of big-endian SRAM behind the window at 0x200/0x204 (an index
// from 0x80000000 on reaches its registers; 0x240 bit 0 moves the index on by
// 4 after each data access), its reset (0x80000000 bit 0), clock
// (0x80000004 bit 0), program counter (0x80000370) and boot status
// (0xC0000004 bit 7, set from power-on), and its messages (0x250, argument
// and queried value in 0x290, answer in 0x254, which each message write
// zeroes).
//
// It starts only with reset released and the clock on, over the jump word
// 0xE0008040 at SRAM 0 and the code of the chip's built-in image at 0x20000
// (the image's data part, from 0x3E000 on, holds the tables the driver
// fills); its program counter then leaves the boot code (above 0x200FF) and
// it raises bit 0 of the firmware-flags word at SRAM 0x3F800. A running SMC
// answers 1 to the driver's messages and keeps what they switch on and off;
// a stopped one never answers. It runs, among the levels of the DPM table
// the header names, the lowest its engine and memory masks (325, 326) enable
// (the highest under the load knob; a mask of one bit forces that level),
// the boot level while that DPM is off, and holds a level while frozen
// (393/395 until 394/396); it reports them in 0xC0200014 (engine bits 20:16,
// memory bits 11:8) and the PCIe level (forced by 327 until 328) in
// 0xC02000F0 bits 27:24, and answers 512 and 513 with the running levels'
// clocks from the table. Messages 91 and 92 hand the fan to its fan table
// and back (sim/gpu/cik/power.h). While it runs it shows the memory
// arbiter's set in force (sim/gpu/evergreen/mc_sequencer.h) in bits 15:8 of
// its scratch word 0x80000424, which keeps the last it showed once it stops.
// Writes to the firmware's code while it runs, and accesses between the
// SRAM end and the registers, are faults.
// The device adds this part to those chips; SRAM and the SMC's state start
// afresh at each reset, the knobs stay.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/gpu/device.h"
#include "sim/gpu/smc_model.h"

namespace sim::gpu {

// The argument is 0x290's.
using ci_smc_message = smc_message;
// "firmware code", "outside SRAM".
using ci_smc_fault = smc_fault;

// What the firmware switches on and off at the driver's messages.
enum class ci_smc_feature : uint8_t {
    cac,
    fan_control,
    one_display,
    ulv,
    bapm,
    voltage_control,
    thermal_control,
    pcie_dpm,
    sclk_dpm,
    mclk_dpm,
    uvd_dpm,
    vce_dpm,
    tdc_limit,
    package_power_limit,
    sclk_frozen,
    mclk_frozen,
    deep_sleep,
    thermal_sclk_dpm,
    regulator_hot_interrupt,
    count,
};

class ci_smc : public smc_model {
public:
    static constexpr const char* PART = "ci smc";
    static constexpr uint32_t SRAM_BYTES = 256 << 10;
    // The program counter of the running firmware, past the boot code.
    static constexpr uint32_t RUNNING_PC = 0x20400;

    static bool serves(uint32_t family) { return family == 57 || family == 60; }

    void install(device& d) override;

    // ---- knobs (kept across resets; and smc_model's) ----
    // The started firmware stops at this program counter (0: it runs): it
    // raises no flag and answers nothing.
    void stall_at(uint32_t pc);
    // The load asks for the highest enabled level rather than the lowest.
    void set_high_load(bool high);

    // ---- what the SMC holds and did (and smc_model's) ----
    bool executing() const;
    uint32_t program_counter() const;
    bool feature(ci_smc_feature f) const;

    struct state;

private:
    uint32_t stall_pc_ = 0;
    bool high_load_ = false;
    std::shared_ptr<state> state_;
};

}  // namespace sim::gpu
