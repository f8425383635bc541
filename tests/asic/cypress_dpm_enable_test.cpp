// Cypress DPM enable, switch and disable against the model on the discrete
// Evergreen chips: the 1,304-byte state table and the MC register table
// read back from where the SMC firmware's header puts them, with this
// test's own big-endian decoder, and held against the parsed states and the
// BIOS's dividers; the steps that stop a switch; what the enable refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asic/evergreen/cypress_dpm.h"
#include "asic/evergreen/mc_reg_table.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/clock_control.h"
#include "display/atom/output_info.h"
#include "sim/bios/atom_builder.h"
#include "tests/asic/evergreen_pm_board.h"

namespace {

using namespace evergreen_pm_test;

// Overlapping matches are counted, because the search resumes one character after each hit and not
// after its end. In "aaa" the part "aa" counts twice.
size_t count(const std::string& s, const std::string& part)
{
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1))
        ++n;
    return n;
}

// eg is null from the end of SetUp until a test has run the init. enable() fetches it again; a
// test that calls cypress_dpm_init directly has to do so with evergreen_get_pi.
class CypressDpmEnable : public EvergreenPmBoard {
protected:
    void SetUp() override
    {
        EvergreenPmBoard::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so this check is
        // what keeps the lines below from using a half-built board.
        if (HasFatalFailure())
            return;
        // The init makes its own record.
        rdev->pm.dpm.boot_ps = nullptr;
        // The pointer in the device goes before the record is freed, so nothing is left referring
        // to freed memory when the init stores its own.
        rdev->pm.dpm.priv = nullptr;
        kfree(eg);
        eg = nullptr;
    }
    // Runs the whole start-up in order and hands back the first error. If the init fails, its code
    // is returned at once, eg stays null and cypress_dpm_enable is not reached.
    int enable()
    {
        if (int r = cypress_dpm_init(rdev))
            return r;
        eg = evergreen_get_pi(rdev);
        rdev->pm.dpm.current_ps = rdev->pm.dpm.requested_ps = rdev->pm.dpm.boot_ps;
        cypress_dpm_setup_asic(rdev);
        return cypress_dpm_enable(rdev);
    }
    // The low three bits of a class are a number and are compared whole; the bits above them are
    // flags. So 5 finds a state of class 0x0D, since 0x0D & 7 is 5, while an argument above 7
    // finds a state sharing one of its bits. The first match wins, and null means there is none.
    vazodu_ps* by_class(uint32_t ui_or_class)
    {
        for (int i = 0; i < rdev->pm.dpm.num_ps; ++i) {
            const uint32_t c = rdev->pm.dpm.ps[i].class_;
            if ((c & 7) == ui_or_class || (ui_or_class > 7 && (c & ui_or_class)))
                return &rdev->pm.dpm.ps[i];
        }
        return nullptr;
    }
    // current_ps moves only when the switch succeeds. After a failure requested_ps still names the
    // refused state while current_ps names the one before it.
    int switch_to(vazodu_ps* ps)
    {
        rdev->pm.dpm.requested_ps = ps;
        const int r = cypress_dpm_set_power_state(rdev);
        if (r == 0)
            rdev->pm.dpm.current_ps = ps;
        return r;
    }
    // The firmware header's dword at 0x10C holds the table's SRAM address. It is read on each
    // call, so every offset below is relative to wherever the loaded firmware puts the table.
    uint32_t table_start() const { return smc->sram_dword(0x10C); }
    std::vector<uint8_t> state_bytes(uint32_t offset) const { return smc->sram(table_start() + offset, STATE_BYTES); }
    smc_state_image smc_state(uint32_t offset) const { return decode_state(state_bytes(offset)); }
    // The dword at 0x108 is the base of the soft registers; the value at base plus offset is four
    // bytes, high byte first.
    uint32_t soft_register(uint32_t offset) const { return be(smc->sram(smc->sram_dword(0x108) + offset, 4).data(), 4); }
};

