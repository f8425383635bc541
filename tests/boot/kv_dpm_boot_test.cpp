// Dynamic power management on the kaveri board as a user boots it: the
// states printed and switched to with the option, DPM by default without
// it; the SMU running the levels the driver wrote into its SRAM; a UVD
// session powering the video block up and the idle work gating it again;
// the thermal state entered and left;
// forced levels in the level the SMU runs; spoiled IGP and power tables
// leaving a board that boots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/cik/kv_dpm.h"
#include "asic/cik/kv_smc.h"
#include "asic/cik/smc_regs.h"
#include "device/uvd.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "framework/drm/core/drm_device.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"
#include "sim/gpu/cik/kv_smu.h"
#include "sim/gpu/thermal.h"
#include "sim/gpu/video.h"
#include "tests/boot/dpm_boot.h"
#include "tools/runner/session.h"

namespace {

using dpm_boot::contains;
using sim::gpu::kv_smu;

constexpr uint32_t GFX_LEVELS = 84, GFX_LEVEL_BYTES = 28, GFX_COUNT = 76, GFX_NB_SLOW = 13, GFX_FORCE_NB_STATE1 = 14;
constexpr uint32_t THERMAL_INT_CTRL = 0xC2100028;
constexpr uint64_t IDLE_WAIT_NS = 5'000'000'000ull;

TEST(KaveriBootSim, PrintsTheDpmStatesAndSwitches)
{
    std::string out;
    dpm_boot::expect_sim_boot_lines("kaveri", {}, &out);
    if (out.empty())
        GTEST_SKIP() << "velmor-sim is not built";
    EXPECT_TRUE(contains(out, "power level 0    sclk: ")) << out;
    EXPECT_TRUE(contains(out, " vddc: ")) << out;
}

// The board booted as a user boots it (the KaveriBoot suite's other tests
// are fixture-less: each test makes its own).
class kaveri_board {
public:
    void boot(const char* board = "kaveri")
    {
        s = std::make_unique<runner::session>(*sim::boards::find_board(board));
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        smu = s->gpu().find_part<kv_smu>();
        ASSERT_NE(smu, nullptr);
    }
    void no_failures() { dpm_boot::expect_no_failure_lines(s->board_text() + s->log_text()); }
    // Graphics level i's engine clock as the SMU's table holds it.
    uint32_t table_sclk(uint32_t i)
    {
        const uint32_t table = smu->sram_dword(cik_smc::HEADER_DPM_TABLE);
        return smu->sram_dword(table + GFX_LEVELS + i * GFX_LEVEL_BYTES + 4);
    }
    uint32_t table_level_count()
    {
        const uint32_t table = smu->sram_dword(cik_smc::HEADER_DPM_TABLE);
        return smu->sram(table + GFX_COUNT, 1).at(0);
    }
    size_t count(uint16_t id)
    {
        size_t n = 0;
        for (const auto& m : smu->messages())
            n += m.id == id;
        return n;
    }
    bool uvd_powered() { return s->gpu().find_part<sim::gpu::video_engines>()->uvd_powered(); }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
    kv_smu* smu = nullptr;
};

// DPM runs from the levels the driver wrote; the blocks are gated; the
// running level is one the table enables and its clock is what the driver
// reports.
TEST(KaveriBoot, DpmRunsByDefault)
{
    kaveri_board k;
    ASSERT_NO_FATAL_FAILURE(k.boot());
    EXPECT_EQ(k.rdev->pm.pm_method, VAZODU_PM_METHOD_DPM);
    ASSERT_TRUE(k.rdev->dpm_enabled) << k.s->log_text();
    const sim::gpu::kv_smu_status st = k.smu->status();
    EXPECT_TRUE(st.sclk_dpm && st.ulv && st.cac);
    EXPECT_FALSE(st.uvd_powered || st.uvd_dpm || st.samu_dpm || st.acp_dpm);
    EXPECT_FALSE(k.uvd_powered());
    EXPECT_GT(k.table_level_count(), 0u);
    const uint32_t level = k.smu->current_level();
    EXPECT_LT(level, k.table_level_count());
    EXPECT_NE(k.smu->enabled_mask() >> level & 1, 0u);
    EXPECT_EQ(k.rdev->asic->dpm.get_current_sclk(k.rdev), k.table_sclk(level));
    k.no_failures();
}

// A UVD session ungates the block (powered, UVD DPM on, the ring runs);
// once the session's work is done the idle work gates it again.
TEST(KaveriBoot, UvdSessionUngatesAndIdleGatesAgain)
{
    kaveri_board k;
    ASSERT_NO_FATAL_FAILURE(k.boot());
    ASSERT_TRUE(k.rdev->dpm_enabled) << k.s->log_text();
    ASSERT_NE(k.rdev->uvd.vcpu_bo, nullptr) << "kaveri's UVD came up";
    const size_t on = k.count(KV_SMC_MSG_UVD_POWER_ON), off = k.count(KV_SMC_MSG_UVD_POWER_OFF);
    vazodu_uvd_note_usage(k.rdev);
    EXPECT_EQ(k.count(KV_SMC_MSG_UVD_POWER_ON), on + 1);
    EXPECT_TRUE(k.uvd_powered());
    EXPECT_TRUE(k.smu->status().uvd_dpm);
    EXPECT_EQ(k.smu->status().uvd_mask, 0x1Fu);
    vazodu_ring* ring = &k.rdev->ring[VAZODU_RING_UVD];
    EXPECT_EQ(k.rdev->asic->ring[VAZODU_RING_UVD]->ring_test(k.rdev, ring), 0) << "the restarted block runs";

    ASSERT_TRUE(k.s->m().wait_for([&] { return !k.uvd_powered(); }, IDLE_WAIT_NS)) << k.s->log_text();
    EXPECT_EQ(k.count(KV_SMC_MSG_UVD_POWER_OFF), off + 1);
    EXPECT_FALSE(k.smu->status().uvd_dpm);
    k.no_failures();
}

// Forced high and low run the top and bottom enabled levels (bits 20:16
// of 0xC0200014 as the driver reads them); auto gives the choice back to
// the SMU.
TEST(KaveriBoot, ForcedLevelsShowInTheRunningLevel)
{
    kaveri_board k;
    ASSERT_NO_FATAL_FAILURE(k.boot());
    ASSERT_TRUE(k.rdev->dpm_enabled) << k.s->log_text();
    const uint32_t mask = k.smu->enabled_mask();
    ASSERT_NE(mask, 0u);
    const uint32_t top = 31 - uint32_t(__builtin_clz(mask)), bottom = uint32_t(__builtin_ctz(mask));
    ASSERT_LT(bottom, top);
    struct force_case {
        int level;
        bool high_load;   // what the SMU would pick by itself
        uint32_t index;
    };
    // Forced levels hold against the load; auto follows it again.
    const force_case cases[] = {{2, false, top}, {0, false, bottom}, {1, true, bottom}, {0, true, top}};
    for (const force_case& c : cases) {
        SCOPED_TRACE(c.level);
        k.smu->set_high_load(c.high_load);
        ASSERT_EQ(k.rdev->asic->dpm.force_performance_level(k.rdev, c.level), 0);
        EXPECT_EQ(k.smu->current_level(), c.index);
        EXPECT_EQ(k.rdev->asic->dpm.get_current_sclk(k.rdev), k.table_sclk(c.index));
        EXPECT_EQ(k.rdev->pm.dpm.forced_level, uint32_t(c.level));
    }
    k.smu->set_high_load(false);
    k.no_failures();
}

// KABINI and MULLINS force a level by its index (message 260) and give the
// choice back with message 65, never by the level mask KAVERI forces with;
// MULLINS runs north-bridge DPM after its switch, KABINI never asks for it.
TEST(KabiniMullinsBoot, ForcedLevelsByIndexAndNorthBridgeDpm)
{
    struct chip_case {
        const char* board;
        bool nb_dpm;
    };
    for (const chip_case& c : {chip_case{"kabini", false}, chip_case{"mullins", true}}) {
        SCOPED_TRACE(c.board);
        kaveri_board k;
        ASSERT_NO_FATAL_FAILURE(k.boot(c.board));
        ASSERT_TRUE(k.rdev->dpm_enabled) << k.s->log_text();
        EXPECT_EQ(k.smu->status().nb_dpm, c.nb_dpm);
        EXPECT_EQ(k.count(KV_SMC_MSG_ENABLE_NB_DPM), c.nb_dpm ? 1u : 0u);
        const uint32_t mask = k.smu->enabled_mask();
        ASSERT_NE(mask, 0u);
        const uint32_t top = 31 - uint32_t(__builtin_clz(mask)), bottom = uint32_t(__builtin_ctz(mask));
        ASSERT_LT(bottom, top);
        // The top north-bridge memory clock (the boot one) reaches the
        // slowest P-state's: no enabled level lets the north bridge slow down
        // or forces its state 1.
        const uint32_t table = k.smu->sram_dword(cik_smc::HEADER_DPM_TABLE);
        for (uint32_t i = bottom; i <= top; ++i) {
            if (!(mask >> i & 1))
                continue;
            const std::vector<uint8_t> level = k.smu->sram(table + GFX_LEVELS + i * GFX_LEVEL_BYTES, GFX_LEVEL_BYTES);
            EXPECT_EQ(level[GFX_NB_SLOW], 0u) << i;
            EXPECT_EQ(level[GFX_FORCE_NB_STATE1], 0u) << i;
        }
        const size_t masks = k.count(KV_SMC_MSG_SCLK_DPM_SET_ENABLED_MASK);
        struct force_case {
            int level;
            bool high_load;
            uint32_t index;
        };
        const force_case cases[] = {{2, false, top}, {0, false, bottom}, {1, true, bottom}, {0, true, top}};
        for (const force_case& f : cases) {
            SCOPED_TRACE(f.level);
            k.smu->set_high_load(f.high_load);
            const size_t forced = k.count(KV_SMC_MSG_FORCE_LEVEL), released = k.count(KV_SMC_MSG_NO_FORCED_LEVEL);
            ASSERT_EQ(k.rdev->asic->dpm.force_performance_level(k.rdev, f.level), 0);
            EXPECT_EQ(k.smu->current_level(), f.index);
            EXPECT_EQ(k.rdev->asic->dpm.get_current_sclk(k.rdev), k.table_sclk(f.index));
            const bool auto_level = f.level == 0;
            EXPECT_EQ(k.count(KV_SMC_MSG_FORCE_LEVEL), forced + (auto_level ? 0 : 1));
            EXPECT_EQ(k.count(KV_SMC_MSG_NO_FORCED_LEVEL), released + (auto_level ? 1 : 0));
            EXPECT_EQ(k.smu->status().level_forced, !auto_level);
        }
        EXPECT_EQ(k.count(KV_SMC_MSG_SCLK_DPM_SET_ENABLED_MASK), masks) << "no level forced by mask";
        k.smu->set_high_load(false);
        k.no_failures();
        for (const sim::gpu::smc_fault& f : k.smu->faults())
            ADD_FAILURE() << "the SMU refused an access to its " << f.what << " at 0x" << std::hex << f.address;
    }
}

// Thermal: late enable armed the comparator (120 and 90 degrees, each +
// 49); the core switches to the thermal state when the chip passes 120 and
// back when it cools, the SMU running a level of the state in force.
TEST(KaveriBoot, ThermalStateEnteredAndLeft)
{
    kaveri_board k;
    ASSERT_NO_FATAL_FAILURE(k.boot());
    ASSERT_TRUE(k.rdev->dpm_enabled) << k.s->log_text();
    EXPECT_EQ(k.s->gpu().get(sim::gpu::space::smc, THERMAL_INT_CTRL) & 0x0300FFFF, 0x03008BA9u);
    const vazodu_dpm_info& dpm = k.rdev->pm.dpm;
    const auto thermal = [&] { return (dpm.current_ps->class_ & DPM_CLASSIFICATION_THERMAL) != 0; };
    sim::gpu::set_temperature(k.s->gpu(), 125);
    ASSERT_TRUE(k.s->m().wait_for([&] { return dpm.thermal_active && thermal(); }, 1'000'000'000ull))
        << k.s->log_text();
    EXPECT_EQ(k.rdev->asic->dpm.get_current_sclk(k.rdev), k.table_sclk(k.smu->current_level()));
    sim::gpu::set_temperature(k.s->gpu(), 60);
    ASSERT_TRUE(k.s->m().wait_for([&] { return !dpm.thermal_active && !thermal(); }, 1'000'000'000ull))
        << k.s->log_text();
    k.no_failures();
}

// Spoiled IGP and power tables: the board still boots with its display;
// DPM runs or stays off, never half-started; nothing is read outside the
// image.
TEST(KaveriTables, SpoiledTablesLeaveABootingBoard)
{
    const sim::boards::board& b = *sim::boards::find_board("kaveri");
    using sim::bios::powerplay_fault;
    struct table_case {
        const char* name;
        sim::bios::bios_options o;
        bool dpm;
        const char* line;   // printed, when not NULL
    };
    auto with = [](auto change) {
        sim::bios::bios_options o;
        change(o);
        return o;
    };
    const table_case cases[] = {
        {"IGP revision 7", with([](auto& o) { o.igp_revision = 7; }), false, "Unsupported IGP table"},
        {"IGP cut short", with([](auto& o) { o.igp_truncate_to = 300; }), false, "Unsupported IGP table"},
        {"nine engine clocks", with([](auto& o) { o.clocks_over_arrays = true; }), true, nullptr},
        {"empty video tables", with([](auto& o) { o.empty_video_tables = true; }), true, nullptr},
        {"clock index past the array", with([](auto& o) { o.power = powerplay_fault::clock_index_past_array; }),
         false, nullptr},
        {"truncated power table", with([](auto& o) { o.power = powerplay_fault::truncated; }), false, nullptr},
        {"no boot state", with([](auto& o) { o.power = powerplay_fault::no_boot_state; }), false, nullptr},
    };
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.name);
        runner::session s(b);
        vazodu_device* rdev = dpm_boot::boot_over_rom(s, sim::bios::board_atom_bios(b, c.o));
        ASSERT_NE(rdev, nullptr);
        const std::string log = s.log_text();
        EXPECT_EQ(rdev->dpm_enabled, c.dpm) << log;
        EXPECT_EQ(s.gpu().find_part<kv_smu>()->status().sclk_dpm, c.dpm);
        if (c.line)
            EXPECT_TRUE(contains(log, c.line)) << log;
        EXPECT_FALSE(contains(log, "kv_")) << "no enable step failed\n" << log;
    }
}

}  // namespace
