// Dynamic power management on the sumo board as a user boots it: the states
// printed and switched to with the option, DPM by default without it,
// switches through the power-management core (performance, battery, UVD,
// the thermal state from the die temperature, and back), forced levels;
// judged by the level registers the clock generator holds and the level it
// runs. Malformed system-information and power tables leave DPM off or drop
// the state, and the display comes up.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "asic/evergreen/sumo_dpm.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/clock_control.h"
#include "framework/drm/core/drm_device.h"
#include "sim/bios/board_bios.h"
#include "sim/bios/powerplay.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/knobs.h"
#include "tests/boot/dpm_boot.h"
#include "tools/runner/session.h"
#include "tests/boot/model_records.h"

namespace {

using dpm_boot::contains;

constexpr reg32 LEVELS_0_3{0x684}, LEVELS_4_7{0x688}, PROFILE_INDEX{0x66C}, CTRL_3{0x6E0}, CTRL_4{0x71C};
constexpr reg32 VOLTAGE_CNTL{0x788};
constexpr uint32_t DPM_ON = 1u << 18;

TEST(SumoBootSim, PrintsTheDpmStatesAndSwitches)
{
    dpm_boot::expect_sim_boot_lines("sumo");
}

class SumoBoot : public testing::Test {
public:
    // The board the fixture boots.
    virtual const char* board() const { return "sumo"; }
    void SetUp() override
    {
        s = std::make_unique<runner::session>(*sim::boards::find_board(board()));
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
    }
    void no_failures()
    {
        dpm_boot::expect_no_failure_lines(s->board_text() + s->log_text());
        expect_model_clean(s->gpu());
    }
    uint32_t reg(reg32 r) { return s->gpu().get(r); }
    uint32_t level_byte(uint32_t i) { return (reg(i < 4 ? LEVELS_0_3 : LEVELS_4_7) >> ((i % 4) * 8)) & 0xFF; }
    uint32_t running() { return (reg(PROFILE_INDEX) >> 15) & 7; }
    uint32_t post_divider(uint32_t sclk)
    {
        atom_clock_dividers d{};
        EXPECT_EQ(vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, sclk, false, &d), 0);
        return d.post_div & 0x7F;
    }
    // The state the core holds in force, as the clock generator has it: one
    // enabled level per level of the state with its BIOS post divider and
    // voltage index, the rest off, the top level (and the boost level of a
    // boost state) in the mask, the lowest level running at low load and
    // the top one at high load.
    void expect_levels_of_current_state()
    {
        const sumo_power_info* pi = sumo_get_pi(rdev);
        ASSERT_NE(pi, nullptr);
        ASSERT_NE(rdev->pm.dpm.current_ps, nullptr);
        EXPECT_EQ(rdev->pm.dpm.current_ps->class_, pi->current_rps.class_);
        const sumo_ps& ps = pi->current_ps;
        const uint32_t n = sumo_level_count(&ps);
        ASSERT_GE(n, 1u);
        EXPECT_TRUE(reg(CTRL_3) & DPM_ON);
        for (uint32_t i = 0; i < SUMO_MAX_HARDWARE_POWERLEVELS; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ((level_byte(i) & 0x80) != 0, i < n);
            if (i >= n)
                continue;
            EXPECT_NE(ps.levels[i].sclk, 0u);
            EXPECT_EQ(level_byte(i) & 0x7F, post_divider(ps.levels[i].sclk));
            EXPECT_EQ((reg(VOLTAGE_CNTL) >> (2 * i)) & 3, ps.levels[i].vddc_index);
        }
        const bool boost = pi->enable_boost && (ps.flags & SUMO_POWERSTATE_FLAGS_BOOST_STATE);
        EXPECT_EQ(reg(CTRL_4) & 0xFF, (1u << (n - 1)) | (boost ? 0x80u : 0u));
        if (boost) {
            EXPECT_EQ(level_byte(SUMO_BOOST_LEVEL) & 0x7F, post_divider(pi->sys_info.boost_sclk));
            EXPECT_EQ((reg(VOLTAGE_CNTL) >> (2 * SUMO_BOOST_LEVEL)) & 3, pi->sys_info.boost_vid_2bit);
        }
        sim::gpu::set_sumo_sclk_load(s->gpu(), true);
        EXPECT_EQ(running(), n - 1);
        EXPECT_EQ(rdev->asic->dpm.get_current_sclk(rdev), ps.levels[n - 1].sclk);
        sim::gpu::set_sumo_sclk_load(s->gpu(), false);
        EXPECT_EQ(running(), 0u);
        EXPECT_EQ(rdev->asic->dpm.get_current_sclk(rdev), ps.levels[0].sclk);
    }
    void to_user_state(uint32_t state) { dpm_boot::switch_to_user_state(rdev, state); }
    bool in_state_of_class(uint32_t class_bits)
    {
        const vazodu_ps* ps = rdev->pm.dpm.current_ps;
        return ps && (ps->class_ & class_bits) == class_bits;
    }
    // The die at `celsius`; true once the core holds a state of the class.
    bool temperature_brings(int celsius, uint32_t class_bits)
    {
        sim::gpu::set_evergreen_temperature(s->gpu(), celsius);
        return s->m().wait_for([&] { return in_state_of_class(class_bits); }, 1'000'000'000ull);
    }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
};

// The records init builds from the board's tables: the system information
// (boot, minimum and boost clocks, thermal limits, the mapping tables) and
// the power table's states, levels at their clock entries' clocks, voltage
// indices and TDP limits, the boot state at the boot level.
TEST_F(SumoBoot, InitReadsTheBoardsTables)
{
    const sumo_power_info* pi = sumo_get_pi(rdev);
    ASSERT_NE(pi, nullptr);
    const sumo_sys_info& si = pi->sys_info;
    EXPECT_EQ(si.bootup_sclk, 60000u);
    EXPECT_EQ(si.min_sclk, 15000u);
    EXPECT_EQ(si.htc_tmp_lmt, 90u);
    EXPECT_EQ(si.htc_hyst_lmt, 5u);
    EXPECT_EQ(pi->thermal_auto_throttling, 90u);
    EXPECT_EQ(si.bootup_nb_voltage_index, 2u);
    EXPECT_EQ(si.num_display_clocks, 2u);
    EXPECT_EQ(si.boost_sclk, 66000u);
    EXPECT_EQ(si.boost_vid_2bit, 3u);
    EXPECT_EQ(si.sclk_dpm_tdp_limit_boost, 25u);
    EXPECT_TRUE(pi->enable_boost);
    ASSERT_EQ(si.sclk_voltage_mapping_table.num_max_dpm_entries, 4u);
    ASSERT_EQ(si.vid_mapping_table.num_entries, 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(si.sclk_voltage_mapping_table.entries[i].sclk_frequency, 15000u * (i + 1));
        EXPECT_EQ(si.vid_mapping_table.entries[i].vid_2bit, i);
        EXPECT_EQ(si.vid_mapping_table.entries[i].vid_7bit, 52u - 8 * i);
    }
    EXPECT_EQ(pi->boot_pl.sclk, 60000u);
    EXPECT_EQ(pi->boot_pl.vddc_index, 2u);

    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    ASSERT_EQ(dpm.num_ps, 6);
    ASSERT_NE(dpm.boot_ps, nullptr);
    const auto* boot = static_cast<const sumo_ps*>(dpm.boot_ps->ps_priv);
    ASSERT_EQ(boot->num_levels, 1u);
    EXPECT_EQ(boot->levels[0].sclk, pi->boot_pl.sclk);
    ASSERT_NE(dpm.uvd_ps, nullptr);
    EXPECT_EQ(dpm.uvd_ps->vclk, 53300u);
    EXPECT_EQ(dpm.uvd_ps->dclk, 40000u);
    const vazodu_ps* performance = nullptr;
    for (int i = 0; i < dpm.num_ps; ++i)
        if ((dpm.ps[i].class_ & DPM_CLASSIFICATION_UI_MASK) == DPM_CLASSIFICATION_UI_PERFORMANCE)
            performance = &dpm.ps[i];
    ASSERT_NE(performance, nullptr);
    const auto* ps = static_cast<const sumo_ps*>(performance->ps_priv);
    ASSERT_EQ(ps->num_levels, 3u);
    const sumo_pl want[] = {{15000, 0, 5, 4, 0, 10}, {30000, 1, 5, 4, 0, 15}, {60000, 3, 5, 4, 0, 25}};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ps->levels[i].sclk, want[i].sclk);
        EXPECT_EQ(ps->levels[i].vddc_index, want[i].vddc_index);
        EXPECT_EQ(ps->levels[i].ds_divider_index, want[i].ds_divider_index);
        EXPECT_EQ(ps->levels[i].ss_divider_index, want[i].ss_divider_index);
        EXPECT_EQ(ps->levels[i].sclk_dpm_tdp_limit, want[i].sclk_dpm_tdp_limit);
    }
    EXPECT_EQ(rdev->asic->dpm.get_mclk(rdev, false), si.bootup_uma_clk);
}

