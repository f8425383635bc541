// CAYMAN DPM records and the SMC tables' arithmetic on a cayman board with
// the test family: power states of up to 16 levels parsed from a power table
// the test lays out itself (malformed ones refused or their states dropped,
// nothing read outside under the sanitizers), the getters against the
// level index the GPU reports, the engine-PLL words and divider table held
// against the BIOS's own dividers, and the arbiter sets as the GPU holds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "asic/ni/btc_dpm.h"
#include "asic/ni/ni.h"
#include "asic/ni/ni_dpm.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/atom/clock_info.h"
#include "display/atom/voltage.h"
#include "asic/rv770/smc.h"
#include "host/firmware.h"
#include "host/lib/heap.h"
#include "sim/gpu/rv770/smc.h"
#include "tests/device/test_family.h"

namespace {

// Reads a word stored high byte first, the order of the SMC tables checked below. The cast before
// the shift keeps a first byte of 0x80 or more out of int's sign bit. Nothing is bounds-checked:
// the caller must have four bytes at p.
uint32_t be(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// ---- a power table laid out by the test ----
constexpr uint8_t CLOCK_INFO_SIZE = 16, NON_CLOCK_SIZE = 11;
// The clocks are 32 bits wide here, but lay_out stores only their low 24 bits, so a test value
// must stay below 0x1000000.
struct level_in {
    uint32_t sclk, mclk;
    uint16_t vddc, vddci;
    uint32_t flags;
};
struct state_in {
    uint16_t class_;
    uint16_t class2;
    // Written as given and never checked, so that a case can name an entry past the end of the
    // non-clock array.
    uint8_t non_clock_index;
    std::vector<uint8_t> clock_indices;
};

// The reader in t is built over the buffer of bytes, so bytes must not be resized and must live as
// long as t is used. Returning the image by value is fine, since moving a vector keeps its buffer;
// a copy would have a reader over the source's buffer.
struct table_image {
    std::vector<uint8_t> bytes;
    r600_power_table t{};
};

// States, then the clock infos, then one non-clock info per state (state i
// names entry i unless it says otherwise).
table_image lay_out(const std::vector<state_in>& states, const std::vector<level_in>& clocks, uint8_t entry_size)
{
    table_image img;
    // With seven states of 17 bytes and 17 clock infos, the clock array starts at 119, the
    // non-clock array at 119 + 272 = 391, and the image ends at 391 + 77 = 468.
    const size_t state_bytes = states.size() * entry_size;
    const size_t clock_bytes = clocks.size() * CLOCK_INFO_SIZE;
    img.bytes.assign(state_bytes + clock_bytes + states.size() * NON_CLOCK_SIZE, 0);
    uint8_t* p = img.bytes.data();
    auto le = [](uint8_t* at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            at[i] = uint8_t(v >> 8 * i);
    };
    for (size_t i = 0; i < states.size(); ++i) {
        uint8_t* e = p + i * entry_size;
        e[0] = states[i].non_clock_index;
        // Byte 0 of an entry is the non-clock index, so an entry of n bytes has room for n - 1
        // levels. Surplus indices are left out; missing ones stay 0 and thus name clock entry 0.
        for (size_t j = 0; j + 1 < entry_size && j < states[i].clock_indices.size(); ++j)
            e[1 + j] = states[i].clock_indices[j];
        uint8_t* nc = p + state_bytes + clock_bytes + i * NON_CLOCK_SIZE;
        le(nc + 0, states[i].class_, 2);
        le(nc + 9, states[i].class2, 2);
    }
    for (size_t i = 0; i < clocks.size(); ++i) {
        uint8_t* c = p + state_bytes + i * CLOCK_INFO_SIZE;
        // A clock is split into 16 low bits and a third byte for the high ones: 85000 is 0x14C08
        // and is stored as 08 4C 01.
        le(c + 0, clocks[i].sclk & 0xFFFF, 2);
        c[2] = uint8_t(clocks[i].sclk >> 16);
        le(c + 3, clocks[i].mclk & 0xFFFF, 2);
        c[5] = uint8_t(clocks[i].mclk >> 16);
        le(c + 6, clocks[i].vddc, 2);
        le(c + 8, clocks[i].vddci, 2);
        le(c + 12, clocks[i].flags, 4);
    }
    img.t.table = byte_reader(img.bytes.data(), img.bytes.size());
    img.t.num_states = uint8_t(states.size());
    img.t.state_entry_size = entry_size;
    img.t.clock_info_size = CLOCK_INFO_SIZE;
    img.t.non_clock_info_size = NON_CLOCK_SIZE;
    img.t.state_array = 0;
    // Offsets count from the start of the image and are cut to 16 bits, so the states and clock
    // infos together must stay below 64 KiB.
    img.t.clock_info_array = uint16_t(state_bytes);
    img.t.non_clock_info_array = uint16_t(state_bytes + clock_bytes);
    return img;
}

std::vector<uint8_t> indices(uint8_t first, uint8_t count)
{
    std::vector<uint8_t> v;
    for (uint8_t i = 0; i < count; ++i)
        v.push_back(uint8_t(first + i));
    return v;
}

// Sixteen levels rising in every clock and voltage; level 15's VDDC is the
// BIOS's "maximum" placeholder.
std::vector<level_in> sixteen_levels()
{
    std::vector<level_in> v;
    // Odd levels get flag bit 0, which the tests read as PCIe gen2. Level 3, for example, is 25000
    // / 36000 at 930 / 965 with the flag set.
    for (uint32_t i = 0; i < 16; ++i)
        v.push_back({10000 + 5000 * i, 15000 + 7000 * i, uint16_t(900 + 10 * i), uint16_t(950 + 5 * i), i & 1});
    v[15].vddc = ATOM_VIRTUAL_VOLTAGE_ID0;
    return v;
}

// Higher than every real VDDC of the sixteen levels and different from the 1050 the formula would
// give level 15, so a replaced placeholder can be told from a value read out of the table.
constexpr uint16_t MAX_VDDC = 1250;

// Loads the driver on a simulated board, then gives it a zeroed ni_power_info of the test's own
// instead of running the full DPM setup. Tests must therefore fill in every field of ni that the
// routine under test reads. Parsed power states and the record are released in TearDown, while the
// device still exists.
class CaymanBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Virtual and called from SetUp rather than a constructor, so that a derived fixture's
        // board is the one used.
        board_ = make_board();
        b = std::make_unique<test_family::board>(board_);
        rdev = b->load();
        ASSERT_NE(rdev, nullptr);
        ASSERT_TRUE(vazodu_atom_get_clock_info(rdev));
        ni = static_cast<ni_power_info*>(kzalloc(sizeof(ni_power_info)));
        ASSERT_NE(ni, nullptr);
        rdev->pm.dpm.priv = ni;
        // Has to be set before a table is parsed, because the parser puts this value where a level
        // holds the placeholder VDDC.
        ni->eg.rv7xx.max_vddc = MAX_VDDC;
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the device may never
        // have been loaded.
        if (!rdev)
            return;
        // The states go first, while the record is still there, and the pointer is cleared so that
        // the board, destroyed after this, does not find freed memory behind it.
        r600_free_power_states(rdev);
        kfree(rdev->pm.dpm.priv);
        rdev->pm.dpm.priv = nullptr;
    }
    virtual sim::boards::board make_board() const { return *sim::boards::find_board("cayman"); }
    uint32_t reg(uint32_t offset) { return b->gpu().read(reg32{offset}); }
    void set_reg(uint32_t offset, uint32_t value) { b->gpu().set(reg32{offset}, value); }

