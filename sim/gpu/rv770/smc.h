// The system management controller of the RV7xx chips (families 35 to 38):
// 64 KiB of SRAM behind the window at 0x200/0x204 (the address with bit 16,
// aligned dwords, big-endian), run, clock and inactive bits in 0x208, the
// ten vector registers 0x218-0x23C and the mailbox 0x20C.
//
// It runs only once started (run and clock bits) over the family's built-in
// microcode at 0x100 and the chip's vectors; a running SMC answers the
// driver's messages, one that is stopped or was given anything else
// answers nothing. Running, it works on the state table at 0xB000: the
// initial state from the start, the driver state from SWITCH_TO_SW_STATE,
// and picks a level of that state (reported in bits 4-7 of 0x66C): the
// highest when forced high, the lowest when restricted to it, otherwise
// the level the load knob asks for. A halt makes it inactive until resumed.
// The device adds this part to every chip of those families; the SRAM and
// the SMC's state start afresh at each reset, the knobs stay.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/gpu/device.h"

namespace sim::gpu {

// A level of the state the SMC runs, as it reads it from its memory.
struct smc_level {
    uint8_t arb_refresh_state;
    uint32_t sclk, mclk;        // 10 kHz units
    uint16_t vddc;              // mV
    uint8_t vddc_index;
};
struct smc_state {
    bool valid = false;         // the SMC took a state from its table
    uint32_t table_offset = 0;  // which state of the table (184: initial, 744: driver)
    uint8_t flags = 0;
    std::array<smc_level, 3> levels{};
};

class rv770_smc : public part {
public:
    static constexpr const char* PART = "rv770 smc";

    void install(device& d) override;

    // ---- knobs (kept across resets) ----
    // The SMC answers SMC_RESULT_FAILED to this message and ignores it.
    void refuse(uint8_t message);
    // A halt is acknowledged but the SMC never reports itself inactive.
    void set_never_inactive(bool never) { never_inactive_ = never; }
    // The level the SMC's load estimate picks when no level is forced
    // (0 idle .. 2 busy; a value above 2 is a hardware report out of range).
    void set_load_level(uint32_t level);

    // ---- what the SMC holds and did ----
    std::vector<uint8_t> sram(uint32_t address, uint32_t bytes) const;
    bool executing() const;     // started over valid microcode and vectors
    bool halted() const;
    uint32_t current_level() const;
    smc_state running_state() const;
    // Messages written to the mailbox, in order.
    std::vector<uint8_t> messages() const;

    struct state;

private:
    device* device_ = nullptr;
    std::vector<uint8_t> refused_;
    bool never_inactive_ = false;
    uint32_t load_level_ = 0;
    std::shared_ptr<state> state_;
};

}  // namespace sim::gpu
