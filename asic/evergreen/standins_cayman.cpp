// Cayman's per-ring CP interrupt controls and VM fault decode: nothing to do
// until the Cayman code brings them.
#include "asic/evergreen/evergreen.h"

void cayman_cp_int_cntl_setup(vazodu_device*, int, uint32_t) {}

void cayman_vm_decode_fault(vazodu_device*, uint32_t, uint32_t) {}
