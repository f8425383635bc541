// The SI SMC's divider, arbiter and MC register tables on tahiti's model
// with the test family: the board's BIOS with the test's own VRAM table (its
// MC register blocks), divider query and DRAM-timing program; the tables
// read back from the SMC's SRAM through the window with the test's own
// big-endian decoder, the arbiter judged by the model's arbiter.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asic/evergreen/mc_reg_table.h"
#include "asic/ni/ni_dpm.h"
#include "asic/si/si_dpm.h"
#include "asic/si/si_mc_tables.h"
#include "asic/si/si_smc_table.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/clock_info.h"
#include "platform/cpu.h"
#include "sim/bios/atom_tables.h"
#include "sim/bios/board_bios.h"
#include "sim/bios/rv7xx_dividers.h"
#include "sim/boards/board.h"
#include "sim/gpu/evergreen/mc_sequencer.h"
#include "tests/asic/mc_reg_blocks.h"
#include "tests/device/test_family.h"

namespace {

namespace tbl = si_smc_tables;

constexpr uint32_t SRAM_LIMIT = 0x20000;
constexpr uint32_t SOFT_REGS = 0x1A000, SPLL = 0x1B000, MC_TABLE = 0x1C000, ARB = 0x1D000;
constexpr uint32_t PATTERN = 0xA5A5A5A5;

using mc_reg_test::be16;
using mc_reg_test::be32;
using mc_reg_test::mc_blocks;
using mc_reg_test::sized;

// The BIOS's answer to a DRAM-timing request: timing = memory clock in MHz
// above the engine clock in MHz, timing 2 = the memory clock in MHz, the
// burst register = the engine clock in MHz (the arbiter keeps bits 4:0).
sim::bios::command_table dram_timing_program()
{
    using namespace sim::bios;
    atom_code c;
    c.move(ws(0), ps(0)).and_(ws(0), imm(0xFFFFFF)).div(ws(0), imm(100)).move(ws(0), ws(atom::WS_QUOTIENT));
    c.move(ws(1), ps(1)).and_(ws(1), imm(0xFFFFFF)).div(ws(1), imm(100)).move(ws(1), ws(atom::WS_QUOTIENT));
    c.move(reg(0x2778 / 4), ws(1)).move(reg(0x2808 / 4), ws(0));
    c.shift_left(ws(1), 16).or_(ws(1), ws(0)).move(reg(0x2774 / 4), ws(1));
    c.eot();
    return {1, 1, 2, 8, c.finish()};
}

// A driver state of levels {engine clock, memory clock}.
struct state {
    ni_ps ps{};
    vazodu_ps rps{};
    explicit state(std::initializer_list<std::pair<uint32_t, uint32_t>> levels)
    {
        for (auto [s, m] : levels)
            ps.performance_levels[ps.performance_level_count++] = {s, m, 1000, 0, 0, 1};
        rps.ps_priv = &ps;
    }
};

// Registers the sequencer table names: a constant one (0x2A00), one with a
// low-power pair (0x28A0), MISC1, MISC3, and SI's own pair (0x2B54).
const mc_blocks FIVE = {
    {0x0A80, 0x0A28, 0x0A81, 0x0A82, 0x0AD5},
    {40000, 80000, 120000},
    {{0x11110000, 0x100, 0xAAAA1111, 0x0000BEEF, 0x5000},
     {0x11110000, 0x200, 0xBBBB2222, 0x0000CAFE, 0x6000},
     {0x11110000, 0x300, 0xCCCC3333, 0x0000F00D, 0x7000}},
};

class si_tables : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (rdev)
            rdev->pm.dpm.priv = saved_priv;
    }

    void boot(const mc_blocks& mc = FIVE)
    {
        const sim::boards::board& board = *sim::boards::find_board("tahiti");
        sim::bios::atom_rom rom = sim::bios::board_atom_rom(board);
        rom.data_table(atom::DATA_VRAM_INFO, mc_reg_test::vram_table(mc));
        rom.command_table(atom::CMD_COMPUTE_MEMORY_ENGINE_PLL, sim::bios::rv7xx_clock_dividers(CHIP_CAYMAN));
        rom.command_table(atom::CMD_DYNAMIC_MEMORY_SETTINGS, dram_timing_program());
        const std::vector<uint8_t> image = rom.build();

        TearDown();
        rdev = nullptr;
        b.reset();   // one machine at a time
        b = std::make_unique<test_family::board>("tahiti");
        b->gpu().set_rom(image);
        std::memset(b->m().ram() + sim::boards::VGA_SHADOW, 0, image.size());
        std::memcpy(b->m().ram() + sim::boards::VGA_SHADOW, image.data(), image.size());
        rdev = b->load();
        ASSERT_NE(rdev, nullptr) << b->log();
        {
            auto lock = b->gpu().model_lock();
            arbiter = b->gpu().find_part<sim::gpu::mc_sequencer>();
        }
        ASSERT_TRUE(vazodu_atom_get_clock_info(rdev));
        saved_priv = rdev->pm.dpm.priv;
        pi = std::make_unique<si_power_info>();
        rdev->pm.dpm.priv = pi.get();
        pi->smc_sram_limit = SRAM_LIMIT;
        pi->smc_soft_regs_addr = SOFT_REGS;
        pi->smc_spll_table_addr = SPLL;
        pi->smc_mc_reg_table_addr = MC_TABLE;
        pi->smc_arb_table_addr = ARB;
        pi->ni.eg.dynamic_ac_timing = true;
        pi->ni.eg.rv7xx.mem_gddr5 = true;
        pi->ni.enable_power_containment = true;
    }

    uint32_t reg(uint32_t offset) { return b->gpu().read(reg32{offset}); }
    void set_reg(uint32_t offset, uint32_t v) { b->gpu().set(reg32{offset}, v); }

    // The SMC's SRAM through its window, as any reader of the model sees it.
    void window(uint32_t a)
    {
        wreg(rdev, reg32{0x200}, a);
        wreg(rdev, reg32{0x228}, rreg(rdev, reg32{0x228}) & ~1u);
    }
    uint32_t sram_word(uint32_t a)
    {
        irq_guard irqs;
        window(a);
        return rreg(rdev, reg32{0x204});
    }
    std::vector<uint8_t> sram(uint32_t a, uint32_t n)
    {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < n; i += 4) {
            const uint32_t w = sram_word(a + i);
            for (int k = 3; k >= 0; --k)
                out.push_back(uint8_t(w >> (8 * k)));
        }
        out.resize(n);
        return out;
    }
    void fill_sram(uint32_t a, uint32_t n, uint32_t value = PATTERN)
    {
        irq_guard irqs;
        for (uint32_t i = 0; i < n; i += 4) {
            window(a + i);
            wreg(rdev, reg32{0x204}, value);
        }
    }
    bool untouched(uint32_t a, uint32_t n)
    {
        for (uint32_t i = 0; i < n; i += 4)
            if (sram_word(a + i) != PATTERN)
                return false;
        return true;
    }

    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    std::unique_ptr<si_power_info> pi;
    sim::gpu::mc_sequencer* arbiter = nullptr;
    void* saved_priv = nullptr;
};

