// Dynamic power management of the Southern Islands chips (families 52 to
// 56): the chip's power information, which begins with the Northern Islands
// record (so the RV7xx, Evergreen and NI routines work on it unchanged), the
// per-chip PowerTune and thermal-model data it points at, and the byte
// layout of the SMC's state table. Clocks are in 10 kHz units, voltages in
// mV; every multi-byte field of an SMC table is big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "asic/evergreen/dpm.h"
#include "asic/ni/ni_dpm.h"
#include "display/atom/voltage.h"

struct vazodu_device;
struct vazodu_ps;
struct vazodu_clock_voltage_dependency_table;

inline constexpr uint32_t SI_MAX_LEVELS = 5;          // levels taken per state
inline constexpr uint32_t SI_MAX_LEAKAGE_COUNT = 4;
inline constexpr uint32_t SI_MC_REGISTER_COUNT = 16;

// The SMC's state table: the voltage part, the TDP limits, the one-level
// initial, ACPI and ULV states and the driver state of up to 16 levels (of
// which at most SI_MAX_LEVELS are used).
namespace si_smc_image {
inline constexpr uint32_t THERMAL_PROTECTION_TYPE = 0;
inline constexpr uint32_t SYSTEM_FLAGS = 1;
inline constexpr uint32_t MAX_VDDC_INDEX = 2;
inline constexpr uint32_t EXTRA_FLAGS = 3;
inline constexpr uint32_t LOW_SMIO = 4;               // 32 words
inline constexpr uint32_t VDDC_MASK = 132;
inline constexpr uint32_t MVDD_MASK = 136;
inline constexpr uint32_t VDDCI_MASK = 140;
inline constexpr uint32_t PHASE_SHED_MASK = 148;
inline constexpr uint32_t TDP_LIMIT = 164;
inline constexpr uint32_t NEAR_TDP_LIMIT = 168;
inline constexpr uint32_t SAFE_POWER_LIMIT = 172;

inline constexpr uint32_t SWSTATE_FLAGS = 0;
inline constexpr uint32_t SWSTATE_LEVEL_COUNT = 1;
inline constexpr uint32_t SWSTATE_LEVELS = 4;

inline constexpr uint32_t LEVEL_MC_SET = 0;           // AC timing index
inline constexpr uint32_t LEVEL_DISPLAY_WM = 1;
inline constexpr uint32_t LEVEL_PCIE_GEN = 2;
inline constexpr uint32_t LEVEL_STROBE = 5;
inline constexpr uint32_t LEVEL_MC_FLAGS = 6;
inline constexpr uint32_t LEVEL_A_T = 8;              // activity thresholds
inline constexpr uint32_t LEVEL_B_SP = 12;            // sample period word
inline constexpr uint32_t LEVEL_SCLK_WORDS = 16;      // 0x600, 0x604, 0x608, 0x60c, 0x620, 0x624
inline constexpr uint32_t LEVEL_SCLK = 40;
inline constexpr uint32_t LEVEL_MCLK_WORDS = 44;      // 0x2bb4 .. 0x2bd0, nine words
inline constexpr uint32_t LEVEL_MCLK = 80;
inline constexpr uint32_t LEVEL_VDDC = 84;            // value (16-bit), index, phase-shedding index
inline constexpr uint32_t LEVEL_MVDD = 88;
inline constexpr uint32_t LEVEL_VDDCI = 92;
inline constexpr uint32_t LEVEL_STD_VDDC = 96;
inline constexpr uint32_t LEVEL_HYSTERESIS_UP = 100;
inline constexpr uint32_t LEVEL_HYSTERESIS_DOWN = 101;
inline constexpr uint32_t LEVEL_STATE_FLAGS = 102;
inline constexpr uint32_t LEVEL_ARB_SET = 103;
inline constexpr uint32_t LEVEL_SQ_THROTTLE = 104;
inline constexpr uint32_t LEVEL_SQ_THROTTLE_2 = 108;
inline constexpr uint32_t LEVEL_MAX_POWERED_CU = 112; // host byte order
inline constexpr uint32_t LEVEL_PC = 132;             // power-containment block, 16 bytes
inline constexpr uint32_t LEVEL_PC_MAX_PULSE_SKIP = 132;
inline constexpr uint32_t LEVEL_PC_NEAR_TDP_DEC = 137;
inline constexpr uint32_t LEVEL_PC_ABOVE_SAFE_INC = 138;
inline constexpr uint32_t LEVEL_PC_BELOW_SAFE_INC = 139;
inline constexpr uint32_t LEVEL_PC_PWR_EFFICIENCY_RATIO = 142;
inline constexpr uint32_t LEVEL_BYTES = 148;

inline constexpr uint32_t ONE_LEVEL_STATE_BYTES = SWSTATE_LEVELS + LEVEL_BYTES;
inline constexpr uint32_t DRIVER_STATE_LEVELS = 16;
inline constexpr uint32_t DRIVER_STATE_BYTES = SWSTATE_LEVELS + DRIVER_STATE_LEVELS * LEVEL_BYTES;
inline constexpr uint32_t INITIAL_STATE = 184;
inline constexpr uint32_t ACPI_STATE = INITIAL_STATE + ONE_LEVEL_STATE_BYTES;
inline constexpr uint32_t ULV_STATE = ACPI_STATE + ONE_LEVEL_STATE_BYTES;
inline constexpr uint32_t DRIVER_STATE = ULV_STATE + ONE_LEVEL_STATE_BYTES;
inline constexpr uint32_t TABLE_BYTES = DRIVER_STATE + DRIVER_STATE_BYTES;
static_assert(ONE_LEVEL_STATE_BYTES == 152 && ACPI_STATE == 336 && ULV_STATE == 488);
static_assert(DRIVER_STATE == 640 && TABLE_BYTES == 3012);

// The SMC's MC register table, built beside the state table.
inline constexpr uint32_t MC_REG_TABLE_BYTES = 1348;
}  // namespace si_smc_image

