// The CIK interrupt code on bonaire's GPU model: the ring started with the
// RLC, the sources the requests enable, what each entry does by its source,
// data and ring id (which ring's fences it processes, what it prints), the
// VM fault report, and the overflow handled under the ring's lock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "asic/cik/cik.h"
#include "asic/cik/regs.h"
#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "device/fence.h"
#include "device/vazodu.h"
#include "display/crtc_regs.h"
#include "display/hpd_regs.h"
#include "host/firmware.h"
#include "platform/cpu.h"
#include "sim/gpu/device.h"
#include "tests/device/test_family.h"

namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

constexpr uint32_t IH_WPTR_WB = 2048;

// The device core brought up by the test family on bonaire, its interrupt
// slots then handed to the CIK interrupt code and its ring started with the
// CIK RLC.
class CikIh : public ::testing::Test {
protected:
    void SetUp() override
    {
        b = std::make_unique<test_family::board>("bonaire");
        rdev = b->load("");
        ASSERT_NE(rdev, nullptr) << b->log();
        ASSERT_EQ(load_firmware(&rdev->rlc_fw, "vazodu/BONAIRE_rlc.bin", nullptr), 0);
        rdev->irq.installed = true;
        {
            irq_guard irqs;
            saved_irq = rdev->asic->irq;
            rdev->asic->irq.set = cik_irq_set;
            rdev->asic->irq.process = cik_irq_process;
        }
        for (uint32_t r = 0; r < VAZODU_NUM_RINGS; ++r)
            saved_fence[r] = rdev->fence_drv[r];
    }
    void TearDown() override
    {
        if (!rdev)
            return;
        {
            irq_guard irqs;
            rdev->asic->irq = saved_irq;
            for (uint32_t r = 0; r < VAZODU_NUM_RINGS; ++r)
                rdev->fence_drv[r] = saved_fence[r];
        }
        free_firmware(rdev->rlc_fw);
        rdev->rlc_fw = nullptr;
        rdev = nullptr;
        b.reset();
    }
    int init(uint32_t ring_bytes = 64 << 10)
    {
        r600_ih_ring_fini(rdev);
        r600_ih_ring_init(rdev, ring_bytes);
        return cik_irq_init(rdev);
    }
    // Entries as the chip writes them (16 bytes: source, data, ring id),
    // then the write pointer it reports, then the handler as the interrupt
    // runs it (interrupts off, so that the machine's own delivery waits).
    struct raw {
        uint32_t source, data, ring_id;
    };
    int deliver(std::initializer_list<raw> entries)
    {
        irq_guard irqs;
        vazodu_ih& ih = rdev->ih;
        uint32_t wptr = b->gpu().read(r600::IH_RB_WPTR) & ih.ptr_mask;
        for (const raw& e : entries) {
            ih.ring[wptr / 4] = e.source;
            ih.ring[wptr / 4 + 1] = e.data;
            ih.ring[wptr / 4 + 2] = e.ring_id;
            ih.ring[wptr / 4 + 3] = 0;
            wptr = (wptr + 16) & ih.ptr_mask;
        }
        wreg(rdev, r600::IH_RB_WPTR, wptr);
        if (rdev->wb.enabled)
            rdev->wb.wb[IH_WPTR_WB / 4] = wptr;
        return cik_irq_process(rdev);
    }
    // Each ring's fence location reads 5 of 5 emitted, none seen yet: a
    // ring whose fences are processed moves its last sequence to 5.
    void arm_fences()
    {
        irq_guard irqs;
        for (uint32_t r = 0; r < VAZODU_NUM_RINGS; ++r) {
            vazodu_fence_driver& d = rdev->fence_drv[r];
            fence_words[r] = 5;
            d.cpu_addr = &fence_words[r];
            d.scratch_reg = 0;
            d.sync_seq[r] = 5;
            d.last_seq = 0;
        }
    }
    uint32_t processed() const
    {
        uint32_t mask = 0;
        for (uint32_t r = 0; r < VAZODU_NUM_RINGS; ++r)
            if (rdev->fence_drv[r].last_seq == 5)
                mask |= 1u << r;
        return mask;
    }
    std::string log() const { return b->session().board_text(); }
    uint32_t reg(reg32 r) { return b->gpu().get(r); }

    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    decltype(vazodu_asic_ops::irq) saved_irq{};
    vazodu_fence_driver saved_fence[VAZODU_NUM_RINGS]{};
    volatile uint32_t fence_words[VAZODU_NUM_RINGS]{};
};

