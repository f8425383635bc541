// Dynamic power management on the barts board as a user boots it: the
// states printed and switched to with the option, DPM by default without it,
// and switches through the power-management core (battery, performance, UVD
// and back, forced levels, disable) judged by what the SMC holds at the
// addresses its firmware's header gives (the driver state, the ULV state and
// the MC register table, read with this test's own big-endian decoder), the
// messages it was sent, the level it runs and the arbiter registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

#include "asic/evergreen/dpm.h"
#include "asic/rv770/dpm.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "host/lib/reg.h"
#include "framework/drm/core/drm_device.h"
#include "sim/bios/atom_tables.h"
#include "sim/bios/board_bios.h"
#include "sim/bios/powerplay.h"
#include "sim/boards/board.h"
#include "sim/gpu/evergreen/mc_sequencer.h"
#include "sim/gpu/rv770/smc.h"
#include "tests/boot/dpm_boot.h"
#include "tools/runner/session.h"
#include "tests/boot/model_records.h"

namespace {

using dpm_boot::be;
using dpm_boot::contains;

// No line of an error at all: barts' tables leave nothing to complain of.
void expect_no_failures(const std::string& log)
{
    dpm_boot::expect_no_failure_lines(log);
    EXPECT_FALSE(contains(log, "DRM Error")) << log;
}

// The SMC header's words and the table's layout: three states of 280 bytes
// after the initial one's start, ULV last; levels of 92 bytes from byte 4.
constexpr uint32_t HEADER_SOFT_REGISTERS = 0x108, HEADER_STATE_TABLE = 0x10C, HEADER_MC_TABLE = 0x120;
constexpr uint32_t TABLE_BYTES = 1304, STATE_DRIVER = 744, STATE_ULV = 1024, STATE_BYTES = 280, LEVEL_BYTES = 92;
constexpr uint32_t MC_TABLE_BYTES = 388, MC_ADDRESSES = 4, MC_DATA = 68, MC_SET_BYTES = 64;
constexpr uint32_t SOFT_REG_UVD_STATE = 0x9C;
constexpr uint8_t MSG_ULV_ON = 98, MSG_ULV_OFF = 99, MSG_RESET_TO_DEFAULTS = 132;
constexpr uint8_t ARB_ULV = 10, MC_SET_ULV = 1;

// The barts BIOS's MC register blocks: register 0x2A00 and MISC3 (0x2A08)
// up to 800 MHz and up to the board's memory clock.
struct mc_block {
    uint32_t bound, r2a00, misc3;
};
constexpr mc_block BARTS_MC_BLOCKS[] = {{80000, 0x11, 0x22}, {105000, 0x33, 0x44}};

struct level_image {
    uint8_t arb, mc_set;
    uint32_t sclk, mclk;
    uint16_t vddc;
};
level_image decode_level(const std::vector<uint8_t>& state, uint32_t i)
{
    const size_t l = 4 + LEVEL_BYTES * i;
    return {state[l], state[l + 1], be(state, l + 36, 4), be(state, l + 72, 4), uint16_t(be(state, l + 76, 2))};
}

TEST(BartsBootSim, PrintsTheDpmStatesAndSwitches)
{
    dpm_boot::expect_sim_boot_lines("barts");
}

// The board booted with its defaults. The suite's name is shared with a
// test that boots its own session, so the cases below call into this
// record rather than deriving a fixture from it.
struct barts_dpm_board {
    void boot()
    {
        s = std::make_unique<runner::session>(*sim::boards::find_board(board));
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        smc = s->gpu().find_part<sim::gpu::rv770_smc>();
        seq = s->gpu().find_part<sim::gpu::mc_sequencer>();
        ASSERT_NE(smc, nullptr);
        ASSERT_NE(seq, nullptr);
        ulv = board_ulv_level();
        ASSERT_NE(ulv, nullptr) << "the barts table lists a ULV state";
    }
    void no_failures() { expect_no_failures(s->board_text() + s->log_text()); }
    const rv7xx_pl* board_ulv_level() const
    {
        const vazodu_dpm_info& dpm = rdev->pm.dpm;
        for (int i = 0; i < dpm.num_ps; ++i)
            if (dpm.ps[i].class2 & DPM_CLASSIFICATION2_ULV)
                return &static_cast<const rv7xx_ps*>(dpm.ps[i].ps_priv)->low;
        return nullptr;
    }
    bool low_is_ulv_compatible(const rv7xx_pl& low) const
    {
        return low.mclk == ulv->mclk && low.vddci == ulv->vddci;
    }
    std::vector<uint8_t> smc_table() const { return smc->sram(smc->sram_dword(HEADER_STATE_TABLE), TABLE_BYTES); }

