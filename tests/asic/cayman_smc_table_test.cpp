// CAYMAN's SMC tables on the cayman board with the test family: the power
// info from the board's own BIOS, the firmware in the SMC model, and the
// tables the driver writes read back from the model's SRAM at the addresses
// the firmware's header names, with the test's own big-endian decoder. The
// expected values come from the BIOS's states, dividers and voltage rails
// and from the saved clock registers as the GPU holds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "asic/evergreen/cypress_dpm.h"
#include "asic/ni/ni_cac.h"
#include "asic/ni/ni_dpm.h"
#include "asic/r600/dpm.h"
#include "asic/rv770/dpm.h"
#include "asic/rv770/smc.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/atom/clock_info.h"
#include "host/firmware.h"
#include "host/pci.h"
#include "sim/gpu/rv770/smc.h"
#include "tests/device/test_family.h"

namespace {

// Runs driver calls against the simulated board, then compares byte copies of the model's SRAM
// with values worked out here. The fixture's SetUp loads the board, its power table and the
// firmware, takes the table addresses from the uploaded header, then saves the clock registers and
// builds the voltage steps; the tests rely on that order. Fixture helpers recompute standard
// voltages and the power scale from the same board data. Tests of the state table first call
// ni_init_smc_table, and those for CAC and containment use a derived fixture that switches both
// on. Refusals are judged by comparing copies taken before and after the call.
uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// Reverses the four bytes: 0x11223344 becomes 0x44332211. The first shift drops the upper bytes
// because the type is unsigned and 32 bits wide.
uint32_t bswap(uint32_t v) { return v << 24 | (v & 0xFF00) << 8 | (v >> 8 & 0xFF00) | v >> 24; }

// Level offsets of CAYMAN's 148-byte SMC level.
constexpr uint32_t L_ARB = 0, L_MC_SET = 1, L_WATERMARK = 2, L_A_T = 8, L_B_SP = 12, L_SCLK = 16, L_MCLK = 44,
                   L_VDDC = 92, L_STD_VDDC = 104, L_STATE_FLAGS = 114, L_ARB_REFRESH = 115, L_SQ = 116,
                   L_SQ2 = 120, L_PULSE_SKIP = 132, L_PC_STEPS = 137, LEVEL = 148;
// A state is a 4-byte header followed by its levels, so a one-level state takes 4 + 148 = 152
// bytes: 200, 352, 504 and 656 are 152 apart. The driver state has room for 16 levels, 656 + 4 +
// 16 * 148 = 3028, which is the table's end.
constexpr uint32_t INITIAL = 200, ACPI = 352, ULV = 504, DRIVER = 656, TABLE = 3028;

// Installed as the asic's get_ref_clock callback, so the driver's power scale and scaling() below
// start from the same frequency. The clock info must have been read from the BIOS first.
uint32_t ref_clock(vazodu_device* rdev) { return rdev->clock.spll.reference_freq; }

class CaymanSmcTableSram : public ::testing::Test {
protected:
    void SetUp() override
    {
        b = std::make_unique<test_family::board>("cayman");
        rdev = b->load();
        ASSERT_NE(rdev, nullptr);
        ASSERT_TRUE(vazodu_atom_get_clock_info(rdev));
        rdev->asic->get_ref_clock = ref_clock;
        ASSERT_EQ(ni_dpm_init(rdev), 0) << "the board's own power table";
        ni = ni_get_pi(rdev);
        ASSERT_EQ(load_firmware(&rdev->smc_fw, "vazodu/CAYMAN_smc.bin", nullptr), 0);
        smc = b->gpu().find_part<sim::gpu::rv770_smc>();
        ASSERT_NE(smc, nullptr);
        ASSERT_EQ(rv770_upload_firmware(rdev), 0);
        // The header can be read from SRAM only once the firmware is uploaded. Later calls and the
        // tests' reads use these fields as base addresses, so they must be set before a table is
        // written.
        rv7xx_power_info& pi = ni->eg.rv7xx;
        pi.state_table_start = uint16_t(smc->sram_dword(0x10C));
        pi.soft_regs_start = uint16_t(smc->sram_dword(0x108));
        ni->eg.mc_reg_table_start = uint16_t(smc->sram_dword(0x120));
        ni->arb_table_start = uint16_t(smc->sram_dword(0x12C));
        ni->cac_table_start = uint16_t(smc->sram_dword(0x114));
        ni->spll_table_start = uint16_t(smc->sram_dword(0x130));
        ASSERT_NE(pi.state_table_start, 0);
        ASSERT_NE(ni->arb_table_start, 0);
        ASSERT_NE(ni->cac_table_start, 0);
        // Saves the registers that the tables are built from. The tests compare against live
        // registers, so a call that changed one of them in between would break the expected
        // values.
        ni_read_clock_registers(rdev);
        (void)rv770_get_memory_type(rdev);
        ASSERT_EQ(cypress_construct_voltage_tables(rdev), 0);
        ASSERT_GT(ni->eg.vddc_voltage_table.count, 0u);
    }
    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp, so the device or its power info may
        // not exist yet. The board itself is still alive here, since b is destroyed with the
        // fixture afterwards.
        if (!rdev)
            return;
        free_firmware(rdev->smc_fw);
        rdev->smc_fw = nullptr;
        if (rdev->pm.dpm.priv)
            ni_dpm_fini(rdev);
    }
    uint32_t reg(uint32_t offset) { return b->gpu().read(reg32{offset}); }
    // Returns a copy, so a table taken before a call stays unchanged and can be compared with one
    // taken after it.
    std::vector<uint8_t> table() { return smc->sram(ni->eg.rv7xx.state_table_start, TABLE); }
    vazodu_ps* state_of_class(uint32_t ui_class)
    {
        // The first match in the BIOS's order wins when several states share a class. Callers must
        // expect nullptr when none does.
        for (int i = 0; i < rdev->pm.dpm.num_ps; ++i)
            if ((rdev->pm.dpm.ps[i].class_ & DPM_CLASSIFICATION_UI_MASK) == ui_class)
                return &rdev->pm.dpm.ps[i];
        return nullptr;
    }
    // The first VDDC step at or above a voltage, as the rail's table lists it.
    std::pair<uint16_t, uint8_t> vddc_step(uint16_t v)
    {
        const atom_voltage_table& t = ni->eg.vddc_voltage_table;
        for (uint32_t i = 0; i < t.count; ++i)
            if (t.entries[i].value >= v)
                return {t.entries[i].value, uint8_t(i)};
        // A non-fatal failure: the test is marked failed but goes on with voltage 0 and index 0,
        // so later mismatches may follow from this one.
        ADD_FAILURE() << "no VDDC step for " << v;
        return {0, 0};
    }
    uint16_t std_vddc(uint16_t v)
    {
        // The leakage table is looked up by the rail's step index, not by voltage. A step past its
        // end falls back to the step's own voltage.
        const auto [value, index] = vddc_step(v);
        const vazodu_cac_leakage_table& l = rdev->pm.dpm.dyn_state.cac_leakage_table;
        return index < l.count ? l.entries[index].vddc : value;
    }
    uint32_t scaling()
    {
        // The window in the register's low 14 bits times a factor from the reference clock, in
        // integer arithmetic. With a reference_freq of 2700 the factor is 370370 / 10000 = 37, so
        // a window of 0x84 (132) gives 4884. Call it after the code that programs the window has
        // run.
        return (reg(0x88C) & 0x3FFF) * (1000000000u / rdev->clock.spll.reference_freq / 10000);
    }

    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    ni_power_info* ni = nullptr;
    sim::gpu::rv770_smc* smc = nullptr;
};

