// The system management controller of the Southern Islands chips (families
// 52 to 56): 128 KiB of big-endian SRAM behind the window at 0x200/0x204
// (an index from 0x80000000 on reaches its system-control registers; 0x228
// bit 0 moves the index on by 4 after each data access), its reset
// (0x80000000 bit 0) and clock (0x80000004 bit 0; bit 24 reads whether it is
// active), and its messages (0x22C, argument 0x884, answer in 0x230, which
// each message write zeroes).
//
// It runs only with reset released and the clock on, over the jump word
// 0x0E004040 at SRAM 0 and the chip's built-in microcode at 0x10000, whose
// header words (0x1000C to 0x10048) name its table areas. A running SMC
// answers 1 to the driver's messages; a stopped one never answers. 16 halts
// it (inactive until resumed by 128 then 17); 32 runs the driver state of
// its state table, which it decodes itself, and it reports the level it
// runs in 0x798 bits 7:4: the lowest within the count 130 set, up to the
// level the load knob asks for, the top one while 131 forces it. 91 and 92
// hand the fan to it and back. Writes to the driver state, the MC register
// table or the TDP words while it runs unhalted are faults.
// The device adds this part to every chip of those families; SRAM and the
// SMC's state start afresh at each reset, the knobs stay.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/lib/reg.h"
#include "sim/gpu/device.h"

namespace sim::gpu {

// A message as an SMC of this kind (SI, CI) took it, and an access through
// its window that it did not allow.
struct smc_message {
    uint16_t id;
    uint32_t argument;           // the argument register when the message was written
    bool operator==(const smc_message&) const = default;
};
struct smc_fault {
    uint32_t address;
    std::string what;
};

// What the SMC models of this kind keep besides their firmware's own state:
// SRAM, the messages sent and the faults.
struct smc_memory {
    // What SRAM holds at power-on: not zero, so that a table the driver did
    // not write is seen.
    static constexpr uint8_t POWER_ON_FILL = 0xA5;
    explicit smc_memory(uint32_t bytes) : sram(bytes, POWER_ON_FILL) {}
    std::vector<uint8_t> sram;
    std::vector<smc_message> messages;
    std::vector<smc_fault> faults;
};

// The SRAM window of an SMC of this kind: an index below `registers_from`
// reaches the big-endian SRAM word at index & ~3, an index from it on goes
// where it went before; the access-control bit moves the index on by 4
// after each data access.
struct smc_sram_window {
    index_data window;
    reg32 access_cntl;
    field auto_increment;
    uint32_t registers_from;
};

class smc_model : public part {
public:
    // ---- knobs (kept across resets) ----
    // The SMC answers 0xFF to this message and ignores it.
    void refuse(uint16_t message);
    // A running SMC takes messages but never answers one.
    void set_silent(bool silent);

    // ---- what the SMC holds and did ----
    std::vector<uint8_t> sram(uint32_t address, uint32_t bytes) const;
    uint32_t sram_dword(uint32_t address) const;
    std::vector<smc_message> messages() const;
    std::vector<smc_fault> faults() const;

protected:
    // The window over `memory_`: an access past the SRAM is an "outside
    // SRAM" fault; `before_store` sees each SRAM word's address before it is
    // written.
    void install_window(register_file& r, const smc_sram_window& w, std::function<void(uint32_t)> before_store);
    bool refused(uint16_t message) const;

    device* device_ = nullptr;
    bool silent_ = false;
    std::shared_ptr<smc_memory> memory_;

private:
    std::vector<uint16_t> refused_;
};

// A level of a state as the SMC reads it from its table.
struct si_smc_level {
    uint8_t mc_set;              // AC timing index
    uint8_t display_watermark;
    uint8_t pcie_gen;
    uint8_t strobe;
    uint8_t mc_flags;
    uint32_t activity_thresholds;
    uint32_t sample_period;
    uint32_t sclk_words[6];      // 0x600, 0x604, 0x608, 0x60C, 0x620, 0x624
    uint32_t sclk;               // 10 kHz
    uint32_t mclk_words[9];      // 0x2BB4, 0x2BB8, 0x2BBC, 0x2BC0, 0x2BC4, 0x2BA0, 0x2BA4, 0x2BCC, 0x2BD0
    uint32_t mclk;               // 10 kHz
    uint16_t vddc;               // mV
    uint8_t vddc_index;
    uint8_t phase_shed_index;
    uint16_t mvdd;
    uint8_t mvdd_index;
    uint16_t vddci;
    uint8_t vddci_index;
    uint16_t std_vddc;
    uint8_t std_vddc_index;
    uint8_t state_flags;
    uint8_t arb_set;
    uint32_t sq_throttle, sq_throttle_2;
    uint32_t max_powered_cu;     // stored least significant byte first
    uint8_t max_pulse_skip, near_tdp_dec, above_safe_inc, below_safe_inc;
    uint16_t power_efficiency_ratio;
};

struct si_smc_sw_state {
    bool valid = false;          // the state fits in SRAM and counts 1 to 16 levels
    uint32_t table_offset = 0;   // within the state table: 184 initial, 336 ACPI, 488 ULV, 640 driver
    uint8_t flags = 0;
    uint8_t level_count = 0;
    std::vector<si_smc_level> levels;
};

// The argument is 0x884's.
using si_smc_message = smc_message;
// "driver state", "MC register table", "TDP limits", "outside SRAM".
using si_smc_fault = smc_fault;

class si_smc : public smc_model {
public:
    static constexpr const char* PART = "si smc";
    static constexpr uint32_t SRAM_BYTES = 128 << 10;
    // Where states begin in the state table.
    static constexpr uint32_t INITIAL_STATE = 184, ACPI_STATE = 336, ULV_STATE = 488, DRIVER_STATE = 640;

    static bool serves(uint32_t family) { return family >= 52 && family <= 56; }

    void install(device& d) override;

    // ---- knobs (kept across resets; and smc_model's) ----
    // A halt is acknowledged but the SMC stays active.
    void set_never_inactive(bool never);
    // The level the load asks for when none is forced (0 idle).
    void set_load_level(uint32_t level);

    // ---- what the SMC holds and did (and smc_model's) ----
    bool executing() const;
    bool halted() const;
    uint32_t current_level() const;
    si_smc_sw_state running_state() const;
    // A state of the table that the header in SRAM names now, decoded as the
    // SMC would.
    si_smc_sw_state decode_state(uint32_t table_offset) const;
    // The state table's address as the header in SRAM names it now.
    uint32_t state_table() const;
    bool fan_controlled_by_smc() const;

    struct state;

private:
    bool never_inactive_ = false;
    uint32_t load_level_ = 0;
    std::shared_ptr<state> state_;
};

}  // namespace sim::gpu
