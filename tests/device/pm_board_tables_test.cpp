// Each ATOM board's own power table, read from its BIOS on the booted board:
// the revision its family carries, the three states it describes (a low
// single-display state, the boot state, a performance state of three
// levels), the clock layout of the family and the thermal controller.
#include <gtest/gtest.h>

#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/data_table.h"
#include "tests/device/test_family.h"

namespace {

struct board_case {
    const char* board;
    uint8_t frev;
    uint32_t thermal;
    uint32_t perf_voltage;      // the voltage type of the performance levels
    bool boot_sets_defaults;    // families 47 on, not IGPs
    bool igp;
    uint32_t perf_modes;        // clock modes of the performance state (revisions 4 on)
};

class PmBoardTables : public ::testing::TestWithParam<board_case> {};

TEST_P(PmBoardTables, TheBoardsStates)
{
    const board_case& c = GetParam();
    test_family::board b(c.board);
    vazodu_device* rdev = b.load();
    ASSERT_NE(rdev, nullptr) << b.log();
    atom_data_view v;
    ASSERT_TRUE(atom_data_table(atom_context_of(rdev), atom::DATA_POWERPLAY_INFO, &v));
    EXPECT_EQ(v.frev, c.frev);

    vazodu_pm_free_power_states(rdev);
    vazodu_atom_get_power_modes(rdev);
    const vazodu_pm& pm = rdev->pm;
    // The R600-class DPM boards list their UVD and ACPI states after these.
    ASSERT_GE(pm.num_power_states, 3);
    EXPECT_EQ(pm.default_power_state_index, 1);
    EXPECT_EQ(pm.power_state[0].type, POWER_STATE_TYPE_BATTERY);
    EXPECT_EQ(pm.power_state[2].type, POWER_STATE_TYPE_PERFORMANCE);
    const vazodu_power_state& perf = pm.power_state[2];
    if (c.frev > 3) {
        EXPECT_EQ(pm.power_state[0].flags, VAZODU_PM_STATE_SINGLE_DISPLAY_ONLY);
        ASSERT_EQ(perf.num_clock_modes, c.perf_modes);
        if (c.perf_modes > 1)
            EXPECT_EQ(perf.clock_info[0].flags, VAZODU_PM_MODE_NO_DISPLAY);
        // An integrated chip's states are engine-clock ranges the power
        // controller moves in (their DPM tests judge them); a discrete
        // board's performance state runs faster over its whole link.
        if (!c.igp)
            EXPECT_EQ(perf.pcie_lanes, 16u);
    }
    if (!c.igp)
        EXPECT_GT(perf.clock_info[perf.num_clock_modes - 1].sclk, pm.power_state[0].clock_info[0].sclk);
    EXPECT_EQ(perf.clock_info[0].mclk != 0, !c.igp);
    EXPECT_EQ(perf.clock_info[0].voltage.type, c.perf_voltage);
    EXPECT_EQ(pm.int_thermal_type, c.thermal);
    EXPECT_EQ(pm.no_fan, c.igp);
    if (c.boot_sets_defaults) {
        EXPECT_EQ(pm.default_sclk, pm.power_state[1].clock_info[0].sclk);
        EXPECT_NE(pm.default_sclk, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, PmBoardTables,
                         ::testing::Values(board_case{"r600", 3, THERMAL_TYPE_NONE, VOLTAGE_VDDC, false, false, 1},
                                           board_case{"rs780", 4, THERMAL_TYPE_RV6XX, VOLTAGE_NONE, false, true, 1},
                                           board_case{"cypress", 5, THERMAL_TYPE_EVERGREEN, VOLTAGE_SW, false, false, 3},
                                           board_case{"barts", 5, THERMAL_TYPE_NI, VOLTAGE_SW, true, false, 3},
                                           board_case{"cayman", 5, THERMAL_TYPE_NI, VOLTAGE_SW, true, false, 4},
                                           board_case{"aruba", 6, THERMAL_TYPE_SUMO, VOLTAGE_NONE, false, true, 3},
                                           board_case{"tahiti", 6, THERMAL_TYPE_SI, VOLTAGE_SW, true, false, 7},
                                           board_case{"bonaire", 6, THERMAL_TYPE_CI, VOLTAGE_NONE, true, false, 3}),
                         [](const auto& info) { return std::string(info.param.board); });

}  // namespace
