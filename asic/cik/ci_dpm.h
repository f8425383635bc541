// Dynamic power management of BONAIRE and HAWAII: the power record the
// device's DPM private pointer holds, the per-state levels the BIOS power
// table gives, and the per-board PowerTune constants. Clocks are in 10 kHz
// units, voltages in mV (the SMC takes mV x 4).
#pragma once

#include <cstddef>
#include <cstdint>

#include "asic/cik/smc_regs.h"
#include "asic/evergreen/dpm.h"
#include "device/vazodu.h"
#include "display/atom/voltage.h"

inline constexpr uint32_t CI_MAX_PS_LEVELS = 2;          // levels a power state keeps
inline constexpr uint32_t CI_MAX_DPM_LEVELS = 8;         // per driver DPM table
inline constexpr uint32_t CI_MAX_SCLK_LEVELS = 8;        // the SMC's graphics levels
inline constexpr uint32_t CI_MAX_MCLK_LEVELS = 6;        // the SMC's memory levels
inline constexpr uint32_t CI_MAX_VDDC_LEVELS = 8;
inline constexpr uint32_t CI_MAX_VDDCI_LEVELS = 4;
inline constexpr uint32_t CI_MAX_MVDD_LEVELS = 4;
inline constexpr uint32_t CI_MAX_LEAKAGE_COUNT = 8;      // virtual ids 0xFF01..0xFF08
inline constexpr uint32_t CI_BAPM_ENTRIES = 15;          // 5 iterations x 3 sources

// The SMC's tables as the driver keeps their images.
inline constexpr uint32_t CI_SMC_DPM_TABLE_BYTES = 2024;
inline constexpr uint32_t CI_SMC_MC_REG_TABLE_BYTES = 452;
inline constexpr uint32_t CI_SMC_FUSE_TABLE_BYTES = 76;
inline constexpr uint32_t CI_SMC_SRAM_END = cik_smc::SRAM_END;

inline constexpr uint32_t CI_PCIE_GEN_NONE = 0xFFFF;     // no forced generation
inline constexpr uint8_t CI_GPIO_NONE = 127;             // a pin the board does not wire
inline constexpr uint32_t CI_ULV_PARAMETER_DEFAULT = 0x00040035;

// Platform capabilities of the power table the CI code reads.
inline constexpr uint32_t CI_PLATFORM_CAP_GPIO_ACDC = 0x20;
inline constexpr uint32_t CI_PLATFORM_CAP_MVDD_CONTROL = 0x1000;
inline constexpr uint32_t CI_PLATFORM_CAP_VDDCI_CONTROL = 0x8000;
inline constexpr uint32_t CI_PLATFORM_CAP_REGULATOR_HOT = 0x10000;

// One performance level of a power state.
struct ci_pl {
    uint32_t mclk;
    uint32_t sclk;
    uint32_t pcie_gen;        // 0 gen 1, 1 gen 2, 2 gen 3
    uint16_t pcie_lane;
};

// The CI part of a power state: 1 or 2 levels, level 0 the lowest. A state
// the parser keeps always has at least one.
struct ci_ps {
    uint16_t performance_level_count;
    bool dc_compatible;
    uint32_t sclk_t;          // engine-clock throttle value
    ci_pl performance_levels[CI_MAX_PS_LEVELS];
};

// The driver's DPM tables, from which the SMC's levels are built.
struct ci_dpm_level {
    bool enabled;
    uint32_t value;
    uint32_t param1;
};
struct ci_dpm_single_table {
    uint32_t count;
    ci_dpm_level dpm_levels[CI_MAX_DPM_LEVELS];
};
struct ci_dpm_table {
    ci_dpm_single_table sclk_table;
    ci_dpm_single_table mclk_table;
    ci_dpm_single_table pcie_speed_table;   // value: generation, param1: lanes
    ci_dpm_single_table vddc_table;         // param1: the level's CAC leakage
    ci_dpm_single_table vddci_table;
    ci_dpm_single_table mvdd_table;
};

enum ci_voltage_control : uint32_t {
    CI_VOLTAGE_CONTROL_NONE = 0,
    CI_VOLTAGE_CONTROL_BY_GPIO = 1,
    CI_VOLTAGE_CONTROL_BY_SVID2 = 2,
};

