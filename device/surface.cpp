// The eight surface registers of the families up to R580: after a restart
// each owner's register is programmed again and the free ones cleared.
#include "device/mmio_regs.h"
#include "device/vazodu.h"

int vazodu_surface_init(vazodu_device* rdev)
{
    if (rdev->family > CHIP_R580)
        return 0;
    for (int i = 0; i < static_cast<int>(VAZODU_SURFACE_REGS); i++) {
        if (rdev->surface_regs[i])
            vazodu_bo_get_surface_reg(rdev->surface_regs[i]);
        else
            rdev->asic->surface.clear_reg(rdev, i);
    }
    wreg(rdev, vazodu_regs::SURFACE_CNTL, 0);
    return 0;
}
