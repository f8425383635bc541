// The R600 interrupt ring on a board's GPU model: its set-up with the RLC,
// the overflow, the lock that keeps a second drainer out, and what each
// display generation acknowledges where.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "display/crtc_regs.h"
#include "display/hpd_regs.h"
#include "host/firmware.h"
#include "platform/cpu.h"
#include "sim/boards/board.h"
#include "sim/gpu/r600/knobs.h"
#include "tests/device/test_family.h"

namespace {

using namespace r600;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A device core brought up by the test family on an R600-generation board,
// its interrupt slots then handed to the R600 interrupt code.
class R600Ih : public ::testing::Test {
protected:
    // `family` and `device_id` make the r600 board another chip of the
    // generation; its one digital output senses on `hpd_pin`.
    void boot(uint32_t family = CHIP_R600, uint16_t device_id = 0x9400, int8_t hpd_pin = 0)
    {
        b.reset();
        rdev = nullptr;
        board_ = *sim::boards::find_board("r600");
        board_.family = family;
        board_.device_id = device_id;
        output_ = board_.outputs[0];
        output_.hpd_pin = hpd_pin;
        board_.outputs = std::span(&output_, 1);
        b = std::make_unique<test_family::board>(board_);
        // No log file: the handler's lines, printed with interrupts off, go
        // to the debug board.
        rdev = b->load("");
        ASSERT_NE(rdev, nullptr);
        ASSERT_EQ(load_firmware(&rdev->rlc_fw, "vazodu/R600_rlc.bin", nullptr), 0);
        {
            irq_guard irqs;
            saved_ = rdev->asic->irq;
            rdev->asic->irq.set = r600_irq_set;
            rdev->asic->irq.process = r600_irq_process;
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
    }
    // The handler as the interrupt runs it, after `event` (both with
    // interrupts off, so that the machine's own delivery waits).
    template <typename Event>
    int handle(Event event)
    {
        irq_guard irqs;
        event();
        return r600_irq_process(rdev);
    }
    std::string log() const { return b->session().board_text(); }
    int set_sources()
    {
        irq_guard irqs;
        return r600_irq_set(rdev);
    }

    sim::boards::board board_{};
    sim::boards::board_output output_{};
    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    decltype(vazodu_asic_ops::irq) saved_{};
};

TEST_F(R600Ih, InitProgramsTheRingAndStartsTheRlc)
{
    struct size_case {
        uint32_t asked, size;
    };
    for (const size_case& c : {size_case{64 << 10, 64 << 10}, size_case{100000, 128 << 10}, size_case{16, 16}}) {
        vazodu_device d{};
        r600_ih_ring_init(&d, c.asked);
        EXPECT_EQ(d.ih.ring_size, c.size) << c.asked;
        EXPECT_EQ(d.ih.ptr_mask, c.size - 1) << c.asked;
    }

    boot();
    ASSERT_EQ(r600_irq_init(rdev), 0);
    EXPECT_TRUE(rdev->ih.enabled);
    const uint32_t cntl = b->gpu().get(IH_RB_CNTL);
    EXPECT_EQ(cntl & 0x3E, 14u << 1) << "a 64 KiB ring is 2^14 dwords";
    EXPECT_TRUE(IH_RB_ENABLE.get(cntl));
    EXPECT_TRUE(IH_WPTR_OVERFLOW_ENABLE.get(cntl));
    EXPECT_EQ(b->gpu().get(IH_CNTL), IH_CNTL_DEFAULT | IH_ENABLE_INTR.mask());
    EXPECT_EQ(b->gpu().get(RLC_CNTL), RLC_ENABLE.mask());
    EXPECT_EQ(b->gpu().get(CP_INT_CNTL), CP_INT_CNTL_DEFAULT) << "every source off";

    // Delivered: the model takes the RLC's image, so a CP interrupt arrives.
    rdev->irq.ring_int[VAZODU_RING_GFX] = 1;
    EXPECT_EQ(set_sources(), 0);
    EXPECT_TRUE(CP_INT_RB.get(b->gpu().get(CP_INT_CNTL)));
    const uint64_t before = b->gpu().interrupts_written();
    EXPECT_EQ(handle([&] { wreg(rdev, CP_INT_STATUS, CP_INT_RB.mask()); }), 1);
    EXPECT_EQ(b->gpu().interrupts_written(), before + 1);
    EXPECT_EQ(b->gpu().read(IH_RB_RPTR), b->gpu().read(IH_RB_WPTR)) << "drained";
    rdev->irq.ring_int[VAZODU_RING_GFX] = 0;

    // Without the image the ring is given back.
    free_firmware(rdev->rlc_fw);
    rdev->rlc_fw = nullptr;
    EXPECT_EQ(r600_irq_init(rdev), -22);
    EXPECT_EQ(rdev->ih.ring_obj, nullptr);
    EXPECT_FALSE(rdev->ih.enabled);

    rdev->irq.installed = false;
    EXPECT_EQ(set_sources(), -22) << "no handler";
    rdev->irq.installed = true;
}

// A full ring: the overwritten entry is lost, the handler warns, goes on
// after the write position and clears the overflow.
TEST_F(R600Ih, OverflowResumesAfterTheWritePosition)
{
    boot(CHIP_RV620, 0x95C0);
    r600_ih_ring_init(rdev, 4 * IH_ENTRY_BYTES);   // the buffer stays; four entries of it are used
    ASSERT_EQ(r600_irq_init(rdev), 0);
    b->gpu().set(CG_THERMAL_INT, DIG_THERM_INTH.make(90) | DIG_THERM_INTL.make(20));
    rdev->irq.dpm_thermal = true;
    rdev->irq.ring_int[VAZODU_RING_GFX] = 1;
    ASSERT_EQ(set_sources(), 0);
    sim::gpu::set_temperature(b->gpu(), 30);
    rdev->pm.dpm.thermal.high_to_low = false;

    EXPECT_EQ(handle([&] {
                  sim::gpu::set_temperature(b->gpu(), 10);   // the oldest entry: a fall below 20
                  for (int i = 0; i < 3; ++i)
                      wreg(rdev, CP_INT_STATUS, CP_INT_RB.mask());
                  ASSERT_TRUE(IH_RB_OVERFLOW.get(b->gpu().read(IH_RB_WPTR)));
              }),
              1);
    EXPECT_TRUE(contains(log(), "Warning r600_get_ih_wptr IH ring buffer overflow (0x00000000, 0x00000000, 0x00000010)"))
        << log();
    EXPECT_FALSE(rdev->pm.dpm.thermal.high_to_low) << "the overwritten entry was not handled";
    EXPECT_FALSE(IH_RB_OVERFLOW.get(b->gpu().read(IH_RB_WPTR))) << "overflow cleared";
    EXPECT_EQ(rdev->ih.rptr, 0u);
    EXPECT_EQ(b->gpu().read(IH_RB_RPTR), 0u);
    rdev->irq.ring_int[VAZODU_RING_GFX] = 0;
    rdev->irq.dpm_thermal = false;
}

// A second drainer while the lock is held touches nothing, not even the
// read pointer of an overflowed ring.
TEST_F(R600Ih, HeldLockLeavesTheRingAlone)
{
    boot();
    r600_ih_ring_init(rdev, 4 * IH_ENTRY_BYTES);
    ASSERT_EQ(r600_irq_init(rdev), 0);
    rdev->irq.ring_int[VAZODU_RING_GFX] = 1;
    ASSERT_EQ(set_sources(), 0);
    rdev->ih.lock = 1;
    EXPECT_EQ(handle([&] {
                  for (int i = 0; i < 4; ++i)
                      wreg(rdev, CP_INT_STATUS, CP_INT_RB.mask());
              }),
              0);
    EXPECT_EQ(rdev->ih.rptr, 0u);
    EXPECT_FALSE(contains(log(), "IH ring buffer overflow"));
    rdev->ih.lock = 0;
    EXPECT_EQ(handle([] {}), 1);
    EXPECT_TRUE(contains(log(), "IH ring buffer overflow"));
    rdev->irq.ring_int[VAZODU_RING_GFX] = 0;
}

// Each generation's hot-plug pins, HDMI blocks and thermal control: the
// handler acknowledges the pin that fired on its own control register, and
// never writes a pin the generation lacks.
TEST_F(R600Ih, AcknowledgesEachGenerationsSources)
{
    struct gen_case {
        const char* what;
        uint32_t family;
        uint16_t device_id;
        int8_t pin;
        reg32 pin_control;        // where the pin's interrupt is acknowledged
        reg32 status_word;        // where the model reports it
        uint32_t status_bit;
        reg32 hdmi1_status;
        bool thermal;             // RV610 and later have the thermal interrupt
    };
    const gen_case cases[] = {
        {"R600 HPD3", CHIP_R600, 0x9400, 2, {0x7D2C}, avivo::R600_INTERRUPT_STATUS.status_continue, 1u << 28,
         {0x7704}, false},
        {"RV620 HPD4", CHIP_RV620, 0x95C0, 3, {0x7D28}, avivo::RV620_INTERRUPT_STATUS.status_continue, 1u << 14,
         {0x7804}, true},
        {"RV620 HPD1", CHIP_RV620, 0x95C0, 0, {0x7D04}, avivo::RV620_INTERRUPT_STATUS.status, 1u << 18, {0x7804},
         true},
    };
    for (const gen_case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        boot(c.family, c.device_id, c.pin);
        ASSERT_EQ(r600_irq_init(rdev), 0);
        b->gpu().set(CG_THERMAL_INT, DIG_THERM_INTH.make(90) | DIG_THERM_INTL.make(20));
        rdev->irq.hpd[c.pin] = true;
        rdev->irq.afmt[1] = true;
        rdev->irq.dpm_thermal = true;
        ASSERT_EQ(set_sources(), 0);
        EXPECT_TRUE(hpd::INT_EN.get(b->gpu().get(c.pin_control)));
        const uint32_t thermal = b->gpu().get(CG_THERMAL_INT);
        EXPECT_EQ(THERM_INT_MASK_HIGH.get(thermal) && THERM_INT_MASK_LOW.get(thermal), c.thermal);

        // The monitor goes: the pin interrupts (its polarity is "disconnect").
        EXPECT_EQ(handle([&] { b->gpu().unplug_monitor(output_.name); }), 1);
        EXPECT_EQ(b->gpu().read(c.status_word) & c.status_bit, 0u) << "acknowledged at its control";
        EXPECT_FALSE(hpd::INT_ACK.get(b->gpu().get(c.pin_control))) << "the acknowledge bit does not stay";

        EXPECT_EQ(handle([&] { sim::gpu::hdmi_audio_format_changed(b->gpu(), 1); }), 1);
        EXPECT_FALSE(HDMI_AUDIO_FORMAT_CHANGED.get(b->gpu().read(c.hdmi1_status)));

        if (c.thermal) {
            handle([&] { sim::gpu::set_temperature(b->gpu(), 95); });
            EXPECT_FALSE(rdev->pm.dpm.thermal.high_to_low);
            handle([&] { sim::gpu::set_temperature(b->gpu(), 10); });
            EXPECT_TRUE(rdev->pm.dpm.thermal.high_to_low);
        }
        rdev->irq.hpd[c.pin] = false;
        rdev->irq.afmt[1] = false;
        rdev->irq.dpm_thermal = false;
    }
}

// R600 reports no fourth pin: a status bit where RV620 has HPD4 writes
// nothing, and 0x7D28 (HPD3's status there) stays as the model holds it.
TEST_F(R600Ih, NoFourthPinBeforeRv620)
{
    boot(CHIP_R600, 0x9400, 2);
    ASSERT_EQ(r600_irq_init(rdev), 0);
    const reg32 continue_word = avivo::R600_INTERRUPT_STATUS.status_continue;
    b->gpu().stick(continue_word, 1u << 14, 1u << 14);
    const uint32_t hpd3_status = b->gpu().get({0x7D28});
    {
        irq_guard irqs;
        r600_irq_ack(rdev);
    }
    EXPECT_EQ(b->gpu().get({0x7D28}), hpd3_status);
    b->gpu().unstick(continue_word);
}

// Entries of a known source with unknown data are reported; unknown sources
// are passed over in silence.
TEST_F(R600Ih, UnknownEntries)
{
    boot();
    ASSERT_EQ(r600_irq_init(rdev), 0);
    EXPECT_EQ(handle([&] {
                  const auto lock = b->gpu().model_lock();
                  b->gpu().ih().push(IH_SRC_HDMI, 7);
                  b->gpu().ih().push(42, 0);
              }),
              1);
    const std::string text = log();
    EXPECT_TRUE(contains(text, "DRM Error Unhandled interrupt: 21 7\n")) << text;
    EXPECT_FALSE(contains(text, "Unhandled interrupt: 42"));
    EXPECT_EQ(b->gpu().read(IH_RB_RPTR), b->gpu().read(IH_RB_WPTR));
}

}  // namespace
