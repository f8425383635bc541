// Dynamic power management on the cypress board as a user boots it: the
// states printed and switched to with the option, DPM by default without
// it, and switches through the power-management core (battery, performance,
// UVD and back, forced levels) judged by what the SMC holds at the addresses
// its firmware's header gives, read with this test's own big-endian decoder,
// and by the level the SMC runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/evergreen/dpm.h"
#include "asic/rv770/dpm.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/clock_control.h"
#include "framework/drm/core/drm_device.h"
#include "sim/gpu/evergreen/mc_sequencer.h"
#include "sim/gpu/rv770/smc.h"
#include "tests/boot/dpm_boot.h"
#include "tools/runner/session.h"

namespace {

using dpm_boot::contains;

uint32_t be(const std::vector<uint8_t>& v, size_t at, int n)
{
    uint32_t x = 0;
    for (int i = 0; i < n; ++i)
        x = x << 8 | v[at + i];
    return x;
}

TEST(CypressBootSim, PrintsTheDpmStatesAndSwitches) { dpm_boot::expect_sim_boot_lines("cypress"); }

class CypressBoot : public testing::Test {
public:
    // The board the fixture boots.
    virtual const char* board() const { return "cypress"; }
    void SetUp() override
    {
        boot({});
    }
    // Boots the board; `rom` replaces its BIOS image (in the ROM and the
    // shadow the driver reads) when not empty.
    void boot(const std::vector<uint8_t>& rom)
    {
        s.reset();
        s = std::make_unique<runner::session>(*sim::boards::find_board(board()));
        dpm_boot::install_rom(*s, rom);
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->log_text();
        ASSERT_TRUE(s->display_registered()) << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        smc = s->gpu().find_part<sim::gpu::rv770_smc>();
        seq = s->gpu().find_part<sim::gpu::mc_sequencer>();
        ASSERT_NE(smc, nullptr);
        ASSERT_NE(seq, nullptr);
    }
    void no_failures()
    {
        const std::string log = s->board_text() + s->log_text();
        dpm_boot::expect_no_failure_lines(log);
    }
    // The driver state in SMC memory against the state in force and the
    // BIOS's engine dividers, and the MC register table's driver sets
    // against the bands the BIOS gave.
    void expect_smc_holds_current_state()
    {
        const vazodu_ps* current = rdev->pm.dpm.current_ps;
        ASSERT_NE(current, nullptr);
        const rv7xx_ps* ps = static_cast<const rv7xx_ps*>(current->ps_priv);
        const rv7xx_pl* levels[] = {&ps->low, &ps->medium, &ps->high};
        const evergreen_power_info* eg = evergreen_get_pi(rdev);
        const uint32_t table = smc->sram_dword(0x10C), mc = smc->sram_dword(0x120);
        const std::vector<uint8_t> state = smc->sram(table + 744, 280);
        EXPECT_EQ(state[0] & 1, (current->caps & 0x4000) ? 0 : 1);
        const sim::gpu::smc_state running = smc->running_state();
        ASSERT_TRUE(running.valid);
        EXPECT_EQ(running.table_offset, 744u);
        const std::vector<uint8_t> mc_table = smc->sram(mc, 388);
        const cypress_mc_reg_table& t = eg->mc_reg_table;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const size_t l = 4 + 92 * size_t(i);
            EXPECT_EQ(state[l + 0], 11 + i);
            EXPECT_EQ(state[l + 1], eg->dynamic_ac_timing ? 2 + i : 0);
            EXPECT_EQ(be(state, l + 16 + 20, 4), levels[i]->sclk);
            // The engine PLL words from the BIOS's dividers for the clock:
            // reference divider bits 4-9 and post divider 20-26 of the first
            // word, feedback divider 0-25 of the third.
            atom_clock_dividers d{};
            ASSERT_EQ(vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, levels[i]->sclk, false, &d), 0);
            const uint32_t spll = be(state, l + 16, 4), spll_3 = be(state, l + 16 + 8, 4);
            EXPECT_EQ(spll >> 4 & 0x3F, d.ref_div);
            EXPECT_EQ(spll >> 20 & 0x7F, d.post_div);
            EXPECT_EQ(spll_3 & 0x3FFFFFF, uint32_t(uint64_t(levels[i]->sclk) * (d.ref_div + 1) * d.post_div * 16384 /
                                                   rdev->clock.spll.reference_freq));
            EXPECT_EQ(be(state, l + 40 + 32, 4), levels[i]->mclk);
            // Without a regulator the driver controls there is no step.
            if (eg->rv7xx.voltage_control)
                EXPECT_GE(be(state, l + 76, 2), levels[i]->vddc);
            else
                EXPECT_EQ(be(state, l + 76, 2), 0u);
            EXPECT_EQ(running.levels[i].sclk, levels[i]->sclk);
            EXPECT_EQ(running.levels[i].mclk, levels[i]->mclk);
            if (!eg->dynamic_ac_timing)
                continue;
            dpm_boot::expect_mc_set_of_level(mc_table, t, levels[i]->mclk, 68, 64, 2 + i);
        }
        EXPECT_TRUE(seq->using_s0());
    }
    void to_user_state(uint32_t state) { dpm_boot::switch_to_user_state(rdev, state); }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
    sim::gpu::rv770_smc* smc = nullptr;
    sim::gpu::mc_sequencer* seq = nullptr;
};

