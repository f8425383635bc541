// The power data of the Sea Islands boards' BIOS images, read through the
// driver's own ATOM and power-table readers and the test's own decoders:
// bonaire's firmware facts, voltage objects, power GPIO pins, leakage
// voltages by EVV and by the profiling table, spread spectrum, MC register
// table and DRAM timing program, its CI power table and sub-tables; kaveri's
// integrated system information at revision 8 and its power table with the
// five dependency tables; each varied or spoiled table the options write,
// read inside the image.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "asic/r600/dpm.h"
#include "device/vazodu.h"
#include "display/atom/atom.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/clock_control.h"
#include "display/atom/clock_info.h"
#include "display/atom/data_table.h"
#include "display/atom/object_info.h"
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

constexpr uint16_t FIRST_ID = 0xFF01, LAST_ID = 0xFF08;
constexpr uint32_t CAP_MVDD_CONTROL = 0x1000, CAP_VDDCI_CONTROL = 0x8000, CAP_EVV = 0x800000;
// What the CI code's level arrays hold.
constexpr uint32_t CI_SCLK_LEVELS = 8, CI_MCLK_LEVELS = 6, CI_VDDCI_LEVELS = 4, CI_MVDD_LEVELS = 4;

class cik_bios_fixture : public atom_test::atom_reader_fixture {
protected:
    void TearDown() override
    {
        r600_free_extended_power_table(rdev.get());
        vazodu_pm_free_power_states(rdev.get());
        atom_reader_fixture::TearDown();
    }
    void load(const char* name, const bios_options& options = {})
    {
        board = sim::boards::find_board(name);
        ASSERT_NE(board, nullptr);
        r600_free_extended_power_table(rdev.get());
        vazodu_pm_free_power_states(rdev.get());
        rdev->pm.dpm = {};
        const uint32_t flags = board->family == CHIP_KAVERI ? uint32_t{VAZODU_IS_IGP} : 0u;
        use(sim::bios::board_atom_rom(*board, options), board->family, flags);
        ASSERT_TRUE(vazodu_atom_get_clock_info(rdev.get()));
    }
    void read_tables()
    {
        ASSERT_EQ(r600_get_platform_caps(rdev.get()), 0);
        ASSERT_EQ(r600_parse_extended_power_table(rdev.get()), 0);
    }
    byte_reader data_table(uint8_t index, uint8_t* crev = nullptr)
    {
        atom_data_view v{};
        EXPECT_TRUE(atom_data_table(atom_context_of(rdev.get()), index, &v)) << int(index);
        if (crev)
            *crev = v.crev;
        return v.table;
    }

    // A level of a counted power table by the test's own decode: the
    // engine and memory clocks, then the CI entry's PCIe link or the
    // integrated entry's voltage index.
    struct raw_level {
        uint32_t sclk, mclk;
        uint8_t pcie_gen, voltage_index;
        uint16_t pcie_lanes;
        uint32_t clock_index;
    };
    struct raw_state {
        uint16_t classification, classification2;
        uint32_t vclk, dclk;
        std::vector<raw_level> levels;
    };
    struct raw_table {
        uint32_t clock_count, clock_size, non_clock_size;
        std::vector<raw_state> states;
    };
    raw_table raw_states()
    {
        const byte_reader t = data_table(atom::DATA_POWERPLAY_INFO);
        const uint32_t states = t.le16(9), clocks = t.le16(11), non_clocks = t.le16(13);
        raw_table out{t.u8(clocks), t.u8(clocks + 1), t.u8(non_clocks + 1), {}};
        uint64_t at = states + 1;
        for (uint32_t s = 0; s < t.u8(states); ++s) {
            const uint32_t n = t.u8(at);
            const uint64_t nc = non_clocks + 2 + uint64_t(t.u8(at + 1)) * 24;
            raw_state st{t.le16(nc), t.le16(nc + 9), t.le32(nc + 11), t.le32(nc + 15), {}};
            for (uint32_t j = 0; j < n; ++j) {
                const uint32_t index = t.u8(at + 2 + j);
                const uint64_t e = clocks + 2 + uint64_t(index) * out.clock_size;
                st.levels.push_back({t.le16(e) | uint32_t(t.u8(e + 2)) << 16, t.le16(e + 3) | uint32_t(t.u8(e + 5)) << 16,
                                     t.u8(e + 6), t.u8(e + 3), uint16_t(t.u8(e + 7) | t.u8(e + 8) << 8), index});
            }
            out.states.push_back(st);
            at += 2 + n;
        }
        EXPECT_TRUE(t.ok());
        return out;
    }
    // Reads the tables the way both power readers do, whatever the bytes.
    void read_anything(const sim::bios::table_bytes& t)
    {
        sim::bios::atom_rom rom = sim::bios::board_atom_rom(*board);
        rom.data_table(atom::DATA_POWERPLAY_INFO, t);
        r600_free_extended_power_table(rdev.get());
        rdev->pm.dpm = {};
        use(rom, board->family, board->family == CHIP_KAVERI ? uint32_t{VAZODU_IS_IGP} : 0u);
        board_power_checks::read_power_table_both_ways(rdev.get());
        r600_counted_power_table counted;
        if (r600_counted_power_table_open(rdev.get(), &counted) == 0) {
            byte_reader e;
            for (uint32_t i = 0; i < 300; ++i) {
                counted.clock(i, &e);
                counted.non_clock(i, &e);
            }
        }
    }
    const sim::boards::board* board = nullptr;
};

