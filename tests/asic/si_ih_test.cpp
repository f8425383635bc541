// The SI interrupt code on tahiti's model: the ring started behind the RLC,
// the sources the requests enable (ring 0's GUI-idle bits kept), what each
// source does, the end-of-pipe entry's ring id, the VM fault report and its
// client names, the overflow handled only under the ring's lock, and HAINAN
// without a display.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "asic/si/si.h"
#include "device/fence.h"
#include "display/crtc_regs.h"
#include "display/hpd_regs.h"
#include "platform/cpu.h"
#include "tests/asic/si_fixture.h"

namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

reg32 bank(reg32 r, uint32_t n) { return r.at(dce4::CRTC_OFFSETS[n]); }

constexpr uint32_t GUI_IDLE = si::CP_INT_CNTL_GUI_IDLE_BITS;

// The device core brought up by the test family on tahiti, its interrupt
// slots then handed to the SI code and the ring started by si_irq_init.
class SiIh : public si_test::tahiti {
protected:
    void SetUp() override
    {
        cmdline = "";   // the interrupt handler's lines
        si_test::tahiti::SetUp();
        if (!rdev)
            return;
        b.gpu().set(reg32{0xC34C}, 6);   // the RLC idle
        rlc = si_test::legacy_image(2048, 7);
        rdev->rlc_fw = rlc->get();
        rdev->new_fw = false;
        rdev->irq.installed = true;
        irq_guard irqs;
        saved_irq = rdev->asic->irq;
        rdev->asic->irq.set = si_irq_set;
        rdev->asic->irq.process = si_irq_process;
    }
    void TearDown() override
    {
        if (rdev) {
            irq_guard irqs;
            rdev->asic->irq = saved_irq;
            for (auto& r : rdev->irq.ring_int)
                r = 0;
        }
        si_test::tahiti::TearDown();
    }
    // The ring at `bytes`, started afresh.
    void start(uint32_t bytes = 64 << 10)
    {
        {
            irq_guard irqs;
            si_irq_disable(rdev);
            si_rlc_stop(rdev);
            r600_ih_ring_fini(rdev);
        }
        r600_ih_ring_init(rdev, bytes);
        ASSERT_EQ(si_irq_init(rdev), 0) << log();
    }
    // The handler as the interrupt runs it, after `event` (both with
    // interrupts off, so that the machine's own delivery waits).
    template <typename Event>
    int handle(Event event)
    {
        irq_guard irqs;
        event();
        return si_irq_process(rdev);
    }
    // Entries as the chip writes them.
    void push(uint32_t source, uint32_t data, uint32_t ring_id = 0)
    {
        const auto lock = b.gpu().model_lock();
        b.gpu().ih().push(source, data, ring_id);
    }
    int entry(uint32_t source, uint32_t data, uint32_t ring_id = 0)
    {
        return handle([&] { push(source, data, ring_id); });
    }
    int set_sources()
    {
        irq_guard irqs;
        return si_irq_set(rdev);
    }
    std::string board() { return b.session().board_text(); }
    // A fence the ring signalled in memory and the driver has not yet
    // seen (call with interrupts off): its sequence number.
    uint64_t signal_fence(uint32_t ring)
    {
        vazodu_fence_driver& drv = rdev->fence_drv[ring];
        const uint64_t seq = drv.last_seq + 1;
        drv.sync_seq[ring] = seq;
        *drv.cpu_addr = static_cast<uint32_t>(seq);
        return seq;
    }

    std::unique_ptr<si_test::image> rlc;
    decltype(vazodu_asic_ops::irq) saved_irq{};
};

