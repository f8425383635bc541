// Dynamic power management in the core: the method each family, option and
// quirk gets; and, on the rs780 board booted through the RS780 table with a
// recording DPM code, the state search with its fallbacks, the single-display
// rule at 119 and 120 Hz, the UVD state, a failing pre-set cancelling the
// switch, and the thermal work driven by the temperature knob and by the
// thermal interrupts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asic/r600/r600.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "host/lib/errno.h"
#include "host/pci.h"
#include "sim/gpu/thermal.h"
#include "tools/runner/session.h"

namespace {

// ---- method choice ----

void recording_dpm(vazodu_asic_ops& o);

// Builds a bare device for each row, runs vazodu_pm_init on it and reads back the method it chose.
// Neighbouring rows often differ in a single input, such as RV610 with option -1 and then 1, so a
// failing row points to the condition that decides. The return value is checked as well, because
// it differs between the two methods on such a device.
TEST(PmMethod, ChoiceByFamilyFirmwareOptionAndQuirk)
{
    struct method_case {
        const char* name;
        uint32_t family;
        // rlc and smc say whether that firmware is present. The IGP rows get DPM without SMC,
        // while RV770 and CYPRESS fall back to the profile method.
        bool igp, rlc, smc;
        uint16_t device, subsystem_vendor, subsystem_device;
        // 1 asks for DPM, 0 refuses it and -1 leaves the choice to the family and the quirks: at
        // -1 RV610 gets the profile method and CYPRESS gets DPM.
        int option;
        bool dpm_slots;
        uint32_t method;
    };
    constexpr uint32_t P = VAZODU_PM_METHOD_PROFILE, D = VAZODU_PM_METHOD_DPM;
    const method_case cases[] = {
        {"R600 never", CHIP_R600, false, true, true, 0x9400, 0, 0, 1, true, P},
        {"RV610 only when asked", CHIP_RV610, false, true, true, 0x94C1, 0, 0, -1, true, P},
        {"RV610 asked", CHIP_RV610, false, true, true, 0x94C1, 0, 0, 1, true, D},
        {"RV610 without RLC", CHIP_RV610, false, false, true, 0x94C1, 0, 0, 1, true, P},
        {"RS780 (IGP) asked", CHIP_RS780, true, true, false, 0x9610, 0, 0, 1, true, D},
        {"RV770 without SMC", CHIP_RV770, false, true, false, 0x9440, 0, 0, 1, true, P},
        {"RV770 asked", CHIP_RV770, false, true, true, 0x9440, 0, 0, 1, true, D},
        {"CYPRESS automatic", CHIP_CYPRESS, false, true, true, 0x6898, 0, 0, -1, true, D},
        {"CYPRESS refused", CHIP_CYPRESS, false, true, true, 0x6898, 0, 0, 0, true, P},
        {"CYPRESS without SMC", CHIP_CYPRESS, false, true, false, 0x6898, 0, 0, -1, true, P},
        {"KAVERI (IGP) without SMC", CHIP_KAVERI, true, true, false, 0x1304, 0, 0, -1, true, D},
        {"quirk, automatic", CHIP_TURKS, false, true, true, 0x6759, 0x1682, 0x3195, -1, true, P},
        {"quirk, asked", CHIP_TURKS, false, true, true, 0x6759, 0x1682, 0x3195, 1, true, D},
        {"quirk ids but another subsystem", CHIP_TURKS, false, true, true, 0x6759, 0x1682, 0x3196, -1, true, D},
        {"second quirk", CHIP_PITCAIRN, false, true, true, 0x6840, 0x1179, 0xfb81, -1, true, P},
        // A table without DPM code cannot run it, whatever the option says.
        {"no DPM slots", CHIP_CYPRESS, false, true, true, 0x6898, 0, 0, 1, false, P},
    };
    // The address is that of the case table and not of a blob, so only null or non-null has a
    // meaning here and nothing may read through it.
    static const firmware_blob* const present = reinterpret_cast<const firmware_blob*>(&cases);
    // The option is a global that each row overwrites, so it is put back after the loop for the
    // tests that follow.
    const int saved = vazodu_dpm;
    for (const method_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rdev = std::make_unique<vazodu_device>();
        pci_device pdev{};
        pdev.vendor = 0x1002;
        pdev.device = c.device;
        pdev.subsystem_vendor = c.subsystem_vendor;
        pdev.subsystem_device = c.subsystem_device;
        // Starts with null slots; a row with dpm_slots false leaves them so, which is how the core
        // sees a table without DPM code.
        vazodu_asic_ops table{};
        if (c.dpm_slots)
            recording_dpm(table);
        rdev->pdev = &pdev;
        rdev->asic = &table;
        rdev->family = c.family;
        rdev->flags = c.family | (c.igp ? VAZODU_IS_IGP : 0);
        rdev->rlc_fw = c.rlc ? present : nullptr;
        rdev->smc_fw = c.smc ? present : nullptr;
        vazodu_dpm = c.option;
        // No BIOS: the profile method has nothing to read, DPM cannot start.
        EXPECT_EQ(vazodu_pm_init(rdev.get()), c.method == D ? -EINVAL : 0);
        EXPECT_EQ(rdev->pm.pm_method, c.method);
        EXPECT_FALSE(rdev->dpm_enabled);
    }
    vazodu_dpm = saved;
}

// ---- the state change on a live board ----

std::vector<std::string> calls;
// Returned by the pre_set_power_state slot; a nonzero value makes the core give up the switch.
int pre_set_result = 0;
// The level last passed to force_performance_level; -1 means that the slot has not been called in
// this test.
int forced_level = -1;
// The device keeps raw pointers into this vector, so after any change of its storage they must be
// set again, as use_states does.
std::vector<vazodu_ps> board_ps;
// Filled anew by each SetUp, so a slot that one test clears is back for the next.
vazodu_asic_ops dpm_table;

void call(const char* what) { calls.push_back(what); }

// Replaces DPM slots with functions that add their name to calls and report success, so a test can
// compare the order in which the core uses them. print_power_state and force_performance_level add
// no name, which keeps them out of those exact comparisons. Slots not set here keep what the table
// already held. The lambdas capture nothing and leave their results in the globals above.
void recording_dpm(vazodu_asic_ops& o)
{
    o.dpm.init = [](vazodu_device* rdev) {
        call("init");
        // This runs during load, so board_ps must be filled by then. Element 0 has to be the boot
        // state, since boot_ps is taken from it and the tests count their indices from there.
        rdev->pm.dpm.ps = board_ps.data();
        rdev->pm.dpm.num_ps = static_cast<int>(board_ps.size());
        rdev->pm.dpm.boot_ps = &board_ps[0];
        return 0;
    };
    o.dpm.setup_asic = [](vazodu_device*) { call("setup_asic"); };
    o.dpm.enable = [](vazodu_device*) {
        call("enable");
        return 0;
    };
    o.dpm.late_enable = [](vazodu_device*) {
        call("late_enable");
        return 0;
    };
    o.dpm.disable = [](vazodu_device*) { call("disable"); };
    o.dpm.pre_set_power_state = [](vazodu_device*) {
        call("pre_set");
        return pre_set_result;
    };
    o.dpm.set_power_state = [](vazodu_device*) {
        call("set");
        return 0;
    };
    o.dpm.post_set_power_state = [](vazodu_device*) { call("post_set"); };
    o.dpm.display_configuration_changed = [](vazodu_device*) { call("display_changed"); };
    o.dpm.fini = [](vazodu_device*) { call("fini"); };
    o.dpm.print_power_state = [](vazodu_device*, vazodu_ps*) {};
    o.dpm.force_performance_level = [](vazodu_device*, int level) {
        forced_level = level;
        return 0;
    };
}

// The boot state also has the balanced class, yet a balanced search does not take it: with no
// performance state in the list, SearchAndFallbacks expects no switch.
constexpr uint32_t BOOT = DPM_CLASSIFICATION_BOOT | DPM_CLASSIFICATION_UI_BALANCED;
constexpr uint32_t BATTERY = DPM_CLASSIFICATION_UI_BATTERY;
constexpr uint32_t PERFORMANCE = DPM_CLASSIFICATION_UI_PERFORMANCE;
constexpr uint32_t THERMAL = DPM_CLASSIFICATION_THERMAL;
constexpr uint32_t ACPI = DPM_CLASSIFICATION_ACPI;
constexpr uint32_t ONE = DPM_CAPS_SINGLE_DISPLAY;

// Boots the rs780 board with the recording table in the place of the family's own, after which the
// tests swap the state list, call the core directly and look at the index of the state in force.
// The state variables are reset before the boot, so calls still holds the names recorded during
// the load when a test begins; a test that compares calls clears it first, itself or through
// use_states.
class PmDpm : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        pre_set_result = 0;
        forced_level = -1;
        // The single-display performance state stands before the general one, so whether index 1
        // or 2 is picked shows how the single-display rule was applied.
        board_ps = {{0, BOOT, 0, 0, 0, false, nullptr}, {ONE, PERFORMANCE, 0, 0, 0, false, nullptr},
                    {0, PERFORMANCE, 0, 0, 0, false, nullptr}};
        dpm_table = rs780_asic_ops;
        recording_dpm(dpm_table);
        s = std::make_unique<runner::session>(*sim::boards::find_board("rs780"));
        // This slot and the option below are set after the session is made and before load, which
        // is when the device takes its table and chooses its method.
        vazodu_asic_tables[static_cast<size_t>(vazodu_asic_table::rs780)] = &dpm_table;
        vazodu_dpm = 1;
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
    }
    void TearDown() override { s.reset(); }

    // The states the search sees from now on, the boot state in force.
    void use_states(std::vector<vazodu_ps> ps)
    {
        // The vector gets new storage here, so ps, boot_ps, current_ps and requested_ps are all
        // set again below; one left out would point into freed memory. uvd_ps is left to the
        // tests.
        board_ps = std::move(ps);
        vazodu_dpm_info& dpm = rdev->pm.dpm;
        dpm.ps = board_ps.data();
        dpm.num_ps = static_cast<int>(board_ps.size());
        dpm.boot_ps = dpm.current_ps = dpm.requested_ps = &board_ps[0];
        dpm.single_display = true;
        calls.clear();
    }
    // The difference has a meaning only while current_ps points into board_ps. For the UVD state,
    // which lies outside it, the test compares the pointer itself.
    int current() const { return static_cast<int>(rdev->pm.dpm.current_ps - board_ps.data()); }
    drm_crtc* lit_crtc()
    {
        for (uint32_t i = 0; i < rdev->num_crtc; i++) {
            drm_crtc* c = vazodu_display.crtc_base(rdev->mode_info.crtcs[i]);
            if (c->enabled)
                return c;
        }
        return nullptr;
    }
    // The state changes some time after the interrupt is injected, so this waits for it and
    // returns false if the limit passes first.
    bool wait_for_state(int index)
    {
        return s->m().wait_for([&] { return current() == index; }, 1'000'000'000ull);
    }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
};

