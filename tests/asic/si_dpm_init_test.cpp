// The SI power information built by si_dpm_init on a tahiti board whose
// BIOS carries the test's power table and answers the leakage ids as the
// test says: the leakage table, the states, the fixed settings and the
// thresholds, the memory that runs without stutter mode, the getters against the level the
// GPU reports, a refused init that leaves no record, and the teardown.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asic/ni/ni_dpm.h"
#include "asic/si/regs.h"
#include "asic/si/si_dpm_init.h"
#include "device/asic.h"
#include "device/vazodu.h"
#include "display/atom/clock_info.h"
#include "host/lib/errno.h"
#include "host/pci.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"
#include "sim/gpu/si/power.h"
#include "tests/asic/si_powerplay_table.h"
#include "tests/boot/dpm_boot.h"
#include "tests/device/test_family.h"

namespace {

using si_powerplay::state;

// Handed to the BIOS's voltage answers in boot and expected back in the record's max_vddc. It lies
// above the plain VDDC values of small_table, whose highest is 1100.
constexpr uint16_t MAX_VDDC = 1150;
constexpr uint16_t BATTERY_LEAKAGE_ID = 0xFF02;
// Covers the three kinds of answer: 0xFF01 comes back as itself, 0xFF03 as 0, and 0xFF02 and
// 0xFF04 as voltages. Just the last two are to be stored, and they are packed: entry 0 holds
// 0xFF02 and entry 1 holds 0xFF04.
const std::map<uint16_t, uint16_t> SOME_LEAKAGE = {{0xFF01, 0xFF01}, {0xFF02, 950}, {0xFF03, 0}, {0xFF04, 1000}};
// 0xFF02 has to stay without a voltage here, because the battery clock entry names it and the test
// looks for the raw id in that level.
const std::map<uint16_t, uint16_t> NO_LEAKAGE = {{0xFF01, 0xFF01}, {0xFF02, 0}, {0xFF03, 0xFF03}, {0xFF04, 0}};

// The level index sits in bits 7:4, so a value of 0x2F reports level 2.
constexpr reg32 TARGET_AND_CURRENT_PROFILE_INDEX{0x798};

// Boot, battery (its VDDC a leakage id), and a performance state of three levels.
si_powerplay::table small_table()
{
    si_powerplay::table t;
    // A row starts with engine clock, memory clock and VDDC; clocks count in 10 kHz, so 80000 is
    // 800 MHz.
    t.clocks = {{30000, 15000, 900, 850, 0, 0},
                {30000, 15000, BATTERY_LEAKAGE_ID, 850, 0, 0},
                {40000, 60000, 950, 900, 2, 0},
                {60000, 90000, 1000, 950, 2, 0},
                {80000, 120000, 1100, 1000, 2, 0}};
    // The last braces are row numbers into the clocks above. The order of the states is the index
    // the tests use later: ps[1] is the battery state, ps[2] the performance state.
    t.states = {{DPM_CLASSIFICATION_BOOT, 0, 0, 0, 0, {0}},
                {DPM_CLASSIFICATION_UI_BATTERY, 0, 0, 0, 0, {1}},
                {DPM_CLASSIFICATION_UI_PERFORMANCE, 0, 0, 0, 0, {2, 3, 4}}};
    return t;
}

// Tests call boot themselves, because the power table and the leakage answers must be in the ROM
// before the driver loads. They then run si_dpm_init on their own, so that a refusal can be tested
// as well as a success.
class SiDpmInit : public ::testing::Test {
protected:
    // Meets whatever the test left behind: a full record, none after a refused init, or one the
    // test has already torn down. si_dpm_fini therefore has to bear a null priv and a second call.
    void TearDown() override
    {
        if (!rdev)
            return;
        si_dpm_fini(rdev);
        vazodu_pm_free_power_states(rdev);
    }
    // Tahiti with the table and the leakage answers in its BIOS, loaded.
    void boot(const si_powerplay::table& table, const std::map<uint16_t, uint16_t>& leakage = SOME_LEAKAGE)
    {
        const sim::boards::board& tahiti = *sim::boards::find_board("tahiti");
        // The board object comes first since its session receives the ROM, and the ROM goes in
        // before load so that the driver starts on the test's tables.
        b = std::make_unique<test_family::board>(tahiti);
        sim::bios::atom_rom rom = sim::bios::board_atom_rom(tahiti);
        rom.data_table(atom::DATA_POWERPLAY_INFO, si_powerplay::as_table(table.bytes()));
        rom.command_table(atom::CMD_SET_VOLTAGE, si_powerplay::leakage_answers(leakage, MAX_VDDC));
        dpm_boot::install_rom(b->session(), rom.build());
        rdev = b->load();
        ASSERT_NE(rdev, nullptr) << b->log();
        // The BIOS clocks the family's start-up reads, and the power modes
        // the core reads before it starts DPM.
        ASSERT_TRUE(vazodu_atom_get_clock_info(rdev));
        // Modes held from the load are dropped before the second read, so that the count checked
        // below is that of the test's table alone.
        vazodu_pm_free_power_states(rdev);
        vazodu_atom_get_power_modes(rdev);
        ASSERT_EQ(rdev->pm.num_power_states, int(table.states.size()));
    }
    // Looked up on every call, because the record exists only between a successful si_dpm_init and
    // si_dpm_fini.
    si_power_info* si() { return si_get_pi(rdev); }
    // Valid after a successful init, for an index below num_ps; nothing checks the index here.
    const ni_ps& levels(int i) { return *ni_get_ps(&rdev->pm.dpm.ps[i]); }
    void set_reg(reg32 r, uint32_t v) { b->gpu().set(r, v); }

    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
};

TEST_F(SiDpmInit, BuildsTheRecordFromTheBiosAndTheFixedSettings)
{
    boot(small_table());
    ASSERT_EQ(si_dpm_init(rdev), 0);
    si_power_info& s = *si();
    const vazodu_dpm_info& dpm = rdev->pm.dpm;

    // Only the ids the BIOS answers with a voltage of their own.
    ASSERT_EQ(s.leakage_table.count, 2);
    EXPECT_EQ(s.leakage_table.entries[0].voltage, 950);
    EXPECT_EQ(s.leakage_table.entries[0].leakage_index, 0xFF02);
    EXPECT_EQ(s.leakage_table.entries[1].voltage, 1000);
    EXPECT_EQ(s.leakage_table.entries[1].leakage_index, 0xFF04);
    ASSERT_EQ(dpm.num_ps, 3);
    // The battery row names 0xFF02, which the leakage table turns into 950.
    EXPECT_EQ(levels(1).performance_levels[0].vddc, 950);
    EXPECT_EQ(levels(2).performance_level_count, 3);
    EXPECT_EQ(s.ni.eg.rv7xx.max_vddc, MAX_VDDC);
    // Compared with the link register as it reads now, so no fixed link speed is assumed.
    EXPECT_EQ(s.boot_pcie_gen, si::LC_CURRENT_DATA_RATE.get(rreg_pcie_port(rdev, si::PCIE_LC_SPEED_CNTL)));
    EXPECT_EQ(dpm.vce_states[0].sclk, 30000u) << "VCE state 0 names clock entry 0";

    EXPECT_EQ(s.ni.eg.rv7xx.asi, 1000u);
    EXPECT_EQ(s.ni.eg.rv7xx.pasi, 400000u);
    EXPECT_EQ(s.ni.eg.rv7xx.vrc, 0xC000B3u);
    // si_dpm_enable refuses a record whose limit is still 0, so a set limit also tells that init
    // got this far.
    EXPECT_EQ(s.smc_sram_limit, 0x20000u);
    EXPECT_TRUE(s.ni.eg.sclk_deep_sleep);
    EXPECT_TRUE(s.ni.eg.dynamic_ac_timing);
    EXPECT_TRUE(s.fan_ctrl_is_in_default_mode);
    EXPECT_EQ(s.ni.eg.rv7xx.mclk_strobe_mode_threshold, 40000u);
    EXPECT_EQ(s.ni.eg.rv7xx.mclk_stutter_mode_threshold, 40000u);
    EXPECT_EQ(s.ni.eg.rv7xx.mclk_edc_enable_threshold, 40000u);
    EXPECT_EQ(s.ni.eg.mclk_edc_wr_enable_threshold, 40000u);
    EXPECT_EQ(dpm.voltage_response_time, 1000u);
    EXPECT_EQ(dpm.backbias_response_time, 1000u);
    const vazodu_dpm_dynamic_state& dyn = dpm.dyn_state;
    EXPECT_EQ(dyn.mclk_sclk_ratio, 4u);
    EXPECT_EQ(dyn.sclk_mclk_delta, 15000u);
    EXPECT_EQ(dyn.vddc_vddci_delta, 200);
    EXPECT_EQ(dyn.valid_sclk_values, nullptr);
    ASSERT_EQ(dyn.vddc_dependency_on_dispclk.count, 4u);
    EXPECT_EQ(dyn.vddc_dependency_on_dispclk.entries[3].clk, 72000u);
    EXPECT_EQ(dyn.vddc_dependency_on_dispclk.entries[3].v, 900);
    // No DC limits in the table: the AC ones, from the performance state.
    EXPECT_EQ(dyn.max_clock_voltage_on_ac.sclk, 80000u);
    EXPECT_EQ(dyn.max_clock_voltage_on_dc.sclk, 80000u);
    EXPECT_EQ(dyn.max_clock_voltage_on_dc.mclk, 120000u);

    // Frees the record behind s, which must not be read from here on. dpm and dyn refer to the
    // device itself and stay readable.
    si_dpm_fini(rdev);
    EXPECT_EQ(dpm.priv, nullptr);
    EXPECT_EQ(dpm.ps, nullptr);
    EXPECT_EQ(dyn.vddc_dependency_on_dispclk.entries, nullptr);
}

TEST_F(SiDpmInit, IdsTheBiosAnswersWithThemselvesOrZeroLeaveTheLeakageTableEmpty)
{
    boot(small_table(), NO_LEAKAGE);
    ASSERT_EQ(si_dpm_init(rdev), 0);
    EXPECT_EQ(si()->leakage_table.count, 0);
    EXPECT_EQ(levels(1).performance_levels[0].vddc, BATTERY_LEAKAGE_ID);
}

TEST_F(SiDpmInit, DependencyTablesTakeTheLeakageVoltagesTheBiosKnows)
{
    si_powerplay::table t = small_table();
    // 0xFF02 first becomes 950; then no entry may stand above that of a higher clock, so 950 and
    // 900 both come down to 850.
    t.vddc_on_sclk = {{30000, 900}, {40000, 0xFF02}, {60000, 850}};
    // An id answered with 0 leaves the whole table alone: otherwise the 1000 at the lowest clock
    // would have come down too.
    t.vddci_on_mclk = {{15000, 1000}, {60000, 0xFF03}, {90000, 900}};   // 0xFF03: the BIOS answers 0
    // The lowering needs no leakage id: the 950 at 15000 falls to the 900 at 60000.
    t.vddc_on_mclk = {{15000, 950}, {60000, 900}};
    boot(t);
    ASSERT_EQ(si_dpm_init(rdev), 0);
    const vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;
    struct expected {
        const vazodu_clock_voltage_dependency_table* table;
        std::vector<uint16_t> v;
    };
    const expected tables[] = {
        {&dyn.vddc_dependency_on_sclk, {850, 850, 850}},
        {&dyn.vddci_dependency_on_mclk, {1000, 0xFF03, 900}},   // left as the BIOS wrote it
        {&dyn.vddc_dependency_on_mclk, {900, 900}},
    };
    for (const expected& e : tables) {
        ASSERT_EQ(e.table->count, e.v.size());
        for (size_t i = 0; i < e.v.size(); ++i)
            EXPECT_EQ(e.table->entries[i].v, e.v[i]) << &e - tables << "." << i;
    }
}

TEST_F(SiDpmInit, WithoutABootStateInitRefusesAndLeavesNoRecord)
{
    si_powerplay::table t = small_table();
    // Changes the class but not the number of states, so the count check in boot still passes and
    // the refusal comes from si_dpm_init.
    t.states[0].class_ = DPM_CLASSIFICATION_UI_BALANCED;
    boot(t);
    EXPECT_EQ(si_dpm_init(rdev), -EINVAL);
    EXPECT_EQ(rdev->pm.dpm.priv, nullptr);
    EXPECT_EQ(rdev->pm.dpm.ps, nullptr);
    EXPECT_EQ(rdev->pm.dpm.dyn_state.vddc_dependency_on_dispclk.entries, nullptr);
}

TEST_F(SiDpmInit, GettersReadTheLevelTheGpuReportsOfTheCurrentState)
{
    boot(small_table());
    ASSERT_EQ(si_dpm_init(rdev), 0);
    // Level 1 is reported while no state is current, so the getter must give 0 and not index an
    // empty state.
    set_reg(TARGET_AND_CURRENT_PROFILE_INDEX, 1 << 4);
    EXPECT_EQ(si_dpm_get_current_sclk(rdev), 0u) << "no current state yet";
    // Makes the performance state current. Its levels are clock rows 2 to 4, so index 0 gives
    // 40000 and index 2 gives 80000, while 3 equals the level count and gives 0.
    ni_update_current_ps(rdev, &rdev->pm.dpm.ps[2]);
    struct reported {
        uint32_t reg;
        uint32_t sclk, mclk;
    };
    const reported cases[] = {
        {0u << 4, 40000, 60000},
        {2u << 4 | 0xF, 80000, 120000},   // other bits are not the index
        {3u << 4, 0, 0},                  // past the state's levels
        {15u << 4, 0, 0},
    };
    for (const reported& c : cases) {
        SCOPED_TRACE(c.reg);
        set_reg(TARGET_AND_CURRENT_PROFILE_INDEX, c.reg);
        EXPECT_EQ(si_dpm_get_current_sclk(rdev), c.sclk);
        EXPECT_EQ(si_dpm_get_current_mclk(rdev), c.mclk);
        si_dpm_print_performance_level(rdev, nullptr);   // formats into the empty debug file
    }
}

TEST_F(SiDpmInit, OnlyOneMemoryConfigurationRunsWithoutStutterMode)
{
    boot(small_table());
    const uint16_t device = rdev->pdev->device;
    const uint32_t misc0 = b->gpu().get(si::MC_SEQ_MISC0), ramcfg = b->gpu().get(si::MC_ARB_RAMCFG);
    struct memory {
        const char* name;
        uint16_t device;
        uint32_t misc0, io_debug, ramcfg;
        bool without_stutter;
    };
    // x16 parts: 16 << (rows 3 + columns 2 + banks 1) = 0x400.
    constexpr uint32_t RAMCFG_0X400 = 3 << 3 | 2 << 6 | 1;
    // Two rows answer true because both work out to 0x400: x16 as 16 << 6, and x32 with one row
    // step less as 32 << 5. x32 at the full geometry is 32 << 6 = 0x800 and is turned down.
    const memory cases[] = {
        {"the one board", 0x6819, 0x50001300, 0x2, RAMCFG_0X400, true},
        {"x32 at the same geometry", 0x6819, 0x50001300, 0x0, RAMCFG_0X400, false},
        {"another revision", 0x6819, 0x50001400, 0x2, RAMCFG_0X400, false},
        {"another memory vendor", 0x6819, 0x60001300, 0x2, RAMCFG_0X400, false},
        {"x32 half the geometry", 0x6819, 0x50001300, 0x0, 2 << 3 | 2 << 6 | 1, true},
        {"another device", 0x6818, 0x50001300, 0x2, RAMCFG_0X400, false},
    };
    // The density bit lies behind the memory sequencer's I/O-debug pair.
    auto* power = b->gpu().find_part<sim::gpu::si_power>();
    ASSERT_NE(power, nullptr);
    // Starts from the family's default setup and changes the I/O-debug word alone; 0x2 makes the
    // parts x16 and 0x0 makes them x32.
    const auto density = [&](uint32_t io_debug) {
        sim::gpu::si_memory_setup m = sim::gpu::si_power::default_memory_setup(b->gpu().family());
        m.io_debug_b = io_debug;
        power->set_memory_setup(m);
    };
    for (const memory& c : cases) {
        SCOPED_TRACE(c.name);
        rdev->pdev->device = c.device;
        set_reg(si::MC_SEQ_MISC0, c.misc0);
        density(c.io_debug);
        set_reg(si::MC_ARB_RAMCFG, c.ramcfg);
        EXPECT_EQ(si_memory_without_stutter(rdev), c.without_stutter);
        // A configuration turned down by its device or memory id need not get as far as the
        // density read, so the index is checked on the true rows alone.
        if (c.without_stutter) {
            EXPECT_EQ(b->gpu().get(si::MC_SEQ_IO_DEBUG_INDEX), 0xBu) << "the density index asked for";
        }
    }
    // The loop ended on device 0x6818, so the matching configuration is set up again to show that
    // init acts on the answer: the stutter threshold drops to 0 and the strobe threshold stays.
    rdev->pdev->device = 0x6819;
    set_reg(si::MC_SEQ_MISC0, 0x50001300);
    density(0x2);
    set_reg(si::MC_ARB_RAMCFG, RAMCFG_0X400);
    ASSERT_EQ(si_dpm_init(rdev), 0);
    EXPECT_EQ(si()->ni.eg.rv7xx.mclk_stutter_mode_threshold, 0u);
    EXPECT_EQ(si()->ni.eg.rv7xx.mclk_strobe_mode_threshold, 40000u);
    rdev->pdev->device = device;
    set_reg(si::MC_SEQ_MISC0, misc0);
    set_reg(si::MC_ARB_RAMCFG, ramcfg);
}

}  // namespace
