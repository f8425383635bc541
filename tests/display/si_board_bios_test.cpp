// The power data of the Southern Islands boards' BIOS images (tahiti: GDDR5
// with GPIO rails; hainan: DDR3 with SVI2 rails), read through the driver's
// own ATOM and power-table readers: voltage objects, leakage voltages by id,
// the engine-PLL dividers over the SPLL sweep, the memory-PLL parameters,
// spread spectrum, the MC register table and the DRAM timing program; the
// power table's states, levels and sub-tables; and each spoiled variant the
// board's BIOS builder writes, read inside the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "asic/r600/dpm.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/clock_control.h"
#include "display/atom/clock_info.h"
#include "display/atom/data_table.h"
#include "display/atom/output_info.h"
#include "display/atom/voltage.h"
#include "display/atom/vram_info.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "sim/bios/board_bios.h"
#include "sim/bios/powerplay.h"
#include "sim/boards/board.h"
#include "tests/display/atom_reader_fixture.h"
#include "tests/display/board_power_checks.h"

namespace {

using sim::bios::bios_options;
using sim::bios::powerplay_fault;

constexpr uint16_t LEAKAGE_IDS[] = {0xFF01, 0xFF02, 0xFF03, 0xFF04};
constexpr uint32_t REFERENCE_CLOCK = 2700;
constexpr uint32_t ENGINE_VCO_MIN = 60000, ENGINE_VCO_MAX = 120000;

struct board_case {
    const char* name;
    bool gddr5;
    bool gpio;   // GPIO rails; else SVI2
};
const board_case BOARDS[] = {{"tahiti", true, true}, {"hainan", false, false}};

class si_bios_fixture : public atom_test::atom_reader_fixture, public ::testing::WithParamInterface<board_case> {
protected:
    void SetUp() override
    {
        atom_reader_fixture::SetUp();
        board = sim::boards::find_board(GetParam().name);
        ASSERT_NE(board, nullptr);
        load({});
    }
    void TearDown() override
    {
        r600_free_extended_power_table(rdev.get());
        vazodu_pm_free_power_states(rdev.get());
        atom_reader_fixture::TearDown();
    }
    void load(const bios_options& options)
    {
        r600_free_extended_power_table(rdev.get());
        rdev->pm.dpm = {};
        use(sim::bios::board_atom_rom(*board, options), board->family);
        ASSERT_TRUE(vazodu_atom_get_clock_info(rdev.get()));
    }
    uint16_t leakage(uint16_t id)
    {
        uint16_t v = 0;
        EXPECT_EQ(vazodu_atom_get_leakage_vddc_by_id(rdev.get(), &v, id), 0) << id;
        return v;
    }
    const sim::boards::board* board = nullptr;
};

// ---- the BIOS queries ----

using SiBoardBios = si_bios_fixture;

TEST_P(SiBoardBios, VoltageObjectsOfTheBoardsControlKind)
{
    const bool gpio = GetParam().gpio;
    EXPECT_EQ(vazodu_atom_is_voltage_gpio(rdev.get(), ATOM_VOLTAGE_VDDC, 0), gpio);
    EXPECT_EQ(vazodu_atom_is_voltage_gpio(rdev.get(), ATOM_VOLTAGE_VDDCI, 0), gpio);
    EXPECT_EQ(vazodu_atom_is_voltage_gpio(rdev.get(), ATOM_VOLTAGE_MVDDC, 0), gpio);
    EXPECT_EQ(vazodu_atom_is_voltage_gpio(rdev.get(), ATOM_VOLTAGE_VDDC, 4), gpio) << "phase shedding";
    for (uint8_t rail : {ATOM_VOLTAGE_VDDC, ATOM_VOLTAGE_VDDCI}) {
        EXPECT_EQ(vazodu_atom_is_voltage_gpio(rdev.get(), rail, ATOM_VOLTAGE_MODE_SVI2), !gpio) << int(rail);
        uint8_t svd = 0, svc = 0;
        EXPECT_EQ(vazodu_atom_get_svi2_info(rdev.get(), rail, &svd, &svc) == 0, !gpio) << int(rail);
        if (!gpio)
            EXPECT_NE(svd, svc);
    }
    if (!gpio)
        return;
    // The GPIO tables: ascending levels, patterns inside their masks, and no
    // pin shared between rails.
    uint32_t pins = 0;
    uint16_t boot_vddc, boot_vddci, boot_mvdd;
    vazodu_atom_get_default_voltages(rdev.get(), &boot_vddc, &boot_vddci, &boot_mvdd);
    struct rail_case {
        uint8_t type, mode;
        uint16_t must_hold;   // a boot voltage the table must reach
    };
    for (const rail_case& r : {rail_case{ATOM_VOLTAGE_VDDC, 0, boot_vddc}, rail_case{ATOM_VOLTAGE_VDDCI, 0, boot_vddci},
                               rail_case{ATOM_VOLTAGE_MVDDC, 0, boot_mvdd}, rail_case{ATOM_VOLTAGE_VDDC, 4, 0}}) {
        SCOPED_TRACE(std::to_string(r.type) + "/" + std::to_string(r.mode));
        auto t = std::make_unique<atom_voltage_table>();
        ASSERT_EQ(vazodu_atom_get_voltage_table(rdev.get(), r.type, r.mode, t.get()), 0);
        ASSERT_GE(t->count, 2u);
        board_power_checks::expect_gpio_rail(*t, &pins);
        EXPECT_GE(t->entries[t->count - 1].value, r.must_hold);
        if (r.mode == 4) {
            EXPECT_EQ(t->count, 1u << __builtin_popcount(t->mask_low)) << "a pattern for every phase";
            EXPECT_NE(t->phase_delay, 0u);
        }
    }
}

TEST_P(SiBoardBios, LeakageVoltageById)
{
    uint16_t max_vddc = 0, boot_vddc, boot_vddci, boot_mvdd;
    ASSERT_EQ(vazodu_atom_get_max_vddc(rdev.get(), 0, 0, &max_vddc), 0);
    vazodu_atom_get_default_voltages(rdev.get(), &boot_vddc, &boot_vddci, &boot_mvdd);
    EXPECT_EQ(max_vddc, boot_vddc);
    std::set<uint16_t> seen;
    for (uint16_t id : LEAKAGE_IDS) {
        const uint16_t v = leakage(id);
        EXPECT_GE(v, 900u) << id;
        EXPECT_LE(v, max_vddc) << id;
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), std::size(LEAKAGE_IDS)) << "each id its own voltage";

