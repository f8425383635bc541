// BTC DPM: the clock and voltage rules and the requested state's adjustment
// on a bare device (they read only the power info and the DPM limits); the
// clock-gating sequences; enable, switch with ULV, and disable against the
// model's SMC, read back from SMC memory at the header's addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "asic/ni/btc_dpm.h"
#include "device/vazodu.h"
#include "tests/asic/evergreen_pm_board.h"

namespace {

// Checks BTC power management in two stages. The first calls the clock, voltage and sequence
// functions directly and compares them with values worked out by hand, using a zeroed device
// record wherever limits or power info are needed. The second boots a simulated board, enables
// DPM, records a requested state, switches to it and reads the outcome from registers, SMC memory
// and the SMC's message list. Order matters in both: the requested state is recorded before a
// switch uses it, and the post-set step then makes that request the current state.
std::vector<uint32_t> valid_engine_clocks()
{
    std::vector<uint32_t> v;
    // Forty ascending multiples of 5000. The expected roundings depend on this spacing, such as
    // 112000 going up to 115000, and on the end at 200000, which is the answer for requests above
    // it.
    for (uint32_t c = 5000; c <= 200000; c += 5000)
        v.push_back(c);
    return v;
}

// The device record holds plain pointers to eg, sclks and dispclk, so these stay members that live
// as long as dev. Growing either vector after SetUp could move its storage and leave dev pointing
// at the old one.
struct btc_fixture : ::testing::Test {
    vazodu_device dev{};
    evergreen_power_info eg{};
    std::vector<uint32_t> sclks = valid_engine_clocks();
    // Display clock against the VDDC it needs. A clock between two rows takes the higher row, so
    // 40000 falls under 54000 and asks for 800 mV.
    std::vector<vazodu_clock_voltage_dependency_entry> dispclk = {
        {0, 0}, {36000, 800}, {54000, 800}, {72000, 800}};

