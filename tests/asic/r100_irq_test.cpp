// The legacy interrupt controller's handler and the vblank wait on a live
// board: a fence signalled by the software interrupt, statuses handled and
// acknowledged, a status bit that never clears, and a wait that ends at the
// next vertical blank.
#include <gtest/gtest.h>

#include "asic/r100/r100.h"
#include "asic/r100/regs.h"
#include "device/fence.h"
#include "device/irq.h"
#include "device/ring.h"
#include "host/pci.h"
#include "platform/cpu.h"
#include "sim/boards/board.h"
#include "sim/gpu/legacy_display.h"
#include "tests/asic/r100_session.h"

namespace {

using r100_test::booted_board;

using R100Irq = booted_board;

// Nobody polls: only the handler, on the software interrupt the fence's
// ring write fires, moves the fence driver on.
TEST_P(R100Irq, FenceSignalledByTheSoftwareInterrupt)
{
    vazodu_irq_kms_sw_irq_get(rdev, VAZODU_RING_GFX);
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    ASSERT_EQ(vazodu_ring_lock(rdev, ring, 64), 0);
    vazodu_fence* fence = nullptr;
    ASSERT_EQ(vazodu_fence_emit(rdev, &fence, VAZODU_RING_GFX), 0);
    vazodu_ring_unlock_commit(rdev, ring, false);
    const uint64_t seq = fence->seq;
    EXPECT_TRUE(s->m().wait_for(
        [&] { return __atomic_load_n(&rdev->fence_drv[VAZODU_RING_GFX].last_seq, __ATOMIC_ACQUIRE) >= seq; },
        1'000'000'000ull));
    EXPECT_EQ(gpu().read(r100::GEN_INT_STATUS) & r100::INT_SW_INT.mask(), 0u) << "acknowledged";
    vazodu_irq_kms_sw_irq_put(rdev, VAZODU_RING_GFX);
    vazodu_fence_unref(&fence);
}

// Called as the interrupt thread would be, with the line held low.
TEST_P(R100Irq, StatusesHandledAndBounded)
{
    wreg(rdev, r100::GEN_INT_CNTL, 0);
    irq_guard irqs;
    sim::gpu::legacy_raise_interrupt(gpu(), r100::INT_FP_DETECT.mask());
    EXPECT_EQ(r100_irq_process(rdev), 1);
    EXPECT_EQ(gpu().read(r100::GEN_INT_STATUS) & r100::INT_FP_DETECT.mask(), 0u) << "acknowledged";

    // A status bit that never clears ends the handler all the same.
    gpu().stick(r100::GEN_INT_STATUS, r100::INT_CRTC_VBLANK.mask(), r100::INT_CRTC_VBLANK.mask());
    EXPECT_EQ(r100_irq_process(rdev), 1);
    gpu().unstick(r100::GEN_INT_STATUS);
}

TEST_P(R100Irq, VblankWaitEndsInTheNextBlank)
{
    ASSERT_TRUE(r100::CRTC_EN.get(gpu().get(r100::CRTC_GEN_CNTL))) << "the console scans out on CRTC 0";
    const uint64_t before = s->m().now_ns();
    r100_wait_for_vblank(rdev, 0);
    EXPECT_TRUE(r100::CRTC_VBLANK_CUR.get(gpu().read(r100::CRTC_STATUS)));
    EXPECT_LT(s->m().now_ns() - before, 17'000'000ull) << "within one frame at 60 Hz";

    // A CRTC the chip lacks, or one that is off, is not waited for.
    const uint64_t start = s->m().now_ns();
    r100_wait_for_vblank(rdev, 2);
    wreg_mask(rdev, r100::CRTC2_GEN_CNTL, r100::CRTC_EN.mask(), 0);
    r100_wait_for_vblank(rdev, 1);
    EXPECT_EQ(s->m().now_ns(), start);
}

// A monitor plugged into the empty DVI socket and pulled again: the TMDS
// block's sense follows it, and with the polarity set for the other state
// each change latches the pin's status, which the handler acknowledges once
// the pin's interrupt is on.
TEST_P(R100Irq, HotPlugThroughTheTmdsSense)
{
    using namespace sim::boards;
    constexpr int PIN = 0;   // the DVI socket's sense is the flat-panel control's
    const uint32_t detect = r100::INT_FP_DETECT.mask();
    auto status = [&] { return gpu().read(r100::GEN_INT_STATUS) & detect; };
    ASSERT_FALSE(r100_hpd_sense(rdev, PIN)) << "the socket starts empty";

    // Interrupts off: the status latches and waits for the handler.
    wreg(rdev, r100::GEN_INT_CNTL, 0);
    rdev->asic->hpd.set_polarity(rdev, PIN);
    const monitor_desc dvi_monitor{monitor_kind::ddc, edid_kind::digital, "HPD TEST"};
    ASSERT_TRUE(gpu().plug_monitor("dvi", monitor_edid(dvi_monitor)));
    EXPECT_TRUE(r100_hpd_sense(rdev, PIN));
    EXPECT_EQ(status(), detect) << "plugging in matched the polarity";
    {
        irq_guard irqs;
        EXPECT_EQ(r100_irq_process(rdev), 1);
    }
    EXPECT_EQ(status(), 0u) << "acknowledged";

    // The polarity now waits for the unplug; the handler runs on the line.
    rdev->asic->hpd.set_polarity(rdev, PIN);
    EXPECT_EQ(status(), 0u) << "no change, no interrupt";
    rdev->irq.hpd[PIN] = true;
    ASSERT_EQ(r100_irq_set(rdev), 0);
    EXPECT_TRUE(r100::INT_FP_DETECT.get(gpu().get(r100::GEN_INT_CNTL)));
    const uint32_t line = rdev->pdev->irq;
    const uint64_t interrupts = s->m().irqs_delivered(line);
    ASSERT_TRUE(gpu().unplug_monitor("dvi"));
    EXPECT_FALSE(r100_hpd_sense(rdev, PIN));
    const auto handled = [&] { return status() == 0 && s->m().irqs_delivered(line) > interrupts; };
    EXPECT_TRUE(s->m().wait_for(handled, 1'000'000'000ull)) << "the unplug interrupted, the handler acknowledged";
    rdev->irq.hpd[PIN] = false;
    r100_irq_set(rdev);
}

INSTANTIATE_TEST_SUITE_P(Boards, R100Irq, testing::Values("r100", "r300"));

}  // namespace
