// The SI reset on tahiti's model: the reset mask the status registers give,
// the graphics and system reset bits each mask writes (judged by the writes
// the model took), a busy memory controller alone left alone, a reset that
// leaves blocks hung reported as a failure, the configuration reset with the
// engine clock on its bypass, and the DMA rings' lockup tests judged apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asic/evergreen/evergreen.h"
#include "asic/r600/regs.h"
#include "asic/r600/reset.h"
#include "asic/si/si.h"
#include "device/ring.h"
#include "display/crtc_regs.h"
#include "sim/gpu/r600/knobs.h"
#include "tests/asic/si_fixture.h"

namespace {

constexpr uint32_t GRBM_STATUS = 0x8010, GRBM_STATUS2 = 0x8008, SRBM_STATUS = 0xE50, SRBM_STATUS2 = 0xEC4;
constexpr uint32_t DMA0_STATUS = 0xD034, DMA1_STATUS = 0xD834, VM_L2_STATUS = 0x140C;
constexpr uint32_t GRBM_SOFT_RESET = 0x8020, SRBM_SOFT_RESET = 0xE60, CP_ME_CNTL = 0x86D8;
constexpr uint32_t DMA0_RB_CNTL = 0xD000, DMA1_RB_CNTL = 0xD800;
constexpr uint64_t PAST_LOCKUP_TIMEOUT_NS = 11'000'000'000ull;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class SiReset : public si_test::tahiti {
protected:
    void SetUp() override
    {
        si_test::tahiti::SetUp();
        if (!rdev)
            return;
        // Idle: both DMA engines report so, the RLC too, and no CRTC scans
        // (a frozen one would be a hung display).
        b.gpu().set(reg32{DMA0_STATUS}, 1);
        b.gpu().set(reg32{DMA1_STATUS}, 1);
        b.gpu().set(reg32{0xC34C}, 6);
        for (uint32_t offset : dce4::CRTC_OFFSETS)
            b.gpu().set(dce4::CRTC_CONTROL.at(offset), 0);
        // The slots SI's reset and ring 4 use that the test family lacks.
        family = rdev->asic;
        ops = *family;
        ops.wait_mc_idle = evergreen_wait_mc_idle;
        ops.ring[VAZODU_RING_DMA1] = &si_dma_ring_ops;
        rdev->asic = &ops;
    }
    void TearDown() override
    {
        vazodu_hard_reset = 0;
        if (rdev)
            rdev->asic = family;
        si_test::tahiti::TearDown();
    }
    // A busy bit that stays set whatever the driver writes.
    void stick(uint32_t reg, uint32_t bits) { b.gpu().stick(reg32{reg}, bits, bits); }
    void unstick(uint32_t reg) { b.gpu().unstick(reg32{reg}); }
    // The driver's lines (printed to the debug board: no log file).
    // The debug board and the log file: the fixture loads the driver with a log file.
    std::string board() { return b.session().board_text() + b.log(); }
    bool engine_hung_flag() { return r600::ATOM_S3_ASIC_GUI_ENGINE_HUNG.get(reg(r600::BIOS_SCRATCH_3.offset)); }

    vazodu_asic_ops* family = nullptr;
    vazodu_asic_ops ops{};
};

// Each block the model's knob hangs: the mask the status registers give,
// and the soft reset that brings it back (the model clears a block only for
// its own reset bits), the engine-hung flag cleared. A busy memory
// controller alone is no reason, and bits the knobs do not reach decode too.
TEST_F(SiReset, EachHungBlockFromItsKnobIsSoftReset)
{
    using sim::gpu::r600_block;
    struct knob_case {
        r600_block block;
        uint32_t mask;
    };
    const knob_case cases[] = {
        {r600_block::gfx, VAZODU_RESET_GFX},   {r600_block::cp, VAZODU_RESET_CP},
        {r600_block::grbm, VAZODU_RESET_GRBM}, {r600_block::dma, VAZODU_RESET_DMA},
        {r600_block::dma1, VAZODU_RESET_DMA1}, {r600_block::rlc, VAZODU_RESET_RLC},
        {r600_block::ih, VAZODU_RESET_IH},     {r600_block::sem, VAZODU_RESET_SEM},
        {r600_block::vmc, VAZODU_RESET_VMC},   {r600_block::mc, 0},
    };
    EXPECT_EQ(si_gpu_check_soft_reset(rdev), 0u) << "an idle chip";
    for (const knob_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << c.mask);
        sim::gpu::hang_block(b.gpu(), c.block);
        EXPECT_EQ(si_gpu_check_soft_reset(rdev), c.mask);
        EXPECT_EQ(si_asic_reset(rdev), 0);
        EXPECT_EQ(si_gpu_check_soft_reset(rdev), 0u);
        EXPECT_FALSE(engine_hung_flag());
    }
    EXPECT_FALSE(contains(board(), "GPU pci config reset")) << "the soft reset was enough";

    struct bit_case {
        uint32_t reg, bits, mask;
    };
    for (const bit_case& c : {bit_case{GRBM_STATUS, 1u << 10, VAZODU_RESET_GFX | VAZODU_RESET_CP | VAZODU_RESET_GRBM},
                              bit_case{VM_L2_STATUS, 1, VAZODU_RESET_VMC}}) {
        stick(c.reg, c.bits);
        EXPECT_EQ(si_gpu_check_soft_reset(rdev), c.mask) << std::hex << c.reg;
        unstick(c.reg);
    }
}

