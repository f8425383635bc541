// Whether the system firmware has posted the card. Posting it through its own
// BIOS when it has not is the BIOS parsers' (display/atom/atombios_init.h).
#include "device/mmio_regs.h"
#include "device/vazodu.h"

using namespace vazodu_regs;

bool vazodu_card_posted(vazodu_device* rdev)
{
    // HAINAN has no display controller to look at.
    if (rdev->family != CHIP_HAINAN) {
        if (rdev->family >= CHIP_CEDAR) {
            const uint32_t crtcs = rdev->num_crtc > 5 ? 6 : rdev->num_crtc > 3 ? 4 : 2;
            uint32_t on = 0;
            for (uint32_t i = 0; i < crtcs; i++)
                on |= rreg(rdev, EVERGREEN_CRTC_CONTROL.at(EVERGREEN_CRTC_OFFSET[i]));
            if (on & EVERGREEN_CRTC_MASTER_EN.mask())
                return true;
        } else if (rdev->family >= CHIP_RS600) {
            if ((rreg(rdev, AVIVO_D1CRTC_CONTROL) | rreg(rdev, AVIVO_D2CRTC_CONTROL)) & AVIVO_CRTC_EN.mask())
                return true;
        } else {
            if ((rreg(rdev, CRTC_GEN_CNTL) | rreg(rdev, CRTC2_GEN_CNTL)) & CRTC_EN.mask())
                return true;
        }
    }
    // No display running: a memory size in the register means the BIOS ran.
    const reg32 memsize = rdev->family >= CHIP_R600 ? R600_CONFIG_MEMSIZE : CONFIG_MEMSIZE;
    return rreg(rdev, memsize) != 0;
}
