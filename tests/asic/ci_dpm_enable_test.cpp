// BONAIRE DPM brought up and down on the board's own BIOS: the record built
// by ci_dpm_init, then enable, late enable, disable and UVD gating, judged
// by what the CI SMC model holds and did (its features, running levels,
// messages and SRAM) and by the registers the model keeps: the SMC started
// with DPM on and the arbiter on set 11; a refused enable that touches
// nothing; every failing step with its line; the arbiter back on set 10
// after disable; UVD gated once at late enable with its boot level in the
// DPM table; and the tables the enable uploaded, read back with the test's
// own big-endian decoder and checked against the board's power table.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "asic/cik/ci_dpm.h"
#include "asic/cik/ci_smc.h"
#include "asic/cik/ci_smc_table.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "device/vazodu.h"
#include "host/firmware.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"
#include "sim/gpu/cik/ci_smc.h"
#include "sim/gpu/cik/power.h"
#include "sim/gpu/device.h"
#include "tests/asic/cik_fixture.h"

namespace {

using sim::gpu::ci_smc_feature;
using sim::gpu::space;
namespace img = ci_smc_image;

constexpr uint32_t GENERAL_PWRMGT = 0xC0200000;
constexpr uint32_t SCLK_PWRMGT_CNTL = 0xC0200008;
constexpr uint32_t PROFILE_INDEX = 0xC0200014;
constexpr uint32_t STATIC_SCREEN = 0xC0200044;
constexpr uint32_t DISPLAY_GAP = 0xC0200060;
constexpr uint32_t THRESHOLDS = 0xC02001A8;
constexpr uint32_t BOOT_STATUS = 0xC0000004;
constexpr uint32_t MC_ARB_CG = 0x27E8;
constexpr uint32_t SMC_DATA = 0x204, SMC_MESSAGE = 0x250;
constexpr uint32_t SRAM_END = 0x40000;
constexpr uint32_t SOFT_REG_VOLTAGE_TIMEOUT = 44;

struct sram_view {
    std::vector<uint8_t> b;
    uint32_t u8(uint32_t at) const { return b.at(at); }
    uint32_t be16(uint32_t at) const { return u8(at) << 8 | u8(at + 1); }
    uint32_t be32(uint32_t at) const { return be16(at) << 16 | be16(at + 2); }
    uint32_t le16(uint32_t at) const { return u8(at) | u8(at + 1) << 8; }
};

// The distinct clocks of a dependency list, in order, at most `cap`.
std::vector<uint32_t> distinct_clocks(const std::vector<sim::bios::powerplay_dependency>& deps, size_t cap)
{
    std::vector<uint32_t> out;
    for (const auto& d : deps)
        if (std::find(out.begin(), out.end(), d.clk) == out.end() && out.size() < cap)
            out.push_back(d.clk);
    return out;
}

class CiDpm : public cik_test::bonaire {
protected:
    void SetUp() override
    {
        bonaire::SetUp();
        ASSERT_NE(rdev, nullptr);
        smc = b.gpu().find_part<sim::gpu::ci_smc>();
        ASSERT_NE(smc, nullptr);
        saved_timeout_ = rdev->usec_timeout;
        saved_smc_fw_ = rdev->smc_fw;
        saved_mc_fw_ = rdev->mc_fw;
        // The memory controller's program, as the board's firmware gives it:
        // DPM runs only on trained memory.
        rdev->mc_fw = nullptr;
        ASSERT_EQ(load_firmware(&rdev->mc_fw, "vazodu/BONAIRE_mc2.bin", nullptr), 0);
        saved_no_fan_ = rdev->pm.no_fan;
        saved_fan_ = rdev->pm.dpm.fan;
        saved_ulv_mv_ = rdev->pm.dpm.backbias_response_time;
        rdev->usec_timeout = 2000;
        fresh_record();
    }
    // Whatever ran before goes first (the load's DPM included): a new record
    // from the BIOS, the SMC stopped and its image loaded afresh.
    void fresh_record()
    {
        ci_dpm_disable(rdev);
        ci_reset_smc(rdev);
        ci_stop_smc_clock(rdev);
        ci_dpm_fini(rdev);
        if (rdev->smc_fw != saved_smc_fw_)
            free_firmware(rdev->smc_fw);
        rdev->smc_fw = nullptr;
        ASSERT_EQ(load_firmware(&rdev->smc_fw, "vazodu/BONAIRE_smc.bin", nullptr), 0);
        ASSERT_EQ(ci_dpm_init(rdev), 0) << log();
        rdev->pm.dpm.current_ps = rdev->pm.dpm.requested_ps = rdev->pm.dpm.boot_ps;
        ci_dpm_setup_asic(rdev);
        ASSERT_NE(ci_get_pi(rdev), nullptr);
    }
    void TearDown() override
    {
        if (rdev) {
            ci_dpm_disable(rdev);
            ci_reset_smc(rdev);
            ci_stop_smc_clock(rdev);
            ci_dpm_fini(rdev);
            if (rdev->smc_fw != saved_smc_fw_)
                free_firmware(rdev->smc_fw);
            rdev->smc_fw = saved_smc_fw_;
            if (rdev->mc_fw != saved_mc_fw_)
                free_firmware(rdev->mc_fw);
            rdev->mc_fw = saved_mc_fw_;
            rdev->usec_timeout = saved_timeout_;
            rdev->pm.no_fan = saved_no_fan_;
            rdev->pm.dpm.fan = saved_fan_;
            rdev->pm.dpm.backbias_response_time = saved_ulv_mv_;
            rdev->irq.dpm_thermal = false;
        }
        bonaire::TearDown();
    }

