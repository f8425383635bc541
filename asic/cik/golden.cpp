// The golden register settings of the Sea Islands chips.
#include "asic/cik/cik.h"

void cik_init_golden_registers(vazodu_device*) {}
