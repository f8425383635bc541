// The SMC of BONAIRE and HAWAII as the power-management code reaches it:
// its SRAM through the index/data window (every access bounded by a limit),
// its run control and the program-counter test of whether its firmware
// runs, the jump-on-start word, its numbered messages (0x250, argument and
// queried value in 0x290, result in 0x254), the microcode loader and the
// firmware header that says where the firmware keeps its tables.
#pragma once

#include <cstdint>

#include "host/lib/errno.h"

struct vazodu_device;

// SMC message results: 1 handled; 0xFF the SMC is not running (nothing was
// posted); 0 no answer within the device time-out. Every result but 1 is a
// failure.
inline constexpr uint8_t CI_SMC_RESULT_OK = 0x01;
inline constexpr uint8_t CI_SMC_RESULT_NOT_RUNNING = 0xFF;
inline constexpr uint8_t CI_SMC_RESULT_NONE = 0x00;

inline constexpr bool ci_smc_ok(uint8_t result) { return result == CI_SMC_RESULT_OK; }
// A result as the DPM steps return it: 0 when handled, else -EINVAL.
inline constexpr int ci_smc_answer(uint8_t result) { return ci_smc_ok(result) ? 0 : -EINVAL; }

enum ci_smc_message : uint16_t {
    CI_SMC_MSG_ENABLE_CAC = 83,
    CI_SMC_MSG_DISABLE_CAC = 84,
    CI_SMC_MSG_START_FAN_CONTROL = 91,        // argument: 0 fuzzy, 1 table control
    CI_SMC_MSG_STOP_FAN_CONTROL = 92,
    CI_SMC_MSG_NO_DISPLAY = 93,               // not exactly one display active
    CI_SMC_MSG_HAS_DISPLAY = 94,              // exactly one display active
    CI_SMC_MSG_ENABLE_ULV = 98,
    CI_SMC_MSG_DISABLE_ULV = 99,
    CI_SMC_MSG_RESET_TO_DEFAULTS = 132,
    CI_SMC_MSG_ENABLE_BAPM = 135,
    CI_SMC_MSG_DISABLE_BAPM = 136,
    CI_SMC_MSG_VOLTAGE_CONTROL_ENABLE = 265,
    CI_SMC_MSG_THERMAL_CONTROL_ENABLE = 266,
    CI_SMC_MSG_UVD_DPM_SET_ENABLED_MASK = 301,    // argument: level mask
    CI_SMC_MSG_VCE_DPM_SET_ENABLED_MASK = 302,    // argument: level mask
    CI_SMC_MSG_THERMAL_CONTROL_DISABLE = 307,
    CI_SMC_MSG_VOLTAGE_CONTROL_DISABLE = 309,
    CI_SMC_MSG_PCIE_DPM_ENABLE = 310,
    CI_SMC_MSG_PCIE_DPM_DISABLE = 317,
    CI_SMC_MSG_SCLK_DPM_SET_ENABLED_MASK = 325,   // argument: level mask
    CI_SMC_MSG_MCLK_DPM_SET_ENABLED_MASK = 326,   // argument: level mask
    CI_SMC_MSG_PCIE_DPM_FORCE_LEVEL = 327,        // argument: level index
    CI_SMC_MSG_PCIE_DPM_UNFORCE_LEVEL = 328,
    CI_SMC_MSG_ENABLE_VR_HOT_GPIO_INTERRUPT = 330,
    CI_SMC_MSG_SCLK_DPM_ENABLE = 334,
    CI_SMC_MSG_SCLK_DPM_DISABLE = 335,
    CI_SMC_MSG_MCLK_DPM_ENABLE = 336,
    CI_SMC_MSG_MCLK_DPM_DISABLE = 337,
    CI_SMC_MSG_UVD_DPM_ENABLE = 340,
    CI_SMC_MSG_UVD_DPM_DISABLE = 341,
    CI_SMC_MSG_VCE_DPM_ENABLE = 346,
    CI_SMC_MSG_VCE_DPM_DISABLE = 347,
    CI_SMC_MSG_VDDC_REQUEST = 351,                // argument: mV x 4
    CI_SMC_MSG_TDC_LIMIT_ENABLE = 361,
    CI_SMC_MSG_TDC_LIMIT_DISABLE = 362,
    CI_SMC_MSG_PKG_PWR_LIMIT_ENABLE = 389,
    CI_SMC_MSG_PKG_PWR_LIMIT_DISABLE = 390,
    CI_SMC_MSG_PKG_PWR_SET_LIMIT = 391,           // argument: W x 256
    CI_SMC_MSG_OVERDRIVE_SET_TARGET_TDP = 392,    // argument: the target
    CI_SMC_MSG_SCLK_DPM_FREEZE_LEVEL = 393,
    CI_SMC_MSG_SCLK_DPM_UNFREEZE_LEVEL = 394,
    CI_SMC_MSG_MCLK_DPM_FREEZE_LEVEL = 395,
    CI_SMC_MSG_MCLK_DPM_UNFREEZE_LEVEL = 396,
    CI_SMC_MSG_MASTER_DEEP_SLEEP_ON = 399,
    CI_SMC_MSG_MASTER_DEEP_SLEEP_OFF = 400,
    CI_SMC_MSG_SET_FAN_MAX_PWM = 410,             // argument: the default maximum fan PWM
    CI_SMC_MSG_ENABLE_THERMAL_DPM = 412,
    CI_SMC_MSG_DISABLE_THERMAL_DPM = 413,
    CI_SMC_MSG_API_GET_SCLK_FREQUENCY = 512,      // reply in the argument register, 10 kHz
    CI_SMC_MSG_API_GET_MCLK_FREQUENCY = 513,      // reply in the argument register, 10 kHz
};