// The bits each mask pulses in the two reset registers (set, then taken
// away), with the CP halted and a named DMA engine's ring stopped first.
TEST_F(SiReset, SoftResetBitsPerBlock)
{
    struct bits_case {
        uint32_t mask;
        uint32_t grbm, srbm;   // 0: the register is not written
    };
    const bits_case cases[] = {
        {VAZODU_RESET_GFX, 0xDDFA, 0},
        {VAZODU_RESET_COMPUTE, 0xDDFA, 0},
        {VAZODU_RESET_CP, 0xDDFA | 0x4001, 0x100},
        {VAZODU_RESET_RLC, 0x4, 0},
        {VAZODU_RESET_GRBM, 0, 0x100},
        {VAZODU_RESET_DMA, 0, 0x100000},
        {VAZODU_RESET_DMA1, 0, 0x40},
        {VAZODU_RESET_DISPLAY, 0, 0x20},
        {VAZODU_RESET_SEM, 0, 0x8000},
        {VAZODU_RESET_IH, 0, 0x400},
        {VAZODU_RESET_VMC, 0, 0x20000},
        {VAZODU_RESET_MC, 0, 0x800},
        {VAZODU_RESET_GFX | VAZODU_RESET_DMA1 | VAZODU_RESET_IH, 0xDDFA, 0x440},
    };
    for (const bits_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << c.mask);
        b.gpu().set(reg32{DMA0_RB_CNTL}, 1);
        b.gpu().set(reg32{DMA1_RB_CNTL}, 1);
        // The bits are set beside, and taken away from, what the register held.
        const uint32_t grbm = reg(GRBM_SOFT_RESET), srbm = reg(SRBM_SOFT_RESET);
        si_test::write_trace t(b.gpu(), {GRBM_SOFT_RESET, SRBM_SOFT_RESET, CP_ME_CNTL});
        si_gpu_soft_reset(rdev, c.mask);
        const auto pulse = [](uint32_t held, uint32_t bits) {
            return bits ? std::vector<uint32_t>{held | bits, held & ~bits} : std::vector<uint32_t>{};
        };
        EXPECT_EQ(t.to(GRBM_SOFT_RESET), pulse(grbm, c.grbm));
        EXPECT_EQ(t.to(SRBM_SOFT_RESET), pulse(srbm, c.srbm));
        EXPECT_EQ(t.to(CP_ME_CNTL), std::vector<uint32_t>{0x15000000}) << "ME, PFP and CE halted";
        EXPECT_EQ(reg(DMA0_RB_CNTL) & 1, (c.mask & VAZODU_RESET_DMA) ? 0u : 1u);
        EXPECT_EQ(reg(DMA1_RB_CNTL) & 1, (c.mask & VAZODU_RESET_DMA1) ? 0u : 1u);
    }
    EXPECT_TRUE(contains(board(), "Info si_gpu_soft_reset GPU softreset: 0x00000020\n")) << board();
    EXPECT_TRUE(contains(board(), "Info si_gpu_soft_reset   VM_CONTEXT1_PROTECTION_FAULT_STATUS 0x")) << board();
    EXPECT_FALSE(contains(board(), "VM_CONTEXT0_PROTECTION_FAULT")) << "only context 1's";
}

