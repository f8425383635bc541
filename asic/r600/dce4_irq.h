// The R600 group's interrupt start-up, shutdown and acknowledgement serve the
// DCE4 and later families too; these steps are theirs, defined with them
// (asic/evergreen), and declared here so the shared code needs nothing above.
#pragma once

#include "device/vazodu.h"

// 0, or -22 without RLC microcode.
int evergreen_rlc_resume(vazodu_device* rdev);
void evergreen_disable_interrupt_state(vazodu_device* rdev);
void evergreen_irq_ack(vazodu_device* rdev);
