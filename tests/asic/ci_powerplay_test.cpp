// The CI power states read from a power table the test lays out, in
// bonaire's BIOS image: states of at most two levels and what they teach the
// record (ULV, the PCIe ranges), the boot state at the BIOS's boot values,
// UVD clocks by the non-clock entry size, the VCE states' clocks, malformed
// tables refused or their bad states left out, and a bounded mutation run
// that stays inside the table (the sanitizers watch) and always ends.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "asic/cik/ci_dpm.h"
#include "asic/r600/dpm.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"
#include "tests/asic/ci_powerplay_table.h"
#include "tests/display/atom_reader_fixture.h"

namespace {

using ci_powerplay::level;
using ci_powerplay::state;

constexpr uint32_t BOOT_SCLK = 30000, BOOT_MCLK = 15000, BOOT_GEN = 1;
constexpr uint16_t BOOT_LANES = 8;
constexpr uint16_t CLASS_ACPI = 0x1000, CLASS_UVD = 0x400;

// Boot, battery (marked ULV), a performance state naming three levels, ACPI
// and UVD.
ci_powerplay::table standard_table()
{
    ci_powerplay::table t;
    t.clocks = {{20000, 10000, 0, 16},     // boot: its clocks are the BIOS's
                {25000, 12000, 0, 4},
                {40000, 60000, 1, 16},
                {60000, 90000, 2, 16},
                {80000, 120000, 2, 16},
                {10000, 10000, 0, 1},
                {50000, 90000, 1, 16}};
    t.states = {{DPM_CLASSIFICATION_BOOT, 0, 0, 0, 0, {0}},
                {DPM_CLASSIFICATION_UI_BATTERY, DPM_CLASSIFICATION2_ULV, 0, 0, 0, {1}},
                {DPM_CLASSIFICATION_UI_PERFORMANCE, 0, 0, 0, 0, {2, 3, 4}},
                {CLASS_ACPI, 0, 0, 0, 0, {5}},
                {CLASS_UVD, 0, 0, 70000, 56000, {6}}};
    return t;
}

class CiPowerPlay : public atom_test::atom_reader_fixture {
protected:
    void TearDown() override
    {
        release();
        atom_reader_fixture::TearDown();
    }
    // The table as bonaire's power table, read over a record whose boot
    // values the test sets.
    int parse(const std::vector<uint8_t>& table)
    {
        release();
        sim::bios::atom_rom rom = sim::bios::board_atom_rom(*sim::boards::find_board("bonaire"));
        rom.data_table(atom::DATA_POWERPLAY_INFO, ci_powerplay::as_table(table));
        use(rom, CHIP_BONAIRE);
        pi = kzalloc_record<ci_power_info>();
        rdev->pm.dpm.priv = pi;
        pi->vbios_boot_state = {1500, 1150, 1000, BOOT_SCLK, BOOT_MCLK, BOOT_GEN, BOOT_LANES};
        pi->pcie_gen_performance = pi->pcie_gen_powersaving = {0, 2};
        pi->pcie_lane_performance = pi->pcie_lane_powersaving = {0, 16};
        return ci_parse_power_table(rdev.get());
    }
    void release()
    {
        if (!rdev)
            return;
        r600_free_power_states(rdev.get());
        kfree(rdev->pm.dpm.priv);
        rdev->pm.dpm.priv = nullptr;
        pi = nullptr;
    }
    const ci_ps& levels(int i) { return *ci_get_ps(&rdev->pm.dpm.ps[i]); }
    // What enable, the switch and the getters may rely on, whatever the
    // table: kept states have 1 or 2 levels, each with both clocks; a table
    // taken has a boot state.
    void expect_usable(int r)
    {
        const vazodu_dpm_info& dpm = rdev->pm.dpm;
        if (r == 0) {
            EXPECT_NE(dpm.boot_ps, nullptr);
        } else {
            EXPECT_EQ(dpm.ps, nullptr) << "a refused table leaves no states";
        }
        for (int i = 0; i < dpm.num_ps; ++i) {
            ASSERT_NE(dpm.ps[i].ps_priv, nullptr);
            const ci_ps& ps = levels(i);
            EXPECT_GE(ps.performance_level_count, 1) << i;
            EXPECT_LE(ps.performance_level_count, CI_MAX_PS_LEVELS) << i;
            for (uint32_t j = 0; j < ps.performance_level_count && j < CI_MAX_PS_LEVELS; ++j)
                EXPECT_TRUE(ps.performance_levels[j].sclk && ps.performance_levels[j].mclk) << i << "." << j;
        }
    }

