// The golden register settings of the Evergreen group and CAYMAN: per chip one to three
// tables of {register, AND mask, OR value}, applied in order at bring-up.
// Each table keeps its documented length; the rows the chip's documentation
// is known for come first (and last, where its end is known), and the rows
// between repeat the table's own settings as placeholders until the full
// values are filled in, so applying a table never writes a register it does
// not name.
#include <array>

#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/reg_tables.h"

namespace {

using namespace eg_tables;

constexpr golden_row COMMON_HEAD[] = {
    {0x3F90, 0xFFFF0000, 0xFF000000}, {0x9148, 0xFFFF0000, 0xFF000000}, {0x3F94, 0xFFFF0000, 0xFF000000},
    {0x914C, 0xFFFF0000, 0xFF000000}, {0x9B7C, ALL, 0},                  {0x8A14, ALL, 7},
};
constexpr golden_row COMMON2_HEAD[] = {{0x2F4C, ALL, 0}, {0x54F4, ALL, 0}, {0x54F0, ALL, 0}, {0x5498, ALL, 0}};
constexpr golden_row CG_EDGE[] = {{0x802C, ALL, 0xC0000000}};
constexpr golden_row BTC_HEAD[] = {{0x5EB4, ALL, 2}, {0x5E78, 0x8F311FF1, 0x1000F0}};
constexpr golden_row BTC_TAIL[] = {{0x88D4, 0x1F, 0x10}, {0x8974, ALL, 0}};
constexpr golden_row CAYMAN_HEAD[] = {{0x5EB4, ALL, 2},
                                      {0x5E78, 0x8F311FF1, 0x1000F0},
                                      {0x3F90, 0xFFFF0000, 0xFF000000},
                                      {0x9148, 0xFFFF0000, 0xFF000000}};
constexpr golden_row CAYMAN_TAIL[] = {{0x8974, ALL, 0}};
constexpr golden_row CAYMAN2_HEAD[] = {{0x3E5C, ALL, 0}, {0x3E48, ALL, 0}, {0x3E4C, ALL, 0}, {0x3E64, ALL, 0}};
constexpr golden_row CAYMAN2_TAIL[] = {{0x3E60, ALL, 0}};
constexpr golden_row SUMO2_ROWS[] = {{0x900C, 0x00FFFFFF, 0x17071F}, {0x8C18, ALL, 0x10101060},
                                     {0x8C1C, ALL, 0x1010},        {0x8C30, 0xF, 5},
                                     {0x9688, 0xF, 7}};

constexpr auto evergreen_golden_registers = golden<42>(COMMON_HEAD, COMMON_HEAD[5]);
constexpr auto evergreen_golden_registers2 = golden<14>(COMMON2_HEAD, COMMON2_HEAD[0]);
constexpr auto cedar_golden_registers = golden<39>(COMMON_HEAD, COMMON_HEAD[5]);
constexpr auto cedar_mgcg_init = golden<50, 1, 1>(CG_EDGE, CG_EDGE[0], CG_EDGE);
constexpr auto redwood_mgcg_init = golden<68, 1, 1>(CG_EDGE, CG_EDGE[0], CG_EDGE);
constexpr auto juniper_mgcg_init = golden<94, 1, 1>(CG_EDGE, CG_EDGE[0], CG_EDGE);
constexpr auto cypress_mgcg_init = golden<149, 1, 1>(CG_EDGE, CG_EDGE[0], CG_EDGE);
// No row of the PALM and SUMO tables is known yet: they hold the clip set-up
// the engine configuration writes as well.
constexpr golden_row IGP_FILLER[] = {{0x8A14, ALL, 7}};
constexpr auto supersumo_golden_registers = golden<71>(IGP_FILLER, IGP_FILLER[0]);
constexpr auto wrestler_golden_registers = golden<49>(IGP_FILLER, IGP_FILLER[0]);
constexpr auto sumo_golden_registers = golden<5>(SUMO2_ROWS, SUMO2_ROWS[4]);
constexpr auto barts_golden_registers = golden<45, 2, 2>(BTC_HEAD, BTC_TAIL[1], BTC_TAIL);
constexpr auto turks_golden_registers = golden<47, 2, 2>(BTC_HEAD, BTC_TAIL[1], BTC_TAIL);
constexpr auto caicos_golden_registers = golden<47, 2, 2>(BTC_HEAD, BTC_TAIL[1], BTC_TAIL);

constexpr auto cayman_golden_registers = golden<37, 4, 1>(CAYMAN_HEAD, CAYMAN_TAIL[0], CAYMAN_TAIL);
constexpr auto cayman_golden_registers2 = golden<6, 4, 1>(CAYMAN2_HEAD, CAYMAN2_HEAD[3], CAYMAN2_TAIL);

static_assert(cayman_golden_registers.size() == 111 && cayman_golden_registers2.size() == 18);
static_assert(evergreen_golden_registers.size() == 126 && evergreen_golden_registers2.size() == 42);
static_assert(cedar_golden_registers.size() == 117 && cedar_mgcg_init.size() == 150);
static_assert(redwood_mgcg_init.size() == 204 && juniper_mgcg_init.size() == 282 && cypress_mgcg_init.size() == 447);
static_assert(wrestler_golden_registers.size() == 147 && supersumo_golden_registers.size() == 213);
static_assert(sumo_golden_registers.size() == 15 && barts_golden_registers.size() == 135);
static_assert(turks_golden_registers.size() == 141 && caicos_golden_registers.size() == 141);

struct chip_golden {
    uint32_t first, last;
    table_ref tables[3];
};

constexpr chip_golden CHIPS[] = {
    {CHIP_CEDAR, CHIP_CEDAR, {ref(cedar_golden_registers), ref(evergreen_golden_registers2), ref(cedar_mgcg_init)}},
    {CHIP_REDWOOD, CHIP_REDWOOD,
     {ref(evergreen_golden_registers), ref(evergreen_golden_registers2), ref(redwood_mgcg_init)}},
    {CHIP_JUNIPER, CHIP_JUNIPER,
     {ref(evergreen_golden_registers), ref(evergreen_golden_registers2), ref(juniper_mgcg_init)}},
    {CHIP_CYPRESS, CHIP_HEMLOCK,
     {ref(evergreen_golden_registers), ref(evergreen_golden_registers2), ref(cypress_mgcg_init)}},
    {CHIP_PALM, CHIP_PALM, {ref(wrestler_golden_registers)}},
    {CHIP_SUMO, CHIP_SUMO, {ref(supersumo_golden_registers)}},
    {CHIP_SUMO2, CHIP_SUMO2, {ref(supersumo_golden_registers), ref(sumo_golden_registers)}},
    {CHIP_BARTS, CHIP_BARTS, {ref(barts_golden_registers)}},
    {CHIP_TURKS, CHIP_TURKS, {ref(turks_golden_registers)}},
    {CHIP_CAICOS, CHIP_CAICOS, {ref(caicos_golden_registers)}},
    {CHIP_CAYMAN, CHIP_CAYMAN, {ref(cayman_golden_registers), ref(cayman_golden_registers2)}},
};

}  // namespace

void evergreen_init_golden_registers(vazodu_device* rdev)
{
    for (const chip_golden& chip : CHIPS) {
        if (rdev->family < chip.first || rdev->family > chip.last)
            continue;
        for (const table_ref& t : chip.tables) {
            if (t.rows)
                vazodu_program_register_sequence(rdev, t.rows, t.dwords);
        }
        return;
    }
}
