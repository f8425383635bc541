// The KV power information built by kv_dpm_init on a kaveri board whose
// BIOS carries the test's IGP and power tables: the IGP table's fields, its
// revision and length check, the mapping tables and the AC limits, the
// voltage conversions, the clock steps with their cap of eight levels and
// their bypass codes, the dependency tables' voltages, the states (at most
// five levels, none without levels), malformed tables refused with nothing
// left behind, and a bounded mutation run over both tables.
//
// A variant of a table is written over the table in the driver's copy of
// the BIOS (never larger than the table the board booted with), so one
// boot serves a whole run of variants.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asic/cik/kv_dpm.h"
#include "asic/cik/kv_smc.h"
#include "asic/evergreen/evergreen.h"
#include "device/vazodu.h"
#include "display/atom/atom.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/data_table.h"
#include "host/lib/errno.h"
#include "host/pci.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "tests/asic/evergreen_session.h"
#include "tests/asic/kv_powerplay_table.h"
#include "tests/boot/dpm_boot.h"
#include "tests/device/test_family.h"

namespace {

constexpr uint32_t BOOT_SCLK = 30000, BOOT_UMA = 80000;

kv_powerplay::igp_info sample_igp()
{
    kv_powerplay::igp_info i;
    i.boot_sclk = BOOT_SCLK;
    i.boot_uma_clock = BOOT_UMA;
    i.boot_nb_voltage_index = 0x0102;   // the low byte is the boot level's index
    i.system_config = 0x10;             // DFS bypass
    i.nb_dpm_config = 0x08;             // north-bridge DPM allowed
    // The third clock is not above the second: it names a voltage but no step.
    i.sclks = {{{30000, 0, 60}, {40000, 1, 50}, {40000, 2, 45}, {60000, 3, 40}, {0, 0, 0}}};
    i.nbp_memory_clocks = {80000, 66700, 53300, 40000};
    i.nbp_n_clocks = {180000, 160000, 140000, 120000};
    return i;
}

// Boot, battery, a performance state naming six levels, UVD; the
// dependency tables of the engine clock (7-bit VIDs) and of the video and
// audio blocks (8-bit voltage indices).
kv_powerplay::table sample_table()
{
    kv_powerplay::table t;
    t.clocks = {{30000, 0}, {40000, 1}, {60000, 3}, {20000, 2}};
    t.states = {{DPM_CLASSIFICATION_BOOT, 0, 0, 0, 0, {3}},
                {DPM_CLASSIFICATION_UI_BATTERY, 0, 0, 0, 0, {0, 1}},
                {DPM_CLASSIFICATION_UI_PERFORMANCE, 0, 0, 0, 0, {0, 1, 2, 3, 0, 1}},
                {DPM_CLASSIFICATION_UVDSTATE, 0, 0, 53300, 40000, {1, 2}}};
    t.vddc_on_sclk = {{30000, 60}, {40000, 50}, {60000, 40}};
    t.uvd_clocks = {{53300, 40000}, {60000, 50000}};
    t.uvd_limits = {{10, 0}, {20, 1}};
    t.vce_clocks = {{30000, 40000}};
    t.vce_limits = {{16, 0}};
    t.vce_states = {{0, 2}, {0, 1}};
    t.samu = {{20000, 8}};
    t.acp = {{15000, 4}, {30000, 250}};   // 250 lies past the voltage scale
    return t;
}

class KvDpmInit : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (!rdev)
            return;
        kv_dpm_fini(rdev);
        vazodu_pm_free_power_states(rdev);
    }

    // kaveri with the tables in its BIOS (no IGP table when `igp` is NULL),
    // loaded, its power modes read as the core reads them before DPM init.
    void boot(const kv_powerplay::igp_info* igp, const kv_powerplay::table& table)
    {
        const sim::boards::board& kaveri = *sim::boards::find_board("kaveri");
        b = std::make_unique<test_family::board>(kaveri);
        sim::bios::atom_rom rom = sim::bios::board_atom_rom(kaveri);
        rom.data_table(atom::DATA_POWERPLAY_INFO, table.atom_table());
        if (igp)
            rom.data_table(atom::DATA_INTEGRATED_SYSTEM_INFO, igp->atom_table());
        else
            rom.remove_data_table(atom::DATA_INTEGRATED_SYSTEM_INFO);
        dpm_boot::install_rom(b->session(), rom.build());
        rdev = b->load();
        ASSERT_NE(rdev, nullptr) << b->log();
        ASSERT_TRUE(vazodu_is_igp(rdev));
        reread_power_modes();
    }
    void reread_power_modes()
    {
        vazodu_pm_free_power_states(rdev);
        vazodu_atom_get_power_modes(rdev);
    }

    // Writes `bytes` (the table with its common header) over data table
    // `index` of the driver's BIOS copy, its header giving the new size;
    // the table must not grow.
    void overwrite_table(uint8_t index, std::vector<uint8_t> bytes)
    {
        atom_interp_context* ctx = atom_context_of(rdev);
        uint16_t size = 0, start = 0;
        uint8_t frev = 0, crev = 0;
        ASSERT_TRUE(atom_parse_data_header(ctx, index, &size, &frev, &crev, &start));
        if (!original.count(index))
            original[index] = std::vector<uint8_t>(ctx->bios + start, ctx->bios + start + size);
        ASSERT_LE(bytes.size(), original[index].size());
        ASSERT_GE(bytes.size(), 4u);
        bytes[0] = uint8_t(bytes.size());
        bytes[1] = uint8_t(bytes.size() >> 8);
        std::memcpy(const_cast<uint8_t*>(ctx->bios) + start, bytes.data(), bytes.size());
    }
    static std::vector<uint8_t> with_header(const sim::bios::table_bytes& t)
    {
        std::vector<uint8_t> bytes = t.data();
        bytes[2] = t.frev();
        bytes[3] = t.crev();
        return bytes;
    }

    // Runs init and holds what it leaves to the core's rule: a failed init
    // leaves no record, no states and no dependency tables; a successful one
    // a boot state and only states of one to five levels. The init's result.
    int init_and_check()
    {
        const int r = kv_dpm_init(rdev);
        const vazodu_dpm_info& dpm = rdev->pm.dpm;
        if (r) {
            EXPECT_EQ(dpm.priv, nullptr);
            EXPECT_EQ(dpm.ps, nullptr);
            EXPECT_EQ(dpm.num_ps, 0);
            EXPECT_EQ(dpm.boot_ps, nullptr);
            EXPECT_EQ(dpm.dyn_state.vddc_dependency_on_sclk.entries, nullptr);
            EXPECT_EQ(dpm.dyn_state.uvd_clock_voltage_dependency_table.entries, nullptr);
            EXPECT_EQ(dpm.dyn_state.vce_clock_voltage_dependency_table.entries, nullptr);
            EXPECT_EQ(dpm.dyn_state.samu_clock_voltage_dependency_table.entries, nullptr);
            EXPECT_EQ(dpm.dyn_state.acp_clock_voltage_dependency_table.entries, nullptr);
            return r;
        }
        EXPECT_NE(dpm.priv, nullptr);
        EXPECT_NE(dpm.boot_ps, nullptr);
        for (int i = 0; i < dpm.num_ps; i++) {
            const kv_ps* ps = kv_get_ps(&dpm.ps[i]);
            EXPECT_NE(ps, nullptr) << i;
            if (ps) {
                EXPECT_GE(ps->level_count, 1u) << i;
                EXPECT_LE(ps->level_count, kv_dpm::MAX_STATE_LEVELS) << i;
            }
            // The core prints every state at vazodu_dpm=1.
            kv_dpm_print_power_state(rdev, &dpm.ps[i]);
        }
        return r;
    }
    void fini()
    {
        kv_dpm_fini(rdev);
        EXPECT_EQ(rdev->pm.dpm.priv, nullptr);
        EXPECT_EQ(rdev->pm.dpm.ps, nullptr);
    }
    size_t count(const std::string& line) const { return evergreen_test::count_of(b->log(), line); }
    kv_power_info& pi() { return *kv_get_pi(rdev); }
    const kv_ps& ps(int i) { return *kv_get_ps(&rdev->pm.dpm.ps[i]); }

    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    std::map<uint8_t, std::vector<uint8_t>> original;
};