    bios_options unknown;
    unknown.leakage_ids_unknown = true;
    load(unknown);
    for (uint16_t id : LEAKAGE_IDS)
        EXPECT_EQ(leakage(id), id) << "a BIOS that does not know the id answers it";
}

// Every engine clock of the SMC's 256-entry SPLL table: the post divider puts
// the VCO in range, and the feedback divider is that VCO against the divided
// reference.
TEST_P(SiBoardBios, EngineDividersOverTheSpllSweep)
{
    uint32_t ref_div = 0xFFFF;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t e = 512 * i;
        SCOPED_TRACE(e);
        atom_clock_dividers d{};
        ASSERT_EQ(vazodu_atom_get_clock_dividers(rdev.get(), COMPUTE_ENGINE_PLL_PARAM, e, false, &d), 0);
        if (i == 0)
            ref_div = d.ref_div;
        EXPECT_EQ(d.ref_div, ref_div);
        ASSERT_GE(d.post_div, 1u);
        ASSERT_LE(d.post_div, 127u) << "fits bits 26:20";
        const uint64_t vco = uint64_t(e) * d.post_div;
        if (e >= 1000 && e <= ENGINE_VCO_MAX) {
            EXPECT_GE(vco, ENGINE_VCO_MIN);
            EXPECT_LE(vco, ENGINE_VCO_MAX);
        }
        const uint64_t fb = vco * (d.ref_div + 1) * 16384 / REFERENCE_CLOCK;
        EXPECT_EQ(d.fb_div, fb) << "whole part and 14-bit fraction";
    }
    EXPECT_NE(ref_div + 1, 1u) << "a divided reference shows a missing + 1";
}

