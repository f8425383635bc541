// The legacy interrupt controller of families 0 to 17 and what hangs on it:
// the fence's software interrupt, the two CRTCs' vblanks and frame
// counters, the two hot-plug pins on the flat-panel controls.
#include "asic/r100/r100.h"

#include "asic/r100/regs.h"
#include "asic/common/irq.h"
#include "device/bo.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "host/lib/list.h"
#include "host/time.h"
#include "platform/cpu.h"

using namespace r100;

namespace {

// A status bit that stays set must not keep the handler in its loop: after
// this many rounds the rest waits for the next interrupt.
constexpr uint32_t MAX_HANDLER_ROUNDS = 64;
constexpr uint32_t VBLANK_PROBE_EVERY = 100;

using connector_list = list_range<drm_connector, &drm_connector::head>;

struct crtc_regs {
    reg32 gen_cntl, status, vline, frame_count;
    field vblank_int;
};
constexpr crtc_regs CRTCS[2] = {
    {CRTC_GEN_CNTL, CRTC_STATUS, CRTC_VLINE_CRNT_VLINE, CRTC_FRAME_COUNT, INT_CRTC_VBLANK},
    {CRTC2_GEN_CNTL, CRTC2_STATUS, CRTC2_VLINE_CRNT_VLINE, CRTC2_FRAME_COUNT, INT_CRTC2_VBLANK},
};

struct hpd_pin {
    reg32 control;
    field interrupt;
};
constexpr hpd_pin HPD_PINS[2] = {{FP_GEN_CNTL, INT_FP_DETECT}, {FP2_GEN_CNTL, INT_FP2_DETECT}};

const hpd_pin* pin_of(int hpd)
{
    return hpd == 0 || hpd == 1 ? &HPD_PINS[hpd] : nullptr;
}

bool in_vblank(vazodu_device* rdev, const crtc_regs& c)
{
    return CRTC_VBLANK_CUR.get(rreg(rdev, c.status));
}

uint32_t scan_line(vazodu_device* rdev, const crtc_regs& c)
{
    return CRTC_CRNT_VLINE.get(rreg(rdev, c.vline));
}

// Polls until the CRTC is (or is no longer) in vertical blank, one
// microsecond apart and at most the device's poll limit; every hundred polls
// the scan line must have moved since the last look, else the CRTC is not
// scanning and the wait ends. False when it ended that way.
bool wait_blank_state(vazodu_device* rdev, const crtc_regs& c, bool blank)
{
    uint32_t line = scan_line(rdev, c);
    for (uint32_t i = 1; i <= rdev->usec_timeout; i++) {
        if (in_vblank(rdev, c) == blank)
            return true;
        delay_us(1);
        if (i % VBLANK_PROBE_EVERY == 0) {
            const uint32_t now = scan_line(rdev, c);
            if (now == line)
                return false;
            line = now;
        }
    }
    return false;
}

}  // namespace

int r100_irq_set(vazodu_device* rdev)
{
    if (!rdev->irq.installed) {
        wreg(rdev, GEN_INT_CNTL, 0);
        return -EINVAL;
    }
    uint32_t enable = 0;
    if (__atomic_load_n(&rdev->irq.ring_int[VAZODU_RING_GFX], __ATOMIC_ACQUIRE))
        enable |= INT_SW_INT.mask();
    for (uint32_t i = 0; i < 2; i++) {
        if (rdev->irq.crtc_vblank_int[i] || __atomic_load_n(&rdev->irq.pflip[i], __ATOMIC_ACQUIRE))
            enable |= CRTCS[i].vblank_int.mask();
        if (rdev->irq.hpd[i])
            enable |= HPD_PINS[i].interrupt.mask();
    }
    wreg(rdev, GEN_INT_CNTL, enable);
    (void)rreg(rdev, GEN_INT_CNTL);
    return 0;
}

