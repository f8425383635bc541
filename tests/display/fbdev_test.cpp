// Scan-out pitches: the width rounded up to what the display fetches, which
// is coarser from family 18 on and for tiled surfaces.
#include <gtest/gtest.h>

#include "device/vazodu.h"
#include "display/fbdev.h"

namespace {

struct pitch_case {
    uint32_t family;
    uint32_t width, bpp;
    bool tiled;
    uint32_t pitch;
};

constexpr pitch_case pitch_cases[] = {
    {CHIP_RV515, 1366, 32, false, 1408},   // multiple of 64
    {CHIP_RV380, 1366, 32, false, 1376},   // multiple of 16
    {CHIP_RV380, 1366, 32, true, 1408},    // tiled: the coarser rule
    {CHIP_RV515, 1366, 8, false, 1536},
    {CHIP_RV380, 1366, 8, false, 1408},
    {CHIP_CYPRESS, 1366, 16, false, 1408},
    {CHIP_RV380, 1366, 16, false, 1376},
    {CHIP_RV380, 1366, 24, false, 1376},
    {CHIP_TAHITI, 1024, 32, false, 1024},   // already aligned
    {CHIP_TAHITI, 1366, 40, false, 1366},   // no rule for this depth
};

TEST(FbdevPitch, AlignedToTheScanoutFetch)
{
    for (const pitch_case& c : pitch_cases) {
        vazodu_device rdev{};
        rdev.family = c.family;
        EXPECT_EQ(vazodu_align_pitch(&rdev, c.width, c.bpp, c.tiled), c.pitch)
            << "family " << c.family << " width " << c.width << " bpp " << c.bpp << (c.tiled ? " tiled" : "");
    }
}

}  // namespace
