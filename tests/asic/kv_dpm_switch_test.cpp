// KV power-state switching on a kaveri board (taken for KABINI or MULLINS
// where the chip matters) whose BIOS carries the test's IGP and power
// tables, with DPM enabled as the core enables it: the floor under a
// state's engine clocks, the level range with its collapse rule, the
// graphics levels rewritten in the firmware's DPM table (deep-sleep
// dividers, north-bridge flags per chip, display watermark), KAVERI's
// freeze path and its ACP mask, the KABINI/MULLINS force path, VCE DPM,
// and the forced levels. Judged by the SMU model: its message log, the DPM
// table in its SRAM read back with the test's own big-endian decoder, and
// the level it runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asic/cik/kv_dpm.h"
#include "asic/cik/kv_smc.h"
#include "asic/cik/regs.h"
#include "asic/cik/smc_regs.h"
#include "device/vazodu.h"
#include "display/atom/atom.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"
#include "sim/gpu/cik/kv_smu.h"
#include "sim/gpu/device.h"
#include "sim/gpu/registers.h"
#include "tests/asic/evergreen_session.h"
#include "tests/asic/kv_powerplay_table.h"
#include "tests/boot/dpm_boot.h"
#include "tests/device/test_family.h"

namespace {

using sim::gpu::kv_smu;
using sim::gpu::kv_smu_message;
using messages = std::vector<kv_smu_message>;

// The graphics levels' engine clocks (the engine-clock dependency table);
// the boot clock is level 1's.
constexpr uint32_t CLOCKS[] = {8000, 20000, 30000, 40000, 60000, 80000};
constexpr uint32_t LEVELS = 6;
constexpr uint32_t BOOT_SCLK = 20000, BOOT_LEVEL = 1;
// The north bridge's P-state memory clocks: the AC maximum (P-state 0's)
// lies below P-state 3's.
constexpr uint32_t NBP_MCLK_0 = 40000, NBP_MCLK_3 = 80000;

constexpr int AUTO = 0, LOW = 1, HIGH = 2;

enum : uint16_t {
    NO_FORCED_LEVEL = 65,
    BAPM_ON = 288,
    BAPM_OFF = 289,
    FORCE_LEVEL = 260,
    ACP_MASK = 303,
    NB_DPM_ON = 320,
    SCLK_MASK = 325,
    VCE_DPM_ON = 346,
    VCE_DPM_OFF = 347,
    GET_MASK = 354,
    FREEZE = 393,
    UNFREEZE = 394,
};

// The firmware's DPM table.
constexpr uint32_t TABLE = kv_smu::DPM_TABLE;
constexpr uint32_t GRAPHICS_LEVEL_COUNT = 76, GRAPHICS_LEVELS = 84, LEVEL_BYTES = 28, VCE_BOOT_LEVEL = 745;
constexpr uint32_t NB_PSTATE_CONFIG = 0x3F9E8;

// A graphics level as the firmware reads it.
struct graphics_level {
    uint32_t sclk;
    uint8_t gnb_slow, force_nbp, watermark, enabled, up_hyst, ds_div, bypass;
};

graphics_level decode(const std::vector<uint8_t>& b)
{
    return {uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7],
            b[13], b[14], b[16], b[17], b[19], b[22], b[23]};
}

kv_powerplay::igp_info sample_igp()
{
    kv_powerplay::igp_info i;
    i.boot_sclk = BOOT_SCLK;
    i.boot_uma_clock = NBP_MCLK_0;
    i.boot_nb_voltage_index = 1;
    i.system_config = 0x10;   // DFS bypass
    i.nb_dpm_config = 0x08;   // north-bridge DPM allowed
    i.sclks = {{{20000, 0, 60}, {40000, 1, 50}, {60000, 2, 45}, {80000, 3, 40}, {0, 0, 0}}};
    i.nbp_memory_clocks = {NBP_MCLK_0, 53300, 66700, NBP_MCLK_3};
    i.nbp_n_clocks = {180000, 160000, 140000, 120000};
    return i;
}