TEST_F(KvDpmInit, BuildsTheRecordFromTheIgpAndPowerTables)
{
    const kv_powerplay::igp_info igp = sample_igp();
    boot(&igp, sample_table());
    const size_t htc_lines = count("htcTmpLmt");
    ASSERT_EQ(kv_dpm_init(rdev), 0) << b->log();
    const kv_igp_info& i = pi().igp_info;

    EXPECT_EQ(i.bootup_sclk, BOOT_SCLK);
    EXPECT_EQ(i.bootup_uma_clk, BOOT_UMA);
    EXPECT_EQ(i.bootup_nb_voltage_index, 0x0102);
    EXPECT_EQ(i.htc_limit, 203) << "0 takes the default";
    EXPECT_EQ(i.htc_hysteresis, 5);
    EXPECT_EQ(count("htcTmpLmt"), htc_lines);
    EXPECT_TRUE(i.nb_dpm_allowed);
    EXPECT_TRUE(pi().enable_dfs_bypass);
    EXPECT_EQ(i.nbp_memory_clock[3], 40000u);
    EXPECT_EQ(i.nbp_n_clock[1], 160000u);

    // Steps only where the clock rises; VIDs by voltage index.
    const sumo_sclk_voltage_mapping_table& sclks = i.sclk_voltage_mapping_table;
    ASSERT_EQ(sclks.num_max_dpm_entries, 3u);
    EXPECT_EQ(sclks.entries[1].sclk_frequency, 40000u);
    EXPECT_EQ(sclks.entries[2].sclk_frequency, 60000u);
    EXPECT_EQ(sclks.entries[2].vid_2bit, 3);
    ASSERT_EQ(i.vid_mapping_table.num_entries, 4u);
    EXPECT_EQ(i.vid_mapping_table.entries[2].vid_7bit, 45);

    // The AC limits: the top step, its voltage through the engine-clock
    // dependency table (index 3 past its three entries: the last, VID 40).
    const vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;
    EXPECT_EQ(dyn.max_clock_voltage_on_ac.sclk, 60000u);
    EXPECT_EQ(dyn.max_clock_voltage_on_ac.vddc, 6200 - 40 * 25);
    EXPECT_EQ(dyn.max_clock_voltage_on_ac.mclk, 80000u);

    // The video and audio tables' voltages, from their indices; the engine
    // clock's keep their VIDs.
    ASSERT_EQ(dyn.uvd_clock_voltage_dependency_table.count, 2);
    EXPECT_EQ(dyn.uvd_clock_voltage_dependency_table.entries[0].v, 5950);
    EXPECT_EQ(dyn.uvd_clock_voltage_dependency_table.entries[1].v, 5700);
    EXPECT_EQ(dyn.uvd_clock_voltage_dependency_table.entries[1].dclk, 50000u);
    ASSERT_EQ(dyn.vce_clock_voltage_dependency_table.count, 1);
    EXPECT_EQ(dyn.vce_clock_voltage_dependency_table.entries[0].v, 5800);
    ASSERT_EQ(dyn.samu_clock_voltage_dependency_table.count, 1u);
    EXPECT_EQ(dyn.samu_clock_voltage_dependency_table.entries[0].v, 6000);
    ASSERT_EQ(dyn.acp_clock_voltage_dependency_table.count, 2u);
    EXPECT_EQ(dyn.acp_clock_voltage_dependency_table.entries[0].v, 6100);
    EXPECT_EQ(dyn.acp_clock_voltage_dependency_table.entries[1].v, 0) << "no negative voltage wrapped to 16 bits";
    EXPECT_EQ(dyn.vddc_dependency_on_sclk.entries[2].v, 40);

    // The switches.
    for (uint32_t t : pi().activity_thresholds)
        EXPECT_EQ(t, 30u);
    EXPECT_EQ(pi().sram_limit, 0x40000u);
    EXPECT_TRUE(pi().enable_dpm);
    EXPECT_TRUE(pi().enable_nb_dpm);
    EXPECT_FALSE(pi().bapm_switch) << "BAPM by default on KABINI and MULLINS only";
    EXPECT_TRUE(pi().enable_uvd_dpm && pi().enable_uvd_power_gating && pi().enable_sclk_deep_sleep);
    EXPECT_FALSE(pi().enable_vce_power_gating || pi().enable_samu_power_gating || pi().enable_acp_power_gating);
    EXPECT_FALSE(pi().enable_sq_ramping || pi().enable_db_ramping || pi().enable_td_ramping || pi().enable_tcp_ramping);
    EXPECT_FALSE(pi().enable_didt);

    // The states: the boot state runs the boot level alone, the others at
    // most five levels with the deep-sleep dividers.
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    ASSERT_EQ(dpm.num_ps, 4);
    EXPECT_EQ(dpm.boot_ps, &dpm.ps[0]);
    EXPECT_EQ(dpm.uvd_ps, &dpm.ps[3]);
    ASSERT_EQ(ps(0).level_count, 1u);
    EXPECT_EQ(ps(0).levels[0].sclk, BOOT_SCLK);
    EXPECT_EQ(ps(0).levels[0].vddc_index, 2);
    EXPECT_EQ(ps(0).levels[0].nb_slow_allowed, 1);
    EXPECT_EQ(ps(0).levels[0].deep_sleep_divider_id, 0);
    ASSERT_EQ(ps(1).level_count, 2u);
    EXPECT_EQ(ps(1).levels[1].sclk, 40000u);
    EXPECT_EQ(ps(1).levels[1].vddc_index, 1);
    EXPECT_EQ(ps(1).levels[1].deep_sleep_divider_id, 5);
    EXPECT_EQ(ps(1).levels[1].sleep_divider_id, 5);
    ASSERT_EQ(ps(2).level_count, 5u);
    EXPECT_EQ(ps(2).levels[4].sclk, 30000u);
    EXPECT_EQ(dpm.ps[3].vclk, 53300u);
    EXPECT_EQ(dpm.vce_states[0].sclk, 60000u) << "VCE state 0 names clock entry 2";
    EXPECT_EQ(dpm.vce_states[1].sclk, 40000u);

    fini();
    EXPECT_EQ(dyn.uvd_clock_voltage_dependency_table.entries, nullptr);
}

