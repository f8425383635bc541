// The R420 group on the r423 board: the quad-pipe configuration from the
// chip's strap, the memory controller's index pair, the CP's resync after
// start-up and the power profiles, judged by what the model holds.
#include <gtest/gtest.h>

#include "asic/r100/r100.h"
#include "asic/r100/r420.h"
#include "asic/r100/r420_regs.h"
#include "asic/r100/regs.h"
#include "device/asic.h"
#include "device/mmio_regs.h"
#include "host/pci.h"
#include "display/legacy_bios.h"
#include "sim/gpu/legacy_memory.h"
#include "sim/gpu/registers.h"
#include "tests/asic/r100_session.h"

namespace {

using r100_test::booted_board;

using R420 = booted_board;

TEST_P(R420, PipesFromTheStrap)
{
    struct pipes_case {
        uint32_t strap;       // bits 12-13 of the pipe select
        uint16_t device_id;   // 0: the board's own
        uint32_t pipes;
        uint32_t tile_config;
        uint32_t pipe_mask;
    } const cases[] = {
        {0, 0, 1, 0x11, 0x1},
        {1, 0, 2, 0x17, 0x3},
        {2, 0, 3, 0x1D, 0x7},
        {3, 0, 4, 0x1F, 0xF},
        {3, 0x5E4F, 1, 0x11, 0x1},   // wired with one pipe whatever the strap says
        {2, 0x5E4C, 1, 0x11, 0x1},
    };
    const uint16_t own_id = rdev->pdev->device;
    for (const pipes_case& c : cases) {
        rdev->pdev->device = c.device_id ? c.device_id : own_id;
        gpu().set(r420::GB_PIPE_SELECT, r420::GB_PIPE_COUNT.make(c.strap));
        gpu().set(r100::DST_PIPE_CONFIG, 0);
        gpu().set(r100::VAP_PVS_STATE_FLUSH, 0x1);
        r420_pipes_init(rdev);
        EXPECT_EQ(rdev->num_gb_pipes, c.pipes) << "strap " << c.strap << " id " << std::hex << c.device_id;
        EXPECT_EQ(gpu().get(r100::GB_TILE_CONFIG), c.tile_config) << "strap " << c.strap;
        EXPECT_EQ(gpu().get(r420::SU_REG_DEST), c.pipe_mask) << "strap " << c.strap;
        EXPECT_EQ(rdev->num_z_pipes, 1u) << "one Z pipe but on family 23";
    }
    rdev->pdev->device = own_id;
    EXPECT_EQ(gpu().get(r100::GA_ENHANCE), r420::GA_ENHANCE_PIPES);
    EXPECT_TRUE(r100::PIPE_AUTO_CONFIG.get(gpu().get(r100::DST_PIPE_CONFIG)));
    EXPECT_EQ(gpu().get(r100::VAP_PVS_STATE_FLUSH), 0x20101u) << "the flush bits join what was there";
}

// The second Z pipe is family 23's alone, and needs both bits.
TEST_P(R420, SecondZPipeOnlyOnFamily23)
{
    const uint32_t family = rdev->family;
    struct z_case {
        uint32_t family;
        uint32_t bits;
        uint32_t z_pipes;
    } const cases[] = {{CHIP_RV530, 3, 2}, {CHIP_RV530, 1, 1}, {CHIP_R520, 3, 1}, {family, 3, 1}};
    for (const z_case& c : cases) {
        rdev->family = c.family;
        gpu().set(r420::GB_PIPE_SELECT2, r420::GB_Z_PIPES.make(c.bits));
        r420_pipes_init(rdev);
        EXPECT_EQ(rdev->num_z_pipes, c.z_pipes) << "family " << c.family << " bits " << c.bits;
    }
    rdev->family = family;
}

// The board's chip was built with four pipes; the CP started with them.
TEST_P(R420, BootConfiguredTheBoardsPipes)
{
    EXPECT_EQ(rdev->num_gb_pipes, 4u);
    EXPECT_EQ(gpu().get(r100::GB_TILE_CONFIG), r100::TILE_CONFIG_4_PIPES);
}

// The ATOM BIOS lists the outputs by device; the legacy CRTC and DAC light
// the VGA monitor, and nothing is on the empty DVI socket.
TEST_P(R420, DesktopOnTheVgaMonitor)
{
    EXPECT_TRUE(rdev->is_atom_bios);
    EXPECT_EQ(gpu().monitor_signal("vga"), "1024x768@60 vga crtc 0");
    EXPECT_EQ(gpu().monitor_signal("dvi"), "none");
}

// The index takes the register's low seven bits, with the write enable for
// a write; the data lands in the MC space.
TEST_P(R420, McIndexPair)
{
    r420_mc_wreg(rdev, 0x85, 0x12345678);
    EXPECT_EQ(gpu().get(vazodu_regs::R420_MC_IND_INDEX), 0x105u);
    EXPECT_EQ(gpu().get(sim::gpu::space::mc, 0x05), 0x12345678u);
    EXPECT_EQ(r420_mc_rreg(rdev, 0x05), 0x12345678u);
    EXPECT_EQ(gpu().get(vazodu_regs::R420_MC_IND_INDEX), 0x05u);
    EXPECT_EQ(rdev->mc_rreg, &r420_mc_rreg) << "the device core installed the pair for this family";
}

// After start-up the CP ran the resync pair: the scratch register the driver
// took holds the mark.
TEST_P(R420, CpResynchronisedThroughAScratchRegister)
{
    const uint32_t scratch = rdev->r100.resync_scratch;
    ASSERT_TRUE(r100::SCRATCH_REG.contains(scratch)) << std::hex << scratch;
    EXPECT_EQ(gpu().get(reg32{scratch}), r420::CP_RESYNC_MARK);
    EXPECT_EQ(gpu().get(r420::CP_RESYNC_ADDR), scratch);
    for (uint32_t i = 0; i < rdev->scratch.num_reg; i++)
        if (rdev->scratch.reg[i] == scratch)
            EXPECT_FALSE(rdev->scratch.free[i]) << "the register stays taken";
}

TEST_P(R420, PowerProfiles)
{
    vazodu_pm& pm = rdev->pm;
    const int saved = pm.default_power_state_index;
    pm.default_power_state_index = 2;
    rdev->asic->pm.init_profile(rdev);
    const int expected[PM_PROFILE_MAX][2] = {{2, 2}, {0, 0}, {0, 1}, {0, 2}, {0, 2}, {0, 2}, {0, 2}};
    for (uint32_t i = 0; i < PM_PROFILE_MAX; i++) {
        EXPECT_EQ(pm.profiles[i].dpms_off_ps_idx, expected[i][0]) << "profile " << i;
        EXPECT_EQ(pm.profiles[i].dpms_on_ps_idx, expected[i][1]) << "profile " << i;
        EXPECT_EQ(pm.profiles[i].dpms_off_cm_idx, 0) << "profile " << i;
        EXPECT_EQ(pm.profiles[i].dpms_on_cm_idx, 0) << "profile " << i;
    }
    pm.default_power_state_index = saved;
    rdev->asic->pm.init_profile(rdev);
}

INSTANTIATE_TEST_SUITE_P(Boards, R420, testing::Values("r423"));

// Each chip of the group on its own board: the pipes it was built with,
// R420's own clock forcing and bus mastering, the GART of its bus.
struct group_board {
    const char* board;
    uint32_t pipes;
    uint32_t tile_config;
    bool forces_px_tx;
    bool pci;
};

void PrintTo(const group_board& c, std::ostream* os) { *os << c.board; }

class R420Group : public r100_test::booted_legacy, public ::testing::TestWithParam<group_board> {
protected:
    void SetUp() override { boot(GetParam().board); }
};

TEST_P(R420Group, BringUpOfTheChip)
{
    const group_board& c = GetParam();
    ASSERT_TRUE(rdev->accel_working) << log();
    EXPECT_EQ(rdev->num_gb_pipes, c.pipes);
    EXPECT_EQ(rdev->num_z_pipes, 1u);
    EXPECT_EQ(gpu().get(r100::GB_TILE_CONFIG), c.tile_config);
    EXPECT_EQ(gpu().get(r420::SU_REG_DEST), (1u << c.pipes) - 1);
    const uint32_t sclk = gpu().get(sim::gpu::space::pll, r100::PLL_SCLK_CNTL);
    EXPECT_EQ(sclk & r100::SCLK_FORCE_CP_VIP, r100::SCLK_FORCE_CP_VIP);
    EXPECT_EQ((sclk & r420::SCLK_FORCE_PX_TX) == r420::SCLK_FORCE_PX_TX, c.forces_px_tx);
    // On PCI Express the PCIE index pair sits where BUS_CNTL is.
    if (c.pci)
        EXPECT_FALSE(gpu().get(r100::BUS_CNTL) & r100::BUS_MASTER_DIS.mask()) << "bus mastering on";
    EXPECT_EQ(static_cast<bool>(rdev->flags & VAZODU_IS_PCI), c.pci);
    EXPECT_TRUE(rdev->gart.ready);
}

INSTANTIATE_TEST_SUITE_P(Boards, R420Group,
                         testing::Values(group_board{"r420", 4, 0x1F, true, true},
                                         group_board{"r423", 4, 0x1F, false, false},
                                         group_board{"rv410", 2, 0x17, false, false}));

}  // namespace

namespace {

// A legacy board of the R420 and RS400 groups nobody posted: its own BIOS
// tables post it during the bring-up, and it comes up accelerated.
class UnpostedLegacyBoard : public r100_test::booted_legacy, public ::testing::TestWithParam<const char*> {
protected:
    void before_load(sim::gpu::device& gpu) override
    {
        sim::gpu::legacy_memory* memory = gpu.find_part<sim::gpu::legacy_memory>();
        ASSERT_NE(memory, nullptr);
        memory->set_unposted(gpu, true);
    }
};

TEST_P(UnpostedLegacyBoard, IsPostedByItsBios)
{
    boot(GetParam());
    EXPECT_TRUE(vazodu_card_posted(rdev)) << log();
    EXPECT_EQ(gpu().get(vazodu_regs::CONFIG_MEMSIZE), s->installed().vram_bytes) << log();
    EXPECT_TRUE(rdev->accel_working) << log();
    EXPECT_TRUE(s->display_registered()) << log();
}

INSTANTIATE_TEST_SUITE_P(Boards, UnpostedLegacyBoard, testing::Values("r420", "rv410", "rs400", "rs480"));

}  // namespace