// Boot, battery and performance states; the engine-clock dependency
// table gives the graphics levels; three VCE clocks and states (the
// states' engine clocks 40000, 60000, 80000); ACP only when asked.
kv_powerplay::table sample_table(bool acp)
{
    kv_powerplay::table t;
    t.clocks = {{5000, 0}, {20000, 1}, {30000, 2}, {40000, 3}, {60000, 4}, {80000, 5}};
    t.states = {{DPM_CLASSIFICATION_BOOT, 0, 0, 0, 0, {1}},
                {DPM_CLASSIFICATION_UI_BATTERY, 0, 0, 0, 0, {0, 2}},
                {DPM_CLASSIFICATION_UI_PERFORMANCE, 0, 0, 0, 0, {1, 2, 3, 4, 5}}};
    t.vddc_on_sclk = {{8000, 64}, {20000, 60}, {30000, 55}, {40000, 50}, {60000, 45}, {80000, 40}};
    t.uvd_clocks = {{53300, 40000}};
    t.uvd_limits = {{10, 0}};
    t.vce_clocks = {{20000, 20000}, {30000, 30000}, {40000, 40000}};
    t.vce_limits = {{16, 0}, {12, 1}, {8, 2}};
    t.vce_states = {{0, 3}, {1, 4}, {2, 5}};
    t.samu = {{20000, 8}};
    if (acp)
        t.acp = {{15000, 4}};
    return t;
}

class KvSwitch : public ::testing::Test {
protected:
    void TearDown() override { stop(); }
    void stop()
    {
        if (!rdev)
            return;
        kv_dpm_fini(rdev);
        vazodu_pm_free_power_states(rdev);
        rdev = nullptr;
    }

    // kaveri with the tables, taken for `family`, DPM initialised and
    // enabled.
    void start(uint32_t family = CHIP_KAVERI, bool acp = true)
    {
        b.reset();
        const sim::boards::board& kaveri = *sim::boards::find_board("kaveri");
        b = std::make_unique<test_family::board>(kaveri);
        sim::bios::atom_rom rom = sim::bios::board_atom_rom(kaveri);
        rom.data_table(atom::DATA_POWERPLAY_INFO, sample_table(acp).atom_table());
        rom.data_table(atom::DATA_INTEGRATED_SYSTEM_INFO, sample_igp().atom_table());
        dpm_boot::install_rom(b->session(), rom.build());
        rdev = b->load();
        ASSERT_NE(rdev, nullptr) << b->log();
        smu = b->gpu().find_part<kv_smu>();
        ASSERT_NE(smu, nullptr);
        rdev->family = family;
        vazodu_pm_free_power_states(rdev);
        vazodu_atom_get_power_modes(rdev);
        ASSERT_EQ(kv_dpm_init(rdev), 0) << b->log();
        kv_dpm_setup_asic(rdev);
        ASSERT_EQ(kv_dpm_enable(rdev), 0) << b->log();
        ASSERT_EQ(kv_get_pi(rdev)->graphics_level_count, LEVELS);
    }

    // A requested state of these levels' engine clocks.
    struct state {
        uint32_t class_ = DPM_CLASSIFICATION_UI_PERFORMANCE;
        std::vector<uint32_t> sclks;
        uint32_t vclk = 0, dclk = 0;
        bool vce_active = false;
    };
    // The state through pre-set, set and post-set as the core runs them;
    // set's result.
    int switch_to(const state& st)
    {
        kv_ps ps{};
        for (size_t i = 0; i < st.sclks.size(); i++)
            ps.levels[i].sclk = st.sclks[i];
        ps.level_count = uint32_t(st.sclks.size());
        vazodu_ps rps{};
        rps.class_ = st.class_;
        rps.vclk = st.vclk;
        rps.dclk = st.dclk;
        rps.vce_active = st.vce_active;
        rps.ps_priv = &ps;
        rdev->pm.dpm.requested_ps = &rps;
        EXPECT_EQ(kv_dpm_pre_set_power_state(rdev), 0);
        const int r = kv_dpm_set_power_state(rdev);
        if (!r)
            kv_dpm_post_set_power_state(rdev);
        rdev->pm.dpm.requested_ps = nullptr;
        return r;
    }

