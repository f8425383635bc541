// Reset and lockup of the cayman board: the blocks the model's hang knobs
// make the status registers report, the soft reset that brings each back,
// the configuration-space reset without the hard-reset switch, a reset that
// leaves blocks hung reported as a failure, and the lockup tests of the gfx
// ring and the two DMA rings judged apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/evergreen/regs.h"
#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "asic/r600/reset.h"
#include "sim/gpu/device.h"
#include "sim/gpu/r600/knobs.h"
#include "tests/asic/evergreen_session.h"

namespace {

using namespace evergreen;
using evergreen_test::contains;
using sim::gpu::r600_block;

constexpr uint64_t PAST_LOCKUP_TIMEOUT_NS = 11'000'000'000ull;

class CaymanReset : public evergreen_test::booted_evergreen {
protected:
    void SetUp() override
    {
        boot("cayman");
        ASSERT_EQ(rdev->asic_table, &cayman_asic_ops);
    }
    bool engine_hung_flag() { return r600::ATOM_S3_ASIC_GUI_ENGINE_HUNG.get(gpu().get(r600::BIOS_SCRATCH_3)); }
};

// Each hung block: the mask the status registers give, the reset bits the
// soft reset writes, and the model's block back afterwards (it clears a
// block only for its own bits), with the engine-hung flag cleared.
TEST_F(CaymanReset, EachHungBlockFromItsKnobIsSoftReset)
{
    struct reset_case {
        r600_block block;
        uint32_t mask;
        const char* grbm;   // the GRBM_SOFT_RESET line, or NULL when none
        const char* srbm;
    };
    const reset_case cases[] = {
        {r600_block::gfx, VAZODU_RESET_GFX, "GRBM_SOFT_RESET=0x0000DF7A", nullptr},
        {r600_block::cp, VAZODU_RESET_CP, "GRBM_SOFT_RESET=0x00004001", "SRBM_SOFT_RESET=0x00000100"},
        {r600_block::grbm, VAZODU_RESET_GRBM | VAZODU_RESET_GFX | VAZODU_RESET_CP, "GRBM_SOFT_RESET=0x0000DF7B",
         "SRBM_SOFT_RESET=0x00000100"},
        {r600_block::dma, VAZODU_RESET_DMA, nullptr, "SRBM_SOFT_RESET=0x00100000"},
        {r600_block::dma1, VAZODU_RESET_DMA1, nullptr, "SRBM_SOFT_RESET=0x00000040"},
        {r600_block::rlc, VAZODU_RESET_RLC, nullptr, "SRBM_SOFT_RESET=0x00002000"},
        {r600_block::ih, VAZODU_RESET_IH, nullptr, "SRBM_SOFT_RESET=0x00000400"},
        {r600_block::sem, VAZODU_RESET_SEM, nullptr, "SRBM_SOFT_RESET=0x00008000"},
        {r600_block::vmc, VAZODU_RESET_VMC, nullptr, "SRBM_SOFT_RESET=0x00020000"},
    };
    EXPECT_EQ(cayman_gpu_check_soft_reset(rdev), 0u) << "an idle chip\n" << log();
    for (const reset_case& c : cases) {
        char line[64];
        snprintf(line, sizeof line, "GPU softreset: 0x%08X", c.mask);
        SCOPED_TRACE(line);
        const size_t from = log().size();
        sim::gpu::hang_block(gpu(), c.block);
        EXPECT_EQ(cayman_gpu_check_soft_reset(rdev), c.mask);
        EXPECT_EQ(cayman_asic_reset(rdev), 0);
        const std::string out = log().substr(from);
        EXPECT_TRUE(contains(out, std::string("Info cayman_gpu_soft_reset ") + line)) << out;
        EXPECT_EQ(contains(out, "GRBM_SOFT_RESET="), c.grbm != nullptr) << out;
        if (c.grbm)
            EXPECT_TRUE(contains(out, c.grbm)) << out;
        EXPECT_EQ(contains(out, "SRBM_SOFT_RESET="), c.srbm != nullptr) << out;
        if (c.srbm)
            EXPECT_TRUE(contains(out, c.srbm)) << out;
        EXPECT_TRUE(contains(out, "Info cayman_gpu_soft_reset   VM_CONTEXT1_PROTECTION_FAULT_STATUS 0x")) << out;
        EXPECT_FALSE(contains(out, "GPU pci config reset")) << "the soft reset was enough";
        EXPECT_EQ(cayman_gpu_check_soft_reset(rdev), 0u);
        EXPECT_FALSE(engine_hung_flag());
    }
    EXPECT_TRUE(r600::CP_ME_HALT.get(gpu().get(CP_ME_CNTL))) << "the reset leaves the CP halted";
    EXPECT_FALSE(DMA_RB_ENABLE.get(gpu().get(DMA_RB_CNTL.at(DMA1_REGISTER_OFFSET)))) << "and a hung engine 1 off";
}

// A busy memory controller alone is no reason: nothing is reset, and the
// flag a previous reset left is cleared.
TEST_F(CaymanReset, ABusyMemoryControllerAloneResetsNothing)
{
    sim::gpu::hang_block(gpu(), r600_block::mc);
    r600_set_bios_scratch_engine_hung(rdev, true);
    const size_t from = log().size();
    EXPECT_EQ(cayman_gpu_check_soft_reset(rdev), 0u);
    EXPECT_EQ(cayman_asic_reset(rdev), 0);
    const std::string out = log().substr(from);
    EXPECT_FALSE(contains(out, "GPU softreset")) << out;
    EXPECT_FALSE(contains(out, "GPU pci config reset")) << out;
    EXPECT_FALSE(engine_hung_flag());
    EXPECT_FALSE(r600::CP_ME_HALT.get(gpu().get(CP_ME_CNTL))) << "the CP still runs";
}

// Blocks the soft reset cannot bring back go on to the configuration-space
// reset, the hard-reset switch off; what that brings back counts as done,
// and a block still busy after it fails the reset with the flag kept set.
TEST_F(CaymanReset, BlocksStillHungAfterTheConfigurationResetFailTheReset)
{
    ASSERT_EQ(vazodu_hard_reset, 0);
    // The VM controller's L2 stays busy whatever is reset.
    gpu().stick(VM_L2_STATUS, VM_L2_BUSY.mask(), VM_L2_BUSY.mask());
    EXPECT_EQ(cayman_gpu_check_soft_reset(rdev), VAZODU_RESET_VMC);
    EXPECT_EQ(cayman_asic_reset(rdev), -5);
    EXPECT_TRUE(contains(log(), "Info evergreen_gpu_pci_config_reset GPU pci config reset\n")) << log();
    EXPECT_TRUE(engine_hung_flag()) << "kept set for what is still hung";
    EXPECT_NE(gpu().read(CONFIG_MEMSIZE), CONFIG_MEMSIZE_IN_RESET) << "the chip answers again";

    // Hangs the soft reset clears leave nothing for the configuration reset.
    gpu().unstick(VM_L2_STATUS);
    const size_t from = log().size();
    sim::gpu::hang_block(gpu(), r600_block::gfx);
    sim::gpu::hang_block(gpu(), r600_block::dma1);
    EXPECT_EQ(cayman_asic_reset(rdev), 0);
    EXPECT_FALSE(contains(log().substr(from), "GPU pci config reset"));
    EXPECT_EQ(cayman_gpu_check_soft_reset(rdev), 0u);
    EXPECT_FALSE(engine_hung_flag());
}

// A hung engine 1 with work on ring 4 is that ring's lockup once the
// time-out passed, never the gfx ring's nor ring 3's; a hung CP is the gfx
// ring's.
TEST_F(CaymanReset, ARing4HangIsNotAGfxLockup)
{
    vazodu_ring* gfx = &rdev->ring[VAZODU_RING_GFX];
    vazodu_ring* dma0 = &rdev->ring[VAZODU_RING_DMA];
    vazodu_ring* dma1 = &rdev->ring[VAZODU_RING_DMA1];
    gpu().stall("dma1", true);
    ASSERT_EQ(vazodu_ring_lock(rdev, dma1, 16), 0);
    for (int i = 0; i < 8; ++i)
        vazodu_ring_write(dma1, 0xF0000000);
    vazodu_ring_unlock_commit(rdev, dma1, false);
    ASSERT_EQ(cayman_gpu_check_soft_reset(rdev), VAZODU_RESET_DMA1) << "engine 1 busy, the rest idle";
    for (vazodu_ring* ring : {gfx, dma0, dma1})
        EXPECT_FALSE(rdev->asic->ring[ring->idx]->is_lockup(rdev, ring)) << ring->idx << ": just stopped";
    s->m().advance(PAST_LOCKUP_TIMEOUT_NS);
    EXPECT_FALSE(cayman_gfx_is_lockup(rdev, gfx));
    EXPECT_FALSE(cayman_dma_is_lockup(rdev, dma0));
    EXPECT_TRUE(cayman_dma_is_lockup(rdev, dma1));
    EXPECT_TRUE(contains(log(), "ring 4 stalled for more than")) << log();
    EXPECT_FALSE(contains(log(), "ring 0 stalled")) << log();
    gpu().stall("dma1", false);

    sim::gpu::hang_block(gpu(), r600_block::cp);
    EXPECT_FALSE(cayman_gfx_is_lockup(rdev, gfx)) << "its read pointer last moved just now";
    s->m().advance(PAST_LOCKUP_TIMEOUT_NS);
    EXPECT_TRUE(cayman_gfx_is_lockup(rdev, gfx));
}

}  // namespace
