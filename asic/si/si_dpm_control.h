// The dispatch slots through which the power-management core runs Southern
// Islands DPM once the record is built: set-up, the enable sequence that
// hands every table to the SMC and starts it, late enable and disable; the
// thermal, throttle and spread-spectrum controls they use; the rules that
// fit a requested state to the board and the displays, the switch through a
// halted SMC, display notification and forced levels; and the fan
// controller, driven by the driver or handed to the SMC with a fan table.
// Clocks are in 10 kHz units, voltages in mV.
#pragma once

#include <cstdint>

struct vazodu_device;
struct vazodu_dpm_fan;
struct vazodu_ps;

// ---- start and stop (si_dpm_enable.cpp) ----
// The MC program, the memory type and the clock registers every level
// starts from.
void si_dpm_setup_asic(vazodu_device* rdev);
// 0; -22 when the SMC already runs or the record was not completed by the
// init (nothing touched then); else the failing step's error after its
// "DRM Error <step> failed" line.
int si_dpm_enable(vazodu_device* rdev);
// The thermal interrupt re-armed over the thermal range: 0 or the first error.
int si_dpm_late_enable(vazodu_device* rdev);
// Back to the boot state with the SMC in reset; nothing on a stopped SMC.
void si_dpm_disable(vazodu_device* rdev);

// The thermal interrupt on (message 22: 0 or -22) or off (0).
int si_thermal_alert_enable(vazodu_device* rdev, bool enable);
// Thresholds 90 and 120 °C into the comparator and the device's range: 0.
int si_thermal_range_set(vazodu_device* rdev);
// Sources of automatic throttling: a bit per RV770_AUTO_THROTTLE_SOURCE_*.
void si_auto_throttle_enable(vazodu_device* rdev, bool enable);
void si_select_throttle_sources(vazodu_device* rdev, uint32_t sources);
void si_spread_spectrum_enable(vazodu_device* rdev, bool enable);

// The SMC's fan table: 36 big-endian bytes from the board's fan record and
// duty100. -22 (nothing built) without a duty100 or without temperatures
// that rise from minimum to medium to high.
inline constexpr uint32_t SI_FAN_TABLE_BYTES = 36;
int si_build_fan_table(vazodu_device* rdev, uint8_t* table);
// The same table from the fan record, duty100, the reference clock (10 kHz)
// and the temperature source, for every family whose SMC reads this layout
// (si_fan.cpp).
int si_fill_fan_table(const vazodu_dpm_fan& fan, uint32_t duty100, uint32_t xclk, uint32_t temp_source,
                      uint8_t* table);
// The table into SMC memory. A board whose table cannot be built, or whose
// copy fails, keeps its fan with the driver (the fan record's SMC flag
// cleared): 0, or the copy's error.
int si_upload_fan_table(vazodu_device* rdev);

// A step of a sequence: a failure prints "DRM Error <name> failed" and its
// error is passed on.
int si_dpm_step(int r, const char* name);
// A state the SMC can be given: one with at least one level.
bool si_dpm_has_levels(vazodu_ps* ps);

// ---- switching (si_dpm_switch.cpp) ----
// The requested state's copy fitted by the adjust rules: 0, or -22 for a
// state without levels (never switched to).
int si_dpm_pre_set_power_state(vazodu_device* rdev);
int si_dpm_set_power_state(vazodu_device* rdev);
void si_dpm_post_set_power_state(vazodu_device* rdev);
void si_dpm_display_configuration_changed(vazodu_device* rdev);
// 0 automatic, 1 low, 2 high: 0, or -22 for another level or a message the
// SMC did not take (the recorded level unchanged).
int si_dpm_force_performance_level(vazodu_device* rdev, int level);
int si_restrict_performance_levels_before_switch(vazodu_device* rdev);
int si_set_sw_state(vazodu_device* rdev);
int si_power_control_set_level(vazodu_device* rdev);

// Fits a state of up to NI_MAX_LEVELS levels (its ni_ps) to the board's
// clock limits, the displays, VCE, the power source and the clock and
// voltage rules; the VCE clocks it gives the state become the record's
// requested ones.
void si_apply_state_adjust_rules(vazodu_device* rdev, vazodu_ps* rps);
// The board's clock limits (0: none) from its PCI ids.
struct si_clock_limits {
    uint32_t max_sclk;
    uint32_t max_mclk;
};
si_clock_limits si_board_clock_limits(vazodu_device* rdev);
// The lane count a state's capability word asks for: its bits 7:3 hold the
// count less one (as the PowerPlay reader takes them); 0 for a count the
// link cannot be set to.
uint32_t si_pcie_lane_request(uint32_t caps);

// ---- fan (si_fan.cpp) ----
// 0 and the speed; -2 without a fan; -22 without a duty100.
int si_dpm_get_fan_speed_percent(vazodu_device* rdev, uint32_t* speed);
// 0; -2 without a fan; -22 above 100 %, without a duty100 or while the SMC
// drives the fan.
int si_dpm_set_fan_speed_percent(vazodu_device* rdev, uint32_t speed);
// 0 automatic (the SMC when the board gives it the fan, else the
// controller's own mode); another value a static PWM mode.
void si_dpm_fan_ctrl_set_mode(vazodu_device* rdev, uint32_t mode);
uint32_t si_dpm_fan_ctrl_get_mode(vazodu_device* rdev);
void si_fan_static_mode(vazodu_device* rdev, uint32_t mode);
void si_fan_default_mode(vazodu_device* rdev);
// The same controller wherever its registers lie (the CI chips keep it in
// the SMC space), with the record that keeps what a static mode saved.
struct si_fan_regs {
    uint32_t (*read)(vazodu_device* rdev, uint32_t reg);
    void (*write)(vazodu_device* rdev, uint32_t reg, uint32_t value);
    uint32_t static_duty;       // bits 7:0
    uint32_t duty100;           // bits 7:0
    uint32_t mode;              // minimum bits 7:0, PWM mode bits 13:11
    uint32_t status;            // the duty running, bits 16:9
};
struct si_fan_saved_mode {
    bool* in_default_mode;
    uint32_t* t_min;
    uint32_t* default_mode;
};
void si_fan_static_mode_in(vazodu_device* rdev, const si_fan_regs& regs, const si_fan_saved_mode& saved,
                           uint32_t mode);
void si_fan_default_mode_in(vazodu_device* rdev, const si_fan_regs& regs, const si_fan_saved_mode& saved);
// 0 while the SMC drives the fan, else the PWM mode.
uint32_t si_fan_mode_in(vazodu_device* rdev, const si_fan_regs& regs, bool smc_fan);
int si_fan_get_speed_percent_in(vazodu_device* rdev, const si_fan_regs& regs, uint32_t* speed);
int si_fan_set_speed_percent_in(vazodu_device* rdev, const si_fan_regs& regs, bool smc_fan, uint32_t speed);
// Message 91, then the controller in static mode 1 whatever the answer.
void si_smc_fan_control_start(vazodu_device* rdev);