    // The messages from index `from` of the log on.
    messages sent_since(size_t from) const
    {
        const messages all = smu->messages();
        return messages(all.begin() + long(std::min(from, all.size())), all.end());
    }
    std::vector<uint16_t> ids_since(size_t from) const
    {
        std::vector<uint16_t> ids;
        for (const kv_smu_message& m : sent_since(from))
            ids.push_back(m.id);
        return ids;
    }
    uint32_t last_argument(uint16_t id, size_t from) const
    {
        uint32_t a = 0xDEADBEEF;
        for (const kv_smu_message& m : sent_since(from))
            if (m.id == id)
                a = m.argument;
        return a;
    }
    graphics_level level(uint32_t i) const
    {
        return decode(smu->sram(TABLE + GRAPHICS_LEVELS + LEVEL_BYTES * i, LEVEL_BYTES));
    }
    uint8_t table_byte(uint32_t offset) const { return smu->sram(TABLE + offset, 1)[0]; }
    size_t count(const std::string& line) const { return evergreen_test::count_of(b->log(), line); }

    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    kv_smu* smu = nullptr;
};

// The state's clocks, raised to 10000, pick the levels from the first at
// or above its lowest clock to the last at or below its top one; a range
// that collapsed (its first level above its last) takes the side nearer
// the state's clocks, on a tie the last. The firmware runs the mask's lowest level
// (its highest under load).
TEST_F(KvSwitch, TheLevelMaskCoversTheStatesClocks)
{
    ASSERT_NO_FATAL_FAILURE(start());
    struct range_case {
        const char* what;
        std::vector<uint32_t> sclks;
        uint32_t mask;
    };
    const range_case cases[] = {
        {"inside the table", {20000, 60000}, 0x1E},
        {"between steps", {25000, 50000}, 0x0C},
        {"a single level", {40000}, 0x08},
        {"collapsed, equally far: the lower level", {32000, 38000}, 0x04},
        {"collapsed, nearer the level above", {33000, 39000}, 0x08},
        {"collapsed, nearer the level below", {31000, 35000}, 0x04},
        {"above every level: the last", {90000, 95000}, 0x20},
        {"below every level but 0: level 0 is nearer", {10000, 15000}, 0x01},
        {"5000 raised to 10000 leaves level 0 out", {5000, 30000}, 0x06},
    };
    for (const range_case& c : cases) {
        const size_t from = smu->messages().size();
        ASSERT_EQ(switch_to({DPM_CLASSIFICATION_UI_PERFORMANCE, c.sclks}), 0) << c.what;
        EXPECT_EQ(last_argument(SCLK_MASK, from), c.mask) << c.what;
        const uint32_t lowest = uint32_t(__builtin_ctz(c.mask)), highest = 31 - uint32_t(__builtin_clz(c.mask));
        EXPECT_EQ(smu->current_level(), lowest) << c.what;
        EXPECT_EQ(kv_dpm_get_current_sclk(rdev), CLOCKS[lowest]) << c.what;
        smu->set_high_load(true);
        EXPECT_EQ(smu->current_level(), highest) << c.what;
        smu->set_high_load(false);
    }
    EXPECT_EQ(kv_dpm_get_sclk(rdev, true), 10000u) << "the last state's lowest clock, raised";
}

// After a KAVERI switch the firmware's graphics levels carry, over the
// range, the deep-sleep divider of their clock, the display watermark on
// the top level only and a north bridge free to slow down; the boot
// level keeps its bypass code and its activity bit.
TEST_F(KvSwitch, KaveriRewritesTheRangesLevelsInTheTable)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(switch_to({DPM_CLASSIFICATION_UI_PERFORMANCE, {30000, 80000}}), 0);
    EXPECT_EQ(table_byte(GRAPHICS_LEVEL_COUNT), LEVELS);
    struct expected {
        uint8_t ds_div, watermark, gnb_slow, bypass;
    };
    // Range 2..5: 30000 >> 1, 40000 >> 2, 60000 >> 2, 80000 >> 3 are the
    // last shifts at or above 10000. Bypass codes: 20000, 30000, 40000.
    const expected want[LEVELS] = {{0, 0, 0, 0}, {0, 0, 0, 6}, {1, 0, 1, 2},
                                   {2, 0, 1, 3}, {2, 0, 1, 0}, {3, 1, 1, 0}};
    for (uint32_t i = 0; i < LEVELS; i++) {
        const graphics_level l = level(i);
        EXPECT_EQ(l.sclk, CLOCKS[i]) << i;
        EXPECT_EQ(l.ds_div, want[i].ds_div) << i;
        EXPECT_EQ(l.watermark, want[i].watermark) << i;
        EXPECT_EQ(l.gnb_slow, want[i].gnb_slow) << i;
        EXPECT_EQ(l.force_nbp, 0) << i;
        EXPECT_EQ(l.up_hyst, 0) << i;
        EXPECT_EQ(l.bypass, want[i].bypass) << i;
        EXPECT_EQ(l.enabled, i == BOOT_LEVEL) << i << ": KAVERI enables by mask";
    }

    // A range of level 0 alone (8000, below the deep-sleep floor) moves
    // the watermark there.
    const size_t from = smu->messages().size();
    ASSERT_EQ(switch_to({DPM_CLASSIFICATION_UI_PERFORMANCE, {10000, 15000}}), 0);
    EXPECT_EQ(last_argument(SCLK_MASK, from), 0x01u);
    EXPECT_EQ(level(0).ds_div, 0);
    EXPECT_EQ(level(0).watermark, 1);
    EXPECT_EQ(level(0).gnb_slow, 1);

    // Without sclk deep sleep no level divides.
    kv_get_pi(rdev)->enable_sclk_deep_sleep = false;
    ASSERT_EQ(switch_to({DPM_CLASSIFICATION_UI_PERFORMANCE, {30000, 80000}}), 0);
    for (uint32_t i = 2; i < LEVELS; i++)
        EXPECT_EQ(level(i).ds_div, 0) << i;
}

