// Reset of the Evergreen group on the cypress board: the blocks a status
// reads as hung, the soft reset of them as the model answers it, a reset
// that leaves blocks hung, and the reset through the configuration space.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/regs.h"
#include "asic/r600/regs.h"
#include "asic/r600/reset.h"
#include "display/crtc_regs.h"
#include "host/time.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/knobs.h"
#include "sim/gpu/r600/knobs.h"
#include "tests/asic/evergreen_session.h"

namespace {

using namespace evergreen;
using evergreen_test::contains;
using sim::gpu::r600_block;

class EvergreenReset : public evergreen_test::booted_evergreen {
protected:
    void SetUp() override { boot("cypress"); }
    bool engine_hung_flag() { return r600::ATOM_S3_ASIC_GUI_ENGINE_HUNG.get(gpu().get(r600::BIOS_SCRATCH_3)); }
};

TEST_F(EvergreenReset, MaskFromTheStatusRegisters)
{
    struct status_case {
        const char* what;
        reg32 reg;
        uint32_t mask, value;
        uint32_t expected;
    };
    const status_case cases[] = {
        {"GRBM_EE busy alone", GRBM_STATUS, 1u << 10, 1u << 10,
         VAZODU_RESET_GRBM | VAZODU_RESET_GFX | VAZODU_RESET_CP},
        {"shader export busy", GRBM_STATUS, 1u << 14, 1u << 14, VAZODU_RESET_GFX},
        {"CP fetcher", GRBM_STATUS, 1u << 8, 1u << 8, VAZODU_RESET_CP},
        {"DMA not idle", DMA_STATUS_REG, DMA_IDLE.mask(), 0, VAZODU_RESET_DMA},
        {"DMA busy in SRBM_STATUS2", SRBM_STATUS2, 1u << 5, 1u << 5, VAZODU_RESET_DMA},
        {"memory controller busy", SRBM_STATUS, 0x1E00, 0x1E00, 0},
        {"RLC", SRBM_STATUS, 1u << 3, 1u << 3, VAZODU_RESET_RLC},
        {"IH, SEM, GRBM request, VMC", SRBM_STATUS, 0x24120, 0x24120,
         VAZODU_RESET_IH | VAZODU_RESET_SEM | VAZODU_RESET_GRBM | VAZODU_RESET_VMC},
        {"VM L2 busy", VM_L2_STATUS, 1, 1, VAZODU_RESET_VMC},
    };
    EXPECT_EQ(evergreen_gpu_check_soft_reset(rdev), 0u) << "an idle chip\n" << log();
    for (const status_case& c : cases) {
        gpu().stick(c.reg, c.mask, c.value);
        EXPECT_EQ(evergreen_gpu_check_soft_reset(rdev), c.expected) << c.what;
        gpu().unstick(c.reg);
    }
}

// An enabled CRTC whose raster stands still (its clock stopped) is a hung
// display after ten samples; one that moves is not.
TEST_F(EvergreenReset, FrozenDisplay)
{
    ASSERT_TRUE(CRTC_MASTER_EN.get(gpu().get(CRTC_CONTROL))) << log();
    EXPECT_FALSE(evergreen_is_display_hung(rdev));
    gpu().regs().write(dce4::CRTC_PIXEL_CLOCK, 0);
    const uint64_t start = get_time_ns();
    EXPECT_TRUE(evergreen_is_display_hung(rdev));
    EXPECT_GE(get_time_ns() - start, 1'000'000u) << "ten waits of 100 us";
    EXPECT_EQ(evergreen_gpu_check_soft_reset(rdev), VAZODU_RESET_DISPLAY);
}

// The soft reset writes the reset bits of what is hung, the model clears
// those blocks, and the reset reports success with the hung flag cleared.
TEST_F(EvergreenReset, SoftResetOfEachHungBlock)
{
    struct reset_case {
        const char* what;
        r600_block block;
        uint32_t mask;
        const char* grbm;   // the GRBM_SOFT_RESET line, or NULL when none
        const char* srbm;
    };
    const reset_case cases[] = {
        {"GRBM", r600_block::grbm, VAZODU_RESET_GRBM | VAZODU_RESET_GFX | VAZODU_RESET_CP,
         "GRBM_SOFT_RESET=0x00007F6B", "SRBM_SOFT_RESET=0x00000100"},
        {"CP", r600_block::cp, VAZODU_RESET_CP, "GRBM_SOFT_RESET=0x00004001", "SRBM_SOFT_RESET=0x00000100"},
        {"DMA", r600_block::dma, VAZODU_RESET_DMA, nullptr, "SRBM_SOFT_RESET=0x00100000"},
        {"RLC", r600_block::rlc, VAZODU_RESET_RLC, nullptr, "SRBM_SOFT_RESET=0x00002000"},
    };
    for (const reset_case& c : cases) {
        SCOPED_TRACE(c.what);
        boot("cypress");
        sim::gpu::hang_block(gpu(), c.block);
        EXPECT_EQ(evergreen_gpu_check_soft_reset(rdev), c.mask);
        EXPECT_EQ(evergreen_asic_reset(rdev), 0);
        const std::string log = s->log_text();
        char line[64];
        snprintf(line, sizeof line, "GPU softreset: 0x%08X", c.mask);
        EXPECT_TRUE(contains(log, line)) << log;
        EXPECT_EQ(contains(log, "GRBM_SOFT_RESET="), c.grbm != nullptr);
        if (c.grbm)
            EXPECT_TRUE(contains(log, c.grbm)) << log;
        EXPECT_EQ(contains(log, "SRBM_SOFT_RESET="), c.srbm != nullptr);
        if (c.srbm)
            EXPECT_TRUE(contains(log, c.srbm)) << log;
        EXPECT_TRUE(contains(log, "Info evergreen_print_gpu_status_regs   R_00D034_DMA_STATUS_REG   = 0x"));
        EXPECT_EQ(evergreen_gpu_check_soft_reset(rdev), 0u);
        EXPECT_FALSE(engine_hung_flag());
        EXPECT_TRUE(r600::CP_ME_HALT.get(gpu().get(CP_ME_CNTL))) << "the reset leaves the CP halted";
        EXPECT_FALSE(CRTC_MASTER_EN.get(gpu().get(CRTC_CONTROL))) << "and the display off";
    }
}

// A block no reset brings back fails the reset (the bring-up only warns);
// with the hard-reset switch the configuration-space reset is tried, and the
// wait for the chip to answer again runs on the virtual clock.
TEST_F(EvergreenReset, BlocksStillHungFailTheReset)
{
    // The VM controller's L2 stays busy whatever the soft reset writes.
    gpu().stick(VM_L2_STATUS, VM_L2_BUSY.mask(), VM_L2_BUSY.mask());
    EXPECT_EQ(evergreen_asic_reset(rdev), -5);
    EXPECT_TRUE(engine_hung_flag());
    EXPECT_FALSE(contains(log(), "GPU pci config reset"));

    vazodu_hard_reset = 1;
    const uint64_t start = get_time_ns();
    EXPECT_EQ(evergreen_asic_reset(rdev), -5);
    vazodu_hard_reset = 0;
    EXPECT_TRUE(contains(log(), "Info evergreen_gpu_pci_config_reset GPU pci config reset\n")) << log();
    EXPECT_GE(get_time_ns() - start, sim::gpu::PCI_CONFIG_RESET_NS) << "waited for the memory size to answer";
    EXPECT_NE(gpu().read(CONFIG_MEMSIZE), CONFIG_MEMSIZE_IN_RESET);
    EXPECT_TRUE(engine_hung_flag());
}

// The configuration-space reset brings back blocks a soft reset cannot.
TEST_F(EvergreenReset, ConfigurationResetClearsEveryHang)
{
    sim::gpu::hang_block(gpu(), r600_block::gfx);
    sim::gpu::hang_block(gpu(), r600_block::sem);
    ASSERT_EQ(evergreen_gpu_check_soft_reset(rdev), VAZODU_RESET_GFX | VAZODU_RESET_SEM);
    evergreen_gpu_pci_config_reset(rdev);
    EXPECT_EQ(evergreen_gpu_check_soft_reset(rdev), 0u);
    EXPECT_EQ(gpu().read(CONFIG_MEMSIZE), 128u) << "MiB, once the chip answers";
    EXPECT_TRUE(r600::CP_ME_HALT.get(gpu().get(CP_ME_CNTL)));
}

}  // namespace
