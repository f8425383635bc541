// The device's clock record: what a legacy board without a PLL table falls
// back to (read from the model's PLL registers), what an ATOM board's table
// is completed with, the legacy engine clock programmed and read back, and
// the clock-gating sequences as the model's PLL registers end up.
#include <gtest/gtest.h>

#include "display/clocks.h"
#include "display/legacy_pll_regs.h"
#include "sim/bios/atom_tables.h"
#include "tests/display/atom_reader_fixture.h"
#include "tests/display/model_fixture.h"

namespace {

using namespace legacy_pll;

// ---- legacy boards ----

class LegacyClocks : public model_test::model_fixture {
protected:
    // The PLL dividers a legacy BIOS leaves behind: pixel PLL reference
    // divider 11, engine and memory PLLs on reference divider 12 with
    // feedback 96 (engine) and 64 (memory), the engine clock halved.
    void legacy_board(uint32_t family, uint32_t flags = 0)
    {
        // The dividers are written after boot. A test that loops over cases calls this for each
        // one, so whatever the previous case programmed into these four registers is replaced.
        boot("r100", family, flags);
        set_pll(PPLL_REF_DIV, 11);
        // One register holds both feedback dividers and the shared reference divider, so it is
        // written whole. With a reference of 2700, one feedback step is 2700 × 2 / 12 = 450 before
        // any post divider.
        set_pll(M_SPLL_REF_FB_DIV, SPLL_FB_DIV.make(96) | MPLL_FB_DIV.make(64) | M_SPLL_REF_DIV.make(12));
        set_pll(SCLK_CNTL, SCLK_SRC_SEL.make(SRC_SEL_DIV2));
        // With zero here the memory clock is expected to read back undivided: 64 × 450 = 28800.
        set_pll(MCLK_CNTL, 0);
    }
};

// Boots three families with identical dividers, so differences in the results come from the
// built-in reference clock and PLL limits of each family. The clocks themselves must be computed
// from the registers.
TEST_F(LegacyClocks, BoardsWithoutAPllTableTakeTheBuiltInValues)
{
    struct fallback_case {
        const char* name;
        uint32_t family, flags;
        uint32_t reference, in_min, in_max, out_min, out_max;
        uint32_t sclk, mclk;   // feedback × 2 × reference / 12, the engine's halved
    };
    // For the 2700 boards the engine clock is 96 × 2 × 2700 / 12 = 43200, halved to 21600. The IGP
    // case has a reference of 1432 and shows the rounding: 64 × 2 × 1432 / 12 is 15274.67,
    // expected as 15274, and the engine clock is 22912 / 2 = 11456.
    const fallback_case cases[] = {
        {"family 15", CHIP_RV410, 0, 2700, 100, 1350, 20000, 50000, 21600, 28800},
        {"family 12", CHIP_RV380, 0, 2700, 40, 500, 12500, 35000, 21600, 28800},
        {"family 16 IGP", CHIP_RS400, VAZODU_IS_IGP, 1432, 100, 1350, 20000, 50000, 11456, 15274},
    };
    for (const fallback_case& c : cases) {
        SCOPED_TRACE(c.name);
        legacy_board(c.family, c.flags);
        vazodu_get_clock_info(rdev.get());
        const vazodu_clock& k = rdev->clock;
        EXPECT_EQ(k.max_pixel_clock, 35000u);
        for (const vazodu_pll* p : {&k.p1pll, &k.p2pll, &k.spll, &k.mpll})
            EXPECT_EQ(p->reference_freq, c.reference);
        // Both pixel PLLs are expected to carry the 11 that the fixture put in PPLL_REF_DIV. Their
        // limits agree too, and only the largest post divider, checked below, tells them apart.
        for (const vazodu_pll* p : {&k.p1pll, &k.p2pll}) {
            EXPECT_EQ(p->reference_div, 11u);
            EXPECT_EQ(p->pll_in_min, c.in_min);
            EXPECT_EQ(p->pll_in_max, c.in_max);
            EXPECT_EQ(p->pll_out_min, c.out_min);
            EXPECT_EQ(p->pll_out_max, c.out_max);
        }
        EXPECT_EQ(k.p1pll.max_post_div, 16u);
        EXPECT_EQ(k.p2pll.max_post_div, 12u);
        EXPECT_EQ(k.spll.reference_div, 12u);
        EXPECT_EQ(k.mpll.reference_div, 12u);
        EXPECT_EQ(k.default_sclk, c.sclk);
        EXPECT_EQ(k.default_mclk, c.mclk);
        // Nothing has reprogrammed the clocks yet, so the current values must equal the defaults
        // just read.
        EXPECT_EQ(rdev->current_sclk, c.sclk);
        EXPECT_EQ(rdev->current_mclk, c.mclk);
    }
}

// A zero engine and memory reference divider would otherwise be a division by zero, so the clock
// reads as 0. The pixel PLL instead replaces an unusable divider with 12.
TEST_F(LegacyClocks, ZeroReferenceDividers)
{
    legacy_board(CHIP_RV410);
    set_pll(PPLL_REF_DIV, 1);
    // Writing the register with the engine feedback alone also clears the reference divider and
    // the memory feedback that legacy_board set.
    set_pll(M_SPLL_REF_FB_DIV, SPLL_FB_DIV.make(96));
    vazodu_get_clock_info(rdev.get());
    EXPECT_EQ(rdev->clock.p1pll.reference_div, 12u) << "below 2 is taken as 12";
    EXPECT_EQ(vazodu_legacy_get_engine_clock(rdev.get()), 0u);
    EXPECT_EQ(vazodu_legacy_get_memory_clock(rdev.get()), 0u);
    EXPECT_EQ(rdev->clock.default_sclk, 0u);
}

// Programs one clock per post divider 8, 4 and 2 and two with post divider 1, then checks the
// register fields and that the readback function agrees with them.
TEST_F(LegacyClocks, EngineClockProgrammedAndReadBack)
{
    struct engine_case {
        uint32_t clock;
        uint32_t src_sel, post;
        uint32_t vco_gain;
    };
    // Selector n stands for a post divider of 2 to the power n - 1, so 4 means 8. The VCO gain
    // follows the clock before that divider: 20000 × 4 = 80000 is still slow, while 50000 × 2 =
    // 100000 and 95000 × 1 are fast.
    const engine_case cases[] = {
        {10000, 4, 8, SPLL_PVG_SLOW},
        {20000, 3, 4, SPLL_PVG_SLOW},
        {50000, 2, 2, SPLL_PVG_FAST},
        {70000, 1, 1, SPLL_PVG_SLOW},
        {95000, 1, 1, SPLL_PVG_FAST},
    };
    for (const engine_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clock);
        legacy_board(CHIP_R300);
        // Fills the clock record first, because the engine clock setter takes the PLL's reference
        // frequency and divider from it.
        vazodu_get_clock_info(rdev.get());
        vazodu_legacy_set_engine_clock(rdev.get(), c.clock);
        EXPECT_EQ(SCLK_SRC_SEL.get(pll(SCLK_CNTL)), c.src_sel);
        EXPECT_EQ(SPLL_PVG.get(pll(SPLL_CNTL)), c.vco_gain);
        EXPECT_EQ(pll(SPLL_CNTL) & (SPLL_SLEEP | SPLL_RESET), 0u) << "the PLL runs again";
        EXPECT_TRUE(pll(CLK_PIN_CNTL) & CLK_PIN_SCLK_FORCE);
        EXPECT_EQ(M_SPLL_REF_DIV.get(pll(M_SPLL_REF_FB_DIV)), 12u);
        EXPECT_EQ(MPLL_FB_DIV.get(pll(M_SPLL_REF_FB_DIV)), 64u) << "the memory PLL is left alone";
        // The clock the programmed dividers make: reference × 2 × fb /
        // (ref div × post), within one feedback step of the request.
        const uint32_t fb = SPLL_FB_DIV.get(pll(M_SPLL_REF_FB_DIV));
        // The divisions truncate in this order, and the readback is compared exactly, so the order
        // matters. For a request of 10000, a feedback of 178 would give 80100 / 8 = 10012, inside
        // the allowed step of 450 / 8 = 56.
        const uint32_t made = 2700 * 2 * fb / 12 / c.post;
        // The larger value comes first in the subtraction because unsigned arithmetic would wrap
        // for a clock made below the request.
        EXPECT_LE(made > c.clock ? made - c.clock : c.clock - made, 2700 * 2 / 12 / c.post);
        EXPECT_EQ(vazodu_legacy_get_engine_clock(rdev.get()), made);
    }
}

