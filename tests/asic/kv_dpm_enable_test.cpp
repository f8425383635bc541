// KV DPM started and stopped on a kaveri board, judged by what the SMU
// model holds and did: the DPM table in its SRAM read back with the test's
// own big-endian decoder against the board's BIOS (graphics levels with
// clock, post divider, voltage and bypass code; the UVD, VCE, SAMU and ACP
// levels with their counts, intervals and boot levels), the messages in
// their order, the SMC registers; each enable step failing with its line;
// the boot level search; late enable's thermal comparator and gating;
// gating once; disable.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "asic/cik/kv_dpm.h"
#include "asic/cik/kv_smc.h"
#include "asic/cik/smc_regs.h"
#include "device/vazodu.h"
#include "display/atom/atom.h"
#include "display/atom/atom_bytecode.h"
#include "host/lib/errno.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"
#include "sim/gpu/cik/kv_smu.h"
#include "sim/gpu/device.h"
#include "sim/gpu/video.h"
#include "tests/asic/evergreen_session.h"
#include "tests/asic/kv_powerplay_table.h"
#include "tests/boot/dpm_boot.h"
#include "tests/device/test_family.h"

namespace {

using sim::gpu::kv_smu;
using sim::gpu::space;

// The DPM table as the firmware reads it.
constexpr uint32_t TABLE_BYTES = 768;
constexpr uint32_t GFX_COUNT = 76, UVD_COUNT = 78, VCE_COUNT = 79, ACP_COUNT = 80, SAMU_COUNT = 81;
constexpr uint32_t GFX_LEVELS = 84, GFX_LEVEL_BYTES = 28;
constexpr uint32_t UVD_LEVELS = 328, UVD_LEVEL_BYTES = 16;
constexpr uint32_t VCE_LEVELS = 456, ACP_LEVELS = 552, SAMU_LEVELS = 648, EXT_LEVEL_BYTES = 12;
constexpr uint32_t UVD_BOOT = 744, VCE_BOOT = 745, ACP_BOOT = 746, SAMU_BOOT = 747;
constexpr uint32_t UVD_INTERVAL = 748, VCE_INTERVAL = 749, ACP_INTERVAL = 750, SAMU_INTERVAL = 751;
constexpr uint32_t GFX_BOOT = 752, GFX_INTERVAL = 753, THERMAL_THROTTLE = 754, VOLTAGE_CHANGE = 755;
constexpr uint8_t FILL = 0xA5;   // SRAM nobody wrote

// SMC registers.
constexpr uint32_t GENERAL_PWRMGT = 0xC0200000, SCLK_PWRMGT_CNTL = 0xC0200008, FREQ_TRAN_VOTING = 0xC02001A8;
constexpr uint32_t THERMAL_INT_CTRL = 0xC2100028;

// The BIOS's engine-clock divider: the clock source over the clock, 1..127.
uint8_t bios_post_divider(uint32_t clock)
{
    return uint8_t(clock ? std::clamp<uint32_t>(160000 / clock, 1, 127) : 127);
}
uint32_t voltage(uint32_t index) { return 6200 - 25 * index; }

// DFS bypass codes, a clock within 2 MHz of a listed one.
uint8_t bypass(uint32_t clock, bool graphics)
{
    struct code {
        uint32_t clock;
        uint8_t code;
    };
    const std::vector<code> g = {{40000, 3}, {30000, 2}, {26600, 7}, {20000, 6}, {10000, 8}};
    const std::vector<code> v = {{40000, 3}, {30000, 2}, {20000, 7}, {15000, 6}, {10000, 8}};
    for (const code& c : graphics ? g : v)
        if ((clock > c.clock ? clock - c.clock : c.clock - clock) < 200)
            return c.code;
    return 0;
}

// Big-endian fields of the table bytes.
struct table_view {
    std::vector<uint8_t> b;
    uint32_t u8(uint32_t at) const { return b.at(at); }
    uint32_t u16(uint32_t at) const { return uint32_t(b.at(at)) << 8 | b.at(at + 1); }
    uint32_t u32(uint32_t at) const { return u16(at) << 16 | u16(at + 2); }
    bool zero(uint32_t at, uint32_t n) const
    {
        return std::all_of(b.begin() + at, b.begin() + at + n, [](uint8_t x) { return x == 0; });
    }
};

class KvDpm : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (!rdev)
            return;
        kv_dpm_fini(rdev);
        vazodu_pm_free_power_states(rdev);
    }

    // kaveri with `rom` (empty: the board's own), its power modes read and
    // the KV record built as the core does before enable.
    void boot(const std::vector<uint8_t>& rom = {})
    {
        rdev = nullptr;
        b.reset();   // one machine at a time
        b = std::make_unique<test_family::board>(*sim::boards::find_board("kaveri"));
        dpm_boot::install_rom(b->session(), rom);
        rdev = b->load();
        ASSERT_NE(rdev, nullptr) << b->log();
        vazodu_pm_free_power_states(rdev);
        vazodu_atom_get_power_modes(rdev);
        ASSERT_EQ(kv_dpm_init(rdev), 0) << b->log();
        kv_dpm_setup_asic(rdev);
        smu = b->gpu().find_part<kv_smu>();
        ASSERT_NE(smu, nullptr);
    }
    static std::vector<uint8_t> rom_with(const sim::bios::bios_options& o)
    {
        return sim::bios::board_atom_rom(*sim::boards::find_board("kaveri"), o).build();
    }
    static std::vector<uint8_t> rom_with(const kv_powerplay::igp_info& igp, const kv_powerplay::table& t)
    {
        sim::bios::atom_rom rom = sim::bios::board_atom_rom(*sim::boards::find_board("kaveri"));
        rom.data_table(atom::DATA_POWERPLAY_INFO, t.atom_table());
        rom.data_table(atom::DATA_INTEGRATED_SYSTEM_INFO, igp.atom_table());
        return rom.build();
    }

    uint32_t table_address() const { return smu->sram_dword(cik_smc::HEADER_DPM_TABLE); }
    table_view table() const { return {smu->sram(table_address(), TABLE_BYTES)}; }
    uint32_t smc(uint32_t reg) const { return b->gpu().regs().get(space::smc, reg); }
    std::vector<uint16_t> messages_since(size_t from) const
    {
        std::vector<uint16_t> ids;
        const auto all = smu->messages();
        for (size_t i = from; i < all.size(); ++i)
            ids.push_back(all[i].id);
        return ids;
    }
    size_t message_count() const { return smu->messages().size(); }
    // Points the firmware header's DPM table word at `address`.
    void set_table_address(uint32_t address)
    {
        const uint8_t be[4] = {uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                               uint8_t(address)};
        ASSERT_EQ(kv_smc_copy_to_sram(rdev, cik_smc::HEADER_DPM_TABLE, be, 4, cik_smc::SRAM_END), 0);
    }
    size_t count(const std::string& line) const { return evergreen_test::count_of(b->log(), line); }
    kv_power_info& pi() { return *kv_get_pi(rdev); }

    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    kv_smu* smu = nullptr;
};

