// The DPM readers shared from RV6xx on: the extended sub-tables the power
// table's size brings in, the bounded walk of its state arrays, and the
// controller arithmetic and predicates. Tables come from the BIOS builder;
// broken ones are refused whole and leave nothing allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "asic/r600/dpm.h"
#include "asic/r600/rv6xx_dpm.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "sim/bios/board_bios.h"
#include "sim/bios/powerplay.h"
#include "sim/boards/board.h"
#include "tests/display/atom_reader_fixture.h"

namespace {

using namespace sim::bios;

constexpr uint32_t CLOCK_24BIT = 0x12345;   // needs the high byte
// Set in the platform caps, it makes the leakage records carry three voltages instead of a voltage
// and a leakage value.
constexpr uint32_t PLATFORM_CAP_EVV = 0x800000;

// Each test describes a PowerPlay table, installs it in the reader's BIOS image and runs the
// driver's parsers on it. The parse allocates arrays that hang off rdev->pm.dpm, so they have to
// be freed before that struct is cleared or the device goes away.
class R600PowerPlay : public atom_test::atom_reader_fixture {
protected:
    // Frees before the base teardown, while rdev still exists; it also runs after tests whose
    // parse was refused and kept nothing.
    void TearDown() override
    {
        r600_free_extended_power_table(rdev.get());
        atom_reader_fixture::TearDown();
    }
    // Replaces the PowerPlay data table and sets the family to RV670; nothing is parsed until the
    // test calls a reader.
    void use_table(const powerplay& p) { use(atom::DATA_POWERPLAY_INFO, powerplay_table(p), CHIP_RV670); }
    const vazodu_dpm_dynamic_state& dyn() const { return rdev->pm.dpm.dyn_state; }
    // Checks the pointers rather than the counts, so an array left allocated after a refused parse
    // shows up here.
    bool nothing_kept() const
    {
        const vazodu_dpm_dynamic_state& d = dyn();
        return !d.vddc_dependency_on_sclk.entries && !d.vddci_dependency_on_mclk.entries &&
               !d.vddc_dependency_on_mclk.entries && !d.mvdd_dependency_on_mclk.entries &&
               !d.phase_shedding_limits_table.entries && !d.cac_leakage_table.entries &&
               !d.uvd_clock_voltage_dependency_table.entries && !d.vce_clock_voltage_dependency_table.entries &&
               !d.samu_clock_voltage_dependency_table.entries && !d.ppm_table && !d.cac_tdp_table;
    }
};

// A table with every sub-table filled, at the given header size.
powerplay full_table(uint16_t size)
{
    powerplay p;
    // The size passed in is the header size that the driver goes by; the sub-tables are filled
    // whatever it is, and the tests check which of them the parse picks up.
    p.frev = 4;
    p.layout = powerplay_layout::rv6xx;
    p.table_size = size;
    p.states = {{DPM_CLASSIFICATION_BOOT, 0, {{50000, 60000, 1000}}}};
    // The first value is the revision and the second the hysteresis; 9500 is the maximum
    // temperature and the closing 5000 the output sensitivity, as the checks below read them back.
    p.fan_table = {{3, 4, 4500, 6000, 8000, 2500, 5000, 10000, 9500, 1, 255, 5000}};
    // 0x12345 is 74565, more than 16 bits hold. A reader that dropped the high byte would return
    // 0x2345, while 30000 would still come out right.
    p.vddc_on_sclk = {{30000, 900}, {CLOCK_24BIT, 1100}};
    p.vddci_on_mclk = {{40000, 850}};
    p.vddc_on_mclk = {{40000, 950}};
    p.mvdd_on_mclk = {{40000, 1500}};
    p.dc_limits = {{CLOCK_24BIT, 60000, 1000, 900}};
    // The 80000 also needs more than 16 bits, and so does the leakage value of 70000 below.
    p.phase_shedding = {{1000, 30000, 40000}, {1100, 60000, 80000}};
    p.tdp_limit = 150;
    p.near_tdp_limit = 140;
    p.tdp_od_limit = 20;
    p.leakage = {{900, 70000}};
    p.extended.resize(1);
    p.extended[0].uvd_clocks = {{53300, 40000}, {CLOCK_24BIT, 50000}};
    // The second value is an index into uvd_clocks: 1 selects the record with vclk 0x12345 and
    // dclk 50000.
    p.extended[0].uvd_limits = {{1000, 1}};
    return p;
}

// Parses the same contents at growing header sizes and checks that each size adds its group of
// sub-tables while keeping the earlier ones.
TEST_F(R600PowerPlay, EachHeaderSizeBringsItsSubTables)
{
    struct size_case {
        uint16_t size;
        bool fan, dependencies, tdp;
    };
    // 45 is one byte short of the size that brings in the fan table, so it must yield nothing; 46
    // yields the fan and extended tables, 66 adds the dependency tables and 88 the power limits
    // and leakage.
    constexpr size_case cases[] = {
        {45, false, false, false},
        {46, true, false, false},
        {66, true, true, false},
        {88, true, true, true},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE("table size " + std::to_string(c.size));
        // Freed before dpm is zeroed: the other order would lose the pointers of the previous pass
        // and leak its arrays.
        r600_free_extended_power_table(rdev.get());
        rdev->pm.dpm = {};
        use_table(full_table(c.size));
        ASSERT_EQ(r600_parse_extended_power_table(rdev.get()), 0);
        const vazodu_dpm_info& dpm = rdev->pm.dpm;
        EXPECT_EQ(dpm.fan.ucode_fan_control, c.fan);
        // 4 is the hysteresis from the fan table, and 0 is what the cleared struct holds when no
        // fan table is read.
        EXPECT_EQ(dpm.fan.t_hyst, c.fan ? 4 : 0);
        EXPECT_EQ(dpm.dyn_state.uvd_clock_voltage_dependency_table.count, c.fan ? 1u : 0u)
            << "the extended header comes with the fan table's size";
        EXPECT_EQ(dyn().vddc_dependency_on_sclk.count, c.dependencies ? 2u : 0u);
        EXPECT_EQ(dyn().phase_shedding_limits_table.count, c.dependencies ? 2u : 0u);
        EXPECT_EQ(dyn().max_clock_voltage_on_dc.sclk, c.dependencies ? CLOCK_24BIT : 0u);
        EXPECT_EQ(dpm.tdp_limit, c.tdp ? 150u : 0u);
        EXPECT_EQ(dpm.near_tdp_limit_adjusted, c.tdp ? 140u : 0u);
        EXPECT_EQ(dpm.tdp_od_supported, c.tdp);
        EXPECT_EQ(dyn().cac_leakage_table.count, c.tdp ? 1u : 0u);
    }
    // The values themselves, at the largest size.
    EXPECT_EQ(dyn().vddc_dependency_on_sclk.entries[1].clk, CLOCK_24BIT);
    // These checks rely on the loop having ended with the 88-byte table, whose arrays are still
    // allocated.
    EXPECT_EQ(dyn().vddc_dependency_on_sclk.entries[1].v, 1100);
    EXPECT_EQ(dyn().mvdd_dependency_on_mclk.entries[0].v, 1500);
    EXPECT_EQ(dyn().phase_shedding_limits_table.entries[1].mclk, 80000u);
    EXPECT_EQ(dyn().cac_leakage_table.entries[0].leakage, 70000u);
    EXPECT_EQ(dyn().uvd_clock_voltage_dependency_table.entries[0].vclk, CLOCK_24BIT)
        << "a limit takes the clocks of the record it indexes";
    EXPECT_EQ(rdev->pm.dpm.fan.t_max, 9500);
    // 4836 appears nowhere in the table, so it is the driver's own default; the table's 5000 goes
    // into the separate field checked next.
    EXPECT_EQ(rdev->pm.dpm.fan.default_fan_output_sensitivity, 4836);
    EXPECT_EQ(rdev->pm.dpm.fan.fan_output_sensitivity, 5000);
}

// The boards' own tables, one per layout and header size, read whole: every
// state and level inside the table, clock entries of the layout's size.
TEST_F(R600PowerPlay, BoardTablesReadWhole)
{
    struct board_case {
        const char* board;
        uint8_t clock_info_size;
        int levels;
        bool dependencies, tdp;
    };
    // The clock entry size follows the layout: 20 bytes for rs780, with a single level per state,
    // and 16 for the others, with three.
    constexpr board_case cases[] = {
        {"rv670", 16, 3, false, false},
        {"rs780", 20, 1, true, false},
        {"rv770", 16, 3, true, true},
        {"rv730", 16, 3, true, true},
    };
    for (const board_case& c : cases) {
        SCOPED_TRACE(c.board);
        const sim::boards::board* b = sim::boards::find_board(c.board);
        // Stops here if the name is unknown, as the pointer is dereferenced below.
        ASSERT_NE(b, nullptr);
        r600_free_extended_power_table(rdev.get());
        rdev->pm.dpm = {};
        use(board_atom_rom(*b), b->family);
        // The platform caps are read before the extended parse, since they can change how its
        // leakage records are laid out.
        ASSERT_EQ(r600_get_platform_caps(rdev.get()), 0);
        ASSERT_EQ(r600_parse_extended_power_table(rdev.get()), 0);
        EXPECT_EQ(dyn().vddc_dependency_on_sclk.count > 0, c.dependencies);
        EXPECT_EQ(rdev->pm.dpm.tdp_limit > 0, c.tdp);
        // A view for walking the states, separate from the arrays that the parse above left in
        // dpm.
        r600_power_table t;
        ASSERT_EQ(r600_power_table_open(rdev.get(), &t), 0);
        EXPECT_EQ(t.num_states, 5);
        EXPECT_EQ(t.clock_info_size, c.clock_info_size);
        ASSERT_EQ(r600_power_table_levels(t), c.levels);
        int boot = 0;
        for (int i = 0; i < t.num_states; i++) {
            // Zeroed for each state, so a class bit from the previous one cannot count twice.
            vazodu_ps ps{};
            ASSERT_EQ(r600_power_table_state(t, i, &ps), 0) << i;
            boot += (ps.class_ & DPM_CLASSIFICATION_BOOT) != 0;
            for (int j = 0; j < c.levels; j++) {
                byte_reader ci;
                ASSERT_EQ(r600_power_table_clock_info(t, i, j, &ci), 0) << i << "/" << j;
                // The 24-bit clock at offset 0 of the entry; zero would mean that the walk landed
                // on the wrong bytes.
                EXPECT_NE(r600_power_table_clock24(ci, 0), 0u) << i << "/" << j;
            }
        }
        // Exactly one of the five states carries the boot class; none or two would fail.
        EXPECT_EQ(boot, 1);
    }
}

// An older fan record ends before the maximum temperature and the control mode, so those come from
// the driver or stay as they were.
TEST_F(R600PowerPlay, FanRevisionOneKeepsTheDefaults)
{
    powerplay p = full_table(46);
    // The other fields keep their full_table values, so a reader that ignored the revision would
    // return 9500 instead of 10900.
    p.fan_table[0].revision = 1;
    use_table(p);
    // A marker set before the parse; reading 7 afterwards shows that the parser did not touch the
    // field.
    rdev->pm.dpm.fan.control_mode = 7;
    ASSERT_EQ(r600_parse_extended_power_table(rdev.get()), 0);
    EXPECT_EQ(rdev->pm.dpm.fan.t_max, 10900);
    EXPECT_EQ(rdev->pm.dpm.fan.cycle_delay, 100000u);
    EXPECT_EQ(rdev->pm.dpm.fan.control_mode, 7) << "revision 1 carries no control mode";
    EXPECT_EQ(rdev->pm.dpm.fan.default_fan_output_sensitivity, 0);
}

// Fills the sub-tables reached through the extended header and checks one or more values from
// each, with the indices resolved to the clocks they name.
TEST_F(R600PowerPlay, ExtendedHeaderTables)
{
    powerplay p = full_table(88);
    p.platform_caps = PLATFORM_CAP_EVV;
    // With EVV the record is read as three voltages, here 900, 950 and 1000; the 0 stands in the
    // leakage field, which this form does not use.
    p.leakage = {{900, 0, 950, 1000}};
    powerplay_extended& e = p.extended[0];
    e.vce_clocks = {{10000, 20000}, {30000, 40000}};
    // Index 1 selects the second clock record, which is why the limit's ecclk is expected to be
    // 40000.
    e.vce_limits = {{1000, 1}};
    // State i names clock record i & 1, clock index i and pstate i & 3. State 5 therefore uses
    // record 1, giving an evclk of 30000, and state 3 has pstate 3.
    for (uint8_t i = 0; i < 8; i++)
        e.vce_states.push_back({uint8_t(i & 1), uint8_t(i), uint8_t(i & 3)});
    e.samu = {{20000, 900}};
    e.acp = {{25000, 950}, {35000, 1000}};
    e.ppm = {{2, 4, {1, 2, 3, 4, 5, 6, 7, 85}}};
    // Under revision 0 the eighth value is not taken as the power delivery limit: 999 is ignored
    // and 255 is expected.
    e.powertune = {{0, {100, 110, 120, 130, 140, 150, 160, 999}}};
    use_table(p);
    // Must come before the parse, which needs the EVV bit to choose the form of the leakage
    // records.
    ASSERT_EQ(r600_get_platform_caps(rdev.get()), 0);
    ASSERT_EQ(r600_parse_extended_power_table(rdev.get()), 0);
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    EXPECT_EQ(dpm.dyn_state.vce_clock_voltage_dependency_table.entries[0].ecclk, 40000u);
    EXPECT_EQ(dpm.vce_states[5].clk_idx, 5) << "six of the eight VCE states are kept";
    EXPECT_EQ(dpm.vce_states[5].evclk, 30000u);
    EXPECT_EQ(dpm.vce_states[3].pstate, 3);
    EXPECT_EQ(dpm.dyn_state.samu_clock_voltage_dependency_table.entries[0].clk, 20000u);
    EXPECT_EQ(dpm.dyn_state.acp_clock_voltage_dependency_table.count, 2u);
    // Asserted before use: unlike the dependency tables, this one is a separate allocation that
    // stays null when absent.
    ASSERT_NE(dpm.dyn_state.ppm_table, nullptr);
    EXPECT_EQ(dpm.dyn_state.ppm_table->tj_max, 85u);
    ASSERT_NE(dpm.dyn_state.cac_tdp_table, nullptr);
    EXPECT_EQ(dpm.dyn_state.cac_tdp_table->high_cac_leakage, 160);
    EXPECT_EQ(dpm.dyn_state.cac_tdp_table->maximum_power_delivery_limit, 255) << "revision 0";
    EXPECT_EQ(dpm.dyn_state.cac_leakage_table.entries[0].vddc3, 1000) << "three voltages with EVV";
}

// Sub-tables that lie or reach outside the table refuse the whole parse.
TEST_F(R600PowerPlay, SubTablesOutsideTheTableAreRefused)
{
    struct fault_case {
        const char* name;
        powerplay_fault fault;
        uint16_t size;
    };
    const fault_case cases[] = {
        {"fan offset past the end", powerplay_fault::sub_table_outside, 46},
        {"dependency offset past the end", powerplay_fault::sub_table_outside, 66},
        {"dependency count past the end", powerplay_fault::sub_table_count_overstated, 66},
        {"leakage count past the end", powerplay_fault::sub_table_count_overstated, 88},
    };
    // No free is needed between the cases, because each refused parse must leave nothing
    // allocated, and that is checked at the end of every pass.
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.name);
        powerplay p = full_table(c.size);
        // Without a fan table, the fault of the larger cases falls on the sub-table that the case
        // names.
        if (c.size > 46)
            p.fan_table.clear();
        // The 88-byte case is about the leakage table, so the dependency, limit and phase tables
        // are emptied as well.
        if (c.size > 66) {
            p.vddc_on_sclk = p.vddci_on_mclk = p.vddc_on_mclk = p.mvdd_on_mclk = {};
            p.dc_limits.clear();
            p.phase_shedding.clear();
        }
        p.fault = c.fault;
        use_table(p);
        EXPECT_EQ(r600_parse_extended_power_table(rdev.get()), -EINVAL);
        // Sub-tables read before the damaged one may already have been allocated, so the failing
        // parse has to release those too.
        EXPECT_TRUE(nothing_kept());
    }
    // A UVD limit that names a clock record the table lacks.
    powerplay p = full_table(46);
    // The table has UVD clock records 0 and 1 only, so index 5 points past them although the
    // sub-table itself lies inside the table.
    p.extended[0].uvd_limits = {{1000, 5}};
    use_table(p);
    EXPECT_EQ(r600_parse_extended_power_table(rdev.get()), -EINVAL);
    EXPECT_TRUE(nothing_kept());
}

