// The vblank counter and wait of the AVIVO display engine, and the hold of
// the CRTCs' memory requests around a power-state change.
#include "asic/common/avivo_display.h"

#include "display/crtc_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/list.h"
#include "host/time.h"

namespace {

using namespace crtc_regs;

constexpr uint32_t VBLANK_PROBE_EVERY = 100;
constexpr uint32_t CRTCS = avivo::CRTC_COUNT;

uint32_t crtc_offset(int crtc)
{
    return avivo::CRTC_OFFSETS[crtc == 0 ? 0 : 1];
}

}  // namespace

// ---- vblank ----

uint32_t rs600_get_vblank_counter(vazodu_device* rdev, int crtc)
{
    return rreg(rdev, avivo::CRTC_FRAME_COUNT.at(crtc_offset(crtc)));
}

bool rs600_is_in_vblank(vazodu_device* rdev, int crtc)
{
    return IN_VBLANK.get(rreg(rdev, avivo::CRTC_STATUS.at(crtc_offset(crtc))));
}

// The position is read twice a microsecond apart: a running CRTC has moved
// on by then.
bool rs600_is_counter_moving(vazodu_device* rdev, int crtc)
{
    const reg32 position = avivo::CRTC_STATUS_POSITION.at(crtc_offset(crtc));
    const uint32_t first = rreg(rdev, position);
    delay_us(1);
    return rreg(rdev, position) != first;
}

// Out of the current vblank first, then to the start of the next. Polls are
// a microsecond apart and at most the device's poll limit in all; every
// hundred polls a CRTC whose position stands still ends the wait.
void rs600_wait_for_vblank(vazodu_device* rdev, int crtc)
{
    if (crtc < 0 || static_cast<uint32_t>(crtc) >= rdev->num_crtc || static_cast<uint32_t>(crtc) >= CRTCS)
        return;
    if (!MASTER_EN.get(rreg(rdev, avivo::CRTC_CONTROL.at(crtc_offset(crtc)))))
        return;
    uint32_t i = 0;
    for (; i < rdev->usec_timeout && rs600_is_in_vblank(rdev, crtc); i++) {
        if (i % VBLANK_PROBE_EVERY == 0 && !rs600_is_counter_moving(rdev, crtc))
            break;
        delay_us(1);
    }
    for (; i < rdev->usec_timeout && !rs600_is_in_vblank(rdev, crtc); i++) {
        if (i % VBLANK_PROBE_EVERY == 0 && !rs600_is_counter_moving(rdev, crtc))
            return;
        delay_us(1);
    }
}

// ---- display requests around a power-state change ----

namespace {

void hold_display_requests(vazodu_device* rdev, bool hold)
{
    for (drm_crtc* crtc : list_range<drm_crtc, &drm_crtc::head>(&rdev->ddev->mode_config.crtc_list)) {
        const vazodu_crtc* c = to_vazodu_crtc(crtc);
        if (!c->enabled)
            continue;
        wreg_mask(rdev, avivo::CRTC_CONTROL.at(c->crtc_offset), READ_REQUESTS_DISABLE.mask(),
                  hold ? READ_REQUESTS_DISABLE.mask() : 0);
    }
}

}  // namespace

void rs600_pm_prepare(vazodu_device* rdev)
{
    hold_display_requests(rdev, true);
}

void rs600_pm_finish(vazodu_device* rdev)
{
    hold_display_requests(rdev, false);
}