// The UVD, VCE, SAMU and ACP tables hold records, or none.
void expect_video_tables(const vazodu_dpm_dynamic_state& d, bool records)
{
    ASSERT_EQ(d.uvd_clock_voltage_dependency_table.count > 0, records);
    ASSERT_EQ(d.vce_clock_voltage_dependency_table.count > 0, records);
    ASSERT_EQ(d.samu_clock_voltage_dependency_table.count > 0, records);
    ASSERT_EQ(d.acp_clock_voltage_dependency_table.count > 0, records);
}

// ---- bonaire ----

class BonaireBios : public cik_bios_fixture {
protected:
    void SetUp() override
    {
        cik_bios_fixture::SetUp();
        load("bonaire");
    }
    void reload(const bios_options& o) { load("bonaire", o); }
};

TEST_F(BonaireBios, FirmwareInfoHoldsTheBootFactsOnItsRails)
{
    const byte_reader fw = data_table(atom::DATA_FIRMWARE_INFO);
    const uint32_t sclk = fw.le32(8), mclk = fw.le32(12);
    const uint16_t vddc = fw.le16(46), vddci = fw.le16(78), mvdd = fw.le16(92);
    ASSERT_TRUE(fw.ok());
    EXPECT_EQ(sclk, rdev->clock.default_sclk);
    EXPECT_EQ(mclk, rdev->clock.default_mclk);
    EXPECT_NE(sclk, 0u);
    EXPECT_NE(mclk, 0u);
    uint16_t v, vi, mv;
    vazodu_atom_get_default_voltages(rdev.get(), &v, &vi, &mv);
    EXPECT_EQ(v, vddc);
    EXPECT_EQ(vi, vddci);
    EXPECT_EQ(mv, mvdd);
    // The GPIO rails reach their boot voltages.
    for (auto [type, boot] : {std::pair<uint8_t, uint16_t>{ATOM_VOLTAGE_VDDCI, vddci}, {ATOM_VOLTAGE_MVDDC, mvdd}}) {
        auto t = std::make_unique<atom_voltage_table>();
        ASSERT_EQ(vazodu_atom_get_voltage_table(rdev.get(), type, 0, t.get()), 0) << int(type);
        ASSERT_GE(t->count, 1u);
        EXPECT_EQ(t->entries[t->count - 1].value, boot) << int(type);
    }
}

// VDDC over SVI2 (no GPIO look-up table: the chip's code takes voltage
// control 2), VDDCI and MVDDC by GPIO within the chip's four levels, on pins
// of their own; the power pins beside the hot-plug pins.
TEST_F(BonaireBios, VoltageObjectsAndPowerPins)
{
    EXPECT_FALSE(vazodu_atom_is_voltage_gpio(rdev.get(), ATOM_VOLTAGE_VDDC, 0));
    EXPECT_TRUE(vazodu_atom_is_voltage_gpio(rdev.get(), ATOM_VOLTAGE_VDDC, ATOM_VOLTAGE_MODE_SVI2));
    uint8_t svd = 0, svc = 0;
    ASSERT_EQ(vazodu_atom_get_svi2_info(rdev.get(), ATOM_VOLTAGE_VDDC, &svd, &svc), 0);
    EXPECT_NE(svd, svc);
    uint32_t pins = 0;
    struct rail_case {
        uint8_t type;
        uint32_t most;
    };
    for (const rail_case r : {rail_case{ATOM_VOLTAGE_VDDCI, CI_VDDCI_LEVELS}, rail_case{ATOM_VOLTAGE_MVDDC, CI_MVDD_LEVELS}}) {
        SCOPED_TRACE(int(r.type));
        EXPECT_TRUE(vazodu_atom_is_voltage_gpio(rdev.get(), r.type, 0));
        EXPECT_FALSE(vazodu_atom_is_voltage_gpio(rdev.get(), r.type, ATOM_VOLTAGE_MODE_SVI2));
        auto t = std::make_unique<atom_voltage_table>();
        ASSERT_EQ(vazodu_atom_get_voltage_table(rdev.get(), r.type, 0, t.get()), 0);
        ASSERT_GE(t->count, 2u);
        EXPECT_LE(t->count, r.most);
        board_power_checks::expect_gpio_rail(*t, &pins);
    }
    std::set<uint32_t> shifts;
    for (uint8_t id : {0x3C, 0x3D, 0x3E}) {
        const vazodu_gpio_record g = vazodu_atom_lookup_gpio(rdev.get(), id);
        ASSERT_TRUE(g.valid) << int(id);
        EXPECT_EQ(g.mask, 1u << g.shift);
        shifts.insert(g.shift);
    }
    EXPECT_EQ(shifts.size(), 3u);
    EXPECT_LE(vazodu_atom_lookup_gpio(rdev.get(), 0x3E).shift, 4u) << "a PCC setting the chip's code knows";
    EXPECT_TRUE(vazodu_atom_lookup_gpio(rdev.get(), 0x20).valid) << "the hot-plug pins stay";
}

