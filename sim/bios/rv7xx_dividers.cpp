#include "sim/bios/rv7xx_dividers.h"

#include "display/atom/atom_bytecode.h"

namespace sim::bios {

namespace {

using namespace atom;

constexpr uint32_t FAMILY_RV770 = 35;
constexpr uint8_t CRev = 2;
// Both PLLs run from a reference divider of 1 (encoded 1 on RV770, 0 on the
// others), post divider 2 and a feedback divider of the clock in MHz.
constexpr uint32_t FB_DIVISOR = 100;
constexpr uint32_t RV770_POST_DIV = 2, RV770_REF_DIV = 1;
constexpr uint32_t RV770_POST_DIV_ENABLE = 1u << 24;
constexpr uint32_t LATER_POST_DIV = 2, LATER_FLAGS_POST_DIV_ENABLE = 1;

}  // namespace

command_table rv7xx_clock_dividers(uint32_t family)
{
    atom_code c;
    const operand quotient = ws(WS_QUOTIENT);
    c.move(ws(0), ps(0)).and_(ws(0), imm(0xFFFFFF));
    c.move(ws(1), ws(0)).div(ws(1), imm(FB_DIVISOR)).move(ws(2), quotient).and_(ws(2), imm(0xFFFF));
    if (family == FAMILY_RV770) {
        // Out: dword 0 the clock with the post-divider enable (bit 24), byte 4
        // the reference divider, bytes 5-6 the feedback divider, byte 7 the
        // post divider.
        c.or_(ws(0), imm(RV770_POST_DIV_ENABLE)).move(ps(0), ws(0));
        c.shift_left(ws(2), 8).or_(ws(2), imm(RV770_POST_DIV << 24 | RV770_REF_DIV)).move(ps(1), ws(2));
    } else {
        // Out: bytes 0-1 the feedback fraction (0), 2-3 its whole part, byte 4
        // the reference divider, 5 the post divider, 6 the flags.
        c.shift_left(ws(2), 16).move(ps(0), ws(2));
        c.move(ps(1), imm(LATER_FLAGS_POST_DIV_ENABLE << 16 | LATER_POST_DIV << 8));
    }
    c.eot();
    return {1, CRev, 3, 12, c.finish()};
}

}  // namespace sim::bios