    // The state in force (its levels after the BTC rules) in the driver
    // state's place and as the SMC runs it, each level's MC register set
    // holding the BIOS block of its memory clock; the ULV state in its place.
    void expect_smc_holds_current_state()
    {
        const evergreen_power_info* eg = evergreen_get_pi(rdev);
        const rv7xx_ps& adjusted = eg->current_ps;
        const rv7xx_ps* board = static_cast<const rv7xx_ps*>(rdev->pm.dpm.current_ps->ps_priv);
        const rv7xx_pl* levels[] = {&adjusted.low, &adjusted.medium, &adjusted.high};
        const rv7xx_pl* board_levels[] = {&board->low, &board->medium, &board->high};
        const vazodu_dpm_info& dpm = rdev->pm.dpm;
        const uint32_t sclk_limit =
            (dpm.ac_power ? dpm.dyn_state.max_clock_voltage_on_ac : dpm.dyn_state.max_clock_voltage_on_dc).sclk;
        const std::vector<uint8_t> table = smc_table();
        const std::vector<uint8_t> state(table.begin() + STATE_DRIVER, table.begin() + STATE_DRIVER + STATE_BYTES);
        const sim::gpu::smc_state running = smc->running_state();
        ASSERT_TRUE(running.valid);
        EXPECT_EQ(running.table_offset, STATE_DRIVER);
        const std::vector<uint8_t> mc = smc->sram(smc->sram_dword(HEADER_MC_TABLE), MC_TABLE_BYTES);
        // The columns of the two BIOS registers that differ between blocks.
        int col_2a00 = -1, col_misc3 = -1;
        for (uint32_t c = 0; c < mc[0]; ++c) {
            const uint32_t s1 = be(mc, MC_ADDRESSES + 4 * c + 2, 2);
            col_2a00 = s1 == 0x2A00 / 4 ? int(c) : col_2a00;
            col_misc3 = s1 == 0x2A08 / 4 ? int(c) : col_misc3;
        }
        ASSERT_GE(col_2a00, 0);
        ASSERT_GE(col_misc3, 0);
        for (uint32_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const level_image l = decode_level(state, i);
            EXPECT_EQ(l.arb, 11 + i);
            EXPECT_EQ(l.mc_set, 2 + i);
            EXPECT_EQ(l.sclk, std::min(board_levels[i]->sclk, sclk_limit)) << "the board's engine clock, in its limit";
            EXPECT_EQ(l.sclk, levels[i]->sclk);
            EXPECT_EQ(l.mclk, levels[i]->mclk);
            EXPECT_GE(l.vddc, levels[i]->vddc);
            EXPECT_EQ(running.levels[i].sclk, l.sclk);
            EXPECT_EQ(running.levels[i].mclk, l.mclk);
            EXPECT_EQ(running.levels[i].mc_reg_set, 2 + i);
            const mc_block& b = l.mclk <= BARTS_MC_BLOCKS[0].bound ? BARTS_MC_BLOCKS[0] : BARTS_MC_BLOCKS[1];
            const size_t set = MC_DATA + MC_SET_BYTES * (2 + i);
            EXPECT_EQ(be(mc, set + 4 * col_2a00, 4), b.r2a00);
            EXPECT_EQ(be(mc, set + 4 * col_misc3, 4), b.misc3);
        }
        const std::vector<uint8_t> ulv_state(table.begin() + STATE_ULV, table.begin() + STATE_ULV + STATE_BYTES);
        EXPECT_EQ(ulv_state[0] & 1, 1) << "ULV is DC-compatible";
        for (uint32_t i = 0; i < 3; ++i) {
            const level_image l = decode_level(ulv_state, i);
            EXPECT_EQ(l.sclk, ulv->sclk) << i;
            EXPECT_EQ(l.mclk, ulv->mclk) << i;
            EXPECT_GE(l.vddc, ulv->vddc) << i;
            EXPECT_EQ(l.arb, ARB_ULV) << i;
            EXPECT_EQ(l.mc_set, MC_SET_ULV) << i;
        }
        EXPECT_TRUE(seq->using_s0());
    }
    // ULV was left before the last switch and entered after it exactly when
    // the new low level has the ULV level's memory clock and VDDCI; the
    // arbiter then runs the ULV level's clocks.
    void expect_ulv_after_switch(size_t messages_before)
    {
        const std::vector<uint8_t> m = smc->messages();
        const auto from = m.begin() + ptrdiff_t(messages_before);
        const auto off = std::find(from, m.end(), MSG_ULV_OFF);
        ASSERT_NE(off, m.end()) << "ULV left before the switch";
        const bool enter = low_is_ulv_compatible(evergreen_get_pi(rdev)->current_ps.low);
        EXPECT_EQ(std::find(off, m.end(), MSG_ULV_ON) != m.end(), enter);
        EXPECT_EQ(smc->features().ulv, enter);
        if (enter)
            EXPECT_EQ(s->gpu().get(reg32{0x2774}), (ulv->mclk / 100) << 16 | (ulv->sclk / 100));
    }
    void to_user_state(uint32_t state) { dpm_boot::switch_to_user_state(rdev, state); }
    void to_state_of_class(uint32_t ui) { dpm_boot::switch_to_ui_class(rdev, ui, s->log_text()); }
    uint32_t soft_register(uint32_t offset) const
    {
        return be(smc->sram(smc->sram_dword(HEADER_SOFT_REGISTERS) + offset, 4), 0, 4);
    }

