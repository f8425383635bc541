// CI power-state switching on bonaire's model: the record built from the
// board's BIOS, the DPM table uploaded and the SMC running with engine,
// memory and PCIe DPM on. Switches are judged by what the SMC did: the
// messages it took, the levels it runs (its level registers) and the tables
// in its SRAM read back with the test's own big-endian decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asic/cik/ci_dpm.h"
#include "asic/cik/ci_mc_table.h"
#include "asic/cik/ci_smc.h"
#include "asic/cik/ci_smc_table.h"
#include "asic/r600/dpm.h"
#include "device/vazodu.h"
#include "display/vazodu_mode.h"
#include "host/lib/heap.h"
#include "tests/asic/ci_dpm_board.h"
#include "tests/boot/dpm_boot.h"

namespace {

namespace img = ci_smc_image;
using dpm_boot::be;

constexpr uint16_t MSG_SCLK_MASK = 325, MSG_MCLK_MASK = 326, MSG_PCIE_FORCE = 327, MSG_PCIE_UNFORCE = 328;
constexpr uint16_t MSG_FREEZE_SCLK = 393, MSG_UNFREEZE_SCLK = 394, MSG_FREEZE_MCLK = 395, MSG_UNFREEZE_MCLK = 396;
constexpr uint16_t MSG_NO_DISPLAY = 93, MSG_HAS_DISPLAY = 94;
constexpr uint32_t PROFILE_INDEX = 0xC0200014, PROFILE_INDEX_1 = 0xC02000F0;
constexpr uint32_t DISPLAY_GAP = 0xC0200060, DISPLAY_GAP_2 = 0xC0200230;
constexpr uint32_t MC_IMAGE_BYTES = 452, MC_SETS = 68, MC_SET_BYTES = 64;

uint32_t sclk_index(uint32_t v) { return v >> 16 & 0x1F; }
uint32_t mclk_index(uint32_t v) { return v >> 8 & 0xF; }
uint32_t pcie_index(uint32_t v) { return v >> 24 & 0xF; }

uint32_t graphics(uint32_t level, uint32_t field)
{
    return img::GRAPHICS_LEVELS + level * img::GRAPHICS_LEVEL_BYTES + field;
}
uint32_t memory(uint32_t level, uint32_t field) { return img::MEMORY_LEVELS + level * img::MEMORY_LEVEL_BYTES + field; }

// A level by its engine and memory clocks.
ci_pl level(uint32_t sclk, uint32_t mclk, uint32_t gen = 0, uint16_t lanes = 16) { return {mclk, sclk, gen, lanes}; }

// The voltage of the first entry whose clock covers `clock` (the last
// entry's above them all).
uint32_t covering(const vazodu_clock_voltage_dependency_table& t, uint32_t clock)
{
    EXPECT_GT(t.count, 0u);
    for (uint32_t i = 0; i < t.count; i++)
        if (t.entries[i].clk >= clock)
            return t.entries[i].v;
    return t.count ? t.entries[t.count - 1].v : 0;
}

// A requested state of the test's own.
struct test_state {
    ci_ps ps{};
    vazodu_ps rps{};
    test_state(std::initializer_list<ci_pl> levels)
    {
        for (const ci_pl& l : levels)
            ps.performance_levels[ps.performance_level_count++] = l;
        rps.ps_priv = &ps;
    }
};

class CiSwitch : public ci_dpm_test::CiDpmBoard {
protected:
    void SetUp() override
    {
        CiDpmBoard::SetUp();
        if (HasFatalFailure())
            return;
        // The record from the board's BIOS, with the table addresses the
        // firmware header gave.
        board_pi_ = pi;
        rdev->pm.dpm.priv = nullptr;
        ASSERT_EQ(ci_dpm_init(rdev), 0) << b.log();
        pi = ci_get_pi(rdev);
        pi->sram_end = board_pi_->sram_end;
        pi->dpm_table_start = board_pi_->dpm_table_start;
        pi->soft_regs_start = board_pi_->soft_regs_start;
        pi->mc_reg_table_start = board_pi_->mc_reg_table_start;
        pi->fan_table_start = board_pi_->fan_table_start;
        pi->arb_table_start = board_pi_->arb_table_start;
        ci_dpm_setup_asic(rdev);
        rdev->pm.dpm.ac_power = true;
        ASSERT_EQ(ci_construct_voltage_tables(rdev), 0);
        ASSERT_EQ(ci_init_smc_table(rdev), 0) << b.log();
        ASSERT_TRUE(pi->caps_dynamic_ac_timing) << "the board's BIOS has an MC register table";
        ASSERT_EQ(ci_initialize_mc_reg_table(rdev), 0);
        ASSERT_EQ(ci_populate_initial_mc_reg_table(rdev), 0);
        // DPM on, as the enable leaves the SMC.
        for (uint16_t msg : {334, 336, 310})
            ASSERT_EQ(ci_send_msg_to_smc(rdev, msg), CI_SMC_RESULT_OK) << msg;
        ASSERT_NE(rdev->pm.dpm.boot_ps, nullptr);
        ci_update_current_ps(rdev, rdev->pm.dpm.boot_ps);
        sclks = values(pi->dpm_table.sclk_table);
        mclks = values(pi->dpm_table.mclk_table);
        ASSERT_GE(sclks.size(), 2u);
        ASSERT_GE(mclks.size(), 2u);
    }
    void TearDown() override
    {
        if (board_pi_) {
            rdev->pm.dpm.requested_ps = nullptr;
            ci_dpm_fini(rdev);
            pi = board_pi_;
            rdev->pm.dpm.priv = pi;
        }
        CiDpmBoard::TearDown();
    }
    static std::vector<uint32_t> values(const ci_dpm_single_table& t)
    {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < t.count; i++)
            v.push_back(t.dpm_levels[i].value);
        return v;
    }

