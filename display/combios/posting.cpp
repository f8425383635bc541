// Posting a legacy board from its BIOS: the register and PLL init tables, the
// RAM reset, and the memory size (named by the BIOS, or found by writing and
// reading back each MiB of the candidate sizes). Every table walk is bounded
// by the image: a record that does not lie wholly inside it ends the walk.
#include "device/asic.h"
#include "device/vazodu.h"
#include "display/combios/combios_layout.h"
#include "display/combios/combios_regs.h"
#include "display/combios/image.h"
#include "display/legacy_bios.h"
#include "host/pci.h"
#include "host/time.h"

namespace {

using namespace combios;
using namespace combios_regs;

// Brings up a board by replaying tables found in its BIOS image. vazodu_combios_asic_init looks
// each table up by id and hands its offset to one of three interpreters: one for MMIO records, one
// for PLL records, one for the RAM reset. An interpreter reads an opcode, checks that the operands
// fit, acts, then steps past the record, so the register state left by one table is what the next
// one starts from. On boards with their own memory the size is worked out after the RAM tables and
// written to CONFIG_MEMSIZE.
constexpr uint32_t PLL_POLLS = 1000;
constexpr uint32_t MCLK_RESET_WAITS = 10;
constexpr uint32_t WAIT_150US = 150;
constexpr uint32_t WAIT_1MS = 1000;
constexpr uint32_t RAM_RESET_POLLS = 20000;
constexpr uint32_t PROBE_PATTERN = 0xDEADBEEF;
constexpr uint32_t MiB = 1u << 20;
constexpr uint16_t DEVICE_NO_MEMORY_REMAP_A = 0x515E;
constexpr uint16_t DEVICE_NO_MEMORY_REMAP_B = 0x5969;
constexpr uint8_t MAPPING_UNDOUBLED = 0x25;
constexpr uint8_t DETECTED_MEM_LAST_REVISION = 2;
constexpr uint32_t LAST_BYTE_SHIFT = 3;   // a PLL mask record names one of the word's four bytes

bool pll_busy(vazodu_device* rdev)
{
    return rreg_pll(rdev, CLK_PWRMGT_CNTL) & CLK_PWRMGT_BUSY;
}

// Gives up silently after the given number of reads, so a clock that stays busy delays posting but
// cannot hang it. A count of 0 returns without reading the register.
void wait_pll_idle(vazodu_device* rdev, uint32_t polls)
{
    for (uint32_t i = 0; i < polls && pll_busy(rdev); ++i) {
    }
}

bool memory_powered_up(vazodu_device* rdev)
{
    return rreg(rdev, MEM_STR_CNTL) & MEM_STR_PWRUP_COMPLETE.mask();
}

// Records are told apart by their first byte: an end marker, a one-byte wait, or a three-byte mode
// record whose first byte is itself data, the value for the register's top bits.
void ram_reset(vazodu_device* rdev, uint16_t offset)
{
    const byte_reader t = table(rdev, offset);
    // The wait below compares against the whole mask, so every bit of it must be up before the
    // poll ends early.
    const uint32_t ready = rdev->family >= CHIP_R300 && rdev->family <= CHIP_RS480 ? MEM_STR_READY_R300
                                                                                   : MEM_STR_READY;
    for (uint64_t at = 0; t.has(at);) {
        const uint8_t b = t.u8(at);
        if (b == RAM_RESET_END)
            return;
        if (b == RAM_RESET_WAIT) {
            for (uint32_t i = 0; i < RAM_RESET_POLLS && (rreg(rdev, MEM_STR_CNTL) & ready) != ready; ++i) {
            }
            at += 1;
            continue;
        }
        if (!t.has(at + 1, 2))
            return;
        const uint16_t low = t.le16(at + 1);
        // The mode register is loaded in two writes, the low field from the record's 16-bit word
        // and then the top bits from its first byte. The second write reads the register again and
        // so builds on the first.
        wreg(rdev, MEM_SDRAM_MODE_REG, MEM_SDRAM_MODE_LOW.set(rreg(rdev, MEM_SDRAM_MODE_REG), low));
        wreg(rdev, MEM_SDRAM_MODE_REG,
             (rreg(rdev, MEM_SDRAM_MODE_REG) & MEM_SDRAM_MODE_KEEP) | uint32_t(b) << MEM_SDRAM_MODE_TOP_SHIFT);
        at += 3;
    }
}

// Writes and reads back one word in each MiB, from the highest down. For 32 it begins at 31 MiB
// and ends at 0, and the first mismatch rejects the size. Whatever those words held before is
// overwritten.
bool probe_memory(vazodu_device* rdev, uint32_t mib)
{
    for (uint32_t mb = mib; mb-- > 0;) {
        const uint32_t address = (mb * MiB) | MM_INDEX_APERTURE;
        r100_mm_wreg_slow(rdev, address, PROBE_PATTERN);
        if (r100_mm_rreg_slow(rdev, address) != PROBE_PATTERN)
            return false;
    }
    return true;
}

// True for the chips on which memory_size leaves MEM_CNTL alone: their size byte is taken as it
// stands and no address mapping is tried.
bool names_memory_directly(vazodu_device* rdev)
{
    const uint16_t device = rdev->pdev->device;
    return rdev->family > CHIP_RS200 || device == DEVICE_NO_MEMORY_REMAP_A || device == DEVICE_NO_MEMORY_REMAP_B;
}

// MiB of VRAM, 0 when the tables do not say and no candidate size answers.
uint32_t memory_size(vazodu_device* rdev)
{
    // The first choice is the detected-memory table: byte 0 is its revision, bytes 1 to 4 a
    // MEM_CNTL value, bytes 5 and 6 the size in MiB. A size of 0 falls through to the
    // configuration table, with MEM_CNTL already written on the older chips.
    const byte_reader detected = table(rdev, vazodu_combios_get_table_offset(rdev, DETECTED_MEM));
    if (detected.has(0) && detected.u8(0) <= DETECTED_MEM_LAST_REVISION && detected.has(1, 6)) {
        if (!names_memory_directly(rdev))
            wreg(rdev, MEM_CNTL, detected.le32(1));
        if (const uint32_t mib = detected.le16(5))
            return mib;
    }

    const uint16_t config = vazodu_combios_get_table_offset(rdev, MEM_CONFIG);
    const byte_reader bios = image(rdev);
    if (!config || !bios.has(config))
        return 0;
    // The byte just before the table decides how its first byte is read. If it is not zero, the
    // first byte counts units of 2 MiB, so 64 means 128 MiB. config is not 0 here, so the index
    // cannot wrap.
    if (const uint8_t before = bios.u8(config - 1u))
        return uint32_t(bios.u8(config)) * 2;
    if (names_memory_directly(rdev))
        return bios.u8(config);

    // What is left is a list of pairs, a size and an address mapping, closed by a size of 0. The
    // first pair that probe_memory accepts wins, so the order of the list matters.
    const byte_reader pairs = table(rdev, config);
    for (uint64_t at = 0; pairs.has(at, 2); at += 2) {
        uint32_t ram = pairs.u8(at);
        const uint8_t mapping = pairs.u8(at + 1);
        if (ram == 0)
            break;
        // A size byte of 32 with any other mapping stands for 64 MiB, which drops back to 32 when
        // MEM_CNTL is in half mode.
        if (mapping != MAPPING_UNDOUBLED)
            ram *= 2;
        const uint32_t cntl = rreg(rdev, MEM_CNTL);
        if (cntl & MEM_CNTL_HALF_MODE.mask())
            ram /= 2;
        // The mapping must be in place before the probe, which tests the RAM through it.
        wreg(rdev, MEM_CNTL, MEM_CNTL_MAPPING.set(cntl, mapping));
        if (probe_memory(rdev, ram))
            return ram;
    }
    return 0;
}

// Boards whose BIOS must not run the dynamic clock table.
bool skips_dynamic_clocks(vazodu_device* rdev)
{
    constexpr uint16_t VENDOR = 0x103C;
    constexpr uint16_t DEVICES[] = {0x308B, 0x30A4, 0x30AE, 0x280A};
    // The subsystem device ids have meaning only under their vendor, so family and vendor are
    // matched first.
    if (rdev->family != CHIP_RS480 || rdev->pdev->subsystem_vendor != VENDOR)
        return false;
    for (const uint16_t d : DEVICES)
        if (rdev->pdev->subsystem_device == d)
            return true;
    return false;
}

}  // namespace

