// Dynamic power management of BARTS, TURKS and CAICOS: the Cypress scheme
// with clock and voltage rules that adjust a requested state before the
// switch (CAYMAN and later families call them by name), the chips'
// clock-gating register sequences, and the state copies the rules work on.
// Clocks are in 10 kHz units, voltages in mV.
#pragma once

#include <cstdint>

#include "asic/evergreen/dpm.h"

struct vazodu_device;
struct vazodu_ps;

// A register's bits selected by `mask` set to those of `value`.
struct btc_reg_write {
    uint32_t reg;
    uint32_t value;
    uint32_t mask;
};

// The largest clock of the table; 0 without a table or with an empty one.
void btc_get_max_clock_from_voltage_dependency_table(const vazodu_clock_voltage_dependency_table* table,
                                                     uint32_t* max_clock);
// Raises `voltage` to what the first entry at or above `clock` needs
// (capped at `max_voltage`), or to `max_voltage` when no entry reaches it.
void btc_apply_voltage_dependency_rules(const vazodu_clock_voltage_dependency_table* table, uint32_t clock,
                                        uint16_t max_voltage, uint16_t* voltage);
// The first listed clock at or above `request`, capped at `max_clock`;
// without a list, min(request, max_clock).
uint32_t btc_get_valid_clock(const uint32_t* values, uint32_t count, uint32_t max_clock, uint32_t request);
void btc_skip_blacklist_clocks(vazodu_device* rdev, uint32_t max_sclk, uint32_t max_mclk, uint32_t* sclk,
                               uint32_t* mclk);
void btc_adjust_clock_combinations(vazodu_device* rdev, const vazodu_clock_and_voltage_limits* max_limits,
                                   rv7xx_pl* pl);
// A level's VDDC and VDDCI raised to what its engine clock, its memory clock
// and the current display clock need (the board's dependency tables),
// within the limits.
void btc_apply_level_dependency_rules(vazodu_device* rdev, const vazodu_clock_and_voltage_limits& max, rv7xx_pl* pl);
void btc_apply_voltage_delta_rules(vazodu_device* rdev, uint16_t max_vddc, uint16_t max_vddci, uint16_t* vddc,
                                   uint16_t* vddci);

void btc_apply_register_sequence(vazodu_device* rdev, const btc_reg_write* seq, uint32_t count);

// The chips' clock-gating sequences (btc_dpm_sequences.cpp).
enum class btc_cg_sequence { cg_defaults, mgcg_defaults, cg_on, cg_off, mgcg_on, mgcg_off };
struct btc_reg_sequence {
    const btc_reg_write* rows;
    uint32_t count;
};
btc_reg_sequence btc_clock_gating_sequence(uint32_t family, btc_cg_sequence which);
// Whether the chip's switches of graphics and medium-grain clock gating are
// known; without them the chip runs with clock gating left off.
bool btc_clock_gating_known(uint32_t family);
void btc_apply_clock_gating_sequence(vazodu_device* rdev, btc_cg_sequence which);

void btc_update_current_ps(vazodu_device* rdev, const vazodu_ps* rps);
void btc_update_requested_ps(vazodu_device* rdev, const vazodu_ps* rps);

bool btc_dpm_vblank_too_short(vazodu_device* rdev);
// Adjusts the power manager's requested state into the power info's
// requested copy: limits, level ordering, blacklisted clocks, clock ratios,
// voltage dependencies and deltas, DC compatibility and gen2 flags.
int btc_dpm_pre_set_power_state(vazodu_device* rdev);
void btc_dpm_post_set_power_state(vazodu_device* rdev);
uint32_t btc_dpm_get_sclk(vazodu_device* rdev, bool low);
uint32_t btc_dpm_get_mclk(vazodu_device* rdev, bool low);

// Dispatch entries (display changes are Cypress's).
int btc_dpm_init(vazodu_device* rdev);
void btc_dpm_setup_asic(vazodu_device* rdev);
int btc_dpm_enable(vazodu_device* rdev);
void btc_dpm_disable(vazodu_device* rdev);
int btc_dpm_set_power_state(vazodu_device* rdev);
void btc_dpm_fini(vazodu_device* rdev);
// The running level (0x66C bits 4-7) of the current state; 0 past the high.
uint32_t btc_dpm_get_current_sclk(vazodu_device* rdev);
uint32_t btc_dpm_get_current_mclk(vazodu_device* rdev);
// The running level of the current (adjusted) state into the debug file.
void btc_dpm_print_performance_level(vazodu_device* rdev, void* out);
// The running level `pl` (the one the GPU's profile index names, NULL when
// that index lies past the current state's levels) into a debug file.
void btc_print_running_level(vazodu_device* rdev, const rv7xx_pl* pl, void* out);
void btc_dynamic_pcie_gen2(vazodu_device* rdev, bool enable);

// The engine clocks the BTC and CAYMAN engine PLLs may be set to.
const uint32_t* btc_valid_sclks(uint32_t* count);
