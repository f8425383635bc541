// The Southern Islands SMC as the power-management code reaches it: its
// SRAM through the index/data window (0x200/0x204, big-endian words, every
// access bounded by a limit), its numbered messages (0x22C, argument 0x884,
// result 0x230), its reset and clock (system-control registers through the
// same window), the microcode loader, the firmware header that says where
// the firmware keeps its tables, and the soft-register block.
#pragma once

#include <cstdint>
#include <span>

#include "host/lib/reg.h"

struct vazodu_device;

// ---- what the Sea Islands SMC shares ----
// Where the host reaches an SMC of this kind: the SRAM window with its
// auto-increment, and the mailbox (message, result, argument). The Sea
// Islands SMC keeps the window and moves the rest.
struct smc_ports {
    index_data window;
    reg32 access_cntl;
    field auto_increment;
    reg32 message;
    field message_id;
    reg32 response;            // 0 until the SMC answered
    field response_result;
    reg32 argument;
};
// A legacy image carries no header: its microcode is the chip's size.
struct smc_legacy_ucode {
    uint32_t family;
    uint32_t bytes;
};
// Where the microcode goes: the legacy chips, the address their images load
// at, and the end of SRAM that no image may pass.
struct smc_ucode_layout {
    std::span<const smc_legacy_ucode> legacy;
    uint32_t legacy_start;
    uint32_t ram_end;
};

// SRAM words and copies through the window, each bounded by `limit`
// (address + 3 at most the limit): 0, or -22 for a misaligned address or a
// word past the limit. A copy checks its start and end before anything is
// written; a 1-3 byte tail replaces the high-order bytes of its word and
// keeps the low-order ones.
int smc_read_sram_dword(vazodu_device* rdev, const smc_ports& ports, uint32_t smc_address, uint32_t* value,
                        uint32_t limit);
int smc_write_sram_dword(vazodu_device* rdev, const smc_ports& ports, uint32_t smc_address, uint32_t value,
                         uint32_t limit);
int smc_copy_to_sram(vazodu_device* rdev, const smc_ports& ports, uint32_t smc_start_address, const uint8_t* src,
                     uint32_t byte_count, uint32_t limit);
// Posts the message and polls for the answer through the device time-out:
// the result byte, 0 when none came. The caller has checked that the SMC runs.
uint8_t smc_post_message(vazodu_device* rdev, const smc_ports& ports, uint16_t msg);
// One field of an SMC register, read-modify-written with interrupts off.
void smc_register_update(vazodu_device* rdev, uint32_t reg, field f, uint32_t value);
// The device's SMC image into SRAM: a legacy image of the chip's size at the
// layout's start, or what a new-format header places (microcode inside the
// image, destination aligned and inside SRAM). -22 with nothing written when
// there is no image, the chip has no legacy size ("DRM Error unknown asic in
// smc ucode loader"), the image is short, or a header places it outside.
int smc_load_ucode(vazodu_device* rdev, const smc_ports& ports, const smc_ucode_layout& layout);

// SMC message results: 1 handled; 0xFF the SMC is not running; 0 no answer.
inline constexpr uint8_t SI_SMC_RESULT_OK = 0x01;
inline constexpr uint8_t SI_SMC_RESULT_NOT_RUNNING = 0xFF;
inline constexpr uint8_t SI_SMC_RESULT_NONE = 0x00;

