// The CI MC register table on bonaire's model with the test family: the
// board's BIOS with the test's own VRAM table (its MC register blocks); the
// table built, then uploaded, and read back from the SMC's SRAM with the
// test's own big-endian decoder: the registers' low-power addresses and the
// sequencer copies, the registers derived from MISC1 and MISC3, the HAWAII
// fix, tables too large for the SMC refused, and failing uploads that write
// nothing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "asic/cik/ci_dpm.h"
#include "asic/cik/ci_mc_table.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "host/lib/errno.h"
#include "host/pci.h"
#include "sim/bios/atom_tables.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"
#include "sim/gpu/cik/ci_smc.h"
#include "sim/gpu/cik/power.h"
#include "tests/boot/dpm_boot.h"
#include "tests/asic/mc_reg_blocks.h"
#include "tests/device/test_family.h"

namespace {

constexpr uint32_t SRAM_END = 0x40000;
constexpr uint32_t MC_TABLE = 0x3E000;
constexpr uint32_t IMAGE = 452, SETS = 68, SET = 64;
constexpr uint32_t MISC0 = 0x2A00;

using mc_reg_test::be16;
using mc_reg_test::be32;
using mc_reg_test::mc_blocks;
using mc_reg_test::sized;

// A constant register (0x2A00), one with a low-power shadow (0x28A0), MISC1,
// MISC3, and one of the second channel set (0x3638).
const mc_blocks FIVE = {
    {0x0A80, 0x0A28, 0x0A81, 0x0A82, 0x0D8E},
    {40000, 80000, 120000},
    {{0x11110000, 0x100, 0xAAAA1111, 0x0000BEEF, 0x5000},
     {0x11110000, 0x200, 0xBBBB2222, 0x0000CAFE, 0x6000},
     {0x11110000, 0x300, 0xCCCC3333, 0x0000F00D, 0x7000}},
};

// One column of the uploaded table: {shadow, register} and its values per
// BIOS entry.
struct column {
    uint16_t shadow, reg;
    std::vector<uint32_t> values;
};

// FIVE's columns as the SMC gets them: the registers that change with their
// shadows, then those derived from MISC1 (0x28D0 only without GDDR5) and
// MISC3 with the sequencer's high halves 0xD0D0, 0xD1D1 and 0xD2D2.
std::vector<column> five_columns(bool gddr5)
{
    auto per_entry = [](auto f) {
        std::vector<uint32_t> out;
        for (const std::vector<uint32_t>& e : FIVE.values)
            out.push_back(f(e));
        return out;
    };
    using entry = std::vector<uint32_t>;
    std::vector<column> want = {
        {0x0A9B, 0x0A28, per_entry([](const entry& e) { return e[1]; })},
        {0x0A81, 0x0A81, per_entry([](const entry& e) { return e[2]; })},
        {0x0A82, 0x0A82, per_entry([](const entry& e) { return e[3]; })},
        {0x0D8F, 0x0D8E, per_entry([](const entry& e) { return e[4]; })},
        {0x0AA1, 0x0A83, per_entry([](const entry& e) { return 0xD0D00000 | e[2] >> 16; })},
        {0x0AA2, 0x0AAB,
         per_entry([&](const entry& e) { return 0xD1D10000 | (e[2] & 0xFFFF) | (gddr5 ? 0 : 0x100); })},
    };
    if (!gddr5)
        want.push_back({0x0A34, 0x0A34, per_entry([](const entry& e) { return e[2] >> 16; })});
    want.push_back({0x0AD2, 0x0AD1, per_entry([](const entry& e) { return 0xD2D20000 | (e[3] & 0xFFFF); })});
    return want;
}

class CiMcRegTable : public ::testing::Test {
protected:
    void TearDown() override { restore(); }
    void restore()
    {
        if (!rdev)
            return;
        rdev->pm.dpm.priv = saved_priv;
        rdev->pdev->device = saved_device;
        rdev = nullptr;
    }