// Opening a damaged table succeeds; the damage is reported by the state or level read that reaches
// it. Each case states which of these reads must still work.
TEST_F(R600PowerPlay, StateWalkStaysInsideTheTable)
{
    powerplay p;
    p.frev = 4;
    p.layout = powerplay_layout::rv6xx;
    p.states = {{DPM_CLASSIFICATION_UI_BATTERY, 1, {{1000, 2000, 900}, {1100, 2000, 900}}, 0, 53300, 40000},
                {DPM_CLASSIFICATION_BOOT, 0, {{3000, 4000, 1000}, {3000, 4000, 1000}}}};
    struct walk_case {
        const char* name;
        powerplay_fault fault;
        // Whether state 0 can be read, whether state 1 can, and whether level 0 of state 1 can.
        bool first_state, last_state, last_level;
    };
    // A bad clock index leaves both states readable and fails only at the level, while a bad
    // non-clock index fails the state but not its level.
    constexpr walk_case cases[] = {
        {"clean", powerplay_fault::none, true, true, true},
        {"non-clock index past its array", powerplay_fault::non_clock_index_past_array, true, false, true},
        {"clock index past its array", powerplay_fault::clock_index_past_array, true, true, false},
        {"state entries of 0 bytes", powerplay_fault::zero_entry_size, false, false, false},
        {"table cut in the non-clock array", powerplay_fault::truncated, false, false, false},
    };
    for (const walk_case& c : cases) {
        SCOPED_TRACE(c.name);
        p.fault = c.fault;
        use_table(p);
        r600_power_table t;
        ASSERT_EQ(r600_power_table_open(rdev.get(), &t), 0);
        vazodu_ps ps{};
        EXPECT_EQ(r600_power_table_state(t, 0, &ps) == 0, c.first_state);
        // The contents are checked only where the read succeeds; 53300 is the vclk that the first
        // state was given.
        if (c.first_state) {
            EXPECT_EQ(ps.caps, 1u);
            EXPECT_EQ(ps.vclk, 53300u);
        }
        EXPECT_EQ(r600_power_table_state(t, 1, &ps) == 0, c.last_state);
        // There are two states, 0 and 1, so index 2 is refused in every case, the undamaged one
        // included.
        EXPECT_NE(r600_power_table_state(t, 2, &ps), 0) << "past the state count";
        byte_reader ci;
        const bool level = r600_power_table_clock_info(t, 1, 0, &ci) == 0;
        EXPECT_EQ(level, c.last_level);
        // The reader handed back covers exactly one RV6xx clock entry.
        if (level)
            EXPECT_EQ(ci.size(), 16u);
        // State 0 has levels 0 and 1, so level 2 must be refused even though the clock array may
        // hold further entries there.
        EXPECT_NE(r600_power_table_clock_info(t, 0, 2, &ci), 0) << "past the state's levels";
    }
}

