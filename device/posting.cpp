// Whether the system firmware has posted the card, and posting it through its
// own BIOS when it has not.
#include "device/mmio_regs.h"
#include "device/vazodu.h"
#include "host/log.h"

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

bool vazodu_boot_test_post_card(vazodu_device* rdev)
{
    if (vazodu_card_posted(rdev))
        return true;
    if (!rdev->bios) {
        print_log("Error %s Card not posted and no BIOS - ignoring\n", "vazodu_boot_test_post_card");
        return false;
    }
    // Posting runs the BIOS's own start-up tables; it joins with the BIOS
    // interpreter and the legacy table parser.
    print_log("Error %s Card not posted and this build cannot run its BIOS\n", "vazodu_boot_test_post_card");
    return false;
}
