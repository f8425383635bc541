// Dynamic power management on the aruba board as a user boots it: the
// states printed and switched to with the option, DPM by default without
// it, and switches through the power-management core (battery, performance,
// UVD, the thermal state from the temperature knob, and back) judged by the
// level records the SMU holds at SMC 0x1f000, decoded here field by field
// and checked against the board's tables, and by the level the SMU runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asic/ni/trinity_dpm.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/clock_control.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "host/lib/reg.h"
#include "sim/bios/board_bios.h"
#include "sim/bios/powerplay.h"
#include "sim/boards/board.h"
#include "sim/gpu/evergreen/knobs.h"
#include "sim/gpu/trinity/smu.h"
#include "tests/boot/dpm_boot.h"
#include "tools/runner/session.h"
#include "tests/boot/model_records.h"

namespace {

using dpm_boot::contains;

// The board's engine clocks (a quarter, half, three quarters and all of
// 800 MHz) and the 7-bit VIDs of their voltage indices 0..3; the UVD
// state's divider ids: entry 1's for the low ones, entry 0's for the high.
constexpr uint32_t SCLK[4] = {20000, 40000, 60000, 80000};
constexpr uint32_t VID7[4] = {52, 44, 36, 28};
constexpr uint32_t MIN_SCLK = 20000;
constexpr uint32_t UVD_DIVIDERS = 0x30 | 0x28 << 8 | 0x34 << 16 | 0x2C << 24;

TEST(ArubaBootSim, PrintsTheDpmStatesAndSwitches)
{
    dpm_boot::expect_sim_boot_lines("aruba");
}

// One level record as this test reads it.
struct record {
    uint32_t enabled, post_div, vid, reserved;
    uint32_t ds, ss, display_wm, vce_wm;
    uint32_t nb_slow, force_nb, activity, power_down_div;
};

class ArubaBoot : public testing::Test {
public:
    void SetUp() override
    {
        s = std::make_unique<runner::session>(*sim::boards::find_board("aruba"));
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        smu = s->gpu().find_part<sim::gpu::trinity_smu>();
        ASSERT_NE(smu, nullptr);
    }
    void no_failures()
    {
        dpm_boot::expect_no_failure_lines(s->board_text() + s->log_text());
    }
    uint32_t smc(uint32_t reg) { return s->gpu().get(sim::gpu::space::smc, reg); }
    record read_record(uint32_t i)
    {
        const uint32_t base = 0x1F000 + 32 * i;
        const uint32_t w0 = smc(base), w1 = smc(base + 4), w3 = smc(base + 0x0C), w4 = smc(base + 0x10);
        const uint32_t w5 = smc(base + 0x14);
        return {w0 & 0xFF,        w0 >> 8 & 0xFF,  w0 >> 16 & 0xFF,  w0 >> 24,         w1 & 0xFF, w1 >> 8 & 0xFF,
                w1 >> 16 & 0xFF, w1 >> 24 & 0xFF, w3 & 0xFF,        w3 >> 8 & 0xFF,   w4 & 0xFF, w5 >> 16 & 0xFF};
    }
    // The records hold the state in force: `sclks` are indices into the
    // board's engine clocks; `top_nb_slow` is the top level's north-bridge
    // permission.
    void expect_records(const std::vector<uint32_t>& sclks, uint32_t top_nb_slow)
    {
        const size_t n = sclks.size();
        for (uint32_t i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            const record r = read_record(i);
            if (i >= n) {
                EXPECT_EQ(r.enabled, 0u) << "a level past the state's is off";
                continue;
            }
            const uint32_t sclk = SCLK[sclks[i]];
            atom_clock_dividers d{};
            ASSERT_EQ(vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, sclk, false, &d), 0);
            EXPECT_EQ(r.enabled, 1u);
            EXPECT_EQ(r.post_div, d.post_div);
            EXPECT_EQ(r.power_down_div, d.post_div / 2);
            EXPECT_EQ(r.vid, VID7[sclks[i]]);
            EXPECT_EQ(r.reserved, 0u);
            uint32_t id = 5;
            while (id > 0 && (sclk >> id) < MIN_SCLK)
                --id;
            EXPECT_EQ(r.ds, id);
            EXPECT_EQ(r.ss, id);
            const uint32_t display_wm = i == 0 ? 0 : n == 2 ? 1 : sclk >= 30000;
            EXPECT_EQ(r.display_wm, display_wm);
            EXPECT_EQ(r.vce_wm, SCLK[sclks[0]] < 20000 ? 1u : 0u);
            EXPECT_EQ(r.nb_slow, i + 1 == n ? top_nb_slow : 1u);
            EXPECT_EQ(r.force_nb, 0u);
            EXPECT_EQ(r.activity, 30u);
        }
        EXPECT_TRUE(smu->dpm_running());
        EXPECT_LT(smu->current_level(), n);
    }
    void to_user_state(uint32_t state) { dpm_boot::switch_to_user_state(rdev, state); }
    int to_state_of_class(uint32_t ui) { return dpm_boot::try_switch_to_ui_class(rdev, ui); }
    bool current_has_class(uint32_t bits) { return (rdev->pm.dpm.current_ps->class_ & bits) != 0; }
    size_t messages(uint32_t id)
    {
        size_t n = 0;
        for (const auto& m : smu->messages())
            n += m.id == id;
        return n;
    }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
    sim::gpu::trinity_smu* smu = nullptr;
};