// ---- engine-PLL divider table ----

class SiSpll : public si_tables {};

// Each entry holds its clock's post divider and feedback divider's integer
// part, and the spread-spectrum step and amount, each from its own field
// only: bits around the fields of the saved words never reach the table.
TEST_F(SiSpll, EachEntryPacksTheDividerFieldsOfItsClock)
{
    boot();
    si_clock_registers& saved = pi->clock_registers;
    saved.cg_spll_func_cntl = 0xF80FFC0F;
    saved.cg_spll_func_cntl_3 = 0xEC000000;
    saved.cg_spll_spread_spectrum = 0xFFFF0ABF;
    saved.cg_spll_spread_spectrum_2 = 0xFC12345F;
    ASSERT_EQ(si_init_smc_spll_table(rdev), 0);
    EXPECT_TRUE(pi->ni.enable_power_containment);

    const std::vector<uint8_t> t = sram(SPLL, ni_spll_table::BYTES);
    uint32_t distinct_fb = 0, last_fb = ~0u;
    for (uint32_t i = 0; i < ni_spll_table::ENTRIES; ++i) {
        si_engine_pll w{};
        ASSERT_EQ(si_engine_pll_words(rdev, 512 * i, &w), 0) << i;
        const uint32_t post = w.cg_spll_func_cntl >> 20 & 0x7F, fb = w.cg_spll_func_cntl_3 >> 13 & 0x1FFF;
        const uint32_t step = w.cg_spll_spread_spectrum >> 4 & 0xFFF, amount = w.cg_spll_spread_spectrum_2 >> 6 & 0xFFFFF;
        EXPECT_EQ(be32(&t[4 * i]), post << 25 | fb << 12) << "frequency word " << i;
        EXPECT_EQ(be32(&t[1024 + 4 * i]), step << 20 | amount) << "spread-spectrum word " << i;
        distinct_fb += fb != last_fb;
        last_fb = fb;
    }
    EXPECT_EQ(be32(&t[0]) & 0x1FFF000, 0u) << "entry 0 is engine clock 0";
    EXPECT_GT(distinct_fb, 150u) << "entries follow their clocks up to 130560";
    EXPECT_EQ(be32(&t[1024]), 0x0ABu << 20 | 0x48D1u);
}