// The top bits of a 16-bit header hold the command, the rest the register. A write takes 6 bytes,
// a mask 10, a delay or poll 4, an unknown command 2. A wrong step would make operands be read as
// headers. A zero header ends the table.
void vazodu_combios_run_mmio_table(vazodu_device* rdev, uint16_t offset)
{
    const byte_reader t = table(rdev, offset);
    for (uint64_t at = 0; t.has(at, 2);) {
        const uint16_t id = t.le16(at);
        if (id == 0)
            return;
        const uint32_t reg = id & MMIO_REGISTER_MASK;
        switch (id >> MMIO_COMMAND_SHIFT) {
        case MMIO_WRITE:
        case MMIO_WRITE_ALT:
            if (!t.has(at + 2, 4))
                return;
            wreg(rdev, reg, t.le32(at + 2));
            at += 6;
            break;
        case MMIO_MASK:
        case MMIO_MASK_ALT: {
            if (!t.has(at + 2, 8))
                return;
            const uint32_t and_mask = t.le32(at + 2);
            const uint32_t or_mask = t.le32(at + 6);
            // Bits set in and_mask survive, and or_mask is added afterwards, so a bit set in both
            // ends up set. An and_mask of 0xFFFFFF00 with an or_mask of 0x12 replaces just the low
            // byte.
            wreg(rdev, reg, (rreg(rdev, reg) & and_mask) | or_mask);
            at += 10;
            break;
        }
        case MMIO_DELAY:
            if (!t.has(at + 2, 2))
                return;
            delay_us(t.le16(at + 2));
            at += 4;
            break;
        case MMIO_POLL: {
            if (!t.has(at + 2, 2))
                return;
            const uint32_t count = t.le16(at + 2);
            // Here the register field names a condition to wait for, not a register, and the
            // operand bounds the number of reads. Any other value waits for nothing.
            if (reg == MMIO_POLL_PLL_BUSY) {
                wait_pll_idle(rdev, count);
            } else if (reg == MMIO_POLL_MEM_READY) {
                for (uint32_t i = 0; i < count && !memory_powered_up(rdev); ++i) {
                }
            }
            at += 4;
            break;
        }
        default:
            at += 2;
            break;
        }
    }
}