// The ring runs only with the RLC's image: without one the ring's memory is
// given back and nothing is enabled; with it the ring is programmed at its
// size with write-pointer writeback and overflow, and every source is off.
TEST_F(CikIh, RingRunsOnlyWithTheRlc)
{
    const firmware_blob* rlc = rdev->rlc_fw;
    rdev->rlc_fw = nullptr;
    EXPECT_EQ(init(), -22);
    EXPECT_EQ(rdev->ih.ring_obj, nullptr);
    EXPECT_FALSE(rdev->ih.enabled);
    rdev->rlc_fw = rlc;

    ASSERT_EQ(init(), 0) << b->log();
    EXPECT_TRUE(rdev->ih.enabled);
    const uint32_t cntl = reg(r600::IH_RB_CNTL);
    EXPECT_EQ(cntl & 0x3E, 14u << 1) << "log2 of 16384 dwords";
    EXPECT_TRUE(cntl & (1u << 16)) << "overflow enabled";
    EXPECT_TRUE(cntl & 1) << "ring on";
    EXPECT_EQ(bool(cntl & (1u << 8)), rdev->wb.enabled);
    EXPECT_EQ(reg(r600::IH_RB_BASE), uint32_t(rdev->ih.gpu_addr >> 8));
    EXPECT_EQ(reg(r600::IH_RB_WPTR_ADDR_LO), uint32_t(rdev->wb.gpu_addr + IH_WPTR_WB));
    EXPECT_EQ(reg(r600::IH_CNTL), 0x1080001u);
    EXPECT_EQ(reg(cik::SDMA0_CNTL) & 1, 0u);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(reg(cik::CP_ME_PIPE_INT_CNTL[i]), 0u) << i;
    EXPECT_TRUE(reg(reg32{0xC300}) & 1) << "the RLC runs";
}

// The enables follow the requests: ring 0's timestamp with the context
// bits, each SDMA engine's trap, the compute rings of ME 1 pipe 0, the
// vblank of a CRTC at DCE8's mask, the hot-plug pins.
TEST_F(CikIh, SetFollowsTheRequests)
{
    ASSERT_EQ(init(), 0) << b->log();
    rdev->ring[VAZODU_RING_CP1].me = 1;
    rdev->ring[VAZODU_RING_CP1].pipe = 0;
    rdev->irq.ring_int[VAZODU_RING_GFX] = 1;
    rdev->irq.ring_int[VAZODU_RING_DMA1] = 1;
    rdev->irq.ring_int[VAZODU_RING_CP1] = 1;
    rdev->irq.crtc_vblank_int[1] = true;
    rdev->irq.hpd[5] = true;
    {
        irq_guard irqs;
        ASSERT_EQ(cik_irq_set(rdev), 0);
    }
    EXPECT_EQ(reg(si::CP_INT_CNTL_RING0) & 0x4C00000, 0x4C00000u);
    EXPECT_EQ(reg(cik::SDMA0_CNTL) & 1, 0u);
    EXPECT_EQ(reg(cik::SDMA0_CNTL.at(0x800)) & 1, 1u);
    EXPECT_EQ(reg(cik::CP_ME1_PIPE0_INT_CNTL), 1u << 26);
    EXPECT_EQ(reg(dce4::DCE8_LB_INTERRUPT_MASK.at(dce4::CRTC_OFFSETS[1])), 1u);
    EXPECT_EQ(reg(dce4::DCE8_LB_INTERRUPT_MASK), 0u);
    EXPECT_EQ(reg(hpd::DCE4_PINS[5].int_control) & 0x1010000, 0x1010000u);

    // A compute ring on another pipe gets no enable here.
    rdev->ring[VAZODU_RING_CP1].pipe = 1;
    {
        irq_guard irqs;
        ASSERT_EQ(cik_irq_set(rdev), 0);
    }
    EXPECT_EQ(reg(cik::CP_ME1_PIPE0_INT_CNTL), 0u);
    rdev->irq.ring_int[VAZODU_RING_GFX] = 0;
    rdev->irq.ring_int[VAZODU_RING_DMA1] = 0;
    rdev->irq.ring_int[VAZODU_RING_CP1] = 0;
    rdev->irq.crtc_vblank_int[1] = false;
    rdev->irq.hpd[5] = false;
}