struct spll_failure {
    const char* name;
    uint32_t table_address;
    bool reference_zero;
    bool containment_off;
};
constexpr spll_failure SPLL_FAILURES[] = {
    {"no table address", 0, false, false},
    {"engine-PLL reference 0", SPLL, true, true},
    {"table past the SRAM", SRAM_LIMIT - ni_spll_table::BYTES + 4, false, true},
};

TEST_F(SiSpll, FailuresWriteNothing)
{
    boot();
    const uint32_t reference = rdev->clock.spll.reference_freq;
    for (const spll_failure& c : SPLL_FAILURES) {
        fill_sram(SPLL, ni_spll_table::BYTES);
        fill_sram(SRAM_LIMIT - ni_spll_table::BYTES, ni_spll_table::BYTES);
        pi->smc_spll_table_addr = c.table_address;
        pi->ni.enable_power_containment = true;
        rdev->clock.spll.reference_freq = c.reference_zero ? 0 : reference;
        EXPECT_EQ(si_init_smc_spll_table(rdev), -EINVAL) << c.name;
        EXPECT_EQ(pi->ni.enable_power_containment, !c.containment_off) << c.name;
        EXPECT_TRUE(untouched(SPLL, ni_spll_table::BYTES)) << c.name;
        EXPECT_TRUE(untouched(SRAM_LIMIT - ni_spll_table::BYTES, ni_spll_table::BYTES)) << c.name;
    }
    rdev->clock.spll.reference_freq = reference;
}

// ---- arbiter ----

class SiArb : public si_tables {};

TEST_F(SiArb, IndexWordNamesF1AndKeepsItsOtherBytes)
{
    boot();
    fill_sram(ARB, 4, 0x0A123456);
    ASSERT_EQ(si_init_arb_table_index(rdev), 0);
    EXPECT_EQ(sram_word(ARB), 0x0B123456u);
    pi->smc_arb_table_addr = SRAM_LIMIT - 2;
    EXPECT_EQ(si_init_arb_table_index(rdev), -EINVAL);
}

// F0's timings and burst time go to F1, which the arbiter then uses; back
// to F0 from the set the table's header names, nothing when it names F0 and
// a refusal when it names no set.
TEST_F(SiArb, SwitchesBetweenF0AndF1)
{
    boot();
    set_reg(0x2774, 0x00C80190);
    set_reg(0x2778, 0x12345678);
    set_reg(0x2808, 0x7C00 | 0x15);
    ASSERT_EQ(si_initial_switch_from_arb_f0_to_f1(rdev), 0);
    EXPECT_EQ(arbiter->arbiter_set(), NI_ARB_F1);
    EXPECT_EQ(reg(0x27F0), 0x00C80190u);
    EXPECT_EQ(reg(0x27FC), 0x12345678u);
    EXPECT_EQ(reg(0x2808) >> 5 & 0x1F, 0x15u);
    EXPECT_EQ(reg(0x2808) & 0x7C00, 0x7C00u) << "the other sets' burst times stay";

    struct {
        uint8_t header;
        int result;
        uint32_t set_after;
    } cases[] = {{0x0A, 0, NI_ARB_F1}, {0x42, -EINVAL, NI_ARB_F1}, {0x0B, 0, NI_ARB_F0}};
    for (const auto& c : cases) {
        fill_sram(ARB, 4, uint32_t(c.header) << 24 | 0x00FFFF);
        EXPECT_EQ(si_force_arb_f0(rdev), c.result) << int(c.header);
        EXPECT_EQ(arbiter->arbiter_set(), c.set_after) << int(c.header);
    }
}