// Another revision, a table too short for revision 8, and the HTC limits.
TEST_F(KvDpmInit, IgpTableRevisionLengthAndThermalLimits)
{
    const kv_powerplay::igp_info igp = sample_igp();
    boot(&igp, sample_table());
    struct igp_case {
        const char* name;
        std::function<void(kv_powerplay::igp_info&)> change;
        int result;
        const char* line;   // printed once
    };
    const igp_case cases[] = {
        {"revision 7", [](kv_powerplay::igp_info& i) { i.crev = 7; }, -EINVAL, "DRM Error Unsupported IGP table: 1 7\n"},
        {"one byte short", [](kv_powerplay::igp_info& i) { i.size = 369; }, -EINVAL,
         "DRM Error Unsupported IGP table: 1 8\n"},
        {"just long enough", [](kv_powerplay::igp_info& i) { i.size = 370; }, 0, nullptr},
        {"hysteresis above the limit", [](kv_powerplay::igp_info& i) { i.htc_limit = 90, i.htc_hysteresis = 95; }, 0,
         "DRM Error The htcTmpLmt should be larger than htcHystLmt.\n"},
        {"no engine clocks", [](kv_powerplay::igp_info& i) { i.sclks = {}; }, 0, nullptr},
        {"hysteresis at the limit", [](kv_powerplay::igp_info& i) { i.htc_limit = 90, i.htc_hysteresis = 90; }, 0,
         "DRM Error The htcTmpLmt should be larger than htcHystLmt.\n"},
    };
    for (const igp_case& c : cases) {
        SCOPED_TRACE(c.name);
        kv_powerplay::igp_info changed = sample_igp();
        c.change(changed);
        overwrite_table(atom::DATA_INTEGRATED_SYSTEM_INFO, with_header(changed.atom_table()));
        const size_t before = c.line ? count(c.line) : 0;
        EXPECT_EQ(init_and_check(), c.result);
        if (c.line) {
            EXPECT_EQ(count(c.line), before + 1);
        }
        if (c.result == 0) {
            EXPECT_EQ(pi().igp_info.htc_limit, changed.htc_limit ? changed.htc_limit : 203);
            EXPECT_EQ(pi().igp_info.bootup_nb_voltage_index, 0x0102);
            const uint32_t steps = changed.sclks[0].sclk ? 3 : 0;
            EXPECT_EQ(pi().igp_info.sclk_voltage_mapping_table.num_max_dpm_entries, steps);
            EXPECT_EQ(pi().igp_info.vid_mapping_table.num_entries, steps ? 4u : 0u);
        }
        fini();
    }
}