TEST_F(ArubaBoot, DpmRunsByDefault)
{
    EXPECT_EQ(rdev->pm.pm_method, VAZODU_PM_METHOD_DPM);
    EXPECT_TRUE(rdev->dpm_enabled) << s->log_text();
    EXPECT_TRUE(smu->dpm_running());
    for (const auto& m : smu->messages())
        EXPECT_TRUE(m.locked || m.id == 0x112 || m.id == 0x41) << std::hex << m.id << " sent without the SMU lock";
    EXPECT_FALSE(smu->locked()) << "the lock is given back";
    no_failures();
}

TEST_F(ArubaBoot, DpmSwitches)
{
    ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
    // One display: the core's pick is the performance state.
    expect_records({0, 1, 3}, 1);
    EXPECT_EQ(smc(0x1F5F8) & 0xFF, 0x61u) << "north-bridge P-states 1, 0, 2, 1";

    ASSERT_EQ(to_state_of_class(DPM_CLASSIFICATION_UI_BATTERY), 0) << s->log_text();
    expect_records({0, 1}, 0);
    EXPECT_EQ(smc(0x1F5F8) & 0xFF, 0xB7u) << "battery: the north bridge may go low (3, 1, 3, 2)";

    to_user_state(POWER_STATE_TYPE_PERFORMANCE);
    EXPECT_EQ(rdev->pm.dpm.current_ps->class_ & DPM_CLASSIFICATION_UI_MASK, uint32_t(DPM_CLASSIFICATION_UI_PERFORMANCE));
    expect_records({0, 1, 3}, 1);

    // UVD: a lower top clock leaves the UVD dividers alone; coming from the
    // battery state (lower still) they are taken.
    ASSERT_EQ(to_state_of_class(DPM_CLASSIFICATION_UI_BATTERY), 0);
    vazodu_dpm_enable_uvd(rdev, true);
    ASSERT_TRUE(current_has_class(DPM_CLASSIFICATION_UVDSTATE));
    expect_records({1, 2}, 0);
    EXPECT_EQ(smc(0x1F1A0), UVD_DIVIDERS);
    EXPECT_EQ(smu->uvd_dividers(), UVD_DIVIDERS);
    EXPECT_EQ(smc(0x1F5F8) & 0xFF, 0xA6u) << "HD video forces the north bridge high (2, 1, 2, 2)";
    vazodu_dpm_enable_uvd(rdev, false);
    EXPECT_FALSE(current_has_class(DPM_CLASSIFICATION_UVDSTATE));
    expect_records({0, 1, 3}, 1);

    // Thermal: the comparator at 0x738 raises the interrupt, the core
    // switches to the thermal state and back when the chip cools.
    EXPECT_EQ(s->gpu().get(reg32{0x738}) & 0xFFFF, 0x8BA9u) << "120 and 90 degrees, each + 49";
    sim::gpu::set_evergreen_temperature(s->gpu(), 125);
    ASSERT_TRUE(s->m().wait_for([&] { return current_has_class(DPM_CLASSIFICATION_THERMAL); }, 1'000'000'000ull))
        << s->log_text();
    expect_records({0}, 1);
    sim::gpu::set_evergreen_temperature(s->gpu(), 60);
    ASSERT_TRUE(s->m().wait_for([&] { return !current_has_class(DPM_CLASSIFICATION_THERMAL); }, 1'000'000'000ull))
        << s->log_text();
    expect_records({0, 1, 3}, 1);
    no_failures();
}

TEST_F(ArubaBoot, ForcedLevelsShowInTheRunningLevel)
{
    ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
    smu->set_load_level(2);
    EXPECT_EQ(smu->current_level(), 2u);
    EXPECT_EQ(rdev->asic->dpm.get_current_sclk(rdev), SCLK[3]);

    EXPECT_EQ(rdev->asic->dpm.force_performance_level(rdev, 2), -EINVAL) << "the high level is refused";
    EXPECT_EQ(smu->current_level(), 2u);

    ASSERT_EQ(rdev->asic->dpm.force_performance_level(rdev, 1), 0);
    EXPECT_EQ(smu->current_level(), 0u) << "the top two levels off";
    EXPECT_EQ(rdev->asic->dpm.get_current_sclk(rdev), SCLK[0]);
    EXPECT_EQ(rdev->pm.dpm.forced_level, 1u);

    const size_t before = messages(0x112);
    ASSERT_EQ(rdev->asic->dpm.force_performance_level(rdev, 0), 0);
    EXPECT_EQ(messages(0x112) - before, 3u) << "auto: one message per level";
    EXPECT_EQ(smu->current_level(), 2u);
    EXPECT_EQ(rdev->asic->dpm.get_current_sclk(rdev), SCLK[3]);
    no_failures();
}

// The requested state's copy as pre-set leaves it: engine clocks below the
// minimum raised to the mapping table's first clock at or above it (0 and
// a message when there is none), VCE raising every level to its clock, the
// thermal state capped at the running state's first level.
TEST_F(ArubaBoot, PreSetAdjustsTheRequestedState)
{
    ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
    trinity_power_info* pi = trinity_get_pi(rdev);
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    vazodu_ps* saved = dpm.requested_ps;
    const uint32_t saved_min = pi->sys_info.min_sclk;
    trinity_ps ps{};
    vazodu_ps rps{};
    rps.class_ = DPM_CLASSIFICATION_UI_PERFORMANCE;
    rps.ps_priv = &ps;
    dpm.requested_ps = &rps;

    struct min_case {
        uint32_t min, sclk, adjusted;
        bool message;
    };
    for (const min_case& c : {min_case{20000, 5000, 20000, false}, min_case{30000, 5000, 40000, false},
                              min_case{90000, 5000, 0, true}}) {
        SCOPED_TRACE(c.min);
        pi->sys_info.min_sclk = c.min;
        ps = {};
        ps.level_count = 2;
        ps.levels[0].sclk = c.sclk;
        ps.levels[1].sclk = 80000;
        const size_t before = s->log_text().size();
        ASSERT_EQ(rdev->asic->dpm.pre_set_power_state(rdev), 0);
        EXPECT_EQ(pi->requested_ps.levels[0].sclk, c.adjusted);
        EXPECT_EQ(pi->requested_ps.levels[0].deep_sleep_divider_id, 0u);
        EXPECT_EQ(contains(s->log_text().substr(before), "DRM Error engine clock out of range!"), c.message);
        EXPECT_EQ(ps.levels[0].sclk, c.sclk) << "the state itself is left as the table gave it";
    }
    pi->sys_info.min_sclk = saved_min;

    rps.vce_active = true;
    dpm.vce_level = 0;
    const vazodu_vce_state saved_vce = dpm.vce_states[0];
    dpm.vce_states[0].evclk = dpm.vce_states[0].ecclk = 10000;
    dpm.vce_states[0].sclk = 60000;
    ps = {};
    ps.level_count = 2;
    ps.levels[0].sclk = 20000;
    ps.levels[1].sclk = 80000;
    ASSERT_EQ(rdev->asic->dpm.pre_set_power_state(rdev), 0);
    EXPECT_EQ(pi->requested_ps.levels[0].sclk, 60000u);
    EXPECT_EQ(pi->requested_ps.levels[1].sclk, 80000u);
    dpm.vce_states[0] = saved_vce;
    rps.vce_active = false;

    rps.class_ = DPM_CLASSIFICATION_THERMAL;
    ps = {};
    ps.level_count = 1;
    ps.levels[0].sclk = 80000;
    ps.levels[0].vddc_index = 3;
    const trinity_pl running = pi->current_ps.levels[0];
    ASSERT_EQ(rdev->asic->dpm.pre_set_power_state(rdev), 0);
    EXPECT_EQ(pi->requested_ps.levels[0].sclk, running.sclk);
    EXPECT_EQ(pi->requested_ps.levels[0].vddc_index, running.vddc_index);
    EXPECT_EQ(pi->requested_ps.levels[0].nb_slow_allowed, 1u);
    dpm.requested_ps = saved;
}

// A refused force message stops the switch at its step: its line, and no
// level record is written after it.
TEST_F(ArubaBoot, RefusedMessageStopsTheSwitch)
{
    ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
    expect_records({0, 1, 3}, 1);
    smu->refuse(0x104);
    const size_t unforce = messages(0x41);
    EXPECT_EQ(to_state_of_class(DPM_CLASSIFICATION_UI_BATTERY), -EINVAL);
    const std::string log = s->log_text();
    EXPECT_TRUE(contains(log, "SMC failed to handle the message!")) << log;
    EXPECT_TRUE(contains(log, "DRM Error trinity_smu_force_level failed\n")) << log;
    EXPECT_EQ(messages(0x41), unforce) << "nothing sent after the failing step";
    EXPECT_EQ(read_record(2).enabled, 1u) << "the old top level was not touched";
    EXPECT_FALSE(smu->locked()) << "the lock is given back";
}

// A broken IGP table: DPM stays off and the board comes up with its
// display; nothing is read outside the table.
TEST(ArubaIgpTable, BrokenTablesLeaveDpmOff)
{
    const sim::boards::board& b = *sim::boards::find_board("aruba");
    struct igp_case {
        const char* name;
        uint32_t truncate_to;
        uint8_t crev;
    };
    for (const igp_case& c : {igp_case{"short", 300, 7}, igp_case{"revision 6", 0, 6}}) {
        SCOPED_TRACE(c.name);
        const sim::bios::table_bytes board_igp = sim::bios::board_igp_info(b, c.truncate_to);
        sim::bios::table_bytes igp(board_igp.frev(), c.crev, board_igp.size());
        igp.bytes(0, board_igp.data());
        const std::vector<uint8_t> image =
            sim::bios::board_atom_rom(b).data_table(atom::DATA_INTEGRATED_SYSTEM_INFO, igp).build();
        runner::session s(b);
        s.gpu().set_rom(image);
        std::memcpy(s.m().ram() + sim::boards::VGA_SHADOW, image.data(), image.size());
        ASSERT_NE(s.load("-l /boot.log"), 0u) << s.board_text() << s.log_text();
        const std::string log = s.log_text();
        EXPECT_TRUE(s.display_registered()) << log;
        EXPECT_TRUE(contains(log, "Unsupported IGP table")) << log;
        EXPECT_TRUE(contains(log, "dpm initialization failed")) << log;
        vazodu_device* rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        EXPECT_FALSE(rdev->dpm_enabled);
        EXPECT_FALSE(s.gpu().find_part<sim::gpu::trinity_smu>()->dpm_running());
    }
}

// Broken PowerPlay tables: DPM off (no boot state left, the table not
// found) or the bad states dropped; every kept state has levels.
TEST(ArubaPowerTable, BrokenTablesLeaveNoUnusableState)
{
    using sim::bios::powerplay_fault;
    const sim::boards::board& b = *sim::boards::find_board("aruba");
    struct table_case {
        powerplay_fault fault;
        bool dpm;
    };
    // A state the power-mode reader dropped has no legacy clock modes:
    // DPM refuses the table rather than pair states by a shifted index.
    const table_case cases[] = {
        {powerplay_fault::clock_index_past_array, false},
        {powerplay_fault::non_clock_index_past_array, false},
        {powerplay_fault::arrays_outside_table, false},
        {powerplay_fault::state_count_overstated, false},
        {powerplay_fault::truncated, false},
        {powerplay_fault::no_boot_state, false},
        {powerplay_fault::zero_clocks, false},
    };
    for (const table_case& c : cases) {
        SCOPED_TRACE(int(c.fault));
        const std::vector<uint8_t> image = sim::bios::board_atom_rom(b)
                                               .data_table(atom::DATA_POWERPLAY_INFO,
                                                           sim::bios::board_power_table(b, c.fault))
                                               .build();
        runner::session s(b);
        s.gpu().set_rom(image);
        std::memcpy(s.m().ram() + sim::boards::VGA_SHADOW, image.data(), image.size());
        ASSERT_NE(s.load("-l /boot.log"), 0u) << s.board_text() << s.log_text();
        const std::string log = s.log_text();
        EXPECT_TRUE(s.display_registered()) << log;
        vazodu_device* rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        EXPECT_EQ(rdev->dpm_enabled, c.dpm) << log;
        expect_model_clean(s.gpu());
        if (!c.dpm)
            continue;
        const vazodu_dpm_info& dpm = rdev->pm.dpm;
        ASSERT_NE(dpm.boot_ps, nullptr);
        for (int i = 0; i < dpm.num_ps; i++) {
            ASSERT_NE(dpm.ps[i].ps_priv, nullptr) << i;
            EXPECT_GT(static_cast<const trinity_ps*>(dpm.ps[i].ps_priv)->level_count, 0u) << "state " << i;
        }
    }
}

}  // namespace
