// The host side of the RV7xx system management controller: SRAM access
// through the window, its run and clock control, the mailbox and the
// message wrappers, the microcode and vector loader, and the soft
// registers. The later families' power management loads and talks to their
// SMC through the same routines.
#pragma once

#include <cstdint>

#include "asic/rv770/smc_regs.h"

struct vazodu_device;

// SRAM access: `limit` bounds every dword (address + 3 must not pass it);
// 0 or -22 (misaligned or out of range). A copy that fails midway leaves the
// dwords before the failure written.
int rv770_copy_bytes_to_smc(vazodu_device* rdev, uint16_t smc_start_address, const uint8_t* src,
                            uint16_t byte_count, uint16_t limit);
int rv770_read_smc_sram_dword(vazodu_device* rdev, uint16_t smc_address, uint32_t* value, uint16_t limit);
int rv770_write_smc_sram_dword(vazodu_device* rdev, uint16_t smc_address, uint32_t value, uint16_t limit);
// At the DPM record's soft-register area, bounded by its SRAM end.
int rv770_write_smc_soft_register(vazodu_device* rdev, uint16_t reg_offset, uint32_t value);

void rv770_start_smc(vazodu_device* rdev);
void rv770_reset_smc(vazodu_device* rdev);
void rv770_start_smc_clock(vazodu_device* rdev);
void rv770_stop_smc_clock(vazodu_device* rdev);
void rv770_start_smc_and_clock(vazodu_device* rdev);
void rv770_reset_smc_and_stop_clock(vazodu_device* rdev);
bool rv770_is_smc_running(vazodu_device* rdev);

// The SMC's answer: SMC_RESULT_OK, SMC_RESULT_FAILED at once when the SMC is
// not running (the mailbox is left alone), 0 when it did not answer in time.
uint8_t rv770_send_msg_to_smc(vazodu_device* rdev, rv770_smc::smc_message msg);
// SMC_RESULT_OK once the SMC reports itself inactive (or is not running);
// 0 when a running SMC never did within the device time-out.
uint8_t rv770_wait_for_smc_inactive(vazodu_device* rdev);

// The family's microcode to SMC address 0x100 and its vectors, over an SRAM
// cleared below `limit`: 0, or -22 without an image (or one shorter than the
// family's microcode) and for a family without SMC microcode.
int rv770_load_smc_ucode(vazodu_device* rdev, uint16_t limit);
// The SMC in reset with its clock stopped, then the loader.
int rv770_upload_firmware(vazodu_device* rdev);
// 0, or -22 unless the SMC acknowledged the halt and went inactive.
int rv770_halt_smc(vazodu_device* rdev);
int rv770_resume_smc(vazodu_device* rdev);
int rv770_set_sw_state(vazodu_device* rdev);
void rv770_program_response_times(vazodu_device* rdev);