// The north-bridge flags of the range (levels 1 to 5 here) per chip:
// KAVERI holds the lowest level on battery; KABINI and MULLINS keep the
// north bridge fast with a high memory clock, three displays or video,
// else let only level 5 slow (and force level 0's state on battery).
TEST_F(KvSwitch, NorthBridgeFlagsPerChip)
{
    struct flags {
        uint8_t gnb_slow, force_nbp, up_hyst;
    };
    constexpr flags FREE{1, 0, 0}, FAST{0, 0, 0}, HELD{0, 1, 40};
    struct nb_case {
        const char* what;
        uint32_t family;
        bool battery = false, nb_allowed = true;
        int displays = 1;
        uint32_t vclk = 0, ac_mclk = NBP_MCLK_0;
        std::vector<flags> want;   // levels 1..5
        int level0_force = -1;     // -1: not checked
    };
    const nb_case cases[] = {
        {"KAVERI on AC", CHIP_KAVERI, false, true, 1, 0, NBP_MCLK_0, {FREE, FREE, FREE, FREE, FREE}},
        {"KAVERI on battery", CHIP_KAVERI, true, true, 1, 0, NBP_MCLK_0, {HELD, FREE, FREE, FREE, FREE}},
        {"KAVERI on battery without NB DPM", CHIP_KAVERI, true, false, 1, 0, NBP_MCLK_0,
         {FREE, FREE, FREE, FREE, FREE}},
        {"KAVERI on AC with video", CHIP_KAVERI, false, true, 1, 53300, NBP_MCLK_0, {FREE, FREE, FREE, FREE, FREE}},
        {"KABINI idle", CHIP_KABINI, false, true, 1, 0, NBP_MCLK_0, {FAST, FAST, FAST, FAST, FREE}, 0},
        {"KABINI on battery", CHIP_KABINI, true, true, 1, 0, NBP_MCLK_0, {FAST, FAST, FAST, FAST, FREE}, 1},
        {"KABINI with three displays", CHIP_KABINI, false, true, 3, 0, NBP_MCLK_0, {FAST, FAST, FAST, FAST, FAST}},
        {"KABINI with video", CHIP_KABINI, false, true, 1, 53300, NBP_MCLK_0, {FAST, FAST, FAST, FAST, FAST}},
        {"MULLINS with a high memory clock", CHIP_MULLINS, false, true, 1, 0, NBP_MCLK_3,
         {FAST, FAST, FAST, FAST, FAST}},
        {"MULLINS without NB DPM", CHIP_MULLINS, true, false, 1, 0, NBP_MCLK_0, {FREE, FREE, FREE, FREE, FREE}},
    };
    ASSERT_NO_FATAL_FAILURE(start());
    for (const nb_case& c : cases) {
        rdev->family = c.family;
        kv_get_pi(rdev)->igp_info.nb_dpm_allowed = c.nb_allowed;
        rdev->pm.dpm.new_active_crtc_count = c.displays;
        rdev->pm.dpm.dyn_state.max_clock_voltage_on_ac.mclk = c.ac_mclk;
        const uint32_t class_ = c.battery ? DPM_CLASSIFICATION_UI_BATTERY : DPM_CLASSIFICATION_UI_PERFORMANCE;
        ASSERT_EQ(switch_to({class_, {20000, 80000}, c.vclk, c.vclk}), 0) << c.what;
        for (uint32_t i = 1; i <= 5; i++) {
            const graphics_level l = level(i);
            EXPECT_EQ(l.gnb_slow, c.want[i - 1].gnb_slow) << c.what << " level " << i;
            EXPECT_EQ(l.force_nbp, c.want[i - 1].force_nbp) << c.what << " level " << i;
            EXPECT_EQ(l.up_hyst, c.want[i - 1].up_hyst) << c.what << " level " << i;
        }
        if (c.level0_force >= 0)
            EXPECT_EQ(level(0).force_nbp, c.level0_force) << c.what;
    }

    // On battery with a single-level range the held level is not forced.
    rdev->family = CHIP_KAVERI;
    kv_get_pi(rdev)->igp_info.nb_dpm_allowed = true;
    rdev->pm.dpm.new_active_crtc_count = 1;
    rdev->pm.dpm.dyn_state.max_clock_voltage_on_ac.mclk = NBP_MCLK_0;
    ASSERT_EQ(switch_to({DPM_CLASSIFICATION_UI_BATTERY, {40000}}), 0);
    EXPECT_EQ(level(3).gnb_slow, 0);
    EXPECT_EQ(level(3).up_hyst, 40);
    EXPECT_EQ(level(3).force_nbp, 0);
}

