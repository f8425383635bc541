// The system management controller of the RV7xx chips (families 35 to 38)
// and of the discrete Evergreen, BTC and CAYMAN chips (39 to 43, 47 to 50):
// SRAM behind the window at 0x200/0x204 (the address with bit 16, aligned
// dwords, big-endian), run, clock and inactive bits in 0x208, the ten
// vector registers 0x218-0x23C and the mailbox 0x20C.
//
// It runs only once started (run and clock bits) over the family's built-in
// microcode at 0x100 and the chip's vectors; a running SMC answers the
// driver's messages, one that is stopped or was given anything else
// answers nothing. Running, it works on its state table: at 0xB000 on the
// RV7xx chips, where the header word at 0x10C of the later chips' images
// says on those (their header, 0x108 to 0x130, names every table area). It
// runs the initial state from the start and the driver state from
// SWITCH_TO_SW_STATE, and picks a level of that state (reported in bits 4-7
// of 0x66C): the top one when forced high (RV7xx message 66, or 131 with
// argument 1 in 0x81C), the lowest when restricted to it (21), at most the
// n-th after 130 with n, otherwise the level the load knob asks for. A halt
// makes it inactive until resumed. The later chips' SMC also takes the CAC,
// power-containment, display, ULV and long-term-average messages, and 132
// (back to the boot state), after which 0x6B28 bits 0-1 settle.
// The device adds this part to every chip of those families; the SRAM and
// the SMC's state start afresh at each reset, the knobs stay.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/gpu/device.h"

namespace sim::gpu {

// A level of the state the SMC runs, as it reads it from its memory.
struct smc_level {
    uint8_t arb_refresh_state;  // the level's arbiter set byte (offset 0)
    uint8_t mc_reg_set;         // the MC register data set it selects
    uint32_t sclk, mclk;        // 10 kHz units
    uint16_t vddc;              // mV
    uint8_t vddc_index;
    uint16_t vddci;             // mV
    uint8_t state_flags;
    uint8_t arb_set;            // CAYMAN: the arbiter refresh set (offset 115)
};
struct smc_state {
    bool valid = false;         // the SMC took a state from its table
    uint32_t table_offset = 0;  // which state of the table (e.g. 184 initial, 744 driver)
    uint8_t flags = 0;
    uint8_t level_count = 0;    // 3 on the RV770-type table, the state's own on CAYMAN (at most 16)
    std::vector<smc_level> levels;   // level_count of them
};

// What the later chips' SMC was told to do besides running states.
struct smc_features {
    bool display = false;               // 94 (true) / 93
    bool cac = false;                   // 83 / 84
    bool power_containment = false;     // 89 / 90
    bool long_term_average = false;     // 110 / 111
    bool ulv = false;                   // 98 / 99
    bool cac_configured = false;        // 122
    bool reset_to_boot = false;         // 132
};

class rv770_smc : public part {
public:
    static constexpr const char* PART = "rv770 smc";

    // Families whose SMC this is.
    static bool serves(uint32_t family);

    void install(device& d) override;

    // ---- knobs (kept across resets) ----
    // The SMC answers SMC_RESULT_FAILED to this message and ignores it.
    void refuse(uint8_t message);
    // A halt is acknowledged but the SMC never reports itself inactive.
    void set_never_inactive(bool never) { never_inactive_ = never; }
    // The level the SMC's load estimate picks when no level is forced
    // (0 idle .. the state's top level busy; a value past the state's levels
    // is a hardware report out of range and is reported as it is).
    void set_load_level(uint32_t level);
    // 0x6B28 bits 0-1 stay busy after message 132.
    void set_reset_stuck(bool stuck);

    // ---- what the SMC holds and did ----
    std::vector<uint8_t> sram(uint32_t address, uint32_t bytes) const;
    // A header word of the later chips' image (SMC address 0x108 + 4 n),
    // as the SRAM holds it now.
    uint32_t sram_dword(uint32_t address) const;
    bool executing() const;     // started over valid microcode and vectors
    bool halted() const;
    uint32_t current_level() const;
    smc_state running_state() const;
    smc_features features() const;
    // Messages written to the mailbox, in order, and the argument register
    // (0x81C) at each.
    std::vector<uint8_t> messages() const;
    std::vector<uint32_t> arguments() const;

    struct state;

private:
    device* device_ = nullptr;
    std::vector<uint8_t> refused_;
    bool never_inactive_ = false;
    bool reset_stuck_ = false;
    uint32_t load_level_ = 0;
    std::shared_ptr<state> state_;
};

}  // namespace sim::gpu
