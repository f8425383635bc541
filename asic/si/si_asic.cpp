// The dispatch table of the Southern Islands chips (TAHITI to HAINAN): the
// Evergreen group's display helpers, SI's bring-up, reset, CP, DMA, VM and
// interrupt code, and the DCE6 watermarks. Dynamic power management stays
// empty: the PM core's profile method serves.
#include "asic/si/si.h"

#include "asic/evergreen/dce6.h"
#include "asic/evergreen/evergreen_table.h"
#include "device/uvd.h"
#include "device/vce.h"

namespace {

constexpr vazodu_asic_ops si_table()
{
    vazodu_asic_ops o = evergreen_table();
    o.init = si_init;
    o.fini = si_fini;
    o.resume = si_resume;
    o.asic_reset = si_asic_reset;
    o.get_ref_clock = si_get_ref_clock;
    o.get_gpu_clock_counter = si_get_gpu_clock_counter;
    o.read_info_register = si_read_info_register;
    o.gart.tlb_flush = si_pcie_gart_tlb_flush;
    o.vm.init = si_vm_init;
    o.vm.fini = si_vm_fini;
    o.vm.copy_pages = si_dma_vm_copy_pages;
    o.vm.write_pages = si_dma_vm_write_pages;
    o.vm.set_pages = si_dma_vm_set_pages;
    o.vm.pad_ib = cayman_dma_vm_pad_ib;
    o.ring[VAZODU_RING_GFX] = &si_gfx_ring_ops;
    o.ring[VAZODU_RING_CP1] = &si_gfx_ring_ops;
    o.ring[VAZODU_RING_CP2] = &si_gfx_ring_ops;
    o.ring[VAZODU_RING_DMA] = &si_dma_ring_ops;
    o.ring[VAZODU_RING_DMA1] = &si_dma_ring_ops;
    o.ring[VAZODU_RING_UVD] = &cayman_uvd_ring_ops;
    o.ring[VAZODU_RING_VCE1] = &si_vce_ring_ops;
    o.ring[VAZODU_RING_VCE2] = &si_vce_ring_ops;
    o.irq.set = si_irq_set;
    o.irq.process = si_irq_process;
    o.display.bandwidth_update = si_bandwidth_update;
    o.copy.dma = si_copy_dma;
    o.copy.copy = si_copy_dma;
    o.pm.init_profile = sumo_pm_init_profile;
    o.pm.set_uvd_clocks = si_set_uvd_clocks;
    o.pm.set_vce_clocks = si_set_vce_clocks;
    o.pm.get_temperature = si_get_temperature;
    return o;
}

}  // namespace

constinit vazodu_asic_ops si_asic_ops = si_table();
