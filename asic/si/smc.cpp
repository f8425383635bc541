// The Southern Islands SMC from the host. Every window access (index, then
// data) runs with interrupts off so that nothing moves the index between
// the two; message exchanges busy-wait with interrupts on. The window, the
// mailbox and the loader serve the Sea Islands SMCs too, through their ports.
#include "asic/si/smc.h"

#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/rv770/smc.h"
#include "asic/si/si_dpm.h"
#include "asic/si/smc_regs.h"
#include "device/vazodu.h"
#include "device/vazodu_ucode.h"
#include "host/firmware.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/time.h"
#include "platform/cpu.h"

using namespace si_smc;

namespace {

// The values are positional and must follow the field order of smc_ports. The si_ wrappers below
// pass this set to the shared functions.
constexpr smc_ports SI_PORTS{WINDOW,   ACCESS_CNTL,     AUTO_INCREMENT, MESSAGE, MESSAGE_ID,
                             RESPONSE, RESPONSE_RESULT, MESSAGE_ARG};

// Sizes in bytes, all multiples of 4 as smc_load_ucode requires. The largest, 62552, loaded at
// 0x10000 ends at 128088, below the 131072 of RAM_END.
constexpr smc_legacy_ucode LEGACY_UCODE[] = {
    {CHIP_TAHITI, 62552}, {CHIP_PITCAIRN, 59892}, {CHIP_VERDE, 60388}, {CHIP_OLAND, 59316}, {CHIP_HAINAN, 59004},
};
constexpr smc_ucode_layout SI_UCODE{LEGACY_UCODE, UCODE_START, RAM_END};

// The new-format SMC header: the common header, then the SRAM address the
// microcode loads at.
constexpr uint32_t NEW_HEADER_START_ADDRESS = 32;

// The word's last byte may equal the limit but not pass it. With a limit of 0x20000, address
// 0x1FFFC is accepted and 0x20000 refused.
bool address_ok(uint32_t smc_address, uint32_t limit)
{
    return (smc_address & 3) == 0 && uint64_t(smc_address) + 3 <= limit;
}

// Interrupts are off.
void select_word(vazodu_device* rdev, const smc_ports& ports, uint32_t smc_address)
{
    // Auto-increment is switched off so that the data access that follows leaves the index on this
    // word. The mask call clears the bit and sets nothing.
    wreg(rdev, ports.window.index, smc_address);
    wreg_mask(rdev, ports.access_cntl, ports.auto_increment.mask(), 0);
}

// One word's access through the window, checked against the limit.
template <typename Access>
int sram_word(vazodu_device* rdev, const smc_ports& ports, uint32_t smc_address, uint32_t limit, Access access)
{
    // The guard lasts until the function returns, covering both the index write and the access. A
    // refused address returns before the window is touched, so a reader's output variable keeps
    // its old value.
    irq_guard irqs;
    if (!address_ok(smc_address, limit))
        return -EINVAL;
    select_word(rdev, ports, smc_address);
    access(rdev);
    return 0;
}

// Where the microcode lies in the image and where it goes in SRAM.
struct ucode_placement {
    uint32_t offset, bytes, start;
};

// The placement a new-format header gives, checked against the image and
// the SRAM: the microcode inside the image and its destination inside SRAM.
int new_format_placement(const byte_reader& image, uint32_t ram_end, ucode_placement* out)
{
    common_firmware_header header;
    // Both the common header and the load address behind it must be present, which takes an image
    // of at least 36 bytes; the le32 read below relies on this.
    if (!image.copy(0, &header, sizeof header) || !image.has(NEW_HEADER_START_ADDRESS, 4))
        return -EINVAL;
    vazodu_ucode_print_smc_hdr(&header);
    const ucode_placement p{header.ucode_array_offset_bytes, header.ucode_size_bytes,
                            image.le32(NEW_HEADER_START_ADDRESS)};
    // The end is computed in 64 bits: a start of 0xFFFFFFF0 with 0x20 bytes would wrap to 0x10 in
    // 32 bits and pass. An end exactly at ram_end is accepted.
    if (!image.has(p.offset, p.bytes) || (p.start & 3) || uint64_t(p.start) + p.bytes > ram_end)
        return -EINVAL;
    *out = p;
    return 0;
}

// Looks the chip up by family and takes the size from the table, not from the image. A longer
// image is accepted and its extra bytes are ignored.
int legacy_placement(vazodu_device* rdev, const byte_reader& image, const smc_ucode_layout& layout,
                     ucode_placement* out)
{
    for (const smc_legacy_ucode& row : layout.legacy) {
        if (row.family != rdev->family)
            continue;
        // A short image would be read past its end.
        if (!image.has(0, row.bytes) || uint64_t(layout.legacy_start) + row.bytes > layout.ram_end)
            return -EINVAL;
        *out = {0, row.bytes, layout.legacy_start};
        return 0;
    }
    print_log("DRM Error unknown asic in smc ucode loader\n");
    return -EINVAL;
}

}  // namespace