    ci_power_info& pi() { return *ci_get_pi(rdev); }
    uint32_t smc_reg(uint32_t r)
    {
        auto lock = b.gpu().model_lock();
        return b.gpu().regs().read(space::smc, r);
    }
    void set_smc_reg(uint32_t r, uint32_t v)
    {
        auto lock = b.gpu().model_lock();
        b.gpu().regs().set(space::smc, r, v);
    }
    size_t mark() const { return smc->messages().size(); }
    std::vector<uint16_t> ids_since(size_t from) const
    {
        std::vector<uint16_t> ids;
        const auto all = smc->messages();
        for (size_t i = from; i < all.size(); i++)
            ids.push_back(all[i].id);
        return ids;
    }
    std::vector<sim::gpu::ci_smc_message> messages_since(size_t from) const
    {
        const auto all = smc->messages();
        return {all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end()};
    }
    // The DRM Error lines printed since `from` (a log size).
    std::vector<std::string> error_lines_since(size_t from)
    {
        const std::string text = log().substr(std::min(from, log().size()));
        std::vector<std::string> lines;
        for (size_t at = text.find("DRM Error"); at != std::string::npos; at = text.find("DRM Error", at + 1))
            lines.push_back(text.substr(at, text.find('\n', at) - at));
        return lines;
    }
    sram_view sram(uint32_t at, uint32_t bytes) { return {smc->sram(at, bytes)}; }
    uint32_t arbiter_set() { return reg(MC_ARB_CG) & 0xFF; }

