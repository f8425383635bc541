// CAYMAN's CAC weights, SMC CAC table, power scaling and TDP limits over a
// device record the test fills: the table read back with the test's own
// big-endian decoder, the boost and TDP limits against their formulas, and
// the inputs that would divide by zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "asic/ni/ni_cac.h"
#include "device/vazodu.h"

namespace {

// Checks CAYMAN's power containment calculations on a zeroed device record, without a simulated
// board. A fixture ties the device to its power info and fills two tables that belong together: an
// index found in the VDDC table selects the leakage entry holding the standard voltage. The tests
// set these tables and the TDP limits, call one builder and decode its big-endian output or
// compare its return value. The last test needs no device, as the containment levels follow from
// engine clocks and two further arguments.
uint32_t be(const uint8_t* p)
{
    // Each byte is widened before its shift, because a byte of 0x80 or more moved up 24 bits does
    // not fit a signed int.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

class CaymanCac : public ::testing::Test {
protected:
    void SetUp() override
    {
        dev.pm.dpm.priv = &ni;
        // Both switches start on so that a boost limit can be computed at all; a test that expects
        // none for another reason relies on that.
        ni.enable_power_containment = true;
        ni.use_power_boost_limit = true;
        vddc_table({900, 950, 1000, 1050, 1100});
    }
    // Entries beyond the new count keep their old values, but the count keeps them out of use. An
    // empty list therefore acts as a missing table.
    void vddc_table(std::vector<uint16_t> values)
    {
        ni.eg.vddc_voltage_table.count = uint32_t(values.size());
        for (size_t i = 0; i < values.size(); ++i)
            ni.eg.vddc_voltage_table.entries[i].value = values[i];
    }
    void leakage_table(std::vector<std::pair<uint16_t, uint32_t>> rows)
    {
        leakage.clear();
        for (auto [vddc, value] : rows) {
            vazodu_cac_leakage_entry e{};
            e.vddc = vddc;
            e.leakage = value;
            leakage.push_back(e);
        }
        // Set after the vector is complete, since push_back may move its storage. No rows give a
        // null pointer with a count of 0.
        dev.pm.dpm.dyn_state.cac_leakage_table = {uint32_t(leakage.size()), leakage.empty() ? nullptr : leakage.data()};
    }
    // Builds one level per voltage with rising engine clocks: 20000, 30000, 40000 and so on. The
    // other fields are the same in each level.
    ni_ps state(std::vector<uint16_t> vddcs)
    {
        ni_ps s{};
        s.performance_level_count = uint16_t(vddcs.size());
        for (size_t i = 0; i < vddcs.size(); ++i)
            s.performance_levels[i] = {uint32_t(20000 + 10000 * i), 30000, vddcs[i], 1000, 0, 0};
        return s;
    }

    vazodu_device dev{};
    ni_power_info ni{};
    std::vector<vazodu_cac_leakage_entry> leakage;
};

TEST_F(CaymanCac, WeightTableByDeviceId)
{
    struct pick {
        uint16_t id;
        uint32_t w0, w46, w48, mc, scale_high, window;
    };
    // The six ids share three sets of weights, in pairs: 0x6719 with 0x6705, 0x6704 with 0x6709,
    // and 0x6700 with 0x6718.
    const pick picks[] = {
        {0x6719, 22, 0x1CF, 0x166, 0x1F15, 6, 6}, {0x6704, 7, 0x239, 0x18A, 0x2215, 6, 6},
        {0x6709, 7, 0x239, 0x18A, 0x2215, 6, 6},  {0x6705, 22, 0x1CF, 0x166, 0x1F15, 6, 6},
        {0x6700, 0, 0x1CC, 0x164, 0x1F12, 5, 7},  {0x6718, 0, 0x1CC, 0x164, 0x1F12, 5, 7},
    };
    for (const pick& p : picks) {
        const ni_cac_weights& w = ni_cac_weights_for_device(p.id);
        EXPECT_EQ(w.w[0], p.w0) << std::hex << p.id;
        EXPECT_EQ(w.w[46], p.w46) << std::hex << p.id;
        EXPECT_EQ(w.w[48], p.w48) << std::hex << p.id;
        EXPECT_EQ(w.w[ni_cac_word::MC_WEIGHTS], p.mc) << std::hex << p.id;
        EXPECT_EQ(w.w[ni_cac_word::POWER_SCALE_LOW], 0x84u);
        EXPECT_EQ(w.w[ni_cac_word::POWER_SCALE_HIGH], p.scale_high) << std::hex << p.id;
        EXPECT_EQ(w.w[ni_cac_word::WINDOW], p.window) << std::hex << p.id;
        EXPECT_EQ(w.w[ni_cac_word::ENABLE], 1u) << "containment, CAC and SQ ramping on";
    }
}

TEST_F(CaymanCac, PowerScalingFactor)
{
    // 1e9 / 2700 / 10000 = 37 per unit of the register's low 14 bits.
    EXPECT_EQ(ni_power_scaling_factor(0xFFFC0084, 2700), 0x84u * 37);
    // 1e9 / 10000 / 10000 gives 10 per unit. In the case above, 0x84 is 132, and 132 * 37 is the
    // 4884 used as a factor below.
    EXPECT_EQ(ni_power_scaling_factor(0x84, 10000), 0x84u * 10);
    EXPECT_EQ(ni_power_scaling_factor(0x84, 0), 0u) << "no reference clock: no factor, no division";
    EXPECT_EQ(ni_scale_power(100, 4884), 100u * 4884 << 2);
}

TEST_F(CaymanCac, SmcCacTableLeakageColumnsAndConstants)
{
    // Eight leakage entries, five VDDC entries: five columns from the table,
    // the rest the largest of those five.
    leakage_table({{800, 30}, {850, 70}, {900, 50}, {950, 20}, {1000, 40}, {1050, 500}, {1100, 600}, {1150, 700}});
    dev.pm.dpm.cac_leakage = 1234;
    const uint32_t S = 100;
    const ni_cac_weights& w = ni_cac_weights_for_device(0x6704);
    // Filled with 0xEE so that a byte the builder fails to write shows up as nonzero in the checks
    // below.
    std::vector<uint8_t> t(ni_cac_table::BYTES, 0xEE);
    ASSERT_TRUE(ni_build_smc_cac_table(&dev, w, S, t.data()));
    const uint32_t first[5] = {30, 70, 50, 20, 40};
    // Sixteen rows of sixteen 4-byte values start at byte 16. The first column is 30 * 100 << 2 =
    // 12000 in each row. Columns from 5 on use 70, because the larger entries from 500 up lie
    // beyond the five VDDC entries and must not count.
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t j = 0; j < 16; ++j)
            EXPECT_EQ(be(t.data() + 16 + 64 * r + 4 * j), (j < 5 ? first[j] : 70u) * S << 2) << r << "," << j;
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(t[i], 0) << "bus-interface values of the table: 0";
    EXPECT_EQ(be(t.data() + 1040), 0u);
    EXPECT_EQ(be(t.data() + 1044), 0u) << "the first DC CAC value";
    // The two bytes are the halves of this device's memory-controller word, 0x2215.
    EXPECT_EQ(t[1065], 0x22) << "write weight";
    EXPECT_EQ(t[1066], 0x15) << "read weight";
    EXPECT_EQ(t[1078], 6);
    EXPECT_EQ(t[1144], 0);
    size_t nonzero_elsewhere = 0;
    for (size_t i = 16 + 1024; i < t.size(); ++i)
        if (i != 1065 && i != 1066 && i != 1078 && t[i])
            ++nonzero_elsewhere;
    EXPECT_EQ(nonzero_elsewhere, 0u);
    EXPECT_EQ(ni.cac_data.leakage, 1234u);

    // No leakage data (or no VDDC table): nothing for the SMC.
    leakage_table({});
    EXPECT_FALSE(ni_build_smc_cac_table(&dev, w, S, t.data()));
    leakage_table({{800, 30}});
    vddc_table({});
    EXPECT_FALSE(ni_build_smc_cac_table(&dev, w, S, t.data()));
}

TEST_F(CaymanCac, PowerBoostLimit)
{
    leakage_table({{880, 1}, {930, 1}, {990, 1}, {1040, 1}, {1090, 1}});
    const uint32_t near = 200;
    // Standard VDDCs: 1000 -> entry 2 -> 990; 1100 -> entry 4 -> 1090.
    const uint64_t expected = uint64_t(near) * 990 * 990 * 90 / (uint64_t(1090) * 1090 * 100);
    EXPECT_EQ(ni_calculate_power_boost_limit(&dev, state({900, 1000, 1100}), near), uint32_t(expected));
    EXPECT_EQ(ni_calculate_power_boost_limit(&dev, state({1000, 1100}), near), 0u) << "two levels: none";
    EXPECT_EQ(ni_calculate_power_boost_limit(&dev, state({900, 1000, 1200}), near), 0u) << "VDDC past the table";
    ni.use_power_boost_limit = false;
    EXPECT_EQ(ni_calculate_power_boost_limit(&dev, state({900, 1000, 1100}), near), 0u);
    // Switched back on, or the zeros expected further down would come from the switch and not from
    // the inputs.
    ni.use_power_boost_limit = true;
    // A standard VDDC of 0 for the top level: no division by it.
    leakage_table({{880, 1}, {930, 1}, {990, 1}, {1040, 1}, {0, 1}});
    EXPECT_EQ(ni_calculate_power_boost_limit(&dev, state({900, 1000, 1100}), near), 0u);
    // Without leakage entries the VDDC entry itself is the standard value.
    leakage_table({});
    EXPECT_EQ(ni_calculate_power_boost_limit(&dev, state({900, 1000, 1100}), near),
              uint32_t(uint64_t(near) * 1000 * 1000 * 90 / (uint64_t(1100) * 1100 * 100)));
    // A result past 32 bits is no limit.
    EXPECT_EQ(ni_calculate_power_boost_limit(&dev, state({900, 1100, 900}), 0xF0000000u), 0u);
}

TEST_F(CaymanCac, TdpLimits)
{
    vazodu_dpm_info& dpm = dev.pm.dpm;
    dpm.tdp_limit = 200;
    dpm.near_tdp_limit = 180;
    dpm.tdp_od_limit = 20;
    dpm.tdp_adjustment = 10;
    const uint32_t S = 7;
    uint8_t limits[16] = {};
    const ni_ps two = state({1000, 1100});
    ASSERT_EQ(ni_build_tdp_limits(&dev, two, S, limits), 0);
    // The adjustment of 10 takes 10 percent off, so 200 becomes 180. The near limit falls by the
    // same 20, from 180 to 160, which keeps the distance between them. The third value is 80
    // percent of that, 128. Each is then multiplied by 7 and shifted, giving 5040, 4480 and 3584.
    const uint32_t tdp = 90 * 200 / 100, near = tdp + 180 - 200;
    EXPECT_EQ(be(limits + 0), tdp * S << 2);
    EXPECT_EQ(be(limits + 4), near * S << 2);
    EXPECT_EQ(be(limits + 8), near * 80 / 100 * S << 2);
    EXPECT_EQ(be(limits + 12), 0u) << "two levels: no boost limit";

    dpm.tdp_adjustment = 21;
    EXPECT_EQ(ni_build_tdp_limits(&dev, two, S, limits), -22) << "adjustment past the overdrive limit";
    // Back to a permitted adjustment, so the zero scaling factor is the one reason left for the
    // error.
    dpm.tdp_adjustment = 0;
    EXPECT_EQ(ni_build_tdp_limits(&dev, two, 0, limits), -22) << "no scaling factor";
}

}  // namespace

