// Interrupt glue: the driver hooks, the counted ring and hot-plug requests,
// and a device whose interrupt could not be attached.
#include "core_fixture.h"

#include <string>

#include "framework/drm/irq/drm_vblank.h"

namespace {

using core_test::device_fixture;
using core_test::engine;

// Puts the vazodu_irq_* hooks into a driver table of its own, so a test can call a hook directly
// or have vazodu_irq_kms_init reach it through ddev. What the hooks do is then read from the
// counters of the shared engine, which tests zero or sample first because set-up and earlier calls
// may have moved them.
class irq_test : public device_fixture {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so the values below are the last ones written to ddev and
        // rdev.
        device_fixture::SetUp();
        driver.features = DRIVER_HAVE_IRQ | DRIVER_GEM | DRIVER_MODESET;
        driver.irq_handler = vazodu_irq_handler;
        driver.irq_preinstall = vazodu_irq_preinstall;
        driver.irq_postinstall = vazodu_irq_postinstall;
        driver.irq_uninstall = vazodu_irq_uninstall;
        ddev.driver = &driver;
        rdev->num_crtc = 2;
    }
    drm_driver driver{};
};

// The ring's request count goes 0, 1, 2, 1, 0, and only the steps 0 to 1 and 1 to 0 reach the
// engine, hence irq_sets of 1 and then 2.
TEST_F(irq_test, only_the_first_get_and_the_last_put_program_the_enables)
{
    ddev.irq_enabled = true;
    engine.irq_sets = 0;
    vazodu_irq_kms_sw_irq_get(rdev, VAZODU_RING_GFX);
    EXPECT_EQ(engine.irq_sets, 1u);
    EXPECT_EQ(engine.last_ring_int, 1u);
    vazodu_irq_kms_sw_irq_get(rdev, VAZODU_RING_GFX);
    vazodu_irq_kms_sw_irq_put(rdev, VAZODU_RING_GFX);
    EXPECT_EQ(engine.irq_sets, 1u);
    vazodu_irq_kms_sw_irq_put(rdev, VAZODU_RING_GFX);
    EXPECT_EQ(engine.irq_sets, 2u);
    EXPECT_EQ(engine.last_ring_int, 0u);

    // A delayed get counts as well, but only returns true on the step from 0 to 1; irq_sets stays
    // at 2 because programming the enables is left to the caller.
    EXPECT_TRUE(vazodu_irq_kms_sw_irq_get_delayed(rdev, VAZODU_RING_DMA));
    EXPECT_FALSE(vazodu_irq_kms_sw_irq_get_delayed(rdev, VAZODU_RING_DMA));
    EXPECT_EQ(engine.irq_sets, 2u) << "the caller applies a delayed get";
}

TEST_F(irq_test, without_interrupts_ring_and_hotplug_requests_are_ignored)
{
    ddev.irq_enabled = false;
    engine.irq_sets = 0;
    vazodu_irq_kms_sw_irq_get(rdev, VAZODU_RING_GFX);
    vazodu_irq_kms_enable_hpd(rdev, 0x3);
    EXPECT_EQ(rdev->irq.ring_int[VAZODU_RING_GFX], 0u);
    EXPECT_FALSE(rdev->irq.hpd[0]);
    // The get above was not counted, so the put must not be either: an unsigned count taken below
    // 0 would wrap and look like a held request.
    vazodu_irq_kms_sw_irq_put(rdev, VAZODU_RING_GFX);
    EXPECT_EQ(rdev->irq.ring_int[VAZODU_RING_GFX], 0u);
    EXPECT_EQ(engine.irq_sets, 0u);
}

TEST_F(irq_test, hotplug_requests_follow_the_pin_mask)
{
    ddev.irq_enabled = true;
    engine.irq_sets = 0;
    // 0x45 is bits 0, 2 and 6; taking away 0x04, bit 2, leaves pins 0 and 6. Each call programs
    // the enables once, however many pins its mask names.
    vazodu_irq_kms_enable_hpd(rdev, 0x45);
    vazodu_irq_kms_disable_hpd(rdev, 0x04);
    const bool expect[VAZODU_MAX_HPD_PINS] = {true, false, false, false, false, false, true};
    for (uint32_t i = 0; i < VAZODU_MAX_HPD_PINS; ++i)
        EXPECT_EQ(rdev->irq.hpd[i], expect[i]) << i;
    EXPECT_EQ(engine.irq_sets, 2u);
}

