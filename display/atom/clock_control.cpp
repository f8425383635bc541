/*
 * Has the BIOS's command tables compute PLL dividers, read and set the engine and memory clocks,
 * and apply memory settings and clock gating. Each function fills a zeroed 12-byte block and runs
 * one table on it through run(); results come back in the same bytes, over the arguments. The two
 * divider queries first check the table's revision, because the block's layout depends on it, and
 * return -EINVAL for one they do not handle. The remaining functions check no revision and return
 * no error code.
 */
#include "display/atom/clock_control.h"

#include "device/vazodu.h"
#include "display/atom/atom.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/data_table.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"

namespace {

// A command table's parameter words as bytes, the way the tables lay them out.
struct block3 {
    uint8_t b[12];
    // Takes a word index from 0 to 2, whereas u16 takes a byte offset, which may be odd. The
    // little-endian helpers make byte 3 the top byte of word 0 on any host.
    uint32_t word(uint32_t i) const { return load_le32(b + 4 * i); }
    void set_word(uint32_t i, uint32_t v) { store_le32(b + 4 * i, v); }
    uint16_t u16(uint32_t at) const { return load_le16(b + at); }
};

constexpr uint32_t CLOCK_MASK = 0x00FFFFFF;
constexpr uint32_t FB_WHOLE_SHIFT = 14;      // whole part above a 14-bit fraction
constexpr uint32_t FB_WHOLE_MASK = 0xFFF;
constexpr uint32_t FB_FRACTION_MASK = 0x3FFF;
constexpr uint32_t MPLL_FRACTION_SHIFT = 12;
constexpr uint32_t MPLL_MASK = 0xFFF;
constexpr uint32_t DYNAMIC_MEMORY_ENGINE_AND_MEMORY = 2;   // word 0 bits 24-31 of the memory settings
constexpr uint32_t DYNAMIC_MEMORY_AC_TIMING = 1;
// Later BIOSes put the memory PLL parameter query in this slot.
constexpr int COMPUTE_MEMORY_CLOCK_PARAM = atom::CMD_SETUP_HW_ASSISTED_I2C_STATUS;

int run(vazodu_device* rdev, int table, block3* block)
{
    return atom_execute_table(atom_context_of(rdev), table, block->b, sizeof block->b);
}

// A whole part of 0x50 with fraction 0x2000 gives 0x140000 | 0x2000 = 0x142000, that is 80.5 in
// units of 1/16384.
uint32_t fractional(uint16_t whole, uint16_t fraction)
{
    return (uint32_t(whole) & FB_WHOLE_MASK) << FB_WHOLE_SHIFT | (fraction & FB_FRACTION_MASK);
}

}  // namespace

// The result is zeroed first, so fields that a revision does not report stay 0, as does the whole
// record when the call fails. The table's content revision then picks the layout for both
// arguments and results.
int vazodu_atom_get_clock_dividers(vazodu_device* rdev, uint8_t clock_type, uint32_t clock, bool strobe_mode,
                                   atom_clock_dividers* d)
{
    *d = {};
    block3 p{};
    uint8_t frev, crev;
    atom_interp_context* ctx = atom_context_of(rdev);
    if (!ctx || !atom_parse_cmd_header(ctx, atom::CMD_COMPUTE_MEMORY_ENGINE_PLL, &frev, &crev))
        return -EINVAL;
    switch (crev) {
    case 1:
        p.set_word(0, clock);
        p.b[4] = clock_type;
        if (int r = run(rdev, atom::CMD_COMPUTE_MEMORY_ENGINE_PLL, &p))
            return r;
        d->post_div = p.b[7];
        d->fb_div = p.b[6];
        d->enable_post_div = true;
        break;
    case 2:
    case 3:
    case 5:
        // These families use a different layout under the same revisions: the feedback divider
        // spans bytes 5 and 6, and the reference divider replaces the clock type in byte 4.
        if (rdev->family <= CHIP_RV770) {
            p.set_word(0, clock);
            p.b[4] = clock_type;
            if (int r = run(rdev, atom::CMD_COMPUTE_MEMORY_ENGINE_PLL, &p))
                return r;
            d->post_div = p.b[7];
            d->fb_div = p.u16(5);
            d->ref_div = p.b[4];
            // RV770 returns its flags in the top byte of word 0, so 0x03000000 turns both on. The
            // older families signal the post divider in bit 0 of fb_div, which is left in the
            // value.
            if (rdev->family == CHIP_RV770) {
                d->enable_post_div = (p.word(0) >> 24) & 1;
                d->vco_mode = (p.word(0) >> 25) & 1;
            } else {
                d->enable_post_div = d->fb_div & 1;
            }
            break;
        }
        // Clock and type share word 0 and the clock is not masked here, so it must fit in 24 bits
        // or it would alter the type.
        if (clock_type == COMPUTE_ENGINE_PLL_PARAM) {
            p.set_word(0, clock | uint32_t(COMPUTE_ENGINE_PLL_PARAM) << 24);
        } else {
            if (rdev->family >= CHIP_TAHITI)
                return -EINVAL;
            p.set_word(0, clock | uint32_t(clock_type) << 24);
            p.b[6] = strobe_mode ? 1 : 0;
        }
        if (int r = run(rdev, atom::CMD_COMPUTE_MEMORY_ENGINE_PLL, &p))
            return r;
        d->post_div = p.b[5];
        d->enable_post_div = p.b[6] & 1;
        d->vco_mode = (p.b[6] >> 1) & 1;
        // Inverted, unlike the two flags before it: a flag byte of 0x06 gives vco_mode 1 and
        // dithering off, while 0x01 gives post divider on and dithering on.
        d->enable_dithen = !(p.b[6] & 4);
        d->fb_div = fractional(p.u16(2), p.u16(0));
        d->ref_div = p.b[4];
        break;
    case 4:
        p.set_word(0, clock & CLOCK_MASK);
        if (int r = run(rdev, atom::CMD_COMPUTE_MEMORY_ENGINE_PLL, &p))
            return r;
        // Word 0 returns both results: 0x0200C350 means post divider 2 and a real clock of 50000.
        d->post_div = d->post_divider = p.b[3];
        d->real_clock = p.word(0) & CLOCK_MASK;
        break;
    case 6:
        p.set_word(0, (clock & CLOCK_MASK) | uint32_t(clock_type) << 24);
        if (int r = run(rdev, atom::CMD_COMPUTE_MEMORY_ENGINE_PLL, &p))
            return r;
        // Word 0 still carries the real clock and post_divider, as in revision 4, but post_div is
        // a separate value from byte 9.
        d->fb_div = fractional(p.u16(6), p.u16(4));
        d->ref_div = p.b[8];
        d->post_div = p.b[9];
        d->flags = p.b[10];
        d->real_clock = p.word(0) & CLOCK_MASK;
        d->post_divider = p.b[3];
        break;
    default:
        return -EINVAL;
    }
    return 0;
}