// A busy memory controller alone resets nothing and clears the flag a
// previous reset left; blocks still hung after the soft reset fail the
// reset (with the hard-reset switch off: no configuration reset) and keep
// the flag set.
TEST_F(SiReset, AResetThatLeavesBlocksHungFails)
{
    stick(SRBM_STATUS, 1u << 10);
    {
        si_test::write_trace t(b.gpu(), {GRBM_SOFT_RESET, SRBM_SOFT_RESET});
        wreg(rdev, r600::BIOS_SCRATCH_3, r600::ATOM_S3_ASIC_GUI_ENGINE_HUNG.mask());
        EXPECT_EQ(si_asic_reset(rdev), 0);
        EXPECT_TRUE(t.writes.empty());
        EXPECT_FALSE(engine_hung_flag());
    }
    unstick(SRBM_STATUS);

    ASSERT_EQ(vazodu_hard_reset, 0);
    stick(VM_L2_STATUS, 1);   // the VM controller's L2 stays busy whatever is reset
    EXPECT_EQ(si_asic_reset(rdev), -5);
    EXPECT_TRUE(engine_hung_flag());
    EXPECT_TRUE(contains(board(), "Info si_gpu_soft_reset GPU softreset: 0x00000200\n")) << board();
    EXPECT_FALSE(contains(board(), "GPU pci config reset")) << "the switch is off";
    unstick(VM_L2_STATUS);

    // What the soft reset clears counts as done.
    EXPECT_EQ(si_asic_reset(rdev), 0);
    EXPECT_FALSE(engine_hung_flag());
}

// With the hard-reset switch a block still hung goes on to the
// configuration reset: everything halted, the engine clock put on its
// bypass in order, the memory clock off its PLL, then the reset.
TEST_F(SiReset, ConfigurationResetPutsTheClocksOnTheirBypass)
{
    vazodu_hard_reset = 1;
    b.gpu().set(reg32{0x2BB0}, 1u << 11);
    stick(VM_L2_STATUS, 1);
    si_test::write_trace t(b.gpu(), {0x600, 0x604, 0x618, CP_ME_CNTL, DMA0_RB_CNTL, DMA1_RB_CNTL});
    b.gpu().set(reg32{0x604}, (1u << 26) | 0x5);
    EXPECT_EQ(si_asic_reset(rdev), -5) << "the VM L2 stays busy";
    EXPECT_TRUE(contains(board(), "Info si_gpu_pci_config_reset GPU pci config reset\n")) << board();
    // After the soft reset's writes: the configuration reset's own.
    const std::vector<uint32_t> spll = t.to(0x600);
    ASSERT_GE(spll.size(), 3u);
    EXPECT_EQ(spll[spll.size() - 3] & 0xB, 0x8u) << "bypass first";
    EXPECT_EQ(spll[spll.size() - 2] & 0xB, 0x9u) << "then reset";
    EXPECT_EQ(spll.back() & 0xB, 0xBu) << "then sleep";
    const std::vector<uint32_t> spll2 = t.to(0x604);
    ASSERT_EQ(spll2.size(), 2u);
    EXPECT_EQ(spll2[0], (1u << 23) | (1u << 26) | 0x5) << "the change requested";
    EXPECT_EQ(spll2[1], 0x5u) << "request and mux update taken away";
    EXPECT_EQ(t.to(0x618), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(reg(0x2BB0) & (1u << 11), 0u);
    // The soft reset's halt, then the configuration reset's (the chip's
    // power-on state follows).
    const std::vector<uint32_t> halts = t.to(CP_ME_CNTL);
    ASSERT_GE(halts.size(), 2u);
    EXPECT_EQ(halts[0], 0x15000000u);
    EXPECT_EQ(halts[1], 0x15000000u);
    EXPECT_EQ(reg(DMA0_RB_CNTL) & 1, 0u);
    EXPECT_EQ(reg(DMA1_RB_CNTL) & 1, 0u);
    EXPECT_TRUE(engine_hung_flag());
    unstick(VM_L2_STATUS);
}

// A hung engine 1 with work on ring 4 is that ring's lockup once the
// time-out passed, never ring 3's.
TEST_F(SiReset, ADmaLockupIsItsOwnEngines)
{
    vazodu_ring* dma0 = &rdev->ring[VAZODU_RING_DMA];
    vazodu_ring* dma1 = &rdev->ring[VAZODU_RING_DMA1];
    b.gpu().stick(reg32{DMA1_STATUS}, 1, 0);
    ASSERT_EQ(si_gpu_check_soft_reset(rdev), VAZODU_RESET_DMA1);
    EXPECT_FALSE(si_dma_is_lockup(rdev, dma0));
    EXPECT_FALSE(si_dma_is_lockup(rdev, dma1)) << "just stopped";
    b.m().advance(PAST_LOCKUP_TIMEOUT_NS);
    EXPECT_FALSE(si_dma_is_lockup(rdev, dma0)) << "its engine is idle";
    EXPECT_TRUE(si_dma_is_lockup(rdev, dma1));
    EXPECT_TRUE(contains(board(), "ring 4 stalled for more than")) << board();
    EXPECT_FALSE(contains(board(), "ring 3 stalled")) << board();
    b.gpu().unstick(reg32{DMA1_STATUS});
}

}  // namespace