struct refresh_case {
    uint32_t ramcfg, misc0, sclk;
    uint8_t refresh;
};
constexpr refresh_case REFRESH_CASES[] = {
    {0x10, 1, 30000, 17},      // 4096 rows, 16 refreshes
    {0x38, 1, 100000, 14},     // row field 7 with bit 5: 16384 rows, not 2^17
    {0x20, 0, 1000, 0xFF},     // under one refresh per 32 rows: wraps
    {0x00, 3, 100000, 0xD0},   // 976 keeps its low byte
};

TEST_F(SiArb, LevelSetsTakeTheBiosTimingsAndTheRefreshRule)
{
    boot();
    for (const refresh_case& c : REFRESH_CASES) {
        set_reg(0x2760, c.ramcfg);
        set_reg(0x2A00, (reg(0x2A00) & ~3u) | c.misc0);
        uint8_t set[tbl::ARB_SET_BYTES];
        ASSERT_EQ(si_level_arb_timings(rdev, rv7xx_pl{c.sclk, 50000, 0, 0, 0, 0}, set), 0);
        EXPECT_EQ(set[8], c.refresh) << c.ramcfg << " " << c.sclk;
    }

    set_reg(0x2760, 0x10);
    set_reg(0x2A00, (reg(0x2A00) & ~3u) | 1);
    state st{{30000, 15000}, {100000, 125000}};
    fill_sram(ARB, 4 + 12 * 8);
    ASSERT_EQ(si_program_memory_timing_parameters(rdev, &st.rps, tbl::ARB_SET_DRIVER), 0);
    const std::vector<uint8_t> t = sram(ARB, 4 + 12 * 8);
    const struct {
        uint32_t timing, timing2;
        uint8_t refresh, burst;
    } want[] = {{150u << 16 | 300, 150, 17, 300 & 0x1F}, {1250u << 16 | 1000, 1250, 60, 1000 & 0x1F}};
    for (uint32_t i = 0; i < 2; ++i) {
        const uint8_t* s = &t[4 + 12 * (tbl::ARB_SET_DRIVER + i)];
        EXPECT_EQ(be32(s), want[i].timing) << i;
        EXPECT_EQ(be32(s + 4), want[i].timing2) << i;
        EXPECT_EQ(s[8], want[i].refresh) << i;
        EXPECT_EQ(s[9], want[i].burst) << i;
        EXPECT_EQ(be16(s + 10), 0u) << i;
    }
    EXPECT_TRUE(untouched(ARB, 4 + 12 * tbl::ARB_SET_DRIVER)) << "header and sets 0-2";
    EXPECT_TRUE(untouched(ARB + 4 + 12 * 5, 12 * 3)) << "sets 5-7";

    // Sets past 7, and a state without levels, are refused with nothing written.
    state six{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}};
    state none{};
    fill_sram(ARB, 4 + 12 * 8);
    EXPECT_EQ(si_program_memory_timing_parameters(rdev, &six.rps, tbl::ARB_SET_DRIVER), -EINVAL);
    EXPECT_EQ(si_program_memory_timing_parameters(rdev, &none.rps, tbl::ARB_SET_DRIVER), -EINVAL);
    EXPECT_TRUE(untouched(ARB, 4 + 12 * 8));
}

// ---- MC register table ----

class SiMcRegTable : public si_tables {};

