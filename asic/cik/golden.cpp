// The golden register settings of the Sea Islands chips: per chip a
// clock-gating set, a golden set, a common set and an SPM set, each
// {register, AND mask, OR value} and applied in that order. Each set keeps
// its documented length; the rows known for every chip come first, and the
// rows after them repeat one of the set's own settings as placeholders until
// the full values are filled in, so a set never writes a register it does
// not name.
#include "asic/cik/cik.h"

#include <array>
#include <initializer_list>

#include "asic/evergreen/reg_tables.h"

namespace {

using namespace eg_tables;

constexpr golden_row BROADCAST = {0x30800, ALL, 0xe0000000};   // every engine, array and instance

// Clock gating: the RLC's override, then every engine selected. The clock
// controls of the 0x3c2xx blocks that follow on the chip are not known one by
// one, so none is written; the placeholders repeat the broadcast select.
constexpr golden_row CG_ROWS[] = {{0xc420, ALL, 0xfffffffc}, BROADCAST};
constexpr golden_row HAWAII_CG_ROWS[] = {{0xc420, ALL, 0xfffffffd}, BROADCAST};
constexpr golden_row CG_FILLER = BROADCAST;

constexpr golden_row COMMON_ROWS[] = {
    {0xc770, ALL, 0x00000800},
    {0xc774, ALL, 0x00000800},
    {0xc798, ALL, 0x00007fbf},
    {0xc79c, ALL, 0x00007faf},
};
constexpr golden_row HAWAII_COMMON_ROWS[] = {
    BROADCAST,
    {0x28350, ALL, 0x3a00161a},
    {0x28354, ALL, 0x0000002e},
    {0x9a10, ALL, 0x00018208},
    {0x98f8, ALL, 0x12011003},
};
constexpr golden_row SPM_ROWS[] = {{0x30800, 0xe0ffffff, 0xe0000000}};

template <size_t Rows>
constexpr auto cg_set()
{
    return golden<Rows, std::size(CG_ROWS)>(CG_ROWS, CG_FILLER);
}
template <size_t Rows>
constexpr auto golden_set()
{
    return golden<Rows, std::size(ENGINE_DEFAULT_ROWS)>(ENGINE_DEFAULT_ROWS, ENGINE_DEFAULT_ROWS[1]);
}

constexpr auto BONAIRE_CG = cg_set<82>();
constexpr auto KAVERI_CG = cg_set<87>();
constexpr auto KABINI_CG = cg_set<55>();
constexpr auto HAWAII_CG = golden<107, std::size(HAWAII_CG_ROWS)>(HAWAII_CG_ROWS, CG_FILLER);
constexpr auto BONAIRE_GOLDEN = golden_set<41>();
constexpr auto KAVERI_GOLDEN = golden_set<25>();
constexpr auto KABINI_GOLDEN = golden_set<30>();
constexpr auto HAWAII_GOLDEN = golden_set<36>();
constexpr auto MULLINS_GOLDEN = golden_set<32>();
constexpr auto COMMON = golden<4, 4>(COMMON_ROWS, COMMON_ROWS[0]);
constexpr auto HAWAII_COMMON = golden<5, 5>(HAWAII_COMMON_ROWS, BROADCAST);
constexpr auto SPM = golden<1, 1>(SPM_ROWS, SPM_ROWS[0]);

struct chip_tables {
    uint32_t family;
    table_ref cg, golden, common, spm;
};

// MULLINS takes KABINI's clock-gating, common and SPM sets.
constexpr chip_tables CHIPS[] = {
    {CHIP_BONAIRE, ref(BONAIRE_CG), ref(BONAIRE_GOLDEN), ref(COMMON), ref(SPM)},
    {CHIP_KAVERI, ref(KAVERI_CG), ref(KAVERI_GOLDEN), ref(COMMON), ref(SPM)},
    {CHIP_KABINI, ref(KABINI_CG), ref(KABINI_GOLDEN), ref(COMMON), ref(SPM)},
    {CHIP_HAWAII, ref(HAWAII_CG), ref(HAWAII_GOLDEN), ref(HAWAII_COMMON), ref(SPM)},
    {CHIP_MULLINS, ref(KABINI_CG), ref(MULLINS_GOLDEN), ref(COMMON), ref(SPM)},
};

}  // namespace

void cik_init_golden_registers(vazodu_device* rdev)
{
    for (const chip_tables& chip : CHIPS) {
        if (chip.family != rdev->family)
            continue;
        for (const table_ref& t : {chip.cg, chip.golden, chip.common, chip.spm})
            vazodu_program_register_sequence(rdev, t.rows, t.dwords);
    }
}
