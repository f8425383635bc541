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
#include "host/lib/reg.h"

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
// What every init of this DPM and the later ones on the SMC starts with,
// once the record is the device's: the maximum VDDC, the table's voltage
// extremes and ACPI VDDC cleared, the platform capabilities and the parsed
// states, and response times of 0 made the default. 0 or the first error.
int rv770_dpm_read_power_tables(vazodu_device* rdev);
void rv770_get_engine_memory_ss(vazodu_device* rdev);
int rv770_get_max_vddc(vazodu_device* rdev);

// ---- state-table builders (smc_table.cpp, rv730_dpm.cpp, rv740_dpm.cpp) ----
int rv770_init_smc_table(vazodu_device* rdev, vazodu_ps* boot_ps);
int rv770_upload_sw_state(vazodu_device* rdev, vazodu_ps* ps);
int rv770_convert_power_level_to_smc(vazodu_device* rdev, const rv7xx_pl* pl,
                                     rv770_smc_hw_performance_level* level, uint8_t watermark);
int rv770_populate_vddc_value(vazodu_device* rdev, uint16_t vddc, rv770_smc_voltage_value* voltage);
int rv770_populate_mvdd_value(vazodu_device* rdev, uint32_t mclk, rv770_smc_voltage_value* voltage);
int rv770_populate_initial_mvdd_value(vazodu_device* rdev, rv770_smc_voltage_value* voltage);
void rv770_populate_smc_activity_thresholds(vazodu_device* rdev, vazodu_ps* ps, rv770_smc_swstate* state);
void rv770_populate_smc_sample_periods(vazodu_device* rdev, vazodu_ps* ps, rv770_smc_swstate* state);
uint32_t rv770_calculate_memory_refresh_rate(vazodu_device* rdev, uint32_t engine_clock);
uint8_t rv770_get_seq_value(vazodu_device* rdev, const rv7xx_pl* pl);
uint32_t rv770_map_clkf_to_ibias(vazodu_device* rdev, uint32_t clkf);
// The engine-clock record of RV770, RV730 and RV710 (one computation over
// the common snapshot registers), and RV770's memory-clock record.
int rv770_populate_sclk_value(vazodu_device* rdev, uint32_t engine_clock, rv770_smc_sclk_value* sclk);
int rv770_populate_mclk_value(vazodu_device* rdev, uint32_t engine_clock, uint32_t memory_clock,
                              rv770_smc_mclk_value* mclk);

// ---- RV730 and RV710 ----
void rv730_read_clock_registers(vazodu_device* rdev);
int rv730_populate_mclk_value(vazodu_device* rdev, uint32_t engine_clock, uint32_t memory_clock,
                              rv770_smc_mclk_value* mclk);
int rv730_populate_smc_acpi_state(vazodu_device* rdev, rv770_smc_statetable* table);
void rv730_program_memory_timing_parameters(vazodu_device* rdev, vazodu_ps* ps);
void rv730_get_odt_values(vazodu_device* rdev);
void rv730_program_dcodt(vazodu_device* rdev, bool use_dcodt);

// ---- RV740 ----
void rv740_read_clock_registers(vazodu_device* rdev);
int rv740_populate_sclk_value(vazodu_device* rdev, uint32_t engine_clock, rv770_smc_sclk_value* sclk);
// The same words with the feedback divider scaled by `fb_scale` over the
// reference clock (RV740 and Evergreen: 16384; CAYMAN's SMC reads 16834).
inline constexpr uint32_t RV740_SPLL_FB_SCALE = 16384;
int rv740_engine_clock_words(vazodu_device* rdev, uint32_t engine_clock, uint32_t fb_scale, rv770_smc_sclk_value* sclk);
// The same from the saved words in `saved` (0x600, 0x604, 0x608 and the two
// spread-spectrum words; its clock is not read), for chips that keep them
// elsewhere.
int rv740_engine_clock_words_from(vazodu_device* rdev, const rv770_smc_sclk_value& saved, uint32_t engine_clock,
                                  uint32_t fb_scale, rv770_smc_sclk_value* sclk);
int rv740_populate_mclk_value(vazodu_device* rdev, uint32_t engine_clock, uint32_t memory_clock,
                              rv770_smc_mclk_value* mclk);
int rv740_populate_smc_acpi_state(vazodu_device* rdev, rv770_smc_statetable* table);
void rv740_enable_mclk_spread_spectrum(vazodu_device* rdev, bool enable);
// 1 to 5, or 0 (with a message) for an encoding the memory PLL does not have.
uint32_t rv740_get_decoded_reference_divider(uint32_t encoded_ref);
uint8_t rv740_get_dll_speed(bool is_gddr5, uint32_t memory_clock);
uint8_t rv740_get_mclk_frequency_ratio(uint32_t memory_clock);

