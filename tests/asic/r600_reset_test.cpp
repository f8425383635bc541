// Reset and lockup of the R600 group on its boards: the blocks a status
// reads as hung, the soft reset of them as the model answers it, a reset that
// leaves blocks hung, and the graphics ring's lockup test.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "asic/r600/dma_regs.h"
#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "asic/r600/reset.h"
#include "display/crtc_regs.h"
#include "framework/drm/core/drm_device.h"
#include "host/time.h"
#include "sim/gpu/r600/knobs.h"
#include "tests/asic/r600_session.h"

namespace {

using namespace r600;
using sim::gpu::r600_block;

using r600_test::contains;

class R600Reset : public r600_test::booted_r600 {
protected:
    void SetUp() override
    {
        boot();
        ASSERT_TRUE(rdev->ring[VAZODU_RING_GFX].ready) << log();
    }
};

// What each status bit makes of the mask.
TEST_F(R600Reset, MaskFromTheStatusRegisters)
{
    struct status_case {
        const char* what;
        reg32 reg;
        uint32_t mask, value;
        uint32_t family;
        uint32_t expected;
    };
    const status_case cases[] = {
        {"GRBM_EE busy alone", GRBM_STATUS, 1u << 10, 1u << 10, CHIP_R600,
         VAZODU_RESET_GRBM | VAZODU_RESET_GFX | VAZODU_RESET_CP},
        {"TA busy before RV770", GRBM_STATUS, 1u << 18, 1u << 18, CHIP_RV670, VAZODU_RESET_GFX},
        {"TA busy on RV770", GRBM_STATUS, 1u << 18, 1u << 18, CHIP_RV770, 0},
        {"bit 14 on RV770", GRBM_STATUS, 1u << 14, 1u << 14, CHIP_RV770, VAZODU_RESET_GFX},
        {"CP fetcher", GRBM_STATUS, 1u << 8, 1u << 8, CHIP_R600, VAZODU_RESET_CP},
        {"DMA not idle", DMA_STATUS_REG, DMA_IDLE.mask(), 0, CHIP_R600, VAZODU_RESET_DMA},
        {"memory controller busy", SRBM_STATUS, 0x3E00, 0x3E00, CHIP_R600, 0},
        {"RLC", SRBM_STATUS, 1u << 3, 1u << 3, CHIP_R600, VAZODU_RESET_RLC},
        {"IH, SEM, GRBM request, VMC", SRBM_STATUS, 0x24120, 0x24120, CHIP_R600,
         VAZODU_RESET_IH | VAZODU_RESET_SEM | VAZODU_RESET_GRBM | VAZODU_RESET_VMC},
    };
    const uint32_t family = rdev->family;
    EXPECT_EQ(r600_gpu_check_soft_reset(rdev), 0u) << "an idle chip";
    for (const status_case& c : cases) {
        gpu().stick(c.reg, c.mask, c.value);
        rdev->family = c.family;
        EXPECT_EQ(r600_gpu_check_soft_reset(rdev), c.expected) << c.what;
        rdev->family = family;
        gpu().unstick(c.reg);
    }

    // An enabled CRTC whose raster stands still is a hung display.
    gpu().stick(avivo::CRTC_CONTROL, CRTC_MASTER_EN.mask(), CRTC_MASTER_EN.mask());
    gpu().stick(CRTC_STATUS_HV_COUNT, ~0u, 0x00100020);
    const uint64_t start = get_time_ns();
    EXPECT_EQ(r600_gpu_check_soft_reset(rdev), VAZODU_RESET_DISPLAY);
    EXPECT_GE(get_time_ns() - start, 900'000u) << "ten samples 100 us apart";
    gpu().unstick(CRTC_STATUS_HV_COUNT);
    gpu().unstick(avivo::CRTC_CONTROL);
}

// The soft reset writes the reset bits of what is hung, the model clears
// those blocks, and the reset reports success with the hung flag cleared.
TEST_F(R600Reset, SoftResetOfEachHungBlock)
{
    struct reset_case {
        const char* what;
        r600_block block;
        uint32_t mask;
        const char* grbm;   // the GRBM_SOFT_RESET line, or NULL when none
        const char* srbm;
    };
    const reset_case cases[] = {
        {"CP", r600_block::cp, VAZODU_RESET_CP, "R_008020_GRBM_SOFT_RESET=0x00004001", "SRBM_SOFT_RESET=0x00000100"},
        {"graphics", r600_block::gfx, VAZODU_RESET_GFX, "R_008020_GRBM_SOFT_RESET=0x00007FEE", nullptr},
        {"DMA", r600_block::dma, VAZODU_RESET_DMA, nullptr, "SRBM_SOFT_RESET=0x00001000"},
        {"IH", r600_block::ih, VAZODU_RESET_IH, nullptr, "SRBM_SOFT_RESET=0x00000400"},
    };
    for (const reset_case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        sim::gpu::hang_block(gpu(), c.block);
        EXPECT_EQ(r600_gpu_check_soft_reset(rdev), c.mask);
        EXPECT_EQ(r600_asic_reset(rdev), 0);
        const std::string log = s->log_text();
        char line[64];
        snprintf(line, sizeof line, "GPU softreset: 0x%08X", c.mask);
        EXPECT_TRUE(contains(log, line)) << log;
        EXPECT_EQ(contains(log, "GRBM_SOFT_RESET="), c.grbm != nullptr);
        if (c.grbm)
            EXPECT_TRUE(contains(log, c.grbm)) << log;
        EXPECT_EQ(contains(log, "SRBM_SOFT_RESET="), c.srbm != nullptr);
        if (c.srbm)
            EXPECT_TRUE(contains(log, c.srbm)) << log;
        EXPECT_TRUE(contains(log, "R_00D034_DMA_STATUS_REG   = 0x"));
        EXPECT_EQ(r600_gpu_check_soft_reset(rdev), 0u);
        EXPECT_FALSE(ATOM_S3_ASIC_GUI_ENGINE_HUNG.get(gpu().get(BIOS_SCRATCH_3)));
        EXPECT_TRUE(CP_ME_HALT.get(gpu().get(CP_ME_CNTL))) << "the reset leaves the CP halted";
        EXPECT_EQ(gpu().get(RLC_CNTL), 0u) << "and the RLC stopped";
    }
}

// Nothing hung: no reset at all. A busy memory controller is not hung.
TEST_F(R600Reset, BusyMemoryControllerIsNoReason)
{
    sim::gpu::hang_block(gpu(), r600_block::mc);
    EXPECT_EQ(r600_asic_reset(rdev), 0);
    EXPECT_FALSE(contains(s->log_text(), "GPU softreset"));
    EXPECT_EQ(gpu().get(RLC_CNTL), RLC_ENABLE.mask()) << "nothing was stopped";
}

// A block the soft reset cannot clear: the reset says so and the hung flag
// stays for the BIOS.
TEST_F(R600Reset, BlocksStillHungFailTheReset)
{
    gpu().stick(GRBM_STATUS, 1u << 16, 1u << 16);   // a bit no hang of the model holds
    EXPECT_EQ(r600_asic_reset(rdev), -5);
    EXPECT_TRUE(contains(s->log_text(), "GPU softreset: 0x00000001"));
    EXPECT_TRUE(ATOM_S3_ASIC_GUI_ENGINE_HUNG.get(gpu().get(BIOS_SCRATCH_3)));
}

// A graphics ring that stops consuming is a lockup once the timeout has
// passed on the virtual clock: the fence wait ends with -35, the reset is
// refused, the fences are forced complete. A hung DMA engine alone is no
// lockup of the graphics ring.
TEST_F(R600Reset, StalledGraphicsRingIsALockup)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    sim::gpu::hang_block(gpu(), r600_block::dma);
    __atomic_store_n(&ring->last_activity, 0, __ATOMIC_RELEASE);
    EXPECT_FALSE(r600_gfx_is_lockup(rdev, ring));
    EXPECT_NE(__atomic_load_n(&ring->last_activity, __ATOMIC_ACQUIRE), 0u) << "activity refreshed";

    gpu().stall("gfx", true);
    vazodu_fence* fence = nullptr;
    ASSERT_EQ(vazodu_ring_lock(rdev, ring, 64), 0);
    ASSERT_EQ(vazodu_fence_emit(rdev, &fence, VAZODU_RING_GFX), 0);
    vazodu_ring_unlock_commit(rdev, ring, false);
    const uint64_t start = get_time_ns();
    EXPECT_EQ(vazodu_fence_wait(fence, false), -35);
    EXPECT_GE(get_time_ns() - start, 10'000'000'000ull) << "not before the lockup timeout";
    EXPECT_TRUE(contains(s->log_text(), "GPU lockup")) << s->log_text();
    EXPECT_TRUE(r600_gfx_is_lockup(rdev, ring));

    EXPECT_EQ(vazodu_gpu_reset(rdev), -22) << "this build cannot bring the rings back";
    EXPECT_TRUE(vazodu_fence_signaled(fence)) << "forced complete";
    vazodu_fence_unref(&fence);
    gpu().stall("gfx", false);
}

}  // namespace
