// The SI power states read from a power table the test lays out, in
// tahiti's BIOS image: states of up to five levels and what their levels
// teach the table, the UVD clocks of short non-clock entries, malformed
// tables refused or their bad states left out, and a bounded mutation run
// that stays inside the table (the sanitizers watch) and always ends.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "asic/r600/dpm.h"
#include "asic/si/si_dpm_init.h"
#include "device/vazodu.h"
#include "display/atom/voltage.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"
#include "tests/asic/si_powerplay_table.h"
#include "tests/display/atom_reader_fixture.h"

namespace {

using si_powerplay::level;
using si_powerplay::state;

constexpr uint32_t DEFAULT_SCLK = 45000, DEFAULT_MCLK = 65000;
// parse() enters this pair in the leakage table, so a level whose VDDC reads 0xFF02 should come
// out as 950.
constexpr uint16_t LEAKAGE_ID = 0xFF02, LEAKAGE_VDDC = 950;
constexpr uint32_t BOOT_GEN = 1;
constexpr uint16_t CLASS_ACPI = 0x1000, CLASS_UVD = 0x400;

// Boot, battery (marked ULV), a performance state naming seven levels,
// ACPI and UVD.
si_powerplay::table standard_table()
{
    // States name clock entries by position, so the order of the pushes below matters: 0 is boot,
    // 1 battery, 2 to 8 performance, 9 ACPI and 10 UVD.
    si_powerplay::table t;
    t.clocks.push_back({30000, 15000, 900, 850, 0, 0});
    // The only entry whose VDDC is a leakage id instead of a voltage.
    t.clocks.push_back({30000, 15000, LEAKAGE_ID, 850, 2, 0x4});
    // Each step raises every value, so a test can tell from any one of them which entry a level
    // came from. Step 4 is 70000/55000 at 1020 and 890; steps 5 and 6 lie beyond the five levels a
    // state can keep.
    for (uint32_t i = 0; i < 7; ++i)
        t.clocks.push_back({30000 + 10000 * i, 15000 + 10000 * i, uint16_t(900 + 30 * i), uint16_t(850 + 10 * i), 2,
                            i});
    t.clocks.push_back({20000, 10000, 850, 800, 0, 0});
    t.clocks.push_back({50000, 90000, 1000, 950, 1, 0});
    // No state names a non-clock index, so each uses the entry at its own position. The tests find
    // states by these positions, 0 for boot to 4 for UVD.
    t.states.push_back({DPM_CLASSIFICATION_BOOT, 0, 0, 0, 0, {0}});
    t.states.push_back({DPM_CLASSIFICATION_UI_BATTERY, DPM_CLASSIFICATION2_ULV, 0, 0, 0, {1}});
    t.states.push_back({DPM_CLASSIFICATION_UI_PERFORMANCE, 0, 0, 0, 0, {2, 3, 4, 5, 6, 7, 8}});
    t.states.push_back({CLASS_ACPI, 0, 0, 0, 0, {9}});
    t.states.push_back({CLASS_UVD, 0, 0, 70000, 56000, {10}});
    return t;
}

// Each parse() builds a fresh BIOS image and power info, and release() undoes it, so one test can
// parse many tables in turn.
class SiPowerPlay : public atom_test::atom_reader_fixture {
protected:
    void TearDown() override
    {
        // This has to come before the base class's teardown, because release() still works through
        // rdev.
        release();
        atom_reader_fixture::TearDown();
    }
    // The table as tahiti's power table, read by the power-mode reader and
    // then by the SI state reader over a power info the test fills.
    int parse(const std::vector<uint8_t>& table)
    {
        // Frees the states and power info of an earlier parse while rdev still leads to them.
        release();
        sim::bios::atom_rom rom = sim::bios::board_atom_rom(*sim::boards::find_board("tahiti"));
        rom.data_table(atom::DATA_POWERPLAY_INFO, si_powerplay::as_table(table));
        use(rom, CHIP_TAHITI);
        // The defaults must be in place before the state reader runs, since the boot level is
        // expected to take its clocks from them.
        rdev->clock.default_sclk = DEFAULT_SCLK;
        rdev->clock.default_mclk = DEFAULT_MCLK;
        vazodu_atom_get_power_modes(rdev.get());
        // Zeroed memory means that whatever the tests see in the power info was put there by the
        // lines below or by the reader.
        si = static_cast<si_power_info*>(kzalloc(sizeof(si_power_info)));
        rdev->pm.dpm.priv = si;
        si->boot_pcie_gen = BOOT_GEN;
        si->leakage_table.count = 1;
        // The voltage comes first and the id second.
        si->leakage_table.entries[0] = {LEAKAGE_VDDC, LEAKAGE_ID};
        return si_parse_power_states(rdev.get());
    }
    void release()
    {
        // The first parse() of a test may get here before any device exists.
        if (!rdev)
            return;
        // The states go first, while the power info is still attached. Clearing the pointer after
        // the kfree lets release() run again, as it does in TearDown after a parse, without
        // freeing the same memory twice.
        r600_free_power_states(rdev.get());
        kfree(rdev->pm.dpm.priv);
        rdev->pm.dpm.priv = nullptr;
        si = nullptr;
        vazodu_pm_free_power_states(rdev.get());
        // The AC maximum is gathered from a table's performance levels; left in place, one table's
        // maximum could show up in the next test of it.
        rdev->pm.dpm.dyn_state.max_clock_voltage_on_ac = {};
    }
    // The reference points into memory that release() frees, so it must not be kept across another
    // parse().
    const ni_ps& levels(int i) { return *ni_get_ps(&rdev->pm.dpm.ps[i]); }
    // What the core may rely on, whatever the table: kept states have 1 to
    // 5 levels, each with both clocks; a table taken has a boot state.
    void expect_usable(int r)
    {
        const vazodu_dpm_info& dpm = rdev->pm.dpm;
        // Only a table that was taken owes a boot state. The loop below also runs for refused
        // tables, so any state num_ps still counts must be complete.
        if (r == 0) {
            EXPECT_NE(dpm.boot_ps, nullptr);
        }
        for (int i = 0; i < dpm.num_ps; ++i) {
            // Stops here on a null pointer, because levels() dereferences it.
            ASSERT_NE(dpm.ps[i].ps_priv, nullptr);
            const ni_ps& ps = levels(i);
            EXPECT_GE(ps.performance_level_count, 1) << i;
            EXPECT_LE(ps.performance_level_count, SI_MAX_LEVELS) << i;
            // The count was only reported above, not enforced; the second bound keeps a wrong
            // count from reading past the level array.
            for (uint32_t j = 0; j < ps.performance_level_count && j < NI_MAX_LEVELS; ++j)
                EXPECT_TRUE(ps.performance_levels[j].sclk && ps.performance_levels[j].mclk) << i << "." << j;
        }
    }

