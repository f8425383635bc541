// The power data of the Southern Islands boards' BIOS: the power table with
// its SI clock entries and sub-tables, the voltage objects (GPIO rails on
// the GDDR5 desktop board, SVI2 on the DDR3 mobile one), the leakage
// voltages SetVoltage gives per id, the engine-PLL divider and memory-PLL
// parameter queries, and the memory controller's register table.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/bios/atom_builder.h"
#include "sim/bios/atom_tables.h"
#include "sim/bios/powerplay.h"

namespace sim::bios {

// What the rest of the board's BIOS says that the power data follows.
struct si_power_facts {
    uint32_t family = 0;
    uint32_t engine_clock = 0, memory_clock = 0;   // boot, 10 kHz
    uint16_t vddc = 0;                             // boot, mV
    bool gddr5 = false;
};

// The VDDC each leakage id 0xFF01..0xFF04 stands for on the board.
std::array<uint16_t, 4> si_leakage_voltages(const si_power_facts& f);

// The power table's description: battery, boot, performance (listing 7
// clock indices, of which SI DPM takes the first 5), UVD and ACPI states
// with leakage ids among their VDDCs; dependency tables, DC limits, phase
// shedding, TDP figures, CAC leakage, the fan table and the extended
// header's VCE and UVD tables. `vddc_levels` above 0 gives the VDDC-on-mclk
// dependency table that many entries (the SVI2 board builds its VDDC table
// from it); `equal_fan_temperatures` writes one temperature three times.
powerplay si_powerplay(const si_power_facts& f, uint32_t vddc_levels = 0, bool equal_fan_temperatures = false);

// Voltage object info (format 3): GPIO look-up tables for VDDC, VDDCI, MVDDC
// and VDDC phase shedding, or SVI2 objects for VDDC and VDDCI. `vddc_levels`
// above 0 gives the GPIO VDDC object that many levels.
std::vector<voltage_object> si_voltage_objects(const si_power_facts& f, uint32_t vddc_levels = 0);

// The engine PLL's dividers for the clock (10 kHz) in work word 0: the post
// divider that puts clock x post into the VCO range (600 to 1200 MHz) in
// work word 2, and the feedback divider of that VCO frequency against the
// 27 MHz reference divided by ENGINE_REF_DIV + 1 (the query reports the
// divider less one): its whole part in work word 1, its 14-bit fraction in
// work word 3. Uses work words 0 to 3.
inline constexpr uint32_t ENGINE_REF_DIV = 1;
inline constexpr uint32_t ENGINE_PLL_FLAGS = 1;   // the post divider is in use
void engine_pll_dividers(atom_code& c);
// The clock those dividers give (the VCO over the post divider) in work word
// 4. Uses work words 4 and 5.
void engine_pll_clock(atom_code& c);
// ComputeMemoryEnginePLL (content 5) for the engine PLL: those dividers.
command_table si_engine_dividers();
// The memory PLL parameter query: post divider, VCO mode and bandwidth by
// clock range, the feedback divider (12-bit fraction), the DLL speed, and
// YCLK select when not in strobe mode.
command_table si_memory_pll_params();

// The memory-clock patch block: `registers` registers (0: the board's ten),
// 0x2a04 and 0x2a08 among them, with one data block per memory-clock range;
// one register keeps a value of its own in every range.
mc_reg_patch si_mc_reg_patch(const si_power_facts& f, uint32_t registers = 0);
// The memory-clock ranges (10 kHz) the patch block's blocks end at.
std::array<uint32_t, 3> si_memory_ranges(const si_power_facts& f);

}  // namespace sim::bios
