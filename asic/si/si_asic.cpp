// The dispatch table of the Southern Islands chips (TAHITI to HAINAN): the
// Evergreen group's display helpers, SI's bring-up, reset, CP, DMA, VM and
// interrupt code, the DCE6 watermarks, and dynamic power management on the
// chip's SMC.
#include "asic/si/si.h"
#include "asic/ni/ni.h"

#include "asic/ni/dce6.h"
#include "asic/evergreen/evergreen_table.h"
#include "asic/ni/ni_dpm.h"
#include "asic/si/si_dpm.h"
#include "asic/si/si_dpm_control.h"
#include "device/uvd.h"
#include "device/vce.h"

namespace {

// Fills in, at compile time, the dispatch table through which the driver core reaches this chip
// family. It starts from the whole Evergreen table and then replaces slots group by group:
// bring-up and reset, VM, rings, interrupts, copies and power management. A slot not assigned here
// keeps its Evergreen entry, so a change to that table also reaches these chips. The finished
// value is returned by copy and becomes the one exported object.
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
    // The graphics ring and both CP rings point at one shared ops object, so an edit to
    // si_gfx_ring_ops affects all three.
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
    // The DMA slot and the general copy slot name the same function, so a general copy goes the
    // DMA way too.
    o.copy.dma = si_copy_dma;
    o.copy.copy = si_copy_dma;
    o.pm.init_profile = sumo_pm_init_profile;
    o.pm.set_uvd_clocks = si_set_uvd_clocks;
    o.pm.set_vce_clocks = si_set_vce_clocks;
    o.pm.get_temperature = si_get_temperature;
    o.dpm.init = si_dpm_init;
    o.dpm.setup_asic = si_dpm_setup_asic;
    o.dpm.enable = si_dpm_enable;
    o.dpm.late_enable = si_dpm_late_enable;
    o.dpm.disable = si_dpm_disable;
    o.dpm.pre_set_power_state = si_dpm_pre_set_power_state;
    o.dpm.set_power_state = si_dpm_set_power_state;
    o.dpm.post_set_power_state = si_dpm_post_set_power_state;
    o.dpm.display_configuration_changed = si_dpm_display_configuration_changed;
    o.dpm.fini = si_dpm_fini;
    // The NI getters can serve SI because si_power_info holds its ni_power_info at offset 0, which
    // si_dpm.h asserts.
    o.dpm.get_sclk = ni_dpm_get_sclk;
    o.dpm.get_mclk = ni_dpm_get_mclk;
    o.dpm.print_power_state = ni_dpm_print_power_state;
    o.dpm.print_performance_level = si_dpm_print_performance_level;
    o.dpm.force_performance_level = si_dpm_force_performance_level;
    o.dpm.vblank_too_short = ni_dpm_vblank_too_short;
    o.dpm.fan_ctrl_set_mode = si_dpm_fan_ctrl_set_mode;
    o.dpm.fan_ctrl_get_mode = si_dpm_fan_ctrl_get_mode;
    o.dpm.set_fan_speed_percent = si_dpm_set_fan_speed_percent;
    o.dpm.get_fan_speed_percent = si_dpm_get_fan_speed_percent;
    o.dpm.get_current_sclk = si_dpm_get_current_sclk;
    o.dpm.get_current_mclk = si_dpm_get_current_mclk;
    return o;
}

}  // namespace

// constinit makes the compiler reject a table that needs run-time initialisation, so other static
// initialisers can read it in whatever order they run. It does not make the object const.
constinit vazodu_asic_ops si_asic_ops = si_table();
