// Dynamic power management of the R600 group's boards as a user meets it:
// velmor-sim with the option prints the states and the boot's switch; a
// broken power table leaves DPM off or drops the bad states, and the board
// still comes up with its display and without a stray GPU access.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "asic/r600/rs780_dpm.h"
#include "asic/r600/rv6xx_dpm.h"
#include "framework/drm/core/drm_device.h"
#include "sim/bios/board_bios.h"
#include "sim/bios/powerplay.h"
#include "sim/boards/board.h"
#include "sim/gpu/r600/power_ctl.h"
#include "sim/gpu/video.h"
#include "tests/boot/dpm_boot.h"
#include "tests/run_command.h"
#include "tools/runner/session.h"
#include "tests/boot/model_records.h"

namespace {

using namespace sim::bios;

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

class DpmBoot : public testing::TestWithParam<const char*> {};

TEST_P(DpmBoot, VelmorSimWithTheOptionPrintsTheStatesAndSwitches)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    int status = -1;
    const std::string out = run_command(VELMOR_SOURCE_DIR "/cmake/run " + binary + " --board " + GetParam() +
                                            " --option vazodu_dpm=1 --cmdline '-l /log.txt'",
                                        &status);
    EXPECT_EQ(status, 0) << out;
    for (const char* line : {"DISPLAY registered", "== power state 0 ==", "power level 1    sclk: ",
                             "switching to power state:", "fence driver on ring 0 use gpu addr"})
        EXPECT_TRUE(contains(out, line)) << line << "\n" << out;
    for (const char* bad : {"dpm initialization failed", "disabling GPU acceleration"})
        EXPECT_FALSE(contains(out, bad)) << bad << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(R600Group, DpmBoot,
                         testing::Values("rv610", "rv630", "rv670", "rv620", "rv635", "rs780", "rs880"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The switches of a user's session through the power-management core
// (battery, performance, into the UVD state and out), judged by the clock
// the chip's power controller runs: its highest enabled level when busy, the
// lowest when idle, each level at its engine clock step's clock (RV6xx), or
// the end of the feedback-divider range the load picks (RS780 class).
// Entering and leaving the UVD state relocks the UPLL.
class DpmSwitches : public testing::TestWithParam<const char*> {};

TEST_P(DpmSwitches, ThePowerControllerRunsTheStateInForce)
{
    runner::session s(*sim::boards::find_board(GetParam()));
    vazodu_dpm = 1;
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.board_text() << s.log_text();
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    ASSERT_TRUE(rdev->dpm_enabled) << s.log_text();
    sim::gpu::r600_power_controller* ctl = sim::gpu::power_controller_of(s.gpu());
    ASSERT_NE(ctl, nullptr);
    const bool igp = rdev->flags & VAZODU_IS_IGP;
    const uint32_t relocks_before = sim::gpu::video_of(s.gpu()).upll_requests();
    dpm_boot::run_switch_steps(rdev, [&] { return s.log_text(); }, [&](uint32_t) {
        const vazodu_ps* current = rdev->pm.dpm.current_ps;
        for (const bool busy : {false, true}) {
            SCOPED_TRACE(busy ? "busy" : "idle");
            ctl->set_busy(busy);
            const uint32_t sclk = rdev->asic->dpm.get_current_sclk(rdev);
            if (igp) {
                const rs780_ps* ps = static_cast<const rs780_ps*>(current->ps_priv);
                // The BIOS's feedback divider (in half-reference steps, its
                // low bit set) gives the state's clock to within two steps.
                const uint32_t want = busy ? ps->sclk_high : ps->sclk_low;
                EXPECT_NEAR(double(sclk), double(want), double(rdev->clock.spll.reference_freq));
            } else {
                const rv6xx_ps* ps = static_cast<const rv6xx_ps*>(current->ps_priv);
                EXPECT_EQ(sclk, busy ? ps->high.sclk : ps->low.sclk);
                // Each level's step makes the level's clock, the feedback
                // divider cut down to a whole step: at most one step (a
                // quarter of the reference at the board's dividers) below.
                const rv6xx_pl* levels[] = {&ps->low, &ps->medium, &ps->high};
                const uint32_t one_step = rdev->clock.spll.reference_freq / 4;
                for (uint32_t l = 0; l < 3; ++l) {
                    const uint32_t clock = ctl->level_engine_clock(l);
                    EXPECT_LE(clock, levels[l]->sclk) << "level " << l;
                    EXPECT_GT(clock + one_step, levels[l]->sclk) << "level " << l;
                }
            }
        }
        ctl->set_busy(false);
    });
    EXPECT_GE(sim::gpu::video_of(s.gpu()).upll_requests(), relocks_before + 2) << "into the UVD state and out";
    dpm_boot::expect_no_failure_lines(s.board_text() + s.log_text());
    expect_model_clean(s.gpu());
}

INSTANTIATE_TEST_SUITE_P(R600Group, DpmSwitches,
                         testing::Values("rv610", "rv630", "rv670", "rv620", "rv635", "rs780", "rs880"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The rv670 board's power table with one fault.
struct table_case {
    const char* name;
    powerplay_fault fault;
    bool zero_clock_state;   // the performance state's medium level has no engine clock
    bool no_boot_state;
    bool dpm;
};
constexpr table_case TABLE_CASES[] = {
    {"truncated", powerplay_fault::truncated, false, false, false},
    {"arrays_outside", powerplay_fault::arrays_outside_table, false, false, false},
    {"entry_size_zero", powerplay_fault::zero_entry_size, false, false, false},
    {"state_count_overstated", powerplay_fault::state_count_overstated, false, false, true},
    {"clock_index_outside", powerplay_fault::clock_index_past_array, false, false, true},
    {"non_clock_index_outside", powerplay_fault::non_clock_index_past_array, false, false, true},
    {"fan_table_outside", powerplay_fault::sub_table_outside, false, false, true},
    {"zero_engine_clock", powerplay_fault::none, true, false, true},
    {"no_boot_state", powerplay_fault::none, false, true, false},
};

powerplay rv670_table(const table_case& c)
{
    powerplay p;
    p.frev = 4;
    p.layout = powerplay_layout::rv6xx;
    p.thermal_type = 7;
    p.table_size = 46;
    p.fan_table = {{1, 3, 4500, 6000, 8000, 2500, 5000, 10000}};
    const powerplay_clock low{25000, 30000, 950}, mid{50000, 90000, 1000}, high{77500, 90000, 1100};
    powerplay_clock broken = mid;
    if (c.zero_clock_state)
        broken.sclk = 0;
    p.states = {
        {DPM_CLASSIFICATION_UI_BATTERY, DPM_CAPS_SINGLE_DISPLAY, {low, low, mid}},
        {uint16_t(c.no_boot_state ? DPM_CLASSIFICATION_UI_BALANCED : DPM_CLASSIFICATION_BOOT), 0, {high, high, high}},
        {DPM_CLASSIFICATION_UI_PERFORMANCE, 0, {low, broken, high}},
        {DPM_CLASSIFICATION_ACPI, 0, {low, low, low}},
    };
    p.fault = c.fault;
    return p;
}

class Rv670PowerTable : public testing::TestWithParam<table_case> {};

TEST_P(Rv670PowerTable, BrokenTablesLeaveNoUnusableState)
{
    const table_case& c = GetParam();
    const sim::boards::board& b = *sim::boards::find_board("rv670");
    const std::vector<uint8_t> image =
        board_atom_rom(b).data_table(atom::DATA_POWERPLAY_INFO, powerplay_table(rv670_table(c))).build();
    runner::session s(b);
    s.gpu().set_rom(image);
    std::memcpy(s.m().ram() + sim::boards::VGA_SHADOW, image.data(), image.size());
    vazodu_dpm = 1;
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.board_text() << s.log_text();
    const std::string log = s.log_text();
    EXPECT_TRUE(s.display_registered());
    EXPECT_TRUE(contains(log, "fence driver on ring 0 use gpu addr")) << log;
    expect_model_clean(s.gpu());

    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    EXPECT_EQ(rdev->dpm_enabled, c.dpm) << log;
    EXPECT_EQ(contains(log, "dpm initialization failed"), !c.dpm) << log;
    if (!c.dpm)
        return;
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    ASSERT_NE(dpm.boot_ps, nullptr);
    for (int i = 0; i < dpm.num_ps; i++) {
        EXPECT_NE(dpm.ps[i].ps_priv, nullptr) << i;
        if (c.zero_clock_state)
            EXPECT_NE(dpm.ps[i].class_ & DPM_CLASSIFICATION_UI_MASK, uint32_t(DPM_CLASSIFICATION_UI_PERFORMANCE))
                << "a state with a level without an engine clock is not kept";
    }
    EXPECT_NE(rdev->asic->dpm.get_sclk(rdev, true), 0u);
}

INSTANTIATE_TEST_SUITE_P(R600Group, Rv670PowerTable, testing::ValuesIn(TABLE_CASES),
                         [](const testing::TestParamInfo<table_case>& info) { return std::string(info.param.name); });

}  // namespace
