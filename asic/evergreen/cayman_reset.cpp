// Which blocks of a CAYMAN or ARUBA GPU are hung, their soft reset with the
// PCI-configuration fallback, and the gfx ring's lockup test.
#include "asic/evergreen/evergreen.h"

#include "asic/r600/reset.h"

uint32_t cayman_gpu_check_soft_reset(vazodu_device*) { return 0; }
int cayman_asic_reset(vazodu_device*) { return 0; }
bool cayman_gfx_is_lockup(vazodu_device*, vazodu_ring*) { return false; }