    si_power_info* si = nullptr;
};

TEST_F(SiPowerPlay, StatesOfUpToFiveLevelsAndWhatTheirLevelsTeachTheTable)
{
    ASSERT_EQ(parse(standard_table().bytes()), 0);
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    ASSERT_EQ(dpm.num_ps, 5);
    EXPECT_EQ(dpm.boot_ps, &dpm.ps[0]);
    EXPECT_EQ(dpm.uvd_ps, &dpm.ps[4]);

    // Seven clock indices: the first five become the levels.
    const ni_ps& perf = levels(2);
    // A wrong count ends the test before the loop reads levels that were never filled.
    ASSERT_EQ(perf.performance_level_count, 5);
    for (uint32_t i = 0; i < 5; ++i) {
        const rv7xx_pl& pl = perf.performance_levels[i];
        EXPECT_EQ(pl.sclk, 30000 + 10000 * i) << i;
        EXPECT_EQ(pl.mclk, 15000 + 10000 * i) << i;
        EXPECT_EQ(pl.vddc, 900 + 30 * i) << i;
        EXPECT_EQ(pl.vddci, 850 + 10 * i) << i;
        EXPECT_EQ(pl.flags, i) << i;
        // The clock entries name generation 2, so a 1 here can only come from boot_pcie_gen.
        EXPECT_EQ(pl.pcie_gen, BOOT_GEN) << "the boot generation wins while it is 0 to 2";
    }
    // The highest performance level is the AC maximum; the two ignored
    // levels count for nothing, not even the highest VDDC.
    const vazodu_clock_and_voltage_limits& ac = dpm.dyn_state.max_clock_voltage_on_ac;
    // This is step 4 of the performance entries: 30000 + 4 x 10000. Had the seventh index counted,
    // it would be 90000.
    EXPECT_EQ(ac.sclk, 70000u);
    EXPECT_EQ(ac.mclk, 55000u);
    EXPECT_EQ(ac.vddc, 1020);
    EXPECT_EQ(ac.vddci, 890);
    // The last ignored entry has 900 + 6 x 30 = 1080, which would show here if the reader looked
    // at entries beyond the fifth.
    EXPECT_EQ(si->ni.eg.rv7xx.max_vddc_in_table, 1020);

    // The table holds 0xFF02 for this level, and the one leakage entry set by parse() maps it to
    // 950.
    EXPECT_EQ(levels(1).performance_levels[0].vddc, LEAKAGE_VDDC) << "the leakage id becomes its voltage";
    EXPECT_FALSE(si->ni.eg.ulv_supported) << "a ULV state is one like any other";
    // Both ACPI voltages come from clock entry 9, the one the ACPI state names.
    EXPECT_EQ(si->ni.eg.rv7xx.acpi_vddc, 850);
    EXPECT_EQ(si->ni.eg.acpi_vddci, 800);
    EXPECT_EQ(si->acpi_pcie_gen, BOOT_GEN);

    // The boot level runs the default clocks at the BIOS's boot voltages.
    uint16_t vddc = 0, vddci = 0, mvdd = 0;
    // The expected voltages are read from the same BIOS image, so the test holds no copy of the
    // board's numbers.
    vazodu_atom_get_default_voltages(rdev.get(), &vddc, &vddci, &mvdd);
    const rv7xx_pl& boot = levels(0).performance_levels[0];
    // Clock entry 0 says 30000 and 15000; the defaults must replace them.
    EXPECT_EQ(boot.sclk, DEFAULT_SCLK);
    EXPECT_EQ(boot.mclk, DEFAULT_MCLK);
    EXPECT_EQ(boot.vddc, vddc);
    EXPECT_EQ(boot.vddci, vddci);
    EXPECT_EQ(si->mvdd_bootup_value, mvdd);

    EXPECT_EQ(dpm.ps[4].vclk, 70000u);
    EXPECT_EQ(dpm.ps[4].dclk, 56000u);
    EXPECT_EQ(dpm.ps[0].vclk, 0u);
}

TEST_F(SiPowerPlay, ShortNonClockEntriesGiveUvdStatesTheDefaultClocks)
{
    si_powerplay::table t = standard_table();
    // An entry named as 12 bytes ends one byte into vclk, which starts at byte 11, so neither UVD
    // clock can be taken from it. The writer still lays the entries 24 bytes apart.
    t.non_clock_size = 12;
    ASSERT_EQ(parse(t.bytes()), 0);
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    ASSERT_EQ(dpm.num_ps, 5);
    EXPECT_EQ(dpm.ps[4].vclk, 53300u);
    EXPECT_EQ(dpm.ps[4].dclk, 40000u);
    // Both clocks are unsigned, so a zero sum here stands for two zeros: only the UVD state gets
    // the defaults.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(dpm.ps[i].vclk + dpm.ps[i].dclk, 0u) << i;
}

TEST_F(SiPowerPlay, MalformedTablesAreRefusedOrTheirBadStatesLeftOut)
{
    using bytes = std::vector<uint8_t>;
    struct malformed {
        const char* name;
        // Changes the table while it is still a list of states and clocks, before it is turned
        // into bytes.
        std::function<void(si_powerplay::table&)> table;
        // Changes the finished bytes, with the array positions bytes() recorded at hand. A cut at
        // states_at + 6 keeps the count, the three bytes of the boot state and two of the battery
        // state's three, so its clock index is missing.
        std::function<void(const si_powerplay::table&, bytes&)> spoil;
        int result;
        int states;   // kept when the table is taken
    };
    auto none = [](si_powerplay::table&) {};
    auto as_is = [](const si_powerplay::table&, bytes&) {};
    // The header's offsets are little-endian words: byte 9 holds the state array's, byte 11 the
    // clock array's.
    auto le16 = [](bytes& b, size_t at, uint32_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    const malformed cases[] = {
        {"clock entry size 0", [](si_powerplay::table& t) { t.clock_size = 0; }, as_is, -EINVAL, 0},
        {"clock entry shorter than its fields", [](si_powerplay::table& t) { t.clock_size = 12; }, as_is, -EINVAL, 0},
        {"non-clock entry size 0", [](si_powerplay::table& t) { t.non_clock_size = 0; }, as_is, -EINVAL, 0},
        {"state array past the table", none,
         [&](const si_powerplay::table&, bytes& b) { le16(b, 9, uint32_t(b.size() + 8)); }, -EINVAL, 0},
        {"clock array past the table", none,
         [&](const si_powerplay::table&, bytes& b) { le16(b, 11, 0xFFF0); }, -EINVAL, 0},
        {"no boot state", [](si_powerplay::table& t) { t.states[0].class_ = DPM_CLASSIFICATION_UI_BALANCED; }, as_is,
         -EINVAL, 0},
        {"a state naming no level", [](si_powerplay::table& t) { t.states[1].clock_indices.clear(); }, as_is, 0, 4},
        {"a level without an engine clock beside a good one",
         [](si_powerplay::table& t) {
             // The new entry gets index 11. It stands after the good level here and before it in
             // the next case, so the whole state must go whichever is read first; 4 of 5 states
             // remain.
             t.clocks.push_back({0, 15000, 900, 850, 0, 0});
             t.states[1].clock_indices = {1, uint8_t(t.clocks.size() - 1)};
         },
         as_is, 0, 4},
        {"a level without a memory clock beside a good one",
         [](si_powerplay::table& t) {
             t.clocks.push_back({30000, 0, 900, 850, 0, 0});
             t.states[1].clock_indices = {uint8_t(t.clocks.size() - 1), 1};
         },
         as_is, 0, 4},
        {"a clock index past the array", [](si_powerplay::table& t) { t.states[2].clock_indices[6] = 200; }, as_is,
         -EINVAL, 0},
        {"a non-clock index past the array", [](si_powerplay::table& t) { t.states[3].non_clock_index = 77; }, as_is,
         -EINVAL, 0},
        {"cut in the state array", none, [](const si_powerplay::table& t, bytes& b) { b.resize(t.states_at + 6); },
         -EINVAL, 0},
        {"cut in the non-clock array", none,
         [](const si_powerplay::table& t, bytes& b) { b.resize(t.non_clocks_at + 2 + 24 * 3 + 5); }, -EINVAL, 0},
    };
    // The order matters: bytes() fills in the array positions, and the spoil step then reads them
    // from the same table.
    for (const malformed& c : cases) {
        SCOPED_TRACE(c.name);
        si_powerplay::table t = standard_table();
        c.table(t);
        bytes b = t.bytes();
        c.spoil(t, b);
        const int r = parse(b);
        EXPECT_EQ(r, c.result);
        if (r == 0) {
            EXPECT_EQ(rdev->pm.dpm.num_ps, c.states);
        }
        // Refused tables are checked too, for whatever states they left behind.
        expect_usable(r);
    }
}

TEST_F(SiPowerPlay, LeakageIdsInDependencyTablesBecomeVoltagesThenEachEntryAtMostTheNext)
{
    // Only the device and the leakage table are wanted from this parse; the dependency tables
    // below are built by hand.
    ASSERT_EQ(parse(standard_table().bytes()), 0);
    struct patch {
        const char* name;
        std::vector<uint16_t> in;
        bool leakage_known;
        int result;
        std::vector<uint16_t> out;
    };
    // In the first row the id becomes 950, giving 900, 950, 850. Working back from the end, 950
    // drops to 850 and then 900 does too; a pass from the front would leave the first at 900. The
    // failing rows come out as they went in, so no lowering happens once an id is not found.
    const patch cases[] = {
        {"id replaced, then lowered to the next", {900, 0xFF02, 850}, true, 0, {850, 850, 850}},
        {"no id: only lowered", {1000, 900, 950, 1100}, true, 0, {900, 900, 950, 1100}},
        {"an id the table lacks stops at once", {1000, 0xFF03, 0xFF02, 900}, true, -EINVAL, {1000, 0xFF03, 0xFF02, 900}},
        {"an id with no leakage table", {1000, 0xFF05, 900}, false, -EINVAL, {1000, 0xFF05, 900}},
        {"0xFF06 is a voltage, not an id", {0xFF06, 900}, false, 0, {900, 900}},
        {"one entry", {0xFF02}, true, 0, {950}},
    };
    for (const patch& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<vazodu_clock_voltage_dependency_entry> e;
        for (uint16_t v : c.in)
            e.push_back({uint32_t(30000 + 1000 * e.size()), v});
        // The table borrows the vector's storage, so the patched values appear in e, which must
        // not grow from here on.
        vazodu_clock_voltage_dependency_table t{uint32_t(e.size()), e.data()};
        // A count of 0 hides the entry parse() filled in without erasing it.
        si->leakage_table.count = c.leakage_known ? 1 : 0;
        EXPECT_EQ(si_patch_leakage_in_table(rdev.get(), &t), c.result);
        for (size_t i = 0; i < e.size(); ++i)
            EXPECT_EQ(e[i].v, c.out[i]) << i;
    }
    // No entries and a null pointer count as success.
    vazodu_clock_voltage_dependency_table empty{};
    EXPECT_EQ(si_patch_leakage_in_table(rdev.get(), &empty), 0);
}

TEST_F(SiPowerPlay, BoundedMutationRunStaysInsideAndKeepsUsableStates)
{
    // Either result is fine for a mutated table; only the state of what was kept is checked.
    const auto check = [&](uint32_t n, const std::vector<uint8_t>& b) {
        SCOPED_TRACE(n);
        expect_usable(parse(b));
    };
    // The seed must not be zero, since the xorshift steps would then yield zero for ever. Of the
    // 96 runs, 12 are also cut short.
    si_powerplay::for_each_mutation(standard_table().bytes(), 0x2545F491u, 96, check);
}

}  // namespace