int r100_irq_process(vazodu_device* rdev)
{
    uint32_t status = rreg(rdev, GEN_INT_STATUS);
    if (!status)
        return 0;
    wreg(rdev, GEN_INT_STATUS, status);
    status &= INT_HANDLED_MASK;
    if (!status || rdev->shutdown)
        return 0;
    for (uint32_t round = 0; status && round < MAX_HANDLER_ROUNDS; round++) {
        if (INT_SW_INT.get(status))
            vazodu_fence_process(rdev, VAZODU_RING_GFX);
        for (uint32_t i = 0; i < 2; i++)
            if (status & CRTCS[i].vblank_int.mask())
                r600_irq_handle_vblank(rdev, i);
        // Hot-plug is acknowledged and otherwise left to the connectors' polling.
        status = rreg(rdev, GEN_INT_STATUS);
        if (!status)
            break;
        wreg(rdev, GEN_INT_STATUS, status);
        status &= INT_HANDLED_MASK;
    }
    // The device runs with line interrupts (MSI stays off), so nothing re-arms.
    return 1;
}

uint32_t r100_get_vblank_counter(vazodu_device* rdev, int crtc)
{
    return rreg(rdev, crtc == 0 ? CRTC_FRAME_COUNT : CRTC2_FRAME_COUNT);
}

void r100_wait_for_vblank(vazodu_device* rdev, int crtc)
{
    if (crtc < 0 || static_cast<uint32_t>(crtc) >= rdev->num_crtc || crtc > 1)
        return;
    const crtc_regs& c = CRTCS[crtc];
    if (!CRTC_EN.get(rreg(rdev, c.gen_cntl)))
        return;
    // Out of the current vblank first, then to the start of the next.
    wait_blank_state(rdev, c, false);
    wait_blank_state(rdev, c, true);
}

// ---- hot-plug ----

bool r100_hpd_sense(vazodu_device* rdev, int hpd)
{
    const hpd_pin* pin = pin_of(hpd);
    return pin && FP_DETECT_SENSE.get(rreg(rdev, pin->control));
}

void r100_hpd_set_polarity(vazodu_device* rdev, int hpd)
{
    const hpd_pin* pin = pin_of(hpd);
    if (!pin)
        return;
    const bool connected = r100_hpd_sense(rdev, hpd);
    wreg_mask(rdev, pin->control, FP_DETECT_INT_POL.mask(), connected ? 0 : FP_DETECT_INT_POL.mask());
}

void r100_hpd_init(vazodu_device* rdev)
{
    for (drm_connector* connector : connector_list(&rdev->ddev->mode_config.connector_list))
        rdev->asic->hpd.set_polarity(rdev, to_vazodu_connector(connector)->hpd.hpd);
}

void r100_hpd_fini(vazodu_device*) {}

// ---- surfaces ----

int r100_set_surface_reg(vazodu_device* rdev, int reg, uint32_t tiling_flags, uint32_t pitch, uint32_t offset,
                         uint32_t size)
{
    constexpr uint32_t MACRO = VAZODU_TILING_MACRO, MICRO = VAZODU_TILING_MICRO;
    constexpr uint32_t SWAP_16 = 0x4, SWAP_32 = 0x8;
    const auto n = static_cast<uint32_t>(reg);
    uint32_t flags = 0;
    if (rdev->family <= CHIP_RS200) {
        if ((tiling_flags & (MACRO | MICRO)) == (MACRO | MICRO))
            flags |= SURF_R100_TILE_MACRO;
        if (!(tiling_flags & (MACRO | MICRO)))
            pitch = 0;
    } else {
        if (tiling_flags & MACRO)
            flags |= SURF_R200_TILE_MACRO;
        if (tiling_flags & MICRO)
            flags |= SURF_R200_TILE_MICRO;
    }
    if (tiling_flags & SWAP_16)
        flags |= SURF_AP_SWAP_16BPP;
    if (tiling_flags & SWAP_32)
        flags |= SURF_AP_SWAP_32BPP;
    flags |= rdev->family <= CHIP_RV280 ? pitch / 16 : pitch / 8;
    wreg(rdev, SURFACE_INFO[n], flags);
    wreg(rdev, SURFACE_LOWER_BOUND[n], offset);
    wreg(rdev, SURFACE_UPPER_BOUND[n], offset + size - 1);
    return 0;
}

void r100_clear_surface_reg(vazodu_device* rdev, int reg)
{
    wreg(rdev, SURFACE_INFO[static_cast<uint32_t>(reg)], 0);
}