// After an enable the SMC runs the initial state, built from the boot state's low level, and the
// driver slot holds the same bytes. A second enable has to be refused before it sends a single
// message.
TEST_P(CypressDpmEnable, EnableLeavesTheTableWhereTheHeaderSays)
{
    ASSERT_EQ(enable(), 0) << b->log();
    EXPECT_TRUE(smc->executing());
    EXPECT_NE(reg(0x63C) & 1, 0u);
    const rv7xx_pl& boot = rv770_get_ps(rdev->pm.dpm.boot_ps)->low;
    const smc_state_image initial = smc_state(TABLE_INITIAL);
    EXPECT_EQ(initial.flags & 1, 1);
    for (const smc_level_image& l : initial.levels) {
        EXPECT_EQ(l.arb, 10);
        EXPECT_EQ(l.mc_set, 0);
        EXPECT_EQ(l.sclk_words[5], boot.sclk);
        EXPECT_EQ(l.mclk_words[8], boot.mclk);
        EXPECT_EQ(l.a_t, 0x0000FFFFu);
        EXPECT_EQ(l.b_sp, reg(0x6D0));
        // At least, not equal: where voltage control is on, a level gets the first step that
        // reaches its voltage, which may lie above the request.
        EXPECT_GE(l.vddc, boot.vddc);
        EXPECT_EQ(l.mvdd, 0xFFFF);
    }
    const smc_state_image acpi = smc_state(TABLE_ACPI);
    EXPECT_EQ(acpi.flags & 1, 0);
    for (const smc_level_image& l : acpi.levels) {
        EXPECT_EQ(l.arb, 10);
        // With dynamic AC timing the MC register sets are shared out by state: 0 for the initial
        // state, 1 for ACPI, and 2 to 4 for the driver state's three levels. Without it all of
        // them name set 0.
        EXPECT_EQ(l.mc_set, eg->dynamic_ac_timing ? 1 : 0);
        EXPECT_EQ(l.sclk_words[5], 0u);
        EXPECT_EQ(l.mclk_words[8], 0u);
        EXPECT_EQ(l.sclk_words[0] & 0xB, 0xBu) << "the engine PLL held in reset";
        EXPECT_EQ(l.sclk_words[1] & 0x1FF, 4u);
        EXPECT_EQ(l.mclk_words[0] >> 31, 0u);
        EXPECT_EQ(l.mclk_words[1] & 0x03000000, 0x03000000u);
        EXPECT_EQ(l.mclk_words[5] & 0xFF000000, 0xFF000000u);
    }
    EXPECT_EQ(state_bytes(TABLE_DRIVER), state_bytes(TABLE_INITIAL));
    EXPECT_EQ(smc->sram(table_start() + 1024, STATE_BYTES), std::vector<uint8_t>(STATE_BYTES, 0)) << "no ULV";
    const std::vector<uint8_t> head = smc->sram(table_start(), 184);
    EXPECT_EQ((head[1] >> 2) & 1, eg->rv7xx.mem_gddr5 ? 1 : 0);
    EXPECT_EQ(soft_register(0x90), 170u);
    EXPECT_EQ(soft_register(0x68), 1u);
    EXPECT_EQ(soft_register(0x78), REFERENCE_CLOCK * 460 / 100);
    EXPECT_EQ(soft_register(0x64), eg->dynamic_ac_timing ? 1u : 0u);
    EXPECT_FALSE(smc->features().display) << "the enable tells the SMC of no display";
    const sim::gpu::smc_state running = smc->running_state();
    ASSERT_TRUE(running.valid);
    EXPECT_EQ(running.table_offset, TABLE_INITIAL);
    EXPECT_TRUE(seq->using_s0());
    // The count is taken before the second enable, so an equal count afterwards shows that the
    // refusal came before any traffic to the SMC.
    const size_t messages = smc->messages().size();
    EXPECT_EQ(cypress_dpm_enable(rdev), -22) << "twice";
    EXPECT_EQ(smc->messages().size(), messages);
}