// BAPM by chip unless the option says otherwise; north-bridge DPM but on
// the boards of one subsystem vendor.
TEST_F(KvDpmInit, SwitchesByChipOptionAndBoard)
{
    const kv_powerplay::igp_info igp = sample_igp();
    boot(&igp, sample_table());
    const uint32_t family = rdev->family;
    const uint16_t vendor = rdev->pdev->subsystem_vendor;
    const int option = vazodu_bapm;
    struct row {
        uint32_t family;
        int bapm_option;
        uint16_t subsystem_vendor;
        bool bapm, nb_dpm;
    };
    const row rows[] = {
        {CHIP_KAVERI, -1, vendor, false, true}, {CHIP_KABINI, -1, vendor, true, true},
        {CHIP_MULLINS, -1, vendor, true, true}, {CHIP_KAVERI, 1, vendor, true, true},
        {CHIP_MULLINS, 0, vendor, false, true}, {CHIP_KAVERI, -1, 0x1849, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.family << " " << r.bapm_option << " " << r.subsystem_vendor);
        rdev->family = r.family;
        vazodu_bapm = r.bapm_option;
        rdev->pdev->subsystem_vendor = r.subsystem_vendor;
        ASSERT_EQ(kv_dpm_init(rdev), 0);
        EXPECT_EQ(pi().bapm_switch, r.bapm);
        EXPECT_EQ(pi().enable_nb_dpm, r.nb_dpm);
        fini();
    }
    rdev->family = family;
    rdev->pdev->subsystem_vendor = vendor;
    vazodu_bapm = option;
}