    void SetUp() override
    {
        dev.family = CHIP_BARTS;
        dev.pm.dpm.priv = &eg;
        vazodu_dpm_dynamic_state& dyn = dev.pm.dpm.dyn_state;
        dyn.valid_sclk_values = sclks.data();
        dyn.valid_sclk_count = uint32_t(sclks.size());
        // Memory may run at up to 4 times the engine clock, and the engine clock may exceed the
        // memory clock by up to 10000. ClockCombinations overrides the second limit per case,
        // because TURKS uses 15000.
        dyn.mclk_sclk_ratio = 4;
        dyn.sclk_mclk_delta = 10000;
        dyn.vddc_vddci_delta = 200;
        dyn.min_vddc_for_pcie_gen2 = 900;
        dyn.vddc_dependency_on_dispclk = {uint32_t(dispclk.size()), dispclk.data()};
        // The fields are engine clock, memory clock, VDDC and VDDCI in that order. The DC row is
        // lower in each field, so a test can tell from the result which of the two was applied.
        dyn.max_clock_voltage_on_ac = {100000, 120000, 1200, 1150};
        dyn.max_clock_voltage_on_dc = {50000, 90000, 1000, 1050};
    }
    // Clears the table before filling it, so no step from an earlier call survives. Give the steps
    // in ascending order, since the rules under test look for the first one at or above a target.
    void steps(voltage_step_table& t, std::initializer_list<uint16_t> mv)
    {
        t = {};
        for (uint16_t v : mv)
            t.entries[t.count++].value = v;
    }
};

using BtcDpmState = btc_fixture;

TEST(BtcDpmRules, ValidClockAndTableMaximum)
{
    const std::vector<uint32_t> list = valid_engine_clocks();
    struct clock_case {
        bool with_list;
        uint32_t max, request, expected;
    };
    // With a list, the result is the first valid clock at or above the request, limited by the
    // maximum: 112000 rounds up to 115000, but a maximum of 110000 wins. A request past the list's
    // end gives the last entry, 200000. Without a list there is no rounding, just the lower of
    // request and maximum.
    const clock_case cases[] = {
        {true, 200000, 112000, 115000}, {true, 200000, 115000, 115000}, {true, 110000, 112000, 110000},
        {true, 300000, 250000, 200000}, {true, 150000, 250000, 150000}, {true, 200000, 0, 5000},
        {false, 90000, 112000, 90000},  {false, 200000, 112000, 112000},
    };
    for (const clock_case& c : cases)
        EXPECT_EQ(btc_get_valid_clock(c.with_list ? list.data() : nullptr, c.with_list ? uint32_t(list.size()) : 0,
                                      c.max, c.request),
                  c.expected)
            << c.request << " max " << c.max;
    EXPECT_EQ(btc_get_valid_clock(list.data(), 0, 90000, 112000), 90000u) << "an empty list: any clock";

    // Starts at 1 so that a zero written by the function can be told from a variable it left
    // alone.
    uint32_t max = 1;
    btc_get_max_clock_from_voltage_dependency_table(nullptr, &max);
    EXPECT_EQ(max, 0u);
    // The largest clock sits in the middle on purpose: taking the last entry would give 50000, so
    // the function has to look through the whole table.
    vazodu_clock_voltage_dependency_entry e[] = {{30000, 900}, {80000, 1100}, {50000, 1000}};
    vazodu_clock_voltage_dependency_table t{3, e};
    btc_get_max_clock_from_voltage_dependency_table(&t, &max);
    EXPECT_EQ(max, 80000u);
    // max still holds 80000 from the call before, so this shows that an empty table resets the
    // result instead of keeping an old one.
    t.count = 0;
    btc_get_max_clock_from_voltage_dependency_table(&t, &max);
    EXPECT_EQ(max, 0u);
}

TEST(BtcDpmRules, VoltageDependency)
{
    vazodu_clock_voltage_dependency_entry e[] = {{30000, 900}, {50000, 1000}, {80000, 1100}};
    vazodu_clock_voltage_dependency_table t{3, e};
    struct dep_case {
        uint32_t clock;
        uint16_t max, voltage, expected;
    };
    // The voltage becomes the larger of its present value and the needed value, where the needed
    // value is the matching entry's voltage limited by the maximum. For 80000 the entry says 1100,
    // the maximum 1050 cuts that down, and 900 is raised to 1050. A voltage already above the
    // maximum, 1180 against 1150, is kept.
    const dep_case cases[] = {
        {20000, 1200, 850, 900},   // first entry at or above
        {30000, 1200, 850, 900},   // equal clock counts
        {30001, 1200, 850, 1000},  // the next entry
        {50000, 1200, 1050, 1050}, // already high enough: kept
        {80000, 1050, 900, 1050},  // capped at the maximum
        {90000, 1150, 900, 1150},  // past the table: the maximum
        {90000, 1150, 1180, 1180}, // never lowered
    };
    for (const dep_case& c : cases) {
        uint16_t v = c.voltage;
        btc_apply_voltage_dependency_rules(&t, c.clock, c.max, &v);
        EXPECT_EQ(v, c.expected) << c.clock << " " << c.voltage;
    }
    // 700 lies below each table voltage and below the maximum, so a raise from either source would
    // show. The value carries over from the null table to the empty one, and one check covers
    // both.
    uint16_t v = 700;
    btc_apply_voltage_dependency_rules(nullptr, 90000, 1150, &v);
    t.count = 0;
    btc_apply_voltage_dependency_rules(&t, 90000, 1150, &v);
    EXPECT_EQ(v, 700) << "no table, no rule";
}

TEST_F(BtcDpmState, BlacklistedClocksAreRaisedPastEveryListedPair)
{
    // One raise is not enough here: 10000 goes to 15000, which is listed with 30000 as well, and
    // so on up to 30000. The search has to repeat until the pair is off the list.
    uint32_t sclk = 10000, mclk = 30000;
    btc_skip_blacklist_clocks(&dev, 100000, 120000, &sclk, &mclk);
    EXPECT_EQ(sclk, 30000u) << "10000, 15000, 20000 and 25000 with 30000 are all listed";
    EXPECT_EQ(mclk, 30000u);

    sclk = 10000, mclk = 40000;
    btc_skip_blacklist_clocks(&dev, 100000, 120000, &sclk, &mclk);
    EXPECT_EQ(sclk, 10000u) << "a pair not listed stays";

    // The pair 20000 and 30000 is itself listed, so the result shows that the engine clock maximum
    // takes precedence over getting off the blacklist.
    sclk = 10000, mclk = 30000;
    btc_skip_blacklist_clocks(&dev, 20000, 120000, &sclk, &mclk);
    EXPECT_EQ(sclk, 20000u) << "the raise stops at the maximum";

    btc_skip_blacklist_clocks(&dev, 100000, 120000, nullptr, &mclk);  // nothing to adjust
}

TEST_F(BtcDpmState, ClockCombinations)
{
    // Limits well above the clocks in the cases, so that no cap hides what the ratio and delta
    // rules do.
    const vazodu_clock_and_voltage_limits max = {200000, 200000, 1200, 1150};
    struct combo_case {
        uint32_t family_delta;
        uint32_t sclk, mclk, want_sclk, want_mclk;
    };
    // Just the lagging clock is raised and the other stays. A memory clock too far ahead pulls the
    // engine clock up to a valid value; an engine clock too far ahead pulls the memory clock up to
    // the engine clock less the delta, which is not rounded to the list.
    const combo_case cases[] = {
        {10000, 15000, 80000, 20000, 80000},  // ratio 6 > 4: sclk = first valid >= 80000/4
        {10000, 20000, 80000, 20000, 80000},  // ratio 4: kept
        {10000, 15001, 80000, 20000, 80000},  // ceil(80000/15001) = 6
        {10000, 90000, 70000, 90000, 80000},  // delta 20000 > 10000: mclk = 90000 - 10000
        {15000, 90000, 70000, 90000, 75000},  // TURKS' delta
        {10000, 80000, 70000, 80000, 70000},  // delta at the limit: kept
        {10000, 0, 80000, 0, 80000},          // a zero clock: nothing
        {10000, 50000, 50000, 50000, 50000},
    };
    for (const combo_case& c : cases) {
        dev.pm.dpm.dyn_state.sclk_mclk_delta = c.family_delta;
        rv7xx_pl pl{};
        pl.sclk = c.sclk;
        pl.mclk = c.mclk;
        btc_adjust_clock_combinations(&dev, &max, &pl);
        EXPECT_EQ(pl.sclk, c.want_sclk) << c.sclk << "/" << c.mclk;
        EXPECT_EQ(pl.mclk, c.want_mclk) << c.sclk << "/" << c.mclk;
    }
}

TEST_F(BtcDpmState, VoltageDeltas)
{
    steps(eg.vddc_voltage_table, {900, 1000, 1100});
    steps(eg.vddci_voltage_table, {950, 1000, 1050});
    struct delta_case {
        uint16_t max_vddc, max_vddci, vddc, vddci, want_vddc, want_vddci;
    };
    // The two voltages may differ by at most 200 in either direction, and the lower one is raised
    // to a table step. In the first case 1300 needs a VDDCI of 1100, but the steps end at 1050, so
    // a gap of 250 remains. That case also shows that a VDDC already above its maximum of 1200 is
    // not cut down.
    const delta_case cases[] = {
        {1200, 1150, 1300, 1000, 1300, 1050}, // no step reaches 1100: the last one
        {1200, 1150, 1200, 950, 1200, 1000},  // 250 > 200: first vddci step >= 1000
        {1200, 1150, 1150, 950, 1150, 950},   // 200: at the limit
        {1200, 1150, 700, 1050, 900, 1050},   // vddc raised to first >= 850
        {850, 1150, 700, 1050, 850, 1050},    // capped at the maximum VDDC
        {1200, 1150, 0, 1050, 0, 1050},       // a zero voltage: nothing
    };
    for (const delta_case& c : cases) {
        uint16_t vddc = c.vddc, vddci = c.vddci;
        btc_apply_voltage_delta_rules(&dev, c.max_vddc, c.max_vddci, &vddc, &vddci);
        EXPECT_EQ(vddc, c.want_vddc) << c.vddc << "/" << c.vddci;
        EXPECT_EQ(vddci, c.want_vddci) << c.vddc << "/" << c.vddci;
    }
    // Without steps to raise to, the voltages are left as they are.
    eg.vddci_voltage_table.count = 0;
    eg.vddc_voltage_table.count = 0;
    uint16_t vddc = 1200, vddci = 900;
    btc_apply_voltage_delta_rules(&dev, 1200, 1150, &vddc, &vddci);
    EXPECT_EQ(vddci, 900);
    vddc = 600, vddci = 1100;
    btc_apply_voltage_delta_rules(&dev, 1200, 1150, &vddc, &vddci);
    EXPECT_EQ(vddc, 600);
}

// Builds a level with its other fields zero. Leaving out the flags gives a level that does not ask
// for PCIe gen2.
rv7xx_pl level(uint32_t sclk, uint32_t mclk, uint16_t vddc, uint16_t vddci, uint32_t flags = 0)
{
    rv7xx_pl pl{};
    pl.sclk = sclk;
    pl.mclk = mclk;
    pl.vddc = vddc;
    pl.vddci = vddci;
    pl.flags = flags;
    return pl;
}

// Two active displays keep the memory clock from switching, so each level takes the high level's
// 100000 and its VDDCI of 1050. That in turn forces the low engine clock up from 10000. No voltage
// steps are filled in, so the delta rules have nothing to raise to and the VDDC values stay as
// given.
TEST_F(BtcDpmState, PreSetWithTwoDisplaysOnAcPower)
{
    rv7xx_ps ps{};
    ps.low = level(10000, 30000, 900, 950, ATOM_PPLIB_R600_FLAGS_PCIEGEN2);
    ps.medium = level(50000, 60000, 1000, 1000);
    ps.high = level(90000, 100000, 1100, 1050);
    // A byte copy taken before the call, to prove that the adjustments are made on the driver's
    // own copy.
    const rv7xx_ps original = ps;
    vazodu_ps rps{};
    rps.ps_priv = &ps;
    dev.pm.dpm.requested_ps = &rps;
    dev.pm.dpm.ac_power = true;
    dev.pm.dpm.new_active_crtc_count = 2;
    ASSERT_EQ(btc_dpm_pre_set_power_state(&dev), 0);

    EXPECT_EQ(memcmp(&ps, &original, sizeof ps), 0) << "the power manager's state is not touched";
    // The recorded request points at the levels inside eg, not at the caller's, so the caller's
    // state can go away or change without affecting it.
    ASSERT_EQ(eg.requested_rps.ps_priv, &eg.requested_ps);
    const rv7xx_ps& r = eg.requested_ps;
    for (const rv7xx_pl* pl : {&r.low, &r.medium, &r.high}) {
        EXPECT_EQ(pl->mclk, 100000u) << "one memory clock with memory switching off";
        EXPECT_EQ(pl->vddci, 1050);
    }
    EXPECT_EQ(r.low.sclk, 25000u) << "ratio 10 > 4: the first valid clock at or above 100000 / 4";
    EXPECT_EQ(r.high.sclk, 90000u) << "on AC the DC maximum is not applied";
    EXPECT_FALSE(r.dc_compatible) << "high VDDC 1100 above the DC maximum 1000";
    EXPECT_TRUE(r.low.flags & ATOM_PPLIB_R600_FLAGS_PCIEGEN2) << "900 mV is enough for gen2";
    // Passing true asks for the low level, whose 25000 differs from the engine clocks of the
    // medium and high levels.
    EXPECT_EQ(btc_dpm_get_sclk(&dev, true), 25000u);
    EXPECT_EQ(btc_dpm_get_mclk(&dev, false), 100000u);

    // Copies the adjusted request into the current state, so it has to come after pre-set; the
    // 25000 checked below is the adjusted value, not the original 10000.
    btc_dpm_post_set_power_state(&dev);
    EXPECT_EQ(eg.current_rps.ps_priv, &eg.current_ps);
    EXPECT_EQ(eg.current_ps.low.sclk, 25000u);
}

// On battery the DC limits apply, and with no active display counted the levels keep their own
// memory clocks. The low level leaves the blacklist at 30000, medium rises to at least the low
// level's memory clock and VDDCI, and high is cut to the DC limits. Gen2 is decided on the final
// voltages: 800 loses it, 1000 keeps it.
TEST_F(BtcDpmState, PreSetOnBatteryCapsOrdersAndDropsGen2)
{
    rv7xx_ps ps{};
    ps.low = level(10000, 30000, 750, 900, ATOM_PPLIB_R600_FLAGS_PCIEGEN2);
    ps.medium = level(40000, 20000, 700, 800, ATOM_PPLIB_R600_FLAGS_PCIEGEN2);
    ps.high = level(90000, 100000, 1100, 1100, ATOM_PPLIB_R600_FLAGS_PCIEGEN2);
    vazodu_ps rps{};
    rps.ps_priv = &ps;
    dev.pm.dpm.requested_ps = &rps;
    dev.pm.dpm.ac_power = false;
    // Lies between the 36000 and 54000 rows, so the needed voltage is 800. This lifts the low
    // level from 750 and the medium one from 700.
    dev.clock.current_dispclk = 40000;
    ASSERT_EQ(btc_dpm_pre_set_power_state(&dev), 0);
    const rv7xx_ps& r = eg.requested_ps;
    EXPECT_EQ(r.low.sclk, 30000u) << "off the blacklist";
    EXPECT_EQ(r.low.vddc, 800) << "the display clock needs 800 mV";
    EXPECT_EQ(r.medium.vddc, 800) << "at least the low level's, then the display clock's";
    EXPECT_EQ(r.medium.mclk, 30000u) << "memory clocks ordered";
    EXPECT_EQ(r.medium.vddci, 900);
    EXPECT_EQ(r.high.sclk, 50000u) << "capped at the DC maximum";
    EXPECT_EQ(r.high.mclk, 90000u);
    EXPECT_EQ(r.high.vddc, 1000);
    EXPECT_EQ(r.high.vddci, 1050);
    EXPECT_TRUE(r.dc_compatible);
    EXPECT_FALSE(r.low.flags & ATOM_PPLIB_R600_FLAGS_PCIEGEN2) << "800 mV is below 900";
    EXPECT_FALSE(r.medium.flags & ATOM_PPLIB_R600_FLAGS_PCIEGEN2);
    EXPECT_TRUE(r.high.flags & ATOM_PPLIB_R600_FLAGS_PCIEGEN2);

    // Its ps_priv is null, so there are no levels to copy, and the call has to return the error
    // before it reads through that pointer.
    vazodu_ps empty{};
    dev.pm.dpm.requested_ps = &empty;
    EXPECT_EQ(btc_dpm_pre_set_power_state(&dev), -22) << "a state without levels is never adjusted";
}

TEST(BtcDpmSequences, SizesAndTellingRows)
{
    struct size_case {
        uint32_t family;
        btc_cg_sequence which;
        uint32_t rows;
    };
    const size_case sizes[] = {
        {CHIP_BARTS, btc_cg_sequence::cg_defaults, 48},   {CHIP_TURKS, btc_cg_sequence::cg_defaults, 48},
        {CHIP_CAICOS, btc_cg_sequence::cg_defaults, 48},  {CHIP_BARTS, btc_cg_sequence::mgcg_defaults, 144},
        {CHIP_TURKS, btc_cg_sequence::mgcg_defaults, 95}, {CHIP_CAICOS, btc_cg_sequence::mgcg_defaults, 75},
        {CHIP_TURKS, btc_cg_sequence::cg_on, 49},         {CHIP_CAICOS, btc_cg_sequence::cg_off, 50},
        {CHIP_BARTS, btc_cg_sequence::mgcg_on, 10},       {CHIP_CAICOS, btc_cg_sequence::mgcg_off, 10},
    };
    for (const size_case& c : sizes)
        EXPECT_EQ(btc_clock_gating_sequence(c.family, c.which).count, c.rows) << c.family << " " << int(c.which);

    // Returns a row as register, value and mask, so one comparison covers the three. A negative
    // index counts from the end, so -1 is the last row; the count is cast to int to keep that sum
    // signed.
    auto row = [](btc_cg_sequence which, int index) {
        const btc_reg_sequence s = btc_clock_gating_sequence(CHIP_BARTS, which);
        const btc_reg_write& r = s.rows[index < 0 ? int(s.count) + index : index];
        return std::vector<uint32_t>{r.reg, r.value, r.mask};
    };
    using v = std::vector<uint32_t>;
    EXPECT_EQ(row(btc_cg_sequence::cg_defaults, 0), (v{0x8F8, 0x10, 0xFFFFFFFF}));
    EXPECT_EQ(row(btc_cg_sequence::cg_defaults, 1), (v{0x8FC, 0, 0xFFFFFFFF}));
    EXPECT_EQ(row(btc_cg_sequence::cg_defaults, 2), (v{0x8F8, 0x11, 0xFFFFFFFF}));
    EXPECT_EQ(row(btc_cg_sequence::mgcg_defaults, 0), (v{0x802C, 0xC0000000, 0xFFFFFFFF}));
    EXPECT_EQ(row(btc_cg_sequence::mgcg_defaults, 1), (v{0x5448, 0x100, 0xFFFFFFFF}));
    EXPECT_EQ(row(btc_cg_sequence::mgcg_defaults, 2), (v{0x55E4, 0x600100, 0xFFFFFFFF}));
    EXPECT_EQ(row(btc_cg_sequence::cg_on, 0), (v{0x644, 0xF7892, 0x1F4080}));
    EXPECT_EQ(row(btc_cg_sequence::cg_off, -1), (v{0x644, 0xF3812, 0x1F4180}));
    EXPECT_EQ(row(btc_cg_sequence::mgcg_on, -1), (v{0x9150, 0x81944000, 0xFFFFFFFF}));
    EXPECT_EQ(row(btc_cg_sequence::mgcg_off, -1), (v{0x9150, 0x600000, 0xFFFFFFFF}));

    // Past its known rows a sequence changes no bit: no indirect register
    // after index 0x11 is written a value of its own.
    const btc_reg_sequence defaults = btc_clock_gating_sequence(CHIP_BARTS, btc_cg_sequence::cg_defaults);
    for (uint32_t i = 3; i < defaults.count; i++)
        EXPECT_EQ(defaults.rows[i].mask, 0u) << i;
}

}  // namespace