    sim::gpu::ci_smc* smc = nullptr;

private:
    uint32_t saved_timeout_ = 0;
    const firmware_blob* saved_smc_fw_ = nullptr;
    const firmware_blob* saved_mc_fw_ = nullptr;
    bool saved_no_fan_ = false;
    vazodu_dpm_fan saved_fan_{};
    uint32_t saved_ulv_mv_ = 0;
};

// The ULV voltage (mV) the test gives a board whose BIOS names none.
constexpr uint32_t ULV_MV = 850;

TEST_F(CiDpm, EnableStartsTheSmcWithDpmOnAndTheArbiterOnSet11)
{
    rdev->pm.dpm.backbias_response_time = ULV_MV;
    const size_t log_at = log().size();
    ASSERT_EQ(ci_dpm_enable(rdev), 0) << log();
    EXPECT_TRUE(error_lines_since(log_at).empty()) << log();
    EXPECT_TRUE(smc->executing());
    EXPECT_TRUE(ci_is_smc_running(rdev));
    EXPECT_TRUE(smc->faults().empty());

    struct feature_case {
        ci_smc_feature feature;
        bool on;
    } features[] = {
        {ci_smc_feature::voltage_control, true}, {ci_smc_feature::sclk_dpm, true},
        {ci_smc_feature::mclk_dpm, true},        {ci_smc_feature::pcie_dpm, true},
        {ci_smc_feature::deep_sleep, true},      {ci_smc_feature::ulv, pi().ulv.supported},
        {ci_smc_feature::cac, true},             {ci_smc_feature::tdc_limit, true},
        {ci_smc_feature::package_power_limit, true}, {ci_smc_feature::bapm, true},
        {ci_smc_feature::thermal_control, true},
    };
    for (const auto& c : features)
        EXPECT_EQ(smc->feature(c.feature), c.on) << int(c.feature);
    EXPECT_TRUE(pi().ulv.supported) << "a state of the board's table is its ULV state";

    // The power-management registers as the SMC runs them.
    EXPECT_EQ(smc_reg(GENERAL_PWRMGT) & 0x1, 0x1u) << "global power management";
    EXPECT_EQ(smc_reg(GENERAL_PWRMGT) & 0x400, 0x400u) << "voltage control";
    EXPECT_EQ(smc_reg(SCLK_PWRMGT_CNTL) & (1u << 21 | 1u), 1u << 21) << "dynamic PM on, engine PM not off";
    EXPECT_EQ(smc_reg(STATIC_SCREEN), 200u);
    EXPECT_EQ(smc_reg(DISPLAY_GAP) & 0x03000003, 0x01000003u);
    const uint32_t thresholds[] = {0x3FFFC000, 0x400, 0xC00080, 0xC00200, 0xC01680, 0xC00033, 0xC00033, 0x3FFFC000};
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(smc_reg(THRESHOLDS + 4 * i), thresholds[i]) << i;
    EXPECT_EQ(sram(pi().soft_regs_start + SOFT_REG_VOLTAGE_TIMEOUT, 4).be32(0), 0x1000u);

    // With every level enabled the firmware runs the lowest of the uploaded
    // table's levels; the memory arbiter moved to set 11 and the SMC's
    // arbiter table names it.
    const sram_view t = sram(pi().dpm_table_start, img::TABLE_BYTES);
    EXPECT_EQ(smc_reg(PROFILE_INDEX) >> 16 & 0x1F, 0u);
    EXPECT_EQ(smc_reg(PROFILE_INDEX) >> 8 & 0xF, 0u);
    EXPECT_EQ(ci_dpm_get_current_sclk(rdev), t.be32(img::GRAPHICS_LEVELS + img::GL_SCLK));
    EXPECT_EQ(ci_dpm_get_current_mclk(rdev), t.be32(img::MEMORY_LEVELS + img::ML_MCLK));
    EXPECT_EQ(arbiter_set(), 11u);
    EXPECT_EQ(sram(pi().arb_table_start, 4).u8(0), 11u);

    // The boot state is the one in force.
    ASSERT_NE(ci_get_ps(&pi().current_rps), nullptr);
    EXPECT_EQ(pi().current_ps.performance_levels[0].sclk, ci_get_ps(rdev->pm.dpm.boot_ps)->performance_levels[0].sclk);
}

TEST_F(CiDpm, EnableRefusedTouchesNothing)
{
    struct refuse_case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"SMC already running", [this] { ASSERT_EQ(ci_dpm_enable(rdev), 0) << log(); }},
        {"memory controller program not loaded", [this] { pi().mc_load_failed = true; }},
        {"no record", [this] { ci_dpm_fini(rdev); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const std::vector<uint8_t> sram_before = smc->sram(0, SRAM_END);
        const size_t at = mark();
        cik_test::write_trace trace(b.gpu(), {SMC_DATA, SMC_MESSAGE, MC_ARB_CG});
        const size_t log_at = log().size();
        EXPECT_EQ(ci_dpm_enable(rdev), -22);
        EXPECT_TRUE(trace.writes.empty()) << "first write to " << std::hex << trace.writes[0].first;
        EXPECT_TRUE(ids_since(at).empty());
        EXPECT_TRUE(smc->sram(0, SRAM_END) == sram_before);
        EXPECT_TRUE(error_lines_since(log_at).empty());
    }
}

// A step failing by a model knob (kept for the board's life: one board per
// case).
struct step_case {
    const char* line;
    void (*arrange)(vazodu_device* rdev, sim::gpu::ci_smc& smc);
};

class CiDpmStep : public CiDpm, public ::testing::WithParamInterface<step_case> {};

const step_case STEP_CASES[] = {
    {"ci_upload_firmware",
     [](vazodu_device* rdev, sim::gpu::ci_smc&) {
         // The boot ROM never reports done.
         trinity_smc_wreg(rdev, BOOT_STATUS, 0);
     }},
    {"ci_upload_firmware",
     [](vazodu_device* rdev, sim::gpu::ci_smc&) {
         free_firmware(rdev->smc_fw);
         rdev->smc_fw = nullptr;
     }},
    {"ci_construct_voltage_tables",
     [](vazodu_device* rdev, sim::gpu::ci_smc&) {
         // VDDC steered by GPIO pins, but the board's BIOS gives its rail
         // no GPIO table.
         ci_get_pi(rdev)->voltage_control = CI_VOLTAGE_CONTROL_BY_GPIO;
     }},
    {"ci_init_smc_table",
     [](vazodu_device* rdev, sim::gpu::ci_smc&) { rdev->pm.dpm.dyn_state.vddc_dependency_on_sclk.count = 0; }},
    {"ci_process_firmware_header", [](vazodu_device* rdev, sim::gpu::ci_smc&) { ci_get_pi(rdev)->sram_end = 0x20000; }},
    {"ci_populate_pm_base",
     [](vazodu_device* rdev, sim::gpu::ci_smc&) { ci_get_pi(rdev)->powertune_defaults = nullptr; }},
    {"ci_notify_smc_display_change", [](vazodu_device*, sim::gpu::ci_smc& smc) { smc.refuse(93); }},
    {"ci_notify_smc_display_change", [](vazodu_device*, sim::gpu::ci_smc& smc) { smc.set_silent(true); }},
    {"ci_notify_smc_display_change",
     [](vazodu_device*, sim::gpu::ci_smc& smc) { smc.stall_at(sim::gpu::ci_smc::RUNNING_PC); }},
    {"ci_enable_ulv",
     [](vazodu_device* rdev, sim::gpu::ci_smc& smc) {
         rdev->pm.dpm.backbias_response_time = ULV_MV;
         smc.refuse(98);
     }},
    {"ci_enable_ds_master_switch", [](vazodu_device*, sim::gpu::ci_smc& smc) { smc.refuse(399); }},
    {"ci_start_dpm", [](vazodu_device*, sim::gpu::ci_smc& smc) { smc.refuse(265); }},
    {"ci_start_dpm", [](vazodu_device*, sim::gpu::ci_smc& smc) { smc.refuse(334); }},
    {"ci_start_dpm", [](vazodu_device*, sim::gpu::ci_smc& smc) { smc.refuse(336); }},
    {"ci_start_dpm", [](vazodu_device*, sim::gpu::ci_smc& smc) { smc.refuse(310); }},
    {"ci_enable_smc_cac", [](vazodu_device*, sim::gpu::ci_smc& smc) { smc.refuse(83); }},
    {"ci_enable_power_containment", [](vazodu_device*, sim::gpu::ci_smc& smc) { smc.refuse(135); }},
    {"ci_power_control_set_level", [](vazodu_device*, sim::gpu::ci_smc& smc) { smc.refuse(392); }},
    {"ci_enable_thermal_based_sclk_dpm",
     [](vazodu_device* rdev, sim::gpu::ci_smc& smc) {
         ci_get_pi(rdev)->thermal_sclk_dpm_enabled = 1;
         smc.refuse(412);
     }},
};

TEST_P(CiDpmStep, FailingStepPrintsItsLineAndStops)
{
    GetParam().arrange(rdev, *smc);
    const size_t log_at = log().size();
    EXPECT_EQ(ci_dpm_enable(rdev), -22);
    const std::vector<std::string> lines = error_lines_since(log_at);
    ASSERT_EQ(lines.size(), 1u) << log().substr(log_at);
    EXPECT_EQ(lines[0], std::string("DRM Error ") + GetParam().line + " failed");
    // Nothing after the failing step ran: the thermal controller never
    // started and the boot state was not put in force.
    EXPECT_FALSE(smc->feature(ci_smc_feature::thermal_control));
    EXPECT_EQ(ci_get_ps(&pi().current_rps), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Steps, CiDpmStep, ::testing::ValuesIn(STEP_CASES));

TEST_F(CiDpm, DisableStopsTheSmcAndPutsTheArbiterBackOnSet10)
{
    rdev->pm.dpm.backbias_response_time = ULV_MV;
    ASSERT_EQ(ci_dpm_enable(rdev), 0) << log();
    ASSERT_EQ(arbiter_set(), 11u);
    const size_t at = mark();
    ci_dpm_disable(rdev);
    EXPECT_FALSE(smc->executing());
    EXPECT_FALSE(ci_is_smc_running(rdev));
    EXPECT_EQ(arbiter_set(), 10u);
    const std::vector<uint16_t> ids = ids_since(at);
    for (const uint16_t id : {132, 309, 335, 337, 317, 400, 99})
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    EXPECT_EQ(smc_reg(GENERAL_PWRMGT) & 0x1, 0u);
    EXPECT_EQ(smc_reg(GENERAL_PWRMGT) & 0x4, 0x4u) << "thermal protection off";
    EXPECT_EQ(smc_reg(SCLK_PWRMGT_CNTL) & (1u << 21 | 0x30), 0x30u);
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(smc_reg(THRESHOLDS + 4 * i), 0u) << i;
    // A second disable finds the SMC stopped and sends nothing.
    const size_t again = mark();
    ci_dpm_disable(rdev);
    EXPECT_TRUE(ids_since(again).empty());
    // And DPM comes back up.
    ASSERT_EQ(ci_dpm_enable(rdev), 0) << log();
    EXPECT_EQ(arbiter_set(), 11u);
}

TEST_F(CiDpm, LateEnableGatesUvdOnceAndUngatingSetsItsLevels)
{
    ASSERT_EQ(ci_dpm_enable(rdev), 0) << log();
    const auto& uvd = rdev->pm.dpm.dyn_state.uvd_clock_voltage_dependency_table;
    ASSERT_GT(uvd.count, 1u) << "the board's UVD table";
    for (uint32_t i = 0; i < uvd.count; i++)
        ASSERT_LE(uvd.entries[i].v, rdev->pm.dpm.dyn_state.max_clock_voltage_on_ac.vddc);
    rdev->pm.dpm.ac_power = true;
    // Memory levels 0 and 1 enabled, as a switch leaves them.
    pi().mclk_dpm_enable_mask = pi().last_mclk_dpm_enable_mask = 0x3;

    size_t at = mark();
    ASSERT_EQ(ci_dpm_late_enable(rdev), 0);
    EXPECT_TRUE(pi().uvd_power_gated);
    std::vector<uint16_t> ids = ids_since(at);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 341), 1);
    EXPECT_FALSE(smc->feature(ci_smc_feature::uvd_dpm));