// The switches on each chip of the class: PALM and SUMO2 with their own
// gating and SMU paths.
class SumoClassBoot : public SumoBoot, public testing::WithParamInterface<const char*> {
public:
    const char* board() const override { return GetParam(); }
};

TEST_P(SumoClassBoot, DpmSwitches)
{
    ASSERT_EQ(rdev->pm.pm_method, VAZODU_PM_METHOD_DPM);
    ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
    expect_levels_of_current_state();

    to_user_state(POWER_STATE_TYPE_PERFORMANCE);
    EXPECT_TRUE(in_state_of_class(DPM_CLASSIFICATION_UI_PERFORMANCE));
    EXPECT_EQ(sumo_level_count(&sumo_get_pi(rdev)->current_ps), 3u);
    expect_levels_of_current_state();

    to_user_state(POWER_STATE_TYPE_BATTERY);
    EXPECT_TRUE(in_state_of_class(DPM_CLASSIFICATION_UI_BATTERY));
    expect_levels_of_current_state();

    vazodu_dpm_enable_uvd(rdev, true);
    EXPECT_TRUE(in_state_of_class(DPM_CLASSIFICATION_UVDSTATE));
    EXPECT_EQ(rdev->pm.dpm.current_ps->vclk, 53300u);
    expect_levels_of_current_state();
    vazodu_dpm_enable_uvd(rdev, false);
    EXPECT_TRUE(in_state_of_class(DPM_CLASSIFICATION_UI_BATTERY));
    expect_levels_of_current_state();

    // The die past 120 degrees raises the interrupt the late enable asked
    // for: the thermal state at its one level, until it cools below 90.
    to_user_state(POWER_STATE_TYPE_PERFORMANCE);
    ASSERT_EQ((reg(reg32{0x734}) >> 8) & 0xFF, 120u + 49u);
    ASSERT_EQ((reg(reg32{0x734}) >> 16) & 0xFF, 90u + 49u);
    EXPECT_TRUE(temperature_brings(125, DPM_CLASSIFICATION_THERMAL)) << s->log_text();
    EXPECT_TRUE(rdev->pm.dpm.thermal_active);
    expect_levels_of_current_state();
    EXPECT_TRUE(temperature_brings(60, DPM_CLASSIFICATION_UI_PERFORMANCE)) << s->log_text();
    EXPECT_FALSE(rdev->pm.dpm.thermal_active);
    expect_levels_of_current_state();
    no_failures();
}

