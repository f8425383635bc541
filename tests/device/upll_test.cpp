// The UPLL divider search on its own, and the control-request handshake on
// a board's PLL, acknowledged or not.
#include <gtest/gtest.h>

#include "device/uvd.h"
#include "device/uvd_regs.h"
#include "host/lib/errno.h"
#include "sim/gpu/video.h"
#include "tests/device/test_family.h"
#include "tests/device/video_stream.h"

namespace {

// Rows that expect 0 give the VCO frequency and the two post dividers, and the loop derives the
// feedback divider from that VCO. Rows that expect -EINVAL check the return code only.
TEST(UpllDividers, SearchTable)
{
    struct divider_case {
        const char* name;
        uint32_t ref, vclk, dclk, vco_min, vco_max, pd_min, pd_max, pd_even;
        int expected;
        uint32_t vco, vclk_div, dclk_div;   // the answer's VCO and post dividers
    };
    // Passed as pd_even by the rows that accept an odd divider, such as the 3 of 159900 / 53300.
    // The row that passes 1 must skip 120000 / 3, although it is exact, and settle on 160000 / 4.
    constexpr uint32_t ANY_PARITY = 0xFFFFFFFF;
    constexpr divider_case cases[] = {
        {"both clocks the VCO minimum", 2700, 50000, 50000, 50000, 160000, 1, 30, ANY_PARITY, 0, 50000, 1, 1},
        {"one clock twice the other", 2700, 80000, 40000, 50000, 160000, 1, 30, ANY_PARITY, 0, 80000, 1, 2},
        {"odd dividers made even", 2700, 40000, 40000, 120000, 160000, 1, 30, 1, 0, 160000, 4, 4},
        // 159900 = 3 x 53300 leaves DCLK 25 below its target, the least any VCO does.
        {"the nearest below when none is exact", 2700, 53300, 40000, 50000, 160000, 1, 30, ANY_PARITY, 0, 159900, 3, 4},
        {"divider beyond its maximum", 2700, 1000, 1000, 50000, 160000, 1, 30, ANY_PARITY, -EINVAL},
        {"clock above the VCO range", 2700, 170000, 40000, 50000, 160000, 1, 30, ANY_PARITY, -EINVAL},
        {"no reference clock", 0, 53300, 40000, 50000, 160000, 1, 30, ANY_PARITY, -EINVAL},
        {"VCLK 0", 2700, 0, 40000, 50000, 160000, 1, 30, ANY_PARITY, -EINVAL},
        {"DCLK 0", 2700, 53300, 0, 50000, 160000, 1, 30, ANY_PARITY, -EINVAL},
    };
    constexpr uint32_t FACTOR = 43663, MASK = 0x03FFFFFE;
    for (const divider_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each row keeps one row's reference clock out of the next.
        auto rdev = video_test::make_device(CHIP_RV730);
        rdev->clock.spll.reference_freq = c.ref;
        uint32_t fb = 0, vd = 0, dd = 0;
        ASSERT_EQ(vazodu_uvd_calc_upll_dividers(rdev.get(), c.vclk, c.dclk, c.vco_min, c.vco_max, FACTOR, MASK,
                                                c.pd_min, c.pd_max, c.pd_even, &fb, &vd, &dd),
                  c.expected);
        // A refused row has no answer to compare, and the row with reference clock 0 would divide
        // by zero in the next check.
        if (c.expected)
            continue;
        // The product needs 64 bits: 160000 x 43663 is 6986080000. Divided by 2700 it gives
        // 2587437, and the mask clears bit 0, leaving 2587436.
        EXPECT_EQ(fb, static_cast<uint32_t>(uint64_t(c.vco) * FACTOR / c.ref) & MASK);
        EXPECT_EQ(vd, c.vclk_div);
        EXPECT_EQ(dd, c.dclk_div);
    }
}

TEST(UpllHandshake, AcknowledgedOrTimedOut)
{
    for (bool withheld : {false, true}) {
        SCOPED_TRACE(withheld ? "withheld" : "acknowledged");
        // Each pass has its own board, so neither the request count nor the log carries over from
        // the other.
        test_family::board b{"tahiti"};
        sim::gpu::video_engines& pll = sim::gpu::video_of(b.gpu());
        // Set before the driver loads, so in the second pass the load itself must succeed without
        // acknowledgements.
        pll.set_upll_ack_withheld(withheld);
        vazodu_device* rdev = b.load();
        ASSERT_TRUE(rdev);
        EXPECT_EQ(vazodu_uvd_send_upll_ctlreq(rdev, upll::SI_CG_UPLL_FUNC_CNTL), withheld ? -ETIMEDOUT : 0);
        // The count is not reset after the load, so 1 also shows that the load sent no request of
        // its own.
        EXPECT_EQ(pll.upll_requests(), 1u);
        EXPECT_FALSE(upll::UPLL_CTLREQ.get(b.gpu().get(upll::SI_CG_UPLL_FUNC_CNTL))) << "the request ends";
        // Checked both ways: the message must appear on the timeout and be absent when the PLL
        // answers.
        EXPECT_EQ(b.log().find("DRM Error Timeout setting UVD clocks!\n") != std::string::npos, withheld) << b.log();
    }
}

}  // namespace