    // Pre-set, set and post-set of `s`: the set's result.
    int switch_to(test_state& s)
    {
        rdev->pm.dpm.requested_ps = &s.rps;
        if (const int r = ci_dpm_pre_set_power_state(rdev))
            return r;
        const int r = ci_dpm_set_power_state(rdev);
        if (!r)
            ci_dpm_post_set_power_state(rdev);
        return r;
    }
    std::vector<uint8_t> dpm_table() { return smc->sram(pi->dpm_table_start, img::TABLE_BYTES); }
    uint32_t soft_reg(uint32_t offset) { return smc->sram_dword(pi->soft_regs_start + offset); }
    std::string log_since(size_t from) { return b.log().substr(std::min(from, b.log().size())); }
    // The messages from `from` on whose ids are in `ids`, as id/argument pairs.
    std::vector<std::pair<uint16_t, uint32_t>> sent(size_t from, std::initializer_list<uint16_t> ids)
    {
        std::vector<std::pair<uint16_t, uint32_t>> out;
        for (const auto& m : messages_since(from))
            if (std::find(ids.begin(), ids.end(), m.id) != ids.end())
                out.emplace_back(m.id, m.argument);
        return out;
    }

    std::vector<uint32_t> sclks, mclks;

private:
    ci_power_info* board_pi_ = nullptr;
};

