// SI power-state switching pieces that need no SMC: the adjust rules on
// states the test builds (board clock limits from the PCI ids, displays,
// UVD and VCE clocks, the power source), the lane request of a state, the
// display notification's registers, and the refusals of pre-set and of the
// forced levels.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "asic/ni/ni_dpm.h"
#include "asic/si/si_dpm_control.h"
#include "host/pci.h"
#include "tests/asic/si_dpm_board.h"
#include "tests/asic/si_fixture.h"

namespace {

// The ids the board clock limits are looked up by, apart from the vendor, which be_board fills in
// itself.
struct board_ids {
    uint16_t device, subsystem_vendor, subsystem_device;
    uint8_t revision;
};

// Adds clock and voltage limits and changeable PCI ids to the SI board. The tests build their
// states as locals and hand them over by pointer, either as the requested state or through the
// ni_update calls.
class SiDpmSwitch : public si_dpm_test::SiDpmBoard {
protected:
    void SetUp() override
    {
        SiDpmBoard::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so a board that did
        // not load has to be caught again here.
        if (!rdev)
            return;
        ASSERT_NE(rdev->pdev, nullptr);
        saved_pdev_ = *rdev->pdev;
        vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;
        // The AC limits lie above every level the adjust test builds, so on AC they change
        // nothing. The DC limits below cut into its top level: 90000 becomes 60000.
        dyn.max_clock_voltage_on_ac = {100000, 120000, 1200, 1100};
        dyn.max_clock_voltage_on_dc = {60000, 80000, 1050, 1000};
        dyn.mclk_sclk_ratio = 4;
        dyn.sclk_mclk_delta = 100000;   // the BTC combination rules have their own tests
        // The expected voltage pairs stay within this distance, the widest being 1150 against
        // 1000, so the rule does not disturb the other results.
        dyn.vddc_vddci_delta = 200;
    }
    void TearDown() override
    {
        if (rdev) {
            *rdev->pdev = saved_pdev_;
            // The requested state and the VCE table live on the stack of a test that has ended.
            // Both pointers are dropped before the board's own teardown could follow them.
            rdev->pm.dpm.requested_ps = nullptr;
            rdev->pm.dpm.dyn_state.vce_clock_voltage_dependency_table = {};
        }
        SiDpmBoard::TearDown();
    }
    void be_board(const board_ids& ids)
    {
        // Set again on each call, so a vendor changed by a test does not carry over to the next
        // board.
        rdev->pdev->vendor = 0x1002;
        rdev->pdev->device = ids.device;
        rdev->pdev->subsystem_vendor = ids.subsystem_vendor;
        rdev->pdev->subsystem_device = ids.subsystem_device;
        rdev->pdev->revision = ids.revision;
    }

private:
    pci_device saved_pdev_{};
};

TEST_F(SiDpmSwitch, BoardClockLimitsFromThePciIds)
{
    // A limit of 0 means none for that clock. Device and subsystem count together: 0x174B/0xE271
    // gives 850 and 900 MHz on 0x6810, but just a 1200 MHz memory limit on 0x6811. For 0x6811 with
    // an unlisted subsystem the revision decides.
    const struct {
        const char* what;
        uint16_t vendor;
        board_ids ids;
        uint32_t max_sclk, max_mclk;
    } cases[] = {
        {"the row limiting both clocks", 0x1002, {0x6810, 0x174B, 0xE271, 0}, 85000, 90000},
        {"a row limiting the memory clock only", 0x1002, {0x6810, 0x1462, 0x3036, 0}, 0, 120000},
        {"same subsystem, other device", 0x1002, {0x6811, 0x174B, 0xE271, 0}, 0, 120000},
        {"revision 0x81 of 0x6811", 0x1002, {0x6811, 0x1234, 0x5678, 0x81}, 0, 120000},
        {"another revision of 0x6811", 0x1002, {0x6811, 0x1234, 0x5678, 0x80}, 0, 0},
        {"another vendor", 0x1022, {0x6810, 0x174B, 0xE271, 0}, 0, 0},
    };
    for (const auto& c : cases) {
        be_board(c.ids);
        // Has to follow be_board, which writes 0x1002.
        rdev->pdev->vendor = c.vendor;
        const si_clock_limits l = si_board_clock_limits(rdev);
        EXPECT_EQ(l.max_sclk, c.max_sclk) << c.what;
        EXPECT_EQ(l.max_mclk, c.max_mclk) << c.what;
    }
}

TEST_F(SiDpmSwitch, AdjustRulesFitTheStateToBoardDisplaysAndPower)
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    // Three levels: the engine clock rising, the memory clock not.
    ni_ps levels{};
    // Level 2 has a lower memory clock than level 1, 60000 against 100000. That dip is what the
    // first case sees raised to 100000.
    levels.performance_level_count = 3;
    levels.performance_levels[0] = {30000, 15000, 950, 1000, 0, 0};
    levels.performance_levels[1] = {50000, 100000, 1000, 1000, 0, 0};
    levels.performance_levels[2] = {90000, 60000, 1100, 1050, 0, 0};
    vazodu_ps state{};
    state.ps_priv = &levels;
    dpm.requested_ps = &state;
    // The VCE state below asks for 40000 on both clocks, which the first entry does not reach, so
    // the second applies and VDDC rises to 1150.
    vazodu_vce_clock_voltage_dependency_entry vce_table[] = {{30000, 30000, 900}, {50000, 50000, 1150}};
    // Both VCE clocks, then the least engine and memory clock: level 0 rises from 30000 and 15000
    // to 60000 and 70000.
    dpm.vce_states[1] = {40000, 40000, 60000, 70000, 0, 0};
    // Caps the engine clock at its last entry, 70000. Level 1 at 50000 needs the second entry and
    // rises from 1000 to 1050; level 0 keeps its 950, since the first entry asks for just 900.
    vazodu_clock_voltage_dependency_entry sclk_table[] = {{30000, 900}, {70000, 1050}};