TEST_F(SiIh, InitAndSetProgramTheRequestedSources)
{
    b.gpu().set(si::CP_INT_CNTL_RING[0], GUI_IDLE | si::TIME_STAMP_INT_ENABLE.mask());
    b.gpu().set(si::CP_INT_CNTL_RING[1], si::TIME_STAMP_INT_ENABLE.mask());
    b.gpu().set(bank(dce4::LB_INTERRUPT_MASK, 3), 1);
    start();
    EXPECT_TRUE(rdev->ih.enabled);
    EXPECT_TRUE(r600::IH_RB_ENABLE.get(reg(r600::IH_RB_CNTL.offset)));
    EXPECT_TRUE(r600::IH_ENABLE_INTR.get(reg(r600::IH_CNTL.offset)));
    EXPECT_EQ(reg(0xC300), 1u) << "the RLC runs";
    EXPECT_EQ(reg(0xC1A8), GUI_IDLE) << "every source off, the GUI-idle bits kept";
    EXPECT_EQ(reg(0xC1AC), 0u);
    EXPECT_EQ(reg(bank(dce4::LB_INTERRUPT_MASK, 3).offset), 0u) << "tahiti's six CRTCs";

    rdev->irq.ring_int[VAZODU_RING_CP1] = 1;
    rdev->irq.ring_int[VAZODU_RING_DMA1] = 1;
    rdev->irq.crtc_vblank_int[4] = true;
    rdev->irq.hpd[2] = true;
    rdev->irq.dpm_thermal = true;
    ASSERT_EQ(set_sources(), 0);
    EXPECT_EQ(reg(0xC1A8), GUI_IDLE);
    EXPECT_EQ(reg(0xC1AC), si::TIME_STAMP_INT_ENABLE.mask());
    EXPECT_EQ(reg(0xC1B0), 0u);
    EXPECT_EQ(reg(0xD02C) & 1, 0u);
    EXPECT_EQ(reg(0xD82C) & 1, 1u);
    EXPECT_EQ(reg(bank(dce4::LB_INTERRUPT_MASK, 4).offset), 1u);
    EXPECT_EQ(reg(bank(dce4::LB_INTERRUPT_MASK, 0).offset), 0u);
    EXPECT_EQ(reg(bank(dce4::GRPH_INTERRUPT_CONTROL, 5).offset), 1u) << "flips always on";
    EXPECT_EQ(reg(hpd::DCE4_PINS[2].int_control.offset) & 0x1010000, 0x1010000u);
    EXPECT_EQ(reg(hpd::DCE4_PINS[1].int_control.offset) & 0x1010000, 0u);
    EXPECT_EQ(reg(0x708) & 0x3000000, 0x3000000u);
    rdev->irq.crtc_vblank_int[4] = false;
    rdev->irq.hpd[2] = false;
    rdev->irq.dpm_thermal = false;

    rdev->irq.installed = false;
    EXPECT_EQ(set_sources(), -22);
}

// What each source does: the fence rings it names (the end-of-pipe entry by
// its ring id, none past ring 2), the thermal direction, the read error.
TEST_F(SiIh, EachSourceReachesItsRing)
{
    start();
    struct entry_case {
        const char* what;
        uint32_t source, data, ring_id;
        int fenced;   // the ring whose fence the entry processes, -1 none
    };
    const entry_case cases[] = {
        {"end of pipe, ring 0", 181, 0, 0, VAZODU_RING_GFX},
        {"end of pipe, ring id 3", 181, 0, 3, -1},
        {"end of pipe, ring id 3 with data 0", 181, 3, 3, -1},
        {"ring 0's own source", 176, 0, 0, VAZODU_RING_GFX},
        {"DMA engine 0 trap", 224, 0, 0, VAZODU_RING_DMA},
        {"an unknown source", 200, 0, 0, -1},
    };
    for (const entry_case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t gfx = 0, dma = 0;
        EXPECT_EQ(handle([&] {
                      gfx = signal_fence(VAZODU_RING_GFX);
                      dma = signal_fence(VAZODU_RING_DMA);
                      push(c.source, c.data, c.ring_id);
                  }),
                  1);
        EXPECT_EQ(rdev->fence_drv[VAZODU_RING_GFX].last_seq == gfx, c.fenced == VAZODU_RING_GFX);
        EXPECT_EQ(rdev->fence_drv[VAZODU_RING_DMA].last_seq == dma, c.fenced == VAZODU_RING_DMA);
        // Whatever was left over is seen now, so the next case starts even.
        irq_guard irqs;
        vazodu_fence_process(rdev, VAZODU_RING_GFX);
        vazodu_fence_process(rdev, VAZODU_RING_DMA);
    }

    rdev->pm.dpm.thermal.high_to_low = false;
    EXPECT_EQ(entry(231, 0), 1);
    EXPECT_TRUE(rdev->pm.dpm.thermal.high_to_low);
    EXPECT_EQ(entry(230, 0), 1);
    EXPECT_FALSE(rdev->pm.dpm.thermal.high_to_low);

    b.gpu().set(reg32{0xE98}, 0xABC);
    si_test::write_trace t(b.gpu(), {0xEA8});
    EXPECT_EQ(entry(96, 0), 1);
    EXPECT_TRUE(contains(board(), "DRM Error SRBM_READ_ERROR: 0xabc\n")) << board();
    EXPECT_EQ(t.to(0xEA8), std::vector<uint32_t>{1});
    EXPECT_EQ(b.gpu().read(r600::IH_RB_RPTR), b.gpu().read(r600::IH_RB_WPTR)) << "drained";
}

