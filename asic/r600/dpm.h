// Dynamic power management shared by RV6xx, the RS780 class and RV7xx (and
// called by name by the later families): the readers of the ATOM power table
// (data table 15) with its state arrays and extended sub-tables, the state
// printers, display-timing queries, the controller's timer and threshold
// arithmetic, predicates, PCIe helpers and the thermal late-enable; and the
// field operations, waits and start sequence of the R600-class power
// controller that RV6xx and RS780 drive directly.
#pragma once

#include <cstdint>

#include "host/lib/byte_reader.h"

struct vazodu_device;
struct vazodu_ps;
struct vazodu_clock_voltage_dependency_table;

// ---- the power table's state arrays ----

// The header of the state-array table, checked against the table's bounds.
// Every entry the walk below hands out lies wholly inside `table`.
struct r600_power_table {
    byte_reader table;
    uint8_t num_states;
    uint8_t state_entry_size;     // 1 + one clock-info index per level
    uint8_t clock_info_size;
    uint8_t non_clock_info_size;
    uint16_t state_array;
    uint16_t clock_info_array;
    uint16_t non_clock_info_array;
};

// Finds data table 15 and reads its header: -EINVAL when the table is
// absent or its header does not fit.
int r600_power_table_open(vazodu_device* rdev, r600_power_table* t);
// The number of levels each state names (0 when the states carry none).
inline int r600_power_table_levels(const r600_power_table& t)
{
    return t.state_entry_size ? t.state_entry_size - 1 : 0;
}
// State i's non-clock info into `ps`: caps, classification and
// classification2, and the UVD clocks when the entry carries them (else 0).
// -EINVAL, `ps` untouched, when i is past the state count or the state entry
// or its non-clock entry lies outside the table.
int r600_power_table_state(const r600_power_table& t, int i, vazodu_ps* ps);
// The clock-info entry level j of state i names, as a view of exactly
// clock_info_size bytes; -EINVAL when the index or the entry lies outside.
int r600_power_table_clock_info(const r600_power_table& t, int i, int j, byte_reader* out);
// A 24-bit clock of the table: a 16-bit low part, then the high byte.
inline uint32_t r600_power_table_clock24(const byte_reader& r, uint64_t at)
{
    return r.le16(at) | uint32_t(r.u8(at + 2)) << 16;
}

// The state array of the DPM record from the table. `build` makes the
// family's private record of state i (its non-clock info already in `ps`,
// which it may adjust) or returns NULL for a state it cannot use. Only
// states with a private record are kept, each in the next slot, so the core
// never picks a state without levels; the boot and UVD states are found by
// classification. -EINVAL without the table or when no boot state is left.
using r600_state_builder = void* (*)(vazodu_device* rdev, const r600_power_table& t, int i, vazodu_ps* ps);
int r600_parse_power_states(vazodu_device* rdev, r600_state_builder build);
// The same over a table already opened.
int r600_parse_power_states_of(vazodu_device* rdev, const r600_power_table& t, r600_state_builder build);
// Starts the device's state list with room for `count` states, none kept.
int r600_begin_power_states(vazodu_device* rdev, uint32_t count);
// Keeps `ps` as the list's next state; a boot or UVD state becomes the device's.
void r600_keep_power_state(vazodu_device* rdev, const vazodu_ps& ps);
// Frees every state's private record and the state array.
void r600_free_power_states(vazodu_device* rdev);

// ---- the counted state arrays (content revision 6) ----

// The state array (a count, then per state its level count, its non-clock
// index and that many clock indices), the clock-info and the non-clock
// arrays (a count and an entry size each, then the entries) as bounded
// views: an entry is found by index and read only inside its array.
struct r600_counted_power_table {
    byte_reader states;          // from the count byte
    uint32_t num_states;
    byte_reader clocks;          // the entries
    uint32_t clock_count, clock_size;
    byte_reader non_clocks;
    uint32_t non_clock_count, non_clock_size;

    // Clock-info entry `index`, clock_size bytes; false when it is not in
    // the array.
    bool clock(uint32_t index, byte_reader* out) const;
    // Non-clock entry `index`: the entries lie 24 bytes apart whatever size
    // the array names (the size says which of their fields exist); false
    // when it is not in the array.
    bool non_clock(uint32_t index, byte_reader* out) const;
};
// Finds data table 15 and its arrays: -EINVAL when the table is absent or
// an array's header lies outside it.
int r600_counted_power_table_open(vazodu_device* rdev, r600_counted_power_table* out);
// Non-clock entry `index` into `ps`: classification, capabilities,
// classification2, and the UVD clocks when the array's entries are longer
// than 12 bytes (else 0); false, `ps` untouched, when it is not in the array.
bool r600_counted_state_info(const r600_counted_power_table& t, uint32_t index, vazodu_ps* ps);
// The family's private record of a state into ps->ps_priv (left NULL for a
// state it cannot use), from the state's non-clock info (already in `ps`)
// and its clock indices (a view of exactly their count); 0 or an error that
// ends the walk.
using r600_counted_state_builder = int (*)(vazodu_device* rdev, const r600_counted_power_table& t,
                                           const byte_reader& clock_indices, vazodu_ps* ps);
