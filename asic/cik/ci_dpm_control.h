// The cooling and power-limiting steps of BONAIRE and HAWAII DPM that the
// enable, disable and switch sequences call: the thermal comparator's range
// and interrupt, the automatic throttle source, thermal engine-clock DPM,
// spread spectrum and the thermal controller start with the SMC's fan table;
// the fan controller and its dispatch slots; CAC, power containment (BAPM,
// TDC limit, package power), DiDT and VCE DPM. Every step that gives a
// result returns 0 or -22 (an SMC answer other than 1).
#pragma once

#include <cstdint>

struct vazodu_device;
struct si_cac_config_reg;

// ---- thermal (ci_thermal.cpp) ----
// Thresholds 90 and 120 °C into the comparator and the device's range: 0.
int ci_thermal_set_temperature_range(vazodu_device* rdev);
// The comparator's interrupts unmasked (message 266) or masked (307).
int ci_thermal_enable_alert(vazodu_device* rdev, bool enable);
// The thermal source of automatic throttling on or off; the throttle
// protection follows only when the source changes.
void ci_enable_auto_throttle_source(vazodu_device* rdev, bool enable);
// Messages 412/413 when the record enables thermal engine-clock DPM, else 0.
int ci_enable_thermal_based_sclk_dpm(vazodu_device* rdev, bool enable);
void ci_enable_spread_spectrum(vazodu_device* rdev, bool enable);
// The tachometer, the thermal range and alert, and, on a board that gives
// the fan to the SMC, its fan table and the hand-over: 0, or the alert's
// error. A board whose table cannot be built or copied keeps its fan with
// the driver.
int ci_thermal_start_thermal_controller(vazodu_device* rdev);

// ---- fan (ci_fan.cpp) ----
// Message 91 (410 after it with the fuzzy-fan capability): 0, the fan then
// the SMC's; -22.
int ci_fan_ctrl_start_smc_fan_control(vazodu_device* rdev);
// The controller in a static PWM mode; its own mode and minimum are saved
// the first time and put back by the default mode.
void ci_fan_ctrl_set_static_mode(vazodu_device* rdev, uint32_t mode);
void ci_fan_ctrl_set_default_mode(vazodu_device* rdev);
// 0 automatic (the SMC when the board gives it the fan, else the
// controller's own mode); another value a static PWM mode.
void ci_dpm_fan_ctrl_set_mode(vazodu_device* rdev, uint32_t mode);
// 0 while the SMC drives the fan, else the controller's PWM mode.
uint32_t ci_dpm_fan_ctrl_get_mode(vazodu_device* rdev);
// 0 and the speed; -2 without a fan; -22 without a duty100.
int ci_dpm_get_fan_speed_percent(vazodu_device* rdev, uint32_t* speed);
// 0; -2 without a fan; -22 above 100 %, without a duty100 or while the SMC
// drives the fan.
int ci_dpm_set_fan_speed_percent(vazodu_device* rdev, uint32_t speed);

// ---- CAC, power containment, DiDT and VCE (ci_powertune.cpp) ----
int ci_enable_smc_cac(vazodu_device* rdev, bool enable);
// BAPM, TDC limit and package power as the record enables them, each
// recorded in force once the SMC took it; disabling sends only the
// messages of the features in force.
int ci_enable_power_containment(vazodu_device* rdev, bool enable);
// The four shader-array blocks' DiDT, programmed and switched inside RLC
// safe mode when the record enables any of them: 0.
int ci_enable_didt(vazodu_device* rdev, bool enable);
// A register sequence of kinds 1 (SMC), 2 (DIDT), 3 (a field held for the
// next entry) and any other (MMIO, dword index), up to the end entry: 0, or
// -22 without a sequence.
int ci_program_pt_config_registers(vazodu_device* rdev, const si_cac_config_reg* sequence);
// VCE DPM with the levels the power source's voltage limit allows.
int ci_enable_vce_dpm(vazodu_device* rdev, bool enable);
