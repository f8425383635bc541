// The power states read from the ATOM power table: each revision gives the
// states the builder described; the boot state and the clock layouts follow
// the family; broken tables end in fewer states (at least the default one)
// and never in a read outside the table.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "sim/bios/atom_tables.h"
#include "sim/bios/powerplay.h"
#include "tests/display/atom_reader_fixture.h"

namespace {

using namespace sim::bios;

// Fixture for tests that build a power table, load it as a BIOS image and check what the reader
// leaves in `rdev->pm`. One device serves a whole test, so the states of the last read must be
// freed before the next one, and once more at the end.
class PowerPlay : public atom_test::atom_reader_fixture {
protected:
    void TearDown() override
    {
        // The states belong to `rdev`, so they are freed before the base fixture's own teardown,
        // while the device can still be used.
        vazodu_pm_free_power_states(rdev.get());
        atom_reader_fixture::TearDown();
    }

    // Reads the power states of an image with this table (and these extra
    // tables) on a device of the family.
    void read(const powerplay& p, uint32_t family, uint32_t flags = 0, atom_rom rom = {})
    {
        // Tests call this several times on one device; the states of an earlier call go before the
        // reader fills `pm` again. On a first call there are none, and the free has to cope with
        // that.
        vazodu_pm_free_power_states(rdev.get());
        rom.data_table(atom::DATA_POWERPLAY_INFO, powerplay_table(p));
        use(rom, family, flags);
        // The clocks must be set before the reader runs: the boot state of older families and the
        // fallback default state take their values from here, not from the table.
        rdev->clock.default_sclk = DEFAULT_SCLK;
        rdev->clock.default_mclk = DEFAULT_MCLK;
        vazodu_atom_get_power_modes(rdev.get());
    }

    const vazodu_pm& pm() const { return rdev->pm; }
    // The index is not checked, so tests assert `num_power_states` before they look at a state.
    const vazodu_power_state& state(int i) const { return rdev->pm.power_state[i]; }

