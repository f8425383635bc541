// The PCI Express link of the Sea Islands chips.
#include "asic/cik/cik.h"

void cik_pcie_gen3_enable_for(vazodu_device*, int (*)(drm_device*, uint32_t*)) {}
void cik_pcie_gen3_enable(vazodu_device*) {}
void cik_program_aspm(vazodu_device*) {}
