// RV515 and the R520 group on live boards: what the bring-up left in the
// model's MC and engine registers, the display stopped around MC
// programming, an MC that stays busy, the bus width of both channel
// layouts, the TV scaler's set landing in each CRTC's RAM, and an R520-group
// card nobody posted posted by its BIOS.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "asic/r100/regs.h"
#include "asic/r100/rv515.h"
#include "asic/common/rv515_regs.h"
#include "device/vazodu.h"
#include "display/atombios_crtc.h"
#include "display/crtc_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "sim/gpu/registers.h"
#include "sim/gpu/rv515_blocks.h"
#include "tools/runner/session.h"

namespace {

using namespace rv515;
using sim::gpu::space;

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

class Rv515 : public ::testing::Test {
protected:
    void boot(const sim::boards::board& b, bool unposted = false)
    {
        s = std::make_unique<runner::session>(b);
        if (unposted) {
            // What no firmware ran on: no memory size, no display.
            s->gpu().set(CONFIG_MEMSIZE, 0);
            for (uint32_t o : avivo::CRTC_OFFSETS)
                s->gpu().set(avivo::CRTC_CONTROL.at(o), 0);
        }
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
    }
    void boot(const char* name = "rv515") { boot(*sim::boards::find_board(name)); }
    uint32_t mc(uint32_t reg) { return gpu().get(space::mc, reg); }
    void set_mc(uint32_t reg, uint32_t value)
    {
        auto lock = gpu().model_lock();
        gpu().regs().set(space::mc, reg, value);
    }
    sim::gpu::device& gpu() { return s->gpu(); }
    std::string log() const { return s->log_text(); }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
};

// The MC windows, the host path and the ring's engine defaults are what the
// hardware holds after the bring-up.
TEST_F(Rv515, BringUpProgramsTheMcAndTheEngine)
{
    boot();
    ASSERT_TRUE(rdev->accel_working) << log();
    const vazodu_mc& m = rdev->mc;
    EXPECT_EQ(m.vram_width, 128u);
    EXPECT_EQ(m.vram_start, 0u);
    EXPECT_EQ(mc(RV515_MC.fb_location), (uint32_t(m.vram_end) & 0xFFFF0000) | uint32_t(m.vram_start >> 16));
    EXPECT_EQ(mc(RV515_MC.agp_location), MC_AGP_LOCATION_NONE);
    EXPECT_EQ(mc(RV515_MC.agp_base), 0u);
    EXPECT_EQ(gpu().get(CONFIG_MEMSIZE), uint32_t(m.real_vram_size));
    EXPECT_EQ(gpu().get(HDP_FB_LOCATION), uint32_t(m.vram_start >> 16));
    // The ring start ran on the CP.
    EXPECT_EQ(gpu().get(SU_REG_DEST), (1u << rdev->num_gb_pipes) - 1);
    EXPECT_EQ(gpu().get(r100::GB_MSPOS1), 0x6666666u);
    EXPECT_EQ(gpu().get(r100::GA_ROUND_MODE), 5u);
    EXPECT_EQ(VGA_VSTATUS_CNTL.get(gpu().get(VGA_RENDER_CONTROL)), 0u) << "VGA rendering off";
    for (const uint32_t reg : PLL_CLOCK_STARTUP)
        EXPECT_TRUE(gpu().get(space::pll, reg) & PLL_CLOCK_ON) << "PLL register " << reg;
    EXPECT_FALSE(contains(log(), "Wait MC idle timeout")) << log();
}

// A CRTC scanning out is switched off before the MC moves VRAM, its
// surfaces follow the new VRAM start, and VGA comes back as it was.
TEST_F(Rv515, McProgrammingStopsTheDisplayAroundIt)
{
    boot();
    const reg32 control = avivo::CRTC_CONTROL;
    ASSERT_TRUE(crtc_regs::MASTER_EN.get(gpu().get(control))) << "the console scans out on CRTC 0\n" << log();
    {
        auto lock = gpu().model_lock();
        gpu().regs().set(VGA_RENDER_CONTROL, 0x30000);
        gpu().regs().set(VGA_HDP_CONTROL, 0x10);
    }
    rdev->mc.vram_start = 0x10000000;
    rdev->mc.vram_end = 0x10000000 + rdev->mc.real_vram_size - 1;
    rv515_mc_program_with(rdev, RV515_MC, "rv515_mc_program");
    EXPECT_FALSE(crtc_regs::MASTER_EN.get(gpu().get(control))) << "left off for the next mode set";
    EXPECT_TRUE(crtc_regs::READ_REQUESTS_DISABLE.get(gpu().get(control)));
    EXPECT_EQ(gpu().get(CRTC_UPDATE_LOCK), 0u) << "unlocked again";
    for (uint32_t o : avivo::CRTC_OFFSETS) {
        EXPECT_EQ(gpu().get(avivo::GRPH_PRIMARY_SURFACE_ADDRESS.at(o)), 0x10000000u);
        EXPECT_EQ(gpu().get(avivo::GRPH_SECONDARY_SURFACE_ADDRESS.at(o)), 0x10000000u);
    }
    EXPECT_EQ(gpu().get(VGA_MEMORY_BASE_ADDRESS), 0x10000000u);
    EXPECT_EQ(gpu().get(VGA_RENDER_CONTROL), 0x30000u);
    EXPECT_EQ(gpu().get(VGA_HDP_CONTROL), 0x10u);
    EXPECT_EQ(mc(RV515_MC.fb_location) & 0xFFFF, 0x1000u);
    EXPECT_EQ(gpu().get(HDP_FB_LOCATION), 0x1000u);
}

// An MC that never reports idle only earns the warning; the windows are
// programmed all the same.
TEST_F(Rv515, BusyMcOnlyWarns)
{
    boot();
    {
        auto lock = gpu().model_lock();
        gpu().regs().stick(space::mc, RV515_MC.status, RV515_MC.status_idle.mask(), 0);
    }
    EXPECT_EQ(rv515_wait_mc_idle(rdev), -1);
    rdev->mc.vram_start = 0x20000000;
    rdev->mc.vram_end = 0x20000000 + rdev->mc.real_vram_size - 1;
    rv515_mc_program_with(rdev, RV515_MC, "rv515_mc_program");
    EXPECT_TRUE(contains(log(), "Warning rv515_mc_program Wait MC idle timeout before updating MC.")) << log();
    EXPECT_EQ(mc(RV515_MC.fb_location) & 0xFFFF, 0x2000u);
}

// The channel configuration as each layout encodes it.
TEST_F(Rv515, BusWidthOfBothLayouts)
{
    boot();
    struct width_case {
        bool r520;
        uint32_t value;
        uint32_t bits;
    };
    constexpr width_case cases[] = {
        {false, 0, 64},
        {false, 1, 128},
        {false, 2, 128},
        {false, 0xFFFFFFFC, 64},
        {true, R520_MEM_NUM_CHANNELS.make(0), 32},
        {true, R520_MEM_NUM_CHANNELS.make(1), 64},
        {true, R520_MEM_NUM_CHANNELS.make(1) | R520_MC_CHANNEL_SIZE.mask(), 128},
        {true, R520_MEM_NUM_CHANNELS.make(2), 128},
        {true, R520_MEM_NUM_CHANNELS.make(3) | R520_MC_CHANNEL_SIZE.mask(), 512},
    };
    for (const width_case& c : cases) {
        set_mc(c.r520 ? R520_MC_CNTL0 : RV515_MC_CNTL, c.value);
        EXPECT_EQ(c.r520 ? r520_vram_width(rdev) : rv515_vram_width(rdev), c.bits)
            << (c.r520 ? "R520 " : "RV515 ") << std::hex << c.value;
    }
}

// The 108 coefficient words reach each CRTC's RAM in order, behind the seven
// set-up registers of that CRTC.
TEST_F(Rv515, TvScalerSetLandsInEachCrtc)
{
    boot();
    sim::gpu::rv515_blocks* blocks = sim::gpu::find_rv515_blocks(gpu());
    ASSERT_NE(blocks, nullptr);
    for (uint32_t n = 0; n < 2; n++) {
        vazodu_crtc* crtc = rdev->mode_info.crtcs[n];
        ASSERT_NE(crtc, nullptr);
        const uint32_t o = avivo::CRTC_OFFSETS[n];
        ASSERT_EQ(crtc->crtc_offset, o);
        {
            auto lock = gpu().model_lock();
            gpu().regs().set(SCL_TAP_CONTROL.at(o), 0xDEAD);
        }
        rv515_force_tv_scaler(rdev, crtc);
        EXPECT_EQ(blocks->coefficient_writes(n), 108u);
        EXPECT_EQ(blocks->coefficient(n, 0x00000), 0x841880A8u);
        EXPECT_EQ(blocks->coefficient(n, 0x10802), 0xBFE8BED8u);
        EXPECT_EQ(blocks->coefficient(n, 0x20803), 0x80008010u);
        EXPECT_EQ(blocks->coefficient(n, 0x30801), 0xBF008900u);
        EXPECT_EQ(gpu().get(SCL_COEF_RAM_SELECT.at(o)), 0x30801u) << "the last index";
        EXPECT_EQ(gpu().get(SCL_TAP_CONTROL.at(o)), 0x705u);
        EXPECT_EQ(gpu().get(SCL_MANUAL_REPLICATE_CONTROL.at(o)), 0x10001u);
    }
    EXPECT_EQ(SCL_BYPASS_CONTROL.at(0x800).offset, 0x6D9Cu);
}

// An R520-group card the system firmware never posted: its BIOS posts it
// (the memory size appears), and the group's bring-up runs on its own MC
// layout with acceleration.
TEST_F(Rv515, UnpostedR520IsPostedByItsBios)
{
    const sim::boards::board& b = *sim::boards::find_board("r520");
    boot(b, true);
    EXPECT_EQ(gpu().get(CONFIG_MEMSIZE), b.vram_bytes) << "posted\n" << log();
    EXPECT_EQ(rdev->family, uint32_t(CHIP_R520));
    EXPECT_TRUE(rdev->accel_working) << log();
    EXPECT_EQ(rdev->mc.vram_width, 128u) << "two channels, doubled";
    EXPECT_EQ(mc(R520_MC.fb_location), (uint32_t(rdev->mc.vram_end) & 0xFFFF0000) | uint32_t(rdev->mc.vram_start >> 16));
    EXPECT_EQ(mc(R520_MC.agp_location), MC_AGP_LOCATION_NONE);
    for (const char* bad : {"Expecting", "Disabling GPU acceleration", "ring test failed", "ib test failed"})
        EXPECT_FALSE(contains(log(), bad)) << bad << "\n" << log();
}

// Each chip of the R520 group on its own board: the group's MC layout, the
// quad pipes the chip was built with in the tiling, the setup unit and the
// engine clock's pipe bits, and RV530's second Z pipe with all its pipes on.
struct r520_board {
    const char* board;
    uint32_t family;
    uint32_t pipes;
    uint32_t tile_config;
    uint32_t z_pipes;
};

void PrintTo(const r520_board& c, std::ostream* os) { *os << c.board; }

class R520Group : public Rv515, public ::testing::WithParamInterface<r520_board> {};

TEST_P(R520Group, BringUpOfTheChip)
{
    const r520_board& c = GetParam();
    boot(c.board);
    ASSERT_TRUE(rdev->accel_working) << log();
    EXPECT_EQ(rdev->family, c.family);
    EXPECT_EQ(rdev->mc.vram_width, 128u);
    EXPECT_EQ(mc(R520_MC.fb_location), (uint32_t(rdev->mc.vram_end) & 0xFFFF0000) | uint32_t(rdev->mc.vram_start >> 16));
    EXPECT_EQ(mc(R520_MC.agp_location), MC_AGP_LOCATION_NONE);
    EXPECT_EQ(rdev->num_gb_pipes, c.pipes);
    EXPECT_EQ(rdev->num_z_pipes, c.z_pipes);
    EXPECT_EQ(gpu().get(r100::GB_TILE_CONFIG), c.tile_config);
    EXPECT_EQ(gpu().get(SU_REG_DEST), (1u << c.pipes) - 1);
    EXPECT_EQ(SCLK_PIPE_ENABLES.get(gpu().get(space::pll, PLL_SCLK_PIPE_CNTL)), (1u << c.pipes) - 1);
    EXPECT_EQ(gpu().get(GB_PIPE_SELECT2) == GB_PIPE_SELECT2_ALL, c.family == CHIP_RV530);
    for (const uint32_t reg : PLL_CLOCK_STARTUP)
        EXPECT_TRUE(gpu().get(space::pll, reg) & PLL_CLOCK_ON) << "PLL register " << reg;
    EXPECT_EQ(gpu().monitor_signal("dvi"), "1024x768@60 dvi crtc 0");
}

INSTANTIATE_TEST_SUITE_P(Boards, R520Group,
                         testing::Values(r520_board{"r520", CHIP_R520, 4, 0x1F, 1},
                                         r520_board{"rv530", CHIP_RV530, 1, 0x11, 2},
                                         r520_board{"rv560", CHIP_RV560, 2, 0x17, 1},
                                         r520_board{"rv570", CHIP_RV570, 3, 0x1D, 1},
                                         r520_board{"r580", CHIP_R580, 4, 0x1F, 1}));

}  // namespace