    // No table in these tests holds either value, so a state that shows one of them took it from
    // `rdev->clock` and not from a table entry.
    static constexpr uint32_t DEFAULT_SCLK = 11111, DEFAULT_MCLK = 22222;
};

// Three states: battery (single display, two levels), boot (one level) and
// performance (three levels, PCIe x8).
std::vector<powerplay_state> three_states()
{
    // In the second field bit 0 marks a single-display state, and the bits from 3 up hold the PCIe
    // lanes less one: 15 reads back as 16 lanes, 7 as 8. Each level is engine clock, memory clock,
    // VDDC, VDDCI. The boot state sits in the middle, so a default index of 1 can't be confused
    // with the first or the last state.
    return {
        {DPM_CLASSIFICATION_UI_BATTERY, 0x1 | (15u << 3), {{30000, 40000, 900, 850}, {40000, 50000, 950, 850}}},
        {DPM_CLASSIFICATION_BOOT, 15u << 3, {{50000, 60000, 1000, 900}}},
        {DPM_CLASSIFICATION_UI_PERFORMANCE, 7u << 3,
         {{50000, 60000, 1000, 900}, {70000, 80000, 1100, 950}, {90000, 100000, 1200, 1000}}},
    };
}

// The same description goes through revisions 4, 5 and 6 and must read back the same from each, so
// the expectations don't depend on `frev`.
TEST_F(PowerPlay, StateArraysAtEachRevision)
{
    for (uint8_t frev : {4, 5, 6}) {
        SCOPED_TRACE(testing::Message() << "revision " << int(frev));
        powerplay p;
        p.frev = frev;
        p.family = CHIP_TAHITI;
        p.states = three_states();
        read(p, CHIP_TAHITI);
        ASSERT_EQ(pm().num_power_states, 3);
        EXPECT_EQ(state(0).type, POWER_STATE_TYPE_BATTERY);
        EXPECT_EQ(state(0).flags, VAZODU_PM_STATE_SINGLE_DISPLAY_ONLY);
        EXPECT_EQ(state(0).pcie_lanes, 16u);
        ASSERT_EQ(state(0).num_clock_modes, 2u);
        EXPECT_EQ(state(0).clock_info[1].sclk, 40000u);
        EXPECT_EQ(state(0).clock_info[1].mclk, 50000u);
        EXPECT_EQ(state(0).clock_info[1].voltage.type, VOLTAGE_SW);
        EXPECT_EQ(state(0).clock_info[1].voltage.voltage, 950);
        EXPECT_EQ(state(0).clock_info[1].voltage.vddci, 850);
        // Mode 0 of a state with several modes is not for lit displays.
        EXPECT_EQ(state(0).clock_info[0].flags, VAZODU_PM_MODE_NO_DISPLAY);
        EXPECT_EQ(state(0).clock_info[1].flags, 0u);
        // The boot classification is what makes a state the default: state 1 gets the default type
        // and its index becomes the default index.
        EXPECT_EQ(state(1).type, POWER_STATE_TYPE_DEFAULT);
        EXPECT_EQ(pm().default_power_state_index, 1);
        // The boot state has a single mode, which must serve lit displays too, so its mode 0 goes
        // without the flag that mode 0 of the two-level battery state carries.
        EXPECT_EQ(state(1).clock_info[0].flags, 0u);
        EXPECT_EQ(state(2).type, POWER_STATE_TYPE_PERFORMANCE);
        EXPECT_EQ(state(2).pcie_lanes, 8u);
        EXPECT_EQ(state(2).num_clock_modes, 3u);
        EXPECT_EQ(state(2).clock_info[2].sclk, 90000u);
        // Family 48 and later: the boot level is the board's default.
        EXPECT_EQ(pm().default_sclk, 50000u);
        EXPECT_EQ(pm().default_mclk, 60000u);
        EXPECT_EQ(pm().default_vddc, 1000);
        EXPECT_EQ(pm().current_power_state_index, 1);
        EXPECT_EQ(pm().current_vddc, 1000);
    }
}

// The table describes the same three states for each family; what differs is the layout of a clock
// entry, which voltages it yields, and whether the boot level comes from the table or from the
// firmware's default clocks.
TEST_F(PowerPlay, ClockLayoutAndBootStateByFamily)
{
    struct family_case {
        const char* name;
        uint32_t family, flags;
        uint32_t boot_sclk;        // what the boot state's level reads as
        uint32_t voltage_type;
        // Expected for level 1 of the performance state, described as 1100 and 950. A 0 means the
        // family's reading yields no such voltage: RV770 gives VDDC but no VDDCI.
        uint16_t vddc, vddci;
        // What `pm().default_sclk` reads as; 0 for the families where the boot level does not
        // become the board's default.
        uint32_t pm_default_sclk;
    };
    const family_case cases[] = {
        // Before family 47 the boot state runs at the firmware's defaults.
        {"RV770", CHIP_RV770, 0, DEFAULT_SCLK, VOLTAGE_SW, 1100, 0, 0},
        {"CYPRESS", CHIP_CYPRESS, 0, DEFAULT_SCLK, VOLTAGE_SW, 1100, 950, 0},
        {"BARTS", CHIP_BARTS, 0, 50000, VOLTAGE_SW, 1100, 950, 50000},
        {"BONAIRE: no voltages", CHIP_BONAIRE, 0, 50000, VOLTAGE_NONE, 0, 0, 50000},
        {"RS780 (IGP): engine clock only", CHIP_RS780, VAZODU_IS_IGP, DEFAULT_SCLK, VOLTAGE_NONE, 0, 0, 0},
    };
    for (const family_case& c : cases) {
        SCOPED_TRACE(c.name);
        powerplay p;
        p.frev = 5;
        p.family = c.family;
        // The builder's layout and the device flags passed to `read()` must agree, so both come
        // from the same row.
        p.igp = c.flags & VAZODU_IS_IGP;
        p.states = three_states();
        // Free first, then clear: clearing `pm` first would lose the pointer to the states. The
        // clearing keeps one row's defaults out of the next, as RS780 expects 0 right after
        // BONAIRE left 50000.
        vazodu_pm_free_power_states(rdev.get());
        rdev->pm = {};
        read(p, c.family, c.flags);
        ASSERT_EQ(pm().num_power_states, 3);
        const vazodu_pm_clock_info& boot = state(1).clock_info[0];
        EXPECT_EQ(boot.sclk, c.boot_sclk);
        const vazodu_pm_clock_info& perf = state(2).clock_info[1];
        EXPECT_EQ(perf.sclk, 70000u);
        EXPECT_EQ(perf.mclk, p.igp ? 0u : 80000u);
        EXPECT_EQ(perf.voltage.type, c.voltage_type);
        EXPECT_EQ(perf.voltage.voltage, c.vddc);
        EXPECT_EQ(perf.voltage.vddci, c.vddci);
        EXPECT_EQ(pm().default_sclk, c.pm_default_sclk);
    }
}

// Revisions 1 to 3 describe modes rather than state arrays: each mode becomes a state with one
// clock mode, and its type, flags and voltage kind come from the misc words.
TEST_F(PowerPlay, LegacyModes)
{
    powerplay p;
    // The fields checked below are, in order, the two misc words, engine clock, memory clock,
    // voltage index and PCIe lanes. The default comes last, so index 2 shows it was found by its
    // bit and not by position.
    p.modes = {
        {0x8000000 | 0x80, 0, 60000, 65000, 3, 8, 0},   // performance, VDDC index 3
        {0x1000 | 0x8, 0, 30000, 40000, 5, 4, 0},       // battery, GPIO active high
        {0x8000, 0x20, 45000, 50000, 0, 16, 0},         // the default
    };
    for (uint8_t frev : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "revision " << int(frev));
        p.frev = frev;
        read(p, CHIP_R600);
        ASSERT_EQ(pm().num_power_states, 3);
        EXPECT_EQ(state(0).type, POWER_STATE_TYPE_PERFORMANCE);
        EXPECT_EQ(state(0).flags, 0u) << "performance states serve several displays";
        EXPECT_EQ(state(0).clock_info[0].sclk, 60000u);
        EXPECT_EQ(state(0).clock_info[0].mclk, 65000u);
        EXPECT_EQ(state(0).clock_info[0].voltage.type, VOLTAGE_VDDC);
        EXPECT_EQ(state(0).clock_info[0].voltage.vddc_id, 3);
        EXPECT_EQ(state(0).clock_info[0].flags, VAZODU_PM_MODE_NO_DISPLAY) << "state 0 is not the default";
        EXPECT_EQ(state(0).pcie_lanes, 8u);
        EXPECT_EQ(state(1).type, POWER_STATE_TYPE_BATTERY);
        EXPECT_EQ(state(1).flags, VAZODU_PM_STATE_SINGLE_DISPLAY_ONLY);
        EXPECT_EQ(state(1).clock_info[0].voltage.type, VOLTAGE_GPIO);
        EXPECT_TRUE(state(1).clock_info[0].voltage.active_high);
        EXPECT_EQ(state(2).type, POWER_STATE_TYPE_DEFAULT);
        EXPECT_EQ(state(2).misc, 0x8000u) << "a default found by its bit keeps its misc words";
        EXPECT_EQ(pm().default_power_state_index, 2);
        // Compares addresses: the default mode points into the state's own `clock_info` array.
        EXPECT_EQ(state(2).default_clock_mode, &state(2).clock_info[0]);
    }
}

