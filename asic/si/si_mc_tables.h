// The three tables the SI SMC reads beside its state table when it changes
// clocks: the engine-PLL divider table (so that it can compute engine clocks
// itself), the memory arbiter's DRAM timing sets per level, and the MC
// register table (memory-sequencer values per memory clock, which the SMC
// writes into the sequencer's low-power register set). Also the arbiter-set
// switches of enable and disable. Every multi-byte field is big-endian.
#pragma once

#include <cstdint>

struct vazodu_device;
struct vazodu_ps;
struct rv7xx_pl;

// The divider table is CAYMAN's (ni_spll_table): frequency words for engine
// clock 512 x i, then the spread-spectrum words.
namespace si_smc_tables {
// The arbiter table: the set in use (10 F0, 11 F1) in the first byte, then
// 12-byte sets: DRAM timing, DRAM timing 2, refresh rate, burst time, 2 pad.
inline constexpr uint32_t ARB_HEADER_BYTES = 4;
inline constexpr uint32_t ARB_SET_BYTES = 12;
inline constexpr uint32_t ARB_SET_DRAM_TIMING = 0;
inline constexpr uint32_t ARB_SET_DRAM_TIMING_2 = 4;
inline constexpr uint32_t ARB_SET_REFRESH_RATE = 8;
inline constexpr uint32_t ARB_SET_BURST_TIME = 9;
// Set 0 serves the initial state; the driver state's levels take 3 on. The
// firmware's count of sets is not known to the driver: it writes 0 to 7 only.
inline constexpr uint32_t ARB_SET_DRIVER = 3;
inline constexpr uint32_t ARB_SETS_USED = 8;

// The MC register image's value sets: 0 initial, 1 ACPI, 2 ULV, 3 on the
// driver state's levels.
inline constexpr uint32_t MC_SET_INITIAL = 0, MC_SET_ACPI = 1, MC_SET_ULV = 2, MC_SET_DRIVER = 3;
}  // namespace si_smc_tables

// ---- engine-PLL divider table ----
// -22 without a table address; an engine clock whose dividers cannot be had,
// or a failing copy, also turns power containment off.
int si_init_smc_spll_table(vazodu_device* rdev);

// ---- arbiter sets ----
// The arbiter's F0 timings copied into F1 and F1 made the set in use.
int si_initial_switch_from_arb_f0_to_f1(vazodu_device* rdev);
// The arbiter table's header names F1.
int si_init_arb_table_index(vazodu_device* rdev);
// Back to F0 from the set the header names (nothing when it is F0 already).
int si_force_arb_f0(vazodu_device* rdev);
// The level's timing set as the BIOS programs the arbiter for its clocks.
int si_level_arb_timings(vazodu_device* rdev, const rv7xx_pl& level, uint8_t* set);

// ---- MC register table ----
// Built from the BIOS's MC register table while dynamic AC timing is on;
// any failure turns dynamic AC timing off and is returned.
int si_init_mc_timing_table(vazodu_device* rdev);
// The value set (valid columns, in column order) of the entry covering the
// level's memory clock; the last entry above every entry's maximum.
void si_mc_regs_for_level(vazodu_device* rdev, const rv7xx_pl& level, uint8_t* set);
// Value sets 3 on of `image` for the state's levels: -22 for a state with no
// level or more than the image holds.
int si_mc_regs_for_state(vazodu_device* rdev, vazodu_ps* state, uint8_t* image);
// The whole image (addresses, sets for the boot state) to the SMC.
int si_populate_mc_reg_table(vazodu_device* rdev, vazodu_ps* boot_state);
// The driver-state sets of a new state to the SMC.
int si_upload_mc_reg_table(vazodu_device* rdev, vazodu_ps* new_state);
