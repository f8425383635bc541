// The SI chips' PowerTune and DTE defaults: the selection by family and
// device id (which thermal model, which variants take their r values from
// the TDP limits), the features left off without the chips' CAC weights, the
// recomputation and its refusal, the compute-unit counts of the VERDE parts,
// and a family outside SI.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "asic/si/si_dpm_init.h"
#include "device/vazodu.h"
#include "host/lib/heap.h"
#include "host/pci.h"
#include "tests/asic/si_fixture.h"

namespace {

constexpr uint32_t TDP = 100, NEAR_TDP = 50;
// r = t_split x (max_t - t0 / 1000) x 16384 / (near-TDP x 100), t_split 10..30.
constexpr uint32_t R_FROM_LIMITS_55[5] = {1802, 2703, 3604, 4505, 5406};   // max_t 100, t0 45000
// The first value is 10 x (105 - 55) x 16384 / (50 x 100) = 1638.4, cut to 1638; t_split rises by
// 5 from one value to the next.
constexpr uint32_t R_FROM_LIMITS_50[5] = {1638, 2457, 3276, 4096, 4915};   // max_t 105, t0 55000
constexpr uint32_t R_NONE[5] = {};
constexpr uint32_t R_TAHITI_DEFAULT[5] = {777, 0, 0, 0, 0};
constexpr uint32_t R_TAHITI_B[5] = {667, 1001, 1335, 2002, 0};
constexpr const char* OFF_LINE = "vazodu: no CAC weights for this chip: CAC, power containment and DTE stay off\n";

size_t occurrences(const std::string& s, const std::string& part)
{
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1))
        ++n;
    return n;
}

// The tests borrow the fixture's tahiti device and pose as other chips by changing its family and
// PCI device id, so both have to be put back.
class SiPowerTuneSelection : public si_test::tahiti {
protected:
    void SetUp() override
    {
        tahiti::SetUp();
        ASSERT_NE(rdev, nullptr);
        // Kept because init_for() overwrites the id and leaves it changed until TearDown.
        device = rdev->pdev->device;
        si = static_cast<si_power_info*>(kzalloc(sizeof(si_power_info)));
        rdev->pm.dpm.priv = si;
    }
    void TearDown() override
    {
        // SetUp stops early when there is no device, and TearDown still runs then.
        if (rdev) {
            rdev->pdev->device = device;
            kfree(rdev->pm.dpm.priv);
            rdev->pm.dpm.priv = nullptr;
        }
        tahiti::TearDown();
    }
    // The defaults for the chip, as init sets them.
    void init_for(uint32_t family, uint16_t id, uint32_t tdp = TDP, uint32_t near_tdp = NEAR_TDP)
    {
        *si = {};
        // The family is changed only around the call under test, so the rest of the fixture sees
        // the chip it was built for. The power info was cleared just before, so nothing from the
        // previous case can pass for a result of this one.
        rdev->family = family;
        rdev->pdev->device = id;
        rdev->pm.dpm.tdp_limit = tdp;
        rdev->pm.dpm.near_tdp_limit = near_tdp;
        si_init_powertune(rdev);
        rdev->family = saved.family;
    }
    uint16_t device = 0;
    si_power_info* si = nullptr;
};

