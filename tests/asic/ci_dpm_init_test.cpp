// The CI power record built by ci_dpm_init on a bonaire board whose BIOS
// carries the test's power table, voltage objects, GPIO pins and leakage
// answers: the boot values and PCIe width, the leakage voltages by EVV and
// by the profiling table and the virtual voltages they patch, the limits
// and fixed settings, the GPIO pins and the voltage control, the PowerTune
// constants by device, a refused init that leaves nothing behind, the
// set-up, the state printer and the getters.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "asic/cik/ci_dpm.h"
#include "asic/cik/ci_smc.h"
#include "asic/r600/regs.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "host/firmware.h"
#include "host/lib/errno.h"
#include "host/pci.h"
#include "sim/bios/atom_objects.h"
#include "sim/bios/atom_tables.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"
#include "sim/gpu/cik/ci_smc.h"
#include "sim/gpu/device.h"
#include "tests/asic/ci_powerplay_table.h"
#include "tests/asic/si_powerplay_table.h"
#include "tests/boot/dpm_boot.h"
#include "tests/device/test_family.h"

namespace {

using sim::gpu::space;

// This address is used in the pcie_port space, the two below it in the smc space; the same number
// in the other space would be a different register.
constexpr uint32_t PCIE_LC_LINK_WIDTH_CNTL = 0x100100A2;
constexpr uint32_t CNB_PWRMGT_CNTL = 0xC0200004;
constexpr uint32_t GENERAL_PWRMGT = 0xC0200000;
// Lies between the two bin limits 100 and 200 that profiling() sets up, so the second column of
// levels applies.
constexpr uint16_t LEAKAGE_BIN = 150;
constexpr uint32_t PLATFORM_CAP_EVV = 0x800000;
// Virtual voltage ids, far above the real voltages in these tables (850 to 1150). A resolved id is
// replaced by its voltage in the dependency tables, an unresolved one stays there as it is.
constexpr uint16_t ID1 = 0xFF01, ID2 = 0xFF02, ID3 = 0xFF03;
// One register serves the pins of both tests; they differ in shift and id, and the shift is what
// the record has to report.
constexpr uint16_t GPIO_REG = 0x1234;

// Boot, battery and a two-level performance state; dependency tables whose
// voltages are partly virtual ids.
ci_powerplay::table small_table()
{
    // Returned by value, so a test can change caps, limits or state classes without touching
    // another test's table.
    ci_powerplay::table t;
    // Each row starts with the engine clock, then the memory clock. The states name rows by index.
    t.clocks = {{30000, 15000, 0, 16}, {30000, 15000, 0, 16}, {60000, 90000, 2, 16}, {80000, 120000, 2, 16}};
    // The last braces are indices into t.clocks: the performance state's {2, 3} gives levels
    // 60000/90000 and 80000/120000. The order of the states matters too, as the tests take ps[0]
    // as the boot state and ps[2] as the performance state.
    t.states = {{DPM_CLASSIFICATION_BOOT, 0, 0, 0, 0, {0}},
                {DPM_CLASSIFICATION_UI_BATTERY, 0, 0, 0, 0, {1}},
                {DPM_CLASSIFICATION_UI_PERFORMANCE, 0, 0, 0, 0, {2, 3}}};
    // Pairs of clock and voltage. ID1 stands in the engine, memory, SAMU and leakage tables alike,
    // so one resolved id must be patched in all four. ID2 is the id that both BIOS variants leave
    // unresolved.
    t.vddc_on_sclk = {{30000, ID1}, {60000, ID2}, {80000, 1150}};
    t.vddc_on_mclk = {{15000, 900}, {120000, ID1}};
    // ID3 is a VDDCI id: the profiling board resolves it to 850, the EVV board leaves it in place.
    t.vddci_on_mclk = {{15000, ID3}, {120000, 1000}};
    t.samu = {{20000, ID1}, {40000, 1100}};
    t.leakage = {{ID1, 30}, {1150, 40}};
    return t;
}

// GetVoltageInfo that answers an EVV query with the voltage the map gives
// for the virtual id asked about, 0 for any other.
sim::bios::command_table evv_answers(const std::map<uint16_t, uint16_t>& voltages)
{
    return si_powerplay::voltage_answers(voltages, 0, atom::ALIGN_WORD0, {1, 1, 0, 8, {}});
}

// A voltage object for one rail. The tests expect mode 0 to be read as control by GPIO and mode 7
// as control by SVI2; mode 0 alone gets a level list here, of 900 and 1100.
sim::bios::voltage_object rail(uint8_t type, uint8_t mode)
{
    sim::bios::voltage_object o;
    o.type = type;
    o.mode = mode;
    if (mode == 0)
        o.levels = {{0, 900}, {1, 1100}};
    return o;
}

// Each test calls boot() first, then ci_dpm_init itself, so that it can set registers, device id
// or microcode in between. Cleaning up is left to TearDown, which also copes with a test that has
// already called ci_dpm_fini or whose init failed.
class CiDpmInit : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Still null when boot() was not reached or the load gave no device; there is nothing to
        // undo then.
        if (!rdev)
            return;
        ci_dpm_fini(rdev);
        // A test may have put another device id and a firmware blob of its own on the device. Such
        // a blob is a local of the test body and gone by now, so the board's own pointer has to be
        // back before the board is torn down.
        rdev->pdev->device = device;
        rdev->mc_fw = mc_fw;
    }
    // Bonaire with its BIOS changed by `change`, loaded.
    void boot(const std::function<void(sim::bios::atom_rom&)>& change)
    {
        const sim::boards::board& bonaire = *sim::boards::find_board("bonaire");
        b = std::make_unique<test_family::board>(bonaire);
        // The change is applied to the board's normal ROM, so a table the test does not replace
        // keeps the board's contents. The profiling test relies on this for the spread-spectrum
        // table.
        sim::bios::atom_rom rom = sim::bios::board_atom_rom(bonaire);
        change(rom);
        // Has to come before the load, which brings the device up from the BIOS installed at that
        // time.
        dpm_boot::install_rom(b->session(), rom.build());
        rdev = b->load();
        ASSERT_NE(rdev, nullptr) << b->log();
        // Saved for TearDown, before a test can overwrite them.
        device = rdev->pdev->device;
        mc_fw = rdev->mc_fw;
    }
    // The profiling board: leakage from the profiling table for bin 150.
    static void profiling(sim::bios::atom_rom& rom, const ci_powerplay::table& t)
    {
        // Replaces the board's power table with the test's own, which may differ from
        // small_table() in caps or states.
        rom.data_table(atom::DATA_POWERPLAY_INFO, ci_powerplay::as_table(t.bytes()));
        sim::bios::asic_profiling p;
        // Bin 150 is above 100 and within 200, which makes it bin 1, counted from 0.
        p.bins = {100, 200};
        p.vddc_ids = {ID1, ID2};
        p.vddc_levels = {0, 0, 1000, ID2};    // bin 1: ID1 1000, ID2 answers itself
        p.vddci_ids = {ID3};
        // One id per bin, so bin 1 is the entry at index 1: ID3 is 850. In the VDDC list above,
        // with two ids per bin, bin 1 starts at index 2.
        p.vddci_levels = {0, 850};
        rom.data_table(atom::DATA_ASIC_PROFILING_INFO, sim::bios::asic_profiling_table(p));
        rom.command_table(atom::CMD_SET_VOLTAGE, si_powerplay::leakage_answers({}, LEAKAGE_BIN));
    }
    // Looked up anew on each call because each init builds a new record. Valid only between a
    // successful ci_dpm_init and ci_dpm_fini, which sets the pointer behind it to null.
    ci_power_info& pi() { return *ci_get_pi(rdev); }
    // Reads the register from the model itself, under its lock, and not through the driver's
    // accessors, so the check does not depend on the code under test.
    uint32_t smc(uint32_t reg)
    {
        auto lock = b->gpu().model_lock();
        return b->gpu().regs().get(space::smc, reg);
    }
    // Puts a value straight into the model's register file, as the starting point that a later
    // driver call finds.
    void set(space s, uint32_t reg, uint32_t value)
    {
        auto lock = b->gpu().model_lock();
        b->gpu().regs().set(s, reg, value);
    }

    // Owns the board and with it the device that rdev points to; rdev must not be used once this
    // is gone.
    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    uint16_t device = 0;
    const firmware_blob* mc_fw = nullptr;
};

