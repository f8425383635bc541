// The SMC state table's voltage part and the conversion of one driver
// performance level into one SMC level: engine and memory PLL words,
// voltages with their table indices, strobe and memory-controller flags;
// and the two operations that fill the table: the whole table once at
// enable, the driver state at every switch.
#pragma once

#include <cstdint>

#include "display/atom/voltage.h"

struct vazodu_device;
struct vazodu_ps;
struct rv7xx_pl;
struct vazodu_clock_voltage_dependency_table;

// A voltage as an SMC level holds it: value (mV), table index, phase-shedding index.
struct si_smc_voltage_value {
    uint16_t value;
    uint8_t index;
    uint8_t phase_settings;
};
struct si_engine_pll {
    uint32_t cg_spll_func_cntl;
    uint32_t cg_spll_func_cntl_2;
    uint32_t cg_spll_func_cntl_3;
    uint32_t cg_spll_func_cntl_4;
    uint32_t cg_spll_spread_spectrum;
    uint32_t cg_spll_spread_spectrum_2;
    uint32_t sclk_value;
};
struct si_memory_pll {
    uint32_t mpll_func_cntl;
    uint32_t mpll_func_cntl_1;
    uint32_t mpll_func_cntl_2;
    uint32_t mpll_ad_func_cntl;
    uint32_t mpll_dq_func_cntl;
    uint32_t mclk_pwrmgt_cntl;
    uint32_t dll_cntl;
    uint32_t mpll_ss1;
    uint32_t mpll_ss2;
    uint32_t mclk_value;
};

int si_construct_voltage_tables(vazodu_device* rdev);
// A voltage table of an SVI2 rail: the dependency table's voltages, without
// GPIO patterns; a dependency table longer than a voltage table keeps its
// highest entries.
void si_voltage_table_from_dependencies(const vazodu_clock_voltage_dependency_table& deps, atom_voltage_table* t);
uint32_t si_trim_voltage_table(vazodu_device* rdev, uint32_t limit, atom_voltage_table* table);
int si_voltage_lookup(const atom_voltage_table& table, uint16_t voltage, si_smc_voltage_value* out);
int si_std_vddc_lookup(vazodu_device* rdev, const si_smc_voltage_value& vddc, uint16_t* std_voltage);
int si_mvdd_value(vazodu_device* rdev, uint32_t mclk, si_smc_voltage_value* out);
uint8_t si_phase_shed_index(vazodu_device* rdev, uint16_t voltage, uint32_t sclk, uint32_t mclk);
int si_engine_pll_words(vazodu_device* rdev, uint32_t engine_clock, si_engine_pll* out);
int si_memory_pll_words(vazodu_device* rdev, uint32_t memory_clock, bool strobe_mode, bool dll_state_on,
                        si_memory_pll* out);
uint8_t si_mclk_strobe_setting(vazodu_device* rdev, uint32_t mclk);
uint8_t si_get_mclk_frequency_ratio(uint32_t mclk, bool strobe_mode);
uint8_t si_get_ddr3_mclk_frequency_ratio(uint32_t mclk);
// Memory self-refresh stutter for a level: a threshold is set and the clock
// at or below it, no UVD, the display's stutter on and at most two CRTCs.
bool si_mclk_stutter_on(vazodu_device* rdev, uint32_t mclk, uint32_t threshold, bool uvd_enabled);
// The memory DLL of a level: DDR3 by the sequencer's strap; GDDR5 in strobe
// mode by the strap the strobe ratio selects, else `dll_default_on`.
bool si_mclk_dll_on(vazodu_device* rdev, uint32_t mclk, bool gddr5, bool strobe, bool dll_default_on);
// One level into `smc_level` (LEVEL_BYTES bytes of the state-table image):
// only the fields a conversion owns are written, the rest kept.
int si_level_to_smc(vazodu_device* rdev, const rv7xx_pl& pl, uint8_t* smc_level);

// The voltage part of the state-table image `table`: the GPIO patterns and
// masks of the rails in use, the index of the highest state's VDDC step, the
// phase-shedding pattern when its tables agree (else phase shedding is turned
// off); over SVI2 only the soft registers that name its pins. 0 or the soft
// register write's error.
int si_populate_smc_voltage_tables(vazodu_device* rdev, uint8_t* table);
// The thermal protection type, system flags and extra flags of the image.
void si_populate_smc_table_flags(vazodu_device* rdev, uint8_t* table);
// The big-endian fields of a level.
void si_store_engine_pll(uint8_t* smc_level, const si_engine_pll& words);
void si_store_memory_pll(uint8_t* smc_level, const si_memory_pll& words);
void si_store_voltage(uint8_t* at, const si_smc_voltage_value& v);

int si_init_smc_table(vazodu_device* rdev);
int si_upload_sw_state(vazodu_device* rdev, vazodu_ps* new_ps);
