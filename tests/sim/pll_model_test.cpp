// The model's pixel PLLs: the clock their frequency counter reads is what the
// dividers written make from the crystal, nothing while held in reset.
#include <gtest/gtest.h>

#include "display/pll_regs.h"
#include "sim/gpu/pll.h"

namespace {

using namespace pll_regs;

struct clock_case {
    uint32_t ref_div, fb, frac, post_div, control;
    uint32_t clock;   // 10 kHz
};

TEST(PixelPllModel, CounterFollowsTheDividers)
{
    const clock_case cases[] = {
        // 27 MHz x 65 / (3 x 9) = 65 MHz.
        {3, 65, 0, 9, 0, 6500},
        // A fraction of 0.5 on 50: 27 x 50.5 / (2 x 10) = 68.175 MHz, rounded.
        {2, 50, 500000, 10, 0, 6818},
        // The deep-colour ratio changes the pixels, not the PLL.
        {3, 65, 0, 9, PLL_DEEP_COLOR.make(1), 6500},
        {3, 65, 0, 9, PLL_RESET.mask(), 0},
        {0, 65, 0, 9, 0, 0},
        {3, 65, 0, 0, 0, 0},
        {3, 0, 0, 9, 0, 0},
    };
    for (const clock_case& k : cases)
        EXPECT_EQ(sim::gpu::pll_clock(k.ref_div, FB_DIV.make(k.fb), k.frac, k.post_div, k.control), k.clock)
            << k.ref_div << " " << k.fb << "." << k.frac << " / " << k.post_div << " control " << k.control;
}

}  // namespace