enum si_smc_message : uint16_t {
    SI_SMC_MSG_HALT = 16,
    SI_SMC_MSG_RESUME = 17,
    SI_SMC_MSG_ENABLE_THERMAL_INTERRUPT = 22,
    SI_SMC_MSG_SWITCH_TO_SW_STATE = 32,
    SI_SMC_MSG_NO_FORCED_LEVEL = 65,
    SI_SMC_MSG_ENABLE_CAC = 83,
    SI_SMC_MSG_DISABLE_CAC = 84,
    SI_SMC_MSG_ENABLE_POWER_CONTAINMENT = 89,
    SI_SMC_MSG_DISABLE_POWER_CONTAINMENT = 90,
    SI_SMC_MSG_START_FAN_CONTROL = 91,
    SI_SMC_MSG_STOP_FAN_CONTROL = 92,
    SI_SMC_MSG_NO_DISPLAY = 93,
    SI_SMC_MSG_HAS_DISPLAY = 94,
    SI_SMC_MSG_CAC_ENABLE_LTA = 110,
    SI_SMC_MSG_CAC_DISABLE_LTA = 111,
    SI_SMC_MSG_RESUME_FROM_MINIMUM = 128,
    SI_SMC_MSG_SET_ENABLED_LEVELS = 130,
    SI_SMC_MSG_SET_FORCED_LEVELS = 131,
    SI_SMC_MSG_RESET_TO_DEFAULTS = 132,
    SI_SMC_MSG_ENABLE_DTE = 135,
    SI_SMC_MSG_DISABLE_DTE = 136,
};

// Firmware-header words (SRAM addresses) naming the firmware's tables.
namespace si_smc_header {
inline constexpr uint32_t START = 0x10000;
inline constexpr uint32_t SOFT_REGISTERS = START + 0x0C;
inline constexpr uint32_t STATE_TABLE = START + 0x10;
inline constexpr uint32_t FAN_TABLE = START + 0x14;
inline constexpr uint32_t CAC_CONFIG = START + 0x18;
inline constexpr uint32_t MC_REGISTER_TABLE = START + 0x24;
inline constexpr uint32_t MC_ARB_DRAM_TIMING_TABLE = START + 0x30;
inline constexpr uint32_t SPLL_TABLE = START + 0x38;
inline constexpr uint32_t DTE_CONFIG = START + 0x40;
inline constexpr uint32_t PAPM_PARAMETERS = START + 0x48;
}  // namespace si_smc_header

// ---- SRAM ----
// 0, or -22 for a start that is not a multiple of 4 or a copy passing the
// limit (nothing written); a 1-3 byte tail replaces the high-order bytes of
// its word and keeps the low-order ones.
int si_smc_copy_to_sram(vazodu_device* rdev, uint32_t smc_start_address, const uint8_t* src,
                        uint32_t byte_count, uint32_t limit);
// The word as the SMC holds it (big-endian: the caller swaps).
int si_smc_read_sram_dword(vazodu_device* rdev, uint32_t smc_address, uint32_t* value, uint32_t limit);
int si_smc_write_sram_dword(vazodu_device* rdev, uint32_t smc_address, uint32_t value, uint32_t limit);
// The soft register at the power info's soft-register address + offset.
int si_smc_write_soft_register(vazodu_device* rdev, uint16_t reg_offset, uint32_t value);

// ---- messages ----
uint8_t si_smc_send_message(vazodu_device* rdev, uint16_t msg);
uint8_t si_smc_send_message_with_arg(vazodu_device* rdev, uint16_t msg, uint32_t arg);

// ---- run control ----
bool si_smc_is_running(vazodu_device* rdev);
// SI_SMC_RESULT_OK once the SMC went inactive (or is not running);
// SI_SMC_RESULT_NONE when it stayed active through the device time-out.
uint8_t si_smc_wait_inactive(vazodu_device* rdev);
void si_smc_reset(vazodu_device* rdev);
void si_smc_release_reset(vazodu_device* rdev);
void si_smc_stop_clock(vazodu_device* rdev);
void si_smc_start_clock(vazodu_device* rdev);
int si_smc_set_jump_on_start(vazodu_device* rdev);

// ---- microcode and firmware header ----
// -22 with nothing written when there is no image, the chip has no legacy
// size, or a new-format header places the microcode outside the image or
// outside SRAM.
int si_smc_load_microcode(vazodu_device* rdev);
int si_upload_firmware(vazodu_device* rdev);
int si_process_firmware_header(vazodu_device* rdev);
// -22 unless the SMC acknowledged the halt and went inactive.
int si_halt_smc(vazodu_device* rdev);
int si_resume_smc(vazodu_device* rdev);
