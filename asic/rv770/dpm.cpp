// RV7xx DPM records: the private parts of the power states and the chip's
// power information, reached from the device record.
#include "asic/rv770/dpm.h"

#include "device/vazodu.h"

rv7xx_ps* rv770_get_ps(vazodu_ps* rps)
{
    return static_cast<rv7xx_ps*>(rps->ps_priv);
}

rv7xx_power_info* rv770_get_pi(vazodu_device* rdev)
{
    return static_cast<rv7xx_power_info*>(rdev->pm.dpm.priv);
}