    // Declared before b so that it is destroyed after the board built from it.
    sim::boards::board board_;
    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    // The same memory as rdev->pm.dpm.priv, through which TearDown frees it; a test must not free
    // it here.
    ni_power_info* ni = nullptr;
};

// ---- states ----

TEST_F(CaymanBoard, CaymanDpmSixteenLevelStatesAndWhatTheTableLearns)
{
    const std::vector<level_in> clocks = sixteen_levels();
    std::vector<level_in> all = clocks;
    all.push_back({0, 20000, 900, 950, 0});   // a level without an engine clock: index 16
    // One byte for the non-clock index and sixteen for the levels.
    const uint8_t E = 17;
    // Entries 0, 1, 3 and 6 survive and close ranks, so ps[2] below is the ACPI state and ps[3]
    // the UVD state.
    const std::vector<state_in> states = {
        {DPM_CLASSIFICATION_BOOT, 0, 0, indices(0, 16)},
        {DPM_CLASSIFICATION_UI_PERFORMANCE, 0, 1, indices(0, 16)},
        {DPM_CLASSIFICATION_UI_BATTERY, 0, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 200}},  // outside
        {DPM_CLASSIFICATION_ACPI, 0x2, 3, std::vector<uint8_t>(16, 1)},
        {DPM_CLASSIFICATION_UI_BALANCED, 0, 77, indices(0, 16)},            // non-clock entry outside
        {DPM_CLASSIFICATION_UI_BALANCED, 0, 5, {0, 1, 2, 16, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},  // sclk 0
        {DPM_CLASSIFICATION_UVDSTATE, 0, 6, indices(0, 16)},
    };
    table_image img = lay_out(states, all, E);
    ASSERT_EQ(ni_parse_power_states(rdev, img.t), 0);
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    ASSERT_EQ(dpm.num_ps, 4) << "the states with an entry outside or a zero engine clock are dropped";
    ASSERT_EQ(dpm.boot_ps, &dpm.ps[0]);
    ASSERT_EQ(dpm.uvd_ps, &dpm.ps[3]);

    uint16_t vddc = 0, vddci = 0, mvdd = 0;
    vazodu_atom_get_default_voltages(rdev, &vddc, &vddci, &mvdd);
    const ni_ps* boot = ni_get_ps(dpm.boot_ps);
    ASSERT_EQ(boot->performance_level_count, 16);
    // The boot state names the same clock entries as the performance state, yet its levels must
    // hold the BIOS's default clocks and voltages, not the table's.
    for (const rv7xx_pl& pl : boot->performance_levels) {
        EXPECT_EQ(pl.sclk, rdev->clock.default_sclk);
        EXPECT_EQ(pl.mclk, rdev->clock.default_mclk);
        EXPECT_EQ(pl.vddc, vddc);
        EXPECT_EQ(pl.vddci, vddci);
    }
    const ni_ps* perf = ni_get_ps(&dpm.ps[1]);
    ASSERT_EQ(perf->performance_level_count, 16);
    for (uint32_t i = 0; i < 16; ++i) {
        const rv7xx_pl& pl = perf->performance_levels[i];
        EXPECT_EQ(pl.sclk, clocks[i].sclk) << i;
        EXPECT_EQ(pl.mclk, clocks[i].mclk) << i;
        EXPECT_EQ(pl.vddc, i == 15 ? MAX_VDDC : clocks[i].vddc) << i;
        EXPECT_EQ(pl.vddci, clocks[i].vddci) << i;
        EXPECT_EQ(pl.flags, clocks[i].flags) << i;
    }
    // The limits come from the top level, 85000 and 120000, with VDDC taken after the placeholder
    // was replaced: 1250.
    const vazodu_clock_and_voltage_limits& ac = dpm.dyn_state.max_clock_voltage_on_ac;
    EXPECT_EQ(ac.sclk, clocks[15].sclk);
    EXPECT_EQ(ac.mclk, clocks[15].mclk);
    EXPECT_EQ(ac.vddc, MAX_VDDC);

    const rv7xx_power_info& pi = ni->eg.rv7xx;
    // All sixteen indices of the ACPI state name clock entry 1, so whichever level the parser
    // takes gives 910 and 955 with the gen2 flag.
    EXPECT_EQ(pi.acpi_vddc, clocks[1].vddc);
    EXPECT_EQ(ni->eg.acpi_vddci, clocks[1].vddci);
    EXPECT_TRUE(pi.acpi_pcie_gen2) << "level 1's flags carry gen2";
    EXPECT_TRUE(ni->eg.ulv_supported);
    // Points into the parsed state itself, at its last level, so it is valid only as long as the
    // states are.
    EXPECT_EQ(ni->eg.ulv_pl, &ni_get_ps(&dpm.ps[2])->performance_levels[15]);
    EXPECT_EQ(pi.max_vddc_in_table, std::max(MAX_VDDC, vddc));
    // The default VDDC takes part in both bounds because the boot state's levels were overwritten
    // with it.
    EXPECT_EQ(pi.min_vddc_in_table, std::min<uint16_t>(clocks[0].vddc, vddc))
        << "the lowest level's VDDC, not the 0 the record starts at";
    // lay_out writes nothing but the two class fields of a non-clock entry, so the table's UVD
    // clocks are 0 and these values are the parser's defaults for a UVD state.
    EXPECT_EQ(dpm.ps[3].vclk, 53300u);
    EXPECT_EQ(dpm.ps[3].dclk, 40000u);
}