// The leakage voltages of the eight virtual ids: by EVV (the board's own
// table says so), every id of the engine-clock dependency answered with its
// own voltage, rising with the clock; by the profiling table's bin of the
// chip's leakage id when the option drops EVV; the id itself from a BIOS
// that does not know it, both ways.
TEST_F(BonaireBios, LeakageVoltagesBothWays)
{
    read_tables();
    EXPECT_TRUE(rdev->pm.dpm.platform_caps & CAP_EVV);
    const vazodu_clock_voltage_dependency_table& sclk = rdev->pm.dpm.dyn_state.vddc_dependency_on_sclk;
    std::set<uint16_t> ids, voltages;
    uint16_t last = 0;
    for (uint32_t i = 0; i < sclk.count; ++i) {
        const uint16_t id = sclk.entries[i].v;
        ASSERT_GE(id, FIRST_ID);
        ASSERT_LE(id, LAST_ID);
        ids.insert(id);
        uint16_t v = 0;
        ASSERT_EQ(vazodu_atom_get_voltage_evv(rdev.get(), id, &v), 0) << id;
        EXPECT_NE(v, id);
        EXPECT_GT(v, last) << "a faster clock needs more";
        EXPECT_LE(v, 1300u);
        voltages.insert(v);
        last = v;
    }
    EXPECT_EQ(ids.size(), 8u) << "all eight ids";

    bios_options o;
    o.profiling_leakage = true;
    reload(o);
    read_tables();
    EXPECT_FALSE(rdev->pm.dpm.platform_caps & CAP_EVV);
    uint16_t chip = 0;
    ASSERT_EQ(vazodu_atom_get_leakage_id(rdev.get(), &chip), 0);
    EXPECT_LT(chip, FIRST_ID) << "a fused id, not a virtual one";
    uint32_t vddci_found = 0;
    std::set<uint16_t> profiled;
    for (uint16_t id = FIRST_ID; id <= LAST_ID; ++id) {
        uint16_t vddc = 0, vddci = 0;
        ASSERT_EQ(vazodu_atom_get_leakage_vddc_from_profiling(rdev.get(), &vddc, &vddci, id, chip), 0) << id;
        EXPECT_NE(vddc, 0u) << id;
        EXPECT_NE(vddc, id);
        profiled.insert(vddc);
        vddci_found += vddci != 0;
    }
    EXPECT_EQ(profiled.size(), 8u);
    EXPECT_GT(vddci_found, 0u) << "a VDDCI leakage table to fill";

    for (bool profiling : {false, true}) {
        SCOPED_TRACE(profiling);
        o.profiling_leakage = profiling;
        o.leakage_ids_unknown = true;
        reload(o);
        read_tables();
        for (uint16_t id = FIRST_ID; id <= LAST_ID; ++id) {
            uint16_t vddc = 0, vddci = 0;
            if (profiling)
                ASSERT_EQ(vazodu_atom_get_leakage_vddc_from_profiling(rdev.get(), &vddc, &vddci, id, chip), 0);
            else
                ASSERT_EQ(vazodu_atom_get_voltage_evv(rdev.get(), id, &vddc), 0);
            EXPECT_EQ(vddc, id);
        }
    }
}

TEST_F(BonaireBios, SpreadSpectrumOfBothPllsAndItsRateZeroVariant)
{
    for (bool rate_zero : {false, true}) {
        SCOPED_TRACE(rate_zero);
        bios_options o;
        o.ss_rate_zero = rate_zero;
        reload(o);
        data_table(atom::DATA_ASIC_INTERNAL_SS_INFO);
        for (int id : {ASIC_INTERNAL_MEMORY_SS, ASIC_INTERNAL_ENGINE_SS}) {
            vazodu_ss_info ss{};
            ASSERT_TRUE(vazodu_atom_get_asic_ss_info(rdev.get(), &ss, id, 4 * rdev->clock.default_mclk)) << id;
            EXPECT_NE(ss.percentage, 0u);
            EXPECT_EQ(ss.rate == 0, rate_zero);
        }
    }
}