// KAVERI's north-bridge P-states in SMC SRAM: 3 (2 for the high ones),
// forced to 2 by a high memory clock, video or three displays.
TEST_F(KvSwitch, KaveriWritesTheNorthBridgePstates)
{
    ASSERT_NO_FATAL_FAILURE(start());
    struct pstate_case {
        const char* what;
        int displays;
        uint32_t vclk, ac_mclk, config;
    };
    const pstate_case cases[] = {
        {"idle", 1, 0, NBP_MCLK_0, 0x02030203},
        {"three displays", 3, 0, NBP_MCLK_0, 0x02020202},
        {"video", 1, 53300, NBP_MCLK_0, 0x02020202},
        {"memory clock at P-state 3's", 1, 0, NBP_MCLK_3, 0x02020202},
    };
    for (const pstate_case& c : cases) {
        rdev->pm.dpm.new_active_crtc_count = c.displays;
        rdev->pm.dpm.dyn_state.max_clock_voltage_on_ac.mclk = c.ac_mclk;
        ASSERT_EQ(switch_to({DPM_CLASSIFICATION_UI_PERFORMANCE, {20000, 40000}, c.vclk, 0}), 0) << c.what;
        EXPECT_EQ(smu->sram_dword(NB_PSTATE_CONFIG), c.config) << c.what;
    }
    // Without north-bridge DPM the word is left alone.
    kv_get_pi(rdev)->igp_info.nb_dpm_allowed = false;
    rdev->pm.dpm.dyn_state.max_clock_voltage_on_ac.mclk = NBP_MCLK_0;
    ASSERT_EQ(switch_to({DPM_CLASSIFICATION_UI_PERFORMANCE, {20000, 40000}}), 0);
    EXPECT_EQ(smu->sram_dword(NB_PSTATE_CONFIG), 0x02020202u);
}

