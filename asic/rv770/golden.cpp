// The golden register settings and the medium-grain clock gating of the RV7xx
// chips: tables of {register, AND mask, OR value} applied in order at
// bring-up (a mask of all ones is a plain write).
#include <array>

#include "asic/rv770/rv770.h"
#include "host/pci.h"

namespace {

// Programs fixed register settings once at bring-up, choosing the tables by chip family. The
// golden settings are literal lists, while the clock gating lists are generated at compile time
// from a few patterns, with per-chip counts and a per-chip final block. Both have the same
// three-word layout and go through one helper. Order matters within and between tables, since a
// later entry for a register overrides an earlier one and some registers select what the next
// write reaches.
constexpr uint32_t ALL = 0xFFFFFFFF;

constexpr uint32_t r7xx_golden_registers[] = {
    0x8D00, ALL, 0x0E0E0074, 0x8D04, ALL, 0x013A2B34, 0x9508, ALL, 0x2,        0x8B20, ALL,        0,
    0x88C4, ALL, 0xC2,       0x28350, ALL, 0,         0x9058, ALL, 0x0FFFC40F, 0x240C, ALL,        0x380,
    0x733C, ALL, 0x2,        0x2650, 0x00040000, 0,   0x20BC, 0x00040000, 0,   0x7300, ALL,        0x001000F0,
};
// Applied after r7xx_golden_registers and ends on a register that table also sets: 0x88C4 gets
// 0xC2 there and finishes at 0x82.
constexpr uint32_t r7xx_golden_dyn_gpr_registers[] = {
    0x8DB0, ALL, 0x98989898, 0x8DB4, ALL, 0x98989898, 0x8DB8, ALL, 0x98989898,
    0x8DBC, ALL, 0x98989898, 0x8DC0, ALL, 0x98989898, 0x8DC4, ALL, 0x98989898,
    0x8DC8, ALL, 0x98989898, 0x8DCC, ALL, 0x98989898, 0x88C4, ALL, 0x82,
};
constexpr uint32_t rv770_golden_registers[] = {
    0x562C, ALL, 0, 0x3F90, ALL, 0, 0x9148, ALL, 0, 0x3F94, ALL, 0, 0x914C, ALL, 0,
    0x9698, 0x18000000, 0x18000000,
};
constexpr uint32_t rv770ce_golden_registers[] = {
    0x562C, ALL, 0,          0x3F90, ALL, 0x00CC0000, 0x9148, ALL, 0x00CC0000, 0x3F94, ALL, 0x00CC0000,
    0x914C, ALL, 0x00CC0000, 0x9B7C, ALL, 0x00FA0000, 0x3F8C, ALL, 0x00FA0000, 0x9698, 0x18000000, 0x18000000,
};
// A partial mask limits the change to its bits. With mask 0x00FF0000 and value 0x00F00000, a
// register holding 0x12345678 becomes 0x12F05678.
constexpr uint32_t rv730_golden_registers[] = {
    0x3F90, 0x00FF0000, 0x00F00000, 0x9148, 0x00FF0000, 0x00F00000, 0x3F94, 0x00FF0000, 0x00F00000,
    0x914C, 0x00FF0000, 0x00F00000, 0x900C, ALL,        0x003B033F, 0xB4C,  0x20,       0x20,
    0xA180, ALL,        0x3F3F,
};
constexpr uint32_t rv710_golden_registers[] = {
    0x3F90, 0x00FF0000, 0x00FC0000, 0x9148, 0x00FF0000, 0x00FC0000, 0x3F94, 0x00FF0000, 0x00FC0000,
    0x914C, 0x00FF0000, 0x00FC0000, 0xB4C,  0x20,       0x20,       0xA180, ALL,        0x3F3F,
};
// Register 0x88C4 appears twice, first with 0x82 and near the end with 0xC2, so sorting the
// entries or dropping duplicates could change the final value.
constexpr uint32_t rv740_golden_registers[] = {
    0x88C4, ALL,        0x82,       0x28A50, 0xFFFFFFFC, 0x4,        0x2650, 0x00040000, 0,
    0x20BC, 0x00040000, 0,          0x733C,  ALL,        0x2,        0x7300, ALL,        0x001000F0,
    0x3F90, 0x00FF0000, 0,          0x9148,  0x00FF0000, 0,          0x3F94, 0x00FF0000, 0,
    0x914C, 0x00FF0000, 0,          0x240C,  ALL,        0x380,      0x8A14, 0x7,        0x7,
    0x8B24, ALL,        0x00FF0FFF, 0x28A4C, ALL,        0x4000,     0xA180, ALL,        0x3F3F,
    0x8D00, ALL,        0x0E0E003A, 0x8D04,  ALL,        0x013A0E2A, 0x8C00, ALL,        0xE400000F,
    0x8DB0, ALL,        0x98989898, 0x8DB4,  ALL,        0x98989898, 0x8DB8, ALL,        0x98989898,
    0x8DBC, ALL,        0x98989898, 0x8DC0,  ALL,        0x98989898, 0x8DC4, ALL,        0x98989898,
    0x8DC8, ALL,        0x98989898, 0x8DCC,  ALL,        0x98989898, 0x9058, ALL,        0x0FFFC40F,
    0x900C, ALL,        0x003B033F, 0x28350, ALL,        0,          0x8CF0, 0x1FFFFFFF, 0x08E00420,
    0x9508, ALL,        0x2,        0x88C4,  ALL,        0xC2,       0x9698, 0x18000000, 0x18000000,
};
// An entry is three 32-bit words, or 12 bytes, so these checks count entries and catch a whole one
// lost or added in an edit.
static_assert(sizeof r7xx_golden_registers / 12 == 12 && sizeof r7xx_golden_dyn_gpr_registers / 12 == 9);
static_assert(sizeof rv770_golden_registers / 12 == 6 && sizeof rv770ce_golden_registers / 12 == 8);
static_assert(sizeof rv730_golden_registers / 12 == 7 && sizeof rv710_golden_registers / 12 == 6);
static_assert(sizeof rv740_golden_registers / 12 == 33);

// ---- medium-grain clock gating ----

enum class chip { rv770, rv730, rv710, rv740 };

// A list of plain writes, filled in order.
template <size_t Writes>
struct mgcg_table {
    uint32_t words[3 * Writes] = {};
    // Counts words, not writes, so it grows by 3 per write and equals 3 * Writes when the table is
    // full.
    size_t used = 0;

