// Cypress DPM's pieces on the discrete Evergreen chips: the level
// conversion's rules as tables, the table locations from the firmware's
// header, display changes and the shared register steps as the model sees
// them; the memory-controller register tables of Cypress, BTC and CAYMAN
// (sequencer channels, the S1/S0 switch, the BIOS builders' limits, the
// SMC images read back with this test's own big-endian decoder).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asic/evergreen/cypress_dpm.h"
#include "asic/evergreen/mc_reg_table.h"
#include "asic/rv770/dpm.h"
#include "asic/rv770/smc.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/atom/clock_info.h"
#include "display/atom/vram_info.h"
#include "host/firmware.h"
#include "host/lib/heap.h"
#include "sim/gpu/evergreen/mc_sequencer.h"
#include "sim/gpu/rv770/smc.h"
#include "tests/asic/evergreen_pm_board.h"
#include "tests/device/test_family.h"

namespace {

using namespace evergreen_pm_test;

// ---- the level conversion's rules ----

TEST(CypressDpmRules, MemoryClockRatioIndexAndStrobeCode)
{
    vazodu_device dev{};
    evergreen_power_info eg{};
    // The conversion functions receive nothing but the device, so the settings changed further
    // down, such as the strobe threshold and the GDDR5 flag, reach them through this pointer.
    dev.pm.dpm.priv = &eg;
    struct ratio_case {
        uint32_t family, mclk;
        bool strobe;
        uint8_t index;
    };
    // The strobe rows fit (mclk - 10000) / 2500 and the non-strobe rows (mclk - base) / 5000, with
    // base 40000 on Cypress and 60000 on BARTS and CAYMAN, held within 0 to 15. So 12500 with
    // strobe gives 1, 115000 on Cypress gives 15, and CAYMAN at 100000 gives 8 where the Cypress
    // base would give 12. The rows one unit past an end pin the clamping.
    const ratio_case ratios[] = {
        {CHIP_CYPRESS, 9999, true, 0},     {CHIP_CYPRESS, 10000, true, 0},   {CHIP_CYPRESS, 12500, true, 1},
        {CHIP_CYPRESS, 47500, true, 15},   {CHIP_CYPRESS, 47501, true, 15},  {CHIP_BARTS, 47500, true, 15},
        {CHIP_CYPRESS, 39999, false, 0},   {CHIP_CYPRESS, 45000, false, 1},  {CHIP_CYPRESS, 115000, false, 15},
        {CHIP_CYPRESS, 115001, false, 15}, {CHIP_BARTS, 64999, false, 0},    {CHIP_BARTS, 65000, false, 1},
        {CHIP_BARTS, 135000, false, 15},   {CHIP_BARTS, 135001, false, 15},  {CHIP_CAYMAN, 100000, false, 8},
    };
    for (const ratio_case& c : ratios) {
        dev.family = c.family;
        EXPECT_EQ(cypress_mclk_ratio_index(&dev, c.mclk, c.strobe), c.index)
            << c.family << " " << c.mclk << (c.strobe ? " strobe" : "");
    }
    // The loop leaves the family at CAYMAN, whose base would turn the 90000 check below into 6
    // instead of 10.
    dev.family = CHIP_CYPRESS;
    eg.rv7xx.mclk_strobe_mode_threshold = 40000;
    // 30000 lies under the threshold, so the missing GDDR5 flag is what keeps the code at 0 here.
    // The flag is set after this check for that reason.
    EXPECT_EQ(cypress_strobe_mode_code(&dev, 30000), 0) << "no strobe code without GDDR5";
    eg.rv7xx.mem_gddr5 = true;
    // The threshold itself counts as strobe: (40000 - 10000) / 2500 is 12, joined with the strobe
    // bit 0x10. One unit more takes the other formula, (40001 - 40000) / 5000, which is 0 and
    // carries no strobe bit.
    EXPECT_EQ(cypress_strobe_mode_code(&dev, 40000), 0x10 | 12) << "at the threshold: strobe";
    EXPECT_EQ(cypress_strobe_mode_code(&dev, 40001), 0) << "above: the non-strobe ratio";
    EXPECT_EQ(cypress_strobe_mode_code(&dev, 90000), 10);
}

TEST(CypressDpmRules, MemoryPllBiasFollowsTheVcoAndReferenceClock)
{
    vazodu_device dev{};
    struct bias_case {
        uint32_t reference, whole;
        uint8_t code;
    };
    // The product of both inputs picks the code, from a different set of steps for each reference
    // clock: 10000 x 25 is 250000 and gives 0x5B, while 2700 x 93 is 251100 and gives 0x8B.
    // Neighbouring rows such as 51 and 50, or 93 and 92, sit on either side of a step. A zero
    // product falls to the lowest step, 0x4B for the 10000 reference and 0x6B for a zero
    // reference, which is also what 2700 x 55 yields.
    const bias_case cases[] = {
        {10000, 51, 0xC6}, {10000, 50, 0x9D}, {10000, 40, 0x6C}, {10000, 33, 0x2B}, {10000, 25, 0x5B},
        {10000, 16, 0x0A}, {10000, 12, 0x4B}, {10000, 0, 0x4B},  {2700, 93, 0x8B},  {2700, 92, 0xCC},
        {2700, 74, 0x9B},  {2700, 55, 0x6B},  {0, 1000, 0x6B},
    };
    for (const bias_case& c : cases) {
        dev.clock.mpll.reference_freq = c.reference;
        EXPECT_EQ(cypress_mpll_bias_code(&dev, c.whole), c.code) << c.reference << " x " << c.whole;
    }
}

TEST(CypressDpmRules, BurstTimes)
{
    vazodu_device dev{};
    evergreen_power_info eg{};
    dev.pm.dpm.priv = &eg;
    struct burst_case {
        bool gddr5;
        uint32_t sclk, mclk, burst;
    };
    // Here r is 4 x sclk divided by half of mclk in whole numbers, with 8 in place of 4 without
    // GDDR5. For 12500/20000 that is 50000 / 10000 = 5. Below 5 the result is 0, at 5 and 7 it is
    // r - 4, and from 8 on it is r / 2 up to 18. For 94999 r is 37 and halves to 18 unaided, while
    // 95000 gives 38, whose half of 19 is cut to 18. An mclk of 1 halves to 0, so it must be
    // caught before the division just like 0.
    const burst_case cases[] = {
        {true, 10000, 20000, 0},    // r = 4: below 5
        {true, 12500, 20000, 1},    // r = 5
        {true, 17500, 20000, 3},    // r = 7
        {true, 20000, 20000, 4},    // r = 8: r / 2
        {true, 94999, 20000, 18},   // r = 37
        {true, 95000, 20000, 18},   // r = 38: the cap
        {false, 10000, 20000, 4},   // r = 8 with the non-GDDR5 factor
        {true, 80000, 1, 0},        // no half memory clock to divide by
        {true, 80000, 0, 0},
        {true, 0, 0, 0},
    };
    for (const burst_case& c : cases) {
        eg.rv7xx.mem_gddr5 = c.gddr5;
        EXPECT_EQ(cypress_burst_time(&dev, c.sclk, c.mclk), c.burst) << c.sclk << "/" << c.mclk;
    }
}

TEST(CypressDpmRules, AVoltageTakesTheFirstStepAtOrAboveIt)
{
    voltage_step_table t{};
    // Both members start at 7, a value outside the table, so a failed lookup that wrote to its
    // output would show.
    rv770_smc_voltage_value v{7, 7};
    EXPECT_EQ(cypress_voltage_value(t, 900, &v), -22) << "an empty table";
    EXPECT_EQ(v.value, 7);
    t.count = 3;
    t.entries[0].value = 900;
    t.entries[1].value = 1000;
    t.entries[2].value = 1100;
    struct voltage_case {
        uint16_t want;
        int result;
        uint16_t value;
        uint8_t index;
    };
    // The output is shared by the cases and not reset between them. The last row therefore expects
    // the 1100 and index 2 left by the row before it: a voltage above the highest step fails and
    // leaves the output alone.
    for (const voltage_case& c : {voltage_case{800, 0, 900, 0}, voltage_case{900, 0, 900, 0},
                                  voltage_case{950, 0, 1000, 1}, voltage_case{1000, 0, 1000, 1},
                                  voltage_case{1100, 0, 1100, 2}, voltage_case{1101, -22, 1100, 2}}) {
        EXPECT_EQ(cypress_voltage_value(t, c.want, &v), c.result) << c.want;
        EXPECT_EQ(v.value, c.value) << c.want;
        EXPECT_EQ(v.index, c.index) << c.want;
    }
    // No entry reaches 60000, so the search cannot stop early on a match. It has to end at the
    // array's own size rather than at the claimed count.
    t.count = 1000;   // a count past the entries reads no further
    EXPECT_EQ(cypress_voltage_value(t, 60000, &v), -22);
}

// ---- on the board ----

class CypressDpm : public EvergreenPmBoard {};

TEST_P(CypressDpm, TableLocationsComeFromTheFirmwareHeader)
{
    // The header words are read from SMC SRAM, so the firmware has to be uploaded before the
    // locations can be fetched.
    ASSERT_EQ(rv770_upload_firmware(rdev), 0);
    ASSERT_EQ(cypress_get_table_locations(rdev), 0);
    EXPECT_EQ(eg->rv7xx.state_table_start, smc->sram_dword(0x10C));
    EXPECT_EQ(eg->rv7xx.soft_regs_start, smc->sram_dword(0x108));
    EXPECT_EQ(eg->mc_reg_table_start, smc->sram_dword(0x120));
    EXPECT_LT(eg->mc_reg_table_start, eg->rv7xx.sram_end);

    // A header word past the SRAM the driver may use, or no 16-bit address
    // at all, fails the step; what came before it stays as read.
    struct header_case {
        uint16_t word;
        uint32_t value;
        bool state_table_read;
    };
    // The rows follow the order in which the words are read: state table at 0x10C, soft registers
    // at 0x108, memory register table at 0x120. A bad first word leaves the state table location
    // untouched, while the later two fail after it has been read. 0x17100 needs 17 bits and would
    // turn into 0x7100 if it were cut to 16 before the range check.
    for (const header_case& c : {header_case{0x10C, 0x8000, false}, header_case{0x108, 0x17100, true},
                                 header_case{0x120, 0xFFFFFFFF, true}}) {
        SCOPED_TRACE(c.word);
        // A fresh upload restores the header word that the previous case overwrote, so one word at
        // a time is bad.
        ASSERT_EQ(rv770_upload_firmware(rdev), 0);
        // The value 1 marks a location as not yet read. Without it, the results of the successful
        // call above would hide a step that stopped early.
        eg->rv7xx.state_table_start = eg->rv7xx.soft_regs_start = 1;
        eg->mc_reg_table_start = 1;
        ASSERT_EQ(rv770_write_smc_sram_dword(rdev, c.word, c.value, eg->rv7xx.sram_end), 0);
        EXPECT_EQ(cypress_get_table_locations(rdev), -22);
        EXPECT_EQ(eg->rv7xx.state_table_start != 1, c.state_table_read);
        EXPECT_EQ(eg->mc_reg_table_start, 1u);
    }
}

// With no active CRTC the SMC hears of no display and every gap bit is set;
// a CRTC the slow select names that is off gives way to the lowest active.
TEST_P(CypressDpm, DisplayChangesReachTheSmc)
{
    start_smc();
    // Six CRTCs make bits 4 and 5 of the last case's mask valid, and put its slow select of 7
    // outside the range.
    rdev->num_crtc = 6;
    struct display_case {
        uint32_t active;
        int count;
        uint32_t slow_before, gap, slow_after;
        uint8_t message;
    };
    // The gap nibble follows the number of displays and not which CRTCs they use: none gives 0xF,
    // one gives 0xC, two give 0. The slow select stays at 2 when CRTC 2 is active and also when
    // nothing is active to replace it. It moves from 0 to 1 for mask 0x6 and from 7 to 4 for mask
    // 0x30. Message 94 reports a display and 93 reports none.
    const display_case cases[] = {
        {0x0, 0, 2, 0xF, 2, 93},
        {0x4, 1, 2, 0xC, 2, 94},
        {0x6, 2, 0, 0x0, 1, 94},
        {0x30, 2, 7, 0x0, 4, 94},
    };
    for (const display_case& c : cases) {
        SCOPED_TRACE(c.active);
        rdev->pm.dpm.new_active_crtcs = c.active;
        rdev->pm.dpm.new_active_crtc_count = c.count;
        // The upper half and the low 5 are both foreign to the expected gap: the 0xABCD must
        // survive the update and the 5 must be replaced. The 0x100 in the next register likewise
        // checks that bits outside the slow select are kept.
        set_reg(0x714, 0xABCD0005);
        set_reg(0x4FC, 0x100 | c.slow_before);
        cypress_dpm_display_configuration_changed(rdev);
        EXPECT_EQ(reg(0x714), 0xABCD0000 | c.gap);
        EXPECT_EQ(reg(0x4FC), 0x100 | c.slow_after);
        ASSERT_FALSE(smc->messages().empty());
        EXPECT_EQ(smc->messages().back(), c.message);
        EXPECT_EQ(smc->features().display, c.message == 94);
    }
    // With message 94 refused, its failure must come back to the caller. The call with false sends
    // 93, which the model still accepts.
    smc->refuse(94);
    EXPECT_EQ(cypress_notify_smc_display_change(rdev, true), -22);
    EXPECT_EQ(cypress_notify_smc_display_change(rdev, false), 0);
}

// The shared register steps, each judged by what the model holds after it.
TEST_P(CypressDpm, SharedRegisterStepsAsTheModelSeesThem)
{
    // The gating and spread spectrum steps depend on these settings, so they are switched on
    // before the table runs. With them off, a step could leave its register alone and the "on"
    // rows would not hold.
    eg->rv7xx.sclk_ss = eg->rv7xx.mclk_ss = true;
    eg->rv7xx.mgcgtssm = true;
    eg->ls_clock_gating = true;
    eg->sclk_deep_sleep = true;
    // Each preset holds the opposite of what the step should write, plus in some rows a
    // neighbouring bit that must survive. The mask limits the comparison to those bits.
    struct step_case {
        const char* name;
        void (*run)(vazodu_device*);
        uint32_t offset, preset, mask, expected;
    };
    // The two display gap rows together settle each bit: those set when starting from 0
    // (0x0D00000F) are forced on, bit 25 is forced off as the all-ones start shows, and the rest
    // keep their value. For sclk and mclk, "on" means clearing a bit, bit 0 of 0x644 and bit 5 of
    // 0x648, so the expected values look inverted. Memory spread is a two-bit field that must
    // become 1 when on and 0 when off, with the low 5 next to it preserved.
    const step_case cases[] = {
        {"start", cypress_start_dpm, 0x63C, 0x2, 0x3, 0x3},
        {"sclk on", [](vazodu_device* d) { cypress_sclk_control(d, true); }, 0x644, 0x81, 0x81, 0x80},
        {"sclk off", [](vazodu_device* d) { cypress_sclk_control(d, false); }, 0x644, 0x80, 0x81, 0x81},
        {"mclk on", [](vazodu_device* d) { cypress_mclk_control(d, true); }, 0x648, 0x21, 0x21, 0x01},
        {"mclk off", [](vazodu_device* d) { cypress_mclk_control(d, false); }, 0x648, 0x01, 0x21, 0x21},
        {"display gap", cypress_set_display_gap, 0x714, 0xFFFFFFFF, 0xFFFFFFFF, 0xFDFFFFFF},
        {"display gap from 0", cypress_set_display_gap, 0x714, 0, 0xFFFFFFFF, 0x0D00000F},
        {"spread on", [](vazodu_device* d) { cypress_spread_spectrum(d, true); }, 0x63C, 0, 1u << 23, 1u << 23},
        {"memory spread on", [](vazodu_device* d) { cypress_spread_spectrum(d, true); }, 0x61C, 0, 3u << 24,
         1u << 24},
        {"spread off", [](vazodu_device* d) { cypress_spread_spectrum(d, false); }, 0x63C, 1u << 23 | 1,
         1u << 23 | 1, 1},
        {"memory spread off", [](vazodu_device* d) { cypress_spread_spectrum(d, false); }, 0x61C,
         3u << 24 | 5, 3u << 24 | 5, 5},
        {"engine spread off", [](vazodu_device* d) { cypress_spread_spectrum(d, false); }, 0x790, 0x11, 0x11,
         0x10},
        {"gfx gating on", [](vazodu_device* d) { cypress_gfx_clock_gating(d, true); }, 0x644, 0, 0x4180,
         0x4080},
        {"gfx gating off", [](vazodu_device* d) { cypress_gfx_clock_gating(d, false); }, 0x644, 0x4080, 0x4180,
         0},
        {"mg gating on", [](vazodu_device* d) { cypress_mg_clock_gating(d, true); }, 0x2478, 0, 1u << 19,
         1u << 19},
        {"mg gating off", [](vazodu_device* d) { cypress_mg_clock_gating(d, false); }, 0x9150, 0, 0xFFFFFFFF,
         0x81F44BC0},
    };
    for (const step_case& c : cases) {
        set_reg(c.offset, c.preset);
        c.run(rdev);
        EXPECT_EQ(reg(c.offset) & c.mask, c.expected) << c.name;
    }
    // The last table row switched this gating off, so it is switched on again before the final
    // values are read. On chips other than CEDAR the result differs from the "off" value
    // 0x81F44BC0 in bits 21 and 22, which are now clear. CEDAR takes a value of its own.
    cypress_mg_clock_gating(rdev, true);
    const uint32_t want = GetParam().family == CHIP_CEDAR ? 0x46944040u : 0x81944BC0u;
    EXPECT_EQ(reg(0x9150), want);
    for (uint32_t r : {0x2648u, 0x264Cu, 0x2650u, 0x20B8u, 0x20BCu, 0x20C0u, 0x2478u, 0x15C0u})
        EXPECT_NE(reg(r) & (1u << 19), 0u) << std::hex << r;
}

INSTANTIATE_TEST_SUITE_P(Chips, CypressDpm, ::testing::ValuesIn(CHIPS), chip_name);

// ---- memory-controller register tables ----

class McRegTable : public EvergreenPmBoard {
protected:
    // A BIOS register table of `count` registers at the given dword indices
    // and two bands whose values differ only where `differs` says.
    static atom_mc_reg_table bios_table(const std::vector<uint16_t>& registers, uint32_t differs_mask = ~0u)
    {
        atom_mc_reg_table t{};
        // The count is stored even when it exceeds the slots filled below, which lets the limit
        // tests hand the builders a table that claims 33 registers without writing past the
        // arrays.
        t.last = uint8_t(registers.size());
        t.num_entries = 2;
        t.mc_reg_table_entry[0].mclk_max = 50000;
        t.mc_reg_table_entry[1].mclk_max = 100000;
        // A count past the BIOS table's 32 slots is kept as the count only.
        for (size_t j = 0; j < registers.size() && j < VBIOS_MC_REGISTER_ARRAY_SIZE; ++j) {
            // Just the second address is given, as a dword index. Finding the matching first
            // address is the builders' work, and the tests compare it separately.
            t.mc_reg_address[j].s1 = registers[j];
            // The column number in the low bits makes each value traceable to its register. The
            // upper half tells the bands apart, 0x1234 for the first and 0x5678 for the second
            // where they differ.
            t.mc_reg_table_entry[0].mc_data[j] = 0x12340000 + uint32_t(j);
            t.mc_reg_table_entry[1].mc_data[j] =
                (differs_mask >> j & 1) ? 0x56780000 + uint32_t(j) : 0x12340000 + uint32_t(j);
        }
        return t;
    }
    static std::vector<uint16_t> plain_registers(uint32_t n)
    {
        std::vector<uint16_t> r;
        for (uint32_t j = 0; j < n; ++j)
            r.push_back(uint16_t(0x2C00 / 4 + j));   // registers with no first-address mapping
        return r;
    }
    std::vector<uint8_t> image(uint32_t start, uint32_t bytes) const { return smc->sram(start, bytes); }
};

// Every channel is selected in turn and answers the request; a silent
// sequencer is waited out on the virtual clock and reported to the caller.
TEST_P(McRegTable, EveryChannelAnswersTheSequencerRequest)
{
    // The request is written before the wait, since the wait looks for an answer to a command that
    // is already pending. The same code goes to both.
    wreg(rdev, 0x2A68, 4);
    EXPECT_TRUE(cypress_wait_mc_sequencer_response(rdev, 4));
    // The wait steps through the channels in order, so the select fields still name the last one
    // afterwards. Cypress keeps its select in bits 8 to 10 of 0x20A0 and 0x20A4, the other chips
    // in bits 4 and 5 of 0x2000 and 0x25BC.
    const uint32_t last = GetParam().channels - 1;
    if (GetParam().family == CHIP_CYPRESS) {
        EXPECT_EQ((reg(0x20A0) >> 8) & 7, last);
        EXPECT_EQ((reg(0x20A4) >> 8) & 7, last);
    } else {
        EXPECT_EQ((reg(0x2000) >> 4) & 3, last);
        EXPECT_EQ((reg(0x25BC) >> 4) & 3, last);
    }
    seq->set_silent(true);
    wreg(rdev, 0x2A68, 10);
    EXPECT_FALSE(cypress_wait_mc_sequencer_response(rdev, 10));
}

// The Cypress builder copies the timing registers into the SMC's set,
// measures with the sequencer on S1 and leaves it on S0 again; a second
// switch to S0 has nothing to do.
TEST_P(McRegTable, CypressBuilderMeasuresOnS1AndReturnsToS0)
{
    // GDDR5 and this threshold put the boot state's low level, 40000, exactly on the strobe side.
    // The requests then carry a non-zero strobe code that can be told from a missing one.
    eg->rv7xx.mem_gddr5 = true;
    eg->rv7xx.mclk_strobe_mode_threshold = 40000;
    const uint32_t seconds[] = {0x28A0, 0x28A4, 0x28A8, 0x28AC, 0x28B4, 0x28B8, 0x28BC,
                                0x28C0, 0x2A0C, 0x2AAC, 0x2B44, 0x2A04, 0x2A08, 0x2A2C};
    // Entry i pairs with entry i of the list above. The last three registers have the same address
    // in both sets, so for them the copy leaves the value as it was.
    const uint32_t firsts[] = {0x2A6C, 0x2A70, 0x2A74, 0x2A78, 0x2B1C, 0x2B20, 0x2A7C,
                               0x2A80, 0x2A84, 0x2A88, 0x2B48, 0x2A04, 0x2A08, 0x2A2C};
    // A different value in each source register shows up a copy that went to the wrong target.
    for (uint32_t i = 0; i < 14; ++i)
        set_reg(seconds[i], 0xA0000000 | i);
    cypress_init_mc_reg_table(rdev);
    for (uint32_t i = 0; i < 14; ++i) {
        EXPECT_EQ(reg(firsts[i]), 0xA0000000 | i) << std::hex << firsts[i];
        EXPECT_EQ(eg->mc_reg_table.mc_reg_address[i].s0, firsts[i] / 4);
        EXPECT_EQ(eg->mc_reg_table.mc_reg_address[i].s1, seconds[i] / 4);
    }
    EXPECT_EQ(eg->mc_reg_table.last, 14);
    const uint8_t strobe = cypress_strobe_mode_code(rdev, boot_levels.low.mclk);
    EXPECT_EQ(strobe, 0x10 | 12);
    const std::vector<sim::gpu::mc_sequencer::request> requests = seq->requests();
    // There are two rounds of three requests: 4, then the switch, then 10. The switch is 5 on the
    // way to S1 and 6 on the way back to S0. The strobe code goes with the switch and with 10, so
    // it is not checked on 4.
    const uint8_t codes[] = {4, 5, 10, 4, 6, 10};
    ASSERT_EQ(requests.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(requests[i].code, codes[i]) << i;
        if (codes[i] != 4)
            EXPECT_EQ(requests[i].strobe, strobe) << i;
    }
    EXPECT_TRUE(seq->using_s0());
    EXPECT_FALSE(seq->memory_clock_suspended());
    atom_memory_clock_range_table ranges{};
    // The test repeats the range lookup for the board's own memory module, because whether a table
    // exists depends on the BIOS of the chip under test. Both outcomes are valid, and the builder
    // must agree with the lookup.
    const bool has_ranges =
        vazodu_atom_get_mclk_range_table(rdev, true, uint8_t(rv770_get_memory_module_index(rdev)), &ranges) == 0;
    EXPECT_EQ(eg->dynamic_ac_timing, has_ranges) << "no band table, no per-level sets";
    if (has_ranges)
        EXPECT_EQ(eg->mc_reg_table.num_entries, ranges.num_entries);

    // The sequencer is already on S0, so the count must stay at the six requests made by the
    // builder.
    cypress_switch_mc_to_s0(rdev, &boot_ps);
    EXPECT_EQ(seq->requests().size(), 6u);
}

// A sequencer that never answers and never switches holds nothing up.
TEST_P(McRegTable, ASilentSequencerDoesNotHoldTheBuilder)
{
    seq->set_silent(true);
    cypress_init_mc_reg_table(rdev);
    // The register list is filled in although no request was answered, so a timeout does not cut
    // the builder short.
    EXPECT_EQ(eg->mc_reg_table.last, 14);
    EXPECT_TRUE(seq->using_s0()) << "no switch happened";
}

// The BIOS builders' register lists: the derived write-control and PMG
// registers and their values, the first addresses, and the limits.
TEST_P(McRegTable, BiosTablesTakeTheDerivedRegistersWithinTheirLimits)
{
    // The derived entries take their upper halves from these live registers. Three different
    // patterns show which register fed which entry.
    set_reg(0x2A0C, 0xAAAA1111);
    set_reg(0x2AAC, 0xBBBB2222);
    set_reg(0x2B44, 0xCCCC3333);
    constexpr uint16_t MISC1 = 0x2A04 / 4, MISC3 = 0x2A08 / 4;
    struct limit_case {
        const char* what;
        bool cayman;
        uint32_t plain;
        bool misc1, misc3;
        bool ok;
        uint32_t last;
    };
    // MISC1 adds two derived registers and MISC3 adds one. BTC must stay below 16 in total: 13 + 2
    // = 15 passes, 14 + 2 = 16 fails, and 13 + 2 + 1 = 16 fails as well. CAYMAN may fill all 32:
    // 30 + 2 = 32 passes and 31 + 2 = 33 fails. The rows without MISC registers fail on the BIOS
    // count alone, before anything is added.
    const limit_case cases[] = {
        {"BTC: 13 with MISC1 ends at 15", false, 12, true, false, true, 15},
        {"BTC: 14 with MISC1 would reach 16", false, 13, true, false, false, 0},
        {"BTC: 13 with MISC1 and MISC3 would reach 16", false, 11, true, true, false, 0},
        {"BTC: 12 with MISC1 and MISC3 ends at 15", false, 10, true, true, true, 15},
        {"BTC: 17 from the BIOS", false, 17, false, false, false, 0},
        {"CAYMAN: 30 with MISC1 ends at 32", true, 29, true, false, true, 32},
        {"CAYMAN: 31 with MISC1 would pass 32", true, 30, true, false, false, 0},
        {"CAYMAN: 33 from the BIOS", true, 33, false, false, false, 0},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint16_t> regs = plain_registers(c.plain);
        // MISC1 goes to the front and MISC3 to the end, so the derived registers must be triggered
        // by address and not by position.
        if (c.misc1)
            regs.insert(regs.begin(), MISC1);
        if (c.misc3)
            regs.push_back(MISC3);
        const atom_mc_reg_table bios = bios_table(regs);
        if (c.cayman) {
            ni_mc_reg_table t{};
            ASSERT_EQ(ni_mc_reg_table_from_bios(rdev, bios, &t), c.ok);
            if (c.ok)
                EXPECT_EQ(t.last, c.last);
        } else {
            cypress_mc_reg_table t{};
            ASSERT_EQ(btc_mc_reg_table_from_bios(rdev, bios, &t), c.ok);
            if (c.ok)
                EXPECT_EQ(t.last, c.last);
        }
    }

    // The derived values and the first addresses.
    for (const bool gddr5 : {true, false}) {
        SCOPED_TRACE(gddr5 ? "GDDR5" : "DDR3");
        eg->rv7xx.mem_gddr5 = gddr5;
        // Four BIOS registers plus two derived from MISC1 and one from MISC3 give the count of 7
        // checked below. The derived ones follow the BIOS entries, at positions 4 to 6.
        atom_mc_reg_table bios = bios_table({MISC1, MISC3, 0x28A0 / 4, 0x28B0 / 4});
        // The halves of the MISC1 value differ because they go to different places: 0x9ABC into
        // the low half of entry 4 and 0x5678 into that of entry 5. The low half of MISC3, 0xDEF0,
        // goes into entry 6.
        bios.mc_reg_table_entry[1].mc_data[0] = 0x9ABC5678;
        bios.mc_reg_table_entry[1].mc_data[1] = 0x0000DEF0;
        cypress_mc_reg_table btc{};
        ASSERT_TRUE(btc_mc_reg_table_from_bios(rdev, bios, &btc));
        ASSERT_EQ(btc.last, 7);
        struct pair_case {
            uint16_t first, second;
        };
        // 0x28A0 has a separate first address, while 0x28B0 has none on BTC and so stands for
        // itself in both columns. The last three pairs belong to the derived registers.
        const pair_case pairs[] = {{0x2A04, 0x2A04}, {0x2A08, 0x2A08}, {0x2A6C, 0x28A0}, {0x28B0, 0x28B0},
                                   {0x2A84, 0x2A0C}, {0x2A88, 0x2AAC}, {0x2B48, 0x2B44}};
        for (uint32_t j = 0; j < 7; ++j) {
            EXPECT_EQ(btc.mc_reg_address[j].s0, pairs[j].first / 4) << j;
            EXPECT_EQ(btc.mc_reg_address[j].s1, pairs[j].second / 4) << j;
        }
        // Without GDDR5, bit 8 is also set in entry 5, which makes 0x5678 into 0x5778. The other
        // two derived entries do not change with the memory type.
        const uint32_t ddr3 = gddr5 ? 0 : 0x100;
        EXPECT_EQ(btc.mc_reg_table_entry[1].mc_data[4], 0xAAAA9ABCu);
        EXPECT_EQ(btc.mc_reg_table_entry[1].mc_data[5], 0xBBBB5678u | ddr3);
        EXPECT_EQ(btc.mc_reg_table_entry[1].mc_data[6], 0xCCCCDEF0u);
        EXPECT_EQ(btc.mc_reg_table_entry[0].mc_data[4], 0xAAAA1234u);
        ni_mc_reg_table ni{};
        ASSERT_TRUE(ni_mc_reg_table_from_bios(rdev, bios, &ni));
        EXPECT_EQ(ni.mc_reg_address[3].s0, 0x2B4C / 4) << "CAYMAN maps 0x28B0 too";
    }
}

// The 388-byte image: the valid registers' pairs, the initial and ACPI data
// sets, and one data set per driver level chosen by its memory clock; a
// switch rewrites the driver levels' sets only.
TEST_P(McRegTable, CypressImageHoldsTheBandOfEachLevel)
{
    start_smc();
    atom_mc_reg_table bios = bios_table(plain_registers(3), 0x5);   // registers 0 and 2 differ
    bios.num_entries = 3;
    bios.mc_reg_table_entry[0].mclk_max = 30000;
    bios.mc_reg_table_entry[1].mclk_max = 60000;
    bios.mc_reg_table_entry[2].mclk_max = 120000;
    // Register 1 must hold the same value in all three bands to stay unlisted. For j = 1 the
    // unsigned sum wraps round and leaves 0x12340001, the value the first two bands already have,
    // while registers 0 and 2 get 0x9ABC0000 and 0x9ABC0002.
    for (uint32_t j = 0; j < 3; ++j)
        bios.mc_reg_table_entry[2].mc_data[j] = 0x9ABC0000 + (j == 1 ? 0x12340000 - 0x9ABC0000 : 0) + j;
    ASSERT_TRUE(btc_mc_reg_table_from_bios(rdev, bios, &eg->mc_reg_table));
    EXPECT_EQ(eg->mc_reg_table.valid_flag, 0x5);

    ASSERT_EQ(cypress_populate_mc_reg_table(rdev, &boot_ps), 0);
    const uint32_t start = eg->mc_reg_table_start;
    std::vector<uint8_t> img = image(start, 388);
    // The image opens with the number of listed registers. From byte 4 follow up to 16 address
    // pairs of two big-endian halves each, and both halves are equal here because these registers
    // have no separate first address.
    EXPECT_EQ(img[0], 2);
    EXPECT_EQ(be(&img[4], 2), 0x2C00u / 4);
    EXPECT_EQ(be(&img[6], 2), 0x2C00u / 4);
    EXPECT_EQ(be(&img[8], 2), 0x2C08u / 4);
    EXPECT_EQ(be(&img[12], 4), 0u) << "only the valid registers are listed";
    // Data set n starts at 68 + 64 x n: 4 header bytes and 16 pairs of 4 bytes, then 16 dwords per
    // set. Five sets end at 68 + 320 = 388.
    auto set = [&](const std::vector<uint8_t>& v, int n, int j) { return be(&v[68 + 64 * n + 4 * j], 4); };
    // Boot levels: low 40000 (band 1), medium 90000 and high 120000 (band 2).
    const uint32_t band_of[] = {1, 0, 1, 2, 2};   // sets 0 to 4
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(set(img, n, 0), bios.mc_reg_table_entry[band_of[n]].mc_data[0]) << n;
        // Values are packed without gaps. Register 1 is skipped, so position 1 holds the value of
        // register 2 and position 2 is empty.
        EXPECT_EQ(set(img, n, 1), bios.mc_reg_table_entry[band_of[n]].mc_data[2]) << n;
        EXPECT_EQ(set(img, n, 2), 0u) << n;
    }
    EXPECT_EQ(be(smc->sram(eg->rv7xx.soft_regs_start + 0x64, 4).data(), 4), 1u);