    void boot(const mc_blocks& mc = FIVE) { boot(mc_reg_test::vram_table(mc)); }
    void boot(const sim::bios::table_bytes& vram)
    {
        const sim::boards::board& bonaire = *sim::boards::find_board("bonaire");
        sim::bios::atom_rom rom = sim::bios::board_atom_rom(bonaire);
        rom.data_table(atom::DATA_VRAM_INFO, vram);

        restore();
        b.reset();   // one machine at a time
        b = std::make_unique<test_family::board>(bonaire);
        dpm_boot::install_rom(b->session(), rom.build());
        rdev = b->load();
        ASSERT_NE(rdev, nullptr) << b->log();
        {
            auto lock = b->gpu().model_lock();
            smc = b->gpu().find_part<sim::gpu::ci_smc>();
            power = b->gpu().find_part<sim::gpu::cik_power>();
        }
        ASSERT_NE(smc, nullptr);
        ASSERT_NE(power, nullptr);
        saved_priv = rdev->pm.dpm.priv;
        saved_device = rdev->pdev->device;
        pi = std::make_unique<ci_power_info>();
        rdev->pm.dpm.priv = pi.get();
        pi->sram_end = SRAM_END;
        pi->mc_reg_table_start = MC_TABLE;
        pi->mem_gddr5 = true;
        pi->caps_dynamic_ac_timing = true;
        set_reg(MISC0, 0xB0000000);
    }
    void mclk_levels(const std::vector<uint32_t>& clocks)
    {
        ci_dpm_single_table& t = pi->dpm_table.mclk_table;
        t.count = uint32_t(clocks.size());
        for (size_t j = 0; j < clocks.size() && j < CI_MAX_DPM_LEVELS; ++j)
            t.dpm_levels[j] = {true, clocks[j], 0};
    }

    uint32_t reg(uint32_t offset) { return b->gpu().get(reg32{offset}); }
    void set_reg(uint32_t offset, uint32_t v) { b->gpu().set(reg32{offset}, v); }
    std::vector<uint8_t> sram(uint32_t a, uint32_t n) { return smc->sram(a, n); }