TEST_F(CaymanSmcTableSram, InitialAcpiAndUlvStatesAtTheHeadersAddress)
{
    ASSERT_EQ(ni_init_smc_table(rdev), 0);
    const std::vector<uint8_t> t = table();
    ASSERT_EQ(t.size(), TABLE);
    EXPECT_EQ(0, memcmp(t.data(), ni->smc_statetable, TABLE)) << "the SMC holds the driver's copy";

    // The initial state: the boot clocks over the saved PLL registers.
    const rv7xx_pl& boot = ni_get_ps(rdev->pm.dpm.boot_ps)->performance_levels[0];
    // Skips the state's 4-byte header; the L_ offsets count from here.
    const uint8_t* l = &t[INITIAL + 4];
    EXPECT_EQ(t[INITIAL] & 1, 1) << "allowed on DC";
    EXPECT_EQ(t[INITIAL + 1], 1) << "one level";
    // The array follows the order of the words in the level, not register addresses: word i sits
    // at L_SCLK + 4 * i, and the clock itself follows the six registers at + 24.
    const uint32_t sclk_regs[] = {0x600, 0x604, 0x608, 0x850, 0x790, 0x794};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(be32(l + L_SCLK + 4 * i), reg(sclk_regs[i])) << std::hex << sclk_regs[i];
    EXPECT_EQ(be32(l + L_SCLK + 24), rdev->clock.default_sclk);
    // ORing the three words gives 0 only if each of them is 0.
    EXPECT_EQ(be32(l + L_MCLK) | be32(l + L_MCLK + 4) | be32(l + L_MCLK + 8), 0u);
    // These eight registers follow the three zero words, hence the + 12; the memory clock comes
    // after them at + 44.
    const uint32_t mclk_regs[] = {0x624, 0x628, 0x62C, 0x630, 0x648, 0x64C, 0x85C, 0x860};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(be32(l + L_MCLK + 12 + 4 * i), reg(mclk_regs[i])) << std::hex << mclk_regs[i];
    EXPECT_EQ(be32(l + L_MCLK + 44), rdev->clock.default_mclk);
    EXPECT_EQ(be16(l + L_VDDC), vddc_step(boot.vddc).first);
    EXPECT_EQ(l[L_VDDC + 2], vddc_step(boot.vddc).second);
    EXPECT_EQ(be16(l + L_STD_VDDC), std_vddc(boot.vddc));
    EXPECT_EQ(be32(l + L_A_T), 0x0000FFFFu);
    EXPECT_EQ(be32(l + L_SQ), 0x3FFF3FFFu);
    EXPECT_EQ(be32(l + L_SQ2), 0x7BFF3FFFu);
    EXPECT_EQ(l[L_ARB], 0);
    EXPECT_EQ(l[L_MC_SET], 0);

    // ACPI: no clocks, the memory PLL parked, the MC register set for it.
    const uint8_t* a = &t[ACPI + 4];
    EXPECT_EQ(t[ACPI] & 1, 0) << "not allowed on DC";
    EXPECT_EQ(be32(a + L_SCLK + 24), 0u);
    EXPECT_EQ(be32(a + L_MCLK + 44), 0u);
    // The low nine bits are replaced by 4 and the rest of the register's value is kept.
    EXPECT_EQ(be32(a + L_SCLK + 4), (reg(0x604) & ~0x1FFu) | 4);
    EXPECT_EQ(be32(a + L_MCLK + 12), reg(0x624) & 0x7FFFFFFFu);
    EXPECT_EQ(be32(a + L_MCLK + 16), reg(0x628) | 0x03000000u);
    // Clears bits 8 to 15 and sets bits 16 to 23; the neighbouring words only gain or lose bits of
    // their register's value.
    EXPECT_EQ(be32(a + L_MCLK + 28), (reg(0x648) & ~0xFF00u) | 0xFF0000u);
    EXPECT_EQ(be32(a + L_MCLK + 32), reg(0x64C) | 0xFF000000u);
    EXPECT_EQ(be16(a + L_VDDC), vddc_step(ni->eg.rv7xx.acpi_vddc).first);
    // Set 0 belongs to the initial state and set 1 to ACPI, which is why the driver state's levels
    // start at set 2.
    EXPECT_EQ(a[L_MC_SET], 1);

    // The ULV state and the driver state's start are the initial state.
    EXPECT_EQ(0, memcmp(&t[ULV], &t[INITIAL], 152));
    EXPECT_EQ(0, memcmp(&t[DRIVER], &t[INITIAL], 152));

    // The boot state's arbiter set 0 holds the timings the BIOS programmed.
    const std::vector<uint8_t> arb = smc->sram(ni->arb_table_start, 16);
    EXPECT_EQ(be32(&arb[4]), reg(0x2774));
    EXPECT_EQ(be32(&arb[8]), reg(0x2778));
    EXPECT_NE(arb[12], 0) << "a refresh rate";

    // Then the index names F1, the rest of the word kept.
    const uint32_t before = smc->sram_dword(ni->arb_table_start);
    ASSERT_EQ(ni_init_arb_table_index(rdev), 0);
    EXPECT_EQ(smc->sram_dword(ni->arb_table_start), (before & 0x00FFFFFFu) | 11u << 24);
}

