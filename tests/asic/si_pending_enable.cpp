// Stand-ins until the SI DPM pieces meet; removed when they do.
//
// The SMC access the enable, switch and fan code calls, through the same
// index/data window (0x200/0x204), message (0x22C, 0x884, 0x230) and
// system-control registers the chip has; and the table builders of the
// other pieces, which refuse (-22) until they exist.
#include <cstdint>

#include "asic/evergreen/evergreen.h"
#include "asic/si/si_dpm.h"
#include "asic/si/si_dpm_pending.h"
#include "asic/si/si_smc_table.h"
#include "asic/si/smc.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/time.h"
#include "platform/cpu.h"

namespace {

constexpr uint32_t SMC_IND_INDEX = 0x200, SMC_IND_DATA = 0x204, SMC_IND_ACCESS_CNTL = 0x228;
constexpr uint32_t SMC_MESSAGE = 0x22C, SMC_RESP = 0x230, SMC_MSG_ARG = 0x884;
constexpr uint32_t SMC_SYSCON_RESET_CNTL = 0x80000000, SMC_SYSCON_CLOCK_CNTL = 0x80000004;

void sram_word(vazodu_device* rdev, uint32_t address, uint32_t value)
{
    // Index and data are separate writes, so interrupts stay off between them; a handler using the
    // window in between would send the value to another address.
    irq_guard irqs;
    wreg(rdev, SMC_IND_INDEX, address);
    wreg(rdev, SMC_IND_ACCESS_CNTL, rreg(rdev, SMC_IND_ACCESS_CNTL) & ~1u);
    wreg(rdev, SMC_IND_DATA, value);
}

}  // namespace

si_power_info* si_get_pi(vazodu_device* rdev)
{
    return static_cast<si_power_info*>(rdev->pm.dpm.priv);
}

// Bit 0 of the reset register holds the SMC in reset and bit 0 of the clock register stops its
// clock; both must be clear, so 0 and 1 read as not running.
bool si_smc_is_running(vazodu_device* rdev)
{
    return !(trinity_smc_rreg(rdev, SMC_SYSCON_RESET_CNTL) & 1) && !(trinity_smc_rreg(rdev, SMC_SYSCON_CLOCK_CNTL) & 1);
}

uint8_t si_smc_send_message(vazodu_device* rdev, uint16_t msg)
{
    if (!si_smc_is_running(rdev))
        return SI_SMC_RESULT_NOT_RUNNING;
    wreg(rdev, SMC_MESSAGE, msg);
    // Polls until the response is nonzero, for at most usec_timeout one-microsecond delays; a
    // timeout is not reported separately, and the caller gets the low byte of whatever the
    // register then holds.
    for (uint32_t i = 0; i < rdev->usec_timeout && !rreg(rdev, SMC_RESP); i++)
        delay_us(1);
    return uint8_t(rreg(rdev, SMC_RESP));
}

uint8_t si_smc_send_message_with_arg(vazodu_device* rdev, uint16_t msg, uint32_t arg)
{
    // The argument has to be in place before the message is written, since the message starts the
    // SMC's work on it.
    wreg(rdev, SMC_MSG_ARG, arg);
    return si_smc_send_message(rdev, msg);
}

int si_smc_copy_to_sram(vazodu_device* rdev, uint32_t smc_start_address, const uint8_t* src, uint32_t byte_count,
                        uint32_t limit)
{
    // Everything is checked before the first write, so a refused copy changes nothing. The 64-bit
    // sum keeps a start of 0xFFFFFFFC plus 8 bytes from wrapping to 4 and passing.
    if ((smc_start_address & 3) || uint64_t(smc_start_address) + byte_count > limit || (byte_count & 3))
        return -EINVAL;
    // Words are built with the first byte highest: 01 02 03 04 goes out as 0x01020304.
    for (uint32_t i = 0; i < byte_count; i += 4)
        sram_word(rdev, smc_start_address + i,
                  uint32_t(src[i]) << 24 | uint32_t(src[i + 1]) << 16 | uint32_t(src[i + 2]) << 8 | src[i + 3]);
    return 0;
}

int si_smc_write_soft_register(vazodu_device* rdev, uint16_t reg_offset, uint32_t value)
{
    const si_power_info* si = si_get_pi(rdev);
    const uint32_t address = si->smc_soft_regs_addr + reg_offset;
    if ((address & 3) || uint64_t(address) + 3 > si->smc_sram_limit)
        return -EINVAL;
    sram_word(rdev, address, value);
    return 0;
}