// ---- against the model ----

namespace {

using namespace evergreen_pm_test;

constexpr chip BTC_CHIPS[] = {{"BARTS", CHIP_BARTS, 0x6738, "vazodu/BARTS_smc.bin", 2}};
// The ULV state lies directly behind the driver state in the SMC's state table.
constexpr uint32_t TABLE_ULV = TABLE_DRIVER + STATE_BYTES;
// Size of one level in a state image. The levels follow a 4-byte head, so they start at bytes 4,
// 96 and 188.
constexpr uint32_t LEVEL_BYTES = 92;

class BtcDpmBoard : public EvergreenPmBoard {
protected:
    void SetUp() override
    {
        EvergreenPmBoard::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone. Without this check
        // the lines below would go on to use a board that was not fully set up.
        if (HasFatalFailure())
            return;
        eg->rv7xx.gfx_clock_gating = true;
        eg->rv7xx.mg_clock_gating = true;
        eg->uvd_enabled_handshake = true;
        // Row 0 serves ordinary states and row 1 UVD states. The values differ, so rmp shows which
        // row was used: 25 for the first and 50 for the second.
        const uint32_t ordinary[4] = {10, 25, 25, 10}, uvd[4] = {20, 50, 50, 20};
        std::copy(ordinary, ordinary + 4, eg->activity_targets[0]);
        std::copy(uvd, uvd + 4, eg->activity_targets[1]);
        ulv = {20000, 40000, 900, 0, 0, 0};
        // eg keeps a pointer to the fixture's level, so a test can still change ulv after SetUp,
        // as long as it does so before enabling.
        eg->ulv_pl = &ulv;
        eg->ulv_supported = true;
        next_levels.low = {30000, 40000, 950, 0, 0, 0};
        next_levels.medium = {60000, 90000, 1000, 0, 0, 0};
        next_levels.high = {80000, 120000, 1100, 0, 0, 0};
        next.ps_priv = &next_levels;
    }
    std::vector<uint8_t> table(uint32_t offset, uint32_t bytes)
    {
        return smc->sram(eg->rv7xx.state_table_start + offset, bytes);
    }
    // Searches the whole recorded list, so it tells whether a message was sent but not when or how
    // often. Tests that care about order compare positions themselves.
    bool sent(uint8_t message) const
    {
        const std::vector<uint8_t> m = smc->messages();
        return std::find(m.begin(), m.end(), message) != m.end();
    }

