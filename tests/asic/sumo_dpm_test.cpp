// SUMO's power-management rules that TRINITY and the later integrated chips
// share: the sleep-divider ids of a clock and the rule that pairs them, the
// BIOS's engine-clock/voltage mapping and VID tables, and the VID
// conversion. They read nothing but the record's deep-sleep switch.
#include <gtest/gtest.h>

#include <vector>

#include "asic/evergreen/sumo_dpm.h"
#include "device/vazodu.h"

namespace {

class SumoDpm : public ::testing::Test {
protected:
    void SetUp() override
    {
        pi.enable_sclk_ds = true;
        rdev.pm.dpm.priv = &pi;
    }
    sumo_power_info pi{};
    vazodu_device rdev{};
};

TEST_F(SumoDpm, SleepDividerIdForClock)
{
    struct row {
        uint32_t sclk, minimum, id;
    };
    const row rows[] = {
        {25600, 0, 5},      {60000, 800, 5},   {799, 0, 0},       {800, 0, 0},   {1600, 0, 1},
        {3199, 800, 1},     {3200, 800, 2},    {20000, 5000, 2},  {4999, 5000, 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(sumo_sleep_divider_id_for_clock(&rdev, r.sclk, r.minimum), r.id) << r.sclk << " " << r.minimum;
    pi.enable_sclk_ds = false;
    EXPECT_EQ(sumo_sleep_divider_id_for_clock(&rdev, 60000, 0), 0u) << "deep sleep off";
    EXPECT_EQ(sumo_get_sleep_divider_from_id(5), 32u);
}

// ss from the state's minimum, ds from 800: ds at most ss + 1, equal ids
// above 1 step ss down, either one 0 clears both.
TEST_F(SumoDpm, DividerRule)
{
    struct row {
        uint32_t sclk, minimum, ss, ds;
    };
    const row rows[] = {
        {60000, 0, 4, 5},       // both 5: ss steps down
        {20000, 2400, 3, 4},    // ss 3, ds 4 (ds 4 <= ss + 1)
        {25600, 6400, 2, 3},    // ss 2, ds 5 becomes 3
        {1600, 0, 1, 1},        // ss 1, ds 1 stays
        {3200, 3300, 0, 0},     // below the state's minimum: ss 0 clears ds
        {700, 0, 0, 0},
    };
    for (const row& r : rows) {
        sumo_pl pl{};
        pl.sclk = r.sclk;
        sumo_apply_sleep_dividers(&rdev, &pl, r.minimum);
        EXPECT_EQ(pl.ss_divider_index, r.ss) << r.sclk << " " << r.minimum;
        EXPECT_EQ(pl.ds_divider_index, r.ds) << r.sclk << " " << r.minimum;
    }
}

// Only clocks above every earlier one are kept, in order, with their
// voltage index.
TEST_F(SumoDpm, SclkVoltageMapping)
{
    const sumo_bios_sclk_entry bios[] = {
        {0, 0, 0}, {20000, 1, 0x40}, {15000, 2, 0x30}, {40000, 3, 0x20}, {40000, 0, 0x10},
    };
    sumo_sclk_voltage_mapping_table t{};
    sumo_construct_sclk_voltage_mapping_table(&rdev, &t, bios);
    ASSERT_EQ(t.num_max_dpm_entries, 2u);
    EXPECT_EQ(t.entries[0].sclk_frequency, 20000u);
    EXPECT_EQ(t.entries[0].vid_2bit, 1u);
    EXPECT_EQ(t.entries[1].sclk_frequency, 40000u);
    EXPECT_EQ(t.entries[1].vid_2bit, 3u);

    const sumo_bios_sclk_entry none[5] = {};
    sumo_construct_sclk_voltage_mapping_table(&rdev, &t, none);
    EXPECT_EQ(t.num_max_dpm_entries, 0u);
}

// Entries land at their voltage index, gaps close up from later positions,
// the count stops at the first gap nothing fills; an index past 3 is
// skipped. The conversion takes the first match, else the last entry.
TEST_F(SumoDpm, VidMappingAndConversion)
{
    const sumo_bios_sclk_entry bios[] = {
        {20000, 0, 0x40}, {30000, 2, 0x30}, {0, 1, 0x7F}, {40000, 9, 0x11}, {0, 0, 0},
    };
    sumo_vid_mapping_table t{};
    sumo_construct_vid_mapping_table(&rdev, &t, bios);
    ASSERT_EQ(t.num_entries, 2u) << "indices 0 and 2 compact to two entries";
    EXPECT_EQ(t.entries[0].vid_2bit, 0u);
    EXPECT_EQ(t.entries[0].vid_7bit, 0x40u);
    EXPECT_EQ(t.entries[1].vid_2bit, 2u);
    EXPECT_EQ(t.entries[1].vid_7bit, 0x30u);
    EXPECT_EQ(sumo_vid2_to_vid7(&rdev, &t, 2), 0x30u);
    EXPECT_EQ(sumo_vid2_to_vid7(&rdev, &t, 3), 0x30u) << "no match: the last entry's";

    const sumo_bios_sclk_entry full[] = {
        {1, 3, 0x13}, {1, 2, 0x12}, {1, 1, 0x11}, {1, 0, 0x10}, {0, 0, 0},
    };
    sumo_construct_vid_mapping_table(&rdev, &t, full);
    EXPECT_EQ(t.num_entries, 4u);
    EXPECT_EQ(sumo_vid2_to_vid7(&rdev, &t, 1), 0x11u);

    const sumo_bios_sclk_entry empty[5] = {};
    sumo_construct_vid_mapping_table(&rdev, &t, empty);
    EXPECT_EQ(t.num_entries, 0u);
    EXPECT_EQ(sumo_vid2_to_vid7(&rdev, &t, 1), 0u) << "an empty table";
}

}  // namespace