// A chip-specific callback supplies the private data of each state, and a null return drops the
// state. The parse also records the boot and UVD states and fails if no boot state is left.
TEST_F(R600PowerPlay, ParsedStatesKeepOnlyUsableOnesAndNeedABootState)
{
    powerplay p;
    p.frev = 4;
    p.layout = powerplay_layout::rv6xx;
    p.states = {{DPM_CLASSIFICATION_UI_BATTERY, 0, {{1000, 2000, 900}}},
                {DPM_CLASSIFICATION_BOOT, 0, {{3000, 4000, 1000}}},
                {DPM_CLASSIFICATION_UVDSTATE, 0, {{5000, 4000, 1000}}}};
    use_table(p);
    // Four bytes stand for the chip's private data; only whether the pointer is null matters here.
    auto keep_all = [](vazodu_device*, const r600_power_table&, int, vazodu_ps*) -> void* { return kzalloc(4); };
    ASSERT_EQ(r600_parse_power_states(rdev.get(), keep_all), 0);
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    EXPECT_EQ(dpm.num_ps, 3);
    // The boot and UVD pointers refer to elements of dpm.ps, so they are valid only until the
    // states are freed.
    EXPECT_EQ(dpm.boot_ps, &dpm.ps[1]);
    EXPECT_EQ(dpm.uvd_ps, &dpm.ps[2]);
    // Freed before the second parse, which fills the same fields again.
    r600_free_power_states(rdev.get());

    auto drop_boot = [](vazodu_device*, const r600_power_table&, int, vazodu_ps* ps) -> void* {
        return ps->class_ & DPM_CLASSIFICATION_BOOT ? nullptr : kzalloc(4);
    };
    // The parse fails after walking the states, and the two that were kept, battery and UVD,
    // remain in dpm. The caller still has to free them, as is done below.
    EXPECT_EQ(r600_parse_power_states(rdev.get(), drop_boot), -EINVAL) << "no usable boot state";
    EXPECT_EQ(rdev->pm.dpm.num_ps, 2);
    EXPECT_EQ(rdev->pm.dpm.ps[0].class_, uint32_t(DPM_CLASSIFICATION_UI_BATTERY)) << "kept states are packed";
    r600_free_power_states(rdev.get());
}