// The divider query at content 6. The engine PLL: a post divider putting
// clock x post into the 600-1200 MHz VCO (the slowest for a clock too low),
// reference divider 1 (27 MHz / 2 in), the feedback divider of that VCO with
// a 14-bit fraction, and the clock those dividers give. Any other kind (a
// video clock): the fixed 1600 MHz source's divider in both places and its
// clock, no PLL.
TEST_F(BonaireBios, ClockDividersOfTheEnginePllAndTheFixedSource)
{
    uint8_t frev = 0, crev = 0;
    ASSERT_TRUE(atom_parse_cmd_header(atom_context_of(rdev.get()), atom::CMD_COMPUTE_MEMORY_ENGINE_PLL, &frev, &crev));
    EXPECT_EQ(crev, 6u);
    constexpr uint8_t ENGINE = 1;
    constexpr uint32_t PLL_IN = 1350, ONE = 1u << 14;
    for (uint32_t sclk : {30000u, 45000u, 60000u, 100000u, 120000u, 300u, 1u}) {
        SCOPED_TRACE(sclk);
        atom_clock_dividers d{};
        ASSERT_EQ(vazodu_atom_get_clock_dividers(rdev.get(), ENGINE, sclk, false, &d), 0);
        EXPECT_EQ(d.ref_div, 1u);
        EXPECT_EQ(d.flags, 1u);
        EXPECT_EQ(d.post_divider, d.post_div);
        ASSERT_GE(d.post_div, 1u);
        ASSERT_LE(d.post_div, 127u);
        const uint64_t vco = uint64_t(sclk) * d.post_div;
        if (sclk * 127 >= 60000) {
            EXPECT_GE(vco, 60000u);
            EXPECT_LE(vco, 120000u);
            EXPECT_TRUE(d.post_div == 1 || uint64_t(sclk) * (d.post_div - 1) < 60000) << "the smallest such divider";
        } else {
            EXPECT_EQ(d.post_div, 127u);
        }
        // The feedback divider to within one fraction step below the VCO,
        // and the clock it gives to within one.
        const uint64_t fb = uint64_t(d.fb_div >> 14) * ONE + (d.fb_div & (ONE - 1));
        EXPECT_LE(fb * PLL_IN, vco * ONE);
        EXPECT_GT((fb + 1) * PLL_IN, vco * ONE);
        EXPECT_LE(d.real_clock, sclk);
        EXPECT_LE(sclk - d.real_clock, 1u);
    }
    struct video_case {
        uint32_t clock, divider;
    };
    const video_case video[] = {{70000, 2}, {56000, 2}, {53333, 3}, {160000, 1}, {300000, 1}, {1000, 127}, {0, 127}};
    for (int kind : {0, 2}) {
        for (const video_case& c : video) {
            SCOPED_TRACE(testing::Message() << kind << " " << c.clock);
            atom_clock_dividers d{};
            ASSERT_EQ(vazodu_atom_get_clock_dividers(rdev.get(), uint8_t(kind), c.clock, false, &d), 0);
            EXPECT_EQ(d.post_divider, c.divider);
            EXPECT_EQ(d.post_div, c.divider);
            EXPECT_EQ(d.real_clock, 160000 / c.divider);
            EXPECT_EQ(d.fb_div, 0u);
        }
    }
}

// The memory side: the MC register table with 0x2a04 and 0x2a08, a block
// per memory-clock range up to the board's clock (17 registers on request),
// the DRAM timing program writing both arbiter timings and the burst time,
// and the memory PLL query.
TEST_F(BonaireBios, McRegisterTableDramTimingsAndMemoryPll)
{
    for (uint32_t want : {0u, 17u}) {
        SCOPED_TRACE(want);
        bios_options o;
        o.mc_registers = want;
        reload(o);
        auto t = std::make_unique<atom_mc_reg_table>();
        ASSERT_EQ(vazodu_atom_init_mc_reg_table(rdev.get(), 0, t.get()), 0);
        EXPECT_EQ(t->last, want ? want : 10u);
        ASSERT_EQ(t->num_entries, 3u);
        EXPECT_EQ(t->mc_reg_table_entry[2].mclk_max, rdev->clock.default_mclk);
        std::set<uint16_t> regs;
        for (uint32_t i = 0; i < t->last; ++i)
            regs.insert(t->mc_reg_address[i].s1);
        EXPECT_TRUE(regs.count(0x2a04 / 4) && regs.count(0x2a08 / 4));
    }
    card.space[0].clear();
    card.space[0][0x2808 / 4] = 0xFFFFFFFF;
    vazodu_atom_set_engine_dram_timings(rdev.get(), 100000, 150000);
    EXPECT_EQ(card.space[0][0x2774 / 4], 1500u << 16 | 1000u);
    EXPECT_EQ(card.space[0][0x2778 / 4], 1500u);
    EXPECT_NE(card.space[0][0x2808 / 4], 0xFFFFFFFFu) << "the burst time follows the clock";
    EXPECT_EQ(card.space[0][0x2808 / 4] | 0x1F, 0xFFFFFFFFu);
    atom_mpll_param p{};
    ASSERT_EQ(vazodu_atom_get_memory_pll_params(rdev.get(), rdev->clock.default_mclk, true, &p), 0);
    EXPECT_NE(p.post_div, 0u);
}