// Walks like the MMIO table but with one-byte headers. When the operation is neither a write nor a
// mask, the low bits select a wait and the record has no operands.
void vazodu_combios_run_pll_table(vazodu_device* rdev, uint16_t offset)
{
    const byte_reader t = table(rdev, offset);
    for (uint64_t at = 0; t.has(at);) {
        const uint8_t b = t.u8(at);
        if (b == 0)
            return;
        const uint32_t reg = b & PLL_REGISTER_MASK;
        switch (b >> PLL_OP_SHIFT) {
        case PLL_WRITE:
            if (!t.has(at + 1, 4))
                return;
            wreg_pll(rdev, reg, t.le32(at + 1));
            at += 5;
            break;
        case PLL_MASK: {
            if (!t.has(at + 1, 3))
                return;
            const uint32_t shift = t.u8(at + 1);
            const uint32_t and_mask = t.u8(at + 2);
            const uint32_t or_mask = t.u8(at + 3);
            // A byte past the word's four is not a place in the register.
            if (shift <= LAST_BYTE_SHIFT) {
                const uint32_t bits = 8 * shift;
                // With shift 2, bits is 16; and_mask 0x0F gives keep 0xFF0FFFFF, and or_mask 0x30
                // adds 0x300000. The other three bytes keep their value.
                const uint32_t keep = ~(0xFFu << bits) | and_mask << bits;
                wreg_pll(rdev, reg, (rreg_pll(rdev, reg) & keep) | or_mask << bits);
            }
            at += 4;
            break;
        }
        default:
            switch (reg) {
            case PLL_WAIT_150US:
                delay_us(WAIT_150US);
                break;
            case PLL_WAIT_1MS:
                delay_us(WAIT_1MS);
                break;
            case PLL_WAIT_CLK_IDLE:
                wait_pll_idle(rdev, PLL_POLLS);
                break;
            case PLL_WAIT_MCLK_LOCK:
                for (uint32_t i = 0;
                     i < PLL_POLLS && !(rreg_pll(rdev, CLK_PWRMGT_CNTL) & CLK_PWRMGT_MCLK_LOCKED); ++i) {
                }
                break;
            case PLL_WAIT_MCLK_RESET: {
                const uint32_t v = rreg_pll(rdev, CLK_PWRMGT_CNTL);
                if (v & CLK_PWRMGT_MCLK_RESET) {
                    wreg_pll(rdev, CLK_PWRMGT_CNTL, v & ~CLK_PWRMGT_MCLK_RESET);
                    for (uint32_t i = 0; i < MCLK_RESET_WAITS; ++i)
                        delay_us(WAIT_1MS);
                }
                break;
            }
            default:
                break;
            }
            at += 1;
            break;
        }
    }
}

void vazodu_combios_asic_init(vazodu_device* rdev)
{
    if (!rdev->bios)
        return;
    // The order matters: registers, PLLs, registers again, then on boards with their own RAM the
    // reset between tables 4 and 3. memory_size follows these because it may write to RAM and read
    // it back. An id without a table gives offset 0, for which table() returns a failed reader.
    vazodu_combios_run_mmio_table(rdev, vazodu_combios_get_table_offset(rdev, ASIC_INIT_1));
    vazodu_combios_run_pll_table(rdev, vazodu_combios_get_table_offset(rdev, PLL_INIT));
    vazodu_combios_run_mmio_table(rdev, vazodu_combios_get_table_offset(rdev, ASIC_INIT_2));
    if (!(rdev->flags & VAZODU_IS_IGP)) {
        vazodu_combios_run_mmio_table(rdev, vazodu_combios_get_table_offset(rdev, ASIC_INIT_4));
        ram_reset(rdev, vazodu_combios_get_table_offset(rdev, RAM_RESET));
        vazodu_combios_run_mmio_table(rdev, vazodu_combios_get_table_offset(rdev, ASIC_INIT_3));
        wreg(rdev, CONFIG_MEMSIZE, memory_size(rdev) * MiB);
    }
    if (skips_dynamic_clocks(rdev))
        return;
    vazodu_combios_run_pll_table(rdev, vazodu_combios_get_table_offset(rdev, DYN_CLK_1));
}