// The engine PLL's words as the SMC decodes them, from the BIOS's dividers.
uint32_t expected_fb(vazodu_device* rdev, uint32_t clock, atom_clock_dividers* d)
{
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
    // The call also fills d, which the caller uses for the divider fields.
    EXPECT_EQ(vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, clock, false, d), 0) << clock;
    // The cast on the first factor makes the whole product 64 bits wide; it can pass 32 bits
    // before the division brings it down again.
    return uint32_t(uint64_t(clock) * (d->ref_div + 1) * d->post_div * 16834 / rdev->clock.spll.reference_freq);
}

TEST_F(CaymanSmcTableSram, DriverStateOfThePerformanceState)
{
    ASSERT_EQ(ni_init_smc_table(rdev), 0);
    vazodu_ps* perf = state_of_class(DPM_CLASSIFICATION_UI_PERFORMANCE);
    ASSERT_NE(perf, nullptr);
    const ni_ps& ps = *ni_get_ps(perf);
    const uint32_t n = ps.performance_level_count;
    ASSERT_EQ(n, 4u) << "CAYMAN's board states have four levels";
    // The board runs without containment (no CAC weights); the fields it
    // gives the levels are judged with it turned on.
    ASSERT_FALSE(ni->enable_power_containment);
    // Must be set before the upload, as the boost limit, pulse skipping and boost flags checked
    // below are written for containment.
    ni->enable_power_containment = true;
    ASSERT_EQ(ni_upload_sw_state(rdev, perf), 0);
    const std::vector<uint8_t> t = table();
    EXPECT_EQ(t[DRIVER + 1], n);
    EXPECT_EQ(t[DRIVER] & 1, (perf->caps & 0x4000) ? 0 : 1);

    const rv7xx_power_info& pi = ni->eg.rv7xx;
    const uint32_t top = ps.performance_levels[n - 1].sclk;
    const uint32_t threshold = rdev->pm.dpm.sq_ramping_threshold;
    // A threshold of 0 would make the ramp test below true for each level, and the plain SQ values
    // would go unchecked.
    ASSERT_NE(threshold, 0u);
    // The boost limit for the untouched TDP, from the top two levels' standard VDDCs.
    const uint64_t near = rdev->pm.dpm.near_tdp_limit;
    const uint64_t v1 = std_vddc(ps.performance_levels[n - 2].vddc), v2 = std_vddc(ps.performance_levels[n - 1].vddc);
    // The near limit is scaled by the squared ratio of the two voltages and then cut to 90%. For a
    // limit of 200 with 1000 and 1100: 200 * 1000000 * 90 / (1210000 * 100) = 148. The product
    // here is 18000000000, so it needs 64 bits.
    const uint32_t boost = uint32_t(near * v1 * v1 * 90 / (v2 * v2 * 100));
    ASSERT_NE(boost, 0u);
    for (uint32_t i = 0; i < n; ++i) {
        const rv7xx_pl& pl = ps.performance_levels[i];
        const uint8_t* l = &t[DRIVER + 4 + LEVEL * i];
        atom_clock_dividers d{};
        const uint32_t fb = expected_fb(rdev, pl.sclk, &d);
        // The mask clears bits 4 to 9 and 20 to 26, where the reference and post dividers go. A
        // ref_div of 2 and a post_div of 4 add 0x00400020.
        EXPECT_EQ(be32(l + L_SCLK), (reg(0x600) & 0xF80FFC0F) | d.ref_div << 4 | d.post_div << 20) << i;
        // Keeps the register's top six bits, sets bit 28 and puts the feedback value in the low 26
        // bits.
        EXPECT_EQ(be32(l + L_SCLK + 8), (reg(0x608) & 0xFC000000) | 0x10000000 | fb) << i;
        EXPECT_EQ(be32(l + L_SCLK + 12), reg(0x850)) << i;
        EXPECT_EQ(be32(l + L_SCLK + 24), pl.sclk) << i;
        EXPECT_EQ(be32(l + L_MCLK + 44), pl.mclk) << i;
        EXPECT_EQ(be16(l + L_VDDC), vddc_step(pl.vddc).first) << i;
        EXPECT_EQ(be16(l + L_STD_VDDC), std_vddc(pl.vddc)) << i;
        EXPECT_EQ(l[L_ARB], 0) << i;
        // Arbiter sets for the driver state start at 3 and MC register sets at 2, so level 0 gets
        // 3 and 2, level 3 gets 6 and 5.
        EXPECT_EQ(l[L_ARB_REFRESH], i + 3) << i;
        EXPECT_EQ(l[L_MC_SET], i + 2) << i;
        // Compared by clock, not by position: a lower level running at the top clock gets the high
        // watermark too.
        EXPECT_EQ(l[L_WATERMARK], pl.sclk >= top ? 1 : 0) << i;
        EXPECT_EQ(be32(l + L_B_SP), i + 1 < n ? pi.dsp : pi.psp) << i;
        const bool ramp = pl.sclk >= threshold;
        EXPECT_EQ(be32(l + L_SQ), ramp ? 0x3FFF0012u : 0x3FFF3FFFu) << i;
        EXPECT_EQ(be32(l + L_SQ2), ramp ? 0x781E0015u : 0x7BFF3FFFu) << i;
        // Pulse skipping: only the top level may fall, to 90% of the one below.
        uint32_t skip = 0;
        if (i == n - 1) {
            const uint32_t prev = ps.performance_levels[i - 1].sclk;
            // The floor is 90% of the level below, but not under the lowest level's clock. With
            // clocks 25000 (lowest), 50000 (below) and 80000 (top) it is 45000, and the skip is
            // 35000 * 256 / 80000 = 112. If the level below runs at the top clock, the floor
            // equals that clock and the skip is 0.
            const uint32_t floor = std::max(prev == pl.sclk ? prev : prev * 90 / 100, ps.performance_levels[0].sclk);
            skip = (pl.sclk - floor) * 256 / pl.sclk;
        }
        EXPECT_EQ(l[L_PULSE_SKIP], skip) << i;
        if (i > 0)
            EXPECT_EQ(std::vector<uint8_t>(l + L_PC_STEPS, l + L_PC_STEPS + 3), (std::vector<uint8_t>{10, 5, 20})) << i;
        EXPECT_EQ(l[L_STATE_FLAGS] & 2, i + 1 < n ? 2 : 0) << "power boost below the top level " << i;
    }
    // The limits block starts at byte 184 and ends where the initial state begins; its fourth word
    // is the boost limit, scaled and then shifted left by 2.
    EXPECT_EQ(be32(&t[184 + 12]), uint32_t(uint64_t(boost) * scaling()) << 2);
    // Activity thresholds: the top level's raise word is open.
    EXPECT_EQ(be32(&t[DRIVER + 4 + LEVEL * (n - 1) + L_A_T]) & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(be32(&t[DRIVER + 4 + L_A_T]) >> 16, 0u);
    // The watermark threshold soft register in the SMC's byte order.
    EXPECT_EQ(smc->sram_dword(pi.soft_regs_start + 0x80), bswap(top * 100 / 51200));

    // The SMC runs what it was given.
    rv770_start_smc_and_clock(rdev);
    ASSERT_TRUE(smc->executing());
    ASSERT_EQ(rv770_set_sw_state(rdev), 0);
    // The levels as the model itself took them over, a check that does not lean on the offsets in
    // this file.
    const sim::gpu::smc_state run = smc->running_state();
    ASSERT_TRUE(run.valid);
    ASSERT_EQ(run.level_count, n);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(run.levels[i].sclk, ps.performance_levels[i].sclk) << i;
        EXPECT_EQ(run.levels[i].mclk, ps.performance_levels[i].mclk) << i;
        EXPECT_EQ(run.levels[i].arb_set, i + 3) << i;
    }
}