// Without an IGP table the record starts from zero: no steps, no VIDs.
TEST_F(KvDpmInit, WithoutAnIgpTableInitGoesOnWithoutItsFigures)
{
    boot(nullptr, sample_table());
    ASSERT_EQ(kv_dpm_init(rdev), 0);
    EXPECT_EQ(pi().igp_info.sclk_voltage_mapping_table.num_max_dpm_entries, 0u);
    EXPECT_FALSE(pi().enable_dfs_bypass);
    EXPECT_EQ(ps(0).levels[0].sclk, 0u) << "the boot level comes from the IGP table";
    EXPECT_EQ(kv_graphics_bypass_code(rdev, 40000), 0);
}

TEST_F(KvDpmInit, VoltageConversions)
{
    const kv_powerplay::igp_info igp = sample_igp();
    boot(&igp, sample_table());
    ASSERT_EQ(kv_dpm_init(rdev), 0);
    // With the engine-clock dependency table {60, 50, 40}.
    const std::pair<uint32_t, uint32_t> vid2_to_vid7[] = {{0, 60}, {1, 50}, {2, 40}, {3, 40}, {255, 40}};
    for (const auto& [vid2, vid7] : vid2_to_vid7)
        EXPECT_EQ(kv_vid2_to_vid7(rdev, vid2), vid7) << "dependency " << vid2;
    const std::pair<uint32_t, uint32_t> vid7_to_vid2[] = {{60, 0}, {50, 1}, {40, 2}, {45, 2}, {0, 2}};
    for (const auto& [vid7, vid2] : vid7_to_vid2)
        EXPECT_EQ(kv_vid7_to_vid2(rdev, vid7), vid2) << "dependency " << vid7;

    // Without it, the IGP table's VID mapping {0: 60, 1: 50, 2: 45, 3: 40}.
    vazodu_clock_voltage_dependency_table& sclk = rdev->pm.dpm.dyn_state.vddc_dependency_on_sclk;
    const vazodu_clock_voltage_dependency_table kept = sclk;
    sclk.count = 0;
    const std::pair<uint32_t, uint32_t> mapped[] = {{0, 60}, {2, 45}, {3, 40}, {7, 40}};
    for (const auto& [vid2, vid7] : mapped)
        EXPECT_EQ(kv_vid2_to_vid7(rdev, vid2), vid7) << "mapping " << vid2;
    const std::pair<uint32_t, uint32_t> unmapped[] = {{50, 1}, {45, 2}, {99, 3}};
    for (const auto& [vid7, vid2] : unmapped)
        EXPECT_EQ(kv_vid7_to_vid2(rdev, vid7), vid2) << "mapping " << vid7;
    pi().igp_info.vid_mapping_table.num_entries = 0;
    EXPECT_EQ(kv_vid2_to_vid7(rdev, 1), 0u) << "an empty mapping";
    EXPECT_EQ(kv_vid7_to_vid2(rdev, 50), 0u);
    sclk = kept;

    // The 8-bit index scale: 6200 - 25 v, nothing below 0.
    const std::pair<uint32_t, uint16_t> volts[] = {{0, 6200}, {40, 5200}, {248, 0}, {249, 0}, {255, 0}};
    for (const auto& [index, v] : volts)
        EXPECT_EQ(kv_dpm::voltage_of_index(index), v) << index;
}

