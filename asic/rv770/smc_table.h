// The SMC's state table of the RV7xx chips: the host-order records the DPM
// code fills, and their big-endian image in SMC memory. The image layout is
// named once here so that the builders, the copy and the GPU model agree.
#pragma once

#include <cstdint>
#include <initializer_list>

// One voltage of a level: the value (mV) and its index in the voltage table.
struct rv770_smc_voltage_value {
    uint16_t value;
    uint8_t index;
};

// The engine PLL words (0x600, 0x604, 0x608, 0x790, 0x794) and the clock.
struct rv770_smc_sclk_value {
    uint32_t cg_spll_func_cntl;
    uint32_t cg_spll_func_cntl_2;
    uint32_t cg_spll_func_cntl_3;
    uint32_t cg_spll_spread_spectrum;
    uint32_t cg_spll_spread_spectrum_2;
    uint32_t sclk_value;
};

// The memory PLL words by register (0x624, 0x628, 0x62C, 0x630 on the
// RV770 layout; 0x624, 0x628, 0x62C on the RV730 layout), the power and DLL
// controls (0x648, 0x64C), the two spread-spectrum words and the clock. The
// image orders them by the chip's layout.
struct rv770_smc_mclk_value {
    uint32_t mpll_ad_func_cntl;
    uint32_t mpll_ad_func_cntl_2;
    uint32_t mpll_dq_func_cntl;
    uint32_t mpll_dq_func_cntl_2;
    uint32_t mclk_pwrmgt_cntl;
    uint32_t dll_cntl;
    uint32_t mpll_ss;
    uint32_t mpll_ss2;
    uint32_t mclk_value;
};

struct rv770_smc_hw_performance_level {
    uint8_t arb_refresh_state;
    uint8_t seq_value;
    uint8_t display_watermark;
    uint8_t pcie_gen2;
    uint8_t gen2xsp;
    uint8_t backbias;
    uint8_t strobe_mode;
    uint8_t mc_flags;
    uint32_t a_t;      // activity thresholds: raise in bits 0-15, lower in 16-31
    uint32_t b_sp;     // sample period
    rv770_smc_sclk_value sclk;
    rv770_smc_mclk_value mclk;
    rv770_smc_voltage_value vddc;
    rv770_smc_voltage_value mvdd;
    rv770_smc_voltage_value vddci;
    uint8_t state_flags;
};

inline constexpr uint32_t RV770_SMC_PERFORMANCE_LEVELS = 3;
inline constexpr uint32_t RV770_SMC_VOLTAGE_STEPS = 32;

struct rv770_smc_swstate {
    uint8_t flags;
    rv770_smc_hw_performance_level levels[RV770_SMC_PERFORMANCE_LEVELS];
};
inline constexpr uint8_t PPSMC_SWSTATE_FLAG_DC = 0x01;

enum rv770_smc_voltage_mask : uint32_t { SMC_VOLTAGEMASK_VDDC = 0, SMC_VOLTAGEMASK_MVDD = 1, SMC_VOLTAGEMASK_VDDCI = 2 };

struct rv770_smc_statetable {
    uint8_t thermal_protect_type;
    uint8_t system_flags;
    uint8_t max_vddc_index_in_ppt;
    uint8_t extra_flags;
    uint8_t high_smio[RV770_SMC_VOLTAGE_STEPS];
    uint32_t low_smio[RV770_SMC_VOLTAGE_STEPS];
    uint8_t voltage_mask_high[4];
    uint32_t voltage_mask_low[4];
    rv770_smc_swstate initial_state;
    rv770_smc_swstate acpi_state;
    rv770_smc_swstate driver_state;
    rv770_smc_swstate ulv_state;
};

