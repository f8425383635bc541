// The RV7xx SMC from the host: every window access (address, then data)
// runs with interrupts off so nothing moves the address between the two.
#include "asic/rv770/smc.h"

#include "asic/rv770/dpm.h"
#include "device/vazodu.h"
#include "host/firmware.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/time.h"
#include "platform/cpu.h"

using namespace rv770_smc;

namespace {

// Loads the SMC's microcode, starts and stops the controller, and exchanges messages and values
// with it. SRAM is reached through one address register and one data register, so all accesses
// share that address as hidden state. An upload holds the controller in reset with its clock
// stopped, clears SRAM, copies the family's microcode and sets the interrupt vectors; starting it
// is a separate call. Messages then need both the reset released and the clock running.
struct ucode_row {
    uint32_t first, last;      // chip families
    uint32_t bytes;            // microcode bytes copied to UCODE_START
    const vector_words* vectors;
};
// The family ranges are inclusive, and RV740 shares RV770's vectors. The byte counts need not be
// multiples of four (16653 leaves one byte over), and they must stay below 65536 because the copy
// takes a 16-bit count.
constexpr ucode_row UCODE[] = {
    {CHIP_RV770, CHIP_RV770, 16653, &RV770_VECTORS},
    {CHIP_RV730, CHIP_RV730, 16684, &RV730_VECTORS},
    {CHIP_RV710, CHIP_RV710, 16159, &RV710_VECTORS},
    {CHIP_RV740, CHIP_RV740, 16837, &RV770_VECTORS},
    {CHIP_CEDAR, CHIP_CEDAR, 23888, &CYPRESS_VECTORS},
    {CHIP_REDWOOD, CHIP_REDWOOD, 24330, &CYPRESS_VECTORS},
    {CHIP_JUNIPER, CHIP_JUNIPER, 24351, &CYPRESS_VECTORS},
    {CHIP_CYPRESS, CHIP_HEMLOCK, 25079, &CYPRESS_VECTORS},
    {CHIP_BARTS, CHIP_BARTS, 24839, &BARTS_VECTORS},
    {CHIP_TURKS, CHIP_TURKS, 24667, &BARTS_VECTORS},
    {CHIP_CAICOS, CHIP_CAICOS, 24509, &BARTS_VECTORS},
    {CHIP_CAYMAN, CHIP_CAYMAN, 31212, &CAYMAN_VECTORS},
};

const ucode_row* ucode_for(uint32_t family)
{
    for (const ucode_row& row : UCODE)
        if (family >= row.first && family <= row.last)
            return &row;
    return nullptr;
}

// The address must be aligned and its last byte may not pass the limit: with a limit of 0x7FFF,
// 0x7FFC is accepted and 0x8000 refused. The 32-bit parameter keeps the addition from wrapping.
bool address_ok(uint32_t smc_address, uint16_t limit)
{
    return (smc_address & 3) == 0 && smc_address + 3 <= limit;
}

// Interrupts are off.
void set_address(vazodu_device* rdev, uint32_t smc_address)
{
    wreg(rdev, SRAM.index, smc_address | SRAM_ADDR_ENABLE);
}

}  // namespace

int rv770_copy_bytes_to_smc(vazodu_device* rdev, uint16_t smc_start_address, const uint8_t* src,
                            uint16_t byte_count, uint16_t limit)
{
    // The shared copy routine gets this family's data register and its way of setting the address.
    return smc_copy_bytes(rdev, SRAM.data, smc_start_address, src, byte_count, limit, set_address);
}

int rv770_read_smc_sram_dword(vazodu_device* rdev, uint16_t smc_address, uint32_t* value, uint16_t limit)
{
    // The guard lasts until the function returns, so it covers both the address and the data
    // access.
    irq_guard irqs;
    if (!address_ok(smc_address, limit))
        return -EINVAL;
    set_address(rdev, smc_address);
    *value = rreg(rdev, SRAM.data);
    return 0;
}

