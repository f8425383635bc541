// Bring-up pieces of the R100 to R300 groups on live boards: the soft reset
// against a hung or an idle GUI, a CP that never runs its microcode, VRAM
// sizing, surface registers and the PCIE link width.
#include <gtest/gtest.h>

#include "asic/r100/r100.h"
#include "asic/r100/regs.h"
#include "sim/gpu/r100/knobs.h"
#include "tests/asic/r100_session.h"

namespace {

using r100_test::booted_board;
using r100_test::contains;

size_t count_of(const std::string& s, const std::string& part)
{
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1))
        ++n;
    return n;
}

class R100Reset : public booted_board {
protected:
    struct display_state {
        uint32_t crtc_gen, crtc_ext, crtc2_gen, cur_offset;
        friend bool operator==(const display_state&, const display_state&) = default;
    };
    display_state display()
    {
        return {gpu().get(r100::CRTC_GEN_CNTL), gpu().get(r100::CRTC_EXT_CNTL), gpu().get(r100::CRTC2_GEN_CNTL),
                gpu().get(r100::CUR_OFFSET)};
    }
    // The GPU reaches its write-back page in system memory.
    bool gpu_reaches_memory()
    {
        const uint32_t word = 0x5A5A5A5A;
        return gpu().write_memory(rdev->wb.gpu_addr + 64, &word, sizeof word);
    }
};

TEST_P(R100Reset, IdleChipIsLeftAlone)
{
    const display_state before = display();
    const size_t log_size = log().size();
    EXPECT_EQ(rdev->asic->asic_reset(rdev), 0);
    EXPECT_EQ(log().size(), log_size) << log().substr(log_size);
    EXPECT_TRUE(display() == before);
    EXPECT_TRUE(rdev->ring[VAZODU_RING_GFX].ready) << "nothing was stopped";
}

TEST_P(R100Reset, HungGuiThatTheResetCannotClear)
{
    const display_state before = display();
    sim::gpu::r100_hang_gui(gpu(), true, true);
    EXPECT_EQ(rdev->asic->asic_reset(rdev), -1);
    const std::string log = this->log();
    EXPECT_EQ(count_of(log, "RBBM_STATUS=0x"), 3u) << log;
    EXPECT_TRUE(contains(log, "failed to reset GPU")) << log;
    EXPECT_TRUE(display() == before) << "the display is restored";
    EXPECT_TRUE(gpu_reaches_memory()) << "bus mastering is back on";
}

TEST_P(R100Reset, HungGuiThatTheResetClears)
{
    sim::gpu::r100_hang_gui(gpu(), true, false);
    EXPECT_EQ(rdev->asic->asic_reset(rdev), 0);
    EXPECT_TRUE(contains(log(), "GPU reset succeed")) << log();
    EXPECT_TRUE(r100_is_gui_idle(rdev));
    EXPECT_TRUE(gpu_reaches_memory()) << "bus mastering is back on";
}

INSTANTIATE_TEST_SUITE_P(Boards, R100Reset, testing::Values("r100", "r300", "rv380"));

// A CP whose microcode never runs leaves the board without acceleration but
// with its display.
class R100BrokenMicrocode : public booted_board {
    void before_load(sim::gpu::device& gpu) override { sim::gpu::r100_corrupt_microcode(gpu, true); }
};

TEST_P(R100BrokenMicrocode, DisplayWithoutAcceleration)
{
    const std::string log = this->log();
    EXPECT_TRUE(contains(log, "ring test failed")) << log;
    EXPECT_TRUE(contains(log, "cp isn't working")) << log;
    EXPECT_TRUE(contains(log, "Disabling GPU acceleration")) << log;
    EXPECT_FALSE(rdev->accel_working);
    EXPECT_FALSE(rdev->ring[VAZODU_RING_GFX].ready);
    EXPECT_TRUE(s->display_registered());
}

INSTANTIATE_TEST_SUITE_P(Boards, R100BrokenMicrocode, testing::Values("r100", "r300", "r423"));

using R100Sizing = booted_board;

// The CPU-visible VRAM by family and the host path's aperture bit, and a
// chip that reports no memory.
TEST_P(R100Sizing, VisibleAndRealVram)
{
    constexpr uint32_t MiB = 1u << 20;
    struct sizing_case {
        uint32_t family;
        bool hdp_aper_set;
        uint64_t visible;
    } const cases[] = {
        {CHIP_R300, false, 32 * MiB},   // the aperture register as it is
        {CHIP_R300, true, 64 * MiB},    // doubled when the bit is already set
        {CHIP_RV280, false, 64 * MiB},  // these families set the bit themselves
        {CHIP_RV350, false, 64 * MiB},
    };
    const uint32_t family = rdev->family;
    for (const sizing_case& c : cases) {
        rdev->family = c.family;
        gpu().set(r100::CONFIG_APER_SIZE, 32 * MiB);
        gpu().set(r100::HOST_PATH_CNTL, c.hdp_aper_set ? r100::HDP_APER_CNTL.mask() : 0);
        r100_vram_init_sizes(rdev);
        EXPECT_EQ(rdev->mc.visible_vram_size, c.visible) << "family " << c.family << " bit " << c.hdp_aper_set;
        EXPECT_EQ(rdev->mc.real_vram_size, 128 * MiB);
    }
    rdev->family = family;

    gpu().set(r100::CONFIG_MEMSIZE, 0);
    r100_vram_init_sizes(rdev);
    EXPECT_EQ(rdev->mc.real_vram_size, 8 * MiB);
    EXPECT_EQ(gpu().get(r100::CONFIG_MEMSIZE), 8 * MiB) << "written back";
    EXPECT_EQ(rdev->mc.mc_vram_size, 128 * MiB) << "at least the aperture";
}