    // The uploaded table against the columns expected in order, value set j
    // holding BIOS entry entry_of_set[j] (-1: all zero).
    void expect_image(const std::vector<uint8_t>& im, const std::vector<column>& want,
                      const std::vector<int>& entry_of_set, const char* what)
    {
        ASSERT_EQ(im.size(), IMAGE);
        EXPECT_EQ(im[0], want.size()) << what;
        EXPECT_EQ(be32(&im[0]) & 0xFFFFFF, 0u) << what << ": reserved bytes";
        for (uint32_t j = 0; j < 16; ++j) {
            EXPECT_EQ(be16(&im[4 + 4 * j]), j < want.size() ? want[j].shadow : 0) << what << ": shadow " << j;
            EXPECT_EQ(be16(&im[6 + 4 * j]), j < want.size() ? want[j].reg : 0) << what << ": register " << j;
        }
        for (uint32_t s = 0; s < 6; ++s) {
            const int entry = s < entry_of_set.size() ? entry_of_set[s] : -1;
            for (uint32_t j = 0; j < 16; ++j) {
                const uint32_t v = entry >= 0 && j < want.size() ? want[j].values[uint32_t(entry)] : 0;
                EXPECT_EQ(be32(&im[SETS + SET * s + 4 * j]), v) << what << ": set " << s << " column " << j;
            }
        }
    }

    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    sim::gpu::ci_smc* smc = nullptr;
    sim::gpu::cik_power* power = nullptr;
    std::unique_ptr<ci_power_info> pi;
    void* saved_priv = nullptr;
    uint16_t saved_device = 0;
};

// The sequencer's registers are copied to their shadows first; the table
// keeps the registers that change between entries, with their shadows, then
// those derived from MISC1 (two with GDDR5, three with DDR3) and MISC3, with
// the sequencer's own high halves. Each memory level gets the first entry
// whose bound covers its clock, the last above every bound.
TEST_F(CiMcRegTable, DerivedRegistersUploadedPerMemoryLevel)
{
    for (bool gddr5 : {false, true}) {
        boot();
        if (HasFatalFailure())
            return;
        pi->mem_gddr5 = gddr5;
        set_reg(0x2A0C, 0xD0D00000 | 0x1234);
        set_reg(0x2AAC, 0xD1D10000 | 0x5678);
        set_reg(0x2B44, 0xD2D20000 | 0x9ABC);
        set_reg(0x28A0, 0x0000A0A0);
        set_reg(0x3638, 0x00003638);
        set_reg(0x2B54, 0x0000B5B5);
        ASSERT_EQ(ci_initialize_mc_reg_table(rdev), 0) << gddr5;
        EXPECT_TRUE(pi->caps_dynamic_ac_timing);
        EXPECT_EQ(reg(0x2A6C), 0x0000A0A0u) << "sequencer registers copied to their shadows";
        EXPECT_EQ(reg(0x363C), 0x00003638u);
        EXPECT_EQ(reg(0x2B58), 0x0000B5B5u);
        EXPECT_EQ(reg(0x2A84), 0xD0D01234u);

        const std::vector<column> want = five_columns(gddr5);
        mclk_levels({30000, 40001, 120000, 200000});
        ASSERT_EQ(ci_populate_initial_mc_reg_table(rdev), 0);
        expect_image(sram(MC_TABLE, IMAGE), want, {0, 1, 2, 2}, gddr5 ? "GDDR5" : "DDR3");
    }
}

struct size_case {
    const char* name;
    uint32_t count;
    uint16_t misc;
    bool gddr5;
    uint32_t entries;
    uint32_t columns;   // 0: refused
};
constexpr size_case SIZE_CASES[] = {
    {"16 registers", 16, 0, true, 2, 16},
    {"17 registers", 17, 0, true, 2, 0},
    {"16 entries", 4, 0, true, 16, 4},
    {"17 entries", 4, 0, true, 17, 0},
    {"14 with MISC1", 14, 0x0A81, true, 2, 16},
    {"15 with MISC1", 15, 0x0A81, true, 2, 0},
    {"13 with MISC1, DDR3", 13, 0x0A81, false, 2, 16},
    {"14 with MISC1, DDR3", 14, 0x0A81, false, 2, 0},
    {"15 with MISC3", 15, 0x0A82, true, 2, 16},
    {"16 with MISC3", 16, 0x0A82, true, 2, 0},
};

// The SMC's table holds 16 registers: a BIOS table that does not fit with
// its derived registers, or no table, is refused with dynamic AC timing off;
// one that fills it exactly is uploaded whole.
TEST_F(CiMcRegTable, TablesBySize)
{
    for (const size_case& c : SIZE_CASES) {
        boot(sized(c.count, c.misc, c.entries));
        if (HasFatalFailure())
            return;
        pi->mem_gddr5 = c.gddr5;
        const int r = ci_initialize_mc_reg_table(rdev);
        EXPECT_EQ(r, c.columns ? 0 : -EINVAL) << c.name;
        EXPECT_EQ(pi->caps_dynamic_ac_timing, c.columns != 0) << c.name;
        if (!c.columns)
            continue;
        mclk_levels({40000, 50000});
        ASSERT_EQ(ci_populate_initial_mc_reg_table(rdev), 0) << c.name;
        const std::vector<uint8_t> im = sram(MC_TABLE, IMAGE);
        EXPECT_EQ(im[0], c.columns) << c.name;
    }

    // A VRAM table of the revision without MC register blocks.
    sim::bios::vram_module module;
    module.type = 0x50;
    module.mclk_ranges = {40000};
    boot(sim::bios::vram_info_table(1, 4, {module}));
    if (HasFatalFailure())
        return;
    EXPECT_NE(ci_initialize_mc_reg_table(rdev), 0);
    EXPECT_FALSE(pi->caps_dynamic_ac_timing);
}

// Registers the fix touches: 0x28A8, 0x2B54, 0x28A4, 0x28BC, MISC1, and
// 0x28B0, which it leaves alone; at 100000, 125000, 137500 and 150000.
const mc_blocks HAWAII = {
    {0x0A2A, 0x0AD5, 0x0A29, 0x0A2F, 0x0A81, 0x0A2C},
    {100000, 125000, 137500, 150000},
    {{0xAAAAAA01, 0x1111, 0xFFFFFFFF, 0x12345678, 0x00010000, 0x1},
     {0xAAAAAA02, 0x2222, 0xFFFFFFFF, 0x12345678, 0x00020000, 0x2},
     {0xAAAAAA03, 0x3333, 0xFFFFFFFF, 0x12345678, 0x00030000, 0x3},
     {0xAAAAAA04, 0x4444, 0xFFFFFFFF, 0x12345678, 0x00040000, 0x4}},
};

struct hawaii_case {
    const char* name;
    uint16_t device;
    uint32_t misc0;
    bool patched;
};
constexpr hawaii_case HAWAII_CASES[] = {
    {"0x67B1, type field 3", 0x67B1, 0xB0000300, true},
    {"0x67B0, type field 3", 0x67B0, 0xB0000300, true},
    {"0x67B1, type field 2", 0x67B1, 0xB0000200, false},
    {"0x67B8, type field 3", 0x67B8, 0xB0000300, false},
};

// On the affected boards the entries at 125000 and 137500 get the fixed
// timings (MISC1's derived registers follow the fixed MISC1) and the
// sequencer's I/O-debug word 3 its field 1 (bits 18:16), no other word;
// other entries and other boards keep the BIOS's values.
TEST_F(CiMcRegTable, HawaiiFix)
{
    for (const hawaii_case& c : HAWAII_CASES) {
        boot(HAWAII);
        if (HasFatalFailure())
            return;
        rdev->pdev->device = c.device;
        set_reg(MISC0, c.misc0);
        wreg(rdev, reg32{0x2A44}, 3);
        wreg(rdev, reg32{0x2A48}, 0xFFFFFFFF);
        wreg(rdev, reg32{0x2A44}, 2);
        wreg(rdev, reg32{0x2A48}, 0x12345678);
        set_reg(0x2A0C, 0);
        set_reg(0x2AAC, 0);
        ASSERT_EQ(ci_initialize_mc_reg_table(rdev), 0) << c.name;

        std::vector<std::vector<uint32_t>> v = HAWAII.values;
        if (c.patched) {
            v[1][0] = 0xAAAAAA30, v[2][0] = 0xAAAAAA35;     // 0x28A8's low 6 bits
            v[1][1] = v[2][1] = 0;                          // 0x2B54
            v[1][2] = 0xFFE0FE0F | 0xC0140, v[2][2] = 0xFFE0FE0F | 0xC0150;   // 0x28A4
            v[1][3] = v[2][3] = (0x12345678 & 0xFFFF0F00) | 0xD0DD;           // 0x28BC
            v[1][4] |= 7, v[2][4] |= 7;                     // MISC1
        }
        auto col = [&](uint32_t i) {
            std::vector<uint32_t> out;
            for (const auto& e : v)
                out.push_back(e[i]);
            return out;
        };
        auto derived = [&](bool high) {
            std::vector<uint32_t> out;
            for (const auto& e : v)
                out.push_back(high ? e[4] >> 16 : e[4] & 0xFFFF);
            return out;
        };
        std::vector<column> want = {{0x0A9D, 0x0A2A, col(0)}, {0x0AD6, 0x0AD5, col(1)}};
        if (c.patched)
            want.push_back({0x0A9C, 0x0A29, col(2)});   // constant in the BIOS
        if (c.patched)
            want.push_back({0x0A9F, 0x0A2F, col(3)});
        want.push_back({0x0A81, 0x0A81, col(4)});
        want.push_back({0x0AD3, 0x0A2C, col(5)});
        want.push_back({0x0AA1, 0x0A83, derived(true)});
        if (c.patched)
            want.push_back({0x0AA2, 0x0AAB, derived(false)});   // BIOS MISC1's low half is 0 throughout

        mclk_levels({100000, 125000, 137500, 150000});
        ASSERT_EQ(ci_populate_initial_mc_reg_table(rdev), 0) << c.name;
        expect_image(sram(MC_TABLE, IMAGE), want, {0, 1, 2, 3}, c.name);
        EXPECT_EQ(power->io_debug_word(3), c.patched ? 0xFFF9FFFFu : 0xFFFFFFFFu) << c.name;
        EXPECT_EQ(power->io_debug_word(2), 0x12345678u) << c.name << ": no other word";
    }

    // The fix refuses a table of 16 registers; another board takes it.
    for (uint16_t device : {uint16_t(0x67B1), uint16_t(0x67B8)}) {
        boot(sized(16, 0));
        if (HasFatalFailure())
            return;
        rdev->pdev->device = device;
        set_reg(MISC0, 0xB0000300);
        EXPECT_EQ(ci_initialize_mc_reg_table(rdev), device == 0x67B1 ? -EINVAL : 0) << device;
        EXPECT_EQ(pi->caps_dynamic_ac_timing, device != 0x67B1) << device;
    }
}

// The update rewrites the memory levels' value sets only; uploads that do
// not fit (more memory levels than sets, a table past the SRAM or an
// address that wraps) write nothing.
TEST_F(CiMcRegTable, UpdateAndFailedUploads)
{
    boot();
    set_reg(0x2A0C, 0xD0D00000);
    set_reg(0x2AAC, 0xD1D10000);
    set_reg(0x2B44, 0xD2D20000);
    ASSERT_EQ(ci_initialize_mc_reg_table(rdev), 0);
    mclk_levels({30000, 200000, 30000, 200000, 30000});
    ASSERT_EQ(ci_populate_initial_mc_reg_table(rdev), 0);
    const std::vector<column> want = five_columns(true);
    expect_image(sram(MC_TABLE, IMAGE), want, {0, 2, 0, 2, 0, -1}, "initial");
    const std::vector<uint8_t> after_table = sram(MC_TABLE + IMAGE, 64);

    // Sets 0-2 rewritten, the addresses and sets 3 and 4 as the initial
    // upload left them.
    mclk_levels({80000, 40001, 40000});
    ASSERT_EQ(ci_update_and_upload_mc_reg_table(rdev), 0);
    expect_image(sram(MC_TABLE, IMAGE), want, {1, 1, 0, 2, 0, -1}, "updated");
    EXPECT_EQ(sram(MC_TABLE + IMAGE, 64), after_table);

    struct failure {
        const char* name;
        uint32_t levels;
        uint32_t start;
    };
    const failure failures[] = {
        {"7 memory levels", 7, MC_TABLE},
        {"table past the SRAM", 2, SRAM_END - IMAGE + 4},
        {"address near 4 GiB", 2, 0xFFFFFFF0},
    };
    for (const failure& f : failures) {
        const std::vector<uint8_t> before = sram(0, SRAM_END);
        std::vector<uint32_t> clocks(f.levels, 50000);
        mclk_levels(clocks);
        pi->mc_reg_table_start = f.start;
        EXPECT_EQ(ci_populate_initial_mc_reg_table(rdev), -EINVAL) << f.name;
        EXPECT_EQ(ci_update_and_upload_mc_reg_table(rdev), -EINVAL) << f.name;
        EXPECT_TRUE(sram(0, SRAM_END) == before) << f.name;
    }
}

}  // namespace