TEST_F(CaymanSmcTableSram, StatesTheSmcCannotTakeWriteNothing)
{
    ASSERT_EQ(ni_init_smc_table(rdev), 0);
    const std::vector<uint8_t> before = table();
    const uint32_t soft = smc->sram_dword(ni->eg.rv7xx.soft_regs_start + 0x80);
    ni_ps wide = *ni_get_ps(state_of_class(DPM_CLASSIFICATION_UI_PERFORMANCE));
    vazodu_ps s = *state_of_class(DPM_CLASSIFICATION_UI_PERFORMANCE);
    // Both the state and its levels are local copies, so the edits below leave the driver's own
    // parsed states as they were.
    s.ps_priv = &wide;
    // Levels beyond the fourth are filled with copies of the last valid one, so the count alone is
    // the reason for the refusal. The fill stops at 16 entries even when the count claims 17.
    for (uint16_t count : {uint16_t(0), uint16_t(9), uint16_t(16), uint16_t(17)}) {
        for (uint32_t i = 4; i < std::min<uint32_t>(count, 16); ++i)
            wide.performance_levels[i] = wide.performance_levels[3];
        wide.performance_level_count = count;
        EXPECT_EQ(ni_upload_sw_state(rdev, &s), -22) << count << " levels";
    }
    // A level above every VDDC step.
    wide = *ni_get_ps(state_of_class(DPM_CLASSIFICATION_UI_PERFORMANCE));
    // The fresh copy above has undone the loop's count and levels. Only the last level is bad
    // here, so the three good ones before it must not reach the SMC either.
    wide.performance_levels[3].vddc = 5000;
    EXPECT_EQ(ni_upload_sw_state(rdev, &s), -22);
    EXPECT_EQ(table(), before) << "nothing uploaded";
    EXPECT_EQ(smc->sram_dword(ni->eg.rv7xx.soft_regs_start + 0x80), soft);
    // Without a boot state there is no table.
    rdev->pm.dpm.boot_ps = nullptr;
    EXPECT_EQ(ni_init_smc_table(rdev), -22);
}