// The graphics levels' clocks come from the dependency table (at most
// eight of its entries), else from the IGP steps.
TEST_F(KvDpmInit, ClockStepsAreCappedAtEightLevels)
{
    const kv_powerplay::igp_info igp = sample_igp();
    kv_powerplay::table t = sample_table();
    t.vddc_on_sclk.clear();
    for (uint32_t i = 0; i < 10; i++)
        t.vddc_on_sclk.push_back({20000 + 5000 * i, uint16_t(60 - i)});
    boot(&igp, t);
    ASSERT_EQ(kv_dpm_init(rdev), 0);
    ASSERT_EQ(rdev->pm.dpm.dyn_state.vddc_dependency_on_sclk.count, 10u);
    EXPECT_EQ(kv_sclk_step_count(rdev), 8u);
    EXPECT_EQ(kv_sclk_step(rdev, 7), 55000u);
    EXPECT_EQ(kv_sclk_step(rdev, 8), 0u) << "no ninth level";

    vazodu_clock_voltage_dependency_table& sclk = rdev->pm.dpm.dyn_state.vddc_dependency_on_sclk;
    const vazodu_clock_voltage_dependency_table kept = sclk;
    sclk.count = 0;
    EXPECT_EQ(kv_sclk_step_count(rdev), 3u);
    EXPECT_EQ(kv_sclk_step(rdev, 2), 60000u);
    EXPECT_EQ(kv_sclk_step(rdev, 3), 0u);
    sclk = kept;

    for (const auto& [entries, levels] : {std::pair{0u, 0u}, {5u, 5u}, {8u, 8u}, {9u, 8u}, {255u, 8u}})
        EXPECT_EQ(kv_level_count(entries), levels) << entries;
}

