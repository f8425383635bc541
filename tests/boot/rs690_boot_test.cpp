// The rs690 board: an integrated chip whose VRAM is a carve-out of system
// memory. The bring-up keeps the carve-out where the firmware put it and
// tells the memory controller and the host path so; the IGP memory clocks
// come from the BIOS's table 30.
#include <gtest/gtest.h>

#include <string>

#include "asic/r100/rs690_regs.h"
#include "device/fixed20_12.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "tools/runner/session.h"

namespace {

using runner::session;
using sim::gpu::space;

constexpr uint64_t CARVE_OUT = 0x38000000;   // where the board's firmware leaves VRAM

class Rs690Boot : public testing::Test {
protected:
    void boot()
    {
        s = std::make_unique<session>(*sim::boards::find_board("rs690"));
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->board_text() << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
    }
    void TearDown() override { s.reset(); }
    std::unique_ptr<session> s;
    vazodu_device* rdev = nullptr;
};

TEST_F(Rs690Boot, VramStaysInTheCarveOutAndTheMemoryControllerKnowsIt)
{
    boot();
    ASSERT_TRUE(rdev->accel_working) << s->log_text();
    const uint64_t vram = s->installed().vram_bytes;
    EXPECT_EQ(rdev->mc.vram_start, CARVE_OUT);
    EXPECT_EQ(rdev->mc.vram_end, CARVE_OUT + vram - 1);
    EXPECT_FALSE(rdev->mc.igp_sideport_enabled);
    EXPECT_FALSE(rdev->fastfb_working);
    // What the driver programmed, as the model holds it.
    EXPECT_EQ(s->gpu().get(space::mc, rs690::MC_FB_LOCATION), (CARVE_OUT >> 16) | ((CARVE_OUT + vram - 1) & 0xFFFF0000));
    EXPECT_EQ(s->gpu().get(rs690::HDP_FB_LOCATION), CARVE_OUT >> 16);
    // The GTT lies outside VRAM, aligned to its size.
    EXPECT_TRUE(rdev->mc.gtt_end < rdev->mc.vram_start || rdev->mc.gtt_start > rdev->mc.vram_end);
    EXPECT_EQ(rdev->mc.gtt_start & (rdev->mc.gtt_size - 1), 0u);
    for (const sim::gpu::fault& f : s->gpu().faults())
        ADD_FAILURE() << "the model recorded a fault of " << f.engine << " at 0x" << std::hex << f.address;
}

// Table 30 at revision 2: a 533 MHz UMA clock and a 1 GHz, 16-bit
// HyperTransport link, no sideport clock.
TEST_F(Rs690Boot, IgpMemoryPathsComeFromTheBiosTable)
{
    using namespace fixed20_12;
    boot();
    const vazodu_pm& pm = rdev->pm;
    EXPECT_EQ(pm.igp_system_mclk, make(533));
    EXPECT_EQ(pm.igp_sideport_mclk, 0u);
    EXPECT_EQ(pm.igp_ht_link_clk, make(1000));
    EXPECT_EQ(pm.igp_ht_link_width, make(16));
    EXPECT_EQ(pm.k8_bandwidth, make(2132));
    EXPECT_EQ(pm.ht_bandwidth, make(3200));
    EXPECT_EQ(pm.sideport_bandwidth, 0u);
    EXPECT_EQ(s->log_text().find("No integrated system info"), std::string::npos);
}

}  // namespace
