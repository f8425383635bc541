// The graphics engine configuration of the Sea Islands chips.
#include "asic/cik/cik.h"

void cik_gpu_init(vazodu_device*) {}