    struct expect {
        const char* what;
        bool ac;
        int crtcs;
        uint32_t vclk;
        bool vce;
        uint16_t leakage_vddc;   // 0: no leakage table
        bool sclk_table;         // VDDC on engine clock up to 700 MHz
        board_ids board;
        std::vector<uint32_t> sclk, mclk;
        std::vector<uint16_t> vddc, vddci;
        bool dc_compatible;
    };
    const board_ids plain{0x6798, 0x1002, 0x0B00, 0};
    // On battery the cap comes together with the rising order: memory clocks 15000, 100000 and
    // 60000 are cut to 15000, 80000 and 60000, and the last is then lifted to 80000. With two
    // displays VDDCI is levelled along with the memory clock, to 1050, while VDDC and the engine
    // clock keep their steps.
    const expect cases[] = {
        {"one display on AC: each level at least the one below", true, 1, 0, false, 0, false, plain,
         {30000, 50000, 90000}, {15000, 100000, 100000}, {950, 1000, 1100}, {1000, 1000, 1050}, false},
        {"two displays: every level at the highest memory clock", true, 2, 0, false, 0, false, plain,
         {30000, 50000, 90000}, {100000, 100000, 100000}, {950, 1000, 1100}, {1050, 1050, 1050}, false},
        {"UVD clocks: every level at the highest clocks", true, 1, 53300, false, 0, false, plain,
         {90000, 90000, 90000}, {100000, 100000, 100000}, {1100, 1100, 1100}, {1050, 1050, 1050}, false},
        {"on battery: capped at the DC limits", false, 1, 0, false, 0, false, plain,
         {30000, 50000, 60000}, {15000, 80000, 80000}, {950, 1000, 1050}, {1000, 1000, 1000}, true},
        {"a board limited to 850 and 900 MHz", true, 1, 0, false, 0, false, {0x6810, 0x174B, 0xE271, 0},
         {30000, 50000, 85000}, {15000, 90000, 90000}, {950, 1000, 1100}, {1000, 1000, 1050}, false},
        {"VCE: the VCE level's clocks and voltage", true, 1, 0, true, 0, false, plain,
         {60000, 60000, 90000}, {70000, 100000, 100000}, {1150, 1150, 1150}, {1000, 1000, 1050}, false},
        {"VCE voltage held to the highest leakage VDDC", true, 1, 0, true, 1100, false, plain,
         {60000, 60000, 90000}, {70000, 100000, 100000}, {1100, 1100, 1100}, {1000, 1000, 1050}, false},
        {"the VDDC table caps the engine clock and raises the voltages", true, 1, 0, false, 0, true, plain,
         {30000, 50000, 70000}, {15000, 100000, 100000}, {950, 1050, 1100}, {1000, 1000, 1050}, false},
    };
    for (const expect& c : cases) {
        be_board(c.board);
        dpm.ac_power = c.ac;
        dpm.new_active_crtc_count = c.crtcs;
        state.vclk = c.vclk;
        state.dclk = c.vclk ? 40000 : 0;
        state.vce_active = c.vce;
        dpm.vce_level = 1;
        dpm.dyn_state.vce_clock_voltage_dependency_table = {2, vce_table};
        // Emptied for each case, as is the leakage table below, so that a table set by one case
        // does not shape the next.
        dpm.dyn_state.vddc_dependency_on_sclk = {};
        if (c.sclk_table)
            dpm.dyn_state.vddc_dependency_on_sclk = {2, sclk_table};
        si->leakage_table = {};
        if (c.leakage_vddc)
            si->leakage_table = {1, {{c.leakage_vddc, 0xFF01}}};
        ASSERT_EQ(si_dpm_pre_set_power_state(rdev), 0) << c.what;
        // The adjusted copy in the record is what gets checked; the state passed in must keep its
        // BIOS values, or the next case would start from changed levels.
        const ni_ps& r = si->ni.requested_ps;
        ASSERT_EQ(r.performance_level_count, 3) << c.what;
        for (uint32_t i = 0; i < 3; ++i) {
            const rv7xx_pl& l = r.performance_levels[i];
            EXPECT_EQ(l.sclk, c.sclk[i]) << c.what << ", level " << i;
            EXPECT_EQ(l.mclk, c.mclk[i]) << c.what << ", level " << i;
            EXPECT_EQ(l.vddc, c.vddc[i]) << c.what << ", level " << i;
            EXPECT_EQ(l.vddci, c.vddci[i]) << c.what << ", level " << i;
        }
        EXPECT_EQ(r.dc_compatible, c.dc_compatible) << c.what;
        EXPECT_EQ(si->requested_vce.evclk, c.vce ? 40000u : 0u) << c.what;
        EXPECT_EQ(si->requested_vce.ecclk, c.vce ? 40000u : 0u) << c.what;
        EXPECT_EQ(levels.performance_levels[2].sclk, 90000u) << "the BIOS state itself untouched";
    }
    // Points at a local array and is not among the things TearDown clears.
    dpm.dyn_state.vddc_dependency_on_sclk = {};
}