// The graphics levels and the four block tables, as the BIOS gives them,
// land in the firmware's table; levels past the count are zero; DPM, ULV
// and CAC run, BAPM is off, the SMC registers are set; the firmware runs
// the boot level.
TEST_F(KvDpm, EnableWritesTheTablesTheSmuHolds)
{
    boot();
    const sim::bios::powerplay pp = sim::bios::board_powerplay(*sim::boards::find_board("kaveri"));
    const size_t before = message_count(), errors = count("DRM Error");
    ASSERT_EQ(kv_dpm_enable(rdev), 0) << b->log();
    const table_view t = table();

    // Graphics: one level per engine-clock dependency entry.
    ASSERT_FALSE(pp.vddc_on_sclk.empty());
    const uint32_t n = uint32_t(pp.vddc_on_sclk.size());
    EXPECT_EQ(t.u8(GFX_COUNT), n);
    uint32_t boot_sclk = 0;
    for (const sim::bios::powerplay_state& s : pp.states)
        if (s.classification & DPM_CLASSIFICATION_BOOT)
            boot_sclk = s.clocks.at(0).sclk;
    uint32_t boot_level = 0;
    for (uint32_t i = n - 1; i > 0 && !boot_level; --i)
        if (pp.vddc_on_sclk[i].clk == boot_sclk)
            boot_level = i;
    ASSERT_NE(boot_level, 0u) << "kaveri's boot clock is one of its upper levels";
    for (uint32_t i = 0; i < 8; ++i) {
        SCOPED_TRACE("graphics level " + std::to_string(i));
        const uint32_t at = GFX_LEVELS + i * GFX_LEVEL_BYTES;
        if (i >= n) {
            EXPECT_TRUE(t.zero(at, GFX_LEVEL_BYTES));
            continue;
        }
        const uint32_t clk = pp.vddc_on_sclk[i].clk;
        EXPECT_EQ(t.u32(at + 0), voltage(pp.vddc_on_sclk[i].v));
        EXPECT_EQ(t.u32(at + 4), clk);
        EXPECT_EQ(t.u16(at + 10), 30u);
        EXPECT_EQ(t.u8(at + 15), bios_post_divider(clk));
        EXPECT_EQ(t.u8(at + 17), i == boot_level ? 1u : 0u) << "only the boot level enabled for activity";
        EXPECT_EQ(t.u8(at + 18), 1u);
        EXPECT_EQ(t.u8(at + 23), bypass(clk, true));
    }
    EXPECT_EQ(t.u8(GFX_BOOT), boot_level);
    EXPECT_EQ(t.u8(GFX_INTERVAL), 1u);
    EXPECT_EQ(t.u8(THERMAL_THROTTLE), 1u);
    EXPECT_EQ(t.u8(VOLTAGE_CHANGE), 1u);

    // UVD: each limit names its clock record.
    const sim::bios::powerplay_extended& e = pp.extended.at(0);
    ASSERT_FALSE(e.uvd_limits.empty());
    EXPECT_EQ(t.u8(UVD_COUNT), e.uvd_limits.size());
    EXPECT_EQ(t.u8(UVD_INTERVAL), 1u);
    for (uint32_t i = 0; i < 8; ++i) {
        SCOPED_TRACE("UVD level " + std::to_string(i));
        const uint32_t at = UVD_LEVELS + i * UVD_LEVEL_BYTES;
        if (i >= e.uvd_limits.size()) {
            EXPECT_TRUE(t.zero(at, UVD_LEVEL_BYTES));
            continue;
        }
        const sim::bios::powerplay_video_clock& c = e.uvd_clocks.at(e.uvd_limits[i].clock_index);
        EXPECT_EQ(t.u32(at), c.a);
        EXPECT_EQ(t.u32(at + 4), c.b);
        EXPECT_EQ(t.u16(at + 8), voltage(e.uvd_limits[i].voltage));
        EXPECT_EQ(t.u8(at + 10), bios_post_divider(c.a));
        EXPECT_EQ(t.u8(at + 11), bios_post_divider(c.b));
        EXPECT_EQ(t.u8(at + 12), bypass(c.a, false));
        EXPECT_EQ(t.u8(at + 13), bypass(c.b, false));
    }

    // VCE (the level runs evclk), SAMU and ACP (no bypass).
    struct block {
        const char* name;
        uint32_t count_at, interval_at, levels_at;
        std::vector<std::pair<uint32_t, uint32_t>> clock_and_index;
        bool bypass;
    };
    std::vector<std::pair<uint32_t, uint32_t>> vce, samu, acp;
    for (const sim::bios::powerplay_video_limit& l : e.vce_limits)
        vce.push_back({e.vce_clocks.at(l.clock_index).a, l.voltage});
    for (const sim::bios::powerplay_dependency& d : e.samu)
        samu.push_back({d.clk, d.v});
    for (const sim::bios::powerplay_dependency& d : e.acp)
        acp.push_back({d.clk, d.v});
    const block blocks[] = {{"VCE", VCE_COUNT, VCE_INTERVAL, VCE_LEVELS, vce, true},
                            {"SAMU", SAMU_COUNT, SAMU_INTERVAL, SAMU_LEVELS, samu, true},
                            {"ACP", ACP_COUNT, ACP_INTERVAL, ACP_LEVELS, acp, false}};
    for (const block& k : blocks) {
        SCOPED_TRACE(k.name);
        ASSERT_FALSE(k.clock_and_index.empty());
        EXPECT_EQ(t.u8(k.count_at), k.clock_and_index.size());
        EXPECT_EQ(t.u8(k.interval_at), 1u);
        for (uint32_t i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            const uint32_t at = k.levels_at + i * EXT_LEVEL_BYTES;
            if (i >= k.clock_and_index.size()) {
                EXPECT_TRUE(t.zero(at, EXT_LEVEL_BYTES));
                continue;
            }
            const uint32_t clk = k.clock_and_index[i].first;
            EXPECT_EQ(t.u32(at), clk);
            EXPECT_EQ(t.u16(at + 4), voltage(k.clock_and_index[i].second));
            EXPECT_EQ(t.u8(at + 6), bios_post_divider(clk));
            EXPECT_EQ(t.u8(at + 7), k.bypass ? bypass(clk, false) : 0u);
        }
    }
    // The blocks' boot levels are the gating's: not written yet.
    for (uint32_t at : {UVD_BOOT, VCE_BOOT, ACP_BOOT, SAMU_BOOT})
        EXPECT_EQ(t.u8(at), FILL) << at;

    EXPECT_EQ(messages_since(before),
              (std::vector<uint16_t>{KV_SMC_MSG_ENABLE_ULV, KV_SMC_MSG_ENABLE_SCLK_DPM, KV_SMC_MSG_ENABLE_CAC,
                                     KV_SMC_MSG_DISABLE_BAPM}));
    const sim::gpu::kv_smu_status st = smu->status();
    EXPECT_TRUE(st.sclk_dpm && st.ulv && st.cac);
    EXPECT_FALSE(st.bapm);
    EXPECT_EQ(smc(FREQ_TRAN_VOTING), 0x3FFFC100u);
    EXPECT_EQ(smc(SCLK_PWRMGT_CNTL) & 0x200030u, 0x200000u);
    EXPECT_EQ(smc(GENERAL_PWRMGT) & 1u, 1u);
    EXPECT_EQ(smu->current_level(), boot_level);
    EXPECT_EQ(kv_dpm_get_current_sclk(rdev), boot_sclk);
    EXPECT_EQ(count("DRM Error"), errors) << b->log();
}

