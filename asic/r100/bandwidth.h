// The legacy display FIFOs (families 0 to 17): their request levels and
// critical points from the memory timings, the clocks and the running modes.
#pragma once

#include "device/vazodu.h"

// The display.bandwidth_update slot of families 0 to 17.
void r100_bandwidth_update(vazodu_device* rdev);