// A switch freezes, rebuilds and uploads only the levels whose top clock
// left the DPM table (or, for the memory levels, whose displays changed),
// then thaws them: the SMC's log shows the freezes, its SRAM the rebuilt
// levels (the activity targets changed before each switch mark a rebuild).
TEST_F(CiSwitch, OnlyChangedLevelsAreFrozenRebuiltAndUploaded)
{
    struct pending_case {
        const char* what;
        bool sclk_outside, mclk_outside, displays_change;
        std::vector<uint16_t> freezes;
        bool engine_rebuilt, memory_rebuilt;
    };
    const pending_case cases[] = {
        {"memory top clock outside the table", false, true, false, {MSG_FREEZE_MCLK, MSG_UNFREEZE_MCLK}, false, true},
        {"engine top clock outside the table", true, false, false, {MSG_FREEZE_SCLK, MSG_UNFREEZE_SCLK}, true, false},
        {"both outside", true, true, false,
         {MSG_FREEZE_SCLK, MSG_FREEZE_MCLK, MSG_UNFREEZE_SCLK, MSG_UNFREEZE_MCLK}, true, true},
        {"displays changed", false, false, true, {}, false, true},
        {"nothing changed", false, false, false, {}, false, false},
    };
    const uint32_t top_sclk = sclks.size() - 1, top_mclk = mclks.size() - 1;
    uint32_t step = 0;
    for (const pending_case& c : cases) {
        SCOPED_TRACE(c.what);
        ++step;
        const ci_dpm_single_table& st = pi->dpm_table.sclk_table;
        const ci_dpm_single_table& mt = pi->dpm_table.mclk_table;
        // Between the two top levels, never a value the tables held.
        const uint32_t sclk = c.sclk_outside ? sclks[top_sclk] - 100 * step : st.dpm_levels[top_sclk].value;
        const uint32_t mclk = c.mclk_outside ? mclks[top_mclk] - 100 * step : mt.dpm_levels[top_mclk].value;
        rdev->pm.dpm.current_active_crtc_count = rdev->pm.dpm.new_active_crtc_count;
        if (c.displays_change)
            rdev->pm.dpm.new_active_crtc_count = 1;
        const std::vector<uint8_t> before = dpm_table();
        // The memory levels' MC register sets cleared: a switch that
        // uploads them writes them again.
        const std::vector<uint8_t> zeros(MC_SET_BYTES * mclks.size());
        ASSERT_EQ(ci_copy_bytes_to_smc(rdev, pi->mc_reg_table_start + MC_SETS, zeros.data(), uint32_t(zeros.size()),
                                       pi->sram_end),
                  0);
        const uint32_t activity = 40 + step;
        for (uint32_t& a : pi->activity_target)
            a = activity;
        pi->mclk_activity_target = activity;

        test_state s{level(sclks[0], mclks[0]), level(sclk, mclk)};
        const size_t from = mark(), log_from = b.log().size();
        ASSERT_EQ(switch_to(s), 0) << log_since(log_from);
        EXPECT_EQ(log_since(log_from).find("DRM Error"), std::string::npos) << log_since(log_from);
        std::vector<uint16_t> freezes;
        for (const auto& m : sent(from, {MSG_FREEZE_SCLK, MSG_UNFREEZE_SCLK, MSG_FREEZE_MCLK, MSG_UNFREEZE_MCLK}))
            freezes.push_back(m.first);
        EXPECT_EQ(freezes, c.freezes);

        const std::vector<uint8_t> t = dpm_table();
        const uint32_t g = graphics(1, img::GL_ACTIVITY_LEVEL), m = memory(1, img::ML_ACTIVITY_LEVEL);
        EXPECT_EQ(be(t, g, 2), c.engine_rebuilt ? activity : be(before, g, 2));
        EXPECT_EQ(be(t, m, 2), c.memory_rebuilt ? activity : be(before, m, 2));
        EXPECT_EQ(be(t, graphics(top_sclk, img::GL_SCLK), 4), sclk);
        EXPECT_EQ(be(t, memory(top_mclk, img::ML_MCLK), 4), mclk);
        // The rebuilt top levels' voltages: the board's dependency entries
        // that cover their clocks, in mV x 4.
        const vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
        if (c.sclk_outside)
            EXPECT_EQ(be(t, graphics(top_sclk, img::GL_MIN_VDDC), 4), 4 * covering(d.vddc_dependency_on_sclk, sclk));
        if (c.mclk_outside) {
            EXPECT_EQ(be(t, memory(top_mclk, img::ML_MIN_VDDC), 4), 4 * covering(d.vddc_dependency_on_mclk, mclk));
            EXPECT_EQ(be(t, memory(top_mclk, img::ML_MIN_VDDCI), 4), 4 * covering(d.vddci_dependency_on_mclk, mclk));
        }
        if (!c.engine_rebuilt)
            EXPECT_TRUE(std::equal(before.begin() + img::GRAPHICS_LEVELS, before.begin() + img::MEMORY_ACPI_LEVEL,
                                   t.begin() + img::GRAPHICS_LEVELS));
        if (!c.memory_rebuilt)
            EXPECT_TRUE(std::equal(before.begin() + img::MEMORY_LEVELS, before.begin() + img::LINK_LEVELS,
                                   t.begin() + img::MEMORY_LEVELS));
        // The new top memory clock's MC register set, uploaded only with it.
        const std::vector<uint8_t> mc = smc->sram(pi->mc_reg_table_start, MC_IMAGE_BYTES);
        if (c.mclk_outside)
            dpm_boot::expect_mc_set_of_level(mc, pi->mc_reg_table, mclk, MC_SETS, MC_SET_BYTES, top_mclk);
        else
            EXPECT_EQ(be(mc, MC_SETS + MC_SET_BYTES * top_mclk, 4), 0u);
        // Nothing left frozen.
        EXPECT_FALSE(smc->feature(sim::gpu::ci_smc_feature::sclk_frozen));
        EXPECT_FALSE(smc->feature(sim::gpu::ci_smc_feature::mclk_frozen));
    }
}