int rv770_write_smc_sram_dword(vazodu_device* rdev, uint16_t smc_address, uint32_t value, uint16_t limit)
{
    irq_guard irqs;
    if (!address_ok(smc_address, limit))
        return -EINVAL;
    set_address(rdev, smc_address);
    wreg(rdev, SRAM.data, value);
    return 0;
}

int rv770_write_smc_soft_register(vazodu_device* rdev, uint16_t reg_offset, uint32_t value)
{
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    // Offsets are relative to the soft register block, whose start must already be in pi; the
    // bounds check is left to the write itself.
    return rv770_write_smc_sram_dword(rdev, uint16_t(pi->soft_regs_start + reg_offset), value, pi->sram_end);
}

// The reset bit is active low: setting it lets the SMC run, and clearing it holds the SMC in
// reset.
void rv770_start_smc(vazodu_device* rdev) { wreg_mask(rdev, SMC_IO, 0, SMC_RST_N.mask()); }
void rv770_reset_smc(vazodu_device* rdev) { wreg_mask(rdev, SMC_IO, SMC_RST_N.mask(), 0); }
void rv770_start_smc_clock(vazodu_device* rdev) { wreg_mask(rdev, SMC_IO, 0, SMC_CLK_EN.mask()); }
void rv770_stop_smc_clock(vazodu_device* rdev) { wreg_mask(rdev, SMC_IO, SMC_CLK_EN.mask(), 0); }

void rv770_start_smc_and_clock(vazodu_device* rdev)
{
    rv770_start_smc(rdev);
    rv770_start_smc_clock(rdev);
}

void rv770_reset_smc_and_stop_clock(vazodu_device* rdev)
{
    // The reset is asserted while the clock still runs, and only then is the clock stopped.
    rv770_reset_smc(rdev);
    rv770_stop_smc_clock(rdev);
}

// Either bit alone is not enough, since a controller out of reset but without a clock cannot
// answer.
bool rv770_is_smc_running(vazodu_device* rdev)
{
    const uint32_t io = rreg(rdev, SMC_IO);
    return (io & SMC_RST_N.mask()) && (io & SMC_CLK_EN.mask());
}

uint8_t rv770_send_msg_to_smc(vazodu_device* rdev, smc_message msg)
{
    // A stopped SMC would never respond, so this fails at once instead of waiting out the timeout.
    if (!rv770_is_smc_running(rdev))
        return SMC_RESULT_FAILED;
    wreg(rdev, SMC_MSG, HOST_SMC_MSG.set(rreg(rdev, SMC_MSG), msg));
    // Polls about once a microsecond, up to usec_timeout times, until the response field is
    // nonzero.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (HOST_SMC_RESP.get(rreg(rdev, SMC_MSG)))
            break;
        delay_us(1);
    }
    // Read once more after the loop, so a response that arrives during the last delay still
    // counts. After a timeout the field reads 0, which callers see as a result other than OK.
    return uint8_t(HOST_SMC_RESP.get(rreg(rdev, SMC_MSG)));
}

uint8_t rv770_wait_for_smc_inactive(vazodu_device* rdev)
{
    // A controller that is not running cannot touch its tables, so it already counts as inactive.
    if (!rv770_is_smc_running(rdev))
        return SMC_RESULT_OK;
    // A halt is only done once the SMC stopped touching its state table:
    // an SMC that never reports inactive must not see a new table.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (rreg(rdev, SMC_IO) & SMC_STOP_MODE.mask())
            return SMC_RESULT_OK;
        delay_us(1);
    }
    return (rreg(rdev, SMC_IO) & SMC_STOP_MODE.mask()) ? SMC_RESULT_OK : SMC_RESULT_NONE;
}

