// The R600 group's power answers on the r600 board: the next state of a
// planned dynamic action, the seven profiles (never naming a state the board
// lacks), the VDDC side setting, the temperature and the link width.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "display/atom/voltage.h"
#include "framework/drm/core/drm_device.h"
#include "host/pci.h"
#include "sim/gpu/r600/knobs.h"
#include "tests/asic/r600_session.h"

namespace {

using namespace r600;

using r600_test::contains;

// Power states of a test: a type, single-display-only or not, and how many
// clock modes (each usable with displays unless listed).
struct state_desc {
    // Compared against the POWER_STATE_TYPE_ values; on the RV670 paths it can decide which state
    // is picked, as in the battery and mobile profile cases.
    uint32_t type;
    // Becomes the single-display flag of the built state, which the two-head cases below expect to
    // be passed over.
    bool single_only;
    uint32_t modes;
    // The mask is tested by shifting, so modes has to stay within 32; 0x1 marks mode 0 alone.
    uint32_t no_display_modes;   // bit i: clock mode i cannot drive displays
};

// Boots the board once per test and then swaps in hand-built power states. The fixture owns their
// storage and the device only borrows pointers to it, so a test changes family, flags and states
// freely and TearDown undoes that.
class R600Pm : public r600_test::booted_r600 {
protected:
    // Family and flags are saved after boot, since the tests overwrite both on the live device to
    // act as other chips.
    void SetUp() override
    {
        boot();
        family_ = rdev->family;
        flags_ = rdev->flags;
    }
    // The booted family and flags go back, and the borrowed state array is detached, before the
    // base teardown runs. Otherwise that teardown would see another chip's identity and pointers
    // into this fixture's vectors. A boot that failed may leave no rdev, hence the guard.
    void TearDown() override
    {
        if (rdev) {
            rdev->family = family_;
            rdev->flags = flags_;
            rdev->pm.power_state = nullptr;
            rdev->pm.num_power_states = 0;
        }
        booted_r600::TearDown();
    }
    // Lets a test pass a braced list with no index. Only this overload has a default for the
    // index, so the call states({PLAIN, PLAIN}) resolves here and takes state 0 as the default.
    void states(std::initializer_list<state_desc> list, int default_index = 0)
    {
        states(std::vector<state_desc>(list), default_index);
    }
    // Replaces the device's power states with ones built from the list. Calling it again
    // invalidates pointers taken from the previous set.
    void states(const std::vector<state_desc>& list, int default_index)
    {
        power_.clear();
        // The outer vector gets its full size before the loop, so it never reallocates while
        // power_ collects pointers into the inner vectors.
        modes_.assign(list.size(), {});
        size_t i = 0;
        for (const state_desc& d : list) {
            // Each inner vector is sized before its data() is taken below, for the same reason;
            // its clock modes start zeroed.
            modes_[i].resize(d.modes);
            for (uint32_t m = 0; m < d.modes; ++m)
                modes_[i][m].flags = (d.no_display_modes >> m & 1) ? VAZODU_PM_MODE_NO_DISPLAY : 0;
            // Positional initialisation: the values must follow the member order of
            // vazodu_power_state. The mode array is shared with modes_, not copied, so later
            // writes to modes_ reach the driver.
            power_.push_back({d.type, modes_[i].data(), d.modes, nullptr,
                              d.single_only ? VAZODU_PM_STATE_SINGLE_DISPLAY_ONLY : 0u, 0, 0, 0});
            ++i;
        }
        // Published only after the last push_back, because growth moves the array.
        rdev->pm.power_state = power_.data();
        rdev->pm.num_power_states = static_cast<int>(power_.size());
        rdev->pm.default_power_state_index = default_index;
    }

