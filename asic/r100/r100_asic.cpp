// The dispatch tables of the R100, R200, R300, R420 and RS400 groups and
// the graphics rings of the first three. The R300 group has one table for
// plain PCI boards and one for PCI Express boards, which differ in their
// GART.
#include "asic/r100/r100_asic.h"

constinit const vazodu_ring_ops r100_gfx_ring_ops = r100_gfx_ring(r100_cs_parse, r100_fence_emit, r100_ring_start);
constinit const vazodu_ring_ops r300_gfx_ring_ops = r100_gfx_ring(r300_cs_parse, r300_fence_emit, r300_ring_start);

// Bound before the BIOS is read, an R420-group device has no image yet: its
// clocks come from the PLLs and its backlight from the legacy encoder.
void r420_no_bios_patch(vazodu_asic_ops* table)
{
    table->pm.get_engine_clock = vazodu_legacy_get_engine_clock;
    table->pm.set_engine_clock = vazodu_legacy_set_engine_clock;
    table->pm.get_memory_clock = vazodu_legacy_get_memory_clock;
    table->pm.set_memory_clock = nullptr;
    table->display.set_backlight_level = vazodu_legacy_set_backlight_level;
}

constinit vazodu_asic_ops r100_asic_ops = r100_asic_table();
constinit vazodu_asic_ops r200_asic_ops = r200_asic_table();
constinit vazodu_asic_ops r300_asic_ops = r300_asic_table();
constinit vazodu_asic_ops r300_pcie_asic_ops = r300_pcie_asic_table();
constinit vazodu_asic_ops r420_asic_ops = r420_asic_table();
constinit vazodu_asic_ops rs400_asic_ops = rs400_asic_table();
