// Dynamic power management of the RV6xx chips (families 28-32): three
// performance levels per state that the power controller moves between by
// itself, the engine clock walked through intermediate PLL steps.
#pragma once

#include <cstdint>

struct vazodu_device;
struct vazodu_ps;

// One performance level (clocks in 10 kHz, VDDC in mV).
struct rv6xx_pl {
    uint32_t sclk;
    uint32_t mclk;
    uint16_t vddc;
    uint32_t flags;
};
inline constexpr uint32_t ATOM_PPLIB_R600_FLAGS_PCIEGEN2 = 0x1;
inline constexpr uint32_t ATOM_PPLIB_R600_FLAGS_BACKBIASENABLE = 0x4;

// The private record of a state.
struct rv6xx_ps {
    rv6xx_pl high;
    rv6xx_pl medium;
    rv6xx_pl low;
};

// An engine-clock step being worked out.
struct rv6xx_sclk_stepping {
    uint32_t vco_frequency;   // 10 kHz
    uint32_t post_divider;
};

// What the controller holds for the state last programmed, by level (0 low,
// 1 medium, 2 high; 3 the context-switch slot where it has one).
struct rv6xx_hw_state {
    uint32_t sclks[3];
    uint32_t mclks[4];
    uint16_t vddc[4];
    bool backbias[4];
    bool pcie_gen2[3];
    uint8_t sclk_index[3];
    uint8_t mclk_index[3];
    uint8_t vddc_index[3];
    uint8_t raise[3];       // low to medium, medium to high, 100
    uint8_t lower[3];       // 0, medium to low, high to medium
};

struct rv6xx_power_info {
    bool voltage_control;
    bool sclk_ss;
    bool mclk_ss;
    bool dynamic_ss;
    bool dynamic_pcie_gen2;
    bool thermal_protection;
    bool display_gap;
    bool gfx_clock_gating;
    uint32_t fb_div_scale;
    uint32_t spll_ref_div;
    uint32_t mpll_ref_div;
    uint32_t bsu;           // sample-period unit
    uint32_t bsp;           // sample period
    uint32_t active_auto_throttle_sources;
    uint32_t restricted_levels;   // 0 none, 2 low only, 3 high only
    rv6xx_hw_state hw;
};

int rv6xx_dpm_init(vazodu_device* rdev);
void rv6xx_dpm_setup_asic(vazodu_device* rdev);
int rv6xx_dpm_enable(vazodu_device* rdev);
void rv6xx_dpm_disable(vazodu_device* rdev);
int rv6xx_dpm_set_power_state(vazodu_device* rdev);
void rv6xx_dpm_display_configuration_changed(vazodu_device* rdev);
void rv6xx_dpm_fini(vazodu_device* rdev);
uint32_t rv6xx_dpm_get_sclk(vazodu_device* rdev, bool low);
uint32_t rv6xx_dpm_get_mclk(vazodu_device* rdev, bool low);
void rv6xx_dpm_print_power_state(vazodu_device* rdev, vazodu_ps* ps);
void rv6xx_dpm_print_performance_level(vazodu_device* rdev, void* out);
int rv6xx_dpm_force_performance_level(vazodu_device* rdev, int level);
uint32_t rv6xx_dpm_get_current_sclk(vazodu_device* rdev);
uint32_t rv6xx_dpm_get_current_mclk(vazodu_device* rdev);

// Pieces the sequences are built of, for tests.
// Writes the steps from `low` to `high` engine clock starting at slot
// `start`: the last slot written, or -EINVAL when the walk would need a slot
// past the controller's 20 or a divider query fails.
int rv6xx_generate_sclk_steps(vazodu_device* rdev, uint32_t low, uint32_t high, uint32_t start);
// Steps the context-switch level's voltage from `from` to `to` mV through
// the VDDC step; -EINVAL when the step or the rounding is unknown or the walk
// cannot land on the target.
int rv6xx_step_voltage(vazodu_device* rdev, uint16_t from, uint16_t to);