// The fault registers' report: the client's name by its id (some only on
// TAHITI), and a fault with both registers 0 only re-armed.
TEST_F(SiIh, VmFaultReportNamesTheClient)
{
    start();
    struct fault_case {
        uint32_t family, status, addr;
        const char* line;   // NULL: no report
    };
    constexpr uint32_t WRITE = 1u << 24;
    auto status = [](uint32_t protections, uint32_t vmid, uint32_t client) {
        return protections | client << 12 | vmid << 25;
    };
    const fault_case cases[] = {
        {CHIP_TAHITI, status(2, 3, 48) | WRITE, 0x1234, "VM fault (0x02, vmid 3) at page 4660, write from CP (48)\n"},
        {CHIP_TAHITI, status(4, 15, 119), 7, "VM fault (0x04, vmid 15) at page 7, read from DMA0 (119)\n"},
        {CHIP_TAHITI, status(1, 8, 0), 1, "VM fault (0x01, vmid 8) at page 1, read from TC (0)\n"},
        {CHIP_PITCAIRN, status(1, 8, 0), 1, "VM fault (0x01, vmid 8) at page 1, read from unknown (0)\n"},
        {CHIP_TAHITI, status(1, 1, 190), 2, "at page 2, read from VGT (190)\n"},
        {CHIP_VERDE, status(1, 1, 190), 2, "at page 2, read from unknown (190)\n"},
        {CHIP_VERDE, status(1, 1, 229), 2, "read from DB_HTILE (229)\n"},
        {CHIP_VERDE, status(1, 1, 231), 2, "read from DB_STEN (231)\n"},
        {CHIP_VERDE, status(1, 1, 230), 2, "read from unknown (230)\n"},
        {CHIP_VERDE, status(1, 1, 147), 2, "read from CB_IMMED (147)\n"},
        {CHIP_VERDE, status(1, 1, 61), 2, "read from DMA1 (61)\n"},
        {CHIP_VERDE, status(1, 1, 248), 2, "read from HDP (248)\n"},
        {CHIP_TAHITI, 0, 0, nullptr},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "nothing latched");
        rdev->family = c.family;
        b.gpu().set(si::VM_CONTEXT1_PROTECTION_FAULT_STATUS, c.status);
        b.gpu().set(si::VM_CONTEXT1_PROTECTION_FAULT_ADDR, c.addr);
        si_test::write_trace t(b.gpu(), {si::VM_CONTEXT1_CNTL2.offset});
        const size_t from = board().size();
        EXPECT_EQ(entry(146, 0x55), 1);
        const std::string out = board().substr(from);
        ASSERT_FALSE(t.to(si::VM_CONTEXT1_CNTL2.offset).empty());
        EXPECT_EQ(t.to(si::VM_CONTEXT1_CNTL2.offset).back() & 1, 1u) << "the fault re-armed";
        if (!c.line) {
            EXPECT_EQ(out, "");
            continue;
        }
        EXPECT_TRUE(contains(out, "Error si_irq_process GPU fault detected: 146 0x00000055\n")) << out;
        EXPECT_TRUE(contains(out, "VM_CONTEXT1_PROTECTION_FAULT_STATUS 0x")) << out;
        EXPECT_TRUE(contains(out, c.line)) << out;
    }
}

