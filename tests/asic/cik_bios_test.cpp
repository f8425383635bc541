// What the Sea Islands boards' BIOSes answer the CIK code: the dividers of
// the UVD and VCE clocks, divided from the one fixed 1.6 GHz source by the
// largest divider that does not go below the clock asked.
#include <gtest/gtest.h>

#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "tests/device/test_family.h"

namespace {

TEST(CikBios, VideoClockDividersFromTheBoardsBios)
{
    struct divider_case {
        uint32_t clock, post_divider, real_clock;
    };
    const divider_case cases[] = {{54000, 2, 80000}, {53333, 3, 53333}, {160000, 1, 160000}, {1000, 127, 1259}};
    for (const char* name : {"bonaire", "kaveri"}) {
        test_family::board b(name);
        vazodu_device* rdev = b.load("");
        ASSERT_NE(rdev, nullptr) << b.log();
        for (const divider_case& c : cases) {
            atom_clock_dividers d{};
            ASSERT_EQ(vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, c.clock, false, &d), 0)
                << name << " " << c.clock;
            EXPECT_EQ(d.post_divider, c.post_divider) << name << " " << c.clock;
            EXPECT_EQ(d.real_clock, c.real_clock) << name << " " << c.clock;
        }
    }
}

}  // namespace
