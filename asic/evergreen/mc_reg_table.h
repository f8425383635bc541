// The memory-controller register tables of Cypress, BTC and CAYMAN DPM:
// per memory-clock band, the sequencer timing values the SMC programs when
// it changes the memory clock, built from the BIOS's AC-timing program
// (Cypress) or its register table (BTC, CAYMAN), and their big-endian SMC
// images with one data set per SMC level. The sequencer's S0/S1 register
// sets switch around the measurement.
#pragma once

#include <cstdint>

#include "asic/evergreen/dpm.h"

struct vazodu_device;
struct vazodu_ps;

namespace mc_reg_image {

inline constexpr uint32_t COUNT = 0;
inline constexpr uint32_t ADDRESSES = 4;
// The RV770-type layout of Cypress and BTC: 16 pairs, 5 data sets; SI's
// has the same pairs and 20 sets.
inline constexpr uint32_t CYPRESS_DATA = ADDRESSES + 4 * CYPRESS_MC_REGISTER_COUNT;
inline constexpr uint32_t CYPRESS_SET_BYTES = 4 * CYPRESS_MC_REGISTER_COUNT;
inline constexpr uint32_t CYPRESS_SETS = 5;
inline constexpr uint32_t CYPRESS_BYTES = CYPRESS_DATA + CYPRESS_SETS * CYPRESS_SET_BYTES;
inline constexpr uint32_t SI_SETS = 20;
inline constexpr uint32_t SI_BYTES = CYPRESS_DATA + SI_SETS * CYPRESS_SET_BYTES;
// CI's: the same pairs, one data set per memory level.
inline constexpr uint32_t CI_SETS = 6;
inline constexpr uint32_t CI_BYTES = CYPRESS_DATA + CI_SETS * CYPRESS_SET_BYTES;
// CAYMAN's: 32 pairs, 20 data sets.
inline constexpr uint32_t NI_DATA = ADDRESSES + 4 * NI_MC_REGISTER_COUNT;
inline constexpr uint32_t NI_SET_BYTES = 4 * NI_MC_REGISTER_COUNT;
inline constexpr uint32_t NI_SETS = 20;
inline constexpr uint32_t NI_DRIVER_LEVELS = NI_SETS - 2;
inline constexpr uint32_t NI_BYTES = NI_DATA + NI_SETS * NI_SET_BYTES;
// Data sets: 0 the initial state, 1 ACPI, 2 onwards the driver state's levels.
inline constexpr uint32_t SET_INITIAL = 0, SET_ACPI = 1, SET_DRIVER = 2;

static_assert(CYPRESS_BYTES == 388 && CYPRESS_DATA + SET_DRIVER * CYPRESS_SET_BYTES == 196);
static_assert(SI_BYTES == 1348);
static_assert(CI_BYTES == 452);
static_assert(NI_BYTES == 2692 && NI_DATA + SET_DRIVER * NI_SET_BYTES == 388);

}  // namespace mc_reg_image

// Sequencer requests (0x2A68 bits 0-3).
enum mc_seq_request : uint32_t {
    MC_SEQ_SUSPEND = 4,
    MC_SEQ_SWITCH_TO_S1 = 5,
    MC_SEQ_SWITCH_TO_S0 = 6,
    MC_SEQ_RESUME = 10,
};

// The builders never fail: without usable BIOS data they clear the power
// info's MC-register-table flag and the levels then name no data set.
void cypress_init_mc_reg_table(vazodu_device* rdev);
void btc_init_mc_reg_table(vazodu_device* rdev);
void ni_init_mc_reg_table(vazodu_device* rdev, ni_mc_reg_table* table);
// The builders' second half: the table from the BIOS's register table, with
// the write-control and PMG registers the SMC also needs derived from the
// BIOS's MISC1 and MISC3 columns. False when the BIOS table or the derived
// registers do not fit (BTC keeps fewer than 16 registers, CAYMAN 32).
// SI's builder also keeps fewer than 16, refuses a BIOS table of 16 at once
// and adds MISC1's high half for 0x28D0 without GDDR5: 0, or -12/-22 with
// dynamic AC timing turned off.
struct atom_mc_reg_table;
bool btc_mc_reg_table_from_bios(vazodu_device* rdev, const atom_mc_reg_table& bios, cypress_mc_reg_table* table);
bool ni_mc_reg_table_from_bios(vazodu_device* rdev, const atom_mc_reg_table& bios, ni_mc_reg_table* table);
int si_init_mc_reg_table_from_bios(vazodu_device* rdev, cypress_mc_reg_table* table);
// CI's builder may fill all 16 registers, the derived ones included, and
// copies the sequencer's second channel set too; `patch` (may be NULL) runs
// on the BIOS's columns, their low-power addresses set, before anything is
// derived, and refuses the table by returning false. 0, or -12/-22 or the
// BIOS read's error; the caller's capability flag is left alone.
int ci_init_mc_reg_table_from_bios(vazodu_device* rdev, bool gddr5, cypress_mc_reg_table* table,
                                   bool (*patch)(vazodu_device*, cypress_mc_reg_table*));

// Every memory channel in turn: whether each answered `code` in time (a
// time-out is not an error; the sequencer goes on by itself).
bool cypress_wait_mc_sequencer_response(vazodu_device* rdev, uint32_t code);
void cypress_switch_mc_to_s0(vazodu_device* rdev, vazodu_ps* boot_ps);

// The valid registers' values (big-endian) of the band that covers the
// clock, in register order, to consecutive dwords of `dest`.
void cypress_select_mc_data(const cypress_mc_reg_table& table, uint32_t mclk, uint8_t* dest);
void ni_select_mc_data(const ni_mc_reg_table& table, uint32_t mclk, uint8_t* dest);
// The valid registers' values of one entry (nothing for an entry the table
// does not have), and the register count and valid pairs at an image's start.
void cypress_mc_entry_data(const cypress_mc_reg_table& table, uint32_t entry, uint8_t* dest);
void cypress_put_mc_addresses(const cypress_mc_reg_table& table, uint8_t* image);

// 0 or the SRAM copy's error (-22 past the SRAM end or misaligned).
int cypress_populate_mc_reg_table(vazodu_device* rdev, vazodu_ps* boot_ps);
int cypress_upload_mc_reg_table(vazodu_device* rdev, vazodu_ps* new_ps);
// CAYMAN's image, kept by its caller: the boot state's and a new state's
// level memory clocks, at most NI_DRIVER_LEVELS of them (-22 beyond).
int ni_populate_mc_reg_table(vazodu_device* rdev, const ni_mc_reg_table& table, const uint32_t* boot_mclks,
                             uint32_t levels, uint8_t* image);
int ni_upload_mc_reg_table(vazodu_device* rdev, const ni_mc_reg_table& table, const uint32_t* mclks,
                           uint32_t levels, uint8_t* image);