// A message the SMC refuses stops the switch at its step with the step's
// line; a refused freeze leaves the SMC's tables as they were. The cases run
// from the last step to the first, as each refusal stays.
TEST_F(CiSwitch, RefusedMessagesStopTheSwitchWithTheirLine)
{
    struct refusal_case {
        uint16_t refused;
        const char* line;
        bool uploaded;
    };
    const refusal_case cases[] = {
        {MSG_MCLK_MASK, "DRM Error ci_upload_dpm_level_enable_mask failed\n", true},
        {MSG_UNFREEZE_MCLK, "DRM Error ci_unfreeze_sclk_mclk_dpm failed\n", true},
        {MSG_FREEZE_MCLK, "DRM Error ci_freeze_sclk_mclk_dpm failed\n", false},
    };
    const uint32_t top = mclks.size() - 1;
    uint32_t step = 0;
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.refused);
        ++step;
        smc->refuse(c.refused);
        const uint32_t mclk = mclks[top] - 100 * step;
        const std::vector<uint8_t> before = dpm_table();
        test_state s{level(sclks[0], mclks[0]), level(sclks.back(), mclk)};
        const size_t log_from = b.log().size();
        EXPECT_EQ(switch_to(s), -22);
        EXPECT_NE(log_since(log_from).find(c.line), std::string::npos) << log_since(log_from);
        EXPECT_EQ(be(dpm_table(), memory(top, img::ML_MCLK), 4), c.uploaded ? mclk : be(before, memory(top, img::ML_MCLK), 4));
    }
}

// The requested copy fitted to the power source, the displays and VCE; the
// state the core asked for is left as it was.
TEST_F(CiSwitch, PreSetFitsTheCopyToPowerSourceDisplaysAndVce)
{
    struct adjust_case {
        const char* what;
        bool ac;
        int displays;
        bool vce;
        uint32_t in[2][2];     // {sclk, mclk} per level
        uint32_t want[2][2];
    };
    const adjust_case cases[] = {
        {"memory of level 1 raised to level 0's", true, 1, false,
         {{30000, 90000}, {60000, 40000}}, {{30000, 90000}, {60000, 90000}}},
        {"two displays: one memory clock, the top one", true, 2, false,
         {{30000, 15000}, {60000, 90000}}, {{30000, 90000}, {60000, 90000}}},
        {"DC limits", false, 1, false,
         {{30000, 15000}, {80000, 90000}}, {{30000, 15000}, {50000, 60000}}},
        {"VCE raises level 0", true, 1, true,
         {{30000, 15000}, {60000, 90000}}, {{45000, 20000}, {60000, 90000}}},
    };
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    dpm.dyn_state.max_clock_voltage_on_dc.sclk = 50000;
    dpm.dyn_state.max_clock_voltage_on_dc.mclk = 60000;
    dpm.vce_level = 1;
    dpm.vce_states[1] = {50000, 60000, 45000, 20000, 0, 0};
    for (const adjust_case& c : cases) {
        SCOPED_TRACE(c.what);
        dpm.ac_power = c.ac;
        dpm.new_active_crtc_count = c.displays;
        test_state s{level(c.in[0][0], c.in[0][1]), level(c.in[1][0], c.in[1][1])};
        s.rps.vce_active = c.vce;
        const ci_ps asked = s.ps;
        dpm.requested_ps = &s.rps;
        ASSERT_EQ(ci_dpm_pre_set_power_state(rdev), 0);
        for (uint32_t i = 0; i < 2; i++) {
            EXPECT_EQ(pi->requested_ps.performance_levels[i].sclk, c.want[i][0]) << i;
            EXPECT_EQ(pi->requested_ps.performance_levels[i].mclk, c.want[i][1]) << i;
            EXPECT_EQ(s.ps.performance_levels[i].sclk, asked.performance_levels[i].sclk);
        }
        EXPECT_EQ(pi->requested_vce.evclk, c.vce ? 50000u : 0u);
        EXPECT_EQ(pi->requested_vce.ecclk, c.vce ? 60000u : 0u);
    }
    // A state without levels is never taken.
    test_state none{};
    dpm.requested_ps = &none.rps;
    EXPECT_EQ(ci_dpm_pre_set_power_state(rdev), -22);
}


