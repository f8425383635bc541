// The PM core's profile method on an R300-group board (the rv350m notebook:
// its BIOS gives a battery state beside the default one), with the table's
// power slots watched: a switch holds the lit CRTC's display requests
// (prepare), sets the voltage and engine-clock dividers (misc) before a
// rising engine clock and after a falling one, and lets the requests go
// again (finish). Each step is judged by what the model held at that moment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/r100/r100.h"
#include "asic/r100/regs.h"
#include "display/clocks.h"
#include "tests/asic/r100_session.h"

namespace {

struct step {
    std::string what;
    bool requests_held;   // the model's CRTC 0 fetched nothing
};
std::vector<step> steps;
sim::gpu::device* watched_gpu = nullptr;
vazodu_asic_ops* real = nullptr;

void note(const char* what)
{
    steps.push_back({what, r100::CRTC_DISP_REQ_EN_B.get(watched_gpu->get(r100::CRTC_GEN_CNTL)) != 0});
}

std::vector<std::string> order()
{
    std::vector<std::string> o;
    for (const step& s : steps)
        o.push_back(s.what);
    return o;
}

class R300PmProfile : public r100_test::booted_board {
protected:
    void SetUp() override
    {
        booted_board::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        steps.clear();
        watched_gpu = &gpu();
        real = rdev->asic;
        watched = *real;
        watched.pm.prepare = [](vazodu_device* d) {
            note("prepare");
            real->pm.prepare(d);
        };
        watched.pm.misc = [](vazodu_device* d) {
            note("misc");
            real->pm.misc(d);
        };
        watched.pm.set_engine_clock = [](vazodu_device* d, uint32_t sclk) {
            note("sclk");
            real->pm.set_engine_clock(d, sclk);
        };
        watched.pm.finish = [](vazodu_device* d) {
            real->pm.finish(d);
            note("finish");
        };
        rdev->asic = &watched;
    }
    void TearDown() override
    {
        if (real)
            rdev->asic = real;
        real = nullptr;
        booted_board::TearDown();
    }

    // The state the displays-on profile asks for, as a mode change would.
    void request(int state)
    {
        steps.clear();
        rdev->pm.profiles[PM_PROFILE_DEFAULT_IDX] = {state, state, 0, 0};
        vazodu_pm_compute_clocks(rdev);
    }

    vazodu_asic_ops watched{};
};

TEST_P(R300PmProfile, SwitchCallsPrepareMiscClocksFinishInOrder)
{
    const vazodu_pm& pm = rdev->pm;
    ASSERT_EQ(rdev->asic->pm.prepare, watched.pm.prepare);
    ASSERT_EQ(pm.pm_method, VAZODU_PM_METHOD_PROFILE);
    ASSERT_EQ(pm.num_power_states, 2) << "battery and default";
    ASSERT_GE(pm.active_crtc_count, 1) << "the panel is lit";
    ASSERT_TRUE(r100::CRTC_EN.get(gpu().get(r100::CRTC_GEN_CNTL)));
    const uint32_t battery_sclk = pm.power_state[0].clock_info[0].sclk;
    const uint32_t default_sclk = pm.default_sclk;
    ASSERT_LT(battery_sclk, default_sclk);

    // Down to the battery state: the clock falls before the voltage.
    request(0);
    EXPECT_EQ(order(), (std::vector<std::string>{"prepare", "sclk", "misc", "finish"}));
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_FALSE(steps[0].requests_held) << "prepare comes first";
    EXPECT_TRUE(steps[1].requests_held && steps[2].requests_held) << "clocks move with the requests held";
    EXPECT_FALSE(steps[3].requests_held) << "finish lets them go";
    EXPECT_EQ(pm.current_power_state_index, 0);
    EXPECT_NEAR(vazodu_legacy_get_engine_clock(rdev), battery_sclk, battery_sclk / 50) << "the model's PLL";

    // Back up: the voltage rises before the clock.
    request(1);
    EXPECT_EQ(order(), (std::vector<std::string>{"prepare", "misc", "sclk", "finish"}));
    EXPECT_EQ(pm.current_power_state_index, 1);
    EXPECT_NEAR(vazodu_legacy_get_engine_clock(rdev), default_sclk, default_sclk / 50);
    EXPECT_FALSE(r100::CRTC_DISP_REQ_EN_B.get(gpu().get(r100::CRTC_GEN_CNTL)));

    // Asking for what runs changes nothing.
    request(1);
    EXPECT_TRUE(steps.empty());
}

INSTANTIATE_TEST_SUITE_P(Boards, R300PmProfile, testing::Values("rv350m"));

}  // namespace
