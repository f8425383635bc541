// The host side of the RV7xx system management controller: SRAM access
// through the window, its run and clock control, the mailbox and the
// message wrappers, the microcode and vector loader, and the soft
// registers. The later families' power management loads and talks to their
// SMC through the same routines.
#pragma once

#include <cstdint>

#include "asic/rv770/smc_regs.h"
#include "device/asic.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "platform/cpu.h"

struct vazodu_device;

// SRAM access: `limit` bounds every dword (address + 3 must not pass it);
// 0 or -22 (misaligned or out of range). A copy that fails midway leaves the
// dwords before the failure written.
int rv770_copy_bytes_to_smc(vazodu_device* rdev, uint16_t smc_start_address, const uint8_t* src,
                            uint16_t byte_count, uint16_t limit);
// A copy of `count` bytes to SMC SRAM at `start` through a window whose
// data register is `data`; `select(rdev, address)` points the window at a
// word. Every word must lie below `limit` (address + 3 at most the limit):
// -22 before anything is written for a misaligned start or an end past the
// limit, -22 midway (the words before written) for a word past it. A tail
// of 1 to 3 bytes replaces the high-order bytes of its word and keeps the
// low-order ones. Interrupts stay off for the whole copy.
template <typename Select>
int smc_copy_bytes(vazodu_device* rdev, reg32 data, uint32_t start, const uint8_t* src, uint32_t count,
                   uint32_t limit, Select select)
{
    auto fits = [limit](uint32_t a) { return (a & 3) == 0 && uint64_t(a) + 3 <= limit; };
    if ((start & 3) || uint64_t(start) + count > limit)
        return -EINVAL;
    irq_guard irqs;
    uint32_t addr = start;
    for (; count >= 4; count -= 4, src += 4, addr += 4) {
        if (!fits(addr))
            return -EINVAL;
        select(rdev, addr);
        wreg(rdev, data, load_be32(src));
    }
    if (count) {
        if (!fits(addr))
            return -EINVAL;
        select(rdev, addr);
        const uint32_t shift = 8 * (4 - count);
        uint32_t tail = 0;
        for (uint32_t i = 0; i < count; i++)
            tail = tail << 8 | src[i];
        const uint32_t merged = tail << shift | (rreg(rdev, data) & ((1u << shift) - 1));
        select(rdev, addr);
        wreg(rdev, data, merged);
    }
    return 0;
}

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