// The state array of the DPM record from the counted arrays: a state whose
// non-clock entry lies outside its array is left out, and so is one `build`
// gives no record, so the core never picks a state without levels. -EINVAL
// when a state entry runs past the array or no boot state is left; -ENOMEM;
// or `build`'s error. The states kept so far stay for the caller to free.
int r600_parse_counted_power_states(vazodu_device* rdev, const r600_counted_power_table& t,
                                    r600_counted_state_builder build);
// The engine and memory clocks of the device's VCE states from the clock
// entries they name (24-bit clocks at bytes 0 and 3); 0 without the table
// (NULL) or for an index outside the array.
void r600_counted_vce_state_clocks(vazodu_device* rdev, const r600_counted_power_table* t);

// ---- PowerPlay readers ----

int r600_get_platform_caps(vazodu_device* rdev);
int r600_parse_dependency_table(vazodu_clock_voltage_dependency_table* table, const byte_reader& bytes);
int r600_parse_extended_power_table(vazodu_device* rdev);
void r600_free_extended_power_table(vazodu_device* rdev);

// ---- printers ----

void r600_dpm_print_class_info(uint32_t class_, uint32_t class2);
void r600_dpm_print_cap_info(uint32_t caps);
void r600_dpm_print_ps_status(vazodu_device* rdev, vazodu_ps* ps);

// ---- display timing ----

uint32_t r600_dpm_get_vblank_time(vazodu_device* rdev);   // us, 0xffffffff without a lit CRTC
// r600_dpm_get_vrefresh (Hz, 0 without a lit CRTC) is the power-management core's (device/vazodu.h).

// ---- arithmetic ----

void r600_calculate_u_and_p(uint32_t i, uint32_t r_c, uint32_t p_b, uint32_t* p, uint32_t* u);
int r600_calculate_at(uint32_t t, uint32_t h, uint32_t fh, uint32_t fl, uint32_t* tl, uint32_t* th);

// ---- predicates and hooks ----

bool r600_is_uvd_state(uint32_t class_, uint32_t class2);
bool r600_is_internal_thermal_sensor(uint32_t thermal_type);
int r600_dpm_pre_set_power_state(vazodu_device* rdev);
void r600_dpm_post_set_power_state(vazodu_device* rdev);
int r600_dpm_late_enable(vazodu_device* rdev);

// ---- PCIe ----

inline constexpr uint32_t VAZODU_PCIE_SPEED_50 = 0x2;
inline constexpr uint32_t VAZODU_PCIE_SPEED_80 = 0x4;
uint32_t r600_get_pcie_gen_support(vazodu_device* rdev, uint32_t sys_mask, uint32_t asic_gen, uint32_t default_gen);
uint16_t r600_get_pcie_lane_support(vazodu_device* rdev, uint16_t asic_lanes, uint16_t default_lanes);
uint8_t r600_encode_pci_lane_width(uint32_t lanes);
// For platforms that may turn the PLL off in L1: the link's PLL and its
// buffer power down in L1/L2/L3 and the receiver's front end may shut off
// (PCIE register space).
void r600_pcie_pll_off_in_l1(vazodu_device* rdev);

// ---- the power controller (RV6xx, RS780) ----

enum r600_power_level : uint32_t {
    R600_POWER_LEVEL_LOW = 0,
    R600_POWER_LEVEL_MEDIUM = 1,
    R600_POWER_LEVEL_HIGH = 2,
    R600_POWER_LEVEL_CTXSW = 3,
};
inline constexpr uint32_t R600_PM_NUMBER_OF_SCLK_STEPS = 20;
inline constexpr uint32_t R600_PM_NUMBER_OF_MCLK_SLOTS = 4;
inline constexpr uint32_t R600_PM_NUMBER_OF_TREND_STEPS = 15;
enum r600_display_watermark : uint32_t {
    R600_DISPLAY_WATERMARK_LOW = 0,
    R600_DISPLAY_WATERMARK_HIGH = 1,
};

