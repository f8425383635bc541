// The scratch-register pool, doorbell indices, and register tables.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "device/vazodu.h"
#include "register_file_fixture.h"

namespace {

using namespace regfile_test;

TEST(Scratch, PoolSizeByFamilyAndExhaustion)
{
    struct scratch_case {
        uint32_t family;
        uint32_t count;
    };
    for (const scratch_case c : {scratch_case{CHIP_RV280, 5}, scratch_case{CHIP_R300, 7}}) {
        vazodu_device rdev{};
        rdev.family = c.family;
        vazodu_scratch_init(&rdev);
        for (uint32_t i = 0; i < c.count; i++) {
            uint32_t reg = 0;
            ASSERT_EQ(vazodu_scratch_get(&rdev, &reg), 0) << c.family;
            EXPECT_EQ(reg, 0x15E0 + 4 * i) << c.family;
        }
        uint32_t reg = 0xDEAD;
        EXPECT_EQ(vazodu_scratch_get(&rdev, &reg), -EINVAL) << c.family;
        EXPECT_EQ(reg, 0xDEADu) << "untouched when none is free";

        vazodu_scratch_free(&rdev, 0x15E4);
        ASSERT_EQ(vazodu_scratch_get(&rdev, &reg), 0);
        EXPECT_EQ(reg, 0x15E4u) << "a freed register comes back";
    }
}

TEST(Doorbell, IndicesWithinTheCountAndTheSpareRange)
{
    vazodu_device rdev{};
    rdev.doorbell.base = 0xE0000000;
    rdev.doorbell.size = 4096;
    rdev.doorbell.num_doorbells = 3;
    for (uint32_t i = 0; i < 3; i++) {
        uint32_t d = 99;
        ASSERT_EQ(vazodu_doorbell_get(&rdev, &d), 0);
        EXPECT_EQ(d, i);
    }
    uint32_t d = 99;
    EXPECT_EQ(vazodu_doorbell_get(&rdev, &d), -EINVAL);
    vazodu_doorbell_free(&rdev, 3000);   // beyond the count: ignored
    vazodu_doorbell_free(&rdev, 1);
    ASSERT_EQ(vazodu_doorbell_get(&rdev, &d), 0);
    EXPECT_EQ(d, 1u);

    uint32_t base = 0, size = 0, offset = 0;
    vazodu_doorbell_get_spare_range(&rdev, &base, &size, &offset);
    EXPECT_EQ(base, 0xE0000000u);
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(offset, 12u);

    rdev.doorbell.num_doorbells = 1024;
    vazodu_doorbell_get_spare_range(&rdev, &base, &size, &offset);
    EXPECT_EQ(base | size | offset, 0u) << "no room beyond the driver's doorbells";
}

class RegisterSequence : public device_fixture {};

TEST_F(RegisterSequence, TriplesReplaceOrMaskAndPartialTablesDoNothing)
{
    make_device(CHIP_TAHITI);
    regs.set(0x9000, 0xFFFF0000);
    regs.set(0x9004, 0x12345678);
    const uint32_t table[] = {0x9000, 0x0000FF00, 0x00000011, 0x9004, 0xFFFFFFFF, 0x00000022};

    vazodu_program_register_sequence(rdev.get(), table, 4);
    EXPECT_TRUE(regs.log().empty());

    vazodu_program_register_sequence(rdev.get(), table, 6);
    EXPECT_EQ(regs.log(), (std::vector<reg_access>{rd(0x9000, 0xFFFF0000), wr(0x9000, 0xFFFF0011),
                                                   wr(0x9004, 0x22)}));
}

}  // namespace
