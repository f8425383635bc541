// Stand-ins until the SI DPM pieces meet; removed when they do.
#include "asic/si/si_dpm.h"
#include "device/vazodu.h"

si_power_info* si_get_pi(vazodu_device* rdev) { return static_cast<si_power_info*>(rdev->pm.dpm.priv); }
