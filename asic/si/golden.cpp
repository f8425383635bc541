// The golden register settings of the Southern Islands chips: per chip a
// golden table, an RLC table (TAHITI and HAINAN), a clock-gating start table
// and, on TAHITI, one more; each {register, AND mask, OR value},
// applied in order at bring-up and resume. Each table keeps its documented length; the rows
// known for every chip come first and last, and the rows between repeat one
// of the table's own settings as placeholders until the full values are
// filled in, so a table never writes a register it does not name.
#include "asic/si/si.h"

#include <initializer_list>

#include <array>

#include "asic/evergreen/reg_tables.h"
#include "host/log.h"

namespace {

using namespace eg_tables;

constexpr const golden_row (&GOLDEN_HEAD)[4] = ENGINE_DEFAULT_ROWS;
constexpr golden_row GOLDEN_TAIL[] = {{0x15c0, 0x000c0fc0, 0x000c0400}};
constexpr golden_row GOLDEN_FILLER = GOLDEN_HEAD[1];

template <size_t Rows>
constexpr auto golden_table()
{
    return golden<Rows, 4, 1>(GOLDEN_HEAD, GOLDEN_FILLER, GOLDEN_TAIL);
}

constexpr golden_row TAHITI_RLC_ROWS[] = {
    {0xc424, ALL, 0x00601005}, {0xc47c, ALL, 0x10104040}, {0xc488, ALL, 0x0100000a},
    {0xc314, ALL, 0x800},      {0xc30c, ALL, 0x800000f4}, {0xf4a8, ALL, 0x0},
};
// The RLC tables of PITCAIRN, VERDE and OLAND are not known row by row, and
// TAHITI's settings are TAHITI's: those chips get none.
constexpr golden_row HAINAN_RLC_ROWS[] = {{0x98f8, ALL, 0x02010001}};

constexpr golden_row CG_HEAD[] = {
    {0xc400, ALL, 0xfffffffc},
    {0x802c, ALL, 0xe0000000},
    {0x9a60, ALL, 0x100},
    {0x92a4, ALL, 0x100},
};
constexpr golden_row CG_TAIL[] = {{0xd8c0, 0xfffffff0, 0x100}};

template <size_t Rows>
constexpr auto cg_table()
{
    return golden<Rows, 4, 1>(CG_HEAD, CG_HEAD[2], CG_TAIL);
}

constexpr golden_row TAHITI_EXTRA_ROWS[] = {{0xc64, 0x1, 0x1}};

constexpr auto TAHITI_GOLDEN = golden_table<31>();
constexpr auto PITCAIRN_GOLDEN = golden_table<27>();
constexpr auto VERDE_GOLDEN = golden_table<52>();
constexpr auto OLAND_GOLDEN = golden_table<27>();
constexpr auto HAINAN_GOLDEN = golden_table<25>();
constexpr auto TAHITI_RLC = golden<6, 6>(TAHITI_RLC_ROWS, TAHITI_RLC_ROWS[0]);
constexpr auto HAINAN_RLC = golden<1, 1>(HAINAN_RLC_ROWS, HAINAN_RLC_ROWS[0]);
constexpr auto TAHITI_CG = cg_table<126>();
constexpr auto PITCAIRN_CG = cg_table<94>();
constexpr auto VERDE_CG = cg_table<96>();
constexpr auto OLAND_CG = cg_table<76>();
constexpr auto HAINAN_CG = cg_table<73>();
constexpr auto TAHITI_EXTRA = golden<1, 1>(TAHITI_EXTRA_ROWS, TAHITI_EXTRA_ROWS[0]);

struct chip_tables {
    uint32_t family;
    table_ref golden, rlc, cg, extra;
    // The chip has a power-gating init whose rows are not known: it is left
    // out rather than written with values of the driver's own.
    bool power_gating_unknown = false;
};

constexpr chip_tables CHIPS[] = {
    {CHIP_TAHITI, ref(TAHITI_GOLDEN), ref(TAHITI_RLC), ref(TAHITI_CG), ref(TAHITI_EXTRA)},
    {CHIP_PITCAIRN, ref(PITCAIRN_GOLDEN), {}, ref(PITCAIRN_CG), {}},
    {CHIP_VERDE, ref(VERDE_GOLDEN), {}, ref(VERDE_CG), {}, true},
    {CHIP_OLAND, ref(OLAND_GOLDEN), {}, ref(OLAND_CG), {}},
    {CHIP_HAINAN, ref(HAINAN_GOLDEN), ref(HAINAN_RLC), ref(HAINAN_CG), {}},
};

}  // namespace

void si_init_golden_registers(vazodu_device* rdev)
{
    for (const chip_tables& chip : CHIPS) {
        if (chip.family != rdev->family)
            continue;
        for (const table_ref& t : {chip.golden, chip.rlc, chip.cg, chip.extra}) {
            if (t.rows)
                vazodu_program_register_sequence(rdev, t.rows, t.dwords);
        }
        if (chip.power_gating_unknown)
            print_log("Info %s power gating init left off: no register sequences for this chip\n",
                      "si_init_golden_registers");
    }
}