void r600_pm_dynamic_enable(vazodu_device* rdev, bool enable);
bool r600_pm_dynamic_enabled(vazodu_device* rdev);
void r600_pm_static_enable(vazodu_device* rdev);
void r600_pm_thermal_protection_enable(vazodu_device* rdev, bool enable);
void r600_pm_pcie_gen2_enable(vazodu_device* rdev, bool enable);
void r600_pm_stop(vazodu_device* rdev);
void r600_pm_sclk_control_enable(vazodu_device* rdev, bool enable);
void r600_pm_select_trend(vazodu_device* rdev, uint32_t mode);
void r600_pm_gfx_clock_gating_enable(vazodu_device* rdev, bool enable);
void r600_pm_mclk_control_enable(vazodu_device* rdev, bool enable);
void r600_pm_spll_bypass_on(vazodu_device* rdev);
void r600_pm_spll_bypass_enable(vazodu_device* rdev, bool enable);
void r600_pm_wait_spll_change(vazodu_device* rdev);
void r600_pm_set_61c_count(vazodu_device* rdev, uint32_t value);
void r600_pm_set_61c_unit(vazodu_device* rdev, uint32_t value);
void r600_pm_set_mpll_lock_time(vazodu_device* rdev, uint32_t value);
void r600_pm_set_mpll_reset_time(vazodu_device* rdev, uint32_t value);
void r600_pm_sclk_step_set_post_div(vazodu_device* rdev, uint32_t step, uint32_t value);
void r600_pm_sclk_step_set_fb_div(vazodu_device* rdev, uint32_t step, uint32_t value);
void r600_pm_sclk_step_set_ref_div(vazodu_device* rdev, uint32_t step, uint32_t value);
void r600_pm_sclk_step_set_time(vazodu_device* rdev, uint32_t step, uint32_t value);
void r600_pm_sclk_step_post_div_enable(vazodu_device* rdev, uint32_t step, bool enable);
void r600_pm_sclk_step_bit30(vazodu_device* rdev, uint32_t step, bool on);
void r600_pm_sclk_step_enable(vazodu_device* rdev, uint32_t step, bool enable);
void r600_pm_set_voltage_time(vazodu_device* rdev, uint32_t value);
void r600_pm_set_voltage_time_unit(vazodu_device* rdev, uint32_t value);
void r600_pm_set_6f8_bits16(vazodu_device* rdev, uint32_t value);
void r600_pm_level_enable(vazodu_device* rdev, uint32_t level, bool enable);
void r600_pm_level_set_voltage_index(vazodu_device* rdev, uint32_t level, uint32_t index);
void r600_pm_level_set_mclk_index(vazodu_device* rdev, uint32_t level, uint32_t index);
void r600_pm_level_set_sclk_index(vazodu_device* rdev, uint32_t level, uint32_t index);
void r600_pm_level_set_watermark(vazodu_device* rdev, uint32_t level, uint32_t which);
void r600_pm_level_set_pcie_gen2(vazodu_device* rdev, uint32_t level, bool on);
uint32_t r600_pm_get_target_level(vazodu_device* rdev);
uint32_t r600_pm_get_current_level(vazodu_device* rdev);
void r600_pm_set_enter_level(vazodu_device* rdev, uint32_t level);
void r600_pm_wait_level_reached(vazodu_device* rdev, uint32_t level);
void r600_pm_wait_level_left(vazodu_device* rdev, uint32_t level);
void r600_pm_voltage_gpio_enable(vazodu_device* rdev, uint32_t low, uint32_t high);
void r600_pm_level_set_voltage_gpio(vazodu_device* rdev, uint32_t level, uint64_t pins);
void r600_pm_voltage_gpio_release(vazodu_device* rdev, uint64_t mask);
void r600_pm_set_74c(vazodu_device* rdev, uint32_t value);
void r600_pm_set_744_low(vazodu_device* rdev, uint32_t value);
void r600_pm_set_744_high(vazodu_device* rdev, uint32_t value);
void r600_pm_set_748_low(vazodu_device* rdev, uint32_t value);
void r600_pm_set_748_high(vazodu_device* rdev, uint32_t value);
void r600_pm_set_748_unit(vazodu_device* rdev, uint32_t value);
void r600_pm_set_step_trend_counts(vazodu_device* rdev, uint32_t step, uint32_t up, uint32_t down);
void r600_pm_set_sample_period(vazodu_device* rdev, uint32_t unit, uint32_t period);
void r600_pm_set_level_thresholds(vazodu_device* rdev, uint32_t low_to_medium, uint32_t medium_to_high,
                                  uint32_t high_to_medium, uint32_t medium_to_low);
void r600_pm_set_798(vazodu_device* rdev, uint32_t value);
void r600_pm_set_7a8_count(vazodu_device* rdev, uint32_t value);
void r600_pm_set_7a8_unit(vazodu_device* rdev, uint32_t value);
void r600_pm_set_7cc_count(vazodu_device* rdev, uint32_t value);
void r600_pm_set_7cc_unit(vazodu_device* rdev, uint32_t value);
void r600_pm_start(vazodu_device* rdev);
// The start sequence with memory-clock control left off (the chips whose
// memory clock is the firmware's).
void r600_pm_start_sclk(vazodu_device* rdev);
// The counters and filter settings both RV6xx and RS780 start with (0x61C,
// 0x7A8, 0x7CC, 0x748, 0x744).
void r600_pm_set_default_timers(vazodu_device* rdev);