// One device goes through all the cases, so each refusal has to leave no states and no pointers
// behind; otherwise the next case would start from leftovers.
TEST_F(CaymanBoard, CaymanDpmMalformedTablesRefused)
{
    const std::vector<level_in> clocks = sixteen_levels();
    struct refused {
        const char* what;
        std::vector<state_in> states;
        uint8_t entry_size;
    };
    const state_in boot17 = {DPM_CLASSIFICATION_BOOT, 0, 0, indices(0, 17)};
    const refused cases[] = {
        {"17 levels a state", {boot17}, 18},
        {"no level at all", {{DPM_CLASSIFICATION_BOOT, 0, 0, {}}}, 1},
        {"no boot state", {{DPM_CLASSIFICATION_UI_PERFORMANCE, 0, 0, indices(0, 2)}}, 3},
        {"boot state's clock entry outside", {{DPM_CLASSIFICATION_BOOT, 0, 0, {0, 99}}}, 3},
        {"boot state's non-clock entry outside", {{DPM_CLASSIFICATION_BOOT, 0, 9, {0, 1}}}, 3},
    };
    // The extra entry makes index 16 valid, so the 17-level state is refused for its number of
    // levels and not for a clock entry outside.
    std::vector<level_in> seventeen = clocks;
    seventeen.push_back(clocks[0]);
    for (const refused& c : cases) {
        table_image img = lay_out(c.states, seventeen, c.entry_size);
        EXPECT_EQ(ni_parse_power_states(rdev, img.t), -22) << c.what;
        EXPECT_EQ(rdev->pm.dpm.num_ps, 0) << c.what;
        EXPECT_EQ(rdev->pm.dpm.ps, nullptr) << c.what;
        EXPECT_EQ(rdev->pm.dpm.boot_ps, nullptr) << c.what;
    }
    // A state count past the table's end: the entries that lie outside are
    // dropped, the boot state kept, nothing read outside the image.
    table_image img = lay_out({{DPM_CLASSIFICATION_BOOT, 0, 0, indices(0, 2)}}, clocks, 3);
    // The image holds 3 + 256 + 11 = 270 bytes while 255 states would need 765. Entries after the
    // first are clock-info bytes read as states, and some may happen to be acceptable.
    img.t.num_states = 255;
    EXPECT_EQ(ni_parse_power_states(rdev, img.t), 0);
    // Only 270 / 3 = 90 whole entries fit, so this is an upper bound; the exact number depends on
    // what the misread bytes look like.
    EXPECT_LT(rdev->pm.dpm.num_ps, int(img.bytes.size() / 3) + 1);
    EXPECT_NE(rdev->pm.dpm.boot_ps, nullptr);
}

