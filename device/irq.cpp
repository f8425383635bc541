// Interrupt glue: the DRM hooks, the device's interrupt set-up and the
// reference-counted ring and hot-plug requests. A device whose interrupt
// could not be attached runs without interrupts: its requests are ignored and
// fences are found by polling.
#include "device/irq.h"

#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/irq/drm_vblank.h"
#include "host/log.h"
#include "host/pci.h"
#include "platform/cpu.h"

namespace {

// Keeps the wanted interrupt sources as flags and counters in rdev->irq and has the family's
// irq.set bring the hardware in line with that record. The framework's install runs the preinstall
// hook, which empties the record, before the handler is attached, and the postinstall hook after
// it. Ring requests are counted so that several waiters share one source, while hot-plug requests
// are plain flags. Ring gets and puts must pair up.
constexpr uint32_t VBLANK_COUNTER_MAX_LEGACY = 0x1fffff;   // 21 bits before RS600
constexpr uint32_t VBLANK_COUNTER_MAX = 0xffffff;

vazodu_device* device_of(drm_device* dev) { return static_cast<vazodu_device*>(dev->dev_private); }

bool irqs_running(const vazodu_device* rdev) { return rdev->ddev && rdev->ddev->irq_enabled; }

void clear_all_requests(vazodu_device* rdev)
{
    irq_guard irqs;
    for (auto& refs : rdev->irq.ring_int)
        __atomic_store_n(&refs, 0, __ATOMIC_RELAXED);
    rdev->irq.dpm_thermal = false;
    for (auto& pin : rdev->irq.hpd)
        pin = false;
    for (uint32_t i = 0; i < VAZODU_MAX_CRTCS; ++i) {
        rdev->irq.crtc_vblank_int[i] = false;
        __atomic_store_n(&rdev->irq.pflip[i], 0, __ATOMIC_RELAXED);
        rdev->irq.afmt[i] = false;
    }
    // One call after the edits, so the family sees the finished record and not a half-cleared one.
    rdev->asic->irq.set(rdev);
}

void set_hpd_requests(vazodu_device* rdev, uint32_t mask, bool on)
{
    if (!irqs_running(rdev))
        return;
    irq_guard irqs;
    for (uint32_t i = 0; i < VAZODU_MAX_HPD_PINS; ++i)
        if (mask & (1u << i))
            rdev->irq.hpd[i] = on;
    rdev->asic->irq.set(rdev);
}

}  // namespace

uint32_t vazodu_irq_handler(int, drm_device* dev)
{
    vazodu_device* rdev = device_of(dev);
    return static_cast<uint32_t>(rdev->asic->irq.process(rdev));
}

void vazodu_irq_preinstall(drm_device* dev)
{
    vazodu_device* rdev = device_of(dev);
    clear_all_requests(rdev);
    // Acknowledge whatever was pending before the handler existed.
    rdev->asic->irq.process(rdev);
}

int vazodu_irq_postinstall(drm_device* dev)
{
    vazodu_device* rdev = device_of(dev);
    // The framework needs the counter's largest value to work out differences across a wrap: with
    // 0xffffff, going from 0xffffff to 1 counts as two frames.
    dev->max_vblank_count = rdev->family < CHIP_RS600 ? VBLANK_COUNTER_MAX_LEGACY : VBLANK_COUNTER_MAX;
    return 0;
}

void vazodu_irq_uninstall(drm_device* dev)
{
    vazodu_device* rdev = device_of(dev);
    if (!rdev)
        return;
    clear_all_requests(rdev);
}

int vazodu_irq_kms_init(vazodu_device* rdev)
{
    int r = drm_vblank_init(rdev->ddev, rdev->num_crtc);
    if (r)
        return r;
    rdev->ddev->vblank_disable_allowed = true;
    // Set ahead of the install because the hooks run inside drm_irq_install; taken back if that
    // fails.
    rdev->irq.installed = true;
    r = drm_irq_install(rdev->ddev, rdev->pdev->irq);
    if (r) {
        rdev->irq.installed = false;
        print_log("fail %s\n", "vazodu_irq_kms_init");
        return r;
    }
    return 0;
}

void vazodu_irq_kms_fini(vazodu_device* rdev)
{
    drm_vblank_cleanup(rdev->ddev);
    // A failed install left the flag false, so there is nothing to detach then.
    if (rdev->irq.installed)
        (void)drm_irq_uninstall(rdev->ddev);
    rdev->irq.installed = false;
}

void vazodu_irq_kms_sw_irq_get(vazodu_device* rdev, uint32_t ring)
{
    if (!irqs_running(rdev))
        return;
    // Only the step from 0 to 1 touches the hardware: with counts going 0, 1, 2, the second waiter
    // finds the source already requested.
    if (__atomic_add_fetch(&rdev->irq.ring_int[ring], 1, __ATOMIC_ACQ_REL) == 1) {
        irq_guard irqs;
        rdev->asic->irq.set(rdev);
    }
}

void vazodu_irq_kms_sw_irq_put(vazodu_device* rdev, uint32_t ring)
{
    if (!irqs_running(rdev))
        return;
    // Mirror of the get: going 2, 1, 0, only the last put reaches irq.set. A put at 0 would wrap
    // the unsigned count to 0xffffffff.
    if (__atomic_sub_fetch(&rdev->irq.ring_int[ring], 1, __ATOMIC_ACQ_REL) == 0) {
        irq_guard irqs;
        rdev->asic->irq.set(rdev);
    }
}

bool vazodu_irq_kms_sw_irq_get_delayed(vazodu_device* rdev, uint32_t ring)
{
    return __atomic_add_fetch(&rdev->irq.ring_int[ring], 1, __ATOMIC_ACQ_REL) == 1;
}

void vazodu_irq_kms_enable_hpd(vazodu_device* rdev, uint32_t hpd_mask) { set_hpd_requests(rdev, hpd_mask, true); }

void vazodu_irq_kms_disable_hpd(vazodu_device* rdev, uint32_t hpd_mask) { set_hpd_requests(rdev, hpd_mask, false); }