    uint32_t family_ = 0, flags_ = 0;
    // Its entries point into modes_, so the two are always rebuilt together.
    std::vector<vazodu_power_state> power_;
    std::vector<std::vector<vazodu_pm_clock_info>> modes_;
};

// Each of these has three clock modes, so the highest mode index is 2. They differ only in type,
// in the single-display flag and in whether mode 0 can drive a display.
constexpr state_desc PLAIN{POWER_STATE_TYPE_DEFAULT, false, 3, 0};
constexpr state_desc BATTERY{POWER_STATE_TYPE_BATTERY, false, 3, 0};
constexpr state_desc PERFORMANCE{POWER_STATE_TYPE_PERFORMANCE, false, 3, 0};
constexpr state_desc SINGLE{POWER_STATE_TYPE_PERFORMANCE, true, 3, 0};
constexpr state_desc NO_DISPLAY_FIRST{POWER_STATE_TYPE_DEFAULT, false, 3, 0x1};

// Runs the planner once per row on a fresh set of states and compares the requested state and mode
// and the two direction flags.
TEST_F(R600Pm, NextStateOfAPlannedAction)
{
    struct dynpm_case {
        const char* what;
        uint32_t family;
        bool igp;
        std::vector<state_desc> list;
        uint32_t action;
        // Inputs: where the device stands now and how many heads are active.
        int current_state, current_mode, crtcs;
        // Expected answers: the requested state and mode, then whether a further step up or down
        // remains.
        int state, mode;
        bool can_up, can_down;
    };
    // Two rows show the head rule. From state 3 of four plain R600 states, one head steps down to
    // state 2. With state 0 single-only and two heads, the same request lands on state 1, the
    // lowest state both heads may share.
    const dynpm_case cases[] = {
        {"R600 at its minimum", CHIP_R600, false, {PLAIN, PLAIN, PLAIN, PLAIN, PLAIN}, DYNPM_ACTION_DOWNCLOCK, 1, 0,
         1, 1, 0, true, false},
        {"IGP of two states", CHIP_RS780, true, {PLAIN, PLAIN}, DYNPM_ACTION_DOWNCLOCK, 0, 0, 1, 0, 0, true, false},
        {"R600 one head down from the top", CHIP_R600, false, {PLAIN, PLAIN, PLAIN, PLAIN}, DYNPM_ACTION_DOWNCLOCK, 3, 0,
         1, 2, 0, true, true},
        {"R600 two heads skip single-only states", CHIP_R600, false, {SINGLE, PLAIN, PLAIN, PLAIN},
         DYNPM_ACTION_DOWNCLOCK, 3, 0, 2, 1, 0, true, true},
        {"down into a state whose first mode drives no display", CHIP_R600, false,
         {PLAIN, PLAIN, NO_DISPLAY_FIRST, PLAIN}, DYNPM_ACTION_DOWNCLOCK, 3, 0, 1, 3, 0, true, true},
        {"the top state's first mode drives no display", CHIP_R600, false, {PLAIN, PLAIN, PLAIN, NO_DISPLAY_FIRST},
         DYNPM_ACTION_DOWNCLOCK, 0, 0, 1, 3, 0, true, true},
        {"R600 at the top", CHIP_R600, false, {PLAIN, PLAIN, PLAIN}, DYNPM_ACTION_UPCLOCK, 2, 0, 1, 2, 0, false, true},
        {"R600 two heads up to the last shared state", CHIP_R600, false, {PLAIN, PLAIN, PLAIN, SINGLE},
         DYNPM_ACTION_UPCLOCK, 1, 0, 2, 2, 0, true, true},
        {"RV670 two heads, nothing but state 0 to share", CHIP_RV670, false, {PERFORMANCE, PLAIN, SINGLE},
         DYNPM_ACTION_MINIMUM, 0, 1, 2, 0, 0, true, false},
        {"RV670 one head upclocks within state 1", CHIP_RV670, false, {PLAIN, PLAIN}, DYNPM_ACTION_UPCLOCK, 1, 1, 1, 1,
         2, true, true},
        {"RV670 upclock into another state: its last mode", CHIP_RV670, false, {PLAIN, PLAIN}, DYNPM_ACTION_UPCLOCK, 0,
         0, 1, 1, 2, false, true},
        {"RV670 downclock within the state", CHIP_RV670, false, {PLAIN, PLAIN}, DYNPM_ACTION_DOWNCLOCK, 1, 2, 0, 1, 1,
         true, true},
        {"RV670 two heads pick the first shared battery state", CHIP_RV670, false, {PLAIN, SINGLE, PLAIN, BATTERY},
         DYNPM_ACTION_DOWNCLOCK, 3, 0, 2, 3, 0, true, false},
        {"default", CHIP_RV670, false, {PLAIN, PLAIN, PLAIN}, DYNPM_ACTION_DEFAULT, 1, 1, 1, 2, 0, false, true},
    };
    for (const dynpm_case& c : cases) {
        SCOPED_TRACE(c.what);
        rdev->family = c.family;
        // Built from the saved flags on every pass, so the IGP bit of one row does not carry into
        // the next.
        rdev->flags = c.igp ? (flags_ | VAZODU_IS_IGP) : (flags_ & ~VAZODU_IS_IGP);
        // The default index is 2 for every row, also for the two-state lists. Only the row with
        // the default action expects it as its answer: state 2, mode 0.
        states(c.list, 2);
        vazodu_pm& pm = rdev->pm;
        pm.dynpm_planned_action = c.action;
        pm.current_power_state_index = c.current_state;
        pm.current_clock_mode_index = c.current_mode;
        pm.active_crtc_count = c.crtcs;
        // No row expects -1, so a planner that leaves a request unwritten fails the comparison.
        pm.requested_power_state_index = -1;
        pm.requested_clock_mode_index = -1;
        r600_pm_get_dynpm_state(rdev);
        EXPECT_EQ(pm.requested_power_state_index, c.state);
        EXPECT_EQ(pm.requested_clock_mode_index, c.mode);
        EXPECT_EQ(pm.dynpm_can_upclock, c.can_up);
        EXPECT_EQ(pm.dynpm_can_downclock, c.can_down);
    }

    // An action of none has no next state; the planner reports it in the log. The states of the
    // last row are still installed.
    rdev->family = CHIP_R600;
    rdev->pm.dynpm_planned_action = DYNPM_ACTION_NONE;
    r600_pm_get_dynpm_state(rdev);
    EXPECT_TRUE(contains(s->log_text(), "DRM Error Requested mode for not defined action\n"));
}

// Profiles: (state off, state on, mode off, mode on) per profile, in the
// order default, low/mid/high single-head, low/mid/high multi-head.
TEST_F(R600Pm, ProfilesNameOnlyStatesTheBoardHas)
{
    // The initialiser is part of the row because RS780 has its own, while the other rows share
    // r600_pm_init_profile.
    struct profile_case {
        const char* what;
        uint32_t family;
        bool mobile;
        std::vector<state_desc> list;
        int default_index;
        void (*init)(vazodu_device*);
        vazodu_pm_profile expected[PM_PROFILE_MAX];
    };
    // With three plain states the RV670 multi-head profiles use state 2; with two they fall back
    // to state 0. On the mobile row the types decide: single-head takes battery state 1 for low
    // and mid and performance state 2 for high, and multi-head takes the second of each type, 3
    // and 4.
    const profile_case cases[] = {
        {"R600", CHIP_R600, false, {PLAIN, PLAIN, PLAIN}, 1, r600_pm_init_profile,
         {{1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}}},
        {"RV670, three states", CHIP_RV670, false, {PLAIN, PLAIN, PLAIN}, 0, r600_pm_init_profile,
         {{0, 0, 0, 2}, {1, 1, 0, 0}, {1, 1, 0, 1}, {1, 1, 0, 2}, {2, 2, 0, 0}, {2, 2, 0, 1}, {2, 2, 0, 2}}},
        {"RV670, two states: no state 2", CHIP_RV670, false, {PLAIN, PLAIN}, 0, r600_pm_init_profile,
         {{0, 0, 0, 2}, {1, 1, 0, 0}, {1, 1, 0, 1}, {1, 1, 0, 2}, {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 2}}},
        {"RV670 mobile, by type", CHIP_RV670, true, {PLAIN, BATTERY, PERFORMANCE, BATTERY, PERFORMANCE}, 0,
         r600_pm_init_profile,
         {{0, 0, 0, 2}, {1, 1, 0, 0}, {1, 1, 0, 1}, {2, 2, 0, 2}, {3, 3, 0, 0}, {3, 3, 0, 1}, {4, 4, 0, 2}}},
        {"RV670 desktop, one performance state", CHIP_RV670, false, {PLAIN, BATTERY, PERFORMANCE, PLAIN}, 0,
         r600_pm_init_profile,
         {{0, 0, 0, 2}, {2, 2, 0, 0}, {2, 2, 0, 1}, {2, 2, 0, 2}, {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 2}}},
        {"RS780, two states", CHIP_RS780, false, {PLAIN, PLAIN}, 0, rs780_pm_init_profile,
         {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}}},
        {"RS780, three states", CHIP_RS780, false, {PLAIN, PLAIN, PLAIN}, 0, rs780_pm_init_profile,
         {{0, 0, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}, {1, 2, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}, {1, 2, 0, 0}}},
        {"RS780, four states", CHIP_RS780, false, {PLAIN, PLAIN, PLAIN, PLAIN}, 0, rs780_pm_init_profile,
         {{0, 0, 0, 0}, {2, 2, 0, 0}, {2, 2, 0, 0}, {2, 3, 0, 0}, {2, 0, 0, 0}, {2, 0, 0, 0}, {2, 3, 0, 0}}},
        {"RS780, one state: states 2 and 3 are the default", CHIP_RS780, false, {PLAIN}, 0, rs780_pm_init_profile,
         {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
    };
    for (const profile_case& c : cases) {
        SCOPED_TRACE(c.what);
        rdev->family = c.family;
        rdev->flags = c.mobile ? (flags_ | VAZODU_IS_MOBILITY) : (flags_ & ~VAZODU_IS_MOBILITY);
        states(c.list, c.default_index);
        c.init(rdev);
        // The index is the profile number, so the rows of expected must keep the profile order.
        for (uint32_t i = 0; i < PM_PROFILE_MAX; ++i) {
            const vazodu_pm_profile& p = rdev->pm.profiles[i];
            const vazodu_pm_profile& e = c.expected[i];
            EXPECT_EQ(p.dpms_off_ps_idx, e.dpms_off_ps_idx) << "profile " << i;
            EXPECT_EQ(p.dpms_on_ps_idx, e.dpms_on_ps_idx) << "profile " << i;
            EXPECT_EQ(p.dpms_off_cm_idx, e.dpms_off_cm_idx) << "profile " << i;
            EXPECT_EQ(p.dpms_on_cm_idx, e.dpms_on_cm_idx) << "profile " << i;
        }
    }
}

// The requested clock mode's VDDC is set once; a leakage id is no voltage.
TEST_F(R600Pm, MiscSetsTheRequestedVddc)
{
    states({PLAIN, PLAIN});
    vazodu_pm& pm = rdev->pm;
    // Writes through modes_, which the device's state 1 points to, so it must run after states().
    const auto set_voltage = [&](uint32_t mode, uint32_t type, uint16_t mv) {
        modes_[1][mode].voltage.type = type;
        modes_[1][mode].voltage.voltage = mv;
    };
    // Mode 2 carries a real software voltage, mode 1 a leakage id in the voltage field, and mode 0
    // a voltage of another type.
    set_voltage(2, VOLTAGE_SW, 1100);
    set_voltage(1, VOLTAGE_SW, ATOM_VIRTUAL_VOLTAGE_ID0);
    set_voltage(0, VOLTAGE_SW - 1, 900);
    pm.current_vddc = 1000;
    pm.requested_power_state_index = 1;
    struct misc_case {
        int mode;
        uint16_t vddc;
    };
    // The order matters: the two modes that must leave 1000 alone come first, since mode 2 then
    // raises the current value to 1100.
    for (const misc_case& c : {misc_case{1, 1000}, misc_case{0, 1000}, misc_case{2, 1100}}) {
        pm.requested_clock_mode_index = c.mode;
        r600_pm_misc(rdev);
        EXPECT_EQ(pm.current_vddc, c.vddc) << "clock mode " << c.mode;
    }
}

TEST_F(R600Pm, TemperatureAndLinkWidth)
{
    // The driver answers in thousandths of a degree with the sign kept: -10 gives -10000 and 95
    // gives 95000.
    for (int celsius : {-10, 0, 95}) {
        sim::gpu::set_temperature(s->gpu(), celsius);
        EXPECT_EQ(r600_get_temperature(rdev), celsius * 1000);
    }
    // Depends on the loop ending at 95, which is 0x5F.
    EXPECT_EQ(ASIC_T.get(s->gpu().get(CG_THERMAL_STATUS)), 0x05Fu);

    ASSERT_TRUE(rdev->flags & VAZODU_IS_PCIE);
    // Indexed by the three-bit width code; codes 0 and 7 read as 16 lanes, just like code 6.
    const int lanes_of_code[] = {16, 1, 2, 4, 8, 12, 16, 16};
    for (uint32_t code = 0; code < 8; ++code) {
        wreg_pcie_port(rdev, PCIE_LC_LINK_WIDTH_CNTL, LC_LINK_WIDTH_RD.make(code));
        EXPECT_EQ(r600_get_pcie_lanes(rdev), lanes_of_code[code]) << "code " << code;
    }

    // Cleared first, so that the refused request for 3 lanes can be seen to write nothing.
    wreg_pcie_port(rdev, PCIE_LC_LINK_WIDTH_CNTL, 0);
    r600_set_pcie_lanes(rdev, 3);
    EXPECT_TRUE(contains(s->log_text(), "DRM Error invalid pcie lane request: 3\n"));
    EXPECT_EQ(rreg_pcie_port(rdev, PCIE_LC_LINK_WIDTH_CNTL), 0u);
    r600_set_pcie_lanes(rdev, 16);
    EXPECT_EQ(rreg_pcie_port(rdev, PCIE_LC_LINK_WIDTH_CNTL), 0x186u) << "code 6, reconfigure now";

    // Boards whose width stays as it is, and IGPs.
    const uint16_t device = rdev->pdev->device;
    // The id is put back by hand right after the check, because TearDown restores only family and
    // flags.
    rdev->pdev->device = 0x9441;
    EXPECT_EQ(r600_get_pcie_lanes(rdev), 0);
    rdev->pdev->device = device;
    // Four lanes is a valid width, so an unchanged 0x186 shows that the IGP flag alone stops the
    // write. TearDown removes the flag.
    rdev->flags |= VAZODU_IS_IGP;
    r600_set_pcie_lanes(rdev, 4);
    EXPECT_EQ(rreg_pcie_port(rdev, PCIE_LC_LINK_WIDTH_CNTL), 0x186u);
}

}  // namespace
