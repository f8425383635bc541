// The dispatch tables of RV515 and the R520 group: the RS600 table's
// interrupt, display, hot-plug and power slots, with the PCIE GART and lanes
// and the group's own bring-up, MC idle wait and ring start.
#include "asic/r100/rv515.h"

#include "asic/r100/r100.h"
#include "asic/r100/rs600.h"

constinit const vazodu_ring_ops rv515_gfx_ring_ops = r100_gfx_ring(r300_cs_parse, r300_fence_emit, rv515_ring_start);

namespace {

constexpr vazodu_asic_ops rv515_table()
{
    vazodu_asic_ops o = rs600_asic_table();
    o.init = rv515_init;
    o.fini = rv515_fini;
    o.wait_mc_idle = rv515_wait_mc_idle;
    o.display.bandwidth_update = rv515_bandwidth_update;
    o.gart = {rv370_pcie_gart_tlb_flush, rv370_pcie_gart_get_page_entry, rv370_pcie_gart_set_page};
    o.ring[VAZODU_RING_GFX] = &rv515_gfx_ring_ops;
    o.pm.get_pcie_lanes = rv370_get_pcie_lanes;
    o.pm.set_pcie_lanes = rv370_set_pcie_lanes;
    return o;
}

constexpr vazodu_asic_ops r520_table()
{
    vazodu_asic_ops o = rv515_table();
    o.init = r520_init;
    o.wait_mc_idle = r520_wait_mc_idle;
    return o;
}

}  // namespace

constinit vazodu_asic_ops rv515_asic_ops = rv515_table();
constinit vazodu_asic_ops r520_asic_ops = r520_table();