// Without the option DPM runs and no step fails.
TEST_F(CypressBoot, DpmRunsByDefault)
{
    EXPECT_EQ(rdev->pm.pm_method, VAZODU_PM_METHOD_DPM);
    EXPECT_TRUE(rdev->dpm_enabled) << s->log_text();
    EXPECT_TRUE(smc->executing());
    no_failures();
}

// The switches on each discrete Evergreen chip: CEDAR's DDR3 and one memory
// channel, the others' GDDR5, REDWOOD as a notebook part.
class EvergreenDpmBoot : public CypressBoot, public testing::WithParamInterface<const char*> {
public:
    const char* board() const override { return GetParam(); }
};

TEST_P(EvergreenDpmBoot, DpmSwitches)
{
    ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
    expect_smc_holds_current_state();
    dpm_boot::run_switch_steps(rdev, [&] { return s->log_text(); }, [&](uint32_t) { expect_smc_holds_current_state(); });

    const rv7xx_ps* ps = static_cast<const rv7xx_ps*>(rdev->pm.dpm.current_ps->ps_priv);
    const uint32_t sclks[] = {ps->low.sclk, ps->medium.sclk, ps->high.sclk};
    dpm_boot::expect_forced_levels(rdev, smc, 2, [&](uint32_t i) { return sclks[i]; });
    no_failures();
}

// Malformed power, voltage and memory tables: the display registers, and
// DPM is off (a state or entry outside the table, or no boot state, refuses
// the whole table), or runs without the states whose levels have no clocks,
// or without the spoiled table's part (voltage steps, per-range memory
// timings); a spoiled sub-table the family does not read changes nothing. What the driver keeps the SMC holds, before and after a switch.
TEST_F(CypressBoot, MalformedTablesLeaveDpmOffOrDropTheState)
{
    using sim::bios::powerplay_fault;
    const int all_states = rdev->pm.dpm.num_ps;
    enum outcome { dpm_off, state_dropped, no_voltage_steps, no_ac_timing, unused_part };
    struct spoil_case {
        const char* what;
        std::vector<uint8_t> rom;
        outcome expected;
    };
    const auto power_table = [](powerplay_fault f) { return dpm_boot::with_power_table("cypress", f); };
    const auto spoiled = [](uint8_t table, size_t keep, bool ones) {
        return dpm_boot::spoiled_table("cypress", table, keep, ones);
    };
    const spoil_case cases[] = {
        {"clock index past the array", power_table(powerplay_fault::clock_index_past_array), dpm_off},
        {"arrays outside the table", power_table(powerplay_fault::arrays_outside_table), dpm_off},
        {"state entries of 0 bytes", power_table(powerplay_fault::zero_entry_size), dpm_off},
        {"state count overstated", power_table(powerplay_fault::state_count_overstated), dpm_off},
        {"truncated power table", power_table(powerplay_fault::truncated), dpm_off},
        {"non-clock index past the array", power_table(powerplay_fault::non_clock_index_past_array), dpm_off},
        {"no boot state", power_table(powerplay_fault::no_boot_state), dpm_off},
        {"sub-table outside", power_table(powerplay_fault::sub_table_outside), unused_part},
        {"sub-table count overstated", power_table(powerplay_fault::sub_table_count_overstated), unused_part},
        {"zero clocks", power_table(powerplay_fault::zero_clocks), state_dropped},
        {"17 levels", power_table(powerplay_fault::levels_over_16), state_dropped},
        {"voltage table cut short", spoiled(atom::DATA_VOLTAGE_OBJECT_INFO, 6, false), no_voltage_steps},
        {"voltage table all ones", spoiled(atom::DATA_VOLTAGE_OBJECT_INFO, 4096, true), no_voltage_steps},
        {"memory table cut short", spoiled(atom::DATA_VRAM_INFO, 6, false), no_ac_timing},
        {"memory table all ones", spoiled(atom::DATA_VRAM_INFO, 4096, true), no_ac_timing},
    };
    for (const spoil_case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.rom.empty());
        boot(c.rom);
        if (HasFatalFailure())
            return;
        if (c.expected == dpm_off) {
            EXPECT_FALSE(rdev->dpm_enabled) << s->log_text();
            EXPECT_EQ(rdev->pm.dpm.num_ps, 0);
            EXPECT_FALSE(smc->running_state().valid && smc->running_state().table_offset == 744)
                << "the SMC runs no driver state";
            continue;
        }
        ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
        const evergreen_power_info* eg = evergreen_get_pi(rdev);
        EXPECT_EQ(rdev->pm.dpm.num_ps < all_states, c.expected == state_dropped);
        EXPECT_EQ(eg->rv7xx.voltage_control, c.expected != no_voltage_steps);
        EXPECT_EQ(eg->dynamic_ac_timing, c.expected != no_ac_timing);
        for (int i = 0; i < rdev->pm.dpm.num_ps; ++i) {
            const rv7xx_ps* ps = static_cast<const rv7xx_ps*>(rdev->pm.dpm.ps[i].ps_priv);
            ASSERT_NE(ps, nullptr) << i;
            EXPECT_NE(ps->low.sclk, 0u) << i;
            EXPECT_NE(ps->high.sclk, 0u) << i;
        }
        expect_smc_holds_current_state();
        to_user_state(POWER_STATE_TYPE_PERFORMANCE);
        expect_smc_holds_current_state();
        no_failures();
    }
}

INSTANTIATE_TEST_SUITE_P(Evergreen, EvergreenDpmBoot, testing::Values("cedar", "redwood", "juniper", "cypress", "hemlock"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
