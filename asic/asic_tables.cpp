// The dispatch table of each family group. A family's code adds its table
// here when it joins the build; until then its chips fail to load with a
// message.
#include "device/asic.h"

constinit vazodu_asic_ops* vazodu_asic_tables[VAZODU_ASIC_TABLE_COUNT] = {};

constinit const vazodu_asic_patch vazodu_asic_no_bios_patches[VAZODU_ASIC_TABLE_COUNT] = {};

constinit const vazodu_gart_funcs* const vazodu_pcie_gart_funcs = nullptr;
constinit const vazodu_gart_funcs* const vazodu_pci_gart_funcs = nullptr;
