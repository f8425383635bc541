// The power-management core. Its profile and dynamic methods join with the
// power-management issue; until then no method runs, so the late step after
// the displays exist has nothing to enable.
#include "device/vazodu.h"

int vazodu_pm_late_init(vazodu_device*)
{
    return 0;
}

int vazodu_pm_find_state_index(vazodu_device* rdev, uint32_t ps_type, int instance)
{
    int found = 0;
    for (int i = 0; i < rdev->pm.num_power_states; i++) {
        if (rdev->pm.power_state[i].type != ps_type)
            continue;
        if (found++ == instance)
            return i;
    }
    return rdev->pm.default_power_state_index;
}