// The levels a switch enables are those within the state's low and high
// clocks; among PCIe levels within its generations and lanes only the first
// of equal ones. The SMC runs within the masks: under load its highest
// enabled level, forced high the top PCIe level kept.
TEST_F(CiSwitch, EnableMasksFollowTheStateAndKeepOnePcieLevelPerSetting)
{
    ASSERT_GE(sclks.size(), 3u);
    ci_dpm_single_table& pcie = pi->dpm_table.pcie_speed_table;
    const uint32_t links[][2] = {{0, 16}, {1, 16}, {1, 16}, {2, 16}, {1, 8}};
    pcie.count = 5;
    for (uint32_t i = 0; i < 5; i++)
        pcie.dpm_levels[i] = {true, links[i][0], links[i][1]};
    smc->set_high_load(true);
    struct mask_case {
        const char* what;
        bool uvd;
        uint32_t sclk_mask, mclk_mask;
    };
    const uint32_t all_mclk = (1u << mclks.size()) - 1;
    const mask_case cases[] = {
        {"engine levels 0 and 1, every memory level", false, 0b11, all_mclk},
        {"with UVD memory level 0 off", true, 0b11, all_mclk & ~1u},
    };
    for (const mask_case& c : cases) {
        SCOPED_TRACE(c.what);
        pi->uvd_enabled = c.uvd;
        test_state s{level(sclks[0], mclks[0], 0, 16), level(sclks[1], mclks.back(), 1, 16)};
        size_t from = mark();
        ASSERT_EQ(switch_to(s), 0) << b.log();
        const std::vector<std::pair<uint16_t, uint32_t>> want = {{MSG_SCLK_MASK, c.sclk_mask},
                                                                 {MSG_MCLK_MASK, c.mclk_mask}};
        EXPECT_EQ(sent(from, {MSG_SCLK_MASK, MSG_MCLK_MASK}), want);
        const uint32_t levels = smc_reg(PROFILE_INDEX);
        EXPECT_EQ(sclk_index(levels), 1u) << "the highest enabled engine level";
        EXPECT_EQ(mclk_index(levels), mclks.size() - 1);
        // PCIe levels 0 and 1 only (2 repeats 1, 3 is gen 3, 4 has 8 lanes):
        // forced high sends level 1.
        from = mark();
        ASSERT_EQ(ci_dpm_force_performance_level(rdev, 2), 0);
        ASSERT_FALSE(sent(from, {MSG_PCIE_FORCE}).empty());
        EXPECT_EQ(sent(from, {MSG_PCIE_FORCE}).front().second, 1u);
        EXPECT_EQ(pcie_index(smc_reg(PROFILE_INDEX_1)), 1u);
        ASSERT_EQ(ci_dpm_force_performance_level(rdev, 0), 0);
    }
    // A state without levels fails the mask step.
    pi->requested_ps.performance_level_count = 0;
    const size_t log_from = b.log().size();
    EXPECT_EQ(ci_dpm_set_power_state(rdev), -22);
    EXPECT_NE(log_since(log_from).find("DRM Error ci_generate_dpm_level_enable_mask failed\n"), std::string::npos);
}

// The display gap and the SMC's vblank timing from the first lit display's
// refresh rate and vblank: no display ignores the gap and times a 60 Hz
// frame with a 500 us vblank; a count of displays whose refresh rate reads
// 0 is timed the same (never divided by); exactly one display sends 94,
// any other count 93.
TEST_F(CiSwitch, DisplayChangeProgramsTheGapAndTheVblankTiming)
{
    rdev->clock.spll.reference_freq = 2700;
    const uint32_t crtcs = rdev->num_crtc;
    const uint32_t lit_vblank = r600_dpm_get_vblank_time(rdev);
    ASSERT_EQ(r600_dpm_get_vrefresh(rdev), 60u) << "the board lights a 60 Hz display";
    ASSERT_LT(lit_vblank, 1000u);
    struct display_case {
        const char* what;
        int displays;
        bool lit;
        uint32_t gap, vblank;
        uint16_t msg;
    };
    const display_case cases[] = {
        {"no display", 0, false, 3, 500, MSG_NO_DISPLAY},
        {"one display, refresh rate 0", 1, false, 0, 500, MSG_HAS_DISPLAY},
        {"one lit display", 1, true, 0, lit_vblank, MSG_HAS_DISPLAY},
        {"two displays", 2, true, 0, lit_vblank, MSG_NO_DISPLAY},
    };
    for (const display_case& c : cases) {
        SCOPED_TRACE(c.what);
        rdev->num_crtc = c.lit ? crtcs : 0;   // no CRTC: nothing lit to time
        rdev->pm.dpm.new_active_crtc_count = c.displays;
        set_smc_reg(DISPLAY_GAP, 0xFCFFFFFF);
        const size_t from = mark();
        ci_dpm_display_configuration_changed(rdev);
        rdev->num_crtc = crtcs;
        // 1000000 / 60 - 200 - the vblank: the time before it, in 27 MHz / 100 units.
        EXPECT_EQ(smc_reg(DISPLAY_GAP), 0xFCFFFFFCu | c.gap);
        EXPECT_EQ(smc_reg(DISPLAY_GAP_2), (1000000 / 60 - 200 - c.vblank) * 27);
        EXPECT_EQ(soft_reg(12), 100u);
        EXPECT_EQ(soft_reg(16), c.vblank + 200u);
        EXPECT_EQ(ids_since(from), std::vector<uint16_t>{c.msg});
    }
}