// Checks the count first and leaves on a mismatch, so the loop cannot read past the table's
// entries. The name tells the tables apart in a failure message.
void expect_voltages(const vazodu_clock_voltage_dependency_table& t, const std::vector<uint16_t>& v, const char* name)
{
    ASSERT_EQ(t.count, v.size()) << name;
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_EQ(t.entries[i].v, v[i]) << name << "." << i;
}

TEST_F(CiDpmInit, ProfilingBoardBuildsTheRecordFromTheBios)
{
    ci_powerplay::table t = small_table();
    // Claims three capabilities of which one survives: there is a VDDCI voltage object, but no
    // MVDD object and no AC/DC pin, so init has to clear those two bits.
    t.platform_caps = CI_PLATFORM_CAP_VDDCI_CONTROL | CI_PLATFORM_CAP_MVDD_CONTROL | CI_PLATFORM_CAP_GPIO_ACDC;
    boot([&](sim::bios::atom_rom& rom) {
        profiling(rom, t);
        rom.data_table(atom::DATA_VOLTAGE_OBJECT_INFO,
                       sim::bios::voltage_object_table(3, 1, {rail(ATOM_VOLTAGE_VDDC, 0), rail(ATOM_VOLTAGE_VDDCI, 7)}));
        // Each pin is register, shift and id. Id 0x3D is the regulator-hot pin and 0x3E the PCC
        // pin; 0x3C, the AC/DC pin of the EVV test, is left out.
        rom.data_table(atom::DATA_GPIO_PIN_LUT, sim::bios::gpio_pin_table({{GPIO_REG, 5, 0x3D}, {GPIO_REG, 0, 0x3E}}));
    });
    set(space::pcie_port, PCIE_LC_LINK_WIDTH_CNTL, r600::LC_LINK_WIDTH_RD.make(5));
    set(space::smc, CNB_PWRMGT_CNTL, 0xF0000003);
    // Both registers are set after the load and before this call, because init reads the link
    // width and modifies the SMC register from the values it finds.
    ASSERT_EQ(ci_dpm_init(rdev), 0);
    const ci_power_info& p = pi();
    const vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;

    // Boot values: the firmware info's, the link width code 5 is 12 lanes.
    EXPECT_EQ(p.vbios_boot_state.sclk_bootup_value, 100000u);
    EXPECT_EQ(p.vbios_boot_state.mclk_bootup_value, 150000u);
    EXPECT_EQ(p.vbios_boot_state.vddc_bootup_value, 1150);
    EXPECT_EQ(p.vbios_boot_state.vddci_bootup_value, 1000);
    EXPECT_EQ(p.vbios_boot_state.mvdd_bootup_value, 1500);
    EXPECT_EQ(p.vbios_boot_state.pcie_lane_bootup_value, 12);
    EXPECT_EQ(p.force_pcie_gen, 0xFFFFu);

    // Leakage from bin 1 of the profiling table: an id answered with itself
    // stays virtual; VDDCI has its own table.
    ASSERT_EQ(p.vddc_leakage.count, 1);
    EXPECT_EQ(p.vddc_leakage.entries[0].leakage_id, ID1);
    EXPECT_EQ(p.vddc_leakage.entries[0].actual_voltage, 1000);
    ASSERT_EQ(p.vddci_leakage.count, 1);
    EXPECT_EQ(p.vddci_leakage.entries[0].actual_voltage, 850);
    // The table held ID1, ID2 and 1150: the first is patched to 1000, the second has no recorded
    // voltage and the third was real from the start.
    expect_voltages(dyn.vddc_dependency_on_sclk, {1000, ID2, 1150}, "vddc on sclk");
    expect_voltages(dyn.vddc_dependency_on_mclk, {900, 1000}, "vddc on mclk");
    expect_voltages(dyn.vddci_dependency_on_mclk, {850, 1000}, "vddci on mclk");
    expect_voltages(dyn.samu_clock_voltage_dependency_table, {1000, 1100}, "samu");
    EXPECT_EQ(dyn.cac_leakage_table.entries[0].vddc, 1000);

    // Limits from the patched tables; no DC limits in the table: the AC ones.
    EXPECT_EQ(p.min_vddc_in_pp_table, 1000);
    EXPECT_EQ(p.min_vddci_in_pp_table, 850);
    const vazodu_clock_and_voltage_limits& ac = dyn.max_clock_voltage_on_ac;
    // The limits are the last entries of the dependency tables: 80000 at 1150 for the engine,
    // 120000 for memory and 1000 for VDDCI.
    EXPECT_EQ(ac.sclk, 80000u);
    EXPECT_EQ(ac.mclk, 120000u);
    EXPECT_EQ(ac.vddc, 1150);
    EXPECT_EQ(ac.vddci, 1000);
    EXPECT_EQ(dyn.max_clock_voltage_on_dc.sclk, 80000u);
    EXPECT_EQ(dyn.max_clock_voltage_on_dc.vddci, 1000);
    // small_table() sets no display-clock table; init makes these four entries itself, so
    // ci_dpm_fini has to free them as well.
    ASSERT_EQ(dyn.vddc_dependency_on_dispclk.count, 4u);
    EXPECT_EQ(dyn.vddc_dependency_on_dispclk.entries[3].clk, 72000u);
    EXPECT_EQ(dyn.vddc_dependency_on_dispclk.entries[3].v, 900);
    EXPECT_EQ(dyn.mclk_sclk_ratio, 4u);
    EXPECT_EQ(dyn.sclk_mclk_delta, 15000u);
    EXPECT_EQ(dyn.vddc_vddci_delta, 200);

    // Fixed settings of a BONAIRE.
    EXPECT_EQ(p.sram_end, 0x40000u);
    EXPECT_EQ(p.activity_target[7], 30u);
    EXPECT_EQ(p.mclk_activity_target, 10u);
    EXPECT_EQ(p.mclk_stutter_mode_threshold, 40000u);
    EXPECT_EQ(p.mclk_edc_wr_enable_threshold, 40000u);
    // In thousandths of a degree: 99.5, 100 and 104 degrees. HAWAII has lower values for the first
    // two, checked in the test by device.
    EXPECT_EQ(p.thermal_temp_setting_low, 99500);
    EXPECT_EQ(p.thermal_temp_setting_high, 100000);
    EXPECT_EQ(p.thermal_temp_setting_shutdown, 104000);
    EXPECT_TRUE(p.enable_bapm_feature);
    EXPECT_TRUE(p.caps_power_containment && p.caps_cac && p.caps_sclk_ds && p.caps_dynamic_ac_timing);
    EXPECT_FALSE(p.caps_sq_ramping || p.caps_db_ramping || p.caps_td_ramping || p.caps_tcp_ramping);
    EXPECT_EQ(p.mclk_dpm_key_disabled, 0u);
    EXPECT_TRUE(p.caps_sclk_ss_support) << "the board's internal spread-spectrum table";
    EXPECT_TRUE(p.dynamic_ss);
    EXPECT_TRUE(p.fan_ctrl_is_in_default_mode);
    // Compares addresses: the record points at the shared constants for the device id and holds no
    // copy of them.
    EXPECT_EQ(p.powertune_defaults, ci_select_pt_defaults(0x6649));

    // Pins: regulator hot at shift 5, no AC/DC pin, the PCC pin at shift 0
    // selects slow mode 1 in the SMC's register.
    const uint32_t caps = rdev->pm.dpm.platform_caps;
    EXPECT_EQ(p.vr_hot_gpio, 5);
    EXPECT_TRUE(caps & CI_PLATFORM_CAP_REGULATOR_HOT);
    // 127 stands for no pin; it cannot be mistaken for a shift within a 32-bit register.
    EXPECT_EQ(p.ac_dc_gpio, 127);
    EXPECT_FALSE(caps & CI_PLATFORM_CAP_GPIO_ACDC);
    // It started as 0xF0000003: the low two bits go from 3 to 1 while the high bits stay, so the
    // field is replaced and the rest of the register kept.
    EXPECT_EQ(smc(CNB_PWRMGT_CNTL), 0xF0000001u);

    // VDDC by GPIO table, VDDCI by SVI2; MVDD claimed but absent loses its bit.
    EXPECT_EQ(p.voltage_control, uint32_t(CI_VOLTAGE_CONTROL_BY_GPIO));
    EXPECT_EQ(p.vddci_control, uint32_t(CI_VOLTAGE_CONTROL_BY_SVID2));
    EXPECT_EQ(p.mvdd_control, uint32_t(CI_VOLTAGE_CONTROL_NONE));
    EXPECT_TRUE(caps & CI_PLATFORM_CAP_VDDCI_CONTROL);
    EXPECT_FALSE(caps & CI_PLATFORM_CAP_MVDD_CONTROL);

    // Frees the record, so p must not be read from here on. dyn is part of the device and can
    // still be checked. TearDown calls ci_dpm_fini a second time.
    ci_dpm_fini(rdev);
    EXPECT_EQ(rdev->pm.dpm.priv, nullptr);
    EXPECT_EQ(rdev->pm.dpm.ps, nullptr);
    EXPECT_EQ(dyn.vddc_dependency_on_dispclk.entries, nullptr);
    EXPECT_EQ(dyn.vddc_dependency_on_sclk.entries, nullptr);
}