// Each step that fails stops the enable with its line and -22; nothing
// after it reaches the firmware. A refused message stays refused, so the
// cases run from the last step to the first.
TEST_F(KvDpm, EachEnableStepFailsWithItsLine)
{
    boot();
    const uint32_t home = table_address();
    struct step_case {
        const char* line;
        uint16_t refuse;          // 0: none
        uint32_t table_room;      // non-zero: the table starts this many bytes before the SRAM end
        uint32_t sram_limit;      // non-zero: the record's SRAM end
        bool dpm_started;         // the step comes after DPM is on
    };
    const step_case cases[] = {
        {"kv_smc_bapm_enable", KV_SMC_MSG_DISABLE_BAPM, 0, 0, true},
        {"kv_enable_smc_cac", KV_SMC_MSG_ENABLE_CAC, 0, 0, true},
        {"kv_enable_ulv", KV_SMC_MSG_ENABLE_ULV, 0, 0, false},
        // The table's room ends inside the part the step writes (the
        // blocks' intervals lie at 748 to 751).
        {"kv_enable_dpm_voltage_scaling", 0, 755, 0, false},
        {"kv_enable_auto_thermal_throttling", 0, 752, 0, false},
        {"kv_populate_samu_table", 0, 751, 0, false},
        {"kv_populate_vce_table", 0, 749, 0, false},
        {"kv_populate_uvd_table", 0, 400, 0, false},
        {"kv_upload_dpm_settings", 0, 300, 0, false},
        // The DPM table's word cannot be read: no copy may land at SRAM 0.
        {"kv_process_firmware_header", 0, 0, cik_smc::HEADER_DPM_TABLE + 2, false},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.refuse)
            smu->refuse(c.refuse);
        set_table_address(c.table_room ? cik_smc::SRAM_END - c.table_room : home);
        if (c.sram_limit)
            pi().sram_limit = c.sram_limit;
        const std::vector<uint8_t> low = smu->sram(0, TABLE_BYTES);
        const std::string line = std::string("DRM Error ") + c.line + " failed\n";
        const size_t lines = count(line), errors = count("DRM Error"), before = message_count();

        EXPECT_EQ(kv_dpm_enable(rdev), -EINVAL);
        EXPECT_EQ(count(line), lines + 1);
        EXPECT_EQ(count("DRM Error"), errors + 1) << "one line";
        const std::vector<uint16_t> sent = messages_since(before);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), KV_SMC_MSG_ENABLE_SCLK_DPM), c.dpm_started ? 1 : 0);
        if (!c.refuse) {
            EXPECT_TRUE(sent.empty());
        }
        EXPECT_EQ(smu->sram(0, TABLE_BYTES), low) << "nothing written at the start of SRAM";
        pi().sram_limit = kv_dpm::SRAM_LIMIT;
    }
}