// ---- getters and state copies ----

TEST_F(CaymanBoard, CaymanDpmGettersFollowTheLevelIndex)
{
    // Each clock differs from level to level, so a getter's answer shows which level it took.
    ni_ps levels{};
    levels.performance_level_count = 3;
    levels.performance_levels[0] = {20000, 30000, 900, 950, 0, 0};
    levels.performance_levels[1] = {50000, 90000, 1000, 1000, 0, 0};
    levels.performance_levels[2] = {80000, 120000, 1100, 1050, 0, 0};
    vazodu_ps state{};
    state.ps_priv = &levels;
    state.class_ = DPM_CLASSIFICATION_UI_PERFORMANCE;

    ni_update_requested_ps(rdev, &state);
    ni_update_current_ps(rdev, &state);
    levels.performance_levels[2].sclk = 1;   // the copies do not follow the source
    // Copying the state's struct alone would leave ps_priv on the caller's local levels; the
    // copies must point to the records inside ni.
    EXPECT_EQ(ni->eg.requested_rps.ps_priv, &ni->requested_ps);
    EXPECT_EQ(ni->eg.current_rps.ps_priv, &ni->current_ps);
    EXPECT_EQ(ni->eg.current_rps.class_, state.class_);
    rdev->pm.dpm.requested_ps = &ni->eg.requested_rps;
    rdev->pm.dpm.current_ps = &ni->eg.current_rps;
    // True asks for the lowest level and false for the last one; the last still reads 80000
    // although the source was just changed to 1.
    EXPECT_EQ(ni_dpm_get_sclk(rdev, true), 20000u);
    EXPECT_EQ(ni_dpm_get_sclk(rdev, false), 80000u);
    EXPECT_EQ(ni_dpm_get_mclk(rdev, false), 120000u);

    // The level the GPU reports running picks the current copy's level;
    // an index past its levels names no clock.
    const uint32_t index = (reg(0x66C) >> 4) & 0xF;
    // The index is bits 4 to 7 of the register, so 0x20 would mean level 2. Only three levels were
    // filled in, and the index is used on them directly below.
    ASSERT_LT(index, 3u);
    EXPECT_EQ(ni_dpm_get_current_sclk(rdev), ni->current_ps.performance_levels[index].sclk);
    EXPECT_EQ(ni_dpm_get_current_mclk(rdev), ni->current_ps.performance_levels[index].mclk);
    // CAYMAN's table prints the running level of its own 16-level copy,
    // also when the index names no level.
    ASSERT_EQ(cayman_asic_ops.dpm.print_performance_level, &ni_dpm_print_performance_level);
    cayman_asic_ops.dpm.print_performance_level(rdev, nullptr);
    // Makes the reported index the first one past the end: if the GPU reports level 1, a count of
    // 1 leaves only level 0.
    ni->current_ps.performance_level_count = uint16_t(index);
    EXPECT_EQ(ni_dpm_get_current_sclk(rdev), 0u);
    EXPECT_EQ(ni_dpm_get_current_mclk(rdev), 0u);
    cayman_asic_ops.dpm.print_performance_level(rdev, nullptr);
    // A state without levels names no clock.
    ni->requested_ps.performance_level_count = 0;
    EXPECT_EQ(ni_dpm_get_sclk(rdev, false), 0u);
    EXPECT_EQ(ni_dpm_get_mclk(rdev, true), 0u);
    // Both pointers lead into ni, which TearDown frees.
    rdev->pm.dpm.requested_ps = rdev->pm.dpm.current_ps = nullptr;
}

// ---- the requested state before a switch ----