TEST_F(PmDpm, BootEnablesAndSwitchesForTheDisplays)
{
    EXPECT_EQ(rdev->pm.pm_method, VAZODU_PM_METHOD_DPM);
    EXPECT_EQ(rdev->pm.dpm.state, POWER_STATE_TYPE_BALANCED);
    EXPECT_GE(rdev->pm.dpm.current_active_crtc_count, 1);
    EXPECT_EQ(current(), 1) << "one display: the single-display performance state";
    // These five come from the BIOS table and are counted apart from the three states of board_ps
    // that DPM chooses from.
    EXPECT_EQ(rdev->pm.num_power_states, 5) << "the board's power table was read (battery, boot, performance, UVD, ACPI)";
}

TEST_F(PmDpm, SearchAndFallbacks)
{
    struct search_case {
        const char* name;
        std::vector<vazodu_ps> ps;
        uint32_t state;
        int picked;    // -1: none, the boot state stays
    };
    const search_case cases[] = {
        {"balanced takes the first performance state", {{0, BOOT}, {0, BATTERY}, {0, PERFORMANCE}, {0, PERFORMANCE}},
         POWER_STATE_TYPE_BALANCED, 2},
        {"no performance state: no switch", {{0, BOOT}, {0, BATTERY}, {0, THERMAL}}, POWER_STATE_TYPE_BALANCED, -1},
        {"thermal", {{0, BOOT}, {0, PERFORMANCE}, {0, THERMAL}}, POWER_STATE_TYPE_INTERNAL_THERMAL, 2},
        {"thermal falls back to ACPI", {{0, BOOT}, {0, PERFORMANCE}, {0, BATTERY}, {0, ACPI}},
         POWER_STATE_TYPE_INTERNAL_THERMAL, 3},
        {"then battery", {{0, BOOT}, {0, PERFORMANCE}, {0, BATTERY}}, POWER_STATE_TYPE_INTERNAL_THERMAL, 2},
        {"then performance", {{0, BOOT}, {0, PERFORMANCE}}, POWER_STATE_TYPE_INTERNAL_THERMAL, 1},
        {"UVD without a UVD state", {{0, BOOT}, {0, PERFORMANCE}}, POWER_STATE_TYPE_INTERNAL_UVD, -1},
    };
    for (const search_case& c : cases) {
        SCOPED_TRACE(c.name);
        use_states(c.ps);
        rdev->pm.dpm.uvd_ps = nullptr;
        // Both get the same value, so the core has no different user state to return to before it
        // searches.
        rdev->pm.dpm.state = rdev->pm.dpm.user_state = c.state;
        vazodu_pm_compute_clocks(rdev);
        EXPECT_EQ(current(), c.picked < 0 ? 0 : c.picked);
        // A switch makes these four calls in this order, with the display change announced before
        // the new state is set. A search that finds nothing must not even reach pre_set.
        if (c.picked > 0)
            EXPECT_EQ(calls, (std::vector<std::string>{"pre_set", "display_changed", "set", "post_set"}));
        else
            EXPECT_EQ(calls, std::vector<std::string>{});
    }
    rdev->pm.dpm.state = rdev->pm.dpm.user_state = POWER_STATE_TYPE_BALANCED;
}