    rv7xx_ps levels{};
    levels.low.mclk = 10000;     // at or below the first band
    // One unit above the first band's limit of 30000 is enough to move to band 1.
    levels.medium.mclk = 30001;
    levels.high.mclk = 200000;   // above every band: the last
    vazodu_ps next{};
    next.ps_priv = &levels;
    ASSERT_EQ(cypress_upload_mc_reg_table(rdev, &next), 0);
    const std::vector<uint8_t> after = image(start, 388);
    // The first 196 bytes are the 68 of header and addresses plus two sets of 64. The upload must
    // leave them exactly as the populate step wrote them.
    EXPECT_TRUE(std::equal(img.begin(), img.begin() + 196, after.begin())) << "header, initial and ACPI sets";
    const uint32_t new_band[] = {0, 1, 2};
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(set(after, 2 + n, 0), bios.mc_reg_table_entry[new_band[n]].mc_data[0]) << n;

    // One band: nothing differs, nothing is listed, every set is zero.
    bios.num_entries = 1;
    ASSERT_TRUE(btc_mc_reg_table_from_bios(rdev, bios, &eg->mc_reg_table));
    ASSERT_EQ(cypress_populate_mc_reg_table(rdev, &boot_ps), 0);
    EXPECT_EQ(image(start, 388), std::vector<uint8_t>(388, 0));

