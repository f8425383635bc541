// Dynamic power management of the RS780-class integrated chips (families
// 33 and 34): each state is one engine-clock range that the chip's
// frequency/voltage controller walks by the PLL feedback divider alone, with
// the northbridge voltage driven through a PWM.
#pragma once

#include <cstdint>

struct vazodu_device;
struct vazodu_ps;

// Voltage selectors of a state's range ends.
enum rs780_voltage_selector : uint32_t {
    RS780_VDDC_LEVEL_UNKNOWN = 0,
    RS780_VDDC_LEVEL_LOW = 1,
    RS780_VDDC_LEVEL_HIGH = 2,
};

struct rs780_ps {
    uint32_t min_voltage;    // rs780_voltage_selector
    uint32_t max_voltage;
    uint32_t sclk_low;       // 10 kHz
    uint32_t sclk_high;
    uint32_t flags;
};

struct rs780_power_info {
    bool invert_pwm_required;
    bool pwm_voltage_control;
    bool voltage_control;
    bool gfx_clock_gating;
    uint32_t sys_config;
    uint32_t bootup_uma_clk;   // 10 kHz
    uint16_t max_voltage;      // PWM high times
    uint16_t min_voltage;
    uint16_t boot_voltage;
    uint16_t inter_voltage_low;
    uint16_t inter_voltage_high;
    uint16_t cycles_in_period;
    uint32_t crtc_id;
    uint32_t refresh_rate;     // Hz
};

int rs780_dpm_init(vazodu_device* rdev);
void rs780_dpm_setup_asic(vazodu_device* rdev);
int rs780_dpm_enable(vazodu_device* rdev);
void rs780_dpm_disable(vazodu_device* rdev);
int rs780_dpm_set_power_state(vazodu_device* rdev);
void rs780_dpm_display_configuration_changed(vazodu_device* rdev);
void rs780_dpm_fini(vazodu_device* rdev);
uint32_t rs780_dpm_get_sclk(vazodu_device* rdev, bool low);
uint32_t rs780_dpm_get_mclk(vazodu_device* rdev, bool low);
void rs780_dpm_print_power_state(vazodu_device* rdev, vazodu_ps* ps);
void rs780_dpm_print_performance_level(vazodu_device* rdev, void* out);
int rs780_dpm_force_performance_level(vazodu_device* rdev, int level);
uint32_t rs780_dpm_get_current_sclk(vazodu_device* rdev);
uint32_t rs780_dpm_get_current_mclk(vazodu_device* rdev);
