// Dynamic power management on the cayman board as a user boots it: the
// states printed and switched to with the option, DPM by default without
// it, and switches through the power-management core (battery,
// performance, UVD and back, forced levels) judged by what the SMC holds at
// the addresses its firmware's header gives, read with this test's own
// big-endian decoder, by the level it runs and by the memory arbiter's set;
// enable refused while the SMC runs, disable back to F0, and a switch
// stopped at the step whose message the SMC refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asic/ni/ni_dpm.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "sim/gpu/evergreen/mc_sequencer.h"
#include "sim/gpu/rv770/smc.h"
#include "tests/boot/dpm_boot.h"
#include "tools/runner/session.h"

namespace {

using dpm_boot::be;
using dpm_boot::contains;

// The SMC state table's layout as the CAYMAN firmware reads it.
constexpr uint32_t TABLE_BYTES = 3028, DRIVER_STATE = 656, LEVEL_BYTES = 148, LEVELS_AT = 4;
constexpr uint32_t L_MC_SET = 1, L_SCLK = 16 + 24, L_MCLK = 44 + 44, L_VDDC = 92, L_ARB_SET = 115;
constexpr uint8_t ARB_F0 = 10, ARB_F1 = 11;
// The MC register table: count, 32 address pairs, then 20 sets of 32 values.
constexpr uint32_t MC_TABLE_BYTES = 2692, MC_DATA = 4 + 4 * 32, MC_SET_BYTES = 4 * 32;

TEST(CaymanBootSim, PrintsTheDpmStatesAndSwitches)
{
    dpm_boot::expect_sim_boot_lines("cayman");
}

class CaymanBoot : public testing::Test {
public:
    void SetUp() override
    {
        s = std::make_unique<runner::session>(*sim::boards::find_board("cayman"));
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        smc = s->gpu().find_part<sim::gpu::rv770_smc>();
        seq = s->gpu().find_part<sim::gpu::mc_sequencer>();
        ASSERT_NE(smc, nullptr);
        ASSERT_NE(seq, nullptr);
    }
    void no_failures()
    {
        dpm_boot::expect_no_failure_lines(s->board_text() + s->log_text());
    }
    std::vector<uint8_t> state_table() { return smc->sram(smc->sram_dword(0x10C), TABLE_BYTES); }
    // The driver state in SMC memory and the state the SMC runs against the
    // state in force.
    void expect_smc_holds_current_state()
    {
        const vazodu_ps* current = rdev->pm.dpm.current_ps;
        ASSERT_NE(current, nullptr);
        // The state as pre-set adjusted it to the limits is what the SMC got.
        const ni_ps* ps = &ni_get_pi(rdev)->current_ps;
        const uint32_t n = ps->performance_level_count;
        ASSERT_GT(n, 0u);
        const std::vector<uint8_t> table = state_table();
        EXPECT_EQ(table[DRIVER_STATE] & 1, (current->caps & 0x4000) ? 0 : 1);
        EXPECT_EQ(table[DRIVER_STATE + 1], n);
        const sim::gpu::smc_state running = smc->running_state();
        ASSERT_TRUE(running.valid);
        EXPECT_EQ(running.table_offset, DRIVER_STATE);
        ASSERT_EQ(running.level_count, n);
        const bool mc_sets = evergreen_get_pi(rdev)->dynamic_ac_timing;
        for (uint32_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            const rv7xx_pl& pl = ps->performance_levels[i];
            const size_t l = DRIVER_STATE + LEVELS_AT + LEVEL_BYTES * i;
            EXPECT_EQ(be(table, l + L_SCLK, 4), pl.sclk);
            EXPECT_EQ(be(table, l + L_MCLK, 4), pl.mclk);
            EXPECT_GE(be(table, l + L_VDDC, 2), pl.vddc);
            EXPECT_EQ(table[l + L_ARB_SET], 3 + i);
            EXPECT_EQ(table[l + L_MC_SET], mc_sets ? 2 + i : 0);
            EXPECT_EQ(running.levels[i].sclk, pl.sclk);
            EXPECT_EQ(running.levels[i].mclk, pl.mclk);
        }
        // The MC register table's driver sets: the band of each level's
        // memory clock from the BIOS's register table.
        ASSERT_TRUE(mc_sets) << "the board's BIOS has an MC register table";
        const ni_mc_reg_table& t = ni_get_pi(rdev)->mc_reg_table;
        const std::vector<uint8_t> mc = smc->sram(smc->sram_dword(0x120), MC_TABLE_BYTES);
        for (uint32_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            dpm_boot::expect_mc_set_of_level(mc, t, ps->performance_levels[i].mclk, MC_DATA, MC_SET_BYTES, 2 + i);
        }
        // The arbiter runs on F1 and the SMC's arbiter table says so.
        EXPECT_EQ(seq->arbiter_set(), ARB_F1);
        EXPECT_EQ(smc->sram(smc->sram_dword(0x12C), 1)[0], ARB_F1);
    }
    void to_user_state(uint32_t state) { dpm_boot::switch_to_user_state(rdev, state); }
    int to_state_of_class(uint32_t ui) { return dpm_boot::try_switch_to_ui_class(rdev, ui); }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
    sim::gpu::rv770_smc* smc = nullptr;
    sim::gpu::mc_sequencer* seq = nullptr;
};

TEST_F(CaymanBoot, DpmSwitches)
{
    ASSERT_EQ(rdev->pm.pm_method, VAZODU_PM_METHOD_DPM);
    ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
    ASSERT_TRUE(smc->executing());
    expect_smc_holds_current_state();

    dpm_boot::run_switch_steps(rdev, [&] { return s->log_text(); }, [&](uint32_t) {
        expect_smc_holds_current_state();
        const ni_power_info* ni = ni_get_pi(rdev);
        const bool uvd = (rdev->pm.dpm.current_ps->class_ & DPM_CLASSIFICATION_UVDSTATE) != 0;
        // A UVD state runs without CAC and containment; the others with
        // them as far as the board enables them.
        EXPECT_EQ(smc->features().power_containment, !uvd && ni->enable_power_containment);
        EXPECT_EQ(smc->features().cac, !uvd && ni->enable_cac);
    });

    // No table knows the CAC manager's weights: the start-up said so once,
    // and through every switch the manager stayed unprogrammed and neither
    // CAC nor containment was asked of the SMC.
    const std::string log = s->log_text();
    const std::string line = "vazodu: no CAC weights for this chip: CAC and power containment stay off\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "once";
    const std::vector<uint8_t> sent = smc->messages();
    for (uint8_t msg : {83, 89, 122})
        EXPECT_EQ(std::count(sent.begin(), sent.end(), msg), 0) << int(msg);
    for (uint32_t r = 131; r <= 183; ++r)
        EXPECT_EQ(s->gpu().regs().get(sim::gpu::space::cg, r), 0u) << "CAC manager register " << r;
    EXPECT_EQ(s->gpu().get(reg32{0x2884}), 0u) << "MC CAC weights";
    // Nor are its clock-gating sequences known: gating stays off, said once.
    const std::string gating = "clock gating left off: no register sequences for this chip\n";
    EXPECT_NE(log.find(gating), std::string::npos) << log;
    EXPECT_EQ(log.find(gating), log.rfind(gating)) << "once";

    const ni_ps* ps = &ni_get_pi(rdev)->current_ps;
    const uint32_t top = ps->performance_level_count - 1;
    ASSERT_GE(top, 1u);
    dpm_boot::expect_forced_levels(rdev, smc, top, [&](uint32_t i) { return ps->performance_levels[i].sclk; });
    no_failures();
}

// Enable twice is refused; disable resets the SMC and takes the arbiter
// back to F0; enable again runs it on F1.
TEST_F(CaymanBoot, DpmEnableDisableAndTheArbiter)
{
    ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
    EXPECT_EQ(seq->arbiter_set(), ARB_F1);
    EXPECT_EQ(rdev->asic->dpm.enable(rdev), -22);
    EXPECT_TRUE(smc->executing());

    rdev->asic->dpm.disable(rdev);
    EXPECT_EQ(smc->messages().back(), 132);
    EXPECT_FALSE(smc->executing());
    EXPECT_EQ(seq->arbiter_set(), ARB_F0);

    ASSERT_EQ(rdev->asic->dpm.enable(rdev), 0) << s->log_text();
    EXPECT_TRUE(smc->executing());
    EXPECT_EQ(seq->arbiter_set(), ARB_F1);
    EXPECT_EQ(smc->running_state().table_offset, 200u) << "the initial state until the first switch";
    no_failures();
}

// A message the SMC refuses stops the switch at its step: the step's line,
// the SMC never halted, nothing uploaded after it.
TEST_F(CaymanBoot, RefusedMessageStopsASwitch)
{
    struct refusal {
        uint8_t message;
        const char* line;
    };
    for (const refusal& r : {refusal{0x41, "DRM Error ni_restrict_performance_levels_before_switch failed\n"},
                             refusal{0x10, "DRM Error rv770_halt_smc failed\n"}}) {
        SCOPED_TRACE(r.line);
        s.reset();   // a fresh board: a refusal lasts
        SetUp();
        ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
        const std::vector<uint8_t> before = state_table();
        const size_t log_at = s->log_text().size();
        smc->refuse(r.message);
        EXPECT_EQ(to_state_of_class(DPM_CLASSIFICATION_UI_BATTERY), -22);
        const std::string log = s->log_text().substr(log_at);
        EXPECT_TRUE(contains(log, r.line)) << log;
        EXPECT_EQ(log.find("failed"), log.rfind("failed")) << "one failing step: " << log;
        EXPECT_EQ(smc->messages().back(), r.message);
        EXPECT_EQ(state_table(), before);
    }
}

}  // namespace