int smc_read_sram_dword(vazodu_device* rdev, const smc_ports& ports, uint32_t smc_address, uint32_t* value,
                        uint32_t limit)
{
    return sram_word(rdev, ports, smc_address, limit,
                     [&ports, value](vazodu_device* d) { *value = rreg(d, ports.window.data); });
}

int smc_write_sram_dword(vazodu_device* rdev, const smc_ports& ports, uint32_t smc_address, uint32_t value,
                         uint32_t limit)
{
    return sram_word(rdev, ports, smc_address, limit,
                     [&ports, value](vazodu_device* d) { wreg(d, ports.window.data, value); });
}

int smc_copy_to_sram(vazodu_device* rdev, const smc_ports& ports, uint32_t smc_start_address, const uint8_t* src,
                     uint32_t byte_count, uint32_t limit)
{
    // The copying itself is shared; the lambda tells it how to point this window at an address,
    // with auto-increment off.
    return smc_copy_bytes(rdev, ports.window.data, smc_start_address, src, byte_count, limit,
                          [&ports](vazodu_device* d, uint32_t address) { select_word(d, ports, address); });
}

// Polls about once per microsecond, up to usec_timeout times. The response is read once more after
// the loop, so an answer arriving during the last delay still counts, and a time-out yields 0, the
// same value as SI_SMC_RESULT_NONE.
uint32_t smc_post_message(vazodu_device* rdev, const smc_ports& ports, uint16_t msg)
{
    wreg(rdev, ports.message, ports.message_id.make(msg));
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (rreg(rdev, ports.response))
            break;
        delay_us(1);
    }
    return ports.response_result.get(rreg(rdev, ports.response));
}

void smc_register_update(vazodu_device* rdev, uint32_t reg, field f, uint32_t value)
{
    // One guard spans the read and the write, so an interrupt handler cannot change the register
    // in between and have its change overwritten with the old value.
    irq_guard irqs;
    trinity_smc_wreg(rdev, reg, f.set(trinity_smc_rreg(rdev, reg), value));
}

int smc_load_ucode(vazodu_device* rdev, const smc_ports& ports, const smc_ucode_layout& layout)
{
    if (!rdev->smc_fw)
        return -EINVAL;
    const byte_reader image(rdev->smc_fw->data, rdev->smc_fw->size);
    ucode_placement p{};
    const int r = rdev->new_fw ? new_format_placement(image, layout.ram_end, &p)
                               : legacy_placement(rdev, image, layout, &p);
    if (r)
        return r;
    // The loop below takes whole words: a size of 6 would make its second pass read two bytes past
    // the checked range. A new-format header's size has not been checked for this yet.
    if (p.bytes & 3)
        return -EINVAL;
    const uint8_t* ucode = image.ptr(p.offset, p.bytes);
    irq_guard irqs;
    // The index is set once and auto-increment carries it through the image, one word per data
    // write. Interrupts stay off throughout, for the largest legacy image 15638 writes, because
    // any other use of the window would move the index.
    wreg(rdev, ports.window.index, p.start);
    wreg_mask(rdev, ports.access_cntl, 0, ports.auto_increment.mask());
    // The image holds big-endian words, so each is assembled into a register value before it is
    // written.
    for (uint32_t at = 0; at < p.bytes; at += 4)
        wreg(rdev, ports.window.data, load_be32(ucode + at));
    // Turned off again before the guard ends, so that later single accesses do not move the index.
    wreg_mask(rdev, ports.access_cntl, ports.auto_increment.mask(), 0);
    return 0;
}