TEST_F(CiDpmInit, EvvBoardTakesTheVoltagesTheBiosWorksOut)
{
    ci_powerplay::table t = small_table();
    // Replaces the caps altogether, so VDDCI control is not claimed although the BIOS below has a
    // VDDCI object.
    t.platform_caps = PLATFORM_CAP_EVV;
    // Engine clock, memory clock, VDDC and VDDCI. The VDDC is virtual on purpose, to show that the
    // limits are patched like the tables.
    t.dc_limits = ci_powerplay::limits{60000, 90000, ID1, 950};
    boot([&](sim::bios::atom_rom& rom) {
        rom.data_table(atom::DATA_POWERPLAY_INFO, ci_powerplay::as_table(t.bytes()));
        // ID1 resolves; ID2 answers itself and ID3 0: neither is recorded.
        rom.command_table(atom::CMD_GET_VOLTAGE_INFO, evv_answers({{ID1, 905}, {ID2, ID2}, {ID3, 0}}));
        rom.data_table(atom::DATA_VOLTAGE_OBJECT_INFO,
                       sim::bios::voltage_object_table(3, 1, {rail(ATOM_VOLTAGE_VDDC, 7), rail(ATOM_VOLTAGE_VDDCI, 0)}));
        rom.data_table(atom::DATA_GPIO_PIN_LUT, sim::bios::gpio_pin_table({{GPIO_REG, 7, 0x3C}, {GPIO_REG, 3, 0x3E}}));
        rom.data_table(atom::DATA_ASIC_INTERNAL_SS_INFO, sim::bios::table_bytes(3, 1, 16));
    });
    set(space::pcie_port, PCIE_LC_LINK_WIDTH_CNTL, r600::LC_LINK_WIDTH_RD.make(7));
    set(space::smc, CNB_PWRMGT_CNTL, 0);
    // The SMC register was cleared beforehand, so a bit found in it later was set by this call.
    ASSERT_EQ(ci_dpm_init(rdev), 0);
    const ci_power_info& p = pi();
    const vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;

    EXPECT_EQ(p.vbios_boot_state.pcie_lane_bootup_value, 16) << "width code 7";
    ASSERT_EQ(p.vddc_leakage.count, 1);
    EXPECT_EQ(p.vddc_leakage.entries[0].leakage_id, ID1);
    EXPECT_EQ(p.vddc_leakage.entries[0].actual_voltage, 905);
    EXPECT_EQ(p.vddci_leakage.count, 0) << "EVV gives no VDDCI";
    // ID1 becomes 905. ID2 answered with itself and was not recorded, so it is still the bare id.
    expect_voltages(dyn.vddc_dependency_on_sclk, {905, ID2, 1150}, "vddc on sclk");
    expect_voltages(dyn.vddci_dependency_on_mclk, {ID3, 1000}, "vddci on mclk");
    // The BIOS's DC limits stay, their virtual VDDC patched.
    EXPECT_EQ(dyn.max_clock_voltage_on_dc.sclk, 60000u);
    EXPECT_EQ(dyn.max_clock_voltage_on_dc.vddc, 905);

    const uint32_t caps = rdev->pm.dpm.platform_caps;
    EXPECT_EQ(p.vr_hot_gpio, 127);
    EXPECT_FALSE(caps & CI_PLATFORM_CAP_REGULATOR_HOT);
    EXPECT_EQ(p.ac_dc_gpio, 7);
    // The table did not claim this capability; finding the pin sets it, just as the missing pin
    // cleared it in the profiling test.
    EXPECT_TRUE(caps & CI_PLATFORM_CAP_GPIO_ACDC);
    EXPECT_EQ(smc(CNB_PWRMGT_CNTL), 1u << 3) << "shift 3 forces NB power state 1";
    EXPECT_EQ(p.voltage_control, uint32_t(CI_VOLTAGE_CONTROL_BY_SVID2));
    EXPECT_EQ(p.vddci_control, uint32_t(CI_VOLTAGE_CONTROL_NONE)) << "the platform does not claim VDDCI control";
    EXPECT_TRUE(p.caps_sclk_ss_support && p.caps_mclk_ss_support);
}