struct size_case {
    const char* name;
    uint32_t count;
    uint16_t misc;
    bool gddr5;
    uint32_t columns;   // 0: refused
};
constexpr size_case SIZE_CASES[] = {
    {"15", 15, 0, true, 15},
    {"16", 16, 0, true, 0},
    {"17", 17, 0, true, 0},
    {"15 with MISC1", 15, 0x0A81, true, 0},
    {"13 with MISC1", 13, 0x0A81, true, 15},
    {"13 with MISC1, DDR3", 13, 0x0A81, false, 0},
    {"12 with MISC1, DDR3", 12, 0x0A81, false, 15},
    {"14 with MISC3", 14, 0x0A82, true, 15},
    {"15 with MISC3", 15, 0x0A82, true, 0},
};

// A table that cannot hold the BIOS's registers and the derived ones turns
// dynamic AC timing off; one that fits keeps it on.
TEST_F(SiMcRegTable, BiosTablesBySize)
{
    for (const size_case& c : SIZE_CASES) {
        boot(sized(c.count, c.misc));
        if (HasFatalFailure())
            return;
        pi->ni.eg.rv7xx.mem_gddr5 = c.gddr5;
        const int r = si_init_mc_timing_table(rdev);
        EXPECT_EQ(r == 0, c.columns != 0) << c.name;
        EXPECT_EQ(pi->ni.eg.dynamic_ac_timing, c.columns != 0) << c.name;
        if (c.columns)
            EXPECT_EQ(pi->mc_timing_table.last, c.columns) << c.name;
    }
}

// The BIOS's registers with their low-power addresses, then the columns
// derived from MISC1 and MISC3 with the sequencer's own high halves; only
// columns that change between entries are valid.
TEST_F(SiMcRegTable, DerivedRegistersAndValidColumns)
{
    for (bool gddr5 : {false, true}) {
        boot();
        if (HasFatalFailure())
            return;
        pi->ni.eg.rv7xx.mem_gddr5 = gddr5;
        set_reg(0x2A0C, 0xD0D00000 | 0x1234);
        set_reg(0x2AAC, 0xD1D10000 | 0x5678);
        set_reg(0x2B44, 0xD2D20000 | 0x9ABC);
        set_reg(0x28A0, 0x0000A0A0);
        set_reg(0x2B54, 0x0000B5B5);
        ASSERT_EQ(si_init_mc_timing_table(rdev), 0) << gddr5;
        EXPECT_EQ(reg(0x2A6C), 0x0000A0A0u) << "timing registers copied to their low-power set";
        EXPECT_EQ(reg(0x2B58), 0x0000B5B5u);
        EXPECT_EQ(reg(0x2A84), 0xD0D01234u);

        const si_mc_timing_table& t = pi->mc_timing_table;
        struct column {
            uint16_t s0, s1;
            uint32_t value_of_entry_1;
        };
        std::vector<column> want = {
            {0x0A80, 0x0A80, 0x11110000},
            {0x0A9B, 0x0A28, 0x200},
            {0x0A81, 0x0A81, 0xBBBB2222},
            {0x0A82, 0x0A82, 0x0000CAFE},
            {0x0AD6, 0x0AD5, 0x6000},
            {0x0AA1, 0x0A83, 0xD0D0BBBB},
            {0x0AA2, 0x0AAB, 0xD1D12222u | (gddr5 ? 0 : 0x100)},
        };
        if (!gddr5)
            want.push_back({0x0A34, 0x0A34, 0xBBBB});
        want.push_back({0x0AD2, 0x0AD1, 0xD2D2CAFE});
        ASSERT_EQ(t.last, want.size()) << gddr5;
        ASSERT_EQ(t.num_entries, 3u);
        for (uint32_t j = 0; j < want.size(); ++j) {
            EXPECT_EQ(t.mc_reg_address[j].s0, want[j].s0) << gddr5 << " column " << j;
            EXPECT_EQ(t.mc_reg_address[j].s1, want[j].s1) << gddr5 << " column " << j;
            EXPECT_EQ(t.mc_reg_table_entry[1].mc_data[j], want[j].value_of_entry_1) << gddr5 << " column " << j;
        }
        EXPECT_EQ(t.mc_reg_table_entry[2].mclk_max, 120000u);
        const uint32_t all = (1u << want.size()) - 1;
        EXPECT_EQ(t.valid_flag, all & ~1u) << "0x2A00 is the same in every entry";
    }
}