TEST_P(SiBoardBios, MemoryPllParametersFollowClockAndStrobe)
{
    uint32_t last_post = 0xFF;
    for (uint32_t m : {15000u, 30000u, 40000u, 60000u, 80000u, 90000u, 137500u}) {
        for (bool strobe : {true, false}) {
            SCOPED_TRACE(std::to_string(m) + (strobe ? " strobe" : ""));
            atom_mpll_param p{};
            ASSERT_EQ(vazodu_atom_get_memory_pll_params(rdev.get(), m, strobe, &p), 0);
            ASSERT_NE(p.post_div, 0u);
            const uint32_t vco = m * p.post_div;
            EXPECT_EQ(p.fb_div & 0xFFF, vco / REFERENCE_CLOCK) << "whole part in bits 11:0";
            EXPECT_EQ(p.fb_div >> 12, (vco % REFERENCE_CLOCK) * 4096 / REFERENCE_CLOCK) << "fraction in 23:12";
            EXPECT_EQ(p.yclk_sel, strobe ? 0u : 1u);
            EXPECT_EQ(p.dll_speed, (m / 5000) & 0x1F);
            EXPECT_NE(p.bwcntl, 0u);
            EXPECT_LE(p.post_div, last_post) << "higher clocks divide less";
            last_post = p.post_div;
        }
    }
    // Memory requests through the engine query are not the SI BIOS's.
    atom_clock_dividers d{};
    EXPECT_EQ(vazodu_atom_get_clock_dividers(rdev.get(), 1, 80000, false, &d), -EINVAL);
}

TEST_P(SiBoardBios, SpreadSpectrumOfBothPllsAndItsRateZeroVariant)
{
    for (bool rate_zero : {false, true}) {
        SCOPED_TRACE(rate_zero);
        bios_options o;
        o.ss_rate_zero = rate_zero;
        load(o);
        for (int id : {ASIC_INTERNAL_MEMORY_SS, ASIC_INTERNAL_ENGINE_SS}) {
            vazodu_ss_info ss{};
            ASSERT_TRUE(vazodu_atom_get_asic_ss_info(rdev.get(), &ss, id, 4 * 137500)) << id;
            EXPECT_NE(ss.percentage, 0u);
            EXPECT_EQ(ss.rate == 0, rate_zero);
        }
    }
}

// The MC register table: 0x2a04 and 0x2a08 among the registers, one block
// per memory-clock range up to the board's memory clock, one column the same
// in every block and the others not; 15, 16 and 17 registers on request.
TEST_P(SiBoardBios, McRegisterTableAndItsSizes)
{
    for (uint32_t want : {0u, 15u, 16u, 17u}) {
        SCOPED_TRACE(want);
        bios_options o;
        o.mc_registers = want;
        load(o);
        auto t = std::make_unique<atom_mc_reg_table>();
        ASSERT_EQ(vazodu_atom_init_mc_reg_table(rdev.get(), 0, t.get()), 0);
        EXPECT_EQ(t->last, want ? want : 10u);
        ASSERT_EQ(t->num_entries, 3u);
        EXPECT_EQ(t->mc_reg_table_entry[2].mclk_max, rdev->clock.default_mclk);
        for (uint32_t k = 1; k < t->num_entries; ++k)
            EXPECT_GT(t->mc_reg_table_entry[k].mclk_max, t->mc_reg_table_entry[k - 1].mclk_max);
        std::set<uint16_t> regs;
        uint32_t constant = 0;
        for (uint32_t i = 0; i < t->last; ++i) {
            regs.insert(t->mc_reg_address[i].s1);
            const bool same = t->mc_reg_table_entry[0].mc_data[i] == t->mc_reg_table_entry[1].mc_data[i] &&
                              t->mc_reg_table_entry[1].mc_data[i] == t->mc_reg_table_entry[2].mc_data[i];
            constant += same;
        }
        EXPECT_EQ(regs.size(), t->last) << "no register twice";
        EXPECT_TRUE(regs.count(0x2a04 / 4) && regs.count(0x2a08 / 4));
        EXPECT_EQ(constant, 1u);
    }
}