    rv7xx_pl ulv{};
    vazodu_ps next{};
    rv7xx_ps next_levels{};
};
using BtcDpm = BtcDpmBoard;

TEST_P(BtcDpm, EnableBuildsTheUlvStateAndGatesClocks)
{
    // Cleared first, so the gating bits found afterwards must have been set by enable. Just the
    // bits under the row's mask are compared: 0xF7892 and 0x1F4080 have 0xF4080 in common.
    set_reg(0x644, 0);
    ASSERT_EQ(btc_dpm_enable(rdev), 0);
    EXPECT_TRUE(smc->executing());
    EXPECT_EQ(reg(0x8C8), 0x1450u);
    EXPECT_EQ(reg(0x8CC), 0x40035u);
    EXPECT_EQ(reg(0x644) & 0x1F4080, 0xF7892u & 0x1F4080) << "graphics clock gating on";
    EXPECT_EQ(reg(0x9150), 0x81944000u) << "medium-grain clock gating on";

    const std::vector<uint8_t> ulv_image = table(TABLE_ULV, STATE_BYTES);
    const smc_state_image u = decode_state(ulv_image);
    EXPECT_EQ(u.flags & 1, 1) << "ULV is DC-compatible";
    EXPECT_EQ(u.levels[0].arb, 10);
    EXPECT_EQ(u.levels[0].mc_set, 1);
    for (int i = 1; i < 3; i++)
        EXPECT_TRUE(std::equal(ulv_image.begin() + 4, ulv_image.begin() + 4 + LEVEL_BYTES,
                               ulv_image.begin() + 4 + i * LEVEL_BYTES))
            << "level " << i << " is a copy of level 0";
    const smc_state_image acpi = decode_state(table(TABLE_ACPI, STATE_BYTES));
    for (const smc_level_image& l : acpi.levels)
        EXPECT_EQ(l.mc_set, 0) << "the ACPI levels keep the boot register set";
    EXPECT_EQ(eg->current_rps.ps_priv, &eg->current_ps);
    EXPECT_EQ(eg->current_ps.low.sclk, boot_levels.low.sclk);

    // A second enable is refused while the SMC is executing, and the caller gets an error instead
    // of a restart.
    EXPECT_EQ(btc_dpm_enable(rdev), -22) << "the SMC runs already";
}

TEST_P(BtcDpm, UlvWithoutAVoltageIsDropped)
{
    // Must be set before enable, which is where the missing voltage is noticed and ULV support is
    // switched off. The later switch then sends neither 98, which turns ULV on, nor 99, which
    // turns it off.
    ulv.vddc = 0;
    ASSERT_EQ(btc_dpm_enable(rdev), 0);
    EXPECT_FALSE(eg->ulv_supported);
    btc_update_requested_ps(rdev, &next);
    ASSERT_EQ(btc_dpm_set_power_state(rdev), 0);
    EXPECT_FALSE(sent(98));
    EXPECT_FALSE(sent(99));
}

TEST_P(BtcDpm, SwitchLeavesUlvAndReturnsToItWithTheUvdTargets)
{
    ASSERT_EQ(btc_dpm_enable(rdev), 0);
    btc_update_requested_ps(rdev, &next);
    ASSERT_EQ(btc_dpm_set_power_state(rdev), 0);
    // A local copy, so both iterators below belong to the same vector and their positions can be
    // compared.
    const std::vector<uint8_t> m = smc->messages();
    const auto off = std::find(m.begin(), m.end(), 99), on = std::find(m.begin(), m.end(), 98);
    ASSERT_NE(off, m.end());
    ASSERT_NE(on, m.end());
    EXPECT_LT(off - m.begin(), on - m.begin()) << "ULV off before the switch, on after it";
    EXPECT_TRUE(smc->features().ulv);
    EXPECT_NE(table(TABLE_DRIVER, STATE_BYTES), table(TABLE_INITIAL, STATE_BYTES)) << "the new state uploaded";
    EXPECT_EQ(be(smc->sram(eg->rv7xx.soft_regs_start + 0x9C, 4).data(), 4), 0u);
    EXPECT_EQ(eg->rv7xx.rmp, 25u);

    // The changed class is recorded again before the switch. The soft register at 0x9C then reads
    // 1 instead of 0, and the targets come from the UVD row.
    next.class_ = DPM_CLASSIFICATION_UVDSTATE;
    btc_update_requested_ps(rdev, &next);
    ASSERT_EQ(btc_dpm_set_power_state(rdev), 0);
    EXPECT_EQ(be(smc->sram(eg->rv7xx.soft_regs_start + 0x9C, 4).data(), 4), 1u) << "a UVD state";
    EXPECT_TRUE(eg->uvd_enabled);
    EXPECT_EQ(eg->rv7xx.rmp, 50u);
    // The recorded request is still the UVD state. Without the handshake the UVD row is not used,
    // and rmp becomes 100 rather than 50.
    eg->uvd_enabled_handshake = false;
    ASSERT_EQ(btc_dpm_set_power_state(rdev), 0);
    EXPECT_EQ(eg->rv7xx.rmp, 100u) << "without the handshake";

    // Message 98 comes at the end of a switch, so this exercises a late failure, which must still
    // reach the caller as an error and be logged.
    smc->refuse(98);
    EXPECT_EQ(btc_dpm_set_power_state(rdev), -22);
    EXPECT_NE(b->log().find("DRM Error btc_set_power_state_conditionally_enable_ulv failed"), std::string::npos);
}

TEST_P(BtcDpm, ARefusedHaltStopsTheSwitchBeforeTheUpload)
{
    ASSERT_EQ(btc_dpm_enable(rdev), 0);
    // Taken after enable, so a difference later could come only from the switch.
    const std::vector<uint8_t> before = table(TABLE_DRIVER, STATE_BYTES);
    // The SMC never reports itself inactive, so the halt that has to precede the upload fails.
    // Carrying on would rewrite the state table under a running SMC.
    smc->set_never_inactive(true);
    btc_update_requested_ps(rdev, &next);
    EXPECT_NE(btc_dpm_set_power_state(rdev), 0);
    EXPECT_NE(b->log().find("DRM Error rv770_halt_smc failed"), std::string::npos);
    EXPECT_EQ(table(TABLE_DRIVER, STATE_BYTES), before) << "nothing uploaded after the failing step";
    EXPECT_FALSE(sent(98));
}

TEST_P(BtcDpm, DisableResetsTheSmcAndUngates)
{
    ASSERT_EQ(btc_dpm_enable(rdev), 0);
    btc_update_requested_ps(rdev, &next);
    ASSERT_EQ(btc_dpm_set_power_state(rdev), 0);
    // Makes the new state current, with 80000 at the high level. Otherwise the current state would
    // still be the boot state, and its return on disable would prove nothing.
    btc_dpm_post_set_power_state(rdev);
    EXPECT_EQ(eg->current_ps.high.sclk, 80000u);
    smc->set_reset_stuck(true);
    btc_dpm_disable(rdev);
    EXPECT_TRUE(sent(132));
    EXPECT_FALSE(smc->executing());
    // Under this mask the expected value is 0xF0000. Bits 0x4000 and 0x80, which enable had set,
    // must be clear again.
    EXPECT_EQ(reg(0x644) & 0x1F4180, 0xF3812u & 0x1F4180) << "graphics clock gating off";
    EXPECT_EQ(reg(0x9150), 0x600000u);
    EXPECT_EQ(eg->current_ps.high.sclk, boot_levels.high.sclk) << "back to the boot state";
    btc_dpm_disable(rdev);  // a stopped SMC: nothing
}

INSTANTIATE_TEST_SUITE_P(Btc, BtcDpm, ::testing::ValuesIn(BTC_CHIPS), chip_name);

}  // namespace