TEST_F(irq_test, preinstall_clears_every_request_and_acknowledges_what_was_pending)
{
    // One request of each kind is left set, so that a kind the hook forgot to clear would show.
    rdev->irq.ring_int[3] = 2;
    rdev->irq.hpd[5] = true;
    rdev->irq.crtc_vblank_int[1] = true;
    rdev->irq.pflip[4] = 1;
    rdev->irq.afmt[5] = true;
    rdev->irq.dpm_thermal = true;
    engine.irq_sets = engine.irq_processes = 0;
    vazodu_irq_preinstall(&ddev);
    EXPECT_EQ(rdev->irq.ring_int[3], 0u);
    EXPECT_FALSE(rdev->irq.hpd[5]);
    EXPECT_FALSE(rdev->irq.crtc_vblank_int[1]);
    EXPECT_EQ(rdev->irq.pflip[4], 0u);
    EXPECT_FALSE(rdev->irq.afmt[5]);
    EXPECT_FALSE(rdev->irq.dpm_thermal);
    EXPECT_EQ(engine.irq_sets, 1u);
    EXPECT_EQ(engine.irq_processes, 1u);
}

TEST_F(irq_test, the_vblank_counter_range_widens_at_rs600)
{
    rdev->family = CHIP_RS480;
    EXPECT_EQ(vazodu_irq_postinstall(&ddev), 0);
    // 21 bits of counter below RS600, 24 bits from it on.
    EXPECT_EQ(ddev.max_vblank_count, 0x1fffffu);
    rdev->family = CHIP_RS600;
    EXPECT_EQ(vazodu_irq_postinstall(&ddev), 0);
    EXPECT_EQ(ddev.max_vblank_count, 0xffffffu);
}

TEST_F(irq_test, kms_init_attaches_the_handler_and_the_line_reaches_the_family)
{
    ASSERT_EQ(vazodu_irq_kms_init(rdev), 0);
    EXPECT_TRUE(rdev->irq.installed);
    EXPECT_TRUE(ddev.irq_enabled);
    EXPECT_TRUE(ddev.vblank_disable_allowed);
    EXPECT_EQ(ddev.num_crtcs, 2u);
    // Sampled after init, because the preinstall hook itself processes interrupts once and would
    // otherwise pass for the raised line.
    const uint32_t before = engine.irq_processes;
    m->raise_irq(pdev.irq);
    for (uint32_t i = 0; i < core_test::LONG_WAIT && engine.irq_processes == before; ++i)
        Delay(1);
    // The line stays up until the handler has run or LONG_WAIT turns have passed.
    m->lower_irq(pdev.irq);
    EXPECT_GT(engine.irq_processes, before);
    vazodu_irq_kms_fini(rdev);
    EXPECT_FALSE(rdev->irq.installed);
    EXPECT_EQ(ddev.num_crtcs, 0u);
}

TEST_F(irq_test, a_refused_attach_leaves_the_device_running_without_interrupts)
{
    pdev.irq = 300;   // no such line: the host refuses the handler
    // A refused handler is no init failure: the result is still 0, and irq_enabled left false is
    // what makes later ring requests do nothing.
    ASSERT_EQ(vazodu_irq_kms_init(rdev), 0);
    EXPECT_FALSE(ddev.irq_enabled);
    EXPECT_NE(m->board().find("DRM Error cannot attach IRQ 300, running without interrupts\n"), std::string::npos);
    engine.irq_sets = 0;
    vazodu_irq_kms_sw_irq_get(rdev, VAZODU_RING_GFX);
    EXPECT_EQ(engine.irq_sets, 0u);

    // Fences still complete: found by the waits and the lockup check.
    engine.running = false;
    engine.interrupts = false;
    vazodu_fence* f = emit();
    // Arranged before the wait, which blocks this thread; a result above 0 means the fence
    // signalled before the timeout ran out.
    finish_when_waited(30'000'000);
    EXPECT_GT(vazodu_fence_wait_timeout(f, false, core_test::LONG_WAIT), 0);
    vazodu_fence_unref(&f);
}

}  // namespace
