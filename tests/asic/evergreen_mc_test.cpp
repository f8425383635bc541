// The Evergreen memory controller on the cypress and sumo boards: sizing and
// placement, the display quiesce around reprogramming with and without a
// scanning CRTC, the blackout, and how a TLB flush ends.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/regs.h"
#include "host/time.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/knobs.h"
#include "tests/asic/evergreen_session.h"

namespace {

using namespace evergreen;
using evergreen_test::contains;
using evergreen_test::count_of;

class EvergreenMc : public evergreen_test::booted_evergreen {};

// One board per test process: several large boards in one process outgrow
// the sanitizer's address space under the emulator.
struct vram_case {
    const char* board;
    uint64_t vram_bytes, vram_start;
    uint32_t width;
};
const vram_case VRAM_CASES[] = {
    {"cypress", 128ull << 20, 0, 256},            // MiB; eight 32-bit channels
    {"sumo", 256ull << 20, 0x38000000ull, 64},   // bytes; the carve-out where the firmware put it
};

class EvergreenMcSizes : public evergreen_test::booted_evergreen, public ::testing::WithParamInterface<vram_case> {};

TEST_P(EvergreenMcSizes, SizesVramInTheUnitsOfTheChip)
{
    const vram_case& c = GetParam();
    boot(c.board);
    EXPECT_EQ(rdev->mc.real_vram_size, c.vram_bytes);
    EXPECT_EQ(rdev->mc.vram_start, c.vram_start);
    EXPECT_EQ(rdev->mc.vram_width, c.width);
    EXPECT_GT(rdev->mc.gtt_start, rdev->mc.vram_end) << "GTT placed after VRAM";
}

INSTANTIATE_TEST_SUITE_P(Boards, EvergreenMcSizes, ::testing::ValuesIn(VRAM_CASES),
                         [](const ::testing::TestParamInfo<vram_case>& info) { return std::string(info.param.board); });

// A scanning CRTC has its reads stopped at a frame boundary and is turned
// off; the memory controller is blacked out and CPU access to VRAM closed
// until the resume.
TEST_F(EvergreenMc, StopTurnsScanningCrtcsOffAndResumeLiftsTheBlackout)
{
    boot("cypress");
    ASSERT_TRUE(CRTC_MASTER_EN.get(gpu().get(CRTC_CONTROL))) << "the console scans out on CRTC 0\n" << log();
    rv515_mc_save save;
    evergreen_mc_stop(rdev, &save);
    const uint32_t control = gpu().get(CRTC_CONTROL);
    EXPECT_FALSE(CRTC_MASTER_EN.get(control));
    EXPECT_TRUE(CRTC_DISP_READ_REQUEST_DISABLE.get(control));
    EXPECT_EQ(gpu().get(CRTC_UPDATE_LOCK), 0u) << "unlocked again";
    EXPECT_FALSE(save.crtc_enabled[0]) << "nothing for the resume to turn back on";
    EXPECT_EQ(BLACKOUT_MODE.get(gpu().get(MC_SHARED_BLACKOUT_CNTL)), BLACKOUT_ON);
    EXPECT_EQ(gpu().get(BIF_FB_EN), 0u);

    evergreen_mc_resume(rdev, &save);
    EXPECT_EQ(BLACKOUT_MODE.get(gpu().get(MC_SHARED_BLACKOUT_CNTL)), 0u);
    EXPECT_EQ(gpu().get(BIF_FB_EN), FB_READ_WRITE_EN);
    EXPECT_EQ(gpu().get(GRPH_PRIMARY_SURFACE_ADDRESS), static_cast<uint32_t>(rdev->mc.vram_start));
    EXPECT_FALSE(CRTC_MASTER_EN.get(gpu().get(CRTC_CONTROL)));
}

// Without an enabled CRTC no CRTC register is touched; a blackout already
// in place is left as it is, CPU access included.
TEST_F(EvergreenMc, StopWithNothingScanningAndTheBlackoutAlreadySet)
{
    boot("cypress");
    for (uint32_t o : {0x0u, 0xC00u, 0x9800u, 0xA400u, 0xB000u, 0xBC00u})
        gpu().set(CRTC_CONTROL.at(o), 0);
    gpu().set(MC_SHARED_BLACKOUT_CNTL, BLACKOUT_ON);
    gpu().set(BIF_FB_EN, FB_READ_WRITE_EN);
    gpu().set(CRTC_UPDATE_LOCK, 0x55);   // any write would change it

    const uint64_t start = get_time_ns();
    rv515_mc_save save;
    evergreen_mc_stop(rdev, &save);
    EXPECT_LT(get_time_ns() - start, 1'000'000u) << "no frame waited for";
    EXPECT_EQ(gpu().get(CRTC_UPDATE_LOCK), 0x55u);
    EXPECT_EQ(gpu().get(CRTC_CONTROL), 0u);
    EXPECT_EQ(gpu().get(BIF_FB_EN), FB_READ_WRITE_EN);
    EXPECT_EQ(gpu().get(MC_SHARED_BLACKOUT_CNTL), BLACKOUT_ON);
}

TEST_F(EvergreenMc, TlbFlushFailureIsReportedOnceAndSilenceEndsTheWait)
{
    boot("cypress");
    const char* message = "<4>[drm] r600 flush TLB failed\n";
    EXPECT_FALSE(contains(log(), message));

    sim::gpu::set_tlb_flush_answer(gpu(), sim::gpu::tlb_flush_answer::failed);
    evergreen_pcie_gart_tlb_flush(rdev);
    EXPECT_EQ(count_of(log(), message), 1u);
    EXPECT_EQ(gpu().get(HDP_MEM_COHERENCY_FLUSH_CNTL), 1u) << "the host data path flushed first";

    sim::gpu::set_tlb_flush_answer(gpu(), sim::gpu::tlb_flush_answer::never);
    const uint64_t start = get_time_ns();
    evergreen_pcie_gart_tlb_flush(rdev);
    EXPECT_GE(get_time_ns() - start, uint64_t(rdev->usec_timeout) * 1000) << "the whole timeout";
    EXPECT_EQ(count_of(log(), message), 1u) << "a flush that never answers is silent";
}

TEST_F(EvergreenMc, WaitForIdleTimesOutOnABusyController)
{
    boot("cypress");
    EXPECT_EQ(evergreen_wait_mc_idle(rdev), 0);
    sim::gpu::set_mc_busy(gpu(), true);
    EXPECT_EQ(evergreen_wait_mc_idle(rdev), -1);
    sim::gpu::set_mc_busy(gpu(), false);
    EXPECT_EQ(evergreen_wait_mc_idle(rdev), 0);
}

}  // namespace