INSTANTIATE_TEST_SUITE_P(Boards, R100Sizing, testing::Values("r300"));

using R100Surface = booted_board;

// The surface registers by tiling flags: families 0 to 4 tile only with both
// kinds of tiling and drop the pitch without any; later ones take each kind.
TEST_P(R100Surface, InfoBoundsAndClear)
{
    constexpr uint32_t MACRO = VAZODU_TILING_MACRO, MICRO = VAZODU_TILING_MICRO, SWAP_32 = 0x8;
    struct surface_case {
        uint32_t family;
        uint32_t flags;
        uint32_t info;
    } const cases[] = {
        {CHIP_R100, MACRO, 2048 / 16},
        {CHIP_R100, 0, 0},
        {CHIP_R100, MACRO | MICRO, 0x10000 | 2048 / 16},
        {CHIP_R200, MACRO, 0x10000 | 2048 / 16},
        {CHIP_R200, MICRO | SWAP_32, 0x20000 | 0xA00000 | 2048 / 16},
        {CHIP_R300, MICRO, 0x20000 | 2048 / 8},
    };
    const uint32_t family = rdev->family;
    for (const surface_case& c : cases) {
        rdev->family = c.family;
        EXPECT_EQ(r100_set_surface_reg(rdev, 2, c.flags, 2048, 0x100000, 0x8000), 0);
        EXPECT_EQ(gpu().get(r100::SURFACE_INFO[2]), c.info) << "family " << c.family << " flags " << c.flags;
        EXPECT_EQ(gpu().get(r100::SURFACE_LOWER_BOUND[2]), 0x100000u);
        EXPECT_EQ(gpu().get(r100::SURFACE_UPPER_BOUND[2]), 0x107FFFu);
    }
    rdev->family = family;
    r100_clear_surface_reg(rdev, 2);
    EXPECT_EQ(gpu().get(r100::SURFACE_INFO[2]), 0u);
    EXPECT_EQ(gpu().get(r100::SURFACE_LOWER_BOUND[2]), 0x100000u) << "only the info register is cleared";
}

INSTANTIATE_TEST_SUITE_P(Boards, R100Surface, testing::Values("r100"));

using R100Lanes = booted_board;

TEST_P(R100Lanes, WidthSetAndRead)
{
    struct lanes_case {
        int asked, code, read;
    } const cases[] = {{8, 4, 8}, {12, 5, 16}, {1, 1, 1}, {3, 6, 16}, {32, 6, 16}};
    for (const lanes_case& c : cases) {
        rv370_set_pcie_lanes(rdev, c.asked);
        EXPECT_EQ(r100::LC_LINK_WIDTH_RD.get(gpu().get(sim::gpu::space::pcie, r100::PCIE_LC_LINK_WIDTH_CNTL)),
                  static_cast<uint32_t>(c.code))
            << c.asked;
        EXPECT_EQ(rv370_get_pcie_lanes(rdev), c.read) << c.asked;
    }
}

// A link that never comes back is waited for no longer than the device's
// timeout.
TEST_P(R100Lanes, LinkThatNeverReturnsIsWaitedForBoundedly)
{
    sim::gpu::r100_link_never_returns(gpu(), true);
    const uint64_t start = s->m().now_ns();
    rv370_set_pcie_lanes(rdev, 4);
    const uint64_t waited_ns = s->m().now_ns() - start;
    EXPECT_LT(waited_ns, uint64_t(rdev->usec_timeout) * 2000) << "about one microsecond a poll";
    EXPECT_TRUE(contains(log(), "did not come back")) << log();
}

INSTANTIATE_TEST_SUITE_P(Boards, R100Lanes, testing::Values("rv380"));

using R100PciLanes = booted_board;

// A plain PCI board has no link to set: nothing is written, it reads 0.
TEST_P(R100PciLanes, NoLink)
{
    const uint32_t bus_cntl = gpu().get(r100::BUS_CNTL);
    rv370_set_pcie_lanes(rdev, 4);
    EXPECT_EQ(gpu().get(r100::BUS_CNTL), bus_cntl);
    EXPECT_EQ(rv370_get_pcie_lanes(rdev), 0);
}

INSTANTIATE_TEST_SUITE_P(Boards, R100PciLanes, testing::Values("r300"));

}  // namespace
