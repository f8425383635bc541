// The R600 group's UVD clocks on the rs780 board: the dividers the driver
// leaves in the UPLL, decoded here from the model's registers, give the asked
// clocks; the clocks run from the UPLL afterwards, and from the bus clock
// with the PLL asleep when they are turned off; an unacknowledged request
// fails the change.
#include <gtest/gtest.h>

#include <memory>

#include "asic/r600/r600.h"
#include "device/uvd_regs.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "sim/boards/board.h"
#include "sim/gpu/video.h"
#include "tools/runner/session.h"

namespace {

using namespace upll;

// The UPLL fields as the hardware lays them out (not the driver's names).
constexpr field FB_DIV{4, 12};
constexpr field REF_DIV{16, 6};
constexpr field VCLK_HI{0, 4}, VCLK_LO{4, 4}, DCLK_HI{8, 4}, DCLK_LO{12, 4};
constexpr field CLK_SEL{20, 10};
constexpr uint32_t FROM_BUS_CLOCK = 0x021, FROM_UPLL = 0x042;
constexpr reg32 GFX_MACRO_BYPASS_CNTL{0x30C0};

class Rs780UvdClocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        s = std::make_unique<runner::session>(*sim::boards::find_board("rs780"));
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
    }
    uint32_t reg(reg32 r) { return s->gpu().get(r); }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
};

TEST_F(Rs780UvdClocks, TheUpllRunsTheAskedClocks)
{
    struct clocks {
        uint32_t vclk, dclk;   // 10 kHz
    };
    for (const clocks c : {clocks{53300, 40000}, clocks{40000, 30000}, clocks{20000, 20000}}) {
        SCOPED_TRACE(testing::Message() << c.vclk << "/" << c.dclk);
        const uint32_t requests = sim::gpu::video_of(s->gpu()).upll_requests();
        ASSERT_EQ(r600_set_uvd_clocks(rdev, c.vclk, c.dclk), 0) << s->log_text();
        EXPECT_EQ(sim::gpu::video_of(s->gpu()).upll_requests(), requests + 2) << "one request per relock";

        const uint32_t cntl = reg(R600_CG_UPLL_FUNC_CNTL), cntl2 = reg(R600_CG_UPLL_FUNC_CNTL_2);
        EXPECT_EQ(cntl & (UPLL_RESET.mask() | UPLL_SLEEP.mask() | UPLL_BYPASS_EN.mask()), 0u);
        EXPECT_EQ(CLK_SEL.get(cntl2), FROM_UPLL);
        EXPECT_EQ(reg(GFX_MACRO_BYPASS_CNTL) & 2u, 0u) << "the UPLL is no longer bypassed";

        // The VCO from the reference through the dividers, then each post divider.
        const uint64_t ref = rdev->clock.spll.reference_freq;
        ASSERT_NE(ref, 0u);
        const uint64_t vco = ref * FB_DIV.get(cntl) / (REF_DIV.get(cntl) + 1);
        const uint32_t vclk_div = VCLK_HI.get(cntl2) + VCLK_LO.get(cntl2);
        const uint32_t dclk_div = DCLK_HI.get(cntl2) + DCLK_LO.get(cntl2);
        ASSERT_GE(vclk_div, 2u);
        ASSERT_GE(dclk_div, 2u);
        // The VCO range, give or take the one feedback step of that low bit.
        const uint64_t step = ref / (REF_DIV.get(cntl) + 1);
        EXPECT_GE(vco + step, 50000u);
        EXPECT_LE(vco, 160000u + step);
        // Within 2% (the search steps the VCO, and this part's feedback
        // divider carries an extra low bit).
        EXPECT_NEAR(double(vco / vclk_div), c.vclk, c.vclk * 0.02);
        EXPECT_NEAR(double(vco / dclk_div), c.dclk, c.dclk * 0.02);
    }
}

TEST_F(Rs780UvdClocks, OffPutsThePllToSleepOnTheBusClock)
{
    ASSERT_EQ(r600_set_uvd_clocks(rdev, 53300, 40000), 0);
    ASSERT_EQ(r600_set_uvd_clocks(rdev, 0, 0), 0);
    EXPECT_NE(reg(R600_CG_UPLL_FUNC_CNTL) & UPLL_SLEEP.mask(), 0u);
    EXPECT_EQ(CLK_SEL.get(reg(R600_CG_UPLL_FUNC_CNTL_2)), FROM_BUS_CLOCK);
}

TEST_F(Rs780UvdClocks, AnUnacknowledgedRequestFailsTheChange)
{
    sim::gpu::video_of(s->gpu()).set_upll_ack_withheld(true);
    EXPECT_EQ(r600_set_uvd_clocks(rdev, 53300, 40000), -ETIMEDOUT);
    EXPECT_NE(s->log_text().find("DRM Error Timeout setting UVD clocks!\n"), std::string::npos) << s->log_text();
    EXPECT_EQ(CLK_SEL.get(reg(R600_CG_UPLL_FUNC_CNTL_2)), FROM_BUS_CLOCK) << "the clocks stay on the bus clock";
}

}  // namespace