// The clock registers as the BIOS left them; every level's words start from
// these.
struct ci_clock_registers {
    uint32_t cg_spll_func_cntl;             // SMC 0xC0500140
    uint32_t cg_spll_func_cntl_2;           // SMC 0xC0500144
    uint32_t cg_spll_func_cntl_3;           // SMC 0xC0500148
    uint32_t cg_spll_func_cntl_4;           // SMC 0xC050014C
    uint32_t cg_spll_spread_spectrum;       // SMC 0xC0500164
    uint32_t cg_spll_spread_spectrum_2;     // SMC 0xC0500168
    uint32_t dll_cntl;                      // 0x2BA4
    uint32_t mclk_pwrmgt_cntl;              // 0x2BA0
    uint32_t mpll_ad_func_cntl;             // 0x2BC0
    uint32_t mpll_dq_func_cntl;             // 0x2BC4
    uint32_t mpll_func_cntl;                // 0x2BB4
    uint32_t mpll_func_cntl_1;              // 0x2BB8
    uint32_t mpll_func_cntl_2;              // 0x2BBC
    uint32_t mpll_ss1;                      // 0x2BCC
    uint32_t mpll_ss2;                      // 0x2BD0
};

// The real voltage of each virtual id the BIOS resolved.
struct ci_leakage_voltage {
    uint16_t count;
    struct {
        uint16_t leakage_id;
        uint16_t actual_voltage;
    } entries[CI_MAX_LEAKAGE_COUNT];
};

struct ci_vbios_boot_state {
    uint16_t mvdd_bootup_value;
    uint16_t vddc_bootup_value;
    uint16_t vddci_bootup_value;
    uint32_t sclk_bootup_value;
    uint32_t mclk_bootup_value;
    uint32_t pcie_gen_bootup_value;
    uint16_t pcie_lane_bootup_value;
};

struct ci_pcie_range {
    uint16_t max;
    uint16_t min;
};

struct ci_ulv_parm {
    bool supported;
    uint32_t cg_ulv_parameter;
};

// A board's PowerTune constants. The BAPM tables are indexed
// iteration x 3 + source.
struct ci_pt_defaults {
    uint8_t svi_load_line_en;
    uint8_t svi_load_line_vddc;
    uint8_t tdc_vddc_throttle_release_limit_perc;
    uint8_t tdc_mawt;
    uint8_t tdc_waterfall_ctl;
    uint8_t dte_ambient_temp_base;
    uint32_t display_cac;
    uint32_t bapm_temp_gradient;
    uint16_t bapmti_r[CI_BAPM_ENTRIES];
    uint16_t bapmti_rc[CI_BAPM_ENTRIES];
};

using ci_mc_reg_table = cypress_mc_reg_table;

// The VCE clocks a power state runs with.
struct ci_vce_clocks {
    uint32_t evclk;
    uint32_t ecclk;
};

// Power-containment features in force.
enum : uint32_t {
    CI_PC_BAPM = 0x1,
    CI_PC_TDC_LIMIT = 0x2,
    CI_PC_PKG_POWER_LIMIT = 0x4,
};
// Pending table updates of a switch.
enum : uint32_t {
    CI_DPM_OD_UPDATE_SCLK = 0x1,
    CI_DPM_OD_UPDATE_MCLK = 0x2,
    CI_DPM_UPDATE_SCLK = 0x4,
    CI_DPM_UPDATE_MCLK = 0x8,
};