TEST_F(CaymanBoard, CaymanDpmPreSetOrdersAndSharesLevels)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    vazodu_dpm_dynamic_state& dyn = dpm.dyn_state;
    dyn.max_clock_voltage_on_ac = {100000, 100000, 1200, 1100};
    // Only the engine clock and VDDC limits lie below the levels used here, so the battery case
    // changes those two: 80000 becomes 60000 and 1100 becomes 1050.
    dyn.max_clock_voltage_on_dc = {60000, 100000, 1050, 1100};
    dyn.valid_sclk_values = btc_valid_sclks(&dyn.valid_sclk_count);
    dyn.mclk_sclk_ratio = 3;
    dyn.sclk_mclk_delta = 100000;   // the engine/memory delta rule has its own test
    // VDDC and VDDCI never lie more than 100 apart in these cases, so this limit does not shape
    // the expected values.
    dyn.vddc_vddci_delta = 200;
    dyn.min_vddc_for_pcie_gen2 = 950;

    // Descending engine clocks and voltages, gen2 on every level.
    ni_ps levels{};
    levels.performance_level_count = 3;
    levels.performance_levels[0] = {80000, 60000, 1100, 1050, 1, 0};
    levels.performance_levels[1] = {50000, 90000, 1000, 1000, 1, 0};
    levels.performance_levels[2] = {30000, 70000, 900, 950, 1, 0};
    vazodu_ps state{};
    state.ps_priv = &levels;
    dpm.requested_ps = &state;
    struct expect {
        const char* what;
        bool ac;
        int crtcs;
        // Both the number of levels put into the source state and the number expected in the
        // result.
        uint16_t count;
        std::vector<uint32_t> sclk, mclk;
        std::vector<uint16_t> vddc, vddci;
        // True when the resulting levels stay within the DC limits. On AC the engine clock remains
        // 80000, above the 60000 allowed.
        bool dc_compatible;
    };
    // In the first case the memory clocks 60000, 90000, 70000 become 60000, 90000, 90000, since a
    // level may not fall below the one before. With three displays level 0 gives up its VDDCI of
    // 1050 for the top level's 950, so the highest left is level 1's 1000. With a single level,
    // level 0 is also the top level and nothing changes.
    const expect cases[] = {
        {"one display on AC: each level raised to the one below", true, 1, 3, {80000, 80000, 80000},
         {60000, 90000, 90000}, {1100, 1100, 1100}, {1050, 1050, 1050}, false},
        // Level 0 first takes the top level's memory clock and VDDCI.
        {"three displays: every level at the highest memory clock", true, 3, 3, {80000, 80000, 80000},
         {90000, 90000, 90000}, {1100, 1100, 1100}, {1000, 1000, 1000}, false},
        {"on battery: capped at the DC limits first", false, 1, 3, {60000, 60000, 60000},
         {60000, 90000, 90000}, {1050, 1050, 1050}, {1050, 1050, 1050}, true},
        {"a single level with memory switching off keeps its level", true, 3, 1, {80000}, {60000}, {1100}, {1050},
         false},
    };
    for (const expect& c : cases) {
        levels.performance_level_count = c.count;
        dpm.ac_power = c.ac;
        dpm.new_active_crtc_count = c.crtcs;
        ASSERT_EQ(ni_dpm_pre_set_power_state(rdev), 0) << c.what;
        // The result lands in ni's own copy, which is why the same source levels can serve every
        // case.
        const ni_ps& r = ni->requested_ps;
        ASSERT_EQ(r.performance_level_count, c.count) << c.what;
        for (uint32_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(r.performance_levels[i].sclk, c.sclk[i]) << c.what << " level " << i;
            EXPECT_EQ(r.performance_levels[i].mclk, c.mclk[i]) << c.what << " level " << i;
            EXPECT_EQ(r.performance_levels[i].vddc, c.vddc[i]) << c.what << " level " << i;
            EXPECT_EQ(r.performance_levels[i].vddci, c.vddci[i]) << c.what << " level " << i;
            EXPECT_EQ(r.performance_levels[i].flags & 1, 1u) << "gen2 kept above its minimum VDDC";
        }
        EXPECT_EQ(r.dc_compatible, c.dc_compatible) << c.what;
        EXPECT_EQ(levels.performance_levels[0].sclk, 80000u) << "the BIOS state itself untouched";
    }
    // Below the minimum VDDC for gen2 a level loses it.
    levels.performance_level_count = 3;
    // Above the 1100 that every level ends up with, so gen2 must go even from the top level. AC
    // power and three displays still hold from the last case.
    dyn.min_vddc_for_pcie_gen2 = 1150;
    ASSERT_EQ(ni_dpm_pre_set_power_state(rdev), 0);
    EXPECT_EQ(ni->requested_ps.performance_levels[2].flags & 1, 0u);
    // A state without levels: DC compatible, nothing else.
    levels.performance_level_count = 0;
    ASSERT_EQ(ni_dpm_pre_set_power_state(rdev), 0);
    EXPECT_TRUE(ni->requested_ps.dc_compatible);
    // The state is a local of this test, so the device must not keep pointing to it.
    dpm.requested_ps = nullptr;
    dyn.valid_sclk_values = nullptr;
}

