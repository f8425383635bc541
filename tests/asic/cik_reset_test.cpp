// Reset and lockup of the CIK chips on bonaire's model: the mask the status
// registers give (a busy memory controller never in it), the halts and
// reset bits a soft reset of one engine writes, a reset that leaves blocks
// hung reported as a failure, the configuration-space reset with the
// integrated chips' power-gating replay (on kaveri's model, which records
// it), and the CP and SDMA lockup tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asic/cik/cik.h"
#include "asic/cik/regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/regs.h"
#include "display/crtc_regs.h"
#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "asic/r600/reset.h"
#include "device/ring.h"
#include "device/vazodu.h"
#include "host/firmware.h"
#include "sim/gpu/cik/knobs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/r600/knobs.h"
#include "tests/asic/si_fixture.h"
#include "tests/device/test_family.h"

namespace {

using si_test::write_trace;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

constexpr uint64_t PAST_LOCKUP_TIMEOUT_NS = 11'000'000'000ull;
constexpr uint32_t SDMA1 = cik::SDMA1_REGISTER_OFFSET;

class CikReset : public ::testing::Test {
protected:
    virtual const char* board_name() const { return "bonaire"; }
    void SetUp() override
    {
        b = std::make_unique<test_family::board>(board_name());
        rdev = b->load("");
        ASSERT_NE(rdev, nullptr) << b->log();
        // Idle engines report idle.
        gpu().stick(cik::SDMA0_STATUS_REG, 1, 1);
        gpu().stick(cik::SDMA0_STATUS_REG.at(SDMA1), 1, 1);
        // The test family runs no display: the CRTCs the BIOS left on with
        // no timing would stand still and read as a hung display.
        for (uint32_t o : dce4::CRTC_OFFSETS)
            gpu().set(dce4::CRTC_CONTROL.at(o), 0);
        saved_wait_mc_idle = rdev->asic->wait_mc_idle;
        rdev->asic->wait_mc_idle = evergreen_wait_mc_idle;
    }
    void TearDown() override
    {
        vazodu_hard_reset = 0;
        if (rdev)
            rdev->asic->wait_mc_idle = saved_wait_mc_idle;
        rdev = nullptr;
        b.reset();
    }
    sim::gpu::device& gpu() { return b->gpu(); }
    std::string log() const { return b->session().board_text(); }
    bool engine_hung_flag() { return r600::ATOM_S3_ASIC_GUI_ENGINE_HUNG.get(gpu().get(r600::BIOS_SCRATCH_3)); }

    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    int (*saved_wait_mc_idle)(vazodu_device*) = nullptr;
};

// Each status bit and the block it names; a busy memory controller alone
// names none.
TEST_F(CikReset, MaskFromTheStatusRegisters)
{
    ASSERT_EQ(cik_gpu_check_soft_reset(rdev), 0u) << "an idle chip";
    struct mask_case {
        const char* name;
        reg32 reg;
        uint32_t bits, value, mask;
    };
    const mask_case cases[] = {
        {"graphics", evergreen::GRBM_STATUS, 0x4000, 0x4000, VAZODU_RESET_GFX},
        {"CP", evergreen::GRBM_STATUS, 0x20000000, 0x20000000, VAZODU_RESET_CP},
        {"RLC", evergreen::GRBM_STATUS2, 1u << 24, 1u << 24, VAZODU_RESET_RLC},
        {"SDMA 0 not idle", cik::SDMA0_STATUS_REG, 1, 0, VAZODU_RESET_DMA},
        {"SDMA 0 busy", cik::SRBM_STATUS2, 1u << 5, 1u << 5, VAZODU_RESET_DMA},
        {"SDMA 1 not idle", cik::SDMA0_STATUS_REG.at(SDMA1), 1, 0, VAZODU_RESET_DMA1},
        {"SDMA 1 busy", cik::SRBM_STATUS2, 1u << 6, 1u << 6, VAZODU_RESET_DMA1},
        {"GRBM request", evergreen::SRBM_STATUS, 1u << 5, 1u << 5, VAZODU_RESET_GRBM},
        {"semaphores", evergreen::SRBM_STATUS, 1u << 14, 1u << 14, VAZODU_RESET_SEM},
        {"IH", evergreen::SRBM_STATUS, 1u << 17, 1u << 17, VAZODU_RESET_IH},
        {"VM controller", evergreen::SRBM_STATUS, 1u << 8, 1u << 8, VAZODU_RESET_VMC},
        {"memory controller", evergreen::SRBM_STATUS, 0x1E00, 0x1E00, 0},
    };
    for (const mask_case& c : cases) {
        const uint32_t before = gpu().read(c.reg);
        gpu().stick(c.reg, c.bits, c.value);
        EXPECT_EQ(cik_gpu_check_soft_reset(rdev), c.mask) << c.name;
        gpu().unstick(c.reg);
        gpu().set(c.reg, before);
        if (c.reg == cik::SDMA0_STATUS_REG || c.reg == cik::SDMA0_STATUS_REG.at(SDMA1))
            gpu().stick(c.reg, 1, 1);
    }
    // The memory controller alone: nothing reset, nothing printed.
    gpu().stick(evergreen::SRBM_STATUS, 0x1E00, 0x1E00);
    const size_t from = log().size();
    EXPECT_EQ(cik_asic_reset(rdev), 0);
    EXPECT_FALSE(contains(log().substr(from), "GPU softreset"));
    EXPECT_FALSE(engine_hung_flag());
}

// A hung SDMA engine 1 alone: every CP engine and only engine 1 halted, the
// SRBM reset pulse of bit 0x40 alone, no GRBM reset; the status report
// before and after.
TEST_F(CikReset, SoftResetOfSdmaEngineOne)
{
    write_trace trace(gpu(), {0x8020, 0xE60, 0xD048, 0xD848, 0x86D8, 0x8234});
    cik_gpu_soft_reset(rdev, VAZODU_RESET_DMA1);
    EXPECT_TRUE(trace.to(0x8020).empty());
    const std::vector<uint32_t> srbm = trace.to(0xE60);
    ASSERT_EQ(srbm.size(), 2u);
    EXPECT_EQ(srbm[0] & ~srbm[1], 0x40u) << "the pulse";
    EXPECT_TRUE(trace.to(0xD048).empty()) << "engine 0 runs on";
    ASSERT_EQ(trace.to(0xD848).size(), 1u);
    EXPECT_EQ(trace.to(0xD848)[0] & 1, 1u);
    EXPECT_EQ(trace.to(0x86D8), std::vector<uint32_t>{0x15000000});
    EXPECT_EQ(trace.to(0x8234), std::vector<uint32_t>{0x50000000});
    const std::string out = log();
    EXPECT_TRUE(contains(out, "Info cik_gpu_soft_reset GPU softreset: 0x00000020\n")) << out;
    EXPECT_TRUE(contains(out, "Info cik_gpu_soft_reset SRBM_SOFT_RESET=0x")) << out;
    EXPECT_TRUE(contains(out, "Info cik_print_gpu_status_regs   SDMA1_STATUS_REG   = 0x")) << out;
    EXPECT_TRUE(contains(out, "Info cik_print_gpu_status_regs   CP_CPC_STATUS = 0x")) << out;

    // The graphics blocks with the CP and the RLC: GRBM bits 0x10005.
    write_trace grbm(gpu(), {0x8020});
    cik_gpu_soft_reset(rdev, VAZODU_RESET_GFX | VAZODU_RESET_RLC);
    ASSERT_EQ(grbm.to(0x8020).size(), 2u);
    EXPECT_EQ(grbm.to(0x8020)[0] & ~grbm.to(0x8020)[1], 0x10005u);
}

// Blocks still hung after the soft reset fail the reset (the flag kept);
// with the hard-reset switch off nothing more is tried.
TEST_F(CikReset, BlocksStillHungFailTheReset)
{
    sim::gpu::set_cik_block_wedged(gpu(), sim::gpu::r600_block::cp, true);
    EXPECT_EQ(cik_asic_reset(rdev), -5);
    EXPECT_TRUE(engine_hung_flag());
    EXPECT_TRUE(contains(log(), "GPU softreset: 0x00000008")) << log();
    EXPECT_FALSE(contains(log(), "GPU pci config reset")) << "the switch is off";

    // A hang the soft reset clears: the reset succeeds, the flag goes.
    sim::gpu::set_cik_block_wedged(gpu(), sim::gpu::r600_block::cp, false);
    sim::gpu::hang_block(gpu(), sim::gpu::r600_block::cp);
    EXPECT_EQ(cik_asic_reset(rdev), 0);
    EXPECT_FALSE(engine_hung_flag());
}

// With the hard-reset switch on, the configuration-space reset follows; on
// an integrated chip (kaveri's model) the memory controller's power gating
// is replayed after it and the gating controls put back, as the chip
// recorded the writes to its gating controller since that reset.
class CikResetIgp : public CikReset {
protected:
    const char* board_name() const override { return "kaveri"; }
};

TEST_F(CikResetIgp, ConfigResetReplaysThePowerGating)
{
    ASSERT_TRUE(vazodu_is_igp(rdev));
    sim::gpu::set_cik_block_wedged(gpu(), sim::gpu::r600_block::cp, true);
    vazodu_hard_reset = 1;
    gpu().set(cik::GMCON_RENG_EXECUTE, 0x3);
    gpu().set(cik::GMCON_MISC, 0x10800 | 0x7);
    gpu().set(cik::GMCON_MISC3, 0xABC);
    // Saved with their replay triggers off before the reset, put back in
    // reverse order after the replay.
    write_trace before(gpu(), {0x3508, 0x350C, 0x3544});
    EXPECT_EQ(cik_asic_reset(rdev), -5) << "the wedged CP outlives every reset";
    EXPECT_TRUE(contains(log(), "Info cik_gpu_pci_config_reset GPU pci config reset\n")) << log();
    EXPECT_NE(gpu().read(evergreen::CONFIG_MEMSIZE), evergreen::CONFIG_MEMSIZE_IN_RESET);
    EXPECT_EQ(before.writes, (std::vector<si_test::write>{
                                 {0x3508, 0x2}, {0x350C, 0x7}, {0x3544, 0xABC}, {0x350C, 0x10807}, {0x3508, 0x3}}));

    // Each step's value and configuration, five zero values after all but
    // the last, then the controls in reverse order.
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    const std::pair<uint32_t, uint32_t> steps[] = {
        {0, 0x200010FF},        {0, 0x300010FF},        {0x210000, 0xA00010FF}, {0x21003, 0xB00010FF},
        {0x2B00, 0xC00010FF},   {0, 0xD00010FF},        {0x420000, 0x100010FF}, {0x120202, 0x500010FF},
        {0x3E3E36, 0x600010FF}, {0x373F3E, 0x700010FF}, {0x3E1332, 0xE00010FF}};
    for (const auto& [value, config] : steps) {
        expected.push_back({0x353C, value});
        expected.push_back({0x3538, config});
        if (config != 0xE00010FF)
            expected.insert(expected.end(), 5, {0x353C, 0});
    }
    expected.insert(expected.end(), {{0x3544, 0xABC}, {0x350C, 0x10807}, {0x3508, 0x3}});
    EXPECT_EQ(sim::gpu::cik_memory_power_gating_writes(gpu()), expected);
}

// The CP rings lock up only with the graphics, compute or CP blocks hung
// and no progress for the time-out; SDMA ring 3 only with engine 0 hung.
TEST_F(CikReset, LockupNeedsItsOwnBlockHungAndNoProgress)
{
    vazodu_ring* gfx = &rdev->ring[VAZODU_RING_GFX];
    vazodu_ring* dma = &rdev->ring[VAZODU_RING_DMA];
    ASSERT_TRUE(gfx->ready);
    EXPECT_FALSE(cik_gfx_is_lockup(rdev, gfx));
    b->m().advance(PAST_LOCKUP_TIMEOUT_NS);
    EXPECT_FALSE(cik_gfx_is_lockup(rdev, gfx)) << "an idle CP is never locked up";

    gpu().stick(cik::SDMA0_STATUS_REG.at(SDMA1), 1, 0);
    gpu().stick(evergreen::GRBM_STATUS, 0x20000000, 0x20000000);
    EXPECT_FALSE(cik_gfx_is_lockup(rdev, gfx)) << "progress was recorded just now";
    b->m().advance(PAST_LOCKUP_TIMEOUT_NS);
    EXPECT_TRUE(cik_gfx_is_lockup(rdev, gfx));
    EXPECT_TRUE(contains(log(), "ring 0 stalled for more than")) << log();
    if (dma->ready) {
        EXPECT_FALSE(cik_sdma_is_lockup(rdev, dma)) << "engine 1's hang is not ring 3's";
        b->m().advance(PAST_LOCKUP_TIMEOUT_NS);
        EXPECT_FALSE(cik_sdma_is_lockup(rdev, dma));
    }
    gpu().unstick(evergreen::GRBM_STATUS);
}

}  // namespace
