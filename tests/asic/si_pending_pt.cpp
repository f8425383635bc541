// Stand-ins until the SI DPM pieces meet; removed when they do.
#include <cstdint>

#include "asic/evergreen/evergreen.h"
#include "asic/si/si_dpm.h"
#include "asic/si/si_smc_table.h"
#include "asic/si/smc.h"
#include "device/asic.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/time.h"

namespace {
constexpr uint32_t SMC_RESET = 0x80000000, SMC_CLOCK = 0x80000004;
constexpr uint32_t SMC_MESSAGE = 0x22C, SMC_RESPONSE = 0x230;

// Widening to 64 bits keeps an address near the top of the range from wrapping past the check. The
// word's last byte, address + 3, may equal the limit.
bool word_allowed(uint32_t address, uint32_t limit) { return address % 4 == 0 && uint64_t(address) + 3 <= limit; }
}  // namespace

si_power_info* si_get_pi(vazodu_device* rdev) { return static_cast<si_power_info*>(rdev->pm.dpm.priv); }

int si_smc_copy_to_sram(vazodu_device* rdev, uint32_t start, const uint8_t* src, uint32_t bytes, uint32_t limit)
{
    // The end may equal the limit. Nothing has been written yet when a range is refused.
    if (start % 4 || uint64_t(start) + bytes > limit)
        return -EINVAL;
    uint32_t at = start;
    // Bytes go in most significant first: 12 34 56 78 becomes the word 0x12345678.
    for (; bytes >= 4; bytes -= 4, src += 4, at += 4)
        trinity_smc_wreg(rdev, at, uint32_t(src[0]) << 24 | uint32_t(src[1]) << 16 | uint32_t(src[2]) << 8 | src[3]);
    // One to three bytes are left. They replace the top bytes of the word already there, so what
    // follows the copied range in SRAM survives; with one byte left, only bits 31 to 24 change.
    if (bytes) {
        uint32_t word = trinity_smc_rreg(rdev, at);
        for (uint32_t i = 0; i < bytes; ++i)
            word = (word & ~(0xFFu << (24 - 8 * i))) | uint32_t(src[i]) << (24 - 8 * i);
        trinity_smc_wreg(rdev, at, word);
    }
    return 0;
}

int si_smc_write_soft_register(vazodu_device* rdev, uint16_t offset, uint32_t value)
{
    const si_power_info* si = si_get_pi(rdev);
    const uint32_t at = si->smc_soft_regs_addr + offset;
    if (!word_allowed(at, si->smc_sram_limit))
        return -EINVAL;
    trinity_smc_wreg(rdev, at, value);
    return 0;
}

uint8_t si_smc_send_message(vazodu_device* rdev, uint16_t msg)
{
    // Bit 0 set in either register counts as not running, and the message is then never written.
    if ((trinity_smc_rreg(rdev, SMC_RESET) & 1) || (trinity_smc_rreg(rdev, SMC_CLOCK) & 1))
        return SI_SMC_RESULT_NOT_RUNNING;
    wreg(rdev, SMC_MESSAGE, msg);
    // Zero means no answer yet. After usec_timeout polls the register is returned as it stands, so
    // a message still unanswered gives 0.
    for (uint32_t i = 0; i < rdev->usec_timeout && !rreg(rdev, SMC_RESPONSE); ++i)
        delay_us(1);
    return uint8_t(rreg(rdev, SMC_RESPONSE));
}

int si_voltage_lookup(const atom_voltage_table& table, uint16_t voltage, si_smc_voltage_value* out)
{
    // The first entry at or above the request wins, so the entries must ascend for it to be the
    // nearest: with 900, 950 and 1000, a request for 920 gives 950 and index 1. On failure out is
    // left untouched.
    for (uint32_t i = 0; i < table.count && i < ATOM_MAX_VOLTAGE_ENTRIES; ++i)
        if (table.entries[i].value >= voltage) {
            out->value = table.entries[i].value;
            out->index = uint8_t(i);
            return 0;
        }
    return -EINVAL;
}

int si_std_vddc_lookup(vazodu_device* rdev, const si_smc_voltage_value& vddc, uint16_t* std_voltage)
{
    const vazodu_cac_leakage_table& t = rdev->pm.dpm.dyn_state.cac_leakage_table;
    *std_voltage = vddc.value;
    // The index found in the voltage table also selects the leakage entry; without such an entry
    // the plain value set above stands.
    if (t.entries && vddc.index < t.count)
        *std_voltage = t.entries[vddc.index].vddc;
    return 0;
}