    struct ungate_case {
        bool uvd_dpm;
        uint32_t boot_level, mask;
    } cases[] = {
        {true, 0, (1u << uvd.count) - 1},
        {false, uvd.count - 1u, 1u << (uvd.count - 1)},
    };
    const uint32_t boot_word = pi().dpm_table_start + img::UVD_BOOT_LEVEL;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uvd_dpm);
        pi().caps_uvd_dpm = c.uvd_dpm;
        pi().mclk_dpm_enable_mask = 0x3;
        const uint32_t vce_byte = sram(boot_word, 4).u8(1);
        at = mark();
        ci_dpm_powergate_uvd(rdev, false);
        ci_dpm_powergate_uvd(rdev, false);
        const std::vector<sim::gpu::ci_smc_message> sent = messages_since(at);
        const std::vector<sim::gpu::ci_smc_message> want = {{301, c.mask}, {326, 0x2}, {340, 0x2}};
        ASSERT_EQ(sent.size(), want.size()) << "once, though asked twice";
        EXPECT_EQ(sent[0], want[0]);
        EXPECT_EQ(sent[1], want[1]);
        EXPECT_EQ(sent[2].id, 340);
        EXPECT_EQ(sram(boot_word, 4).u8(0), c.boot_level);
        EXPECT_EQ(sram(boot_word, 4).u8(1), vce_byte) << "the VCE boot level kept";
        EXPECT_TRUE(smc->feature(ci_smc_feature::uvd_dpm));
        EXPECT_EQ(smc_reg(PROFILE_INDEX) >> 8 & 0xF, 1u) << "memory level 0 left to UVD";
        EXPECT_TRUE(pi().uvd_enabled);

        at = mark();
        ci_dpm_powergate_uvd(rdev, true);
        ci_dpm_powergate_uvd(rdev, true);
        ids = ids_since(at);
        EXPECT_EQ(ids, (std::vector<uint16_t>{326, 341}));
        EXPECT_FALSE(smc->feature(ci_smc_feature::uvd_dpm));
        EXPECT_EQ(smc_reg(PROFILE_INDEX) >> 8 & 0xF, 0u);
        EXPECT_FALSE(pi().uvd_enabled);
    }
}