// Random bytes changed in a full table: every reader ends, reads only
// inside the table (the sanitizers watch), and what the RV6xx parse keeps
// has its levels.
TEST_F(R600PowerPlay, MutatedTablesAreReadInsideTheirBounds)
{
    powerplay p = full_table(88);
    // Three levels per state, because the RV6xx parse fills a low, a medium and a high level.
    p.states = {{DPM_CLASSIFICATION_UI_BATTERY, 0, {{1000, 2000, 900}, {2000, 2000, 950}, {3000, 4000, 1000}}},
                {DPM_CLASSIFICATION_BOOT, 0, {{3000, 4000, 1000}, {3000, 4000, 1000}, {3000, 4000, 1000}}}};
    p.extended[0].vce_clocks = {{10000, 20000}};
    // Index 0 is the only valid one, as there is a single VCE clock record.
    p.extended[0].vce_limits = {{1000, 0}};
    p.extended[0].vce_states = {{0, 1, 2}};
    p.extended[0].samu = {{20000, 900}};
    p.extended[0].powertune = {{1, {1, 2, 3, 4, 5, 6, 7, 8}}};
    const table_bytes clean = powerplay_table(p);
    // The fixed seed makes the sequence of tables repeatable, so the run number in a failure
    // message identifies the table.
    std::mt19937 rng(22);
    for (int run = 0; run < 300; run++) {
        // A fresh copy for each run, so changes do not build up from one run to the next.
        std::vector<uint8_t> bytes = clean.data();
        const int flips = 1 + int(rng() % 4);
        // Between one and four bytes are overwritten, at offsets from 4 to the last byte; the
        // four-byte table header is spared. A new byte may equal the old one.
        for (int f = 0; f < flips; f++)
            bytes[4 + rng() % (bytes.size() - 4)] = uint8_t(rng());
        table_bytes t(clean.frev(), clean.crev(), bytes.size());
        t.bytes(0, bytes);
        use(atom::DATA_POWERPLAY_INFO, t, CHIP_RV670);
        // Plain clearing is enough here, as the previous run ended with both the extended tables
        // and the states released.
        rdev->pm.dpm = {};
        rdev->clock.default_sclk = 50000;
        rdev->clock.default_mclk = 60000;
        rdev->clock.spll.reference_freq = 2700;
        (void)r600_parse_extended_power_table(rdev.get());
        // Called whatever the parse returned, so it has to cope with a parse that was refused.
        r600_free_extended_power_table(rdev.get());
        // A refusal is a valid outcome for a damaged table; only an accepted one must have a boot
        // state and three levels with a nonzero sclk.
        if (rv6xx_dpm_init(rdev.get()) == 0) {
            ASSERT_NE(rdev->pm.dpm.boot_ps, nullptr) << run;
            for (int i = 0; i < rdev->pm.dpm.num_ps; i++) {
                const auto* s = static_cast<const rv6xx_ps*>(rdev->pm.dpm.ps[i].ps_priv);
                ASSERT_NE(s, nullptr) << run;
                ASSERT_TRUE(s->low.sclk && s->medium.sclk && s->high.sclk) << run;
            }
        }
        // Runs after failed initialisations too, so it must handle states that were only partly
        // built.
        rv6xx_dpm_fini(rdev.get());
    }
}