// A clock within 2 MHz of a bypass clock takes its code, graphics and
// video clocks by their own lists; nothing without the DFS bypass switch.
TEST_F(KvDpmInit, ClockBypassCodes)
{
    const kv_powerplay::igp_info igp = sample_igp();
    boot(&igp, sample_table());
    ASSERT_EQ(kv_dpm_init(rdev), 0);
    ASSERT_TRUE(pi().enable_dfs_bypass);
    struct row {
        uint32_t clock;
        uint8_t graphics, video;
    };
    const row rows[] = {
        {26700, 7, 0}, {26800, 0, 0}, {26401, 7, 0}, {40199, 3, 3}, {39801, 3, 3}, {40200, 0, 0},
        {30000, 2, 2}, {20100, 6, 7}, {15000, 0, 6}, {9801, 8, 8},  {0, 0, 0},
    };
    for (const row& r : rows) {
        EXPECT_EQ(kv_graphics_bypass_code(rdev, r.clock), r.graphics) << r.clock;
        EXPECT_EQ(kv_video_bypass_code(rdev, r.clock), r.video) << r.clock;
    }
    pi().enable_dfs_bypass = false;
    EXPECT_EQ(kv_graphics_bypass_code(rdev, 26700), 0);
    EXPECT_EQ(kv_video_bypass_code(rdev, 20000), 0);
}

// Each spoiled table either fails the init with nothing left behind or
// leaves only states the core may use; a state without a level to run is
// never kept.
TEST_F(KvDpmInit, MalformedPowerTablesAreRefusedCleanly)
{
    const kv_powerplay::igp_info igp = sample_igp();
    kv_powerplay::table whole = sample_table();
    // A state naming no level, which the core's reading gives the default clocks.
    whole.states.push_back({DPM_CLASSIFICATION_UI_BALANCED, 0, 0, 0, 0, {}});
    boot(&igp, whole);

    struct spoil {
        const char* name;
        std::function<void(kv_powerplay::table&)> change;
        std::function<void(std::vector<uint8_t>&, const kv_powerplay::table&)> patch;
        int result;
        int states;   // kept, on success
    };
    const auto none = [](std::vector<uint8_t>&, const kv_powerplay::table&) {};
    const spoil cases[] = {
        {"as built", [](kv_powerplay::table&) {}, none, 0, 4},
        {"clock entry size 0", [](kv_powerplay::table& t) { t.clock_size = 0; }, none, -EINVAL, 0},
        {"level index past the clock array", [](kv_powerplay::table& t) { t.states[2].clock_indices[4] = 4; }, none,
         -EINVAL, 0},
        {"non-clock index past the array", [](kv_powerplay::table& t) { t.states[1].non_clock_index = 9; }, none,
         -EINVAL, 0},
        {"no boot state", [](kv_powerplay::table& t) { t.states[0].class_ = DPM_CLASSIFICATION_UI_BALANCED; }, none,
         -EINVAL, 0},
        {"SAMU count past the table", [](kv_powerplay::table&) {},
         [](std::vector<uint8_t>& b, const kv_powerplay::table& t) { b[t.samu_at + 1] = 200; }, -EINVAL, 0},
    };
    for (const spoil& c : cases) {
        SCOPED_TRACE(c.name);
        kv_powerplay::table t = whole;
        c.change(t);
        std::vector<uint8_t> bytes = with_header(t.atom_table());
        c.patch(bytes, t);
        overwrite_table(atom::DATA_POWERPLAY_INFO, bytes);
        reread_power_modes();
        const int r = init_and_check();
        EXPECT_EQ(r, c.result);
        if (r == 0) {
            EXPECT_EQ(rdev->pm.dpm.num_ps, c.states);
        }
        fini();
    }
    // Cut short anywhere past the header.
    const std::vector<uint8_t> full = with_header(whole.atom_table());
    for (size_t size = 8; size < full.size(); size += 7) {
        SCOPED_TRACE(size);
        overwrite_table(atom::DATA_POWERPLAY_INFO, std::vector<uint8_t>(full.begin(), full.begin() + size));
        reread_power_modes();
        (void)init_and_check();
        fini();
    }
}