// Where the firmware keeps the tables the driver fills (SRAM addresses).
struct ci_smc_table_locations {
    uint32_t dpm_table;
    uint32_t soft_regs;
    uint32_t mc_reg_table;
    uint32_t fan_table;
    uint32_t arb_table;
};

// ---- SRAM ----
// 0, or -22 for a misaligned start or a copy passing the limit (checked
// before anything is written); a 1-3 byte tail replaces the high-order bytes
// of its word and keeps the low-order ones.
int ci_copy_bytes_to_smc(vazodu_device* rdev, uint32_t smc_start_address, const uint8_t* src, uint32_t byte_count,
                         uint32_t limit);
// The word as the SMC holds it (big-endian: the caller swaps).
int ci_read_smc_sram_dword(vazodu_device* rdev, uint32_t smc_address, uint32_t* value, uint32_t limit);
int ci_write_smc_sram_dword(vazodu_device* rdev, uint32_t smc_address, uint32_t value, uint32_t limit);

// ---- run control ----
void ci_start_smc(vazodu_device* rdev);   // releases the reset
void ci_reset_smc(vazodu_device* rdev);
void ci_start_smc_clock(vazodu_device* rdev);
void ci_stop_smc_clock(vazodu_device* rdev);
// The jump word at SRAM 0: 0, or the copy's error.
int ci_program_jump_on_start(vazodu_device* rdev);
// The clock runs and the program counter has left the boot code.
bool ci_is_smc_running(vazodu_device* rdev);

// ---- messages ----
// The SMC's result: CI_SMC_RESULT_NOT_RUNNING without posting when the SMC is
// not running, CI_SMC_RESULT_NONE when it did not answer in time.
uint8_t ci_send_msg_to_smc(vazodu_device* rdev, uint16_t msg);
// The argument is written whether or not the SMC runs.
uint8_t ci_send_msg_to_smc_with_parameter(vazodu_device* rdev, uint16_t msg, uint32_t parameter);
// A query: *value is the SMC's reply, read only after a result of 1.
uint8_t ci_send_msg_to_smc_return_parameter(vazodu_device* rdev, uint16_t msg, uint32_t* value);

// ---- microcode and firmware header ----
// -22 with nothing written when there is no image, the chip is neither
// BONAIRE nor HAWAII (legacy image), the image is shorter than its
// microcode, or a new-format header places the microcode outside the image
// or outside SRAM.
int ci_load_smc_ucode(vazodu_device* rdev);
// The table addresses in the order the enable reads them (DPM table, soft
// registers, MC register table, fan table, arbiter table), each bounded by
// `limit`: 0, or the first failing read's error (the fields before it read).
int ci_read_smc_table_locations(vazodu_device* rdev, ci_smc_table_locations* locations, uint32_t limit);