TEST_F(PowerPlay, LegacyEdgeCases)
{
    // Ten modes: the first eight count.
    powerplay ten;
    ten.frev = 2;
    // Each engine clock carries its mode's number, so state 7 reading 10007 shows that the first
    // eight were kept in order and the last two left out.
    for (uint32_t i = 0; i < 10; i++)
        ten.modes.push_back({0x1000, 0, 10000 + i, 20000, 0, 16, 0});
    read(ten, CHIP_R600);
    EXPECT_EQ(pm().num_power_states, 8);
    EXPECT_EQ(state(7).clock_info[0].sclk, 10007u);
    // Only mode 1 has clocks: one state, made the default with its words cleared.
    powerplay one;
    one.frev = 2;
    // Mode 0 has no engine clock and is skipped, so mode 1 lands in state 0. Neither mode has the
    // default bit 0x8000, and mode 1's misc words are both nonzero, so the zeros expected below
    // show a real clearing.
    one.modes = {{0x1000, 0, 0, 20000, 0, 16, 0}, {0x1000, 0x1, 30000, 40000, 0, 16, 0}};
    read(one, CHIP_R600);
    ASSERT_EQ(pm().num_power_states, 1);
    EXPECT_EQ(pm().default_power_state_index, 0);
    EXPECT_EQ(state(0).type, POWER_STATE_TYPE_DEFAULT);
    EXPECT_EQ(state(0).flags, 0u);
    EXPECT_EQ(state(0).misc, 0u);
    EXPECT_EQ(state(0).misc2, 0u);
    EXPECT_EQ(state(0).clock_info[0].sclk, 30000u);
}