TEST_F(SiPowerTuneSelection, EachChipGetsItsThermalModelAndNoInventedWeights)
{
    struct chip {
        const char* name;
        uint32_t family;
        uint16_t id;
        bool dte;
        uint32_t t0;
        // Null means the r values are not compared for this chip.
        const uint32_t* r;
        uint32_t tdep_r0, tdep_r1, tdep_count;
        uint8_t shift_n;
    };
    // Where the r values come from the limits, tdep_count is 3 and tdep_r[1] is twice the last r,
    // 2 x 5406 or 2 x 4915. The other rows expect the values of the selected table unchanged. A
    // false dte does not mean an empty model: the last TAHITI row still has its t0 and r.
    const chip cases[] = {
        {"TAHITI A, from the limits", CHIP_TAHITI, 0x6791, true, 45000, R_FROM_LIMITS_55, 4096, 5406 * 2, 3, 4},
        {"TAHITI default forced on", CHIP_TAHITI, 0x6798, true, 54000, R_TAHITI_DEFAULT, 12024, 11189, 13, 4},
        {"TAHITI B", CHIP_TAHITI, 0x6799, true, 45000, R_TAHITI_B, 3500, 5000, 16, 4},
        {"TAHITI C, from the limits", CHIP_TAHITI, 0x679A, true, 45000, R_FROM_LIMITS_55, 2000, 5406 * 2, 3, 4},
        {"TAHITI D, from the limits", CHIP_TAHITI, 0x679B, true, 45000, R_FROM_LIMITS_55, 0, 5406 * 2, 3, 4},
        {"TAHITI other", CHIP_TAHITI, 0x679F, false, 54000, R_TAHITI_DEFAULT, 12024, 11189, 13, 4},
        {"PITCAIRN A", CHIP_PITCAIRN, 0x6806, true, 45000, R_FROM_LIMITS_55, 14895, 5406 * 2, 3, 6},
        {"PITCAIRN B", CHIP_PITCAIRN, 0x6819, true, 45000, R_FROM_LIMITS_55, 7447, 5406 * 2, 3, 6},
        {"PITCAIRN other", CHIP_PITCAIRN, 0x6808, false, 0, R_NONE, 0, 0, 0, 6},
        {"VERDE A", CHIP_VERDE, 0x6820, true, 55000, nullptr, 55000, 35000, 3, 7},
        {"VERDE 0x6825: no model", CHIP_VERDE, 0x6825, false, 0, R_NONE, 0, 0, 0, 7},
        {"VERDE with HAINAN's model, as it stands", CHIP_VERDE, 0x682C, true, 55000, R_NONE, 54613, 0, 16, 7},
        {"OLAND listed", CHIP_OLAND, 0x6610, true, 55000, R_FROM_LIMITS_50, 63015, 4915 * 2, 3, 7},
        {"OLAND other", CHIP_OLAND, 0x6631, false, 0, R_NONE, 0, 0, 0, 7},
        {"HAINAN", CHIP_HAINAN, 0x6660, true, 55000, R_FROM_LIMITS_50, 54613, 4915 * 2, 3, 9},
    };
    // The log keeps growing through the test, so the final checks compare against these starting
    // counts.
    const size_t off_lines = occurrences(log(), OFF_LINE), errors = occurrences(log(), "Error");
    for (const chip& c : cases) {
        SCOPED_TRACE(c.name);
        init_for(c.family, c.id);
        // The next line reads through this pointer, so a null one must end the test.
        ASSERT_NE(si->powertune_data, nullptr);
        EXPECT_EQ(si->powertune_data->shift_n_default, c.shift_n);
        // No chip's CAC weights are at hand: what needs them stays off.
        EXPECT_EQ(si->cac_weights, nullptr);
        EXPECT_EQ(si->lcac_config, nullptr);
        EXPECT_EQ(si_cac_sequence_length(si->cac_override), 0u);
        // The model's own enable_dte_by_default may be set while enable_dte stays false: the first
        // says what the table asks for, the second what is in force.
        EXPECT_FALSE(si->ni.enable_power_containment || si->ni.enable_cac || si->enable_dte);
        EXPECT_TRUE(si->ni.enable_sq_ramping);
        EXPECT_EQ(si->dte.enable_dte_by_default != 0, c.dte);
        EXPECT_EQ(si->dte.t0, c.t0);
        for (int i = 0; c.r && i < 5; ++i)
            EXPECT_EQ(si->dte.r[i], c.r[i]) << i;
        EXPECT_EQ(si->dte.tdep_r[0], c.tdep_r0);
        EXPECT_EQ(si->dte.tdep_r[1], c.tdep_r1);
        EXPECT_EQ(si->dte.tdep_count, c.tdep_count);
        EXPECT_EQ(si->dyn_powertune.l2_lta_window_size, si->powertune_data->l2_lta_window_size_default);
    }
    EXPECT_EQ(occurrences(log(), "DTE is not enabled"), 0u);
    EXPECT_EQ(occurrences(log(), OFF_LINE), off_lines + std::size(cases)) << "one line each";
    EXPECT_EQ(occurrences(log(), "Error"), errors);
}

