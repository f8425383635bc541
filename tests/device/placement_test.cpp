// Where VRAM and the GTT go in the GPU's address space, and the bandwidth
// figures derived from the default clocks.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/vazodu.h"
#include "sim/host/machine.h"

namespace {

// Places VRAM and then the GTT in a plain vazodu_mc, without booting a board, and checks the
// resulting ranges and the printed lines; the last test turns default clocks into bandwidth
// figures. The fixture supplies a machine, which collects the text, and a device with only its
// family and flags set. VRAM has to be placed first, because the GTT goes into the room that VRAM
// leaves before or after it. End addresses are inclusive, so 512 MiB from 0 end at 0x1FFFFFFF.
constexpr uint64_t MiB = 1ull << 20;

class Placement : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = std::make_unique<sim::machine>();
        rdev = std::make_unique<vazodu_device>();
        rdev->family = CHIP_R600;
        rdev->flags = CHIP_R600;
    }

    std::unique_ptr<sim::machine> m;
    std::unique_ptr<vazodu_device> rdev;
};

struct placement_case {
    const char* name;
    uint64_t mask;
    uint64_t vram_size;
    uint32_t aper_size;
    uint64_t base;
    // A mask one less than the alignment: 0x3FFFFF stands for 4 MiB, 0 for no alignment.
    uint64_t align;
    uint64_t gtt_size;
    // In MiB, with 0 for no limit. The limit lowers only the used size: the last row keeps 1024
    // MiB in the address range but uses 64 MiB.
    int vram_limit_mb;
    // expected
    uint64_t vram_end;
    uint64_t real_vram;
    uint64_t gtt_start;
    uint64_t gtt_end;
    const char* board;
};

// The high base leaves 3072 MiB below VRAM and 768 MiB above it; the GTT takes the larger side and
// ends right under VRAM, so it starts at 0xC0000000 - 0x20000000 = 0xA0000000. In the row that
// cuts the GTT, 3072 MiB of VRAM leave 1024 MiB of a 4096 MiB space, so the 2048 MiB asked for are
// halved.
const placement_case placement_cases[] = {
    {"GTT after 512 MiB of VRAM, aligned", 0xFFFFFFFF, 512 * MiB, 256 << 20, 0, 0x3FFFFF, 1024 * MiB, 0,
     0x1FFFFFFF, 512 * MiB, 0x20000000, 0x5FFFFFFF,
     "Info vazodu_vram_location VRAM: 512M 0x0000000000000000 - 0x000000001FFFFFFF (512M used)\n"
     "Info vazodu_gtt_location GTT: 1024M 0x0000000020000000 - 0x000000005FFFFFFF\n"},
    {"GTT before VRAM placed high", 0xFFFFFFFF, 256 * MiB, 256 << 20, 0xC0000000, 0, 512 * MiB, 0, 0xCFFFFFFF,
     256 * MiB, 0xA0000000, 0xBFFFFFFF,
     "Info vazodu_vram_location VRAM: 256M 0x00000000C0000000 - 0x00000000CFFFFFFF (256M used)\n"
     "Info vazodu_gtt_location GTT: 512M 0x00000000A0000000 - 0x00000000BFFFFFFF\n"},
    {"VRAM larger than the address space above the base", 0xFFFFFFFF, 8192 * MiB, 256 << 20, 0, 0, 512 * MiB, 0,
     0x0FFFFFFF, 256 * MiB, 0x10000000, 0x2FFFFFFF,
     "Warning vazodu_vram_location limiting VRAM to PCI aperture size\n"
     "Info vazodu_vram_location VRAM: 256M 0x0000000000000000 - 0x000000000FFFFFFF (256M used)\n"
     "Info vazodu_gtt_location GTT: 512M 0x0000000010000000 - 0x000000002FFFFFFF\n"},
    {"GTT cut to the room left", 0xFFFFFFFF, 3072 * MiB, 256 << 20, 0, 0, 2048 * MiB, 0, 0xBFFFFFFF, 3072 * MiB,
     0xC0000000, 0xFFFFFFFF,
     "Info vazodu_vram_location VRAM: 3072M 0x0000000000000000 - 0x00000000BFFFFFFF (3072M used)\n"
     "Warning vazodu_gtt_location limiting GTT\n"
     "Info vazodu_gtt_location GTT: 1024M 0x00000000C0000000 - 0x00000000FFFFFFFF\n"},
    {"VRAM limit option", 0xFFFFFFFFF, 1024 * MiB, 256 << 20, 0, 0, 512 * MiB, 64, 0x3FFFFFFF, 64 * MiB,
     0x40000000, 0x5FFFFFFF,
     "Info vazodu_vram_location VRAM: 1024M 0x0000000000000000 - 0x000000003FFFFFFF (64M used)\n"
     "Info vazodu_gtt_location GTT: 512M 0x0000000040000000 - 0x000000005FFFFFFF\n"},
};