// Which rings' fences an entry processes, and what it prints.
TEST_F(CikIh, EntriesBySourceDataAndRingId)
{
    ASSERT_EQ(init(), 0) << b->log();
    rdev->ring[VAZODU_RING_CP1].me = rdev->ring[VAZODU_RING_CP2].me = 1;
    rdev->ring[VAZODU_RING_CP1].pipe = rdev->ring[VAZODU_RING_CP2].pipe = 0;
    struct entry_case {
        const char* name;
        raw e;
        uint32_t rings;
        const char* printed;
    };
    const entry_case cases[] = {
        {"EOP of ME 0", {181, 0, 0}, 1u << 0, nullptr},
        {"EOP of ME 1 pipe 0: both compute rings", {181, 0, 0x20}, 1u << 1 | 1u << 2, nullptr},
        {"EOP of ME 1 pipe 1", {181, 0, 0x28}, 0, nullptr},
        {"EOP of ME 2 pipe 0", {181, 0, 0x40}, 0, nullptr},
        {"EOP of ME 3", {181, 0, 0x60}, 0, nullptr},
        {"ring 0 interrupt", {176, 0, 0}, 1u << 0, nullptr},
        {"ring 0 IB interrupt", {177, 0, 0}, 1u << 0, nullptr},
        {"SDMA 0 trap", {224, 0, 0}, 1u << 3, nullptr},
        {"SDMA 1 trap", {224, 0, 1}, 1u << 4, nullptr},
        {"SDMA 0 queue 1", {224, 0, 0x4}, 0, nullptr},
        {"UVD", {124, 0, 0}, 1u << 5, nullptr},
        {"VCE 0", {167, 0, 0}, 1u << 6, nullptr},
        {"VCE 1", {167, 1, 0}, 1u << 7, nullptr},
        {"VCE other", {167, 2, 0}, 0, "DRM Error Unhandled interrupt: 167 2\n"},
        {"register", {184, 0, 0}, 0, "DRM Error Illegal register access in command stream\n"},
        {"instruction", {185, 0, 0}, 0, "DRM Error Illegal instruction in command stream\n"},
        {"SDMA 0 instruction", {241, 0, 0}, 0, "DRM Error Illegal instruction in SDMA command stream\n"},
        {"SDMA 1 instruction", {247, 0, 0}, 0, "DRM Error Illegal instruction in SDMA command stream\n"},
        {"unknown", {200, 0, 0}, 0, nullptr},
    };
    for (const entry_case& c : cases) {
        arm_fences();
        const std::string before = log();
        EXPECT_EQ(deliver({c.e}), 1) << c.name;
        EXPECT_EQ(processed(), c.rings) << c.name;
        EXPECT_EQ(log().substr(before.size()), c.printed ? c.printed : "") << c.name;
    }

    // Thermal: the flag follows the direction.
    deliver({{231, 0, 0}});
    EXPECT_TRUE(rdev->pm.dpm.thermal.high_to_low);
    deliver({{230, 0, 0}});
    EXPECT_FALSE(rdev->pm.dpm.thermal.high_to_low);

    // Entries that came while a pass ran are handled before it returns:
    // several at once, in order.
    arm_fences();
    EXPECT_EQ(deliver({{224, 0, 1}, {181, 0, 0}, {167, 1, 0}}), 1);
    EXPECT_EQ(processed(), 1u << 4 | 1u << 0 | 1u << 7);
    EXPECT_EQ(b->gpu().read(r600::IH_RB_RPTR), b->gpu().read(r600::IH_RB_WPTR) & rdev->ih.ptr_mask);
}