    ci_power_info* pi = nullptr;
};

TEST_F(CiPowerPlay, StatesOfAtMostTwoLevelsAndWhatTheyTeachTheRecord)
{
    ASSERT_EQ(parse(standard_table().bytes()), 0);
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    ASSERT_EQ(dpm.num_ps, 5);
    EXPECT_EQ(dpm.boot_ps, &dpm.ps[0]);
    EXPECT_EQ(dpm.uvd_ps, &dpm.ps[4]);

    // Three clock indices: the first two become the levels.
    const ci_ps& perf = levels(2);
    ASSERT_EQ(perf.performance_level_count, 2);
    EXPECT_EQ(perf.performance_levels[0].sclk, 40000u);
    EXPECT_EQ(perf.performance_levels[0].mclk, 60000u);
    EXPECT_EQ(perf.performance_levels[1].sclk, 60000u);
    EXPECT_EQ(perf.performance_levels[1].mclk, 90000u);
    EXPECT_EQ(perf.performance_levels[1].pcie_gen, BOOT_GEN) << "the boot generation wins while it is 0 to 2";
    EXPECT_EQ(perf.performance_levels[1].pcie_lane, BOOT_LANES) << "so does the boot width";

    // The boot level runs the BIOS's boot clocks and link, not the table's.
    const ci_pl& boot = levels(0).performance_levels[0];
    EXPECT_EQ(boot.sclk, BOOT_SCLK);
    EXPECT_EQ(boot.mclk, BOOT_MCLK);
    EXPECT_EQ(boot.pcie_gen, BOOT_GEN);
    EXPECT_EQ(boot.pcie_lane, BOOT_LANES);

    EXPECT_TRUE(pi->ulv.supported);
    EXPECT_EQ(pi->ulv.cg_ulv_parameter, 0x00040035u);
    // Battery and performance states widen their PCIe ranges to their levels.
    EXPECT_TRUE(pi->use_pcie_powersaving_levels);
    EXPECT_TRUE(pi->use_pcie_performance_levels);
    EXPECT_EQ(pi->pcie_gen_powersaving.max, BOOT_GEN);
    EXPECT_EQ(pi->pcie_gen_powersaving.min, BOOT_GEN);
    EXPECT_EQ(pi->pcie_lane_powersaving.max, BOOT_LANES);
    EXPECT_EQ(pi->pcie_lane_powersaving.min, BOOT_LANES);
    EXPECT_EQ(pi->pcie_lane_performance.min, BOOT_LANES);

    EXPECT_EQ(dpm.ps[4].vclk, 70000u);
    EXPECT_EQ(dpm.ps[4].dclk, 56000u);
    EXPECT_EQ(dpm.ps[0].vclk, 0u);
}

TEST_F(CiPowerPlay, NonClockEntriesOfTwelveBytesCarryNoUvdClocks)
{
    ci_powerplay::table t = standard_table();
    t.non_clock_size = 12;
    ASSERT_EQ(parse(t.bytes()), 0);
    ASSERT_EQ(rdev->pm.dpm.num_ps, 5);
    EXPECT_EQ(rdev->pm.dpm.ps[4].vclk, 0u);
    EXPECT_EQ(rdev->pm.dpm.ps[4].dclk, 0u);
}

TEST_F(CiPowerPlay, MalformedTablesAreRefusedOrTheirBadStatesLeftOut)
{
    using bytes = std::vector<uint8_t>;
    struct malformed {
        const char* name;
        std::function<void(ci_powerplay::table&)> table;
        std::function<void(const ci_powerplay::table&, bytes&)> spoil;
        int result;
        int states;   // kept when the table is taken
    };
    auto none = [](ci_powerplay::table&) {};
    auto as_is = [](const ci_powerplay::table&, bytes&) {};
    auto le16 = [](bytes& b, size_t at, uint32_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    const malformed cases[] = {
        {"clock entry size 0", [](ci_powerplay::table& t) { t.clock_size = 0; }, as_is, -EINVAL, 0},
        {"clock entry shorter than its fields", [](ci_powerplay::table& t) { t.clock_size = 8; }, as_is, -EINVAL, 0},
        {"state array past the table", none,
         [&](const ci_powerplay::table&, bytes& b) { le16(b, 9, uint32_t(b.size() + 8)); }, -EINVAL, 0},
        {"clock array past the table", none, [&](const ci_powerplay::table&, bytes& b) { le16(b, 11, 0xFFF0); },
         -EINVAL, 0},
        {"cut in the state array", none, [](const ci_powerplay::table& t, bytes& b) { b.resize(t.states_at + 6); },
         -EINVAL, 0},
        {"no boot state", [](ci_powerplay::table& t) { t.states[0].class_ = DPM_CLASSIFICATION_UI_BALANCED; }, as_is,
         -EINVAL, 0},
        {"the boot state's non-clock index outside its array",
         [](ci_powerplay::table& t) { t.states[0].non_clock_index = 77; }, as_is, -EINVAL, 0},
        {"a non-clock index outside its array drops its state",
         [](ci_powerplay::table& t) { t.states[3].non_clock_index = 5; }, as_is, 0, 4},
        {"a state naming no level", [](ci_powerplay::table& t) { t.states[1].clock_indices.clear(); }, as_is, 0, 4},
        {"a state whose every index lies outside",
         [](ci_powerplay::table& t) { t.states[1].clock_indices = {7, 200}; }, as_is, 0, 4},
        {"an index outside is passed over", [](ci_powerplay::table& t) { t.states[2].clock_indices = {200, 2, 3}; },
         as_is, 0, 5},
        {"a level without an engine clock",
         [](ci_powerplay::table& t) {
             t.clocks.push_back({0, 15000, 0, 16});
             t.states[1].clock_indices = {1, uint8_t(t.clocks.size() - 1)};
         },
         as_is, 0, 4},
        {"a level without a memory clock",
         [](ci_powerplay::table& t) {
             t.clocks.push_back({30000, 0, 0, 16});
             t.states[2].clock_indices = {uint8_t(t.clocks.size() - 1), 2};
         },
         as_is, 0, 4},
        {"cut in the non-clock array drops the states past the cut", none,
         [](const ci_powerplay::table& t, bytes& b) { b.resize(t.non_clocks_at + 2 + 24 * 3 + 5); }, 0, 3},
    };
    for (const malformed& c : cases) {
        SCOPED_TRACE(c.name);
        ci_powerplay::table t = standard_table();
        c.table(t);
        bytes b = t.bytes();
        c.spoil(t, b);
        const int r = parse(b);
        EXPECT_EQ(r, c.result);
        if (r == 0) {
            EXPECT_EQ(rdev->pm.dpm.num_ps, c.states);
        }
        expect_usable(r);
    }
}

TEST_F(CiPowerPlay, VceStatesTakeTheClocksOfTheEntriesTheyName)
{
    ASSERT_EQ(parse(standard_table().bytes()), 0);
    vazodu_vce_state* vs = rdev->pm.dpm.vce_states;
    vs[0].clk_idx = 3;
    vs[1].clk_idx = 7;   // past the array
    vs[1].sclk = vs[1].mclk = 1;
    ci_read_vce_state_clocks(rdev.get());
    EXPECT_EQ(vs[0].sclk, 60000u);
    EXPECT_EQ(vs[0].mclk, 90000u);
    EXPECT_EQ(vs[1].sclk, 0u);
    EXPECT_EQ(vs[1].mclk, 0u);
}

TEST_F(CiPowerPlay, BoundedMutationRunStaysInsideAndKeepsUsableStates)
{
    const auto check = [&](uint32_t n, const std::vector<uint8_t>& b) {
        SCOPED_TRACE(n);
        expect_usable(parse(b));
    };
    si_powerplay::for_each_mutation(standard_table().bytes(), 0x9E3779B9u, 96, check);
}

}  // namespace