// Memory-clock switching needs a vblank of 450 us with GDDR5, 300 us else:
// the lit display's mode given a vblank between the two; no display never
// misses one.
TEST_F(CiSwitch, VblankTooShortForMemorySwitching)
{
    vazodu_crtc* lit = nullptr;
    for (uint32_t i = 0; i < rdev->num_crtc && !lit; i++)
        if (rdev->mode_info.crtcs[i] && rdev->mode_info.crtcs[i]->enabled)
            lit = rdev->mode_info.crtcs[i];
    ASSERT_NE(lit, nullptr);
    drm_display_mode& m = lit->base.hwmode;
    const drm_display_mode saved = m;
    const uint32_t line_us = uint32_t(m.crtc_htotal) * 1000 / uint32_t(m.clock);
    ASSERT_GT(line_us, 0u);
    m.crtc_vblank_end = m.crtc_vdisplay + int(400 / line_us) - 2 * int(lit->v_border);
    const uint32_t vblank = r600_dpm_get_vblank_time(rdev);
    ASSERT_GT(vblank, 300u);
    ASSERT_LT(vblank, 450u);
    const uint32_t crtcs = rdev->num_crtc;
    for (bool gddr5 : {false, true}) {
        pi->mem_gddr5 = gddr5;
        EXPECT_EQ(ci_dpm_vblank_too_short(rdev), gddr5) << gddr5;
        rdev->num_crtc = 0;
        EXPECT_FALSE(ci_dpm_vblank_too_short(rdev)) << gddr5;
        rdev->num_crtc = crtcs;
    }
    m = saved;
}

