// The DPM set-up's L1 power modes of the PCI Express link on the rv670
// (RV6xx) and rv770 boards, judged by the link model's PHY controls: only a
// platform that may turn the PLL off in L1 gets the PLL and its buffer
// powered down there, and the PHY's strapped bits survive the change.
#include <gtest/gtest.h>

#include "asic/r600/dpm.h"
#include "asic/r600/dpm_regs.h"
#include "asic/r600/r600.h"
#include "device/asic.h"
#include "sim/gpu/pcie_link.h"
#include "tests/asic/dpm_session.h"

namespace {

constexpr uint32_t STRAPPED = 0x3;   // the model's lane-mode bits
// Platform capabilities of the power table.
constexpr uint32_t CAP_ASPM_L0S = 0x8, CAP_ASPM_L1 = 0x10, CAP_TURNOFFPLL_ASPML1 = 0x400;

class R600DpmPcie : public dpm_test::booted_dpm, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { boot(GetParam()); }
    void TearDown() override
    {
        vazodu_aspm = saved_aspm_;
        booted_dpm::TearDown();
    }
    void setup_asic(uint32_t caps)
    {
        rdev->pm.dpm.platform_caps = caps;
        locked([&] {
            rdev->asic->dpm.setup_asic(rdev);
            return 0;
        });
    }
    sim::gpu::pcie_l1_power l1() { return sim::gpu::pcie_l1_power_state(s->gpu()); }
    uint32_t p_cntl() { return s->gpu().get(sim::gpu::space::pcie, r600_dpm::PCIE_P_CNTL); }

    int saved_aspm_ = vazodu_aspm;
};

TEST_P(R600DpmPcie, PllGoesOffInL1OnlyWhenThePlatformAllowsIt)
{
    ASSERT_TRUE(rdev->dpm_enabled) << log();
    EXPECT_FALSE(l1().pll_off) << "the board's platform does not allow it";

    struct caps_case {
        const char* name;
        int aspm;
        uint32_t caps;
        bool pll_off;
    };
    constexpr uint32_t ALL_ASPM = CAP_ASPM_L0S | CAP_ASPM_L1;
    const caps_case cases[] = {
        {"L0s and L1 only", -1, ALL_ASPM, false},
        {"ASPM off by option", 0, ALL_ASPM | CAP_TURNOFFPLL_ASPML1, false},
        {"PLL off in L1", -1, CAP_TURNOFFPLL_ASPML1, true},
    };
    for (const caps_case& c : cases) {
        vazodu_aspm = c.aspm;
        setup_asic(c.caps);
        EXPECT_EQ(l1().pll_off, c.pll_off) << c.name;
        EXPECT_EQ(l1().rx_frontend_off, c.pll_off) << c.name;
        EXPECT_EQ(p_cntl() & STRAPPED, STRAPPED) << c.name << ": read before it was written";
    }
    EXPECT_EQ(r600_dpm::LC_L1_INACTIVITY.get(rreg_pcie_port(rdev, r600_dpm::PCIE_LC_CNTL)), 8u);
}

INSTANTIATE_TEST_SUITE_P(Boards, R600DpmPcie, ::testing::Values("rv670", "rv770"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