TEST_F(Placement, VramAndGttPlacement)
{
    for (const placement_case& c : placement_cases) {
        SCOPED_TRACE(c.name);
        // The fixture's machine serves all rows and its text adds up, so it is emptied before each
        // exact comparison.
        m->clear_board();
        vazodu_vram_limit = c.vram_limit_mb;
        vazodu_mc mc{};
        mc.mc_mask = c.mask;
        mc.mc_vram_size = mc.real_vram_size = c.vram_size;
        mc.aper_size = c.aper_size;
        mc.gtt_base_align = c.align;
        mc.gtt_size = c.gtt_size;

        vazodu_vram_location(rdev.get(), &mc, c.base);
        vazodu_gtt_location(rdev.get(), &mc);

        EXPECT_EQ(mc.vram_start, c.base);
        EXPECT_EQ(mc.vram_end, c.vram_end);
        EXPECT_EQ(mc.real_vram_size, c.real_vram);
        EXPECT_EQ(mc.gtt_start, c.gtt_start);
        EXPECT_EQ(mc.gtt_end, c.gtt_end);
        EXPECT_EQ(m->board(), c.board);
    }
}

// An AGP aperture overlapping VRAM cuts VRAM to what the CPU sees.
TEST_F(Placement, AgpApertureOverlappingVramLimitsIt)
{
    rdev->flags |= VAZODU_IS_AGP;
    vazodu_mc mc{};
    mc.mc_mask = 0xFFFFFFFF;
    mc.mc_vram_size = mc.real_vram_size = 512 * MiB;
    mc.aper_size = 128 << 20;
    // The GTT range is set before VRAM is placed, as its position is fixed in this case. 512 MiB
    // from 0 would reach 0x1FFFFFFF and run into the GTT at 0x10000000, so VRAM falls to the 128
    // MiB aperture and ends at 0x07FFFFFF.
    mc.gtt_start = 0x10000000;
    mc.gtt_end = 0x1FFFFFFF;

    vazodu_vram_location(rdev.get(), &mc, 0);

    EXPECT_EQ(mc.mc_vram_size, 128 * MiB);
    EXPECT_EQ(mc.vram_end, 0x07FFFFFFu);
    EXPECT_NE(m->board().find("Warning vazodu_vram_location limiting VRAM to PCI aperture size\n"), std::string::npos);
}

TEST_F(Placement, BandwidthFiguresAreRoundedFixedPointMegahertz)
{
    struct bandwidth_case {
        uint32_t sclk, mclk;   // 10 kHz units
        bool igp;
        uint32_t want_sclk, want_mclk, want_core;
    };
    // The results have 12 fraction bits: 50000 units of 10 kHz are 500 MHz, stored as 500 * 4096.
    // 333.33 * 4096 is 1365319.68, which rounds up to 1365320. The IGP core figure is a sixteenth
    // of the engine clock, 500 / 16 = 31.25.
    constexpr bandwidth_case cases[] = {
        {50000, 40000, false, 500 << 12, 400 << 12, 0},
        {50000, 40000, true, 500 << 12, 400 << 12, 128000},   // 31.25 MHz
        {33333, 66667, false, 1365320, 2730680, 0},            // 333.33 and 666.67 MHz, rounded
    };
    for (const bandwidth_case& c : cases) {
        rdev->flags = CHIP_R600 | (c.igp ? VAZODU_IS_IGP : 0);
        // Cleared so that the 128000 of the IGP row cannot remain for the next row, which expects
        // 0.
        rdev->pm = {};
        rdev->clock.default_sclk = c.sclk;
        rdev->clock.default_mclk = c.mclk;
        vazodu_update_bandwidth_info(rdev.get());
        EXPECT_EQ(rdev->pm.sclk, c.want_sclk) << c.sclk;
        EXPECT_EQ(rdev->pm.mclk, c.want_mclk) << c.mclk;
        EXPECT_EQ(rdev->pm.core_bandwidth, c.want_core) << c.sclk;
    }
}

}  // namespace