// Byte 0 names who guards the temperature: the SMC itself reads CAYMAN's
// own controller and the EMC2103's internal one.
TEST_F(CaymanSmcTableSram, ThermalProtectionTypeByController)
{
    struct thermal_case {
        vazodu_int_thermal_type type;
        uint8_t byte0;
    };
    constexpr thermal_case cases[] = {
        {THERMAL_TYPE_NI, 0},           {THERMAL_TYPE_EMC2103_WITH_INTERNAL, 0}, {THERMAL_TYPE_NONE, 0xFF},
        {THERMAL_TYPE_EVERGREEN, 1},    {THERMAL_TYPE_EXTERNAL, 1},              {THERMAL_TYPE_EXTERNAL_GPIO, 1},
        {THERMAL_TYPE_RV770, 1},        {THERMAL_TYPE_SI, 1},
    };
    // The byte is written when the table is built, so the table is initialised again for each
    // controller type.
    for (const thermal_case& c : cases) {
        rdev->pm.int_thermal_type = c.type;
        ASSERT_EQ(ni_init_smc_table(rdev), 0) << c.type;
        EXPECT_EQ(table()[0], c.byte0) << "controller type " << c.type;
    }
}

// ---- CAC, power containment and TDP limits ----

// The board runs without CAC and containment (no table knows the CAC
// manager's weights); these tests turn both on to judge what they write.
class CaymanCacSram : public CaymanSmcTableSram {
protected:
    void SetUp() override
    {
        // The base SetUp must run first: it sets ni and creates the power info whose flags are
        // changed below.
        CaymanSmcTableSram::SetUp();
        ASSERT_FALSE(ni->enable_cac || ni->enable_power_containment);
        ni->enable_cac = ni->enable_power_containment = true;
    }
};

