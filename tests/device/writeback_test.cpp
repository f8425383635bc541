// Whether a family writes back ring positions and fences through the
// writeback page, by family, bus and option.
#include "core_fixture.h"

#include <string>

namespace {

using core_test::device_fixture;

class writeback_test : public device_fixture {};

// One row sets the three inputs (family, bus, option) and the two flags expected back; in the
// table, use_event is true only where enabled is.
struct wb_case {
    const char* name;
    uint32_t family;
    uint32_t bus;
    int option_off;
    bool enabled;
    bool use_event;
};

// The RV670 rows change one input at a time: PCIE with the option at 0 gives both flags, while AGP
// alone or the option alone clears both.
constexpr wb_case wb_cases[] = {
    {"RV280 never", CHIP_RV280, VAZODU_IS_PCI, 0, false, false},
    {"R300 without events", CHIP_R300, VAZODU_IS_PCI, 0, true, false},
    {"R580 without events", CHIP_R580, VAZODU_IS_PCIE, 0, true, false},
    {"RV670 with events", CHIP_RV670, VAZODU_IS_PCIE, 0, true, true},
    {"AGP RV670: off", CHIP_RV670, VAZODU_IS_AGP, 0, false, false},
    {"option off on RV670", CHIP_RV670, VAZODU_IS_PCIE, 1, false, false},
    {"AGP SUMO: on all the same", CHIP_SUMO, VAZODU_IS_AGP, 0, true, true},
    {"option off on BONAIRE: on all the same", CHIP_BONAIRE, VAZODU_IS_PCIE, 1, true, true},
};

TEST_F(writeback_test, family_bus_and_option_decide)
{
    for (const wb_case& c : wb_cases) {
        rdev->family = c.family;
        // The flags word carries the family and the bus bits together, so it is rebuilt along with
        // the family field.
        rdev->flags = c.family | c.bus;
        vazodu_writeback_off = c.option_off;
        // The log is compared whole below, so lines left from the previous row would fail this
        // one.
        m->clear_board();
        ASSERT_EQ(vazodu_wb_init(rdev), 0) << c.name;
        EXPECT_EQ(rdev->wb.enabled, c.enabled) << c.name;
        EXPECT_EQ(rdev->wb.use_event, c.use_event) << c.name;
        EXPECT_EQ(m->board(), std::string("Info vazodu_wb_init WB ") + (c.enabled ? "en" : "dis") + "abled\n")
            << c.name;
    }
}

TEST_F(writeback_test, the_page_is_cleared_and_released)
{
    // The fixture has already mapped the page, so this init runs on an existing one and must still
    // zero it.
    rdev->wb.wb[100] = 0xDEADBEEF;
    ASSERT_EQ(vazodu_wb_init(rdev), 0);
    EXPECT_EQ(rdev->wb.wb[100], 0u);
    EXPECT_NE(rdev->wb.gpu_addr, 0u);
    EXPECT_GE(rdev->wb.gpu_addr, rdev->mc.gtt_start) << "pinned in GTT";
    EXPECT_LE(rdev->wb.gpu_addr, rdev->mc.gtt_end);

    // This drops the CPU pointer too, so wb[100] can be read only before it.
    vazodu_wb_fini(rdev);
    EXPECT_EQ(rdev->wb.wb_obj, nullptr);
    EXPECT_EQ(rdev->wb.wb, nullptr);
    EXPECT_FALSE(rdev->wb.enabled);
}

}  // namespace