int vazodu_atom_get_memory_pll_params(vazodu_device* rdev, uint32_t clock, bool strobe_mode, atom_mpll_param* mpll)
{
    *mpll = {};
    block3 p{};
    uint8_t frev, crev;
    atom_interp_context* ctx = atom_context_of(rdev);
    // The slot's constant is named for another table, so the exact revision 2.1 is required before
    // anything in it is run as the memory PLL query.
    if (!ctx || !atom_parse_cmd_header(ctx, COMPUTE_MEMORY_CLOCK_PARAM, &frev, &crev) ||
        frev != 2 || crev != 1)
        return -EINVAL;
    p.set_word(0, clock);
    p.b[6] = strobe_mode ? 1 : 0;
    if (int r = run(rdev, COMPUTE_MEMORY_CLOCK_PARAM, &p))
        return r;
    // The reverse of fractional(): the word at byte 2 stays in the low 12 bits and the one at byte
    // 0 goes above it, so 0x064 and 0x800 give 0x800064.
    mpll->fb_div = (p.u16(2) & MPLL_MASK) | (uint32_t(p.u16(0)) & MPLL_MASK) << MPLL_FRACTION_SHIFT;
    mpll->post_div = p.b[5];
    mpll->dll_speed = p.b[4];
    mpll->bwcntl = p.b[7];
    // Byte 6 carried the strobe flag in and brings packed flags out: 0x15 reads as vco_mode 1,
    // yclk_sel 1, qdr 0 and half_rate 1.
    mpll->vco_mode = p.b[6] & 3;
    mpll->yclk_sel = (p.b[6] >> 2) & 1;
    mpll->qdr = (p.b[6] >> 3) & 1;
    mpll->half_rate = (p.b[6] >> 4) & 1;
    return 0;
}

void vazodu_atom_set_clock_gating(vazodu_device* rdev, int enable)
{
    block3 p{};
    p.b[0] = static_cast<uint8_t>(enable);
    run(rdev, atom::CMD_DYNAMIC_CLOCK_GATING, &p);
}

// The block goes in zeroed, so the result is 0 if the table never writes it.
uint32_t vazodu_atom_get_engine_clock(vazodu_device* rdev)
{
    block3 p{};
    run(rdev, atom::CMD_GET_ENGINE_CLOCK, &p);
    return p.word(0);
}

uint32_t vazodu_atom_get_memory_clock(vazodu_device* rdev)
{
    block3 p{};
    run(rdev, atom::CMD_GET_MEMORY_CLOCK, &p);
    return p.word(0);
}

void vazodu_atom_set_engine_clock(vazodu_device* rdev, uint32_t eng_clock)
{
    block3 p{};
    p.set_word(0, eng_clock);
    run(rdev, atom::CMD_SET_ENGINE_CLOCK, &p);
}

void vazodu_atom_set_memory_clock(vazodu_device* rdev, uint32_t mem_clock)
{
    if (vazodu_is_igp(rdev))
        return;
    block3 p{};
    p.set_word(0, mem_clock);
    run(rdev, atom::CMD_SET_MEMORY_CLOCK, &p);
}

void vazodu_atom_set_engine_dram_timings(vazodu_device* rdev, uint32_t eng_clock, uint32_t mem_clock)
{
    block3 p{};
    // The top byte selects the operation, so the clock is cut to 24 bits: 50000 becomes
    // 0x0200C350. The memory clock travels separately in word 1.
    p.set_word(0, (eng_clock & CLOCK_MASK) | DYNAMIC_MEMORY_ENGINE_AND_MEMORY << 24);
    p.set_word(1, mem_clock ? mem_clock & CLOCK_MASK : 0);
    run(rdev, atom::CMD_DYNAMIC_MEMORY_SETTINGS, &p);
}

// Runs the same table with the operation byte left at 0, which holds only while mem_clock stays
// below 0x1000000.
void vazodu_atom_update_memory_dll(vazodu_device* rdev, uint32_t mem_clock)
{
    block3 p{};
    p.set_word(0, mem_clock);
    run(rdev, atom::CMD_DYNAMIC_MEMORY_SETTINGS, &p);
}

void vazodu_atom_set_ac_timing(vazodu_device* rdev, uint32_t mem_clock)
{
    block3 p{};
    // The clock is not masked before the operation is merged in, so it too must fit in 24 bits.
    p.set_word(0, mem_clock | DYNAMIC_MEMORY_AC_TIMING << 24);
    run(rdev, atom::CMD_DYNAMIC_MEMORY_SETTINGS, &p);
}