TEST_F(CiDpmInit, PowerTuneDefaultsAndMemoryDpmByDevice)
{
    struct board_case {
        uint16_t device;
        uint8_t ambient;
        uint32_t gradient;
        uint16_t r0, rc14;
    };
    // The last two groups share ambient temperature and resistances and differ in the gradient,
    // 0x65062 against 0xB0000, so the gradient is what tells these devices apart.
    const board_case cases[] = {
        {0x6640, 55, 0x70000, 140, 713}, {0x6647, 55, 0x70000, 140, 713}, {0x6658, 45, 0xB0000, 121, 692},
        {0x6649, 45, 0xB0000, 121, 692}, {0x67B1, 20, 0x65062, 46, 713},  {0x67BA, 20, 0x65062, 46, 713},
        {0x67B0, 20, 0xB0000, 46, 713},  {0x67B8, 20, 0xB0000, 46, 713},
    };
    for (const board_case& c : cases) {
        SCOPED_TRACE(c.device);
        // Depends on the device id alone, so this part runs before a board has been booted.
        const ci_pt_defaults& d = *ci_select_pt_defaults(c.device);
        EXPECT_EQ(d.dte_ambient_temp_base, c.ambient);
        EXPECT_EQ(d.bapm_temp_gradient, c.gradient);
        EXPECT_EQ(d.bapmti_r[0], c.r0);
        EXPECT_EQ(d.bapmti_rc[14], c.rc14);
        EXPECT_EQ(d.svi_load_line_en, 1);
        EXPECT_EQ(d.tdc_waterfall_ctl, 5);
        EXPECT_EQ(d.display_cac, 0u);
    }

    // One device with one MC microcode runs without memory-clock DPM.
    boot([](sim::bios::atom_rom& rom) { profiling(rom, small_table()); });
    // The sizes differ by one byte and there is no data behind them, so the choice can rest only
    // on the size.
    const firmware_blob short_ucode{31464, nullptr}, other_ucode{31465, nullptr};
    struct memory_case {
        uint16_t device;
        const firmware_blob* mc;
        uint32_t disabled;
    };
    // Device and microcode both match in the first case; each of the others changes one of the
    // two, which must leave memory-clock DPM enabled.
    const memory_case memory[] = {{0x6658, &short_ucode, 1}, {0x6658, &other_ucode, 0}, {0x6649, &short_ucode, 0}};
    for (const memory_case& c : memory) {
        SCOPED_TRACE(c.device);
        rdev->pdev->device = c.device;
        rdev->mc_fw = c.mc;
        ASSERT_EQ(ci_dpm_init(rdev), 0);
        EXPECT_EQ(pi().mclk_dpm_key_disabled, c.disabled);
        EXPECT_EQ(pi().powertune_defaults, ci_select_pt_defaults(c.device));
        // Frees the record before the next round, which builds a new one for another device id.
        ci_dpm_fini(rdev);
    }

    // HAWAII: its own thermal limits, and no BAPM.
    const uint32_t family = rdev->family;
    rdev->family = CHIP_HAWAII;
    rdev->pdev->device = 0x67B0;
    const int r = ci_dpm_init(rdev);
    // Put back before the result is checked, because a failing ASSERT leaves the test at once and
    // TearDown does not restore the family.
    rdev->family = family;
    ASSERT_EQ(r, 0);
    EXPECT_EQ(pi().thermal_temp_setting_low, 94500);
    EXPECT_EQ(pi().thermal_temp_setting_high, 95000);
    EXPECT_EQ(pi().thermal_temp_setting_shutdown, 104000);
    // BAPM alone is off here; the TDC limit and package power tracking checked next stay on.
    EXPECT_FALSE(pi().enable_bapm_feature);
    EXPECT_TRUE(pi().enable_tdc_limit_feature && pi().enable_pkg_pwr_tracking_feature);
    EXPECT_EQ(pi().powertune_defaults, ci_select_pt_defaults(0x67B0));
}

