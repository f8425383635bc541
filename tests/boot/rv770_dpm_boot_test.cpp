// Dynamic power management on the RV7xx boards, as a user boots them: the
// power states printed, the boot's switch to the performance state through
// the SMC, and the SMC running that state afterwards; RV730 runs DPM
// without being asked.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "asic/rv770/dpm.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "sim/gpu/rv770/smc.h"
#include "sim/gpu/video.h"
#include "tests/boot/dpm_boot.h"
#include "tests/run_command.h"
#include "tools/runner/session.h"

namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

constexpr const char* FAILURES[] = {
    "dpm initialization failed",
    "disabling GPU acceleration",
    "rv770_construct_vddc_table failed",
    "rv770_upload_firmware failed",
    "rv770_init_smc_table failed",
    "rv770_restrict_performance_levels_before_switch failed",
    "rv770_halt_smc failed",
    "rv770_upload_sw_state failed",
    "rv770_resume_smc failed",
};

class Rv770DpmBoot : public testing::TestWithParam<const char*> {};

TEST_P(Rv770DpmBoot, VelmorSimPrintsTheStatesAndSwitches)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    int status = -1;
    const std::string out = run_command(VELMOR_SOURCE_DIR "/cmake/run " + binary + " --board " + GetParam() +
                                            " --option vazodu_dpm=1 --cmdline '-l /log.txt'",
                                        &status);
    EXPECT_EQ(status, 0) << out;
    for (const char* line : {"DISPLAY registered", "== power state 0 ==", "\t\tpower level 2    sclk:",
                             "switching to power state:", "fence driver on ring 3 use gpu addr"})
        EXPECT_TRUE(contains(out, line)) << line << "\n" << out;
    for (const char* bad : FAILURES)
        EXPECT_FALSE(contains(out, bad)) << bad << "\n" << out;
}

// After the boot and after each switch a user's session makes, the SMC runs
// the state the driver switched to, at the level it reports.
TEST_P(Rv770DpmBoot, TheSmcRunsTheStateInForce)
{
    runner::session s(*sim::boards::find_board(GetParam()));
    vazodu_dpm = 1;
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    ASSERT_TRUE(rdev->dpm_enabled) << s.log_text();
    const vazodu_ps* current = rdev->pm.dpm.current_ps;
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->class_ & DPM_CLASSIFICATION_UI_MASK, DPM_CLASSIFICATION_UI_PERFORMANCE);
    sim::gpu::rv770_smc* smc = s.gpu().find_part<sim::gpu::rv770_smc>();
    ASSERT_NE(smc, nullptr);
    ASSERT_TRUE(smc->executing());
    auto expect_smc_runs_current_state = [&] {
        const sim::gpu::smc_state running = smc->running_state();
        const rv7xx_ps* ps = static_cast<const rv7xx_ps*>(rdev->pm.dpm.current_ps->ps_priv);
        EXPECT_EQ(running.levels[0].sclk, ps->low.sclk);
        EXPECT_EQ(running.levels[2].sclk, ps->high.sclk);
        EXPECT_EQ(running.levels[2].mclk, ps->high.mclk);
        EXPECT_EQ(running.levels[0].vddc, ps->low.vddc);
        EXPECT_EQ(running.levels[2].vddc, ps->high.vddc);
        smc->set_load_level(2);
        EXPECT_EQ(rdev->asic->dpm.get_current_sclk(rdev), ps->high.sclk);
        EXPECT_EQ(rdev->asic->dpm.get_current_mclk(rdev), ps->high.mclk);
    };
    expect_smc_runs_current_state();
    // A user's switches: battery, performance, into the UVD state and out;
    // the UVD clocks change through the UPLL on the way in and out.
    const uint32_t relocks_before = sim::gpu::video_of(s.gpu()).upll_requests();
    dpm_boot::run_switch_steps(rdev, [&] { return s.log_text(); }, [&](uint32_t) { expect_smc_runs_current_state(); });
    EXPECT_GE(sim::gpu::video_of(s.gpu()).upll_requests(), relocks_before + 2) << "into the UVD state and out";
    for (const char* bad : FAILURES)
        EXPECT_FALSE(contains(s.log_text(), bad)) << bad;
}

INSTANTIATE_TEST_SUITE_P(Boards, Rv770DpmBoot, testing::Values("rv770", "rv730", "rv710", "rv740"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// RV730, RV710 and RV740 are past the families that run DPM only when asked.
class DefaultDpmBoot : public testing::TestWithParam<const char*> {};

TEST_P(DefaultDpmBoot, RunsDpmByDefault)
{
    runner::session s(*sim::boards::find_board(GetParam()));
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    EXPECT_EQ(rdev->pm.pm_method, VAZODU_PM_METHOD_DPM);
    EXPECT_TRUE(rdev->dpm_enabled) << s.log_text();
    EXPECT_TRUE(s.gpu().find_part<sim::gpu::rv770_smc>()->executing());
    for (const char* bad : FAILURES)
        EXPECT_FALSE(contains(s.board_text() + s.log_text(), bad)) << bad;
}

INSTANTIATE_TEST_SUITE_P(Boards, DefaultDpmBoot, testing::Values("rv730", "rv710", "rv740"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