// The fault report names the page, the VM id, the direction, the client's
// four characters and its id (9 bits on HAWAII), and clears the fault.
TEST_F(CikIh, VmFaultReport)
{
    ASSERT_EQ(init(), 0) << b->log();
    struct fault_case {
        uint32_t family, status;
        const char* line;
    };
    const fault_case cases[] = {
        {CHIP_BONAIRE, 0x07000000 | 0x1FF000 | 0x5,
         "VM fault (0x05, vmid 3) at page 4660, write from 'CPG ' (0x43504720) (255)\n"},
        {CHIP_HAWAII, 0x07000000 | 0x1FF000 | 0x5,
         "VM fault (0x05, vmid 3) at page 4660, write from 'CPG ' (0x43504720) (511)\n"},
        {CHIP_BONAIRE, 0x0A000000 | 0x3000 | 0x1,
         "VM fault (0x01, vmid 5) at page 4660, read from 'CPG ' (0x43504720) (3)\n"},
    };
    for (const fault_case& c : cases) {
        rdev->family = c.family;
        b->gpu().set(si::VM_CONTEXT1_PROTECTION_FAULT_ADDR, 0x1234);
        b->gpu().set(si::VM_CONTEXT1_PROTECTION_FAULT_STATUS, c.status);
        b->gpu().set(cik::VM_CONTEXT1_PROTECTION_FAULT_MCCLIENT, 0x43504720);
        const std::string before = log();
        deliver({{146, 0x77, 0}});
        const std::string printed = log().substr(before.size());
        EXPECT_TRUE(contains(printed, "Error cik_irq_process GPU fault detected: 146 0x00000077\n")) << printed;
        EXPECT_TRUE(contains(printed, "Error cik_irq_process   VM_CONTEXT1_PROTECTION_FAULT_ADDR   0x00001234\n"));
        EXPECT_TRUE(contains(printed, c.line)) << printed;
        EXPECT_EQ(reg(si::VM_CONTEXT1_PROTECTION_FAULT_STATUS), 0u) << "the fault cleared";
    }
    rdev->family = CHIP_BONAIRE;

    // Nothing recorded: nothing printed.
    b->gpu().set(si::VM_CONTEXT1_PROTECTION_FAULT_ADDR, 0);
    b->gpu().set(si::VM_CONTEXT1_PROTECTION_FAULT_STATUS, 0);
    const std::string before = log();
    deliver({{147, 0, 0}});
    EXPECT_EQ(log(), before);
}

// The overflow: the oldest entries are lost, the handler warns with its
// name, resumes after the write position and clears the flag; all of it
// under the ring's lock, so a second drainer touches nothing.
TEST_F(CikIh, OverflowIsHandledUnderTheLock)
{
    ASSERT_EQ(init(4 * r600::IH_ENTRY_BYTES), 0) << b->log();
    rdev->ih.lock = 1;
    {
        irq_guard irqs;
        const auto lock = b->gpu().model_lock();
        for (int i = 0; i < 5; ++i)
            b->gpu().ih().push(r600::IH_SRC_UVD, 0);
    }
    ASSERT_TRUE(r600::IH_RB_OVERFLOW.get(b->gpu().read(r600::IH_RB_WPTR)) || rdev->wb.enabled);
    {
        irq_guard irqs;
        EXPECT_EQ(cik_irq_process(rdev), 0) << "another pass holds the ring";
    }
    EXPECT_EQ(rdev->ih.rptr, 0u) << "the read pointer is the holder's";
    EXPECT_FALSE(contains(log(), "IH ring buffer overflow"));

    // The fences are armed before the ring is let go, so that the machine's
    // own interrupt delivery, should it drain first, sees them too.
    arm_fences();
    rdev->ih.lock = 0;
    {
        irq_guard irqs;
        EXPECT_EQ(cik_irq_process(rdev), 1);
    }
    EXPECT_TRUE(contains(log(), "Warning cik_get_ih_wptr IH ring buffer overflow (0x00000010, 0x00000000, "
                                "0x00000020)"))
        << log();
    EXPECT_EQ(processed(), 1u << 5);
    EXPECT_FALSE(r600::IH_RB_OVERFLOW.get(b->gpu().read(r600::IH_RB_WPTR)));
    EXPECT_EQ(b->gpu().read(r600::IH_RB_RPTR), 0x10u);
    EXPECT_EQ(rdev->ih.rptr, 0x10u);
}

}  // namespace