// KAVERI rewrites the levels between freeze and unfreeze (every write of
// the levels but the boot level's bypass byte lands while the firmware is
// frozen), then sends the range; the first switch after enable sends the ACP mask when the board
// has ACP levels (the stored boot level is 0xff), and turns north-bridge
// DPM on; the next switch sends neither.
TEST_F(KvSwitch, KaveriFreezesAndSendsTheAcpMaskOnce)
{
    struct acp_case {
        bool acp;
        std::vector<uint16_t> first, second;
    };
    const acp_case cases[] = {
        {true, {FREEZE, UNFREEZE, SCLK_MASK, ACP_MASK, NB_DPM_ON}, {FREEZE, UNFREEZE, SCLK_MASK}},
        {false, {FREEZE, UNFREEZE, SCLK_MASK, NB_DPM_ON}, {FREEZE, UNFREEZE, SCLK_MASK}},
    };
    for (const acp_case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(start(CHIP_KAVERI, c.acp));
        kv_get_pi(rdev)->bapm_switch = false;
        sim::gpu::register_file& regs = b->gpu().regs();
        const auto data_write = regs.write_handler(cik_smc::WINDOW.data);
        const uint32_t bypass_word = (TABLE + GRAPHICS_LEVELS + LEVEL_BYTES * BOOT_LEVEL + 23) & ~3u;
        std::vector<bool> frozen_at_level_write;
        regs.on_write(cik_smc::WINDOW.data, [&](uint32_t v) {
            const uint32_t index = regs.get(cik_smc::WINDOW.index);
            if (index >= TABLE + GRAPHICS_LEVELS && index < TABLE + GRAPHICS_LEVELS + 8 * LEVEL_BYTES &&
                index != bypass_word)
                frozen_at_level_write.push_back(smu->status().frozen);
            data_write(v);
        });
        size_t from = smu->messages().size();
        ASSERT_EQ(switch_to({DPM_CLASSIFICATION_UI_PERFORMANCE, {20000, 40000}}), 0);
        regs.on_write(cik_smc::WINDOW.data, data_write);
        EXPECT_EQ(ids_since(from), c.first) << "acp " << c.acp;
        ASSERT_FALSE(frozen_at_level_write.empty());
        EXPECT_EQ(frozen_at_level_write, std::vector<bool>(frozen_at_level_write.size(), true));
        if (c.acp)
            EXPECT_EQ(smu->status().acp_mask, 1u);
        EXPECT_TRUE(smu->status().nb_dpm);
        EXPECT_FALSE(smu->status().frozen);
        from = smu->messages().size();
        ASSERT_EQ(switch_to({DPM_CLASSIFICATION_UI_PERFORMANCE, {30000, 60000}}), 0);
        EXPECT_EQ(ids_since(from), c.second) << "acp " << c.acp;
        EXPECT_EQ(smu->current_level(), 2u);
        stop();
    }
}

// KABINI and MULLINS hold the lowest enabled level while the levels are
// rewritten, enable the range's levels for activity, send the range and
// settle once more; MULLINS then turns north-bridge DPM on.
TEST_F(KvSwitch, SmallChipsRewriteTheLevelsWithTheLowestForced)
{
    for (uint32_t family : {uint32_t(CHIP_KABINI), uint32_t(CHIP_MULLINS)}) {
        ASSERT_NO_FATAL_FAILURE(start(family));
        kv_get_pi(rdev)->bapm_switch = false;
        const size_t from = smu->messages().size();
        ASSERT_EQ(switch_to({DPM_CLASSIFICATION_UI_PERFORMANCE, {30000, 60000}}), 0);
        // Before the switch only the boot level is enabled.
        messages want = {{GET_MASK, 0},    {FORCE_LEVEL, BOOT_LEVEL}, {NO_FORCED_LEVEL, 0}, {SCLK_MASK, 0x1C},
                         {GET_MASK, 0x1C}, {FORCE_LEVEL, 2},          {NO_FORCED_LEVEL, 0}};
        if (family == CHIP_MULLINS)
            want.push_back({NB_DPM_ON, 0});
        messages got = sent_since(from);
        // Only the arguments of the messages that take one count.
        for (kv_smu_message& m : got)
            if (m.id != FORCE_LEVEL && m.id != SCLK_MASK)
                m.argument = 0;
        for (kv_smu_message& m : want)
            if (m.id != FORCE_LEVEL && m.id != SCLK_MASK)
                m.argument = 0;
        EXPECT_EQ(got, want) << family;
        for (uint32_t i = 0; i < LEVELS; i++)
            EXPECT_EQ(level(i).enabled, i == BOOT_LEVEL || (i >= 2 && i <= 4)) << family << " level " << i;
        EXPECT_FALSE(smu->status().level_forced);
        EXPECT_EQ(smu->current_level(), 2u);
        stop();
    }
}