TEST_F(CaymanCacSram, CacTableManagerAndTdpLimits)
{
    const ni_cac_weights& w = *ni->cac_weights;
    // Compares addresses, so the driver must point at the very entry that the lookup returns for
    // this PCI device, not at an equal copy.
    EXPECT_EQ(ni->cac_weights, &ni_cac_weights_for_device(rdev->pdev->device));
    ni_initialize_smc_cac_tables(rdev);
    ASSERT_TRUE(ni->enable_cac);
    EXPECT_EQ(reg(0x88C) & 0x3FFF, 0x84u);
    EXPECT_EQ(reg(0x88C) >> 14 & 0xF, w.w[58]);
    // Taken after the CAC tables are initialised, because that call programs the window that
    // scaling() reads.
    const uint32_t S = scaling();
    ASSERT_NE(S, 0u);

    const std::vector<uint8_t> cac = smc->sram(ni->cac_table_start, 1152);
    const vazodu_cac_leakage_table& leak = rdev->pm.dpm.dyn_state.cac_leakage_table;
    // Columns exist only as far as both the leakage table and the voltage rail reach, with 16 at
    // most. The remaining columns must hold the largest leakage: with 4 real columns, columns 4 to
    // 15 repeat it.
    const uint32_t cols = std::min({leak.count, ni->eg.vddc_voltage_table.count, 16u});
    ASSERT_GT(cols, 0u);
    uint32_t largest = 0;
    for (uint32_t j = 0; j < cols; ++j)
        largest = std::max(largest, leak.entries[j].leakage);
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t j = 0; j < 16; ++j)
            ASSERT_EQ(be32(&cac[16 + 64 * r + 4 * j]), (j < cols ? leak.entries[j].leakage : largest) * S << 2)
                << "row " << r << " column " << j;
    // A 16-bit weight stored high byte first at an odd offset: 0x0102 would give bytes 1 and 2.
    EXPECT_EQ(cac[1065], w.w[56] >> 8 & 0xFF);
    EXPECT_EQ(cac[1066], w.w[56] & 0xFF);
    EXPECT_EQ(cac[1078], w.w[59]);

    // A table without the manager's own weights programs nothing: the
    // manager's clock-gating registers, the SQ threshold, the MC's CAC set-up.
    const auto manager = [&] {
        // Takes the registers' values at the time of the call, 53 from the clock-gating space and
        // three by plain offset, so two calls can be compared.
        std::vector<uint32_t> v;
        for (uint32_t r = 131; r <= 183; ++r)
            v.push_back(b->gpu().regs().get(sim::gpu::space::cg, r));
        for (uint32_t r : {0x25BCu, 0x2884u, 0x8E4Cu})
            v.push_back(reg(r));
        return v;
    };
    const std::vector<uint32_t> before = manager();
    ASSERT_FALSE(w.manager_known);
    EXPECT_EQ(ni_initialize_hardware_cac_manager(rdev), -22);
    EXPECT_EQ(manager(), before);

    // The TDP limits of the performance state into the state table.
    vazodu_ps* perf = state_of_class(DPM_CLASSIFICATION_UI_PERFORMANCE);
    ASSERT_EQ(ni_populate_smc_tdp_limits(rdev, perf), 0);
    const vazodu_dpm_info& dpm = rdev->pm.dpm;
    const std::vector<uint8_t> lim = smc->sram(ni->eg.rv7xx.state_table_start + 184u, 16);
    EXPECT_EQ(be32(&lim[0]), dpm.tdp_limit * S << 2);
    EXPECT_EQ(be32(&lim[4]), dpm.near_tdp_limit * S << 2);
    // The 80% is taken in whole numbers before scaling: 199 gives 159, and only then comes the
    // factor S and the shift.
    EXPECT_EQ(be32(&lim[8]), dpm.near_tdp_limit * 80 / 100 * S << 2);
    EXPECT_NE(be32(&lim[12]), 0u) << "four levels: a boost limit";
    // One past the overdrive limit is the smallest adjustment that must be refused. dpm is a
    // reference to the same structure, so the driver sees the change.
    rdev->pm.dpm.tdp_adjustment = dpm.tdp_od_limit + 1;
    EXPECT_EQ(ni_populate_smc_tdp_limits(rdev, perf), -22);
    EXPECT_EQ(smc->sram(ni->eg.rv7xx.state_table_start + 184u, 16), lim) << "nothing written";
}

