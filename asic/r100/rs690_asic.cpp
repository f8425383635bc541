// The dispatch table of the RS690 group: the RS600 table with the RS690
// bring-up and memory controller, the IGP GART of the RS400, and the R200
// DMA copy for buffer moves.
#include "asic/r100/r100.h"
#include "asic/r100/r420.h"
#include "asic/r100/rs600.h"
#include "asic/r100/rs690.h"

namespace {

constexpr vazodu_asic_ops rs690_table()
{
    vazodu_asic_ops o = rs600_asic_table();
    o.init = rs690_init;
    o.fini = rs690_fini;
    o.wait_mc_idle = rs690_wait_mc_idle;
    o.display.bandwidth_update = rs690_bandwidth_update;
    o.gart = {rs400_gart_tlb_flush, rs400_gart_get_page_entry, rs400_gart_set_page};
    o.copy.copy = r200_copy_dma;
    return o;
}

}  // namespace

constinit vazodu_asic_ops rs690_asic_ops = rs690_table();