TEST_F(PowerPlay, DroppedStatesAndLeakageVoltages)
{
    // A state whose levels all lack an engine clock gives its slot to the next.
    powerplay p;
    p.frev = 6;
    p.family = CHIP_CYPRESS;
    p.states = three_states();
    // Memory clock and voltage are still set here; the missing engine clock alone makes a level
    // unusable. With both levels gone the state is dropped, and boot moves from index 1 to 0.
    p.states[0].clocks = {{0, 40000, 900, 0}, {0, 50000, 900, 0}};
    // 0xFF03 is a leakage id in place of a voltage. It is written to state 2 of the description
    // but is read back from state 1, because of the dropped state.
    p.states[2].clocks[1].vddc = 0xFF03;
    read(p, CHIP_CYPRESS);
    ASSERT_EQ(pm().num_power_states, 2);
    EXPECT_EQ(state(0).type, POWER_STATE_TYPE_DEFAULT);
    EXPECT_EQ(state(1).type, POWER_STATE_TYPE_PERFORMANCE);
    EXPECT_EQ(state(1).clock_info[1].voltage.voltage, 0xFF03) << "no SetVoltage table: the id stays";

    // SetVoltage answers the leakage query.
    atom_code c;
    // A minimal command table: it puts 1250 in the upper 16 bits of parameter 0, where the reader
    // picks up the voltage, and ends.
    c.move(ps(0, atom::ALIGN_WORD16), imm(1250, atom::ALIGN_WORD0)).eot();
    // The power table is unchanged from the read above, so the step from 0xFF03 to 1250 is due to
    // the added command table alone.
    read(p, CHIP_CYPRESS, 0, atom_rom().command_table(atom::CMD_SET_VOLTAGE, {1, 3, 0, 4, c.finish()}));
    ASSERT_EQ(pm().num_power_states, 2);
    EXPECT_EQ(state(1).clock_info[1].voltage.voltage, 1250);
}

// With nothing usable in the image the reader still leaves one state, built from the device's
// default clocks with 16 lanes, so later code has a default to index.
TEST_F(PowerPlay, NoUsableTableGivesTheDefaultState)
{
    struct empty_case {
        const char* name;
        bool table;
        uint8_t frev;
    };
    for (const empty_case c : {empty_case{"no table", false, 0}, empty_case{"revision 7", true, 7},
                               empty_case{"no states", true, 6}}) {
        SCOPED_TRACE(c.name);
        // `read()` would always add a power table, so its steps are repeated here with the table
        // made optional.
        vazodu_pm_free_power_states(rdev.get());
        atom_rom rom;
        if (c.table) {
            powerplay p;
            p.frev = c.frev;
            rom.data_table(atom::DATA_POWERPLAY_INFO, powerplay_table(p));
        }
        use(rom, CHIP_CYPRESS);
        rdev->clock.default_sclk = DEFAULT_SCLK;
        rdev->clock.default_mclk = DEFAULT_MCLK;
        vazodu_atom_get_power_modes(rdev.get());
        ASSERT_EQ(pm().num_power_states, 1);
        EXPECT_EQ(pm().default_power_state_index, 0);
        EXPECT_EQ(state(0).pcie_lanes, 16u);
        EXPECT_EQ(state(0).clock_info[0].sclk, DEFAULT_SCLK);
        EXPECT_EQ(state(0).clock_info[0].mclk, DEFAULT_MCLK);
    }
}