// The table agrees with i_c = i * r_c / 100, u as half the bit length of i_c >> p_b, rounded up,
// and p = i_c / 4^u. In the first row 843 has 10 bits, so u is 5 and p is 13500 / 1024 = 13.
TEST(R600DpmMaths, UAndP)
{
    struct up_case {
        uint32_t i, r_c, p_b, p, u;
    };
    constexpr up_case cases[] = {
        {500, 2700, 4, 13, 5},     // i_c 13500, >> 4 = 843
        {1, 100, 4, 1, 0},         // i_c >> p_b is 0: p is i_c
        {16, 100, 4, 4, 1},        // i_c >> p_b is 1
        {10000, 2700, 16, 16875, 2},   // the RV6xx sample period
    };
    for (const up_case& c : cases) {
        uint32_t p = 0, u = 0;
        r600_calculate_u_and_p(c.i, c.r_c, c.p_b, &p, &u);
        EXPECT_EQ(p, c.p) << c.i;
        EXPECT_EQ(u, c.u) << c.i;
    }
}

TEST(R600DpmMaths, ActivityThresholds)
{
    // The 7s are markers: a refused call must leave both outputs as they were.
    uint32_t tl = 7, th = 7;
    // Refused inputs: a zero fh, a zero fl, and an fh below fl.
    for (auto [fh, fl] : {std::pair<uint32_t, uint32_t>{0, 100}, {100, 0}, {100, 200}}) {
        EXPECT_EQ(r600_calculate_at(500, 50, fh, fl, &tl, &th), -EINVAL);
        EXPECT_EQ(tl, 7u);
        EXPECT_EQ(th, 7u);
    }
    ASSERT_EQ(r600_calculate_at(1000, 30, 100, 100, &tl, &th), 0);
    // The integer division gives 35000 / 10000 = 3, so th is 997 and tl is 1027, exactly 30 apart.
    EXPECT_EQ(th, 1000u - (30 * 1000 + 5000) / 10000);
    EXPECT_EQ(tl, th + 30);
    // With unequal frequencies only the order of the two thresholds is checked, not their values.
    ASSERT_EQ(r600_calculate_at(1000, 30, 200, 100, &tl, &th), 0);
    EXPECT_LT(th, tl);
}