// A switch uploads the driver state and its MC register sets, sets the burst
// times and has the SMC run it; disable stops it all and a new enable works.
TEST_P(CypressDpmEnable, SwitchesThenDisable)
{
    ASSERT_EQ(enable(), 0) << b->log();
    for (const uint32_t ui : {DPM_CLASSIFICATION_UI_PERFORMANCE, DPM_CLASSIFICATION_UI_BATTERY}) {
        SCOPED_TRACE(ui);
        vazodu_ps* ps = by_class(ui);
        ASSERT_NE(ps, nullptr);
        ASSERT_EQ(switch_to(ps), 0) << b->log();
        const rv7xx_ps* want = rv770_get_ps(ps);
        // The order matters: index i here is also the index of the level in the SMC's table and in
        // the running state.
        const rv7xx_pl* levels[] = {&want->low, &want->medium, &want->high};
        const smc_state_image driver = smc_state(TABLE_DRIVER);
        const sim::gpu::smc_state running = smc->running_state();
        EXPECT_EQ(running.table_offset, TABLE_DRIVER);
        uint32_t burst = 0;
        for (int i = 0; i < 3; ++i) {
            const smc_level_image& l = driver.levels[i];
            // Arbiter set 10 belongs to the initial and ACPI states, so the driver's levels take
            // 11, 12 and 13.
            EXPECT_EQ(l.arb, 11 + i);
            EXPECT_EQ(l.mc_set, eg->dynamic_ac_timing ? 2 + i : 0);
            EXPECT_EQ(l.watermark, i == 2 ? 1 : 0);
            EXPECT_EQ(l.sclk_words[5], levels[i]->sclk);
            EXPECT_EQ(l.mclk_words[8], levels[i]->mclk);
            EXPECT_GE(l.vddc, levels[i]->vddc);
            EXPECT_EQ(l.gen2xsp, levels[i]->flags & 1);
            EXPECT_EQ(running.levels[i].sclk, levels[i]->sclk);
            // The arbiter's burst time of the level, as the rule reads.
            const uint32_t r = 4 * (eg->rv7xx.mem_gddr5 ? 1 : 2) * levels[i]->sclk / (levels[i]->mclk / 2);
            // The ratio is an integer. On GDDR5 an engine clock of 72500 and a memory clock of
            // 100000 give 290000 / 50000 = 5, so the time is 1. The pieces join without a jump: 7
            // gives 3, 8 gives 4, and from 38 on the time stays at 18.
            const uint32_t t = r < 5 ? 0 : r < 8 ? r - 4 : r < 38 ? r / 2 : 18;
            // Each level has five bits: 5-9 for low, 10-14 for medium, 15-19 for high. The mask
            // 0xFFFE0 covers exactly these, so the field in bits 0-4 is left out of the
            // comparison.
            burst |= t << (5 + 5 * i);
        }
        EXPECT_EQ(reg(0x2808) & 0xFFFE0, burst);
    }
    cypress_dpm_disable(rdev);
    EXPECT_EQ(reg(0x63C) & 1, 0u);
    EXPECT_FALSE(smc->executing());
    EXPECT_TRUE(seq->using_s0());
    cypress_dpm_disable(rdev);   // nothing to do
    // The last switch left the battery state current, while an enable starts from the boot state.
    // The fixture's enable() is not used here because it would run the init a second time.
    rdev->pm.dpm.current_ps = rdev->pm.dpm.requested_ps = rdev->pm.dpm.boot_ps;
    EXPECT_EQ(cypress_dpm_enable(rdev), 0) << b->log();
    EXPECT_TRUE(smc->executing());
}