TEST_F(SumoBoot, ForcedLevels)
{
    to_user_state(POWER_STATE_TYPE_PERFORMANCE);
    const sumo_ps& ps = sumo_get_pi(rdev)->current_ps;
    const uint32_t n = sumo_level_count(&ps);
    ASSERT_EQ(n, 3u);
    sim::gpu::set_sumo_sclk_load(s->gpu(), false);
    struct force_case {
        int level;
        uint32_t index;
    };
    for (const force_case& c : {force_case{2, n - 1}, force_case{1, 0}}) {
        SCOPED_TRACE(c.level);
        ASSERT_EQ(rdev->asic->dpm.force_performance_level(rdev, c.level), 0);
        EXPECT_EQ(running(), c.index);
        EXPECT_EQ(rdev->asic->dpm.get_current_sclk(rdev), ps.levels[c.index].sclk);
        for (uint32_t i = 0; i < n; ++i)
            EXPECT_EQ((level_byte(i) & 0x80) != 0, i == c.index) << i;
    }
    ASSERT_EQ(rdev->asic->dpm.force_performance_level(rdev, 0), 0);
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_TRUE(level_byte(i) & 0x80) << i;
    sim::gpu::set_sumo_sclk_load(s->gpu(), true);
    EXPECT_EQ(running(), n - 1);
    no_failures();
}

// ---- malformed tables ----

using sim::bios::powerplay_fault;

struct table_case {
    const char* name;
    powerplay_fault power = powerplay_fault::none;
    uint32_t igp_cut = 0;           // the system information cut to this size
    uint8_t igp_revision = 0;       // or given another content revision
};

const table_case TABLE_CASES[] = {
    {"IgpTruncatedInTheSclkList", powerplay_fault::none, 220},
    {"IgpTruncatedBeforeTheBoostFigures", powerplay_fault::none, 300},
    {"IgpOfAnotherRevision", powerplay_fault::none, 0, 7},
    {"ClockIndexPastTheArray", powerplay_fault::clock_index_past_array},
    {"NonClockIndexPastTheArray", powerplay_fault::non_clock_index_past_array},
    {"ArraysOutsideTheTable", powerplay_fault::arrays_outside_table},
    {"StateCountOverstated", powerplay_fault::state_count_overstated},
    {"Truncated", powerplay_fault::truncated},
    {"NoBootState", powerplay_fault::no_boot_state},
    {"ZeroClocks", powerplay_fault::zero_clocks},
};

// The sumo board booted with `rom` for its BIOS.
std::unique_ptr<runner::session> boot_with(const sim::bios::atom_rom& rom)
{
    const sim::boards::board& b = *sim::boards::find_board("sumo");
    const std::vector<uint8_t> image = rom.build();
    auto s = std::make_unique<runner::session>(b);
    s->gpu().set_rom(image);
    std::memcpy(s->m().ram() + sim::boards::VGA_SHADOW, image.data(), image.size());
    EXPECT_NE(s->load("-l /boot.log"), 0u) << s->board_text() << s->log_text();
    return s;
}