// The CI entries by the test's own decode: 9-byte clock entries with the
// PCIe link, 24-byte non-clock entries with the UVD clocks; battery (ULV),
// boot, performance (three indices), UVD and ACPI states; and the same
// table through the legacy reader.
TEST_F(BonaireBios, StatesOfTheCiTable)
{
    const raw_table t = raw_states();
    EXPECT_EQ(t.clock_size, 9u);
    EXPECT_EQ(t.non_clock_size, 24u);
    ASSERT_EQ(t.states.size(), 5u);
    const uint16_t classes[] = {DPM_CLASSIFICATION_UI_BATTERY, DPM_CLASSIFICATION_BOOT, DPM_CLASSIFICATION_UI_PERFORMANCE,
                                DPM_CLASSIFICATION_UVDSTATE, DPM_CLASSIFICATION_ACPI};
    std::set<uint8_t> gens;
    for (size_t s = 0; s < t.states.size(); ++s) {
        SCOPED_TRACE(s);
        const raw_state& st = t.states[s];
        EXPECT_TRUE(st.classification & classes[s]);
        for (const raw_level& l : st.levels) {
            EXPECT_LT(l.clock_index, t.clock_count);
            EXPECT_NE(l.sclk, 0u);
            EXPECT_NE(l.mclk, 0u);
            EXPECT_LE(l.pcie_gen, 2u);
            EXPECT_TRUE(l.pcie_lanes == 8 || l.pcie_lanes == 16) << l.pcie_lanes;
            gens.insert(l.pcie_gen);
        }
    }
    EXPECT_EQ(gens, (std::set<uint8_t>{0, 1, 2}));
    EXPECT_TRUE(t.states[0].classification2 & DPM_CLASSIFICATION2_ULV);
    EXPECT_EQ(t.states[1].levels.size(), 1u);
    ASSERT_EQ(t.states[2].levels.size(), 3u) << "one more index than the chip's two levels";
    EXPECT_LT(t.states[2].levels[0].sclk, t.states[2].levels[2].sclk);
    EXPECT_EQ(t.states[2].levels[2].sclk, rdev->clock.default_sclk);
    EXPECT_NE(t.states[3].vclk, 0u);
    EXPECT_NE(t.states[3].dclk, 0u);
    EXPECT_EQ(t.states[4].levels.size(), 1u);

    r600_counted_power_table counted;
    ASSERT_EQ(r600_counted_power_table_open(rdev.get(), &counted), 0);
    EXPECT_EQ(counted.num_states, 5u);
    EXPECT_EQ(counted.clock_count, t.clock_count);
    vazodu_atom_get_power_modes(rdev.get());
    const vazodu_pm& pm = rdev->pm;
    ASSERT_EQ(pm.num_power_states, 5);
    EXPECT_EQ(pm.default_power_state_index, 1);
    EXPECT_EQ(pm.int_thermal_type, THERMAL_TYPE_CI);
    EXPECT_FALSE(pm.no_fan);
    EXPECT_EQ(pm.power_state[2].num_clock_modes, 3u);
}