// The UVD clocks change before a falling engine clock and after a rising one.
std::vector<std::pair<uint32_t, uint32_t>> uvd_clocks_set;
// Takes the place of the ASIC's hook, a plain function pointer that cannot carry state, hence the
// list at namespace scope. It reports success without touching the hardware.
int record_uvd_clocks(vazodu_device*, uint32_t vclk, uint32_t dclk)
{
    uvd_clocks_set.push_back({vclk, dclk});
    return 0;
}

TEST_F(CaymanBoard, CaymanDpmUvdClocksAroundTheEngineClock)
{
    // The hook is put back at the end of the test. The checks in between are all EXPECT, so no
    // early return can skip that.
    auto saved = rdev->asic->pm.set_uvd_clocks;
    rdev->asic->pm.set_uvd_clocks = record_uvd_clocks;
    // Only the last level of each state gets an engine clock. Level 0 is 0 in both, so comparing
    // the lowest levels would show no change at all.
    ni_ps low{}, high{};
    low.performance_level_count = 2;
    low.performance_levels[1].sclk = 30000;
    high.performance_level_count = 3;
    high.performance_levels[2].sclk = 80000;
    vazodu_ps slow{}, fast{}, fast_same_uvd{};
    slow.ps_priv = &low;
    slow.vclk = 10000;
    slow.dclk = 20000;
    fast.ps_priv = &high;
    fast.vclk = 53300;
    fast.dclk = 40000;
    // Still shares the fast levels through ps_priv: the engine clock rises from 30000 to 80000
    // while the UVD clocks equal the slow state's.
    fast_same_uvd = fast;
    fast_same_uvd.vclk = slow.vclk;
    fast_same_uvd.dclk = slow.dclk;
    const struct {
        const char* what;
        vazodu_ps *to, *from;
        bool before, after;
    } cases[] = {
        {"rising engine clock: after", &fast, &slow, false, true},
        {"falling engine clock: before", &slow, &fast, true, false},
        {"the same UVD clocks: never", &fast_same_uvd, &slow, false, false},
    };
    for (const auto& c : cases) {
        uvd_clocks_set.clear();
        ni_set_uvd_clock_before_set_eng_clock(rdev, c.to, c.from);
        // The list is not cleared between the two calls, so the second check counts both: a
        // falling clock gives 1 here and still 1 afterwards.
        EXPECT_EQ(uvd_clocks_set.size(), c.before ? 1u : 0u) << c.what;
        ni_set_uvd_clock_after_set_eng_clock(rdev, c.to, c.from);
        EXPECT_EQ(uvd_clocks_set.size(), (c.before ? 1u : 0u) + (c.after ? 1u : 0u)) << c.what;
        if (!uvd_clocks_set.empty())
            EXPECT_EQ(uvd_clocks_set.back(), std::make_pair(c.to->vclk, c.to->dclk)) << c.what;
    }
    rdev->asic->pm.set_uvd_clocks = saved;
}

// ---- forced levels against the SMC ----

TEST_F(CaymanBoard, CaymanDpmForcedLevelsThroughTheSmc)
{
    ASSERT_EQ(load_firmware(&rdev->smc_fw, "vazodu/CAYMAN_smc.bin", nullptr), 0);
    auto* smc = b->gpu().find_part<sim::gpu::rv770_smc>();
    ASSERT_NE(smc, nullptr);
    // The fixture's record starts zeroed, so the end of the SMC's memory has to be supplied before
    // the upload.
    ni->eg.rv7xx.sram_end = 0xC000;
    ASSERT_EQ(rv770_upload_firmware(rdev), 0);
    rv770_start_smc_and_clock(rdev);
    ASSERT_TRUE(smc->executing());

    // Arguments pair with messages by position: level 2 sends 130 with 0, then 131 with 1. Levels
    // 1 and 0 send 131 first and differ only in the argument of the second message.
    const struct {
        uint32_t level;
        std::vector<uint8_t> messages;
        std::vector<uint32_t> arguments;
    } cases[] = {
        {2, {130, 131}, {0, 1}},
        {1, {131, 130}, {0, 1}},
        {0, {131, 130}, {0, 0}},
    };
    // The model's log is cumulative and may already hold messages from the start-up, so each case
    // compares only what was added since.
    size_t seen = smc->messages().size();
    for (const auto& c : cases) {
        ASSERT_EQ(ni_dpm_force_performance_level(rdev, c.level), 0) << c.level;
        EXPECT_EQ(rdev->pm.dpm.forced_level, c.level);
        const std::vector<uint8_t> m = smc->messages();
        const std::vector<uint32_t> a = smc->arguments();
        // Fatal on purpose: the iterators below start at seen and would run past the end of a
        // shorter log.
        ASSERT_EQ(m.size(), seen + 2) << c.level;
        EXPECT_EQ(std::vector<uint8_t>(m.begin() + long(seen), m.end()), c.messages) << c.level;
        EXPECT_EQ(std::vector<uint32_t>(a.begin() + long(seen), a.end()), c.arguments) << c.level;
        seen = m.size();
    }
    // A refused message: -22, the forced level stays what it was.
    smc->refuse(131);
    // Level 2 sends 130 first, so the refusal hits the second step. The level is recorded only
    // when both messages succeed and stays at the 0 of the loop's last case.
    EXPECT_EQ(ni_dpm_force_performance_level(rdev, 2), -22);
    EXPECT_EQ(rdev->pm.dpm.forced_level, 0u);
    EXPECT_EQ(smc->messages().back(), 131) << "the refused message stops the sequence";
    free_firmware(rdev->smc_fw);
    rdev->smc_fw = nullptr;
}