// High forces the highest enabled level above 0 (level 0 when none), low
// the lowest (8 when none: KABINI's firmware refuses it), auto releases;
// KABINI names the level, KAVERI sends a one-level mask. An error or an
// unknown level keeps the recorded one.
TEST_F(KvSwitch, ForcedLevels)
{
    constexpr uint32_t KEPT = 77;
    struct force_case {
        const char* what;
        uint32_t family;
        uint32_t mask;        // the firmware's enabled levels before
        int level;
        messages want;        // after the query's
        int result;
        int running;          // -1: not checked
        bool refuse_query = false;
    };
    const force_case cases[] = {
        {"KAVERI high", CHIP_KAVERI, 0x0E, HIGH, {{SCLK_MASK, 0x08}}, 0, 3},
        {"KAVERI high, none enabled", CHIP_KAVERI, 0, HIGH, {{SCLK_MASK, 0x01}}, 0, 0},
        {"KAVERI low", CHIP_KAVERI, 0x0C, LOW, {{SCLK_MASK, 0x04}}, 0, 2},
        {"KAVERI low, none enabled", CHIP_KAVERI, 0, LOW, {{SCLK_MASK, 0x100}}, 0, 0},
        {"KAVERI auto sends the range", CHIP_KAVERI, 0x01, AUTO, {{SCLK_MASK, 0x1E}}, 0, 1},
        {"KABINI high", CHIP_KABINI, 0x0E, HIGH, {{FORCE_LEVEL, 3}}, 0, 3},
        {"KABINI high, none enabled", CHIP_KABINI, 0, HIGH, {{FORCE_LEVEL, 0}}, 0, 0},
        {"KABINI low", CHIP_KABINI, 0x0C, LOW, {{FORCE_LEVEL, 2}}, 0, 2},
        {"KABINI low, none enabled", CHIP_KABINI, 0, LOW, {{FORCE_LEVEL, 8}}, -22, -1},
        {"KABINI auto", CHIP_KABINI, 0x0C, AUTO, {{NO_FORCED_LEVEL, 0}}, 0, 2},
        {"unknown level", CHIP_KAVERI, 0x0C, 3, {}, -22, -1},
        // The refusal stays: last.
        {"KAVERI high, query refused", CHIP_KAVERI, 0x0E, HIGH, {}, -22, -1, true},
    };
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(switch_to({DPM_CLASSIFICATION_UI_PERFORMANCE, {20000, 60000}}), 0);   // range 1..4
    for (const force_case& c : cases) {
        rdev->family = c.family;
        ASSERT_EQ(kv_smc_send_message(rdev, NO_FORCED_LEVEL), 0);
        ASSERT_EQ(kv_smc_send_message_arg(rdev, SCLK_MASK, c.mask), 0);
        if (c.refuse_query)
            smu->refuse(GET_MASK);
        rdev->pm.dpm.forced_level = KEPT;
        const size_t from = smu->messages().size();
        EXPECT_EQ(kv_dpm_force_performance_level(rdev, c.level), c.result) << c.what;
        EXPECT_EQ(rdev->pm.dpm.forced_level, c.result ? KEPT : uint32_t(c.level)) << c.what;
        messages got = sent_since(from);
        const bool queried = c.level == HIGH || c.level == LOW;
        if (queried) {
            ASSERT_FALSE(got.empty()) << c.what;
            EXPECT_EQ(got.front().id, GET_MASK) << c.what;
            got.erase(got.begin());
        }
        for (kv_smu_message& m : got)
            if (m.id == NO_FORCED_LEVEL)
                m.argument = 0;
        EXPECT_EQ(got, c.want) << c.what;
        if (c.running >= 0)
            EXPECT_EQ(smu->current_level(), uint32_t(c.running)) << c.what;
    }
}