// The image: the valid columns' address pairs, set 0 for the boot state's
// first level, sets 1 and 2 the first entry, sets 3 on the boot state's
// levels (the last entry above every bound); the upload of a new state
// rewrites only its levels' sets.
TEST_F(SiMcRegTable, ImageBytesPerSet)
{
    boot();
    pi->ni.eg.rv7xx.mem_gddr5 = true;
    set_reg(0x2A0C, 0xD0D00000);
    set_reg(0x2AAC, 0xD1D10000);
    set_reg(0x2B44, 0xD2D20000);
    ASSERT_EQ(si_init_mc_timing_table(rdev), 0);
    fill_sram(MC_TABLE, mc_reg_image::SI_BYTES);
    fill_sram(SOFT_REGS + 0x5C, 4);
    state boot_state{{30000, 30000}, {90000, 200000}};
    ASSERT_EQ(si_populate_mc_reg_table(rdev, &boot_state.rps), 0);
    EXPECT_EQ(sram_word(SOFT_REGS + 0x5C), 1u);

    // Valid columns: 0x28A0, MISC1, MISC3, 0x2B54, then the three derived.
    const uint16_t pairs[][2] = {{0x0A9B, 0x0A28}, {0x0A81, 0x0A81}, {0x0A82, 0x0A82}, {0x0AD6, 0x0AD5},
                                 {0x0AA1, 0x0A83}, {0x0AA2, 0x0AAB}, {0x0AD2, 0x0AD1}};
    auto values = [&](uint32_t entry) {
        const std::vector<uint32_t>& v = FIVE.values[entry];
        return std::vector<uint32_t>{v[1],
                                     v[2],
                                     v[3],
                                     v[4],
                                     0xD0D00000 | v[2] >> 16,
                                     0xD1D10000 | (v[2] & 0xFFFF),
                                     0xD2D20000 | (v[3] & 0xFFFF)};
    };
    const std::vector<uint8_t> im = sram(MC_TABLE, mc_reg_image::SI_BYTES);
    ASSERT_EQ(im[0], 7u);
    EXPECT_EQ(be32(&im[0]) & 0xFFFFFF, 0u) << "reserved bytes";
    for (uint32_t j = 0; j < 16; ++j) {
        EXPECT_EQ(be16(&im[4 + 4 * j]), j < 7 ? pairs[j][0] : 0) << "s0 " << j;
        EXPECT_EQ(be16(&im[6 + 4 * j]), j < 7 ? pairs[j][1] : 0) << "s1 " << j;
    }
    auto expect_set = [&](const std::vector<uint8_t>& image, uint32_t set, int entry) {
        const uint8_t* s = &image[68 + 64 * set];
        const std::vector<uint32_t> v = entry < 0 ? std::vector<uint32_t>() : values(uint32_t(entry));
        for (uint32_t j = 0; j < 16; ++j)
            EXPECT_EQ(be32(s + 4 * j), j < v.size() ? v[j] : 0) << "set " << set << " column " << j;
    };
    const int entry_of_set[20] = {0, 0, 0, 0, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    for (uint32_t set = 0; set < 20; ++set)
        expect_set(im, set, entry_of_set[set]);

    fill_sram(MC_TABLE, mc_reg_image::SI_BYTES);
    state next{{30000, 40000}, {60000, 40001}, {90000, 120000}};
    ASSERT_EQ(si_upload_mc_reg_table(rdev, &next.rps), 0);
    const std::vector<uint8_t> up = sram(MC_TABLE, mc_reg_image::SI_BYTES);
    expect_set(up, 3, 0);
    expect_set(up, 4, 1);
    expect_set(up, 5, 2);
    EXPECT_TRUE(untouched(MC_TABLE, 260)) << "header and sets 0-2";
    EXPECT_TRUE(untouched(MC_TABLE + 260 + 64 * 3, mc_reg_image::SI_BYTES - 260 - 64 * 3)) << "sets 6 on";

    state none{};
    fill_sram(MC_TABLE, mc_reg_image::SI_BYTES);
    EXPECT_EQ(si_upload_mc_reg_table(rdev, &none.rps), -EINVAL);
    EXPECT_TRUE(untouched(MC_TABLE, mc_reg_image::SI_BYTES));
}

}  // namespace
