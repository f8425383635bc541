// SI PowerTune: the 32.32 arithmetic against a double reference (with the
// edges where a plain implementation overflows or divides by zero), the
// leakage estimate, and on tahiti's model the CAC, DTE and TDP tables as the
// SMC's SRAM holds them (read back through the SMC window with the test's
// own big-endian decoder), the per-level containment and SQ fields, the
// CAC, DTE and containment messages, and the hardware CAC manager's register
// sequences on the model's SMC registers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/si/powertune_regs.h"
#include "asic/si/si_dpm.h"
#include "asic/si/si_fixed.h"
#include "asic/si/si_powertune.h"
#include "asic/si/smc.h"
#include "device/asic.h"
#include "device/vazodu.h"
#include "tests/asic/si_fixture.h"

namespace {

// One in 32.32 fixed point: the upper 32 bits hold the integer part and the lower 32 the fraction,
// so 1.0 is stored as 4294967296 and the smallest step is about 2.3e-10. The absolute tolerances
// below are small multiples of that step.
constexpr double TWO32 = 4294967296.0;
double real(si_fixed v) { return double(v) / TWO32; }
// Rounds to the nearest step, unlike si_fixed_from_fraction, which truncates. The magnitude has to
// stay below 2^31, since llround has no defined result once the scaled value leaves 64 bits; fx(1
// << 20), for example, is 2^52.
si_fixed fx(double v) { return si_fixed(std::llround(v * TWO32)); }
// Saturation is symmetric: the negative bound the tests expect is -SAT, not the most negative
// 64-bit value.
constexpr si_fixed SAT = SI_FIXED_MAX;

// ---------------------------------------------------------------- SiFixed

TEST(SiFixed, FromFractionIsTheTruncatedQuotient)
{
    struct fraction_case {
        int64_t n, d;
    };
    // Both signs of numerator and denominator, plus fractions in units of 1e-8 like the leakage
    // coefficients. 0x7FFFFFFF over 1 is the largest whole number that still fits without
    // saturating.
    const fraction_case cases[] = {
        {1, 3}, {-7, 2}, {2, 3}, {4513710, 100000000}, {-1270850, 100000000}, {309631529, 100000000},
        {1100, 1000}, {595000000, 100000000}, {0x7FFFFFFF, 1}, {-0x7FFFFFFF, 1}, {1, -3},
        // divisors past 32 bits take the bitwise long division
        {int64_t(3) << 40, (int64_t(1) << 41) + 1}, {-(int64_t(5) << 50), (int64_t(3) << 45) + 7},
    };
    // Two checks together pin down truncation: the result is within one step of the exact
    // quotient, and its magnitude does not exceed the exact one. For 1 over -3 the exact value is
    // -1431655765.33 steps, so -1431655765 passes, while -1431655766 would fail the second check.
    for (const fraction_case& c : cases) {
        const long double exact = (long double)c.n * 4294967296.0L / (long double)c.d;
        const long double got = (long double)si_fixed_from_fraction(c.n, c.d);
        EXPECT_LE(std::fabs(got - std::trunc(exact)), 1.0L) << c.n << "/" << c.d;
        EXPECT_LE(std::fabs(got), std::fabs(exact)) << "truncates toward zero: " << c.n << "/" << c.d;
    }
}

TEST(SiFixed, EdgesSaturateInsteadOfWrappingOrDividingByZero)
{
    struct edge {
        const char* what;
        si_fixed got, expected;
    };
    // It has no positive counterpart in 64 bits, so code that takes a magnitude by plain negation
    // overflows on it.
    constexpr int64_t MIN64 = std::numeric_limits<int64_t>::min();
    // Anything past the range goes to the bound with the sign of the true result, and a zero
    // divisor behaves like an infinitely small positive one, except that 0 over 0 is 0. Examples:
    // 2^20 times 2^20 is 2^40, far above the 2^31 limit; e^30 is about 1.07e13; 2^20 over a single
    // step of 2^-32 would be 2^52.
    const edge edges[] = {
        {"integer past 31 bits", si_fixed_from_fraction(int64_t(1) << 31, 1), SAT},
        {"negative integer past 31 bits", si_fixed_from_int(-(int64_t(1) << 40)), -SAT},
        {"most negative numerator", si_fixed_from_fraction(MIN64, 1), -SAT},
        {"fraction over 0", si_fixed_from_fraction(5, 0), SAT},
        {"negative fraction over 0", si_fixed_from_fraction(-5, 0), -SAT},
        {"0 over 0", si_fixed_from_fraction(0, 0), 0},
        {"product past the range", si_fixed_mul(fx(1 << 20), fx(1 << 20)), SAT},
        {"negative product past the range", si_fixed_mul(fx(-(1 << 20)), fx(1 << 20)), -SAT},
        // both operands narrowed to -2^31 and -2^32: their product is 2^63
        {"narrowed negatives", si_fixed_mul(MIN64, MIN64), SAT},
        {"saturated square", si_fixed_mul(-SAT, -SAT), SAT},
        {"quotient by 0", si_fixed_div(fx(3), 0), SAT},
        {"negative quotient by 0", si_fixed_div(fx(-3), 0), -SAT},
        {"0 by 0", si_fixed_div(0, 0), 0},
        // a large dividend narrows a tiny positive divisor to 0
        {"divisor narrowed to 0", si_fixed_div(fx(1 << 20), 1), SAT},
        {"negative over narrowed 0", si_fixed_div(fx(-(1 << 20)), 1), -SAT},
        {"most negative over -1", si_fixed_div(MIN64, -1), SAT},
        {"exp past the range", si_fixed_exp(fx(30)), SAT},
        {"exp of the top", si_fixed_exp(SAT), SAT},
        {"product of two negatives at 2^63", si_fixed_mul(fx(-1), fx(-1)), fx(1)},
    };
    for (const edge& e : edges)
        EXPECT_EQ(e.got, e.expected) << e.what;
}

TEST(SiFixed, ProductsQuotientsAndExponentialsTrackDoubles)
{
    // The magnitudes are chosen so that no product saturates: the largest, 40000.25 squared, is
    // about 1.6e9 and stays below 2^31, roughly 2.147e9.
    const double values[] = {0.0, 1.0, -1.0, 0.5, 3.25, -2.75, 1.1, 0.045137, -0.0127085, 95.0, 1000.5, -40000.25};
    for (double a : values)
        for (double b : values) {
            const double product = a * b;
            // The relative part of the tolerance covers bits lost when operands are narrowed; the
            // absolute part, 3e-9 or about 13 steps, covers products so small that the resolution
            // dominates.
            EXPECT_NEAR(real(si_fixed_mul(fx(a), fx(b))), product, 1e-6 * std::fabs(product) + 3e-9) << a << "*" << b;
            // The divisor keeps only the bits the dividend leaves room for.
            if (b != 0.0 && std::fabs(a / b) < 1e9) {
                const double quotient = a / b;
                // Division is allowed 2e-3 relative error, far more than multiplication, because a
                // large dividend costs the divisor low bits.
                EXPECT_NEAR(real(si_fixed_div(fx(a), fx(b))), quotient, 2e-3 * std::fabs(quotient) + 3e-9)
                    << a << "/" << b;
            }
        }
    // Operands whose bits together pass 61: both are narrowed first.
    EXPECT_NEAR(real(si_fixed_mul(fx(40000.123), fx(30000.5))), 40000.123 * 30000.5, 1e-6 * 1.2e9);
    // A small dividend leaves the divisor more bits, so this quotient of about 2.5e-5 is held to
    // 1e-9, roughly 4e-5 relative and much tighter than in the loop.
    EXPECT_NEAR(real(si_fixed_div(fx(1), fx(40000.5))), 1 / 40000.5, 1e-9);

    // 21 is the largest whole exponent that fits: e^21 is about 1.32e9, while e^22, about 3.58e9,
    // passes 2^31. At the other end e^-20 is about 2.1e-9, only nine steps, hence the absolute
    // term in the tolerance.
    for (double x : {-20.0, -10.0, -3.3, -1.0, -0.25, 0.0, 0.1, 1.0, 2.5, 3.4, 10.0, 20.0, 21.0}) {
        const double e = std::exp(x);
        EXPECT_NEAR(real(si_fixed_exp(fx(x))), e, 5e-5 * e + 2e-9) << "exp " << x;
    }
    // Past the range the series stops; its inverse is 0 within the resolution.
    EXPECT_NEAR(real(si_fixed_exp(fx(-30))), 0.0, 1e-9);
    // The most negative input cannot be negated to get at the inverse, so it needs handling of its
    // own and still has to come out as 0.
    EXPECT_NEAR(real(si_fixed_exp(std::numeric_limits<int64_t>::min())), 0.0, 1e-9);
    // Rounding down here differs from si_fixed_from_fraction, which truncates toward zero; -1.5
    // tells the two apart, as truncation would give -1.
    EXPECT_EQ(si_fixed_to_int(fx(-1.5)), -2) << "the integer part rounds toward minus infinity";
    EXPECT_EQ(si_fixed_to_int(fx(7.99)), 7);
}

// --------------------------------------------------------- leakage values

// TAHITI's PowerTune constants.
si_powertune_data tahiti_powertune()
{
    // Coefficients and fixed_kt are in units of 1e-8, so 595000000 means 5.95. The negative
    // coefficient is stored as its two's complement in an unsigned field. Fields not set here stay
    // zero. The expected values in the CAC table test are worked out from these numbers.
    si_powertune_data pt{};
    pt.cac_window = 0x16993;
    pt.l2_lta_window_size_default = 6;
    pt.shift_n_default = 4;
    pt.operating_temp = 95;
    pt.leakage_coefficients = {0, 0, 4521550, 309631529, uint32_t(-1270850), 4513710, 40};
    pt.fixed_kt = 595000000;
    pt.lkge_lut_v0_percent = 12;
    pt.enable_powertune_by_default = true;
    return pt;
}

// The cast to int32_t comes first so that a stored uint32_t(-1270850) reads as -0.0127085 and not
// as about 42.9.
double coefficient(uint32_t c) { return double(int32_t(c)) / 1e8; }

// Leakage in double arithmetic, as an independent check on the fixed-point code. Voltage comes in
// millivolts and temperature in millidegrees. The temperature factor kt is e^(g t) / e^(g t_ref),
// which is 1 at the reference temperature, where g depends linearly on voltage; with fixed_kt it
// is a constant and the temperature argument has no effect. cac_leakage counts hundredths, so 250
// scales the result by 2.5, and the last factor of 1000 gives thousandths.
double reference_leakage(const si_powertune_data& pt, double mv, double millideg, uint32_t cac_leakage, bool fixed_kt)
{
    const auto& c = pt.leakage_coefficients;
    const double v = mv / 1000, t = millideg / 1000;
    const double g = coefficient(c.t_slope) * v + coefficient(c.t_intercept);
    const double kt = fixed_kt ? pt.fixed_kt / 1e8 : std::exp(g * t) / std::exp(g * double(c.t_ref));
    const double kv = coefficient(c.av) * std::exp(coefficient(c.bv) * v);
    return cac_leakage / 100.0 * kt * kv * v * 1000;
}

TEST(SiFixed, LeakageMatchesTheModelFormula)
{
    si_powertune_data pt = tahiti_powertune();
    for (uint32_t cac : {60u, 250u, 1000u})
        for (uint16_t v : {790, 950, 1100, 1250})
            for (int32_t t : {60000, 80000, 120000}) {
                // The driver returns a whole number, so the tolerance adds 1 for the dropped
                // fraction to the 1e-4 relative error allowed for the fixed-point steps.
                const double expected = reference_leakage(pt, v, t, cac, false);
                EXPECT_NEAR(si_calculate_leakage_for_v_and_t(pt, v, t, cac), expected, 1e-4 * expected + 1)
                    << cac << " " << v << " mV " << t;
            }
    for (uint16_t v : {790, 1100}) {
        // The 0 passed as temperature is a placeholder, since the fixed factor replaces the
        // temperature term.
        const double expected = reference_leakage(pt, v, 0, 500, true);
        EXPECT_NEAR(si_calculate_leakage_for_v(pt, v, 500), expected, 1e-4 * expected + 1) << v;
    }
    // Coefficients far outside the chips' saturate instead of wrapping.
    pt.leakage_coefficients.bv = 0x7FFFFFFF;
    // The coefficient is now about 21.47, so at 1.5 V the exponent is about 32.2 and e^32.2 is far
    // past the 32.32 range. The result must clamp to the 32-bit maximum rather than wrap to some
    // plausible small value.
    EXPECT_EQ(si_calculate_leakage_for_v_and_t(pt, 1500, 120000, 0xFFFFFFFF), 0xFFFFFFFFu);
    // Voltage is also a plain factor of the formula, so 0 mV gives 0 whatever the exponential
    // does.
    EXPECT_EQ(si_calculate_leakage_for_v(pt, 0, 1000), 0u);
}

// ------------------------------------------------- on tahiti's SMC window

uint32_t be32(const std::vector<uint8_t>& b, uint32_t at)
{
    // Written independently of the driver's own byte swapping, so a swap missing there shows up as
    // a wrong value. There is no bounds check: the vector must hold four bytes from the given
    // offset.
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint16_t be16(const std::vector<uint8_t>& b, uint32_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

constexpr uint32_t SRAM_LIMIT = 0x20000;
// The tables sit far enough apart that none of them overlaps another, so a write to a wrong table
// shows up in the one that was meant. Tests move an address close to SRAM_LIMIT to make a copy
// fail.
constexpr uint32_t STATE_TABLE = 0x1000, SOFT_REGS = 0x3000, CAC_TABLE = 0x4000, DTE_TABLE = 0x5000;
// Reference clock in units of 10 kHz: 2700 is 27 MHz, the value the CAC test expects in the soft
// registers as XCLK / 100.
constexpr uint32_t XCLK = 2700;
constexpr uint32_t SMC_MESSAGE = 0x22C, SMC_RESPONSE = 0x230;

// Shared base of the two fixtures below. It replaces the device's power state and ASIC operations
// with the test's own and stands in for the SMC's side of the message mailbox, so the driver
// functions run without a full power-management start.
class powertune : public si_test::tahiti {
protected:
    void SetUp() override
    {
        si_test::tahiti::SetUp();
        // A failed assertion returns from this function alone, so a derived SetUp still runs on
        // and has to check rdev itself.
        ASSERT_NE(rdev, nullptr);
        saved_dpm = rdev->pm.dpm;
        saved_asic = rdev->asic;
        // The operations table is copied before one entry is changed, which leaves the original
        // intact for TearDown to put back.
        ops = *rdev->asic;
        ops.get_ref_clock = [](vazodu_device*) { return XCLK; };
        rdev->asic = &ops;
        si = std::make_unique<si_power_info>();
        rdev->pm.dpm.priv = si.get();
        si->smc_sram_limit = SRAM_LIMIT;
        si->smc_state_table_addr = STATE_TABLE;
        si->smc_soft_regs_addr = SOFT_REGS;
        si->smc_cac_table_addr = CAC_TABLE;
        si->smc_dte_table_addr = DTE_TABLE;
        // The SMC out of reset with its clock on; its mailbox answers each
        // message as the test sets (1 unless told otherwise).
        trinity_smc_wreg(rdev, 0x80000000, 0);
        trinity_smc_wreg(rdev, 0x80000004, 0);
        sim::gpu::register_file& r = b.gpu().regs();
        // The answer is posted inside the write itself, so the response is there by the time the
        // driver looks for it. The low 16 bits identify the message; they are recorded in the
        // order sent and looked up in answers. Responses other than 1 are what the refusal cases
        // below use.
        r.on_write(reg32{SMC_MESSAGE}, [this, &r](uint32_t v) {
            r.set(reg32{SMC_MESSAGE}, v);
            messages.push_back(v & 0xFFFF);
            const auto it = answers.find(v & 0xFFFF);
            r.set(reg32{SMC_RESPONSE}, it == answers.end() ? 1 : it->second);
        });
    }
    void TearDown() override
    {
        // rdev is null when the base setup failed, and then there is nothing to restore.
        if (rdev) {
            // The hook captures this fixture, so it is removed before the base class tears the
            // device down; a message sent during shutdown must not reach it.
            b.gpu().regs().on_write(reg32{SMC_MESSAGE}, nullptr);
            // Copying the saved state back also drops the pointers to si and to the leakage
            // vector, both of which die with the fixture.
            rdev->pm.dpm = saved_dpm;
            rdev->asic = saved_asic;
        }
        si_test::tahiti::TearDown();
    }
    // Reads whole words through the SMC window and stores the most significant byte first, so
    // 0x11223344 becomes 11 22 33 44 and be32 recovers it. The start address must be word-aligned;
    // the last word is read whole and cut to the requested length.
    std::vector<uint8_t> sram(uint32_t at, uint32_t bytes)
    {
        std::vector<uint8_t> out;
        for (uint32_t a = at; a < at + bytes; a += 4) {
            const uint32_t w = trinity_smc_rreg(rdev, a);
            for (int k = 3; k >= 0; --k)
                out.push_back(uint8_t(w >> (8 * k)));
        }
        out.resize(bytes);
        return out;
    }
    // The driver's table points straight into the leakage vector, so the pointer is set after the
    // last push_back, which may move the storage. Change the vector through this helper only, or
    // the table dangles. An empty list gives a count of 0 and a null pointer.
    void leakage_vddcs(std::vector<uint16_t> vddcs)
    {
        leakage.clear();
        for (uint16_t v : vddcs) {
            vazodu_cac_leakage_entry e{};
            e.vddc = v;
            leakage.push_back(e);
        }
        rdev->pm.dpm.dyn_state.cac_leakage_table = {uint32_t(leakage.size()), leakage.empty() ? nullptr : leakage.data()};
    }

    vazodu_dpm_info saved_dpm{};
    vazodu_asic_ops* saved_asic = nullptr;
    // This copy must live as long as rdev->asic points at it, hence a member and not a local in
    // SetUp.
    vazodu_asic_ops ops{};
    std::unique_ptr<si_power_info> si;
    std::vector<vazodu_cac_leakage_entry> leakage;
    // Message numbers in the order the driver sent them; tests clear the vector between cases.
    std::vector<uint32_t> messages;
    // Response for a message number; a number that is absent gets 1, which the driver takes as
    // success.
    std::map<uint32_t, uint32_t> answers;
};

// ---------------------------------------------------------- CAC table

class SiPowerTune : public powertune {
protected:
    void SetUp() override
    {
        powertune::SetUp();
        // The base SetUp's assertion does not stop this one, and the lines below dereference rdev
        // and si.
        if (!rdev)
            return;
        pt = tahiti_powertune();
        // The driver reads the member pt through this pointer, so a test that edits pt afterwards
        // changes what the driver sees.
        si->powertune_data = &pt;
        si->ni.enable_cac = true;
        si->ni.enable_power_containment = true;
        si->dyn_powertune.l2_lta_window_size = 6;
        si->dyn_powertune.lts_truncate = 3;
        rdev->pm.dpm.cac_leakage = 250;
        rdev->pm.dpm.load_line_slope = 55;
        // Deliberately unsorted: the lowest voltage, 900, and the highest, 1100, are neither first
        // nor last together, so the driver has to search for the range.
        leakage_vddcs({1000, 900, 1100, 950});
    }
    // A four-level state over VDDC entries 900..1100, its standard VDDCs
    // from the CAC leakage table, and a driver-state image of its levels.
    void use_levels()
    {
        const uint16_t vddc[] = {900, 950, 1000, 1100};
        si->ni.eg.vddc_voltage_table.count = 4;
        for (uint32_t i = 0; i < 4; ++i)
            si->ni.eg.vddc_voltage_table.entries[i].value = vddc[i];
        // Entries pair with the voltage table by index: 900 mV has the standard voltage 880, 950
        // and 1000 both have 1000, and 1100 has 1100. The difference between 900 and 880 shows
        // whether the ratios use standard or nominal voltages.
        leakage_vddcs({880, 1000, 1000, 1100});
        set_levels({{30000, 900}, {60000, 950}, {80000, 1000}, {100000, 1100}});
    }
    // Builds the same state in two forms, the driver's ps and the SMC image, each pair being
    // engine clock and VDDC. The level counts agree here because the containment code compares
    // them. The image is refilled with zeros, so bytes from an earlier run do not survive the
    // call.
    void set_levels(std::vector<std::pair<uint32_t, uint16_t>> levels)
    {
        ps = {};
        ps.performance_level_count = uint16_t(levels.size());
        for (size_t i = 0; i < levels.size(); ++i)
            ps.performance_levels[i] = {levels[i].first, 15000, levels[i].second, 1000, 0, 0};
        rps = {};
        rps.ps_priv = &ps;
        image.assign(si_smc_image::DRIVER_STATE_BYTES, 0);
        image[si_smc_image::SWSTATE_LEVEL_COUNT] = uint8_t(levels.size());
    }
    // Start of a level's block inside the driver-state image; the pointer is good until set_levels
    // rebuilds the image.
    const uint8_t* level(uint32_t i) const
    {
        return image.data() + si_smc_image::SWSTATE_LEVELS + i * si_smc_image::LEVEL_BYTES;
    }
    // The ratio is a big-endian 16-bit value in bytes 142 and 143 of the level.
    uint16_t ratio(uint32_t i) const { return uint16_t(level(i)[142] << 8 | level(i)[143]); }

    si_powertune_data pt{};
    ni_ps ps{};
    vazodu_ps rps{};
    std::vector<uint8_t> image;
};

TEST_F(SiPowerTune, CacTableOverTheLeakageVoltageRange)
{
    // Only the top byte is preset, so the check below tells a read-modify-write of the window
    // field from a plain overwrite.
    b.gpu().regs().set(si::CG_CAC_CTRL, 0xAB000000);
    for (bool with_temperature : {true, false}) {
        SCOPED_TRACE(with_temperature ? "leakage by temperature" : "one row for every temperature");
        // Set again for the second pass, because the driver reports trouble by clearing these
        // flags and still returning 0.
        si->ni.enable_cac = si->ni.enable_power_containment = true;
        si->ni.driver_calculate_cac_leakage = with_temperature;
        ASSERT_EQ(si_initialize_smc_cac_tables(rdev), 0);
        EXPECT_TRUE(si->ni.enable_cac && si->ni.enable_power_containment);
        EXPECT_EQ(reg(si::CG_CAC_CTRL.offset), 0xAB016993u) << "window in bits 23:0, the top byte kept";

        const std::vector<uint8_t> t = sram(CAC_TABLE, si_cac_table::BYTES);
        // VDDCs 900..1100 at 12 % below the lowest: 792 up to 1100 in steps of 10.
        EXPECT_EQ(be32(t, 1024), 790u);
        EXPECT_EQ(be32(t, 1028), 10u);
        // The window value 0x16993 splits into 1 above bit 16 and 0x6993 = 27027 below; 27027 x
        // 100 x 1 / 2700 is 1001.
        EXPECT_EQ(be32(t, 1032), 0x6993u * 100 * 1 / XCLK) << "window time";
        // The load-line slope of 55 is in hundredths and is stored scaled by 4096: 55 x 4096 / 100
        // is 2252 after truncation.
        EXPECT_EQ(be32(t, 1036), 55u * 4096 / 100);
        EXPECT_EQ(be32(t, 1040), 2u);
        EXPECT_EQ(be32(t, 1044), 6u);
        EXPECT_EQ(be32(t, 1048), 0u);
        EXPECT_EQ(t[1052], 3);
        EXPECT_EQ(t[1053], 4) << "shift N from the record";
        EXPECT_EQ(t[1054], 12);
        EXPECT_EQ(t[1055], 95);
        // Rows start at 60 degrees and step by 4, so the 16 rows reach 120.
        EXPECT_EQ(be32(t, 1056), 60u);
        EXPECT_EQ(be32(t, 1060), 4u);
        for (uint32_t row = 0; row < 16; ++row)
            for (uint32_t col = 0; col < 32; ++col) {
                const double leak = reference_leakage(pt, 790 + 10 * col, 60000 + 4000 * row, 250, !with_temperature);
                // Entries hold the leakage divided by 4 and are capped at 65535 to fit 16 bits.
                // Rows are temperatures and columns voltages, so entry (row, col) is at byte 2 x
                // (32 x row + col).
                const double expected = std::min(std::floor(leak / 4), 65535.0);
                EXPECT_NEAR(be16(t, 2 * (32 * row + col)), expected, 1 + 1e-4 * expected) << row << "," << col;
            }
        if (!with_temperature) {
            // With the fixed temperature factor the rows must be identical; comparing the first
            // column of each against row 0 also catches a row filled from the wrong offset.
            for (uint32_t row = 1; row < 16; ++row)
                EXPECT_EQ(be16(t, 64 * row), be16(t, 0)) << row;
        }
        EXPECT_EQ(trinity_smc_rreg(rdev, SOFT_REGS + 0xA8), XCLK / 100) << "reference clock in MHz";
    }
    EXPECT_EQ(si->dyn_powertune.cac_leakage, 250u);
    EXPECT_EQ(si->dyn_powertune.leakage_minimum_temperature, 80000);
}

TEST_F(SiPowerTune, CacTableProblemsTurnCacAndContainmentOff)
{
    struct problem {
        const char* what;
        std::vector<uint16_t> vddcs;
        uint32_t v0_percent, table_addr;
    };
    // Each case breaks one step of the table's derivation. 1 mV x 88 / 100 truncates to 0. For 2
    // and 400 mV the low end is 1 and the step 13, so the first column would be 400 - 31 x 13 =
    // -3. The last case has sound voltages and fails at the copy, because the table is longer than
    // the 1000 bytes left.
    const problem problems[] = {
        {"V0 percentage above 100", {900, 1100}, 101, CAC_TABLE},
        {"no leakage voltages", {}, 12, CAC_TABLE},
        {"lowest voltage scaled to 0", {1, 1100}, 12, CAC_TABLE},
        {"V0 would lie below 0 mV", {2, 400}, 12, CAC_TABLE},
        {"table past the SRAM", {900, 1100}, 12, SRAM_LIMIT - 1000},
    };
    for (const problem& p : problems) {
        // The previous case cleared both flags, and with CAC off the driver would return before
        // reaching the problem under test.
        si->ni.enable_cac = si->ni.enable_power_containment = true;
        leakage_vddcs(p.vddcs);
        pt.lkge_lut_v0_percent = p.v0_percent;
        si->smc_cac_table_addr = p.table_addr;
        const std::vector<uint8_t> table_before = sram(CAC_TABLE, si_cac_table::BYTES);
        const uint32_t ticks_before = trinity_smc_rreg(rdev, SOFT_REGS + 0xA8);
        // A bad table is not an error for the caller: the function returns 0 and reports the
        // problem through the cleared flags, so power management goes on without CAC and
        // containment.
        EXPECT_EQ(si_initialize_smc_cac_tables(rdev), 0) << p.what;
        EXPECT_FALSE(si->ni.enable_cac) << p.what;
        EXPECT_FALSE(si->ni.enable_power_containment) << p.what;
        EXPECT_EQ(sram(CAC_TABLE, si_cac_table::BYTES), table_before) << p.what << ": nothing written";
        // The reference-clock word is written along with a good table, so it too must keep its old
        // value.
        EXPECT_EQ(trinity_smc_rreg(rdev, SOFT_REGS + 0xA8), ticks_before) << p.what;
    }
    // From here the inputs are good again, so an unchanged table can only come from the cleared
    // flag.
    si->ni.enable_cac = false;
    leakage_vddcs({900, 1100});
    pt.lkge_lut_v0_percent = 12;
    si->smc_cac_table_addr = CAC_TABLE;
    const std::vector<uint8_t> before = sram(CAC_TABLE, si_cac_table::BYTES);
    EXPECT_EQ(si_initialize_smc_cac_tables(rdev), 0);
    EXPECT_EQ(sram(CAC_TABLE, si_cac_table::BYTES), before) << "CAC off: no table";
}

// ---------------------------------------------------------- DTE table

TEST_F(SiPowerTune, DteTableStagesAndTemperatureDependentEntries)
{
    si->enable_dte = true;
    si_dte_data& d = si->dte;
    d = {};
    // Each array gets its own range of values, so an entry copied to the wrong slot or the wrong
    // array is recognisable in the dump.
    for (uint32_t i = 0; i < 5; ++i) {
        d.tau[i] = 1000 + i;
        d.r[i] = 2000 + i;
    }
    for (uint32_t i = 0; i < 16; ++i) {
        d.t_limits[i] = uint8_t(100 + i);
        d.tdep_tau[i] = 3000 + i;
        d.tdep_r[i] = 4000 + i;
    }
    d.t0 = 45000;
    d.max_t = 105;
    d.window_size = 50;
    d.temp_select = 1;
    d.dte_mode = 2;
    d.t_threshold = 85;

    struct shape {
        uint32_t k, count;
        uint32_t stages, entries;   // what reaches the SMC
    };
    // The shapes cross the table's limits: a k of 7 is stored as 5, and a count of 20 is cut to
    // the 16 temperature-dependent slots.
    const shape shapes[] = {{5, 3, 4, 3}, {2, 0, 2, 0}, {7, 20, 4, 16}, {1, 16, 0, 16}};
    for (const shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << "k " << s.k << " count " << s.count);
        // The fill pattern is nonzero, so the zeros expected in unused slots prove that the driver
        // writes the whole table and leaves no stale SRAM behind.
        for (uint32_t a = DTE_TABLE; a < DTE_TABLE + si_dte_table::BYTES; a += 4)
            trinity_smc_wreg(rdev, a, 0xEEEEEEEE);
        d.k = s.k;
        d.tdep_count = uint8_t(s.count);
        ASSERT_EQ(si_initialize_smc_dte_tables(rdev), 0);
        const std::vector<uint8_t> t = sram(DTE_TABLE, si_dte_table::BYTES);
        // Layout as read here: five tau words at 0, five R words at 20, the stage count at 40,
        // single bytes from 52, the 16 limits at 56, their tau words at 72, their R words at 136
        // and the threshold at 200.
        for (uint32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(be32(t, 4 * i), i < s.stages ? 1000 + i : 0) << "tau " << i;
            EXPECT_EQ(be32(t, 20 + 4 * i), i < s.stages ? 2000 + i : 0) << "R " << i;
        }
        EXPECT_EQ(be32(t, 40), std::min(s.k, 5u));
        EXPECT_EQ(be32(t, 44), 45000u);
        EXPECT_EQ(be32(t, 48), 105u);
        EXPECT_EQ(t[52], 50);
        EXPECT_EQ(t[53], s.entries);
        EXPECT_EQ(t[54], 1);
        EXPECT_EQ(t[55], 2);
        for (uint32_t i = 0; i < 16; ++i) {
            EXPECT_EQ(t[56 + i], i < s.entries ? 100 + i : 0) << "T limit " << i;
            EXPECT_EQ(be32(t, 72 + 4 * i), i < s.entries ? 3000 + i : 0) << "Tdep tau " << i;
            EXPECT_EQ(be32(t, 136 + 4 * i), i < s.entries ? 4000 + i : 0) << "Tdep R " << i;
        }
        EXPECT_EQ(be32(t, 200), 85u);
    }

    trinity_smc_wreg(rdev, DTE_TABLE + 40, 0xEEEEEEEE);
    d.k = 0;
    // -22 is -EINVAL. The count is refused before anything is copied, which the marker in the
    // stage-count word confirms.
    EXPECT_EQ(si_initialize_smc_dte_tables(rdev), -22) << "no filter stage";
    EXPECT_EQ(trinity_smc_rreg(rdev, DTE_TABLE + 40), 0xEEEEEEEEu) << "nothing copied";
    d.k = 2;
    // The table takes more than 200 bytes, so 100 bytes below the limit it runs past the SRAM and
    // the copy fails.
    si->smc_dte_table_addr = SRAM_LIMIT - 100;
    EXPECT_EQ(si_initialize_smc_dte_tables(rdev), -22) << "the copy's error";
    si->enable_dte = false;
    // The table address is still bad, so returning 0 shows that the DTE switch is checked before
    // any copy.
    EXPECT_EQ(si_initialize_smc_dte_tables(rdev), 0);
}

// ---------------------------------------------------------- TDP limits

TEST_F(SiPowerTune, TdpLimitWords)
{
    struct limits_case {
        const char* what;
        uint32_t tdp, near, od_limit, adjustment;
        int result;
        uint32_t words[3];   // TDP, near-TDP, safe (mW)
    };
    // An adjustment lowers the TDP by a percentage and the near-TDP by the same number of watts:
    // 200 less 10 % is 180, and 180 - 20 is 160. The safe limit is 80 % of near-TDP, here 128, and
    // the words are in milliwatts. With a near-TDP of 20 the same cut leaves 0, which is refused.
    // In the last case 5000000 W is 5e9 mW, above the 32-bit maximum of about 4.29e9.
    const limits_case cases[] = {
        {"no adjustment", 200, 180, 20, 0, 0, {200000, 180000, 144000}},
        {"adjusted down 10 %", 200, 180, 20, 10, 0, {180000, 160000, 128000}},
        {"adjustment past the overdrive limit", 200, 180, 20, 21, -22, {}},
        {"adjustment eats the near-TDP margin", 200, 20, 20, 10, -22, {}},
        {"adjustment past 100 %", 200, 180, 150, 120, -22, {}},
        {"no TDP", 0, 10, 20, 0, -22, {}},
        {"near-TDP above the TDP", 100, 150, 20, 0, -22, {}},
        {"milliwatts past 32 bits", 5000000, 4000000, 20, 0, -22, {}},
    };
    for (const limits_case& c : cases) {
        // Marks the three words so that a refused case can be shown to leave them untouched.
        for (uint32_t a = STATE_TABLE + 164; a < STATE_TABLE + 176; a += 4)
            trinity_smc_wreg(rdev, a, 0xEEEEEEEE);
        rdev->pm.dpm.tdp_limit = c.tdp;
        rdev->pm.dpm.near_tdp_limit_adjusted = c.near;
        rdev->pm.dpm.tdp_od_limit = uint16_t(c.od_limit);
        rdev->pm.dpm.tdp_adjustment = c.adjustment;
        EXPECT_EQ(si_populate_smc_tdp_limits(rdev), c.result) << c.what;
        const std::vector<uint8_t> t = sram(STATE_TABLE + 164, 12);
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(be32(t, 4 * i), c.result ? 0xEEEEEEEEu : c.words[i]) << c.what << " word " << i;
    }

    for (uint32_t a = STATE_TABLE + 164; a < STATE_TABLE + 176; a += 4)
        trinity_smc_wreg(rdev, a, 0xEEEEEEEE);
    rdev->pm.dpm.near_tdp_limit_adjusted = 150;
    // The second function updates near-TDP and the safe limit alone: 150 W gives 150000 and 80 %
    // of it, 120000. The TDP of 5000000 left over from the last case does not make it fail.
    EXPECT_EQ(si_populate_smc_tdp_limits_2(rdev), 0);
    std::vector<uint8_t> t = sram(STATE_TABLE + 164, 12);
    EXPECT_EQ(be32(t, 0), 0xEEEEEEEEu) << "the TDP word stays";
    EXPECT_EQ(be32(t, 4), 150000u);
    EXPECT_EQ(be32(t, 8), 120000u);
    rdev->pm.dpm.near_tdp_limit_adjusted = 5000000;
    EXPECT_EQ(si_populate_smc_tdp_limits_2(rdev), -22);

    si->ni.enable_power_containment = false;
    // 99 is above the overdrive limit of 20 and near-TDP is still out of range, so both calls
    // would fail if containment were not checked first.
    rdev->pm.dpm.tdp_adjustment = 99;
    EXPECT_EQ(si_populate_smc_tdp_limits(rdev), 0) << "containment off: nothing to limit";
    EXPECT_EQ(si_populate_smc_tdp_limits_2(rdev), 0);
    // The value from the earlier successful call is still there, so neither the refused nor the
    // disabled calls wrote it.
    EXPECT_EQ(be32(sram(STATE_TABLE + 168, 4), 0), 150000u);
    si->smc_state_table_addr = SRAM_LIMIT - 8;
    si->ni.enable_power_containment = true;
    // The limits are made good again, so the copy past the SRAM is the one thing left that can
    // fail.
    rdev->pm.dpm.tdp_adjustment = 0;
    rdev->pm.dpm.tdp_limit = 200;
    rdev->pm.dpm.near_tdp_limit_adjusted = 180;
    EXPECT_EQ(si_populate_smc_tdp_limits(rdev), -22) << "limits past the SRAM";
}

TEST_F(SiPowerTune, ContainmentFieldsPerLevel)
{
    use_levels();
    ASSERT_EQ(si_power_containment_values(rdev, &rps, image.data()), 0);
    EXPECT_TRUE(si->ni.enable_power_containment);
    // Bytes 132 to 147 are the level's containment block. Level 0 has no level below it to
    // throttle toward, so its block stays zero.
    for (uint32_t b = 132; b < 148; ++b)
        EXPECT_EQ(level(0)[b], 0) << "level 0's block, byte " << b;
    // Level 1 floors at level 0's clock, later levels at 99 % of the one below.
    const uint8_t pulse_skip[] = {0, 256 * 30000 / 60000, 256 * (80000 - 59400) / 80000, 256 * (100000 - 79200) / 100000};
    // Standard VDDCs 880, 1000, 1000, 1100: ratio 1034240 x c^2 / 1000 / p^2.
    const uint16_t ratios[] = {0, 1335, 1034, 1251};
    for (uint32_t i = 1; i < 4; ++i) {
        EXPECT_EQ(level(i)[132], pulse_skip[i]) << i;
        EXPECT_EQ(level(i)[137], 10);
        EXPECT_EQ(level(i)[138], 5);
        EXPECT_EQ(level(i)[139], 20);
        EXPECT_EQ(ratio(i), ratios[i]) << i;
    }

    // With PowerTune held off under UVD, every level runs at its own clock.
    si->dyn_powertune.disable_uvd_powertune = true;
    rps.vclk = 5000;
    rps.dclk = 4000;
    ASSERT_EQ(si_power_containment_values(rdev, &rps, image.data()), 0);
    // The image still holds the values of the first call, so these zeros have to be written and
    // are not just left over.
    for (uint32_t i = 1; i < 4; ++i)
        EXPECT_EQ(level(i)[132], 0) << i;
}

TEST_F(SiPowerTune, StatesContainmentCannotServeTurnItOff)
{
    use_levels();
    struct bad_state {
        const char* what;
        std::vector<std::pair<uint32_t, uint16_t>> levels;
        int level_count_delta;
    };
    // Each state breaks one assumption of the calculation: clocks that rise, equal level counts in
    // both forms, at least one level, a nonzero clock to divide by, and a VDDC found in the table,
    // whose top entry is 1100.
    const bad_state states[] = {
        {"engine clock falls from level 1 to 2", {{30000, 900}, {60000, 950}, {50000, 1000}}, 0},
        {"SMC state of another level count", {{30000, 900}, {60000, 950}}, 1},
        {"no levels", {}, 0},
        {"no clock at all", {{0, 900}, {0, 950}}, 0},
        {"VDDC past the table", {{30000, 900}, {60000, 1200}}, 0},
    };
    for (const bad_state& s : states) {
        // Turned back on for each state, since the one before it has cleared the flag.
        si->ni.enable_power_containment = true;
        set_levels(s.levels);
        // Applied after set_levels, which makes the counts equal; a delta of 1 makes the image
        // claim 3 levels against the state's 2.
        image[si_smc_image::SWSTATE_LEVEL_COUNT] += uint8_t(s.level_count_delta);
        // As with the CAC table, the caller sees success and the cleared flag carries the outcome,
        // so setting the state can go on without containment.
        EXPECT_EQ(si_power_containment_values(rdev, &rps, image.data()), 0) << s.what;
        EXPECT_FALSE(si->ni.enable_power_containment) << s.what;
    }
    EXPECT_EQ(si_power_containment_values(rdev, &rps, image.data()), 0) << "stays off";
    EXPECT_FALSE(si->ni.enable_power_containment);
}

TEST_F(SiPowerTune, SqRampingWordsByThreshold)
{
    use_levels();
    // Reads a big-endian word at a byte offset within level i's block of the image.
    auto word = [this](uint32_t i, uint32_t at) {
        const uint8_t* p = level(i) + at;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    si->ni.enable_sq_ramping = true;
    rdev->pm.dpm.sq_ramping_threshold = 80000;
    ASSERT_EQ(si_sq_ramping_values(rdev, &rps, image.data()), 0);
    for (uint32_t i = 0; i < 4; ++i) {
        // The threshold is inclusive: level 2 runs at exactly 80000 and ramps, as does level 3 at
        // 100000.
        const bool ramps = i >= 2;
        EXPECT_EQ(word(i, 104), ramps ? 0x3FFF0012u : 0x3FFF3FFFu) << i;
        EXPECT_EQ(word(i, 108), ramps ? 0x781E0015u : 0x7BFF3FFFu) << i;
    }
    si->ni.enable_sq_ramping = false;
    ASSERT_EQ(si_sq_ramping_values(rdev, &rps, image.data()), 0);
    // Level 3 ramped in the first call, so its word must be rewritten and not just skipped.
    EXPECT_EQ(word(3, 104), 0x3FFF3FFFu) << "ramping off: every level throttled off";

    si->ni.enable_sq_ramping = true;
    rdev->pm.dpm.sq_ramping_threshold = 0;
    // Rebuilding the state also zeroes the image, so the zero words checked below show that the
    // function returned without writing any.
    set_levels({{30000, 900}, {90000, 950}});
    ASSERT_EQ(si_sq_ramping_values(rdev, &rps, image.data()), 0);
    EXPECT_FALSE(si->ni.enable_sq_ramping) << "no threshold";
    EXPECT_EQ(word(1, 104), 0u);
    EXPECT_EQ(word(1, 108), 0u);
}

// ---------------------------------------------------------- messages

TEST_F(SiPowerTune, PowerContainmentMessages)
{
    struct msg_case {
        const char* what;
        bool enable;
        std::map<uint32_t, uint32_t> answers;
        int result;
        bool active;
        std::vector<uint32_t> sent;
    };
    // Message 89 turns containment on and 90 turns it off. Any refusal returns -22, but the state
    // after it differs: a refused start leaves containment inactive, and a refused stop also
    // counts as inactive.
    const msg_case cases[] = {
        {"on", true, {}, 0, true, {89}},
        {"on refused", true, {{89, 0xFE}}, -22, false, {89}},
        {"off", false, {}, 0, false, {90}},
        {"off refused", false, {{90, 2}}, -22, false, {90}},
    };
    for (const msg_case& c : cases) {
        messages.clear();
        answers = c.answers;
        // Starts from the opposite of the request, so the flag has to change in the cases that
        // succeed.
        si->ni.pc_enabled = !c.enable;
        EXPECT_EQ(si_enable_power_containment(rdev, nullptr, c.enable), c.result) << c.what;
        EXPECT_EQ(si->ni.pc_enabled, c.active) << c.what;
        EXPECT_EQ(messages, c.sent) << c.what;
    }
    answers.clear();
    messages.clear();
    vazodu_ps uvd{};
    uvd.vclk = 5000;
    uvd.dclk = 4000;
    // With the hold and UVD clocks both present, a request to turn on succeeds without a message.
    // The two calls after it do the same because containment is disabled altogether; the empty
    // message list at the end covers all three.
    si->dyn_powertune.disable_uvd_powertune = true;
    EXPECT_EQ(si_enable_power_containment(rdev, &uvd, true), 0) << "held off under UVD";
    si->dyn_powertune.disable_uvd_powertune = false;
    si->ni.enable_power_containment = false;
    EXPECT_EQ(si_enable_power_containment(rdev, nullptr, true), 0);
    EXPECT_EQ(si_enable_power_containment(rdev, nullptr, false), 0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(SiPowerTune, CacMessages)
{
    struct msg_case {
        const char* what;
        bool lta, dte;
        std::map<uint32_t, uint32_t> answers;
        int result;
        bool active, lta_after;
        std::vector<uint32_t> sent;
    };
    // Turning on sends averaging (110), CAC (83) and DTE (135) in that order. A refusal does not
    // stop the messages after it. Refused averaging clears its support flag and is not an error;
    // refused CAC leaves cac_enabled false; refused DTE returns -22 although CAC itself stays
    // active.
    const msg_case cases[] = {
        {"on", true, true, {}, 0, true, true, {110, 83, 135}},
        {"on without averaging or DTE", false, false, {}, 0, true, false, {83}},
        {"averaging refused", true, false, {{110, 0}}, 0, true, false, {110, 83}},
        {"CAC refused", true, true, {{83, 0xFE}}, -22, false, true, {110, 83, 135}},
        {"DTE refused", false, true, {{135, 0xFE}}, -22, true, false, {83, 135}},
    };
    for (const msg_case& c : cases) {
        messages.clear();
        answers = c.answers;
        // Set for each case, since refused averaging clears the support flag for good.
        si->ni.support_cac_long_term_average = c.lta;
        si->enable_dte = c.dte;
        si->ni.cac_enabled = false;
        EXPECT_EQ(si_enable_smc_cac(rdev, nullptr, true), c.result) << c.what;
        EXPECT_EQ(si->ni.cac_enabled, c.active) << c.what;
        EXPECT_EQ(si->ni.support_cac_long_term_average, c.lta_after) << c.what;
        EXPECT_EQ(messages, c.sent) << c.what;
    }

    // Off: only when active, every answer ignored.
    answers = {{84, 0xFE}, {136, 0xFE}, {111, 0xFE}};
    si->ni.support_cac_long_term_average = true;
    si->enable_dte = true;
    si->ni.cac_enabled = true;
    messages.clear();
    EXPECT_EQ(si_enable_smc_cac(rdev, nullptr, false), 0);
    EXPECT_FALSE(si->ni.cac_enabled);
    // Stopping goes DTE, CAC, averaging, so DTE is ended before the CAC that was started ahead of
    // it.
    EXPECT_EQ(messages, (std::vector<uint32_t>{136, 84, 111}));
    messages.clear();
    EXPECT_EQ(si_enable_smc_cac(rdev, nullptr, false), 0);
    EXPECT_TRUE(messages.empty()) << "not active: nothing to stop";

    si->ni.enable_cac = false;
    // With CAC disabled the request succeeds and sends nothing, although averaging and DTE are
    // still switched on.
    EXPECT_EQ(si_enable_smc_cac(rdev, nullptr, true), 0);
    EXPECT_TRUE(messages.empty());
}

// ------------------------------------------------- hardware CAC manager

class SiCac : public powertune {};

constexpr uint32_t SMC_CAC = si::SMC_CAC_REGISTERS;

TEST_F(SiCac, RegisterSequenceOnTheSmcRegisters)
{
    // The preset values have bits set outside the masks used below, so a write that fails to
    // preserve them is noticed.
    trinity_smc_wreg(rdev, SMC_CAC + 0x10, 0x12345678);
    trinity_smc_wreg(rdev, SMC_CAC + 0x20, 0x80000001);
    b.gpu().regs().set(si::CG_CAC_CTRL, 0x11111111);
    // Entries are offset, mask, shift, value and kind. Kind 1 adds the offset to the SMC's CAC
    // block, and kind 0 addresses a direct register by its index in 32-bit words, hence the
    // division by 4. The end marker stops the walk.
    const si_cac_config_reg sequence[] = {
        {0x10, 0x0000FF00, 8, 0xAB, 1},      // a byte in the middle, the rest kept
        {0x10, 0xF0000000, 28, 0x3, 1},
        {0x20, 0x0000FFFE, 1, 0x7FFF0, 1},   // value bits past the mask dropped
        {0x10000, 0xFFFFFFFF, 0, 0x5, 1},    // would lie past the block: skipped
        {si::CG_CAC_CTRL.offset / 4, 0x00FF0000, 16, 0x42, 0},
        {SI_CAC_SEQUENCE_END, 0, 0, 0, 0},
        {0x30, 0xFFFFFFFF, 0, 0x99, 1},      // after the end
    };
    EXPECT_EQ(si_program_cac_registers(rdev, sequence), 0);
    // The entries for the same register build on each other: 0x12345678 becomes 0x1234AB78 and
    // then 0x3234AB78.
    EXPECT_EQ(trinity_smc_rreg(rdev, SMC_CAC + 0x10), 0x3234AB78u);
    // 0x7FFF0 shifted left by 1 is 0xFFFE0; the mask cuts that to 0xFFE0, and the kept bits
    // 0x80000001 complete it.
    EXPECT_EQ(trinity_smc_rreg(rdev, SMC_CAC + 0x20), 0x8000FFE1u);
    EXPECT_EQ(trinity_smc_rreg(rdev, si::SMC_CAC_REGISTERS_END), 0u);
    EXPECT_EQ(trinity_smc_rreg(rdev, SMC_CAC + 0x30), 0u);
    EXPECT_EQ(reg(si::CG_CAC_CTRL.offset), 0x11421111u);
    EXPECT_EQ(si_program_cac_registers(rdev, nullptr), -22);
}

TEST_F(SiCac, HardwareManagerAppliesLcacThenOverrideThenWeights)
{
    const si_cac_config_reg lcac[] = {{0x100, 0xFFFFFFFF, 0, 1, 1}, {SI_CAC_SEQUENCE_END, 0, 0, 0, 0}};
    const si_cac_config_reg override_[] = {{0x200, 0xFFFFFFFF, 0, 2, 1}, {SI_CAC_SEQUENCE_END, 0, 0, 0, 0}};
    const si_cac_config_reg weights[] = {{0x300, 0xFFFFFFFF, 0, 3, 1}, {SI_CAC_SEQUENCE_END, 0, 0, 0, 0}};
    // The driver keeps plain pointers to these local arrays, which is enough because the manager
    // runs within this test body.
    si->lcac_config = lcac;
    si->cac_override = override_;
    si->cac_weights = weights;
    si->ni.enable_cac = true;
    si->ni.cac_configuration_required = true;
    {
        // Register 0x200 receives the SMC address of each access through the window, so tracing it
        // gives the order in which the SMC registers were reached. The block limits the trace to
        // this one call.
        si_test::write_trace trace(b.gpu(), {0x200});
        EXPECT_EQ(si_initialize_hardware_cac_manager(rdev), 0);
        std::vector<uint32_t> order;
        // A read-modify-write selects the same address more than once, so consecutive repeats are
        // merged to leave one entry per register.
        for (uint32_t index : trace.to(0x200))
            if (order.empty() || order.back() != index)
                order.push_back(index);
        EXPECT_EQ(order, (std::vector<uint32_t>{SMC_CAC + 0x100, SMC_CAC + 0x200, SMC_CAC + 0x300}));
    }
    EXPECT_EQ(trinity_smc_rreg(rdev, SMC_CAC + 0x300), 3u);

    // A missing sequence stops the manager before the next one.
    trinity_smc_wreg(rdev, SMC_CAC + 0x300, 0);
    si->cac_override = nullptr;
    EXPECT_EQ(si_initialize_hardware_cac_manager(rdev), -22);
    EXPECT_EQ(trinity_smc_rreg(rdev, SMC_CAC + 0x300), 0u);

    // Without CAC, or without configuration required, nothing is written.
    si->cac_override = override_;
    si->ni.cac_configuration_required = false;
    EXPECT_EQ(si_initialize_hardware_cac_manager(rdev), 0);
    si->ni.cac_configuration_required = true;
    si->ni.enable_cac = false;
    EXPECT_EQ(si_initialize_hardware_cac_manager(rdev), 0);
    EXPECT_EQ(trinity_smc_rreg(rdev, SMC_CAC + 0x300), 0u);
}

}  // namespace
