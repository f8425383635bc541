// The KV SMC from the host. Window accesses (index, then data) run with
// interrupts off, since every SMC register access moves the same index;
// message exchanges busy-wait with interrupts on.
#include "asic/cik/kv_smc.h"

#include "asic/cik/kv_smc_regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/rv770/smc.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/time.h"
#include "platform/cpu.h"

using namespace kv_smc;

namespace {

bool word_fits(uint32_t smc_address, uint32_t limit)
{
    return (smc_address & 3) == 0 && uint64_t(smc_address) + 3 <= limit;
}

// Interrupts are off.
void select_word(vazodu_device* rdev, uint32_t smc_address)
{
    wreg(rdev, WINDOW.index, smc_address);
    wreg_mask(rdev, ACCESS_CNTL, AUTO_INCREMENT.mask(), 0);
}

uint32_t read_word(vazodu_device* rdev, uint32_t smc_address)
{
    select_word(rdev, smc_address);
    return rreg(rdev, WINDOW.data);
}

void write_word(vazodu_device* rdev, uint32_t smc_address, uint32_t value)
{
    select_word(rdev, smc_address);
    wreg(rdev, WINDOW.data, value);
}

}  // namespace

int kv_smc_send_message(vazodu_device* rdev, uint16_t id)
{
    wreg(rdev, MESSAGE, MESSAGE_ID.make(id));
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (RESPONSE_RESULT.get(rreg(rdev, RESPONSE)))
            break;
        delay_us(1);
    }
    // No answer in time is a failure like any answer but "done".
    return RESPONSE_RESULT.get(rreg(rdev, RESPONSE)) == RESULT_OK ? 0 : -EINVAL;
}

int kv_smc_send_message_arg(vazodu_device* rdev, uint16_t id, uint32_t argument)
{
    wreg(rdev, ARGUMENT, argument);
    return kv_smc_send_message(rdev, id);
}

int kv_smc_get_enabled_mask(vazodu_device* rdev, uint32_t* mask)
{
    const int r = kv_smc_send_message(rdev, KV_SMC_MSG_GET_SCLK_ENABLED_MASK);
    if (r)
        return r;
    *mask = trinity_smc_rreg(rdev, SCLK_ENABLED_MASK);
    return 0;
}

int kv_smc_set_dpm(vazodu_device* rdev, bool enable)
{
    return kv_smc_send_message(rdev, enable ? KV_SMC_MSG_ENABLE_SCLK_DPM : KV_SMC_MSG_DISABLE_SCLK_DPM);
}

int kv_smc_bapm_enable(vazodu_device* rdev, bool enable)
{
    return kv_smc_send_message(rdev, enable ? KV_SMC_MSG_ENABLE_BAPM : KV_SMC_MSG_DISABLE_BAPM);
}

int kv_smc_read_sram_dword(vazodu_device* rdev, uint32_t smc_address, uint32_t* value, uint32_t limit)
{
    if (!word_fits(smc_address, limit))
        return -EINVAL;
    irq_guard irqs;
    *value = read_word(rdev, smc_address);
    return 0;
}

int kv_smc_copy_to_sram(vazodu_device* rdev, uint32_t smc_start_address, const uint8_t* src, uint32_t byte_count,
                        uint32_t limit)
{
    if (uint64_t(smc_start_address) + byte_count > limit)
        return -EINVAL;
    uint32_t addr = smc_start_address;
    const uint32_t skip = addr & 3;
    if (skip && byte_count) {
        // A start inside a word: the bytes before it, and those after a
        // copy that ends in the same word, keep what the SMC holds.
        const uint32_t word = addr - skip;
        if (!word_fits(word, limit))
            return -EINVAL;
        const uint32_t taken = byte_count < 4 - skip ? byte_count : 4 - skip;
        irq_guard irqs;
        uint32_t merged = read_word(rdev, word);
        for (uint32_t i = 0; i < taken; i++) {
            const uint32_t shift = 8 * (3 - skip - i);
            merged = (merged & ~(0xFFu << shift)) | uint32_t(src[i]) << shift;
        }
        write_word(rdev, word, merged);
        src += taken;
        byte_count -= taken;
        addr = word + 4;
    }
    if (!byte_count)
        return 0;
    return smc_copy_bytes(rdev, WINDOW.data, addr, src, byte_count, limit, select_word);
}