void si_smc_reset(vazodu_device* rdev)
{
    // Only bit 0 changes; while it is set, si_smc_is_running is false and messages return
    // SI_SMC_RESULT_NOT_RUNNING.
    trinity_smc_wreg(rdev, SMC_SYSCON_RESET_CNTL, trinity_smc_rreg(rdev, SMC_SYSCON_RESET_CNTL) | 1);
}

void si_smc_release_reset(vazodu_device* rdev)
{
    trinity_smc_wreg(rdev, SMC_SYSCON_RESET_CNTL, trinity_smc_rreg(rdev, SMC_SYSCON_RESET_CNTL) & ~1u);
}

void si_smc_stop_clock(vazodu_device* rdev)
{
    trinity_smc_wreg(rdev, SMC_SYSCON_CLOCK_CNTL, trinity_smc_rreg(rdev, SMC_SYSCON_CLOCK_CNTL) | 1);
}

void si_smc_start_clock(vazodu_device* rdev)
{
    // Messages pass only once the reset bit is clear too, so starting the clock is half of
    // bringing the SMC up.
    trinity_smc_wreg(rdev, SMC_SYSCON_CLOCK_CNTL, trinity_smc_rreg(rdev, SMC_SYSCON_CLOCK_CNTL) & ~1u);
}

int si_smc_set_jump_on_start(vazodu_device* rdev)
{
    static const uint8_t jump[] = {0x0E, 0x00, 0x40, 0x40};
    // Four bytes at address 0 stay within the limit of 5 and go out as the single word 0x0E004040.
    return si_smc_copy_to_sram(rdev, 0, jump, sizeof jump, 5);
}

int si_halt_smc(vazodu_device* rdev)
{
    return si_smc_send_message(rdev, SI_SMC_MSG_HALT) == SI_SMC_RESULT_OK ? 0 : -EINVAL;
}

int si_resume_smc(vazodu_device* rdev)
{
    // Order matters: RESUME is sent only after the first message is answered with
    // SI_SMC_RESULT_OK.
    if (si_smc_send_message(rdev, SI_SMC_MSG_RESUME_FROM_MINIMUM) != SI_SMC_RESULT_OK ||
        si_smc_send_message(rdev, SI_SMC_MSG_RESUME) != SI_SMC_RESULT_OK)
        return -EINVAL;
    return 0;
}

// These builders fail without touching the device, so a caller that checks results stops at the
// first one it reaches.
int si_upload_firmware(vazodu_device*) { return -EINVAL; }
int si_process_firmware_header(vazodu_device*) { return -EINVAL; }
int si_construct_voltage_tables(vazodu_device*) { return -EINVAL; }
int si_init_smc_table(vazodu_device*) { return -EINVAL; }
int si_upload_sw_state(vazodu_device*, vazodu_ps*) { return -EINVAL; }
int si_program_memory_timing_parameters(vazodu_device*, vazodu_ps*, uint32_t) { return -EINVAL; }
int si_init_smc_spll_table(vazodu_device*) { return -EINVAL; }
int si_initial_switch_from_arb_f0_to_f1(vazodu_device*) { return -EINVAL; }
int si_init_arb_table_index(vazodu_device*) { return -EINVAL; }
int si_force_arb_f0(vazodu_device*) { return -EINVAL; }
int si_init_mc_timing_table(vazodu_device*) { return -EINVAL; }
int si_populate_mc_reg_table(vazodu_device*, vazodu_ps*) { return -EINVAL; }
int si_upload_mc_reg_table(vazodu_device*, vazodu_ps*) { return -EINVAL; }
int si_initialize_smc_cac_tables(vazodu_device*) { return -EINVAL; }
int si_initialize_hardware_cac_manager(vazodu_device*) { return -EINVAL; }
int si_initialize_smc_dte_tables(vazodu_device*) { return -EINVAL; }
int si_populate_smc_tdp_limits(vazodu_device*) { return -EINVAL; }
int si_populate_smc_tdp_limits_2(vazodu_device*) { return -EINVAL; }
// The flag is ignored: switching off fails just as switching on does.
int si_enable_power_containment(vazodu_device*, vazodu_ps*, bool) { return -EINVAL; }
int si_enable_smc_cac(vazodu_device*, vazodu_ps*, bool) { return -EINVAL; }