// The DRAM timing program the arbiter timings come from: both timing words
// and the current set's burst time follow the clocks; the burst time's
// neighbours stay.
TEST_P(SiBoardBios, DramTimingProgramWritesTheArbiterRegisters)
{
    struct clocks {
        uint32_t sclk, mclk;
    };
    std::set<uint32_t> timings, bursts;
    for (const clocks c : {clocks{30000, 15000}, clocks{50000, 80000}, clocks{92500, 137500}, clocks{75000, 90000}}) {
        SCOPED_TRACE(c.mclk);
        card.space[0].clear();
        card.space[0][0x2808 / 4] = 0xFFFFFFFF;
        vazodu_atom_set_engine_dram_timings(rdev.get(), c.sclk, c.mclk);
        ASSERT_TRUE(card.space[0].count(0x2774 / 4) && card.space[0].count(0x2778 / 4));
        EXPECT_EQ(card.space[0][0x2774 / 4], (c.mclk / 100) << 16 | c.sclk / 100);
        EXPECT_EQ(card.space[0][0x2778 / 4], c.mclk / 100);
        const uint32_t burst = card.space[0][0x2808 / 4];
        EXPECT_EQ(burst | 0x1F, 0xFFFFFFFFu) << "only bits 4:0 change";
        timings.insert(card.space[0][0x2774 / 4]);
        bursts.insert(burst & 0x1F);
    }
    EXPECT_EQ(timings.size(), 4u);
    EXPECT_GE(bursts.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Boards, SiBoardBios, ::testing::ValuesIn(BOARDS),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the power table ----

class SiPowerPlayTables : public si_bios_fixture {
protected:
    void read_tables()
    {
        ASSERT_EQ(r600_get_platform_caps(rdev.get()), 0);
        ASSERT_EQ(r600_parse_extended_power_table(rdev.get()), 0);
    }
    // The SI clock entry level j of state i names, by the test's own decode
    // of the counted arrays.
    struct si_level {
        uint32_t sclk, mclk;
        uint16_t vddc, vddci;
        uint8_t pcie_gen;
    };
    std::vector<std::vector<si_level>> raw_states()
    {
        atom_data_view v{};
        EXPECT_TRUE(atom_data_table(atom_context_of(rdev.get()), atom::DATA_POWERPLAY_INFO, &v));
        const byte_reader& t = v.table;
        const uint32_t states = t.le16(9), clocks = t.le16(11);
        const uint32_t size = t.u8(clocks + 1);
        std::vector<std::vector<si_level>> out;
        uint64_t at = states + 1;
        for (uint32_t s = 0; s < t.u8(states); ++s) {
            const uint32_t n = t.u8(at);
            std::vector<si_level> levels;
            for (uint32_t j = 0; j < n; ++j) {
                const uint64_t e = clocks + 2 + uint64_t(t.u8(at + 2 + j)) * size;
                levels.push_back({t.le16(e) | uint32_t(t.u8(e + 2)) << 16, t.le16(e + 3) | uint32_t(t.u8(e + 5)) << 16,
                                  t.le16(e + 6), t.le16(e + 8), t.u8(e + 10)});
            }
            out.push_back(levels);
            at += 2 + n;
        }
        EXPECT_TRUE(t.ok());
        EXPECT_EQ(size, 16u);
        return out;
    }
};

TEST_P(SiPowerPlayTables, StatesAndLevelsAsTheReadersSeeThem)
{
    vazodu_atom_get_power_modes(rdev.get());
    const vazodu_pm& pm = rdev->pm;
    ASSERT_EQ(pm.num_power_states, 5);
    EXPECT_EQ(pm.default_power_state_index, 1);
    EXPECT_EQ(pm.int_thermal_type, THERMAL_TYPE_SI);
    EXPECT_FALSE(pm.no_fan);
    EXPECT_EQ(pm.power_state[0].type, POWER_STATE_TYPE_BATTERY);
    EXPECT_EQ(pm.power_state[2].type, POWER_STATE_TYPE_PERFORMANCE);
    const vazodu_power_state& perf = pm.power_state[2];
    ASSERT_EQ(perf.num_clock_modes, 7u) << "the state that lists 7 clock indices";
    // The reader puts the leakage voltage of the id in place of the id.
    std::set<uint16_t> leakage;
    for (uint16_t id : LEAKAGE_IDS)
        leakage.insert(this->leakage(id));
    EXPECT_TRUE(leakage.count(perf.clock_info[4].voltage.voltage));
    for (uint32_t j = 1; j < 5; ++j) {
        EXPECT_GE(perf.clock_info[j].sclk, perf.clock_info[j - 1].sclk);
        EXPECT_GE(perf.clock_info[j].voltage.voltage, perf.clock_info[j - 1].voltage.voltage);
    }
    EXPECT_EQ(pm.default_sclk, rdev->clock.default_sclk);
    EXPECT_EQ(pm.default_mclk, rdev->clock.default_mclk);

    // The SI entries themselves: all four leakage ids among the level
    // voltages, PCIe generations 0 to 2, the ACPI state one level.
    const std::vector<std::vector<si_level>> states = raw_states();
    ASSERT_EQ(states.size(), 5u);
    std::set<uint16_t> ids;
    std::set<uint8_t> gens;
    for (const auto& s : states)
        for (const si_level& l : s) {
            EXPECT_NE(l.sclk, 0u);
            EXPECT_NE(l.mclk, 0u);
            EXPECT_NE(l.vddci, 0u);
            if (l.vddc >= 0xFF01)
                ids.insert(l.vddc);
            gens.insert(l.pcie_gen);
        }
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(gens, (std::set<uint8_t>{0, 1, 2}));
    EXPECT_EQ(states[4].size(), 1u);
}

TEST_P(SiPowerPlayTables, SubTablesAsTheExtendedReaderSeesThem)
{
    read_tables();
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    const vazodu_dpm_dynamic_state& d = dpm.dyn_state;
    bool leakage_id = false;
    for (const vazodu_clock_voltage_dependency_table* t :
         {&d.vddc_dependency_on_sclk, &d.vddc_dependency_on_mclk, &d.vddci_dependency_on_mclk}) {
        ASSERT_GE(t->count, 3u);
        for (uint32_t i = 0; i < t->count; ++i) {
            if (i)
                EXPECT_GT(t->entries[i].clk, t->entries[i - 1].clk);
            leakage_id |= t->entries[i].v >= 0xFF01 && t->entries[i].v <= 0xFF04;
        }
    }
    EXPECT_TRUE(leakage_id) << "dependency voltages to patch";
    EXPECT_EQ(d.mvdd_dependency_on_mclk.count > 0, GetParam().gpio);
    EXPECT_NE(d.max_clock_voltage_on_dc.sclk, 0u);
    EXPECT_GT(d.cac_leakage_table.count, 0u);
    EXPECT_NE(dpm.tdp_limit, 0u);
    EXPECT_GT(dpm.near_tdp_limit, 0u);
    EXPECT_LT(dpm.near_tdp_limit, dpm.tdp_limit);
    EXPECT_NE(dpm.sq_ramping_threshold, 0u);
    EXPECT_NE(dpm.cac_leakage, 0u);
    EXPECT_TRUE(dpm.fan.ucode_fan_control);
    EXPECT_LT(dpm.fan.t_min, dpm.fan.t_med);
    EXPECT_LT(dpm.fan.t_med, dpm.fan.t_high);
    EXPECT_GT(d.uvd_clock_voltage_dependency_table.count, 0u);
    EXPECT_GT(d.vce_clock_voltage_dependency_table.count, 0u);
    // Every VCE state names a clock entry of the table.
    r600_power_table t;
    ASSERT_EQ(r600_power_table_open(rdev.get(), &t), 0);
    atom_data_view v{};
    ASSERT_TRUE(atom_data_table(atom_context_of(rdev.get()), atom::DATA_POWERPLAY_INFO, &v));
    const uint32_t clock_entries = v.table.u8(t.clock_info_array);
    for (const vazodu_vce_state& s : dpm.vce_states)
        EXPECT_LT(s.clk_idx, clock_entries);
    // Phase shedding: one limit fewer than the phase patterns of the rail.
    if (GetParam().gpio) {
        auto phases = std::make_unique<atom_voltage_table>();
        ASSERT_EQ(vazodu_atom_get_voltage_table(rdev.get(), ATOM_VOLTAGE_VDDC, 4, phases.get()), 0);
        EXPECT_EQ(d.phase_shedding_limits_table.count + 1, phases->count);
    } else {
        EXPECT_TRUE(dpm.platform_caps & 0x40000) << "standard VDDC by engine-clock dependency";
        EXPECT_EQ(d.cac_leakage_table.count, d.vddc_dependency_on_sclk.count);
    }
}

// The spoiled variants as the readers meet them.
TEST_P(SiPowerPlayTables, SpoiledVariants)
{
    bios_options o;
    o.power = powerplay_fault::state_without_levels;
    load(o);
    ASSERT_EQ(raw_states()[2].size(), 0u) << "the performance state lists no level";
    vazodu_atom_get_power_modes(rdev.get());
    EXPECT_EQ(rdev->pm.power_state[2].num_clock_modes, 1u) << "the legacy reader gives it the default clocks";
    vazodu_pm_free_power_states(rdev.get());

    o = {};
    o.power = powerplay_fault::non_clock_entry_short;
    load(o);
    {
        atom_data_view v{};
        ASSERT_TRUE(atom_data_table(atom_context_of(rdev.get()), atom::DATA_POWERPLAY_INFO, &v));
        EXPECT_EQ(v.table.u8(v.table.le16(13) + 1), 12u);
    }

    o = {};
    o.power = powerplay_fault::clock_entry_short;
    load(o);
    vazodu_atom_get_power_modes(rdev.get());
    EXPECT_EQ(rdev->pm.num_power_states, 1) << "no entry holds its voltages: only the default state";
    vazodu_pm_free_power_states(rdev.get());

    o = {};
    o.equal_fan_temperatures = true;
    load(o);
    read_tables();
    EXPECT_EQ(rdev->pm.dpm.fan.t_min, rdev->pm.dpm.fan.t_med);
    EXPECT_EQ(rdev->pm.dpm.fan.t_med, rdev->pm.dpm.fan.t_high);

    // An oversized VDDC table: the GPIO rail's object, or the dependency the
    // SVI2 board builds its table from.
    o = {};
    o.vddc_levels = 40;
    load(o);
    read_tables();
    auto vddc = std::make_unique<atom_voltage_table>();
    if (GetParam().gpio)
        EXPECT_EQ(vazodu_atom_get_voltage_table(rdev.get(), ATOM_VOLTAGE_VDDC, 0, vddc.get()), -EINVAL)
            << "more levels than the record holds";
    else
        EXPECT_EQ(rdev->pm.dpm.dyn_state.vddc_dependency_on_mclk.count, 40u);
}

// Every malformed variant and a bounded mutation run, read by the legacy
// reader and the extended reader: inside the table (the sanitizers watch),
// always ending, the legacy reader always left with a default state.
TEST_P(SiPowerPlayTables, MalformedAndMutatedTablesAreReadInside)
{
    auto read = [&](const sim::bios::table_bytes& t) {
        sim::bios::atom_rom rom = sim::bios::board_atom_rom(*board);
        rom.data_table(atom::DATA_POWERPLAY_INFO, t);
        r600_free_extended_power_table(rdev.get());
        rdev->pm.dpm = {};
        use(rom, board->family);
        board_power_checks::read_power_table_both_ways(rdev.get());
    };
    board_power_checks::read_spoiled_and_mutated(*board, read);
}

INSTANTIATE_TEST_SUITE_P(Boards, SiPowerPlayTables, ::testing::ValuesIn(BOARDS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
