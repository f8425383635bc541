// The RS690 class of integrated chips (families 19 and 20): their bring-up,
// memory controller and dispatch table.
#pragma once

#include "device/asic.h"

struct vazodu_device;

extern vazodu_asic_ops rs690_asic_ops;

int rs690_init(vazodu_device* rdev);
void rs690_fini(vazodu_device* rdev);
// 0 once the memory controller reports idle, -1 when the device's poll limit
// ran out.
int rs690_wait_mc_idle(vazodu_device* rdev);
