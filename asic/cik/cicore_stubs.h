// Stand-ins for the memory-controller entry points until their own code
// lands.
#pragma once

#include "device/vazodu.h"

void cik_mc_program(vazodu_device* rdev);
int cik_mc_load_microcode(vazodu_device* rdev);
int cik_pcie_gart_enable(vazodu_device* rdev);
void cik_pcie_gart_disable(vazodu_device* rdev);
int cik_vm_init(vazodu_device* rdev);
void cik_vm_fini(vazodu_device* rdev);
