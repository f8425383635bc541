// The CRTC vblank entry that the interrupt handlers of every family share:
// the legacy controller of families 0 to 17, the RS600-class display
// interrupts and the R600 and Evergreen interrupt rings all deliver their
// CRTCs' vblanks to it.
#include "asic/common/irq.h"

#include "device/vazodu.h"
#include "display/crtc_hooks.h"
#include "framework/drm/irq/drm_irq_wait.h"
#include "framework/drm/irq/drm_vblank.h"
#include "host/lib/list.h"
#include "platform/cpu.h"

namespace {

void wake_vblank_waiter(vazodu_device* rdev)
{
    irq_guard irqs;
    list_links* q = &rdev->irq.vblank_queue;
    if (!list_empty(q))
        drm_event_waiter_raise(container_of(q->next, drm_event_waiter, links));
}

}  // namespace

void r600_irq_handle_vblank(vazodu_device* rdev, uint32_t crtc)
{
    if (rdev->irq.crtc_vblank_int[crtc]) {
        drm_handle_vblank(rdev->ddev, crtc);
        rdev->pm.vblank_sync = true;
        wake_vblank_waiter(rdev);
    }
    if (__atomic_load_n(&rdev->irq.pflip[crtc], __ATOMIC_ACQUIRE))
        vazodu_crtc_handle_vblank(rdev, static_cast<int>(crtc));
}
