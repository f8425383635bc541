// The rs690 and rs740 boards: integrated chips whose VRAM is a carve-out of
// system memory. The bring-up keeps the carve-out where the firmware put it and
// tells the memory controller and the host path so; the IGP memory clocks
// come from the BIOS's table 30. A variant with sideport memory keeps the
// top of its 384 MiB and fetches the display from the sideport.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asic/r100/rs690_regs.h"
#include "asic/common/avivo_bandwidth_regs.h"
#include "device/fixed20_12.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "framework/drm/core/drm_device.h"
#include "sim/bios/board_bios.h"
#include "sim/bios/igp_info.h"
#include "tools/runner/session.h"
#include "tests/boot/model_records.h"

namespace {

using runner::session;
using sim::gpu::space;

constexpr uint64_t CARVE_OUT = 0x38000000;   // where the board's firmware leaves VRAM

class Rs690Boot : public testing::Test {
protected:
    // `b` with `rom` as its option ROM when one is given.
    void boot(const sim::boards::board& b = *sim::boards::find_board("rs690"), const std::vector<uint8_t>& rom = {})
    {
        s = std::make_unique<session>(b);
        if (!rom.empty()) {
            s->gpu().set_rom(rom);
            std::memcpy(s->m().ram() + sim::boards::VGA_SHADOW, rom.data(), rom.size());
        }
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->board_text() << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
    }
    // The rs690 board with 384 MiB and a sideport memory at 333 MHz, which its
    // BIOS's table 30 declares beside the board's UMA and link clocks.
    void boot_sideport()
    {
        sideport_board = *sim::boards::find_board("rs690");
        sideport_board.description = "RS690 (family 19, integrated, 384 MiB with sideport memory)";
        sideport_board.vram_bytes = 384u << 20;
        sim::bios::igp_info info;
        info.bootup_uma_clock = 53300;
        info.sideport_clock = 33300;   // 10 kHz
        info.ht_link_clock = 100000;
        info.ht_link_width = 16;
        boot(sideport_board, sim::bios::board_atom_rom(sideport_board)
                                 .data_table(atom::DATA_INTEGRATED_SYSTEM_INFO, igp_info_table(info))
                                 .build());
    }
    // The board's UMA clock and link: 533 MHz, 1 GHz and 16 bits.
    void expect_system_memory_paths()
    {
        using namespace fixed20_12;
        const vazodu_pm& pm = rdev->pm;
        EXPECT_EQ(pm.igp_system_mclk, make(533));
        EXPECT_EQ(pm.igp_ht_link_clk, make(1000));
        EXPECT_EQ(pm.igp_ht_link_width, make(16));
        EXPECT_EQ(pm.k8_bandwidth, make(2132));
        EXPECT_EQ(pm.ht_bandwidth, make(3200));
    }
    void TearDown() override { s.reset(); }
    sim::boards::board sideport_board{};
    std::unique_ptr<session> s;
    vazodu_device* rdev = nullptr;
};

// RS690 and RS740 on their own boards.
class Rs690GroupBoot : public Rs690Boot, public testing::WithParamInterface<const char*> {
protected:
    void boot_own() { boot(*sim::boards::find_board(GetParam())); }
};

TEST_P(Rs690GroupBoot, VramStaysInTheCarveOutAndTheMemoryControllerKnowsIt)
{
    boot_own();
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
    expect_model_clean(s->gpu());
}

// Table 30 at revision 2: a 533 MHz UMA clock and a 1 GHz, 16-bit
// HyperTransport link, no sideport clock.
TEST_P(Rs690GroupBoot, IgpMemoryPathsComeFromTheBiosTable)
{
    boot_own();
    expect_system_memory_paths();
    EXPECT_EQ(rdev->pm.igp_sideport_mclk, 0u);
    EXPECT_EQ(rdev->pm.sideport_bandwidth, 0u);
    EXPECT_EQ(s->log_text().find("No integrated system info"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Boards, Rs690GroupBoot, testing::Values("rs690", "rs740"));

// 384 MiB with sideport memory: VRAM is the top 256 MiB, 128 MiB above the
// carve-out, and the display's bandwidth inputs are the sideport's.
TEST_F(Rs690Boot, SideportMemoryKeepsTheTopOf384MiB)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow leaves a 32-bit process no room for 384 MiB of
    // board memory beside the machine's.
    GTEST_SKIP() << "a 384 MiB board does not fit the address space under AddressSanitizer";
#endif
    using namespace fixed20_12;
    boot_sideport();
    ASSERT_TRUE(rdev->accel_working) << s->log_text();
    constexpr uint64_t start = CARVE_OUT + (128u << 20), end = start + (256u << 20) - 1;
    EXPECT_TRUE(rdev->mc.igp_sideport_enabled);
    EXPECT_FALSE(rdev->fastfb_working);
    EXPECT_EQ(rdev->mc.real_vram_size, 256u << 20);
    EXPECT_EQ(rdev->mc.vram_start, start);
    EXPECT_EQ(rdev->mc.vram_end, end);
    EXPECT_EQ(s->gpu().get(space::mc, rs690::MC_FB_LOCATION), (start >> 16) | (end & 0xFFFF0000));
    EXPECT_EQ(s->gpu().get(rs690::HDP_FB_LOCATION), start >> 16);

    // 333 MHz; 333 x 14 / 10 = 466.2, 1909555.2 in 20.12, rounded 1909555.
    const vazodu_pm& pm = rdev->pm;
    EXPECT_EQ(pm.igp_sideport_mclk, make(333));
    EXPECT_EQ(pm.sideport_bandwidth, 1909555u);
    expect_system_memory_paths();

    // The console's 1024 x 768 on CRTC 0 alone: the whole line buffer, four
    // requests, and counts at the mark maximum 1024 / 16 = 64 (the engine's
    // core bandwidth, 500 / 16 = 31.25, stays below the sideport's 466.2).
    using namespace avivo_bw;
    EXPECT_EQ(LB_MEMORY_SPLIT.get(s->gpu().get(DC_LB_MEMORY_SPLIT)), LB_SPLIT_D1_ONLY);
    EXPECT_EQ(s->gpu().get(LB_MAX_REQ_OUTSTANDING), 0x30003u);
    EXPECT_EQ(s->gpu().get(D1MODE_PRIORITY_A_CNT), 64u);
    EXPECT_EQ(s->gpu().get(D1MODE_PRIORITY_B_CNT), 64u);
    EXPECT_EQ(s->gpu().get(D2MODE_PRIORITY_A_CNT), PRIORITY_OFF);
    EXPECT_EQ(s->gpu().get(D2MODE_PRIORITY_B_CNT), PRIORITY_OFF);
    expect_model_clean(s->gpu());
}

}  // namespace