    // The image needs 388 bytes and 384 are left, so it would overrun by a single dword.
    eg->mc_reg_table_start = eg->rv7xx.sram_end - 384;   // the table would run past the SRAM end
    EXPECT_EQ(cypress_populate_mc_reg_table(rdev, &boot_ps), -22);
}

// CAYMAN's 2,692 bytes: registers past the sixteenth are never listed; one
// data set per level of the state, up to 18.
TEST_P(McRegTable, CaymanImageListsOnlyTheFirstSixteenRegisters)
{
    start_smc();
    // Registers 0 and 17 both differ between the bands, but 17 lies beyond the sixteen that can be
    // listed, so the valid mask must come out as 1.
    atom_mc_reg_table bios = bios_table(plain_registers(20), 1u << 0 | 1u << 17);
    ni_mc_reg_table t{};
    ASSERT_TRUE(ni_mc_reg_table_from_bios(rdev, bios, &t));
    EXPECT_EQ(t.valid_flag, 1);
    eg->mc_reg_table_start = 0x5000;
    // The size is 4 header bytes, 32 address pairs of 4 bytes and 20 sets of 128 bytes: 132 + 2560
    // = 2692. The 20 sets are the initial one, the ACPI one and 18 levels.
    std::vector<uint8_t> copy(2692);
    const uint32_t boot[] = {40000, 60000, 90000, 120000};
    ASSERT_EQ(ni_populate_mc_reg_table(rdev, t, boot, 4, copy.data()), 0);
    std::vector<uint8_t> img = image(0x5000, 2692);
    EXPECT_EQ(img, copy);
    EXPECT_EQ(img[0], 1);
    EXPECT_EQ(be(&img[4], 2), 0x2C00u / 4);
    auto set = [&](const std::vector<uint8_t>& v, int n) { return be(&v[132 + 128 * n], 4); };
    EXPECT_EQ(set(img, 0), bios.mc_reg_table_entry[0].mc_data[0]);
    EXPECT_EQ(set(img, 1), bios.mc_reg_table_entry[0].mc_data[0]);
    // With band limits of 50000 and 100000, the boot clock 40000 takes band 0, and 60000 and 90000
    // take band 1. 120000 is above both limits and falls back to the last band.
    const uint32_t band[] = {0, 1, 1, 1};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(set(img, 2 + k), bios.mc_reg_table_entry[band[k]].mc_data[0]) << k;
    // Four levels fill sets 2 to 5, so the next set has to be zero.
    EXPECT_EQ(set(img, 6), 0u);

    // The clocks are in falling order and there are fewer of them than at boot. Sets 2 and 3 must
    // swap to bands 1 and 0, and set 4 must keep its boot data.
    const uint32_t next[] = {120000, 10000};
    ASSERT_EQ(ni_upload_mc_reg_table(rdev, t, next, 2, copy.data()), 0);
    const std::vector<uint8_t> after = image(0x5000, 2692);
    // The first 388 bytes are the 132 of header and addresses plus the initial and ACPI sets of
    // 128 each, which an upload does not touch.
    EXPECT_TRUE(std::equal(img.begin(), img.begin() + 388, after.begin()));
    EXPECT_EQ(set(after, 2), bios.mc_reg_table_entry[1].mc_data[0]);
    EXPECT_EQ(set(after, 3), bios.mc_reg_table_entry[0].mc_data[0]);
    EXPECT_EQ(set(after, 4), set(img, 4)) << "levels past the new state's are left";
    // Nineteen levels are one more than the image has room for, and a state with no levels gives
    // the initial set no clock to choose a band by. Both are refused with -22.
    uint32_t many[19] = {};
    EXPECT_EQ(ni_upload_mc_reg_table(rdev, t, many, 19, copy.data()), -22);
    EXPECT_EQ(ni_populate_mc_reg_table(rdev, t, many, 0, copy.data()), -22);
}

INSTANTIATE_TEST_SUITE_P(Chips, McRegTable, ::testing::ValuesIn(CHIPS), chip_name);

}  // namespace