TEST_F(PmDpm, SingleDisplayRuleAt119And120Hz)
{
    drm_crtc* crtc = lit_crtc();
    ASSERT_NE(crtc, nullptr);
    ASSERT_EQ(rdev->pm.dpm.new_active_crtc_count, 1);
    const int32_t saved = crtc->hwmode.vrefresh;
    // Ends at 119 again so that the change is seen in both directions: state 1 to 2 and back to 1.
    for (int32_t hz : {119, 120, 119}) {
        SCOPED_TRACE(testing::Message() << hz << " Hz");
        crtc->hwmode.vrefresh = hz;
        EXPECT_EQ(vazodu_dpm_single_display(rdev), hz < 120);
        vazodu_pm_compute_clocks(rdev);
        // State 1 comes first in the list and wins while it is allowed; at 120 Hz it is skipped
        // and the search goes on to state 2.
        EXPECT_EQ(current(), hz < 120 ? 1 : 2) << "single-display-only states need one slow display";
        EXPECT_EQ(rdev->pm.dpm.single_display, hz < 120);
    }
    crtc->hwmode.vrefresh = saved;
}

TEST_F(PmDpm, UvdStateAndVceFlag)
{
    // The state is a local variable, so current_ps must have left it and uvd_ps must be null again
    // before the test returns.
    vazodu_ps uvd{0, DPM_CLASSIFICATION_UI_BALANCED, 0, 0, 0, false, nullptr};
    rdev->pm.dpm.uvd_ps = &uvd;
    vazodu_dpm_enable_uvd(rdev, true);
    EXPECT_EQ(rdev->pm.dpm.state, POWER_STATE_TYPE_INTERNAL_UVD);
    EXPECT_EQ(rdev->pm.dpm.current_ps, &uvd);
    vazodu_dpm_enable_uvd(rdev, false);
    EXPECT_EQ(rdev->pm.dpm.state, POWER_STATE_TYPE_BALANCED) << "the user's state comes back";
    EXPECT_EQ(current(), 1);

    // VCE in use is carried into the state, so the same state switches again.
    calls.clear();
    vazodu_dpm_enable_vce(rdev, true);
    EXPECT_TRUE(rdev->pm.dpm.current_ps->vce_active);
    EXPECT_EQ(calls, (std::vector<std::string>{"pre_set", "display_changed", "set", "post_set"}));
    vazodu_dpm_enable_vce(rdev, false);
    EXPECT_FALSE(rdev->pm.dpm.current_ps->vce_active);
    rdev->pm.dpm.uvd_ps = nullptr;
}