int rv770_load_smc_ucode(vazodu_device* rdev, uint16_t limit)
{
    if (!rdev->smc_fw)
        return -EINVAL;
    {
        // Interrupts stay off for the whole clearing loop, not just for each pair of accesses.
        irq_guard irqs;
        for (uint32_t addr = 0; addr < limit; addr += 4) {
            if (address_ok(addr, limit))
                set_address(rdev, addr);
            wreg(rdev, SRAM.data, 0);
        }
    }
    const ucode_row* row = ucode_for(rdev->family);
    if (!row) {
        print_log("DRM Error unknown asic in smc ucode loader\n");
        return -EINVAL;
    }
    // The image is untrusted: it must hold the whole microcode.
    const byte_reader image(rdev->smc_fw->data, rdev->smc_fw->size);
    // Yields null when the image is shorter than the row's byte count, which is then refused
    // before anything is copied.
    const uint8_t* ucode = image.ptr(0, row->bytes);
    if (!ucode)
        return -EINVAL;
    const int r = rv770_copy_bytes_to_smc(rdev, UCODE_START, ucode, uint16_t(row->bytes), limit);
    if (r)
        return r;
    // The vectors live in registers outside SRAM, so the copy above does not set them.
    for (uint32_t n = 0; n < SMC_ISR.count; n++)
        wreg(rdev, SMC_ISR[n], row->vectors->isr(n));
    return 0;
}

int rv770_upload_firmware(vazodu_device* rdev)
{
    // The controller must be held still before its memory is cleared and rewritten, or it would
    // execute half-loaded code.
    rv770_reset_smc(rdev);
    rv770_stop_smc_clock(rdev);
    return rv770_load_smc_ucode(rdev, rv770_get_pi(rdev)->sram_end);
}

// Halting takes two steps: the SMC accepts the message, then it must report that it has stopped.
// Both failures return -EINVAL, so the caller cannot tell them apart.
int rv770_halt_smc(vazodu_device* rdev)
{
    if (rv770_send_msg_to_smc(rdev, SMC_MSG_HALT) != SMC_RESULT_OK)
        return -EINVAL;
    if (rv770_wait_for_smc_inactive(rdev) != SMC_RESULT_OK)
        return -EINVAL;
    return 0;
}

int rv770_resume_smc(vazodu_device* rdev)
{
    return rv770_send_msg_to_smc(rdev, SMC_MSG_RESUME) == SMC_RESULT_OK ? 0 : -EINVAL;
}

int rv770_set_sw_state(vazodu_device* rdev)
{
    (void)rv770_send_msg_to_smc(rdev, SMC_MSG_SWITCH_TO_SW_STATE);
    // The response is discarded, so this returns 0 even if the switch was refused.
    return 0;
}

void rv770_program_response_times(vazodu_device* rdev)
{
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    const uint32_t reference_clock = rdev->asic->get_ref_clock(rdev);
    // A time of 0 means none was supplied, and 1000 is used instead.
    const uint32_t voltage_response_time = dpm.voltage_response_time ? dpm.voltage_response_time : 1000;
    const uint32_t backbias_response_time = dpm.backbias_response_time ? dpm.backbias_response_time : 1000;
    // Each delay is time times reference clock over 1600, multiplied first to limit rounding: 1000
    // at a reference clock of 2700 gives 1687.
    const uint32_t vddc_dly = voltage_response_time * reference_clock / 1600;
    const uint32_t bb_dly = backbias_response_time * reference_clock / 1600;
    const uint32_t acpi_dly = 15000 * reference_clock / 1600;
    // This is the largest product of the four; it fits in 32 bits for reference clocks up to
    // 42949.
    const uint32_t vbi_dly = 100000 * reference_clock / 1600;
    (void)rv770_write_smc_soft_register(rdev, SOFT_REG_DELAY_VREG, vddc_dly);
    (void)rv770_write_smc_soft_register(rdev, SOFT_REG_DELAY_BBIAS, bb_dly);
    (void)rv770_write_smc_soft_register(rdev, SOFT_REG_DELAY_ACPI, acpi_dly);
    (void)rv770_write_smc_soft_register(rdev, SOFT_REG_REFRESH_PERIOD, vbi_dly);
}
