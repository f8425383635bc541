// The power-management core. Its profile and dynamic methods join with the
// power-management issue; until then no method runs, so the late step after
// the displays exist has nothing to enable.
#include "device/vazodu.h"

int vazodu_pm_late_init(vazodu_device*)
{
    return 0;
}
