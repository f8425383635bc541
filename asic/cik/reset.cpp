// GPU reset and lockup of the CIK chips (being filled in).
#include "asic/cik/cik.h"

#include "host/lib/errno.h"

uint32_t cik_gpu_check_soft_reset(vazodu_device*) { return 0; }
void cik_print_gpu_status_regs(vazodu_device*) {}
void cik_gpu_soft_reset(vazodu_device*, uint32_t) {}
void cik_gpu_pci_config_reset(vazodu_device*) {}
int cik_asic_reset(vazodu_device*) { return -EIO; }
bool cik_gfx_is_lockup(vazodu_device*, vazodu_ring*) { return false; }