TEST_F(PowerPlay, BrokenTablesEndInFewerStates)
{
    struct fault_case {
        const char* name;
        powerplay_fault fault;
        // Expected state counts for revisions 4 and 5, and for 6; -1 means no exact count is
        // checked. Of the three states described, 2 means one was dropped, and 1 that only the
        // default is left.
        int states_v45, states_v6;
    };
    const fault_case cases[] = {
        {"clock index past its array: the state is dropped", powerplay_fault::clock_index_past_array, 2, 2},
        {"arrays outside the table: the default state", powerplay_fault::arrays_outside_table, 1, 1},
        {"entry size 0", powerplay_fault::zero_entry_size, 1, 1},
        // What lies past the real states reads as more of them: no count to check.
        {"more states than the array holds", powerplay_fault::state_count_overstated, -1, -1},
        {"table cut short", powerplay_fault::truncated, 1, 1},
    };
    for (const fault_case& c : cases) {
        for (uint8_t frev : {4, 5, 6}) {
            SCOPED_TRACE(testing::Message() << c.name << ", revision " << int(frev));
            powerplay p;
            p.frev = frev;
            p.family = CHIP_TAHITI;
            p.states = three_states();
            p.fault = c.fault;
            read(p, CHIP_TAHITI);
            const int expected = frev == 6 ? c.states_v6 : c.states_v45;
            if (expected >= 0)
                EXPECT_EQ(pm().num_power_states, expected);
            // These checks hold for the -1 rows too: whatever the damage, there is a state, and no
            // state is without a clock mode.
            EXPECT_GE(pm().num_power_states, 1);
            for (int i = 0; i < pm().num_power_states; i++)
                EXPECT_GE(state(i).num_clock_modes, 1u);
        }
    }
    powerplay legacy;
    legacy.frev = 3;
    legacy.modes = {{0x1000, 0, 1, 2, 0, 16, 0}, {0x8000, 0, 3, 4, 0, 16, 0}};
    for (powerplay_fault f : {powerplay_fault::state_count_overstated, powerplay_fault::truncated}) {
        legacy.fault = f;
        read(legacy, CHIP_R600);
        // The two real modes are kept when the count is overstated, and the surplus slots add no
        // state; the cut table ends with one.
        EXPECT_EQ(pm().num_power_states, f == powerplay_fault::truncated ? 1 : 2);
    }
}

// Random byte changes to each revision's table: no read outside the table
// (the sanitizers watch), at least one state, every state with a mode.
TEST_F(PowerPlay, MutatedTables)
{
    // A fixed seed gives the same sequence on each run, so a failing table comes up again in the
    // same round.
    std::mt19937 rng(18);
    for (uint8_t frev : {2, 3, 4, 5, 6}) {
        powerplay p;
        p.frev = frev;
        p.family = CHIP_CYPRESS;
        p.states = three_states();
        // Revisions 2 and 3 are built from the modes, 4 to 6 from the states; filling both lets
        // one description serve all five.
        p.modes = {{0x1000, 0, 30000, 40000, 0, 16, 0}, {0x8000, 0x20, 45000, 50000, 1, 16, 2}};
        const table_bytes clean = powerplay_table(p);
        for (int round = 0; round < 60; round++) {
            // Each round starts from a fresh copy of the clean table, so changes don't pile up: 5
            // revisions of 60 rounds give 300 separate tables, each with at most six bytes
            // altered.
            std::vector<uint8_t> bytes = clean.data();
            const int changes = 1 + int(rng() % 6);
            // Positions start at 4, which leaves the common header with the size and revision
            // alone, so the reader gets past it and meets the damage in the table's body.
            for (int k = 0; k < changes; k++)
                bytes[4 + rng() % (bytes.size() - 4)] = uint8_t(rng());
            table_bytes mutated(frev, 1, bytes.size());
            mutated.bytes(0, bytes);
            // The table is already built, so `read()` can't be used and the free is done by hand.
            // The default clocks aren't set either, as only counts and indices are checked below.
            vazodu_pm_free_power_states(rdev.get());
            use(atom_rom().data_table(atom::DATA_POWERPLAY_INFO, mutated), CHIP_CYPRESS);
            vazodu_atom_get_power_modes(rdev.get());
            ASSERT_GE(pm().num_power_states, 1);
            ASSERT_GE(pm().default_power_state_index, 0);
            ASSERT_LT(pm().default_power_state_index, pm().num_power_states);
            for (int i = 0; i < pm().num_power_states; i++)
                ASSERT_GE(state(i).num_clock_modes, 1u);
        }
    }
}

}  // namespace