// ---- the SMC tables' arithmetic ----

// The engine-PLL arithmetic over a BIOS that answers the engine-divider
// query in the fractional layout for every clock of the sweep (an RV740
// board's); the routines read nothing of the family.
class CaymanSmcTable : public CaymanBoard {
protected:
    // Changes a copy, so the board list itself keeps its r600 entry. The local b hides the
    // fixture's member of the same name.
    sim::boards::board make_board() const override
    {
        sim::boards::board b = *sim::boards::find_board("r600");
        b.family = CHIP_RV740;
        b.device_id = 0x94B3;
        return b;
    }
};

// The engine PLL's words as the SMC decodes them, from the BIOS's dividers.
struct spll_expect {
    uint32_t ref_div, post_div, fb;
};
// Computes the expected values separately from the routine under test. The product needs 64 bits:
// 90000 x 16834 is about 1.5 billion, and a further factor of 3 already exceeds 32 bits. Dividing
// last keeps the precision. The reference frequency must not be 0. A failed query is an EXPECT
// because ASSERT cannot be used in a function that returns a value.
spll_expect expected_spll(vazodu_device* rdev, uint32_t clock)
{
    atom_clock_dividers d{};
    EXPECT_EQ(vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, clock, false, &d), 0) << clock;
    const uint64_t fb = uint64_t(clock) * (d.ref_div + 1) * d.post_div * 16834 / rdev->clock.spll.reference_freq;
    return {d.ref_div, d.post_div, uint32_t(fb)};
}

TEST_F(CaymanSmcTable, EngineClockWords)
{
    ASSERT_NE(rdev->clock.spll.reference_freq, 0u);
    rv7xx_clock_registers& c = ni->eg.rv7xx.clk_regs;
    // All ones show which bits the routine clears before it inserts its own; the patterns in the
    // registers after these must come through unchanged.
    c.cg_spll_func_cntl = 0xFFFFFFFF;
    c.cg_spll_func_cntl_2 = 0xFFFFFFFF;
    c.cg_spll_func_cntl_3 = 0xFFFFFFFF;
    c.cg_spll_spread_spectrum = 0x12345678;
    c.cg_spll_spread_spectrum_2 = 0x9ABCDEF0;
    ni->cg_spll_func_cntl_4 = 0xA5A5A5A5;
    for (uint32_t clock : {30000u, 72500u, 90000u}) {
        ni_smc_sclk_value s{};
        ASSERT_EQ(ni_calculate_sclk_params(rdev, clock, &s), 0);
        const spll_expect e = expected_spll(rdev, clock);
        // The mask clears bits 4 to 9 for the reference divider and 20 to 26 for the post divider.
        // Dividers of 1 and 4, for example, would give 0xF84FFC1F.
        EXPECT_EQ(s.vcg_spll_func_cntl, (0xFFFFFFFFu & 0xF80FFC0F) | e.ref_div << 4 | e.post_div << 20) << clock;
        EXPECT_EQ(s.vcg_spll_func_cntl_2, (0xFFFFFFFFu & ~0x1FFu) | 2) << clock;
        // The feedback value fills the low 26 bits; the top six come from the saved register.
        EXPECT_EQ(s.vcg_spll_func_cntl_3, 0xFC000000u | 0x10000000u | e.fb) << clock;
        EXPECT_EQ(s.vcg_spll_func_cntl_4, 0xA5A5A5A5u);
        EXPECT_EQ(s.vcg_spll_spread_spectrum, 0x12345678u) << "no engine spread spectrum: as saved";
        EXPECT_EQ(s.vcg_spll_spread_spectrum_2, 0x9ABCDEF0u);
        EXPECT_EQ(s.sclk_value, clock);
    }
    // Without a reference clock there is nothing to divide by.
    const uint32_t ref = rdev->clock.spll.reference_freq;
    rdev->clock.spll.reference_freq = 0;
    ni_smc_sclk_value s{};
    EXPECT_EQ(ni_calculate_sclk_params(rdev, 50000, &s), -22);
    std::vector<uint8_t> table(ni_spll_table::BYTES);
    EXPECT_EQ(ni_build_spll_table(rdev, table.data()), -22);
    rdev->clock.spll.reference_freq = ref;
}