struct ci_power_info {
    ci_dpm_table dpm_table;
    uint32_t voltage_control;               // ci_voltage_control
    uint32_t mvdd_control;
    uint32_t vddci_control;
    uint32_t active_auto_throttle_sources;  // bit 0 thermal
    ci_clock_registers clock_registers;
    uint16_t acpi_vddc;                     // 0: the table minimum
    uint16_t acpi_vddci;
    uint32_t force_pcie_gen;                // CI_PCIE_GEN_NONE
    ci_leakage_voltage vddc_leakage;
    ci_leakage_voltage vddci_leakage;
    uint16_t min_vddc_in_pp_table;
    uint16_t min_vddci_in_pp_table;
    uint32_t mclk_strobe_mode_threshold;
    uint32_t mclk_stutter_mode_threshold;
    uint32_t mclk_edc_enable_threshold;
    uint32_t mclk_edc_wr_enable_threshold;
    ci_vbios_boot_state vbios_boot_state;
    // SMC SRAM: its end and where the firmware keeps its tables.
    uint32_t sram_end;
    uint32_t dpm_table_start;
    uint32_t soft_regs_start;
    uint32_t mc_reg_table_start;
    uint32_t fan_table_start;
    uint32_t arb_table_start;
    // The images of the SMC's tables.
    uint8_t smc_state_table[CI_SMC_DPM_TABLE_BYTES];
    uint8_t smc_mc_reg_table[CI_SMC_MC_REG_TABLE_BYTES];
    uint8_t smc_powertune_table[CI_SMC_FUSE_TABLE_BYTES];
    ci_mc_reg_table mc_reg_table;
    atom_voltage_table vddc_voltage_table;
    atom_voltage_table vddci_voltage_table;
    atom_voltage_table mvdd_voltage_table;
    ci_ulv_parm ulv;
    uint32_t power_containment_features;    // CI_PC_*
    const ci_pt_defaults* powertune_defaults;
    uint32_t dte_tj_offset;
    bool vddc_phase_shed_control;
    // The GPIO pins of the SMC table (CI_GPIO_NONE when absent).
    uint8_t vr_hot_gpio;
    uint8_t ac_dc_gpio;
    // Thermal settings, millidegrees.
    int32_t thermal_temp_setting_low;
    int32_t thermal_temp_setting_high;
    int32_t thermal_temp_setting_shutdown;
    // Level enable masks and the switch's pending updates (CI_DPM_*).
    uint32_t uvd_dpm_enable_mask;
    uint32_t vce_dpm_enable_mask;
    uint32_t acp_dpm_enable_mask;
    uint32_t samu_dpm_enable_mask;
    uint32_t sclk_dpm_key_disabled;
    uint32_t mclk_dpm_key_disabled;
    uint32_t pcie_dpm_key_disabled;
    uint32_t thermal_sclk_dpm_enabled;
    uint32_t sclk_dpm_enable_mask;
    uint32_t mclk_dpm_enable_mask;
    uint32_t pcie_dpm_enable_mask;
    uint32_t need_update_smu7_dpm_table;
    ci_pcie_range pcie_gen_performance;
    ci_pcie_range pcie_lane_performance;
    ci_pcie_range pcie_gen_powersaving;
    ci_pcie_range pcie_lane_powersaving;
    uint32_t activity_target[CI_MAX_SCLK_LEVELS];
    uint32_t mclk_activity_target;
    uint32_t low_sclk_interrupt_t;
    uint32_t last_mclk_dpm_enable_mask;
    uint32_t sys_pcie_mask;
    // Capabilities.
    bool caps_power_containment;
    bool caps_cac;
    bool caps_sq_ramping;                   // DiDT of the four shader-array blocks
    bool caps_db_ramping;
    bool caps_td_ramping;
    bool caps_tcp_ramping;
    bool caps_sclk_ds;
    bool caps_sclk_ss_support;
    bool caps_mclk_ss_support;
    bool caps_uvd_dpm;
    bool caps_vce_dpm;
    bool caps_sclk_throttle_low_notification;
    bool caps_dynamic_ac_timing;
    bool caps_od_fuzzy_fan_control_support;
    bool thermal_protection;
    bool pcie_performance_request;
    bool dynamic_ss;
    bool dll_default_on;
    bool cac_enabled;
    bool uvd_enabled;
    bool pspp_notify_required;
    bool mem_gddr5;
    bool enable_bapm_feature;
    bool enable_tdc_limit_feature;
    bool enable_pkg_pwr_tracking_feature;
    bool use_pcie_performance_levels;
    bool use_pcie_powersaving_levels;
    bool uvd_power_gated;
    // The set-up could not load the memory controller's program: the enable
    // refuses, and the start-up tries again without DPM.
    bool mc_load_failed;
    // The state in force and the one asked for; each copy's private part
    // points at the record's own copy of its levels.
    vazodu_ps current_rps;
    ci_ps current_ps;
    vazodu_ps requested_rps;
    ci_ps requested_ps;
    // The VCE clocks the adjust rules gave the requested copy, and those of
    // the state in force (the switch changes them when they differ).
    ci_vce_clocks requested_vce;
    ci_vce_clocks current_vce;
    // Fan.
    bool fan_ctrl_is_in_default_mode;
    bool fan_is_controlled_by_smc;
    uint32_t t_min;
    uint32_t fan_ctrl_default_mode;
};

// The record, NULL before init or after a refused one.
ci_power_info* ci_get_pi(vazodu_device* rdev);
// The state's levels; NULL for a state without them.
ci_ps* ci_get_ps(vazodu_ps* rps);

// ---- the record (ci_dpm_init.cpp) ----

