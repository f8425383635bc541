// The dispatch tables of the Evergreen group: the discrete Evergreen chips,
// the integrated SUMO class and the BTC chips. Slots left empty are
// operations this build does not offer for these families (dynamic power
// management, page flips, backlight).
#include "asic/evergreen/evergreen.h"

#include "asic/r600/r600.h"
#include "device/uvd.h"
#include "display/atom/clock_control.h"

constinit const vazodu_ring_ops evergreen_gfx_ring_ops = [] {
    vazodu_ring_ops o{};
    o.get_rptr = r600_gfx_get_rptr;
    o.get_wptr = r600_gfx_get_wptr;
    o.set_wptr = r600_gfx_set_wptr;
    o.cs_parse = evergreen_cs_parse;
    o.ib_execute = evergreen_ib_execute;
    o.emit_fence = r600_fence_emit;
    o.emit_semaphore = r600_semaphore_emit;
    o.ring_test = r600_ring_test;
    o.ib_test = r600_ib_test;
    o.is_lockup = evergreen_gfx_is_lockup;
    return o;
}();

namespace {

constexpr vazodu_asic_ops evergreen_table()
{
    vazodu_asic_ops o{};
    o.init = evergreen_init;
    o.fini = evergreen_fini;
    o.asic_reset = evergreen_asic_reset;
    o.flush_hdp = r600_flush_hdp;
    o.is_gui_idle = r600_is_gui_idle;
    o.wait_mc_idle = evergreen_wait_mc_idle;
    o.get_ref_clock = rv770_get_ref_clock;
    o.get_gpu_clock_counter = r600_get_gpu_clock_counter;
    o.read_info_register = evergreen_read_info_register;
    o.gart = {evergreen_pcie_gart_tlb_flush, rs600_gart_get_page_entry, rs600_gart_set_page};
    o.ring[VAZODU_RING_GFX] = &evergreen_gfx_ring_ops;
    o.ring[VAZODU_RING_DMA] = &evergreen_dma_ring_ops;
    o.ring[VAZODU_RING_UVD] = &rv770_uvd_ring_ops;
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
    o.pm.init_profile = r600_pm_init_profile;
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

// Integrated: no memory clock of their own, no PCIe lanes, SUMO's sensor,
// profiles and UVD clocks.
constexpr vazodu_asic_ops sumo_table()
{
    vazodu_asic_ops o = evergreen_table();
    o.pm.init_profile = sumo_pm_init_profile;
    o.pm.get_memory_clock = nullptr;
    o.pm.set_memory_clock = nullptr;
    o.pm.get_pcie_lanes = nullptr;
    o.pm.set_pcie_lanes = nullptr;
    o.pm.set_uvd_clocks = sumo_set_uvd_clocks;
    o.pm.get_temperature = sumo_get_temperature;
    return o;
}

constexpr vazodu_asic_ops btc_table()
{
    vazodu_asic_ops o = evergreen_table();
    o.pm.init_profile = btc_pm_init_profile;
    return o;
}

}  // namespace

constinit vazodu_asic_ops evergreen_asic_ops = evergreen_table();
constinit vazodu_asic_ops sumo_asic_ops = sumo_table();
constinit vazodu_asic_ops btc_asic_ops = btc_table();
