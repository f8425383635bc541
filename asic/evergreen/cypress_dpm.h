// Dynamic power management of the discrete Evergreen chips (CEDAR to the
// CYPRESS class) on their RV770-type SMC, and the pieces BTC and CAYMAN
// build on: the state table's levels, initial and ACPI states, voltage
// tables, table locations, the driver-state upload, the memory arbiter's
// burst times, and the small register routines of enable, disable and a
// switch. Clocks are in 10 kHz units, voltages in mV.
#pragma once

#include <cstdint>

#include "asic/evergreen/dpm.h"
#include "asic/rv770/smc_regs.h"

struct vazodu_device;
struct vazodu_ps;

namespace cypress_smc {

// Where the SMC firmware's header tells the driver to put things.
inline constexpr uint16_t HEADER_SOFT_REGISTERS = 0x108;
inline constexpr uint16_t HEADER_STATE_TABLE = 0x10C;
inline constexpr uint16_t HEADER_MC_REGISTER_TABLE = 0x120;
inline constexpr uint16_t SRAM_END = 0x8000;

// Soft registers, from the soft-register area's start.
inline constexpr uint16_t SOFT_REG_MC_REG_TABLE_PRESENT = 0x64;
inline constexpr uint16_t SOFT_REG_MVDD_CHANGE_TIME = 0x68;
inline constexpr uint16_t SOFT_REG_MCLK_SWITCH_LIMIT = 0x78;
inline constexpr uint16_t SOFT_REG_MC_BLOCK_DELAY = 0x90;
inline constexpr uint16_t SOFT_REG_CHIP_GROUP = 0xA0;

inline constexpr rv770_smc::smc_message MSG_NO_DISPLAY = rv770_smc::smc_message(93);
inline constexpr rv770_smc::smc_message MSG_HAS_DISPLAY = rv770_smc::smc_message(94);

// Arbiter sets and MC register sets the levels name.
inline constexpr uint8_t ARB_INITIAL = 10;
inline constexpr uint8_t ARB_DRIVER_FIRST = 11;
inline constexpr uint8_t MC_SET_INITIAL = 0;
inline constexpr uint8_t MC_SET_ACPI = 1;
inline constexpr uint8_t MC_SET_DRIVER_FIRST = 2;

}  // namespace cypress_smc

// ---- the state table (cypress_dpm.cpp) ----
int cypress_get_table_locations(vazodu_device* rdev);
// The table address a header word of the SMC firmware names: 0, the SRAM
// read's error, or -22 for one that is no 16-bit address inside the SRAM.
int cypress_read_table_address(vazodu_device* rdev, uint16_t header, uint32_t* address);
int cypress_construct_voltage_tables(vazodu_device* rdev);
int cypress_fill_smc_voltage_tables(vazodu_device* rdev, rv770_smc_statetable* table);
// The voltage tables, thermal protection type and system flags that open
// the state table.
void cypress_fill_smc_table_header(vazodu_device* rdev, rv770_smc_statetable* table);
int cypress_get_mvdd_configuration(vazodu_device* rdev);
int cypress_build_smc_level(vazodu_device* rdev, const rv7xx_pl* pl, rv770_smc_hw_performance_level* level,
                            uint8_t watermark);
int cypress_build_smc_mclk(vazodu_device* rdev, uint32_t memory_clock, rv770_smc_mclk_value* mclk,
                           bool strobe_mode, bool dll_state_on);
void cypress_build_smc_mvdd(vazodu_device* rdev, uint32_t memory_clock, rv770_smc_voltage_value* voltage);
// The first entry at or above `voltage`: 0, or -22 with an empty table or
// none high enough (the record is left as it was then).
int cypress_voltage_value(const voltage_step_table& table, uint16_t voltage, rv770_smc_voltage_value* value);
uint8_t cypress_strobe_mode_code(vazodu_device* rdev, uint32_t memory_clock);
uint8_t cypress_mclk_ratio_index(vazodu_device* rdev, uint32_t memory_clock, bool strobe_mode);
// The same by the step table: Cypress's or (btc_steps) the one of BTC and later.
uint8_t cypress_mclk_ratio(uint32_t memory_clock, bool strobe_mode, bool btc_steps);
uint8_t cypress_mpll_bias_code(vazodu_device* rdev, uint32_t fb_whole);
int cypress_build_initial_state(vazodu_device* rdev, vazodu_ps* boot_ps, rv770_smc_statetable* table);
int cypress_build_acpi_state(vazodu_device* rdev, rv770_smc_statetable* table);
// The table's thermal type, system flags, voltages, initial, ACPI and
// driver states, copied whole to the state-table start.
// `extend`, when given, completes the table before it is copied.
int cypress_init_smc_table(vazodu_device* rdev, vazodu_ps* boot_ps,
                           void (*extend)(vazodu_device*, rv770_smc_statetable*) = nullptr);
int cypress_upload_sw_state(vazodu_device* rdev, vazodu_ps* new_ps);
uint32_t cypress_burst_time(vazodu_device* rdev, uint32_t engine_clock, uint32_t memory_clock);
void cypress_program_memory_timing(vazodu_device* rdev, vazodu_ps* new_ps);

// ---- dispatch entries and shared routines (cypress_dpm_sequences.cpp) ----
int cypress_dpm_init(vazodu_device* rdev);
void cypress_dpm_setup_asic(vazodu_device* rdev);
int cypress_dpm_enable(vazodu_device* rdev);
void cypress_dpm_disable(vazodu_device* rdev);
int cypress_dpm_set_power_state(vazodu_device* rdev);
void cypress_dpm_display_configuration_changed(vazodu_device* rdev);
bool cypress_dpm_vblank_too_short(vazodu_device* rdev);
void cypress_dpm_fini(vazodu_device* rdev);

// 0, or -22 unless the SMC answered 1.
int cypress_notify_smc_display_change(vazodu_device* rdev, bool has_display);
void cypress_gfx_clock_gating(vazodu_device* rdev, bool enable);
void cypress_mg_clock_gating(vazodu_device* rdev, bool enable);
void cypress_spread_spectrum(vazodu_device* rdev, bool enable);
void cypress_dynamic_pcie_gen2(vazodu_device* rdev, bool enable);
void cypress_start_dpm(vazodu_device* rdev);
void cypress_sclk_control(vazodu_device* rdev, bool enable);
void cypress_mclk_control(vazodu_device* rdev, bool enable);
void cypress_set_display_gap(vazodu_device* rdev);
// Firmware, table locations, the state table (completed by `extend`) and
// the MC register sets, then the SMC started, told there is no display, and
// the clock controls and DPM switched on; 0 or the failing step's error.
int cypress_start_smc_dpm(vazodu_device* rdev, vazodu_ps* boot_ps,
                          void (*extend)(vazodu_device*, rv770_smc_statetable*) = nullptr);
// A switch to `new_ps` through the halted SMC; `while_halted`, when given,
// runs before the new state is uploaded.
int cypress_switch_state(vazodu_device* rdev, vazodu_ps* new_ps, vazodu_ps* old_ps,
                         void (*while_halted)(vazodu_device*, vazodu_ps*) = nullptr);
// Back-bias, dynamic spread spectrum, thermal protection, the sample
// periods and thresholds, the display gap and the voltage-change controls.
void cypress_program_power_management(vazodu_device* rdev);
void cypress_write_response_soft_registers(vazodu_device* rdev);