// Without a record (init failed or never ran) enable refuses.
TEST_F(KvDpm, EnableWithoutARecordRefuses)
{
    boot();
    kv_dpm_fini(rdev);
    const size_t before = message_count();
    EXPECT_EQ(kv_dpm_enable(rdev), -EINVAL);
    EXPECT_EQ(kv_dpm_late_enable(rdev), -EINVAL);
    kv_dpm_disable(rdev);
    EXPECT_EQ(message_count(), before);
}

// The boot level is the highest level above 0 that runs the boot clock;
// entry 0 is never taken for a match. With neither an engine-clock
// dependency table nor a mapping table there is no boot level to run.
TEST_F(KvDpm, BootLevelSearchAndTheBootupStateStep)
{
    struct boot_case {
        const char* what;
        std::vector<si_powerplay::dependency> sclks;   // the dependency table
        uint32_t boot_level;
    };
    const boot_case cases[] = {
        {"at entry 2 and 0", {{30000, 60}, {40000, 50}, {30000, 45}, {60000, 40}}, 2},
        {"at entry 0 only", {{30000, 60}, {40000, 50}, {60000, 40}}, 0},
        {"nowhere", {{20000, 60}, {40000, 50}, {60000, 40}}, 0},
        {"at the top", {{20000, 60}, {30000, 40}}, 1},
    };
    kv_powerplay::igp_info igp;
    igp.boot_sclk = 30000;
    igp.boot_uma_clock = 80000;
    igp.sclks = {{{30000, 0, 60}, {40000, 1, 50}, {60000, 2, 40}, {0, 0, 0}, {0, 0, 0}}};
    kv_powerplay::table t;
    t.clocks = {{30000, 0}, {40000, 1}};
    t.states = {{DPM_CLASSIFICATION_BOOT, 0, 0, 0, 0, {0}},
                {DPM_CLASSIFICATION_UI_PERFORMANCE, 0, 0, 0, 0, {0, 1}}};
    for (const boot_case& c : cases) {
        SCOPED_TRACE(c.what);
        t.vddc_on_sclk = c.sclks;
        TearDown();
        boot(rom_with(igp, t));
        ASSERT_EQ(kv_dpm_enable(rdev), 0) << b->log();
        const table_view v = table();
        EXPECT_EQ(v.u8(GFX_BOOT), c.boot_level);
        for (uint32_t i = 0; i < c.sclks.size(); ++i)
            EXPECT_EQ(v.u8(GFX_LEVELS + i * GFX_LEVEL_BYTES + 17), i == c.boot_level ? 1u : 0u) << i;
        EXPECT_EQ(smu->current_level(), c.boot_level);
    }

    // Neither table: the step's line, and DPM never started.
    t.vddc_on_sclk.clear();
    igp.sclks = {};
    TearDown();
    boot(rom_with(igp, t));
    const size_t before = message_count();
    EXPECT_EQ(kv_dpm_enable(rdev), -EINVAL);
    EXPECT_EQ(count("DRM Error kv_program_bootup_state failed\n"), 1u) << b->log();
    EXPECT_TRUE(messages_since(before).empty());
}

