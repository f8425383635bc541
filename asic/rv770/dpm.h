// Dynamic power management of the RV7xx chips (families 35 to 38): the
// records of a power state and of the chip's power information, the BIOS
// power states parsed into them, and the dispatch entries. The SMC moves
// between the three levels of the state it was given on its own; the
// driver builds its state table (smc_table.h) and switches states through
// the mailbox (smc.h). The later families' power management reuses the
// records and many of the routines by name.
#pragma once

#include <cstdint>

#include "asic/rv770/smc_table.h"

struct vazodu_device;
struct vazodu_ps;

// One performance level (clocks in 10 kHz units, voltages in mV).
struct rv7xx_pl {
    uint32_t sclk;
    uint32_t mclk;
    uint16_t vddc;
    uint16_t vddci;
    uint32_t flags;     // ATOM_PPLIB_R600_FLAGS_*
    uint32_t pcie_gen;
};
enum : uint32_t {
    ATOM_PPLIB_R600_FLAGS_PCIEGEN2 = 0x1,
    ATOM_PPLIB_R600_FLAGS_UVDSAFE = 0x2,
    ATOM_PPLIB_R600_FLAGS_BACKBIASENABLE = 0x4,
    ATOM_PPLIB_R600_FLAGS_MEMORY_ODT_OFF = 0x8,
    ATOM_PPLIB_R600_FLAGS_MEMORY_DLL_OFF = 0x10,
    ATOM_PPLIB_R600_FLAGS_LOWPOWER = 0x20,
};

struct rv7xx_ps {
    rv7xx_pl high;
    rv7xx_pl medium;
    rv7xx_pl low;
    bool dc_compatible;
};

struct rv770_vddc_entry {
    uint16_t vddc;
    uint8_t vddc_index;
    uint8_t high_smio;
    uint32_t low_smio;
};

// The saved clock registers; each chip fills those it has.
struct rv7xx_clock_registers {
    uint32_t cg_spll_func_cntl;          // 0x600
    uint32_t cg_spll_func_cntl_2;        // 0x604
    uint32_t cg_spll_func_cntl_3;        // 0x608
    uint32_t cg_spll_spread_spectrum;    // 0x790
    uint32_t cg_spll_spread_spectrum_2;  // 0x794
    uint32_t mpll_ad_func_cntl;          // 0x624 (RV730: MPLL_FUNC_CNTL)
    uint32_t mpll_ad_func_cntl_2;        // 0x628 (RV730: MPLL_FUNC_CNTL_2)
    uint32_t mpll_dq_func_cntl;          // 0x62C (RV730: MPLL_FUNC_CNTL_3)
    uint32_t mpll_dq_func_cntl_2;        // 0x630, RV770 and RV740
    uint32_t mclk_pwrmgt_cntl;           // 0x648
    uint32_t dll_cntl;                   // 0x64C
    uint32_t mpll_ss1;                   // 0x634 on RV730/RV710, 0x85C on RV740
    uint32_t mpll_ss2;                   // 0x638 on RV730/RV710, 0x860 on RV740
};

inline constexpr uint32_t RV770_MAX_VDDC_ENTRIES = 32;

struct rv7xx_power_info {
    bool mem_gddr5;
    bool pcie_gen2;
    bool dynamic_pcie_gen2;
    bool acpi_pcie_gen2;
    bool boot_in_gen2;
    bool voltage_control;
    bool mvdd_control;
    bool sclk_ss;
    bool mclk_ss;
    bool dynamic_ss;
    bool gfx_clock_gating;
    bool mg_clock_gating;
    bool mgcgtssm;
    bool power_gating;
    bool thermal_protection;
    bool display_gap;
    bool dcodt;
    bool ulps;
    rv7xx_clock_registers clk_regs;
    uint32_t s0_vid_lower_smio_cntl;
    uint32_t vddc_mask_low;
    uint32_t mvdd_mask_low;
    uint32_t mvdd_split_frequency;
    uint32_t mvdd_low_smio[2];
    uint16_t max_vddc;
    uint16_t max_vddc_in_table;
    uint16_t min_vddc_in_table;
    bool min_vddc_seen;                  // a level's VDDC went into min_vddc_in_table
    rv770_vddc_entry vddc_table[RV770_MAX_VDDC_ENTRIES];
    uint8_t valid_vddc_entries;
    uint32_t mclk_odt_threshold;
    uint8_t odt_value_0[2];
    uint8_t odt_value_1[2];
    uint32_t boot_sclk;
    uint16_t acpi_vddc;
    uint32_t ref_div;
    uint32_t active_auto_throttle_sources;
    uint32_t mclk_stutter_mode_threshold;
    uint32_t mclk_strobe_mode_threshold;
    uint32_t mclk_edc_enable_threshold;
    uint32_t bsp, bsu, pbsp, pbsu;
    uint32_t dsp, psp;
    uint32_t asi, pasi;
    uint32_t vrc;
    uint32_t restricted_levels;
    uint32_t rlp, rmp, lhp, lmp;
    uint16_t state_table_start;
    uint16_t soft_regs_start;
    uint16_t sram_end;
    rv770_smc_statetable smc_statetable;
    uint8_t smc_image[rv770_smc_image::TABLE_BYTES];   // what goes to SMC memory
};

rv7xx_ps* rv770_get_ps(vazodu_ps* rps);
rv7xx_power_info* rv770_get_pi(vazodu_device* rdev);

// ---- dispatch entries ----
int rv770_dpm_init(vazodu_device* rdev);
void rv770_dpm_fini(vazodu_device* rdev);
uint32_t rv770_dpm_get_sclk(vazodu_device* rdev, bool low);
uint32_t rv770_dpm_get_mclk(vazodu_device* rdev, bool low);
uint32_t rv770_dpm_get_current_sclk(vazodu_device* rdev);
uint32_t rv770_dpm_get_current_mclk(vazodu_device* rdev);
void rv770_dpm_print_power_state(vazodu_device* rdev, vazodu_ps* ps);
void rv770_dpm_print_performance_level(vazodu_device* rdev, void* out);
void rv770_dpm_setup_asic(vazodu_device* rdev);
int rv770_dpm_enable(vazodu_device* rdev);
int rv770_dpm_late_enable(vazodu_device* rdev);
void rv770_dpm_disable(vazodu_device* rdev);
int rv770_dpm_set_power_state(vazodu_device* rdev);
void rv770_dpm_display_configuration_changed(vazodu_device* rdev);
int rv770_dpm_force_performance_level(vazodu_device* rdev, int level);
bool rv770_dpm_vblank_too_short(vazodu_device* rdev);

// ---- shared with the later families ----
// 0, or -22 when the table is absent or malformed (a state or entry outside
// the table, no usable boot state).
int rv770_parse_power_table(vazodu_device* rdev);
void rv770_get_engine_memory_ss(vazodu_device* rdev);
int rv770_get_max_vddc(vazodu_device* rdev);
