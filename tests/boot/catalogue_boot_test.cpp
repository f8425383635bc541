// Every board of the catalogue boots its own family's way, as a user starts
// it: the GPU comes up with acceleration and a fence on each ring it starts
// (the UVD ring too where the chip has UVD), "DISPLAY" is registered, a
// monitor is lit where the board has outputs, no line reports an error and
// the model saw nothing amiss. Where the family runs dynamic power
// management, velmor-sim with the option prints the states and switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/ring.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "sim/boards/board.h"
#include "tests/boot/dpm_boot.h"
#include "tests/boot/error_lines.h"
#include "tests/boot/model_records.h"
#include "tools/runner/session.h"

namespace {

using dpm_boot::contains;

std::vector<const char*> every_board()
{
    std::vector<const char*> names;
    for (const sim::boards::board& b : sim::boards::catalogue())
        names.push_back(b.name);
    return names;
}

bool has_monitor(const sim::boards::board& b)
{
    for (const sim::boards::board_output& o : b.outputs)
        if (o.monitor.kind != sim::boards::monitor_kind::none)
            return true;
    return false;
}

class CatalogueBoot : public testing::TestWithParam<const char*> {};

TEST_P(CatalogueBoot, ReachesDisplayWithItsRingsAndAMonitorLit)
{
    const sim::boards::board& board = *sim::boards::find_board(GetParam());
    runner::session s(board);
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.board_text() << s.log_text();
    const std::string log = s.log_text();
    EXPECT_TRUE(s.display_registered()) << log;
    EXPECT_EQ(error_lines(s.board_text() + log), "");
    dpm_boot::expect_no_failure_lines(log);
    expect_model_clean(s.gpu());

    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    EXPECT_EQ(rdev->family, board.family);
    EXPECT_TRUE(rdev->accel_working) << log;
    EXPECT_TRUE(rdev->ring[VAZODU_RING_GFX].ready);
    for (int i = 0; i < VAZODU_NUM_RINGS; i++)
        if (rdev->ring[i].ready)
            EXPECT_TRUE(contains(log, "fence driver on ring " + std::to_string(i) + " use gpu addr")) << i << "\n" << log;
    if (rdev->has_uvd)
        EXPECT_TRUE(rdev->ring[VAZODU_RING_UVD].ready) << log;

    if (!has_monitor(board))
        return;
    std::string signals;
    bool lit = false;
    for (const sim::boards::board_output& o : board.outputs) {
        const std::string signal = s.gpu().monitor_signal(o.name);
        signals += std::string(o.name) + ": " + signal + "\n";
        lit |= signal != "none" && signal != "no signal";
    }
    EXPECT_TRUE(lit) << signals << log;
}

// The families from RV610 on run dynamic power management; with the option
// every one prints its states and, where a display comes up, the switch the
// boot makes.
TEST_P(CatalogueBoot, DpmWithTheOptionPrintsItsStatesAndSwitches)
{
    const sim::boards::board& board = *sim::boards::find_board(GetParam());
    if (board.family < CHIP_RV610)
        return;
    int status = -1;
    const std::string out = dpm_boot::run_sim(board.name, "--option vazodu_dpm=1", &status);
    if (status == -1 && out.empty())
        GTEST_SKIP() << "velmor-sim is not built";
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(contains(out, "DISPLAY registered")) << out;
    EXPECT_TRUE(contains(out, "== power state 0 ==")) << out;
    EXPECT_TRUE(contains(out, "power level 0    sclk: ")) << out;
    if (has_monitor(board))
        EXPECT_TRUE(contains(out, "switching to power state:")) << out;
    dpm_boot::expect_no_failure_lines(out);
    EXPECT_EQ(error_lines(out), "");
}

INSTANTIATE_TEST_SUITE_P(Boards, CatalogueBoot, testing::ValuesIn(every_board()),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