// A message the SMC refuses stops the switch at its step with that step's
// one line; nothing the later steps would upload reaches the SMC.
TEST_P(CypressDpmEnable, ARefusedMessageStopsTheSwitchAtItsStep)
{
    struct refuse_case {
        uint8_t message;
        const char* line;
        bool uploaded;
    };
    // The order of the steps shows in the last column: the level restriction and the halt come
    // before the upload, so the driver slot must keep its bytes, while the resume comes after it,
    // so the new state is already there.
    const refuse_case cases[] = {
        {0x41, "DRM Error rv770_restrict_performance_levels_before_switch failed\n", false},
        {0x10, "DRM Error rv770_halt_smc failed\n", false},
        {0x11, "DRM Error rv770_resume_smc failed\n", true},
    };
    for (const refuse_case& c : cases) {
        SCOPED_TRACE(c.line);
        // A refusal lasts: each case on a board of its own.
        if (&c != cases) {
            // The framework calls SetUp and TearDown once per test, so the pair is run by hand
            // between cases. The framework's own TearDown then closes the last board.
            TearDown();
            b.reset();
            SetUp();
            ASSERT_FALSE(HasFatalFailure());
        }
        ASSERT_EQ(enable(), 0) << b->log();
        vazodu_ps* perf = by_class(DPM_CLASSIFICATION_UI_PERFORMANCE);
        ASSERT_NE(perf, nullptr);
        const std::vector<uint8_t> before = state_bytes(TABLE_DRIVER);
        // Counted after the enable and before the refusal, so lines already in the log don't
        // matter and the switch must add exactly one.
        const size_t lines = count(b->log(), "failed\n");
        smc->refuse(c.message);
        EXPECT_EQ(switch_to(perf), -22);
        const std::string log = b->log();
        EXPECT_EQ(count(log, c.line), 1u) << log;
        EXPECT_EQ(count(log, "failed\n"), lines + 1) << log;
        EXPECT_EQ(state_bytes(TABLE_DRIVER) != before, c.uploaded);
        EXPECT_NE(smc->messages().back(), 0x20) << "no switch to the driver state";
        EXPECT_EQ(smc->running_state().table_offset, TABLE_INITIAL);
    }
}

// Tables of the driver's copy of the BIOS a test breaks: the power table's
// states and the spread-spectrum settings.
struct bios_tables {
    uint8_t* pp = nullptr;        // the power table
    uint8_t* ss = nullptr;        // the internal spread-spectrum table

    // The image is copied only to look up the offsets; the pointers lead into the driver's own
    // copy, so a write through them changes what the driver parses next. An offset of 0 leaves the
    // pointer null, and the methods below don't check for that.
    explicit bios_tables(vazodu_device* rdev)
    {
        const std::vector<uint8_t> image(rdev->bios, rdev->bios + rdev->bios_size);
        if (const uint16_t at = sim::bios::atom_rom::data_table_offset(image, atom::DATA_POWERPLAY_INFO))
            pp = rdev->bios + at;
        if (const uint16_t at = sim::bios::atom_rom::data_table_offset(image, atom::DATA_ASIC_INTERNAL_SS_INFO))
            ss = rdev->bios + at;
    }
    // The rate of every memory-clock entry of the spread-spectrum table.
    void set_memory_ss_rate(uint16_t rate) const
    {
        // The table's first word is its size, low byte first, and 12-byte entries follow a 4-byte
        // header. The bound admits whole entries only: a size of 40 gives entries at 4, 16 and 28.
        const uint32_t size = ss[0] | ss[1] << 8;
        for (uint32_t e = 4; e + 12 <= size; e += 12) {
            if (ss[e + 8] == ASIC_INTERNAL_MEMORY_SS) {
                ss[e + 6] = uint8_t(rate);
                ss[e + 7] = uint8_t(rate >> 8);
            }
        }
    }
    // The non-clock entry of state i: its classification is the first word.
    uint8_t* non_clock(size_t i) const
    {
        // Two steps: the word at 9 locates the state array, whose entries are pp[6] bytes apart,
        // and the entry's first byte is an index into the non-clock array at the word at 13, with
        // stride pp[8]. States with the same index share one non-clock entry.
        const uint8_t* entry = pp + (pp[9] | pp[10] << 8) + i * pp[6];
        return pp + (pp[13] | pp[14] << 8) + entry[0] * pp[8];
    }
    size_t states() const { return pp[5]; }
};