// Without a usable reference no feedback divider can be computed, so the setter must return before
// it writes anything, rather than stop halfway with the PLL asleep or in reset.
TEST_F(LegacyClocks, EngineClockWithoutAReferenceLeavesThePllAlone)
{
    const struct {
        const char* name;
        uint32_t ref_freq, ref_div_register;
    } cases[] = {
        {"reference divider 0 in the record and the register", 2700, 0},
        {"reference clock 0", 0, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        legacy_board(CHIP_R300);
        // The record's divider is zeroed below in both cases, so this field decides whether a
        // divider can still be found. The second case leaves 12 here, which makes the zero
        // reference clock the reason to give up.
        set_pll(M_SPLL_REF_FB_DIV, SPLL_FB_DIV.make(96) | M_SPLL_REF_DIV.make(c.ref_div_register));
        rdev->clock.spll.reference_freq = c.ref_freq;
        rdev->clock.spll.reference_div = 0;
        // These are the four registers that the preceding test sees programmed on a successful
        // change.
        const uint32_t regs[] = {CLK_PIN_CNTL, M_SPLL_REF_FB_DIV, SPLL_CNTL, SCLK_CNTL};
        uint32_t before[4];
        for (int i = 0; i < 4; ++i)
            before[i] = pll(regs[i]);
        vazodu_legacy_set_engine_clock(rdev.get(), 20000);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(pll(regs[i]), before[i]) << "PLL register 0x" << std::hex << regs[i];
    }
}

// Starting from all zeros exposes the bits a sequence sets, and starting from all ones the bits it
// clears, so each expected value shows the effect of one direction.
TEST_F(LegacyClocks, ClockGatingSequences)
{
    struct reg_value {
        uint32_t reg, value;
    };
    struct gating_case {
        const char* name;
        uint32_t family, flags;
        int enable;
        uint32_t rev;
        uint32_t start;   // every PLL register before
        // Only the registers listed here are compared; a case says nothing about the others.
        std::vector<reg_value> after;
    };
    // On family 9, switching on from all ones clears bits 13 to 15 of SCLK_CNTL2, leaving
    // 0xFFFF1FFF, and switching off from zero sets the same three, giving 0xE000. Paired cases
    // that differ only in revision show that it selects the steps: on one CRTC, 0x30000 clears
    // bits 16 and 28 of SCLK_CNTL, which 0x20000 leaves set.
    const gating_case cases[] = {
        {"on, family 16", CHIP_RS400, 0, 1, 0, 0,
         {{SCLK_CNTL, 0x00887FF8}, {SCLK_MORE_CNTL, 0x7}, {VCLK_ECP_CNTL, 0xC0}, {PIXCLKS_CNTL, 0xFFEC0}}},
        {"off, family 16", CHIP_RS400, 0, 0, 0, 0xFFFFFFFF,
         {{SCLK_CNTL, 0xFFFFFFFF}, {VCLK_ECP_CNTL, 0xFF7FFF3F}, {PIXCLKS_CNTL, 0xFF70013F}}},
        // Both memory channels disabled by the BIOS: only the disable bit
        // is cleared, from a fresh read.
        {"on, family 11", CHIP_RV350, 0, 1, 0, 0xFFFFFFFF,
         {{SCLK_CNTL2, 0xFFFF1FFF}, {SCLK_CNTL, 0x01007FFF}, {SCLK_MORE_CNTL, 0xFFFFF8FF}, {MCLK_CNTL, 0xFFDFFFFF}}},
        {"off, family 11", CHIP_RV350, 0, 0, 0, 0,
         {{SCLK_CNTL2, 0xE000}, {SCLK_CNTL, 0xFEFF8000}, {SCLK_MORE_CNTL, 0x700}, {MCLK_CNTL, 0x1F0000}}},
        {"on, family 9", CHIP_R300, 0, 1, 0, 0xFFFFFFFF, {{SCLK_CNTL, 0xFFDFFFFF}, {SCLK_CNTL2, 0xFFFF1FFF}}},
        {"off, family 9", CHIP_R300, 0, 0, 0, 0, {{SCLK_CNTL, 0xFF8000}, {SCLK_CNTL2, 0xE000}}},
        {"on, family 0", CHIP_R100, 0, 1, 0, 0,
         {{CLK_PWRMGT_CNTL, 0x3000}, {CLK_PIN_CNTL, 0x8000}, {SCLK_CNTL, 0}, {PIXCLKS_CNTL, 0xF8C0},
          {VCLK_ECP_CNTL, 0xC0}, {SCLK_MORE_CNTL, 0}, {PLL_PWRMGT_CNTL, 0}}},
        {"on, family 6, early revision", CHIP_RV250, 0, 1, 0x10000, 0,
         {{SCLK_CNTL, 0x810000}, {SCLK_MORE_CNTL, 0x700}, {PLL_PWRMGT_CNTL, 0x100000}}},
        {"on, family 6, later revision", CHIP_RV250, 0, 1, 0x20000, 0,
         {{SCLK_CNTL, 0}, {SCLK_MORE_CNTL, 0}, {PLL_PWRMGT_CNTL, 0}}},
        {"off, family 3 IGP", CHIP_RV200, VAZODU_IS_IGP, 0, 0, 0xFFFFFFFF,
         {{MCLK_CNTL, 0xFFFAFFFF}, {PIXCLKS_CNTL, 0xFFFF073F}, {VCLK_ECP_CNTL, 0xFFFFFF3F}}},
        {"on, one CRTC, later revision", CHIP_RS100, VAZODU_SINGLE_CRTC, 1, 0x30000, 0xFFFFFFFF,
         {{SCLK_CNTL, 0xE090FFFF}}},
        {"on, one CRTC, revision 2", CHIP_RS100, VAZODU_SINGLE_CRTC, 1, 0x20000, 0xFFFFFFFF,
         {{SCLK_CNTL, 0xF091FFFF}}},
        {"off, one CRTC", CHIP_RS100, VAZODU_SINGLE_CRTC, 0, 0, 0, {{SCLK_CNTL, 0x1FFF0000}}},
    };
    // Every register named in a case's expected list must also appear here, or it would not begin
    // from the case's start value.
    constexpr uint32_t touched[] = {CLK_PIN_CNTL, VCLK_ECP_CNTL, SCLK_CNTL, MCLK_CNTL, CLK_PWRMGT_CNTL,
                                    PLL_PWRMGT_CNTL, SCLK_CNTL2, DYN_GATING_MORE_CNTL, PIXCLKS_CNTL, SCLK_MORE_CNTL};
    for (const gating_case& c : cases) {
        SCOPED_TRACE(c.name);
        boot("r100", c.family, c.flags);
        // The revision has to be in place before the gating call, since the sequence chosen
        // depends on it.
        gpu->set(CONFIG_CNTL, c.rev);
        for (uint32_t r : touched)
            set_pll(r, c.start);
        vazodu_legacy_set_clock_gating(rdev.get(), c.enable);
        for (const reg_value& v : c.after)
            EXPECT_EQ(pll(v.reg), v.value) << "PLL register 0x" << std::hex << v.reg;
    }
}

// ---- ATOM boards ----

class AtomClocks : public atom_test::atom_reader_fixture {};

uint32_t asic_engine_clock(vazodu_device*) { return 33300; }

// The firmware table gives reference clocks, output range and memory clock but no reference
// divider and a zero engine clock, so the test can tell values read from the table from those
// filled in afterwards.
TEST_F(AtomClocks, TableCompletedWithFixedLimitsAndFallbacks)
{
    sim::bios::firmware_info f;
    f.reference_clock = 2700;
    f.memory_reference_clock = 2700;
    f.min_pixel_pll_out = 60000;
    f.max_pixel_pll_out = 120000;
    f.engine_clock = 0;   // read through the family instead
    f.memory_clock = 120000;
    use(sim::bios::atom_rom().data_table(atom::DATA_FIRMWARE_INFO, sim::bios::firmware_info_table(1, 4, f)),
        CHIP_CYPRESS);
    rdev->is_atom_bios = true;
    vazodu_asic_ops asic{};
    // The hook returns 33300, a value absent from the table, so finding it in the record proves
    // the engine clock came through here.
    asic.pm.get_engine_clock = asic_engine_clock;
    rdev->asic = &asic;

    vazodu_get_clock_info(rdev.get());
    const vazodu_clock& k = rdev->clock;
    EXPECT_EQ(k.p1pll.reference_div, 12u) << "a reference divider below 2 is taken as 12";
    EXPECT_EQ(k.p2pll.reference_div, 12u);
    EXPECT_EQ(k.mpll.reference_div, k.spll.reference_div);

    struct limits_case {
        const char* name;
        const vazodu_pll& pll;
        uint32_t min_post, max_post, min_ref, max_ref, min_fb, max_fb;
    };
    // The display-clock PLL differs from the pixel PLLs only in its feedback limit, 4095 against
    // 2047. The engine and memory PLLs have their post divider pinned to 1.
    const limits_case limits[] = {
        {"pixel PLL 1", k.p1pll, 2, 127, 2, 1023, 4, 2047},
        {"pixel PLL 2", k.p2pll, 2, 127, 2, 1023, 4, 2047},
        {"display-clock PLL", k.dcpll, 2, 127, 2, 1023, 4, 4095},
        {"engine PLL", k.spll, 1, 1, 2, 255, 4, 255},
        {"memory PLL", k.mpll, 1, 1, 2, 255, 4, 255},
    };
    for (const limits_case& l : limits) {
        EXPECT_EQ(l.pll.min_post_div, l.min_post) << l.name;
        EXPECT_EQ(l.pll.max_post_div, l.max_post) << l.name;
        EXPECT_EQ(l.pll.min_ref_div, l.min_ref) << l.name;
        EXPECT_EQ(l.pll.max_ref_div, l.max_ref) << l.name;
        EXPECT_EQ(l.pll.min_feedback_div, l.min_fb) << l.name;
        EXPECT_EQ(l.pll.max_feedback_div, l.max_fb) << l.name;
        EXPECT_EQ(l.pll.best_vco, 0u) << l.name;
    }
    EXPECT_EQ(k.p1pll.max_frac_feedback_div, 9u);
    EXPECT_EQ(k.dcpll.max_frac_feedback_div, 9u);

    EXPECT_EQ(k.default_sclk, 33300u) << "an engine clock of 0 is asked of the family";
    EXPECT_EQ(k.default_mclk, 120000u);
    EXPECT_EQ(rdev->current_sclk, 33300u);
    EXPECT_EQ(rdev->current_mclk, 120000u);
}

}  // namespace