TEST_F(CaymanCacSram, MessagesAroundASwitch)
{
    rv770_start_smc_and_clock(rdev);
    ASSERT_TRUE(smc->executing());
    vazodu_ps* perf = state_of_class(DPM_CLASSIFICATION_UI_PERFORMANCE);
    vazodu_ps* uvd = rdev->pm.dpm.uvd_ps;
    ASSERT_NE(uvd, nullptr);
    // Returns the messages logged after position from, so earlier traffic such as the SMC's start
    // does not count.
    auto sent_since = [&](size_t from) {
        const std::vector<uint8_t> m = smc->messages();
        return std::vector<uint8_t>(m.begin() + long(from), m.end());
    };
    size_t seen = smc->messages().size();
    // CAC goes on before containment and, below, off after it. Message 83 belongs to the CAC call
    // and 89 to containment, as the refusals at the end of this test show.
    ASSERT_EQ(ni_enable_smc_cac(rdev, perf, true), 0);
    ASSERT_EQ(ni_enable_power_containment(rdev, perf, true), 0);
    EXPECT_EQ(sent_since(seen), (std::vector<uint8_t>{122, 110, 83, 89}));
    EXPECT_TRUE(smc->features().cac);
    EXPECT_TRUE(smc->features().power_containment);
    EXPECT_TRUE(smc->features().long_term_average);

    seen = smc->messages().size();
    ASSERT_EQ(ni_enable_power_containment(rdev, perf, false), 0);
    ASSERT_EQ(ni_enable_smc_cac(rdev, perf, false), 0);
    EXPECT_EQ(sent_since(seen), (std::vector<uint8_t>{90, 84, 111}));
    EXPECT_FALSE(smc->features().cac);
    EXPECT_FALSE(smc->features().power_containment);

    // A UVD state turns neither on.
    seen = smc->messages().size();
    // Both calls still answer 0: skipping a UVD state counts as success, and the empty message
    // list is what shows that nothing was turned on.
    EXPECT_EQ(ni_enable_smc_cac(rdev, uvd, true), 0);
    EXPECT_EQ(ni_enable_power_containment(rdev, uvd, true), 0);
    EXPECT_EQ(sent_since(seen).size(), 0u);

    // Refused: -22 and marked inactive.
    smc->refuse(89);
    EXPECT_EQ(ni_enable_power_containment(rdev, perf, true), -22);
    EXPECT_FALSE(ni->pc_enabled);
    smc->refuse(83);
    EXPECT_EQ(ni_enable_smc_cac(rdev, perf, true), -22);
    EXPECT_FALSE(ni->cac_enabled);
}