// Covers both ways of having nothing to switch to, a state with a level count of 0 and no
// requested state at all; -22 is -EINVAL.
TEST_F(SiDpmSwitch, PreSetRefusesAStateWithoutLevels)
{
    ni_ps none{};
    vazodu_ps state{};
    state.ps_priv = &none;
    rdev->pm.dpm.requested_ps = &state;
    EXPECT_EQ(si_dpm_pre_set_power_state(rdev), -22);
    rdev->pm.dpm.requested_ps = nullptr;
    EXPECT_EQ(si_dpm_pre_set_power_state(rdev), -22);
}

TEST_F(SiDpmSwitch, LaneRequestOfTheCapabilityWord)
{
    const struct {
        uint32_t field;   // bits 7:3
        uint32_t lanes;
    } cases[] = {{15, 16}, {11, 12}, {7, 8}, {3, 4}, {1, 2}, {0, 1}, {2, 0}, {5, 0}, {31, 0}};
    // The bits outside the field are all set, so a decode that forgets to mask would fail. Field 7
    // makes the word 0xFFFFFF3F and asks for 8 lanes; a field matching no known width gives 0.
    for (const auto& c : cases)
        EXPECT_EQ(si_pcie_lane_request(0xFFFFFF07u | c.field << 3), c.lanes) << c.field;
}

