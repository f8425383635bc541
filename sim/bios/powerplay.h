// The ATOM power table (data table 15) from a description of power states,
// at any of its revisions: the legacy mode list (1 to 3) or the state arrays
// (4 and 5 with fixed-size state entries, 6 with counted arrays). Clock
// entries follow the layout of the family that reads them. A fault on
// request writes the table the way a broken BIOS would.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/bios/atom_builder.h"

namespace sim::bios {

// One legacy mode (clocks in 10 kHz units).
struct powerplay_mode {
    uint32_t misc = 0, misc2 = 0;
    uint32_t sclk = 0, mclk = 0;
    uint8_t voltage_drop_index = 0;
    uint8_t pcie_lanes = 16;
    uint8_t vddci_index = 0;      // revision 3
};

// One clock level of a state (clocks in 10 kHz units, voltages in mV).
struct powerplay_clock {
    uint32_t sclk = 0, mclk = 0;
    uint16_t vddc = 0, vddci = 0;
};
// One state of the state arrays: its non-clock info and its levels.
struct powerplay_state {
    uint16_t classification = 0;
    uint32_t caps = 0;
    std::vector<powerplay_clock> clocks;
};

enum class powerplay_fault : uint8_t {
    none,
    clock_index_past_array,    // the last state names a clock entry past the array
    arrays_outside_table,      // the array offsets point past the table's end
    zero_entry_size,           // revisions 4 and 5: state entries of 0 bytes
    state_count_overstated,    // more states than the array holds
    truncated,                 // the table ends in the middle of the states
};

struct powerplay {
    uint8_t frev = 6;
    // Whose clock layout the entries use: IGPs carry the engine clock only,
    // families 57 and later no voltages, families 39 to 56 a VDDCI.
    uint32_t family = 0;
    bool igp = false;
    uint8_t thermal_type = 0, thermal_i2c_id = 0, thermal_i2c_addr = 0;
    uint8_t fan = 0, fan_min_rpm = 0, fan_max_rpm = 0;
    std::vector<powerplay_mode> modes;      // revisions 1 to 3
    std::vector<powerplay_state> states;    // revisions 4 to 6
    powerplay_fault fault = powerplay_fault::none;
};

table_bytes powerplay_table(const powerplay& p);

}  // namespace sim::bios
