/*
 * Passes memory-controller programming, GART switching and VM set-up to the SI code; microcode
 * loading just returns 0 and cik_vm_fini does nothing.
 */
#include "asic/cik/cicore_stubs.h"

#include "asic/si/si.h"

void cik_mc_program(vazodu_device* rdev) { si_mc_program(rdev); }
int cik_mc_load_microcode(vazodu_device*) { return 0; }
int cik_pcie_gart_enable(vazodu_device* rdev) { return si_pcie_gart_enable(rdev); }
void cik_pcie_gart_disable(vazodu_device* rdev) { si_pcie_gart_disable(rdev); }
int cik_vm_init(vazodu_device* rdev) { return si_vm_init(rdev); }
void cik_vm_fini(vazodu_device*) {}