    // The tables are built in constant expressions, where writing past the end of words doesn't
    // compile. Too many writes therefore stop the build here, and too few fail the check on used.
    constexpr void write(uint32_t reg, uint32_t value)
    {
        words[used++] = reg;
        words[used++] = ALL;
        words[used++] = value;
    }
    template <size_t N>
    constexpr void each(const uint32_t (&regs)[N], uint32_t value)
    {
        for (uint32_t reg : regs)
            write(reg, value);
    }
};

constexpr uint32_t GATED = 0x100;

// Each run of registers takes (2k + 2) << 16 | (2k + 1) for k = 0, 1, ...
template <size_t Writes, size_t N>
constexpr void paired_run(mgcg_table<Writes>& t, const uint32_t (&regs)[N])
{
    // The first register gets 0x00020001, the second 0x00040003 and the tenth 0x00140013.
    // Numbering restarts with each call, so splitting or joining runs changes the values.
    for (uint32_t k = 0; k < N; ++k)
        t.write(regs[k], (2 * k + 2) << 16 | (2 * k + 1));
}

// The same write pattern on a few registers: G of the RV730 final block.
template <size_t Writes>
constexpr void group_g(mgcg_table<Writes>& t, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    t.write(a, 0x50001);
    t.write(b, 0x30002);
    t.write(c, 4);
    t.write(d, 0x70006);
}

template <size_t Writes>
constexpr mgcg_table<Writes> mgcg(chip c)
{
    // The number of 0x9A1C selections and the number of indexes per indexed pair differ by chip: 4
    // and 10 on RV770, 4 and 8 on RV740, 2 and 8 on RV730, 1 and 2 on RV710.
    const uint32_t a = c == chip::rv710 ? 1 : c == chip::rv730 ? 2 : 4;
    const uint32_t b = c == chip::rv770 ? 10 : c == chip::rv710 ? 2 : 8;
    mgcg_table<Writes> t;
    t.write(0x8BCC, c == chip::rv710 ? 0x13030040 : c == chip::rv740 ? 0x13030100 : 0x130300F9);
    t.each({0x5448, 0x55E4, 0x160C, 0x5644, 0xC164, 0x8A18}, GATED);
    t.write(0x897C, c == chip::rv740 ? GATED : 0x08000100);
    t.write(0x8B28, c == chip::rv740 ? GATED : 0x3C000100);
    t.write(0x9144, GATED);
    for (uint32_t i = 0; i < a; ++i) {
        // The selection must come directly before its data write, as 0x9A50 is the same address
        // each time round. After the loop the selector is returned to 0.
        t.write(0x9A1C, 0x10000 + i);
        t.write(0x9A50, GATED);
    }
    t.write(0x9A1C, 0);
    t.write(0x9870, GATED);
    t.write(0x8D58, GATED);
    struct indexed {
        uint32_t index, data, closing;
    };
    // Three index and data register pairs get the same treatment: each index is selected and gated
    // in turn, then the closing value is left in the index register. With b = 10 a pair takes 2 *
    // 10 + 1 = 21 writes.
    for (const indexed& p : {indexed{0x9500, 0x9510, 0x8000}, indexed{0x9490, 0x949C, 0x8000},
                             indexed{0x9604, 0x9654, 0x80000000}}) {
        for (uint32_t i = 0; i < b; ++i) {
            t.write(p.index, i);
            t.write(p.data, GATED);
        }
        t.write(p.index, p.closing);
    }
    t.each({0x9030, 0x9034, 0x9038, 0x903C, 0x9040, 0xA200, 0xA204, 0xA208, 0xA20C, 0x971C}, GATED);

    switch (c) {
    case chip::rv770:
    case chip::rv740:
        paired_run(t, {0x915C, 0x9160, 0x916C, 0x9170, 0x9174, 0x9178, 0x917C, 0x9180, 0x918C, 0x9190});
        paired_run(t, {0x9194, 0x9198, 0x919C, 0x91A8, 0x91AC, 0x91B0, 0x91B4, 0x91B8, 0x91C4, 0x91C8});
        paired_run(t, {0x91CC, 0x91D0, 0x91D4, 0x91E0, 0x91E4, 0x91E8});
        paired_run(t, {0x91EC, 0x91F0, 0x91F4, 0x9200, 0x9204, 0x9208, 0x920C, 0x9210, 0x921C, 0x9220});
        paired_run(t, {0x9224, 0x9228, 0x922C, 0x9238, 0x923C, 0x9240, 0x9244, 0x9248, 0x9254, 0x9258});
        // The only run RV740 lacks; with it RV770 has 60 writes in this block, RV740 has 50.
        if (c == chip::rv770)
            paired_run(t, {0x925C, 0x9260, 0x9264, 0x9270, 0x9274, 0x9278, 0x927C, 0x9280, 0x928C, 0x9290});
        paired_run(t, {0x9294, 0x929C, 0x92A0, 0x92A4});
        break;
    case chip::rv730:
        // Seven single writes, seven groups of four and five more singles make the 40 writes of
        // this block. They are spelled out because the registers skip some addresses of the longer
        // runs above.
        t.write(0x915C, 0x20001);
        t.write(0x916C, 0x40003);
        t.write(0x9170, 5);
        t.write(0x9178, 0x50001);
        t.write(0x917C, 0x30002);
        t.write(0x918C, 4);
        t.write(0x9190, 0x70006);
        group_g(t, 0x9194, 0x9198, 0x91A8, 0x91AC);
        group_g(t, 0x91B0, 0x91B4, 0x91C4, 0x91C8);
        group_g(t, 0x91CC, 0x91D0, 0x91E0, 0x91E4);
        t.write(0x91E8, 1);
        group_g(t, 0x91EC, 0x91F0, 0x9200, 0x9204);
        group_g(t, 0x9208, 0x920C, 0x921C, 0x9220);
        group_g(t, 0x9224, 0x9228, 0x9238, 0x923C);
        group_g(t, 0x9240, 0x9244, 0x9254, 0x9258);
        t.write(0x9294, 1);
        t.write(0x929C, 2);
        t.write(0x92A0, 0x40003);
        t.write(0x92A4, 5);
        break;
    case chip::rv710:
        t.write(0x915C, 0x20001);
        t.write(0x9174, 3);
        t.write(0x9178, 0x50001);
        t.write(0x917C, 0x30002);
        t.write(0x918C, 4);
        t.write(0x9190, 0x70006);
        t.write(0x9194, 0x50001);
        t.write(0x9198, 0x30002);
        t.write(0x91A8, 4);
        t.write(0x91AC, 0x70006);
        t.write(0x91E8, 1);
        t.write(0x9294, 1);
        t.write(0x929C, 2);
        t.write(0x92A0, 0x40003);
        t.write(0x9150, 0x4D940000);
        break;
    }
    return t;
}

// The size is the exact number of writes. The common part takes 26 + 2a + 6b of them: RV770 has 26
// + 8 + 60 = 94 and 60 more from its final block, so 154. Changing a pattern means changing the
// number here too.
constexpr auto rv770_mgcg_init = mgcg<154>(chip::rv770);
constexpr auto rv730_mgcg_init = mgcg<118>(chip::rv730);
constexpr auto rv710_mgcg_init = mgcg<55>(chip::rv710);
constexpr auto rv740_mgcg_init = mgcg<132>(chip::rv740);
static_assert(rv770_mgcg_init.used == sizeof rv770_mgcg_init.words / 4
              && rv730_mgcg_init.used == sizeof rv730_mgcg_init.words / 4
              && rv710_mgcg_init.used == sizeof rv710_mgcg_init.words / 4
              && rv740_mgcg_init.used == sizeof rv740_mgcg_init.words / 4, "each table has exactly its writes");

constexpr uint16_t RV770_CE_DEVICE = 0x994E;

template <size_t N>
void apply(vazodu_device* rdev, const uint32_t (&table)[N])
{
    // N is the number of words, not of entries, so a table of 12 entries passes 36.
    vazodu_program_register_sequence(rdev, table, N);
}

}  // namespace