// One step of a CAC register sequence; a sequence ends with an entry whose
// offset is SI_CAC_SEQUENCE_END.
struct si_cac_config_reg {
    uint32_t offset;
    uint32_t mask;
    uint32_t shift;
    uint32_t value;
    uint32_t type;      // 1: a register of the SMC's space
};
inline constexpr uint32_t SI_CAC_SEQUENCE_END = 0xFFFFFFFF;

// A chip variant's PowerTune constants.
struct si_powertune_data {
    uint32_t cac_window;                  // low 24 bits of 0x8b8
    uint32_t l2_lta_window_size_default;
    uint8_t lts_truncate_default;
    uint8_t shift_n_default;
    uint8_t operating_temp;
    struct {
        uint32_t at, bt, av, bv, t_slope, t_intercept, t_ref;
    } leakage_coefficients;
    uint32_t fixed_kt;
    uint32_t lkge_lut_v0_percent;
    uint8_t dc_cac[8];
    bool enable_powertune_by_default;
};

// What PowerTune works with at run time.
struct si_dyn_powertune_data {
    uint32_t cac_leakage;                 // from the BIOS
    int32_t leakage_minimum_temperature;  // millidegrees
    uint32_t wintime;
    uint32_t l2_lta_window_size;
    uint8_t lts_truncate;
    uint8_t shift_n;
    uint8_t dc_pwr_value;
    bool disable_uvd_powertune;           // always false
};

// The digital temperature estimate's model of the chip.
inline constexpr uint32_t SI_DTE_ITERATIONS = 5;
inline constexpr uint32_t SI_DTE_TEMP_DEPENDENT = 16;
struct si_dte_data {
    uint32_t tau[SI_DTE_ITERATIONS];
    uint32_t r[SI_DTE_ITERATIONS];
    uint32_t k;                           // tau/r pairs in use
    uint32_t t0;
    uint32_t max_t;
    uint8_t window_size;
    uint8_t temp_select;
    uint8_t dte_mode;
    uint8_t tdep_count;
    uint8_t t_limits[SI_DTE_TEMP_DEPENDENT];
    uint32_t tdep_tau[SI_DTE_TEMP_DEPENDENT];
    uint32_t tdep_r[SI_DTE_TEMP_DEPENDENT];
    uint32_t t_threshold;
    uint32_t enable_dte_by_default;
};

struct si_leakage_voltage_entry {
    uint16_t voltage;                     // mV
    uint16_t leakage_index;               // the id 0xff01..0xff04
};
struct si_leakage_voltage {
    uint16_t count;
    si_leakage_voltage_entry entries[SI_MAX_LEAKAGE_COUNT];
};