// The record built from the BIOS: 0, or -EINVAL / -ENOMEM with nothing left
// behind (no record, no states, no tables), so a later enable finds none.
int ci_dpm_init(vazodu_device* rdev);
// MC microcode, the saved clock registers, the memory type and static PM.
void ci_dpm_setup_asic(vazodu_device* rdev);
// Frees what init took; safe on a refused or absent record.
void ci_dpm_fini(vazodu_device* rdev);
void ci_dpm_print_power_state(vazodu_device* rdev, vazodu_ps* rps);
// The clocks the SMC runs at (messages 512 and 513), 0 when it does not
// answer 1.
uint32_t ci_dpm_get_current_sclk(vazodu_device* rdev);
uint32_t ci_dpm_get_current_mclk(vazodu_device* rdev);
// The UVD and VCE activity and the running clocks, formatted into the debug
// file `out`.
void ci_dpm_print_performance_level(vazodu_device* rdev, void* out);
// The engine or memory clock of the requested state's first (low) or last
// level; 0 without a requested state.
uint32_t ci_dpm_get_sclk(vazodu_device* rdev, bool low);
uint32_t ci_dpm_get_mclk(vazodu_device* rdev, bool low);
// The state and its levels copied into the record's current slots.
void ci_update_current_ps(vazodu_device* rdev, vazodu_ps* rps);
void ci_update_requested_ps(vazodu_device* rdev, vazodu_ps* rps);
// The board's PowerTune constants by PCI device id.
const ci_pt_defaults* ci_select_pt_defaults(uint16_t device_id);

// ---- the BIOS power states (ci_power_states.cpp) ----

// The power table's states, each with a ci_ps of 1 or 2 levels, into the
// device's state array; what they teach the record (ULV, the PCIe ranges)
// lands in it. A state whose non-clock entry lies outside its array, that
// names no usable level, or that has a level without an engine or memory
// clock is left out; clock indices outside the array are passed over and
// indices past the second ignored. -EINVAL without the table, for array
// headers outside it, clock entries shorter than the fields read, or when no
// boot state is left; -ENOMEM.
int ci_parse_power_table(vazodu_device* rdev);
// The engine and memory clocks of the device's VCE states from the
// clock-info entries they name; an index outside the array gives 0.
void ci_read_vce_state_clocks(vazodu_device* rdev);

// The levels of a UVD or VCE clock-voltage table whose voltage is within
// `max_vddc`, a bit per level from the top down (entries past bit 31 are
// none); with `all` false only the highest of them.
template <typename VideoTable>
uint32_t ci_video_level_mask(const VideoTable& t, uint32_t max_vddc, bool all)
{
    uint32_t mask = 0;
    for (uint32_t i = t.entries ? t.count : 0; i-- > 0;) {
        if (i >= 32 || t.entries[i].v > max_vddc)
            continue;
        mask |= 1u << i;
        if (!all)
            break;
    }
    return mask;
}

// ---- enable, disable and UVD (ci_dpm_enable.cpp) ----

// The SMC loaded and started over the tables built from the record, DPM,
// deep sleep, ULV and power containment on: 0, or the failing step's error
// with its line (nothing undone). -22 while the SMC already runs or
// without a record.
int ci_dpm_enable(vazodu_device* rdev);
// The thermal range and alert, then UVD gated unless it already is.
int ci_dpm_late_enable(vazodu_device* rdev);
// DPM and the SMC stopped, the arbiter back at set 10, UVD ungated.
void ci_dpm_disable(vazodu_device* rdev);
// The gate flag recorded and UVD DPM switched when it changes.
void ci_dpm_powergate_uvd(vazodu_device* rdev, bool gate);
// UVD DPM on (gate false) or off: 0 when the last message was taken.
int ci_update_uvd_dpm(vazodu_device* rdev, bool gate);

// ---- switching (ci_dpm_switch.cpp) ----

// The requested state copied into the record and adjusted: VCE clocks,
// the DC limits, memory-clock switching with the displays.
int ci_dpm_pre_set_power_state(vazodu_device* rdev);
// The adjusted requested state into the SMC: 0, or the step's error.
int ci_dpm_set_power_state(vazodu_device* rdev);
void ci_dpm_post_set_power_state(vazodu_device* rdev);
void ci_dpm_display_configuration_changed(vazodu_device* rdev);
// 0 auto, 1 low, 2 high: 0 with the level recorded, -22 (the level kept)
// for a refused message or an unknown level.
int ci_dpm_force_performance_level(vazodu_device* rdev, int level);
bool ci_dpm_vblank_too_short(vazodu_device* rdev);
// The display's voltage request and the engine and memory masks: 0 or -22.
int ci_upload_dpm_level_enable_mask(vazodu_device* rdev);