int si_smc_copy_to_sram(vazodu_device* rdev, uint32_t smc_start_address, const uint8_t* src, uint32_t byte_count,
                        uint32_t limit)
{
    return smc_copy_to_sram(rdev, SI_PORTS, smc_start_address, src, byte_count, limit);
}

int si_smc_read_sram_dword(vazodu_device* rdev, uint32_t smc_address, uint32_t* value, uint32_t limit)
{
    return smc_read_sram_dword(rdev, SI_PORTS, smc_address, value, limit);
}

int si_smc_write_sram_dword(vazodu_device* rdev, uint32_t smc_address, uint32_t value, uint32_t limit)
{
    return smc_write_sram_dword(rdev, SI_PORTS, smc_address, value, limit);
}

int si_smc_write_soft_register(vazodu_device* rdev, uint16_t reg_offset, uint32_t value)
{
    const si_power_info* pi = si_get_pi(rdev);
    // The base address comes from the firmware header, so si_process_firmware_header must have run
    // before any soft register is written.
    return si_smc_write_sram_dword(rdev, pi->smc_soft_regs_addr + reg_offset, value, pi->smc_sram_limit);
}

// Running means neither held in reset nor with its clock stopped; either condition alone makes the
// answer false.
bool si_smc_is_running(vazodu_device* rdev)
{
    const uint32_t reset = trinity_smc_rreg(rdev, SYSCON_RESET_CNTL);
    const uint32_t clock = trinity_smc_rreg(rdev, SYSCON_CLOCK_CNTL_0);
    return !RST_REG.get(reset) && !CK_DISABLE.get(clock);
}

uint8_t si_smc_send_message(vazodu_device* rdev, uint16_t msg)
{
    // A stopped SMC would not answer, so this returns 0xFF at once instead of polling through the
    // whole time-out.
    if (!si_smc_is_running(rdev))
        return SI_SMC_RESULT_NOT_RUNNING;
    return uint8_t(smc_post_message(rdev, SI_PORTS, msg));
}

uint8_t si_smc_send_message_with_arg(vazodu_device* rdev, uint16_t msg, uint32_t arg)
{
    // The argument goes in before the message, since the SMC may act as soon as the message is
    // posted. It is written even when the SMC turns out not to be running.
    wreg(rdev, MESSAGE_ARG, arg);
    return si_smc_send_message(rdev, msg);
}

uint8_t si_smc_wait_inactive(vazodu_device* rdev)
{
    if (!si_smc_is_running(rdev))
        return SI_SMC_RESULT_OK;
    // An SMC still active may yet touch the tables the driver is about to
    // replace: running out of polls is a failure, not a pass.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (!CKEN.get(trinity_smc_rreg(rdev, SYSCON_CLOCK_CNTL_0)))
            return SI_SMC_RESULT_OK;
        delay_us(1);
    }
    // A last look after the final delay, so an SMC that went inactive during it is not reported as
    // a failure.
    return CKEN.get(trinity_smc_rreg(rdev, SYSCON_CLOCK_CNTL_0)) ? SI_SMC_RESULT_NONE : SI_SMC_RESULT_OK;
}

void si_smc_reset(vazodu_device* rdev)
{
    for (uint32_t i = 0; i < RESET_SETTLE_READS; i++)
        (void)rreg(rdev, RESET_SETTLE);
    smc_register_update(rdev, SYSCON_RESET_CNTL, RST_REG, 1);
}