// ---- the image in SMC memory (big-endian) ----
namespace rv770_smc_image {

inline constexpr uint32_t LEVEL_ARB = 0;
inline constexpr uint32_t LEVEL_SEQ = 1;
inline constexpr uint32_t LEVEL_DISPLAY_WM = 2;
inline constexpr uint32_t LEVEL_PCIE_GEN2 = 3;
inline constexpr uint32_t LEVEL_GEN2XSP = 4;
inline constexpr uint32_t LEVEL_BACKBIAS = 5;
inline constexpr uint32_t LEVEL_STROBE = 6;
inline constexpr uint32_t LEVEL_MC_FLAGS = 7;
inline constexpr uint32_t LEVEL_A_T = 8;
inline constexpr uint32_t LEVEL_B_SP = 12;
inline constexpr uint32_t LEVEL_SCLK = 16;        // five words, then the clock
inline constexpr uint32_t SCLK_BYTES = 24;
inline constexpr uint32_t LEVEL_MCLK = 40;        // eight words and the clock by layout
inline constexpr uint32_t MCLK_BYTES = 36;
inline constexpr uint32_t MCLK_VALUE_RV770 = 32;  // the clock's place in each layout
inline constexpr uint32_t MCLK_VALUE_RV730 = 28;
inline constexpr uint32_t LEVEL_VDDC = 76;        // value (16-bit), index (8-bit), pad
inline constexpr uint32_t LEVEL_MVDD = 80;
inline constexpr uint32_t LEVEL_VDDCI = 84;
inline constexpr uint32_t LEVEL_STATE_FLAGS = 90;
inline constexpr uint32_t LEVEL_BYTES = 92;

inline constexpr uint32_t SWSTATE_FLAGS = 0;
inline constexpr uint32_t SWSTATE_LEVELS = 4;
inline constexpr uint32_t SWSTATE_BYTES = SWSTATE_LEVELS + 3 * LEVEL_BYTES;

inline constexpr uint32_t TABLE_THERMAL_PROTECT_TYPE = 0;
inline constexpr uint32_t TABLE_SYSTEM_FLAGS = 1;
inline constexpr uint32_t TABLE_MAX_VDDC_INDEX = 2;
inline constexpr uint32_t TABLE_EXTRA_FLAGS = 3;
inline constexpr uint32_t TABLE_HIGH_SMIO = 4;
inline constexpr uint32_t TABLE_LOW_SMIO = 36;
inline constexpr uint32_t TABLE_MASK_HIGH = 164;
inline constexpr uint32_t TABLE_MASK_LOW = 168;
inline constexpr uint32_t TABLE_INITIAL = 184;
inline constexpr uint32_t TABLE_ACPI = TABLE_INITIAL + SWSTATE_BYTES;
inline constexpr uint32_t TABLE_DRIVER = TABLE_ACPI + SWSTATE_BYTES;
inline constexpr uint32_t TABLE_ULV = TABLE_DRIVER + SWSTATE_BYTES;
inline constexpr uint32_t TABLE_BYTES = TABLE_ULV + SWSTATE_BYTES;

static_assert(SWSTATE_BYTES == 280 && TABLE_DRIVER == 744 && TABLE_BYTES == 1304);
static_assert(LEVEL_SCLK + SCLK_BYTES == LEVEL_MCLK && LEVEL_MCLK + MCLK_BYTES == LEVEL_VDDC);

}  // namespace rv770_smc_image

// Which memory-clock record layout the chip's SMC reads.
enum class rv770_mclk_layout : uint8_t { rv770, rv730 };

// The big-endian images.
void rv770_smc_encode_swstate(const rv770_smc_swstate& s, rv770_mclk_layout layout, uint8_t* out);
void rv770_smc_encode_statetable(const rv770_smc_statetable& t, rv770_mclk_layout layout, uint8_t* out);

// The thermal-protection byte of the state tables: internal (0) for the
// controller types the chip's SMC reads itself, none (0xFF) without a
// controller, external (1) for any other.
uint8_t rv770_thermal_protect_type(uint32_t int_thermal_type, std::initializer_list<uint32_t> internal_types);