// VCE DPM follows the state: starting VCE ungates it, turns its clock
// gating off (the gating override set), writes the first VCE level that
// runs the state's clock as the boot level (the top level when none does)
// and turns VCE DPM on; stopping it turns VCE DPM off and gates the clocks
// again. A VCE state also raises the engine clocks to its own.
TEST_F(KvSwitch, VceDpmFollowsTheState)
{
    ASSERT_NO_FATAL_FAILURE(start());
    constexpr uint32_t VCE_MEDIUM_GRAIN_GATING = 1u << 14;   // the chip's clock-gating flag
    rdev->cg_flags |= VCE_MEDIUM_GRAIN_GATING;
    struct vce_case {
        const char* what;
        uint32_t vce_level, evclk;
        uint8_t boot_level;
        uint32_t mask;   // the engine clocks raised to the VCE state's
    };
    const vce_case cases[] = {
        {"the first level's clock", 0, 20000, 0, 0x08},
        {"between levels", 1, 25000, 1, 0x10},
        {"the top level's clock", 2, 40000, 2, 0x20},
        {"above every level", 0, 50000, 2, 0x08},
    };
    for (const vce_case& c : cases) {
        rdev->pm.dpm.vce_level = c.vce_level;
        rdev->pm.dpm.vce_states[c.vce_level].evclk = c.evclk;
        size_t from = smu->messages().size();
        ASSERT_EQ(switch_to({DPM_CLASSIFICATION_UI_PERFORMANCE, {20000, 30000}, 0, 0, true}), 0) << c.what;
        EXPECT_EQ(last_argument(SCLK_MASK, from), c.mask) << c.what;
        EXPECT_TRUE(smu->status().vce_dpm) << c.what;
        EXPECT_EQ(table_byte(VCE_BOOT_LEVEL), c.boot_level) << c.what;
        EXPECT_FALSE(kv_get_pi(rdev)->vce_power_gated) << c.what;
        EXPECT_EQ(b->gpu().get(cik::VCE_CGTT_CLK_OVERRIDE), 7u) << c.what;

        from = smu->messages().size();
        ASSERT_EQ(switch_to({DPM_CLASSIFICATION_UI_PERFORMANCE, {20000, 30000}}), 0) << c.what;
        EXPECT_FALSE(smu->status().vce_dpm) << c.what;
        EXPECT_NE(last_argument(VCE_DPM_OFF, from), 0xDEADBEEFu) << c.what << ": 347 sent";
        EXPECT_TRUE(kv_get_pi(rdev)->vce_power_gated) << c.what;
        EXPECT_EQ(b->gpu().get(cik::VCE_CGTT_CLK_OVERRIDE), 0u) << c.what;

        // Staying without VCE sends neither.
        from = smu->messages().size();
        ASSERT_EQ(switch_to({DPM_CLASSIFICATION_UI_PERFORMANCE, {20000, 30000}}), 0) << c.what;
        for (uint16_t id : ids_since(from))
            EXPECT_TRUE(id != VCE_DPM_ON && id != VCE_DPM_OFF) << c.what << ": " << id;
    }
}

// Set's failures: BAPM refused stops the switch with its line; a VCE boot
// level that cannot be written fails with VCE DPM off; a state without
// levels changes nothing.
TEST_F(KvSwitch, SetFailuresLeaveTheFirmwaresLevels)
{
    ASSERT_NO_FATAL_FAILURE(start(CHIP_KABINI));
    ASSERT_TRUE(kv_get_pi(rdev)->bapm_switch);
    smu->refuse(rdev->pm.dpm.ac_power ? BAPM_ON : BAPM_OFF);
    size_t from = smu->messages().size();
    const size_t lines = count("DRM Error kv_smc_bapm_enable failed");
    EXPECT_EQ(switch_to({DPM_CLASSIFICATION_UI_PERFORMANCE, {20000, 60000}}), -22);
    EXPECT_EQ(ids_since(from), std::vector<uint16_t>{uint16_t(rdev->pm.dpm.ac_power ? BAPM_ON : BAPM_OFF)});
    EXPECT_EQ(count("DRM Error kv_smc_bapm_enable failed"), lines + 1);

    kv_power_info& pi = *kv_get_pi(rdev);
    pi.bapm_switch = false;
    const uint32_t limit = pi.sram_limit;
    pi.sram_limit = pi.dpm_table_address + VCE_BOOT_LEVEL;   // the levels fit, the VCE byte not
    const size_t vce_lines = count("DRM Error kv_update_vce_dpm failed");
    EXPECT_EQ(switch_to({DPM_CLASSIFICATION_UI_PERFORMANCE, {20000, 30000}, 0, 0, true}), -22);
    EXPECT_EQ(count("DRM Error kv_update_vce_dpm failed"), vce_lines + 1);
    EXPECT_FALSE(smu->status().vce_dpm);
    pi.sram_limit = limit;

    from = smu->messages().size();
    EXPECT_EQ(switch_to({DPM_CLASSIFICATION_UI_PERFORMANCE, {}}), -22);
    EXPECT_EQ(ids_since(from), std::vector<uint16_t>{});
}

}  // namespace