// The overflow: the handler warns once, resumes after the write position
// and clears the flag; while another pass holds the ring's lock nothing is
// touched, not even the read pointer.
TEST_F(SiIh, OverflowIsHandledOnlyUnderTheLock)
{
    start(4 * r600::IH_ENTRY_BYTES);
    rdev->pm.dpm.thermal.high_to_low = false;
    rdev->ih.lock = 1;
    EXPECT_EQ(handle([&] {
                  push(231, 0);   // the oldest entry, overwritten below
                  for (int i = 0; i < 4; ++i)
                      push(200, 0);
                  ASSERT_TRUE(r600::IH_RB_OVERFLOW.get(b.gpu().read(r600::IH_RB_WPTR)));
              }),
              0);
    EXPECT_EQ(rdev->ih.rptr, 0u) << "moved without the lock";
    EXPECT_FALSE(contains(board(), "IH ring buffer overflow")) << board();

    rdev->ih.lock = 0;
    EXPECT_EQ(handle([] {}), 1);
    EXPECT_TRUE(contains(board(), "Warning si_get_ih_wptr IH ring buffer overflow (0x00000010, 0x00000000, "
                                  "0x00000020)"))
        << board();
    EXPECT_EQ(board().find("IH ring buffer overflow"), board().rfind("IH ring buffer overflow")) << "warned once";
    EXPECT_FALSE(rdev->pm.dpm.thermal.high_to_low) << "the overwritten entry was not handled";
    EXPECT_FALSE(r600::IH_RB_OVERFLOW.get(b.gpu().read(r600::IH_RB_WPTR)));
    EXPECT_EQ(b.gpu().read(r600::IH_RB_RPTR), b.gpu().read(r600::IH_RB_WPTR));
}

// HAINAN has no display: neither the set-up, the acknowledgement nor the
// shutdown writes a display register; its CP sources work.
TEST_F(SiIh, HainanTouchesNoDisplayRegister)
{
    rdev->family = CHIP_HAINAN;
    start();
    si_test::write_trace t(b.gpu(), {0x6B40, 0x685C, 0x6858, 0x6BBC, 0x6BB8, 0x6020, 0x602C, 0x67C8});
    rdev->irq.hpd[0] = true;
    rdev->irq.crtc_vblank_int[0] = true;
    rdev->irq.ring_int[VAZODU_RING_GFX] = 1;
    ASSERT_EQ(set_sources(), 0);
    EXPECT_EQ(reg(0xC1A8) & si::TIME_STAMP_INT_ENABLE.mask(), si::TIME_STAMP_INT_ENABLE.mask());
    b.gpu().set(reg32{0x60F4}, dce4::VBLANK_INTERRUPT.mask() | dce4::HPD_INTERRUPT.mask());
    uint64_t seq = 0;
    EXPECT_EQ(handle([&] {
                  seq = signal_fence(VAZODU_RING_GFX);
                  push(181, 0, 0);
              }),
              1);
    EXPECT_EQ(rdev->fence_drv[VAZODU_RING_GFX].last_seq, seq);
    {
        irq_guard irqs;
        si_irq_disable(rdev);
    }
    EXPECT_TRUE(t.writes.empty()) << std::hex << t.writes.front().first;
    EXPECT_FALSE(rdev->ih.enabled);
    rdev->irq.hpd[0] = false;
    rdev->irq.crtc_vblank_int[0] = false;
}

}  // namespace