TEST_F(CiDpmInit, RefusedInitLeavesNothingBehind)
{
    ci_powerplay::table t = small_table();
    // The other states keep their classes, so the missing boot state is the one thing wrong with
    // the table.
    t.states[0].class_ = DPM_CLASSIFICATION_UI_BALANCED;   // no boot state
    boot([&](sim::bios::atom_rom& rom) { profiling(rom, t); });
    EXPECT_EQ(ci_dpm_init(rdev), -EINVAL);
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    // From here on the checks cover the record, the state array and four of the tables that a
    // successful init leaves allocated; a pointer still set would be a leak or be freed twice.
    EXPECT_EQ(dpm.priv, nullptr);
    EXPECT_EQ(dpm.ps, nullptr);
    EXPECT_EQ(dpm.num_ps, 0);
    EXPECT_EQ(dpm.dyn_state.vddc_dependency_on_sclk.entries, nullptr);
    EXPECT_EQ(dpm.dyn_state.samu_clock_voltage_dependency_table.entries, nullptr);
    EXPECT_EQ(dpm.dyn_state.cac_leakage_table.entries, nullptr);
    EXPECT_EQ(dpm.dyn_state.vddc_dependency_on_dispclk.entries, nullptr);
    ci_dpm_fini(rdev);   // nothing left to free, twice over
}