// More engine-clock entries than the table holds: eight levels, the count 8.
TEST_F(KvDpm, NineDependencyEntriesGiveEightLevels)
{
    sim::bios::bios_options o;
    o.clocks_over_arrays = true;
    boot(rom_with(o));
    ASSERT_EQ(rdev->pm.dpm.dyn_state.vddc_dependency_on_sclk.count, 9u);
    ASSERT_EQ(kv_dpm_enable(rdev), 0) << b->log();
    const table_view t = table();
    const auto& dep = rdev->pm.dpm.dyn_state.vddc_dependency_on_sclk;
    EXPECT_EQ(t.u8(GFX_COUNT), 8u);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(t.u32(GFX_LEVELS + i * GFX_LEVEL_BYTES + 4), dep.entries[i].clk) << i;
}

// Late enable arms the comparator at 120 and 90 degrees (biased by 49) with
// its interrupts, when the device's interrupts run, and gates ACP, SAMU,
// VCE and UVD in that order; UVD is
// powered off. Disable ungates them (their boot levels written), turns CAC,
// DPM and ULV off and disarms the comparator.
TEST_F(KvDpm, LateEnableGatesAndDisableUngates)
{
    boot();
    ASSERT_EQ(kv_dpm_enable(rdev), 0) << b->log();
    // This board's interrupts never came up: the comparator stays as it was.
    ASSERT_FALSE(rdev->irq.installed);
    const uint32_t untouched = smc(THERMAL_INT_CTRL);
    size_t before = message_count();
    EXPECT_EQ(kv_dpm_late_enable(rdev), 0);
    EXPECT_EQ(smc(THERMAL_INT_CTRL), untouched);
    EXPECT_EQ(messages_since(before),
              (std::vector<uint16_t>{KV_SMC_MSG_DISABLE_ACP_DPM, KV_SMC_MSG_DISABLE_SAMU_DPM,
                                     KV_SMC_MSG_DISABLE_UVD_DPM, KV_SMC_MSG_UVD_POWER_OFF}));

    // With them, again: armed; the blocks, already gated, hear nothing.
    rdev->irq.installed = true;
    before = message_count();
    EXPECT_EQ(kv_dpm_late_enable(rdev), 0);
    rdev->irq.installed = false;
    const uint32_t thermal = smc(THERMAL_INT_CTRL);
    EXPECT_EQ(thermal & 0xFF, 169u);
    EXPECT_EQ(thermal >> 8 & 0xFF, 139u);
    EXPECT_EQ(thermal >> 24 & 3, 3u);
    EXPECT_EQ(rdev->pm.dpm.thermal.min_temp, 90000);
    EXPECT_EQ(rdev->pm.dpm.thermal.max_temp, 120000);
    EXPECT_TRUE(messages_since(before).empty());
    EXPECT_FALSE(smu->status().uvd_powered);
    EXPECT_FALSE(b->gpu().find_part<sim::gpu::video_engines>()->uvd_powered());
    EXPECT_TRUE(pi().vce_power_gated);

    before = message_count();
    kv_dpm_disable(rdev);
    EXPECT_EQ(messages_since(before),
              (std::vector<uint16_t>{KV_SMC_MSG_DISABLE_BAPM, KV_SMC_MSG_ENABLE_ACP_DPM, KV_SMC_MSG_ENABLE_SAMU_DPM,
                                     KV_SMC_MSG_UVD_POWER_ON, KV_SMC_MSG_UVD_DPM_SET_ENABLED_MASK,
                                     KV_SMC_MSG_ENABLE_UVD_DPM, KV_SMC_MSG_DISABLE_CAC,
                                     KV_SMC_MSG_DISABLE_SCLK_DPM, KV_SMC_MSG_DISABLE_ULV}));
    const sim::gpu::kv_smu_status st = smu->status();
    EXPECT_FALSE(st.sclk_dpm || st.ulv || st.cac || st.bapm);
    EXPECT_TRUE(st.uvd_powered && st.uvd_dpm && st.samu_dpm && st.acp_dpm);
    EXPECT_EQ(st.uvd_mask, 0x1Fu);
    const table_view t = table();
    const auto& dyn = rdev->pm.dpm.dyn_state;
    EXPECT_EQ(t.u8(UVD_BOOT), dyn.uvd_clock_voltage_dependency_table.count - 1u);
    EXPECT_EQ(t.u8(SAMU_BOOT), 0u);
    EXPECT_EQ(t.u8(ACP_BOOT), 0u);
    EXPECT_EQ(t.u8(VCE_BOOT), FILL) << "VCE gating changes only its flag";
    EXPECT_FALSE(pi().vce_power_gated);
    EXPECT_EQ(smc(FREQ_TRAN_VOTING), 0u);
    EXPECT_EQ(smc(SCLK_PWRMGT_CNTL) & 0x30u, 0x30u);
    EXPECT_EQ(smc(THERMAL_INT_CTRL) >> 24 & 3, 0u);
    EXPECT_EQ(smu->current_level(), 0u);
}