// Without a usable boot state the init fails and the enable finds nothing to
// run.
TEST_P(CypressDpmEnable, NoBootStateLeavesDpmOff)
{
    const std::vector<uint8_t> pristine(rdev->bios, rdev->bios + rdev->bios_size);
    bios_tables t(rdev);
    ASSERT_NE(t.pp, nullptr);
    for (size_t i = 0; i < t.states(); ++i)
        t.non_clock(i)[0] &= ~DPM_CLASSIFICATION_BOOT;
    // The error comes from the init, so eg is still null here and must not be used in the checks.
    EXPECT_EQ(enable(), -22);
    EXPECT_EQ(rdev->pm.dpm.boot_ps, nullptr);
    EXPECT_EQ(rdev->pm.dpm.num_ps, 0);
    EXPECT_FALSE(smc->executing());
    std::memcpy(rdev->bios, pristine.data(), pristine.size());
}

// The memory-clock record against the BIOS's own dividers for the clock.
TEST_P(CypressDpmEnable, MemoryClockRecordFromTheBiosDividers)
{
    ASSERT_EQ(cypress_dpm_init(rdev), 0) << b->log();
    eg = evergreen_get_pi(rdev);
    // The low 18 bits are filled with ones so that a divider field the builder merely ORs in,
    // without clearing it first, shows up as a wrong value.
    eg->rv7xx.clk_regs.mpll_ad_func_cntl = 0xC0080000 | 0x3FFFF;   // only the kept bits survive
    eg->rv7xx.clk_regs.mpll_dq_func_cntl = 0x40000000;
    eg->rv7xx.clk_regs.mclk_pwrmgt_cntl = 0x1F | 0xFF00 | 0x40000;
    eg->rv7xx.clk_regs.dll_cntl = 0x1234;
    struct mclk_case {
        bool gddr5, strobe, dll_on, pdiv_one;
        uint32_t mclk;
    };
    const mclk_case cases[] = {
        {true, true, true, false, 30000},
        {true, false, false, false, 90000},
        {true, false, true, true, 90000},   // 0x2A64 bit 27: post divider 1 without strobe
        {true, true, true, true, 30000},    // ... but not in strobe mode
        {false, true, true, false, 40000},
    };
    for (const mclk_case& c : cases) {
        SCOPED_TRACE(c.mclk * 10 + c.strobe);
        // The memory type is overridden in the record, so both the GDDR5 path and the other one
        // run on each chip, whatever its board carries.
        eg->rv7xx.mem_gddr5 = c.gddr5;
        set_reg(0x2A64, c.pdiv_one ? 1u << 27 : 0);
        atom_clock_dividers d{};
        ASSERT_EQ(vazodu_atom_get_clock_dividers(rdev, 1, c.mclk, c.strobe, &d), 0);
        rv770_smc_mclk_value m{};
        ASSERT_EQ(cypress_build_smc_mclk(rdev, c.mclk, &m, c.strobe, c.dll_on), 0);
        // The feedback divider carries 14 fraction bits below 12 whole bits: 0x12C001 is 75 whole
        // and a fraction of 1.
        const uint32_t whole = (d.fb_div >> 14) & 0xFFF, fraction = d.fb_div & 0x3FFF;
        const uint32_t pd = (c.pdiv_one && !c.strobe) ? 1 : d.post_div;
        EXPECT_EQ(m.mpll_ad_func_cntl & 0xC0080000, 0xC0080000u);
        EXPECT_EQ(m.mpll_ad_func_cntl & 0x7F, whole & 0x7F);
        EXPECT_EQ((m.mpll_ad_func_cntl >> 7) & 0x1F, d.ref_div & 0x1F);
        EXPECT_EQ((m.mpll_ad_func_cntl >> 12) & 0x7, fraction & 0x7);
        EXPECT_EQ((m.mpll_ad_func_cntl >> 17) & 0x3, pd & 0x3) << "bit 19 above it is the saved word's";
        EXPECT_EQ((m.mpll_ad_func_cntl >> 20) & 0xFF, cypress_mpll_bias_code(rdev, whole));
        EXPECT_EQ((m.mpll_ad_func_cntl_2 >> 29) & 1, d.vco_mode ? 1u : 0u);
        if (c.gddr5) {
            // 0x3FF7FFFF strips the AD word's kept bits 31, 30 and 19, leaving the dividers and
            // the bias. Bit 31 of the DQ word is compared separately because it follows the strobe
            // mode.
            EXPECT_EQ(m.mpll_dq_func_cntl & 0x7FFFFFFF, (m.mpll_ad_func_cntl & 0x3FF7FFFF) | 0x40000000)
                << "the same dividers over the DQ word's own kept bits";
            EXPECT_EQ(m.mpll_dq_func_cntl >> 31, c.strobe ? 0u : 1u);
        } else {
            EXPECT_EQ(m.mpll_dq_func_cntl, 0x40000000u) << "DQ stays as saved";
        }
        EXPECT_EQ(m.mclk_pwrmgt_cntl & 0x1F, rv740_get_dll_speed(c.gddr5, c.mclk));
        EXPECT_EQ((m.mclk_pwrmgt_cntl >> 8) & 0xFF, c.dll_on ? 0xFFu : 0u);
        EXPECT_EQ(m.mclk_pwrmgt_cntl & 0x40000, 0x40000u);
        EXPECT_EQ(m.dll_cntl, 0x1234u);
        EXPECT_EQ(m.mclk_value, c.mclk);
    }
}