void si_smc_release_reset(vazodu_device* rdev) { smc_register_update(rdev, SYSCON_RESET_CNTL, RST_REG, 0); }
void si_smc_stop_clock(vazodu_device* rdev) { smc_register_update(rdev, SYSCON_CLOCK_CNTL_0, CK_DISABLE, 1); }
void si_smc_start_clock(vazodu_device* rdev) { smc_register_update(rdev, SYSCON_CLOCK_CNTL_0, CK_DISABLE, 0); }

int si_smc_set_jump_on_start(vazodu_device* rdev)
{
    // Split high byte first to match SRAM's big-endian words: the bytes are 0E 00 40 40.
    const uint8_t jump[4] = {uint8_t(JUMP_ON_START >> 24), uint8_t(JUMP_ON_START >> 16), uint8_t(JUMP_ON_START >> 8),
                             uint8_t(JUMP_ON_START)};
    // The limit of 5 admits the word at address 0, whose last byte is 3, and would refuse one at
    // 4, whose last byte is 7.
    return si_smc_copy_to_sram(rdev, 0, jump, sizeof jump, JUMP_ON_START_LIMIT);
}

int si_smc_load_microcode(vazodu_device* rdev) { return smc_load_ucode(rdev, SI_PORTS, SI_UCODE); }

// The SMC is put into reset and its clock stopped before its memory is overwritten. It is left
// that way on success and failure alike, so the caller has to release the reset and start the
// clock.
int si_upload_firmware(vazodu_device* rdev)
{
    si_smc_reset(rdev);
    si_smc_stop_clock(rdev);
    return si_smc_load_microcode(rdev);
}

// Reads the table addresses out of the header at 0x10000, where a legacy image loads, so the
// microcode must already be in SRAM and smc_sram_limit set. Each entry pairs a header word with
// the power-info member that receives it.
int si_process_firmware_header(vazodu_device* rdev)
{
    si_power_info* pi = si_get_pi(rdev);
    const struct {
        uint32_t header_word;
        uint32_t si_power_info::*field;
    } locations[] = {
        {si_smc_header::STATE_TABLE, &si_power_info::smc_state_table_addr},
        {si_smc_header::SOFT_REGISTERS, &si_power_info::smc_soft_regs_addr},
        {si_smc_header::MC_REGISTER_TABLE, &si_power_info::smc_mc_reg_table_addr},
        {si_smc_header::FAN_TABLE, &si_power_info::smc_fan_table_addr},
        {si_smc_header::MC_ARB_DRAM_TIMING_TABLE, &si_power_info::smc_arb_table_addr},
        {si_smc_header::CAC_CONFIG, &si_power_info::smc_cac_table_addr},
        {si_smc_header::DTE_CONFIG, &si_power_info::smc_dte_table_addr},
        {si_smc_header::SPLL_TABLE, &si_power_info::smc_spll_table_addr},
        {si_smc_header::PAPM_PARAMETERS, &si_power_info::smc_spare_table_addr},
    };
    for (const auto& l : locations) {
        uint32_t value = 0;
        const int r = si_smc_read_sram_dword(rdev, l.header_word, &value, pi->smc_sram_limit);
        // Stops at the first failed read; members earlier in the list have then been updated and
        // later ones have not.
        if (r)
            return r;
        pi->*l.field = value;
    }
    return 0;
}

// The acknowledgement alone is not enough: the SMC must also go inactive within the time-out
// before this reports success.
int si_halt_smc(vazodu_device* rdev)
{
    if (si_smc_send_message(rdev, SI_SMC_MSG_HALT) != SI_SMC_RESULT_OK)
        return -EINVAL;
    return si_smc_wait_inactive(rdev) == SI_SMC_RESULT_OK ? 0 : -EINVAL;
}

// Two messages in a fixed order, the second sent only once the first returned 1. No answer (0) and
// not running (0xFF) both end as -EINVAL.
int si_resume_smc(vazodu_device* rdev)
{
    if (si_smc_send_message(rdev, SI_SMC_MSG_RESUME_FROM_MINIMUM) != SI_SMC_RESULT_OK)
        return -EINVAL;
    return si_smc_send_message(rdev, SI_SMC_MSG_RESUME) == SI_SMC_RESULT_OK ? 0 : -EINVAL;
}
