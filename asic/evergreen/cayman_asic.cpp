// The dispatch tables of CAYMAN and ARUBA. Slots left empty are operations
// this build does not offer for these families yet: dynamic power
// management (the PM core's profile method serves), page flips, backlight,
// and ARUBA's DCE6 watermarks and audio.
#include "asic/evergreen/evergreen.h"

#include "asic/r600/r600.h"
#include "device/uvd.h"
#include "device/vce.h"
#include "display/atom/clock_control.h"

namespace {

constexpr vazodu_asic_ops cayman_table()
{
    vazodu_asic_ops o{};
    o.init = cayman_init;
    o.fini = cayman_fini;
    o.asic_reset = cayman_asic_reset;
    o.flush_hdp = r600_flush_hdp;
    o.is_gui_idle = r600_is_gui_idle;
    o.wait_mc_idle = evergreen_wait_mc_idle;
    o.get_ref_clock = rv770_get_ref_clock;
    o.get_gpu_clock_counter = r600_get_gpu_clock_counter;
    o.read_info_register = cayman_read_info_register;
    o.gart = {cayman_pcie_gart_tlb_flush, rs600_gart_get_page_entry, rs600_gart_set_page};
    o.vm.init = cayman_vm_init;
    o.vm.fini = cayman_vm_fini;
    o.vm.copy_pages = cayman_dma_vm_copy_pages;
    o.vm.write_pages = cayman_dma_vm_write_pages;
    o.vm.set_pages = cayman_dma_vm_set_pages;
    o.vm.pad_ib = cayman_dma_vm_pad_ib;
    o.ring[VAZODU_RING_GFX] = &cayman_gfx_ring_ops;
    o.ring[VAZODU_RING_CP1] = &cayman_gfx_ring_ops;
    o.ring[VAZODU_RING_CP2] = &cayman_gfx_ring_ops;
    o.ring[VAZODU_RING_DMA] = &cayman_dma_ring_ops;
    o.ring[VAZODU_RING_DMA1] = &cayman_dma_ring_ops;
    o.ring[VAZODU_RING_UVD] = &cayman_uvd_ring_ops;
    o.irq.set = evergreen_irq_set;
    o.irq.process = evergreen_irq_process;
    o.display.bandwidth_update = evergreen_bandwidth_update;
    o.display.get_vblank_counter = evergreen_get_vblank_counter;
    o.display.wait_for_vblank = evergreen_wait_for_vblank;
    o.copy.blit = r600_copy_cpdma;
    o.copy.blit_ring_index = VAZODU_RING_GFX;
    o.copy.dma = evergreen_copy_dma;
    o.copy.dma_ring_index = VAZODU_RING_DMA;
    o.copy.copy = evergreen_copy_dma;
    o.copy.copy_ring_index = VAZODU_RING_DMA;
    o.surface.set_reg = r600_set_surface_reg;
    o.surface.clear_reg = r600_clear_surface_reg;
    o.hpd.init = evergreen_hpd_init;
    o.hpd.fini = evergreen_hpd_fini;
    o.hpd.sense = evergreen_hpd_sense;
    o.hpd.set_polarity = evergreen_hpd_set_polarity;
    o.pm.misc = evergreen_pm_misc;
    o.pm.prepare = evergreen_pm_prepare;
    o.pm.finish = evergreen_pm_finish;
    o.pm.init_profile = btc_pm_init_profile;
    o.pm.get_dynpm_state = r600_pm_get_dynpm_state;
    o.pm.get_engine_clock = vazodu_atom_get_engine_clock;
    o.pm.set_engine_clock = vazodu_atom_set_engine_clock;
    o.pm.get_memory_clock = vazodu_atom_get_memory_clock;
    o.pm.set_memory_clock = vazodu_atom_set_memory_clock;
    o.pm.get_pcie_lanes = r600_get_pcie_lanes;
    o.pm.set_pcie_lanes = r600_set_pcie_lanes;
    o.pm.set_uvd_clocks = evergreen_set_uvd_clocks;
    o.pm.get_temperature = evergreen_get_temperature;
    return o;
}

// Integrated: the VCE rings and clocks, the SMC's sensor, no memory clock of
// its own, no PCIe lanes, SUMO's profiles and UVD clocks; the DCE6 display's
// watermarks wait for their code.
constexpr vazodu_asic_ops trinity_table()
{
    vazodu_asic_ops o = cayman_table();
    o.ring[VAZODU_RING_VCE1] = &si_vce_ring_ops;
    o.ring[VAZODU_RING_VCE2] = &si_vce_ring_ops;
    o.display.bandwidth_update = nullptr;
    o.pm.init_profile = sumo_pm_init_profile;
    o.pm.get_memory_clock = nullptr;
    o.pm.set_memory_clock = nullptr;
    o.pm.get_pcie_lanes = nullptr;
    o.pm.set_pcie_lanes = nullptr;
    o.pm.set_uvd_clocks = sumo_set_uvd_clocks;
    o.pm.set_vce_clocks = trinity_set_vce_clocks;
    o.pm.get_temperature = trinity_get_temperature;
    return o;
}

}  // namespace

constinit vazodu_asic_ops cayman_asic_ops = cayman_table();
constinit vazodu_asic_ops trinity_asic_ops = trinity_table();