TEST_F(CaymanSmcTable, SpllDividerTable)
{
    rv7xx_clock_registers& c = ni->eg.rv7xx.clk_regs;
    c.cg_spll_func_cntl = 0x00000000;
    c.cg_spll_func_cntl_3 = 0x00000000;
    c.cg_spll_spread_spectrum = 0x0000ABC0;
    c.cg_spll_spread_spectrum_2 = 0x01234567;
    // A filler other than 0 makes an entry the builder skipped stand out, even where the right
    // value would be 0.
    std::vector<uint8_t> table(ni_spll_table::BYTES, 0xEE);
    ASSERT_EQ(ni_build_spll_table(rdev, table.data()), 0);
    for (uint32_t i : {0u, 1u, 100u, 255u}) {
        const spll_expect e = expected_spll(rdev, 512 * i);
        const uint32_t fb = e.fb & 0x3FFFFFF;
        // Packs two fields into one word: feedback bits 13 to 25 move down to 12 to 24, and the
        // post divider moves from bit 20 to bits 25 to 31. Feedback 0x2000 with post divider 4
        // gives 0x08001000.
        const uint32_t freq = ((0x10000000u | fb) & 0x3FFE000) >> 1 | ((e.post_div << 20) & 0x7F00000) << 5;
        EXPECT_EQ(be(table.data() + 4 * i), freq) << "entry " << i << " for engine clock " << 512 * i;
        // The second array follows the 256 frequency words, at byte 1024. With no engine spread
        // spectrum each entry checked holds the same word: 0xABC00000 | 0x48D15 = 0xABC48D15.
        EXPECT_EQ(be(table.data() + 1024 + 4 * i), (0xABC0u << 16) | (0x01234567u >> 6)) << i;
    }
    // No table address in the firmware's header: refused before any copy.
    ni->spll_table_start = 0;
    EXPECT_EQ(ni_init_smc_spll_table(rdev), -22);
}

TEST_F(CaymanBoard, CaymanSmcTableArbiterSetsCopyAndSwitch)
{
    set_reg(0x2774, 0x11111111);
    set_reg(0x2778, 0x22222222);
    set_reg(0x27F0, 0);
    set_reg(0x27FC, 0);
    set_reg(0x2808, 0xFFF00000 | 0x15);   // F0's burst time 0x15, the others 0
    // The low byte names the active set, 10 for F0 up to 13 for F3; the upper half is filled with
    // a pattern unrelated to it.
    set_reg(0x27E8, 0xABCD0000 | 10);
    set_reg(0x25BC, 0);

    // An index outside F0..F3 writes nothing.
    for (auto [from, to] : {std::pair{9u, 11u}, {10u, 14u}, {14u, 10u}}) {
        // The pairs try a source just below the range, a target just above it and a source just
        // above it. Each must be refused before the first register write.
        EXPECT_EQ(ni_copy_and_switch_arb_sets(rdev, from, to), -22);
        EXPECT_EQ(reg(0x27F0), 0u);
        EXPECT_EQ(reg(0x2808), 0xFFF00015u);
        EXPECT_EQ(reg(0x27E8) & 0xFF, 10u);
    }
    // The burst register holds one 5-bit field per set, F0's lowest. Copying 0x15 into F1's field
    // adds 0x2A0, so 0xFFF00015 becomes 0xFFF002B5.
    ASSERT_EQ(ni_copy_and_switch_arb_sets(rdev, NI_ARB_F0, NI_ARB_F1), 0);
    EXPECT_EQ(reg(0x27F0), 0x11111111u);
    EXPECT_EQ(reg(0x27FC), 0x22222222u);
    EXPECT_EQ(reg(0x2808), 0xFFF00000u | 0x15 | 0x15 << 5) << "F0's burst bits into F1's, the rest kept";
    EXPECT_EQ(reg(0x25BC) & 0xF, 0xFu);
    EXPECT_EQ(reg(0x27E8) & 0xFF, 11u);

    // And back: F1's set into F0 (what disable does).
    set_reg(0x27F0, 0x33333333);
    // F1 was given a new value first, so the copy back shows in F0, which still held 0x11111111.
    ASSERT_EQ(ni_copy_and_switch_arb_sets(rdev, NI_ARB_F1, NI_ARB_F0), 0);
    EXPECT_EQ(reg(0x2774), 0x33333333u);
    EXPECT_EQ(reg(0x27E8) & 0xFF, 10u);
}

TEST(CaymanSmcTableArithmetic, TopEngineClockSoftRegisterByteOrder)
{
    // top x 100 / 51200, its four bytes reversed.
    const struct {
        uint32_t top, word;
    } cases[] = {{51200, 0x64000000}, {0, 0}, {102400, 0xC8000000}, {512 * 0x1234, 0x34120000}, {511, 0}};
    // 51200 gives 100, or 0x64, which moves to the top byte. 512 x 0x1234 gives 0x1234, whose
    // bytes 00 00 12 34 turn into 0x34120000. 511 gives less than 1 and is cut to 0.
    for (const auto& c : cases)
        EXPECT_EQ(ni_top_sclk_soft_register_value(c.top), c.word) << c.top;
}

}  // namespace