// The sub-tables as the extended reader leaves them for the CI code.
TEST_F(BonaireBios, SubTablesAsTheExtendedReaderSeesThem)
{
    read_tables();
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    const vazodu_dpm_dynamic_state& d = dpm.dyn_state;
    EXPECT_EQ(dpm.platform_caps & (CAP_MVDD_CONTROL | CAP_VDDCI_CONTROL), CAP_MVDD_CONTROL | CAP_VDDCI_CONTROL);
    struct dependency_case {
        const char* name;
        const vazodu_clock_voltage_dependency_table* t;
        uint32_t most;   // distinct clocks the chip's arrays hold
    };
    for (const dependency_case& c : {dependency_case{"vddc/sclk", &d.vddc_dependency_on_sclk, CI_SCLK_LEVELS},
                                     dependency_case{"vddc/mclk", &d.vddc_dependency_on_mclk, CI_MCLK_LEVELS},
                                     dependency_case{"vddci/mclk", &d.vddci_dependency_on_mclk, CI_MCLK_LEVELS},
                                     dependency_case{"mvdd/mclk", &d.mvdd_dependency_on_mclk, CI_MCLK_LEVELS}}) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.t->count, 2u);
        EXPECT_LE(c.t->count, c.most);
        for (uint32_t i = 1; i < c.t->count; ++i)
            EXPECT_GT(c.t->entries[i].clk, c.t->entries[i - 1].clk);
    }
    EXPECT_EQ(d.vddc_dependency_on_sclk.count, CI_SCLK_LEVELS);
    EXPECT_EQ(d.vddc_dependency_on_sclk.entries[d.vddc_dependency_on_sclk.count - 1].clk, rdev->clock.default_sclk);
    EXPECT_EQ(d.vddc_dependency_on_mclk.entries[d.vddc_dependency_on_mclk.count - 1].clk, rdev->clock.default_mclk);
    // Leakage ids to patch in every VDDC table the chip's code patches.
    auto is_id = [](uint16_t v) { return v >= FIRST_ID && v <= LAST_ID; };
    EXPECT_TRUE(is_id(d.vddc_dependency_on_mclk.entries[d.vddc_dependency_on_mclk.count - 1].v));
    EXPECT_TRUE(is_id(d.max_clock_voltage_on_dc.vddc));
    EXPECT_NE(d.max_clock_voltage_on_dc.sclk, 0u);
    EXPECT_NE(d.max_clock_voltage_on_dc.mclk, 0u);
    ASSERT_GT(d.phase_shedding_limits_table.count, 0u);
    EXPECT_TRUE(is_id(d.phase_shedding_limits_table.entries[0].voltage));
    ASSERT_EQ(d.cac_leakage_table.count, 8u);
    EXPECT_TRUE(is_id(d.cac_leakage_table.entries[0].vddc));
    ASSERT_NO_FATAL_FAILURE(expect_video_tables(d, true));
    EXPECT_TRUE(is_id(d.uvd_clock_voltage_dependency_table.entries[0].v));
    EXPECT_TRUE(is_id(d.samu_clock_voltage_dependency_table.entries[0].v));
    for (uint32_t i = 0; i < d.uvd_clock_voltage_dependency_table.count; ++i) {
        EXPECT_NE(d.uvd_clock_voltage_dependency_table.entries[i].vclk, 0u);
        EXPECT_NE(d.uvd_clock_voltage_dependency_table.entries[i].dclk, 0u);
    }
    // TDP figures, PPM and PowerTune.
    EXPECT_NE(dpm.tdp_limit, 0u);
    EXPECT_LT(dpm.near_tdp_limit, dpm.tdp_limit);
    EXPECT_NE(dpm.tdp_od_limit, 0u);
    EXPECT_NE(dpm.load_line_slope, 0u);
    ASSERT_NE(d.ppm_table, nullptr);
    EXPECT_NE(d.ppm_table->dgpu_tdp, 0u);
    EXPECT_NE(d.ppm_table->tj_max, 0u);
    ASSERT_NE(d.cac_tdp_table, nullptr);
    EXPECT_NE(d.cac_tdp_table->tdp, 0u);
    EXPECT_NE(d.cac_tdp_table->maximum_power_delivery_limit, 0u);
    // The fan: three ordered points under SMC control.
    EXPECT_TRUE(dpm.fan.ucode_fan_control);
    EXPECT_LT(dpm.fan.t_min, dpm.fan.t_med);
    EXPECT_LT(dpm.fan.t_med, dpm.fan.t_high);
    // Every VCE state names a clock entry of the table.
    const raw_table t = raw_states();
    for (const vazodu_vce_state& s : dpm.vce_states) {
        EXPECT_LT(s.clk_idx, t.clock_count);
        EXPECT_NE(s.evclk, 0u);
    }
}

// The variants later boot tests build on, as the readers meet them.
TEST_F(BonaireBios, VariedTables)
{
    bios_options o;
    o.clocks_over_arrays = true;
    reload(o);
    read_tables();
    const vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
    EXPECT_EQ(d.vddc_dependency_on_sclk.count, CI_SCLK_LEVELS + 1) << "nine distinct engine clocks";
    EXPECT_EQ(d.vddc_dependency_on_mclk.count, CI_MCLK_LEVELS + 1) << "seven distinct memory clocks";
    std::set<uint32_t> sclks;
    for (uint32_t i = 0; i < d.vddc_dependency_on_sclk.count; ++i)
        sclks.insert(d.vddc_dependency_on_sclk.entries[i].clk);
    EXPECT_EQ(sclks.size(), CI_SCLK_LEVELS + 1);

    o = {};
    o.empty_video_tables = true;
    reload(o);
    read_tables();
    ASSERT_NO_FATAL_FAILURE(expect_video_tables(d, false));

    o = {};
    o.vddc_levels = 12;
    o.gpio_levels = 6;
    reload(o);
    read_tables();
    EXPECT_EQ(d.vddc_dependency_on_mclk.count, 12u) << "more SVI2 VDDC levels than the chip's eight";
    for (uint8_t type : {ATOM_VOLTAGE_VDDCI, ATOM_VOLTAGE_MVDDC}) {
        auto t = std::make_unique<atom_voltage_table>();
        ASSERT_EQ(vazodu_atom_get_voltage_table(rdev.get(), type, 0, t.get()), 0);
        EXPECT_EQ(t->count, 6u) << "more GPIO levels than the chip's four";
    }

    o = {};
    o.power = powerplay_fault::state_without_levels;
    reload(o);
    EXPECT_EQ(raw_states().states[2].levels.size(), 0u) << "the performance state lists no level";
    o.power = powerplay_fault::zero_clocks;
    reload(o);
    const raw_table zero = raw_states();
    for (const raw_level& l : zero.states[0].levels)
        EXPECT_EQ(l.sclk | l.mclk, 0u);
}