TEST_F(PmDpm, FailingPreSetCancels)
{
    use_states({{0, BOOT}, {0, PERFORMANCE}});
    pre_set_result = -EINVAL;
    vazodu_pm_compute_clocks(rdev);
    EXPECT_EQ(calls, std::vector<std::string>{"pre_set"});
    EXPECT_EQ(current(), 0) << "the state in force stays";
    EXPECT_EQ(rdev->pm.dpm.requested_ps, &board_ps[1]) << "the request stays recorded";
    pre_set_result = 0;
    // requested_ps already names state 1 at this point, and the switch must still happen: a
    // request that was recorded but cancelled does not count as done.
    vazodu_pm_compute_clocks(rdev);
    EXPECT_EQ(current(), 1);
}

TEST_F(PmDpm, ThermalWorkFromTheSensorAndTheInterrupts)
{
    use_states({{0, BOOT}, {0, PERFORMANCE}, {0, THERMAL}});
    // Leaves the boot state first, so that the later return to the user's state shows as index 1
    // and cannot be mistaken for a fall to boot.
    vazodu_pm_compute_clocks(rdev);
    ASSERT_EQ(current(), 1);
    // The limit is in thousandths of a degree: the 95 set below reads as 95000 and lies above it,
    // 60 reads as 60000 and lies under it.
    rdev->pm.dpm.thermal.min_temp = 90000;

    // With the family's sensor: the reading decides, whatever the interrupt.
    sim::gpu::set_temperature(s->gpu(), 95);
    // The flag gives the direction: false is the interrupt for getting hot, true the one for
    // cooling down, as the part without a sensor shows.
    sim::gpu::inject_thermal_interrupt(s->gpu(), false);
    EXPECT_TRUE(wait_for_state(2)) << "hot: the thermal state";
    EXPECT_TRUE(rdev->pm.dpm.thermal_active);
    EXPECT_EQ(forced_level, 1) << "the lowest level while hot";
    sim::gpu::set_temperature(s->gpu(), 60);
    sim::gpu::inject_thermal_interrupt(s->gpu(), true);
    EXPECT_TRUE(wait_for_state(1)) << "cool again: the user's state";
    EXPECT_FALSE(rdev->pm.dpm.thermal_active);
    EXPECT_EQ(forced_level, 0);

    // Without a sensor the interrupt's direction decides.
    rdev->asic->pm.get_temperature = nullptr;
    // The temperature is still the 60 set above, so reaching the thermal state here can come only
    // from the interrupt's direction.
    sim::gpu::inject_thermal_interrupt(s->gpu(), false);
    EXPECT_TRUE(wait_for_state(2));
    sim::gpu::inject_thermal_interrupt(s->gpu(), true);
    EXPECT_TRUE(wait_for_state(1));
}

TEST_F(PmDpm, SuspendResumeAndFini)
{
    calls.clear();
    vazodu_pm_suspend(rdev);
    EXPECT_FALSE(rdev->dpm_enabled);
    EXPECT_EQ(current(), 0) << "the boot state";
    vazodu_pm_resume(rdev);
    EXPECT_TRUE(rdev->dpm_enabled);
    // disable belongs to the suspend, the other two to the resume. init is not among them, as the
    // state list outlives a suspend, and neither are late_enable or the four calls of a switch.
    EXPECT_EQ(calls, (std::vector<std::string>{"disable", "setup_asic", "enable"}));

    calls.clear();
    vazodu_pm_fini(rdev);
    // The resume turned DPM on again, so it has to be disabled once more before fini.
    EXPECT_EQ(calls, (std::vector<std::string>{"disable", "fini"}));
    EXPECT_EQ(rdev->pm.num_power_states, 0) << "the BIOS's states are freed";
}

}  // namespace