TEST_F(SiPowerTuneSelection, AnInvalidNearTdpLimitKeepsTheTablesModel)
{
    struct limits {
        uint32_t tdp, near_tdp;
    };
    // Two ways to be invalid: a near-TDP limit of zero, which could not be divided by, and one of
    // 50 above a TDP of 40.
    for (const limits l : {limits{TDP, 0}, limits{40, 50}}) {
        SCOPED_TRACE(l.near_tdp);
        const size_t before = occurrences(log(), "DRM Error Invalid PL2! DTE will not be updated.\n");
        init_for(CHIP_TAHITI, 0x6790, l.tdp, l.near_tdp);
        EXPECT_EQ(occurrences(log(), "DRM Error Invalid PL2! DTE will not be updated.\n"), before + 1);
        EXPECT_TRUE(si->dte.enable_dte_by_default);
        // A recomputed model would have a count of 3 here and a nonzero tdep_r[1]; 16 and 0 show
        // that the selected table was left alone.
        EXPECT_EQ(si->dte.tdep_count, 16);
        EXPECT_EQ(si->dte.tdep_r[0], 4096u);
        EXPECT_EQ(si->dte.tdep_r[1], 0u);
        for (uint32_t r : si->dte.r)
            EXPECT_EQ(r, 0u);
    }
    // A near-TDP limit whose hundredfold passes 32 bits divides as it is.
    si_dte_data dte{};
    // With k at 5, the last value computed is r[4].
    dte.k = 5;
    dte.t0 = 45000;
    dte.max_t = 100;
    // 0x80000000 x 100 is 50 x 2^32, which would be 0 in 32 bits and make the division fail. In 64
    // bits the largest numerator, 30 x 55 x 16384 = 27033600, is far below the divisor, so r[4] is
    // 0.
    ASSERT_TRUE(si_dte_from_limits(&dte, 0xFFFFFFFF, 0x80000000u));
    EXPECT_EQ(dte.r[4], 0u);
}

TEST_F(SiPowerTuneSelection, AFamilyOutsideSiLeavesPowerTuneOff)
{
    // The refusal has to leave the cleared power info as it was: no data pointer and no feature
    // switched on.
    init_for(CHIP_CAYMAN, 0x6718);
    EXPECT_EQ(occurrences(log(), "DRM Error Unknown SI asic revision, failed to initialize PowerTune!\n"), 1u);
    EXPECT_EQ(si->powertune_data, nullptr);
    EXPECT_FALSE(si->ni.enable_power_containment || si->ni.enable_cac || si->enable_dte);
}

TEST_F(SiPowerTuneSelection, SequencesAreSharedAsTheDeviceListsSay)
{
    // Each id asked for here must be a known one; the selection is returned by value so that two
    // can be compared.
    auto pick = [](uint32_t family, uint16_t id) {
        si_powertune_selection s{};
        EXPECT_TRUE(si_select_powertune(family, id, &s)) << id;
        return s;
    };
    // The pointers are compared, not the contents: listed ids must share one table, and an
    // unlisted OLAND id must get another.
    EXPECT_NE(pick(CHIP_OLAND, 0x6631).powertune, pick(CHIP_OLAND, 0x6600).powertune);
    EXPECT_EQ(pick(CHIP_OLAND, 0x6600).powertune, pick(CHIP_OLAND, 0x6613).powertune);
    si_powertune_selection none{};
    EXPECT_FALSE(si_select_powertune(CHIP_BONAIRE, 0x6649, &none));

    struct cus {
        uint32_t family;
        uint16_t id;
        uint32_t count;
    };
    // The count depends on family and id together: 0x6825 gives 10 on VERDE but 0 on TAHITI, and a
    // VERDE id without an entry, 0x6822, also gives 0.
    const cus counts[] = {{CHIP_VERDE, 0x6825, 10}, {CHIP_VERDE, 0x6826, 8},  {CHIP_VERDE, 0x683D, 10},
                          {CHIP_VERDE, 0x6822, 0},  {CHIP_TAHITI, 0x6825, 0}, {CHIP_OLAND, 0x6826, 0}};
    for (const cus& c : counts)
        EXPECT_EQ(si_max_powered_cu(c.family, c.id), c.count) << c.family << " " << c.id;
}

}  // namespace
