// Posting a legacy board from its BIOS: the init tables run against the
// model's memory controller, which comes up only through the RAM reset, and
// the memory probe finds the board's VRAM through the memory aperture.
#include <gtest/gtest.h>

#include "device/vazodu.h"
#include "display/atom/atombios_init.h"
#include "display/combios/combios_regs.h"
#include "sim/gpu/legacy_memory.h"
#include "tests/display/combios_fixture.h"

namespace {

using namespace combios_regs;

class CombiosPosting : public model_test::combios_fixture {
protected:
    void unpost()
    {
        sim::gpu::legacy_memory* memory = gpu->find_part<sim::gpu::legacy_memory>();
        ASSERT_NE(memory, nullptr);
        memory->set_unposted(*gpu, true);
    }
};

TEST_F(CombiosPosting, UnpostedBoardIsPostedByItsTables)
{
    boot_legacy("r100");
    unpost();
    ASSERT_FALSE(vazodu_card_posted(rdev.get()));
    EXPECT_TRUE(vazodu_boot_test_post_card(rdev.get()));
    EXPECT_EQ(gpu->get(CONFIG_MEMSIZE), sim::boards::find_board("r100")->vram_bytes);
    EXPECT_TRUE(vazodu_card_posted(rdev.get()));
}

}  // namespace