// Disable stops north-bridge DPM on MULLINS only, and only when it runs.
TEST_F(KvDpm, DisableStopsNorthBridgeDpmOnMullins)
{
    boot();
    ASSERT_EQ(kv_dpm_enable(rdev), 0) << b->log();
    ASSERT_TRUE(pi().enable_nb_dpm);
    struct nb_case {
        uint32_t family;
        bool running;
        bool sent;
    };
    const uint32_t kaveri = rdev->family;
    for (const nb_case& c : {nb_case{CHIP_KAVERI, true, false}, nb_case{CHIP_MULLINS, false, false},
                             nb_case{CHIP_MULLINS, true, true}}) {
        SCOPED_TRACE(std::to_string(c.family) + (c.running ? " running" : " stopped"));
        rdev->family = c.family;
        pi().nb_dpm_running = c.running;
        const size_t before = message_count();
        kv_dpm_disable(rdev);
        rdev->family = kaveri;
        const std::vector<uint16_t> sent = messages_since(before);
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[0], KV_SMC_MSG_DISABLE_BAPM);
        EXPECT_EQ(sent[1] == KV_SMC_MSG_DISABLE_NB_DPM, c.sent);
        EXPECT_EQ(pi().nb_dpm_running, c.running && !c.sent);
    }
}