// The memory PLL's spread from the BIOS's setting for the clock; a setting
// whose rate is 0, or so large that clk_s is 0, leaves the saved words.
TEST_P(CypressDpmEnable, MemorySpreadSpectrumFromTheBios)
{
    ASSERT_EQ(cypress_dpm_init(rdev), 0) << b->log();
    eg = evergreen_get_pi(rdev);
    ASSERT_TRUE(eg->rv7xx.mclk_ss) << "the board's BIOS has a memory spread";
    // Both spread fields start as all ones, the low 26 bits here and the low 12 in the next word,
    // so a word left as saved can be told from one that was written.
    eg->rv7xx.clk_regs.mpll_ss1 = 0xFC000000 | 0x3FFFFFF;
    eg->rv7xx.clk_regs.mpll_ss2 = 0xABCDE000 | 0xFFF;
    const uint32_t mclk = 90000;
    atom_clock_dividers d{};
    ASSERT_EQ(vazodu_atom_get_clock_dividers(rdev, 1, mclk, false, &d), 0);
    set_reg(0x2A64, 0);
    vazodu_ss_info info{};
    ASSERT_TRUE(vazodu_atom_get_asic_ss_info(rdev, &info, ASIC_INTERNAL_MEMORY_SS, mclk * d.post_div));
    ASSERT_NE(info.rate, 0);
    const uint32_t whole = (d.fb_div >> 14) & 0xFFF, fraction = d.fb_div & 0x3FFF;
    // For example, a reference of 2700, a decoded divider of 1 and a rate of 30 give 13500 / 30 =
    // 450.
    const uint32_t clk_s =
        rdev->clock.mpll.reference_freq * 5 / (rv740_get_decoded_reference_divider(d.ref_div) * info.rate);
    ASSERT_NE(clk_s, 0u);
    // Worked in 64 bits, since a whole part of 4095 with a percentage of 100 already passes 32.
    // With 75 whole, a fraction of 1, a percentage of 50 and clk_s 450 it is 1230848 * 50 / 281250
    // = 218.
    const uint64_t clk_v = (uint64_t(fraction) * 2048 + uint64_t(whole) * 16384) * info.percentage / (clk_s * 625ull);
    rv770_smc_mclk_value m{};
    ASSERT_EQ(cypress_build_smc_mclk(rdev, mclk, &m, false, true), 0);
    EXPECT_EQ(m.mpll_ss, 0xFC000000 | uint32_t(clk_v & 0x3FFFFFF));
    EXPECT_EQ(m.mpll_ss2, 0xABCDE000 | clk_s);

    const std::vector<uint8_t> pristine(rdev->bios, rdev->bios + rdev->bios_size);
    // A rate so large the step count clk_s comes to 0 divides by nothing.
    ASSERT_EQ(rdev->clock.mpll.reference_freq * 5 / (rv740_get_decoded_reference_divider(d.ref_div) * 0xFFFFu), 0u);
    for (const uint16_t rate : {0, 0xFFFF}) {
        SCOPED_TRACE(rate);
        // This takes effect without a new init because the builder looks the setting up in the
        // BIOS copy on each call.
        bios_tables(rdev).set_memory_ss_rate(rate);
        ASSERT_EQ(cypress_build_smc_mclk(rdev, mclk, &m, false, true), 0);
        EXPECT_EQ(m.mpll_ss, 0xFC000000 | 0x3FFFFFFu);
        EXPECT_EQ(m.mpll_ss2, 0xABCDE000 | 0xFFFu);
    }
    std::memcpy(rdev->bios, pristine.data(), pristine.size());
}