void rv770_init_golden_registers(vazodu_device* rdev)
{
    // This range test relies on the order of the family values. RV740 has its own entries for many
    // of these registers, some with other values, such as 0x0E0E003A instead of 0x0E0E0074 for
    // 0x8D00.
    const bool r7xx_common = rdev->family >= CHIP_RV770 && rdev->family <= CHIP_RV710;
    if (r7xx_common) {
        apply(rdev, r7xx_golden_registers);
        apply(rdev, r7xx_golden_dyn_gpr_registers);
    }
    switch (rdev->family) {
    case CHIP_RV770:
        // One PCI device ID needs other values for some of the same registers and a few extra
        // ones, so its table replaces the usual RV770 table; the clock gating that follows is
        // shared.
        if (rdev->pdev->device == RV770_CE_DEVICE)
            apply(rdev, rv770ce_golden_registers);
        else
            apply(rdev, rv770_golden_registers);
        apply(rdev, rv770_mgcg_init.words);
        break;
    case CHIP_RV730:
        apply(rdev, rv730_golden_registers);
        apply(rdev, rv730_mgcg_init.words);
        break;
    case CHIP_RV710:
        apply(rdev, rv710_golden_registers);
        apply(rdev, rv710_mgcg_init.words);
        break;
    case CHIP_RV740:
        apply(rdev, rv740_golden_registers);
        apply(rdev, rv740_mgcg_init.words);
        break;
    default:
        // Other families get no chip table and no clock gating writes from here.
        break;
    }
}
