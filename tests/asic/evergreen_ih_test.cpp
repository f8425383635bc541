// The Evergreen interrupt code on cypress's GPU model: the ring started with
// the family's RLC, the sources the requests enable (and the CRTC banks a
// chip lacks left alone), what each source does, the overflow and the lock
// that keeps a second drainer out.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/irq_regs.h"
#include "asic/evergreen/rlc_regs.h"
#include "asic/r600/dma_regs.h"
#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "device/bo.h"
#include "device/vazodu.h"
#include "display/crtc_regs.h"
#include "display/hpd_regs.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/irq/drm_vblank.h"
#include "host/firmware.h"
#include "host/pci.h"
#include "platform/cpu.h"
#include "sim/boards/board.h"
#include "sim/gpu/evergreen/knobs.h"
#include "tests/device/test_family.h"

namespace {

using namespace eg_ih;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

reg32 bank(reg32 r, uint32_t n) { return r.at(dce4::CRTC_OFFSETS[n]); }

// The device core brought up by the test family on cypress, its interrupt
// slots then handed to the Evergreen interrupt code and its ring started
// with the Evergreen RLC.
class EvergreenIh : public ::testing::Test {
protected:
    void SetUp() override { boot(); }
    void boot()
    {
        TearDown();
        board_ = *sim::boards::find_board("cypress");
        b = std::make_unique<test_family::board>(board_);
        // No log file: the handler's lines, printed with interrupts off, go
        // to the debug board.
        rdev = b->load("");
        ASSERT_NE(rdev, nullptr);
        ASSERT_EQ(load_firmware(&rdev->rlc_fw, "vazodu/CYPRESS_rlc.bin", nullptr), 0);
        // The ring in VRAM, which the chip reaches whatever became of the
        // family's GART.
        r600_ih_ring_fini(rdev);
        r600_ih_ring_init(rdev, 64 << 10);
        vazodu_ih& ih = rdev->ih;
        ASSERT_EQ(vazodu_bo_create(rdev, ih.ring_size, VAZODU_GPU_PAGE_SIZE, true, VAZODU_GEM_DOMAIN_VRAM, 0, nullptr,
                                   nullptr, &ih.ring_obj),
                  0);
        ASSERT_EQ(vazodu_bo_reserve(ih.ring_obj), 0);
        ASSERT_EQ(vazodu_bo_pin(ih.ring_obj, VAZODU_GEM_DOMAIN_VRAM, &ih.gpu_addr), 0);
        void* cpu = nullptr;
        ASSERT_EQ(vazodu_bo_kmap(ih.ring_obj, &cpu), 0);
        vazodu_bo_unreserve(ih.ring_obj);
        ih.ring = static_cast<volatile uint32_t*>(cpu);
        // The family's failed start-up uninstalled its handler; installed
        // again, on the attachment the host keeps.
        if (!rdev->ddev->irq_enabled)
            ASSERT_EQ(drm_irq_install(rdev->ddev, rdev->pdev->irq), 0);
        ASSERT_TRUE(rdev->ddev->irq_enabled);
        rdev->irq.installed = true;
        {
            irq_guard irqs;
            saved_ = rdev->asic->irq;
            rdev->asic->irq.set = evergreen_irq_set;
            rdev->asic->irq.process = evergreen_irq_process;
        }
    }
    void TearDown() override
    {
        if (!rdev)
            return;
        {
            irq_guard irqs;
            rdev->asic->irq = saved_;
        }
        free_firmware(rdev->rlc_fw);
        rdev->rlc_fw = nullptr;
        rdev = nullptr;
        b.reset();
    }
    // The handler as the interrupt runs it, after `event` (both with
    // interrupts off, so that the machine's own delivery waits).
    template <typename Event>
    int handle(Event event)
    {
        irq_guard irqs;
        event();
        return evergreen_irq_process(rdev);
    }
    // An entry as the chip would write it.
    int entry(uint32_t source, uint32_t data)
    {
        return handle([&] {
            const auto lock = b->gpu().model_lock();
            b->gpu().ih().push(source, data);
        });
    }
    int set_sources()
    {
        irq_guard irqs;
        return evergreen_irq_set(rdev);
    }
    std::string log() const { return b->session().board_text(); }
    uint32_t reg(reg32 r) { return b->gpu().get(r); }