// Level voltages from the step tables; a level no step reaches fails the
// upload, and nothing reaches the SMC.
TEST_P(CypressDpmEnable, ALevelAboveEveryVoltageStepUploadsNothing)
{
    ASSERT_EQ(enable(), 0) << b->log();
    vazodu_ps* perf = by_class(DPM_CLASSIFICATION_UI_PERFORMANCE);
    ASSERT_NE(perf, nullptr);
    rv7xx_ps* ps = rv770_get_ps(perf);
    eg->rv7xx.voltage_control = true;
    eg->vddci_control = true;
    eg->vddc_voltage_table.count = 3;
    eg->vddc_voltage_table.entries[0].value = 950;
    eg->vddc_voltage_table.entries[1].value = 1050;
    eg->vddc_voltage_table.entries[2].value = 1200;
    eg->vddci_voltage_table.count = 2;
    eg->vddci_voltage_table.entries[0].value = 1000;
    eg->vddci_voltage_table.entries[1].value = 1100;
    ps->low.vddc = 900;
    ps->medium.vddc = 1050;
    ps->high.vddc = 1100;
    ps->low.vddci = 900;
    ps->medium.vddci = 1050;
    ps->high.vddci = 1100;
    ASSERT_EQ(cypress_upload_sw_state(rdev, perf), 0);
    const smc_state_image s = smc_state(TABLE_DRIVER);
    // Each level takes the first step not below it: 900 goes up to 950, 1050 matches exactly, and
    // 1100 goes up to 1200. For vddci, 1050 and 1100 both land on 1100.
    const uint16_t vddc[] = {950, 1050, 1200}, vddci[] = {1000, 1100, 1100};
    const uint8_t vddc_index[] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.levels[i].vddc, vddc[i]) << i;
        EXPECT_EQ(s.levels[i].vddc_index, vddc_index[i]) << i;
        EXPECT_EQ(s.levels[i].vddci, vddci[i]) << i;
    }
    // Taken after the good upload, so one comparison at the end covers all three failures.
    const std::vector<uint8_t> before = state_bytes(TABLE_DRIVER);
    ps->high.vddci = 1101;
    EXPECT_EQ(cypress_upload_sw_state(rdev, perf), -22);
    // Put back within reach, so that the next failure can only come from vddc.
    ps->high.vddci = 1100;
    ps->medium.vddc = 1201;
    EXPECT_EQ(cypress_upload_sw_state(rdev, perf), -22);
    eg->vddc_voltage_table.count = 0;
    // 1000 would have been reached by the 1050 step, so it is the empty table that fails the
    // upload and not the level.
    ps->medium.vddc = 1000;
    EXPECT_EQ(cypress_upload_sw_state(rdev, perf), -22) << "voltage control over an empty table";
    EXPECT_EQ(state_bytes(TABLE_DRIVER), before);
}

// Each test above runs once for each entry of CHIPS, so an expectation that depends on the memory
// type or on AC timing has to be read from eg and not fixed.
INSTANTIATE_TEST_SUITE_P(Chips, CypressDpmEnable, ::testing::ValuesIn(CHIPS), chip_name);

}  // namespace