// Each spoiled CI table is what its option names, as the driver's bounded
// view of the counted arrays finds it.
TEST_F(BonaireBios, SpoiledTablesAreWhatTheySay)
{
    struct walk {
        bool opened = false;
        uint32_t listed = 0, whole = 0, without_levels = 0, clock_size = 0;
        bool clock_outside = false, non_clock_outside = false;
    };
    auto walk_table = [&] {
        walk w;
        r600_counted_power_table t;
        if (r600_counted_power_table_open(rdev.get(), &t) != 0)
            return w;
        w.opened = true;
        w.listed = t.num_states;
        w.clock_size = t.clock_size;
        uint64_t at = 1;
        for (uint32_t s = 0; s < t.num_states; ++s) {
            const uint32_t n = t.states.u8(at), nc = t.states.u8(at + 1);
            if (!t.states.ok() || !t.states.has(at + 2, n))
                break;
            byte_reader e;
            bool inside = t.non_clock(nc, &e);
            w.non_clock_outside |= !inside;
            for (uint32_t j = 0; j < n; ++j) {
                const bool found = t.clock(t.states.u8(at + 2 + j), &e);
                w.clock_outside |= !found && t.clock_size;
                inside &= found;
            }
            w.whole += inside;
            w.without_levels += n == 0;
            at += 2 + n;
        }
        return w;
    };
    struct fault_case {
        powerplay_fault fault;
        bool (*holds)(const walk&);
    };
    const fault_case cases[] = {
        {powerplay_fault::none, [](const walk& w) { return w.opened && w.whole == 5 && !w.without_levels; }},
        {powerplay_fault::truncated, [](const walk& w) { return !w.opened || w.whole < w.listed; }},
        {powerplay_fault::arrays_outside_table, [](const walk& w) { return !w.opened; }},
        {powerplay_fault::state_count_overstated, [](const walk& w) { return w.opened && w.whole < w.listed; }},
        {powerplay_fault::clock_index_past_array, [](const walk& w) { return w.clock_outside; }},
        {powerplay_fault::non_clock_index_past_array, [](const walk& w) { return w.non_clock_outside; }},
        {powerplay_fault::zero_entry_size, [](const walk& w) { return w.opened && w.clock_size == 0; }},
        {powerplay_fault::state_without_levels, [](const walk& w) { return w.without_levels == 1; }},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(int(c.fault));
        bios_options o;
        o.power = c.fault;
        reload(o);
        EXPECT_TRUE(c.holds(walk_table()));
    }
}

TEST_F(BonaireBios, MalformedAndMutatedTablesAreReadInside)
{
    board_power_checks::read_spoiled_and_mutated(*board, [this](const auto& t) { read_anything(t); });
}

// ---- kaveri ----

class KaveriBios : public cik_bios_fixture {
protected:
    void SetUp() override
    {
        cik_bios_fixture::SetUp();
        load("kaveri");
    }
    void reload(const bios_options& o) { load("kaveri", o); }
};

// Revision 8 as the KV code reads it, by offset.
TEST_F(KaveriBios, IntegratedSystemInfoRevision8)
{
    uint8_t crev = 0;
    const byte_reader t = data_table(atom::DATA_INTEGRATED_SYSTEM_INFO, &crev);
    EXPECT_EQ(crev, 8u);
    EXPECT_EQ(t.le32(4), rdev->clock.default_sclk) << "boot engine clock";
    EXPECT_NE(t.le32(12), 0u) << "boot UMA clock";
    const uint8_t htc = t.u8(66), hysteresis = t.u8(67);
    EXPECT_GT(htc, hysteresis);
    EXPECT_NE(hysteresis, 0u);
    EXPECT_TRUE(t.u8(72) & 0x8) << "north-bridge DPM allowed";
    EXPECT_TRUE(t.u8(56) & 0x10) << "DFS bypass";
    const uint16_t nb_index = t.le16(368);
    EXPECT_GT(nb_index, 0u);
    EXPECT_LT(nb_index, 6200u / 25);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_NE(t.le32(324 + 4 * i), 0u) << i;
        EXPECT_NE(t.le32(344 + 4 * i), 0u) << i;
    }
    EXPECT_EQ(t.le32(324), rdev->clock.default_mclk) << "P-state 0 runs the boot memory clock";
    // The five available engine clocks: rising, the last the boot clock, at
    // 2-bit voltage indices that never fall, each index one VID.
    uint32_t last_sclk = 0, last_index = 0;
    std::map<uint16_t, uint16_t> vid_of;
    for (uint32_t k = 0; k < 5; ++k) {
        const uint32_t at = 212 + 8 * k;
        const uint32_t sclk = t.le32(at);
        const uint16_t index = t.le16(at + 4), vid = t.le16(at + 6);
        EXPECT_GT(sclk, last_sclk) << k;
        EXPECT_GE(index, last_index) << k;
        EXPECT_LE(index, 3u);
        EXPECT_TRUE(vid_of.emplace(index, vid).first->second == vid) << k;
        last_sclk = sclk;
        last_index = index;
    }
    EXPECT_EQ(last_sclk, rdev->clock.default_sclk);
    EXPECT_TRUE(t.ok());
    // Clocks the DFS runs directly, for the bypass codes.
    std::set<uint32_t> sclks;
    for (uint32_t k = 0; k < 5; ++k)
        sclks.insert(t.le32(212 + 8 * k));
    EXPECT_TRUE(sclks.count(20000) && sclks.count(30000) && sclks.count(40000));

    bios_options o;
    o.igp_revision = 7;
    reload(o);
    data_table(atom::DATA_INTEGRATED_SYSTEM_INFO, &crev);
    EXPECT_EQ(crev, 7u);
    o = {};
    o.igp_truncate_to = 100;
    reload(o);
    EXPECT_EQ(data_table(atom::DATA_INTEGRATED_SYSTEM_INFO).size(), 100u);
}

