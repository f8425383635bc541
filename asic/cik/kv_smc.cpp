// The KV SMC from the host, through the window and the mailbox the SI and
// CI SMCs share: window accesses (index, then data) run with interrupts off,
// since every SMC register access moves the same index; message exchanges
// busy-wait with interrupts on. What differs is the answer, the -22 after a
// time-out and the copy's unaligned start.
#include "asic/cik/kv_smc.h"

#include "asic/cik/smc_regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/si/smc.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "platform/cpu.h"

using namespace cik_smc;

namespace {

constexpr smc_ports KV_PORTS{WINDOW,   ACCESS_CNTL,     AUTO_INCREMENT, MESSAGE, MESSAGE_ID,
                             RESPONSE, RESPONSE_RESULT, MESSAGE_ARG};

}  // namespace

int kv_smc_send_message(vazodu_device* rdev, uint16_t id)
{
    // Unlike the CI SMC's byte, the whole 16-bit answer counts, and no
    // answer in time is a failure like any answer but "done" (0xFE unknown
    // id, 0xFF failed).
    return smc_post_message(rdev, KV_PORTS, id) == RESULT_OK ? 0 : -EINVAL;
}

int kv_smc_send_message_arg(vazodu_device* rdev, uint16_t id, uint32_t argument)
{
    wreg(rdev, MESSAGE_ARG, argument);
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
    return smc_read_sram_dword(rdev, KV_PORTS, smc_address, value, limit);
}

int kv_smc_copy_to_sram(vazodu_device* rdev, uint32_t smc_start_address, const uint8_t* src, uint32_t byte_count,
                        uint32_t limit)
{
    if (uint64_t(smc_start_address) + byte_count > limit)
        return -EINVAL;
    uint32_t addr = smc_start_address;
    const uint32_t skip = addr & 3;
    if (skip && byte_count) {
        // Unlike the CI and SI SMCs', a copy may start inside a word: the
        // bytes before it, and those after a copy that ends in the same
        // word, keep what the SMC holds.
        const uint32_t word = addr - skip;
        const uint32_t taken = byte_count < 4 - skip ? byte_count : 4 - skip;
        irq_guard irqs;
        uint32_t merged = 0;
        int r = smc_read_sram_dword(rdev, KV_PORTS, word, &merged, limit);
        if (r)
            return r;
        for (uint32_t i = 0; i < taken; i++) {
            const uint32_t shift = 8 * (3 - skip - i);
            merged = (merged & ~(0xFFu << shift)) | uint32_t(src[i]) << shift;
        }
        r = smc_write_sram_dword(rdev, KV_PORTS, word, merged, limit);
        if (r)
            return r;
        src += taken;
        byte_count -= taken;
        addr = word + 4;
    }
    if (!byte_count)
        return 0;
    return smc_copy_to_sram(rdev, KV_PORTS, addr, src, byte_count, limit);
}
