// Stand-ins until the SI DPM pieces meet; removed when they do.
//
// The state-table code calls the SMC's SRAM copy and soft registers, the
// arbiter sets and the PowerTune fields, which other pieces build. These
// write through the same SMC index/data window (0x200/0x204) the SMC serves,
// one word at a time, or leave their fields as they are.
#include "asic/evergreen/evergreen.h"
#include "asic/si/si_dpm.h"
#include "asic/si/smc.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"

si_power_info* si_get_pi(vazodu_device* rdev)
{
    return static_cast<si_power_info*>(rdev->pm.dpm.priv);
}

int si_smc_copy_to_sram(vazodu_device* rdev, uint32_t smc_start_address, const uint8_t* src, uint32_t byte_count,
                        uint32_t limit)
{
    if (smc_start_address & 3 || uint64_t(smc_start_address) + byte_count > limit)
        return -EINVAL;
    uint32_t addr = smc_start_address;
    for (; byte_count >= 4; byte_count -= 4, src += 4, addr += 4)
        trinity_smc_wreg(rdev, addr, uint32_t(src[0]) << 24 | uint32_t(src[1]) << 16 | uint32_t(src[2]) << 8 | src[3]);
    if (byte_count) {
        uint32_t word = trinity_smc_rreg(rdev, addr);
        for (uint32_t i = 0; i < byte_count; i++)
            word = (word & ~(0xFFu << (24 - 8 * i))) | uint32_t(src[i]) << (24 - 8 * i);
        trinity_smc_wreg(rdev, addr, word);
    }
    return 0;
}

int si_smc_write_soft_register(vazodu_device* rdev, uint16_t reg_offset, uint32_t value)
{
    const si_power_info* si = si_get_pi(rdev);
    const uint64_t addr = uint64_t(si->smc_soft_regs_addr) + reg_offset;
    if (addr & 3 || addr + 4 > si->smc_sram_limit)
        return -EINVAL;
    trinity_smc_wreg(rdev, uint32_t(addr), value);
    return 0;
}

int si_program_memory_timing_parameters(vazodu_device*, vazodu_ps*, uint32_t)
{
    return 0;
}

int si_power_containment_values(vazodu_device*, vazodu_ps*, uint8_t*)
{
    return 0;
}

int si_sq_ramping_values(vazodu_device*, vazodu_ps*, uint8_t*)
{
    return 0;
}
