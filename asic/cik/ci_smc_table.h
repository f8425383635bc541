// The tables the CI SMC runs its clocks and voltages from: the DPM table
// (voltage, graphics, memory, link, ACPI and video levels, boot levels and
// PowerTune fields), the arbiter timing table and its index, and the
// power-management fuse table; with the driver's own DPM tables and voltage
// tables they are built from. Every multi-byte field is big-endian but the
// two TDP words, which the SMC reads least significant byte first.
#pragma once

#include <cstdint>

#include "display/atom/voltage.h"

struct vazodu_device;

// The DPM table: byte offsets from its start in SRAM.
namespace ci_smc_image {
inline constexpr uint32_t SYSTEM_FLAGS = 108;          // the first byte the driver writes
inline constexpr uint32_t VDDC_LEVEL_COUNT = 128;
inline constexpr uint32_t VDDCI_LEVEL_COUNT = 132;
inline constexpr uint32_t MVDD_LEVEL_COUNT = 136;
inline constexpr uint32_t VDDC_LEVELS = 140;             // 8 voltage levels
inline constexpr uint32_t VDDCI_LEVELS = 204;            // 4
inline constexpr uint32_t MVDD_LEVELS = 236;             // 4
inline constexpr uint32_t GRAPHICS_COUNT = 268;
inline constexpr uint32_t MEMORY_COUNT = 269;
inline constexpr uint32_t LINK_COUNT = 270;
inline constexpr uint32_t UVD_COUNT = 271;
inline constexpr uint32_t VCE_COUNT = 272;
inline constexpr uint32_t ACP_COUNT = 273;
inline constexpr uint32_t SAMU_COUNT = 274;
inline constexpr uint32_t GRAPHICS_LEVELS = 296;
inline constexpr uint32_t MEMORY_ACPI_LEVEL = 744;
inline constexpr uint32_t MEMORY_LEVELS = 816;
inline constexpr uint32_t LINK_LEVELS = 1248;
inline constexpr uint32_t ACPI_LEVEL = 1376;
inline constexpr uint32_t UVD_LEVELS = 1428;
inline constexpr uint32_t VCE_LEVELS = 1556;
inline constexpr uint32_t ACP_LEVELS = 1620;
inline constexpr uint32_t SAMU_LEVELS = 1684;
inline constexpr uint32_t ULV = 1748;
inline constexpr uint32_t SCLK_STEP_SIZE = 1764;
inline constexpr uint32_t UVD_BOOT_LEVEL = 1896;         // then VCE, ACP, SAMU
inline constexpr uint32_t VIDEO_INTERVALS = 1900;        // UVD, VCE, ACP, SAMU
inline constexpr uint32_t GRAPHICS_BOOT_LEVEL = 1904;
inline constexpr uint32_t GRAPHICS_VOLTAGE_CHANGE_ENABLE = 1905;
inline constexpr uint32_t GRAPHICS_THERMAL_THROTTLE_ENABLE = 1906;
inline constexpr uint32_t GRAPHICS_INTERVAL = 1907;
inline constexpr uint32_t VOLTAGE_INTERVAL = 1908;
inline constexpr uint32_t THERMAL_INTERVAL = 1909;
inline constexpr uint32_t TEMPERATURE_LIMIT_HIGH = 1910;
inline constexpr uint32_t TEMPERATURE_LIMIT_LOW = 1912;
inline constexpr uint32_t MEMORY_BOOT_LEVEL = 1914;
inline constexpr uint32_t MEMORY_VOLTAGE_CHANGE_ENABLE = 1915;
inline constexpr uint32_t MEMORY_INTERVAL = 1916;
inline constexpr uint32_t MEMORY_THERMAL_THROTTLE_ENABLE = 1917;
inline constexpr uint32_t VDDC_VDDCI_DELTA = 1918;
inline constexpr uint32_t PCIE_BOOT_LINK_LEVEL = 1924;
inline constexpr uint32_t PCIE_GEN_INTERVAL = 1925;
inline constexpr uint32_t SVI2_ENABLE = 1928;
inline constexpr uint32_t VR_HOT_GPIO = 1929;
inline constexpr uint32_t AC_DC_GPIO = 1930;
inline constexpr uint32_t THERMAL_GPIO = 1931;
inline constexpr uint32_t PPM_PACKAGE_POWER_LIMIT = 1932;
inline constexpr uint32_t PPM_TEMPERATURE_LIMIT = 1934;
inline constexpr uint32_t DEFAULT_TDP = 1936;            // host order
inline constexpr uint32_t TARGET_TDP = 1938;             // host order
inline constexpr uint32_t BAPMTI_R = 1944;               // 15 x u16
inline constexpr uint32_t BAPMTI_RC = 1974;              // 15 x u16
inline constexpr uint32_t DTE_AMBIENT_TEMP_BASE = 2004;
inline constexpr uint32_t DTE_TJ_OFFSET = 2005;
inline constexpr uint32_t GPU_TJ_MAX = 2006;
inline constexpr uint32_t GPU_TJ_HYST = 2007;
inline constexpr uint32_t BOOT_VDDC = 2008;
inline constexpr uint32_t BOOT_VDDCI = 2010;
inline constexpr uint32_t BOOT_MVDD = 2012;
inline constexpr uint32_t BAPM_TEMP_GRADIENT = 2016;
inline constexpr uint32_t LOW_SCLK_INTERRUPT_T = 2020;
inline constexpr uint32_t TABLE_BYTES = 2024;
inline constexpr uint32_t UPLOAD_FROM = SYSTEM_FLAGS;   // the controller blocks before it are the SMC's

// A voltage level.
inline constexpr uint32_t VOLTAGE_LEVEL_BYTES = 8;
inline constexpr uint32_t VL_VOLTAGE = 0, VL_STD_HI_SIDD = 2, VL_STD_LO_SIDD = 4, VL_SMIO = 6;

// A graphics level.
inline constexpr uint32_t GRAPHICS_LEVEL_BYTES = 56;
inline constexpr uint32_t GL_FLAGS = 0, GL_MIN_VDDC = 4, GL_MIN_VDDC_PHASES = 8, GL_SCLK = 12;
inline constexpr uint32_t GL_ACTIVITY_LEVEL = 18, GL_SPLL_FUNC_CNTL_3 = 20, GL_SPLL_FUNC_CNTL_4 = 24;
inline constexpr uint32_t GL_SPLL_SS = 28, GL_SPLL_SS_2 = 32, GL_POST_DIV = 44, GL_DISPLAY_WATERMARK = 45;
inline constexpr uint32_t GL_ENABLED_FOR_ACTIVITY = 46, GL_ENABLED_FOR_THROTTLE = 47, GL_DEEP_SLEEP_DIV_ID = 52;

// A memory level; the nine PLL words from ML_MPLL_FUNC_CNTL on follow the
// registers 0x2bb4, 0x2bb8, 0x2bbc, 0x2bc0, 0x2bc4, 0x2ba0, 0x2ba4, 0x2bcc, 0x2bd0.
inline constexpr uint32_t MEMORY_LEVEL_BYTES = 72;
inline constexpr uint32_t ML_MIN_VDDC = 0, ML_MIN_VDDC_PHASES = 4, ML_MIN_VDDCI = 8, ML_MIN_MVDD = 12, ML_MCLK = 16;
inline constexpr uint32_t ML_EDC_READ_ENABLE = 20, ML_EDC_WRITE_ENABLE = 21, ML_RTT_ENABLE = 22;
inline constexpr uint32_t ML_STUTTER_ENABLE = 23, ML_STROBE_ENABLE = 24, ML_STROBE_RATIO = 25;
inline constexpr uint32_t ML_ENABLED_FOR_THROTTLE = 26, ML_ENABLED_FOR_ACTIVITY = 27, ML_UP_HYST = 28;
inline constexpr uint32_t ML_DOWN_HYST = 29, ML_VOLTAGE_DOWN_HYST = 30, ML_ACTIVITY_LEVEL = 32;
inline constexpr uint32_t ML_DISPLAY_WATERMARK = 34, ML_MPLL_FUNC_CNTL = 36;
inline constexpr uint32_t ML_MPLL_WORDS = 9;
static_assert(ML_MPLL_FUNC_CNTL + 4 * ML_MPLL_WORDS == MEMORY_LEVEL_BYTES);

// A link level.
inline constexpr uint32_t LINK_LEVEL_BYTES = 16;
inline constexpr uint32_t LL_PCIE_GEN = 0, LL_LANE_COUNT = 1, LL_ENABLED = 2, LL_DOWN_T = 4, LL_UP_T = 8;

// The ACPI level; the six PLL words from AL_SPLL_FUNC_CNTL on follow SMC
// 0xC0500140, 0xC0500144, 0xC0500148, 0xC050014C, 0xC0500164, 0xC0500168.
inline constexpr uint32_t ACPI_LEVEL_BYTES = 52;
inline constexpr uint32_t AL_FLAGS = 0, AL_MIN_VDDC = 4, AL_MIN_VDDC_PHASES = 8, AL_SCLK = 12, AL_POST_DIV = 16;
inline constexpr uint32_t AL_SPLL_FUNC_CNTL = 20;

// UVD levels and the clock levels of VCE, ACP and SAMU.
inline constexpr uint32_t UVD_LEVEL_BYTES = 16;
inline constexpr uint32_t UL_VCLK = 0, UL_DCLK = 4, UL_MIN_VDDC = 8, UL_PHASES = 10, UL_VCLK_DIV = 11, UL_DCLK_DIV = 12;
inline constexpr uint32_t CLOCK_LEVEL_BYTES = 8;
inline constexpr uint32_t CL_CLOCK = 0, CL_MIN_VOLTAGE = 4, CL_PHASES = 6, CL_DIVIDER = 7;
inline constexpr uint32_t VIDEO_LEVELS = 8;

// The ULV record.
inline constexpr uint32_t ULV_VDDC_OFFSET = ULV + 8, ULV_VDDC_OFFSET_VID = ULV + 10, ULV_VDDC_PHASE = ULV + 11;

static_assert(VDDC_LEVELS + 8 * VOLTAGE_LEVEL_BYTES == VDDCI_LEVELS);
static_assert(VDDCI_LEVELS + 4 * VOLTAGE_LEVEL_BYTES == MVDD_LEVELS);
static_assert(MVDD_LEVELS + 4 * VOLTAGE_LEVEL_BYTES == GRAPHICS_COUNT);
static_assert(GRAPHICS_LEVELS + 8 * GRAPHICS_LEVEL_BYTES == MEMORY_ACPI_LEVEL);
static_assert(MEMORY_ACPI_LEVEL + MEMORY_LEVEL_BYTES == MEMORY_LEVELS);
static_assert(MEMORY_LEVELS + 6 * MEMORY_LEVEL_BYTES == LINK_LEVELS);
static_assert(LINK_LEVELS + 8 * LINK_LEVEL_BYTES == ACPI_LEVEL);
static_assert(ACPI_LEVEL + ACPI_LEVEL_BYTES == UVD_LEVELS);
static_assert(UVD_LEVELS + VIDEO_LEVELS * UVD_LEVEL_BYTES == VCE_LEVELS);
static_assert(VCE_LEVELS + VIDEO_LEVELS * CLOCK_LEVEL_BYTES == ACP_LEVELS);
static_assert(ACP_LEVELS + VIDEO_LEVELS * CLOCK_LEVEL_BYTES == SAMU_LEVELS);
static_assert(SAMU_LEVELS + VIDEO_LEVELS * CLOCK_LEVEL_BYTES == ULV);
static_assert(ULV + 16 == SCLK_STEP_SIZE && SCLK_STEP_SIZE + 4 + 128 == UVD_BOOT_LEVEL);
static_assert(BAPMTI_R + 30 == BAPMTI_RC && BAPMTI_RC + 30 == DTE_AMBIENT_TEMP_BASE);
static_assert(LOW_SCLK_INTERRUPT_T + 4 == TABLE_BYTES);

// The arbiter timing table: 8 engine levels x 6 memory levels, engine level major.
inline constexpr uint32_t ARB_ENTRY_BYTES = 12;
inline constexpr uint32_t ARB_DRAM_TIMING = 0, ARB_DRAM_TIMING2 = 4, ARB_BURST_TIME = 8;
inline constexpr uint32_t ARB_SCLK_LEVELS = 8, ARB_MCLK_LEVELS = 6;
inline constexpr uint32_t ARB_TABLE_BYTES = ARB_SCLK_LEVELS * ARB_MCLK_LEVELS * ARB_ENTRY_BYTES;
static_assert(ARB_TABLE_BYTES == 576);

// The power-management fuse table.
inline constexpr uint32_t FUSE_BAPM_VDDC_VID_HI_SIDD = 0;     // 8 bytes, one per engine level
inline constexpr uint32_t FUSE_BAPM_VDDC_VID_LO_SIDD = 8;
inline constexpr uint32_t FUSE_SVI_LOAD_LINE_EN = 24, FUSE_SVI_LOAD_LINE_VDDC = 25;
inline constexpr uint32_t FUSE_SVI_LOAD_LINE_TRIM = 26, FUSE_SVI_LOAD_LINE_OFFSET = 27;
inline constexpr uint32_t FUSE_TDC_VDDC_PKG_LIMIT = 28, FUSE_TDC_THROTTLE_RELEASE = 30, FUSE_TDC_MAWT = 31;
inline constexpr uint32_t FUSE_TDC_WATERFALL_CTL = 32;         // then three bytes the SMC keeps
inline constexpr uint32_t FUSE_BAPM_VDDC_VID_HI_SIDD_2 = 36;
inline constexpr uint32_t FUSE_FUZZY_FAN_SENSITIVITY = 48;
inline constexpr uint32_t FUSE_GNB_LPML_MAX_VID = 68, FUSE_GNB_LPML_MIN_VID = 69;
inline constexpr uint32_t FUSE_BAPM_BASE_LEAKAGE_HI_SIDD = 72, FUSE_BAPM_BASE_LEAKAGE_LO_SIDD = 74;
inline constexpr uint32_t FUSE_TABLE_BYTES = 76;
inline constexpr uint32_t FUSE_VID_ENTRIES = 8;
}  // namespace ci_smc_image