namespace {

// Sets engine clocks and the level count; the remaining fields stay zero, as the containment tests
// vary nothing else in the state.
ni_ps sclks(std::vector<uint32_t> v)
{
    ni_ps s{};
    s.performance_level_count = uint16_t(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        s.performance_levels[i].sclk = v[i];
    return s;
}

TEST(CaymanCacContainment, PulseSkipLimitsPerLevel)
{
    // Reused by the calls below, so values left by one call must be overwritten by the next. Level
    // 0's boost flag, for one, goes from true to false once the third argument is 0.
    ni_level_containment l[NI_MAX_LEVELS] = {};
    // Two levels: the top one's floor is level 0's clock.
    ASSERT_TRUE(ni_power_containment_levels(sclks({30000, 80000}), false, 5, l));
    EXPECT_EQ(l[0].pulse_skip_limit, 0);
    EXPECT_TRUE(l[0].power_boost);
    // The limit is the share of the clock that may be skipped, in 256ths: 50000 * 256 / 80000 =
    // 160.
    EXPECT_EQ(l[1].pulse_skip_limit, (80000 - 30000) * 256 / 80000);
    EXPECT_EQ(l[1].steps[0], 10);
    EXPECT_EQ(l[1].steps[1], 5);
    EXPECT_EQ(l[1].steps[2], 20);
    EXPECT_FALSE(l[1].power_boost) << "the top level never boosts";

    // Three levels: middle levels skip nothing, the top one 10% below its
    // predecessor, or down to it with UVD.
    ASSERT_TRUE(ni_power_containment_levels(sclks({30000, 60000, 80000}), false, 0, l));
    EXPECT_EQ(l[1].pulse_skip_limit, 0);
    EXPECT_FALSE(l[0].power_boost);
    // 90 percent of 60000 is 54000, which gives 83 after truncation. With UVD the floor is 60000
    // itself and the limit drops to 64.
    EXPECT_EQ(l[2].pulse_skip_limit, (80000 - 54000) * 256 / 80000);
    ASSERT_TRUE(ni_power_containment_levels(sclks({30000, 60000, 80000}), true, 0, l));
    EXPECT_EQ(l[2].pulse_skip_limit, (80000 - 60000) * 256 / 80000);
    // The floor never below level 0's clock.
    ASSERT_TRUE(ni_power_containment_levels(sclks({70000, 75000, 76000}), false, 0, l));
    EXPECT_EQ(l[2].pulse_skip_limit, (76000 - 70000) * 256 / 76000);

    // Falling clocks, or a zero clock, turn containment off.
    EXPECT_FALSE(ni_power_containment_levels(sclks({30000, 20000}), false, 0, l));
    // The top clock is the divisor, so zero clocks must be turned away before the division. An
    // empty state is refused too, while a single level is accepted.
    EXPECT_FALSE(ni_power_containment_levels(sclks({0, 0, 0}), false, 0, l));
    EXPECT_FALSE(ni_power_containment_levels(sclks({}), false, 0, l));
    EXPECT_TRUE(ni_power_containment_levels(sclks({30000}), false, 0, l));
}

}  // namespace