// Engine-clock levels with voltage indices into the engine-clock dependency
// table, and the five dependency tables in 8-bit voltage indices.
TEST_F(KaveriBios, PowerPlayWithTheFiveDependencyTables)
{
    const raw_table t = raw_states();
    ASSERT_GE(t.states.size(), 5u);
    read_tables();
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    const vazodu_dpm_dynamic_state& d = dpm.dyn_state;
    ASSERT_EQ(d.vddc_dependency_on_sclk.count, 5u);
    bool boot = false, uvd = false;
    for (const raw_state& s : t.states) {
        boot |= (s.classification & DPM_CLASSIFICATION_BOOT) != 0;
        uvd |= (s.classification & DPM_CLASSIFICATION_UVDSTATE) != 0;
        EXPECT_GE(s.levels.size(), 1u);
        EXPECT_LE(s.levels.size(), 5u);
        for (const raw_level& l : s.levels) {
            EXPECT_LT(l.clock_index, t.clock_count);
            EXPECT_NE(l.sclk, 0u);
            EXPECT_LT(l.voltage_index, d.vddc_dependency_on_sclk.count);
        }
    }
    EXPECT_TRUE(boot && uvd);
    // Voltage indices: 6200 - v x 25 quarter-millivolts between 0.8 and 1.3 V.
    auto plausible = [](uint32_t v) { return v < 256 && 6200 - 25 * v >= 3200 && 6200 - 25 * v <= 5200; };
    for (uint32_t i = 0; i < d.vddc_dependency_on_sclk.count; ++i) {
        EXPECT_TRUE(plausible(d.vddc_dependency_on_sclk.entries[i].v)) << i;
        if (i)
            EXPECT_GT(d.vddc_dependency_on_sclk.entries[i].clk, d.vddc_dependency_on_sclk.entries[i - 1].clk);
    }
    ASSERT_NO_FATAL_FAILURE(expect_video_tables(d, true));
    for (uint32_t i = 0; i < d.uvd_clock_voltage_dependency_table.count; ++i)
        EXPECT_TRUE(plausible(d.uvd_clock_voltage_dependency_table.entries[i].v));
    for (uint32_t i = 0; i < d.vce_clock_voltage_dependency_table.count; ++i) {
        EXPECT_TRUE(plausible(d.vce_clock_voltage_dependency_table.entries[i].v));
        EXPECT_NE(d.vce_clock_voltage_dependency_table.entries[i].evclk, 0u);
    }
    for (const vazodu_clock_voltage_dependency_table* v :
         {&d.samu_clock_voltage_dependency_table, &d.acp_clock_voltage_dependency_table})
        for (uint32_t i = 0; i < v->count; ++i) {
            EXPECT_TRUE(plausible(v->entries[i].v));
            EXPECT_NE(v->entries[i].clk, 0u);
        }
    for (const vazodu_vce_state& s : dpm.vce_states)
        EXPECT_LT(s.clk_idx, t.clock_count);

    vazodu_atom_get_power_modes(rdev.get());
    EXPECT_EQ(rdev->pm.int_thermal_type, THERMAL_TYPE_KV);
    EXPECT_TRUE(rdev->pm.no_fan);
    EXPECT_GE(rdev->pm.default_power_state_index, 0);

    bios_options o;
    o.clocks_over_arrays = true;
    reload(o);
    read_tables();
    EXPECT_EQ(d.vddc_dependency_on_sclk.count, 9u) << "more engine clocks than the SMC's eight levels";
    o = {};
    o.empty_video_tables = true;
    reload(o);
    read_tables();
    ASSERT_NO_FATAL_FAILURE(expect_video_tables(d, false));
}

TEST_F(KaveriBios, MalformedAndMutatedTablesAreReadInside)
{
    board_power_checks::read_spoiled_and_mutated(*board, [this](const auto& t) { read_anything(t); });
}

}  // namespace