// ---- driver-side tables (ci_dpm_tables.cpp) ----

// The VDDC, VDDCI and MVDD voltage tables of the rails under control, from
// the BIOS's GPIO tables or (SVI2) the memory-clock dependency tables,
// trimmed to the SMC's 8, 4 and 4 levels.
int ci_construct_voltage_tables(vazodu_device* rdev);
// The engine, memory, PCIe, VDDC, VDDCI and MVDD DPM tables from the
// dependency tables: -22 without engine- or memory-clock dependencies, or
// with more distinct engine clocks than 8, memory clocks than 6, or a
// voltage table longer than 8 entries (nothing is cut off silently).
int ci_setup_default_dpm_tables(vazodu_device* rdev);

// ---- the DPM table (ci_smc_table.cpp) ----

// One voltage level of `entry` into `level` (8 bytes); `gpio`: the rail is
// driven by GPIO and the level carries the entry's pattern.
void ci_populate_smc_voltage_level(vazodu_device* rdev, const atom_voltage_table_entry& entry, bool gpio,
                                   uint8_t* level);
// The graphics and memory levels rebuilt into the record's image, their
// enable masks set and their bytes uploaded: 0 or the first error, the
// SRAM untouched on a failure.
int ci_populate_all_graphic_levels(vazodu_device* rdev);
int ci_populate_all_memory_levels(vazodu_device* rdev);
// The whole table built into the record's image and, once every step has
// succeeded, the graphics and memory levels, the arbiter timings, the ULV
// parameter and the table uploaded: a failing step writes nothing.
int ci_init_smc_table(vazodu_device* rdev);

// ---- the arbiter table (ci_smc_table.cpp) ----

// The DRAM timings the BIOS programs for every engine and memory level
// (with the refresh patch of the HAWAII boards that need it), uploaded to
// the arbiter table.
int ci_program_memory_timing_parameters(vazodu_device* rdev);
// The arbiter table's first word names set F1.
int ci_init_arb_table_index(vazodu_device* rdev);

// ---- the fuse table (ci_dpm_tables.cpp) ----

// The power-management fuse table, built and uploaded: 0, or -22 with
// nothing written (no leakage or TDP table, leakage and engine-clock counts
// that differ, no VID, an SRAM access that fails).
int ci_populate_pm_base(vazodu_device* rdev);
