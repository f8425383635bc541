// BONAIRE's thermal and power-limiting steps as the driver runs them on the
// model: the comparator's range and interrupts (the model raising them as
// the temperature knob crosses the thresholds only while unmasked), the
// thermal throttle source, thermal engine-clock DPM and spread spectrum;
// CAC and power containment as the SMC takes or refuses each feature; DiDT
// programmed inside RLC safe mode (the model records a DIDT write outside
// it); and VCE DPM's level mask from the power source's voltage limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "asic/cik/ci_dpm_control.h"
#include "asic/cik/cik.h"
#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "asic/si/si_dpm.h"
#include "sim/gpu/cik/knobs.h"
#include "sim/gpu/thermal.h"
#include "tests/asic/ci_dpm_board.h"

namespace {

using sim::gpu::ci_smc_feature;

// This address and the two 0xC0-range ones below lie in the SMC's register space, so the tests use
// smc_reg() and set_smc_reg() for them.
constexpr uint32_t GENERAL_PWRMGT = 0xC0200000;
// The first bit disables: protection is in force while it is clear, so the throttle cases expect
// it to vanish when the thermal source comes on.
constexpr uint32_t THERMAL_PROTECTION_DIS = 1u << 2, DYN_SPREAD_SPECTRUM_EN = 1u << 23;
constexpr uint32_t SPLL_SPREAD_SPECTRUM = 0xC0500164;
constexpr uint32_t THERMAL_INT = 0xC030000C;
constexpr uint32_t THERMAL_MASKS = 3u << 24;
constexpr uint16_t THERMAL_ENABLE = 266, THERMAL_DISABLE = 307;
constexpr uint16_t ENABLE_CAC = 83, DISABLE_CAC = 84;
constexpr uint16_t ENABLE_BAPM = 135, DISABLE_BAPM = 136, TDC_ENABLE = 361, TDC_DISABLE = 362;
constexpr uint16_t PKG_ENABLE = 389, PKG_DISABLE = 390, PKG_SET_LIMIT = 391;
constexpr uint16_t THERMAL_DPM_ENABLE = 412, THERMAL_DPM_DISABLE = 413;
constexpr uint16_t VCE_SET_MASK = 302, VCE_ENABLE = 346, VCE_DISABLE = 347;

// Fixture that adds two views to the CI DPM board: the DIDT registers as the model holds them, and
// the interrupt ring's thermal entries.
class CiThermal : public ci_dpm_test::CiDpmBoard {
protected:
    uint32_t didt(uint32_t reg)
    {
        // The lock is held until the value has been read out.
        auto lock = b.gpu().model_lock();
        return b.gpu().regs().get(sim::gpu::space::didt, reg);
    }
    // Sets the model's register directly, without the driver's index and data pair, to prepare a
    // state before a driver call.
    void set_didt(uint32_t reg, uint32_t value)
    {
        auto lock = b.gpu().model_lock();
        b.gpu().regs().set(sim::gpu::space::didt, reg, value);
    }
    // The interrupt ring started by the CIK interrupt code, with the RLC.
    void start_interrupt_ring()
    {
        start_rlc();
        // The present ring is released before the new one of 65536 bytes is set up. `raised` then
        // reads entries from this ring.
        r600_ih_ring_fini(rdev);
        r600_ih_ring_init(rdev, 64 << 10);
        ASSERT_EQ(cik_irq_init(rdev), 0);
    }
    // The thermal entries the model puts in the ring as the temperature moves
    // to `celsius`: 230 for a rise, 231 for a fall.
    std::vector<uint32_t> raised(int celsius)
    {
        // The write pointer before and after the temperature change brackets the new entries. They
        // are looked for at once, with no waiting.
        const uint32_t from = b.gpu().read(r600::IH_RB_WPTR) & rdev->ih.ptr_mask;
        sim::gpu::set_temperature(b.gpu(), celsius);
        const uint32_t to = b.gpu().read(r600::IH_RB_WPTR) & rdev->ih.ptr_mask;
        std::vector<uint32_t> sources;
        // An entry takes 16 bytes and the ring is an array of 32-bit words, hence at / 4; the low
        // byte of its first word is the source. The mask carries the walk over the end: with a
        // mask of 0xFFFF, 0xFFF0 + 16 becomes 0. If nothing was added the loop does not run.
        for (uint32_t at = from; at != to; at = (at + 16) & rdev->ih.ptr_mask)
            sources.push_back(rdev->ih.ring[at / 4] & 0xFF);
        return sources;
    }
};

TEST_F(CiThermal, RangeAndAlertArmTheComparator)
{
    start_interrupt_ring();
    // Starts between the two thresholds, so that the later move to 125 is a real crossing.
    sim::gpu::set_temperature(b.gpu(), 100);
    // Both threshold fields start with wrong values, 0xF0 and 0x00, and become 0x5A (90) in bits
    // 16-23 and 0x78 (120) in bits 8-15. The top byte 0x3F has both mask bits set, so setting the
    // range must leave the interrupts masked.
    set_smc_reg(THERMAL_INT, 0x3FF000A5);
    EXPECT_EQ(ci_thermal_set_temperature_range(rdev), 0);
    EXPECT_EQ(smc_reg(THERMAL_INT), 0x3F5A78A5u) << "90 low, 120 high, the rest kept";
    // The limits are kept in thousandths of a degree, while the register holds whole degrees.
    EXPECT_EQ(rdev->pm.dpm.thermal.min_temp, 90000);
    EXPECT_EQ(rdev->pm.dpm.thermal.max_temp, 120000);

    // Masked, the crossings raise nothing.
    size_t m = mark();
    EXPECT_EQ(ci_thermal_enable_alert(rdev, false), 0);
    EXPECT_EQ(ids_since(m), std::vector<uint16_t>{THERMAL_DISABLE});
    EXPECT_EQ(smc_reg(THERMAL_INT) & THERMAL_MASKS, THERMAL_MASKS);
    EXPECT_TRUE(rdev->irq.dpm_thermal);
    EXPECT_TRUE(raised(125).empty()) << "no rise reported while masked";

    m = mark();
    EXPECT_EQ(ci_thermal_enable_alert(rdev, true), 0);
    EXPECT_EQ(ids_since(m), std::vector<uint16_t>{THERMAL_ENABLE});
    EXPECT_EQ(smc_reg(THERMAL_INT) & THERMAL_MASKS, 0u);
    EXPECT_FALSE(rdev->irq.dpm_thermal);
    EXPECT_TRUE(smc->feature(ci_smc_feature::thermal_control));
    // The masked step left the temperature at 125, so moving to 60 passes both thresholds, but
    // only the fall below 90 makes an entry.
    EXPECT_EQ(raised(60), std::vector<uint32_t>{231}) << "the fall below 90";
    // Rising back over 90 raises nothing; it only brings the temperature between the thresholds
    // for the next rise.
    EXPECT_TRUE(raised(100).empty());
    EXPECT_EQ(raised(125), std::vector<uint32_t>{230}) << "the rise above 120";

    smc->refuse(THERMAL_ENABLE);
    EXPECT_EQ(ci_thermal_enable_alert(rdev, true), -22);
    smc->refuse(THERMAL_DISABLE);
    // The SMC's refusal is reported, yet the mask bits are set all the same, so a failed disable
    // still silences the interrupts.
    EXPECT_EQ(ci_thermal_enable_alert(rdev, false), -22);
    EXPECT_EQ(smc_reg(THERMAL_INT) & THERMAL_MASKS, THERMAL_MASKS) << "masked whatever the answer";
}

TEST_F(CiThermal, ThrottleSourceThermalSclkDpmAndSpreadSpectrum)
{
    // Protection follows the thermal source, applied only when it changes.
    struct {
        const char* what;
        bool protection;
        // A bit set in which bit 0 is the thermal source. 2 stands for another source alone, and 5
        // for the thermal source beside another.
        uint32_t sources_before;
        bool enable;
        // The value before is picked so that a wrong write shows. The two untouched rows start
        // from the very value that applying the setting again would change, and the first row's
        // extra bit 0 must survive.
        uint32_t pwrmgt_before, pwrmgt_after;
    } throttle[] = {
        {"on, protected", true, 0, true, THERMAL_PROTECTION_DIS | 1, 1},
        {"on, beside the external source", true, 2, true, THERMAL_PROTECTION_DIS, 0},
        {"on, not protected", false, 0, true, 0, THERMAL_PROTECTION_DIS},
        {"off: no source left", true, 1, false, 0, THERMAL_PROTECTION_DIS},
        {"off with another source kept", true, 5, false, 0, THERMAL_PROTECTION_DIS},
        {"already on: untouched", true, 1, true, THERMAL_PROTECTION_DIS, THERMAL_PROTECTION_DIS},
        {"already off: untouched", true, 0, false, 0, 0},
    };
    // In the row that starts from 5, removing the thermal source leaves 4. Protection is still
    // switched off, because it depends on bit 0 and not on whether some source remains.
    for (const auto& c : throttle) {
        SCOPED_TRACE(c.what);
        pi->thermal_protection = c.protection;
        pi->active_auto_throttle_sources = c.sources_before;
        set_smc_reg(GENERAL_PWRMGT, c.pwrmgt_before);
        ci_enable_auto_throttle_source(rdev, c.enable);
        EXPECT_EQ(smc_reg(GENERAL_PWRMGT), c.pwrmgt_after);
        EXPECT_EQ(pi->active_auto_throttle_sources & 1, c.enable ? 1u : 0u);
    }

    // The mark is not renewed below, so the list of two ids also proves that the call without the
    // feature sent nothing.
    size_t m = mark();
    EXPECT_EQ(ci_enable_thermal_based_sclk_dpm(rdev, true), 0);
    EXPECT_TRUE(ids_since(m).empty()) << "the record leaves thermal engine-clock DPM off";
    // With the field at 0 the call succeeds without doing anything; from here on it really talks
    // to the SMC.
    pi->thermal_sclk_dpm_enabled = 1;
    EXPECT_EQ(ci_enable_thermal_based_sclk_dpm(rdev, true), 0);
    EXPECT_TRUE(smc->feature(ci_smc_feature::thermal_sclk_dpm));
    EXPECT_EQ(ci_enable_thermal_based_sclk_dpm(rdev, false), 0);
    EXPECT_FALSE(smc->feature(ci_smc_feature::thermal_sclk_dpm));
    EXPECT_EQ(ids_since(m), (std::vector<uint16_t>{THERMAL_DPM_ENABLE, THERMAL_DPM_DISABLE}));
    smc->refuse(THERMAL_DPM_ENABLE);
    EXPECT_EQ(ci_enable_thermal_based_sclk_dpm(rdev, true), -22);

    set_smc_reg(GENERAL_PWRMGT, 0);
    ci_enable_spread_spectrum(rdev, true);
    EXPECT_EQ(smc_reg(GENERAL_PWRMGT), 0u) << "without engine spread spectrum";
    pi->caps_sclk_ss_support = true;
    ci_enable_spread_spectrum(rdev, true);
    EXPECT_EQ(smc_reg(GENERAL_PWRMGT), DYN_SPREAD_SPECTRUM_EN);
    // An odd value, so that the cleared enable bit shows: 0x1235 becomes 0x1234 and the other bits
    // stay. Switching off changes both registers.
    set_smc_reg(SPLL_SPREAD_SPECTRUM, 0x1235);
    ci_enable_spread_spectrum(rdev, false);
    EXPECT_EQ(smc_reg(GENERAL_PWRMGT), 0u);
    EXPECT_EQ(smc_reg(SPLL_SPREAD_SPECTRUM), 0x1234u);
}

TEST_F(CiThermal, CacAndPowerContainmentAsTheSmcTakesThem)
{
    size_t m = mark();
    EXPECT_EQ(ci_enable_smc_cac(rdev, true), 0);
    EXPECT_TRUE(ids_since(m).empty()) << "without the CAC capability";
    pi->caps_cac = true;
    EXPECT_EQ(ci_enable_smc_cac(rdev, true), 0);
    EXPECT_TRUE(pi->cac_enabled);
    EXPECT_TRUE(smc->feature(ci_smc_feature::cac));
    EXPECT_EQ(ci_enable_smc_cac(rdev, false), 0);
    EXPECT_FALSE(smc->feature(ci_smc_feature::cac));
    // The driver goes by its own cac_enabled, which the disable before has cleared, so the second
    // disable succeeds in silence.
    EXPECT_EQ(ci_enable_smc_cac(rdev, false), 0);   // not enabled: no message
    EXPECT_EQ(ids_since(m), (std::vector<uint16_t>{ENABLE_CAC, DISABLE_CAC}));

    vazodu_cac_tdp_table tdp{};
    tdp.maximum_power_delivery_limit = 150;
    // The device only borrows this table from the stack, so the pointer is taken out again at the
    // end of the test.
    rdev->pm.dpm.dyn_state.cac_tdp_table = &tdp;
    pi->caps_power_containment = true;
    // Each flag allows one feature, and the capability above allows the step as a whole. All are
    // needed for the full list of messages.
    pi->enable_bapm_feature = pi->enable_tdc_limit_feature = pi->enable_pkg_pwr_tracking_feature = true;
    m = mark();
    EXPECT_EQ(ci_enable_power_containment(rdev, true), 0);
    EXPECT_EQ(ids_since(m), (std::vector<uint16_t>{ENABLE_BAPM, TDC_ENABLE, PKG_ENABLE, PKG_SET_LIMIT}));
    // The limit goes out with 8 fractional bits: 150 * 256 = 38400.
    EXPECT_EQ(smc->messages().back().argument, 150u * 256) << "the board's power-delivery limit";
    EXPECT_EQ(pi->power_containment_features, uint32_t(CI_PC_BAPM | CI_PC_TDC_LIMIT | CI_PC_PKG_POWER_LIMIT));
    for (const ci_smc_feature f : {ci_smc_feature::bapm, ci_smc_feature::tdc_limit, ci_smc_feature::package_power_limit})
        EXPECT_TRUE(smc->feature(f));
    m = mark();
    EXPECT_EQ(ci_enable_power_containment(rdev, false), 0);
    // The way down has its own order, TDC before BAPM, and is not the enable order reversed.
    EXPECT_EQ(ids_since(m), (std::vector<uint16_t>{TDC_DISABLE, DISABLE_BAPM, PKG_DISABLE}));
    EXPECT_EQ(pi->power_containment_features, 0u);

    // Only BAPM in force: only its message on the way down.
    pi->power_containment_features = CI_PC_BAPM;
    m = mark();
    EXPECT_EQ(ci_enable_power_containment(rdev, false), 0);
    EXPECT_EQ(ids_since(m), std::vector<uint16_t>{DISABLE_BAPM});

    // A refused package-power enable keeps BAPM and TDC and sets no limit.
    smc->refuse(PKG_ENABLE);
    m = mark();
    EXPECT_EQ(ci_enable_power_containment(rdev, true), -22);
    // The limit is sent only after the SMC has taken the package-power enable, so PKG_SET_LIMIT is
    // missing here.
    EXPECT_EQ(ids_since(m), (std::vector<uint16_t>{ENABLE_BAPM, TDC_ENABLE, PKG_ENABLE}));
    EXPECT_EQ(pi->power_containment_features, uint32_t(CI_PC_BAPM | CI_PC_TDC_LIMIT));
    // A refused BAPM fails the step but the others go on.
    pi->enable_pkg_pwr_tracking_feature = false;
    smc->refuse(ENABLE_BAPM);
    EXPECT_EQ(ci_enable_power_containment(rdev, true), -22);
    // The call before left BAPM and TDC recorded, and nothing was disabled since. BAPM is gone
    // now, so an enable builds the record anew from the features that the SMC takes this time.
    EXPECT_EQ(pi->power_containment_features, uint32_t(CI_PC_TDC_LIMIT));
    rdev->pm.dpm.dyn_state.cac_tdp_table = nullptr;
}

TEST_F(CiThermal, DidtProgrammedAndSwitchedInsideSafeMode)
{
    // Four blocks of registers, 0x20 apart. In each, offset 0 holds the enable in bit 0 and 0x10
    // to 0x12 hold the weights.
    constexpr uint32_t BLOCKS[] = {0x00, 0x20, 0x40, 0x60};
    // Safe mode needs a running RLC. The registers are then filled with ones, so that cleared
    // fields and kept bits can both be seen.
    start_rlc();
    for (const uint32_t base : BLOCKS)
        for (const uint32_t r : {0u, 1u, 2u, 0x10u, 0x11u, 0x12u})
            set_didt(base + r, 0xFFFFFFFF);
    // A baseline, as the record may already have entries; the checks below look only at what comes
    // after it.
    const auto unsafe_before = sim::gpu::cik_didt_writes_outside_safe_mode(b.gpu());
    EXPECT_EQ(ci_enable_didt(rdev, true), 0);
    EXPECT_EQ(didt(0x00), 0xFFFFFFFFu) << "no DiDT capability: nothing programmed";

    pi->caps_sq_ramping = pi->caps_td_ramping = true;
    ASSERT_EQ(ci_enable_didt(rdev, true), 0);
    for (const uint32_t base : BLOCKS) {
        SCOPED_TRACE(base);
        for (const uint32_t r : {0x10u, 0x11u, 0x12u})
            EXPECT_EQ(didt(base + r), 0u) << "weights";
        // The mask clears its fields and keeps the ones outside it, 0x8400C000. With 4, 0x800000
        // and 0x18000000 put in, the register reads 0x9C80C004.
        EXPECT_EQ(didt(base + 2), (0xFFFFFFFFu & ~0x7BFF3FFFu) | 4u | 0x80u << 16 | 3u << 27);
        EXPECT_EQ(didt(base + 1), 0x3FFF3FFFu);
        // All four blocks get their parameters, but the two capabilities set above switch on only
        // those at 0x00 and 0x40. The others have just bit 0 cleared and keep the rest.
        const bool on = base == 0x00 || base == 0x40;
        EXPECT_EQ(didt(base + 0), on ? 0xFFFFFFFFu : 0xFFFFFFFEu);
    }
    ASSERT_EQ(ci_enable_didt(rdev, false), 0);
    EXPECT_EQ(didt(0x00) & 1, 0u);
    EXPECT_EQ(didt(0x40) & 1, 0u);
    EXPECT_EQ(sim::gpu::cik_didt_writes_outside_safe_mode(b.gpu()), unsafe_before) << "all inside safe mode";
    EXPECT_EQ(reg(0xC400) & 0x6, 0u) << "safe mode left";

    // An RLC that never takes safe mode: the model sees the writes.
    sim::gpu::set_cik_safe_mode_never(b.gpu(), true);
    // The call goes ahead and returns 0 even though safe mode was never entered. Switching off
    // writes one register in each of the two active blocks, hence the two new entries, 0x00 and
    // then 0x40.
    ASSERT_EQ(ci_enable_didt(rdev, false), 0);
    sim::gpu::set_cik_safe_mode_never(b.gpu(), false);
    const auto unsafe = sim::gpu::cik_didt_writes_outside_safe_mode(b.gpu());
    ASSERT_EQ(unsafe.size(), unsafe_before.size() + 2);
    EXPECT_EQ(unsafe[unsafe_before.size()].first, 0x00u);
    EXPECT_EQ(unsafe.back().first, 0x40u);
}

TEST_F(CiThermal, ConfigSequenceKinds)
{
    constexpr uint32_t SMC_REG = 0xC0500400;   // a plain SMC register
    set_smc_reg(SMC_REG, 0xF0F0F0F0);
    set_didt(0x21, 0);
    // The columns are register, mask, shift, value and kind: 1 writes an SMC register, 2 a DIDT
    // register, 3 only holds its field. The held 0xAB00 is ORed in without clearing the old bits:
    // 0xF0F0F012 becomes 0xF0F0FB12, as 0xF0 | 0xAB is 0xFB. For the DIDT entry, 0x12345 shifted
    // by 16 and masked leaves 0x23450000.
    const si_cac_config_reg seq[] = {
        {0, 0x0000FF00, 8, 0xAB, 3},           // held for the next entry
        {SMC_REG, 0x000000FF, 0, 0x12, 1},
        {0x21, 0xFFFF0000, 16, 0x12345, 2},   // the value's high bits fall outside the mask
        {SI_CAC_SEQUENCE_END, 0, 0, 0, 0},
    };
    EXPECT_EQ(ci_program_pt_config_registers(rdev, seq), 0);
    EXPECT_EQ(smc_reg(SMC_REG), 0xF0F0FB12u) << "the held field ORed in";
    EXPECT_EQ(didt(0x21), 0x23450000u) << "the held field went to the first entry only";
    // A missing sequence is an error and not an empty one.
    EXPECT_EQ(ci_program_pt_config_registers(rdev, nullptr), -22);
}

TEST_F(CiThermal, VceDpmMaskFromThePowerSourceLimit)
{
    // The last number in each entry is the voltage that is compared with the limit; the first two
    // are clocks.
    vazodu_vce_clock_voltage_dependency_entry entries[] = {
        {10000, 10000, 900}, {20000, 20000, 1000}, {30000, 30000, 1100}, {40000, 40000, 1200}};
    vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;
    dyn.vce_clock_voltage_dependency_table = {4, entries};
    // A voltage equal to the limit passes: on AC the levels at 900, 1000 and 1100 give 0x7, and
    // 1200 is left out. On DC only 900 is within 950, giving 0x1. Without VCE DPM the highest
    // allowed level stays alone, bit 2, or 0x4.
    dyn.max_clock_voltage_on_ac.vddc = 1100;
    dyn.max_clock_voltage_on_dc.vddc = 950;
    struct {
        const char* what;
        bool ac, caps;
        uint32_t mask;
    } cases[] = {
        {"AC, every level within the limit", true, true, 0x7},
        {"AC, without VCE DPM only the highest", true, false, 0x4},
        {"DC limit", false, true, 0x1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rdev->pm.dpm.ac_power = c.ac;
        pi->caps_vce_dpm = c.caps;
        const size_t m = mark();
        EXPECT_EQ(ci_enable_vce_dpm(rdev, true), 0);
        // The mask goes out before the enable, so the SMC already knows the allowed levels when
        // VCE DPM comes on.
        EXPECT_EQ(ids_since(m), (std::vector<uint16_t>{VCE_SET_MASK, VCE_ENABLE}));
        EXPECT_EQ(messages_since(m).front().argument, c.mask);
        EXPECT_EQ(pi->vce_dpm_enable_mask, c.mask);
        EXPECT_TRUE(smc->feature(ci_smc_feature::vce_dpm));
    }
    EXPECT_EQ(ci_enable_vce_dpm(rdev, false), 0);
    EXPECT_FALSE(smc->feature(ci_smc_feature::vce_dpm));
    EXPECT_EQ(smc->messages().back().id, VCE_DISABLE);

    // More entries than the mask has bits: the mask keeps its 32.
    std::vector<vazodu_vce_clock_voltage_dependency_entry> many(40, {10000, 10000, 900});
    // All 40 entries are within the AC limit, so every bit is set. Entries 32 to 39 have no bit,
    // and shifting a 32-bit value that far is undefined in C++.
    dyn.vce_clock_voltage_dependency_table = {40, many.data()};
    rdev->pm.dpm.ac_power = true;
    pi->caps_vce_dpm = true;
    EXPECT_EQ(ci_enable_vce_dpm(rdev, true), 0);
    EXPECT_EQ(pi->vce_dpm_enable_mask, 0xFFFFFFFFu);
    smc->refuse(VCE_ENABLE);
    EXPECT_EQ(ci_enable_vce_dpm(rdev, true), -22);
}

}  // namespace