// The ACPI state's start, common to the chips: the initial state without
// the DC flag, at the ACPI VDDC (else the lowest of the table) and its PCIE
// setting.
void rv770_acpi_state_from_initial(vazodu_device* rdev, rv770_smc_statetable* table);
// MVDD of a level whose memory clock is stopped.
void rv770_populate_acpi_mvdd(vazodu_device* rdev, rv770_smc_voltage_value* mvdd);
// The post divider of an engine or memory PLL from the dividers' two halves.
struct atom_clock_dividers;
uint32_t rv770_post_divider(const atom_clock_dividers& dividers);
// The engine PLL's dividers for a clock; -22 without a reference clock.
int rv770_engine_dividers(vazodu_device* rdev, uint32_t engine_clock, atom_clock_dividers* dividers);
// Which memory-clock record layout the chip's SMC reads.
rv770_mclk_layout rv770_mclk_layout_of(uint32_t family);
// The clock registers RV770 saves (RV740 adds its memory spread spectrum).
void rv770_read_clock_registers(vazodu_device* rdev);

// Whether a chip family uses the RV730 forms (RV730, RV710) or RV740's.
bool rv770_is_rv730_class(uint32_t family);

// ---- sequences' pieces shared with the later families (dpm_sequences.cpp) ----
uint32_t rv770_get_memory_type(vazodu_device* rdev);
uint32_t rv770_get_memory_module_index(vazodu_device* rdev);
void rv770_get_pcie_gen2_status(vazodu_device* rdev);
bool rv770_dpm_enabled(vazodu_device* rdev);
void rv770_enable_thermal_protection(vazodu_device* rdev, bool enable);
void rv770_restore_gfx_clock_gating(vazodu_device* rdev);
void rv770_start_dpm(vazodu_device* rdev);
void rv770_stop_dpm(vazodu_device* rdev);
// The activity sample periods (asi, pasi) in reference-clock ticks:
// bsp/bsu, pbsp/pbsu and their words dsp and psp in the power info.
void rv770_calculate_sample_periods(vazodu_device* rdev, uint32_t xclk);
void rv770_program_sample_periods(vazodu_device* rdev);
int rv770_restrict_performance_levels_before_switch(vazodu_device* rdev);
void rv770_set_uvd_clock_before_set_eng_clock(vazodu_device* rdev, vazodu_ps* new_ps, vazodu_ps* old_ps);
void rv770_set_uvd_clock_after_set_eng_clock(vazodu_device* rdev, vazodu_ps* new_ps, vazodu_ps* old_ps);
// The DPM thermal interrupt off again (internal sensors with the handler
// installed only).
void rv770_disable_thermal_interrupt(vazodu_device* rdev);
void rv770_enable_auto_throttle_source(vazodu_device* rdev, uint32_t source, bool enable);
void rv770_set_dpm_event_sources(vazodu_device* rdev, uint32_t sources);
// Where a generation keeps the DPM event source (bits 2:0) and the
// thermal-protection switch (bit 2) that automatic throttling programs.
struct rv770_throttle_regs {
    reg32 thermal_ctrl;
    reg32 general_pwrmgt;
};
void rv770_enable_auto_throttle_source_in(vazodu_device* rdev, const rv770_throttle_regs& regs, uint32_t source,
                                          bool enable);
void rv770_set_dpm_event_sources_in(vazodu_device* rdev, const rv770_throttle_regs& regs, uint32_t sources);
void rv770_enable_spread_spectrum(vazodu_device* rdev, bool enable);
void rv770_enable_dynamic_pcie_gen2(vazodu_device* rdev, bool enable);
void rv770_gfx_clock_gating_enable(vazodu_device* rdev, bool enable);
void rv770_mg_clock_gating_enable(vazodu_device* rdev, bool enable);
void rv770_reset_smio_status(vazodu_device* rdev);
void rv770_enable_voltage_control(vazodu_device* rdev, bool enable);
// Enabling sets the back-bias pad; disabling clears it and the bias value.
void rv770_enable_backbias(vazodu_device* rdev, bool enable);
void rv770_program_sstp(vazodu_device* rdev);
// The trend registers' up and down counts, then the engine clock's trend
// bit 5 cleared.
void rv770_program_tp(vazodu_device* rdev);
void rv770_program_git(vazodu_device* rdev);
void rv770_program_tpc(vazodu_device* rdev);
void rv770_enable_bit5_pwrmgt(vazodu_device* rdev);
// The voltage-change value of the power info, or 0.
void rv770_program_vc(vazodu_device* rdev);
void rv770_clear_vc(vazodu_device* rdev);
// The S0 voltage SMIO pattern into the power info.
void rv770_read_voltage_smio_registers(vazodu_device* rdev);
inline constexpr uint32_t RV770_AUTO_THROTTLE_SOURCE_THERMAL = 0;
inline constexpr uint32_t RV770_AUTO_THROTTLE_SOURCE_EXTERNAL = 1;