TEST_F(CiDpmInit, SetUpSavesTheClockRegistersAndThePrinterAndGettersReadTheStates)
{
    boot([](sim::bios::atom_rom& rom) { profiling(rom, small_table()); });
    ASSERT_EQ(ci_dpm_init(rdev), 0);
    set(space::smc, 0xC0500148, 0x12345678);
    set(space::smc, 0xC0500168, 0x9ABCDEF0);
    set(space::mmio, 0x2BB4, 0x0BADF00D);
    set(space::mmio, 0x2BD0, 0x00C0FFEE);
    set(space::smc, GENERAL_PWRMGT, 0);
    // The registers were given distinct values first, so a field saved from the wrong register
    // shows up. GENERAL_PWRMGT was cleared, so its bit 1 can come only from this call.
    ci_dpm_setup_asic(rdev);
    const ci_clock_registers& c = pi().clock_registers;
    EXPECT_EQ(c.cg_spll_func_cntl_3, 0x12345678u);
    EXPECT_EQ(c.cg_spll_spread_spectrum_2, 0x9ABCDEF0u);
    EXPECT_EQ(c.mpll_func_cntl, 0x0BADF00Du);
    EXPECT_EQ(c.mpll_ss2, 0x00C0FFEEu);
    EXPECT_TRUE(pi().mem_gddr5) << "bonaire's memory type in the sequencer's configuration";
    EXPECT_EQ(smc(GENERAL_PWRMGT) & 0x2, 0x2u) << "static power management on";

    vazodu_dpm_info& dpm = rdev->pm.dpm;
    EXPECT_EQ(ci_dpm_get_sclk(rdev, true), 0u) << "no requested state yet";
    // Copies the state and its levels into the record; the core's pointer is then set to that
    // copy, as it is during a switch.
    ci_update_requested_ps(rdev, &dpm.ps[2]);
    dpm.requested_ps = &pi().requested_rps;
    // A plain copy of the state would still point at the levels of dpm.ps[2], and changes made to
    // the copy would reach the original.
    EXPECT_EQ(ci_get_ps(dpm.requested_ps), &pi().requested_ps) << "the copy points at the record's own levels";
    // True asks for the lowest level, false for the highest: 60000 and 80000 for the engine, 90000
    // and 120000 for memory.
    EXPECT_EQ(ci_dpm_get_sclk(rdev, true), 60000u);
    EXPECT_EQ(ci_dpm_get_sclk(rdev, false), 80000u);
    EXPECT_EQ(ci_dpm_get_mclk(rdev, true), 90000u);
    EXPECT_EQ(ci_dpm_get_mclk(rdev, false), 120000u);
    ci_update_current_ps(rdev, &dpm.ps[0]);
    // The power table gives the boot state 30000; init replaces that with the firmware info's
    // 100000.
    EXPECT_EQ(pi().current_ps.performance_levels[0].sclk, 100000u) << "the boot state at the BIOS's boot clock";

    ci_dpm_print_power_state(rdev, &dpm.ps[2]);
    const std::string log = b->log();
    EXPECT_NE(log.find("power level 0    sclk: 60000 mclk: 90000 pcie gen: "), std::string::npos) << log;
    EXPECT_NE(log.find("power level 1    sclk: 80000 mclk: 120000 pcie gen: "), std::string::npos) << log;
    EXPECT_NE(log.find(" pcie lanes: "), std::string::npos) << log;
    // It points into the record that TearDown is about to free, so it must not outlive the test
    // body.
    dpm.requested_ps = nullptr;
}

