// Vblank counting with a small test driver whose hooks read a simulated
// hardware frame counter.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "framework/drm/irq/drm_vblank.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_modes.h"
#include "host/deferred_free.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/time.h"
#include "sim/host/machine.h"

namespace {

// 21 bits: after 0x1FFFFF the counter returns to 0, so differences between readings are taken
// modulo 0x200000.
constexpr uint32_t FRAME_COUNTER_MASK = 0x1FFFFF;
constexpr uint32_t TEST_IRQ = 11;

// The simulated display engine behind the test driver.
struct test_display {
    uint32_t counter[2] = {};
    bool irq_on[2] = {};
    // Any non-zero value makes the enable hook fail with that value.
    int enable_result = 0;
    // Set before the line is raised and consumed by irq_handler.
    bool pending[2] = {};
    uint32_t scanout_status = DRM_SCANOUTPOS_VALID;
    int vpos = 0;
    int hpos = 0;
};
// Gives the context-free hooks access to the display of the running test; SetUp points it at the
// fixture's member.
test_display* hw;

uint32_t get_counter(drm_device*, int pipe) { return hw->counter[pipe]; }
int enable_vblank(drm_device*, int pipe)
{
    // A failing enable leaves irq_on untouched, so the flag tells whether the interrupt was really
    // switched on.
    if (hw->enable_result == 0)
        hw->irq_on[pipe] = true;
    return hw->enable_result;
}
void disable_vblank(drm_device*, int pipe) { hw->irq_on[pipe] = false; }
// Start is fixed at 5 s and end lies 1000 ns later, so the timestamp test can compute its result
// exactly and expects those 1000 ns back as the error bound.
uint32_t scanout_position(drm_device*, int, uint32_t, int* vpos, int* hpos, uint64_t* start, uint64_t* end,
                          const drm_display_mode*)
{
    *vpos = hw->vpos;
    *hpos = hw->hpos;
    *start = 5'000'000'000ull;
    *end = *start + 1000;
    return hw->scanout_status;
}
// The frame interrupt: a vblank for each pipe that has one pending.
uint32_t irq_handler(int, drm_device* dev)
{
    sim::machine::current()->lower_irq(TEST_IRQ);
    // The counter moves before drm_handle_vblank runs, so the core reads the number of the new
    // frame. Pipes without a pending frame are skipped.
    for (uint32_t pipe = 0; pipe < 2; ++pipe) {
        if (hw->pending[pipe]) {
            hw->pending[pipe] = false;
            ++hw->counter[pipe];
            drm_handle_vblank(dev, pipe);
        }
    }
    return 1;
}

drm_driver make_driver()
{
    drm_driver d{};
    d.get_vblank_counter = get_counter;
    d.enable_vblank = enable_vblank;
    d.disable_vblank = disable_vblank;
    d.get_scanout_position = scanout_position;
    d.irq_handler = irq_handler;
    d.features = DRIVER_HAVE_IRQ | DRIVER_MODESET;
    return d;
}

// Keeps the sequence numbers rather than the events, since an event is freed after its delivery.
std::vector<uint32_t> delivered;
void record_delivery(drm_pending_vblank_event* e) { delivered.push_back(e->sequence); }

class Vblank : public ::testing::Test {
protected:
    void SetUp() override
    {
        hw = &display;
        delivered.clear();
        dev.driver = &driver;
        dev.dev_private = &display;
        list_init(&dev.vblank_event_list);
        dev.max_vblank_count = FRAME_COUNTER_MASK;
        // Two pipes are set up, which makes index 2 the first invalid one in the tests below.
        ASSERT_EQ(drm_vblank_init(&dev, 2), 0);
        // Lets the last drm_vblank_put switch the interrupt off; many checks of irq_on depend on
        // it.
        dev.vblank_disable_allowed = true;
    }
    void TearDown() override
    {
        // Runs frees that are still queued before the vblank state is torn down.
        drain_deferred_free();
        drm_vblank_cleanup(&dev);
    }

    // Queues an event on pipe 0 together with the vblank reference it holds until delivery. The
    // sequence is written after arming so that the test's value is the one that stands. Once
    // armed, the event belongs to the core, and the caller must not free it.
    drm_pending_vblank_event* armed_event(uint32_t sequence)
    {
        auto* e = kzalloc_record<drm_pending_vblank_event>();
        e->deliver = record_delivery;
        EXPECT_EQ(drm_vblank_get(&dev, 0), 0);
        drm_vblank_arm_event(&dev, 0, e);
        e->sequence = sequence;
        return e;
    }

