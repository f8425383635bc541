// The graphics-ring lockup as the Evergreen group and Cayman boards show it:
// a hung block that is not the graphics engine's leaves the ring alone; a
// ring that stops consuming is a lockup once the timeout has passed on the
// virtual clock, the reset is refused and the fences are forced complete.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "device/fence.h"
#include "device/vazodu.h"
#include "host/time.h"
#include "sim/gpu/r600/knobs.h"
#include "tools/runner/session.h"

namespace boot_test {

// A fence on a ring whose engine consumes nothing: the wait ends with -35
// once the timeout has passed on the virtual clock, the ring is a lockup,
// the reset is refused and the fence forced complete.
inline void expect_fence_wait_is_lockup(runner::session& s, vazodu_device* rdev, int index,
                                        bool (*is_lockup)(vazodu_device*, vazodu_ring*))
{
    vazodu_ring* ring = &rdev->ring[index];
    vazodu_fence* fence = nullptr;
    ASSERT_EQ(vazodu_ring_lock(rdev, ring, 64), 0);
    ASSERT_EQ(vazodu_fence_emit(rdev, &fence, index), 0);
    vazodu_ring_unlock_commit(rdev, ring, false);
    const uint64_t start = get_time_ns();
    EXPECT_EQ(vazodu_fence_wait(fence, false), -35);
    EXPECT_GE(get_time_ns() - start, 10'000'000'000ull) << "not before the lockup timeout";
    EXPECT_NE(s.log_text().find("GPU lockup"), std::string::npos) << s.log_text();
    EXPECT_TRUE(is_lockup(rdev, ring));

    EXPECT_EQ(vazodu_gpu_reset(rdev), -22) << "this build cannot bring the rings back";
    EXPECT_TRUE(vazodu_fence_signaled(fence)) << "forced complete";
    vazodu_fence_unref(&fence);
}

inline void expect_stalled_gfx_ring_is_lockup(runner::session& s, vazodu_device* rdev,
                                              bool (*is_lockup)(vazodu_device*, vazodu_ring*),
                                              sim::gpu::r600_block other_block)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    ASSERT_TRUE(ring->ready) << s.log_text();

    sim::gpu::hang_block(s.gpu(), other_block);
    __atomic_store_n(&ring->last_activity, 0, __ATOMIC_RELEASE);
    EXPECT_FALSE(is_lockup(rdev, ring));
    EXPECT_NE(__atomic_load_n(&ring->last_activity, __ATOMIC_ACQUIRE), 0u) << "activity refreshed";

    s.gpu().stall("gfx", true);
    expect_fence_wait_is_lockup(s, rdev, VAZODU_RING_GFX, is_lockup);
    s.gpu().stall("gfx", false);
}

}  // namespace boot_test
