// Dynamic power management on the bonaire board as a user boots it: the
// states printed and the switch with the option, DPM by default without it;
// the SMC running with DPM on after the boot; switches and forced levels
// through the power-management core, judged by the level the SMC runs and
// the clock it reports from the table it was given; the fan handed to the
// SMC, following the temperature, and taken back at a set speed; the
// thermal state entered and left; malformed power tables leaving a booting
// board.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asic/cik/ci_dpm.h"
#include "asic/cik/ci_smc_table.h"
#include "device/vazodu.h"
#include "display/fbdev.h"
#include "sim/bios/board_bios.h"
#include "sim/gpu/cik/ci_smc.h"
#include "sim/gpu/cik/power.h"
#include "sim/gpu/thermal.h"
#include "tests/boot/dpm_boot.h"
#include "tools/runner/session.h"

namespace {

using dpm_boot::contains;
using sim::gpu::ci_smc_feature;
namespace img = ci_smc_image;

constexpr uint32_t PROFILE_INDEX = 0xC0200014;

TEST(BonaireBootSim, PrintsTheDpmStatesAndSwitches)
{
    dpm_boot::expect_sim_boot_lines(
        "bonaire", {"== power state 0 ==", "\t\tpower level 0    sclk: ", " pcie lanes: ", "switching to power state:"});
}

class BonaireDpmBoot : public testing::Test {
public:
    void SetUp() override
    {
        s = std::make_unique<runner::session>(*sim::boards::find_board("bonaire"));
        smc = s->gpu().find_part<sim::gpu::ci_smc>();
        power = s->gpu().find_part<sim::gpu::cik_power>();
        ASSERT_NE(smc, nullptr);
        ASSERT_NE(power, nullptr);
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
    }
    void no_failures()
    {
        dpm_boot::expect_no_failure_lines(s->board_text() + s->log_text());
        for (const sim::gpu::ci_smc_fault& f : smc->faults())
            ADD_FAILURE() << "the SMC refused an access to its " << f.what << " at 0x" << std::hex << f.address;
    }
    uint32_t smc_reg(uint32_t r)
    {
        auto lock = s->gpu().model_lock();
        return s->gpu().regs().read(sim::gpu::space::smc, r);
    }
    uint32_t running_sclk_level() { return smc_reg(PROFILE_INDEX) >> 16 & 0x1F; }
    // Graphics level i's engine clock in the DPM table the SMC holds.
    uint32_t table_sclk(uint32_t i)
    {
        const std::vector<uint8_t> t = smc->sram(ci_get_pi(rdev)->dpm_table_start, img::TABLE_BYTES);
        return dpm_boot::be(t, img::GRAPHICS_LEVELS + i * img::GRAPHICS_LEVEL_BYTES + img::GL_SCLK, 4);
    }
    bool current_has_class(uint32_t bits) { return (rdev->pm.dpm.current_ps->class_ & bits) != 0; }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
    sim::gpu::ci_smc* smc = nullptr;
    sim::gpu::cik_power* power = nullptr;
};

// Without the option DPM runs: the SMC executes with its DPM features on,
// the arbiter runs set 11, and a second enable is refused.
TEST_F(BonaireDpmBoot, DpmRunsByDefault)
{
    EXPECT_EQ(rdev->pm.pm_method, VAZODU_PM_METHOD_DPM);
    EXPECT_TRUE(smc->executing());
    for (const ci_smc_feature f : {ci_smc_feature::sclk_dpm, ci_smc_feature::mclk_dpm, ci_smc_feature::pcie_dpm,
                                   ci_smc_feature::voltage_control, ci_smc_feature::thermal_control})
        EXPECT_TRUE(smc->feature(f)) << int(f);
    EXPECT_EQ(s->gpu().get(reg32{0x27E8}) & 0xFF, 11u) << "arbiter set 11";
    EXPECT_EQ(rdev->asic->dpm.enable(rdev), -22);
    EXPECT_TRUE(smc->executing());
    no_failures();
}

// The core's switches (battery, then the performance state the user asks
// for; a UVD session ungates UVD's DPM in the SMC and its end gates it
// again), then forced levels: high runs the top enabled engine level, low
// the lowest, auto what the load asks among the enabled ones; the clock the
// SMC reports is that level's in its table.
TEST_F(BonaireDpmBoot, SwitchesAndForcedLevels)
{
    auto expect_running_enabled_level = [&] {
        const ci_power_info* pi = ci_get_pi(rdev);
        const uint32_t level = running_sclk_level();
        EXPECT_NE(pi->sclk_dpm_enable_mask & 1u << level, 0u) << "the SMC runs an enabled level";
        EXPECT_EQ(rdev->asic->dpm.get_current_sclk(rdev), table_sclk(level));
    };
    ASSERT_EQ(dpm_boot::try_switch_to_ui_class(rdev, DPM_CLASSIFICATION_UI_BATTERY), 0) << s->log_text();
    EXPECT_EQ(rdev->pm.dpm.current_ps->class_ & DPM_CLASSIFICATION_UI_MASK, DPM_CLASSIFICATION_UI_BATTERY);
    expect_running_enabled_level();
    dpm_boot::switch_to_user_state(rdev, POWER_STATE_TYPE_PERFORMANCE);
    EXPECT_EQ(rdev->pm.dpm.current_ps->class_ & DPM_CLASSIFICATION_UI_MASK, DPM_CLASSIFICATION_UI_PERFORMANCE);
    expect_running_enabled_level();
    EXPECT_FALSE(smc->feature(ci_smc_feature::uvd_dpm)) << "the late enable gated UVD";
    vazodu_dpm_enable_uvd(rdev, true);
    EXPECT_TRUE(smc->feature(ci_smc_feature::uvd_dpm));
    vazodu_dpm_enable_uvd(rdev, false);
    EXPECT_FALSE(smc->feature(ci_smc_feature::uvd_dpm));

    dpm_boot::switch_to_user_state(rdev, POWER_STATE_TYPE_PERFORMANCE);
    const uint32_t mask = ci_get_pi(rdev)->sclk_dpm_enable_mask;
    ASSERT_NE(mask & (mask - 1), 0u) << "the performance state enables more than one engine level";
    const uint32_t lowest = uint32_t(__builtin_ctz(mask)), highest = 31 - uint32_t(__builtin_clz(mask));
    smc->set_high_load(true);
    struct force_case {
        int level;
        uint32_t index;
    };
    for (const force_case& c : {force_case{2, highest}, force_case{1, lowest}, force_case{0, highest}}) {
        SCOPED_TRACE(c.level);
        ASSERT_EQ(rdev->asic->dpm.force_performance_level(rdev, c.level), 0);
        EXPECT_EQ(running_sclk_level(), c.index);
        EXPECT_EQ(rdev->asic->dpm.get_current_sclk(rdev), table_sclk(c.index));
    }
    smc->set_high_load(false);
    ASSERT_EQ(rdev->asic->dpm.force_performance_level(rdev, 0), 0);
    EXPECT_EQ(running_sclk_level(), lowest) << "auto under a light load";
    no_failures();
}

// The fan: the SMC follows its fan table against the temperature; a static
// speed set through the slots takes the fan back and reads back; automatic
// hands it to the SMC again.
TEST_F(BonaireDpmBoot, FanFollowsTheSmcOrTheSpeedSet)
{
    ASSERT_TRUE(rdev->pm.dpm.fan.ucode_fan_control) << "the board's BIOS hands the fan to the SMC";
    ASSERT_TRUE(power->fan_under_smc());
    EXPECT_TRUE(smc->feature(ci_smc_feature::fan_control));
    uint32_t cool = 0, hot = 0;
    sim::gpu::set_temperature(s->gpu(), 40);
    ASSERT_EQ(rdev->asic->dpm.get_fan_speed_percent(rdev, &cool), 0);
    sim::gpu::set_temperature(s->gpu(), 85);
    ASSERT_EQ(rdev->asic->dpm.get_fan_speed_percent(rdev, &hot), 0);
    EXPECT_LT(cool, hot) << "the fan table runs the fan faster when hot";
    sim::gpu::set_temperature(s->gpu(), 50);

    EXPECT_EQ(rdev->asic->dpm.set_fan_speed_percent(rdev, 60), -22) << "the SMC holds the fan";
    rdev->asic->dpm.fan_ctrl_set_mode(rdev, 1);
    EXPECT_FALSE(power->fan_under_smc());
    EXPECT_EQ(rdev->asic->dpm.fan_ctrl_get_mode(rdev), 1u);
    for (const uint32_t percent : {60u, 25u}) {
        SCOPED_TRACE(percent);
        ASSERT_EQ(rdev->asic->dpm.set_fan_speed_percent(rdev, percent), 0);
        uint32_t read = 0;
        ASSERT_EQ(rdev->asic->dpm.get_fan_speed_percent(rdev, &read), 0);
        EXPECT_NEAR(read, percent, 1u);
    }
    rdev->asic->dpm.fan_ctrl_set_mode(rdev, 0);
    EXPECT_TRUE(power->fan_under_smc());
    EXPECT_EQ(rdev->asic->dpm.fan_ctrl_get_mode(rdev), 0u);
    no_failures();
}

// Thermal: the comparator raises the interrupt the late enable unmasked;
// the core switches to its thermal choice and back when the chip cools.
TEST_F(BonaireDpmBoot, ThermalStateEnteredAndLeft)
{
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    const uint32_t thermal_choice = DPM_CLASSIFICATION_THERMAL | DPM_CLASSIFICATION_ACPI;
    sim::gpu::set_temperature(s->gpu(), 125);
    ASSERT_TRUE(s->m().wait_for([&] { return dpm.thermal_active && current_has_class(thermal_choice); },
                                1'000'000'000ull))
        << s->log_text();
    sim::gpu::set_temperature(s->gpu(), 60);
    ASSERT_TRUE(s->m().wait_for([&] { return !dpm.thermal_active && !current_has_class(thermal_choice); },
                                1'000'000'000ull))
        << s->log_text();
    no_failures();
}

// The memory-controller register sets the SMC switches with: HAWAII 0x67B0
// over memory of revision 3 has its timings corrected at its 125 MHz band
// (0x28A8's low six bits 0x30, 0x2B54 cleared, 0x2A04's low three bits set)
// and its refresh scaled to the engine clock, BONAIRE's are the BIOS's. Judged in the table the SMC holds, at the set of
// the top memory level.
TEST(CiMcRegisterTable, HawaiiCorrectionOnlyWhereItApplies)
{
    struct board_case {
        const char* board;
        bool corrected;
    };
    for (const board_case& c : {board_case{"bonaire", false}, board_case{"hawaii", true}}) {
        SCOPED_TRACE(c.board);
        runner::session s(*sim::boards::find_board(c.board));
        ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
        vazodu_device* rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        ASSERT_TRUE(rdev->dpm_enabled) << s.log_text();
        const ci_power_info* pi = ci_get_pi(rdev);
        const sim::gpu::ci_smc* smc = s.gpu().find_part<sim::gpu::ci_smc>();
        const std::vector<uint8_t> t = smc->sram(pi->mc_reg_table_start, CI_SMC_MC_REG_TABLE_BYTES);
        const ci_dpm_single_table& mclk = pi->dpm_table.mclk_table;
        ASSERT_GT(mclk.count, 0u);
        const uint32_t top = mclk.count - 1;
        EXPECT_EQ(mclk.dpm_levels[top].value, c.corrected ? 125000u : 150000u);
        std::map<uint32_t, uint32_t> set;   // register byte offset -> value
        for (uint32_t k = 0; k < t[0]; ++k)
            set[dpm_boot::be(t, 4 + 4 * k + 2, 2) * 4] = dpm_boot::be(t, 68 + 64 * top + 4 * k, 4);
        ASSERT_TRUE(set.count(0x28A8) && set.count(0x2B54) && set.count(0x2A04));
        EXPECT_EQ((set[0x28A8] & 0x3F) == 0x30, c.corrected);
        EXPECT_EQ(set[0x2B54] == 0, c.corrected);
        EXPECT_EQ((set[0x2A04] & 7) == 7, c.corrected);
        // HAWAII's second memory level runs at the first one's VDDC floor
        // and phases.
        ASSERT_GE(mclk.count, 2u);
        const std::vector<uint8_t> dpm = smc->sram(pi->dpm_table_start, img::TABLE_BYTES);
        auto level_word = [&](uint32_t level, uint32_t field) {
            return dpm_boot::be(dpm, img::MEMORY_LEVELS + level * img::MEMORY_LEVEL_BYTES + field, 4);
        };
        EXPECT_EQ(level_word(1, img::ML_MIN_VDDC) == level_word(0, img::ML_MIN_VDDC), c.corrected);
        if (c.corrected)
            EXPECT_EQ(level_word(1, img::ML_MIN_VDDC_PHASES), level_word(0, img::ML_MIN_VDDC_PHASES));
        // The refresh in the DRAM timings at that memory level (bits 23:16
        // of timing 2): scaled to each engine level's clock on HAWAII, the
        // BIOS program's (0) on BONAIRE.
        const std::vector<uint8_t> arb = smc->sram(pi->arb_table_start, img::ARB_TABLE_BYTES);
        const ci_dpm_single_table& sclk = pi->dpm_table.sclk_table;
        for (uint32_t i = 0; i < sclk.count && i < img::ARB_SCLK_LEVELS; ++i) {
            const size_t e = (i * img::ARB_MCLK_LEVELS + top) * img::ARB_ENTRY_BYTES;
            const uint32_t refresh = dpm_boot::be(arb, e + img::ARB_DRAM_TIMING2, 4) >> 16 & 0xFF;
            EXPECT_EQ(refresh, c.corrected ? (49ull * sclk.dpm_levels[i].value / 125000 - 1) & 0xFF : 0u) << i;
        }
        dpm_boot::expect_no_failure_lines(s.board_text() + s.log_text());
        for (const sim::gpu::ci_smc_fault& f : smc->faults())
            ADD_FAILURE() << "the SMC refused an access to its " << f.what << " at 0x" << std::hex << f.address;
    }
}

// bonaire over malformed power tables: the board boots to "DISPLAY" every
// time, with DPM off or with the bad part left unused, and every state the
// core keeps has its levels; the models record no fault.
TEST(BonairePowerTables, MalformedTablesLeaveABootingBoard)
{
    using sim::bios::powerplay_fault;
    const sim::boards::board& b = *sim::boards::find_board("bonaire");
    enum outcome { dpm_off, dpm_on, either };
    struct table_case {
        const char* what;
        sim::bios::bios_options options;
        outcome dpm;
    };
    auto power = [](powerplay_fault f) {
        sim::bios::bios_options o;
        o.power = f;
        return o;
    };
    sim::bios::bios_options over, empty_video, unknown_leakage, profiling;
    over.clocks_over_arrays = true;
    empty_video.empty_video_tables = true;
    unknown_leakage.leakage_ids_unknown = true;
    profiling.profiling_leakage = true;
    const table_case cases[] = {
        {"truncated", power(powerplay_fault::truncated), dpm_off},
        {"clock index past the array", power(powerplay_fault::clock_index_past_array), either},
        {"non-clock index past the array", power(powerplay_fault::non_clock_index_past_array), either},
        {"arrays outside the table", power(powerplay_fault::arrays_outside_table), dpm_off},
        {"state count overstated", power(powerplay_fault::state_count_overstated), either},
        {"no boot state", power(powerplay_fault::no_boot_state), dpm_off},
        {"zero clocks", power(powerplay_fault::zero_clocks), either},
        {"a state without levels", power(powerplay_fault::state_without_levels), either},
        {"sub-table outside", power(powerplay_fault::sub_table_outside), either},
        {"sub-table count overstated", power(powerplay_fault::sub_table_count_overstated), either},
        {"more distinct clocks than the table holds", over, either},
        {"empty video tables", empty_video, either},
        {"leakage ids unknown", unknown_leakage, either},
        {"leakage by the profiling table", profiling, dpm_on},
    };
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.what);
        runner::session s(b);
        vazodu_device* rdev = dpm_boot::boot_over_rom(s, sim::bios::board_atom_rom(b, c.options).build());
        ASSERT_NE(rdev, nullptr);
        const std::string log = s.log_text();
        if (c.dpm != either)
            EXPECT_EQ(rdev->dpm_enabled, c.dpm == dpm_on) << log;
        for (const sim::gpu::ci_smc_fault& f : s.gpu().find_part<sim::gpu::ci_smc>()->faults())
            ADD_FAILURE() << "the SMC refused an access to its " << f.what << " at 0x" << std::hex << f.address;
        if (!rdev->dpm_enabled)
            continue;
        const vazodu_dpm_info& dpm = rdev->pm.dpm;
        ASSERT_NE(dpm.boot_ps, nullptr);
        for (int i = 0; i < dpm.num_ps; ++i) {
            const ci_ps* ps = ci_get_ps(&dpm.ps[i]);
            ASSERT_NE(ps, nullptr) << i;
            EXPECT_GE(ps->performance_level_count, 1u) << i;
            EXPECT_LE(ps->performance_level_count, CI_MAX_PS_LEVELS) << i;
        }
    }
}

}  // namespace