// The engine and memory clock registers as the BIOS left them; every level's
// clock words start from these.
struct si_clock_registers {
    uint32_t cg_spll_func_cntl;           // 0x600
    uint32_t cg_spll_func_cntl_2;         // 0x604
    uint32_t cg_spll_func_cntl_3;         // 0x608
    uint32_t cg_spll_func_cntl_4;         // 0x60c
    uint32_t cg_spll_spread_spectrum;     // 0x620
    uint32_t cg_spll_spread_spectrum_2;   // 0x624
    uint32_t dll_cntl;                    // 0x2ba4
    uint32_t mclk_pwrmgt_cntl;            // 0x2ba0
    uint32_t mpll_ad_func_cntl;           // 0x2bc0
    uint32_t mpll_dq_func_cntl;           // 0x2bc4
    uint32_t mpll_func_cntl;              // 0x2bb4
    uint32_t mpll_func_cntl_1;            // 0x2bb8
    uint32_t mpll_func_cntl_2;            // 0x2bbc
    uint32_t mpll_ss1;                    // 0x2bcc
    uint32_t mpll_ss2;                    // 0x2bd0
};

using si_mc_timing_table = evergreen_mc_reg_table<SI_MC_REGISTER_COUNT>;

struct si_vce_clocks {
    uint32_t evclk;
    uint32_t ecclk;
};

struct si_power_info {
    ni_power_info ni;
    si_clock_registers clock_registers;
    si_mc_timing_table mc_timing_table;
    atom_voltage_table mvdd_table;
    atom_voltage_table phase_shed_table;
    si_leakage_voltage leakage_table;
    uint16_t mvdd_bootup_value;
    uint32_t max_powered_cu;
    uint32_t boot_pcie_gen;
    uint32_t acpi_pcie_gen;
    uint32_t sys_pcie_mask;
    bool enable_dte;
    bool vddc_phase_shed_control;
    bool vddc_svi2;
    bool vddci_svi2;
    // SMC SRAM: its end and where the firmware keeps its tables.
    uint32_t smc_sram_limit;
    uint32_t smc_state_table_addr;
    uint32_t smc_soft_regs_addr;
    uint32_t smc_mc_reg_table_addr;
    uint32_t smc_arb_table_addr;
    uint32_t smc_cac_table_addr;
    uint32_t smc_spll_table_addr;
    uint32_t smc_dte_table_addr;
    uint32_t smc_spare_table_addr;
    uint32_t smc_fan_table_addr;
    // PowerTune selections: constant per-chip data.
    const si_cac_config_reg* cac_weights;
    const si_cac_config_reg* lcac_config;
    const si_cac_config_reg* cac_override;
    const si_powertune_data* powertune_data;
    si_dyn_powertune_data dyn_powertune;
    si_dte_data dte;
    // What goes to the SMC: rebuilt before every copy.
    uint8_t smc_mc_reg_table[si_smc_image::MC_REG_TABLE_BYTES];
    uint8_t smc_statetable[si_smc_image::TABLE_BYTES];
    uint8_t svd_gpio_id;
    uint8_t svc_gpio_id;
    // Fan.
    bool fan_ctrl_is_in_default_mode;
    uint32_t t_min;                       // saved low byte of 0x75c
    uint32_t fan_ctrl_default_mode;       // saved PWM-mode field of 0x75c
    bool fan_is_controlled_by_smc;
    // The VCE clocks the adjust rules gave the requested copy, and those of
    // the state in force (the switch changes them when they differ).
    si_vce_clocks requested_vce;
    si_vce_clocks current_vce;
};
static_assert(offsetof(si_power_info, ni) == 0, "the NI, Evergreen and RV7xx routines read the record's start");

si_power_info* si_get_pi(vazodu_device* rdev);

// ---- the record and the BIOS states ----
int si_dpm_init(vazodu_device* rdev);
void si_dpm_fini(vazodu_device* rdev);
uint32_t si_dpm_get_current_sclk(vazodu_device* rdev);
uint32_t si_dpm_get_current_mclk(vazodu_device* rdev);
void si_dpm_print_performance_level(vazodu_device* rdev, void* out);
int si_patch_leakage_in_table(vazodu_device* rdev, vazodu_clock_voltage_dependency_table* table);

// ---- called by the state upload, built with the tables they fill ----
// The arbiter timing sets of `state`'s levels from `first_set` on.
int si_program_memory_timing_parameters(vazodu_device* rdev, vazodu_ps* state, uint32_t first_set);
// The power-containment and SQ-ramping fields of the levels of the SMC
// software state `smc_state` (its bytes in the state-table image) for `state`.
int si_power_containment_values(vazodu_device* rdev, vazodu_ps* state, uint8_t* smc_state);
int si_sq_ramping_values(vazodu_device* rdev, vazodu_ps* state, uint8_t* smc_state);