TEST_F(CiDpmInit, CurrentClocksAreWhatTheSmcAnswersOrZero)
{
    boot([](sim::bios::atom_rom& rom) { profiling(rom, small_table()); });
    ASSERT_EQ(ci_dpm_init(rdev), 0);
    auto* smc = b->gpu().find_part<sim::gpu::ci_smc>();
    ASSERT_NE(smc, nullptr);
    // The SMC has not been started yet, so the answer must be 0 without a message being sent.
    EXPECT_EQ(ci_dpm_get_current_sclk(rdev), 0u);
    EXPECT_TRUE(smc->messages().empty()) << "a stopped SMC is not asked";

    const firmware_blob* saved = rdev->smc_fw;
    // Cleared so that the load fills in a blob of the test's own; the board's blob is kept in
    // saved and never freed here.
    rdev->smc_fw = nullptr;
    ASSERT_EQ(load_firmware(&rdev->smc_fw, "vazodu/BONAIRE_smc.bin", nullptr), 0);
    // The order matters: clock stopped and SMC in reset while its microcode and start jump are
    // written, then the clock on, and last the release from reset.
    ci_stop_smc_clock(rdev);
    ci_reset_smc(rdev);
    EXPECT_EQ(ci_load_smc_ucode(rdev), 0);
    EXPECT_EQ(ci_program_jump_on_start(rdev), 0);
    ci_start_smc_clock(rdev);
    ci_start_smc(rdev);
    EXPECT_TRUE(ci_is_smc_running(rdev));
    // A refused query leaves an old value in the argument register: it is
    // not a clock.
    b->gpu().set(reg32{0x290}, 12345);
    smc->refuse(CI_SMC_MSG_API_GET_MCLK_FREQUENCY);
    // Returning the argument register without looking at the SMC's result would give 12345 here.
    EXPECT_EQ(ci_dpm_get_current_mclk(rdev), 0u);
    ASSERT_FALSE(smc->messages().empty());
    EXPECT_EQ(smc->messages().back().id, CI_SMC_MSG_API_GET_MCLK_FREQUENCY);
    ci_dpm_print_performance_level(rdev, nullptr);   // formats into the empty debug file
    // The printer asks for the engine clock first and the memory clock second, so the memory query
    // is the last message and the engine query the one before it.
    EXPECT_EQ(smc->messages().back().id, CI_SMC_MSG_API_GET_MCLK_FREQUENCY);
    EXPECT_EQ(smc->messages()[smc->messages().size() - 2].id, CI_SMC_MSG_API_GET_SCLK_FREQUENCY);
    // The SMC is put back in reset and its clock stopped before the test's microcode is freed and
    // the board's pointer restored.
    ci_reset_smc(rdev);
    ci_stop_smc_clock(rdev);
    free_firmware(rdev->smc_fw);
    rdev->smc_fw = saved;
}

}  // namespace