TEST(R600DpmPredicates, StatesSensorsAndPcie)
{
    // Either class word is enough by itself: the first call has its bit in the first word, the
    // second in the other.
    EXPECT_TRUE(r600_is_uvd_state(DPM_CLASSIFICATION_SDSTATE, 0));
    EXPECT_TRUE(r600_is_uvd_state(0, DPM_CLASSIFICATION2_MVC));
    EXPECT_FALSE(r600_is_uvd_state(DPM_CLASSIFICATION_BOOT | DPM_CLASSIFICATION_ACPI, DPM_CLASSIFICATION2_ULV));
    const std::vector<uint32_t> internal = {3, 4, 6, 7, 8, 9, 11, 12};
    // Runs past the largest listed type, so unlisted values are also checked to be not internal.
    for (uint32_t type = 0; type < 40; type++) {
        const bool expected = std::find(internal.begin(), internal.end(), type) != internal.end();
        EXPECT_EQ(r600_is_internal_thermal_sensor(type), expected) << type;
    }
    EXPECT_EQ(r600_get_pcie_gen_support(nullptr, 0, 1, 2), 1u) << "a known generation stays";
    // 0xff stands for no known generation: the default of 2 is then given only if the mask has the
    // 8.0 GT/s bit, and otherwise the answer is 0.
    EXPECT_EQ(r600_get_pcie_gen_support(nullptr, VAZODU_PCIE_SPEED_80, 0xff, 2), 2u);
    EXPECT_EQ(r600_get_pcie_gen_support(nullptr, VAZODU_PCIE_SPEED_50, 0xff, 2), 0u);
    EXPECT_EQ(r600_get_pcie_gen_support(nullptr, VAZODU_PCIE_SPEED_50, 0xff, 1), 1u);
    // 3 is no PCIe width, so the default of 16 is returned; 12 is one and stays.
    EXPECT_EQ(r600_get_pcie_lane_support(nullptr, 3, 16), 16);
    EXPECT_EQ(r600_get_pcie_lane_support(nullptr, 12, 16), 12);
    // Widths that have no code, such as 3 and 32, encode as 0.
    const std::pair<uint32_t, uint8_t> widths[] = {{1, 1}, {2, 2}, {3, 0}, {4, 3}, {8, 4}, {12, 5}, {16, 6}, {32, 0}};
    for (auto [lanes, code] : widths)
        EXPECT_EQ(r600_encode_pci_lane_width(lanes), code) << lanes;
}

}  // namespace