// The system information with bytes at `at` replaced.
sim::bios::table_bytes patched_igp(std::initializer_list<std::pair<uint32_t, uint8_t>> bytes)
{
    const sim::bios::table_bytes whole = sim::bios::board_igp_info(*sim::boards::find_board("sumo"), 0);
    std::vector<uint8_t> data = whole.data();
    for (const auto& [at, value] : bytes)
        data.at(at) = value;
    sim::bios::table_bytes t(whole.frev(), whole.crev(), data.size());
    t.bytes(0, data);
    return t;
}

// Thermal limits of 0 stand for 203 and 5 degrees; a limit not above the
// hysteresis is reported, and DPM runs on either.
TEST(SumoBootIgp, ThermalLimits)
{
    constexpr const char* MESSAGE = "The htcTmpLmt should be larger than htcHystLmt.";
    struct limit_case {
        uint8_t limit, hysteresis;
        uint32_t want_limit, want_hysteresis;
        bool message;
    };
    for (const limit_case& c : {limit_case{0, 0, 203, 5, false}, limit_case{5, 5, 5, 5, true}}) {
        SCOPED_TRACE(int(c.limit));
        const sim::boards::board& b = *sim::boards::find_board("sumo");
        auto s = boot_with(sim::bios::board_atom_rom(b).data_table(
            atom::DATA_INTEGRATED_SYSTEM_INFO, patched_igp({{66, c.limit}, {67, c.hysteresis}})));
        vazodu_device* rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
        const sumo_power_info* pi = sumo_get_pi(rdev);
        EXPECT_EQ(pi->sys_info.htc_tmp_lmt, c.want_limit);
        EXPECT_EQ(pi->sys_info.htc_hyst_lmt, c.want_hysteresis);
        EXPECT_EQ((s->gpu().get(CTRL_3) >> 8) & 0x1FF, c.want_limit + 49) << "the throttling threshold";
        EXPECT_EQ(contains(s->log_text(), MESSAGE), c.message) << s->log_text();
    }
}

class SumoBootTables : public testing::TestWithParam<table_case> {};

TEST_P(SumoBootTables, DpmOffOrTheStateDropped)
{
    const table_case& c = GetParam();
    const sim::boards::board& b = *sim::boards::find_board("sumo");
    sim::bios::atom_rom rom = sim::bios::board_atom_rom(b);
    if (c.power != powerplay_fault::none)
        rom.data_table(atom::DATA_POWERPLAY_INFO, sim::bios::board_power_table(b, c.power));
    if (c.igp_cut)
        rom.data_table(atom::DATA_INTEGRATED_SYSTEM_INFO, sim::bios::board_igp_info(b, c.igp_cut));
    if (c.igp_revision) {
        const sim::bios::table_bytes same = patched_igp({});
        sim::bios::table_bytes other(same.frev(), c.igp_revision, same.data().size());
        other.bytes(0, same.data());
        rom.data_table(atom::DATA_INTEGRATED_SYSTEM_INFO, other);
    }
    const std::unique_ptr<runner::session> booted = boot_with(rom);
    ASSERT_FALSE(HasFailure());
    runner::session& s = *booted;
    const std::string log = s.log_text();
    EXPECT_TRUE(s.display_registered());
    expect_model_clean(s.gpu());
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    EXPECT_EQ(contains(log, "Unsupported IGP table: 1 7"), c.igp_revision == 7) << log;
    if (!rdev->dpm_enabled) {
        EXPECT_TRUE(contains(log, "dpm initialization failed")) << log;
        EXPECT_FALSE(s.gpu().get(CTRL_3) & DPM_ON);
        return;
    }
    // DPM runs on the states that are whole: each with levels and a record.
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    ASSERT_NE(dpm.boot_ps, nullptr);
    for (int i = 0; i < dpm.num_ps; ++i) {
        const auto* ps = static_cast<const sumo_ps*>(dpm.ps[i].ps_priv);
        ASSERT_NE(ps, nullptr) << i;
        EXPECT_GE(sumo_level_count(ps), 1u) << i;
    }
    EXPECT_TRUE(s.gpu().get(CTRL_3) & DPM_ON);
}

INSTANTIATE_TEST_SUITE_P(Sumo, SumoClassBoot, testing::Values("palm", "sumo", "sumo2"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

INSTANTIATE_TEST_SUITE_P(Sumo, SumoBootTables, testing::ValuesIn(TABLE_CASES),
                         [](const testing::TestParamInfo<table_case>& info) { return std::string(info.param.name); });

}  // namespace
