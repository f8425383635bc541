// The power data of the Sea Islands discrete board's BIOS: the power table
// with its CI clock entries (clocks and PCIe link, no voltages) and
// sub-tables, the voltage objects (VDDC over SVI2, VDDCI and MVDDC switched
// by GPIO), the leakage voltages of the virtual ids 0xFF01..0xFF08 both ways
// the chip's code asks them (GetVoltageInfo working a voltage out of the
// engine clock, or the profiling table's bins) and the power GPIO pins.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/bios/atom_builder.h"
#include "sim/bios/atom_objects.h"
#include "sim/bios/atom_tables.h"
#include "sim/bios/powerplay.h"

namespace sim::bios {

// What the rest of the board's BIOS says that the power data follows.
struct ci_power_facts {
    uint32_t family = 0;
    uint32_t engine_clock = 0, memory_clock = 0;   // boot, 10 kHz
    uint16_t vddc = 0, vddci = 0, mvdd = 0;        // boot, mV
};

// How the board's power data is spoiled or varied.
struct ci_power_variant {
    bool profiling_leakage = false;    // no EVV capability: leakage by the profiling table
    bool leakage_unknown = false;      // every leakage answer is the virtual id itself
    bool clocks_over_arrays = false;   // 9 distinct engine clocks, 7 memory clocks
    bool empty_video_tables = false;   // VCE, UVD, SAMU and ACP tables without records
    uint32_t vddc_levels = 0;          // above 0: the VDDC-on-mclk dependency (the SVI2 rail's levels)
    uint32_t gpio_levels = 0;          // above 0: the GPIO VDDCI and MVDDC objects' levels
};

// The power table: battery (ULV), boot, performance (three clock indices),
// UVD and ACPI states; leakage ids among the dependency, limit, phase-
// shedding, video and CAC leakage voltages; TDP figures, fan, PPM and
// PowerTune tables.
powerplay ci_powerplay(const ci_power_facts& f, const ci_power_variant& v = {});

// Voltage object info (format 3): VDDC as an SVI2 rail, VDDCI and MVDDC as
// GPIO look-up tables.
std::vector<voltage_object> ci_voltage_objects(const ci_power_facts& f, uint32_t gpio_levels = 0);

// The chip's leakage id as SetVoltage reports it, and the profiling table
// whose bins it falls into: VDDC for all eight virtual ids, VDDCI for two.
constexpr uint16_t CI_CHIP_LEAKAGE_ID = 75;
asic_profiling ci_leakage_profiling(const ci_power_facts& f, bool unknown = false);

// GetVoltageInfo: the EVV query (mode 9) answers the voltage the engine
// clock in the block needs, or (`unknown`) the virtual id itself.
command_table ci_voltage_info(bool unknown = false);

// The GPIO pins of the power code: AC/DC switch (0x3C), regulator hot
// (0x3D) and the PCC pin (0x3E).
std::vector<gpio_pin> ci_power_gpio_pins();

}  // namespace sim::bios