    void runs_by_default();
    void switches();
    void refused_ulv_entry();
    void without_limits();

    const char* board = "barts";
    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
    sim::gpu::rv770_smc* smc = nullptr;
    sim::gpu::mc_sequencer* seq = nullptr;
    const rv7xx_pl* ulv = nullptr;
};

// Without the option DPM runs, with the BIOS's MC register table, and no
// step fails.
void barts_dpm_board::runs_by_default()
{
    EXPECT_EQ(rdev->pm.pm_method, VAZODU_PM_METHOD_DPM);
    EXPECT_TRUE(rdev->dpm_enabled) << s->log_text();
    EXPECT_TRUE(smc->executing());
    EXPECT_TRUE(evergreen_get_pi(rdev)->dynamic_ac_timing);
    EXPECT_TRUE(evergreen_get_pi(rdev)->ulv_supported);
    no_failures();
}

void barts_dpm_board::switches()
{
    ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
    expect_smc_holds_current_state();
    size_t before = smc->messages().size();
    dpm_boot::run_switch_steps(rdev, [&] { return s->log_text(); }, [&](uint32_t ui_class) {
        expect_smc_holds_current_state();
        expect_ulv_after_switch(before);
        EXPECT_EQ(soft_register(SOFT_REG_UVD_STATE), ui_class == DPM_CLASSIFICATION_UVDSTATE ? 1u : 0u);
        before = smc->messages().size();
    });

    const rv7xx_ps& ps = evergreen_get_pi(rdev)->current_ps;
    const uint32_t sclks[] = {ps.low.sclk, ps.medium.sclk, ps.high.sclk};
    dpm_boot::expect_forced_levels(rdev, smc, 2, [&](uint32_t i) { return sclks[i]; });
    no_failures();

    // Suspend disables DPM: the SMC is told to reset to its defaults and
    // stops, the driver is back at the boot state.
    vazodu_pm_suspend(rdev);
    const std::vector<uint8_t> m = smc->messages();
    EXPECT_NE(std::find(m.begin(), m.end(), MSG_RESET_TO_DEFAULTS), m.end());
    EXPECT_FALSE(smc->executing());
    EXPECT_EQ(evergreen_get_pi(rdev)->current_ps.high.sclk,
              static_cast<const rv7xx_ps*>(rdev->pm.dpm.boot_ps->ps_priv)->high.sclk);
}

// A refused ULV entry stops the switch at its step with its line; the
// state was uploaded before it.
void barts_dpm_board::refused_ulv_entry()
{
    ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
    smc->refuse(MSG_ULV_ON);
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    for (int i = 0; i < dpm.num_ps; ++i)
        if ((dpm.ps[i].class_ & DPM_CLASSIFICATION_UI_MASK) == DPM_CLASSIFICATION_UI_BATTERY)
            dpm.requested_ps = &dpm.ps[i];
    ASSERT_EQ(rdev->asic->dpm.pre_set_power_state(rdev), 0);
    EXPECT_EQ(rdev->asic->dpm.set_power_state(rdev), -22);
    EXPECT_TRUE(contains(s->log_text(), "DRM Error btc_set_power_state_conditionally_enable_ulv failed\n"));
    EXPECT_FALSE(smc->features().ulv);
    const std::vector<uint8_t> table = smc_table();
    const level_image low =
        decode_level(std::vector<uint8_t>(table.begin() + STATE_DRIVER, table.begin() + STATE_DRIVER + STATE_BYTES), 0);
    EXPECT_EQ(low.sclk, static_cast<const rv7xx_ps*>(dpm.requested_ps->ps_priv)->low.sclk);
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A power table without a performance state and without DC limits gives the
// BTC rules no limit of its own: the states' highest values stand in, and
// no level is capped to 0. The driver's copy of the BIOS is changed and DPM
// started again on it.
void barts_dpm_board::without_limits()
{
    ASSERT_TRUE(rdev->dpm_enabled) << s->log_text();
    vazodu_pm_suspend(rdev);
    rdev->asic->dpm.fini(rdev);
    vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;
    dyn.max_clock_voltage_on_ac = dyn.max_clock_voltage_on_dc = {};
    const std::vector<uint8_t> image(rdev->bios, rdev->bios + rdev->bios_size);
    const uint16_t at = sim::bios::atom_rom::data_table_offset(image, atom::DATA_POWERPLAY_INFO);
    ASSERT_NE(at, 0u);
    uint8_t* t = rdev->bios + at;
    constexpr uint16_t UI_MASK = 7;
    bool dropped = false;
    for (uint32_t i = 0; i < t[5]; ++i) {
        uint8_t* nc = t + le16(t + 13) + size_t(t[le16(t + 9) + i * t[6]]) * t[8];
        if ((le16(nc) & UI_MASK) == DPM_CLASSIFICATION_UI_PERFORMANCE) {
            nc[0] &= uint8_t(~UI_MASK);
            dropped = true;
        }
    }
    ASSERT_TRUE(dropped);
    t[60] = t[61] = 0;   // no DC-limit sub-table

    ASSERT_EQ(rdev->asic->dpm.init(rdev), 0) << s->log_text();
    EXPECT_EQ(dyn.max_clock_voltage_on_ac.sclk, 77500u) << "the boot state's engine clock, the highest";
    EXPECT_EQ(dyn.max_clock_voltage_on_ac.mclk, 105000u);
    EXPECT_EQ(dyn.max_clock_voltage_on_dc.sclk, dyn.max_clock_voltage_on_ac.sclk);
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    dpm.current_ps = dpm.requested_ps = dpm.boot_ps;
    rdev->asic->dpm.setup_asic(rdev);
    ASSERT_EQ(rdev->asic->dpm.enable(rdev), 0) << s->log_text();
    to_state_of_class(DPM_CLASSIFICATION_UI_BATTERY);
    const rv7xx_ps* battery = static_cast<const rv7xx_ps*>(dpm.current_ps->ps_priv);
    const sim::gpu::smc_state running = smc->running_state();
    ASSERT_TRUE(running.valid);
    EXPECT_EQ(running.levels[0].sclk, battery->low.sclk);
    EXPECT_EQ(running.levels[2].sclk, battery->high.sclk);
    EXPECT_EQ(running.levels[2].mclk, battery->high.mclk);
}

#define BARTS_BOOT_TEST(name, method)                \
    TEST(BartsBoot, name)                            \
    {                                                \
        barts_dpm_board board;                       \
        board.boot();                                \
        if (!::testing::Test::HasFatalFailure())     \
            board.method();                          \
    }
BARTS_BOOT_TEST(DpmRunsByDefault, runs_by_default)
BARTS_BOOT_TEST(DpmSwitches, switches)
BARTS_BOOT_TEST(ARefusedUlvEntryFailsItsStep, refused_ulv_entry)
BARTS_BOOT_TEST(NoLimitsInTheTableCapNoLevelToZero, without_limits)

// TURKS (a notebook part with GDDR5) and CAICOS (DDR3) switch the same way,
// with their clock gating left off.
TEST(BtcBoot, TurksAndCaicosSwitch)
{
    for (const char* name : {"turks", "caicos"}) {
        SCOPED_TRACE(name);
        barts_dpm_board b;
        b.board = name;
        b.boot();
        if (!::testing::Test::HasFatalFailure())
            b.switches();
    }
}

// ---- the barts board with one table broken ----

using sim::bios::powerplay_fault;

// The barts VRAM table with its one GDDR5 module and MC register blocks,
// of revision 1.4 (no blocks) or 2.1 with the blocks intact, more registers
// than the table's record holds, or no end to the blocks.
enum class vram_kind { old_revision, intact, registers_over_record, blocks_without_end };
sim::bios::table_bytes barts_vram(vram_kind kind)
{
    sim::bios::vram_module m;
    m.vendor = 1;
    m.type = 0x50;
    m.gddr5 = true;
    m.mclk_ranges = {40000, 80000, 105000};
    sim::bios::mc_reg_patch patch;
    patch.regs = {{0x0A80, 4}, {0x0A81, 0}, {0x0A82, 4}};
    if (kind == vram_kind::registers_over_record)
        for (uint16_t i = 0; i < 30; ++i)
            patch.regs.push_back({uint16_t(0x0A90 + i), 4});
    for (const mc_block& b : BARTS_MC_BLOCKS)
        patch.blocks.push_back({0, b.bound, {b.r2a00, b.misc3}});
    if (kind == vram_kind::old_revision)
        return sim::bios::vram_info_table(1, 4, {m});
    sim::bios::table_bytes t = sim::bios::vram_info_table(2, 1, {m}, patch);
    if (kind == vram_kind::blocks_without_end)
        t.u32(t.size() - 4, 0x00001000);   // the terminator becomes a block header
    return t;
}

enum class broken { power_table, vram, no_voltage_table };
struct table_case {
    const char* name;
    broken what;
    powerplay_fault fault;
    vram_kind vram;
    bool dpm;          // DPM still runs
    bool mc_table;     // with the BIOS's MC register table
};
constexpr table_case TABLE_CASES[] = {
    {"truncated", broken::power_table, powerplay_fault::truncated, vram_kind::intact, false, true},
    {"arrays_outside", broken::power_table, powerplay_fault::arrays_outside_table, vram_kind::intact, false, true},
    {"entry_size_zero", broken::power_table, powerplay_fault::zero_entry_size, vram_kind::intact, false, true},
    {"state_count_overstated", broken::power_table, powerplay_fault::state_count_overstated, vram_kind::intact, false, true},
    {"clock_index_outside", broken::power_table, powerplay_fault::clock_index_past_array, vram_kind::intact, false, true},
    {"non_clock_index_outside", broken::power_table, powerplay_fault::non_clock_index_past_array, vram_kind::intact, false, true},
    {"sub_table_outside", broken::power_table, powerplay_fault::sub_table_outside, vram_kind::intact, false, true},
    {"sub_table_count_overstated", broken::power_table, powerplay_fault::sub_table_count_overstated, vram_kind::intact, false, true},
    {"no_boot_state", broken::power_table, powerplay_fault::no_boot_state, vram_kind::intact, false, true},
    {"zero_clocks", broken::power_table, powerplay_fault::zero_clocks, vram_kind::intact, true, true},
    {"levels_over_16", broken::power_table, powerplay_fault::levels_over_16, vram_kind::intact, true, true},
    {"vram_old_revision", broken::vram, powerplay_fault::none, vram_kind::old_revision, true, false},
    {"mc_registers_over_record", broken::vram, powerplay_fault::none, vram_kind::registers_over_record, true, false},
    {"mc_blocks_without_end", broken::vram, powerplay_fault::none, vram_kind::blocks_without_end, true, false},
    {"no_voltage_table", broken::no_voltage_table, powerplay_fault::none, vram_kind::intact, true, true},
};

class BartsPowerTable : public testing::TestWithParam<table_case> {};

// DPM off or the broken state dropped; the display comes up, nothing is
// read outside the image, and a running DPM switches to a state whose
// levels the SMC then runs.
TEST_P(BartsPowerTable, BrokenTablesLeaveNoUnusableState)
{
    const table_case& c = GetParam();
    const sim::boards::board& b = *sim::boards::find_board("barts");
    sim::bios::atom_rom rom = sim::bios::board_atom_rom(b);
    switch (c.what) {
    case broken::power_table:
        rom.data_table(atom::DATA_POWERPLAY_INFO, sim::bios::board_power_table(b, c.fault));
        break;
    case broken::vram:
        rom.data_table(atom::DATA_VRAM_INFO, barts_vram(c.vram));
        break;
    case broken::no_voltage_table:
        rom.remove_data_table(atom::DATA_VOLTAGE_OBJECT_INFO);
        break;
    }
    const std::vector<uint8_t> image = rom.build();
    runner::session s(b);
    dpm_boot::install_rom(s, image);
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.board_text() << s.log_text();
    const std::string log = s.log_text();
    EXPECT_TRUE(s.display_registered()) << log;
    expect_model_clean(s.gpu());

    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    EXPECT_EQ(rdev->dpm_enabled, c.dpm) << log;
    EXPECT_EQ(contains(log, "dpm initialization failed"), !c.dpm) << log;
    if (!c.dpm || !rdev->dpm_enabled)
        return;
    EXPECT_EQ(evergreen_get_pi(rdev)->dynamic_ac_timing, c.mc_table);
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    ASSERT_NE(dpm.boot_ps, nullptr);
    for (int i = 0; i < dpm.num_ps; i++) {
        ASSERT_NE(dpm.ps[i].ps_priv, nullptr) << i;
        const rv7xx_ps* ps = static_cast<const rv7xx_ps*>(dpm.ps[i].ps_priv);
        for (const rv7xx_pl* pl : {&ps->low, &ps->medium, &ps->high})
            EXPECT_NE(pl->sclk, 0u) << "state " << i << ": a level without an engine clock is not kept";
    }
    sim::gpu::rv770_smc* smc = s.gpu().find_part<sim::gpu::rv770_smc>();
    ASSERT_NE(smc, nullptr);
    rdev->pm.dpm.user_state = POWER_STATE_TYPE_PERFORMANCE;
    vazodu_pm_compute_clocks(rdev);
    const sim::gpu::smc_state running = smc->running_state();
    ASSERT_TRUE(running.valid);
    const rv7xx_ps& current = evergreen_get_pi(rdev)->current_ps;
    EXPECT_EQ(running.levels[2].sclk, current.high.sclk);
    EXPECT_NE(running.levels[0].sclk, 0u);
    EXPECT_FALSE(contains(s.log_text(), "failed\n")) << s.log_text();
}

INSTANTIATE_TEST_SUITE_P(Barts, BartsPowerTable, testing::ValuesIn(TABLE_CASES),
                         [](const testing::TestParamInfo<table_case>& info) { return std::string(info.param.name); });

}  // namespace
