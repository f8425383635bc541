/*
 * Loads the driver on a simulated bonaire board, checks that the UVD ring, the model's VCPU and
 * both VCE rings are up, then prints the log to standard output.
 */
#include <gtest/gtest.h>

#include <iostream>

#include "device/uvd.h"
#include "sim/gpu/video.h"
#include "tests/device/test_family.h"

namespace {

TEST(UvdSmoke, Boots)
{
    for (const char* name : {"bonaire"}) {
        test_family::board b{name, {}, true};
        vazodu_device* rdev = b.load();
        ASSERT_TRUE(rdev);
        EXPECT_TRUE(rdev->ring[VAZODU_RING_UVD].ready) << b.log();
        EXPECT_TRUE(sim::gpu::video_of(b.gpu()).vcpu_running());
        EXPECT_TRUE(rdev->ring[VAZODU_RING_VCE1].ready && rdev->ring[VAZODU_RING_VCE2].ready);
        std::cout << b.log() << std::endl;
    }
}

}  // namespace
