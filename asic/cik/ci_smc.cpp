// The SMC of BONAIRE and HAWAII from the host. The window, the mailbox and
// the loader are the Southern Islands SMC's, at this chip's registers; what
// differs is the running test (the program counter must have left the boot
// code, not only the clock run) and where the microcode and its header lie.
#include "asic/cik/ci_smc.h"

#include "asic/cik/smc_regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/si/smc.h"
#include "device/vazodu.h"

using namespace cik_smc;

namespace {

constexpr smc_ports CI_PORTS{WINDOW,   ACCESS_CNTL,     AUTO_INCREMENT, MESSAGE, MESSAGE_ID,
                             RESPONSE, RESPONSE_RESULT, MESSAGE_ARG};

constexpr smc_legacy_ucode LEGACY_UCODE[] = {{CHIP_BONAIRE, UCODE_BYTES}, {CHIP_HAWAII, UCODE_BYTES}};
// A new-format header's size, offset and load address are trusted no
// further than the image and the SRAM end.
constexpr smc_ucode_layout CI_UCODE{LEGACY_UCODE, UCODE_START, SRAM_END};

}  // namespace

int ci_copy_bytes_to_smc(vazodu_device* rdev, uint32_t smc_start_address, const uint8_t* src, uint32_t byte_count,
                         uint32_t limit)
{
    return smc_copy_to_sram(rdev, CI_PORTS, smc_start_address, src, byte_count, limit);
}

int ci_read_smc_sram_dword(vazodu_device* rdev, uint32_t smc_address, uint32_t* value, uint32_t limit)
{
    return smc_read_sram_dword(rdev, CI_PORTS, smc_address, value, limit);
}

int ci_write_smc_sram_dword(vazodu_device* rdev, uint32_t smc_address, uint32_t value, uint32_t limit)
{
    return smc_write_sram_dword(rdev, CI_PORTS, smc_address, value, limit);
}

void ci_start_smc(vazodu_device* rdev) { smc_register_update(rdev, RESET_CNTL, RST_REG, 0); }
void ci_reset_smc(vazodu_device* rdev) { smc_register_update(rdev, RESET_CNTL, RST_REG, 1); }
void ci_start_smc_clock(vazodu_device* rdev) { smc_register_update(rdev, CLOCK_CNTL_0, CK_DISABLE, 0); }
void ci_stop_smc_clock(vazodu_device* rdev) { smc_register_update(rdev, CLOCK_CNTL_0, CK_DISABLE, 1); }

int ci_program_jump_on_start(vazodu_device* rdev)
{
    const uint8_t jump[4] = {uint8_t(JUMP_ON_START >> 24), uint8_t(JUMP_ON_START >> 16), uint8_t(JUMP_ON_START >> 8),
                             uint8_t(JUMP_ON_START)};
    return ci_copy_bytes_to_smc(rdev, 0, jump, sizeof jump, JUMP_ON_START_LIMIT);
}

bool ci_is_smc_running(vazodu_device* rdev)
{
    if (CK_DISABLE.get(trinity_smc_rreg(rdev, CLOCK_CNTL_0)))
        return false;
    return trinity_smc_rreg(rdev, PROGRAM_COUNTER) >= BOOT_CODE_END;
}

uint8_t ci_send_msg_to_smc(vazodu_device* rdev, uint16_t msg)
{
    if (!ci_is_smc_running(rdev))
        return CI_SMC_RESULT_NOT_RUNNING;
    // The result is the answer's low byte.
    return uint8_t(smc_post_message(rdev, CI_PORTS, msg));
}

uint8_t ci_send_msg_to_smc_with_parameter(vazodu_device* rdev, uint16_t msg, uint32_t parameter)
{
    wreg(rdev, MESSAGE_ARG, parameter);
    return ci_send_msg_to_smc(rdev, msg);
}

uint8_t ci_send_msg_to_smc_return_parameter(vazodu_device* rdev, uint16_t msg, uint32_t* value)
{
    const uint8_t result = ci_send_msg_to_smc(rdev, msg);
    if (result == CI_SMC_RESULT_OK)
        *value = rreg(rdev, MESSAGE_ARG);
    return result;
}

int ci_load_smc_ucode(vazodu_device* rdev) { return smc_load_ucode(rdev, CI_PORTS, CI_UCODE); }

int ci_read_smc_table_locations(vazodu_device* rdev, ci_smc_table_locations* locations, uint32_t limit)
{
    const struct {
        uint32_t header_word;
        uint32_t ci_smc_table_locations::*field;
    } order[] = {
        {HEADER_DPM_TABLE, &ci_smc_table_locations::dpm_table},
        {HEADER_SOFT_REGISTERS, &ci_smc_table_locations::soft_regs},
        {HEADER_MC_REGISTER_TABLE, &ci_smc_table_locations::mc_reg_table},
        {HEADER_FAN_TABLE, &ci_smc_table_locations::fan_table},
        {HEADER_MC_ARB_DRAM_TIMING_TABLE, &ci_smc_table_locations::arb_table},
    };
    for (const auto& o : order) {
        uint32_t value = 0;
        const int r = ci_read_smc_sram_dword(rdev, o.header_word, &value, limit);
        if (r)
            return r;
        locations->*o.field = value;
    }
    return 0;
}