    sim::machine machine;
    test_display display;
    drm_driver driver = make_driver();
    drm_device dev{};
};

TEST_F(Vblank, WrappingHardwareCounterAdvancesTheSoftwareCount)
{
    display.counter[0] = 0x1FFFF0;
    ASSERT_EQ(drm_vblank_get(&dev, 0), 0);
    EXPECT_TRUE(display.irq_on[0]);
    const uint32_t base = drm_vblank_count(&dev, 0);

    // One interrupt that finds the counter 3 frames on (across the wrap)
    // counts one frame: an interrupt never stands for more.
    dev.vblank[0].last = 0x1FFFFE;
    display.counter[0] = 1;
    EXPECT_TRUE(drm_handle_vblank(&dev, 0));
    EXPECT_EQ(drm_vblank_count(&dev, 0), base + 1);

    // Switching the interrupt off resynchronises: frames missed meanwhile count.
    display.counter[0] = 0x1FFFFD;   // last 1: 0x1FFFFC frames on, modulo the wrap
    // This drops the last reference, so the interrupt goes off and the count catches up with the
    // hardware at that moment.
    drm_vblank_put(&dev, 0);
    EXPECT_FALSE(display.irq_on[0]);
    EXPECT_EQ(drm_vblank_count(&dev, 0), base + 1 + 0x1FFFFC);
    display.counter[0] = 2;          // across the wrap: 5 frames
    // Switching on resynchronises as well: (2 - 0x1FFFFD) & 0x1FFFFF = 5.
    ASSERT_EQ(drm_vblank_get(&dev, 0), 0);
    EXPECT_EQ(drm_vblank_count(&dev, 0), base + 1 + 0x1FFFFC + 5);
    drm_vblank_put(&dev, 0);

    EXPECT_FALSE(drm_handle_vblank(&dev, 0));   // interrupt off
    EXPECT_FALSE(drm_handle_vblank(&dev, 2));   // no such CRTC
    EXPECT_EQ(drm_vblank_get(&dev, 2), -EINVAL);
}

TEST_F(Vblank, WithoutHardwareCounterEachInterruptCountsOne)
{
    driver.get_vblank_counter = drm_vblank_no_hw_counter;
    // A maximum of 0 says that there is no usable hardware counter, so the count can advance only
    // by interrupts.
    dev.max_vblank_count = 0;
    ASSERT_EQ(drm_vblank_get(&dev, 0), 0);
    const uint32_t base = drm_vblank_count(&dev, 0);
    for (uint32_t i = 1; i <= 3; ++i) {
        // 16 ms, roughly one frame at 60 Hz, so that successive stamps differ.
        machine.advance(16'000'000);
        const int64_t before_us = static_cast<int64_t>(machine.now_ns() / 1000);
        EXPECT_TRUE(drm_handle_vblank(&dev, 0));
        const int64_t after_us = static_cast<int64_t>(machine.now_ns() / 1000);
        sec_usec t{};
        EXPECT_EQ(drm_vblank_count_and_time(&dev, 0, &t), base + i);
        // The stamp is rebuilt in microseconds and must fall between clock readings taken on both
        // sides of the interrupt. Both readings are cut to whole microseconds, like the stamp
        // itself.
        const int64_t stamp_us = int64_t(t.sec) * 1'000'000 + t.usec;
        EXPECT_GE(stamp_us, before_us);
        EXPECT_LE(stamp_us, after_us);
    }
    drm_vblank_put(&dev, 0);
}

TEST_F(Vblank, WaitOneTimesOutWithoutInterrupt)
{
    const uint32_t start = GetTimerTicks();
    drm_vblank_wait_one(&dev, 0);
    const uint32_t elapsed = GetTimerTicks() - start;
    // Nothing raises an interrupt here, so the wait lasts its full limit. It must still give back
    // the reference it took, which the next two checks confirm.
    EXPECT_EQ(elapsed, DRM_VBLANK_WAIT_TICKS);
    EXPECT_EQ(dev.vblank[0].refcount, 0u);
    EXPECT_FALSE(display.irq_on[0]);
}

TEST_F(Vblank, WaitOneReturnsAtTheNextInterrupt)
{
    // Unlike the tests that call drm_handle_vblank directly, this one needs the real path: raised
    // line, irq_handler, then the core waking the waiter.
    ASSERT_EQ(drm_irq_install(&dev, TEST_IRQ), 0);
    const uint32_t before = drm_vblank_count(&dev, 0);
    // The frame ends 25 ms from now.
    machine.schedule(25'000'000, [this] {
        // Must be set before the line is raised, since the handler ignores a pipe with nothing
        // pending.
        display.pending[0] = true;
        machine.raise_irq(TEST_IRQ);
    });
    const uint64_t start = machine.now_ns();
    drm_vblank_wait_one(&dev, 0);
    // Exactly 25 ms of simulated time: the wait ended at the interrupt and not at its timeout.
    EXPECT_EQ(machine.now_ns() - start, 25'000'000u);
    EXPECT_GT(drm_vblank_count(&dev, 0), before);
    EXPECT_EQ(dev.vblank[0].refcount, 0u);
}

TEST_F(Vblank, OffAndOnBracketTheInterrupt)
{
    ASSERT_EQ(drm_vblank_get(&dev, 0), 0);
    drm_vblank_off(&dev, 0);
    EXPECT_FALSE(display.irq_on[0]);
    EXPECT_EQ(drm_vblank_get(&dev, 0), -EINVAL);
    // One reference is ours and one is held by the off state to keep the interrupt disabled. The
    // refused get above has left nothing behind.
    EXPECT_EQ(dev.vblank[0].refcount, 2u);

    const uint32_t count = drm_vblank_count(&dev, 0);
    drm_vblank_on(&dev, 0);
    EXPECT_EQ(dev.vblank[0].refcount, 1u);
    EXPECT_TRUE(display.irq_on[0]);   // our reference remains
    // The count steps by one although the simulated hardware counter has not moved.
    EXPECT_EQ(drm_vblank_count(&dev, 0), count + 1);
    drm_vblank_put(&dev, 0);
    EXPECT_FALSE(display.irq_on[0]);

    // A failing enable hook: the error, and the reference undone.
    display.enable_result = -5;
    EXPECT_EQ(drm_vblank_get(&dev, 0), -5);
    EXPECT_EQ(dev.vblank[0].refcount, 0u);
}

TEST_F(Vblank, ModeSetBracketHoldsAReference)
{
    // Cleared so that the check below can see drm_vblank_post_modeset set it again.
    dev.vblank_disable_allowed = false;
    drm_vblank_pre_modeset(&dev, 0);
    // The REF flag records that the bracket took a reference of its own, which post_modeset has to
    // drop.
    EXPECT_EQ(dev.vblank[0].inmodeset, DRM_VBLANK_INMODESET | DRM_VBLANK_INMODESET_REF);
    EXPECT_EQ(dev.vblank[0].refcount, 1u);
    const uint32_t count = drm_vblank_count(&dev, 0);
    drm_vblank_post_modeset(&dev, 0);
    EXPECT_TRUE(dev.vblank_disable_allowed);
    EXPECT_EQ(dev.vblank[0].inmodeset, 0u);
    EXPECT_EQ(dev.vblank[0].refcount, 0u);
    EXPECT_EQ(drm_vblank_count(&dev, 0), count + 1);
    EXPECT_FALSE(display.irq_on[0]);
}

TEST_F(Vblank, EventsAreDeliveredWhenDueAndFreed)
{
    ASSERT_EQ(drm_vblank_get(&dev, 0), 0);   // keeps the interrupt on
    // The count is set by hand, and last is aligned with the hardware counter so that the next
    // interrupt sees a difference of one frame.
    dev.vblank[0].count = 99;
    dev.vblank[0].last = display.counter[0];
    armed_event(100);
    armed_event(99 - DRM_VBLANK_EVENT_WINDOW - 1);   // too far behind: never due

    ++display.counter[0];
    dev.vblank[0].count = 98;   // the interrupt brings it to 99: not yet due
    ASSERT_TRUE(drm_handle_vblank(&dev, 0));
    EXPECT_TRUE(delivered.empty());
    ++display.counter[0];
    // This interrupt brings the count from 99 to 100, which is when the first event falls due.
    ASSERT_TRUE(drm_handle_vblank(&dev, 0));
    EXPECT_EQ(delivered, (std::vector<uint32_t>{100}));
    // Three references were taken, one by the test and one for each event; the delivery returned
    // one.
    EXPECT_EQ(dev.vblank[0].refcount, 2u);

    // Switching off completes whatever is left, stamped with the count.
    drm_vblank_off(&dev, 0);
    // The second event was armed with an older sequence but is delivered with the current count,
    // 100.
    EXPECT_EQ(delivered, (std::vector<uint32_t>{100, 100}));
    EXPECT_TRUE(list_empty(&dev.vblank_event_list));
    // Freed by the driver thread's pass; under ASan a leak or double free shows.
    drain_deferred_free();
}

TEST_F(Vblank, TimestampFromScanoutPosition)
{
    drm_display_mode mode{};
    // The clock is in kHz: 2200 * 1125 pixels at 148500 kHz take about 16.67 ms, a 60 Hz frame.
    mode.crtc_clock = 148500;
    mode.crtc_htotal = 2200;
    mode.crtc_vtotal = 1125;
    int max_error = DRM_VBLANK_MAX_ERROR_NS;
    sec_usec t{};

    // Ten lines before the frame starts: the vblank began 10 lines ago.
    display.vpos = -10;
    display.scanout_status = DRM_SCANOUTPOS_VALID | DRM_SCANOUTPOS_IN_VBLANK;
    EXPECT_EQ(drm_vblank_timestamp_from_scanoutpos(&dev, 0, &max_error, &t, 0, &mode), 3);
    EXPECT_EQ(max_error, 1000);
    // The base is the end reading, 5 s + 1000 ns. A negative vpos moves the stamp forward by 10 *
    // 2200 * 1000000 / 148500 = 148148 ns, giving 5000149148 ns or 5000149 us.
    const int64_t expected_ns = 5'000'001'000ll + 10ll * 2200 * 1'000'000 / 148500;
    EXPECT_EQ(int64_t(t.sec) * 1'000'000 + t.usec, expected_ns / 1000);

    display.vpos = 100;
    display.scanout_status = DRM_SCANOUTPOS_VALID;
    // Outside the blanking period the result is 1; the call above returned 3 because the in-vblank
    // flag was also reported.
    EXPECT_EQ(drm_vblank_timestamp_from_scanoutpos(&dev, 0, &max_error, &t, 0, &mode), 1);
    display.scanout_status = 0;
    EXPECT_EQ(drm_vblank_timestamp_from_scanoutpos(&dev, 0, &max_error, &t, 0, &mode), -EIO);
    // The status is still 0 here and below, which alone would give -EIO. The other codes therefore
    // show that the pipe index and the clock are checked before the scanout query counts.
    EXPECT_EQ(drm_vblank_timestamp_from_scanoutpos(&dev, 2, &max_error, &t, 0, &mode), -EINVAL);
    mode.crtc_clock = 0;
    EXPECT_EQ(drm_vblank_timestamp_from_scanoutpos(&dev, 0, &max_error, &t, 0, &mode), -EAGAIN);
}

TEST_F(Vblank, TimingConstantsFromTheMode)
{
    drm_crtc crtc{};
    crtc.dev = &dev;
    list_init(&dev.mode_config.crtc_list);
    list_add_tail(&crtc.head, &dev.mode_config.crtc_list);
    drm_display_mode mode{};
    mode.crtc_clock = 148500;
    mode.crtc_htotal = 2200;
    mode.crtc_vtotal = 1125;
    drm_calc_timestamping_constants(&crtc, &mode);
    // 2200 * 1000000 / 148500 = 14814.8, cut to 14814. The frame time is computed from the full
    // pixel count, since 1125 * 14814 would give just 16665750.
    EXPECT_EQ(dev.vblank[0].linedur_ns, 14814);
    EXPECT_EQ(dev.vblank[0].framedur_ns, 16666666);
    mode.flags = DRM_MODE_FLAG_INTERLACE;
    drm_calc_timestamping_constants(&crtc, &mode);
    // An interlaced mode is timed per field, half of 16666666.
    EXPECT_EQ(dev.vblank[0].framedur_ns, 8333333);
    mode.crtc_clock = 0;
    drm_calc_timestamping_constants(&crtc, &mode);
    // A zero clock would be a division by zero; the durations become 0 and a message is logged
    // instead.
    EXPECT_EQ(dev.vblank[0].framedur_ns, 0);
    EXPECT_NE(machine.board().find("Can't calculate constants"), std::string::npos);
}

}  // namespace
