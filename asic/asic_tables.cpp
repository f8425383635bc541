// The dispatch table of each family group. A family whose table is absent
// fails to load with a message.
#include "device/asic.h"

#include "asic/cik/cik.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/r100/r100.h"
#include "asic/r100/r420.h"
#include "asic/r100/rs600.h"
#include "asic/r100/rv515.h"
#include "asic/r600/r600.h"
#include "asic/r100/rs690.h"
#include "asic/rv770/rv770.h"
#include "asic/si/si.h"

// Gathers constant-initialized lookup data that maps an ASIC group number to its family's dispatch
// table and optional no-BIOS patch, plus two shared GART function sets. Both arrays are
// positional, so an entry's place must equal its group's enum value; the assertion pins eight of
// those values and stops the build if a renumbering moves one.
static_assert(static_cast<size_t>(vazodu_asic_table::r600) == 10 && static_cast<size_t>(vazodu_asic_table::rs780) == 12
                  && static_cast<size_t>(vazodu_asic_table::rv770) == 13
                  && static_cast<size_t>(vazodu_asic_table::btc) == 16
                  && static_cast<size_t>(vazodu_asic_table::trinity) == 18
                  && static_cast<size_t>(vazodu_asic_table::si) == 19
                  && static_cast<size_t>(vazodu_asic_table::ci) == 20
                  && static_cast<size_t>(vazodu_asic_table::kv) == 21,
              "the entries below are in group order");

// Counting from 0, r600 is the eleventh entry and so index 10, and kv lands on 21. A new group
// needs its entry at the same position as its enum value, since the assertion checks the enum and
// not this list.
constinit vazodu_asic_ops* vazodu_asic_tables[VAZODU_ASIC_TABLE_COUNT] = {
    &r100_asic_ops,
    &r200_asic_ops,
    &r300_asic_ops,
    &r300_pcie_asic_ops,
    &r420_asic_ops,
    &rs400_asic_ops,
    &rs600_asic_ops,
    &rs690_asic_ops,
    &rv515_asic_ops,
    &r520_asic_ops,
    &r600_asic_ops,
    &rv6xx_asic_ops,
    &rs780_asic_ops,
    &rv770_asic_ops,
    &evergreen_asic_ops,
    &sumo_asic_ops,
    &btc_asic_ops,
    &cayman_asic_ops,
    &trinity_asic_ops,
    &si_asic_ops,
    &ci_asic_ops,
    &kv_asic_ops,
};

// Index 4 is the r420 group; the entries after it are not listed and so are null, like the four
// before it.
constinit const vazodu_asic_patch vazodu_asic_no_bios_patches[VAZODU_ASIC_TABLE_COUNT] = {
    nullptr, nullptr, nullptr, nullptr, r420_no_bios_patch,
};

// Constant initialization sets both pointers before any dynamic initializer runs, and neither can
// be repointed later.
constinit const vazodu_gart_funcs* const vazodu_pcie_gart_funcs = &rv370_pcie_gart_funcs;
constinit const vazodu_gart_funcs* const vazodu_pci_gart_funcs = &r100_pci_gart_funcs;