    sim::boards::board board_{};
    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    decltype(vazodu_asic_ops::irq) saved_{};
};

TEST_F(EvergreenIh, RingRunsOnlyWithTheFamilysRlc)
{
    ASSERT_EQ(r600_irq_init(rdev), 0);
    EXPECT_TRUE(rdev->ih.enabled);
    EXPECT_EQ(reg(r600::RLC_CNTL), r600::RLC_ENABLE.mask()) << "a discrete chip's RLC";
    EXPECT_EQ(reg(r600::CP_INT_CNTL), r600::CP_INT_CNTL_DEFAULT) << "every source off";

    rdev->irq.ring_int[VAZODU_RING_GFX] = 1;
    rdev->irq.afmt[0] = true;
    ASSERT_EQ(set_sources(), 0);
    EXPECT_EQ(reg(r600::CP_INT_CNTL), CP_INT_CNTL_RING0);
    const uint64_t before = b->gpu().interrupts_written();
    EXPECT_EQ(handle([&] { sim::gpu::evergreen_audio_format_changed(b->gpu(), 0); }), 1);
    EXPECT_EQ(b->gpu().interrupts_written(), before + 1);
    EXPECT_EQ(b->gpu().read(r600::IH_RB_RPTR), b->gpu().read(r600::IH_RB_WPTR)) << "drained";

    // Another family's image loads as far as it goes, but that RLC never runs.
    free_firmware(rdev->rlc_fw);
    ASSERT_EQ(load_firmware(&rdev->rlc_fw, "vazodu/JUNIPER_rlc.bin", nullptr), 0);
    ASSERT_EQ(r600_irq_init(rdev), 0);
    ASSERT_EQ(set_sources(), 0);
    handle([&] { sim::gpu::evergreen_audio_format_changed(b->gpu(), 0); });
    EXPECT_EQ(b->gpu().interrupts_written(), before + 1) << "nothing delivered";
    rdev->irq.ring_int[VAZODU_RING_GFX] = 0;
    rdev->irq.afmt[0] = false;

    // Without the image the ring is given back.
    free_firmware(rdev->rlc_fw);
    rdev->rlc_fw = nullptr;
    EXPECT_EQ(r600_irq_init(rdev), -22);
    EXPECT_EQ(rdev->ih.ring_obj, nullptr);
    rdev->irq.installed = false;
    EXPECT_EQ(set_sources(), -22) << "no handler";
    rdev->irq.installed = true;
}

// What the requests turn on, each at its own register; the display banks
// of CRTCs the chip lacks are never written, the audio blocks all are.
TEST_F(EvergreenIh, SetProgramsThePresentBanks)
{
    struct crtc_case {
        uint32_t num_crtc;
        uint32_t written;   // CRTC banks 0 .. written-1
    };
    for (const crtc_case& c : {crtc_case{6, 6}, crtc_case{4, 4}, crtc_case{2, 2}}) {
        SCOPED_TRACE(c.num_crtc);
        boot();
        ASSERT_EQ(r600_irq_init(rdev), 0);
        rdev->num_crtc = c.num_crtc;
        constexpr uint32_t SENTINEL = 0xA5A50000;
        for (uint32_t n = 0; n < dce4::MAX_CRTCS; ++n) {
            b->gpu().set(bank(dce4::LB_INTERRUPT_MASK, n), SENTINEL);
            b->gpu().set(bank(dce4::GRPH_INTERRUPT_CONTROL, n), SENTINEL);
            b->gpu().set(bank(AFMT_AUDIO_PACKET_CONTROL, n), AFMT_AUDIO_FORMAT_INT_EN.mask() | 0x10);
        }
        rdev->irq.crtc_vblank_int[1] = true;
        rdev->irq.pflip[0] = 1;
        rdev->irq.hpd[2] = true;
        rdev->irq.afmt[3] = true;
        rdev->irq.dpm_thermal = true;
        rdev->irq.ring_int[VAZODU_RING_DMA] = 1;
        ASSERT_EQ(set_sources(), 0);

        for (uint32_t n = 0; n < dce4::MAX_CRTCS; ++n) {
            SCOPED_TRACE(n);
            if (n < c.written) {
                EXPECT_EQ(reg(bank(dce4::LB_INTERRUPT_MASK, n)), n <= 1 ? 1u : 0u);
                EXPECT_EQ(reg(bank(dce4::GRPH_INTERRUPT_CONTROL, n)), 1u) << "flips always on";
            } else {
                EXPECT_EQ(reg(bank(dce4::LB_INTERRUPT_MASK, n)), SENTINEL);
                EXPECT_EQ(reg(bank(dce4::GRPH_INTERRUPT_CONTROL, n)), SENTINEL);
            }
            EXPECT_EQ(reg(bank(AFMT_AUDIO_PACKET_CONTROL, n)), n == 3 ? AFMT_AUDIO_FORMAT_INT_EN.mask() | 0x10 : 0x10u)
                << "every audio block, other bits kept";
            EXPECT_EQ(reg(hpd::DCE4_PINS[n].int_control) & 0x01010000, n == 2 ? 0x01010000u : 0u);
        }
        EXPECT_EQ(reg(CG_THERMAL_INT) & 0x03000000, 0x03000000u);
        EXPECT_TRUE(r600::DMA_TRAP_ENABLE.get(reg(r600::DMA_CNTL)));

        // Everything off again; the hot-plug polarity stays, the missing
        // banks are still untouched.
        wreg(rdev, hpd::DCE4_PINS[2].int_control, reg(hpd::DCE4_PINS[2].int_control) | hpd::INT_POLARITY.mask());
        {
            irq_guard irqs;
            evergreen_disable_interrupt_state(rdev);
        }
        EXPECT_EQ(reg(hpd::DCE4_PINS[2].int_control), hpd::INT_POLARITY.mask());
        EXPECT_FALSE(r600::DMA_TRAP_ENABLE.get(reg(r600::DMA_CNTL)));
        EXPECT_EQ(reg(bank(dce4::LB_INTERRUPT_MASK, 0)), 0u);
        EXPECT_EQ(reg(bank(dce4::LB_INTERRUPT_MASK, 5)), c.written > 5 ? 0u : SENTINEL);
        rdev->irq = {};
        rdev->irq.installed = true;
        list_init(&rdev->irq.vblank_queue);
    }
}

// Each source through the model where the model raises it: the handler's
// action and the acknowledgement at the chip.
TEST_F(EvergreenIh, SourcesAreHandledAndAcknowledged)
{
    ASSERT_EQ(r600_irq_init(rdev), 0);
    b->gpu().set(CG_THERMAL_INT, r600::DIG_THERM_INTH.make(90) | r600::DIG_THERM_INTL.make(20));
    rdev->irq.afmt[2] = true;
    rdev->irq.dpm_thermal = true;
    rdev->irq.hpd[0] = true;
    ASSERT_EQ(set_sources(), 0);

    // Audio format: the latched bit goes, the chip's status is acknowledged,
    // nothing is printed.
    EXPECT_EQ(handle([&] { sim::gpu::evergreen_audio_format_changed(b->gpu(), 2); }), 1);
    EXPECT_FALSE(AFMT_AUDIO_FORMAT_CHANGED.get(reg(bank(AFMT_STATUS, 2))));
    EXPECT_FALSE(AFMT_AUDIO_FORMAT_INT_ACK.get(reg(bank(AFMT_AUDIO_PACKET_CONTROL, 2))));
    EXPECT_FALSE(contains(log(), "Unhandled interrupt"));
    const uint64_t before = b->gpu().interrupts_written();
    handle([&] { sim::gpu::evergreen_audio_format_changed(b->gpu(), 4); });
    EXPECT_EQ(b->gpu().interrupts_written(), before) << "block 4's interrupt is off";

    // Thermal: the direction flag follows the crossing.
    handle([&] { sim::gpu::set_evergreen_temperature(b->gpu(), 95); });
    EXPECT_FALSE(rdev->pm.dpm.thermal.high_to_low);
    handle([&] { sim::gpu::set_evergreen_temperature(b->gpu(), 10); });
    EXPECT_TRUE(rdev->pm.dpm.thermal.high_to_low);

    // SRBM read error: reported and acknowledged.
    handle([&] { sim::gpu::evergreen_srbm_read_error(b->gpu(), 0x1234); });
    EXPECT_TRUE(contains(log(), "DRM Error SRBM_READ_ERROR: 0x1234\n")) << log();
    EXPECT_EQ(reg(SRBM_READ_ERROR), 0u);

    // VM fault: reported and cleared at the chip.
    handle([&] { sim::gpu::evergreen_vm_fault(b->gpu(), 0x42, 0x7); });
    EXPECT_TRUE(contains(log(), "Error evergreen_irq_process GPU fault detected: 146 0x00000000\n"));
    EXPECT_TRUE(contains(log(), "Error evergreen_irq_process   VM_CONTEXT1_PROTECTION_FAULT_ADDR   0x00000042\n"));
    EXPECT_TRUE(contains(log(), "Error evergreen_irq_process   VM_CONTEXT1_PROTECTION_FAULT_STATUS 0x00000007\n"));
    EXPECT_EQ(reg(VM_CONTEXT1_PROTECTION_FAULT_ADDR), 0u);

    // Hot-plug: the monitor goes, the pin interrupts, the handler acknowledges it.
    const std::string output = board_.outputs[0].name;
    ASSERT_GE(board_.outputs[0].hpd_pin, 0);
    rdev->irq.hpd[board_.outputs[0].hpd_pin] = true;
    ASSERT_EQ(set_sources(), 0);
    EXPECT_EQ(handle([&] { b->gpu().unplug_monitor(output); }), 1);
    EXPECT_FALSE(dce4::HPD_INTERRUPT.get(b->gpu().read(dce4::DISP_INTERRUPT_STATUS[board_.outputs[0].hpd_pin])));

    // Page flip: the status is acknowledged.
    handle([&] { wreg(rdev, bank(dce4::GRPH_PRIMARY_SURFACE_ADDRESS, 1), 0x100000); });
    EXPECT_FALSE(r600::GRPH_PFLIP_INT_OCCURRED.get(reg(bank(dce4::GRPH_INTERRUPT_STATUS, 1))));
    EXPECT_EQ(b->gpu().read(r600::IH_RB_RPTR), b->gpu().read(r600::IH_RB_WPTR));
}

// A running CRTC's vblank reaches the vblank accounting through the ring and
// is acknowledged at the CRTC; the other CRTCs' interrupts stay off.
TEST_F(EvergreenIh, VblankOfARunningCrtc)
{
    ASSERT_EQ(r600_irq_init(rdev), 0);
    constexpr uint32_t HTOTAL = 800, VTOTAL = 525, VBLANK_START = 480, CLOCK_KHZ = 25'000;
    const uint32_t o = dce4::CRTC_OFFSETS[1];
    wreg(rdev, dce4::CRTC_H_TOTAL.at(o), crtc_regs::TOTAL.make(HTOTAL - 1));
    wreg(rdev, dce4::CRTC_V_TOTAL.at(o), crtc_regs::TOTAL.make(VTOTAL - 1));
    wreg(rdev, dce4::CRTC_V_BLANK_START_END.at(o), crtc_regs::BLANK_START.make(VBLANK_START));
    wreg(rdev, dce4::CRTC_PIXEL_CLOCK.at(o), CLOCK_KHZ / 10);
    wreg(rdev, dce4::CRTC_CONTROL.at(o), crtc_regs::MASTER_EN.make(1));
    rdev->irq.crtc_vblank_int[1] = true;
    rdev->pm.vblank_sync = false;
    ASSERT_EQ(set_sources(), 0);
    EXPECT_EQ(reg(bank(dce4::LB_INTERRUPT_MASK, 0)), 0u);

    const uint64_t before = b->gpu().interrupts_written();
    b->m().advance(2 * uint64_t(HTOTAL) * VTOTAL * 1000000 / CLOCK_KHZ);   // two frames
    EXPECT_GE(b->gpu().interrupts_written(), before + 2);
    EXPECT_TRUE(rdev->pm.vblank_sync);
    EXPECT_FALSE(dce4::VBLANK_INTERRUPT.get(b->gpu().read(dce4::DISP_INTERRUPT_STATUS[1]))) << "acknowledged";
    EXPECT_EQ(b->gpu().read(r600::IH_RB_RPTR), b->gpu().read(r600::IH_RB_WPTR)) << "drained by the handler";
    rdev->irq.crtc_vblank_int[1] = false;
    ASSERT_EQ(set_sources(), 0);
}

// Entries the chip could write for other chips or data it never sends: each
// family does what its table says and no more.
TEST_F(EvergreenIh, EntriesByFamilyAndData)
{
    struct entry_case {
        const char* what;
        uint32_t family;
        uint32_t source, data;
        int fence_ring;          // the ring whose fences are processed, -1 none
        const char* printed;     // nullptr: nothing
    };
    const entry_case cases[] = {
        {"audio block 6", CHIP_CYPRESS, 44, 6, -1, "DRM Error Unhandled interrupt: 44 6\n"},
        {"hot-plug data 12", CHIP_CYPRESS, 42, 12, -1, nullptr},
        {"end of pipe, data 3, BARTS", CHIP_BARTS, 181, 3, VAZODU_RING_GFX, nullptr},
        {"end of pipe, data 3, CAYMAN", CHIP_CAYMAN, 181, 3, -1, nullptr},
        {"end of pipe, data 2, CAYMAN", CHIP_CAYMAN, 181, 2, VAZODU_RING_CP2, nullptr},
        {"DMA1 trap on CYPRESS", CHIP_CYPRESS, 244, 0, -1, nullptr},
        {"DMA1 trap on CAYMAN", CHIP_CAYMAN, 244, 0, VAZODU_RING_DMA1, nullptr},
        {"DMA trap", CHIP_CYPRESS, 224, 0, VAZODU_RING_DMA, nullptr},
        {"an unknown source", CHIP_CYPRESS, 200, 0, -1, nullptr},
    };
    ASSERT_EQ(r600_irq_init(rdev), 0);
    for (const entry_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The handler reads the family from the device: the same chip
        // stands in for the others.
        rdev->family = c.family;
        // Every ring shows a completed fence its driver has not read yet:
        // the one the entry names is read.
        volatile uint32_t completed = 5;
        vazodu_fence_driver saved[VAZODU_NUM_RINGS];
        const std::string before = log();
        {
            irq_guard irqs;
            for (uint32_t ring = 0; ring < VAZODU_NUM_RINGS; ++ring) {
                vazodu_fence_driver& drv = rdev->fence_drv[ring];
                saved[ring] = drv;
                drv.cpu_addr = &completed;
                drv.sync_seq[ring] = completed;
                drv.last_seq = 0;
            }
            EXPECT_EQ(entry(c.source, c.data), 1);
            for (uint32_t ring = 0; ring < VAZODU_NUM_RINGS; ++ring) {
                EXPECT_EQ(rdev->fence_drv[ring].last_seq == completed, static_cast<int>(ring) == c.fence_ring)
                    << ring;
                rdev->fence_drv[ring] = saved[ring];
            }
        }
        EXPECT_EQ(log().substr(before.size()), c.printed ? c.printed : "");
        rdev->family = CHIP_CYPRESS;
    }
}

// The overflow: the oldest entry is lost, the handler warns, resumes after
// the write position and clears the flag.
TEST_F(EvergreenIh, OverflowResumesAfterTheWritePosition)
{
    r600_ih_ring_init(rdev, 4 * r600::IH_ENTRY_BYTES);
    ASSERT_EQ(r600_irq_init(rdev), 0);
    b->gpu().set(CG_THERMAL_INT, r600::DIG_THERM_INTH.make(90) | r600::DIG_THERM_INTL.make(20));
    rdev->irq.dpm_thermal = true;
    rdev->irq.afmt[0] = true;
    ASSERT_EQ(set_sources(), 0);
    rdev->pm.dpm.thermal.high_to_low = false;
    EXPECT_EQ(handle([&] {
                  sim::gpu::set_evergreen_temperature(b->gpu(), 10);   // the oldest entry: a fall below 20
                  for (int i = 0; i < 3; ++i)
                      sim::gpu::evergreen_audio_format_changed(b->gpu(), 0);
                  ASSERT_TRUE(r600::IH_RB_OVERFLOW.get(b->gpu().read(r600::IH_RB_WPTR)));
              }),
              1);
    EXPECT_TRUE(contains(log(), "Warning evergreen_get_ih_wptr IH ring buffer overflow (0x00000000, 0x00000000, "
                                "0x00000010)"))
        << log();
    EXPECT_FALSE(rdev->pm.dpm.thermal.high_to_low) << "the overwritten entry was not handled";
    EXPECT_FALSE(r600::IH_RB_OVERFLOW.get(b->gpu().read(r600::IH_RB_WPTR)));
    EXPECT_EQ(b->gpu().read(r600::IH_RB_RPTR), 0u);
    rdev->irq.afmt[0] = false;
    rdev->irq.dpm_thermal = false;

    // The pointers of a large ring: the chip reports 0x1000 with the
    // overflow flag while the handler stands at 0x10.
    r600_ih_ring_init(rdev, 64 << 10);
    ASSERT_EQ(r600_irq_init(rdev), 0);
    rdev->ih.rptr = 0x10;
    {
        irq_guard irqs;
        if (rdev->wb.enabled) {
            rdev->wb.wb[2048 / 4] = 0x1001;
        } else {
            wreg(rdev, r600::IH_RB_WPTR, 0x1000);
            b->gpu().stick(r600::IH_RB_WPTR, r600::IH_RB_OVERFLOW.mask(), r600::IH_RB_OVERFLOW.mask());
        }
        EXPECT_EQ(evergreen_get_ih_wptr(rdev), 0x1000u);
        EXPECT_EQ(rdev->ih.rptr, 0x1010u);
        // Back to an empty ring before the machine delivers.
        b->gpu().unstick(r600::IH_RB_WPTR);
        wreg(rdev, r600::IH_RB_WPTR, 0);
        rdev->ih.rptr = 0;
    }
    EXPECT_TRUE(contains(log(), "Warning evergreen_get_ih_wptr IH ring buffer overflow (0x00001000, 0x00000010, "
                                "0x00001010)"))
        << log();
}

// A second drainer finds the lock held: it touches nothing, not even the
// read pointer of an overflowed ring; the holder's next pass drains it.
TEST_F(EvergreenIh, HeldLockLeavesTheRingAlone)
{
    r600_ih_ring_init(rdev, 4 * r600::IH_ENTRY_BYTES);
    ASSERT_EQ(r600_irq_init(rdev), 0);
    rdev->irq.afmt[0] = true;
    ASSERT_EQ(set_sources(), 0);
    rdev->ih.lock = 1;
    EXPECT_EQ(handle([&] {
                  for (int i = 0; i < 4; ++i)
                      sim::gpu::evergreen_audio_format_changed(b->gpu(), 0);
              }),
              0);
    EXPECT_EQ(rdev->ih.rptr, 0u);
    EXPECT_FALSE(contains(log(), "IH ring buffer overflow"));
    rdev->ih.lock = 0;
    EXPECT_EQ(handle([] {}), 1);
    EXPECT_TRUE(contains(log(), "IH ring buffer overflow"));
    EXPECT_EQ(b->gpu().read(r600::IH_RB_RPTR), b->gpu().read(r600::IH_RB_WPTR) & ~1u);
    rdev->irq.afmt[0] = false;
}

TEST_F(EvergreenIh, SuspendStopsTheRingTheSourcesAndTheRlc)
{
    ASSERT_EQ(r600_irq_init(rdev), 0);
    rdev->irq.ring_int[VAZODU_RING_GFX] = 1;
    rdev->irq.hpd[1] = true;
    ASSERT_EQ(set_sources(), 0);
    {
        irq_guard irqs;
        evergreen_irq_suspend(rdev);
    }
    EXPECT_FALSE(rdev->ih.enabled);
    EXPECT_FALSE(r600::IH_RB_ENABLE.get(reg(r600::IH_RB_CNTL)));
    EXPECT_EQ(reg(r600::CP_INT_CNTL), r600::CP_INT_CNTL_DEFAULT);
    EXPECT_EQ(reg(hpd::DCE4_PINS[1].int_control) & hpd::INT_EN.mask(), 0u);
    EXPECT_EQ(reg(r600::RLC_CNTL), 0u);
    EXPECT_EQ(handle([] {}), 0) << "the ring is off";
    rdev->irq.ring_int[VAZODU_RING_GFX] = 0;
}

}  // namespace
