// A graphics ring on tahiti that stops consuming is a lockup once the timeout
// has passed on the virtual clock: the fence wait ends with -35, the reset is
// refused, the fences are forced complete. Hung DMA engines alone are no
// lockup of the graphics ring.
#include <gtest/gtest.h>

#include "asic/si/si.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "tests/boot/gfx_lockup.h"
#include "tools/runner/session.h"

namespace {

TEST(TahitiBoot, StalledGraphicsRingIsALockup)
{
    runner::session s(*sim::boards::find_board("tahiti"));
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    ASSERT_TRUE(rdev->accel_working) << s.log_text();
    sim::gpu::hang_block(s.gpu(), sim::gpu::r600_block::dma1);
    boot_test::expect_stalled_gfx_ring_is_lockup(s, rdev, si_gfx_is_lockup, sim::gpu::r600_block::dma);
}

}  // namespace