// Forced levels: high the top enabled PCIe, engine and memory levels, low
// the lowest, each message followed by a poll of the SMC's level registers;
// automatic gives the masks back. A level the SMC never reaches times out;
// an unknown level is refused. Both keep the level in force.
TEST_F(CiSwitch, ForcedLevelsWaitForTheSmcsLevelRegisters)
{
    ASSERT_GE(sclks.size(), 3u);
    using sent_list = std::vector<std::pair<uint16_t, uint32_t>>;
    struct force_case {
        const char* what;
        int level;
        uint32_t sclk_mask, mclk_mask, pcie_mask;
        sent_list want;
        uint32_t sclk, mclk, pcie;   // the levels the SMC then runs
    };
    const force_case cases[] = {
        {"high", 2, 0b111, 0b11, 0b11, {{MSG_PCIE_FORCE, 1}, {MSG_SCLK_MASK, 0b100}, {MSG_MCLK_MASK, 0b10}}, 2, 1, 1},
        {"low", 1, 0b110, 0b11, 0b110, {{MSG_SCLK_MASK, 0b10}, {MSG_MCLK_MASK, 0b1}, {MSG_PCIE_FORCE, 1}}, 1, 0, 1},
        {"low from engine level 2", 1, 0b1100, 0b10, 0b1, {{MSG_SCLK_MASK, 0b100}, {MSG_MCLK_MASK, 0b10}, {MSG_PCIE_FORCE, 0}},
         2, 1, 0},
        {"auto", 0, 0b11, 0b11, 0b11, {{MSG_PCIE_UNFORCE, 0}, {MSG_SCLK_MASK, 0b11}, {MSG_MCLK_MASK, 0b11}}, 1, 1, 0},
    };
    smc->set_high_load(true);
    for (const force_case& c : cases) {
        SCOPED_TRACE(c.what);
        pi->sclk_dpm_enable_mask = c.sclk_mask;
        pi->mclk_dpm_enable_mask = c.mclk_mask;
        pi->pcie_dpm_enable_mask = c.pcie_mask;
        const size_t from = mark();
        ASSERT_EQ(ci_dpm_force_performance_level(rdev, c.level), 0);
        sent_list got = sent(from, {MSG_SCLK_MASK, MSG_MCLK_MASK, MSG_PCIE_FORCE, MSG_PCIE_UNFORCE});
        if (c.level == 0 && !got.empty())
            got.front().second = 0;   // 328 takes no argument
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(rdev->pm.dpm.forced_level, uint32_t(c.level));
        const uint32_t levels = smc_reg(PROFILE_INDEX);
        EXPECT_EQ(sclk_index(levels), c.sclk);
        EXPECT_EQ(mclk_index(levels), c.mclk);
        // Automatic: the links run as the SMC chooses them (the highest under load).
        if (c.level != 0)
            EXPECT_EQ(pcie_index(smc_reg(PROFILE_INDEX_1)), c.pcie);
    }

    // Engine DPM off: the SMC stays on its boot level and the poll times out.
    rdev->pm.dpm.forced_level = 1;
    ASSERT_EQ(ci_send_msg_to_smc(rdev, 335), CI_SMC_RESULT_OK);
    const uint32_t boot = sclk_index(smc_reg(PROFILE_INDEX));
    pi->sclk_dpm_enable_mask = boot == 2 ? 0b10 : 0b100;
    pi->pcie_dpm_enable_mask = 0;
    EXPECT_EQ(ci_dpm_force_performance_level(rdev, 2), -22);
    EXPECT_EQ(rdev->pm.dpm.forced_level, 1u);
    EXPECT_EQ(sclk_index(smc_reg(PROFILE_INDEX)), boot);

    // An unknown level: nothing sent, the level kept.
    const size_t from = mark();
    EXPECT_EQ(ci_dpm_force_performance_level(rdev, 3), -22);
    EXPECT_EQ(rdev->pm.dpm.forced_level, 1u);
    EXPECT_TRUE(messages_since(from).empty());
}


// A change of the encoder clock switches VCE: on, its clocks ungated, the
// boot level (the first entry at 300 MHz or above, else the last, 255 for
// none) in the DPM table's video boot word with the other levels kept, and
// VCE DPM on in the SMC; off, gated again and VCE DPM off.
TEST_F(CiSwitch, EncoderClockSwitchesVceDpmBootLevelAndGating)
{
    rdev->cg_flags |= 1u << 14;   // VCE clock gating
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    dpm.vce_level = 0;
    dpm.vce_states[0] = {50000, 50000, 0, 0, 0, 0};
    struct vce_case {
        std::vector<uint32_t> evclks;
        uint32_t boot;
    };
    const vce_case cases[] = {{{20000, 35000, 50000}, 1}, {{10000, 20000}, 1}, {{30000}, 0}, {{}, 255}};
    const uint32_t boot_word = pi->dpm_table_start + img::UVD_BOOT_LEVEL;
    const uint32_t kept = smc->sram_dword(boot_word) & 0xFF00FFFF;
    for (const vce_case& c : cases) {
        SCOPED_TRACE(c.boot);
        auto& t = dpm.dyn_state.vce_clock_voltage_dependency_table;
        kfree(t.entries);
        t.entries = static_cast<vazodu_vce_clock_voltage_dependency_entry*>(
            kzalloc(sizeof(vazodu_vce_clock_voltage_dependency_entry) * (c.evclks.size() + 1)));
        t.count = uint8_t(c.evclks.size());
        for (size_t i = 0; i < c.evclks.size(); i++)
            t.entries[i] = {c.evclks[i], c.evclks[i], 800};

        test_state on{level(sclks[0], mclks[0]), level(sclks.back(), mclks.back())};
        on.rps.vce_active = true;
        ASSERT_EQ(switch_to(on), 0) << b.log();
        EXPECT_EQ(smc->sram_dword(boot_word), kept | c.boot << 16);
        EXPECT_TRUE(smc->feature(sim::gpu::ci_smc_feature::vce_dpm));
        EXPECT_EQ(b.gpu().get(reg32{0x207A0}), 7u) << "VCE clocks ungated";

        test_state off{level(sclks[0], mclks[0]), level(sclks.back(), mclks.back())};
        ASSERT_EQ(switch_to(off), 0) << b.log();
        EXPECT_FALSE(smc->feature(sim::gpu::ci_smc_feature::vce_dpm));
        EXPECT_EQ(b.gpu().get(reg32{0x207A0}), 0u) << "VCE clocks gated";
    }
}