TEST_F(SiDpmSwitch, DisplayChangeSetsTheGapAndThePipe)
{
    rdev->num_crtc = 6;
    const struct {
        const char* what;
        uint32_t active;
        int count;
        uint32_t pipe_before;
        uint32_t gap, pipe_after;
    } cases[] = {
        {"no display", 0, 0, 2, 0xF, 2},
        {"one display on the watched pipe", 0x1, 1, 0, 0xC, 0},
        {"one display elsewhere", 0x4, 1, 5, 0xC, 2},
        {"CRTCs 1 and 2 with the pipe field 0", 0x6, 2, 0, 0, 1},
    };
    // The gap in the low four bits depends on the number of displays: 0xF for none, 0xC for one, 0
    // for two. The pipe moves just when the watched one is dark, and then to the lowest active
    // CRTC: mask 0x6 gives 1. With no display it stays put.
    for (const auto& c : cases) {
        rdev->pm.dpm.new_active_crtcs = c.active;
        rdev->pm.dpm.new_active_crtc_count = c.count;
        // The bits above the gap are preset and must come through the read-modify-write unchanged,
        // as must bit 8 of the pipe register.
        set_reg(0x828, 0x0D000035);
        set_reg(0x4FC, 0x00000100u | c.pipe_before);
        si_dpm_display_configuration_changed(rdev);
        EXPECT_EQ(reg(0x828), 0x0D000030u | c.gap) << c.what;
        EXPECT_EQ(reg(0x4FC), 0x00000100u | c.pipe_after) << c.what;
    }
}

TEST_F(SiDpmSwitch, ASwitchTheSmcDoesNotTakeStopsAtItsFirstStep)
{
    const char* line = "DRM Error si_restrict_performance_levels_before_switch failed\n";
    EXPECT_EQ(si_dpm_set_power_state(rdev), -22) << "no state in force yet";
    // The first refusal comes before any step has begun, so the step's error line must not be in
    // the log yet; otherwise the later search for it would prove nothing.
    EXPECT_EQ(b.log().find(line), std::string::npos);

    ni_ps levels{};
    levels.performance_level_count = 2;
    levels.performance_levels[0] = {30000, 15000, 900, 950, 0, 0};
    levels.performance_levels[1] = {60000, 80000, 1000, 1000, 0, 0};
    vazodu_ps state{};
    state.ps_priv = &levels;
    ni_update_current_ps(rdev, &state);
    ni_update_requested_ps(rdev, &state);
    // The SMC is held in reset: the level restriction is refused first.
    si_test::write_trace smc(b.gpu(), {0x22C, 0x204});
    EXPECT_EQ(si_dpm_set_power_state(rdev), -22);
    EXPECT_NE(b.log().find(line), std::string::npos) << b.log();
    EXPECT_TRUE(smc.writes.empty()) << "no message reaches a stopped SMC and no table is uploaded";
}

TEST_F(SiDpmSwitch, ForcedLevelRefusalsKeepTheRecordedLevel)
{
    si->ni.current_ps.performance_level_count = 3;
    // Differs from every level tried below, so a refusal that still recorded its level, or reset
    // it to 0, would show.
    rdev->pm.dpm.forced_level = 2;
    {
        // Scoped to this block so that the check covers the unknown levels alone.
        si_test::write_trace mailbox(b.gpu(), {0x22C, 0x884});
        for (int level : {3, -1, 100}) {
            EXPECT_EQ(si_dpm_force_performance_level(rdev, level), -22) << level;
            EXPECT_EQ(rdev->pm.dpm.forced_level, 2u) << level;
        }
        EXPECT_TRUE(mailbox.writes.empty()) << "nothing is sent for an unknown level";
    }
    // A known level the SMC does not take (held in reset here).
    EXPECT_EQ(si_dpm_force_performance_level(rdev, 1), -22);
    EXPECT_EQ(rdev->pm.dpm.forced_level, 2u);
}

}  // namespace