TEST_F(CaymanCacSram, NoLeakageDataTurnsCacAndContainmentOff)
{
    // An empty leakage table leaves nothing to build the CAC table from, so the driver is expected
    // to clear both flags itself.
    rdev->pm.dpm.dyn_state.cac_leakage_table.count = 0;
    const std::vector<uint8_t> before = smc->sram(ni->cac_table_start, 1152);
    ni_initialize_smc_cac_tables(rdev);
    EXPECT_FALSE(ni->enable_cac);
    EXPECT_FALSE(ni->enable_power_containment);
    EXPECT_EQ(smc->sram(ni->cac_table_start, 1152), before) << "no table given to the SMC";
    // The SMC is running before the calls, so the silence checked below comes from the cleared
    // flags and not from a stopped SMC. The message count is taken after the start for the same
    // reason.
    rv770_start_smc_and_clock(rdev);
    const size_t seen = smc->messages().size();
    vazodu_ps* perf = state_of_class(DPM_CLASSIFICATION_UI_PERFORMANCE);
    EXPECT_EQ(ni_enable_smc_cac(rdev, perf, true), 0);
    EXPECT_EQ(ni_enable_power_containment(rdev, perf, true), 0);
    EXPECT_EQ(ni_populate_smc_tdp_limits(rdev, perf), 0);
    EXPECT_EQ(smc->messages().size(), seen) << "nothing sent";
    // Without a reference clock the SMC's power scale is 0: no limits.
    ni->enable_power_containment = true;
    // Containment had to be switched on again first: with it off, the call returns 0 before the
    // scale matters, as seen above.
    rdev->asic->get_ref_clock = nullptr;
    EXPECT_EQ(ni_populate_smc_tdp_limits(rdev, perf), -22);
}

}  // namespace