TEST_F(CiDpm, TablesInSramAfterEnableFollowTheBoardsBios)
{
    ASSERT_EQ(ci_dpm_enable(rdev), 0) << log();
    const sim::bios::powerplay pp = sim::bios::board_powerplay(*sim::boards::find_board("bonaire"));
    const sram_view t = sram(pi().dpm_table_start, img::TABLE_BYTES);

    // One graphics level per distinct engine clock and one memory level per
    // distinct memory clock of the board's dependency tables.
    const std::vector<uint32_t> sclks = distinct_clocks(pp.vddc_on_sclk, CI_MAX_SCLK_LEVELS);
    const std::vector<uint32_t> mclks = distinct_clocks(pp.vddc_on_mclk, CI_MAX_MCLK_LEVELS);
    ASSERT_FALSE(sclks.empty());
    ASSERT_FALSE(mclks.empty());
    ASSERT_EQ(t.u8(img::GRAPHICS_COUNT), sclks.size());
    for (uint32_t i = 0; i < sclks.size(); i++) {
        EXPECT_EQ(t.be32(img::GRAPHICS_LEVELS + i * img::GRAPHICS_LEVEL_BYTES + img::GL_SCLK), sclks[i]) << i;
        EXPECT_NE(t.be32(img::GRAPHICS_LEVELS + i * img::GRAPHICS_LEVEL_BYTES + img::GL_MIN_VDDC), 0u) << i;
    }
    ASSERT_EQ(t.u8(img::MEMORY_COUNT), mclks.size());
    for (uint32_t i = 0; i < mclks.size(); i++)
        EXPECT_EQ(t.be32(img::MEMORY_LEVELS + i * img::MEMORY_LEVEL_BYTES + img::ML_MCLK), mclks[i]) << i;
    EXPECT_GE(t.u8(img::LINK_COUNT), 1u);
    EXPECT_EQ(t.u8(img::PCIE_BOOT_LINK_LEVEL), t.u8(img::LINK_COUNT) - 1u);

    // Boot levels: the levels holding the clocks of the BIOS's boot state.
    const auto boot = std::find_if(pp.states.begin(), pp.states.end(), [](const sim::bios::powerplay_state& s) {
        return (s.classification & DPM_CLASSIFICATION_BOOT) && !s.clocks.empty();
    });
    ASSERT_NE(boot, pp.states.end());
    const uint32_t gb = t.u8(img::GRAPHICS_BOOT_LEVEL), mb = t.u8(img::MEMORY_BOOT_LEVEL);
    ASSERT_LT(gb, sclks.size());
    ASSERT_LT(mb, mclks.size());
    EXPECT_EQ(sclks[gb], boot->clocks[0].sclk);
    EXPECT_EQ(mclks[mb], boot->clocks[0].mclk);

    // PowerTune: BAPM from the board's constants, the TDP pair in host order.
    const ci_pt_defaults* pt = pi().powertune_defaults;
    ASSERT_NE(pt, nullptr);
    for (uint32_t i = 0; i < CI_BAPM_ENTRIES; i++) {
        EXPECT_EQ(t.be16(img::BAPMTI_R + 2 * i), pt->bapmti_r[i]) << i;
        EXPECT_EQ(t.be16(img::BAPMTI_RC + 2 * i), pt->bapmti_rc[i]) << i;
    }
    ASSERT_EQ(pp.extended.size(), 1u);
    ASSERT_EQ(pp.extended[0].powertune.size(), 1u);
    const uint16_t* ptv = pp.extended[0].powertune[0].values;   // TDP, configurable TDP first
    EXPECT_EQ(t.le16(img::DEFAULT_TDP), uint32_t(ptv[0] * 256) & 0xFFFF);
    EXPECT_EQ(t.le16(img::TARGET_TDP), uint32_t(ptv[1] * 256) & 0xFFFF);
    // The SMC's TDP target: the configurable TDP less the user's adjustment.
    const auto sent = smc->messages();
    const auto target = std::find_if(sent.begin(), sent.end(), [](const auto& m) { return m.id == 392; });
    ASSERT_NE(target, sent.end());
    EXPECT_EQ(target->argument, ptv[1] * (100 - rdev->pm.dpm.tdp_adjustment) / 100);

    // Arbiter table: set 11 named; every level pair's timings filled.
    const sram_view arb = sram(pi().arb_table_start, img::ARB_TABLE_BYTES);
    EXPECT_EQ(arb.u8(0), 11u);
    // The MC register table, fuse table and fan table landed (not the
    // power-on fill).
    const std::vector<uint8_t> mc = smc->sram(pi().mc_reg_table_start, CI_SMC_MC_REG_TABLE_BYTES);
    EXPECT_TRUE(std::equal(mc.begin(), mc.end(), pi().smc_mc_reg_table));
    uint32_t fuse_at = smc->sram_dword(cik_smc::HEADER_PM_FUSE_TABLE);
    const std::vector<uint8_t> fuse = smc->sram(fuse_at, CI_SMC_FUSE_TABLE_BYTES);
    EXPECT_TRUE(std::equal(fuse.begin(), fuse.end(), pi().smc_powertune_table));
    EXPECT_NE(fuse[img::FUSE_GNB_LPML_MAX_VID], 0u);

    // The fan table, as the model's power block reads it from SRAM: the
    // BIOS's fan temperatures (0.01 degree units rounded to degrees) against
    // the controller's duty100.
    ASSERT_EQ(pp.fan_table.size(), 1u);
    const auto* power = b.gpu().find_part<sim::gpu::cik_power>();
    ASSERT_NE(power, nullptr);
    EXPECT_TRUE(power->fan_under_smc());
    const std::optional<sim::gpu::si_fan_table> fan = power->fan_table();
    ASSERT_TRUE(fan.has_value());
    const sim::bios::powerplay_fan& bios_fan = pp.fan_table[0];
    EXPECT_EQ(fan->temp_min, (bios_fan.t_min + 50u) / 100);
    EXPECT_EQ(fan->temp_med, (bios_fan.t_med + 50u) / 100);
    EXPECT_EQ(fan->temp_max, (bios_fan.t_max + 50u) / 100);
    EXPECT_EQ(fan->duty100, smc_reg(0xC0300068) & 0xFF);
}

}  // namespace