// Random byte changes to either table (every eighth one cut short): the
// reading always ends, stays inside the image (the sanitizers watch) and
// leaves nothing a failed init took.
TEST_F(KvDpmInit, BoundedMutationRunAlwaysEnds)
{
    const kv_powerplay::igp_info igp = sample_igp();
    boot(&igp, sample_table());
    const sim::bios::table_bytes tables[] = {sample_table().atom_table(), igp.atom_table()};
    const uint8_t indices[] = {atom::DATA_POWERPLAY_INFO, atom::DATA_INTEGRATED_SYSTEM_INFO};
    int refused = 0;
    for (uint32_t which = 0; which < 2; which++) {
        const std::vector<uint8_t> whole = with_header(tables[which]);
        si_powerplay::for_each_mutation(whole, 0x4B56 + which, 48, [&](uint32_t n, const std::vector<uint8_t>& b) {
            SCOPED_TRACE(testing::Message() << which << "." << n);
            overwrite_table(indices[which], b);
            overwrite_table(indices[1 - which], with_header(tables[1 - which]));
            reread_power_modes();
            refused += init_and_check() != 0;
            fini();
        });
    }
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, 96) << "the run reaches both outcomes";
}

// The queries answer from the record: the requested state's levels, the
// boot memory clock, and the level the firmware reports running.
TEST_F(KvDpmInit, QueriesReadTheRecord)
{
    const kv_powerplay::igp_info igp = sample_igp();
    boot(&igp, sample_table());
    ASSERT_EQ(kv_dpm_init(rdev), 0);
    EXPECT_EQ(kv_dpm_get_sclk(rdev, true), 0u) << "nothing requested yet";
    EXPECT_EQ(kv_dpm_get_sclk(rdev, false), 0u);
    pi().requested_private_copy = ps(1);
    EXPECT_EQ(kv_dpm_get_sclk(rdev, true), 30000u);
    EXPECT_EQ(kv_dpm_get_sclk(rdev, false), 40000u);
    EXPECT_EQ(kv_dpm_get_mclk(rdev, false), BOOT_UMA);
    EXPECT_EQ(kv_dpm_get_current_mclk(rdev), BOOT_UMA);

    // The firmware reports the level it runs: the one forced, else (DPM
    // stopped) level 0.
    pi().graphics_levels[0].sclk.set(20000);
    pi().graphics_levels[2].sclk.set(45000);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&pi().graphics_levels[2]);
    EXPECT_EQ(raw[4] << 24 | raw[5] << 16 | raw[6] << 8 | raw[7], 45000) << "the firmware's byte order";
    EXPECT_EQ(kv_dpm_get_current_sclk(rdev), 20000u);
    ASSERT_EQ(kv_smc_set_dpm(rdev, true), 0);
    ASSERT_EQ(kv_smc_send_message_arg(rdev, KV_SMC_MSG_FORCE_LEVEL, 2), 0);
    EXPECT_EQ(kv_dpm_get_current_sclk(rdev), 45000u);
    ASSERT_EQ(kv_smc_send_message_arg(rdev, KV_SMC_MSG_FORCE_LEVEL, 7), 0);
    EXPECT_EQ(kv_dpm_get_current_sclk(rdev), 0u) << "a level the table does not fill";
    ASSERT_EQ(kv_smc_set_dpm(rdev, false), 0);

    pi().uvd_power_gated = pi().acp_power_gated = true;
    pi().low_sclk_threshold = 7;
    kv_dpm_setup_asic(rdev);
    EXPECT_FALSE(pi().uvd_power_gated || pi().acp_power_gated);
    EXPECT_EQ(pi().low_sclk_threshold, 0u);
}

TEST_F(KvDpmInit, PrintsEachLevelWithItsVoltage)
{
    const kv_powerplay::igp_info igp = sample_igp();
    boot(&igp, sample_table());
    ASSERT_EQ(kv_dpm_init(rdev), 0);
    kv_dpm_print_power_state(rdev, &rdev->pm.dpm.ps[1]);
    const std::string log = b->log();
    EXPECT_NE(log.find("\tuvd    vclk: 0 dclk: 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\t\tpower level 0    sclk: 30000 vddc: 6200\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\t\tpower level 1    sclk: 40000 vddc: 6175\n"), std::string::npos) << log;
}

}  // namespace