// Before the level masks the display's minimum voltage goes to the SMC: the
// voltage of the last display-clock entry at the current display clock (0
// for none), as the first engine-clock entry's voltage that covers it, in
// mV x 4; nothing without display-clock entries or a covering voltage.
TEST_F(CiSwitch, DisplayVoltageRequestBeforeTheMasks)
{
    vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
    auto set_table = [](vazodu_clock_voltage_dependency_table& t,
                        const std::vector<vazodu_clock_voltage_dependency_entry>& v) {
        kfree(t.entries);
        t.entries = static_cast<vazodu_clock_voltage_dependency_entry*>(
            kzalloc(sizeof(vazodu_clock_voltage_dependency_entry) * (v.size() + 1)));
        std::copy(v.begin(), v.end(), t.entries);
        t.count = uint32_t(v.size());
    };
    set_table(d.vddc_dependency_on_sclk, {{30000, 950}, {60000, 1000}, {90000, 1100}});
    struct request_case {
        const char* what;
        std::vector<vazodu_clock_voltage_dependency_entry> disp;
        uint32_t dispclk;
        std::vector<uint32_t> want;   // the arguments of 351
    };
    const request_case cases[] = {
        {"the last entry at the clock", {{10000, 900}, {20000, 1000}, {20000, 1050}}, 20000, {4400}},
        {"a lower entry", {{10000, 900}, {20000, 1000}}, 10000, {3800}},
        {"no entry at the clock", {{10000, 900}, {20000, 1000}}, 55555, {3800}},
        {"no engine voltage high enough", {{10000, 1200}}, 10000, {}},
        {"no display-clock entries", {}, 10000, {}},
    };
    pi->sclk_dpm_enable_mask = 0b11;
    pi->mclk_dpm_enable_mask = 0b1;
    for (const request_case& c : cases) {
        SCOPED_TRACE(c.what);
        set_table(d.vddc_dependency_on_dispclk, c.disp);
        rdev->clock.current_dispclk = c.dispclk;
        const size_t from = mark();
        ASSERT_EQ(ci_upload_dpm_level_enable_mask(rdev), 0);
        std::vector<uint32_t> got;
        for (const auto& m : sent(from, {351}))
            got.push_back(m.second);
        EXPECT_EQ(got, c.want);
        const std::vector<std::pair<uint16_t, uint32_t>> masks = {{MSG_SCLK_MASK, 0b11}, {MSG_MCLK_MASK, 0b1}};
        EXPECT_EQ(sent(from, {MSG_SCLK_MASK, MSG_MCLK_MASK}), masks);
    }
}


// With the PCIe performance request (no board sets it by itself) a switch to
// a faster link keeps the link's current speed, as the port reports it,
// forced; one to a slower link is noted for the notification after it.
TEST_F(CiSwitch, LinkSpeedRequestAroundTheSwitch)
{
    pi->pcie_performance_request = true;
    {
        auto lock = b.gpu().model_lock();
        const uint32_t v = b.gpu().regs().read(sim::gpu::space::pcie_port, 0x100100A4);
        b.gpu().regs().set(sim::gpu::space::pcie_port, 0x100100A4, (v & ~0x6000u) | 1u << 13);   // 5 GT/s
    }
    ASSERT_EQ(pi->current_ps.performance_levels[0].pcie_gen, 0u) << "the boot state's link";
    struct link_case {
        const char* what;
        uint32_t gen;
        uint32_t forced;
        bool notify;
    };
    const link_case cases[] = {
        {"faster", 2, 1, false},
        {"slower than the forced speed", 0, CI_PCIE_GEN_NONE, true},
        {"the same", 0, CI_PCIE_GEN_NONE, false},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.what);
        test_state s{level(sclks[0], mclks[0], 0), level(sclks.back(), mclks.back(), c.gen)};
        ASSERT_EQ(switch_to(s), 0) << b.log();
        EXPECT_EQ(pi->force_pcie_gen, c.forced);
        EXPECT_EQ(pi->pspp_notify_required, c.notify);
    }
}

}  // namespace