// A block asked twice for the state it is in sends its messages once; ACP
// is KAVERI's only.
TEST_F(KvDpm, GatingTwiceSendsOnce)
{
    boot();
    ASSERT_EQ(kv_dpm_enable(rdev), 0) << b->log();
    struct gate_case {
        const char* block;
        void (*gate)(vazodu_device*, bool);
        std::vector<uint16_t> gating, ungating;
    };
    const gate_case cases[] = {
        {"UVD", kv_dpm_powergate_uvd, {KV_SMC_MSG_DISABLE_UVD_DPM, KV_SMC_MSG_UVD_POWER_OFF},
         {KV_SMC_MSG_UVD_POWER_ON, KV_SMC_MSG_UVD_DPM_SET_ENABLED_MASK, KV_SMC_MSG_ENABLE_UVD_DPM}},
        {"SAMU", kv_gate_samu, {KV_SMC_MSG_DISABLE_SAMU_DPM}, {KV_SMC_MSG_ENABLE_SAMU_DPM}},
        {"ACP", kv_gate_acp, {KV_SMC_MSG_DISABLE_ACP_DPM}, {KV_SMC_MSG_ENABLE_ACP_DPM}},
        {"VCE", kv_gate_vce, {}, {}},
    };
    for (const gate_case& c : cases) {
        SCOPED_TRACE(c.block);
        for (const bool gate : {true, false}) {
            const size_t before = message_count();
            c.gate(rdev, gate);
            c.gate(rdev, gate);
            EXPECT_EQ(messages_since(before), gate ? c.gating : c.ungating) << gate;
        }
    }
    // KABINI and MULLINS leave ACP alone.
    for (const uint32_t family : {CHIP_KABINI, CHIP_MULLINS}) {
        const uint32_t kaveri = rdev->family;
        rdev->family = family;
        const size_t before = message_count();
        kv_gate_acp(rdev, true);
        rdev->family = kaveri;
        EXPECT_TRUE(messages_since(before).empty()) << family;
        EXPECT_FALSE(pi().acp_power_gated) << family;
    }
}

// The BAPM slot follows the BAPM switch (on for KABINI and MULLINS only by
// default); a refused message is reported.
TEST_F(KvDpm, BapmSlotFollowsTheSwitch)
{
    boot();
    size_t before = message_count();
    kv_dpm_enable_bapm(rdev, true);
    EXPECT_TRUE(messages_since(before).empty()) << "KAVERI runs without BAPM";
    pi().bapm_switch = true;
    before = message_count();
    kv_dpm_enable_bapm(rdev, true);
    EXPECT_EQ(messages_since(before), std::vector<uint16_t>{KV_SMC_MSG_ENABLE_BAPM});
    EXPECT_TRUE(smu->status().bapm);
    smu->refuse(KV_SMC_MSG_DISABLE_BAPM);
    kv_dpm_enable_bapm(rdev, false);
    EXPECT_EQ(count("DRM Error kv_smc_bapm_enable failed\n"), 1u);
}

}  // namespace
